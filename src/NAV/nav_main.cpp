// The work "NAV main" does for follow requests and fixes: taking a request and setting it up,
// keeping the fix snapshot, and the per-fix processing of routes followed leg by leg.

#include "NAV/nav_int.h"

#include "PVT/pvt.h"
#include "SYS/sys.h"
#include "UDB/udb.h"
#include "VPM/vpm.h"

#include <cmath>

namespace {

constexpr float kFullEvery = 59941.40625f; // ticks in 60 s
constexpr float kJumpSq = 10000.0f;        // (100 m)^2

nav_fix_in read_fix() {
    nav_fix_in f{};
    f.has_track = pvt_get_track(&f.track);
    f.has_speed = pvt_get_velocity(&f.speed);
    float v[2] = {0.0f, 0.0f};
    f.has_vel = pvt_get_vel_en(v);
    f.vel_east = v[0];
    f.vel_north = v[1];
    return f;
}

std::uint32_t g_last_full = 0; // tick of the last full course update
std::int16_t g_opposite = 0;   // consecutive fixes driving against a saved route
bool g_reset_estimates = false;

} // namespace

void nav_take_fix() {
    nav_block &g = nav_g();
    utl_pos_rad r{};
    pvt_get_position(0, &r);
    g.fix_tick = tsk_get_tick();
    g.fix_pos = utl_pos_radf{static_cast<float>(r.lat), static_cast<float>(r.lon)};
}

void nav_apply_request() {
    nav_block &g = nav_g();
    {
        tsk_sem_hold hold(&g.sem);
        g.copy = g.follow;
        g.follow.pending = 0;
        g.follow.reload = 0;
    }
    if (!g.copy.pending)
        return;
    // Only NAV main changes the live list, and it holds the semaphore while it does; the events
    // of a loaded road route go out once it is given back (their reactions take other locks).
    {
        tsk_sem_hold setup(&g.sem);
        switch (g.copy.kind) {
        case 1:
        case 2:
            nav_setup_direct();
            if (g.road.mode == 0)
                g.road.mnvr_count = 0;
            else
                g.road.mnvr_count = g.road.count;
            g.road.mnvr_ord = g.road.mnvr_entry = g.road.cur;
            g.announce_start = 1;
            break;
        case 4:
            nav_setup_road();
            break;
        default:
            nav_setup_load_place();
            if (g.copy.kind == 3) {
                nav_setup_saved_mnvrs();
            } else {
                g.road.mnvr_count = g.road.count == NAV_NONE ? 0 : g.road.count;
                g.road.mnvr_ord = g.road.mnvr_entry = g.road.cur;
            }
            break;
        }
    }
    if (g.road_events != 0) {
        const bool missing = g.road_events == 2;
        g.road_events = 0;
        nav_road_loaded_events(missing);
    }
    {
        tsk_sem_hold hold(&g.sem);
        if (!g.follow.pending) {
            g.resume.kind = g.follow.kind;
            g.resume.via = g.follow.via;
            g.resume.dest = g.follow.dest;
            g.resume.route = g.follow.route;
            g.follow.not_ready = 0;
        }
    }
    nav_resume_save(&g.resume);
    if (!g_reset_estimates) {
        g_reset_estimates = true;
    } else {
        const nav_fix_in fix = read_fix();
        nav_filter_reset(&fix, g.resume.kind == 4);
    }
    // What the set-up chose (a new calculation from off the route) goes out now.
    nav_road_flush_events();
}

