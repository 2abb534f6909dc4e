#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace nfe {

// Validates the messages the component sends against the official schema package a shop installs in
// its schemas folder (any layout below it: the package's own folders are kept). Without schemas the
// messages go unvalidated and the log says so once: the authoriser validates them anyway, and
// refusing to work would stop the shop for a missing aid.
class TSchemaValidator {
public:
    using TLog = std::function<void(const std::string&)>;

    TSchemaValidator(std::string folder, TLog log);
    ~TSchemaValidator();
    TSchemaValidator(const TSchemaValidator&) = delete;
    TSchemaValidator& operator=(const TSchemaValidator&) = delete;

    // Validates `xml` against the first of `schemaFiles` (file names such as "enviNFe_v4.00.xsd") found
    // in the folder. Throws ENfeException with the validator's messages when the text does not conform;
    // returns false when no such schema is installed (logged once per name).
    bool Validate(std::string_view xml, std::initializer_list<const char*> schemaFiles);

private:
    struct TSchema;
    const TSchema* Find(const std::string& fileName);

    std::string FFolder;
    TLog FLog;
    bool FSaidEmpty = false;
    std::map<std::string, std::unique_ptr<TSchema>> FSchemas;
};

}  // namespace nfe
