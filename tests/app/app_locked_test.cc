// A reset on a keyring that is locked and cannot be unlocked (no prompt can be shown). It locks
// the keyring, so it runs only on a session of its own (tests/support/private_keyring.sh).
#include <cstdlib>
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include "tests/app/app_fixture.h"
#include "tests/support/helpers.h"
#include "tests/support/locked_keyring.h"

namespace pavo {
namespace {

namespace fs = std::filesystem;

using testing::lock_default_collection;

TEST(AppLockedTest, AResetThatCannotRemoveTheKeysSaysSoAndKeepsTheProfile) {
  if (!std::getenv("PAVO_PRIVATE_KEYRING")) GTEST_FAIL() << "locks the keyring: run it through ctest only";
  testing::AppFixture fx;
  auto app = fx.make();
  const auto e = app->engine();
  e->vault().save({{"appkey", "PSabc"}, {"appsecret", "s3cr3t-app"}, {"account", "12345678-01"}});
  std::ofstream(fx.home / "main" / "mine.txt") << "kept";
  ASSERT_NO_FATAL_FAILURE(lock_default_collection());

  EXPECT_EQ(testing::message_of([&] { app->reset_profile(); }),
            "저장된 키 정보를 지우지 못해 초기화하지 않았습니다. 키링이 잠겨 있다면 잠금을 풀고 다시 시도해 주세요.");
  // Nothing of the profile went, and its engine goes on.
  EXPECT_EQ(testing::read_file(fx.home / "main" / "vault.bin"), "keychain");
  EXPECT_EQ(testing::read_file(fx.home / "main" / "mine.txt"), "kept");
  for (const auto& entry : fs::directory_iterator(fx.home))
    EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
  EXPECT_EQ(app->engine(), e);
  EXPECT_FALSE(e->stopped());
}

}  // namespace
}  // namespace pavo
