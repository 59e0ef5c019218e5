#include "tests/support/fake_firm_server.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "common/text.h"

namespace pavo::testing {

FakeFirmServer::FakeFirmServer(std::string kind_header)
    : kind_header_(std::move(kind_header)), server_(std::make_unique<httplib::Server>()) {
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
  server_->Get(".*", handler);
  server_->Post(".*", handler);
  server_->Put(".*", handler);
  server_->Delete(".*", handler);
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("fake firm server: no port");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() acts only on a running loop: wait for it, or an early stop would be lost.
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!server_->is_running()) {
    if (std::chrono::steady_clock::now() > end) throw std::runtime_error("fake firm server: did not start");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

FakeFirmServer::~FakeFirmServer() { stop(); }

void FakeFirmServer::stop() {
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string FakeFirmServer::base() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeFirmServer::script(const std::string& path, const std::string& kind, FakeReply reply) {
  std::lock_guard guard(mx_);
  scripts_[{path, kind}].push_back(std::move(reply));
}

void FakeFirmServer::stand(const std::string& path, const std::string& kind,
                           std::function<bool(const ReceivedRequest&)> when, FakeReply reply) {
  std::lock_guard guard(mx_);
  standing_.push_back({path, kind, std::move(when), std::move(reply)});
}

void FakeFirmServer::clear_standing() {
  std::lock_guard guard(mx_);
  standing_.clear();
}

std::vector<ReceivedRequest> FakeFirmServer::requests() const {
  std::lock_guard guard(mx_);
  return log_;
}

std::vector<ReceivedRequest> FakeFirmServer::requests(const std::string& path) const {
  std::lock_guard guard(mx_);
  std::vector<ReceivedRequest> out;
  for (const auto& r : log_)
    if (r.path == path) out.push_back(r);
  return out;
}

void FakeFirmServer::clear_requests() {
  std::lock_guard guard(mx_);
  log_.clear();
}

void FakeFirmServer::handle(const httplib::Request& req, httplib::Response& res) {
  ReceivedRequest r;
  r.method = req.method;
  r.path = req.path;
  for (const auto& [k, v] : req.headers) r.headers[lower_ascii(k)] = v;
  for (const auto& [k, v] : req.params) r.query[k] = v;
  auto header = [&](const std::string& name) { return r.headers.count(name) ? r.headers[name] : ""; };
  r.kind = kind_header_.empty() ? "" : header(kind_header_);
  r.tr_id = header("tr_id");
  r.tr_cont = header("tr_cont");
  r.raw_body = req.body;
  if (!req.body.empty()) r.body = Json::parse(req.body, nullptr, false);
  if (r.body.is_discarded()) r.body = nullptr;

  FakeReply reply;
  {
    std::lock_guard guard(mx_);
    log_.push_back(r);
    auto it = scripts_.find({r.path, r.kind});
    auto stands = std::find_if(standing_.begin(), standing_.end(), [&](const Standing& s) {
      return s.path == r.path && s.kind == r.kind && (!s.when || s.when(r));
    });
    if (stands != standing_.end()) {
      reply = stands->reply;
    } else if (it != scripts_.end() && !it->second.empty()) {
      reply = std::move(it->second.front());
      it->second.pop_front();
    } else {
      reply = answer(r);
    }
  }

  res.status = reply.status;
  for (const auto& [k, v] : reply.headers) res.set_header(k, v);
  if (reply.cut) {
    res.set_content_provider(1000, "application/json", [](size_t, size_t, httplib::DataSink& sink) {
      sink.write("{", 1);
      return false;
    });
  } else if (!reply.empty) {
    res.set_content(reply.raw.empty() ? reply.body.dump() : reply.raw, "application/json; charset=UTF-8");
  }
}

FakeReply cut_reply() {
  FakeReply r;
  r.cut = true;
  return r;
}

FakeReply json_reply(Json body, int status, HttpFields headers) {
  FakeReply r;
  r.status = status;
  r.body = std::move(body);
  r.headers = std::move(headers);
  return r;
}

FakeReply raw_reply(const std::string& body, int status) {
  FakeReply r;
  r.status = status;
  r.raw = body;
  return r;
}

std::string strip_zeros(const std::string& s) {
  const size_t first = s.find_first_not_of('0');
  return first == std::string::npos ? "" : s.substr(first);
}

FakeAccount::Placed FakeAccount::place(bool sell, const std::string& code, int64_t qty,
                                       std::optional<int64_t> limit, const std::string& odno) {
  const Quote q = quotes.count(code) ? quotes.at(code) : Quote{};
  int64_t fill = 0;
  if (sell && q.bid > 0 && (!limit || *limit <= q.bid)) fill = q.bid;
  if (!sell && q.ask > 0 && (!limit || *limit >= q.ask)) fill = q.ask;
  if (!sell && qty * (fill ? fill : limit.value_or(0)) > cash) return {Refusal::NoMoney, nullptr};
  if (sell && qty > held(code)) return {Refusal::NoShares, nullptr};

  FakeOrder o;
  o.odno = odno;
  o.code = code;
  o.side = sell ? "sell" : "buy";
  o.qty = qty;
  o.price = limit.value_or(0);
  if (fill) {
    o.filled = qty;
    o.amount = qty * fill;
    Holding& h = holdings[code];
    if (sell) {
      cash += o.amount;
      h.qty -= qty;
    } else {
      cash -= o.amount;
      h.avg = (h.avg * static_cast<double>(h.qty) + static_cast<double>(o.amount)) / static_cast<double>(h.qty + qty);
      h.qty += qty;
    }
  }
  orders.push_back(o);
  return {Refusal::None, &orders.back()};
}

FakeOrder* FakeAccount::find(const std::string& odno) {
  const std::string want = strip_zeros(odno);
  for (auto& o : orders)
    if (strip_zeros(o.odno) == want) return &o;
  return nullptr;
}

bool FakeAccount::cancel_rest(const std::string& odno) {
  FakeOrder* o = find(odno);
  if (!o || o->rest() <= 0) return false;
  o->cancelled += o->rest();
  return true;
}

int64_t FakeAccount::held(const std::string& code) const {
  auto it = holdings.find(code);
  return it == holdings.end() ? 0 : it->second.qty;
}

int64_t FakeAccount::value_of(const std::string& code) const {
  auto it = holdings.find(code);
  if (it == holdings.end()) return 0;
  auto q = quotes.find(code);
  const int64_t price = q != quotes.end() ? q->second.price : static_cast<int64_t>(it->second.avg);
  return it->second.qty * price;
}

int64_t FakeAccount::stocks_value() const {
  int64_t total = 0;
  for (const auto& [code, h] : holdings)
    if (h.qty > 0) total += value_of(code);
  return total;
}

}  // namespace pavo::testing
