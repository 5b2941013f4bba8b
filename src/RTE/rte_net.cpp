// Road records of the road network. The stored records are read once the routing network is
// built; until then only roads installed by a test can be read, every other read answers 1.

#include "RTE/rte_net.h"

#include <cstring>
#include <vector>

namespace {

constexpr std::uint32_t kNone = 0xFFFFFFFF;

std::vector<mdb_net_test_road> &installed() {
    static std::vector<mdb_net_test_road> roads;
    return roads;
}

void clear_rec(mdb_net_road_rec *rec, std::uint8_t reverse) {
    const std::uint32_t road = rec->road;
    std::memset(rec, 0, sizeof *rec);
    rec->road = road;
    for (auto &l : rec->labels)
        l = {kNone, kNone};
    rec->lbl_use = 0xF0;
    rec->reverse = reverse;
    rec->bounds = {0x40000000, 0x7FFFFFFF, -0x40000000, static_cast<std::int32_t>(0x80000000)};
}

} // namespace

void mdb_net_test_roads(const mdb_net_test_road *roads, unsigned count) {
    installed().assign(roads, roads ? roads + count : roads);
}

const mdb_net_test_road *mdb_net_test_road_find(std::uint32_t road) {
    for (const auto &r : installed())
        if (r.road == road)
            return &r;
    return nullptr;
}

int mdb_net_road_read(mdb_map_ctx *, mdb_net_road_rec *rec, std::uint8_t reverse, mdb_rgn_ref_obj *,
                      std::uint16_t) {
    clear_rec(rec, reverse);
    if (rec->road == kNone)
        return 3;
    const mdb_net_test_road *r = mdb_net_test_road_find(rec->road);
    if (!r)
        return 1;
    for (unsigned i = 0; i < 4; ++i) {
        rec->labels[i] = r->labels[i];
        rec->lbl_lang[i] = r->lbl_lang[i];
        rec->lbl_dir[i] = r->lbl_dir[i];
    }
    rec->lbl_use = r->lbl_use;
    rec->has_addr = r->further != kNone;
    return 0;
}

int mdb_net_road_lbls(mdb_map_ctx *, std::uint32_t road, std::uint32_t idx_ref, std::uint8_t which,
                      std::uint32_t *out, std::uint16_t *use_word) {
    out[0] = kNone;
    if (use_word)
        *use_word = 0;
    if (road == kNone)
        return 3;
    const mdb_net_test_road *r = mdb_net_test_road_find(road);
    if (!r)
        return 1;
    int rc = 3;
    if (idx_ref != kNone) {
        for (const auto &l : r->labels)
            if (l.idx_ref != kNone && (l.idx_ref & 0x3FFFFF) == (idx_ref & 0x3FFFFF)) {
                out[0] = l.lbl;
                rc = 0;
                break;
            }
    } else if (which >= 4) {
        for (unsigned i = 0; i < 4; ++i)
            out[i] = r->labels[i].lbl;
        rc = 0;
    } else if (r->labels[which].lbl != kNone) {
        out[0] = r->labels[which].lbl;
        rc = 0;
    }
    if (rc == 0 && use_word)
        *use_word = static_cast<std::uint16_t>(r->lbl_use | r->xflags << 8);
    return rc;
}

int mdb_net_road_poly(mdb_map_ctx *, std::uint32_t road, mdb_obj_id *out_id) {
    *out_id = kNone;
    if (road == kNone)
        return 3;
    const mdb_net_test_road *r = mdb_net_test_road_find(road);
    if (!r)
        return 1;
    *out_id = r->first_poly;
    return 0;
}
