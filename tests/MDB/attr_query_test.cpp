// The attribute query's dispatch: empty markers and their test for every id, the limit of one
// query, the ids that stand for an object type of their own, the broadcasts to every handler, and
// the area names of the storage locations.

#include "MDB/obj_fixture.h"

#include "MDB/mdb_ext.h"
#include "MDB/mdb_find.h"
#include "MDB/mdb_smbl.h"
#include "UTL/utl_le.h"
#include "mapimg/lbl.h"

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace obj_test;

// A destination that shows what the preset wrote and that it wrote nothing past the value.
struct Dest {
    alignas(16) std::array<std::uint8_t, 96> bytes;
    char text[8] = "old";
    mdb_ext_text_val item{text, 7, 7, 7, 0};
    mdb_attr_size size{4, 0, 0, 0};
    mdb_attr_req req{};

    explicit Dest(std::uint32_t id) {
        bytes.fill(0x5A);
        req = {id, &size, id == 120 || id == 121 ? static_cast<void *>(&item) : bytes.data()};
    }
};

TEST(AttrPreset, EveryIdHoldsItsMarkerAfterThePreset) {
    for (std::uint32_t id = 0; id < 128; ++id) {
        Dest d(id);
        mdb_attr_preset(1, &d.req, 0);
        EXPECT_EQ(mdb_attr_is_empty(&d.req), id != 25) << id;
        // The widest value is a key array of size elements.
        for (std::size_t k = 64; k < d.bytes.size(); ++k)
            ASSERT_EQ(d.bytes[k], 0x5A) << id << " wrote past its value";
    }
    Dest sym(25);
    mdb_attr_preset(1, &sym.req, 0);
    EXPECT_EQ(*reinterpret_cast<std::uint16_t *>(sym.bytes.data()), MDB_SMBL_DEFAULT);
}

// Values next to their markers read as values.
TEST(AttrPreset, ValuesBesideTheMarkersAreNotEmpty) {
    struct Case {
        std::uint32_t id;
        unsigned at;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {5, 0, {'A'}},
        {24, 0, {0, 0, 0, 0}},        // latitude 0 is a place
        {29, 0, {7}},                 // speed class 7
        {90, 0, {0xFE}},              // subtype
        {92, 0, {0xFE, 0xFF}},        // map type
        {99, 0, {0, 0, 0, 0}},        // reference 0
        {110, 8, {0, 0, 0, 0}},       // third distance given
        {33, 0, {8, 0}},              // product class 8
        {100, 0, {2, 0}},             // offset 2
        {63, 0, {0, 0, 0, 0x3F}},     // 0.5
        {117, 0, {0, 0, 0x80, 0x3F}}, // 1.0
        {16, 3 * 16, {1, 0, 0, 0}},   // the last of four keys
        {44, 5, {0}},                 // a sector's range
        {113, 4, {0}},                // the item byte
    };
    for (const Case &c : cases) {
        Dest d(c.id);
        mdb_attr_preset(1, &d.req, 0);
        std::memcpy(d.bytes.data() + c.at, c.bytes.data(), c.bytes.size());
        EXPECT_FALSE(mdb_attr_is_empty(&d.req)) << c.id;
    }
    Dest item(121);
    mdb_attr_preset(1, &item.req, 0);
    EXPECT_STREQ(item.text, "");
    item.item.status = 0;
    EXPECT_FALSE(mdb_attr_is_empty(&item.req)) << "an item delivered";
}

TEST(AttrPreset, SkippedEntriesAndNullDestinationsStay) {
    Dest a(24), b(24);
    mdb_attr_req reqs[3] = {a.req, {24, nullptr, nullptr}, b.req};
    mdb_attr_preset(3, reqs, 1u << 2);
    EXPECT_TRUE(mdb_attr_is_empty(&reqs[0]));
    EXPECT_EQ(b.bytes[0], 0x5A);
}

