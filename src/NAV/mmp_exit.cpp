// Exit tracking of "MMP main": the next exit ahead of the matched vehicle. Along a named highway
// the find engine's exit search gives it, and its result is kept while it stays ahead; elsewhere
// the side road that branches off at the next junction ahead, found among the road lines around
// the vehicle (the area list) from the cached geometry of the matched line.

#include "NAV/mmp_exit.h"

#include "MDB/mdb_addr.h"
#include "MDB/mdb_find_near.h"
#include "MDB/mdb_lbl.h"
#include "MDB/mdb_lfind.h"
#include "MDB/mdb_obj.h"
#include "RTE/rte_geo.h"
#include "UTL/utl.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace {

constexpr double kMmpExitPi = 3.14159265358979323846;
// 2^32 semicircles to the full circle, over an equator of about 40,075 km.
constexpr double kMmpExitSemiPerMetre = 107.17318796639678;
constexpr double kSemiToRad = kMmpExitPi / 2147483648.0;
constexpr unsigned kMmpExitMaxPoints = 512;
constexpr std::int32_t kSquareHalf = 21756; // about 203 m
constexpr std::int32_t kAreaHalf = 214346;  // about 2 km
constexpr double kFarExit = 5358660.0;      // about 50 km
constexpr double kRightBranch = 0.2618;     // 15 degrees
constexpr double kBranchLimit = 1.0472;     // 60 degrees
constexpr std::uint16_t kJunctionTypes[] = {0, 1, 2, 3, 4, 5, 6, 8, 9, 11};
constexpr std::uint16_t kExitTypes[] = {0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27};

double wrap_pi(double a) {
    while (a > kMmpExitPi)
        a -= 2 * kMmpExitPi;
    while (a <= -kMmpExitPi)
        a += 2 * kMmpExitPi;
    return a;
}

double wrap_2pi(double a) {
    a = std::fmod(a, 2 * kMmpExitPi);
    return a < 0 ? a + 2 * kMmpExitPi : a;
}

// The flat bearing from a to b in radians clockwise from north.
double mmp_exit_bearing(const utl_pos_sc &a, const utl_pos_sc &b) {
    const double c = std::cos((static_cast<double>(a.lat) + b.lat) / 2 * kSemiToRad);
    const double dn = static_cast<double>(b.lat) - a.lat;
    const double de = (static_cast<double>(b.lon) - a.lon) * c;
    // East first and north second makes the angle run clockwise from north: due east gives pi/2.
    return std::atan2(de, dn);
}

// The smaller angle between two headings, 0 to pi: 170 and -170 degrees give 20, not 340.
double turn(double a, double b) {
    return std::fabs(wrap_pi(a - b));
}

// The position metres from p along the heading (radians).
utl_pos_sc ahead_of(const utl_pos_sc &p, double metres, double heading) {
    const double c = std::cos(p.lat * kSemiToRad);
    const double dn = metres * std::cos(heading) * kMmpExitSemiPerMetre;
    // Meridians close up with the cosine, so 100 m east at 60 degrees is 10717 / 0.5, about 21435
    // semicircles. At a pole the offset is dropped, which avoids dividing by nearly zero.
    const double de = c > 1e-9 ? metres * std::sin(heading) * kMmpExitSemiPerMetre / c : 0.0;
    return {static_cast<std::int32_t>(std::llround(p.lat + dn)),
            static_cast<std::int32_t>(static_cast<std::uint32_t>(
                static_cast<std::int64_t>(std::llround(static_cast<double>(p.lon) + de))))};
}

std::int32_t cos_q31(std::int32_t lat);

// A square around c, its half side in semicircles of latitude: longitudes widened by the cosine,
// so that it is as wide as it is high.
mdb_rect square_at(const utl_pos_sc &c, std::int32_t half) {
    mdb_rect r{};
    mdb_pt_bbox(&c, half, cos_q31(c.lat), &r);
    return r;
}

