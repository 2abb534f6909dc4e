#pragma once

#include <libxml/tree.h>
#include <libxml/xmlschemas.h>

namespace tolmarlink {

enum class TSchemaKind { Cancellation = 0, Sale = 1 };

// The two schema texts the library carries (no target namespace, qualified elements).
extern const char* const kCancellationSchemaText;
extern const char* const kSaleSchemaText;

// The compiled schemas, one process-wide instance. Compiling costs far more than validating a
// sale, so it happens once, at the first validation, and is never retried: a schema that does not
// compile leaves its slot empty and every validation against it fails.
class Schemas {
public:
    Schemas() = default;
    virtual ~Schemas();
    Schemas(const Schemas&) = delete;
    Schemas& operator=(const Schemas&) = delete;

    bool ValidateAgainst(TSchemaKind kind, xmlDocPtr document);
    bool IsCompiled(TSchemaKind kind);

    static Schemas& Instance();

private:
    struct TSlot {
        xmlSchemaPtr FSchema = nullptr;
        xmlSchemaValidCtxtPtr FValidation = nullptr;
    };

    void Build();
    void Free();

    TSlot FSlots[2];
    bool FBuilt = false;
};

}  // namespace tolmarlink
