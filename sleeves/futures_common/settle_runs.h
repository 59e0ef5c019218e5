// The one routine by which both futures sleeves settle the journal runs of their orders whose
// outcome a pass, or a killed process, left unknown: against the firm's order lists first, then
// its working orders and the account. What differs between the sleeves is data: the venue, the
// context members their runs carry, and how long and how surely an order without a listed
// outcome must be watched before the account's movement counts as what it did.
//
// Booking rule: an order's fill is booked into the sleeve's own count and saved before its row
// is written and its run closed; whether a run was booked already is read from the file on disk
// (a booking whose save failed is not there), never from memory. The booking itself says which
// run it is: the same save that moves the count adds the run's id to the venue's list of booked
// runs, so that a count moved by another run or by a trim is never taken for this run's booking.
// A run journalled before bookings named their runs (its context without MARKED) is taken as
// booked when the count on disk differs from the one it started from, as it always was.
//
// A booking or a row the disk does not take leaves its run open and its code unsure; the other
// runs are still settled, so that one debt never hides another, and the first such failure is
// thrown once every run had its try, to be settled again on a later pass.
//
// Thread safety: none of its own; the caller's engine thread runs it, holding no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "adapters/kis_futures.h"
#include "engine/sleeve.h"

namespace pavo::futures_common {

// The context member of a run whose booking names it in the venue's list of booked runs.
inline constexpr const char* MARKED = "marked";
// Stands in the codes settle_runs leaves unsure for every code of the venue: a run that cannot be
// read names no code (or no venue) whose orders alone could wait for it.
inline constexpr const char* ANY_CODE = "*";
// Whether code must wait: unsure names it, or every code.
bool waits(const std::set<std::string>& unsure, const std::string& code);
// The member `key` of a run's context when it is text; none when it is missing or of another
// kind, which tells no more than a context the journal could not read.
std::optional<std::string> context_text(const Json& context, const std::string& key);
// The table of a futures sleeve's run context (RunBooks::context_rules): what every such run
// journals for settling (code, side, qty, price, own_before, day, at, MARKED), with the sleeve's
// own members (its venue key, its before_key, ...).
FieldTable with_settle_members(FieldTable owner);
// Run ids a venue's list keeps, the latest last. A run is closed by the pass that books it unless
// its row fails, which ends that pass's order work on the account; until its row is written every
// later pass settles it before anything else is ordered there. So no more bookings than the
// venue has open runs can follow it while it waits: far fewer than this.
inline constexpr size_t BOOKED_KEPT = 20;
// The list (a JSON array of run ids; null reads as empty) with run_id added last and the oldest
// dropped beyond BOOKED_KEPT.
Json with_booked(const Json& list, const std::string& run_id);

// The investor's sentence for a fill that the sleeve's file (file: "futures.json") or pavo.db did
// not take, e: what the save threw: the cause in Korean and that the account gets no order until
// both hold it.
std::string unsaved_fill_text(const std::string& file, const std::exception& e);
// Whether e is a write the disk or pavo.db refused (std::system_error, StoreError).
bool is_save_failure(const std::exception& e);

// A venue of a futures sleeve, as data.
struct SettleVenue {
  bool domestic = true;    // KRX futures on the domestic account; else CME on the overseas one
  std::string key;         // the run context's member naming the venue ("leg", "venue")
  std::string value;       // its value for this venue ("fx", "bond", "dom", "ovs")
  std::string before_key;  // the context member holding the account's count when the order went
};

// What a sleeve's settling does its own way.
struct SettleRules {
  std::string owner;              // the journal runs' owner and the rows' run id
  FieldTable context_rules;       // the owner's RunBooks::context_rules: a run they refuse is damaged
  std::string settled_msg;        // the row text of an order settled from the firm's order list
  std::string moved_msg;          // and of one settled from the account's movement
  std::string closed_as;          // the outcome the settled run is closed with
  double unlisted_after_s = 0;    // a numbered order the day's list does not show counts as unlisted this late
  bool unlisted_is_void = false;  // a domestic order unlisted that long never reached the exchange
  double numberless_after_s = 0;  // an order without a number is judged by the account this late
  // An overseas order of the same code, side and size still working is taken for the one whose
  // reply was lost: its number is journalled, it is cancelled and booked by its listing.
  bool adopt_working = false;
  // Whether the account's movement of a run may be believed now (a sleeve may want a later read
  // to agree first); none: at once.
  std::function<bool(const std::string& run_id, int64_t moved)> agreed;
};

// What the sleeve's own file says and does.
struct SettleBooks {
  // The venue's list of booked runs as the sleeve's file on disk holds it (null when none).
  std::function<Json()> booked_on_disk;
  // The own count of code as the sleeve's file on disk holds it (runs journalled without MARKED).
  std::function<int64_t(const std::string& code)> own_on_disk;
  // Adds signed contracts to own and run_id to the venue's list of booked runs in one save;
  // throws, changing nothing, when the file does not take it.
  std::function<void(const std::string& code, int64_t signed_qty, const std::string& run_id)> book;
  // Told of each run settled (after its row is written and the run closed); may be empty.
  std::function<void(const RunStep& step, int64_t filled)> settled;
};

// Settles the venue's open runs of rules.owner with client c at `now` (`today` when a run names
// no day of its own). `held`: the account's positions when the caller just read them; else they
// are read when first needed. Returns the codes whose outcome stays unknown (no order of them
// may go out meanwhile; ANY_CODE among them: none of the venue, as while a damaged run may be
// the venue's, which is never read). Throws BrokerError from the
// firm's reads, and, after every other run had its try, the first failure of a booking or a row
// (std::system_error, StoreError).
std::set<std::string> settle_runs(const SettleVenue& venue, const SettleRules& rules, const SettleBooks& books,
                                  SleeveRecords& rec, KisFutures& c, const DateTime& now, Date today,
                                  std::optional<FuturesPositions> held = std::nullopt);

}  // namespace pavo::futures_common
