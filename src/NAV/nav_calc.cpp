// The route calculation driver: checks a point list, calculates it leg by leg through the route
// search engine under the calculation semaphore, turns each found path into route points (road
// points on the map's roads), reuses the unchanged head and tail of the previous route, and
// stores the route only when every leg was found, so a failed or cancelled calculation leaves the
// stored route as it was.

#include "NAV/nav_int.h"

#include "CDP/CDP_Settings.h"
#include "CDP/CDP_intf.h"
#include "CDP/cdp_arte.h"
#include "DBM/dbm.h"
#include "MDB/mdb_lbl.h"
#include "MDB/mdb_obj.h"
#include "MPM/mpm.h"
#include "NAV/mmp_main.h"
#include "PVT/pvt.h"
#include "RTE/rte.h"
#include "RTE/rte_calc.h"
#include "RTE/rte_net.h"
#include "RTE/rte_res.h"
#include "RTE/rte_road.h"
#include "RTE/rte_run.h"
#include "SYS/sys.h"
#include "UDB/udb.h"
#include "UTL/utl_le.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace {

constexpr std::uint32_t kCalcNone = 0xFFFFFFFF;
constexpr std::uint16_t kNoWpt = 0xFFFF;
constexpr std::uint32_t kAreaSize = 0x4d800;
constexpr std::uint32_t kAreaMin = 0x2800;
constexpr std::uint32_t kCalcMaxPoints = 1500;
constexpr std::uint32_t kMaxSegs = 1497;
constexpr double kScPerMetre = 107.17318796639678;
constexpr float kMetrePerUnit = 0.0093306918f;
constexpr float kMaxCruise = 35.76378023157048f; // 80 mph
constexpr std::uint8_t kAlertTooLarge = 8, kAlertNoPoint = 12;
constexpr std::uint8_t kTypeStart = 22, kTypeEnd = 23;

std::atomic<nav_leg_fn> g_leg{nullptr};
std::atomic<std::uint32_t> g_area_limit{kAreaSize};

// Seconds of the last calculation before, during and after the searches.
using clock_type = std::chrono::steady_clock;
struct phase_clock {
    clock_type::time_point start, first, last; // the calculation's start, first and last search
    double search = 0.0;
};
phase_clock g_clock;
nav_calc_phases g_phases{};

// The engine's status as the driver's result: 1 no road near the start, 2 none near the
// destination, 3 too large, 4 anything else.
std::uint8_t result_of(std::int32_t status) {
    switch (status) {
    case 0:
        return 0;
    case 4:
        return 1;
    case 5:
        return 2;
    case 2:
    case 7:
        return 3;
    default:
        return 4;
    }
}

// What one calculation works with (one at a time, under the calculation semaphore).
struct calc_run {
    std::uint8_t kind = 0;
    std::uint8_t route = UDB_RTE_NONE;
    std::uint8_t foreground = 0;
    tsk_mhndl area = 0;
    std::uint32_t area_size = 0;
    mdb_rte_ctx ctx{};
    mdb_rte_prm prm{};
    std::uint16_t map_cursor = 0;
    std::unique_ptr<mdb_map_ctx> map = std::make_unique<mdb_map_ctx>();
    std::uint8_t hint = 0; // direction at the end of the previous leg, 256 a circle
    bool hint_ok = false;
    mdb_road_near road{};      // the matched road a start at the vehicle lies on
    std::uint32_t net_ref = 0; // its road-network reference
    utl_pos_sc leg0_start{};
    std::uint32_t end_dist = 0; // metres from the last leg's road to its destination
    ~calc_run() {
        mdb_map_close(map.get());
        if (area != 0)
            tsk_mem_free(&area);
    }
};
calc_run *g_run = nullptr; // the calculation running now

// Bookkeeping readers may watch: start tick, leg, point count.
std::atomic<std::uint16_t> g_leg_now{0};
std::atomic<std::uint16_t> g_leg_count{0};

bool progress_cb(std::uint8_t kind, const mdb_rte_node_ref *, const mdb_rte_node_ref *,
                 std::uint8_t percent, void *) {
    return nav_calc_abort_cb(kind, 0, 0, percent, 0);
}

// The vehicle's place and heading for a start from it (status as map matching gives it).
std::uint8_t vehicle_start(utl_pos_sc *pos, std::int32_t *heading) {
    utl_pos_rad rad{};
    float track = 0.0f;
    if (!pvt_get_position(0, &rad))
        tsk_assert_warn(__FILE__, __LINE__);
    if (!pvt_get_track(&track))
        track = 0.0f;
    mmp_pos_rec rec{};
    std::uint8_t status = mmp_get_position(&rec, false);
    // Map matching places the vehicle on a road shortly; without its task there is nothing to
    // wait for.
    const std::uint32_t start = tsk_get_tick();
    while (status < MMP_ON_DETAIL_ROAD && mmp_get_task() != nullptr && sys_gps_mode_get() != 2 &&
           tsk_get_tick() - start < 5000) {
        tsk_sleep(100);
        status = mmp_get_position(&rec, false);
    }
    switch (status) {
    case MMP_OFF_ROAD:
        *pos = rec.fix;
        *heading = rec.fix_heading;
        break;
    case MMP_ON_DETAIL_ROAD:
    case MMP_ON_BASE_ROAD:
        *pos = rec.road;
        *heading = rec.road_heading;
        break;
    default:
        if (status != MMP_NO_FIX)
            tsk_assert_warn(__FILE__, __LINE__);
        utl_cnvt_run(UTL_CNVT_POS, pos, &rad, UTL_TO_INTERNAL);
        *heading = static_cast<std::int32_t>(static_cast<std::uint32_t>(
            static_cast<std::int64_t>(static_cast<double>(track) * 683565275.57)));
        break;
    }
    return status;
}

