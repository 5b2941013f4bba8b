// The route calculation glue: fills the route search's parameters from the user's route settings
// before every leg, keeps the five lists of segments and areas to avoid, and starts the route
// requests of the user interface. The five lists share one lock: the user-interface thread
// changes the detour lists while a navigation task rebuilds the others for a leg.

#include "CDP/cdp_arte.h"

#include "CDP/CDP_Settings.h"
#include "CDP/CDP_intf.h"
#include "CDP/cdp_app.h"
#include "DBM/dbm.h"
#include "GEO/geo.h"
#include "MDB/mdb_obj.h"
#include "NAV/nav.h"
#include "RTE/rte_prm.h"
#include "SYS/sys.h"
#include "UDB/udb.h"
#include "UDB/udb_avoid.h"
#include "UTL/utl_le.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

// Turns settings and avoid lists into search parameters, and user requests into navigation calls.
// For a leg, cdp_arte_set_rte_parms resets the block, applies the settings, reloads the avoided
// roads and areas, merges the roads with a detour list and puts the resulting handles into the
// block; the adjust functions then scale the search limits by distance. cdp_arte_calc_detour feeds
// the detour lists from the points of a route. A request first saves the followed route as the
// pending action and may clear the detours, then passes the destination and its vias to the
// navigation code.
constexpr std::uint32_t kWeight = 1800;
constexpr std::uint32_t kCdpArteNone = 0xFFFFFFFF;
constexpr std::uint8_t kPrefShorter = 1, kPrefOffRoad = 2, kPrefCustom = 3;
constexpr std::uint8_t kRoadPointKey = 31;
constexpr std::uint8_t kAlertTooMany = 8;

// Handle 0 means no block, and the count is then 0. A block with count 0 is possible too, because
// cdp_arte_calc_detour allocates before it knows whether it will add a segment; test the count
// before using the records.
struct seg_list {
    tsk_mhndl handle;
    std::int32_t count;
};

// Recursive because cdp_arte_set_rte_parms holds it while calling cdp_arte_merge_list, which takes
// it again.
std::recursive_mutex g_lock;
seg_list g_lists[5] = {};
utl_date g_date{}; // the departure date the block points at

// Call with g_lock held. Fetch the address again after a reallocation, which may move the block
// while the handle stays the same.
cdp_arte_seg *records(std::uint8_t list) {
    seg_list &l = g_lists[list];
    return l.handle != 0 ? static_cast<cdp_arte_seg *>(tsk_mem_lock(l.handle)) : nullptr;
}

void free_list(std::uint8_t list) {
    seg_list &l = g_lists[list];
    if (l.handle != 0)
        tsk_mem_free(&l.handle);
    l.count = 0;
}

// A list from a block of the user data's records (avoided roads or areas).
void adopt(std::uint8_t list, std::uint16_t count, tsk_mhndl copy) {
    // The list takes over the block in copy. The old content goes first, so empty user data leaves
    // an empty list, and a block that came with count 0 is freed here instead of being kept.
    free_list(list);
    if (count == 0 || copy == 0) {
        if (copy != 0)
            tsk_mem_free(&copy);
        return;
    }
    g_lists[list] = seg_list{copy, count};
}

// The segment length of a road point's key in semicircles (24 bits in units of 256).
std::uint32_t key_len_sc(const std::uint8_t *k) {
    // Byte 11 is the top byte and the 16-bit value at 14 fills the two below it. With byte 11 at 0
    // and 0x0012 at 14 the length is 0x1200, or 4608 semicircles, about 43 metres.
    return static_cast<std::uint32_t>(utl_le_u16(k + 14)) << 8 | static_cast<std::uint32_t>(k[11])
                                                                     << 24;
}

std::uint32_t key_node(const std::uint8_t *k) {
    // Byte 10 goes above the 16-bit value at 12: 2 and 0x0304 give 0x020304. The result has at
    // most 24 bits, so it cannot be mistaken for kCdpArteNone.
    return static_cast<std::uint32_t>(k[10]) << 16 | utl_le_u16(k + 12);
}

