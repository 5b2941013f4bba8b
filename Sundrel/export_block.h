// The blocks of the RAPI extension form that every export shares: the input block, freed by the
// export on every path, and the output block, allocated for the caller to free.
#pragma once

#include "ce/memory.h"
#include "ce/types.h"

#include <cstring>

// Frees the input block on every path.
struct InputBlock {
    BYTE *block;
    ~InputBlock() {
        if (block)
            LocalFree(block);
    }
};

// Hands a copy of `size` bytes out as the output block (nothing for 0 bytes or no place to put
// it); ERROR_NOT_ENOUGH_MEMORY when it cannot be allocated.
inline DWORD export_output(const void *data, DWORD size, DWORD *out_size, BYTE **out) {
    if (out)
        *out = nullptr;
    if (out_size)
        *out_size = 0;
    if (!out || !out_size || size == 0)
        return 0;
    auto *block = static_cast<BYTE *>(LocalAlloc(LMEM_FIXED, size));
    if (!block)
        return ERROR_NOT_ENOUGH_MEMORY;
    std::memcpy(block, data, size);
    *out = block;
    *out_size = size;
    return 0;
}
