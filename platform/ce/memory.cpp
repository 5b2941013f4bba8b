// Local memory blocks. Every block is known by its handle, so that a stale or made-up handle is
// refused instead of freeing what it happens to point at.

#include "ce/memory.h"

#include "ce/kernel.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>

namespace {

struct Block {
    std::unique_ptr<std::byte[]> data;
    std::size_t size = 0;
    int locks = 0;
};

struct Blocks {
    std::mutex lock;
    std::map<std::uintptr_t, Block> blocks;
    std::uintptr_t next_moveable = 0x10000004; // never a valid address of ours: even, low
};

Blocks &blocks() {
    static Blocks *b = new Blocks;
    return *b;
}

// A limit far above what the handheld could give, so that a wrapped size is refused.
constexpr std::size_t kMaxBlock = std::size_t{1} << 30;

} // namespace

HLOCAL LocalAlloc(UINT flags, std::size_t bytes) {
    if (bytes > kMaxBlock) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    Block b;
    b.data.reset(new (std::nothrow) std::byte[bytes ? bytes : 1]);
    if (!b.data) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    b.size = bytes;
    if (flags & LMEM_ZEROINIT)
        std::memset(b.data.get(), 0, bytes ? bytes : 1);
    Blocks &all = blocks();
    std::lock_guard lk(all.lock);
    std::uintptr_t h = reinterpret_cast<std::uintptr_t>(b.data.get());
    if (flags & LMEM_MOVEABLE) {
        h = all.next_moveable;
        all.next_moveable += 4;
    }
    all.blocks.emplace(h, std::move(b));
    return reinterpret_cast<HLOCAL>(h);
}

HLOCAL LocalFree(HLOCAL block) {
    if (!block)
        return nullptr;
    Blocks &all = blocks();
    std::lock_guard lk(all.lock);
    if (all.blocks.erase(reinterpret_cast<std::uintptr_t>(block)) == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return block;
    }
    return nullptr;
}

LPVOID LocalLock(HLOCAL block) {
    Blocks &all = blocks();
    std::lock_guard lk(all.lock);
    auto it = all.blocks.find(reinterpret_cast<std::uintptr_t>(block));
    if (it == all.blocks.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    ++it->second.locks;
    return it->second.data.get();
}

BOOL LocalUnlock(HLOCAL block) {
    Blocks &all = blocks();
    std::lock_guard lk(all.lock);
    auto it = all.blocks.find(reinterpret_cast<std::uintptr_t>(block));
    if (it == all.blocks.end() || it->second.locks == 0) {
        SetLastError(it == all.blocks.end() ? ERROR_INVALID_HANDLE : ERROR_SUCCESS);
        return FALSE;
    }
    return --it->second.locks > 0;
}

std::size_t LocalSize(HLOCAL block) {
    Blocks &all = blocks();
    std::lock_guard lk(all.lock);
    auto it = all.blocks.find(reinterpret_cast<std::uintptr_t>(block));
    if (it == all.blocks.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return it->second.size;
}
