// The records the earnings-surprise sleeve keeps in surprise.json (its queue of candidates and
// its positions), its effective parameters, and the small rules on codes and open days that
// its scan and entry share. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/kst_time.h"
#include "common/open_days.h"
#include "sleeves/surprise/surprise.h"

namespace pavo::surprise {

// A candidate waiting for its entry day.
struct QueueRecord {
  std::string code;
  std::string name;    // as OpenDART gives it; shown as text only
  double s1 = 0;       // change in operating profit / market value, 5 decimals
  Date filed;          // the disclosure day whose scan found it
  Date entry;          // the first open day after `filed`
  std::string period;  // "YYYY.MM"
  int64_t cap = 0;     // market value used for s1, won
  bool operator==(const QueueRecord&) const = default;
};

// A stock the sleeve bought and still holds.
struct PositionRecord {
  std::string code;
  std::string name;
  int64_t qty = 0;
  int64_t cost = 0;  // won paid, fees left out
  Date entry;
  Date exit;  // sold at the closing auction of this day
  double s1 = 0;
  bool operator==(const PositionRecord&) const = default;
};

// Thrown when surprise.json holds a record the sleeve cannot read: it never trades on a guess.
class RecordError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Both throw RecordError for a record that is not an object of the fields above (a code that
// is no listing code included).
std::vector<QueueRecord> queue_of(const Json& list);
std::vector<PositionRecord> positions_of(const Json& list);
Json to_json(const std::vector<QueueRecord>& q);
Json to_json(const std::vector<PositionRecord>& p);

// The effective parameters: PARAMS with the stored overrides laid over them key by key. A
// stored value of the wrong kind leaves that parameter at its built-in value. `closing` is
// true while the sleeve winds down.
struct Effective : Params {
  bool closing = false;
};
Effective effective(const Json& stored);

// A listing code the sleeve will price and trade: six characters of 0-9 and A-Z.
bool listing_code(const std::string& code);
// Filings never considered: codes of preferred shares (not ending in "0") and special
// purpose acquisition companies.
bool excluded(const std::string& code, const std::string& name);
// d moved n times to the next open day; n <= 0 gives d.
Date add_trading_days(const OpenDays& cal, Date d, int n);
// Open days from entry to today (0 when entry is today or later).
int lag(const OpenDays& cal, Date entry, Date today);

}  // namespace pavo::surprise
