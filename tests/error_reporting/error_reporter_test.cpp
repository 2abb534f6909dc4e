/*
 * Tests the error reporter in four layers: naming of OS versions, the JSON body of an event,
 * naming of the temporary event file, and the whole reporter against a simulator process and
 * against in-process servers that stall. Each fixture builds a reporter in a temp folder named
 * after the process id and the test, and points it at a host and a CA file. The tests then read
 * back what the dialog recorder and the simulator saw. Posts run in the background, so a test must
 * call WaitForPendingReports, or destroy the reporter, before it inspects the simulator or the tmp
 * folder.
 */
#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>

#include "common/silent_abort.h"
#include "error_reporting/error_reporter.h"
#include "error_reporting/event_file.h"
#include "tests/support/lorimax_sim_process.h"
#include "tests/support/recording_dialogs.h"
#include "tests/support/test_https_server.h"

namespace {

namespace fs = std::filesystem;
using error_reporting::TOsVersion;
using nlohmann::json;
using test_support::TTestHttpsServer;

TEST(WindowsVersionNameTest, NamesEachKnownVersion) {
    using F = TOsVersion::TFamily;
    const struct {
        TOsVersion version;
        const char* name;
    } cases[] = {
        {{F::Win9x, 4, 0, ""}, "Win95"},
        {{F::Win9x, 4, 10, ""}, "Win98"},
        {{F::Win9x, 4, 90, ""}, "WinME"},
        {{F::Win9x, 4, 3, ""}, "Unknow"},
        {{F::WinNT, 5, 0, ""}, "Win2k"},
        {{F::WinNT, 5, 1, ""}, "WinXP"},
        {{F::WinNT, 5, 2, ""}, "Win2003"},
        {{F::WinNT, 6, 0, ""}, "WinVista"},
        {{F::WinNT, 6, 1, ""}, "WinSeven"},
        {{F::WinNT, 6, 2, ""}, "Win8"},
        {{F::WinNT, 6, 3, "Windows 8.1 Pro - 6.3 - 9600"}, "Unknow"},
        {{F::WinNT, 10, 0, "Windows 10 Pro - 6.3 - 19045"}, "Win10"},
        {{F::WinNT, 10, 0, "windows 10 home - 6.3 - 22631"}, "Win10"},
        {{F::WinNT, 10, 0, "Windows Server 2022 - 6.3 - 20348"}, "Unknow"},
        {{F::Other, 6, 1, ""}, "Unknow"},
    };
    for (const auto& c : cases) {
        // The product text goes into the failure message because several rows share the same
        // family and numbers and differ only by that text.
        EXPECT_EQ(error_reporting::WindowsVersionNameFor(c.version), c.name) << c.version.ProductText;
    }
    // On the host running these tests, the live lookup returns the same "Unknow" that the fixture
    // tests expect in each event's tags.
    EXPECT_EQ(error_reporting::WindowsVersionName(), "Unknow");
}

TEST(SentryEventBodyTest, MembersInOrderWithEveryFieldEscaped) {
    error_reporting::TSentryData data;
    data.Module = "frmPrincipal";
    data.Function_ = "btIniciar";
    data.Level = "error";
    data.Logger = "N/A";
    data.Environment_ = "production";
    data.WinVersion = "Unknow";
    data.Type_ = "error";
    // One value holds a quote, a CRLF, a backslash and a tab, so a single comparison covers every
    // escaping path.
    data.Value = "PraveloSAT - N/D - frmPrincipal.btIniciar: Falha \"grave\"\r\nem C:\\dados\tfim";
    data.Serial = "N/D";
    data.CNPJ = "N/D";
    EXPECT_EQ(error_reporting::SentryEventBody(data, "PraveloSAT_v1.2.3.4"),
              R"({"transaction":"frmPrincipal.btIniciar","level":"error","release":"PraveloSAT_v1.2.3.4",)"
              R"("logger":"N/A","environment":"production","platform":"other",)"
              R"("tags":{"windows_version,":"Unknow","serial":"N/D","CNPJ":"N/D"},)"
              R"("exception":{"values":[{"type":"error","value":"PraveloSAT - N/D - frmPrincipal.btIniciar: )"
              R"(Falha \"grave\"  em C:\\dados\u0009fim"}]}})");
}

// The generator returns 7 on its first two draws and 8 after that. The first call takes 7.json.
// The second call draws 7 again, finds the name in use, and draws 8, so an existing file is never
// reused.
TEST(EventFileTest, ANameInUseIsDrawnAgain) {
    // The folder does not exist yet and lies two levels below temp, so WriteEventFile has to
    // create it; the cleanup removes its parent.
    const fs::path folder = fs::temp_directory_path() / ("event-file-" + std::to_string(::getpid())) / "tmp";
    int draws = 0;
    const auto sameThenOther = [&] { return ++draws <= 2 ? 7 : 8; };
    const std::string first = error_reporting::WriteEventFile(folder.string(), "one", sameThenOther);
    const std::string second = error_reporting::WriteEventFile(folder.string(), "two", sameThenOther);
    EXPECT_EQ(fs::path(first).filename(), "7.json");
    EXPECT_EQ(fs::path(second).filename(), "8.json");
    std::ifstream in(first);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "one");
    fs::remove_all(folder.parent_path());
}

