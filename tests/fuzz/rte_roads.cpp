// Fuzzing the readers of road records and routing data: the compiled map of Monaco (with its road
// references) with byte patches and cuts in its NET and NOD subfiles, read through every road
// reader, the node and link decoders, nearest points, road pieces, the nearest-road search, the
// placement of a route end and the address blocks behind the road records (the reverse address
// and the address search, whose typed number is the input's patch bytes read as text).
//
// A patch of 4 bytes: bit 0 of the first byte chooses NET or NOD, bit 7 cuts the subfile at the
// offset (the other bits and the next two bytes) instead of setting the fourth byte there.

#include "FIL/fil.h"
#include "MDB/mdb.h"
#include "MDB/mdb_addr.h"
#include "MDB/mdb_rgn.h"
#include "RTE/rte.h"
#include "RTE/rte_near.h"
#include "RTE/rte_road.h"
#include "RTE/rte_state.h"
#include "fuzz/image_in_place.h"
#include "mapimg/mapimg.h"
#include "support/device/device.h"
#include "support/map_world.h"
#include "support/mapimg/mem_image.h"
#include "support/mapimg/patched.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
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
    Bytes list;
    std::vector<std::uint32_t> roads;
    std::vector<utl_pos_sc> places;

    World() {
        start_map_engine();
        mem = new MemImages;
        // The detailed map of Monaco, out of the container the build compiled.
        image = monaco_patched(mem, {std::begin(kExts), std::end(kExts)});
        in_place::fit(*image);
        list = listed_map_record(image->layout());
        // Roads and places to read, from the undamaged map.
        mem->mount(ImagePath::Mapped, image->bytes().data(), image->bytes().size());
        mdb_lst_link(2, list.data(), list.size(), nullptr, 0);
        map_road_lines(&roads, &places);
        mdb_lst_clear();
        mem->unmount();
    }
};

void read_addresses(mdb_map_ctx *ctx, std::uint32_t road, const utl_pos_sc &place,
                    mdb_rgn_ref_obj *obj, const char *text) {
    mdb_addr_pos at;
    mdb_addr_pos_req q{};
    q.road = road;
    q.segment = 0xFFFF;
    mdb_addr_at_pos_do(ctx, obj, 300, 0, &q, &at);
    q = {};
    q.road = road;
    q.segment = 1;
    q.along = 40;
    q.city_block = 1;
    q.sub_range = 2;
    mdb_addr_at_pos_do(ctx, obj, 300, 0, &q, &at);
    mdb_obj_id first;
    if (mdb_net_road_poly(ctx, road, &first) == 0) {
        obj->obj.id = first;
        obj->net_ref = road;
        mdb_addr_at_pos(ctx, obj, 300, &place, &at);
    }
    std::uint32_t label = 0xFFFFFFFF;
    mdb_net_road_lbls(ctx, road, 0xFFFFFFFF, 0, &label, nullptr);
    mdb_addr_req req{};
    req.text = text;
    req.street = label;
    req.place = 1;
    req.place_kind = static_cast<std::uint8_t>(road % 4);
    req.zip = road % 3 ? 0xFFFFFFFF : 1;
    req.roads = &road;
    req.road_count = 1;
    mdb_addr_match res[8];
    mdb_addr_find(ctx, &req, obj, 300, res, 8, static_cast<std::uint8_t>(road & 1));
    req.street = 0xFFFFFFFF;
    mdb_addr_find(ctx, &req, obj, 300, res, 8, 0);
}

