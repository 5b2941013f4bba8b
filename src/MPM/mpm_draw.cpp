// User-data layers: the route that the page shows (legs as great circles, the direct leg, via and
// destination symbols), the saved tracks and the active track log, and the user waypoints; the
// route leg nearest to a tapped point and its highlight; the page's route selection.

#include "MPM/mpm_lbl.h"
#include "MPM/res/ftr_fixed.h"

#include "DBM/dbm.h"
#include "MDB/mdb_obj.h"
#include "NAV/nav.h"
#include "RTE/rte_near.h"
#include "UDB/udb.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

constexpr unsigned kVias = 1504;
constexpr unsigned kTracks = 26;
constexpr std::int32_t kEmptyBox = 0x7FFFFFFF;
constexpr double kPi = 3.1415926535898;

// Per page: the via symbols placed, the track cursors and the active log's last point.
struct PageLayers {
    std::bitset<kVias> vias;
    std::uint16_t cursor[kTracks] = {};
    bool have_last = false;
    utl_pos_sc last{};
};
PageLayers g_layers[MPM_PAGES];
// The active log's last point is read by the overlay on the caller's thread.
std::mutex g_last_lock;

PageLayers &layers(const mpm_page *p) {
    return g_layers[std::min<unsigned>(p->id, MPM_PAGES - 1)];
}

// The leg box cache of the shown route, one box per leg, and the direct leg's own box.
struct LegCache {
    tsk_sem sem{};
    bool made = false;
    bool open = false;
    std::vector<mdb_rect> boxes;
    mdb_rect direct{kEmptyBox, kEmptyBox, kEmptyBox, kEmptyBox};
};
LegCache g_draw_cache;

void cache_begin(unsigned n) {
    tsk_sem_take(&g_draw_cache.sem);
    g_draw_cache.open = true;
    if (g_draw_cache.boxes.size() != n)
        g_draw_cache.boxes.assign(n, mdb_rect{kEmptyBox, kEmptyBox, kEmptyBox, kEmptyBox});
}
void cache_end() {
    g_draw_cache.open = false;
    tsk_sem_give(&g_draw_cache.sem);
}
bool box_known(const mdb_rect &b) {
    return b.north != kEmptyBox;
}
void box_add(mdb_rect *b, const utl_pos_sc &p) {
    if (!box_known(*b)) {
        *b = {p.lat, p.lon, p.lat, p.lon};
        return;
    }
    b->north = std::max(b->north, p.lat);
    b->south = std::min(b->south, p.lat);
    // Longitudes relative to the west edge.
    const auto rel = [&](std::int32_t lon) {
        return static_cast<std::uint32_t>(lon) - static_cast<std::uint32_t>(b->west);
    };
    const std::uint32_t width = rel(b->east), at = rel(p.lon);
    if (at > width) {
        // Grow towards the nearer side.
        if (at - width <= 0u - at)
            b->east = p.lon;
        else
            b->west = p.lon;
    }
}
void box_widen(mdb_rect *b, std::int32_t lat, std::int32_t lon) {
    if (!box_known(*b))
        return;
    const auto sat = [](std::int64_t v) {
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, -0x40000000, 0x40000000));
    };
    b->north = sat(std::int64_t{b->north} + lat);
    b->south = sat(std::int64_t{b->south} - lat);
    b->east = static_cast<std::int32_t>(static_cast<std::uint32_t>(b->east) + lon);
    b->west = static_cast<std::int32_t>(static_cast<std::uint32_t>(b->west) - lon);
}

bool wpt_pos(std::uint16_t wpt, utl_pos_sc *out) {
    return dbm_wpt_get(11, wpt, out) == 1 && out->lat != 0x7FFFFFFF && out->lon != 0x7FFFFFFF;
}

// Projects a list of positions as an open line, clips it to the page and draws it.
void draw_open(mpm_page *p, const utl_pos_sc *pts, unsigned n, const mpm_line_style *style,
               bool hilite) {
    if (n < 2)
        return;
    const mpm_prj prj = mpm_prj_get(p);
    std::vector<mpm_xy> xy(n);
    for (unsigned i = 0; i < n; ++i)
        mpm_prj_fwd(&pts[i], &xy[i].x, &xy[i].y, 0, &prj);
    std::vector<gfx_point> out(4 * n + 16);
    const unsigned m = mpm_poly_clip(xy.data(), n, p->image_w, p->image_h, false, out.data(),
                                     static_cast<unsigned>(out.size()));
    if (m >= 2)
        mpm_draw_styled_polyline(&p->ctx, p->colour_mode, style, false,
                                 hilite ? mpm_ftr_line_style_at(p, MPM_LS_HIGHLIGHT) : nullptr,
                                 static_cast<int>(m), out.data());
}

