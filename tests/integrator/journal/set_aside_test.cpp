// The set-aside rule and the operator's changes, on both journals: a result the service keeps refusing
// stops being posted on its own, once, and only the operator brings it back or drops it.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <fstream>
#include <memory>

#include "integrator/journal/nfe_journal.h"
#include "integrator/journal/operator_columns.h"
#include "integrator/journal/run_status.h"
#include "integrator/journal/sat_journal.h"
#include "integrator/journal/sqlite_database.h"
#include "tests/platform/temp_folder.h"

namespace integrator {
namespace {

using TTime = std::chrono::system_clock::time_point;
using namespace std::chrono_literals;

// One pending result in either journal, driven through the same steps.
class TJournalUnderTest {
public:
    virtual ~TJournalUnderTest() = default;
    // A result to post; `id` tells entries apart.
    void Answer(int id) { AnswerWith(id, "<CFe/>"); }
    virtual void AnswerWith(int id, const std::string& document) = 0;
    virtual void OpenCall(int id) = 0;
    virtual bool Fail(int id, const std::optional<std::string>& refusal) = 0;
    virtual void Posted(int id) = 0;
    virtual std::vector<int> Due() = 0;
    virtual std::optional<TJournalRecord> Record(int id) = 0;
    virtual std::vector<TJournalRecord> Records() = 0;
    virtual TJournalCounts Counts() = 0;
    virtual TChangeOutcome Repost(int id) = 0;
    virtual TChangeOutcome Drop(int id) = 0;
    virtual void SetRule(const TSetAsideRule& rule) = 0;
};

class TSatUnderTest : public TJournalUnderTest {
public:
    TSatUnderTest(const std::string& path, TSatJournal::TClock clock) : FJournal(path, std::move(clock)) {}
    void AnswerWith(int id, const std::string& document) override {
        FJournal.RecordAnswer(id, "hash", false, {"1|06000|0000|ok|" + document + "||", true, document});
    }
    void OpenCall(int id) override { FJournal.BeginDeviceCall(id, "hash", false, id); }
    bool Fail(int id, const std::optional<std::string>& refusal) override {
        return FJournal.MarkPostFailed(id, false, refusal);
    }
    void Posted(int id) override { FJournal.MarkPosted(id, false); }
    std::vector<int> Due() override {
        std::vector<int> ids;
        for (const TJournalEntry& entry : FJournal.DuePosts()) {
            ids.push_back(entry.SatId);
        }
        return ids;
    }
    std::optional<TJournalRecord> Record(int id) override { return FJournal.Record(id, false); }
    std::vector<TJournalRecord> Records() override { return FJournal.Records(); }
    TJournalCounts Counts() override { return FJournal.Counts(); }
    TChangeOutcome Repost(int id) override { return FJournal.Repost(id, false); }
    TChangeOutcome Drop(int id) override { return FJournal.Drop(id, false); }
    void SetRule(const TSetAsideRule& rule) override { FJournal.SetSetAsideRule(rule); }
    TSatJournal FJournal;
};

class TNfeUnderTest : public TJournalUnderTest {
public:
    TNfeUnderTest(const std::string& path, TNfeJournal::TClock clock) : FJournal(path, std::move(clock)) {}
    static std::string Key(int id) { return "transmission:" + std::to_string(id); }
    void OpenCall(int id) override {
        TNfeJournalEntry entry;
        entry.JobKey = Key(id);
        entry.NfeId = id;
        entry.Action = "transmission";
        FJournal.BeginCall(entry);
    }
    void AnswerWith(int id, const std::string& document) override {
        OpenCall(id);
        FJournal.RecordAnswer(Key(id), true, document);
    }
    bool Fail(int id, const std::optional<std::string>& refusal) override {
        return FJournal.MarkPostFailed(Key(id), refusal);
    }
    void Posted(int id) override { FJournal.MarkPosted(Key(id)); }
    std::vector<int> Due() override {
        std::vector<int> ids;
        for (const TNfeJournalEntry& entry : FJournal.DuePosts()) {
            ids.push_back(entry.NfeId);
        }
        return ids;
    }
    std::optional<TJournalRecord> Record(int id) override { return FJournal.Record(Key(id)); }
    std::vector<TJournalRecord> Records() override { return FJournal.Records(); }
    TJournalCounts Counts() override { return FJournal.Counts(); }
    TChangeOutcome Repost(int id) override { return FJournal.Repost(Key(id)); }
    TChangeOutcome Drop(int id) override { return FJournal.Drop(Key(id)); }
    void SetRule(const TSetAsideRule& rule) override { FJournal.SetSetAsideRule(rule); }
    TNfeJournal FJournal;
};

class SetAside : public TempFolderTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        DatabasePath = Path(GetParam() ? "sat_journal.db" : "nfe_journal.db");
        Table = GetParam() ? "sat_jobs" : "nfe_jobs";
        Reopen();
    }
    // A new connection to the same file, with nothing of it cached yet.
    void Reopen() {
        Journal.reset();
        const auto clock = [this] { return Now; };
        if (GetParam()) {
            Journal = std::make_unique<TSatUnderTest>(DatabasePath, clock);
        } else {
            Journal = std::make_unique<TNfeUnderTest>(DatabasePath, clock);
        }
    }
    void TearDown() override {
        Journal.reset();
        TempFolderTest::TearDown();
    }
    // Refuses the result `times` times, each after its retry delay; returns how many calls set it aside.
    int Refuse(int id, int times, std::chrono::milliseconds between = 10min) {
        int setAside = 0;
        for (int i = 0; i < times; ++i) {
            Now += between;
            setAside += Journal->Fail(id, "HTTP 422: documento rejeitado") ? 1 : 0;
        }
        Now += 10min;
        return setAside;
    }

