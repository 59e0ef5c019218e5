// A stand-in for Korea Investment & Securities' Open API on 127.0.0.1 (random port): the
// token service, the stock operations the adapter uses, and a small simulated account in
// which marketable orders fill; beside it a domestic and an overseas futures account that
// trade as the firm's do. Tests script exceptional replies per path and tr_id and read back
// every request received.
//
// Thread-safe: the server answers on its own threads while the test configures it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/support/fake_firm_server.h"
#include "tests/support/fake_futures_account.h"

namespace pavo::testing {

// Replies as the firm words them: success with the given fields added, a refusal under the
// firm's code, and a body cut off halfway (a transport failure).
FakeReply kis_ok(Json extra = Json::object());
FakeReply kis_refusal(const std::string& code, const std::string& msg, int status = 200);

class FakeKisServer : public FakeFirmServer {
 public:
  // Scripted replies (script()) are keyed by path and the tr_id as received ("" for the
  // token service).
  FakeKisServer();
  ~FakeKisServer() override;

  // Token service: the expiry text of issued tokens ("2099-12-31 23:59:59" by default);
  // expire_tokens makes every token issued so far answer EGW00123.
  void set_token_expiry(const std::string& text);
  void expire_tokens();
  int tokens_issued() const;

  // The simulated account.
  void set_cash(int64_t won);
  void set_quote(const std::string& code, int64_t price, int64_t ask, int64_t bid);
  void set_holding(const std::string& code, int64_t qty, double avg, const std::string& name);
  void set_daily_close(const std::string& code, Date day, double close);
  void set_open_day(Date day, bool open);
  // Rows per page of the balance and order lists (paging by tr_cont "M").
  void set_page_size(size_t rows);
  int64_t cash() const;
  int64_t held(const std::string& code) const;
  std::vector<FakeOrder> orders() const;

  // The futures accounts, domestic ("dom") and overseas ("ovs"), each a FakeFuturesAccount:
  // quotes and contracts, positions with their average price, a deposit (won domestic,
  // dollars overseas), the market's hours, and the balance's lag and empty reads. Balances
  // list one row per code (a sell row named "매도" on the domestic side, "01" overseas),
  // paged by the page size with the continuation keys padded by blanks as the firm sends
  // them; a key that does not come back exactly is refused. Order lists show the orders
  // of the order day. A domestic order is a best-limit immediate-or-cancel order, an
  // overseas one a day limit order. Refusals: a closed market "APBK0919", too little
  // margin "APBK0013", nothing left to cancel "OPSQ3003".
  void set_contract(const std::string& venue, const std::string& code, const FakeContract& c);
  void set_position(const std::string& venue, const std::string& code, int64_t net, double avg);
  void set_futures_cash(const std::string& venue, double cash);
  void set_market_open(const std::string& venue, bool open);
  void set_balance_lag(const std::string& venue, int reads);
  void set_empty_balance_reads(const std::string& venue, int reads);
  // Won per dollar for the overseas account's figures asked in won (1300 by default).
  void set_usdkrw(double won);
  // The date orders are placed and listed under (YYYYMMDD; Korea's date today by default).
  void set_order_day(const std::string& ymd);
  // The next request to path is answered as usual, then its reply is cut off: the firm
  // acted on it and the caller cannot know.
  void lose_next_reply(const std::string& path);
  void set_foreign_flow(const std::string& market, const Json& rows);  // "KSP" or "KSQ"
  int64_t position(const std::string& venue, const std::string& code) const;
  double futures_cash(const std::string& venue) const;
  // Every futures order placed, both accounts, in order of their numbers.
  std::vector<FakeFuturesOrder> futures_orders() const;

 private:
  FakeReply answer(const ReceivedRequest& r) override;
  FakeReply reply_to(const ReceivedRequest& r);
  FakeReply token(const ReceivedRequest& r);
  FakeReply order_cash(const ReceivedRequest& r);
  FakeReply cancel(const ReceivedRequest& r);
  FakeReply balance(const ReceivedRequest& r);
  FakeReply daily_ccld(const ReceivedRequest& r);
  FakeReply paged(const Json& rows, const ReceivedRequest& r, Json extra, const std::string& list_key,
                  bool padded_keys = false);
  FakeReply futures(const ReceivedRequest& r);
  FakeReply futures_order(const ReceivedRequest& r, const std::string& venue);
  FakeReply futures_cancel(const ReceivedRequest& r);
  FakeReply futures_balance(const ReceivedRequest& r, const std::string& venue);
  FakeReply futures_orders_list(const ReceivedRequest& r, const std::string& venue);
  FakeFuturesAccount& venue_account(const std::string& venue);
  const FakeFuturesAccount& venue_account(const std::string& venue) const;

  // Guarded by the server's lock.
  std::vector<std::string> tokens_;
  size_t valid_from_ = 0;
  std::string token_expiry_ = "2099-12-31 23:59:59";
  FakeAccount account_;
  std::map<Date, bool> open_days_;
  size_t page_size_ = 50;
  FakeFuturesAccount dom_{"dom"};
  FakeFuturesAccount ovs_{"ovs"};
  double usdkrw_ = 1300;
  std::string order_day_;
  int64_t next_odno_ = 90001;
  std::map<std::string, int> lose_reply_;
  std::map<std::string, Json> foreign_flow_;
  // The balance a paged read began with, so that its later pages list the same book.
  std::map<std::string, std::map<std::string, int64_t>> paging_book_;
};

}  // namespace pavo::testing
