#include "tests/support/fake_dart_server.h"

#include <algorithm>
#include <set>
#include <sstream>

namespace pavo::testing {
namespace {

const std::string PREFIX = "/api/";
// The company the service shows a key that merely has the right form.
const std::string SAMPLE_CORP = "00126380";

Json status(const std::string& code, const std::string& message) { return {{"status", code}, {"message", message}}; }

Json ok(Json extra) {
  Json j = status("000", "정상");
  for (auto& [k, v] : extra.items()) j[k] = v;
  return j;
}

std::string param(const ReceivedRequest& r, const std::string& key) {
  auto it = r.query.find(key);
  return it == r.query.end() ? "" : it->second;
}

std::set<std::string> split_codes(const std::string& joined) {
  std::set<std::string> out;
  std::stringstream ss(joined);
  for (std::string code; std::getline(ss, code, ',');) out.insert(code);
  return out;
}

// Rows of the asked companies, or status 013 when none has any.
// A row that names its business year or report code answers only a request for that year or
// report, as the service's rows do.
Json rows_of(const std::vector<Json>& rows, const std::set<std::string>& codes, const std::string& year = "",
             const std::string& report = "") {
  Json list = Json::array();
  for (const auto& row : rows) {
    if (!codes.count(row.value("corp_code", ""))) continue;
    if (!year.empty() && row.contains("bsns_year") && row.value("bsns_year", "") != year) continue;
    if (!report.empty() && row.contains("reprt_code") && row.value("reprt_code", "") != report) continue;
    list.push_back(row);
  }
  if (list.empty()) return status("013", "조회된 데이타가 없습니다.");
  return ok({{"list", list}});
}

}  // namespace

FakeDartServer::FakeDartServer() : FakeFirmServer("") {}

// Stop before the members the handler reads go away.
FakeDartServer::~FakeDartServer() { stop(); }

std::string FakeDartServer::api() const { return base() + PREFIX; }

void FakeDartServer::add_key(const std::string& key, bool sample) {
  auto guard = lock();
  keys_[key] = sample;
}

std::unique_ptr<Dart> FakeDartServer::client(const std::string& key) const {
  AdapterDeps d;
  d.base = api();
  d.sleep = [](double) {};
  return std::make_unique<Dart>(key, Dart::DEFAULT_TIMEOUT, Dart::DEFAULT_GAP, d);
}

void FakeDartServer::script(const std::string& endpoint, FakeReply reply) {
  FakeFirmServer::script(PREFIX + endpoint, "", std::move(reply));
}

void FakeDartServer::add_filing(const Json& item) {
  auto guard = lock();
  filings_.push_back(item);
}

void FakeDartServer::add_account_row(const Json& row) {
  auto guard = lock();
  account_rows_.push_back(row);
}

void FakeDartServer::add_share_row(const Json& row) {
  auto guard = lock();
  share_rows_.push_back(row);
}

// Called with the server's lock held.
FakeReply FakeDartServer::answer(const ReceivedRequest& r) {
  FakeReply reply;
  reply.body = status_body(r);
  return reply;
}

// Called with the server's lock held.
Json FakeDartServer::status_body(const ReceivedRequest& r) {
  const std::string endpoint = r.path.starts_with(PREFIX) ? r.path.substr(PREFIX.size()) : r.path;
  const auto key = keys_.find(param(r, "crtfc_key"));
  if (key == keys_.end()) return status("010", "등록되지 않은 키입니다.");

  if (endpoint == "company.json") {
    const std::string corp = key->second ? SAMPLE_CORP : param(r, "corp_code");
    return ok({{"corp_code", corp}, {"corp_name", "회사"}, {"stock_code", "000000"}});
  }
  if (endpoint == "list.json") {
    const std::string day = param(r, "bgn_de");
    Json day_items = Json::array();
    for (const auto& item : filings_)
      if (item.value("rcept_dt", "") == day) day_items.push_back(item);
    if (day_items.empty()) return status("013", "조회된 데이타가 없습니다.");
    const size_t per_page = std::stoul(param(r, "page_count"));
    const size_t page = std::stoul(param(r, "page_no"));
    Json list = Json::array();
    for (size_t i = (page - 1) * per_page; i < std::min(day_items.size(), page * per_page); ++i)
      list.push_back(day_items[i]);
    const size_t total_page = (day_items.size() + per_page - 1) / per_page;
    return ok({{"page_no", page},
               {"page_count", per_page},
               {"total_count", day_items.size()},
               {"total_page", total_page},
               {"list", list}});
  }
  if (endpoint == "fnlttMultiAcnt.json") {
    const std::set<std::string> codes = split_codes(param(r, "corp_code"));
    if (codes.size() > 100) return status("021", "조회 가능한 회사 개수가 초과하였습니다.(최대 100건)");
    return rows_of(account_rows_, codes, param(r, "bsns_year"), param(r, "reprt_code"));
  }
  if (endpoint == "stockTotqySttus.json") return rows_of(share_rows_, {param(r, "corp_code")}, param(r, "bsns_year"), param(r, "reprt_code"));
  return status("100", "필드의 부적절한 값입니다.");
}

}  // namespace pavo::testing
