#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace integrator {

// A SQLite call that failed; the text is SQLite's own message for it.
class ESqliteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One prepared statement. Values only ever reach SQL through Bind, so no text from outside can change
// what a statement does.
class TSqliteStatement {
public:
    TSqliteStatement(sqlite3* database, const char* sql);
    ~TSqliteStatement();
    TSqliteStatement(const TSqliteStatement&) = delete;
    TSqliteStatement& operator=(const TSqliteStatement&) = delete;

    // Parameters are numbered from 1, as in SQLite.
    TSqliteStatement& Bind(int index, std::int64_t value);
    TSqliteStatement& Bind(int index, const std::string& text);
    TSqliteStatement& BindNull(int index);

    // Runs the statement up to its next row: true when one is there to read. Throws ESqliteError.
    bool Step();
    // Runs a statement that returns no rows to its end.
    void Run();

    // Columns are numbered from 0.
    bool IsNull(int column) const;
    std::int64_t Int(int column) const;
    std::string Text(int column) const;

private:
    sqlite3* FDatabase;
    sqlite3_stmt* FStatement = nullptr;
};

// A connection to one database file, opened read-write and created when missing.
class TSqliteDatabase {
public:
    // Throws ESqliteError when the file cannot be opened or created.
    explicit TSqliteDatabase(const std::string& path);
    ~TSqliteDatabase();
    TSqliteDatabase(const TSqliteDatabase&) = delete;
    TSqliteDatabase& operator=(const TSqliteDatabase&) = delete;

    // Runs fixed SQL without parameters (schema and pragmas). Throws ESqliteError.
    void Execute(const char* sql);
    // A pragma's single answer as text ("wal", "2").
    std::string Pragma(const char* sql);
    // Rows changed by the last INSERT, UPDATE or DELETE.
    int Changes() const;
    sqlite3* Handle() const { return FHandle; }

private:
    sqlite3* FHandle = nullptr;
};

}  // namespace integrator