void nav_per_fix() {
    nav_block &g = nav_g();
    tsk_sem_hold hold(&g.sem);
    if (g.road.mode == 0)
        return;
    if (!nav_rte_lock(true, false)) {
        g.steer = nav_steer{};
        g.steer.pending_entry = NAV_NONE;
        g.road.behind = 2;
        return;
    }
    if (static_cast<float>(g.fix_tick - g_last_full) > kFullEvery) {
        nav_course_full();
        g_last_full = g.fix_tick;
    } else {
        nav_course_incr(&g.fix_pos, g.fix_tick);
    }
    const nav_fix_in fix = read_fix();
    nav_filter_update(&fix);
    {
        tsk_sem_hold hold(&g.sem);
        nav_velocity_words(fix.has_vel ? fix.vel_east : 0.0f, fix.has_vel ? fix.vel_north : 0.0f);
    }
    if (g.road.mode != 4)
        nav_turn_update();
    g.road.behind = g.course.to_go < 0.0f ? 1 : 0;
    if (g.road.mode != 4)
        nav_steer_update(fix.has_speed ? fix.speed : 0.0f, g.fix_tick);
    if (g.road.mode == 4) {
        nav_guid_auto_times(g.filter.estimate);
        nav_road_follow_fix();
        if (g.road.mode == 4)
            nav_guid_road_checks();
        // The simulator drives the road route from where road following placed it on this fix.
        if (g.road.mode == 4 && sys_gps_mode_get() == 2) {
            nav_road_sim_steer();
        } else {
            g.steer.heading = 0.0f;
            g.steer.valid = 0;
        }
    }
    // Driving against a saved route followed leg by leg restarts it.
    if (g.follow.kind == 3 && fix.has_speed && fix.speed >= 0.1f && fix.has_track &&
        g.road.cur + 1u < g.road.count && g.resume.advance == 0) {
        const float off = std::fabs(nav_wrap_pi(g.course.tgt_brg - fix.track));
        if (off > 2.3561945f && off < 3.9269907f)
            ++g_opposite;
        else
            g_opposite = 0;
        if (g_opposite == 10) {
            bool pending = false;
            {
                tsk_sem_hold hold(&g.sem);
                pending = g.follow.pending != 0;
            }
            if (!pending) {
                g_reset_estimates = false;
                nav_go_saved_rte(g.follow.route);
            }
            g_opposite = -20;
        }
    }
    {
        tsk_sem_hold hold(&g.sem);
        if (g.follow.not_ready && !g.follow.pending)
            g.follow.not_ready = 0;
    }
    nav_rte_unlock(false);
}

void nav_fix_work() {
    nav_block &g = nav_g();
    nav_per_fix();
    {
        tsk_sem_hold hold(&g.sem);
        if (g.road.mode != 4) {
            float v = 0.0f;
            if (pvt_get_velocity(&v))
                nav_guid_auto_times(v);
            const bool mapped = nav_rte_lock(true, false);
            nav_guid_direct_checks();
            if (mapped)
                nav_rte_unlock(false);
        }
    }
    nav_road_speed_learn();
    nav_road_flush_events();
}

// Fix bookkeeping on a change of the fix state.
void nav_fix_state() {
    nav_block &g = nav_g();
    if (pvt_get_fix_type() < 2) {
        tsk_sem_hold hold(&g.sem);
        if (!g.follow.pending)
            g.follow.not_ready = 1;
        g.road.has_fix = 0;
        return;
    }
    bool jumped = false;
    if (g.road.mode != 0 && g.road.has_fix) {
        const utl_pos_radf before = g.fix_pos;
        nav_take_fix();
        const nav_dir off = nav_local_offset(&before, &g.fix_pos);
        if (off.east * off.east + off.north * off.north > kJumpSq) {
            jumped = true;
            if (nav_rte_lock(true, true)) {
                nav_course_full();
                nav_rte_unlock(true);
            }
            g_last_full = g.fix_tick;
        }
    }
    if (!g.road.has_fix || jumped) {
        g.road.has_fix = 1;
        nav_take_fix();
        tsk_sem_hold hold(&g.sem);
        if (!g.follow.pending) {
            if (g.follow.kind == 3) {
                g.follow.not_ready = g.follow.pending = g.follow.reload = 1;
            } else {
                g.follow.not_ready = 0;
            }
        }
    }
}

void nav_main_reset_counters() {
    g_last_full = 0;
    g_opposite = 0;
    g_reset_estimates = false;
}

std::int16_t nav_opposite_count() {
    return g_opposite;
}
