#pragma once

#include <string>
#include <vector>

#include "sat_client/sat_client.h"

namespace sat_cli {

// One SAT function as the command line offers it.
struct TSatFunction {
    const char* nome;
    std::vector<const char*> argumentos;  // names shown in --help, in call order
    int codigoSucesso;                    // the reply code that means the function succeeded
    // Runs the function through the component with the arguments given on the command line.
    std::string (*executar)(sat_client::TSatClient& sat, const std::vector<std::string>& args);
};

// The fifteen SAT functions, in the order of the SAT API.
const std::vector<TSatFunction>& SatFunctions();

// The function named `nome` (letter case ignored), or null.
const TSatFunction* FindSatFunction(const std::string& nome);

// True when the reply code means success for `funcao`. ConsultarNumeroSessao answers with the stored
// reply of the session asked for, so any code but its own failures (110xx) and a missing code counts.
bool IsSuccess(const TSatFunction& funcao, int codigoDeRetorno);

}  // namespace sat_cli
