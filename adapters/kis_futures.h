// A futures account at Korea Investment & Securities: domestic futures and options (product
// code 03) or overseas futures and options (08), opened with the profile's stock app key and
// secret. It is a KisBroker: the same token (shared through the token store), the same
// request gate (mock rule, spacing, attempts, throttling and token codes, no resend of an
// order after a transport failure, friendly texts) and the same paging. It also reads the
// foreign investors' daily net buying of the two Korean stock markets.
//
// Money is whole won for the domestic account and for overseas deposits asked in won, US
// dollars with fractions for the overseas account asked in dollars. Quantities are signed
// contract counts: buy positive, sell negative. An account figure a sleeve sizes or closes
// positions by (equity, margin, deposit) is never guessed: a reply without it is a
// "schema" BrokerError, as a book without its position list is.
//
// Thread-safety: as KisBroker; one client may serve the engine thread and screen threads.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "adapters/kis_broker.h"

namespace pavo {

namespace kis {
// Path prefixes of the domestic and the overseas futures operations.
inline const std::string FUT = "/uapi/domestic-futureoption/v1";
inline const std::string OVS = "/uapi/overseas-futureoption/v1";
}  // namespace kis

enum class FuturesKind : uint8_t { Domestic, Overseas };

// Net signed contracts per code; codes without a position are absent.
using FuturesPositions = std::map<std::string, int64_t>;

struct DomQuote {
  double price = 0;                // 0 when missing
  std::string name;                // the code when the reply names nothing
  std::optional<Date> last_trade;  // the contract's last trading day; none when blank
};

struct DomCash {
  int64_t deposit = 0;
  int64_t orderable = 0;
};

struct DomAccount {
  int64_t equity = 0;      // estimated deposited assets, valuation gains and losses included
  int64_t margin = 0;      // total margin
  int64_t add_margin = 0;  // additional margin called; 0 when the reply leaves it blank
};

struct OvsQuote {
  double last = 0;
  double bid = 0;
  double ask = 0;
  double tick = 0.001;
  std::string expiry;
};

struct OvsRawQuote {
  double last = 0;
  double bid = 0;
  double ask = 0;
};

struct OvsAccount {
  double equity = 0;      // total asset valuation
  double margin = 0;      // brokerage margin
  double maint = 0;       // maintenance margin; 0 when the reply leaves it blank
  double add_margin = 0;  // additional margin; 0 when the reply leaves it blank
};

// What ovs_cancel needs of an order; each empty when the reply lacked it.
struct OvsOrder {
  std::string ord_dt;
  std::string odno;
};

// One order as the firm's order list shows it. Counts are contracts without sign.
struct FuturesOrderState {
  std::string ord_dt;  // YYYYMMDD
  std::string odno;    // as listed, leading zeros kept
  std::string code;
  Side side = Side::Buy;
  int64_t qty = 0;       // ordered
  int64_t filled = 0;    // filled so far
  int64_t open = 0;      // still working at the exchange; 0 once filled, cancelled, refused or expired
  double avg_price = 0;  // average fill price as listed (no unit fixing); 0 when nothing filled
  std::string refusal;   // the exchange's reason when it refused the order (domestic), else ""
};

// What became of a cancel.
enum class CancelOutcome : uint8_t {
  Cancelled,    // the firm took the cancel of the remainder
  AlreadyGone,  // nothing was left to cancel: the order had filled, been cancelled or expired
  Unknown,      // the request failed and the firm's list did not show the order done: it may still work
};

// The connection check of the setup screens. orderable only for a domestic account.
struct FuturesSummary {
  int64_t deposit = 0;
  std::optional<int64_t> orderable;
  FuturesPositions positions;
};

class KisFutures : public KisBroker {
 public:
  // As KisBroker's constructor (std::invalid_argument for an env other than Real or Mock,
  // the account text as an uncoded BrokerError); besides, an uncoded BrokerError for a
  // product code other than 03 or 08 and for an 08 account outside the real env (the firm
  // has no overseas mock service). Sends nothing.
  KisFutures(Env env, const std::string& appkey, const std::string& appsecret, const std::string& account,
             TokenStore token_store = {}, double timeout = 10.0, AdapterDeps deps = {});

