// Following a calculated road route fix by fix: the vehicle placed on a leg, measured along the
// leg's road, the target moved on as legs are driven, leaving the route judged and announced,
// coming back onto it (also onto a later leg) restarting guidance there, a held U-turn asking
// for a new route, following ended after a long stand-still at the destination, and the leg
// times and class speeds learned from driving.

#include "NAV/nav_int.h"
#include "NAV/nav_scratch.h"

#include "DBM/dbm.h"
#include "MDB/mdb.h"
#include "MDB/mdb_obj.h"
#include "MDB/mdb_rgn.h"
#include "PVT/pvt.h"
#include "RTE/rte_near.h"
#include "RTE/rte_road.h"
#include "SYS/sys.h"
#include "UDB/udb.h"
#include "UTL/utl_le.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Each fix passes through nav_road_follow_fix, which reads the map match, measures the vehicle
// along the leg ending at entry road.cur, and then steps to the next leg, asks for a restart on
// another leg or raises the off-route alarm. A restart travels as a leg number in rejoin_leg plus
// an event to the navigation task; nav_road_start picks that number up, or locates the vehicle
// itself when there is none. The state lives in the block from nav_g(): road, ctx, fol and steer.
// Nothing is followed until nav_road_start has set road.mode to 4. Events are queued during this
// work and sent later by nav_road_flush_events.
constexpr float kFollowPi = 3.14159265358979f;
// A full turn is 2^32 semicircle units, and 2^32 x 0.0093306918 is about 40,075 km, the earth's
// girth at the equator. East-west differences therefore need the cosine of the latitude as well.
constexpr double kMetrePerSc = 0.0093306918; // metres per semicircle
constexpr float kUnset = NAV_UNSET;
// A quarter of the 2^32 units of a full turn, so 90 degrees. Two headings less than this apart
// count as the same direction of travel along a road.
constexpr std::uint32_t kQuarter = 0x40000000u;
constexpr std::uint16_t kPolyCap = 257;
constexpr std::uint16_t kFollowNoWpt = 0xFFFF;

// A zero north or east edge marks an entry without a box, and the searches over legs pass such an
// entry by.
bool has_box(const nav_mnvr_type &e) {
    return e.box[0] != 0 && e.box[1] != 0;
}

// The previous entry is a road point: the leg that ends here runs along a road.
bool leg_on_road(const nav_mnvr_type &e) {
    return e.road != 0xFFFFFFFF && e.map_key != 0;
}

utl_pos_sc entry_sc(const nav_mnvr_type &e) {
    const utl_pos_radf r{e.lat, e.lon};
    utl_pos_sc s{};
    utl_cnvt_run(UTL_CNVT_POS_F, &s, &r, UTL_TO_INTERNAL);
    return s;
}

// Distance in metres between two points, flat at their mean latitude.
float flat_m(const utl_pos_sc &a, const utl_pos_sc &b) {
    const double lat = (static_cast<double>(a.lat) + b.lat) * 0.5 * kFollowPi / 2147483648.0;
    const double dn = (static_cast<double>(b.lat) - a.lat) * kMetrePerSc;
    // Widened to double before subtracting, because two 32-bit longitudes can differ by more than
    // a 32-bit integer holds.
    const double de = (static_cast<double>(b.lon) - a.lon) * kMetrePerSc * std::cos(lat);
    return static_cast<float>(std::sqrt(dn * dn + de * de));
}

// Distance in metres from a point to a box {north, east, south, west}; 0 inside.
float box_dist_m(const std::int32_t box[4], const utl_pos_sc &p) {
    // Clamping the point into the box gives the box's nearest point, and a point inside clamps to
    // itself, hence distance 0. The limits must go in as south, north and west, east, since
    // std::clamp needs the lower one first.
    const std::int32_t lat = std::clamp(p.lat, box[2], box[0]);
    const std::int32_t lon = std::clamp(p.lon, box[3], box[1]);
    return flat_m(p, utl_pos_sc{lat, lon});
}

bool box_has(const std::int32_t box[4], const utl_pos_sc &p) {
    return p.lat <= box[0] && p.lat >= box[2] && p.lon <= box[1] && p.lon >= box[3];
}

// Answers 0 both for a map that is not found and for one whose product data cannot be read, so two
// unknown maps compare as the same product.
std::uint8_t prod_code(std::uint32_t map_key) {
    const mdb_map_id id = mdb_map_id_of_key(map_key);
    if (id == MDB_NO_MAP)
        return 0;
    std::uint8_t raw[MDB_INFO_SIZE];
    if (mdb_prod_info_get(id, raw) != 0)
        return 0;
    mdb_map_info info{};
    mdb_map_info_unpack(raw, &info);
    return static_cast<std::uint8_t>(info.prod_kind);
}

bool leg_local_of(std::uint32_t map_key) {
    const mdb_map_id id = mdb_map_id_of_key(map_key);
    return id != MDB_NO_MAP && mdb_map_cur_loc_on(id);
}

void set_off_dist(std::uint32_t map_key) {
    nav_road_follow &f = nav_g().fol;
    const std::uint8_t code = prod_code(map_key);
    // The off-route distance is 100 m for these two product codes and 200 m for others, including
    // the 0 of an unknown map. Half of it, 50 or 100 m, is the tighter limit for counting an
    // unmatched vehicle as on the route.
    f.off_dist = code == 0x11 || code == 0x16 ? 100.0f : 200.0f;
    f.off_half = f.off_dist * 0.5f;
}

// The flag lets the caller tell a missing speed from a real standstill, as both return 0.
float vehicle_speed(bool *known) {
    float v = 0.0f;
    *known = pvt_get_velocity(&v) && std::isfinite(v);
    return *known ? v : 0.0f;
}

// The nearest entry before e with a leg of its own (0 none).
std::uint16_t prev_leg(std::uint16_t e) {
    // Entries can have no length of their own, so neighbours are not simply e - 1 and e + 1. With
    // leg lengths 0, 0, 40, 0, 60 the leg before entry 4 is entry 2.
    const nav_block &g = nav_g();
    std::uint16_t k = e;
    while (k > 0) {
        --k;
        if (g.ctx.list[k].leg_len > 0.0f)
            return k;
    }
    return 0;
}

// The first entry after e with a leg of its own (the last entry when none).
std::uint16_t next_leg(std::uint16_t e) {
    // Asked at the last entry, this returns that same entry, so callers must check that the answer
    // lies beyond e before treating it as a next leg. The list must hold at least one entry, or
    // the count less one wraps round.
    const nav_block &g = nav_g();
    for (std::uint32_t k = e + 1u; k < g.road.count; ++k)
        if (g.ctx.list[k].leg_len > 0.0f)
            return static_cast<std::uint16_t>(k);
    return static_cast<std::uint16_t>(g.road.count - 1);
}

// Measures the vehicle along the current leg's road: done, still to go, the road's length and its
// heading at the projection (kept for the per-fix step); d1 the cross distance.
bool measure_cur(float *d1) {
    nav_block &g = nav_g();
    nav_road_follow &f = g.fol;
    float cross = kUnset, along = kUnset, len = kUnset;
    const std::uint16_t a = prev_leg(g.road.cur);
    const bool ok = nav_road_measure(a, g.road.cur, f.cur_map, f.cur_road, &f.pos.road, &cross,
                                     &along, &len, &f.leg_heading);
    *d1 = cross;
    // When the road cannot be read, done, to_go and leg_len keep the values of the last good
    // measurement, while d1 comes back as kUnset.
    if (ok) {
        f.done = along;
        f.leg_len = len;
        f.to_go = std::max(0.0f, len - along);
    }
    return ok;
}

bool measure_next(float *cross, float *along, float *len, std::int32_t *hd) {
    nav_block &g = nav_g();
    nav_road_follow &f = g.fol;
    *cross = *along = *len = kUnset;
    // The last entry has no road after it. The distances are then kUnset and hd is left as the
    // caller set it, so callers initialise it.
    if (g.road.cur + 1u >= g.road.count)
        return false;
    return nav_road_measure(g.road.cur, next_leg(g.road.cur), f.next_map, f.next_road, &f.pos.road,
                            cross, along, len, hd);
}

bool matched() {
    return nav_g().fol.match >= 2;
}

// Roads are compared by map key and the low 22 bits of the road number, the same bits the map
// lookups here use. A map key of 0 never matches, even against a position without a road.
bool on_matched_road(std::uint32_t map, std::uint32_t road) {
    const nav_road_follow &f = nav_g().fol;
    return matched() && map != 0 && map == f.pos_map &&
           (road & 0x3FFFFF) == (f.pos_road & 0x3FFFFF);
}

