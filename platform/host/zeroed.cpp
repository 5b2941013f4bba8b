// The kept zeroed blocks: large ones shared by the process, and any size kept per thread.

#include "host/zeroed.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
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

// A kept block is handed out again zeroed, and no one may use it while it waits.
void *reused(void *p, std::size_t bytes) {
    ASAN_UNPOISON_MEMORY_REGION(p, bytes);
    std::memset(p, 0, bytes);
    return p;
}

void kept(void *p, std::size_t bytes) {
    ASAN_POISON_MEMORY_REGION(p, bytes);
}

void freed(const Kept &k) {
    ASAN_UNPOISON_MEMORY_REGION(k.p, k.bytes);
    std::free(k.p);
}

// The blocks of one thread: the calls of a thread nest only a few blocks deep.
class ThreadBlocks {
public:
    ThreadBlocks() = default;
    ThreadBlocks(const ThreadBlocks &) = delete;
    ThreadBlocks &operator=(const ThreadBlocks &) = delete;
    ~ThreadBlocks() {
        for (const Kept &k : blocks_)
            freed(k);
    }
    void *take(std::size_t bytes) {
        for (std::size_t i = blocks_.size(); i-- > 0;)
            if (blocks_[i].bytes == bytes) {
                void *p = blocks_[i].p;
                blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(i));
                return reused(p, bytes);
            }
        if (void *p = std::calloc(bytes ? bytes : 1, 1))
            return p; // new storage comes zeroed
        throw std::bad_alloc();
    }
    void give(void *p, std::size_t bytes) {
        if (!p)
            return;
        if (blocks_.size() >= kMostBlocks) {
            freed(blocks_.front());
            blocks_.erase(blocks_.begin());
        }
        kept(p, bytes);
        blocks_.push_back({p, bytes});
    }

private:
    std::vector<Kept> blocks_;
};

ThreadBlocks &thread_blocks() {
    thread_local ThreadBlocks blocks;
    return blocks;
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
    return p ? reused(p, bytes) : nullptr;
}

bool keep_zeroed(void *p, std::size_t bytes) {
    if (!p || bytes < kSmallest)
        return false;
    Pool &P = pool();
    std::lock_guard lk(P.lock);
    if (P.blocks.size() >= kMostBlocks || P.bytes + bytes > kMostBytes)
        return false;
    kept(p, bytes);
    P.blocks.push_back({p, bytes});
    P.bytes += bytes;
    return true;
}

void *take_zeroed_here(std::size_t bytes) {
    return thread_blocks().take(bytes);
}

void give_zeroed_here(void *p, std::size_t bytes) {
    thread_blocks().give(p, bytes);
}

} // namespace host::detail
