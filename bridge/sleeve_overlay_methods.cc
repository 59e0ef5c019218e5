// The aggressive-level screen (the futures overlay): its summary with the levels' backtest
// figures, a preview of a level on two futures accounts, and switching it on and off.
#include <cmath>

#include "adapters/guides.h"
#include "bridge/sleeve_methods.h"
#include "calc/overlay_math/sizing.h"
#include "common/investor_refusal.h"
#include "common/numeric.h"
#include "common/text.h"
#include "engine/drawdown_consent.h"
#include "profile/settings.h"
#include "profile/sleeve_files.h"
#include "strategy/tables.h"

namespace pavo::bridge::sleeve {
namespace {

const char* ENV_REFUSAL = "공격형은 실전 계좌만 됩니다(해외선물은 한국투자증권 모의투자 API가 없습니다).";
const char* BROKER_REFUSAL = "공격형은 지금 한국투자증권 계좌로 운용할 때만 됩니다(같은 APP KEY로 선물 계좌를 씁니다).";
const char* NOT_BUILT = "이 프로그램에는 공격형 배수가 들어 있지 않습니다.";
const char* NOTHING_TO_TURN_OFF = "공격형 배수를 쓰고 있지 않아 끌 것이 없습니다.";

OverlaySleeve& sleeve_of(Engine& e) {
  if (!e.overlay()) throw InvestorRefusal(NOT_BUILT);
  return *e.overlay();
}

std::string account_refusal(const Account& acc) {
  if (acc.env != "real") return ENV_REFUSAL;
  if (acc.broker != "kis") return BROKER_REFUSAL;
  return "";
}

// Both futures accounts cleaned and checked, domestic first; empty refusal when both pass.
struct Accounts {
  std::string dom, ovs, refusal;
};
Accounts accounts_of(const Json& a, size_t dom_at, size_t ovs_at) {
  Accounts out{clean_account(text(arg(a, dom_at, ""), "국내 선물 계좌")),
               clean_account(text(arg(a, ovs_at, ""), "해외 선물 계좌")), ""};
  const std::pair<const std::string*, std::pair<const char*, const char*>> checks[] = {{&out.dom, {"국내 선물", "03"}},
                                                                                       {&out.ovs, {"해외 선물", "08"}}};
  for (const auto& [account, named] : checks) {
    if (!account_form(*account, named.second)) {
      out.refusal =
          std::string(named.first) + " 계좌는 숫자 10자리이고 끝 두 자리가 " + named.second + "이어야 합니다.";
      break;
    }
  }
  return out;
}

// The stock side: the engine's view of the all-weather value, else the principal.
double stock_side(Engine& e) {
  try {
    if (const std::optional<ViewData> v = e.view()) return v->value;
  } catch (const std::exception&) {
    // No figures from the firm: the principal stands in.
  }
  return double(e.reading().state.principal);
}

Json info(AppView& app) {
  auto e = app.engine();
  const Account acc = account(*e);
  Json out = sleeve_of(*e).summary();
  out["available"] = acc.env == "real" && acc.broker == "kis";
  out["env"] = acc.env.empty() ? Json(nullptr) : Json(acc.env);
  Json levels = Json::array();
  Json presets = Json::object();
  for (double L : strategy::AGGRESSIVE) {
    levels.push_back(L);
    std::optional<Json> row;
    try {
      row = backtest::combo(L, false, true);
    } catch (const std::exception&) {
      row.reset();
    }
    const auto figure = [&](const char* k) {
      return row && row->is_object() ? row->value(k, Json(nullptr)) : Json(nullptr);
    };
    presets[plain_number(L)] = Json{{"cagr", figure("cagr")}, {"mdd", figure("mdd")}};
  }
  out["levels"] = levels;
  out["prep"] = brokers::guide_json(brokers::kis_futures_prep());
  out["futures_on"] = e->futures() && e->futures()->enabled();
  out["presets"] = presets;
  return out;
}

Json preview(AppView& app, const Json& a) {
  auto e = app.engine();
  if (const std::string why = account_refusal(account(*e)); !why.empty()) return refusal(why);
  OverlaySleeve& o = sleeve_of(*e);
  const double L = amount(arg(a, 0), "공격형 배수");
  const Accounts acc = accounts_of(a, 1, 3);
  if (!acc.refusal.empty()) return refusal(acc.refusal);
  const double dom_amount = double(whole_won(arg(a, 2, ""), "국내 선물 금액", false, true));
  const double ovs_amount = amount(arg(a, 4, ""), "해외 선물 금액", false, true);
  const double S = stock_side(*e);
  const OverlayPreview p = o.preview(acc.dom, acc.ovs, display_weights(*e), L, S, dom_amount, ovs_amount);
  return Json{{"preview", p.estimate}, {"S", round_half_even(S)}, {"usdkrw", p.usdkrw}};
}

Json enable(AppView& app, Api& api, const Json& a) {
  auto e = app.engine();
  if (const std::string why = account_refusal(account(*e)); !why.empty()) return refusal(why);
  OverlaySleeve& o = sleeve_of(*e);
  // 1.
  const Json level = arg(a, 0);
  if (!level.is_number() || !strategy::is_aggressive(level.get<double>()))
    return refusal("공격형 배수는 3·4·5배 중에서 고릅니다.");
  const double L = level.get<double>();
  // 2.
  if (e->futures() && e->futures()->enabled())
    return refusal("선물 부스터를 먼저 꺼 주세요(같은 선물 계좌·종목을 써서 함께 쓸 수 없습니다).");
  // 3.
  const int64_t dom_amount = whole_won(arg(a, 2, ""), "국내 선물 금액", false, true);
  const double ovs_amount = amount(arg(a, 4, ""), "해외 선물 금액", false, true);
  const bool consented = flag(arg(a, 5, false), false, "낙폭 확인");
  if (!(dom_amount > 0) || !(ovs_amount > 0))
    return refusal("국내 선물 계좌(원)와 해외 선물 계좌(달러)에 넣어 둔 금액을 둘 다 넣어 주세요.");
  // 4.
  const Accounts acc = accounts_of(a, 1, 3);
  if (!acc.refusal.empty()) return refusal(acc.refusal);
  const OverlayAccountsRead read = o.read_accounts(acc.dom, acc.ovs);
  // 5.
  if (read.dom_equity < dom_amount)
    return refusal("국내 선물 계좌 평가액(" + won(read.dom_equity) +
                   "원)이 넣기로 한 금액보다 적습니다. 먼저 입금해 주세요.");
  if (read.ovs_equity < ovs_amount)
    return refusal("해외 선물 계좌 평가액($" + won(round_half_even(read.ovs_equity)) +
                   ")이 넣기로 한 금액보다 적습니다. 먼저 입금·환전해 주세요.");
  // 6.
  const double S = stock_side(*e);
  const OverlayPreview p = o.preview(acc.dom, acc.ovs, display_weights(*e), L, S, double(dom_amount), ovs_amount);
  const double T = S + double(dom_amount) + ovs_amount * p.usdkrw;
  if (T < double(overlay_math::MIN_TOTAL))
    return refusal("공격형은 주식 계좌 PAVO 몫과 선물 계좌 금액을 합쳐 " + won(overlay_math::MIN_TOTAL) +
                   "원 이상이어야 합니다(지금 " + won(round_half_even(T)) +
                   "원). 선물 1계약이 커서 이보다 작으면 비중이 크게 어긋납니다.");
  // 7.
  if (!consented) {
    Json r = refusal("공격형은 최대 낙폭을 확인해야 켤 수 있습니다.");
    r["need_consent"] = true;
    return r;
  }
  e->record_consent("mdd", api.mdd_consent(Json::array({L, false, true})));
  // 8. The set-up and the strategy change are one recorded change: the overlay never sizes to L
  // on a strategy that is not aggressive.
  const std::string when = e->setup_overlay(L, text(arg(a, 1, ""), "국내 선물 계좌"), double(dom_amount),
                                            text(arg(a, 3, ""), "해외 선물 계좌"), ovs_amount);
  // 9.
  log_setting(*e, "공격형 배수를 켰습니다",
              plain_number(L) + "배 · 국내 선물 " + won(dom_amount) + "원 · 해외 선물 $" +
                  won(round_half_even(ovs_amount)) + " · 총 운용금 약 " + won(round_half_even(T)) + "원");
  return Json{{"when", when}};
}

Json disable(AppView& app, const Json& a) {
  if (!confirmed_off(arg(a, 0, ""))) return refusal(CONFIRM_MISMATCH);
  auto e = app.engine();
  // Off is strength 1 with the safety net: said to a profile that runs no aggressive level it
  // would quietly undo its own strategy instead.
  const bool on = e->overlay() && e->overlay()->enabled();
  if (!on && !strategy::is_aggressive(e->reading().settings.strategy.m)) return refusal(NOTHING_TO_TURN_OFF);
  e->change_strategy(1.0, false, true, false);
  e->tick_soon();
  return nullptr;
}

}  // namespace

void add_overlay_methods(MethodTable& table, AppView& app, Api& api) {
  table.add("overlay_info", [&app](const Json&) { return info(app); });
  table.add("overlay_preview", [&app](const Json& a) { return preview(app, a); });
  table.add("overlay_enable", [&app, &api](const Json& a) { return enable(app, api, a); });
  table.add("overlay_disable", [&app](const Json& a) { return disable(app, a); });
}

}  // namespace pavo::bridge::sleeve
