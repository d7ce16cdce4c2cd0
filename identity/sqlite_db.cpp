/*
 * Wraps one SQLite connection: SQL text becomes a prepared statement, Value objects are bound to
 * it and read back from its rows, and a failed prepare, bind or step becomes a thrown SqliteError.
 * Hooks on the connection count written rows and rollbacks, from which ChangeMark tells whether a
 * table may have changed. A kept statement is shared by callers that use the same text, so a
 * reader has to finish with it before that text is prepared again. Transaction turns into a
 * savepoint when the connection is already in a transaction.
 */
#include "identity/sqlite_db.h"

#include <sqlite3.h>

namespace taliq::identity {
namespace {

[[noreturn]] void Fail(sqlite3* db, int code) {
  throw SqliteError(code, db ? sqlite3_errmsg(db) : sqlite3_errstr(code));
}

}  // namespace

// Keeps the low byte, which is the primary code: the extended code 261 (SQLITE_BUSY_RECOVERY)
// becomes 261 & 0xFF = 5, SQLITE_BUSY, so busy() can compare directly.
SqliteError::SqliteError(int code, const std::string& message)
    : std::runtime_error(message), code_(code & 0xFF) {}

bool SqliteError::busy() const { return code_ == SQLITE_BUSY || code_ == SQLITE_LOCKED; }

std::string QuoteIdentifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Statement& Statement::Bind(int index, const Value& value) {
  int rc = SQLITE_OK;
  switch (value.kind()) {
    case Value::Kind::kNull:
      rc = sqlite3_bind_null(stmt_, index);
      break;
    case Value::Kind::kBool:
      rc = sqlite3_bind_int64(stmt_, index, value.AsBool() ? 1 : 0);
      break;
    case Value::Kind::kInt:
      rc = sqlite3_bind_int64(stmt_, index, value.AsInt());
      break;
    case Value::Kind::kDouble:
      rc = sqlite3_bind_double(stmt_, index, *value.ToDouble());
      break;
    case Value::Kind::kText: {
      std::string text = value.AsText();
      // SQLite copies the text here, as the local string is gone once Bind returns.
      rc = sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()),
                             SQLITE_TRANSIENT);
      break;
    }
  }
  if (rc != SQLITE_OK) Fail(sqlite3_db_handle(stmt_), rc);
  return *this;
}

bool Statement::Step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  sqlite3* db = sqlite3_db_handle(stmt_);
  // The message is copied before another SQLite call can replace it; the reset then lets the
  // statement be used again.
  SqliteError error(rc, sqlite3_errmsg(db));
  sqlite3_reset(stmt_);
  throw error;
}

void Statement::Run() {
  while (Step()) {
  }
  sqlite3_reset(stmt_);
}

Statement& Statement::BindTextView(int index, std::string_view text) {
  int rc = sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()),
                             SQLITE_STATIC);
  if (rc != SQLITE_OK) Fail(sqlite3_db_handle(stmt_), rc);
  return *this;
}

void Statement::Reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

int Statement::ColumnCount() const { return sqlite3_column_count(stmt_); }

std::string Statement::ColumnName(int column) const {
  const char* name = sqlite3_column_name(stmt_, column);
  return name ? name : "";
}

Value Statement::Column(int column) const {
  switch (sqlite3_column_type(stmt_, column)) {
    case SQLITE_INTEGER:
      return Value(static_cast<int64_t>(sqlite3_column_int64(stmt_, column)));
    case SQLITE_FLOAT:
      return Value(sqlite3_column_double(stmt_, column));
    case SQLITE_NULL:
      return Value();
    default: {
      // The text call comes first because it may convert the value, and the byte count has to be
      // that of the converted form.
      const unsigned char* text = sqlite3_column_text(stmt_, column);
      int size = sqlite3_column_bytes(stmt_, column);
      return Value(std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(size)));
    }
  }
}