unsigned style_of_mode(unsigned mode) {
    switch (mode) {
    case 6:
        return MPM_LS_ROUTE_CASED;
    case 4:
        return MPM_LS_ROUTE_ROAD;
    case 1:
        return MPM_LS_THICK_LINE;
    case 8:
    case 9:
        return MPM_LS_ROUTE_TURN;
    default:
        return MPM_LS_ROUTE;
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Great circles

double mpm_gc_step_deg(unsigned zoom) {
    if (zoom <= 15)
        return 0.125;
    if (zoom <= 17)
        return 0.25;
    if (zoom == 18)
        return 0.5;
    if (zoom <= 20)
        return 1;
    if (zoom <= 22)
        return 2;
    return 4;
}

unsigned mpm_gc_points(const utl_pos_sc &a, const utl_pos_sc &b, unsigned zoom,
                       std::vector<utl_pos_sc> *out) {
    out->clear();
    const double k = 180.0 / 2147483648.0;
    const double la = a.lat * k, lb = b.lat * k, oa = a.lon * k;
    // The longitude difference on the circle, so that a leg across 180 degrees is unwrapped.
    const double dlon = static_cast<std::int32_t>(static_cast<std::uint32_t>(b.lon) -
                                                  static_cast<std::uint32_t>(a.lon)) *
                        k;
    const double step = mpm_gc_step_deg(zoom);
    const auto to_sc = [](double lat, double lon) {
        const double s = 2147483648.0 / 180.0;
        const auto w = static_cast<std::int64_t>(std::llround(lon * s));
        return utl_pos_sc{
            static_cast<std::int32_t>(std::llround(std::clamp(lat, -90.0, 90.0) * s)),
            static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(w)))};
    };
    out->push_back(a);
    if (std::fabs(dlon) < step) {
        out->push_back(b);
        return static_cast<unsigned>(out->size());
    }
    const double r = kPi / 180.0;
    const double ax = std::cos(la * r) * std::cos(oa * r), ay = std::cos(la * r) * std::sin(oa * r),
                 az = std::sin(la * r);
    const double ob = oa + dlon;
    const double bx = std::cos(lb * r) * std::cos(ob * r), by = std::cos(lb * r) * std::sin(ob * r),
                 bz = std::sin(lb * r);
    const double nx = ay * bz - az * by, ny = az * bx - ax * bz, nz = ax * by - ay * bx;
    // Antipodal ends or a circle through the poles: straight.
    if (std::fabs(nz) < 1e-12 || !std::isfinite(nx + ny + nz)) {
        out->push_back(b);
        return static_cast<unsigned>(out->size());
    }
    const double dir = dlon > 0 ? 1.0 : -1.0;
    for (double L = oa + dir * step; dir * (ob - L) > 1e-9; L += dir * step) {
        const double lat = std::atan(-(nx * std::cos(L * r) + ny * std::sin(L * r)) / nz) / r;
        if (std::isfinite(lat))
            out->push_back(to_sc(lat, L));
    }
    out->push_back(b);
    return static_cast<unsigned>(out->size());
}

