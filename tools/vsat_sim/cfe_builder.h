#pragma once
// Builds the documents an authorising SAT device returns: the CF-e from the sale data and the
// CF-e of a cancellation. Only what a simulator needs: keys with their check digit, the device's
// serial number, emission date and time, item values and totals.

#include <ctime>
#include <stdexcept>
#include <string>

namespace vsatsim {

struct TDeviceIdentity {
    std::string serial;  // nserieSAT, 9 digits
    std::string uf;      // cUF, 2 digits
};

struct TIssued {
    std::string xml;
    std::string key;    // 44 digits
    std::string total;  // vCFe, "0.00"
    std::string customer;
};

class EBadSaleData : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Modulo-11 check digit of the first 43 digits of a CF-e key (weights 2..9 from the right).
char KeyCheckDigit(const std::string& digits43);

TIssued BuildAuthorisedCfe(const std::string& saleData, const TDeviceIdentity& device, int number,
                           const std::tm& when);
TIssued BuildCancellation(const TIssued& sale, const std::string& cancellationData, const TDeviceIdentity& device,
                          int number, const std::tm& when);

std::string Base64(const std::string& bytes);

} // namespace vsatsim
