// Order runs that a killed process left unfinished: what the account shows was filled is
// booked into the own ledger before any new order, so that a restart neither buys the same
// ETFs again nor forgets a sale.
//
// A run books its fills into its owner's file (state.json for the core, the sleeve's own file
// for a sleeve's run) in one atomic replace that also names the run (booked_run), and only then
// closes its journal run, so an open run that its file names was booked and only needs closing,
// with the rows that its steps still lack; any other never had its booking written, however
// the file moved since (a change of amount, or another run booked before it). The file is read
// from disk for this: a booking whose save failed is in memory only. What differs per owner is
// only where its ledger lives (RunBooks); the rest is done here once for every ledger.
#include <algorithm>
#include <cmath>
#include <set>
#include <system_error>

#include "broker/day_orders.h"
#include "common/investor_refusal.h"
#include "common/log.h"
#include "common/numeric.h"
#include "common/text.h"
#include "engine/engine.h"
#include "engine/run_context.h"
#include "profile/settings.h"

namespace pavo {
namespace {

// Marks the order rows written by the reconciliation.
const char* const RECOVERED_MSG = "프로그램이 멈춘 뒤 계좌 잔고로 확인한 체결";
const char* const KILLED_REASON = "주문 중 프로그램이 멈췄습니다";
const char* const ORDER_PRICE_NOTE = " (체결가를 알 수 없어 주문 가격으로 적었습니다)";

// One code of the run: what its rows already account for and its steps without a row.
struct CodeWork {
  std::string code;
  Side side = Side::Buy;
  std::string name;
  int64_t row_filled = 0;
  int64_t row_amount = 0;
  std::vector<const RunStep*> open;
};

// The firm's amount for `rest` shares of the code's steps sent without a number coming back,
// from its list of the run's day's orders: the one order of the code and side, not among the
// run's numbered steps, that was asked for a step's quantity and filled exactly `rest`. None
// where the firm keeps no such list or the list does not point at one order.
std::optional<int64_t> listed_amount(Broker& b, const CodeWork& c, int64_t rest, Date day) {
  std::set<std::string> numbered;
  std::set<int64_t> asked;
  for (const RunStep* s : c.open) {
    if (s->handle)
      numbered.insert(s->handle->odno);
    else
      asked.insert(s->qty);
  }
  auto* list = dynamic_cast<DayOrders*>(&b);
  if (!list) return std::nullopt;
  std::optional<std::vector<ListedOrder>> listed;
  try {
    listed = list->day_orders(c.code, c.side, day);
  } catch (const std::exception& e) {
    log::warning(std::string("당일 주문 조회 실패 ") + e.what());
  }
  if (!listed) return std::nullopt;
  std::optional<int64_t> found;
  for (const ListedOrder& o : *listed) {
    if (numbered.contains(o.odno) || !asked.contains(o.qty) || o.status.filled != rest) continue;
    if (found) return std::nullopt;  // two orders fit: which was the run's cannot be told
    found = o.status.amount;
  }
  return found;
}

// Won received or paid for `extra` shares of steps whose rows were never written, and whether
// that is only the price the order was sent at. The firm's own figures where it still knows the
// order, by its number or from its list of the day's orders; else, for a purchase, what the
// account's average price says the new shares cost; else the price the step was sent at.
struct Amount {
  int64_t won = 0;
  bool order_price = false;
};
Amount amount_of(Broker& b, const CodeWork& c, int64_t extra, const std::optional<Position>& now, int64_t base_qty,
                 const Json& base_avg, Date day) {
  int64_t known_f = 0, known_amt = 0;
  for (const RunStep* s : c.open) {
    if (!s->handle) continue;
    try {
      const OrderStatus st = b.order_status(*s->handle);
      if (st.missing || st.filled <= 0) continue;
      known_f += st.filled;
      known_amt += st.amount;
    } catch (const std::exception& e) {
      log::warning(std::string("체결 조회 실패 ") + e.what());
    }
  }
  if (known_f >= extra) return {known_f > 0 ? known_amt * extra / known_f : 0, false};
  const int64_t rest = extra - known_f;
  if (const std::optional<int64_t> listed = listed_amount(b, c, rest, day)) return {known_amt + *listed, false};
  const double price = c.open.back()->price;
  if (c.side == Side::Buy && now && now->avg > 0 && (base_qty == 0 || base_avg.is_number())) {
    // The account's cost of the code grew by what this run paid for it.
    const double before = base_qty == 0 ? 0.0 : base_avg.get<double>() * double(base_qty);
    const double cost = now->avg * double(now->qty) - before - double(c.row_amount) - double(known_amt);
    const double unit = cost / double(rest);
    if (price > 0 && std::abs(unit / price - 1) < 0.3) return {known_amt + int64_t(std::llround(cost)), false};
  }
  return {known_amt + int64_t(std::llround(double(rest) * price)), true};
}

// The core's ledger: own and ledger_cash of state.json, kept in the rebalance's context.
class CoreBooks final : public RunBooks {
 public:
  explicit CoreBooks(std::function<State()> on_disk) : on_disk_(std::move(on_disk)) {}
  std::optional<RunLedger> run_start(const Json& context) const override {
    if (!context_damage(context, context_rules()).empty()) return std::nullopt;
    return RunLedger{context["own"], context["ledger_cash"], std::nullopt};
  }
  // What execute_plan journals.
  const FieldTable& context_rules() const override {
    static const FieldTable rules = with_executor_members({
        {"reason", FieldRule::Text},
        {"own", FieldRule::Object, false, 0, 0, {}, true},
        {"own.*", FieldRule::Whole, false, 0, ANY_WHOLE},
        // Below 0 after a withdrawal.
        {"ledger_cash", FieldRule::Whole, false, -1e15, 1e15, {}, true},
    });
    return rules;
  }
  RunLedger saved() const override {
    const State d = on_disk_();
    return RunLedger{member_json<&State::own>(d.own), d.ledger_cash, d.booked_run};
  }
  Json booking(const RunLedger& after) const override {
    return members_json<&State::own, &State::ledger_cash, &State::booked_run>(
        member_from_json<&State::own>(after.own), after.cash.get<int64_t>(), after.booked_run);
  }