// Offsets from the area's centre are kept in units of 256 semicircles, about 2.4 m, to fit 16
// bits: 1000 is stored as 3, which entry_rect turns back into 768. Beyond about 78 km the value is
// clipped.
std::int16_t rel(std::int64_t v) {
    return static_cast<std::int16_t>(std::clamp<std::int64_t>(v >> 8, -32767, 32767));
}

mdb_rect entry_rect(const mmp_area &a, const mmp_area_entry &e) {
    const auto at = [](std::int32_t centre, std::int16_t v) {
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(
            std::int64_t{centre} + std::int64_t{v} * 256, INT32_MIN, INT32_MAX));
    };
    return {at(a.centre.lat, e.north), at(a.centre.lon, e.east), at(a.centre.lat, e.south),
            at(a.centre.lon, e.west)};
}

bool junction_type(std::uint16_t t) {
    return std::find(std::begin(kJunctionTypes), std::end(kJunctionTypes), t) !=
           std::end(kJunctionTypes);
}

std::int32_t cos_q31(std::int32_t lat) {
    // At the equator the scaled cosine would be 2^31, one more than fits, hence the cap.
    return static_cast<std::int32_t>(
        std::min(std::cos(lat * kSemiToRad) * 2147483648.0, 2147483647.0));
}

bool same_pt(const utl_pos_sc &a, const utl_pos_sc &b) {
    return a.lat == b.lat && a.lon == b.lon;
}

bool has_label(mdb_map_ctx *ctx, mdb_rgn_ref_obj *line) {
    char text[64] = {};
    return mdb_obj_lbl_get(ctx, line, MDB_LBL_LINE, text, sizeof text, 0) == 0 && text[0] != 0;
}

// A line of the area read with its points.
struct Line {
    // read_line points ref.obj.points at pts, so a copied ref is good only while its Line lives
    // and is not read again.
    mdb_rgn_ref_obj ref{};
    std::vector<utl_pos_sc> pts = std::vector<utl_pos_sc>(kMmpExitMaxPoints + 2);
};

// A line with its points and its label reference (a road's from its road record).
int read_line(mdb_map_ctx *ctx, mdb_obj_id id, Line *l) {
    l->ref = mdb_rgn_ref_obj{};
    l->ref.obj.points = l->pts.data();
    l->ref.obj.id = id;
    const int rc = mdb_rgn_obj_read(ctx, &l->ref, kMmpExitMaxPoints, nullptr);
    if (rc == 0 && l->ref.obj.label == MMP_NONE)
        mdb_obj_lbl_get(ctx, &l->ref, MDB_LBL_LINE, nullptr, 0, 0);
    return rc;
}

// Copies what is needed of a line at point index at, so the result outlives the point buffer. A
// neighbour stays MMP_NO_POINT where the line ends at the junction.
mmp_jct_line held_line(const mdb_rgn_ref_obj &r, unsigned at) {
    mmp_jct_line h;
    h.line = r.obj.id;
    h.net_ref = r.net_ref;
    h.label = r.obj.label;
    h.type = r.obj.type;
    h.dir = r.dir;
    h.at = static_cast<std::uint16_t>(at);
    h.before = h.after = {MMP_NO_POINT, MMP_NO_POINT};
    if (at > 0)
        h.before = r.obj.points[at - 1];
    if (at + 1u < r.obj.count)
        h.after = r.obj.points[at + 1];
    return h;
}

// The flat distance from p to n in semicircles, the longitude scaled at p's latitude.
std::uint32_t mmp_exit_flat_dist(const utl_pos_sc &p, const utl_pos_sc &n) {
    const double c = std::cos(p.lat * kSemiToRad);
    const double dn = static_cast<double>(n.lat) - p.lat;
    // Unsigned subtraction takes the short way across the 180 degree meridian.
    const double de = static_cast<double>(static_cast<std::int32_t>(
                          static_cast<std::uint32_t>(n.lon) - static_cast<std::uint32_t>(p.lon))) *
                      c;
    return static_cast<std::uint32_t>(std::min(std::hypot(dn, de), 4.0e9));
}