    // Months at the counter in miniature: posted entries whose documents fill a page each.
    static constexpr int kHistory = 300;
    const std::string Document = "<CFe>" + std::string(6000, 'x') + "</CFe>";
    void PostHistory() {
        for (int id = 1; id <= kHistory; ++id) {
            Journal->AnswerWith(id, Document);
            Journal->Posted(id);
        }
    }

    TTime Now = TTime(std::chrono::hours(24 * 20000));
    std::string DatabasePath;
    std::string Table;
    std::unique_ptr<TJournalUnderTest> Journal;
};

struct TRuleCase {
    const char* Name;
    TSetAsideRule Rule;
    int Refusals;                       // refusals in a row
    std::chrono::milliseconds Between;  // time between them
    bool SetAside;
};

TEST_P(SetAside, RuleSetsAsideOnceAtTheBoundThatComesFirst) {
    const TRuleCase cases[] = {
        {"one refusal short of the count", {0, 5}, 4, 10min, false},
        {"the count reached", {0, 5}, 5, 10min, true},
        {"well past the count", {0, 5}, 9, 10min, true},
        {"days not yet over", {2, 0}, 3, 12h, false},  // 24 h after the first refusal
        {"days over", {2, 0}, 6, 12h, true},           // 60 h after it
        {"both bounds off", {0, 0}, 50, 24h, false},
        {"days before the count", {1, 1000}, 4, 10h, true},
    };
    int id = 1;
    for (const TRuleCase& test : cases) {
        SCOPED_TRACE(test.Name);
        Journal->SetRule(test.Rule);
        Journal->Answer(id);
        EXPECT_EQ(Refuse(id, test.Refusals, test.Between), test.SetAside ? 1 : 0);
        const std::optional<TJournalRecord> record = Journal->Record(id);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->State, test.SetAside ? TRecordState::SetAside : TRecordState::Pending);
        EXPECT_EQ(record->Refusals, test.Refusals);
        EXPECT_EQ(record->LastRefusal, "HTTP 422: documento rejeitado");
        const std::vector<int> due = Journal->Due();
        EXPECT_EQ(std::count(due.begin(), due.end(), id), test.SetAside ? 0 : 1);
        Journal->Posted(id);  // out of the way of the next case
        ++id;
    }
}

