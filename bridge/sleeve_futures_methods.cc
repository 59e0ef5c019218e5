// The futures-booster screen: both legs' summary, a read-only test of a futures account, and
// switching the booster on and off.
#include "bridge/sleeve_methods.h"
#include "common/investor_refusal.h"
#include "common/numeric.h"
#include "common/text.h"
#include "sleeves/futures/futures.h"

namespace pavo::bridge::sleeve {
namespace {

const char* DEMO_REFUSAL = "체험 계좌에서는 선물 부스터를 쓸 수 없습니다.";
const char* BROKER_REFUSAL =
    "선물 부스터는 지금 한국투자증권 계좌로 운용할 때만 됩니다(같은 APP KEY로 선물 계좌를 씁니다).";
const char* NOT_BUILT = "이 프로그램에는 선물 부스터가 들어 있지 않습니다.";

FuturesSleeve& sleeve_of(Engine& e) {
  if (!e.futures()) throw InvestorRefusal(NOT_BUILT);
  return *e.futures();
}

// The demo and broker refusals of the methods that reach a futures account; empty when none.
std::string account_refusal(const Account& acc) {
  if (acc.env == "demo") return DEMO_REFUSAL;
  if (acc.broker != "kis") return BROKER_REFUSAL;
  return "";
}

Env env_of(const Account& acc) {
  const std::optional<Env> env = env_from_text(acc.env);
  if (!env) throw InvestorRefusal("먼저 처음 설정을 마쳐 주세요.");
  return *env;
}

Json info(AppView& app) {
  auto e = app.engine();
  const Account acc = account(*e);
  Json out = sleeve_of(*e).info();
  out["available"] = acc.env == "real" && acc.broker == "kis";
  out["env"] = acc.env.empty() ? Json(nullptr) : Json(acc.env);
  out["overlay_on"] = e->overlay() && e->overlay()->enabled();
  return out;
}

Json check(AppView& app, const Json& a) {
  auto e = app.engine();
  const Account acc = account(*e);
  if (const std::string why = account_refusal(acc); !why.empty()) return refusal(why);
  const std::string typed = text(arg(a, 0), "선물 계좌");
  const Json r = sleeve_of(*e).check(env_of(acc), typed);
  return Json{{"deposit", r.value("deposit", Json(0))}, {"positions", r.value("positions", Json::object())}};
}

struct Leg {
  const char* name;
  const char* label;
  const char* product;
  int64_t minimum;
  int64_t amount = 0;
  std::string account;
  bool used() const { return amount > 0 && !account.empty(); }
};

Json enable(AppView& app, const Json& a) {
  auto e = app.engine();
  const Account acc = account(*e);
  if (const std::string why = account_refusal(acc); !why.empty()) return refusal(why);
  FuturesSleeve& f = sleeve_of(*e);
  // 1.
  if (e->overlay() && e->overlay()->enabled())
    return refusal("공격형 배수를 쓰는 동안에는 선물 부스터를 켤 수 없습니다(같은 선물 계좌·종목을 씁니다).");
  // 2.
  const Leg fx{"fx",
               "달러",
               "03",
               futures::MIN_AMOUNT.fx,
               whole_won(arg(a, 0, ""), "달러 운용 금액", false, true),
               clean_account(text(arg(a, 1, ""), "달러 계좌"))};
  const Leg bond{"bond",
                 "미국채",
                 "08",
                 futures::MIN_AMOUNT.bond,
                 whole_won(arg(a, 2, ""), "미국채 운용 금액", false, true),
                 clean_account(text(arg(a, 3, ""), "미국채 계좌"))};
  if (!fx.used() && !bond.used()) return refusal("달러 또는 미국채 중 하나는 계좌와 금액을 넣어 주세요.");
  // 3.
  const Env env = env_of(acc);
  std::string body;
  for (const Leg* leg : {&fx, &bond}) {
    if (!leg->used()) continue;
    const std::string label = leg->label;
    if (!account_form(leg->account, leg->product))
      return refusal(label + " 계좌는 숫자 10자리이고 끝 두 자리가 " + leg->product + "이어야 합니다.");
    if (leg->amount < leg->minimum)
      return refusal(label + " 운용 금액은 " + won(leg->minimum) + "원 이상이어야 계약 단위로 나눠집니다.");
    if (std::string(leg->name) == "bond" && acc.env != "real")
      return refusal("해외선물은 한국투자증권 모의투자 API가 없어 실전 계좌로만 됩니다.");
    // A deposit the firm did not report is no figure to pass the margin check on; a real 0 fails it.
    const Json r = f.check(env, leg->account);
    if (!r.contains("deposit") || !r["deposit"].is_number())
      throw BrokerError(label + " 선물 계좌의 예탁금을 읽지 못했습니다. 잠시 뒤 다시 시도해 주세요.");
    const double deposit = r["deposit"].get<double>();
    if (deposit < 0.1 * double(leg->amount))
      return refusal(label + " 선물 계좌 예탁금(" + won(trunc_int(deposit)) +
                     "원)이 너무 적습니다. 증거금으로 운용 금액의 10% 이상을 넣어 주세요.");
    body += (body.empty() ? "" : " · ") + label + " " + won(leg->amount) + "원";
  }
  // 4. The sleeve refuses other accounts for a leg whose contracts are still open.
  f.setup(fx.amount, fx.account, bond.amount, bond.account);
  // 5.
  log_setting(*e, "파보 선물 부스터를 켰습니다", body);
  return nullptr;
}

Json disable(AppView& app, const Json& a) {
  if (!confirmed_off(arg(a, 0, ""))) return refusal(CONFIRM_MISMATCH);
  auto e = app.engine();
  sleeve_of(*e).close_all();
  log_setting(*e, "파보 선물 부스터를 끄는 중입니다", "새로 열지 않고, PAVO가 연 선물은 각 시장 시간에 닫습니다.");
  return nullptr;
}

}  // namespace

void add_futures_methods(MethodTable& table, AppView& app) {
  table.add("futures_info", [&app](const Json&) { return info(app); });
  table.add("futures_check", [&app](const Json& a) { return check(app, a); });
  table.add("futures_enable", [&app](const Json& a) { return enable(app, a); });
  table.add("futures_disable", [&app](const Json& a) { return disable(app, a); });
}

}  // namespace pavo::bridge::sleeve
