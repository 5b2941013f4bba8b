// Calculated road routes as maneuver lists: leg lengths and times from the road points the
// calculation made, the maneuvers shown, leg boxes and roads for locating the vehicle, turn
// geometry when first needed, and the reduction of a road route to its key points when one of its
// maps is missing.

#include "NAV/nav_int.h"
#include "NAV/nav_scratch.h"

#include "DBM/dbm.h"
#include "MDB/mdb.h"
#include "MDB/mdb_obj.h"
#include "PVT/pvt.h"
#include "RTE/rte.h"
#include "UDB/udb.h"
#include "UTL/utl_le.h"
#include "VPM/vpm.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Turns a route record into a list of maneuvers that guidance can follow. The 16-byte key of a
// road point supplies leg length, maneuver type, map and road, and nav_road_fill writes what
// describes the road leaving point i onto entry i + 1, the end of that leg. Turn angles need a
// walk along the map, so they wait until nav_road_turn_data is asked, and a flag then marks them
// done. Requests to follow a route go into the follow record under the navigation semaphore and
// wake the task. nav_road_keypoints writes a shortened route back as the active one.
constexpr std::uint16_t kRoadNoWpt = 0xFFFF;
constexpr float kMetrePerUnit = 0.0093306918f;
constexpr float kRoadPi = 3.14159265358979f;
constexpr std::uint16_t kMaxKeyVias = 254;
constexpr vpm_evt_code kEvtMapMissing = 154;

std::atomic<std::uint8_t> g_route_sel{UDB_RTE_NONE};

bool road_key(std::uint16_t wpt, std::uint8_t key[16]) {
    return nav_road_point_key(wpt, key);
}

// Whether the road that leaves a road point is a ramp (its line type, map attribute 92, is 8 or
// 9); false when the map cannot tell.
bool key_on_ramp(const std::uint8_t key[16]) {
    mdb_obj_key k{};
    mdb_obj_key_unpack(key, &k);
    std::uint16_t line = 0xFFFF;
    mdb_attr_req q{92, nullptr, &line};
    return mdb_obj_attr_query(&k, 1, &q) == 0 && (line == 8 || line == 9);
}

std::uint8_t key_type(const std::uint8_t key[16]) {
    return key[9] & 0x1F;
}

// Leg length of a road point's key in semicircles.
std::uint32_t key_len(const std::uint8_t key[16]) {
    return static_cast<std::uint32_t>(key[11]) << 16 | utl_le_u16(key + 14);
}

// The key counts length in steps of 256 semicircles, so the factor 256 comes before the conversion
// to metres: a key length of 100 is 25600 semicircles, about 239 m.
float key_metres(const std::uint8_t key[16]) {
    return static_cast<float>(key_len(key)) * 256.0f * kMetrePerUnit;
}

// Leg time of a road point (its object record's value), 0 when none.
float point_time(std::uint16_t wpt) {
    // The slot is preset to the no-waypoint value, so a lookup that leaves it alone ends in a time
    // of 0. nav_road_fill takes 0 as no time given and works one out from the leg length.
    std::uint16_t slot = kRoadNoWpt;
    dbm_wpt_call(&slot, &wpt, 2, 0);
    auto d = std::make_unique<mdb_wpt_desc>();
    if (slot == kRoadNoWpt || mdb_wpt_get(7, slot, d.get()) != 0 || d->value == 0xFFFFFFFF)
        return 0.0f;
    return static_cast<float>(d->value);
}

bool wpt_radf(std::uint16_t wpt, utl_pos_radf *out, utl_pos_sc *sc) {
    if (wpt == kRoadNoWpt || dbm_wpt_get(11, wpt, sc) != 1)
        return false;
    utl_cnvt_run(UTL_CNVT_POS_F, out, sc, UTL_TO_DISPLAY);
    return true;
}

// Used as a divisor for leg times, so a speed that is unset or negative is replaced by 1 to keep
// the division finite.
float class8_speed() {
    const float v = nav_g().speeds[NAV_SPEED_CLASSES - 1];
    return v > 0.0f ? v : 1.0f;
}

