#include "app/sleeve_factories.h"

#include "sleeves/harvest/harvest.h"
#include "sleeves/overlay/overlay_sleeve.h"

namespace pavo {

SleeveFactories sleeve_factories() {
  // Filled in the engine's build order (surprise, futures, harvest, overlay) as each sleeve's
  // class is built.
  SleeveFactories f;
  f.overlay = overlay::Overlay::factory();
  return f;
}

void register_sleeves() { harvest::register_names(); }

}  // namespace pavo
