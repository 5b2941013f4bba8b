// Read-only questions about the followed road route beyond the maneuver measures: waypoints and
// ordinals of maneuvers, turn angles, the measures of any entry, the road a maneuver leads onto
// with its names, the bearing to steer and whether a route's maps are loaded.

#include "NAV/nav_int.h"

#include "DBM/dbm.h"
#include "MDB/mdb.h"
#include "MDB/mdb_obj.h"
#include "RTE/rte_road.h"
#include "UDB/udb.h"
#include "UTL/utl_le.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

namespace {

// Half a turn in radians, used to scale integer headings and to bound the bearing before it is
// wrapped.
constexpr float kQueryPi = 3.14159265358979f;
// Serves both as the "no waypoint" answer to callers and as the mark of an unused cache slot, so
// it must never be looked up as a real waypoint.
constexpr std::uint16_t kQueryNoWpt = 0xFFFF;
constexpr std::uint32_t kBackwards = 0x800000; // road word: the point runs against the road

// A route lock held for one query; ok only when the list is mapped.
class route_hold {
public:
    // The result is kept because the destructor may give back only a lock that was really taken.
    route_hold() : m_ok(nav_rte_lock(true, true)) {}
    ~route_hold() {
        if (m_ok)
            nav_rte_unlock(true);
    }
    // A copy would release the same lock a second time, so copying is ruled out.
    route_hold(const route_hold &) = delete;
    route_hold &operator=(const route_hold &) = delete;
    bool ok() const { return m_ok; }

private:
    bool m_ok;
};

// The live list is followed as a road route and can be read (route lock held).
bool live_list() {
    // The list pointer and count may change until the route lock is held, so callers test
    // route_hold::ok() first and this second.
    const nav_block &g = nav_g();
    return nav_road_ready() && g.ctx.list != nullptr && g.road.count != NAV_NONE;
}

// Counts the shown entries before this one, which gives a zero-based ordinal. With entries 0, 3
// and 5 shown, entry 5 yields 2. An entry past the end simply counts the whole list.
std::uint16_t ordinal_of(std::uint16_t entry) {
    const nav_block &g = nav_g();
    std::uint16_t k = 0;
    for (std::uint16_t i = 0; i < entry && i < g.road.count; ++i)
        if (g.ctx.list[i].flags & NAV_MNVR_SHOWN)
            ++k;
    return k;
}

// ---------------------------------------------------------------------------------------------
// The roads maneuvers lead onto: a small cache, since the fields ask for the same few maneuvers
// on every redraw and each answer reads the road network.

struct road_slot {
    // One remembered answer: the waypoint and its key identify the question, rec and found hold
    // the result. A failed search is stored as well, with found 0, so it is not repeated on each
    // redraw.
    nav_road_net_rec rec;
    std::array<std::uint8_t, 16> key;
    std::uint16_t wpt;
    std::uint8_t found;
};

constexpr int kSlots = 6;

// All bits set in every field stands for "no road", and this is what callers get on failure.
nav_road_net_rec empty_rec() {
    nav_road_net_rec r{};
    std::memset(&r, 0xFF, sizeof r);
    return r;
}

// The road word at offset 4 is set to all ones, while the other bytes stay zero.
std::array<std::uint8_t, 16> empty_key() {
    std::array<std::uint8_t, 16> k{};
    utl_le_put32(k.data() + 4, 0xFFFFFFFF);
    return k;
}

// Every slot starts empty (waypoint 0xFFFF answers nothing).
struct road_cache {
    // Guards both the slots and next, the slot to be overwritten by the next new answer.
    std::mutex lock;
    std::array<road_slot, kSlots> slots;
    int next = 0;
    road_cache() {
        for (road_slot &s : slots)
            s = road_slot{empty_rec(), empty_key(), kQueryNoWpt, 0};
    }
};
road_cache g_query_cache;

// A road point's key; false for any other via.
bool point_key(std::uint16_t wpt, std::uint8_t key[16]) {
    // The order matters: the sentinel is ruled out before the waypoint store is asked, and the key
    // is fetched only for a waypoint of kind 10. The key may be used only after a true result.
    return wpt != kQueryNoWpt && dbm_wpt_get_kind(wpt) == 10 && dbm_wpt_get(7, wpt, key) == 1;
}

// The node-point index of the key's routing node along a road read into rec.
bool node_index(mdb_map_ctx *ctx, const std::uint8_t key[16], const mdb_net_road_rec *rec,
                std::uint16_t *index) {
    // Only a key that refers to a routing node can be located along a road.
    if (key[8] != MDB_OBJ_ROAD_NODE)
        return false;
    // The node number has 24 bits: byte 10 is the high part, bytes 12 and 13 the low part in
    // little-endian order. Bytes 0x01, 0x34 and 0x12 give 0x011234.
    const std::uint32_t node = static_cast<std::uint32_t>(key[10]) << 16 | utl_le_u16(key + 12);
    return mdb_nod_road_ref(ctx, node, rec, index, nullptr) == 0;
}

// The walk over the maneuver's point and the points after it (see nav_road_mnvr_road_of).
struct road_walk {
    mdb_map_ctx *ctx;
    // Tracks the map now open in ctx, so that neighbouring points in the same map don't reopen it.
    mdb_map_id open = MDB_NO_MAP;
    bool start_point = false;
    std::uint32_t road = 0xFFFFFFFF; // the maneuver's road
    // The stretch of the maneuver's road, as node-point indices with first <= last once step 0 is
    // done; find accepts only information within it.
    std::uint16_t first = 0, last = 0;
    // The previous point's road, index and key. Each step reads them before replacing them with
    // its own.
    std::uint32_t prev_road = 0xFFFFFFFF;
    std::uint16_t prev_seg = 0;
    std::uint8_t prev_key[16] = {};