// Start and destination of one leg into the context and the parameter block; false when the
// destination's position cannot be read.
bool set_start(calc_run &r, std::uint16_t from, std::uint16_t to) {
    mdb_rte_ctx &c = r.ctx;
    c.radius = 10000;
    c.hint = nullptr;
    c.start_label = kCalcNone;
    c.start_marker = 1;
    c.start_heading = 0;
    c.start_heading_ok = 0;
    c.dest_heading = c.dest_heading_ok = 0;
    c.wrong_pen = 45;
    c.hint_key = 0;
    r.net_ref = 0;
    c.dest_label = kCalcNone;
    if (dbm_wpt_get(11, to, &c.dest_pos) != 1)
        return false;
    if (from != kNoWpt) {
        dbm_wpt_get(11, from, &c.start_pos);
        r.prm.dist_ahead = 0;
        return true;
    }
    std::int32_t heading = 0;
    const std::uint8_t status = vehicle_start(&c.start_pos, &heading);
    float speed = 0.0f;
    if (!pvt_get_velocity(&speed))
        speed = 0.0f;
    double dist = 0.0, brg = 0.0;
    nav_geo_flat_dist_d(&c.start_pos, &c.dest_pos, &dist, &brg);
    const float t = nav_calc_expect_time(static_cast<float>(dist), r.prm.profile);
    const float cruise = nav_g().filter.cruise;
    const float used = cruise > speed && cruise < kMaxCruise ? cruise : speed;
    const auto ahead = [&](float v) {
        return static_cast<std::uint32_t>(std::max(0.0f, std::trunc(v) * t));
    };
    c.start_heading = static_cast<std::uint8_t>(static_cast<std::uint32_t>(heading) >> 24);
    r.prm.dist_ahead = 0;
    if (status == MMP_ON_DETAIL_ROAD || status == MMP_ON_BASE_ROAD) {
        // The search starts on the road the vehicle is matched to, not merely the nearest one
        // (overpasses, slip roads and parallel roads lie as near).
        const std::uint8_t on_road = mmp_get_road_pt(&r.road);
        mdb_obj_key net{};
        if ((on_road == MMP_ON_DETAIL_ROAD || on_road == MMP_ON_BASE_ROAD) &&
            mmp_get_net_road_key(&net) != 0) {
            c.hint = &r.road;
            c.hint_key = net.map_key;
            r.net_ref = net.ref;
        }
        if (cruise <= 0.0f && speed <= 0.0f)
            return true;
        c.start_heading_ok = 1;
        r.prm.dist_ahead = ahead(r.prm.avoid_road_count != 0 ? speed : used);
        if (speed == 0.0f)
            r.prm.dist_ahead = 0;
        return true;
    }
    // Off the roads: only a vehicle clearly moving has a heading worth keeping.
    if (speed <= 3.0f)
        return true;
    c.start_heading_ok = 1;
    r.prm.dist_ahead = ahead(used);
    return true;
}

// The parameters of one leg: the route settings, the navigation's road-class speeds, then the
// adjustments for the leg's length.
void set_params(calc_run &r) {
    mdb_rte_prm &p = r.prm;
    cdp_arte_set_rte_parms(&p, r.route);
    if (r.kind == 9) {
        p.avoid_highways = 0;
        p.fastest = 0;
        p.toll_factor = 1;
        p.unpaved_factor = 1;
        p.avoid_roads = p.avoid_areas = 0;
        p.avoid_road_count = p.avoid_area_count = 0;
        p.avoid_area_pen = 0;
    }
    const nav_block &g = nav_g();
    for (int c = 0; c < 8; ++c)
        p.time_speed[c] = static_cast<std::uint16_t>(g.speeds[c] * 10.0f + 0.5f);
    for (int c = 0; c < 8; ++c) {
        if (p.travel_mode == 4) {
            p.route_speed[c] = p.time_speed[c] = 13;
        } else if (p.travel_mode == 5) {
            p.route_speed[c] = std::min<std::uint16_t>(p.route_speed[c], 54);
            p.time_speed[c] = std::min<std::uint16_t>(p.time_speed[c], 54);
        }
    }
}

// Route points between nodes whose keys are alike: how many other latitude bits are tried, and
// how near (semicircles, about 2.4 m) a held point counts as the same place.
constexpr int kKeyTries = 16;
constexpr std::int64_t kSameSpot = 256;

