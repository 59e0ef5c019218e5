// A thin RAII layer over one SQLite connection: open with a busy time-out, prepared
// statements with bound parameters, and a write transaction that rolls back unless
// committed. Values only ever reach SQL as bound parameters.
//
// Thread safety: one Connection (and its statements) belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace pavo {

// Any failure of the database file: cannot open or create it, disk full, lock not obtained
// within the busy time-out, a statement refused. code() is SQLite's extended result code.
class StoreError : public std::runtime_error {
 public:
  // what() is the investor's Korean sentence for the code; detail() is SQLite's own text.
  StoreError(const std::string& detail, int code);
  int code() const { return code_; }
  const std::string& detail() const { return detail_; }
  // Another connection held the file past the busy time-out.
  bool busy() const;
  // The disk is full.
  bool full() const;

 private:
  int code_;
  std::string detail_;
};

namespace sqlite {

class Statement;

class Connection {
 public:
  // Opens path for reading and writing; create also makes the file when it is missing.
  // Throws StoreError.
  Connection(const std::filesystem::path& path, bool create, int busy_timeout_ms);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Runs SQL text without parameters (fixed statements only). Throws StoreError.
  void exec(const char* sql);
  Statement prepare(const char* sql);
  sqlite3* handle() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

class Statement {
 public:
  Statement(Connection& conn, const char* sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  Statement(Statement&& o) noexcept;
  Statement& operator=(Statement&&) = delete;

  // Parameters are numbered from 1. A double NaN is stored by SQLite as NULL.
  Statement& bind(int i, int64_t v);
  Statement& bind(int i, double v);
  Statement& bind(int i, const std::string& v);
  Statement& bind(int i, const std::optional<std::string>& v);  // none binds NULL
  Statement& bind_null(int i);
  // Binds the values to parameters 1, 2, ... in order.
  template <class... V>
  Statement& bind_all(const V&... v) {
    int i = 0;
    (bind(++i, v), ...);
    return *this;
  }

  // Advances; true while a row is available, false when done. Throws StoreError.
  bool step();
  // Runs a statement that returns no rows. Throws StoreError.
  void run();
  // Ready to run again with new bindings.
  void reset();

  // Columns are numbered from 0 and read leniently: NULL gives 0 or "" (SQLite's own type
  // conversion applies otherwise).
  bool is_null(int col) const;
  bool is_integer(int col) const;  // stored as an INTEGER, not converted
  bool is_real(int col) const;     // stored as a REAL
  bool is_text(int col) const;     // stored as TEXT
  int64_t col_int(int col) const;
  double col_double(int col) const;
  std::string col_text(int col) const;
  std::optional<std::string> col_opt_text(int col) const;  // NULL gives none

 private:
  sqlite3* db_;
  sqlite3_stmt* st_ = nullptr;
};

// BEGIN IMMEDIATE at construction, so the write lock is taken (or waited for) up front;
// the destructor rolls back unless commit() succeeded.
class Transaction {
 public:
  explicit Transaction(Connection& conn);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void commit();

 private:
  Connection& conn_;
  bool done_ = false;
};

}  // namespace sqlite
}  // namespace pavo