// Reads the matched position for this fix.
void read_match() {
    // Sorts the fix into road match (2 or more) or off the roads, and refreshes prod_differs and
    // the off-route distance for the current leg. It has to run before any of the tests on matched
    // roads in the same fix.
    nav_block &g = nav_g();
    nav_road_follow &f = g.fol;
    f.match = mmp_get_position(&f.pos, false);
    std::uint32_t map = 0, road = 0xFFFFFFFF;
    if (f.match >= 2 && mmp_get_net_road(&map, &road) >= 2) {
        f.pos_map = map;
        f.pos_road = road;
        nav_calc_partial_check(map, road);
    } else {
        f.pos_map = 0;
        f.pos_road = 0xFFFFFFFF;
        if (f.match >= 2)
            f.match = 1; // a road match without its road counts as off the roads
    }
    if (f.match < 2) {
        // Without a matched road there is no second product to compare. The off-route distance
        // stays as the last matched fix or set-up left it.
        f.prod_differs = 0;
        return;
    }
    // The matched road and the route's road may come from different map products, whose drawings
    // of one road need not coincide. The tests further down then allow tens or hundreds of metres
    // where they otherwise ask for 1 m.
    f.prod_differs = prod_code(f.cur_map) != prod_code(f.pos_map) ? 1 : 0;
    set_off_dist(f.cur_map);
}

// Reads the class and kind of the next road; the current ones take the old next ones.
void next_road_class() {
    // The caller must already have put the new next road in next_map and next_road, while
    // next_class still holds the class of the road now entered. The speed filter then starts again
    // from the stored speed for that class. The limit of 8 keeps the index inside the speed table.
    nav_block &g = nav_g();
    nav_road_follow &f = g.fol;
    f.cur_class = f.next_class;
    f.cur_kind = f.next_kind;
    nav_road_class_of(f.next_map, f.next_road, &f.next_class, &f.next_kind);
    if (g.ctx.prev != nullptr) {
        const float v = g.speeds[std::min<std::uint8_t>(f.cur_class, 8)];
        g.filter.heading = g.ctx.prev->heading;
        g.filter.estimate = v;
        g.filter.vel = nav_dir{v * std::sin(g.filter.heading), v * std::cos(g.filter.heading)};
    }
}

// The current and next roads of a leg that ends at entry l.
void set_leg_roads(std::uint16_t l) {
    // An entry stores the road that arrives at it, so the leg's road is read from l itself. The
    // maneuver made at the start of that leg belongs to the entry before, which is why cur_type
    // looks at l - 1.
    nav_block &g = nav_g();
    nav_road_follow &f = g.fol;
    const nav_mnvr_type &e = g.ctx.list[l];
    f.cur_map = e.map_key;
    f.cur_road = e.road;
    f.cur_type = l >= 1 ? g.ctx.list[l - 1].mnvr_type : 0;
    f.leg_local = leg_local_of(f.cur_map) ? 1 : 0;
    f.next_map = 0;
    f.next_road = 0xFFFFFFFF;
    f.next_type = g.ctx.list[l].mnvr_type;
    const std::uint16_t n = next_leg(l);
    // At the last entry next_leg hands back l itself. The next road then stays unset and its class
    // and kind fall back to 8 and 6.
    if (n < g.road.count && n > l) {
        f.next_map = g.ctx.list[n].map_key;
        f.next_road = g.ctx.list[n].road;
    }
    nav_road_class_of(f.next_map, f.next_road, &f.next_class, &f.next_kind);
    // The first leg takes the current road's own class and kind (the take-over below would
    // otherwise leave the next road's there).
    std::uint8_t cls = 8, kind = 6;
    nav_road_class_of(f.cur_map, f.cur_road, &cls, &kind);
    f.cur_class = cls;
    f.cur_kind = kind;
    if (g.ctx.prev != nullptr) {
        const float v = g.speeds[cls];
        g.filter.heading = g.ctx.prev->heading;
        g.filter.estimate = v;
        g.filter.vel = nav_dir{v * std::sin(g.filter.heading), v * std::cos(g.filter.heading)};
    }
}

// The window around entry l: previous, current, next and next-but-one legs.
void road_window(std::uint16_t l) {
    // The window holds copies of the entries, so it must be built again whenever road.cur moves,
    // and after the turn data of the four entries has been brought up to date. The next pointers
    // are null where the route has no further entry.
    nav_block &g = nav_g();
    const std::uint16_t p = prev_leg(l);
    const std::uint16_t n = next_leg(l);
    const std::uint16_t n2 = next_leg(n);
    const std::uint16_t slots[4] = {p, l, n, n2};
    nav_road_turn_data_live_n(slots, 4);
    for (int s = 0; s < 4; ++s)
        if (slots[s] < g.road.count)
            g.ctx.win[s] = g.ctx.list[slots[s]];
    g.ctx.prev = &g.ctx.win[0];
    g.ctx.curp = &g.ctx.win[1];
    g.ctx.next = l + 1u < g.road.count ? &g.ctx.win[2] : nullptr;
    g.ctx.next2 = n + 1u < g.road.count ? &g.ctx.win[3] : nullptr;
}

void refresh() {
    nav_block &g = nav_g();
    if (g.road.mode == 0)
        return;
    nav_course_full();
    float v[2] = {0.0f, 0.0f};
    pvt_get_vel_en(v);
    nav_velocity_words(v[0], v[1]);
    g.road.behind = g.course.to_go < 0.0f ? 1 : 0;
    // A vehicle off its leg is not measured here, so done and to_go keep their earlier values.
    if (!g.fol.off_leg) {
        float d1 = kUnset;
        measure_cur(&d1);
    }
}

void set_follow_request() {
    nav_block &g = nav_g();
    // A request still waiting to be taken is left alone. This also protects the one from
    // end_following, which would otherwise be replaced by a request to keep following.
    if (g.follow.pending)
        return;
    g.follow.kind = g.road.mode;
    g.follow.dest = g.road.tgt_wpt;
    g.follow.via = g.road.cur;
}

// Keeps a learned leg time: the route's total time moves by the change and the road point that
// starts the leg stores the new time, so the next route through it expects it.
void store_leg_time(std::uint8_t route, std::uint16_t wpt, float old_time, float new_time) {
    tsk_mhndl h = 0;
    auto rec = std::make_unique<udb_rte_rec>();
    bool ok = udb_rte_get(UDB_RTE_HDR, route, &h) == UDB_OK && h != 0;
    if (ok) {
        // The copy is limited to the smaller of the record and the stored block. The record starts
        // zeroed, so a shorter block leaves the remaining fields at 0.
        std::memcpy(static_cast<void *>(rec.get()), tsk_mem_lock(h),
                    std::min<std::size_t>(sizeof *rec, tsk_mem_get_size(h)));
        tsk_mem_free(&h);
        // The total moves by the difference alone: 3600 s with a leg learned down from 60 to 50 s
        // becomes 3590 s. It is clamped first because converting a negative or too large floating
        // value to an unsigned integer is undefined.
        const double total = static_cast<double>(rec->time) + (new_time - old_time);
        rec->time = static_cast<std::uint32_t>(std::clamp(total, 0.0, 4294967295.0));
        ok = udb_rte_put(72, route, rec.get()) == UDB_OK;
    }
    if (!ok)
        tsk_assert_warn(__FILE__, __LINE__);
    std::uint16_t slot = kFollowNoWpt;
    // The leg time is kept in the database for waypoints of kind 10. For another kind, or none,
    // the new time lives on in the route total and the entry list alone.
    if (wpt == kFollowNoWpt || dbm_wpt_get_kind(wpt) != 10)
        return;
    dbm_wpt_call(&slot, &wpt, 2, 0);
    auto d = std::make_unique<mdb_wpt_desc>();
    if (slot == kFollowNoWpt || mdb_wpt_get(7, slot, d.get()) != 0)
        return;
    d->value = static_cast<std::uint32_t>(std::min(new_time, 16777214.0f));
    if (mdb_wpt_obj(11, slot, d.get()) != 0)
        tsk_assert_warn(__FILE__, __LINE__);
}

