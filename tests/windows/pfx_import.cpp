// Puts a PKCS#12 file's certificate into the current user's "MY" store with a key that cannot be
// exported, as a token's CSP does, and takes it away again: the Windows tests of the certificate
// store and the end-to-end NF-e runs under Wine set their "A3" up with it.
//
//   pfx_import import FILE.p12 PASSWORD_FILE   prints the certificate's serial
//   pfx_import remove SERIAL                   removes it and its key container

#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/windows/pfx_store.h"

namespace {

int Usage() {
    std::fputs("usage: pfx_import import FILE.p12 PASSWORD_FILE | pfx_import remove SERIAL\n", stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const std::string command = argc > 1 ? argv[1] : "";
        if (command == "import" && argc == 4) {
            // The password comes from a file, never from the command line, which others may read.
            std::ifstream file(argv[3], std::ios::binary);
            if (!file) {
                std::fprintf(stderr, "pfx_import: cannot read %s\n", argv[3]);
                return 1;
            }
            std::string password{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
            while (!password.empty() && (password.back() == '\n' || password.back() == '\r')) {
                password.pop_back();
            }
            std::printf("%s\n", pfx_store::ImportIntoMy(argv[2], password).c_str());
            return 0;
        }
        if (command == "remove" && argc == 3) {
            const int removed = pfx_store::RemoveFromMy(argv[2]);
            if (removed == 0) {
                std::fprintf(stderr, "pfx_import: no certificate %s in MY\n", argv[2]);
                return 1;
            }
            return 0;
        }
        return Usage();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "pfx_import: %s\n", error.what());
        return 1;
    }
}
