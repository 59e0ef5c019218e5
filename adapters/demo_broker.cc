#include "adapters/demo_broker.h"

#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <random>
#include <stdexcept>

#include "common/atomic_file.h"
#include "common/numeric.h"

namespace pavo {
namespace {

InvestorRefusal bad_book(const std::string& code) {
  return InvestorRefusal("체험용 가격표 형식이 올바르지 않습니다 (" + code + ").");
}

// A whole number stored as JSON (older writers may have left 100.0 for 100).
std::optional<int64_t> whole(const Json& j) {
  if (j.is_number_integer()) return j.get<int64_t>();
  if (!j.is_number_float()) return std::nullopt;
  const double v = j.get<double>();
  if (!std::isfinite(v) || v != std::trunc(v) || std::fabs(v) > 9e15) return std::nullopt;
  return static_cast<int64_t>(v);
}

std::optional<double> decimal(const Json& j) {
  if (!j.is_number()) return std::nullopt;
  const double v = j.get<double>();
  return std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
}

// The book's close as the whole-won price the contract reports.
int64_t whole_won(double close) { return close > 0 ? round_half_even(close) : 0; }

}  // namespace

// --- PriceBook -----------------------------------------------------------------------------

PriceBook PriceBook::parse(const Json& j) {
  if (!j.is_object()) throw bad_book("{}");
  PriceBook book;
  for (const auto& [code, list] : j.items()) {
    if (!list.is_array()) throw bad_book(code);
    Rows rows;
    rows.reserve(list.size());
    for (const auto& row : list) {
      if (!row.is_array() || row.size() != 2 || !row[0].is_string()) throw bad_book(code);
      const auto day = Date::try_parse_iso(row[0].get_ref<const std::string&>());
      const auto close = decimal(row[1]);
      // The lookup relies on ascending dates; the contract's daily closes are above 0.
      if (!day || !close || *close <= 0 || (!rows.empty() && *day <= rows.back().first)) throw bad_book(code);
      rows.emplace_back(*day, *close);
    }
    book.book_[code] = std::move(rows);
  }
  return book;
}

PriceBook PriceBook::load(const std::filesystem::path& path) {
  // The shipped book is megabytes of two-member arrays: read as a whole document first it
  // would take ten times its size in memory at every start. So the rows are read straight from
  // the text; anything but a well-formed book stops that reading, and the text is then parsed
  // as a document for the exact refusal.
  struct Reader : nlohmann::json_sax<Json> {
    PriceBook& book;
    int depth = 0;  // 1: in the book, 2: in a code's list, 3: in a row
    int members = 0;
    std::string code;
    Rows rows;
    Date day;
    explicit Reader(PriceBook& b) : book(b) {}
    bool close(double v) {
      if (depth != 3 || members != 1 || !std::isfinite(v) || v <= 0) return false;
      if (!rows.empty() && day <= rows.back().first) return false;
      rows.emplace_back(day, v);
      ++members;
      return true;
    }
    bool null() override { return false; }
    bool boolean(bool) override { return false; }
    bool number_integer(number_integer_t v) override { return close(double(v)); }
    bool number_unsigned(number_unsigned_t v) override { return close(double(v)); }
    bool number_float(number_float_t v, const string_t&) override { return close(v); }
    bool string(string_t& s) override {
      if (depth != 3 || members != 0) return false;
      const auto d = Date::try_parse_iso(s);
      if (!d) return false;
      day = *d;
      ++members;
      return true;
    }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return depth++ == 0; }
    bool key(string_t& k) override {
      // A code given twice is refused, as parse_json refuses it.
      if (book.book_.contains(k)) return false;
      code = k;
      rows.clear();
      return depth == 1;
    }
    bool end_object() override { return depth-- == 1; }
    bool start_array(std::size_t) override {
      if (depth != 1 && depth != 2) return false;
      members = 0;
      ++depth;
      return true;
    }
    bool end_array() override {
      if (depth == 3 && members != 2) return false;
      if (depth == 2) book.book_[code] = std::move(rows);
      --depth;
      return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
  };
  const std::string text = read_file(path);
  PriceBook book;
  Reader reader(book);
  if (Json::sax_parse(text, &reader) && reader.depth == 0) return book;
  return parse(parse_json(text));
}

const PriceBook::Rows* PriceBook::rows(const std::string& code) const {
  auto it = book_.find(code);
  return it == book_.end() ? nullptr : &it->second;
}

double PriceBook::price_on(const std::string& code, Date day) const {
  const Rows* r = rows(code);
  if (!r) return 0.0;
  auto later = std::upper_bound(r->begin(), r->end(), day, [](Date d, const auto& row) { return d < row.first; });
  return later == r->begin() ? 0.0 : std::prev(later)->second;
}

Uniform01 uniform01(std::optional<uint64_t> seed) {
  auto gen = std::make_shared<std::mt19937_64>(
      seed ? *seed : (uint64_t(std::random_device{}()) << 32) ^ std::random_device{}());
  // 53 random bits over 2^53: never 1.0, unlike some generate_canonical implementations.
  return [gen] { return double((*gen)() >> 11) * 0x1.0p-53; };
}

// --- DemoBroker ----------------------------------------------------------------------------

DemoBroker::DemoBroker(std::filesystem::path state_path, std::shared_ptr<const PriceBook> book, Clock clock,
                       int64_t start_cash, Uniform01 random)
    : path_(std::move(state_path)),
      writer_(path_),
      book_(book ? std::move(book) : std::make_shared<const PriceBook>()),
      clock_(clock ? std::move(clock) : Clock(now_local)),
      random_(random ? std::move(random) : uniform01()) {
  // The trial ledger was booked against this account: a fresh one in its place would leave the
  // ledger claiming shares the account does not hold. So a damaged file is kept aside and,
  // while a kept copy exists, no account opens until the investor puts it right or resets.
  auto refuse = [](const std::string& kept) {
    throw BrokerError("체험 계좌 파일(demo_account.json)이 손상되어 " + kept +
                      " 파일로 보관했습니다. 보관한 파일을 고쳐 demo_account.json 자리에 되돌려 놓거나 체험 프로필을 "
                      "초기화해 주세요.");
  };
  std::optional<Account> stored;
  if (std::filesystem::exists(path_)) {
    const std::string text = read_file(path_);  // a read failure may pass: the engine tries again
    try {
      stored = from_json(parse_json(text));
    } catch (const nlohmann::json::exception&) {
    }
    if (!stored) refuse(move_aside(path_, KEPT_SUFFIX).filename().string());
  }
  if (const auto kept = kept_copies(path_, KEPT_SUFFIX); !kept.empty()) refuse(kept.back().filename().string());
  if (stored) {
    acc_ = std::move(*stored);
    return;
  }
  acc_.cash = start_cash;
  write(dump_compact(to_json(acc_)), ++taken_);
}

std::optional<DemoBroker::Account> DemoBroker::from_json(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  for (const char* key : {"cash", "pos", "seq", "orders"})
    if (!j.contains(key)) return std::nullopt;
  Account a;
  auto cash = whole(j["cash"]);
  auto seq = whole(j["seq"]);
  if (!cash || !seq || !j["pos"].is_object() || !j["orders"].is_object()) return std::nullopt;
  a.cash = *cash;
  a.seq = *seq;
  for (const auto& [code, p] : j["pos"].items()) {
    if (!p.is_object() || !p.contains("qty") || !p.contains("avg")) return std::nullopt;
    auto qty = whole(p["qty"]);
    auto avg = decimal(p["avg"]);
    if (!qty || !avg) return std::nullopt;
    a.pos.emplace_back(code, Holding{*qty, *avg});
  }
  for (const auto& [odno, o] : j["orders"].items()) {
    if (!o.is_object()) return std::nullopt;
    for (const char* key : {"filled", "amount", "avg", "remaining"})
      if (!o.contains(key)) return std::nullopt;
    auto filled = whole(o["filled"]);
    auto amount = whole(o["amount"]);
    auto avg = decimal(o["avg"]);
    auto remaining = whole(o["remaining"]);
    if (!filled || !amount || !avg || !remaining) return std::nullopt;
    a.orders.push_back(Kept{odno, OrderStatus{*filled, *amount, *avg, *remaining, false}, o.value("code", ""),
                            o.value("side", ""), o.value("day", ""), o.value("qty", int64_t{0})});
  }
  return a;
}

Json DemoBroker::to_json(const Account& a) {
  Json pos = Json::object();
  for (const auto& [code, h] : a.pos) pos[code] = Json{{"qty", h.qty}, {"avg", h.avg}};
  Json orders = Json::object();
  for (const Kept& k : a.orders) {
    const OrderStatus& o = k.status;
    Json rec{{"filled", o.filled}, {"amount", o.amount}, {"avg", o.avg}, {"remaining", o.remaining}};
    if (!k.code.empty()) {
      rec["code"] = k.code;
      rec["side"] = k.side;
      rec["day"] = k.day;
      rec["qty"] = k.qty;
    }
    orders[k.odno] = std::move(rec);
  }
  return Json{{"cash", a.cash}, {"pos", std::move(pos)}, {"seq", a.seq}, {"orders", std::move(orders)}};
}

void DemoBroker::write(const std::string& text, uint64_t ticket) { writer_.write(text, ticket); }

DemoBroker::Holding& DemoBroker::holding(const std::string& code) {
  for (auto& [c, h] : acc_.pos)
    if (c == code) return h;
  return acc_.pos.emplace_back(code, Holding{}).second;
}

int64_t DemoBroker::fee_of(int64_t amount) {
  // In whole numbers: 100,000 x 0.00015 in doubles is 14.999... and would truncate to 14.
  return floor_div(amount * FEE_PER_HUNDRED_THOUSAND, 100'000);
}

Date DemoBroker::today() const { return clock_().date(); }

Quote DemoBroker::quote(const std::string& code) {
  const int64_t px = whole_won(book_->price_on(code, today()));
  return Quote{px, px, px};
}

Prices DemoBroker::prices(const std::vector<std::string>& codes) {
  const Date day = today();
  Prices out;
  for (const auto& code : codes) out[code] = whole_won(book_->price_on(code, day));
  return out;
}

DailyCloses DemoBroker::daily_closes(const std::string& code, Date start, Date end) {
  DailyCloses out;
  if (const auto* rows = book_->rows(code))
    for (const auto& [day, close] : *rows)
      if (start <= day && day <= end) out.emplace_back(day, close);
  return out;
}

std::optional<OpenDayAnswers> DemoBroker::holidays(Date) { return std::nullopt; }

Positions DemoBroker::held(Date day, int64_t* cash) {
  MutexLock lock(mu_);
  if (cash) *cash = acc_.cash;
  Positions out;
  for (const auto& [code, h] : acc_.pos) {
    if (h.qty <= 0) continue;
    const int64_t px = whole_won(book_->price_on(code, day));
    out[code] = Position{h.qty, h.qty, h.avg, px, px * h.qty, ""};
  }
  return out;
}

Positions DemoBroker::positions() { return held(today(), nullptr); }

int64_t DemoBroker::cash(const std::string&) {
  MutexLock lock(mu_);
  return acc_.cash;
}

AccountSummary DemoBroker::account_summary() {
  AccountSummary s;
  const Positions pos = held(today(), &s.cash);
  for (const auto& [code, p] : pos) s.stocks += p.value;
  s.total = s.cash + s.stocks;
  s.deposit = s.cash;
  s.holdings = static_cast<int64_t>(pos.size());
  return s;
}

OrderHandle DemoBroker::order(Side side, const std::string& code, int64_t qty, std::optional<int64_t> price) {
  const bool buy = side == Side::Buy;
  if (qty < 1) throw std::invalid_argument("order qty must be at least 1");
  const Date day = today();
  const double px = book_->price_on(code, day);
  if (!(px > 0)) throw BrokerError("가격 정보가 없습니다.", BrokerErrorKind::NoPrice);

  std::string odno;
  std::string text;
  uint64_t ticket;
  {
    MutexLock lock(mu_);
    const double u = random_();
    const double factor = buy ? 1 + SLIPPAGE * u : 1 - SLIPPAGE * u;
    const int64_t fill = round_half_even(px * factor);  // limit and market orders fill alike
    const int64_t amt = fill * qty;
    const int64_t fee = fee_of(amt);
    Holding& h = holding(code);  // a refused order may leave it at qty 0; it is never reported
    if (buy) {
      if (amt + fee > acc_.cash) throw BrokerError("주문 가능 금액이 부족합니다.", BrokerErrorKind::NoMoney);
      h.avg = (h.avg * double(h.qty) + double(amt)) / double(h.qty + qty);
      h.qty += qty;
      acc_.cash -= amt + fee;
    } else {
      if (qty > h.qty) throw BrokerError("매도 가능 수량이 부족합니다.", BrokerErrorKind::NoSellable);
      h.qty -= qty;
      acc_.cash += amt - fee;
    }
    ++acc_.seq;
    char buf[32];
    std::snprintf(buf, sizeof buf, "D%07lld", static_cast<long long>(acc_.seq));
    odno = buf;
    acc_.orders.push_back(
        Kept{odno, OrderStatus{qty, amt, double(fill), 0, false}, code, buy ? "buy" : "sell", day.ymd(), qty});
    if (acc_.orders.size() > KEEP_ORDERS_ABOVE) acc_.orders.erase(acc_.orders.begin(), acc_.orders.end() - KEEP_ORDERS);
    text = dump_compact(to_json(acc_));
    ticket = ++taken_;
  }
  write(text, ticket);
  return OrderHandle{odno, "", code, side, qty, price, day.ymd()};
}

OrderStatus DemoBroker::order_status(const OrderHandle& handle) {
  MutexLock lock(mu_);
  for (const Kept& k : acc_.orders)
    if (k.odno == handle.odno) return k.status;
  return OrderStatus{0, 0, 0.0, handle.qty, false};
}

std::optional<std::vector<ListedOrder>> DemoBroker::day_orders(const std::string& code, Side side, Date day) {
  MutexLock lock(mu_);
  std::vector<ListedOrder> out;
  for (const Kept& k : acc_.orders)
    if (k.code == code && k.side == (side == Side::Buy ? "buy" : "sell") && k.day == day.ymd())
      out.push_back(ListedOrder{k.odno, k.qty, k.status});
  return out;
}

bool DemoBroker::cancel(const OrderHandle&) { return false; }

TrialBrokerFactory trial_broker_factory(std::shared_ptr<const PriceBook> book) {
  if (!book) book = std::make_shared<const PriceBook>();
  return [book](const std::filesystem::path& account_file, const Clock& clock) -> std::shared_ptr<Broker> {
    return std::make_shared<DemoBroker>(account_file, book, clock);
  };
}

}  // namespace pavo
