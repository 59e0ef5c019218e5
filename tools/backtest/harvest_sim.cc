#include "tools/backtest/harvest_sim.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

#include "calc/harvest_math/harvest_math.h"
#include "common/investor_refusal.h"
#include "profile/settings.h"

namespace pavo::harvest_sim {
namespace {

namespace hm = harvest_math;

std::string code_of(const std::array<hm::AssetText, 3>& table, std::string_view asset) {
  return std::string(*hm::lookup(table, asset));
}

// Every open day from the CD-rate fund's first row to `last`, and each code's close on it.
struct Closes {
  std::vector<Date> days;
  std::map<std::string, std::vector<hm::PriceRow>> rows;  // code -> row i is days[i]

  Closes(const PriceBook& book, const OpenDays& cal, Date last) {
    const auto* cash = book.rows(std::string(hm::CASH.code));
    if (!cash || cash->empty()) throw InvestorRefusal("가격표에 CD금리 ETF의 종가가 없습니다.");
    for (Date d = cal.open_on_or_after(cash->front().first); d <= last; d = cal.next_open(d)) days.push_back(d);
    for (const auto code : {hm::HD.code, hm::IDX.code, hm::IDX_OLD.code, hm::CASH.code}) {
      if (!book.rows(std::string(code))) throw InvestorRefusal("가격표에 " + std::string(code) + "의 종가가 없습니다.");
      auto& r = rows[std::string(code)];
      for (Date d : days) r.push_back({d, book.price_on(std::string(code), d)});
    }
  }
  size_t index(Date d) const {
    const auto it = std::lower_bound(days.begin(), days.end(), d);
    if (it == days.end() || *it != d) throw InvestorRefusal(d.iso() + "에는 시세가 없습니다.");
    return size_t(it - days.begin());
  }
  double close(const std::string& code, size_t i) const { return rows.at(code)[i].close; }
};

}  // namespace

Run simulate(const PriceBook& book, const OpenDays& cal, Date first, Date last, const Options& o) {
  const Closes mk(book, cal, last);
  const size_t i0 = mk.index(first);
  const size_t i1 = mk.index(last);
  const auto& hd_rows = mk.rows.at(std::string(hm::HD.code));
  const auto& idx_rows = mk.rows.at(std::string(hm::IDX_OLD.code));
  for (const auto& [code, rows] : mk.rows)
    if (!(rows[i0].close > 0)) throw InvestorRefusal(first.iso() + "에 " + code + "의 종가가 없습니다.");
  auto upto = [&](const std::vector<hm::PriceRow>& rows, Date d) {
    return std::span<const hm::PriceRow>(rows.data(), mk.index(d) + 1);
  };
  std::map<Date, hm::Decision> decisions;  // by signal date
  auto decision_at = [&](Date sig) -> const hm::Decision& {
    auto it = decisions.find(sig);
    if (it == decisions.end())
      it = decisions.emplace(sig, hm::decide(upto(hd_rows, sig), upto(idx_rows, sig), sig, o.mode)).first;
    return it->second;
  };
  auto signal_of = [&](Date d) { return cal.prev_open(cal.first_open_of_month(d.year(), d.month())); };
  // The asset the sleeve wants on open day d, from the closes it has then.
  auto want = [&](Date d) {
    const hm::Decision& dec = decision_at(signal_of(d));
    std::string asset = dec.asset;
    if (const auto rot = hm::rotation_for(cal, d); rot && decision_at(signal_of(rot->c)).asset == "hd") asset = "idx";
    if (o.guard) {
      const auto& rows = dec.asset == "hd" ? hd_rows : idx_rows;
      if (!hm::guard_ok(upto(rows, cal.prev_open(d)), cal.prev_open(d)).ok) asset = "cash";
    }
    return asset;
  };

  std::map<std::string, double> units;  // code -> shares, fractions allowed
  auto value = [&](size_t i) {
    double v = 0;
    for (const auto& [code, q] : units) v += q * mk.close(code, i);
    return v;
  };
  auto trade_to = [&](const std::string& asset, size_t i, double equity) {
    double turnover = 0;
    const auto target = hm::targets(asset, o.m, equity);
    for (const auto& [code, won] : target) {
      const auto held = units.find(code);
      turnover += std::abs(won - (held == units.end() ? 0.0 : held->second * mk.close(code, i)));
    }
    const double after = (equity - turnover * FEE) / equity;
    units.clear();
    for (const auto& [code, won] : target)
      if (won > 0) units[code] = won * after / mk.close(code, i);
  };

  Run run;
  std::string asset = "cash";
  units[code_of(hm::CODE, "cash")] = backtest_sim::START_CAPITAL / mk.close(code_of(hm::CODE, "cash"), i0);
  for (size_t i = i0; i <= i1; ++i) {
    if (i > i0) ++run.held[asset];
    if (i < i1) {
      const std::string next = want(mk.days[i + 1]);
      if (i == i0 || next != asset) trade_to(next, i, value(i));
      asset = next;
    }
    run.curve.days.push_back(mk.days[i]);
    run.curve.equity.push_back(value(i));
  }
  return run;
}

}  // namespace pavo::harvest_sim
