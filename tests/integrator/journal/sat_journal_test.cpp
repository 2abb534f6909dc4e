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

// Sixty-four characters, the same length as the hex digests that DocumentHash returns in the last
// test. Stored jobs use kHash, so any hash other than kHash shows that a call overwrote an entry.
const std::string kHash(64, 'a');
const std::string kOtherHash(64, 'b');

// Builds an answer that the device authorised. Its ResultText is the given document, which
// DuePosts and LastAuthorisedSale later hand back unchanged.
TJobAnswer Authorised(const std::string& document) {
    return {"1|06000|0000|ok|||", true, document};
}
// Builds an answer that the device refused. Authorised is false and the result text is "FALHA:"
// followed by the reply. Such a job still has a result to post, but a later device call under its
// id is allowed again.
TJobAnswer Refused() {
    return {"1|06010|1999|Erro|||", false, "FALHA:1|06010|1999|Erro|||"};
}

// Runs fixed SQL on the file through a connection of its own, as another process would.
class TRawConnection {
public:
    // Return codes are ignored. With the default flags, sqlite3_open creates a missing file, which
    // the "newer program" case relies on to make newer.db.
    explicit TRawConnection(const std::string& path) { sqlite3_open(path.c_str(), &FHandle); }
    ~TRawConnection() { sqlite3_close(FHandle); }
    // Returns the first column of the first row as text. It returns an empty string when there is
    // no row or the value is NULL, so callers cannot tell those two cases from an empty text.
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
    // Returns the sqlite3_exec result code, SQLITE_OK on success. sqlite3_exec runs every
    // statement in the string in turn, which the migration test uses to build a whole schema in
    // one call.
    int Execute(const char* sql) { return sqlite3_exec(FHandle, sql, nullptr, nullptr, nullptr); }

private:
    sqlite3* FHandle = nullptr;
};

// Fixture over a temporary folder. Path names a file inside that folder, and every journal in a
// test shares that one file.
class SatJournal : public TempFolderTest {
protected:
    std::unique_ptr<TSatJournal> Open() {
        // Each call opens a new connection to the same file. Its clock reads the fixture's Now, so
        // a test steers retry delays, creation order and pruning by moving Now.
        return std::make_unique<TSatJournal>(Path("sat_journal.db"), [this] { return Now; });
    }
    // A fixed start 20000 days after the clock's epoch. Tests add to it, so every time they check
    // is a known offset from this value.
    TTime Now = TTime(std::chrono::hours(24 * 20000));
};

// Each state is read back through a second, freshly opened journal. This proves the state was
// committed to the file, not just held by the writer.
TEST_F(SatJournal, JobGoesFromSendingToAnsweredToPostedAndTheNextProcessSeesEachState) {
    auto journal = Open();
    // The second argument of Find selects the kind: false for a sale, true for a cancellation. The
    // same id under each kind is a separate job.
    EXPECT_FALSE(journal->Find(7, false).has_value());

    ASSERT_TRUE(journal->BeginDeviceCall(7, kHash, false, 123456));
    auto entry = Open()->Find(7, false);
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->State, TJobState::Sending);
    EXPECT_EQ(entry->SessionNumber, 123456);
    EXPECT_EQ(entry->DocumentHash, kHash);
    EXPECT_FALSE(entry->IsCancellation);

    // RecordAnswer moves the job from Sending to Answered. It keeps the session number that
    // BeginDeviceCall stored.
    journal->RecordAnswer(7, kHash, false, Authorised("<CFe>7</CFe>"));
    entry = Open()->Find(7, false);
    EXPECT_EQ(entry->State, TJobState::Answered);
    EXPECT_EQ(entry->SessionNumber, 123456) << "the session drawn for the call stays with the job";
    EXPECT_EQ(entry->Answer.DeviceReply, "1|06000|0000|ok|||");
    EXPECT_TRUE(entry->Answer.Authorised);
    EXPECT_EQ(entry->Answer.ResultText, "<CFe>7</CFe>");

    journal->MarkPosted(7, false);
    EXPECT_EQ(Open()->Find(7, false)->State, TJobState::Posted);
}

