// The nearest finders through the find entry on the compiled maps of Monaco and Harrisburg,
// against the reference reading of their extracts: nearest cities and points of a type in flat
// distance order, and the meetings of node-sharing streets at their nodes.

#include "compiled_fixture.h"

#include "MDB/mdb_addr.h"
#include "MDB/mdb_find_near.h"
#include "MDB/mdb_lbl.h"
#include "MDB/mdb_lfind.h"
#include "MDB/mdb_rgn.h"
#include "RTE/rte_near.h"
#include "RTE/rte_net.h"
#include "support/device/device.h"
#include "support/map_world.h"
#include "support/osmref/osmref.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>

#include <unistd.h>

namespace {

using namespace bld_test;
using compiled_test::sc;
namespace fs = std::filesystem;
namespace ref = tessel::test::osmref;

// Positions are 32-bit integers in which 180 degrees is 2^31, so a degree is about 11930465 units.
// The tests divide by this to turn map positions back into degrees.
constexpr double kSc = 2147483648.0 / 180.0;

// One point as the tests compare it, either found in a map or taken from the extract. Extract
// points keep grid at 0, and agree takes the tolerance from the found side alone.
struct Near {
    std::uint32_t dist;
    std::string name;
    std::uint32_t grid = 0; // the found point's map grid: its position may be off by that much
};

// The flat distance the finders measure: the longitude difference scaled by the cosine of the
// mean latitude.
std::uint32_t flat(const utl_pos_sc &c, const utl_pos_sc &p) {
    // Each latitude is halved before the sum, because two latitudes above 45 degrees would add up
    // to more than 32 signed bits hold.
    std::int32_t cosv = mth_sc_cos((c.lat >> 1) + (p.lat >> 1));
    // The longitudes are subtracted unsigned so that the difference wraps at the 180 degree
    // meridian: from 0x7FFFFFFF to 0x80000000 it is 1, not almost a full turn.
    return mth_q31_hypot(static_cast<std::int32_t>(static_cast<std::uint32_t>(p.lon) -
                                                   static_cast<std::uint32_t>(c.lon)),
                         p.lat - c.lat, cosv == 0 ? 1 : cosv);
}

// Tests build a scan from the extract, run a find, pass its results through read and hand both
// lists to agree. read works on the fixture's context and leaves its map closed, so a test that
// needs a map afterwards has to open it again.
class FindNearCompiled : public compiled_test::CompiledMaps {
protected:
    // The results' names and distances, read from their maps.
    std::vector<Near> read(const utl_pos_sc &c, const mdb_find_res *res, std::uint32_t n) {
        std::vector<Near> out;
        for (std::uint32_t k = 0; k < n; ++k) {
            // A result whose map or object can't be read stays in the list with the greatest
            // distance. The count and the ranks then still match the results, and the comparison
            // fails at that rank under a name that tells why.
            Near e{0xFFFFFFFF, "<unread>"};
            utl_pos_sc pts[4];
            mdb_rgn_obj obj{};
            obj.points = pts;
            obj.id = res[k].ref;
            char text[151] = {};
            if (mdb_map_open(ctx_.get(), mdb_map_id_of_key(res[k].map_key)) == 0 &&
                mdb_rgn_obj_by_id(ctx_.get(), &obj, nullptr) == 0) {
                mdb_obj_lbl_get(ctx_.get(), &obj, MDB_LBL_POINT, text, sizeof text, 0);
                // These start values stand if the level query leaves them alone. With 24 bits the
                // grid is 1 << 8, that is 256 units, or about 2.4 m of latitude.
                std::uint8_t coarse = 0, fine = 24;
                mdb_prod_lvl_get(mdb_map_id_of_key(res[k].map_key), &coarse, &fine);
                // The distance is measured again from the position stored in the map, with the
                // same function as the scan's, so both sides round alike. The range check on fine
                // keeps the shift between 1 and 31; a value outside falls back to 256.
                e = {flat(c, {obj.lat, obj.lon}), text,
                     fine >= 1 && fine <= 31 ? 1u << (32 - fine) : 256u};
            }
            out.push_back(e);
        }
        // The loop opens one map after another on the same context, so a single close after it is
        // enough.
        mdb_map_close(ctx_.get());
        return out;
    }
    // Found against the scan: in ascending distance, rank by rank the scan's distance within the
    // found map's grid (a base map's points lie on a coarser grid), the same name where no other
    // point of the scan lies within twice that.
    static void agree(const std::vector<Near> &got, std::vector<Near> scan, std::size_t want) {
        // The scan arrives in the extract's order and is a copy, so sorting it here leaves the
        // caller's list as it was.
        std::stable_sort(scan.begin(), scan.end(),
                         [](const Near &a, const Near &b) { return a.dist < b.dist; });
        // With 3 points in the scan and 10 wanted, exactly 3 must be found. The loop relies on
        // this check, as it indexes scan by the ranks of got.
        ASSERT_EQ(got.size(), std::min(want, scan.size()));
        for (std::size_t k = 0; k < got.size(); ++k) {
            SCOPED_TRACE(k);
            if (k > 0) {
                EXPECT_LE(got[k - 1].dist, got[k].dist);
            }
            // The grid covers the rounding of the map's positions, and 300 units, nearly 3 m, come
            // on top. A grid of 256 gives a tolerance of 556.
            const double tol = got[k].grid + 300.0;
            EXPECT_NEAR(double(got[k].dist), double(scan[k].dist), tol) << got[k].name;
            // Names are compared just where the rank can't have been swapped by rounding. With a
            // tolerance of 556 and scan distances 1000, 2000 and 5000, the first two lie within
            // 1112 of each other and are skipped, while the third is 3000 away from its neighbour
            // and its name must match.
            const bool alone = (k == 0 || scan[k].dist - scan[k - 1].dist > 2 * tol) &&
                               (k + 1 == scan.size() || scan[k + 1].dist - scan[k].dist > 2 * tol);
            if (alone) {
                EXPECT_EQ(got[k].name, scan[k].name);
            }
        }
    }