bool road_point_key(std::uint16_t wpt, mdb_obj_key *key) {
    std::uint8_t packed[16];
    if (dbm_wpt_get_kind(wpt) != 10 || dbm_wpt_get(7, wpt, packed) != 1)
        return false;
    mdb_obj_key_unpack(packed, key);
    return true;
}

// The departure date in local time when a current time is known.
bool local_date(utl_date *out) {
    utl_time now = 0;
    if (utl_get_gps_time(&now) == 0 || now == UTL_TIME_MISSING)
        return false;
    utl_time zone = now, local = now;
    // The zone is applied to the current time and daylight saving to that result, so the two calls
    // cannot change places.
    utl_tz_apply(&zone, &now, 1);
    utl_dst_apply(&local, &zone, 1);
    utl_cnv_date(out, &local, 0, UTL_TO_DISPLAY);
    return true;
}

} // namespace

void cdp_arte_init_lists() {
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    // Forgets the handles without freeing them, so this belongs before the lists are first filled.
    // cdp_arte_clr_avoid is the one that releases blocks.
    for (seg_list &l : g_lists)
        l = seg_list{};
}

void cdp_arte_clr_avoid() {
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    for (std::uint8_t i = 0; i < 5; ++i)
        free_list(i);
}

void cdp_arte_free_avoid_lst(std::uint8_t list) {
    if (list > 4)
        return;
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    free_list(list);
}

std::int32_t cdp_arte_list_count(std::uint8_t list) {
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    return list > 4 ? 0 : g_lists[list].count;
}

bool cdp_arte_list_get(std::uint8_t list, std::int32_t n, cdp_arte_seg *out) {
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    // The areas are refused because the records are read here as cdp_arte_seg. The range test also
    // covers a list without a block, whose count is 0.
    if (list > 4 || n < 0 || n >= g_lists[list].count || list == CDP_ARTE_AREAS)
        return false;
    *out = records(list)[n];
    return true;
}

void cdp_arte_load_avoid_roads() {
    std::uint16_t count = 0;
    tsk_mhndl copy = 0;
    // The rebuild comes before the copy so that the copy reflects it. Both run before the lock is
    // taken, so other users of the lists wait only for the exchange of the block.
    avoid_road_rebuild();
    avoid_road_copy(&count, &copy);
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    adopt(CDP_ARTE_ROADS, count, copy);
}

void cdp_arte_load_avoid_areas() {
    std::uint16_t count = 0;
    tsk_mhndl copy = 0;
    avoid_area_copy(&count, &copy);
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    adopt(CDP_ARTE_AREAS, count, copy);
}

bool cdp_arte_merge_list(bool replace, bool spread, std::uint8_t to, std::uint8_t from) {
    if (to > 3 || from > 3 || to == from)
        return false;
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    seg_list &dst = g_lists[to];
    const seg_list &src = g_lists[from];
    // A source without a block changes nothing, even with replace: the old destination records
    // stay. A source with a block but no records does empty the destination when replacing.
    if (src.handle == 0)
        return false;
    const std::int32_t total = replace ? src.count : dst.count + src.count;
    const std::uint32_t bytes =
        static_cast<std::uint32_t>(std::max<std::int32_t>(total, 1)) * sizeof(cdp_arte_seg);
    if (dst.handle == 0) {
        if (tsk_mem_alloc(bytes, TSK_MEM_UNOWNED, &dst.handle) == 0 || dst.handle == 0)
            tsk_assert_fail(__FILE__, __LINE__);
        dst.count = 0;
    } else if (tsk_mem_realloc(dst.handle, bytes) == 0) {
        tsk_assert_fail(__FILE__, __LINE__);
    }
    // Locked after the allocation above, since growing the destination may have moved it.
    cdp_arte_seg *d = records(to);
    const cdp_arte_seg *s = records(from);
    // Needs the old count, which is why the count is updated after the copy. Appending 2 records
    // to 3 writes at index 3 and leaves 5.
    const std::int32_t at = replace ? 0 : dst.count;
    if (src.count > 0)
        std::memcpy(d + at, s, static_cast<std::size_t>(src.count) * sizeof(cdp_arte_seg));
    dst.count = total;
    // Spreading over nothing leaves nothing to weigh.
    if (!replace && spread && dst.count > 0)
        for (std::int32_t i = 0; i < dst.count; ++i)
            d[i].weight = kWeight / static_cast<std::uint32_t>(dst.count);
    tsk_mem_check(dst.handle);
    tsk_mem_check(src.handle);
    return true;
}

