// What the user asked to follow and how far along it the vehicle is: the follow requests, the
// route lock and maneuver list, the set-up of routes and waypoints followed leg by leg, the
// nearest leg, the steps of the current target and the re-synchronisation after route edits.

#include "NAV/nav_int.h"

#include "DBM/dbm.h"
#include "NVM/nvm.h"
#include "PVT/pvt.h"
#include "UDB/udb.h"
#include "VPM/vpm.h"

#include <cmath>
#include <cstring>
#include <memory>

namespace {

// Keeps one shared navigation block and changes what is followed in two stages. A request function
// writes the follow record under the semaphore, marks it pending and wakes the task. The set-up
// functions then work from the copy of that record, build the maneuver list, choose the current
// entry and fill a four-slot window around it, with slot 0 the start of the leg and slot 1 its
// target. They write their result back to the follow record if no newer request has arrived. Steps
// and route edits move the same state afterwards.
constexpr std::uint16_t kStateNoWpt = 0xFFFF;
constexpr nvm_tag_id kOriginTag = 0x112E;
constexpr float kStatePi = 3.14159265358979f;
constexpr vpm_evt_code kEvtTargetStep = 141; // the direct target stepped on

nav_block g_nav{};

// Called after the semaphore is given back. Without a task yet, nothing is signalled, but the
// request stays marked in the follow record.
void wake_main() {
    if (TCB *t = nav_get_task())
        tsk_evnt_set(t, 0x400);
}

// Reads a waypoint's position as float radians; false when it cannot be read.
bool wpt_pos(std::uint16_t wpt, float *lat, float *lon) {
    // On failure lat and lon are left untouched, so a caller that needs a known value must set it
    // beforehand or clear it afterwards.
    utl_pos_sc sc{};
    if (wpt == kStateNoWpt || dbm_wpt_get(11, wpt, &sc) != 1)
        return false;
    utl_pos_radf r{};
    utl_cnvt_run(UTL_CNVT_POS_F, &r, &sc, UTL_TO_DISPLAY);
    *lat = r.lat;
    *lon = r.lon;
    return true;
}

// A route's record (request 84) with the vias it really holds; null when it cannot be read.
struct rte_hdr {
    // Owns the block for as long as the object lives, so rec must not be used after it goes out of
    // scope. Copying is ruled out because two owners would free the same block. When the route
    // cannot be read, rec is null and count is 0, so loops over the vias do nothing.
    tsk_mhndl handle = 0;
    const udb_rte_rec *rec = nullptr;
    std::uint16_t count = 0;
    explicit rte_hdr(std::uint8_t route) {
        if (route == UDB_RTE_NONE || udb_rte_get(UDB_RTE_HDR, route, &handle) != UDB_OK ||
            handle == 0)
            return;
        rec = static_cast<const udb_rte_rec *>(tsk_mem_lock(handle));
        if (rec != nullptr)
            count = udb_rte_rec_vias(rec, tsk_mem_get_size(handle));
    }
    ~rte_hdr() {
        if (handle != 0)
            tsk_mem_free(&handle);
    }
    rte_hdr(const rte_hdr &) = delete;
    rte_hdr &operator=(const rte_hdr &) = delete;
};

// The caller holds the navigation semaphore. The pending mark also protects the request: set-up
// code that finishes late sees it and does not write its own result over the follow record.
void set_request(nav_follow_rec &f) {
    f.pending = 1;
    f.not_ready = 1;
    f.reload = 1;
}

void clear_setup_flags() {
    nav_block &g = g_nav;
    g.next_turn_announced = g.arrived = g.off_course_alarm = g.prepare_announced = 0;
}

// The last via of a route equal to the waypoint before its first road point; 1501 none.
std::uint16_t find_via(const rte_hdr &h, std::uint16_t wpt) {
    // A waypoint may occur more than once: with vias A, B, A a search for A gives 2. The scan
    // stops at a road point, so what lies behind it is not found.
    std::uint16_t found = NAV_NONE;
    if (h.rec == nullptr)
        return found;
    for (std::uint16_t i = 0; i < h.count; ++i) {
        const std::uint16_t v = h.rec->vias[i];
        if (dbm_wpt_get_kind(v) == 10)
            break;
        if (v == wpt)
            found = i;
    }
    return found;
}

// Allocates a maneuver list of count entries (plus the four spare records) for the live
// context; false when memory is short.
bool alloc_list(std::uint16_t count) {
    // The old list is released before the new one is asked for, so that both need not fit in
    // memory together; the list pointer is cleared first, so that it does not point into a freed
    // block. The new block is zeroed, and set-up relies on that for fields it does not write, such
    // as the maneuver type.
    nav_rte_ctx &ctx = g_nav.ctx;
    if (ctx.handle != 0) {
        ctx.list = nullptr;
        tsk_mem_free(&ctx.handle);
    }
    const std::uint32_t size = (count + 4u) * sizeof(nav_mnvr_type);
    tsk_mhndl h = 0;
    if (tsk_mem_alloc(size, TSK_MEM_UNOWNED, &h) == 0 || h == 0) {
        err_log("Navigation: no memory for a list of %u route points\r\n",
                static_cast<unsigned>(count));
        return false;
    }
    ctx.handle = h;
    ctx.list = static_cast<nav_mnvr_type *>(tsk_mem_lock(h));
    std::memset(ctx.list, 0, size);
    tsk_mem_check(h);
    return true;
}

// Copies entry e (and the three after it) into the window; slots beyond the list keep theirs.
void fill_window(std::uint16_t first) {
    // With five entries and first 3, slots 0 and 1 get entries 3 and 4, and slots 2 and 3 keep old
    // content. set_next_ptrs keeps such stale slots from being used.
    nav_block &g = g_nav;
    for (int s = 0; s < 4; ++s) {
        const std::uint32_t e = first + static_cast<std::uint32_t>(s);
        if (e < g.road.count)
            g.ctx.win[s] = g.ctx.list[e];
    }
}

void set_next_ptrs() {
    nav_block &g = g_nav;
    const std::uint32_t cur = g.road.cur;
    // Slot 2 holds entry cur + 1, which exists when cur + 2 is at most count. With count 5 and cur
    // 3, next points to entry 4 and next2 is null.
    g.ctx.next = cur + 2 > g.road.count ? nullptr : &g.ctx.win[2];
    g.ctx.next2 = cur + 3 > g.road.count ? nullptr : &g.ctx.win[3];
}

// The last step of a set-up. The window, prev, curp and the current index must be in place, since
// turns and course are worked out from them. With mode 0 there is no target, so it stops after
// restarting the steering.
void after_setup() {
    nav_block &g = g_nav;
    g.steer.restart = 1;
    // The very first set-up after a reset sends no command; later ones do.
    if (g.first_setup_done)
        pvt_send_command(1, 2.0f * kStatePi);
    g.first_setup_done = 1;
    if (g.road.mode == 0)
        return;
    set_next_ptrs();
    nav_turn_setup(g.ctx.prev, g.ctx.curp, g.ctx.next, &g.turns[0]);
    nav_turn_setup(g.ctx.curp, g.ctx.next, g.ctx.next2, &g.turns[1]);
    nav_course_full();
    float v[2] = {0.0f, 0.0f};
    pvt_get_vel_en(v);
    nav_velocity_words(v[0], v[1]);
    // Must come after nav_course_full, which the distance to go depends on. A negative distance
    // means the target is already behind the vehicle.
    g.road.behind = g.course.to_go < 0.0f ? 1 : 0;
}

} // namespace

