#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <unordered_map>

struct sqlite3;
struct sqlite3_stmt;

namespace integrator {

// A SQLite call that failed; the text is SQLite's own message for it.
class ESqliteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TSqliteDatabase;

// One prepared statement. Values only ever reach SQL through Bind, so no text from outside can change
// what a statement does. The compiled statement is borrowed from the database's cache and given back,
// reset and unbound, when this object ends: the integrator asks the same few questions every few
// seconds, and compiling them each time was most of what the journal cost an idle session.
class TSqliteStatement {
public:
    TSqliteStatement(const TSqliteDatabase& database, const std::string& sql);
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
    const TSqliteDatabase& FOwner;
    std::string FSql;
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
    // Rows this connection has changed since it opened.
    std::int64_t TotalChanges() const;
    sqlite3* Handle() const { return FHandle; }

private:
    friend class TSqliteStatement;
    // Compiled statements not in use, by their SQL text. The texts are the journal's own, so the
    // cache holds a few dozen at most.
    sqlite3_stmt* TakeCached(const std::string& sql) const;
    void GiveBack(const std::string& sql, sqlite3_stmt* statement) const;

    sqlite3* FHandle = nullptr;
    mutable std::unordered_map<std::string, sqlite3_stmt*> FCache;
};

}  // namespace integrator
