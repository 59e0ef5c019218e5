// LS Securities stock account through the firm's OPEN API (REST over HTTPS). Real and mock
// trading share one address; the key decides which the firm serves, and the firm binds each
// key to one account, so no request carries the account number. Every request is a POST
// naming its transaction code (TR) in the tr_cd header with one JSON input block.
//
// Thread-safety: one object is shared by the engine, rebalance and screen threads. The
// token slot and the spacer guard themselves (spacing is kept per TR); no lock is held
// while a request is in flight.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "adapters/adapter_deps.h"
#include "adapters/firm_kit.h"
#include "adapters/request_gate.h"
#include "broker/broker.h"
#include "broker/day_orders.h"

namespace pavo {

namespace ls {
// The OPEN API address (the same for real and mock), a setting of the build.
const std::string& BASE();
// TR -> path below BASE.
const std::map<std::string, std::string>& PATH();
// TR -> least seconds between the starts of two requests of that TR; other TRs 0.5.
double gap(const std::string& tr);
// Reply codes that mean success for a read.
bool ok_code(const std::string& code);
inline const std::string KEY_BAD = "APP KEY 또는 SECRET KEY가 올바르지 않습니다.";
// Firm code -> text shown in place of the firm's message.
const std::map<std::string, std::string>& FRIENDLY();
// A refusal onto the contract's codes by the words of the firm's message; otherwise the
// firm's code as received.
std::string normalise(const std::string& code, const std::string& msg);
}  // namespace ls

class LsBroker : public Broker, public DayOrders {
 public:
  static constexpr const char* NAME = "LS증권";
  static constexpr int MAX_PAGES = 20;

  // env Real or Mock (else std::invalid_argument naming it); the account keeps its digits,
  // fewer than 8 raise an uncoded BrokerError. Sends nothing.
  LsBroker(Env env, const std::string& appkey, const std::string& appsecret, const std::string& account,
           TokenStore token_store = {}, double timeout = 10.0, AdapterDeps deps = {});

  std::string name() const override { return NAME; }
  Env env() const override { return env_; }
  // "****" + the last four digits.
  std::string account_masked() const override;

  Quote quote(const std::string& code) override;
  // Up to 50 codes a request; a code the firm prices at 0 or leaves out is asked by quote.
  Prices prices(const std::vector<std::string>& codes) override;
  DailyCloses daily_closes(const std::string& code, Date start, Date end) override;
  // The calendar keeps its own list: none.
  std::optional<OpenDayAnswers> holidays(Date base) override;
  Positions positions() override;
  // The orderable money that creates no receivable; code is not used.
  int64_t cash(const std::string& code = "") override;
  AccountSummary account_summary() override;
  // A reply without an order number raises an uncoded BrokerError: the order may stand.
  OrderHandle order(Side side, const std::string& code, int64_t qty, std::optional<int64_t> price) override;
  OrderStatus order_status(const OrderHandle& handle) override;
  // Today's orders of the code and side from the same list, read without their numbers;
  // none for another day.
  std::optional<std::vector<ListedOrder>> day_orders(const std::string& code, Side side, Date day) override;
  // Looks the order up first (its failure escapes); false when nothing remains or the
  // cancel is refused.
  bool cancel(const OrderHandle& handle) override;

  // One request through the gate: the parsed reply and the next continuation key (the
  // reply's tr_cont_key when its tr_cont is "Y", else ""). cont: the key of the previous
  // page; more: a list continued through a field of the input block, flagged even when
  // cont is empty. Raises BrokerError: the firm's code (normalised), "busy" after six
  // attempts, or uncoded on a transport failure (at once for an order or a cancel), an
  // unreadable reply, or an order reply without an order number.
  std::pair<Json, std::string> call(const std::string& tr, const Json& inblock, const std::string& cont = "",
                                    bool more = false);
  // The stored token when it is this firm's, env's and key's and more than 10 minutes from
  // expiry (local time), unless forced; else a new one, saved with an expiry no later than
  // the next 07:00 local time.
  std::string access_token(bool force = false);

 private:
  std::string current_token();
  std::pair<Json, Json> balance();
  Json orderable();
  int64_t cash_in(const Json& block);
  std::optional<Json> order_row(const OrderHandle& handle);
  void each_order_row(const std::string& code, const std::function<bool(const Json&)>& visit);
  static OrderStatus row_status(const Json& row);

  Env env_;
  std::string key_;
  std::string sec_;
  double timeout_;
  TokenStore store_;
  AdapterDeps deps_;
  StoreTrouble store_trouble_;
  std::string acct_;
  std::string base_;

  TokenSlot token_;
  std::unique_ptr<RequestSpacer> spacer_;
};

}  // namespace pavo