    // Code 0x18 through the find entry: the points of one type (with a name, when given) nearest
    // to a position; the number found.
    static std::uint32_t by_type(const utl_pos_sc &pos, std::uint16_t type, const char *name,
                                 mdb_find_res *res, std::uint32_t want) {
        mdb_find_blk blk{};
        // The scope is made an empty key explicitly instead of relying on the zeroed block. A
        // caller that wants one map searched fills in the key afterwards, as the city test does.
        mdb_obj_key_empty(&blk.scope);
        blk.pos = pos;
        std::uint32_t n = 0;
        mdb_find_req18 req{};
        req.type_count = 1;
        // The request holds a pointer to the parameter, which is enough because the find is over
        // before this function returns.
        req.types = &type;
        req.want = want;
        // The find reports its count through this pointer. It starts at 0, so a search that fails
        // before writing it gives the caller no results to read.
        req.given = &n;
        req.name = name;
        EXPECT_EQ(mdb_find_start(0x18, &blk, &req, res), 0);
        return n;
    }
};

TEST_F(FindNearCompiled, NearestCitiesAgainstTheScan) {
    // Both products as the map choice gives them (their base maps), and Harrisburg's detailed map
    // as the scope.
    for (unsigned run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        const bool scoped = run == 2;
        // Runs 0, 1 and 2 use extracts 0, 1 and 1: the last two differ in the scope alone and are
        // held against the same scan.
        const unsigned e = std::min(run, 1u);
        const utl_pos_sc c = middle(e);
        std::vector<Near> scan;
        for (const ref::Place &p : extract(e).places) {
            const utl_pos_sc at{sc(p.pos.lat), sc(p.pos.lon)};
            const auto label = ref::label_form(p.label);
            // Places without a label form are left out here, unlike the points in the next test,
            // so the scan ranks named places alone.
            if (p.type >= 1 && p.type <= 13 && inside(e, at) && label)
                scan.push_back({flat(c, at), *label});
        }
        mdb_find_blk blk{};
        mdb_obj_key_empty(&blk.scope);
        if (scoped) {
            blk.scope.map_key = 11000004;
            blk.scope.type = MDB_KEY_MAP;
        }
        blk.pos = c;
        std::uint32_t n = 0;
        // The capacity of 10 has to agree with the length of res and with the count given to
        // agree.
        mdb_find_req15 req{10, &n, nullptr, nullptr, 0};
        mdb_find_res res[10];
        mdb_glbl_list store{};
        mdb_glbl_list_get(5, &store);
        ASSERT_NE(store.count, nullptr);
        // The count is copied before the search, since store.count points at the live value, which
        // the loop below reads again to see how far the search has moved it.
        const std::uint16_t before = *store.count;
        ASSERT_EQ(mdb_find_start(0x15, &blk, &req, res), 0);
        for (std::uint32_t k = 0; k < n; ++k)
            EXPECT_EQ(res[k].type, 5);
        const std::vector<Near> got = read(c, res, n);
        agree(got, scan, 10);
        // The point store: for results whose map holds a city record of that name, the record.
        unsigned stored = 0;
        // The store is walked as a ring from the old count to the new one. With a capacity of 100,
        // an old count of 98 and a new one of 1, the entries visited are 98, 99 and 0.
        for (std::uint16_t j = before; j != *store.count; j = (j + 1) % store.cap, ++stored) {
            // As read here, an entry starts with a packed key of 16 bytes, whose last four also
            // serve as the little-endian city reference, followed by the 16-bit id of the map.
            const std::uint8_t *en = store.list + std::size_t{j} * store.entry_size;
            mdb_obj_key key{};
            std::uint8_t raw[16];
            std::memcpy(raw, en, 16);
            mdb_obj_key_unpack(raw, &key);
            // An entry is tied to its result by map key and reference; the other key fields take
            // no part. The entry must belong to one of this search's results, which the assertion
            // after it demands.
            const auto at = std::find_if(res, res + n, [&](const mdb_find_res &r) {
                return r.map_key == key.map_key && r.ref == key.ref;
            });
            ASSERT_NE(at, res + n);
            ASSERT_EQ(mdb_map_open(ctx_.get(), utl_le_u16(en + 16)), 0);
            mdb_lbl_city_obj city{};
            city.city = utl_le_u32(en + 12);
            char text[151] = {};
            ASSERT_EQ(mdb_lbl_obj_lookup(ctx_.get(), &city), 0);
            mdb_lbl_read(ctx_.get(), city.label, text, sizeof text, 0);
            // The result's index also serves for got, because read gives one entry for each result
            // in the same order.
            EXPECT_EQ(text, got[at - res].name);
        }
        mdb_map_close(ctx_.get());
        // The unscoped runs may store nothing, so the count of stored records is demanded just for
        // the detailed map.
        if (scoped) {
            EXPECT_GT(stored, 0u) << "the detailed map lists its cities";
        }
    }
}

TEST_F(FindNearCompiled, NearestPointsOfTheCommonestTypeAgainstTheScan) {
    for (unsigned e = 0; e < 2; ++e) {
        SCOPED_TRACE(e);
        const utl_pos_sc c = middle(e);
        std::map<unsigned, unsigned> counts;
        // Types up to 0x0D are the range the city test scans, so they are left out of the count
        // here.
        for (const ref::Point &p : extract(e).points)
            if (p.type > 0x0D)
                ++counts[p.type];
        ASSERT_FALSE(counts.empty());
        // On equal counts max_element keeps the first, and the map is ordered by type, so the
        // lowest type wins and the choice is the same on each run.
        const auto common = std::max_element(counts.begin(), counts.end(), [](auto &a, auto &b) {
                                return a.second < b.second;
                            })->first;
        std::vector<Near> scan;
        for (const ref::Point &p : extract(e).points) {
            const utl_pos_sc at{sc(p.pos.lat), sc(p.pos.lon)};
            // A point without a label stays in the scan under an empty name. The search goes by
            // type, so dropping the point would shift the ranks after it.
            const auto label = ref::label_form(p.name);
            if (p.type == common && inside(e, at))
                scan.push_back({flat(c, at), label ? *label : ""});
        }
        SCOPED_TRACE(testing::Message() << "type 0x" << std::hex << common);
        mdb_find_res res[25];
        const std::uint32_t n = by_type(c, static_cast<std::uint16_t>(common), nullptr, res, 25);
        agree(read(c, res, n), scan, 25);
    }
}

// The nearest points of the open map's level against the point iterator's own reading of all of
// them under the context's type filter and inner rectangle: the same points at the same distances,
// equal distances in the iterator's order, from centres across the map, with room for one point,
// for 30 and for every point.
void expect_nearest_as_iterator(mdb_map_ctx *ctx) {
    // Both rectangles are copied on entry and written back before each search, so that every
    // centre and capacity starts from the same ones. The caller must have opened the map and set
    // the level and rectangles before.
    const mdb_rect bounds = ctx->bounds, inner = ctx->inner;
    std::vector<utl_pos_sc> buf(4);
    mdb_rgn_obj obj{};
    obj.points = buf.data();
    std::vector<std::pair<mdb_obj_id, utl_pos_sc>> all;
    ctx->search = bounds;
    // A return of 2 yields no point but doesn't end the reading, so the loop goes on past it. Any
    // other nonzero value ends it.
    for (int rc = mdb_rgn_pnt_first(ctx, &obj, 0, nullptr); rc == 0 || rc == 2;
         rc = mdb_rgn_pnt_next(ctx, &obj, 0, nullptr))
        if (rc == 0)
            all.push_back({obj.id, {obj.lat, obj.lon}});
    ASSERT_GT(all.size(), 10u);
    // The differences are taken in 64 bits, because the span of a large map and its product with
    // up to 7 may not fit in 32.
    const std::int64_t h = bounds.north - std::int64_t{bounds.south};
    const std::int64_t w = bounds.east - std::int64_t{bounds.west};
    for (int k = 0; k < 16; ++k) {
        // Centres lie at the odd eighths of the map's height and width. For k = 6, k % 4 is 2 and
        // k / 4 is 1, which gives 5/8 of the height and 3/8 of the width. The last one is put on a
        // point instead, where the nearest distance is 0.
        const utl_pos_sc c =
            k == 15 ? all[all.size() / 2].second // on a point
                    : utl_pos_sc{static_cast<std::int32_t>(bounds.south + h * (k % 4 * 2 + 1) / 8),
                                 static_cast<std::int32_t>(bounds.west + w * (k / 4 * 2 + 1) / 8)};
        std::vector<std::pair<std::uint32_t, mdb_obj_id>> scan;
        for (const auto &[id, p] : all)
            scan.push_back({flat(c, p), id});
        // The sort must be stable: points at equal distance keep the iterator's order, and the
        // comparison by id below expects exactly that order.
        std::stable_sort(scan.begin(), scan.end(),
                         [](const auto &a, const auto &b) { return a.first < b.first; });
        // Room for one and for 30 makes the search drop farther points as it goes; room for all
        // makes it keep everything. The capacity is passed as a 16-bit number, so the map's level
        // must hold fewer than 65536 points.
        for (const std::size_t cap : {std::size_t{1}, std::size_t{30}, all.size()}) {
            SCOPED_TRACE(testing::Message() << "centre " << k << ", room for " << cap);
            std::vector<mdb_near_res> res(cap);
            ctx->search = bounds;
            ctx->inner = inner;
            const int rc = mdb_lfind_nearest(ctx, &c, &obj, res.data(),
                                             static_cast<std::uint16_t>(cap), nullptr);
            ASSERT_EQ(rc, 0);
            // The assertion above guarantees no more than 11 points, so a capacity of 30 may
            // exceed what there is and the slots past the scan are not looked at.
            for (std::size_t i = 0; i < std::min(cap, scan.size()); ++i) {
                ASSERT_EQ(res[i].id, scan[i].second) << i;
                ASSERT_EQ(res[i].dist, scan[i].first) << i;
            }
            // Besides the list, the search leaves the nearest point in the object it was given.
            EXPECT_EQ(obj.id, res[0].id);
        }
    }
}

TEST_F(FindNearCompiled, NearestPointsAsTheIteratorReadsThemAll) {
    mdb_map_ctx *ctx = ctx_.get();
    ASSERT_EQ(mdb_map_open(ctx, mdb_map_id_of_key(11000004)), 0);
    ctx->level = ctx->tre.lo_level;
    const utl_pos_sc none{};
    // The rectangles are set after the map and the level are chosen, and before the helper, which
    // takes bounds and inner from the context as it finds them.
    mdb_srch_rect_set(ctx, &none, 0, 0);
    expect_nearest_as_iterator(ctx);
    mdb_map_close(ctx);
}

// The points a search has read stay behind for the next ones: searches one after the other on one
// context under another type filter, beside an inner rectangle, on another map and back, each as
// the iterator reads the points then.
TEST_F(FindNearCompiled, NearestPointsFollowTheFilterTheInnerRectangleAndTheMap) {
    mdb_map_ctx *ctx = ctx_.get();
    ASSERT_EQ(mdb_map_open(ctx, mdb_map_id_of_key(11000004)), 0);
    ctx->level = ctx->tre.lo_level;
    // The commonest point type of the detailed map.
    std::map<std::uint16_t, unsigned> types;
    {
        std::vector<utl_pos_sc> buf(4);
        mdb_rgn_obj obj{};
        obj.points = buf.data();
        // The iterator reads within the context's search rectangle, so that is widened to the
        // whole map before the types are counted.
        ctx->search = ctx->bounds;
        for (int rc = mdb_rgn_pnt_first(ctx, &obj, 0, nullptr); rc == 0 || rc == 2;
             rc = mdb_rgn_pnt_next(ctx, &obj, 0, nullptr))
            if (rc == 0)
                ++types[obj.type];
    }
    // With a single type, the filter that takes it would leave nothing out and the one that bars
    // it would leave nothing over.
    ASSERT_GT(types.size(), 1u);
    const std::uint16_t common =
        std::max_element(types.begin(), types.end(), [](const auto &a, const auto &b) {
            return a.second < b.second;
        })->first;
    // The same one-entry list serves both ways: the third field is 1 to take the listed types and
    // 0 to bar them. The filters point at common, which therefore has to live as long as they do.
    const mdb_type_filt only{&common, 1, 1, nullptr}, but{&common, 1, 0, nullptr};
    struct Step {
        const char *what;
        std::uint32_t map_key;
        const mdb_type_filt *filter;
        bool inner; // the middle ninth of the map already searched
    };
    // The order matters. The second step would come out short if it used the points left from the
    // filtered first one, and the last two would give points of the wrong map if leftovers were
    // not told apart by map.
    const Step steps[] = {
        {"the commonest type only", 11000004, &only, false},
        {"every point", 11000004, nullptr, false},
        {"all but the commonest type, beside the middle", 11000004, &but, true},
        {"another map", 11000001, nullptr, false},
        {"back on the first map", 11000004, nullptr, false},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        ASSERT_EQ(mdb_map_open(ctx, mdb_map_id_of_key(s.map_key)), 0);
        ctx->level = ctx->tre.lo_level;
        const utl_pos_sc none{};
        mdb_srch_rect_set(ctx, &none, 0, 0);
        if (s.inner) {
            // The fields run north, east, south, west. For a map from south 0 to north 900, h is
            // 300 and the inner rectangle spans 300 to 600. It is written after mdb_srch_rect_set,
            // so that call can't replace it.
            const mdb_rect b = ctx->bounds;
            const std::int64_t h = (b.north - std::int64_t{b.south}) / 3;
            const std::int64_t w = (b.east - std::int64_t{b.west}) / 3;
            ctx->inner = {
                static_cast<std::int32_t>(b.north - h), static_cast<std::int32_t>(b.east - w),
                static_cast<std::int32_t>(b.south + h), static_cast<std::int32_t>(b.west + w)};
        }
        ctx->iter[MDB_POINTS].type_filter = s.filter;
        expect_nearest_as_iterator(ctx);
        // The filter is a local of this test while the context belongs to the fixture, so the
        // pointer is taken out again. A fatal assertion in the helper returns from the helper
        // alone, so this line is still reached.
        ctx->iter[MDB_POINTS].type_filter = nullptr;
    }
    mdb_map_close(ctx);
}

// The namesakes of a chain's point across both products' indexes, nearest first.
TEST_F(FindNearCompiled, NamesakesOfAPointAcrossBothIndexes) {
    const unsigned e = 1; // Harrisburg
    // Points are counted by name and type together, since the search is held to both: a name borne
    // by points of two types makes two entries.
    std::map<std::pair<std::string, unsigned>, unsigned> counts;
    for (const ref::Point &p : extract(e).points)
        if (const auto l = ref::label_form(p.name); l && !l->empty() && p.type > 0x0D)
            ++counts[{*l, p.type}];
    const auto most = std::max_element(counts.begin(), counts.end(),
                                       [](auto &a, auto &b) { return a.second < b.second; });
    ASSERT_NE(most, counts.end());
    // At least three namesakes are needed for the order by distance to mean something.
    ASSERT_GE(most->second, 3u);
    const std::string name = most->first.first;
    const auto type = static_cast<std::uint16_t>(most->first.second);
    SCOPED_TRACE(name);
    std::vector<Near> scan;
    const utl_pos_sc c = middle(e);
    utl_pos_sc first{};
    for (const ref::Point &p : extract(e).points) {
        const utl_pos_sc at{sc(p.pos.lat), sc(p.pos.lon)};
        if (p.type == type && ref::label_form(p.name) == name && inside(e, at)) {
            scan.push_back({flat(c, at), name});
            // Each match overwrites the last, so the source is looked for at the position of the
            // final namesake in the extract, where one is known to lie.
            first = at;
        }
    }
    // The source point: the nearest of that name to one of them, through 0x18.
    mdb_find_res src;
    ASSERT_EQ(by_type(first, type, name.c_str(), &src, 1), 1u);
    mdb_find_blk blk{};
    mdb_obj_key_empty(&blk.scope);
    std::uint32_t n = 0;
    // Monaco's index has no key; Harrisburg's the source.
    mdb_map_id ids[2] = {0x8000, 0x8001};
    mdb_obj_key keys[2];
    mdb_obj_key_empty(&keys[0]);
    keys[1] = src;
    // The result of the 0x18 search is reused as a key, with its type changed to 0x14, the type
    // the results are expected to carry as well.
    keys[1].type = 0x14;
    blk.pos = c;
    blk.ids = ids;
    blk.id_count = 2;
    mdb_find_req17 req{1, &type, nullptr, 10, &n, nullptr, keys, 0, nullptr, 0};
    mdb_find_res res[10];
    ASSERT_EQ(mdb_find_start(0x4017 | MDB_FIND_IDS, &blk, &req, res), 0);
    for (std::uint32_t k = 0; k < n; ++k) {
        EXPECT_EQ(res[k].type, 0x14);
        // Two bytes of the result, low byte first, are read as one 16-bit number; shifting binds
        // tighter than the or, so no brackets are needed around the shift.
        EXPECT_EQ(res[k].data[1] | res[k].data[2] << 8, 0xFFFF);
    }
    agree(read(c, res, n), scan, 10);
    // A capacity over the 256 served: every namesake.
    std::vector<mdb_find_res> all(300);
    // The rest of the request is used again, so this search overwrites n. With 40 namesakes in the
    // scan n must be 40, and with 400 it must be 256.
    req.want = 300;
    ASSERT_EQ(mdb_find_start(0x4017 | MDB_FIND_IDS, &blk, &req, all.data()), 0);
    EXPECT_EQ(n, std::min<std::size_t>(scan.size(), 256));
}

// Every pair of differently named streets sharing a node of Harrisburg's extract meets there,
// found in the map itself (code 7), each key at the node within 5 m.
TEST_F(FindNearCompiled, StreetsMeetAtTheirSharedNodes) {
    const unsigned e = 1;
    const std::uint32_t map_key = 11000004;
    const mdb_map_id id = mdb_map_id_of_key(map_key);
    ASSERT_NE(id, MDB_NO_MAP);
    // The label of each street name in the map's sorted road list.
    std::map<std::string, std::uint32_t> labels;
    ASSERT_EQ(mdb_map_open(ctx_.get(), id), 0);
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(ctx_->net.sorted_count); ++i) {
        std::uint32_t road = 0, label = 0;
        std::uint8_t which = 0;
        char t[151] = {};
        // Each call needs what the one before it delivered: the entry gives the road and which of
        // its labels is meant, that gives the label, and the label gives the text. emplace keeps
        // the first label where a text occurs twice.
        if (mdb_addr_road_entry(ctx_.get(), i, &road, &which) == 0 &&
            mdb_net_road_lbls(ctx_.get(), road, 0xFFFFFFFF, which, &label, nullptr) == 0 &&
            mdb_lbl_read(ctx_.get(), label, t, sizeof t, 0) == 0)
            labels.emplace(t, label);
    }
    mdb_map_close(ctx_.get());
    const ref::Meetings meets = ref::street_meetings(extract(e), [&](const ref::Pos &p) {
        return inside(e, {sc(p.lat), sc(p.lon)});
    });
    unsigned pairs = 0;
    for (const auto &[names, nodes] : meets) {
        const auto l1 = labels.find(names.first), l2 = labels.find(names.second);
        // Names the map doesn't index can't be asked for. Pairs with more than 25 nodes are passed
        // over because the search is held to at most 25 meetings below and could not cover them.
        if (l1 == labels.end() || l2 == labels.end() || nodes.size() > 25)
            continue;
        if (++pairs > 40)
            break;
        SCOPED_TRACE(names.first + " / " + names.second);
        mdb_find_res first{}, second{};
        mdb_obj_key_empty(&first);
        mdb_obj_key_empty(&second);
        // A street is given to the search by its label in this map, not by a road, so one key
        // stands for all roads that bear the name.
        first.map_key = second.map_key = map_key;
        first.type = second.type = 0x17;
        first.ref = l1->second;
        second.ref = l2->second;
        mdb_find_blk blk{};
        mdb_obj_key_empty(&blk.scope);
        blk.scope.map_key = map_key;
        blk.scope.type = MDB_KEY_MAP;
        blk.pos = middle(e);
        std::uint32_t count = 0;
        // The capacity is 30, the length of res, while the count is expected to stop at 25.
        mdb_find_req07 req{&first, &second, nullptr, nullptr, 0, 1, 30, &count, nullptr};
        mdb_find_res res[30];
        ASSERT_EQ(mdb_find_start(7, &blk, &req, res), 0);
        EXPECT_LE(count, 25u);
        std::vector<ref::Pos> found;
        for (std::uint32_t k = 0; k < count; ++k) {
            EXPECT_EQ(res[k].type, 0x0F);
            EXPECT_EQ(res[k].map_key, map_key);
            // The key holds the top 24 bits of each coordinate in scattered bytes. Bytes 0x1C,
            // 0xA2 and 0x40 give 0x1CA24000, about 40.266 degrees. Going through unsigned and then
            // to signed turns a high byte of 0x80 or more into a negative value, as western
            // longitudes need.
            const auto v = [&](unsigned hi, unsigned mid, unsigned lo) {
                return static_cast<std::int32_t>(std::uint32_t{res[k].data[hi]} << 24 |
                                                 std::uint32_t{res[k].data[mid]} << 16 |
                                                 std::uint32_t{res[k].data[lo]} << 8);
            };
            found.push_back({v(0, 4, 3) / kSc, v(1, 6, 5) / kSc});
        }
        // The check runs one way: each shared node needs a meeting found near it, while further
        // meetings the map reports don't fail the test.
        for (const ref::Pos &p : nodes)
            EXPECT_TRUE(std::any_of(found.begin(), found.end(),
                                    [&](const ref::Pos &q) { return ref::metres(p, q) <= 5; }))
                << "no meeting at " << p.lat << " " << p.lon;
    }
    EXPECT_GT(pairs, 20u);
    // The capacity word: a count of 4 with the crossing bit, a scope of a type that names no
    // place (ignored), one street twice (no meeting, status 0).
    const auto &[names, nodes] = *std::find_if(meets.begin(), meets.end(), [&](const auto &m) {
        // Both names must be in labels, because the indexing further down would insert a label of
        // 0 for a missing one. More than one node gives the capacity cases several meetings to
        // count.
        return labels.count(m.first.first) && labels.count(m.first.second) && m.second.size() > 1;
    });
    const auto find = [&](std::uint32_t l1, std::uint32_t l2, std::uint32_t cap,
                          const mdb_find_res *scope, std::uint32_t *count) {
        mdb_find_res first{}, second{};
        mdb_obj_key_empty(&first);
        mdb_obj_key_empty(&second);
        first.map_key = second.map_key = map_key;
        first.type = second.type = 0x17;
        first.ref = l1;
        second.ref = l2;
        mdb_find_blk blk{};
        mdb_obj_key_empty(&blk.scope);
        blk.scope.map_key = map_key;
        blk.scope.type = MDB_KEY_MAP;
        blk.pos = middle(e);
        // The request's scope field isn't const, so the cast is needed to pass the const pointer.
        // The results themselves are dropped on return; callers look at the status and the count.
        mdb_find_req07 req{&first, &second, const_cast<mdb_find_res *>(scope), nullptr, 0, 1, cap,
                           count,  nullptr};
        mdb_find_res res[30];
        return mdb_find_start(7, &blk, &req, res);
    };
    SCOPED_TRACE(names.first + " / " + names.second);
    const std::uint32_t l1 = labels[names.first], l2 = labels[names.second];
    // same starts at 99 so that the 0 expected later proves that the search wrote the count even
    // though it found no meeting.
    std::uint32_t all = 0, four = 0, scoped = 0, same = 99;
    ASSERT_EQ(find(l1, l2, 25, nullptr, &all), 0);
    ASSERT_EQ(find(l1, l2, 0x80000004, nullptr, &four), 0);
    // If the plain search finds 7 meetings this one must give 4, and if it finds 2 it must give 2.
    EXPECT_EQ(four, std::min(all, 4u));
    mdb_find_res scope{};
    mdb_obj_key_empty(&scope);
    scope.map_key = map_key;
    scope.type = 5;
    scope.ref = 1;
    ASSERT_EQ(find(l1, l2, 25, &scope, &scoped), 0);
    EXPECT_EQ(scoped, all);
    EXPECT_EQ(find(l1, l1, 25, nullptr, &same), 0);
    EXPECT_EQ(same, 0u);
}

