/*
 * Builds the rig that the end-to-end tests drive: a temp folder per test, a device simulator
 * reached over a pseudo-terminal or a loopback address, the service simulator with one shop
 * account, and the integrator run as a headless child process. Each simulator is started in its
 * constructor, which waits until the simulator reports itself ready and throws with its output
 * when it does not. The service is seeded with its SAT settings before any job is queued, and the
 * integrator's settings and stored password are written before Start, so the order a test needs is
 * folder, device, cloud, integrator, jobs, then Start.
 */
#include "tests/e2e/sat_rig.h"

#include <signal.h>

#include <unistd.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

namespace e2e {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

// Reads two hex digits per byte; a trailing odd digit is dropped, and a pair that is not hex makes
// std::stoi throw.
std::string FromHex(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return bytes;
}

}  // namespace

// mkdtemp replaces the trailing XXXXXX in place, so the pattern is copied into a writable,
// null-terminated buffer first.
TTestFolder::TTestFolder() {
    const std::string pattern = (std::filesystem::temp_directory_path() / "pravelo_e2e_XXXXXX").string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) {
        throw std::runtime_error("cannot create a temp folder");
    }
    FPath = name.data();
}

// The error_code overload keeps a failed removal from throwing out of the destructor.
TTestFolder::~TTestFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(FPath, ignored);
}

// The log file is set in the initialiser list so Log() can report why the start failed.
TVsatSim::TVsatSim(const std::filesystem::path& folder, const std::vector<std::string>& extraArguments)
    : FLogFile(folder / "vsat-sim.log") {
    const std::filesystem::path pathFile = folder / "vsat-sim.line";
    std::vector<std::string> arguments{VSAT_SIM_PATH};
    arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
    FProcess = std::make_unique<TChildProcess>(
        TChildProcess::TOptions{arguments, folder, {}, {}, pathFile, FLogFile});
    // The simulator writes the line's path, and only that, once the line is open.
    if (!WaitFor([&] { return ReadFile(pathFile).find('\n') != std::string::npos; }, 10s)) {
        throw std::runtime_error("vsat-sim did not open its line: " + Log());
    }
    const std::string text = ReadFile(pathFile);
    // Only the text before the first newline is kept as the line path.
    FLinePath = text.substr(0, text.find('\n'));
}

TTolmarSim::TTolmarSim(const std::filesystem::path& folder) : FRecordFile(folder / "tolmar-sim.record") {
    // 127.1xx.y.z from this process id: processes that run at once never share the fixed ports, and
    // the block stays clear of the one the library's own tests draw from.
    const unsigned id = static_cast<unsigned>(getpid());
    // The low byte of the process id becomes the last octet; 0 and 255 are replaced by 1.
    unsigned last = id & 0xffu;
    if (last == 0 || last == 255) {
        last = 1;
    }
    FAddress = "127." + std::to_string(100 + ((id >> 16) % 100)) + "." + std::to_string((id >> 8) & 0xffu) +
               "." + std::to_string(last);
    const std::filesystem::path out = folder / "tolmar-sim.out";
    FProcess = std::make_unique<TChildProcess>(
        TChildProcess::TOptions{{TOLMAR_SIM_PATH, "--address", FAddress, "--record", FRecordFile.string()},
                                folder,
                                {},
                                {},
                                out,
                                folder / "tolmar-sim.err"});
    // The simulator's standard output is polled for "listening on" before any test talks to it; on
    // timeout its error output is thrown.
    if (!WaitFor([&] { return ReadFile(out).find("listening on") != std::string::npos; }, 10s)) {
        throw std::runtime_error("tolmar-sim did not start: " + ReadFile(folder / "tolmar-sim.err"));
    }
}

std::vector<TTolmarSim::TRequest> TTolmarSim::Requests() const {
    // Each request is recorded as "REQUEST <message> <count> <hex field> ...", "-" for an empty field.
    std::vector<TRequest> requests;
    for (const std::string& line : ReadLines(FRecordFile)) {
        std::istringstream words(line);
        std::string kind;
        TRequest request;
        std::size_t count = 0;
        // The count word is read only to step past it; the remaining words are the fields.
        words >> kind >> request.Message >> count;
        std::string hex;
        while (words >> hex) {
            // A "-" stands for an empty field, so an empty string is never hex-decoded.
            request.Fields.push_back(hex == "-" ? std::string() : FromHex(hex));
        }
        // Lines whose first word is not REQUEST are parsed but dropped.
        if (kind == "REQUEST") {
            requests.push_back(request);
        }
    }
    return requests;
}

TShopCloud::TShopCloud() : FSim({"--account", std::string(kLogin) + ":" + kPassword}) {
    // The SAT settings are posted once here, before any job is added, so the integrator can fetch
    // them on its first cycle.
    FSim.AdminPost("sat-config", json{{"activationCode", "12345678"},
                                      {"version", "0.07"},
                                      {"signature", "SGR-SAT SISTEMA DE GESTAO E RETAGUARDA DO SAT"}}
                                     .dump());
}

