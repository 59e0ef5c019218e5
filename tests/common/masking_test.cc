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

}  // namespace
}  // namespace pavo
