/*
 * Registers the high-dividend ETF's code and name from the harvest tables in the strategy name
 * table.
 */
#include "sleeves/harvest/harvest.h"

#include "calc/harvest_math/tables.h"
#include "strategy/names.h"

namespace pavo::harvest {

// The result is strategy::register_name's own, passed on unchanged.
bool register_names() { return strategy::register_name(harvest_math::HD.code, harvest_math::HD.name); }

}  // namespace pavo::harvest
