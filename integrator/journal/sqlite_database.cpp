/*
 * Wraps the SQLite C API as a connection plus statement objects, turning every failed call into an
 * ESqliteError that carries SQLite's message. The connection keeps compiled statements that are
 * not in use, keyed by their exact SQL text. A TSqliteStatement takes its compiled statement out
 * of that cache when it is built, compiling only on a miss, and puts it back, reset and unbound,
 * when it ends. A statement holds a reference to its database, so it must end before the database
 * does.
 */
#include "integrator/journal/sqlite_database.h"

#include <sqlite3.h>

namespace integrator {
namespace {

constexpr int kBusyTimeoutMs = 5000;

[[noreturn]] void Fail(sqlite3* database) {
    // A null handle means SQLite could not even allocate a connection, so there is no connection
    // message to read.
    throw ESqliteError(database != nullptr ? sqlite3_errmsg(database) : "sem memória para o SQLite");
}

}  // namespace

TSqliteStatement::TSqliteStatement(const TSqliteDatabase& database, const std::string& sql)
    : FOwner(database), FSql(sql) {
    // Taking the entry out of the cache means two live statements never share one compiled
    // statement; the second one with the same text compiles its own.
    FStatement = FOwner.TakeCached(FSql);
    if (FStatement != nullptr) {
        return;
    }
    if (sqlite3_prepare_v2(FOwner.Handle(), FSql.c_str(), static_cast<int>(FSql.size()) + 1, &FStatement,
                           nullptr) != SQLITE_OK) {
        // On failure SQLite leaves the pointer null and finalising null does nothing. Throwing
        // from the constructor skips the destructor, so nothing broken reaches the cache.
        sqlite3_finalize(FStatement);
        Fail(FOwner.Handle());
    }
}

TSqliteStatement::~TSqliteStatement() {
    // Reset ends the statement's read or write on the file, so a borrowed statement never holds a lock
    // past its scope.
    sqlite3_reset(FStatement);
    // Without this, a parameter the next borrower does not bind would keep the previous borrower's
    // value instead of reading as NULL.
    sqlite3_clear_bindings(FStatement);
    FOwner.GiveBack(FSql, FStatement);
}

TSqliteStatement& TSqliteStatement::Bind(int index, std::int64_t value) {
    if (sqlite3_bind_int64(FStatement, index, value) != SQLITE_OK) {
        Fail(FOwner.Handle());
    }
    return *this;
}

TSqliteStatement& TSqliteStatement::Bind(int index, const std::string& text) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so `text` may be destroyed before the
    // statement runs.
    if (sqlite3_bind_text(FStatement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) !=
        SQLITE_OK) {
        Fail(FOwner.Handle());
    }
    return *this;
}

TSqliteStatement& TSqliteStatement::BindNull(int index) {
    if (sqlite3_bind_null(FStatement, index) != SQLITE_OK) {
        Fail(FOwner.Handle());
    }
    return *this;
}

bool TSqliteStatement::Step() {
    const int result = sqlite3_step(FStatement);
    if (result == SQLITE_ROW) {
        return true;
    }
    if (result == SQLITE_DONE) {
        return false;
    }
    // The error text belongs to the connection; reset keeps the statement usable for a later try.
    const std::string message = sqlite3_errmsg(FOwner.Handle());
    sqlite3_reset(FStatement);
    throw ESqliteError(message);
}

void TSqliteStatement::Run() {
    while (Step()) {
    }
}

bool TSqliteStatement::IsNull(int column) const {
    return sqlite3_column_type(FStatement, column) == SQLITE_NULL;
}

std::int64_t TSqliteStatement::Int(int column) const {
    return sqlite3_column_int64(FStatement, column);
}

// The length is read after the text pointer so it measures the UTF-8 form just fetched. A NULL
// column comes back as an empty string, so IsNull is the only way to tell the two apart.
std::string TSqliteStatement::Text(int column) const {
    const auto* text = sqlite3_column_text(FStatement, column);
    const int length = sqlite3_column_bytes(FStatement, column);
    return text != nullptr
               ? std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length))
               : std::string();
}

TSqliteDatabase::TSqliteDatabase(const std::string& path) {
    // NOMUTEX drops SQLite's own locking of the connection, so it must be used from one thread at
    // a time; NOFOLLOW refuses a path that is a symbolic link.
    const int result = sqlite3_open_v2(
        path.c_str(), &FHandle,
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW, nullptr);
    if (result != SQLITE_OK) {
        // SQLite usually returns a handle even when opening fails, and it still has to be closed;
        // sqlite3_errstr covers the case with no handle.
        const std::string message = FHandle != nullptr ? sqlite3_errmsg(FHandle) : sqlite3_errstr(result);
        sqlite3_close(FHandle);
        FHandle = nullptr;
        throw ESqliteError(message);
    }
    // Error codes and messages then carry the extended code (for example which kind of I/O error)
    // rather than only the primary one.
    sqlite3_extended_result_codes(FHandle, 1);
    // Another process holding the file (a copy being taken, a technician's shell) is waited for
    // instead of failing the job at once.
    sqlite3_busy_timeout(FHandle, kBusyTimeoutMs);
}

TSqliteDatabase::~TSqliteDatabase() {
    // Cached statements are finalised first, because SQLite will not close a connection that still
    // has unfinalised statements.
    for (auto& [sql, statement] : FCache) {
        sqlite3_finalize(statement);
    }
    sqlite3_close(FHandle);
}

sqlite3_stmt* TSqliteDatabase::TakeCached(const std::string& sql) const {
    const auto found = FCache.find(sql);
    if (found == FCache.end()) {
        return nullptr;
    }
    sqlite3_stmt* statement = found->second;
    FCache.erase(found);
    return statement;
}

void TSqliteDatabase::GiveBack(const std::string& sql, sqlite3_stmt* statement) const {
    // Two borrowers of the same text at once: the second one's copy is not kept.
    if (!FCache.try_emplace(sql, statement).second) {
        sqlite3_finalize(statement);
    }
}

void TSqliteDatabase::Execute(const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(FHandle, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        const std::string text = message != nullptr ? message : sqlite3_errmsg(FHandle);
        sqlite3_free(message);
        throw ESqliteError(text);
    }
}

std::string TSqliteDatabase::Pragma(const char* sql) {
    TSqliteStatement statement(*this, sql);
    std::string answer = statement.Step() ? statement.Text(0) : std::string();
    statement.Run();
    return answer;
}

int TSqliteDatabase::Changes() const {
    return sqlite3_changes(FHandle);
}

std::int64_t TSqliteDatabase::TotalChanges() const {
    return sqlite3_total_changes64(FHandle);
}

}  // namespace integrator
