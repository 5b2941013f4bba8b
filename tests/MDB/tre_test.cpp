// The TRE header of an opened map: bounds, levels, overviews, extended tables and the map key,
// and the choice of a level for a resolution.

#include "mdb_fixture.h"

#include <cstring>

namespace {

using namespace mdb_test;

// Writes maps with chosen TRE headers, opens them and checks what the context then holds: bounds,
// level tables, overviews, extended tables and the key. Three tables of cases drive the
// parameterized tests for header values, map keys and level choice, while single tests cover the
// edge cases. Opening a map fills the context and selects level 0. A later level choice changes
// that shared state, and the overview lists depend on it.
constexpr std::uint32_t kProps = 0x1 | (5u << 8) | (3u << 13) | (10u << 18) | (1u << 26);

// Gives the map that the header cases share. Header length and year are separate from the tables
// written, so a case can hold tables that the reader must ignore.
Tre sample(std::uint16_t len, std::uint16_t year, bool overviews, bool ext) {
    Tre t;
    t.header_len = len;
    // Only the year is replaced. The month stays the fixture's default, and kNameKey depends on
    // it.
    t.created.year = year;
    t.north = 0x00123400;
    t.east = 0x00234500;
    t.south = -0x00100000;
    t.west = -0x00200000;
    // The fields are level number, resolution in bits, number of subdivisions and, if given, the
    // mask flag.
    t.levels = {{0, 24, 3}, {1, 22, 2}, {2, 20, 1, true}};
    t.props = kProps;
    // The top four bits do not reach the key: 0xF1234567 gives 0x01234567.
    t.map_number = 0xF1234567;
    if (overviews) {
        // The second field is the highest level at which the type occurs: line type 1 goes up to
        // level 2, line type 2 is found at level 0 only.
        t.ovw[kLines] = {{1, 2}, {2, 0}};
        t.ovw[kAreas] = {{3, 1}};
        t.ovw[kPoints] = {{4, 0, 1}, {4, 0, 3}};
        t.ovw_byte = {0xC1, 0x02, 0x03};
    }
    if (ext) {
        t.ext_subdivs = true;
        t.ext_flags = 0x7;
        t.ext_ovw[kLines] = {{1, 0, 0}};
        t.ext_ovw[kPoints] = {{2, 0, 5}, {3, 0, 1}};
    }
    return t;
}

// The text in the first field also becomes the test's name. The counts are in the order lines,
// areas, points.
struct TreCase {
    const char *what;
    Tre tre;
    mdb_map_key key;
    std::uint16_t ovw_count[3];
    std::uint16_t ext_count, ext_first;
    std::uint32_t ext_flags;
    std::uint16_t ext_ovw_count[3];
};

// 12345678 mod 2^18 plus (June mod 4) << 18.
constexpr mdb_map_key kNameKey = 12345678 % 262144 + (2u << 18);

// Extended tables count only with a 188-byte header and a year after 2000; the year 2000 itself is
// still too early. Otherwise all their fields must be zero although the file holds the tables.
// Plain overviews depend on neither the year nor the choice between these two lengths.
const TreCase kTreCases[] = {
    {"188 bytes after 2000 with overviews and extended tables",
     sample(188, 2005, true, true),
     0x01234567,
     {2, 1, 2},
     3,
     4,
     0x7,
     {1, 0, 2}},
    {"188 bytes before 2000 with extended tables",
     sample(188, 1999, true, true),
     0x01234567,
     {2, 1, 2},
     0,
     0,
     0,
     {0, 0, 0}},
    {"188 bytes in 2000 itself",
     sample(188, 2000, true, true),
     0x01234567,
     {2, 1, 2},
     0,
     0,
     0,
     {0, 0, 0}},
    {"188 bytes after 2000 without overviews or extended tables",
     sample(188, 2005, false, false),
     0x01234567,
     {0, 0, 0},
     0,
     0,
     0,
     {0, 0, 0}},
    {"116 bytes after 2000 with overviews and extended tables",
     sample(116, 2005, true, true),
     kNameKey,
     {2, 1, 2},
     0,
     0,
     0,
     {0, 0, 0}},
    {"116 bytes before 2000 without overviews",
     sample(116, 1999, false, false),
     kNameKey,
     {0, 0, 0},
     0,
     0,
     0,
     {0, 0, 0}},
};

// The TEST_F cases below use this fixture too. They have no parameter and must not call GetParam.
class TreHeader : public MdbTest, public ::testing::WithParamInterface<TreCase> {};

TEST_P(TreHeader, GivesItsValues) {
    const TreCase &c = GetParam();
    load(MapFiles("12345678", c.tre));
    ASSERT_EQ(mdb_map_open_files(ctx_.get(), "2:????????", nullptr, kFirst), 0);
    const mdb_tre_vals &t = ctx_->tre;
    EXPECT_STREQ(ctx_->name, "2:12345678");
    EXPECT_EQ(ctx_->key, c.key);
    EXPECT_EQ(ctx_->bounds.north, 0x00123400);
    EXPECT_EQ(ctx_->bounds.east, 0x00234500);
    EXPECT_EQ(ctx_->bounds.south, -0x00100000);
    EXPECT_EQ(ctx_->bounds.west, -0x00200000);

    // Subdivisions are numbered from the most general level down.
    EXPECT_EQ(t.subdiv_total, 6);
    // The numbers run on from the top: level 2 has one subdivision, number 1; level 1 has two,
    // from 2; level 0 has three, from 4. A level that does not exist has 0.
    EXPECT_EQ(t.first_subdiv[2], 1);
    EXPECT_EQ(t.first_subdiv[1], 2);
    EXPECT_EQ(t.first_subdiv[0], 4);
    EXPECT_EQ(t.first_subdiv[3], 0);
    // A set bit marks a level that cannot be used. Bits 0 and 1 are clear, while bit 2 is set for
    // the masked level and the higher bits for levels that do not exist.
    EXPECT_EQ(t.level_mask, 0xFFFF & ~0x3);
    EXPECT_EQ(t.res[0], 24);
    EXPECT_EQ(t.res[1], 22);
    EXPECT_EQ(t.res[2], 20);
    EXPECT_EQ(t.lo_level, 0);
    EXPECT_EQ(t.hi_level, 2);
    EXPECT_EQ(ctx_->level, 0);

    EXPECT_EQ(t.props, kProps);
    // The 10 comes from bit 18 upwards and bit 26 adds 64; prop_b is the 3 stored from bit 13.
    EXPECT_EQ(t.prop_a, 10 + 64);
    EXPECT_EQ(t.prop_b, 3);
    for (unsigned k = 0; k < 3; ++k) {
        EXPECT_EQ(t.ovw[k].count, c.ovw_count[k]) << "overview " << k;
        EXPECT_EQ(t.ext_ovw[k].count, c.ext_ovw_count[k]) << "extended overview " << k;
    }
    if (c.ovw_count[0]) {
        EXPECT_EQ(t.ovw_byte[0], 0x01) << "only the low 6 bits";
    }
    EXPECT_EQ(t.ext_count, c.ext_count);
    EXPECT_EQ(t.ext_first, c.ext_first);
    EXPECT_EQ(t.ext_flags, c.ext_flags);
    EXPECT_EQ(t.ext_rec_size, c.ext_count ? 12 : 0);
}

// GoogleTest requires different names within a suite, so two cases may not have texts that give
// the same name.
INSTANTIATE_TEST_SUITE_P(Cases, TreHeader, ::testing::ValuesIn(kTreCases),
                         [](const auto &info) { return test_name(info.param.what); });

TEST_F(TreHeader, BoundsWithEqualWestAndEastLowerTheEast) {
    Tre t;
    t.east = t.west = 0x00010000;
    load(MapFiles("12345678", t));
    ASSERT_EQ(mdb_map_open(ctx_.get(), kFirst), 0);
    EXPECT_EQ(ctx_->bounds.west, 0x00010000);
    // The east bound drops by one unit, from 0x10000 to 0xFFFF, which leaves the west bound above
    // it.
    EXPECT_EQ(ctx_->bounds.east, 0x0000FFFF);
}

TEST_F(TreHeader, OverviewsListTypesWithTheirSubtypes) {
    load(MapFiles("12345678", sample(188, 2005, true, true)));
    ASSERT_EQ(mdb_map_open(ctx_.get(), kFirst), 0);
    std::uint16_t types[8];
    std::uint32_t masks[8];
    unsigned n = 0;
    ASSERT_EQ(mdb_tre_ovw_points(ctx_.get(), types, 8, &n, masks, nullptr, 0, nullptr), 0);
    ASSERT_EQ(n, 3u);
    // Two records of point type 4 with subtypes 1 and 3 give one type.
    EXPECT_EQ(types[0], 4);
    // Bit s stands for subtype s, so subtypes 1 and 3 give 2 + 8 = 0x0A.
    EXPECT_EQ(masks[0], 0x0Au);
    // Extended types follow the plain ones and are moved clear of them, by 256 for points and by
    // 64 for lines.
    EXPECT_EQ(types[1], 2 + 256);
    EXPECT_EQ(masks[1], 1u << 5);
    EXPECT_EQ(types[2], 3 + 256);

    ASSERT_EQ(mdb_tre_ovw_lines(ctx_.get(), types, 8, &n, masks, nullptr, 0, nullptr), 0);
    ASSERT_EQ(n, 3u);
    EXPECT_EQ(types[0], 1);
    EXPECT_EQ(masks[0], 0xFFFFFFFFu) << "no subtype byte";
    EXPECT_EQ(types[2], 1 + 64);

    // From level 1 on, only types that occur at level 1 or above.
    mdb_map_level_sel(ctx_.get(), 22, 0);
    ASSERT_EQ(ctx_->level, 1);
    ASSERT_EQ(mdb_tre_ovw_lines(ctx_.get(), types, 8, &n, masks, nullptr, 0, nullptr), 0);
    // Line type 2 and the extended line type both end at level 0, so only type 1 is left.
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(types[0], 1);

    // A full output reports it.
    mdb_map_level_sel(ctx_.get(), 24, 0);
    EXPECT_EQ(mdb_tre_ovw_points(ctx_.get(), types, 1, &n, masks, nullptr, 0, nullptr), 2);
}

TEST_F(TreHeader, ExtendedEntriesCollectKinds) {
    Tre t = sample(188, 2005, true, false);
    t.ext_flags = 1u << 8; // point overview records carry a kind byte
    // The fourth field is the kind byte. The two records of type 4 share kind byte 2, which comes
    // back as kind 1, and merge into one entry; type 5 with kind byte 0 is listed as a type but
    // gets no entry.
    t.ovw[kPoints] = {{4, 0, 1, 2}, {4, 0, 3, 2}, {5, 0, 0, 0}};
    load(MapFiles("12345678", t));
    ASSERT_EQ(mdb_map_open(ctx_.get(), kFirst), 0);
    std::uint16_t types[8];
    mdb_ovw_ext ext[4];
    unsigned n = 0, m = 0;
    ASSERT_EQ(mdb_tre_ovw_points(ctx_.get(), types, 8, &n, nullptr, ext, 4, &m), 0);
    EXPECT_EQ(n, 2u);
    ASSERT_EQ(m, 1u);
    EXPECT_EQ(ext[0].type, 4);
    EXPECT_EQ(ext[0].kind, 1);
    EXPECT_EQ(ext[0].subtypes, 0x0Au);
}

TEST_F(TreHeader, MissingPlainOverviewIsReported) {
    // The fixture is given overviews, but a 74-byte header has no point overview to offer. The map
    // still opens, and only the request for the list fails.
    load(MapFiles("12345678", sample(74, 2005, true, false)));
    ASSERT_EQ(mdb_map_open(ctx_.get(), kFirst), 0);
    std::uint16_t types[4];
    unsigned n = 0;
    EXPECT_EQ(mdb_tre_ovw_points(ctx_.get(), types, 4, &n, nullptr, nullptr, 0, nullptr), 3);
}

// ---------------------------------------------------------------------------------------------
// Map keys of short headers

struct KeyCase {
    const char *what;
    const char *name;
    std::uint16_t len;
    DateTime created;
    mdb_map_key key;
};

// Names made of digits alone give the number mod 2^18 plus (month mod 4) << 18. Any other name
// gives the minutes since 1 January, counting 31 days to every month: 3 February 04:05 is 47765.
// The last minute of the year is 535679, which wraps to 11391 in 16 bits. A result of 0 becomes
// 0xFFFF. Headers of 120 bytes use the map number instead of either.
const KeyCase kKeys[] = {
    {"digits of the name",
     "12345678",
     116,
     {2005, 6, 15, 12, 30, 45},
     12345678 % 262144 + (2u << 18)},
    {"digits with month 4 adds nothing", "00000007", 100, {2005, 4, 1, 0, 0, 0}, 7},
    {"letters on 1 January at 00:00", "ABCDEFGH", 116, {2005, 1, 1, 0, 0, 0}, 0xFFFF},
    {"letters from the date",
     "MAP0001A",
     116,
     {2005, 2, 3, 4, 5, 0},
     ((1 * 31 + 2) * 24 + 4) * 60 + 5},
    {"letters late in the year wrap to 16 bits",
     "ZZZZZZZZ",
     74,
     {2005, 12, 31, 23, 59, 0},
     ((11 * 31 + 30) * 24 + 23) * 60 + 59 - 0x10000 * 8},
    {"120 bytes take the map number", "ABCDEFGH", 120, {2005, 1, 1, 0, 0, 0}, 0x0123456},
};

class MapKey : public MdbTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(MapKey, ComesFromNameDateOrNumber) {
    const KeyCase &c = GetParam();
    Tre t;
    t.header_len = c.len;
    t.created = c.created;
    // The leading 5 lies in the four bits that are dropped, so the key is 0x0123456.
    t.map_number = 0x50123456;
    MapFiles m(c.name, t);
    load(m);
    ASSERT_EQ(mdb_map_open_files(ctx_.get(), "2:????????", nullptr, kFirst), 0);
    EXPECT_EQ(ctx_->key, c.key);
}

INSTANTIATE_TEST_SUITE_P(Cases, MapKey, ::testing::ValuesIn(kKeys),
                         [](const auto &info) { return test_name(info.param.what); });

TEST_F(MapKey, SmallKeysAreReplacedByTheMapRecordsKey) {
    Tre t;
    // The limit is tested on both sides: 0x000FFFFF is replaced by the key of the map record,
    // while 0x00100000 is kept although its record has a key as well.
    t.map_number = 0x000FFFFF; // below 0x100000
    MapFiles small("11111111", t);
    small.key = 0x00ABCDEF;
    t.map_number = 0x00100000;
    MapFiles large("22222222", t);
    large.key = 0x00ABCDEF;
    load({small, large});
    ASSERT_EQ(mdb_map_open(ctx_.get(), kFirst), 0);
    EXPECT_EQ(ctx_->key, 0x00ABCDEFu);
    mdb_map_ctx other{};
    ASSERT_EQ(mdb_map_open(&other, kFirst + 1), 0);
    EXPECT_EQ(other.key, 0x00100000u);
    // This context is local to the test, so the test closes it itself.
    mdb_map_close(&other);
}

// ---------------------------------------------------------------------------------------------
// Level choice

struct LevelCase {
    const char *what;
    std::vector<TreLevel> levels;
    std::uint8_t res;
    // Positive steps go to more general levels, negative ones to more detailed levels, counting
    // usable levels only.
    int step;
    std::uint8_t level, bits;
};

const std::vector<TreLevel> kThree = {{0, 24, 3}, {1, 22, 2}, {2, 20, 1, true}};
// With level 1 masked, the usable levels are 0, 2 and 3.
const std::vector<TreLevel> kFour = {{0, 24, 4}, {1, 22, 2, true}, {2, 20, 2}, {3, 18, 1}};

// Resolution 21 takes the 22-bit level, the most general one with at least 21 bits. Resolution 10
// would fit the top level of kFour, but that level is reached only by a step, so level 2 is
// chosen. Resolution 22 meets the masked level 1 there and moves on to level 2 with 20 bits, not
// back to level 0.
const LevelCase kLevels[] = {
    {"resolution 21 chooses level 1", kThree, 21, 0, 1, 22},
    {"resolution 22 chooses level 1", kThree, 22, 0, 1, 22},
    {"resolution 24 chooses level 0", kThree, 24, 0, 0, 24},
    {"finer than every level chooses the most detailed", kThree, 30, 0, 0, 24},
    {"coarser than every level never takes the top level", kFour, 10, 0, 2, 20},
    {"a masked level is never chosen", kFour, 22, 0, 2, 20},
    {"step 1 from level 0 skips the masked level", kFour, 24, 1, 2, 20},
    {"step 2 reaches the top level", kFour, 24, 2, 3, 18},
    {"steps beyond the top stop there", kFour, 24, 5, 3, 18},
    {"step -1 from level 2 skips the masked level", kFour, 19, -1, 0, 24},
    {"steps below the bottom stop there", kFour, 19, -4, 0, 24},
    {"levels without subdivisions are skipped", {{0, 24, 0}, {1, 23, 1}, {2, 21, 1}}, 30, 0, 1, 23},
};

class LevelChoice : public MdbTest, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(LevelChoice, ForResolution) {
    const LevelCase &c = GetParam();
    Tre t;
    t.levels = c.levels;
    load(MapFiles("12345678", t));
    ASSERT_EQ(mdb_map_open(ctx_.get(), kFirst), 0);
    // The call returns the bits of the chosen level and also stores its number in the context, so
    // both are checked.
    EXPECT_EQ(mdb_map_level_sel(ctx_.get(), c.res, c.step), c.bits);
    EXPECT_EQ(ctx_->level, c.level);
}

INSTANTIATE_TEST_SUITE_P(Cases, LevelChoice, ::testing::ValuesIn(kLevels),
                         [](const auto &info) { return test_name(info.param.what); });

} // namespace