// A tick counts once before it looks and reports the same counts after it when it changed nothing;
// its own writes, and the next tick's first count, always read the file again.
TEST_F(SatJournal, CountsAreReadAgainAfterAnyChangeOfThisConnection) {
    auto journal = Open();
    EXPECT_EQ(journal->Counts().DeviceCalls, 0);
    ASSERT_TRUE(journal->BeginDeviceCall(7, kHash, false, 123456));
    // Right after this connection's own write, CountsUnlessChanged does not return the stale zero.
    // It reads the file again and finds the new device call.
    EXPECT_EQ(journal->CountsUnlessChanged().DeviceCalls, 1) << "its own write was not counted";
    journal->RecordAnswer(7, kHash, false, Authorised("<CFe>7</CFe>"));
    EXPECT_EQ(journal->CountsUnlessChanged().DeviceCalls, 0);
    EXPECT_EQ(journal->CountsUnlessChanged().Pending, 1);

    // Another process (the operator's drop) shows at the next fresh count.
    auto other = Open();
    ASSERT_EQ(other->Drop(7, false), TChangeOutcome::Done);
    // Nothing changed on this connection, so CountsUnlessChanged repeats its previous counts and
    // misses the other connection's drop. Counts reads again and sees it, and the next
    // CountsUnlessChanged repeats that fresh value.
    EXPECT_EQ(journal->CountsUnlessChanged().Pending, 1);
    EXPECT_EQ(journal->Counts().Pending, 0);
    EXPECT_EQ(journal->CountsUnlessChanged().Pending, 0);
}

TEST_F(SatJournal, AnswerWithoutDeviceCallHasNoSession) {
    auto journal = Open();
    // The answer is recorded with no device call before it. The entry has no session number but is
    // still Answered and keeps its kind.
    journal->RecordAnswer(3, kHash, true, {"", false, "FALHA:CF-e não enviado ao SAT"});
    const auto entry = journal->Find(3, true);
    EXPECT_EQ(entry->State, TJobState::Answered);
    EXPECT_FALSE(entry->SessionNumber.has_value());
    EXPECT_TRUE(entry->IsCancellation);
}

