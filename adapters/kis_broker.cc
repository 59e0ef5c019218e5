// The contract operations of the KIS stock adapter, each on the firm's transaction.
#include "adapters/kis_broker.h"

#include <algorithm>
#include <set>

#include "adapters/reply_text.h"
#include "broker/reply.h"
#include "common/numeric.h"

namespace pavo {
namespace {

// prices() sends at most 30 codes in one list call, numbering their parameters from 1 in each
// batch. So 65 distinct codes take three calls, of 30, 30 and 5 codes.
constexpr size_t PRICES_PER_CALL = 30;
// The firm returns at most 100 daily rows a call; 131 calendar days hold fewer open days.
constexpr int CLOSE_WINDOW_DAYS = 131;
const std::string DEFAULT_CASH_CODE = "069500";

// A lenient figure as a whole number; none when it is missing, not a number, or beyond
// what a whole number holds.
std::optional<int64_t> whole_or_none(const Json& x) {
  // num reads the figure leniently. An InvestorRefusal from trunc_int becomes none rather than an
  // error, which lets row_status fall back to deriving the remainder from the other counts.
  const auto v = num(x);
  if (!v) return std::nullopt;
  try {
    return trunc_int(*v);
  } catch (const InvestorRefusal&) {
    return std::nullopt;
  }
}

// Sums and differences of figures from one reply; one that leaves int64 is no figure a
// decision may rest on.
int64_t plus(int64_t a, int64_t b, const char* field) {
  // __builtin_add_overflow returns true when the exact sum leaves int64. The schema_error then
  // names the reply field, so two evlu_amt rows near the int64 limit make positions() fail instead
  // of reporting a wrapped, negative value.
  int64_t out = 0;
  if (__builtin_add_overflow(a, b, &out)) throw schema_error(KisBroker::NAME, field);
  return out;
}

int64_t minus(int64_t a, int64_t b, const char* field) {
  // This is the same check for differences. row_status chains it to take the filled, cancelled and
  // refused quantities off the ordered one.
  int64_t out = 0;
  if (__builtin_sub_overflow(a, b, &out)) throw schema_error(KisBroker::NAME, field);
  return out;
}

}  // namespace

Quote KisBroker::quote(const std::string& code) {
  const Params params = {{"FID_COND_MRKT_DIV_CODE", "J"}, {"FID_INPUT_ISCD", code}};
  const Json j = call("GET", kis::STOCK + "/quotations/inquire-asking-price-exp-ccn", "FHKST01010200", params).first;
  Quote q;
  // The asking-price reply carries both the price (output2) and the best ask and bid (output1), so
  // one request usually suffices.
  q.price = lenient_int(member(member(j, "output2"), "stck_prpr"));
  // The second request is made only when the first price reads 0, and its params are reused
  // unchanged.
  if (q.price == 0) {
    const Json p = call("GET", kis::STOCK + "/quotations/inquire-price", "FHKST01010100", params).first;
    q.price = lenient_int(member(member(p, "output"), "stck_prpr"));
  }
  const int64_t ask = lenient_int(member(member(j, "output1"), "askp1"));
  const int64_t bid = lenient_int(member(member(j, "output1"), "bidp1"));
  // A missing or zero side takes the price: with price 71000 and no ask, both ask and bid read
  // 71000.
  q.ask = ask != 0 ? ask : q.price;
  q.bid = bid != 0 ? bid : q.price;
  return q;
}

Prices KisBroker::prices(const std::vector<std::string>& codes) {
  // Duplicates are dropped in first-seen order, so ["A","B","A"] becomes ["A","B"] and no code
  // takes two slots of a batch.
  std::vector<std::string> unique;
  for (const auto& c : codes)
    if (std::find(unique.begin(), unique.end(), c) == unique.end()) unique.push_back(c);

  Prices out;
  for (size_t start = 0; start < unique.size(); start += PRICES_PER_CALL) {
    const size_t end = std::min(unique.size(), start + PRICES_PER_CALL);
    Params params;
    for (size_t i = start; i < end; ++i) {
      // The suffix restarts in every batch: the 31st distinct code goes out as FID_INPUT_ISCD_1 of
      // the second call.
      const std::string n = std::to_string(i - start + 1);
      params.emplace_back("FID_COND_MRKT_DIV_CODE_" + n, "J");
      params.emplace_back("FID_INPUT_ISCD_" + n, unique[i]);
    }
    Json j;
    try {
      // Only a BrokerError is caught. Any other exception from the list call leaves prices() at
      // once.
      j = call("GET", kis::STOCK + "/quotations/intstock-multprice", "FHKST11300006", params).first;
    } catch (const BrokerError&) {
      // The list call refused: one quote per code still gives the prices.
      for (size_t i = start; i < end; ++i) out[unique[i]] = quote(unique[i]).price;
      // The fallback asks one quote per code of this batch only. A quote that fails itself
      // propagates, and later batches still try the list call first.
      continue;
    }
    // Results are keyed by the code the reply names, not the one requested. Rows without a code
    // are skipped, so a code the reply omits is absent from the result rather than 0.
    for (const auto& row : lenient_rows(j, "output")) {
      const std::string code = text_field(row, "inter_shrn_iscd");
      if (!code.empty()) out[code] = lenient_int(member(row, "inter2_prpr"));
    }
  }
  return out;
}

DailyCloses KisBroker::daily_closes(const std::string& code, Date start, Date end) {
  std::map<Date, double> closes;
  // Windows run 131 days apart. A 300-day range asks days 0–130, 131–261 and 262–299, and no
  // window ever reaches past end.
  for (Date from = start; from <= end; from = from + CLOSE_WINDOW_DAYS) {
    const Date to = std::min(end, from + (CLOSE_WINDOW_DAYS - 1));
    const Params params = {{"FID_COND_MRKT_DIV_CODE", "J"},  {"FID_INPUT_ISCD", code},
                           {"FID_INPUT_DATE_1", from.ymd()}, {"FID_INPUT_DATE_2", to.ymd()},
                           {"FID_PERIOD_DIV_CODE", "D"},     {"FID_ORG_ADJ_PRC", "0"}};
    const Json j = call("GET", kis::STOCK + "/quotations/inquire-daily-itemchartprice", "FHKST03010100", params).first;
    for (const auto& row : lenient_rows(j, "output2")) {
      const auto day = ymd_date(text_field(row, "stck_bsop_date"));
      const double close = lenient_float(member(row, "stck_clpr"));
      // Rows with an unreadable date or a close of 0 or less are dropped. Keying by date sorts the
      // days ascending, and a day sent twice keeps its last close.
      if (day && close > 0) closes[*day] = close;
    }
  }
  return DailyCloses(closes.begin(), closes.end());
}

std::optional<OpenDayAnswers> KisBroker::holidays(Date base) {
  // In mock trading none is returned before any request is sent.
  if (env_ == Env::Mock) return std::nullopt;
  const Params params = {{"BASS_DT", base.ymd()}, {"CTX_AREA_FK", ""}, {"CTX_AREA_NK", ""}};
  // This list pages on CTX_AREA_FK/CTX_AREA_NK (no 100 suffix), and strict false makes a missing
  // or non-list output read as no rows.
  const Json rows =
      pages(kis::STOCK + "/quotations/chk-holiday", "CTCA0903R", params, "output", "CTX_AREA_FK", "CTX_AREA_NK", false);
  OpenDayAnswers out;
  for (const auto& row : rows) {
    const auto day = ymd_date(text_field(row, "bass_dt"));
    // Only "Y" counts as an open day; any other text counts as closed. A day listed twice keeps
    // its last answer.
    if (day) out[*day] = text_field(row, "opnd_yn") == "Y";
  }
  return out;
}

// Every page of the balance, and the summary of the latest page that had one. A page
// without the list reads as holding nothing only when that summary values the stocks at
// 0: a list that changed its name must never look like an empty account.
std::pair<Json, Json> KisBroker::balance() {
  // The two CTX_AREA_*100 entries start empty and are overwritten in place before each following
  // page.
  Params params = {
      {"CANO", cano_},     {"ACNT_PRDT_CD", prod_}, {"AFHR_FLPR_YN", "N"},      {"OFL_YN", ""},
      {"INQR_DVSN", "01"}, {"UNPR_DVSN", "01"},     {"FUND_STTL_ICLD_YN", "N"}, {"FNCG_AMT_AUTO_RDPT_YN", "N"},
      {"PRCS_DVSN", "00"}, {"CTX_AREA_FK100", ""},  {"CTX_AREA_NK100", ""}};
  Json rows = Json::array();
  Json summary = Json::object();
  bool next = false;
  for (int page = 0; page < MAX_PAGES; ++page) {
    auto [j, flag] =
        call("GET", kis::STOCK + "/trading/inquire-balance", "TTTC8434R", params, Json::object(), next ? "N" : "");
    const Json& s = member(j, "output2");
    // A page without a non-empty output2 list keeps the summary of an earlier page.
    if (s.is_array() && !s.empty()) summary = s[0];
    // valued is none when the summary has no readable stock value, and that case is treated like a
    // nonzero value.
    const auto valued = num(member(summary, "scts_evlu_amt"));
    for (auto& row : need_rows(j, "output1", NAME, valued && *valued == 0)) rows.push_back(std::move(row));
    // Paging stops unless the reply header flags "M" or "F". MAX_PAGES caps it at 20 requests.
    if (flag != "M" && flag != "F") break;
    for (auto& [k, v] : params) {
      // The reply's lower-case paging fields feed the upper-case parameters of the next request.
      if (k == "CTX_AREA_FK100") v = paging_key(j, "ctx_area_fk100");
      if (k == "CTX_AREA_NK100") v = paging_key(j, "ctx_area_nk100");
    }
    next = true;
  }
  return {rows, summary};
}

Positions KisBroker::positions() {
  Positions out;
  for (const auto& row : balance().first) {
    const int64_t qty = need_whole(row, "hldg_qty", NAME);
    // Rows holding 0 or fewer shares are skipped before their code is read.
    if (qty <= 0) continue;
    Position& p = out[need_code(row, "pdno", NAME)];
    // Several rows of one code add up their quantity, sellable quantity and value. The average,
    // price and name come from the last such row.
    p.qty = plus(p.qty, qty, "hldg_qty");
    p.sellable = plus(p.sellable, lenient_int(member(row, "ord_psbl_qty")), "ord_psbl_qty");
    p.value = plus(p.value, lenient_int(member(row, "evlu_amt")), "evlu_amt");
    p.avg = lenient_float(member(row, "pchs_avg_pric"));
    p.price = lenient_int(member(row, "prpr"));
    p.name = text_field(row, "prdt_name");
  }
  return out;
}

AccountSummary KisBroker::account_summary() {
  // A single balance() pass feeds both the summary figures and the holdings count, so they
  // describe the same pages.
  const auto [rows, summary] = balance();
  AccountSummary s;
  // total and stocks must be readable whole numbers, or the call fails. deposit is lenient.
  s.total = need_whole(summary, "tot_evlu_amt", NAME);
  s.stocks = need_whole(summary, "scts_evlu_amt", NAME);
  s.deposit = lenient_int(member(summary, "dnca_tot_amt"));
  std::set<std::string> held;
  for (const auto& row : rows)
    if (need_whole(row, "hldg_qty", NAME) > 0) held.insert(text_field(row, "pdno"));
  s.holdings = static_cast<int64_t>(held.size());
  // cash() is a separate request with the default code.
  s.cash = cash();
  return s;
}

int64_t KisBroker::cash(const std::string& code) {
  const Params params = {
      {"CANO", cano_},      {"ACNT_PRDT_CD", prod_}, {"PDNO", code.empty() ? DEFAULT_CASH_CODE : code},
      {"ORD_UNPR", ""},     {"ORD_DVSN", "01"},      {"CMA_EVLU_AMT_ICLD_YN", "N"},
      {"OVRS_ICLD_YN", "N"}};
  const Json j = call("GET", kis::STOCK + "/trading/inquire-psbl-order", "TTTC8908R", params).first;
  const Json& out = member(j, "output");
  // The figure must be present, even when it ends up unused.
  const int64_t v = need_whole(out, "nrcvb_buy_amt", NAME);
  if (v > 0) return v;
  // The mock service reports no receivable-free amount; its orderable cash stands in.
  if (env_ == Env::Mock) return need_whole(out, "ord_psbl_cash", NAME);
  // In the real environment, any amount of 0 or less returns 0.
  return 0;
}

OrderHandle KisBroker::order(Side side, const std::string& code, int64_t qty, std::optional<int64_t> price) {
  // No price, or a price of 0, makes a market order. Its unit price is then sent as "0" and no
  // price is kept on the handle.
  const bool market = !price || *price == 0;
  const Json body = {{"CANO", cano_},
                     {"ACNT_PRDT_CD", prod_},
                     {"PDNO", code},
                     {"ORD_DVSN", market ? "01" : "00"},
                     {"ORD_QTY", std::to_string(qty)},
                     {"ORD_UNPR", market ? "0" : std::to_string(*price)},
                     {"EXCG_ID_DVSN_CD", "KRX"},
                     {"SLL_TYPE", side == Side::Sell ? "01" : ""},
                     {"CNDT_PRIC", ""}};
  const Json j =
      call("POST", kis::STOCK + "/trading/order-cash", side == Side::Sell ? "TTTC0011U" : "TTTC0012U", {}, body).first;
  OrderHandle h;
  h.odno = text_field(member(j, "output"), "ODNO");
  // Accepted without a number: the order may stand at the exchange, yet it could be
  // neither polled nor cancelled; only the holdings can tell what became of it.
  if (h.odno.empty()) throw BrokerError("주문번호 없는 응답을 받아 주문 결과를 확인하지 못했습니다.");
  // The organisation number is what cancel() later sends with the order number.
  h.org = text_field(member(j, "output"), "KRX_FWDG_ORD_ORGNO");
  h.code = code;
  h.side = side;
  h.qty = qty;
  if (!market) h.price = price;
  // The day is taken in KST, and order_status queries that day's list with it.
  h.date = today_kst().ymd();
  return h;
}

// The day's orders of one code and side, by number or (odno "") all of them. The firm lists
// newest first unless asked for order of entry.
Json KisBroker::day_rows(const std::string& code, Side side, const std::string& day, const std::string& odno,
                         bool oldest_first) {
  const Params params = {{"CANO", cano_},
                         {"ACNT_PRDT_CD", prod_},
                         {"INQR_STRT_DT", day},
                         {"INQR_END_DT", day},
                         {"SLL_BUY_DVSN_CD", side == Side::Sell ? "01" : "02"},
                         {"PDNO", code},
                         {"CCLD_DVSN", "00"},
                         {"INQR_DVSN", oldest_first ? "01" : "00"},
                         {"INQR_DVSN_3", "00"},
                         {"ORD_GNO_BRNO", ""},
                         {"ODNO", odno},
                         {"INQR_DVSN_1", ""},
                         {"EXCG_ID_DVSN_CD", "KRX"},
                         {"CTX_AREA_FK100", ""},
                         {"CTX_AREA_NK100", ""}};
  // Paging here uses the default CTX_AREA_*100 keys and strict reading, so a reply without output1
  // is a schema error.
  return pages(kis::STOCK + "/trading/inquire-daily-ccld", "TTTC0081R", params, "output1");
}

OrderStatus KisBroker::row_status(const Json& row) {
  OrderStatus st;
  // The filled quantity is required. The remainder is taken from rmn_qty when it reads as a whole
  // number, and derived otherwise.
  st.filled = need_whole(row, "tot_ccld_qty", NAME);
  if (auto rmn = whole_or_none(member(row, "rmn_qty"))) {
    st.remaining = *rmn;
  } else {
    // The firm's own samples name the cancelled quantity cnc_cfrm_qty: either counts.
    const Json& cancelled =
        member(row, "cncl_cfrm_qty").is_null() ? member(row, "cnc_cfrm_qty") : member(row, "cncl_cfrm_qty");
    // This is ordered minus filled, minus cancelled, minus refused. For example, 10 ordered, 4
    // filled, 3 cancelled and 0 refused leave 3.
    st.remaining = minus(lenient_int(member(row, "ord_qty")), st.filled, "ord_qty");
    st.remaining = minus(st.remaining, lenient_int(cancelled), "ord_qty");
    st.remaining = minus(st.remaining, lenient_int(member(row, "rjct_qty")), "ord_qty");
  }
  // A derived or reported negative is clamped: 10 ordered, 8 filled and 5 cancelled give -3, which
  // reads as 0.
  st.remaining = std::max<int64_t>(0, st.remaining);
  st.amount = lenient_int(member(row, "tot_ccld_amt"));
  st.avg = lenient_float(member(row, "avg_prvs"));
  return st;
}

OrderStatus KisBroker::order_status(const OrderHandle& handle) {
  const Json rows = day_rows(handle.code, handle.side, handle.date, handle.odno, false);
  // Numbers compare without leading zeros, so a row numbered "0000123" matches a handle holding
  // "123".
  const std::string want = without_leading_zeros(handle.odno);
  for (const auto& row : rows)
    if (without_leading_zeros(text_field(row, "odno")) == want) return row_status(row);
  OrderStatus missing;
  // An order absent from the day's list is marked missing, with its whole quantity counted as
  // remaining.
  missing.remaining = handle.qty;
  missing.missing = true;
  return missing;
}

std::optional<std::vector<ListedOrder>> KisBroker::day_orders(const std::string& code, Side side, Date day) {
  const std::string side_code = side == Side::Sell ? "01" : "02";
  std::vector<ListedOrder> out;
  // An empty odno lists every order of the code and side, in order of entry.
  for (const auto& row : day_rows(code, side, day.ymd(), "", true)) {
    // The query already narrows to the code and side; a row that names another is not
    // this order's, whatever the firm sent.
    const std::string pdno = text_field(row, "pdno"), dvsn = text_field(row, "sll_buy_dvsn_cd");
    // An empty pdno or side field is tolerated; only a differing one excludes the row.
    if ((!pdno.empty() && pdno != code) || (!dvsn.empty() && dvsn != side_code)) continue;
    // Each kept row must carry a readable ord_qty, or the whole listing fails. This method returns
    // a list, possibly empty, and never none.
    out.push_back(ListedOrder{text_field(row, "odno"), need_whole(row, "ord_qty", NAME), row_status(row)});
  }
  return out;
}

bool KisBroker::cancel(const OrderHandle& handle) {
  const Json body = {{"CANO", cano_},
                     {"ACNT_PRDT_CD", prod_},
                     {"KRX_FWDG_ORD_ORGNO", handle.org},
                     {"ORGN_ODNO", handle.odno},
                     {"ORD_DVSN", "00"},
                     {"RVSE_CNCL_DVSN_CD", "02"},
                     {"ORD_QTY", "0"},
                     {"ORD_UNPR", "0"},
                     {"QTY_ALL_ORD_YN", "Y"},
                     {"EXCG_ID_DVSN_CD", "KRX"}};
  try {
    // true means only that the firm accepted the request; the order's fills are not checked here.
    call("POST", kis::STOCK + "/trading/order-rvsecncl", "TTTC0013U", {}, body);
    return true;
  } catch (const BrokerError&) {
    // Only a BrokerError turns into false. Other exceptions propagate.
    return false;
  }
}

}  // namespace pavo
