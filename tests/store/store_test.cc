/*
 * Exercises Store against a real SQLite file in a sandbox folder. It covers the file's
 * permissions, investor-facing error texts, repair of invalid UTF-8, the exact schema as the
 * sqlite3 tool sees it, and the reads and writes for activity, orders, consents, snapshots,
 * prices, runs and changes. Most tests share the StoreTest fixture, whose simulated clock moves
 * one second per reading, so timestamps grow with ids. raw() opens a separate connection to the
 * same file to check what was stored or to plant rows, triggers and locks that Store itself never
 * writes. The concurrency tests drive one or two Stores on the file from several threads.
 */
#include "store/store.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <limits>
#include <set>
#include <thread>

#include "common/numeric.h"
#include "store/sqlite_db.h"
#include "tests/support/helpers.h"
#include "tests/support/sandbox.h"
#include "tests/support/sim_clock.h"

namespace pavo {
namespace {

// Parses an ISO date, as a shorthand for the snapshot and price calls.
Date D(const char* iso) { return Date::parse_iso(iso); }

// Members initialize in declaration order: box before db_path, which builds on it, and clock and
// db_path before store, whose constructor reads both.
struct StoreTest : ::testing::Test {
  testing::Sandbox box;
  // One second passes per reading, so that every record gets a later time than the one before.
  testing::SimClock clock{DateTime::parse_iso("2025-01-31T09:00:00"), 1};
  std::filesystem::path db_path = box / "pavo.db";
  // Store creates or opens the file in its constructor, so a missing folder throws here (see
  // DatabaseFailuresRaise).
  Store store{db_path, clock.as_clock()};