nav_block &nav_g() {
    return g_nav;
}

nav_calc_bytes &nav_cb() {
    static nav_calc_bytes b;
    return b;
}

// Returns the block to its start values but keeps the three semaphores. Clearing them along with
// the rest would lose them, and nav_state_init would then create new ones.
void nav_state_reset() {
    nav_block &g = g_nav;
    // The list is freed before the block is overwritten, since its handle would be lost with it.
    if (g.ctx.handle != 0)
        tsk_mem_free(&g.ctx.handle);
    const tsk_sem sem = g.sem, turn_sem = g.turn_sem, calc_sem = g.calc_sem;
    g = nav_block{};
    g.sem = sem;
    g.turn_sem = turn_sem;
    g.calc_sem = calc_sem;
    g.follow = nav_follow_rec{0, NAV_NONE, UDB_RTE_NONE, 0, 1, 1, kStateNoWpt};
    g.road = nav_road_state{0,           NAV_NONE,    NAV_NONE, 2,        0,       UDB_RTE_NONE,
                            kStateNoWpt, kStateNoWpt, 0,        NAV_NONE, NAV_NONE};
    g.ctx.route = UDB_RTE_NONE;
    g.origin.lat = g.origin.lon = NAV_UNSET;
    g.origin.wpt = kStateNoWpt;
    g.origin_from_fix = 1;
    g.announce_arrival = 1;
    g.steer.pending_entry = NAV_NONE;
    g.arrival_radius = 100.0f;
}

// Each semaphore is created once, so a second call does just a reset. They must exist before
// nav_state_reset, which carries them over.
void nav_state_init() {
    nav_block &g = g_nav;
    if (g.sem.lock == nullptr)
        tsk_sem_create(&g.sem);
    if (g.turn_sem.lock == nullptr)
        tsk_sem_create(&g.turn_sem);
    if (g.calc_sem.lock == nullptr)
        tsk_sem_create(&g.calc_sem);
    nav_state_reset();
}

// On true the list pointer is fresh and, if take was set, the semaphore is held until
// nav_rte_unlock is called with the same choice. On false nothing is held and no unlock may
// follow. Callers that already hold the semaphore pass take as false.
bool nav_rte_lock(bool want, bool take) {
    nav_block &g = g_nav;
    if (!want)
        return false;
    // Before the semaphores are created the lock works without one.
    take = take && g.sem.lock != nullptr;
    if (take)
        tsk_sem_take(&g.sem);
    if (g.ctx.handle == 0) {
        if (take)
            tsk_sem_give(&g.sem);
        return false;
    }
    g.ctx.list = static_cast<nav_mnvr_type *>(tsk_mem_lock(g.ctx.handle));
    return true;
}

void nav_rte_unlock(bool give) {
    nav_block &g = g_nav;
    if (g.ctx.handle != 0)
        tsk_mem_check(g.ctx.handle);
    if (give && g.sem.lock != nullptr)
        tsk_sem_give(&g.sem);
}

// ---------------------------------------------------------------------------------------------
// Requests

namespace {

// A go-to of one waypoint; origin null keeps or takes the origin as take_from_fix says.
void go_to(std::uint16_t wpt, std::uint8_t announce, int take_from_fix, const utl_pos_sc *origin) {
    // Writes the request under the semaphore and wakes the task after giving it back. An absent
    // waypoint changes nothing.
    if (wpt == kStateNoWpt)
        return;
    nav_block &g = g_nav;
    {
        tsk_sem_hold hold(&g.sem);
        nav_follow_rec &f = g.follow;
        f.kind = 2;
        f.via = 0;
        f.dest = wpt;
        // If the waypoint is a via of the route being followed, the request becomes kind 1, so
        // that guidance can carry on along the route from there. Otherwise it stays kind 2,
        // straight to one waypoint.
        if (f.route != UDB_RTE_NONE) {
            const rte_hdr h(f.route);
            const std::uint16_t via = find_via(h, wpt);
            if (via != NAV_NONE) {
                f.kind = 1;
                f.via = via;
            }
        }
        set_request(f);
        g.announce_arrival = announce;
        // A negative value leaves the flag as it is. With 1 the set-up takes the vehicle's
        // position as the origin; with 0 it keeps the origin written below.
        if (take_from_fix >= 0)
            g.origin_from_fix = static_cast<std::uint8_t>(take_from_fix);
        if (origin != nullptr) {
            utl_pos_radf r{};
            utl_cnvt_run(UTL_CNVT_POS_F, &r, origin, UTL_TO_DISPLAY);
            g.origin.lat = r.lat;
            g.origin.lon = r.lon;
        } else if (pvt_get_fix_type() < 2) {
            g.origin.lat = g.origin.lon = NAV_UNSET;
        }
    }
    wake_main();
}

} // namespace

void nav_rte_go_via(std::uint16_t wpt) {
    go_to(wpt, 1, 1, nullptr);
}

// The origin flag is 0 here, so nav_setup_direct keeps the given position and does not replace it
// with the fix.
void nav_rte_set_goto_pos(std::uint16_t wpt, const utl_pos_sc *origin) {
    go_to(wpt, 1, 0, origin);
}