// One pass of the junction search over the area's lines with `cur` as the current line.
void junction_pass(mdb_map_ctx *ctx, const mdb_rgn_ref_obj &cur, const mmp_area &area,
                   const utl_pos_sc &p, const mdb_rect &square, mdb_obj_id skip, mmp_junction *out,
                   bool *failed) {
    // Looks for points that the current line shares exactly with an area line and keeps the one
    // nearest to p. On success lines[0] is the current line, lines[1] the labelled line that set
    // the node, and further lines through it follow. ctx->search is left changed for the caller to
    // restore.
    out->count = 0;
    mdb_rect r{};
    mdb_rect_isect(&r, &square, &cur.obj.bounds);
    ctx->search = r;
    std::uint32_t best = 0xFFFFFFFF;
    Line other;
    for (const mmp_area_entry &e : area.lines) {
        if (e.line == cur.obj.id || e.line == skip)
            continue;
        const mdb_rect b = entry_rect(area, e);
        std::uint8_t ovl = 0;
        mdb_obj_bbox_ovl(&b, &r, &ovl);
        if (!ovl)
            continue;
        const int rc = read_line(ctx, e.line, &other);
        // Code 2 skips just this line; any other error ends the pass, and mmp_junction_find then
        // reports no junction.
        if (rc != 0 && rc != 2) {
            *failed = true;
            return;
        }
        if (rc != 0 || !junction_type(other.ref.obj.type))
            continue;
        for (unsigned i = 0; i < cur.obj.count; ++i) {
            const utl_pos_sc n = cur.obj.points[i];
            unsigned k = 0;
            while (k < other.ref.obj.count && !same_pt(other.ref.obj.points[k], n))
                ++k;
            if (k == other.ref.obj.count)
                continue;
            std::uint8_t in = 0;
            mdb_rect_has_pt(&r, &n, &in);
            if (!in)
                continue;
            const std::uint32_t d = mmp_exit_flat_dist(p, n);
            // Only a labelled line can set a nearer node, and doing so restarts the list: with
            // nodes at 900 and then 400, the lines held for 900 are dropped.
            if (d < best && has_label(ctx, &other.ref)) {
                // From here on only lines reaching into the square around p out to this node
                // matter. The 2 spare semicircles keep the node itself inside, and the limit on d
                // leaves room for them.
                mdb_pt_bbox(&p,
                            static_cast<std::int32_t>(std::min<std::uint32_t>(d, 0x3FFFFFFF) + 2),
                            cos_q31(p.lat), &r);
                best = d;
                out->node = n;
                out->count = 1;
                out->lines[0] = held_line(cur, i);
            }
            if (d == best && same_pt(out->node, n) && out->count < MMP_JCT_MAX)
                out->lines[out->count++] = held_line(other.ref, k);
        }
    }
}

} // namespace

// Reads the points only when the matched line or its map changes. After a failed read no line is
// held, so the next call tries again.
void mmp_geom_refresh(mdb_map_ctx *ctx, const mmp_result &r, mmp_geom *geom) {
    if (!r.pos.on_road || r.road.line == MMP_NONE) {
        geom->line = MMP_NONE;
        geom->key = 0;
        geom->points.clear();
        geom->points.shrink_to_fit();
        return;
    }
    if (geom->line == r.road.line && geom->key == r.road.map_key)
        return;
    Line l;
    if (read_line(ctx, r.road.line, &l) != 0) {
        geom->line = MMP_NONE;
        geom->points.clear();
        return;
    }
    geom->line = r.road.line;
    geom->key = r.road.map_key;
    geom->net_ref = l.ref.net_ref;
    geom->label = l.ref.obj.label;
    geom->type = l.ref.obj.type;
    geom->dir = l.ref.dir;
    geom->bounds = l.ref.obj.bounds;
    geom->points.assign(l.pts.begin(), l.pts.begin() + l.ref.obj.count);
}

