// The sleeves this program builds into each profile's engine, and what they add to the shared
// tables when the program loads. The one place where the application meets the sleeves/ layer:
// the engine knows them only through engine/sleeve.h.
#pragma once

#include "engine/sleeve.h"

namespace pavo {

// The factory of every sleeve whose class this program has, for EngineOptions::sleeves; a
// sleeve without one is left empty and the engine skips its every step. Any thread.
SleeveFactories sleeve_factories();

// Adds the sleeves' entries to the shared tables (the harvest ETF to the name table) unless
// already there. Call it once the program loads, before any engine or screen thread starts;
// a second call changes nothing. Never throws beyond an allocation failure.
void register_sleeves();

}  // namespace pavo
