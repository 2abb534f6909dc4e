/*
 * Turns the cloud queue's JSON replies into form fields. Each reader first checks the nesting
 * depth with NestsTooDeep and then parses with exceptions off. ParseObject, Member and TextOf
 * serve the readers that throw (S@T job, S@T settings, login token). ReadNfeJob repeats those
 * checks itself and reports failure by returning false. Members are written into the shared
 * TFormFields as they are read, so a failure partway leaves the earlier fields set.
 */
#include "integrator/cloud/job_reply.h"

#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "integrator/conversion/text_helpers.h"

namespace integrator {

namespace {

using nlohmann::json;

std::string TextOf(const json& value) {
    switch (value.type()) {
        case json::value_t::string:
            return value.get<std::string>();
        case json::value_t::null:
            return {};
        default:
            // An indent of -1 gives compact text, so the number 42 reads as "42" and true as
            // "true". The replace handler substitutes bytes that are not valid UTF-8 instead of
            // throwing.
            return value.dump(-1, ' ', false, json::error_handler_t::replace);
    }
}

// The service's replies nest a few levels at most. A deeper value is refused before it is parsed: a
// JSON value is later turned back into text (and freed) one level at a time, and tens of thousands of
// levels would overflow the stack.
constexpr int kMaxJsonDepth = 64;

// Whether the arrays and objects of `text` nest deeper than kMaxJsonDepth, counted in one pass
// without recursion. Brackets inside strings do not count.
bool NestsTooDeep(std::string_view text) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                // A backslash escapes the next character, so an escaped quote does not end the
                // string.
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // depth is the count of brackets open at this point. The 65th nested opener returns at
            // once, without scanning the rest.
            if (++depth > kMaxJsonDepth) {
                return true;
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

json ParseObject(std::string_view reply) {
    if (NestsTooDeep(reply)) {
        throw EJsonTooDeep("Resposta do servidor recusada: valores JSON aninhados em mais de " +
                           std::to_string(kMaxJsonDepth) + " níveis");
    }
    // With allow_exceptions off, a syntax error yields a discarded value instead of an exception.
    // A valid non-object, such as an array, is refused on the next line.
    json parsed = json::parse(reply, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        // Only the first 200 bytes of the reply go into the message.
        throw std::runtime_error("Resposta do servidor não é um objeto JSON: " +
                                 std::string(reply.substr(0, 200)));
    }
    return parsed;
}

const json& Member(const json& object, const char* name) {
    const auto member = object.find(name);
    // A missing key throws, so a reader stops at its first absent member.
    if (member == object.end()) {
        throw std::runtime_error(std::string("Membro \"") + name + "\" ausente na resposta do servidor");
    }
    return *member;
}

}  // namespace

std::int32_t StrToIntDef(std::string_view text, std::int32_t fallback) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    // An empty text or a lone sign gives the fallback. Blanks are not skipped anywhere.
    if (i == text.size()) {
        return fallback;
    }
    std::int64_t value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return fallback;
        }
        value = value * 10 + (text[i] - '0');
        // The check allows one past the int32 maximum so that "-2147483648" can accumulate
        // 2147483648 and still fit after negation. "2147483648" passes here but is refused at the
        // next check.
        if (value > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1) {
            return fallback;
        }
    }
    value = negative ? -value : value;
    if (value > std::numeric_limits<std::int32_t>::max()) {
        return fallback;
    }
    return static_cast<std::int32_t>(value);
}

void ReadSatJob(std::string_view reply, TFormFields& fields) {
    const json job = ParseObject(reply);
    fields.aXML = TextOf(Member(job, "xml_content"));
    // This is a text comparison, and a numeric 3 also passes because TextOf writes it as "3".
    fields.aCancelamentoSAT = TextOf(Member(job, "status")) == "3";
    fields.aSAT_id = StrToIntDef(TextOf(Member(job, "sat_id")), 0);
}

void ReadSatConfig(std::string_view reply, TFormFields& fields) {
    const json config = ParseObject(reply);
    fields.fCodigoAtivacao = TextOf(Member(config, "activationCode"));
    fields.fVersaoSAT = TextOf(Member(config, "version"));
    fields.fAssinatura = TextOf(Member(config, "signature"));
}

std::string ReadAccessToken(std::string_view reply) {
    return TextOf(Member(ParseObject(reply), "access_token"));
}

bool ReadNfeJob(std::string_view reply, TFormFields& fields) {
    if (NestsTooDeep(reply)) {
        return false;
    }
    // The same depth and object checks as ParseObject, but they end the reading with false instead
    // of throwing.
    const json job = json::parse(reply, nullptr, false);
    if (job.is_discarded() || !job.is_object()) {
        return false;
    }
    const auto has = [&](const char* name) { return job.contains(name); };
    // Each call to text follows a has check, since indexing a const object expects the key to
    // exist.
    const auto text = [&](const char* name) { return TextOf(job[name]); };
    // A range limit that is not a number ends the reading like a missing member.
    const auto number = [&](const char* name, std::int32_t& into) {
        const std::string value = text(name);
        const std::int32_t parsed = StrToIntDef(value, 0);
        // A second parse with fallback 1 tells a real "0" from unreadable text. "0" gives 0 both
        // times and is kept, while "abc" gives 0 and then 1 and ends the reading.
        if (parsed == 0 && StrToIntDef(value, 1) == 1) {
            return false;
        }
        into = parsed;
        return true;
    };

    // xml_url and nfe_id are optional and are read before the action check, so they stay stored
    // even when the reading ends early.
    if (has("xml_url")) {
        fields.aXML = text("xml_url");
    }
    if (has("nfe_id")) {
        fields.FNFE_id = StrToIntDef(text("nfe_id"), 0);
    }
    if (!has("action")) {
        return false;
    }
    fields.FAction = text("action");
    if (has("nfe_key")) {
        fields.aNfe_key = text("nfe_key");
    }
    // An invalidate job needs uf, serie, modelo, identification, from and to. A consult job needs
    // uf, nfe_serie and nfe_modelo. Any other action needs only nfe_serie and nfe_modelo.
    const bool invalidate = fields.FAction == "invalidate";
    if (invalidate || fields.FAction == "consult") {
        if (!has("uf")) {
            return false;
        }
        fields.FUF = text("uf");
    }
    if (invalidate) {
        for (auto [name, into] :
             {std::pair{"serie", &fields.FNFe_serie}, std::pair{"modelo", &fields.FNFe_modelo},
              std::pair{"identification", &fields.FIdentification}}) {
            if (!has(name)) {
                return false;
            }
            *into = text(name);
        }
        if (!has("from") || !number("from", fields.FFaixaInicial) || !has("to") ||
            !number("to", fields.FFaixaFinal)) {
            return false;
        }
    } else {
        if (!has("nfe_serie")) {
            return false;
        }
        fields.FNFe_serie = text("nfe_serie");
        if (!has("nfe_modelo")) {
            return false;
        }
        fields.FNFe_modelo = text("nfe_modelo");
    }
    if (has("justification")) {
        // Accents go first so that accented letters survive as plain letters instead of being
        // dropped by KeepAlphanumeric.
        fields.FJustificativa = KeepAlphanumeric(RemoveAccents(text("justification")), true);
    }
    fields.FnSeqEvento = has("nSeqEvento") ? text("nSeqEvento") : "0";
    // Only a JSON boolean true sets the flag. Anything else leaves FPrintDANFE as it was.
    if (has("printDanfe") && job["printDanfe"].is_boolean() && job["printDanfe"].get<bool>()) {
        fields.FPrintDANFE = "true";
    }
    return true;
}

}  // namespace integrator