namespace {

void draw_gc_leg(mpm_page *p, const utl_pos_sc &a, const utl_pos_sc &b, unsigned mode,
                 mdb_rect *box) {
    std::vector<utl_pos_sc> pts;
    mpm_gc_points(a, b, mpm_prj_get(p).zoom, &pts);
    const mpm_line_style *style = mpm_ftr_line_style_at(p, style_of_mode(mode));
    const bool hilite = mode == 3 || mode == 5;
    // Drawn in parts of 256 points.
    for (std::size_t i = 0; i + 1 < pts.size(); i += 255) {
        const std::size_t n = std::min<std::size_t>(256, pts.size() - i);
        draw_open(p, pts.data() + i, static_cast<unsigned>(n), style, hilite);
    }
    if (box != nullptr) {
        *box = {kEmptyBox, kEmptyBox, kEmptyBox, kEmptyBox};
        for (const utl_pos_sc &q : pts)
            box_add(box, q);
    }
}

// Reads the route's via list (request 84); empty when the header cannot be read.
std::vector<std::uint16_t> route_vias(std::uint8_t route, bool *ok) {
    std::vector<std::uint16_t> vias;
    tsk_mhndl h = 0;
    *ok = route != 0xFF && udb_rte_get(UDB_RTE_HDR, route, &h) == UDB_OK && h != 0;
    if (!*ok)
        return vias;
    const auto *rec = static_cast<const udb_rte_rec *>(tsk_mem_lock(h));
    const std::uint16_t n = std::min<std::uint16_t>(udb_rte_rec_vias(rec, tsk_mem_get_size(h)),
                                                    static_cast<std::uint16_t>(kVias));
    if (n > 0)
        vias.assign(rec->vias, rec->vias + n);
    tsk_mem_free(&h);
    return vias;
}

bool route_has_road_via(const std::vector<std::uint16_t> &vias) {
    for (std::uint16_t v : vias)
        if (dbm_wpt_get_kind(v) == 10)
            return true;
    return false;
}

// The map of a via that is a map-object waypoint on a road, or none.
mdb_map_id road_map_of(std::uint16_t wpt) {
    mdb_obj_key key{};
    if (dbm_wpt_class(wpt) != 2 || dbm_wpt_get(7, wpt, &key) != 1)
        return MDB_NO_MAP;
    const std::uint8_t type = key.data[0] & 0x1F; // the maneuver type under its flag bits
    if ((key.type != MDB_OBJ_ROAD_NODE && key.type != MDB_OBJ_ROAD_POS) || type == 0x17 ||
        type == 0x14)
        return MDB_NO_MAP;
    return mdb_map_id_of_key(key.map_key);
}

// A turn arrow along screen points: a band in colour id 17 under the line in colour id 16 and,
// with a head, a triangle at the end pointing along the last segment of at least 4 pixels.
void draw_turn_arrow(mpm_page *p, const gfx_point *pts, unsigned n, const mpm_line_style *style,
                     bool head) {
    if (n < 2 || style == nullptr)
        return;
    gfx_ctx *ctx = &p->ctx;
    const unsigned mode = p->colour_mode & 1;
    const int w =
        std::max({static_cast<int>(style->pen_width), static_cast<int>(style->casing_width), 3});
    // The polygon fill paints with the background pair: both pairs are set.
    const auto colour = [&](unsigned id) {
        const mpm_color_pair &c = mpm_color(id, mode);
        gfx_set_fg_color(ctx, c.c0, c.c1);
        gfx_set_bg_color(ctx, c.c0, c.c1);
    };
    const auto pen = [&](unsigned id, int width) {
        colour(id);
        ctx->pen_mode = GFX_PEN_BLOCK_SOLID;
        ctx->line_width = 1;
        gfx_set_pen(ctx, width, width);
    };
    const int count = static_cast<int>(n);
    pen(17, w + 6);
    gfx_polyline(ctx, count, pts, GFX_LINE_END);
    const gfx_point end = pts[n - 1];
    int k = count - 2;
    const auto len = [&](int i) { return std::hypot(end.x - pts[i].x, end.y - pts[i].y); };
    while (k > 0 && len(k) < 4)
        --k;
    if (head && len(k) >= 4) {
        const double fx = (end.x - pts[k].x) / len(k), fy = (end.y - pts[k].y) / len(k);
        // Triangle points across and along the direction (along: negative ahead).
        const int a = w > 3 ? 2 * w + 1 : 5, b = w > 3 ? 2 * (w + 2) : 8;
        const int local[3][2] = {{-a, 1}, {0, -b}, {a, 1}};
        gfx_point tri[4];
        for (int i = 0; i < 3; ++i) {
            const double x = local[i][0], y = local[i][1];
            tri[i] = mpm_pt16(static_cast<int>(std::lround(end.x - x * fy - y * fx)),
                              static_cast<int>(std::lround(end.y + x * fx - y * fy)));
        }
        tri[3] = tri[0];
        colour(16);
        ctx->fill_mode = GFX_FILL_SOLID;
        std::uint8_t work[512];
        gfx_fill_poly(ctx, 3, tri, static_cast<int>(sizeof work), work);
        pen(16, 1);
        gfx_polyline(ctx, 4, tri, GFX_LINE_END);
        mpm_draw_styled_polyline(ctx, mode, mpm_ftr_line_style_at(p, MPM_LS_ARROW_OUTLINE), false,
                                 nullptr, 4, tri);
    }
    pen(16, w + 2);
    gfx_polyline(ctx, count, pts, GFX_LINE_END);
}

// The straight turn arrow of a leg off the roads: from its first via towards the second, 30
// pixels long at most.
bool draw_straight_arrow(mpm_page *p, const utl_pos_sc &a, const utl_pos_sc &b) {
    const mpm_prj prj = mpm_prj_get(p);
    std::int32_t ax = 0, ay = 0, bx = 0, by = 0;
    mpm_prj_fwd(&a, &ax, &ay, 0, &prj);
    mpm_prj_fwd(&b, &bx, &by, 0, &prj);
    // The arrow starts on the page or near it.
    if (std::abs(ax) > 4 * p->image_w + 60 || std::abs(ay) > 4 * p->image_h + 60)
        return false;
    double dx = static_cast<double>(bx) - ax, dy = static_cast<double>(by) - ay;
    const double length = std::hypot(dx, dy);
    if (length < 1)
        return false;
    if (length > 30)
        dx = dx * 30 / length, dy = dy * 30 / length;
    const gfx_point pts[2] = {mpm_pt16(ax, ay), mpm_pt16(static_cast<int>(std::lround(ax + dx)),
                                                         static_cast<int>(std::lround(ay + dy)))};
    draw_turn_arrow(p, pts, 2, mpm_ftr_line_style_at(p, MPM_LS_ROUTE_ARROW), true);
    return true;
}

// The screen points of a line of positions, in order.
std::vector<std::array<double, 2>> screen_line(const mpm_page *p,
                                               const std::vector<utl_pos_sc> &pts) {
    const mpm_prj prj = mpm_prj_get(p);
    std::vector<std::array<double, 2>> out;
    out.reserve(pts.size());
    for (const utl_pos_sc &q : pts) {
        std::int32_t x = 0, y = 0;
        mpm_prj_fwd(&q, &x, &y, 0, &prj);
        if (out.empty() || out.back()[0] != x || out.back()[1] != y)
            out.push_back({static_cast<double>(x), static_cast<double>(y)});
    }
    return out;
}

double screen_length(const std::vector<std::array<double, 2>> &line) {
    double d = 0;
    for (std::size_t i = 1; i < line.size(); ++i)
        d += std::hypot(line[i][0] - line[i - 1][0], line[i][1] - line[i - 1][1]);
    return d;
}

// The first `length` pixels of a screen line.
std::vector<std::array<double, 2>> line_head(const std::vector<std::array<double, 2>> &line,
                                             double length) {
    std::vector<std::array<double, 2>> out;
    if (line.empty())
        return out;
    out.push_back(line[0]);
    double left = length;
    for (std::size_t i = 1; i < line.size() && left > 0; ++i) {
        const double dx = line[i][0] - line[i - 1][0], dy = line[i][1] - line[i - 1][1];
        const double d = std::hypot(dx, dy);
        if (d <= left) {
            out.push_back(line[i]);
            left -= d;
        } else {
            out.push_back({line[i - 1][0] + dx * left / d, line[i - 1][1] + dy * left / d});
            left = 0;
        }
    }
    return out;
}

// The turn arrow of a waypoint view along the road: the leg into the waypoint (mode 8) keeps its
// last 30 pixels, the leg out of it (mode 9) runs 30 pixels, less on a short leg, or to its end
// when that is a via near the waypoint, and ends in the arrow head.
bool draw_road_arrow(mpm_page *p, const std::vector<utl_pos_sc> &along, const mpm_line_style *style,
                     unsigned mode, bool to_end) {
    std::vector<std::array<double, 2>> line = screen_line(p, along);
    if (line.size() < 2)
        return false;
    double length = 30;
    if (mode == 8) {
        std::reverse(line.begin(), line.end());
    } else if (to_end) {
        length = screen_length(line);
    } else {
        const double leg = screen_length(line);
        if (leg < 74) {
            const double half = leg / 2;
            length = half < 22 ? leg + 14 : half > 26 ? half - 4 : half;
        }
    }
    line = line_head(line, length);
    if (mode == 8)
        std::reverse(line.begin(), line.end());
    std::vector<gfx_point> pts;
    for (const auto &q : line) {
        const gfx_point g =
            mpm_pt16(static_cast<int>(std::lround(q[0])), static_cast<int>(std::lround(q[1])));
        if (pts.empty() || pts.back().x != g.x || pts.back().y != g.y)
            pts.push_back(g);
    }
    if (pts.size() < 2)
        return false;
    draw_turn_arrow(p, pts.data(), static_cast<unsigned>(pts.size()), style, mode == 9);
    return true;
}

// One leg between vias i and i + 1: along its road when it starts on a road of a loaded map,
// else as a great circle. A turn arrow along the road (mode 9) runs to the leg's end with
// `to_end`.
bool draw_route_leg(mpm_page *p, const std::vector<std::uint16_t> &vias, unsigned i, unsigned mode,
                    bool to_end = false) {
    utl_pos_sc a{}, b{};
    if (!wpt_pos(vias[i], &a) || !wpt_pos(vias[i + 1], &b))
        return false;
    const mdb_map_id road_map = road_map_of(vias[i]);
    if (road_map != MDB_NO_MAP) {
        unsigned detail = 0;
        mdb_obj_key key{};
        dbm_wpt_get(7, vias[i], &key);
        const std::uint32_t road = key.ref & 0x3FFFFF;
        std::vector<utl_pos_sc> pts(2048);
        mdb_rgn_ref_obj piece{};
        piece.obj.points = pts.data();
        utl_pos_sc ends[2] = {a, b};
        mdb_road_piece rp{};
        // A leg whose road cannot be snapped is not drawn.
        if (!mpm_open_map(p, road_map, &detail) ||
            mdb_road_snap(&p->map_ctx, &piece, 0x8101, road, ends, nullptr, &rp) != 0)
            return false;
        bool drawn = false;
        // Along the roads the route takes the route colour, so that it stands out from the road
        // it runs on; the other modes keep their own styles.
        const bool route_colour = mode == 0 || mode == 1 || mode == 4;
        const mpm_line_style *style =
            mpm_ftr_line_style_at(p, route_colour ? MPM_LS_ROUTE_ROAD : style_of_mode(mode));
        const bool arrow = mode == 8 || mode == 9;
        // The turn arrow is cut from the whole leg, so its pieces are gathered first; its width
        // is the road's own.
        std::vector<utl_pos_sc> along;
        const mpm_line_style *road_style = nullptr;
        mpm_line_override rec{};
        // The walk reads the polylines that meet the search rectangle: the piece's box.
        const mdb_rect search = p->map_ctx.search;
        p->map_ctx.search = rp.bounds;
        const mdb_road_piece_item item{1, a, b, road, &rp};
        mdb_road_piece_it it{};
        for (int rc = mdb_road_snap_pt(&p->map_ctx, &piece, 0x101, &item, &it); rc == 0;
             rc = mdb_road_snap_do(&p->map_ctx, &piece, 0x101, &item, &it)) {
            if (arrow) {
                if (road_style == nullptr)
                    mpm_ftr_line_style(p, nullptr, piece.obj.type, piece.obj.subtype, detail, &rec,
                                       &road_style);
                along.insert(along.end(), piece.obj.points, piece.obj.points + piece.obj.count);
                continue;
            }
            draw_open(p, piece.obj.points, piece.obj.count, style, mode == 3 || mode == 5);
            drawn = true;
        }
        p->map_ctx.search = search;
        if (arrow)
            drawn =
                draw_road_arrow(p, along, road_style != nullptr ? road_style : style, mode, to_end);
        return drawn;
    }
    // Off the roads a waypoint view's turn arrow is straight and starts at the waypoint.
    if (mode == 8)
        return false;
    if (mode == 9)
        return draw_straight_arrow(p, a, b);
    draw_gc_leg(p, a, b, mode, &g_draw_cache.boxes[i]);
    return true;
}

// How near (metres) the via after the page's waypoint ends the turn arrow there.
constexpr float kArrowToNextVia = 500.0f;

// In a waypoint view: the entry of the page's waypoint on the navigated route and the entries
// drawn with it, from a walk of the route; false when the walk does not answer. *next_near tells
// whether the via after the waypoint lies within kArrowToNextVia of it along the route.
bool wpt_view_range(const mpm_page *p, const std::vector<std::uint16_t> &vias, std::uint16_t *at,
                    nav_rintf_group *group, bool *next_near) {
    const std::uint16_t wpt = mpm_page_wpt(p);
    if (wpt == 0xFFFF || std::find(vias.begin(), vias.end(), wpt) == vias.end())
        return false;
    const std::uint16_t in[2] = {0, wpt};
    std::uint16_t m = NAV_NONE;
    std::uint16_t next[2] = {NAV_NONE, NAV_NONE}; // the via after it: its number and entry
    std::uint32_t status[3] = {1, 1, 1};
    // The later requests read the entry that the first one writes.
    nav_rintf_req reqs[3] = {
        {NAV_RINTF_ENTRY_OF_WPT, &status[0], in, &m, sizeof m},
        {NAV_RINTF_NEXT, &status[1], &m, next, sizeof next},
        {NAV_RINTF_GROUP, &status[2], &m, group, sizeof *group},
    };
    const std::uint8_t route = nav_get_rte_idx();
    nav_rintf_hdl walk = nullptr;
    nav_rintf_begin(&walk, route);
    nav_rintf_walk(walk, 500, 3, reqs);
    nav_rintf_end(&walk);
    *at = m;
    *next_near = false;
    // Only a via that ends the leg out of the waypoint ends the arrow.
    if (status[1] == 0 && next[0] >= 2 && next[0] != NAV_NONE && m != NAV_NONE &&
        next[1] == m + 1) {
        // The distance between the waypoint and that via: the walk numbers the shown entries
        // from 1, the distance request from 0.
        const std::uint16_t numbers[2] = {static_cast<std::uint16_t>(next[0] - 2),
                                          static_cast<std::uint16_t>(next[0] - 1)};
        struct {
            float metres;
            std::uint32_t seconds;
        } leg{-1.0f, 0};
        std::uint32_t leg_status = 1;
        nav_rintf_req distance{NAV_RINTF_DISTANCE, &leg_status, numbers, &leg, sizeof leg};
        nav_rintf_begin(&walk, route);
        nav_rintf_walk(walk, 500, 1, &distance);
        nav_rintf_end(&walk);
        *next_near = leg_status == 0 && leg.metres >= 0 && leg.metres <= kArrowToNextVia;
    }
    return status[0] == 0 && status[2] == 0 && m != NAV_NONE && group->first <= m &&
           m <= group->last;
}

std::uint8_t shown_route(const mpm_page *p) {
    return p->route.fixed ? p->route.route : nav_get_rte_idx();
}

} // namespace

