// Fixed-block pools: constant-time take and give-back without an allocator.

#include "RTE/rte_pool.h"

#include <algorithm>
#include <cstring>

using namespace mdb_pool_detail;

// Lays a pool over the caller's buffer and later shrinks it in place. Setup writes only the bitmap
// blocks; the rest join the free list through `fresh`, where the chain runs into untouched blocks.
// Shrinking checks everything before changing anything, then trims chain, `fresh` and counts
// together.
int mdb_pool_init(mdb_pool *p, void *buffer, std::uint32_t size, std::uint32_t block) {
    std::memset(p, 0, sizeof *p);
    if (buffer == nullptr)
        return 1;
    // A free block stores two 4-byte links in itself.
    if (block < 8)
        block = 8;
    if (size / block < 2)
        return 2;
    const std::uint32_t n = size / block;
    const std::uint32_t map_bytes = (n + 7) / 8;
    // With 8-byte blocks and 8000 bytes, 1000 blocks need 125 bitmap bytes, so 16 blocks.
    const std::uint32_t k = (map_bytes + block - 1) / block;
    p->base = static_cast<std::uint8_t *>(buffer);
    p->size = size;
    p->block = block;
    p->blocks = n;
    p->map_blocks = k;
    p->free_count = n - k;
    p->low_free = p->free_count;
    std::memset(p->base, 0, std::size_t{k} * block);
    for (std::uint32_t i = 0; i < k; ++i)
        mark(p, i, true);
    p->fresh = k;
    p->first_free = k < n ? k : 0;
    return 0;
}

int mdb_pool_resize(mdb_pool *p, std::uint32_t size) {
    if (size > p->size)
        return 1;
    const std::uint32_t n = p->blocks, n2 = size / p->block;
    // Bitmap blocks count as used, so this also keeps the bitmap inside the pool.
    if (n2 < n - p->free_count)
        return 2;
    for (std::uint32_t i = n2; i < n; ++i)
        if (in_use(p, i))
            return 2;
    // Unlink the free blocks at or beyond the new end; the blocks never handed out end where the
    // pool now ends.
    const std::uint32_t fresh = p->fresh;
    std::uint32_t prev = 0;
    for (std::uint32_t i = p->first_free; i != 0;) {
        // Blocks from `fresh` on hold no links, so the walk must stop before reading one.
        if (i == fresh) {
            if (fresh >= n2) {
                if (prev == 0)
                    p->first_free = 0;
                else
                    set_word(p, prev, kNext, 0);
            }
            break;
        }
        const std::uint32_t next = word(p, i, kNext);
        if (i >= n2) {
            if (prev == 0) {
                p->first_free = next;
            } else {
                set_word(p, prev, kNext, next);
            }
            if (next != 0)
                set_word(p, next, kPrev, prev);
        } else {
            prev = i;
        }
        i = next;
    }
    // When this gives `n2`, no untouched blocks remain and the chain must end in 0.
    p->fresh = std::min(fresh, n2);
    p->free_count -= n - n2;
    p->size = size;
    p->blocks = n2;
    if (p->free_count < p->low_free)
        p->low_free = p->free_count;
    return 0;
}
