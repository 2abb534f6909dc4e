/*
 * Provides the shared pieces for NF-e tests: a test PKI, per-process copies of its SoftHSM2
 * tokens, and a sefaz-sim child process with address tables that point at it. The PKI is made once
 * per process or taken from NFE_TEST_PKI. Spawn starts a program with stdout and stderr sent to a
 * log file, and TSefazSim reads that log to learn its port. TSefazSim's constructor calls
 * TNfePki::Get for its certificate files, so every simulator in a process shares one PKI.
 */
#include "tests/support/nfe_rig.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace test_support {

namespace {

namespace fs = std::filesystem;

std::string MakeTempFolder(const char* prefix) {
    std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error(std::string("cannot create a temp folder for ") + prefix);
    }
    return pattern;
}

// Returns an empty string when the file cannot be opened; the startup poll treats that as nothing
// printed yet.
std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Drops trailing newlines, carriage returns and spaces, so a serial file ending in '\n' yields the
// bare hex text.
std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

// argv is taken by value so its strings outlive the char pointers passed to posix_spawn. Only a
// failed spawn throws; a program that starts and then fails shows only in its exit status and log.
pid_t Spawn(std::vector<std::string> argv, const std::string& output) {
    std::vector<char*> pointers;
    for (std::string& argument : argv) {
        pointers.push_back(argument.data());
    }
    pointers.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        throw std::runtime_error("cannot start " + argv[0]);
    }
    return pid;
}

}  // namespace

std::string CopyToken(const std::string& tokenFolder, const std::string& destination) {
    fs::copy(tokenFolder, destination, fs::copy_options::recursive);
    const std::string config = destination + "/softhsm2.conf";
    std::istringstream original(ReadFile(config));
    std::string text;
    // A line that starts with directories.tokendir is replaced so the copy points at its own
    // tokens folder. Every other line is kept, and each line ends with a newline.
    for (std::string line; std::getline(original, line);) {
        text += line.rfind("directories.tokendir", 0) == 0
                    ? "directories.tokendir = " + destination + "/tokens"
                    : line;
        text += '\n';
    }
    std::ofstream(config, std::ios::binary | std::ios::trunc) << text;
    return config;
}

TNfePki::TNfePki() {
    // CTest makes the PKI once for every test (the nfe_test_pki fixture); a program run by hand
    // makes its own and removes it at exit.
    if (const char* shared = std::getenv("NFE_TEST_PKI"); shared != nullptr && *shared != '\0') {
        FFolder = shared;
        return;
    }
    FFolder = MakeTempFolder("nfe-pki");
    const std::string output = FFolder + "/make_nfe_pki.log";
    const pid_t pid = Spawn({MAKE_NFE_PKI_PATH, FFolder}, output);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A run killed by a signal, or one that exits with a non-zero code, throws with the tool's
    // log.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("make_nfe_pki failed: " + ReadFile(output));
    }
    // The handler goes through Get, whose object is never deleted, so the folder name can still be
    // read when exit handlers run.
    std::atexit([] {
        std::error_code ignored;
        fs::remove_all(Get().FFolder, ignored);
    });
}

const TNfePki& TNfePki::Get() {
    // The first call builds the PKI. If that constructor throws, the static stays uninitialised
    // and a later call tries again.
    static const TNfePki* pki = new TNfePki;
    return *pki;
}

std::string TNfePki::ClientSerial() const {
    return Trimmed(ReadFile(File("client.serial")));
}

std::string TNfePki::OtherSerial() const {
    return Trimmed(ReadFile(File("other.serial")));
}

std::string TNfePki::Pin() const {
    return ReadFile(File("pin"));
}

std::string TNfePki::Pkcs12Password() const {
    return ReadFile(File("p12.password"));
}

std::string TNfePki::TokenConfig(bool withPss) const {
    // Made on first use and removed when the process that made them ends (not by a forked child).
    struct TCopies {
        std::mutex Lock;
        std::map<bool, std::string> Configs;
        std::vector<std::string> Folders;
        // Owner records the process that made the copies. A forked child that exits also runs this
        // destructor, and the pid check keeps it from removing folders the parent still uses.
        pid_t Owner = ::getpid();
        ~TCopies() {
            if (::getpid() == Owner) {
                std::error_code ignored;
                for (const std::string& folder : Folders) {
                    fs::remove_all(folder, ignored);
                }
            }
        }
    };
    static TCopies copies;
    const std::lock_guard<std::mutex> guard(copies.Lock);
    // An empty string marks a variant not copied yet. For example, the first TokenConfig(false)
    // makes one softhsm-token-XXXXXX folder and copies softhsm-nopss into its token subfolder.
    // Later calls with false return that config, and a call with true adds a second folder.
    std::string& config = copies.Configs[withPss];
    if (config.empty()) {
        copies.Folders.push_back(MakeTempFolder("softhsm-token"));
        config = CopyToken(File(withPss ? "softhsm" : "softhsm-nopss"), copies.Folders.back() + "/token");
    }
    return config;
}

std::string TNfePki::SoftHsmModule() {
    return "/usr/lib/softhsm/libsofthsm2.so";
}

