// How the tick drives the sleeves it is given: order, allow_new, and what a failure ends.
#include <gtest/gtest.h>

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
  bool pairing() const override { return false; }
  int64_t pair_transfer(double, Date) override { return 0; }
  void after_pair_transfer(int64_t, Date) override {}
  void run(const std::string&) override {}
  void close_all() override {}
};
struct Overlay : RecordingSleeve<OverlaySleeve> {
  using RecordingSleeve::RecordingSleeve;
  bool ready() const override { return false; }
  void set_level(double) override {}
  void resize(const Json&, double) override {}
  void close_all() override {}
};

struct Rig {
  explicit Rig(const char* start) : fx(DateTime::parse_iso(start)) {
    auto o = fx.options();
    o.sleeves.surprise = [this](SleeveHost& host, const std::filesystem::path& p) {
      auto s = std::make_unique<Surprise>("surprise", host, p, calls);
      surprise = s.get();
      return s;
    };
    o.sleeves.futures = [this](SleeveHost& host, const std::filesystem::path& p) {
      auto s = std::make_unique<Futures>("futures", host, p, calls);
      futures = s.get();
      return s;
    };
    o.sleeves.harvest = [this](SleeveHost& host, const std::filesystem::path& p) {
      auto s = std::make_unique<Harvest>("harvest", host, p, calls);
      harvest = s.get();
      return s;
    };
    o.sleeves.overlay = [this](SleeveHost& host, const std::filesystem::path& p) {
      auto s = std::make_unique<Overlay>("overlay", host, p, calls);
      overlay = s.get();
      return s;
    };
    e = fx.make(o);
    const SetupRequest req = testing::demo_request(10'000'000, testing::PLAIN_STRENGTH, "later");
    e->setup(req);
  }
  std::string order() const {
    std::string out;
    for (const auto& c : calls) out += c.sleeve + (c.allow_new ? "+ " : "- ");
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

// The view a sleeve gets reaches the engine's own clock, files, store, lock and broker.
TEST(EngineSleevesTest, HostIsTheEnginesOwnView) {
  Rig r("2025-03-04T10:00:00");
  SleeveHost& host = r.harvest->host;
  EXPECT_EQ(&r.surprise->host, &host);

  r.fx.clock.advance(90);
  EXPECT_EQ(host.now(), r.fx.clock.now());
  EXPECT_EQ(host.clock()(), r.fx.clock.now());
  host.sleep()(30);
  EXPECT_EQ(r.e->now(), DateTime::parse_iso("2025-03-04T10:02:00"));

  EXPECT_EQ(&host.store(), &r.e->store());
  EXPECT_EQ(&host.cal(), &r.e->cal());
  EXPECT_EQ(&host.lock(), &r.e->lock());
  r.e->state().set("pending", "manual");
  EXPECT_EQ(host.state().get("pending"), "manual");
  EXPECT_EQ(host.settings().get("env"), "demo");
  EXPECT_EQ(host.names().name_or_code("069500"), strategy::names().name_or_code("069500"));
  EXPECT_EQ(host.in_window(), r.e->in_window());
  EXPECT_EQ(host.exec_time(Date(2025, 3, 4)), r.e->exec_time(Date(2025, 3, 4)));
  EXPECT_EQ(host.exec_wait(), r.e->exec_wait());

  const auto b = host.connect();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b, r.e->broker());
  EXPECT_EQ(b->env(), Env::Demo);

  host.notify("제목", "내용");
  const auto notices = r.fx.taken_notices();
  ASSERT_FALSE(notices.empty());
  EXPECT_EQ(notices.back().title, "제목");
  EXPECT_EQ(notices.back().body, "내용");
}

}  // namespace
}  // namespace pavo