// The 16-byte key of a route point: its road, the node it leaves (or its latitude's bits when it
// has none), its maneuver byte (the type in bits 0-4; the side, exit form and roundabout exit
// number in bits 5-7) and the length of the road stretch to the next point.
void point_key(mdb_map_key map, std::uint32_t road, std::uint32_t node, std::uint8_t type,
               std::uint32_t metres, std::int32_t lat, std::uint8_t out[16]) {
    const bool has_node = node != MDB_RTE_NONE24 && node != kCalcNone;
    const auto units = static_cast<std::uint32_t>(
        std::min<double>(metres * kScPerMetre / 256.0, static_cast<double>(0xFFFFFF)));
    const std::uint32_t mid = has_node ? node : static_cast<std::uint32_t>(lat) >> 8;
    utl_le_put32(out, map);
    utl_le_put32(out + 4, road & 0x3FFFFF);
    out[8] = has_node ? MDB_OBJ_ROAD_NODE : MDB_OBJ_ROAD_POS;
    out[9] = type;
    out[10] =
        static_cast<std::uint8_t>(has_node ? mid >> 16 : static_cast<std::uint32_t>(lat) >> 24);
    out[11] = static_cast<std::uint8_t>(units >> 16);
    utl_le_put16(out + 12, static_cast<std::uint16_t>(mid));
    utl_le_put16(out + 14, static_cast<std::uint16_t>(units));
}

// The name of a road for its route point; empty when it cannot be read.
void road_name(mdb_map_ctx *map, mdb_map_key key, std::uint32_t road, char *out, unsigned size) {
    out[0] = 0;
    const mdb_map_id id = mdb_map_id_of_key(key);
    if (id == MDB_NO_MAP || road == MDB_RTE_NONE24 || mdb_map_open(map, id) != 0)
        return;
    std::uint32_t ref = road;
    mdb_lbl_ref lbl{};
    std::uint8_t idx = 0;
    if (mdb_lbl_road_best(map, &ref, &lbl, &idx, true, false) != 0 ||
        mdb_lbl_read(map, lbl, out, size, 0) != 0)
        out[0] = 0;
}

// A road point as a map-object waypoint: its key, its place, its leg time and its road's name;
// 0xFFFF (alert 12) when it cannot be made.
std::uint16_t make_point(calc_run &r, mdb_map_key map, std::uint32_t road, std::uint32_t node,
                         std::uint8_t type, std::uint32_t metres, std::uint32_t seconds,
                         std::int32_t lat, std::int32_t lon) {
    std::uint8_t key[16];
    point_key(map, road, node, type, metres, lat, key);
    std::uint16_t idx = kNoWpt;
    // A point between nodes is known by its latitude's bits, and the store answers a key it
    // holds with the waypoint it has: another point of the same road, type and length at the same
    // latitude (two legs ending on one east-west street) would be taken from its place. Such a
    // point takes the next latitude bits that are free or its own; its place stays its own.
    for (int tries = 0;; ++tries) {
        if (dbm_wpt_create(3, key, &idx) != 1 || idx == kNoWpt) {
            cdp_alert(kAlertNoPoint);
            return kNoWpt;
        }
        utl_pos_sc held{};
        if (key[8] != MDB_OBJ_ROAD_POS || tries == kKeyTries || dbm_wpt_get(11, idx, &held) != 1 ||
            (held.lat == 0 && held.lon == 0) ||
            (std::abs(static_cast<std::int64_t>(held.lat) - lat) <= kSameSpot &&
             std::abs(static_cast<std::int64_t>(held.lon) - lon) <= kSameSpot))
            break;
        const std::uint32_t bits = (std::uint32_t{key[10]} << 16 | utl_le_u16(key + 12)) + 1;
        key[10] = static_cast<std::uint8_t>(bits >> 16);
        utl_le_put16(key + 12, static_cast<std::uint16_t>(bits));
    }
    std::uint16_t local = kNoWpt;
    dbm_wpt_call(&local, &idx, 2, 0);
    auto desc = std::make_unique<mdb_wpt_desc>();
    desc->lat = lat;
    desc->lon = lon;
    desc->value = std::min<std::uint32_t>(seconds, 0xFFFFFE);
    road_name(r.map.get(), map, road, desc->text1, sizeof desc->text1);
    mdb_wpt_obj(11, local, desc.get());
    return idx;
}

// A waypoint on a map object, at a place and with a name (empty: none); 0xFFFF when it cannot be
// made.
std::uint16_t object_wpt(const std::uint8_t key[16], const utl_pos_sc &at, const char *name) {
    std::uint16_t idx = kNoWpt;
    if (dbm_wpt_create(3, key, &idx) != 1 || idx == kNoWpt)
        return kNoWpt;
    std::uint16_t local = kNoWpt;
    dbm_wpt_call(&local, &idx, 2, 0);
    auto desc = std::make_unique<mdb_wpt_desc>();
    desc->lat = at.lat;
    desc->lon = at.lon;
    std::snprintf(desc->text1, sizeof desc->text1, "%s", name);
    mdb_wpt_obj(11, local, desc.get());
    return idx;
}

// A waypoint for the snapped start of the route (a point object on the start's road).
std::uint16_t make_start(const mdb_rte_cand &c) {
    mdb_obj_desc d{};
    d.map_key = c.key;
    d.lat = c.lat;
    d.lon = c.lon;
    d.ref = c.obj_ref;
    mdb_obj_key k{};
    mdb_obj_key_make(13, &k, &d);
    std::uint8_t packed[16];
    mdb_obj_key_pack(k, packed);
    return object_wpt(packed, {c.lat, c.lon}, "");
}

void push(udb_rte_rec *rec, std::uint16_t wpt) {
    if (wpt != kNoWpt && rec->count < kCalcMaxPoints)
        rec->vias[rec->count++] = wpt;
}