// Turns the arrival announcement off and leaves the choice of origin as the previous request set
// it.
void nav_rte_go_quiet(std::uint16_t wpt) {
    go_to(wpt, 0, -1, nullptr);
}

void nav_rte_follow_from_via(std::uint16_t via) {
    nav_block &g = g_nav;
    {
        tsk_sem_hold hold(&g.sem);
        nav_follow_rec &f = g.follow;
        // Request 86 takes a via index in the first word and answers with its waypoint in the
        // second. The second is preset to none, which stays when no route is followed.
        std::uint16_t arg[2] = {via, kStateNoWpt};
        if (f.route != UDB_RTE_NONE)
            udb_rte_get(86, f.route, arg);
        f.kind = 1;
        f.via = via;
        f.dest = arg[1];
        set_request(f);
        g.announce_arrival = 1;
        g.origin_from_fix = 1;
    }
    wake_main();
}

// The request names no route, no via and no waypoint and has kind 0, so the next set-up finds
// nothing to follow.
void nav_rte_request_recalc() {
    nav_block &g = g_nav;
    {
        tsk_sem_hold hold(&g.sem);
        g.follow.kind = 0;
        g.follow.via = NAV_NONE;
        g.follow.dest = kStateNoWpt;
        g.follow.route = UDB_RTE_NONE;
        set_request(g.follow);
    }
    wake_main();
}

// No destination or via is named yet: nav_setup_load_place picks the nearest leg and fills both
// in.
void nav_go_saved_rte(std::uint8_t route) {
    if (route == UDB_RTE_NONE)
        return;
    nav_block &g = g_nav;
    {
        tsk_sem_hold hold(&g.sem);
        g.follow.kind = 3;
        g.follow.route = route;
        g.follow.dest = kStateNoWpt;
        g.follow.via = NAV_NONE;
        set_request(g.follow);
        g.announce_start = 1;
    }
    wake_main();
}

void nav_stop_following() {
    nav_block &g = g_nav;
    {
        tsk_sem_hold hold(&g.sem);
        nav_follow_rec &f = g.follow;
        // Acts on a go-to or a via that was asked for. Other kinds return here with no request and
        // no wake-up.
        if (f.kind != 1 && f.kind != 2)
            return;
        // When a route is still named, the route itself is followed again from the nearest leg;
        // otherwise guidance has nothing left to follow.
        f.kind = f.route == UDB_RTE_NONE ? 0 : 3;
        f.dest = kStateNoWpt;
        f.via = NAV_NONE;
        set_request(f);
    }
    wake_main();
}

// ---------------------------------------------------------------------------------------------
// Getters (the four fields of what is followed are read without the semaphore: the user-data
// stores ask for them while they hold their own lock)

std::uint8_t nav_state_rte_idx() {
    return g_nav.follow.route;
}
std::uint8_t nav_state_rte_kind() {
    return g_nav.follow.kind;
}
std::uint16_t nav_state_dest_wpt() {
    return g_nav.follow.dest;
}
std::uint16_t nav_state_cur_via() {
    return g_nav.follow.via;
}

// The route's final destination, not the point guidance heads for next: the last entry of the
// maneuver list, else the last via of the followed route. The route store is read after the
// semaphore is given back, since its own lock is held by callers of the follow record's getters.
std::uint16_t nav_state_dest_wpt_idx() {
    nav_block &g = g_nav;
    std::uint8_t route = UDB_RTE_NONE;
    {
        tsk_sem_hold hold(&g.sem);
        const std::uint16_t n = g.road.count;
        // The live list is preferred, as it matches what guidance uses. Both 0 and 1501 mean there
        // is no list, and n - 1 would then be no valid index.
        if (g.ctx.handle != 0 && n != 0 && n != NAV_NONE) {
            const auto *list = static_cast<const nav_mnvr_type *>(tsk_mem_lock(g.ctx.handle));
            const std::uint16_t wpt = list != nullptr ? list[n - 1].wpt : kStateNoWpt;
            tsk_mem_check(g.ctx.handle);
            return wpt;
        }
        route = g.follow.route;
    }
    std::uint16_t count = 0;
    if (route == UDB_RTE_NONE || udb_rte_get(87, route, &count) != UDB_OK || count == 0)
        return kStateNoWpt;
    // The count comes from request 87, so with 5 vias the last one asked for is index 4.
    std::uint16_t io[2] = {static_cast<std::uint16_t>(count - 1), kStateNoWpt};
    if (udb_rte_get(86, route, io) != UDB_OK)
        return kStateNoWpt;
    return io[1];
}

std::uint16_t nav_state_last_mnvr_idx() {
    tsk_sem_hold hold(&g_nav.sem);
    const std::uint16_t n = g_nav.road.mnvr_count;
    return n == 0 || n == NAV_NONE ? NAV_NONE : static_cast<std::uint16_t>(n - 1);
}

bool nav_calc_is_active() {
    tsk_sem_hold hold(&g_nav.sem);
    return nav_cb().running.load() != 0;
}

std::uint8_t nav_calc_get_status() {
    tsk_sem_hold hold(&g_nav.sem);
    return nav_cb().waiting.load();
}

void nav_calc_cancel() {
    nav_cb().cancel = 1;
    // The exchange reads and clears the waiting mark in one step, so when two callers cancel at
    // once, one of them sends the end event.
    if (nav_cb().waiting.exchange(0) == 1) {
        const std::uint8_t cancelled = 5;
        vpm_event_arg(VPM_EVT_CALC_END, &cancelled);
    }
}

std::uint16_t nav_state_next_via_ord() {
    tsk_sem_hold hold(&g_nav.sem);
    // While a request waits for its set-up, the stored ordinal still belongs to the old target, so
    // none is reported.
    if (g_nav.road.mode == 0 || g_nav.follow.not_ready)
        return NAV_NONE;
    return g_nav.road.mnvr_ord;
}

std::uint16_t nav_road_get_cur_mnvr_wpt() {
    nav_block &g = g_nav;
    std::uint16_t wpt = kStateNoWpt;
    if (!nav_rte_lock(true, true))
        return wpt;
    // Modes 3 and 4 are the ones that follow a list by maneuvers. The index is checked against the
    // count before the list is read, which also covers the value for none.
    if ((g.road.mode == 3 || g.road.mode == 4) && !g.follow.not_ready &&
        g.road.mnvr_entry < g.road.count)
        wpt = g.ctx.list[g.road.mnvr_entry].wpt;
    nav_rte_unlock(true);
    return wpt;
}

