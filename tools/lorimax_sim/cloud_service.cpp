/*
 * Simulates the cloud service for tests over an httplib server: Register routes RPC calls,
 * error-report posts, document downloads and an admin interface to one TCloudService. RPC calls
 * need a session token from application.authenticate, then a fixed header token for SAT or NF-e
 * methods, and they serve and consume queued jobs. Tests seed state through LoadFile or admin
 * POSTs (accounts, jobs, documents, canned replies, faults) and read back recorded requests,
 * results and queues through admin GETs. FMutex guards all shared state, and handlers release it
 * before any deliberate delay.
 */
#include "tools/lorimax_sim/cloud_service.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace lorimax_sim {

namespace {

using nlohmann::json;

// Record keeps only this many of the latest requests, dropping the oldest first.
constexpr std::size_t kMaxRecordedRequests = 1000;

// Compact output; with the replace handler, invalid UTF-8 in a string, such as an echoed request
// body, becomes replacement characters instead of making the dump throw.
std::string Dump(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

void Reply(httplib::Response& response, int status, const std::string& body) {
    response.status = status;
    response.set_content(body, "application/json");
}

void ReplyError(httplib::Response& response, int status, const std::string& message) {
    Reply(response, status, Dump(json{{"error", message}}));
}

// A member given as number or text, read as a decimal integer; 0 when it is neither.
int IdOf(const json& value) {
    if (value.is_number_integer()) {
        return value.get<int>();
    }
    if (value.is_string()) {
        try {
            std::size_t used = 0;
            // std::stoi skips leading blanks and stops at the first non-digit, so comparing used
            // with the length rejects trailing text: "12" gives 12 while "12a" gives 0.
            const int id = std::stoi(value.get<std::string>(), &used);
            return used == value.get<std::string>().size() ? id : 0;
        } catch (const std::exception&) {
            return 0;
        }
    }
    return 0;
}

std::string ReadFile(const std::filesystem::path& path) {
    // Binary mode keeps the file's bytes exactly as stored, line endings included.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path.string());
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Two 64-bit random values followed by the counter, all in hexadecimal; the counter keeps tokens
// distinct even if the random values repeat. The static generator is shared, and every caller in
// this file holds FMutex.
std::string NewToken(long counter) {
    static std::mt19937_64 random{std::random_device{}()};
    std::ostringstream token;
    token << std::hex << random() << random() << counter;
    return token.str();
}

// These methods need the sat-authorization header on top of a session.
bool IsSatMethod(const std::string& method) {
    return method == "fiscal.sat-first-item-on-queue" || method == "fiscal.send-sat-xml-response";
}

// These methods need the a3-authorization header on top of a session.
bool IsNfeMethod(const std::string& method) {
    return method == "fiscal.a3-first-item-on-queue" || method == "fiscal.a3-xml-receiver";
}

}  // namespace

TCloudService::TCloudService(TServiceTokens tokens) : FTokens(std::move(tokens)) {}

void TCloudService::AddAccount(const std::string& login, const std::string& password) {
    std::lock_guard lock(FMutex);
    FAccounts[login] = password;
}

void TCloudService::SetTokenLifetime(std::chrono::seconds lifetime) {
    std::lock_guard lock(FMutex);
    FTokenLifetime = lifetime;
}

// The stored reply is the job as served by fiscal.sat-first-item-on-queue, with sat_id and status
// "1" filled in when absent. FNextSatId moves past any explicit id: with next at 1, a job with
// sat_id "7" makes the next default 8.
int TCloudService::AddSatJob(const json& job) {
    if (!job.is_object()) {
        throw std::invalid_argument("a S@T job is a JSON object");
    }
    std::lock_guard lock(FMutex);
    json reply = job;
    if (!reply.contains("sat_id")) {
        reply["sat_id"] = FNextSatId;
    }
    if (!reply.contains("status")) {
        reply["status"] = "1";
    }
    const int id = IdOf(reply["sat_id"]);
    FNextSatId = std::max(FNextSatId, id) + 1;
    FSatJobs.push_back({id, Dump(reply)});
    return id;
}

int TCloudService::AddNfeJob(json job) {
    if (!job.is_object()) {
        throw std::invalid_argument("an NF-e job is a JSON object");
    }
    std::lock_guard lock(FMutex);
    // An invalidate job gets no nfe_id of its own, so its id stays 0 unless one is given; the
    // counter still advances past it.
    const bool invalidate = job.value("action", "") == "invalidate";
    if (!job.contains("nfe_id") && !invalidate) {
        job["nfe_id"] = FNextNfeId;
    }
    const int id = job.contains("nfe_id") ? IdOf(job["nfe_id"]) : 0;
    FNextNfeId = std::max(FNextNfeId, id) + 1;
    FNfeJobs.push_back({id, Dump(job)});
    return id;
}

// Paths inside the file are taken relative to the file's folder, and every section is optional.
// FMutex is locked here only around direct assignments, because AddAccount, AddSatJob and
// AddNfeJob lock it themselves.
void TCloudService::LoadFile(const std::string& path) {
    const std::filesystem::path base = std::filesystem::path(path).parent_path();
    const json file = json::parse(ReadFile(path));
    for (const json& account : file.value("accounts", json::array())) {
        AddAccount(account.at("login").get<std::string>(), account.at("password").get<std::string>());
    }
    if (file.contains("sat_config")) {
        std::lock_guard lock(FMutex);
        FSatConfig = file["sat_config"];
    }
    // The job is copied so that xml_file can be swapped for the file's content before it is
    // queued.
    for (json job : file.value("sat_jobs", json::array())) {
        if (job.contains("xml_file")) {
            job["xml_content"] = ReadFile(base / job["xml_file"].get<std::string>());
            job.erase("xml_file");
        }
        AddSatJob(job);
    }
    for (const json& job : file.value("nfe_jobs", json::array())) {
        AddNfeJob(job);
    }
    const json documents = file.value("documents", json::object());
    // Each entry maps a document name, served at /documents/NAME, to a file to read.
    for (const auto& [name, documentPath] : documents.items()) {
        std::lock_guard lock(FMutex);
        FDocuments[name] = ReadFile(base / documentPath.get<std::string>());
    }
}

// The caller must hold FMutex. Headers are kept as [name, value] pairs, repeats included, leaving
// out the address and port entries so recordings do not vary from run to run; the client's port
// goes into client_port.
void TCloudService::Record(const char* kind, const httplib::Request& request) {
    json headers = json::array();
    for (const auto& [name, value] : request.headers) {
        if (name != "REMOTE_ADDR" && name != "REMOTE_PORT" && name != "LOCAL_ADDR" && name != "LOCAL_PORT") {
            headers.push_back({name, value});
        }
    }
    FRequests.push_back({{"kind", kind},
                         {"path", request.path},
                         {"headers", headers},
                         {"body", request.body},
                         {"client_port", request.remote_port}});
    if (FRequests.size() > kMaxRecordedRequests) {
        FRequests.erase(FRequests.begin());
    }
}

// Returns true when it has written the response. A canned reply queued for this method comes
// first, one per call in the order added; next comes the fault, which covers every method when its
// Method is empty. A Remaining of -1 means no limit, and it is counted down only while positive.
bool TCloudService::Intercept(const std::string& method, httplib::Response& response) {
    std::unique_lock lock(FMutex);
    auto pending = FOverrides.find(method);
    if (pending != FOverrides.end() && !pending->second.empty()) {
        const TOverride answer = pending->second.front();
        pending->second.pop_front();
        response.status = answer.Status;
        // A positive PieceBytes streams the body in pieces of that size, sleeping PieceDelayMs
        // before each piece except the first: a 10-byte body with 4-byte pieces goes out as 4, 4
        // and 2 bytes.
        if (answer.PieceBytes <= 0) {
            response.set_content(answer.Body, "application/json");
            return true;
        }
        response.set_content_provider(
            answer.Body.size(), "application/json",
            [answer](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                if (offset > 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(answer.PieceDelayMs));
                }
                const std::size_t size =
                    std::min(answer.Body.size() - offset, static_cast<std::size_t>(answer.PieceBytes));
                return sink.write(answer.Body.data() + offset, size);
            });
        return true;
    }
    if (FFault.Mode == "none" || FFault.Remaining == 0 ||
        (!FFault.Method.empty() && FFault.Method != method)) {
        return false;
    }
    if (FFault.Remaining > 0) {
        --FFault.Remaining;
    }
    const TFault fault = FFault;
    // The lock is dropped before sleeping so that a slow fault holds up only this request.
    lock.unlock();
    if (fault.Mode == "slow") {
        std::this_thread::sleep_for(std::chrono::milliseconds(fault.DelayMs));
        // After the delay the request is handled as usual.
        return false;
    }
    if (fault.Mode == "http500") {
        ReplyError(response, 500, "Internal Server Error");
        return true;
    }
    // "drop": the status line and headers go out, then the connection is closed in the middle of the
    // announced body, as a link that breaks does.
    response.set_content_provider(1024, "application/json",
                                  [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
    return true;
}

// The caller holds FMutex. The lifetime counts from the token's creation, not its last use, and a
// lifetime of zero never expires tokens.
bool TCloudService::CheckSession(const httplib::Request& request, httplib::Response& response) {
    const std::string token = request.get_header_value("Authorization-Pravelo");
    const auto session = FSessions.find(token);
    const auto now = std::chrono::steady_clock::now();
    if (session == FSessions.end() ||
        (FTokenLifetime.count() > 0 && now - session->second > FTokenLifetime)) {
        ReplyError(response, 401, "Invalid token");
        return false;
    }
    return true;
}

// Answers 403, unlike the 401 of a bad session, so tests can tell the two checks apart.
bool TCloudService::CheckStaticToken(const httplib::Request& request, httplib::Response& response,
                                     const char* header, const std::string& expected) {
    if (request.get_header_value(header) != expected) {
        ReplyError(response, 403, std::string("Missing or wrong ") + header);
        return false;
    }
    return true;
}

// Order matters: record, then interception (which locks FMutex itself, hence the closed scope
// above), then authenticate, which needs no session, then the session check, then the method's
// header token, then dispatch.
void TCloudService::HandleRpc(const std::string& method, const httplib::Request& request,
                              httplib::Response& response) {
    {
        std::lock_guard lock(FMutex);
        Record("rpc", request);
    }
    if (Intercept(method, response)) {
        return;
    }
    std::lock_guard lock(FMutex);
    if (method == "application.authenticate") {
        // Parsing without exceptions yields a discarded value, which fails the object check and
        // gets 422.
        const json body = json::parse(request.body, nullptr, false);
        if (!body.is_object() || !body.contains("login") || !body.contains("password") ||
            !body["login"].is_string() || !body["password"].is_string()) {
            ReplyError(response, 422, "The login and password fields are required.");
            return;
        }
        const auto account = FAccounts.find(body["login"].get<std::string>());
        if (account == FAccounts.end() || account->second != body["password"].get<std::string>()) {
            ReplyError(response, 401, "These credentials do not match our records.");
            return;
        }
        // Each login opens a new session, and earlier tokens stay valid.
        const std::string token = NewToken(++FTokenCounter);
        FSessions[token] = std::chrono::steady_clock::now();
        Reply(response, 200, Dump(json{{"access_token", token}, {"token_type", "bearer"}}));
        return;
    }
    if (!CheckSession(request, response)) {
        return;
    }
    if (IsSatMethod(method) && !CheckStaticToken(request, response, "sat-authorization", FTokens.Sat)) {
        return;
    }
    if (IsNfeMethod(method) && !CheckStaticToken(request, response, "a3-authorization", FTokens.Nfe)) {
        return;
    }
    if (method == "fiscal.get-sat-transmitter") {
        Reply(response, 200, FSatConfig.is_object() ? Dump(FSatConfig) : "[]");
    } else if (method == "fiscal.sat-first-item-on-queue") {
        // The first job is served again on every call until its result arrives; an empty queue
        // answers "[]".
        Reply(response, 200, FSatJobs.empty() ? "[]" : FSatJobs.front().Reply);
    } else if (method == "fiscal.a3-first-item-on-queue") {
        Reply(response, 200, FNfeJobs.empty() ? "[]" : FNfeJobs.front().Reply);
    } else if (method == "fiscal.send-sat-xml-response") {
        const json body = json::parse(request.body, nullptr, false);
        // The body is recorded before validation, so malformed results also show in the admin
        // results.
        FSatResults.push_back({{"body", request.body}});
        if (!body.is_object() || !body.contains("satId")) {
            ReplyError(response, 400, "The body must be a JSON object with satId.");
            return;
        }
        // satId may be a number or text, so "7" matches job 7.
        const int id = IdOf(body["satId"]);
        const auto job =
            std::find_if(FSatJobs.begin(), FSatJobs.end(), [&](const TJob& j) { return j.Id == id; });
        if (job == FSatJobs.end()) {
            ReplyError(response, 404, "SAT job " + std::to_string(id) + " not found.");
            return;
        }
        // The job is removed wherever it sits in the queue, which moves the next first-item call
        // on.
        FSatJobs.erase(job);
        Reply(response, 200, "[]");
    } else if (method == "fiscal.a3-xml-receiver") {
        const json body = json::parse(request.body, nullptr, false);
        FNfeResults.push_back({{"body", request.body}});
        if (!body.is_object() || !body.contains("params") || !body["params"].is_object()) {
            ReplyError(response, 400, "The body must be a JSON object with params.");
            return;
        }
        // A missing params.id counts as 0, which matches invalidate jobs queued without an nfe_id.
        const int id = IdOf(body["params"].value("id", json(0)));
        const auto job =
            std::find_if(FNfeJobs.begin(), FNfeJobs.end(), [&](const TJob& j) { return j.Id == id; });
        if (job == FNfeJobs.end()) {
            ReplyError(response, 404, "NF-e job " + std::to_string(id) + " not found.");
            return;
        }
        FNfeJobs.erase(job);
        Reply(response, 200, "[]");
    } else {
        ReplyError(response, 404, "Unknown method " + method);
    }
}

void TCloudService::HandleAdmin(const std::string& action, const httplib::Request& request,
                                httplib::Response& response) {
    json body;
    // Document uploads keep their raw body, and an empty body leaves body null; a null body then
    // makes AddSatJob, AddNfeJob or at() throw, which the catch below turns into 400.
    if (request.method == "POST" && action.rfind("documents/", 0) != 0 && !request.body.empty()) {
        body = json::parse(request.body, nullptr, false);
        if (body.is_discarded()) {
            ReplyError(response, 400, "The body is not JSON.");
            return;
        }
    }
    try {
        if (request.method == "GET") {
            std::lock_guard lock(FMutex);
            if (action == "results") {
                Reply(response, 200,
                      Dump(json{{"sat", FSatResults}, {"nfe", FNfeResults}, {"events", FEvents}}));
            } else if (action == "requests") {
                Reply(response, 200, Dump(FRequests));
            } else if (action == "queues") {
                json queues{{"sat", json::array()}, {"nfe", json::array()}};
                for (const TJob& job : FSatJobs) {
                    // Stored replies are parsed again so the queues nest as JSON objects rather
                    // than strings.
                    queues["sat"].push_back(json::parse(job.Reply));
                }
                for (const TJob& job : FNfeJobs) {
                    queues["nfe"].push_back(json::parse(job.Reply));
                }
                Reply(response, 200, Dump(queues));
            } else {
                ReplyError(response, 404, "Unknown admin resource " + action);
            }
            return;
        }
        if (action == "sat-jobs") {
            Reply(response, 200, Dump(json{{"sat_id", AddSatJob(body)}}));
        } else if (action == "nfe-jobs") {
            Reply(response, 200, Dump(json{{"nfe_id", AddNfeJob(body)}}));
        } else if (action == "accounts") {
            AddAccount(body.at("login").get<std::string>(), body.at("password").get<std::string>());
            Reply(response, 200, "{}");
        } else if (action.rfind("documents/", 0) == 0) {
            std::lock_guard lock(FMutex);
            // substr(10) strips the ten characters of "documents/", leaving the document's name.
            FDocuments[action.substr(10)] = request.body;
            Reply(response, 200, "{}");
        } else {
            std::lock_guard lock(FMutex);
            if (action == "sat-config") {
                FSatConfig = body;
            } else if (action == "expire-tokens") {
                // Every token answers 401 from now on until the client authenticates again.
                FSessions.clear();
            } else if (action == "override") {
                // Canned replies queue per method, and each matching call consumes one.
                FOverrides[body.at("method").get<std::string>()].push_back(
                    {body.value("status", 200), body.at("body").get<std::string>(),
                     body.value("piece_bytes", 0), body.value("delay_ms", 0)});
            } else if (action == "fault") {
                TFault fault;
                fault.Mode = body.value("mode", "none");
                if (fault.Mode != "none" && fault.Mode != "http500" && fault.Mode != "slow" &&
                    fault.Mode != "drop") {
                    ReplyError(response, 400, "Unknown fault mode " + fault.Mode);
                    return;
                }
                fault.DelayMs = body.value("delay_ms", 0);
                // A count of -1 keeps the fault on for good, while 0 leaves it set but inactive.
                fault.Remaining = body.value("count", -1);
                fault.Method = body.value("method", "");
                FFault = fault;
            } else {
                ReplyError(response, 404, "Unknown admin action " + action);
                return;
            }
            Reply(response, 200, "{}");
        }
    } catch (const std::exception& error) {
        ReplyError(response, 400, error.what());
    }
}

void TCloudService::Register(httplib::Server& server) {
    // The last path segment names the RPC method.
    server.Post(R"(/rpc/v1/([^/]+))", [this](const httplib::Request& request, httplib::Response& response) {
        HandleRpc(request.matches[1], request, response);
    });
    // Error reports in the Sentry store format: each post is recorded with its key, version and
    // body, then answered with a fresh id.
    server.Post(R"(/api/([^/]+)/store/?)",
                [this](const httplib::Request& request, httplib::Response& response) {
                    std::lock_guard lock(FMutex);
                    Record("store", request);
                    FEvents.push_back({{"project", request.matches[1]},
                                       {"sentry_key", request.get_param_value("sentry_key")},
                                       {"sentry_version", request.get_param_value("sentry_version")},
                                       {"body", request.body}});
                    Reply(response, 200, Dump(json{{"id", NewToken(static_cast<long>(FEvents.size()))}}));
                });
    server.Get(R"(/documents/(.+))", [this](const httplib::Request& request, httplib::Response& response) {
        {
            std::lock_guard lock(FMutex);
            Record("document", request);
        }
        // Canned replies and faults can target document downloads under the method name
        // "documents".
        if (Intercept("documents", response)) {
            return;
        }
        std::lock_guard lock(FMutex);
        const auto document = FDocuments.find(request.matches[1]);
        if (document == FDocuments.end()) {
            ReplyError(response, 404, "No such document.");
            return;
        }
        response.set_content(document->second, "application/xml");
    });
    // One handler serves both verbs; HandleAdmin branches on request.method.
    const auto admin = [this](const httplib::Request& request, httplib::Response& response) {
        HandleAdmin(request.matches[1], request, response);
    };
    server.Get(R"(/admin/(.+))", admin);
    server.Post(R"(/admin/(.+))", admin);
}

}  // namespace lorimax_sim
