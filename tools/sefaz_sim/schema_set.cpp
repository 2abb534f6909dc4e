/*
 * Loads the listed root schemas from one folder into a map keyed by the message's root name, plus
 * a separate key for the cancellation event. It then validates a parsed message with the schema
 * its root selects. libxml2 reports errors through CaptureError, which writes the first message
 * into the string the thread-local pointer names during a load or a validation. Loading is all or
 * nothing, and a mutex serialises validations.
 */
#include "tools/sefaz_sim/schema_set.h"

#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace sefaz_sim {

namespace {

// This map key is used instead of "envEvento" when the first evento's tpEvento is 110111.
constexpr const char* kCancellation = "envEvento/110111";

struct TSchemaFile {
    const char* Key;
    const char* Path;
};

constexpr TSchemaFile kSchemaFiles[] = {
    {"enviNFe", "PL_009q_NT2025_001_v1.00_PL_010b_NT2025_002_v1.30/enviNFe_v4.00.xsd"},
    {"consReciNFe", "PL_009j_NT2022_003_v100b/consReciNFe_v4.00.xsd"},
    {"consSitNFe", "PL_009j_NT2022_003_v100b/consSitNFe_v4.00.xsd"},
    {"inutNFe", "PL_009j_NT2022_003_v100b/inutNFe_v4.00.xsd"},
    {"consStatServ", "PL_009j_NT2022_003_v100b/consStatServ_v4.00.xsd"},
    {"envEvento", "PL_Evento/envEvento_v1.00.xsd"},
    {kCancellation, "Evento_Canc_PL_v1.01/envEventoCancNFe_v1.00.xsd"},
};

// The pointer is null outside a load or a validation, so errors raised at other times are dropped.
thread_local std::string* tValidationError = nullptr;

// Keeps only the first error, trimmed of its trailing newlines; later errors are ignored because
// the string is no longer empty.
void CaptureError(void*, xmlErrorPtr error) {
    if (tValidationError != nullptr && tValidationError->empty() && error != nullptr &&
        error->message != nullptr) {
        *tValidationError = error->message;
        while (!tValidationError->empty() && tValidationError->back() == '\n') {
            tValidationError->pop_back();
        }
    }
}

}  // namespace

TSchemaSet::TSchemaSet(const std::string& folder) {
    for (const TSchemaFile& file : kSchemaFiles) {
        const std::string path = (std::filesystem::path(folder) / file.Path).string();
        std::string error;
        tValidationError = &error;
        xmlSetStructuredErrorFunc(nullptr, CaptureError);
        xmlSchemaParserCtxt* parser = xmlSchemaNewParserCtxt(path.c_str());
        xmlSchema* schema = parser != nullptr ? xmlSchemaParse(parser) : nullptr;
        xmlSchemaFreeParserCtxt(parser);
        // The global handler is removed again right after the parse, together with the pointer.
        xmlSetStructuredErrorFunc(nullptr, nullptr);
        tValidationError = nullptr;
        if (schema == nullptr) {
            // A throwing constructor runs no destructor, so the schemas already in the map are
            // freed here before the throw.
            for (auto& [key, loaded] : FSchemas) {
                xmlSchemaFree(loaded);
            }
            throw std::runtime_error("cannot load the schema " + path + (error.empty() ? "" : ": " + error));
        }
        FSchemas[file.Key] = schema;
    }
}

TSchemaSet::~TSchemaSet() {
    for (auto& [key, schema] : FSchemas) {
        xmlSchemaFree(schema);
    }
}

std::string TSchemaSet::Validate(const xmlDoc* message) {
    const xmlNode* root = xmlDocGetRootElement(message);
    std::string key = reinterpret_cast<const char*>(root->name);
    if (key == "envEvento") {
        const xmlNode* event = Child(root, "evento");
        // Only the first evento decides which package validates the whole lot.
        if (ChildText(Child(event, "infEvento"), "tpEvento") == "110111") {
            key = kCancellation;
        }
    }
    const auto found = FSchemas.find(key);
    if (found == FSchemas.end()) {
        return "no schema for " + key;
    }
    // The map is not changed after construction, so the lookup can run before the lock.
    std::lock_guard lock(FMutex);
    std::string error;
    xmlSchemaValidCtxt* context = xmlSchemaNewValidCtxt(found->second);
    tValidationError = &error;
    xmlSchemaSetValidStructuredErrors(context, CaptureError, nullptr);
    const int result = xmlSchemaValidateDoc(context, const_cast<xmlDoc*>(message));
    xmlSchemaFreeValidCtxt(context);
    tValidationError = nullptr;
    // A failure that reported nothing still gets a non-empty reason, so an empty result always
    // means valid.
    if (result != 0 && error.empty()) {
        error = "the message does not validate";
    }
    return result == 0 ? std::string() : error;
}

}  // namespace sefaz_sim
