// The namesakes of a point through a product index (find 0x4017) when a name is very common:
// only six candidates a result wanted are measured, taken from the maps nearest the position.

#include "MDB/mdb_find_near.h"
#include "MDB/mdb_fixture.h"
#include "MDB/mdb_mdr.h"
#include "mapimg/product.h"
#include "support/scene/scene.h"

#include <cstring>
#include <string>
#include <vector>

namespace mdb_test {
namespace {

namespace scene = tessel::scene;

constexpr std::uint32_t kNear = 0x200, kFar = 0x201;
constexpr std::int32_t kCell = 200; // about 480 m

// N holds the position p and a CAFE twelve cells east of it; F, west of p and its bounds short of
// p, a CAFE seven cells west of p: the nearest CAFE lies in the map that is not nearest.
scene::AsciiMap near_map() {
    scene::AsciiMap m;
    m.cell = kCell;
    m.drawing = {"p           c"};
    m.roads = {{"pc", "NEAR RD"}};
    m.points = {{'c', "CAFE", 0x2A}};
    return m;
}
scene::AsciiMap far_map() {
    scene::AsciiMap m;
    m.cell = kCell;
    m.drawing = {"d  c"};
    m.lon0 -= 10 * kCell * 256;
    m.roads = {{"dc", "FAR RD"}};
    m.points = {{'c', "CAFE", 0x2A}};
    return m;
}

class Namesakes : public MdbTest {
protected:
    void SetUp() override {
        MdbTest::SetUp();
        const scene::AsciiMap maps[2] = {near_map(), far_map()};
        for (int k = 0; k < 2; ++k) {
            scene::SceneMap s = maps[k].build();
            MapFiles f("0000020" + std::to_string(k));
            f.key = k == 0 ? kNear : kFar;
            const RgnMap::Built b = s.rgn.build();
            f.tre = b.tre;
            f.rgn = b.rgn;
            f.lbl = s.lbl.build();
            f.net = s.net;
            f.listed = s.listed; // the maps' bounds tell which is nearer
            files_.push_back(f);
        }
        load(files_);
        const auto p = maps[0].node('p');
        pos_ = {p.lat, p.lon};
        const auto w = maps[1].node('d');
        inside_far_ = {w.lat, w.lon};
        for (int k = 0; k < 2; ++k)
            ASSERT_TRUE(cafe(static_cast<mdb_map_id>(kFirst + k), &cafe_[k])) << k;
    }
    void TearDown() override {
        for (mdb_mdr_ctx &x : x_)
            mdb_mdr_close(&x);
        MdbTest::TearDown();
    }

    // The CAFE point of a map.
    struct Found {
        mdb_obj_id id = 0;
        std::uint32_t label = 0;
    };
    bool cafe(mdb_map_id id, Found *out) {
        mdb_map_ctx *ctx = ctx_.get();
        if (mdb_map_open(ctx, id) != 0)
            return false;
        ctx->search = ctx->bounds;
        utl_pos_sc pts[4];
        mdb_rgn_obj o{};
        o.points = pts;
        bool found = false;
        for (int rc = mdb_rgn_pnt_first(ctx, &o, 0, nullptr); rc == 0 || rc == 2;
             rc = mdb_rgn_pnt_next(ctx, &o, 0, nullptr)) {
            char text[151] = {};
            mdb_rgn_obj copy = o;
            if (rc == 0 && mdb_obj_lbl_get(ctx, &copy, MDB_LBL_POINT, text, sizeof text, 0) == 0 &&
                std::strcmp(text, "CAFE") == 0) {
                *out = {o.id, o.label & 0x3FFFFF};
                found = true;
                break;
            }
        }
        mdb_map_close(ctx);
        return found;
    }