int TShopCloud::AddSatJob(const std::string& xml, const std::string& status) {
    const json reply =
        json::parse(FSim.AdminPost("sat-jobs", json{{"xml_content", xml}, {"status", status}}.dump()));
    const json& id = reply.at("sat_id");
    // The service may send the id as a JSON string or as a number; both come back as an int, and a
    // non-numeric string makes std::stoi throw.
    return id.is_string() ? std::stoi(id.get<std::string>()) : id.get<int>();
}

std::vector<TSatResult> TShopCloud::Results() {
    std::vector<TSatResult> results;
    const json all = json::parse(FSim.AdminGet("results"));
    for (const json& entry : all.at("sat")) {
        // Each recorded result keeps the request body as a string, so it is parsed a second time
        // to reach its members.
        const json body = json::parse(entry.at("body").get<std::string>());
        // A success carries no "error" member at all.
        results.push_back({body.at("satId").get<int>(), body.at("file").get<std::string>(),
                           body.at("isCancellation").get<bool>(), body.value("error", "")});
    }
    return results;
}

// Counts every recorded request whose path names the first-job-on-queue call, answered or not.
int TShopCloud::QueueRequests() {
    int count = 0;
    for (const json& request : json::parse(FSim.AdminGet("requests"))) {
        count +=
            request.value("path", "").find("fiscal.sat-first-item-on-queue") != std::string::npos ? 1 : 0;
    }
    return count;
}

bool TShopCloud::WaitForResults(std::size_t count, std::chrono::milliseconds limit) {
    // Polls Results() until at least count results are posted or limit runs out; more results than
    // asked still count as success.
    return WaitFor([&] { return Results().size() >= count; }, limit);
}

TIntegrator::TIntegrator(const std::filesystem::path& folder, TShopCloud& cloud, const std::string& library,
                         std::vector<std::pair<std::string, std::string>> environment)
    : FHome(folder / "home"), FEnvironment(std::move(environment)) {
    std::filesystem::create_directories(FHome);
    // The autostart entry the session registers goes under the test's folder, not the user's.
    FEnvironment.emplace_back("HOME", folder.string());
    // Both HOME and XDG_CONFIG_HOME are appended after the caller's environment entries.
    FEnvironment.emplace_back("XDG_CONFIG_HOME", (folder / "config").string());
    const std::string host = cloud.Sim().Host();
    // Every host entry points at the same simulator, and the simulator's CA file is named so its
    // HTTPS certificate verifies.
    WriteFile(FHome / "integrador.ini",
              "[TIPO]\nSAT=1\n"
              "[SAT]\nUser=" +
                  std::string(TShopCloud::kLogin) + "\nModelo=2\nNomeDLL=" + library +
                  "\n"
                  "[Cloud]\nProductionHost=" +
                  host + "\nHomologationHost=" + host +
                  "\n"
                  "[HTTP]\nCAFile=" +
                  cloud.Sim().CAFile() +
                  "\n"
                  "[ErrorReporting]\nHost=" +
                  host + "\n");
    WriteFile(folder / "password", std::string(TShopCloud::kPassword) + "\n");
    // The login is stored by a separate run with --set-password that reads the password file
    // written just above; it must finish with status 0 within 10 s or the constructor throws.
    TChildProcess store({{PRAVELO_SAT_PATH, "--home", FHome.string(), "--set-password"},
                         FHome,
                         FEnvironment,
                         folder / "password",
                         FHome / "set-password.out",
                         FHome / "set-password.err"});
    if (store.Wait(10s) != 0) {
        throw std::runtime_error("PraveloSAT --set-password failed: " + ReadFile(FHome / "set-password.err"));
    }
}

TIntegrator::~TIntegrator() {
    // Stopping in the destructor ends the program even when a test returns early on a failed
    // ASSERT.
    Stop();
}

void TIntegrator::Start() {
    FProcess = std::make_unique<TChildProcess>(
        TChildProcess::TOptions{{PRAVELO_SAT_PATH, "--headless", "--home", FHome.string()},
                                FHome,
                                FEnvironment,
                                {},
                                FHome / "stdout.log",
                                FHome / "stderr.log"});
}

int TIntegrator::Stop() {
    // Returns -1 when Start was never called.
    return FProcess ? FProcess->Stop() : -1;
}

void TIntegrator::Kill() {
    if (FProcess && FProcess->Running()) {
        ::kill(FProcess->Pid(), SIGKILL);
        // The wait after SIGKILL reaps the process, bounded at 10 s.
        FProcess->Wait(10s);
    }
}

std::string DemoDocument(const std::string& name) {
    const std::string text = ReadFile(std::filesystem::path(DEMO_DATA_DIR) / name);
    // An empty read is treated as a missing fixture, so a test never queues an empty document.
    if (text.empty()) {
        throw std::runtime_error("missing demo document " + name);
    }
    return text;
}

}  // namespace e2e
