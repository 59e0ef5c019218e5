#include "common/numeric.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace pavo {
namespace {

int64_t checked_int(double v) {
  require_finite(v);
  if (v >= 9.2233720368547758e18 || v < -9.2233720368547758e18) throw InvestorRefusal("숫자가 너무 큽니다.");
  return static_cast<int64_t>(v);
}

}  // namespace

double require_finite(double x, const char* what) {
  if (!std::isfinite(x)) throw InvestorRefusal(what);
  return x;
}

int64_t round_half_even(double x) {
  require_finite(x);
  return checked_int(std::nearbyint(x));  // the default rounding mode is to nearest, ties to even
}

double round_to(double x, int n) {
  require_finite(x);
  if (n < 0 || n > 17) throw std::invalid_argument("round_to: digits out of range");
  // to_chars with a precision rounds the exact binary value correctly, ties to even,
  // which is what decimal rounding of a double means; x * 10^n would add its own error.
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, n);
  if (r.ec != std::errc()) throw InvestorRefusal("숫자가 너무 큽니다.");
  double out = 0;
  std::from_chars(buf, r.ptr, out);
  if (out == 0) out = std::copysign(0.0, x);
  return out;
}

int64_t trunc_int(double x) { return checked_int(std::trunc(require_finite(x))); }
int64_t floor_int(double x) { return checked_int(std::floor(require_finite(x))); }
int64_t round_half_up(double x) { return checked_int(std::floor(require_finite(x) + 0.5)); }

int64_t floor_div(int64_t a, int64_t b) {
  if (b == 0) throw std::domain_error("division by zero");
  // The one quotient int64 cannot hold; the hardware would stop the process on it.
  if (a == std::numeric_limits<int64_t>::min() && b == -1) throw InvestorRefusal("숫자가 너무 큽니다.");
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Taken from the remainder rather than a - q * b, whose product can leave int64 even when
// the result fits (INT64_MAX mod -2).
int64_t floor_mod(int64_t a, int64_t b) {
  if (b == 0) throw std::domain_error("division by zero");
  if (b == -1) return 0;
  const int64_t r = a % b;
  return (r != 0 && ((r < 0) != (b < 0))) ? r + b : r;
}

namespace {

// The power of ten of the first non-zero digit of a checked decimal text without its sign:
// "123.4e5" gives 7, "0.004" gives -3. Only its sign matters to the caller, so an exponent
// too long for an int is clamped. A text without a non-zero digit gives 0.
int64_t decimal_magnitude(std::string_view body) {
  const size_t e = body.find_first_of("eE");
  const std::string_view mant = body.substr(0, e);
  const size_t dot = std::min(mant.find('.'), mant.size());
  const size_t first = mant.find_first_of("123456789");
  if (first == std::string_view::npos) return 0;
  int64_t mag = first < dot ? int64_t(dot - first - 1) : -int64_t(first - dot);
  if (e != std::string_view::npos) {
    std::string_view ex = body.substr(e + 1);
    const bool neg = !ex.empty() && ex[0] == '-';
    if (!ex.empty() && (ex[0] == '-' || ex[0] == '+')) ex.remove_prefix(1);
    int64_t x = 0;
    for (char c : ex) x = std::min<int64_t>(x * 10 + (c - '0'), int64_t(1) << 40);
    mag += neg ? -x : x;
  }
  return mag;
}

}  // namespace

std::optional<double> parse_decimal(std::string_view t) {
  size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  size_t int_digits = 0, frac_digits = 0;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++int_digits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++frac_digits;
  }
  if (int_digits + frac_digits == 0) return std::nullopt;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    size_t exp_digits = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  if (i != t.size()) return std::nullopt;
  // from_chars takes no leading '+'.
  std::string_view body = t;
  bool neg = false;
  if (body[0] == '+' || body[0] == '-') {
    neg = body[0] == '-';
    body.remove_prefix(1);
  }
  double v = 0;
  auto r = std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    // Too large is not a number we can use; too small reads as zero.
    if (decimal_magnitude(body) >= 0) return std::nullopt;
    v = 0;
  } else if (r.ec != std::errc() || r.ptr != body.data() + body.size()) {
    return std::nullopt;
  }
  if (!std::isfinite(v)) return std::nullopt;
  return neg ? -v : v;
}

std::optional<int64_t> parse_integer(std::string_view t) {
  std::string_view body = t;
  bool neg = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    neg = body[0] == '-';
    body.remove_prefix(1);
  }
  if (body.empty()) return std::nullopt;
  for (char c : body)
    if (c < '0' || c > '9') return std::nullopt;
  uint64_t v = 0;
  auto r = std::from_chars(body.data(), body.data() + body.size(), v);
  if (r.ec != std::errc()) return std::nullopt;
  if (neg) {
    if (v > uint64_t(std::numeric_limits<int64_t>::max()) + 1) return std::nullopt;
    return static_cast<int64_t>(0 - v);
  }
  if (v > uint64_t(std::numeric_limits<int64_t>::max())) return std::nullopt;
  return static_cast<int64_t>(v);
}

std::string format_double(double x) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, x);
  return std::string(buf, r.ptr);
}

}  // namespace pavo
