#pragma once

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace sefaz_sim {

// One scripted answer. The line forms (see sefaz-sim --help):
//   <Service> cstat N [xMotivo...]   <Service> fault TEXT...   <Service> http500|close|garbage
//   <Service> delay MS | trickle MS  NFeRecepcaoEvento4 noevents N [xMotivo...]
//   NFeAutorizacao4 receipt          NFeRetAutorizacao4 pending N
//   NFeAutorizacao4|NFeConsultaProtocolo4 forge foreign-namespace|other-key|other-digest
enum class TScriptKind {
    CStat,
    NoEvents,
    Receipt,
    Pending,
    Http500,
    Fault,
    Close,
    Trickle,
    Delay,
    Garbage,
    Forge
};

struct TScriptLine {
    TScriptKind Kind = TScriptKind::CStat;
    int Number = 0;    // the status, the count of 105 answers or the milliseconds
    std::string Text;  // xMotivo (empty: the status's usual text), the fault's reason or the forgery
    int LineNumber = 0;
};

// The lines of a script file, queued per service: each request to a service takes the next line of
// that service, whatever the request holds; a service with no lines left answers normally.
class TAnswerScript {
public:
    // Throws std::invalid_argument("line N: ...") on a line that is not one of the forms above.
    static TAnswerScript Parse(std::string_view text);

    std::optional<TScriptLine> Next(const std::string& service);
    bool Empty() const;

private:
    std::map<std::string, std::deque<TScriptLine>> FLines;
};

}  // namespace sefaz_sim
