/*
 * Turns a script text into per-service queues of scripted answers, checking every line so a bad
 * script fails before any request is served. Parse reads line by line, checks the service with
 * FindService, picks the answer kind from kKinds, parses that kind's argument and rejects leftover
 * words. Each accepted line is appended to its service's deque in file order. Next then pops one
 * line per request to that service, and Empty reports whether any line is still unused.
 */
#include "tools/sefaz_sim/answer_script.h"

#include <charconv>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "tools/sefaz_sim/soap_request.h"

namespace sefaz_sim {

namespace {

// Ties a script word to its kind; OnlyFor limits the word to the one service it names.
struct TKindName {
    const char* Name;
    TScriptKind Kind;
    const char* OnlyFor;  // nullptr: every service
};

constexpr TKindName kKinds[] = {
    {"cstat", TScriptKind::CStat, nullptr},
    {"noevents", TScriptKind::NoEvents, "NFeRecepcaoEvento4"},
    {"receipt", TScriptKind::Receipt, "NFeAutorizacao4"},
    {"pending", TScriptKind::Pending, "NFeRetAutorizacao4"},
    {"http500", TScriptKind::Http500, nullptr},
    {"fault", TScriptKind::Fault, nullptr},
    {"close", TScriptKind::Close, nullptr},
    {"trickle", TScriptKind::Trickle, nullptr},
    {"delay", TScriptKind::Delay, nullptr},
    {"garbage", TScriptKind::Garbage, nullptr},
    {"forge", TScriptKind::Forge, nullptr},
};

// These are the only words forge accepts, and Parse stores the matched word itself in
// TScriptLine::Text.
constexpr const char* kForgeries[] = {"foreign-namespace", "other-key", "other-digest"};

// The longest pause a line may ask for: long enough for any client time-out, short enough that a
// typing slip does not hang a test run for hours.
constexpr int kMaxMilliseconds = 600000;

// Succeeds only when the whole word is a base-10 integer inside [low, high]. "1e3" stops early and
// fails, "-5" parses but falls below a low of 0, and from_chars refuses a leading plus sign or
// blank.
bool ParseInt(const std::string& word, int low, int high, int& value) {
    const char* end = word.data() + word.size();
    const auto [at, error] = std::from_chars(word.data(), end, value);
    return error == std::errc() && at == end && value >= low && value <= high;
}

// Returns the rest of the line without leading blanks and tabs or trailing blanks, tabs and
// carriage returns, so a file with CRLF line ends yields the same text. An all-blank rest gives an
// empty string.
std::string RestAfter(std::istringstream& words) {
    std::string rest;
    std::getline(words, rest);
    const std::size_t start = rest.find_first_not_of(" \t");
    if (start == std::string::npos) {
        return {};
    }
    rest = rest.substr(start);
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t' || rest.back() == '\r')) {
        rest.pop_back();
    }
    return rest;
}

}  // namespace

TAnswerScript TAnswerScript::Parse(std::string_view text) {
    TAnswerScript script;
    std::istringstream lines{std::string(text)};
    std::string line;
    // Every line is counted, blank and comment lines included, so error messages point at the
    // file's real line.
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        const auto fail = [number](const std::string& reason) {
            return std::invalid_argument("line " + std::to_string(number) + ": " + reason);
        };
        std::istringstream words(line);
        std::string service;
        std::string what;
        // A line with no word is blank, and a first word starting with # makes the whole line a
        // comment. front() is valid here because >> succeeds only on a non-empty word.
        if (!(words >> service) || service.front() == '#') {
            continue;
        }
        if (FindService(service) == nullptr) {
            throw fail("unknown service \"" + service + "\"");
        }
        if (!(words >> what)) {
            throw fail("no answer after " + service);
        }
        const TKindName* kind = nullptr;
        // The names in kKinds are distinct, so at most one candidate matches.
        for (const TKindName& candidate : kKinds) {
            if (what == candidate.Name) {
                kind = &candidate;
            }
        }
        if (kind == nullptr) {
            throw fail("unknown answer \"" + what + "\"");
        }
        if (kind->OnlyFor != nullptr && service != kind->OnlyFor) {
            throw fail(what + " is only for " + kind->OnlyFor);
        }
        TScriptLine entry;
        entry.Kind = kind->Kind;
        entry.LineNumber = number;
        std::string argument;
        switch (kind->Kind) {
            case TScriptKind::CStat:
            case TScriptKind::NoEvents:
                if (!(words >> argument) || !ParseInt(argument, 100, 999, entry.Number)) {
                    throw fail(what + " needs a three-digit status");
                }
                // The text after the status may hold spaces and becomes the whole xMotivo; "cstat
                // 108 em manutenção" keeps "em manutenção".
                entry.Text = RestAfter(words);
                break;
            case TScriptKind::Pending:
                if (!(words >> argument) || !ParseInt(argument, 0, 1000, entry.Number)) {
                    throw fail("pending needs a count from 0 to 1000");
                }
                break;
            case TScriptKind::Trickle:
            case TScriptKind::Delay:
                if (!(words >> argument) || !ParseInt(argument, 0, kMaxMilliseconds, entry.Number)) {
                    throw fail(what + " needs milliseconds from 0 to " + std::to_string(kMaxMilliseconds));
                }
                break;
            case TScriptKind::Fault:
                entry.Text = RestAfter(words);
                if (entry.Text.empty()) {
                    throw fail("fault needs a reason");
                }
                break;
            case TScriptKind::Forge: {
                // forge serves two services, so it is checked here rather than through OnlyFor,
                // which can name only one.
                if (service != "NFeAutorizacao4" && service != "NFeConsultaProtocolo4") {
                    throw fail("forge is only for NFeAutorizacao4 and NFeConsultaProtocolo4");
                }
                bool known = false;
                if (words >> argument) {
                    for (const char* forgery : kForgeries) {
                        known = known || argument == forgery;
                    }
                }
                if (!known) {
                    throw fail("forge needs foreign-namespace, other-key or other-digest");
                }
                entry.Text = argument;
                break;
            }
            default:
                break;
        }
        // CStat, NoEvents and Fault have already taken the rest of the line as text. Every other
        // kind must end after its argument, so "delay 500 ms" is refused.
        if (kind->Kind != TScriptKind::CStat && kind->Kind != TScriptKind::NoEvents &&
            kind->Kind != TScriptKind::Fault && !RestAfter(words).empty()) {
            throw fail("unexpected words after " + what);
        }
        // operator[] creates the service's queue on first use, and lines keep file order within
        // it.
        script.FLines[service].push_back(entry);
    }
    return script;
}

// Takes and removes the oldest line queued for the service. A service never scripted, or one whose
// lines are used up, gives nullopt.
std::optional<TScriptLine> TAnswerScript::Next(const std::string& service) {
    const auto found = FLines.find(service);
    if (found == FLines.end() || found->second.empty()) {
        return std::nullopt;
    }
    TScriptLine line = found->second.front();
    found->second.pop_front();
    return line;
}

// True when every queue is drained. Queues emptied by Next stay in the map, so each queue has to
// be checked rather than the map's size.
bool TAnswerScript::Empty() const {
    for (const auto& [service, lines] : FLines) {
        if (!lines.empty()) {
            return false;
        }
    }
    return true;
}

}  // namespace sefaz_sim
