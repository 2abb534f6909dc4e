#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <filesystem>
#include <set>
#include <thread>

#include "common/http_client.h"
#include "common/tls_session_cache.h"
#include "tests/support/test_https_server.h"

namespace {

namespace fs = std::filesystem;
using common::THttpResult;
using test_support::TTestCa;
using test_support::TTestHttpsServer;

// HTTPS calls to in-process servers whose certificates come from a CA made for the test.
class HttpClientTlsTest : public ::testing::Test {
protected:
    HttpClientTlsTest()
        : CAFile(fs::temp_directory_path() /
                 ("http-client-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".pem")) {
        Ca.WriteCertificate(CAFile.string());
    }
    ~HttpClientTlsTest() override {
        std::error_code ignored;
        fs::remove(CAFile, ignored);
    }

    // One call on a client of its own, as the cloud client makes them: a fresh connection each time.
    common::THttpOptions Options(std::shared_ptr<common::TTlsSessionCache> sessions, bool clientCertificate,
                                 bool resume) {
        common::THttpOptions options;
        options.CAFile = CAFile.string();
        options.ConnectTimeoutSeconds = 20;
        options.ReadTimeoutSeconds = 20;
        options.TlsSessions = std::move(sessions);
        options.ResumeTlsSessions = resume;
        if (clientCertificate) {
            // Stands for the NF-e client, which presents its certificate from this callback.
            options.ConfigureTls = [](void*) { return std::string(); };
        }
        return options;
    }

    static THttpResult Call(common::THttpClient& client, const std::string& host) {
        common::THttpRequest request;
        request.Url = "https://" + host + "/rpc/v1/fiscal.sat-first-item-on-queue";
        request.Body = "{}";
        return client.Perform(request);
    }

    THttpResult Call(const std::string& host, std::shared_ptr<common::TTlsSessionCache> sessions,
                     bool clientCertificate = false, bool resume = true) {
        common::THttpClient client(Options(std::move(sessions), clientCertificate, resume));
        return Call(client, host);
    }

    TTestCa Ca;
    fs::path CAFile;
};

TEST_F(HttpClientTlsTest, FreshConnectionsResumeOnlyThroughASharedCache) {
    const struct {
        const char* name;
        bool shared;
        bool clientCertificate;
        bool resume;
        std::vector<bool> resumed;
    } cases[] = {
        {"shared cache", true, false, true, {false, true, true}},
        {"no cache", false, false, true, {false, false, false}},
        {"client certificate", true, true, true, {false, false, false}},
        {"resumption off", true, false, false, {false, false, false}},
    };
    for (const auto& c : cases) {
        TTestHttpsServer server(Ca, TTestHttpsServer::TBehaviour::Answer);
        auto sessions = c.shared ? std::make_shared<common::TTlsSessionCache>() : nullptr;
        for (std::size_t call = 0; call < c.resumed.size(); ++call) {
            const THttpResult result = Call(server.Host(), sessions, c.clientCertificate, c.resume);
            ASSERT_EQ(result.Outcome, THttpResult::TOutcome::Ok) << c.name << ": " << result.ErrorText;
            EXPECT_EQ(result.Body, "[]");
        }
        EXPECT_EQ(server.Resumed(), c.resumed) << c.name;
    }
}

TEST_F(HttpClientTlsTest, AServerTheCaDidNotSignIsRefusedThoughASessionForItsAddressIsCached) {
    auto sessions = std::make_shared<common::TTlsSessionCache>();
    auto server = std::make_unique<TTestHttpsServer>(Ca, TTestHttpsServer::TBehaviour::Answer);
    const int port = server->Port();
    ASSERT_EQ(Call(server->Host(), sessions).Outcome, THttpResult::TOutcome::Ok);
    ASSERT_EQ(Call(server->Host(), sessions).Outcome, THttpResult::TOutcome::Ok);
    ASSERT_EQ(server->Resumed(), (std::vector<bool>{false, true})) << "the session was not cached";
    server.reset();

    // Another server on the same address, with a certificate from a CA the client does not trust: the
    // client offers the cached session, the stranger cannot resume it, and the full handshake it
    // falls back to verifies the certificate.
    const TTestCa stranger;
    TTestHttpsServer impostor(stranger, TTestHttpsServer::TBehaviour::Answer, port);
    const THttpResult refused = Call(impostor.Host(), sessions);
    EXPECT_EQ(refused.Outcome, THttpResult::TOutcome::Other) << refused.ErrorText;
    EXPECT_NE(refused.ErrorText.find("certificate"), std::string::npos) << refused.ErrorText;
    EXPECT_EQ(impostor.Requests(), 0u);
}

// One client making several calls: they share its connection unless it is told not to keep one, and
// a client that resumes no session makes a full handshake on every connection it opens.
TEST_F(HttpClientTlsTest, AClientKeepsItsConnectionForItsNextCallsUnlessToldNot) {
    const struct {
        const char* name;
        bool reuse;
        bool resume;
        std::size_t connections;
        std::vector<bool> resumed;
    } cases[] = {
        {"kept, resuming", true, true, 1, {false, false, false, false}},
        {"kept, no resumption", true, false, 1, {false, false, false, false}},
        {"fresh, resuming", false, true, 4, {false, true, true, true}},
        {"fresh, no resumption", false, false, 4, {false, false, false, false}},
    };
    for (const auto& c : cases) {
        TTestHttpsServer server(Ca, TTestHttpsServer::TBehaviour::Answer);
        common::THttpOptions options = Options(nullptr, false, c.resume);
        options.ReuseConnection = c.reuse;
        common::THttpClient client(options);
        for (std::size_t call = 0; call < c.resumed.size(); ++call) {
            const THttpResult result = Call(client, server.Host());
            ASSERT_EQ(result.Outcome, THttpResult::TOutcome::Ok) << c.name << ": " << result.ErrorText;
        }
        const std::vector<int> ports = server.ClientPorts();
        EXPECT_EQ(std::set<int>(ports.begin(), ports.end()).size(), c.connections) << c.name;
        // A request on a kept connection reports the handshake its connection made.
        EXPECT_EQ(server.Resumed(), c.resumed) << c.name;
    }
}

TEST_F(HttpClientTlsTest, ClientsOnSeveralThreadsShareOneCache) {
    TTestHttpsServer server(Ca, TTestHttpsServer::TBehaviour::Answer);
    auto sessions = std::make_shared<common::TTlsSessionCache>();
    ASSERT_EQ(Call(server.Host(), sessions).Outcome, THttpResult::TOutcome::Ok);
    constexpr int kThreads = 4;
    constexpr int kCalls = 4;
    std::vector<std::vector<THttpResult::TOutcome>> outcomes(kThreads);
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int call = 0; call < kCalls; ++call) {
                    outcomes[t].push_back(Call(server.Host(), sessions).Outcome);
                }
            });
        }
    }
    for (const auto& thread : outcomes) {
        EXPECT_EQ(thread, std::vector<THttpResult::TOutcome>(kCalls, THttpResult::TOutcome::Ok));
    }
    const std::vector<bool> resumed = server.Resumed();
    ASSERT_EQ(resumed.size(), 1u + kThreads * kCalls);
    // The first session was made on this thread. A connection that starts while another one replaces
    // the cached session (each resumption brings new tickets) may make a full handshake, so only some
    // of the others are certain to resume.
    EXPECT_GT(std::count(resumed.begin() + 1, resumed.end(), true), 0);
}

}  // namespace
