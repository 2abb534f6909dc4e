#include <libxml/parser.h>

#include "network_sat/socket_client.h"

namespace tolmarlink {

namespace {

// libxml2 must be initialised before first use when a host may call in from any thread; the
// socket side keeps the same start/stop life cycle as on Windows. The compiled schemas are freed by
// their own static destructor when the library is unloaded.
__attribute__((constructor)) void OnLibraryLoad() {
    xmlInitParser();
    iniciaWS();
}

__attribute__((destructor)) void OnLibraryUnload() {
    StopSocketLibrary();
}

}  // namespace

}  // namespace tolmarlink
