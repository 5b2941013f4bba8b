// Fuzzing the restriction records and their conditions: the compiled map of Monaco with byte
// patches in the restriction areas of its routing subfile (the patch names an area, a byte in it
// and its value), every record of the damaged areas read with its conditions, and a search run
// between the ends of each restricted turn.
//
// The first byte picks the node (bits 0-6) and whether the searches go on after their first
// meeting as long as by default (bit 7) or only a few dozen expansions; then come the patches.

#include "FIL/fil.h"
#include "MDB/mdb.h"
#include "MDB/mdb_rgn.h"
#include "RTE/rte_prm.h"
#include "RTE/rte_road.h"
#include "RTE/rte_srch.h"
#include "RTE/rte_state.h"
#include "UTL/utl.h"
#include "fuzz/image_in_place.h"
#include "mapimg/mapimg.h"
#include "support/device/device.h"
#include "support/map_world.h"
#include "support/mapimg/mem_image.h"
#include "support/mapimg/patched.h"
#include "support/route/route.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <vector>

namespace {

using namespace tessel::test;
using namespace tessel::mapimg;

const char *const kExts[] = {"TRE", "RGN", "LBL", "NET", "NOD"};
constexpr unsigned kNod = 4;

// A node with restriction records, the subfile span of its group's restriction area, and the
// records' first and last nodes.
struct Restricted {
    std::uint32_t node, grp, area_at, area_size;
    std::vector<std::uint32_t> offsets;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ends;
};

struct World {
    Device device;
    MemImages *mem = nullptr;
    PatchedImage *image = nullptr;
    Bytes list;
    std::vector<Restricted> nodes;

