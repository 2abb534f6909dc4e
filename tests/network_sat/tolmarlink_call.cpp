// Calls ConsultarSAT N times in a fresh process and prints each reply on a line: the clock push
// happens once per process, so the tests that watch it need a process of their own.
#include <cstdio>
#include <cstdlib>

#include "network_sat/tolmarlink.h"

int main(int argc, char** argv) {
    const int calls = argc > 1 ? std::atoi(argv[1]) : 1;
    for (int session = 1; session <= calls; ++session) {
        const char* reply = ConsultarSAT(session);
        std::printf("%s\n", reply != nullptr ? reply : "(null)");
    }
    return 0;
}
