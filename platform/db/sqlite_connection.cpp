#include "platform/db/sqlite_connection.h"

#include <memory>

namespace pw::db {

namespace {

constexpr int kBusyTimeoutMs = 10000;

struct StatementDeleter {
  void operator()(sqlite3_stmt *statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

// StatusID(name): the ID of the status of that name, or NULL.
void StatusIdFunction(sqlite3_context *context, int, sqlite3_value **args) {
  // The lookup is prepared on each call, on the same handle the calling statement uses.
  sqlite3 *db = sqlite3_context_db_handle(context);
  sqlite3_stmt *raw = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT ID FROM Status WHERE Name = ?1", -1, &raw, nullptr) != SQLITE_OK) {
    sqlite3_result_error(context, sqlite3_errmsg(db), -1);
    return;
  }
  const Statement statement(raw);
  sqlite3_bind_value(raw, 1, args[0]);
  // A missing name, or a step that yields no row, gives NULL; only the first matching ID is
  // returned.
  if (sqlite3_step(raw) == SQLITE_ROW) sqlite3_result_int64(context, sqlite3_column_int64(raw, 0));
  else sqlite3_result_null(context);
}

}  // namespace

SqliteConnection::SqliteConnection(const std::string &path, bool create) {
  const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_FULLMUTEX;
  if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
    // A failed open can still hand back a handle, which holds the message and must be closed.
    const std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw DbError("could not open the database file " + path + ": " + message);
  }
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  Execute("PRAGMA journal_mode=WAL", {});
  Execute("PRAGMA synchronous=FULL", {});
  sqlite3_create_function(db_, "StatusID", 1, SQLITE_UTF8, nullptr, StatusIdFunction, nullptr, nullptr);
}

SqliteConnection::~SqliteConnection() { sqlite3_close_v2(db_); }

void SqliteConnection::Fail(const std::string &what) { throw DbError(what + sqlite3_errmsg(db_)); }

sqlite3_stmt *SqliteConnection::Prepare(const std::string &sql, const std::vector<Value> &params) {
  sqlite3_stmt *statement = nullptr;
  // Only the first statement in sql is compiled; any text after it is not run. Fail("") raises
  // SQLite's message on its own.
  if (sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &statement, nullptr) != SQLITE_OK) Fail("");
  for (std::size_t i = 0; i < params.size(); ++i) {
    const int index = static_cast<int>(i + 1);
    // Indexes start at 1. SQLITE_TRANSIENT makes SQLite copy the text, so the Values need not
    // outlive the call.
    if (params[i]) sqlite3_bind_text(statement, index, params[i]->c_str(), static_cast<int>(params[i]->size()), SQLITE_TRANSIENT);
    else sqlite3_bind_null(statement, index);
  }
  return statement;
}

Rows SqliteConnection::Query(const std::string &sql, const std::vector<Value> &params) {
  const Statement statement(Prepare(sql, params));
  Rows rows;
  const int columns = sqlite3_column_count(statement.get());
  for (int c = 0; c < columns; ++c) rows.columns.emplace_back(sqlite3_column_name(statement.get(), c));
  for (int rc; (rc = sqlite3_step(statement.get())) != SQLITE_DONE;) {
    if (rc != SQLITE_ROW) Fail("");
    auto &row = rows.values.emplace_back();
    for (int c = 0; c < columns; ++c) {
      // Every column type comes back as text, with an integer as its decimal digits; only SQL NULL
      // gives a null pointer. The byte count is read after the text, so it measures that text.
      const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(statement.get(), c));
      if (text) row.emplace_back(std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement.get(), c))));
      else row.emplace_back(std::nullopt);
    }
  }
  return rows;
}

void SqliteConnection::Execute(const std::string &sql, const std::vector<Value> &params) {
  // sqlite3_exec runs every statement in sql, so a multi-statement script works only when there
  // are no parameters.
  if (params.empty()) {
    char *error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      const std::string message = error ? error : sqlite3_errmsg(db_);
      sqlite3_free(error);
      throw DbError(message);
    }
    return;
  }
  const Statement statement(Prepare(sql, params));
  for (int rc; (rc = sqlite3_step(statement.get())) != SQLITE_DONE;)
    if (rc != SQLITE_ROW) Fail("");
}

}  // namespace pw::db
