#pragma once
// A thin RAII layer over the SQLite C API: one connection, prepared
// statements with bound parameters, and typed column reads that fail
// instead of converting silently.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

struct sqlite3;
struct sqlite3_stmt;

namespace sorvane::history {

// A database error: SQLite's result code and its message text.
struct DbError {
  int code = 0;
  std::string message;
  const std::string& text() const { return message; }
};

template <class T>
using Result = std::expected<T, DbError>;

namespace db {

class Connection;

// A prepared statement. Parameters are 1-based, columns 0-based.
class Statement {
 public:
  Statement() = default;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  ~Statement();

  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, std::string_view value);
  Statement& bind(int index, const char* value) { return bind(index, std::string_view(value)); }
  Statement& bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
  Statement& bind(int index, std::optional<std::int64_t> value);
  Statement& bind_null(int index);

  // Binds the arguments to ?1, ?2, ... in order.
  template <class... Args>
  Statement& bind_all(const Args&... args) {
    int i = 0;
    (bind(++i, args), ...);
    return *this;
  }

  // One step: true when a row is ready, false when the statement is done.
  Result<bool> step();
  // Steps to the end, discarding rows.
  Result<void> run();

  // Typed reads of the current row. A value of another storage class
  // (NULL included) is an error, like a failed conversion.
  Result<std::int64_t> int64(int col) const;
  Result<std::string> text(int col) const;
  Result<std::optional<std::int64_t>> opt_int64(int col) const;
  Result<std::optional<std::string>> opt_text(int col) const;

  // A failed bind is reported by the next step.
  bool valid() const { return stmt_ != nullptr; }

 private:
  friend class Connection;
  Statement(sqlite3* db, sqlite3_stmt* stmt, bool cached) : db_(db), stmt_(stmt), cached_(cached) {}
  void release();
  DbError column_error(int col, const char* wanted) const;

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  bool cached_ = false;  // owned by the connection's cache: reset on release, not finalized
  int bind_error_ = 0;
  std::string bind_message_;
};

// One connection. Not thread-safe: the owner serialises every use.
class Connection {
 public:
  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  ~Connection();

  static Result<Connection> open(const std::string& filename, int flags);

  // Runs a batch of statements.
  Result<void> exec(const char* sql);
  // A fresh statement (finalized when it goes out of scope).
  Result<Statement> prepare(std::string_view sql);
  // A statement from the connection's cache (reset when it goes out of scope).
  Result<Statement> cached(std::string_view sql);
  void clear_cache();

  // Reads a single integer: the first column of the first row.
  Result<std::int64_t> query_int64(const char* sql);

  std::int64_t last_insert_rowid() const;
  std::int64_t changes() const;
  bool in_transaction() const;
  // Rolls back when a transaction is open; errors are ignored.
  void rollback_if_open();
  DbError last_error() const;

  sqlite3* raw() const { return db_; }

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  void close();

  sqlite3* db_ = nullptr;
  std::unordered_map<std::string, sqlite3_stmt*> cache_;
};

DbError error_of(sqlite3* db, int code);

}  // namespace db
}  // namespace sorvane::history
