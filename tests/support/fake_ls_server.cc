#include "tests/support/fake_ls_server.h"

#include <algorithm>
#include <cmath>

#include "common/numeric.h"

namespace pavo::testing {
namespace {

Json ok(const std::string& code, const std::string& msg, Json extra = Json::object()) {
  Json j = {{"rsp_cd", code}, {"rsp_msg", msg}};
  for (auto& [k, v] : extra.items()) j[k] = v;
  return j;
}

// The firm answers a refused request with HTTP 500 and its code and message.
FakeReply refuse(const std::string& code, const std::string& msg) { return json_reply(ok(code, msg), 500); }

// The firm refuses an order on HTTP 200: its code and message beside a zero-filled order block.
FakeReply refused_order(const std::string& code, const std::string& msg) {
  return json_reply(ok(code, msg,
                       {{"CSPAT00601OutBlock1", {{"RecCnt", 1}}},
                        {"CSPAT00601OutBlock2",
                         {{"RecCnt", 1},
                          {"OrdNo", 0},
                          {"OrdTime", ""},
                          {"ShtnIsuNo", ""},
                          {"OrdAmt", 0},
                          {"MnyOrdAmt", 0},
                          {"IsuNm", ""}}}}));
}

std::string text(const Json& in, const std::string& key) {
  return in.is_object() && in.contains(key) && in[key].is_string() ? in[key].get<std::string>() : "";
}

int64_t number(const Json& in, const std::string& key) {
  return in.is_object() && in.contains(key) && in[key].is_number() ? in[key].get<int64_t>() : 0;
}

std::string unprefixed(const std::string& isu) {
  return isu.size() == 7 && std::isalpha(static_cast<unsigned char>(isu[0])) ? isu.substr(1) : isu;
}

// The continuation headers: tr_cont "Y" with a key while more follows.
HttpFields paging(bool more, const std::string& key) {
  return {{"tr_cont", more ? "Y" : "N"}, {"tr_cont_key", more ? key : ""}};
}

}  // namespace

FakeLsServer::FakeLsServer() : FakeAccountServer("tr_cd", "lstok-", 30) {}

FakeLsServer::~FakeLsServer() { stop(); }

void FakeLsServer::set_receivable_free_field(bool present) {
  auto guard = lock();
  receivable_free_ = present;
}

FakeReply FakeLsServer::answer(const ReceivedRequest& r) {
  if (r.path == "/oauth2/token") return token(r);

  if (!token_valid(r)) return refuse("IGW00121", "유효하지 않은 토큰입니다.");

  const std::string& tr = r.kind;
  const std::string block = tr + (tr.starts_with("CSP") ? "InBlock1" : "InBlock");
  const Json in = r.body.is_object() && r.body.contains(block) ? r.body[block] : Json();
  if (r.path == "/stock/market-data" && tr == "t1101") return quote(in);
  if (r.path == "/stock/market-data" && tr == "t8407") return prices(in);
  if (r.path == "/stock/chart" && tr == "t8410") return chart(in);
  if (r.path == "/stock/accno" && tr == "t0424") return balance(in);
  if (r.path == "/stock/accno" && tr == "t0425") return order_list(in);
  if (r.path == "/stock/accno" && tr == "CSPAQ22200") return orderable();
  if (r.path == "/stock/order" && tr == "CSPAT00601") return order(in);
  if (r.path == "/stock/order" && tr == "CSPAT00801") return cancel(in);
  return refuse("IGW00105", "거래코드가 올바르지 않습니다.");
}

FakeReply FakeLsServer::token(const ReceivedRequest& r) {
  const auto f = form_fields(r.raw_body);
  auto get = [&](const std::string& k) { return f.count(k) ? f.at(k) : ""; };
  if (get("grant_type") != "client_credentials" || get("appkey").empty() || get("appsecretkey").empty() ||
      get("scope") != "oob")
    return json_reply({{"rsp_cd", "IGW00103"}, {"rsp_msg", "유효하지 않은 AppKey입니다."}}, 401);
  return json_reply(
      {{"access_token", issue_token()}, {"scope", "oob"}, {"token_type", "Bearer"}, {"expires_in", lifetime_}});
}

FakeReply FakeLsServer::quote(const Json& in) {
  const auto q = account_.quotes[text(in, "shcode")];
  return json_reply(
      ok("00000", "정상적으로 조회가 완료되었습니다.",
         {{"t1101OutBlock",
           {{"hname", "ETF"}, {"price", q.price}, {"offerho1", q.ask}, {"bidho1", q.bid}, {"sign", "3"}}}}));
}

FakeReply FakeLsServer::prices(const Json& in) {
  const std::string joined = text(in, "shcode");
  Json rows = Json::array();
  for (size_t i = 0; i + 6 <= joined.size() && static_cast<int64_t>(i / 6) < number(in, "nrec"); i += 6) {
    const std::string code = joined.substr(i, 6);
    if (account_.quotes.count(code)) rows.push_back({{"shcode", code}, {"price", account_.quotes[code].price}});
  }
  return json_reply(ok("00000", "정상적으로 조회가 완료되었습니다.", {{"t8407OutBlock1", rows}}));
}

// Newest first from edate, qrycnt rows a page; cts_date names the day to continue below.
FakeReply FakeLsServer::chart(const Json& in) {
  const auto& closes = account_.closes[text(in, "shcode")];
  const std::string cts = text(in, "cts_date");
  const Date until = cts.empty() || cts == " " ? Date::parse_ymd(text(in, "edate")) : Date::parse_ymd(cts) - 1;
  const size_t count = static_cast<size_t>(std::max<int64_t>(1, number(in, "qrycnt")));
  Json rows = Json::array();
  std::string next;
  for (auto it = closes.rbegin(); it != closes.rend(); ++it) {
    if (it->first > until) continue;
    if (rows.size() == count) {
      next = rows.back()["date"].get<std::string>();
      break;
    }
    rows.push_back({{"date", it->first.ymd()}, {"close", static_cast<int64_t>(it->second)}, {"open", 0}});
  }
  return json_reply(
      ok("00000", "정상적으로 조회가 완료되었습니다.",
         {{"t8410OutBlock", {{"shcode", text(in, "shcode")}, {"cts_date", next}}}, {"t8410OutBlock1", rows}}),
      200, paging(!next.empty(), "t8410" + next));
}

// Codes in order; cts_expcode names the first code of the next page.
FakeReply FakeLsServer::balance(const Json& in) {
  const std::string from = text(in, "cts_expcode");
  Json rows = Json::array();
  std::string next;
  for (const auto& [code, h] : account_.holdings) {
    if (h.qty <= 0 || code < from) continue;
    if (rows.size() == page_size_) {
      next = code;
      break;
    }
    const int64_t value = account_.value_of(code);
    rows.push_back({{"expcode", code},
                    {"jangb", ""},
                    {"janqty", h.qty},
                    {"mdposqt", h.qty},
                    {"pamt", static_cast<int64_t>(std::llround(h.avg))},
                    {"price", value / h.qty},
                    {"appamt", value},
                    {"hname", h.name}});
  }
  const int64_t stocks = account_.stocks_value();
  return json_reply(
      ok("00000", "조회가 완료되었습니다.",
         {{"t0424OutBlock",
           {{"sunamt", account_.cash + stocks}, {"tappamt", stocks}, {"cts_expcode", next}, {"dtsunik", 0}}},
          {"t0424OutBlock1", rows}}),
      200, paging(!next.empty(), "t0424" + next));
}

// Newest order first (sortgb "1"); cts_ordno names the last order listed.
FakeReply FakeLsServer::order_list(const Json& in) {
  const std::string code = text(in, "expcode");
  const std::string cts = strip_zeros(text(in, "cts_ordno"));
  const int64_t below = cts.empty() ? INT64_MAX : std::stoll(cts);
  Json rows = Json::array();
  std::string next;
  for (auto it = account_.orders.rbegin(); it != account_.orders.rend(); ++it) {
    const int64_t no = std::stoll(it->odno);
    if ((!code.empty() && it->code != code) || no >= below) continue;
    if (rows.size() == page_size_) {
      next = rows.back()["ordno"].dump();
      break;
    }
    rows.push_back({{"ordno", no},
                    {"expcode", it->code},
                    {"medosu", it->side == "sell" ? "매도" : "매수"},
                    {"qty", it->qty},
                    {"price", it->price},
                    {"cheqty", it->filled},
                    {"cheprice", it->filled ? it->amount / it->filled : 0},
                    {"ordrem", it->rest()},
                    {"status", it->rest() > 0 ? "접수" : "완료"},
                    {"orgordno", 0}});
  }
  Json totals = {{"tqty", 0}, {"tcheqty", 0}, {"cts_ordno", next}};
  if (rows.empty()) return json_reply(ok("00200", "조회내역이 없습니다.", {{"t0425OutBlock", totals}}));
  return json_reply(ok("00000", "조회가 완료되었습니다.", {{"t0425OutBlock", totals}, {"t0425OutBlock1", rows}}), 200,
                    paging(!next.empty(), "t0425" + next));
}

FakeReply FakeLsServer::orderable() {
  Json block = {{"RecCnt", 1},
                {"MnyOrdAbleAmt", account_.cash},
                {"MgnRat100pctOrdAbleAmt", account_.cash},
                {"Dps", account_.cash},
                {"D2Dps", account_.cash}};
  if (receivable_free_) block["RcvblUablOrdAbleAmt"] = account_.cash;
  return json_reply(ok("00136", "조회가 완료되었습니다.",
                       {{"CSPAQ22200OutBlock1", {{"RecCnt", 1}, {"BalCreTp", "0"}}}, {"CSPAQ22200OutBlock2", block}}));
}

FakeReply FakeLsServer::order(const Json& in) {
  const bool sell = text(in, "BnsTpCode") == "1";
  const bool market = text(in, "OrdprcPtnCode") == "03";
  const std::string code = unprefixed(text(in, "IsuNo"));
  const int64_t no = next_ordno_++;
  const auto placed =
      account_.place(sell, code, number(in, "OrdQty"),
                     market ? std::nullopt : std::optional<int64_t>(number(in, "OrdPrc")), std::to_string(no));
  if (placed.refusal == FakeAccount::Refusal::NoMoney) return refused_order("02714", "주문가능금액이 부족합니다.");
  if (placed.refusal == FakeAccount::Refusal::NoShares) return refused_order("02705", "매도가능수량이 부족합니다.");
  return json_reply(
      ok(sell ? "00039" : "00040", sell ? "매도 주문이 완료되었습니다." : "매수 주문이 완료되었습니다.",
         {{"CSPAT00601OutBlock1", {{"RecCnt", 1}, {"IsuNo", text(in, "IsuNo")}, {"OrdQty", number(in, "OrdQty")}}},
          {"CSPAT00601OutBlock2", {{"RecCnt", 1}, {"OrdNo", no}, {"ShtnIsuNo", text(in, "IsuNo")}}}}));
}

FakeReply FakeLsServer::cancel(const Json& in) {
  const std::string odno = std::to_string(number(in, "OrgOrdNo"));
  if (!account_.cancel_rest(odno)) return refuse("02258", "취소가능수량이 없습니다.");
  const int64_t no = next_ordno_++;
  return json_reply(
      ok("00156", "취소주문이 완료되었습니다.",
         {{"CSPAT00801OutBlock1", {{"RecCnt", 1}, {"OrgOrdNo", number(in, "OrgOrdNo")}}},
          {"CSPAT00801OutBlock2", {{"RecCnt", 1}, {"OrdNo", no}, {"PrntOrdNo", number(in, "OrgOrdNo")}}}}));
}

}  // namespace pavo::testing