  // Direct access to the file, as another program (or an older build) would have it.
  sqlite::Connection raw() { return sqlite::Connection(db_path, false, 1000); }
  // Returns nullopt both when the query yields no row and when the first column is NULL. Each call
  // opens and closes its own connection.
  std::optional<std::string> raw_text(const char* sql) {
    sqlite::Connection db = raw();
    sqlite::Statement st = db.prepare(sql);
    if (!st.step()) return std::nullopt;
    return st.col_opt_text(0);
  }
};

// Collects the command's standard output in 4096-byte reads until fread returns 0. If popen fails,
// the result is an empty string, and standard error is never captured.
std::string run_cli(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  std::array<char, 4096> buf{};
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  ::pclose(p);
  return out;
}

// Under umask 022 a new file would normally get mode 0644. Both a freshly created file and one
// reopened at 0644 must end at 0600, and reopening must keep the row already there.
TEST(StoreFileTest, TheFileIsTheOwnersAlone) {
  testing::ScopedUmask open_umask(022);
  testing::Sandbox box;
  Store fresh(box / "fresh.db");
  fresh.log("info", "첫 기록");
  // A file an earlier version left readable by every user.
  const std::filesystem::path old = box / "old.db";
  { Store(old).log("info", "예전 기록"); }
  // Widened only after the first Store is gone, so the reopen below is what must narrow it again.
  std::filesystem::permissions(old, std::filesystem::perms(0644));
  Store reopened(old);
  for (const auto& p : {box / "fresh.db", old}) EXPECT_EQ(testing::mode_of(p), 0600u) << p;
  EXPECT_EQ(reopened.activity(10).size(), 1u);
}

// The investor reads why pavo.db failed in Korean; SQLite's own words stay in the error's
// detail for the log.
TEST_F(StoreTest, FailuresReadInKoreanWithSqlitesWordsKeptAside) {
  // Both strings are filled only inside the catch, so an insert that somehow succeeds leaves them
  // empty and the checks below fail.
  std::string locked_text;
  std::string locked_detail;
  {
    // Another program holds the file: a real lock, met without waiting.
    sqlite::Connection holder = raw();
    holder.exec("BEGIN EXCLUSIVE");
    sqlite::Connection writer(db_path, false, 0);
    try {
      writer.exec("INSERT INTO activity (ts, kind, title) VALUES ('2025-01-31T09:00:00', 'info', 'x')");
    } catch (const StoreError& e) {
      EXPECT_TRUE(e.busy());
      locked_text = e.what();
      locked_detail = e.detail();
    }
    // Releasing the lock before holder closes lets the rest of the test reach the file.
    holder.exec("ROLLBACK");
  }
  EXPECT_EQ(locked_text, "다른 프로그램이 기록 파일(pavo.db)을 쓰고 있어 기록을 읽거나 쓰지 못했습니다.");
  EXPECT_EQ(locked_detail, "database is locked");

  struct Case {
    int code;
    const char* detail;
    const char* text;
  };
  // Builds StoreError directly from a numeric code and SQLite's message for it, checking each
  // translation without provoking the failure. Codes 5 and 6 share one text, and detail() must
  // return the message unchanged.
  const Case cases[] = {
      {5, "database is locked", "다른 프로그램이 기록 파일(pavo.db)을 쓰고 있어 기록을 읽거나 쓰지 못했습니다."},
      {6, "database table is locked", "다른 프로그램이 기록 파일(pavo.db)을 쓰고 있어 기록을 읽거나 쓰지 못했습니다."},
      {13, "database or disk is full", "디스크 공간이 부족해 기록을 저장하지 못했습니다."},
      {8, "attempt to write a readonly database", "데이터 폴더에 쓸 수 없어 기록 파일(pavo.db)을 열거나 저장하지 못했습니다."},
      {11, "database disk image is malformed", "기록 파일(pavo.db)이 손상되어 읽지 못했습니다."},
      {10, "disk I/O error", "기록 파일(pavo.db)을 읽거나 쓰지 못했습니다."},
  };
  for (const auto& c : cases) {
    const StoreError e(c.detail, c.code);
    EXPECT_EQ(std::string(e.what()), c.text) << c.detail;
    EXPECT_EQ(e.detail(), c.detail);
  }
}

// Invalid bytes in each outside text (titles, bodies, order names, messages, change titles) must
// be repaired before they reach the file.
TEST_F(StoreTest, TextsFromOutsideAreStoredAsValidUtf8) {
  // An exception's text or a firm's message in another encoding, cut mid-character.
  const std::string odd = "주문 실패 \xC0\xFF \xEC\x95";
  // The form each field must take after repair, both when read back and as stored.
  const std::string kept = "주문 실패 \xEF\xBF\xBD\xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD";
  store.log("error", odd, odd, "error");
  store.add_order("run1", "069500", odd, Side::Buy, 1, 0, 0, 0, "failed", odd);
  store.log_change(Json{{"k", 1}}, "setting", odd, odd);
  const auto rows = store.activity(10);
  // Two entries: one from log and one from log_change, because it was given a title. add_order
  // writes no activity.
  ASSERT_EQ(rows.size(), 2u);
  for (const auto& r : rows) {
    EXPECT_EQ(r.title, kept);
    EXPECT_EQ(r.body, kept);
  }
  const auto orders = store.orders("run1");
  ASSERT_EQ(orders.size(), 1u);
  EXPECT_EQ(orders[0].name, kept);
  EXPECT_EQ(orders[0].msg, kept);
  // As written to the file, not only as read back.
  EXPECT_EQ(raw_text("SELECT title FROM activity ORDER BY id LIMIT 1"), kept);
}

// Skips when the sqlite3 tool is missing. -readonly keeps the check from touching the file. The
// expected strings use the tool's default list output: '|' between columns and one line per row.
TEST_F(StoreTest, TheSqliteToolReadsTheWrittenFile) {
  if (std::system("sqlite3 -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "sqlite3 tool not installed";
  store.log("trade", "리밸런싱 완료", "매수 2건", "info", {{"reason", "monthly"}});
  store.snapshot(D("2025-01-31"), 1000, 900, 100, {{"069500", 3}});

  const std::string q = "sqlite3 -readonly '" + db_path.string() + "' ";
  // The last column is the column's place in the primary key, 0 when it is not part of it. prices
  // is keyed on code then day, hence 1 and 2.
  EXPECT_EQ(run_cli(q + "\"SELECT m.name, p.name, p.type, p.pk FROM sqlite_master m"
                        " JOIN pragma_table_info(m.name) p WHERE m.type = 'table' ORDER BY m.name, p.cid\""),
            "activity|id|INTEGER|1\nactivity|ts|TEXT|0\nactivity|kind|TEXT|0\nactivity|level|TEXT|0\n"
            "activity|title|TEXT|0\nactivity|body|TEXT|0\nactivity|data|TEXT|0\n"
            "changes|id|INTEGER|1\nchanges|ts|TEXT|0\nchanges|change|TEXT|0\nchanges|done|INTEGER|0\n"
            "consents|id|INTEGER|1\nconsents|ts|TEXT|0\nconsents|kind|TEXT|0\nconsents|version|TEXT|0\n"
            "consents|text|TEXT|0\nconsents|data|TEXT|0\n"
            "orders|id|INTEGER|1\norders|ts|TEXT|0\norders|run_id|TEXT|0\norders|code|TEXT|0\n"
            "orders|name|TEXT|0\norders|side|TEXT|0\norders|qty|INTEGER|0\norders|filled|INTEGER|0\n"
            "orders|avg|REAL|0\norders|amount|INTEGER|0\norders|status|TEXT|0\norders|msg|TEXT|0\n"
            "prices|code|TEXT|1\nprices|day|TEXT|2\nprices|close|INTEGER|0\n"
            "run_owners|run_id|TEXT|1\nrun_owners|owner|TEXT|0\nrun_owners|row_id|TEXT|0\n"
            "run_owners|rows_after|INTEGER|0\n"
            "run_steps|id|INTEGER|1\nrun_steps|run_id|TEXT|0\nrun_steps|ts|TEXT|0\nrun_steps|code|TEXT|0\n"
            "run_steps|name|TEXT|0\nrun_steps|side|TEXT|0\nrun_steps|qty|INTEGER|0\nrun_steps|price|INTEGER|0\n"
            "run_steps|handle|TEXT|0\nrun_steps|done|INTEGER|0\n"
            "runs|run_id|TEXT|1\nruns|ts|TEXT|0\nruns|base|TEXT|0\nruns|context|TEXT|0\nruns|closed|TEXT|0\n"
            "runs|closed_ts|TEXT|0\n"
            "snapshots|day|TEXT|1\nsnapshots|value|INTEGER|0\nsnapshots|principal|INTEGER|0\n"
            "snapshots|cash|INTEGER|0\nsnapshots|positions|TEXT|0\n");
  // "sql IS NOT NULL" drops the indexes SQLite makes for keys itself, so only the two explicitly
  // created indexes remain.
  EXPECT_EQ(run_cli(q + "\"SELECT name, tbl_name, sql FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL"
                        " ORDER BY name\""),
            "ix_act_ts|activity|CREATE INDEX ix_act_ts ON activity (ts)\n"
            "ix_ord_ts|orders|CREATE INDEX ix_ord_ts ON orders (ts)\n");
  // Payloads are stored as JSON text with ", " and ": " separators. Snapshot amounts are stored as
  // integers. integrity_check must print "ok".
  EXPECT_EQ(run_cli(q + "\"SELECT * FROM activity; SELECT * FROM snapshots; PRAGMA integrity_check\""),
            "1|2025-01-31T09:00:00|trade|info|리밸런싱 완료|매수 2건|{\"reason\": \"monthly\"}\n"
            "2025-01-31|1000|900|100|{\"069500\": 3}\nok\n");
}

// Defaults of log: level "info", an empty body and no payload.
TEST_F(StoreTest, LogStoresItsPayloadAndReadsItBack) {
  store.log("setup", "설정을 저장했습니다");
  const Json data = {{"run_id", "a1b2c3d4e5"},
                     {"reason", "monthly"},
                     {"buys", 2},
                     {"sells", 1},
                     {"bought", 1500000},
                     {"sold", 700000},
                     {"errors", {"KODEX 200 매수 실패: 체결 안 됨"}}};
  store.log("trade", "리밸런싱", "본문", "warn", data);
  // An empty payload object must come back with no data, the same as no payload at all.
  store.log("trade", "빈 내용", "", "info", Json::object());

  // Newest first: rows[2] is the first entry logged, id 1 at the clock's starting second.
  const auto rows = store.activity();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[2].id, 1);
  EXPECT_EQ(rows[2].ts, "2025-01-31T09:00:00");
  EXPECT_EQ(rows[2].kind, "setup");
  EXPECT_EQ(rows[2].level, "info");
  EXPECT_EQ(rows[2].body, "");
  EXPECT_FALSE(rows[2].data.has_value());

  EXPECT_EQ(rows[1].ts, "2025-01-31T09:00:01");
  EXPECT_EQ(rows[1].level, "warn");
  EXPECT_EQ(rows[1].title, "리밸런싱");
  EXPECT_EQ(rows[1].body, "본문");
  EXPECT_EQ(rows[1].data, data);
  // Non-ASCII kept as it is in the activity payload.
  EXPECT_NE(raw_text("SELECT data FROM activity WHERE id = 2")->find("체결 안 됨"), std::string::npos);

  // An empty payload object is stored as NULL and reads as no value.
  EXPECT_EQ(raw_text("SELECT data FROM activity WHERE id = 3"), std::nullopt);
  EXPECT_FALSE(rows[0].data.has_value());
}

// activity(limit, kind, before). The limit defaults to 100. An empty kind matches every kind. A
// before of 0 means no bound, and any other value keeps only ids below it.
TEST_F(StoreTest, ActivityFiltersByKindAndPagesBackwards) {
  // ids 1..150; every third row is a trade.
  for (int i = 1; i <= 150; ++i) store.log(i % 3 == 0 ? "trade" : "setting", "t" + std::to_string(i));

  auto ids = [](const std::vector<ActivityRow>& rows) {
    std::vector<int64_t> out;
    for (const auto& r : rows) out.push_back(r.id);
    return out;
  };
  EXPECT_EQ(store.activity().size(), 100u);
  EXPECT_EQ(store.activity().front().id, 150);

  // Newest 60 of 150: ids 150 down to 91.
  const auto all = store.activity(60, "", 0);
  ASSERT_EQ(all.size(), 60u);
  EXPECT_EQ(all.front().id, 150);
  EXPECT_EQ(all.back().id, 91);

  // Trades below id 120 are 3, 6, …, 117, which is 117/3 = 39 rows, fewer than the limit of 60.
  const auto trades = store.activity(60, "trade", 120);
  ASSERT_EQ(trades.size(), 39u);  // 117, 114, ..., 3
  EXPECT_EQ(trades.front().id, 117);
  EXPECT_EQ(trades.back().id, 3);
  for (const auto& r : trades) EXPECT_EQ(r.kind, "trade");

  EXPECT_EQ(ids(store.activity(3, "trade", 120)), (std::vector<int64_t>{117, 114, 111}));
  // Below 5 with any kind: 4, 3, 2.
  EXPECT_EQ(ids(store.activity(3, "", 5)), (std::vector<int64_t>{4, 3, 2}));
  EXPECT_TRUE(store.activity(10, "update").empty());
  // A negative limit lifts the cap, so all 150 rows come back.
  EXPECT_EQ(store.activity(-1).size(), 150u);
}

// Each clock.set fixes the time that the next write reads, which places orders on known days.
TEST_F(StoreTest, OrderRowsByRunNewestAndBetweenTimes) {
  clock.set(DateTime::parse_iso("2025-01-30T14:40:00"));
  store.add_order("a1b2c3d4e5", "069500", "KODEX 200", Side::Buy, 10, 10, 35123.45678, 351234, "done");
  clock.set(DateTime::parse_iso("2025-01-31T14:40:00"));
  store.add_order("f0f0f0f0f0", "069500", "KODEX 200", Side::Sell, 5, 0, 0.0, 0, "failed", "주문가능수량 부족");
  store.add_order("surprise", "005930", "삼성전자", Side::Buy, 3, 2, 70000.5, 140001, "partial");
  clock.set(DateTime::parse_iso("2025-02-01T00:00:00"));
  store.add_order("f0f0f0f0f0", "114800", "KODEX 인버스", Side::Buy, 7, 7, 4000, 28000, "unsure", "결과 확인 안 됨");

  // A run's orders come oldest first, unlike the run-less listing below.
  const auto run = store.orders("f0f0f0f0f0");
  ASSERT_EQ(run.size(), 2u);
  EXPECT_EQ(run[0].id, 2);
  EXPECT_EQ(run[1].id, 4);
  const OrderRow& r = run[0];
  EXPECT_EQ(r.ts, "2025-01-31T14:40:00");
  EXPECT_EQ(r.run_id, "f0f0f0f0f0");
  EXPECT_EQ(r.code, "069500");
  EXPECT_EQ(r.name, "KODEX 200");
  EXPECT_EQ(r.side, "sell");
  EXPECT_EQ(r.qty, 5);
  EXPECT_EQ(r.filled, 0);
  EXPECT_EQ(r.avg, 0.0);
  EXPECT_EQ(r.amount, 0);
  EXPECT_EQ(r.status, "failed");
  EXPECT_EQ(r.msg, "주문가능수량 부족");
  EXPECT_EQ(store.orders("a1b2c3d4e5")[0].avg, 35123.45678);  // not rounded
  EXPECT_EQ(store.orders("a1b2c3d4e5")[0].msg, "");

  // An empty run id spans every run, newest first, capped at 3: ids 4, 3, 2.
  const auto newest = store.orders("", 3);
  ASSERT_EQ(newest.size(), 3u);
  EXPECT_EQ(newest[0].id, 4);
  EXPECT_EQ(newest[2].id, 2);

  // Bounds are compared as ISO text, so "2025-01-31T99" sorts after every time on that day and
  // keeps ids 2 and 3.
  const auto day = store.orders_between("2025-01-31", "2025-01-31T99");
  ASSERT_EQ(day.size(), 2u);
  EXPECT_EQ(day[0].id, 2);
  EXPECT_EQ(day[1].id, 3);
  // Without an upper bound, every order from that day on is included: ids 2, 3 and 4.
  EXPECT_EQ(store.orders_between("2025-01-31").size(), 3u);
  EXPECT_EQ(store.orders_between("2025-01-31T14:40:01", "2025-02-01T00:00:00").size(), 1u);
}

// With no run given, the listing is capped at 200 newest rows: ids 205 down to 6, so ids 1 to 5
// are left out.
TEST_F(StoreTest, OrdersWithoutRunGiveTheNewest200) {
  for (int i = 0; i < 205; ++i)
    store.add_order("r" + std::to_string(i), "069500", "KODEX 200", Side::Buy, 1, 1, 1, 1, "done");
  const auto rows = store.orders();
  ASSERT_EQ(rows.size(), 200u);
  EXPECT_EQ(rows.front().id, 205);
  EXPECT_EQ(rows.back().id, 6);
  EXPECT_EQ(store.orders("").size(), 200u);
}

// Consents come oldest first. A kind argument filters them, and a consent recorded without figures
// has no data.
TEST_F(StoreTest, ConsentsKeepTheirTextAndFigures) {
  const Json figures = {{"key", "aw1"}, {"mdd", -0.183}, {"worst_year", -0.12}, {"worst_year_at", 2022}};
  store.add_consent("mdd", "2", "최대 낙폭 −18.3%를 확인했습니다.", figures);
  store.add_consent("other", "1", "text");

  const auto all = store.consents();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].ts, "2025-01-31T09:00:00");
  EXPECT_EQ(all[0].kind, "mdd");
  EXPECT_EQ(all[0].version, "2");
  EXPECT_EQ(all[0].text, "최대 낙폭 −18.3%를 확인했습니다.");
  EXPECT_EQ(all[0].data, figures);
  EXPECT_FALSE(all[1].data.has_value());

