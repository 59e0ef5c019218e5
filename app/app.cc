#include "app/app.h"

#include <optional>
#include <system_error>
#include <utility>

#include "adapters/curl_http_client.h"
#include "adapters/demo_broker.h"
#include "adapters/registry.h"
#include "app/company_post.h"
#include "app/paths.h"
#include "app/profile_reset.h"
#include "app/sleeve_factories.h"
#include "common/atomic_file.h"
#include "common/log.h"
#include "common/masking.h"
#include "common/numeric.h"
#include "common/private_file.h"
#include "engine/drawdown_consent.h"
#include "platform/oscompat.h"

namespace pavo {
namespace fs = std::filesystem;
namespace {

// The refusal when the old engine is still finishing an order run after the wait.
constexpr const char* ENGINE_STILL_RUNNING =
    "이전 프로필의 주문 처리가 아직 끝나지 않았습니다. 잠시 후 다시 시도해 주세요.";

void check_profile(const std::string& name) {
  if (name != MAIN_PROFILE && name != DEMO_PROFILE)
    throw InvestorRefusal(std::string(UNKNOWN_PROFILE) + "(" + name + ")");
}

Json read_presets(const fs::path& path) {
  std::string text;
  try {
    text = read_file(path);
  } catch (const std::exception&) {
    throw std::runtime_error("프리셋 파일을 읽을 수 없습니다(" + path.string() + ")");
  }
  try {
    return parse_json(text);
  } catch (const Json::exception& e) {
    throw std::runtime_error("프리셋 파일이 올바르지 않습니다(" + path.string() + "): " + e.what());
  }
}

void notify_through(const Notifier& notifier, const std::string& title, const std::string& body) noexcept {
  try {
    if (notifier) notifier(redact(title), redact(body));
  } catch (const std::exception& e) {
    log::error(std::string("알림 실패\n") + e.what());
  } catch (...) {
    log::error("알림 실패");
  }
}

}  // namespace

std::string autostart_command(const std::string& exe) {
  const std::string quoted = (!exe.empty() && exe.front() == '"') ? exe : "\"" + exe + "\"";
  return quoted + " --background";
}

App::App(AppOptions options)
    : options_(std::move(options)),
      home_(options_.home.empty() ? data_dir() : options_.home),
      pavo_dir_(options_.pavo_dir.empty() ? resource({"pavo"}) : options_.pavo_dir),
      company_(options_.company),
      cfg_(home_ / "app.json", Json{{"profile", MAIN_PROFILE}}),
      presets_(read_presets(pavo_dir_ / "presets.json")) {
  // The name table is read by every engine and screen thread; it is complete before the first starts.
  register_sleeves();
  // The drawdown consents (engine and screen) read the same file.
  backtest::set_presets_path(pavo_dir_ / "presets.json");
  const Json p = cfg_.get("profile");
  // Any other name would become a folder below the data folder that a reset deletes; a name
  // the program never wrote ("Main", null, 5) is no reason to refuse to start either.
  if (p != Json(MAIN_PROFILE) && p != Json(DEMO_PROFILE)) {
    std::string kept = "보관하지 못했습니다";
    try {
      kept = move_aside(cfg_.path(), JsonFile::KEPT_SUFFIX).filename().string() + " 파일로 보관했습니다";
    } catch (const std::exception& e) {
      log::warning(std::string("app.json 보관 실패 ") + e.what());
    }
    log::warning("app.json의 프로필 값 " + dump_compact(p) +
                 "을(를) 알 수 없어 main 프로필로 시작합니다. 원래 내용은 " + kept + ".");
  }
  clean_reset_leftovers(home_);
  load(p == Json(DEMO_PROFILE) ? DEMO_PROFILE : MAIN_PROFILE);
}

App::~App() {
  MutexLock l(load_mu_);
  retire_engine();
}

std::string App::profile() const {
  const Json p = cfg_.get("profile", MAIN_PROFILE);
  return p.is_string() ? p.get<std::string>() : MAIN_PROFILE;
}

std::shared_ptr<const PriceBook> App::demo_book() {
  MutexLock l(book_mu_);
  if (!book_) book_ = std::make_shared<const PriceBook>(PriceBook::load(pavo_dir_ / "demo_book.json"));
  return book_;
}

void App::notify(const std::string& title, const std::string& body) const noexcept {
  notify_through(options_.notifier, title, body);
}

void App::load(const std::string& profile) {
  check_profile(profile);
  MutexLock l(load_mu_);
  load_locked(profile);
}

void App::reset_profile() {
  MutexLock l(load_mu_);
  const std::string name = profile();
  check_profile(name);
  const std::shared_ptr<Engine> old = retire_or_refuse();
  // All or nothing: once the folder is moved aside no start reads any of it, and until then
  // nothing of it has changed. The keys are found by the vault file's path, taken before the
  // move.
  Vault keys(home_ / name / "vault.bin");
  std::optional<fs::path> aside;
  try {
    aside = move_profile_aside(home_, name);
    reset_probe();
    keys.clear();
  } catch (const std::exception& e) {
    log::error(std::string("프로필 초기화 실패 ") + e.what());
    if (aside && !put_profile_back(home_, name, *aside)) throw;  // the folder is gone: nothing to run on
    revive(old);
    throw;
  }
  if (aside) remove_moved_profile(*aside);
  reset_probe();
  start_profile(MAIN_PROFILE);
}

bool App::retire_engine() {
  std::shared_ptr<EngineThread> t;
  {
    MutexLock l(state_mu_);
    t = thread_;
  }
  if (!t) return true;
  if (!t->stop_and_wait(options_.stop_wait)) return false;
  MutexLock l(state_mu_);
  if (thread_ == t) thread_.reset();
  return true;
}

std::shared_ptr<Engine> App::retire_or_refuse() {
  std::shared_ptr<EngineThread> t;
  {
    MutexLock l(state_mu_);
    t = thread_;
  }
  if (!t) return nullptr;  // nothing runs that a refusal would have to give back
  if (!t->stop_and_wait(options_.stop_wait)) {
    // The change is refused: the old engine goes on as if it had never been asked to stop,
    // its cut-short run still pending.
    if (!quitting_.load()) t->resume();
    throw InvestorRefusal(ENGINE_STILL_RUNNING);
  }
  MutexLock l(state_mu_);
  if (thread_ == t) thread_.reset();
  return t->engine();
}

void App::revive(const std::shared_ptr<Engine>& e) {
  if (!e || quitting_.load()) return;
  e->resume();
  auto t = std::make_shared<EngineThread>(e);
  MutexLock l(state_mu_);
  thread_ = std::move(t);
}

void App::load_locked(const std::string& profile) {
  check_profile(profile);
  const std::shared_ptr<Engine> old = retire_or_refuse();
  try {
    start_profile(profile);
  } catch (...) {
    revive(old);
    throw;
  }
}

void App::start_profile(const std::string& profile) {
  const fs::path folder = home_ / profile;
  const bool demo = profile == DEMO_PROFILE;
  const fs::path seed = pavo_dir_ / "demo_seed";
  if (demo && !fs::exists(folder / "settings.json") && fs::is_directory(seed)) {
    copy_private(seed, folder);
  }

  EngineOptions o;
  // The engine gets the notifier itself, not this object: an engine that outlives a bounded
  // wait at the end must not call into a destroyed application.
  o.notifier = [n = options_.notifier](const std::string& t, const std::string& b) { notify_through(n, t, b); };
  if (demo) o.trial_broker = trial_broker_factory(demo_book());
  o.registry = brokers::engine_registry();
  o.keep_awake = [] { oscompat::keep_awake(); };
  o.sleeves = sleeve_factories();
  if (company_ && profile == MAIN_PROFILE) {
    o.company = true;
    o.company_post = company_post(default_http_client());
  }
  if (options_.engine_options) options_.engine_options(o, profile);
  auto e = Engine::create(folder, std::move(o));

  cfg_.set("profile", profile);
  try {
    cfg_.save();
  } catch (const std::exception& e) {
    // Only the next start's choice of profile is lost; the engine says for itself whether its
    // own folder can be written.
    log::error(std::string("app.json을 저장하지 못했습니다: ") + e.what());
  }

  auto t = std::make_shared<EngineThread>(e);
  MutexLock l(state_mu_);
  engine_ = std::move(e);
  thread_ = std::move(t);
}

bool App::autostart_enabled() const {
  return options_.autostart_enabled ? options_.autostart_enabled() : oscompat::autostart_enabled();
}

void App::set_autostart(bool on) {
  const std::string command = autostart_command(exe_path());
  if (options_.set_autostart)
    options_.set_autostart(on, command);
  else
    oscompat::set_autostart(on, command);
}

void App::show() {
  if (auto w = window()) {
    visible_.store(true);
    w->show();
    w->restore();
  }
}

void App::quit() {
  quitting_.store(true);
  if (auto e = engine()) e->stop();
  if (auto w = window()) w->destroy();
}

std::shared_ptr<Engine> App::engine() const {
  MutexLock l(state_mu_);
  return engine_;
}

std::shared_ptr<WindowHandle> App::window() const {
  MutexLock l(state_mu_);
  return window_;
}

void App::set_window(std::shared_ptr<WindowHandle> w) {
  MutexLock l(state_mu_);
  window_ = std::move(w);
}

bool App::wait_engine(double seconds) {
  std::shared_ptr<EngineThread> t;
  {
    MutexLock l(state_mu_);
    t = thread_;
  }
  return !t || t->stop_and_wait(seconds);
}

}  // namespace pavo
