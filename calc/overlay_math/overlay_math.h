// Pure calculations of the futures overlay: the futures table, contract months and rolls,
// price units and contract values, sizing and the daily leverage and margin check.
#pragma once

#include "calc/overlay_math/contracts.h"
#include "calc/overlay_math/prices.h"
#include "calc/overlay_math/sizing.h"
#include "calc/overlay_math/futures_table.h"
