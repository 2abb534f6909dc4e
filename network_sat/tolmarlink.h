#pragma once

// tolmarlink: the SAT library of the Tolmar device, reached over TCP on the shop's local link.
//
// Every function takes the session number first and returns a pointer to one process-wide reply
// buffer holding a NUL-terminated SatReply: the device's answer byte for byte (up to its first NUL),
// or, when the device gave no answer at all, a reply composed here with the function family's
// "...098" busy code. The caller never frees the pointer; it stays valid until the next call of any
// function of this library. Calls must not overlap: the library keeps its state in static areas and
// has no locks. Text arguments are passed to the device exactly as given (no code-page conversion).
//
// A null pointer is returned only by EnviarDadosVenda and TesteFimAFim when dadosVenda is null, and
// by any function that could not obtain memory for its request; nothing is sent then. Other null
// text arguments are read as empty text.

#if defined(_WIN32)
#define TOLMARLINK_API __declspec(dllexport)
#else
#define TOLMARLINK_API __attribute__((visibility("default")))
#endif

#if defined(_WIN32) && defined(__i386__)
#define TOLMARLINK_CALL __stdcall
#else
#define TOLMARLINK_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

TOLMARLINK_API char* TOLMARLINK_CALL AtivarSAT(int numeroSessao, int subComando, const char* codigoDeAtivacao,
                                               const char* CNPJ, int cUF);
TOLMARLINK_API char* TOLMARLINK_CALL ComunicarCertificadoICPBRASIL(int numeroSessao,
                                                                   const char* codigoDeAtivacao,
                                                                   const char* certificado);
// Before sending, the sale is prepared (cEAN elements ending in 0 removed, carriage-return
// references blanked), parsed and checked against the sale schema; the request carries the result
// of those checks as a flag, and the device decides. The sale is always sent.
TOLMARLINK_API char* TOLMARLINK_CALL EnviarDadosVenda(int numeroSessao, const char* codigoDeAtivacao,
                                                      const char* dadosVenda);
// The cancellation is checked against its schema, its ide CNPJ check digits and chave == chCanc;
// as with the sale, the outcome travels as a flag and the request is always sent.
TOLMARLINK_API char* TOLMARLINK_CALL CancelarUltimaVenda(int numeroSessao, const char* codigoDeAtivacao,
                                                         const char* chave, const char* dadosCancelamento);
TOLMARLINK_API char* TOLMARLINK_CALL ConsultarSAT(int numeroSessao);
TOLMARLINK_API char* TOLMARLINK_CALL TesteFimAFim(int numeroSessao, const char* codigoDeAtivacao,
                                                  const char* dadosVenda);
TOLMARLINK_API char* TOLMARLINK_CALL ConsultarStatusOperacional(int numeroSessao,
                                                                const char* codigoDeAtivacao);
TOLMARLINK_API char* TOLMARLINK_CALL ConsultarNumeroSessao(int numeroSessao, const char* codigoDeAtivacao,
                                                           int cNumeroDeSessao);
TOLMARLINK_API char* TOLMARLINK_CALL ConfigurarInterfaceDeRede(int numeroSessao, const char* codigoDeAtivacao,
                                                               const char* dadosConfiguracao);
TOLMARLINK_API char* TOLMARLINK_CALL AssociarAssinatura(int numeroSessao, const char* codigoDeAtivacao,
                                                        const char* CNPJvalue, const char* assinaturaCNPJs);
TOLMARLINK_API char* TOLMARLINK_CALL AtualizarSoftwareSAT(int numeroSessao, const char* codigoDeAtivacao);
TOLMARLINK_API char* TOLMARLINK_CALL ExtrairLogs(int numeroSessao, const char* codigoDeAtivacao);
TOLMARLINK_API char* TOLMARLINK_CALL BloquearSAT(int numeroSessao, const char* codigoDeAtivacao);
TOLMARLINK_API char* TOLMARLINK_CALL DesbloquearSAT(int numeroSessao, const char* codigoDeAtivacao);
TOLMARLINK_API char* TOLMARLINK_CALL TrocarCodigoDeAtivacao(int numeroSessao, const char* codigoDeAtivacao,
                                                            int opcao, const char* novoCodigo,
                                                            const char* confNovoCodigo);

#ifdef __cplusplus
}
#endif