// Learns the time of the leg being left from how long it took.
void leg_time_learn() {
    // Runs after road.cur has moved on but before the new leg is measured, so done and to_go still
    // describe the leg just driven. timing_entry is the entry that starts that leg, and its time
    // is stored on the entry after it.
    nav_block &g = nav_g();
    nav_road_follow &f = g.fol;
    if (f.timing && g.resume.route != UDB_RTE_NONE && f.timing_entry < g.road.count) {
        const float elapsed0 = static_cast<float>(f.leg_tick - f.timing_tick) * 0.001f;
        const float length = f.done + f.to_go;
        // The part of the leg that was really timed, as timing can begin midway. Started 200 m
        // into a 1000 m leg and ended at 1000 m, the share is 0.8. A leg of 1 m or less counts as
        // timed in full, which also avoids dividing by nearly zero.
        const float share = length <= 1.0f ? 1.0f : (f.done - f.timing_start) / length;
        nav_mnvr_type &leg =
            g.ctx.list[f.timing_entry + 1u < g.road.count ? f.timing_entry + 1 : f.timing_entry];
        const float t = leg.leg_time;
        const float expected = t * share;
        const float rest = t * (1.0f - share);
        // Limits what a long stop can teach. With 80 s expected, an hour's halt counts as 160 s.
        const float elapsed = std::min(elapsed0, 2.0f * expected);
        if (t > 1.0f && std::isfinite(elapsed)) {
            // The timed part becomes the mean of expected and actual, the untimed part is kept,
            // and the sum is rounded to whole seconds. For a 100 s leg with share 0.8 driven in 60
            // s: (80 + 60) / 2 + 20 = 90 s.
            const float learned = std::floor((expected + elapsed) * 0.5f + rest + 0.5f);
            if (learned > 0.0f && learned < 1.0e6f) {
                leg.leg_time = learned;
                store_leg_time(g.resume.route, g.ctx.list[f.timing_entry].wpt, t, learned);
            }
        }
    }
    const std::uint16_t before = g.road.cur >= 1 ? static_cast<std::uint16_t>(g.road.cur - 1) : 0;
    // Timing carries on with the new leg if it runs along a road. Its start distance and tick are
    // filled in by next_leg_enter, once the new leg has been measured.
    if (g.road.cur >= 1 && leg_on_road(g.ctx.list[g.road.cur])) {
        f.timing = 1;
        f.timing_entry = before;
    } else {
        f.timing = 0;
        f.timing_entry = NAV_NONE;
        f.timing_tick = 0;
        f.timing_start = 0.0f;
    }
}

void step_target() {
    nav_block &g = nav_g();
    nav_road_follow &f = g.fol;
    // The old target becomes the point the new leg comes from, so it must be saved before tgt_wpt
    // is overwritten below.
    g.road.from_wpt = g.road.tgt_wpt;
    g.road.mode = 4;
    const std::uint16_t cur = next_leg(g.road.cur);
    g.road.cur = cur;
    road_window(cur);
    g.road.tgt_wpt = g.ctx.win[1].wpt;
    // The next road: the first road point at or after the new current entry whose following leg
    // is longer than 1 m.
    f.next_map = 0;
    f.next_road = 0xFFFFFFFF;
    f.next_type = 0;
    for (std::uint32_t k = cur; k + 1u < g.road.count; ++k) {
        const nav_mnvr_type &n = g.ctx.list[k + 1];
        if (leg_on_road(n) && n.leg_len > 1.0f) {
            f.next_map = n.map_key;
            f.next_road = n.road;
            f.next_type = g.ctx.list[k].mnvr_type;
            break;
        }
    }
    // Has to come before next_leg_enter measures the new leg, which overwrites the distances this
    // reads.
    leg_time_learn();
    set_follow_request();
}

void next_mnvr() {
    nav_block &g = nav_g();
    nav_road_follow &f = g.fol;
    g.announce_new_mnvr = 1;
    f.follows_closely = 0;
    g.prepare_announced = g.next_turn_announced = g.arrived = 0;
    ++g.road.mnvr_ord;
    g.road.mnvr_entry = NAV_NONE;
    // Finds the entry whose rank among the shown entries equals mnvr_ord, counting from 0. With
    // entries 2, 5 and 9 shown, going from rank 0 to 1 gives entry 5. Past the last shown entry
    // mnvr_entry stays NAV_NONE.
    std::uint16_t n = 0;
    for (std::uint16_t i = 0; i < g.road.count; ++i)
        if (g.ctx.list[i].flags & NAV_MNVR_SHOWN) {
            if (n == g.road.mnvr_ord) {
                g.road.mnvr_entry = i;
                break;
            }
            ++n;
        }
    // Looks through the unbroken run of ramp entries starting at the current one. The hold set
    // here is released by next_leg_enter at the first entry that is not a ramp, which then asks
    // for the maneuver to be announced again.
    for (std::uint32_t k = g.road.cur; k < g.road.count && (g.ctx.list[k].flags & NAV_MNVR_RAMP);
         ++k)
        if (g.ctx.list[k].mnvr_type == 11)
            f.hold_continue = 1;
}

// Entering the next leg: the target steps on, the roads and classes follow, the maneuver moves on
// once its entry is passed.
void next_leg_enter() {
    nav_block &g = nav_g();
    nav_road_follow &f = g.fol;
    // The current road must take over the next one before step_target, which replaces the next
    // road with the one after it.
    f.cur_map = f.next_map;
    f.cur_road = f.next_road;
    f.cur_type = f.next_type;
    f.leg_local = leg_local_of(f.cur_map) ? 1 : 0;
    step_target();
    // Needs step_target to have run, since it reads the class of the newly chosen next road.
    next_road_class();
    float d1 = kUnset;
    measure_cur(&d1);
    f.leg_tick = tsk_get_tick();
    if (f.timing) {
        // The vehicle is usually already some way along when the new leg is first seen, so timing
        // starts from the measured distance and not from 0.
        f.timing_start = f.done;
        f.timing_tick = f.leg_tick;
    }
    const std::uint16_t cur = g.road.cur;
    if (cur + 1u == g.road.count && cur >= 1 && g.ctx.list[cur].leg_len > 0.0f &&
        !leg_on_road(g.ctx.list[cur]))
        f.off_leg = 1; // the straight leg to the destination
    if (f.hold_continue && !(g.ctx.list[cur].flags & NAV_MNVR_RAMP)) {
        f.hold_continue = 0;
        g.announce_new_mnvr = 1;
    }
    // The maneuver stays current while its entry is still the target, and moves on when the target
    // lies beyond it.
    if (g.road.mnvr_entry != NAV_NONE && cur > g.road.mnvr_entry)
        next_mnvr();
    nav_course_full();
    g.steer.restart = 1;
    g.steer.turn_pending = 0;
    nav_road_post(141);
}

bool try_next_road(float limit) {
    nav_block &g = nav_g();
    nav_road_follow &f = g.fol;
    if (g.road.cur + 1u >= g.road.count || !on_matched_road(f.next_map, f.next_road))
        return false;
    float cross = kUnset, along = kUnset, len = kUnset;
    std::int32_t hd = 0;
    // Within the limit the vehicle is on the next road. An along distance equal to the full length
    // means its nearest point is the far end, so that leg is accepted as reached even from farther
    // away.
    if (!measure_next(&cross, &along, &len, &hd) || !(cross < limit || along == len))
        return false;
    // Set before next_leg_enter, because that call clears turn_pending and moves next_class on to
    // the road after.
    if (g.steer.turn_pending && sys_gps_mode_get() == 2)
        pvt_sim_set_speed(g.speeds[std::min<std::uint8_t>(f.next_class, 8)]);
    next_leg_enter();
    f.alarm = 0;
    return true;
}

// How far the vehicle is, in a straight line, from where guidance was last set up. Both rejoin
// searches ask for 20 m, so a restart cannot at once trigger another from the same spot.
float moved_dist() {
    const nav_road_follow &f = nav_g().fol;
    return flat_m(f.setup_pos, f.match >= 2 ? f.pos.road : f.pos.fix);
}

void reset_and_wake() {
    nav_road_reset_detour();
    if (TCB *t = nav_get_task())
        tsk_evnt_set(t, 0x400);
}

// Looks for the vehicle anywhere on the route and asks for a restart at the leg found. A close hit
// is a return to the route; a more distant one makes that leg the nearest part to guide towards,
// with the vehicle still counted as off it.
bool rejoin() {
    nav_block &g = nav_g();
    nav_road_follow &f = g.fol;
    if (moved_dist() < 20.0f)
        return false;
    float d = 0.0f;
    const std::uint16_t l = nav_road_locate(&d);
    if (l == NAV_NONE)
        return false;
    // nav_road_locate has just refreshed leg_local and prod_differs for the leg it found, so this
    // limit applies to that leg and not to the one being followed.
    const float t = f.leg_local ? 500.0f : 200.0f;
    const bool close = f.match != 1 && l != f.rejoin_leg &&
                       ((!f.prod_differs && d < 1.0f) || (f.prod_differs && d < t));
    if (close) {
        f.rejoined_else = 0;
        f.quiet_rejoin = 0;
    } else {
        // The leg already left, or already chosen by an earlier distant hit, does not cause
        // another restart. Without this, a vehicle driving beside the route would restart guidance
        // again and again.
        if (l == f.left_at)
            return false;
        f.left_at = l;
        f.rejoined_else = 1;
    }
    // The restart must not put the simulated vehicle back at the start of the route.
    f.restart_sim = 0;
    f.rejoin_leg = l;
    reset_and_wake();
    return true;
}

