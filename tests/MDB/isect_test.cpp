// Where streets of two names meet in one drawn map: shared vertices found once, crossings only
// when asked, one result per position, road 1 always of the first name, and the place and
// postal-code filters on the first road's sides.

#include "FIL/fil_test_util.h"
#include "MDB/mdb.h"
#include "MDB/mdb_isect.h"
#include "RTE/rte_net.h"
#include "support/scene/scene.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace scene = tessel::scene;

constexpr std::uint32_t kNone = 0xFFFFFFFF;

// Main St runs a-b-c as two road records, Elm St meets it at b and runs on to e, Oak Ave crosses
// Main St between c and d without a vertex of its own there, and Pine Rd leaves Elm St at e.
//
//               q
//   a-----b--c--+--d
//         |     |
//         |     p
//         e---f
scene::AsciiMap drawn() {
    scene::AsciiMap m;
    m.drawing = {
        "            q   ", //
        "a-----b--c--+--d", //
        "      |     |   ", //
        "      |     p   ", //
        "      e---f     ",
    };
    m.roads = {{"ab", "MAIN ST"},
               {"bcd", "MAIN ST"},
               {"be", "ELM ST"},
               {"qp", "OAK AVE"},
               {"ef", "PINE RD"}};
    return m;
}

class Isect : public fil_test::FilTest {
protected:
    void SetUp() override {
        FilTest::SetUp();
        map_ = drawn();
        built_ = map_.build();
        scene::load(device_, {}, {built_}, &loaded_);
        ASSERT_EQ(mdb_map_open(ctx_.get(), 0x2000), 0);
    }
    void TearDown() override {
        mdb_map_close(ctx_.get());
        mdb_lst_clear();
        FilTest::TearDown();
    }
    // The label of drawn road i.
    std::uint32_t label(std::size_t i) {
        mdb_net_road_rec rec{};
        rec.road = built_.road_refs.at(i);
        EXPECT_EQ(mdb_net_road_read(ctx_.get(), &rec, 0, nullptr, 0), 0);
        return rec.labels[0].lbl;
    }
    std::vector<mdb_isect_match> find(std::size_t r1, std::size_t r2, bool crossing = false,
                                      int *status = nullptr) {
        mdb_isect_req q{label(r1), label(r2), kNone, 0, kNone, 3};
        mdb_isect_match res[25];
        const int rc =
            mdb_isect_roads(ctx_.get(), &q, res, 25 | (crossing ? MDB_ISECT_CROSSING : 0), 0);
        if (status)
            *status = rc;
        else
            EXPECT_EQ(rc, 0);
        std::vector<mdb_isect_match> out;
        for (const mdb_isect_match &m : res)
            if (m.rank != 0xFF)
                out.push_back(m);
        return out;
    }
    utl_pos_sc at(char c) const {
        const auto p = map_.node(c);
        return {p.lat, p.lon};
    }

    scene::AsciiMap map_;
    scene::SceneMap built_;
    scene::Loaded loaded_;
    std::unique_ptr<mdb_map_ctx> ctx_ = std::make_unique<mdb_map_ctx>();
};

TEST_F(Isect, SharedVertexOnceWithRoadOneOfTheFirstName) {
    // Both of Main St's records end or start at b: one result there, whichever pair found it.
    for (const bool crossing : {false, true}) {
        SCOPED_TRACE(crossing);
        const auto r = find(0, 2, crossing);
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].lat, at('b').lat & ~0xFF);
        EXPECT_EQ(r[0].lon, at('b').lon);
        EXPECT_EQ(r[0].label1, label(0));
        EXPECT_EQ(r[0].label2, label(2));
        EXPECT_EQ(r[0].rank, 0);
        EXPECT_EQ(r[0].crossing, 0);
        // The other way round, Elm St (one road) is road 1 although Main St has more roads.
        const auto back = find(2, 0, crossing);
        ASSERT_EQ(back.size(), 1u);
        EXPECT_EQ(back[0].label1, label(2));
        EXPECT_EQ(back[0].label2, label(0));
        EXPECT_EQ(back[0].dir1, 6) << "Elm St leaves b to the south";
    }
    const auto pine = find(2, 4);
    ASSERT_EQ(pine.size(), 1u);
    EXPECT_EQ(pine[0].lon, at('e').lon);
}

TEST_F(Isect, CrossingsOnlyInCrossingMode) {
    EXPECT_TRUE(find(0, 3).empty());
    const auto r = find(0, 3, true);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].crossing, 1);
    EXPECT_EQ(r[0].lon, at('q').lon);
    EXPECT_EQ(r[0].lat, at('c').lat & ~0xFF);
    EXPECT_EQ(r[0].label1, label(0));
}

TEST_F(Isect, NamesThatNeverMeetOrAreEqualGiveNothing) {
    EXPECT_TRUE(find(3, 4, true).empty());
    EXPECT_TRUE(find(0, 1, true).empty()) << "one name twice";
}

} // namespace
