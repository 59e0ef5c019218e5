#include "broker/reply.h"

#include <iconv.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <vector>

#include "common/log.h"
#include "common/masking.h"
#include "common/numeric.h"
#include "common/text.h"

namespace pavo {
namespace {

// s read as the older Korean encoding (CP949, which holds EUC-KR) and written as UTF-8, each
// byte that starts no CP949 character (a lead byte cut from its second byte, say) replaced by
// U+FFFD; none when the converter is missing.
std::optional<std::string> from_cp949(std::string_view s) {
  iconv_t cd = iconv_open("UTF-8", "CP949");
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string in(s);
  std::string out(s.size() * 3 + 4, '\0');  // each byte grows at most to 3 (U+FFFD)
  char* src = in.data();
  size_t src_left = in.size();
  char* dst = out.data();
  size_t dst_left = out.size();
  while (src_left > 0) {
    if (iconv(cd, &src, &src_left, &dst, &dst_left) != static_cast<size_t>(-1)) break;
    if (errno != EILSEQ && errno != EINVAL) break;
    // An invalid or cut character: one byte goes, the rest is read on.
    ++src;
    --src_left;
    for (char c : std::string_view("\xEF\xBF\xBD")) {
      *dst++ = c;
      --dst_left;
    }
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  iconv_close(cd);
  if (src_left != 0) return std::nullopt;
  out.resize(out.size() - dst_left);
  return out;
}

// Whether s reads as UTF-8 with a character cut here and there, rather than as another
// encoding: more well-formed characters beyond ASCII than bytes that start none. Korean text in
// CP949 makes next to no well-formed UTF-8 character; UTF-8 text cut inside a character breaks
// at that one place.
bool mostly_utf8(std::string_view s) {
  size_t good = 0, bad = 0;
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    const size_t n = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    size_t k = 1;
    while (n > 0 && k < n && i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80) ++k;
    if (n > 0 && k == n) {
      ++good;
      i += n;
    } else {
      ++bad;
      ++i;
    }
  }
  return good > bad;
}

// A plain number from JSON text without the grouping commas num() accepts.
std::optional<double> plain_number(const Json& x) {
  if (x.is_number()) {
    const double v = x.get<double>();
    return std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
  }
  if (!x.is_string()) return std::nullopt;
  return parse_decimal(strip(x.get_ref<const std::string&>()));
}

bool key_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool key_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Quotes every bare key that follows "{" or "," and precedes ":" (firms that answer with
// JavaScript-style objects).
std::string quote_bare_keys(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 16);
  size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    out += c;
    ++i;
    if (c != '{' && c != ',') continue;
    size_t j = i;
    while (j < s.size() && blank(s[j])) ++j;
    if (j >= s.size() || !key_start(s[j])) continue;
    size_t k = j;
    while (k < s.size() && key_char(s[k])) ++k;
    size_t m = k;
    while (m < s.size() && blank(s[m])) ++m;
    if (m >= s.size() || s[m] != ':') continue;
    out.append(s.substr(i, j - i));
    out += '"';
    out.append(s.substr(j, k - j));
    out += '"';
    i = k;
  }
  return out;
}

}  // namespace

std::optional<double> num(const Json& x) {
  if (x.is_null() || x.is_boolean()) return std::nullopt;
  if (x.is_number()) {
    const double v = x.get<double>();
    return std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
  }
  if (!x.is_string()) return std::nullopt;
  std::string t(strip(x.get_ref<const std::string&>()));
  std::erase(t, ',');
  const bool negative = !t.empty() && t[0] == '-';
  size_t signs = 0;
  while (signs < t.size() && (t[signs] == '+' || t[signs] == '-')) ++signs;
  std::string_view rest = std::string_view(t).substr(signs);
  if (rest.empty() || rest[0] == '+' || rest[0] == '-') return std::nullopt;
  auto v = parse_decimal(rest);
  if (!v) return std::nullopt;
  return negative ? -*v : *v;
}