// The courses (32-bit angles) at which the road of the leg that ends at route point k leaves
// point k - 1 and reaches point k, measured 50 m along it, and the leg's length; false when the
// road cannot be walked.
bool leg_courses(mdb_map_ctx *map, const udb_rte_rec *rec, std::uint16_t k, std::uint32_t *depart,
                 std::uint32_t *arrive, std::uint32_t *len) {
    *depart = *arrive = *len = 0;
    // Point 0 has no leg that ends at it. The outputs are zeroed before this test because
    // nav_road_turn_data uses the arrival course without looking at the result.
    if (k == 0 || k >= rec->count)
        return false;
    mdb_rte_bear_req q{k, 5358, rec, nullptr};
    if (mdb_rte_pt_ahead(map, &q, depart, arrive, len) != 0) {
        tsk_assert_warn(__FILE__, __LINE__);
        return false;
    }
    return true;
}

} // namespace

bool nav_road_point_key(std::uint16_t wpt, std::uint8_t key[16]) {
    return wpt != kRoadNoWpt && dbm_wpt_get_kind(wpt) == 10 && dbm_wpt_get(7, wpt, key) == 1;
}

// Whether a route holds road points, and whether one of them lies on a map that is not loaded.
bool nav_road_is_road(const udb_rte_rec *rec, std::uint16_t count, bool *missing) {
    *missing = false;
    bool road = false;
    // The loop runs on after the first road point, since a later one may be the one whose map is
    // not loaded.
    for (std::uint16_t i = 0; i < count; ++i) {
        std::uint8_t key[16];
        if (!road_key(rec->vias[i], key))
            continue;
        road = true;
        if (mdb_map_id_of_key(utl_le_u32(key)) == MDB_NO_MAP)
            *missing = true;
    }
    return road;
}

// Fills turn, heading and the two 16-bit angles of entry m, once: an entry whose flag is set
// returns true at once, and an index past the list returns false. It relies on the leg lengths,
// positions and via flags already in the list, so those must be filled first.
bool nav_road_turn_data(nav_mnvr_type *list, std::uint16_t count, std::uint16_t m,
                        const udb_rte_rec *rec) {
    if (m >= count || (list[m].flags & NAV_MNVR_TURNS))
        return m < count;
    const nav_scratch<mdb_map_ctx> map;
    // The arrival at the nearest entry at or before m with a leg of its own, the departure along
    // the first leg after m that has one.
    std::uint16_t k = m;
    // Entry 1 keeps its own leg even when that has no length, since going back would reach entry
    // 0, which has no leg before it.
    if (m != 1)
        while (k > 0 && list[k].leg_len == 0.0f)
            --k;
    std::uint32_t arr = 0, unused = 0, len = 0;
    leg_courses(map.get(), rec, k, &unused, &arr, &len);
    std::uint16_t d = static_cast<std::uint16_t>(m + 1);
    while (d + 1u < count && list[d].leg_len == 0.0f)
        ++d;
    std::uint32_t dep = 0;
    const bool has_dep =
        d < count && leg_courses(map.get(), rec, d, &dep, &unused, &len) && len != 0;
    mdb_map_close(map.get());
    nav_mnvr_type &e = list[m];
    float turn = 0.0f;
    // For a via the direction comes from the flat line between the previous entry and this one,
    // compared with the arrival course. Within 1 m that direction means nothing, and the turn
    // stays 0.
    if ((e.flags & NAV_MNVR_VIA) && m > 0) {
        const utl_pos_radf a{list[m - 1].lat, list[m - 1].lon}, b{e.lat, e.lon};
        nav_dir dir{};
        if (nav_geo_flat_vec(&a, &b, &dir) > 1.0f)
            turn = std::atan2(dir.east, dir.north) -
                   static_cast<float>(static_cast<std::int32_t>(arr)) * kRoadPi / 2147483648.0f;
    } else if (has_dep) {
        // The unsigned subtraction wraps, and the signed cast then gives the short way round:
        // arriving at 350 degrees and departing at 10 degrees gives +20, not -340.
        turn = static_cast<float>(static_cast<std::int32_t>(dep - arr)) * kRoadPi / 2147483648.0f;
    }
    if (std::fabs(turn) >= 2.0f * kRoadPi)
        tsk_assert_warn(__FILE__, __LINE__);
    e.turn = nav_wrap_pi(turn);
    // The top 16 bits keep the same circle at a coarser step: 90 degrees is 0x40000000, stored as
    // 16384, and 16384 * pi / 32768 gives a heading of pi / 2. Without a departure leg, both
    // angles are the arrival.
    e.arr_angle = static_cast<std::int16_t>(arr >> 16);
    e.dep_angle = static_cast<std::int16_t>((has_dep ? dep : arr) >> 16);
    e.heading = static_cast<float>(e.arr_angle) * kRoadPi / 32768.0f;
    e.flags |= NAV_MNVR_TURNS;
    return true;
}