void mmp_area_cover(mdb_map_ctx *ctx, const mdb_rect &need, const utl_pos_sc &at, mmp_area *area) {
    // The list is reused while the same map is open and the wanted square lies within the area
    // read. Callers must test area->loaded afterwards.
    if (area->loaded && area->key == ctx->key && mdb_rect_inside(&area->rect, &need))
        return;
    area->lines.clear();
    area->loaded = false;
    area->key = ctx->key;
    area->centre = {at.lat & ~0xFF, at.lon & ~0xFF};
    area->rect = square_at(area->centre, kAreaHalf);
    const mdb_rect saved = ctx->search;
    // The search rectangle and the level are borrowed for this walk and put back below, as ctx
    // belongs to the caller.
    ctx->search = area->rect;
    const std::uint8_t level = ctx->level;
    ctx->level = ctx->tre.lo_level;
    area->lines.reserve(300);
    Line l;
    l.ref.obj.points = l.pts.data();
    int rc = mdb_rgn_line_first(ctx, &l.ref, kMmpExitMaxPoints, nullptr);
    for (; rc == 0 || rc == 2; rc = mdb_rgn_line_next(ctx, &l.ref, kMmpExitMaxPoints, nullptr)) {
        if (rc != 0 || l.ref.net_ref == MMP_NONE)
            continue;
        const mdb_rect &b = l.ref.obj.bounds;
        const std::int64_t clat = area->centre.lat, clon = area->centre.lon;
        if (area->lines.size() == area->lines.capacity())
            area->lines.reserve(area->lines.size() + 100);
        area->lines.push_back({l.ref.obj.id, rel(b.north - clat), rel(b.east - clon),
                               rel(b.south - clat), rel(b.west - clon)});
    }
    area->lines.shrink_to_fit();
    ctx->level = level;
    ctx->search = saved;
    // Code 3 is the one end of the walk that counts as a complete list. Any other leaves loaded
    // false, so the next call reads again from the start.
    area->loaded = rc == 3;
}

// Finds the next junction with another road, or returns false with out->count at 0. Where all
// lines share the current line's net_ref, the junction is just a seam between two pieces of one
// road, and the search goes on once along the next piece; a second seam ends it.
bool mmp_junction_find(mdb_map_ctx *ctx, const mmp_geom &geom, const mmp_area &area,
                       const utl_pos_sc &p, const mdb_rect &square, mmp_junction *out) {
    out->count = 0;
    if (geom.line == MMP_NONE || geom.points.empty())
        return false;
    std::uint8_t meets = 0;
    mdb_obj_bbox_ovl(&geom.bounds, &square, &meets);
    if (!meets)
        return false;
    std::vector<utl_pos_sc> pts = geom.points;
    mdb_rgn_ref_obj cur{};
    cur.obj.id = geom.line;
    cur.net_ref = geom.net_ref;
    cur.obj.label = geom.label;
    cur.obj.type = geom.type;
    cur.dir = geom.dir;
    cur.obj.bounds = geom.bounds;
    cur.obj.count = static_cast<std::uint16_t>(pts.size());
    cur.obj.points = pts.data();
    const mdb_rect saved = ctx->search;
    mdb_obj_id skip = MMP_NONE;
    Line next;
    bool found = false;
    for (int pass = 0; pass < 2; ++pass) {
        bool failed = false;
        junction_pass(ctx, cur, area, p, square, skip, out, &failed);
        if (failed || out->count < 2)
            break;
        bool same_road = cur.net_ref != MMP_NONE;
        for (unsigned i = 0; i < out->count && same_road; ++i)
            same_road = out->lines[i].net_ref == cur.net_ref;
        if (!same_road) {
            found = true;
            break;
        }
        // The junction only continues the road: the search goes on along its next line.
        if (pass == 1 || read_line(ctx, out->lines[1].line, &next) != 0)
            break;
        // The piece just left is skipped, or the shared end would turn up as a junction with it.
        // cur now points into next's buffer, which is not read again after this.
        skip = cur.obj.id;
        cur = next.ref;
    }
    ctx->search = saved;
    if (!found)
        out->count = 0;
    return found;
}