TSefazSim::TSefazSim(const std::vector<std::string>& script, std::vector<std::string> arguments)
    : FFolder(MakeTempFolder("sefaz-sim")) {
    const TNfePki& pki = TNfePki::Get();
    {
        // The script is written in its own block so the stream is closed and flushed before the
        // simulator starts.
        std::ofstream file(FFolder + "/script");
        for (const std::string& line : script) {
            file << line << '\n';
        }
    }
    std::vector<std::string> argv{SEFAZ_SIM_PATH,
                                  "--port",
                                  "0",
                                  "--cert",
                                  pki.File("server.pem"),
                                  "--key",
                                  pki.File("server.key"),
                                  "--client-ca",
                                  pki.File("ca.pem"),
                                  "--schemas",
                                  NFE_REFERENCE_SCHEMAS,
                                  "--record",
                                  RecordFolder(),
                                  "--script",
                                  FFolder + "/script"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    fs::create_directories(RecordFolder());
    const std::string output = FFolder + "/output.log";
    FPid = Spawn(argv, output);
    const std::string marker = "listening on https://127.0.0.1:";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        const std::string printed = ReadFile(output);
        const size_t at = printed.find(marker);
        // The line must be complete, with its newline, before the number is read, so a port caught
        // half printed is never parsed; atoi stops at the first non-digit.
        if (at != std::string::npos && printed.find('\n', at) != std::string::npos) {
            FPort = std::atoi(printed.c_str() + at + marker.size());
            break;
        }
        int status = 0;
        // If the child has exited or 30 seconds have passed, it is killed and reaped, and the log
        // so far goes into the error.
        if (::waitpid(FPid, &status, WNOHANG) == FPid || std::chrono::steady_clock::now() > deadline) {
            ::kill(FPid, SIGKILL);
            ::waitpid(FPid, &status, 0);
            FPid = -1;
            throw std::runtime_error("sefaz-sim did not start: " + printed);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

TSefazSim::~TSefazSim() {
    if (FPid > 0) {
        ::kill(FPid, SIGTERM);
        int status = 0;
        ::waitpid(FPid, &status, 0);
    }
    std::error_code ignored;
    fs::remove_all(FFolder, ignored);
}

std::string TSefazSim::Url(const std::string& service) const {
    return "https://127.0.0.1:" + std::to_string(FPort) + "/ws/" + service;
}

std::vector<std::string> TSefazSim::Requests() const {
    std::vector<std::string> lines;
    std::ifstream file(RecordFolder() + "/requests.log");
    for (std::string line; std::getline(file, line);) {
        if (!line.empty()) {
            lines.push_back(line);
        }
    }
    return lines;
}

std::string TSefazSim::WriteServiceTable() const {
    const std::string path = FFolder + "/nfe_services.ini";
    std::ofstream file(path);
    // Two models times two environments give four sections, each with the six services at
    // /ws/<service> on this port plus fixed QR-code and consultation entries.
    for (const char* model : {"NFe", "NFCe"}) {
        for (const char* environment : {"Producao", "Homologacao"}) {
            file << "[SP-" << model << "-" << environment << "]\n";
            for (const char* service : {"NFeAutorizacao4", "NFeRetAutorizacao4", "NFeConsultaProtocolo4",
                                        "NFeRecepcaoEvento4", "NFeInutilizacao4", "NFeStatusServico4"}) {
                file << service << "=" << Url(service) << "\n";
            }
            file << "URL-QRCode=https://www.homologacao.nfce.fazenda.sp.gov.br/qrcode\n"
                 << "URL-ConsultaNFCe=https://www.homologacao.nfce.fazenda.sp.gov.br/consulta\n";
        }
    }
    return path;
}

std::string TSefazSim::WriteEveryAuthoriserTable() const {
    static const std::set<std::string> services = {"NFeAutorizacao4",       "NFeRetAutorizacao4",
                                                   "NFeConsultaProtocolo4", "NFeRecepcaoEvento4",
                                                   "NFeInutilizacao4",      "NFeStatusServico4"};
    std::istringstream shipped(ReadFile(NFE_SERVICES_INI));
    if (shipped.str().empty()) {
        throw std::runtime_error("cannot read " + std::string(NFE_SERVICES_INI));
    }
    const std::string path = FFolder + "/nfe_services.ini";
    std::ofstream file(path);
    std::string authoriser;
    for (std::string line; std::getline(shipped, line);) {
        const size_t equals = line.find('=');
        if (!line.empty() && line.front() == '[') {
            // "[SVC-AN-NFe-Producao]": the authoriser is the name less its model and environment.
            const std::string name = line.substr(1, line.find(']') - 1);
            // For "SVC-AN-NFe-Producao" the last '-' is at index 10 and the one before it is at 6,
            // so the authoriser is "SVC-AN".
            authoriser = name.substr(0, name.rfind('-', name.rfind('-') - 1));
        } else if (equals != std::string::npos && services.count(line.substr(0, equals)) > 0) {
            const std::string service = line.substr(0, equals);
            line =
                service + "=https://127.0.0.1:" + std::to_string(FPort) + "/" + authoriser + "/ws/" + service;
        }
        file << line << '\n';
    }
    // Flushing before the check makes a failed write show up here instead of being lost when the
    // stream closes.
    if (!file.flush()) {
        throw std::runtime_error("cannot write " + path);
    }
    return path;
}

}  // namespace test_support
