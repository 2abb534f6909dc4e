// The second process of the win32 layer tests: what they must see from outside their own process.
//   platform_probe instance NAME   exit 0 when NAME is held elsewhere, 1 when this process got it
//   platform_probe hold NAME       takes NAME, says "held" and keeps it until killed
//   platform_probe secret          reads one secret line; prints whether input is a console and
//                                  the line's bytes in hexadecimal

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/console_input.h"
#include "platform/single_instance.h"

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "instance" && argc == 3) {
        return platform::TSingleInstance::Acquire(argv[2], ".") == nullptr ? 0 : 1;
    }
    if (mode == "hold" && argc == 3) {
        auto held = platform::TSingleInstance::Acquire(argv[2], ".");
        std::printf("%s\n", held ? "held" : "refused");
        std::fflush(stdout);
        Sleep(INFINITE);
    }
    if (mode == "secret") {
        std::string line;
        const bool got = platform::ReadSecretLine("Senha: ", line);
        std::printf("console=%d got=%d hex=", platform::StandardInputIsTerminal() ? 1 : 0, got ? 1 : 0);
        for (unsigned char c : line) {
            std::printf("%02x", c);
        }
        std::printf("\n");
        return 0;
    }
    std::fprintf(stderr, "usage: platform_probe instance NAME | hold NAME | secret\n");
    return 2;
}
