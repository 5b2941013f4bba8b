// Positions at a bearing and distance against plane trigonometry in long double, and the search
// events a state reports to its progress callback.

#include "RTE/rte_state.h"
#include "UTL/utl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <tuple>
#include <vector>

namespace {

constexpr long double kPi = 3.141592653589793238462643383279502884L;

// Gives each test a freshly initialised state over its own buffer. The state keeps using `prm_`
// after `mdb_rte_state_init`: the event test changes a parameter later and expects the state to
// follow. `prm_` and `buffer_` must therefore stay in place as long as `state_` is used.
class SearchServices : public ::testing::Test {
protected:
    void SetUp() override {
        mdb_rte_prm_dflt(&prm_);
        buffer_.assign(64 * 1024, 0);
        ASSERT_EQ(mdb_rte_state_init(&state_, &prm_, buffer_.data(),
                                     static_cast<std::uint32_t>(buffer_.size()), 16),
                  0);
    }
    mdb_rte_prm prm_{};
    mdb_rte_state state_{};
    std::vector<std::uint8_t> buffer_;
};

TEST_F(SearchServices, PositionsAtABearingFollowTheCompassInEveryQuadrant) {
    struct Place {
        double lat_deg;
        std::uint32_t metres;
    } places[] = {{0.0, 1000}, {43.73, 10}, {43.73, 250000}, {-33.9, 5000}, {70.0, 80000}};
    for (const Place &p : places) {
        // Positions are signed 32-bit semicircles, 2^31 to 180 degrees, so 45 degrees is
        // 0x20000000.
        const utl_pos_sc from{static_cast<std::int32_t>(p.lat_deg / 180.0 * 2147483648.0),
                              static_cast<std::int32_t>(7.42 / 180.0 * 2147483648.0)};
        // Must come before `mdb_rte_pos_at`, which takes its longitude scale from the state.
        // Passing the same latitude twice makes the mean the place's own latitude.
        mdb_rte_mid_lat(&state_, from.lat, from.lat);
        // The longitude scale the search uses: the Q31 cosine of the mean latitude.
        const long double cos_mid = static_cast<long double>(state_.cos_mid) / 2147483648.0L;
        // A bearing is a byte with 256 steps to the circle, so 64 is east. Steps of 4 hit the
        // table's entries exactly, which keeps bearing rounding out of the tolerance.
        for (unsigned b = 0; b < 256; b += 4) {
            SCOPED_TRACE(testing::Message()
                         << p.lat_deg << " deg, " << p.metres << " m, bearing " << b);
            utl_pos_sc got{};
            mdb_rte_pos_at(&state_, &from, static_cast<std::uint8_t>(b), p.metres, &got);
            const long double a = static_cast<long double>(b) * kPi / 128.0L;
            const long double step = static_cast<long double>(p.metres) * 107.0L;
            const long double want_lat = from.lat + step * std::cos(a);
            // A metre east spans more longitude away from the equator. At 70 degrees the cosine is
            // about 0.342, so 80000 m due east is 8,560,000 semicircles before the division and
            // about 25 million after it.
            const long double want_lon = from.lon + step * std::sin(a) / cos_mid;
            // Each Q31 product truncates a unit of metres before the scale of 107 semicircles.
            const long double tol = 3 * 107.0L / cos_mid + 1e-7L * step / cos_mid;
            EXPECT_NEAR(static_cast<double>(got.lat), static_cast<double>(want_lat),
                        static_cast<double>(tol));
            EXPECT_NEAR(static_cast<double>(got.lon), static_cast<double>(want_lon),
                        static_cast<double>(tol));
        }
    }
}

TEST_F(SearchServices, BearingsBetweenTableStepsTakeTheStepTowardsTheNearerAxis) {
    const utl_pos_sc from{0x1F000000, 0x05000000};
    mdb_rte_mid_lat(&state_, from.lat, from.lat);
    // The table holds every fourth bearing; a bearing in between takes the entry on the side of
    // the north-south axis within its quadrant.
    struct Case {
        // Worked cases: 65 lies 63 short of south (128), 63 drops to the entry 60, and 128 - 60
        // gives 68. 193 lies 63 short of north (256) and gives 196 in the same way. 255 is 1 short
        // of north, drops to 0 and wraps to bearing 0.
        std::uint8_t bearing, same_as;
    } cases[] = {{1, 0},     {3, 0},     {63, 60},        {65, 128 - 60}, {127, 128},
                 {129, 128}, {191, 188}, {193, 256 - 60}, {255, 0}};
    for (const Case &c : cases) {
        utl_pos_sc a{}, b{};
        mdb_rte_pos_at(&state_, &from, c.bearing, 3000, &a);
        mdb_rte_pos_at(&state_, &from, c.same_as, 3000, &b);
        // Exact equality is right here: both bearings use the same table entry, so the integer
        // results can't differ.
        EXPECT_EQ(a.lat, b.lat) << int{c.bearing};
        EXPECT_EQ(a.lon, b.lon) << int{c.bearing};
    }
    // Distance 0 stays put; positions wrap at the date line.
    utl_pos_sc same{};
    mdb_rte_pos_at(&state_, &from, 77, 0, &same);
    EXPECT_EQ(same.lat, from.lat);
    EXPECT_EQ(same.lon, from.lon);
    // 256 semicircles short of the date line, so 100 m east (10700 semicircles) crosses it.
    const utl_pos_sc east_edge{0, 0x7FFFFF00};
    // The scale still belongs to the latitude of `from`; it has to be set again for the equator
    // before the next position.
    mdb_rte_mid_lat(&state_, 0, 0);
    utl_pos_sc over{};
    mdb_rte_pos_at(&state_, &east_edge, 64, 100, &over);
    EXPECT_LT(over.lon, 0) << "the step east wraps into the western hemisphere";
    // Unsigned subtraction is modulo 2^32 and so measures the step across the wrap: 0x800028CC -
    // 0x7FFFFF00 is 10700.
    EXPECT_NEAR(static_cast<double>(static_cast<std::uint32_t>(over.lon) - 0x7FFFFF00u),
                100 * 107.0, 2 * 107.0);
    EXPECT_EQ(over.lat, 0);
}

struct Event {
    std::uint8_t kind, percent;
    mdb_rte_node_ref first, second;
};

// Keeps what the callback receives. `call` is static to fit a plain function pointer and finds its
// recorder through `arg`. It copies both nodes, so the checks don't rely on the pointers after the
// call, and it needs both to be non-null even when an event has no second node.
struct Recorder {
    std::vector<Event> events;
    bool answer = true;
    static bool call(std::uint8_t kind, const mdb_rte_node_ref *a, const mdb_rte_node_ref *b,
                     std::uint8_t percent, void *arg) {
        auto *r = static_cast<Recorder *>(arg);
        r->events.push_back({kind, percent, *a, *b});
        return r->answer;
    }
};

TEST_F(SearchServices, SearchEventsNameTheirNodesByMapKeyAndOffset) {
    mdb_rte_map_ent maps[2]{};
    maps[0].key = 0x00A5C100;
    maps[1].key = 0x00C17100;
    // The slots are filled by hand with pointers to the local entries, so no map has to be opened.
    state_.slots[0] = &maps[0];
    state_.slots[1] = &maps[1];
    state_.slot_count = 2;
    Recorder rec;
    state_.progress = &Recorder::call;
    state_.progress_arg = &rec;
    state_.percent = 42;

    // The defaults report progress only: events reach no callback.
    EXPECT_EQ(mdb_rte_cb_node(&state_, 1, 0x00000010, nullptr), 0);
    EXPECT_TRUE(rec.events.empty());

    prm_.progress_only = 0;
    // A node key holds the slot in its top 8 bits and the node's offset in the low 24: 0x01123456
    // is offset 0x123456 in slot 1, and this key is offset 0xABCDEF in slot 0.
    const mdb_rte_node_key second = 0x00ABCDEF;
    EXPECT_EQ(mdb_rte_cb_node(&state_, 3, 0x01123456, &second), 0);
    EXPECT_EQ(mdb_rte_cb_node(&state_, 0, 0x00000010, nullptr), 0);
    EXPECT_EQ(mdb_rte_cb_node(&state_, 6, 0x05000001, nullptr), 0) << "slot 5 is not in use";
    rec.answer = false;
    EXPECT_EQ(mdb_rte_cb_node(&state_, 1, 0x00000020, nullptr), 1) << "the callback stops";
    // Fatal on a mismatch, because the loop below indexes `rec.events` by the expected rows.
    ASSERT_EQ(rec.events.size(), 4u);

    struct Want {
        std::uint8_t kind;
        mdb_map_key key1;
        std::uint32_t node1;
        mdb_map_key key2;
        std::uint32_t node2;
    } want[] = {{3, 0x00C17100, 0x123456, 0x00A5C100, 0xABCDEF},
                {0, 0x00A5C100, 0x10, 0, 0xFFFFFF},
                {6, 0, 0x000001, 0, 0xFFFFFF},
                {1, 0x00A5C100, 0x20, 0, 0xFFFFFF}};
    for (std::size_t i = 0; i < std::size(want); ++i) {
        const Event &e = rec.events[i];
        const Want &w = want[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(e.kind, w.kind);
        EXPECT_EQ(e.percent, 42);
        for (const auto &[ref, key, node] :
             {std::tuple(e.first, w.key1, w.node1), std::tuple(e.second, w.key2, w.node2)}) {
            EXPECT_EQ(ref.key, key);
            EXPECT_EQ(ref.obj, 0xFFFF);
            EXPECT_EQ(ref.obj_hi, 0xFF);
            // The 24-bit offset is split: 0x123456 arrives as 0x3456 in `node_lo` and 0x12 in
            // `node_hi`.
            EXPECT_EQ(ref.node_lo | std::uint32_t{ref.node_hi} << 16, node);
        }
        EXPECT_EQ(e.first.zero, 0);
        EXPECT_EQ(e.first.word, 0u);
    }

    // Without a callback nothing is reported and the search goes on.
    state_.progress = nullptr;
    // `rec.answer` is still false, so a call that reached the recorder would return 1; 0 shows
    // that none was made.
    EXPECT_EQ(mdb_rte_cb_node(&state_, 1, 0x10, nullptr), 0);
}

} // namespace
