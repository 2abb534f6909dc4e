#include "integrator/journal/sqlite_database.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;
using integrator::TSqliteDatabase;
using integrator::TSqliteStatement;

fs::path NewFolder() {
    const fs::path folder = fs::temp_directory_path() / ("pravelo_sqlite_" + std::to_string(::getpid()));
    fs::create_directories(folder);
    return folder;
}

class SqliteDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        FDatabase.Execute("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT)");
        FDatabase.Execute("INSERT INTO t VALUES (1, 'um'), (2, 'dois'), (3, 'três')");
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(FFolder, ignored);
    }

    std::optional<std::string> NameOf(std::optional<std::int64_t> id) {
        TSqliteStatement statement(FDatabase, "SELECT name FROM t WHERE id IS ?1");
        if (id) {
            statement.Bind(1, *id);
        }
        if (!statement.Step()) {
            return std::nullopt;
        }
        return statement.Text(0);
    }

    const fs::path FFolder = NewFolder();
    TSqliteDatabase FDatabase{(FFolder / "test.db").string()};
};

// A statement is compiled once and lent out again: what one use bound never reaches the next.
TEST_F(SqliteDatabaseTest, ALentStatementComesBackResetAndUnbound) {
    EXPECT_EQ(NameOf(2), "dois");
    EXPECT_EQ(NameOf(3), "três");
    EXPECT_EQ(NameOf(std::nullopt), std::nullopt) << "the last use's value was still bound";
    EXPECT_EQ(NameOf(1), "um");
}

// Two uses of the same text at once (a row read while another reads the same table) each get a
// statement of their own.
TEST_F(SqliteDatabaseTest, TheSameTextUsedTwiceAtOnceGivesTwoStatements) {
    TSqliteStatement outer(FDatabase, "SELECT id FROM t ORDER BY id");
    std::string seen;
    while (outer.Step()) {
        TSqliteStatement inner(FDatabase, "SELECT id FROM t ORDER BY id");
        ASSERT_TRUE(inner.Step());
        seen += std::to_string(outer.Int(0)) + "/" + std::to_string(inner.Int(0)) + " ";
    }
    EXPECT_EQ(seen, "1/1 2/1 3/1 ");
    TSqliteStatement again(FDatabase, "SELECT id FROM t ORDER BY id");
    ASSERT_TRUE(again.Step());
    EXPECT_EQ(again.Int(0), 1);
}

// A statement left after its first row still holds the read it started; once its scope ends, another
// connection can take the file for itself.
TEST_F(SqliteDatabaseTest, AStatementLeftMidwayHoldsNoLockAfterItsScope) {
    TSqliteDatabase other((FFolder / "test.db").string());
    {
        TSqliteStatement statement(FDatabase, "SELECT id FROM t ORDER BY id");
        ASSERT_TRUE(statement.Step());
    }
    other.Execute("PRAGMA busy_timeout = 0");
    EXPECT_NO_THROW(other.Execute("BEGIN EXCLUSIVE; UPDATE t SET name = 'quatro' WHERE id = 1; COMMIT"));
    EXPECT_EQ(NameOf(1), "quatro");
}

// SQL that does not compile is an error with SQLite's reason, and the cache is left usable.
TEST_F(SqliteDatabaseTest, SqlThatDoesNotCompileIsAnErrorWithItsReason) {
    try {
        TSqliteStatement statement(FDatabase, "SELECT nothing FROM t");
        FAIL() << "compiled";
    } catch (const integrator::ESqliteError& error) {
        EXPECT_NE(std::string(error.what()).find("nothing"), std::string::npos) << error.what();
    }
    EXPECT_EQ(NameOf(2), "dois");
}

}  // namespace
