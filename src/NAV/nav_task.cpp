// "NAV main": serialises the navigation's work. Event bits bring follow requests, fixes and
// changes of the fix state; its queue brings route requests, which it calculates at once or, from
// the vehicle's position, once the receiver gives a good enough fix.

#include "NAV/nav_fix_wait.h"
#include "NAV/nav_int.h"

#include "DBM/dbm.h"
#include "PVT/pvt.h"
#include "SYS/sys.h"
#include "UDB/udb.h"
#include "UTL/utl.h"
#include "VPM/vpm.h"

#include <atomic>
#include <cstring>
#include <vector>

namespace {

// Runs one task loop that turns event bits and queued point lists into route calculations, follow
// requests and position updates. The request functions at the end pack points into a memory block
// and send its handle; receive() holds the newest list in g_pending and raises a calculation bit,
// which a later round works off. A list starting at the vehicle may first have to wait for a fix,
// with nav_cb().waiting set. nav_main_create must come before nav_main_start, which does nothing
// without a task.
constexpr tsk_evnt_bits kBitMsg = 0x2;
constexpr tsk_evnt_bits kBitStart = 0x10;
constexpr tsk_evnt_bits kBitNewFix = 0x100;
constexpr tsk_evnt_bits kBitFixState = 0x200;
constexpr tsk_evnt_bits kBitFollow = 0x400;
constexpr tsk_evnt_bits kBitCalcGps = 0x800;
constexpr tsk_evnt_bits kBitRetry = 0x1000;
constexpr tsk_evnt_bits kBitCalcList = 0x2000;
constexpr tsk_evnt_bits kBitMapsSwitched = 0x8000;

void nav_main_task();

// Must hold as many messages as g_task_desc states: both use 10 entries of sizeof(nav_req_msg).
std::uint8_t g_queue[10 * sizeof(nav_req_msg)];
tsk_task_info g_task_info = {"NAV main", nullptr, nullptr, 0};
const tsk_task_desc g_task_desc = {&nav_main_task, g_queue, nullptr, sizeof(nav_req_msg), 10, 5, 1,
                                   &g_task_info};

// Taken with exchange when killing, so that two callers cannot both kill the same task.
std::atomic<TCB *> g_task_task{nullptr};
// Null means that calculate() uses nav_calc_arte.
std::atomic<nav_calc_fn> g_calc{nullptr};
tsk_mhndl g_pending = 0; // the point list waiting to be calculated
nav_fix_wait g_wait{kBitRetry};
std::uint32_t g_calc_tick = 0;

void post(vpm_evt_code code, std::uint8_t arg) {
    nav_post_u8(code, arg);
}

bool has_2d_fix() {
    return pvt_get_fix_type() >= 2;
}

// Drains the queue. Each list replaces the one held before, so after several quick requests only
// the last is left to calculate. Clearing cancel per message keeps an earlier cancel from stopping
// a newer request.
void receive() {
    while (nav_receive_list(&g_pending)) {
        nav_cb().cancel = 0;
        if (g_pending == 0)
            continue;
        tsk_mem_check(g_pending);
        tsk_evnt_set(tsk_get_current(),
                     nav_list_from_vehicle(g_pending) ? kBitCalcGps : kBitCalcList);
    }
}

// Puts the followed route into an empty state before the calculation. The wait event, with
// argument 0 here and 1 in wait_for_fix, is posted between the two holds, so the semaphore is not
// held while it goes out.
void calc_start() {
    nav_block &g = nav_g();
    // The followed route wins the calculation semaphore: a preview being calculated starts again
    // once this calculation is done.
    if (nav_bkgd_is_busy())
        nav_bkgd_restart();
    g_calc_tick = tsk_get_tick();
    nav_cb().cancel = 0;
    nav_cb().waiting = 0;
    {
        tsk_sem_hold hold(&g.sem);
        nav_cb().running = 1;
    }
    post(VPM_EVT_CALC_WAIT, 0);
    tsk_sem_hold hold(&g.sem);
    // The list, counts and leg pointers are emptied in one hold, so code that takes the semaphore
    // sees no mix of old and new route. With cur at NAV_NONE, nav_turn_update returns without
    // stepping.
    g.follow.not_ready = 1;
    g.ctx.list = nullptr;
    if (g.ctx.handle != 0)
        tsk_mem_free(&g.ctx.handle);
    g.road.mode = 0;
    g.road.count = g.road.cur = NAV_NONE;
    g.ctx.prev = g.ctx.curp = g.ctx.next = g.ctx.next2 = nullptr;
}

// The calculation is over before its end is told: whoever the end event reaches finds it no
// longer running.
void calc_end(std::uint8_t result) {
    nav_block &g = nav_g();
    // Result 0 means success and loads the new active route, with the semaphore not held. Only a
    // failure clears not_ready here.
    if (result == 0) {
        nav_road_load(UDB_RTE_ACTIVE);
    } else {
        tsk_sem_hold hold(&g.sem);
        g.follow.not_ready = 0;
    }
    {
        tsk_sem_hold hold(&g.sem);
        nav_cb().running = 0;
    }
    post(VPM_EVT_CALC_END, result);
}

// The calculation gets the address of g_pending and may take the list; a handle still there
// afterwards is freed, whatever the result.
void calculate() {
    g_wait.retries = 0;
    calc_start();
    // Loaded once, so that a nav_calc_set between the null test and the call cannot change what is
    // called.
    const nav_calc_fn fn = g_calc.load();
    const std::uint8_t result =
        fn != nullptr ? fn(&g_pending, UDB_RTE_ACTIVE, 1) : nav_calc_arte(&g_pending, 50, 1);
    if (g_pending != 0)
        tsk_mem_free(&g_pending);
    calc_end(result);
}

// The waiting flag is what on_fix_state and on_retry look at; calc_start clears it.
void wait_for_fix() {
    nav_cb().waiting = 1;
    post(VPM_EVT_CALC_WAIT, 1);
}

void on_calc_list() {
    // A cancelled request still gets its end event, with result 5, but no calc_start, so the route
    // state stays as it was.
    if (nav_cb().cancel) {
        post(VPM_EVT_CALC_END, 5);
        return;
    }
    calculate();
}

void on_calc_gps() {
    if (nav_cb().cancel) {
        post(VPM_EVT_CALC_END, 5);
        return;
    }
    if (nav_fix_wait_start(g_wait)) {
        calculate();
        return;
    }
    wait_for_fix(); // without a 2-D fix, the next change of the fix state takes it up again
}

void on_retry() {
    // Raises the bit instead of calculating here, so that the retry passes the cancel check in
    // on_calc_gps again.
    if (nav_fix_wait_look(g_wait, nav_cb().waiting != 0))
        tsk_evnt_set(tsk_get_current(), kBitCalcGps);
}

void on_fix_state() {
    nav_fix_state();
    if (!has_2d_fix() || !nav_cb().waiting)
        return;
    if (nav_fix_good_for_calc(0)) {
        // For example, an error estimate of 2.5 starts the calculation now, while 4.0 misses the
        // limit of 3.0 and arms the retry.
        tsk_evnt_set(tsk_get_current(), kBitCalcGps);
    } else if (g_wait.retries == 0) {
        // While this is not 0, further changes of the fix state do not arm the retry again;
        // calculate() and on_start() set it back.
        g_wait.retries = 1;
        nav_fix_wait_arm(g_wait);
    }
}

// Copies the four fields in one hold, so that they belong to the same request, and saves them
// after releasing the semaphore.
void save_resume_from_follow() {
    nav_block &g = nav_g();
    {
        tsk_sem_hold hold(&g.sem);
        g.resume.kind = g.follow.kind;
        g.resume.via = g.follow.via;
        g.resume.dest = g.follow.dest;
        g.resume.route = g.follow.route;
    }
    nav_resume_save(&g.resume);
}

void on_follow() {
    nav_block &g = nav_g();
    vpm_event(VPM_EVT_NEW_ROUTE);
    // Without a fix the request is only saved for resuming. This function leaves follow.pending
    // alone, and on_new_fix applies a request still pending once there is a fix.
    if (!g.road.has_fix) {
        save_resume_from_follow();
        nav_rte_origin_delete();
        return;
    }
    bool pending = false;
    {
        tsk_sem_hold hold(&g.sem);
        pending = g.follow.pending != 0;
    }
    if (pending) {
        nav_take_fix();
        nav_apply_request();
    }
}

void on_new_fix() {
    nav_block &g = nav_g();
    if (!g.road.has_fix)
        return;
    // The fix is taken before a pending request is applied, and nav_fix_work runs last, so it
    // already works on the newly followed route.
    nav_take_fix();
    bool pending = false;
    {
        tsk_sem_hold hold(&g.sem);
        pending = g.follow.pending != 0;
    }
    if (pending) {
        vpm_event(VPM_EVT_NEW_ROUTE);
        nav_apply_request();
    }
    nav_fix_work();
}

// Whether a stored follow request can still be followed.
bool resume_valid(const nav_resume_rec &r) {
    if (r.route != UDB_RTE_NONE) {
        std::uint16_t count = 0;
        // The count is not used; the call only shows whether the route can still be read.
        if (udb_rte_get(87, r.route, &count) != UDB_OK)
            return false;
    }
    // Kinds 1 and 2 lead to a waypoint, so it must still exist; 0xFFFF stands for none and is not
    // looked up.
    if (r.kind == 1 || r.kind == 2) {
        utl_pos_sc p{};
        if (r.dest == 0xFFFF || dbm_wpt_get(11, r.dest, &p) != 1)
            return false;
    }
    return true;
}

// Resets the navigation state, loads the saved follow request, waits for the system and then
// follows the request again if its route and waypoint still exist.
void on_start() {
    nav_block &g = nav_g();
    g_wait.retries = 0;
    nav_main_reset_counters();
    {
        tsk_sem_hold hold(&g.sem);
        g.steer = nav_steer{};
        g.steer.pending_entry = NAV_NONE;
        g.ctx.route = UDB_RTE_NONE;
        g.ctx.prev = g.ctx.curp = g.ctx.next = g.ctx.next2 = nullptr;
        g.arrived = g.next_turn_announced = g.prepare_announced = g.off_course_alarm = 0;
        g.filter = nav_speed_filter{};
        g.origin_from_fix = 1;
        g.road = nav_road_state{0,      NAV_NONE, NAV_NONE, 2,        0,       UDB_RTE_NONE,
                                0xFFFF, 0xFFFF,   0,        NAV_NONE, NAV_NONE};
        g.fix_tick = 0;
    }
    nav_resume_rec r{};
    const bool found = nav_resume_load(&r);
    {
        tsk_sem_hold hold(&g.sem);
        g.follow = nav_follow_rec{0, r.via, r.route, 0, 1, 1, r.dest};
    }
    if (!nav_rte_origin_load())
        g.origin_from_fix = 1;
    // Waits until sys_busy_get() returns true, before the stored route and waypoint are checked.
    // The terminate check lets a kill end this wait.
    while (!sys_busy_get()) {
        tsk_check_terminate();
        tsk_sleep(250);
    }
    if (found && !resume_valid(r)) {
        tsk_sem_hold hold(&g.sem);
        g.follow.kind = 0;
        g.follow.route = UDB_RTE_NONE;
        g.follow.dest = 0xFFFF;
        g.follow.via = NAV_NONE;
    } else if (found) {
        // The saved route is selected first, as the calls for kinds 1 and 2 get only a via or a
        // destination.
        if (r.route != UDB_RTE_NONE)
            nav_go_saved_rte(r.route);
        if (r.kind == 1)
            nav_rte_follow_from_via(r.via);
        else if (r.kind == 2)
            nav_rte_go_via(r.dest);
        else if ((r.kind == 3 && r.route == UDB_RTE_ACTIVE) ||
                 (r.kind == 4 && r.route != UDB_RTE_NONE))
            nav_road_load(r.route);
        // The origin is loaded again after the follow calls; for kinds 1 and 2 its result decides
        // whether the origin comes from the fix.
        if ((r.kind == 1 || r.kind == 2) && !nav_rte_origin_load())
            g.origin_from_fix = 1;
        else if (r.kind == 1 || r.kind == 2)
            g.origin_from_fix = 0;
    }
    if (r.kind == 0 || (found && nav_road_check_vias()))
        nav_rte_request_recalc();
}

void nav_main_task() {
    tsk_evnt_bits bits = tsk_evnt_take();
    for (;;) {
        tsk_check_terminate();
        // Start comes first, so that its reset cannot wipe out the work of other bits taken in the
        // same round.
        if (bits & kBitStart)
            on_start();
        if (bits & kBitFixState)
            on_fix_state();
        if (bits & kBitFollow)
            on_follow();
        if (bits & kBitNewFix)
            on_new_fix();
        if (bits & kBitMsg)
            receive();
        // Route requests received now are handled on the next round, after their bits.
        if (bits & kBitCalcList)
            on_calc_list();
        if (bits & kBitCalcGps)
            on_calc_gps();
        if (bits & kBitRetry)
            on_retry();
        (void)kBitMapsSwitched; // taken without effect
        bits = tsk_evnt_wait();
        // No bits at all ends the task.
        if (bits == 0)
            return;
    }
}

} // namespace

