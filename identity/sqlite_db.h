// A thin owner of one SQLite connection for the identity store: statements prepared once and
// kept, values of the runtime's Value type bound and read, identifiers quoted, transactions
// that roll back unless committed.
//
// Ownership: SqliteDb owns the connection and every statement it prepared; a Statement
// reference stays valid until ForgetStatements() or the end of the SqliteDb.
//
// Threads: not thread-safe; the table store serialises every use under its own lock.
#ifndef TALIQ_IDENTITY_SQLITE_DB_H_
#define TALIQ_IDENTITY_SQLITE_DB_H_

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "identity/value.h"

struct sqlite3;
struct sqlite3_stmt;

namespace taliq::identity {

// A failure reported by SQLite; `code` is its primary result code (SQLITE_BUSY is 5).
class SqliteError : public std::runtime_error {
 public:
  SqliteError(int code, const std::string& message);
  int code() const { return code_; }
  // Whether another connection held the lock for longer than the busy time-out.
  bool busy() const;

 private:
  int code_;
};

// `name` between double quotes, inner double quotes doubled: safe for any table or column name.
std::string QuoteIdentifier(std::string_view name);

class Statement {
 public:
  explicit Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Binds parameter `index` (from 1); null, Boolean (0/1), integer, double or text.
  Statement& Bind(int index, const Value& value);
  // Binds `text` without copying it: it must stay valid until Reset.
  Statement& BindTextView(int index, std::string_view text);
  // Advances; true while a row is available. Throws SqliteError.
  bool Step();
  // Runs the statement to its end and resets it.
  void Run();
  // Clears bindings and rewinds; done automatically before the next Bind after a Reset.
  void Reset();

  int ColumnCount() const;
  std::string ColumnName(int column) const;
  // The column of the current row: null, integer, double or text (blobs as text).
  Value Column(int column) const;

 private:
  sqlite3_stmt* stmt_;
};

class SqliteDb {
 public:
  // Opens `path` (":memory:" for a private in-memory database). Throws SqliteError.
  explicit SqliteDb(const std::string& path);
  ~SqliteDb();
  SqliteDb(const SqliteDb&) = delete;
  SqliteDb& operator=(const SqliteDb&) = delete;

  // Runs one or more statements without results. Throws SqliteError.
  void Exec(const std::string& sql);
  // The kept statement for `sql`, reset and with its bindings cleared. Throws SqliteError.
  Statement& Prepare(const std::string& sql);
  // A statement that is not kept (for PRAGMA texts whose results SQLite fixes when it prepares
  // them). Throws SqliteError.
  std::unique_ptr<Statement> PrepareOnce(const std::string& sql);
  // Finalises every kept statement (after tables were dropped or the schema changed much).
  void ForgetStatements();

  void SetBusyTimeout(int milliseconds);
  int64_t LastInsertRowId() const;
  // Rows changed by the last INSERT, UPDATE or DELETE.
  int Changes() const;
  bool InTransaction() const;
  sqlite3* handle() { return db_; }

  // A count that grows whenever rows of a table named `table` (in any attached database) may
  // have changed: with every row inserted, updated or deleted there, every rollback, and every
  // ForgetStatements (which follows dropped tables). Equal counts mean the rows are as they
  // were, so a caller may keep what it read. A DELETE without WHERE counts only through the
  // rows written after it.
  uint64_t ChangeMark(std::string_view table) const;
  // Counts a change that SQLite reports to no hook (a savepoint rolled back).
  void NoteRollback() { ++resets_; }

 private:
  static void OnRowWritten(void* self, int operation, const char* database, const char* table,
                           long long rowid);
  static void OnRollback(void* self);

  sqlite3* db_ = nullptr;
  std::map<std::string, std::unique_ptr<Statement>, std::less<>> statements_;
  std::map<std::string, uint64_t, std::less<>> row_writes_;
  uint64_t resets_ = 0;
};

// BEGIN IMMEDIATE on construction (waiting up to the busy time-out for other connections),
// ROLLBACK on destruction unless Commit() ran. Inside a transaction that is already open it is
// a savepoint instead: Commit releases it into the outer transaction, and the destructor rolls
// back only the changes made since it began. Throws SqliteError when it cannot begin.
class Transaction {
 public:
  explicit Transaction(SqliteDb& db);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void Commit();

 private:
  SqliteDb& db_;
  bool nested_;
  bool open_ = true;
};

}  // namespace taliq::identity

#endif  // TALIQ_IDENTITY_SQLITE_DB_H_
