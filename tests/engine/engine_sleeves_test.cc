// How the tick drives the sleeves it is given (order, allow_new, what a failure ends), and the
// view of the engine that each sleeve gets.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "common/version.h"
#include "engine/engine.h"
#include "strategy/names.h"
#include "tests/support/engine_fixture.h"

namespace pavo {
namespace {

using testing::EngineFixture;

struct Call {
  std::string sleeve;
  bool trading;
  bool allow_new;
};

// Records its ticks; throws what the test asks for.
template <class Base>
class RecordingSleeve : public Base {
 public:
  RecordingSleeve(std::string name, SleeveHost& host, const std::filesystem::path& path, std::vector<Call>& log)
      : host(host), name_(std::move(name)), s_(path, Json{{"enabled", true}, {"cash", 0}}), log_(log) {}
  bool enabled() const override { return s_.get("enabled", false) == Json(true); }
  void tick(const DateTime&, Date, bool trading, bool allow_new) override {
    log_.push_back({name_, trading, allow_new});
    if (fail) fail();
  }
  JsonFile& state_file() override { return s_; }
  std::function<void()> fail;
  SleeveHost& host;

 protected:
  std::string name_;
  JsonFile s_;
  std::vector<Call>& log_;
};

struct Surprise : RecordingSleeve<SurpriseSleeve> {
  using RecordingSleeve::RecordingSleeve;
  void setup(int64_t) override {}
  void close(Date, bool) override {}
};
struct Futures : RecordingSleeve<FuturesSleeve> {
  using RecordingSleeve::RecordingSleeve;
  void close_all() override {}
};
struct Harvest : RecordingSleeve<HarvestSleeve> {
  using RecordingSleeve::RecordingSleeve;
  void setup(int64_t, const HarvestOptions&) override {}
  bool pairing() const override { return false; }
  int64_t pair_transfer(double, Date) override { return 0; }
  void after_pair_transfer(int64_t, Date) override {}
  void run(const std::string&) override {}
  void close_all() override {}
};
struct Overlay : RecordingSleeve<OverlaySleeve> {
  using RecordingSleeve::RecordingSleeve;
  bool ready() const override { return false; }
  Json prepare_setup(double, const std::string&, double, const std::string&, double) override {
    return Json::object();
  }
  void set_level(double) override {}
  void resize(const Json&, double) override {}
  void close_all() override {}
};

struct Rig {
  explicit Rig(const char* start) : fx(DateTime::parse_iso(start)) {
    auto o = fx.options();
    o.sleeves.surprise = [this](SleeveHost& host, JsonFile&& f) {
      auto s = std::make_unique<Surprise>("surprise", host, f.path(), calls);
      surprise = s.get();
      return s;
    };
    o.sleeves.futures = [this](SleeveHost& host, JsonFile&& f) {
      auto s = std::make_unique<Futures>("futures", host, f.path(), calls);
      futures = s.get();
      return s;
    };
    o.sleeves.harvest = [this](SleeveHost& host, JsonFile&& f) {
      auto s = std::make_unique<Harvest>("harvest", host, f.path(), calls);
      harvest = s.get();
      return s;
    };
    o.sleeves.overlay = [this](SleeveHost& host, JsonFile&& f) {
      auto s = std::make_unique<Overlay>("overlay", host, f.path(), calls);
      overlay = s.get();
      return s;
    };
    o.keep_awake = [this] { calls.push_back({"wake", false, false}); };
    e = fx.make(o);
    const SetupRequest req = testing::demo_request(10'000'000, testing::PLAIN_STRENGTH, "later");
    e->setup(req);
  }
  // Every sleeve's ticks, "wake" where the engine kept the computer awake.
  std::string order() const {
    std::string out;
    for (const auto& c : calls) out += c.sleeve == "wake" ? "wake " : c.sleeve + (c.allow_new ? "+ " : "- ");
    return out;
  }
  EngineFixture fx;
  std::shared_ptr<Engine> e;
  std::vector<Call> calls;
  Surprise* surprise = nullptr;
  Futures* futures = nullptr;
  Harvest* harvest = nullptr;
  Overlay* overlay = nullptr;
};

TEST(EngineSleevesTest, OrderAndAllowNew) {
  Rig r("2025-03-08T20:00:00");  // a Saturday evening
  r.e->tick();
  EXPECT_EQ(r.order(), "surprise+ harvest+ futures+ overlay+ ");
  EXPECT_FALSE(r.calls[0].trading);

  r.calls.clear();
  r.e->set_paused(true);
  r.e->tick();
  EXPECT_EQ(r.order(), "harvest- futures- overlay- ");

  r.calls.clear();
  r.e->set_paused(false);
  r.e->state().set("schema", Json{{"msg", "x"}, {"checked", "2025-03-08"}, {"version", VERSION}});
  r.e->tick();
  EXPECT_EQ(r.order(), "futures- overlay- ");
}

TEST(EngineSleevesTest, BrokerErrorOfHarvestEndsThePassOtherFailuresAreRecorded) {
  Rig r("2025-03-08T20:00:00");
  r.harvest->fail = [] { throw BrokerError("연결 실패"); };
  r.e->tick();
  EXPECT_EQ(r.order(), "surprise+ harvest+ ");
  EXPECT_EQ(r.e->state().get("broker_error"), "연결 실패");

  r.calls.clear();
  r.harvest->fail = nullptr;
  r.futures->fail = [] { throw BrokerError("선물 계좌 오류"); };
  r.e->tick();
  EXPECT_EQ(r.order(), "surprise+ harvest+ futures+ overlay+ ");
  const auto rows = r.e->store().activity(1, "futures");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].title, "선물 부스터 처리 중 문제가 생겼습니다");
  EXPECT_EQ(rows[0].body, "선물 계좌 오류");
  EXPECT_EQ(rows[0].level, "error");
}

