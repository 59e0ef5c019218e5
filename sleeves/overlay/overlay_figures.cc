// The figures sizing and the daily check work with: the five futures quotes, the two futures
// accounts, the futures money and the stock side. Nothing here places an order or writes the
// state.
#include <stdexcept>

#include "calc/overlay_math/contracts.h"
#include "calc/overlay_math/futures_table.h"
#include "calc/overlay_math/prices.h"
#include "sleeves/futures_common/futures_common.h"
#include "sleeves/overlay/overlay.h"
#include "sleeves/overlay/overlay_sleeve.h"
#include "strategy/tables.h"

namespace pavo::overlay {

// This is a linear scan over the pairs. quotes() adds one entry per spec, so any spec's asset is
// found here.
const Overlay::Quote& Overlay::Quotes::at(std::string_view asset) const {
  for (const auto& [a, quote] : q)
    if (a == asset) return quote;
  throw std::out_of_range("no quote for " + std::string(asset));
}

// Null clients are replaced by the cached clients of the set-up accounts. preview passes clients
// built for accounts not yet stored.
Overlay::Quotes Overlay::quotes(Date today, std::shared_ptr<KisFutures> cd, std::shared_ptr<KisFutures> co) {
  if (!cd) cd = client(DOM);
  if (!co) co = client(OVS);
  Quotes out;
  for (const auto& sp : overlay_math::SPECS) {
    const std::string a(sp.asset);
    ContractCode c = contract_code(a, today);
    double price = 0;
    if (sp.venue == DOM) {
      DomQuote dq = cd->dom_quote(c.code);
      // The firm's own last trading day wins over the calendar's rule: a contract it lists as
      // ending sooner rolls now.
      if (dq.last_trade && overlay_math::detail::open_days_back(*dq.last_trade, is_open(DOM), sp.roll) <= today) {
        const auto [y, m] = overlay_math::next_contract(a, c.year, c.month);
        c = ContractCode{y, m, overlay_math::code(a, y, m)};
        dq = cd->dom_quote(c.code);
      }
      price = dq.price;
      // The negated test also catches NaN, as well as zero and negative prices.
      if (!(price > 0)) throw BrokerError(std::string(sp.name) + " " + c.code + " 시세를 받지 못했습니다.");
    } else {
      const OvsRawQuote rq = co->ovs_quote_raw(c.code);
      // With no last trade, the midpoint of bid and ask is used.
      const double raw = rq.last != 0 ? rq.last : (rq.bid + rq.ask) / 2;
      const std::optional<double> p = overlay_math::norm_price(a, Json(raw));
      // norm_price gives nothing when the price's unit cannot be settled. The raw value is then
      // shown in the error, and no figures come back to trade on.
      if (!p)
        throw BrokerError(std::string(sp.name) + " " + c.code +
                          " 시세 단위를 확인하지 못해 주문하지 않았습니다(받은 값 " + raw_text(raw) + ").");
      price = *p;
    }
    out.q.emplace_back(a, Quote{c.code, price});
  }
  // The "usd" spec's quote doubles as the won-per-dollar rate used to convert overseas money.
  out.usdkrw = out.at("usd").price;
  return out;
}

Overlay::Accounts Overlay::accounts() {
  Accounts acc;
  acc.dom = client(DOM)->dom_account();
  acc.ovs = client(OVS)->ovs_account();
  return acc;
}

// Each venue's money is the amount put in, plus the account's equity now, minus its equity at
// set-up, floored at 0. For example, 10,000,000 + 11,000,000 − 12,000,000 gives 9,000,000. The
// overseas part is in dollars until multiplied by usdkrw.
Overlay::FutMoney Overlay::fut_money(const Accounts& acc, double usdkrw) const {
  const OverlayFile s = info();
  FutMoney m;
  m.dom = std::max(0.0, double(s.dom.amount) + double(acc.dom.equity) - double(s.dom.base));
  m.ovs = std::max(0.0, s.ovs.amount + acc.ovs.equity - s.ovs.base);
  m.F = m.dom + m.ovs * usdkrw;
  return m;
}

Overlay::StockSide Overlay::stock() {
  const std::optional<ViewData> v = host_.view(0);
  if (!v)
    throw BrokerError("주식 계좌의 평가금액을 읽지 못해 공격형 선물을 점검하지 않았습니다. 다음 점검 때 다시 합니다.");
  StockSide out{v->value, 0};
  // An asset's x1 leg counts once and its x2 leg twice. For example, 10 shares at 5,000 on the x2
  // code add 100,000 of exposure.
  for (const auto& asset : strategy::ASSETS) {
    const std::pair<std::string_view, int> legs[] = {{asset.x1.code, 1},
                                                     {asset.x2 ? asset.x2->code : std::string_view(), 2}};
    for (const auto& [code, times] : legs) {
      if (code.empty()) continue;
      const auto it = v->pos.find(std::string(code));
      if (it != v->pos.end()) out.exposure += double(it->second.qty) * double(it->second.price) * times;
    }
  }
  return out;
}

// Clients are built from the given accounts rather than the cached ones, so accounts can be read
// before set-up.
OverlayAccountsRead Overlay::read_accounts(const std::string& dom_account, const std::string& ovs_account) {
  const Json vault = host_.vault().load();
  const DomAccount d = build_client(futures_common::clean_account(dom_account), vault)->dom_account();
  const OvsAccount o = build_client(futures_common::clean_account(ovs_account), vault)->ovs_account();
  return OverlayAccountsRead{d.equity, o.equity};
}

OverlayPreview Overlay::preview(const std::string& dom_account, const std::string& ovs_account, const Json& weights,
                                double L, double S, double dom_amount, double ovs_amount) {
  const Json vault = host_.vault().load();
  const Quotes q = quotes(host_.now().date(), build_client(futures_common::clean_account(dom_account), vault),
                          build_client(futures_common::clean_account(ovs_account), vault));
  // F is taken from the amounts entered, not from account equity, because no base exists yet.
  const double F = dom_amount + ovs_amount * q.usdkrw;
  return OverlayPreview{q.usdkrw, estimate(weights, L, S, F, q)};
}

}  // namespace pavo::overlay
