#include "engine/run_context.h"

#include <cmath>
#include <utility>

#include "engine/run_ledger.h"

namespace pavo {

FieldTable with_executor_members(FieldTable owner) {
  // The account's average prices when the run began; recovery prices a purchase with them.
  owner.push_back(FieldRule{"base_avg", FieldRule::Object});
  owner.push_back(FieldRule{"base_avg.*", FieldRule::Number, false, 0, std::nextafter(1e10, 0.0)});
  owner.push_back(FieldRule{NAMED_BOOKING_KEY, FieldRule::Bool});
  return owner;
}

FieldTable with_sleeve_ledger(FieldTable owner) {
  owner.push_back(FieldRule{"own", FieldRule::Object, false, 0, 0, {}, true});
  owner.push_back(FieldRule{"own.*", FieldRule::Whole, false, 0, ANY_WHOLE});
  owner.push_back(FieldRule{"cash", FieldRule::Whole, false, -ANY_WHOLE, ANY_WHOLE, {}, true});
  return with_executor_members(std::move(owner));
}

std::string context_damage(const Json& context, const FieldTable& rules) {
  if (!context.is_object()) return "runs.context";
  if (auto bad = refused_key(context, rules)) return "runs.context." + *bad;
  // refused_key leaves a missing top-level key to the defaults a state file has; a context has none.
  for (const FieldRule& r : rules)
    if (r.required && r.key.find('.') == std::string::npos && !context.contains(r.key)) return "runs.context." + r.key;
  return "";
}

}  // namespace pavo
