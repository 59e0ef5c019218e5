#include "tools/backtest/harvest_sim.h"

#include <gtest/gtest.h>
#include <cmath>
#include <functional>

#include "calendar/krx_calendar.h"
#include "common/investor_refusal.h"
#include "profile/settings.h"

namespace pavo {
namespace {

using namespace harvest_sim;
using backtest_sim::START_CAPITAL;

Date D(const char* iso) { return Date::parse_iso(iso); }

// A book of the four codes the sleeve reads and trades on every open day of 2024-01-02 to
// 2025-01-31; t counts open days from 0. 278530 moves with 069500 and the CD-rate fund is flat.
PriceBook book(const OpenDays& cal, std::function<double(int, Date)> hd, std::function<double(int, Date)> idx) {
  Json j = Json::object();
  int t = 0;
  for (Date d = D("2024-01-02"); d <= D("2025-01-31"); d = cal.next_open(d), ++t) {
    j["161510"].push_back(Json::array({d.iso(), hd(t, d)}));
    j["069500"].push_back(Json::array({d.iso(), idx(t, d)}));
    j["278530"].push_back(Json::array({d.iso(), idx(t, d)}));
    j["357870"].push_back(Json::array({d.iso(), 10'000}));
  }
  return PriceBook::parse(j);
}

double rising(int t, Date) { return std::round(10'000 * std::pow(1.001, t)); }
double falling(int t, Date) { return std::round(10'000 * std::pow(0.999, t)); }
double flat(int, Date) { return 10'000; }
double gaining(int t, Date) { return std::round(10'000 * std::pow(1.0005, t)); }
// Rising, then 30 % down at the close of 2024-11-15 and flat after.
double dropping(int t, Date d) { return d < D("2024-11-15") ? rising(t, d) : 7'000; }

// From the close of 2024-09-30 to that of 2025-01-31. The year-end season of 2024 runs from
// 2024-12-27 to 2025-01-07 (excluded): six open days, with 2025-01-01 closed.
TEST(HarvestSim, HoldsWhatTheRulesWantOnEachDay) {
  KrxCalendar cal;
  const PriceBook up_mk = book(cal, rising, flat), down_mk = book(cal, falling, gaining);
  const PriceBook drop_mk = book(cal, dropping, flat);
  const Date first = D("2024-09-30"), last = D("2025-01-31");
  auto open_days = [&](Date after, Date upto) {
    int n = 0;
    for (Date d = cal.next_open(after); d <= upto; d = cal.next_open(d)) ++n;
    return n;
  };
  const int days = open_days(first, last);
  struct Case {
    const char* what;
    const PriceBook& mk;
    Options options;
    std::map<std::string, int> held;
  };
  const Case cases[] = {
      {"the stronger high-dividend fund, the season in KOSPI 200",
       up_mk,
       {"mom", false},
       {{"hd", days - 6}, {"idx", 6}}},
      {"a rising fund passes the guard", up_mk, {"mom", true}, {{"hd", days - 6}, {"idx", 6}}},
      {"the stronger KOSPI 200 fund, no season move", down_mk, {"mom", false}, {{"idx", days}}},
      {"hold keeps the falling fund", down_mk, {"hold", false}, {{"hd", days - 6}, {"idx", 6}}},
      {"the guard tests the decided fund, also in the season", down_mk, {"hold", true}, {{"cash", days}}},
      {"a rising KOSPI 200 passes the guard", down_mk, {"mom", true}, {{"idx", days}}},
      {"the guard reads the close before the day: out from the open day after the fall",
       drop_mk,
       {"hold", true},
       {{"hd", open_days(first, D("2024-11-15"))}, {"cash", open_days(D("2024-11-15"), last)}}},
  };
  for (const auto& c : cases) EXPECT_EQ(simulate(c.mk, cal, first, last, c.options).held, c.held) << c.what;
}

// Each switch is made at the close of the day before the wanted day, both legs paying the fee.
TEST(HarvestSim, TradesAtTheCloseBeforeTheWantedDay) {
  KrxCalendar cal;
  const PriceBook mk = book(cal, rising, flat);
  const harvest_sim::Run r = simulate(mk, cal, D("2024-09-30"), D("2025-01-31"), {"mom", false});
  auto hd = [&](const char* d) { return mk.price_on("161510", D(d)); };
  const double legs = std::pow(1 - 2 * FEE, 3);  // into hd, into 278530 for the season, back
  const double want = START_CAPITAL * legs * hd("2024-12-26") / hd("2024-09-30") * hd("2025-01-31") / hd("2025-01-06");
  EXPECT_NEAR(r.curve.equity.back() / want, 1.0, 1e-12);
  EXPECT_EQ(r.curve.days.front(), D("2024-09-30"));
  EXPECT_EQ(r.curve.days.back(), D("2025-01-31"));
  // Mode "hold" without six months of closes before the first decision fails in Korean.
  EXPECT_THROW(simulate(mk, cal, D("2024-05-31"), D("2024-06-28"), {"hold", false}), InvestorRefusal);
}

}  // namespace
}  // namespace pavo