  const auto mdd = store.consents("mdd");
  ASSERT_EQ(mdd.size(), 1u);
  EXPECT_EQ(mdd[0].id, 1);
}

// One row per day: writing the same day again replaces it. Rows list by day, ascending, whatever
// the write order.
TEST_F(StoreTest, SnapshotsReplaceTheirDayAndCutTowardZero) {
  store.snapshot(D("2025-02-03"), 5000, 4000, 100, {});
  store.snapshot(D("2025-01-31"), 1000, 1000, 50, {{"069500", 3}});
  // Amounts are truncated toward zero: 123.9 becomes 123, 1000.99 becomes 1000 and -5.7 becomes -5
  // (flooring would give -6).
  store.snapshot(D("2025-01-31"), 123.9, 1000.99, -5.7, {{"069500", 4}, {"411060", 2}});

  const auto rows = store.snapshots();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].day, "2025-01-31");
  EXPECT_EQ(rows[0].value, 123);
  EXPECT_EQ(rows[0].principal, 1000);
  EXPECT_EQ(rows[0].cash, -5);
  EXPECT_EQ(rows[1].day, "2025-02-03");
  EXPECT_EQ(raw_text("SELECT positions FROM snapshots WHERE day = '2025-01-31'"), R"({"069500": 4, "411060": 2})");

  // A NaN amount is refused with InvestorRefusal, and nothing is stored for that day.
  EXPECT_THROW(store.snapshot(D("2025-02-04"), std::nan(""), 0, 0, {}), InvestorRefusal);
  EXPECT_EQ(store.snapshots().size(), 2u);
}