bool rejoin_ahead() {
    nav_block &g = nav_g();
    nav_road_follow &f = g.fol;
    if (moved_dist() < 20.0f)
        return false;
    const int cur = g.road.cur;
    // Once the alarm is up, earlier legs are searched too, as the vehicle may return where it left
    // or before. At entry 12 that is 4 to 20 with the alarm and 13 to 20 without.
    const int from = f.alarm ? std::max(2, cur - 8) : cur + 1;
    for (int e = from; e <= cur + 8 && e < g.road.count; ++e) {
        const nav_mnvr_type &n = g.ctx.list[e];
        if (!leg_on_road(n) || !on_matched_road(n.map_key, n.road) || !has_box(n) ||
            !box_has(n.box, f.pos.road))
            continue;
        float cross = kUnset, along = kUnset, len = kUnset;
        std::int32_t hd = 0;
        if (!nav_road_measure(static_cast<std::uint16_t>(e - 1), static_cast<std::uint16_t>(e),
                              n.map_key, n.road, &f.pos.road, &cross, &along, &len, &hd))
            continue;
        // The road must be driven in the route's direction. The same road met the other way round
        // is less than 1 m off too, but is no return to the route.
        if (cross < 1.0f && utl_sc_adiff(hd, f.pos.road_heading) < kQuarter) {
            f.rejoin_leg = static_cast<std::uint16_t>(e);
            if (f.cur_type != 14 && f.cur_type != 15 && f.cur_type != 16)
                f.quiet_rejoin = 1;
            f.restart_sim = 0;
            reset_and_wake();
            return true;
        }
    }
    return false;
}

// The remaining vias and a new calculation through them, after a U-turn or a set-up off the
// route.
void recalc_through_vias(std::uint8_t list_kind) {
    nav_block &g = nav_g();
    const std::uint16_t dest = g.road.count > 0 ? g.ctx.list[g.road.count - 1].wpt : kFollowNoWpt;
    // The first point carries the no-waypoint value, as the calculation has no stored point to
    // start from. Vias are gathered from the current entry on, so those already passed are
    // dropped, and the last entry is left out because it follows as the destination.
    std::vector<std::uint16_t> pts{kFollowNoWpt};
    if (g.road.count > 3)
        for (std::uint32_t e = g.road.cur; e + 1u < g.road.count; ++e)
            if ((g.ctx.list[e].flags & NAV_MNVR_VIA) && g.ctx.list[e].wpt != kFollowNoWpt)
                pts.push_back(g.ctx.list[e].wpt);
    pts.push_back(dest);
    const std::uint32_t list = nav_make_list(list_kind, UDB_RTE_ACTIVE, 0, pts.data(),
                                             static_cast<std::uint16_t>(pts.size()));
    nav_rte_request_recalc();
    nav_road_post(149);
    // A list that could not be made starts no calculation, though the request and the event have
    // already gone out.
    if (list != 0)
        nav_go_wpt_list(dest, list);
}

// Following ends: the request follows nothing (NAV main takes it with the next fix).
void end_following() {
    nav_block &g = nav_g();
    tsk_sem_hold hold(&g.sem);
    g.follow.kind = 0;
    g.follow.via = NAV_NONE;
    g.follow.route = UDB_RTE_NONE;
    g.follow.dest = kFollowNoWpt;
    // With the request pending, set_follow_request leaves it alone until it has been taken.
    g.follow.pending = 1;
    g.follow.not_ready = 1;
    g.follow.reload = 1;
}

} // namespace

namespace {

// The road of a leg as it runs from route entry a to entry b, both ends placed on the road; false
// when the road cannot be read.
bool leg_line(std::uint16_t a, std::uint16_t b, std::uint32_t map_key, std::uint32_t road,
              std::vector<utl_pos_sc> *line) {
    nav_block &g = nav_g();
    line->clear();
    if (g.ctx.list == nullptr || a >= g.road.count || b >= g.road.count || road == 0xFFFFFFFF ||
        map_key == 0)
        return false;
    const mdb_map_id id = mdb_map_id_of_key(map_key);
    if (id == MDB_NO_MAP)
        return false;
    const utl_pos_sc sa = entry_sc(g.ctx.list[a]), sb = entry_sc(g.ctx.list[b]);
    const nav_scratch<mdb_map_ctx> ctx;
    // The context is closed after a failed opening as well, so each way out from here on must pass
    // through mdb_map_close.
    if (mdb_map_open(ctx.get(), id) != 0) {
        mdb_map_close(ctx.get());
        return false;
    }
    const nav_scratch<std::array<utl_pos_sc, kPolyCap + 2>> buf;
    mdb_rgn_ref_obj obj{};
    obj.obj.points = buf->data();
    utl_pos_sc ends[2] = {sa, sb};
    mdb_road_piece piece{};
    const std::uint32_t r = road & 0x3FFFFF;
    if (mdb_road_snap(ctx.get(), &obj, kPolyCap, r, ends, nullptr, &piece) == 0) {
        // Limited so that the cast to a signed search distance cannot turn negative.
        const std::uint32_t radius = std::min<std::uint32_t>(piece.len_level, 0x7FFFFFFF);
        mdb_srch_rect_set(ctx.get(), &ends[0], static_cast<std::int32_t>(radius), 0);
        const mdb_road_piece_item item{1, ends[0], ends[1], r, &piece};
        mdb_road_piece_it it{};
        // The walk ends at the piece's far end (a polyline may be handed again after it).
        bool reached = false;
        for (int rc = mdb_road_snap_pt(ctx.get(), &obj, kPolyCap, &item, &it); rc == 0 && !reached;
             rc = mdb_road_snap_do(ctx.get(), &obj, kPolyCap, &item, &it))
            for (unsigned k = 0; k < obj.obj.count && !reached; ++k) {
                const utl_pos_sc &q = obj.obj.points[k];
                // A point equal to the one before it is dropped, so neighbouring points in the
                // line differ and each segment has a direction.
                if (line->empty() || line->back().lat != q.lat || line->back().lon != q.lon)
                    line->push_back(q);
                // At least two points are needed before the end counts, so a piece whose start
                // equals its end is not cut off at its first point.
                reached = line->size() >= 2 && q.lat == ends[1].lat && q.lon == ends[1].lon;
            }
    }
    mdb_map_close(ctx.get());
    // Both ends on one segment, the start at its first point: the piece can be handed as the
    // whole segment walked backwards and then again from the start. The road is only what runs
    // from the last time it leaves the start.
    for (std::size_t k = line->size(); k-- > 1;)
        if ((*line)[k].lat == ends[0].lat && (*line)[k].lon == ends[0].lon &&
            (*line)[0].lat == ends[0].lat && (*line)[0].lon == ends[0].lon) {
            // For start S and end E, a line handed as S, B, S, E keeps its last two points, S and
            // E. The search runs from the back, so the final pass through S is the one found.
            line->erase(line->begin(), line->begin() + static_cast<std::ptrdiff_t>(k));
            break;
        }
    // A single point has no segment to measure along or take a heading from, so it counts as a
    // failure. nav_road_measure relies on this for its use of best_seg.
    return line->size() >= 2;
}

} // namespace

// Projects the vehicle onto each segment of the leg's road and keeps the nearest point: cross is
// the distance to it, along the way to it from the leg's start, len the whole road. On failure the
// three are kUnset and heading is not written.
bool nav_road_measure(std::uint16_t a, std::uint16_t b, std::uint32_t map_key, std::uint32_t road,
                      const utl_pos_sc *p, float *cross, float *along, float *len,
                      std::int32_t *heading) {
    *cross = *along = *len = kUnset;
    std::vector<utl_pos_sc> line;
    if (!leg_line(a, b, map_key, road, &line))
        return false;
    // Flat metres around the vehicle.
    const double coslat = std::cos(static_cast<double>(p->lat) * kFollowPi / 2147483648.0);
    const auto xy = [&](const utl_pos_sc &q, double *x, double *y) {
        *x = (static_cast<double>(q.lon) - p->lon) * kMetrePerSc * coslat;
        *y = (static_cast<double>(q.lat) - p->lat) * kMetrePerSc;
    };
    double best = 1e300, best_along = 0.0, total = 0.0;
    std::size_t best_seg = 0;
    for (std::size_t k = 1; k < line.size(); ++k) {
        double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        xy(line[k - 1], &x0, &y0);
        xy(line[k], &x1, &y1);
        const double dx = x1 - x0, dy = y1 - y0, l2 = dx * dx + dy * dy;
        const double seg = std::sqrt(l2);
        // With the vehicle as origin, this is how far along the segment its nearest point lies.
        // From (-30, 4) to (70, 4) it is 3000 / 10000 = 0.3, giving cross 4 m and along 30 m.
        // Clamping keeps the point between the segment's ends.
        double t = l2 > 0 ? -(x0 * dx + y0 * dy) / l2 : 0.0;
        t = std::clamp(t, 0.0, 1.0);
        const double cx = x0 + t * dx, cy = y0 + t * dy;
        const double d = std::sqrt(cx * cx + cy * cy);
        // On a tie the earlier segment stays, so at a corner the heading is that of the road
        // leading into it.
        if (d < best) {
            best = d;
            best_along = total + t * seg;
            best_seg = k;
        }
        total += seg;
    }
    *cross = static_cast<float>(best);
    *along = static_cast<float>(best_along);
    *len = static_cast<float>(total);
    *heading = static_cast<std::int32_t>(utl_sc_course(&line[best_seg - 1], &line[best_seg]));
    return true;
}

