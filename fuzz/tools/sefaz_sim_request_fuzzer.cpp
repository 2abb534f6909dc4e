// Requests as sefaz-sim receives them: the first byte picks the service, the rest is the body. Each
// goes through the SOAP layer, the message checks and the answer, over one simulator whose state
// grows across inputs as it would over a long run.
#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tools/sefaz_sim/authoriser.h"

namespace {

constexpr const char* kServices[] = {"NFeAutorizacao4",    "NFeRetAutorizacao4", "NFeConsultaProtocolo4",
                                     "NFeRecepcaoEvento4", "NFeInutilizacao4",   "NFeStatusServico4"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    static X509_STORE* trusted = X509_STORE_new();
    static sefaz_sim::TAuthoriser authoriser(trusted, nullptr, sefaz_sim::TAnswerScript(), "");
    const char* service = kServices[data[0] % 6];
    const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
    const sefaz_sim::TAnswer answer =
        authoriser.Handle(service, "application/soap+xml; charset=utf-8", body, nullptr);
    if (answer.Body.empty() || answer.Outcome.empty()) {
        __builtin_trap();
    }
    return 0;
}
