#include "app/sleeve_factories.h"

#include "sleeves/futures/futures_sleeve.h"
#include "sleeves/harvest/harvest.h"
#include "sleeves/harvest/harvest_sleeve.h"
#include "sleeves/surprise/surprise_sleeve.h"
#include "sleeves/overlay/overlay_sleeve.h"

namespace pavo {

SleeveFactories sleeve_factories() {
  // Filled in the engine's build order (surprise, futures, harvest, overlay) as each sleeve's
  // class is built.
  SleeveFactories f;
  f.surprise = surprise::Surprise::factory(surprise::Surprise::real_dart());
  f.futures = futures::Futures::factory();
  f.harvest = harvest::Harvest::factory();
  f.overlay = overlay::Overlay::factory();
  return f;
}

void register_sleeves() { harvest::register_names(); }

}  // namespace pavo
