// The treasury leg on the KIS stand-in's overseas account.
#include <gtest/gtest.h>

#include "tests/sleeves/futures/futures_rig.h"

namespace pavo {
namespace {}  // namespace
}  // namespace pavo