// last_price_day is nullopt for a code with no cached prices.
TEST_F(StoreTest, PriceCacheReplacesFiltersAndKnowsItsLastDay) {
  EXPECT_EQ(store.last_price_day("069500"), std::nullopt);
  store.put_prices("069500", {{D("2025-01-30"), 35000}, {D("2025-01-31"), 35100.9}, {D("2025-02-03"), 35200}});
  // Replaces only 2025-01-31 (35100.9 becomes 35150). The other two days stay, so three rows
  // remain.
  store.put_prices("069500", {{D("2025-01-31"), 35150}});
  store.put_prices("114800", {{D("2025-02-04"), 4000}});

  // The upper day is inclusive, and rows come back ascending by day.
  const auto upto = store.get_prices("069500", D("2025-01-31"));
  ASSERT_EQ(upto.size(), 2u);
  EXPECT_EQ(upto[0].day, "2025-01-30");
  EXPECT_EQ(upto[0].close, 35000);
  EXPECT_EQ(upto[1].day, "2025-01-31");
  EXPECT_EQ(upto[1].close, 35150);
  EXPECT_EQ(store.get_prices("069500").size(), 3u);
  EXPECT_EQ(store.last_price_day("069500"), "2025-02-03");
  EXPECT_EQ(store.last_price_day("114800"), "2025-02-04");
  EXPECT_TRUE(store.get_prices("229200").empty());
}