    World() {
        start_map_engine();
        mem = new MemImages;
        std::ifstream in(std::filesystem::path(TESSEL_MAPS_DIR) / "roadrefs" / "ZORMSUPP.IMG",
                         std::ios::binary);
        const Bytes compiled{std::istreambuf_iterator<char>(in), {}};
        mem->mount(ImagePath::Mapped, compiled.data(), compiled.size());
        Image img;
        std::vector<std::string> names;
        for (const char *ext : kExts) {
            fil_sub_hdl *h = nullptr;
            const std::string from = std::string("2:11000001.") + ext;
            if (fil_sub_open(&h, from.c_str(), FIL_NO_HINT) != FIL_OK)
                std::abort();
            Bytes b(h->size);
            fil_sub_read(h, b.data(), h->size);
            fil_sub_close(&h);
            names.push_back(std::string("12345678.") + ext);
            img.partition().add(names.back(), b);
        }
        mem->unmount();
        image = new PatchedImage(img, names);
        in_place::fit(*image);
        list = listed_map_record(image->layout());
        mem->mount(ImagePath::Mapped, image->bytes().data(), image->bytes().size());
        mdb_lst_link(2, list.data(), list.size(), nullptr, 0);
        mdb_map_ctx ctx{};
        mdb_rte_map_ent e{};
        if (mdb_map_open(&ctx, 0x2000) != 0 || mdb_rte_map_open(&ctx, &e, false, false) != 0)
            std::abort();
        // The nodes reachable from the roads' first nodes, and those with restrictions.
        std::vector<utl_pos_sc> buf(600);
        mdb_rgn_ref_obj line{};
        line.obj.points = buf.data();
        ctx.search = ctx.bounds;
        std::vector<std::uint32_t> todo;
        for (int rc = mdb_rgn_line_first(&ctx, &line, 0, nullptr); rc == 0;
             rc = mdb_rgn_line_next(&ctx, &line, 0, nullptr)) {
            if (line.net_ref == 0xFFFFFFFF)
                continue;
            mdb_net_road_rec rec{};
            rec.road = line.net_ref;
            if (mdb_net_road_read(&ctx, &rec, 0, nullptr, 0) != 0)
                continue;
            mdb_nod_walk w{};
            w.rec = &rec;
            std::uint32_t first;
            if (mdb_nod_node_read(&ctx, &w, &first) == 0 && first != 0xFFFFFFFF)
                todo.push_back(first);
        }
        std::set<std::uint32_t> seen;
        while (!todo.empty()) {
            const std::uint32_t off = todo.back();
            todo.pop_back();
            if (!seen.insert(off).second)
                continue;
            mdb_rte_grp_rec g{};
            mdb_rte_node_rec n{};
            n.offset = off;
            if (mdb_rte_rd_nod(&e, &g, &n) != 0)
                continue;
            mdb_rte_link_rec links[64];
            unsigned count = 0;
            std::uint32_t end = 0;
            if (mdb_rte_dcd_links(&e, nullptr, &n, &g, 0, links, 64, &count, &end, nullptr, nullptr,
                                  true) != 0)
                continue;
            for (unsigned i = 0; i < count; ++i)
                todo.push_back(links[i].target);
            if (!(n.flags & 0x10) || end == 0)
                continue;
            Restricted r{off, n.grp, mdb_rte_rstr_base(&e, &g), g.area_size, {}, {}};
            std::uint32_t offs[MDB_RSTR_OFFSETS];
            unsigned k = 0;
            if (mdb_rte_rd_idx(&e, end, &g, offs, MDB_RSTR_OFFSETS, &k) != 0)
                continue;
            for (unsigned i = 0; i < k; ++i) {
                mdb_rte_rstr_rec rec{};
                if (mdb_rte_rd_rstr(&e, n.grp, &rec, offs[i], nullptr) == 0) {
                    r.offsets.push_back(offs[i]);
                    r.ends.emplace_back(rec.nodes[0], rec.nodes[rec.count - 1]);
                }
            }
            if (!r.offsets.empty())
                nodes.push_back(r);
        }
        mdb_rte_nod_close(&e);
        mdb_map_close(&ctx);
        mdb_lst_clear();
        mem->unmount();
        if (nodes.empty())
            std::abort();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static World *world = new World;
    static FolderCleanup cleanup{world->device.folder()};
    static mdb_map_ctx ctx{};
    if (size < 1)
        return 0;
    const Restricted &r = world->nodes[(data[0] & 0x7F) % world->nodes.size()];
    const bool far = (data[0] & 0x80) != 0;
    ++data;
    --size;
    PatchedImage &img = *world->image;
    // A patch of 3 bytes: the byte of the area (two bytes) and its new value.
    for (std::size_t i = 0; i + 3 <= size; i += 3) {
        const std::uint32_t at = (data[i] | data[i + 1] << 8) % (r.area_size + 16);
        img.set(kNod, r.area_at + at, data[i + 2]);
    }
    in_place::mount(img);
    mdb_lst_link(2, world->list.data(), world->list.size(), nullptr, 0);
    mdb_rte_map_ent e{};
    if (mdb_map_open(&ctx, 0x2000) == 0 && mdb_rte_map_open(&ctx, &e, true, true) == 0) {
        const std::uint8_t date[4] = {12, 15, 0xEA, 0x07}, time[2] = {8, 30};
        for (std::uint32_t off = 0; off < r.area_size; ++off) {
            mdb_rte_rstr_rec rec{};
            if (mdb_rte_rd_rstr(&e, r.grp, &rec, off, nullptr) != 0 || rec.cond_pos == 0)
                continue;
            mdb_rte_cond_rec conds[MDB_RSTR_CONDS];
            unsigned n = 0;
            if (mdb_rte_rd_cond(&e, rec.cond_pos, rec.area_end, conds, MDB_RSTR_CONDS, &n) == 0)
                mdb_rte_cond_eval(date, time, conds, n);
        }
        for (const auto &[a, b] : r.ends) {
            // One run searches again and again, keeping its work area: a fresh one per search
            // would fault 128 KB in at each. What a search leaves behind goes first.
            static route::Run &run = *new route::Run;
            mdb_rte_prm_dflt(&run.prm);
            run.srch = {};
            run.state = {};
            run.prm.no_time_restr = 0;
            // The ends of a turn lie a few links apart: the fronts meet within tens of
            // expansions. A few dozen after the first meeting reach the checks of the meetings
            // and of the damaged area in a tenth of the time the default's hundreds take; the
            // inputs that ask for it go on as long as by default, to the turns further away.
            if (!far)
                run.prm.meet_expansions = 24;
            run.prm.date = date;
            run.prm.time_of_day = time;
            run.search(&e, route::Run::at_node(&e, a), &e, route::Run::at_node(&e, b), 0x20000);
            run.best();
            run.forget_steps();
        }
        mdb_rte_nod_close(&e);
    }
    mdb_map_close(&ctx);
    mdb_lst_clear();
    in_place::unmount();
    img.restore();
    return 0;
}
