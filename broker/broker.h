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

// The one error of every broker object. code "" means no definite refusal: for an order or
// a cancel its outcome is uncertain. Other codes: "schema", "busy", "noprice", "maint",
// "warn", "unsure", "APBK0013", "APBK1664", "APBK0919" or a firm's own code.
class BrokerError : public std::runtime_error {
 public:
  explicit BrokerError(const std::string& msg, std::string code = "")
      : std::runtime_error(msg), code_(std::move(code)) {}
  const std::string& code() const { return code_; }
  // Adapters empty the code when an order's outcome must be reported as uncertain.
  void set_code(std::string code) { code_ = std::move(code); }
  // The firm answered and did not take the request: it may be sent again.
  bool definite() const { return !code_.empty(); }

 private:
  std::string code_;
};

inline const std::string SCHEMA_MSG = "증권사 응답 형식이 바뀌었습니다. 새 버전을 기다려 주세요.";

// Codes that callers test; they must be given exactly so.
namespace codes {
inline constexpr const char* SCHEMA = "schema";
inline constexpr const char* BUSY = "busy";
inline constexpr const char* NO_PRICE = "noprice";
inline constexpr const char* UNSURE = "unsure";
inline constexpr const char* NO_MONEY = "APBK0013";
inline constexpr const char* NO_SELLABLE = "APBK1664";
inline constexpr const char* CLOSED = "APBK0919";
}  // namespace codes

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
  std::string side;              // "buy" or "sell"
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
  // "real", "mock", or "demo" for the trial account.
  virtual std::string env() const = 0;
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
  // side "buy" or "sell"; price none for a market order.
  virtual OrderHandle order(const std::string& side, const std::string& code, int64_t qty,
                            std::optional<int64_t> price) = 0;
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
using BrokerRegistry = std::function<std::shared_ptr<Broker>(const std::string& broker_id, const std::string& env,
                                                             const Credentials& creds, const TokenStore& tokens)>;
// Builds the trial account kept in account_file, on the engine's clock.
using TrialBrokerFactory =
    std::function<std::shared_ptr<Broker>(const std::filesystem::path& account_file, const Clock& clock)>;

}  // namespace pavo
