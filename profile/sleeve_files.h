// The four sleeves' state files (harvest.json, surprise.json, futures.json, overlay.json):
// one struct and field table each, whose initial values are the file's defaults, and the
// ledger part that the engine and the screen read and write of every sleeve.
//
// The keys keep the spelling and the order of the files; a struct only describes them. A
// stored file whose value a table refuses is damaged (JsonFile), exactly as a state.json.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

#include "common/json.h"
#include "common/kst_time.h"
#include "profile/field_table.h"
#include "profile/json_file.h"
#include "profile/settings.h"

namespace pavo {

// What the engine and the screen read and write of a sleeve, whichever it is. A file has only
// the keys of its own table: a member whose key a sleeve's file lacks reads as its default
// (surprise.json has no closing, only overlay.json has need_resize and check), so a caller
// writes a member only into a file that has it.
struct SleeveLedger {
  bool enabled = false;
  bool closing = false;      // selling out; switches itself off when nothing is left
  int64_t principal = 0;     // whole won given to the sleeve (harvest, surprise)
  int64_t cash = 0;          // whole won of its own, may be negative (harvest, surprise)
  bool pair = false;         // harvest: its amount follows the all-weather amount, half each
  bool need_resize = false;  // overlay: size the futures again at the next check
  Json check;                // overlay: the last daily check, or null
  std::string last_error;    // harvest, futures, overlay
  static const FieldList<SleeveLedger>& fields();
  bool operator==(const SleeveLedger&) const = default;
};

// harvest.json.
struct HarvestFile : SleeveLedger {
  KeyedList<int64_t> own;  // code → shares the sleeve bought and still owns
  std::string mode = "mom";
  double m = 1.0;
  bool guard = false;
  Json guard_state;
  std::optional<std::string> asset;  // "hd", "idx" or "cash"
  Json decision;
  std::optional<std::string> decision_key;
  std::optional<int64_t> rot_year;
  std::optional<Date> rot_until;
  std::optional<std::string> pending;
  int64_t retries = 0;
  std::optional<Date> last_run;
  std::optional<std::string> booked_run;  // the journal run last booked into own and cash (as state.json's)
  static const FieldList<HarvestFile>& fields();
  bool operator==(const HarvestFile&) const = default;
};

// surprise.json.
struct SurpriseFile : SleeveLedger {
  Json positions = Json::array();
  Json queue = Json::array();
  int64_t hedge_qty = 0;
  std::optional<Date> last_scan;
  std::optional<Date> entered;
  std::optional<Date> closed;
  Json seen = Json::array();
  Json params = Json::object();                // parameter overrides, and "closing" while winding down
  std::optional<std::string> last_scan_error;  // absent until first set
  std::optional<std::string> booked_run;       // the journal run last booked (as state.json's)
  static const FieldList<SurpriseFile>& fields();
  bool operator==(const SurpriseFile&) const = default;
};

// futures.json's "fx": the USD futures leg.
struct FuturesFxLeg {
  int64_t amount = 0;
  std::string account;  // masked
  Json slots = Json::array();
  KeyedList<int64_t> own;  // short code → contracts
  std::optional<Date> last_signal;
  std::optional<double> last_z;
  std::optional<Date> am;
  std::optional<Date> pm;
  std::optional<std::string> flow_try;  // absent until first set
  std::optional<Json> booked;           // ids of the latest journal runs booked into own; absent until first set
  static const FieldList<FuturesFxLeg>& fields();
  bool operator==(const FuturesFxLeg&) const = default;
};

// futures.json's "bond": the treasury futures leg.
struct FuturesBondLeg {
  int64_t amount = 0;
  std::string account;     // masked
  KeyedList<int64_t> own;  // series code → contracts
  Json window;             // [entry day, exit day] or null
  std::optional<std::string> code;
  int64_t qty = 0;
  Json ref;  // series code → [price, time], or null
  std::optional<std::string> fail_since;
  std::optional<std::string> warned;
  std::optional<Json> booked;  // ids of the latest journal runs booked into own; absent until first set
  static const FieldList<FuturesBondLeg>& fields();
  bool operator==(const FuturesBondLeg&) const = default;
};

// futures.json.
struct FuturesFile : SleeveLedger {
  FuturesFxLeg fx;
  FuturesBondLeg bond;
  bool fomc_warned = false;
  static const FieldList<FuturesFile>& fields();
  bool operator==(const FuturesFile&) const = default;
};

// overlay.json's "dom": the domestic futures account (won).
struct OverlayDomestic {
  std::string account;  // masked
  int64_t amount = 0;
  int64_t base = 0;
  static const FieldList<OverlayDomestic>& fields();
  bool operator==(const OverlayDomestic&) const = default;
};

// overlay.json's "ovs": the overseas futures account (US dollars).
struct OverlayOverseas {
  std::string account;  // masked
  double amount = 0.0;
  double base = 0.0;
  static const FieldList<OverlayOverseas>& fields();
  bool operator==(const OverlayOverseas&) const = default;
};

// overlay.json's "own": per venue, futures code → the sleeve's signed contracts.
struct OverlayOwn {
  KeyedList<int64_t> dom;
  KeyedList<int64_t> ovs;
  static const FieldList<OverlayOwn>& fields();
  bool operator==(const OverlayOwn&) const = default;
};

// overlay.json.
struct OverlayFile : SleeveLedger {
  double L = 0.0;  // the aggressive multiple, 3, 4 or 5 once set
  OverlayDomestic dom;
  OverlayOverseas ovs;
  OverlayOwn own;
  Json target = Json::object();  // asset id → contracts of the last sizing
  std::optional<Date> sized_at;
  Json plan;
  std::optional<Date> checked;
  bool ovs_pending = false;
  std::optional<std::string> ovs_try;
  // Per venue, ids of the latest journal runs booked into own: {"dom": [...], "ovs": [...]};
  // absent until first set.
  std::optional<Json> booked;
  static const FieldList<OverlayFile>& fields();
  bool operator==(const OverlayFile&) const = default;
};

// One sleeve's file: its name in the profile folder, defaults and checks.
struct SleeveFileKind {
  const char* name;  // "harvest.json"
  const Json& defaults;
  const FieldTable& rules;
};
// The four, in the order the engine builds the sleeves: surprise, futures, harvest, overlay.
const std::array<SleeveFileKind, 4>& sleeve_file_kinds();

// The ledger part of any sleeve's file, read under the file's lock.
SleeveLedger ledger_of(const JsonFile& f);

// change_fields<S> (profile/settings.h) changes a sleeve file through S, SleeveLedger or the
// file's own struct.

}  // namespace pavo
