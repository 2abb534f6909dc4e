/*
 * Exposes the device's fifteen functions as C exports. Each export runs inside Guarded, which
 * empties the shared reply area and builds a Command from the function's message number and the
 * arguments in wire order. Exchange then sends it with that function's cap and time budget, and on
 * any failed exchange writes the family's busy reply instead. Every export returns either the
 * shared reply buffer or a null pointer, so a returned reply is only good until the next export
 * call clears it.
 */
#include <cstring>
#include <string_view>

#include "network_sat/command.h"
#include "network_sat/document_checks.h"
#include "network_sat/reply_buffer.h"
#include "network_sat/tolmarlink.h"
#include "network_sat/transport.h"

using namespace tolmarlink;

namespace {

// Per function: message number on the wire, reply code family, the reply cap (bytes after which the
// answer is taken as complete) and the time budget of one attempt, as the device's firmware sizes
// them.
struct TFunction {
    // Message number given to the Command constructor.
    int message;
    // Reply code family, used only to compose the busy reply; families 6 and 7 get the extra empty
    // field.
    int family;
    // Passed to SendAndReceiveRetry as the reply cap; the sale and the end-to-end test use
    // 15360000, the full kMaxReplyLength.
    long cap;
    // Per-attempt budget in milliseconds, from 2000 for the quick queries up to 1800000 for the
    // software update.
    long budgetMs;
};

// Fields are in member order. Messages run 0 to 14 and families 4 to 18, each family four above
// its message, so AtivarSAT is message 0 with family 4.
constexpr TFunction kAtivarSAT{0, 4, 3000, 600000};
constexpr TFunction kComunicarCertificado{1, 5, 3000, 300000};
constexpr TFunction kEnviarDadosVenda{2, 6, 15360000, 20000};
constexpr TFunction kCancelarUltimaVenda{3, 7, 400000, 25000};
constexpr TFunction kConsultarSAT{4, 8, 300, 2000};
constexpr TFunction kTesteFimAFim{5, 9, 15360000, 120000};
constexpr TFunction kConsultarStatusOperacional{6, 10, 3000, 20000};
constexpr TFunction kConsultarNumeroSessao{7, 11, 400000, 2000};
constexpr TFunction kConfigurarInterfaceDeRede{8, 12, 300, 2000};
constexpr TFunction kAssociarAssinatura{9, 13, 300, 30000};
constexpr TFunction kAtualizarSoftwareSAT{10, 14, 300, 1800000};
constexpr TFunction kExtrairLogs{11, 15, 1200000, 320000};
constexpr TFunction kBloquearSAT{12, 16, 300, 600000};
constexpr TFunction kDesbloquearSAT{13, 17, 300, 120000};
constexpr TFunction kTrocarCodigoDeAtivacao{14, 18, 300, 20000};

// Sends the request and leaves the reply in the buffer: the device's answer, or the family's busy
// reply when no attempt got one. A request whose buffer could not be obtained sends nothing.
char* Exchange(const TFunction& function, int numeroSessao, const Command& request) {
    // Null goes back to the host, and the reply area stays as ClearReply left it.
    if (!request.IsValid()) {
        return nullptr;
    }
    // Any status other than kExchangeOk overwrites the start of the reply area with the busy
    // reply, so the host always gets a terminated string.
    if (SendAndReceiveRetry(request.Data(), static_cast<long>(request.Length()), function.cap,
                            function.budgetMs) != kExchangeOk) {
        ComposeBusyReply(numeroSessao, function.family);
    }
    return ReplyBuffer();
}

// Every export enters here: the reply area is emptied first, and nothing thrown inside (a failed
// allocation is the only thing that can throw) crosses into the host.
template <typename TBody>
char* Guarded(TBody&& body) noexcept {
    try {
        // Clearing runs before any request is built, so even an early null return leaves no stale
        // reply in the area.
        ClearReply();
        return body();
    } catch (...) {
        // The host then sees null, just as for a missing sale document or an invalid request.
        return nullptr;
    }
}

// Functions whose request is the session number followed by the activation code as text.
char* SessionAndCode(const TFunction& function, int numeroSessao, const char* codigoDeAtivacao) {
    return Guarded([&] {
        // The message number goes in first, then the integer and text fields in call order.
        Command request(function.message);
        request.AddInt(numeroSessao);
        request.AddText(codigoDeAtivacao);
        return Exchange(function, numeroSessao, request);
    });
}

}  // namespace

