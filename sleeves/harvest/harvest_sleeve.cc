#include "sleeves/harvest/harvest_sleeve.h"

#include <algorithm>
#include <cmath>

#include "calc/harvest_math/tables.h"
#include "calc/harvest_math/targets.h"
#include "common/atomic_file.h"
#include "common/investor_refusal.h"
#include "common/log.h"
#include "common/numeric.h"
#include "common/text.h"
#include "engine/run_context.h"
#include "profile/settings.h"

namespace pavo::harvest {
namespace {

namespace hm = harvest_math;

const std::string ERROR_TITLE = "배당 모멘텀 처리 중 문제가 생겼습니다";
const std::string DAMAGED = "harvest.json 파일이 손상되어 배당 모멘텀을 바꿀 수 없습니다. 보관된 파일을 확인해 주세요.";
const std::string ALREADY_ON =
    "배당 모멘텀이 이미 켜져 있습니다. 금액과 설정은 각각 바꾸고, 새로 시작하려면 먼저 꺼 주세요.";
const std::string NO_BROKER = "증권사에 연결하지 못해 배당 모멘텀 주문을 미뤘습니다.";
// Retries after a failed run before the sleeve gives up until its next check.
constexpr int64_t MAX_RETRIES = 2;

void check_choice(const std::string& mode, double m) {
  if (std::find(hm::MODES.begin(), hm::MODES.end(), mode) == hm::MODES.end())
    throw InvestorRefusal("고를 수 없는 방식입니다.");
  if (std::find(hm::STRENGTHS.begin(), hm::STRENGTHS.end(), m) == hm::STRENGTHS.end())
    throw InvestorRefusal("고를 수 없는 강도입니다.");
}

std::string label_of(const std::optional<std::string>& asset) {
  if (!asset) return "";
  return std::string(hm::lookup(hm::LABEL, *asset).value_or(""));
}

std::string title_of(const std::string& reason, const std::optional<std::string>& want) {
  if (reason == "start") return "배당 모멘텀 첫 매수를 마쳤습니다";
  if (reason == "monthly") return "배당 모멘텀: " + label_of(want) + "(으)로 바꿨습니다";
  if (reason == "rotate") return "배당 모멘텀: 12월 회전 — 배당 시즌 동안 코스피200으로 옮겼습니다";
  if (reason == "guard") return "배당 모멘텀: 하락 방어 — 100일선 아래라 CD금리 ETF로 피했습니다";
  if (reason == "amount") return "배당 모멘텀 금액 변경을 반영했습니다";
  if (reason == "strategy") return "배당 모멘텀 새 설정을 반영했습니다";
  if (reason == "pair") return "배당 모멘텀: 올웨더와 금액을 반반으로 맞췄습니다";
  if (reason == "retry") return "배당 모멘텀 남은 주문을 다시 처리했습니다";
  if (reason == "close") return "배당 모멘텀 보유 종목을 모두 팔았습니다";
  return "배당 모멘텀 매매를 마쳤습니다";
}

std::string joined(const std::vector<std::string>& texts, size_t n) {
  std::string out;
  for (size_t i = 0; i < texts.size() && i < n; ++i) out += (i ? " / " : "") + texts[i];
  return out;
}

bool whole_counts(const Json& j) {
  if (!j.is_object()) return false;
  for (const auto& [code, v] : j.items())
    if (!v.is_number_integer() || v.get<int64_t>() < 0) return false;
  return true;
}

}  // namespace

Harvest::Harvest(SleeveHost& host, JsonFile&& file) : host_(host), file_(std::move(file)) {
  // A damaged file loads as the defaults, which would switch the sleeve off and free its cash:
  // nothing may write them over the investor's file, and the sleeve does nothing until it is
  // put right (the engine halts trading meanwhile).
  if (file_.damage()) file_.hold_writes();
}

SleeveFactory<HarvestSleeve> Harvest::factory() {
  return [](SleeveHost& host, JsonFile&& file) { return std::make_unique<Harvest>(host, std::move(file)); };
}

HarvestFile Harvest::state() const { return read_fields<HarvestFile>(file_.data()); }

void Harvest::refuse_if_damaged() const {
  if (file_.damage()) throw InvestorRefusal(DAMAGED);
}

void Harvest::edit(const std::function<void(HarvestFile&)>& f) {
  refuse_if_damaged();
  commit_fields<HarvestFile>(file_, f);
}

void Harvest::setup(int64_t amount, const HarvestOptions& o) {
  check_choice(o.mode, o.m);
  host_.run_exclusive([&] {
    edit([&](HarvestFile& s) {
      if (s.enabled || s.closing) throw InvestorRefusal(ALREADY_ON);
      HarvestFile fresh;
      fresh.enabled = true;
      fresh.principal = amount;
      fresh.cash = amount;
      fresh.mode = o.mode;
      fresh.m = o.m;
      fresh.guard = o.guard;
      fresh.pair = o.pair;
      fresh.pending = "start";
      s = fresh;
    });
  });
}

void Harvest::set_options(double m, bool guard, std::optional<std::string> mode, std::optional<bool> pair) {
  if (!mode || mode->empty()) mode = state().mode;
  check_choice(*mode, m);
  edit([&](HarvestFile& s) {
    s.mode = *mode;
    s.m = m;
    s.guard = guard;
    if (pair) s.pair = *pair;
    s.decision_key.reset();
    s.pending = "strategy";
  });
}

void Harvest::change_amount(int64_t delta) {
  // Cash changes wait for a running order run, whose journal keeps the cash it started from.
  host_.run_exclusive([&] {
    edit([&](HarvestFile& s) {
      s.cash += delta;
      s.principal += delta;
      s.pending = "amount";
    });
  });
}

void Harvest::close_all() {
  edit([](HarvestFile& s) {
    s.closing = true;
    s.pending = "close";
  });
}

bool Harvest::enabled() const { return value_of<&SleeveLedger::enabled>(file_); }

bool Harvest::pairing() const {
  const HarvestFile s = state();
  return s.enabled && s.pair && !s.closing;
}

void Harvest::tick(const DateTime& now, Date today, bool trading, bool allow_new) {
  if (file_.damage()) return;
  const HarvestFile s = state();
  if (!s.enabled || !trading || !host_.in_window(now)) return;
  if (s.closing) {
    // After a given-up pass the next one waits for the next open day.
    if (!s.pending && s.last_run == today) return;
    run_for("close", std::nullopt);
    return;
  }
  if (!allow_new) return;
  if (!s.pending && (now < host_.exec_time(today) || s.last_run == today)) return;
  Want w;
  try {
    w = want(today);
  } catch (const BrokerError&) {
    throw;
  } catch (const InvestorRefusal& e) {
    decision_failed(e, today);
    return;
  }
  if (s.pending || w.asset != s.asset.value_or("")) {
    run_for(s.pending ? *s.pending : w.reason, w.asset);
    return;
  }
  edit([&](HarvestFile& f) { f.last_run = today; });
}

void Harvest::decision_failed(const std::exception& e, Date today) {
  log::error(std::string("배당 모멘텀 판단 실패 ") + e.what());
  {
    MutexLock l(mu_);
    if (decision_error_day_ == today) return;
    decision_error_day_ = today;
  }
  host_.records().log(OWNER, ERROR_TITLE, e.what(), "error");
}

ExecutionSummary Harvest::run_for(const std::string& reason, std::optional<std::string> want_asset) {
  refuse_if_damaged();
  const bool close = reason == "close";
  const Date today = host_.now().date();
  std::optional<ExecutionReport> rep;
  host_.run_exclusive([&] {
    // The ledger is read, and trimmed to the account, only once every earlier run of the
    // account is booked: a share an unbooked sale sold looks like one the account lacks.
    host_.book_open_runs();
    const HarvestFile s = state();
    const std::shared_ptr<Broker> b = host_.connect();
    if (!b) throw std::runtime_error(NO_BROKER);
    if (!close && !want_asset) want_asset = want(today).asset;
    const Prices prices = b->prices(CODES);
    Holdings pos = own_positions(prices);
    KeyedList<int64_t> own = s.own;
    if (close) {
      // A close books against what the account shows: shares of the ledger that it no longer
      // holds cannot be sold, and would keep the sleeve closing for ever.
      KeyedList<int64_t> held;
      std::vector<std::string> gone;
      for (const auto& [code, q] : s.own.items) {
        const int64_t have = pos.contains(code) ? pos.at(code).qty : 0;
        if (have > 0) held.set(code, have);
        if (have < q) gone.push_back(code + " " + std::to_string(q - have) + "주");
      }
      if (!gone.empty()) {
        edit([&](HarvestFile& f) { f.own = held; });
        own = held;
        std::string body = "계좌에 없는 수량을 장부에서 뺐습니다: ";
        for (size_t i = 0; i < gone.size(); ++i) body += (i ? ", " : "") + gone[i];
        log::warning("배당 모멘텀 " + body);
        host_.records().log(OWNER, "배당 모멘텀 장부를 계좌에 맞췄습니다", body, "warn");
      }
    }
    double capital = double(s.cash);
    for (const auto& [code, h] : pos) capital += double(h.qty) * double(h.price);
    TargetValues targets;
    for (const auto& code : CODES) targets[code] = 0.0;
    if (!close)
      for (const auto& [code, v] : hm::targets(*want_asset, s.m, capital)) targets[code] = v;

    const std::unique_ptr<Executor> ex = host_.make_executor(OWNER, b);
    ex->journal(Json{{"reason", reason}, {"own", member_json<&HarvestFile::own>(own)}, {"cash", s.cash}});
    rep = ex->run(targets, pos, prices, capital, double(std::max<int64_t>(0, s.cash)), close ? 0.0 : 0.004);
    const ExecutionReport& r = *rep;
    edit([&](HarvestFile& f) {
      for (const auto& fill : r.fills) {
        if (fill.filled <= 0) continue;
        const int64_t q = f.own.value(fill.code) + (fill.side == Side::Buy ? fill.filled : -fill.filled);
        if (q > 0)
          f.own.set(fill.code, q);
        else
          f.own.erase(fill.code);
      }
      // Added to the cash as it is now: the engine may have moved money since the run began.
      f.cash = trunc_int(double(f.cash) + double(r.sold) - double(r.bought) - double(r.sold + r.bought) * FEE);
      f.booked_run = r.journal_id;  // saved with the fills: recovery's proof that they are booked
      // A reason the screen set while the run went on is still due.
      const bool ours = f.pending == s.pending;
      if (r.ok()) {
        if (ours) f.pending.reset();
        f.retries = 0;
        if (!close) f.asset = want_asset;
      } else if (f.retries < MAX_RETRIES) {
        ++f.retries;
        // A sale the core already counts on stays owed as such.
        if (ours) f.pending = close ? "close" : reason == "pair" ? "pair" : "retry";
      } else {
        if (ours) f.pending.reset();
        f.retries = 0;
      }
      f.last_run = today;
      f.last_error = joined(r.errors, 2);
      if (close && f.own.items.empty()) {
        f.enabled = false;
        f.closing = false;
      }
    });
    ex->booked(r);
  });
  host_.invalidate();
  report_run(reason, want_asset, *rep, host_.settings().notify_trades);
  return rep->summary();
}

void Harvest::report_run(const std::string& reason, const std::optional<std::string>& want, const ExecutionReport& rep,
                         bool notify_trades) {
  const ExecutionSummary sum = rep.summary();
  // A run cut short by a quit or a profile switch did not finish what it was for.
  const std::string title = !rep.stopped       ? title_of(reason, want)
                            : reason == "start" ? "배당 모멘텀 첫 매수를 다 마치지 못했습니다"
                                                : "배당 모멘텀 주문을 다 마치지 못했습니다";
  std::string body = sum.text();
  if (!rep.ok()) body += " · " + joined(rep.errors, 3);
  host_.records().log("trade", title, body, rep.ok() ? "info" : "warn", sum.activity_data("harvest_" + reason));
  if (notify_trades && (sum.buys > 0 || sum.sells > 0 || !rep.ok())) host_.notify("PAVO · " + title, body);
}

int64_t Harvest::pair_transfer(double capital, Date) {
  const double v = equity();
  const double total = capital + v;
  const int64_t t = trunc_int(total * 0.5 - v);
  if (double(std::llabs(t)) < std::max(total * 0.01, 100000.0)) return 0;
  MutexLock l(mu_);
  pair_total_ = trunc_int(total);
  return t;
}

void Harvest::after_pair_transfer(int64_t t, Date today) {
  int64_t total = 0;
  {
    MutexLock l(mu_);
    total = pair_total_;
  }
  const std::string dir = t > 0 ? "올웨더 → 배당 모멘텀" : "배당 모멘텀 → 올웨더";
  host_.records().log(OWNER, "올웨더와 금액을 반반으로 맞춥니다",
                      dir + " " + won(std::llabs(t)) + "원 (합계 " + won(total) + "원)", "info");
  if (t >= 0) return;
  // Both ledgers already hold the transfer; a sale that fails leaves pending "pair" for the
  // next tick and never takes the money back from the core.
  const HarvestFile s = state();
  run_for("pair", s.asset ? *s.asset : want(today).asset);
}

std::optional<RunLedger> Harvest::run_start(const Json& context) const {
  if (!context.is_object() || !whole_counts(context.value("own", Json())) || !context.contains("cash") ||
      !context["cash"].is_number_integer())
    return std::nullopt;
  return RunLedger{context["own"], context["cash"], std::nullopt};
}

const FieldTable& Harvest::context_rules() const {
  // What run_for journals.
  static const FieldTable rules = with_sleeve_ledger({
      {"reason", FieldRule::Text},
  });
  return rules;
}

RunLedger Harvest::saved() const {
  std::error_code ec;
  if (!std::filesystem::exists(file_.path(), ec)) return RunLedger{};
  const Json d = parse_json(read_file(file_.path()));
  const Json mark = d.value(BOOKED_RUN_KEY, Json());
  return RunLedger{d.value("own", Json::object()), d.value("cash", Json(0)),
                   mark.is_string() ? std::optional<std::string>(mark.get<std::string>()) : std::nullopt};
}

Json Harvest::booking(const RunLedger& after) const {
  Json j{{"own", after.own}, {"cash", after.cash}};
  if (after.booked_run) j[BOOKED_RUN_KEY] = *after.booked_run;
  return j;
}

}  // namespace pavo::harvest
