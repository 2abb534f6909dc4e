#pragma once
// What the V-SAT device answers to each command text.

#include "tools/vsat_sim/cfe_builder.h"

#include <map>
#include <optional>
#include <string>

namespace vsatsim {

struct TDeviceOptions {
    TDeviceIdentity identity{"900004019", "35"};
    int statusFields = 28;
    // Sale replies carry the part after their sixth "|" as a compressed block.
    bool compressSaleReply = false;
    // Sales are refused with 06010 (a reply with a sixth "|").
    bool refuseSales = false;
};

struct TAnswer {
    std::string function;
    std::string reply;
};

class TDevice {
public:
    explicit TDevice(TDeviceOptions options);

    // The reply to one command payload (session|function|arguments...).
    TAnswer Answer(const std::string& payload);

private:
    std::string Sale(const std::string& session, const std::string& payload);
    std::string Cancel(const std::string& session, const std::string& key, const std::string& data);
    std::string Status(const std::string& session) const;

    TDeviceOptions FOptions;
    int FNextNumber = 1;
    std::optional<TIssued> FLastSale;
    std::map<long, std::string> FRepliesBySession;
};

std::string CompressedBlock(const std::string& text);

} // namespace vsatsim