// Along I 83 a few points before each of its junctions: without a road the exit found is the
// nearest junction; with the road driven as a highway and the heading along it, an exit ahead of
// the position, or none (status 1) where the exits nearest ahead belong to a highway of another
// name than the road's.
TEST_F(FindNearCompiled, ExitsNearestAndAheadOnAHighway) {
    const unsigned e = 1;
    const std::uint32_t map_key = 11000004;
    const ref::Extract &ex = extract(e);
    // Roads are looked up by way number through pointers into the extract, which has to stay in
    // place while the map is used.
    std::map<std::int64_t, const ref::Road *> ways;
    for (const ref::Road &r : ex.roads)
        ways[r.way] = &r;
    const auto on_i83 = [&](const ref::Junction &j) {
        // rfind from position 0 is a test for a prefix, so a reference such as "I 83;US 322"
        // counts while one that names I 83 later doesn't.
        for (const std::int64_t w : j.highways)
            if (ways.count(w) && ways[w]->ref.rfind("I 83", 0) == 0)
                return ways[w];
        // The null pointer carries its type because a lambda without a declared return type must
        // deduce the same one from each return.
        return static_cast<const ref::Road *>(nullptr);
    };
    // The result is in degrees clockwise from north, from -180 to 180: due north is 0, east 90 and
    // west -90. The longitude difference is scaled by the cosine of the mean latitude, as degrees
    // of longitude shrink away from the equator.
    const auto bearing = [](const ref::Pos &from, const ref::Pos &to) {
        const double east = (to.lon - from.lon) * std::cos((from.lat + to.lat) / 2 * M_PI / 180);
        return std::atan2(east, to.lat - from.lat) * 180 / M_PI;
    };
    // Gives the exit's position in degrees and writes its highway's name, which is empty when the
    // point has no readable property record or highway label. It opens and closes the fixture's
    // context itself, so no map may be counted on to stay open across a call.
    const auto exit_pos = [&](const mdb_find_res &r, std::string *highway) {
        EXPECT_EQ(mdb_map_open(ctx_.get(), mdb_map_id_of_key(r.map_key)), 0);
        utl_pos_sc pts[4];
        mdb_rgn_obj o{};
        o.points = pts;
        o.id = r.ref;
        EXPECT_EQ(mdb_rgn_obj_by_id(ctx_.get(), &o, nullptr), 0);
        mdb_poi_props props{};
        mdb_exit_road hw{static_cast<std::int32_t>(0), 0xFFFFFFFF, 0xFFFFFFFF, 0};
        char name[151] = {};
        if (mdb_poi_props_read(ctx_.get(), &o, &props) == 0) {
            hw.number = static_cast<std::int32_t>(props.exit1);
            if (mdb_lbl_exit_road_read(ctx_.get(), &hw) == 0)
                mdb_lbl_read(ctx_.get(), hw.label, name, sizeof name, 6);
        }
        *highway = name;
        mdb_map_close(ctx_.get());
        return ref::Pos{o.lat / kSc, o.lon / kSc};
    };
    unsigned tried = 0, ahead = 0;
    for (const ref::Junction &j : ex.junctions) {
        const ref::Road *way = on_i83(j);
        if (!way || !inside(e, {sc(j.pos.lat), sc(j.pos.lon)}))
            continue;
        const auto k = static_cast<std::size_t>(
            std::find(way->nodes.begin(), way->nodes.end(), j.node) - way->nodes.begin());
        // A junction node that isn't on the way makes k equal to the number of nodes and is
        // refused here. k < 2 is tested first because the later index k - 2 would wrap. Starts
        // closer than 200 m are passed over.
        if (k < 2 || k >= way->nodes.size() || ref::metres(way->pts[k - 2], j.pos) < 200)
            continue;
        const ref::Pos from = way->pts[k - 2];
        const double head = bearing(way->pts[k - 2], way->pts[k - 1]);
        SCOPED_TRACE(testing::Message() << "junction " << j.node);
        const utl_pos_sc p{sc(from.lat), sc(from.lon)};
        // All junctions of the extract compete, not just those on I 83, since the search without a
        // road isn't held to a highway either.
        const ref::Junction *nearest = nullptr;
        for (const ref::Junction &o : ex.junctions)
            if (!nearest || ref::metres(from, o.pos) < ref::metres(from, nearest->pos))
                nearest = &o;
        // The road driven: the line nearest to the position.
        ASSERT_EQ(mdb_map_open(ctx_.get(), mdb_map_id_of_key(map_key)), 0);
        mdb_srch_rect_set(ctx_.get(), &p, 2000, 0);
        std::vector<utl_pos_sc> pts(4098);
        mdb_rgn_ref_obj line{};
        line.obj.points = pts.data();
        mdb_road_near near[1] = {};
        // The id of the line found here becomes the road key of the highway search below, so the
        // heading and the road both describe the same drive.
        ASSERT_EQ(mdb_near_roads(ctx_.get(), &p, &line, 0x101, near, 1, nullptr), 0);
        mdb_map_close(ctx_.get());
        const std::uint16_t types[] = {0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27};
        const auto find = [&](bool highway, int *status, bool direct = false) {
            mdb_find_list list{};
            mdb_find_req09 req{&list, 8, types, {}, 0, nullptr, nullptr};
            // An empty road key asks for the nearest exit in any direction; the key is filled in
            // just below when the highway is to be followed.
            mdb_obj_key_empty(&req.road);
            if (highway) {
                req.road.map_key = map_key;
                req.road.ref = near[0].id;
                req.road.type = 0x18;
            }
            // A full turn is 2^32, so 90 degrees becomes 1073741824 and -90 its negative. Rounding
            // goes to 64 bits first because 180 degrees gives 2147483648, which the cast turns
            // into -2147483648, the same direction.
            req.heading = static_cast<std::int32_t>(std::llround(head / 360.0 * 4294967296.0));
            mdb_find_blk blk{};
            mdb_obj_key_empty(&blk.scope);
            blk.scope.map_key = map_key;
            blk.scope.type = MDB_KEY_MAP;
            blk.pos = p;
            mdb_find_res res;
            if (direct) {
                // As navigation calls it: the dispatcher with a map context of its own.
                auto own = std::make_unique<mdb_map_ctx>();
                // The work area is sized by the dispatcher's own answer for code 9. It and the
                // context are lent through env and must outlive the call.
                std::vector<std::uint8_t> work(mdb_find_work_size(9));
                mdb_find_env env{};
                env.ctx = own.get();
                env.work = work.data();
                // The dispatcher is given the road address function by the caller here; on the way
                // through the find entry the field is left null.
                req.road_addr = &mdb_near_road_addr;
                *status = mdb_find_exec(9, &blk, &env, 0xFFFF, &req, &res);
                mdb_map_close(own.get());
            } else {
                *status = mdb_find_start(9, &blk, &req, &res);
            }
            if (*status == 0) {
                EXPECT_EQ(res.type, 8);
                EXPECT_EQ(std::memcmp(&list.set.anchor, &res, sizeof res), 0);
            }
            return res;
        };
        int status = 0;
        mdb_find_res res = find(false, &status);
        ASSERT_EQ(status, 0);
        std::string highway;
        EXPECT_LT(ref::metres(exit_pos(res, &highway), nearest->pos), 150);
        res = find(true, &status);
        // The same request goes through the dispatcher on a separate context, which must give the
        // same status and result as the find entry.
        int direct = 0;
        const mdb_find_res own = find(true, &direct, true);
        EXPECT_EQ(direct, status);
        EXPECT_EQ(std::memcmp(&own, &res, sizeof res), 0);
        if (status == 0) {
            const ref::Pos at = exit_pos(res, &highway);
            // remainder folds the difference into -180 to 180. A bearing of 170 against a heading
            // of -170 differs by 340, which becomes -20, so the exit counts as ahead.
            EXPECT_LT(std::fabs(std::remainder(bearing(from, at) - head, 360.0)), 90);
            ++ahead;
        } else {
            EXPECT_EQ(status, 1);
        }
        if (++tried == 8)
            break;
    }
    EXPECT_GT(tried, 2u);
    EXPECT_GT(ahead, 0u);
}

