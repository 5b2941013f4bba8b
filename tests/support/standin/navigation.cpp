/*
 * Serves a scripted fix and route through the navigation hooks, and can stop one named task inside
 * its call for the matched position. Tests replace the fix or route whole under g_lock, and the
 * getters work on copies taken under the same lock. Holding works by counters: a held call adds to
 * g_arrivals and then spins until it can use up a pass or the hold is cleared. A test calls
 * hold(), then wait_held() to know the task has stopped, then step() or release().
 */
#include "support/standin/navigation.h"

#include "NAV/nav_stub.h"
#include "TSK/tsk.h"

#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>

namespace tessel::test::standin {

namespace {

std::mutex g_lock;
MatchedFix g_fix;
Route g_route;
std::string g_hold_task; // empty: nothing held
int g_passes = 0;        // held calls that may go on
std::atomic<int> g_arrivals{0};

// The copy keeps the fields of one answer together even if a test sets a new fix meanwhile. The
// mutex is not recursive, so this must not be called with g_lock held.
MatchedFix fix() {
    std::lock_guard<std::mutex> hold(g_lock);
    return g_fix;
}

Route route() {
    std::lock_guard<std::mutex> hold(g_lock);
    return g_route;
}

// Blocks a call from the held task until the test lets it go. The wait checks for a stop of the
// task, so that stopping the task ends it.
void maybe_hold() {
    TCB *me = tsk_get_current();
    {
        std::lock_guard<std::mutex> hold(g_lock);
        // A call from outside a task, or from a task other than the held one, passes straight
        // through and is not counted.
        if (g_hold_task.empty() || !me || g_hold_task != tsk_get_name(me))
            return;
    }
    // Counted once per held call, before the wait, so that wait_held() sees the call while it is
    // still blocked.
    ++g_arrivals;
    for (;;) {
        {
            std::lock_guard<std::mutex> hold(g_lock);
            if (g_hold_task.empty())
                return;
            if (g_passes > 0) {
                --g_passes;
                return;
            }
        }
        // Done with g_lock released, so that a task ending here does not keep the lock, and
        // hold(), step() and release() can get in between two looks.
        tsk_check_terminate();
        std::this_thread::yield();
    }
}

// Answers one request of a walk of route `index` (its status preset to 1: no answer).
void answer(std::uint8_t index, nav_rintf_req *req) {
    const Route r = route();
    // A walk of another route, or a request without buffers, keeps the preset status 1.
    if (index != r.index || req->in == nullptr || req->out == nullptr)
        return;
    const auto n = static_cast<std::uint16_t>(r.entries.size());
    const auto *in = static_cast<const std::uint16_t *>(req->in);
    if (req->code == NAV_RINTF_ENTRY_OF_WPT) {
        std::uint16_t m = NAV_NONE;
        // The first entry with the waypoint wins: entries 7, 9, 7 asked for 7 give entry 0.
        for (std::uint16_t i = 0; i < n && m == NAV_NONE; ++i)
            if (r.entries[i] == in[1])
                m = i;
        *static_cast<std::uint16_t *>(req->out) = m;
        *req->status = m == NAV_NONE ? 1 : 0;
    } else if (req->code == NAV_RINTF_NEXT) {
        auto *out = static_cast<std::uint16_t *>(req->out);
        // With three entries, entry 1 gives 3 and 2, while entry 2 is the last and gives NAV_NONE
        // twice with status 1.
        const bool some = in[0] + 1u < n;
        out[0] = some ? static_cast<std::uint16_t>(in[0] + 2) : NAV_NONE;
        out[1] = some ? static_cast<std::uint16_t>(in[0] + 1) : NAV_NONE;
        *req->status = some ? 0 : 1;
    } else if (req->code == NAV_RINTF_GROUP) {
        auto *out = static_cast<nav_rintf_group *>(req->out);
        out->grouped = 0;
        // The neighbours on both sides, stopping at 0 below: entry 4 gives 3 to 5, entry 0 gives 0
        // to 1.
        out->first = static_cast<std::uint16_t>(in[0] == 0 ? 0 : in[0] - 1);
        out->last = static_cast<std::uint16_t>(in[0] + 1);
        *req->status = 0;
    }
}

// The route walks: the handle holds the route's index, one past it so that it is never null.
const nav_rintf_walks kWalks = {
    [](nav_rintf_hdl *hdl, std::uint8_t index) {
        *hdl = reinterpret_cast<nav_rintf_hdl>(static_cast<std::uintptr_t>(index) + 1);
    },
    [](nav_rintf_hdl hdl, std::uint16_t, std::uint16_t count, nav_rintf_req *reqs) -> std::uint8_t {
        // Undoes the one added when the handle was made: handle 1 is route 0.
        const auto index = static_cast<std::uint8_t>(reinterpret_cast<std::uintptr_t>(hdl) - 1);
        for (std::uint16_t i = 0; i < count; ++i)
            if (reqs[i].status != nullptr)
                *reqs[i].status = 1;
        for (std::uint16_t i = 0; i < count; ++i)
            answer(index, &reqs[i]);
        return 0;
    },
    [](nav_rintf_hdl *hdl) { *hdl = nullptr; },
};

const nav_stub_hooks kHooks = {
    [](mmp_pos_rec *out, bool) {
        // Must come before the fix is read: a call let go after set_fix() then answers with the
        // new fix, not the one from when it was stopped.
        maybe_hold();
        const MatchedFix f = fix();
        *out = f.rec;
        return f.status;
    },
    [](std::int32_t *out, bool) {
        const MatchedFix f = fix();
        *out = f.heading;
        return f.heading_status;
    },
    [] { return fix().line_type; },
    [] { return route().index; },
    [] { return route().kind; },
    [] { return route().dest_wpt; },
    [] { return route().cur_via; },
    [] { return route().last_mnvr; },
    [](std::uint16_t entry, float *distance, std::uint32_t *time) {
        const Route r = route();
        if (!r.mnvr_valid || entry != r.mnvr)
            return false;
        *distance = r.distance;
        *time = r.time;
        return true;
    },
    [](std::uint8_t kind, float *out) {
        const Route r = route();
        // Kind 5 reads the bearing and kind 3 the course; another kind, or a value not set,
        // answers false and leaves the output alone.
        if (kind == 5 && r.bearing_valid) {
            *out = r.bearing;
            return true;
        }
        if (kind != 3 || !r.course_valid)
            return false;
        *out = r.course;
        return true;
    },
    [] { return route().next_via; },
    [](std::uint16_t) { return NAV_NONE; },
    [](std::uint16_t ordinal) { return ordinal == route().next_via ? route().mnvr : NAV_NONE; },
    [](std::uint16_t ordinal, float *distance, std::uint32_t *time) {
        const Route r = route();
        if (!r.mnvr_valid || ordinal != r.next_via)
            return false;
        *distance = r.distance;
        *time = r.time;
        return true;
    },
    [](utl_pos_sc *out) {
        const Route r = route();
        *out = r.goto_pos;
        return r.goto_valid;
    },
    [](utl_pos_sc *out) {
        const Route r = route();
        *out = r.direct_pos;
        return r.direct_valid;
    },
    &kWalks,
    nullptr,
    nullptr,
    [] { return route().dest_wpt; },
};

} // namespace

MatchedFix off_road(utl_pos_sc pos, double heading_deg) {
    MatchedFix f;
    f.status = MMP_OFF_ROAD;
    f.rec.fix_valid = 1;
    f.rec.fix = f.rec.display = f.rec.road = pos;
    // Going through the unsigned type wraps headings of 180 degrees and more to the negative half:
    // 270 gives 3221225472, which becomes -1073741824, the same as -90.
    const auto h = static_cast<std::int32_t>(
        static_cast<std::uint32_t>(std::llround(heading_deg / 180.0 * 2147483648.0)));
    f.rec.fix_heading = f.rec.road_heading = h;
    f.heading_status = 1;
    f.heading = h;
    return f;
}

Navigation::Navigation() {
    set_fix({});
    set_route({});
    nav_stub_set(&kHooks);
}

Navigation::~Navigation() {
    // Lets a held call go on before the hooks are removed.
    release();
    nav_stub_set(nullptr);
}

void Navigation::set_fix(const MatchedFix &f) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_fix = f;
}

void Navigation::set_route(const Route &r) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_route = r;
}

void Navigation::hold(const std::string &task) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_hold_task = task;
    g_passes = 0;
    // Calls held earlier are not waited for again; only arrivals from here on count.
    waited_ = g_arrivals;
}

void Navigation::wait_held() {
    while (g_arrivals <= waited_)
        std::this_thread::yield();
    // Uses up one arrival, so that after a step() the next wait is for the next held call.
    ++waited_;
}

void Navigation::step() {
    std::lock_guard<std::mutex> hold(g_lock);
    ++g_passes;
}

void Navigation::release() {
    std::lock_guard<std::mutex> hold(g_lock);
    g_hold_task.clear();
    g_passes = 0;
}

} // namespace tessel::test::standin
