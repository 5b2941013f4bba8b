// Route walks for the map manager: arrays of coded requests answered from a route's maneuver list,
// the live one under the NAV semaphore (tried, never waited for) or a private copy of another
// route kept in a one-route cache, so that drawing a saved route never blocks navigation.

#include "NAV/nav_int.h"

#include "PVT/pvt.h"
#include "UDB/udb.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace {

constexpr std::uint16_t kRintfNoWpt = 0xFFFF;

// A private copy of a route: its list and a road state that starts at the route's beginning.
struct route_copy {
    // Once built and cached it is only read, through pointers to const, so walks can share it
    // without a lock.
    std::uint8_t route = UDB_RTE_NONE;
    std::vector<std::uint16_t> vias; // the route's points when it was copied
    std::vector<nav_mnvr_type> list;
    nav_road_state road{};
};

// Guards both the cached pointer and the load counter.
std::mutex g_cache_lock;
// Shared ownership lets a walk go on with its copy after the cache has been flushed or given to
// another route.
std::shared_ptr<const route_copy> g_rintf_cache;
std::uint32_t g_loads = 0;

// What one walk works on.
struct walk_view {
    // Borrows its pointers: the list and state must outlive the walk, by the semaphore and route
    // lock for the live route or by the handle's copy otherwise.
    const nav_mnvr_type *list;
    const nav_road_state *road;
    std::uint16_t count;
    bool live;
};

bool rintf_shown(const walk_view &v, std::uint16_t i) {
    return (v.list[i].flags & NAV_MNVR_SHOWN) != 0;
}

// Entry of ordinal n, 1501 none.
std::uint16_t entry_of(const walk_view &v, std::uint16_t n) {
    std::uint16_t k = 0;
    // k advances only on shown entries. With entries 0, 3 and 5 shown, ordinal 1 gives entry 3 and
    // ordinal 3 gives none.
    for (std::uint16_t i = 0; i < v.count; ++i)
        if (rintf_shown(v, i) && k++ == n)
            return i;
    return NAV_NONE;
}

std::uint16_t shown_count(const walk_view &v) {
    std::uint16_t k = 0;
    for (std::uint16_t i = 0; i < v.count; ++i)
        k = static_cast<std::uint16_t>(k + (rintf_shown(v, i) ? 1 : 0));
    return k;
}

bool grouping(const walk_view &v, std::uint16_t i) {
    const nav_mnvr_type &e = v.list[i];
    return (e.flags & NAV_MNVR_VIA) || e.mnvr_type == 22 || e.mnvr_type == 23;
}

// Only logs a mismatch; the request is still answered.
void check_size(const nav_rintf_req &r, std::uint16_t want) {
    if (r.out_size != want)
        tsk_assert_warn(__FILE__, __LINE__);
}

// Requests are plain bytes with fixed offsets, so values are copied out rather than read through a
// cast pointer.
template <typename T> T in_at(const nav_rintf_req &r, std::size_t off) {
    T v{};
    std::memcpy(&v, static_cast<const std::uint8_t *>(r.in) + off, sizeof v);
    return v;
}

template <typename T> void out_at(const nav_rintf_req &r, std::size_t off, T v) {
    std::memcpy(static_cast<std::uint8_t *>(r.out) + off, &v, sizeof v);
}