// The route points of one found leg, appended to the record: the snapped start (leg 0), the start
// point, a point per segment, the end point and the leg's destination.
void build_points(calc_run &r, const nav_leg_req *leg, udb_rte_rec *rec) {
    const mdb_rte_ctx &c = r.ctx;
    const mdb_rte_res *res = c.result;
    if (leg->index == 0)
        push(rec, make_start(c.start_cand));
    push(rec, make_point(r, c.start_cand.key, c.start_cand.road, kCalcNone, kTypeStart,
                         res->first_dist, res->first_time, c.start_cand.lat, c.start_cand.lon));
    std::uint32_t segs = res->seg_count;
    if (segs > kMaxSegs) {
        segs = kMaxSegs;
        cdp_alert(kAlertTooLarge);
    }
    for (std::uint32_t i = 0; i < segs; ++i) {
        const mdb_rte_seg &s = res->segs[i];
        push(rec, make_point(r, s.key, mdb_rte_seg_road(&s), mdb_rte_seg_node(&s), s.man, s.length,
                             s.time, s.lat, s.lon));
    }
    // The end point: from the snapped destination to the destination itself.
    float end_m = static_cast<float>(c.dest_dist) * kMetrePerUnit;
    if (end_m < 100.0f)
        end_m = 0.0f;
    r.end_dist = static_cast<std::uint32_t>(end_m);
    const float class8 = nav_g().speeds[NAV_SPEED_CLASSES - 1];
    const auto end_s = static_cast<std::uint32_t>(class8 > 0.0f ? end_m / class8 : 0.0f);
    push(rec, make_point(r, c.dest_cand.key, c.dest_cand.road, kCalcNone, kTypeEnd, r.end_dist,
                         end_s, c.dest_cand.lat, c.dest_cand.lon));
    push(rec, leg->to);
    // The direction at which the next leg should leave: the road's course into the destination.
    r.hint_ok = false;
    if (rec->count >= 2) {
        mdb_rte_bear_req q{static_cast<std::uint16_t>(rec->count - 2), 2143, rec, nullptr};
        std::uint32_t depart = 0, arrive = 0, len = 0;
        if (q.index >= 1 && mdb_rte_pt_ahead(r.map.get(), &q, &depart, &arrive, &len) == 0) {
            r.hint = static_cast<std::uint8_t>(arrive >> 24);
            r.hint_ok = true;
        }
    }
    if (leg->index == 0) {
        rec->last_leg = 0;
        rec->distance = res->dist + r.end_dist;
        rec->time = res->time + end_s;
    } else {
        rec->last_leg = leg->index;
        rec->distance += res->dist + r.end_dist;
        rec->time += res->time + end_s;
    }
}

// One leg through the engine.
std::int32_t engine_leg(const nav_leg_req *leg, udb_rte_rec *rec) {
    calc_run &r = *g_run;
    set_params(r);
    mdb_rte_ctx &c = r.ctx;
    if (!set_start(r, leg->from, leg->to))
        return 1;
    cdp_arte_adjust_rte_parms_ext(&r.prm, &c.start_pos, &c.dest_pos);
    r.prm.start_heading = r.hint_ok ? &r.hint : nullptr;
    if (leg->index == 0)
        r.leg0_start = c.start_pos;
    c.area = tsk_mem_lock(r.area);
    c.area_size = r.area_size;
    c.prm = &r.prm;
    c.maps_next = mdb_rte_maps_next;
    r.map_cursor = 0;
    c.maps_next_arg = &r.map_cursor;
    c.maps_at = mdb_rte_maps_at_pt;
    c.maps_at_arg = nullptr;
    c.progress = progress_cb;
    c.progress_arg = nullptr;
    c.lower_heur = 1;
    c.result = nullptr;
    const clock_type::time_point before = clock_type::now();
    if (leg->index == 0)
        g_clock.first = before;
    const std::int32_t st = mdb_rte_calc_drv(&c);
    g_clock.last = clock_type::now();
    g_clock.search += std::chrono::duration<double>(g_clock.last - before).count();
    if (st != 0 || c.result == nullptr)
        return st != 0 ? st : 1;
    if (leg->index == 0 && r.foreground) {
        tsk_sem_hold hold(&nav_g().sem);
        nav_g().fol.start_on_road =
            c.hint != nullptr && c.start_cand.key == c.hint_key && c.start_cand.road == r.net_ref
                ? 1
                : 0;
    }
    if (c.result->seg_count + rec->count + 4u > kCalcMaxPoints)
        return 7;
    build_points(r, leg, rec);
    return 0;
}

// The point list of a request.
struct req_list {
    std::uint8_t kind = 0, route = UDB_RTE_NONE;
    std::uint16_t arg = 0;
    std::vector<std::uint16_t> pts;
};

// The previous route's vias, for head and tail reuse.
std::vector<std::uint16_t> route_vias(std::uint8_t route) {
    tsk_mhndl h = 0;
    std::vector<std::uint16_t> v;
    if (route == UDB_RTE_NONE || udb_rte_get(UDB_RTE_HDR, route, &h) != UDB_OK || h == 0)
        return v;
    const auto *rec = static_cast<const udb_rte_rec *>(tsk_mem_lock(h));
    const std::uint16_t n = udb_rte_rec_vias(rec, tsk_mem_get_size(h));
    v.assign(rec->vias, rec->vias + n);
    tsk_mem_free(&h);
    return v;
}

