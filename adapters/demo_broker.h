// The trial account: a broker with fictitious money on a read-only book of daily closes.
// Every order fills at once and in full at the book's latest close on or before the clock's
// date, moved against the investor by a random slippage of up to 0.03 %, and pays a fee of
// 0.015 % (cut to whole won). The account lives in memory and in demo_account.json.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "broker/broker.h"
#include "broker/day_orders.h"
#include "common/atomic_file.h"
#include "common/json.h"
#include "common/kst_time.h"
#include "common/mutex.h"

namespace pavo {

// The price book (demo_book.json): {"069500": [["2025-01-02", 35000], ...], ...}; each
// code's rows have strictly ascending dates and closes above 0. Immutable once built, so one
// book may be shared by every broker of the trial profile on any thread.
class PriceBook {
 public:
  using Rows = std::vector<std::pair<Date, double>>;

  PriceBook() = default;  // the empty book: no code has a price
  // Throws InvestorRefusal (Korean message naming the code) when j is not that form.
  static PriceBook parse(const Json& j);
  // Reads and parses the file; throws std::system_error when it cannot be read,
  // nlohmann::json::exception when it is not JSON, InvestorRefusal when it is not a book.
  static PriceBook load(const std::filesystem::path& path);

  // The close of the last row dated on or before day; 0 when there is none.
  double price_on(const std::string& code, Date day) const;
  // The code's rows, or nullptr when the book lacks the code.
  const Rows* rows(const std::string& code) const;

 private:
  std::map<std::string, Rows> book_;
};

// Uniform numbers in [0, 1) for the slippage.
using Uniform01 = std::function<double()>;
// A Mersenne-Twister source: seeded from the operating system's entropy when no seed is given.
// The returned function is not thread-safe; DemoBroker calls it under its own lock.
Uniform01 uniform01(std::optional<uint64_t> seed = std::nullopt);

// Thread safety: every member may be called from any thread. The account is guarded by the
// object's own lock, which is never held while the file is written or the clock is read (the
// clock must be safe to call from any thread); file writes queue on the file's shared write
// lock that only writers wait on, and an older account never overwrites a newer one. Two objects on one file
// do not see each other's orders until they are built again; the file holds whichever wrote
// last, each through a temporary file of its own.
class DemoBroker : public Broker, public DayOrders {
 public:
  static constexpr int64_t START_CASH = 100'000'000;
  static constexpr double SLIPPAGE = 0.0003;                 // the most a fill moves against the investor
  static constexpr int64_t FEE_PER_HUNDRED_THOUSAND = 15;    // 0.015 %
  static constexpr size_t KEEP_ORDERS_ABOVE = 500;           // more kept orders than this ...
  static constexpr size_t KEEP_ORDERS = 200;                 // ... are trimmed to the newest this many
  static constexpr const char* KEPT_SUFFIX = ".unreadable";  // an unreadable account file moved aside

  // Reads the account from state_path, or creates {cash: start_cash, pos: {}, seq: 0,
  // orders: {}} and writes it at once when there is no file. A file that exists but holds no
  // account (torn, empty, not JSON, wrong shape) is moved aside to "<name>.unreadable" (or
  // "-2", "-3", ...: an earlier kept copy is never overwritten) and BrokerError (Korean, naming
  // the kept copy) is thrown; so it is while any kept copy exists, whether or not the file is
  // there: a fresh account must never stand in for the one the ledger was booked on.
  // Throws std::system_error when the file cannot be read, moved aside or written.
  // book: null is the empty book. clock: null is the computer's local clock. random: null is
  // uniform01() seeded from the operating system.
  DemoBroker(std::filesystem::path state_path, std::shared_ptr<const PriceBook> book, Clock clock = nullptr,
             int64_t start_cash = START_CASH, Uniform01 random = nullptr);

  std::string name() const override { return "가상 계좌"; }
  Env env() const override { return Env::Demo; }
  std::string account_masked() const override { return "체험용 가상 계좌"; }

  // price, ask and bid all the code's price on the clock's date (0 when the book has none).
  Quote quote(const std::string& code) override;
  // Every asked code, 0 when the book has no price for it.
  Prices prices(const std::vector<std::string>& codes) override;
  // The book's rows from start to end, both included; empty when the code is not in the book.
  DailyCloses daily_closes(const std::string& code, Date start, Date end) override;
  // Always none: the calendar keeps to weekends and its own list.
  std::optional<OpenDayAnswers> holidays(Date base) override;
  // Held codes with qty above 0; sellable = qty, price on the clock's date, name empty.
  Positions positions() override;
  // The account's cash; the code is ignored.
  int64_t cash(const std::string& code = "") override;
  AccountSummary account_summary() override;
  // Fills at once, whatever the limit price. Refusals change nothing and write nothing:
  // "noprice" (no price on the day), "APBK0013" (cash short of amount plus fee), "APBK1664"
  // (more than held). Throws std::invalid_argument for a qty below 1, and std::system_error
  // when the file cannot be written (the fill stands in memory and reaches the file with the
  // next write).
  OrderHandle order(Side side, const std::string& code, int64_t qty, std::optional<int64_t> price) override;
  // The kept record; an order number not kept answers filled 0 and remaining = handle.qty.
  OrderStatus order_status(const OrderHandle& handle) override;
  // The kept orders of code and side placed on day (orders kept before this list was kept name
  // no code and are left out).
  std::optional<std::vector<ListedOrder>> day_orders(const std::string& code, Side side, Date day) override;
  // Always false: nothing is ever left working.
  bool cancel(const OrderHandle& handle) override;

  const std::filesystem::path& path() const { return path_; }

 private:
  struct Holding {
    int64_t qty = 0;
    double avg = 0.0;
  };
  struct Kept {
    std::string odno;
    OrderStatus status;
    std::string code, side, day;  // "buy"/"sell", YYYYMMDD; empty in orders kept before they were
    int64_t qty = 0;
  };
  struct Account {
    int64_t cash = 0;
    std::vector<std::pair<std::string, Holding>> pos;  // in the order codes were first traded
    int64_t seq = 0;
    std::vector<Kept> orders;  // in placing order
  };

  static std::optional<Account> from_json(const Json& j);
  static int64_t fee_of(int64_t amount);
  static Json to_json(const Account& a);
  Holding& holding(const std::string& code) REQUIRES(mu_);  // created at qty 0 when missing
  // The codes held above 0 valued on day, and the cash of the same moment when asked.
  Positions held(Date day, int64_t* cash) EXCLUDES(mu_);
  Date today() const EXCLUDES(mu_);
  // Writes a snapshot taken under mu_ (ticket from ++taken_); skips it when a newer one is
  // already on disk.
  void write(const std::string& text, uint64_t ticket) EXCLUDES(mu_);

  std::filesystem::path path_;
  TicketedWriter writer_;  // a temporary file of this object's own, the file's shared lock
  std::shared_ptr<const PriceBook> book_;
  Clock clock_;
  Uniform01 random_ GUARDED_BY(mu_);

  Mutex mu_;
  Account acc_ GUARDED_BY(mu_);
  uint64_t taken_ GUARDED_BY(mu_) = 0;
};

// The engine's trial-account factory over this book (an empty book when none is given).
TrialBrokerFactory trial_broker_factory(std::shared_ptr<const PriceBook> book);

}  // namespace pavo