// The reporter of a program installed in a temp folder, posting to lorimax-sim's store address.
class ErrorReporterTest : public ::testing::Test {
protected:
    // Home is unique per process and per test, so concurrent runs and separate tests never share
    // markers or event files.
    ErrorReporterTest()
        : Home(fs::temp_directory_path() /
               ("reporter-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
        fs::create_directories(Home / "markers");
        Settings.Host = Sim.Host();
        Settings.CAFile = Sim.CAFile();
        Settings.MarkerFolder = (Home / "markers").string();
        // A bound, not a wait: several TLS handshakes at once under a sanitizer on a busy machine are slow.
        Settings.TimeoutSeconds = 60;
    }
    // The error_code overload keeps a failed cleanup from throwing out of a destructor.
    ~ErrorReporterTest() override {
        std::error_code ignored;
        fs::remove_all(Home, ignored);
    }

    // The program path is Home/PraveloSAT and the data folder is Home, so event files go to
    // Home/tmp, which the tests inspect. The lambda returns a copy of focus each time; that copy
    // becomes the event's form and control.
    std::unique_ptr<error_reporting::TErrorReporter> MakeReporter(error_reporting::TFocusInfo focus) {
        return std::make_unique<error_reporting::TErrorReporter>(
            Dialogs, Settings, (Home / "PraveloSAT").string(), Home.string(), [focus] { return focus; });
    }

    // The simulator's admin "results" reply lists the stored events; only its events array is
    // returned.
    json Events() { return json::parse(Sim.AdminGet("results"))["events"]; }

    // The contents are irrelevant; only a file with this name in the marker folder matters.
    void Marker(const char* name) { std::ofstream(Home / "markers" / name) << "x"; }

    test_support::TLorimaxSim Sim;
    fs::path Home;
    test_support::TRecordingDialogs Dialogs;
    error_reporting::TErrorReportingSettings Settings;
};

// Traces the whole path. The box text is a fixed prefix, a CR, then the exception text unchanged.
// The stored event carries the store's project, key and version fields, and the transaction comes
// from the focus pair. In the event value, the newline has become a space.
TEST_F(ErrorReporterTest, UnexpectedErrorIsShownAndPostedToTheStore) {
    auto reporter = MakeReporter({"frmPrincipal", "edtSenha"});
    reporter->HandleUnexpectedError(std::runtime_error("Falha \"X\"\nlinha 2"));
    ASSERT_EQ(Dialogs.Boxes().size(), 1u);
    EXPECT_EQ(Dialogs.Boxes()[0].text, "Ocorreu uma situação inesperada.\rFalha \"X\"\nlinha 2");
    EXPECT_EQ(Dialogs.Boxes()[0].kind, platform::TMessageKind::Information);
    // The box is shown synchronously, but the post runs later, so the simulator can be read only
    // after this wait.
    reporter->WaitForPendingReports();

    const json events = Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["project"], "4406172");
    EXPECT_EQ(events[0]["sentry_key"], "5b1e0c7d9a2f4e6b8c3d1a0f7e9b2a4d");
    EXPECT_EQ(events[0]["sentry_version"], "7");
    const json body = json::parse(events[0]["body"].get<std::string>());
    EXPECT_EQ(body["transaction"], "frmPrincipal.edtSenha");
    EXPECT_EQ(body["environment"], "production");
    EXPECT_EQ(body["release"], "PraveloSAT_v0.1.0.0");
    EXPECT_EQ(body["logger"], "N/A");
    EXPECT_EQ(body["tags"]["windows_version,"], "Unknow");
    EXPECT_EQ(body["exception"]["values"][0]["type"], "error");
    EXPECT_EQ(body["exception"]["values"][0]["value"],
              "PraveloSAT - N/D - frmPrincipal.edtSenha: Falha \"X\" linha 2");
    // The last request the simulator received is the store post; its path embeds the same project
    // value.
    const json request = json::parse(Sim.AdminGet("requests")).back();
    EXPECT_EQ(request["path"], "/api/4406172/store/");
    // The event file exists only while it is posted.
    EXPECT_TRUE(fs::is_empty(Home / "tmp"));
}