    // Makes the map of this key the open one. False means that the key has no map or the map
    // didn't open.
    bool use_map(std::uint32_t map_key) {
        const mdb_map_id id = mdb_map_id_of_key(map_key);
        if (id == MDB_NO_MAP)
            return false;
        if (id == open)
            return true;
        mdb_map_close(ctx);
        // Cleared before the attempt, so that a failed open can't leave the closed map recorded as
        // open.
        open = MDB_NO_MAP;
        if (mdb_map_open(ctx, id) != 0)
            return false;
        open = id;
        return true;
    }

    // The information of the previous road from segment e on that names the maneuver's road
    // within its stretch.
    bool find(std::uint16_t e, nav_road_net_rec *out) {
        // The first read starts at segment e of the previous road, and the later reads continue
        // the same request until one returns non-zero.
        mdb_nod_info_req q{};
        q.first = e;
        q.end = 0xFFFF;
        q.road = prev_road;
        for (int rc = mdb_net_rd_road(ctx, &q); rc == 0; rc = mdb_net_rd_segs(ctx, &q)) {
            // Road numbers are compared by their low 22 bits, since the upper bits of the words
            // carry other data. The index must also lie in the stretch, so that a mention of the
            // same road elsewhere isn't taken.
            if ((q.label & 0x3FFFFF) != (road & 0x3FFFFF) || q.field1 < first || q.field1 > last)
                continue;
            out->segment = q.field1;
            // The answer names the road that carries the information, not the one searched for;
            // nav_road_get_mnvr_names reads its labels with this road, key and item.
            out->road = prev_road;
            out->field2 = q.field2;
            out->key = q.field2;
            out->item = 0;
            out->kind = q.kind;
            return true;
        }
        return false;
    }

