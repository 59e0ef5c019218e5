// Sums and spreads whose last bits the trading rules depend on.
// Pure functions of their arguments; any thread may call them.
#pragma once

#include <span>

namespace pavo {

// Neumaier's compensated running sum: add values in order, read value() at any point.
// Exactly the scheme the rules name (t = s + x; c grows by (s - t) + x when |s| >= |x|,
// else by (x - t) + s), so six weights of 1/6 add up to exactly 1.0.
class CompensatedSum {
 public:
  void add(double x);
  // s + c; the correction is left out when it is zero or not finite, so a negative zero
  // keeps its sign and an overflowed sum stays infinite instead of turning into NaN.
  double value() const;

 private:
  double s_ = 0.0;
  double c_ = 0.0;
};

double compensated_sum(std::span<const double> xs);

// Sample standard deviation (divisor n - 1) of finite values, computed in double-double
// arithmetic (about 106 bits) and rounded once at the end, so it agrees with the square
// root of the exact sample variance correctly rounded, except in cases closer to a
// rounding tie than one part in 2^100. Meant for values below about 1e150 in size.
// Throws std::invalid_argument for fewer than two values and InvestorRefusal (Korean message)
// for a NaN or infinite value.
double sample_stdev(std::span<const double> xs);

}  // namespace pavo