// With highway set, the next highway starts with the find engine, and with held clear the old res
// is not used. The loaded area and the find context stay.
void mmp_exit_reset(mmp_exit_state *s) {
    s->highway = true;
    s->have_label = false;
    s->held = false;
    mdb_obj_key_empty(&s->branch_for);
    mdb_obj_key_empty(&s->exit);
}

namespace {

// The position of a point object of the map open in ctx.
bool point_pos(mdb_map_ctx *ctx, mdb_obj_id id, utl_pos_sc *out) {
    mdb_rgn_obj o{};
    utl_pos_sc pts[2];
    o.points = pts;
    o.id = id;
    if (mdb_rgn_obj_by_id(ctx, &o, nullptr) != 0)
        return false;
    *out = {o.lat, o.lon};
    return true;
}

// The exit search of the find engine along the highway of the matched line.
bool highway_find(mdb_map_ctx *ctx, const mdb_obj_key &line, const utl_pos_sc &p0,
                  std::int32_t heading, mdb_find_list *list, mdb_find_res *res) {
    mdb_find_req09 req{list, 8, kExitTypes, line, heading, nullptr, &mdb_near_road_addr};
    req.road.type = 0x18;
    mdb_find_blk blk{};
    mdb_obj_key_empty(&blk.scope);
    blk.scope.map_key = line.map_key;
    blk.scope.type = MDB_KEY_MAP;
    blk.pos = p0;
    std::vector<std::uint8_t> work(std::max<std::uint32_t>(mdb_find_work_size(9), 1));
    mdb_find_env env{};
    env.ctx = ctx;
    env.work = work.data();
    return mdb_find_exec(9, &blk, &env, 0xFFFF, &req, res) == 0 && res->map_key != 0;
}

// Searches once per highway, told by label and type, then follows the exit list. An exit is kept
// while its bearing is within 90 degrees of the heading; once it is passed, the next in driving
// order is tried. If that is not ahead either, the state is cleared for a new search.
bool highway_search(mdb_map_ctx *ctx, const mmp_result &r, const mmp_geom &geom,
                    mmp_exit_state *s) {
    const utl_pos_sc p0 = r.pos.road;
    const double h = r.pos.road_heading * kSemiToRad;
    if (s->have_label && s->label == geom.label && s->type == geom.type) {
        utl_pos_sc at{};
        if (s->held && mdb_map_open(ctx, mdb_map_id_of_key(s->res.map_key)) == 0 &&
            point_pos(ctx, s->res.ref, &at)) {
            if (turn(mmp_exit_bearing(p0, at), h) <= kMmpExitPi / 2) {
                s->exit = s->res;
                return true;
            }
            // The run stands at the held exit: with w2 1000 and pos 4 it is at 1004. If the step
            // ends at 1005, pos becomes 5, so the list position and res.ref move together.
            mdb_lfind_run run{s->list.win.w2,
                              static_cast<std::uint16_t>(s->list.win.total),
                              s->list.win.w2 + static_cast<std::uint32_t>(s->list.win.pos),
                              s->res.ref,
                              0,
                              0};
            const int rc =
                s->backwards ? mdb_lfind_pnt_prev(ctx, &run) : mdb_lfind_pnt_next(ctx, &run);
            if (rc == 0 && point_pos(ctx, run.obj, &at) &&
                turn(mmp_exit_bearing(p0, at), h) < kMmpExitPi / 2) {
                s->list.win.pos = static_cast<std::int32_t>(run.at - run.first);
                s->res.ref = run.obj;
                s->exit = s->res;
                return true;
            }
        }
        s->have_label = false; // the next fix searches anew
        s->held = false;
        return false;
    }
    s->have_label = true;
    s->label = geom.label;
    s->type = geom.type;
    s->held = false;
    mdb_obj_key_empty(&s->exit);
    mdb_obj_key line{};
    mdb_obj_desc d{};
    d.map_key = r.road.map_key;
    d.ref = r.road.line;
    d.lat = p0.lat;
    d.lon = p0.lon;
    mdb_obj_key_make(13, &line, &d);
    mdb_find_res first{};
    if (!highway_find(ctx, line, p0, r.pos.road_heading, &s->list, &first)) {
        // Label and type stay set, so branch_search takes over from the next call until the
        // highway changes.
        s->highway = false;
        return false;
    }
    utl_pos_sc at{};
    if (mdb_map_open(ctx, mdb_map_id_of_key(first.map_key)) != 0 ||
        !point_pos(ctx, first.ref, &at)) {
        s->highway = false;
        return false;
    }
    // An exit 50 km or more away is accepted only when a second search gives the same one. That
    // search fills its own list, so s->list still belongs to first.
    if (mmp_exit_flat_dist(p0, at) >= kFarExit) {
        mdb_find_list again{};
        mdb_find_res second{};
        if (!highway_find(ctx, line, p0, r.pos.road_heading, &again, &second) ||
            !mdb_obj_key_same(first, second)) {
            s->highway = false;
            return false;
        }
    }
    s->res = first;
    s->backwards = (s->list.win.w3 & MDB_FIND_EXITS_REVERSED) != 0;
    s->held = true;
    s->exit = first;
    return true;
}

bool branch_search(mdb_map_ctx *ctx, const mmp_result &r, float v, const mmp_geom &geom,
                   mmp_exit_state *s) {
    const std::uint16_t type = geom.type;
    const bool on_highway = type >= 1 && type <= 3;
    // Off a highway the find engine is armed again for the next one. On a highway this code runs
    // after that engine's search has failed, and a new label or type hands back to highway_search
    // on the next call, with no exit for this one.
    if (!on_highway) {
        s->highway = true;
        s->have_label = false;
    } else if (!s->have_label || s->label != geom.label || s->type != type) {
        s->highway = true;
        return false;
    }
    // Look-ahead in metres: at v = 25 a highway gives 100 and another road 30, as 50 is capped.
    const double f = on_highway ? 4.0 * v : std::min(2.0 * v, 30.0);
    const double h = wrap_pi(r.pos.road_heading * kSemiToRad);
    // Folds the heading to its angle from the nearest axis, 0 to 45 degrees; 100 degrees gives 10.
    // e is then the way along the heading from a square's centre to its side for a half side of
    // 200 m, between 200 and about 283 m.
    double a = std::fabs(h);
    if (a > kMmpExitPi / 2)
        a = kMmpExitPi - a;
    if (a > kMmpExitPi / 4)
        a = kMmpExitPi / 2 - a;
    const double e = 200.0 / std::cos(a);
    const utl_pos_sc p0 = r.pos.road;
    // Centred e + f ahead, the square begins at about f. Going north at v = 10 off a highway, f is
    // 20 and the centre 220 m ahead, so it covers about 17 to 423 m.
    const mdb_rect square = square_at(ahead_of(p0, e + f, h), kSquareHalf);
    const utl_pos_sc p = ahead_of(p0, f, h);

    mdb_obj_key matched{};
    mdb_obj_desc d{};
    d.map_key = r.road.map_key;
    d.ref = r.road.line;
    mdb_obj_key_make(13, &matched, &d);
    // The last branch holds while the vehicle is matched to the same line and the branch's point
    // is not behind p; the area is not searched then.
    if (s->exit.type == 13 && s->branch_for.map_key == matched.map_key &&
        s->branch_for.ref == matched.ref) {
        if (turn(mmp_exit_bearing(p, s->branch_pt), h) <= kMmpExitPi / 2)
            return true;
    }
    mdb_obj_key_empty(&s->exit);
    mmp_area_cover(ctx, square, p0, &s->area);
    if (!s->area.loaded)
        return false;
    mmp_junction j;
    if (!mmp_junction_find(ctx, geom, s->area, p, square, &j))
        return false;
    // The road's own direction at the junction, taken the way the vehicle goes.
    const mmp_jct_line &c = j.lines[0];
    double dir = c.before.lat != MMP_NO_POINT ? mmp_exit_bearing(c.before, j.node)
                                              : mmp_exit_bearing(j.node, c.after);
    // Points may be stored against the driving direction: a line stored southward gives pi, which
    // becomes 0 for a vehicle going north.
    if (turn(dir, h) > kMmpExitPi / 2)
        dir = wrap_pi(dir + kMmpExitPi);
    double limit = kBranchLimit;
    int chosen = -1;
    utl_pos_sc branch_pt{};
    Line other;
    for (unsigned i = 1; i < j.count; ++i) {
        const mmp_jct_line &o = j.lines[i];
        const utl_pos_sc bp = o.at > 0 ? o.before : o.after;
        if (bp.lat == MMP_NO_POINT)
            continue;
        // Runs from the branch towards the node, opposite to the way a vehicle would leave.
        const double x = mmp_exit_bearing(bp, j.node);
        // dd is folded to the angle between the two lines, and score is its distance from a right
        // angle. With dir 0 and a branch going off east, x is -90 degrees, dd is 270 - 180 = 90
        // and score 0, less 15 for the right side. So a left branch has to differ from the road's
        // line by more than 30 degrees, a right one by more than 15.
        double dd = std::fabs(wrap_2pi(x) - wrap_2pi(dir));
        if (dd > kMmpExitPi)
            dd -= kMmpExitPi;
        double score = std::fabs(kMmpExitPi / 2 - dd);
        if (wrap_pi(x - dir) <= 0.0)
            score -= kRightBranch; // leaves on the right
        // limit drops to each chosen score, so the lowest score wins and the first among equals.
        if (score >= limit || o.label == geom.label)
            continue;
        mdb_lbl_road road{o.net_ref, MDB_LBL_NONE, o.type, 0};
        char text[64] = {};
        if (mdb_obj_lbl_get(ctx, &road, MDB_LBL_ROAD, text, sizeof text, 0) != 0 || text[0] == 0)
            continue;
        chosen = static_cast<int>(i);
        limit = score;
        branch_pt = bp;
    }
    if (chosen < 0)
        return false;
    mdb_obj_desc x{};
    x.map_key = ctx->key;
    x.ref = j.lines[chosen].line;
    x.lat = branch_pt.lat;
    x.lon = branch_pt.lon;
    mdb_obj_key_make(13, &s->exit, &x);
    // Both are read by the test above that keeps this branch on later calls.
    s->branch_for = matched;
    s->branch_pt = branch_pt;
    return true;
}

} // namespace

// geom must already be refreshed for r's matched line. A highway starts with highway_search and
// goes to branch_search once that has found nothing; other roads use branch_search at once. With
// no map, no road, a negative speed or an empty geom there is no exit.
bool mmp_exit_track(mdb_map_ctx *ctx, const mmp_result &r, float speed, const mmp_geom &geom,
                    mmp_exit_state *s) {
    bool found = false;
    if (ctx->key != 0 && r.pos.on_road && speed >= 0.0f && geom.line != MMP_NONE) {
        const bool on_highway = geom.type >= 1 && geom.type <= 3;
        if (on_highway && s->highway) {
            // The find engine opens maps and sets filters of its own: not in the matcher's map.
            if (!s->find_ctx)
                s->find_ctx = std::make_unique<mdb_map_ctx>();
            found = highway_search(s->find_ctx.get(), r, geom, s);
        } else {
            found = branch_search(ctx, r, speed, geom, s);
        }
    }
    // Clears just the answer; res and held stay, so a short loss of the road keeps the place in
    // the exit list.
    if (!found)
        mdb_obj_key_empty(&s->exit);
    return found;
}
