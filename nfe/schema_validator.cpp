#include "nfe/schema_validator.h"

#include <libxml/parser.h>
#include <libxml/xmlschemas.h>

#include <filesystem>
#include <system_error>

#include "nfe/nfe_exception.h"
#include "nfe/xml_dom.h"
#include "platform/utf8_path.h"

namespace nfe {

namespace {

// Collects a validator's messages; a damaged document can produce thousands, so only the first few
// are kept for the message the user reads.
struct TMessages {
    std::string Text;
    int Count = 0;

    static void Collect(void* user, xmlError* error) {
        auto* self = static_cast<TMessages*>(user);
        if (error == nullptr || error->message == nullptr || ++self->Count > 5) {
            return;
        }
        std::string line = error->message;
        while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) {
            line.pop_back();
        }
        if (!self->Text.empty()) {
            self->Text += "; ";
        }
        self->Text += line;
    }
};

}  // namespace

struct TSchemaValidator::TSchema {
    xmlSchemaPtr Schema = nullptr;
    ~TSchema() { xmlSchemaFree(Schema); }
};

TSchemaValidator::TSchemaValidator(std::string folder, TLog log)
    : FFolder(std::move(folder)), FLog(std::move(log)) {}

TSchemaValidator::~TSchemaValidator() = default;

const TSchemaValidator::TSchema* TSchemaValidator::Find(const std::string& fileName) {
    auto known = FSchemas.find(fileName);
    if (known != FSchemas.end()) {
        return known->second.get();
    }
    std::filesystem::path found;
    bool anySchema = false;
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator it(platform::PathFromUtf8(FFolder), error), end;
         !error && it != end; it.increment(error)) {
        if (!it->is_regular_file(error) || it->path().extension() != ".xsd") {
            continue;
        }
        anySchema = true;
        // Packages keep the file names from one layout revision to the next and are named for their
        // revision (PL_009j, PL_009q, PL_010...): with several installed, the newest is the one the
        // authorisers apply (only it knows the current QR code, say). Taking the last path in order
        // also makes the choice independent of the order the file system lists folders in.
        if (it->path().filename() == fileName && (found.empty() || found < it->path())) {
            found = it->path();
        }
    }
    std::unique_ptr<TSchema> schema;
    if (!found.empty()) {
        xmlInitParser();
        TMessages messages;
        xmlSchemaParserCtxtPtr parser = xmlSchemaNewParserCtxt(platform::Utf8FromPath(found).c_str());
        xmlSchemaSetParserStructuredErrors(parser, &TMessages::Collect, &messages);
        schema = std::make_unique<TSchema>();
        schema->Schema = xmlSchemaParse(parser);
        xmlSchemaFreeParserCtxt(parser);
        if (schema->Schema == nullptr) {
            throw ENfeException("Schema inválido " + platform::Utf8FromPath(found) + ": " + messages.Text);
        }
    } else if (!anySchema) {
        if (!FSaidEmpty && FLog) {
            FLog("Pasta de schemas sem arquivos de schema (" + FFolder +
                 "): os XML serão enviados sem validação local.");
        }
        FSaidEmpty = true;
    } else if (FLog) {
        FLog("Schema " + fileName + " não encontrado em " + FFolder + ": XML enviado sem validação local.");
    }
    return FSchemas.emplace(fileName, std::move(schema)).first->second.get();
}

bool TSchemaValidator::Validate(std::string_view xml, std::initializer_list<const char*> schemaFiles) {
    const TSchema* schema = nullptr;
    for (const char* fileName : schemaFiles) {
        schema = Find(fileName);
        if (schema != nullptr) {
            break;
        }
    }
    if (schema == nullptr) {
        return false;
    }
    std::string parseError;
    TXmlDocPtr doc = ParseXml(xml, parseError);
    if (doc == nullptr) {
        throw ENfeException("Falha na validação do schema: " + parseError);
    }
    TMessages messages;
    xmlSchemaValidCtxtPtr validator = xmlSchemaNewValidCtxt(schema->Schema);
    xmlSchemaSetValidStructuredErrors(validator, &TMessages::Collect, &messages);
    const int outcome = xmlSchemaValidateDoc(validator, doc.get());
    xmlSchemaFreeValidCtxt(validator);
    if (outcome != 0) {
        throw ENfeException("Falha na validação do schema: " +
                            (messages.Text.empty() ? std::string("documento não confere") : messages.Text));
    }
    return true;
}

}  // namespace nfe
