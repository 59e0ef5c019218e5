// The ledger an order run books into, as the run journal's recovery sees it: the shares the
// ledger owns and its cash. The core keeps them in state.json; a sleeve that places orders
// through its executor keeps them in its own state file and tells recovery where (RunBooks).
//
// Recovery does what every ledger shares: it asks the file on disk whether it holds the run's
// booking (the booking names its run; a booking already saved only lacks its rows), works out
// what the account moved since the run's base, writes the rows the steps lack, books the
// movement onto the ledger as the file holds it, with the same fee rule, and halts as "unsure".
// The owner only says where its ledger lives.
#pragma once

#include <optional>
#include <string>

#include "common/json.h"
#include "profile/json_file.h"

namespace pavo {

struct RunLedger {
  Json own = Json::object();  // code -> shares the ledger owns
  Json cash = 0;              // whole won; may be below 0 after a withdrawal
  // The journal run whose booking the file holds last (its "booked_run"); none before the
  // first booking, and in a run's start.
  std::optional<std::string> booked_run;
};

// The key under which every ledger file names the run it last booked, in the same save as the
// booking itself.
inline constexpr const char* BOOKED_RUN_KEY = "booked_run";
// The member an executor adds to a run's journaled context: the run's booking names it in its
// ledger file, so recovery asks the file for the run rather than comparing ledgers (a run
// journaled before bookings named their run lacks it).
inline constexpr const char* NAMED_BOOKING_KEY = "named_booking";

// A ledger's side of recovering its runs. Called on the engine thread, under the engine's lock.
class RunBooks {
 public:
  virtual ~RunBooks() = default;
  // The ledger the run started from, from the context its executor journaled; none when the
  // context is not what this owner writes (the run then counts as damaged and halts trading).
  virtual std::optional<RunLedger> run_start(const Json& context) const = 0;
  // The members this owner's runs journal in their context, with their kinds: a run whose
  // context the table refuses is damaged, and nothing reads it (engine/run_context.h).
  virtual const FieldTable& context_rules() const = 0;
  // The ledger its file holds on disk now: a booking whose save failed is in memory only and is
  // lost with the process. Throws (InvestorRefusal, std::system_error) when the file cannot be read.
  virtual RunLedger saved() const = 0;
  // The booking of `after`: the top-level keys of the owner's file that change, with their new
  // values (after.booked_run under BOOKED_RUN_KEY), written through the change journal together
  // with the halt.
  virtual Json booking(const RunLedger& after) const = 0;
  // True for an owner whose orders are not the stock account's (futures): recovery leaves its
  // open runs alone and the owner settles them against its own account before it orders again.
  virtual bool reconciles_itself() const { return false; }
};

}  // namespace pavo
