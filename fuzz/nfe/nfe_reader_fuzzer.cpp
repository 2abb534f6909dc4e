// Feeds arbitrary text to the NF-e reader, and every document it accepts on through the sale
// conversion and the sale data writer, the path a job document from the service takes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "integrator/conversion/sale_converter.h"
#include "nfe/nfe_component.h"
#include "nfe/nfe_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const nfe::TNfeReadResult read = nfe::ReadNfeDocuments(text);
    if (!read.Error.empty() && !read.Documents.empty()) {
        std::abort();  // a refused text must never yield a half-read document
    }

    nfe::TNfeComponent component;
    const bool loaded = component.NotasFiscais.LoadFromString(text);
    if (loaded != (component.NotasFiscais.Count() > 0) ||
        loaded != component.NotasFiscais.LastError().empty()) {
        std::abort();
    }
    if (!loaded) {
        return 0;
    }

    integrator::TFormFields form;
    sat_client::TSatClient sat;
    integrator::TSaleConverter converter(form, sat, component, [&sat] { sat.CFe.IdentarXML = true; });
    if (converter.ConvertNfeToCfe()) {
        sat.CFe.GerarXML(true);
    } else if (converter.LastError().empty()) {
        std::abort();
    }
    return 0;
}