TEST_F(StoreTest, PutPricesWritesAllRowsOrNone) {
  store.put_prices("069500", {{D("2025-01-30"), 100}});
  {
    // Another program's rule refusing one close makes the statement fail part-way.
    sqlite::Connection db = raw();
    // The trigger lives in the file, so it also fires on the fixture store's own connection.
    db.exec(
        "CREATE TRIGGER refuse BEFORE INSERT ON prices WHEN NEW.close = 13"
        " BEGIN SELECT RAISE(ABORT, 'refused'); END");
  }
  // The third row aborts the statement. The two rows before it, in the same call, must be rolled
  // back with it.
  EXPECT_THROW(store.put_prices("069500", {{D("2025-01-30"), 200}, {D("2025-01-31"), 300}, {D("2025-02-03"), 13}}),
               StoreError);
  // Only the row from the first call is left, still at 100. Nothing from the failed call survives.
  const auto rows = store.get_prices("069500");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].close, 100);

  // A non-finite close is refused before anything is written, so the finite row for 01-31 in the
  // same call is not stored either.
  EXPECT_THROW(store.put_prices("069500", {{D("2025-01-31"), 300}, {D("2025-02-03"), INFINITY}}), InvestorRefusal);
  EXPECT_EQ(store.get_prices("069500").size(), 1u);
}

