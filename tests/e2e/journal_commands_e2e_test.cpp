// `PraveloSAT --status` and `--journal` run from a shell beside a running headless integrator (real
// processes: PraveloSAT, vexorlink.so to vsat-sim on a pty, lorimax-sim over HTTPS) while the service
// refuses results until they are set aside.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <nlohmann/json.hpp>

#include "integrator/journal/nfe_journal.h"
#include "integrator/journal/run_status.h"
#include "integrator/journal/sat_journal.h"
#include "platform/single_instance.h"
#include "tests/e2e/sat_rig.h"

namespace {

using namespace std::chrono_literals;
using e2e::DemoDocument;

// Bound for the integrator to set a result aside or for the service to receive one; each tool run
// has its own 20 s bound.
constexpr auto kLimit = 40s;
// The simulator's name for posting a S@T result, targeted by FailEvery to refuse every result.
constexpr const char* kPostMethod = "fiscal.send-sat-xml-response";
// The simulator's name for fetching the next S@T job; failing it leaves the poller ticking with no
// work.
constexpr const char* kQueueMethod = "fiscal.sat-first-item-on-queue";

// Exit stays -1 when the tool still ran after its 20 s wait; the TChildProcess destructor then
// ends it.
struct TRun {
    int Exit = -1;
    std::string Out;
    std::string Err;
};

// The search resumes one character after each hit, so overlapping hits count: "aa" in "aaa" gives
// 2.
int Count(const std::string& text, const std::string& part) {
    int count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

class JournalCommandsE2E : public ::testing::Test {
protected:
    void SetUp() override {
        // Integrator is built here rather than as a member because it needs Folder and Cloud
        // first. The vexorlink.cnf line points the library at the simulated device's
        // pseudo-terminal.
        Integrator = std::make_unique<e2e::TIntegrator>(Folder.Path(), Cloud, VEXORLINK_PATH);
        e2e::WriteFile(Integrator->Home() / "vexorlink.cnf", Device.LinePath() + "\n");
        // A fast poller, and a result set aside at its third refusal.
        const std::string ini = e2e::ReadFile(Integrator->Home() / "integrador.ini");
        // The sections go at the end of the generated ini. SetAsideRefusals=3 is why `show` later
        // reports "Recusas seguidas: 3".
        e2e::WriteFile(
            Integrator->Home() / "integrador.ini",
            ini + "[SatCycle]\nPollIntervalMs=300\n[Journal]\nSetAsideRefusals=3\nSetAsideDays=0\n");
    }

    // PraveloSAT with these arguments on the integrator's folder, as a technician runs it.
    TRun Tool(std::vector<std::string> arguments) {
        // Every run points --home at the integrator's folder. ++FRuns numbers the output files,
        // and the err name reuses that number, giving tool1.out and tool1.err, then tool2.out and
        // tool2.err.
        arguments.insert(arguments.begin(), {PRAVELO_SAT_PATH, "--home", Integrator->Home().string()});
        const auto out = Folder.Path() / ("tool" + std::to_string(++FRuns) + ".out");
        const auto err = Folder.Path() / ("tool" + std::to_string(FRuns) + ".err");
        // No environment additions and an empty StdinFile, so standard input is /dev/null: the
        // tool has no terminal to ask on, and only `--yes` confirms a drop.
        e2e::TChildProcess tool({arguments, Folder.Path(), {}, {}, out, err});
        TRun run;
        run.Exit = tool.Wait(20s);
        run.Out = e2e::ReadFile(out);
        run.Err = e2e::ReadFile(err);
        return run;
    }

    // The service refuses every result it is sent (or, with `kQueueMethod`, fails every fetch instead
    // and accepts the results).
    void FailEvery(const char* method) {
        // Each call changes the simulator's single fault, so a later FailEvery undoes the refusal
        // an earlier one set up.
        Cloud.Sim().AdminPost("fault", nlohmann::json{{"mode", "http500"}, {"method", method}}.dump());
    }

    std::string Log() const { return e2e::ReadFile(Integrator->Home() / "stdout.log"); }

    // Polls stdout.log for the message that the result was refused and set aside.
    bool WaitForSetAside(const std::string& id) {
        return e2e::WaitFor(
            [&] { return Log().find("resultado " + id + " foi recusado") != std::string::npos; }, kLimit);
    }

    // Five more queue requests are enough ticks for a stray post or repeat to have happened;
    // ASSERT_TRUE ends only this helper on timeout, not the test.
    void LetTicksPass() {
        const int before = Cloud.QueueRequests();
        ASSERT_TRUE(e2e::WaitFor([&] { return Cloud.QueueRequests() >= before + 5; }, 20s));
    }

    e2e::TTestFolder Folder;
    e2e::TShopCloud Cloud;
    // Members are built in declaration order, so Folder must come before Device, which creates its
    // files inside Folder.
    e2e::TVsatSim Device{Folder.Path()};
    std::unique_ptr<e2e::TIntegrator> Integrator;
    int FRuns = 0;
};

TEST_F(JournalCommandsE2E, RefusedResultIsSetAsideShownRepostedOrDroppedByTheOperator) {
    // Start refusing posts before the first job exists, so the sale's result is refused from its
    // first post.
    FailEvery(kPostMethod);
    const int first = Cloud.AddSatJob(DemoDocument("padaria_simples.xml"));
    const std::string firstId = "sat:venda:" + std::to_string(first);
    Integrator->Start();
    // Reached after the third refusal, per SetAsideRefusals=3.
    ASSERT_TRUE(WaitForSetAside(firstId)) << Log() << Integrator->Messages();

    // The service now takes results but offers no job: nothing posts the set-aside result on its own.
    FailEvery(kQueueMethod);
    // Results are accepted from here on, but a set-aside result is not retried, so Results stays
    // empty.
    LetTicksPass();
    EXPECT_TRUE(Cloud.Results().empty());
    // The set-aside message is logged once, not once per later tick.
    EXPECT_EQ(Count(Log(), "resultado " + firstId + " foi recusado"), 1) << "said once";

    // Exit 0 means the status command found the integrator running.
    const TRun status = Tool({"--status"});
    EXPECT_EQ(status.Exit, 0) << status.Out << status.Err;
    EXPECT_NE(status.Out.find("Integrador: em execução"), std::string::npos) << status.Out;
    EXPECT_NE(status.Out.find("Sessão: iniciada"), std::string::npos) << status.Out;
    EXPECT_NE(status.Out.find("resultados postos de lado: 1"), std::string::npos) << status.Out;
    // The status file names the process a technician would look at or end.
    const auto run = integrator::TRunStatus::Read(Integrator->Home().string());
    ASSERT_TRUE(run);
    EXPECT_EQ(run->ProcessId, static_cast<std::int64_t>(Integrator->Pid()));
    EXPECT_NE(status.Out.find("Diário S@T: 0 resultado(s) pendente(s), 1 posto(s) de lado"),
              std::string::npos)
        << status.Out;
    EXPECT_NE(status.Out.find("Último job: " + firstId + " - autorizado pelo SAT"), std::string::npos)
        << status.Out;
    EXPECT_NE(status.Out.find("Última falha ao buscar a fila: HTTP/1.1 500"), std::string::npos)
        << status.Out;

    // `list` shows one line per entry in fields separated by " | ".
    const TRun list = Tool({"--journal", "list"});
    EXPECT_EQ(list.Exit, 0) << list.Err;
    EXPECT_NE(list.Out.find("S@T venda | " + firstId + " | posto de lado | tentativas "), std::string::npos)
        << list.Out;
    const TRun show = Tool({"--journal", "show", firstId});
    EXPECT_EQ(show.Exit, 0) << show.Err;
    EXPECT_NE(show.Out.find("Recusas seguidas: 3"), std::string::npos) << show.Out;
    // The whole authorised CF-e, not a cut of it.
    EXPECT_NE(show.Out.find("</CFe>"), std::string::npos) << show.Out;

    // `repost` only marks the entry; the running integrator does the post, so the test waits for
    // the result on the service.
    const TRun repost = Tool({"--journal", "repost", firstId});
    EXPECT_EQ(repost.Exit, 0) << repost.Err;
    ASSERT_TRUE(Cloud.WaitForResults(1, kLimit)) << Log();
    LetTicksPass();
    // LetTicksPass before counting ensures a second post would have shown up.
    ASSERT_EQ(Cloud.Results().size(), 1u) << "posted once";
    EXPECT_EQ(Cloud.Results()[0].SatId, first);
    EXPECT_NE(Tool({"--journal", "show", firstId}).Out.find("Estado: aceito"), std::string::npos);

    // A second sale, refused until it is set aside, then dropped from a script.
    FailEvery(kPostMethod);
    const int second = Cloud.AddSatJob(DemoDocument("padaria_simples.xml"));
    const std::string secondId = "sat:venda:" + std::to_string(second);
    ASSERT_TRUE(WaitForSetAside(secondId)) << Log();
    // Standard input is /dev/null, so without --yes the tool exits 1 and asks for the flag.
    const TRun unconfirmed = Tool({"--journal", "drop", secondId});
    EXPECT_EQ(unconfirmed.Exit, 1);
    EXPECT_NE(unconfirmed.Err.find("use --yes"), std::string::npos) << unconfirmed.Err;
    const TRun drop = Tool({"--journal", "drop", secondId, "--yes"});
    EXPECT_EQ(drop.Exit, 0) << drop.Err;
    // Results accepted again; a dropped entry must stay unposted through these ticks.
    FailEvery(kQueueMethod);
    LetTicksPass();
    EXPECT_EQ(Cloud.Results().size(), 1u) << "the dropped result is never posted";
    EXPECT_NE(Tool({"--journal", "list"}).Out.find(secondId + " | descartado"), std::string::npos);
    // Each operator change is appended to journal_operations.log, repost and drop alike.
    const std::string operations =
        e2e::ReadFile(Integrator->Home() / "IntegradorLog" / "journal_operations.log");
    EXPECT_NE(operations.find("--journal drop " + secondId + " (posto de lado"), std::string::npos)
        << operations;
    EXPECT_NE(operations.find("--journal repost " + firstId), std::string::npos) << operations;

    // The export holds both, and never replaces a file.
    const auto exported = Folder.Path() / "diario.json";
    // Two entries: the first sale, reposted and accepted, and the second, dropped.
    EXPECT_EQ(Tool({"--journal", "export", exported.string()}).Exit, 0);
    const nlohmann::json entries = nlohmann::json::parse(e2e::ReadFile(exported)).at("entries");
    ASSERT_EQ(entries.size(), 2u);
    // A second export to the same path exits 1 and leaves the first file intact.
    const TRun again = Tool({"--journal", "export", exported.string()});
    EXPECT_EQ(again.Exit, 1);
    EXPECT_NE(again.Err.find("já existe"), std::string::npos) << again.Err;
    EXPECT_EQ(nlohmann::json::parse(e2e::ReadFile(exported)).at("entries").size(), 2u);

    // After Stop, --status exits 1 and says the integrator is not running.
    Integrator->Stop();
    const TRun stopped = Tool({"--status"});
    EXPECT_EQ(stopped.Exit, 1) << stopped.Out;
    EXPECT_NE(stopped.Out.find("NÃO está em execução"), std::string::npos) << stopped.Out;
}

// Malformed arguments or identifiers exit 2; a well-formed identifier with no entry exits 1.
TEST_F(JournalCommandsE2E, BadInputGetsAClearMessageAndANonZeroExit) {
    struct {
        std::vector<std::string> Arguments;
        int Exit;
        const char* Message;
    } const cases[] = {
        {{"--journal", "purge"}, 2, "comando de diário inválido: \"purge\""},
        {{"--journal", "show"}, 2, "pede um argumento"},
        {{"--journal", "show", "sat:7"}, 2, "identificador de entrada inválido"},
        {{"--journal", "show", "sat:venda:-3"}, 2, "identificador de entrada inválido"},
        {{"--journal", "repost", "sat:venda:777"}, 1, "nenhuma entrada \"sat:venda:777\""},
        {{"--journal", "drop", "nfe:transmission:5", "--yes"}, 1, "nenhuma entrada"},
    };
    // test.Arguments[1] names the subcommand in a failure message.
    for (const auto& test : cases) {
        const TRun run = Tool(test.Arguments);
        EXPECT_EQ(run.Exit, test.Exit) << test.Arguments[1];
        EXPECT_NE(run.Err.find(test.Message), std::string::npos) << run.Err;
    }
    // Reading never creates a journal where there was none.
    EXPECT_FALSE(std::filesystem::exists(Integrator->Home() / "sat_journal.db"));
}

}  // namespace

// An integrator that holds the folder but whose ticks stopped (stuck in a call) is reported stalled.
// The lock is held by this test as the integrator holds it; the status file is one it would have left.
TEST(StatusCommandE2E, RunningSessionWithoutTicksPastTheLimitIsStalled) {
    // No integrator runs; the test takes its lock and writes its status file itself.
    e2e::TTestFolder folder;
    const std::string home = folder.Path().string();
    const auto lock = platform::TSingleInstance::Acquire("PraveloIntegradorSAT", home);
    ASSERT_TRUE(lock);
    integrator::TRunStatus run;
    run.Mode = "S@T";
    run.PollIntervalMs = 3000;
    run.HttpTotalTimeoutSeconds = 300;
    // Started an hour ago, so the stall check turns on the last tick rather than on the start
    // time.
    run.StartedAt = integrator::NowMs() - 3'600'000;
    // The stall limit comes from the poll interval and HTTP timeout set above. A tick 2 s ago is
    // well under it; limit + 1 s is past it and exits 2. With the session stopped, a tick
    // 3,000,000 ms old still exits 0.
    const std::int64_t limit = run.StallLimitMs();
    struct {
        bool SessionRunning;
        std::int64_t LastTickAgoMs;
        int Exit;
        const char* Says;
    } const cases[] = {
        {true, 2'000, 0, "Integrador: em execução"},
        {true, limit + 1'000, 2, "Integrador: TRAVADO"},
        {false, 3'000'000, 0, "Sessão: parada"},
    };
    for (const auto& test : cases) {
        run.SessionRunning = test.SessionRunning;
        run.LastTickAt = integrator::NowMs() - test.LastTickAgoMs;
        // The status file is rewritten for each case; the same output files are reused, truncated
        // on each start.
        run.Write(home);
        e2e::TChildProcess tool({{PRAVELO_SAT_PATH, "--home", home, "--status"},
                                 folder.Path(),
                                 {},
                                 {},
                                 folder.Path() / "status.out",
                                 folder.Path() / "status.err"});
        EXPECT_EQ(tool.Wait(20s), test.Exit) << test.Says;
        const std::string out = e2e::ReadFile(folder.Path() / "status.out");
        EXPECT_NE(out.find(test.Says), std::string::npos) << out;
    }
}

// `drop` asks on a terminal: the answer typed on a pseudo-terminal decides.
TEST(JournalDropE2E, OnATerminalOnlyAYesDrops) {
    e2e::TTestFolder folder;
    const std::string home = folder.Path().string();
    {
        // Builds a refused, not-yet-posted result for sale 41 in its own scope, so the journal is
        // closed before the tool opens it.
        integrator::TSatJournal journal((folder.Path() / integrator::TSatJournal::kFileName).string());
        journal.RecordAnswer(41, "hash", false, {"1|06000|0000|ok|||", true, "<CFe/>"});
        journal.MarkPostFailed(41, false, std::string("HTTP 422"));
    }
    // O_NOCTTY keeps the pseudo-terminal from becoming the test's controlling terminal.
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    // The slave path is given as StdinFile, so the tool reads its answer from a terminal.
    const std::string terminal = ptsname(master);
    struct {
        const char* Answer;
        int Exit;
        integrator::TRecordState State;
    } const cases[] = {
        {"n\n", 1, integrator::TRecordState::Pending},
        {"sim\n", 0, integrator::TRecordState::Dropped},
    };
    for (const auto& test : cases) {
        // The answer is written before the tool starts; the terminal keeps it until the tool reads
        // its input.
        ASSERT_GT(write(master, test.Answer, std::strlen(test.Answer)), 0);
        e2e::TChildProcess tool({{PRAVELO_SAT_PATH, "--home", home, "--journal", "drop", "sat:venda:41"},
                                 folder.Path(),
                                 {},
                                 terminal,
                                 folder.Path() / "drop.out",
                                 folder.Path() / "drop.err"});
        // "n" leaves the entry Pending with exit 1; only "sim" drops it with exit 0.
        EXPECT_EQ(tool.Wait(20s), test.Exit) << test.Answer;
        EXPECT_NE(e2e::ReadFile(folder.Path() / "drop.err").find("Digite \"sim\" para confirmar"),
                  std::string::npos);
        // Reopened in each case to read the state the tool left.
        integrator::TSatJournal journal((folder.Path() / integrator::TSatJournal::kFileName).string());
        EXPECT_EQ(journal.Record(41, false)->State, test.State) << test.Answer;
    }
    // Closed only after both cases, which use the same terminal.
    close(master);
}

// An NF-e call a killed run left without its answer: the technician sees it open, and neither repost
// nor drop touches it, since the next NF-e session settles it by asking the authoriser.
TEST(JournalOpenNfeCallE2E, IsShownOpenAndLeftForTheSessionToSettle) {
    e2e::TTestFolder folder;
    const std::string key = "31260312345678000195550010000002311000012345";
    {
        // An NF-e call begun with no answer recorded, as a killed run leaves it.
        integrator::TNfeJournal journal((folder.Path() / "nfe_journal.db").string());
        integrator::TNfeJournalEntry entry;
        entry.JobKey = "transmission:77";
        entry.NfeId = 77;
        entry.Action = "transmission";
        entry.DocumentKey = key;
        entry.SignedDocument = "<NFe/>";
        journal.BeginCall(entry);
    }
    // The same steps as Tool, but on this test's own folder with no integrator; `name` keeps each
    // run's output files apart.
    auto run = [&](std::vector<std::string> arguments, const std::string& name) {
        arguments.insert(arguments.begin(), {PRAVELO_SAT_PATH, "--home", folder.Path().string()});
        const auto out = folder.Path() / (name + ".out");
        const auto err = folder.Path() / (name + ".err");
        e2e::TChildProcess tool({arguments, folder.Path(), {}, {}, out, err});
        TRun result;
        result.Exit = tool.Wait(20s);
        result.Out = e2e::ReadFile(out);
        result.Err = e2e::ReadFile(err);
        return result;
    };
    const TRun list = run({"--journal", "list"}, "list");
    EXPECT_EQ(list.Exit, 0) << list.Err;
    EXPECT_NE(list.Out.find("nfe:transmission:77 | chamada aberta"), std::string::npos) << list.Out;
    const TRun show = run({"--journal", "show", "nfe:transmission:77"}, "show");
    EXPECT_EQ(show.Exit, 0) << show.Err;
    EXPECT_NE(show.Out.find("Estado: chamada aberta"), std::string::npos) << show.Out;
    EXPECT_NE(show.Out.find("chave: " + key), std::string::npos) << show.Out;
    // Even with --yes, both commands refuse with exit 1 and say nothing changed.
    for (const char* command : {"repost", "drop"}) {
        const TRun change = run({"--journal", command, "nfe:transmission:77", "--yes"}, command);
        EXPECT_EQ(change.Exit, 1) << command;
        EXPECT_NE(change.Err.find("ainda espera a resposta do autorizador"), std::string::npos) << change.Err;
        EXPECT_NE(change.Err.find("Nada foi alterado"), std::string::npos) << change.Err;
    }
    // The journal still holds the call as unresolved, with its document key intact.
    integrator::TNfeJournal journal((folder.Path() / "nfe_journal.db").string());
    const std::vector<integrator::TNfeJournalEntry> open = journal.Unresolved();
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].DocumentKey, key);
}
