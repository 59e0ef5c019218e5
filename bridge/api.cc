#include "bridge/api.h"

#include <algorithm>
#include <cmath>

#include "adapters/curl_http_client.h"
#include "adapters/dart.h"
#include "adapters/registry.h"
#include "bridge/build_settings.h"
#include "bridge/everyday.h"
#include "bridge/my_ip.h"
#include "bridge/qr_svg.h"
#include "bridge/sleeve_methods.h"
#include "calc/harvest_math/tables.h"
#include "calc/overlay_math/sizing.h"
#include "common/atomic_file.h"
#include "common/log.h"
#include "common/numeric.h"
#include "common/text.h"
#include "common/version.h"
#include "engine/drawdown_consent.h"
#include "engine/executor.h"
#include "platform/oscompat.h"
#include "profile/settings.h"
#include "sleeves/surprise/surprise.h"
#include "strategy/tables.h"

namespace pavo::bridge {
namespace {

// The letters of WD, one UTF-8 character each.
std::string weekday_letter(int weekday) {
  const std::string wd = WD;
  return wd.substr(static_cast<size_t>(weekday) * 3, 3);
}

Json consent_json(const backtest::Consent& c) {
  return Json{{"required", c.required},
              {"mdd", c.mdd},
              {"worst_year", c.worst_year},
              {"worst_year_at", c.worst_year_at},
              {"text", c.text},
              {"version", c.version},
              {"key", c.key}};
}

double number_arg(const Json& v, const std::string& what) {
  if (!v.is_number()) throw InvestorRefusal(what + " 값이 올바르지 않습니다.");
  return v.get<double>();
}

bool flag(const Json& v) { return v.is_boolean() && v.get<bool>(); }

std::string text_arg(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return "";
  return v.dump();
}

Env env_arg(const Json& v) {
  auto env = v.is_string() ? env_from_text(v.get<std::string>()) : std::nullopt;
  if (!env) throw InvestorRefusal("계좌 종류(실전·모의·체험)를 골라 주세요.");
  return *env;
}

using strategy::is_aggressive;

// A preset's dividend-momentum choice {m, guard, mode}, checked as the sleeve checks it, so that
// a refusal comes before the profile is set up.
HarvestOptions harvest_choice(const Json& dm) {
  HarvestOptions o;
  o.m = dm.value("m", Json(1.0)).is_number() ? dm["m"].get<double>() : NAN;
  o.guard = flag(dm.value("guard", Json(false)));
  o.mode = dm.value("mode", Json("mom")).is_string() ? dm["mode"].get<std::string>() : "";
  o.pair = true;
  const auto& modes = harvest_math::MODES;
  if (std::find(modes.begin(), modes.end(), o.mode) == modes.end()) throw InvestorRefusal("고를 수 없는 방식입니다.");
  const auto& strengths = harvest_math::STRENGTHS;
  if (std::find(strengths.begin(), strengths.end(), o.m) == strengths.end())
    throw InvestorRefusal("고를 수 없는 강도입니다.");
  return o;
}

Json assets_json() {
  Json out = Json::array();
  for (const auto& a : strategy::ASSETS) {
    out.push_back(Json{{"id", a.id},
                       {"name", a.name},
                       {"sub", a.sub},
                       {"x1", a.x1.code},
                       {"x2", a.x2 ? Json(std::string(a.x2->code)) : Json(nullptr)}});
  }
  return out;
}

}  // namespace

std::string kdate(Date d, bool with_year) {
  std::string s =
      std::to_string(d.month()) + "월 " + std::to_string(d.day()) + "일(" + weekday_letter(d.weekday()) + ")";
  return with_year ? std::to_string(d.year()) + "년 " + s : s;
}

const Json& links() {
  static const Json table = [] {
    Json t = Json::object();
    t["kis_mock"] = build::KIS_MOCK_PAGE_URL;
    t["home"] = build::HOME_URL;
    t["support"] = build::SUPPORT_URL;
    t["dart_key"] = build::DART_KEY_URL;
    t["naver_ip"] = build::NAVER_IP_URL;
    const Json registry = brokers::links();
    for (auto& [k, v] : registry.items()) t[k] = v;
    return t;
  }();
  return table;
}

Api::Api(AppView& app, ApiOptions options) : app_(app), options_(std::move(options)) {
  if (!options_.http) options_.http = default_http_client();
  if (options_.maker_base.empty()) options_.maker_base = build::MAKER_URL;
  add_setup_methods();
  add_everyday_methods(table_, app_, *this);
  add_sleeve_methods(table_, app_, *this);
}

void Api::add_setup_methods() {
  // A call works on the profile's engine as a user of it, so a profile change waits for the
  // call to end, and a call that comes in once the change has begun is refused before it
  // touches the folder. The calls that change the profile themselves (or end the program)
  // would then wait for their own end: they hold no engine.
  table_.set_around([this](ProfileEffect effect, const std::function<Json()>& run) {
    const std::shared_ptr<Engine> engine = effect == ProfileEffect::ChangesProfile ? nullptr : app_.engine();
    if (!engine) return run();
    const Engine::Use use(*engine);
    return run();
  });
  table_.add("bootstrap", [this](const Json&) { return bootstrap(); });
  table_.add("market", [this](const Json&) { return market(); });
  table_.add("test_connection", [this](const Json& a) { return test_connection(a); });
  table_.add("test_dart", [this](const Json& a) { return test_dart(a); });
  table_.add("my_ip", [this](const Json&) { return my_ip(); });
  table_.add("qr_svg", [this](const Json& a) { return qr_svg(a); });
  table_.add("mdd_consent", [this](const Json& a) { return mdd_consent(a); });
  table_.add("finish_setup", [this](const Json& a) { return finish_setup(a); });
  table_.add("start_demo", ProfileEffect::ChangesProfile, [this](const Json&) { return start_demo(); });
  table_.add("leave_demo", ProfileEffect::ChangesProfile, [this](const Json&) { return leave_demo(); });
}

Api::Status Api::status(Engine& e, bool have_view) {
  // A halted profile says why before anything else: nothing trades until the investor acts.
  const EngineReading r = e.reading();
  if (!r.halt.empty()) return {"error", r.halt};
  if (!r.settings.configured) return {"setup", "설정이 필요합니다"};
  if (std::string busy = e.busy(); !busy.empty()) return {"busy", busy};
  const State& st = r.state;
  if (st.schema) {
    const bool unsure = st.schema->kind == code_text(BrokerErrorKind::Unsure);
    return {"schema", unsure ? UNSURE_TITLE : SCHEMA_MSG};
  }
  if (!have_view && !st.broker_error.empty()) return {"error", "증권사에 연결하지 못했습니다 · " + st.broker_error};
  if (st.paused) return {"paused", "자동 운용을 멈춰 두었습니다"};
  // Inside the trading window the loop's next pass places it.
  if (st.pending)
    return {"pending", e.in_window() ? "처리할 주문이 있어 곧 주문합니다" : "다음 장중에 처리할 주문이 있습니다"};
  return {"ok", "정상 운용 중"};
}

Json Api::picks() const {
  std::call_once(picks_once_, [this] {
    if (options_.picks_path.empty()) return;
    try {
      picks_ = parse_json(read_file(options_.picks_path));
    } catch (const std::exception& e) {
      log::error(std::string("picks: ") + e.what());
      picks_ = nullptr;
    }
  });
  return picks_;
}

Json Api::find_pick(const std::string& key) const {
  const Json p = picks();
  if (!p.is_object()) return nullptr;
  for (const char* group : {"allweather", "max"}) {
    if (!p.contains(group) || !p[group].is_array()) continue;
    for (const auto& preset : p[group]) {
      if (preset.is_object() && preset.value("key", "") == key) return preset;
    }
  }
  return nullptr;
}

std::string Api::pick_group(const std::string& key) const {
  const Json p = picks();
  if (!p.is_object()) return "";
  for (const char* group : {"allweather", "max"}) {
    if (!p.contains(group) || !p[group].is_array()) continue;
    for (const auto& preset : p[group]) {
      if (preset.is_object() && preset.value("key", "") == key) return group;
    }
  }
  return "";
}

namespace {

backtest::Consent all_weather_consent(const Json& pick) {
  const Json aw = pick.value("aw", Json::object());
  const double m = aw.is_object() && aw.contains("m") && aw["m"].is_number() ? aw["m"].get<double>() : NAN;
  const bool booster = aw.is_object() && flag(aw.value("booster", Json(false)));
  const bool safe = aw.is_object() && flag(aw.value("safe", Json(false)));
  return backtest::consent(m, booster, safe);
}

bool half_left_out(const Json& pick, Api::DmHalf dm) {
  return dm != Api::DmHalf::Runs && pick.value("dm", Json(nullptr)).is_object();
}

// "체험 계좌에서는 '{name}'의 배당 모멘텀 절반을 쓸 수 없어, 전액이 올웨더에 들어갑니다({label}{more})."
std::string left_out_sentence(const Json& pick, Api::DmHalf dm, const std::string& more) {
  const Json aw = pick.value("aw", Json::object());
  const double m = aw.is_object() && aw.contains("m") && aw["m"].is_number() ? aw["m"].get<double>() : NAN;
  const bool safe = aw.is_object() && flag(aw.value("safe", Json(false)));
  const std::string where = dm == Api::DmHalf::Trial ? "체험 계좌에서는" : "배당 모멘텀이 들어 있지 않은 이 프로그램에서는";
  return where + " '" + pick.value("name", "") + "'의 배당 모멘텀 절반을 쓸 수 없어, 전액이 올웨더에 " +
         "들어갑니다(강도 " + format_double(m) + "배" + (safe ? " + 안전판" : "") + more + ").";
}

}  // namespace

std::string Api::pick_note(const Json& pick, DmHalf dm) {
  if (!half_left_out(pick, dm)) return pick.value("desc", "");
  const backtest::Consent c = all_weather_consent(pick);
  const std::string figure = c.mdd.is_number() ? ", 백테스트 최대 낙폭 " + backtest::mdd_text(c.mdd.get<double>()) : "";
  return left_out_sentence(pick, dm, figure);
}

Json Api::pick_consent(const Json& pick, DmHalf dm) const {
  backtest::Consent c = all_weather_consent(pick);
  if (half_left_out(pick, dm)) {
    // The investor consents to the figures of what will run, told why they are not the preset's.
    c.key = "pick:" + pick.value("key", "");
    c.text = left_out_sentence(pick, dm, "") + " " + c.text;
    return consent_json(c);
  }
  const std::string marker = "입니다. ";
  const size_t cut = c.text.find(marker);
  const std::string rest = cut == std::string::npos ? "" : c.text.substr(cut + marker.size());
  c.mdd = pick.value("mdd", Json(nullptr));
  c.worst_year = pick.value("worst_year", Json(nullptr));
  c.worst_year_at = pick.value("worst_year_at", Json(nullptr));
  c.key = "pick:" + pick.value("key", "");
  c.text = "선택한 '" + pick.value("name", "") + "'의 백테스트 최대 낙폭은 " +
           backtest::mdd_text(c.mdd.is_number() ? c.mdd.get<double>() : 0.0) + "입니다. " + rest;
  return consent_json(c);
}

Json Api::harvest_presets() const {
  std::call_once(harvest_presets_once_, [this] {
    if (options_.harvest_presets_path.empty()) return;
    try {
      harvest_presets_ = parse_json(read_file(options_.harvest_presets_path));
    } catch (const std::exception& e) {
      log::error(std::string("harvest_presets: ") + e.what());
      harvest_presets_ = nullptr;
    }
  });
  return harvest_presets_;
}

Json Api::market() {
  auto e = app_.engine();
  const DateTime now = e->now();
  const Date today = now.date();
  const Date next_reb = e->cal().next_rebalance_day(today + 1);
  // Today still counts until its window opens at 09:10.
  const Date next_open = e->cal().open_on_or_after(now < at_time(now, WINDOW.open) ? today : today + 1);
  return Json{{"next_rebalance", next_reb.iso()},
              {"next_rebalance_k", kdate(next_reb)},
              {"market_open", e->in_window()},
              {"next_open_k", kdate(next_open)}};
}

Json Api::bootstrap() {
  auto e = app_.engine();
  const Settings s = e->reading().settings;
  auto view = e->cached_view();

  Json surprise_stats = nullptr;
  try {
    const auto pr = backtest::presets();
    if (pr->is_object() && pr->contains("surprise")) surprise_stats = (*pr)["surprise"];
  } catch (const std::exception&) {
    // presets.json is read (and refused) when the application starts; nothing to add here.
  }
  Json presets_all = nullptr;
  try {
    presets_all = *backtest::presets();
  } catch (const std::exception& ex) {
    log::error(std::string("presets: ") + ex.what());
  }
  Json levels = Json::array();
  for (double m : strategy::AGGRESSIVE) levels.push_back(m);

  Json out = Json::object();
  out["version"] = VERSION;
  out["configured"] = s.configured;
  out["profile"] = app_.profile();
  out["env"] = s.env ? Json(*s.env) : Json(nullptr);
  out["status"] = s.configured ? status(*e, view.has_value()).code : "setup";
  out.update(market());
  out["account"] = s.account_masked;
  out["broker_name"] = brokers::name(s.broker);
  out["brokers"] = brokers::public_rows();
  out["strategy"] = Json{{"m", s.strategy.m}, {"booster", s.strategy.booster}, {"safe", s.strategy.safe}};
  out["label"] = s.configured ? e->strategy_label() : "";
  out["presets"] = presets_all;
  out["picks"] = picks();
  out["assets"] = assets_json();
  out["links"] = links();
  out["platform"] = oscompat::PLATFORM;
  // The shipped parameters; ready only once they carry a threshold. They name no minimum amount.
  const surprise::Params& sp = surprise::PARAMS;
  out["surprise"] = Json{{"enabled", e->surprise() && e->surprise()->enabled()},
                         {"ready", sp.thresh.has_value()},
                         {"k", sp.k},
                         {"hold", sp.hold},
                         {"hedge", sp.hedge},
                         {"min_amount", 0},
                         {"stats", surprise_stats}};
  out["harvest"] = Json{{"enabled", e->harvest() && e->harvest()->enabled()}};
  out["aggressive"] = Json{{"levels", levels},
                           {"enabled", e->overlay() && e->overlay()->enabled()},
                           {"ready", e->overlay() && e->overlay()->ready()},
                           {"min_total", overlay_math::MIN_TOTAL}};
  return out;
}

Json Api::test_connection(const Json& a) {
  const Env env = env_arg(arg(a, 0));
  const std::string broker = text_arg(arg(a, 4, "kis"));
  const ConnectionTest t = app_.engine()->test_connection(env, text_arg(arg(a, 1, "")), text_arg(arg(a, 2, "")),
                                                          text_arg(arg(a, 3, "")), broker);
  return Json{
      {"summary", Json{{"cash", t.cash}, {"total", t.total}, {"holdings", t.holdings}, {"account", t.account}}}};
}

Json Api::test_dart(const Json& a) {
  // DartError's sentences (a short key, a refused or sample key, no connection) are the answer.
  Dart client(text_arg(arg(a, 0)), Dart::DEFAULT_TIMEOUT, Dart::DEFAULT_GAP, options_.dart);
  client.check();
  return nullptr;
}

Json Api::my_ip() { return Json{{"ip", bridge::my_ip(*options_.http, options_.maker_base)}}; }

Json Api::qr_svg(const Json& a) {
  const Json key = arg(a, 0, "");
  const Json& table = links();
  if (!key.is_string() || !table.contains(key.get<std::string>())) throw InvestorRefusal("알 수 없는 링크입니다.");
  const std::string url = table[key.get<std::string>()];
  return Json{{"svg", bridge::qr_svg(url)}, {"url", url}};
}

Json Api::mdd_consent(const Json& a) {
  const double m = number_arg(arg(a, 0), "투자 강도");
  return consent_json(backtest::consent(m, flag(arg(a, 1, false)), flag(arg(a, 2, false))));
}

Json Api::finish_setup(const Json& a) {
  const Json p = arg(a, 0);
  if (!p.is_object()) throw InvestorRefusal("설정 요청이 올바르지 않습니다.");
  auto e = app_.engine();
  const Env env = env_arg(field(p, "env"));

  // 1. A named preset supplies the strategy.
  Json pick = nullptr;
  if (p.contains("pick") && p["pick"].is_string() && !p["pick"].get<std::string>().empty()) {
    pick = find_pick(p["pick"]);
  }
  Json strat = pick.is_object() ? pick.at("aw") : field(p, "strategy");
  if (!strat.is_object()) throw InvestorRefusal("투자 강도를 골라 주세요.");
  const double m = strat.contains("m") && strat["m"].is_number() ? strat["m"].get<double>() : NAN;
  const bool booster = flag(strat.value("booster", Json(false)));
  const bool safe = flag(strat.value("safe", Json(false)));

  // The trial account has no dividend-momentum sleeve, and neither has a program built without it.
  const DmHalf dm_half_here = dm_half(env == Env::Demo, e->harvest() != nullptr);
  const bool dm_runs = dm_half_here == DmHalf::Runs;

  // 2. The aggressive levels are switched on later, with the futures accounts.
  if (is_aggressive(m)) {
    return Json{{"ok", false},
                {"error", "공격형은 운용을 시작한 뒤 설정 → 공격형 배수에서 선물 계좌를 연결해 켭니다."}};
  }
  // 3. A high strength needs the drawdown consent, recorded before anything else changes.
  if (std::isfinite(m) && backtest::needs_consent(m)) {
    // The screen sends the figure the investor confirmed (or true); absent, null or false is no consent.
    const Json given = p.value("consent_mdd", Json(nullptr));
    if (given.is_null() || (given.is_boolean() && !given.get<bool>())) {
      return Json{{"ok", false}, {"error", "최대 낙폭을 확인해야 시작할 수 있습니다."}, {"need_consent", true}};
    }
    e->record_consent("mdd", pick.is_object() ? pick_consent(pick, dm_half_here)
                                              : consent_json(backtest::consent(m, booster, safe)));
  }

  // 4. Credentials; the trial account has none and no surprise sleeve.
  SetupRequest req;
  req.env = env;
  if (env != Env::Demo) {
    req.creds =
        Credentials{text_arg(field(p, "appkey")), text_arg(field(p, "appsecret")), text_arg(field(p, "account"))};
  }
  // 5. The surprise sleeve's key is checked before anything is set up.
  if (env != Env::Demo && p.contains("surprise") && p["surprise"].is_object()) {
    const Json& sp = p["surprise"];
    const double amount = sp.value("amount", Json(0)).is_number() ? sp["amount"].get<double>() : 0.0;
    if (amount > 0) {
      // A sleeve without a signal threshold would hold its money and never buy.
      if (SurpriseSleeve* sur = e->surprise())
        if (const std::string why = sur->setup_refusal(); !why.empty()) throw InvestorRefusal(why);
      test_dart(Json::array({sp.value("dart_key", Json(""))}));
      // The sleeve ships without a minimum amount: nothing above zero is refused here.
    }
    req.surprise = sp;
  }
  // 6. A preset that pairs the dividend-momentum sleeve gives it half of the amount; the trial
  // account has no such sleeve, and neither has a program built without it.
  const Json dm = pick.is_object() ? pick.value("dm", Json(nullptr)) : Json(nullptr);
  std::optional<HarvestOptions> dm_options;
  if (dm.is_object() && dm_runs) dm_options = harvest_choice(dm);
  // 7. The rest goes to the all-weather core.
  req.strategy = Json{{"m", strat.value("m", Json(nullptr))}, {"booster", booster}, {"safe", safe}};
  const double amount = number_arg(field(p, "amount"), "운용 금액");
  const int64_t dm_amount = dm_options ? int64_t(std::floor(amount / 2)) : 0;
  req.amount = amount - double(dm_amount);
  req.paired_amount = dm_amount;
  req.start_mode = p.contains("start") && p["start"].is_string() ? p["start"].get<std::string>() : "now";
  req.broker = p.contains("broker") && p["broker"].is_string() ? p["broker"].get<std::string>() : "kis";
  req.company_key =
      p.contains("company_key") && p["company_key"].is_string() ? p["company_key"].get<std::string>() : "";
  e->setup(req);

  // 8. The sleeve's half, paired with the core from then on.
  if (dm_options) {
    e->harvest()->setup(dm_amount, *dm_options);
    e->store().log("setting", "파보 배당 모멘텀을 켰습니다",
                   "운용 금액 " + won(dm_amount) + "원 · 올웨더와 매달 반반('" + pick.value("name", "") + "')", "info");
  }
  // 9. A preset leaves a note of what was chosen.
  if (pick.is_object()) {
    e->log_activity("setting", "'" + pick.value("name", "") + "'(으)로 시작했습니다", pick_note(pick, dm_half_here), "info");
  }
  // 10.
  e->tick_soon();
  return Json{{"ok", true}};
}

Json Api::start_demo() {
  app_.switch_profile("demo");
  return nullptr;
}

Json Api::leave_demo() {
  app_.switch_profile("main");
  return nullptr;
}

}  // namespace pavo::bridge
