/*
 * Keeps a cash-and-shares ledger in its own JSON file and, while a change is pending, trades
 * toward fixed target values through the host's executor, then books the fills back into the file.
 * State mirrors the file: each change() rereads the file, applies the edit under mu_, and merges
 * the resulting keys back to disk. run() is the trading path. It books the host's open runs,
 * rereads state, prices what it owns, journals its starting own and cash, runs the executor, and
 * then records the fills together with booked_run. run_start(), saved() and booking() give the
 * host the ledger in the shape it uses for checking and booking runs.
 */
#include "tools/crash_drill/ledger_sleeve.h"

#include <mutex>
#include <vector>

#include "common/atomic_file.h"
#include "common/numeric.h"
#include "engine/run_context.h"
#include "profile/settings.h"

namespace pavo::testing {
namespace {

Json ledger_json(const std::map<std::string, int64_t>& m) {
  Json j = Json::object();
  for (const auto& [code, v] : m) j[code] = v;
  return j;
}

// Whole numbers of at least 0 by code; none when anything else is there.
std::optional<std::map<std::string, int64_t>> whole_map(const Json& j) {
  // One bad entry rejects the whole map: {"A": 3, "B": -1} gives none, and from_json then keeps an
  // empty map.
  if (!j.is_object()) return std::nullopt;
  std::map<std::string, int64_t> out;
  for (const auto& [code, v] : j.items()) {
    if (!v.is_number_integer() || v.get<int64_t>() < 0) return std::nullopt;
    out[code] = v.get<int64_t>();
  }
  return out;
}

}  // namespace

LedgerSleeve::State LedgerSleeve::State::from_json(const Json& j) {
  State s;
  s.enabled = j.value("enabled", false);
  // Stored as the dividend-momentum file stores a due run (a reason, or null), since the sleeve
  // sits in that slot and its file is checked as that sleeve's.
  s.pending = j.value("pending", Json()).is_string();
  // A fractional number is truncated by trunc_int; a missing or non-number value gives 0.
  s.cash = j.value("cash", Json(0)).is_number() ? trunc_int(j["cash"].get<double>()) : 0;
  s.principal = j.value("principal", Json(0)).is_number() ? trunc_int(j["principal"].get<double>()) : 0;
  s.own = whole_map(j.value("own", Json::object())).value_or(std::map<std::string, int64_t>{});
  s.targets = whole_map(j.value("targets", Json::object())).value_or(std::map<std::string, int64_t>{});
  if (const Json mark = j.value(BOOKED_RUN_KEY, Json()); mark.is_string()) s.booked_run = mark.get<std::string>();
  return s;
}

Json LedgerSleeve::State::to_json() const {
  // pending is written as a string or null because from_json only tests whether it is a string.
  Json j{{"enabled", enabled},
         {"pending", pending ? Json("amount") : Json()},
         {"cash", cash},
         {"principal", principal},
         {"own", ledger_json(own)},
         {"targets", ledger_json(targets)}};
  if (booked_run) j[BOOKED_RUN_KEY] = *booked_run;
  return j;
}

LedgerSleeve::LedgerSleeve(SleeveHost& host, const std::filesystem::path& path)
    : host_(host), file_(path, State{}.to_json()) {
  MutexLock l(mu_);
  // state_ starts as whatever the file holds, with the defaults passed to file_ used when it has
  // nothing.
  state_ = State::from_json(file_.data());
}

SleeveFactory<HarvestSleeve> LedgerSleeve::factory(LedgerSleeve** built) {
  // Its file has defaults of its own: it opens it anew once the engine has checked it.
  return [built](SleeveHost& host, JsonFile&& checked) {
    // Only the checked file's path is used. built, when set, receives a raw pointer whose owner is
    // the returned unique_ptr.
    auto s = std::make_unique<LedgerSleeve>(host, checked.path());
    if (built) *built = s.get();
    return s;
  };
}

template <class F>
void LedgerSleeve::change(F&& f) {
  Json after;
  {
    MutexLock l(mu_);
    // Rereading first keeps whatever was booked into the file since the last change. Only the keys
    // to_json writes are replaced on disk; other keys in the file stay.
    state_ = State::from_json(file_.data());
    f(state_);
    after = state_.to_json();
  }
  // Written outside the sleeve's own lock: readers of info() never wait on the disk.
  file_.change([&](Json& d) {
    for (const auto& [key, value] : after.items()) d[key] = value;
  });
  file_.save();
}

void LedgerSleeve::setup(int64_t amount, const std::map<std::string, int64_t>& targets) {
  host_.run_exclusive([&] {
    change([&](State& s) {
      s.enabled = true;
      s.pending = true;
      // Adds to both cash and principal: cash 100 with amount 50 becomes 150. The targets are
      // replaced, not merged.
      s.cash += amount;
      s.principal += amount;
      s.targets = targets;
    });
  });
}

void LedgerSleeve::change_amount(int64_t delta) {
  host_.run_exclusive([&] {
    change([&](State& s) {
      s.cash += delta;
      s.principal += delta;
      s.pending = true;
    });
  });
}

LedgerSleeve::State LedgerSleeve::held() const {
  MutexLock l(mu_);
  return state_;
}

bool LedgerSleeve::enabled() const {
  MutexLock l(mu_);
  return state_.enabled;
}

void LedgerSleeve::tick(const DateTime& now, Date, bool trading, bool allow_new) {
  if (!trading || !allow_new || !host_.in_window(now)) return;
  run("tick");
}

void LedgerSleeve::close_all() {
  host_.run_exclusive([&] {
    change([](State& s) {
      // With no targets, run() gives every owned code a target of 0 and so sells it all.
      s.targets.clear();
      s.pending = true;
    });
  });
}

void LedgerSleeve::run(const std::string& reason) {
  host_.run_exclusive([&] {
    host_.book_open_runs();
    State s;
    {
      MutexLock l(mu_);
      state_ = State::from_json(file_.data());  // recovery may have booked into the file
      s = state_;
    }
    // Nothing is pending, so nothing is traded. If connect fails, pending stays set, so a later
    // tick tries again.
    if (!s.pending) return;
    const std::shared_ptr<Broker> b = host_.connect();
    if (!b) return;
    std::vector<std::string> codes;
    for (const auto& [code, v] : s.targets) codes.push_back(code);
    for (const auto& [code, q] : s.own) codes.push_back(code);
    const Prices prices = b->prices(codes);
    Holdings pos;
    // Capital is cash plus each holding at its price: cash 1000 with 10 of A at 50 gives 1500. A
    // code without a price counts at 0.
    double capital = double(s.cash);
    for (const auto& [code, q] : s.own) {
      const int64_t p = prices.contains(code) ? prices.at(code) : 0;
      pos[code] = Holding{q, p};
      capital += double(q) * double(p);
    }
    TargetValues targets;
    for (const auto& [code, v] : s.targets) targets[code] = double(v);
    // Owned codes missing from the targets get 0, so they are sold.
    for (const auto& [code, q] : s.own)
      if (!targets.contains(code)) targets[code] = 0;

    const std::unique_ptr<Executor> ex = host_.make_executor(OWNER, b);
    // Written before the executor runs, so the run's context holds the ledger it started from;
    // run_start() reads it back.
    ex->journal(Json{{"reason", reason}, {"own", ledger_json(s.own)}, {"cash", s.cash}}, ROW_ID);
    // Negative cash is passed as a budget of 0.
    const ExecutionReport rep = ex->run(targets, pos, prices, capital, double(std::max<int64_t>(0, s.cash)));
    change([&](State& st) {
      for (const auto& f : rep.fills) {
        int64_t& q = st.own[f.code];
        q += f.side == Side::Buy ? f.filled : -f.filled;
        // A code at 0 or below is dropped: owning 5 and selling 5 leaves no entry.
        if (q <= 0) st.own.erase(f.code);
      }
      // The fee is charged on the gross amount traded both ways, and the result is truncated to a
      // whole number.
      st.cash =
          trunc_int(double(st.cash) + double(rep.sold) - double(rep.bought) - double(rep.sold + rep.bought) * FEE);
      // A failed run stays pending for a retry unless it halted.
      st.pending = !rep.ok() && !rep.halt;
      st.booked_run = rep.journal_id;
    });
    // The executor is told of the booking only after the file holding the fills is saved.
    ex->booked(rep);
  });
}

std::optional<RunLedger> LedgerSleeve::run_start(const Json& context) const {
  // A context is accepted only if own is a map of whole numbers of at least 0 and cash is an
  // integer.
  if (!context.is_object() || !whole_map(context.value("own", Json())) || !context.contains("cash") ||
      !context["cash"].is_number_integer())
    return std::nullopt;
  return RunLedger{context["own"], context["cash"], std::nullopt};
}

const FieldTable& LedgerSleeve::context_rules() const {
  static const FieldTable rules = with_sleeve_ledger({
      {"reason", FieldRule::Text},
  });
  return rules;
}

RunLedger LedgerSleeve::saved() const {
  std::error_code ec;
  // A missing file gives an empty ledger. Otherwise the file is read from disk, not from state_.
  if (!std::filesystem::exists(file_.path(), ec)) return RunLedger{};
  const State s = State::from_json(parse_json(read_file(file_.path())));
  return RunLedger{ledger_json(s.own), s.cash, s.booked_run};
}

Json LedgerSleeve::booking(const RunLedger& after) const {
  // Only the ledger keys are returned, for merging into the file.
  Json j{{"own", after.own}, {"cash", after.cash}};
  if (after.booked_run) j[BOOKED_RUN_KEY] = *after.booked_run;
  return j;
}

}  // namespace pavo::testing
