// The journal's store: what it keeps, what it refuses, and that what it reported as written is there
// for the next process, whatever happened to the one that wrote it.

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "integrator/journal/sat_journal.h"
#include "tests/platform/temp_folder.h"

namespace integrator {
namespace {

using namespace std::chrono_literals;
using TTime = std::chrono::system_clock::time_point;

const std::string kHash(64, 'a');
const std::string kOtherHash(64, 'b');

TJobAnswer Authorised(const std::string& document) {
    return {"1|06000|0000|ok|||", true, document};
}
TJobAnswer Refused() {
    return {"1|06010|1999|Erro|||", false, "FALHA:1|06010|1999|Erro|||"};
}

// Runs fixed SQL on the file through a connection of its own, as another process would.
class TRawConnection {
public:
    explicit TRawConnection(const std::string& path) { sqlite3_open(path.c_str(), &FHandle); }
    ~TRawConnection() { sqlite3_close(FHandle); }
    std::string Single(const char* sql) {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(FHandle, sql, -1, &statement, nullptr);
        std::string value;
        if (sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_text(statement, 0) != nullptr) {
            value = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        }
        sqlite3_finalize(statement);
        return value;
    }
    int Execute(const char* sql) { return sqlite3_exec(FHandle, sql, nullptr, nullptr, nullptr); }

private:
    sqlite3* FHandle = nullptr;
};

class SatJournal : public TempFolderTest {
protected:
    std::unique_ptr<TSatJournal> Open() {
        return std::make_unique<TSatJournal>(Path("sat_journal.db"), [this] { return Now; });
    }
    TTime Now = TTime(std::chrono::hours(24 * 20000));
};

TEST_F(SatJournal, JobGoesFromSendingToAnsweredToPostedAndTheNextProcessSeesEachState) {
    auto journal = Open();
    EXPECT_FALSE(journal->Find(7).has_value());

    ASSERT_TRUE(journal->BeginDeviceCall(7, kHash, false, 123456));
    auto entry = Open()->Find(7);
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->State, TJobState::Sending);
    EXPECT_EQ(entry->SessionNumber, 123456);
    EXPECT_EQ(entry->DocumentHash, kHash);
    EXPECT_FALSE(entry->IsCancellation);

    journal->RecordAnswer(7, kHash, false, Authorised("<CFe>7</CFe>"));
    entry = Open()->Find(7);
    EXPECT_EQ(entry->State, TJobState::Answered);
    EXPECT_EQ(entry->SessionNumber, 123456) << "the session drawn for the call stays with the job";
    EXPECT_EQ(entry->Answer.DeviceReply, "1|06000|0000|ok|||");
    EXPECT_TRUE(entry->Answer.Authorised);
    EXPECT_EQ(entry->Answer.ResultText, "<CFe>7</CFe>");

    journal->MarkPosted(7);
    EXPECT_EQ(Open()->Find(7)->State, TJobState::Posted);
}

TEST_F(SatJournal, AnswerWithoutDeviceCallHasNoSession) {
    auto journal = Open();
    journal->RecordAnswer(3, kHash, true, {"", false, "FALHA:CF-e não enviado ao SAT"});
    const auto entry = journal->Find(3);
    EXPECT_EQ(entry->State, TJobState::Answered);
    EXPECT_FALSE(entry->SessionNumber.has_value());
    EXPECT_TRUE(entry->IsCancellation);
}

TEST_F(SatJournal, CommittedStateSurvivesTheWriterBeingKilled) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        TSatJournal journal(Path("sat_journal.db"));
        journal.BeginDeviceCall(11, kHash, false, 42);
        journal.RecordAnswer(12, kHash, false, Authorised("<CFe>12</CFe>"));
        raise(SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));

    auto journal = Open();
    EXPECT_EQ(journal->Find(11)->State, TJobState::Sending);
    EXPECT_EQ(journal->Find(11)->SessionNumber, 42);
    ASSERT_EQ(journal->DuePosts().size(), 1u);
    EXPECT_EQ(journal->DuePosts()[0].Answer.ResultText, "<CFe>12</CFe>");
}

