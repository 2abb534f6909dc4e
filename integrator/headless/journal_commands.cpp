/*
 * Implements the "--journal" subcommands over the SAT and NF-e journals of the program folder.
 * RunJournalCommand checks the verb and argument count, parses the entry id, and only then opens
 * the journals. Listing, showing and exporting read from them; repost and drop change an entry and
 * append a line to the operator log. The exit status is 2 for bad usage, 1 for any refusal or
 * error, and 0 on success.
 */
#include "integrator/headless/journal_commands.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>

#include "common/json_writer.h"
#include "integrator/journal/nfe_journal.h"
#include "integrator/journal/sat_journal.h"
#include "platform/atomic_file.h"
#include "platform/console_input.h"
#include "platform/date_time.h"
#include "platform/utf8_path.h"

namespace integrator::headless {
namespace {

namespace fs = std::filesystem;

// This file name sits beside TSatJournal::kFileName in the program folder.
constexpr const char* kNfeJournalFile = "nfe_journal.db";
// The program folder's record of what operators changed in the journals.
constexpr const char* kOperatorLog = "journal_operations.log";

// Printed after every usage error.
constexpr const char* kUsage =
    "uso: PraveloSAT --journal list | show ID | repost ID | drop ID [--yes] | export ARQUIVO [--home PASTA]\n"
    "     ID: sat:venda:N, sat:cancelamento:N ou nfe:<ação>:N (como mostra \"--journal list\")";

// An entry id taken apart: which journal, and its key there.
struct TEntryKey {
    // When true the entry lives in the SAT journal and SatId and IsCancellation select it.
    // Otherwise NfeJobKey selects it in the NF-e journal.
    bool Sat = false;
    std::int32_t SatId = 0;
    bool IsCancellation = false;
    std::string NfeJobKey;
};

// Example: "sat:cancelamento:7" gives SatId 7 as a cancellation. "sat:venda:0", "sat:venda:-1" and
// "sat:venda:4x" are refused. The NF-e key after "nfe:" is taken as is, as long as it is not
// empty.
std::optional<TEntryKey> ParseId(const std::string& id) {
    TEntryKey key;
    std::string number;
    if (id.rfind("sat:venda:", 0) == 0) {
        number = id.substr(10);
    } else if (id.rfind("sat:cancelamento:", 0) == 0) {
        number = id.substr(17);
        key.IsCancellation = true;
    } else if (id.rfind("nfe:", 0) == 0 && id.size() > 4) {
        key.NfeJobKey = id.substr(4);
        return key;
    } else {
        return std::nullopt;
    }
    const char* end = number.data() + number.size();
    const auto [at, error] = std::from_chars(number.data(), end, key.SatId);
    if (number.empty() || error != std::errc() || at != end || key.SatId < 1) {
        return std::nullopt;
    }
    key.Sat = true;
    return key;
}

// Milliseconds since the epoch, or "-" when the event has not happened.
std::string When(const std::optional<std::int64_t>& ms) {
    if (!ms) {
        return "-";
    }
    return platform::FormatDateTime(platform::TDateTime(std::chrono::milliseconds(*ms)));
}

// Words for people. StateKey gives the fixed keys written to JSON.
const char* StateText(TRecordState state) {
    switch (state) {
        case TRecordState::DeviceCall:
            return "chamada aberta";
        case TRecordState::Pending:
            return "pendente";
        case TRecordState::SetAside:
            return "posto de lado";
        case TRecordState::Posted:
            return "aceito";
        case TRecordState::Dropped:
            return "descartado";
    }
    return "?";
}

const char* StateKey(TRecordState state) {
    switch (state) {
        case TRecordState::DeviceCall:
            return "device_call";
        case TRecordState::Pending:
            return "pending";
        case TRecordState::SetAside:
            return "set_aside";
        case TRecordState::Posted:
            return "posted";
        case TRecordState::Dropped:
            return "dropped";
    }
    return "?";
}

// Works from the id prefix alone. For example "nfe:x:7" gives "NF-e x".
std::string KindText(const std::string& id) {
    if (id.rfind("sat:venda:", 0) == 0) {
        return "S@T venda";
    }
    if (id.rfind("sat:cancelamento:", 0) == 0) {
        return "S@T cancelamento";
    }
    const std::string key = id.substr(4);
    return "NF-e " + key.substr(0, key.find(':'));
}

// The journals of the folder. One that does not exist yet is not created: it has no entries.
class TJournals {
public:
    // exists is given an error code, so a folder that cannot be read counts as having no journal
    // instead of throwing.
    explicit TJournals(const std::string& programFolder) {
        const fs::path folder = platform::PathFromUtf8(programFolder);
        const fs::path sat = folder / TSatJournal::kFileName;
        const fs::path nfe = folder / kNfeJournalFile;
        std::error_code error;
        if (fs::exists(sat, error)) {
            Sat = std::make_unique<TSatJournal>(platform::Utf8FromPath(sat));
        }
        if (fs::exists(nfe, error)) {
            Nfe = std::make_unique<TNfeJournal>(platform::Utf8FromPath(nfe));
        }
    }

