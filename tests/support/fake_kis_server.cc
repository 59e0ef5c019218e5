#include "tests/support/fake_kis_server.h"

#include <httplib.h>

#include <algorithm>
#include <stdexcept>

#include "common/numeric.h"
#include "common/text.h"

namespace pavo::testing {
namespace {

const std::string STOCK = "/uapi/domestic-stock/v1";
const std::string FUT = "/uapi/domestic-futureoption/v1";
const std::string OVS = "/uapi/overseas-futureoption/v1";

Json ok(Json extra = Json::object()) {
  Json j = {{"rt_cd", "0"}, {"msg_cd", "MCA00000"}, {"msg1", "정상처리 되었습니다."}};
  for (auto& [k, v] : extra.items()) j[k] = v;
  return j;
}

FakeReply refuse(const std::string& code, const std::string& msg, int status = 200) {
  FakeReply r;
  r.status = status;
  r.body = {{"rt_cd", "1"}, {"msg_cd", code}, {"msg1", msg}};
  return r;
}

std::string n(int64_t v) { return std::to_string(v); }

std::string query(const ReceivedRequest& r, const std::string& key) {
  auto it = r.query.find(key);
  return it == r.query.end() ? "" : it->second;
}

std::string body_text(const ReceivedRequest& r, const std::string& key) {
  if (!r.body.is_object() || !r.body.contains(key) || !r.body[key].is_string()) return "";
  return r.body[key].get<std::string>();
}

int64_t body_int(const ReceivedRequest& r, const std::string& key) {
  const std::string t = body_text(r, key);
  return t.empty() ? 0 : std::stoll(t);
}

}  // namespace

FakeReply kis_ok(Json extra) {
  FakeReply r;
  r.body = ok(std::move(extra));
  return r;
}

FakeReply kis_refusal(const std::string& code, const std::string& msg, int status) {
  return refuse(code, msg, status);
}

FakeKisServer::FakeKisServer() : FakeFirmServer("tr_id") {}

// Stop before the members the handler reads go away.
FakeKisServer::~FakeKisServer() { stop(); }

void FakeKisServer::set_token_expiry(const std::string& text) {
  auto guard = lock();
  token_expiry_ = text;
}

void FakeKisServer::expire_tokens() {
  auto guard = lock();
  valid_from_ = tokens_.size();
}

int FakeKisServer::tokens_issued() const {
  auto guard = lock();
  return static_cast<int>(tokens_.size());
}

void FakeKisServer::set_cash(int64_t won) {
  auto guard = lock();
  account_.cash = won;
}

void FakeKisServer::set_quote(const std::string& code, int64_t price, int64_t ask, int64_t bid) {
  auto guard = lock();
  account_.quotes[code] = FakeAccount::Quote{price, ask, bid};
}

void FakeKisServer::set_holding(const std::string& code, int64_t qty, double avg, const std::string& name) {
  auto guard = lock();
  account_.holdings[code] = FakeAccount::Holding{qty, avg, name};
}

void FakeKisServer::set_daily_close(const std::string& code, Date day, double close) {
  auto guard = lock();
  account_.closes[code][day] = close;
}

void FakeKisServer::set_open_day(Date day, bool open) {
  auto guard = lock();
  open_days_[day] = open;
}

void FakeKisServer::set_page_size(size_t rows) {
  auto guard = lock();
  page_size_ = rows;
}

int64_t FakeKisServer::cash() const {
  auto guard = lock();
  return account_.cash;
}

int64_t FakeKisServer::held(const std::string& code) const {
  auto guard = lock();
  return account_.held(code);
}

std::vector<FakeOrder> FakeKisServer::orders() const {
  auto guard = lock();
  return account_.orders;
}

// Called with the server's lock held.
FakeReply FakeKisServer::answer(const ReceivedRequest& r) {
  FakeReply reply = reply_to(r);
  if (auto it = lose_reply_.find(r.path); it != lose_reply_.end() && it->second > 0) {
    --it->second;
    reply.cut = true;
  }
  return reply;
}

FakeReply FakeKisServer::reply_to(const ReceivedRequest& r) {
  if (r.path == "/oauth2/tokenP") return token(r);

  const std::string auth = r.headers.count("authorization") ? r.headers.at("authorization") : "";
  const bool valid = std::find(tokens_.begin() + static_cast<long>(valid_from_), tokens_.end(),
                               auth.starts_with("Bearer ") ? auth.substr(7) : "") != tokens_.end();
  if (!valid) return refuse("EGW00123", "기간이 만료된 token 입니다.", 500);

  FakeReply reply;
  const std::string& p = r.path;
  if (p == STOCK + "/quotations/inquire-asking-price-exp-ccn") {
    const FakeAccount::Quote q = account_.quotes[query(r, "FID_INPUT_ISCD")];
    reply.body = ok({{"output1", {{"askp1", n(q.ask)}, {"bidp1", n(q.bid)}}}, {"output2", {{"stck_prpr", n(q.price)}}}});
  } else if (p == STOCK + "/quotations/inquire-price") {
    reply.body = ok({{"output", {{"stck_prpr", n(account_.quotes[query(r, "FID_INPUT_ISCD")].price)}}}});
  } else if (p == STOCK + "/quotations/intstock-multprice") {
    Json rows = Json::array();
    for (int i = 1; i <= 30; ++i) {
      const std::string code = query(r, "FID_INPUT_ISCD_" + std::to_string(i));
      if (!code.empty() && account_.quotes.count(code))
        rows.push_back({{"inter_shrn_iscd", code}, {"inter2_prpr", n(account_.quotes[code].price)}});
    }
    reply.body = ok({{"output", rows}});
  } else if (p == STOCK + "/quotations/inquire-daily-itemchartprice") {
    const Date from = Date::parse_ymd(query(r, "FID_INPUT_DATE_1"));
    const Date to = Date::parse_ymd(query(r, "FID_INPUT_DATE_2"));
    Json rows = Json::array();
    const auto& closes = account_.closes[query(r, "FID_INPUT_ISCD")];
    for (auto it = closes.rbegin(); it != closes.rend(); ++it)
      if (it->first >= from && it->first <= to)
        rows.push_back({{"stck_bsop_date", it->first.ymd()}, {"stck_clpr", format_double(it->second)}});
    reply.body = ok({{"output1", Json::object()}, {"output2", rows}});
  } else if (p == STOCK + "/quotations/chk-holiday") {
    const Date base = Date::parse_ymd(query(r, "BASS_DT"));
    Json rows = Json::array();
    for (const auto& [day, open] : open_days_)
      if (day >= base) rows.push_back({{"bass_dt", day.ymd()}, {"opnd_yn", open ? "Y" : "N"}});
    return paged(rows, r, Json::object(), "output");
  } else if (p == STOCK + "/trading/inquire-balance") {
    return balance(r);
  } else if (p == STOCK + "/trading/inquire-psbl-order") {
    reply.body = ok({{"output", {{"nrcvb_buy_amt", n(account_.cash)}, {"ord_psbl_cash", n(account_.cash)}}}});
  } else if (p == STOCK + "/trading/order-cash") {
    return order_cash(r);
  } else if (p == STOCK + "/trading/inquire-daily-ccld") {
    return daily_ccld(r);
  } else if (p == STOCK + "/trading/order-rvsecncl") {
    return cancel(r);
  } else if (p.starts_with(FUT) || p.starts_with(OVS) || p == STOCK + "/quotations/inquire-investor-daily-by-market") {
    return futures(r);
  } else {
    reply = refuse("OPSQ0002", "없는 서비스 코드 입니다", 404);
  }
  return reply;
}

FakeReply FakeKisServer::token(const ReceivedRequest& r) {
  const std::string key = body_text(r, "appkey");
  const std::string secret = body_text(r, "appsecret");
  FakeReply reply;
  if (key.empty() || secret.empty() || body_text(r, "grant_type") != "client_credentials") {
    reply.status = 403;
    reply.body = {{"error_description", "유효하지 않은 AppKey입니다."}, {"error_code", "EGW00103"}};
    return reply;
  }
  tokens_.push_back("tok-" + std::to_string(tokens_.size() + 1));
  reply.body = {{"access_token", tokens_.back()},
                {"access_token_token_expired", token_expiry_},
                {"token_type", "Bearer"},
                {"expires_in", 86400}};
  return reply;
}

FakeReply FakeKisServer::paged(const Json& rows, const ReceivedRequest& r, Json extra, const std::string& list_key,
                               bool padded_keys) {
  // The continuation key names the page; holiday paging uses the short key names and the
  // domestic futures balance the 200-character ones.
  std::string suffix = "100";
  if (r.query.count("CTX_AREA_NK")) suffix = "";
  if (r.query.count("CTX_AREA_NK200")) suffix = "200";
  // The firm pads its keys with blanks to their full width.
  auto key = [&](std::string k) {
    if (padded_keys) k.resize(20, ' ');
    return k;
  };
  const std::string fk_sent = query(r, "CTX_AREA_FK" + suffix);
  const std::string cont = query(r, "CTX_AREA_NK" + suffix);
  const size_t page = cont.starts_with("P") ? std::stoul(cont.substr(1)) : 0;
  if (padded_keys && page > 0 && (cont != key("P" + std::to_string(page)) || fk_sent != key("F")))
    return refuse("OPSQ0001", "연속조회키가 올바르지 않습니다");
  const size_t size = std::max<size_t>(1, page_size_);
  Json slice = Json::array();
  for (size_t i = page * size; i < std::min(rows.size(), (page + 1) * size); ++i) slice.push_back(rows[i]);
  const bool more = (page + 1) * size < rows.size();

  FakeReply reply;
  Json body = ok({{list_key, slice}});
  for (auto& [k, v] : extra.items()) body[k] = v;
  body["ctx_area_fk" + suffix] = key("F");
  body["ctx_area_nk" + suffix] = more ? key("P" + std::to_string(page + 1)) : "";
  reply.body = body;
  reply.headers = {{"tr_cont", more ? "M" : "D"}};
  return reply;
}

FakeReply FakeKisServer::balance(const ReceivedRequest& r) {
  Json rows = Json::array();
  for (const auto& [code, h] : account_.holdings) {
    if (h.qty <= 0) continue;
    const int64_t value = account_.value_of(code);
    rows.push_back({{"pdno", code},
                    {"prdt_name", h.name},
                    {"hldg_qty", n(h.qty)},
                    {"ord_psbl_qty", n(h.qty)},
                    {"pchs_avg_pric", format_double(h.avg)},
                    {"prpr", n(value / h.qty)},
                    {"evlu_amt", n(value)}});
  }
  const int64_t stocks = account_.stocks_value();
  const Json summary = Json::array({{{"dnca_tot_amt", n(account_.cash)},
                                     {"scts_evlu_amt", n(stocks)},
                                     {"tot_evlu_amt", n(account_.cash + stocks)}}});
  return paged(rows, r, {{"output2", summary}}, "output1");
}

FakeReply FakeKisServer::order_cash(const ReceivedRequest& r) {
  const bool sell = r.tr_id.ends_with("0011U");
  const bool market = body_text(r, "ORD_DVSN") == "01";
  const size_t number = account_.orders.size() + 1;
  const std::string odno = std::string(10 - std::to_string(number).size(), '0') + std::to_string(number);
  const auto placed = account_.place(sell, body_text(r, "PDNO"), body_int(r, "ORD_QTY"),
                                     market ? std::nullopt : std::optional<int64_t>(body_int(r, "ORD_UNPR")), odno);
  // The firm's own codes for a buy beyond the orderable cash and a sell beyond the holding.
  if (placed.refusal == FakeAccount::Refusal::NoMoney) return refuse("APBK0952", "주문가능금액을 초과 했습니다");
  if (placed.refusal == FakeAccount::Refusal::NoShares) return refuse("APBK1664", "주문가능수량을 초과 했습니다");
  FakeReply reply;
  reply.body = ok({{"output", {{"KRX_FWDG_ORD_ORGNO", "91252"}, {"ODNO", odno}, {"ORD_TMD", "121052"}}}});
  return reply;
}

FakeReply FakeKisServer::cancel(const ReceivedRequest& r) {
  const std::string want = body_text(r, "ORGN_ODNO");
  if (const FakeOrder* o = account_.find(want); o && account_.cancel_rest(want)) {
    FakeReply reply;
    reply.body = ok({{"output", {{"KRX_FWDG_ORD_ORGNO", "91252"}, {"ODNO", "9" + o->odno.substr(1)}}}});
    return reply;
  }
  return refuse("APBK0344", "정정취소 가능수량이 없습니다");
}

FakeReply FakeKisServer::daily_ccld(const ReceivedRequest& r) {
  const std::string want = strip_zeros(query(r, "ODNO"));
  const std::string code = query(r, "PDNO");
  const std::string side = query(r, "SLL_BUY_DVSN_CD");  // "00" both
  Json rows = Json::array();
  for (const auto& o : account_.orders) {
    if (!want.empty() && strip_zeros(o.odno) != want) continue;
    if (!code.empty() && o.code != code) continue;
    if ((side == "01" && o.side != "sell") || (side == "02" && o.side != "buy")) continue;
    // The firm's own samples name the cancelled quantity cnc_cfrm_qty.
    rows.push_back({{"odno", o.odno},
                    {"sll_buy_dvsn_cd", o.side == "sell" ? "01" : "02"},
                    {"pdno", o.code},
                    {"ord_qty", n(o.qty)},
                    {"ord_unpr", n(o.price)},
                    {"tot_ccld_qty", n(o.filled)},
                    {"tot_ccld_amt", n(o.amount)},
                    {"avg_prvs", o.filled ? n(o.amount / o.filled) : "0"},
                    {"cnc_cfrm_qty", n(o.cancelled)},
                    {"rmn_qty", n(o.qty - o.filled - o.cancelled)},
                    {"rjct_qty", "0"}});
  }
  return paged(rows, r, {{"output2", Json::object()}}, "output1");
}

}  // namespace pavo::testing