// With no marker the environment is production; either marker name gives homologation. Each marker
// is removed before the next row so the rows don't stack.
TEST_F(ErrorReporterTest, MarkerFilesChooseTheEnvironment) {
    const struct {
        const char* marker;
        const char* environment;
    } cases[] = {
        {nullptr, "production"}, {"ErrorsCatch.ini", "homologation"}, {"19378246.ini", "homologation"}};
    for (const auto& c : cases) {
        if (c.marker != nullptr) {
            Marker(c.marker);
        }
        EXPECT_EQ(MakeReporter({})->Environment(), c.environment);
        if (c.marker != nullptr) {
            fs::remove(Home / "markers" / c.marker);
        }
    }
    // Checks that the marker's environment also reaches the posted body, not only the
    // Environment() getter.
    Marker("ErrorsCatch.ini");
    auto reporter = MakeReporter({"frmPrincipal", "btIniciar"});
    reporter->ReportError("error", "m");
    reporter->WaitForPendingReports();
    ASSERT_EQ(Events().size(), 1u);
    EXPECT_EQ(json::parse(Events()[0]["body"].get<std::string>())["environment"], "homologation");
}

// With this marker the box still appears, but nothing is posted and the tmp folder is never
// created.
TEST_F(ErrorReporterTest, DevelopmentMarkerShowsTheBoxButSendsNothing) {
    Marker("22090616.INI");
    auto reporter = MakeReporter({"frmPrincipal", "btIniciar"});
    EXPECT_EQ(reporter->Environment(), "development");
    reporter->HandleUnexpectedError(std::runtime_error("Login ou senha inválido!"));
    reporter->WaitForPendingReports();
    EXPECT_EQ(Dialogs.Boxes().size(), 1u);
    EXPECT_TRUE(Events().empty());
    EXPECT_FALSE(fs::exists(Home / "tmp"));
}

// An empty control name becomes N/A in both the transaction and the value, and a message of only
// spaces becomes N/A.
TEST_F(ErrorReporterTest, NoFocusedControlGivesNotAvailable) {
    auto reporter = MakeReporter({"frmPrincipal", ""});
    reporter->ReportError("error", "  ");
    reporter->WaitForPendingReports();
    ASSERT_EQ(Events().size(), 1u);
    const json body = json::parse(Events()[0]["body"].get<std::string>());
    EXPECT_EQ(body["transaction"], "frmPrincipal.N/A");
    EXPECT_EQ(body["exception"]["values"][0]["value"], "PraveloSAT - N/D - frmPrincipal.N/A: N/A");
}

// ESilentAbort is dropped whether it is passed directly or inside an exception_ptr: no box and no
// event.
TEST_F(ErrorReporterTest, SilentAbortIsIgnored) {
    auto reporter = MakeReporter({"frmPrincipal", "btIniciar"});
    reporter->HandleUnexpectedError(common::ESilentAbort());
    reporter->HandleUnexpectedError(std::make_exception_ptr(common::ESilentAbort()));
    reporter->WaitForPendingReports();
    EXPECT_TRUE(Dialogs.Boxes().empty());
    EXPECT_TRUE(Events().empty());
}

// A thrown int, which is not a std::exception, still produces a box, with a generic text in place
// of a message.
TEST_F(ErrorReporterTest, ErrorsOfAnyKindReachTheBox) {
    auto reporter = MakeReporter({"frmPrincipal", "btIniciar"});
    reporter->HandleUnexpectedError(std::make_exception_ptr(42));
    ASSERT_EQ(Dialogs.Boxes().size(), 1u);
    EXPECT_EQ(Dialogs.Boxes()[0].text, "Ocorreu uma situação inesperada.\rErro desconhecido");
}

// First the simulator drops the connection, then it is stopped outright. Neither failure escapes
// ReportError or the wait, and both event files are deleted.
TEST_F(ErrorReporterTest, ServiceUnreachableOrFailingIsSwallowedAndTheFileRemoved) {
    auto reporter = MakeReporter({"frmPrincipal", "btIniciar"});
    Sim.AdminPost("fault", R"({"mode":"drop"})");
    reporter->ReportError("error", "first");
    reporter->WaitForPendingReports();
    Sim.Stop();
    reporter->ReportError("error", "second");
    reporter->WaitForPendingReports();
    EXPECT_TRUE(fs::is_empty(Home / "tmp"));
}

// Eight reports are queued with no wait between them; the set of distinct values proves every one
// arrived.
TEST_F(ErrorReporterTest, EventsInQuickSuccessionAreAllPosted) {
    auto reporter = MakeReporter({"frmPrincipal", "btIniciar"});
    for (int i = 0; i < 8; ++i) {
        reporter->ReportError("error", "event " + std::to_string(i));
    }
    reporter->WaitForPendingReports();
    std::set<std::string> values;
    for (const json& event : Events()) {
        values.insert(json::parse(event["body"].get<std::string>())["exception"]["values"][0]["value"]);
    }
    EXPECT_EQ(values.size(), 8u);
}