    // SAT records come first, then NF-e records. The sort is stable, so within one state each
    // journal keeps its own order and SAT still comes before NF-e.
    std::vector<TJournalRecord> Records() const {
        std::vector<TJournalRecord> records = Sat ? Sat->Records() : std::vector<TJournalRecord>{};
        if (Nfe) {
            for (TJournalRecord& record : Nfe->Records()) {
                records.push_back(std::move(record));
            }
        }
        // Open calls, set-aside and pending results first, whichever journal holds them.
        std::stable_sort(records.begin(), records.end(),
                         [](const TJournalRecord& a, const TJournalRecord& b) {
                             return static_cast<int>(a.State) < static_cast<int>(b.State);
                         });
        return records;
    }

    // A journal file that does not exist yields nullopt, and Repost and Drop yield NotFound in
    // that case.
    std::optional<TJournalRecord> Record(const TEntryKey& key) const {
        if (key.Sat) {
            return Sat ? Sat->Record(key.SatId, key.IsCancellation) : std::nullopt;
        }
        return Nfe ? Nfe->Record(key.NfeJobKey) : std::nullopt;
    }

    TChangeOutcome Repost(const TEntryKey& key) {
        if (key.Sat) {
            return Sat ? Sat->Repost(key.SatId, key.IsCancellation) : TChangeOutcome::NotFound;
        }
        return Nfe ? Nfe->Repost(key.NfeJobKey) : TChangeOutcome::NotFound;
    }

    TChangeOutcome Drop(const TEntryKey& key) {
        if (key.Sat) {
            return Sat ? Sat->Drop(key.SatId, key.IsCancellation) : TChangeOutcome::NotFound;
        }
        return Nfe ? Nfe->Drop(key.NfeJobKey) : TChangeOutcome::NotFound;
    }

