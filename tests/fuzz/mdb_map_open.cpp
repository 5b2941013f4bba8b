// Fuzzing the opening of a map: every subfile header, the level section, the overviews, the map
// summary and the elevation levels.
//
// The input is a list of byte patches onto a container made by the builder that holds one map
// with every subfile (TRE with overviews and extended tables, RGN, LBL, NET, NOD, DEM). A patch
// names a subfile and an offset within it, so that most patches land in headers.

#include "FIL/fil.h"
#include "MDB/mdb.h"
#include "TSK/tsk.h"
#include "WCE/wce.h"
#include "support/device/device.h"
#include "support/map_world.h"
#include "mapimg/mapimg.h"
#include "support/mapimg/place.h"
#include "mapimg/subhdr.h"
#include "mapimg/tre.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace {

using namespace tessel::test;
using namespace tessel::mapimg;

constexpr unsigned kSubfiles = 6;
const char *const kNames[kSubfiles] = {"12345678.TRE", "12345678.RGN", "12345678.LBL",
                                       "12345678.NET", "12345678.NOD", "12345678.DEM"};

struct World {
    Device device;
    std::array<Bytes, kSubfiles> files;

    World() {
        Tre t;
        t.levels = {{0, 24, 3}, {1, 22, 2}, {2, 20, 1, true}};
        t.ovw[kLines] = {{1, 2}, {2, 0}};
        t.ovw[kAreas] = {{3, 1}};
        t.ovw[kPoints] = {{4, 0, 1}, {4, 0, 3}, {0x2A, 1, 0}};
        t.ext_subdivs = true;
        t.ext_flags = 0x3C7;
        t.ext_ovw[kPoints] = {{2, 0, 5, 1}};
        t.map_texts = {1, 2};
        t.scale = 5000;
        files[0] = t.build();
        files[1] = rgn_header().build();
        files[2] = lbl_header().records(59, 3, 4).records(73, 2, 4).build();
        files[3] = net_header().records(21, 4, 1).records(39, 3, 3).build();
        files[4] = nod_header().set(29, 4, 0x100).build();
        Dem d;
        d.levels = {DemLevel{}, DemLevel{}};
        d.levels[1].tre_level = 1;
        files[5] = d.build();
        start_map_engine();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static World *world = new World;
    static FolderCleanup cleanup{world->device.folder()};
    static mdb_map_ctx ctx{};

    // Patches of 4 bytes: subfile (low 3 bits) and offset, value.
    std::array<Bytes, kSubfiles> files = world->files;
    for (std::size_t i = 0; i + 4 <= size; i += 4) {
        Bytes &f = files[(data[i] & 7) % kSubfiles];
        const std::size_t at = (data[i] >> 3 | data[i + 1] << 5 | data[i + 2] << 13);
        if (data[i] & 0x80 && at < f.size()) {
            f.resize(at); // a cut subfile
            continue;
        }
        if (!f.empty())
            f[at % f.size()] = data[i + 3];
    }
    Image img;
    for (unsigned k = 0; k < kSubfiles; ++k)
        img.partition().add(kNames[k], files[k]);
    Bytes list;
    put_listed_map(world->device, img, &list);

    if (mdb_map_open(&ctx, 0x2000) == 0) {
        mdb_map_info info;
        std::uint32_t refs[4];
        mdb_map_info_get(&ctx, &info, 4, refs);
        std::uint16_t types[8];
        std::uint32_t masks[8];
        mdb_ovw_ext ext[4];
        unsigned n, e;
        for (int step = -2; step <= 2; ++step) {
            mdb_map_level_sel(&ctx, static_cast<std::uint8_t>(20 + step), step);
            mdb_tre_ovw_lines(&ctx, types, 8, &n, masks, ext, 4, &e);
            mdb_tre_ovw_areas(&ctx, types, 8, &n, masks, ext, 4, &e);
            mdb_tre_ovw_points(&ctx, types, 8, &n, masks, ext, 4, &e);
        }
    }
    mdb_map_close(&ctx);
    mdb_lst_clear();
    fil_open_image(2, false);
    return 0;
}
