#include "integrator/cloud/json_file_dto.h"

#include "common/json_writer.h"

namespace integrator {

std::string TJsonFileDTO::ToJson() const {
    common::TJsonWriter writer(common::TJsonEscape::Ascii);
    writer.BeginObject()
        .Key("file")
        .String(File_)
        .Key("isCancellation")
        .Boolean(IsCancellation)
        .Key("satId")
        .Integer(SatId);
    // The service tells a success by the absence of "error".
    if (!Error.empty()) {
        writer.Key("error").String(Error);
    }
    writer.EndObject();
    return writer.Text();
}

}  // namespace integrator