    std::unique_ptr<TSatJournal> Sat;
    std::unique_ptr<TNfeJournal> Nfe;
};

// Keeps only the first line. Any cut, including a dropped second line, ends with "...": "abc\ndef"
// becomes "abc...".
std::string Shorten(const std::string& text, std::size_t limit) {
    std::string line = text.substr(0, text.find_first_of("\r\n"));
    if (line.size() <= limit && line.size() == text.size()) {
        return line;
    }
    line.resize(std::min(line.size(), limit));
    // A cut in the middle of a UTF-8 sequence would print a broken character.
    while (!line.empty() && (static_cast<unsigned char>(line.back()) & 0xC0) == 0x80) {
        line.pop_back();
    }
    if (!line.empty() && (static_cast<unsigned char>(line.back()) & 0x80) != 0) {
        line.pop_back();
    }
    return line + "...";
}

// One pipe-separated line per entry, with the refusal cut to 100 characters.
void PrintLine(const TJournalRecord& record) {
    std::cout << KindText(record.Id) << " | " << record.Id << " | " << StateText(record.State)
              << " | tentativas " << record.PostAttempts << " | primeira " << When(record.FirstPostAt)
              << " | última " << When(record.LastPostAt)
              << " | recusa: " << (record.LastRefusal.empty() ? "-" : Shorten(record.LastRefusal, 100))
              << '\n';
}

// An empty listing still exits with 0.
int List(const TJournals& journals) {
    const std::vector<TJournalRecord> records = journals.Records();
    if (records.empty()) {
        std::cout << "Nenhum job nos diários.\n";
    }
    for (const TJournalRecord& record : records) {
        PrintLine(record);
    }
    return 0;
}

// The acceptance time is shown only while the state is Posted. The full refusal, the details and
// the result follow, uncut.
void PrintRecord(const TJournalRecord& record) {
    std::cout << "Entrada: " << record.Id << '\n'
              << "Tipo: " << KindText(record.Id) << '\n'
              << "Estado: " << StateText(record.State) << '\n'
              << "Tentativas de envio: " << record.PostAttempts << '\n'
              << "Recusas seguidas: " << record.Refusals << '\n'
              << "Registrado em: " << When(record.CreatedAt) << '\n'
              << "Primeiro envio: " << When(record.FirstPostAt) << '\n'
              << "Último envio: " << When(record.LastPostAt) << '\n'
              << "Posto de lado em: " << When(record.SetAsideAt) << '\n'
              << "Aceito em: " << When(record.State == TRecordState::Posted ? record.PostedAt : std::nullopt)
              << '\n'
              << "Descartado em: " << When(record.DroppedAt) << '\n'
              << "Última recusa: " << (record.LastRefusal.empty() ? "-" : record.LastRefusal) << '\n';
    for (const auto& [name, value] : record.Details) {
        std::cout << name << ": " << value << '\n';
    }
    std::cout << "Resultado:\n" << record.Result << '\n';
}

void WriteRecordJson(common::TJsonWriter& json, const TJournalRecord& record) {
    // A missing time is written as an empty string, not null, so a reader must accept either a
    // number or "".
    const auto time = [&](const char* name, const std::optional<std::int64_t>& ms) {
        json.Key(name);
        if (ms) {
            json.Integer(*ms);
        } else {
            json.String("");
        }
    };
    json.BeginObject();
    json.Key("id").String(record.Id).Key("state").String(StateKey(record.State));
    json.Key("post_attempts").Integer(record.PostAttempts).Key("refusals").Integer(record.Refusals);
    time("created_at_ms", record.CreatedAt);
    time("first_post_at_ms", record.FirstPostAt);
    time("last_post_at_ms", record.LastPostAt);
    time("set_aside_at_ms", record.SetAsideAt);
    time("posted_at_ms", record.PostedAt);
    time("dropped_at_ms", record.DroppedAt);
    json.Key("last_refusal").String(record.LastRefusal);
    json.Key("details").BeginObject();
    for (const auto& [name, value] : record.Details) {
        json.Key(name).String(value);
    }
    json.EndObject();
    json.Key("result").String(record.Result);
    json.EndObject();
}

// The whole document is built in memory and then written in one call. WriteNewFile returning false
// is reported as the file already existing.
int Export(const TJournals& journals, const std::string& file) {
    common::TJsonWriter json;
    json.BeginObject().Key("entries").BeginArray();
    const std::vector<TJournalRecord> records = journals.Records();
    for (const TJournalRecord& record : records) {
        WriteRecordJson(json, record);
    }
    json.EndArray().EndObject();
    if (!platform::WriteNewFile(file, json.Text() + "\n")) {
        std::cerr << "PraveloSAT: o arquivo \"" << file
                  << "\" já existe; nada foi gravado (escolha outro nome).\n";
        return 1;
    }
    std::cerr << "PraveloSAT: " << records.size() << " entrada(s) exportada(s) para \"" << file << "\".\n";
    return 0;
}

// Appends one timestamped line to IntegradorLog/journal_operations.log. A failure here only warns
// and does not change the command's exit status.
void LogOperation(const std::string& programFolder, const std::string& text) {
    const fs::path folder = platform::PathFromUtf8(programFolder) / "IntegradorLog";
    std::error_code error;
    fs::create_directories(folder, error);
    std::ofstream out(folder / kOperatorLog, std::ios::binary | std::ios::app);
    out << platform::FormatDateTime(std::chrono::system_clock::now()) << ' ' << text << '\n';
    out.close();
    if (!out) {
        std::cerr << "PraveloSAT: aviso: não foi possível registrar a operação em "
                  << platform::Utf8FromPath(folder / kOperatorLog) << ".\n";
    }
}

// Always returns 1. The message depends on the state: still waiting on the authoriser, still
// waiting on the SAT device, or no result to send.
int Refused(TChangeOutcome outcome, const std::string& id, const std::optional<TJournalRecord>& record) {
    if (outcome == TChangeOutcome::NotFound || !record) {
        std::cerr << "PraveloSAT: nenhuma entrada \"" << id << "\" nos diários (veja --journal list).\n";
        return 1;
    }
    if (record->State == TRecordState::DeviceCall && id.rfind("nfe:", 0) == 0) {
        // An NF-e call's answer is asked of the authoriser when the next NF-e session starts.
        std::cerr << "PraveloSAT: " << id
                  << " ainda espera a resposta do autorizador; o integrador a consulta ao iniciar a sessão "
                     "NF-e. Nada foi alterado.\n";
    } else if (record->State == TRecordState::DeviceCall) {
        std::cerr
            << "PraveloSAT: " << id
            << " ainda espera a resposta do equipamento; o integrador a consulta a cada ciclo. Nada foi "
               "alterado.\n";
    } else {
        std::cerr << "PraveloSAT: " << id
                  << " não tem resultado a enviar (estado: " << StateText(record->State)
                  << "). Nada foi alterado.\n";
    }
    return 1;
}

// --yes skips the question. Without a terminal the drop is refused, so a script never hangs on
// input. End of input also refuses, without a message.
bool Confirmed(const TJournalRecord& record, bool yes) {
    if (yes) {
        return true;
    }
    if (!platform::StandardInputIsTerminal()) {
        std::cerr
            << "PraveloSAT: --journal drop pede confirmação num terminal; num script, use --yes. Nada foi "
               "descartado.\n";
        return false;
    }
    std::cerr << "Descartar o resultado " << record.Id << " (" << StateText(record.State) << ", "
              << record.PostAttempts
              << " tentativa(s))? Ele não será mais enviado ao serviço. Digite \"sim\" para confirmar: "
              << std::flush;
    std::string answer;
    if (!std::getline(std::cin, answer)) {
        return false;
    }
    // Removes the CR that CRLF input leaves behind, so "sim\r" still confirms.
    if (!answer.empty() && answer.back() == '\r') {
        answer.pop_back();
    }
    if (answer != "sim" && answer != "s" && answer != "SIM" && answer != "S") {
        std::cerr << "PraveloSAT: nada foi descartado.\n";
        return false;
    }
    return true;
}

}  // namespace

int RunJournalCommand(const std::string& programFolder, const TJournalCommand& command) {
    const std::vector<std::string>& args = command.Arguments;
    const std::string verb = args.empty() ? "" : args[0];
    const bool takesArgument = verb == "show" || verb == "repost" || verb == "drop" || verb == "export";
    // "list" must stand alone and every other verb needs exactly one argument. For example, "drop"
    // with no id gets "pede um argumento" and exit 2.
    if (!(verb == "list" && args.size() == 1) && !(takesArgument && args.size() == 2)) {
        std::cerr << "PraveloSAT: comando de diário inválido";
        if (!verb.empty()) {
            std::cerr << ": \"" << verb << "\""
                      << (args.size() == 1 && takesArgument ? " pede um argumento" : "");
        }
        std::cerr << "\n" << kUsage << "\n";
        return 2;
    }
    std::optional<TEntryKey> key;
    // The id is checked before any journal file is opened.
    if (verb == "show" || verb == "repost" || verb == "drop") {
        key = ParseId(args[1]);
        if (!key) {
            std::cerr << "PraveloSAT: identificador de entrada inválido: \"" << args[1] << "\"\n"
                      << kUsage << "\n";
            return 2;
        }
    }
    try {
        TJournals journals(programFolder);
        if (verb == "list") {
            return List(journals);
        }
        if (verb == "export") {
            return Export(journals, args[1]);
        }
        const std::string& id = args[1];
        // The record is read before any change, so the operator log shows the state and attempt
        // count as they were.
        const std::optional<TJournalRecord> record = journals.Record(*key);
        if (verb == "show") {
            if (!record) {
                return Refused(TChangeOutcome::NotFound, id, record);
            }
            PrintRecord(*record);
            return 0;
        }
        if (verb == "repost") {
            const TChangeOutcome outcome = journals.Repost(*key);
            if (outcome != TChangeOutcome::Done) {
                // The record is read again to report the state that made the repost fail.
                return Refused(outcome, id, journals.Record(*key));
            }
            LogOperation(programFolder, "--journal repost " + id + " (" + StateText(record->State) + ", " +
                                            std::to_string(record->PostAttempts) + " tentativa(s))");
            std::cerr << "PraveloSAT: " << id
                      << " volta a ser enviado no próximo ciclo do integrador (ou na sua próxima partida).\n";
            return 0;
        }
        // Only pending and set-aside entries can be dropped. This is checked before the
        // confirmation prompt, and Drop's own outcome is still checked afterwards.
        if (!record || (record->State != TRecordState::Pending && record->State != TRecordState::SetAside)) {
            return Refused(record ? TChangeOutcome::NotPending : TChangeOutcome::NotFound, id, record);
        }
        if (!Confirmed(*record, command.Yes)) {
            return 1;
        }
        const TChangeOutcome outcome = journals.Drop(*key);
        if (outcome != TChangeOutcome::Done) {
            return Refused(outcome, id, journals.Record(*key));
        }
        // The log keeps the last refusal cut to 200 characters, so the reason for the drop is
        // kept.
        LogOperation(programFolder,
                     "--journal drop " + id + " (" + StateText(record->State) + ", " +
                         std::to_string(record->PostAttempts) + " tentativa(s), última recusa: " +
                         (record->LastRefusal.empty() ? "-" : Shorten(record->LastRefusal, 200)) + ")");
        std::cerr << "PraveloSAT: " << id << " descartado; não será mais enviado ao serviço.\n";
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "PraveloSAT: " << error.what() << "\n";
        return 1;
    }
}

}  // namespace integrator::headless