// Each sleeve's row: what a failure of its tick ends and which activity it writes.
TEST(EngineSleevesTest, EachSleevesFailureFollowsItsRow) {
  enum class Fault { Broker, Schema, Other };
  struct Case {
    const char* sleeve;
    Fault fault;
    const char* order;  // the ticks of the pass
    const char* title;  // the error activity of the sleeve's own kind, or none
  };
  const char* all = "surprise+ harvest+ futures+ overlay+ ";
  const Case cases[] = {
      {"surprise", Fault::Broker, "surprise+ ", nullptr},
      {"surprise", Fault::Schema, "surprise+ ", nullptr},
      {"surprise", Fault::Other, all, "서프라이즈 처리 중 문제가 생겼습니다"},
      {"harvest", Fault::Broker, "surprise+ harvest+ ", nullptr},
      {"harvest", Fault::Other, all, "배당 모멘텀 처리 중 문제가 생겼습니다"},
      {"futures", Fault::Broker, all, "선물 부스터 처리 중 문제가 생겼습니다"},
      {"futures", Fault::Schema, all, "선물 부스터 처리 중 문제가 생겼습니다"},
      {"futures", Fault::Other, all, "선물 부스터 처리 중 문제가 생겼습니다"},
      {"overlay", Fault::Broker, all, "공격형 선물 처리 중 문제가 생겼습니다"},
      {"overlay", Fault::Other, all, "공격형 선물 처리 중 문제가 생겼습니다"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.sleeve) + " " + std::to_string(int(c.fault)));
    Rig r("2025-03-08T20:00:00");  // a Saturday evening
    const std::function<void()> fail = [f = c.fault] {
      if (f == Fault::Broker) throw BrokerError("연결 실패");
      if (f == Fault::Schema) throw BrokerError("응답에 잔고가 없습니다", BrokerErrorKind::Schema);
      throw std::runtime_error("계산 실패");
    };
    const std::string name = c.sleeve;
    if (name == "surprise") r.surprise->fail = fail;
    if (name == "harvest") r.harvest->fail = fail;
    if (name == "futures") r.futures->fail = fail;
    if (name == "overlay") r.overlay->fail = fail;
    r.e->tick();
    EXPECT_EQ(r.order(), c.order);

    const auto rows = r.e->store().activity(5, c.sleeve);
    if (c.title) {
      ASSERT_EQ(rows.size(), 1u);
      EXPECT_EQ(rows[0].title, c.title);
      EXPECT_EQ(rows[0].level, "error");
    } else {
      EXPECT_TRUE(rows.empty());
    }
    // A broker failure that ends the tick reaches the tick's guard: a "schema" reply halts new
    // orders, any other is kept as the profile's broker error.
    const bool ended = std::string(c.order) != all;
    EXPECT_EQ(r.e->state().get("broker_error") == Json("연결 실패"), ended && c.fault == Fault::Broker);
    EXPECT_EQ(!r.e->state().get("schema").is_null(), ended && c.fault == Fault::Schema);
  }
}

// The surprise sleeve alone is ticked after the engine kept the computer awake, and only on an
// open day; paused and halted together leave the futures sleeves ticking with allow_new false.
TEST(EngineSleevesTest, WakeOnOpenDaysAndPausedWhileHalted) {
  Rig open_day("2025-03-04T20:00:00");  // a Tuesday evening, after the window
  open_day.e->tick();
  EXPECT_EQ(open_day.order(), "wake surprise+ harvest+ futures+ overlay+ ");

  Rig r("2025-03-08T20:00:00");
  r.e->set_paused(true);
  r.e->state().set("schema", Json{{"msg", "x"}, {"checked", "2025-03-08"}, {"version", VERSION}});
  r.e->tick();
  EXPECT_EQ(r.order(), "futures- overlay- ");
}

