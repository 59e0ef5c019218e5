// What an engine run against a firm's stand-in needs beside the engine fixture: the
// stand-in stocked from the trial book, the log captured, and the check that no secret
// reached the log, a file of the profile or a text the investor sees; and the monthly
// rebalance end to end on a firm's stand-in, in the two forms the firms' engine tests use.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "adapters/registry.h"
#include "common/atomic_file.h"
#include "common/log.h"
#include "common/text.h"
#include "engine/engine.h"
#include "strategy/strategy.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/fake_account_server.h"
#include "tests/support/fake_kis_registry.h"

namespace pavo::testing {

// Cash, a quote for every code of the universe and the signal codes' closes, from the trial
// book, so that the strategy's weights can be computed on `today`.
template <typename Firm>
void stock_from_book(Firm& firm, Date today) {
  const auto book = shared_book();
  firm.set_cash(100'000'000);
  for (auto code : strategy::UNIVERSE) {
    const std::string c(code);
    const int64_t p = int64_t(book->price_on(c, today));
    firm.set_quote(c, p, p, p);
  }
  for (const auto& [asset, code] : strategy::SIGNAL_CODES) {
    for (const auto& [day, close] : *book->rows(std::string(code)))
      if (day <= today && day >= today - 450) firm.set_daily_close(std::string(code), day, close);
  }
}

// Sets the engine up on the firm: the plain mix of the strategy, 20,000,000 won unless told,
// starting on the next rebalance day; checks what setup keeps.
inline void set_up_on_firm(Engine& e, const std::string& broker, Env env, const Credentials& creds,
                           int64_t amount = 20'000'000) {
  SetupRequest req;
  req.env = env;
  req.broker = broker;
  req.creds = creds;
  req.strategy = Json{{"m", 1.0}, {"booster", false}, {"safe", false}};
  req.amount = double(amount);
  req.start_mode = "later";
  ASSERT_TRUE(e.setup(req));
  EXPECT_EQ(e.vault().load()["appkey"], std::string(strip(creds.appkey)));
  EXPECT_EQ(e.settings().get("broker"), broker);
}

// Runs the monthly rebalance on `day` from its execution time on; the engine's own ledger
// must then equal what the firm holds.
template <typename Firm>
void expect_rebalance_fills(EngineFixture& fx, Engine& e, const Firm& firm, Date day) {
  fx.clock.set(e.exec_time(day));
  e.tick();
  EXPECT_EQ(e.state().get("last_rebalance"), day.year_month());
  const Json own = e.state().get("own");
  ASSERT_FALSE(own.empty());
  for (const auto& [code, q] : own.items()) EXPECT_EQ(firm.held(code), q.template get<int64_t>()) << code;
  EXPECT_LT(e.state().get("ledger_cash").template get<int64_t>(), 2'000'000);
}

// Every log line while it lives.
class LogCapture {
 public:
  LogCapture() {
    log::set_sink([this](log::Level level, const std::string& m) {
      std::lock_guard l(mu_);
      text_ += std::string(log::level_name(level)) + " " + m + "\n";
    });
  }
  ~LogCapture() { log::set_sink(nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  std::string text() const {
    std::lock_guard l(mu_);
    return text_;
  }

 private:
  mutable std::mutex mu_;
  std::string text_;
};

// None of `secrets` in the log, in any file of the profile, in the stored broker error or in
// the activity list.
inline void expect_no_secret(EngineFixture& fx, Engine& e, const LogCapture& log,
                             const std::vector<std::string>& secrets) {
  std::vector<std::string> haystacks{log.text(), e.state().get("broker_error").dump()};
  for (const auto& entry : std::filesystem::recursive_directory_iterator(fx.box.dir()))
    if (entry.is_regular_file()) haystacks.push_back(read_file(entry.path()));
  for (const auto& row : e.store().activity(-1)) haystacks.push_back(row.title + row.body);
  for (const auto& h : haystacks)
    for (const auto& s : secrets) EXPECT_EQ(h.find(s), std::string::npos) << s;
}

// One monthly rebalance end to end on a firm's mock account: an engine set up through the
// real registry and adapter, the rebalance day's tick that trades, the own ledger against the
// stand-in's holdings, the token kept in the vault and reused by a new engine, and no secret
// in the log, the profile's files or any text the investor sees.
struct FirmRun {
  std::string broker;          // the registry's id
  std::string account;         // as the investor types it
  std::string vault_account;   // as the vault keeps it
  std::string masked;          // the adapter's account_masked
  DateTime reopen_at;          // when the second engine ticks (the stored token still good)
};

template <class Firm>
void rebalance_on_mock_account(Firm& firm, const FirmRun& run) {
  const std::string app_key = "PSkeyAbCdEf0123456789XYZ";
  const std::string app_secret = "SeCrEt/abcdefghijklmnopqrstuvwxyz0123456789+ZZZZ";
  EngineFixture fx(DateTime::parse_iso("2025-03-03T20:00:00"));  // the evening before March's rebalance day
  stock_from_book(firm, Date(2025, 3, 4));
  LogCapture log;

  const FakeFirmServer& server = firm;
  auto options = [&]() -> EngineOptions {
    EngineOptions o = fx.options();
    o.registry = fake_firm_registry(server, fx.clock);
    return o;
  };
  std::shared_ptr<Engine> e = fx.make(options());
  SetupRequest req;
  req.env = Env::Mock;
  req.broker = run.broker;
  req.creds = Credentials{" " + app_key, app_secret, run.account};
  req.strategy = Json{{"m", 1.0}, {"booster", false}, {"safe", false}};
  req.amount = 20'000'000;
  req.start_mode = "later";
  ASSERT_TRUE(e->setup(req));
  EXPECT_EQ(e->state().get("start_after"), "2025-03-04");
  EXPECT_EQ(e->vault().load()["appkey"], app_key);
  EXPECT_EQ(e->vault().load()["account"], run.vault_account);
  EXPECT_EQ(e->settings().get("account_masked"), run.masked);

  // The rebalance day, from the execution time on: the monthly rebalance runs and fills.
  fx.clock.set(e->exec_time(Date(2025, 3, 4)));
  e->tick();
  EXPECT_EQ(e->state().get("last_rebalance"), "2025-03");
  const Json own = e->state().get("own");
  ASSERT_FALSE(own.empty());
  for (const auto& [code, q] : own.items()) EXPECT_EQ(firm.held(code), q.template get<int64_t>()) << code;
  EXPECT_LT(e->state().get("ledger_cash").get<int64_t>(), 2'000'000);
  EXPECT_EQ(firm.tokens_issued(), 1);
  const Json token = e->vault().load()["token"];
  ASSERT_TRUE(token.is_object());
  EXPECT_EQ(token["key"], app_key.substr(app_key.size() - 6));
  EXPECT_EQ(token["broker"], run.broker);

  // A new engine on the same profile reuses the stored token.
  fx.engine.reset();
  e = fx.make(options());
  fx.clock.set(run.reopen_at);
  e->tick();
  ASSERT_NE(e->broker(), nullptr);
  EXPECT_NO_THROW(e->view());
  EXPECT_EQ(firm.tokens_issued(), 1);

  expect_no_secret(fx, *e, log, {app_key, app_secret, token["token"].get<std::string>()});
}

// The same run as the engine tests of the firms whose keys are bound to one account drive
// it, step by step: an engine built through the real registry against the stand-in on a
// simulated clock, set up on the evening before March 2025's rebalance day, ticked at the
// execution time; then the secrets looked for everywhere the investor or a file could see
// them.
inline const std::string RUN_APP_SECRET = "SeCrEt/abcdefghijklmnopqrstuvwxyz0123456789+ZZZZ";
inline const std::string RUN_ACCOUNT = "201-12345-678";
inline const Date RUN_DAY(2025, 3, 4);

class BoundFirmEngineRun {
 public:
  BoundFirmEngineRun(FakeAccountServer& firm, std::string broker_id, Env env, std::string app_key)
      : firm_(firm), broker_(std::move(broker_id)), env_(env), key_(std::move(app_key)),
        fx(DateTime(RUN_DAY - 1, 20)) {
    stock_from_book(firm_, RUN_DAY);
  }

  // A new engine on the profile's folder, its registry pointed at the stand-in.
  std::shared_ptr<Engine> open() {
    fx.engine.reset();
    auto o = fx.options();
    o.registry = fake_firm_registry(firm_, fx.clock);
    return fx.make(o);
  }

  // Setup with the key (a blank in front), the secret and the account, on the evening before
  // the rebalance day. Checks that the credentials were kept.
  std::shared_ptr<Engine> set_up() {
    auto e = open();
    SetupRequest req;
    req.env = env_;
    req.broker = broker_;
    req.creds = Credentials{" " + key_, RUN_APP_SECRET, RUN_ACCOUNT};
    req.strategy = Json{{"m", 1.0}, {"booster", false}, {"safe", false}};
    req.amount = 20'000'000;
    req.start_mode = "later";
    EXPECT_TRUE(e->setup(req));
    EXPECT_EQ(e->state().get("start_after"), RUN_DAY.iso());
    EXPECT_EQ(e->vault().load()["appkey"], key_);
    EXPECT_EQ(e->vault().load()["account"], "20112345678");
    return e;
  }

  // set_up, then the rebalance day's tick at the execution time. Checks that the rebalance
  // ran and that the own ledger equals the stand-in's holdings.
  std::shared_ptr<Engine> set_up_and_rebalance() {
    auto e = set_up();
    fx.clock.set(e->exec_time(RUN_DAY));
    e->tick();
    EXPECT_EQ(e->state().get("last_rebalance"), "2025-03");
    const Json own = e->state().get("own");
    EXPECT_FALSE(own.empty());
    for (const auto& [code, q] : own.items()) EXPECT_EQ(firm_.held(code), q.get<int64_t>()) << code;
    EXPECT_LT(e->state().get("ledger_cash").get<int64_t>(), 2'000'000);
    return e;
  }

  // No key, secret or token (its prefix) in the log, in any file of the profile, or in any
  // text the investor sees.
  void expect_no_secrets(Engine& e, const std::string& token_prefix) {
    expect_no_secret(fx, e, log_, {key_, RUN_APP_SECRET, token_prefix});
  }

 private:
  FakeAccountServer& firm_;
  std::string broker_;
  Env env_;
  std::string key_;
  LogCapture log_;

 public:
  EngineFixture fx;
};

}  // namespace pavo::testing
