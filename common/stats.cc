#include "common/stats.h"

#include <cmath>
#include <stdexcept>

#include "common/numeric.h"

namespace pavo {
namespace {

// Double-double arithmetic from error-free transformations. Plain + - * only (the build
// forbids contraction into fused multiply-add), so it behaves the same on every compiler.
struct DD {
  double hi = 0.0;
  double lo = 0.0;
};

DD two_sum(double a, double b) {
  const double s = a + b;
  const double bb = s - a;
  return {s, (a - (s - bb)) + (b - bb)};
}

DD quick_two_sum(double a, double b) {  // needs |a| >= |b|
  const double s = a + b;
  return {s, b - (s - a)};
}

DD split(double a) {
  const double t = 134217729.0 * a;  // 2^27 + 1
  const double hi = t - (t - a);
  return {hi, a - hi};
}

DD two_prod(double a, double b) {
  const double p = a * b;
  const DD x = split(a), y = split(b);
  return {p, ((x.hi * y.hi - p) + x.hi * y.lo + x.lo * y.hi) + x.lo * y.lo};
}

DD add(DD a, DD b) {
  DD s = two_sum(a.hi, b.hi);
  const DD t = two_sum(a.lo, b.lo);
  s.lo += t.hi;
  s = quick_two_sum(s.hi, s.lo);
  s.lo += t.lo;
  return quick_two_sum(s.hi, s.lo);
}

DD neg(DD a) { return {-a.hi, -a.lo}; }

DD mul(DD a, DD b) {
  DD p = two_prod(a.hi, b.hi);
  p.lo += a.hi * b.lo + a.lo * b.hi;
  return quick_two_sum(p.hi, p.lo);
}

DD div(DD a, double b) {
  const double q1 = a.hi / b;
  const DD p = two_prod(q1, b);
  DD s = two_sum(a.hi, -p.hi);
  s.lo -= p.lo;
  s.lo += a.lo;
  const double q2 = (s.hi + s.lo) / b;
  return quick_two_sum(q1, q2);
}

// sqrt(v) rounded once: one Newton correction of the double root, added in double.
double sqrt_rounded(DD v) {
  if (v.hi <= 0.0) return 0.0;
  const double s0 = std::sqrt(v.hi);
  const DD r = add(v, neg(two_prod(s0, s0)));
  return s0 + r.hi / (2.0 * s0);
}

}  // namespace

void CompensatedSum::add(double x) {
  const double t = s_ + x;
  if (std::fabs(s_) >= std::fabs(x))
    c_ += (s_ - t) + x;
  else
    c_ += (x - t) + s_;
  s_ = t;
}

double CompensatedSum::value() const {
  if (c_ != 0.0 && std::isfinite(c_)) return s_ + c_;
  return s_;
}

double compensated_sum(std::span<const double> xs) {
  CompensatedSum s;
  for (double x : xs) s.add(x);
  return s.value();
}

double sample_stdev(std::span<const double> xs) {
  if (xs.size() < 2) throw std::invalid_argument("sample_stdev needs at least two values");
  for (double x : xs) require_finite(x);
  // Measured from the first value, exactly (two_sum), so nearly equal values lose nothing
  // to cancellation against a large mean.
  const double pivot = xs[0];
  DD sum;
  for (double x : xs) sum = add(sum, two_sum(x, -pivot));
  const DD mean = div(sum, static_cast<double>(xs.size()));
  DD ss;
  for (double x : xs) {
    const DD d = add(two_sum(x, -pivot), neg(mean));
    ss = add(ss, mul(d, d));
  }
  return sqrt_rounded(div(ss, static_cast<double>(xs.size() - 1)));
}

}  // namespace pavo
