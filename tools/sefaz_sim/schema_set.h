#pragma once

#include <libxml/xmlschemas.h>

#include <map>
#include <mutex>
#include <string>

#include "tools/sefaz_sim/xml_tree.h"

namespace sefaz_sim {

// The official root schemas of the messages, loaded once from the schema folder (the published
// packages, folders kept whole because each schema imports its neighbours).
class TSchemaSet {
public:
    // Throws std::runtime_error naming the schema that does not load.
    explicit TSchemaSet(const std::string& folder);
    ~TSchemaSet();
    TSchemaSet(const TSchemaSet&) = delete;
    TSchemaSet& operator=(const TSchemaSet&) = delete;

    // Validates a message document (root enviNFe, consSitNFe, ...); empty when valid, else the
    // first reason libxml2 gives. The envEvento of a cancellation (tpEvento 110111) is validated
    // with the cancellation package, any other event with the generic one.
    std::string Validate(const xmlDoc* message);

private:
    std::map<std::string, xmlSchema*> FSchemas;
    std::mutex FMutex;
};

}  // namespace sefaz_sim
