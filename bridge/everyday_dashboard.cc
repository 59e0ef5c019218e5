// The dashboard, the portfolio table, the strategy screen and the calendar.
#include <algorithm>
#include <map>

#include "bridge/everyday_internal.h"
#include "common/log.h"
#include "common/numeric.h"
#include "common/text.h"
#include "engine/drawdown_consent.h"
#include "engine/executor.h"
#include "engine/rebalance_reason.h"
#include "profile/settings.h"
#include "profile/sleeve_files.h"
#include "strategy/events.h"
#include "strategy/names.h"
#include "strategy/tables.h"
#include "strategy/targets.h"

namespace pavo::bridge {
namespace {

using everyday::refusal;

using strategy::is_aggressive;
using strategy::is_strength;

const std::string& holiday_code() {
  static const std::string c(strategy::event_etf("holiday")->code);
  return c;
}
const std::string& yearend_code() {
  static const std::string c(strategy::event_etf("yearend")->code);
  return c;
}

strategy::Weights weights_of(const Json& shown) {
  strategy::Weights w;
  for (const auto& [id, v] : shown.items())
    if (v.is_number()) w.set(id, v.get<double>());
  return w;
}

Json strategy_json(const StrategySettings& s) { return Json{{"m", s.m}, {"booster", s.booster}, {"safe", s.safe}}; }

// Rounded to n decimals, half to even, as a JSON number.
double rounded(double x, int n) { return round_to(x, n); }

// The engine's view for the dashboard: none while new orders are halted; a failure to read it
// is kept as the state's broker error (saved with the state's next save) and, when the reply
// could not be read, halts new orders.
std::optional<ViewData> dashboard_view(Engine& e) {
  if (e.reading().state.schema) return std::nullopt;
  try {
    return e.view();
  } catch (const BrokerError& ex) {
    e.note_broker_error(ex.what());
    if (ex.is(BrokerErrorKind::Schema)) e.schema_halt(ex);
  } catch (const std::exception& ex) {
    e.note_broker_error(ex.what());
  }
  return std::nullopt;
}

std::string next_label(const Json& item) {
  const std::string kind = item.value("kind", "");
  const RebalanceReason reason = reason_from_text(kind);
  if (reason == RebalanceReason::Event) {
    const std::string ev = item.value("event", "");
    if (ev == "holiday") return "연휴 부스터";
    if (ev == "yearend") return "연말연초 부스터";
  }
  return reason == RebalanceReason::Other ? kind : std::string(reason_label(reason));
}

Json next_items(Engine& e, const State& st, Date today) {
  Json out = Json::array();
  if (st.event) {
    const std::string& ev = *st.event;
    const char* until = ev == "holiday"   ? "연휴 전날까지"
                        : ev == "yearend" ? "1월 5번째 개장일까지"
                        : ev == "both"    ? "연휴·연말연초"
                                          : "";
    out.push_back(Json{{"kind", "event_on"},
                       {"label", "부스터 작동 중"},
                       {"date", today.iso()},
                       {"date_k", "오늘"},
                       {"time", until},
                       {"dday", 0}});
  }
  // Waiting work says when it will really run: after the resume while paused, now while a run
  // is out, shortly inside the trading window.
  const bool busy = !e.busy().empty();
  const bool in_window = e.in_window();
  for (const auto& item : e.next_actions()) {
    const Date d = Date::parse_iso(item.at("date").get<std::string>());
    Json time = item.value("time", Json(nullptr));
    if (item.value("pending", Json(false)) == Json(true)) {
      if (st.paused)
        time = "자동 운용을 다시 켜면";
      else if (busy)
        time = "진행 중";
      else if (in_window)
        time = "곧";
    }
    out.push_back(Json{{"kind", item.value("kind", "")},
                       {"label", next_label(item)},
                       {"date", d.iso()},
                       {"date_k", kdate(d)},
                       {"time", time},
                       {"dday", d - today},
                       {"pending", item.value("pending", Json(false))}});
  }
  return out;
}

// Amount per display key ("k200" ... "ndx", "booster", "cash").
using KeyAmounts = std::map<std::string, double>;

Json allocation(Engine& e, const State& st, const ShownWeights& shown, const std::optional<ViewData>& view) {
  const Json parts = display_parts(e, shown, view ? view->value : 0.0);
  std::map<std::string, double> base2x;
  for (const auto& p : parts) {
    if (p.value("role", "") == "base2x") base2x[p.value("code", "")] += p.value("value", 0.0);
  }
  const bool holiday_on = st.event && (*st.event == "holiday" || *st.event == "both");

  KeyAmounts cur;
  if (view) {
    for (const auto& [code, h] : view->pos) {
      const double value = double(h.qty) * double(h.price);
      if (code == holiday_code() && holiday_on) {
        const double base = std::min(value, base2x.count(code) ? base2x[code] : 0.0);
        cur[code_asset(code)->asset] += base;
        cur["booster"] += value - base;
      } else if (code == yearend_code()) {
        cur["booster"] += value;
      } else if (auto ca = code_asset(code)) {
        cur[ca->asset] += value;
      } else {
        cur["cash"] += value;
      }
    }
  }
  cur["cash"] += double(std::max<int64_t>(st.ledger_cash, 0));

  const std::map<std::string, double> tgt = target_pcts(parts);
  double cur_total = 0;
  for (const auto& [k, v] : cur) cur_total += v;
  if (cur_total == 0) cur_total = 1;

  std::vector<std::string> keys;
  for (const auto& a : strategy::ASSETS) keys.emplace_back(a.id);
  keys.emplace_back("booster");
  keys.emplace_back("cash");
  Json rows = Json::array();
  for (const auto& k : keys) {
    const double c = cur.count(k) ? cur[k] : 0.0;
    const auto t = tgt.find(k);
    if (c == 0 && t == tgt.end()) continue;
    const Json meta = asset_meta(k);
    rows.push_back(Json{{"id", k},
                        {"name", meta["name"]},
                        {"sub", meta["sub"]},
                        {"value", round_half_even(c)},
                        {"pct", rounded(c / cur_total * 100, 1)},
                        {"target_pct", parts.empty() ? Json(nullptr) : Json(t == tgt.end() ? 0.0 : t->second)}});
  }
  return rows;
}

Json activity_rows(const std::vector<ActivityRow>& rows) {
  Json out = Json::array();
  for (const auto& a : rows) {
    out.push_back(Json{{"id", a.id},
                       {"ts", a.ts},
                       {"kind", a.kind},
                       {"level", a.level},
                       {"title", a.title},
                       {"body", a.body},
                       {"data", a.data ? *a.data : Json(nullptr)}});
  }
  return out;
}

Json optional_text(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }
Json optional_date(const std::optional<Date>& d) { return d ? Json(d->iso()) : Json(nullptr); }

Json dashboard(AppView& app, const Api& api) {
  auto e = app.engine();
  // Read first: the answer shows at least what this count stands for, so a screen that waits
  // for the next change from here misses none.
  const uint64_t change = e->changes();
  const std::optional<ViewData> view = dashboard_view(*e);
  const EngineReading r = e->reading();
  const Settings& s = r.settings;
  const State& st = r.state;
  const Date today = e->now().date();
  const Api::Status status = Api::status(*e, view.has_value());
  const std::vector<SnapshotRow> snaps = e->records().snapshots();

  const int64_t value = view ? round_half_even(view->value) : !snaps.empty() ? snaps.back().value : st.principal;
  const SnapshotRow* prev = nullptr;
  for (const auto& r : snaps) {
    if (r.day < today.iso()) prev = &r;
  }
  Json series = Json::array();
  for (const auto& r : snaps) series.push_back(Json::array({r.day, r.value, r.principal}));

  Json out = Json::object();
  out["status"] = status.code;
  out["status_text"] = status.text;
  out["value"] = value;
  out["principal"] = st.principal;
  out["pnl"] = value - st.principal;
  out["pnl_pct"] = st.principal == 0 ? 0.0 : rounded((double(value) / double(st.principal) - 1) * 100, 2);
  out["day_change"] = prev ? Json(value - prev->value) : Json(nullptr);
  out["prev_day"] = prev ? Json(prev->day) : Json(nullptr);
  out["paused"] = st.paused;
  // Without the account's figures there are no targets to show: the firm is not asked again.
  const ShownWeights shown = shown_weights(*e, view.has_value());
  out["next"] = next_items(*e, st, today);
  out["alloc"] = allocation(*e, st, shown, view);
  // Before the first purchase the targets are what it will buy: the screen says so, and when.
  out["planned"] = shown.planned;
  out["weights"] = shown_weights_json(shown);
  out["series"] = series;
  out["activity"] = activity_rows(e->records().activity(6));
  out["label"] = e->strategy_label();
  out["pick"] = current_pick(*e, api);
  out["strategy"] = strategy_json(s.strategy);
  out["env"] = optional_text(s.env);
  out["account"] = s.account_masked;
  out["profile"] = app.profile();
  out["live"] = view.has_value();
  // The view is at most VIEW_MAX_AGE old: the screen shows when it looked. During a run it
  // holds the figures the run began from, which the screen names as such.
  out["updated"] = view && status.code != "busy" ? Json(everyday::hms(view->at)) : Json(nullptr);
  out["started_at"] = optional_text(s.created_at);
  out["start_after"] = optional_date(st.start_after);
  out["notice"] = notice(*e);
  out["in_window"] = e->in_window();
  out["change"] = change;
  return out;
}

Json portfolio(AppView& app) {
  auto e = app.engine();
  const std::optional<ViewData> view = e->view(10);
  const State st = e->reading().state;
  const double total = view ? view->value : 0.0;
  const Json parts = display_parts(*e, total);
  strategy::ValueMap target;
  for (const auto& p : parts) target.add(p.value("code", ""), p.value("value", 0.0));

  std::vector<std::string> codes;
  if (view) {
    for (const auto& [code, h] : view->pos) codes.push_back(code);
  }
  for (const auto& [code, v] : target) {
    if (std::find(codes.begin(), codes.end(), code) == codes.end()) codes.push_back(code);
  }
  auto place = [](const std::string& code) {
    for (size_t i = 0; i < strategy::ASSETS.size(); ++i) {
      const auto& a = strategy::ASSETS[i];
      if (a.x1.code == code) return int(2 * i);
      if (a.x2 && a.x2->code == code) return int(2 * i + 1);
    }
    return 99;
  };
  std::stable_sort(codes.begin(), codes.end(), [&](const auto& a, const auto& b) { return place(a) < place(b); });

  auto pct = [&](double v) { return total == 0 ? 0.0 : rounded(v / total * 100, 1); };
  Json rows = Json::array();
  for (const auto& code : codes) {
    int64_t qty = 0, price = 0;
    if (view) {
      if (auto it = view->pos.find(code); it != view->pos.end()) {
        qty = it->second.qty;
        price = it->second.price;
      } else if (auto pr = view->prices.find(code); pr != view->prices.end()) {
        price = pr->second;
      }
    }
    std::string asset, kind;
    if (auto ca = code_asset(code)) {
      asset = ca->asset;
      kind = ca->label;
    } else {
      asset = code == strategy::CASH.code ? "cash" : "booster";
    }
    if (code == strategy::CASH.code) kind = "대기";
    if (code == yearend_code()) kind = "부스터";
    const double value = double(qty) * double(price);
    const double tv = target.get(code);
    rows.push_back(Json{{"code", code},
                        {"name", strategy::names().name_or_code(code)},
                        {"asset", asset_meta(asset)["name"]},
                        {"kind", kind},
                        {"qty", qty},
                        {"price", price},
                        {"value", round_half_even(value)},
                        {"pct", pct(value)},
                        {"target", round_half_even(tv)},
                        {"target_pct", pct(tv)}});
  }
  const Json& last = st.last_targets;
  Json out = Json::object();
  out["rows"] = rows;
  out["ledger_cash"] = st.ledger_cash;
  out["total"] = round_half_even(total);
  out["updated"] = everyday::hms(e->now());
  out["last_rebalance_at"] = optional_text(st.last_rebalance_at);
  out["target_at"] = last.is_object() ? last.value("at", Json(nullptr)) : Json(nullptr);
  out["busy"] = e->busy();
  out["in_window"] = e->in_window();
  return out;
}

Json strategy_info(AppView& app, const Api& api) {
  auto e = app.engine();
  const EngineReading r = e->reading();
  const Settings& s = r.settings;
  const State& st = r.state;
  // The weights the next run trades with; before the first purchase, those it will buy.
  const ShownWeights shown = shown_weights(*e);
  // Each asset's share of the money as the dashboard's targets have it: the strength, the
  // safety net and the booster applied to the weights.
  const std::map<std::string, double> pcts = target_pcts(display_parts(*e, shown, 1.0));
  const auto pct_of = [&](const std::string& key) {
    const auto it = pcts.find(key);
    return it == pcts.end() ? 0.0 : it->second;
  };
  Json rows = Json::array();
  for (const auto& a : strategy::ASSETS) {
    const std::string id(a.id);
    const Json info = shown.info.contains(id) && shown.info[id].is_object() ? shown.info[id] : Json::object();
    const Json w = shown.weights.value(id, Json(nullptr));
    rows.push_back(Json{{"id", id},
                        {"name", a.name},
                        {"sub", a.sub},
                        {"weight", w.is_number() ? rounded(w.get<double>() * 100, 1) : 0.0},
                        {"share", pct_of(id)},
                        {"vol", info.value("vol", Json(nullptr))},
                        {"mom", info.value("mom", Json(nullptr))},
                        {"paused", info.value("paused", Json(false)) == Json(true)}});
  }
  OverlaySleeve* ovl = e->overlay();
  const SleeveLedger ovl_ledger = ovl ? ledger_of(ovl->state_file()) : SleeveLedger{};
  Json check = ovl_ledger.check;
  if (!check.is_object()) check = Json::object();
  const std::string broker = s.broker.empty() ? "kis" : s.broker;
  Json out = Json::object();
  out["strategy"] = strategy_json(s.strategy);
  out["label"] = e->strategy_label();
  out["pick"] = current_pick(*e, api);
  out["weights_asof"] = optional_date(shown.asof);
  out["rows"] = rows;
  // The money outside the six assets, as the dashboard's targets count it.
  out["booster_share"] = pct_of("booster");
  out["cash_share"] = pct_of("cash");
  out["weights"] = shown_weights_json(shown);
  out["aggressive"] = Json{{"enabled", ovl && ovl->enabled()},
                           {"ready", ovl && ovl->ready()},
                           {"closing", ovl && ovl_ledger.closing},
                           {"mult", check.value("mult", Json(nullptr))},
                           {"checked", check.value("at", Json(nullptr))},
                           {"available", s.env == "real" && broker == "kis"}};
  out["env"] = optional_text(s.env);
  out["reserve"] = strategy::reserve_ratio(s.strategy.m, s.strategy.booster, weights_of(shown.weights));
  out["planned"] = shown.planned;
  out["first_pending"] = st.pending == std::optional<std::string>("start");
  // A change saved while paused waits for the resume: the page says so instead of "later".
  out["paused"] = st.paused;
  return out;
}

Json set_strategy(AppView& app, Api& api, const Json& a) {
  auto e = app.engine();
  // Before setup the strategy is chosen in the setup itself; nothing here would take effect.
  if (!e->reading().settings.configured) return refusal(SETUP_FIRST);
  const double m = everyday::number(arg(a, 0), "투자 강도");
  const bool booster = everyday::boolean(arg(a, 1), "부스터");
  const bool safe = everyday::boolean(arg(a, 2), "안전판");
  const bool apply_now = everyday::boolean(arg(a, 3, false), "바로 반영");
  const bool consent = everyday::boolean(arg(a, 4, false), "낙폭 확인");
  if (is_aggressive(m) && !(e->overlay() && e->overlay()->ready())) {
    return refusal("공격형은 설정 → 공격형 배수에서 선물 계좌를 먼저 연결해야 고를 수 있습니다.");
  }
  if (backtest::needs_consent(m)) {
    if (!consent) {
      Json r = refusal("강도 2 이상은 최대 낙폭을 확인해야 저장됩니다.");
      r["need_consent"] = true;
      return r;
    }
    if (!is_strength(m) && !is_aggressive(m)) throw InvestorRefusal("고를 수 없는 강도입니다.");
    e->record_consent("mdd", api.mdd_consent(Json::array({m, booster, safe})));
  }
  return Json{{"when", e->change_strategy(m, booster, safe, apply_now)}};
}

Json calendar(AppView& app, const Json& a) {
  auto e = app.engine();
  const Date today = e->now().date();
  const Json y = arg(a, 0, today.year());
  const Json mo = arg(a, 1, today.month());
  if (!y.is_number_integer() || !mo.is_number_integer() || y.get<int64_t>() < 1970 || y.get<int64_t>() > 9999 ||
      mo.get<int64_t>() < 1 || mo.get<int64_t>() > 12) {
    throw InvestorRefusal("달력의 연도나 월이 올바르지 않습니다.");
  }
  const int year = y.get<int>(), month = mo.get<int>();
  const Settings s = e->reading().settings;
  KrxCalendar& cal = e->cal();
  const bool booster = s.strategy.booster && strategy::reserve_ratio(s.strategy.m, true) > 0;
  const Date reb = cal.rebalance_day(year, month);
  const bool started = !s.configured || e->started(reb);
  Json days = Json::array();
  for (Date d(year, month, 1); d.month() == month && d.year() == year; d = d + 1) {
    const bool open = cal.is_open(d);
    const bool ev = booster && open && strategy::event_for_close(cal, cal.prev_open(d)).has_value();
    days.push_back(Json{{"d", d.day()},
                        {"iso", d.iso()},
                        {"wd", d.weekday()},
                        {"open", open},
                        {"reb", d == reb && started},
                        {"ev", ev},
                        {"today", d == today}});
  }
  return Json{{"year", year}, {"month", month}, {"days", days}, {"booster", booster}};
}

}  // namespace

std::optional<CodeAsset> code_asset(const std::string& code) {
  for (const auto& a : strategy::ASSETS) {
    if (a.x1.code == code) return CodeAsset{std::string(a.id), "1배"};
    if (a.x2 && a.x2->code == code) return CodeAsset{std::string(a.id), "2배"};
  }
  for (const auto& l : strategy::LEGACY_ASSET) {
    if (l.code == code) return CodeAsset{std::string(l.asset), std::string(l.label) + " · 정리 예정"};
  }
  return std::nullopt;
}

Json asset_meta(const std::string& id) {
  if (const strategy::Asset* a = strategy::find_asset(id)) return Json{{"name", a->name}, {"sub", a->sub}};
  if (id == "booster") return Json{{"name", "부스터"}, {"sub", "이벤트 기간 지수 2배"}};
  if (id == "cash") return Json{{"name", "대기 자금"}, {"sub", "CD금리 ETF · 현금"}};
  return Json{{"name", nullptr}, {"sub", nullptr}};
}

ShownWeights shown_weights(Engine& e, bool reckon) {
  const State st = e.reading().state;
  ShownWeights out;
  out.planned = st.weights.items.empty();
  const DateTime now = e.now();
  const Date today = now.date();
  out.run_day = e.weights_day();
  // A signal day's closes are final from that evening on; before, the run weighs on its day
  // and the screen shows this month's weights meanwhile.
  const Date run_asof = e.signal_date(out.run_day);
  const bool final = run_asof < today || (run_asof == today && now >= at_time(now, CLOSES_FINAL));
  if (!final) out.run_asof = run_asof;
  if (reckon) {
    try {
      const Engine::DayWeights w = e.weights_for(final ? out.run_day : today);
      out.weights = w.weights;
      out.info = w.info;
      out.asof = w.asof;
      return out;
    } catch (const std::exception& ex) {
      // Not connected, or too short a history: the run will say the same when it comes.
      out.error = ex.what();
    }
  }
  // The weights kept from the last run stand meanwhile.
  for (const auto& [asset, weight] : st.weights.items) out.weights[asset] = weight;
  if (st.weights_info.is_object()) out.info = st.weights_info;
  out.asof = st.weights_asof;
  return out;
}

Json shown_weights_json(const ShownWeights& w) {
  return Json{{"asof", optional_date(w.asof)},
              {"run_day", w.run_day.iso()},
              {"run_asof", optional_date(w.run_asof)},
              {"error", w.error.empty() ? Json(nullptr) : Json(w.error)}};
}

Json display_parts(Engine& e, double value) { return display_parts(e, shown_weights(e), value); }

Json display_parts(Engine& e, const ShownWeights& w, double value) {
  const EngineReading r = e.reading();
  const Settings& s = r.settings;
  const State& st = r.state;
  Json out = Json::array();
  if (!w.weights.empty() && value > 0) {
    const bool booster = s.strategy.booster && !is_aggressive(s.strategy.m);
    const auto plan = strategy::targets(weights_of(w.weights), strategy::stock_m(s.strategy.m), booster, value,
                                        st.event ? std::optional<std::string_view>(*st.event) : std::nullopt);
    for (const auto& p : plan.parts) out.push_back(strategy::to_json(p));
    return out;
  }
  if (st.last_targets.is_object() && st.last_targets.contains("parts") && st.last_targets["parts"].is_array()) {
    for (const auto& p : st.last_targets["parts"]) {
      if (p.is_object()) out.push_back(p);
    }
  }
  return out;
}

std::map<std::string, double> target_pcts(const Json& parts) {
  std::map<std::string, double> amount;
  double total = 0;
  for (const auto& p : parts) {
    const std::string key = p.contains("asset") && p["asset"].is_string() ? p["asset"].get<std::string>()
                            : p.value("role", "") == "event"              ? "booster"
                                                                          : "cash";
    const double v = p.value("value", 0.0);
    amount[key] += v;
    total += v;
  }
  if (total == 0) total = 1;
  std::map<std::string, double> out;
  for (const auto& [key, v] : amount) out[key] = rounded(v / total * 100, 1);
  return out;
}

Json display_weights(Engine& e) {
  const ShownWeights shown = shown_weights(e);
  if (!shown.weights.empty()) return shown.weights;
  try {
    const auto pr = backtest::presets();
    if (pr->is_object() && pr->contains("current_weights") && (*pr)["current_weights"].is_object())
      return (*pr)["current_weights"];
  } catch (const std::exception&) {
    // presets.json is refused when the program starts; an empty set previews nothing.
  }
  return Json::object();
}

Json current_pick(Engine& e, const Api& api) {
  const Json picks = api.picks();
  if (!picks.is_object()) return nullptr;
  const StrategySettings st = e.reading().settings.strategy;
  HarvestSleeve* h = e.harvest();
  const SleeveLedger hl = h ? ledger_of(h->state_file()) : SleeveLedger{};
  const bool paired = h && h->enabled() && !hl.closing && hl.pair;
  for (const char* group : {"allweather", "max"}) {
    if (!picks.contains(group) || !picks[group].is_array()) continue;
    for (const auto& p : picks[group]) {
      if (!p.is_object() || !p.contains("aw") || !p["aw"].is_object()) continue;
      const Json& aw = p["aw"];
      if (!aw.contains("m") || !aw["m"].is_number() || aw["m"].get<double>() != st.m) continue;
      const bool extras =
          is_aggressive(st.m) || ((st.booster && st.m <= 1) == (aw.value("booster", Json(false)) == Json(true)) &&
                                  st.safe == (aw.value("safe", Json(false)) == Json(true)));
      if (!extras) continue;
      const bool has_dm = p.contains("dm") && !p["dm"].is_null();
      if (std::string(group) == "max" || has_dm == paired) return p.value("key", Json(nullptr));
    }
  }
  return nullptr;
}

Json notice(Engine& e) {
  const EngineReading r = e.reading();
  const Settings& s = r.settings;
  if (!s.configured) return nullptr;
  const State& st = r.state;
  if (st.schema) {
    const bool unsure = st.schema->kind == code_text(BrokerErrorKind::Unsure);
    if (unsure) {
      return Json{{"kind", "schema"}, {"level", "error"}, {"title", UNSURE_TITLE}, {"body", UNSURE_BODY}};
    }
    return Json{{"kind", "schema"},
                {"level", "error"},
                {"title", SCHEMA_MSG},
                {"body", "새 주문을 멈췄고 보유 종목은 그대로 둡니다. 새 버전이 나오면 설치해 주세요."}};
  }
  if (st.lev_block.is_object()) {
    std::string names;
    const Json n = st.lev_block.value("names", Json(nullptr));
    if (n.is_array()) {
      for (const auto& x : n) {
        if (!names.empty()) names += " · ";
        names += x.is_string() ? x.get<std::string>() : x.dump();
      }
    } else if (n.is_string()) {
      names = n.get<std::string>();
    }
    const Json amount = st.lev_block.value("amount", Json(0));
    const int64_t won_amount = amount.is_number() ? round_half_even(amount.get<double>()) : 0;
    return Json{
        {"kind", "lev"},
        {"level", "warn"},
        {"title", "2배 ETF 주문이 증권사에서 거절됐습니다"},
        {"body", names + " 약 " + won(won_amount) +
                     "원을 사지 못해 현금으로 남아 있습니다. 2배(레버리지) ETF는 증권사에 사전교육 이수번호와 "
                     "거래신청을 등록하고, 계좌 평가액이 기본예탁금(보통 1,000만 원) 이상이어야 살 수 있습니다. "
                     "갖춘 뒤에는 다음 리밸런싱 때 삽니다. 어렵다면 전략에서 '보수'나 '안정'을 고르세요(2배 "
                     "ETF를 쓰지 않습니다)."},
        {"url", "lev_guide"},
        {"button", "준비 방법"}};
  }
  return nullptr;
}

namespace everyday {

Json activity_json(const std::vector<ActivityRow>& rows) { return activity_rows(rows); }

void add_dashboard_methods(MethodTable& table, AppView& app, Api& api) {
  table.add("dashboard", [&app, &api](const Json&) { return dashboard(app, api); });
  table.add("portfolio", [&app](const Json&) { return portfolio(app); });
  table.add("strategy_info", [&app, &api](const Json&) { return strategy_info(app, api); });
  table.add("set_strategy", [&app, &api](const Json& a) { return set_strategy(app, api, a); });
  table.add("calendar", [&app](const Json& a) { return calendar(app, a); });
}

}  // namespace everyday
}  // namespace pavo::bridge