void read_road(mdb_map_ctx *ctx, std::uint32_t road, const utl_pos_sc &place, mdb_rgn_ref_obj *obj,
               mdb_rte_state *state) {
    mdb_net_road_rec rec{};
    rec.road = road;
    mdb_net_road_read(ctx, &rec, 0, obj, 300);
    rec.road = road;
    if (mdb_net_road_read(ctx, &rec, 1, nullptr, 0) == 0)
        for (int i = 0; i < 64; ++i) {
            mdb_obj_id ids[4];
            if (mdb_net_refs_read(ctx, &rec, ids, 4) != 0 &&
                mdb_net_refs_read(ctx, &rec, ids, 1) != 0)
                break;
        }
    std::uint32_t labels[4];
    std::uint16_t use;
    mdb_net_road_lbls(ctx, road, 0xFFFFFFFF, 4, labels, &use);
    mdb_net_road_lbl_idx(ctx, road, 0xFFFFFFFF, 4, labels);
    mdb_obj_id first;
    mdb_net_road_poly(ctx, road, &first);
    rec.road = road;
    if (mdb_net_road_read(ctx, &rec, 0, nullptr, 0) == 0) {
        std::uint8_t cls, spd, kind, ends;
        mdb_road_class(ctx, &rec, &cls, &spd, &kind, &ends);
        mdb_nod_walk w{};
        w.rec = &rec;
        std::uint32_t node;
        int steps = 0;
        for (int rc = mdb_nod_node_read(ctx, &w, &node); rc == 0 && steps < 600;
             rc = mdb_nod_arc_read(ctx, &w, &node), ++steps)
            if (node != 0xFFFFFFFF) {
                mdb_rte_grp_rec g{};
                mdb_rte_node_rec n{};
                n.offset = node;
                if (mdb_rte_dcd_node(&w.entry, &g, &n, state) == 0) {
                    mdb_rte_link_rec links[16];
                    unsigned count = 0;
                    std::uint32_t end = 0;
                    mdb_rte_dcd_links(&w.entry, state, &n, &g, 0, links, 16, &count, &end, nullptr,
                                      nullptr, true);
                    std::uint32_t offs[8];
                    unsigned k;
                    if (end)
                        mdb_rte_rd_idx(&w.entry, end, &g, offs, 8, &k);
                    std::uint32_t far;
                    mdb_rte_rd_far_node(state, &w.entry, &g, 0, &far);
                }
            }
        std::uint32_t pos;
        std::uint8_t pkind = 0, info;
        if (mdb_nod_road_next(ctx, &rec, &pos, &pkind, &info) == 0 && pkind) {
            std::uint8_t flags;
            mdb_nod_tbl_read(ctx, pos, pkind, 1, &flags);
        }
    }
    mdb_road_near_rec near;
    mdb_road_near_seg(ctx, obj, 300, road, 1, nullptr, &place, nullptr, &near, nullptr);
    utl_pos_sc ends[2] = {place, {place.lat + 3000, place.lon - 2000}};
    mdb_road_piece piece;
    if (mdb_road_snap(ctx, obj, 300, road, ends, nullptr, &piece) == 0) {
        const mdb_road_piece_item item{1, ends[0], ends[1], road, &piece};
        mdb_road_piece_it it{};
        int n = 0;
        for (int rc = mdb_road_snap_pt(ctx, obj, 300, &item, &it); rc == 0 && n < 200;
             rc = mdb_road_snap_do(ctx, obj, 300, &item, &it), ++n) {
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static World *world = new World;
    static FolderCleanup cleanup{world->device.folder()};
    static mdb_map_ctx ctx{};
    static std::vector<utl_pos_sc> buf(600);
    static std::vector<std::uint8_t> work(64 * 1024);
    if (size < 2)
        return 0;
    const unsigned pick = data[0] | data[1] << 8;
    data += 2;
    size -= 2;
    PatchedImage &img = *world->image;
    patch_two(img, kNet, kNod, data, size);
    in_place::mount(img);
    mdb_lst_link(2, world->list.data(), world->list.size(), nullptr, 0);
    if (mdb_map_open(&ctx, 0x2000) == 0) {
        mdb_rgn_ref_obj obj{};
        obj.obj.points = buf.data();
        mdb_rte_prm prm;
        mdb_rte_prm_dflt(&prm);
        mdb_rte_state state;
        mdb_rte_state_init(&state, &prm, work.data(), static_cast<std::uint32_t>(work.size()), 16);
        const std::string text(reinterpret_cast<const char *>(data),
                               std::min<std::size_t>(size, 24));
        for (unsigned k = 0; k < 4; ++k) {
            const unsigned r = (pick + 61 * k) % world->roads.size();
            read_road(&ctx, world->roads[r], world->places[r], &obj, &state);
            read_addresses(&ctx, world->roads[r], world->places[r], &obj, text.c_str());
        }
        const utl_pos_sc &p = world->places[pick % world->places.size()];
        mdb_srch_rect_set(&ctx, &p, 20000, 0);
        mdb_road_near cand[4];
        mdb_near_roads(&ctx, &p, &obj, 300, cand, 4, nullptr);
        mdb_rte_place_req req{};
        req.pos = {p.lat + 500, p.lon - 300};
        req.radius = 1000;
        req.label = 0xFFFFFFFF;
        req.start = pick & 1;
        req.one_way = 1;
        req.heading_ok = (pick >> 1) & 1;
        req.heading = static_cast<std::uint8_t>(pick >> 2);
        req.wrong_pen = 45;
        mdb_rte_cand end{};
        mdb_rte_end_in_map(&ctx, &req, buf.data(), MDB_RTE_RD_FLAGS, cand, &end);
    }
    mdb_map_close(&ctx);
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
