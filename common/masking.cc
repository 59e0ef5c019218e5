#include "common/masking.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <memory>

#include "common/mutex.h"

namespace pavo {
namespace {

// One character of the text as the account search sees it.
struct Unit {
  enum Kind { End, Digit, Separator, Other } kind = End;
  char digit = 0;  // '0'-'9' for a digit of either width
  size_t size = 0;
};

bool separator(char32_t cp) {
  switch (cp) {
    case '-':
    case ' ':
    case '\t':
    case '\n':
    case '\r':
    case '\v':
    case '\f':
    case 0x00A0:  // no-break space
    case 0x202F:
    case 0x205F:
    case 0x2060:
    case 0x3000:  // ideographic space
    case 0xFEFF:
    case 0x2212:  // minus sign
    case 0xFE58:
    case 0xFE63:
    case 0xFF0D:  // full-width hyphen-minus
      return true;
    default:
      // The typographic blanks and zero-width space, and the hyphens and dashes.
      return (cp >= 0x2000 && cp <= 0x200B) || (cp >= 0x2010 && cp <= 0x2015);
  }
}

Unit unit_at(const std::string& text, size_t i) {
  if (i >= text.size()) return {};
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char c = byte(i);
  size_t n = 1;
  char32_t cp = c;
  if (c >= 0x80) {
    n = c >= 0xF0 && c < 0xF5 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
    if (n == 0 || i + n > text.size()) return {Unit::Other, 0, 1};
    cp = c & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
      if ((byte(i + k) & 0xC0) != 0x80) return {Unit::Other, 0, 1};
      cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    // An overlong form would otherwise read as the ASCII digit or hyphen it spells.
    if ((n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000)) return {Unit::Other, 0, 1};
  }
  if (cp >= '0' && cp <= '9') return {Unit::Digit, static_cast<char>(cp), n};
  if (cp >= 0xFF10 && cp <= 0xFF19) return {Unit::Digit, static_cast<char>('0' + (cp - 0xFF10)), n};
  if (separator(cp)) return {Unit::Separator, 0, n};
  return {Unit::Other, 0, n};
}

// The end of `digits` written from text[i] with at most one separator between neighbouring
// digits, or npos.
size_t match_digits(const std::string& text, size_t i, const std::string& digits) {
  size_t j = i;
  for (size_t k = 0; k < digits.size(); ++k) {
    Unit u = unit_at(text, j);
    if (k > 0 && u.kind == Unit::Separator) {
      j += u.size;
      u = unit_at(text, j);
    }
    if (u.kind != Unit::Digit || u.digit != digits[k]) return std::string::npos;
    j += u.size;
  }
  return j;
}

struct Target {
  std::string digits;
  std::string masked;
};

std::string mask_targets(const std::string& text, const std::vector<Target>& targets) {
  std::string out;
  out.reserve(text.size());
  bool after_digit = false;
  size_t i = 0;
  while (i < text.size()) {
    const Unit u = unit_at(text, i);
    if (u.kind == Unit::Digit && !after_digit) {
      const Target* hit = nullptr;
      size_t end = 0;
      for (const auto& t : targets) {
        end = match_digits(text, i, t.digits);
        if (end != std::string::npos && unit_at(text, end).kind != Unit::Digit) {
          hit = &t;
          break;
        }
      }
      if (hit) {
        out += hit->masked;
        i = end;
        after_digit = false;
        continue;
      }
    }
    out.append(text, i, u.size);
    after_digit = u.kind == Unit::Digit;
    i += u.size;
  }
  return out;
}

std::string digits_of(std::string_view text) {
  std::string digits;
  const std::string s(text);
  for (size_t i = 0; i < s.size();) {
    const Unit u = unit_at(s, i);
    if (u.kind == Unit::Digit) digits += u.digit;
    i += u.size;
  }
  return digits;
}

// The text with every account (in any written form; fewer than 6 digits are skipped) masked.
std::string mask_digits(const std::string& text, const std::vector<std::string>& accounts) {
  std::vector<Target> targets;
  for (const auto& a : accounts) {
    const std::string digits = digits_of(a);
    if (digits.size() < 6) continue;
    targets.push_back({digits, "****" + digits.substr(digits.size() - 4)});
    // The firms' requests carry the first 8 digits and the product code as two fields.
    if (digits.size() > 8) targets.push_back({digits.substr(0, 8), "****" + digits.substr(4, 4)});
  }
  if (targets.empty()) return text;
  // The longest first: a whole account is masked as one, not by a shorter number inside it.
  std::stable_sort(targets.begin(), targets.end(),
                   [](const Target& x, const Target& y) { return x.digits.size() > y.digits.size(); });
  return mask_targets(text, targets);
}

bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

// 12345678-01 -> ****5678-01 wherever no digit touches it.
std::string mask_eight_two(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  auto digits_at = [&](size_t from, size_t n) {
    if (from + n > text.size()) return false;
    return std::all_of(text.begin() + from, text.begin() + from + n, ascii_digit);
  };
  size_t i = 0;
  while (i < text.size()) {
    if ((i == 0 || !ascii_digit(text[i - 1])) && digits_at(i, 8) && i + 8 < text.size() && text[i + 8] == '-' &&
        digits_at(i + 9, 2) && (i + 11 == text.size() || !ascii_digit(text[i + 11]))) {
      out += "****" + text.substr(i + 4, 4) + "-" + text.substr(i + 9, 2);
      i += 11;
      continue;
    }
    out += text[i++];
  }
  return out;
}

bool word_char(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

std::string hide_one(std::string text, const std::string& secret, bool whole_word) {
  const std::string hidden = HIDDEN;
  for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at)) {
    const size_t end = at + secret.size();
    if (whole_word && ((at > 0 && word_char(text[at - 1])) || (end < text.size() && word_char(text[end])))) {
      ++at;
      continue;
    }
    text.replace(at, secret.size(), hidden);
    at += hidden.size();
  }
  return text;
}

}  // namespace

