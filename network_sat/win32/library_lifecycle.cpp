#include <windows.h>

#include <libxml/parser.h>

// libxml2 must be initialised before first use when a host may call in from any thread. Winsock is
// started by the first connection instead (client_connect calls iniciaWS) and stays started until
// the process ends: starting or stopping it here, under the loader lock, could load or unload other
// DLLs, which DllMain must not do.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        xmlInitParser();
    }
    return TRUE;
}