SqliteDb::SqliteDb(const std::string& path) {
  int rc =
      sqlite3_open_v2(path.c_str(), &db_,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails, so the message is taken from it
    // before it is closed. The destructor does not run for a constructor that throws.
    SqliteError error(rc, db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc));
    sqlite3_close(db_);
    db_ = nullptr;
    throw error;
  }
  sqlite3_extended_result_codes(db_, 0);
  // A double-quoted name that matches no column must be an error, never a string literal.
  sqlite3_db_config(db_, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
  sqlite3_db_config(db_, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
  sqlite3_update_hook(db_, &SqliteDb::OnRowWritten, this);
  sqlite3_rollback_hook(db_, &SqliteDb::OnRollback, this);
}

void SqliteDb::OnRowWritten(void* self, int, const char*, const char* table, long long) {
  auto& db = *static_cast<SqliteDb*>(self);
  const std::string_view name = table != nullptr ? table : "";
  if (auto it = db.row_writes_.find(name); it != db.row_writes_.end()) {
    ++it->second;
  } else {
    db.row_writes_.emplace(std::string(name), 1);
  }
}

void SqliteDb::OnRollback(void* self) { ++static_cast<SqliteDb*>(self)->resets_; }

uint64_t SqliteDb::ChangeMark(std::string_view table) const {
  // resets_ is added for each table, so a rollback raises all marks: 3 writes and 2 resets give 5,
  // and a table never written gives 2.
  const auto it = row_writes_.find(table);
  return resets_ + (it != row_writes_.end() ? it->second : 0);
}

SqliteDb::~SqliteDb() {
  // sqlite3_close refuses while statements are not finalised, so they go first.
  statements_.clear();
  sqlite3_close(db_);
}

void SqliteDb::Exec(const std::string& sql) {
  char* message = nullptr;
  int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    std::string text = message ? message : sqlite3_errstr(rc);
    sqlite3_free(message);
    throw SqliteError(rc, text);
  }
}

Statement& SqliteDb::Prepare(const std::string& sql) {
  auto it = statements_.find(sql);
  if (it != statements_.end()) {
    it->second->Reset();
    return *it->second;
  }
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()),
                              SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
  if (rc != SQLITE_OK) Fail(db_, rc);
  auto owned = std::make_unique<Statement>(stmt);
  Statement& ref = *owned;
  statements_.emplace(sql, std::move(owned));
  return ref;
}

std::unique_ptr<Statement> SqliteDb::PrepareOnce(const std::string& sql) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) Fail(db_, rc);
  return std::make_unique<Statement>(stmt);
}

void SqliteDb::ForgetStatements() {
  statements_.clear();
  // Dropping a table reports no rows to the update hook, so the marks are raised by hand.
  ++resets_;
}

void SqliteDb::SetBusyTimeout(int milliseconds) { sqlite3_busy_timeout(db_, milliseconds); }

int64_t SqliteDb::LastInsertRowId() const { return sqlite3_last_insert_rowid(db_); }

int SqliteDb::Changes() const { return sqlite3_changes(db_); }

bool SqliteDb::InTransaction() const { return sqlite3_get_autocommit(db_) == 0; }

Transaction::Transaction(SqliteDb& db)
    : db_(db), nested_(sqlite3_get_autocommit(db.handle()) == 0) {
  // BEGIN IMMEDIATE takes the write locks at once, so a busy file shows up here and not halfway
  // through the changes.
  db_.Exec(nested_ ? "SAVEPOINT nested" : "BEGIN IMMEDIATE");
}

Transaction::~Transaction() {
  if (!open_) return;
  try {
    // ROLLBACK TO does not fire the rollback hook, so the change is counted here. RELEASE then
    // removes the savepoint, which ROLLBACK TO leaves in place.
    if (nested_) db_.NoteRollback();
    db_.Exec(nested_ ? "ROLLBACK TO nested; RELEASE nested" : "ROLLBACK");
  } catch (const SqliteError&) {
    // SQLite may already have rolled back after the failure that brought us here.
  }
}

void Transaction::Commit() {
  db_.Exec(nested_ ? "RELEASE nested" : "COMMIT");
  // Cleared only after the statement succeeded: if COMMIT throws, the destructor still rolls back.
  open_ = false;
}

}  // namespace taliq::identity
