// The contract operations of the LS adapter, each on the firm's TR.
#include "adapters/ls_broker.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "adapters/firm_kit.h"
#include "adapters/reply_text.h"
#include "broker/reply.h"
#include "common/numeric.h"

namespace pavo {
namespace {

constexpr size_t PRICES_PER_CALL = 50;

int64_t whole_abs(const Json& x) { return std::llabs(lenient_whole(x)); }

}  // namespace

std::optional<OpenDayAnswers> LsBroker::holidays(Date) { return std::nullopt; }

Quote LsBroker::quote(const std::string& code) {
  const Json j = call("t1101", {{"shcode", code}}).first;
  const Json& out = member(j, "t1101OutBlock");
  Quote q;
  q.price = whole_abs(member(out, "price"));
  const int64_t ask = whole_abs(member(out, "offerho1"));
  const int64_t bid = whole_abs(member(out, "bidho1"));
  q.ask = ask != 0 ? ask : q.price;
  q.bid = bid != 0 ? bid : q.price;
  return q;
}

Prices LsBroker::prices(const std::vector<std::string>& codes) {
  std::vector<std::string> unique;
  for (const auto& c : codes)
    if (std::find(unique.begin(), unique.end(), c) == unique.end()) unique.push_back(c);

  Prices out;
  for (size_t start = 0; start < unique.size(); start += PRICES_PER_CALL) {
    const size_t end = std::min(unique.size(), start + PRICES_PER_CALL);
    std::string joined;
    for (size_t i = start; i < end; ++i) joined += unique[i];
    const Json j = call("t8407", {{"nrec", static_cast<int64_t>(end - start)}, {"shcode", joined}}).first;
    for (const auto& row : lenient_rows(j, "t8407OutBlock1")) {
      const std::string code = stock_code(member(row, "shcode"));
      if (!code.empty()) out[code] = whole_abs(member(row, "price"));
    }
  }
  // The list leaves out or zeroes a code now and then; its own quote still prices it.
  for (const auto& code : unique) {
    auto it = out.find(code);
    if (it == out.end() || it->second == 0) out[code] = quote(code).price;
  }
  return out;
}

DailyCloses LsBroker::daily_closes(const std::string& code, Date start, Date end) {
  std::map<Date, double> closes;
  std::string cts_date;
  std::string key;
  for (int page = 0; page < MAX_PAGES; ++page) {
    const Json block = {{"shcode", code},     {"gubun", "2"},         {"qrycnt", 500},  {"sdate", ""},
                        {"edate", end.ymd()}, {"cts_date", cts_date}, {"comp_yn", "N"}, {"sujung", "Y"}};
    auto [j, next] = call("t8410", block, key, page > 0);
    // The firm does not say in which order the rows come: the oldest is looked for.
    std::optional<Date> oldest;
    for (const auto& row : lenient_rows(j, "t8410OutBlock1")) {
      const auto day = ymd_date(text_field(row, "date"));
      const double close = figure(member(row, "close"));
      if (!day || close <= 0) continue;
      if (!oldest || *day < *oldest) oldest = *day;
      if (*day >= start && *day <= end) closes[*day] = close;
    }
    cts_date = text_field(member(j, "t8410OutBlock"), "cts_date");
    if (cts_date.empty() || !oldest || *oldest <= start) break;
    key = next;
  }
  return DailyCloses(closes.begin(), closes.end());
}

// Every page of the balance and the totals of the first page that had them. A page
// without the list reads as holding nothing only when that page values the stocks at 0.
std::pair<Json, Json> LsBroker::balance() {
  Json rows = Json::array();
  Json totals = Json::object();
  std::string sent;
  std::string key;
  for (int page = 0; page < MAX_PAGES; ++page) {
    const Json block = {{"prcgb", "1"}, {"chegb", "2"}, {"dangb", "0"}, {"charge", "1"}, {"cts_expcode", sent}};
    auto [j, next] = call("t0424", block, key, page > 0);
    const Json& out = member(j, "t0424OutBlock");
    if (totals.empty() && out.is_object() && !out.empty()) totals = out;
    const auto valued = num(member(out, "tappamt"));
    for (auto& row : need_rows(j, "t0424OutBlock1", NAME, valued && *valued == 0)) rows.push_back(std::move(row));
    const std::string cts = text_field(out, "cts_expcode");
    if (cts.empty() || cts == sent) return {rows, totals};
    sent = cts;
    key = next;
  }
  throw schema_error(NAME, "cts_expcode");
}

Positions LsBroker::positions() {
  Positions out;
  for (const auto& row : balance().first) {
    const int64_t qty = need_whole(row, "janqty", NAME);
    if (qty <= 0) continue;
    // One code on two rows (a cash and a credit balance) holds both.
    Position& p = out[stock_code(need_code(row, "expcode", NAME))];
    p.qty = add_figures(p.qty, qty, NAME, "janqty");
    p.sellable = add_figures(p.sellable, lenient_whole(member(row, "mdposqt")), NAME, "mdposqt");
    p.value = add_figures(p.value, lenient_whole(member(row, "appamt")), NAME, "appamt");
    p.avg = std::fabs(figure(member(row, "pamt")));
    p.price = whole_abs(member(row, "price"));
    p.name = text_field(row, "hname");
  }
  return out;
}

Json LsBroker::orderable() {
  const Json j = call("CSPAQ22200", {{"BalCreTp", "0"}}).first;
  const Json& block = member(j, "CSPAQ22200OutBlock2");
  return block.is_object() ? block : Json::object();
}

int64_t LsBroker::cash_in(const Json& block) {
  const int64_t full_margin = need_whole(block, "MgnRat100pctOrdAbleAmt", NAME);
  // Servers not yet updated send no receivable-free amount; the amount orderable at a 100 %
  // margin rate is then the whole answer, as it needs cash for every won.
  const int64_t v = member(block, "RcvblUablOrdAbleAmt").is_null()
                        ? full_margin
                        : std::min(need_whole(block, "RcvblUablOrdAbleAmt", NAME), full_margin);
  return std::max<int64_t>(0, v);
}

int64_t LsBroker::cash(const std::string&) { return cash_in(orderable()); }

AccountSummary LsBroker::account_summary() {
  const auto [rows, totals] = balance();
  AccountSummary s;
  s.stocks = need_whole(totals, "tappamt", NAME);
  const int64_t net = need_whole(totals, "sunamt", NAME);
  std::set<std::string> held;
  for (const auto& row : rows)
    if (need_whole(row, "janqty", NAME) > 0) held.insert(stock_code(member(row, "expcode")));
  s.holdings = static_cast<int64_t>(held.size());
  const Json block = orderable();
  s.deposit = lenient_whole(member(block, "Dps"));
  s.total = net != 0 ? net : add_figures(s.stocks, s.deposit, NAME, "sunamt");
  s.cash = cash_in(block);
  return s;
}

OrderHandle LsBroker::order(Side side, const std::string& code, int64_t qty, std::optional<int64_t> price) {
  const bool market = !price || *price == 0;
  const Json block = {{"IsuNo", "A" + code},
                      {"OrdQty", qty},
                      {"OrdPrc", market ? 0 : *price},
                      {"BnsTpCode", side == Side::Sell ? "1" : "2"},
                      {"OrdprcPtnCode", market ? "03" : "00"},
                      {"MgntrnCode", "000"},
                      {"LoanDt", ""},
                      {"OrdCndiTpCode", "0"},
                      {"MbrNo", "KRX"}};
  const Json j = call("CSPAT00601", block).first;
  // The gate passes only a reply whose order number is above 0.
  return order_handle(std::to_string(lenient_whole(member(member(j, "CSPAT00601OutBlock2"), "OrdNo"))), side, code,
                        qty, price);
}

// The firm's list of today's orders of the code, newest first, row by row until visit says
// it has what it wants.
void LsBroker::each_order_row(const std::string& code, const std::function<bool(const Json&)>& visit) {
  std::string sent;
  std::string key;
  for (int page = 0; page < MAX_PAGES; ++page) {
    const Json block = {{"expcode", code}, {"chegb", "0"}, {"medosu", "0"}, {"sortgb", "1"}, {"cts_ordno", sent}};
    auto [j, next] = call("t0425", block, key, page > 0);
    // "00001" and "00200" ("조회내역이 없습니다.") are the firm's own word that nothing is listed.
    const std::string rsp = text_field(j, "rsp_cd");
    for (const auto& row : need_rows(j, "t0425OutBlock1", NAME, rsp == "00001" || rsp == "00200"))
      if (visit(row)) return;
    const std::string cts = text_field(member(j, "t0425OutBlock"), "cts_ordno");
    if (cts.empty() || cts == sent) return;
    sent = cts;
    key = next;
  }
}

std::optional<Json> LsBroker::order_row(const OrderHandle& handle) {
  const std::string want = without_leading_zeros(handle.odno);
  std::optional<Json> found;
  each_order_row(handle.code, [&](const Json& row) {
    if (without_leading_zeros(text_field(row, "ordno")) != want) return false;
    found = row;
    return true;
  });
  return found;
}

OrderStatus LsBroker::row_status(const Json& row) {
  return listed_order_status(need_whole(row, "cheqty", NAME), std::fabs(figure(member(row, "cheprice"))),
                             lenient_whole(member(row, "ordrem")));
}

OrderStatus LsBroker::order_status(const OrderHandle& handle) {
  const auto row = order_row(handle);
  if (!row) return unlisted_order_status();
  return row_status(*row);
}

std::optional<std::vector<ListedOrder>> LsBroker::day_orders(const std::string& code, Side side, Date day) {
  // The list holds today's orders only: another day's is not the firm's to tell here.
  if (day != today_kst()) return std::nullopt;
  const std::string word = side == Side::Sell ? "매도" : "매수";
  std::vector<ListedOrder> out;
  each_order_row(code, [&](const Json& row) {
    const std::string listed_code = text_field(row, "expcode");
    if (text_field(row, "medosu").find(word) == std::string::npos || (!listed_code.empty() && listed_code != code))
      return false;
    out.push_back(ListedOrder{without_leading_zeros(text_field(row, "ordno")), need_whole(row, "qty", NAME),
                              row_status(row)});
    return false;
  });
  std::reverse(out.begin(), out.end());
  return out;
}

bool LsBroker::cancel(const OrderHandle& handle) {
  const auto row = order_row(handle);
  if (!row) return false;
  const int64_t remaining = lenient_whole(member(*row, "ordrem"));
  if (remaining <= 0) return false;
  const auto number = parse_integer(without_leading_zeros(handle.odno));
  if (!number) return false;
  try {
    call("CSPAT00801", {{"OrgOrdNo", *number}, {"IsuNo", "A" + handle.code}, {"OrdQty", remaining}});
    return true;
  } catch (const BrokerError&) {
    return false;
  }
}

}  // namespace pavo