bool nav_road_turn_data_live(std::uint16_t m) {
    return nav_road_turn_data_live_n(&m, 1);
}

// Returns true when each entry asked for has its turn data at the end. An index outside the list
// fails without stopping the others, but a route that cannot be read ends the loop, as the entries
// left would need it too. With nothing to compute, the route store is not read.
bool nav_road_turn_data_live_n(const std::uint16_t *ms, unsigned n) {
    nav_block &g = nav_g();
    // The route record is read once for all the entries that still lack their turn data: a
    // reading copies the whole record, and the entries only read it.
    tsk_mhndl h = 0;
    const udb_rte_rec *rec = nullptr;
    bool ok = true;
    for (unsigned i = 0; i < n; ++i) {
        const std::uint16_t m = ms[i];
        if (g.ctx.list == nullptr || m >= g.road.count) {
            ok = false;
            continue;
        }
        if (g.ctx.list[m].flags & NAV_MNVR_TURNS)
            continue;
        if (h == 0) {
            if (udb_rte_get(UDB_RTE_HDR, g.ctx.route, &h) != UDB_OK || h == 0) {
                h = 0;
                ok = false;
                break;
            }
            rec = static_cast<const udb_rte_rec *>(tsk_mem_lock(h));
            // The list and the record must describe the same points. A record with fewer vias than
            // the list would be read past its end, so it is refused, and the entries that need it
            // fail.
            if (rec != nullptr && udb_rte_rec_vias(rec, tsk_mem_get_size(h)) < g.road.count)
                rec = nullptr;
        }
        if (rec == nullptr || !nav_road_turn_data(g.ctx.list, g.road.count, m, rec))
            ok = false;
    }
    if (h != 0)
        tsk_mem_free(&h);
    return ok;
}

