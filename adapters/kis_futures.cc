// The futures operations of Korea Investment & Securities on the stock adapter's gate.
#include "adapters/kis_futures.h"

#include <charconv>
#include <cmath>

#include "adapters/reply_text.h"
#include "broker/reply.h"
#include "common/log.h"
#include "common/numeric.h"

namespace pavo {
namespace {

// dom_quote compares a code's first three characters with these to choose the market division it
// asks with.
const std::string INDEX_FUT[] = {"A01", "A05"};
// Overseas prices of series quoted without a decimal point arrive as tick counts.
constexpr double TICK_COUNT_ABOVE = 100.0;
// This tick is used when the quote reports none or 0.
constexpr double DEFAULT_TICK = 0.001;

// A reply's object that the firm sends either alone or as the first element of a list.
const Json& object_or_first(const Json& j, const std::string& key) {
  // A static object is returned so the caller always gets a valid reference. A missing key, an
  // empty list or a list whose first element is not an object all read as an empty object.
  static const Json empty = Json::object();
  const Json& v = member(j, key);
  if (v.is_object()) return v;
  if (v.is_array() && !v.empty() && v[0].is_object()) return v[0];
  return empty;
}

// The first of the keys whose value is there and not empty. A text "0" counts as there; a
// number 0, an empty text or null does not, as the firm leaves unused figures that way.
const Json& first_present(const Json& j, std::initializer_list<const char*> keys) {
  // When no key qualifies, a reference to a static null comes back, and num() of it gives none.
  static const Json none;
  for (const char* key : keys) {
    const Json& v = member(j, key);
    if (v.is_null() || (v.is_string() && v.get_ref<const std::string&>().empty())) continue;
    // For example, prsm_dpast at number 0 and tot_dncl_amt at text "5000" yield tot_dncl_amt.
    if (v.is_number() && v.get<double>() == 0) continue;
    if (v.is_boolean() && !v.get<bool>()) continue;
    return v;
  }
  return none;
}

std::string fixed(double x, int decimals) {
  require_finite(x, "주문 가격이 올바르지 않습니다.");
  char buf[400];
  // The price is written with exactly the given decimals; a conversion failure raises the same
  // refusal as a non-finite price.
  const auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, decimals);
  if (r.ec != std::errc()) throw InvestorRefusal("주문 가격이 올바르지 않습니다.");
  return std::string(buf, r.ptr);
}

// As many decimals as the tick has: 0.25 -> 2, 0.001 -> 3, 0.0078125 -> 7; none from 1 up.
int tick_decimals(double tick) {
  if (tick >= 1) return 0;
  // Ten decimals are printed, then trailing zeros trimmed: 0.25 prints "0.2500000000", trims to
  // "0.25" and counts 2. A tick finer than ten decimals counts as 10.
  std::string t = fixed(tick, 10);
  while (!t.empty() && t.back() == '0') t.pop_back();
  const size_t point = t.find('.');
  return point == std::string::npos ? 0 : static_cast<int>(t.size() - point - 1);
}

// Net contracts per code; several rows of one code add up.
void add_position(FuturesPositions& out, const std::string& code, int64_t qty, bool sell) {
  // Zero quantities and rows without a code leave the map unchanged.
  if (qty == 0 || code.empty()) return;
  int64_t& net = out[code];
  // A sell row subtracts from the code's net. A net that would leave int64 is a schema error
  // naming the code.
  if (__builtin_add_overflow(net, sell ? -qty : qty, &net)) throw schema_error(KisBroker::NAME, code);
  // Erasing a flat net means long 3 and short 3 of one code leave no entry at all.
  if (net == 0) out.erase(code);
}

OvsRawQuote raw_prices(const Json& out) {
  // These are the figures as sent, unscaled, in the order last, bid, ask.
  return {lenient_float(member(out, "last_price")), lenient_float(member(out, "bid_price")),
          lenient_float(member(out, "ask_price"))};
}

// A figure a sleeve acts on: the first present of the keys (first_present's rule), which
// must read as a number; a reply without it is a "schema" error naming the first key.
double need_figure(const Json& j, std::initializer_list<const char*> keys) {
  const std::optional<double> v = num(first_present(j, keys));
  if (!v) throw schema_error(KisBroker::NAME, *keys.begin());
  return *v;
}

int64_t need_won(const Json& j, std::initializer_list<const char*> keys) {
  const double v = need_figure(j, keys);
  // Beyond int64 no whole number holds it: as unreadable as a missing one.
  if (!(v > -9.2e18 && v < 9.2e18)) throw schema_error(KisBroker::NAME, *keys.begin());
  // The cast truncates toward zero: 1234.9 becomes 1234.
  return static_cast<int64_t>(v);
}

// A count a fill decision rests on: present, a number, not negative.
int64_t need_count(const Json& row, const std::string& key) {
  const int64_t v = need_whole(row, key, KisBroker::NAME);
  // A present but negative count is refused like a missing one.
  if (v < 0) throw schema_error(KisBroker::NAME, key);
  return v;
}

bool same_order_number(const std::string& a, const std::string& b) {
  // An empty wanted number never matches, and leading zeros are ignored, so "007" matches "7".
  return !b.empty() && without_leading_zeros(a) == without_leading_zeros(b);
}

KisBroker::Params dom_balance_params(const std::string& cano, const std::string& prod) {
  // dom_positions and dom_balance_summary share these parameters, so both ask the same balance
  // query.
  return {{"CANO", cano},        {"ACNT_PRDT_CD", prod}, {"MGNA_DVSN", "01"},
          {"EXCC_STAT_CD", "1"}, {"CTX_AREA_FK200", ""}, {"CTX_AREA_NK200", ""}};
}

// Where one order list keeps each figure of an order; the two lists differ only in names.
struct OrderListFields {
  const char* code;
  const char* qty;
  const char* filled;
  const char* open;
  const char* avg;
  // The refused quantity and the refusal's name and code; nullptr where the list has none.
  const char* refused = nullptr;
  const char* refusal_name = nullptr;
  const char* refusal_code = nullptr;
};

const OrderListFields DOM_ORDER_FIELDS{.code = "pdno",
                                       .qty = "ord_qty",
                                       .filled = "tot_ccld_qty",
                                       .open = "qty",
                                       .avg = "avg_idx",
                                       .refused = "rjct_qty",
                                       .refusal_name = "ingr_trad_rjct_rson_name",
                                       .refusal_code = "ingr_trad_rjct_rson_cd"};
const OrderListFields OVS_ORDER_FIELDS{.code = "ovrs_futr_fx_pdno",
                                       .qty = "fm_ord_qty",
                                       .filled = "fm_ccld_qty",
                                       .open = "fm_ord_rmn_qty",
                                       .avg = "fm_ccld_pric"};

// The orders of a list's rows. Throws BrokerError (schema) for a row without its number or with
// a count a fill decision rests on missing or negative.
std::vector<FuturesOrderState> order_states(const Json& rows, const OrderListFields& f) {
  std::vector<FuturesOrderState> out;
  for (const auto& row : rows) {
    FuturesOrderState o;
    o.ord_dt = text_field(row, "ord_dt");
    o.odno = need_code(row, "odno", KisBroker::NAME);
    o.code = text_field(row, f.code);
    // Only "01" reads as a sell; any other or missing text reads as a buy.
    o.side = text_field(row, "sll_buy_dvsn_cd") == "01" ? Side::Sell : Side::Buy;
    o.qty = need_count(row, f.qty);
    o.filled = need_count(row, f.filled);
    o.open = need_count(row, f.open);
    o.avg_price = lenient_float(member(row, f.avg));
    // Refusal text is set only when the refused count is positive. Without a name, the fallback
    // text carries the refusal code in parentheses.
    if (f.refused && lenient_int(member(row, f.refused)) > 0) {
      o.refusal = text_field(row, f.refusal_name);
      if (o.refusal.empty()) o.refusal = "거부(" + text_field(row, f.refusal_code) + ")";
    }
    out.push_back(std::move(o));
  }
  return out;
}

}  // namespace

