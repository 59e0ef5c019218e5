// Engine construction, the broker connection, setup, labels and the time rules.
#include <algorithm>
#include <chrono>
#include <cmath>

#include "common/log.h"
#include "common/masking.h"
#include "common/numeric.h"
#include "common/sha256.h"
#include "common/text.h"
#include "common/version.h"
#include "engine/engine.h"
#include "engine/json_read.h"
#include "profile/settings.h"
#include "profile/sleeve_files.h"
#include "strategy/strategy.h"

namespace pavo {
namespace {

using engine_detail::hhmm;
using engine_detail::number_of;

double steady_seconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::string strip_copy(const std::string& s) { return std::string(strip(s)); }

// The strategy a setup asks for: strength m (already checked); a switch is on only when it
// is sent as true.
StrategySettings strategy_of_request(const Json& asked, double m) {
  const StrategySettings flags = read_fields<StrategySettings>(asked);
  return StrategySettings{m, flags.booster, flags.safe};
}

}  // namespace

std::shared_ptr<Engine> Engine::create(std::filesystem::path home, EngineOptions options) {
  // A folder that cannot be made (a read-only data folder) is no reason to fail: the engine
  // then starts halted and says why.
  std::error_code ec;
  std::filesystem::create_directories(home, ec);
  std::shared_ptr<Engine> e(new Engine(std::move(home), std::move(options)));
  return e;
}

Engine::Engine(std::filesystem::path home, EngineOptions o)
    : home_(std::move(home)),
      clock_(o.clock ? o.clock : Clock(now_kst)),
      sleep_(o.sleep),
      idle_wait_(o.idle_wait),
      monotonic_(o.monotonic ? o.monotonic : std::function<double()>(steady_seconds)),
      settings_(home_ / "settings.json", settings_defaults(), &settings_fields()),
      state_(home_ / "state.json", state_defaults(), &state_fields()),
      vault_(home_ / "vault.bin"),
      store_(home_ / "pavo.db", clock_, Store::Deferred{}),
      cal_(home_ / "calendar.json", [c = clock_] { return c().date(); }),
      notify_(o.notifier),
      exec_wait_(o.exec_wait),
      trial_broker_(o.trial_broker),
      registry_(o.registry),
      keep_awake_(o.keep_awake),
      broker_(o.broker) {
  // Order waits keep their length even after stop(): a shortened wait would turn the rest of
  // a careful run into a rush of limit, cancel and market orders.
  if (!sleep_) sleep_ = real_sleep;
  if (!idle_wait_) idle_wait_ = [this](double s) { real_wait(s, true); };
  store_.set_on_halt([this](const BrokerError& e) { exec_halt(e); });
  build_sleeves(o.sleeves);
  if (o.company) {
    company_file_ = std::make_unique<JsonFile>(home_ / "company.json", Company::defaults());
    CompanyPost post = o.company_post ? o.company_post
                                      : CompanyPost([](const std::string&, const std::string&, const auto&,
                                                       double) -> int { throw CompanyPostError("no transport"); });
    company_ = std::make_unique<Company>(*this, *company_file_, std::move(post), o.company_server);
  }
  check_files();
}

Engine::~Engine() = default;

namespace {

// The sleeves' narrow view of the engine.
class EngineSleeveHost final : public SleeveHost {
 public:
  explicit EngineSleeveHost(Engine& e) : e_(e), records_(e.store()) {}
  DateTime now() const override { return e_.now(); }
  const Clock& clock() const override { return e_.clock(); }
  const Sleep& sleep() const override { return e_.sleep(); }
  bool stopped() const override { return e_.stopped(); }
  void keep_awake() const override { e_.keep_awake(); }
  SleeveSettings settings() const override {
    const Settings s = settings_of(e_.settings());
    return SleeveSettings{s.env ? env_from_text(*s.env) : std::nullopt, s.strategy.m, s.notify.trades};
  }
  SleeveCoreState core_state() const override {
    State s = state_of(e_.state());
    return SleeveCoreState{std::move(s.weights), std::move(s.own)};
  }
  SleeveRecords& records() override { return records_; }
  const KrxCalendar& cal() const override { return e_.cal(); }
  Vault& vault() override { return e_.vault(); }
  TokenStore token_store() override { return e_.token_store(); }
  const strategy::NameTable& names() const override { return strategy::names(); }
  std::shared_ptr<Broker> connect() override { return e_.connect(); }
  void notify(const std::string& title, const std::string& body) const override { e_.notify(title, body); }
  void run_exclusive(const std::function<void()>& fn) override {
    std::lock_guard lock(e_.lock());
    fn();
  }
  bool in_window(std::optional<DateTime> t) const override { return e_.in_window(t); }
  DateTime exec_time(Date d) const override { return e_.exec_time(d); }
  double exec_wait() const override { return e_.exec_wait(); }
  bool deadline() const override { return e_.deadline(); }
  Date signal_date(Date d) const override { return e_.signal_date(d); }
  std::vector<double> closes(const std::string& code, Date upto) override { return e_.closes(code, upto); }
  std::optional<ViewData> view(double max_age) override { return e_.view(max_age); }
  void invalidate() override { e_.invalidate(); }
  std::unique_ptr<Executor> make_executor(const std::string& owner, std::shared_ptr<Broker> broker) override {
    return e_.sleeve_executor(owner, std::move(broker));
  }
  void book_open_runs() override { e_.book_open_runs(); }