  FuturesKind kind() const { return kind_; }

  // Every operation raises BrokerError as the request gate does. The domestic ones are meant
  // for a Domestic client and the overseas ones for an Overseas client; nothing checks it.

  // Foreign net buying in million won per date, KOSPI and KOSDAQ added, for the open days
  // the firm returns up to upto (some 300). Two calls; sends no account fields.
  std::map<Date, double> foreign_flow(Date upto);
  // Index futures (A01, A05) are asked under market division "F", others under "CF". A
  // last trading day that is neither blank nor YYYYMMDD raises std::invalid_argument.
  DomQuote dom_quote(const std::string& code);
  // Over every page of the balance. A page without its position list raises the "schema"
  // BrokerError: a book read as empty would be opened twice.
  FuturesPositions dom_positions();
  // Raise the "schema" BrokerError when the deposit (dom_cash) or the equity or total margin
  // (dom_account) is missing or no number. The orderable amount and the additional margin
  // read leniently: the firm leaves them blank when there is none.
  DomCash dom_cash();
  DomAccount dom_account();
  // Best-limit, immediate-or-cancel: fills only against the best opposite quote, the rest
  // is cancelled by the exchange; read dom_positions after a while to learn what filled.
  // Returns the order number, "" when the reply has none.
  std::string dom_order(Side side, const std::string& code, int64_t qty);
  // The order of that number placed on day (the engine's date in Korea), read from the
  // firm's order-fill list of the day over every page; none when the list does not show it.
  // Order numbers compare without leading zeros. A list or a count that is missing raises
  // the "schema" BrokerError: a fill read as none would be ordered again.
  std::optional<FuturesOrderState> dom_order_fill(const std::string& odno, Date day);
  // The orders of day that still work (open > 0), over every page; schema errors as above.
  std::vector<FuturesOrderState> dom_open_orders(Date day);
  // Prices above 100 with a tick below 1 arrive as tick counts and are scaled by the tick
  // (6 decimals); a missing or zero tick is 0.001.
  OvsQuote ovs_quote(const std::string& code);
  // The same request, the prices as received.
  OvsRawQuote ovs_quote_raw(const std::string& code);
  // A missing or unreadable equity or brokerage margin raises the "schema" BrokerError.
  OvsAccount ovs_account();
  // Over every page of the open contracts; a page without its list is a "schema" error.
  FuturesPositions ovs_positions();
  // A day limit order, the price written with as many decimals as the tick has (none for a
  // tick of 1 or more).
  OvsOrder ovs_order(Side side, const std::string& code, int64_t qty, double price, double tick);
  // The order of that date and number from the firm's list of the current trading day's
  // orders, over every page; none when the list does not show it (also an order of an
  // earlier day). Schema errors as dom_order_fill.
  std::optional<FuturesOrderState> ovs_order_fill(const std::string& ord_dt, const std::string& odno);
  // The current trading day's orders that still work (open > 0), over every page.
  std::vector<FuturesOrderState> ovs_open_orders();
  // Cancels the whole remainder. When the cancel fails (a refusal or a lost reply) the
  // firm's order list decides: AlreadyGone when it shows the order with nothing working,
  // else Unknown. Never raises a BrokerError.
  CancelOutcome ovs_cancel(const std::string& ord_dt, const std::string& odno);
  // The overseas account's deposit in whole won; a reply without it raises the "schema"
  // BrokerError.
  int64_t ovs_deposit();
  // Domestic: dom_cash and dom_positions; overseas: ovs_deposit and ovs_positions.
  FuturesSummary summary();

 private:
  Json dom_balance_summary();
  Json ovs_deposit_output(const std::string& currency);
  // The firm's order lists: domestic of one day, overseas of the current trading day;
  // filter is the firm's all / not-filled division code.
  std::vector<FuturesOrderState> dom_orders(Date day, const std::string& filter);
  std::vector<FuturesOrderState> ovs_orders(const std::string& filter);

  FuturesKind kind_;
};

}  // namespace pavo
