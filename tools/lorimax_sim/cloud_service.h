#pragma once

#include <httplib.h>

#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

namespace lorimax_sim {

// Static tokens the service expects in "sat-authorization" and "a3-authorization".
struct TServiceTokens {
    std::string Sat = "Uy3Ne8Pq1Xv6Ao4Mt9Lr2Wk7Hd5Fz0Bj";
    std::string Nfe = "Zo2Vi7Eh4Tn9Ry1Gh6Wu3Pb8Ld5Sk0Mq";
};

// The simulated cloud service: accounts and session tokens, the S@T settings, the two job queues,
// the results posted back, the error events posted to the store address, and the fault modes.
// Handlers run on the HTTP server's worker threads; one mutex guards the whole state.
class TCloudService {
public:
    explicit TCloudService(TServiceTokens tokens);

    void Register(httplib::Server& server);

    void AddAccount(const std::string& login, const std::string& password);
    void SetTokenLifetime(std::chrono::seconds lifetime);
    // Jobs and settings from a JSON file (see --help); relative paths are taken from the file's folder.
    void LoadFile(const std::string& path);
    int AddSatJob(const nlohmann::json& job);
    int AddNfeJob(nlohmann::json job);

private:
    struct TOverride {
        int Status = 200;
        std::string Body;
        // When above 0 the body goes out in pieces of this many bytes, `PieceDelayMs` apart, so the
        // client reads it in several parts.
        int PieceBytes = 0;
        int PieceDelayMs = 0;
    };
    struct TFault {
        std::string Mode = "none";  // none | http500 | slow | drop
        int DelayMs = 0;
        int Remaining = -1;  // requests still affected; -1 = until switched off
        std::string Method;  // only this remote method, or every one when empty
    };
    struct TJob {
        int Id = 0;
        std::string Reply;
    };

    void Record(const char* kind, const httplib::Request& request);
    // Applies a pending fault or override; true when the request has been answered.
    bool Intercept(const std::string& method, httplib::Response& response);
    bool CheckSession(const httplib::Request& request, httplib::Response& response);
    bool CheckStaticToken(const httplib::Request& request, httplib::Response& response, const char* header,
                          const std::string& expected);
    void HandleRpc(const std::string& method, const httplib::Request& request, httplib::Response& response);
    void HandleAdmin(const std::string& action, const httplib::Request& request, httplib::Response& response);

    std::mutex FMutex;
    TServiceTokens FTokens;
    std::map<std::string, std::string> FAccounts;
    std::map<std::string, std::chrono::steady_clock::time_point> FSessions;
    std::chrono::seconds FTokenLifetime{0};
    long FTokenCounter = 0;
    nlohmann::json FSatConfig;  // null = not configured ("[]")
    std::deque<TJob> FSatJobs;
    std::deque<TJob> FNfeJobs;
    int FNextSatId = 1;
    int FNextNfeId = 1;
    std::map<std::string, std::deque<TOverride>> FOverrides;
    TFault FFault;
    std::map<std::string, std::string> FDocuments;
    nlohmann::json FRequests = nlohmann::json::array();
    nlohmann::json FSatResults = nlohmann::json::array();
    nlohmann::json FNfeResults = nlohmann::json::array();
    nlohmann::json FEvents = nlohmann::json::array();
};

}  // namespace lorimax_sim