// The view a sleeve gets reaches the engine's own clock, files, records, lock and broker, and
// only copies of the engine's files.
TEST(EngineSleevesTest, HostIsTheEnginesOwnView) {
  Rig r("2025-03-04T10:00:00");
  SleeveHost& host = r.harvest->host;
  EXPECT_EQ(&r.surprise->host, &host);

  r.fx.clock.advance(90);
  EXPECT_EQ(host.now(), r.fx.clock.now());
  EXPECT_EQ(host.clock()(), r.fx.clock.now());
  host.sleep()(30);
  EXPECT_EQ(r.e->now(), DateTime::parse_iso("2025-03-04T10:02:00"));

  EXPECT_EQ(&host.cal(), &r.e->cal());
  EXPECT_EQ(&host.vault(), &r.e->vault());
  EXPECT_EQ(host.names().name_or_code("069500"), strategy::names().name_or_code("069500"));
  EXPECT_EQ(host.in_window(), r.e->in_window());
  EXPECT_EQ(host.exec_time(Date(2025, 3, 4)), r.e->exec_time(Date(2025, 3, 4)));
  EXPECT_EQ(host.exec_wait(), r.e->exec_wait());
  EXPECT_EQ(host.deadline(), r.e->deadline());
  EXPECT_EQ(host.signal_date(Date(2025, 3, 4)), r.e->signal_date(Date(2025, 3, 4)));

  const SleeveSettings st = host.settings();
  EXPECT_EQ(st.env, Env::Demo);
  EXPECT_EQ(st.m, 1.0);
  EXPECT_TRUE(st.notify_trades);
  r.e->settings().set("notify", Json{{"trades", false}, {"reminders", true}, {"daily", false}});
  EXPECT_FALSE(host.settings().notify_trades);

  r.e->state().set("own", Json{{"069500", 12}});
  r.e->state().set("weights", Json{{"k200", 0.25}});
  const SleeveCoreState core = host.core_state();
  EXPECT_EQ(core.own.value("069500"), 12);
  EXPECT_EQ(core.weights.value("k200"), 0.25);

  host.records().log("harvest", "기록", "본문");
  const auto rows = r.e->store().activity(1, "harvest");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].title, "기록");

  const auto b = host.connect();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b, r.e->broker());
  EXPECT_EQ(b->env(), Env::Demo);

  host.notify("제목", "내용");
  const auto notices = r.fx.taken_notices();
  ASSERT_FALSE(notices.empty());
  EXPECT_EQ(notices.back().title, "제목");
  EXPECT_EQ(notices.back().body, "내용");

  r.calls.clear();
  host.keep_awake();
  EXPECT_EQ(r.order(), "wake ");
}

// run_exclusive holds the engine's re-entrant lock for exactly the length of fn, and lets what
// fn throws pass on with the lock released.
TEST(EngineSleevesTest, RunExclusiveHoldsTheEnginesLock) {
  Rig r("2025-03-04T10:00:00");
  SleeveHost& host = r.overlay->host;
  auto held_elsewhere = [&] {
    bool free = false;
    std::thread t([&] {
      free = r.e->lock().try_lock();
      if (free) r.e->lock().unlock();
    });
    t.join();
    return !free;
  };
  bool inside = false;
  host.run_exclusive([&] {
    inside = held_elsewhere();
    host.run_exclusive([] {});  // re-entered by the same thread
  });
  EXPECT_TRUE(inside);
  EXPECT_FALSE(held_elsewhere());
  EXPECT_THROW(host.run_exclusive([] { throw std::runtime_error("x"); }), std::runtime_error);
  EXPECT_FALSE(held_elsewhere());
}

// The closes and the account view a sleeve reads are the engine's, with the view's cache,
// its age and its invalidation.
TEST(EngineSleevesTest, HostReadsClosesAndTheAgedAccountView) {
  Rig r("2025-03-04T10:00:00");
  SleeveHost& host = r.futures->host;
  const auto closes = host.closes("069500", Date(2025, 3, 3));
  ASSERT_FALSE(closes.empty());
  EXPECT_EQ(closes.size(), r.e->store().get_prices("069500", Date(2025, 3, 3)).size());

  const auto first = host.view();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->at, r.fx.clock.now());
  r.fx.clock.advance(20);
  EXPECT_EQ(host.view()->at, first->at);           // younger than 30 seconds: the cached figures
  EXPECT_EQ(host.view(10)->at, r.fx.clock.now());  // older than asked: read anew
  r.fx.clock.advance(1);
  host.invalidate();
  EXPECT_EQ(host.view()->at, r.fx.clock.now());
}

// The engine's stop reaches the sleeves, so that none starts another order.
TEST(EngineSleevesTest, HostSeesTheEnginesStop) {
  Rig r("2025-03-04T10:00:00");
  EXPECT_FALSE(r.surprise->host.stopped());
  r.e->stop();
  EXPECT_TRUE(r.surprise->host.stopped());
}

}  // namespace
}  // namespace pavo