// Fills the list in passes that build on each other: types and via flags, leg lengths and times,
// positions, boxes, the last leg, then what is shown. Returns the number of entries shown, which
// is at least 1 for a list that is not empty. The list must have room for count entries, and their
// old content is lost.
std::uint16_t nav_road_fill(nav_mnvr_type *list, const udb_rte_rec *rec, std::uint16_t count) {
    for (std::uint16_t i = 0; i < count; ++i) {
        nav_mnvr_type &e = list[i];
        e = nav_mnvr_type{};
        e.wpt = rec->vias[i];
        e.road = 0xFFFFFFFF;
    }
    std::vector<std::array<std::uint8_t, 16>> keys(count);
    std::vector<bool> is_road(count, false);
    for (std::uint16_t i = 0; i < count; ++i)
        is_road[i] = road_key(rec->vias[i], keys[i].data());
    for (std::uint16_t i = 1; i + 1 < count; ++i) {
        if (is_road[i])
            list[i].mnvr_type = key_type(keys[i].data());
        else
            list[i].flags |= NAV_MNVR_VIA;
    }
    // Legs and their times from the road points.
    const float v8 = class8_speed();
    // A key describes the road that leaves its point, while an entry holds the leg that ends at
    // it, hence the shift by one. A leg over 1 m with no time of its own gets length divided by
    // speed.
    for (std::uint16_t i = 0; i + 1 < count; ++i) {
        nav_mnvr_type &n = list[i + 1];
        if (is_road[i]) {
            n.leg_len = key_metres(keys[i].data());
            n.leg_time = point_time(rec->vias[i]);
            if (key_on_ramp(keys[i].data()))
                n.flags |= NAV_MNVR_RAMP;
        }
        if (n.leg_len > 1.0f && n.leg_time == 0.0f)
            n.leg_time = n.leg_len / v8;
    }
    // Positions, leg boxes and roads.
    std::vector<utl_pos_sc> sc(count);
    for (std::uint16_t i = 0; i < count; ++i) {
        utl_pos_radf r{};
        if (wpt_radf(list[i].wpt, &r, &sc[i])) {
            list[i].lat = r.lat;
            list[i].lon = r.lon;
        } else {
            // Without a position the entry stays in the list, so that list and route indices keep
            // matching, but it no longer names a waypoint.
            list[i].wpt = kRoadNoWpt;
        }
    }
    for (std::uint16_t i = 0; i + 1 < count; ++i) {
        if (!is_road[i])
            continue;
        nav_mnvr_type &n = list[i + 1];
        n.map_key = utl_le_u32(keys[i].data());
        n.road = utl_le_u32(keys[i].data() + 4) & 0x3FFFFF;
        if (n.leg_len >= 1.0f) {
            mdb_rect box{};
            // The box is computed from both end positions, so this pass comes after the one that
            // reads them. The factor turns metres back into semicircles: 100 m is 10717.
            mdb_seg_bbox(&sc[i], &sc[i + 1], static_cast<std::uint32_t>(n.leg_len * 107.17f), &box);
            n.box[0] = box.north;
            n.box[1] = box.east;
            n.box[2] = box.south;
            n.box[3] = box.west;
        }
    }
    // The last leg, measured flat: a short one merges into the point before it.
    if (count >= 2) {
        // The flat distance replaces the length the road point gave. Under 100 m the leg becomes
        // 0; if it is still over 2 m, the last entry takes over the turn of the one before it and
        // points straight at the destination. From 100 m on it stays a leg of its own, timed by
        // the class speed.
        nav_mnvr_type &last = list[count - 1];
        const nav_mnvr_type &before = list[count - 2];
        const utl_pos_radf a{before.lat, before.lon}, b{last.lat, last.lon};
        nav_dir dir{};
        const float d = nav_geo_flat_vec(&a, &b, &dir);
        if (d < 100.0f) {
            if (d > 2.0f && count >= 3 && nav_road_turn_data(list, count, count - 2, rec)) {
                last.arr_angle = list[count - 2].arr_angle;
                last.turn = list[count - 2].turn;
                last.flags |= NAV_MNVR_TURNS;
                last.heading = std::atan2(dir.east, dir.north);
            }
            last.leg_len = 0.0f;
            last.leg_time = 0.0f;
        } else {
            last.leg_len = d;
            last.leg_time = d / v8;
        }
    }
    // Shown maneuvers.
    std::uint16_t shown = 0;
    // Types 22 and 23 are shown by where they stand, not by type alone. Type 23 counts as the last
    // point before the destination and type 22 as entry 1; elsewhere they are hidden and their leg
    // is set to 0, so that nav_road_turn_data skips over it.
    for (std::uint16_t i = 0; i + 1 < count; ++i) {
        nav_mnvr_type &e = list[i];
        bool show = false;
        std::uint8_t decisive = e.mnvr_type;
        if (is_road[i]) {
            const std::uint8_t t = key_type(keys[i].data());
            if (t == 23) {
                show = i + 2 == count;
                if (!show) {
                    list[i + 1].leg_len = 0.0f;
                    list[i + 1].leg_time = 0.0f;
                }
            } else if (t == 22) {
                show = i == 1;
                if (!show) {
                    e.leg_len = 0.0f;
                    e.leg_time = 0.0f;
                }
            } else {
                show = nav_rte_road_pt_kind_shown(t);
            }
        } else {
            const std::uint8_t kind = dbm_wpt_get_kind(e.wpt);
            if (kind == 6 || kind == 7) {
                // A point that is not a road point looks two entries ahead. If a shown road
                // maneuver stands there, the two would be announced close together, so the via is
                // shown from about 50 m apart (5358.66 semicircles). With ten entries, entry 6
                // still looks at entry 8, while entry 7 is shown without that test.
                show = false;
            } else if (i + 2u < count - 1u) {
                const std::uint8_t t = is_road[i + 2] ? key_type(keys[i + 2].data()) : 0;
                decisive = t;
                if (!nav_rte_road_pt_kind_shown(t)) {
                    show = true;
                    e.mnvr_type = 0;
                } else {
                    std::uint32_t dist = 0;
                    std::int32_t brg = 0;
                    nav_geo_sc_dist(&sc[i], &sc[i + 2], &dist, &brg);
                    show = dist >= 5358.66f;
                }
            } else {
                show = true;
            }
        }
        // The start is not a maneuver. A type 23 point, here or two entries ahead of a via, also
        // hides the entry when the next leg has been merged to 0.
        if (i == 0 || (decisive == 23 && list[i + 1].leg_len == 0.0f))
            show = false;
        if (show) {
            e.flags |= NAV_MNVR_SHOWN;
            ++shown;
        }
    }
    if (count > 0) {
        // The destination is shown whatever its type, so guidance has a maneuver to end on.
        list[count - 1].flags |= NAV_MNVR_SHOWN;
        ++shown;
    }
    return shown;
}