// Distance and time from the start of the walk's current leg to entry m.
void measure(const walk_view &v, std::uint16_t p, std::uint16_t m, float out[4],
             std::uint32_t *time) {
    float prev = 0.0f;
    // Sums the legs after p up to and including m: for p = 2 and m = 4, legs 3 and 4. The wider
    // counter can't wrap at the 16-bit limit.
    for (std::uint32_t k = p + 1u; k <= m && k < v.count; ++k)
        prev += v.list[k].leg_len;
    out[0] = prev;
    out[1] = v.list[m].heading;
    out[2] = v.list[m].turn;
    const std::uint16_t cur = v.road->cur;
    // An entry already behind the current one has no distance to go: it gets 0 and a missing time.
    if (cur == NAV_NONE || !(cur <= m && m < v.count)) {
        out[3] = 0.0f;
        *time = NAV_MISSING_TIME;
        return;
    }
    float dist = 0.0f, secs = 0.0f;
    for (std::uint32_t k = cur + 1u; k <= m; ++k) {
        dist += v.list[k].leg_len;
        // Each leg's time is cut to whole seconds before it is added, so the total can be lower
        // than the rounded sum of the exact times.
        secs += static_cast<float>(static_cast<std::uint32_t>(v.list[k].leg_time));
    }
    if (v.live) {
        const nav_road_follow &f = nav_g().fol;
        dist += f.to_go;
        // On the live route the rest of the leg under way is added, with its time taken in
        // proportion: 300 done and 100 to go of a 40-second leg adds 10 seconds. Very short legs
        // add no time, which also avoids dividing by zero.
        const float whole = f.done + f.to_go;
        if (whole > 1.0f)
            secs += static_cast<float>(
                static_cast<std::uint32_t>(v.list[cur].leg_time * f.to_go / whole));
    }
    out[3] = dist;
    *time = static_cast<std::uint32_t>(secs);
}

