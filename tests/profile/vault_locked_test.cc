// The vault, and the engine's connection to a stand-in of the firm, on a keyring that is
// locked and cannot be unlocked (no prompt can be shown). It locks the keyring, so it runs
// only on a session of its own (tests/support/private_keyring.sh).
#include <cstdlib>
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include "common/atomic_file.h"
#include "profile/vault.h"
#include "tests/profile/vault_fixture.h"
#include "tests/support/fake_kis_registry.h"
#include "tests/support/fake_kis_server.h"
#include "tests/support/locked_keyring.h"
#include "tests/support/sandbox.h"

namespace pavo {
namespace {

using testing::lock_default_collection;

// How many items the Secret Service holds for the vault, locked ones included.
int stored_items(const Vault& v) {
  static const SecretSchema schema = {
      "pavo.Credential",
      SECRET_SCHEMA_NONE,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  if (!service) return -1;
  GHashTable* attributes =
      secret_attributes_build(&schema, "service", "PAVO", "account", v.item_account().c_str(), nullptr);
  GList* items = secret_service_search_sync(service, &schema, attributes, SECRET_SEARCH_ALL, nullptr, &error);
  const int n = error ? -1 : int(g_list_length(items));
  g_list_free_full(items, g_object_unref);
  g_hash_table_unref(attributes);
  g_object_unref(service);
  if (error) g_error_free(error);
  return n;
}

TEST(VaultLockedTest, LockedRecordReadsAsEmptyAndIsNeverWrittenOver) {
  if (!std::getenv("PAVO_PRIVATE_KEYRING")) GTEST_FAIL() << "locks the keyring: run it through ctest only";
  testing::Sandbox box;
  Vault v(box / "vault.bin");
  v.save({{"appkey", "PSabc"}, {"appsecret", "s3cr3t-app"}});
  ASSERT_NO_FATAL_FAILURE(lock_default_collection());

  EXPECT_EQ(v.load(), Json::object());
  testing::expect_refused([&] { v.load_strict(); }, VAULT_CANNOT_READ);
  testing::expect_refused([&] { v.update({{"token", nullptr}}); }, VAULT_UNREADABLE);
  EXPECT_THROW(v.save({{"appkey", "other"}}), VaultError);
  EXPECT_EQ(read_file(v.path()), "keychain");
}

// A reset on a locked keyring must not pass for done while the keys stay stored.
// Runs on a keyring of its own: the other tests leave theirs locked.
TEST(VaultLockedClearTest, ClearingALockedRecordSaysSoAndKeepsIt) {
  if (!std::getenv("PAVO_PRIVATE_KEYRING")) GTEST_FAIL() << "locks the keyring: run it through ctest only";
  testing::Sandbox box;
  Vault v(box / "vault.bin");
  v.save({{"appkey", "PSabc"}, {"appsecret", "s3cr3t-app"}});
  ASSERT_NO_FATAL_FAILURE(lock_default_collection());

  ASSERT_EQ(stored_items(v), 1);

  testing::expect_refused([&] { v.clear(); }, VAULT_CLEAR_FAILED);
  EXPECT_EQ(stored_items(v), 1);
  EXPECT_EQ(read_file(v.path()), "keychain");
}

// A keyring that locks while the program runs (the screen locked, say) cannot take a renewed
// token. The connection still works on the token in memory: one token, no vault error.
TEST(VaultLockedTest, TokenThatCannotBeStoredStillServesTheConnection) {
  if (!std::getenv("PAVO_PRIVATE_KEYRING")) GTEST_FAIL() << "locks the keyring: run it through ctest only";
  testing::FakeKisServer firm;
  firm.set_cash(5'000'000);
  testing::EngineFixture fx(DateTime::parse_iso("2025-03-04T10:00:00"));
  auto options = fx.options();
  options.registry = testing::fake_firm_registry(firm, fx.clock);
  auto e = fx.make(options);
  ASSERT_NO_FATAL_FAILURE(lock_default_collection());

  const ConnectionTest t =
      e->test_connection(Env::Mock, "PSkeyAbCdEf0123456789XYZ", "app-secret", "12345678-01", "kis");
  EXPECT_EQ(t.cash, 5'000'000);
  EXPECT_EQ(t.account, "****5678-01");
  EXPECT_EQ(firm.tokens_issued(), 1);
}

}  // namespace
}  // namespace pavo