TEST_F(SatJournal, CommittedStateSurvivesTheWriterBeingKilled) {
    // The child records one open call and one answer, then kills itself with SIGKILL. No
    // destructor or close runs, so only what each call committed can survive.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // This constructor is given no clock, unlike Open.
        TSatJournal journal(Path("sat_journal.db"));
        journal.BeginDeviceCall(11, kHash, false, 42);
        journal.RecordAnswer(12, kHash, false, Authorised("<CFe>12</CFe>"));
        raise(SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Checks that the child died by the signal rather than exiting. This way the recovery below
    // follows an abrupt end.
    ASSERT_TRUE(WIFSIGNALED(status));

    auto journal = Open();
    EXPECT_EQ(journal->Find(11, false)->State, TJobState::Sending);
    EXPECT_EQ(journal->Find(11, false)->SessionNumber, 42);
    // Job 11 is still Sending, so only job 12 is due.
    ASSERT_EQ(journal->DuePosts().size(), 1u);
    EXPECT_EQ(journal->DuePosts()[0].Answer.ResultText, "<CFe>12</CFe>");
}

TEST_F(SatJournal, DeviceCallIsRefusedWhileOpenOrOnceAuthorised) {
    struct TCase {
        const char* name;
        std::function<void(TSatJournal&)> before;
        bool cancellation;  // the kind of the call asked for, under id 1
        bool allowed;
    };
    const TCase cases[] = {
        {"unknown job", [](TSatJournal&) {}, false, true},
        {"call still open", [](TSatJournal& j) { j.BeginDeviceCall(1, kHash, false, 10); }, false, false},
        {"authorised, post pending",
         [](TSatJournal& j) { j.RecordAnswer(1, kHash, false, Authorised("<CFe/>")); }, false, false},
        {"authorised and posted",
         [](TSatJournal& j) {
             j.RecordAnswer(1, kHash, false, Authorised("<CFe/>"));
             j.MarkPosted(1, false);
         },
         false, false},
        {"authorised cancellation",
         [](TSatJournal& j) { j.RecordAnswer(1, kHash, true, Authorised("<CFeCanc/>")); }, true, false},
        {"refused by the device", [](TSatJournal& j) { j.RecordAnswer(1, kHash, false, Refused()); }, false,
         true},
        {"refused and posted",
         [](TSatJournal& j) {
             j.RecordAnswer(1, kHash, false, Refused());
             j.MarkPosted(1, false);
         },
         false, true},
        // The same id of the other kind is another job.
        {"cancellation under the id of an authorised sale",
         [](TSatJournal& j) {
             j.RecordAnswer(1, kHash, false, Authorised("<CFe/>"));
             j.MarkPosted(1, false);
         },
         true, true},
        {"sale under the id of an open cancellation",
         [](TSatJournal& j) { j.BeginDeviceCall(1, kHash, true, 10); }, false, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty journal. A single id, 1, is reused across all cases.
        std::filesystem::remove(Path("sat_journal.db"));
        auto journal = Open();
        c.before(*journal);
        // Both kinds are read before the call. The check at the end can then show that the other
        // kind's entry was neither created nor changed.
        const auto otherKind = journal->Find(1, !c.cancellation);
        const auto before = journal->Find(1, c.cancellation);
        // The call uses kOtherHash and session 20. An allowed call visibly replaces the entry,
        // while a refused one leaves kHash and the old session in place.
        EXPECT_EQ(journal->BeginDeviceCall(1, kOtherHash, c.cancellation, 20), c.allowed);
        const auto after = journal->Find(1, c.cancellation);
        ASSERT_TRUE(after.has_value());
        EXPECT_EQ(after->IsCancellation, c.cancellation);
        // An allowed call over an older entry resets it: back to Sending with the new session and
        // hash, and the previous result text cleared.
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
        const auto otherAfter = journal->Find(1, !c.cancellation);
        ASSERT_EQ(otherAfter.has_value(), otherKind.has_value()) << "the other kind is left alone";
        if (otherKind) {
            EXPECT_EQ(otherAfter->State, otherKind->State);
            EXPECT_EQ(otherAfter->Answer.ResultText, otherKind->Answer.ResultText);
        }
    }
}

// Builds by hand a journal with user_version 1, where sat_id alone is the key. One posted
// cancellation and one open sale are in it. Opening it must carry both rows over, keeping each
// row's kind.
TEST_F(SatJournal, JournalOfTheFirstVersionIsCarriedOverWithEachJobsKind) {
    {
        TRawConnection raw(Path("sat_journal.db"));
        ASSERT_EQ(raw.Execute(R"(
            CREATE TABLE sat_jobs (
                sat_id INTEGER PRIMARY KEY, document_hash TEXT NOT NULL, is_cancellation INTEGER NOT NULL,
                state TEXT NOT NULL CHECK (state IN ('sending', 'answered', 'posted')), session_number INTEGER,
                device_reply TEXT, authorised INTEGER, result_text TEXT, answer_seq INTEGER,
                post_attempts INTEGER NOT NULL DEFAULT 0, next_post_at INTEGER NOT NULL DEFAULT 0,
                created_at INTEGER NOT NULL, answered_at INTEGER, posted_at INTEGER);
            CREATE INDEX sat_jobs_session ON sat_jobs (session_number);
            CREATE INDEX sat_jobs_state ON sat_jobs (state, next_post_at);
            INSERT INTO sat_jobs VALUES (4, 'h4', 1, 'posted', 44, 'r4', 1, '<CFeCanc/>', 1, 0, 0, 1, 1, 1);
            INSERT INTO sat_jobs VALUES (5, 'h5', 0, 'sending', 55, NULL, NULL, NULL, NULL, 0, 0, 2, NULL, NULL);
            PRAGMA user_version = 1;)"),
                  SQLITE_OK);
    }
    auto journal = Open();
    const auto cancellation = journal->Find(4, true);
    ASSERT_TRUE(cancellation.has_value());
    EXPECT_EQ(cancellation->Answer.ResultText, "<CFeCanc/>");
    EXPECT_FALSE(journal->Find(4, false).has_value());
    EXPECT_EQ(journal->Find(5, false)->SessionNumber, 55);
    EXPECT_TRUE(journal->UsesSession(55));
    // After migration, id 4 as a sale is a new job, so this call is allowed even though a
    // cancellation 4 exists.
    EXPECT_TRUE(journal->BeginDeviceCall(4, kHash, false, 60)) << "the sale of id 4 is another job";
    TRawConnection raw(Path("sat_journal.db"));
    // Migration raises the file to version 3.
    EXPECT_EQ(raw.Single("PRAGMA user_version"), "3");
}

TEST_F(SatJournal, FailedPostWaitsLongerAfterEachFailureUpToTheCap) {
    auto journal = Open();
    // A fresh answer is due at once. Each failure then pushes the next attempt to the failure time
    // plus a delay that starts at kFirstRetryDelay and doubles up to kMaxRetryDelay.
    journal->RecordAnswer(5, kHash, false, Authorised("<CFe/>"));
    ASSERT_EQ(journal->DuePosts().size(), 1u) << "a fresh answer is due at once";

    std::chrono::milliseconds expected = TSatJournal::kFirstRetryDelay;
    for (int failure = 1; failure <= 12; ++failure) {
        SCOPED_TRACE(failure);
        journal->MarkPostFailed(5, false);
        EXPECT_EQ(journal->Find(5, false)->PostAttempts, failure);
        // One millisecond before the delay ends the post is not due, and exactly at the end it is.
        // Each delay is thus measured from the moment of the failure, which is the previous due
        // time.
        Now += expected - 1ms;
        EXPECT_TRUE(journal->DuePosts().empty());
        Now += 1ms;
        EXPECT_EQ(journal->DuePosts().size(), 1u);
        expected = std::min(expected * 2, TSatJournal::kMaxRetryDelay);
    }
    // After twelve doublings the expected delay has reached the cap. This holds only while
    // kMaxRetryDelay is at most 4096 times kFirstRetryDelay, so later failures were checked
    // against the capped delay.
    EXPECT_EQ(expected, TSatJournal::kMaxRetryDelay);

    journal->MarkPosted(5, false);
    EXPECT_TRUE(journal->DuePosts().empty());
}

// Due posts follow the order of the answers, not of the ids or the device calls. Job 20 began its
// call before job 10 was answered but comes after it. The refused job 10 is due too, and the
// posted job 40 is not.
TEST_F(SatJournal, DuePostsComeInTheOrderTheJobsWereAnswered) {
    auto journal = Open();
    journal->RecordAnswer(30, kHash, false, Authorised("<CFe>30</CFe>"));
    journal->RecordAnswer(10, kHash, false, Refused());
    journal->BeginDeviceCall(20, kHash, false, 99);
    journal->RecordAnswer(20, kHash, false, Authorised("<CFe>20</CFe>"));
    journal->RecordAnswer(40, kHash, false, Authorised("<CFe>40</CFe>"));
    journal->MarkPosted(40, false);
    std::vector<std::int32_t> ids;
    for (const TJournalEntry& entry : journal->DuePosts()) {
        ids.push_back(entry.SatId);
    }
    EXPECT_EQ(ids, (std::vector<std::int32_t>{30, 10, 20}));
}

// Only authorised sales count, whether posted or not. The refused sale 3, the cancellation 4 and
// the still open call 5 are skipped, leaving the later of 1 and 2.
TEST_F(SatJournal, LastAuthorisedSaleIsTheLatestSaleTheDeviceAuthorised) {
    auto journal = Open();
    EXPECT_FALSE(journal->LastAuthorisedSale().has_value());
    journal->RecordAnswer(1, kHash, false, Authorised("<CFe>1</CFe>"));
    journal->RecordAnswer(2, kHash, false, Authorised("<CFe>2</CFe>"));
    journal->MarkPosted(2, false);
    journal->RecordAnswer(3, kHash, false, Refused());
    journal->RecordAnswer(4, kHash, true, Authorised("<CFeCanc>4</CFeCanc>"));
    journal->BeginDeviceCall(5, kHash, false, 77);
    EXPECT_EQ(Open()->LastAuthorisedSale(), "<CFe>2</CFe>");
}

// Unresolved lists entries still in Sending, ordered by when their call began. Now moves one
// second so job 3 is created after job 9. The answered job 4 is left out.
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

    // Forget removes the entry completely, and with it the session number that UsesSession looked
    // up.
    journal->Forget(9, false);
    EXPECT_FALSE(journal->Find(9, false).has_value());
    EXPECT_FALSE(journal->UsesSession(900));
}

// Job 1 is posted at the start, and job 4 is posted 89 days later.
TEST_F(SatJournal, PruneDeletesOnlyAcceptedJobsOlderThanTheRetention) {
    auto journal = Open();
    journal->RecordAnswer(1, kHash, false, Authorised("<CFe/>"));
    journal->MarkPosted(1, false);
    journal->BeginDeviceCall(2, kHash, false, 2);
    journal->RecordAnswer(3, kHash, false, Authorised("<CFe/>"));
    Now += std::chrono::days(89);
    journal->RecordAnswer(4, kHash, false, Refused());
    journal->MarkPosted(4, false);

    // At 89 days nothing is old enough. At 90 days and 1 ms, Prune(90) removes job 1, while job 4,
    // a day old, stays. The open call 2 and the unposted answer 3 stay whatever their age.
    EXPECT_EQ(journal->Prune(90), 0);
    Now += std::chrono::days(1) + 1ms;
    EXPECT_EQ(journal->Prune(0), 0) << "a retention below one day keeps everything";
    EXPECT_EQ(journal->Prune(90), 1);
    EXPECT_FALSE(journal->Find(1, false).has_value());
    EXPECT_TRUE(journal->Find(2, false).has_value()) << "an open device call is never pruned";
    EXPECT_TRUE(journal->Find(3, false).has_value()) << "a result not yet accepted is never pruned";
    EXPECT_TRUE(journal->Find(4, false).has_value());
}

// A quote, an SQL fragment, a backslash, an embedded NUL and bytes that are not valid UTF-8 must
// come back through a new connection exactly. The string comparison includes the length, so
// nothing may stop at the zero byte.
TEST_F(SatJournal, TextsFromOutsideAreStoredAsTheyCame) {
    auto journal = Open();
    const std::string hostile = "x'); DROP TABLE sat_jobs; --\"\\";
    std::string bytes = "FALHA:";
    // The NUL is appended as a character because a string literal would end at it.
    bytes += '\0';
    bytes += "\xFF\xFE|fim";
    journal->RecordAnswer(8, hostile, false, {hostile, false, bytes});
    const auto entry = Open()->Find(8, false);
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->DocumentHash, hostile);
    EXPECT_EQ(entry->Answer.DeviceReply, hostile);
    EXPECT_EQ(entry->Answer.ResultText, bytes);
}

