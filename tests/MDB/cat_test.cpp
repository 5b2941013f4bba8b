// Find categories of a map from its point overview, the overview readers' type filters and the
// product classes of product kinds.

#include "mdb_fixture.h"

#include "MDB/mdb_find.h"
#include "MDB/mdb_rgn.h"

namespace {

using namespace mdb_test;

using Cats = MdbTest;

// Replaces only the point overview of an otherwise default TRE, so the tests that use it differ in
// nothing but their records.
MapFiles with_points(std::vector<OvwRecord> points) {
    Tre t;
    t.ovw[kPoints] = std::move(points);
    return MapFiles("12345678", t);
}

TEST_F(Cats, MasksFromThePointOverview) {
    struct Case {
        const char *what;
        std::vector<OvwRecord> points;
        std::uint32_t word0;
    };
    // Each category is one bit of word 0, and the subtype can decide which: type 0x2f gives bit 8
    // with subtype 4 but bit 6 with subtype 0. A record whose subtype its category does not take,
    // like 0x1d with 7, sets no bit at all.
    const Case cases[] = {
        {"restaurants only", {{0x2a, 0, 0}}, 1u << 4},
        {"services of subtype 4", {{0x2f, 0, 4}}, 1u << 8},
        {"services of subtype 0", {{0x2f, 0, 0}}, 1u << 6},
        {"cities and a summit", {{0x04, 0, 0}, {0x12, 0, 1}}, 1u << 0 | 1u << 16},
        {"subtype 7 outside the category's mask", {{0x1d, 0, 7}}, 0},
        {"subtype 3 inside it", {{0x1d, 0, 3}}, 1u << 18},
        {"shops of two types", {{0x2e, 0, 0}, {0x2e, 0, 2}, {0x24, 0, 0}}, 1u << 7 | 1u << 21},
    };
    for (const Case &c : cases) {
        load(with_points(c.points));
        ASSERT_EQ(mdb_map_open(ctx_.get(), kFirst), 0) << c.what;
        // Both words start non-zero, so the zeros expected below show that the call overwrites
        // them and does not just OR bits in.
        std::uint32_t masks[2] = {7, 7};
        mdb_map_cat_masks(ctx_.get(), masks);
        EXPECT_EQ(masks[0], c.word0) << c.what;
        EXPECT_EQ(masks[1], 0u) << c.what;
        mdb_map_close(ctx_.get());
        mdb_lst_clear();
    }
}

// Without a point overview a map of product kind 23 counts as having every category.
TEST_F(Cats, UnknownCategories) {
    Tre t;
    t.header_len = 100; // no point overview
    for (std::uint16_t kind : {23, 22}) {
        load(MapFiles("12345678", t));
        // The kind is patched into the list bytes after loading, so relink() must come before the
        // map is opened. Only the kind differs between the two passes: 23 sets the top bit of word
        // 1, 22 leaves both words zero.
        put_le(list_, 48 + 28 + 12, 2, kind);
        relink();
        ASSERT_EQ(mdb_map_open(ctx_.get(), kFirst), 0);
        std::uint32_t masks[2] = {7, 7};
        mdb_map_cat_masks(ctx_.get(), masks);
        EXPECT_EQ(masks[0], 0u);
        EXPECT_EQ(masks[1], kind == 23 ? 0x80000000u : 0u);
        mdb_map_close(ctx_.get());
    }
}

// The overview readers list only the types that the iterator's filter of the kind takes.
TEST_F(Cats, OverviewsFollowTheTypeFilter) {
    load(with_points({{0x2a, 0, 1}, {0x2a, 0, 5}, {0x2f, 0, 4}, {0x30, 0, 0}}));
    ASSERT_EQ(mdb_map_open(ctx_.get(), kFirst), 0);
    const std::uint16_t only[] = {0x2a, 0x30};
    const std::uint32_t subs[] = {1u << 5, 0xFFFFFFFF};
    struct Case {
        mdb_type_filt filter;
        std::vector<std::uint16_t> types;
        std::vector<std::uint32_t> masks;
    };
    // The third field tells whether the listed types are taken (1) or left out (0), and a null
    // list with 1 takes every type. Records of one type merge into one entry with a bit per
    // subtype: 0x2a with subtypes 1 and 5 gives 0x22, which the subtype mask 1 << 5 cuts to 0x20.
    const Case cases[] = {
        {{only, 2, 1, nullptr}, {0x2a, 0x30}, {0x22, 0x1}},
        {{only, 2, 0, nullptr}, {0x2f}, {0x10}},
        {{only, 2, 1, subs}, {0x2a, 0x30}, {0x20, 0x1}},
        {{nullptr, 0, 1, nullptr}, {0x2a, 0x2f, 0x30}, {0x22, 0x10, 0x1}},
    };
    for (const Case &c : cases) {
        ctx_->iter[MDB_POINTS].type_filter = &c.filter;
        std::uint16_t types[8];
        std::uint32_t masks[8];
        unsigned n = 0;
        ASSERT_EQ(mdb_tre_ovw_points(ctx_.get(), types, 8, &n, masks, nullptr, 0, nullptr), 0);
        EXPECT_EQ(std::vector<std::uint16_t>(types, types + n), c.types);
        EXPECT_EQ(std::vector<std::uint32_t>(masks, masks + n), c.masks);
    }
    // The iterator holds a pointer into the local cases, which end before the fixture's context
    // does.
    ctx_->iter[MDB_POINTS].type_filter = nullptr;
}

TEST(ProductClass, OfEveryKind) {
    // Indexed by product kind: kind 6 is class 1, kind 16 class 8.
    const std::uint8_t want[24] = {9, 0, 0, 0, 0, 0, 1, 2, 3, 4, 4, 5,
                                   6, 5, 6, 0, 8, 7, 9, 7, 9, 9, 7, 9};
    for (std::uint16_t k = 0; k < 24; ++k)
        EXPECT_EQ(mdb_prod_kind_class(k), want[k]) << k;
    // A kind far past the table falls into class 9, as kinds 0 and 23 do.
    EXPECT_EQ(mdb_prod_kind_class(0xFFFF), 9);
}

} // namespace
