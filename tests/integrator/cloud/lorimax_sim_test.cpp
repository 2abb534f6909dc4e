/*
 * Runs the Lorimax simulator through TLorimaxSim and talks to it over HTTPS with the program's own
 * THttpClient, trusting the simulator's CA file. The tests cover seeding it from a load file, the
 * token checks on its remote methods, injected faults, errors from admin calls, and startup
 * failures reported as std::runtime_error. Each test gets its own scratch folder for the files it
 * writes, created in the constructor and removed in the destructor.
 */
#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "common/http_client.h"
#include "tests/support/lorimax_sim_process.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class LorimaxSimTest : public ::testing::Test {
protected:
    // The folder name joins the process id and the test name, so concurrent test processes and
    // different tests do not share a folder.
    LorimaxSimTest()
        : Folder(fs::temp_directory_path() /
                 ("lorimax-sim-test-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
        fs::create_directories(Folder);
    }
    ~LorimaxSimTest() override {
        // The error_code overload keeps a failed cleanup from throwing out of the destructor.
        std::error_code ignored;
        fs::remove_all(Folder, ignored);
    }

    // The temporary stream is flushed and closed at the end of the statement, so the file is
    // complete before the simulator reads it.
    void Write(const std::string& name, const std::string& text) { std::ofstream(Folder / name) << text; }

    // Sends body to the given method path (for example /rpc/v1/application.authenticate) on a
    // fresh client and leaves the request's method at its default. Transport failures show in
    // Outcome and HTTP errors in Status, so callers check whichever they expect.
    static common::THttpResult Call(const test_support::TLorimaxSim& sim, const std::string& method,
                                    const std::string& body,
                                    std::vector<std::pair<std::string, std::string>> headers = {}) {
        common::THttpOptions options;
        options.CAFile = sim.CAFile();
        common::THttpClient client(options);
        common::THttpRequest request;
        request.Url = "https://" + sim.Host() + method;
        request.Headers = std::move(headers);
        request.Body = body;
        return client.Perform(request);
    }

    fs::path Folder;
};

TEST_F(LorimaxSimTest, LoadFileServesAccountsSettingsJobsAndDocuments) {
    Write("venda.xml", "<NFe><infNFe Id=\"NFe1\"/></NFe>\n");
    Write("doc.xml", "<nfeProc/>");
    Write("load.json", R"({"accounts":[{"login":"a@b.c","password":"pw"}],
        "sat_config":{"activationCode":"1","version":"0.08","signature":"SIG"},
        "sat_jobs":[{"xml_file":"venda.xml","sat_id":5},{"xml_content":"<NFe/>","status":"3"}],
        "nfe_jobs":[{"nfe_id":9,"action":"consult","uf":"SP"}],
        "documents":{"9.xml":"doc.xml"}})");
    // The simulator reads the load file at startup, so every file that the load file names must be
    // written before this line.
    test_support::TLorimaxSim sim({"--load", (Folder / "load.json").string()});

    const auto login = Call(sim, "/rpc/v1/application.authenticate", R"({"login":"a@b.c","password":"pw"})");
    ASSERT_EQ(login.Outcome, common::THttpResult::TOutcome::Ok) << login.Body;
    // The access token from the login goes in the Authorization-Pravelo header of later calls.
    const std::string token = json::parse(login.Body)["access_token"];

    const auto config =
        Call(sim, "/rpc/v1/fiscal.get-sat-transmitter", "{}", {{"Authorization-Pravelo", token}});
    EXPECT_EQ(json::parse(config.Body)["signature"], "SIG");

    const json queues = json::parse(sim.AdminGet("queues"));
    ASSERT_EQ(queues["sat"].size(), 2u);
    EXPECT_EQ(queues["sat"][0]["xml_content"], "<NFe><infNFe Id=\"NFe1\"/></NFe>\n");
    EXPECT_EQ(queues["sat"][0]["sat_id"], 5);
    // The second SAT job names no sat_id and is given 6, one past the job before it. Its
    // xml_content was given inline rather than read from a file.
    EXPECT_EQ(queues["sat"][1]["sat_id"], 6);
    EXPECT_EQ(queues["sat"][1]["status"], "3");
    EXPECT_EQ(queues["nfe"][0]["action"], "consult");

    common::THttpOptions options;
    options.CAFile = sim.CAFile();
    common::THttpClient client(options);
    common::THttpRequest get;
    get.Method = common::THttpRequest::TMethod::Get;
    get.Url = "https://" + sim.Host() + "/documents/9.xml";
    // Entries under documents map a served name to a file, which is then served at
    // /documents/9.xml with GET.
    EXPECT_EQ(client.Perform(get).Body, "<nfeProc/>");
}