TCB *nav_get_task() {
    return g_task_task.load();
}

void nav_calc_set(nav_calc_fn fn) {
    g_calc = fn;
}

std::uint32_t nav_calc_start_tick() {
    return g_calc_tick;
}

// The old task is killed before the flags and g_pending are reset, because it uses them without a
// lock.
void nav_main_create() {
    if (TCB *old = g_task_task.exchange(nullptr))
        tsk_kill(old);
    nav_cb().waiting = nav_cb().cancel = nav_cb().running = 0;
    if (g_pending != 0)
        tsk_mem_free(&g_pending);
    g_task_task = tsk_create(&g_task_desc);
}

void nav_main_start() {
    if (TCB *t = g_task_task.load())
        tsk_evnt_set(t, kBitStart);
}

void nav_main_kill() {
    if (TCB *t = g_task_task.exchange(nullptr))
        tsk_kill(t);
}

// ---------------------------------------------------------------------------------------------
// Route requests to NAV main

namespace {

void send_list(tsk_mhndl h) {
    nav_send_list(g_task_task.load(), h);
}

} // namespace

// The first point lies behind the 6-byte header, so a list needs at least 8 bytes.
bool nav_list_from_vehicle(tsk_mhndl list) {
    if (list == 0 || tsk_mem_get_size(list) < 8)
        return false;
    std::uint16_t first = 0;
    std::memcpy(&first, static_cast<const std::uint8_t *>(tsk_mem_lock(list)) + 6, 2);
    return first == 0xFFFF;
}

