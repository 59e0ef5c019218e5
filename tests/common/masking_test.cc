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
  // Too short to be an account or a key: a share code, a mistyped key stay readable.
  remember_account("1234567");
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
      {"1234567 069500 abc", "1234567 069500 abc"},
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

// An account of 8 digits (Kiwoom's key is bound to one) is masked as the firms write it: alone,
// parted, and with a product code after it; a longer number that holds it, and a date that
// reads as it, stay as written. The support export finds the same forms.
TEST(MaskingTest, AnAccountOfEightDigitsIsMaskedInTheFormsTheFirmsWriteIt) {
  remember_account("3141-5926");
  remember_account("20250307");
  struct Case {
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"계좌 31415926 / 3141-5926 / 3141 5926", "계좌 ****5926 / ****5926 / ****5926"},
      {"3141592610 · 31415926-10 · 3141-5926-10", "****5926-10 · ****5926-10 · ****5926-10"},
      {R"({"acctNo":"3141592610","CANO":"31415926"})", R"({"acctNo":"****5926-10","CANO":"****5926"})"},
      // A longer number that holds it is another number; a code of one or three digits is not
      // a product code, and the account before it is masked alone.
      {"314159265 · 0314159261 · 31415926-1 · 31415926-100", "314159265 · 0314159261 · ****5926-1 · ****5926-100"},
      // An account and a count are not an account and its product code.
      {"31415926 10주", "****5926 10주"},
      // The account 20250307, and the dates beside it.
      {"20250307, 2025-0307, 2025030701", "****0307, ****0307, ****0307-01"},
      {"2025-03-07 · 2025-03-07 01:00 · 2025-03-07-01", "2025-03-07 · 2025-03-07 01:00 · 2025-03-07-01"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact(c.text), c.shown) << c.text;
  const std::string exported = mask_accounts("31415926 3141-5926 3141592610 31415926-10 314159265", {"31415926"});
  EXPECT_EQ(exported, "****5926 ****5926 ****5926-10 ****5926-10 314159265");
}

// A secret in the forms the program's own requests give it, and a firm that echoes them gives
// back: percent-encoded in either case, a blank as "+" or "%20", JSON with "\/", and one inside
// another. Each is hidden whole, and the text around it stays as it was.
TEST(MaskingTest, ASecretIsHiddenInEveryEncodedForm) {
  const std::string secret = "SeCrEt/abc+def=ghiJKLmno/pqr";
  remember_secret(secret);
  struct Case {
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"appsecret=SeCrEt%2Fabc%2Bdef%3DghiJKLmno%2Fpqr&x=1", "appsecret=[비공개]&x=1"},
      {"appsecret=SeCrEt%2fabc%2bdef%3dghiJKLmno%2fpqr", "appsecret=[비공개]"},
      {"client_secret=SeCrEt%2Fabc%2bdef=ghiJKLmno/pqr", "client_secret=[비공개]"},  // partly, in mixed case
      {"%53%65%43%72%45%74%2F%61%62%63%2B%64%65%66%3D%67%68%69%4A%4B%4C%6D%6E%6F%2F%70%71%72.", "[비공개]."},
      {R"({"appsecret":"SeCrEt\/abc+def=ghiJKLmno\/pqr"})", R"({"appsecret":"[비공개]"})"},
      {R"({"body":"{"appsecret":"SeCrEt\\/abc+def=ghiJKLmno\\/pqr"}"})", R"({"body":"{"appsecret":"[비공개]"}"})"},
      {R"({"echo":"appsecret=SeCrEt%2Fabc%2Bdef%3DghiJKLmno%2Fpqr"})", R"({"echo":"appsecret=[비공개]"})"},
      {"SeCrEt\u002fabc+def=ghiJKLmno/pqr", "[비공개]"},
      // Not the secret: one character short, or another after its encoded slash.
      {"SeCrEt%2Fabc%2Bdef%3DghiJKLmno%2Fpq", "SeCrEt%2Fabc%2Bdef%3DghiJKLmno%2Fpq"},
      {"SeCrEt%2Gabc", "SeCrEt%2Gabc"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact(c.text), c.shown) << c.text;
  // A secret with a blank, as a form-encoded body writes it.
  for (const char* text : {"k=two+words+secret", "k=two%20words%20secret", "k=two words secret"})
    EXPECT_EQ(hide_secrets(text, {"two words secret"}), "k=[비공개]") << text;
}

// A text cut to a length bound is masked first: a cut through a secret or an account would
// leave a piece that masking no longer finds.
TEST(MaskingTest, ATextIsMaskedBeforeItIsCut) {
  const std::string key = "CUTkey0123456789abcdefghijklmnopqrstuvwxyz";
  remember_secret(key);
  remember_account("55554444-01");
  for (size_t lead : {100, 110, 115, 119}) {
    const std::string text = std::string(lead, 'x') + key + " 계좌 55554444-01";
    const std::string shown = redact_prefix(text, 120);
    EXPECT_EQ(shown.find("CUTkey"), std::string::npos) << lead;
    EXPECT_EQ(shown.find("5555"), std::string::npos) << lead;
    EXPECT_LE(shown.size(), 120u + std::string(HIDDEN).size()) << lead;
  }
  EXPECT_EQ(redact_prefix("가나다" + key, 4), "가나다[");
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