// Head and tail of the previous route that a new request leaves as they were: the head's points
// go before the new legs, the tail's after them.
struct reuse {
    std::vector<std::uint16_t> head, tail;
};

reuse find_reuse(req_list &l, const std::vector<std::uint16_t> &prev) {
    reuse out;
    if (prev.empty())
        return out;
    // An edit at via p: the route up to the via before it stays.
    if ((l.kind == 5 || l.kind == 6) && l.arg >= 1 && l.arg <= l.pts.size()) {
        const std::uint16_t q = static_cast<std::uint16_t>(l.arg - 1);
        const std::uint16_t w = l.pts[q];
        const auto it = std::find(prev.begin(), prev.end(), w);
        if (q > 0 && w != kNoWpt && it != prev.end()) {
            out.head.assign(prev.begin(), it);
            l.pts.erase(l.pts.begin(), l.pts.begin() + q);
        }
    }
    std::vector<std::uint16_t> vias;
    for (std::uint16_t w : prev)
        if (dbm_wpt_get_kind(w) != 10)
            vias.push_back(w);
    if (l.pts.size() <= vias.size() || l.kind == 5) {
        std::size_t same = 0;
        while (same < l.pts.size() && same < vias.size() &&
               l.pts[l.pts.size() - 1 - same] == vias[vias.size() - 1 - same])
            ++same;
        if (same > 2 && same < l.pts.size()) {
            const std::size_t keep = l.pts.size() - same + 1; // first differing via plus 2
            const std::uint16_t join = l.pts[keep];
            l.pts.resize(keep + 1);
            const auto it = std::find(prev.begin(), prev.end(), join);
            if (it != prev.end())
                out.tail.assign(it + 1, prev.end());
        }
    }
    return out;
}

// What partial recalculations remember between calculations: the rejoin candidate, the join
// road of the last one and how many ran in a row.
struct partial_mem {
    std::uint8_t join_road[16];
    std::uint8_t count;
    std::uint8_t cand[16];
    bool has_cand;
};
partial_mem g_partial{};
std::mutex g_partial_lock;

constexpr float kPartialNear = 16000.0f, kPartialFar = 64000.0f;
constexpr float kPartialMinLeg = 400.0f;
constexpr std::uint8_t kPartialMaxRow = 3;
constexpr double kQuarterPi = 0.7853981633974483;

// The metres of road from a road point to the next, as its key keeps them.
float key_metres(const std::uint8_t key[16]) {
    const std::uint32_t units = std::uint32_t{key[11]} << 16 | utl_le_u16(key + 14);
    return static_cast<float>(units) * 256.0f * kMetrePerUnit;
}

bool road_point(std::uint16_t w, std::uint8_t key[16]) {
    return w != kNoWpt && dbm_wpt_get_kind(w) == 10 && dbm_wpt_get(7, w, key) == 1;
}

// The same road of the same map (the 22-bit road reference).
bool same_road(const std::uint8_t a[16], const std::uint8_t b[16]) {
    return std::memcmp(a, b, 4) == 0 &&
           (utl_le_u32(a + 4) & 0x3FFFFF) == (utl_le_u32(b + 4) & 0x3FFFFF);
}

// Whether a road point lies on a major road (class 3 or 4; a road that cannot be read is none).
bool major_road(const std::uint8_t key[16]) {
    std::uint8_t speed = 8, cls = 0xFF;
    nav_road_class_of(utl_le_u32(key), utl_le_u32(key + 4), &speed, &cls);
    return cls >= 3 && cls <= 4;
}
double calc_bearing(const utl_pos_sc &from, const utl_pos_sc &to) {
    double d = 0.0, b = 0.0;
    nav_geo_flat_dist_d(&from, &to, &d, &b);
    return b;
}

double angle_apart(double a, double b) {
    return std::fabs(std::remainder(a - b, 2 * 3.141592653589793));
}

utl_pos_sc wpt_pos(std::uint16_t w) {
    utl_pos_sc p{};
    dbm_wpt_get(11, w, &p);
    return p;
}

// The previous route of a recalculation: its points and totals.
struct prev_route {
    std::vector<std::uint16_t> pts;
    std::uint32_t distance = 0, time = 0;
};

prev_route read_prev(std::uint8_t route) {
    prev_route out;
    tsk_mhndl h = 0;
    if (route == UDB_RTE_NONE || udb_rte_get(UDB_RTE_HDR, route, &h) != UDB_OK || h == 0)
        return out;
    const auto *rec = static_cast<const udb_rte_rec *>(tsk_mem_lock(h));
    const std::uint16_t n = udb_rte_rec_vias(rec, tsk_mem_get_size(h));
    out.pts.assign(rec->vias, rec->vias + n);
    out.distance = rec->distance;
    out.time = rec->time;
    tsk_mem_free(&h);
    return out;
}

