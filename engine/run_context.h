// What an order run's journaled context may hold, owner by owner, and the one judgement of a
// context against that: whoever reads a context (recovery, a sleeve settling its own runs) reads
// only one its owner's table accepts, so a member of the wrong kind halts trading with its name
// instead of failing every pass with a library's English text.
#pragma once

#include <string>

#include "common/json.h"
#include "profile/json_file.h"

namespace pavo {

// Bounds of a member whose figures nobody checks beyond their kind: any whole number a reader
// takes as int64_t, any finite number.
inline constexpr double ANY_WHOLE = 9.2e18;
inline constexpr double ANY_NUMBER = 1.7e308;

// The owner's table with the members an order executor adds to every context it journals
// (Executor::journal): base_avg and NAMED_BOOKING_KEY.
FieldTable with_executor_members(FieldTable owner);
// A sleeve's table with the ledger its runs start from (own: code -> shares, cash: whole won,
// both required) and the executor's members: what every sleeve that orders through an
// executor journals.
FieldTable with_sleeve_ledger(FieldTable owner);

// Why a run's context cannot be read by its owner: "runs.context" when it is not an object,
// "runs.context.<key>" for the first member `rules` refuse or a required top-level member it
// lacks; empty when it can.
std::string context_damage(const Json& context, const FieldTable& rules);

}  // namespace pavo