void nav_lock() {
    if (g_nav.sem.lock != nullptr)
        tsk_sem_take(&g_nav.sem);
}

void nav_unlock() {
    if (g_nav.sem.lock != nullptr)
        tsk_sem_give(&g_nav.sem);
}

bool nav_get_approach_flag() {
    return g_nav.arrived != 0;
}

// True once the next turn has been announced, or while the arrived mark is set and the target
// still lies ahead.
bool nav_is_approaching() {
    nav_block &g = g_nav;
    if (g.next_turn_announced)
        return true;
    tsk_sem_hold hold(&g.sem);
    return g.arrived && g.course.to_go > 0.0f;
}

bool nav_rte_has_via_pt(const udb_rte_rec *rec, std::uint16_t count) {
    for (std::uint16_t i = 0; i < count; ++i)
        if (dbm_wpt_get_kind(rec->vias[i]) == 10)
            return true;
    return false;
}

// Types 22 and 23 pass this test, yet whether they are really shown depends on the lengths around
// them, which nav_road_fill and nav_setup_saved_mnvrs decide for themselves.
bool nav_rte_road_pt_kind_shown(std::uint8_t type) {
    return type != 0 && type != 11 && type != 20 && type != 21 && type != 26;
}

// ---------------------------------------------------------------------------------------------
// The origin of a direct go-to (tag 0x112E: two f32 radians)

bool nav_rte_origin_load() {
    nav_block &g = g_nav;
    float words[2] = {NAV_UNSET, NAV_UNSET};
    nvm_chunk_ref ref = nullptr;
    std::uint32_t n = nvm_read(kOriginTag, words, sizeof words, &ref);
    if (n == NVM_NONE)
        n = 0;
    const bool unset = words[0] == NAV_UNSET && words[1] == NAV_UNSET;
    // Exactly 8 bytes must have been read. Both words unset is a valid stored state; otherwise
    // latitude must lie within a quarter circle and longitude within half a circle, and values
    // that are not finite are refused before they reach any geometry.
    const bool ok =
        n == sizeof words &&
        (unset || (std::isfinite(words[0]) && std::isfinite(words[1]) &&
                   std::fabs(words[0]) <= kStatePi / 2 && std::fabs(words[1]) <= kStatePi));
    if (!ok) {
        g.origin.lat = g.origin.lon = NAV_UNSET;
        // Data that was there but unusable is overwritten with the unset pair, so the next load
        // accepts it. With nothing stored, nothing is written.
        if (n != 0) {
            err_log("Navigation: stored origin of %u bytes out of range, unset\r\n",
                    static_cast<unsigned>(n));
            const float none[2] = {NAV_UNSET, NAV_UNSET};
            nvm_chunk_ref w = nullptr;
            nvm_get(kOriginTag, &w);
            nvm_write(kOriginTag, none, sizeof none, &w);
        }
        return false;
    }
    g.origin.lat = words[0];
    g.origin.lon = words[1];
    return true;
}

void nav_rte_origin_save() {
    const float words[2] = {g_nav.origin.lat, g_nav.origin.lon};
    nvm_chunk_ref ref = nullptr;
    // The existing entry is looked up first, so that the write gets its reference.
    nvm_get(kOriginTag, &ref);
    nvm_write(kOriginTag, words, sizeof words, &ref);
}

void nav_rte_origin_delete() {
    nvm_chunk_ref ref = nullptr;
    if (nvm_get(kOriginTag, &ref) != NVM_NONE && ref != nullptr)
        nvm_delete(ref);
}

// ---------------------------------------------------------------------------------------------
// Set-up

void nav_list_geometry(nav_mnvr_type *list, std::uint16_t count) {
    // Positions must already be filled in. Lengths, headings, turns and flags are all overwritten,
    // and each entry becomes a shown via, so this suits plain routes and not road routes.
    for (std::uint16_t i = 0; i < count; ++i) {
        list[i].leg_len = 0.0f;
        list[i].heading = 0.0f;
        list[i].turn = 0.0f;
        list[i].flags = NAV_MNVR_VIA | NAV_MNVR_SHOWN;
    }
    for (std::uint16_t i = 1; i < count; ++i) {
        const utl_pos_radf a{list[i - 1].lat, list[i - 1].lon}, b{list[i].lat, list[i].lon};
        nav_dir start{};
        list[i].leg_len = nav_geo_leg(&a, &b, &start, nullptr);
        // A leg's length goes to the entry where it ends and its starting course to the entry
        // where it begins. The last entry thus keeps heading 0.
        list[i - 1].heading = std::atan2(start.east, start.north);
    }
    // Turns need a second loop, because the heading of entry i is known once the leg after it is
    // measured. Going east (pi / 2) and then north (0) gives -pi / 2, a left turn. The first and
    // last entries have no turn.
    for (std::uint16_t i = 1; i + 1 < count; ++i)
        list[i].turn = nav_wrap_pi(list[i].heading - list[i - 1].heading);
}

