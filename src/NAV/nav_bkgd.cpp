// "NAV_bkgd": calculates routes that are not followed (previews with avoidances) while
// navigation goes on. It keeps a copy of the request it works on, so that a task restarted by
// NAV main (whose own calculation always wins) takes the request up again.

#include "NAV/nav_fix_wait.h"
#include "NAV/nav_int.h"

#include "UDB/udb.h"
#include "VPM/vpm.h"

#include <atomic>
#include <cstring>

namespace {

constexpr tsk_evnt_bits kBitMsg = 0x2;
constexpr tsk_evnt_bits kBkgdBitStart = 0x10;
constexpr tsk_evnt_bits kBitFromVehicle = 0x100;
constexpr tsk_evnt_bits kBitCalc = 0x200;
constexpr tsk_evnt_bits kBitRetry = 0x400;

void bkgd_task();

std::uint8_t g_queue[10 * sizeof(nav_req_msg)];
tsk_task_info g_bkgd_info = {"NAV_bkgd", nullptr, nullptr, 0};
// The platform takes priorities 0-7 only: the task keeps the normal priority it is created with.
const tsk_task_desc g_bkgd_desc = {&bkgd_task, g_queue, nullptr, sizeof(nav_req_msg),
                                   10,         11,      1,       &g_bkgd_info};

std::atomic<TCB *> g_task{nullptr};
tsk_mhndl g_current = 0;           // the request being worked on (owned by the task)
std::atomic<tsk_mhndl> g_saved{0}; // the copy kept across a restart
std::atomic<std::uint8_t> g_waiting{0};
std::atomic<std::uint8_t> g_busy{0};
nav_fix_wait g_wait{kBitRetry};

tsk_mhndl copy_of(tsk_mhndl h) {
    if (h == 0)
        return 0;
    const std::uint32_t size = tsk_mem_get_size(h);
    tsk_mhndl c = 0;
    if (tsk_mem_alloc(size, TSK_MEM_UNOWNED, &c) == 0 || c == 0)
        return 0;
    std::memcpy(tsk_mem_lock(c), tsk_mem_lock(h), size);
    return c;
}

void forget_saved() {
    tsk_mhndl s = g_saved.exchange(0);
    if (s != 0)
        tsk_mem_free(&s);
}

void send_self(tsk_mhndl h) {
    nav_send_list(tsk_get_current(), h);
}

void receive() {
    while (nav_receive_list(&g_current)) {
        if (g_current == 0 || tsk_mem_get_size(g_current) < 8)
            continue;
        tsk_mem_check(g_current);
        tsk_evnt_set(tsk_get_current(),
                     nav_list_from_vehicle(g_current) ? kBitFromVehicle : kBitCalc);
    }
}

void calculate() {
    if (g_current == 0)
        return;
    g_wait.retries = 0;
    forget_saved();
    g_saved = copy_of(g_current);
    g_busy = 1;
    nav_cb().cancel = 0;
    g_waiting = 0;
    nav_post_u8(VPM_EVT_BKGD_WAIT, 0);
    const std::uint8_t route = static_cast<const std::uint8_t *>(tsk_mem_lock(g_current))[1];
    const std::uint8_t result = nav_calc_arte(&g_current, route, 0);
    // Stopped by a restart: the saved request stays for the new task.
    tsk_check_terminate();
    g_busy = 0;
    nav_post_u8(VPM_EVT_BKGD_END, result);
    if (result != 5)
        forget_saved();
}

void from_vehicle() {
    if (nav_fix_wait_start(g_wait)) {
        tsk_evnt_set(tsk_get_current(), kBitCalc);
        return;
    }
    g_waiting = 1;
    nav_post_u8(VPM_EVT_BKGD_WAIT, 1);
}

void on_retry() {
    if (nav_fix_wait_look(g_wait, g_waiting != 0))
        tsk_evnt_set(tsk_get_current(), kBitCalc);
}

void bkgd_task() {
    tsk_evnt_bits bits = tsk_evnt_take();
    for (;;) {
        tsk_check_terminate();
        if (bits & kBkgdBitStart) {
            // The saved request goes to the task itself and is handled in this pass.
            if (tsk_mhndl s = g_saved.exchange(0); s != 0) {
                send_self(copy_of(s));
                tsk_mem_free(&s);
                bits |= tsk_evnt_take();
            }
        }
        if (bits & kBitMsg)
            receive();
        if (bits & kBitCalc)
            calculate();
        if (bits & kBitFromVehicle)
            from_vehicle();
        if (bits & kBitRetry)
            on_retry();
        bits = tsk_evnt_wait();
        if (bits == 0)
            return;
    }
}

} // namespace

void nav_bkgd_create(bool start) {
    g_busy = g_waiting = 0;
    g_current = 0;
    g_task = tsk_create(&g_bkgd_desc);
    if (start && g_saved.load() != 0) {
        if (TCB *t = g_task.load())
            tsk_evnt_set(t, kBkgdBitStart);
    } else {
        forget_saved();
    }
}

void nav_bkgd_start() {
    if (TCB *t = g_task.load())
        tsk_evnt_set(t, kBkgdBitStart);
}

void nav_bkgd_destroy() {
    if (TCB *t = g_task.exchange(nullptr))
        tsk_kill(t);
    // The task's own request died with it (its handles were freed with the task).
    g_current = 0;
    g_busy = 0;
}

void nav_bkgd_restart() {
    nav_bkgd_destroy();
    nav_bkgd_create(true);
}

bool nav_bkgd_is_busy() {
    return g_busy != 0;
}

void nav_bkgd_post_avoid(std::uint8_t route, const std::uint16_t *points, std::uint16_t count) {
    if (count < 1 || points == nullptr)
        return;
    nav_send_list(g_task.load(), nav_make_list(9, route, 0, points, count));
}

// A background calculation stops at the engine's next progress report once its task is being
// stopped: the thread is never ended from outside.
bool nav_task_stopping() {
    TCB *cur = tsk_get_current();
    if (cur == nullptr)
        return false;
    HANDLE stop = tsk_get_stop_handle(cur);
    return stop != nullptr && WaitForSingleObject(stop, 0) == WAIT_OBJECT_0;
}
