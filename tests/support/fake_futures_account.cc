#include "tests/support/fake_futures_account.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace pavo::testing {

void FakeFuturesAccount::set_contract(const std::string& code, const FakeContract& c) {
  contracts[code] = c;
  for (auto& o : orders)
    if (o.code == code && !o.ioc && o.open() > 0) match(o);
}

FakeFuturesAccount::Refusal FakeFuturesAccount::place(bool sell, const std::string& code, int64_t qty,
                                                      std::optional<double> limit, const std::string& price_text,
                                                      const std::string& ord_dt, const std::string& odno) {
  if (!open) return Refusal::Closed;
  const FakeContract c = contracts.count(code) ? contracts.at(code) : FakeContract{};
  // Only exposure that grows needs margin; the part of an order that closes frees it.
  const int64_t before = net(code);
  const int64_t after = before + (sell ? -qty : qty);
  const int64_t added = std::max<int64_t>(0, static_cast<int64_t>(std::llabs(after) - std::llabs(before)));
  const double price = limit.value_or(sell ? c.bid : c.ask);
  const double need = static_cast<double>(added) * price * c.mult * c.margin_rate;
  if (need > 0 && margin() + need > equity()) return Refusal::Margin;

  FakeFuturesOrder o;
  o.venue = venue_;
  o.code = code;
  o.side = sell ? "sell" : "buy";
  o.qty = qty;
  o.price = price_text;
  o.ord_dt = ord_dt;
  o.odno = odno;
  o.ioc = !limit;
  orders.push_back(o);
  FakeFuturesOrder& placed = orders.back();
  match(placed);
  if (placed.ioc) placed.cancelled += placed.open();
  return Refusal::None;
}

// Fills what the opposite best quote offers, at that quote, when the order's limit reaches it.
void FakeFuturesAccount::match(FakeFuturesOrder& o) {
  auto it = contracts.find(o.code);
  if (it == contracts.end()) return;
  FakeContract& c = it->second;
  const bool sell = o.side == "sell";
  const double quote = sell ? c.bid : c.ask;
  int64_t& size = sell ? c.bid_size : c.ask_size;
  if (quote <= 0 || size <= 0) return;
  if (!o.ioc) {
    const double limit = std::stod(o.price);
    if (sell ? limit > quote + 1e-9 : limit < quote - 1e-9) return;
  }
  const int64_t qty = std::min(o.open(), size);
  size -= qty;
  fill(o, qty, quote);
}

void FakeFuturesAccount::fill(FakeFuturesOrder& o, int64_t qty, double price) {
  if (qty <= 0) return;
  if (balance_lag > 0 && stale_reads_ == 0) {
    shown_ = nets();
    stale_reads_ = balance_lag;
  }
  o.filled += qty;
  o.amount += price * static_cast<double>(qty);

  const double mult = contracts.count(o.code) ? contracts.at(o.code).mult : 1;
  Held& h = book[o.code];
  const int64_t signed_qty = o.side == "sell" ? -qty : qty;
  const bool same_way = h.net == 0 || (h.net > 0) == (signed_qty > 0);
  if (same_way) {
    h.avg = (h.avg * static_cast<double>(std::llabs(h.net)) + price * static_cast<double>(qty)) /
            static_cast<double>(std::llabs(h.net) + qty);
    h.net += signed_qty;
  } else {
    // The closing part books its gain or loss into the deposit; a rest beyond it opens the
    // other way at this price.
    const int64_t closing = std::min<int64_t>(std::llabs(h.net), qty);
    cash += (price - h.avg) * static_cast<double>(h.net > 0 ? closing : -closing) * mult;
    h.net += signed_qty;
    if (h.net == 0) h.avg = 0;
    if (closing < qty) h.avg = price;
  }
  if (h.net == 0) book.erase(o.code);
}

bool FakeFuturesAccount::cancel(const std::string& ord_dt, const std::string& odno) {
  for (auto& o : orders) {
    if (o.odno != odno || o.ord_dt != ord_dt) continue;
    if (o.open() <= 0) return false;
    o.cancelled += o.open();
    return true;
  }
  return false;
}

int64_t FakeFuturesAccount::net(const std::string& code) const {
  auto it = book.find(code);
  return it == book.end() ? 0 : it->second.net;
}

double FakeFuturesAccount::equity() const {
  double e = cash;
  for (const auto& [code, h] : book) {
    auto it = contracts.find(code);
    if (it == contracts.end() || it->second.last <= 0) continue;
    e += (it->second.last - h.avg) * static_cast<double>(h.net) * it->second.mult;
  }
  return e;
}

double FakeFuturesAccount::margin() const {
  double m = 0;
  for (const auto& [code, h] : book) {
    auto it = contracts.find(code);
    const double price = it != contracts.end() && it->second.last > 0 ? it->second.last : h.avg;
    const FakeContract c = it != contracts.end() ? it->second : FakeContract{};
    m += static_cast<double>(std::llabs(h.net)) * price * c.mult * c.margin_rate;
  }
  return m;
}

std::map<std::string, int64_t> FakeFuturesAccount::nets() const {
  std::map<std::string, int64_t> out;
  for (const auto& [code, h] : book) out[code] = h.net;
  return out;
}

std::map<std::string, int64_t> FakeFuturesAccount::balance_read() {
  if (empty_balance_reads > 0) {
    --empty_balance_reads;
    return {};
  }
  if (stale_reads_ > 0) {
    --stale_reads_;
    return shown_;
  }
  return nets();
}

}  // namespace pavo::testing
