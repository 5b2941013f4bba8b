// Routing map entries, routing slots with their least-recently-used routing subfiles, and the
// node-group and road-table caches, on the compiled map of Monaco.

#include "FIL/fil.h"
#include "RTE/rte_maps.h"
#include "RTE/rte_net.h"
#include "RTE/rte_state.h"

#include <cstring>
#include <vector>

namespace {

using namespace rte_test;

class Slots : public CompiledMaps {
protected:
    void SetUp() override {
        CompiledMaps::SetUp();
        mdb_rte_prm_dflt(&prm_);
        for (const CompiledMap &m : maps_)
            if (m.detail && !detail_)
                detail_ = &m;
        open(*detail_);
    }
    void TearDown() override {
        for (auto &e : entries_)
            mdb_rte_nod_close(&e);
        CompiledMaps::TearDown();
    }
    // Entries of n distinct maps, each owning its own handle on the same routing subfile.
    void make_entries(unsigned n) {
        entries_.resize(n);
        for (unsigned i = 0; i < n; ++i) {
            ASSERT_EQ(mdb_rte_map_open(ctx_.get(), &entries_[i], true, true), 0);
            entries_[i].key = 1000 + i;
        }
    }
    void make_state() {
        buffer_.assign(96 * 1024, 0);
        ASSERT_EQ(mdb_rte_state_init(&state_, &prm_, buffer_.data(),
                                     static_cast<std::uint32_t>(buffer_.size()), 16),
                  0);
    }
    std::vector<std::uint16_t> open_list() const {
        return {state_.open, state_.open + state_.open_count};
    }