// Sets up a go-to, either to a via of a route (kind 1) or to one waypoint as a list of its own. It
// reads the copied request, so a new request arriving meanwhile does not change it halfway.
void nav_setup_direct() {
    nav_block &g = g_nav;
    const nav_follow_rec &c = g.copy;
    // Kind 1 names a saved route and a via: the route's points are placed as for kind 0 and 3
    // first, then the target is the via asked for.
    if (c.kind == 1) {
        g.road.mode = 1;
        g.road.route = c.route;
        g.ctx.route = c.route;
        g.ctx.loaded = g.ctx.geo_done = 0;
        const rte_hdr h(c.route);
        std::uint16_t count = h.count;
        if (h.rec == nullptr)
            err_log("Navigation: route %u cannot be read\r\n", static_cast<unsigned>(c.route));
        // The via is tested before memory is taken, since it becomes the index of the current
        // entry. On failure the mode is 0, the count 0 and the current index none.
        if (count == 0 || c.via >= count || !alloc_list(count)) {
            g.road.mode = 0;
            count = 0;
        } else {
            for (std::uint16_t i = 0; i < count; ++i) {
                nav_mnvr_type &e = g.ctx.list[i];
                e.wpt = h.rec->vias[i];
                // The new list was zeroed, so an entry without a position stays at 0, 0 and names
                // no waypoint. It keeps its place so that via indices still fit.
                if (!wpt_pos(e.wpt, &e.lat, &e.lon))
                    e.wpt = kStateNoWpt;
            }
            nav_list_geometry(g.ctx.list, count);
            g.ctx.loaded = g.ctx.geo_done = 1;
        }
        g.road.count = count;
        g.road.cur = count == 0 ? NAV_NONE : c.via.load();
    } else {
        g.road.mode = 2;
        g.road.route = UDB_RTE_NONE;
        g.ctx.route = UDB_RTE_NONE;
        nav_mnvr_type dest{};
        dest.wpt = c.dest;
        if (c.dest == kStateNoWpt || !wpt_pos(c.dest, &dest.lat, &dest.lon) || !alloc_list(1)) {
            g.road.mode = 0;
            g.road.count = NAV_NONE;
            g.road.cur = NAV_NONE;
            // The failure is reported in the follow record, but not over a request that has come
            // in since.
            tsk_sem_hold hold(&g.sem);
            if (!g.follow.pending) {
                g.follow.kind = 0;
                g.follow.dest = kStateNoWpt;
                g.follow.via = NAV_NONE;
            }
        } else {
            dest.flags = NAV_MNVR_VIA | NAV_MNVR_SHOWN;
            g.ctx.list[0] = dest;
            g.ctx.loaded = g.ctx.geo_done = 1;
            g.road.count = 1;
            g.road.cur = 0;
        }
    }
    if (g.road.mode != 0) {
        g.road.tgt_wpt = g.ctx.list[g.road.cur].wpt;
        // The first entry has no waypoint before it, so the leg is said to come from none.
        g.road.from_wpt = g.road.cur >= 1 ? g.ctx.list[g.road.cur - 1].wpt : kStateNoWpt;
    }
    clear_setup_flags();
    // Keeping a given origin holds for one set-up: the flag goes back to 1, so the next one starts
    // from the fix again unless told otherwise. An origin taken from the fix is also stored, so it
    // can be loaded later.
    if (!g.origin_from_fix) {
        g.origin_from_fix = 1;
    } else {
        g.origin.lat = g.fix_pos.lat;
        g.origin.lon = g.fix_pos.lon;
        nav_rte_origin_save();
        vpm_event(VPM_EVT_NEW_ROUTE);
    }
    // The leg to the target starts at the origin, not at the via before it, even when the target
    // is a via in the middle of a route.
    g.ctx.prev = &g.origin;
    if (g.road.mode != 0 && nav_rte_lock(true, false)) {
        if (g.road.mode == 1) {
            // Slots 2 and 3 are filled under the same conditions that set_next_ptrs uses to point
            // at them, so those pointers lead to fresh entries.
            if (g.road.cur + 2u <= g.road.count)
                g.ctx.win[2] = g.ctx.list[g.road.cur + 1];
            if (g.road.cur + 3u <= g.road.count)
                g.ctx.win[3] = g.ctx.list[g.road.cur + 2];
        }
        g.ctx.win[1] = g.ctx.list[g.road.cur];
        g.ctx.curp = &g.ctx.win[1];
        after_setup();
        nav_rte_unlock(false);
    } else {
        g.ctx.curp = nullptr;
        after_setup();
    }
}

// Returns the index of the entry at the end of the nearest leg, so 3 means the leg from entry 2 to
// entry 3. A list of one point gives 0 and an empty one gives none, and nav_setup_load_place
// treats both as no place on the route.
std::uint16_t nav_nearest_leg(const utl_pos_radf *p) {
    const nav_block &g = g_nav;
    const nav_mnvr_type *l = g.ctx.list;
    const std::uint16_t count = g.road.count == NAV_NONE ? 0 : g.road.count;
    if (l == nullptr || count == 0)
        return NAV_NONE;
    auto pos = [&](std::uint16_t i) { return utl_pos_radf{l[i].lat, l[i].lon}; };
    std::uint16_t n = NAV_NONE, leg = NAV_NONE;
    float best_pt = 0.0f, best_leg = 0.0f;
    for (std::uint16_t i = 0; i < count; ++i) {
        const utl_pos_radf q = pos(i);
        const float d = nav_geo_flat_vec(p, &q, nullptr);
        if (n == NAV_NONE || d < best_pt) {
            n = i;
            best_pt = d;
        }
        if (i == 0)
            continue;
        const utl_pos_radf a = pos(i - 1);
        nav_seg_proj proj{};
        nav_geo_seg_proj(&a, &q, p, &proj);
        // A leg competes when the vehicle projects onto the leg itself, not beyond its ends; what
        // counts then is the distance to the side.
        if (proj.state == 1 && (leg == NAV_NONE || std::fabs(proj.cross) < best_leg)) {
            leg = i;
            best_leg = std::fabs(proj.cross);
        }
    }
    // A vehicle 5 m beside leg 3 and 40 m from the nearest point is on leg 3. If no leg is closer
    // than the nearest point, that point decides between the legs that meet there.
    if (leg != NAV_NONE && best_leg < best_pt)
        return leg;
    if (n == 0 && count >= 2)
        return 1;
    if (n == NAV_NONE || n == count - 1)
        return n;
    nav_seg_proj in{};
    // The first and last points have been dealt with above, so n - 1 and n + 1 both lie in the
    // list.
    const utl_pos_radf a = pos(n - 1), b = pos(n), c = pos(n + 1);
    nav_geo_seg_proj(&a, &b, p, &in);
    // Past the end of the leg into n the vehicle belongs to the next leg, and before its start it
    // still belongs to this one. Beside it, the outgoing leg wins if it is closer.
    if (in.state == 2)
        return n + 1;
    if (in.state == 0)
        return n;
    nav_seg_proj out{};
    nav_geo_seg_proj(&b, &c, p, &out);
    return out.state == 1 && std::fabs(out.cross) < std::fabs(in.cross) ? n + 1 : n;
}

