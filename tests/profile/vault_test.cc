// Runs against the real Secret Service of the session (scripts/run-tests.sh provides one).
#include "profile/vault.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <thread>
#include <vector>

#include "common/atomic_file.h"
#include "platform/secret_service.h"
#include "tests/profile/vault_fixture.h"
#include "tests/support/sandbox.h"

namespace pavo {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using testing::expect_refused;
using testing::PLAIN_FILE;
using testing::mentions;
using testing::plain_record;
using testing::write_bytes;

// Reads the item text stored for this vault's account under service "PAVO" straight from the
// Secret Service, so tests can check what is stored without going through the file; nullopt means
// no item.
std::optional<std::string> item_of(const Vault& v) { return secret_lookup("PAVO", v.item_account()); }

// EVP_Digest writes n digest bytes (32 for SHA-256). Each snprintf of size 3 writes two hex digits
// plus a terminator, and the next byte's digits overwrite that terminator. The result takes
// exactly 2*n characters, so 32 bytes give 64 hex characters.
std::string sha256_hex(const std::string& text) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(text.data(), text.size(), d, &n, EVP_sha256(), nullptr);
  char hex[2 * EVP_MAX_MD_SIZE + 1];
  for (unsigned int i = 0; i < n; ++i) std::snprintf(hex + 2 * i, 3, "%02x", d[i]);
  return std::string(hex, 2 * n);
}

class VaultTest : public ::testing::Test {
 protected:
  // A lookup of an unused account throws SecretServiceError when nothing answers on the session
  // bus. Failing the suite here gives that one cause, rather than every test failing later on
  // vault errors.
  static void SetUpTestSuite() {
    try {
      secret_lookup("PAVO", "vault-probe");
    } catch (const SecretServiceError& e) {
      GTEST_FAIL() << "no Secret Service on the session bus (" << e.what()
                   << "); run the tests through scripts/run-tests.sh";
    }
  }
  testing::Sandbox box;
};

TEST_F(VaultTest, RoundTripThroughTheSecretService) {
  Vault v(box / "vault.bin");
  const Json token = {{"env", "real"}, {"key", "abcdef"}, {"token", "tok-XYZ"}, {"exp", "2025-01-31T09:30:00"}};
  const Json rec = {{"appkey", "PSkey"}, {"appsecret", "app-secret-1"}, {"account", "5012345601"},
                    {"dart_key", "다트"}, {"token", token}};
  v.save(rec);

  // The file holds only the "keychain" marker and the record itself lives in the Secret Service.
  // No vault.tmp is left behind once the write completes.
  EXPECT_EQ(read_file(v.path()), "keychain");
  EXPECT_FALSE(fs::exists(box / "vault.tmp"));
  EXPECT_EQ(v.load(), rec);
  // A new Vault on the same path reads the same record, so it is not only held in the first
  // object's memory.
  EXPECT_EQ(Vault(box / "vault.bin").load(), rec);
  EXPECT_EQ(item_of(v),
            R"({"appkey": "PSkey", "appsecret": "app-secret-1", "account": "5012345601", "dart_key": "\ub2e4\ud2b8", )"
            R"("token": {"env": "real", "key": "abcdef", "token": "tok-XYZ", "exp": "2025-01-31T09:30:00"}})");

  v.clear();
  EXPECT_EQ(v.load(), Json::object());
  EXPECT_FALSE(fs::exists(v.path()));
  EXPECT_EQ(item_of(v), std::nullopt);
  // A second clear with nothing left to remove must not throw.
  v.clear();  // nothing left to remove is no error
}