bool mpm_route_flag97(const mpm_page *p) {
    std::uint8_t flag = 0;
    const std::uint8_t route = shown_route(p);
    return route != 0xFF && udb_rte_get(UDB_RTE_FLAG97, route, &flag) == UDB_OK && flag != 0;
}

void mpm_route_cache_init() {
    g_draw_cache.boxes.clear();
    g_draw_cache.direct = {kEmptyBox, kEmptyBox, kEmptyBox, kEmptyBox};
    tsk_sem_create(&g_draw_cache.sem);
    g_draw_cache.made = true;
    for (PageLayers &pl : g_layers)
        pl = PageLayers{};
}

void mpm_route_init(mpm_page *p) {
    if (p->id == MPM_PAGE_MAIN && g_draw_cache.made) {
        tsk_sem_take(&g_draw_cache.sem);
        g_draw_cache.boxes.clear();
        g_draw_cache.direct = {kEmptyBox, kEmptyBox, kEmptyBox, kEmptyBox};
        tsk_sem_give(&g_draw_cache.sem);
    }
    p->route = {0, 0xFF, 0};
    p->hidden_via = MPM_NO_IDX;
    layers(p) = PageLayers{};
}

void mpm_route_event(mpm_page *p) {
    p->route.fixed = 0;
    p->route.route = nav_get_rte_idx();
    if (p->id == MPM_PAGE_MAIN && g_draw_cache.made) {
        tsk_sem_take(&g_draw_cache.sem);
        g_draw_cache.boxes.clear();
        g_draw_cache.direct = {kEmptyBox, kEmptyBox, kEmptyBox, kEmptyBox};
        tsk_sem_give(&g_draw_cache.sem);
    }
}

