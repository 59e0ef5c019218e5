// Korea Investment & Securities stock account through the firm's Open API (REST over
// HTTPS), real or mock trading. Its request gate (token through the token store, spacing,
// six attempts, throttling and token codes, no resend of an order after a transport
// failure) and its paging are the pattern the other firms' adapters follow, and the
// futures client builds on them.
//
// Thread-safety: one object is shared by the engine, rebalance and screen threads. The
// token slot and the spacer guard themselves; the mutex guards only the gap. No lock is
// held while a request is in flight.
#pragma once

#include <atomic>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "adapters/adapter_deps.h"
#include "adapters/request_gate.h"
#include "common/mutex.h"
#include "broker/broker.h"
#include "broker/day_orders.h"

namespace pavo {

namespace kis {
// Production and mock-trading base addresses (scheme, host and port), settings of the build.
const std::string& URL(Env env);
// Path prefix of every stock operation (the futures client uses it too).
inline const std::string STOCK = "/uapi/domestic-stock/v1";
// Firm code -> text shown to the investor in place of the firm's own message.
const std::map<std::string, std::string>& FRIENDLY();
// Firm code -> the broker contract's kind for the same refusal, so that callers stop on it
// as at every firm; the firm's message and its own code stay in the text.
const std::map<std::string, BrokerErrorKind>& CONTRACT_CODES();
}  // namespace kis

class KisBroker : public Broker, public DayOrders {
 public:
  static constexpr const char* NAME = "한국투자증권";
  static constexpr int MAX_PAGES = 20;
  using Params = HttpFields;

  // env Real or Mock (Demo: std::invalid_argument naming it); account as typed, 10 digits
  // once "-" and blanks are gone (else an uncoded BrokerError). Sends nothing.
  KisBroker(Env env, const std::string& appkey, const std::string& appsecret, const std::string& account,
            TokenStore token_store = {}, double timeout = 10.0, AdapterDeps deps = {});

  std::string name() const override { return NAME; }
  Env env() const override { return env_; }
  // "****" + the last four of the first eight digits + "-" + the product code.
  std::string account_masked() const override;

  Quote quote(const std::string& code) override;
  Prices prices(const std::vector<std::string>& codes) override;
  DailyCloses daily_closes(const std::string& code, Date start, Date end) override;
  // The firm's holiday table from base on (real env); the mock env sends nothing: none.
  std::optional<OpenDayAnswers> holidays(Date base) override;
  Positions positions() override;
  // Orderable money without a receivable; code "" asks for "069500".
  int64_t cash(const std::string& code = "") override;
  AccountSummary account_summary() override;
  // A reply without an order number raises an uncoded BrokerError: the order may stand.
  OrderHandle order(Side side, const std::string& code, int64_t qty, std::optional<int64_t> price) override;
  OrderStatus order_status(const OrderHandle& handle) override;
  // The day's orders of the code and side from the same daily list, asked without a number.
  std::optional<std::vector<ListedOrder>> day_orders(const std::string& code, Side side, Date day) override;
  // Never raises a BrokerError: false on any.
  bool cancel(const OrderHandle& handle) override;

  // One request through the gate: returns the parsed reply and the reply header tr_cont.
  // method "GET" (params as query) or "POST" (body as JSON, sent when not empty).
  // Raises BrokerError as the firm's code, "busy" after six attempts, or uncoded on a
  // transport failure (at once for a POST: the order may have reached the firm).
  std::pair<Json, std::string> call(const std::string& method, const std::string& path,
                                    const std::string& tr_id, const Params& params = {},
                                    const Json& body = Json::object(), const std::string& tr_cont = "")
      EXCLUDES(mx_);
  // GET pages of one list (up to 20): the rows under key of every page, the next page
  // asked with fk/nk from the reply's lower-case fields and tr_cont "N" while the reply
  // flags "M" or "F". strict: a missing or non-list value is a "schema" error; otherwise
  // it reads as no rows.
  Json pages(const std::string& path, const std::string& tr_id, Params params, const std::string& key,
              const std::string& fk = "CTX_AREA_FK100", const std::string& nk = "CTX_AREA_NK100",
              bool strict = true);
  // An access token: the stored record when it is this env's and key's and more than an
  // hour from expiry (local time), unless forced; else a new one, saved to the store. A
  // store that fails to load counts as holding no token; one that fails to save leaves the
  // token to this object's memory. Either is logged once per object, never the token.
  std::string access_token(bool force = false) EXCLUDES(mx_);

  // Least seconds between two request starts (0.07 real, 1.05 mock).
  double gap() const EXCLUDES(mx_);
  void set_gap(double seconds) EXCLUDES(mx_);
  const std::string& cano() const { return cano_; }
  const std::string& prod() const { return prod_; }

 private:
  std::string current_token();
  std::pair<Json, Json> balance();
  Json day_rows(const std::string& code, Side side, const std::string& day, const std::string& odno,
                bool oldest_first);
  static OrderStatus row_status(const Json& row);
  std::string send_tr_id(const std::string& tr_id) const;
  void store_trouble(const std::string& what, const std::exception& e);

  Env env_;
  std::string base_;
  std::string key_;
  std::string sec_;
  std::string cano_;
  std::string prod_;
  double timeout_;
  TokenStore store_;
  AdapterDeps deps_;

  TokenSlot token_;
  std::unique_ptr<RequestSpacer> spacer_;  // made once the injected clock and sleep are settled
  mutable Mutex mx_;
  double gap_ GUARDED_BY(mx_);
  std::atomic<bool> store_trouble_logged_{false};
};

}  // namespace pavo
