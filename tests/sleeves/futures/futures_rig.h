// A real-money profile on the KIS stand-in (127.0.0.1) with a simulated clock and the futures
// booster built by the engine: real vault, record store, state files and futures clients; only
// the clock and the sleep are simulated.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "common/atomic_file.h"
#include "sleeves/futures/futures_sleeve.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/fake_kis_registry.h"
#include "tests/support/fake_kis_server.h"

namespace pavo::testing {

inline DateTime at(const char* iso) { return DateTime::parse_iso(iso); }

inline const char* FX_ACCOUNT = "87654321-03";
inline const char* BOND_ACCOUNT = "87654321-08";

struct FuturesRig {
  struct Deferred {};
  explicit FuturesRig(const char* start, Env env = Env::Real, double m = 1.0) : FuturesRig(start, Deferred{}) {
    configure(env, m);
  }
  // The stand-in only: the profile is made by configure() (in a forked child, say, so that the
  // process that forks never opens the session bus).
  FuturesRig(const char* start, Deferred) : fx(at(start)) { firm.set_cash(100'000'000); }
  void configure(Env env = Env::Real, double m = 1.0) {
    open();
    SetupRequest req;
    req.env = env;
    req.creds =
        Credentials{"PSkeyAbCdEf0123456789XYZ", "SeCrEt/abcdefghijklmnopqrstuvwxyz0123456789+ZZZZ", "12345678-01"};
    req.strategy = Json{{"m", m}, {"booster", false}, {"safe", false}};
    req.amount = 20'000'000;
    req.start_mode = "later";
    if (!e->setup(req)) throw std::runtime_error("setup failed");
    day_follows_clock();
  }
  void open() {
    sleeve = nullptr;
    e.reset();
    fx.engine.reset();
    auto o = fx.options();
    o.registry = fake_firm_registry(firm, fx.clock);
    o.sleep = [this](double s) {
      if (on_sleep) std::exchange(on_sleep, nullptr)();
      fx.clock.advance(s);
    };
    o.sleeves.futures = futures::Futures::factory(
        [this](Env env, const std::string& k, const std::string& s, const std::string& account, TokenStore t) {
          AdapterDeps deps;
          deps.base = firm.base();
          deps.ticks = [this] { return fx.clock.seconds(); };
          deps.sleep = fx.clock.as_sleep();
          deps.local_now = fx.clock.as_clock();
          return std::make_shared<KisFutures>(env, k, s, account, std::move(t), 10.0, deps);
        },
        &sleeve);
    e = fx.make(o);
  }
  // The stand-in lists orders under the simulated clock's date.
  void day_follows_clock() { firm.set_order_day(fx.clock.now().date().ymd()); }
  // One pass of the sleeve at t, as the engine's loop makes it.
  void tick(const char* t, bool allow_new = true) { tick(at(t), allow_new); }
  void tick(const DateTime& t, bool allow_new = true) {
    fx.clock.set(t);
    day_follows_clock();
    const DateTime n = fx.clock.now();
    sleeve->tick(n, n.date(), e->cal().is_open(n.date()), allow_new);
  }
  Json file() const { return parse_json(read_file(fx.box.dir() / "demo" / "futures.json")); }
  std::vector<FakeFuturesOrder> orders(const std::string& venue) const {
    std::vector<FakeFuturesOrder> out;
    for (const auto& o : firm.futures_orders())
      if (o.venue == venue) out.push_back(o);
    return out;
  }
  std::vector<OrderRow> rows() const { return e->store().orders(futures::OWNER); }

  // Runs once, at the engine's next sleep (an order's wait), on the thread that sleeps.
  std::function<void()> on_sleep;
  FakeKisServer firm;
  EngineFixture fx;
  std::shared_ptr<Engine> e;
  futures::Futures* sleeve = nullptr;
};

}  // namespace pavo::testing
