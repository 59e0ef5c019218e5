// The strict number grammar and the whole-number conversions. The input is one or two
// words (split at the first blank or comma); each is read as a decimal and as a whole
// number, and the pair as whole numbers goes through floor division.
//
// Promises checked: an accepted decimal is the C library's reading of the same text and
// prints back to itself; text of the grammar is refused only when it overflows a double;
// an accepted whole number prints back to itself and reads as the same decimal; the
// conversions raise nothing but InvestorRefusal, and only for values too large to convert;
// floor division keeps a == q * b + r with r on the divisor's side.
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/numeric.h"
#include "fuzz/fuzz_check.h"

namespace pavo::fuzz {
namespace {

constexpr double TOO_LARGE = 9.2233720368547758e18;  // 2^63: no int64 at or beyond it

bool grammar_chars(std::string_view t) {
  for (char c : t)
    if (!((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E')) return false;
  return true;
}

struct CReading {
  bool whole_text = false;  // strtod consumed every character
  double value = 0;
  bool range = false;  // ERANGE: overflow or underflow
};

// The C library as the oracle; the program never sets a locale, so "." is the point.
CReading c_reading(std::string_view t) {
  const std::string s(t);
  char* end = nullptr;
  errno = 0;
  CReading r;
  r.value = std::strtod(s.c_str(), &end);
  r.range = errno == ERANGE;
  r.whole_text = !s.empty() && end == s.c_str() + s.size();
  return r;
}

// Calls a conversion that may refuse with InvestorRefusal; refusing is allowed only at or
// beyond 2^63 in size (after the conversion's own rounding).
template <class F>
void convert(double v, F&& f, const char* name) {
  try {
    f(v);
  } catch (const InvestorRefusal&) {
    if (std::fabs(v) < TOO_LARGE) fail(std::string(name) + " refused a value that fits: " + format_double(v));
  }
}

void check_decimal(std::string_view t) {
  const std::optional<double> v = parse_decimal(t);
  const bool grammar = grammar_chars(t) && c_reading(t).whole_text;
  if (!v) {
    if (!grammar) return;
    const CReading c = c_reading(t);
    if (!(c.range && std::isinf(c.value))) fail("refused a number of the grammar: " + std::string(t));
    return;
  }
  expect(grammar, "accepted text outside the grammar");
  expect(std::isfinite(*v), "accepted a value that is not finite");
  const CReading c = c_reading(t);
  if (*v != c.value) {
    // Underflow may read as zero where the C library keeps a subnormal.
    const bool underflow = std::fabs(c.value) < DBL_MIN && *v == 0;
    if (!underflow)
      fail("read " + std::string(t) + " as " + format_double(*v) + ", the C library as " + format_double(c.value));
  }
  const std::string printed = format_double(*v);
  const std::optional<double> again = parse_decimal(printed);
  expect(again && *again == *v && std::signbit(*again) == std::signbit(*v), "a printed decimal does not read back");

  const double x = *v;
  convert(
      x,
      [](double d) {
        const int64_t t = trunc_int(d);
        if (std::fabs(d) < 0x1p52)
          expect(static_cast<double>(t) == std::trunc(d), "trunc_int is not the cut toward zero");
      },
      "trunc_int");
  convert(
      x,
      [](double d) {
        const int64_t f = floor_int(d);
        if (std::fabs(d) < 0x1p52) expect(static_cast<double>(f) == std::floor(d), "floor_int is not floor");
      },
      "floor_int");
  convert(
      x,
      [](double d) {
        const int64_t r = round_half_even(d);
        if (std::fabs(d) < 0x1p52)
          expect(static_cast<double>(r) == std::nearbyint(d), "round_half_even is not to nearest even");
      },
      "round_half_even");
  convert(
      x, [](double d) { (void)round_half_up(d); }, "round_half_up");
  for (int n : {0, 2, 17}) {
    try {
      const double r = round_to(x, n);
      expect(std::isfinite(r), "round_to gave a value that is not finite");
    } catch (const InvestorRefusal&) {
      fail("round_to refused a finite value: " + printed);
    }
  }
}

// Size of a whole number written as optional sign and digits, as far as it matters here.
bool fits_int64(std::string_view t) {
  bool neg = false;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    neg = t[0] == '-';
    t.remove_prefix(1);
  }
  while (t.size() > 1 && t[0] == '0') t.remove_prefix(1);
  if (t.size() > 19) return false;
  unsigned __int128 v = 0;
  for (char c : t) v = v * 10 + static_cast<unsigned>(c - '0');
  return neg ? v <= (static_cast<unsigned __int128>(1) << 63) : v < (static_cast<unsigned __int128>(1) << 63);
}

bool integer_text(std::string_view t) {
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) t.remove_prefix(1);
  if (t.empty()) return false;
  for (char c : t)
    if (c < '0' || c > '9') return false;
  return true;
}

std::optional<int64_t> check_integer(std::string_view t) {
  const std::optional<int64_t> n = parse_integer(t);
  const bool shaped = integer_text(t);
  if (!n) {
    if (shaped && fits_int64(t)) fail("refused a whole number that fits: " + std::string(t));
    return n;
  }
  expect(shaped, "accepted a whole number outside the grammar");
  expect(parse_integer(std::to_string(*n)) == n, "a printed whole number does not read back");
  const std::optional<double> d = parse_decimal(t);
  expect(d && *d == static_cast<double>(*n), "a whole number reads as another decimal");
  return n;
}

void check_division(int64_t a, int64_t b) {
  if (b == 0) {
    try {
      (void)floor_div(a, b);
    } catch (const std::domain_error&) {
      return;
    } catch (const InvestorRefusal&) {
      return;
    }
    fail("division by zero gave a result");
  }
  int64_t q = 0, r = 0;
  try {
    q = floor_div(a, b);
    r = floor_mod(a, b);
  } catch (const InvestorRefusal&) {
    return;  // a quotient beyond int64 (only the most negative number over -1) may be refused
  }
  const __int128 back = static_cast<__int128>(q) * b + r;
  expect(back == a, "floor division does not give back the dividend");
  if (b > 0)
    expect(r >= 0 && r < b, "a modulo by a positive divisor is out of range");
  else
    expect(r <= 0 && r > b, "a modulo by a negative divisor is out of range");
}

}  // namespace

void test_one(std::string_view input) {
  const size_t cut = input.find_first_of(" ,\n");
  const std::string_view first = input.substr(0, cut);
  const std::string_view second = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);
  check_decimal(first);
  const auto a = check_integer(first);
  if (cut == std::string_view::npos) return;
  check_decimal(second);
  const auto b = check_integer(second);
  if (a && b) check_division(*a, *b);
}

}  // namespace pavo::fuzz
