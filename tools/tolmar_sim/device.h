#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <string>

#include "tools/tolmar_sim/request_decoder.h"

namespace tolmar_sim {

// The device's side of the fifteen SAT functions, answered the way a working Tolmar SAT in
// homologation answers them: a sale whose validation flag is 1 is authorised (the CF-e comes back
// in Base64), one whose flag is 0 or whose payments are not amounts is refused with 06010; the last
// authorised sale can be cancelled once; every answer is kept by session so ConsultarNumeroSessao can repeat
// it.
class TTolmarDevice {
public:
    static const char* FunctionName(std::int32_t message);

    std::string Answer(const TRequest& request, const std::tm& now);

private:
    std::string Sale(const std::string& session, const TRequest& request, const std::tm& now);
    std::string Cancellation(const std::string& session, const TRequest& request, const std::tm& now);
    std::string Status(const std::string& session, const std::tm& now) const;
    std::string NewKey(const std::string& cnpj, const std::tm& now);

    std::map<std::int32_t, std::string> FAnswersBySession;
    std::string FLastSaleKey;
    std::string FLastSaleTotal;
    std::string FLastSaleCustomer;
    std::string FLastCfe;
    int FNextNumber = 1;
};

std::string Base64Encode(const std::string& bytes);

}  // namespace tolmar_sim