TEST_P(SetAside, AServiceOutOfReachNeverSetsAResultAside) {
    Journal->SetRule({1, 3});
    Journal->Answer(1);
    for (int i = 0; i < 20; ++i) {
        Now += 1h;
        EXPECT_FALSE(Journal->Fail(1, std::nullopt));
    }
    Now += 1h;
    const std::optional<TJournalRecord> record = Journal->Record(1);
    EXPECT_EQ(record->State, TRecordState::Pending);
    EXPECT_EQ(record->PostAttempts, 20);
    EXPECT_EQ(record->Refusals, 0);
    EXPECT_EQ(Journal->Due(), std::vector<int>{1});
}

TEST_P(SetAside, RepostMakesASetAsideResultDueNowWithAFreshCount) {
    Journal->SetRule({0, 3});
    Journal->Answer(1);
    ASSERT_EQ(Refuse(1, 3), 1);
    ASSERT_TRUE(Journal->Due().empty());

    EXPECT_EQ(Journal->Repost(1), TChangeOutcome::Done);
    EXPECT_EQ(Journal->Due(), std::vector<int>{1});
    const std::optional<TJournalRecord> record = Journal->Record(1);
    EXPECT_EQ(record->State, TRecordState::Pending);
    EXPECT_EQ(record->Refusals, 0);
    // A fresh life: set aside again only after the full count, and said again then.
    EXPECT_EQ(Refuse(1, 2), 0);
    EXPECT_EQ(Refuse(1, 1), 1);
    // Accepted at last.
    EXPECT_EQ(Journal->Repost(1), TChangeOutcome::Done);
    Journal->Posted(1);
    EXPECT_EQ(Journal->Record(1)->State, TRecordState::Posted);
    EXPECT_EQ(Journal->Counts().SetAside, 0);
}

TEST_P(SetAside, DropKeepsTheEntryButNothingPostsItAgain) {
    Journal->SetRule({0, 2});
    Journal->Answer(1);
    Journal->Answer(2);
    ASSERT_EQ(Refuse(2, 2), 1);

    EXPECT_EQ(Journal->Drop(1), TChangeOutcome::Done);  // pending
    EXPECT_EQ(Journal->Drop(2), TChangeOutcome::Done);  // set aside
    EXPECT_TRUE(Journal->Due().empty());
    // A post that was in flight when the operator dropped it does not bring it back.
    EXPECT_FALSE(Journal->Fail(1, "recusado"));
    Now += 1h;
    EXPECT_TRUE(Journal->Due().empty());
    EXPECT_EQ(Journal->Record(1)->State, TRecordState::Dropped);
    EXPECT_EQ(Journal->Record(2)->State, TRecordState::Dropped);
    // Dropped is final for the operator too.
    EXPECT_EQ(Journal->Repost(1), TChangeOutcome::NotPending);
    EXPECT_EQ(Journal->Drop(2), TChangeOutcome::NotPending);
}

TEST_P(SetAside, OnlyResultsStillToPostCanBeRepostedOrDropped) {
    Journal->OpenCall(1);
    Journal->Answer(2);
    Journal->Posted(2);
    for (auto change : {&TJournalUnderTest::Repost, &TJournalUnderTest::Drop}) {
        EXPECT_EQ(((*Journal).*change)(1), TChangeOutcome::NotPending) << "open device call";
        EXPECT_EQ(((*Journal).*change)(2), TChangeOutcome::NotPending) << "accepted";
        EXPECT_EQ(((*Journal).*change)(99), TChangeOutcome::NotFound);
    }
    EXPECT_EQ(Journal->Record(1)->State, TRecordState::DeviceCall);
    EXPECT_EQ(Journal->Record(2)->State, TRecordState::Posted);
}