bool cdp_arte_set_rte_parms(mdb_rte_prm *b, std::uint8_t route) {
    // Has to come first: several values below are scaled from their defaults, and on a block used
    // before they would grow with every leg.
    mdb_rte_prm_dflt(b);
    const std::uint8_t pref = cdp_get_route_preference();
    b->avoid_highways = cdp_get_avoid_highways() ? 1 : 0;
    b->avoid_carpool = cdp_get_avoid_carpool_lanes() ? 1 : 0;
    b->toll_factor = cdp_get_avoid_toll_roads() ? 3 : 1;
    b->unpaved_factor = cdp_get_avoid_unpaved_roads() ? 20 : 1;
    b->uturns_ok = cdp_get_avoid_u_turns() ? 0 : 1;
    b->fastest = pref == kPrefShorter || pref == kPrefOffRoad ? 0 : 1;
    b->travel_mode = cdp_get_route_vehicle();
    b->profile = cdp_get_route_search();

    b->meet_expansions = static_cast<std::uint16_t>(b->meet_expansions * 2);
    if (pref == kPrefCustom)
        for (std::uint8_t c = 0; c < 8; ++c) {
            const int v = b->route_speed[c];
            const int p = cdp_get_road_preference(c);
            // The preference is a percentage added to the speed. A speed of 60 with -50 becomes
            // 30; with -90 it would be 6 and is raised to 10, so a strongly disliked class still
            // keeps a usable speed.
            auto sum = static_cast<std::int16_t>(v + v * p / 100);
            if (sum < 10)
                sum = 10;
            b->route_speed[c] = static_cast<std::uint16_t>(sum);
        }
    {
        std::lock_guard<std::recursive_mutex> hold(g_lock);
        // Without a known time the defaults for time restrictions stay. The block receives a
        // pointer to g_date, so the date must outlive this call, and the next leg with a known
        // time overwrites it.
        if (local_date(&g_date)) {
            b->no_time_restr = 0;
            b->date = reinterpret_cast<const std::uint8_t *>(&g_date);
            b->time_of_day = nullptr;
            b->pen_kind56 *= 10;
        }
    }
    // The per-leg lists, from the user data as it is now.
    cdp_arte_load_avoid_areas();
    cdp_arte_load_avoid_roads();
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    // Rebuilt from nothing for this leg, so detours cleared since the last one are gone. The
    // avoided roads go in first and a detour list is appended; without avoided roads the detours
    // start the list.
    free_list(CDP_ARTE_COMBINED);
    if (g_lists[CDP_ARTE_ROADS].count > 0)
        cdp_arte_merge_list(true, false, CDP_ARTE_COMBINED, CDP_ARTE_ROADS);
    // A detour route whose own list is empty falls through to the ordinary detour list.
    if (route == UDB_RTE_DETOUR && g_lists[CDP_ARTE_DETOUR52].count > 0)
        cdp_arte_merge_list(false, false, CDP_ARTE_COMBINED, CDP_ARTE_DETOUR52);
    else if (g_lists[CDP_ARTE_DETOUR].count > 0)
        cdp_arte_merge_list(false, false, CDP_ARTE_COMBINED, CDP_ARTE_DETOUR);
    if (g_lists[CDP_ARTE_COMBINED].count > 0) {
        // The block borrows the handle and the list still owns it. It stays valid until the list
        // is freed, at the latest when the next leg is set up.
        b->avoid_roads = g_lists[CDP_ARTE_COMBINED].handle;
        b->avoid_road_count = static_cast<std::uint16_t>(g_lists[CDP_ARTE_COMBINED].count);
    }
    if (g_lists[CDP_ARTE_AREAS].count > 0) {
        b->avoid_areas = g_lists[CDP_ARTE_AREAS].handle;
        b->avoid_area_count = static_cast<std::uint16_t>(g_lists[CDP_ARTE_AREAS].count);
        b->avoid_area_pen = kWeight;
    }
    // False reports the off-road preference; the block is filled in either case.
    return pref != kPrefOffRoad;
}