std::string mask_accounts(const std::string& text, const std::vector<std::string>& accounts) {
  return mask_eight_two(mask_digits(text, accounts));
}

std::vector<std::string> vault_secrets(const Json& vault) {
  std::vector<std::string> out;
  if (!vault.is_object()) return out;
  auto take = [&](const Json& v) {
    if (v.is_string() && !v.get_ref<const std::string&>().empty()) out.push_back(v.get<std::string>());
  };
  for (const char* k : {"appkey", "appsecret", "company_key", "dart_key"}) take(vault.value(k, Json()));
  const Json token = vault.value("token", Json());
  take(token.is_object() ? token.value("token", Json()) : token);
  return out;
}

std::string hide_secrets(std::string text, const std::vector<std::string>& secrets) {
  std::vector<std::string> forms;
  for (const auto& s : secrets) {
    if (s.empty()) continue;
    forms.push_back(s);
    // A JSON member carries the secret with its quotes and backslashes escaped.
    const std::string quoted = Json(s).dump(-1, ' ', false, Json::error_handler_t::replace);
    const std::string escaped = quoted.substr(1, quoted.size() - 2);
    if (escaped != s) forms.push_back(escaped);
  }
  // The longest first, so that a secret inside another is not hidden piecemeal.
  std::stable_sort(forms.begin(), forms.end(),
                   [](const std::string& x, const std::string& y) { return x.size() > y.size(); });
  for (const auto& f : forms) text = hide_one(std::move(text), f, f.size() < 8);
  return text;
}

namespace {

// What the process remembers; replaced whole on every change, so that a redaction reads one
// snapshot without holding the lock while it works.
struct Remembered {
  std::vector<std::string> accounts;
  std::vector<std::string> secrets;
};

Mutex remembered_mu;
std::shared_ptr<const Remembered> remembered GUARDED_BY(remembered_mu) = std::make_shared<const Remembered>();

std::shared_ptr<const Remembered> snapshot() {
  MutexLock l(remembered_mu);
  return remembered;
}

}  // namespace

namespace {

// Adds value to the remembered list `which` unless it is there already.
void remember(std::vector<std::string> Remembered::*which, std::string value) {
  MutexLock l(remembered_mu);
  for (const auto& known : (*remembered).*which)
    if (known == value) return;
  auto next = std::make_shared<Remembered>(*remembered);
  ((*next).*which).push_back(std::move(value));
  remembered = std::move(next);
}

}  // namespace

void remember_account(std::string_view account) {
  std::string digits = digits_of(account);
  if (digits.size() >= MIN_REMEMBERED_ACCOUNT) remember(&Remembered::accounts, std::move(digits));
}

void remember_secret(std::string_view secret) {
  if (secret.size() >= MIN_REMEMBERED_SECRET) remember(&Remembered::secrets, std::string(secret));
}

void remember_vault(const Json& vault) {
  if (!vault.is_object()) return;
  for (const auto& [key, value] : vault.items())
    if (key.find("account") != std::string::npos && value.is_string()) remember_account(value.get<std::string>());
  for (const auto& s : vault_secrets(vault)) remember_secret(s);
}

std::string redact(const std::string& text) {
  const auto r = snapshot();
  // Secrets first: masking a run of digits inside a secret would leave the rest of it standing.
  return mask_digits(r->secrets.empty() ? text : hide_secrets(text, r->secrets), r->accounts);
}

Json redact(const Json& j) {
  if (j.is_string()) return Json(redact(j.get_ref<const std::string&>()));
  if (j.is_array()) {
    Json out = Json::array();
    for (const auto& v : j) out.push_back(redact(v));
    return out;
  }
  if (!j.is_object()) return j;
  Json out = Json::object();
  auto& members = static_cast<Json::object_t::Container&>(out.get_ref<Json::object_t&>());
  for (const auto& [k, v] : j.items()) members.emplace_back(redact(k), redact(v));
  return out;
}

}  // namespace pavo
