// The line and its stations as the parameter file gives them (tools/wire), in the simulator's
// namespace.
#pragma once

#include "wire/parfile.h"

namespace zksim {
using namespace zkwire;
}  // namespace zksim