KisFutures::KisFutures(Env env, const std::string& appkey, const std::string& appsecret, const std::string& account,
                       TokenStore token_store, double timeout, AdapterDeps deps)
    : KisBroker(env, appkey, appsecret, account, std::move(token_store), timeout, std::move(deps)) {
  if (prod() == "03") {
    kind_ = FuturesKind::Domestic;
  } else if (prod() == "08") {
    kind_ = FuturesKind::Overseas;
  } else {
    throw BrokerError("선물 계좌는 상품코드가 03(국내 선물옵션) 또는 08(해외 선물옵션)인 계좌여야 합니다.");
  }
  // An overseas account in any environment other than Real is refused, and nothing is sent.
  if (kind_ == FuturesKind::Overseas && env != Env::Real)
    throw BrokerError("해외선물은 한국투자증권 모의투자 API가 없어 실전 계좌로만 됩니다.");
}

std::map<Date, double> KisFutures::foreign_flow(Date upto) {
  std::map<Date, double> out;
  // Each market is asked with the same day as both input dates.
  for (const auto& [market, index] : {std::pair{"KSP", "0001"}, std::pair{"KSQ", "1001"}}) {
    const Params params = {{"FID_COND_MRKT_DIV_CODE", "U"},  {"FID_INPUT_ISCD", index},
                           {"FID_INPUT_DATE_1", upto.ymd()}, {"FID_INPUT_ISCD_1", market},
                           {"FID_INPUT_DATE_2", upto.ymd()}, {"FID_INPUT_ISCD_2", index}};
    const Json j =
        call("GET", kis::STOCK + "/quotations/inquire-investor-daily-by-market", "FHPTJ04040000", params).first;
    for (const auto& row : lenient_rows(j, "output")) {
      const auto day = ymd_date(text_field(row, "stck_bsop_date"));
      // Flows of the same day from both markets add up into one figure. Rows without a readable
      // date are skipped.
      if (day) out[*day] += lenient_float(member(row, "frgn_ntby_tr_pbmn"));
    }
  }
  return out;
}