TEST_F(VaultTest, ItemIsNamedByTheHashOfTheResolvedPath) {
  fs::create_directories(box / "main");
  fs::create_directories(box / "demo");
  fs::create_directory_symlink(box / "main", box / "link");
  // `same` reaches main through the symlink and a "..", so the canonical path it resolves to is
  // the same as a's.
  Vault a(box / "main" / "vault.bin"), same(box / "link" / ".." / "link" / "vault.bin"), other(box / "demo" / "vault.bin");

  const std::string resolved = (fs::canonical(box / "main") / "vault.bin").string();
  // The item account is "vault-" plus the first 16 hex characters of the SHA-256 of the canonical
  // path.
  EXPECT_EQ(a.item_account(), "vault-" + sha256_hex(resolved).substr(0, 16));
  EXPECT_EQ(same.item_account(), a.item_account());
  EXPECT_NE(other.item_account(), a.item_account());

  a.save({{"appkey", "one"}});
  other.save({{"appkey", "two"}});
  // `same` reads what `a` saved, so the two share one item; `other` keeps its own.
  EXPECT_EQ(same.load(), (Json{{"appkey", "one"}}));
  EXPECT_EQ(other.load(), (Json{{"appkey", "two"}}));
  a.clear();
  other.clear();
}

TEST_F(VaultTest, PlainFileIsReadAndMovedIntoTheSecretServiceAtTheNextSave) {
  write_bytes(box / "vault.bin", PLAIN_FILE);
  Vault v(box / "vault.bin");
  EXPECT_EQ(v.load(), plain_record());

  // An update on a plain file writes the merged record into the Secret Service and leaves only the
  // marker in the file.
  v.update({{"token", nullptr}});
  Json expected = plain_record();
  expected["token"] = nullptr;
  EXPECT_EQ(read_file(v.path()), "keychain");
  EXPECT_EQ(v.load(), expected);
  EXPECT_EQ(item_of(v), R"({"appkey": "PSabc", "appsecret": "s3cr3t-app", "account": "5012345601", )"
                        R"("memo": "\ud55c\uae00", "token": null})");
  v.clear();
}

TEST_F(VaultTest, UpdateKeepsTheOtherKeysAndSaveReplacesTheWhole) {
  Vault v(box / "vault.bin");
  const Json token = {{"env", "mock"}, {"key", "123456"}, {"token", "t"}, {"exp", "2025-01-31T09:30:00"}};
  // With no record yet, update merges onto an empty object.
  v.update({{"token", token}});  // no record yet: just that key
  EXPECT_EQ(v.load(), (Json{{"token", token}}));

  v.update({{"appkey", "a"}, {"appsecret", "b"}});
  // A null value is stored as null rather than removing the key, and keys not named keep their
  // earlier values.
  v.update({{"token", nullptr}, {"appkey", "c"}});
  EXPECT_EQ(v.load(), (Json{{"token", nullptr}, {"appkey", "c"}, {"appsecret", "b"}}));

  // save drops every key it is not given.
  v.save({{"account", "1"}});
  EXPECT_EQ(v.load(), (Json{{"account", "1"}}));
  v.clear();
}

TEST_F(VaultTest, TheFileDecidesWhetherThereIsARecord) {
  Vault v(box / "vault.bin");
  // A marker with no item behind it counts as an empty record, so update writes a fresh one
  // without refusing.
  write_bytes(v.path(), "keychain");  // marker whose item is gone: nothing left to lose
  EXPECT_EQ(v.load(), Json::object());
  v.update({{"appkey", "x"}});
  EXPECT_EQ(v.load(), (Json{{"appkey", "x"}}));

  // Without the file, load reports no record even though the item still exists; clear below still
  // removes that item.
  fs::remove(v.path());  // an item without its file is a leftover
  EXPECT_EQ(v.load(), Json::object());
  v.clear();
  EXPECT_EQ(item_of(v), std::nullopt);
}

