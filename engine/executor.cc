#include "engine/executor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <random>
#include <utility>

#include "common/log.h"
#include "common/numeric.h"
#include "common/text.h"
#include "engine/run_ledger.h"
#include "strategy/names.h"

namespace pavo {
namespace {

constexpr int TRIES = 3;             // status reads, cancels and holdings looks per step
constexpr double MARKET_WAIT = 3;     // a market order rests this long before its check
constexpr double RETRY_WAIT = 2;      // after a failed quote, status read or refused order
constexpr double CANCEL_WAIT = 1;     // between a cancel and the next status read
constexpr double LOOK_WAIT = 3;       // between holdings looks for an unconfirmed order
constexpr int AUCTION_READS = 3;      // status reads of an auction order before its rest is cancelled
constexpr double AUCTION_READ_WAIT = 5;  // between them

const char* const CANCEL_LEFT = "취소되지 않은 주문이 남아 있습니다";
const char* const MISMATCH = "체결 조회와 계좌 보유 수량이 다릅니다";

// First 10 characters of a fresh version-4 UUID's 32-character hexadecimal form.
std::string new_run_id() {
  std::random_device rd;
  unsigned char b[16];
  for (int i = 0; i < 16; i += 4) {
    const uint32_t v = rd();
    for (int k = 0; k < 4; ++k) b[i + k] = static_cast<unsigned char>(v >> (8 * k));
  }
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  char hex[33];
  for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", b[i]);
  return std::string(hex, 10);
}

bool is_schema(const BrokerError& e) { return e.is(BrokerErrorKind::Schema); }

// Ends a run after an order whose outcome was not confirmed; never leaves run().
class StopSignal : public std::exception {
 public:
  explicit StopSignal(std::string text) : text_(std::move(text)) {}
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string text_;
};

// Ends a run before its next order because the owner is shutting down; never leaves run().
struct OwnerStopping {};

// One order of the plan while it is worked.
struct Order {
  Side side = Side::Buy;
  std::string code;
  std::string name;
  int64_t qty = 0;
  int64_t left = 0;
  int64_t filled = 0;
  int64_t amount = 0;
  std::string msg;
  bool unsure = false;
  bool refused = false;  // refused in some round with a code other than the two "short" codes
  std::vector<int64_t> steps;  // its journal steps, closed with its row
  bool buy() const { return side == Side::Buy; }
  std::string verb() const { return buy() ? "매수" : "매도"; }
};

// The memory of one run: base holdings, what the run booked per code, its prices and the
// first "schema" error met while reading holdings or order status.
class Work {
 public:
  Work(Broker& broker, Store& store, const Sleep& sleep, double wait_s, const std::function<bool()>& deadline,
       const std::function<bool()>& stopping, const Prices& prices, ExecutionReport& rep,
       const std::optional<Json>& journal, const std::string& owner,
       const std::map<std::string, std::string>* names = nullptr)
      : broker_(broker),
        store_(store),
        sleep_(sleep),
        wait_s_(wait_s),
        deadline_(deadline),
        stopping_(stopping),
        prices_(prices),
        rep_(rep),
        journal_(journal),
        owner_(owner),
        names_(names) {}

  void run(const TargetValues& target_value, const Holdings& positions, double capital, double cash_limit,
           double band, const std::optional<std::set<std::string>>& only, std::optional<int64_t> room);
  void auction(const std::vector<PlanItem>& items, const std::function<void()>& settle);

  const std::optional<BrokerError>& schema() const { return schema_; }
  bool journal_opened() const { return opened_; }

 private:
  void remember(const BrokerError& e) {
    if (is_schema(e) && !schema_) schema_ = e;
  }
  bool stopping() const { return stopping_ && stopping_(); }
  int64_t price_of(const std::string& code) const {
    auto it = prices_.find(code);
    return it == prices_.end() ? 0 : it->second;
  }