void mpm_via_bits_clear(mpm_page *p) {
    layers(p).vias.reset();
}

void mpm_draw_route(mpm_page *p, bool lower) {
    const bool route_layer = mpm_cat_shown(p, 2), via_layer = mpm_cat_shown(p, 3);
    const bool fixed = p->route.fixed != 0;
    if (!g_draw_cache.made || (!route_layer && !via_layer && !fixed))
        return;
    const bool wpt_view = mpm_is_wpt_view(p);
    const std::uint8_t route = shown_route(p);
    const bool flag97 = mpm_route_flag97(p);
    unsigned mode = 11;
    if (!lower && !wpt_view)
        mode = route == 51 ? 6 : 0;
    else if (!wpt_view)
        mode = flag97 ? 5 : 11;
    else
        mode = lower ? 5 : 8;
    bool ok = false;
    const std::vector<std::uint16_t> vias = route_vias(route, &ok);
    // The main layer draws a calculated route along its roads at every zoom; the layer below the
    // roads and a waypoint view leave a road route out when zoomed out.
    if (ok && (lower || wpt_view) && mpm_prj_get(p).zoom > 7 && route_has_road_via(vias))
        mode = 11;
    const bool navigated = !fixed || route == nav_get_rte_idx();
    const std::uint8_t kind = navigated ? nav_get_rte_kind() : 0;
    const std::uint16_t next_via = navigated ? nav_road_get_next_via_ord() : MPM_NO_IDX;
    // The direct leg: from its target to the destination waypoint.
    utl_pos_sc target{}, dest{};
    const bool have_target =
        p->route_kind_flag && (nav_get_direct_tgt_pos(&target) || nav_get_goto_pos(&target));
    const std::uint16_t dest_wpt =
        navigated && (kind == 1 || kind == 2) ? nav_get_dest_wpt() : 0xFFFF;
    if (have_target && mode != 11 && route_layer && dest_wpt != 0xFFFF &&
        wpt_pos(dest_wpt, &dest)) {
        tsk_sem_take(&g_draw_cache.sem);
        draw_gc_leg(p, target, dest, mode == 5 ? 5 : 1, &g_draw_cache.direct);
        const std::int32_t w = 6 * std::max<std::int32_t>(mpm_prj_get(p).spp_lat, 1);
        box_widen(&g_draw_cache.direct, w, 6 * std::max<std::int32_t>(mpm_prj_get(p).spp_lon, 1));
        tsk_sem_give(&g_draw_cache.sem);
    }
    if ((navigated && kind == 2) || !ok) {
        cache_begin(1);
        cache_end();
        return;
    }
    if (vias.size() >= 2 && mode != 11 && (route_layer || fixed)) {
        cache_begin(static_cast<unsigned>(vias.size()));
        const mpm_prj prj = mpm_prj_get(p);
        const std::int32_t wlat = 6 * std::max<std::int32_t>(prj.spp_lat, 1);
        const std::int32_t wlon = 6 * std::max<std::int32_t>(prj.spp_lon, 1);
        unsigned first = 0, end = static_cast<unsigned>(vias.size());
        std::uint16_t at = NAV_NONE;
        bool next_near = false;
        if (mode == 8) {
            // The legs into and out of the waypoint become its turn arrow (off the roads the
            // route's entries are its vias).
            nav_rintf_group group{};
            if (wpt_view_range(p, vias, &at, &group, &next_near)) {
                first = std::max<unsigned>(group.first, at == 0 ? 0u : at - 1u);
                end = std::min<unsigned>(end, std::min<unsigned>(group.last, at + 1u) + 1u);
            } else {
                end = 0;
            }
        } else if (p->hidden_via != MPM_NO_IDX && p->hidden_via + 1u < vias.size() && !fixed) {
            first = p->hidden_via + 1u;
        }
        // A waypoint view keeps nine via positions at most; one seen before ends the walk.
        std::vector<utl_pos_sc> seen;
        for (unsigned i = first; i + 1 < end; ++i) {
            if (fixed && i == p->hidden_via)
                continue;
            if (wpt_view) {
                utl_pos_sc q{};
                wpt_pos(vias[i], &q);
                if (seen.size() >= 9 || std::any_of(seen.begin(), seen.end(), [&](auto &o) {
                        return o.lat == q.lat && o.lon == q.lon;
                    }))
                    break;
                seen.push_back(q);
            }
            unsigned m = (mode != 5 && !wpt_view && i == next_via) ? 1 : mode;
            if (mode == 8)
                m = i < at ? 8 : 9;
            // The arrow out of the waypoint ends at the next via when that lies near.
            if (draw_route_leg(p, vias, i, m, mode == 8 && i == at && next_near))
                box_widen(&g_draw_cache.boxes[i], wlat, wlon);
            tsk_check_terminate();
        }
        cache_end();
    }
    mpm_ctx_reset(p);
}