bool nav_road_point_along(std::uint16_t a, std::uint16_t b, std::uint32_t map_key,
                          std::uint32_t road, float metres, utl_pos_sc *out) {
    std::vector<utl_pos_sc> line;
    if (!leg_line(a, b, map_key, road, &line))
        return false;
    const double coslat = std::cos(static_cast<double>(line[0].lat) * kFollowPi / 2147483648.0);
    // A negative or non-finite distance is taken as 0, the start of the leg.
    double left = std::isfinite(metres) ? std::max(0.0, static_cast<double>(metres)) : 0.0;
    for (std::size_t k = 1; k < line.size(); ++k) {
        const double dn = (static_cast<double>(line[k].lat) - line[k - 1].lat) * kMetrePerSc;
        const double de =
            (static_cast<double>(line[k].lon) - line[k - 1].lon) * kMetrePerSc * coslat;
        const double seg = std::sqrt(dn * dn + de * de);
        if (left <= seg && seg > 0.0) {
            // The remaining distance as a share of this segment. For 55 m along segments of 40 and
            // 60 m, 15 m are left in the second one, so the point lies a quarter of the way
            // through it.
            const double t = left / seg;
            out->lat = static_cast<std::int32_t>(std::llround(
                line[k - 1].lat + t * (static_cast<double>(line[k].lat) - line[k - 1].lat)));
            out->lon = static_cast<std::int32_t>(std::llround(
                line[k - 1].lon + t * (static_cast<double>(line[k].lon) - line[k - 1].lon)));
            return true;
        }
        left -= seg;
    }
    *out = line.back(); // beyond the end: the end itself
    return true;
}

namespace {

// A 16-bit angle of the maneuver list as a heading in radians, kept within +-3.1415.
float list_angle(std::int16_t a) {
    // 32768 stands for half a turn, so 16384 is a right angle, about 1.571. The clamp matters at
    // -32768, which would otherwise give a full -pi.
    return std::clamp(static_cast<float>(a) * kFollowPi / 32768.0f, -3.1415f, 3.1415f);
}

// The compass bearing from one point to another in radians, kept within +-3.1415.
float heading_to(const utl_pos_sc &from, const utl_pos_sc &to) {
    // The signed cast turns courses beyond half a turn into negative ones, so 270 degrees becomes
    // -90. The factor is pi / 2^31, radians per semicircle unit.
    const auto course = static_cast<std::int32_t>(utl_sc_course(&from, &to));
    return std::clamp(static_cast<float>(course) * 1.462918079267163e-09f, -3.1415f, 3.1415f);
}

// The simulator's heading from its position to the point one second of travel ahead of it
// along the next leg's road; the heading stays when that road cannot be read.
void steer_next_road(float speed) {
    nav_block &g = nav_g();
    nav_road_follow &f = g.fol;
    const std::uint16_t from = g.road.cur, to = next_leg(g.road.cur);
    float cross = kUnset, along = kUnset, len = kUnset;
    std::int32_t hd = 0;
    utl_pos_sc at{};
    // Measured from the raw fix, since the simulator drives from there. Speed in metres per second
    // added to along gives the point one second ahead. A point less than 1 m away is ignored, as
    // so short a line gives no dependable bearing.
    if (!nav_road_measure(from, to, f.next_map, f.next_road, &f.pos.fix, &cross, &along, &len,
                          &hd) ||
        !nav_road_point_along(from, to, f.next_map, f.next_road, along + speed, &at) ||
        flat_m(at, f.pos.fix) < 1.0f)
        return;
    g.steer.heading = heading_to(f.pos.fix, at);
}

} // namespace

// Works out the simulator's heading, and at times its speed, for the coming second. The cases are
// tried in order: no route, standing, the straight leg to the destination, a turn under way, and
// then the normal drive along the current road. It relies on done and to_go from this fix's
// measurement.
void nav_road_sim_steer() {
    nav_block &g = nav_g();
    nav_road_follow &f = g.fol;
    nav_steer &s = g.steer;
    s.rate = 0.0f;
    s.tick = g.fix_tick;
    const std::uint16_t cur = g.road.cur;
    if (g.ctx.list == nullptr || cur >= g.road.count) {
        s.heading = 0.0f;
        s.valid = 0;
        return;
    }
    float speed = 0.0f;
    if (!pvt_get_velocity(&speed) || !std::isfinite(speed))
        speed = 0.0f;
    if (speed == 0.0f) {
        // Standing: facing along the road that arrives at the target.
        nav_road_turn_data_live(cur);
        s.heading = list_angle(g.ctx.list[cur].arr_angle);
        s.valid = 0;
        return;
    }
    if (cur + 1u == g.road.count && cur >= 2 && g.ctx.list[cur - 1].leg_len != 0.0f) {
        // The straight leg to the destination.
        s.heading = g.course.tgt_brg;
        s.valid = 1;
        return;
    }
    if (s.turn_pending) {
        // At the end of the road: turn onto the next one at its speed. Until road following has
        // entered the next leg the vehicle keeps to the next road (the match may take a fix or
        // two to follow a turn, and a road that bends at once would be left by a held heading).
        if (cur == s.pending_entry) {
            // The first pass after reaching the end turns by the departure angle. Clearing
            // pending_entry below sends later passes to steer_next_road, until next_leg_enter ends
            // the turn.
            speed = g.speeds[std::min<std::uint8_t>(f.next_class, 8)];
            pvt_sim_set_speed(speed);
            nav_road_turn_data_live(cur);
            s.heading = list_angle(g.ctx.list[cur].dep_angle);
        } else {
            steer_next_road(speed);
        }
        s.pending_entry = NAV_NONE;
        s.valid = 1;
        return;
    }
    // The class speed is set away from both ends of the leg, so it does not undo the slowing down
    // for the end of the road.
    if (f.to_go > 20.0f && f.done > 5.0f) {
        speed = g.speeds[std::min<std::uint8_t>(f.cur_class, 8)];
        pvt_sim_set_speed(speed);
    }
    const float ahead = f.done + std::min(speed, f.to_go);
    if (speed > f.to_go) {
        // The end of the road is less than a second away: arrive there with the next fix.
        pvt_sim_set_speed(f.to_go > 2.0f ? f.to_go : 2.0f);
        s.turn_pending = 1;
        s.pending_entry = cur;
    }
    utl_pos_sc at{};
    if (!nav_road_point_along(prev_leg(cur), cur, f.cur_map, f.cur_road, ahead, &at)) {
        s.heading = 0.0f;
        s.valid = 0;
        return;
    }
    // Close to the end the point ahead is almost under the vehicle, and a bearing to it would
    // swing about. The road's arrival angle is used instead.
    if (flat_m(at, f.pos.road) <= 5.0f && f.to_go <= 10.0f) {
        s.heading = list_angle(g.ctx.list[cur].arr_angle);
    } else {
        // Steered from where the simulated vehicle is: a match placed ahead on the next road
        // (or beside the road) would otherwise leave it driving beside the route for good.
        s.heading = heading_to(f.pos.fix, at);
    }
    s.restart = 0;
    s.valid = 1;
}