TEST_P(SetAside, RecordsListOpenCallsThenSetAsideThenPendingThenTheRestAndCountThem) {
    Journal->SetRule({0, 1});
    Journal->Answer(1);
    Journal->Posted(1);
    Journal->Answer(2);
    Journal->Answer(3);
    Refuse(3, 1);
    Journal->OpenCall(4);
    std::vector<TRecordState> states;
    for (const TJournalRecord& record : Journal->Records()) {
        states.push_back(record.State);
    }
    EXPECT_EQ(states, (std::vector<TRecordState>{TRecordState::DeviceCall, TRecordState::SetAside,
                                                 TRecordState::Pending, TRecordState::Posted}));
    const TJournalCounts counts = Journal->Counts();
    EXPECT_EQ(counts.DeviceCalls, 1);
    EXPECT_EQ(counts.SetAside, 1);
    EXPECT_EQ(counts.Pending, 1);
}

TEST_P(SetAside, ANewAnswerStartsWithoutTheOldRefusals) {
    Journal->SetRule({0, 2});
    Journal->Answer(1);
    ASSERT_EQ(Refuse(1, 2), 1);
    Journal->Answer(1);
    const std::optional<TJournalRecord> record = Journal->Record(1);
    EXPECT_EQ(record->State, TRecordState::Pending);
    EXPECT_EQ(record->Refusals, 0);
    EXPECT_EQ(record->LastRefusal, "");
}

// Every tick counts the open entries, and a shop's journal keeps months of posted sales with their
// documents: the count must read the open entries, not the history.
TEST_P(SetAside, CountingReadsTheOpenEntriesNotTheHistory) {
    PostHistory();
    Journal->Answer(kHistory + 1);
    Journal->Answer(kHistory + 2);
    Journal->SetRule({0, 1});
    ASSERT_EQ(Refuse(kHistory + 2, 1), 1);
    Journal->OpenCall(kHistory + 3);

    // A connection of its own, so its page counters see this count alone.
    TSqliteDatabase database(DatabasePath);
    const TJournalCounts counts = operator_columns::Counts(database, Table);
    int hits = 0;
    int misses = 0;
    int highWater = 0;
    sqlite3_db_status(database.Handle(), SQLITE_DBSTATUS_CACHE_HIT, &hits, &highWater, 0);
    sqlite3_db_status(database.Handle(), SQLITE_DBSTATUS_CACHE_MISS, &misses, &highWater, 0);

    EXPECT_EQ(counts.DeviceCalls, 1);
    EXPECT_EQ(counts.Pending, 1);
    EXPECT_EQ(counts.SetAside, 1);
    // Each posted entry fills a page of its own, so reading the history costs hundreds of pages; the
    // open entries are a few index pages and one row each.
    EXPECT_LT(hits + misses, 30) << "pages read to count the open entries of a " << kHistory
                                 << "-entry history";
}

// Bytes this process has read from files so far (the journal reads its pages with pread).
long long BytesRead() {
    std::ifstream io("/proc/self/io");
    std::string field;
    long long value = 0;
    while (io >> field >> value) {
        if (field == "rchar:") {
            return value;
        }
    }
    return 0;
}

// Recording an answer numbers it after the last one; that must not read the months of history either.
TEST_P(SetAside, AnsweringReadsLittleOfTheHistory) {
    PostHistory();
    Reopen();
    const long long before = BytesRead();
    Journal->AnswerWith(kHistory + 1, Document);
    const long long read = BytesRead() - before;

    EXPECT_EQ(Journal->Counts().Pending, 1);
    // The history is several megabytes; an answer needs a few index and table pages.
    EXPECT_LT(read, 512 * 1024) << "bytes read to record one answer over a " << kHistory << "-entry history";
}

INSTANTIATE_TEST_SUITE_P(BothJournals, SetAside, ::testing::Values(true, false),
                         [](const auto& param) { return param.param ? "Sat" : "Nfe"; });