// Each retry loosens the limit by 1: the error must be below 3.0 at 0 retries and below 5.0 at 2.
bool nav_fix_good_for_calc(std::uint32_t retries) {
    return pvt_get_fix_type() >= 2 && pvt_get_epe(0) < 3.0f + static_cast<float>(retries);
}

void nav_post_u8(vpm_evt_code code, std::uint8_t arg) {
    vpm_event_arg(code, &arg);
}

// Layout: kind, route, u16 argument, u16 count, then the u16 points, so two points take 10 bytes.
// Returns 0 without memory, which nav_send_list ignores. With count 0, points may be null.
tsk_mhndl nav_make_list(std::uint8_t kind, std::uint8_t route, std::uint16_t arg,
                        const std::uint16_t *points, std::uint16_t count) {
    tsk_mhndl h = 0;
    if (tsk_mem_alloc(6u + 2u * count, TSK_MEM_UNOWNED, &h) == 0 || h == 0) {
        err_log("Navigation: no memory for a route request of %u points\r\n",
                static_cast<unsigned>(count));
        return 0;
    }
    auto *b = static_cast<std::uint8_t *>(tsk_mem_lock(h));
    b[0] = kind;
    b[1] = route;
    std::memcpy(b + 2, &arg, 2);
    std::memcpy(b + 4, &count, 2);
    if (count > 0)
        std::memcpy(b + 6, points, 2u * count);
    tsk_mem_check(h);
    return h;
}