// Class 8 and kind 6 are the answer whenever the road cannot be read. Classes above 8 are cut to
// 8, so callers may use the result directly as an index into the speed table.
void nav_road_class_of(std::uint32_t map_key, std::uint32_t road, std::uint8_t *cls,
                       std::uint8_t *kind) {
    *cls = 8;
    *kind = 6;
    const mdb_map_id id = map_key == 0 ? MDB_NO_MAP : mdb_map_id_of_key(map_key);
    if (id == MDB_NO_MAP || road == 0xFFFFFFFF)
        return;
    const nav_scratch<mdb_map_ctx> ctx;
    if (mdb_map_open(ctx.get(), id) == 0) {
        mdb_net_road_rec rec{};
        rec.road = road & 0x3FFFFF;
        std::uint8_t rc = 0, spd = 8;
        if (mdb_net_road_read(ctx.get(), &rec, 0, nullptr, 0) == 0 &&
            mdb_road_class(ctx.get(), &rec, &rc, &spd, nullptr, nullptr) == 0) {
            *cls = spd > 8 ? 8 : spd;
            *kind = rc;
        }
    }
    mdb_map_close(ctx.get());
}

// Returns the entry that ends the leg nearest to the vehicle, or NAV_NONE. It also refreshes
// prod_differs, start_on_road and leg_local, which callers read straight afterwards. The distance
// is written on success alone.
std::uint16_t nav_road_locate(float *d_out) {
    nav_block &g = nav_g();
    nav_road_follow &f = g.fol;
    f.prod_differs = 0;
    if (f.match == 0 || g.ctx.list == nullptr || g.road.count == NAV_NONE)
        return NAV_NONE;
    const bool is_matched = matched();
    {
        mdb_obj_key key{};
        key.map_key = f.pos_map;
        f.start_on_road = is_matched && mdb_map_key_flagged(&key) ? 1 : 0;
    }
    const utl_pos_sc &p = f.pos.road;
    const std::uint16_t count = g.road.count;
    std::vector<std::uint8_t> marked(count, 0);
    std::array<std::uint16_t, 10> cand{};
    std::size_t ncand = 0;
    float best = kUnset, best_along = 0.0f, last_cross = kUnset;
    std::uint16_t best_e = NAV_NONE;
    bool exact = false;
    const auto measure = [&](std::uint16_t e, float *cross, float *along, float *len,
                             std::int32_t *hd) {
        const nav_mnvr_type &n = g.ctx.list[e];
        const bool ok = nav_road_measure(static_cast<std::uint16_t>(e - 1), e, n.map_key, n.road,
                                         &p, cross, along, len, hd);
        if (ok)
            last_cross = *cross;
        return ok;
    };
    // Pass 1: the legs along the matched road, and the boxes that hold the vehicle.
    for (std::uint16_t e = 1; e < count && !exact; ++e) {
        const nav_mnvr_type &n = g.ctx.list[e];
        if (!has_box(n))
            continue;
        if (!on_matched_road(n.map_key, n.road)) {
            // Boxes beyond the tenth candidate stay unmarked, so the third pass can still pick
            // them up.
            if (box_has(n.box, p) && ncand < cand.size()) {
                cand[ncand++] = e;
                marked[e] = 1;
            }
            continue;
        }
        float cross = kUnset, along = 0, len = 0;
        std::int32_t hd = 0;
        if (!measure(e, &cross, &along, &len, &hd) || !(cross < best) || len <= 1.0f)
            continue;
        // A leg on the matched road in the direction of travel ends the search, so the earliest
        // such leg in the route wins. One driven the other way becomes a mere candidate, used if
        // no leg fits better.
        if (utl_sc_adiff(hd, f.pos.road_heading) < kQuarter) {
            best = cross;
            best_along = along;
            best_e = e;
            exact = true;
        } else if (ncand < cand.size()) {
            cand[ncand++] = e;
            marked[e] = 1;
        }
    }
    float radius = kUnset;
    if (!exact) {
        // Pass 2: the candidates along their roads.
        for (std::size_t i = 0; i < ncand; ++i) {
            const std::uint16_t e = cand[i];
            if (!leg_on_road(g.ctx.list[e]))
                continue;
            float cross = kUnset, along = 0, len = 0;
            std::int32_t hd = 0;
            if (measure(e, &cross, &along, &len, &hd) && cross < best && len > 1.0f) {
                best = cross;
                best_along = along;
                best_e = e;
                radius = best;
            }
        }
        // Pass 3: the five nearest other boxes.
        std::vector<std::pair<float, std::uint16_t>> near;
        for (std::uint16_t e = 1; e < count; ++e) {
            const nav_mnvr_type &n = g.ctx.list[e];
            if (marked[e] || !has_box(n))
                continue;
            const float bd = box_dist_m(n.box, p);
            // A box farther away than the best road found so far is skipped, on the footing that a
            // leg's road lies inside its box and cannot be nearer than the box is.
            if (best_e != NAV_NONE && !(bd < radius))
                continue;
            // With no road found yet, the five nearest boxes are kept, and a farther one is turned
            // away once there are five.
            if (best_e == NAV_NONE && near.size() == 5 && !(bd < near.back().first))
                continue;
            near.emplace_back(bd, e);
            std::stable_sort(near.begin(), near.end(),
                             [](const auto &x, const auto &y) { return x.first < y.first; });
            if (near.size() > 5) {
                near.pop_back();
                radius = std::min(radius, near.back().first);
            }
        }
        // Pass 4: those along their roads.
        for (const auto &[bd, e] : near) {
            // The radius shrinks with each nearer road, so later boxes often need no map reading.
            // On equal distances this pass takes the later box in the list, unlike the passes
            // before it.
            if (bd > radius || !leg_on_road(g.ctx.list[e]))
                continue;
            float cross = kUnset, along = 0, len = 0;
            std::int32_t hd = 0;
            if (measure(e, &cross, &along, &len, &hd) && !(cross > best)) {
                best = cross;
                best_along = along;
                best_e = e;
                radius = best;
            }
        }
    }
    f.located = best_e;
    f.located_cross = last_cross;
    f.located_along = best_along;
    if (best_e == NAV_NONE) {
        f.leg_local = 0;
        return NAV_NONE;
    }
    const nav_mnvr_type &b = g.ctx.list[best_e];
    if (is_matched)
        f.prod_differs = prod_code(b.map_key) != prod_code(f.pos_map) ? 1 : 0;
    f.leg_local = leg_local_of(b.map_key) ? 1 : 0;
    std::uint16_t answer = best_e;
    // When the leg found ends in a maneuver of type 20 and the vehicle is already along it but not
    // within 1 m on a matched road, guidance goes to the entry after it. f.located keeps the leg
    // really found.
    if (best_along > 0.0f && !(best < 1.0f && is_matched) && b.mnvr_type == 20 &&
        best_e + 1u < count)
        answer = static_cast<std::uint16_t>(best_e + 1);
    // Leg 2 gives way to leg 1 if the vehicle is within 5 m of leg 1's road and still in its first
    // half, so a start on the opening road is not skipped.
    if (answer == 2 && is_matched && leg_on_road(g.ctx.list[1])) {
        float cross = kUnset, along = 0, len = 0;
        std::int32_t hd = 0;
        const nav_mnvr_type &n = g.ctx.list[1];
        if (nav_road_measure(0, 1, n.map_key, n.road, &p, &cross, &along, &len, &hd) &&
            cross < 5.0f && along < len * 0.5f)
            answer = 1;
    }
    *d_out = best;
    return answer;
}

