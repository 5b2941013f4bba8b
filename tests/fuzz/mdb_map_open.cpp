// Fuzzing the opening of a map: every subfile header, the level section, the overviews, the map
// summary and the elevation levels.
//
// The first byte chooses the path by which the slot reaches the image (mapped, file calls, the
// card); the rest is a list of byte patches onto a container made by the builder that holds one
// map with every subfile (TRE with overviews and extended tables, RGN, LBL, NET, NOD, DEM). A patch
// names a subfile and an offset within it, so that most patches land in headers. Images come from
// memory: nothing is written to the device.

#include "FIL/fil.h"
#include "MDB/mdb.h"
#include "TSK/tsk.h"
#include "WCE/wce.h"
#include "mapimg/mapimg.h"
#include "mapimg/subhdr.h"
#include "mapimg/tre.h"
#include "support/device/device.h"
#include "support/map_world.h"
#include "support/mapimg/mem_image.h"
#include "support/mapimg/patched.h"
#include "support/mapimg/place.h"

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
    MemImages *mem;
    PatchedImage *image;
    Bytes list;

    World() {
        std::array<Bytes, kSubfiles> files;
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
        Image img;
        for (unsigned k = 0; k < kSubfiles; ++k)
            img.partition().add(kNames[k], files[k]);
        image = new PatchedImage(img, {kNames, kNames + kSubfiles});
        list = listed_map_record(image->layout());
        start_map_engine();
        mem = new MemImages;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static World *world = new World;
    static FolderCleanup cleanup{world->device.folder()};
    static mdb_map_ctx ctx{};
    if (size == 0)
        return 0;
    static constexpr ImagePath kPaths[] = {ImagePath::Mapped, ImagePath::File, ImagePath::Card};
    const ImagePath path = kPaths[data[0] % 3];
    ++data;
    --size;

    // Patches of 4 bytes: subfile (low 3 bits) and offset, value; bit 7 cuts the subfile there.
    PatchedImage &img = *world->image;
    for (std::size_t i = 0; i + 4 <= size; i += 4) {
        const unsigned file = (data[i] & 7) % kSubfiles;
        const std::size_t at = (data[i] >> 3 | data[i + 1] << 5 | data[i + 2] << 13);
        if (data[i] & 0x80)
            img.cut(file, static_cast<std::uint32_t>(at));
        else
            img.set(file, at, data[i + 3]);
    }
    world->mem->mount(path, img.bytes().data(), img.bytes().size());
    mdb_lst_link(MemImages::slot_of(path), world->list.data(), world->list.size(), nullptr, 0);

    if (mdb_map_open(&ctx, MemImages::slot_of(path) << 12) == 0) {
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
    world->mem->unmount();
    img.restore();
    return 0;
}