// The point of the previous route on whose leg the vehicle was last located (at least 1).
std::size_t located_point(const std::vector<std::uint16_t> &prev) {
    nav_block &g = nav_g();
    tsk_sem_hold hold(&g.sem);
    if (g.ctx.list == nullptr || g.road.cur >= g.road.count)
        return 1;
    // The live list is loaded from the route, entry by point; its waypoint names the point even
    // when the two differ in length.
    const auto it = std::find(prev.begin(), prev.end(), g.ctx.list[g.road.cur].wpt);
    const std::size_t at = it != prev.end() ? static_cast<std::size_t>(it - prev.begin())
                                            : std::min<std::size_t>(g.road.cur, prev.size());
    return std::max<std::size_t>(1, at);
}

// A point of the previous route to rejoin it at, and how far along the route from the vehicle it
// lies.
struct rejoin_at {
    std::size_t index = 0;
    float dist = 0.0f;
    std::uint8_t key[16] = {};
};

// The first road point beyond `beyond` metres along the previous route, before its next via,
// that starts a long stretch (over 400 m) of a major road heading the way the route goes on.
bool find_rejoin(const std::vector<std::uint16_t> &prev, float beyond, const utl_pos_sc &vehicle,
                 rejoin_at *out) {
    const std::size_t from = located_point(prev);
    if (from >= prev.size())
        return false;
    std::size_t skip_to = from;
    {
        std::lock_guard<std::mutex> hold(g_partial_lock);
        if (g_partial.has_cand) {
            bool found = false;
            std::uint8_t key[16];
            for (std::size_t j = from; j < prev.size() && !found; ++j)
                if (road_point(prev[j], key) && std::memcmp(key, g_partial.cand, 16) == 0) {
                    skip_to = j;
                    found = true;
                }
            if (!found)
                g_partial.has_cand = false;
        }
    }
    float along = 0.0f;
    for (std::size_t j = from; j < prev.size(); ++j) {
        std::uint8_t key[16];
        if (!road_point(prev[j], key)) {
            // A via still ahead: rejoining beyond it would leave it out of the route.
            if (j > from)
                return false;
            continue;
        }
        const float leg = key_metres(key);
        const float here = along;
        along += leg;
        if (j < skip_to || leg <= kPartialMinLeg || (key[9] & 0x1F) == kTypeEnd || here <= beyond)
            continue;
        if (!major_road(key))
            continue;
        std::size_t k = j + 1;
        while (k < prev.size() && dbm_wpt_get_kind(prev[k]) == 10)
            ++k;
        if (k >= prev.size())
            return false;
        if (angle_apart(calc_bearing(vehicle, wpt_pos(prev[j])),
                        calc_bearing(vehicle, wpt_pos(prev[k]))) >= kQuarterPi)
            continue;
        out->index = j;
        out->dist = here;
        std::memcpy(out->key, key, 16);
        return true;
    }
    return false;
}

// The waypoint the partial leg ends at: a map object on the rejoin point's road.
std::uint16_t make_partial(const rejoin_at &at, const utl_pos_sc &pos) {
    return object_wpt(at.key, pos, "PARTIAL");
}

// Joins the partial leg in `rec` to the previous route: walking the previous route back from the
// rejoin point, the first of its road points whose road the new leg also takes, in the same
// direction, is where the new leg ends and the previous route's tail takes over. False when the
// two never share a road.
bool join_partial(const prev_route &prev, std::size_t cand, udb_rte_rec *rec) {
    const std::uint32_t leg_dist = rec->distance, leg_time = rec->time;
    for (std::size_t j = cand + 1; j-- > 1;) {
        std::uint8_t kp[16];
        if (j + 1 >= prev.pts.size() || !road_point(prev.pts[j], kp))
            continue;
        const double prev_dir = calc_bearing(wpt_pos(prev.pts[j]), wpt_pos(prev.pts[j + 1]));
        float new_m = 0.0f;
        for (std::size_t i = 0; i + 1 < rec->count; ++i) {
            std::uint8_t ki[16];
            if (!road_point(rec->vias[i], ki))
                continue;
            if (same_road(ki, kp) &&
                angle_apart(calc_bearing(wpt_pos(rec->vias[i]), wpt_pos(rec->vias[i + 1])),
                            prev_dir) < 2 * kQuarterPi) {
                float rest = 0.0f;
                std::uint8_t k[16];
                for (std::size_t t = j; t < prev.pts.size(); ++t)
                    if (road_point(prev.pts[t], k))
                        rest += key_metres(k);
                rest = std::min(rest, static_cast<float>(prev.distance));
                const std::size_t total = i + 1 + (prev.pts.size() - j - 1);
                if (total > kCalcMaxPoints)
                    return false;
                std::copy(prev.pts.begin() + static_cast<std::ptrdiff_t>(j) + 1, prev.pts.end(),
                          rec->vias + i + 1);
                rec->count = static_cast<std::uint16_t>(total);
                // Times in proportion to the distances each part keeps.
                const float new_share =
                    leg_dist > 0 ? std::min(1.0f, new_m / static_cast<float>(leg_dist)) : 0.0f;
                const float prev_share =
                    prev.distance > 0 ? rest / static_cast<float>(prev.distance) : 0.0f;
                rec->distance = static_cast<std::uint32_t>(new_m + rest);
                rec->time = static_cast<std::uint32_t>(new_share * static_cast<float>(leg_time) +
                                                       prev_share * static_cast<float>(prev.time));
                std::lock_guard<std::mutex> hold(g_partial_lock);
                std::memcpy(g_partial.join_road, kp, 16);
                return true;
            }
            new_m += key_metres(ki);
        }
    }
    return false;
}