// Call once for a freshly set block, since the values are multiplied in place. With a meet count
// of 10, a distance of 30000 gives 20, and 30 if U-turns are allowed; 700000 leaves 10 before the
// U-turn step, and 2000000 gives (20 + 2) / 3 = 7.
void cdp_arte_adjust_rte_parms(mdb_rte_prm *b, float d) {
    std::uint8_t t3 = b->heur_speed, t4 = b->meet_count;
    if (d < 50000.0f) {
        t4 = static_cast<std::uint8_t>(t4 * 2);
        t3 = 33;
        b->short_route = 1;
    } else if (d < 500000.0f) {
        t4 = static_cast<std::uint8_t>(t4 * 3 / 2);
        t3 = 29;
    } else if (d > 1000000.0f) {
        t4 = static_cast<std::uint8_t>((t4 * 2 + 2) / 3);
    }
    if (b->uturns_ok)
        t4 = static_cast<std::uint8_t>(t4 * 3 / 2);
    b->heur_speed = t3;
    b->meet_count = t4;
    b->node_cache_count = static_cast<std::uint8_t>(b->node_cache_count * 3);
    b->road_cache_count = static_cast<std::uint8_t>(b->road_cache_count * 3);
}

void cdp_arte_adjust_rte_parms_ext(mdb_rte_prm *b, const utl_pos_sc *start,
                                   const utl_pos_sc *dest) {
    float d = 0.0f;
    nav_geo_dist(start, dest, &d, nullptr);
    cdp_arte_adjust_rte_parms(b, d);
}

std::uint8_t cdp_arte_get_rte_opt() {
    return cdp_get_offroute_recalc();
}

bool cdp_arte_make_seg(const mdb_obj_key *from, const mdb_obj_key *to, cdp_arte_seg *out,
                       float remaining) {
    std::uint8_t f[16], t[16];
    mdb_obj_key_pack(*from, f);
    mdb_obj_key_pack(*to, t);
    // The low five bits of byte 9 tell which ends a road point can serve as: 20 and 23 cannot
    // start a segment, 21 and 22 cannot end one. In the opposite role those values are accepted,
    // but without a node number.
    const unsigned fs = f[9] & 0x1F, ts = t[9] & 0x1F;
    if (from->map_key == 0 || to->map_key == 0 || from->type != kRoadPointKey ||
        to->type != kRoadPointKey || fs == 20 || fs == 23 || ts == 21 || ts == 22)
        return false;
    *out = cdp_arte_seg{};
    out->map_key = from->map_key;
    out->road = from->ref & 0x3FFFFF;
    out->from_node = fs == 21 || fs == 22 ? kCdpArteNone : key_node(f);
    out->to_node = ts == 20 || ts == 23 ? kCdpArteNone : key_node(t);
    // Semicircles to metres: 2^32 of them make one turn around the earth, about 40075 kilometres.
    const float len = static_cast<float>(key_len_sc(f)) * 0.009330691929342825f;
    // A negative remainder is how far the segment overshoots the wanted distance. A 250 metre
    // segment with -150 left gives 100, the part still needed; with distance to spare the value is
    // 0.
    out->partial = remaining > 0.0f ? 0 : static_cast<std::uint32_t>(len + remaining);
    return true;
}

namespace {

bool refuse_detour(const char *why) {
    err_log("Detour not added: %s\r\n", why);
    return false;
}

} // namespace

