// Fuzzing the whole route calculation on a damaged map: the compiled map of Monaco (with its road
// references) with byte patches and cuts in its NET and NOD subfiles, listed as a routable map of
// the program's map list, and a route between two places of its roads through the driver (end
// placement, search runs with their relaxations, path extraction and annotation). The driver must
// answer a status; reading outside the subfiles or the work area shows under the sanitizers.
//
// The first two bytes choose the places, the parameters' mode and the avoidances; then patches of
// 4 bytes: bit 0 of the first byte chooses NET or NOD, bit 7 cuts the subfile at the offset (the
// other bits and the next two bytes) instead of setting the fourth byte there.

#include "RTE/rte_calc.h"
#include "FIL/fil.h"
#include "MDB/mdb.h"
#include "MDB/mdb_rgn.h"
#include "RTE/rte.h"
#include "RTE/rte_near.h"
#include "RTE/rte_road.h"
#include "RTE/rte_run.h"
#include "TSK/tsk.h"
#include "UDB/udb_avoid.h"
#include "fuzz/image_in_place.h"
#include "mapimg/mapimg.h"
#include "support/device/device.h"
#include "support/map_world.h"
#include "support/mapimg/mem_image.h"
#include "support/mapimg/patched.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace tessel::test;
using namespace tessel::mapimg;

const char *const kExts[] = {"TRE", "RGN", "LBL", "NET", "NOD"};
constexpr unsigned kNet = 3, kNod = 4;

struct World {
    Device device;
    MemImages *mem = nullptr;
    PatchedImage *image = nullptr;
    Bytes list, set;
    std::vector<std::uint32_t> roads;
    std::vector<utl_pos_sc> places;

    World() {
        start_map_engine();
        mem = new MemImages;
        image = monaco_patched(mem, {std::begin(kExts), std::end(kExts)});
        in_place::fit(*image);
        list = listed_map_record(image->layout());
        // The summary of the undamaged map, routable and shown; roads and places from the
        // undamaged map.
        mem->mount(ImagePath::Mapped, image->bytes().data(), image->bytes().size());
        if (!list_routable(&list, &set))
            std::abort();
        map_road_lines(&roads, &places);
        mdb_lst_clear();
        mem->unmount();
        if (places.empty())
            std::abort();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static World *world = new World;
    static FolderCleanup cleanup{world->device.folder()};
    static std::vector<std::uint64_t> area(0x4d800 / 8);
    if (size < 2)
        return 0;
    const unsigned pick = data[0] | data[1] << 8;
    data += 2;
    size -= 2;
    PatchedImage &img = *world->image;
    patch_two(img, kNet, kNod, data, size);
    in_place::mount(img);
    mdb_lst_link(2, world->list.data(), world->list.size(), world->set.data(), world->set.size());

    const std::size_t n = world->places.size();
    const unsigned a = pick % n, b = (pick * 37 + 11) % n;
    mdb_rte_prm prm;
    mdb_rte_prm_dflt(&prm);
    prm.fastest = (pick >> 8) & 1;
    prm.travel_mode = (pick >> 9) & 1 ? 4 : 0;
    // An avoided road and an avoided area of the map, named from its undamaged reading.
    tsk_mhndl roads = 0, areas = 0;
    if ((pick >> 10) & 1) {
        const avoid_road_item r{0x123456, world->roads[b], 1, 2, 1800, 0, {0, 0}};
        tsk_mem_alloc(sizeof r, TSK_MEM_UNOWNED, &roads);
        if (roads != 0) {
            std::memcpy(tsk_mem_lock(roads), &r, sizeof r);
            prm.avoid_roads = roads;
            prm.avoid_road_count = 1;
        }
        const utl_pos_sc &m = world->places[(a + b) % n];
        const avoid_area_item q{m.lat + 800, m.lon + 800, m.lat - 800, m.lon - 800};
        tsk_mem_alloc(sizeof q, TSK_MEM_UNOWNED, &areas);
        if (areas != 0) {
            std::memcpy(tsk_mem_lock(areas), &q, sizeof q);
            prm.avoid_areas = areas;
            prm.avoid_area_count = 1;
        }
    }
    std::uint16_t cursor = 0;
    mdb_rte_ctx ctx;
    mdb_rte_ctx_fill(&ctx, world->places[a], world->places[b], area.data(),
                     static_cast<std::uint32_t>(area.size() * 8), &prm, &cursor);
    const std::int32_t rc = mdb_rte_calc_drv(&ctx);
    if (rc == 0) {
        // The result lies wholly inside the work area.
        const auto *r = ctx.result;
        if (reinterpret_cast<const std::uint8_t *>(r) + ctx.result_size >
            reinterpret_cast<const std::uint8_t *>(area.data()) + ctx.area_size)
            std::abort();
        if (ctx.result_size != mdb_rte_res_size(r))
            std::abort();
    }
    if (roads != 0)
        tsk_mem_free(&roads);
    if (areas != 0)
        tsk_mem_free(&areas);
    mdb_lst_clear();
    in_place::unmount();
    img.restore();
    // The polylines and node points the run kept go with it: stores kept in slots a later input
    // does not fill would outlive the run, and a run that ends holding more blocks than it began
    // with makes libFuzzer scan the whole heap for leaks after it.
    mdb_rte_near_release();
    mdb_nod_road_release();
    return 0;
}
