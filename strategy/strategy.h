// The all-weather rules in one include: tables, the shared name table, monthly weights,
// targets with the booster reserve, and booster events.
#pragma once

#include "strategy/events.h"
#include "strategy/names.h"
#include "strategy/tables.h"
#include "strategy/targets.h"
#include "strategy/value_map.h"
#include "strategy/weights.h"
