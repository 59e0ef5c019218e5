// The vault where no Secret Service answers: this binary points the session bus at a socket
// that does not exist before anything talks to D-Bus.
#include <cstdlib>
#include <gtest/gtest.h>

#include "common/atomic_file.h"
#include "profile/vault.h"
#include "tests/profile/vault_fixture.h"
#include "tests/support/sandbox.h"

namespace pavo {
namespace {

namespace fs = std::filesystem;
using testing::expect_refused;
using testing::PLAIN_FILE;
using testing::mentions;
using testing::plain_record;
using testing::write_bytes;

class VaultOfflineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/pavo-bus", 1); }

  testing::Sandbox box;
};

TEST_F(VaultOfflineTest, SecretsAreNeverStoredInTheClear) {
  Vault v(box / "vault.bin");
  expect_refused([&] { v.save({{"appkey", "PSabc"}, {"appsecret", "s3cr3t-app"}}); }, VAULT_PROTECT_FAILED);
  expect_refused([&] { v.update({{"appsecret", "s3cr3t-app"}}); }, VAULT_PROTECT_FAILED);
  EXPECT_FALSE(fs::exists(v.path()));
  EXPECT_FALSE(fs::exists(box / "vault.tmp"));
  EXPECT_EQ(v.load(), Json::object());
}

TEST_F(VaultOfflineTest, PlainFileStaysReadableUntilItCanMove) {
  write_bytes(box / "vault.bin", PLAIN_FILE);
  Vault v(box / "vault.bin");
  EXPECT_EQ(v.load(), plain_record());
  EXPECT_EQ(v.load_strict(), plain_record());
  expect_refused([&] { v.update({{"token", nullptr}}); }, VAULT_PROTECT_FAILED);
  EXPECT_EQ(read_file(v.path()), PLAIN_FILE);
}

TEST_F(VaultOfflineTest, RecordInTheUnreachableSecretServiceIsNotWrittenOver) {
  write_bytes(box / "vault.bin", "keychain");
  Vault v(box / "vault.bin");
  EXPECT_EQ(v.load(), Json::object());
  expect_refused([&] { v.load_strict(); }, VAULT_CANNOT_READ);
  expect_refused([&] { v.update({{"token", {{"token", "s3cr3t-token"}}}}); }, VAULT_UNREADABLE);
  EXPECT_EQ(read_file(v.path()), "keychain");

  v.clear();  // the unreachable item is left alone; the file goes
  EXPECT_FALSE(fs::exists(v.path()));
}

}  // namespace
}  // namespace pavo
