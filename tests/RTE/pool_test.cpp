// Fixed-block pools: layout, take and give-back, and shrinking, against a model of the blocks in
// use.

#include "RTE/rte_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <random>
#include <set>
#include <vector>

namespace {

TEST(Pool, LayoutOfSmallBuffers) {
    struct Case {
        std::uint32_t size, block;
        int rc;
        std::uint32_t blocks, map_blocks, free;
    };
    const Case cases[] = {
        {16, 8, 0, 2, 1, 1},       // the smallest pool
        {15, 8, 2, 0, 0, 0},       // below two blocks
        {16, 4, 0, 2, 1, 1},       // a block size below 8 counts as 8
        {4096, 8, 0, 512, 8, 504}, // 64 bitmap bytes in 8 blocks
        {100, 24, 0, 4, 1, 3},
    };
    for (const Case &c : cases) {
        std::vector<std::uint8_t> buf(c.size);
        mdb_pool p;
        EXPECT_EQ(mdb_pool_init(&p, buf.data(), c.size, c.block), c.rc) << c.size;
        EXPECT_EQ(p.blocks, c.blocks) << c.size;
        EXPECT_EQ(p.map_blocks, c.map_blocks) << c.size;
        EXPECT_EQ(p.free_count, c.free) << c.size;
    }
    mdb_pool p;
    EXPECT_EQ(mdb_pool_init(&p, nullptr, 64, 8), 1);
    EXPECT_EQ(mdb_pool_alloc(&p), nullptr) << "a failed layout leaves an empty pool";
}

TEST(Pool, LastBlockThenNothingAndFreeTwiceChangesNothing) {
    std::vector<std::uint8_t> buf(16);
    mdb_pool p;
    ASSERT_EQ(mdb_pool_init(&p, buf.data(), 16, 8), 0);
    void *b = mdb_pool_alloc(&p);
    ASSERT_EQ(b, buf.data() + 8);
    EXPECT_EQ(p.first_free, 0u);
    EXPECT_EQ(mdb_pool_alloc(&p), nullptr);
    EXPECT_EQ(mdb_pool_free(&p, b), 1u);
    EXPECT_EQ(mdb_pool_free(&p, b), 1u);
    EXPECT_EQ(p.free_count, 1u);
    EXPECT_EQ(mdb_pool_alloc(&p), b);
    EXPECT_EQ(mdb_pool_alloc(&p), nullptr) << "the block was listed once";
}

// Bitmap blocks, pointers inside a block and outside the pool are not blocks of the pool: giving
// them back must not chain them into the free list.
TEST(Pool, ForeignPointersChangeNothing) {
    std::vector<std::uint8_t> buf(64 + 8);
    mdb_pool p;
    ASSERT_EQ(mdb_pool_init(&p, buf.data(), 64, 8), 0);
    const mdb_pool before = p;
    for (std::uint8_t *q : {buf.data(), buf.data() + 9, buf.data() + 64, buf.data() + 68}) {
        EXPECT_EQ(mdb_pool_free(&p, q), 0u);
        EXPECT_EQ(p.free_count, before.free_count);
        EXPECT_EQ(p.first_free, before.first_free);
    }
    std::set<void *> got;
    std::uint32_t index = 0;
    while (void *b = mdb_pool_alloc_at(&p, &index)) {
        EXPECT_TRUE(got.insert(b).second);
        EXPECT_EQ(b, buf.data() + std::size_t{index} * 8) << "the block's index";
    }
    EXPECT_EQ(got.size(), 7u);
    EXPECT_EQ(got.count(buf.data()), 0u) << "the bitmap is never handed out";
}

TEST(Pool, ShrinkRules) {
    std::vector<std::uint8_t> buf(80);
    mdb_pool p;
    ASSERT_EQ(mdb_pool_init(&p, buf.data(), 80, 8), 0); // 10 blocks, 1 bitmap
    EXPECT_EQ(mdb_pool_resize(&p, 88), 1) << "pools do not grow";
    EXPECT_EQ(mdb_pool_resize(&p, 77), 0) << "less than a block: the count stays";
    EXPECT_EQ(p.blocks, 9u);
    EXPECT_EQ(p.size, 77u);
    std::vector<void *> taken;
    while (void *b = mdb_pool_alloc(&p))
        taken.push_back(b);
    ASSERT_EQ(taken.size(), 8u);
    const mdb_pool full = p;
    EXPECT_EQ(mdb_pool_resize(&p, 64), 2) << "the last block is in use";
    EXPECT_EQ(p.blocks, full.blocks);
    EXPECT_EQ(p.size, full.size);
    // Give back the last two and a middle one: shrinking by two blocks keeps the middle one.
    for (std::size_t i : {3u, 6u, 7u})
        mdb_pool_free(&p, taken[i]);
    EXPECT_EQ(mdb_pool_resize(&p, 56), 0);
    EXPECT_EQ(p.blocks, 7u);
    EXPECT_EQ(p.free_count, 1u);
    EXPECT_EQ(mdb_pool_alloc(&p), taken[3]);
    EXPECT_EQ(mdb_pool_alloc(&p), nullptr);
}

// Blocks never handed out are no list of their own: a shrink below them drops them, and a block
// given back before the shrink is still handed out first.
TEST(Pool, AShrinkDropsTheBlocksNeverHandedOutBeyondTheEnd) {
    std::vector<std::uint8_t> buf(80);
    mdb_pool p;
    ASSERT_EQ(mdb_pool_init(&p, buf.data(), 80, 8), 0); // blocks 1-9 free
    std::vector<void *> taken;
    for (int i = 0; i < 5; ++i)
        taken.push_back(mdb_pool_alloc(&p)); // blocks 1-5
    mdb_pool_free(&p, taken[0]);
    mdb_pool_free(&p, taken[4]);
    ASSERT_EQ(mdb_pool_resize(&p, 40), 0); // blocks 0-4 stay, 6-9 were never handed out
    EXPECT_EQ(p.free_count, 1u);
    EXPECT_EQ(mdb_pool_alloc(&p), taken[0]);
    EXPECT_EQ(mdb_pool_alloc(&p), nullptr);
}

// Random takes, give-backs and shrinks against a model of the blocks in use and of the order the
// free blocks are handed out in: the last one given back first, then the ones never handed out in
// their order (a search lays its labels out in this order, so its result depends on it).
TEST(Pool, RandomOperationsAgreeWithAModel) {
    std::mt19937 rng(7);
    for (int round = 0; round < 20; ++round) {
        const std::uint32_t block = 8 + 4 * (rng() % 5);
        const std::uint32_t size = block * (20 + rng() % 300) + rng() % block;
        std::vector<std::uint8_t> buf(size);
        mdb_pool p;
        ASSERT_EQ(mdb_pool_init(&p, buf.data(), size, block), 0);
        std::set<std::uint32_t> used;
        std::deque<std::uint32_t> order;
        for (std::uint32_t i = p.map_blocks; i < p.blocks; ++i)
            order.push_back(i);
        std::uint32_t low = p.free_count;
        for (int step = 0; step < 2000; ++step) {
            const unsigned op = rng() % 100;
            if (op < 55) {
                auto *b = static_cast<std::uint8_t *>(mdb_pool_alloc(&p));
                if (used.size() + p.map_blocks == p.blocks) {
                    EXPECT_EQ(b, nullptr);
                    continue;
                }
                ASSERT_NE(b, nullptr);
                const auto i = static_cast<std::uint32_t>((b - buf.data()) / block);
                ASSERT_GE(i, p.map_blocks);
                ASSERT_TRUE(used.insert(i).second) << "block " << i << " handed out twice";
                ASSERT_EQ(i, order.front());
                order.pop_front();
                std::memset(b, 0xA5, block); // the caller owns all of it
            } else if (op < 95) {
                if (used.empty())
                    continue;
                auto it = used.begin();
                std::advance(it, rng() % used.size());
                EXPECT_EQ(mdb_pool_free(&p, buf.data() + std::size_t{*it} * block), *it);
                order.push_front(*it);
                used.erase(it);
            } else {
                const std::uint32_t to = p.size - rng() % (3 * block);
                const std::uint32_t n2 = to / block;
                const bool ok = used.empty() || *used.rbegin() < n2;
                EXPECT_EQ(mdb_pool_resize(&p, to), ok ? 0 : 2);
                if (ok)
                    std::erase_if(order, [&](std::uint32_t i) { return i >= n2; });
            }
            ASSERT_EQ(p.free_count, p.blocks - p.map_blocks - used.size());
            low = std::min(low, p.free_count);
            ASSERT_EQ(p.low_free, low);
        }
    }
}

} // namespace