void mpm_draw_route_vias(mpm_page *p, bool lower) {
    const bool route_layer = mpm_cat_shown(p, 2), via_layer = mpm_cat_shown(p, 3);
    const bool fixed = p->route.fixed != 0;
    if ((!route_layer && !via_layer && !fixed) || mpm_route_flag97(p))
        return;
    const std::uint8_t route = shown_route(p);
    const std::uint8_t flags = (!lower && !mpm_is_wpt_view(p)) ? (route == 51 ? 0x11 : 0x15) : 0x12;
    PageLayers &pl = layers(p);
    const bool navigated = !fixed || route == nav_get_rte_idx();
    const std::uint8_t kind = navigated ? nav_get_rte_kind() : 0;
    auto draw_via = [&](std::uint16_t wpt, unsigned index) {
        if (index < kVias && pl.vias.test(index))
            return;
        mpm_cursor_item it{};
        it.kind = 0;
        it.wpt = wpt;
        std::uint32_t bits = 0;
        mpm_upt_draw(p, &it, flags, -1, &bits, false);
        if (index < kVias)
            pl.vias.set(index);
    };
    if (kind == 2) {
        const std::uint16_t dest = nav_get_dest_wpt();
        if (via_layer && dest != 0xFFFF)
            draw_via(dest, kVias - 1);
        return;
    }
    bool ok = false;
    const std::vector<std::uint16_t> vias = route_vias(route, &ok);
    if (!ok) {
        if (g_draw_cache.made) {
            cache_begin(1);
            cache_end();
        }
        return;
    }
    if (vias.empty())
        return;
    const std::uint16_t next = navigated ? nav_road_get_next_via_ord() : MPM_NO_IDX;
    if (next != MPM_NO_IDX && next + 1u < vias.size())
        draw_via(vias[next], next);
    draw_via(vias.back(), static_cast<unsigned>(vias.size() - 1));
    for (unsigned i = 0; i + 1 < vias.size(); ++i)
        draw_via(vias[i], i);
}

