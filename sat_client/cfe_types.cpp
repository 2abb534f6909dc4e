/*
 * Converts between the layout enumerations and their code texts, with one lookup table per
 * enumeration. Each table lists the codes in the same order as the enumerators, so an enumerator's
 * ordinal is its index. ToStr indexes the table, and FromStr searches it and casts the matching
 * index back. Reordering an enum or its table changes every code written and read.
 */
#include "sat_client/cfe_types.h"

#include <array>
#include <cstddef>

namespace sat_client {
namespace {

template <typename E, std::size_t N>
std::string ToStr(E value, const std::array<const char*, N>& codes) {
    // An ordinal past the end of the table gives empty text. Example: TCSTIcms::cst02 has ordinal
    // 14, so it writes kCSTIcms[14], "02".
    auto index = static_cast<std::size_t>(value);
    return index < N ? codes[index] : "";
}

template <typename E, std::size_t N>
E FromStr(std::string_view text, const std::array<const char*, N>& codes, bool& ok) {
    // The match is exact and case-sensitive, scanned from the start, and the first equal entry
    // wins. Example: "3" is at index 1 of kRegTrib, giving RTRegimeNormal. With no match, `ok` is
    // false and the first enumerator is returned.
    for (std::size_t i = 0; i < N; ++i) {
        if (text == codes[i]) {
            ok = true;
            return static_cast<E>(i);
        }
    }
    ok = false;
    return static_cast<E>(0);
}

constexpr std::array<const char*, 2> kTipoAmbiente{"1", "2"};
constexpr std::array<const char*, 2> kRegTrib{"1", "3"};
// The empty entry at index 6 makes RTISSNenhum write no code.
constexpr std::array<const char*, 7> kRegTribISSQN{"1", "2", "3", "4", "5", "6", ""};
constexpr std::array<const char*, 2> kIndRatISSQN{"S", "N"};
constexpr std::array<const char*, 2> kIndRegra{"A", "T"};
constexpr std::array<const char*, 2> kIndIncentivo{"1", "2"};
// Indices 14 to 17 hold the codes for cst02, cst15, cst53 and cst61, placed at the end to match
// the enum.
constexpr std::array<const char*, 18> kCSTIcms{"00", "10", "20", "30", "40", "41", "45", "50", "51",
                                               "60", "70", "80", "81", "90", "02", "15", "53", "61"};
constexpr std::array<const char*, 11> kCSOSN{"0",   "101", "102", "103", "201", "202",
                                             "203", "300", "400", "500", "900"};
// One table serves both TCstPis and TCstCofins, whose 33 enumerators run in the same order, so a
// change here changes both.
constexpr std::array<const char*, 33> kCstPisCofins{
    "01", "02", "03", "04", "05", "06", "07", "08", "09", "49", "50", "51", "52", "53", "54", "55", "56",
    "60", "61", "62", "63", "64", "65", "66", "67", "70", "71", "72", "73", "74", "75", "98", "99"};
constexpr std::array<const char*, 9> kOrig{"0", "1", "2", "3", "4", "5", "6", "7", "8"};
constexpr std::array<const char*, 10> kCodigoMP{"01", "02", "03", "04", "05", "10", "11", "12", "13", "99"};

}  // namespace

std::string TipoAmbienteToStr(TTipoAmbiente v) {
    return ToStr(v, kTipoAmbiente);
}
TTipoAmbiente StrToTipoAmbiente(std::string_view s, bool& ok) {
    return FromStr<TTipoAmbiente>(s, kTipoAmbiente, ok);
}
std::string RegTribToStr(TRegTrib v) {
    return ToStr(v, kRegTrib);
}
TRegTrib StrToRegTrib(std::string_view s, bool& ok) {
    return FromStr<TRegTrib>(s, kRegTrib, ok);
}
std::string RegTribISSQNToStr(TRegTribISSQN v) {
    return ToStr(v, kRegTribISSQN);
}
TRegTribISSQN StrToRegTribISSQN(std::string_view s, bool& ok) {
    // Empty text is refused here instead of matching the empty entry at index 6, so reading never
    // yields RTISSNenhum; the caller's fallback decides the value.
    if (s.empty()) {
        ok = false;
        return TRegTribISSQN::RTISSMicroempresaMunicipal;
    }
    return FromStr<TRegTribISSQN>(s, kRegTribISSQN, ok);
}
std::string indRatISSQNToStr(TindRatISSQN v) {
    return ToStr(v, kIndRatISSQN);
}
TindRatISSQN StrToindRatISSQN(std::string_view s, bool& ok) {
    return FromStr<TindRatISSQN>(s, kIndRatISSQN, ok);
}
std::string indRegraToStr(TindRegra v) {
    return ToStr(v, kIndRegra);
}
TindRegra StrToindRegra(std::string_view s, bool& ok) {
    return FromStr<TindRegra>(s, kIndRegra, ok);
}
std::string indIncentivoToStr(TindIncentivo v) {
    return ToStr(v, kIndIncentivo);
}
TindIncentivo StrToindIncentivo(std::string_view s, bool& ok) {
    return FromStr<TindIncentivo>(s, kIndIncentivo, ok);
}
std::string CSTICMSToStr(TCSTIcms v) {
    return ToStr(v, kCSTIcms);
}
TCSTIcms StrToCSTICMS(std::string_view s, bool& ok) {
    return FromStr<TCSTIcms>(s, kCSTIcms, ok);
}
std::string CSOSNIcmsToStr(TCSOSNIcms v) {
    return ToStr(v, kCSOSN);
}
TCSOSNIcms StrToCSOSNIcms(std::string_view s, bool& ok) {
    return FromStr<TCSOSNIcms>(s, kCSOSN, ok);
}
std::string CSTPISToStr(TCstPis v) {
    return ToStr(v, kCstPisCofins);
}
TCstPis StrToCSTPIS(std::string_view s, bool& ok) {
    return FromStr<TCstPis>(s, kCstPisCofins, ok);
}
std::string CSTCOFINSToStr(TCstCofins v) {
    return ToStr(v, kCstPisCofins);
}
TCstCofins StrToCSTCOFINS(std::string_view s, bool& ok) {
    return FromStr<TCstCofins>(s, kCstPisCofins, ok);
}
std::string OrigToStr(TOrigemMercadoria v) {
    return ToStr(v, kOrig);
}
TOrigemMercadoria StrToOrig(std::string_view s, bool& ok) {
    return FromStr<TOrigemMercadoria>(s, kOrig, ok);
}
std::string CodigoMPToStr(TCodigoMP v) {
    return ToStr(v, kCodigoMP);
}
TCodigoMP StrToCodigoMP(std::string_view s, bool& ok) {
    return FromStr<TCodigoMP>(s, kCodigoMP, ok);
}

}  // namespace sat_client