// Sets guidance up on the list in ctx, either at the leg a rejoin asked for or at the one located
// now. All following state is reset first, with the vehicle taken as off its leg until shown
// otherwise. The outcome is mode 4 with the window filled, or a new calculation with mode left at
// 0.
void nav_road_start() {
    nav_block &g = nav_g();
    nav_road_follow &f = g.fol;
    g.road.mode = 0;
    g.ctx.prev = g.ctx.curp = g.ctx.next = g.ctx.next2 = nullptr;
    f.timing = 0;
    f.timing_entry = NAV_NONE;
    f.off_count = 0;
    f.still = 0;
    f.off_leg = 1;
    f.follows_closely = 0;
    f.to_go = f.done = 0.0f;
    f.on_route_seen = 0;
    const bool sim = sys_gps_mode_get() == 2;
    // Fewer than two entries make no leg. Mode stays 0, so nav_road_follow_fix does nothing.
    if (g.road.count == NAV_NONE || g.road.count < 2 || g.ctx.list == nullptr)
        return;
    {
        const nav_mnvr_type &last = g.ctx.list[g.road.count - 1];
        f.dest = entry_sc(last);
    }
    // The simulator is put at entry 1 and the map matcher woken before the match is read below.
    if (sim && f.restart_sim) {
        g.steer.turn_pending = 0;
        g.steer.pending_entry = NAV_NONE;
        f.off_leg = 0;
        const nav_mnvr_type &first = g.ctx.list[1];
        utl_pos_rad r{first.lat, first.lon};
        pvt_set_initial_pos(&r);
        g.fix_pos = utl_pos_radf{first.lat, first.lon};
        if (TCB *t = mmp_get_task())
            tsk_evnt_set(t, 0x100);
    }
    read_match();
    f.setup_pos = f.match >= 2 ? f.pos.road : f.pos.fix;
    std::uint16_t l = NAV_NONE;
    bool on_route = true;
    if (f.rejoin_leg == NAV_NONE) {
        if (f.match >= 2)
            f.start_on_road = 1;
        float d = 0.0f;
        l = nav_road_locate(&d);
        // When no leg is found, guidance starts at the beginning with distance 0, which counts as
        // on the route.
        if (l == NAV_NONE) {
            l = f.start_on_road ? 2 : 1;
            d = 0.0f;
        }
        // The located leg is remembered before l is adjusted, so a later rejoin can tell that it
        // is the same leg.
        f.rejoin_leg = l;
        f.setup_dist = d;
        if (f.start_on_road && (l == 1 || l == 2))
            l = g.road.count > 2 && g.ctx.list[2].leg_len > 0.0f ? 2 : 3;
        const float limit = f.leg_local ? 500.0f : 200.0f;
        // Nearer than 1 m is on the route, and so is anything within the limit when the products
        // differ. At 40 m the vehicle is off the route with one product, but on it with two.
        on_route = !(d >= 1.0f && (!f.prod_differs || !(d < limit)));
        // Without a matched road the fix itself stands beside the road: within the off-route
        // distance it counts as on the route.
        if (f.match < 2 && d < f.off_dist)
            on_route = true;
        if (on_route)
            f.off_leg = 0;
    } else {
        l = f.rejoin_leg;
        if (!f.rejoined_else)
            f.off_leg = 0;
        on_route = !f.rejoined_else;
    }
    // The choice of 2 or 3 above can point past the end of a short list: a route of three entries
    // ends at entry 2.
    if (l >= g.road.count)
        l = static_cast<std::uint16_t>(g.road.count - 1);
    if (sim && f.restart_sim && (l == 1 || l == 2)) {
        l = g.road.count > 2 && g.ctx.list[2].leg_len > 0.0f ? 2 : 3;
        f.on_route_seen = 1;
    }
    if (l >= g.road.count)
        l = static_cast<std::uint16_t>(g.road.count - 1);
    if (on_route || f.rejoined_else || !f.start_on_road || !f.start_at_vehicle) {
        f.start_at_vehicle = 0;
        f.left_at = l;
        // Counts the shown entries before l, so mnvr_ord becomes the rank of the first shown entry
        // at or after l. next_mnvr counts on from this rank.
        std::uint16_t ord = 0;
        g.road.mnvr_entry = NAV_NONE;
        for (std::uint16_t i = 0; i < g.road.count; ++i) {
            if (!(g.ctx.list[i].flags & NAV_MNVR_SHOWN))
                continue;
            if (i >= l) {
                g.road.mnvr_entry = i;
                break;
            }
            ++ord;
        }
        g.road.mnvr_ord = ord;
        g.road.cur = l;
        road_window(l);
        set_leg_roads(l);
        g.road.from_wpt = g.ctx.win[0].wpt;
        g.road.tgt_wpt = g.ctx.win[1].wpt;
        g.road.mode = 4;
        g.next_turn_announced = g.arrived = g.off_course_alarm = g.prepare_announced = 0;
        f.arrival_by_dist = 0;
        refresh();
        f.leg_tick = tsk_get_tick();
        if (sim && !f.rejoined_else) {
            float track = 0.0f;
            g.steer.heading = pvt_get_track(&track) ? track : 0.0f;
            pvt_send_command(1, g.steer.heading);
            g.steer.rate = 0.0f;
            g.steer.turn_pending = 0;
            g.steer.pending_entry = NAV_NONE;
        }
        f.rejoined_else = 0;
        set_follow_request();
        return;
    }
    // Off the route right after a calculation from the vehicle: calculate again once.
    f.start_at_vehicle = 0;
    // The search for vias starts at road.cur, so entry 1 makes it take in all the vias of the
    // route.
    g.road.cur = 1;
    recalc_through_vias(2);
}