 private:
  std::function<State()> on_disk_;
};

}  // namespace

Sleeve* Engine::sleeve_owning(const std::string& owner) const {
  for (Sleeve* s : std::initializer_list<Sleeve*>{surprise_.get(), futures_.get(), harvest_.get(), overlay_.get()})
    if (s && s->state_file().path().stem() == owner) return s;
  return nullptr;
}

bool Engine::on_own_account(const std::string& owner) const {
  const Sleeve* sleeve = owner.empty() ? nullptr : sleeve_owning(owner);
  return sleeve && sleeve->run_books() && sleeve->run_books()->reconciles_itself();
}

bool Engine::recover_runs() {
  recover_changes();
  if (!journal_dirty_.load()) return false;  // spares every tick a read of pavo.db
  // A run of this process that holds the lock is alive, not interrupted; its own start
  // reconciled whatever came before it.
  std::unique_lock lock(lock_, std::try_to_lock);
  if (!lock) return false;
  write_unwritten_rows();
  std::vector<OpenRun> runs = store_.open_runs();
  const CoreBooks core([this] { return state_on_disk(); });
  std::vector<const OpenRun*> damaged, ownerless;
  bool settled = true;
  bool owed = false;  // a run of the stock account still waits for its rows or its booking
  for (auto& run : runs) {
    if (!run.damage.empty()) {
      damaged.push_back(&run);
      continue;
    }
    // Each run is booked into the ledger it was made for, never into another's.
    Sleeve* sleeve = run.owner.empty() ? nullptr : sleeve_owning(run.owner);
    const RunBooks* books = run.owner.empty() ? &core : sleeve ? sleeve->run_books() : nullptr;
    if (!books) {
      ownerless.push_back(&run);
      continue;
    }
    // Before anything reads it, an owner that settles its runs itself included: a member of a
    // kind its owner never writes leaves no telling whether the run's orders were booked.
    run.damage = context_damage(run.context, books->context_rules());
    if (!run.damage.empty()) {
      damaged.push_back(&run);
      continue;
    }
    if (books->reconciles_itself()) continue;
    if (runs_live(run.owner)) {  // under way in this process: booked by its own run
      settled = false;
      continue;
    }
    const std::optional<RunLedger> start = books->run_start(run.context);
    if (!start) {
      damaged.push_back(&run);
      continue;
    }
    if (owes_rows(run.run_id)) {  // its exact rows wait for pavo.db; its booking waits for them
      settled = false;
      owed = true;
      continue;
    }
    JsonFile& file = sleeve ? sleeve->state_file() : state_;
    try {
      recover_run(run, *books, *start, file);
    } catch (const std::system_error& e) {
      // The file would not take the booking: it stays in the journal for the next try.
      halt_for_unsaved_booking(e, file.path().filename().string());
      settled = false;
      owed = true;
      break;
    }
  }
  if (!damaged.empty()) halt_for_damaged_journal(damaged);
  if (!ownerless.empty()) halt_for_ownerless_runs(ownerless);
  // Owed rows are tried again at every pass until pavo.db takes them, whichever run they are of.
  if (owes_any_rows()) {
    settled = false;
    owed = true;
  }
  note_owed_runs(owed);
  if (settled) {
    journal_dirty_.store(false);
    lift_unsaved_booking_halt();
  }
  return !runs.empty();
}

bool Engine::booked_on_disk(const OpenRun& run, const RunLedger& start, const RunLedger& disk) {
  if (run.context.value(NAMED_BOOKING_KEY, false)) return disk.booked_run == run.run_id;
  // A run journaled before bookings named their run: no other run of the account went out
  // while it was open, so a file that moved since its start holds its booking.
  return disk.own != start.own || disk.cash != start.cash;
}

void Engine::recover_run(const OpenRun& run, const RunBooks& books, const RunLedger& start, JsonFile& file) {
  const Json& ctx = run.context;
  // The file, not memory: a booking whose save failed is in memory only and is lost with the
  // process.
  const RunLedger disk = books.saved();
  if (booked_on_disk(run, start, disk)) {
    write_rows_from_booking(run, start, disk);
    store_.close_run(run.run_id, "booked");
    return;
  }
  if (run.steps.empty()) {  // no order request went out
    store_.close_run(run.run_id, "void");
    return;
  }
  const auto b = connected();
  const Positions held = b->positions();
  // The day the run's orders went out: its start's, else (a stamp not read) today.
  const Date run_day =
      Date::try_parse_iso(run.ts.substr(0, std::min<size_t>(run.ts.size(), 10))).value_or(clock_().date());

  std::map<std::string, CodeWork> codes;
  for (const auto& s : run.steps) {
    CodeWork& c = codes[s.code];
    c.code = s.code;
    c.side = s.side;
    c.name = s.name;
    if (!s.done) c.open.push_back(&s);
  }
  bool recovered_before = false;
  for (const auto& row : store_.run_orders(run)) {
    if (!codes.contains(row.code)) continue;
    codes[row.code].row_filled += row.filled;
    codes[row.code].row_amount += row.amount;
    if (row.msg.starts_with(RECOVERED_MSG)) recovered_before = true;
  }

  // Rows first: each closes its steps in the same transaction, so a kill after it leaves a
  // run that the next start books from the rows alone.
  bool unsure = recovered_before;
  std::map<std::string, int64_t> booked;  // signed shares per code
  int64_t bought = 0, sold = 0, buys = 0, sells = 0;
  std::string names;
  for (auto& [code, c] : codes) {
    const bool buy = c.side == Side::Buy;
    int64_t extra = 0, extra_amount = 0;
    if (!c.open.empty()) {
      unsure = true;
      // One plan item per code, so every open step is a round of one order: the first asked
      // for all that order's remaining shares.
      int64_t order_qty = 0;
      for (const RunStep* s : c.open) order_qty = std::max(order_qty, s->qty);
      auto h = held.find(code);
      const int64_t now = h == held.end() ? 0 : h->second.qty;
      auto base = run.base.find(code);
      const int64_t moved = (now - (base == run.base.end() ? 0 : base->second)) * (buy ? 1 : -1);
      extra = std::clamp<int64_t>(moved - c.row_filled, 0, order_qty);
      Amount a;
      if (extra > 0) {
        const std::optional<Position> pos = h == held.end() ? std::nullopt : std::optional<Position>(h->second);
        a = amount_of(*b, c, extra, pos, base == run.base.end() ? 0 : base->second,
                      ctx.value("base_avg", Json::object()).value(code, Json()), run_day);
      }
      extra_amount = a.won;
      std::vector<int64_t> ids;
      for (const RunStep* s : c.open) ids.push_back(s->id);
      store_.add_order(run.row_id, code, c.name, c.side, order_qty, extra,
                       extra > 0 ? double(extra_amount) / double(extra) : 0.0, extra_amount, "unsure",
                       std::string(RECOVERED_MSG) + (a.order_price ? ORDER_PRICE_NOTE : ""), ids);
      if (extra > 0) names += (names.empty() ? "" : " · ") + c.name;
    }
    const int64_t f = c.row_filled + extra;
    const int64_t amt = c.row_amount + extra_amount;
    if (f <= 0) continue;
    booked[code] = buy ? f : -f;
    (buy ? bought : sold) += amt;
    ++(buy ? buys : sells);
  }

  // Booked onto the ledger as its file holds it: nothing of it was booked, but the investor may
  // have moved money in or out of it since the run began.
  Json own = disk.own.is_object() ? disk.own : Json::object();
  for (const auto& [code, q] : booked) {
    const int64_t cur = own.contains(code) && own[code].is_number() ? int64_t(own[code].get<double>()) : 0;
    if (cur + q <= 0)
      own.erase(code);
    else
      own[code] = cur + q;
  }
  const int64_t cash = disk.cash.is_number() ? trunc_int(disk.cash.get<double>()) : start.cash.get<int64_t>();
  const Json booking = books.booking(RunLedger{
      own, trunc_int(double(cash) + double(sold) - double(bought) - double(sold + bought) * FEE), run.run_id});
  // The booking, the halt and its notice are one change.
  const bool core = &file == &state_;
  if (unsure)
    unsure_halt(BrokerError(UNSURE_MSG + " (" + KILLED_REASON + ")", BrokerErrorKind::Unsure),
                core ? booking : Json::object(),
                core ? std::vector<FileChange>{} : std::vector<FileChange>{{&file, booking}});
  else
    apply_change({{&file, booking}});
  invalidate();
  store_.close_run(run.run_id, "recovered");

  ExecutionSummary sum;
  sum.run_id = run.row_id;
  sum.buys = buys;
  sum.sells = sells;
  sum.bought = bought;
  sum.sold = sold;
  const Json data = sum.activity_data(ctx.value("reason", ""));
  std::string body = sum.text();
  if (!names.empty()) body += " · 잔고로 확인: " + names;
  log::warning("멈췄던 주문 실행 정리 " + run.run_id + " " + body);
  store_.log("trade", "멈췄던 매매를 계좌 잔고로 확인해 장부에 반영했습니다", body, "warn", data);
}

JsonFile* Engine::file_named(const std::string& name) {
  for (JsonFile* f : {&state_, &settings_})
    if (f->path().filename() == name) return f;
  return sleeve_file(name);
}

void Engine::apply_change(const std::vector<FileChange>& parts, const std::string& kind, const std::string& title,
                          const std::string& body, const std::string& level) {
  std::vector<ActivityNote> notes;
  if (!title.empty()) notes.push_back(ActivityNote{kind, title, body, level});
  apply_change(parts, notes);
}

void Engine::apply_change(const std::vector<FileChange>& parts, const std::vector<ActivityNote>& notes) {
  recover_changes();  // an older change is finished before this one is measured against the files
  {
    MutexLock lock(changes_mu_);
    if (!unput_changes_.empty())
      throw InvestorRefusal(
          "앞서 저장하지 못한 변경을 아직 되돌리지 못해 바꾸지 않았습니다. 디스크의 빈 공간을 확인해 주세요.");
  }
  Json change = Json::object();
  for (const auto& p : parts) {
    Json before = Json::object();
    for (const auto& [key, value] : p.after.items()) before[key] = p.file->get(key);
    change[p.file->path().filename().string()] = Json{{"before", before}, {"after", p.after}};
  }
  std::vector<int64_t> entries;
  const int64_t id = store_.log_change(change, notes, &entries);
  try {
    for (const auto& p : parts) p.file->commit_keys(p.after);
  } catch (const std::exception& e) {
    log::warning(std::string("변경을 저장하지 못해 되돌림: ") + e.what());
    MutexLock lock(changes_mu_);
    bool back = true;
    try {
      put_back(change);
    } catch (const std::exception& again) {
      log::warning(std::string("변경을 되돌리지 못함: ") + again.what());
      back = false;
    }
    if (back)
      mark_change(ChangeMark{id, true, entries});
    else
      unput_changes_.push_back(UnputChange{ChangeMark{id, true, entries}, change});
    throw;  // the write's own error: what the caller reports
  }
  MutexLock lock(changes_mu_);
  mark_change(ChangeMark{id, false, {}});
}

void Engine::mark_change(ChangeMark mark) {
  try {
    if (mark.dropped)
      store_.drop_change(mark.id, mark.entries);
    else
      store_.change_done(mark.id);
  } catch (const std::exception& e) {
    log::warning(std::string("변경 기록 실패 ") + e.what());
    unmarked_changes_.push_back(std::move(mark));
  }
}

namespace {

// Where a file stands against one file's part of a recorded change.
struct Standing {
  bool before = true;  // every key holds its value from before the change
  bool after = true;   // every key holds the change's value
};

Standing standing(const JsonFile& f, const Json& part) {
  const Json after = part.value("after", Json::object());
  const Json before = part.value("before", Json::object());
  Standing s;
  for (const auto& [key, value] : after.items()) {
    const Json cur = f.get(key);
    s.after = s.after && cur == value;
    s.before = s.before && cur == before.value(key, Json());
  }
  return s;
}

}  // namespace

// Files are put back in the reverse of the order they were written; one holding neither side
// was changed since and is left as it is.
void Engine::put_back(const Json& change) {
  std::vector<std::pair<JsonFile*, Json>> files;
  for (const auto& [name, part] : change.items()) {
    JsonFile* f = file_named(name);
    if (f && part.is_object()) files.emplace_back(f, part);
  }
  for (auto it = files.rbegin(); it != files.rend(); ++it) {
    const Standing s = standing(*it->first, it->second);
    if (s.after && !s.before) it->first->commit_keys(it->second.value("before", Json::object()));
  }
}

// A file still holding the values from before the change gets the new ones; one holding
// neither was changed again later and is left as it is.
void Engine::recover_changes() {
  MutexLock lock(changes_mu_);
  if (changes_recovered_) {
    std::vector<UnputChange> unput;
    unput.swap(unput_changes_);
    for (auto& c : unput) {
      try {
        put_back(c.change);
      } catch (const std::exception& e) {
        log::warning(std::string("변경을 되돌리지 못함: ") + e.what());
        unput_changes_.push_back(std::move(c));
        continue;
      }
      log::warning("저장하지 못했던 변경을 되돌림");
      mark_change(std::move(c.mark));
    }
    std::vector<ChangeMark> marks;
    marks.swap(unmarked_changes_);
    for (auto& m : marks) mark_change(std::move(m));
    return;
  }
  for (const auto& [id, change] : store_.open_changes()) {
    for (const auto& [name, part] : change.items()) {
      JsonFile* f = file_named(name);
      if (!f || !part.is_object()) continue;
      const Standing s = standing(*f, part);
      if (s.after) continue;
      if (!s.before) {
        log::warning("멈췄던 변경을 건너뜀 " + name);
        continue;
      }
      f->commit_keys(part.value("after", Json::object()));
      log::warning("멈췄던 변경을 마저 저장함 " + name);
    }
    store_.change_done(id);
  }
  changes_recovered_ = true;
}

}  // namespace pavo
