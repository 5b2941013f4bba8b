// The exit ahead (find code 9): the highway exits nearest to the position in growing rings, the
// one whose highway carries the name of the road driven (or of the major road nearest to the
// first), placed in its highway's exit list, the list turned so that stepping forward follows the
// direction of travel.

#include "MDB/mdb_find_near.h"

#include "MDB/mdb_addr.h"
#include "MDB/mdb_find_name.h"
#include "MDB/mdb_int.h"
#include "MDB/mdb_lbl.h"
#include "MDB/mdb_lfind.h"
#include "UTL/utl.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr std::uint16_t kExitTypes[] = {0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27};
constexpr std::uint32_t kRings[] = {0, 535865, 1071731, 2143463, 5358659, 21434637};
constexpr double kCluster = 10717.318796639678; // 100 m
constexpr std::uint32_t kAngle = 0x10000000;    // 22.5 degrees
constexpr std::uint32_t kOpts = MDB_LBL_O_ABBR | MDB_LBL_O_SHIELD;
constexpr unsigned kFindT09Name = 151;

std::uint32_t deviation(std::int32_t find_t09_bearing, std::int32_t heading) {
    const std::int32_t d = utl_sc_diff(find_t09_bearing, heading);
    return d == INT32_MIN ? 0x7FFFFFFFu : static_cast<std::uint32_t>(d < 0 ? -d : d);
}

struct Pt {
    mdb_obj_id id = 0;
    utl_pos_sc pos{};
    std::uint16_t type = 0;
};

// The object `id` with room for its first points: 0, or the read's status.
int read_obj(mdb_map_ctx *ctx, mdb_obj_id id, mdb_rgn_obj *o, utl_pos_sc (&pts)[4]) {
    *o = {};
    o->points = pts;
    o->id = id;
    return mdb_rgn_obj_by_id(ctx, o, nullptr);
}

int read_pt(mdb_map_ctx *ctx, mdb_obj_id id, Pt *out) {
    utl_pos_sc pts[4];
    mdb_rgn_obj o{};
    if (int rc = read_obj(ctx, id, &o, pts))
        return rc;
    *out = {id, {o.lat, o.lon}, o.type};
    return 0;
}

// The name of the highway an exit belongs to, in search form: 0, or a status.
int exit_highway(mdb_map_ctx *ctx, mdb_obj_id id, char *name, mdb_exit_road *road) {
    utl_pos_sc pts[4];
    mdb_rgn_obj o{};
    if (int rc = read_obj(ctx, id, &o, pts))
        return rc;
    return mdb_lfind_exit_highway(ctx, &o, name, kFindT09Name, road);
}

double find_t09_dist(const utl_pos_sc &a, const utl_pos_sc &b) {
    std::int32_t c = mth_sc_cos((a.lat >> 1) + (b.lat >> 1));
    if (c == 0)
        c = 1;
    return mth_q31_hypot(utl_sc_diff(a.lon, b.lon), utl_sc_diff(a.lat, b.lat), c);
}

// The bearing of a point seen from the position (0 north, a quarter turn east).
std::int32_t find_t09_bearing(const utl_pos_sc &p, const utl_pos_sc &from) {
    const std::int32_t c = mth_sc_cos((p.lat >> 1) + (from.lat >> 1));
    const std::int32_t dx = -mth_q31_mul(utl_sc_diff(p.lon, from.lon), c);
    const std::int32_t dy = utl_sc_diff(p.lat, from.lat);
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(mth_sc_atan2(dx, dy)) -
                                     0x40000000u);
}

struct Walk {
    mdb_map_ctx *ctx;
    mdb_lfind_run run;
    Pt chosen;
};

// From the run's current exit, the first point 100 m or more away in one direction (the exit
// itself when the list ends first or comes round); the run is left there.
Pt neighbour(Walk &w, bool forward) {
    for (unsigned guard = 0; guard < 4096; ++guard) {
        const int rc =
            forward ? mdb_lfind_pnt_next(w.ctx, &w.run) : mdb_lfind_pnt_prev(w.ctx, &w.run);
        if (rc != 0 || w.run.obj == w.chosen.id)
            break;
        Pt p;
        if (read_pt(w.ctx, w.run.obj, &p) != 0)
            break;
        if (find_t09_dist(p.pos, w.chosen.pos) >= kCluster)
            return p;
    }
    return w.chosen;
}

bool requested(const mdb_find_req09 *req, std::uint16_t type) {
    for (std::uint32_t k = 0; k < (req->type_count & 0xFFFF) && req->types; ++k)
        if (req->types[k] == type)
            return true;
    return false;
}

} // namespace