 private:
  Engine& e_;
  SleeveRecords records_;
};

}  // namespace

void Engine::build_sleeves(const SleeveFactories& f) {
  sleeve_host_ = std::make_unique<EngineSleeveHost>(*this);
  // Each file is checked against its table before its sleeve reads it, whether or not the
  // sleeve is built: a damaged one is moved aside (so the sleeve, too, starts from its
  // defaults and finds it damaged) and halts all trading in check_files(). A file whose sleeve
  // is not built stays open here, for the recovery of a change that spans it.
  const auto& kinds = sleeve_file_kinds();
  for (size_t i = 0; i < kinds.size(); ++i) {
    auto file = std::make_unique<JsonFile>(home_ / kinds[i].name, kinds[i].defaults, &kinds[i].rules);
    if (file->damage()) sleeve_damage_.push_back(*file->damage());
    unbuilt_files_[i] = std::move(file);
  }
  // Built in this order on purpose: surprise, futures, harvest, overlay. A built sleeve takes
  // its file over: it is read once, and two objects on one file would each keep their own data.
  if (f.surprise) surprise_ = f.surprise(*sleeve_host_, std::move(*unbuilt_files_[0]));
  if (f.futures) futures_ = f.futures(*sleeve_host_, std::move(*unbuilt_files_[1]));
  if (f.harvest) harvest_ = f.harvest(*sleeve_host_, std::move(*unbuilt_files_[2]));
  if (f.overlay) overlay_ = f.overlay(*sleeve_host_, std::move(*unbuilt_files_[3]));
  const Sleeve* built[] = {surprise_.get(), futures_.get(), harvest_.get(), overlay_.get()};
  for (size_t i = 0; i < kinds.size(); ++i)
    if (built[i]) unbuilt_files_[i].reset();
}

JsonFile* Engine::sleeve_file(const std::string& name) {
  const auto& kinds = sleeve_file_kinds();
  Sleeve* built[] = {surprise_.get(), futures_.get(), harvest_.get(), overlay_.get()};
  for (size_t i = 0; i < kinds.size(); ++i) {
    if (name != kinds[i].name) continue;
    if (built[i]) return &built[i]->state_file();
    return unbuilt_files_[i].get();
  }
  return nullptr;
}

void Engine::notify(const std::string& title, const std::string& body) const {
  if (!notify_) return;
  try {
    notify_(title, body);
  } catch (const std::exception&) {
    // A notification that cannot be shown must never break trading.
  }
}

std::string Engine::busy() const {
  MutexLock l(busy_mu_);
  return busy_;
}

std::shared_ptr<Broker> Engine::broker() const {
  MutexLock l(broker_mu_);
  return broker_;
}

void Engine::keep_awake() const {
  if (!keep_awake_) return;
  try {
    keep_awake_();
  } catch (...) {
  }
}

EngineReading Engine::reading() const { return EngineReading{settings_of(settings_), state_of(state_), halt_text()}; }

void Engine::set_notify(const Json& asked) {
  change_settings(settings_, [&](Settings& s) { read_fields_into(s.notify, asked); });
  settings_.save();
}

// --- token store and broker ---------------------------------------------------------------

TokenStore Engine::token_store() {
  TokenStore ts;
  ts.load = [this]() -> std::optional<Json> {
    const Json rec = vault_.load();
    auto it = rec.find("token");
    if (it == rec.end() || !it->is_object()) return std::nullopt;
    return *it;
  };
  ts.save = [this](const Json& token) { vault_.update(Json{{"token", token}}); };
  return ts;
}

std::shared_ptr<Broker> Engine::make_broker(Env env, const std::optional<Credentials>& creds,
                                            const std::optional<std::string>& broker_id) {
  if (env == Env::Demo) {
    if (!trial_broker_) throw BrokerError("체험 계좌를 열 수 없습니다.");
    return trial_broker_(home_ / "demo_account.json", clock_);
  }
  const std::string id = broker_id ? *broker_id : value_of<&Settings::broker>(settings_);
  Credentials c;
  if (creds) {
    c = *creds;
    // Typed keys and accounts are masked from here on, before a firm's reply can repeat them;
    // the keys are kept apart until the firm accepts them (test_connection). What the vault
    // holds is masked already.
    remember_account(c.account);
    remember_unconfirmed_secret(strip_copy(c.appkey));
    remember_unconfirmed_secret(strip_copy(c.appsecret));
  } else {
    const Json rec = vault_.load_strict();
    c.appkey = rec.value("appkey", "");
    c.appsecret = rec.value("appsecret", "");
    c.account = rec.value("account", "");
  }
  if (!registry_) throw BrokerError("이 증권사는 아직 연결할 수 없습니다. (" + id + ")");
  return registry_(id, env, c, token_store());
}

std::shared_ptr<Broker> Engine::connect(bool force) {
  try {
    return connect_or_throw(force);
  } catch (const std::exception& e) {
    log::error(std::string("증권사 연결 처리 실패 ") + e.what());
  } catch (...) {
    log::error("증권사 연결 처리 실패");
  }
  return nullptr;
}

std::shared_ptr<Broker> Engine::connect_or_throw(bool force) {
  if (auto b = broker(); b && !force) return b;
  if (!value_of<&Settings::configured>(settings_)) return nullptr;
  const double now = monotonic_();
  {
    MutexLock l(broker_mu_);
    if (!force && now - last_broker_try_ < CONNECT_SPACING) return nullptr;
    last_broker_try_ = now;
  }
  try {
    const std::string env = value_of<&Settings::env>(settings_).value_or("");
    const auto known = env_from_text(env);
    if (!known) throw std::invalid_argument("unknown env: " + env);
    auto b = make_broker(*known);
    {
      MutexLock l(broker_mu_);
      broker_ = b;
    }
    change_state(state_, [](State& s) { s.broker_error.clear(); });
    return b;
  } catch (const std::exception& e) {
    {
      MutexLock l(broker_mu_);
      broker_.reset();
    }
    change_state(state_, [&](State& s) { s.broker_error = e.what(); });
    try {
      state_.save();
    } catch (const std::exception&) {
    }
    return nullptr;
  }
}

ConnectionTest Engine::test_connection(Env env, const std::string& appkey, const std::string& appsecret,
                                       const std::string& account, const std::optional<std::string>& broker_id) {
  auto b = env == Env::Demo ? make_broker(env) : make_broker(env, Credentials{appkey, appsecret, account}, broker_id);
  const AccountSummary s = b->account_summary();
  if (env != Env::Demo) {
    remember_secret(strip_copy(appkey));  // accepted: the firm answered with them
    remember_secret(strip_copy(appsecret));
  }
  return ConnectionTest{s.cash, s.total, s.holdings, b->account_masked()};
}

bool Engine::setup(const SetupRequest& req) {
  refuse_when_damaged();
  const Json& st = req.strategy;
  const double m = st.is_object() ? number_of(st.value("m", Json()), NAN) : NAN;
  if (!strategy::is_strength(m)) throw InvestorRefusal("투자 강도를 골라 주세요.");
  // A second setup would throw away the own ledger, a standing halt and the futures keys; a
  // setup cut short by a kill is finished first and counts as done.
  recover_changes();
  if (value_of<&Settings::configured>(settings_))
    throw InvestorRefusal("이미 운용 중인 프로필입니다. 처음부터 다시 설정하려면 먼저 초기화해 주세요.");
  const int64_t amount = trunc_int(require_finite(req.amount, "운용 금액이 올바르지 않습니다."));
  int64_t surprise_amount = 0;
  std::string dart_key;
  if (req.surprise && req.surprise->is_object()) {
    surprise_amount = trunc_int(number_of(req.surprise->value("amount", Json(0)), 0));
    dart_key = strip_copy(req.surprise->value("dart_key", ""));
  }
  if (surprise_amount < 0) throw InvestorRefusal("서프라이즈 운용 금액은 0원 이상으로 정해 주세요.");

  std::lock_guard lock(lock_);
  if (req.env != Env::Demo) {
    std::string account = req.creds.account;
    std::erase(account, '-');
    vault_.save(Json{{"appkey", strip_copy(req.creds.appkey)},
                     {"appsecret", strip_copy(req.creds.appsecret)},
                     {"account", strip_copy(account)},
                     {"company_key", strip_copy(req.company_key)},
                     {"dart_key", dart_key}});
  }
  auto b = req.env == Env::Demo ? make_broker(req.env) : make_broker(req.env, req.creds, req.broker);
  const int64_t cash = b->cash();
  // Compared part by part: the sum of two large amounts could overflow.
  const int64_t paired = std::max<int64_t>(0, req.paired_amount);
  if (amount <= 0 || amount > cash || paired > cash - amount || surprise_amount > cash - amount - paired)
    throw InvestorRefusal("운용 금액(합계)은 주문 가능 금액(" + won(cash) + "원) 안에서 정해 주세요.");

  {
    MutexLock l(broker_mu_);
    broker_ = b;
  }
  const DateTime now = clock_();
  const Json settings_after = members_json<&Settings::configured, &Settings::env, &Settings::broker,
                                           &Settings::account_masked, &Settings::strategy, &Settings::created_at>(
      true, std::string(env_text(req.env)), req.env == Env::Demo ? std::string("kis") : req.broker, b->account_masked(),
      strategy_of_request(st, m), now.iso());

  const Date today = now.date();
  State fresh;
  fresh.ledger_cash = amount;
  fresh.principal = amount;
  if (req.start_mode == "now") {
    fresh.pending = "start";
    fresh.pending_since = today;
  } else {
    const Date tomorrow = today + 1;
    fresh.start_after = cal_.next_rebalance_day(tomorrow);
  }
  // The core's amount and the surprise sleeve's are one change: a kill between them must not
  // leave one of them set up and the other's money unassigned. The ledger is written before
  // settings say the profile is set up: a set-up profile without its state file is damage,
  // never a setup cut short.
  std::vector<FileChange> parts{{&state_, data_of(fresh)}};
  const bool with_surprise = surprise_amount > 0 && surprise_;
  if (with_surprise)
    parts.push_back(
        {&surprise_->state_file(),
         members_json<&SleeveLedger::enabled, &SleeveLedger::principal, &SleeveLedger::cash, &SurpriseFile::last_scan>(
             true, surprise_amount, surprise_amount, today - 1)});
  parts.push_back({&settings_, settings_after});
  apply_change(parts);

  store_.log("setup", "운용을 시작했습니다",
             b->name() + " " + b->account_masked() + " · 운용 금액 " + won(amount) + "원 · " + strategy_label());
  if (with_surprise) {
    // Finds its amount stored and sets up what it keeps in memory.
    surprise_->setup(surprise_amount);
    store_.log("setup", "파보 서프라이즈를 시작했습니다",
               "운용 금액 " + won(surprise_amount) + "원 · 다음 공시부터 이 컴퓨터가 직접 읽습니다");
  }
  return true;
}

std::string strength_label(const StrategySettings& s) {
  const double m = s.m;
  if (strategy::is_aggressive(m)) return "공격 " + format_double(m) + "배(선물) + 안전판";
  std::string label;
  if (m == 0.5)
    label = "보수";
  else if (m == 0.75)
    label = "조심";
  else if (m == 1.0)
    label = "안정";
  else if (m == 1.5)
    label = "균형";
  else if (m == 2.0)
    label = "성장";
  else
    label = Json(m).dump() + "배";  // shown as JSON writes it: 1.25 -> "1.25배", 6.0 -> "6.0배"
  if (s.booster && strategy::reserve_ratio(m, true) > 0) label += " + 이벤트 부스터";
  if (s.safe) label += " + 안전판";
  return label;
}

std::string strength_label(const Json& strategy) { return strength_label(read_fields<StrategySettings>(strategy)); }

std::string Engine::strategy_label(const std::optional<StrategySettings>& s) const {
  return strength_label(s ? *s : value_of<&Settings::strategy>(settings_));
}

bool Engine::started(Date today) const {
  // An empty or unreadable date reads as the earliest day: started.
  const std::optional<Date> d = value_of<&State::start_after>(state_);
  return !d || today >= *d;
}

bool Engine::booster_in_force(const StrategySettings& st) const {
  return st.booster && strategy::reserve_ratio(st.m, true) > 0;
}

Json Engine::next_actions() const {
  const Date today = clock_().date();
  const State st = state_of(state_);
  Json out = Json::array();
  if (st.pending) {
    out.push_back(
        Json{{"kind", *st.pending}, {"date", pending_day(clock_()).iso()}, {"time", "다음 장중"}, {"pending", true}});
  }
  Date monthly;
  if (st.start_after) {
    monthly = *st.start_after;
  } else {
    monthly = cal_.next_rebalance_day(today);
    if (monthly == today && st.last_rebalance == today.year_month()) monthly = cal_.next_rebalance_day(today + 1);
  }
  out.push_back(Json{{"kind", "monthly"}, {"date", monthly.iso()}, {"time", hhmm(exec_time(monthly))}});
  if (booster_in_force(value_of<&Settings::strategy>(settings_))) {
    const bool none_in_force = !st.event;
    for (int i = 0; i <= 60; ++i) {
      const Date x = today + i;
      if (!cal_.is_open(x) || (i == 0 && !none_in_force)) continue;
      if (auto ev = strategy::event_for_close(cal_, x)) {
        out.push_back(Json{{"kind", "event"}, {"date", x.iso()}, {"time", hhmm(exec_time(x))}, {"event", *ev}});
        break;
      }
    }
  }
  return out;
}

Date Engine::pending_day(const DateTime& now) const {
  // Pending work runs inside a trading window: once today's has closed, the next open day.
  const Date today = now.date();
  const bool today_left = cal_.is_open(today) && now <= at_time(now, WINDOW.close);
  return today_left ? today : cal_.next_open(today);
}

Date Engine::weights_day() const {
  const DateTime now = clock_();
  const Date today = now.date();
  const State st = state_of(state_);
  if (st.pending) return pending_day(now);
  if (st.start_after && today < *st.start_after) return *st.start_after;
  return today;
}

// --- time rules ---------------------------------------------------------------------------

bool Engine::in_window(std::optional<DateTime> t) const {
  const DateTime n = t ? *t : clock_();
  if (!cal_.is_open(n.date())) return false;
  return n >= at_time(n, WINDOW.open) && n <= at_time(n, WINDOW.close);
}

DateTime Engine::exec_time(Date d) const {
  std::string seed = value_of<&Settings::account_masked>(settings_);
  if (seed.empty()) seed = "pavo";
  const int offset = sha256(seed).back() & 0x0F;  // the digest as a big-endian number, mod 16
  return DateTime(d, EXEC_BASE.hour, EXEC_BASE.minute).plus_seconds(offset * 60.0);
}

bool Engine::deadline() const {
  const DateTime n = clock_();
  return n >= at_time(n, CUTOFF);
}

Date Engine::signal_date(Date d) const { return cal_.prev_open(cal_.first_open_of_month(d.year(), d.month())); }

// --- consents -----------------------------------------------------------------------------

void Engine::record_consent(const std::string& kind, const Json& c) {
  const std::string text = c.value("text", "");
  store_.add_consent(kind, c.value("version", ""), text,
                     Json{{"key", c.value("key", Json())},
                          {"mdd", c.value("mdd", Json())},
                          {"worst_year", c.value("worst_year", Json())},
                          {"worst_year_at", c.value("worst_year_at", Json())}});
  store_.log("setting", "최대 낙폭을 확인했습니다", text);
}

}  // namespace pavo
