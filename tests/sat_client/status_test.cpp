/*
 * Builds pipe-separated status replies, parses them through TSatResposta::SetRetornoStr and
 * LerStatusOperacional, and checks the network and status fields that come out. Ler is the only
 * path into the parser: the response is split first, then both output records are filled from it.
 * The cases cover a 28-field reply, a 27-field reply without LISTA_FINAL, operation states given
 * as digits, text or unknown words, rejected dates, and unknown enumeration texts. They also check
 * that a short reply throws after keeping what it already read, and that enumeration values
 * convert back to text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sat_client/sat_error.h"
#include "sat_client/sat_types.h"

using namespace sat_client;

namespace {

// A 28-field status reply; `semListaFinal` drops LISTA_FINAL, as some devices do.
std::string StatusReply(bool semListaFinal, const std::string& estado = "DESBLOQUEADO",
                        const std::string& certVencimento = "20300115") {
    // The index comments number the fields from zero. LISTA_INICIAL is field 21 and LISTA_FINAL is
    // field 22, which is the only field the caller can remove.
    std::vector<std::string> f = {"123",
                                  "10000",
                                  "Resposta com Sucesso",
                                  "",
                                  "",  // 0-4
                                  "900004019",
                                  "ipfix",
                                  "10.0.0.2",
                                  "00:11:22:33:44:55",  // 5-8
                                  "255.255.255.0",
                                  "10.0.0.1",
                                  "8.8.8.8",
                                  "8.8.4.4",  // 9-12
                                  "conectado",
                                  "medio",
                                  "4 GB",
                                  "1 GB",
                                  "20261213153045",  // 13-17
                                  "01.00.00",
                                  "0.08",
                                  "35261200000000000000590000000000000000000017",  // 18-20
                                  "35261200000000000000590000000000000000000001",  // 21 LISTA_INICIAL
                                  "35261200000000000000590000000000000000000017",  // 22 LISTA_FINAL
                                  "20261213150000",
                                  "20261213152000",
                                  "20250110",
                                  certVencimento,  // 23-26
                                  estado};         // 27
    // Erasing field 22 moves the four dates and the state down one place, so DH_CFe lands where
    // LISTA_FINAL was. The 27-field test checks that the reader still finds DH_CFe there.
    if (semListaFinal) {
        f.erase(f.begin() + 22);
    }
    std::string r;
    for (size_t i = 0; i < f.size(); ++i) {
        // Only the first field has no leading bar, so 28 fields give 27 bars, and the empty fields
        // 3 and 4 appear as "||".
        r += (i ? "|" : "") + f[i];
    }
    return r;
}

// Holds the response and both outputs, so one call can be checked on every record it touched.
struct TLido {
    TSatResposta resposta;
    TRede rede;
    TSatStatus status;
};

// SetRetornoStr splits the text into RetornoLst, which the tests count, before
// LerStatusOperacional reads fields from it.
TLido Ler(const std::string& reply) {
    TLido l;
    l.resposta.SetRetornoStr(reply);
    LerStatusOperacional(l.resposta, l.rede, l.status);
    return l;
}

TEST(SatClientStatusReading, TwentyEightFieldsReadListaFinalAndTheDatesAfterIt) {
    TLido l = Ler(StatusReply(false));
    ASSERT_EQ(l.resposta.RetornoLst.size(), 28u);
    EXPECT_EQ(l.status.NSERIE, "900004019");
    EXPECT_EQ(l.rede.tipoLan, TTipoLan::lanIPFIX);
    EXPECT_EQ(l.rede.lanIP, "10.0.0.2");
    EXPECT_EQ(l.status.LAN_MAC, "00:11:22:33:44:55");
    EXPECT_EQ(l.rede.lanMask, "255.255.255.0");
    EXPECT_EQ(l.rede.lanGW, "10.0.0.1");
    EXPECT_EQ(l.rede.lanDNS1, "8.8.8.8");
    EXPECT_EQ(l.rede.lanDNS2, "8.8.4.4");
    EXPECT_EQ(l.status.STATUS_LAN, TSatStatusLan::lanCONECTADO);
    EXPECT_EQ(l.status.NIVEL_BATERIA, TSatNivelBateria::batMEDIO);
    EXPECT_EQ(l.status.MT_TOTAL, "4 GB");
    EXPECT_EQ(l.status.MT_USADA, "1 GB");
    // The 14-digit "20261213153045" is read as year, month, day, hour, minute, second.
    EXPECT_EQ(l.status.DH_ATUAL, (TDateTime{2026, 12, 13, 15, 30, 45}));
    EXPECT_EQ(l.status.VER_SB, "01.00.00");
    EXPECT_EQ(l.status.VER_LAYOUT, "0.08");
    EXPECT_EQ(l.status.LISTA_FINAL, "35261200000000000000590000000000000000000017");
    EXPECT_EQ(l.status.DH_CFe, (TDateTime{2026, 12, 13, 15, 0, 0}));
    EXPECT_EQ(l.status.DH_ULTIMA, (TDateTime{2026, 12, 13, 15, 20, 0}));
    // An eight-digit date such as "20250110" reads as midnight of that day.
    EXPECT_EQ(l.status.CERT_EMISSAO, (TDateTime{2025, 1, 10, 0, 0, 0}));
    EXPECT_EQ(l.status.CERT_VENCIMENTO, (TDateTime{2030, 1, 15, 0, 0, 0}));
    EXPECT_EQ(l.status.ESTADO_OPERACAO, TSatEstadoOperacao::opDESBLOQUEADO);
}

TEST(SatClientStatusReading, TwentySevenFieldsLeaveListaFinalEmptyAndShiftTheDates) {
    TLido l = Ler(StatusReply(true, "BLOQUEIO_SEFAZ"));
    ASSERT_EQ(l.resposta.RetornoLst.size(), 27u);
    EXPECT_EQ(l.status.LISTA_FINAL, "");
    EXPECT_EQ(l.status.DH_CFe, (TDateTime{2026, 12, 13, 15, 0, 0}));
    EXPECT_EQ(l.status.ESTADO_OPERACAO, TSatEstadoOperacao::opBLOQUEIO_SEFAZ);
}

struct TCasoEstado {
    const char* campo;
    TSatEstadoOperacao esperado;
};

class SatClientEstadoOperacao : public testing::TestWithParam<TCasoEstado> {};

// By the cases below, "0" and "3" pick the state at that position, lowercase text matches its
// name, and an unknown word gives opDESBLOQUEADO.
TEST_P(SatClientEstadoOperacao, DigitsTextOrUnknownWord) {
    EXPECT_EQ(Ler(StatusReply(false, GetParam().campo)).status.ESTADO_OPERACAO, GetParam().esperado);
}

INSTANTIATE_TEST_SUITE_P(SatClientCases, SatClientEstadoOperacao,
                         testing::Values(TCasoEstado{"0", TSatEstadoOperacao::opDESBLOQUEADO},
                                         TCasoEstado{"3", TSatEstadoOperacao::opBLOQUEIO_AUTONOMO},
                                         TCasoEstado{"bloqueio_contribuinte",
                                                     TSatEstadoOperacao::opBLOQUEIO_CONTRIBUINTE},
                                         TCasoEstado{"INEXISTENTE", TSatEstadoOperacao::opDESBLOQUEADO}));

// Month 13, an empty field and a seven-digit date all give a zero date. 29 February is accepted in
// the leap year 2024.
TEST(SatClientStatusReading, ImpossibleOrEmptyDatesReadAsZero) {
    EXPECT_TRUE(Ler(StatusReply(false, "0", "20301315")).status.CERT_VENCIMENTO.IsZero());
    EXPECT_TRUE(Ler(StatusReply(false, "0", "")).status.CERT_VENCIMENTO.IsZero());
    EXPECT_TRUE(Ler(StatusReply(false, "0", "2030021")).status.CERT_VENCIMENTO.IsZero());
    EXPECT_EQ(Ler(StatusReply(false, "0", "20240229")).status.CERT_VENCIMENTO,
              (TDateTime{2024, 2, 29, 0, 0, 0}));
}

TEST(SatClientStatusReading, UnknownEnumerationTextsFallBackToTheFirstValue) {
    std::string reply = StatusReply(false);
    // find takes the first match, which is field 13 here, because no earlier field contains
    // "conectado" or "medio".
    reply.replace(reply.find("conectado"), 9, "desligado");
    reply.replace(reply.find("medio"), 5, "cheio");
    TLido l = Ler(reply);
    EXPECT_EQ(l.status.STATUS_LAN, TSatStatusLan::lanNAO_CONECTADO);
    EXPECT_EQ(l.status.NIVEL_BATERIA, TSatNivelBateria::batALTO);
}

// The reply stops after field 14, the battery level. The reader throws ESatErro but keeps lanIP
// (field 7), lanDNS2 (field 12) and the battery level it had already filled in.
TEST(SatClientStatusReading, ShortReplyRaisesAndKeepsWhatWasReadBefore) {
    TSatResposta r;
    r.SetRetornoStr("1|10000|0000|ok|||DHCP|10.0.0.9|mac|mask|gw|dns1|dns2|CONECTADO|BAIXO");
    TRede rede;
    TSatStatus status;
    EXPECT_THROW(LerStatusOperacional(r, rede, status), ESatErro);
    EXPECT_EQ(rede.lanIP, "10.0.0.9");
    EXPECT_EQ(rede.lanDNS2, "dns2");
    EXPECT_EQ(status.NIVEL_BATERIA, TSatNivelBateria::batBAIXO);
}

TEST(SatClientStatusTexts, ValuesOutsideTheEnumerationGiveEmptyText) {
    EXPECT_EQ(TSatStatus::EstadoOperacaoToStr(TSatEstadoOperacao::opBLOQUEIO_DESATIVACAO),
              "BLOQUEIO_DESATIVACAO");
    // 9 is past every named state, so the conversion gives an empty string.
    EXPECT_EQ(TSatStatus::EstadoOperacaoToStr(static_cast<TSatEstadoOperacao>(9)), "");
    EXPECT_EQ(TSatStatus::NivelBateriaToStr(TSatNivelBateria::batMEDIO), "MEDIO");
    EXPECT_EQ(TSatStatus::StatusLanToStr(TSatStatusLan::lanNAO_CONECTADO), "NAO_CONECTADO");
}

}  // namespace