// Planted rows have payloads Store would never write: NaN and -Infinity inside JSON, text that is
// not JSON, empty text, a JSON null, and NULL level and body.
TEST_F(StoreTest, UnreadablePayloadsNeverBreakAListing) {
  {
    sqlite::Connection db = raw();
    db.exec(
        "INSERT INTO activity (ts, kind, level, title, body, data) VALUES"
        " ('2024-05-01T10:00:00', 'trade', 'info', 'a', '', '{\"bought\": NaN, \"sold\": 5}'),"
        " ('2024-05-01T10:00:01', 'trade', 'info', 'b', '', 'not json'),"
        " ('2024-05-01T10:00:02', 'trade', 'info', 'c', '', ''),"
        " ('2024-05-01T10:00:03', 'trade', NULL, 'd', NULL, 'null');"
        "INSERT INTO consents (ts, kind, version, text, data) VALUES"
        " ('2024-05-01T10:00:04', 'mdd', '1', 'x', '{\"mdd\": -Infinity}'),"
        " ('2024-05-01T10:00:05', 'mdd', '1', 'y', '{broken');");
  }
  store.log("trade", "e", "", "info", {{"ok", true}});

  const auto rows = store.activity(100, "trade");
  // Four planted rows plus the one logged. Rows are newest first, so rows[4] is the NaN row.
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0].data, (Json{{"ok", true}}));
  EXPECT_FALSE(rows[1].data.has_value());
  // A NULL column reads as an empty string.
  EXPECT_EQ(rows[1].level, "");
  EXPECT_EQ(rows[1].body, "");
  EXPECT_FALSE(rows[2].data.has_value());
  EXPECT_FALSE(rows[3].data.has_value());
  ASSERT_TRUE(rows[4].data.has_value());
  // The non-finite number reads as a JSON null while the rest of the object is kept.
  EXPECT_TRUE((*rows[4].data)["bought"].is_null());
  EXPECT_EQ((*rows[4].data)["sold"], 5);

  const auto consents = store.consents("mdd");
  ASSERT_EQ(consents.size(), 2u);
  EXPECT_TRUE((*consents[0].data)["mdd"].is_null());
  // Consents are oldest first: the -Infinity row, then the broken one, which has no data.
  EXPECT_FALSE(consents[1].data.has_value());
}

TEST_F(StoreTest, ASecondStoreOnTheFileKeepsEveryRowAndCreatesNothing) {
  store.log("setup", "처음");
  store.add_order("a1b2c3d4e5", "069500", "KODEX 200", Side::Buy, 1, 1, 100, 100, "done");
  store.snapshot(D("2025-01-31"), 1, 1, 1, {});
  store.put_prices("069500", {{D("2025-01-31"), 100}});
  store.add_consent("mdd", "1", "x");
  // Joins the SQL of every schema object, so any added table, index or column changes the string.
  const auto schema = [&] {
    sqlite::Connection db = raw();
    sqlite::Statement st = db.prepare("SELECT group_concat(sql, ';') FROM sqlite_master");
    st.step();
    return st.col_text(0);
  };
  const std::string before = schema();

  // Opening an existing file must not run any CREATE or ALTER; the schema text must stay the same.
  Store second(db_path, clock.as_clock());
  EXPECT_EQ(schema(), before);
  EXPECT_EQ(second.activity().size(), 1u);
  EXPECT_EQ(second.orders().size(), 1u);
  EXPECT_EQ(second.snapshots().size(), 1u);
  EXPECT_EQ(second.get_prices("069500").size(), 1u);
  EXPECT_EQ(second.consents().size(), 1u);
  second.log("setup", "둘째");
  // Both Stores share one id sequence: the second Store's entry gets id 2, and the first Store
  // sees it.
  EXPECT_EQ(store.activity().front().id, 2);
}

// Two Stores on one file, two writer threads each, 25 entries per thread: 100 rows, alongside a
// reader on store.
TEST_F(StoreTest, TwoStoresOnOneFileWriteSideBySide) {
  Store other(db_path, clock.as_clock());
  std::atomic<bool> read_failed{false};
  std::vector<std::thread> threads;
  for (Store* s : {&store, &store, &other, &other}) {
    threads.emplace_back([s] {
      for (int i = 0; i < 25; ++i) s->log("trade", "t");
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < 25; ++i) {
      try {
        store.activity(10);
      } catch (const std::exception&) {
        read_failed = true;
      }
    }
  });
  for (auto& t : threads) t.join();
  EXPECT_FALSE(read_failed);
  const auto rows = store.activity(-1);
  ASSERT_EQ(rows.size(), 100u);
  std::set<int64_t> ids;
  for (const auto& r : rows) ids.insert(r.id);
  // 100 distinct ids, the highest being 100, so no write was lost and no id was reused.
  EXPECT_EQ(ids.size(), 100u);
  EXPECT_EQ(*ids.rbegin(), 100);
}

// After the file is removed under a running store, reads and writes must both throw, and no new
// empty file may appear at the path.
TEST_F(StoreTest, DatabaseFailuresRaise) {
  EXPECT_THROW(Store(box / "missing" / "pavo.db", clock.as_clock()), StoreError);
  // A profile folder removed under a running store: writes fail instead of leaving a new,
  // table-less file behind.
  std::filesystem::remove(db_path);
  EXPECT_THROW(store.log("trade", "t"), StoreError);
  EXPECT_THROW(store.activity(), StoreError);
  EXPECT_FALSE(std::filesystem::exists(db_path));
}