// A recalculation that follows the previous route again after a short new leg: the leg from the
// vehicle to a point of the route 16 km on (64 km when that does not join), joined to the rest
// of the route. True with the whole route in `rec`.
bool calc_partial(calc_run &r, std::uint8_t route, nav_leg_fn fn, udb_rte_rec *rec,
                  std::int32_t *status) {
    {
        std::lock_guard<std::mutex> hold(g_partial_lock);
        if (g_partial.count >= kPartialMaxRow) {
            g_partial = partial_mem{};
            return false;
        }
    }
    const prev_route prev = read_prev(route);
    if (prev.pts.size() < 2)
        return false;
    utl_pos_sc vehicle{};
    std::int32_t heading = 0;
    vehicle_start(&vehicle, &heading);
    for (const float search : {kPartialNear, kPartialFar}) {
        rejoin_at at;
        if (!find_rejoin(prev.pts, search, vehicle, &at))
            return false;
        const std::uint16_t partial = make_partial(at, wpt_pos(prev.pts[at.index]));
        if (partial == kNoWpt)
            return false;
        {
            std::lock_guard<std::mutex> hold(g_partial_lock);
            if (!g_partial.has_cand) {
                std::memcpy(g_partial.cand, at.key, 16);
                g_partial.has_cand = true;
            }
        }
        nav_leg_req leg{};
        leg.kind = 7;
        leg.route = route;
        leg.index = 0;
        leg.from = kNoWpt;
        leg.to = partial;
        leg.foreground = 1;
        *rec = udb_rte_rec{};
        rec->auto_name = 1;
        r.kind = 7;
        g_leg_now = 0;
        nav_cb().percent = 0;
        *status = fn != nullptr ? fn(&leg, rec) : engine_leg(&leg, rec);
        if (nav_cb().cancel) {
            if (*status == 0)
                *status = 4;
            return true;
        }
        if (*status != 0) {
            // The full calculation may still find a way where the short one found none.
            *status = 0;
            return false;
        }
        if (static_cast<float>(rec->distance) < 1.2f * at.dist &&
            join_partial(prev, at.index, rec)) {
            std::lock_guard<std::mutex> hold(g_partial_lock);
            ++g_partial.count;
            return true;
        }
    }
    return false;
}

} // namespace

void nav_calc_set_leg(nav_leg_fn fn) {
    g_leg = fn;
}

std::int32_t nav_calc_engine_leg(const nav_leg_req *leg, udb_rte_rec *rec) {
    return g_run != nullptr ? engine_leg(leg, rec) : 1;
}

nav_calc_phases nav_calc_last_phases() {
    return g_phases;
}

void nav_calc_set_area_limit(std::uint32_t bytes) {
    g_area_limit = bytes;
}

bool nav_calc_abort_cb(std::uint32_t kind, std::uint32_t w1, std::uint32_t w2,
                       std::uint32_t percent, std::uint32_t w4) {
    if (kind != 7 || w1 != 0 || w2 != 0 || w4 != 0)
        tsk_assert_warn(__FILE__, __LINE__);
    else
        nav_cb().percent = static_cast<std::uint8_t>(percent > 100 ? 100 : percent);
    return nav_cb().cancel == 0 && !nav_task_stopping();
}

float nav_calc_expect_time(float distance, std::uint8_t switching) {
    const float f = switching == 4 ? 1.2f : 1.0f;
    if (distance <= 16093.470878864446f)
        return 5.0f;
    if (distance < 96560.82527318667f)
        return f * distance * 0.000310685f;
    return f * 30.0f;
}

