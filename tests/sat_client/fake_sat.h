#pragma once

#include <string>
#include <vector>

#include "platform/dynamic_library.h"

// Access to the test vendor library's controls. The library is loaded once per process (as the
// integrator loads a vendor library); TSatClient binds the same module by the same path.
class TFakeSat {
public:
    explicit TFakeSat(const std::string& caminho = FAKE_SAT_LIBRARY) {
        platform::TLibraryHandle modulo = platform::LoadLibraryByPath(caminho);
        FResponder = reinterpret_cast<void (*)(const char*, const char*)>(
            platform::FindExport(modulo, "FakeSat_Responder"));
        FReiniciar = reinterpret_cast<void (*)()>(platform::FindExport(modulo, "FakeSat_Reiniciar"));
        FNumero = reinterpret_cast<int (*)()>(platform::FindExport(modulo, "FakeSat_NumeroChamadas"));
        FChamada = reinterpret_cast<const char* (*)(int)>(platform::FindExport(modulo, "FakeSat_Chamada"));
        FGancho = reinterpret_cast<void (*)(void (*)(void*), void*)>(
            platform::FindExport(modulo, "FakeSat_GanchoNaProximaChamada"));
        FReiniciar();
    }

    void Responder(const std::string& funcao, const std::string& resposta) {
        FResponder(funcao.c_str(), resposta.c_str());
    }

    // Every call so far as "Function|numeroSessao|arg|arg...".
    std::vector<std::string> Chamadas() const {
        std::vector<std::string> lista;
        for (int i = 0; i < FNumero(); ++i) {
            lista.emplace_back(FChamada(i));
        }
        return lista;
    }

    // Runs `gancho(contexto)` from inside the next SAT function call, before it answers.
    void GanchoNaProximaChamada(void (*gancho)(void*), void* contexto) { FGancho(gancho, contexto); }

private:
    void (*FResponder)(const char*, const char*);
    void (*FReiniciar)();
    int (*FNumero)();
    const char* (*FChamada)(int);
    void (*FGancho)(void (*)(void*), void*);
};