// Takes over the handle: it goes with the message, or is freed when there is no task.
void nav_send_list(TCB *task, tsk_mhndl h) {
    if (h == 0)
        return;
    if (task == nullptr) {
        tsk_mem_free(&h);
        return;
    }
    const nav_req_msg m{0, {0, 0, 0}, h};
    tsk_msg_send_mem(task, &m, 1, &h);
}

// Messages of another kind are freed and skipped. On false, *held is unchanged.
bool nav_receive_list(tsk_mhndl *held) {
    nav_req_msg m{};
    while (tsk_msg_receive(&m)) {
        if (m.kind != 0) {
            if (m.handle != 0)
                tsk_mem_free(&m.handle);
            continue;
        }
        if (*held != 0)
            tsk_mem_free(held);
        *held = m.handle;
        return true;
    }
    return false;
}

// Takes over the list, which is sent or freed. Without one it builds vehicle to destination;
// otherwise dest overwrites the last point.
void nav_go_wpt_list(std::uint16_t dest, tsk_mhndl list) {
    if (list == 0) {
        const std::uint16_t pts[2] = {0xFFFF, dest};
        send_list(nav_make_list(0, UDB_RTE_ACTIVE, 0, pts, 2));
        return;
    }
    const std::uint32_t size = tsk_mem_get_size(list);
    auto *b = static_cast<std::uint8_t *>(tsk_mem_lock(list));
    std::uint16_t count = 0;
    if (size >= 6)
        std::memcpy(&count, b + 4, 2);
    // Checked before the write below: 3 points need 12 bytes. A block under 6 bytes leaves count
    // at 0 and is refused too.
    if (count == 0 || 6u + 2u * count > size) {
        err_log("Navigation: route request of %u points in %u bytes refused\r\n",
                static_cast<unsigned>(count), static_cast<unsigned>(size));
        tsk_mem_free(&list);
        return;
    }
    std::memcpy(b + 6 + 2u * (count - 1u), &dest, 2);
    send_list(list);
}

void nav_rte_remove_via(std::uint8_t route, std::uint16_t via, std::uint16_t count,
                        const std::uint16_t *points) {
    // At least one point remains: {5, 7, 9} without via 1 gives {5, 9}.
    if (count < 2 || via >= count)
        return;
    std::vector<std::uint16_t> pts(points, points + count);
    pts.erase(pts.begin() + via);
    send_list(nav_make_list(6, route, via, pts.data(), static_cast<std::uint16_t>(pts.size())));
}

void nav_rte_insert_via(std::uint16_t wpt, std::uint8_t route, std::uint16_t via,
                        std::uint16_t count, const std::uint16_t *points) {
    // via equal to count appends. The new list has at most 1500 points.
    if (via > count || count >= 1500)
        return;
    std::vector<std::uint16_t> pts(points, points + count);
    pts.insert(pts.begin() + via, wpt);
    send_list(nav_make_list(5, route, via, pts.data(), static_cast<std::uint16_t>(pts.size())));
}