// The first half settles whether this fix confirms the route, with a branch each for no matched
// road, a match on the same product and a match on another. The second half judges d1 for the
// alarm, lets the vehicle back onto its leg, tries a rejoin and watches for a long standstill.
void nav_road_follow_fix() {
    nav_block &g = nav_g();
    nav_road_follow &f = g.fol;
    if (g.road.mode != 4 || g.ctx.list == nullptr || g.road.cur >= g.road.count)
        return;
    read_match();
    const bool is_matched = matched();
    const bool matching = mmp_matching_on();
    bool known = false;
    const float speed = vehicle_speed(&known);
    float d1 = kUnset;
    bool measured = false;
    bool unconfirmed = true;
    bool uturn_counted = false;
    if (!is_matched && !g.arrived && f.pos.fix_valid) {
        if (!matching) {
            float d = 0.0f;
            const std::uint16_t l = nav_road_locate(&d);
            if (l != NAV_NONE && l != g.road.cur && l > g.road.cur && d < 300.0f) {
                // Placed one entry short so that next_leg_enter makes the last step and does its
                // usual work of roads, classes, maneuver and announcement. Jumps go forward alone
                // and stay under 300 m.
                g.road.cur = static_cast<std::uint16_t>(l - 1);
                road_window(g.road.cur);
                set_leg_roads(g.road.cur);
                next_leg_enter();
            }
            measured = measure_cur(&d1);
            // Without matched roads a tie between the end of this leg and the start of the next
            // keeps the earlier leg: a vehicle within a metre of the end of its leg's road has
            // reached the target, and the next leg is entered.
            if (measured && f.to_go < 1.0f && d1 < f.off_half && g.road.cur + 1u < g.road.count) {
                next_leg_enter();
                measured = measure_cur(&d1);
            }
            if (d1 < f.off_half) {
                f.on_route_seen = 1;
                unconfirmed = false;
                f.alarm = 0;
                // Timing picked up midway starts from the distance already done, so the learned
                // share covers just the part driven from here.
                if (!f.timing && g.road.cur >= 1 && leg_on_road(g.ctx.list[g.road.cur])) {
                    f.timing = 1;
                    f.timing_entry = static_cast<std::uint16_t>(g.road.cur - 1);
                    f.timing_start = f.done;
                    f.timing_tick = tsk_get_tick();
                }
            }
        } else {
            // Matching is on but the vehicle is off the roads: if a via among the next seven
            // entries lies within 90 degrees of the heading, guidance skips to it.
            for (std::uint32_t e = g.road.cur + 1u; e <= g.road.cur + 7u && e < g.road.count; ++e) {
                const nav_mnvr_type &n = g.ctx.list[e];
                if (!(n.flags & NAV_MNVR_VIA) || n.leg_len <= 0.0f)
                    continue;
                std::uint32_t dist = 0;
                std::int32_t brg = 0;
                const utl_pos_sc at = entry_sc(n);
                nav_geo_sc_dist(&f.pos.fix, &at, &dist, &brg);
                if (utl_sc_adiff(brg, f.pos.fix_heading) < kQuarter) {
                    // Stops next_leg_enter from learning a time for a leg that was skipped and not
                    // driven.
                    f.timing = 0;
                    g.road.cur = static_cast<std::uint16_t>(e - 1);
                    road_window(g.road.cur);
                    set_leg_roads(g.road.cur);
                    f.off_leg = 1;
                    next_leg_enter();
                    f.uturn = 0;
                    return;
                }
            }
        }
    } else if (is_matched && !f.off_leg && !f.prod_differs) {
        if (on_matched_road(f.cur_map, f.cur_road)) {
            measured = measure_cur(&d1);
            f.leg_tick = tsk_get_tick();
            const float len = f.leg_len;
            if (d1 < 1.0f && f.done < len) {
                if (utl_sc_adiff(f.leg_heading, f.pos.road_heading) < kQuarter) {
                    unconfirmed = false;
                    f.alarm = 0;
                    if (!f.on_route_seen) {
                        f.timing = 1;
                        f.timing_entry = static_cast<std::uint16_t>(g.road.cur - 1);
                        f.timing_start = f.done;
                        f.timing_tick = f.leg_tick;
                        f.on_route_seen = 1;
                    }
                } else if (rejoin_ahead()) {
                    unconfirmed = false;
                } else if (known && speed > 10.0f &&
                           utl_sc_adiff(f.leg_heading, f.pos.road_heading) > 0x60000000u &&
                           f.done > 20.0f && f.done < len - 20.0f && len > 20.0f &&
                           g.road.cur > 2) {
                    // A held U-turn means more than 10 m/s, a heading over 135 degrees from the
                    // leg's and at least 20 m from both ends of the road. A fix that is not
                    // counted resets the count, so eleven in a row are needed before a new route
                    // is asked for.
                    uturn_counted = true;
                    if (++f.uturn > 10) {
                        f.uturn = 0;
                        recalc_through_vias(1);
                        return;
                    }
                }
            } else if (f.done >= len) {
                f.to_go = 0.0f;
                if (try_next_road(1.0f))
                    unconfirmed = false;
            } else if (try_next_road(1.0f)) {
                unconfirmed = false;
            }
        } else {
            float cross = kUnset, along = 0, len = 0;
            std::int32_t hd = 0;
            // Must be measured before try_next_road, which replaces the next road on success.
            measure_next(&cross, &along, &len, &hd);
            const bool turned = utl_sc_adiff(hd, f.pos.road_heading) >= kQuarter;
            // The next leg is entered even when the vehicle faces the wrong way on it, but the fix
            // then stays unconfirmed and a leg in the right direction is looked for.
            if (try_next_road(1.0f) && !turned)
                unconfirmed = false;
            else if (rejoin_ahead())
                unconfirmed = false;
        }
    } else if (is_matched && f.prod_differs) {
        const float t1 = f.leg_local ? 200.0f : 50.0f, t2 = f.leg_local ? 500.0f : 200.0f;
        measured = measure_cur(&d1);
        // Between two products the vehicle is held to the current leg within 50 m, or 200 m on a
        // local map, and beyond that the next road is tried. Up to 200 or 500 m the fix still
        // counts as confirmed.
        if (d1 >= t1) {
            if (try_next_road(t1))
                unconfirmed = false;
        } else {
            unconfirmed = false;
            f.on_route_seen = 1;
        }
        if (d1 < t2)
            unconfirmed = false;
    }
    // The tests below need a distance, so the current leg is measured now if no branch has done
    // it.
    if (!measured && d1 >= kUnset)
        measure_cur(&d1);
    if (unconfirmed) {
        // Below 1.1176 m/s, 2.5 mph, no alarm is raised, as a standing vehicle's position can
        // wander.
        if (!f.alarm && known && speed > 1.1176f) {
            const bool last = g.road.mnvr_entry + 1u >= g.road.count;
            const bool end_test = g.arrived && is_matched && !f.prod_differs && last &&
                                  d1 > g.ctx.list[g.road.count - 1].leg_len + f.off_dist;
            if (!f.off_leg) {
                if (!g.arrived &&
                    (((is_matched || !matching) && !f.prod_differs && d1 > f.off_dist) ||
                     (!is_matched && d1 > 500.0f) || (f.prod_differs && d1 > 250.0f))) {
                    // Noted before rejoin, so that the leg being left does not count as a new
                    // place to join. The alarm goes up only if no other leg takes over.
                    f.left_at = g.road.cur;
                    if (!rejoin() && !(f.next_type == 23 && g.next_turn_announced))
                        f.alarm = 1;
                } else if (end_test) {
                    end_following();
                }
            } else {
                if (end_test)
                    end_following();
                else if (!g.arrived && d1 > f.setup_dist + 200.0f &&
                         d1 > (f.leg_local ? 500.0f : 200.0f))
                    f.alarm = 1;
            }
        }
        if (f.alarm) {
            f.off_count = 0;
            f.off_leg = 1;
            g.next_turn_announced = 0;
            nav_road_post(147);
        }
    } else {
        // With the route confirmed, the next set-up locates the vehicle afresh and does not reuse
        // an old rejoin leg.
        f.rejoin_leg = NAV_NONE;
    }
    if (f.off_leg) {
        if ((f.match != 1 && ((!f.prod_differs && d1 < 1.0f) || (f.prod_differs && d1 < 500.0f))) ||
            (!matching && f.match == 1 && d1 < f.off_half))
            f.off_leg = 0;
    }
    if (unconfirmed && (f.alarm || !f.on_route_seen)) {
        ++f.off_count;
        if (f.off_count % 3 == 0)
            rejoin();
    }
    if (!uturn_counted)
        f.uturn = 0;
    if (!f.off_leg)
        f.was_on_route = 1;
    // After arrival the route is let go once the vehicle has stood for five minutes.
    if (g.resume.kind == 0 && g.follow.kind != 0 && known) {
        const std::uint32_t now = tsk_get_tick();
        // At more than 1 mph the clock restarts, and the first standing fix starts it if it was
        // not running.
        if (speed > 0.44704f) {
            f.still = 1;
            f.still_tick = now;
        } else if (!f.still) {
            f.still = 1;
            f.still_tick = now;
        }
        // The unsigned difference stays right when the millisecond tick wraps round.
        if (now - f.still_tick > 300000u)
            end_following();
    }
}

void nav_road_speed_learn() {
    nav_block &g = nav_g();
    nav_road_follow &f = g.fol;
    float v = 0.0f;
    if (!pvt_get_velocity(&v) || !std::isfinite(v) || sys_gps_mode_get() == 2 || g.road.mode == 0 ||
        f.match < 2)
        return;
    std::uint8_t c = 8, kind = 6;
    nav_road_class_of(f.pos_map, f.pos_road, &c, &kind);
    if (c >= 8)
        return; // no class: nothing to learn
    if (c == f.learn_class) {
        // Speeds at or below half the default for the class are left out, so queues and halts do
        // not drag the average down.
        if (v > nav_road_default_speed(c) * 0.5f) {
            // A running mean in which a new fix weighs 1/300: an average of 20 m/s and a fix at 26
            // m/s give 20.02.
            f.learn_avg = (f.learn_avg * 299.0f + v) * 0.0033333334f;
            ++f.learn_count;
        }
        return;
    }
    // On a change of class the old one is learned, given more than five usable fixes, and moves an
    // eighth of the way to the average: 24 m/s stored and 32 measured give 25.
    if (f.learn_count > 5 && f.learn_class < 8)
        g.speeds[f.learn_class] = 0.875f * g.speeds[f.learn_class] + 0.125f * f.learn_avg;
    f.learn_avg = g.speeds[c];
    f.learn_class = c;
    f.learn_count = 0;
    nav_road_speeds_save();
}

void nav_road_init_state() {
    nav_block &g = nav_g();
    nav_road_follow &f = g.fol;
    g.announce_new_mnvr = g.announce_start = 0;
    f.hold_continue = f.follows_closely = 0;
    g.steer.turn_pending = 0;
    g.steer.pending_entry = NAV_NONE;
    f.repeat_sim = 0;
    // Class 8 means no class is being learned yet, so the first classed road starts an average
    // without storing one.
    f.learn_class = 8;
    f.learn_avg = g.speeds[8];
    f.learn_count = 0;
    f.match = 0;
    f.was_on_route = f.alarm = f.on_route_seen = f.quiet_rejoin = 0;
    f.located = 255;
    f.located_cross = f.located_along = 0.0f;
    f.uturn = 0;
}

// An event that finds the queue full is dropped. The waypoint value 0xFFFF marks an event without
// an argument, as nav_road_flush_events reads it.
void nav_road_post(std::uint16_t code, std::uint16_t wpt) {
    nav_road_follow &f = nav_g().fol;
    if (f.ev_count < std::size(f.events)) {
        f.ev_args[f.ev_count] = wpt;
        f.events[f.ev_count++] = code;
    }
}

void nav_road_flush_events() {
    nav_block &g = nav_g();
    std::uint16_t ev[16], args[16];
    std::uint8_t n = 0;
    {
        // The queue is copied and emptied under the semaphore and the events are sent after its
        // release, so a receiver that needs the same semaphore is not held up by this one.
        tsk_sem_hold hold(&g.sem);
        n = g.fol.ev_count;
        std::copy(g.fol.events, g.fol.events + n, ev);
        std::copy(g.fol.ev_args, g.fol.ev_args + n, args);
        g.fol.ev_count = 0;
    }
    for (std::uint8_t i = 0; i < n; ++i) {
        if (args[i] != 0xFFFF)
            vpm_event_arg(static_cast<vpm_evt_code>(ev[i]), &args[i]);
        else
            vpm_event(static_cast<vpm_evt_code>(ev[i]));
    }
}

void nav_road_set_map_flag(std::uint8_t repeat) {
    nav_block &g = nav_g();
    std::uint8_t cls = 8;
    {
        tsk_sem_hold hold(&g.sem);
        g.fol.repeat_sim = repeat;
        cls = g.fol.cur_class;
    }
    // Uses the default speed of the class, not the learned one, and is called with the semaphore
    // already released.
    pvt_sim_set_speed(nav_road_default_speed(cls));
}
