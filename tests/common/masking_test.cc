// What the process remembers is masked in every written form, in text and in JSON.
#include "common/masking.h"

#include <gtest/gtest.h>

namespace pavo {
namespace {

TEST(MaskingTest, RememberedAccountsAndKeysAreMaskedInEveryForm) {
  const std::string key = "d8a6d2f3c4b5a69788990a1b2c3d4e5f60718293";
  remember_account("11112222-03");
  remember_account(" 5555666677 ");
  remember_secret(key);
  // Too short to be an account or a key: a date, a share code, a mistyped key stay readable.
  remember_account("2025-03-05");
  remember_account("069500");
  remember_secret("abc");

  struct Case {
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"계좌 11112222-03 (1111222203)", "계좌 ****2203 (****2203)"},
      {"계좌 11112222 03", "계좌 ****2203"},
      {"CANO=11112222&ACNT_PRDT_CD=03", "CANO=****2222&ACNT_PRDT_CD=03"},
      {"5555-6666-77", "****6677"},
      // A dash with a blank on either side, as some firms echo an account.
      {"계좌 1111 - 2222 - 03 조회 불가", "계좌 ****2203 조회 불가"},
      {"1111 -2222- 03, 55556666 77", "****2203, ****6677"},
      // Two blanks, or two dashes, part two numbers, not the digits of one.
      {"1111  222203 1111--222203", "1111  222203 1111--222203"},
      {"211112222-03 and 1111222203 4", "211112222-03 and ****2203 4"},
      {"DART 오류(" + key + ")", "DART 오류([비공개])"},
      {"2025-03-05 069500 abc", "2025-03-05 069500 abc"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact(c.text), c.shown) << c.text;

  const Json stored = {{"last_scan_error", "DART 오류(" + key + ")"},
                       {"rows", Json::array({"11112222-03", 1111222203, true, nullptr})},
                       {"1111222203", {{"n", 1.5}}}};
  const Json shown = {{"last_scan_error", "DART 오류([비공개])"},
                      {"rows", Json::array({"****2203", 1111222203, true, nullptr})},
                      {"****2203", {{"n", 1.5}}}};
  EXPECT_EQ(redact(stored), shown);
  EXPECT_EQ(redact(stored).dump(), shown.dump()) << "key order kept";
}

// Only what has the form of an account or a key is remembered, and only so many: a word typed
// into a key field stays readable, and a text of megabytes is not carried into every redaction.
TEST(MaskingTest, OnlyAccountsAndKeysOfTheirFormAreRememberedAndOnlySoMany) {
  const std::string huge(MAX_REMEMBERED_SECRET + 1, 'k');
  for (const std::string& typed : {std::string("배당 모멘텀"), std::string("dividend momentum"), huge})
    remember_secret(typed);
  remember_account(std::string(21, '7'));
  remember_account(std::string(MAX_REMEMBERED_ACCOUNT_TEXT, ' ') + "1234567890");
  const std::string readable = "파보 배당 모멘텀을 켰습니다 · dividend momentum · 1234567890 · " + std::string(21, '7');
  EXPECT_EQ(redact(readable), readable);
  EXPECT_EQ(redact(huge), huge);

  // The oldest makes room for a new one; remembering one again keeps it fresh.
  const auto key = [](size_t i) { return "KEY" + std::to_string(1000 + i) + "abcdefgh"; };
  const auto account = [](size_t i) { return std::to_string(1000000000 + i * 7919); };
  for (size_t i = 0; i <= MAX_REMEMBERED_SECRETS; ++i) {
    remember_secret(key(i));
    remember_account(account(i));
    if (i == MAX_REMEMBERED_SECRETS / 2) {
      remember_secret(key(1));
      remember_account(account(1));
    }
  }
  const size_t last = MAX_REMEMBERED_SECRETS;
  EXPECT_EQ(redact(key(0) + " " + account(0)), key(0) + " " + account(0)) << "the oldest went";
  EXPECT_EQ(redact(key(1) + " " + account(1)), "[비공개] ****" + account(1).substr(6)) << "kept fresh";
  EXPECT_EQ(redact(key(last) + " " + account(last)), "[비공개] ****" + account(last).substr(6));
}

// Accounts whose digits read as a date, a round amount or a fund code and a count: every way a
// firm echoes the account is masked, and no date, time, amount or code the program writes is
// taken for one.
TEST(MaskingTest, AnAccountThatReadsAsADateAnAmountOrACodeIsMaskedOnlyWhereItStands) {
  for (const char* account : {"20250306-01", "10000000-01", "06950010-01"}) remember_account(account);
  struct Case {
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      // The account 20250306-01, echoed.
      {"계좌 2025-0306-01, 2025 0306 01, 2025 - 0306 - 01, 20250306-01, 2025030601",
       "계좌 ****0601, ****0601, ****0601, ****0601, ****0601"},
      {"\uFF12\uFF10\uFF12\uFF15\uFF10\uFF13\uFF10\uFF16\uFF10\uFF11", "****0601"},
      {"CANO=20250306&ACNT_PRDT_CD=01", "CANO=****0306&ACNT_PRDT_CD=01"},
      {R"({"CANO": "20250306", "ACNT_PRDT_CD": "01"})", R"({"CANO": "****0306", "ACNT_PRDT_CD": "01"})"},
      // The dates and times the program writes.
      {"last_snapshot 2025-03-06, 2025 03 06", "last_snapshot 2025-03-06, 2025 03 06"},
      {"2025-03-06T01:30:00 · 2025-03-06 01:30:00,120 INFO", "2025-03-06T01:30:00 · 2025-03-06 01:30:00,120 INFO"},
      {"2025-03-06 01 2025 03 06 01", "2025-03-06 01 2025 03 06 01"},
      // The account 10000000-01, and the round amounts beside it.
      {"1000-0000-01 · 10000000-01 · CANO=10000000&", "****0001 · ****0001 · CANO=****0000&"},
      {"운용 금액 10,000,000원 · 1000 만원 · 10 000 000", "운용 금액 10,000,000원 · 1000 만원 · 10 000 000"},
      // The account 06950010-01, and a fund's code with a count after it.
      {"0695-0010-01", "****1001"},
      {"069500 10주 · 069500-10 · 069500 - 10", "069500 10주 · 069500-10 · 069500 - 10"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact(c.text), c.shown) << c.text;
}

// What a vault holds stays masked however many keys are checked and refused or accepted and
// pushed out; a key sent for a check is masked until newer checks push it out, and takes no
// place among the accepted ones.
TEST(MaskingTest, AVaultsSecretsStayMaskedAndRefusedKeysTakeNoPlaceOfAcceptedOnes) {
  const std::string appkey = "PSvaultKey0123456789abcdef", appsecret = "vaultSecret/0123456789+abcdefghij";
  const std::string dart_key(40, 'v'), token = "eyJ0eXAiOiJKV1QiLCJhbGciOiJIUzI1NiJ9.vault";
  remember_vault("vault-a", {{"appkey", appkey},
                             {"appsecret", appsecret},
                             {"account", "8765432101"},
                             {"dart_key", dart_key},
                             {"token", {{"token", token}, {"exp", "2025-03-07T09:00:00"}}}});
  const std::string accepted = "ACCEPTEDkey0123456789";
  remember_secret(accepted);
  const auto refused = [](size_t i) { return "REFUSEDkey" + std::to_string(100000 + i) + std::string(24, 'r'); };
  for (size_t i = 0; i < 2 * MAX_REMEMBERED_SECRETS; ++i) remember_unconfirmed_secret(refused(i));
  for (size_t i = 0; i <= MAX_REMEMBERED_SECRETS; ++i) {
    remember_secret("PUSHkey" + std::to_string(1000 + i) + "abcdefgh");
    remember_account(std::to_string(3000000000 + i * 7919));
  }

  const std::string line = "키 " + appkey + " " + appsecret + " " + dart_key + " " + token + " 계좌 8765432101";
  EXPECT_EQ(redact(line), "키 [비공개] [비공개] [비공개] [비공개] 계좌 ****2101");
  // The newest refused keys are still masked, the oldest are not; none pushed out an accepted one.
  const std::string last = refused(2 * MAX_REMEMBERED_SECRETS - 1), first = refused(0);
  EXPECT_EQ(redact(last + " " + first), "[비공개] " + first);
  EXPECT_EQ(redact(refused(2 * MAX_REMEMBERED_SECRETS - MAX_UNCONFIRMED_SECRETS)), HIDDEN);
  EXPECT_EQ(redact(refused(2 * MAX_REMEMBERED_SECRETS - MAX_UNCONFIRMED_SECRETS - 1)),
            refused(2 * MAX_REMEMBERED_SECRETS - MAX_UNCONFIRMED_SECRETS - 1));

  // A key the vault no longer holds (replaced, or the vault cleared) is still masked a while:
  // a text written while the vault held it may stand anywhere.
  remember_vault("vault-a", {{"appkey", "PSnewKey0123456789abcdef"}, {"account", "8765432101"}});
  EXPECT_EQ(redact(appkey + " PSnewKey0123456789abcdef"), "[비공개] [비공개]");
  remember_vault("vault-a", Json::object());
  EXPECT_EQ(redact(std::string("PSnewKey0123456789abcdef 8765432101")), "[비공개] ****2101");
}

// Secrets that overlap in a text, or stand one inside another, leave none of their characters.
TEST(MaskingTest, OverlappingSecretsAreHiddenWhole) {
  struct Case {
    std::string text;
    std::vector<std::string> secrets;
    std::string shown;
  };
  const Case cases[] = {
      {"x ABCDEFGH12345 y", {"ABCDEFGH123", "EFGH12345"}, "x [비공개] y"},
      {"ABCDEFGHIJKLMNOPQ", {"ABCDEFGHIJ", "CDEFGHIJ"}, "[비공개]KLMNOPQ"},
      {"ABCDEFGHABCDEFGH", {"ABCDEFGH"}, "[비공개][비공개]"},
      {"tok9 atok9 tok9.", {"tok9"}, "[비공개] atok9 [비공개]."},
  };
  for (const auto& c : cases) EXPECT_EQ(hide_secrets(c.text, c.secrets), c.shown) << c.text;
}

}  // namespace
}  // namespace pavo