TEST(JournalRecordId, TellsKindAndJournalApart) {
    EXPECT_EQ(TSatJournal::RecordId(12, false), "sat:venda:12");
    EXPECT_EQ(TSatJournal::RecordId(12, true), "sat:cancelamento:12");
    EXPECT_EQ(TNfeJournal::RecordId("invalidate:55:1:10:12"), "nfe:invalidate:55:1:10:12");
}

TEST(RunStatus, SurvivesTheFileWithValuesThatHoldLineBreaks) {
    TRunStatus status;
    status.Mode = "S@T";
    status.SessionRunning = true;
    status.LastTickAt = 1234567890123;
    status.LastJob = "sat:venda:7";
    status.LastJobOutcome = "não autorizado: 1|06010|\r\nErro";
    status.SetAside = 2;
    status.LastFailure = "HTTP/1.1 500\nInternal";
    status.LastFailureCount = 4;
    status.TokenPin = "O token a3\r\nrecusou o PIN";
    status.Certificate = "1A2B";
    status.CertificateValidUntil = "2027-01-10 12:00:00";
    const TRunStatus read = TRunStatus::Parse(status.Serialise());
    EXPECT_EQ(read.TokenPin, "O token a3  recusou o PIN");
    EXPECT_EQ(read.Certificate, "1A2B");
    EXPECT_EQ(read.CertificateValidUntil, "2027-01-10 12:00:00");
    EXPECT_EQ(read.Mode, "S@T");
    EXPECT_TRUE(read.SessionRunning);
    EXPECT_EQ(read.LastTickAt, 1234567890123);
    EXPECT_EQ(read.LastJob, "sat:venda:7");
    EXPECT_EQ(read.LastJobOutcome, "não autorizado: 1|06010|  Erro");
    EXPECT_EQ(read.SetAside, 2);
    EXPECT_EQ(read.LastFailure, "HTTP/1.1 500 Internal");
    EXPECT_EQ(read.LastFailureCount, 4);
    // A damaged file reads as defaults, never as a crash.
    const TRunStatus damaged = TRunStatus::Parse("last_tick_at=abc\nmode\n=3\n");
    EXPECT_EQ(damaged.LastTickAt, 0);
    EXPECT_EQ(damaged.Mode, "");
}

TEST(RunStatus, FailuresAreCountedWhileTheyRepeat) {
    TRunStatus status;
    status.CountFailure("TLS", 10);
    status.CountFailure("TLS", 20);
    status.CountFailure("TLS", 30);
    EXPECT_EQ(status.LastFailureCount, 3);
    EXPECT_EQ(status.LastFailureAt, 10);
    status.CountFailure("HTTP 500", 40);
    EXPECT_EQ(status.LastFailure, "HTTP 500");
    EXPECT_EQ(status.LastFailureCount, 1);
    EXPECT_EQ(status.LastFailureAt, 40);
}

TEST(RunStatus, StalledOnlyWhenARunningSessionMissedTicksPastTheLimit) {
    TRunStatus status;
    status.PollIntervalMs = 3000;
    status.HttpTotalTimeoutSeconds = 300;
    status.StartedAt = 1'000'000;
    status.LastTickAt = 2'000'000;
    const std::int64_t limit = 3 * 3000 + 300'000 + TRunStatus::kHeartbeatMs;
    EXPECT_EQ(status.StallLimitMs(), limit);
    struct {
        bool Running;
        std::int64_t Now;
        bool Stalled;
    } const cases[] = {
        {true, 2'000'000 + limit, false},
        {true, 2'000'000 + limit + 1, true},
        {false, 2'000'000 + 10 * limit, false},  // a stopped session has no ticks to miss
    };
    for (const auto& test : cases) {
        status.SessionRunning = test.Running;
        EXPECT_EQ(status.Stalled(test.Now), test.Stalled) << test.Now;
    }
    // Before its first tick, the start counts.
    status.SessionRunning = true;
    status.LastTickAt = 0;
    EXPECT_TRUE(status.Stalled(1'000'000 + limit + 1));
    EXPECT_FALSE(status.Stalled(1'000'000 + limit));
}

}  // namespace
}  // namespace integrator
