/*
 * Turns each asset's daily closes into the month's weights in two passes over ASSETS. The first
 * pass checks the last VOL_DAYS + 1 closes, takes the sample deviation of their returns and gives
 * each asset its inverse deviation's share of a compensated total. The second pass compares the
 * last close with the one MOM_DAYS places earlier and, with the safety net on, zeroes an asset
 * whose momentum is not positive. The to_json helpers write the record and any ValueMap in their
 * stored order.
 */
#include "strategy/weights.h"

#include <array>
#include <cmath>
#include <span>

#include "common/numeric.h"
#include "common/stats.h"
#include "strategy/tables.h"

namespace pavo::strategy {
namespace {

// VOL_DAYS returns need one more close than returns.
constexpr size_t TAIL = VOL_DAYS + 1;

// An absent id gives an empty span, which volatility then refuses as too short.
std::span<const double> closes_of(const Closes& closes, std::string_view id) {
  auto it = closes.find(id);
  if (it == closes.end()) return {};
  return it->second;
}

bool usable_close(double c) { return std::isfinite(c) && c > 0.0; }

[[noreturn]] void unusable(const Asset& a) {
  throw InvestorRefusal(std::string(a.name) + " 가격 자료에 쓸 수 없는 종가가 있습니다");
}

// Sample volatility of the last 60 daily returns.
double volatility(const Asset& a, std::span<const double> px) {
  if (px.size() < TAIL)
    throw InvestorRefusal(std::string(a.name) + " 가격 자료가 부족합니다(" + std::to_string(px.size()) + "일)");
  const auto tail = px.last(TAIL);
  for (double c : tail)
    if (!usable_close(c)) unusable(a);
  std::array<double, VOL_DAYS> r;
  for (size_t i = 1; i < TAIL; ++i) {
    // Example: closes of 100 and then 102 give a return of 0.02.
    r[i - 1] = tail[i] / tail[i - 1] - 1;
    if (!std::isfinite(r[i - 1])) unusable(a);  // a ratio of extreme closes overflowed
  }
  return sample_stdev(r);
}

}  // namespace

MonthlyWeights compute_weights(const Closes& closes, bool safe) {
  // sqrt(252) turns a daily deviation into an annual one; a daily 0.01 gives 0.01 × 15.87 × 100 ≈
  // 15.87, shown as 15.9 after rounding to one decimal.
  static const double SQRT252 = std::pow(252.0, 0.5);
  MonthlyWeights out;
  out.info.reserve(ASSETS.size());
  std::array<double, ASSETS.size()> inv{};
  CompensatedSum tot;
  for (size_t i = 0; i < ASSETS.size(); ++i) {
    const Asset& a = ASSETS[i];
    const double sigma = volatility(a, closes_of(closes, a.id));
    // A flat series has sigma 0 and an inverse of 0, so it takes no weight while the others share
    // the whole.
    inv[i] = sigma > 0.0 ? 1.0 / sigma : 0.0;
    // A volatility so small that its inverse overflows would make every weight NaN.
    if (!std::isfinite(inv[i])) unusable(a);
    tot.add(inv[i]);
    out.info.push_back({std::string(a.id), round_to((sigma * SQRT252) * 100, 1), std::nullopt, false});
  }
  const double total = tot.value();
  // The negated test also catches a NaN total, which fails every comparison.
  if (!(total > 0.0)) throw InvestorRefusal("모든 자산의 가격이 변하지 않아 비중을 정할 수 없습니다");
  if (!std::isfinite(total)) throw InvestorRefusal("비중을 계산하지 못했습니다");
  out.weights.reserve(ASSETS.size());
  // Example: inverses of 10 and 30 give a total of 40 and weights of 0.25 and 0.75.
  for (size_t i = 0; i < ASSETS.size(); ++i) out.weights.set(ASSETS[i].id, inv[i] / total);

  for (size_t i = 0; i < ASSETS.size(); ++i) {
    const Asset& a = ASSETS[i];
    const auto px = closes_of(closes, a.id);
    const size_t n = px.size();
    // The base sits MOM_DAYS places before the last close, so the series needs more than MOM_DAYS
    // closes; with fewer, mom stays unset, which is an error only when the safety net is on.
    if (n > static_cast<size_t>(MOM_DAYS)) {
      const double base = px[n - 1 - MOM_DAYS];
      if (!usable_close(base)) unusable(a);
      const double mom = px[n - 1] / base - 1;
      if (!std::isfinite(mom)) unusable(a);
      out.info[i].mom = round_to(mom * 100, 1);
      // Pausing zeroes the weight without renormalising, so the remaining weights then sum to less
      // than 1.
      if (safe && mom <= 0.0) {
        out.info[i].paused = true;
        out.weights.set(a.id, 0.0);
      }
    } else if (safe) {
      throw InvestorRefusal("안전판 계산에는 1년 넘는 가격이 필요합니다(" + std::string(a.name) + " " +
                            std::to_string(n) + "일)");
    }
  }
  return out;
}

Json to_json(const WeightRecord& info) {
  Json j = Json::object();
  for (const auto& w : info) {
    Json row = {{"vol", w.vol}};
    if (w.mom) row["mom"] = *w.mom;
    if (w.paused) row["paused"] = true;
    j[w.id] = std::move(row);
  }
  return j;
}

Json to_json(const ValueMap& values) {
  Json j = Json::object();
  for (const auto& [k, v] : values) j[k] = v;
  return j;
}

}  // namespace pavo::strategy