// ---------------------------------------------------------------------------------------------
// Tracks

void mpm_draw_tracks(mpm_page *p) {
    if (!mpm_cat_shown(p, 1) || p->sel_track != 0xFF)
        return;
    const std::uint8_t n = udb_strk_count();
    for (std::uint8_t i = 0; i < n; ++i) {
        const std::uint8_t t = udb_strk_by_order(i);
        std::uint8_t flags = 0;
        if (t < 25 && udb_trk_get_hdr(UDB_TRK_FLAGS, t, &flags) == UDB_OK && flags != 0)
            mpm_draw_track(p, t, 0);
        tsk_check_terminate();
    }
}

void mpm_draw_track(mpm_page *p, std::uint8_t track, std::uint8_t cont) {
    if (track >= kTracks || (p->sel_track != 0xFF && p->sel_track != track))
        return;
    PageLayers &pl = layers(p);
    std::uint8_t colour = 0;
    udb_trk_get_hdr(UDB_TRK_COLOR, track, &colour);
    mpm_line_style style{};
    mpm_ftr_track_style(p, track, colour, &style);
    std::uint16_t &cursor = pl.cursor[track];
    if (!cont) {
        udb_trk_get_pnt(UDB_TRK_FIRST, track, &cursor, nullptr);
    } else if (track == 25) {
        // Going on from the last point drawn, so that the new points join it (the active log's
        // slots go round from 9999 to 0).
        cursor = static_cast<std::uint16_t>(cursor > 0 && cursor < 10000 ? cursor - 1 : 9999);
    } else {
        cursor = static_cast<std::uint16_t>(cursor > 0 ? cursor - 1 : 0);
    }
    const mpm_prj prj = mpm_prj_get(p);
    std::vector<utl_pos_sc> run;
    run.reserve(232);
    udb_trk_pnt buf[231];
    std::uint16_t got = 0;
    bool first = true;
    auto flush = [&] {
        if (run.size() >= 2)
            draw_open(p, run.data(), static_cast<unsigned>(run.size()), &style, false);
        run.clear();
    };
    while (udb_trk_read_pnts(track, &cursor, 231, buf, &got) == UDB_OK && got > 0) {
        for (std::uint16_t i = 0; i < got; ++i) {
            const utl_pos_sc &q = buf[i].pos;
            bool breaks = buf[i].new_seg && !first;
            if (!run.empty()) {
                // Two longitudes more than half a turn apart around the view centre.
                const std::int64_t d0 =
                    static_cast<std::int32_t>(static_cast<std::uint32_t>(run.back().lon) -
                                              static_cast<std::uint32_t>(prj.centre.lon));
                const std::int64_t d1 = static_cast<std::int32_t>(
                    static_cast<std::uint32_t>(q.lon) - static_cast<std::uint32_t>(prj.centre.lon));
                breaks = breaks || std::llabs(d1 - d0) > 0x80000000LL;
            }
            if (breaks)
                flush();
            run.push_back(q);
            first = false;
            if (run.size() >= 231) {
                const utl_pos_sc keep = run.back();
                flush();
                run.push_back(keep);
            }
        }
        if (track == 25 && got > 0) {
            std::lock_guard<std::mutex> hold(g_last_lock);
            pl.last = buf[got - 1].pos;
            pl.have_last = true;
        }
        tsk_check_terminate();
    }
    flush();
    mpm_ctx_reset(p);
}

