// A member of an order run's journaled context that is not of the kind its owner writes: for
// every owner whose runs the engine's recovery books (the core, the dividend-momentum and the
// earnings-surprise sleeves), trading halts with the run and the member named in Korean, nothing
// of the account is ordered, and no pass fails with a library's English text instead.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/atomic_file.h"
#include "sleeves/harvest/harvest_sleeve.h"
#include "sleeves/surprise/surprise_sleeve.h"
#include "store/sqlite_db.h"
#include "store/store.h"
#include "tests/support/engine_fixture.h"

namespace pavo {
namespace {

using testing::EngineFixture;

DateTime at(const char* iso) { return DateTime::parse_iso(iso); }

const char* const HALT_TITLE = "자동 매매를 멈췄습니다 — 주문 실행 기록이 손상되었습니다";

// A context as its owner journals it, with the members its executor adds.
Json sound_context(const std::string& owner, const Json& state) {
  Json c;
  if (owner.empty()) {
    c = {{"reason", "manual"}, {"own", state["own"]}, {"ledger_cash", state["ledger_cash"]}};
  } else if (owner == "harvest") {
    c = {{"reason", "tick"}, {"own", {{"161510", 3}}}, {"cash", 10'000'000}};
  } else {
    const Json item = {{"name", "삼성전자"}, {"s1", 2.5}, {"exit", "2025-03-12"}, {"price", 70'000}};
    c = {{"day", "2025-03-05"}, {"due", {"005930@2025-03-05"}}, {"items", {{"005930", item}}},
         {"kind", "entry"},     {"own", {{"005930", 4}}},       {"cash", 10'000'000}};
  }
  c["base_avg"] = {{"069500", 35'210.5}};
  c["named_booking"] = true;
  return c;
}

// The slot at a dotted path ("items.005930.price", "due.0").
Json& slot(Json& j, const std::string& path) {
  Json* in = &j;
  size_t from = 0;
  for (;;) {
    const size_t dot = path.find('.', from);
    const std::string part = path.substr(from, dot - from);
    in = in->is_array() ? &(*in)[std::stoul(part)] : &(*in)[part];
    if (dot == std::string::npos) return *in;
    from = dot + 1;
  }
}

void erase(Json& j, const std::string& path) {
  const size_t dot = path.rfind('.');
  Json& parent = dot == std::string::npos ? j : slot(j, path.substr(0, dot));
  parent.erase(dot == std::string::npos ? path : path.substr(dot + 1));
}

enum class Kind { Text, Bool, Whole, Number, Object, Array };

// Values of every JSON kind but `k` (null among them: no member is ever written as null).
std::vector<Json> wrong_for(Kind k) {
  std::vector<Json> out = {nullptr};
  if (k != Kind::Text) out.push_back("yes");
  if (k != Kind::Bool) out.push_back(true);
  if (k != Kind::Whole && k != Kind::Number) out.push_back(1);
  if (k == Kind::Whole) out.push_back(2.5);
  if (k != Kind::Array) out.push_back(Json::array({1}));
  if (k != Kind::Object) out.push_back(Json{{"a", 1}});
  return out;
}

struct Member {
  const char* owner;  // "" for the core
  const char* key;
  Kind kind;
  bool required = false;  // the ledger the run starts from: missing is damage too
};

const Member MEMBERS[] = {
    {"", "reason", Kind::Text},
    {"", "own", Kind::Object, true},
    {"", "own.*", Kind::Whole},
    {"", "ledger_cash", Kind::Whole, true},
    {"", "base_avg", Kind::Object},
    {"", "base_avg.069500", Kind::Number},
    {"", "named_booking", Kind::Bool},
    {"harvest", "reason", Kind::Text},
    {"harvest", "own", Kind::Object, true},
    {"harvest", "own.*", Kind::Whole},
    {"harvest", "cash", Kind::Whole, true},
    {"harvest", "base_avg", Kind::Object},
    {"harvest", "named_booking", Kind::Bool},
    {"surprise", "kind", Kind::Text},
    {"surprise", "own", Kind::Object, true},
    {"surprise", "own.005930", Kind::Whole},
    {"surprise", "cash", Kind::Whole, true},
    {"surprise", "day", Kind::Text},
    {"surprise", "due", Kind::Array},
    {"surprise", "due.0", Kind::Text},
    {"surprise", "items", Kind::Object},
    {"surprise", "items.005930", Kind::Object},
    {"surprise", "items.005930.name", Kind::Text},
    {"surprise", "items.005930.price", Kind::Whole},
    {"surprise", "items.005930.exit", Kind::Text},
    {"surprise", "items.005930.s1", Kind::Number},
    {"surprise", "base_avg.069500", Kind::Number},
    {"surprise", "named_booking", Kind::Bool},
};

struct Rig {
  Rig() : fx(at("2025-03-04T10:00:00")) {
    fx.make_configured()->tick();  // the core's first purchase
    fx.engine.reset();
  }
  std::shared_ptr<Engine> open() {
    fx.engine.reset();
    auto o = fx.options();
    o.sleeves.harvest = harvest::Harvest::factory();
    o.sleeves.surprise =
        surprise::Surprise::factory([](const std::string&, const Sleep&) -> std::unique_ptr<Dart> { return nullptr; });
    return fx.make(o);
  }
  std::filesystem::path home() const { return fx.box.dir() / "demo"; }
  Json state() const { return parse_json(read_file(home() / "state.json")); }
  int64_t firm_orders() const { return parse_json(read_file(home() / "demo_account.json"))["seq"].get<int64_t>(); }
  EngineFixture fx;
};

TEST(JournalContextTest, AMemberOfAnotherKindHaltsTradingWithItsNameAndNoEnglishError) {
  Rig r;
  const Json state = r.state();
  r.fx.clock.set(at("2025-03-06T10:00:00"));
  int n = 0;
  for (const Member& m : MEMBERS) {
    std::vector<std::optional<Json>> bad;
    for (const Json& v : wrong_for(m.kind)) bad.emplace_back(v);
    if (m.required) bad.emplace_back(std::nullopt);  // missing
    for (const std::optional<Json>& v : bad) {
      const std::string run = "r" + std::to_string(++n);
      Json ctx = sound_context(m.owner, state);
      const std::string key = std::string(m.key) == "own.*" ? "own." + ctx["own"].items().begin().key() : m.key;
      if (v)
        slot(ctx, key) = *v;
      else
        erase(ctx, key);
      SCOPED_TRACE(std::string("'") + m.owner + "' " + key + " = " + (v ? v->dump() : "(missing)"));
      {
        Store store(r.home() / "pavo.db");
        store.open_run(run, {}, ctx, m.owner, m.owner);
        store.add_run_step(run, "069500", "KODEX 200", Side::Buy, 3, 35'000);
      }
      auto e = r.open();
      const int64_t placed = r.firm_orders();
      e->tick();
      EXPECT_NE(e->journal_halt().find(run + " 'runs.context." + key + "'"), std::string::npos) << e->journal_halt();
      EXPECT_EQ(e->rebalance(RebalanceReason::Manual), std::nullopt);
      EXPECT_EQ(r.firm_orders(), placed) << "traded beside a run nobody can read";
      EXPECT_EQ(r.state()["own"], state["own"]);
      bool told = false;
      for (const auto& row : e->store().activity(20)) {
        told = told || (row.title == HALT_TITLE && row.body.find(run + " 'runs.context." + key) != std::string::npos);
        EXPECT_EQ(row.body.find("json.exception"), std::string::npos) << row.title << ": " << row.body;
      }
      EXPECT_TRUE(told) << "no activity entry names the member";
      for (const auto& notice : r.fx.taken_notices())
        EXPECT_EQ(notice.body.find("json.exception"), std::string::npos) << notice.body;
      bool open = false;
      for (const OpenRun& o : e->store().open_runs()) open = open || o.run_id == run;
      EXPECT_TRUE(open) << "counted as closed";
      e.reset();
      // The next case's run is the only one open.
      sqlite::Connection db(r.home() / "pavo.db", false, 10000);
      db.prepare("UPDATE runs SET closed = 'void' WHERE run_id = ?").bind(1, run).step();
    }
  }
}

// What each owner journals is read, not refused: a run left with a sound context is settled and
// trading goes on.
TEST(JournalContextTest, ASoundContextOfEachOwnerIsSettledWithoutAHalt) {
  Rig r;
  const Json state = r.state();
  r.fx.clock.set(at("2025-03-06T10:00:00"));
  for (const char* owner : {"", "harvest", "surprise"}) {
    SCOPED_TRACE(std::string("'") + owner + "'");
    const std::string run = std::string("s-") + owner;
    Store(r.home() / "pavo.db").open_run(run, {}, sound_context(owner, state), owner, owner);
    auto e = r.open();
    e->tick();
    EXPECT_EQ(e->journal_halt(), "");
    EXPECT_TRUE(e->store().open_runs().empty());
  }
}

}  // namespace
}  // namespace pavo