DomQuote KisFutures::dom_quote(const std::string& code) {
  // A code shorter than three characters is compared whole, since substr stops at the end.
  const std::string prefix = code.substr(0, 3);
  const bool index = prefix == INDEX_FUT[0] || prefix == INDEX_FUT[1];
  const Params params = {{"FID_COND_MRKT_DIV_CODE", index ? "F" : "CF"}, {"FID_INPUT_ISCD", code}};
  const Json j = call("GET", kis::FUT + "/quotations/inquire-price", "FHMIF10000000", params).first;
  const Json& out = member(j, "output1");
  DomQuote q;
  q.price = lenient_float(member(out, "futs_prpr"));
  q.name = text_field(out, "hts_kor_isnm");
  // The name falls back to the code, and a last trading day is set only when the reply gives one.
  if (q.name.empty()) q.name = code;
  const std::string last = text_field(out, "futs_last_tr_date");
  if (!last.empty()) q.last_trade = Date::parse_ymd(last);
  return q;
}

FuturesPositions KisFutures::dom_positions() {
  const Json rows = pages(kis::FUT + "/trading/inquire-balance", "CTFO6118R", dom_balance_params(cano(), prod()),
                          "output1", "CTX_AREA_FK200", "CTX_AREA_NK200");
  FuturesPositions out;
  for (const auto& row : rows) {
    std::string code = text_field(row, "shtn_pdno");
    if (code.empty()) code = text_field(row, "pdno");
    // A side name containing 매도 counts as a sell; every other name counts as a buy.
    const bool sell = text_field(row, "sll_buy_dvsn_name").find("매도") != std::string::npos;
    add_position(out, code, lenient_int(member(row, "cblc_qty")), sell);
  }
  return out;
}

