#include "engine/drawdown_consent.h"

#include <cmath>
#include <memory>
#include <stdexcept>

#include "common/atomic_file.h"
#include "common/mutex.h"
#include "common/numeric.h"
#include "common/text.h"
#include "strategy/tables.h"

namespace pavo::backtest {
namespace {

Mutex mu;
std::filesystem::path presets_path GUARDED_BY(mu);
std::shared_ptr<const Json> cached GUARDED_BY(mu);

std::string one_decimal(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", round_to(v, 1));
  return buf;
}

}  // namespace

void set_presets_path(const std::filesystem::path& path) {
  MutexLock lock(mu);
  presets_path = path;
  cached.reset();
}

std::shared_ptr<const Json> presets() {
  MutexLock lock(mu);
  if (!cached) {
    try {
      cached = std::make_shared<const Json>(parse_json(read_file(presets_path)));
    } catch (const std::exception&) {
      throw std::runtime_error("백테스트 자료(presets.json)를 읽지 못했습니다.");
    }
  }
  // Shared, not referenced: set_presets_path() may drop the cache while a caller still reads.
  return cached;
}

std::string key(double m, bool booster, bool safe) {
  if (strategy::is_aggressive(m)) return "m" + format_double(m) + "_b0_s1";
  const bool b = booster && m <= 1.0;
  return "m" + format_double(m) + "_b" + (b ? "1" : "0") + "_s" + (safe ? "1" : "0");
}

std::optional<Json> combo(double m, bool booster, bool safe) {
  const auto held = presets();
  const Json& p = *held;
  auto combos = p.find("combos");
  if (combos == p.end() || !combos->is_object()) return std::nullopt;
  auto row = combos->find(key(m, booster, safe));
  if (row == combos->end()) return std::nullopt;
  return *row;
}

bool needs_consent(double m) { return m >= CONSENT_M; }

std::string mdd_text(double mdd) {
  const double r = round_to(mdd, 1);
  return (r < 0 ? std::string(MINUS_SIGN) : std::string()) + one_decimal(std::fabs(r)) + "%";
}

Consent consent(double m, bool booster, bool safe) {
  auto row = combo(m, booster, safe);
  if (!row) throw InvestorRefusal("고를 수 없는 조합입니다.");
  const std::string label = strategy::is_aggressive(m) ? "공격형 " + format_double(m) + "배(선물) + 안전판"
                                                       : "강도 " + format_double(m) + "배" + (safe ? " + 안전판" : "");
  const Json mdd = row->value("mdd", Json());
  const std::string mdd_shown = mdd.is_number() ? mdd_text(mdd.get<double>()) : mdd.dump();
  Consent c;
  c.required = needs_consent(m);
  c.mdd = mdd;
  c.worst_year = row->value("worst_year", Json());
  c.worst_year_at = row->value("worst_year_at", Json());
  c.text = "선택한 " + label + "의 백테스트 최대 낙폭은 " + mdd_shown +
           "입니다. 최대 낙폭은 운용 과정에서 자산 가치가 최고점 대비 하락한 최대 비율로, 실제 매도하여 확정된 "
           "손실이 아니라 이후 시장 상황에 따라 회복될 수 있는 구간의 하락 폭입니다. 운용 중 이만큼 또는 그 이상 "
           "떨어질 수 있다는 것을 확인했습니다. 모든 투자의 책임은 본인에게 있으며, 백테스트 결과가 미래 수익을 "
           "보장하지 않는다는 점을 충분히 이해하고 동의합니다.";
  c.version = CONSENT_VERSION;
  c.key = key(m, booster, safe);
  return c;
}

}  // namespace pavo::backtest
