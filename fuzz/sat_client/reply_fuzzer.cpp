// SAT replies from a device or vendor library: splitting, status reading and the lenient Base64 of
// the authorised document must never crash or read out of bounds, whatever the bytes.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "sat_client/base64.h"
#include "sat_client/sat_error.h"
#include "sat_client/sat_types.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view reply(reinterpret_cast<const char*>(data), size);
    sat_client::TSatResposta resposta;
    resposta.SetRetornoStr(reply);
    sat_client::TRede rede;
    sat_client::TSatStatus status;
    try {
        sat_client::LerStatusOperacional(resposta, rede, status);
    } catch (const sat_client::ESatErro&) {
        // A short reply is reported, not read past its end.
    }
    if (resposta.RetornoLst.size() > 6) {
        sat_client::DecodificarBase64(resposta.RetornoLst[6]);
    }
    sat_client::LerNumeroFlexivel(status.VER_LAYOUT, -1);
    return 0;
}