// Loads a saved route if needed, places the vehicle on its nearest leg and makes that the current
// one. Mode ends as 3 when a place was found and as 0 otherwise.
void nav_setup_load_place() {
    nav_block &g = g_nav;
    const nav_follow_rec &c = g.copy;
    g.road.mode = c.kind;
    g.road.route = c.route;
    // The list is reused when the same route is already in memory and no reload was asked for.
    // Then just the placing below is done again.
    const bool skip = g.ctx.route == c.route && !c.reload && g.ctx.handle != 0;
    if (!skip) {
        g.road.cur = NAV_NONE;
        g.road.count = NAV_NONE;
        g.road.behind = 2;
        g.road.from_wpt = g.road.tgt_wpt = kStateNoWpt;
        g.ctx.route = c.route;
        g.ctx.loaded = g.ctx.geo_done = 0;
        std::uint16_t count = 0;
        const rte_hdr h(c.route);
        if (c.route != UDB_RTE_NONE) {
            if (h.rec == nullptr)
                err_log("Navigation: route %u cannot be read\r\n", static_cast<unsigned>(c.route));
            else
                count = h.count;
        }
        g.ctx.road_route = 0;
        if (count > 0 && !alloc_list(count))
            count = 0;
        // If the new route gives no points, the old list must go too, or its entries would stand
        // beside a count of 0.
        if (count == 0 && g.ctx.handle != 0) {
            g.ctx.list = nullptr;
            tsk_mem_free(&g.ctx.handle);
        }
        for (std::uint16_t i = 0; i < count; ++i) {
            nav_mnvr_type &e = g.ctx.list[i];
            e.wpt = h.rec->vias[i];
            if (!wpt_pos(e.wpt, &e.lat, &e.lon)) {
                e.wpt = kStateNoWpt;
                e.lat = e.lon = 0.0f;
            }
        }
        g.road.count = count;
        g.ctx.loaded = count > 0;
        if (count > 0) {
            nav_list_geometry(g.ctx.list, count);
            g.ctx.geo_done = 1;
        }
    }
    g.ctx.prev = g.ctx.curp = g.ctx.next = g.ctx.next2 = nullptr;
    std::uint16_t at = NAV_NONE;
    const std::uint16_t count = g.road.count == NAV_NONE ? 0 : g.road.count;
    if (count >= 2 && nav_rte_lock(true, false)) {
        at = nav_nearest_leg(&g.fix_pos);
        // Index 0 would have no start point for its leg, so it counts as not placed.
        if (at == 0 || at == NAV_NONE) {
            at = NAV_NONE;
        } else {
            g.road.cur = at;
            // The window begins one entry earlier, so that slot 0 is the start of the leg and slot
            // 1 its target: at 2 fills it with entries 1 to 4.
            fill_window(static_cast<std::uint16_t>(at - 1));
            g.road.from_wpt = g.ctx.win[0].wpt;
            g.road.tgt_wpt = g.ctx.win[1].wpt;
            g.ctx.prev = &g.ctx.win[0];
            g.ctx.curp = &g.ctx.win[1];
        }
        nav_rte_unlock(false);
    }
    g.road.mode = at == NAV_NONE ? 0 : 3;
    {
        tsk_sem_hold hold(&g.sem);
        // The mode, target and index found are made visible to the getters here, unless a newer
        // request is waiting whose fields must be kept.
        if (!g.follow.pending) {
            g.follow.kind = g.road.mode;
            g.follow.dest = g.road.mode == 0 ? kStateNoWpt : g.road.tgt_wpt;
            g.follow.via = g.road.mode == 0 ? NAV_NONE : g.road.cur;
        }
    }
    clear_setup_flags();
    g.announce_arrival = 1;
    if (g.road.mode != 0 && nav_rte_lock(true, false)) {
        after_setup();
        nav_rte_unlock(false);
    } else {
        after_setup();
    }
}

// Works out afresh which entries are shown, and finds the maneuver ahead of the vehicle both as a
// list entry and as its number among the shown ones. Waypoints are taken again from the stored
// route as far as that reaches.
void nav_setup_saved_mnvrs() {
    nav_block &g = g_nav;
    if (g.road.count == NAV_NONE || !nav_rte_lock(true, true))
        return;
    const std::uint16_t count = g.road.count;
    const rte_hdr h(g.road.route);
    std::uint16_t shown = 0, ord = NAV_NONE, entry = NAV_NONE;
    for (std::uint16_t i = 0; i < count; ++i) {
        nav_mnvr_type &e = g.ctx.list[i];
        if (h.rec != nullptr && i < h.count)
            e.wpt = h.rec->vias[i];
        const bool road_pt = e.wpt != kStateNoWpt && dbm_wpt_get_kind(e.wpt) == 10;
        e.flags = 0;
        if (!road_pt) {
            e.flags = NAV_MNVR_VIA | NAV_MNVR_SHOWN;
        } else if (nav_rte_road_pt_kind_shown(e.mnvr_type)) {
            bool show = true;
            // Type 23 depends on the leg after it and type 22 on the leg that ends at it. A leg of
            // 1 m or less has been merged, so its point is no maneuver of its own.
            if (e.mnvr_type == 23)
                show = i + 1 < count && g.ctx.list[i + 1].leg_len > 1.0f;
            else if (e.mnvr_type == 22)
                show = e.leg_len > 1.0f;
            if (show)
                e.flags = NAV_MNVR_SHOWN;
        }
        if (e.flags & NAV_MNVR_SHOWN) {
            // The first shown entry at or after the current one is the next maneuver. With entries
            // 0, 2 and 5 shown and the current one 3, the entry is 5 and its number 2, counted
            // from 0.
            if (entry == NAV_NONE && g.road.cur != NAV_NONE && i >= g.road.cur) {
                entry = i;
                ord = shown;
            }
            ++shown;
        }
    }
    // When no maneuver lies ahead, the last entry becomes it, so there is still a target to
    // report.
    if (entry == NAV_NONE && count > 0) {
        g.ctx.list[count - 1].flags |= NAV_MNVR_SHOWN;
        ord = shown;
        entry = static_cast<std::uint16_t>(count - 1);
        ++shown;
    }
    g.road.mnvr_count = shown;
    g.road.mnvr_ord = ord;
    g.road.mnvr_entry = entry;
    nav_rte_unlock(true);
}

// ---------------------------------------------------------------------------------------------
// Steps of the current target