std::uint8_t nav_calc_arte(tsk_mhndl *list, std::uint8_t route, std::uint8_t foreground) {
    nav_block &g = nav_g();
    tsk_mhndl h = *list;
    *list = 0;
    tsk_sem_hold calc(&g.calc_sem);
    g_clock = phase_clock{};
    g_clock.start = g_clock.first = g_clock.last = clock_type::now();
    mpm_set(MPM_SET_CALC_BEGIN, 0, nullptr);
    calc_run run;
    run.route = route;
    run.foreground = foreground;
    tsk_mem_alloc(std::min(kAreaSize, g_area_limit.load()), TSK_MEM_UNOWNED | TSK_MEM_SHRINK,
                  &run.area);
    run.area_size = run.area != 0 ? tsk_mem_get_size(run.area) : 0;

    req_list req;
    const std::uint32_t size = h != 0 ? tsk_mem_get_size(h) : 0;
    const auto *b = h != 0 ? static_cast<const std::uint8_t *>(tsk_mem_lock(h)) : nullptr;
    std::uint16_t count = 0;
    if (size >= 6) {
        req.kind = b[0];
        req.route = b[1];
        req.arg = utl_le_u16(b + 2);
        count = utl_le_u16(b + 4);
    }
    // A list that claims more points than its block holds names its first point as failing.
    bool valid = size >= 6 && count >= 2 && 6u + 2u * count <= size;
    std::uint16_t bad = 0, bad_wpt = 0xFFFF;
    for (std::uint16_t i = 0; valid && i < count; ++i) {
        const std::uint16_t w = utl_le_u16(b + 6 + 2u * i);
        utl_pos_sc p{};
        if (!(i == 0 && w == kNoWpt) && (w == kNoWpt || dbm_wpt_get(11, w, &p) != 1)) {
            valid = false;
            bad = i;
            bad_wpt = w;
        }
        req.pts.push_back(w);
    }
    if (h != 0)
        tsk_mem_free(&h);
    std::uint8_t result = 4;
    if (!valid || run.area_size < kAreaMin) {
        if (!valid)
            err_log(" i %d idx %d nmbr_pnts %d \r\n", bad, bad_wpt, count);
        tsk_assert_warn(__FILE__, __LINE__);
        mpm_set(MPM_SET_CALC_END, 0, nullptr);
        return result;
    }
    run.kind = req.kind;
    // The route is built in memory and stored only when every leg was found.
    auto rec = std::make_unique<udb_rte_rec>();
    const nav_leg_fn fn = g_leg.load();
    g_run = &run;
    g_leg_count = static_cast<std::uint16_t>(req.pts.size());
    std::int32_t status = 0;
    bool partial = false;
    if (foreground && route != UDB_RTE_NONE && (req.kind == 1 || req.kind == 2)) {
        partial = calc_partial(run, route, fn, rec.get(), &status);
        run.kind = req.kind;
    }
    reuse kept;
    if (!partial) {
        if (foreground) {
            std::lock_guard<std::mutex> hold(g_partial_lock);
            g_partial = partial_mem{};
        }
        if (route != UDB_RTE_NONE &&
            (req.pts.size() > 2 || req.kind == 2 || req.kind == 5 || req.kind == 6))
            kept = find_reuse(req, route_vias(route));
    }
    for (std::uint16_t i = 0; !partial && i + 1u < req.pts.size() && status == 0; ++i) {
        if (nav_cb().cancel) {
            status = 4;
            break;
        }
        nav_leg_req leg{};
        leg.kind = req.kind;
        leg.route = route;
        leg.index = i;
        leg.from = req.pts[i];
        leg.to = req.pts[i + 1u];
        leg.foreground = foreground;
        g_leg_now = i;
        nav_cb().percent = 0;
        if (i == 0) {
            *rec = udb_rte_rec{};
            rec->auto_name = 1;
        }
        status = fn != nullptr ? fn(&leg, rec.get()) : engine_leg(&leg, rec.get());
        if (status == 0 && rec->count + 4u > kCalcMaxPoints)
            status = 7;
    }
    g_run = nullptr;
    result = result_of(status);
    if (result == 4 && nav_cb().cancel)
        result = 5;
    std::uint16_t direct = kNoWpt;
    if (foreground && (result == 1 || result == 2) && req.pts.size() == 2)
        direct = req.pts[1];
    if (result == 0) {
        if (!kept.head.empty() || !kept.tail.empty()) {
            std::vector<std::uint16_t> all(kept.head);
            all.insert(all.end(), rec->vias, rec->vias + rec->count);
            all.insert(all.end(), kept.tail.begin(), kept.tail.end());
            if (all.size() > kCalcMaxPoints) {
                result = 3;
            } else {
                std::copy(all.begin(), all.end(), rec->vias);
                rec->count = static_cast<std::uint16_t>(all.size());
            }
        }
    }
    if (result == 0) {
        rec->track = 255;
        if (udb_rte_put(64, route, rec.get()) != UDB_OK) {
            err_log("Navigation: route %u could not be stored\r\n", static_cast<unsigned>(route));
            result = 4;
        }
    }
    if (result == 0 && foreground) {
        // A new route: a route from the vehicle that the set-up finds off the vehicle's road is
        // calculated again.
        tsk_sem_hold hold(&g.sem);
        g.fol.rejoin_leg = NAV_NONE;
        // The calculation's end, in the seconds the announcements count in: the route start may
        // be said now, other prompts wait until it is ten seconds old.
        const auto now = static_cast<std::uint32_t>(static_cast<float>(tsk_get_tick()) * 0.001f);
        g.fol.calc_end = now;
        g.fol.calc_end_copy = now;
        g.fol.fresh_route = 1;
        if (req.kind != 2)
            g.fol.start_at_vehicle = req.pts.front() == kNoWpt ? 1 : 0;
    }
    mpm_set(MPM_SET_CALC_END, 0, nullptr);
    const auto secs = [](clock_type::duration d) {
        return std::chrono::duration<double>(d).count();
    };
    g_phases.total = secs(clock_type::now() - g_clock.start);
    g_phases.pre = secs(g_clock.first - g_clock.start);
    g_phases.search = g_clock.search;
    g_phases.post = secs(clock_type::now() - g_clock.last);
    if (direct != kNoWpt)
        nav_rte_go_via(direct);
    return result;
}

void nav_calc_partial_reset() {
    std::lock_guard<std::mutex> hold(g_partial_lock);
    g_partial = partial_mem{};
}

void nav_calc_partial_check(std::uint32_t map_key, std::uint32_t road) {
    std::lock_guard<std::mutex> hold(g_partial_lock);
    if (g_partial.count != 0 && utl_le_u32(g_partial.join_road) == map_key &&
        (utl_le_u32(g_partial.join_road + 4) & 0x3FFFFF) == (road & 0x3FFFFF)) {
        std::memset(g_partial.join_road, 0, sizeof g_partial.join_road);
        g_partial.count = 0;
    }
}