    // Product indexes, one for each count given: each lists the far map's CAFE once and then the
    // near map's that many times (one point listed again and again stands for as many namesakes).
    void indexes(const std::vector<std::uint32_t> &nears) {
        for (mdb_mdr_ctx &x : x_)
            mdb_mdr_close(&x);
        extra_.clear();
        const auto ref = [](mdb_obj_id id) { return (id & 0xFF) | (id >> 16) << 8; };
        for (std::size_t i = 0; i < nears.size(); ++i) {
            Mdr m;
            m.maps({kNear, kFar});
            std::vector<tessel::mapimg::MdrPoint> points;
            points.push_back({2, ref(cafe_[1].id), cafe_[1].label, 0, 0});
            for (std::uint32_t k = 0; k < nears[i]; ++k)
                points.push_back({1, ref(cafe_[0].id), cafe_[0].label, 0, 0});
            m.points(points);
            Mdr::CategoryGroup food;
            food.category = mdb_obj_type_cat(0x2A, 2);
            for (std::uint32_t r = 1; r <= points.size(); ++r)
                food.points.push_back({0, {r, true}});
            m.categories({food});
            extra_.push_back({"PRODUCT" + std::to_string(i) + ".MDR", m.build()});
        }
        load(files_);
        for (std::size_t i = 0; i < nears.size(); ++i) {
            const std::string name = "2:PRODUCT" + std::to_string(i);
            ASSERT_EQ(mdb_mdr_open(&x_[i], name.c_str(), nullptr, MDB_NO_MAP), 0);
            x_[i].map_ctx = ctx_.get();
        }
        env_.ctx = ctx_.get();
        env_.idx = x_;
        env_.n = static_cast<std::uint8_t>(nears.size());
    }

    // The maps (by key) of the namesakes of the near map's CAFE nearest a position.
    std::vector<std::uint32_t> namesakes(const utl_pos_sc &at, std::uint32_t want) {
        const std::uint16_t type = 0x2A;
        mdb_obj_key keys[2];
        for (mdb_obj_key &key : keys) {
            mdb_obj_key_empty(&key);
            key.map_key = kNear;
            key.ref = cafe_[0].id;
            key.type = 0x14;
        }
        std::uint32_t n = 0;
        utl_pos_sc pos = at;
        mdb_find_req17 req{1, &type, nullptr, want, &n, &pos, keys, 0, nullptr, 0};
        std::vector<mdb_find_res> res(want);
        EXPECT_EQ(mdb_find_x17(&req, res.data(), &env_), 0);
        std::vector<std::uint32_t> maps;
        for (std::uint32_t k = 0; k < n; ++k)
            maps.push_back(res[k].map_key);
        return maps;
    }

    std::vector<MapFiles> files_;
    Found cafe_[2];
    utl_pos_sc pos_{}, inside_far_{};
    mdb_mdr_ctx x_[2] = {};
    mdb_find_env env_{};
};

// 3 000 namesakes and ten results wanted: sixty candidates of the nearest maps are measured, so
// the far map's CAFE, though nearer the position, is not; from inside the far map it comes first.
TEST_F(Namesakes, OnlySixCandidatesAResultFromTheNearestMaps) {
    indexes({2999});
    EXPECT_EQ(namesakes(pos_, 10), (std::vector<std::uint32_t>{kNear}));
    EXPECT_EQ(namesakes(inside_far_, 10), (std::vector<std::uint32_t>{kFar, kNear}));
    // Few enough namesakes to measure them all: the nearest first.
    indexes({59});
    EXPECT_EQ(namesakes(pos_, 10), (std::vector<std::uint32_t>{kFar, kNear}));
}

// Two indexes give one list by distance: what the first leaves unmeasured the second finds, and
// a point both list stands once.
TEST_F(Namesakes, TwoIndexesGiveOneList) {
    indexes({2999, 1});
    EXPECT_EQ(namesakes(pos_, 10), (std::vector<std::uint32_t>{kFar, kNear}));
    EXPECT_EQ(namesakes(pos_, 1), (std::vector<std::uint32_t>{kFar}));
}

} // namespace
} // namespace mdb_test
