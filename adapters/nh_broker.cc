// The contract operations of the NH adapter, each on the firm's endpoint.
#include "adapters/nh_broker.h"

#include <algorithm>

#include "adapters/firm_kit.h"
#include "adapters/reply_text.h"
#include "broker/reply.h"
#include "common/numeric.h"
#include "common/text.h"

namespace pavo {
namespace {

const std::string DEFAULT_CASH_CODE = "069500";

// A block that the firm sends as a list or as one object: its first element, {} for none.
Json first_of(const Json& block) {
  if (block.is_array()) return block.empty() || !block[0].is_object() ? Json::object() : block[0];
  return block.is_object() ? block : Json::object();
}

// A block of rows that the firm sends as a list or, for a single row, as an object.
Json rows_of(const Json& block) {
  if (block.is_array()) return block;
  if (block.is_object() && !block.empty()) return Json::array({block});
  return Json::array();
}

// The order number as the firm's list writes it: compared as a whole number, so that
// padding and number-versus-text forms agree.
std::optional<int64_t> order_number(const Json& x) {
  const auto v = num(x);
  if (!v || *v <= 0) return std::nullopt;
  try {
    return trunc_int(*v);
  } catch (const InvestorRefusal&) {
    return std::nullopt;
  }
}

// Daily rows of the chart reply: the firm sends them under Output_1 or under Output_0.
Json chart_rows(const Json& j) {
  for (const char* key : {"Output_1", "Output_0"}) {
    const Json& block = member(j, key);
    if (block.is_array() && !block.empty() && block[0].contains("bsop_date")) return block;
  }
  return Json::array();
}

}  // namespace

Quote NhBroker::quote(const std::string& code) {
  const Reply r =
      call("/krstock/quote/v1/currentPrice", Json{{"market_cd", "KRX"}, {"iem_cd", code}}, "Output_0", true);
  const Json out = first_of(member(r.body, "Output_0"));
  auto either = [&](const char* a, const char* b) {
    const Json& v = member(out, a);
    return whole_figure(v.is_null() ? member(out, b) : v);
  };
  Quote q;
  q.price = whole_figure(member(out, "stck_prpr"));
  const int64_t ask = either("askp1", "askp");
  const int64_t bid = either("bidp1", "bidp");
  q.ask = ask != 0 ? ask : q.price;
  q.bid = bid != 0 ? bid : q.price;
  return q;
}

Prices NhBroker::prices(const std::vector<std::string>& codes) {
  Prices out;
  for (const auto& c : codes)
    if (!out.count(c)) out[c] = quote(c).price;
  return out;
}

DailyCloses NhBroker::daily_closes(const std::string& code, Date start, Date end) {
  std::map<Date, double> closes;
  Date last = end;
  for (int n = 0; n < MAX_CLOSE_REQUESTS && last >= start; ++n) {
    const Json inp = {{"market_cd", "KRX"}, {"iem_cd", code},      {"view_main_yn", "Y"},
                      {"gubun", "1"},       {"edate", last.ymd()}, {"array_cnt", "0500"}};
    const Reply r = call("/krstock/quote/v1/period", inp, "Output_0", true);
    std::optional<Date> oldest;
    for (const auto& row : chart_rows(r.body)) {
      const auto day = ymd_date(text_field(row, "bsop_date"));
      if (!day) continue;
      const double close = figure(member(row, "stck_prpr"));
      if (close == 0) continue;
      if (!oldest || *day < *oldest) oldest = day;
      if (*day >= start && *day <= end) closes[*day] = close;
    }
    if (!oldest || *oldest <= start) break;
    last = *oldest - 1;
  }
  return DailyCloses(closes.begin(), closes.end());
}

std::optional<OpenDayAnswers> NhBroker::holidays(Date) { return std::nullopt; }

// Every page's held rows and the totals of the latest page that had any. The firm sends the
// balance split into totals (Output_0) and rows (Output_1), or merged in Output_0: rows
// are the elements that name a stock. A page without rows reads as holding nothing only
// when it came as "nothing found" or its totals value the stocks at 0.
std::pair<Json, Json> NhBroker::balance() {
  const Json inp = {{"act_no", act_no()}, {"bnc_bse_cd", "5"},   {"ltg_aot_dit_cd", "9"},
                    {"aet_bse", "2"},     {"qut_dit_cd", "KRX"}, {"aly_qut_cd", "1"}};
  Json rows = Json::array();
  Json totals = Json::object();
  for (const auto& page : pages("/krstock/inquiry/v1/balance", inp, "Output_0")) {
    const Json& out0 = member(page.body, "Output_0");
    const Json page_totals = first_of(out0);
    if (!page_totals.empty()) totals = page_totals;
    Json page_rows;
    if (page.body.contains("Output_1") || !out0.is_array()) {
      const auto worth = num(member(page_totals, "tot_eal_amt"));
      page_rows = need_rows(page.body, "Output_1", NAME, page.nodata || (worth && *worth == 0));
    } else {
      page_rows = Json::array();
      for (const auto& e : out0)
        if (e.is_object() && e.contains("iem_cd")) page_rows.push_back(e);
      const auto worth = num(member(page_totals, "tot_eal_amt"));
      if (page_rows.empty() && !page.nodata && !(worth && *worth == 0)) throw schema_error(NAME, "Output_1");
    }
    for (auto& row : page_rows)
      if (need_whole(row, "itg_bnc_qty", NAME) > 0) rows.push_back(std::move(row));
  }
  return {rows, totals};
}

Positions NhBroker::positions() {
  Positions out;
  for (const auto& row : balance().first) {
    const int64_t qty = need_whole(row, "itg_bnc_qty", NAME);
    Position& p = out[need_code(row, "iem_cd", NAME)];
    // One code on two rows is one holding: its rows add up, as at every firm.
    p.qty = add_figures(p.qty, qty, NAME, "itg_bnc_qty");
    p.sellable = add_figures(p.sellable, qty, NAME, "itg_bnc_qty");
    p.value = add_figures(p.value, whole_figure(member(row, "eal_amt")), NAME, "eal_amt");
    p.avg = figure(member(row, "phs_pr"));
    p.price = whole_figure(member(row, "now_pr"));
    p.name = text_field(row, "iem_nm");
  }
  return out;
}

int64_t NhBroker::cash(const std::string& code) { return cash_with(code, balance().second); }

int64_t NhBroker::cash_with(const std::string& code, const Json& totals) {
  const Json inp = {{"ost_dit_cd", "1"},
                    {"act_no", act_no()},
                    {"iem_cd", code.empty() ? DEFAULT_CASH_CODE : code},
                    {"nmn_pr_tp_cd", "05"}};
  const Reply r = call("/krstock/inquiry/v1/buyableQuantity", inp, "Output_0");
  const int64_t orderable = need_whole(first_of(member(r.body, "Output_0")), "csh_orr_pbl_amt", NAME);
  const int64_t two_days = need_whole(totals, "nxt2_dd_dca", NAME);
  return std::max<int64_t>(0, std::min(orderable, two_days));
}

AccountSummary NhBroker::account_summary() {
  const auto [rows, totals] = balance();
  AccountSummary s;
  s.stocks = need_whole(totals, "tot_eal_amt", NAME);
  if (s.stocks == 0)
    for (const auto& row : rows)
      s.stocks = add_figures(s.stocks, whole_figure(member(row, "eal_amt")), NAME, "eal_amt");
  s.deposit = whole_figure(member(totals, "dca"));
  s.total = need_whole(totals, "tot_aet_amt", NAME);
  if (s.total == 0) s.total = add_figures(s.stocks, s.deposit, NAME, "tot_aet_amt");
  s.cash = cash_with("", totals);
  s.holdings = static_cast<int64_t>(rows.size());
  return s;
}

OrderHandle NhBroker::order(Side side, const std::string& code, int64_t qty, std::optional<int64_t> price) {
  const bool market = !price || *price == 0;
  Json inp = {{"act_no", act_no()},     {"iem_cd", code},
              {"orr_qty", qty},         {"nmn_pr_tp_cd", market ? "05" : "01"},
              {"orr_cnd_dit_cd", "00"}, {"ssl_nmn_pr_dit_cd", "00"},
              {"rmt_mkt_cd", "KRX"},    {"sor_mkt_sli_yn", "N"}};
  if (!market) inp["orr_pr"] = *price;
  const std::string path = side == Side::Sell ? "/krstock/order/v1/cashSell" : "/krstock/order/v1/cashBuy";
  const Reply r = call(path, inp, "Output_0", false, true);
  const auto number = order_number(member(first_of(member(r.body, "Output_0")), "mkt_orr_no"));
  // Accepted without a number: the order may stand, yet it could be neither polled nor
  // cancelled; only the holdings can tell what became of it.
  if (!number) throw BrokerError("주문번호를 받지 못했습니다.");
  return order_handle(std::to_string(*number), side, code, qty, price);
}

// Rows of every page of the day's list. The firm writes them under Output_0 (one row as an
// object) or, in its published description, under Output_1: both are read.
Json NhBroker::order_rows(const OrderHandle& handle) {
  const Json inp = {{"orr_dt", handle.date}, {"act_no", act_no()}, {"orr_mkt_cd", "00"}, {"ost_cns_dit", "0"}};
  Json rows = Json::array();
  for (const auto& page : pages("/krstock/inquiry/v1/dailyOrderExecution", inp, "Output_0")) {
    const Json& out0 = member(page.body, "Output_0");
    if (out0.is_null() && !page.nodata) throw schema_error(NAME, "Output_0");
    for (auto& row : rows_of(out0)) rows.push_back(std::move(row));
    for (auto& row : rows_of(member(page.body, "Output_1"))) rows.push_back(std::move(row));
  }
  return rows;
}

OrderStatus NhBroker::order_status(const OrderHandle& handle) {
  const Json rows = order_rows(handle);
  const auto want = order_number(Json(handle.odno));
  const Json* found = nullptr;
  for (const auto& row : rows)
    if (want && order_number(member(row, "itg_orr_no")) == want) {
      found = &row;
      break;
    }
  if (!found) {
    // The market order number and the list's integrated number may differ: an original
    // order of the same code, quantity and side stands in, but only when it is the only one.
    const std::string side_word = handle.side == Side::Sell ? "매도" : "매수";
    std::vector<const Json*> fits;
    for (const auto& row : rows)
      if (text_field(row, "iem_cd") == handle.code && whole_figure(member(row, "orr_qty")) == handle.qty &&
          text_field(row, "sby_dit_cd_nm").find(side_word) != std::string::npos &&
          whole_figure(member(row, "org_itg_orr_no")) == 0 && order_number(member(row, "itg_orr_no")))
        fits.push_back(&row);
    if (fits.size() > 1)
      throw BrokerError("같은 종목·수량·방향의 주문이 여러 건이라 주문 " + handle.odno +
                        "의 체결을 확인하지 못했습니다.");
    if (fits.size() == 1) found = fits[0];
  }
  OrderStatus st;
  if (!found) {
    st.missing = true;
    return st;
  }
  st.filled = need_whole(*found, "tot_cns_qty", NAME);
  st.avg = figure(member(*found, "cns_avg_uit_pr"));
  st.amount = whole_figure(member(*found, "cns_amt"));
  if (st.amount == 0) st.amount = round_half_even(static_cast<double>(st.filled) * st.avg);
  st.remaining = std::max<int64_t>(0, whole_figure(member(*found, "ny_cns_qty")));
  return st;
}

bool NhBroker::cancel(const OrderHandle& handle) {
  try {
    const auto number = order_number(Json(handle.odno));
    const Json inp = {
        {"act_no", act_no()}, {"org_mkt_orr_no", number.value_or(0)}, {"iem_cd", handle.code}, {"all_pat_dit_cd", "1"}};
    call("/krstock/order/v1/cancel", inp, "Output_0", false, true);
    return true;
  } catch (const BrokerError&) {
    return false;
  }
}

}  // namespace pavo
