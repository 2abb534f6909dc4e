/*
 * Holds a fixed catalogue of SAT return codes, each with its meaning and a technician's action,
 * kept in one constant array. FindReturnCode searches the array. ReturnCodeHint turns a found
 * entry into one printable line. ReplyHint first parses a raw device reply through TSatResposta to
 * get its code and then builds that line. Advice shared across families lives in named constants
 * that many entries point to.
 */
#include "sat_client/return_codes.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "sat_client/sat_types.h"

namespace sat_client {
namespace {

// Advice shared by many families: the same situation reached through different functions.
constexpr const char* kCodigoAtivacao =
    "confira o código de ativação gravado no integrador (o mesmo definido na ativação do SAT) e "
    "repita.";
// Used by the "not yet activated" codes 6002, 9002 and 11002.
constexpr const char* kNaoAtivado = "ative o SAT com o software de ativação do fabricante antes de usá-lo.";
// The x098 "busy" code of most families. 6098 and 7098 carry their own text instead, because a
// sale or cancellation may already have taken effect.
constexpr const char* kOcupado =
    "o SAT ainda trabalha num comando anterior: aguarde alguns segundos e repita; não desligue o "
    "equipamento.";
// The fallback advice for the x099 codes and the other errors the device does not explain.
constexpr const char* kDesconhecido =
    "repita a operação; se persistir, reinicie o SAT e procure o suporte do fabricante com o log de "
    "comandos.";
// Used by 4005, 13001 and 16003, the codes where the device failed to reach the tax authority.
constexpr const char* kSefaz =
    "verifique a internet do SAT (cabo, DHCP, firewall) e repita; o status operacional mostra a rede.";
// The four blocking constants are paired one to one with 6006 to 6009 and 7003 to 7006, in the
// same order.
constexpr const char* kBloqueadoContribuinte =
    "o próprio contribuinte bloqueou o SAT: desbloqueie-o pelo software de ativação (DesbloquearSAT).";
constexpr const char* kBloqueadoSefaz =
    "o SAT foi bloqueado pela SEFAZ: a loja deve consultar o portal do SAT da SEFAZ para saber o motivo.";
constexpr const char* kBloqueadoComunicacao =
    "o SAT ficou tempo demais sem falar com a SEFAZ: ligue-o à internet e aguarde a transmissão dos "
    "pendentes, que o desbloqueia.";
constexpr const char* kBloqueadoCodigo =
    "o SAT se bloqueou após tentativas com código de ativação errado: desbloqueie-o com o código de "
    "emergência no software de ativação e corrija o código no integrador.";
// Used only by 6010. Cancellation validation (7007) has its own text.
constexpr const char* kValidacao =
    "o documento foi recusado pelas regras do CF-e: o código de 4 dígitos e a mensagem da resposta dizem "
    "qual campo; corrija o cadastro (produto, tributação, CNPJ) no sistema Pravelo e envie de novo.";

// Kept in code order. The texts are ours, written for a technician at the counter.
constexpr TReturnCodeInfo kCodes[] = {
    {4000, "SAT ativado corretamente", ""},
    {4001, "Erro na criação do certificado do SAT", kDesconhecido},
    {4002, "A SEFAZ não reconhece este SAT (CNPJ inválido)",
     "confira o CNPJ do contribuinte e se o SAT está vinculado a ele no portal do SAT da SEFAZ."},
    {4003, "SAT já ativado", "nada a ativar: o equipamento já está em uso."},
    {4004, "SAT com uso cessado", "este equipamento não emite mais cupons: substitua-o."},
    {4005, "Erro de comunicação com a SEFAZ", kSefaz},
    {4006, "CSR ICP-Brasil criado com sucesso",
     "leve o CSR à autoridade certificadora e envie o certificado emitido com "
     "ComunicarCertificadoICPBRASIL."},
    {4007, "Erro na criação do CSR ICP-Brasil", kDesconhecido},
    {4098, "SAT em processamento", kOcupado},
    {4099, "Erro desconhecido na ativação", kDesconhecido},

    {5000, "Certificado transmitido com sucesso", ""},
    {5001, "Código de ativação inválido", kCodigoAtivacao},
    {5002, "Certificado inválido",
     "confira se o certificado ICP-Brasil é o emitido para o CSR deste SAT e para o CNPJ da loja."},
    {5098, "SAT em processamento", kOcupado},
    {5099, "Erro desconhecido no envio do certificado", kDesconhecido},

    {6000, "CF-e emitido com sucesso", ""},
    {6001, "Código de ativação inválido", kCodigoAtivacao},
    {6002, "SAT ainda não ativado", kNaoAtivado},
    {6003, "SAT não vinculado ao aplicativo comercial",
     "faça a vinculação (AssociarAssinatura) com a assinatura da software house para o CNPJ da loja."},
    {6004, "Vinculação do aplicativo comercial não confere",
     "a assinatura ou o CNPJ da software house enviados diferem dos vinculados ao SAT: confira o cadastro "
     "do SAT no sistema Pravelo ou refaça a vinculação."},
    {6005, "Tamanho do CF-e superior a 1.500 KB", "divida a venda em mais de um cupom."},
    {6006, "SAT bloqueado pelo contribuinte", kBloqueadoContribuinte},
    {6007, "SAT bloqueado pela SEFAZ", kBloqueadoSefaz},
    {6008, "SAT bloqueado por falta de comunicação", kBloqueadoComunicacao},
    {6009, "SAT bloqueado, código de ativação incorreto", kBloqueadoCodigo},
    {6010, "Erro de validação do conteúdo do CF-e", kValidacao},
    {6098, "SAT em processamento",
     "aguarde e consulte a sessão antes de reenviar: a venda pode ter sido emitida."},
    {6099, "Erro desconhecido na emissão", kDesconhecido},

    {7000, "Cupom cancelado com sucesso", ""},
    {7001, "Código de ativação inválido", kCodigoAtivacao},
    {7002, "Cupom inválido para cancelamento",
     "só o último cupom emitido pode ser cancelado, e dentro de 30 minutos: confira a chave do cupom."},
    {7003, "SAT bloqueado pelo contribuinte", kBloqueadoContribuinte},
    {7004, "SAT bloqueado pela SEFAZ", kBloqueadoSefaz},
    {7005, "SAT bloqueado por falta de comunicação", kBloqueadoComunicacao},
    {7006, "SAT bloqueado, código de ativação incorreto", kBloqueadoCodigo},
    {7007, "Erro de validação do conteúdo do cancelamento",
     "o código de 4 dígitos e a mensagem dizem o que foi recusado; em geral a chave não é a do último "
     "cupom ou o prazo de 30 minutos passou."},
    {7098, "SAT em processamento",
     "aguarde e consulte a sessão antes de repetir: o cancelamento pode ter sido feito."},
    {7099, "Erro desconhecido no cancelamento", kDesconhecido},

    {8000, "SAT em operação", ""},
    {8098, "SAT em processamento", kOcupado},
    {8099, "Erro desconhecido", kDesconhecido},

    {9000, "Teste fim a fim emitido com sucesso", ""},
    {9001, "Código de ativação inválido", kCodigoAtivacao},
    {9002, "SAT ainda não ativado", kNaoAtivado},
    {9098, "SAT em processamento", kOcupado},
    {9099, "Erro desconhecido no teste fim a fim", kDesconhecido},

    {10000, "Status operacional lido com sucesso", ""},
    {10001, "Código de ativação inválido", kCodigoAtivacao},
    {10098, "SAT em processamento", kOcupado},
    {10099, "Erro desconhecido na consulta do status", kDesconhecido},

    {11001, "Código de ativação inválido", kCodigoAtivacao},
    {11002, "SAT ainda não ativado", kNaoAtivado},
    {11003, "Sessão não existe",
     "o SAT não recebeu o comando desta sessão: ele pode ser enviado de novo com segurança."},
    {11098, "SAT em processamento", kOcupado},
    {11099, "Erro desconhecido na consulta da sessão", kDesconhecido},

    {12000, "Rede configurada com sucesso", ""},
    {12001, "Código de ativação inválido", kCodigoAtivacao},
    {12002, "Dados de rede fora do padrão",
     "confira o XML de configuração de rede (tipo de LAN, IP, máscara, gateway, DNS)."},
    {12098, "SAT em processamento", kOcupado},
    {12099, "Erro desconhecido na configuração da rede", kDesconhecido},

    {13000, "Assinatura do aplicativo comercial registrada", ""},
    {13001, "Erro de comunicação com a SEFAZ", kSefaz},
    {13002, "Assinatura fora do padrão",
     "a assinatura da software house deve ter 344 caracteres em Base64: copie-a de novo, sem espaços."},
    {13003, "CNPJ da software house ou do contribuinte não confere",
     "confira os dois CNPJs (só dígitos, software house primeiro) com os da assinatura."},
    {13098, "SAT em processamento", kOcupado},
    {13099, "Erro desconhecido na vinculação", kDesconhecido},

    {14000, "Software básico atualizado com sucesso", ""},
    {14001, "Código de ativação inválido", kCodigoAtivacao},
    {14002, "Atualização em andamento", "aguarde o fim da atualização sem desligar o SAT."},
    {14003, "Erro na atualização", kDesconhecido},
    {14004, "Arquivo de atualização inválido", "obtenha de novo a atualização com o fabricante."},
    {14098, "SAT em processamento", kOcupado},
    {14099, "Erro desconhecido na atualização", kDesconhecido},

    {15000, "Transferência dos logs completa", ""},
    {15001, "Código de ativação inválido", kCodigoAtivacao},
    {15002, "Transferência dos logs em andamento", "aguarde o fim da transferência e repita."},
    {15098, "SAT em processamento", kOcupado},
    {15099, "Erro desconhecido na extração dos logs", kDesconhecido},

    {16000, "SAT bloqueado com sucesso", ""},
    {16001, "Código de ativação inválido", kCodigoAtivacao},
    {16002, "SAT já está bloqueado", "nada a bloquear."},
    {16003, "Erro de comunicação com a SEFAZ", kSefaz},
    {16004, "Não existe parametrização de bloqueio disponível",
     "o SAT ainda não recebeu da SEFAZ os parâmetros de bloqueio: ligue-o à internet e repita mais tarde."},
    {16098, "SAT em processamento", kOcupado},
    {16099, "Erro desconhecido no bloqueio", kDesconhecido},

    {17000, "SAT desbloqueado com sucesso", ""},
    {17001, "Código de ativação inválido", kCodigoAtivacao},
    {17098, "SAT em processamento", kOcupado},
    {17099, "Erro desconhecido no desbloqueio", kDesconhecido},

    {18000, "Código de ativação alterado com sucesso", ""},
    {18001, "Código de ativação inválido", kCodigoAtivacao},
    {18002, "Código de ativação de emergência incorreto",
     "confira o código de emergência (o da etiqueta ou do fabricante) e repita."},
    {18098, "SAT em processamento", kOcupado},
    {18099, "Erro desconhecido na troca do código", kDesconhecido},
};

}  // namespace

// Codes are unique in the table, so the first match is the only one. A duplicate added later would
// be shadowed by the earlier entry.
const TReturnCodeInfo* FindReturnCode(int code) {
    // Linear scan over the whole array. Lookups happen per reply, not per item, so the table is
    // not sorted or indexed.
    const auto found = std::find_if(std::begin(kCodes), std::end(kCodes),
                                    [code](const TReturnCodeInfo& info) { return info.Code == code; });
    // The pointer refers to static storage and stays valid for the whole program. A code absent
    // from the table gives null. For example, 11000 has no entry, since the session family lists
    // no success code.
    return found == std::end(kCodes) ? nullptr : &*found;
}

std::string ReturnCodeHint(int code) {
    const TReturnCodeInfo* info = FindReturnCode(code);
    if (info == nullptr) {
        return "";
    }
    char digits[16];
    // Pads to five digits so the four-digit families line up with the rest. For example, 4000
    // becomes "04000" and 10001 stays "10001".
    std::snprintf(digits, sizeof digits, "%05d", code);
    // For example, 6010 gives "06010 - Erro de validação do conteúdo do CF-e. O que fazer: o
    // documento foi recusado..." and 6000 gives just "06000 - CF-e emitido com sucesso.".
    std::string hint = std::string(digits) + " - " + info->Meaning + ".";
    // The first character of Action is read without a null check, so every entry must give a
    // string, using "" rather than nullptr for the success codes.
    if (*info->Action != '\0') {
        hint += std::string(" O que fazer: ") + info->Action;
    }
    return hint;
}

std::string ReplyHint(std::string_view reply) {
    TSatResposta resposta;
    // Whatever code SetRetornoStr leaves in codigoDeRetorno is looked up. When that value is not
    // in the catalogue, the hint comes back empty.
    resposta.SetRetornoStr(reply);
    return ReturnCodeHint(resposta.codigoDeRetorno);
}

}  // namespace sat_client
