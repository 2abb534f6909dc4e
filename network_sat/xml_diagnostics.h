#pragma once

#include <libxml/xmlerror.h>

#include <string>

namespace tolmarlink {

// While alive, every message libxml2 raises on this thread is collected here instead of reaching
// the host's standard error; the host's own libxml2 handlers are restored afterwards, so a host that
// uses libxml2 itself keeps its settings. The messages explain a validation flag of 0; the device
// only receives the flag.
class TXmlDiagnostics {
public:
    TXmlDiagnostics();
    ~TXmlDiagnostics();
    TXmlDiagnostics(const TXmlDiagnostics&) = delete;
    TXmlDiagnostics& operator=(const TXmlDiagnostics&) = delete;

    const std::string& Messages() const { return FMessages; }

private:
    friend void CollectXmlError(void*, xmlErrorPtr);
    friend void CollectXmlMessage(void*, const char*, ...);

    void Append(const char* message);

    std::string FMessages;
    xmlStructuredErrorFunc FPreviousStructured;
    void* FPreviousStructuredContext;
    xmlGenericErrorFunc FPreviousGeneric;
    void* FPreviousGenericContext;
    TXmlDiagnostics* FOuter;
};

// Handlers for libxml2 contexts that live longer than one call (the compiled schemas): they report
// to whichever TXmlDiagnostics is alive, and drop the message when none is.
void CollectXmlError(void* context, xmlErrorPtr error);
void CollectXmlMessage(void* context, const char* message, ...);

}  // namespace tolmarlink
