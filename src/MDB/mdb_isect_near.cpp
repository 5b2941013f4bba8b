// The roads meeting nearest to a position: the road line nearest to it is the reference, and every
// other line of the search area that shares a point with it (or crosses it, when asked) is a
// meeting; the nearest meeting with another road is the answer, with every line that meets
// there.

#include "MDB/mdb_int.h"
#include "MDB/mdb_rgn.h"
#include "RTE/rte_geo.h"
#include "RTE/rte_near.h"
#include "UTL/utl.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace {

constexpr unsigned kMaxPts = 4096;
constexpr std::int32_t kNoLat = static_cast<std::int32_t>(0xBFFFFFFF);

// A line with its points.
struct IsectNearLine {
    mdb_obj_id id = 0;
    std::uint32_t road = 0xFFFFFFFF, label = 0xFFFFFFFF;
    std::uint16_t type = 0;
    bool oneway = false;
    std::vector<utl_pos_sc> pts;
};

IsectNearLine isect_near_take(const mdb_rgn_ref_obj &o) {
    IsectNearLine l;
    l.id = o.obj.id;
    l.road = o.net_ref;
    l.label = o.obj.label;
    l.type = o.obj.type;
    l.oneway = o.dir != 0;
    l.pts.assign(o.obj.points, o.obj.points + o.obj.count);
    return l;
}

// A line met at a point: where it comes from and goes to there.
struct Meet {
    utl_pos_sc at;
    const IsectNearLine *line;
    utl_pos_sc prev, next;
};

bool isect_near_same(const utl_pos_sc &a, const utl_pos_sc &b) {
    return a.lat == b.lat && a.lon == b.lon;
}

// The line's way into the point (or out of it at the line's start) as a compass code; 10 for a
// two-way line, which has no way of its own.
std::uint8_t isect_near_dir_at(const Meet &m) {
    if (!m.line->oneway)
        return 10;
    if (m.prev.lat != kNoLat)
        return mdb_pt_compass_dir(&m.prev, &m.at);
    return mdb_pt_compass_dir(&m.at, &m.next);
}

void meets(const IsectNearLine &ref, const IsectNearLine &other, bool crossing,
           std::vector<Meet> *out) {
    constexpr utl_pos_sc kNone{kNoLat, 0};
    for (std::size_t i = 0; i < ref.pts.size(); ++i)
        for (std::size_t j = 0; j < other.pts.size(); ++j) {
            const utl_pos_sc &u = ref.pts[i], &v = other.pts[j];
            if (isect_near_same(u, v)) {
                out->push_back({u, &ref, i > 0 ? ref.pts[i - 1] : kNone,
                                i + 1 < ref.pts.size() ? ref.pts[i + 1] : kNone});
                out->push_back({v, &other, j > 0 ? other.pts[j - 1] : kNone,
                                j + 1 < other.pts.size() ? other.pts[j + 1] : kNone});
                continue;
            }
            if (!crossing || i == 0 || j == 0)
                continue;
            const utl_pos_sc a[2] = {ref.pts[i - 1], u}, b[2] = {other.pts[j - 1], v};
            utl_pos_sc x{};
            if (mdb_seg_isect(a, b, &x) && x.lat != kNoLat) {
                out->push_back({x, &ref, a[0], u});
                out->push_back({x, &other, b[0], v});
            }
        }
}

} // namespace

int mdb_isect_find(mdb_map_ctx *ctx, const utl_pos_sc *pt, std::uint32_t flags, mdb_isect_node *out,
                   unsigned count, unsigned mode) {
    if (out)
        *out = mdb_isect_node{};
    if (!ctx || !pt || !out)
        return 1;
    if (count < 2)
        return 3;
    count = std::min<unsigned>(count, 8);
    std::int32_t cosv = mth_sc_cos(pt->lat);
    if (cosv == 0)
        cosv = 1;
    const mdb_rect saved = ctx->search;
    // Room for the longest line read here, one per thread and kept for its next search instead of
    // 32 KB cleared at each; left uninitialised, as a line read writes what it returns.
    thread_local const auto buf = std::make_unique_for_overwrite<utl_pos_sc[]>(kMaxPts + 2);
    mdb_rgn_ref_obj o{};
    o.obj.points = buf.get();
    // The reference: the road line nearest to the position.
    mdb_road_near cand{};
    int rc = mdb_near_roads(ctx, pt, &o, static_cast<std::uint16_t>(flags), &cand, 1, nullptr);
    if (rc != 0 || cand.id == 0xFFFFFFFF) {
        ctx->search = saved;
        return rc == 0 ? 3 : rc;
    }
    o.obj.id = cand.id;
    if ((rc = mdb_rgn_obj_read(ctx, &o, kMaxPts, nullptr)) != 0) {
        ctx->search = saved;
        return rc;
    }
    const IsectNearLine ref = isect_near_take(o);
    if ((mode & 0xFF) != 2 && (mode & 0xFF) != 6 && o.obj.count > 0)
        mdb_rect_isect(&ctx->search, &saved, &o.obj.bounds);
    // Every other line of the area, read whole.
    std::vector<IsectNearLine> others;
    for (rc = mdb_rgn_line_first(ctx, &o, kMaxPts, nullptr); rc == 0 || rc == 2;
         rc = mdb_rgn_line_next(ctx, &o, kMaxPts, nullptr))
        if (rc == 0 && o.obj.id != ref.id && (o.net_ref != 0xFFFFFFFF || ref.road == 0xFFFFFFFF))
            others.push_back(isect_near_take(o));
    const mdb_rect area = ctx->search;
    ctx->search = saved;
    if (rc != 3)
        return rc;
    std::vector<Meet> all;
    for (const IsectNearLine &l : others)
        meets(ref, l, (mode & 4) != 0, &all);
    // The nearest point where another road (or any line, when the reference has no road) meets.
    const Meet *best = nullptr;
    std::uint32_t best_d = 0xFFFFFFFF;
    for (const Meet &m : all) {
        std::uint8_t in = 0;
        mdb_rect_has_pt(&area, &m.at, &in);
        if (!in || m.line == &ref || (ref.road != 0xFFFFFFFF && m.line->road == ref.road))
            continue;
        const std::uint32_t d =
            mth_q31_hypot(utl_sc_diff(m.at.lon, pt->lon), utl_sc_diff(m.at.lat, pt->lat), cosv);
        if (d < best_d) {
            best_d = d;
            best = &m;
        }
    }
    if (!best)
        return 3;
    const utl_pos_sc at = best->at;
    std::vector<const Meet *> here;
    for (const Meet &m : all)
        if (isect_near_same(m.at, at) && std::none_of(here.begin(), here.end(), [&](const Meet *h) {
                return h->line == m.line;
            }))
            here.push_back(&m);
    // The reference first, the others by line type and line.
    std::stable_sort(here.begin(), here.end(), [&](const Meet *a, const Meet *b) {
        if ((a->line == &ref) != (b->line == &ref))
            return a->line == &ref;
        if (a->line->type != b->line->type)
            return a->line->type < b->line->type;
        return a->line->id < b->line->id;
    });
    out->pos = at;
    out->ref = ref.id;
    out->dist = best_d;
    for (const Meet *m : here) {
        if (out->count >= count)
            break;
        out->roads[out->count++] = {(mode & 0xFF) == 1 ? 0xFFFFFFFF : m->line->label, m->line->type,
                                    isect_near_dir_at(*m), m->line->id, m->line->road};
    }
    return 0;
}