class AttrQuery : public ObjTest {
protected:
    // n requests for the name, each into its own 8-byte buffer.
    struct Names {
        std::vector<std::array<char, 8>> out;
        mdb_attr_size size{8, 0, 0, 0};
        std::vector<mdb_attr_req> reqs;
        explicit Names(unsigned n) : out(n) {
            for (auto &o : out) {
                std::memcpy(o.data(), "stale", 6);
                reqs.push_back({89, &size, o.data()});
            }
        }
    };
};

TEST_F(AttrQuery, AtMostThirtyTwoEntries) {
    load(MapFiles{});
    g_live[7].name = "CAFE";
    const mdb_obj_key k = key(5, 7);
    for (unsigned n : {31u, 32u, 33u}) {
        SCOPED_TRACE(n);
        Names q(n);
        EXPECT_EQ(mdb_obj_attr_query(&k, n, q.reqs.data()), n <= 32 ? 0 : 1);
        for (const auto &o : q.out)
            EXPECT_STREQ(o.data(), n <= 32 ? "CAFE" : "") << "a refused query leaves markers";
    }
    Names none(1);
    EXPECT_EQ(mdb_obj_attr_query(&k, 0, none.reqs.data()), 0);
    EXPECT_STREQ(none.out[0].data(), "stale") << "no entry, nothing written";
    const mdb_obj_key nomap = key(5, 7, 0);
    EXPECT_EQ(mdb_obj_get_attr(&nomap, 1, none.reqs.data()), 1);
    const mdb_obj_key unlisted = key(5, 7, 0x00FEDCBA);
    EXPECT_EQ(mdb_obj_get_attr(&unlisted, 1, none.reqs.data()), 1);
}

// What a handler put into a row saw last.
std::vector<std::uint8_t> g_types;
std::uint32_t seen(mdb_obj_key *key, std::uint32_t count, std::uint32_t, std::uint32_t *served,
                   mdb_attr_req *, mdb_find_state *) {
    g_types.push_back(key->type);
    *served = (1u << count) - 1;
    return 0;
}

TEST_F(AttrQuery, FirstIdsThatStandForATypeOfTheirOwn) {
    load(MapFiles{});
    g_live[7].name = "CAFE";
    for (std::uint16_t t : {0x1B, 0x1C, 0x1D})
        mdb_attr_tbl_set(t, &seen);
    const mdb_obj_key k = key(5, 7);
    std::uint16_t value[8] = {};
    mdb_attr_size size{8, 0, 0, 0};
    for (std::uint32_t id : {127u, 100u, 109u}) {
        g_types.clear();
        mdb_attr_req q[2] = {{id, &size, value}, {89, &size, value}};
        EXPECT_EQ(mdb_obj_get_attr(&k, 2, q), 0) << id;
        EXPECT_EQ(g_types,
                  (std::vector<std::uint8_t>{static_cast<std::uint8_t>(id == 127   ? 0x1B
                                                                       : id == 100 ? 0x1C
                                                                                   : 0x1D)}))
            << id << ": one call serves both entries";
    }
    mdb_attr_req first4[2] = {{4, &size, value}, {89, &size, value}};
    EXPECT_EQ(mdb_obj_get_attr(&k, 2, first4), 1) << "no handler for the type 4 stands for";
    for (std::uint16_t t : {0x1B, 0x1C, 0x1D})
        mdb_attr_tbl_set(t, nullptr);
}

// Every row's handler, told apart by the row it was put into.
std::vector<std::pair<unsigned, std::uint32_t>> g_bcast;
template <unsigned Row>
std::uint32_t row_handler(mdb_obj_key *key, std::uint32_t count, std::uint32_t index,
                          std::uint32_t *, mdb_attr_req *requests, mdb_find_state *state) {
    EXPECT_EQ(key->map_key, 0u);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(index, 0u);
    EXPECT_EQ(state, nullptr);
    EXPECT_EQ(requests[0].value, nullptr);
    g_bcast.emplace_back(Row, requests[0].id);
    return 1;
}
template <unsigned... Rows>
constexpr std::array<mdb_attr_fn, sizeof...(Rows)>
row_handlers(std::integer_sequence<unsigned, Rows...>) {
    return {&row_handler<Rows>...};
}

