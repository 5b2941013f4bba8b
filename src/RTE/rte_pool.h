// Route search engine: pools of fixed-size blocks laid over a caller's buffer, with the in-use
// bitmap in the first blocks and the free blocks chained through their first two words.
#pragma once

#include <cstdint>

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
void *mdb_pool_alloc(mdb_pool *pool);
// Gives a block back and answers its index; a block that is already free stays as it is. A bitmap
// block and a pointer that is not the start of one of the pool's blocks change nothing (0).
std::uint32_t mdb_pool_free(mdb_pool *pool, void *block);
// Shrinks the pool to its first `size` bytes: 0, 1 when that would grow it, 2 when a block at or
// beyond the new end is in use. Nothing changes on failure.
int mdb_pool_resize(mdb_pool *pool, std::uint32_t size);