void nav_step_target(bool forward) {
    // Moves the current entry by one without checking the range: nav_rte_step_next and
    // nav_rte_step_prev make sure first that the new index lies in the list.
    nav_block &g = g_nav;
    if (!nav_rte_lock(true, true))
        return;
    if (g.ctx.curp != nullptr) {
        // The filter is turned to the heading of the old target at unchanged speed, so steering
        // starts the new leg along the route and not along the old course.
        g.filter.heading = g.ctx.curp->heading;
        g.filter.vel = nav_dir{g.filter.estimate * std::sin(g.filter.heading),
                               g.filter.estimate * std::cos(g.filter.heading)};
    }
    const std::uint16_t cur = forward ? static_cast<std::uint16_t>(g.road.cur + 1)
                                      : static_cast<std::uint16_t>(g.road.cur - 1);
    g.road.cur = cur;
    g.road.tgt_wpt = g.ctx.list[cur].wpt;
    g.road.from_wpt = cur >= 2 ? g.ctx.list[cur - 1].wpt : kStateNoWpt;
    g.road.mode = 3;
    if (!g.follow.pending) {
        g.follow.kind = 3;
        g.follow.via = cur;
        g.follow.dest = g.road.tgt_wpt;
    }
    g.next_turn_announced = g.arrived = 0;
    // The slots move in the direction that frees each one before it is written. Starting from the
    // other end would copy one entry through the whole window. The slot that opens up is filled
    // from the list if an entry exists there.
    if (forward) {
        g.ctx.win[0] = g.ctx.win[1];
        g.ctx.win[1] = g.ctx.win[2];
        g.ctx.win[2] = g.ctx.win[3];
        if (cur + 3u <= g.road.count)
            g.ctx.win[3] = g.ctx.list[cur + 2];
    } else {
        g.ctx.win[3] = g.ctx.win[2];
        g.ctx.win[2] = g.ctx.win[1];
        g.ctx.win[1] = g.ctx.win[0];
        if (cur >= 1)
            g.ctx.win[0] = g.ctx.list[cur - 1];
    }
    // The origin of a go-to stays the start of its first leg; a placed route starts legs at the
    // window's previous slot.
    if (g.ctx.prev != &g.origin || cur >= 1)
        g.ctx.prev = &g.ctx.win[0];
    g.ctx.curp = &g.ctx.win[1];
    set_next_ptrs();
    nav_rte_unlock(true);
    // Once the target has moved beyond the maneuver's entry, that maneuver is done: the next one
    // becomes current, its announcement marks are cleared and it is announced as new.
    if (g.road.mnvr_entry != NAV_NONE && cur > g.road.mnvr_entry) {
        ++g.road.mnvr_ord;
        g.road.mnvr_entry =
            g.road.mode == 4 ? nav_road_via_to_mnvr(g.road.mnvr_ord) : g.road.mnvr_ord;
        g.next_turn_announced = g.arrived = g.prepare_announced = 0;
        g.announce_new_mnvr = 1;
    }
    nav_course_full();
    g.steer.restart = 1;
    vpm_event(kEvtTargetStep);
}

bool nav_rte_step_next() {
    nav_block &g = g_nav;
    // The turn semaphore is held for the whole step and taken before the navigation semaphore, so
    // both step functions use the same order. The navigation semaphore is given back in between,
    // because nav_step_target takes it for itself.
    tsk_sem_hold turn(&g.turn_sem);
    {
        tsk_sem_hold hold(&g.sem);
        // Mode 2 has just one waypoint and so no next entry. A step from the last entry is refused
        // as well, which keeps the index inside the list.
        if ((g.advance != 1 && g.advance != 2) || g.road.mode == 0 || g.road.mode == 2 ||
            g.road.cur == NAV_NONE || g.road.cur + 1 >= g.road.count ||
            g.road.route == UDB_RTE_BUILD)
            return false;
    }
    nav_step_target(true);
    tsk_sem_hold hold(&g.sem);
    // What was the turn after next is now the next turn, so it is moved over, and just the one
    // after it has to be set up.
    g.turns[0] = g.turns[1];
    nav_turn_setup(g.ctx.curp, g.ctx.next, g.ctx.next2, &g.turns[1]);
    return true;
}

