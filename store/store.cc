/*
 * Keeps a profile's records in one SQLite file and gives the engine typed rows back. Every write
 * goes through write(): it calls the process-wide probe and fault hooks, takes the object's mutex,
 * opens a fresh connection, runs its body in one transaction and commits. Reads open their own
 * connection and take no lock. open_checked() tests an existing file with SQLite's quick check,
 * moves a damaged file and its journal files aside, and then creates the schema. The run journal
 * (runs, run_steps, run_owners) is written before each order and read back by open_runs(), which
 * checks stored types and ranges and records the first failure in `damage` instead of throwing.
 */
#include "store/store.h"

#include <limits>
#include <set>
#include <sqlite3.h>
#include <system_error>
#include <utility>

#include "common/atomic_file.h"
#include "common/investor_refusal.h"
#include "common/masking.h"
#include "common/numeric.h"
#include "common/private_file.h"
#include "common/text.h"

namespace pavo {
namespace {

// The file's layout. Later builds read files written by earlier ones, so these statements
// never change and nothing is ever altered.
constexpr const char* SCHEMA =
    "CREATE TABLE IF NOT EXISTS activity (id INTEGER PRIMARY KEY, ts TEXT, kind TEXT, level TEXT,"
    " title TEXT, body TEXT, data TEXT);"
    "CREATE TABLE IF NOT EXISTS orders (id INTEGER PRIMARY KEY, ts TEXT, run_id TEXT, code TEXT,"
    " name TEXT, side TEXT, qty INTEGER, filled INTEGER, avg REAL, amount INTEGER, status TEXT,"
    " msg TEXT);"
    "CREATE TABLE IF NOT EXISTS snapshots (day TEXT PRIMARY KEY, value INTEGER, principal INTEGER,"
    " cash INTEGER, positions TEXT);"
    "CREATE TABLE IF NOT EXISTS prices (code TEXT, day TEXT, close INTEGER, PRIMARY KEY (code, day));"
    "CREATE TABLE IF NOT EXISTS consents (id INTEGER PRIMARY KEY, ts TEXT, kind TEXT, version TEXT,"
    " text TEXT, data TEXT);"
    "CREATE INDEX IF NOT EXISTS ix_act_ts ON activity (ts);"
    "CREATE INDEX IF NOT EXISTS ix_ord_ts ON orders (ts);"
    // The run journal, added later: older files gain it on their first open.
    "CREATE TABLE IF NOT EXISTS runs (run_id TEXT PRIMARY KEY, ts TEXT, base TEXT, context TEXT,"
    " closed TEXT, closed_ts TEXT);"
    "CREATE TABLE IF NOT EXISTS run_steps (id INTEGER PRIMARY KEY, run_id TEXT, ts TEXT, code TEXT,"
    " name TEXT, side TEXT, qty INTEGER, price INTEGER, handle TEXT, done INTEGER);"
    "CREATE TABLE IF NOT EXISTS changes (id INTEGER PRIMARY KEY, ts TEXT, change TEXT, done INTEGER);"
    // Added later still: whose ledger a run books into and which run id its rows carry. A run
    // without a row here is the core's, its rows under its own id.
    "CREATE TABLE IF NOT EXISTS run_owners (run_id TEXT PRIMARY KEY, owner TEXT, row_id TEXT,"
    " rows_after INTEGER);";

// Every connection the store makes gets the same busy time-out, so a write blocked by another
// Store on the file waits up to 10 s before StoreError reports busy.
sqlite::Connection open(const std::filesystem::path& path, bool create = false) {
  return sqlite::Connection(path, create, Store::BUSY_TIMEOUT_MS);
}

void create_tables(const std::filesystem::path& path) {
  // Made before SQLite creates it with the umask's rights; an older file readable by others is
  // narrowed too.
  try {
    touch_private(path);
  } catch (const std::system_error& e) {
    // The filesystem error becomes a StoreError with a can't-open code. is_damage() is false for
    // that code, so open_checked() rethrows it and never moves the file aside.
    throw StoreError(e.what(), SQLITE_CANTOPEN);
  }
  sqlite::Connection db = open(path, true);
  // The whole schema runs inside one transaction. If any statement fails, commit is never reached
  // and the Transaction destructor rolls back, so no tables are left behind. IF NOT EXISTS makes
  // later opens harmless.
  sqlite::Transaction tx(db);
  db.exec(SCHEMA);
  tx.commit();
}

// SQLite's word for a file that is no database or whose pages do not hold together.
bool is_damage(int code) {
  // Extended codes keep the primary code in the low 8 bits. For example, 267 & 0xff = 11, which is
  // SQLITE_CORRUPT.
  const int primary = code & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// False when the file exists and fails SQLite's quick check; a missing file is sound. Throws
// StoreError (a damage code when the file is no database at all).
bool sound_database(const std::filesystem::path& path) {
  std::error_code ec;
  // Only a file known to be absent counts as sound. When exists() itself fails, ec is set and the
  // open below runs, so a permission problem surfaces as a StoreError.
  if (!std::filesystem::exists(path, ec) && !ec) return true;
  sqlite::Connection db = open(path);
  sqlite::Statement st = db.prepare("PRAGMA quick_check");
  // A clean file yields a single "ok" row. Any other first row, or no row at all, counts as
  // damage.
  return st.step() && st.col_text(0) == "ok";
}

// A function-local static, so one probe is shared by every Store in the process.
std::function<void()>& write_probe() {
  static std::function<void()> probe;
  return probe;
}

std::function<void()>& write_fault() {
  static std::function<void()> fault;
  return fault;
}

// Each write opens its own connection, so this is the rowid of the latest INSERT made in the
// current transaction.
int64_t sqlite3_id(sqlite::Connection& db) { return sqlite3_last_insert_rowid(db.handle()); }

// Null, {} or [], and "" all count as empty.
bool empty_payload(const Json& data) {
  return data.is_null() || (data.is_structured() && data.empty()) ||
         (data.is_string() && data.get_ref<const std::string&>().empty());
}

std::optional<std::string> payload_text(const Json& data) {
  if (empty_payload(data)) return std::nullopt;
  return dump_compact(data, false);
}

// The columns that take outside text (a firm's message, an exception's text) in an activity
// entry or an order row: kept as UTF-8, and without an account or key a reply repeated. Every
// other column holds the program's own values, which are stored exactly as given.
std::string outside_column(const std::string& text) { return redact(utf8_sanitize(text)); }

// Older builds may have left NaN (read as null) or worse in a payload; a row whose payload
// cannot be read still lists, without its payload.
std::optional<Json> read_payload(const sqlite::Statement& st, int col) {
  const std::optional<std::string> text = st.col_opt_text(col);
  if (!text || text->empty()) return std::nullopt;
  try {
    Json j = parse_json(*text);
    // Stored text "null" also reads as no value.
    if (j.is_null()) return std::nullopt;
    return j;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

// Row readers, in the column order of the SELECTs below.
ActivityRow read_activity(const sqlite::Statement& st) {
  // Indexes 0–6 must match the column list of the SELECT in activity().
  return {.id = st.col_int(0), .ts = st.col_text(1), .kind = st.col_text(2), .level = st.col_text(3),
          .title = st.col_text(4), .body = st.col_text(5), .data = read_payload(st, 6)};
}

OrderRow read_order(const sqlite::Statement& st) {
  return {.id = st.col_int(0), .ts = st.col_text(1), .run_id = st.col_text(2), .code = st.col_text(3),
          .name = st.col_text(4), .side = st.col_text(5), .qty = st.col_int(6), .filled = st.col_int(7),
          .avg = st.col_double(8), .amount = st.col_int(9), .status = st.col_text(10), .msg = st.col_text(11)};
}

ConsentRow read_consent(const sqlite::Statement& st) {
  return {.id = st.col_int(0), .ts = st.col_text(1), .kind = st.col_text(2), .version = st.col_text(3),
          .text = st.col_text(4), .data = read_payload(st, 5)};
}

template <class Row>
std::vector<Row> read_all(sqlite::Statement& st, Row (*read)(const sqlite::Statement&)) {
  std::vector<Row> out;
  while (st.step()) out.push_back(read(st));
  return out;
}

}  // namespace

Store::Store(std::filesystem::path path, Clock clock) : path_(std::move(path)), clock_(std::move(clock)) {
  // An empty Clock would throw when called, so the local clock stands in.
  if (!clock_) clock_ = now_kst;
  create_tables(path_);
}

// Nothing creates the file or its tables here; open_checked() does that.
Store::Store(std::filesystem::path path, Clock clock, Deferred) : path_(std::move(path)), clock_(std::move(clock)) {
  if (!clock_) clock_ = now_kst;
}

Store::Opening Store::open_checked() {
  Opening out;
  // The lock is held through the check, the move and the schema creation, so no write of this
  // object lands in between.
  MutexLock guard(lock_);
  try {
    if (sound_database(path_)) {
      // A missing file reaches this line too and is created here.
      create_tables(path_);
      return out;
    }
  } catch (const StoreError& e) {
    // Busy, locked or unopenable files rethrow with the file untouched. Only corrupt or
    // not-a-database codes, from the quick check or from create_tables, fall through to moving the
    // file aside.
    if (!is_damage(e.code())) throw;
  }
  out.damaged = true;
  try {
    out.kept = move_aside(path_, KEPT_SUFFIX);
  } catch (const std::exception&) {
    // No fresh file is created, so the store has no tables.
    return out;  // the bytes stay the only copy: nothing may write over them
  }
  // A journal left beside the damaged file belongs to it, never to the fresh one.
  for (const char* journal : {"-journal", "-wal", "-shm"}) {
    std::filesystem::path p = path_;
    p += journal;
    std::error_code ec;
    if (!std::filesystem::exists(p, ec)) continue;
    std::filesystem::path kept = *out.kept;
    kept += journal;
    std::filesystem::rename(p, kept, ec);
  }
  create_tables(path_);
  return out;
}

std::string Store::now_ts() const { return clock_().iso(); }

void Store::set_write_probe(std::function<void()> probe) { write_probe() = std::move(probe); }

void Store::set_write_fault(std::function<void()> fault) { write_fault() = std::move(fault); }

// Runs in this order: probe, fault, lock, open, transaction, f, commit, close, probe. If f throws,
// the Transaction destructor rolls back and the second probe is skipped.
template <class F>
void Store::write(F&& f) {
  const auto& probe = write_probe();
  if (probe) probe();
  // The fault runs before the lock or any connection, so whatever it throws leaves the file
  // untouched.
  if (const auto& fault = write_fault(); fault) fault();
  {
    MutexLock guard(lock_);
    sqlite::Connection db = open(path_);
    sqlite::Transaction tx(db);
    f(db);
    tx.commit();
  }
  // Runs after commit, with the connection closed and the lock released, so a drill stopping here
  // sees the write already in the file.
  if (probe) probe();
}

void Store::log(const std::string& kind, const std::string& title, const std::string& body,
                const std::string& level, const Json& data) {
  // Its strings only: the payload's figures are the program's own.
  const std::optional<std::string> payload = payload_text(redact(data));
  write([&](sqlite::Connection& db) {
    db.prepare("INSERT INTO activity (ts, kind, level, title, body, data) VALUES (?, ?, ?, ?, ?, ?)")
        .bind_all(now_ts(), kind, level, outside_column(title), outside_column(body), payload)
        .run();
  });
}

void Store::add_order(const std::string& run_id, const std::string& code, const std::string& name, Side side,
                      int64_t qty, int64_t filled, double avg, int64_t amount, const std::string& status,
                      const std::string& msg, const std::vector<int64_t>& close_steps) {
  write([&](sqlite::Connection& db) {
    db.prepare(
          "INSERT INTO orders (ts, run_id, code, name, side, qty, filled, avg, amount, status, msg)"
          " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
        .bind_all(now_ts(), run_id, code, outside_column(name), std::string(side_text(side)), qty, filled, avg, amount,
                  status, outside_column(msg))
        .run();
    // Without steps to close, the order row commits alone.
    if (close_steps.empty()) return;
    // One prepared statement is reused. reset() after each run lets it take the next id. An id
    // that matches no step updates nothing.
    sqlite::Statement st = db.prepare("UPDATE run_steps SET done = 1 WHERE id = ?");
    for (const int64_t id : close_steps) {
      st.bind_all(id).run();
      st.reset();
    }
  });
}

void Store::open_run(const std::string& run_id, const std::map<std::string, int64_t>& base, const Json& context,
                     const std::string& owner, const std::string& row_id) {
  Json b = Json::object();
  for (const auto& [code, qty] : base) b[code] = qty;
  const std::string base_text = dump_compact(b, false);
  // A null context is stored as {} because open_runs() flags any context that is not an object.
  const std::string context_text = dump_compact(context.is_null() ? Json::object() : context, false);
  write([&](sqlite::Connection& db) {
    // OR IGNORE keeps the first call's ts, base and context when the run id repeats.
    db.prepare("INSERT OR IGNORE INTO runs (run_id, ts, base, context, closed, closed_ts) VALUES (?, ?, ?, ?, NULL, NULL)")
        .bind_all(run_id, now_ts(), base_text, context_text)
        .run();
    // Rows written from here on may be the run's; those before belong to earlier runs that
    // carried the same fixed row id.
    db.prepare(
          "INSERT OR IGNORE INTO run_owners (run_id, owner, row_id, rows_after)"
          " SELECT ?1, ?2, ?3, COALESCE(MAX(id), 0) FROM orders")
        .bind_all(run_id, owner.empty() ? std::nullopt : std::optional<std::string>(owner),
                  row_id.empty() ? run_id : row_id)
        .run();
  });
}

void Store::add_consent(const std::string& kind, const std::string& version, const std::string& text,
                        const Json& data) {
  // Unlike log(), the payload is stored unmasked and the text column without outside_column().
  const std::optional<std::string> payload = payload_text(data);
  write([&](sqlite::Connection& db) {
    db.prepare("INSERT INTO consents (ts, kind, version, text, data) VALUES (?, ?, ?, ?, ?)")
        .bind_all(now_ts(), kind, version, text, payload)
        .run();
  });
}

void Store::snapshot(Date day, double value, double principal, double cash,
                     const std::map<std::string, int64_t>& positions) {
  // The figures are converted before write(), so anything thrown here happens before the lock or
  // any connection.
  const int64_t v = trunc_int(value);
  const int64_t p = trunc_int(principal);
  const int64_t c = trunc_int(cash);
  Json pos = Json::object();
  for (const auto& [code, qty] : positions) pos[code] = qty;
  const std::string pos_text = dump_compact(pos);
  write([&](sqlite::Connection& db) {
    db.prepare("INSERT OR REPLACE INTO snapshots (day, value, principal, cash, positions) VALUES (?, ?, ?, ?, ?)")
        .bind_all(day.iso(), v, p, c, pos_text)
        .run();
  });
}

void Store::put_prices(const std::string& code, const DailyCloses& rows) {
  std::vector<std::pair<std::string, int64_t>> closes;
  closes.reserve(rows.size());
  // Converted up front. The single transaction below then stores every row or, if any insert
  // fails, none.
  for (const auto& [day, close] : rows) closes.emplace_back(day.iso(), trunc_int(close));
  write([&](sqlite::Connection& db) {
    sqlite::Statement st = db.prepare("INSERT OR REPLACE INTO prices (code, day, close) VALUES (?, ?, ?)");
    for (const auto& [day, close] : closes) {
      st.bind_all(code, day, close).run();
      st.reset();
    }
  });
}

int64_t Store::add_run_step(const std::string& run_id, const std::string& code, const std::string& name, Side side,
                            int64_t qty, double price) {
  // Written as a negated range so NaN is refused too: both comparisons with NaN are false.
  // Infinity fails the upper bound.
  if (!(price >= 0 && price <= MAX_STEP_PRICE)) throw InvestorRefusal("주문 가격이 올바르지 않습니다.");
  int64_t id = 0;
  write([&](sqlite::Connection& db) {
    db.prepare(
          "INSERT INTO run_steps (run_id, ts, code, name, side, qty, price, handle, done)"
          " VALUES (?, ?, ?, ?, ?, ?, ?, NULL, 0)")
        .bind_all(run_id, now_ts(), code, name, std::string(side_text(side)), qty, price)
        .run();
    // Read on the same connection before commit, so it is this step's id.
    id = sqlite3_id(db);
  });
  return id;
}

void Store::run_step_sent(int64_t step, const OrderHandle& h) {
  Json j{{"odno", h.odno}, {"org", h.org},
         {"code", h.code}, {"side", side_text(h.side)},
         {"qty", h.qty},   {"price", h.price ? Json(*h.price) : Json()},
         {"date", h.date}};
  const std::string text = dump_compact(j, false);
  write([&](sqlite::Connection& db) {
    db.prepare("UPDATE run_steps SET handle = ? WHERE id = ?").bind_all(text, step).run();
  });
}

void Store::close_run(const std::string& run_id, const std::string& outcome) {
  write([&](sqlite::Connection& db) {
    // An unknown run id updates nothing. Any outcome text is stored, but open_runs() treats
    // anything other than the three outcomes as still open and flags it.
    db.prepare("UPDATE runs SET closed = ?, closed_ts = ? WHERE run_id = ?").bind_all(outcome, now_ts(), run_id).run();
  });
}

int64_t Store::log_change(const Json& change, const std::string& kind, const std::string& title,
                          const std::string& body, const std::string& level) {
  std::vector<ActivityNote> notes;
  // With an empty title no entry is written, and kind, body and level are ignored.
  if (!title.empty()) notes.push_back(ActivityNote{kind, title, body, level});
  return log_change(change, notes);
}

int64_t Store::log_change(const Json& change, const std::vector<ActivityNote>& notes,
                          std::vector<int64_t>* entries) {
  const std::string text = dump_compact(change, false);
  int64_t id = 0;
  write([&](sqlite::Connection& db) {
    // The entries and the change share one time stamp.
    const std::string ts = now_ts();
    std::vector<int64_t> ids;
    for (const auto& n : notes) {
      db.prepare("INSERT INTO activity (ts, kind, level, title, body, data) VALUES (?, ?, ?, ?, ?, NULL)")
          .bind_all(ts, n.kind, n.level, outside_column(n.title), outside_column(n.body))
          .run();
      ids.push_back(sqlite3_id(db));
    }
    if (entries) *entries = std::move(ids);
    // The change row is inserted last, so the last-insert id read next is the change's and not an
    // entry's.
    db.prepare("INSERT INTO changes (ts, change, done) VALUES (?, ?, 0)").bind_all(ts, text).run();
    id = sqlite3_id(db);
  });
  return id;
}

void Store::change_done(int64_t id) {
  write([&](sqlite::Connection& db) { db.prepare("UPDATE changes SET done = 1 WHERE id = ?").bind_all(id).run(); });
}

// done = 2 keeps the record of what was tried; open_changes() reads only done = 0.
void Store::drop_change(int64_t id, const std::vector<int64_t>& entries) {
  write([&](sqlite::Connection& db) {
    // An id that is already gone deletes nothing.
    for (const int64_t e : entries) db.prepare("DELETE FROM activity WHERE id = ?").bind_all(e).run();
    db.prepare("UPDATE changes SET done = 2 WHERE id = ?").bind_all(id).run();
  });
}

std::vector<std::pair<int64_t, Json>> Store::open_changes() const {
  sqlite::Connection db = open(path_);
  sqlite::Statement st = db.prepare("SELECT id, change FROM changes WHERE done = 0 ORDER BY id");
  std::vector<std::pair<int64_t, Json>> out;
  while (st.step()) out.emplace_back(st.col_int(0), read_payload(st, 1).value_or(Json::object()));
  return out;
}

namespace {

bool whole_in(const Json& v, int64_t lo, int64_t hi) {
  if (!v.is_number_integer()) return false;
  // Large unsigned values are refused before get<int64_t>(), which would wrap them. 2^64−1 would
  // read as −1.
  if (v.is_number_unsigned() && v.get<uint64_t>() > uint64_t(hi)) return false;
  const int64_t n = v.get<int64_t>();
  return n >= lo && n <= hi;
}

// The handle as run_step_sent writes it; none when any member is missing or of another kind.
std::optional<OrderHandle> read_handle(const Json& h) {
  if (!h.is_object()) return std::nullopt;
  for (const char* key : {"odno", "org", "code", "side", "date"})
    if (!h.contains(key) || !h[key].is_string()) return std::nullopt;
  if (!h.contains("qty") || !whole_in(h["qty"], 1, MAX_STEP_QTY)) return std::nullopt;
  if (!h.contains("price") || !(h["price"].is_null() || whole_in(h["price"], 0, int64_t(MAX_STEP_PRICE))))
    return std::nullopt;
  const auto side = side_from_text(h["side"].get<std::string>());
  // An unknown side text or an empty order number makes the handle unusable.
  if (!side || h["odno"].get<std::string>().empty()) return std::nullopt;
  OrderHandle oh;
  oh.odno = h["odno"].get<std::string>();
  oh.org = h["org"].get<std::string>();
  oh.code = h["code"].get<std::string>();
  oh.side = *side;
  oh.qty = h["qty"].get<int64_t>();
  if (!h["price"].is_null()) oh.price = h["price"].get<int64_t>();
  oh.date = h["date"].get<std::string>();
  return oh;
}

std::optional<Json> parse_text(const sqlite::Statement& st, int col) {
  // Only values stored as TEXT are parsed, so an INTEGER column is never converted to text first.
  // Text "null" parses to a JSON null, which callers then reject as not an object.
  if (!st.is_text(col)) return std::nullopt;
  try {
    return parse_json(st.col_text(col));
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::vector<OpenRun> Store::open_runs() const {
  sqlite::Connection db = open(path_);
  std::vector<OpenRun> out;
  {
    // typeof() lists a non-text closed value, such as the integer 1, so closed_ok flags it. The
    // LEFT JOIN keeps runs with no owner row, whose o.* columns come back NULL. rowid gives
    // insertion order.
    sqlite::Statement st = db.prepare(
        "SELECT r.run_id, r.ts, r.base, r.context, r.closed, o.run_id, o.owner, o.row_id, o.rows_after"
        " FROM runs r LEFT JOIN run_owners o ON o.run_id = r.run_id"
        " WHERE r.closed IS NULL OR typeof(r.closed) <> 'text' OR r.closed NOT IN ('booked', 'recovered', 'void')"
        " ORDER BY r.rowid");
    while (st.step()) {
      OpenRun r;
      const bool id_ok = st.is_text(0) && !st.col_text(0).empty();
      const bool closed_ok = st.is_null(4);
      const std::optional<Json> base = parse_text(st, 2);
      const std::optional<Json> context = parse_text(st, 3);
      r.run_id = st.col_text(0);
      r.ts = st.col_text(1);
      // Only the first failure is kept, checked in this order: id, closed, base, context.
      if (!id_ok) r.damage = "runs.run_id";
      else if (!closed_ok) r.damage = "runs.closed";
      else if (!base || !base->is_object()) r.damage = "runs.base";
      else if (!context || !context->is_object()) r.damage = "runs.context";
      if (base && base->is_object())
        for (const auto& [code, q] : base->items()) {
          // A bad entry is left out of r.base and flags damage, while the good entries are kept.
          if (!whole_in(q, 0, MAX_STEP_QTY)) {
            if (r.damage.empty()) r.damage = "runs.base";
            continue;
          }
          r.base[code] = q.get<int64_t>();
        }
      r.context = context && context->is_object() ? *context : Json::object();
      // Runs without an owner row keep their own id and rows_after 0, so every order row under
      // their id counts.
      r.row_id = r.run_id;
      if (!st.is_null(5)) {  // a run that named its owner
        // A NULL owner is the core's. Empty text counts as damage because open_run() stores an
        // empty owner as NULL.
        const bool owner_ok = st.is_null(6) || (st.is_text(6) && !st.col_text(6).empty());
        const bool row_ok = st.is_text(7) && !st.col_text(7).empty();
        const bool after_ok = st.is_integer(8) && st.col_int(8) >= 0;
        if (!owner_ok || !row_ok || !after_ok) {
          if (r.damage.empty()) r.damage = "run_owners";
        } else {
          r.owner = st.col_opt_text(6).value_or("");
          r.row_id = st.col_text(7);
          r.rows_after = st.col_int(8);
        }
      }
      out.push_back(std::move(r));
    }
  }
  // The runs query has finished. Each run then gets two queries: its order codes and its steps.
  for (auto& r : out) {
    std::set<std::string> row_codes;
    {
      // Selects the same rows as run_orders(): this run's row id with ids above rows_after.
      sqlite::Statement st = db.prepare("SELECT code FROM orders WHERE run_id = ? AND id > ?");
      st.bind(1, r.row_id).bind(2, r.rows_after);
      while (st.step()) row_codes.insert(st.col_text(0));
    }
    sqlite::Statement st = db.prepare(
        "SELECT id, code, name, side, qty, price, handle, done FROM run_steps WHERE run_id = ? ORDER BY id");
    st.bind(1, r.run_id);
    while (st.step()) {
      auto fail = [&](const char* column) {
        if (r.damage.empty()) r.damage = std::string("run_steps.") + column;
      };
      // Types are read before any value: reading a value converts it.
      const bool code_ok = st.is_text(1) && !st.col_text(1).empty();
      // If only the value were checked, TEXT "5" in qty would convert to 5 and pass. is_integer()
      // refuses it.
      const bool qty_ok = st.is_integer(4) && st.col_int(4) > 0 && st.col_int(4) <= MAX_STEP_QTY;
      const bool price_ok =
          (st.is_integer(5) || st.is_real(5)) && st.col_double(5) >= 0 && st.col_double(5) <= MAX_STEP_PRICE;
      const bool done_ok = st.is_integer(7) && (st.col_int(7) == 0 || st.col_int(7) == 1);
      // An unreadable side defaults to Sell in the row, and fail("side") marks the run.
      const std::optional<Side> side = st.is_text(3) ? side_from_text(st.col_text(3)) : std::nullopt;
      RunStep s{.id = st.col_int(0),
                .code = st.col_text(1),
                .name = st.col_text(2),
                .side = side.value_or(Side::Sell),
                .qty = st.col_int(4),
                .price = st.col_double(5),
                .handle = std::nullopt,
                .done = st.col_int(7) == 1};
      if (!code_ok) fail("code");
      if (!side) fail("side");
      if (!qty_ok) fail("qty");
      if (!price_ok) fail("price");
      if (!done_ok) fail("done");
      // NULL means the firm has not answered. Any other value must parse into a full handle.
      if (!st.is_null(6)) {
        const std::optional<Json> h = parse_text(st, 6);
        s.handle = h ? read_handle(*h) : std::nullopt;
        if (!s.handle) fail("handle");
      }
      // A step is marked done only together with the row that accounts for it.
      if (done_ok && s.done && !row_codes.contains(s.code)) fail("done");
      r.steps.push_back(std::move(s));
    }
  }
  return out;
}

std::vector<OrderRow> Store::run_orders(const OpenRun& run) const {
  sqlite::Connection db = open(path_);
  sqlite::Statement st = db.prepare(
      "SELECT id, ts, run_id, code, name, side, qty, filled, avg, amount, status, msg FROM orders"
      " WHERE run_id = ? AND id > ? ORDER BY id");
  st.bind(1, run.row_id).bind(2, run.rows_after);
  return read_all(st, read_order);
}

std::string Store::row_owner(const std::string& row_id) const {
  sqlite::Connection db = open(path_);
  sqlite::Statement st = db.prepare(
      "SELECT owner FROM run_owners WHERE row_id = ? AND typeof(owner) = 'text' ORDER BY rowid DESC LIMIT 1");
  st.bind(1, row_id);
  return st.step() ? st.col_text(0) : "";
}

std::vector<ActivityRow> Store::activity(int64_t limit, const std::string& kind, int64_t before_id) const {
  sqlite::Connection db = open(path_);
  sqlite::Statement st = db.prepare(
      "SELECT id, ts, kind, level, title, body, data FROM activity"
      " WHERE (?1 = '' OR kind = ?1) AND id < ?2 ORDER BY id DESC LIMIT ?3");
  st.bind(1, kind)
      .bind(2, before_id == 0 ? std::numeric_limits<int64_t>::max() : before_id)
      .bind(3, limit);
  return read_all(st, read_activity);
}

std::vector<OrderRow> Store::orders(const std::string& run_id, int64_t limit) const {
  sqlite::Connection db = open(path_);
  // With a run id, limit is ignored.
  if (!run_id.empty()) {
    sqlite::Statement st = db.prepare(
        "SELECT id, ts, run_id, code, name, side, qty, filled, avg, amount, status, msg FROM orders"
        " WHERE run_id = ? ORDER BY id");
    st.bind(1, run_id);
    return read_all(st, read_order);
  }
  sqlite::Statement st = db.prepare(
      "SELECT id, ts, run_id, code, name, side, qty, filled, avg, amount, status, msg FROM orders"
      " ORDER BY id DESC LIMIT ?");
  st.bind(1, limit);
  return read_all(st, read_order);
}

std::vector<OrderRow> Store::orders_between(const std::string& start_ts, const std::string& end_ts) const {
  sqlite::Connection db = open(path_);
  sqlite::Statement st = db.prepare(
      "SELECT id, ts, run_id, code, name, side, qty, filled, avg, amount, status, msg FROM orders"
      " WHERE ts >= ?1 AND (?2 = '' OR ts < ?2) ORDER BY id");
  // Text comparison: a bare date sorts before every stamp of that day because a shorter prefix
  // sorts first. So start "YYYY-MM-DD" includes the whole day.
  st.bind(1, start_ts).bind(2, end_ts);
  return read_all(st, read_order);
}

std::vector<ConsentRow> Store::consents(const std::string& kind) const {
  sqlite::Connection db = open(path_);
  sqlite::Statement st = db.prepare(
      "SELECT id, ts, kind, version, text, data FROM consents WHERE (?1 = '' OR kind = ?1) ORDER BY id");
  st.bind(1, kind);
  return read_all(st, read_consent);
}

std::vector<SnapshotRow> Store::snapshots() const {
  sqlite::Connection db = open(path_);
  // The positions column is stored but not read back.
  sqlite::Statement st = db.prepare("SELECT day, value, principal, cash FROM snapshots ORDER BY day");
  std::vector<SnapshotRow> out;
  while (st.step()) out.push_back({st.col_text(0), st.col_int(1), st.col_int(2), st.col_int(3)});
  return out;
}

std::vector<PriceRow> Store::get_prices(const std::string& code, std::optional<Date> upto) const {
  sqlite::Connection db = open(path_);
  sqlite::Statement st = db.prepare(
      "SELECT day, close FROM prices WHERE code = ?1 AND (?2 IS NULL OR day <= ?2) ORDER BY day");
  // A NULL ?2 turns the upper bound off. Days compare as ISO text.
  st.bind(1, code).bind(2, upto ? std::optional<std::string>(upto->iso()) : std::nullopt);
  std::vector<PriceRow> out;
  while (st.step()) out.push_back({st.col_text(0), st.col_int(1)});
  return out;
}

std::optional<std::string> Store::last_price_day(const std::string& code) const {
  sqlite::Connection db = open(path_);
  // MAX over no matching rows still yields one row holding NULL, which col_opt_text() turns into
  // none.
  sqlite::Statement st = db.prepare("SELECT MAX(day) FROM prices WHERE code = ?");
  st.bind(1, code);
  if (!st.step()) return std::nullopt;
  return st.col_opt_text(0);
}

void Store::set_on_halt(HaltHook hook) {
  MutexLock guard(hook_mu_);
  on_halt_ = std::move(hook);
}

bool Store::on_halt(const BrokerError& e) const {
  // The hook is copied under hook_mu_ and called after the lock is released. A hook that calls
  // set_on_halt() or on_halt() therefore does not deadlock, and replacing the hook mid-call cannot
  // destroy the running copy.
  HaltHook hook;
  {
    MutexLock guard(hook_mu_);
    hook = on_halt_;
  }
  if (!hook) return false;
  hook(e);
  return true;
}

}  // namespace pavo
