// lorimax-sim: the cloud service on this machine, over HTTPS with a test CA of its own. Used by the
// tests, the demo and a technician without access to the real service.

#include <httplib.h>
#include <pthread.h>
#include <signal.h>
#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "tools/lorimax_sim/cloud_service.h"
#include "tools/lorimax_sim/test_ca.h"

namespace {

// Passed to CLI::App as its description, so --help prints this text above the option list.
constexpr const char* kDescription = R"(lorimax-sim: a simulator of the Lorimax cloud service.

Serves over HTTPS, at https://ADDRESS:PORT/rpc/v1/<method>, the remote methods the integrator calls:
  application.authenticate       login with a configured account; wrong credentials get HTTP 401
                                 with "These credentials do not match our records."
  fiscal.get-sat-transmitter     the S@T settings, or "[]" when none are configured
  fiscal.sat-first-item-on-queue first S@T job, or "[]"   (header sat-authorization checked)
  fiscal.send-sat-xml-response   records a S@T result; removes its job from the queue
  fiscal.a3-first-item-on-queue  first NF-e job, or "[]"  (header a3-authorization checked)
  fiscal.a3-xml-receiver         records an NF-e result; removes its job from the queue
Every method but the login needs the header Authorization-Pravelo with a valid session token;
an unknown or expired one gets HTTP 401 with "Invalid token". Every answer carries a Date header
(shifted by --clock-offset, to show a client a server whose clock differs). Error events posted to
/api/<project>/store/ are recorded. GET /documents/<name> serves documents (NF-e job xml_url).

On start it writes, into the state folder: ca.pem (the test CA to trust), server.pem, server.key
(kept and reused on later starts), and "port" with the port it listens on. SIGTERM or SIGINT end it.

Admin endpoints (same server, JSON bodies):
  POST /admin/sat-jobs      {"xml_content": "...", "status": "1"|"3", "sat_id": optional}
  POST /admin/nfe-jobs      the job object as the queue serves it ("action", "nfe_id", ...)
  POST /admin/sat-config    {"activationCode": "...", "version": "...", "signature": "..."}, or null
  POST /admin/accounts      {"login": "...", "password": "..."}
  POST /admin/expire-tokens every session token becomes invalid
  POST /admin/override      {"method": "<method>", "status": 500, "body": "..."}: the next call of
                            that method gets exactly this answer (one per override, in order);
                            "piece_bytes": N, "delay_ms": N send the body in pieces, N ms apart
  POST /admin/fault         {"mode": "none"|"http500"|"slow"|"drop", "delay_ms": N, "count": N,
                            "method": optional}: count -1 (default) until switched off
  POST /admin/documents/<name>  the raw body becomes the document served at /documents/<name>
  GET  /admin/results       {"sat": [...], "nfe": [...], "events": [...]}: posted bodies as sent
  GET  /admin/requests      the last 1000 requests with their headers, bodies and client ports
  GET  /admin/queues        the jobs still waiting

The --load file: {"accounts": [{"login", "password"}], "sat_config": {...},
  "sat_jobs": [{"xml_file": "sale.xml" or "xml_content": "...", "status": "1"}],
  "nfe_jobs": [{...}], "documents": {"name": "file.xml"}}; paths relative to the file.)";

// An HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT") of now plus `offset`; names in English whatever
// the locale.
std::string HttpDate(std::chrono::seconds offset) {
    // Fixed English names indexed by tm_wday (0 = Sunday) and tm_mon (0 = January), so the
    // locale's names never reach the header.
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The offset is added before the conversion, so --clock-offset -3600 yields a Date one hour
    // behind this machine's clock.
    const std::time_t when = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() + offset);
    std::tm utc{};
    // Handlers run on several worker threads at once, so the reentrant gmtime_r is used, with its
    // own result struct.
    gmtime_r(&when, &utc);
    // The format prints at most 29 characters, as in "Sun, 06 Nov 1994 08:49:37 GMT", plus the
    // terminating null.
    char text[40];
    // tm_year counts years since 1900, so 94 prints as 1994.
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[utc.tm_wday], utc.tm_mday,
                  kMonths[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return text;
}

void WritePortFile(const std::filesystem::path& folder, int port) {
    // Written aside and renamed, so a reader never sees a half-written number.
    const std::filesystem::path temporary = folder / "port.tmp";
    {
        // The inner scope closes the stream, flushing the number to disk before the rename.
        std::ofstream out(temporary);
        out << port << '\n';
    }
    // Renaming within the same folder replaces a "port" file left by an earlier run in one step.
    std::filesystem::rename(temporary, folder / "port");
}

}  // namespace

