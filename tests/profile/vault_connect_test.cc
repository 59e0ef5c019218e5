// The engine's broker build on a vault that holds a record it cannot read: the investor is
// told so, not that the account number is malformed. Runs against the session's Secret
// Service (scripts/run-tests.sh provides one).
#include <gtest/gtest.h>

#include "engine/engine.h"
#include "profile/vault.h"
#include "tests/profile/vault_fixture.h"
#include "tests/support/engine_fixture.h"

namespace pavo {
namespace {

using testing::EngineFixture;
using testing::write_bytes;

TEST(VaultConnectTest, UnreadableKeysAreReportedAsSuch) {
  const struct {
    const char* name;
    std::optional<std::string> bytes;  // none: no vault file at all
    std::string error;
  } cases[] = {
      {"damaged file", std::string("PLAIN:eyJhcHBrZXkiOi*AiUFNhYmMi"), VAULT_CANNOT_READ},
      {"marker whose item is gone", std::string("keychain"), VAULT_CANNOT_READ},
      {"no keys stored", std::nullopt, "계좌번호는 숫자 10자리(앞 8자리 + 상품코드 2자리)입니다."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EngineFixture fx(DateTime::parse_iso("2025-03-04T10:00:00"));
    auto e = fx.make();
    e->settings().change([](Json& d) {
      d["configured"] = true;
      d["env"] = "real";
      d["broker"] = "kis";
    });
    if (c.bytes) write_bytes(e->vault().path(), *c.bytes);
    EXPECT_EQ(e->connect(), nullptr);
    EXPECT_EQ(e->state().get("broker_error"), c.error);
  }
}

}  // namespace
}  // namespace pavo
