/*
 * Test helpers. Base64 encodes raw bytes with the standard alphabet and '=' padding, to build
 * device replies that carry a document. Fixture reads a data file in binary and strips any
 * trailing line breaks.
 */
#pragma once

#include <fstream>
#include <sstream>
#include <string>

// Standard Base64, to build device replies that carry a document.
inline std::string Base64(const std::string& bytes) {
    static const char alfabeto[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string saida;
    size_t i = 0;
    // Each full three-byte group becomes a 24-bit value that is split into four 6-bit indices, so
    // 6 bytes give 8 characters.
    for (; i + 2 < bytes.size(); i += 3) {
        unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                     (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                     static_cast<unsigned char>(bytes[i + 2]);
        saida +=
            {alfabeto[(v >> 18) & 63], alfabeto[(v >> 12) & 63], alfabeto[(v >> 6) & 63], alfabeto[v & 63]};
    }
    // One leftover byte gives two characters plus "==". Two leftover bytes give three characters
    // plus "=".
    if (i < bytes.size()) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        bool dois = i + 1 < bytes.size();
        if (dois) {
            v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        }
        saida +=
            {alfabeto[(v >> 18) & 63], alfabeto[(v >> 12) & 63], dois ? alfabeto[(v >> 6) & 63] : '=', '='};
    }
    return saida;
}

// A fixture file of tests/sat_client/data, without its final line break.
inline std::string Fixture(const std::string& nome) {
    std::ifstream arquivo(std::string(SAT_CLIENT_TEST_DATA) + "/" + nome, std::ios::binary);
    std::stringstream conteudo;
    conteudo << arquivo.rdbuf();
    std::string texto = conteudo.str();
    // Removes every trailing CR and LF, so both LF and CRLF file endings come off.
    while (!texto.empty() && (texto.back() == '\n' || texto.back() == '\r')) {
        texto.pop_back();
    }
    return texto;
}
