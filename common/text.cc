#include "common/text.h"

namespace pavo {
namespace {

std::string group_digits(uint64_t v) {
  const std::string digits = std::to_string(v);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i != 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

uint64_t magnitude(int64_t v) { return v < 0 ? uint64_t(0) - uint64_t(v) : uint64_t(v); }

// Length of the valid UTF-8 sequence starting at s[i], or 0 when it is not valid.
size_t valid_sequence(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) return 1;
  size_t len;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) len = 2;
  else if (c == 0xE0) len = 3, lo = 0xA0;
  else if (c >= 0xE1 && c <= 0xEC) len = 3;
  else if (c == 0xED) len = 3, hi = 0x9F;
  else if (c >= 0xEE && c <= 0xEF) len = 3;
  else if (c == 0xF0) len = 4, lo = 0x90;
  else if (c >= 0xF1 && c <= 0xF3) len = 4;
  else if (c == 0xF4) len = 4, hi = 0x8F;
  else return 0;
  if (i + len > s.size()) return 0;
  if (b(i + 1) < lo || b(i + 1) > hi) return 0;
  for (size_t k = 2; k < len; ++k)
    if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
  return len;
}

}  // namespace

std::string won(int64_t v) { return (v < 0 ? "-" : "") + group_digits(magnitude(v)); }

std::string won_signed_minus(int64_t v) {
  return (v < 0 ? std::string(MINUS_SIGN) : std::string()) + group_digits(magnitude(v));
}

std::string utf8_prefix(std::string_view s, size_t n) {
  size_t i = 0, count = 0;
  while (i < s.size() && count < n) {
    size_t len = valid_sequence(s, i);
    i += len == 0 ? 1 : len;
    ++count;
  }
  return std::string(s.substr(0, i));
}

size_t utf8_length(std::string_view s) {
  size_t i = 0, count = 0;
  while (i < s.size()) {
    size_t len = valid_sequence(s, i);
    i += len == 0 ? 1 : len;
    ++count;
  }
  return count;
}

std::string utf8_sanitize(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    size_t len = valid_sequence(s, i);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s.substr(i, len));
      i += len;
    }
  }
  return out;
}

std::string_view strip(std::string_view s) {
  const char* ws = " \t\r\n\f\v";
  const auto a = s.find_first_not_of(ws);
  if (a == std::string_view::npos) return {};
  const auto b = s.find_last_not_of(ws);
  return s.substr(a, b - a + 1);
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string particle_ro(std::string_view word) {
  // The last character's code point, read back from its last byte.
  size_t i = word.size();
  while (i > 0 && (static_cast<unsigned char>(word[i - 1]) & 0xC0) == 0x80) --i;
  if (i == 0) return "(으)로";
  --i;
  const size_t len = valid_sequence(word, i);
  if (len != word.size() - i) return "(으)로";
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(word[k]); };
  char32_t c = len == 1 ? byte(i) : byte(i) & (0x7F >> len);
  for (size_t k = i + 1; k < word.size(); ++k) c = (c << 6) | (byte(k) & 0x3F);
  if (c >= 0xAC00 && c <= 0xD7A3) {
    const int final_consonant = int(c - 0xAC00) % 28;
    return final_consonant == 0 || final_consonant == 8 ? "로" : "으로";  // none, or ㄹ
  }
  // The digits read as 영 일 이 삼 사 오 육 칠 팔 구.
  if (c >= U'0' && c <= U'9') return std::string_view("036").find(char(c)) == std::string_view::npos ? "로" : "으로";
  return "(으)로";
}

}  // namespace pavo
