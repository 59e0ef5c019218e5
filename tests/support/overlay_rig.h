// A real-account profile at the KIS stand-in with the futures overlay built in its slot, and
// the overlay's five futures stocked on the stand-in's two futures accounts.
#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "calc/overlay_math/futures_table.h"
#include "common/atomic_file.h"
#include "sleeves/overlay/overlay_sleeve.h"
#include "tests/support/fake_kis_registry.h"
#include "tests/support/fake_kis_server.h"
#include "tests/support/firm_engine_kit.h"

namespace pavo::testing {

inline const char* OVL_APP_KEY = "PSkeyAbCdEf0123456789XYZ";
inline const char* OVL_APP_SECRET = "SeCrEt/abcdefghijklmnopqrstuvwxyz0123456789+ZZZZ";
inline const std::string OVS_DEPOSIT = "/uapi/overseas-futureoption/v1/trading/inquire-deposit";

// A real-account profile at the stand-in, with the overlay built in its slot.
struct OverlayRig {
  // env none: the profile is left unconfigured. start: the simulated clock's first moment, whose
  // day the stand-in's stock prices and order lists follow.
  explicit OverlayRig(std::optional<Env> env = Env::Real, const char* start = "2025-03-05T10:00:00")
      : fx(DateTime::parse_iso(start)) {
    const Date day = fx.clock.now().date();
    testing::stock_from_book(firm, day);
    firm.set_futures_cash("dom", 60'000'000);
    firm.set_futures_cash("ovs", 40'000.5);
    firm.set_order_day(day.ymd());
    open();
    if (env) testing::set_up_on_firm(*e, "kis", *env, Credentials{OVL_APP_KEY, OVL_APP_SECRET, "12345678-01"});
  }
  void open() {
    e.reset();
    fx.engine.reset();
    auto o = fx.options();
    o.registry = testing::fake_firm_registry(firm, fx.clock);
    o.sleep = [this](double sec) {
      fx.clock.advance(sec);
      if (on_sleep) on_sleep(sec);
    };
    AdapterDeps deps;
    deps.base = firm.base();
    deps.ticks = [this] { return fx.clock.seconds(); };
    deps.sleep = fx.clock.as_sleep();
    deps.local_now = fx.clock.as_clock();
    o.sleeves.overlay = overlay::Overlay::factory(deps, &ovl);
    e = fx.make(o);
  }
  std::filesystem::path file() const { return fx.box.dir() / "demo" / "overlay.json"; }
  Json stored() const { return parse_json(read_file(file())); }
  Json vault() { return e->vault().load(); }
  void setup(const std::string& dom = "1234-5678-03", const std::string& ovs = "87654321-08") {
    ovl->setup(4, dom, 50'000'000.7, ovs, 30'000.25);
  }

  // The five futures at ordinary prices, each under the code the overlay trades on `today`, with
  // `offered` contracts at each best quote.
  void stock_futures(Date today, int64_t offered = 100) {
    const std::pair<const char*, double> prices[] = {
        {"k200", 350.0}, {"ktb10", 118.5}, {"usd", 1450.0}, {"spx", 5800.25}, {"ndx", 20500.5}};
    for (const auto& [asset, price] : prices) {
      const auto& sp = overlay_math::spec_for(asset);
      FakeContract c;
      c.last = price;
      c.bid = price - sp.tick;
      c.ask = price + sp.tick;
      c.tick = sp.tick;
      c.mult = double(sp.mult);
      c.margin_rate = sp.margin;
      c.name = std::string(sp.name);
      c.bid_size = c.ask_size = offered;
      firm.set_contract(std::string(sp.venue), ovl->contract_code(asset, today).code, c);
    }
  }

  // The journal's open runs (an order whose outcome is not booked), oldest first.
  std::vector<OpenRun> open_runs() { return e->store().open_runs(); }
  // Order rows of the overlay, oldest first.
  std::vector<OrderRow> rows() { return e->store().orders("overlay"); }
  // Activity entries of the overlay with this title.
  size_t warnings(const std::string& title) {
    size_t n = 0;
    for (const auto& a : e->store().activity(500))
      if (a.kind == "overlay" && a.title == title) ++n;
    return n;
  }

  // Called after every wait of the engine's sleep (another thread's turn, in a test).
  std::function<void(double)> on_sleep;

  FakeKisServer firm;
  EngineFixture fx;
  std::shared_ptr<Engine> e;
  overlay::Overlay* ovl = nullptr;
};

}  // namespace pavo::testing
