/*
 * Starts the futures firm program as a child process, reads the address line it prints, and
 * supplies the pieces the drill needs around it. get() reads JSON from the firm, and books() uses
 * it on the control address. compare_futures() sets those books against the sleeve's file and
 * order rows. futures_sleeve() builds a client factory whose clients all share one DayTeller
 * transport, so the firm learns each new simulated day once, before any request of that day. The
 * factory can only be built from address() after the constructor has succeeded.
 */
#include "tools/crash_drill/futures_firm.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "adapters/curl_http_client.h"
#include "adapters/kis_futures.h"
#include "common/mutex.h"
#include "sleeves/futures/futures_sleeve.h"

namespace pavo::testing {
namespace {

// Any status but 200 throws, so callers never parse an error page.
Json get(const std::string& url, const HttpFields& query = {}) {
  HttpRequest r;
  r.url = url;
  r.query = query;
  const HttpResponse res = default_http_client()->send(r);
  if (res.status != 200) throw std::runtime_error("the futures stand-in answered " + std::to_string(res.status));
  return parse_json(res.body);
}

// The futures clients' transport: the firm's own, with the simulated date told to the stand-in
// before the first request of each day.
class DayTeller final : public HttpClient {
 public:
  DayTeller(std::string control, Clock clock, std::function<void()> on_order)
      : control_(std::move(control)), clock_(std::move(clock)), on_order_(std::move(on_order)) {}

  // The lock is not held while the day is told, so the control request never blocks other callers'
  // lock. told_ starts empty, so the first request of the process always tells the day.
  HttpResponse send(const HttpRequest& request) override EXCLUDES(mu_) {
    const std::string day = clock_().date().ymd();
    bool tell = false;
    {
      MutexLock l(mu_);
      tell = told_ != day;
    }
    if (tell) {
      get(control_ + "/day", {{"ymd", day}});
      MutexLock l(mu_);
      told_ = day;
    }
    HttpResponse res = default_http_client()->send(request);
    // Called once the firm has answered, whatever the status, and only for POSTs whose URL ends in
    // /trading/order.
    if (on_order_ && request.method == "POST" && request.url.ends_with("/trading/order")) on_order_();
    return res;
  }

 private:
  const std::string control_;
  const Clock clock_;
  const std::function<void()> on_order_;
  Mutex mu_;
  std::string told_ GUARDED_BY(mu_);
};

}  // namespace

// Both pipes are close-on-exec so other children of the drill do not inherit them; dup2 clears
// that flag on the child's own stdin and stdout.
FuturesFirm::FuturesFirm(const std::filesystem::path& program, uint64_t seed) {
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
    throw std::runtime_error("no pipe for the futures stand-in");
  const std::string seed_text = std::to_string(seed);
  // The child runs `program SEED` and exits with 127 if exec fails. If fork fails, pid_ is
  // negative and the check below throws.
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(in[0], STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::execl(program.c_str(), program.c_str(), seed_text.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  // Kept open for the child's whole life: closing it in the destructor is what ends the child.
  to_firm_ = in[1];
  std::string line;
  // Reads byte by byte up to the first newline, so nothing past the address line is taken from the
  // pipe.
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(out[0]);
  // A line that does not parse leaves address_ null, which the check below turns into the start
  // error.
  try {
    address_ = parse_json(line);
  } catch (const std::exception&) {
  }
  if (pid_ < 0 || !address_.is_object() || !address_.contains("base") || !address_.contains("control"))
    throw std::runtime_error("the futures stand-in did not start: " + program.string());
}

// Stdin is closed before waiting; waiting first would block while the child still reads.
FuturesFirm::~FuturesFirm() {
  if (to_firm_ >= 0) ::close(to_firm_);
  if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
}

Json FuturesFirm::books() const { return get(address_["control"].get<std::string>() + "/books"); }

FuturesBooks compare_futures(const Json& books, const Json& file, const std::vector<OrderRow>& rows) {
  FuturesBooks out;
  // The fx leg is checked against venue dom and the bond leg against ovs.
  for (const auto& [leg, venue] : {std::pair{"fx", "dom"}, std::pair{"bond", "ovs"}}) {
    const Json& firm = books[venue];
    std::map<std::string, int64_t> held, own;
    // Zero nets are dropped on both sides, so a code at 0 on one side and absent on the other
    // still compares equal.
    for (const auto& [code, net] : firm["positions"].items())
      if (net.get<int64_t>() != 0) held[code] = net.get<int64_t>();
    // A missing file or leg counts as owning nothing.
    const Json mine = file.is_object() && file.contains(leg) ? file[leg].value("own", Json::object()) : Json::object();
    for (const auto& [code, q] : mine.items())
      if (q.is_number_integer() && q.get<int64_t>() != 0) own[code] = q.get<int64_t>();
    // Counts orders, not shares: an order that filled 3 of 5 adds 1.
    for (const auto& o : firm["orders"]) out.filled_orders += o["filled"].get<int64_t>() > 0;
    if (held != own) {
      out.off = true;
      out.notes.push_back(std::string(leg) + " own " + dump_compact(mine) + ", the account " +
                          dump_compact(firm["positions"]));
    }
  }
  for (const OrderRow& r : rows) out.filled_rows += r.filled > 0;
  // Only too few rows counts as off; more rows with a fill than filled orders is not flagged.
  if (out.filled_rows < out.filled_orders) {
    out.off = true;
    out.notes.push_back("futures orders filled " + std::to_string(out.filled_orders) + ", rows with a fill " +
                        std::to_string(out.filled_rows));
  }
  return out;
}

SleeveFactory<FuturesSleeve> futures_sleeve(const Json& address, FuturesTime time, std::function<void()> on_order) {
  const std::string base = address["base"];
  // One transport is shared by every client this factory makes.
  auto http = std::make_shared<DayTeller>(address["control"], time.clock, std::move(on_order));
  return futures::Futures::factory([base, http, time](Env env, const std::string& key, const std::string& secret,
                                                      const std::string& account, TokenStore tokens) {
    AdapterDeps deps;
    deps.http = http;
    deps.base = base;
    deps.ticks = time.ticks;
    deps.sleep = time.sleep;
    deps.local_now = time.clock;
    return std::make_shared<KisFutures>(env, key, secret, account, std::move(tokens), 10.0, deps);
  });
}

}  // namespace pavo::testing