    // One step of the walk for the point with this key, i from -1; false stops the walk.
    bool step(int i, const std::uint8_t key[16], bool *found, nav_road_net_rec *out) {
        // The low five bits of byte 9 give the point's type, which decides how its place on the
        // previous road is found.
        const std::uint8_t t = key[9] & 0x1F;
        bool have_e = false, start = false;
        std::uint16_t e = 0;
        if (t == 20 || t == 23) {
            if (i < 1)
                return false;
            // For types 20 and 23 the place is one index on from the previous point in the
            // direction of travel: from 12 it is 13, or 11 when the point runs against the road.
            // That needs an earlier step, hence the refusal when i is below 1.
            const bool back = (utl_le_u32(prev_key + 4) & kBackwards) != 0;
            e = static_cast<std::uint16_t>(prev_seg + (back ? -1 : 1));
            have_e = true;
        } else if (t == 22 || t == 21) {
            // Types 21 and 22 are accepted only as the walk's first point; met later, they end it.
            if (i >= 0)
                return false;
            start = true;
        }
        if (!use_map(utl_le_u32(key)))
            return false;
        mdb_net_road_rec rec{};
        // The mask drops the direction bit and leaves the bare road number.
        rec.road = utl_le_u32(key + 4) & 0x3FFFFF;
        std::uint16_t s = 0;
        if (mdb_net_road_read(ctx, &rec, 0, nullptr, 0) != 0 || !node_index(ctx, key, &rec, &s))
            return false;
        // e must be an index on the previous road, because find reads that road. If the road is
        // unchanged, s already is one; otherwise the same node is looked up again along the
        // previous road.
        if (!have_e) {
            if (i == -1 || rec.road == prev_road) {
                e = s;
            } else {
                mdb_net_road_rec pr{};
                pr.road = prev_road;
                if (mdb_net_road_read(ctx, &pr, 0, nullptr, 0) != 0 ||
                    !node_index(ctx, key, &pr, &e))
                    return false;
            }
        }
        // The first point fixes the road to search for and one end of its stretch.
        if (i == -1) {
            road = rec.road;
            start_point = start;
            first = last = s;
        } else if (i == 0) {
            // A start point doesn't bound the stretch itself, so the index just before e in the
            // direction of travel is used. With e = 7 the stretch is 6 to 7, or 7 to 8 when
            // running backwards, after the swap.
            if (start_point) {
                const bool back = (utl_le_u32(prev_key + 4) & kBackwards) != 0;
                first = static_cast<std::uint16_t>(back ? e + 1 : e - 1);
            }
            last = e;
            if (first > last)
                std::swap(first, last);
        } else {
            *found = find(e, out);
        }
        // Comes last, because everything above still needs the previous point's values.
        prev_road = rec.road;
        prev_seg = s;
        std::memcpy(prev_key, key, 16);
        return true;
    }
};

} // namespace

// ---------------------------------------------------------------------------------------------
// Maneuvers and vias

std::uint16_t nav_road_mnvr_to_via(std::uint16_t n) {
    // Goes from the ordinal to a list entry and from there to its waypoint. 0xFFFF answers an
    // ordinal at or beyond mnvr_count, an unreadable list and an ordinal without an entry.
    const nav_block &g = nav_g();
    route_hold hold;
    if (!hold.ok() || !live_list() || n >= g.road.mnvr_count)
        return kQueryNoWpt;
    const std::uint16_t m = nav_road_entry_of_ord(n);
    return m == NAV_NONE ? kQueryNoWpt : g.ctx.list[m].wpt;
}

// Both the result and the ordinal are NAV_NONE when there is no list or no further shown maneuver.
std::uint16_t nav_road_get_next_via(std::uint16_t entry, std::uint16_t *ordinal) {
    *ordinal = NAV_NONE;
    route_hold hold;
    if (!hold.ok() || !live_list())
        return NAV_NONE;
    const std::uint16_t m = nav_road_next_shown(entry);
    if (m != NAV_NONE)
        *ordinal = ordinal_of(m);
    return m;
}

std::uint16_t nav_road_find_wpt_mnvr(std::uint16_t wpt) {
    const nav_block &g = nav_g();
    route_hold hold;
    if (!hold.ok() || !live_list() || !g.ctx.loaded)
        return NAV_NONE;
    // A waypoint that occurs more than once on the route is answered with its first entry.
    for (std::uint16_t i = 0; i < g.road.count; ++i)
        if (g.ctx.list[i].wpt == wpt)
            return i;
    return NAV_NONE;
}