BrokerError schema_error(const std::string& broker, const std::string& what) {
  return BrokerError(SCHEMA_MSG + " (" + broker + " 응답에 '" + what + "' 항목이 없거나 숫자가 아닙니다)",
                     BrokerErrorKind::Schema);
}

double need(const Json& d, const std::string& key, const std::string& broker) {
  if (!d.is_object()) throw schema_error(broker, key);
  auto it = d.find(key);
  if (it == d.end()) throw schema_error(broker, key);
  auto v = num(*it);
  if (!v) throw schema_error(broker, key);
  return *v;
}

std::string need_code(const Json& d, const std::string& key, const std::string& broker) {
  if (!d.is_object()) throw schema_error(broker, key);
  auto it = d.find(key);
  if (it == d.end() || it->is_null()) throw schema_error(broker, key);
  std::string text = it->is_string() ? it->get<std::string>() : it->dump();
  std::string trimmed(strip(text));
  if (trimmed.empty()) throw schema_error(broker, key);
  return trimmed;
}

Json need_rows(const Json& j, const std::string& key, const std::string& broker, bool empty_ok) {
  if (!j.is_object()) throw schema_error(broker, key);
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) {
    if (empty_ok) return Json::array();
    throw schema_error(broker, key);
  }
  if (!it->is_array()) throw schema_error(broker, key);
  return *it;
}

int64_t lenient_int(const Json& x, int64_t d) {
  auto v = plain_number(x);
  if (!v || std::fabs(*v) >= 9.2e18) return d;
  return trunc_int(*v);
}

double lenient_float(const Json& x, double d) {
  auto v = plain_number(x);
  return v ? *v : d;
}

std::optional<Json> legacy_reply(std::string_view body) {
  if (utf8_sanitize(body) == body) return std::nullopt;
  // A body that is mostly UTF-8 had a character cut; any other is read as CP949. Either way the
  // bytes that make no character are replaced, so that a firm's code still reads when its text
  // was cut; the other reading is tried when the first makes no JSON.
  const std::optional<std::string> cp949 = from_cp949(body);
  std::vector<std::string> readings;
  const bool cp949_first = cp949 && !mostly_utf8(body);
  if (cp949_first) readings.push_back(*cp949);
  readings.push_back(utf8_sanitize(body));
  if (cp949 && !cp949_first) readings.push_back(*cp949);
  for (const auto& text : readings) {
    try {
      Json j = parse_json(text);
      // The investor reads the firm's sentence; the body as it came is for whoever reads the log.
      const bool as_cp949 = cp949 && text == *cp949;
      log::warning(std::string(as_cp949 ? "증권사 응답이 UTF-8이 아니어서 CP949로 읽었습니다: "
                                        : "증권사 응답의 깨진 글자를 바꿔 읽었습니다: ") +
                   redact_prefix(text, 300));
      return j;
    } catch (const nlohmann::json::exception&) {
    }
  }
  return std::nullopt;
}

Json read_json(std::string_view body) {
  if (body.empty()) return Json::object();
  // A reply nested past any real one cannot be trusted, and its text is no message either.
  const std::string_view lead = strip(body);
  if (!lead.empty() && (lead.front() == '{' || lead.front() == '[') && json_depth(body) > MAX_JSON_DEPTH)
    throw BrokerError(SCHEMA_MSG + " (응답이 지나치게 깊게 중첩되어 있습니다)", BrokerErrorKind::Schema);
  try {
    return parse_json(body);
  } catch (const nlohmann::json::exception&) {
  }
  try {
    return parse_json(quote_bare_keys(body));
  } catch (const nlohmann::json::exception&) {
  }
  if (auto j = legacy_reply(body)) return *j;
  const std::string clean = utf8_sanitize(strip(body));
  // Masked before the cut: a cut through a repeated key or account would leave a piece that
  // masking no longer finds.
  return Json{{"msg1", std::string(strip(redact_prefix(clean, 120)))}};
}

}  // namespace pavo