int mdb_find_t09(void *request, mdb_find_res *results, mdb_find_env *env) {
    auto *req = static_cast<mdb_find_req09 *>(request);
    if (!req || !results || !env || !env->ctx || !req->pos)
        return 1;
    mdb_map_ctx *ctx = env->ctx;
    const utl_pos_sc pos = *req->pos;
    mdb_obj_key_empty(results);
    const bool scoped = req->road.map_key != 0;
    const bool highway = scoped && req->road.type == 0x18;
    char road_name[kFindT09Name] = {};
    bool on_road = false;
    if (scoped) {
        // The road driven: its name, and whether the position lies in its bounds.
        const mdb_map_id open = ctx->id;
        const mdb_map_id id = mdb_map_id_of_key(req->road.map_key);
        if (id == MDB_NO_MAP)
            return 1;
        if (id != open)
            if (int rc = mdb_map_open(ctx, id))
                return rc;
        std::vector<utl_pos_sc> pts(4098);
        mdb_rgn_ref_obj r{};
        r.obj.points = pts.data();
        r.obj.id = req->road.ref;
        int rc = mdb_rgn_obj_read(ctx, &r, 4096, nullptr);
        if (rc == 0)
            rc = mdb_obj_lbl_get(ctx, &r, MDB_LBL_LINE, road_name, kFindT09Name, kOpts);
        if (rc == 0) {
            std::uint8_t in = 0;
            mdb_rect_has_pt(&r.obj.bounds, &pos, &in);
            on_road = in != 0;
        }
        if (id != open && open != MDB_NO_MAP)
            mdb_map_open(ctx, open);
        if (rc != 0)
            return rc;
        if (highway) {
            // The map must list a highway of exactly that name.
            char text[kFindT09Name] = {};
            mdb_lfind_city_win w{};
            w.head.text = text;
            w.head.len = static_cast<std::uint16_t>(std::strlen(road_name) + 1);
            if (mdb_lfind_city_first(ctx, road_name, &w) != 0 || std::strcmp(text, road_name) != 0)
                return 1;
        }
    }
    // Up to four exits in growing rings; with a heading only those ahead, and the first ring that
    // has any ends the search.
    mdb_map_level_sel(ctx, 24, 0);
    const mdb_type_filt exits{kExitTypes, 8, 1, nullptr};
    const void *saved = ctx->iter[MDB_POINTS].type_filter;
    ctx->iter[MDB_POINTS].type_filter = &exits;
    mdb_near_filter ahead{};
    ahead.kind = 0;
    ahead.bearing = req->heading;
    ahead.tolerance = 0x40000000;
    mdb_near_res cands[4] = {};
    unsigned held = 0;
    int status = 3;
    for (unsigned ring = 1; ring <= 6 && held < 4; ++ring) {
        if (ring <= 5) {
            mdb_srch_rect_set(ctx, &pos, static_cast<std::int32_t>(kRings[ring]),
                              static_cast<std::int32_t>(kRings[ring - 1]));
        } else {
            // The whole map, when no heading holds the search to the rings.
            std::uint8_t raw[MDB_INFO_SIZE] = {};
            mdb_map_info info{};
            if (highway || mdb_prod_info_get(ctx->id, raw) != 0)
                break;
            mdb_map_info_unpack(raw, &info);
            mdb_srch_rect_set(ctx, &pos, 0, 0);
            ctx->search = info.bounds;
        }
        utl_pos_sc pts[4];
        mdb_rgn_obj o{};
        o.points = pts;
        mdb_near_res got[4] = {};
        status = mdb_lfind_nearest(ctx, &pos, &o, got, static_cast<std::uint16_t>(4 - held),
                                   highway ? &ahead : nullptr);
        for (const mdb_near_res &g : got)
            if (g.id != 0 && held < 4)
                cands[held++] = g;
        if (highway && held > 0)
            break;
    }
    ctx->iter[MDB_POINTS].type_filter = saved;
    if (held == 0)
        return status == 0 ? 1 : status;
    // The candidate whose highway has the road's name, or that of the major road nearest to the
    // first candidate.
    char second[kFindT09Name] = {};
    bool second_named = false;
    if (!highway && req->road_addr) {
        static const std::uint16_t kMajor[] = {1};
        const mdb_type_filt major{kMajor, 1, 1, nullptr};
        const void *lines = ctx->iter[MDB_LINES].type_filter;
        ctx->iter[MDB_LINES].type_filter = &major;
        const utl_pos_sc first{cands[0].lat, cands[0].lon};
        mdb_srch_rect_set(ctx, &first, 107173, 0);
        std::vector<utl_pos_sc> pts(4098);
        mdb_rgn_ref_obj r{};
        r.obj.points = pts.data();
        mdb_road_near near[1] = {};
        const int rc = req->road_addr(ctx, &first, &r, 0x101, near, 1, nullptr);
        ctx->iter[MDB_LINES].type_filter = lines;
        if (rc == 0 && mdb_obj_lbl_get(ctx, &r, MDB_LBL_LINE, second, kFindT09Name, kOpts) == 0 &&
            second[0])
            second_named = true;
        else if (rc != 0 && on_road)
            return rc;
    }
    int chosen = -1;
    for (int pass = on_road ? 1 : 2; pass <= (highway ? 1 : 2) && chosen < 0; ++pass) {
        const char *want = pass == 1 ? road_name : (second_named ? second : nullptr);
        if (!want || !want[0])
            continue;
        for (unsigned k = 0; k < held && chosen < 0; ++k) {
            char name[kFindT09Name] = {};
            mdb_exit_road hw{};
            if (exit_highway(ctx, cands[k].id, name, &hw) == 0 && std::strcmp(name, want) == 0) {
                chosen = static_cast<int>(k);
                if (pass == 2)
                    on_road = false;
            }
        }
    }
    if (chosen < 0 && on_road)
        return 1;
    if (chosen < 0)
        chosen = 0;
    // The chosen exit in its highway's exit list.
    char name[kFindT09Name] = {};
    mdb_exit_road hw{};
    if (int rc = exit_highway(ctx, cands[chosen].id, name, &hw))
        return rc;
    ctx->iter[MDB_POINTS].type_filter = &exits;
    Walk w{ctx, {hw.first, static_cast<std::uint16_t>(hw.count), 0, 0, 0, 0}, {}};
    int rc = mdb_lfind_pnt_first(ctx, cands[chosen].id, &w.run);
    if (rc == 0)
        rc = read_pt(ctx, cands[chosen].id, &w.chosen);
    if (rc != 0) {
        ctx->iter[MDB_POINTS].type_filter = saved;
        return rc;
    }
    const mdb_lfind_run at = w.run;
    bool reverse = false;
    const auto step = [&](bool forward) {
        const mdb_lfind_run keep = w.run;
        const int r = forward ? mdb_lfind_pnt_next(ctx, &w.run) : mdb_lfind_pnt_prev(ctx, &w.run);
        if (r != 0)
            w.run = keep;
        return r == 0;
    };
    if (on_road) {
        const Pt fwd = neighbour(w, true);
        w.run = at;
        const Pt back = neighbour(w, false);
        w.run = at;
        const std::int32_t h = req->heading;
        const auto dev = [&](const Pt &p) {
            if (p.pos.lat == pos.lat && p.pos.lon == pos.lon)
                return deviation(static_cast<std::int32_t>(1u - static_cast<std::uint32_t>(h)), h);
            return deviation(find_t09_bearing(p.pos, pos), h);
        };
        const std::uint32_t dc = dev(w.chosen), df = dev(fwd), db = dev(back);
        reverse = db < df;
        if (dc > kAngle && db < dc && db < df) {
            // Behind: the cluster the backward neighbour starts is the exit ahead.
            Pt p = neighbour(w, false);
            if (p.id == w.chosen.id) {
                w.run = at;
                if (!requested(req, w.chosen.type))
                    step(true);
            }
        } else if (dc > kAngle && df < dc && df < db) {
            Pt p = neighbour(w, true);
            if (p.id == w.chosen.id) {
                w.run = at;
                if (!requested(req, w.chosen.type))
                    step(false);
            }
        } else if (!requested(req, w.chosen.type)) {
            if (!step(!reverse))
                step(reverse);
        }
    } else if (!requested(req, w.chosen.type)) {
        const bool f = step(true);
        const mdb_lfind_run after = w.run;
        w.run = at;
        const bool b = step(false);
        Pt pf, pb;
        if (f && b && read_pt(ctx, after.obj, &pf) == 0 && read_pt(ctx, w.run.obj, &pb) == 0 &&
            find_t09_dist(pf.pos, w.chosen.pos) < find_t09_dist(pb.pos, w.chosen.pos))
            w.run = after;
    }
    ctx->iter[MDB_POINTS].type_filter = saved;
    mdb_find_res &res = results[0];
    res.map_key = ctx->key;
    res.ref = w.run.obj;
    res.type = 8;
    std::memset(res.data, 0, sizeof res.data);
    if (req->list) {
        // The exit list stays with the search record for the list steps: the run, the entry
        // reached and its direction.
        req->list->win.pos = static_cast<std::int32_t>(w.run.at - w.run.first);
        req->list->win.total = w.run.count;
        req->list->win.w2 = w.run.first;
        req->list->win.w3 = reverse ? MDB_FIND_EXITS_REVERSED : 0;
        mdb_find_exits_keep(req->list, w.run, static_cast<std::uint32_t>(hw.number));
        req->list->set.anchor = res;
    }
    return 0;
}