// The balance's summary: an object, though older replies sent a one-element list.
Json KisFutures::dom_balance_summary() {
  const Json j =
      call("GET", kis::FUT + "/trading/inquire-balance", "CTFO6118R", dom_balance_params(cano(), prod())).first;
  return object_or_first(j, "output2");
}

DomCash KisFutures::dom_cash() {
  const Json s = dom_balance_summary();
  // The deposit must be readable from one of its two keys. The orderable amount is lenient.
  return {need_won(s, {"prsm_dpast", "tot_dncl_amt"}),
          lenient_int(first_present(s, {"ord_psbl_tota", "ord_psbl_cash"}))};
}

// A missing equity or margin read as 0 would have the overlay cut or close every contract.
DomAccount KisFutures::dom_account() {
  const Json s = dom_balance_summary();
  return {need_won(s, {"prsm_dpast", "prsm_dpast_amt", "tot_dncl_amt"}), need_won(s, {"mgna_tota"}),
          lenient_int(member(s, "add_mgna_tota"))};
}

// No price is sent. The order number comes back as text, empty when the reply has none.
std::string KisFutures::dom_order(Side side, const std::string& code, int64_t qty) {
  const Json body = {{"ORD_PRCS_DVSN_CD", "02"}, {"CANO", cano()},
                     {"ACNT_PRDT_CD", prod()},   {"SLL_BUY_DVSN_CD", side == Side::Buy ? "02" : "01"},
                     {"SHTN_PDNO", code},        {"ORD_QTY", std::to_string(qty)},
                     {"UNIT_PRICE", "0"},        {"NMPR_TYPE_CD", "04"},
                     {"KRX_NMPR_CNDT_CD", "3"},  {"ORD_DVSN_CD", "14"},
                     {"CTAC_TLNO", ""},          {"FUOP_ITEM_DVSN_CD", ""}};
  const Json j = call("POST", kis::FUT + "/trading/order", "TTTO1101U", {}, body).first;
  return text_field(member(j, "output"), "ODNO");
}

std::vector<FuturesOrderState> KisFutures::dom_orders(Date day, const std::string& filter) {
  // filter is sent as the fill division: dom_order_fill passes "00" and dom_open_orders passes
  // "02".
  const Params params = {{"CANO", cano()},          {"ACNT_PRDT_CD", prod()},  {"STRT_ORD_DT", day.ymd()},
                         {"END_ORD_DT", day.ymd()}, {"SLL_BUY_DVSN_CD", "00"}, {"CCLD_NCCS_DVSN", filter},
                         {"SORT_SQN", "DS"},        {"STRT_ODNO", ""},         {"PDNO", ""},
                         {"MKET_ID_CD", "00"},      {"CTX_AREA_FK200", ""},    {"CTX_AREA_NK200", ""}};
  const Json rows =
      pages(kis::FUT + "/trading/inquire-ccnl", "TTTO5201R", params, "output1", "CTX_AREA_FK200", "CTX_AREA_NK200");
  return order_states(rows, DOM_ORDER_FIELDS);
}

std::optional<FuturesOrderState> KisFutures::dom_order_fill(const std::string& odno, Date day) {
  // The first matching order is moved out of the temporary list.
  for (auto& o : dom_orders(day, "00"))
    if (same_order_number(o.odno, odno)) return std::move(o);
  return std::nullopt;
}

std::vector<FuturesOrderState> KisFutures::dom_open_orders(Date day) {
  std::vector<FuturesOrderState> out = dom_orders(day, "02");
  // Rows with nothing open are removed even from the list asked for open orders.
  std::erase_if(out, [](const FuturesOrderState& o) { return o.open == 0; });
  return out;
}

