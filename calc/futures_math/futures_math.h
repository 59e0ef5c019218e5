// The whole futures calculation module: dollar-futures signal and sizing, US market days
// and Eastern time, treasury windows and sizing.
#pragma once

#include "calc/futures_math/fx_signal.h"
#include "calc/futures_math/treasury.h"
#include "calc/futures_math/us_calendar.h"
