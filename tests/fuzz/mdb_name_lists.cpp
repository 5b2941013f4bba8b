// Fuzzing the name lists of one map and the search for where streets meet: a drawn map with
// streets of shared names, crossings, highways with exit facilities and points, whose LBL, NET,
// RGN and TRE subfiles the input patches; the road and highway lists are browsed both ways, the
// facility groups counted, the nearest points searched under each filter and every pair of street
// names intersected in crossing mode.
//
// The first byte chooses the typed text and the browsing flags; the rest are patches (see
// patch_subfiles).

#include "fuzz/image_in_place.h"

#include "MDB/mdb.h"
#include "MDB/mdb_addr.h"
#include "MDB/mdb_isect.h"
#include "MDB/mdb_lfind.h"
#include "MDB/mdb_mdr_srch.h"
#include "RTE/rte_net.h"
#include "support/map_world.h"
#include "support/scene/scene.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

using namespace tessel::test;
using namespace tessel::mapimg;
namespace scene = tessel::scene;

struct World {
    Device device;
    // The map's TRE, RGN, LBL and NET in one container, built once and patched in place per input.
    PatchedImage *image;
    Bytes list;

    World() {
        scene::AsciiMap m;
        m.drawing = {
            "      q   x     ", //
            "a-----b--c--+--d", //
            "      |  |  |   ", //
            "      |  |  p   ", //
            "      e--f--g   ",
        };
        m.roads = {{"ab", "MAIN ST"}, {"bcd", "MAIN ST"}, {"be", "ELM ST"},
                   {"qp", "OAK AVE"}, {"efg", "PINE RD"}, {"xcf", "ELM ST"}};
        m.roads[0].numbers = {{1, 9, 2, 10}};
        m.roads[0].cities = {{1, 2}};
        m.roads[0].zips = {{1, 2}};
        m.points = {{'a', "CAFE"}, {'c', "DINER"}, {'g', "FUEL"}};
        scene::SceneMap s = m.build();
        const std::uint32_t a8 = s.lbl.labels.add("A8");
        s.lbl.exits = {{a8, 1}, {a8, 3}, {s.lbl.labels.add("N7"), 4}};
        s.lbl.exit_list_count = 6;
        s.lbl.facilities = {{a8, false, 1, 2, 3}, {a8, true, 2, 3, 4}, {a8, false, 0, 1, 0}};
        const RgnMap::Built b = s.rgn.build();
        const std::vector<Bytes> files = {b.tre, b.rgn, s.lbl.build(), s.net};
        static const char *const kExts[] = {"TRE", "RGN", "LBL", "NET"};
        Image img;
        std::vector<std::string> names;
        for (std::size_t k = 0; k < files.size(); ++k) {
            names.push_back(std::string("12345678.") + kExts[k]);
            img.partition().add(names.back(), files[k]);
        }
        image = new PatchedImage(img, names);
        in_place::fit(*image);
        list = listed_map_record(image->layout());
        start_map_engine();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static World *world = new World;
    static FolderCleanup cleanup{world->device.folder()};
    static mdb_map_ctx ctx{};
    if (size < 1)
        return 0;
    static const char *const kTyped[] = {"", "M", "MAIN ST", "ZZ", "E\x01", "A8"};
    const char *typed = kTyped[(data[0] & 7) % 6];
    const std::uint32_t flags = data[0] >> 3;
    PatchedImage &img = *world->image;
    patch_subfiles(img, data + 1, size - 1);
    in_place::mount(img);
    mdb_lst_link(2, world->list.data(), world->list.size(), nullptr, 0);

    if (mdb_map_open(&ctx, 0x2000) == 0) {
        char text[151];
        mdb_lfind_road_win rw{};
        rw.head.text = text;
        rw.head.len = static_cast<std::uint16_t>(1 + (flags & 7));
        rw.head.flags = flags;
        if (mdb_lfind_road_open(&ctx, typed, &rw) == 0) {
            for (int i = 0; i < 8 && mdb_lfind_road_next(&ctx, &rw) == 0; ++i) {
            }
            for (int i = 0; i < 12 && mdb_lfind_road_prev(&ctx, &rw) == 0; ++i) {
            }
        }
        mdb_lfind_city_win cw{};
        cw.head.text = text;
        cw.head.len = rw.head.len;
        cw.head.flags = flags;
        if (mdb_lfind_city_first(&ctx, typed, &cw) == 0) {
            for (int i = 0; i < 6 && mdb_lfind_city_next(&ctx, &cw) == 0; ++i) {
            }
            for (int i = 0; i < 6 && mdb_lfind_city_prev(&ctx, &cw) == 0; ++i) {
            }
        }
        for (std::uint32_t n = 0; n < 5; ++n) {
            mdb_lbl_rec10 r{};
            r.number = n;
            mdb_lbl_s10_read(&ctx, &r);
            std::uint32_t count = 0;
            mdb_lbl_s10_group_len(&ctx, n, &count);
        }
        // The labels the sorted road list names, each pair intersected. A name that several
        // roads share is taken once: the same pair asked again repeats the same search.
        std::vector<std::uint32_t> labels;
        for (std::int32_t i = 0; i < 8; ++i) {
            std::uint32_t road = 0, label = 0;
            std::uint8_t which = 0;
            if (mdb_addr_road_entry(&ctx, i, &road, &which) == 0 &&
                mdb_net_road_lbls(&ctx, road, 0xFFFFFFFF, which, &label, nullptr) == 0 &&
                std::find(labels.begin(), labels.end(), label) == labels.end())
                labels.push_back(label);
        }
        for (std::uint32_t a : labels)
            for (std::uint32_t b : labels) {
                mdb_isect_req q{a, b, 0xFFFFFFFF, 0, 0xFFFFFFFF, 3};
                if (flags & 1) {
                    q.place = 1;
                    q.place_kind = 1;
                    q.zip = 2;
                }
                mdb_isect_match res[4];
                mdb_isect_roads(&ctx, &q, res, 4 | MDB_ISECT_CROSSING, 0);
            }
        std::vector<utl_pos_sc> pts(4);
        mdb_rgn_obj obj{};
        obj.points = pts.data();
        const utl_pos_sc centre{ctx.bounds.north / 2 + ctx.bounds.south / 2,
                                ctx.bounds.east / 2 + ctx.bounds.west / 2};
        ctx.level = ctx.tre.lo_level;
        mdb_srch_rect_set(&ctx, &centre, 0x40000, 0);
        const mdb_near_route_pt route[2] = {{ctx.bounds.north, ctx.bounds.west, 0},
                                            {ctx.bounds.south, ctx.bounds.east, 0x10000}};
        for (std::uint8_t kind = 0; kind < 5; ++kind) {
            mdb_near_filter f{};
            f.kind = kind;
            f.bearing = static_cast<std::int32_t>(flags << 27);
            f.tolerance = 0x20000000;
            f.place = "A8";
            f.props = flags;
            f.name = "CA";
            f.route = route;
            f.route_count = kind == 4 ? 1 : 2;
            f.corridor = 0x1000;
            mdb_near_res res[3];
            mdb_lfind_nearest(&ctx, &centre, &obj, res, 3, kind == 4 ? nullptr : &f);
        }
    }
    mdb_map_close(&ctx);
    mdb_lst_clear();
    in_place::unmount();
    img.restore();
    return 0;
}