TEST_F(SatJournal, DeviceCallIsRefusedWhileOpenOrOnceAuthorised) {
    struct TCase {
        const char* name;
        std::function<void(TSatJournal&)> before;
        bool allowed;
    };
    const TCase cases[] = {
        {"unknown job", [](TSatJournal&) {}, true},
        {"call still open", [](TSatJournal& j) { j.BeginDeviceCall(1, kHash, false, 10); }, false},
        {"authorised, post pending",
         [](TSatJournal& j) { j.RecordAnswer(1, kHash, false, Authorised("<CFe/>")); }, false},
        {"authorised and posted",
         [](TSatJournal& j) {
             j.RecordAnswer(1, kHash, false, Authorised("<CFe/>"));
             j.MarkPosted(1);
         },
         false},
        {"authorised cancellation",
         [](TSatJournal& j) { j.RecordAnswer(1, kHash, true, Authorised("<CFeCanc/>")); }, false},
        {"refused by the device", [](TSatJournal& j) { j.RecordAnswer(1, kHash, false, Refused()); }, true},
        {"refused and posted",
         [](TSatJournal& j) {
             j.RecordAnswer(1, kHash, false, Refused());
             j.MarkPosted(1);
         },
         true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(Path("sat_journal.db"));
        auto journal = Open();
        c.before(*journal);
        const auto before = journal->Find(1);
        EXPECT_EQ(journal->BeginDeviceCall(1, kOtherHash, false, 20), c.allowed);
        const auto after = journal->Find(1);
        ASSERT_TRUE(after.has_value());
        if (c.allowed) {
            EXPECT_EQ(after->State, TJobState::Sending);
            EXPECT_EQ(after->SessionNumber, 20);
            EXPECT_EQ(after->DocumentHash, kOtherHash);
            EXPECT_EQ(after->Answer.ResultText, "");
        } else {
            EXPECT_EQ(after->State, before->State);
            EXPECT_EQ(after->SessionNumber, before->SessionNumber);
            EXPECT_EQ(after->DocumentHash, kHash);
        }
    }
}

TEST_F(SatJournal, FailedPostWaitsLongerAfterEachFailureUpToTheCap) {
    auto journal = Open();
    journal->RecordAnswer(5, kHash, false, Authorised("<CFe/>"));
    ASSERT_EQ(journal->DuePosts().size(), 1u) << "a fresh answer is due at once";

    std::chrono::milliseconds expected = TSatJournal::kFirstRetryDelay;
    for (int failure = 1; failure <= 12; ++failure) {
        SCOPED_TRACE(failure);
        journal->MarkPostFailed(5);
        EXPECT_EQ(journal->Find(5)->PostAttempts, failure);
        Now += expected - 1ms;
        EXPECT_TRUE(journal->DuePosts().empty());
        Now += 1ms;
        EXPECT_EQ(journal->DuePosts().size(), 1u);
        expected = std::min(expected * 2, TSatJournal::kMaxRetryDelay);
    }
    EXPECT_EQ(expected, TSatJournal::kMaxRetryDelay);

    journal->MarkPosted(5);
    EXPECT_TRUE(journal->DuePosts().empty());
}

TEST_F(SatJournal, DuePostsComeInTheOrderTheJobsWereAnswered) {
    auto journal = Open();
    journal->RecordAnswer(30, kHash, false, Authorised("<CFe>30</CFe>"));
    journal->RecordAnswer(10, kHash, false, Refused());
    journal->BeginDeviceCall(20, kHash, false, 99);
    journal->RecordAnswer(20, kHash, false, Authorised("<CFe>20</CFe>"));
    journal->RecordAnswer(40, kHash, false, Authorised("<CFe>40</CFe>"));
    journal->MarkPosted(40);
    std::vector<std::int32_t> ids;
    for (const TJournalEntry& entry : journal->DuePosts()) {
        ids.push_back(entry.SatId);
    }
    EXPECT_EQ(ids, (std::vector<std::int32_t>{30, 10, 20}));
}

TEST_F(SatJournal, LastAuthorisedSaleIsTheLatestSaleTheDeviceAuthorised) {
    auto journal = Open();
    EXPECT_FALSE(journal->LastAuthorisedSale().has_value());
    journal->RecordAnswer(1, kHash, false, Authorised("<CFe>1</CFe>"));
    journal->RecordAnswer(2, kHash, false, Authorised("<CFe>2</CFe>"));
    journal->MarkPosted(2);
    journal->RecordAnswer(3, kHash, false, Refused());
    journal->RecordAnswer(4, kHash, true, Authorised("<CFeCanc>4</CFeCanc>"));
    journal->BeginDeviceCall(5, kHash, false, 77);
    EXPECT_EQ(Open()->LastAuthorisedSale(), "<CFe>2</CFe>");
}

TEST_F(SatJournal, UnresolvedListsOpenCallsOldestFirst) {
    auto journal = Open();
    journal->BeginDeviceCall(9, kHash, false, 900);
    Now += 1s;
    journal->BeginDeviceCall(3, kHash, true, 300);
    journal->RecordAnswer(4, kHash, false, Refused());
    const auto open = journal->Unresolved();
    ASSERT_EQ(open.size(), 2u);
    EXPECT_EQ(open[0].SatId, 9);
    EXPECT_EQ(open[1].SatId, 3);
    EXPECT_TRUE(open[1].IsCancellation);
    EXPECT_TRUE(journal->UsesSession(300));
    EXPECT_FALSE(journal->UsesSession(301));

    journal->Forget(9);
    EXPECT_FALSE(journal->Find(9).has_value());
    EXPECT_FALSE(journal->UsesSession(900));
}

TEST_F(SatJournal, PruneDeletesOnlyAcceptedJobsOlderThanTheRetention) {
    auto journal = Open();
    journal->RecordAnswer(1, kHash, false, Authorised("<CFe/>"));
    journal->MarkPosted(1);
    journal->BeginDeviceCall(2, kHash, false, 2);
    journal->RecordAnswer(3, kHash, false, Authorised("<CFe/>"));
    Now += std::chrono::days(89);
    journal->RecordAnswer(4, kHash, false, Refused());
    journal->MarkPosted(4);

    EXPECT_EQ(journal->Prune(90), 0);
    Now += std::chrono::days(1) + 1ms;
    EXPECT_EQ(journal->Prune(0), 0) << "a retention below one day keeps everything";
    EXPECT_EQ(journal->Prune(90), 1);
    EXPECT_FALSE(journal->Find(1).has_value());
    EXPECT_TRUE(journal->Find(2).has_value()) << "an open device call is never pruned";
    EXPECT_TRUE(journal->Find(3).has_value()) << "a result not yet accepted is never pruned";
    EXPECT_TRUE(journal->Find(4).has_value());
}

TEST_F(SatJournal, TextsFromOutsideAreStoredAsTheyCame) {
    auto journal = Open();
    const std::string hostile = "x'); DROP TABLE sat_jobs; --\"\\";
    std::string bytes = "FALHA:";
    bytes += '\0';
    bytes += "\xFF\xFE|fim";
    journal->RecordAnswer(8, hostile, false, {hostile, false, bytes});
    const auto entry = Open()->Find(8);
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->DocumentHash, hostile);
    EXPECT_EQ(entry->Answer.DeviceReply, hostile);
    EXPECT_EQ(entry->Answer.ResultText, bytes);
}

