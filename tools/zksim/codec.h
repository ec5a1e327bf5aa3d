// The number forms and frame helpers of the tools' own line code (tools/wire), in the
// simulator's namespace.
#pragma once

#include "wire/codec.h"

namespace zksim {
using namespace zkwire;
}  // namespace zksim