extern "C" {

// Fields follow parameter order: integers through AddInt, strings through AddText.
char* TOLMARLINK_CALL AtivarSAT(int numeroSessao, int subComando, const char* codigoDeAtivacao,
                                const char* CNPJ, int cUF) {
    return Guarded([&] {
        Command request(kAtivarSAT.message);
        request.AddInt(numeroSessao);
        request.AddInt(subComando);
        request.AddText(codigoDeAtivacao);
        request.AddText(CNPJ);
        request.AddInt(cUF);
        return Exchange(kAtivarSAT, numeroSessao, request);
    });
}

char* TOLMARLINK_CALL ComunicarCertificadoICPBRASIL(int numeroSessao, const char* codigoDeAtivacao,
                                                    const char* certificado) {
    // The certificate text is the third field, after the session number and the code.
    return Guarded([&] {
        Command request(kComunicarCertificado.message);
        request.AddInt(numeroSessao);
        request.AddText(codigoDeAtivacao);
        request.AddText(certificado);
        return Exchange(kComunicarCertificado, numeroSessao, request);
    });
}

char* TOLMARLINK_CALL EnviarDadosVenda(int numeroSessao, const char* codigoDeAtivacao,
                                       const char* dadosVenda) {
    return Guarded([&]() -> char* {
        // A null sale returns null before anything is checked or sent.
        if (dadosVenda == nullptr) {
            return nullptr;
        }
        // CheckSale yields the text to send, whether it was rewritten, and a one-byte flag sent as
        // the final field.
        const TDocumentCheck sale = CheckSale(dadosVenda);
        Command request(kEnviarDadosVenda.message);
        request.AddInt(numeroSessao);
        request.AddTextWithNul(codigoDeAtivacao);
        // A rewritten text goes through AddTextWithNul; an untouched one goes through AddField
        // with exactly its size in bytes.
        if (sale.rewritten) {
            request.AddTextWithNul(sale.text.c_str());
        } else {
            request.AddField(sale.text.size(), sale.text.data());
        }
        request.AddField(1, &sale.flag);
        return Exchange(kEnviarDadosVenda, numeroSessao, request);
    });
}

char* TOLMARLINK_CALL CancelarUltimaVenda(int numeroSessao, const char* codigoDeAtivacao, const char* chave,
                                          const char* dadosCancelamento) {
    return Guarded([&] {
        const TDocumentCheck cancellation =
            CheckCancellation(dadosCancelamento != nullptr ? dadosCancelamento : "", chave);
        Command request(kCancelarUltimaVenda.message);
        request.AddInt(numeroSessao);
        request.AddTextWithNul(codigoDeAtivacao);
        request.AddTextWithNul(chave);
        // Size plus one puts the string's terminating NUL inside the field.
        request.AddField(cancellation.text.size() + 1, cancellation.text.c_str());
        // As with the sale, the check's one-byte flag is the last field.
        request.AddField(1, &cancellation.flag);
        return Exchange(kCancelarUltimaVenda, numeroSessao, request);
    });
}

char* TOLMARLINK_CALL ConsultarSAT(int numeroSessao) {
    // The request is only the message number and the session number.
    return Guarded([&] {
        Command request(kConsultarSAT.message);
        request.AddInt(numeroSessao);
        return Exchange(kConsultarSAT, numeroSessao, request);
    });
}

char* TOLMARLINK_CALL TesteFimAFim(int numeroSessao, const char* codigoDeAtivacao, const char* dadosVenda) {
    return Guarded([&]() -> char* {
        // A null document returns null, as in EnviarDadosVenda, but this one is sent without any
        // check or rewrite.
        if (dadosVenda == nullptr) {
            return nullptr;
        }
        Command request(kTesteFimAFim.message);
        request.AddInt(numeroSessao);
        request.AddTextWithNul(codigoDeAtivacao);
        request.AddTextWithNul(dadosVenda);
        return Exchange(kTesteFimAFim, numeroSessao, request);
    });
}

char* TOLMARLINK_CALL ConsultarStatusOperacional(int numeroSessao, const char* codigoDeAtivacao) {
    // Builds the same request shape as the other session-and-code exports.
    return SessionAndCode(kConsultarStatusOperacional, numeroSessao, codigoDeAtivacao);
}

char* TOLMARLINK_CALL ConsultarNumeroSessao(int numeroSessao, const char* codigoDeAtivacao,
                                            int cNumeroDeSessao) {
    // The integer argument goes after the code, making it the third field.
    return Guarded([&] {
        Command request(kConsultarNumeroSessao.message);
        request.AddInt(numeroSessao);
        request.AddText(codigoDeAtivacao);
        request.AddInt(cNumeroDeSessao);
        return Exchange(kConsultarNumeroSessao, numeroSessao, request);
    });
}

char* TOLMARLINK_CALL ConfigurarInterfaceDeRede(int numeroSessao, const char* codigoDeAtivacao,
                                                const char* dadosConfiguracao) {
    // The configuration text is sent as given, after the code.
    return Guarded([&] {
        Command request(kConfigurarInterfaceDeRede.message);
        request.AddInt(numeroSessao);
        request.AddText(codigoDeAtivacao);
        request.AddText(dadosConfiguracao);
        return Exchange(kConfigurarInterfaceDeRede, numeroSessao, request);
    });
}

char* TOLMARLINK_CALL AssociarAssinatura(int numeroSessao, const char* codigoDeAtivacao,
                                         const char* CNPJvalue, const char* assinaturaCNPJs) {
    // Both CNPJ texts follow the code, in parameter order.
    return Guarded([&] {
        Command request(kAssociarAssinatura.message);
        request.AddInt(numeroSessao);
        request.AddText(codigoDeAtivacao);
        request.AddText(CNPJvalue);
        request.AddText(assinaturaCNPJs);
        return Exchange(kAssociarAssinatura, numeroSessao, request);
    });
}

char* TOLMARLINK_CALL AtualizarSoftwareSAT(int numeroSessao, const char* codigoDeAtivacao) {
    // Shares SessionAndCode; only the message, cap and budget differ from the exports below.
    return SessionAndCode(kAtualizarSoftwareSAT, numeroSessao, codigoDeAtivacao);
}

char* TOLMARLINK_CALL ExtrairLogs(int numeroSessao, const char* codigoDeAtivacao) {
    return SessionAndCode(kExtrairLogs, numeroSessao, codigoDeAtivacao);
}

char* TOLMARLINK_CALL BloquearSAT(int numeroSessao, const char* codigoDeAtivacao) {
    return SessionAndCode(kBloquearSAT, numeroSessao, codigoDeAtivacao);
}

char* TOLMARLINK_CALL DesbloquearSAT(int numeroSessao, const char* codigoDeAtivacao) {
    return SessionAndCode(kDesbloquearSAT, numeroSessao, codigoDeAtivacao);
}

char* TOLMARLINK_CALL TrocarCodigoDeAtivacao(int numeroSessao, const char* codigoDeAtivacao, int opcao,
                                             const char* novoCodigo, const char* confNovoCodigo) {
    // The option integer sits between the current code and the two new-code strings.
    return Guarded([&] {
        Command request(kTrocarCodigoDeAtivacao.message);
        request.AddInt(numeroSessao);
        request.AddText(codigoDeAtivacao);
        request.AddInt(opcao);
        request.AddText(novoCodigo);
        request.AddText(confNovoCodigo);
        return Exchange(kTrocarCodigoDeAtivacao, numeroSessao, request);
    });
}

}  // extern "C"
