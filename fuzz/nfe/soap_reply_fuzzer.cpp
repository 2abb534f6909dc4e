// The authorisers' answers are outside input: the SOAP envelope and every answer reader must turn any
// bytes into a value or an ENfeException, never a crash or a read past an end.
#include <cstddef>
#include <cstdint>
#include <string>

#include "nfe/nfe_exception.h"
#include "nfe/reply_readers.h"
#include "nfe/soap_client.h"

namespace {

void ReadAll(const std::string& answer) {
    try {
        nfe::ReadRetAutorizacao(answer);
    } catch (const nfe::ENfeException&) {
    }
    try {
        nfe::ReadRetConsSitNFe(answer);
    } catch (const nfe::ENfeException&) {
    }
    try {
        const nfe::TRetEnvEvento events = nfe::ReadRetEnvEvento(answer);
        for (const nfe::TRetInfEvento& event : events.retEvento) {
            (void)event.XML.size();
        }
    } catch (const nfe::ENfeException&) {
    }
    try {
        nfe::ReadRetInutNFe(answer);
    } catch (const nfe::ENfeException&) {
    }
    try {
        nfe::ReadRetConsStatServ(answer);
    } catch (const nfe::ENfeException&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    ReadAll(text);
    try {
        ReadAll(nfe::ReadSoapAnswer(text));
    } catch (const nfe::ENfeException&) {
    }
    return 0;
}
