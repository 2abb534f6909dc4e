// The NF-e journal: a call recorded before it is made survives the process, an outcome waits for the
// service's acceptance with a growing delay, and only accepted jobs are pruned.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "integrator/journal/nfe_journal.h"
#include "tests/platform/temp_folder.h"

namespace integrator {
namespace {

using namespace std::chrono_literals;

// Tests TNfeJournal against a database file in a temporary folder, with a clock the fixture
// controls through Now. Each Open builds a fresh journal on the same file, so a second instance
// stands for the next process reading what the first one committed. A job moves from BeginCall
// (Sending) through RecordAnswer to DuePosts, where MarkPosted or MarkPostFailed settle it. The
// delay between post attempts doubles after each failure. Prune removes only posted jobs older
// than the retention.
class NfeJournalTest : public TempFolderTest {
protected:
    std::string Path() const { return TempFolderTest::Path("nfe_journal.db"); }
    std::unique_ptr<TNfeJournal> Open() {
        // The clock lambda reads Now at each call, so a test moves the journal's time just by
        // adding to Now.
        return std::make_unique<TNfeJournal>(Path(), [this] { return Now; });
    }
    static TNfeJournalEntry Transmission(int id) {
        TNfeJournalEntry entry;
        entry.JobKey = "transmission:" + std::to_string(id);
        entry.NfeId = id;
        entry.Action = "transmission";
        entry.DocumentKey = std::string(44, '3');
        entry.SignedDocument = "<NFe>signed</NFe>";
        return entry;
    }

    // The tests only ever add to this fixed start, so every delay below is measured from it.
    std::chrono::system_clock::time_point Now = std::chrono::system_clock::from_time_t(1767268800);
};

TEST_F(NfeJournalTest, ACallRecordedBeforeItIsMadeIsThereForTheNextProcess) {
    // The temporary journal is destroyed at the end of this statement, so the reopened instance
    // can only see what reached the file.
    Open()->BeginCall(Transmission(7));
    const auto reopened = Open();
    const std::optional<TNfeJournalEntry> entry = reopened->Find("transmission:7");
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->State, TJobState::Sending);
    EXPECT_EQ(entry->DocumentKey, std::string(44, '3'));
    EXPECT_EQ(entry->SignedDocument, "<NFe>signed</NFe>");
    // Lookup is by the whole job key, so another action for the same NfeId is not found.
    EXPECT_FALSE(reopened->Find("cancel:7").has_value());
}

TEST_F(NfeJournalTest, ANewCallKeepsTheDocumentOfTheFirstWhenItBringsNone) {
    const auto journal = Open();
    journal->BeginCall(Transmission(7));
    journal->RecordAnswer("transmission:7", false, "FALHA:Erro HTTP 500");
    TNfeJournalEntry again;
    again.JobKey = "transmission:7";
    again.NfeId = 7;
    again.Action = "transmission";
    // This call carries no document key or signed document; the stored signed document must
    // survive while the earlier ResultText is cleared.
    journal->BeginCall(again);
    const TNfeJournalEntry entry = *journal->Find("transmission:7");
    EXPECT_EQ(entry.State, TJobState::Sending);
    EXPECT_EQ(entry.SignedDocument, "<NFe>signed</NFe>");
    EXPECT_TRUE(entry.ResultText.empty());
}

TEST_F(NfeJournalTest, OutcomesWaitForAcceptanceWithADelayThatDoubles) {
    const auto journal = Open();
    journal->BeginCall(Transmission(1));
    journal->RecordAnswer("transmission:1", true, "<NFe/>");
    journal->BeginCall(Transmission(2));
    journal->RecordAnswer("transmission:2", false, "FALHA:x");
    std::vector<TNfeJournalEntry> due = journal->DuePosts();
    ASSERT_EQ(due.size(), 2u);
    // The test expects due outcomes in the order their answers were recorded, and failures are due
    // like successes.
    EXPECT_EQ(due[0].JobKey, "transmission:1");
    EXPECT_TRUE(due[0].Success);
    EXPECT_EQ(due[1].ResultText, "FALHA:x");

    journal->MarkPosted("transmission:2");
    // Timeline: failing at t0 makes it not due at t0 but due at t0+1s. Failing again at t0+1s
    // keeps it not due at t0+2s and due at t0+3s, so the delay grew from 1s to 2s.
    journal->MarkPostFailed("transmission:1");
    EXPECT_TRUE(journal->DuePosts().empty());
    Now += 1s;
    ASSERT_EQ(journal->DuePosts().size(), 1u);
    journal->MarkPostFailed("transmission:1");
    Now += 1s;
    EXPECT_TRUE(journal->DuePosts().empty());
    Now += 1s;
    EXPECT_EQ(journal->DuePosts().at(0).PostAttempts, 2);
    EXPECT_EQ(journal->Find("transmission:2")->State, TJobState::Posted);
}

TEST_F(NfeJournalTest, AnOutcomeWithoutItsCallIsAJournalError) {
    EXPECT_THROW(Open()->RecordAnswer("cancel:9", true, "x"), EJournalError);
}

TEST_F(NfeJournalTest, OnlyAcceptedJobsOlderThanTheRetentionArePruned) {
    const auto journal = Open();
    journal->BeginCall(Transmission(1));
    journal->RecordAnswer("transmission:1", true, "<NFe/>");
    journal->MarkPosted("transmission:1");
    journal->BeginCall(Transmission(2));
    journal->RecordAnswer("transmission:2", true, "<NFe/>");
    // Thirty-one days exceed the thirty-day retention. Only transmission:1 was posted, so
    // transmission:2, though answered, stays.
    Now += std::chrono::hours(24 * 31);
    EXPECT_EQ(journal->Prune(30), 1);
    EXPECT_FALSE(journal->Find("transmission:1").has_value());
    EXPECT_TRUE(journal->Find("transmission:2").has_value());
    // No posted job is left, so even a zero retention removes nothing.
    EXPECT_EQ(journal->Prune(0), 0);
}

TEST_F(NfeJournalTest, AFileThatIsNoDatabaseIsRefusedWithItsName) {
    { std::ofstream(Path()) << "not a database, just text that is long enough to be read as a header"; }
    // The error message must contain the full path of the refused file.
    EXPECT_THAT([&] { Open(); }, ::testing::ThrowsMessage<EJournalError>(::testing::HasSubstr(Path())));
}

}  // namespace
}  // namespace integrator
