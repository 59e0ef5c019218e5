/*
 * Holds the overlay's state file, its broker clients and a single work slot, and gives the set-up,
 * level and closing entry points. try_work hands out one Work at a time under mu_, and the slot is
 * freed when that Work is destroyed; sizing and the daily check take it before trading. client()
 * builds a KisFutures per venue from the vault's account and keeps it in cli_, refusing when the
 * vault and overlay.json name different accounts. prepare_setup reads both accounts, writes the
 * vault, refreshes the cache, then returns the keys that setup commits to overlay.json.
 */
#include "sleeves/overlay/overlay_sleeve.h"

#include <utility>

#include "calc/futures_math/us_calendar.h"
#include "calc/overlay_math/futures_table.h"
#include "common/investor_refusal.h"
#include "common/numeric.h"
#include "sleeves/futures_common/futures_common.h"
#include "sleeves/overlay/overlay.h"

namespace pavo::overlay {
namespace {

// Why the screen's set-up or the engine's calls are refused.
constexpr const char* DAMAGED =
    "공격형 선물 상태 파일(overlay.json)을 읽을 수 없어 바꾸지 않았습니다. 파일을 바로잡은 뒤 다시 시도해 주세요.";
constexpr const char* BUSY = "공격형 선물 주문을 처리하는 중입니다. 잠시 뒤 다시 시도해 주세요.";
constexpr const char* OTHER_ACCOUNTS =
    "공격형 선물이 아직 선물을 갖고 있거나 닫는 중이라 다른 선물 계좌로 바꿀 수 없습니다. "
    "강도를 1로 돌려 선물을 모두 닫은 뒤 다시 설정해 주세요.";
constexpr const char* RUNS_OPEN =
    "공격형 선물 주문의 결과를 아직 장부에 반영하지 못해 다른 선물 계좌로 바꿀 수 없습니다. 반영된 뒤 다시 설정해 "
    "주세요.";
constexpr const char* NOT_REAL = "공격형 선물은 한국투자증권 실제 계좌에서만 쓸 수 있습니다.";
constexpr const char* SETUP_CUT_SHORT =
    "공격형 선물 계좌 설정이 끝나지 않았습니다. 설정 → 공격형 배수에서 선물 계좌를 다시 연결해 주세요.";
constexpr const char* NO_ENV = "증권사 설정이 끝나지 않았습니다.";

// Gives an empty string when the key is missing or its value is not a string.
std::string text_of(const Json& rec, const std::string& key) {
  const auto it = rec.find(key);
  return it != rec.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::string vault_key(std::string_view venue) { return "ovl_" + std::string(venue) + "_account"; }

Overlay::Overlay(SleeveHost& host, JsonFile&& file, AdapterDeps deps)
    : host_(host), deps_(std::move(deps)), file_(std::move(file)) {}

SleeveFactory<OverlaySleeve> Overlay::factory(AdapterDeps deps, Overlay** built) {
  // deps is captured by value into the factory. built receives a raw pointer to the sleeve, while
  // the returned unique_ptr keeps ownership.
  return [deps = std::move(deps), built](SleeveHost& host, JsonFile&& file) {
    auto s = std::make_unique<Overlay>(host, std::move(file), deps);
    if (built) *built = s.get();
    return s;
  };
}

// The slot is freed under the same lock that try_work uses to test it.
Overlay::Work::~Work() {
  MutexLock l(o_.mu_);
  o_.busy_ = false;
}

std::optional<Overlay::Work> Overlay::try_work() {
  MutexLock l(mu_);
  if (busy_) return std::nullopt;
  busy_ = true;
  // The Work is built in place with a reference to this overlay, and its destructor frees the
  // slot.
  return std::optional<Work>(std::in_place, *this);
}

bool Overlay::enabled() const { return value_of<&SleeveLedger::enabled>(file_); }

bool Overlay::ready() const {
  const OverlayFile s = info();
  return s.enabled && !s.closing && !s.dom.account.empty() && !s.ovs.account.empty();
}

OverlayFile Overlay::info() const { return read_fields<OverlayFile>(file_.data()); }

void Overlay::refuse_when_damaged() const {
  if (file_.damage()) throw InvestorRefusal(DAMAGED);
}

void Overlay::log(const std::string& title, const std::string& body, const std::string& level) {
  host_.records().log(KIND, title, body, level);
}

std::shared_ptr<KisFutures> Overlay::build_client(const std::string& account, const Json& vault) const {
  const SleeveSettings s = host_.settings();
  if (!s.env) throw BrokerError(NO_ENV);
  auto c = std::make_shared<KisFutures>(*s.env, text_of(vault, "appkey"), text_of(vault, "appsecret"), account,
                                        host_.token_store(), 10.0, deps_);
  // Two requests of one client stay this far apart whatever the env's own spacing.
  c->set_gap(0.1);
  return c;
}

std::shared_ptr<KisFutures> Overlay::client(std::string_view venue) {
  const std::string v(venue);
  // The vault is reread on each call, so an account change there is noticed here.
  const std::string account = text_of(host_.vault().load(), vault_key(v));
  const OverlayFile s = info();
  const std::string& shown = venue == DOM ? s.dom.account : s.ovs.account;
  // A set-up that wrote the vault and was cut short before overlay.json: the file describes
  // other accounts than the vault would trade.
  if (futures_common::mask(account) != shown) throw BrokerError(SETUP_CUT_SHORT);
  {
    MutexLock l(mu_);
    const auto it = cli_.find(v);
    // A cached client is reused only for the same account. The lock is released while a new client
    // is built, and the later store replaces whatever is cached.
    if (it != cli_.end() && it->second.account == account) return it->second.client;
  }
  auto c = build_client(account, host_.vault().load());
  MutexLock l(mu_);
  cli_[v] = Cached{account, c};
  return c;
}

overlay_math::IsOpen Overlay::is_open(std::string_view venue) const {
  // Domestic contracts follow the host's exchange calendar, and overseas ones the US calendar.
  if (venue == DOM) return [this](Date d) { return host_.cal().is_open(d); };
  return [](Date d) { return futures_math::us_open(d); };
}

Overlay::ContractCode Overlay::contract_code(std::string_view a, Date today) const {
  const auto [y, m] = overlay_math::contract(a, today, is_open(overlay_math::spec_for(a).venue));
  return ContractCode{y, m, overlay_math::code(a, y, m)};
}

Json Overlay::prepare_setup(double L, const std::string& dom_account, double dom_amount, const std::string& ovs_account,
                            double ovs_amount) {
  refuse_when_damaged();
  // Non-finite inputs are refused before anything is read. The domestic amount is then truncated
  // to whole won.
  require_finite(L);
  const int64_t dom_won = trunc_int(require_finite(dom_amount));
  require_finite(ovs_amount);
  const std::string dom = futures_common::clean_account(dom_account);
  const std::string ovs = futures_common::clean_account(ovs_account);
  const SleeveSettings settings = host_.settings();
  if (settings.env != Env::Real) throw InvestorRefusal(NOT_REAL);

  const std::optional<Work> work = try_work();
  // The work slot stays held to the end of this function, across the account reads and the vault
  // update.
  if (!work) throw InvestorRefusal(BUSY);
  const Json vault = host_.vault().load_strict();
  OverlayFile s = info();
  const bool holds = s.closing || !s.own.dom.items.empty() || !s.own.ovs.items.empty();
  // A change of either account counts as a change.
  const bool other = text_of(vault, vault_key(DOM)) != dom || text_of(vault, vault_key(OVS)) != ovs;
  // Contracts the overlay holds on the old accounts would fall outside its own counts there.
  if (holds && other) throw InvestorRefusal(OTHER_ACCOUNTS);
  // An order whose outcome is not booked yet is settled against the account it went to.
  if (other && has_open_runs()) throw InvestorRefusal(RUNS_OPEN);

  // Both accounts are read before anything is written: a refused read changes nothing.
  const std::shared_ptr<KisFutures> cd = build_client(dom, vault);
  const std::shared_ptr<KisFutures> co = build_client(ovs, vault);
  const DomAccount da = cd->dom_account();
  const OvsAccount oa = co->ovs_account();

  // The vault first: until overlay.json names the same accounts, client() trades neither.
  host_.vault().update(Json{{vault_key(DOM), dom}, {vault_key(OVS), ovs}});
  {
    MutexLock l(mu_);
    // The cache is replaced by the clients that have just read the new accounts, so nothing keeps
    // trading on the old ones.
    cli_.clear();
    cli_[std::string(DOM)] = Cached{dom, cd};
    cli_[std::string(OVS)] = Cached{ovs, co};
  }
  // base is set to the equity read now, so fut_money counts gains and losses from this moment on
  // top of the amount put in.
  s.dom = OverlayDomestic{futures_common::mask(dom), dom_won, da.equity};
  s.ovs = OverlayOverseas{futures_common::mask(ovs), ovs_amount, oa.equity};
  s.L = L;
  s.enabled = true;
  s.closing = false;
  s.need_resize = true;
  s.target = Json::object();
  // Clearing checked and setting need_resize make the next daily check size and run again today.
  s.checked = std::nullopt;
  s.last_error.clear();
  const Json all = data_of(s);
  Json after = Json::object();
  // Only these keys are handed back for setup to commit. Other fields of the state are not in the
  // returned object.
  for (const char* key : {"enabled", "closing", "L", "dom", "ovs", "target", "need_resize", "checked", "last_error"})
    after[key] = all.at(key);
  return after;
}

void Overlay::setup(double L, const std::string& dom_account, double dom_amount, const std::string& ovs_account,
                    double ovs_amount) {
  const Json after = prepare_setup(L, dom_account, dom_amount, ovs_account, ovs_amount);
  file_.commit_keys(after);
}

// need_resize and the cleared checked make the next check size with the new level the same day.
void Overlay::set_level(double L) {
  require_finite(L);
  change([&](OverlayFile& s) {
    s.L = L;
    s.need_resize = true;
    s.checked = std::nullopt;
  });
}

// Does nothing when disabled. The empty target with closing set leaves nothing to hold, and
// need_resize is cleared so that no resize brings a target back.
void Overlay::close_all() {
  if (!enabled()) return;
  change([](OverlayFile& s) {
    s.closing = true;
    s.target = Json::object();
    s.need_resize = false;
  });
}

}  // namespace pavo::overlay
