// The host's value types: the type word of every GetInput and OutputRequest.
#pragma once

#include <cstdint>

namespace zk {

enum HostType : std::uint32_t {
    HostBoolean = 2, HostU8 = 3, HostU16 = 4, HostU32 = 5, HostI8 = 6, HostI16 = 7, HostI32 = 8,
    HostFloat = 9, HostDouble = 10, HostText = 11, HostBuffer = 12,
};

}  // namespace zk
