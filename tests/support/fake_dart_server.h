// A stand-in for OpenDART on 127.0.0.1 (random port), on the fake firm kit: list.json with paging, company.json
// (answering a key registered as a sample key with the sample company, as the service does),
// fnlttMultiAcnt.json and stockTotqySttus.json over rows the test adds. Tests script
// exceptional replies per endpoint and read back every request received.
//
// Thread-safe: the server answers on its own threads while the test configures it.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "adapters/dart.h"
#include "common/json.h"
#include "tests/support/fake_firm_server.h"

namespace pavo::testing {

class FakeDartServer : public FakeFirmServer {
 public:
  FakeDartServer();
  ~FakeDartServer() override;

  // base() + "/api/": the client's base address. Requests and scripted replies name the
  // path below base(), such as "/api/list.json".
  std::string api() const;
  // A client with `key` that reaches this stand-in and never waits between requests.
  std::unique_ptr<Dart> client(const std::string& key) const;

  // Keys the service knows; any other key is answered with status "010". A sample key
  // passes every request but company.json gives the sample company whatever is asked.
  void add_key(const std::string& key, bool sample = false);
  // Queues a reply for the endpoint ("list.json", ...).
  void script(const std::string& endpoint, FakeReply reply);

  // list.json items (report_nm, stock_code, corp_code, ...), filed on rcept_dt.
  void add_filing(const Json& item);
  // fnlttMultiAcnt.json and stockTotqySttus.json rows; each names its corp_code.
  void add_account_row(const Json& row);
  void add_share_row(const Json& row);

 private:
  FakeReply answer(const ReceivedRequest& r) override;
  Json status_body(const ReceivedRequest& r);

  // Guarded by the server's lock.
  std::map<std::string, bool> keys_;  // key -> sample
  std::vector<Json> filings_;
  std::vector<Json> account_rows_;
  std::vector<Json> share_rows_;
};

}  // namespace pavo::testing
