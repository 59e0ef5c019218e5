// A firm's list of a day's orders that can be read without the orders' numbers: what an order
// whose number never came back filled, and for how much. Offered beside Broker by the adapters
// whose firm keeps such a list; a caller asks for it with dynamic_cast and goes by what it knows
// where a broker does not offer it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "broker/broker.h"

namespace pavo {

// One order of the list.
struct ListedOrder {
  std::string odno;
  int64_t qty = 0;  // ordered
  OrderStatus status;
};

class DayOrders {
 public:
  virtual ~DayOrders() = default;
  // The list of `day`'s orders of `code` on `side`, oldest first; none when the firm does not
  // answer it now. Throws BrokerError. Thread-safe as the broker is.
  virtual std::optional<std::vector<ListedOrder>> day_orders(const std::string& code, Side side, Date day) = 0;
};

}  // namespace pavo
