// The limits of a subdivision, made small so that Monaco runs into them everywhere: subdivisions
// split until they hold few enough objects and lines, long lines are split and large areas cut
// into records of few enough points (and still cover what they covered), and a map that would
// need too many subdivisions is refused.

#include "osm2img_fixture.h"

#include "compile.h"

namespace {

using namespace osm2img_test;
using tessel::osm2img::compile;
using tessel::osm2img::Options;

Options monaco() {
    Options o;
    o.input.path = monaco_pbf().string();
    o.poly = monaco_poly().string();
    o.threads = 1;
    return o;
}

class Limits : public MapsTest {};

TEST_F(Limits, SmallLimitsSplitSubdivisionsAndRecords) {
    Options o = monaco();
    o.limits.objects = 40;
    o.limits.lines = 30;
    o.limits.points_per_record = 30;
    TempDir dir;
    tessel::osm2img::write_output(compile(o), dir.path.string());
    load(dir.path);
    for (const unsigned slot : {1u, 2u}) {
        open(slot);
        for (unsigned level = 0; level + 1 < MDB_LEVELS && ctx_->tre.res[level]; ++level) {
            if (ctx_->tre.level_mask & (1u << level))
                break; // the empty top level
            SCOPED_TRACE("map " + std::to_string(slot) + " level " + std::to_string(level));
            std::map<std::uint16_t, std::array<unsigned, 3>> per_sub;
            for (const auto &objects_of_kind : walk(static_cast<std::uint8_t>(level)))
                for (const auto &[id, w] : objects_of_kind) {
                    EXPECT_LE(w.pts.size(), 30u);
                    ++per_sub[static_cast<std::uint16_t>(id >> 16)][w.kind];
                }
            for (const auto &[n, c] : per_sub) {
                EXPECT_LE(c[0] + c[1] + c[2], 40u) << "subdivision " << n;
                EXPECT_LE(c[MDB_LINES], 30u) << "subdivision " << n;
            }
        }
    }
    // The sea, cut into many small records, still covers the sea and only the sea.
    open(2);
    EXPECT_EQ(areas_at(0, 0x28, 7.44, 43.72), 1u);
    EXPECT_EQ(areas_at(0, 0x28, 7.4277, 43.7394), 0u);
}

TEST_F(Limits, AMapThatNeedsTooManySubdivisionsIsRefused) {
    Options o = monaco();
    o.limits.subdivisions = 20;
    try {
        compile(o);
        FAIL() << "compiled";
    } catch (const std::runtime_error &e) {
        EXPECT_NE(std::string(e.what()).find("subdivisions"), std::string::npos) << e.what();
    }
}

} // namespace