TEST_F(LorimaxSimTest, RemoteMethodsCheckTokensAndStaticTokens) {
    test_support::TLorimaxSim sim({"--account", "a@b.c:pw", "--sat-token", "S1"});
    const auto login = Call(sim, "/rpc/v1/application.authenticate", R"({"login":"a@b.c","password":"pw"})");
    const std::string token = json::parse(login.Body)["access_token"];
    // Rows follow the order of the checks. A missing or forged access token fails with 401 before
    // sat-authorization is looked at. A valid token with a missing or wrong static SAT token fails
    // with 403. With both right the call returns 200 and an empty queue, since no jobs were
    // loaded.
    const struct {
        std::vector<std::pair<std::string, std::string>> headers;
        long status;
        const char* phrase;
    } cases[] = {
        {{}, 401, "Invalid token"},
        {{{"Authorization-Pravelo", "forged"}, {"sat-authorization", "S1"}}, 401, "Invalid token"},
        {{{"Authorization-Pravelo", token}}, 403, "sat-authorization"},
        {{{"Authorization-Pravelo", token}, {"sat-authorization", "S2"}}, 403, "sat-authorization"},
        {{{"Authorization-Pravelo", token}, {"sat-authorization", "S1"}}, 200, "[]"},
    };
    for (const auto& c : cases) {
        const auto reply = Call(sim, "/rpc/v1/fiscal.sat-first-item-on-queue", "{}", c.headers);
        EXPECT_EQ(reply.Status, c.status);
        EXPECT_NE(reply.Body.find(c.phrase), std::string::npos) << reply.Body;
    }
    // A wrong password gives 401, and the full status line is checked; a body that is not JSON
    // gives 422.
    const auto wrong = Call(sim, "/rpc/v1/application.authenticate", R"({"login":"a@b.c","password":"x"})");
    EXPECT_EQ(wrong.StatusLine, "HTTP/1.1 401 Unauthorized");
    EXPECT_NE(wrong.Body.find("credentials do not match"), std::string::npos);
    const auto malformed = Call(sim, "/rpc/v1/application.authenticate", "login=a");
    EXPECT_EQ(malformed.Status, 422);
}

TEST_F(LorimaxSimTest, FaultModesAndAdminErrors) {
    test_support::TLorimaxSim sim;
    // The fault applies only to application.authenticate and only once. The next call gets 500,
    // and the one after it reaches the real handler, which answers 422 because "{}" carries no
    // login.
    sim.AdminPost("fault", R"({"mode":"http500","count":1,"method":"application.authenticate"})");
    EXPECT_EQ(Call(sim, "/rpc/v1/application.authenticate", "{}").Status, 500);
    EXPECT_EQ(Call(sim, "/rpc/v1/application.authenticate", "{}").Status, 422);
    // drop names no method, so it hits the next call of any method; the client sees a transport
    // failure rather than an HTTP status.
    sim.AdminPost("fault", R"({"mode":"drop","count":1})");
    EXPECT_EQ(Call(sim, "/rpc/v1/application.authenticate", "{}").Outcome,
              common::THttpResult::TOutcome::Transport);
    // An unknown mode, a body that is not JSON and a job list holding a number are all rejected,
    // and each surfaces as std::runtime_error from AdminPost.
    EXPECT_THROW(sim.AdminPost("fault", R"({"mode":"melt"})"), std::runtime_error);
    EXPECT_THROW(sim.AdminPost("sat-jobs", "not json"), std::runtime_error);
    EXPECT_THROW(sim.AdminPost("sat-jobs", "[1]"), std::runtime_error);
    // After the faults the simulator still stops with exit status 0.
    EXPECT_EQ(sim.Stop(), 0);
}

TEST_F(LorimaxSimTest, BadStartArgumentsEndWithAClearMessage) {
    Write("broken.json", "{\"sat_jobs\": [");
    const struct {
        std::vector<std::string> arguments;
        const char* message;
    } cases[] = {
        {{"--load", (Folder / "missing.json").string()}, "cannot read"},
        {{"--load", (Folder / "broken.json").string()}, "parse error"},
        {{"--account", "no-colon"}, "--account needs LOGIN:PASSWORD"},
    };
    for (const auto& c : cases) {
        try {
            test_support::TLorimaxSim sim(c.arguments);
            // Reaching this line means the constructor accepted bad arguments; in every row
            // arguments[1] is the value given after the flag.
            ADD_FAILURE() << "started with " << c.arguments[1];
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
    }
}

}  // namespace