TEST_F(VaultTest, UnreadableRecordIsNeverWrittenOver) {
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"truncated json", "PLAIN:eyJhcHBrZXkiOiAiUFNhYmMiLCAiYXBwc2VjcmV0IjogInMzY3IzdC1hcHAi"},
      {"bad base64", "PLAIN:eyJhcHBrZXkiOi*AiUFNhYmMi"},
      {"not an object", "PLAIN:WzEsIDJd"},
      {"protected on another system", "\x01\x00\x00\x00\xd0\x8c\x9d\xdf\x01\x15\xd1\x11s3cr3t-app"s},
  };
  // For each case load returns empty, yet update must throw VAULT_UNREADABLE instead of merging
  // onto that empty read. The bytes stay unchanged, no item is created, and the error detail must
  // not contain the secret embedded in the bytes.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_bytes(box / "vault.bin", c.bytes);
    Vault v(box / "vault.bin");
    EXPECT_EQ(v.load(), Json::object());
    try {
      v.update({{"token", {{"token", "new-token"}}}});
      ADD_FAILURE() << "update wrote over an unreadable record";
    } catch (const VaultError& e) {
      EXPECT_STREQ(e.what(), VAULT_UNREADABLE);
      EXPECT_FALSE(mentions(e.detail(), "s3cr3t")) << e.detail();
    }
    EXPECT_EQ(read_file(v.path()), c.bytes);
    EXPECT_EQ(item_of(v), std::nullopt);

    // A fresh setup, which replaces the whole record, is the way out.
    v.save({{"appkey", "fresh"}});
    EXPECT_EQ(v.load(), (Json{{"appkey", "fresh"}}));
    v.clear();
  }
}

// Whoever builds on the credentials must learn that the record is unreadable, not find an
// empty record and complain about the account number.
TEST_F(VaultTest, StrictLoadSaysWhenTheRecordCannotBeRead) {
  const struct {
    const char* name;
    std::optional<std::string> bytes;  // none: no file
    bool readable;
  } cases[] = {
      {"no record yet", std::nullopt, true},
      {"older plain file", std::string(PLAIN_FILE), true},
      {"marker whose item is gone", std::string("keychain"), false},
      {"truncated json", std::string("PLAIN:eyJhcHBrZXkiOiAiUFNhYmMiLCAiYXBwc2VjcmV0IjogInMzY3IzdC1hcHAi"), false},
      {"bad base64", std::string("PLAIN:eyJhcHBrZXkiOi*AiUFNhYmMi"), false},
      {"not an object", std::string("PLAIN:WzEsIDJd"), false},
      {"damaged", "\x01\x00\x00\x00\xd0\x8c\x9d\xdf\x01\x15\xd1\x11s3cr3t-app"s, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing the file first keeps one case's file from carrying over into the next.
    fs::remove(box / "vault.bin");
    if (c.bytes) write_bytes(box / "vault.bin", *c.bytes);
    Vault v(box / "vault.bin");
    if (c.readable) {
      // For readable cases the strict and lenient loads agree.
      EXPECT_EQ(v.load_strict(), v.load());
      continue;
    }
    EXPECT_EQ(v.load(), Json::object());
    expect_refused([&] { v.load_strict(); }, VAULT_CANNOT_READ);
  }

  Vault v(box / "vault.bin");
  v.save(plain_record());
  EXPECT_EQ(v.load_strict(), plain_record());
  v.clear();
}

TEST_F(VaultTest, ConcurrentUpdatesKeepEveryKey) {
  fs::create_directories(box / "main");
  // Three spellings of one file, all resolving to a single item, so the threads contend for the
  // same record.
  const fs::path spellings[] = {box / "main" / "vault.bin", box / "main" / "." / "vault.bin",
                                box / "main" / ".." / "main" / "vault.bin"};
  constexpr int THREADS = 8, ROUNDS = 10;
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t)
    threads.emplace_back([&, t] {
      Vault v(spellings[t % 3]);  // each thread its own object, as the engine and the bridge have
      try {
        // Each thread writes its own key k<t> with the round number, plus a shared token key; with
        // 10 rounds every k<t> must end at 9.
        for (int r = 0; r < ROUNDS; ++r) v.update({{"k" + std::to_string(t), r}, {"token", {{"by", t}}}});
      } catch (const std::exception& e) {
        ADD_FAILURE() << "thread " << t << ": " << e.what();
      }
    });
  for (auto& th : threads) th.join();

  Vault v(spellings[0]);
  const Json rec = v.load();
  // value() returns -1 for a missing key, so a key lost to a concurrent overwrite shows up as -1,
  // and an overwritten round shows up as a lower number.
  for (int t = 0; t < THREADS; ++t) EXPECT_EQ(rec.value("k" + std::to_string(t), -1), ROUNDS - 1) << t;
  EXPECT_TRUE(rec.contains("token"));
  v.clear();
}

}  // namespace
}  // namespace pavo