TEST_F(StoreTest, HaltHookIsOptionalAndCalledOutsideTheLocks) {
  const BrokerError unsure("주문 결과를 확인하지 못했습니다", BrokerErrorKind::Unsure);
  // Returns false when no hook is set, and true once a hook has run.
  EXPECT_FALSE(store.on_halt(unsure));

  std::vector<std::string> seen;
  // The hook calls back into store.log. The test would hang if on_halt still held the store's lock
  // while calling it.
  store.set_on_halt([&](const BrokerError& e) {
    seen.push_back(e.code());
    store.log("error", e.what());  // the engine's halt writes an activity from inside the hook
  });
  EXPECT_TRUE(store.on_halt(unsure));
  EXPECT_EQ(seen, std::vector<std::string>{"unsure"});
  EXPECT_EQ(store.activity(1)[0].title, "주문 결과를 확인하지 못했습니다");

  // An empty function clears the hook.
  store.set_on_halt({});
  EXPECT_FALSE(store.on_halt(unsure));

  // Set and called from several threads at once.
  std::atomic<int> calls{0};
  std::thread setter([&] {
    for (int i = 0; i < 200; ++i) store.set_on_halt([&](const BrokerError&) { ++calls; });
  });
  std::thread caller([&] {
    for (int i = 0; i < 200; ++i) store.on_halt(unsure);
  });
  setter.join();
  caller.join();
  // Once both threads finish, a hook is still set, so this call runs one and makes the count at
  // least 1.
  EXPECT_TRUE(store.on_halt(unsure));
  EXPECT_GE(calls.load(), 1);
}

}  // namespace
}  // namespace pavo

namespace pavo {
namespace {

// open_run stores the holdings and context once. add_run_step returns a step id, and run_step_sent
// attaches the order handle to that step.
TEST_F(StoreTest, AnOpenRunKeepsItsHoldingsContextAndStepsUntilClosed) {
  store.open_run("a1b2c3d4e5", {{"069500", 10}}, Json{{"reason", "monthly"}, {"ledger_cash", 1000}});
  store.open_run("a1b2c3d4e5", {{"069500", 99}}, Json::object());  // a second open changes nothing
  const int64_t sent = store.add_run_step("a1b2c3d4e5", "069500", "KODEX 200", Side::Buy, 5, 35000);
  store.run_step_sent(sent, OrderHandle{"D0000001", "", "069500", Side::Buy, 5, std::nullopt, "20250131"});
  const int64_t rowless = store.add_run_step("a1b2c3d4e5", "114260", "KODEX 국고채3년", Side::Sell, 3, 0);

  auto runs = store.open_runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].base, (std::map<std::string, int64_t>{{"069500", 10}}));
  EXPECT_EQ(runs[0].context["reason"], "monthly");
  ASSERT_EQ(runs[0].steps.size(), 2u);
  ASSERT_TRUE(runs[0].steps[0].handle);
  EXPECT_EQ(runs[0].steps[0].handle->odno, "D0000001");
  // The handle's own price stays empty even though the step carries 35000.
  EXPECT_FALSE(runs[0].steps[0].handle->price);
  EXPECT_EQ(runs[0].steps[0].price, 35000);
  EXPECT_FALSE(runs[0].steps[1].handle);
  // The side is text in the rows and the stored handle, and comes back as the side sent.
  EXPECT_EQ(runs[0].steps[0].side, Side::Buy);
  EXPECT_EQ(runs[0].steps[0].handle->side, Side::Buy);
  EXPECT_EQ(runs[0].steps[1].side, Side::Sell);
  EXPECT_EQ(raw_text("SELECT group_concat(side) FROM run_steps"), "buy,sell");
  EXPECT_EQ(parse_json(*raw_text("SELECT handle FROM run_steps WHERE handle IS NOT NULL"))["side"], "buy");

  // The row and the steps it accounts for are one write.
  store.add_order("a1b2c3d4e5", "069500", "KODEX 200", Side::Buy, 5, 5, 35000, 175000, "done", "", {sent});
  runs = store.open_runs();
  EXPECT_TRUE(runs[0].steps[0].done);
  EXPECT_FALSE(runs[0].steps[1].done);
  EXPECT_EQ(runs[0].steps[1].id, rowless);

  // A closed run leaves open_runs, and the label passed in is stored in runs.closed.
  store.close_run("a1b2c3d4e5", "booked");
  EXPECT_TRUE(store.open_runs().empty());
  EXPECT_EQ(raw_text("SELECT closed FROM runs"), "booked");
}