// Near Harrisburg's middle: the exits of one highway named by their property records, and the
// points whose property records carry one wanted field, each the unfiltered search's order kept.
TEST_F(FindNearCompiled, NearestHeldToAHighwayAndToPropertyFields) {
    ASSERT_EQ(mdb_map_open(ctx_.get(), mdb_map_id_of_key(11000004)), 0);
    mdb_map_ctx *ctx = ctx_.get();
    mdb_map_level_sel(ctx, 24, 0);
    const utl_pos_sc centre = middle(1);
    std::vector<utl_pos_sc> buf(4);
    // Runs one search around the centre under the filter set on the context plus the one passed
    // in, and reads the objects found back by id, nearest first. The search rectangle is set anew
    // for each run.
    const auto nearest = [&](const mdb_near_filter *f, int *status = nullptr) {
        mdb_srch_rect_set(ctx, &centre, 2143463, 0);
        mdb_rgn_obj obj{};
        obj.points = buf.data();
        // The slots start zeroed, so those the search didn't fill keep id 0 and are passed over
        // below.
        std::vector<mdb_near_res> res(256);
        const int rc = mdb_lfind_nearest(ctx, &centre, &obj, res.data(), 256, f);
        if (status)
            *status = rc;
        // All the objects share one point buffer, which each read overwrites, so their point lists
        // can't be used later; ids and property records can.
        std::vector<mdb_rgn_obj> out;
        for (const mdb_near_res &r : res) {
            mdb_rgn_obj o{};
            o.points = buf.data();
            o.id = r.id;
            if (r.id != 0 && mdb_rgn_obj_by_id(ctx, &o, nullptr) == 0)
                out.push_back(o);
        }
        return out;
    };
    // The filtered search's first results; those of the unfiltered one may stop at the capacity.
    const auto ids = [](const std::vector<mdb_rgn_obj> &v, std::size_t n) {
        // A filter lets the search reach past the nearest 256. If those hold 12 matches, the
        // filtered run may return 30, and just its first 12 are compared.
        std::vector<mdb_obj_id> out;
        for (std::size_t k = 0; k < v.size() && k < n; ++k)
            out.push_back(v[k].id);
        return out;
    };
    const std::uint16_t exit_types[] = {0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27};
    const mdb_type_filt exits{exit_types, 8, 1, nullptr};
    ctx->iter[MDB_POINTS].type_filter = &exits;
    const std::vector<mdb_rgn_obj> every_exit = nearest(nullptr);
    const auto highway = [&](const mdb_rgn_obj &o) {
        char name[151] = {};
        mdb_lfind_exit_highway(ctx, &o, name, sizeof name, nullptr);
        return std::string(name);
    };
    std::string wanted;
    // The highway is taken from the nearest exit that names one, so it is known to have at least
    // one match.
    for (const mdb_rgn_obj &o : every_exit)
        if (wanted.empty())
            wanted = highway(o);
    ASSERT_FALSE(wanted.empty());
    std::vector<mdb_obj_id> on_it;
    for (const mdb_rgn_obj &o : every_exit)
        if (highway(o) == wanted)
            on_it.push_back(o.id);
    // If all exits lay on the same highway, a filter that did nothing would pass the comparison
    // below.
    ASSERT_LT(on_it.size(), every_exit.size()) << "the exits of more than one highway";
    // Kind 0 matches by name in place, and kind 1, used further down, by property bits in props.
    // The tolerance is set to the largest 32-bit value so that it leaves no exit out.
    mdb_near_filter along{};
    along.kind = 0;
    along.tolerance = 0x7FFFFFFF;
    along.place = wanted.c_str();
    EXPECT_EQ(ids(nearest(&along), on_it.size()), on_it) << wanted;
    // The name without its last character, as "I 8" for "I 83", would still match if names were
    // compared by prefix. The string is a variable because the filter keeps a pointer to its text.
    const std::string cut = wanted.substr(0, wanted.size() - 1);
    along.place = cut.c_str();
    int status = 0;
    EXPECT_TRUE(nearest(&along, &status).empty()) << "a highway's name is compared whole";
    EXPECT_EQ(status, 3);

    // The exit types are lifted from the context so that the property search sees points of all
    // types.
    ctx->iter[MDB_POINTS].type_filter = nullptr;
    const std::vector<mdb_rgn_obj> every_point = nearest(nullptr);
    // A point whose property record can't be read counts as carrying no field, so it never enters
    // the expected list.
    const auto fields = [&](const mdb_rgn_obj &o) {
        mdb_poi_props props{};
        return mdb_poi_props_read(ctx, &o, &props) == 0 ? props.fields : 0u;
    };
    // The rarest field among the points found, so that the filter leaves some out.
    std::map<unsigned, unsigned> count;
    for (const mdb_rgn_obj &o : every_point)
        for (unsigned b = 0; b < 9; ++b)
            if (fields(o) & (1u << b))
                ++count[b];
    ASSERT_FALSE(count.empty());
    // Fields no point carries have no entry in count, so the minimum is at least 1 and the
    // expected list can't be empty. On a tie the lowest bit wins.
    const unsigned rare = std::min_element(count.begin(), count.end(), [](auto &a, auto &b) {
                              return a.second < b.second;
                          })->first;
    std::vector<mdb_obj_id> carrying;
    for (const mdb_rgn_obj &o : every_point)
        if (fields(o) & (1u << rare))
            carrying.push_back(o.id);
    ASSERT_LT(carrying.size(), every_point.size());
    mdb_near_filter props{};
    props.kind = 1;
    // The mask has one bit for each field, so field 3 is asked for with 8.
    props.props = 1u << rare;
    EXPECT_EQ(ids(nearest(&props), carrying.size()), carrying) << "field " << rare;
    // A mask without bits matches no point, not every point: the search must come back empty with
    // status 3.
    props.props = 0;
    EXPECT_TRUE(nearest(&props, &status).empty());
    EXPECT_EQ(status, 3);
}

} // namespace
