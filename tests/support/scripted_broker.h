// A broker that plays a whole account in memory with answers scripted per call, for order
// scenarios that neither the trial account nor the firm's stand-in produce on demand (a
// partial fill, a lost reply, a cancel that comes too late). Not thread-safe: a test drives
// it from one thread.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "broker/broker.h"

namespace pavo::testing {

// Unscripted calls behave like a plain account: an order fills in full at once at its limit
// (or the code's price at market), a cancel succeeds while something remains, positions show
// `held`. Every call is recorded in `calls` (a test may add its waits there too).
class ScriptedBroker : public Broker {
 public:
  using QuoteFn = std::function<Quote(const std::string&)>;
  using OrderFn = std::function<OrderHandle(ScriptedBroker&, const std::string& side, const std::string& code,
                                            int64_t qty, std::optional<int64_t> price)>;
  using StatusFn = std::function<OrderStatus(ScriptedBroker&, const OrderHandle&)>;
  using CancelFn = std::function<bool(ScriptedBroker&, const OrderHandle&)>;
  using PositionsFn = std::function<Positions(ScriptedBroker&)>;
  using CashFn = std::function<int64_t()>;

  std::map<std::string, int64_t> held;  // the whole account
  std::map<std::string, int64_t> px;    // ask = bid = price
  int64_t money = 1'000'000'000;
  std::map<std::string, OrderStatus> book;  // by order number
  std::vector<std::string> calls;

  std::deque<QuoteFn> quotes;
  std::deque<OrderFn> orders;
  std::deque<StatusFn> statuses;
  std::deque<CancelFn> cancels;
  std::deque<PositionsFn> holdings;
  std::deque<CashFn> cashes;

  // Accepts the order with f shares filled at once (the holdings move by them); the rest
  // works at the exchange.
  OrderHandle accept(const std::string& side, const std::string& code, int64_t qty, std::optional<int64_t> price,
                     int64_t f) {
    const std::string odno = "N" + std::to_string(++seq_);
    const int64_t p = price ? *price : px[code];
    book[odno] = OrderStatus{f, f * p, f > 0 ? double(p) : 0.0, qty - f, false};
    move(side, code, f);
    return OrderHandle{odno, "", code, *side_from_text(side), qty, price, "20250131"};
  }
  void move(const std::string& side, const std::string& code, int64_t n) { held[code] += side == "buy" ? n : -n; }

  std::string name() const override { return "시험 증권"; }
  Env env() const override { return Env::Mock; }
  std::string account_masked() const override { return "1234****"; }

  Quote quote(const std::string& code) override {
    calls.push_back("quote " + code);
    if (auto f = next(quotes)) return f(code);
    return Quote{px[code], px[code], px[code]};
  }
  // The last prices of the codes that `px` knows.
  Prices prices(const std::vector<std::string>& codes) override {
    calls.push_back("prices");
    Prices out;
    for (const auto& c : codes)
      if (auto it = px.find(c); it != px.end()) out[c] = it->second;
    return out;
  }
  DailyCloses daily_closes(const std::string&, Date, Date) override {
    throw std::logic_error("not used by the executor");
  }
  std::optional<OpenDayAnswers> holidays(Date) override { throw std::logic_error("not used by the executor"); }
  // The account as `money` and `held` at the book's prices.
  AccountSummary account_summary() override {
    calls.push_back("summary");
    int64_t stocks = 0;
    for (const auto& [code, q] : held) stocks += q * px[code];
    return AccountSummary{money + stocks, money, stocks, money, stocks};
  }

  Positions positions() override {
    calls.push_back("positions");
    if (auto f = next(holdings)) return f(*this);
    Positions out;
    for (const auto& [code, q] : held)
      if (q > 0) out[code] = Position{q, q, 0.0, px[code], q * px[code], ""};
    return out;
  }
  int64_t cash(const std::string&) override {
    calls.push_back("cash");
    if (auto f = next(cashes)) return f();
    return money;
  }
  OrderHandle order(Side order_side, const std::string& code, int64_t qty, std::optional<int64_t> price) override {
    const std::string side(side_text(order_side));
    calls.push_back("order " + side + " " + code + " " + std::to_string(qty) + " @" +
                    (price ? std::to_string(*price) : "market"));
    if (auto f = next(orders)) return f(*this, side, code, qty, price);
    return accept(side, code, qty, price, qty);
  }
  OrderStatus order_status(const OrderHandle& h) override {
    calls.push_back("status " + h.odno);
    if (auto f = next(statuses)) return f(*this, h);
    auto it = book.find(h.odno);
    if (it == book.end()) return OrderStatus{0, 0, 0.0, h.qty, true};
    return it->second;
  }
  bool cancel(const OrderHandle& h) override {
    calls.push_back("cancel " + h.odno);
    if (auto f = next(cancels)) return f(*this, h);
    auto it = book.find(h.odno);
    if (it == book.end() || it->second.remaining <= 0) return false;
    it->second.remaining = 0;
    return true;
  }

 private:
  template <class F>
  static F next(std::deque<F>& q) {
    if (q.empty()) return nullptr;
    F f = std::move(q.front());
    q.pop_front();
    return f;
  }
  int seq_ = 0;
};

}  // namespace pavo::testing