bool nav_rte_step_prev() {
    nav_block &g = g_nav;
    tsk_sem_hold turn(&g.turn_sem);
    {
        tsk_sem_hold hold(&g.sem);
        // Unlike a step forward this needs mode 3 or 4, as a go-to has no leg behind its origin.
        // Entry 0 cannot go back.
        if ((g.advance != 1 && g.advance != 2) || g.road.mode <= 2 || g.road.cur == NAV_NONE ||
            g.road.cur == 0 || g.road.route == UDB_RTE_BUILD)
            return false;
    }
    nav_step_target(false);
    tsk_sem_hold hold(&g.sem);
    // The reverse of the forward step: the current turn becomes the following one, and the turn at
    // the new target is set up.
    g.turns[1] = g.turns[0];
    nav_turn_setup(g.ctx.prev, g.ctx.curp, g.ctx.next, &g.turns[0]);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Route edits

void nav_rte_resync() {
    // Finds the followed waypoint again after vias were inserted or removed, then asks for a fresh
    // set-up. Calculated routes (kind 4) are not changed here. The task is woken in either case.
    nav_block &g = g_nav;
    if (nav_rte_lock(true, true)) {
        nav_follow_rec &f = g.follow;
        if (f.kind >= 1 && f.kind <= 3 && f.route != UDB_RTE_NONE) {
            set_request(f);
            const rte_hdr h(f.route);
            if (h.rec == nullptr)
                err_log("Navigation: route %u cannot be read\r\n", static_cast<unsigned>(f.route));
            auto via_is = [&](std::uint32_t i) {
                return h.rec != nullptr && i < h.count && h.rec->vias[i] == f.dest;
            };
            if (f.kind == 1) {
                if (!via_is(f.via)) {
                    // A single insertion or removal before the target shifts it by one, so the
                    // neighbours are tried before the whole route is searched. A target at via 3
                    // is at 4 after an insertion at 1. This also picks the nearer one when a
                    // waypoint occurs twice.
                    if (via_is(f.via + 1u))
                        ++f.via;
                    else if (f.via > 0 && via_is(f.via - 1u))
                        --f.via;
                    else {
                        // If the waypoint has left the route it is still the destination, now as a
                        // plain go-to.
                        f.kind = 2;
                        f.via = 0;
                        const std::uint16_t v = find_via(h, f.dest);
                        if (v != NAV_NONE) {
                            f.kind = 1;
                            f.via = v;
                        }
                    }
                }
            } else if (f.kind == 2) {
                const std::uint16_t v = find_via(h, f.dest);
                if (v != NAV_NONE) {
                    f.kind = 1;
                    f.via = v;
                }
            } else if (h.count < 2) {
                // A route with fewer than two vias has no leg to follow, so guidance ends.
                f.kind = 0;
                f.via = NAV_NONE;
                f.dest = kStateNoWpt;
            }
            g.announce_arrival = 1;
        }
        nav_rte_unlock(true);
    }
    wake_main();
}

void nav_road_rename_wpt(const nav_wpt_rename *r) {
    nav_block &g = g_nav;
    // One hold covers the whole swap, so no reader sees the old waypoint in one place and the new
    // one in another. The list lock below is therefore told not to take the semaphore again.
    tsk_sem_hold hold(&g.sem);
    if (r == nullptr || r->route != g.follow.route)
        return;
    auto swap = [&](std::uint16_t &w) {
        if (w == r->old_wpt)
            w = r->new_wpt;
    };
    if (nav_rte_lock(true, false)) {
        for (std::uint16_t i = 0; g.road.count != NAV_NONE && i < g.road.count; ++i)
            swap(g.ctx.list[i].wpt);
        nav_rte_unlock(false);
    }
    // The window holds copies of list entries, not pointers into the list, so it needs the swap
    // too.
    for (nav_mnvr_type &w : g.ctx.win)
        swap(w.wpt);
    swap(g.road.from_wpt);
    swap(g.road.tgt_wpt);
    if (g.follow.dest == r->old_wpt) {
        g.follow.dest = r->new_wpt;
        // The stored resume data names the destination as well and has to follow the change, or a
        // later resume would look for the old waypoint.
        nav_resume_set_dest(r->new_wpt);
    }
}

// ---------------------------------------------------------------------------------------------
// Calculated routes

void nav_setup_road() {
    // Sets up a calculated route, or a plain one followed the same way. Mode is 0 from the start
    // and stays so on each early return, so a failed set-up leaves nothing to follow.
    nav_block &g = g_nav;
    g.road.mode = 0;
    g.road.route = g.copy.route;
    g.road.cur = g.road.count = NAV_NONE;
    g.road.behind = 2;
    g.road.from_wpt = g.road.tgt_wpt = kStateNoWpt;
    g.ctx.prev = g.ctx.curp = g.ctx.next = g.ctx.next2 = nullptr;
    g.ctx.road_route = 0;
    g.ctx.loaded = g.ctx.geo_done = 0;
    g.ctx.route = g.copy.route;
    const rte_hdr h(g.copy.route);
    // One point makes no leg to follow: the vehicle would be placed past the list's end.
    if (h.rec == nullptr || h.count < 2) {
        if (h.rec == nullptr)
            tsk_assert_warn(__FILE__, __LINE__);
        return;
    }
    bool missing = false;
    const bool road = nav_road_is_road(h.rec, h.count, &missing);
    if (road && missing) {
        // A map of the route is not loaded: its key points are followed leg by leg.
        nav_road_keypoints(h.rec, h.count, NAV_NONE);
        // The shortened route now stands in the active slot, and this posts a new request of kind
        // 3 for it. This set-up then ends without a list, and the next one places the vehicle on
        // the shortened route.
        nav_go_saved_rte(UDB_RTE_ACTIVE);
        g.road_events = 2;
        return;
    }
    // From here on the semaphore is held, so each way out below has to unlock it.
    if (!alloc_list(h.count) || !nav_rte_lock(true, true))
        return;
    std::uint16_t shown = h.count;
    if (road) {
        shown = nav_road_fill(g.ctx.list, h.rec, h.count);
        g.ctx.road_route = 1;
        // The route's time as its legs add up.
        float total = 0.0f;
        for (std::uint16_t i = 0; i < h.count; ++i)
            total += g.ctx.list[i].leg_time;
        auto rec = std::make_unique<udb_rte_rec>(*h.rec);
        rec->time = static_cast<std::uint32_t>(total);
        // The time is cut to a whole number and written back if it differs, so loading an
        // unchanged route again does not rewrite the store.
        if (rec->time != h.rec->time && udb_rte_put(72, g.copy.route, rec.get()) != UDB_OK)
            tsk_assert_warn(__FILE__, __LINE__);
    } else {
        for (std::uint16_t i = 0; i < h.count; ++i) {
            nav_mnvr_type &e = g.ctx.list[i];
            e.wpt = h.rec->vias[i];
            if (!wpt_pos(e.wpt, &e.lat, &e.lon))
                e.wpt = kStateNoWpt;
        }
        nav_list_geometry(g.ctx.list, h.count);
    }
    g.road.count = h.count;
    g.ctx.loaded = g.ctx.geo_done = 1;
    g.road.mnvr_count = shown;
    if (road) {
        // Road following places the vehicle on the route.
        g.fol.alarm = g.fol.quiet_rejoin = 0;
        nav_road_start();
        // If the vehicle could not be placed, there is no current leg for after_setup to work on.
        // The list stays loaded, and the load is still marked in road_events.
        if (g.road.mode != 4) {
            nav_rte_unlock(true);
            g.road_events = 1;
            return;
        }
    } else {
        // A plain list is not matched to the vehicle's position: it starts on the leg from entry 0
        // to entry 1. At least two vias were ensured above, so entry 1 exists.
        g.road.mode = 4;
        g.road.cur = 1;
        fill_window(0);
        g.ctx.prev = &g.ctx.win[0];
        g.ctx.curp = &g.ctx.win[1];
        g.road.from_wpt = g.ctx.win[0].wpt;
        g.road.tgt_wpt = g.ctx.win[1].wpt;
        // Every via of a plain list is a maneuver.
        g.road.mnvr_ord = 1;
        g.road.mnvr_entry = 1;
        if (!g.follow.pending) {
            g.follow.kind = 4;
            g.follow.via = 1;
            // For kind 4 the destination is the end of the route, whereas kind 3 names the target
            // of the current leg.
            g.follow.dest = g.ctx.list[h.count - 1].wpt;
        }
    }
    after_setup();
    nav_rte_unlock(true);
    g.road_events = 1;
}