void call(const walk_view &v, nav_rintf_req &r) {
    // nav_rintf_own_walk has already set each status to 1, so a case that leaves it alone reports
    // the request as unanswered.
    switch (r.code) {
    case 5: {
        const auto m = in_at<std::uint16_t>(r, 0);
        std::uint16_t number = 0, next = NAV_NONE;
        // Finds the first shown entry after m and its number counted from 1. With entries 0, 3 and
        // 5 shown and m = 3, the answer is number 3 and entry 5.
        for (std::uint32_t i = 0; i < v.count; ++i) {
            if (!rintf_shown(v, static_cast<std::uint16_t>(i)))
                continue;
            if (i <= m)
                ++number;
            else if (next == NAV_NONE)
                next = static_cast<std::uint16_t>(i);
        }
        const bool some = next != NAV_NONE;
        out_at<std::uint16_t>(r, 0, some ? static_cast<std::uint16_t>(number + 1) : NAV_NONE);
        out_at<std::uint16_t>(r, 2, next);
        *r.status = some ? 0 : 1;
        break;
    }
    case 6: {
        const auto m = in_at<std::uint16_t>(r, 0);
        if (m >= v.count)
            break;
        // Only the live list has its angles brought up to date first; a copy answers with those it
        // was loaded with.
        if (v.live)
            nav_road_turn_data_live(m);
        out_at<std::int16_t>(r, 0, v.list[m].arr_angle);
        out_at<std::int16_t>(r, 2, v.list[m].dep_angle);
        *r.status = 0;
        break;
    }
    case 1: {
        float out[4] = {NAV_MISSING_DIST, NAV_MISSING_DIST, NAV_MISSING_DIST, NAV_MISSING_DIST};
        std::uint32_t time = NAV_MISSING_TIME;
        const auto by_ord = in_at<std::uint8_t>(r, 0);
        const auto entry = in_at<std::uint16_t>(r, 2);
        const auto ord = in_at<std::uint16_t>(r, 4);
        std::uint16_t m = NAV_NONE, p = 0;
        // The maneuver is given by ordinal or by entry, and p is the one before it of the same
        // sort. With 0, 3 and 5 shown, ordinal 2 gives m = 5 and p = 3, so the first measure
        // covers legs 4 and 5.
        if (by_ord && ord < shown_count(v)) {
            m = entry_of(v, ord);
            p = ord == 0 ? 0 : entry_of(v, static_cast<std::uint16_t>(ord - 1));
        } else if (!by_ord && entry < v.count) {
            m = entry;
            p = entry == 0 ? 0 : static_cast<std::uint16_t>(entry - 1);
        }
        if (m != NAV_NONE) {
            measure(v, p, m, out, &time);
            *r.status = 0;
        }
        // Written even when nothing was found, so the caller then sees the missing values with
        // status 1.
        for (int i = 0; i < 4; ++i)
            out_at<float>(r, 4u * i, out[i]);
        out_at<std::uint32_t>(r, 16, time);
        break;
    }
    case 9: {
        check_size(r, 2);
        const auto wpt = in_at<std::uint16_t>(r, 2);
        std::uint16_t m = NAV_NONE;
        // The first entry at the waypoint wins if the route passes it more than once.
        for (std::uint16_t i = 0; i < v.count && m == NAV_NONE; ++i)
            if (v.list[i].wpt == wpt)
                m = i;
        out_at<std::uint16_t>(r, 0, m);
        *r.status = m == NAV_NONE ? 1 : 0;
        break;
    }
    case 2:
    case 3: {
        check_size(r, 2);
        // Both codes look up the ordinal; code 2 answers with the entry and code 3 with its
        // waypoint.
        const std::uint16_t m = entry_of(v, in_at<std::uint16_t>(r, 4));
        const std::uint16_t answer =
            r.code == 2 ? m : (m == NAV_NONE ? kRintfNoWpt : v.list[m].wpt);
        out_at<std::uint16_t>(r, 0, answer);
        *r.status = m == NAV_NONE ? 1 : 0;
        break;
    }
    case 7:
        check_size(r, 2);
        out_at<std::uint16_t>(r, 0, shown_count(v));
        *r.status = 0;
        break;
    case 0: {
        const auto a = in_at<std::uint16_t>(r, 0), b = in_at<std::uint16_t>(r, 2);
        // Ordinal 0 means the start of the list, even if entry 0 isn't shown. If either end is
        // missing or the end lies before the start, the totals stay 0 with status 0.
        const std::uint16_t from = a == 0 ? 0 : entry_of(v, a);
        const std::uint16_t to = entry_of(v, b);
        float metres = 0.0f, secs = 0.0f;
        if (from != NAV_NONE && to != NAV_NONE)
            for (std::uint32_t k = from + 1u; k <= to; ++k) {
                metres += v.list[k].leg_len;
                secs += v.list[k].leg_time;
            }
        out_at<float>(r, 0, metres);
        out_at<std::uint32_t>(r, 4, static_cast<std::uint32_t>(secs));
        *r.status = 0;
        break;
    }
    case 4: {
        const auto m = in_at<std::uint16_t>(r, 0);
        // Ungrouped, the answer is just the neighbours on either side; entries 0 to 2 are never
        // grouped.
        nav_rintf_group g{0, static_cast<std::uint16_t>(m == 0 ? 0 : m - 1),
                          static_cast<std::uint16_t>(m + 1)};
        if (m > 2 && m < v.count) {
            const nav_mnvr_type &e = v.list[m];
            // At m itself type 23 needs a leg under 10 to start a group, whereas grouping() lets
            // neighbours of that type join whatever their leg length.
            const bool groups = (e.flags & NAV_MNVR_VIA) || e.mnvr_type == 22 ||
                                (e.mnvr_type == 23 && e.leg_len < 10.0f);
            if (groups) {
                g.grouped = 1;
                std::uint16_t first = m, last = m;
                // The run of grouping entries is followed both ways and then widened by one entry
                // at each end, within the list. If 4 to 6 are grouping and m = 5, the group is 3
                // to 7.
                while (first > 0 && grouping(v, static_cast<std::uint16_t>(first - 1)))
                    --first;
                first = first > 0 ? static_cast<std::uint16_t>(first - 1) : 0;
                while (last + 1u < v.count && grouping(v, static_cast<std::uint16_t>(last + 1)))
                    ++last;
                if (last + 1u < v.count)
                    ++last;
                g.first = first;
                g.last = last;
            }
        }
        // Never copies more than the caller's buffer holds.
        std::memcpy(r.out, &g, std::min<std::size_t>(sizeof g, r.out_size));
        *r.status = 0;
        break;
    }
    case 8: {
        check_size(r, 20);
        const auto m = in_at<std::uint16_t>(r, 0);
        nav_road_net_rec rec{};
        // Status is 0 whether or not a road was found; the first output byte tells the two apart.
        const bool found = nav_road_mnvr_road_of(v.list, v.count, m, &rec);
        if (r.out_size >= 20) {
            out_at<std::uint8_t>(r, 0, found ? 1 : 0);
            out_at<nav_road_net_rec>(r, 4, rec);
        }
        *r.status = 0;
        break;
    }
    default:
        break; // unknown codes stay unanswered
    }
}

