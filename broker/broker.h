// The broker contract: what every securities account looks like to the engine, the order
// executor, the sleeves and the screen, whichever firm (or the trial account) stands behind
// it, and the one error type of every broker. The helpers with which adapters read replies
// are in broker/reply.h.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"
#include "common/kst_time.h"

namespace pavo {

// What a broker's failure means to its callers. The text form (code_text) exists only where
// a code is stored or shown; every decision compares the kind.
enum class BrokerErrorKind : uint8_t {
  Uncertain,     // no definite refusal: for an order or a cancel its outcome is unknown
  Schema,        // a reply lacked a value a decision rests on, or held one that is no number
  Busy,          // the adapter used up its attempts
  NoPrice,       // the trial account has no price for the code
  Maintenance,   // the firm's service answered with a maintenance page
  Warning,       // an order ended with the firm's warning and no accepted order number
  Unsure,        // the executor could not confirm an order's outcome (never an adapter)
  NoMoney,       // not enough orderable money
  NoSellable,    // not enough sellable quantity
  MarketClosed,  // outside market hours
  Firm,          // any other refusal, named by the firm's own code
};

// The code text of a kind: "" for Uncertain, "schema", "busy", "noprice", "maint", "warn",
// "unsure", "APBK0013", "APBK1664", "APBK0919"; "" for Firm, whose text is the firm's code.
std::string_view code_text(BrokerErrorKind kind);

// The one error of every broker object. The message is Korean text for the investor and the
// error's only text form.
class BrokerError : public std::runtime_error {
 public:
  explicit BrokerError(const std::string& msg, BrokerErrorKind kind = BrokerErrorKind::Uncertain)
      : std::runtime_error(msg), kind_(kind) {}
  // A firm's refusal under its own code (msg_cd): the codes the contract names take their
  // kind, any other non-empty code is Firm, an empty one Uncertain. The code is kept as given.
  static BrokerError refusal(const std::string& msg, std::string firm_code);

  BrokerErrorKind kind() const { return kind_; }
  bool is(BrokerErrorKind kind) const { return kind_ == kind; }
  // The firm's own code as it answered, "" when the error did not come from a firm's code.
  const std::string& firm_code() const { return firm_code_; }
  // The text stored or shown for this error: the kind's code text, or the firm's code for
  // Firm.
  std::string code() const;
  // Adapters make an error Uncertain when an order's outcome must be reported as unknown.
  void set_kind(BrokerErrorKind kind) { kind_ = kind; }
  // The firm answered and did not take the request: it may be sent again.
  bool definite() const { return kind_ != BrokerErrorKind::Uncertain; }

 private:
  BrokerErrorKind kind_;
  std::string firm_code_;
};

inline const std::string SCHEMA_MSG = "증권사 응답 형식이 바뀌었습니다. 새 버전을 기다려 주세요.";

enum class Side : uint8_t { Buy, Sell };
// "buy" or "sell": a side's text in the store's rows and files.
std::string_view side_text(Side side);
// The side a stored text names; none for any other text.
std::optional<Side> side_from_text(std::string_view text);

// The account a broker trades: the firm's real or mock account, or the trial account.
enum class Env : uint8_t { Real, Mock, Demo };
// "real", "mock" or "demo": an env's text in settings.json and the registry's rows.
std::string_view env_text(Env env);
// The env a stored text names; none for any other text.
std::optional<Env> env_from_text(std::string_view text);

// Money in whole won unless said otherwise; 0 means no price known.
struct Quote {
  int64_t price = 0;
  int64_t ask = 0;
  int64_t bid = 0;
};

struct Position {
  int64_t qty = 0;       // above 0; codes held at 0 are not listed
  int64_t sellable = 0;
  double avg = 0.0;
  int64_t price = 0;
  int64_t value = 0;
  std::string name;
};

struct AccountSummary {
  int64_t total = 0;
  int64_t deposit = 0;
  int64_t stocks = 0;
  int64_t cash = 0;
  int64_t holdings = 0;
};

struct OrderHandle {
  std::string odno;
  std::string org;
  std::string code;
  Side side = Side::Buy;
  int64_t qty = 0;
  std::optional<int64_t> price;  // none for a market order
  std::string date;              // YYYYMMDD
};

struct OrderStatus {
  int64_t filled = 0;
  int64_t amount = 0;
  double avg = 0.0;
  int64_t remaining = 0;
  bool missing = false;  // true only when the firm's list does not show the order
};

using Prices = std::map<std::string, int64_t>;
using Positions = std::map<std::string, Position>;
using DailyCloses = std::vector<std::pair<Date, double>>;  // dates ascending and unique, closes > 0
using OpenDayAnswers = std::map<Date, bool>;

// Every operation raises BrokerError on failure unless said otherwise. One object is shared
// by the engine thread, rebalance threads and the screen's threads: implementations are
// thread-safe.
class Broker {
 public:
  virtual ~Broker() = default;

  // The firm's Korean display name ("한국투자증권", ...; the trial account "가상 계좌").
  virtual std::string name() const = 0;
  // Demo only for the trial account.
  virtual Env env() const = 0;
  virtual std::string account_masked() const = 0;

  virtual Quote quote(const std::string& code) = 0;
  // A code may be missing or 0 when the firm gave no price; callers treat both alike.
  virtual Prices prices(const std::vector<std::string>& codes) = 0;
  virtual DailyCloses daily_closes(const std::string& code, Date start, Date end) = 0;
  // Open-day answers from base on, or none when the firm offers no such answer.
  virtual std::optional<OpenDayAnswers> holidays(Date base) = 0;
  virtual Positions positions() = 0;
  // Whole won that can be spent on buys; an empty code means the adapter's own default.
  virtual int64_t cash(const std::string& code = "") = 0;
  virtual AccountSummary account_summary() = 0;
  // price none for a market order.
  virtual OrderHandle order(Side side, const std::string& code, int64_t qty, std::optional<int64_t> price) = 0;
  virtual OrderStatus order_status(const OrderHandle& handle) = 0;
  // True when the firm accepted the cancel of what remained. Adapters that look the order up
  // first may let that lookup's failure escape: callers catch every error around it.
  virtual bool cancel(const OrderHandle& handle) = 0;
};

// The profile's one access-token record (kept in the vault), shared by the stock adapter and
// the futures clients of the same app key: load gives the record or none, save replaces it.
struct TokenStore {
  std::function<std::optional<Json>()> load;
  std::function<void(const Json&)> save;
};

// What a firm's adapter is built from.
struct Credentials {
  std::string appkey;
  std::string appsecret;
  std::string account;
};

// Builds a firm's adapter by broker id. The engine only holds this; whoever builds the engine
// (the program, a test, a tool) hands in the firms' registry.
using BrokerRegistry = std::function<std::shared_ptr<Broker>(const std::string& broker_id, Env env,
                                                             const Credentials& creds, const TokenStore& tokens)>;
// Builds the trial account kept in account_file, on the engine's clock.
using TrialBrokerFactory =
    std::function<std::shared_ptr<Broker>(const std::filesystem::path& account_file, const Clock& clock)>;

}  // namespace pavo
