// Authorised CF-e and cancellation documents as the device returns them: the reader must reject
// anything malformed with the layer's error, and whatever it read must write back out.

#include <cstddef>
#include <cstdint>
#include <string>

#include "sat_client/cfe.h"
#include "sat_client/cfe_canc.h"
#include "sat_client/sat_error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string xml(reinterpret_cast<const char*>(data), size);
    sat_client::TCFe cfe;
    try {
        cfe.SetXMLString(xml);
        cfe.XMLOriginal.clear();
        cfe.GerarXML(false);
    } catch (const sat_client::ESatErro&) {
    }
    sat_client::TCFeCanc canc;
    try {
        canc.SetXMLString(xml);
        canc.XMLOriginal.clear();
        canc.GerarXML(false);
    } catch (const sat_client::ESatErro&) {
    }
    return 0;
}
