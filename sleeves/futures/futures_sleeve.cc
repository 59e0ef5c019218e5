#include "sleeves/futures/futures_sleeve.h"

#include <cmath>
#include <cstdio>

#include "calc/futures_math/futures_math.h"
#include "common/investor_refusal.h"
#include "common/log.h"
#include "sleeves/futures/futures_text.h"
#include "sleeves/futures_common/futures_common.h"
#include "sleeves/futures_common/settle_runs.h"

namespace pavo::futures {
namespace {

std::shared_ptr<KisFutures> firm_client(Env env, const std::string& appkey, const std::string& appsecret,
                                        const std::string& account, TokenStore tokens) {
  return std::make_shared<KisFutures>(env, appkey, appsecret, account, std::move(tokens));
}

std::string vault_text(const Json& v, const std::string& key) {
  return v.contains(key) && v[key].is_string() ? v[key].get<std::string>() : "";
}

bool holds(const KeyedList<int64_t>& own) {
  for (const auto& [code, q] : own.items)
    if (q != 0) return true;
  return false;
}

int64_t held_total(const KeyedList<int64_t>& own) {
  int64_t n = 0;
  for (const auto& [code, q] : own.items) n += std::llabs(q);
  return n;
}

std::string kst_label(const DateTime& t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d.%02d %02d:%02d", t.date().month(), t.date().day(), t.hour(), t.minute());
  return buf;
}

}  // namespace

Futures::Futures(SleeveHost& host, JsonFile&& file, ClientMaker make)
    : host_(host), file_(std::move(file)), make_(make ? std::move(make) : firm_client) {}

SleeveFactory<FuturesSleeve> Futures::factory(ClientMaker make, Futures** built) {
  return [make, built](SleeveHost& host, JsonFile&& file) {
    auto s = std::make_unique<Futures>(host, std::move(file), make);
    if (built) *built = s.get();
    return s;
  };
}

bool Futures::enabled() const { return ledger_of(file_).enabled; }

bool Futures::on(const std::string& leg) const {
  const FuturesFile s = state();
  if (!s.enabled) return false;
  return leg == "fx" ? s.fx.amount > 0 && !s.fx.account.empty() : s.bond.amount > 0 && !s.bond.account.empty();
}

bool Futures::trial() const {
  const std::optional<Env> env = host_.settings().env;
  return env && *env == Env::Demo;
}

std::shared_ptr<KisFutures> Futures::client(const std::string& leg) {
  const std::string key = "fut_" + leg + "_account";
  const std::string account = vault_text(host_.vault().load(), key);
  {
    MutexLock l(mu_);
    auto it = clients_.find(leg);
    if (it != clients_.end() && it->second && it->second->cano() + it->second->prod() == account) return it->second;
  }
  const Json v = host_.vault().load();
  const std::optional<Env> env = host_.settings().env;
  if (!env || *env == Env::Demo) throw std::invalid_argument("선물 계좌는 실전·모의 투자 프로필에서만 씁니다");
  std::shared_ptr<KisFutures> c =
      make_(*env, vault_text(v, "appkey"), vault_text(v, "appsecret"), account, host_.token_store());
  c->set_gap(0.1);
  MutexLock l(mu_);
  clients_[leg] = c;
  return c;
}

Json Futures::check(Env env, const std::string& account) {
  if (env == Env::Demo || trial()) throw InvestorRefusal(TRIAL_REFUSAL);
  const Json v = host_.vault().load();
  const std::shared_ptr<KisFutures> c =
      make_(env, vault_text(v, "appkey"), vault_text(v, "appsecret"), account, host_.token_store());
  const FuturesSummary s = c->summary();
  Json out{{"deposit", s.deposit}};
  if (s.orderable) out["orderable"] = *s.orderable;
  Json pos = Json::object();
  for (const auto& [code, q] : s.positions) pos[code] = q;
  out["positions"] = pos;
  return out;
}

void Futures::refuse_when_damaged() const {
  if (file_.damage()) throw InvestorRefusal(DAMAGED_REFUSAL);
}

void Futures::setup(int64_t fx_amount, const std::string& fx_account, int64_t bond_amount,
                    const std::string& bond_account) {
  if (trial()) throw InvestorRefusal(TRIAL_REFUSAL);
  refuse_when_damaged();
  const std::string fx_clean = futures_common::clean_account(fx_account);
  const std::string bond_clean = futures_common::clean_account(bond_account);
  const Json v = host_.vault().load();
  const FuturesFile now = state();
  // A leg with open contracts keeps its account and an amount until it is flat: its contracts
  // would otherwise be left without anyone to manage them.
  auto refuse_if_held = [&](const std::string& leg, const KeyedList<int64_t>& own, int64_t amount,
                            const std::string& clean) {
    const std::string old = vault_text(v, "fut_" + leg + "_account");
    // An order whose outcome is not booked yet is settled against the account it went to.
    if (clean != old && has_open_runs(leg))
      throw InvestorRefusal(leg_name(leg) +
                            " 선물 주문의 결과를 아직 장부에 반영하지 못해 계좌를 바꿀 수 없습니다. 반영된 뒤 다시 "
                            "시도해 주세요.");
    if (!holds(own)) return;
    if (clean.empty() || amount <= 0 || clean != old)
      throw InvestorRefusal(leg_name(leg) + " 선물 " + std::to_string(held_total(own)) +
                            "계약이 아직 남아 있어 계좌를 바꾸거나 금액을 0으로 할 수 없습니다. 먼저 그 포지션을 "
                            "모두 정리해 주세요.");
  };
  refuse_if_held("fx", now.fx.own, fx_amount, fx_clean);
  refuse_if_held("bond", now.bond.own, bond_amount, bond_clean);

  // The vault first, the file after, as before: the file names an account only once the vault
  // holds it.
  host_.vault().update(Json{{"fut_fx_account", fx_clean}, {"fut_bond_account", bond_clean}});
  {
    MutexLock l(mu_);
    clients_.clear();
  }
  const Date before = host_.cal().prev_open(host_.now().date());
  edit([&](FuturesFile& s) {
    s.fx.amount = fx_clean.empty() ? 0 : std::max<int64_t>(0, fx_amount);
    s.fx.account = futures_common::mask(fx_clean);
    s.bond.amount = bond_clean.empty() ? 0 : std::max<int64_t>(0, bond_amount);
    s.bond.account = futures_common::mask(bond_clean);
    s.enabled = true;
    s.closing = false;
    s.fx.last_signal = before;
  });
}

void Futures::close_all() {
  refuse_when_damaged();
  edit([](FuturesFile& s) {
    s.closing = true;
    s.fx.slots = Json::array();
    s.bond.window = nullptr;
  });
}

bool Futures::changed(const std::string& key, const std::string& text) {
  MutexLock l(mu_);
  auto [it, fresh] = said_.try_emplace(key, text);
  if (fresh) return true;
  if (it->second == text) return false;
  it->second = text;
  return true;
}

bool Futures::refusal_paused(const std::string& key, const DateTime& n) {
  MutexLock l(mu_);
  auto it = refused_at_.find(key);
  return it != refused_at_.end() && n.seconds_since(it->second) < REFUSAL_PAUSE_S;
}

void Futures::note_refusal(const std::string& key, const DateTime& n) {
  MutexLock l(mu_);
  refused_at_[key] = n;
}

bool Futures::has_open_runs(const std::string& leg) const {
  // A run whose context could not be read, or whose leg is not text, names no leg: it counts for
  // each leg with an account.
  const FuturesFile s = state();
  const bool has_account = !(leg == "fx" ? s.fx.account : s.bond.account).empty();
  for (const OpenRun& r : host_.records().open_runs(OWNER, context_rules())) {
    const std::optional<std::string> of = futures_common::context_text(r.context, "leg");
    if (of ? *of == leg : has_account) return true;
  }
  return false;
}

std::set<std::string> Futures::unsure(const std::string& leg) const {
  std::set<std::string> out;
  {
    MutexLock l(mu_);
    auto it = unsure_.find(leg);
    if (it != unsure_.end()) out = it->second;
  }
  // A run this pass opened and left unknown is as unsure as one the settling left: a second
  // synchronisation of the pass (the overdue exit after the morning step) must neither trade nor
  // trim its code while its fill may be unbooked.
  for (const OpenRun& r : host_.records().open_runs(OWNER, context_rules())) {
    const std::optional<std::string> of = futures_common::context_text(r.context, "leg");
    if (of && *of != leg) continue;
    // A damaged run may have moved any code of the leg.
    const std::string code = of && r.damage.empty() ? futures_common::context_text(r.context, "code").value_or("") : "";
    out.insert(code.empty() ? futures_common::ANY_CODE : code);
  }
  return out;
}

double Futures::m() const { return host_.settings().m; }

void Futures::log(const std::string& title, const std::string& body, const std::string& level) {
  host_.records().log(OWNER, title, body, level);
}

Date Futures::signal_day(const DateTime& n, Date today) const {
  const KrxCalendar& cal = host_.cal();
  if (cal.is_open(today) && n >= futures_common::hm(n, SIGNAL_AT)) return today;
  return cal.prev_open(today);
}

Date Futures::usd_last_trade(int y, int mth) const {
  const Date d = futures_math::third_monday(y, mth);
  return host_.cal().is_open(d) ? d : host_.cal().prev_open(d);
}

void Futures::tick(const DateTime& now, Date today, bool trading, bool allow_new) {
  // A damaged file reads as defaults ("own" empty while contracts may be open): nothing runs
  // on it; the engine halts the profile until the investor deals with it.
  if (file_.damage() || !enabled()) return;
  if (trial()) {
    // The trial account has no futures: the booster is never run there; one warning per start.
    MutexLock l(mu_);
    if (!trial_warned_) log::warning("선물 부스터는 체험 계정에서 쓰지 않습니다");
    trial_warned_ = true;
    return;
  }
  const bool fresh = allow_new && !state().closing;
  // A failure of one leg's own files ends that leg's pass only: the other leg, on its own
  // account, still settles and books what it owes.
  std::exception_ptr failed;
  for (const std::string leg : {"fx", "bond"}) {
    const FuturesFile s = state();
    const bool held = holds(leg == "fx" ? s.fx.own : s.bond.own);
    const bool open = has_open_runs(leg);
    if (!on(leg) && !held && !open) continue;
    try {
      // Orders whose outcome a earlier pass (or a killed process) left unknown come first.
      std::set<std::string> left;
      if (open) left = settle(leg, *client(leg), today);
      {
        MutexLock l(mu_);
        unsure_[leg] = left;
      }
      if (leg == "fx")
        fx_tick(now, today, trading, fresh && on(leg));
      else
        bond_tick(now, today, fresh && on(leg));
      tell_unsaved(leg, nullptr);
    } catch (const BrokerError& e) {
      edit([&](FuturesFile& st) { st.last_error = leg_name(leg) + ": " + e.what(); });
      log::warning("선물 " + leg + " " + e.what());
    } catch (const std::exception& e) {
      // A fill the disk or pavo.db did not take: its run stays open, and every pass settles it
      // before the leg orders anything. The investor is told why in Korean.
      log::warning("선물 " + leg + " " + e.what());
      if (futures_common::is_save_failure(e) && has_open_runs(leg))
        tell_unsaved(leg, &e);
      else if (!failed)
        failed = std::current_exception();
    }
  }
  if (failed) std::rethrow_exception(failed);
  const FuturesFile s = state();
  // An order that may still be live keeps the close-out open, whatever "own" says.
  if (s.closing && !holds(s.fx.own) && !holds(s.bond.own) && !has_open_runs("fx") && !has_open_runs("bond")) {
    edit([](FuturesFile& st) {
      st.enabled = false;
      st.closing = false;
    });
    log("선물 부스터를 껐습니다", "PAVO가 연 선물 포지션을 모두 닫았습니다.");
  }
}

void Futures::tell_unsaved(const std::string& leg, const std::exception* e) {
  const std::string key = "unsaved:" + leg;
  std::string said;
  {
    MutexLock l(mu_);
    auto it = unsaved_said_.find(leg);
    if (it != unsaved_said_.end()) said = it->second;
  }
  if (!e) {
    changed(key, "");
    if (said.empty()) return;
    // The sentence leaves last_error once the fills are saved; another error put there since stays.
    edit([&](FuturesFile& st) {
      if (st.last_error == said) st.last_error.clear();
    });
    MutexLock l(mu_);
    unsaved_said_.erase(leg);
    return;
  }
  const std::string text = leg_name(leg) + " 선물 " + futures_common::unsaved_fill_text("futures.json", *e);
  // Each where its file takes it: pavo.db while futures.json is refused, and the other way round.
  try {
    edit([&](FuturesFile& st) { st.last_error = text; });
    MutexLock l(mu_);
    unsaved_said_[leg] = text;
  } catch (const std::exception& again) {
    log::warning(std::string("선물 오류 기록 실패 ") + again.what());
  }
  if (!changed(key, text)) return;
  try {
    log("선물 주문 체결을 저장하지 못했습니다", text, "warn");
  } catch (const std::exception& again) {
    changed(key, "");  // said at a later pass, once pavo.db takes it
    log::warning(std::string("선물 오류 기록 실패 ") + again.what());
  }
}

Json Futures::info() const {
  const FuturesFile s = state();
  const Date today = host_.now().date();
  Json next = Json::array();
  const auto wins = futures_math::bond_windows(today, today + 75);
  for (size_t i = 0; i < wins.size() && i < 4; ++i)
    next.push_back(Json{{"entry", wins[i].entry.iso()},
                        {"exit", wins[i].exit.iso()},
                        {"entry_kst", kst_label(futures_math::et_to_kst(wins[i].entry))},
                        {"exit_kst", kst_label(futures_math::et_to_kst(wins[i].exit))}});
  auto opt_day = [](const std::optional<Date>& d) { return d ? Json(d->iso()) : Json(nullptr); };
  return Json{
      {"enabled", s.enabled},
      {"closing", s.closing},
      {"last_error", s.last_error},
      {"min", Json{{"fx", MIN_AMOUNT.fx}, {"bond", MIN_AMOUNT.bond}}},
      {"fx", Json{{"amount", s.fx.amount},
                  {"account", s.fx.account},
                  {"own", member_json<&FuturesFxLeg::own>(s.fx.own)},
                  {"slots", s.fx.slots},
                  {"last_signal", opt_day(s.fx.last_signal)},
                  {"last_z", s.fx.last_z ? Json(*s.fx.last_z) : Json(nullptr)}}},
      {"bond", Json{{"amount", s.bond.amount},
                    {"account", s.bond.account},
                    {"own", member_json<&FuturesBondLeg::own>(s.bond.own)},
                    {"window", s.bond.window},
                    {"code", s.bond.code ? Json(*s.bond.code) : Json(nullptr)},
                    {"qty", s.bond.qty},
                    {"next", next}}},
  };
}

}  // namespace pavo::futures