bool nav_road_get_mnvr_ids(std::uint16_t entry, std::int16_t *arrival, std::int16_t *departure) {
    const nav_block &g = nav_g();
    *arrival = *departure = 0;
    route_hold hold;
    if (!hold.ok() || !live_list() || entry >= g.road.count)
        return false;
    // Called before the angles are read, so the list must not be read ahead of it.
    nav_road_turn_data_live(entry);
    *arrival = g.ctx.list[entry].arr_angle;
    *departure = g.ctx.list[entry].dep_angle;
    return true;
}

bool nav_road_get_via_dist(std::uint16_t entry, float *leg_len, float *heading, float *turn,
                           float *distance, std::uint32_t *time) {
    nav_block &g = nav_g();
    std::uint8_t mode = 0;
    {
        // The semaphore is held just long enough to read the mode and is released before the route
        // lock is taken or the other query runs.
        tsk_sem_hold hold(&g.sem);
        mode = g.road.mode;
    }
    if (mode != 4)
        return nav_road_get_mnvr_dist(entry, leg_len, heading, turn, distance, time);
    *leg_len = *heading = *turn = *distance = NAV_MISSING_DIST;
    *time = NAV_MISSING_TIME;
    route_hold hold;
    if (!hold.ok() || !live_list() || !g.ctx.geo_done || entry >= g.road.count)
        return false;
    *leg_len = g.ctx.list[entry].leg_len;
    // leg_len is preset from the list, and the entry's measures are then worked out. Mode 4 is the
    // only one that gets here.
    nav_road_entry_measure(entry, leg_len, heading, turn, distance, time);
    return true;
}

bool nav_road_mnvr_pos(utl_pos_radf *out) {
    const nav_block &g = nav_g();
    if (g.ctx.list == nullptr || g.road.count == NAV_NONE)
        return true;
    // The maneuver's entry is preferred and the current entry is the fallback. If neither is in
    // range, out keeps what the caller put there.
    const std::uint16_t m = g.road.mnvr_entry < g.road.count ? g.road.mnvr_entry : g.road.cur;
    if (m < g.road.count)
        *out = utl_pos_radf{g.ctx.list[m].lat, g.ctx.list[m].lon};
    return true;
}

// 8 is the answer whenever no class can be found, be it for want of a list, an entry or a road
// point.
std::uint8_t nav_road_entry_class(std::uint16_t entry) {
    const nav_block &g = nav_g();
    std::uint16_t wpt = kQueryNoWpt;
    {
        // The lock covers only the copying of the waypoint number, so that the waypoint store and
        // the maps are read without it.
        route_hold hold;
        if (!hold.ok() || !live_list() || entry >= g.road.count)
            return 8;
        wpt = g.ctx.list[entry].wpt;
    }
    // The road point's own road: the one its maneuver leads onto.
    std::uint8_t key[16];
    if (!point_key(wpt, key))
        return 8;
    std::uint8_t cls = 8, kind = 6;
    nav_road_class_of(utl_le_u32(key), utl_le_u32(key + 4) & 0x3FFFFF, &cls, &kind);
    return cls;
}

// ---------------------------------------------------------------------------------------------
// Steering

bool nav_road_get_brg(std::uint8_t kind, float *out) {
    nav_block &g = nav_g();
    *out = 0.0f;
    tsk_sem_hold hold(&g.sem);
    if (g.follow.not_ready)
        return false;
    // Kinds 2 to 4 have no bearing to give. Kind 0 gives the bearing itself, and kind 5 gives it
    // relative to the present heading.
    if (kind >= 2 && kind <= 4)
        return false;
    float value = 0.0f, rate = 0.0f;
    bool ok = true;
    if (kind == 0 || kind == 5) {
        const std::uint8_t follow = g.follow.kind;
        // In these modes the target bearing is used along with its rate of change; otherwise the
        // maneuver's bearing is taken as constant.
        if (g.road.mode == 1 || g.road.mode == 2 || follow == 1 || follow == 2) {
            value = g.course.tgt_brg;
            rate = g.course.brg_rate;
        } else {
            value = g.course.mnvr_brg;
        }
        if (kind == 5) {
            std::int32_t heading = 0;
            // Without a heading the relative bearing can't be formed, so the result is false and
            // the rate is dropped, though out is still written.
            if (mmp_get_heading(&heading, false) == 0) {
                rate = 0.0f;
                ok = false;
            } else {
                // The heading is an integer in which 2^31 stands for pi, so 0x40000000 is pi/2.
                value -= static_cast<float>(heading) * kQueryPi / 2147483648.0f;
            }
        }
    }
    // Carries the bearing forward from when it was computed to now: 0.1 rad/s over 2 seconds adds
    // 0.2 rad.
    value += rate * nav_tick_secs(g.course.tick, tsk_get_tick());
    // A finite value beyond two turns is logged but still wrapped; only a non-finite one is
    // replaced by 0.
    if (!std::isfinite(value) || std::fabs(value) >= 4.0f * kQueryPi) {
        tsk_assert_warn(__FILE__, __LINE__);
        if (!std::isfinite(value))
            value = 0.0f;
    }
    *out = nav_wrap_pi(value);
    return ok;
}

