/*
 * Routes libxml2's structured and generic error callbacks into the innermost live TXmlDiagnostics.
 * The constructor saves the current handlers and the outer collector, then installs itself; the
 * destructor restores them, so instances must end in reverse order of creation, as scoped objects
 * do.
 */
#include "network_sat/xml_diagnostics.h"

namespace tolmarlink {

namespace {

TXmlDiagnostics* gCurrent = nullptr;

// A limit on the kept text in bytes, 65536, not a count of messages.
constexpr std::size_t kMaxKeptMessages = 64 * 1024;

}  // namespace

void CollectXmlError(void*, xmlErrorPtr error) {
    if (gCurrent != nullptr && error != nullptr && error->message != nullptr) {
        gCurrent->Append(error->message);
    }
}

void CollectXmlMessage(void*, const char* message, ...) {
    if (gCurrent != nullptr && message != nullptr) {
        gCurrent->Append(message);
    }
}

TXmlDiagnostics::TXmlDiagnostics()
    : FPreviousStructured(xmlStructuredError),
      FPreviousStructuredContext(xmlStructuredErrorContext),
      FPreviousGeneric(xmlGenericError),
      FPreviousGenericContext(xmlGenericErrorContext),
      FOuter(gCurrent) {
    gCurrent = this;
    xmlSetStructuredErrorFunc(nullptr, CollectXmlError);
    xmlSetGenericErrorFunc(nullptr, CollectXmlMessage);
}

TXmlDiagnostics::~TXmlDiagnostics() {
    xmlSetGenericErrorFunc(FPreviousGenericContext, FPreviousGeneric);
    xmlSetStructuredErrorFunc(FPreviousStructuredContext, FPreviousStructured);
    gCurrent = FOuter;
}

void TXmlDiagnostics::Append(const char* message) {
    // A hostile document can raise thousands of errors; enough is kept to explain the first ones.
    if (FMessages.size() < kMaxKeptMessages) {
        FMessages.append(message);
    }
}

}  // namespace tolmarlink
