// End to end on a mock account: an engine whose firm is the KIS adapter talking to a local
// stand-in of the firm. Setup, connection, a monthly rebalance that fills, the token kept
// in the vault and reused, and no secret anywhere it must not be.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include "adapters/kis_broker.h"
#include "adapters/registry.h"
#include "common/atomic_file.h"
#include "common/log.h"
#include "engine/engine.h"
#include "strategy/strategy.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/fake_kis_registry.h"
#include "tests/support/fake_kis_server.h"
#include "tests/support/firm_engine_kit.h"

namespace pavo {
namespace {

using testing::EngineFixture;
using testing::FakeKisServer;

const char* APP_KEY = "PSkeyAbCdEf0123456789XYZ";
const char* APP_SECRET = "SeCrEt/abcdefghijklmnopqrstuvwxyz0123456789+ZZZZ";

DateTime at(const char* iso) { return DateTime::parse_iso(iso); }

TEST(EngineKisTest, MockAccountRebalancesThroughTheFirmAndKeepsSecretsOut) {
  FakeKisServer firm;
  EngineFixture fx(at("2025-03-03T20:00:00"));  // the evening before March's rebalance day
  testing::stock_from_book(firm, Date(2025, 3, 4));

  std::mutex log_mu;
  std::string log_text;
  log::set_sink([&](log::Level level, const std::string& m) {
    std::lock_guard l(log_mu);
    log_text += std::string(log::level_name(level)) + " " + m + "\n";
  });

  auto options = [&] {
    auto o = fx.options();
    o.registry = testing::fake_firm_registry(firm, fx.clock);
    return o;
  };
  auto e = fx.make(options());
  SetupRequest req;
  req.env = Env::Mock;
  req.creds = Credentials{std::string(" ") + APP_KEY, APP_SECRET, "12345678-01"};
  req.strategy = Json{{"m", 1.0}, {"booster", false}, {"safe", false}};
  req.amount = 20'000'000;
  req.start_mode = "later";
  ASSERT_TRUE(e->setup(req));
  EXPECT_EQ(e->state().get("start_after"), "2025-03-04");
  EXPECT_EQ(e->vault().load()["appkey"], APP_KEY);
  EXPECT_EQ(e->vault().load()["account"], "1234567801");

  // The rebalance day, from the execution time on: the monthly rebalance runs and fills.
  fx.clock.set(e->exec_time(Date(2025, 3, 4)));
  e->tick();
  EXPECT_EQ(e->state().get("last_rebalance"), "2025-03");
  const Json own = e->state().get("own");
  ASSERT_FALSE(own.empty());
  for (const auto& [code, q] : own.items()) EXPECT_EQ(firm.held(code), q.get<int64_t>()) << code;
  EXPECT_LT(e->state().get("ledger_cash").get<int64_t>(), 2'000'000);
  EXPECT_EQ(firm.tokens_issued(), 1);
  const Json token = e->vault().load()["token"];
  ASSERT_TRUE(token.is_object());
  EXPECT_EQ(token["key"], std::string(APP_KEY).substr(std::string(APP_KEY).size() - 6));

  // A new engine on the same profile reuses the stored token.
  fx.engine.reset();
  e = fx.make(options());
  fx.clock.set(at("2025-03-05T10:00:00"));
  e->tick();
  ASSERT_NE(e->broker(), nullptr);
  EXPECT_NO_THROW(e->view());
  EXPECT_EQ(firm.tokens_issued(), 1);

  // No secret in the log, in any file of the profile, or in any text the investor sees.
  const std::string token_text = token["token"].get<std::string>();
  std::vector<std::string> haystacks{log_text, e->state().get("broker_error").dump()};
  for (const auto& entry : std::filesystem::recursive_directory_iterator(fx.box.dir()))
    if (entry.is_regular_file()) haystacks.push_back(read_file(entry.path()));
  for (const auto& row : e->store().activity(-1)) haystacks.push_back(row.title + row.body);
  for (const auto& h : haystacks) {
    EXPECT_EQ(h.find(APP_KEY), std::string::npos);
    EXPECT_EQ(h.find(APP_SECRET), std::string::npos);
    EXPECT_EQ(h.find(token_text), std::string::npos);
  }
  log::set_sink(nullptr);
}

// A firm's message that repeats a ten-digit account in every way it may be written, and the
// same message as it must be kept.
struct Echo {
  std::string text;
  std::string masked;
};

Echo account_echo(const std::string& digits) {
  std::string wide;
  for (char c : digits) wide += "\xEF\xBC" + std::string(1, char(0x90 + (c - '0')));  // U+FF10..U+FF19
  const std::string a = digits.substr(0, 4), b = digits.substr(4, 4), p = digits.substr(8);
  const std::string m = "****" + digits.substr(6);
  return {"계좌 확인 불가: " + a + "-" + b + "-" + p + " · " + a + " " + b + " " + p + " · " + a + " - " + b + " - " +
              p + " · " + wide + " · " + a + b + "-" + p + " · " + digits + " · CANO=" + a + b + "&ACNT_PRDT_CD=" + p,
          "계좌 확인 불가: " + m + " · " + m + " · " + m + " · " + m + " · " + m + " · " + m + " · CANO=****" + b +
              "&ACNT_PRDT_CD=" + p};
}

// Accounts whose digits read as a date of the run, a round amount (the money set up) or a fund
// code and a count: a day's ticks and a restart change none of the program's own values (no
// halt, every date and figure as written), while the account stays masked wherever a firm's
// reply repeats it.
TEST(EngineKisTest, AnAccountThatReadsAsADateAnAmountOrACodeMasksOnlyTheAccount) {
  for (const std::string account : {"20250303-01", "20250304-01", "20250305-01", "10000000-01", "06950010-01"}) {
    SCOPED_TRACE(account);
    std::string digits = account;
    std::erase(digits, '-');
    const Echo echo = account_echo(digits);
    const std::string masked_account = "****" + digits.substr(4, 4) + "-" + digits.substr(8);

    FakeKisServer firm;
    EngineFixture fx(at("2025-03-03T20:00:00"));
    testing::stock_from_book(firm, Date(2025, 3, 4));
    testing::LogCapture log;
    auto options = [&] {
      auto o = fx.options();
      o.registry = testing::fake_firm_registry(firm, fx.clock);
      return o;
    };
    auto e = fx.make(options());
    testing::set_up_on_firm(*e, "kis", Env::Mock, Credentials{APP_KEY, APP_SECRET, account}, 10'000'000);
    const auto file = [&](const char* name) {
      const std::filesystem::path path = e->home() / name;
      return std::filesystem::exists(path) ? parse_json(read_file(path)) : Json::object();
    };

    // The rebalance day: the first buy is refused with the account repeated; then the close's
    // snapshot and the evening's reminder. The next day a balance read is refused the same way.
    firm.script(kis::STOCK + "/trading/order-cash", "VTTC0012U", testing::kis_refusal("APBK0001", echo.text));
    for (const char* t : {"", "T15:50:00", "T20:00:00"}) {
      fx.clock.set(*t ? at((std::string("2025-03-04") + t).c_str()) : e->exec_time(Date(2025, 3, 4)));
      e->tick();
    }
    EXPECT_EQ(e->state().get("last_rebalance"), "2025-03");
    firm.script(kis::STOCK + "/trading/inquire-balance", "VTTC8434R", testing::kis_refusal("APBK0002", echo.text));
    for (const char* t : {"2025-03-05T10:00:00", "2025-03-05T15:50:00", "2025-03-05T20:00:00"}) {
      fx.clock.set(at(t));
      e->tick();
    }
    e->log_activity("error", "증권사 응답", echo.text, "warn");
    const std::string broker_error = file("state.json").value("broker_error", "");

    // A restart reads every file back as written and goes on.
    fx.engine.reset();
    e = fx.make(options());
    fx.clock.set(at("2025-03-06T10:00:00"));
    e->tick();
    EXPECT_EQ(e->halt_text(), "");
    Json state = file("state.json");  // not const: a missing key reads as null
    EXPECT_EQ(state["last_snapshot"], "2025-03-05");
    EXPECT_EQ(state["reminded"], "2025-03-05");
    EXPECT_EQ(state["last_calendar"], "2025-03-06");
    EXPECT_EQ(state["last_rebalance"], "2025-03");
    EXPECT_EQ(state["principal"], 10'000'000);
    Json settings = file("settings.json");
    EXPECT_EQ(settings["created_at"], "2025-03-03T20:00:00");
    EXPECT_EQ(settings["account_masked"], masked_account);

    // Where the firm's message went, it went masked.
    std::string activity, orders;
    for (const auto& row : e->store().activity(-1))
      activity += row.ts + " " + row.title + " " + row.body + " " + (row.data ? row.data->dump() : "") + "\n";
    for (const auto& row : e->store().orders("", 1000)) orders += row.ts + " " + row.code + " " + row.msg + "\n";
    for (const auto& [where, text] : std::vector<std::pair<const char*, std::string>>{
             {"log", log.text()}, {"broker_error", broker_error}, {"activity", activity}, {"orders", orders}})
      EXPECT_NE(text.find(echo.masked), std::string::npos) << where << ": " << text;

    // Every text the program keeps or shows holds the account only masked, and no "****" but
    // the account's own masked forms: no date, time, amount or code was taken for it.
    std::vector<std::pair<std::string, std::string>> texts{
        {"log", log.text()}, {"activity", activity}, {"orders", orders}};
    for (const auto& entry : std::filesystem::recursive_directory_iterator(e->home()))
      if (entry.is_regular_file()) texts.emplace_back(entry.path().filename().string(), read_file(entry.path()));
    const std::string a = digits.substr(0, 4), b = digits.substr(4, 4);
    for (auto [where, text] : texts) {
      for (const std::string& form : {digits, account, a + "-" + b, a + " " + b, "CANO=" + a + b})
        EXPECT_EQ(text.find(form), std::string::npos) << where << ": " << form;
      for (const std::string& shown : {echo.masked, masked_account})
        for (size_t at = text.find(shown); at != std::string::npos; at = text.find(shown)) text.erase(at, shown.size());
      const size_t stray = text.find("****");
      EXPECT_EQ(stray, std::string::npos) << where << ": " << text.substr(stray < 80 ? 0 : stray - 80, 160);
    }
  }
}

}  // namespace
}  // namespace pavo
