// The sleeve's trading: the morning entry of queued candidates, its equity, the closing-auction
// and overdue sales, the hedge, and the tick that decides which of its jobs is due.
#include <algorithm>
#include <cmath>
#include <set>

#include "common/log.h"
#include "common/numeric.h"
#include "sleeves/surprise/surprise_sleeve.h"

namespace pavo::surprise {
namespace {

const std::string HEDGE_CODE(HEDGE_ETF.code);
const std::string HEDGE_NAME(HEDGE_ETF.name);

bool within(const DateTime& now, HourMinute from, HourMinute to) {
  return at_time(now, from) <= now && now < at_time(now, to);
}

int64_t price_in(const Prices& px, const std::string& code) {
  auto it = px.find(code);
  return it == px.end() ? 0 : std::max<int64_t>(0, it->second);
}

// The account's last prices of what it holds.
Prices prices_of(const Positions& held) {
  Prices px;
  for (const auto& [code, p] : held) px[code] = p.price;
  return px;
}

std::string due_key(const QueueRecord& r) { return r.code + "@" + r.entry.iso(); }

}  // namespace

double Surprise::equity(const Prices& given) {
  const SurpriseFile s = load();
  const std::vector<PositionRecord> positions = positions_of(s.positions);
  std::vector<std::string> codes;
  for (const auto& p : positions) codes.push_back(p.code);
  codes.push_back(HEDGE_CODE);
  const bool covers = !given.empty() &&
                      std::all_of(codes.begin(), codes.end(), [&](const std::string& c) { return given.contains(c); });
  const Prices px = covers ? given : broker()->prices(codes);
  double v = double(s.cash);
  for (const auto& p : positions) v += double(p.qty) * double(price_in(px, p.code));
  return v + double(s.hedge_qty) * double(price_in(px, HEDGE_CODE));
}

void Surprise::enter(Date today) {
  MutexLock work(work_mu_);
  host_.book_open_runs();  // the slots and the cash are those of a ledger with every run booked
  const SurpriseFile s = load();
  Effective p;
  {
    MutexLock l(mu_);
    p = p_;
  }
  std::vector<QueueRecord> due;
  for (const auto& r : queue_of(s.queue))
    if (r.entry <= today) due.push_back(r);
  std::stable_sort(due.begin(), due.end(), [](const QueueRecord& a, const QueueRecord& b) { return a.s1 > b.s1; });
  const int held = int(positions_of(s.positions).size());
  const size_t n = size_t(std::max(0, p.k - held));
  // A code queued twice (an older file) is bought once, for its best ratio: its twin takes no
  // slot and no budget, and only leaves the queue with it.
  std::vector<QueueRecord> selection;
  std::set<std::string> chosen;
  size_t skipped = 0;
  for (const auto& r : due) {
    if (!chosen.insert(r.code).second) continue;
    if (selection.size() < n)
      selection.push_back(r);
    else
      ++skipped;
  }

  Json due_keys = Json::array();
  for (const auto& r : due) due_keys.push_back(due_key(r));
  // Only the records this run consumed leave the queue: a wind-down from the screen meanwhile
  // has emptied it, and that stays so.
  auto consume = [&](SurpriseFile& f) {
    std::vector<QueueRecord> q = queue_of(f.queue);
    std::erase_if(q, [&](const QueueRecord& r) {
      return std::find(due_keys.begin(), due_keys.end(), Json(due_key(r))) != due_keys.end();
    });
    f.queue = to_json(q);
    f.entered = today;
  };
  if (selection.empty()) {
    change(consume);
    return;
  }

  std::vector<std::string> codes;
  for (const auto& r : selection) codes.push_back(r.code);
  const Prices px = broker()->prices(codes);
  const double slot = equity(px) / (double(p.k) * (1 + p.hedge));
  double budget = double(s.cash);
  const Date exit = add_trading_days(host_.cal(), today, p.hold - 1);
  std::vector<Item> items;
  Json planned = Json::object();
  for (const auto& r : selection) {
    const int64_t price = price_in(px, r.code);
    if (price <= 0 || !(slot > 0)) continue;
    const int64_t qty = int64_t(std::floor(std::min(budget, slot) / (double(price) * PRICE_ROOM)));
    if (qty <= 0) continue;
    items.push_back(Item{r.code, r.name, qty});
    budget -= double(qty) * double(price) * PRICE_ROOM;
    planned[r.code] = Json{{"name", r.name}, {"s1", r.s1}, {"exit", exit.iso()}, {"price", price}};
  }
  if (host_.stopped()) return;  // nothing placed: the next start enters as usual

  int bought = 0;
  const Json context = {{"day", today.iso()}, {"due", due_keys}, {"items", planned}};
  trade("entry", Side::Buy, items, px, context, [&](SurpriseFile& f, const ExecutionReport& rep) {
    std::vector<PositionRecord> positions = positions_of(f.positions);
    for (const auto& fill : rep.fills) {
      if (fill.side != Side::Buy || fill.filled <= 0) continue;
      auto it =
          std::find_if(selection.begin(), selection.end(), [&](const QueueRecord& r) { return r.code == fill.code; });
      if (it == selection.end()) continue;
      positions.push_back(PositionRecord{fill.code, it->name, fill.filled, fill.amount, today, exit, it->s1});
      f.cash = trunc_int(double(f.cash) - double(fill.amount) * BUY_FEE);
      ++bought;
    }
    f.positions = to_json(positions);
    consume(f);
  });
  if (items.empty()) {  // nothing could be sized: the due candidates still leave the queue
    change(consume);
  }

  std::string body = std::to_string(bought) + "종목 매수";
  if (skipped > 0) body += " · 칸이 모자라 " + std::to_string(skipped) + "건은 건너뜀";
  host_.records().log(KIND, "서프라이즈 종목을 샀습니다", body, "info");
  if (bought > 0 && host_.settings().notify_trades) host_.notify("PAVO · 서프라이즈 종목을 샀습니다", body);
}

void Surprise::close(Date today, bool final, bool overdue_only) {
  refuse_if_damaged();
  MutexLock work(work_mu_);
  // Records are cut to the account only once every run of the account is booked: a share an
  // unbooked sale sold looks like one the account lacks.
  host_.book_open_runs();
  const std::shared_ptr<Broker> b = broker();
  // One read of the account: no sale may ask for more than it holds, and records of shares it
  // no longer holds (sold outside the program) are cut to what it does.
  const Positions held = b->positions();
  auto account = [&](const std::string& code) {
    auto it = held.find(code);
    return it == held.end() ? int64_t{0} : std::max<int64_t>(0, it->second.qty);
  };
  std::vector<std::string> cut;
  change([&](SurpriseFile& f) {
    std::vector<PositionRecord> positions = positions_of(f.positions);
    for (auto& p : positions)
      if (p.qty > account(p.code)) {
        cut.push_back(p.name);
        p.qty = account(p.code);
      }
    std::erase_if(positions, [](const PositionRecord& p) { return p.qty <= 0; });
    f.positions = to_json(positions);
    if (f.hedge_qty > account(HEDGE_CODE)) {
      cut.push_back(HEDGE_NAME);
      f.hedge_qty = account(HEDGE_CODE);
    }
  });
  if (!cut.empty()) {
    std::string names;
    for (const auto& n : cut) names += (names.empty() ? "" : ", ") + n;
    host_.records().log(KIND, "계좌에 없는 서프라이즈 보유분을 장부에서 뺐습니다", names, "warn");
  }

  const SurpriseFile s = load();
  std::vector<Item> items;
  for (const auto& p : positions_of(s.positions)) {
    const bool due = final || p.exit < today || (p.exit == today && !overdue_only);
    if (!due) continue;
    if (overdue_only) {
      // A stock that cannot be sold (suspended) is offered once a day here; the closing-auction
      // run still offers it.
      MutexLock l(mu_);
      auto& offered = overdue_offered_[p.code];
      if (offered == today) continue;
      offered = today;
    }
    items.push_back(Item{p.code, p.name, p.qty});
  }
  int sold = 0;
  if (!items.empty() && !host_.stopped())
    trade("close", Side::Sell, items, prices_of(held), Json{{"day", today.iso()}},
          [&](SurpriseFile& f, const ExecutionReport& rep) {
            std::vector<PositionRecord> positions = positions_of(f.positions);
            for (const auto& fill : rep.fills) {
              if (fill.side != Side::Sell || fill.filled <= 0) continue;
              auto it = std::find_if(positions.begin(), positions.end(),
                                     [&](const PositionRecord& p) { return p.code == fill.code; });
              if (it == positions.end()) continue;
              it->qty -= fill.filled;
              f.cash = trunc_int(double(f.cash) + double(fill.amount) * STOCK_SALE);
              ++sold;
            }
            std::erase_if(positions, [](const PositionRecord& p) { return p.qty <= 0; });
            f.positions = to_json(positions);
          });
  if (!host_.stopped()) hedge(final, held);
  if (!overdue_only) {
    change([&](SurpriseFile& f) { f.closed = today; });
  }
  if (sold > 0) host_.records().log(KIND, "보유 기간이 끝난 " + std::to_string(sold) + "종목을 팔았습니다", "", "info");
}

void Surprise::hedge(bool final, const Positions& held) {
  const SurpriseFile s = load();
  double ratio = 0;
  {
    MutexLock l(mu_);
    ratio = p_.hedge;
  }
  const std::vector<PositionRecord> positions = positions_of(s.positions);
  std::vector<std::string> codes;
  for (const auto& p : positions) codes.push_back(p.code);
  codes.push_back(HEDGE_CODE);
  const Prices px = broker()->prices(codes);
  double long_value = 0;
  for (const auto& p : positions) long_value += double(p.qty) * double(price_in(px, p.code));
  const int64_t hp = price_in(px, HEDGE_CODE);
  if (hp <= 0) return;
  const int64_t target = final ? 0 : int64_t(std::floor(long_value * ratio / double(hp)));
  const int64_t change_qty = target - s.hedge_qty;
  const bool small = double(std::llabs(change_qty)) * double(hp) < std::max(HEDGE_FLOOR, long_value * HEDGE_BAND);
  if (change_qty == 0 || (small && !(final && s.hedge_qty != 0))) return;
  const Side side = change_qty > 0 ? Side::Buy : Side::Sell;
  int64_t qty = std::llabs(change_qty);
  if (side == Side::Sell) {
    auto it = held.find(HEDGE_CODE);
    qty = std::min(qty, it == held.end() ? int64_t{0} : it->second.qty);
  }
  if (qty <= 0) return;
  trade("hedge", side, {Item{HEDGE_CODE, HEDGE_NAME, qty}}, px, Json{{"day", host_.now().date().iso()}},
        [&](SurpriseFile& f, const ExecutionReport& rep) {
          for (const auto& fill : rep.fills) {
            if (fill.code != HEDGE_CODE || fill.filled <= 0) continue;
            if (side == Side::Buy) {
              f.hedge_qty += fill.filled;
              f.cash = trunc_int(double(f.cash) - double(fill.amount) * BUY_FEE);
            } else {
              f.hedge_qty -= fill.filled;
              f.cash = trunc_int(double(f.cash) + double(fill.amount) * HEDGE_SALE);
            }
          }
        });
}

void Surprise::tick(const DateTime& now, Date today, bool trading, bool allow_new) {
  if (damaged() || !enabled()) return;
  evening_scan(now, today);
  if (!trading || host_.stopped()) return;
  SurpriseFile s = load();
  if (allow_new && within(now, ENTRY_FROM, ENTRY_TO) && s.entered != today) {
    enter(today);
    s = load();
  }
  if (within(now, CLOSE_FROM, CLOSE_TO) && s.closed != today) {
    close(today, false, false);
    return;
  }
  if (!within(now, OVERDUE_FROM, OVERDUE_TO)) return;
  bool overdue = false;
  {
    MutexLock l(mu_);
    for (const auto& p : positions_of(s.positions))
      if (p.exit < today && !(overdue_offered_.contains(p.code) && overdue_offered_.at(p.code) == today))
        overdue = true;
  }
  if (overdue) close(today, false, true);
}

}  // namespace pavo::surprise
