#include <gtest/gtest.h>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "common/numeric.h"
#include "strategy/tables.h"
#include "strategy/weights.h"

namespace pavo::strategy {
namespace {

// n closes alternating a, b, a, ...
std::vector<double> alternating(size_t n, double a, double b) {
  std::vector<double> v;
  for (size_t i = 0; i < n; ++i) v.push_back(i % 2 == 0 ? a : b);
  return v;
}

// n closes on a straight line from first to last.
std::vector<double> line(size_t n, double first, double last) {
  std::vector<double> v;
  for (size_t i = 0; i < n; ++i) v.push_back(first + (last - first) * static_cast<double>(i) / (n - 1));
  return v;
}

Closes all_assets(const std::vector<double>& px) {
  Closes c;
  for (const auto& a : ASSETS) c[std::string(a.id)] = px;
  return c;
}

std::string failure(const Closes& c, bool safe) {
  try {
    compute_weights(c, safe);
  } catch (const InvestorRefusal& e) {
    return e.what();
  }
  return "";
}

TEST(WeightsTest, InverseVolatilityFromSixtyReturnsExactly) {
  // k200 alternates 100/101 (sigma 0.010034466960595232), the rest 100/102.
  Closes c = all_assets(alternating(61, 100, 102));
  c["k200"] = alternating(61, 100, 101);
  c["cash"] = {1, 2, 3};  // not an asset: ignored
  const auto r = compute_weights(c, false);
  ASSERT_EQ(r.weights.size(), 6u);
  size_t i = 0;
  for (const auto& [id, w] : r.weights) EXPECT_EQ(id, ASSETS[i++].id);
  EXPECT_EQ(r.weights.get("k200"), 0.2847174735196842);
  EXPECT_EQ(r.weights.get("ndx"), 0.14305650529606317);
  ASSERT_EQ(r.info.size(), 6u);
  EXPECT_EQ(r.info[0].id, "k200");
  EXPECT_EQ(r.info[0].vol, 15.9);
  EXPECT_EQ(r.info[1].vol, 31.7);
  for (const auto& w : r.info) {  // 61 closes: no momentum, nothing paused
    EXPECT_FALSE(w.mom.has_value());
    EXPECT_FALSE(w.paused);
  }
  EXPECT_EQ(to_json(r.info).dump(), R"({"k200":{"vol":15.9},"ktb10":{"vol":31.7},"gold":{"vol":31.7},)"
                                    R"("usd":{"vol":31.7},"spx":{"vol":31.7},"ndx":{"vol":31.7}})");
}

TEST(WeightsTest, IdenticalSeriesShareEquallyAndFlatSeriesGetNothing) {
  const auto same = compute_weights(all_assets(alternating(61, 100, 101)), false);
  for (const auto& [id, w] : same.weights) EXPECT_DOUBLE_EQ(w, 1.0 / 6) << id;

  Closes c = all_assets(alternating(61, 100, 101));
  c["gold"] = std::vector<double>(61, 250.0);
  const auto r = compute_weights(c, false);
  EXPECT_EQ(r.weights.get("gold"), 0.0);
  EXPECT_EQ(r.info[2].vol, 0.0);
  double sum = 0;
  for (const auto& [id, w] : r.weights) sum += w;
  EXPECT_DOUBLE_EQ(sum, 1.0);
  EXPECT_DOUBLE_EQ(r.weights.get("k200"), 0.2);
}

TEST(WeightsTest, MomentumNeedsMoreThanAYearOfCloses) {
  Closes c = all_assets(line(253, 100, 110));
  auto r = compute_weights(c, false);
  for (const auto& w : r.info) EXPECT_EQ(w.mom, 10.0) << w.id;

  c["spx"] = line(252, 100, 110);
  r = compute_weights(c, false);
  EXPECT_FALSE(r.info[4].mom.has_value());
  EXPECT_EQ(r.info[5].mom, 10.0);
  // Only the close 252 places back counts, not the first of a longer series.
  std::vector<double> longer = line(300, 50, 110);
  longer[300 - 253] = 110;
  c["spx"] = longer;
  r = compute_weights(c, true);
  EXPECT_EQ(r.info[4].mom, 0.0);
  EXPECT_TRUE(r.info[4].paused);
}

TEST(WeightsTest, SafetyNetPausesOnlyAssetsWithoutPositiveMomentum) {
  Closes c = all_assets(line(253, 100, 110));
  c["gold"] = line(253, 100, 100);         // momentum exactly 0
  c["spx"] = line(253, 120, 90);           // falling
  c["ndx"] = line(253, 100, 100.0000001);  // barely rising
  const auto off = compute_weights(c, false);
  const auto on = compute_weights(c, true);
  for (const auto& w : off.info) EXPECT_FALSE(w.paused) << w.id;
  EXPECT_EQ(on.weights.get("gold"), 0.0);
  EXPECT_EQ(on.weights.get("spx"), 0.0);
  EXPECT_TRUE(on.info[2].paused);
  EXPECT_TRUE(on.info[4].paused);
  EXPECT_FALSE(on.info[5].paused);
  EXPECT_EQ(on.info[4].mom, -25.0);
  // The others keep their inverse-volatility weights; the paused share is not spread.
  double sum = 0;
  for (const auto& a : ASSETS) {
    if (a.id != "gold" && a.id != "spx") {
      EXPECT_EQ(on.weights.get(a.id), off.weights.get(a.id)) << a.id;
    }
    sum += on.weights.get(a.id);
  }
  EXPECT_LT(sum, 1.0);
  EXPECT_EQ(to_json(on.info)["spx"].dump(), R"({"vol":0.0,"mom":-25.0,"paused":true})");
}

TEST(WeightsTest, ShortHistoryFailsWithTheFirstAssetInTableOrder) {
  EXPECT_EQ(failure(all_assets(alternating(61, 100, 101)), true),
            "안전판 계산에는 1년 넘는 가격이 필요합니다(한국 주식 61일)");

  Closes c = all_assets(line(300, 100, 110));
  c["gold"] = line(60, 100, 110);
  c["ndx"] = line(10, 100, 110);
  EXPECT_EQ(failure(c, false), "금 가격 자료가 부족합니다(60일)");
  // A series too short for the volatility is reported before a safety-net shortage.
  c["k200"] = line(100, 100, 110);
  EXPECT_EQ(failure(c, true), "금 가격 자료가 부족합니다(60일)");
  c.erase("k200");
  EXPECT_EQ(failure(c, false), "한국 주식 가격 자료가 부족합니다(0일)");
  c["k200"] = {};
  EXPECT_EQ(failure(c, false), "한국 주식 가격 자료가 부족합니다(0일)");
}

TEST(WeightsTest, UnusableClosesAreRefusedInsteadOfBecomingNanWeights) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (double bad : {0.0, -5.0, nan, inf}) {
    Closes c = all_assets(line(300, 100, 110));
    c["usd"][299 - 30] = bad;  // inside the last 61 closes
    EXPECT_EQ(failure(c, false), "달러 가격 자료에 쓸 수 없는 종가가 있습니다") << bad;
    c = all_assets(line(300, 100, 110));
    c["usd"][300 - 253] = bad;  // the momentum base only
    EXPECT_EQ(failure(c, false), "달러 가격 자료에 쓸 수 없는 종가가 있습니다") << bad;
    c["usd"][300 - 253] = 100;
    c["usd"][0] = bad;  // older closes are never read
    EXPECT_NO_THROW(compute_weights(c, true)) << bad;
  }
  // Extreme but positive closes whose ratio overflows.
  Closes c = all_assets(line(61, 100, 110));
  c["ktb10"][59] = 1e-300;
  c["ktb10"][60] = 1e300;
  EXPECT_EQ(failure(c, false), "한국 국채 가격 자료에 쓸 수 없는 종가가 있습니다");

  EXPECT_EQ(failure(all_assets(std::vector<double>(61, 100.0)), false),
            "모든 자산의 가격이 변하지 않아 비중을 정할 수 없습니다");
}

}  // namespace
}  // namespace pavo::strategy