TEST_F(SatJournal, FileIsWrittenAheadAndFlushedAtEveryCommit) {
    Open()->BeginDeviceCall(1, kHash, false, 1);
    TRawConnection raw(Path("sat_journal.db"));
    EXPECT_EQ(raw.Single("PRAGMA journal_mode"), "wal");
    EXPECT_EQ(raw.Single("PRAGMA user_version"), "1");
}

TEST_F(SatJournal, WriterWaitsForAnotherProcessToReleaseTheFile) {
    auto journal = Open();
    TRawConnection other(Path("sat_journal.db"));
    ASSERT_EQ(other.Execute("BEGIN EXCLUSIVE"), SQLITE_OK);
    std::thread release([&] {
        std::this_thread::sleep_for(300ms);
        other.Execute("COMMIT");
    });
    EXPECT_TRUE(journal->BeginDeviceCall(1, kHash, false, 1));
    release.join();
    EXPECT_EQ(journal->Find(1)->SessionNumber, 1);
}

TEST_F(SatJournal, WriteThatCannotBeCommittedIsAnErrorNamingTheFile) {
    auto journal = Open();
    TRawConnection other(Path("sat_journal.db"));
    ASSERT_EQ(other.Execute("BEGIN EXCLUSIVE"), SQLITE_OK);
    try {
        journal->BeginDeviceCall(1, kHash, false, 1);
        FAIL() << "a write under another process's lock must fail once the wait is over";
    } catch (const EJournalError& error) {
        EXPECT_NE(std::string(error.what()).find("Falha no diário de jobs S@T \"" + Path("sat_journal.db")),
                  std::string::npos)
            << error.what();
    }
    other.Execute("ROLLBACK");
    EXPECT_FALSE(journal->Find(1).has_value());
}

TEST_F(SatJournal, FileThatCannotServeAsJournalIsRefusedWithItsReason) {
    struct TCase {
        const char* name;
        std::function<std::string()> prepare;  // returns the path to open
        const char* reason;
    };
    const TCase cases[] = {
        {"not a database",
         [this] {
             WriteBytes(Path("sat_journal.db"), std::string(4096, 'x'));
             return Path("sat_journal.db");
         },
         "file is not a database"},
        {"folder missing", [this] { return Path("missing/sat_journal.db"); }, "unable to open database file"},
        {"written by a newer program",
         [this] {
             TRawConnection(Path("newer.db")).Execute("PRAGMA user_version = 7");
             return Path("newer.db");
         },
         "versão mais nova"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = c.prepare();
        try {
            TSatJournal journal(path);
            ADD_FAILURE() << "opened";
        } catch (const EJournalError& error) {
            const std::string text = error.what();
            EXPECT_EQ(text.rfind("Não foi possível abrir o diário de jobs S@T \"" + path + "\": ", 0), 0u)
                << text;
            EXPECT_NE(text.find(c.reason), std::string::npos) << text;
        }
    }
}

TEST(SatJournalHash, IsTheSha256OfTheDocumentBytes) {
    EXPECT_EQ(TSatJournal::DocumentHash("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(TSatJournal::DocumentHash(""),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

}  // namespace
}  // namespace integrator
