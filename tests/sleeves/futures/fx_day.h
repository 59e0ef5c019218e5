// The USD leg's usual day on the KIS stand-in, shared by the leg's tests: a profile switched on
// the evening of Tuesday 2025-03-04 with 50,000,000 won on the USD leg; the foreign flow of that
// day is strongly positive (z about +2.8), so the 18:30 pass creates a short slot of 4 contracts
// entered on Wednesday morning and left on Thursday afternoon.
#pragma once

#include <cstdint>

#include "tests/sleeves/futures/futures_rig.h"

namespace pavo::testing {

// March 2025: its last trading day (the 17th) is after the exit day.
inline const char* FX_CODE = "A75503";

// The USD future of FX_CODE at ordinary prices.
inline FakeContract usd_future(const char* last_trade = "20250317") {
  FakeContract k;
  k.last = 1385.5;
  k.bid = 1385.4;
  k.ask = 1385.6;
  k.tick = 0.1;
  k.mult = 10000;
  k.margin_rate = 0.05;
  k.last_trade = last_trade;
  return k;
}

struct FxDay : FuturesRig {
  FxDay() : FuturesRig("2025-03-04T18:20:00") {
    Json rows = Json::array();
    Date d(2025, 1, 1);
    for (int i = 0; i < 59; ++i, d = d + 1) rows.push_back(flow_row(d, i % 2 ? 100.0 : -100.0));
    rows.push_back(flow_row(Date(2025, 3, 4), 300.0));
    firm.set_foreign_flow("KSP", rows);
    firm.set_contract("dom", FX_CODE, usd_future());
    firm.set_futures_cash("dom", 100'000'000);
    sleeve->setup(50'000'000, FX_ACCOUNT, 0, "");
  }
  static Json flow_row(Date d, double v) {
    return Json{{"stck_bsop_date", d.ymd()}, {"frgn_ntby_tr_pbmn", std::to_string(v)}};
  }
  int64_t held() const { return firm.position("dom", FX_CODE); }
  int64_t own() const {
    const Json o = file()["fx"]["own"];
    return o.contains(FX_CODE) ? o[FX_CODE].get<int64_t>() : 0;
  }
};

}  // namespace pavo::testing
