// Fuzzing the nearest finders: a drawn map with cities, restaurants, a fuel station, exits and
// streets meeting, whose LBL, NET, RGN and TRE subfiles the input patches; nearest cities, points
// of a type (with a name, of the general type by property fields), points along a route, the exit
// ahead and the streets meeting nearest a point are searched on it.
//
// The first byte chooses the capacities, the heading and the corridor width; the rest are patches
// (see patch_subfiles).

#include "MDB/mdb_find_near.h"
#include "MDB/mdb.h"
#include "MDB/mdb_lfind.h"
#include "MDB/mdb_rgn.h"
#include "support/map_world.h"
#include "support/scene/scene.h"

#include <cstdint>
#include <vector>

namespace {

using namespace tessel::test;
using namespace tessel::mapimg;
namespace scene = tessel::scene;

struct World {
    Device device;
    std::vector<Bytes> files; // TRE, RGN, LBL, NET

    World() {
        scene::AsciiMap m;
        m.drawing = {
            "o---a---x---b", //
            "|   |       |", //
            "f   r   y---e", //
        };
        m.roads = {{"oaxb", "MAIN ST"},
                   {"of", "ELM ST"},
                   {"ar", "OAK AVE"},
                   {"be", "A8"},
                   {"ye", "PINE RD"}};
        m.roads[1].oneway = true;
        m.points = {{'o', "CENTRE", 0x0B}, {'a', "ALDER", 0x08}, {'f', "FUEL", 0x2F},
                    {'r', "DINER", 0x2A},  {'x', "CAFE", 0x12},  {'b', "EXIT 1", 0x21},
                    {'e', "EXIT 2", 0x20}, {'y', "CAFE Y", 0x12}};
        scene::SceneMap s = m.build();
        const std::uint32_t a8 = s.lbl.labels.add("A8");
        s.lbl.exits = {{a8, 1}, {a8, 3}};
        s.lbl.exit_list_count = 2;
        const RgnMap::Built b = s.rgn.build();
        files = {b.tre, b.rgn, s.lbl.build(), s.net};
        start_map_engine();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static World *world = new World;
    static FolderCleanup cleanup{world->device.folder()};
    static MemImages *mem = new MemImages; // the map mapped from memory, no file per input
    static mdb_map_ctx ctx{};
    if (size < 1)
        return 0;
    const std::uint8_t mode = data[0];
    std::vector<Bytes> files = world->files;
    patch_subfiles(files, data + 1, size - 1);
    Bytes list;
    put_subfiles(*mem, {"TRE", "RGN", "LBL", "NET"}, files, &list);

    if (mdb_map_open(&ctx, 0x2000) == 0) {
        const std::uint32_t key = ctx.key;
        const utl_pos_sc pos{ctx.bounds.north / 2 + ctx.bounds.south / 2,
                             ctx.bounds.east / 2 + ctx.bounds.west / 2};
        alignas(8) static std::uint8_t work[4096];
        mdb_find_env env{};
        env.ctx = &ctx;
        env.work = work;
        mdb_find_map_sel maps[1] = {{0, 1, 0, 0, 0x2000, 0}};
        // Capacities 0 to 300 and beyond.
        const std::uint32_t want = (mode & 3) == 3 ? 300 : (mode & 3) * 3;
        std::vector<mdb_find_res> res(300);
        std::uint32_t n = 0;
        mdb_find_req15 cities{want, &n, &pos, maps, 1};
        mdb_find_t15(&cities, res.data(), &env);
        const std::uint16_t types[] = {0x12, 0x2A, 0x2F, 0x08};
        mdb_find_req17 one{1, types + 1, nullptr, want, &n, &pos, nullptr, 0, maps, 1};
        mdb_find_t17(&one, res.data(), &env);
        mdb_find_req18 kinds{};
        kinds.type_count = 3;
        kinds.types = (mode & 4) ? types : types + 1;
        kinds.want = want;
        kinds.given = &n;
        kinds.pos = &pos;
        kinds.list = maps;
        kinds.count = 1;
        kinds.name = (mode & 8) ? "CA" : nullptr;
        kinds.w9 = mode >> 4;
        mdb_find_t18(&kinds, res.data(), &env);
        // Along the route from o over x to e, by position keys (one key when asked).
        std::vector<mdb_obj_key> keys;
        for (const utl_pos_sc &p : {utl_pos_sc{ctx.bounds.north, ctx.bounds.west}, pos,
                                    utl_pos_sc{ctx.bounds.south, ctx.bounds.east}}) {
            mdb_obj_key k;
            mdb_obj_desc d{};
            d.map_key = key;
            d.lat = p.lat;
            d.lon = p.lon;
            d.ref = 0xFFFFFFFF;
            mdb_obj_key_make(MDB_OBJ_AT_POS, &k, &d);
            keys.push_back(k);
        }
        kinds.keys = keys.data();
        kinds.key_count = (mode & 0x10) ? 1 : 3;
        kinds.width = (mode >> 5) * 40u;
        kinds.w9 = 0;
        mdb_find_t1b(&kinds, res.data(), &env);
        // The exit ahead, with the heading of the first byte.
        const std::uint16_t exits[] = {0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27};
        mdb_find_list found{};
        mdb_find_req09 ahead{&found, 8,      exits, {}, static_cast<std::int32_t>(mode) << 24,
                             &pos,   nullptr};
        mdb_obj_key_empty(&ahead.road);
        mdb_find_t09(&ahead, res.data(), &env);
        // The streets meeting nearest to the middle, in both modes.
        if (mdb_map_open(&ctx, 0x2000) == 0) {
            mdb_isect_node node{};
            mdb_srch_rect_set(&ctx, &pos, 0x4000, 0);
            mdb_isect_find(&ctx, &pos, 0x101, &node, 6, (mode & 1) ? 1 : 4);
        }
    }
    close_listed_map(&ctx, *mem);
    return 0;
}