  void open_journal();
  std::string name_of(const std::string& code) const;
  void work_order(Side side, const std::string& code, int64_t qty);
  bool round(Order& o, int round);
  bool check(Order& o, const OrderHandle& h, int64_t ordered, std::optional<int64_t> limit, int reads);
  void finish(Order& o);
  void book(Order& o, int64_t f, int64_t amt);
  void book_unconfirmed(Order& o, int64_t ordered, std::optional<int64_t> limit);
  std::optional<OrderStatus> status(const OrderHandle& h, bool first, std::string* error = nullptr);
  bool cancel(const OrderHandle& h);
  std::optional<int64_t> moved(const Order& o);

  Broker& broker_;
  Store& store_;
  const Sleep& sleep_;
  double wait_s_;
  const std::function<bool()>& deadline_;
  const std::function<bool()>& stopping_;
  const Prices& prices_;
  ExecutionReport& rep_;
  const std::optional<Json>& journal_;
  const std::string& owner_;
  const std::map<std::string, std::string>* names_;
  bool opened_ = false;

  std::map<std::string, int64_t> base_;
  std::map<std::string, int64_t> net_;
  std::optional<BrokerError> schema_;
};

void Work::run(const TargetValues& target_value, const Holdings& positions, double capital, double cash_limit,
               double band, const std::optional<std::set<std::string>>& only, std::optional<int64_t> room) {
  std::vector<PlanItem> items = plan(target_value, positions, prices_, capital, band);
  if (only && !only->empty())
    std::erase_if(items, [&](const PlanItem& i) { return !only->contains(i.code); });
  if (items.empty()) return;
  open_journal();

  for (const auto& i : items)
    if (i.side == Side::Sell) work_order(Side::Sell, i.code, i.qty);

  double budget = cash_limit + double(rep_.sold);
  double account = budget;
  try {
    account = double(broker_.cash());
  } catch (const BrokerError& e) {
    if (is_schema(e)) {
      remember(e);
      throw;
    }
  } catch (const std::exception&) {
  }
  // The room was measured before the sales, whose money the account now holds as well.
  if (room) account = std::min(account, double(*room) + double(rep_.sold));
  budget = std::min(budget, account) * (1 - RESERVE);

  std::vector<std::pair<const PlanItem*, int64_t>> buys;
  double need = 0;
  for (const auto& i : items) {
    if (i.side != Side::Buy) continue;
    buys.emplace_back(&i, i.qty);
    need += double(i.qty) * double(price_of(i.code));
  }
  const double scale = need > 0 ? std::min(1.0, budget / need) : 1.0;
  if (scale < 1) {
    double rest = budget;
    for (auto& [i, q] : buys) {
      q = trunc_int(double(i->qty) * scale);
      rest -= double(q) * double(price_of(i->code));
    }
    for (auto& [i, q] : buys) {
      const int64_t p = price_of(i->code);
      while (q < i->qty && p > 0 && double(p) <= rest) {
        ++q;
        rest -= double(p);
      }
    }
  }
  for (const auto& [i, q] : buys)
    if (q > 0) work_order(Side::Buy, i->code, q);
}

void Work::open_journal() {
  net_.clear();
  const Positions held = broker_.positions();
  for (const auto& [code, p] : held) base_[code] = p.qty;
  if (journal_) {
    // The account's average prices too: after a kill they tell what a purchase whose handle
    // was never kept cost.
    Json context = *journal_;
    Json avg = Json::object();
    for (const auto& [code, p] : held)
      if (p.avg > 0 && std::isfinite(p.avg)) avg[code] = p.avg;
    context["base_avg"] = avg;
    context[NAMED_BOOKING_KEY] = true;
    store_.open_run(rep_.journal_id, base_, context, owner_, rep_.run_id);
    opened_ = true;
  }
}

std::string Work::name_of(const std::string& code) const {
  if (names_)
    if (auto it = names_->find(code); it != names_->end() && !it->second.empty()) return it->second;
  return strategy::names().name_or_code(code);
}

// Every order goes out first; the auction decides their fills, so none is looked at before
// settle() has waited for it. Orders whose outcome stays unknown are booked from the account's
// change, and the run halts only once every order of the batch has been looked at.
void Work::auction(const std::vector<PlanItem>& items, const std::function<void()>& settle) {
  if (items.empty()) return;
  open_journal();
  struct Sent {
    Order o;
    std::optional<OrderHandle> h;  // none: the request's outcome is unknown
  };
  std::vector<Sent> sent;
  bool cut_short = false;
  for (const auto& i : items) {
    if (stopping()) {
      cut_short = true;
      break;
    }
    Order o;
    o.side = i.side;
    o.code = i.code;
    o.name = name_of(i.code);
    o.qty = o.left = i.qty;
    int64_t step = 0;
    if (opened_) {
      step = store_.add_run_step(rep_.journal_id, o.code, o.name, o.side, o.qty, price_of(o.code));
      o.steps.push_back(step);
    }
    try {
      OrderHandle h = broker_.order(o.side, o.code, o.qty, std::nullopt);
      ++rep_.placed;
      if (opened_) {
        try {
          store_.run_step_sent(step, h);
        } catch (const std::exception& e) {
          log::warning(std::string("주문 기록 실패 ") + e.what());
        }
      }
      sent.push_back({std::move(o), std::move(h)});
    } catch (const BrokerError& e) {
      o.msg = e.what();
      remember(e);
      if (!e.definite() || is_schema(e)) {
        ++rep_.placed;
        sent.push_back({std::move(o), std::nullopt});
        continue;
      }
      o.refused = true;
      finish(o);  // refused: a "failed" row, nothing booked
    } catch (const std::exception& e) {
      o.msg = e.what();
      ++rep_.placed;
      sent.push_back({std::move(o), std::nullopt});
    }
  }
  if (sent.empty()) {
    if (cut_short) throw OwnerStopping{};
    return;
  }
  settle();

  std::optional<StopSignal> unsure;
  for (auto& [o, h] : sent) {
    try {
      if (h)
        check(o, *h, o.qty, std::nullopt, AUCTION_READS);
      else
        book_unconfirmed(o, o.qty, std::nullopt);
      finish(o);
    } catch (const StopSignal& s) {
      if (!unsure) unsure = s;
    }
  }
  if (unsure) throw *unsure;
  if (cut_short) throw OwnerStopping{};
}

void Work::work_order(Side side, const std::string& code, int64_t qty) {
  if (stopping()) throw OwnerStopping{};
  Order o;
  o.side = side;
  o.code = code;
  o.name = name_of(code);
  o.qty = o.left = qty;
  bool cut_short = false;
  for (int r = 1; r <= ROUNDS && o.left > 0; ++r) {
    // The order in hand has been checked (and its rest cancelled); a shutdown ends it here
    // rather than sending its remainder out at a faster pace.
    if (r > 1 && stopping()) {
      cut_short = true;
      break;
    }
    if (!round(o, r)) break;
  }
  finish(o);
  if (cut_short) throw OwnerStopping{};
}

// One round of an order; false when its rounds end here.
bool Work::round(Order& o, int r) {
  const bool market = r == ROUNDS || (deadline_ && deadline_());
  std::optional<int64_t> limit;
  if (!market) {
    try {
      const Quote q = broker_.quote(o.code);
      const int64_t p = o.buy() ? q.ask : q.bid;
      if (p > 0) limit = p;  // no quoted price: this round goes at market
    } catch (const std::exception& e) {
      o.msg = e.what();
      sleep_(RETRY_WAIT);
      return true;
    }
  }

  int64_t step = 0;
  if (opened_) {
    // Written before the request goes out: after a kill, this is what says an order may exist.
    step = store_.add_run_step(rep_.journal_id, o.code, o.name, o.side, o.left, limit ? *limit : price_of(o.code));
    o.steps.push_back(step);
  }

  OrderHandle h;
  try {
    h = broker_.order(o.side, o.code, o.left, limit);
  } catch (const BrokerError& e) {
    o.msg = e.what();
    remember(e);
    if (!e.definite() || is_schema(e)) {
      ++rep_.placed;
      book_unconfirmed(o, o.left, limit);
      return false;
    }
    if (e.is(BrokerErrorKind::NoMoney) || e.is(BrokerErrorKind::NoSellable)) return false;
    o.refused = true;
    sleep_(RETRY_WAIT);
    return true;
  } catch (const std::exception& e) {
    // Not a firm's answer: the order may have gone out.
    o.msg = e.what();
    ++rep_.placed;
    book_unconfirmed(o, o.left, limit);
    return false;
  }
  ++rep_.placed;
  if (opened_) {
    // Only lets a later reconciliation ask the firm for this order's fill price; the order
    // itself is worked whether or not the handle could be kept.
    try {
      store_.run_step_sent(step, h);
    } catch (const std::exception& e) {
      log::warning(std::string("주문 기록 실패 ") + e.what());
    }
  }
  const int64_t ordered = o.left;
  sleep_(limit ? wait_s_ : MARKET_WAIT);
  return check(o, h, ordered, limit, 1);
}

// Reads the order's status (up to `reads` times while a rest is open), cancels the rest, checks
// the fill against the account and books it; false when the order's rounds end here.
bool Work::check(Order& o, const OrderHandle& h, int64_t ordered, std::optional<int64_t> limit, int reads) {
  std::string error;
  std::optional<OrderStatus> first = status(h, true, &error);
  for (int i = 1; i < reads && first && first->remaining > 0; ++i) {
    sleep_(AUCTION_READ_WAIT);
    first = status(h, true, &error);
  }
  if (!first) {
    cancel(h);
    if (!error.empty()) o.msg = error;
    book_unconfirmed(o, ordered, limit);
    return false;
  }

  OrderStatus st = *first;
  if (st.remaining > 0) {
    bool accepted = false;
    for (int i = 0; i < TRIES; ++i) {
      accepted = cancel(h);
      sleep_(CANCEL_WAIT);
      if (auto later = status(h, false)) st = *later;
      if (accepted || st.remaining <= 0) break;
    }
    if (accepted)
      for (int i = 0; i < TRIES && st.remaining > 0; ++i) {
        sleep_(CANCEL_WAIT);
        if (auto later = status(h, false)) st = *later;
      }
    if (st.filled < first->filled) st = *first;
    if (!accepted && st.remaining > 0) {
      book(o, st.filled, st.amount);
      o.msg = CANCEL_LEFT;
      o.unsure = true;
      return false;
    }
  }

  std::optional<int64_t> m = moved(o);
  if (m && *m != st.filled) {
    sleep_(RETRY_WAIT);
    if (auto later = status(h, false); later && later->filled > st.filled) st = *later;
    if (auto again = moved(o)) m = again;
    if (*m != st.filled) {
      // Book the side that errs toward less money: a buy as the larger count, a sell as the
      // smaller one.
      const int64_t seen = std::max<int64_t>(0, std::min(ordered, *m));
      const int64_t lo = std::min(seen, st.filled);
      const int64_t hi = std::max(seen, st.filled);
      const int64_t f = o.buy() ? hi : lo;
      const int64_t p = limit ? *limit : price_of(o.code);
      const int64_t amt = f >= st.filled ? st.amount + (f - st.filled) * p : st.amount * f / st.filled;
      book(o, f, amt);
      o.msg = MISMATCH;
      o.unsure = true;
      return false;
    }
  }
  book(o, st.filled, st.amount);
  return true;
}

void Work::book(Order& o, int64_t f, int64_t amt) {
  o.filled += f;
  o.amount += amt;
  o.left = o.qty - o.filled;
  net_[o.code] += o.buy() ? f : -f;
}

// The outcome is unknown: book what the holdings show moved, never more than was ordered.
void Work::book_unconfirmed(Order& o, int64_t ordered, std::optional<int64_t> limit) {
  std::optional<int64_t> m;
  for (int i = 0; i < TRIES; ++i) {
    sleep_(LOOK_WAIT);
    if (auto now = moved(o)) m = now;
    if (m && *m >= ordered) break;
  }
  const int64_t f = m ? std::max<int64_t>(0, std::min(ordered, *m)) : 0;
  const int64_t p = limit ? *limit : price_of(o.code);
  book(o, f, f * p);
  o.unsure = true;
}

// No answer is nullopt. The first check does not trust a "missing" answer: the firm's list
// may not show a fresh order yet.
std::optional<OrderStatus> Work::status(const OrderHandle& h, bool first, std::string* error) {
  for (int i = 0; i < TRIES; ++i) {
    if (i > 0) sleep_(RETRY_WAIT);
    try {
      OrderStatus s = broker_.order_status(h);
      if (!(first && s.missing)) return s;
    } catch (const BrokerError& e) {
      if (error) *error = e.what();
      if (is_schema(e)) {
        remember(e);
        return std::nullopt;
      }
    } catch (const std::exception& e) {
      if (error) *error = e.what();
    }
  }
  return std::nullopt;
}

bool Work::cancel(const OrderHandle& h) {
  try {
    return broker_.cancel(h);
  } catch (const std::exception&) {
    return false;
  }
}

// How far the account's holdings of the code moved in the order's direction beyond what the
// run knew of; nullopt when they cannot be read.
std::optional<int64_t> Work::moved(const Order& o) {
  Positions pos;
  try {
    pos = broker_.positions();
  } catch (const BrokerError& e) {
    remember(e);
    return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  auto it = pos.find(o.code);
  const int64_t held = it == pos.end() ? 0 : it->second.qty;
  const int64_t d = held - (base_[o.code] + net_[o.code]);
  return o.buy() ? d : -d;
}

void Work::finish(Order& o) {
  const std::string st = o.unsure ? "unsure" : o.left <= 0 ? "done" : o.filled > 0 ? "partial" : "failed";
  const double avg = o.filled > 0 ? double(o.amount) / double(o.filled) : 0.0;
  // The report is complete before the row is written: a failing write must not lose a fill.
  rep_.fills.push_back(FillRecord{o.code, o.name, o.side, o.qty, o.filled, o.filled > 0 ? round_to(avg, 1) : 0.0,
                                  o.amount, st, o.msg});
  (o.buy() ? rep_.bought : rep_.sold) += o.amount;
  if (st == "failed") {
    rep_.errors.push_back(o.name + " " + o.verb() + " 실패: " + (o.msg.empty() ? "체결 안 됨" : o.msg));
    if (o.buy() && o.refused) rep_.refused.push_back(RefusedBuy{o.code, o.name, o.qty * price_of(o.code), o.msg});
  }
  UnwrittenRow row{rep_.run_id, o.code,   o.name, o.side, o.qty,   o.filled,
                   avg,         o.amount, st,     o.msg,  o.steps, rep_.journal_id};
  try {
    row.write(store_);
  } catch (const std::exception&) {
    // The run halts on it all the same; the row waits in the report for its owner to write.
    rep_.unwritten.push_back(std::move(row));
    throw;
  }
  if (o.unsure) throw StopSignal(o.name + " " + o.verb() + ": " + (o.msg.empty() ? "결과 확인 안 됨" : o.msg));
}

}  // namespace

void Executor::booked(const ExecutionReport& rep) {
  if (on_booked_) {
    on_booked_(rep);
    return;
  }
  if (rep.unwritten.empty()) store_.close_run(rep.journal_id, "booked");
}

void UnwrittenRow::write(Store& store) const {
  store.add_order(run_id, code, name, side, qty, filled, avg, amount, status, msg, steps);
}

Json ExecutionSummary::to_json() const {
  Json j = Json::object();
  j["run_id"] = run_id;
  j["buys"] = buys;
  j["sells"] = sells;
  j["bought"] = bought;
  j["sold"] = sold;
  j["errors"] = errors;
  return j;
}

Json ExecutionSummary::activity_data(const std::string& reason) const {
  return Json{{"run_id", run_id}, {"reason", reason}, {"buys", buys}, {"sells", sells},
              {"bought", bought}, {"sold", sold},     {"errors", errors}};
}

std::string ExecutionSummary::text() const {
  return "매수 " + std::to_string(buys) + "건 " + won(bought) + "원 · 매도 " + std::to_string(sells) + "건 " + won(sold) +
         "원";
}

ExecutionSummary ExecutionReport::summary() const {
  ExecutionSummary s;
  s.run_id = run_id;
  for (const auto& f : fills)
    if (f.filled > 0) ++(f.side == Side::Buy ? s.buys : s.sells);
  s.bought = bought;
  s.sold = sold;
  s.errors = errors;
  return s;
}

std::vector<PlanItem> plan(const TargetValues& target_value, const Holdings& positions, const Prices& prices,
                           double capital, double band, double min_trade) {
  require_finite(capital);
  require_finite(band);
  require_finite(min_trade);
  const auto& names = strategy::names();
  std::set<std::string> considered;
  for (const auto& [code, want] : target_value) {
    require_finite(want);
    considered.insert(code);
  }
  for (const auto& [code, h] : positions)
    if (h.qty > 0 && names.contains(code)) considered.insert(code);

  struct Line {
    int64_t price = 0;
    int64_t change = 0;
    double value = 0;  // after the plan
  };
  std::map<std::string, Line> lines;  // priced codes, ascending
  const double threshold = std::max(capital * band, min_trade);
  for (const auto& code : considered) {
    auto pit = prices.find(code);
    auto hit = positions.find(code);
    int64_t price = pit != prices.end() && pit->second > 0 ? pit->second : 0;
    if (price <= 0 && hit != positions.end() && hit->second.price > 0) price = hit->second.price;
    if (price <= 0) continue;
    const int64_t have = hit == positions.end() ? 0 : hit->second.qty;
    auto tit = target_value.find(code);
    const double want = tit == target_value.end() ? 0.0 : tit->second;
    const double diff = want - double(have) * double(price);

    Line line{price};
    if (!(std::abs(diff) < threshold) || (want == 0 && have > 0)) {
      if (diff < 0) {
        const int64_t q = want <= 0 ? have : std::min(have, round_half_even(-diff / double(price)));
        if (q > 0) line.change = -q;
      } else {
        const int64_t q = floor_int(diff / double(price));
        if (q > 0) line.change = q;
      }
    }
    line.value = double(have + line.change) * double(price);
    lines.emplace(code, line);
  }

  double left = capital;
  for (const auto& [code, line] : lines) left -= line.value;
  if (left > capital * band) {
    double room = left - capital * RESERVE;
    for (;;) {
      Line* best = nullptr;
      double best_short = 0;
      for (auto& [code, line] : lines) {  // ascending, so ">=" lets the greater code win a tie
        auto tit = target_value.find(code);
        if (tit == target_value.end() || double(line.price) > room || !(tit->second > line.value)) continue;
        const double shortfall = tit->second - line.value;
        if (!best || shortfall >= best_short) {
          best = &line;
          best_short = shortfall;
        }
      }
      if (!best) break;
      best->change += 1;
      best->value += double(best->price);
      room -= double(best->price);
    }
  }

  std::vector<PlanItem> out;
  for (const auto& [code, line] : lines) {
    if (line.change < 0) out.push_back({Side::Sell, code, -line.change});
    if (line.change > 0) out.push_back({Side::Buy, code, line.change});
  }
  return out;
}

Executor::Executor(std::shared_ptr<Broker> broker, Store& store, Sleep sleep, double wait_s,
                   std::function<bool()> deadline, std::function<bool()> stopping)
    : broker_(std::move(broker)),
      store_(store),
      sleep_(sleep ? std::move(sleep) : Sleep(real_sleep)),
      wait_s_(wait_s),
      deadline_(std::move(deadline)),
      stopping_(std::move(stopping)) {}

ExecutionReport Executor::run(const TargetValues& target_value, const Holdings& positions, const Prices& prices,
                              double capital, double cash_limit, double band,
                              const std::optional<std::set<std::string>>& only) {
  require_finite(cash_limit);
  return execute(prices, nullptr,
                 [&](Work& work) { work.run(target_value, positions, capital, cash_limit, band, only, room_); });
}

ExecutionReport Executor::auction(const std::vector<PlanItem>& items, const Prices& prices,
                                  const std::function<void()>& settle,
                                  const std::map<std::string, std::string>& names) {
  return execute(prices, &names, [&](Work& work) { work.auction(items, settle); });
}

template <class F>
ExecutionReport Executor::execute(const Prices& prices, const std::map<std::string, std::string>* names, F&& body) {
  ExecutionReport rep;
  rep.journal_id = new_run_id();
  rep.run_id = row_id_.empty() ? rep.journal_id : row_id_;
  Work work(*broker_, store_, sleep_, wait_s_, deadline_, stopping_, prices, rep, journal_, owner_, names);
  // However the run ends, rows that could not be written reach their keeper.
  auto hand_unwritten = [&] {
    if (on_unwritten_ && !rep.unwritten.empty()) on_unwritten_(rep.unwritten);
  };

  bool stopped = false;
  std::exception_ptr caught;
  std::optional<BrokerError> caught_schema;
  std::string reason;
  try {
    body(work);
  } catch (const StopSignal& s) {
    stopped = true;
    reason = s.what();
  } catch (const OwnerStopping&) {
    rep.stopped = true;
    rep.errors.push_back(STOPPED_MSG);
  } catch (const BrokerError& e) {
    caught = std::current_exception();
    if (is_schema(e)) caught_schema = e;
    reason = e.what();
  } catch (const std::exception& e) {
    caught = std::current_exception();
    reason = e.what();
  } catch (...) {
    caught = std::current_exception();
    reason = "알 수 없는 오류";
  }

  std::optional<BrokerError> schema = work.schema() ? work.schema() : caught_schema;
  if (caught && !schema && rep.placed == 0) {  // nothing was sent
    if (work.journal_opened()) {
      try {
        store_.close_run(rep.journal_id, "void");
      } catch (const std::exception& e) {
        log::warning(std::string("주문 기록 실패 ") + e.what());
      }
    }
    hand_unwritten();
    std::rethrow_exception(caught);
  }
  hand_unwritten();
  if (!stopped && !caught && !schema) return rep;

  // An order whose outcome is unknown outranks an unreadable reply: the investor must be told
  // to look for open orders, and new orders wait for the next open day.
  if (stopped) {
    if (schema) rep.errors.push_back(SCHEMA_MSG);
    rep.halt = BrokerError(UNSURE_MSG + " (" + reason + ")", BrokerErrorKind::Unsure);
    rep.errors.push_back(rep.halt->what());
  } else if (schema) {
    rep.halt = *schema;
    rep.errors.push_back(SCHEMA_MSG);
  } else {
    rep.halt = BrokerError(UNSURE_MSG + " (" + reason + ")", BrokerErrorKind::Unsure);
    rep.errors.push_back(rep.halt->what());
  }
  // The fills are booked already: a failing hook must not take the report with it.
  try {
    if (on_halt_)
      on_halt_(*rep.halt);
    else
      store_.on_halt(*rep.halt);
  } catch (const std::exception& e) {
    log::error(std::string("주문 중단 알림 실패: ") + e.what());
  } catch (...) {
    log::error("주문 중단 알림 실패");
  }
  return rep;
}

}  // namespace pavo
