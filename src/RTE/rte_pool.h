// Route search engine: pools of fixed-size blocks laid over a caller's buffer, with the in-use
// bitmap in the first blocks and the free blocks chained through their first two words.
#pragma once

#include <cstdint>
#include <cstring>

struct mdb_pool {
    std::uint8_t *base;
    std::uint32_t size;  // bytes
    std::uint32_t block; // bytes, at least 8
    std::uint32_t free_count;
    std::uint32_t blocks;
    std::uint32_t map_blocks; // the bitmap's blocks, at the start
    std::uint32_t low_free;   // the fewest free blocks since the pool was laid out
    std::uint32_t first_free; // 0: none (block 0 always holds the bitmap)
    // Blocks from here on were never handed out: they follow the chained free blocks in their
    // order without being chained themselves, so laying a pool out costs no pass over its blocks.
    std::uint32_t fresh;
};

// 0, 1 without a buffer, 2 for a buffer of fewer than two blocks (the pool is then empty).
int mdb_pool_init(mdb_pool *pool, void *buffer, std::uint32_t size, std::uint32_t block);
// A free block, or null when none is left.
inline void *mdb_pool_alloc(mdb_pool *pool);
// The same, with the block's index (left as it is when none is left).
inline void *mdb_pool_alloc_at(mdb_pool *pool, std::uint32_t *index);
// Gives a block back and answers its index; a block that is already free stays as it is. A bitmap
// block and a pointer that is not the start of one of the pool's blocks change nothing (0).
inline std::uint32_t mdb_pool_free(mdb_pool *pool, void *block);
// Shrinks the pool to its first `size` bytes: 0, 1 when that would grow it, 2 when a block at or
// beyond the new end is in use. Nothing changes on failure.
int mdb_pool_resize(mdb_pool *pool, std::uint32_t size);

// The block words and bitmap bits the pool's operations share. Taking and giving back a block is
// inline: the search does both for every entry and label it makes.
namespace mdb_pool_detail {

inline std::uint32_t word(const mdb_pool *p, std::uint32_t i, unsigned w) {
    std::uint32_t v;
    std::memcpy(&v, p->base + std::size_t{i} * p->block + 4 * w, 4);
    return v;
}

inline void set_word(mdb_pool *p, std::uint32_t i, unsigned w, std::uint32_t v) {
    std::memcpy(p->base + std::size_t{i} * p->block + 4 * w, &v, 4);
}

inline bool in_use(const mdb_pool *p, std::uint32_t i) {
    return (p->base[i >> 3] >> (i & 7)) & 1;
}

inline void mark(mdb_pool *p, std::uint32_t i, bool used) {
    const auto bit = static_cast<std::uint8_t>(1u << (i & 7));
    p->base[i >> 3] =
        static_cast<std::uint8_t>(used ? p->base[i >> 3] | bit : p->base[i >> 3] & ~bit);
}

inline constexpr unsigned kPrev = 0, kNext = 1;

} // namespace mdb_pool_detail

inline void *mdb_pool_alloc_at(mdb_pool *p, std::uint32_t *index) {
    using namespace mdb_pool_detail;
    const std::uint32_t f = p->first_free;
    if (f == 0)
        return nullptr;
    *index = f;
    mark(p, f, true);
    if (f == p->fresh) {
        p->fresh = f + 1;
        p->first_free = p->fresh < p->blocks ? p->fresh : 0;
    } else {
        p->first_free = word(p, f, kNext);
    }
    if (p->first_free != 0 && p->first_free != p->fresh)
        set_word(p, p->first_free, kPrev, 0);
    if (--p->free_count < p->low_free)
        p->low_free = p->free_count;
    return p->base + std::size_t{f} * p->block;
}

inline void *mdb_pool_alloc(mdb_pool *p) {
    std::uint32_t index;
    return mdb_pool_alloc_at(p, &index);
}

inline std::uint32_t mdb_pool_free(mdb_pool *p, void *block) {
    using namespace mdb_pool_detail;
    const auto *b = static_cast<const std::uint8_t *>(block);
    if (p->base == nullptr || b < p->base || b >= p->base + std::size_t{p->blocks} * p->block)
        return 0;
    const auto off = static_cast<std::size_t>(b - p->base);
    if (off % p->block != 0)
        return 0;
    const auto i = static_cast<std::uint32_t>(off / p->block);
    if (i < p->map_blocks || !in_use(p, i))
        return i < p->map_blocks ? 0 : i;
    set_word(p, i, kPrev, 0);
    set_word(p, i, kNext, p->first_free);
    if (p->first_free != 0 && p->first_free != p->fresh)
        set_word(p, p->first_free, kPrev, i);
    p->first_free = i;
    ++p->free_count;
    mark(p, i, false);
    return i;
}
