/*
 * Compiles the cancellation and sale schema texts with libxml2 on first use, one slot per
 * TSchemaKind, and validates parsed documents against them. ValidateAgainst goes through
 * IsCompiled, which runs Build once, so callers need no setup call. Free releases every slot and
 * clears the built flag; the destructor calls it.
 */
#include "network_sat/schemas.h"

#include <cstring>

#include "network_sat/xml_diagnostics.h"

namespace tolmarlink {

Schemas::~Schemas() {
    Free();
}

Schemas& Schemas::Instance() {
    static Schemas registry;
    return registry;
}

// Each validation context is freed before the schema it was made from, and the slot is reset so no
// freed pointer stays behind.
void Schemas::Free() {
    for (TSlot& slot : FSlots) {
        if (slot.FValidation != nullptr) {
            xmlSchemaFreeValidCtxt(slot.FValidation);
        }
        if (slot.FSchema != nullptr) {
            xmlSchemaFree(slot.FSchema);
        }
        slot = TSlot{};
    }
    FBuilt = false;
}

void Schemas::Build() {
    const char* const texts[] = {kCancellationSchemaText, kSaleSchemaText};
    // Index i fills the slot of the TSchemaKind whose value is i, so this array must keep the
    // enum's order: Cancellation 0, Sale 1.
    for (int i = 0; i < 2; ++i) {
        xmlSchemaParserCtxtPtr parser =
            xmlSchemaNewMemParserCtxt(texts[i], static_cast<int>(std::strlen(texts[i])));
        if (parser == nullptr) {
            continue;
        }
        xmlSchemaSetParserStructuredErrors(parser, CollectXmlError, nullptr);
        FSlots[i].FSchema = xmlSchemaParse(parser);
        xmlSchemaFreeParserCtxt(parser);
        if (FSlots[i].FSchema == nullptr) {
            continue;
        }
        FSlots[i].FValidation = xmlSchemaNewValidCtxt(FSlots[i].FSchema);
        if (FSlots[i].FValidation != nullptr) {
            xmlSchemaSetValidStructuredErrors(FSlots[i].FValidation, CollectXmlError, nullptr);
        }
    }
    // Set even when a slot stayed empty, so a failed compilation is not attempted again.
    FBuilt = true;
}

bool Schemas::IsCompiled(TSchemaKind kind) {
    if (!FBuilt) {
        Build();
    }
    return FSlots[static_cast<int>(kind)].FValidation != nullptr;
}

bool Schemas::ValidateAgainst(TSchemaKind kind, xmlDocPtr document) {
    if (!IsCompiled(kind) || document == nullptr) {
        return false;
    }
    return xmlSchemaValidateDoc(FSlots[static_cast<int>(kind)].FValidation, document) == 0;
}

}  // namespace tolmarlink
