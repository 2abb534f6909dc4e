#pragma once
// vexorlink: SAT vendor library for the V-SAT device on a serial port.
//
// Every function may be called from any thread, but only one call may run at a time in a process:
// the library keeps one global state and takes no locks. No exception leaves any of them.
//
// Returned text: every char* that a SAT function returns points into a static area of the library
// (reply, status or field buffer, or the error record's message). The caller must not free it; it
// stays valid until the next call of any function of this library. Text crosses the boundary as
// NUL-terminated byte strings, passed through as they are.
//
// Port selection: on the first SAT function the library reads the first line of "vexorlink.cnf" in
// the current directory (a name such as COM3, or a device path such as /dev/ttyUSB0); without the
// file it probes COM1..COM29 with ConsultarSAT. On POSIX, COMn is the device /dev/ttyS<n-1>, or
// $VEXORLINK_COM_DIR/COMn when that environment variable names a folder (used to point the library
// at pseudo-terminals). zlib is loaded at run time: libz.so.1, or the file named by $VEXORLINK_ZLIB.

#include <cstdint>

#if defined(_WIN32)
#define VEXORLINK_EXPORT __declspec(dllexport)
#if defined(__i386__) || defined(_M_IX86)
#define VEXORLINK_CALL __stdcall
#else
#define VEXORLINK_CALL
#endif
#else
#define VEXORLINK_EXPORT __attribute__((visibility("default")))
#define VEXORLINK_CALL
#endif

extern "C" {

// The fifteen SAT functions. Each one resolves the port, frames its command, sends it at 115200 baud,
// waits for the device's data frame up to its own time limit and returns the reply as
// "session|code|...", or one of the library's own failure texts (see CodigoErro for the code).
// Whatever the function, a compressed block after the reply's sixth "|" (4-byte little-endian length
// and a zlib stream) is returned expanded; a reply whose bytes there do not expand is left as received.
VEXORLINK_EXPORT char* VEXORLINK_CALL ConsultarSAT(int numeroSessao);
VEXORLINK_EXPORT char* VEXORLINK_CALL AtivarSAT(int numeroSessao, int subComando, char* codigoDeAtivacao,
                                               char* CNPJ, int cUF);
VEXORLINK_EXPORT char* VEXORLINK_CALL ComunicarCertificadoICPBRASIL(int numeroSessao, char* codigoDeAtivacao,
                                                                   char* certificado);
// dadosVenda travels zlib-compressed.
VEXORLINK_EXPORT char* VEXORLINK_CALL EnviarDadosVenda(int numeroSessao, char* codigoDeAtivacao,
                                                      char* dadosVenda);
VEXORLINK_EXPORT char* VEXORLINK_CALL CancelarUltimaVenda(int numeroSessao, char* codigoDeAtivacao,
                                                         char* chave, char* dadosCancelamento);
VEXORLINK_EXPORT char* VEXORLINK_CALL TesteFimAFim(int numeroSessao, char* codigoDeAtivacao, char* dadosVenda);
VEXORLINK_EXPORT char* VEXORLINK_CALL ConsultarStatusOperacional(int numeroSessao, char* codigoDeAtivacao);
VEXORLINK_EXPORT char* VEXORLINK_CALL ConsultarNumeroSessao(int numeroSessao, char* codigoDeAtivacao,
                                                           int cNumeroDeSessao);
VEXORLINK_EXPORT char* VEXORLINK_CALL ConfigurarInterfaceDeRede(int numeroSessao, char* codigoDeAtivacao,
                                                               char* dadosConfiguracao);
VEXORLINK_EXPORT char* VEXORLINK_CALL AssociarAssinatura(int numeroSessao, char* codigoDeAtivacao,
                                                        char* CNPJvalue, char* assinaturaCNPJs);
VEXORLINK_EXPORT char* VEXORLINK_CALL AtualizarSoftwareSAT(int numeroSessao, char* codigoDeAtivacao);
// Leaves the port open (with its receive thread) until the next SAT function ends.
VEXORLINK_EXPORT char* VEXORLINK_CALL ExtrairLogs(int numeroSessao, char* codigoDeAtivacao);
VEXORLINK_EXPORT char* VEXORLINK_CALL BloquearSAT(int numeroSessao, char* codigoDeAtivacao);
VEXORLINK_EXPORT char* VEXORLINK_CALL DesbloquearSAT(int numeroSessao, char* codigoDeAtivacao);
VEXORLINK_EXPORT char* VEXORLINK_CALL TrocarCodigoDeAtivacao(int numeroSessao, char* codigoDeAtivacao, int opcao,
                                                            char* novoCodigo, char* confNovoCodigo);

// Names port COM<port> as the current port and checks that it opens; nothing is sent. 0 on success,
// 1 otherwise (CodigoErro tells why). The other four arguments are ignored.
VEXORLINK_EXPORT int VEXORLINK_CALL AbreSerialSAT(int port, int unused1, int unused2, int unused3, int unused4);
// Does nothing: the port is never held between calls (ExtrairLogs aside, and this leaves it open too).
VEXORLINK_EXPORT void VEXORLINK_CALL CloseSerial(void);
// A session number in 0..33766 that differs from the last 100 drawn in this process.
VEXORLINK_EXPORT int VEXORLINK_CALL GeraNumeroSessao(void);
// Copies the 304-byte error record (int32 code, little-endian, then a 300-byte NUL-terminated
// message) into buffer, which must hold at least 304 bytes, and returns buffer.
VEXORLINK_EXPORT char* VEXORLINK_CALL CodigoErro(char* buffer);
}
