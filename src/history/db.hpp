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
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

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

// The types a column can be read as.
using Int = std::int64_t;
using Text = std::string;
using MaybeInt = std::optional<std::int64_t>;
using MaybeText = std::optional<std::string>;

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
  // The read above that matches T (Int, Text, MaybeInt or MaybeText).
  template <class T>
  Result<T> column(int col) const;

  // Reads the current row as Ts... (column 0 as the first type, and so on)
  // and passes the values to fn, returning what it returns. The first
  // column that fails to read is the error.
  template <class... Ts, class F>
  Result<std::invoke_result_t<F&, Ts&&...>> read_row(F&& fn) const;
  // The current row read as Ts...
  template <class... Ts>
  Result<std::tuple<Ts...>> row() const;
  // Steps once and reads the row; nullopt when the statement is done.
  template <class... Ts>
  Result<std::optional<std::tuple<Ts...>>> next();
  // Steps through every row, calling fn with its values; the first failure ends the walk.
  template <class... Ts, class F>
  Result<void> each(F&& fn);
  // Steps through every row, collecting make(values...) for each one.
  template <class... Ts, class F>
  Result<std::vector<std::invoke_result_t<F&, Ts...>>> collect(F&& make);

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

  // A cached statement with `args` bound to ?1, ?2, ...
  template <class... Args>
  Result<Statement> query(std::string_view sql, const Args&... args);
  // Runs a cached statement with `args` to its end.
  template <class... Args>
  Result<void> run(std::string_view sql, const Args&... args);
  // The first row of a cached statement read as Ts...; nullopt when there is none.
  template <class... Ts, class... Args>
  Result<std::optional<std::tuple<Ts...>>> one(std::string_view sql, const Args&... args);
  // Runs a cached statement that gives a row (an INSERT ... RETURNING) to its
  // end and returns that row read as Ts...
  template <class... Ts, class... Args>
  Result<std::tuple<Ts...>> returning(std::string_view sql, const Args&... args);
  // Runs `work` between BEGIN DEFERRED and COMMIT. A failure of the work or
  // of the commit rolls back and is returned.
  template <class F>
  std::invoke_result_t<F&> transaction(F&& work);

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

// ------------------------------------------------------------ templates

template <class T>
Result<T> Statement::column(int col) const {
  if constexpr (std::is_same_v<T, Int>) {
    return int64(col);
  } else if constexpr (std::is_same_v<T, Text>) {
    return text(col);
  } else if constexpr (std::is_same_v<T, MaybeInt>) {
    return opt_int64(col);
  } else {
    static_assert(std::is_same_v<T, MaybeText>, "a column reads as Int, Text, MaybeInt or MaybeText");
    return opt_text(col);
  }
}

namespace detail {

template <class... Ts, class F, std::size_t... I>
Result<std::invoke_result_t<F&, Ts&&...>> read_row(const Statement& st, F& fn, std::index_sequence<I...>) {
  // A braced list runs its elements in order, so the columns are read left to right.
  std::tuple<Result<Ts>...> cols{st.column<Ts>(static_cast<int>(I))...};
  const DbError* error = nullptr;
  ((error = error ? error : (std::get<I>(cols) ? nullptr : &std::get<I>(cols).error())), ...);
  if (error) return std::unexpected(*error);
  if constexpr (std::is_void_v<std::invoke_result_t<F&, Ts&&...>>) {
    fn(std::move(*std::get<I>(cols))...);
    return {};
  } else {
    return fn(std::move(*std::get<I>(cols))...);
  }
}

}  // namespace detail

template <class... Ts, class F>
Result<std::invoke_result_t<F&, Ts&&...>> Statement::read_row(F&& fn) const {
  return detail::read_row<Ts...>(*this, fn, std::index_sequence_for<Ts...>{});
}

template <class... Ts>
Result<std::tuple<Ts...>> Statement::row() const {
  return read_row<Ts...>([](Ts&&... values) { return std::tuple<Ts...>(std::move(values)...); });
}

template <class... Ts>
Result<std::optional<std::tuple<Ts...>>> Statement::next() {
  auto more = step();
  if (!more) return std::unexpected(more.error());
  if (!*more) return std::nullopt;
  auto values = row<Ts...>();
  if (!values) return std::unexpected(values.error());
  return std::move(*values);
}

template <class... Ts, class F>
Result<void> Statement::each(F&& fn) {
  for (;;) {
    auto more = step();
    if (!more) return std::unexpected(more.error());
    if (!*more) return {};
    if (auto r = read_row<Ts...>(fn); !r) return r;
  }
}

template <class... Ts, class F>
Result<std::vector<std::invoke_result_t<F&, Ts...>>> Statement::collect(F&& make) {
  std::vector<std::invoke_result_t<F&, Ts...>> out;
  auto walked = each<Ts...>([&](Ts&&... values) { out.push_back(make(std::move(values)...)); });
  if (!walked) return std::unexpected(walked.error());
  return out;
}

template <class... Args>
Result<Statement> Connection::query(std::string_view sql, const Args&... args) {
  auto st = cached(sql);
  if constexpr (sizeof...(Args) > 0) {
    if (st) st->bind_all(args...);
  }
  return st;
}

template <class... Args>
Result<void> Connection::run(std::string_view sql, const Args&... args) {
  auto st = query(sql, args...);
  if (!st) return std::unexpected(st.error());
  return st->run();
}

template <class... Ts, class... Args>
Result<std::optional<std::tuple<Ts...>>> Connection::one(std::string_view sql, const Args&... args) {
  auto st = query(sql, args...);
  if (!st) return std::unexpected(st.error());
  return st->template next<Ts...>();
}

template <class... Ts, class... Args>
Result<std::tuple<Ts...>> Connection::returning(std::string_view sql, const Args&... args) {
  auto st = query(sql, args...);
  if (!st) return std::unexpected(st.error());
  auto values = st->template next<Ts...>();
  if (!values) return std::unexpected(values.error());
  if (!*values) return std::unexpected(DbError{101 /* SQLITE_DONE */, "Query returned no rows"});
  if (auto r = st->run(); !r) return std::unexpected(r.error());
  return std::move(**values);
}

template <class F>
std::invoke_result_t<F&> Connection::transaction(F&& work) {
  if (auto r = exec("BEGIN DEFERRED"); !r) return std::unexpected(r.error());
  std::invoke_result_t<F&> out = work();
  if (out) {
    if (auto r = exec("COMMIT"); !r) out = std::unexpected(r.error());
  }
  if (!out) rollback_if_open();
  return out;
}

}  // namespace db
}  // namespace sorvane::history
