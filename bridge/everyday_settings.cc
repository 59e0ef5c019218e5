// The settings screen: notifications, start at login, reconnect, new keys, the profile folder
// and links, the caution before a manual update, the profile reset and quitting.
#include <chrono>
#include <optional>
#include <system_error>

#include "adapters/registry.h"
#include "bridge/everyday_internal.h"
#include "common/log.h"
#include "common/masking.h"
#include "common/numeric.h"
#include "common/text.h"
#include "common/version.h"
#include "engine/company_mode.h"
#include "platform/oscompat.h"
#include "platform/spawn.h"
#include "profile/settings.h"

namespace pavo::bridge {

// --- the application's defaults -----------------------------------------------------------

bool AppView::autostart_enabled() { return oscompat::autostart_enabled(); }
void AppView::set_autostart(bool on) { oscompat::set_autostart(on); }
void AppView::reset_profile() { throw InvestorRefusal("이 창에서는 프로필을 초기화할 수 없습니다."); }
void AppView::quit() { throw InvestorRefusal("이 창에서는 프로그램을 끝낼 수 없습니다."); }
void AppView::open_folder(const std::filesystem::path& path) {
  // xdg-open ends at once with an error when nothing on this computer can show a folder; an
  // opener that is still running after the wait is showing it.
  constexpr std::chrono::seconds OPEN_WAIT{3};
  std::optional<int> status;
  try {
    status = oscompat::open_path(path, OPEN_WAIT);
  } catch (const std::system_error& e) {
    log::warning(std::string("폴더 열기: ") + e.what());
    status = -1;
  }
  if (status && *status != 0) {
    log::warning("폴더 열기: 여는 프로그램이 " + std::to_string(*status) + "(으)로 끝났습니다");
    throw InvestorRefusal("이 컴퓨터에서 폴더를 열 프로그램을 찾지 못했습니다. 파일 관리자에서 직접 여세요: " +
                          path.string());
  }
}
void AppView::open_address(const std::string& url) { oscompat::spawn_quiet({"xdg-open", url}); }

namespace everyday {
namespace {

// The keys of settings.json's notify the screen may change.
const char* const NOTIFY_KEYS[] = {"trades", "reminders", "daily"};

std::string plain_account(std::string account) {
  std::erase(account, '-');
  return std::string(strip(account));
}

Json settings_get(AppView& app) {
  auto e = app.engine();
  const EngineReading r = e->reading();
  const Settings& s = r.settings;
  const State& st = r.state;
  const bool firm = s.env == "real" || s.env == "mock";
  Json out = Json::object();
  out["notify"] = Json{{"trades", s.notify.trades}, {"reminders", s.notify.reminders}, {"daily", s.notify.daily}};
  out["autostart"] = app.autostart_enabled();
  out["env"] = s.env ? Json(*s.env) : Json(nullptr);
  out["account"] = s.account_masked;
  out["broker"] = firm ? brokers::name(s.broker) : "가상 계좌";
  out["broker_id"] = s.broker;
  out["platform"] = oscompat::PLATFORM;
  out["principal"] = st.principal;
  out["ledger_cash"] = st.ledger_cash;
  out["version"] = VERSION;
  out["data_dir"] = e->home().string();
  out["paused"] = st.paused;
  out["profile"] = app.profile();
  out["notice"] = notice(*e);
  // Shown whenever the program was launched with company mode: also once the service has
  // switched it off, which the investor must see (disabled, with its last error).
  const Company* company = e->company();
  out["company"] = company ? company->info() : Json(nullptr);
  return out;
}

Json settings_set(AppView& app, const Json& a) {
  const Json notify = arg(a, 0, nullptr);
  const Json autostart = arg(a, 1, nullptr);
  // Everything is checked before anything is written.
  if (!notify.is_null()) {
    if (!notify.is_object()) throw InvestorRefusal("알림 설정 값이 올바르지 않습니다.");
    for (const auto& [k, v] : notify.items()) {
      if (std::find(std::begin(NOTIFY_KEYS), std::end(NOTIFY_KEYS), k) == std::end(NOTIFY_KEYS)) {
        throw InvestorRefusal("알 수 없는 알림 설정입니다: " + redact_prefix(k, 40));
      }
      boolean(v, "알림 설정");
    }
  }
  if (!autostart.is_null()) boolean(autostart, "자동 시작");
  if (!notify.is_null() && !notify.empty()) {
    auto e = app.engine();
    e->set_notify(notify);
  }
  if (!autostart.is_null()) app.set_autostart(autostart.get<bool>());
  return nullptr;
}

Json summary_json(const AccountSummary& s) {
  return Json{
      {"total", s.total}, {"deposit", s.deposit}, {"stocks", s.stocks}, {"cash", s.cash}, {"holdings", s.holdings}};
}

Json reconnect(AppView& app) {
  auto e = app.engine();
  auto b = e->connect(true);
  e->invalidate();
  if (!b) {
    const std::string err = e->reading().state.broker_error;
    return refusal(err.empty() ? "연결 실패" : err);
  }
  if (e->reading().state.schema && !e->schema_recheck()) {
    const std::optional<HaltRecord> rec = e->reading().state.schema;
    return refusal(rec && rec->msg ? *rec->msg : SCHEMA_MSG);
  }
  try {
    return Json{{"summary", summary_json(b->account_summary())}};
  } catch (const BrokerError& ex) {
    if (ex.is(BrokerErrorKind::Schema)) e->schema_halt(ex);
    return refusal(ex.what());
  } catch (const std::exception& ex) {
    return refusal(ex.what());
  }
}

Json update_keys(AppView& app, const Json& a) {
  auto e = app.engine();
  const std::string appkey(strip(text(arg(a, 0), "앱 키")));
  const std::string appsecret(strip(text(arg(a, 1), "앱 시크릿")));
  const std::string account = text(arg(a, 2), "계좌번호");
  const Settings s = e->reading().settings;
  const auto env = s.env ? env_from_text(*s.env) : std::nullopt;
  if (!s.configured || !env) throw InvestorRefusal(SETUP_FIRST);
  if (*env == Env::Demo) throw InvestorRefusal("가상 계좌에는 바꿀 증권사 키가 없습니다.");
  // 1. The new keys must work before anything is stored. Their test fetches a token through
  // the profile's token store, which writes it into the vault: keys that are then refused
  // must leave the vault as it was.
  const Json before = e->vault().load_strict();
  auto restore_token = [&] {
    Json now = e->vault().load_strict();
    if (before.contains("token")) {
      now["token"] = before["token"];
    } else {
      now.erase("token");
    }
    if (now != e->vault().load_strict()) e->vault().save(now);
  };
  ConnectionTest t;
  try {
    t = e->test_connection(*env, appkey, appsecret, account, s.broker);
  } catch (...) {
    restore_token();
    throw;
  }
  // 2. Only the keys of the same account may change here.
  const Json stored = before.value("account", Json(""));
  const std::string held = stored.is_string() ? plain_account(stored.get<std::string>()) : "";
  if (!held.empty() && held != plain_account(account)) {
    restore_token();
    return refusal("계좌를 바꾸려면 [처음부터 다시 설정]을 써 주세요. 같은 계좌의 키만 바꿀 수 있습니다.");
  }
  // 3. The old token belongs to the old keys.
  e->vault().update(Json{{"appkey", appkey}, {"appsecret", appsecret}, {"token", nullptr}});
  e->connect(true);
  e->invalidate();
  // 4.
  e->log_activity("setting", "증권사 키를 바꿨습니다", s.account_masked, "info");
  return Json{
      {"summary", Json{{"cash", t.cash}, {"total", t.total}, {"holdings", t.holdings}, {"account", t.account}}}};
}

Json open_url(AppView& app, const Json& a) {
  const Json given = arg(a, 0, "");
  if (!given.is_string()) return refusal("열 수 없는 주소입니다.");
  std::string url = given.get<std::string>();
  const Json& table = links();
  if (table.contains(url) && table[url].is_string()) url = table[url].get<std::string>();
  if (!url.starts_with("https://")) return refusal("열 수 없는 주소입니다.");
  if (url.size() > MAX_URL_LENGTH) return refusal("주소가 너무 길어 열 수 없습니다.");
  app.open_address(url);
  return nullptr;
}

// "오후 3시 15분" for 15:15.
std::string afternoon_time(const DateTime& t) {
  const int hour = t.hour() > 12 ? t.hour() - 12 : t.hour();
  return std::string(t.hour() >= 12 ? "오후 " : "오전 ") + std::to_string(hour) + "시" +
         (t.minute() ? " " + std::to_string(t.minute()) + "분" : "");
}

Json update_caution(AppView& app) {
  auto e = app.engine();
  const DateTime n = e->now();
  const Date today = n.date();
  // Installing stops the program: whatever run is under way or due would be cut off.
  const Engine::OrderTime orders = e->order_time(n);
  if (orders.running) {
    return Json{{"msg",
                 "지금 주문을 내는 중입니다. 설치하는 동안 프로그램이 꺼져 주문이 일부만 나갈 수 있어요. 주문이 "
                 "끝난 뒤에 설치해 주세요."}};
  }
  if (orders.until) {
    return Json{
        {"msg", "지금은 주문이 나가는 시간입니다. 설치하는 동안 프로그램이 꺼져 주문이 일부만 나갈 수 있어요. " +
                    afternoon_time(*orders.until) + " 이후에 설치해 주세요."}};
  }
  const bool futures_on = (e->futures() && e->futures()->enabled()) || (e->overlay() && e->overlay()->enabled());
  const bool quiet = today.weekday() == 6 || (today.weekday() == 5 && n.hour() >= 8);
  if (futures_on && !quiet) {
    return Json{{"msg",
                 "선물 기능을 쓰는 중입니다. 해외 선물은 평일 내내 열려 있어 설치하는 동안 주문이 끊길 수 있어요. "
                 "주말(토요일 오전 8시 이후·일요일)에 설치하는 것을 권합니다."}};
  }
  return Json{{"msg", nullptr}};
}

Json reset_profile(AppView& app, const Json& a) {
  if (!confirmed(arg(a, 0, ""), CONFIRM_RESET)) return refusal(CONFIRM_MISMATCH);
  app.reset_profile();
  return nullptr;
}

}  // namespace

void add_settings_methods(MethodTable& table, AppView& app) {
  table.add("settings_get", [&app](const Json&) { return settings_get(app); });
  table.add("settings_set", [&app](const Json& a) { return settings_set(app, a); });
  table.add("reconnect", [&app](const Json&) { return reconnect(app); });
  table.add("update_keys", [&app](const Json& a) { return update_keys(app, a); });
  // The argument never changes what is opened: only the active profile's folder.
  table.add("open_path", [&app](const Json&) {
    app.open_folder(app.engine()->home());
    return Json(nullptr);
  });
  table.add("open_url", [&app](const Json& a) { return open_url(app, a); });
  table.add("update_caution", [&app](const Json&) { return update_caution(app); });
  table.add("reset_profile", ProfileEffect::ChangesProfile, [&app](const Json& a) { return reset_profile(app, a); });
  table.add("quit_app", ProfileEffect::ChangesProfile, [&app](const Json&) {
    app.quit();
    return Json(nullptr);
  });
}

}  // namespace everyday
}  // namespace pavo::bridge