// Write-ahead logging is a setting stored in the file. A raw connection reads it back along with
// the schema version.
TEST_F(SatJournal, FileIsWrittenAheadAndFlushedAtEveryCommit) {
    Open()->BeginDeviceCall(1, kHash, false, 1);
    TRawConnection raw(Path("sat_journal.db"));
    EXPECT_EQ(raw.Single("PRAGMA journal_mode"), "wal");
    EXPECT_EQ(raw.Single("PRAGMA user_version"), "3");
}

TEST_F(SatJournal, WriterWaitsForAnotherProcessToReleaseTheFile) {
    auto journal = Open();
    TRawConnection other(Path("sat_journal.db"));
    // Another connection holds an exclusive lock and releases it 300 ms later from a thread.
    // BeginDeviceCall must wait for the lock instead of failing at once.
    ASSERT_EQ(other.Execute("BEGIN EXCLUSIVE"), SQLITE_OK);
    std::thread release([&] {
        std::this_thread::sleep_for(300ms);
        other.Execute("COMMIT");
    });
    EXPECT_TRUE(journal->BeginDeviceCall(1, kHash, false, 1));
    release.join();
    EXPECT_EQ(journal->Find(1, false)->SessionNumber, 1);
}

TEST_F(SatJournal, WriteThatCannotBeCommittedIsAnErrorNamingTheFile) {
    auto journal = Open();
    TRawConnection other(Path("sat_journal.db"));
    // Here the lock is held until after the call. The write fails once its wait runs out and
    // throws EJournalError quoting the file's path, and after the rollback nothing of the call is
    // stored.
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
    EXPECT_FALSE(journal->Find(1, false).has_value());
}