// ---------------------------------------------------------------------------------------------
// Routes

std::uint8_t nav_road_get_route_state(std::uint8_t route) {
    // Answers 0 for a road route with its maps present, 1 for one with maps missing, and 2 for a
    // route that is no road route or can't be read.
    tsk_mhndl h = 0;
    if (udb_rte_get(UDB_RTE_HDR, route, &h) != UDB_OK || h == 0) {
        tsk_assert_warn(__FILE__, __LINE__);
        return 2;
    }
    const auto *rec = static_cast<const udb_rte_rec *>(tsk_mem_lock(h));
    const std::uint16_t count = udb_rte_rec_vias(rec, tsk_mem_get_size(h));
    bool missing = false;
    const bool road = nav_road_is_road(rec, count, &missing);
    // rec points into this block, so both answers are taken from it before it is freed.
    tsk_mem_free(&h);
    if (!road)
        return 2;
    return missing ? 1 : 0;
}

// ---------------------------------------------------------------------------------------------
// The road a maneuver leads onto and its names

void nav_road_cache_clear() {
    // Slots are matched by waypoint and key alone, so a change in the maps or in neighbouring
    // points doesn't displace an answer; clearing does.
    std::lock_guard<std::mutex> lock(g_query_cache.lock);
    for (road_slot &s : g_query_cache.slots)
        s = road_slot{empty_rec(), empty_key(), kQueryNoWpt, 0};
    g_query_cache.next = 0;
}

bool nav_road_mnvr_road_of(const nav_mnvr_type *list, std::uint16_t count, std::uint16_t m,
                           nav_road_net_rec *out) {
    *out = empty_rec();
    if (list == nullptr || m >= count)
        return false;
    const std::uint16_t wpt = list[m].wpt;
    std::array<std::uint8_t, 16> key = empty_key();
    // Only a road point has a key worth comparing; any other waypoint is matched by its number.
    const bool is_point = point_key(wpt, key.data());
    {
        std::lock_guard<std::mutex> lock(g_query_cache.lock);
        for (const road_slot &s : g_query_cache.slots)
            if (s.wpt == wpt && wpt != kQueryNoWpt && (!is_point || s.key == key)) {
                *out = s.rec;
                return s.found != 0;
            }
    }
    bool found = false;
    auto ctx = std::make_unique<mdb_map_ctx>();
    road_walk w{ctx.get()};
    // Looks at the entry before the maneuver, the maneuver and up to four after it: entries 4 to 9
    // for m = 5. A maneuver at entry 0 has none before it, so the walk ends at once without a
    // road.
    for (int i = -1; i <= 4 && !found; ++i) {
        const int k = m + i;
        std::uint8_t pk[16];
        if (k < 0 || k >= count || !point_key(list[k].wpt, pk) || !w.step(i, pk, &found, out))
            break;
    }
    mdb_map_close(ctx.get());
    if (!found)
        *out = empty_rec();
    // The lock isn't held during the map reading. Two callers may therefore work out the same
    // answer, which costs no more than a second slot.
    std::lock_guard<std::mutex> lock(g_query_cache.lock);
    road_slot &s = g_query_cache.slots[g_query_cache.next];
    g_query_cache.next = (g_query_cache.next + 1) % kSlots;
    s.rec = *out;
    s.key = is_point ? key : empty_key();
    s.wpt = wpt;
    s.found = found ? 1 : 0;
    return found;
}