OvsQuote KisFutures::ovs_quote(const std::string& code) {
  const Json j = call("GET", kis::OVS + "/quotations/inquire-price", "HHDFC55010000", {{"SRS_CD", code}}).first;
  const Json& out = member(j, "output1");
  OvsQuote q;
  q.tick = lenient_float(member(out, "tick_size"));
  // A zero or missing tick becomes DEFAULT_TICK before it is used for scaling.
  if (q.tick == 0) q.tick = DEFAULT_TICK;
  const OvsRawQuote raw = raw_prices(out);
  // Scaling applies only above 100 with a tick below 1. With tick 0.25, a raw 18000 becomes 4500,
  // while a raw 95.5 is kept as is.
  auto scaled = [&](double v) { return v > TICK_COUNT_ABOVE && q.tick < 1 ? round_to(v * q.tick, 6) : v; };
  q.last = scaled(raw.last);
  q.bid = scaled(raw.bid);
  q.ask = scaled(raw.ask);
  // The expiry is kept as the text the firm sent.
  q.expiry = text_field(out, "trd_to_date");
  return q;
}

OvsRawQuote KisFutures::ovs_quote_raw(const std::string& code) {
  const Json j = call("GET", kis::OVS + "/quotations/inquire-price", "HHDFC55010000", {{"SRS_CD", code}}).first;
  // The raw figures skip tick scaling and read no tick at all.
  return raw_prices(member(j, "output1"));
}

Json KisFutures::ovs_deposit_output(const std::string& currency) {
  const Params params = {
      {"CANO", cano()}, {"ACNT_PRDT_CD", prod()}, {"CRCY_CD", currency}, {"INQR_DT", today_kst().ymd()}};
  const Json j = call("GET", kis::OVS + "/trading/inquire-deposit", "OTFM1411R", params).first;
  return object_or_first(j, "output");
}

OvsAccount KisFutures::ovs_account() {
  const Json out = ovs_deposit_output("TUS");
  // Total asset value and brokerage margin are required. Maintenance and additional margin are
  // lenient.
  return {need_figure(out, {"fm_tot_asst_evlu_amt"}), need_figure(out, {"fm_brkg_mgn_amt"}),
          lenient_float(member(out, "fm_mntn_mgn_amt")), lenient_float(member(out, "fm_add_mgn_amt"))};
}

int64_t KisFutures::ovs_deposit() {
  const Json out = ovs_deposit_output("TKR");
  // The TKR deposit falls back to the remaining deposit when total asset value is absent or 0.
  return need_won(out, {"fm_tot_asst_evlu_amt", "fm_dnca_rmnd"});
}

FuturesPositions KisFutures::ovs_positions() {
  const Params params = {
      {"CANO", cano()}, {"ACNT_PRDT_CD", prod()}, {"FUOP_DVSN", "01"}, {"CTX_AREA_FK100", ""}, {"CTX_AREA_NK100", ""}};
  // This list uses the default CTX_AREA_*100 paging keys with strict reading.
  const Json rows = pages(kis::OVS + "/trading/inquire-unpd", "OTFM1412R", params, "output");
  FuturesPositions out;
  for (const auto& row : rows)
    add_position(out, text_field(row, "ovrs_futr_fx_pdno"), lenient_int(member(row, "fm_ustl_qty")),
                 text_field(row, "sll_buy_dvsn_cd") == "01");
  return out;
}

OvsOrder KisFutures::ovs_order(Side side, const std::string& code, int64_t qty, double price, double tick) {
  const Json body = {{"CANO", cano()},
                     {"ACNT_PRDT_CD", prod()},
                     {"OVRS_FUTR_FX_PDNO", code},
                     {"SLL_BUY_DVSN_CD", side == Side::Buy ? "02" : "01"},
                     {"FM_LQD_USTL_CCLD_DT", ""},
                     {"FM_LQD_USTL_CCNO", ""},
                     {"PRIC_DVSN_CD", "1"},
                     {"FM_LIMIT_ORD_PRIC", fixed(price, tick_decimals(tick))},
                     {"FM_STOP_ORD_PRIC", ""},
                     {"FM_ORD_QTY", std::to_string(qty)},
                     {"FM_LQD_LMT_ORD_PRIC", ""},
                     {"FM_LQD_STOP_ORD_PRIC", ""},
                     {"CCLD_CNDT_CD", "6"},
                     {"CPLX_ORD_DVSN_CD", "0"},
                     {"ECIS_RSVN_ORD_YN", "N"},
                     {"FM_HDGE_ORD_SCRN_YN", "N"}};
  const Json j = call("POST", kis::OVS + "/trading/order", "OTFM3001U", {}, body).first;
  const Json& out = member(j, "output");
  // The order day and number returned here are the pair ovs_order_fill and ovs_cancel need.
  return {text_field(out, "ORD_DT"), text_field(out, "ODNO")};
}