// A sleeve writes every row under one fixed run id: the journal keys each run apart, names its
// owner, and counts as a run's rows only those written after it opened.
TEST_F(StoreTest, RunsOfOneOwnerWithAFixedRowIdStayApart) {
  // The last two arguments are the owner and the row id that orders are written under. c1, below,
  // gives neither, so its row id is its own run id.
  store.open_run("k1", {}, Json{{"cash", 0}}, "futures", "futures");
  const int64_t s1 = store.add_run_step("k1", "101W06", "달러선물", Side::Buy, 2, 1398.45);
  store.add_order("futures", "101W06", "달러선물", Side::Buy, 2, 2, 1398.4, 2797, "done", "", {s1});
  store.close_run("k1", "booked");
  store.open_run("k2", {}, Json{{"cash", 0}}, "futures", "futures");
  store.add_run_step("k2", "101W06", "달러선물", Side::Sell, 2, 1401.5);
  store.open_run("c1", {}, Json::object());  // the core's: no owner, rows under its own id

  // k2 comes before c1, the order they were opened in. k1 is closed and absent.
  const auto runs = store.open_runs();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].run_id, "k2");
  EXPECT_EQ(runs[0].owner, "futures");
  EXPECT_EQ(runs[0].row_id, "futures");
  EXPECT_TRUE(runs[0].damage.empty()) << runs[0].damage;
  EXPECT_EQ(runs[0].steps.at(0).price, 1401.5);  // a futures price keeps its fraction
  // run_orders counts only rows under the run's row id written after the run opened, so k1's
  // "futures" row is not k2's.
  EXPECT_TRUE(store.run_orders(runs[0]).empty()) << "the earlier run's row counted as this one's";
  EXPECT_EQ(runs[1].owner, "");
  EXPECT_EQ(runs[1].row_id, "c1");
  EXPECT_EQ(store.row_owner("futures"), "futures");
  EXPECT_EQ(store.row_owner("c1"), "");
  // row_owner is empty both for a row id without an owner and for one never seen.
  EXPECT_EQ(store.row_owner("never"), "");

  // Out of bounds is refused before anything is written, and found as damage when written by
  // another hand.
  for (const double bad : {-1.0, 2e9, std::nan("")})
    EXPECT_THROW(store.add_run_step("k2", "101W06", "달러선물", Side::Sell, 1, bad), InvestorRefusal) << bad;
  // Each exec runs on its own and commits at once, so the store sees it on the next open_runs.
  sqlite::Connection db = raw();
  db.exec("UPDATE run_steps SET price = 2e9 WHERE run_id = 'k2'");
  // Damage names the first bad spot found, as table or table.column.
  EXPECT_EQ(store.open_runs()[0].damage, "run_steps.price");
  // The price is restored first, so the next check reports only the owners row.
  db.exec("UPDATE run_steps SET price = 1401.5 WHERE run_id = 'k2'");
  db.exec("UPDATE run_owners SET row_id = NULL WHERE run_id = 'k2'");
  EXPECT_EQ(store.open_runs()[0].damage, "run_owners");
}

// log_change returns the change's id. With a title, it also writes one activity entry in the same
// write.
TEST_F(StoreTest, AChangeAndItsActivityEntryAreOneWrite) {
  const Json change{{"state.json", {{"before", {{"ledger_cash", 0}}}, {"after", {{"ledger_cash", 5}}}}}};
  const int64_t id = store.log_change(change, "setting", "운용 금액을 바꿨습니다", "+5원");
  store.log_change(Json{{"settings.json", Json::object()}});  // no title: no activity entry
  ASSERT_EQ(store.activity().size(), 1u);
  EXPECT_EQ(store.activity()[0].title, "운용 금액을 바꿨습니다");
  // open_changes lists (id, change) pairs not yet marked done, the first one logged first.
  auto open = store.open_changes();
  ASSERT_EQ(open.size(), 2u);
  EXPECT_EQ(open[0].first, id);
  EXPECT_EQ(open[0].second, change);
  store.change_done(id);
  EXPECT_EQ(store.open_changes().size(), 1u);
}

// A change its files refused is dropped with only its own entries; other entries stay.
TEST_F(StoreTest, ADroppedChangeTakesItsEntriesWithIt) {
  // The entries logged before and after the change must survive the drop.
  store.log("setting", "자동 운용을 멈췄습니다", "");
  std::vector<int64_t> entries;
  // The ids of the change's two entries are written into entries, in the order given.
  const int64_t id = store.log_change(Json{{"state.json", Json::object()}},
                                      {{"setting", "공격형 선물을 닫습니다", ""}, {"setting", "전략을 바꿨습니다", ""}},
                                      &entries);
  store.log("setting", "자동 운용을 다시 켰습니다", "");
  ASSERT_EQ(entries.size(), 2u);
  store.drop_change(id, entries);
  EXPECT_TRUE(store.open_changes().empty());
  std::vector<std::string> titles;
  for (const auto& a : store.activity()) titles.push_back(a.title);
  // Newest first, with the change's two entries gone.
  EXPECT_EQ(titles, (std::vector<std::string>{"자동 운용을 다시 켰습니다", "자동 운용을 멈췄습니다"}));
}

}  // namespace
}  // namespace pavo
