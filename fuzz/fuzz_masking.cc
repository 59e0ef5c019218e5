// Masking of outside text: a firm's reply, echoed back in any spelling, on its way into the
// log, pavo.db, the notices and the support export. The input is the text itself; the process
// remembers one 8-digit account and one app secret with "/", "+" and "=" in it.
//
// Promises checked: the secret stands in no output, as it is, percent-encoded or JSON-escaped;
// the account stands in no output as a number of its own or with its product code after it;
// a cut output is the masked text cut to at most the asked number of characters; nothing
// throws.
#include <string>
#include <string_view>

#include "common/masking.h"
#include "common/text.h"
#include "fuzz/fuzz_check.h"

namespace pavo::fuzz {
namespace {

const std::string SECRET = "SeCrEt/abc+def=ghiJKLmno/pqr";
const std::string ACCOUNT = "31415926";

bool digit(char c) { return c >= '0' && c <= '9'; }
// A byte that may begin or continue a full-width digit: the masking reads those as digits.
bool maybe_digit(char c) { return digit(c) || static_cast<unsigned char>(c) >= 0x80; }

// Whether the account stands in out as a number of its own, or with a 2-digit product code
// directly after it.
bool account_in_clear(const std::string& out) {
  for (size_t at = out.find(ACCOUNT); at != std::string::npos; at = out.find(ACCOUNT, at + 1)) {
    const size_t end = at + ACCOUNT.size();
    if (at > 0 && maybe_digit(out[at - 1])) continue;
    if (end == out.size() || !maybe_digit(out[end])) return true;
    if (end + 2 <= out.size() && digit(out[end]) && digit(out[end + 1]) &&
        (end + 2 == out.size() || !maybe_digit(out[end + 2])))
      return true;
  }
  return false;
}

void check(const std::string& out, const char* where) {
  for (const char* form : {"SeCrEt/abc+def=ghiJKLmno/pqr", "SeCrEt%2Fabc%2Bdef%3DghiJKLmno%2Fpqr",
                           "SeCrEt%2fabc%2bdef%3dghiJKLmno%2fpqr", "SeCrEt\\/abc+def=ghiJKLmno\\/pqr"})
    if (out.find(form) != std::string::npos) fail(std::string(where) + ": the secret stands in the output");
  if (account_in_clear(out)) fail(std::string(where) + ": the account stands in the output");
}

}  // namespace

void test_one(std::string_view input) {
  static const bool remembered = [] {
    remember_account(ACCOUNT);
    remember_secret(SECRET);
    return true;
  }();
  (void)remembered;
  const std::string text(input);
  const std::string masked = redact(text);
  check(masked, "redact");
  // The cut text is the masked one cut: a longer number cut short may then read as the account,
  // but its digits stood in the text as they were.
  const std::string cut = redact_prefix(text, 120);
  expect(utf8_length(cut) <= 120, "a cut text is longer than asked");
  expect(masked.starts_with(cut), "a cut text is not the masked text cut");
  check(mask_accounts(hide_secrets(text, {SECRET}), {ACCOUNT}), "the support export");
}

}  // namespace pavo::fuzz