// The private copy of a route, from the cache or loaded into it; null when it cannot be loaded.
// The route's points as stored now; empty when it cannot be read.
std::vector<std::uint16_t> route_points(std::uint8_t route) {
    std::vector<std::uint16_t> out;
    tsk_mhndl h = 0;
    if (udb_rte_get(UDB_RTE_HDR, route, &h) != UDB_OK || h == 0)
        return out;
    const auto *rec = static_cast<const udb_rte_rec *>(tsk_mem_lock(h));
    // The points are copied out before the block holding them is freed.
    out.assign(rec->vias, rec->vias + udb_rte_rec_vias(rec, tsk_mem_get_size(h)));
    tsk_mem_free(&h);
    return out;
}

std::shared_ptr<const route_copy> copy_of(std::uint8_t route) {
    // Held through the load, so a second walk for the same route waits and then uses the cached
    // copy instead of loading it again.
    std::lock_guard<std::mutex> hold(g_cache_lock);
    // A route changed since it was copied (recalculated, edited) is copied again.
    const std::vector<std::uint16_t> now = route_points(route);
    if (g_rintf_cache && g_rintf_cache->route == route && g_rintf_cache->vias == now)
        return g_rintf_cache;
    // Dropped before the load, so a failure leaves the cache empty rather than holding an outdated
    // route.
    g_rintf_cache.reset();
    tsk_mhndl h = 0;
    if (!nav_road_load_private(route, &h) || h == 0)
        return nullptr;
    auto c = std::make_shared<route_copy>();
    const auto *list = static_cast<const nav_mnvr_type *>(tsk_mem_lock(h));
    const std::uint32_t n = tsk_mem_get_size(h) / sizeof(nav_mnvr_type);
    // The last four records don't count as entries, so 24 records give a count of 20, though the
    // copy keeps all of them.
    const std::uint16_t count = n >= 4 ? static_cast<std::uint16_t>(n - 4) : 0;
    c->list.assign(list, list + n);
    tsk_mem_free(&h);
    ++g_loads;
    c->route = route;
    c->vias = now;
    // Questions start at the route's beginning.
    std::uint16_t s = 1;
    // Skips entries that lie practically at the start, to the first leg longer than 1. With legs
    // 0, 0 and 250, s is 2 and the current entry becomes 1, so distances begin with the 250.
    while (s + 1u < count && !(c->list[s].leg_len > 1.0f))
        ++s;
    nav_road_state &r = c->road;
    r.mode = 4;
    r.count = count;
    r.cur = count > 0 ? static_cast<std::uint16_t>(s - 1) : NAV_NONE;
    r.tgt_wpt = s < count ? c->list[s].wpt : kRintfNoWpt;
    r.from_wpt = count > 0 ? c->list[0].wpt : kRintfNoWpt;
    r.behind = 0;
    r.route = route;
    r.has_fix = 1;
    r.mnvr_ord = 1;
    r.mnvr_entry = NAV_NONE;
    // If the route begins with entries close together, the second shown one among them becomes the
    // maneuver entry. With legs 0, 0.5 and 300 and entries 0 and 1 shown, that is entry 1. A leg
    // longer than 1 ends the search.
    if (count > 0 && !(c->list[0].leg_len > 1.0f)) {
        int met = 0;
        for (std::uint16_t i = 0; i < count; ++i) {
            if (c->list[i].flags & NAV_MNVR_SHOWN && ++met == 2) {
                r.mnvr_entry = i;
                break;
            }
            if (i + 1u < count && c->list[i + 1].leg_len > 1.0f)
                break;
        }
    }
    // Cached only when completely filled in, as it is not changed afterwards.
    g_rintf_cache = c;
    return c;
}

