/*
 * Starts the lorimax-sim program as a child process for one test and talks to its admin HTTPS
 * endpoints. The constructor makes a temp state folder, then Start spawns the simulator with
 * stdout and stderr going to output.log in that folder and polls until the port file appears.
 * Host, CAFile and the admin calls all rely on FPort and FFolder being set by then. Stop signals
 * and reaps the child, and the destructor calls it and removes the folder. A failed start does
 * both itself and then rethrows with the log text.
 */
#include "tests/support/lorimax_sim_process.h"

#include <fcntl.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace test_support {

namespace {

namespace fs = std::filesystem;

std::string MakeTempFolder() {
    std::string pattern = (fs::temp_directory_path() / "lorimax-sim-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place, so pattern becomes the path of the created
    // folder.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create a temp folder for lorimax-sim");
    }
    return pattern;
}

}  // namespace

TLorimaxSim::TLorimaxSim(std::vector<std::string> arguments) : FFolder(MakeTempFolder()) {
    try {
        Start(std::move(arguments));
    } catch (const std::runtime_error& error) {
        // The destructor does not run for a constructor that throws: clean up here, and carry what
        // the simulator printed into the error so the test shows why it did not start.
        Stop();
        std::ifstream output(FFolder + "/output.log");
        const std::string printed((std::istreambuf_iterator<char>(output)), std::istreambuf_iterator<char>());
        std::error_code ignored;
        fs::remove_all(FFolder, ignored);
        throw std::runtime_error(std::string(error.what()) + ": " + printed);
    }
}

void TLorimaxSim::Start(std::vector<std::string> arguments) {
    std::vector<std::string> argv{LORIMAX_SIM_PATH, "--state-dir", FFolder};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> pointers;
    for (std::string& argument : argv) {
        // The pointers point into argv's strings, which must stay alive through the posix_spawn
        // call; the list ends with the null that exec-style argument lists need.
        pointers.push_back(argument.data());
    }
    pointers.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string output = FFolder + "/output.log";
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    // stderr is made a copy of the redirected stdout, so output.log receives both streams.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    // posix_spawn returns an error number instead of setting errno, and it uses the path as given
    // without searching PATH.
    const int spawned = posix_spawn(&FPid, LORIMAX_SIM_PATH, &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        throw std::runtime_error("cannot start " LORIMAX_SIM_PATH);
    }

    // The simulator renames the port file into place once it listens, so a read never sees half a
    // number. Generating the certificates takes a moment on a loaded machine.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (FPort == 0) {
        std::ifstream portFile(FFolder + "/port");
        if (portFile >> FPort) {
            break;
        }
        int status = 0;
        if (::waitpid(FPid, &status, WNOHANG) == FPid) {
            // The child is already reaped here; clearing FPid keeps the constructor's Stop from
            // signalling and waiting on a pid that is gone.
            FPid = -1;
            throw std::runtime_error("lorimax-sim ended at start");
        }
        if (std::chrono::steady_clock::now() > deadline) {
            throw std::runtime_error("lorimax-sim did not start listening");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

TLorimaxSim::~TLorimaxSim() {
    Stop();
    std::error_code ignored;
    fs::remove_all(FFolder, ignored);
}

// Returns -1 when no child runs, so a second call, or a call after a failed start, does nothing.
int TLorimaxSim::Stop() {
    if (FPid <= 0) {
        return -1;
    }
    ::kill(FPid, SIGTERM);
    int status = 0;
    ::waitpid(FPid, &status, 0);
    FPid = -1;
    return status;
}

std::string TLorimaxSim::Host() const {
    return "127.0.0.1:" + std::to_string(FPort);
}

std::string TLorimaxSim::CAFile() const {
    return FFolder + "/ca.pem";
}

std::string TLorimaxSim::AdminPost(const std::string& action, const std::string& body) {
    httplib::SSLClient client("127.0.0.1", FPort);
    client.set_ca_cert_path(CAFile().c_str());
    client.enable_server_certificate_verification(true);
    const auto reply = client.Post(("/admin/" + action).c_str(), body, "application/json");
    // A missing reply means the connection or the TLS handshake failed. Any status other than 200
    // also throws, and the message adds the status and body when a reply exists.
    if (!reply || reply->status != 200) {
        throw std::runtime_error("lorimax-sim admin " + action + " failed" +
                                 (reply ? ": " + std::to_string(reply->status) + " " + reply->body : ""));
    }
    return reply->body;
}

std::string TLorimaxSim::AdminGet(const std::string& action) {
    httplib::SSLClient client("127.0.0.1", FPort);
    client.set_ca_cert_path(CAFile().c_str());
    client.enable_server_certificate_verification(true);
    const auto reply = client.Get(("/admin/" + action).c_str());
    if (!reply || reply->status != 200) {
        throw std::runtime_error("lorimax-sim admin " + action + " failed");
    }
    return reply->body;
}

}  // namespace test_support
