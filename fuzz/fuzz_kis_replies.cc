// The KIS adapter reading whatever the firm might answer. The input is a list of replies
// separated by a line "%%"; each reply is a head line and a body. The head is the HTTP
// status and, after a blank, the tr_cont header ("200 M"), or "timeout" for a transport
// failure. Every operation is played against the list from its start, one reply per
// request, starting over at the end of the list. The token comes from the token store, so
// the list is only asked for one when a reply calls for renewal.
//
// Promises checked: no operation raises anything but BrokerError (cancel raises nothing);
// what comes back keeps the broker contract (positions above 0, closes ascending and above
// 0, no negative remainder of an order).
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "adapters/kis_broker.h"
#include "common/numeric.h"
#include "fuzz/fuzz_check.h"

namespace pavo::fuzz {
namespace {

constexpr size_t MAX_REPLIES = 16;

struct Scripted {
  bool transport_failure = false;
  HttpResponse response;
};

Scripted scripted_reply(std::string_view part) {
  const size_t eol = part.find('\n');
  const std::string_view head = part.substr(0, eol);
  Scripted s;
  s.response.status = 200;
  if (eol != std::string_view::npos) s.response.body = std::string(part.substr(eol + 1));
  if (head == "timeout") {
    s.transport_failure = true;
    return s;
  }
  const size_t blank = head.find(' ');
  if (auto status = parse_integer(head.substr(0, blank)); status && *status >= 100 && *status <= 599)
    s.response.status = static_cast<int>(*status);
  if (blank != std::string_view::npos) s.response.headers.emplace_back("tr_cont", std::string(head.substr(blank + 1)));
  return s;
}

// The firm, played from the input: no network.
class ScriptedHttp : public HttpClient {
 public:
  explicit ScriptedHttp(std::string_view input) {
    for (std::string_view part : split(input, "\n%%\n")) {
      if (replies_.size() == MAX_REPLIES) break;
      replies_.push_back(scripted_reply(part));
    }
  }
  void rewind() {
    std::lock_guard lock(mu_);
    next_ = 0;
  }
  HttpResponse send(const HttpRequest&) override {
    std::lock_guard lock(mu_);
    const Scripted& s = replies_[next_++ % replies_.size()];
    if (s.transport_failure) throw HttpError("timeout");
    return s.response;
  }

 private:
  std::mutex mu_;
  std::vector<Scripted> replies_;
  size_t next_ = 0;
};

const DateTime NOW(Date(2026, 3, 4), 10, 30);

std::unique_ptr<KisBroker> make_broker(Env env, const std::shared_ptr<HttpClient>& http) {
  const std::string appkey = "PSfuzzAPPKEY0123456789";
  TokenStore store;
  store.load = [env, appkey] {
    return std::optional<Json>(Json{{"env", env}, {"key", appkey.substr(appkey.size() - 6)},
                                    {"token", "tok-stored"}, {"exp", "2026-03-05T10:30:00"}});
  };
  store.save = [](const Json&) {};
  AdapterDeps deps;
  deps.http = http;
  auto ticks = std::make_shared<double>(0.0);
  deps.ticks = [ticks] { return *ticks += 0.5; };
  deps.sleep = [](double) {};
  deps.local_now = [] { return NOW; };
  deps.base = "http://127.0.0.1:9";
  return std::make_unique<KisBroker>(env, appkey, "fuzz-secret", "12345678-01", store, 10.0, deps);
}

OrderHandle handle() {
  OrderHandle h;
  h.odno = "0000000001";
  h.org = "91252";
  h.code = "069500";
  h.side = Side::Buy;
  h.qty = 10;
  h.price = 35000;
  h.date = "20260304";
  return h;
}

void check_positions(const Positions& ps) {
  for (const auto& [code, p] : ps) {
    expect(!code.empty(), "a position without a code");
    expect(p.qty > 0, "a position of no shares is listed");
  }
}

void check_closes(const DailyCloses& closes) {
  for (size_t i = 0; i < closes.size(); ++i) {
    expect(closes[i].second > 0, "a close that is not above 0");
    if (i > 0) expect(closes[i - 1].first < closes[i].first, "closes not ascending and unique");
  }
}

struct Operation {
  const char* name;
  std::function<void(KisBroker&)> run;
};

// Each read the engine, the executor and the screen make of the firm, one row each.
const std::vector<Operation>& operations() {
  static const std::vector<Operation> table = {
      {"quote", [](KisBroker& b) { (void)b.quote("069500"); }},
      {"prices",
       [](KisBroker& b) {
         (void)b.prices({"069500", "360750", "069500", "148070"});
       }},
      {"daily_closes",
       [](KisBroker& b) { check_closes(b.daily_closes("069500", Date(2025, 9, 1), Date(2026, 3, 4))); }},
      {"holidays", [](KisBroker& b) { (void)b.holidays(Date(2026, 3, 4)); }},
      {"positions", [](KisBroker& b) { check_positions(b.positions()); }},
      {"cash", [](KisBroker& b) { (void)b.cash(); }},
      {"account_summary", [](KisBroker& b) { (void)b.account_summary(); }},
      {"order", [](KisBroker& b) { (void)b.order(Side::Buy, "069500", 10, 35000); }},
      {"order_status", [](KisBroker& b) { expect(b.order_status(handle()).remaining >= 0, "a negative remainder"); }},
      {"cancel", [](KisBroker& b) { (void)b.cancel(handle()); }},
      {"token", [](KisBroker& b) { expect(!b.access_token(true).empty(), "an empty token was accepted"); }},
  };
  return table;
}

void play(KisBroker& broker, ScriptedHttp& http, const Operation& op) {
  http.rewind();
  try {
    op.run(broker);
  } catch (const BrokerError&) {
  } catch (const std::exception& e) {
    fail(std::string(env_text(broker.env())) + " " + op.name + " let through " + typeid(e).name() + ": " + e.what());
  }
}

}  // namespace

void test_one(std::string_view input) {
  auto http = std::make_shared<ScriptedHttp>(input);
  auto real = make_broker(Env::Real, http);
  for (const Operation& op : operations()) play(*real, *http, op);
  // The mock service answers cash differently and has no holiday table.
  auto mock = make_broker(Env::Mock, http);
  for (const Operation& op : operations())
    if (std::string_view(op.name) == "cash" || std::string_view(op.name) == "holidays") play(*mock, *http, op);
}

}  // namespace pavo::fuzz