// Parses options, blocks stop signals, prepares certificates and service state, binds, publishes
// the port, then serves until a signal or a socket failure ends listening.
int main(int argc, char** argv) {
    CLI::App app{kDescription, "lorimax-sim"};
    std::string stateFolder;
    std::string address = "127.0.0.1";
    int port = 0;
    std::vector<std::string> accounts;
    std::vector<std::string> loadFiles;
    long tokenLifetime = 0;
    lorimax_sim::TServiceTokens tokens;
    // CLI11_PARSE ends the program with a usage error when --state-dir is absent.
    app.add_option("--state-dir", stateFolder, "folder for the certificates and the port file")->required();
    app.add_option("--address", address, "address to listen on")->capture_default_str();
    // With 0 the kernel picks the port, and the chosen one is found only in the port file and the
    // startup line.
    app.add_option("--port", port, "port to listen on; 0 picks a free one")->capture_default_str();
    app.add_option("--account", accounts, "an account as LOGIN:PASSWORD (repeatable)");
    app.add_option("--load", loadFiles, "JSON file with accounts, settings, jobs and documents (repeatable)");
    app.add_option("--token-lifetime", tokenLifetime,
                   "seconds a session token stays valid; 0 = until expired")
        ->capture_default_str();
    app.add_option("--sat-token", tokens.Sat, "expected sat-authorization")->capture_default_str();
    app.add_option("--nfe-token", tokens.Nfe, "expected a3-authorization")->capture_default_str();
    long clockOffset = 0;
    app.add_option("--clock-offset", clockOffset,
                   "seconds added to the time in the Date header of every answer")
        ->capture_default_str();
    // Returns from main with CLI11's exit code on --help or a bad option, before any file or
    // socket is touched.
    CLI11_PARSE(app, argc, argv);

    // Signals are taken by one thread with sigwait, so the server's threads never see them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    // This must come before any thread is created: the server's workers and the stopper inherit
    // the mask, so SIGTERM and SIGINT stay pending until sigwait takes them.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    try {
        std::vector<std::string> names{address};
        if (address != "localhost") {
            names.push_back("localhost");
        }
        // Existing certificate files are reused unchanged, so a different --address on a later
        // start does not add a new name to the server certificate.
        const auto certificates = lorimax_sim::EnsureTestCertificates(stateFolder, names);

        lorimax_sim::TCloudService service(tokens);
        service.SetTokenLifetime(std::chrono::seconds(tokenLifetime));
        for (const std::string& account : accounts) {
            // Splits at the first colon only, so "user:pa:ss" gives login "user" and password
            // "pa:ss".
            const auto colon = account.find(':');
            if (colon == std::string::npos) {
                std::cerr << "lorimax-sim: --account needs LOGIN:PASSWORD, got \"" << account << "\"\n";
                // Exit code 2 is for a malformed option, 1 for runtime failures.
                return 2;
            }
            service.AddAccount(account.substr(0, colon), account.substr(colon + 1));
        }
        // Files are loaded in the order given, after the --account accounts; a load error throws
        // and ends the program through the catch below.
        for (const std::string& file : loadFiles) {
            service.LoadFile(file);
        }

        // The certificate and key come from the state folder; is_valid reports whether TLS could
        // be set up with them.
        httplib::SSLServer server(certificates.CertFile.c_str(), certificates.KeyFile.c_str());
        if (!server.is_valid()) {
            std::cerr << "lorimax-sim: cannot set up TLS with " << certificates.CertFile << "\n";
            return 1;
        }
        // A client under a sanitizer, or many at once on a loaded machine, can take longer than
        // the library's default 5 s to finish a TLS handshake or send a body.
        server.set_read_timeout(30, 0);
        server.set_write_timeout(30, 0);
        // A kept connection serves more than the library's 5 requests, as a web front's does; its
        // idle limit (5 s) stays above the integrator's 3 s between polls.
        server.set_keep_alive_max_count(1000);
        // Routes must be registered before the server starts listening.
        service.Register(server);
        // Runs after every handler, so each answer gets this Date, overwriting any set earlier;
        // the offset is captured by value.
        server.set_post_routing_handler([clockOffset](const httplib::Request&, httplib::Response& response) {
            response.set_header("Date", HttpDate(std::chrono::seconds(clockOffset)));
        });
        // bind_to_any_port returns the chosen port or a negative value; bind_to_port returns a
        // bool, mapped here to the requested port or -1.
        const int bound =
            port == 0 ? server.bind_to_any_port(address) : (server.bind_to_port(address, port) ? port : -1);
        if (bound <= 0) {
            std::cerr << "lorimax-sim: cannot listen on " << address << ":" << port << "\n";
            return 1;
        }
        // Written only after a successful bind, so the file never names a port this process does
        // not hold.
        WritePortFile(stateFolder, bound);
        std::cout << "lorimax-sim listening on https://" << address << ":" << bound
                  << " (CA: " << certificates.CAFile << ")" << std::endl;

        // Captures by reference; server and stopSignals outlive the thread because it is joined
        // before they go out of scope.
        std::thread stopper([&] {
            int signal = 0;
            // Blocks until one of the blocked signals arrives; stop then makes listen_after_bind
            // return on the main thread.
            sigwait(&stopSignals, &signal);
            server.stop();
        });
        server.listen_after_bind();
        // listen_after_bind also returns when the socket fails; wake the stopper so it can be joined.
        pthread_kill(stopper.native_handle(), SIGTERM);
        // Joined before server is destroyed, since the thread refers to it.
        stopper.join();
        std::cout << "lorimax-sim stopped" << std::endl;
    } catch (const std::exception& error) {
        // Certificate creation, file loading and filesystem errors arrive here and give exit code
        // 1.
        std::cerr << "lorimax-sim: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