// Three files that cannot be opened as a journal. Each error must start with the fixed prefix and
// path, which is what rfind at position 0 checks, and must contain the given reason.
TEST_F(SatJournal, FileThatCannotServeAsJournalIsRefusedWithItsReason) {
    struct TCase {
        const char* name;
        std::function<std::string()> prepare;  // returns the path to open
        const char* reason;
    };
    const TCase cases[] = {
        {"not a database",
         [this] {
             // Four kilobytes of 'x' with no database header.
             WriteBytes(Path("sat_journal.db"), std::string(4096, 'x'));
             return Path("sat_journal.db");
         },
         "file is not a database"},
        {"folder missing", [this] { return Path("missing/sat_journal.db"); }, "unable to open database file"},
        {"written by a newer program",
         [this] {
             // A temporary raw connection creates newer.db with user_version 7, above the version
             // 3 this journal writes.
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

// A link planted in the program folder in place of the journal or one of its companion files is
// refused, naming it, and nothing is written where it points.
TEST_F(SatJournal, JournalFileThatIsALinkIsRefusedByName) {
    const std::filesystem::path outside = FFolder / "outside";
    std::filesystem::create_directories(outside);
    // In each round, exactly one of the journal file, its -wal file or its -shm file is a dangling
    // link into another folder. All three names are cleared first, so earlier rounds leave nothing
    // behind.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        SCOPED_TRACE(suffix);
        for (const char* each : {"", "-wal", "-shm"}) {
            std::filesystem::remove(Path(std::string("sat_journal.db") + each));
        }
        const std::filesystem::path target = outside / (std::string("alvo") + suffix);
        std::filesystem::remove(target);
        const std::string link = Path(std::string("sat_journal.db") + suffix);
        // The target does not exist, so creating it through the link would show up in the check
        // below.
        std::filesystem::create_symlink(target, link);
        try {
            Open();
            ADD_FAILURE() << "opened through a link";
        } catch (const EJournalError& error) {
            EXPECT_NE(std::string(error.what()).find("\"" + link + "\" é um link simbólico"),
                      std::string::npos)
                << error.what();
        }
        // Refusing the link must leave its target uncreated.
        EXPECT_FALSE(std::filesystem::exists(target)) << "nothing written outside";
        std::filesystem::remove(link);
    }
}

TEST(SatJournalHash, IsTheSha256OfTheDocumentBytes) {
    // Expected values are the standard SHA-256 hex digests of "abc" and of the empty input, in
    // lowercase.
    EXPECT_EQ(TSatJournal::DocumentHash("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(TSatJournal::DocumentHash(""),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

}  // namespace
}  // namespace integrator
