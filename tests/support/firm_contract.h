// One firm's stock adapter with its stand-in server, as the adapter contract suite drives
// every firm alike: the suite sets the stand-in's simulated account, builds the adapter on
// the firm's real account and checks what the broker contract promises. What a firm does
// beyond the contract (its wire format, its tokens, its refusals) stays in its own tests.
//
// Thread-safe as the stand-in is: the adapter's calls may come from several threads.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "adapters/adapter_deps.h"
#include "broker/broker.h"
#include "common/kst_time.h"
#include "tests/support/firm_test_kit.h"

namespace pavo::testing {

class FirmUnderTest {
 public:
  virtual ~FirmUnderTest() = default;

  // The adapter on the firm's real account, its calls going to the stand-in through deps
  // (whose base is left for the firm to set).
  virtual std::unique_ptr<Broker> make(TokenStore store, AdapterDeps deps) = 0;
  // The texts no error may carry: the key, the secret and the stand-in's token prefix.
  virtual const std::vector<std::string>& secrets() const = 0;
  // The account as the adapter shows it masked (each firm masks its own way).
  virtual std::string account_masked() const = 0;
  // Where the adapter posts a buy, below the base.
  virtual std::string order_path() const = 0;

  virtual void set_cash(int64_t won) = 0;
  virtual void set_quote(const std::string& code, int64_t price, int64_t ask, int64_t bid) = 0;
  virtual void set_holding(const std::string& code, int64_t qty, double avg, const std::string& name) = 0;
  virtual void set_daily_close(const std::string& code, Date day, double close) = 0;
  virtual int64_t held(const std::string& code) const = 0;
  virtual int tokens_issued() const = 0;
  // Every request the stand-in has received so far.
  virtual size_t requests() const = 0;
};

// A firm whose stand-in is one server of type Server (FakeKisServer, FakeKiwoomServer, ...):
// `build` makes the adapter once deps name the server's address.
template <typename Server>
class StandInFirm : public FirmUnderTest {
 public:
  using Build = std::function<std::unique_ptr<Broker>(TokenStore, AdapterDeps)>;

  StandInFirm(Build build, std::vector<std::string> secrets, std::string account_masked, std::string order_path)
      : build_(std::move(build)),
        secrets_(std::move(secrets)),
        account_masked_(std::move(account_masked)),
        order_path_(std::move(order_path)) {}

  std::unique_ptr<Broker> make(TokenStore store, AdapterDeps deps) override {
    deps.base = server.base();
    return build_(std::move(store), std::move(deps));
  }
  const std::vector<std::string>& secrets() const override { return secrets_; }
  std::string account_masked() const override { return account_masked_; }
  std::string order_path() const override { return order_path_; }

  void set_cash(int64_t won) override { server.set_cash(won); }
  void set_quote(const std::string& code, int64_t price, int64_t ask, int64_t bid) override {
    server.set_quote(code, price, ask, bid);
  }
  void set_holding(const std::string& code, int64_t qty, double avg, const std::string& name) override {
    server.set_holding(code, qty, avg, name);
  }
  void set_daily_close(const std::string& code, Date day, double close) override {
    server.set_daily_close(code, day, close);
  }
  int64_t held(const std::string& code) const override { return server.held(code); }
  int tokens_issued() const override { return server.tokens_issued(); }
  size_t requests() const override { return server.requests().size(); }

  Server server;

 private:
  Build build_;
  std::vector<std::string> secrets_;
  std::string account_masked_;
  std::string order_path_;
};

// The account every firm's tests start from: a million won to spend and two quoted ETFs.
template <typename Server>
void open_account(Server& server) {
  server.set_cash(1'000'000);
  server.set_quote("069500", 35000, 35005, 34995);
  server.set_quote("360750", 15000, 15010, 14990);
}

// n codes "100000", "100001", ... each quoted at 1000 plus its number through
// quote(code, price), then the fourth code once more: more codes than one call of any firm
// takes, one of them asked twice.
template <typename SetQuote>
std::vector<std::string> quoted_codes(int n, SetQuote quote) {
  std::vector<std::string> codes;
  for (int i = 0; i < n; ++i) {
    const std::string code = "1000" + std::string(i < 10 ? "0" : "") + std::to_string(i);
    quote(code, int64_t{1000} + i);
    codes.push_back(code);
  }
  codes.push_back(codes.at(3));
  return codes;
}

// The fixture of one firm's own tests, for an adapter built as
// Adapter(env, key, secret, account, store, timeout, deps): the shared account on the firm's
// stand-in, the adapter built from the key as the investor pasted it (blanks around it), and
// the check that a raised error names neither the key, the secret nor a token.
template <typename Adapter, typename Server>
class FirmFixture : public ::testing::Test, protected FirmTestEnv {
 protected:
  struct Firm {
    std::string key, secret, account, token_prefix;
  };
  explicit FirmFixture(Firm firm) : firm_(std::move(firm)) {}

  void SetUp() override { open_account(srv); }

  std::unique_ptr<Adapter> make(Env env = Env::Real) { return make(env, firm_.account); }
  std::unique_ptr<Adapter> make(Env env, const std::string& account) {
    return std::make_unique<Adapter>(env, " " + firm_.key + " ", firm_.secret, account, store(), 10.0,
                                     FirmTestEnv::deps(srv.base()));
  }
  BrokerError raised(const std::function<void()>& f) {
    return FirmTestEnv::raised(f, {firm_.key, firm_.secret, firm_.token_prefix});
  }

  Server srv;

 private:
  Firm firm_;
};

// A row of the contract suite: the firm's name as the test names it, and how to build it.
struct FirmRow {
  std::string name;
  std::function<std::unique_ptr<FirmUnderTest>()> make;
};

// Test names and failures show the row by its name.
inline void PrintTo(const FirmRow& row, std::ostream* os) { *os << row.name; }

}  // namespace pavo::testing
