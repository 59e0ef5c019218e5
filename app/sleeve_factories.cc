#include "app/sleeve_factories.h"

#include "sleeves/futures/futures_sleeve.h"
#include "sleeves/harvest/harvest.h"

namespace pavo {

SleeveFactories sleeve_factories() {
  // Filled in the engine's build order (surprise, futures, harvest, overlay) as each sleeve's
  // class is built.
  SleeveFactories f;
  f.futures = futures::Futures::factory();
  return f;
}

void register_sleeves() { harvest::register_names(); }

}  // namespace pavo
