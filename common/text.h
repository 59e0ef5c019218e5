// Texts shown to the investor: whole won with thousands commas, the minus sign, and
// cutting UTF-8 text by characters.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pavo {

// The typographic minus sign U+2212, used where a text asks for "−".
inline constexpr std::string_view MINUS_SIGN = "\xE2\x88\x92";

// 12345678 -> "12,345,678"; -5000 -> "-5,000" (ASCII hyphen, as a plain number prints).
std::string won(int64_t v);
// As won() but negative values start with U+2212.
std::string won_signed_minus(int64_t v);
// The first n characters (code points) of s; never splits a UTF-8 sequence.
std::string utf8_prefix(std::string_view s, size_t n);
// Number of code points.
size_t utf8_length(std::string_view s);
// s with every invalid UTF-8 sequence replaced by U+FFFD.
std::string utf8_sanitize(std::string_view s);
// Surrounding white space removed (ASCII blanks, tabs and line breaks).
std::string_view strip(std::string_view s);
std::string lower_ascii(std::string_view s);
// The particle "to / as" that follows a word: "로" after a vowel or ㄹ, else "으로" ("보수형" ->
// "으로", "기본" -> "으로", "가을" -> "로", "3" (삼) -> "으로"); "(으)로" when the word ends in
// neither a Korean syllable nor a digit.
std::string particle_ro(std::string_view word);

}  // namespace pavo
