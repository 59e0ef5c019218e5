// A month of the overlay inside the engine on the KIS stand-in, March 2025: set up at strength
// 4, sized after the month's rebalance, checked every open day; the US clocks move to summer time
// on 9 March, the KOSPI 200 mini contract of March expires on the 13th and the CME micro
// contracts of March roll into June before the 21st. Every evening the overlay's own counts
// equal what the accounts hold, every fill has its row and no order is left working.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "sleeves/overlay/overlay_sleeve.h"
#include "tests/support/overlay_rig.h"

namespace pavo {
namespace {

void expect_evening(testing::OverlayRig& r, Date day) {
  SCOPED_TRACE(day.iso());
  const Json own = r.stored()["own"];
  std::map<std::string, int64_t> firm_filled, rows_filled;
  std::set<std::pair<std::string, std::string>> codes;
  for (const auto& o : r.firm.futures_orders()) {
    firm_filled[o.code] += o.side == "buy" ? o.filled : -o.filled;
    codes.emplace(o.venue, o.code);
    EXPECT_EQ(o.open(), 0) << o.odno << " left working";
  }
  for (const auto& row : r.rows()) rows_filled[row.code] += row.side == "buy" ? row.filled : -row.filled;
  EXPECT_EQ(rows_filled, firm_filled) << "a fill without its row";
  for (const char* venue : {"dom", "ovs"})
    for (const auto& [code, q] : own[venue].items()) codes.emplace(venue, code);
  for (const auto& [venue, code] : codes)
    EXPECT_EQ(own[venue].value(code, int64_t{0}), r.firm.position(venue, code)) << venue << " " << code;
  EXPECT_TRUE(r.open_runs().empty());
}

struct Window {
  const char* set_up;  // the evening before the month's rebalance day
  Date first, last;
  std::vector<const char*> rolled;  // assets whose contract changes inside the window
};

void run_window(const Window& w) {
  SCOPED_TRACE(w.set_up);
  testing::OverlayRig r(Env::Real, w.set_up);
  r.stock_futures(w.first);
  r.e->setup_overlay(4, "1234-5678-03", 50'000'000, "87654321-08", 30'000);
  for (Date day = w.first; day <= w.last; day = day + 1) {
    r.stock_futures(day);
    r.firm.set_order_day(day.ymd());
    std::vector<DateTime> moments;
    if (r.e->cal().is_open(day)) {
      const DateTime exec = r.e->exec_time(day);
      moments = {exec, exec.plus_seconds(20 * 60), DateTime(day, 15, 0, 0)};
    }
    // CME trades in the Korean night.
    moments.push_back(DateTime(day, 23, 0, 0));
    for (const DateTime& t : moments) {
      r.fx.clock.set(t);
      r.e->tick();
    }
    expect_evening(r, day);
    if (::testing::Test::HasFailure()) return;
  }
  const Json s = r.stored();
  EXPECT_EQ(s["last_error"], "") << s["last_error"];
  EXPECT_EQ(s["checked"], w.last.iso());
  // The expiring contracts were closed and the next ones bought.
  for (const char* asset : w.rolled) {
    SCOPED_TRACE(asset);
    const std::string before = r.ovl->contract_code(asset, w.first).code;
    const std::string after = r.ovl->contract_code(asset, w.last).code;
    EXPECT_NE(before, after);
    const std::string venue(overlay_math::spec_for(asset).venue);
    EXPECT_EQ(r.firm.position(venue, before), 0) << "the old contract left open";
    EXPECT_NE(r.firm.position(venue, after), 0) << "the new contract not bought";
  }
}

TEST(OverlayMonthTest, RollsAndClockChangesKeepOwnEqualToTheAccounts) {
  const Window windows[] = {
      // US summer time from 9 March; the March contracts expire (dollar 17th, 10-year 13th, CME 21st).
      {"2025-03-03T20:00:00", Date(2025, 3, 4), Date(2025, 3, 31), {"usd", "ktb10", "spx", "ndx"}},
      // US winter time from 2 November; the dollar contract of November expires on the 17th.
      {"2025-10-31T20:00:00", Date(2025, 11, 3), Date(2025, 11, 28), {"usd"}},
  };
  for (const Window& w : windows) run_window(w);
}

}  // namespace
}  // namespace pavo