TEST_F(AttrQuery, BroadcastsReachEveryRowOnce) {
    constexpr std::uint16_t kTypes[] = {1,    2,    3,    4,      5,    6,      7,      8,    9,
                                        0xA,  0xB,  0xC,  0xD,    0xE,  0xF,    0x18,   0x10, 0x11,
                                        0x12, 0x13, 0x1B, 0x401B, 0x14, 0x15,   0x19,   0x16, 0x17,
                                        0x1C, 0x1D, 0x20, 0x1F,   0x21, 0x4019, 0x4018, 0x1E};
    constexpr auto fns = row_handlers(std::make_integer_sequence<unsigned, std::size(kTypes)>{});
    for (unsigned i = 0; i < std::size(kTypes); ++i)
        ASSERT_TRUE(mdb_attr_tbl_set(kTypes[i], fns[i])) << i;
    EXPECT_FALSE(mdb_attr_tbl_set(0x23, fns[0])) << "no row";
    for (std::uint32_t id : {1u, 0u}) {
        g_bcast.clear();
        id == 1 ? mdb_attr_bcast_start() : mdb_attr_bcast_reset();
        ASSERT_EQ(g_bcast.size(), std::size(kTypes));
        for (unsigned i = 0; i < g_bcast.size(); ++i)
            EXPECT_EQ(g_bcast[i], std::make_pair(i, id)) << "in table order";
    }
    for (std::uint16_t t : kTypes)
        mdb_attr_tbl_set(t, nullptr);
    // The built-in handlers take the broadcast without a map or an environment.
    mdb_attr_bcast_start();
    mdb_attr_bcast_reset();
}

// The map texts of the slot's map list name the areas; the map whose label subfile holds each.
TEST_F(AttrQuery, AreaNamesOfTheStorageLocations) {
    tessel::mapimg::Lbl lbl;
    const std::uint32_t alpha = lbl.labels.add("ALPHA");
    const std::uint32_t split = lbl.labels.add_raw({'N', 'O', 'R', 'D', 0x1F, 'G', 'A', 'U', 0});
    const std::uint32_t tail = lbl.labels.add_raw({'O', 'S', 'T', 0x1F, 0});
    MapFiles f;
    f.lbl = lbl.build();
    load(f);
    const std::uint32_t refs[4] = {alpha, split, alpha, tail};
    list_[1] = static_cast<std::uint8_t>(0xA0 | 4);
    for (unsigned i = 0; i < 4; ++i) {
        utl_le_put32(list_.data() + 16 + 8 * i, refs[i]);
        utl_le_put32(list_.data() + 20 + 8 * i, f.key);
    }
    relink();
    std::array<std::array<char, 12>, 5> out{};
    mdb_attr_size size{12, 0, 0, 0};
    std::vector<mdb_attr_req> q;
    for (auto &o : out) {
        o.fill('x');
        q.push_back({10, &size, o.data()});
    }
    const mdb_obj_key none = key(0, 0, 0);
    ASSERT_EQ(mdb_obj_attr_query(&none, 5, q.data()), 0);
    EXPECT_STREQ(out[0].data(), "ALPHA");
    EXPECT_STREQ(out[1].data(), "GAU, NORD") << "the part after the mark first";
    EXPECT_STREQ(out[2].data(), "") << "a name given before";
    EXPECT_STREQ(out[3].data(), "OST") << "nothing after the mark";
    EXPECT_STREQ(out[4].data(), "") << "no fifth area";
    // Cut to the destination.
    mdb_attr_size small{4, 0, 0, 0};
    mdb_attr_req one{10, &small, out[0].data()};
    ASSERT_EQ(mdb_obj_attr_query(&none, 1, &one), 0);
    EXPECT_STREQ(out[0].data(), "ALP");
    // Only the current location: slot 2 is not the current one here.
    mdb_attr_size current{12, 0, 0x10, 0};
    mdb_attr_req cur{10, &current, out[0].data()};
    EXPECT_EQ(mdb_obj_attr_query(&none, 1, &cur), 0);
    EXPECT_EQ(mdb_map_cur_loc_on(0x2000) ? std::string("ALPHA") : std::string(""), out[0].data());
}

} // namespace
