// The earnings-surprise sleeve's pure rules: report codes and the operating-profit change.
#pragma once

#include "calc/surprise_math/op_change.h"
#include "calc/surprise_math/report_code.h"