// Keeps the points that are not road points and the road points that matter, then stores the
// result as the active route. The index in keep saves a type 23 point that would be dropped for
// its length; a value outside the route saves none.
void nav_road_keypoints(const udb_rte_rec *hdr, std::uint16_t count, std::uint16_t keep) {
    auto out = std::make_unique<udb_rte_rec>(*hdr);
    std::vector<std::uint16_t> kept;
    // last23 holds the length of the latest type 23 leg, and l the length a following type 22
    // point is judged by. Before any road point is met, l is the straight distance between the
    // first two points.
    std::uint32_t last23 = 0;
    std::uint32_t l = 0;
    if (count >= 2) {
        utl_pos_sc a{}, b{};
        std::int32_t brg = 0;
        if (dbm_wpt_get(11, hdr->vias[0], &a) == 1 && dbm_wpt_get(11, hdr->vias[1], &b) == 1)
            nav_geo_sc_dist(&a, &b, &l, &brg);
    }
    for (std::uint16_t i = 0; i < count; ++i) {
        const std::uint16_t w = hdr->vias[i];
        std::uint8_t key[16];
        if (!road_key(w, key)) {
            kept.push_back(w);
            continue;
        }
        const std::uint8_t t = key_type(key);
        if (t == 23) {
            // 107 semicircles are about 1 m. As lengths come in steps of 256, a key length of 0 is
            // dropped and a key length of 1 is kept.
            if (key_len(key) * 256u > 107u || i == keep)
                kept.push_back(w);
            last23 = key_len(key) * 256u;
            l = last23;
        } else if (t == 22) {
            if (kept.empty() || l > 107u)
                kept.push_back(w);
            l = last23;
        } else if (nav_rte_road_pt_kind_shown(t)) {
            kept.push_back(w);
            l = last23;
        }
    }
    if (kept.size() > kMaxKeyVias) {
        // When there are too many points the destination must survive the cut: of 300 kept points,
        // the first 253 and the last remain.
        const std::uint16_t end = kept.back();
        kept.resize(kMaxKeyVias);
        kept.back() = end;
    }
    out->count = static_cast<std::uint16_t>(kept.size());
    std::copy(kept.begin(), kept.end(), out->vias);
    if (udb_rte_put(64, UDB_RTE_ACTIVE, out.get()) != UDB_OK)
        tsk_assert_warn(__FILE__, __LINE__);
}

// Builds a list for a route without touching the live one. On success the block belongs to the
// caller through *out, which starts as 0. A missing map does not stop it: a road route is filled
// from its keys all the same.
bool nav_road_load_private(std::uint8_t route, tsk_mhndl *out) {
    *out = 0;
    tsk_mhndl h = 0;
    if (route == UDB_RTE_NONE || udb_rte_get(UDB_RTE_HDR, route, &h) != UDB_OK || h == 0) {
        tsk_assert_warn(__FILE__, __LINE__);
        return false;
    }
    const auto *rec = static_cast<const udb_rte_rec *>(tsk_mem_lock(h));
    const std::uint16_t count = udb_rte_rec_vias(rec, tsk_mem_get_size(h));
    bool ok = false;
    if (count > 0 &&
        tsk_mem_alloc((count + 4u) * sizeof(nav_mnvr_type), TSK_MEM_UNOWNED, out) != 0 &&
        *out != 0) {
        auto *list = static_cast<nav_mnvr_type *>(tsk_mem_lock(*out));
        std::memset(static_cast<void *>(list), 0, (count + 4u) * sizeof(nav_mnvr_type));
        bool missing = false;
        if (nav_road_is_road(rec, count, &missing))
            nav_road_fill(list, rec, count);
        else
            for (std::uint16_t i = 0; i < count; ++i) {
                utl_pos_sc sc{};
                utl_pos_radf r{};
                list[i].wpt = rec->vias[i];
                list[i].road = 0xFFFFFFFF;
                if (wpt_radf(rec->vias[i], &r, &sc)) {
                    list[i].lat = r.lat;
                    list[i].lon = r.lon;
                }
            }
        // Plain routes get their geometry from the positions, so this follows the loop that reads
        // them. A road route must not come here, as its leg lengths and flags would be
        // overwritten.
        if (!nav_road_is_road(rec, count, &missing))
            nav_list_geometry(list, count);
        tsk_mem_check(*out);
        ok = true;
    }
    tsk_mem_free(&h);
    return ok;
}

