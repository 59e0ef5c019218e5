// The stand-in kit every fake firm is built from: a local HTTP server on 127.0.0.1 (random
// port) that records every request, answers replies a test scripted first (per path and
// the firm's request-kind header, in order, once each) and otherwise asks the firm's own
// handler; and a small simulated account in which marketable orders fill at once.
//
// Thread-safe: the server answers on its own threads while the test configures it. The
// firm's handler runs with the server's lock held, so a derived server guards its own
// state with the same lock (`lock()`).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "adapters/http_client.h"
#include "common/json.h"
#include "common/kst_time.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace pavo::testing {

struct FakeReply {
  int status = 200;
  Json body = Json::object();
  std::string raw;      // sent as the body in place of `body` when not empty
  bool empty = false;   // send no body at all
  HttpFields headers;   // reply headers, e.g. {"tr_cont", "M"}
  bool cut = false;     // promise a long body, send a little and close: a transport failure
};

struct ReceivedRequest {
  std::string method;
  std::string path;
  std::string kind;     // the value of the server's request-kind header ("" when absent)
  std::string tr_id;    // the tr_id header (Korea Investment's request kind)
  std::string tr_cont;  // the tr_cont header
  std::map<std::string, std::string> headers;  // lower-case names
  std::map<std::string, std::string> query;
  std::string raw_body;
  Json body;  // the parsed JSON body; null when there is none or it is not JSON
};

// A reply that promises a body and closes after a byte: a transport failure.
FakeReply cut_reply();
// A JSON body with a status and headers.
FakeReply json_reply(Json body, int status = 200, HttpFields headers = {});
// A body sent as it is (HTML, broken JSON, nothing).
FakeReply raw_reply(const std::string& body, int status = 200);

class FakeFirmServer {
 public:
  // kind_header: the lower-case request header that, with the path, picks a scripted reply
  // ("tr_id", "api-id", "tr_cd", ...); "" when the path alone does.
  explicit FakeFirmServer(std::string kind_header);
  virtual ~FakeFirmServer();
  FakeFirmServer(const FakeFirmServer&) = delete;
  FakeFirmServer& operator=(const FakeFirmServer&) = delete;

  // "http://127.0.0.1:<port>"
  std::string base() const;
  // Stops answering; the port then refuses connections. A derived server calls it first in
  // its own destructor, so that no request reaches a half-destroyed handler.
  void stop();

  // Queues a reply for requests to path (below the base) of this kind as received.
  void script(const std::string& path, const std::string& kind, FakeReply reply);
  // Answers every request to path of this kind for which `when` holds (any, when empty) with
  // `reply`, as often as one comes, until clear_standing(): a firm that keeps refusing one
  // share or one read however often the program asks. Goes before the queued replies; `when`
  // runs with the server's lock held.
  void stand(const std::string& path, const std::string& kind, std::function<bool(const ReceivedRequest&)> when,
             FakeReply reply);
  void clear_standing();
  std::vector<ReceivedRequest> requests() const;
  std::vector<ReceivedRequest> requests(const std::string& path) const;
  void clear_requests();

 protected:
  // The firm's own answer; called with the lock held.
  virtual FakeReply answer(const ReceivedRequest& r) = 0;
  std::unique_lock<std::mutex> lock() const { return std::unique_lock(mx_); }

 private:
  void handle(const httplib::Request& req, httplib::Response& res);

  std::string kind_header_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mx_;
  std::map<std::pair<std::string, std::string>, std::deque<FakeReply>> scripts_;
  struct Standing {
    std::string path;
    std::string kind;
    std::function<bool(const ReceivedRequest&)> when;
    FakeReply reply;
  };
  std::vector<Standing> standing_;
  std::vector<ReceivedRequest> log_;
};

struct FakeOrder {
  std::string odno;
  std::string code;
  std::string side;   // "buy" or "sell"
  int64_t qty = 0;
  int64_t price = 0;  // 0 for a market order
  int64_t filled = 0;
  int64_t amount = 0;
  int64_t cancelled = 0;
  int64_t rest() const { return qty - filled - cancelled; }
};

// A simulated account. Not locked itself: its owner (a fake server) holds its lock.
class FakeAccount {
 public:
  struct Holding {
    int64_t qty = 0;
    double avg = 0;
    std::string name;
  };
  struct Quote {
    int64_t price = 0;
    int64_t ask = 0;
    int64_t bid = 0;
  };
  enum class Refusal { None, NoMoney, NoShares };
  struct Placed {
    Refusal refusal = Refusal::None;
    const FakeOrder* order = nullptr;  // set when accepted
  };

  int64_t cash = 0;
  std::map<std::string, Quote> quotes;
  std::map<std::string, Holding> holdings;
  std::map<std::string, std::map<Date, double>> closes;
  std::vector<FakeOrder> orders;

  // A marketable order (market, or a limit at or through the best price) fills at once at
  // the best ask or bid; another rests. A buy beyond the cash or a sell beyond the holding
  // is refused. odno: the firm's order number for it.
  Placed place(bool sell, const std::string& code, int64_t qty, std::optional<int64_t> limit,
               const std::string& odno);
  // Cancels the rest of the order whose number, without leading zeros, matches; false when
  // there is none or nothing is left.
  bool cancel_rest(const std::string& odno);
  FakeOrder* find(const std::string& odno);
  int64_t held(const std::string& code) const;
  // The holding's value at the quoted price (its average price when unquoted).
  int64_t value_of(const std::string& code) const;
  int64_t stocks_value() const;
};

// The number without its leading zeros ("0000000012" -> "12").
std::string strip_zeros(const std::string& s);

}  // namespace pavo::testing
