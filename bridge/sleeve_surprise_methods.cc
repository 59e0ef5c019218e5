// The earnings-surprise screen: the sleeve's summary with its positions valued, switching it
// on and off, and the OpenDART key.
#include <algorithm>
#include <set>

#include "bridge/sleeve_methods.h"
#include "common/investor_refusal.h"
#include "common/numeric.h"
#include "common/text.h"
#include "profile/sleeve_files.h"
#include "sleeves/surprise/surprise.h"

namespace pavo::bridge::sleeve {
namespace {

// Used only by enable; info and disable do not check the account's env.
const char* DEMO_REFUSAL = "체험 계좌에서는 서프라이즈를 쓸 수 없습니다.";
const char* NOT_BUILT = "이 프로그램에는 파보 서프라이즈가 들어 있지 않습니다.";
// The sleeve ships without a minimum amount.
constexpr int64_t MIN_AMOUNT = 0;

SurpriseSleeve& sleeve_of(Engine& e) {
  // Every method goes through this, so a program without the sleeve answers with an investor
  // refusal rather than a null dereference.
  if (!e.surprise()) throw InvestorRefusal(NOT_BUILT);
  return *e.surprise();
}

std::optional<Date> date_of(const Json& v) {
  // A non-string or unparsable exit gives none, and the row's "left" and "exit_k" become null.
  return v.is_string() ? Date::try_parse_iso(v.get<std::string>()) : std::nullopt;
}

// Open-day steps from today until the exit day is reached (0 on or after it).
int64_t steps_to(const KrxCalendar& cal, Date today, Date exit) {
  int64_t n = 0;
  // Each step jumps to the next open day. For example, with today Monday and exit Wednesday, both
  // days open, the loop visits Tuesday (n=1) and Wednesday (n=2) and returns 2. The cap of 10000
  // bounds the loop.
  for (Date d = today; d < exit && n < 10000; ++n) d = cal.next_open(d);
  return n;
}

// The held codes and the hedge ETF at the broker's prices; empty when any read fails.
Prices prices_of(Engine& e, const std::vector<std::string>& codes) {
  try {
    // A null connection or any exception gives empty Prices. Every row is then unpriced and the
    // hedge value is 0.
    if (const std::shared_ptr<Broker> b = e.connect()) return b->prices(codes);
  } catch (const std::exception&) {
  }
  return {};
}

Json info(AppView& app) {
  auto e = app.engine();
  SurpriseSleeve& s = sleeve_of(*e);
  const Json data = s.state_file().data();
  const SurpriseFile st = read_fields<SurpriseFile>(data);
  const Json p = s.params();
  Json out = Json::object();
  out["enabled"] = st.enabled;
  // The sleeve is ready once its params hold a non-null "thresh".
  out["ready"] = p.contains("thresh") && !p["thresh"].is_null();
  out["k"] = p.value("k", Json(nullptr));
  out["hold"] = p.value("hold", Json(nullptr));
  out["hedge"] = p.value("hedge", Json(nullptr));
  out["last_scan"] = st.last_scan ? Json(st.last_scan->iso()) : Json(nullptr);
  out["scan_error"] = st.last_scan_error.value_or("");
  out["queue"] = data.value("queue", Json::array());
  // A switched-off sleeve stays enabled while it sells: it is "closing" as long as it holds
  // anything, and off once it holds nothing.
  const bool wound_down = st.enabled && p.value("closing", Json(false)) == Json(true);
  const bool holds = (st.positions.is_array() && !st.positions.empty()) || st.hedge_qty > 0;
  out["enabled"] = st.enabled && !(wound_down && !holds);
  out["closing"] = wound_down && holds;
  if (!out["enabled"].get<bool>()) return out;

  std::vector<Json> positions;
  if (st.positions.is_array())
    for (const auto& pos : st.positions)
      if (pos.is_object()) positions.push_back(pos);
  // Sorted by the dumped JSON text of "exit". ISO date strings sort by date, a missing exit dumps
  // as an empty quoted string and sorts first, and equal exits keep their stored order.
  std::stable_sort(positions.begin(), positions.end(), [](const Json& a, const Json& b) {
    return a.value("exit", Json("")).dump() < b.value("exit", Json("")).dump();
  });
  std::vector<std::string> codes;
  for (const auto& pos : positions)
    if (pos.contains("code") && pos["code"].is_string()) codes.push_back(pos["code"]);
  const std::string hedge_code(surprise::HEDGE_ETF.code);
  // The hedge ETF's code is added so that one prices call covers both the positions and the hedge.
  codes.push_back(hedge_code);
  const Prices px = prices_of(*e, codes);

  const Date today = e->now().date();
  double values = 0;
  Json rows = Json::array();
  for (Json row : positions) {
    const std::string code = row.value("code", Json("")).is_string() ? row["code"].get<std::string>() : "";
    const auto it = px.find(code);
    const double qty = row.value("qty", Json(0)).is_number() ? row["qty"].get<double>() : 0;
    const double cost = row.value("cost", Json(0)).is_number() ? row["cost"].get<double>() : 0;
    const bool priced = it != px.end();
    // An unpriced row counts 0 toward equity and gets a null pnl. For example, qty 10 at price
    // 5000 with cost 45000 gives value 50000, pnl 5000 and pnl_pct 11.1.
    const double value = priced ? qty * double(it->second) : 0;
    values += value;
    row["value"] = trunc_int(value);
    row["pnl"] = priced ? Json(trunc_int(value - cost)) : Json(nullptr);
    row["pnl_pct"] = priced && cost != 0 ? Json(round_to((value / cost - 1) * 100, 1)) : Json(nullptr);
    const std::optional<Date> exit = date_of(row.value("exit", Json()));
    row["left"] = exit ? Json(steps_to(e->cal(), today, *exit)) : Json(nullptr);
    row["exit_k"] = exit ? Json(bridge::kdate(*exit)) : Json(nullptr);
    rows.push_back(row);
  }
  const auto hedge_px = px.find(hedge_code);
  const double hedge_value = hedge_px == px.end() ? 0 : double(st.hedge_qty) * double(hedge_px->second);
  // Equity is cash plus the priced positions plus the hedge. pnl_pct is measured against
  // principal, rounded to 2 places, and 0 when principal is 0.
  const double equity = double(st.cash) + values + hedge_value;
  out["principal"] = st.principal;
  out["cash"] = st.cash;
  out["equity"] = trunc_int(equity);
  out["pnl"] = trunc_int(equity - double(st.principal));
  out["pnl_pct"] = st.principal == 0 ? 0.0 : round_to((equity / double(st.principal) - 1) * 100, 2);
  out["rows"] = rows;
  out["hedge_qty"] = st.hedge_qty;
  out["hedge_value"] = trunc_int(hedge_value);
  out["hedge_name"] = std::string(surprise::HEDGE_ETF.name);
  return out;
}

Json enable(AppView& app, Api& api, const Json& a) {
  auto e = app.engine();
  if (account(*e).env == "demo") return refusal(DEMO_REFUSAL);
  SurpriseSleeve& s = sleeve_of(*e);
  // A sleeve that is on (or still selling out) keeps its money: switching it on again would
  // replace its cash and principal.
  if (const std::string why = s.setup_refusal(); !why.empty()) return refusal(why);
  const int64_t amount = whole_won(arg(a, 0), "서프라이즈 운용 금액");
  std::string key = std::string(strip(text(arg(a, 1, ""), "DART 인증키")));
  // An empty key argument falls back to the key stored in the vault.
  if (key.empty()) {
    const Json v = e->vault().load();
    key =
        v.contains("dart_key") && v["dart_key"].is_string() ? std::string(strip(v["dart_key"].get<std::string>())) : "";
  }
  // The key is tested before the amount checks and before anything is saved.
  api.test_dart(Json::array({key}));
  // With MIN_AMOUNT at 0, only a negative amount is refused here.
  if (amount < MIN_AMOUNT) return refusal("서프라이즈 운용 금액은 " + won(MIN_AMOUNT) + "원 이상이어야 합니다.");
  if (const int64_t free = free_money(*e); amount > free) return refusal(free_money_refusal(free));
  // The key is saved only after every check has passed, then the sleeve is set up and the change
  // is logged.
  e->vault().update(Json{{"dart_key", key}});
  s.setup(amount);
  log_setting(*e, "파보 서프라이즈를 켰습니다", "운용 금액 " + won(amount) + "원");
  // Success returns JSON null; every failure comes back through refusal or a thrown
  // InvestorRefusal.
  return nullptr;
}

Json disable(AppView& app, const Json& a) {
  // A mismatched confirmation is refused before the engine is touched.
  if (!confirmed_off(arg(a, 0, ""))) return refusal(CONFIRM_MISMATCH);
  auto e = app.engine();
  // After this, info reports the sleeve as closing until it holds nothing, then as off.
  sleeve_of(*e).wind_down();
  log_setting(*e, "파보 서프라이즈를 끄는 중입니다", "새로 사지 않고, 들고 있는 종목은 각자 매도일에 팝니다.");
  return nullptr;
}

Json set_dart_key(AppView& app, Api& api, const Json& a) {
  // Unlike enable, there is no fallback to the vault: the stripped argument is tested and saved as
  // given.
  const std::string key(strip(text(arg(a, 0), "DART 인증키")));
  api.test_dart(Json::array({key}));
  auto e = app.engine();
  e->vault().update(Json{{"dart_key", key}});
  log_setting(*e, "DART 인증키를 바꿨습니다", "");
  return nullptr;
}

}  // namespace

void add_surprise_methods(MethodTable& table, AppView& app, Api& api) {
  // The lambdas capture app and api by reference, so both must outlive the table.
  table.add("surprise_info", [&app](const Json&) { return info(app); });
  table.add("surprise_enable", [&app, &api](const Json& a) { return enable(app, api, a); });
  table.add("surprise_disable", [&app](const Json& a) { return disable(app, a); });
  table.add("set_dart_key", [&app, &api](const Json& a) { return set_dart_key(app, api, a); });
}

}  // namespace pavo::bridge::sleeve