bool mpm_track_last_point(const mpm_page *p, utl_pos_sc *out) {
    std::lock_guard<std::mutex> hold(g_last_lock);
    const PageLayers &pl = layers(p);
    if (pl.have_last)
        *out = pl.last;
    return pl.have_last;
}

// ---------------------------------------------------------------------------------------------
// Waypoints

void mpm_draw_wpts(mpm_page *p, bool lower) {
    if (!mpm_cat_shown(p, 4) || p->label_mode < -1)
        return;
    const std::uint16_t n = udb_wpt_count();
    const std::uint8_t nav_route = nav_get_rte_idx();
    bool fixed_ok = false;
    const std::vector<std::uint16_t> fixed_vias =
        p->route.fixed ? route_vias(p->route.route, &fixed_ok) : std::vector<std::uint16_t>{};
    const bool via_layer = mpm_cat_shown(p, 3);
    const std::uint16_t dest = nav_get_rte_kind() == 2 ? nav_get_dest_wpt() : 0xFFFF;
    for (std::uint16_t i = 0; i < n; ++i) {
        const std::uint16_t wpt = udb_wpt_by_order(i);
        std::uint16_t number = 0xFFFF;
        dbm_wpt_call(&number, &wpt, 0, 0);
        std::uint8_t wf = 0;
        if (udb_wpt_get(27, number, &wf) != UDB_OK)
            continue;
        if (((wf & 0x10) != 0) != lower)
            continue;
        std::uint8_t flags = 0;
        if (wf & 1)
            flags |= 1;
        if (wf & 2)
            flags |= lower ? 4 : 2;
        if (lower) {
            flags |= 0x20;
            if (via_layer)
                flags |= 0x10;
        } else if (nav_route != 0xFF && udb_rte_find_via(wpt, nav_route) != MPM_NO_IDX) {
            flags |= 0x10;
        } else if (std::find(fixed_vias.begin(), fixed_vias.end(), wpt) != fixed_vias.end() ||
                   (via_layer && wpt == dest)) {
            flags |= 0x10;
        }
        mpm_cursor_item it{};
        it.kind = 0;
        it.wpt = wpt;
        std::uint32_t bits = 0xFFFFFFFF;
        mpm_upt_draw(p, &it, flags, 0, &bits, false);
        tsk_check_terminate();
    }
}

// ---------------------------------------------------------------------------------------------
// Nearest leg and highlight

std::uint8_t mpm_route_leg_at(mpm_page *p, const utl_pos_sc *pos, std::uint16_t *leg) {
    *leg = MPM_NO_IDX;
    if (!p->route.fixed || !g_draw_cache.made)
        return 11;
    bool ok = false;
    const std::vector<std::uint16_t> vias = route_vias(p->route.route, &ok);
    tsk_sem_take(&g_draw_cache.sem);
    float best = 1e25f;
    std::uint16_t best_leg = MPM_NO_IDX;
    const auto to_radf = [](const utl_pos_sc &q) {
        const float k = 3.1415927f / 2147483648.0f;
        return utl_pos_radf{static_cast<float>(q.lat) * k, static_cast<float>(q.lon) * k};
    };
    for (unsigned i = 0; ok && i + 1 < vias.size() && i < g_draw_cache.boxes.size(); ++i) {
        std::uint8_t in = 0;
        mdb_rect_has_pt(&g_draw_cache.boxes[i], pos, &in);
        if (!in)
            continue;
        utl_pos_sc a{}, b{};
        if (!wpt_pos(vias[i], &a) || !wpt_pos(vias[i + 1], &b))
            continue;
        const utl_pos_radf ra = to_radf(a), rb = to_radf(b), rp = to_radf(*pos);
        nav_seg_proj pr{};
        nav_geo_seg_proj(&ra, &rb, &rp, &pr);
        if (pr.state != 1)
            continue;
        const float d = std::fabs(pr.cross);
        if (d < best) {
            best = d;
            best_leg = static_cast<std::uint16_t>(i);
        }
    }
    tsk_sem_give(&g_draw_cache.sem);
    if (best >= 1e25f)
        return 11;
    const double mpp = std::max<std::int32_t>(mpm_prj_get(p).spp_lat, 1) / 107.17318796639678;
    if (best / mpp > 6.0)
        return 11;
    *leg = best_leg;
    return 2;
}

void mpm_draw_leg_hilite(mpm_page *p, std::uint16_t leg, bool hilite) {
    bool ok = false;
    const std::vector<std::uint16_t> vias = route_vias(p->route.route, &ok);
    if (!ok || leg + 1u >= vias.size() || !g_draw_cache.made)
        return;
    cache_begin(static_cast<unsigned>(vias.size()));
    draw_route_leg(p, vias, leg, hilite ? 4 : 2);
    cache_end();
    for (const unsigned v : {unsigned{leg}, leg + 1u}) {
        mpm_cursor_item it{};
        it.kind = 0;
        it.wpt = vias[v];
        mpm_upt_draw(p, &it, 0x11, -1, nullptr, false);
    }
    mpm_ctx_reset(p);
}
