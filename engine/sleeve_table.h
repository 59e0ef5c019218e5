// What differs from sleeve to sleeve in the engine's common paths, one row per sleeve in the
// order the tick runs them. The tick, free_cash and every other path that treats the sleeves
// alike loop over these rows; only the real coordination hooks (pairing, resize, level,
// close-out) reach a sleeve by its own type.
#pragma once

#include <array>

#include "engine/sleeve.h"

namespace pavo {

class Engine;

struct SleeveRow {
  const char* owner;        // the sleeve's owner name: its state file's stem and its activity kind
  const char* log_name;     // how the program log names it
  const char* error_title;  // the activity title of a failure of its tick
  bool runs_while_paused;   // ticked, with allow_new false, while the profile is paused
  bool runs_while_halted;   // ticked, with allow_new false, while new orders are halted
  // A BrokerError of its tick ends the engine's whole tick (the tick's guard then halts on a
  // "schema" error or keeps the text as the profile's broker error); otherwise any failure is
  // logged, written as an error activity of its kind, and the next sleeve runs.
  bool broker_error_ends_tick;
  bool holds_stock_cash;    // its state's cash is stock-account money free_cash must leave alone
  bool wakes_on_open_days;  // the engine keeps the computer awake before its tick on an open day
  // After its tick, while it is off and settings ask for it, its leftover cash moves to the core.
  bool leftover_cash_to_core;
  Sleeve* (*sleeve)(Engine& e);  // the engine's built sleeve, or null
};

// The rows in tick order: surprise, harvest, futures, overlay. Any thread.
const std::array<SleeveRow, 4>& sleeve_table();

}  // namespace pavo
