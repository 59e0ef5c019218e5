// The contract operations of the Toss adapter, each on the firm's endpoint.
#include "adapters/toss_broker.h"

#include <algorithm>

#include "adapters/firm_kit.h"
#include "adapters/reply_text.h"
#include "broker/reply.h"
#include "common/numeric.h"

namespace pavo {
namespace {

constexpr size_t PRICES_PER_CALL = 200;
const std::string CANDLES_PER_PAGE = "200";

Json rows_of(const Json& result) { return result.is_array() ? result : Json::array(); }

std::vector<std::string> unique_codes(const std::vector<std::string>& codes) {
  std::vector<std::string> out;
  for (const auto& c : codes)
    if (std::find(out.begin(), out.end(), c) == out.end()) out.push_back(c);
  return out;
}

std::string joined(const std::vector<std::string>& codes, size_t from, size_t to) {
  std::string out;
  for (size_t i = from; i < to; ++i) out += (i == from ? "" : ",") + codes[i];
  return out;
}

bool unknown_stock(const BrokerError& e) { return e.firm_code() == "stock-not-found"; }

}  // namespace

Quote TossBroker::quote(const std::string& code) {
  const Json book = call("GET", "/api/v1/orderbook", {{"symbol", code}}, Json::object(), false);
  int64_t ask = 0;
  int64_t bid = 0;
  for (const auto& e : rows_of(member(book, "asks"))) {
    const int64_t p = whole_figure(member(e, "price"));
    if (p > 0 && (ask == 0 || p < ask)) ask = p;
  }
  for (const auto& e : rows_of(member(book, "bids"))) bid = std::max(bid, whole_figure(member(e, "price")));
  const Prices last = prices({code});
  auto it = last.find(code);
  Quote q;
  q.price = it != last.end() && it->second > 0 ? it->second : (bid > 0 ? bid : ask);
  q.ask = ask > 0 ? ask : q.price;
  q.bid = bid > 0 ? bid : q.price;
  return q;
}

Prices TossBroker::prices(const std::vector<std::string>& codes) {
  const std::vector<std::string> unique = unique_codes(codes);
  Prices out;
  auto ask = [&](size_t from, size_t to) {
    const Json rows = call("GET", "/api/v1/prices", {{"symbols", joined(unique, from, to)}}, Json::object(), false);
    for (const auto& row : rows_of(rows)) {
      const std::string code = text_field(row, "symbol");
      if (!code.empty()) out[code] = whole_figure(member(row, "lastPrice"));
    }
  };
  for (size_t start = 0; start < unique.size(); start += PRICES_PER_CALL) {
    const size_t end = std::min(unique.size(), start + PRICES_PER_CALL);
    try {
      ask(start, end);
    } catch (const BrokerError& e) {
      if (!unknown_stock(e)) throw;
      // One unknown code fails the whole list: the others are asked one by one.
      if (end - start == 1) continue;
      for (size_t i = start; i < end; ++i) {
        try {
          ask(i, i + 1);
        } catch (const BrokerError& single) {
          if (!unknown_stock(single)) throw;
        }
      }
    }
  }
  return out;
}

DailyCloses TossBroker::daily_closes(const std::string& code, Date start, Date end) {
  std::map<Date, double> closes;
  std::string before = (end + 1).iso() + "T00:00:00+09:00";
  for (int page = 0; page < MAX_CANDLE_PAGES && !before.empty(); ++page) {
    const Params params = {{"symbol", code}, {"interval", "1d"}, {"count", CANDLES_PER_PAGE},
                           {"adjusted", "true"}, {"before", before}};
    const Json r = call("GET", "/api/v1/candles", params, Json::object(), false);
    const Json candles = rows_of(member(r, "candles"));
    if (candles.empty()) break;
    std::optional<Date> oldest;
    for (const auto& c : candles) {
      const std::string ts = text_field(c, "timestamp");
      const auto day = Date::try_parse_iso(ts.substr(0, std::min<size_t>(10, ts.size())));
      if (!day) continue;
      if (!oldest || *day < *oldest) oldest = day;
      const int64_t close = whole_figure(member(c, "closePrice"));
      if (*day >= start && *day <= end && close != 0) closes[*day] = static_cast<double>(close);
    }
    if (oldest && *oldest <= start) break;
    before = text_field(r, "nextBefore");
  }
  return DailyCloses(closes.begin(), closes.end());
}

std::optional<OpenDayAnswers> TossBroker::holidays(Date base) {
  const Json r = call("GET", "/api/v1/market-calendar/KR", {{"date", base.iso()}}, Json::object(), false);
  OpenDayAnswers out;
  const Json& today = member(r, "today");
  if (auto day = Date::try_parse_iso(text_field(today, "date"))) out[*day] = !member(today, "integrated").is_null();
  if (auto next = Date::try_parse_iso(text_field(member(r, "nextBusinessDay"), "date"))) {
    for (Date d = base + 1; d < *next; d = d + 1) out[d] = false;
    out[*next] = true;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

Json TossBroker::holdings() {
  const Json r = call("GET", "/api/v1/holdings");
  return r.is_object() ? r : Json::object();
}

// A missing list is an empty account only when the same reply values the stocks at 0: a
// list that changed its name must never look like holding nothing.
Json TossBroker::items(const Json& holdings) {
  const Json& amount = member(member(holdings, "marketValue"), "amount");
  const auto krw = amount.is_object() ? num(member(amount, "krw")) : std::nullopt;
  return need_rows(holdings, "items", NAME, krw && *krw == 0);
}

Positions TossBroker::positions() {
  Positions out;
  for (const auto& item : items(holdings())) {
    const int64_t qty = need_whole(item, "quantity", NAME);
    const std::string market = text_field(item, "marketCountry");
    if (qty <= 0 || !(market.empty() || market == "KR")) continue;
    Position& p = out[need_code(item, "symbol", NAME)];
    // One code on two rows is one holding: its rows add up, as at every firm.
    p.qty = add_figures(p.qty, qty, NAME, "quantity");
    p.sellable = add_figures(p.sellable, qty, NAME, "quantity");
    p.value = add_figures(p.value, whole_figure(member(member(item, "marketValue"), "amount")), NAME, "amount");
    p.avg = figure(member(item, "averagePurchasePrice"));
    p.price = whole_figure(member(item, "lastPrice"));
    p.name = text_field(item, "name");
  }
  return out;
}

int64_t TossBroker::cash(const std::string&) {
  const Json r = call("GET", "/api/v1/buying-power", {{"currency", "KRW"}});
  return need_whole(r, "cashBuyingPower", NAME);
}

AccountSummary TossBroker::account_summary() {
  const Json h = holdings();
  const Json& amount = member(member(h, "marketValue"), "amount");
  if (!amount.is_object()) throw schema_error(NAME, "krw");
  AccountSummary s;
  s.stocks = need_whole(amount, "krw", NAME);
  for (const auto& item : items(h))
    if (need_whole(item, "quantity", NAME) > 0) ++s.holdings;
  s.cash = cash();
  s.total = add_figures(s.stocks, s.cash, NAME, "krw");
  s.deposit = s.cash;
  return s;
}

OrderHandle TossBroker::order(Side side, const std::string& code, int64_t qty, std::optional<int64_t> price) {
  const bool market = !price || *price == 0;
  Json body = {{"clientOrderId", toss::new_client_order_id()},
               {"symbol", code},
               {"side", side == Side::Sell ? "SELL" : "BUY"},
               {"orderType", market ? "MARKET" : "LIMIT"},
               {"quantity", std::to_string(qty)},
               {"timeInForce", "DAY"},
               {"confirmHighValueOrder", true}};
  if (!market) body["price"] = std::to_string(*price);
  const Json r = call("POST", "/api/v1/orders", {}, body, true, "orders-post");
  const Json& id = member(r, "orderId");
  // Accepted without an id: the order may stand, yet it could be neither polled nor
  // cancelled; only the holdings can tell what became of it.
  if (!id.is_string() || id.get<std::string>().empty())
    throw BrokerError("주문번호 없는 응답을 받아 주문 결과를 확인하지 못했습니다.");
  return order_handle(id.get<std::string>(), side, code, qty, price);
}

OrderStatus TossBroker::order_status(const OrderHandle& handle) {
  const Json r = call("GET", "/api/v1/orders/" + url_encode(handle.odno), {}, Json::object(), true, "orders-get");
  const std::string status = text_field(r, "status");
  const bool open = toss::OPEN().count(status) > 0;
  const Json& exec = member(r, "execution");
  OrderStatus st;
  if (!exec.is_object()) {
    if (!open && status != "CANCELED" && status != "REJECTED" && status != "EXPIRED")
      throw schema_error(NAME, "execution");
  } else {
    st.filled = need_whole(exec, "filledQuantity", NAME);
    st.avg = figure(member(exec, "averageFilledPrice"));
    st.amount = whole_figure(member(exec, "filledAmount"));
    if (st.amount == 0) st.amount = round_half_even(static_cast<double>(st.filled) * st.avg);
  }
  st.remaining = open ? std::max<int64_t>(0, whole_figure(member(r, "quantity")) - st.filled) : 0;
  return st;
}

bool TossBroker::cancel(const OrderHandle& handle) {
  try {
    call("POST", "/api/v1/orders/" + url_encode(handle.odno) + "/cancel", {}, Json::object(), true, "orders-post");
    return true;
  } catch (const BrokerError&) {
    return false;
  }
}

}  // namespace pavo