std::vector<FuturesOrderState> KisFutures::ovs_orders(const std::string& filter) {
  // filter is sent as the fill division: "01" from ovs_order_fill and "03" from ovs_open_orders.
  const Params params = {{"CANO", cano()},          {"ACNT_PRDT_CD", prod()}, {"CCLD_NCCS_DVSN", filter},
                         {"SLL_BUY_DVSN_CD", "%%"}, {"FUOP_DVSN", "00"},      {"CTX_AREA_FK200", ""},
                         {"CTX_AREA_NK200", ""}};
  const Json rows =
      pages(kis::OVS + "/trading/inquire-ccld", "OTFM3116R", params, "output", "CTX_AREA_FK200", "CTX_AREA_NK200");
  return order_states(rows, OVS_ORDER_FIELDS);
}

std::optional<FuturesOrderState> KisFutures::ovs_order_fill(const std::string& ord_dt, const std::string& odno) {
  for (auto& o : ovs_orders("01"))
    if (o.ord_dt == ord_dt && same_order_number(o.odno, odno)) return std::move(o);
  return std::nullopt;
}

std::vector<FuturesOrderState> KisFutures::ovs_open_orders() {
  std::vector<FuturesOrderState> out = ovs_orders("03");
  std::erase_if(out, [](const FuturesOrderState& o) { return o.open == 0; });
  return out;
}

// A refused cancel means either that nothing was left or that the order still works; a lost
// reply, that the cancel may or may not have gone through. Only the order list tells them
// apart, and a list that cannot be read leaves the order unknown, never gone.
CancelOutcome KisFutures::ovs_cancel(const std::string& ord_dt, const std::string& odno) {
  const Json body = {{"CANO", cano()},    {"ACNT_PRDT_CD", prod()},     {"ORGN_ORD_DT", ord_dt},
                     {"ORGN_ODNO", odno}, {"FM_HDGE_ORD_SCRN_YN", "N"}, {"FM_MKPR_CVSN_YN", "N"}};
  try {
    call("POST", kis::OVS + "/trading/order-rvsecncl", "OTFM3003U", {}, body);
    // Cancelled means the firm accepted the cancel request.
    return CancelOutcome::Cancelled;
  } catch (const BrokerError& e) {
    // A refusal or a lost reply is logged and then checked against the order list.
    log::warning(std::string(NAME) + " 해외선물 주문 " + odno + " 취소 실패: " + e.what());
  }
  try {
    const auto o = ovs_order_fill(ord_dt, odno);
    // AlreadyGone only when the order is found with nothing open. Found with quantity open, or not
    // found at all, ends as Unknown.
    if (o && o->open == 0) return CancelOutcome::AlreadyGone;
  } catch (const BrokerError& e) {
    log::warning(std::string(NAME) + " 해외선물 주문 " + odno + " 확인 실패: " + e.what());
  }
  return CancelOutcome::Unknown;
}

FuturesSummary KisFutures::summary() {
  FuturesSummary s;
  // Only the domestic kind fills orderable; the overseas branch leaves it as default-constructed.
  if (kind_ == FuturesKind::Domestic) {
    const DomCash cash = dom_cash();
    s.deposit = cash.deposit;
    s.orderable = cash.orderable;
    s.positions = dom_positions();
  } else {
    s.deposit = ovs_deposit();
    s.positions = ovs_positions();
  }
  return s;
}

}  // namespace pavo
