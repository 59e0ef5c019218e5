// The dividend-momentum sleeve's pure rules: ETF tables, monthly decision, falling-market
// guard, year-end rotation window and targets.
#pragma once

#include "calc/harvest_math/signals.h"
#include "calc/harvest_math/tables.h"
#include "calc/harvest_math/targets.h"
#include "calc/harvest_math/year_end.h"
