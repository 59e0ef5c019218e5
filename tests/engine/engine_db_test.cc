// End to end on a mock account: an engine whose firm is the DB adapter talking to a local
// stand-in of the firm.
#include <gtest/gtest.h>

#include "adapters/db_broker.h"
#include "tests/support/fake_db_server.h"
#include "tests/support/firm_engine_kit.h"

namespace pavo {
namespace {

// A fresh mock account answers its balance with "no data" until the first fill: setup and
// the rebalance must read it as empty, never halt on it.
TEST(EngineDbTest, EmptyMockAccountRebalancesThroughTheFirmAndKeepsSecretsOut) {
  testing::FakeDbServer firm;
  firm.set_mock(true);
  // The firm's token lasts a day from the setup the evening before.
  testing::rebalance_on_mock_account(
      firm, {"db", "12345678-01", "1234567801", "****7801", DateTime::parse_iso("2025-03-04T15:00:00")});
}

// The gateway's time-out on an order leaves it possibly placed: the run books what the
// holdings show and halts until the next open day, and the order is never sent again.
TEST(EngineDbTest, OrderAnsweredWithAGatewayTimeOutIsNeverSentAgain) {
  testing::FakeDbServer firm;
  testing::BoundFirmEngineRun run(firm, "db", Env::Real, "DBkeyAbCdEf0123456789XYZ");
  auto e = run.set_up();
  firm.script(db::P_ORDER, "",
              testing::json_reply({{"rsp_cd", "IGW50011"}, {"rsp_msg", "Connection 타임아웃 오류입니다."}}, 500));
  run.fx.clock.set(e->exec_time(testing::RUN_DAY));
  e->tick();
  EXPECT_EQ(firm.requests(db::P_ORDER).size(), 1u);
  const Json halt = e->state().get("schema");
  ASSERT_TRUE(halt.is_object());
  EXPECT_EQ(halt["kind"], "unsure");
}

}  // namespace
}  // namespace pavo
