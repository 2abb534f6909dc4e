/*
 * Decodes Base64 through a 256-entry table built at compile time, skipping every byte that the
 * table marks as outside the alphabet.
 */
#include "sat_client/base64.h"

#include <array>
#include <cstdint>

namespace sat_client {
namespace {

constexpr char kAlfabeto[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> MontarTabela() {
    std::array<std::int8_t, 256> tabela{};
    for (auto& v : tabela) {
        v = -1;
    }
    for (int i = 0; i < 64; ++i) {
        tabela[static_cast<unsigned char>(kAlfabeto[i])] = static_cast<std::int8_t>(i);
    }
    return tabela;
}

constexpr std::array<std::int8_t, 256> kValores = MontarTabela();

}  // namespace

std::string DecodificarBase64(std::string_view texto) {
    std::string saida;
    saida.reserve(texto.size() / 4 * 3 + 3);
    std::uint32_t acumulado = 0;
    int bits = 0;
    for (unsigned char c : texto) {
        std::int8_t valor = kValores[c];
        if (valor < 0) {
            continue;
        }
        // Only the low 13 bits ever matter, so bits pushed out of the 32-bit accumulator do no
        // harm.
        acumulado = (acumulado << 6) | static_cast<std::uint32_t>(valor);
        bits += 6;
        // Each time 8 bits are ready, one byte goes out: "TWE=" gives 0x4D after W and 0x61 after
        // E, and '=' is skipped.
        if (bits >= 8) {
            bits -= 8;
            saida += static_cast<char>((acumulado >> bits) & 0xFF);
        }
    }
    return saida;
}

}  // namespace sat_client
