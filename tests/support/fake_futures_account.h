// A futures account as a firm keeps it, with the exchange reduced to one best quote a side
// per contract: what the KIS stand-in trades in for its domestic and its overseas futures
// account. Orders fill against the best quotes up to the size they still show, a best-limit
// immediate-or-cancel order loses what does not fill at once, a day limit order rests and
// fills when a later quote crosses it. Positions carry an average price, so that the
// account's equity and margin move with the book and the quotes. Orders that add exposure
// beyond the equity, and every order while the market is closed, are refused.
//
// Not locked itself: its owner (a fake server) holds its lock.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pavo::testing {

// What the exchange quotes for one contract, and what the firm needs to value it.
struct FakeContract {
  double last = 0;
  double bid = 0;
  double ask = 0;
  int64_t bid_size = 100;  // contracts the best bid still takes
  int64_t ask_size = 100;  // contracts the best ask still offers
  double tick = 0.01;
  // Overseas: the quote goes out as a count of ticks, without its decimal point, as the
  // firm sends CME micro yield futures ("3785" for 3.785 at a tick of 0.001).
  bool quoted_in_ticks = false;
  double mult = 1;           // money per point and contract
  double margin_rate = 0.1;  // margin as a fraction of one contract's value
  std::string name;
  std::string last_trade;  // YYYYMMDD, "" when none
};

struct FakeFuturesOrder {
  std::string venue;  // "dom" or "ovs"
  std::string code;
  std::string side;  // "buy" or "sell"
  int64_t qty = 0;
  std::string price;  // the limit price as sent; "" for a domestic best-limit order
  std::string ord_dt;
  std::string odno;
  bool ioc = false;  // immediate or cancel: what does not fill at once is cancelled
  int64_t filled = 0;
  int64_t cancelled = 0;  // by a cancel, or by the exchange for an immediate-or-cancel rest
  double amount = 0;      // price x contracts over every fill
  int64_t open() const { return qty - filled - cancelled; }
  double avg() const { return filled ? amount / static_cast<double>(filled) : 0; }
};

class FakeFuturesAccount {
 public:
  enum class Refusal { None, Closed, Margin };
  struct Held {
    int64_t net = 0;  // buy positive, sell negative
    double avg = 0;   // average price of the open contracts
  };

  explicit FakeFuturesAccount(std::string venue) : venue_(std::move(venue)) {}

  double cash = 0;   // deposit: won for the domestic account, dollars for the overseas one
  bool open = true;  // the market takes orders
  std::map<std::string, FakeContract> contracts;
  std::map<std::string, Held> book;
  std::vector<FakeFuturesOrder> orders;

  // New quotes for a contract; resting day orders that they cross fill at once.
  void set_contract(const std::string& code, const FakeContract& c);
  // A best-limit immediate-or-cancel order (limit none) or a day limit order; the order is
  // kept and its number is odno. Refused orders are not kept.
  Refusal place(bool sell, const std::string& code, int64_t qty, std::optional<double> limit,
                const std::string& price_text, const std::string& ord_dt, const std::string& odno);
  // Cancels what still works of the order; false when there is no such order or nothing works.
  bool cancel(const std::string& ord_dt, const std::string& odno);
  int64_t net(const std::string& code) const;

  // The account's figures at the last prices: equity = deposit + open gains and losses;
  // margin = the margin rate of each contract's value.
  double equity() const;
  double margin() const;

  // The balance as the next read shows it: empty while empty reads are due, the book before
  // the latest fills while a lag is due, else the book. Each call is one read.
  std::map<std::string, int64_t> balance_read();
  // After a fill, this many balance reads still show the book as it was before it (fills
  // during a running lag join it).
  int balance_lag = 0;
  // This many of the next balance reads come back with an empty list.
  int empty_balance_reads = 0;

 private:
  void fill(FakeFuturesOrder& o, int64_t qty, double price);
  void match(FakeFuturesOrder& o);
  std::map<std::string, int64_t> nets() const;

  std::string venue_;
  std::map<std::string, int64_t> shown_;
  int stale_reads_ = 0;
};

}  // namespace pavo::testing
