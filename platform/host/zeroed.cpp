// The kept large zeroed blocks.

#include "host/zeroed.h"

#include <cstring>
#include <mutex>
#include <vector>

#include <sanitizer/asan_interface.h>

namespace host::detail {
namespace {

// Blocks below this size come from the allocator's own free lists; more than this many blocks or
// bytes kept and a block given back is freed instead.
constexpr std::size_t kSmallest = std::size_t{64} << 10;
constexpr std::size_t kMostBlocks = 8;
constexpr std::size_t kMostBytes = std::size_t{16} << 20;

struct Kept {
    void *p;
    std::size_t bytes;
};

struct Pool {
    std::mutex lock;
    std::vector<Kept> blocks;
    std::size_t bytes = 0;
};

Pool &pool() {
    static auto *p = new Pool; // used by threads that may outlive static destruction
    return *p;
}

} // namespace

void *take_zeroed(std::size_t bytes) {
    if (bytes < kSmallest)
        return nullptr;
    void *p = nullptr;
    {
        Pool &P = pool();
        std::lock_guard lk(P.lock);
        for (auto it = P.blocks.begin(); it != P.blocks.end(); ++it)
            if (it->bytes == bytes) {
                p = it->p;
                P.bytes -= bytes;
                P.blocks.erase(it);
                break;
            }
    }
    if (p) {
        ASAN_UNPOISON_MEMORY_REGION(p, bytes);
        std::memset(p, 0, bytes);
    }
    return p;
}

bool keep_zeroed(void *p, std::size_t bytes) {
    if (!p || bytes < kSmallest)
        return false;
    Pool &P = pool();
    std::lock_guard lk(P.lock);
    if (P.blocks.size() >= kMostBlocks || P.bytes + bytes > kMostBytes)
        return false;
    ASAN_POISON_MEMORY_REGION(p, bytes);
    P.blocks.push_back({p, bytes});
    P.bytes += bytes;
    return true;
}

} // namespace host::detail
