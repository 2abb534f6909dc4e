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

    // From inside the next SAT function call, queues `respostas` for `funcao` with "{chamada}" made
    // that call's session number: the device's record of a session that is drawn only at the call.
    void ResponderComSessaoDaProximaChamada(const std::string& funcao, std::vector<std::string> respostas) {
        FRoteiro = {funcao, std::move(respostas)};
        GanchoNaProximaChamada(
            [](void* contexto) {
                auto* fake = static_cast<TFakeSat*>(contexto);
                const std::string chamada = fake->Chamadas().back();
                const std::size_t inicio = chamada.find('|') + 1;
                const std::string sessao = chamada.substr(inicio, chamada.find('|', inicio) - inicio);
                for (std::string resposta : fake->FRoteiro.respostas) {
                    for (auto at = resposta.find("{chamada}"); at != std::string::npos;
                         at = resposta.find("{chamada}")) {
                        resposta.replace(at, 9, sessao);
                    }
                    fake->Responder(fake->FRoteiro.funcao, resposta);
                }
            },
            this);
    }

private:
    void (*FResponder)(const char*, const char*);
    void (*FReiniciar)();
    int (*FNumero)();
    const char* (*FChamada)(int);
    void (*FGancho)(void (*)(void*), void*);
    struct {
        std::string funcao;
        std::vector<std::string> respostas;
    } FRoteiro;
};