TEST_F(ErrorReporterTest, AnEventReportedJustBeforeExitIsStillPosted) {
    auto reporter = MakeReporter({"frmPrincipal", "btSair"});
    reporter->ReportError("error", "last words");
    // The exit grace lets a post to a service that answers end normally.
    reporter.reset();
    // reset() has returned, so the post has already ended and the simulator holds the event.
    ASSERT_EQ(Events().size(), 1u);
    EXPECT_EQ(json::parse(Events()[0]["body"].get<std::string>())["transaction"], "frmPrincipal.btSair");
}

// A reporter posting to in-process servers that misbehave, trusting a CA made for the test.
class ErrorReporterSlowServiceTest : public ::testing::Test {
protected:
    // The fixture trusts a CA generated in-process and written to Home/ca.pem; each case sets
    // Settings.Host when it makes its reporter, because each case starts its own server.
    ErrorReporterSlowServiceTest()
        : Home(fs::temp_directory_path() /
               ("reporter-slow-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
        fs::create_directories(Home / "markers");
        Ca.WriteCertificate((Home / "ca.pem").string());
        Settings.CAFile = (Home / "ca.pem").string();
        Settings.MarkerFolder = (Home / "markers").string();
    }
    ~ErrorReporterSlowServiceTest() override {
        std::error_code ignored;
        fs::remove_all(Home, ignored);
    }

    std::unique_ptr<error_reporting::TErrorReporter> MakeReporter(const std::string& host) {
        Settings.Host = host;
        return std::make_unique<error_reporting::TErrorReporter>(
            Dialogs, Settings, (Home / "PraveloSAT").string(), Home.string(), [] {
                return error_reporting::TFocusInfo{"frmPrincipal", "btIniciar"};
            });
    }

    test_support::TTestCa Ca;
    fs::path Home;
    test_support::TRecordingDialogs Dialogs;
    error_reporting::TErrorReportingSettings Settings;
};

TEST_F(ErrorReporterSlowServiceTest, ExitAbandonsAPostTheServiceNeverAnswers) {
    // The servers hold a call for kHoldSeconds, well under the Timeout: a reporter that waited for its
    // posts to end would still be there when the server gives up and answers (or closes).
    Settings.TimeoutSeconds = 30;
    // The premise is checked at compile time: if either hold reached the 30 s timeout, answered()
    // could be false even though the reporter had waited.
    static_assert(test_support::TSilentTcpServer::kHoldSeconds < 30 && TTestHttpsServer::kHoldSeconds < 30);
    // Starts a report, waits up to 20 s until the server has the call, then destroys the reporter.
    // A reporter that waited for its post would outlast the server's hold, and answered() would be
    // true.
    const auto exitDuringPost = [&](const std::string& host, const std::function<bool()>& postInFlight,
                                    const std::function<bool()>& answered) {
        auto reporter = MakeReporter(host);
        reporter->ReportError("error", "no answer");
        // An ASSERT inside the lambda returns only from the lambda, skipping the rest of that
        // case.
        ASSERT_TRUE(test_support::WaitFor(postInFlight, 20)) << "the post never reached the server";
        reporter.reset();
        EXPECT_FALSE(answered()) << "the reporter outlived the server's hold";
        // The event file goes even when its post is abandoned.
        EXPECT_TRUE(fs::is_empty(Home / "tmp"));
    };
    {
        SCOPED_TRACE("a listener that never makes the TLS handshake");
        test_support::TSilentTcpServer server;
        exitDuringPost(
            server.Host(), [&] { return server.Accepted() == 1; }, [&] { return server.Answered(); });
    }
    {
        SCOPED_TRACE("a service that reads the event and never answers");
        TTestHttpsServer server(Ca, TTestHttpsServer::TBehaviour::Hold);
        exitDuringPost(
            server.Host(), [&] { return server.Requests() == 1; }, [&] { return server.Answered(); });
    }
}

// Drip sends the answer slowly, so with a 3 s bound the post must end after some, but not all, of
// kDripBytes have arrived.
TEST_F(ErrorReporterSlowServiceTest, TimeoutBoundsTheWholePostOfAnAnswerThatKeepsComing) {
    // A byte a second never trips the stall limit: only a limit on the whole post ends it.
    Settings.TimeoutSeconds = 3;
    TTestHttpsServer server(Ca, TTestHttpsServer::TBehaviour::Drip);
    auto reporter = MakeReporter(server.Host());
    reporter->ReportError("error", "slow answer");
    reporter->WaitForPendingReports();
    const std::size_t dripped = server.DrippedBytes();
    EXPECT_GE(dripped, 1u) << "the answer never began";
    EXPECT_LT(dripped, TTestHttpsServer::kDripBytes) << "the post waited for the whole answer";
    EXPECT_TRUE(fs::is_empty(Home / "tmp"));
}

}  // namespace