bool cdp_arte_calc_detour(float distance, std::uint16_t from, std::uint16_t to, std::uint8_t list) {
    if (list > 1)
        return false;
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    seg_list &l = g_lists[list];
    if (l.handle == 0) {
        if (tsk_mem_alloc(CDP_ARTE_DETOUR_MAX * sizeof(cdp_arte_seg), TSK_MEM_UNOWNED, &l.handle) ==
                0 ||
            l.handle == 0)
            tsk_assert_fail(__FILE__, __LINE__);
        // Allocated at full size once, so the insertion at the end can shift records without
        // growing the block. A refusal further down leaves this empty block in place.
        std::memset(records(list), 0, CDP_ARTE_DETOUR_MAX * sizeof(cdp_arte_seg));
        l.count = 0;
    }
    const bool on52 = list == 1 && g_lists[1].handle != 0;
    const std::uint8_t route = on52 ? UDB_RTE_DETOUR : nav_get_rte_idx();
    std::uint16_t count = 0;
    if (route == UDB_RTE_NONE)
        return refuse_detour("no route is followed");
    if (udb_rte_get(87, route, &count) != UDB_OK || count == 0)
        return refuse_detour("the route has no points");
    tsk_mhndl h = 0;
    if (udb_rte_get(UDB_RTE_HDR, route, &h) != UDB_OK || h == 0)
        return refuse_detour("the route cannot be read");
    const auto *rec = static_cast<const udb_rte_rec *>(tsk_mem_lock(h));
    // Trusts the smaller of the two counts, so that the via array is not read past the end of the
    // record.
    count = std::min(count, udb_rte_rec_vias(rec, tsk_mem_get_size(h)));
    std::vector<cdp_arte_seg> made;
    float covered = 0.0f;
    // An explicit from point to the route's end without a distance takes one segment only.
    const bool one_only = from != NAV_NONE && to == NAV_NONE && distance >= CDP_ARTE_NO_DIST;
    if (from == NAV_NONE) {
        if (on52) {
            from = 1;
        } else {
            from = nav_get_cur_via();
            if (distance >= CDP_ARTE_NO_DIST || from == NAV_NONE) {
                tsk_mem_free(&h);
                return refuse_detour(from == NAV_NONE ? "no current via" : "no distance");
            }
            float d = CDP_ARTE_NO_DIST;
            std::uint32_t time = 0;
            bool got = false;
            // The distance to the current via may not be available at once, so it is asked for up
            // to ten times with a pause after each failure. If it never comes, the stretch before
            // the via counts as 0.
            for (int i = 0; i < 10 && !got; ++i) {
                got = nav_get_time_to_dest(from, &d, &time);
                if (!got)
                    tsk_sleep(50);
            }
            covered = got && d < CDP_ARTE_NO_DIST ? d : 0.0f;
            // A road point reached from the point before it: that whole stretch comes first.
            mdb_obj_key cur{}, prev{};
            if (from > 0 && from < count && road_point_key(rec->vias[from], &cur) &&
                (cur.data[0] & 0x1F) != 21 && (cur.data[0] & 0x1F) != 22 &&
                road_point_key(rec->vias[from - 1], &prev)) {
                cdp_arte_seg s{};
                if (cdp_arte_make_seg(&prev, &cur, &s, 1.0f))
                    made.push_back(s);
            }
        }
    }
    if (to == NAV_NONE)
        to = static_cast<std::uint16_t>(count - 1);
    // Checked after the defaults are filled in, so it covers them too. A record with no points
    // also ends here, because any start is then beyond count 0.
    if (from >= count || to >= count) {
        tsk_mem_free(&h);
        return refuse_detour("a point beyond the route");
    }
    if (from == to)
        tsk_assert_warn(__FILE__, __LINE__);
    mdb_obj_key prev{};
    bool have_prev = road_point_key(rec->vias[from], &prev);
    // Ends at the list's capacity, after one segment for one_only, when the distance is covered,
    // or at the last point. With from equal to to it does not run at all.
    for (std::uint16_t i = from; static_cast<std::int32_t>(made.size()) < CDP_ARTE_DETOUR_MAX &&
                                 !(one_only && !made.empty()) && covered < distance && i < to;) {
        ++i;
        mdb_obj_key cur{};
        if (!road_point_key(rec->vias[i], &cur)) {
            // A point that is not a road point breaks the chain: no segment is made across it, and
            // the next road point only starts a new pair.
            have_prev = false;
            continue;
        }
        if (have_prev) {
            std::uint8_t pk[16];
            mdb_obj_key_pack(prev, pk);
            // Added before the segment is made, so the last one gets a negative remainder. For a
            // distance of 1000 with 900 covered, a 250 metre segment brings 1150 and passes -150.
            covered += static_cast<float>(key_len_sc(pk)) * 0.009330691929342825f;
            cdp_arte_seg s{};
            if (cdp_arte_make_seg(&prev, &cur, &s, distance - covered))
                made.push_back(s);
        }
        prev = cur;
        have_prev = true;
    }
    tsk_mem_free(&h);
    const auto n = static_cast<std::int32_t>(made.size());
    if (n > 0) {
        cdp_arte_seg *r = records(list);
        // New segments go in front and older ones move back; when the list is full, the last n
        // drop out. The older ones keep their weights, while 4 new ones get 450 each.
        const std::int32_t keep = std::min(l.count, CDP_ARTE_DETOUR_MAX - n);
        std::memmove(r + n, r, static_cast<std::size_t>(std::max(keep, 0)) * sizeof *r);
        for (std::int32_t i = 0; i < n; ++i) {
            r[i] = made[static_cast<std::size_t>(i)];
            r[i].weight = kWeight / static_cast<std::uint32_t>(n);
        }
        l.count = std::min(l.count + n, CDP_ARTE_DETOUR_MAX);
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Route requests

void cdp_arte_take_vias(bool clear_detours, tsk_mhndl *vias) {
    // What was followed before this request comes back if the user gives the new route up.
    cdp_app_save_rte_act();
    if (vias != nullptr)
        *vias = nav_road_get_leg_vias();
    if (clear_detours) {
        cdp_arte_free_avoid_lst(CDP_ARTE_DETOUR);
        cdp_arte_free_avoid_lst(CDP_ARTE_DETOUR52);
    }
}

void cdp_arte_recalc(bool clear_detours, tsk_mhndl *vias) {
    cdp_arte_take_vias(clear_detours, vias);
    nav_rte_request_recalc();
}

void cdp_arte_go_wpt(std::uint16_t waypoint, std::uint8_t, bool keep_vias) {
    nav_calc_cancel();
    if (waypoint == 0xFFFF)
        tsk_assert_fail(__FILE__, __LINE__);
    // Off road no recalculation is requested: the action is saved, the detours are cleared and
    // guidance goes by rte_go_via without vias.
    if (cdp_get_route_preference() == kPrefOffRoad) {
        cdp_arte_take_vias(true, nullptr);
        nav_rte_go_via(waypoint);
        return;
    }
    tsk_mhndl vias = 0;
    // For kind 2 the vias are not fetched and the detours go, whatever keep_vias says.
    if (nav_get_rte_kind() == 2)
        cdp_arte_recalc(true, nullptr);
    else
        cdp_arte_recalc(!keep_vias, keep_vias ? &vias : nullptr);
    if (vias != 0) {
        auto *b = static_cast<std::uint8_t *>(tsk_mem_lock(vias));
        b[0] = 1;
        b[1] = UDB_RTE_ACTIVE;
    }
    nav_go_wpt_list(waypoint, vias);
}

void cdp_arte_dest_name(std::uint16_t waypoint, char *out, std::size_t size) {
    if (out == nullptr || size == 0)
        return;
    out[0] = 0;
    dbm_wpt_get_name(0, waypoint, out, static_cast<std::uint32_t>(size));
    utl_pos_sc at{};
    // The position stands in only for an empty name. A latitude of 0x40000000 semicircles is 90
    // degrees, so the poles and values beyond them are refused and the text stays empty.
    if (out[0] != 0 || dbm_wpt_get(11, waypoint, &at) != 1 || at.lat <= -0x40000000 ||
        at.lat >= 0x40000000)
        return;
    // Latitude and longitude apart, so that the two halves do not run together.
    char lat[GEO_POS_TEXT_SIZE] = {}, lon[GEO_POS_TEXT_SIZE] = {};
    geo_cnvt_position(&at, lat, lon, sys_set_get().pos_fmt);
    std::snprintf(out, size, "%s %s", lat, lon);
}

void cdp_arte_go_wpt_list(const std::uint16_t *waypoints, std::uint16_t count) {
    if (waypoints == nullptr || count == 0)
        tsk_assert_fail(__FILE__, __LINE__);
    nav_calc_cancel();
    cdp_arte_recalc(true, nullptr);
    if (count == 1) {
        cdp_arte_go_wpt(waypoints[0], 1, false);
        return;
    }
    std::vector<std::uint16_t> pts;
    if (count > 50) {
        pts.push_back(waypoints[0]);
        // Keeps the first point and the last 49. Of 60 points, those at index 1 to 10 are dropped,
        // so both the start and the destination survive.
        pts.insert(pts.end(), waypoints + count - 49, waypoints + count);
        cdp_alert(kAlertTooMany);
    } else {
        pts.assign(waypoints, waypoints + count);
    }
    const tsk_mhndl h =
        nav_make_list(0, UDB_RTE_ACTIVE, 0, pts.data(), static_cast<std::uint16_t>(pts.size()));
    if (h == 0)
        tsk_assert_fail(__FILE__, __LINE__);
    nav_go_wpt_list(pts.back(), h);
}

std::uint16_t cdp_arte_get_rte_obj_keys(tsk_mhndl *handle) {
    *handle = 0;
    const std::uint8_t kind = nav_get_rte_kind();
    const std::uint16_t dest = nav_get_dest_wpt();
    const auto point_key = [](const utl_pos_sc &p, std::uint8_t *out) {
        mdb_obj_desc d{};
        d.lat = p.lat;
        d.lon = p.lon;
        d.ref = kCdpArteNone;
        mdb_obj_key k{};
        mdb_obj_key_make(3, &k, &d);
        mdb_obj_key_pack(k, out);
    };
    if ((kind == 1 || kind == 2) && dest != 0xFFFF) {
        utl_pos_sc p{};
        // The single key is made from the destination's position, even if the waypoint has an
        // object key of its own.
        if (dbm_wpt_get(11, dest, &p) != 1 || tsk_mem_alloc(16, TSK_MEM_UNOWNED, handle) == 0)
            return 0;
        point_key(p, static_cast<std::uint8_t *>(tsk_mem_lock(*handle)));
        return 1;
    }
    tsk_mhndl h = 0;
    if (udb_rte_get(UDB_RTE_HDR, UDB_RTE_ACTIVE, &h) != UDB_OK || h == 0)
        return 0;
    const auto *rec = static_cast<const udb_rte_rec *>(tsk_mem_lock(h));
    const std::uint16_t count = udb_rte_rec_vias(rec, tsk_mem_get_size(h));
    std::uint16_t n = 0;
    // The caller owns this block and has to go by the handle, not the result: if the first point
    // fails, 0 is returned although a block was allocated.
    if (count > 0 && tsk_mem_alloc(16u * count, TSK_MEM_UNOWNED, handle) != 0 && *handle != 0) {
        auto *out = static_cast<std::uint8_t *>(tsk_mem_lock(*handle));
        for (; n < count; ++n) {
            const std::uint16_t w = rec->vias[n];
            std::uint8_t k = 0;
            // The first point that cannot be read ends the list, so the n keys before it have no
            // gaps. The block still has room for all count keys, 16 bytes each.
            if (dbm_wpt_get(6, w, &k) != 1)
                break;
            if (k >= 2 && k <= 10) {
                std::uint8_t *key = out + 16u * n;
                if (dbm_wpt_get(7, w, key) != 1 || utl_le_u32(key) == 0)
                    break;
            } else {
                utl_pos_sc p{};
                dbm_wpt_get(11, w, &p);
                point_key(p, out + 16u * n);
            }
        }
    }
    tsk_mem_free(&h);
    return n;
}
