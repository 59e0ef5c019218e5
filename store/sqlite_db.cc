/*
 * Wraps SQLite's C interface in owning types: Connection opens pavo.db, Statement prepares, binds,
 * steps and reads one query, and Transaction holds a write transaction that is rolled back unless
 * committed. Every failing call goes through fail, which logs SQLite's message and throws
 * StoreError; its what() is the investor's sentence, chosen from the primary code, while the
 * detail and the code stay for the log and for busy() and full().
 */
#include "store/sqlite_db.h"

#include <sqlite3.h>

#include <utility>

#include "common/log.h"

namespace pavo {

namespace {

// What the investor reads; SQLite's own words follow in parentheses.
std::string store_sentence(int code) {
  // The low byte of an extended result code is its primary code, so each extended variant of, say,
  // SQLITE_BUSY gets the same sentence.
  switch (code & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return "다른 프로그램이 기록 파일(pavo.db)을 쓰고 있어 기록을 읽거나 쓰지 못했습니다";
    case SQLITE_FULL:
      return "디스크 공간이 부족해 기록을 저장하지 못했습니다";
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_CANTOPEN:
      return "데이터 폴더에 쓸 수 없어 기록 파일(pavo.db)을 열거나 저장하지 못했습니다";
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return "기록 파일(pavo.db)이 손상되어 읽지 못했습니다";
    default:
      return "기록 파일(pavo.db)을 읽거나 쓰지 못했습니다";
  }
}

}  // namespace

// SQLite's own words ("database is locked") are for the log, never for the investor.
StoreError::StoreError(const std::string& detail, int code)
    : std::runtime_error(store_sentence(code) + "."), code_(code), detail_(detail) {}

bool StoreError::busy() const { return (code_ & 0xff) == SQLITE_BUSY || (code_ & 0xff) == SQLITE_LOCKED; }

bool StoreError::full() const { return (code_ & 0xff) == SQLITE_FULL; }

namespace sqlite {
namespace {

// Prefers the handle's own message and extended code; without a handle only rc's generic text is
// known. Being [[noreturn]] lets step() end without a return.
[[noreturn]] void fail(sqlite3* db, int rc) {
  std::string detail = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  log::warning("pavo.db: " + detail);
  throw StoreError(detail, db ? sqlite3_extended_errcode(db) : rc);
}

// sqlite3_open_v2 takes a UTF-8 file name, so the char8_t bytes are copied unchanged into a
// std::string.
std::string utf8_path(const std::filesystem::path& p) {
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

}  // namespace

Connection::Connection(const std::filesystem::path& path, bool create, int busy_timeout_ms) {
  // Without create, a missing file fails to open instead of becoming an empty database. NOMUTEX
  // means the connection must not be used by two threads at once.
  const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(utf8_path(path).c_str(), &db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open may still hand out a handle that carries the message.
    const std::string detail = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    const int code = db_ ? sqlite3_extended_errcode(db_) : rc;
    // The constructor throws, so the destructor never runs; the handle a failed open may return is
    // closed here.
    sqlite3_close(db_);
    db_ = nullptr;
    log::warning("pavo.db: " + detail);
    throw StoreError(detail + ": " + utf8_path(path), code);
  }
  // Extended codes make fail's sqlite3_extended_errcode meaningful; the busy timeout retries a
  // locked database for up to busy_timeout_ms before SQLITE_BUSY.
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_timeout(db_, busy_timeout_ms);
}

// close_v2 defers the close until statements still alive are finalized.
Connection::~Connection() { sqlite3_close_v2(db_); }

void Connection::exec(const char* sql) {
  const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) fail(db_, rc);
}

Statement Connection::prepare(const char* sql) { return Statement(*this, sql); }

Statement::Statement(Connection& conn, const char* sql) : db_(conn.handle()) {
  const int rc = sqlite3_prepare_v2(db_, sql, -1, &st_, nullptr);
  if (rc != SQLITE_OK) fail(db_, rc);
}

Statement::~Statement() { sqlite3_finalize(st_); }

// The moved-from statement keeps a null handle, and finalizing null does nothing.
Statement::Statement(Statement&& o) noexcept : db_(o.db_), st_(std::exchange(o.st_, nullptr)) {}

Statement& Statement::bind(int i, int64_t v) {
  const int rc = sqlite3_bind_int64(st_, i, v);
  if (rc != SQLITE_OK) fail(db_, rc);
  return *this;
}

Statement& Statement::bind(int i, double v) {
  const int rc = sqlite3_bind_double(st_, i, v);
  if (rc != SQLITE_OK) fail(db_, rc);
  return *this;
}

Statement& Statement::bind(int i, const std::string& text) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so a temporary string may be bound.
  const int rc = sqlite3_bind_text64(st_, i, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) fail(db_, rc);
  return *this;
}

Statement& Statement::bind(int i, const std::optional<std::string>& v) {
  return v ? bind(i, *v) : bind_null(i);
}

Statement& Statement::bind_null(int i) {
  const int rc = sqlite3_bind_null(st_, i);
  if (rc != SQLITE_OK) fail(db_, rc);
  return *this;
}

bool Statement::step() {
  const int rc = sqlite3_step(st_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  fail(db_, rc);
}

void Statement::run() {
  while (step()) {
  }
}

// Clearing the bindings after the reset lets the statement run again with fresh values and no
// stale ones.
void Statement::reset() {
  sqlite3_reset(st_);
  sqlite3_clear_bindings(st_);
}

bool Statement::is_null(int col) const { return sqlite3_column_type(st_, col) == SQLITE_NULL; }
bool Statement::is_integer(int col) const { return sqlite3_column_type(st_, col) == SQLITE_INTEGER; }
bool Statement::is_real(int col) const { return sqlite3_column_type(st_, col) == SQLITE_FLOAT; }
bool Statement::is_text(int col) const { return sqlite3_column_type(st_, col) == SQLITE_TEXT; }

int64_t Statement::col_int(int col) const { return sqlite3_column_int64(st_, col); }

double Statement::col_double(int col) const { return sqlite3_column_double(st_, col); }

std::string Statement::col_text(int col) const {
  const auto* p = sqlite3_column_text(st_, col);
  if (!p) return {};
  // The byte count keeps embedded NULs; a NULL column reads as empty, which col_opt_text tells
  // apart.
  return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(st_, col)));
}

std::optional<std::string> Statement::col_opt_text(int col) const {
  if (is_null(col)) return std::nullopt;
  return col_text(col);
}

// IMMEDIATE takes the write lock at once, so a busy database fails here rather than halfway
// through the writes.
Transaction::Transaction(Connection& conn) : conn_(conn) { conn_.exec("BEGIN IMMEDIATE"); }

Transaction::~Transaction() {
  // done_ is set only after COMMIT succeeds, so a failed commit still rolls back; the result is
  // ignored because this may run while an exception unwinds.
  if (!done_) sqlite3_exec(conn_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::commit() {
  conn_.exec("COMMIT");
  done_ = true;
}

}  // namespace sqlite
}  // namespace pavo
