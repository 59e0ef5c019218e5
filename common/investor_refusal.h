// The one error whose text the investor reads as it stands: a request or a value the rules
// cannot take (an amount below the minimum, a strength that is not offered, a profile that is
// being changed). Its message is Korean and written for the investor; the screen shows it
// without a prefix, and the log keeps it as it is.
#pragma once

#include <stdexcept>

namespace pavo {

class InvestorRefusal : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace pavo
