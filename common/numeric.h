// Arithmetic with the meaning the trading rules give it: round half to even, decimal
// rounding of the exact double, truncation, floor division, and a strict number grammar.
// A NaN or infinite value never turns into an integer silently: it raises InvestorRefusal.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/investor_refusal.h"

namespace pavo {

// Nearest whole number, an exact half to the even neighbour (round(2.5) == 2).
int64_t round_half_even(double x);
// The nearest multiple of 10^-n to the exact value of x, exact ties to the even digit
// (round_to(2.675, 2) == 2.67 because 2.675 is stored just below it). 0 <= n <= 17.
double round_to(double x, int n);
// Cut toward zero.
int64_t trunc_int(double x);
// floor(x) as an integer.
int64_t floor_int(double x);
// Halves up: floor(x + 0.5).
int64_t round_half_up(double x);
// Floor division and a modulo whose sign follows the divisor (never negative for b > 0).
// A divisor of 0 raises std::domain_error; floor_div(INT64_MIN, -1), whose quotient int64
// cannot hold, raises InvestorRefusal. floor_mod never overflows.
int64_t floor_div(int64_t a, int64_t b);
int64_t floor_mod(int64_t a, int64_t b);
// Raises InvestorRefusal (with the given Korean message) when x is NaN or infinite.
double require_finite(double x, const char* what = "숫자가 올바르지 않습니다.");

// Strict, locale-free decimal grammar: optional sign, digits, optional fraction, optional
// exponent. No hex, no inf/nan, no thousands separators, no surrounding blanks.
std::optional<double> parse_decimal(std::string_view text);
// Same grammar for a whole number (no fraction or exponent).
std::optional<int64_t> parse_integer(std::string_view text);

// Shortest text that reads back as the same double ("0.1", "2.5", "1e+16").
std::string format_double(double x);

}  // namespace pavo