// A walk's handle: the copy it works on (null: the live state).
struct walk_blk {
    std::shared_ptr<const route_copy> copy;
    bool unloadable = false;
};

} // namespace

void nav_rintf_own_begin(nav_rintf_hdl *hdl, std::uint8_t route) {
    *hdl = nullptr;
    // The handle stays null for a live walk: when no route is named, or when the active route is
    // asked for with a fix type of 2 or more.
    if (route == UDB_RTE_NONE || (route == UDB_RTE_ACTIVE && pvt_get_fix_type() >= 2))
        return;
    auto *w = new walk_blk;
    w->copy = copy_of(route);
    // Kept in the handle so that the walk can tell a failed load from a live walk, whose handle is
    // null.
    w->unloadable = w->copy == nullptr;
    *hdl = w;
}

std::uint8_t nav_rintf_own_walk(nav_rintf_hdl hdl, std::uint16_t tries, std::uint16_t count,
                                nav_rintf_req *reqs) {
    // Everything starts as unanswered, so the early returns below need no clean-up of their own.
    for (std::uint16_t i = 0; i < count; ++i)
        if (reqs[i].status != nullptr)
            *reqs[i].status = 1;
    const auto run = [&](const walk_view &v) {
        for (std::uint16_t i = 0; i < count; ++i)
            if (reqs[i].status != nullptr && reqs[i].out != nullptr)
                call(v, reqs[i]);
    };
    if (hdl != nullptr) {
        const auto *w = static_cast<const walk_blk *>(hdl);
        // A failed load never falls back to the live route, which may be a different one.
        if (w->unloadable || !w->copy)
            return 1; // nothing to map: every request stays unanswered
        const route_copy &c = *w->copy;
        // Works on the private copy alone, so neither the semaphore nor the route lock is needed.
        run(walk_view{c.list.data(), &c.road, c.road.count, false});
        return 0;
    }
    nav_block &g = nav_g();
    if (g.sem.lock == nullptr)
        return 1;
    bool taken = tsk_sem_try(&g.sem) != 0;
    // The first try is made even with tries 0, and each further one waits 10 first: tries = 5
    // means at most five attempts and four waits.
    for (std::uint16_t t = 1; !taken && t < tries; ++t) {
        tsk_sleep(10);
        taken = tsk_sem_try(&g.sem) != 0;
    }
    // Status 2 marks a busy semaphore, distinct from 1 for no answer, so the caller can ask again
    // later.
    if (!taken) {
        for (std::uint16_t i = 0; i < count; ++i)
            if (reqs[i].status != nullptr)
                *reqs[i].status = 2;
        return 2;
    }
    if (!nav_rte_lock(true, false) || g.road.count == NAV_NONE) {
        // The semaphore was taken above, so this way out has to give it back.
        tsk_sem_give(&g.sem);
        return 1;
    }
    run(walk_view{g.ctx.list, &g.road, g.road.count, true});
    nav_rte_unlock(true);
    return 0;
}

void nav_rintf_own_end(nav_rintf_hdl *hdl) {
    // Deleting a null handle does nothing, so a live walk can be ended in the same way. Clearing
    // it makes a second call harmless.
    delete static_cast<walk_blk *>(*hdl);
    *hdl = nullptr;
}

void nav_rintf_flush() {
    std::lock_guard<std::mutex> hold(g_cache_lock);
    // Gives up only the cache's own share; walks under way keep their copy until they end.
    g_rintf_cache.reset();
}

std::uint32_t nav_rintf_loads() {
    std::lock_guard<std::mutex> hold(g_cache_lock);
    // Counts real loads only; answers served from the cache don't raise it.
    return g_loads;
}
