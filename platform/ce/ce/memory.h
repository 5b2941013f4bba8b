// Local memory blocks: movable or fixed blocks behind a handle, as the clipboard and other
// callers that pass memory across an interface expect. A fixed block's handle is its address.
#pragma once

#include "ce/types.h"

#include <cstddef>

using HLOCAL = HANDLE;

inline constexpr UINT LMEM_FIXED = 0x0000;
inline constexpr UINT LMEM_MOVEABLE = 0x0002;
inline constexpr UINT LMEM_ZEROINIT = 0x0040;
inline constexpr UINT LPTR = LMEM_FIXED | LMEM_ZEROINIT;
inline constexpr UINT LHND = LMEM_MOVEABLE | LMEM_ZEROINIT;

// NULL (ERROR_NOT_ENOUGH_MEMORY) when the block cannot be had.
HLOCAL LocalAlloc(UINT flags, std::size_t bytes);
// NULL on success; the handle itself (ERROR_INVALID_HANDLE) when it names no block.
HLOCAL LocalFree(HLOCAL block);
LPVOID LocalLock(HLOCAL block);
BOOL LocalUnlock(HLOCAL block);
// 0 for a handle that names no block.
std::size_t LocalSize(HLOCAL block);