void nav_road_load(std::uint8_t route) {
    // A saved road route is followed as the active route.
    if (route != UDB_RTE_ACTIVE && route != UDB_RTE_NONE) {
        // If the saved route cannot be read, the function returns before any request is made, and
        // what is followed now stays as it was.
        tsk_mhndl h = 0;
        if (udb_rte_get(UDB_RTE_HDR, route, &h) != UDB_OK || h == 0) {
            tsk_assert_warn(__FILE__, __LINE__);
            return;
        }
        auto *rec = static_cast<udb_rte_rec *>(tsk_mem_lock(h));
        if (udb_rte_put(64, UDB_RTE_ACTIVE, rec) != UDB_OK)
            tsk_assert_warn(__FILE__, __LINE__);
        tsk_mem_free(&h);
    }
    nav_road_reset_detour();
    if (TCB *t = nav_get_task())
        tsk_evnt_set(t, 0x400);
}

// Posts a request to follow the active route as a calculated one (kind 4). All fields change under
// the semaphore, so the task does not see half a request.
void nav_road_reset_detour() {
    nav_block &g = nav_g();
    tsk_sem_hold hold(&g.sem);
    g.follow.not_ready = 1;
    g.follow.route = UDB_RTE_ACTIVE;
    g.follow.kind = 4;
    g.follow.dest = kRoadNoWpt;
    g.follow.via = NAV_NONE;
    g.follow.reload = 1;
    g.follow.pending = 1;
    // After a rejoin marked rejoined_else the announcement flags and the alarm are left alone.
    // Otherwise the start is announced, unless the rejoin was to be quiet.
    if (!g.fol.rejoined_else) {
        if (!g.fol.quiet_rejoin)
            g.announce_start = 1;
        g.announce_new_mnvr = 0;
        g.fol.alarm = 0;
    }
    g.fol.was_on_route = 0;
    g.fol.repeat_sim = 0;
}

void nav_road_set_route_sel(std::uint8_t route) {
    g_route_sel = route;
    nav_calc_partial_reset();
    nav_road_load(route);
}

std::uint8_t nav_road_get_route_sel() {
    return g_route_sel;
}

// Tells whether an earlier journey may count as finished: true when nothing is stored to resume,
// or when a calculated route ends less than 1000 m from here. Without a route, a destination
// position or a vehicle position the answer is false.
bool nav_road_check_vias() {
    nav_resume_rec r{};
    nav_resume_load(&r);
    if (r.kind == 0)
        return true;
    if (r.kind != 4 || r.route == UDB_RTE_NONE)
        return false;
    tsk_mhndl h = 0;
    if (udb_rte_get(UDB_RTE_HDR, r.route, &h) != UDB_OK || h == 0)
        return false;
    const auto *rec = static_cast<const udb_rte_rec *>(tsk_mem_lock(h));
    const std::uint16_t n = udb_rte_rec_vias(rec, tsk_mem_get_size(h));
    utl_pos_sc last{};
    const bool have = n > 0 && dbm_wpt_get(11, rec->vias[n - 1], &last) == 1;
    // The record lies inside this block, so the last position is copied out before the block is
    // freed.
    tsk_mem_free(&h);
    utl_pos_rad here{};
    if (!have || !pvt_get_position(0, &here))
        return false;
    utl_pos_sc sc{};
    utl_cnvt_run(UTL_CNVT_POS, &sc, &here, UTL_TO_INTERNAL);
    float d = 0.0f;
    nav_geo_dist(&sc, &last, &d, nullptr);
    return d < 1000.0f;
}

std::uint32_t nav_road_get_leg_vias() {
    nav_block &g = nav_g();
    tsk_sem_hold hold(&g.sem);
    if (g.ctx.list == nullptr || g.ctx.handle == 0 || g.road.count == NAV_NONE ||
        g.road.cur == NAV_NONE)
        return 0;
    // The list starts and ends with a no-waypoint entry, and the vias still ahead stand between
    // them. The destination is left out, and a route of three entries or fewer gives just the two
    // end markers.
    std::vector<std::uint16_t> pts{kRoadNoWpt};
    if (g.road.count > 3)
        for (std::uint16_t i = g.road.cur; i + 1 < g.road.count; ++i)
            if (g.ctx.list[i].flags & NAV_MNVR_VIA)
                pts.push_back(g.ctx.list[i].wpt);
    pts.push_back(kRoadNoWpt);
    const tsk_mhndl h = nav_make_list(0, 0, 0, pts.data(), static_cast<std::uint16_t>(pts.size()));
    return h;
}

// Events of a loaded road route; 154 follows 35 when a map was missing.
void nav_road_loaded_events(bool missing) {
    vpm_event(VPM_EVT_GUIDE_RESET);
    if (missing)
        vpm_event(kEvtMapMissing);
}
