// The dividend-momentum screen: the sleeve's summary with its dates in Korean, switching it on,
// its options, its amount and switching it off.
#include <algorithm>

#include "bridge/sleeve_methods.h"
#include "calc/harvest_math/tables.h"
#include "common/investor_refusal.h"
#include "common/text.h"
#include "profile/sleeve_files.h"
#include "sleeves/harvest/harvest.h"

namespace pavo::bridge::sleeve {
namespace {

namespace hm = harvest_math;

const char* DEMO_REFUSAL = "체험 계좌에서는 배당 모멘텀을 쓸 수 없습니다(체험 계좌는 올웨더만 운용합니다).";
const char* NOT_BUILT = "이 프로그램에는 배당 모멘텀이 들어 있지 않습니다.";
const char* NOT_ON = "배당 모멘텀이 켜져 있을 때만 운용 금액을 바꿀 수 있습니다.";

HarvestSleeve& sleeve_of(Engine& e) {
  if (!e.harvest()) throw InvestorRefusal(NOT_BUILT);
  return *e.harvest();
}

std::string mode_name(const std::string& mode) { return mode == "hold" ? "평생 보유" : "갈아타기"; }

// The strength as the screen sent it ("0.75", "1.0").
std::string strength_text(const Json& m) { return m.dump(); }

std::string options_body(const std::string& mode, const Json& m, bool guard, bool pair) {
  return mode_name(mode) + " · 강도 " + strength_text(m) + " · 하락 방어 " + (guard ? "켬" : "끔") +
         (pair ? " · 올웨더와 매달 반반" : "");
}

std::string kdate_of(const Json& iso) {
  const std::optional<Date> d = iso.is_string() ? Date::try_parse_iso(iso.get<std::string>()) : std::nullopt;
  return d ? bridge::kdate(*d) : "";
}

Json when(Engine& e) { return Json{{"when", e.in_window() ? "now" : "later"}}; }

Json info(AppView& app, Api& api) {
  auto e = app.engine();
  Json out = sleeve_of(*e).info();
  out["available"] = account(*e).env != "demo";
  out["presets"] = api.harvest_presets();
  const Json rot = out.value("rotation", Json::object());
  Json rot_k = Json::object();
  for (const char* k : {"c", "x", "end"}) rot_k[k] = kdate_of(rot.value(k, Json()));
  out["rotation_k"] = rot_k;
  out["next_monthly_k"] = kdate_of(out.value("next_monthly", Json()));
  if (out.contains("decision") && out["decision"].is_object())
    out["decision"]["asof_k"] = kdate_of(out["decision"].value("asof", Json()));
  if (out.contains("rot_until") && out["rot_until"].is_string()) out["rot_until_k"] = kdate_of(out["rot_until"]);
  return out;
}

bool offered_mode(const std::string& mode) {
  return std::find(hm::MODES.begin(), hm::MODES.end(), mode) != hm::MODES.end();
}

bool offered_strength(const Json& m) {
  return m.is_number() && std::find(hm::STRENGTHS.begin(), hm::STRENGTHS.end(), m.get<double>()) != hm::STRENGTHS.end();
}

Json enable(AppView& app, const Json& a) {
  auto e = app.engine();
  if (account(*e).env == "demo") return refusal(DEMO_REFUSAL);
  HarvestSleeve& h = sleeve_of(*e);
  const Json m = arg(a, 1, 1.0);
  const bool guard = flag(arg(a, 2, false), false, "하락 방어");
  const std::string mode = text(arg(a, 3, "mom"), "방식");
  const bool pair = flag(arg(a, 4, false), false, "올웨더와 반반");
  if (!offered_mode(mode)) return refusal("고를 수 없는 방식입니다.");
  const int64_t amount = whole_won(arg(a, 0), "배당 모멘텀 운용 금액");
  if (amount < harvest::MIN_AMOUNT)
    return refusal("배당 모멘텀 운용 금액은 " + won(harvest::MIN_AMOUNT) + "원 이상이어야 합니다.");
  if (!offered_strength(m)) return refusal("고를 수 없는 강도입니다.");
  if (const int64_t free = free_money(*e); amount > free) return refusal(free_money_refusal(free));
  // The sleeve itself refuses while it is on or closing: a fresh ledger would orphan its shares.
  h.setup(amount, HarvestOptions{m.get<double>(), guard, mode, pair});
  log_setting(*e, "파보 배당 모멘텀을 켰습니다",
              "운용 금액 " + won(amount) + "원 · " + options_body(mode, m, guard, pair));
  e->tick_soon();
  return when(*e);
}

Json set(AppView& app, const Json& a) {
  auto e = app.engine();
  if (account(*e).env == "demo") return refusal(DEMO_REFUSAL);
  HarvestSleeve& h = sleeve_of(*e);
  const Json m = arg(a, 0);
  if (!m.is_number()) return refusal("고를 수 없는 강도입니다.");
  const bool guard = flag(arg(a, 1), false, "하락 방어");
  const Json mode_arg = arg(a, 2, nullptr);
  const std::optional<std::string> mode =
      mode_arg.is_null() ? std::nullopt : std::optional<std::string>(text(mode_arg, "방식"));
  const Json pair_arg = arg(a, 3, nullptr);
  const std::optional<bool> pair =
      pair_arg.is_null() ? std::nullopt : std::optional<bool>(flag(pair_arg, false, "올웨더와 반반"));
  h.set_options(m.get<double>(), guard, mode, pair);
  const HarvestFile after = read_fields<HarvestFile>(h.state_file().data());
  log_setting(*e, "배당 모멘텀 설정을 바꿨습니다", options_body(after.mode, m, guard, after.pair));
  e->tick_soon();
  return when(*e);
}

Json amount(AppView& app, const Json& a) {
  auto e = app.engine();
  if (account(*e).env == "demo") return refusal(DEMO_REFUSAL);
  HarvestSleeve& h = sleeve_of(*e);
  const int64_t delta = whole_won(arg(a, 0), "바꿀 금액", true);
  const SleeveLedger l = ledger_of(h.state_file());
  if (!l.enabled || l.closing) return refusal(NOT_ON);
  if (delta > 0) {
    if (const int64_t free = free_money(*e); delta > free)
      return refusal("추가할 수 있는 현금은 " + won(std::max<int64_t>(0, free)) +
                     "원입니다. 증권 계좌에 먼저 입금해 주세요.");
  } else if (delta < 0 && double(-delta) > h.equity()) {
    return refusal("배당 모멘텀 운용 중인 금액보다 많이 뺄 수 없습니다.");
  }
  h.change_amount(delta);
  log_setting(*e, "배당 모멘텀 운용 금액을 바꿨습니다", (delta > 0 ? "+" : "") + won_signed_minus(delta) + "원");
  e->tick_soon();
  return when(*e);
}

Json disable(AppView& app, const Json& a) {
  if (!confirmed_off(arg(a, 0, ""))) return refusal(CONFIRM_MISMATCH);
  auto e = app.engine();
  sleeve_of(*e).close_all();
  log_setting(*e, "파보 배당 모멘텀을 끄는 중입니다", "다음 장중에 배당 모멘텀이 산 종목만 모두 팝니다.");
  e->tick_soon();
  return nullptr;
}

}  // namespace

void add_harvest_methods(MethodTable& table, AppView& app, Api& api) {
  table.add("harvest_info", [&app, &api](const Json&) { return info(app, api); });
  table.add("harvest_enable", [&app](const Json& a) { return enable(app, a); });
  table.add("harvest_set", [&app](const Json& a) { return set(app, a); });
  table.add("harvest_amount", [&app](const Json& a) { return amount(app, a); });
  table.add("harvest_disable", [&app](const Json& a) { return disable(app, a); });
}

}  // namespace pavo::bridge::sleeve
