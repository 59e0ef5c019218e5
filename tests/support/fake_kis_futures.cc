// The futures operations of the KIS stand-in: quotes, balances, order lists, orders and
// cancels of its domestic and overseas futures accounts, and the foreign investors' flow.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "common/numeric.h"
#include "tests/support/fake_kis_server.h"

namespace pavo::testing {
namespace {

const std::string STOCK = "/uapi/domestic-stock/v1";
const std::string FUT = "/uapi/domestic-futureoption/v1";
const std::string OVS = "/uapi/overseas-futureoption/v1";

std::string param(const ReceivedRequest& r, const std::string& key) {
  auto it = r.query.find(key);
  return it == r.query.end() ? "" : it->second;
}

std::string field(const ReceivedRequest& r, const std::string& key) {
  if (!r.body.is_object() || !r.body.contains(key) || !r.body[key].is_string()) return "";
  return r.body[key].get<std::string>();
}

// Figures go out as the firm writes them: text, whole won or dollars with two decimals.
std::string won(double v) { return std::to_string(std::llround(v)); }
std::string dollars(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}
std::string price_text(double v) { return format_double(std::round(v * 1e6) / 1e6); }

// A quote of a series sent without its decimal point: the count of ticks.
std::string overseas_price(const FakeContract& c, double v) {
  if (c.quoted_in_ticks && c.tick > 0) return std::to_string(std::llround(v / c.tick));
  return price_text(v);
}

// Order numbers as the firm lists them: ten digits, zero-padded.
std::string padded(const std::string& odno) { return std::string(10 - std::min<size_t>(10, odno.size()), '0') + odno; }

}  // namespace

FakeFuturesAccount& FakeKisServer::venue_account(const std::string& venue) {
  if (venue != "dom" && venue != "ovs") throw std::invalid_argument("venue: " + venue);
  return venue == "dom" ? dom_ : ovs_;
}

const FakeFuturesAccount& FakeKisServer::venue_account(const std::string& venue) const {
  if (venue != "dom" && venue != "ovs") throw std::invalid_argument("venue: " + venue);
  return venue == "dom" ? dom_ : ovs_;
}

void FakeKisServer::set_contract(const std::string& venue, const std::string& code, const FakeContract& c) {
  auto guard = lock();
  venue_account(venue).set_contract(code, c);
}

void FakeKisServer::set_position(const std::string& venue, const std::string& code, int64_t net, double avg) {
  auto guard = lock();
  auto& book = venue_account(venue).book;
  if (net == 0) {
    book.erase(code);
  } else {
    book[code] = FakeFuturesAccount::Held{net, avg};
  }
}

void FakeKisServer::set_futures_cash(const std::string& venue, double cash) {
  auto guard = lock();
  venue_account(venue).cash = cash;
}

void FakeKisServer::set_market_open(const std::string& venue, bool open) {
  auto guard = lock();
  venue_account(venue).open = open;
}

void FakeKisServer::set_balance_lag(const std::string& venue, int reads) {
  auto guard = lock();
  venue_account(venue).balance_lag = reads;
}

void FakeKisServer::set_empty_balance_reads(const std::string& venue, int reads) {
  auto guard = lock();
  venue_account(venue).empty_balance_reads = reads;
}

void FakeKisServer::set_usdkrw(double won) {
  auto guard = lock();
  usdkrw_ = won;
}

void FakeKisServer::set_order_day(const std::string& ymd) {
  auto guard = lock();
  order_day_ = ymd;
}

void FakeKisServer::lose_next_reply(const std::string& path) {
  auto guard = lock();
  ++lose_reply_[path];
}

void FakeKisServer::set_foreign_flow(const std::string& market, const Json& rows) {
  auto guard = lock();
  foreign_flow_[market] = rows;
}

int64_t FakeKisServer::position(const std::string& venue, const std::string& code) const {
  auto guard = lock();
  return venue_account(venue).net(code);
}

double FakeKisServer::futures_cash(const std::string& venue) const {
  auto guard = lock();
  return venue_account(venue).cash;
}

std::vector<FakeFuturesOrder> FakeKisServer::futures_orders() const {
  auto guard = lock();
  std::vector<FakeFuturesOrder> all = dom_.orders;
  all.insert(all.end(), ovs_.orders.begin(), ovs_.orders.end());
  std::sort(all.begin(), all.end(), [](const FakeFuturesOrder& a, const FakeFuturesOrder& b) {
    return std::stoll(a.odno) < std::stoll(b.odno);
  });
  return all;
}

// Called with the server's lock held.
FakeReply FakeKisServer::futures(const ReceivedRequest& r) {
  const std::string& p = r.path;
  if (p == STOCK + "/quotations/inquire-investor-daily-by-market") {
    auto it = foreign_flow_.find(param(r, "FID_INPUT_ISCD_1"));
    return kis_ok({{"output", it == foreign_flow_.end() ? Json::array() : it->second}});
  }
  if (p == FUT + "/quotations/inquire-price") {
    auto it = dom_.contracts.find(param(r, "FID_INPUT_ISCD"));
    if (it == dom_.contracts.end()) return kis_ok({{"output1", Json::object()}});
    const FakeContract& c = it->second;
    return kis_ok({{"output1",
                    {{"futs_prpr", price_text(c.last)},
                     {"futs_askp1", price_text(c.ask)},
                     {"futs_bidp1", price_text(c.bid)},
                     {"hts_kor_isnm", c.name},
                     {"futs_last_tr_date", c.last_trade}}}});
  }
  if (p == OVS + "/quotations/inquire-price") {
    auto it = ovs_.contracts.find(param(r, "SRS_CD"));
    if (it == ovs_.contracts.end()) return kis_ok({{"output1", Json::object()}});
    const FakeContract& c = it->second;
    return kis_ok({{"output1",
                    {{"last_price", overseas_price(c, c.last)},
                     {"bid_price", overseas_price(c, c.bid)},
                     {"ask_price", overseas_price(c, c.ask)},
                     {"tick_size", price_text(c.tick)},
                     {"trd_to_date", c.last_trade}}}});
  }
  if (p == FUT + "/trading/inquire-balance") return futures_balance(r, "dom");
  if (p == OVS + "/trading/inquire-unpd") return futures_balance(r, "ovs");
  if (p == FUT + "/trading/inquire-ccnl") return futures_orders_list(r, "dom");
  if (p == OVS + "/trading/inquire-ccld") return futures_orders_list(r, "ovs");
  if (p == FUT + "/trading/order") return futures_order(r, "dom");
  if (p == OVS + "/trading/order") return futures_order(r, "ovs");
  if (p == OVS + "/trading/order-rvsecncl") return futures_cancel(r);
  if (p == OVS + "/trading/inquire-deposit") {
    // Asked in dollars the account's own figures; in won the same at the dollar's rate.
    const double rate = param(r, "CRCY_CD") == "TKR" ? usdkrw_ : 1;
    auto money = [&](double v) { return rate == 1 ? dollars(v) : won(v * rate); };
    const double equity = ovs_.equity();
    const double margin = ovs_.margin();
    const double maint = margin * 0.9;
    return kis_ok({{"output",
                    {{"fm_tot_asst_evlu_amt", money(equity)},
                     {"fm_dnca_rmnd", money(ovs_.cash)},
                     {"fm_brkg_mgn_amt", money(margin)},
                     {"fm_mntn_mgn_amt", money(maint)},
                     {"fm_add_mgn_amt", money(std::max(0.0, maint - equity))}}}});
  }
  return kis_refusal("OPSQ0002", "없는 서비스 코드 입니다", 404);
}

FakeReply FakeKisServer::futures_balance(const ReceivedRequest& r, const std::string& venue) {
  FakeFuturesAccount& a = venue_account(venue);
  // A read begins without tr_cont; its later pages list the book it began with.
  std::map<std::string, int64_t>& book = paging_book_[venue];
  if (r.tr_cont.empty()) book = a.balance_read();
  Json rows = Json::array();
  for (const auto& [code, net] : book) {
    const std::string qty = std::to_string(std::llabs(net));
    if (venue == "dom") {
      rows.push_back({{"pdno", "1" + code},
                      {"shtn_pdno", code},
                      {"cblc_qty", qty},
                      {"sll_buy_dvsn_name", net < 0 ? "매도" : "매수"}});
    } else {
      rows.push_back({{"ovrs_futr_fx_pdno", code}, {"fm_ustl_qty", qty}, {"sll_buy_dvsn_cd", net < 0 ? "01" : "02"}});
    }
  }
  if (venue == "ovs") return paged(rows, r, Json::object(), "output", true);
  const double equity = a.equity();
  const double margin = a.margin();
  const Json summary = {{"prsm_dpast", won(equity)},
                        {"tot_dncl_amt", won(a.cash)},
                        {"mgna_tota", won(margin)},
                        {"add_mgna_tota", won(std::max(0.0, margin - equity))},
                        {"ord_psbl_tota", won(std::max(0.0, equity - margin))},
                        {"ord_psbl_cash", won(std::max(0.0, std::min(a.cash, equity) - margin))}};
  return paged(rows, r, {{"output2", summary}}, "output1", true);
}

// The order-fill lists: the domestic one of a span of order days, all orders or those not
// (fully) filled; the overseas one of the order day, all, filled or still working.
FakeReply FakeKisServer::futures_orders_list(const ReceivedRequest& r, const std::string& venue) {
  const std::string day = order_day_.empty() ? today_kst().ymd() : order_day_;
  const std::string filter = param(r, "CCLD_NCCS_DVSN");
  Json rows = Json::array();
  for (auto it = venue_account(venue).orders.rbegin(); it != venue_account(venue).orders.rend(); ++it) {
    const FakeFuturesOrder& o = *it;
    const std::string side = o.side == "sell" ? "01" : "02";
    if (venue == "dom") {
      if (o.ord_dt < param(r, "STRT_ORD_DT") || o.ord_dt > param(r, "END_ORD_DT")) continue;
      if ((filter == "01" && o.filled == 0) || (filter == "02" && o.filled == o.qty)) continue;
      rows.push_back(
          {{"ord_dt", o.ord_dt},
           {"odno", padded(o.odno)},
           {"orgn_odno", ""},
           {"sll_buy_dvsn_cd", side},
           {"trad_dvsn_name", o.side == "sell" ? "매도" : "매수"},
           {"pdno", o.code},
           {"ord_qty", std::to_string(o.qty)},
           {"ord_idx", o.price.empty() ? "0" : o.price},
           {"qty", std::to_string(o.open())},
           {"tot_ccld_qty", std::to_string(o.filled)},
           {"avg_idx", price_text(o.avg())},
           {"tot_ccld_amt", won(o.amount * (dom_.contracts.count(o.code) ? dom_.contracts[o.code].mult : 1))},
           {"rjct_qty", "0"},
           {"ingr_trad_rjct_rson_cd", ""},
           {"ingr_trad_rjct_rson_name", ""}});
    } else {
      if (o.ord_dt != day) continue;
      if ((filter == "02" && o.filled == 0) || (filter == "03" && o.open() == 0)) continue;
      rows.push_back({{"ord_dt", o.ord_dt},
                      {"odno", padded(o.odno)},
                      {"orgn_ord_dt", ""},
                      {"orgn_odno", ""},
                      {"ovrs_futr_fx_pdno", o.code},
                      {"sll_buy_dvsn_cd", side},
                      {"fm_ord_qty", std::to_string(o.qty)},
                      {"fm_ord_pric", o.price},
                      {"fm_ccld_qty", std::to_string(o.filled)},
                      {"fm_ccld_pric", price_text(o.avg())},
                      {"fm_ord_rmn_qty", std::to_string(o.open())}});
    }
  }
  if (venue == "dom") return paged(rows, r, {{"output2", {{"tot_ord_qty", "0"}}}}, "output1", true);
  return paged(rows, r, Json::object(), "output", true);
}

FakeReply FakeKisServer::futures_order(const ReceivedRequest& r, const std::string& venue) {
  const bool dom = venue == "dom";
  const std::string code = field(r, dom ? "SHTN_PDNO" : "OVRS_FUTR_FX_PDNO");
  const bool sell = field(r, "SLL_BUY_DVSN_CD") == "01";
  const std::string qty_text = field(r, dom ? "ORD_QTY" : "FM_ORD_QTY");
  const std::string price = dom ? "" : field(r, "FM_LIMIT_ORD_PRIC");
  const int64_t qty = qty_text.empty() ? 0 : std::stoll(qty_text);
  if (qty <= 0) return kis_refusal("APBK0017", "주문수량을 확인하세요");
  const std::string day = order_day_.empty() ? today_kst().ymd() : order_day_;
  const std::string odno = std::to_string(next_odno_);
  const auto refusal = venue_account(venue).place(sell, code, qty, dom ? std::nullopt : std::optional(std::stod(price)),
                                                  price, day, odno);
  if (refusal == FakeFuturesAccount::Refusal::Closed) return kis_refusal("APBK0919", "장운영시간이 아닙니다");
  if (refusal == FakeFuturesAccount::Refusal::Margin) return kis_refusal("APBK0013", "증거금이 부족합니다");
  ++next_odno_;
  return kis_ok({{"output", {{"ORD_DT", day}, {"ODNO", odno}, {"ORD_TMD", "101500"}}}});
}

FakeReply FakeKisServer::futures_cancel(const ReceivedRequest& r) {
  const std::string odno = strip_zeros(field(r, "ORGN_ODNO"));
  if (!ovs_.cancel(field(r, "ORGN_ORD_DT"), odno)) return kis_refusal("OPSQ3003", "취소 가능한 주문이 없습니다");
  return kis_ok({{"output", {{"ORD_DT", field(r, "ORGN_ORD_DT")}, {"ODNO", std::to_string(next_odno_++)}}}});
}

}  // namespace pavo::testing