    const CompiledMap *detail_ = nullptr;
    mdb_rte_prm prm_{};
    mdb_rte_state state_{};
    std::vector<std::uint8_t> buffer_;
    std::vector<mdb_rte_map_ent> entries_;
};

TEST_F(Slots, LeastRecentlyUsedSubfilesCloseAndReopen) {
    make_entries(17);
    make_state();
    for (std::int16_t i = 0; i < 16; ++i) {
        std::int16_t slot = -1;
        ASSERT_EQ(mdb_rte_slot_get(&state_, &entries_[i], &slot, false), 0);
        EXPECT_EQ(slot, i);
    }
    EXPECT_EQ(state_.open_count, 16);
    EXPECT_EQ(open_list().front(), 15);
    // Asking again for a slot's map gives its slot and changes nothing.
    std::int16_t again = -1;
    ASSERT_EQ(mdb_rte_slot_get(&state_, &entries_[3], &again, false), 0);
    EXPECT_EQ(again, 3);
    EXPECT_EQ(open_list().front(), 15);
    // The 17th closes the least recently used: slot 0.
    std::int16_t s17 = -1;
    ASSERT_EQ(mdb_rte_slot_get(&state_, &entries_[16], &s17, false), 0);
    EXPECT_EQ(s17, 16);
    EXPECT_EQ(entries_[0].nod.hdl, nullptr);
    EXPECT_EQ(state_.open_count, 16);
    EXPECT_EQ(open_list().front(), 16);
    EXPECT_EQ(open_list().back(), 1);
    // Using the closed slot reopens it and closes the next least recently used (slot 1).
    ASSERT_EQ(mdb_rte_map_at(&state_, 0, true), &entries_[0]);
    EXPECT_NE(entries_[0].nod.hdl, nullptr);
    EXPECT_EQ(entries_[1].nod.hdl, nullptr);
    EXPECT_EQ(open_list().front(), 0);
    // With the list full, using an open slot moves it to the front.
    mdb_rte_slot_use(&state_, 5);
    EXPECT_EQ(open_list().front(), 5);
    EXPECT_EQ(open_list().back(), 2);
    // The reopened subfile reads.
    mdb_rte_grp_rec g{};
    mdb_rte_node_rec n{};
    n.offset = 0;
    EXPECT_EQ(mdb_rte_rd_nod(&entries_[0], &g, &n), 0);
    // Purging keeps the maps asked for.
    const mdb_map_key keep = entries_[5].key;
    mdb_rte_slots_purge(&state_, &keep, 1);
    for (unsigned i = 0; i < 17; ++i)
        EXPECT_EQ(entries_[i].nod.hdl != nullptr, i == 5) << i;
    EXPECT_EQ(entries_[0].flags, 0);
    EXPECT_NE(entries_[5].flags, 0);
}

TEST_F(Slots, FewerThanTheLimitKeepTheirOrder) {
    make_entries(4);
    make_state();
    for (auto &e : entries_)
        ASSERT_EQ(mdb_rte_slot_get(&state_, &e, nullptr, false), 0);
    const auto before = open_list();
    mdb_rte_slot_use(&state_, 0);
    mdb_rte_map_at(&state_, 1, true);
    EXPECT_EQ(open_list(), before);
    EXPECT_EQ(mdb_rte_map_by_key(&state_, 1002, false), &entries_[2]);
    EXPECT_EQ(mdb_rte_map_by_key(&state_, 7, false), nullptr);
}

TEST_F(Slots, FullSlotTableAndCopiesFromTheLabelPool) {
    // Entries that share the context's subfile: nothing is opened for them.
    std::vector<mdb_rte_map_ent> shared(49);
    for (unsigned i = 0; i < shared.size(); ++i) {
        ASSERT_EQ(mdb_rte_map_open(ctx_.get(), &shared[i], false, true), 0);
        shared[i].key = 1 + i;
    }
    make_state();
    const std::uint32_t pool = state_.labels.size;
    for (unsigned i = 0; i < 48; ++i)
        ASSERT_EQ(mdb_rte_slot_get(&state_, &shared[i], nullptr, i % 2 == 0), 0) << i;
    EXPECT_EQ(mdb_rte_slot_get(&state_, &shared[48], nullptr, false), 1) << "the 49th map";
    EXPECT_EQ(state_.copy_count, 24);
    EXPECT_EQ(state_.labels.size, pool - 24 * MDB_RTE_ENT_ROOM);
    // A copy is its own entry; the caller's may go.
    mdb_rte_map_ent *copy = mdb_rte_map_at(&state_, 0, false);
    EXPECT_NE(copy, &shared[0]);
    EXPECT_EQ(copy->key, 1u);
    EXPECT_EQ(mdb_rte_map_at(&state_, 1, false), &shared[1]);
    // Closing an entry that shares the context's subfile leaves that subfile open.
    EXPECT_EQ(mdb_rte_nod_close(copy), 0);
    EXPECT_NE(ctx_->nod.hdl, nullptr);
    mdb_rte_map_ent empty{};
    EXPECT_EQ(mdb_rte_nod_close(&empty), 0);
}

TEST_F(Slots, CopyRefusedWhileThePoolsLastBlockIsInUse) {
    make_entries(1);
    make_state();
    std::vector<void *> taken;
    while (void *b = mdb_pool_alloc(&state_.labels))
        taken.push_back(b);
    EXPECT_EQ(mdb_rte_slot_get(&state_, &entries_[0], nullptr, true), 2);
    EXPECT_EQ(state_.slot_count, 0);
    EXPECT_EQ(state_.copy_count, 0);
}

TEST_F(Slots, NodesSectionTooLongForTheNodeBits) {
    make_entries(1);
    prm_.node_bits = 10; // node offsets below 1024: Monaco's nodes section is longer
    make_state();
    EXPECT_EQ(mdb_rte_slot_get(&state_, &entries_[0], nullptr, false), 1);
}

// Decoding through the caches gives what the direct reads give; the counters see hits and reads,
// and a state without caches counts nothing.
TEST_F(Slots, CachesAgreeWithDirectReadsAndCount) {
    make_entries(1);
    for (const std::uint8_t cache : {25, 0}) {
        prm_.node_cache_count = cache;
        prm_.road_cache_count = cache ? 32 : 0;
        make_state();
        const mdb_rte_map_ent &e = entries_[0];
        std::uint32_t decoded = 0;
        for (int pass = 0; pass < 2; ++pass)
            for (std::uint32_t off = 0; off < 4000 && decoded < 400; off += 7) {
                mdb_rte_grp_rec g1{}, g2{};
                mdb_rte_node_rec n1{}, n2{};
                n1.offset = n2.offset = off;
                // Not every offset starts a node; what a direct read accepts, compare.
                if (mdb_rte_rd_nod(&e, &g1, &n1) != 0 || n1.links_at == 0)
                    continue;
                ASSERT_EQ(mdb_rte_dcd_node(&e, &g2, &n2, &state_), 0);
                EXPECT_EQ(std::memcmp(&g1, &g2, sizeof g1), 0);
                EXPECT_EQ(n1.lat, n2.lat);
                mdb_rte_link_rec a[32], b[32];
                unsigned ca = 0, cb = 0;
                const int ra = mdb_rte_dcd_links(&e, nullptr, &n1, &g1, 0, a, 32, &ca, nullptr,
                                                 nullptr, nullptr, true);
                const int rb = mdb_rte_dcd_links(&e, &state_, &n2, &g2, 0, b, 32, &cb, nullptr,
                                                 nullptr, nullptr, true);
                ASSERT_EQ(ra, rb);
                ASSERT_EQ(ca, cb);
                for (unsigned i = 0; i < ca; ++i)
                    EXPECT_EQ(std::memcmp(&a[i], &b[i], sizeof a[i]), 0);
                ++decoded;
            }
        const mdb_rte_stats &st = state_.stats;
        if (cache) {
            EXPECT_GT(st.grp_hits, st.grp_reads);
            EXPECT_GT(st.road_hits, 0u);
            EXPECT_GT(st.road_reads, 0u);
        } else {
            EXPECT_EQ(st.grp_hits + st.grp_reads + st.road_hits + st.road_reads, 0u);
        }
    }
}

} // namespace
