/*
 * Tests the cloud client, which logs in, polls the S@T and NF-e job queues, posts results and
 * downloads documents. CloudClientTest starts the simulator and registers an account with the
 * fixture's email and password. It fills the form controls and builds a client whose endpoints
 * follow the mode and host. Tests drive client calls and read back the simulator's request list,
 * the fields of the form state and the mLog lines. Other fixtures use in-process HTTPS servers
 * with their own CA to check certificate verification, TLS session resumption and which connection
 * each call uses. A change to Settings takes effect only after MakeClient rebuilds the client.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "common/silent_abort.h"
#include "integrator/cloud/cloud_client.h"
#include "platform/manual_event_loop.h"
#include "tests/support/lorimax_sim_process.h"
#include "tests/support/recording_dialogs.h"
#include "tests/support/test_https_server.h"

namespace {

namespace fs = std::filesystem;
using integrator::ERemoteCallError;
using nlohmann::json;
using test_support::TTestHttpsServer;

constexpr const char* kEmail = "loja@example.com";
// Quote, backslash, slash and a non-ASCII letter: everything the login body must escape.
constexpr const char* kPassword = "se\"cr\\et/ção";
// Static tokens expected in the sat-authorization and a3-authorization headers when the production
// host is used.
constexpr const char* kSatToken = "Uy3Ne8Pq1Xv6Ao4Mt9Lr2Wk7Hd5Fz0Bj";
constexpr const char* kNfeToken = "Zo2Vi7Eh4Tn9Ry1Gh6Wu3Pb8Ld5Sk0Mq";

// A client wired to a running lorimax-sim, in S@T or NF-e mode.
class CloudClientTest : public ::testing::Test {
protected:
    // nfeMode decides which radio button is checked. The account registered with the simulator
    // matches edtEmail and edtSenha, so a login succeeds unless a test changes them. The
    // homologation host is a .invalid name, so a client that picked it by mistake could never
    // connect.
    explicit CloudClientTest(bool nfeMode = false)
        : Folder(fs::temp_directory_path() /
                 ("cloud-test-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name())),
          Log(State.Controls, Folder.string()) {
        fs::create_directories(Folder);
        Sim.AdminPost("accounts", json{{"login", kEmail}, {"password", kPassword}}.dump());
        State.Controls.rbSat.Checked = !nfeMode;
        State.Controls.rbNfe.Checked = nfeMode;
        State.Controls.edtEmail.Text = kEmail;
        State.Controls.edtSenha.Text = kPassword;
        Settings.ProductionHost = Sim.Host();
        Settings.HomologationHost = "homolog.invalid";
        Settings.CAFile = Sim.CAFile();
        MakeClient();
    }
    ~CloudClientTest() override {
        std::error_code ignored;
        fs::remove_all(Folder, ignored);
    }

    // Builds a new client from the current Settings and recomputes the endpoints into State. The
    // session token lives in State, so it survives this rebuild.
    void MakeClient() {
        Client = std::make_unique<integrator::TCloudClient>(State, Log, Dialogs, Loop, Settings);
        Client->SetupEndpoints();
    }

    // Every request the simulator received; each entry has path, body, headers as name/value
    // pairs, and the client_port it came from.
    json Requests() { return json::parse(Sim.AdminGet("requests")); }
    // On an empty list it records a failure and returns a placeholder with empty fields, so the
    // caller's checks fail instead of indexing an empty array.
    json LastRequest() {
        const json requests = Requests();
        if (requests.empty()) {
            ADD_FAILURE() << "the simulator saw no request";
            return json{{"path", ""}, {"body", ""}, {"headers", json::array()}};
        }
        return requests.back();
    }
    json Results() { return json::parse(Sim.AdminGet("results")); }

    // Exact, case-sensitive name match; returning "<absent>" lets the tests check that a header is
    // missing with the same EXPECT_EQ.
    static std::string Header(const json& request, const std::string& name) {
        for (const auto& header : request["headers"]) {
            if (header[0] == name) {
                return header[1];
            }
        }
        return "<absent>";
    }

    // The common headers and the call's own, exactly.
    static void ExpectHeaders(const json& request, const char* staticHeader, const std::string& staticValue,
                              const std::string& session) {
        EXPECT_EQ(Header(request, "Accept"), "application/json");
        EXPECT_EQ(Header(request, "Content-Type"), "application/json");
        for (const char* name : {"sat-authorization", "a3-authorization"}) {
            EXPECT_EQ(Header(request, name),
                      staticHeader != nullptr && std::string(name) == staticHeader ? staticValue : "<absent>")
                << name;
        }
        EXPECT_EQ(Header(request, "Authorization-Pravelo"), session);
    }

    // Makes the simulator answer calls to the named method with this status and body.
    void Override(const std::string& method, int status, const std::string& body) {
        Sim.AdminPost("override", json{{"method", method}, {"status", status}, {"body", body}}.dump());
    }

    // A line matches when it equals text or ends in " - " plus text, with at least one character
    // before the dash. For example, "x - Logado com sucesso" matches "Logado com sucesso".
    bool Logged(const std::string& text) const {
        const auto& lines = State.Controls.mLog;
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
            return line == text ||
                   (line.size() > text.size() + 3 &&
                    line.compare(line.size() - text.size() - 3, std::string::npos, " - " + text) == 0);
        });
    }
    // Counts lines that contain text anywhere, not occurrences; a line that contains it twice
    // counts once.
    int CountLogged(const std::string& text) const {
        int count = 0;
        for (const std::string& line : State.Controls.mLog) {
            count += line.find(text) != std::string::npos;
        }
        return count;
    }
    std::string AllLog() const {
        std::string all;
        for (const std::string& line : State.Controls.mLog) {
            all += line + "\n";
        }
        return all;
    }

    // The ASSERT returns only from this helper, but its fatal failure still fails the test, with
    // the whole log attached.
    void LoginOk() {
        Client->Login();
        ASSERT_FALSE(State.aToken.empty()) << AllLog();
    }

    test_support::TLorimaxSim Sim;
    fs::path Folder;
    integrator::TFormState State;
    integrator::TCommandLog Log;
    test_support::TRecordingDialogs Dialogs;
    platform::TManualEventLoop Loop;
    integrator::TCloudSettings Settings;
    // Declared last, so it is destroyed before the state, log, dialogs, loop and settings it was
    // given.
    std::unique_ptr<integrator::TCloudClient> Client;
};

class NfeCloudClientTest : public CloudClientTest {
protected:
    NfeCloudClientTest() : CloudClientTest(true) {}
};

// Each row builds a fresh state and client. The host follows FServidorHomologLorimax, while the
// static token and the three method URLs follow the checked radio button. NF-e mode has no
// transmitter URL. With neither button checked, only the login URL is set and the token is empty.
TEST(SetupEndpointsTest, HostAndStaticTokenFollowMarkerAndModeAtTheTime) {
    const struct {
        bool homolog;
        bool nfe;
        bool sat;
        const char* host;
        const char* token;
        const char* response;
        const char* transmitter;
        const char* queue;
    } cases[] = {
        {false, false, true, "prod:1", kSatToken, "fiscal.send-sat-xml-response",
         "fiscal.get-sat-transmitter", "fiscal.sat-first-item-on-queue"},
        {true, false, true, "homo:2", "Qm7hWx2Lp9Ty4Rn8Vb3Kd6Jf1Zs5Gc0H", "fiscal.send-sat-xml-response",
         "fiscal.get-sat-transmitter", "fiscal.sat-first-item-on-queue"},
        {false, true, false, "prod:1", kNfeToken, "fiscal.a3-xml-receiver", nullptr,
         "fiscal.a3-first-item-on-queue"},
        {true, true, false, "homo:2", "Ks6Dg1Yh8Rw3Cn0Vt5Qp2Mx7Lb4Fe9Ja", "fiscal.a3-xml-receiver", nullptr,
         "fiscal.a3-first-item-on-queue"},
        {false, false, false, "prod:1", "", nullptr, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        integrator::TFormState state;
        state.FServidorHomologLorimax = c.homolog;
        state.Controls.rbNfe.Checked = c.nfe;
        state.Controls.rbSat.Checked = c.sat;
        // A log folder that does not exist: SetupEndpoints must succeed without it.
        integrator::TCommandLog log(state.Controls, "/nonexistent");
        test_support::TRecordingDialogs dialogs;
        platform::TManualEventLoop loop;
        integrator::TCloudSettings settings;
        settings.ProductionHost = "prod:1";
        settings.HomologationHost = "homo:2";
        integrator::TCloudClient client(state, log, dialogs, loop, settings);
        client.SetupEndpoints();
        const std::string base = std::string("https://") + c.host + "/rpc/v1/";
        const auto url = [&](const char* method) {
            return method == nullptr ? std::string() : base + method;
        };
        EXPECT_EQ(state.C_Url_login, base + "application.authenticate");
        EXPECT_EQ(state.C_sat_authorization, c.token);
        EXPECT_EQ(state.C_Url_response, url(c.response));
        EXPECT_EQ(state.C_Url_transmitter, url(c.transmitter));
        EXPECT_EQ(state.C_Url_Devolucao, url(c.queue));
    }
}

// In the body, the password's quote and backslash are escaped and its slash becomes \/, while ç
// stays raw UTF-8. A login carries neither a static token nor a session header.
TEST_F(CloudClientTest, LoginSendsEscapedCredentialsAndStoresTheToken) {
    LoginOk();
    const json request = LastRequest();
    EXPECT_EQ(request["path"], "/rpc/v1/application.authenticate");
    EXPECT_EQ(request["body"], R"({"login":"loja@example.com","password":"se\"cr\\et\/ção"})");
    ExpectHeaders(request, nullptr, "", "<absent>");
    EXPECT_TRUE(Logged(kEmail));
    EXPECT_TRUE(Logged("Logado com sucesso"));
}

// A 401 on login throws ECloudError with the credentials message, clears the stale token and logs
// the same text.
TEST_F(CloudClientTest, LoginWithWrongPasswordRaisesAndLogs) {
    State.aToken = "stale";
    State.Controls.edtSenha.Text = "wrong";
    try {
        Client->Login();
        FAIL() << "no error raised";
    } catch (const integrator::ECloudError& error) {
        EXPECT_STREQ(error.what(), "Login ou senha inválido!");
    }
    EXPECT_TRUE(State.aToken.empty());
    EXPECT_TRUE(Logged("Login ou senha inválido!"));
    EXPECT_FALSE(Logged("Logado com sucesso"));
}

// Only the 401 row may throw. A 500 logs nothing, while a 200 without access_token, or with a body
// that is not JSON, logs the reason. Every row clears the stale token.
TEST_F(CloudClientTest, LoginFailuresOtherThanCredentialsLeaveNoToken) {
    const struct {
        int status;
        const char* body;
        const char* logged;  // nullptr: nothing logged
    } cases[] = {
        {500, R"({"error":"Server Error"})", nullptr},
        {200, R"({"token":"x"})", "Membro \"access_token\" ausente na resposta do servidor"},
        {200, "<html>maintenance</html>",
         "Resposta do servidor não é um objeto JSON: <html>maintenance</html>"},
        {401, R"({"error":"Invalid login"})", "Login ou senha inválido!"},
    };
    for (const auto& c : cases) {
        State.Controls.mLog.clear();
        State.aToken = "stale";
        Override("application.authenticate", c.status, c.body);
        try {
            Client->Login();
        } catch (const integrator::ECloudError&) {
            // Reaching this catch with any other status fails the row.
            EXPECT_EQ(c.status, 401);
        }
        EXPECT_TRUE(State.aToken.empty()) << c.body;
        if (c.logged == nullptr) {
            EXPECT_TRUE(State.Controls.mLog.empty()) << AllLog();
        } else {
            EXPECT_TRUE(Logged(c.logged)) << AllLog();
        }
    }
}

// A refused connection is logged exactly once and not thrown; no token is kept.
TEST_F(CloudClientTest, LoginWithoutTheServiceLogsASocketError) {
    Sim.Stop();
    Client->Login();
    EXPECT_TRUE(State.aToken.empty());
    EXPECT_EQ(CountLogged("Socket Error # 111 "), 1) << AllLog();
}

// With no CA file the simulator's certificate is rejected before any request is sent. The failure
// is logged as a certificate problem, not as a socket error.
TEST_F(CloudClientTest, ServerCertificateIsVerified) {
    Settings.CAFile.clear();
    MakeClient();
    Client->Login();
    EXPECT_TRUE(State.aToken.empty());
    EXPECT_EQ(CountLogged("Socket Error"), 0) << AllLog();
    EXPECT_EQ(CountLogged("certificate"), 1) << AllLog();
    EXPECT_TRUE(Requests().empty());
}

// A missing CA file is reported in the log with its path, not as a handshake failure.
TEST_F(CloudClientTest, UnreadableCAFileIsReportedByName) {
    Settings.CAFile = (Folder / "missing.pem").string();
    MakeClient();
    Client->Login();
    EXPECT_TRUE(State.aToken.empty());
    EXPECT_TRUE(Logged("Arquivo de certificados (CAFile) ilegível: " + Settings.CAFile)) << AllLog();
}

// The detailed trace shows the request line and the reply, but the password is masked, its escaped
// form never appears, and the received token is never printed.
TEST_F(CloudClientTest, DetailedLogTracesTheLoginWithSecretsMasked) {
    State.Controls.chkLogDetalhado.Checked = true;
    LoginOk();
    const std::string all = AllLog();
    EXPECT_NE(all.find("POST /rpc/v1/application.authenticate HTTP/1.1"), std::string::npos) << all;
    EXPECT_NE(all.find(R"("password":"***")"), std::string::npos) << all;
    EXPECT_NE(all.find("access_token"), std::string::npos) << all;
    EXPECT_EQ(all.find("se\\\"cr"), std::string::npos) << all;
    EXPECT_EQ(all.find(State.aToken), std::string::npos) << all;
}

// The trace lines one after another, as one text: what a reader of the log can put back together.
std::string Joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& line : lines) {
        all += line;
    }
    return all;
}

// The reply arrives in 5-byte pieces 20 ms apart, so the token may be split across trace lines.
// The masked reply must still appear whole, and no 12-character slice of the token may appear in
// the joined log.
TEST_F(CloudClientTest, LoginReplyReadInPiecesHasItsTokenMaskedInTheTrace) {
    State.Controls.chkLogDetalhado.Checked = true;
    const std::string token = "tok-8f3a91c2d7e64b05a1f9c3e2d8b7a6f5";
    const std::string reply = R"({"access_token":")" + token + R"(","token_type":"bearer"})";
    Sim.AdminPost("override", json{{"method", "application.authenticate"},
                                   {"status", 200},
                                   {"body", reply},
                                   {"piece_bytes", 5},
                                   {"delay_ms", 20}}
                                  .dump());
    Client->Login();
    ASSERT_EQ(State.aToken, token) << AllLog();
    const std::string all = Joined(State.Controls.mLog);
    EXPECT_EQ(all.find(token.substr(4, 12)), std::string::npos) << AllLog();
    EXPECT_NE(AllLog().find(R"({"access_token":"***","token_type":"bearer"})"), std::string::npos)
        << AllLog();
}

// Two replies that are not a JSON object: an array, and an object cut off after a comma. Neither
// yields a token, and the logged reply has the token masked even though it could not be parsed.
TEST_F(CloudClientTest, LoginReplyThatIsNotAnObjectIsLoggedWithItsTokenMasked) {
    const std::string token = "tok-5e2b8c1f0a9d4e7b6c3a2f1e0d9c8b7a";
    for (const std::string& reply :
         {R"([{"access_token":")" + token + R"("}])", R"({"access_token":")" + token + R"(", "x": })"}) {
        SCOPED_TRACE(reply);
        State.Controls.mLog.clear();
        Override("application.authenticate", 200, reply);
        Client->Login();
        EXPECT_TRUE(State.aToken.empty());
        const std::string all = AllLog();
        EXPECT_NE(all.find("Resposta do servidor não é um objeto JSON: "), std::string::npos) << all;
        EXPECT_NE(all.find(R"("access_token":"***")"), std::string::npos) << all;
        EXPECT_EQ(all.find(token.substr(4, 12)), std::string::npos) << all;
    }
}

// The token goes back in a header of every later request: one holding a line break (or any control
// character) would let the service's reply add headers to them.
TEST_F(CloudClientTest, TokenWithControlCharactersIsAFailedLogin) {
    // Each string is JSON-escaped, so the reply decodes to a token that holds CR LF, LF, NUL, a
    // tab or DEL.
    for (const std::string& escaped :
         {std::string(R"(abc\r\nX-Injected: 1)"), std::string(R"(abc\n)"), std::string(R"(a\u0000b)"),
          std::string(R"(a\tb)"), std::string(R"(a\u007fb)")}) {
        SCOPED_TRACE(escaped);
        State.Controls.mLog.clear();
        State.aToken = "stale";
        Override("application.authenticate", 200, R"({"access_token":")" + escaped + R"("})");
        Client->Login();
        EXPECT_TRUE(State.aToken.empty());
        EXPECT_TRUE(Logged("Token de sessão recusado: contém caracteres de controle")) << AllLog();
        EXPECT_FALSE(Logged("Logado com sucesso"));
    }
    // The simulator's ordinary reply is expected here, so the refusals above leave the client able
    // to log in.
    Client->Login();
    EXPECT_FALSE(State.aToken.empty()) << "a plain token is taken as before";
}

// The reply fills the activation code, version and signature. The request sends a fixed
// satIdentifier1 body with the session token and no static token.
TEST_F(CloudClientTest, FetchSatConfigReadsTheSettingsWithTheSessionToken) {
    LoginOk();
    Sim.AdminPost("sat-config", R"({"activationCode":"123456789","version":"0.08","signature":"SIGNAC"})");
    Client->FetchSatConfig();
    EXPECT_EQ(State.fCodigoAtivacao, "123456789");
    EXPECT_EQ(State.fVersaoSAT, "0.08");
    EXPECT_EQ(State.fAssinatura, "SIGNAC");
    const json request = LastRequest();
    EXPECT_EQ(request["path"], "/rpc/v1/fiscal.get-sat-transmitter");
    EXPECT_EQ(request["body"], R"({"satIdentifier1":"sat_identifier1"})");
    ExpectHeaders(request, nullptr, "", State.aToken);

    // "[]": nothing configured, the values of the previous session stay.
    Sim.AdminPost("sat-config", "null");
    Client->FetchSatConfig();
    EXPECT_EQ(State.fAssinatura, "SIGNAC");
}

// Expiring the tokens makes the config call unauthorized. The client logs, shows one balloon and
// logs in again, getting a new token. This call does not repeat the fetch, so the signature stays
// KEPT.
TEST_F(CloudClientTest, FetchSatConfigLogsInAgainOnInvalidToken) {
    LoginOk();
    const std::string oldToken = State.aToken;
    State.fAssinatura = "KEPT";
    Sim.AdminPost("sat-config", R"({"activationCode":"1","version":"0.07","signature":"NEW"})");
    Sim.AdminPost("expire-tokens", "");
    Client->FetchSatConfig();
    EXPECT_EQ(State.fAssinatura, "KEPT");
    EXPECT_TRUE(Logged("Refazendo login"));
    ASSERT_EQ(Dialogs.Balloons().size(), 1u);
    EXPECT_EQ(Dialogs.Balloons()[0].title, "Pravelo SAT");
    EXPECT_EQ(Dialogs.Balloons()[0].text, "Tentando refazer a conexão");
    EXPECT_EQ(State.Controls.BalloonText, "Tentando refazer a conexão");
    EXPECT_FALSE(State.aToken.empty());
    EXPECT_NE(State.aToken, oldToken);
}

// A reply without version throws an Other-kind error after activationCode has already been stored,
// so the fields are assigned one by one as they are read.
TEST_F(CloudClientTest, FetchSatConfigFailuresReachTheCaller) {
    LoginOk();
    State.fCodigoAtivacao = "OLD";
    Override("fiscal.get-sat-transmitter", 200, R"({"activationCode":"NEW","signature":"S"})");
    try {
        Client->FetchSatConfig();
        FAIL();
    } catch (const ERemoteCallError& error) {
        EXPECT_EQ(error.Kind(), ERemoteCallError::TKind::Other);
        EXPECT_NE(std::string(error.what()).find("version"), std::string::npos);
    }
    EXPECT_EQ(State.fCodigoAtivacao, "NEW");

    // Other HTTP errors are ignored.
    Override("fiscal.get-sat-transmitter", 500, R"({"error":"boom"})");
    EXPECT_NO_THROW(Client->FetchSatConfig());

    // The drop fault turns the next call into a Transport-kind error that reaches the caller.
    Sim.AdminPost("fault", R"({"mode":"drop","count":1})");
    try {
        Client->FetchSatConfig();
        FAIL();
    } catch (const ERemoteCallError& error) {
        EXPECT_EQ(error.Kind(), ERemoteCallError::TKind::Transport);
        EXPECT_EQ(std::string(error.what()).rfind("Socket Error # ", 0), 0u) << error.what();
    }
}

// The job's sat_id and XML are stored, and status "1" leaves the cancellation flag false (status
// 3, below, sets it). A poll sends the S@T static token along with the session.
TEST_F(CloudClientTest, FetchSatJobReadsTheFirstJobAndSendsTheStaticToken) {
    LoginOk();
    Sim.AdminPost("sat-jobs", R"({"xml_content":"<NFe>venda</NFe>","status":"1","sat_id":41})");
    Client->FetchSatJob();
    EXPECT_EQ(State.aSAT_id, 41);
    EXPECT_EQ(State.aXML, "<NFe>venda</NFe>");
    EXPECT_FALSE(State.aCancelamentoSAT);
    const json request = LastRequest();
    EXPECT_EQ(request["path"], "/rpc/v1/fiscal.sat-first-item-on-queue");
    EXPECT_EQ(request["body"], R"({"satIdentifier1":"sat_identifier1"})");
    ExpectHeaders(request, "sat-authorization", kSatToken, State.aToken);
}

// With nothing queued, the previous job is cleared to id 0 and empty XML; an empty body is not an
// error either.
TEST_F(CloudClientTest, FetchSatJobWithEmptyQueueClearsTheJob) {
    LoginOk();
    State.aSAT_id = 5;
    State.aXML = "old";
    Client->FetchSatJob();
    EXPECT_EQ(State.aSAT_id, 0);
    EXPECT_TRUE(State.aXML.empty());
    Override("fiscal.sat-first-item-on-queue", 200, "");
    EXPECT_NO_THROW(Client->FetchSatJob());
}

// Replies that are not JSON, that lack sat_id, that have a non-numeric sat_id, or that have id 0
// throw ESilentAbort and leave no job; the session survives each one.
TEST_F(CloudClientTest, UnreadableSatJobsAbortTheCycleSilently) {
    LoginOk();
    for (const char* reply : {"not json", R"({"xml_content":"x","status":"1"})",
                              R"({"xml_content":"x","status":"1","sat_id":"abc"})", R"({"sat_id":0})"}) {
        Override("fiscal.sat-first-item-on-queue", 200, reply);
        EXPECT_THROW(Client->FetchSatJob(), common::ESilentAbort) << reply;
        EXPECT_EQ(State.aSAT_id, 0);
    }
    EXPECT_FALSE(State.aToken.empty());
}

// With a 64 KiB limit, a 100 KiB body is refused as a failed request: nothing is thrown and no job
// is taken.
TEST_F(CloudClientTest, OversizedQueueReplyIsAFailedRequestNotAJob) {
    LoginOk();
    Settings.MaxReplyBytes = 64 * 1024;
    MakeClient();
    Override("fiscal.sat-first-item-on-queue", 200,
             R"({"sat_id":1,"status":"1","xml_content":")" + std::string(100 * 1024, 'a') + "\"}");
    EXPECT_NO_THROW(Client->FetchSatJob());
    EXPECT_EQ(State.aSAT_id, 0);
    EXPECT_TRUE(State.aXML.empty());
}

// A S@T queue failure that is neither a lost connection nor an expired session is logged when it
// appears and when it changes, not at every tick.
TEST_F(CloudClientTest, OtherSatQueueFailuresAreLoggedWhenTheyAppearAndWhenTheyChange) {
    LoginOk();
    Settings.MaxReplyBytes = 64 * 1024;
    MakeClient();
    const std::string oversized =
        R"({"sat_id":1,"status":"1","xml_content":")" + std::string(100 * 1024, 'a') + "\"}";
    const std::string tooLarge =
        "Falha ao buscar a fila S@T: Resposta do servidor maior que o limite de 65536 bytes";
    const std::string serverError = "Falha ao buscar a fila S@T: HTTP/1.1 500 Internal Server Error";
    // Ticks 1 to 3 repeat the oversize failure, which is logged once. Tick 4 is a new failure, a
    // 500, which is logged; tick 5 repeats it. Tick 6 switches back to oversize and logs a second
    // line. Tick 7's empty queue ends the failure, so tick 8's oversize logs a third line.
    const struct {
        int status;
        std::string body;
        int tooLargeLines;  // lines of each failure in the log after this tick
        int serverErrorLines;
    } ticks[] = {
        {200, oversized, 1, 0},
        {200, oversized, 1, 0},
        {200, oversized, 1, 0},
        {500, R"({"error":"Server Error"})", 1, 1},
        {500, R"({"error":"Server Error"})", 1, 1},
        {200, oversized, 2, 1},
        {200, "[]", 2, 1},
        {200, oversized, 3, 1},
    };
    int tick = 0;
    for (const auto& t : ticks) {
        SCOPED_TRACE(++tick);
        Override("fiscal.sat-first-item-on-queue", t.status, t.body);
        EXPECT_NO_THROW(Client->FetchSatJob());
        EXPECT_EQ(CountLogged(tooLarge), t.tooLargeLines) << AllLog();
        EXPECT_EQ(CountLogged(serverError), t.serverErrorLines) << AllLog();
    }
    // None of these failures counts as a lost connection.
    EXPECT_EQ(CountLogged("Falha de conexão"), 0);
}

// The first fetch meets the expired token: it logs in again and shows one balloon, but takes no
// job. The next fetch uses the new token and takes the queued job. Status 3 marks that job as a
// cancellation, and its id comes out as 1.
TEST_F(CloudClientTest, QueueLogsInAgainOnInvalidTokenAndThenFetchesWithTheNewToken) {
    LoginOk();
    Sim.AdminPost("sat-jobs", R"({"xml_content":"<NFe/>","status":3})");
    Sim.AdminPost("expire-tokens", "");
    Client->FetchSatJob();
    EXPECT_EQ(State.aSAT_id, 0);
    EXPECT_TRUE(Logged("Refazendo login"));
    EXPECT_EQ(Dialogs.Balloons().size(), 1u);

    Client->FetchSatJob();
    EXPECT_EQ(State.aSAT_id, 1);
    EXPECT_TRUE(State.aCancelamentoSAT);
}

// A 401 triggers the re-login whatever its body holds.
TEST_F(CloudClientTest, QueueLogsInAgainOn401WhateverTheBody) {
    LoginOk();
    Override("fiscal.sat-first-item-on-queue", 401, "nope");
    Client->FetchSatJob();
    EXPECT_TRUE(Logged("Refazendo login"));
    // A 403 with the phrase in its body is not a token failure: the queue looks at the status line.
    Override("fiscal.sat-first-item-on-queue", 403, R"({"error":"Invalid token"})");
    Client->FetchSatJob();
    EXPECT_EQ(CountLogged("Refazendo login"), 1);
}

// A dropped connection logs the retry message and runs the event loop exactly once, with no
// re-login.
TEST_F(CloudClientTest, QueueTransportFailureLogsAndLetsMessagesRun) {
    LoginOk();
    const int pumped = Loop.ProcessMessagesCount();
    Sim.AdminPost("fault", R"({"mode":"drop","count":1})");
    Client->FetchSatJob();
    EXPECT_EQ(State.aSAT_id, 0);
    EXPECT_TRUE(Logged("Falha de conexão com o servidor, tentando se conectar novamente!"));
    EXPECT_EQ(Loop.ProcessMessagesCount(), pumped + 1);
    EXPECT_FALSE(Logged("Refazendo login"));
}

// With a 1 s read limit, a server that stays silent for 2.5 s is treated like a dropped
// connection.
TEST_F(CloudClientTest, QueueStallPastTheReadTimeoutCountsAsALostConnection) {
    LoginOk();
    Settings.ReadTimeoutSeconds = 1;
    MakeClient();
    Sim.AdminPost("fault", R"({"mode":"slow","delay_ms":2500,"count":1})");
    Client->FetchSatJob();
    EXPECT_TRUE(Logged("Falha de conexão com o servidor, tentando se conectar novamente!")) << AllLog();
}

// The first download opens a connection that the second one reuses. A 4 s silence against a 1 s
// read limit must then throw, so the limit also applies to a reused connection.
TEST_F(CloudClientTest, DownloadStallOnAReusedConnectionFailsAtTheReadTimeout) {
    LoginOk();
    Settings.ReadTimeoutSeconds = 1;
    MakeClient();
    Sim.AdminPost("documents/nota.xml", "<NFe/>");
    const std::string url = "https://" + Sim.Host() + "/documents/nota.xml";
    const std::string path = (Folder / "nota.xml").string();
    Client->DownloadDocument(url, path);
    // The session's connection is reused now; the service accepts the request and stays silent
    // longer than the stall limit.
    Sim.AdminPost("fault", R"({"mode":"slow","delay_ms":4000,"count":1,"method":"documents"})");
    EXPECT_THROW(Client->DownloadDocument(url, path), ERemoteCallError);
}

TEST_F(CloudClientTest, AReplyThatDripsPastTheTotalLimitIsALostConnection) {
    LoginOk();
    Settings.ReadTimeoutSeconds = 2;
    // The total limit is below the read limit, so only it can end this post. The 48-byte body in
    // 4-byte pieces makes 12 pieces, 300 ms apart.
    Settings.TotalTimeoutSeconds = 1;
    MakeClient();
    // Each piece comes well within the read limit; the whole reply would take about 4 s.
    Sim.AdminPost("override", json{{"method", "fiscal.sat-first-item-on-queue"},
                                   {"status", 200},
                                   {"body", R"({"xml_content":"<NFe/>","sat_id":7,"status":"1"})"},
                                   {"piece_bytes", 4},
                                   {"delay_ms", 300}}
                                  .dump());
    Client->FetchSatJob();
    EXPECT_EQ(State.aSAT_id, 0);
    EXPECT_TRUE(Logged("Falha de conexão com o servidor, tentando se conectar novamente!")) << AllLog();
}

// Uses its own CA and server so that resumption can be observed; it posts results because each
// such call opens its own connection.
TEST_F(CloudClientTest, CallsResumeTheTlsSessionOfEarlierConnectionsAndStillVerifyNewServers) {
    const test_support::TTestCa ca;
    const std::string caFile = (Folder / "ca.pem").string();
    ca.WriteCertificate(caFile);
    auto server = std::make_unique<TTestHttpsServer>(ca, TTestHttpsServer::TBehaviour::Answer);
    Settings.ProductionHost = server->Host();
    Settings.CAFile = caFile;
    MakeClient();
    State.aSAT_id = 7;
    State.AXML_Retorno = "<CFe/>";
    // Each call makes its own connection; all but the first resume the session.
    for (int call = 0; call < 3; ++call) {
        // PostSatResult returns true when the server answers; the job id and result set above give
        // it something to send.
        ASSERT_TRUE(Client->PostSatResult(true)) << AllLog();
    }
    EXPECT_EQ(server->Resumed(), (std::vector<bool>{false, true, true}));

    // The service's address now answers with a certificate the CA did not issue.
    const int port = server->Port();
    server.reset();
    const test_support::TTestCa stranger;
    TTestHttpsServer impostor(stranger, TTestHttpsServer::TBehaviour::Answer, port);
    try {
        Client->PostSatResult(true);
        ADD_FAILURE() << "a server the CA did not sign was trusted";
    } catch (const ERemoteCallError& error) {
        EXPECT_EQ(error.Kind(), ERemoteCallError::TKind::Other) << error.what();
    }
    EXPECT_EQ(impostor.Requests(), 0u);
}

// Established TCP connections of this process to a port on 127.0.0.1, as the kernel lists them
// (the in-process servers' own ends have that port as their local one, so only clients count).
std::size_t EstablishedConnectionsTo(int port) {
    // Skips the header row, then reads slot, local address, remote address and state from each
    // row. State "01" means established, and the remote port is hex after the colon; for example,
    // ":1F90" is port 8080.
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);
    std::size_t count = 0;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        const std::size_t colon = remote.find(':');
        if (state == "01" && colon != std::string::npos &&
            std::stoi(remote.substr(colon + 1), nullptr, 16) == port) {
            ++count;
        }
    }
    return count;
}

// The number of different ports, which is the number of different connections used.
std::size_t Distinct(const std::vector<int>& ports) {
    return std::set<int>(ports.begin(), ports.end()).size();
}

// A client of the cloud client pointed at an in-process HTTPS server that answers "[]" to anything.
class PollConnectionTest : public CloudClientTest {
protected:
    // Ca is declared before Server, so it exists when the initializer builds the server. The body
    // then writes the CA file under the base's Folder and rebuilds the client against this server.
    PollConnectionTest()
        : Server(std::make_unique<TTestHttpsServer>(Ca, TTestHttpsServer::TBehaviour::Answer)) {
        Ca.WriteCertificate((Folder / "ca.pem").string());
        Settings.ProductionHost = Server->Host();
        Settings.CAFile = (Folder / "ca.pem").string();
        MakeClient();
    }
    // The client is destroyed while Server still exists; otherwise the base's Client would outlive
    // the server its kept connections point to.
    ~PollConnectionTest() override { Client.reset(); }

    // This server's answer holds no job, so every poll must leave the id at 0.
    void PollSat() {
        Client->FetchSatJob();
        EXPECT_EQ(State.aSAT_id, 0);
    }
    void PollNfe() {
        Client->FetchNfeJob();
        EXPECT_EQ(State.FNFE_id, 0);
    }

    const test_support::TTestCa Ca;
    std::unique_ptr<TTestHttpsServer> Server;
};

// Each poller keeps one connection for its polls; the results and the other poller never use it.
TEST_F(PollConnectionTest, EachPollerKeepsOneConnectionAndOtherCallsMakeTheirOwn) {
    State.AXML_Retorno = "<CFe/>";
    // S: S@T poll, N: NF-e poll, R: a result, L: a login (this server's answer holds no token).
    const std::string calls = "LSSRSNRNSNL";
    for (const char call : calls) {
        switch (call) {
            case 'S':
                PollSat();
                break;
            case 'N':
                PollNfe();
                break;
            case 'L':
                Client->Login();
                break;
            default:
                ASSERT_TRUE(Client->PostSatResult(true)) << AllLog();
        }
    }
    // The server records one client port per request, in order, so ports[i] belongs to calls[i].
    const std::vector<int> ports = Server->ClientPorts();
    ASSERT_EQ(ports.size(), calls.size());
    std::map<char, std::vector<int>> byKind;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        byKind[calls[i]].push_back(ports[i]);
    }
    EXPECT_EQ(Distinct(byKind['S']), 1u);
    EXPECT_EQ(Distinct(byKind['N']), 1u);
    EXPECT_NE(byKind['S'][0], byKind['N'][0]);
    // The two results use two separate connections.
    EXPECT_EQ(Distinct(byKind['R']), 2u);
    // The logins go on the session's own persistent connection.
    EXPECT_EQ(Distinct(byKind['L']), 1u);
    for (const char other : {'R', 'L'}) {
        for (const int port : byKind[other]) {
            EXPECT_NE(port, byKind['S'][0]) << other;
            EXPECT_NE(port, byKind['N'][0]) << other;
        }
    }
    // The pollers' and the session's connections stay open, the results' are closed.
    EXPECT_EQ(EstablishedConnectionsTo(Server->Port()), 3u);
    // Each poller connected once, with a full handshake.
    const std::vector<bool> resumed = Server->Resumed();
    // Only the polls are checked: the first poll of each kind opens its connection with a full
    // handshake, and the later polls reuse that connection.
    for (std::size_t i = 0; i < calls.size(); ++i) {
        if (calls[i] == 'S' || calls[i] == 'N') {
            EXPECT_FALSE(resumed[i]) << i;
        }
    }
}

// Each poll restarts the one-minute idle count. 59 s after the second poll the connection is still
// open, one more second closes it, and the third poll connects anew from a different port.
TEST_F(PollConnectionTest, AConnectionUnusedForAMinuteIsClosedAndTheNextPollMakesAFullHandshake) {
    PollSat();
    Loop.RunFor(std::chrono::seconds(59));
    PollSat();
    Loop.RunFor(std::chrono::seconds(59));
    EXPECT_EQ(EstablishedConnectionsTo(Server->Port()), 1u) << "each poll counts the minute afresh";
    Loop.RunFor(std::chrono::seconds(1));
    EXPECT_EQ(EstablishedConnectionsTo(Server->Port()), 0u);
    PollSat();
    const std::vector<int> ports = Server->ClientPorts();
    ASSERT_EQ(ports.size(), 3u);
    EXPECT_EQ(ports[0], ports[1]);
    EXPECT_NE(ports[1], ports[2]);
    // The poller resumes no session: the new connection's certificate is verified in full.
    EXPECT_EQ(Server->Resumed(), (std::vector<bool>{false, false, false}));
}

// After the idle limit, the poller reconnects to an impostor with another CA. The poll fails in
// the handshake, is logged once as a queue failure, and leaves no connection open.
TEST_F(PollConnectionTest, ANewConnectionOfAPollerVerifiesTheCertificate) {
    PollSat();
    Loop.RunFor(integrator::TCloudClient::kPollConnectionIdleLimit);
    // The service's address now answers with a certificate its CA did not issue.
    const int port = Server->Port();
    Server.reset();
    const test_support::TTestCa stranger;
    TTestHttpsServer impostor(stranger, TTestHttpsServer::TBehaviour::Answer, port);
    PollSat();
    EXPECT_EQ(impostor.Requests(), 0u);
    EXPECT_EQ(CountLogged("Falha ao buscar a fila S@T: "), 1) << AllLog();
    EXPECT_EQ(EstablishedConnectionsTo(port), 0u);
}

// Whatever went wrong with a poll, the next one starts on a new connection.
TEST_F(CloudClientTest, AFailedPollClosesItsConnection) {
    const struct {
        const char* name;
        std::string fault;  // an override of the queue's answer, or a fault mode
        bool isFaultMode;
    } cases[] = {
        {"server error", R"({"status":500,"body":"boom"})", false},
        {"expired session", R"({"status":401,"body":"x"})", false},
        {"unreadable job", R"({"status":200,"body":"{\"sat_id\":"})", false},
        {"cut reply", R"({"mode":"drop","count":1})", true},
    };
    LoginOk();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto poll = [this] {
            try {
                Client->FetchSatJob();
            } catch (const common::ESilentAbort&) {
                // The unreadable job ends the cycle, as it should.
            }
        };
        poll();
        if (c.isFaultMode) {
            Sim.AdminPost("fault", c.fault);
        } else {
            // Override rows carry only status and body; the method name is added here.
            json override = json::parse(c.fault);
            override["method"] = "fiscal.sat-first-item-on-queue";
            Sim.AdminPost("override", override.dump());
        }
        poll();
        poll();
        std::vector<int> ports;
        for (const json& request : Requests()) {
            if (request["path"] == "/rpc/v1/fiscal.sat-first-item-on-queue") {
                ports.push_back(request["client_port"]);
            }
        }
        // Earlier rows' requests are still in the list, so only the last three are compared.
        ASSERT_GE(ports.size(), 3u);
        ports.erase(ports.begin(), ports.end() - 3);
        EXPECT_EQ(ports[0], ports[1]) << "the failed poll was not made on the kept connection";
        EXPECT_NE(ports[1], ports[2]);
    }
}

TEST_F(CloudClientTest, PostSatResultSendsPureAsciiAndLogsTheAnswer) {
    LoginOk();
    Sim.AdminPost("sat-jobs", R"({"xml_content":"<NFe/>","sat_id":7})");
    State.aSAT_id = 7;
    State.aCancelamentoSAT = false;
    State.AXML_Retorno = "<CFe><xNome>João & Cia</xNome></CFe>";
    Client->PostSatResult(true);
    const json request = LastRequest();
    EXPECT_EQ(request["path"], "/rpc/v1/fiscal.send-sat-xml-response");
    EXPECT_EQ(request["body"],
              R"({"file":"<CFe><xNome>Jo\u00E3o & Cia<\/xNome><\/CFe>","isCancellation":false,"satId":7})");
    ExpectHeaders(request, "sat-authorization", kSatToken, State.aToken);
    EXPECT_TRUE(Logged(" SatID = 7 "));
    EXPECT_EQ(json::parse(Sim.AdminGet("queues"))["sat"].size(), 0u);
}

// A failure sends an empty file plus the error text, escaped the same way. The simulator's refusal
// body is logged after FALHA.
TEST_F(CloudClientTest, PostSatResultOfAFailureCarriesTheErrorAndLogsRefusals) {
    LoginOk();
    State.aSAT_id = 9;
    State.aCancelamentoSAT = true;
    State.AXML_Retorno = "FALHA:123|07001|Código não confere";
    Client->PostSatResult(false);
    EXPECT_EQ(
        LastRequest()["body"],
        R"({"file":"","isCancellation":true,"satId":9,"error":"FALHA:123|07001|C\u00F3digo n\u00E3o confere"})");
    // The simulator has no job 9 and refuses the result.
    EXPECT_TRUE(Logged(R"( SatID = 9 FALHA: {"error":"SAT job 9 not found."})")) << AllLog();
}

// With the simulator stopped, the post throws a Transport-kind error instead of logging it.
TEST_F(CloudClientTest, PostSatResultTransportFailureReachesTheCycle) {
    LoginOk();
    State.aSAT_id = 3;
    Sim.Stop();
    try {
        Client->PostSatResult(true);
        FAIL();
    } catch (const ERemoteCallError& error) {
        EXPECT_EQ(error.Kind(), ERemoteCallError::TKind::Transport);
    }
}

// An NF-e poll sends an empty body with the a3-authorization token. The job's xml_url goes into
// aXML, the old justification is cleared, and printDanfe true leaves FPrintDANFE non-empty.
TEST_F(NfeCloudClientTest, FetchNfeJobSendsNoBodyAndReadsTheJob) {
    LoginOk();
    State.Controls.chkSaveLog.Checked = true;
    Sim.AdminPost("nfe-jobs", R"({"nfe_id":21,"action":"transmission","xml_url":"https://h/21.xml",
        "nfe_serie":"1","nfe_modelo":"65","printDanfe":true})");
    State.FJustificativa = "old";
    Client->FetchNfeJob();
    EXPECT_EQ(State.FNFE_id, 21);
    EXPECT_EQ(State.FAction, "transmission");
    EXPECT_EQ(State.aXML, "https://h/21.xml");
    EXPECT_EQ(State.FNFe_modelo, "65");
    EXPECT_TRUE(State.FJustificativa.empty());
    EXPECT_FALSE(State.FPrintDANFE.empty());
    const json request = LastRequest();
    EXPECT_EQ(request["path"], "/rpc/v1/fiscal.a3-first-item-on-queue");
    EXPECT_EQ(request["body"], "");
    ExpectHeaders(request, "a3-authorization", kNfeToken, State.aToken);
    // The job reply is saved to a log file.
    ASSERT_TRUE(fs::exists(Folder / "IntegradorLog"));
    // With chkSaveLog checked, exactly one file is saved for the reply.
    EXPECT_EQ(std::distance(fs::directory_iterator(Folder / "IntegradorLog"), fs::directory_iterator()), 1);
}

// Three forms of empty reply clear the job without an error. An invalidate job needs no nfe_id. A
// job without nfe_id for another action, or a reply that is not JSON, throws ESilentAbort.
TEST_F(NfeCloudClientTest, EmptyAnswersAndJobsWithoutIdOrAction) {
    LoginOk();
    for (const char* empty : {"[]", "", "Response"}) {
        State.FNFE_id = 4;
        Override("fiscal.a3-first-item-on-queue", 200, empty);
        EXPECT_NO_THROW(Client->FetchNfeJob()) << empty;
        EXPECT_EQ(State.FNFE_id, 0);
    }
    Override(
        "fiscal.a3-first-item-on-queue", 200,
        R"({"action":"invalidate","uf":"SP","serie":"1","modelo":"55","identification":"1","from":1,"to":2})");
    EXPECT_NO_THROW(Client->FetchNfeJob());
    EXPECT_EQ(State.FAction, "invalidate");
    for (const char* unreadable : {R"({"action":"cancel","nfe_serie":"1","nfe_modelo":"55"})", "garbage"}) {
        State.FAction.clear();
        Override("fiscal.a3-first-item-on-queue", 200, unreadable);
        EXPECT_THROW(Client->FetchNfeJob(), common::ESilentAbort) << unreadable;
    }
}

// A 500 on the queue is logged with its status line in NF-e mode.
TEST_F(NfeCloudClientTest, QueueFailuresAreLoggedInNfeMode) {
    LoginOk();
    Override("fiscal.a3-first-item-on-queue", 500, "boom");
    Client->FetchNfeJob();
    EXPECT_TRUE(Logged("HTTP/1.1 500 Internal Server Error")) << AllLog();

    // A re-login refused inside the queue request leaves the tick without a job.
    Override("fiscal.a3-first-item-on-queue", 401, "x");
    // The queue's 401 forces a re-login, which is refused here; the tick ends with no job and
    // nothing thrown.
    Override("application.authenticate", 401, R"({"error":"These credentials do not match our records."})");
    EXPECT_NO_THROW(Client->FetchNfeJob());
    EXPECT_EQ(State.FNFE_id, 0);
    EXPECT_TRUE(Logged("Login ou senha inválido!"));
}

// The rows show the body rules. nfeId is left out when the id is 0, and printDanfe appears in
// params only when it is set. A failure sends file "ERROR" and an error text with its accents
// removed (Rejeição becomes Rejeicao). A success escapes CR LF, backslash and slash but keeps é
// raw.
TEST_F(NfeCloudClientTest, PostNfeResultBodies) {
    LoginOk();
    const struct {
        const char* name;
        std::int32_t id;
        const char* action;
        bool printDanfe;
        bool success;
        const char* result;
        const char* body;
    } cases[] = {
        {"success", 5, "transmission", false, true, "<nfeProc>\r\nJosé \\ a</nfeProc>",
         R"({"nfeId":5,"action":"transmission","params":{"id":5,"action":"transmission","justification":"Erro de valor"},)"
         R"("file":"<nfeProc>\r\nJosé \\\\ a<\/nfeProc>"})"},
        {"failure_is_accent_free", 6, "cancel", true, false, "Rejeição: \"Duplicidade\"",
         R"({"nfeId":6,"action":"cancel","params":{"id":6,"printDanfe":true,"action":"cancel","justification":"Erro de valor"},)"
         R"("file":"ERROR","error":"Rejeicao: \"Duplicidade\""})"},
        {"invalidate_without_id", 0, "invalidate", false, true, "<retInutNFe/>",
         R"({"action":"invalidate","params":{"id":0,"action":"invalidate","justification":"Erro de valor"},)"
         R"("file":"<retInutNFe\/>"})"},
        {"action_is_escaped", 8, "x\"y", false, true, "ok",
         R"({"nfeId":8,"action":"x\"y","params":{"id":8,"action":"x\"y","justification":"Erro de valor"},"file":"ok"})"},
    };
    for (const auto& c : cases) {
        State.FNFE_id = c.id;
        State.FAction = c.action;
        State.FPrintDANFE = c.printDanfe ? "true" : "";
        State.FJustificativa = "Erro de valor";
        State.AXML_Retorno = c.result;
        Client->PostNfeResult(c.success);
        EXPECT_EQ(LastRequest()["body"], c.body) << c.name;
        ExpectHeaders(LastRequest(), "a3-authorization", kNfeToken, State.aToken);
    }
    // After posting, AXML_Retorno still holds the last row's result.
    EXPECT_EQ(State.AXML_Retorno, "ok");
}

// A success is logged with the id and a double space before "=". A 422 logs FALHA followed by the
// reply body. A 12000-byte 500 body is logged at least up to its first 9999 bytes.
TEST_F(NfeCloudClientTest, PostNfeResultLogsTheAnswer) {
    LoginOk();
    Sim.AdminPost("nfe-jobs",
                  R"({"nfe_id":11,"action":"consult","uf":"SP","nfe_serie":"1","nfe_modelo":"55"})");
    State.FNFE_id = 11;
    State.FAction = "consult";
    State.AXML_Retorno = "<retConsSitNFe/>";
    Client->PostNfeResult(true);
    EXPECT_TRUE(Logged(" nfeId  = 11 ")) << AllLog();

    Override("fiscal.a3-xml-receiver", 422, R"({"message":"bad xml","nfe-url":"https://secret/x"})");
    Client->PostNfeResult(true);
    EXPECT_TRUE(Logged(R"( nfeId = 11 FALHA: {"message":"bad xml",")")) << AllLog();

    const std::string longBody(12000, 'e');
    Override("fiscal.a3-xml-receiver", 500, longBody);
    Client->PostNfeResult(true);
    EXPECT_TRUE(Logged(" nfeId = 11 FALHA: " + longBody.substr(0, 9999))) << AllLog().size();
}

// In the detailed trace both token headers appear as ***, the static token never appears, and one
// file is saved.
TEST_F(NfeCloudClientTest, PostNfeResultIsTracedWithTokensMaskedAndSaved) {
    LoginOk();
    State.Controls.chkLogDetalhado.Checked = true;
    State.Controls.chkSaveLog.Checked = true;
    State.FNFE_id = 2;
    State.FAction = "cancel";
    State.AXML_Retorno = "<ok/>";
    Client->PostNfeResult(true);
    const std::string all = AllLog();
    EXPECT_NE(all.find("POST /rpc/v1/fiscal.a3-xml-receiver"), std::string::npos) << all;
    EXPECT_NE(all.find("a3-authorization: ***"), std::string::npos) << all;
    EXPECT_NE(all.find("Authorization-Pravelo: ***"), std::string::npos) << all;
    EXPECT_EQ(all.find(kNfeToken), std::string::npos);
    EXPECT_EQ(std::distance(fs::directory_iterator(Folder / "IntegradorLog"), fs::directory_iterator()), 1);
}

// The body is written byte for byte, with its CRLF and UTF-8 intact, and a download carries no
// session header. A missing document and a file: URL both throw ERemoteCallError.
TEST_F(NfeCloudClientTest, DownloadDocumentWritesTheBodyAsReceived) {
    const std::string document = "<?xml version=\"1.0\"?>\r\n<NFe>\xc3\xa7</NFe>";
    Sim.AdminPost("documents/21.xml", document);
    const fs::path path = Folder / "21.xml";
    Client->DownloadDocument("https://" + Sim.Host() + "/documents/21.xml", path.string());
    // Binary mode, so the CRLF is read back exactly as written.
    std::ifstream in(path, std::ios::binary);
    const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(written, document);
    EXPECT_EQ(Header(LastRequest(), "Authorization-Pravelo"), "<absent>");

    EXPECT_THROW(Client->DownloadDocument("https://" + Sim.Host() + "/documents/none.xml", path.string()),
                 ERemoteCallError);
    EXPECT_THROW(Client->DownloadDocument("file:///etc/passwd", path.string()), ERemoteCallError);
}

}  // namespace
