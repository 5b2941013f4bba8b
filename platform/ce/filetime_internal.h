// FILETIME as the parts of the platform build it from a count of 100 ns ticks.
#pragma once

#include "ce/types.h"

#include <cstdint>

namespace ce::detail {

inline FILETIME filetime_of(std::uint64_t ticks) {
    return FILETIME{static_cast<DWORD>(ticks & 0xFFFFFFFF), static_cast<DWORD>(ticks >> 32)};
}

} // namespace ce::detail