bool nav_road_get_mnvr_road(std::uint16_t entry, nav_road_net_rec *out) {
    const nav_block &g = nav_g();
    *out = empty_rec();
    route_hold hold;
    if (!hold.ok() || g.ctx.list == nullptr || g.road.count == NAV_NONE)
        return false;
    // The route lock stays held throughout, since the walk reads the live list.
    return nav_road_mnvr_road_of(g.ctx.list, g.road.count, entry, out);
}

bool nav_road_get_mnvr_names(const nav_road_net_rec *rec, std::uint32_t map_key, std::uint16_t size,
                             char *text1, char *text2, char *text3) {
    char *texts[3] = {text1, text2, text3};
    for (char *t : texts)
        if (size > 0)
            t[0] = 0;
    // With no room even for a terminator, the buffers are left untouched.
    if (size == 0)
        return false;
    tsk_sem_hold hold(&nav_g().sem);
    const mdb_map_id id = mdb_map_id_of_key(map_key);
    auto ctx = std::make_unique<mdb_map_ctx>();
    if (id == MDB_NO_MAP || mdb_map_open(ctx.get(), id) != 0) {
        mdb_map_close(ctx.get());
        return false;
    }
    mdb_nod_lbl_req q{};
    q.road = rec->road;
    q.key = rec->key;
    q.item = rec->item;
    std::uint32_t words[6] = {};
    std::uint8_t n = 0;
    if (mdb_net_rd_info(ctx.get(), &q, words, 6, &n) != 0) {
        mdb_map_close(ctx.get());
        return false;
    }
    for (std::uint8_t i = 0; i < n; ++i) {
        // Bits 23 to 25 select the text: classes 0 and 1 go to text1, 2 and 3 to text2, 4 and 5 to
        // text3. Classes 6 and 7 are logged and put in text1.
        const std::uint32_t cls = words[i] >> 23 & 7;
        if (cls > 5)
            tsk_assert_warn(__FILE__, __LINE__);
        char *t = texts[cls <= 5 ? cls / 2 : 0];
        char label[256];
        if (mdb_net_lbl_text(ctx.get(), words[i], label, sizeof label) != 0) {
            tsk_assert_warn(__FILE__, __LINE__);
            continue;
        }
        std::size_t used = std::strlen(t);
        // One byte is reserved for the terminator, so a full text takes no more labels.
        const std::size_t room = size - 1u;
        if (used >= room)
            continue;
        // Further labels are joined with a slash and cut to fit. With size 8, "A12" followed by
        // "B345" becomes "A12/B34".
        std::string add = used > 0 ? std::string("/") + label : std::string(label);
        add.resize(std::min(add.size(), room - used));
        std::memcpy(t + used, add.data(), add.size());
        t[used + add.size()] = 0;
    }
    mdb_map_close(ctx.get());
    return true;
}

// ---------------------------------------------------------------------------------------------
// The followed route's roads as the matcher favours them

bool nav_road_is_closer() {
    // Takes no lock itself; nav_mmp_route_road calls it with the semaphore held.
    const nav_road_follow &f = nav_g().fol;
    return f.to_go < f.off_half;
}

bool nav_mmp_route_road(std::uint8_t which, std::uint32_t *road, std::uint8_t *cls) {
    *road = 0xFFFFFFFF;
    *cls = 0;
    std::uint32_t map_key = 0, r = 0xFFFFFFFF;
    if (!nav_road_get_cur_road(which, &map_key, &r))
        return false;
    nav_block &g = nav_g();
    tsk_sem_hold hold(&g.sem);
    // The next road counts only once the closeness test holds; the current road isn't subject to
    // it.
    if (which == 1 && !nav_road_is_closer())
        return false;
    *road = r & 0x3FFFFF;
    *cls = static_cast<std::uint8_t>((which == 0 ? g.fol.cur_type : g.fol.next_type) & 0x1F);
    return true;
}
