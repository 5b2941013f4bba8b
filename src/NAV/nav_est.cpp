// Course values of the leg being followed, the smoothed speed and heading, the steering model
// and the distance and time estimates that the fields and prompts read.

#include "NAV/nav_int.h"

#include "PVT/pvt.h"

#include <cmath>

namespace {

constexpr float kEstPi = 3.14159265358979f;
constexpr float kEstRadius = 6378137.0f;
constexpr float kNearFlat = 9259.5f; // nearer targets are measured flat on every fix
constexpr float kNoRate = 25.0f;     // no bearing rate this near the target

// With a unit vector as b this is the length of a along b, in a's own unit; the leg and rate
// updates rely on that.
float est_dot(nav_dir a, nav_dir b) {
    return a.east * b.east + a.north * b.north;
}
// Positive when a points to the left of b: a step 3 m west against a leg due north gives 0 * 0 - 1
// * (-3) = 3. Cross-track values, bearing changes and steering all depend on this sign.
float est_cross(nav_dir a, nav_dir b) {
    return a.north * b.east - b.north * a.east;
}
// East comes first, so the angle runs clockwise from north: due east gives pi/2. A zero vector
// reads as north.
float est_bearing(nav_dir d) {
    return std::atan2(d.east, d.north);
}
utl_pos_radf est_pos_of(const nav_mnvr_type *p) {
    return utl_pos_radf{p->lat, p->lon};
}

// The bearing from the course position to the current maneuver entry (road modes 3 and 4).
bool mnvr_bearing(float *out) {
    nav_block &g = nav_g();
    if (g.road.mode != 3 && g.road.mode != 4)
        return false;
    if (g.ctx.list == nullptr || g.road.mnvr_entry >= g.road.count)
        return false;
    const utl_pos_radf m = est_pos_of(&g.ctx.list[g.road.mnvr_entry]);
    nav_dir d{};
    nav_geo_flat_vec(&g.course.pos, &m, &d);
    *out = est_bearing(d);
    return true;
}

void target_flat() {
    nav_block &g = nav_g();
    const utl_pos_radf t = est_pos_of(g.ctx.curp);
    g.course.tgt_dist = nav_geo_flat_vec(&g.course.pos, &t, &g.course.tgt_dir);
}

} // namespace

// Brings an angle into the range above -pi up to and including pi; 3.5 becomes about -2.783.
// Infinite and NaN input gives 0, so a bad angle does not spread into the stored values.
float nav_wrap_pi(float a) {
    if (!std::isfinite(a))
        return 0.0f;
    a = std::remainder(a, 2.0f * kEstPi);
    return a <= -kEstPi ? a + 2.0f * kEstPi : a;
}

// East and north metres from a to b on a sphere, flat enough for short steps. The longitude
// difference is wrapped so that a step over the 180 degree meridian stays short, and scaled by the
// cosine of the mean latitude, which halves it at 60 degrees.
nav_dir nav_local_offset(const utl_pos_radf *a, const utl_pos_radf *b) {
    const float dlon = nav_wrap_pi(b->lon - a->lon);
    return nav_dir{dlon * std::cos((a->lat + b->lat) * 0.5f) * kEstRadius,
                   (b->lat - a->lat) * kEstRadius};
}

// Rebuilds the course values from the stored fix, whereas nav_course_incr adds steps to them and
// so accumulates error until the next call here.
void nav_course_full() {
    nav_block &g = nav_g();
    nav_course &c = g.course;
    c.pos = g.fix_pos;
    c.tick = g.fix_tick;
    // With no target, position and tick still move on, but distances and bearings keep their
    // earlier values.
    if (g.ctx.curp == nullptr)
        return;
    const utl_pos_radf t = est_pos_of(g.ctx.curp);
    c.tgt_dist = nav_geo_leg(&c.pos, &t, &c.tgt_dir, nullptr);
    if (c.tgt_dist < kNearFlat)
        target_flat();
    const nav_mnvr_type *prev = g.ctx.prev;
    if (prev == nullptr || prev->lat == NAV_UNSET) {
        // No start of the leg: the leg runs straight from the vehicle to the target.
        c.leg_dir = c.tgt_dir;
        c.covered = 0.0f;
        c.to_go = c.tgt_dist;
        c.cross = 0.0f;
    } else {
        const utl_pos_radf a = est_pos_of(prev);
        nav_seg_proj proj{};
        nav_geo_seg_proj(&a, &t, &c.pos, &proj);
        // The vehicle's projection onto the leg splits it in two: covered runs from the start to
        // q, to_go from q to the target.
        const utl_pos_radf q{proj.lat, proj.lon};
        nav_dir from_prev{}, to_tgt{};
        c.cross = proj.cross;
        c.covered = nav_geo_leg(&a, &q, nullptr, &from_prev);
        c.to_go = nav_geo_leg(&q, &t, &to_tgt, nullptr);
        // The signs let both values run through zero: covered is negative for state 0 and to_go
        // for state 2. The incremental update continues them without a special case.
        if (proj.state == 0)
            c.covered = -c.covered;
        else if (proj.state == 2)
            c.to_go = -c.to_go;
        // The longer part gives the direction, because a very short one defines it poorly: with 10
        // m covered and 500 m to go, to_tgt is used.
        c.leg_dir = std::fabs(c.covered) < std::fabs(c.to_go) ? to_tgt : from_prev;
        // A leg of no length has no direction of its own: the one towards the target.
        if (c.leg_dir.east == 0.0f && c.leg_dir.north == 1.0f && std::fabs(c.to_go) < 0.05f &&
            std::fabs(c.covered) < 0.05f)
            c.leg_dir = c.tgt_dir;
    }
    c.leg_brg = est_bearing(c.leg_dir);
    c.tgt_brg = est_bearing(c.tgt_dir);
    // In mode 3 an entry beyond the current one, or numbered 254 and up, leaves mnvr_brg as it
    // was; modes other than 3 and 4 clear it.
    if (g.road.mode == 4 ||
        (g.road.mode == 3 && g.road.mnvr_entry <= g.road.cur && g.road.mnvr_entry < 254)) {
        float b = 0.0f;
        if (mnvr_bearing(&b))
            c.mnvr_brg = b;
    } else if (g.road.mode != 3) {
        c.mnvr_brg = 0.0f;
    }
}

void nav_course_incr(const utl_pos_radf *pos, std::uint32_t tick) {
    nav_block &g = nav_g();
    nav_course &c = g.course;
    // Must be taken before c.pos is overwritten, or the step would be zero.
    const nav_dir off = nav_local_offset(&c.pos, pos);
    c.pos = *pos;
    c.tick = tick;
    if (g.ctx.curp == nullptr)
        return;
    // The leg direction is held fixed here, so the step is simply moved from one part to the
    // other: 10 m along the leg turns 500 to go and 100 covered into 490 and 110.
    const float along = est_dot(off, c.leg_dir);
    c.to_go -= along;
    c.covered += along;
    c.cross += est_cross(off, c.leg_dir);
    if (c.tgt_dist < kNearFlat) {
        target_flat();
    } else {
        c.tgt_dist -= est_dot(off, c.tgt_dir);
        if (c.tgt_dist > kNoRate) {
            // A sideways step turns the target direction by the small angle step / distance.
            // Moving 10 m west with the target 10000 m north gives k = 0.001, so east becomes
            // 0.001, a slight clockwise turn. The distance check keeps the divisor away from zero
            // after a large step.
            const float k = est_cross(off, c.tgt_dir) / c.tgt_dist;
            const nav_dir old = c.tgt_dir;
            c.tgt_dir.east = old.east + old.north * k;
            c.tgt_dir.north = old.north - old.east * k;
        }
    }
    c.tgt_brg = est_bearing(c.tgt_dir);
    float b = 0.0f;
    c.mnvr_brg = mnvr_bearing(&b) ? b : 0.0f;
}

// Rates are signed as changes of the stored values, so readers add seconds times rate: driving at
// 20 straight to the target gives a closing_rate of -20. Call it after the course update, since it
// uses that update's directions and distance.
void nav_velocity_words(float vel_east, float vel_north) {
    nav_course &c = nav_g().course;
    const nav_dir v{vel_east, vel_north};
    c.along_rate = -est_dot(v, c.leg_dir);
    c.cross_rate = est_cross(v, c.leg_dir);
    c.closing_rate = -est_dot(v, c.tgt_dir);
    c.brg_rate = c.tgt_dist > kNoRate ? est_cross(v, c.tgt_dir) / c.tgt_dist : 0.0f;
}

// Works in three steps: the smoothed heading, the speed and its unsteadiness, then the travel
// speed estimate, which is fed only by steady driving or, in state 0, by the raw speed.
void nav_filter_update(const nav_fix_in *fix) {
    nav_speed_filter &f = nav_g().filter;
    const float speed = fix->has_speed ? fix->speed : 0.0f;
    // Track is ignored at or below a quarter of slow_avg, so the heading holds while the vehicle
    // creeps or stands.
    if (fix->has_track && fix->has_speed && speed > 0.25f * f.slow_avg) {
        const float diff = nav_wrap_pi(fix->track - f.heading);
        // More than 45 degrees off, the vector is turned at once, as the slow average below would
        // need hundreds of fixes to follow a corner.
        if (std::fabs(diff) > kEstPi / 4.0f) {
            // A quarter turn towards the track: clockwise when the track lies clockwise.
            const nav_dir v = f.vel;
            f.vel = diff > 0.0f ? nav_dir{v.north, -v.east} : nav_dir{-v.north, v.east};
        }
        if (fix->has_vel) {
            // Averaging the vector instead of the angle avoids the jump between pi and -pi.
            f.vel.east = (f.vel.east * 299.0f + fix->vel_east) / 300.0f;
            f.vel.north = (f.vel.north * 299.0f + fix->vel_north) / 300.0f;
        }
        f.heading = est_bearing(f.vel);
    }
    if (fix->has_speed && speed > 0.0f) {
        // Rises at once and decays slowly: after 30, a fix at 15 gives (30 * 149 + 15) / 150 =
        // 29.9.
        f.slow_avg = speed > f.slow_avg ? speed : (f.slow_avg * 149.0f + speed) / 150.0f;
        const float change = std::fabs(speed - f.last_speed);
        f.change = change > f.change ? change : (f.change * 4.0f + change) * 0.2f;
        f.last_speed = speed;
    }
    // Once state is not 0, braking or stopping fails this test and freezes the estimate, so a
    // short halt does not inflate the arrival time.
    if (f.change < 0.447f && speed > 0.5f * f.slow_avg) {
        // Only the part of the speed along the smoothed heading counts: 20 at 60 degrees off
        // counts as 10.
        const float c = fix->has_track ? speed * std::cos(f.heading - fix->track) : speed;
        switch (f.state) {
        case 0: {
            tsk_sem_hold hold(&nav_g().sem);
            f.estimate = speed;
            if (fix->has_track) {
                f.heading = fix->track;
                f.vel = nav_dir{speed * std::sin(fix->track), speed * std::cos(fix->track)};
            }
            f.state = 1;
            break;
        }
        case 1:
            f.estimate = (f.estimate * 149.0f + c) / 150.0f;
            f.deviation = c - f.estimate;
            // With an estimate of 10, a projected speed of 14 moves it to 10.03 and leaves a
            // deviation of 3.97, over 30 percent, so state 2 follows. A speed of 35 is more than
            // three times the estimate and starts over in state 0.
            if (f.estimate > 0.0f && std::fabs(f.deviation) / f.estimate > 0.3f)
                f.state = speed / f.estimate > 3.0f ? 0 : 2;
            break;
        default:
            // Catches up with five times the weight of state 1. The deviation stays as state 1
            // left it, because its sign tells which side the estimate started on.
            f.estimate = (f.estimate * 29.0f + c) / 30.0f;
            // Back to tracking once the estimate has reached the projected speed from the side
            // it started on.
            if (f.deviation >= 0.0f ? f.estimate >= c : f.estimate <= c)
                f.state = 1;
            break;
        }
    }
    // Also catches a drop to state 0 just above. Without a speed in the fix this makes the
    // estimate 0, and the time functions then report a missing time.
    if (f.state == 0)
        f.estimate = speed;
}

void nav_filter_reset(const nav_fix_in *fix, bool road_route) {
    nav_speed_filter &f = nav_g().filter;
    // Saved before the estimate can be cleared below.
    if (f.estimate > 11.1845f)
        f.cruise = f.estimate;
    f.last_speed = fix->has_speed ? fix->speed : 0.0f;
    // A road route keeps heading, vector and estimate, though state 0 replaces the estimate with
    // the raw speed on the next update.
    if (!road_route) {
        f.vel = fix->has_vel ? nav_dir{fix->vel_east, fix->vel_north} : nav_dir{};
        f.estimate = 0.0f;
        f.heading = 0.0f;
    }
    // Starts above the 0.447 limit, so the estimate waits for steady speed: with no change it
    // shrinks by a fifth per fix and passes on the fifth, at 0.366.
    f.change = 1.1176f;
    f.slow_avg = 0.0f;
    f.state = 0;
}

// Keeps a model heading that turns towards the leg bearing and back to the leg line. The getter
// extrapolates it with the rate stored here.
void nav_steer_update(float speed, std::uint32_t tick) {
    nav_block &g = nav_g();
    nav_steer &s = g.steer;
    if (speed > 0.44704726f) {
        const float target = g.course.leg_brg;
        float offset = g.course.cross;
        // Advances the heading by the rate of the previous call before a new one is worked out; a
        // first or restarted call begins on the leg bearing.
        if (s.valid && !s.restart)
            s.heading += s.rate * static_cast<float>(tick - s.tick) * 0.0010009775f;
        else
            s.heading = target;
        s.restart = 0;
        const float err = nav_wrap_pi(target - s.heading);
        // An offset pulling against the heading error is limited to 20 times the speed. At speed
        // 10, error 0.1 and offset -500, it becomes -200 and the rate about -0.108. An offset on
        // the same side as the error is not limited.
        if (err >= 0.0f && offset < -20.0f * speed)
            offset = -20.0f * speed;
        else if (err < 0.0f && offset > 20.0f * speed)
            offset = 20.0f * speed;
        s.rate = (err * speed * 0.15707964f + offset * 0.006168503f) / speed;
        s.valid = 1;
    } else {
        // Slow driving drops the model, which also keeps the division by speed away from zero; the
        // next faster call starts afresh.
        s.valid = 0;
        s.heading = 0.0f;
        s.rate = 0.0f;
    }
    s.tick = tick;
}

namespace {

// The straight distance to the target extrapolated to now, and the detour factor of the
// vehicle's heading against the bearing to the target.
float extrapolated_target(std::uint32_t now, float *factor) {
    const nav_block &g = nav_g();
    const float secs = nav_tick_secs(g.course.tick, now);
    // The factor is the path along two perpendicular roads over the straight line: 1 when heading
    // straight at the target, about 1.41 at 45 degrees.
    const float theta = g.course.tgt_brg - g.filter.heading;
    *factor = std::fabs(std::sin(theta)) + std::fabs(std::cos(theta));
    return g.course.tgt_dist + secs * g.course.closing_rate;
}

} // namespace

float nav_time_to_target(std::uint32_t now) {
    const nav_block &g = nav_g();
    // Written as a negation so that a NaN estimate is caught too.
    if (!(g.filter.estimate > 0.0f))
        return NAV_MISSING_DIST;
    float factor = 0.0f;
    const float d = extrapolated_target(now, &factor);
    return std::trunc(factor * d / g.filter.estimate);
}

// Straight distance to the current target plus the lengths of the later legs up to entry. Until
// geo_done is set only the first part is given. An entry out of range yields 0, which
// nav_entry_dist rules out beforehand.
float nav_along_dist(std::uint16_t entry) {
    const nav_block &g = nav_g();
    if (g.road.cur == NAV_NONE || entry < g.road.cur || entry >= g.road.count)
        return 0.0f;
    float d = g.course.tgt_dist;
    if (g.ctx.geo_done && g.ctx.list != nullptr)
        for (std::uint32_t i = g.road.cur + 1u; i <= entry; ++i)
            d += g.ctx.list[i].leg_len;
    return d;
}

bool nav_entry_dist(std::uint16_t entry, std::uint32_t now, float *distance, std::uint32_t *time) {
    const nav_block &g = nav_g();
    if (g.road.cur == NAV_NONE || entry < g.road.cur || entry >= g.road.count)
        return false;
    const float secs = nav_tick_secs(g.course.tick, now);
    const float dist = nav_along_dist(entry) + secs * g.course.closing_rate;
    float factor = 0.0f;
    const float d = extrapolated_target(now, &factor);
    // The detour applies only to the piece up to the current target: 5000 in all, 1000 of it
    // straight ahead and a factor of 1.4 give 5400 to travel. The reported distance stays 5000.
    float travel = dist + factor * d - d;
    if (travel < 0.0f)
        travel = 0.0f;
    *distance = dist < 0.0f ? 0.0f : dist;
    // The range is checked before the cast, since converting a float too large for the integer is
    // undefined.
    if (g.filter.estimate > 0.0f && std::isfinite(travel / g.filter.estimate) &&
        travel / g.filter.estimate < 2147483647.0f)
        *time = static_cast<std::uint32_t>(travel / g.filter.estimate);
    else
        *time = NAV_MISSING_TIME;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Getters

namespace {

bool following() {
    const nav_block &g = nav_g();
    return !g.follow.not_ready && g.road.mode != 0;
}

} // namespace

bool nav_est_eta_info(std::uint8_t kind, float *out) {
    *out = 0.0f;
    tsk_sem_hold hold(&nav_g().sem);
    const nav_block &g = nav_g();
    if (!following())
        return false;
    // Read once the semaphore is held, so time spent waiting counts in the extrapolation.
    const std::uint32_t now = tsk_get_tick();
    auto to_target = [&] {
        return nav_wrap_pi(g.course.tgt_brg +
                           nav_tick_secs(g.course.tick, now) * g.course.brg_rate);
    };
    switch (kind) {
    case 0:
        *out = to_target();
        return true;
    case 5: {
        float track = 0.0f;
        // Without a track the result is false, yet out holds the plain target bearing, not 0.
        if (!pvt_get_track(&track)) {
            *out = g.course.tgt_brg;
            return false;
        }
        *out = nav_wrap_pi(to_target() - track);
        return true;
    }
    case 2:
        *out = g.steer.valid
                   ? nav_wrap_pi(g.steer.heading + nav_tick_secs(g.steer.tick, now) * g.steer.rate)
                   : to_target();
        return true;
    case 3:
    case 4:
        *out = g.course.leg_brg;
        return true;
    // An unknown kind succeeds with 0.
    default:
        return true;
    }
}

bool nav_course_dist(std::uint8_t kind, float *out) {
    *out = 0.0f;
    tsk_sem_hold hold(&nav_g().sem);
    const nav_block &g = nav_g();
    if (!following())
        return false;
    const float secs = nav_tick_secs(g.course.tick, tsk_get_tick());
    switch (kind) {
    case 0:
        *out = g.course.to_go + secs * g.course.along_rate;
        break;
    // Extrapolation can run past the target and turn negative, hence the absolute value; kinds 0
    // and 2 keep their sign.
    case 1:
        *out = std::fabs(g.course.tgt_dist + secs * g.course.closing_rate);
        break;
    case 2:
        *out = g.course.cross + secs * g.course.cross_rate;
        break;
    default:
        break;
    }
    return true;
}

// Both outputs hold the missing values unless nav_entry_dist succeeds, and every path that took
// the route lock releases it.
bool nav_est_time_to_dest(std::uint16_t entry, float *distance, std::uint32_t *time) {
    *distance = NAV_MISSING_DIST;
    *time = NAV_MISSING_TIME;
    if (!nav_rte_lock(true, true))
        return false;
    bool ok = false;
    if (following())
        ok = nav_entry_dist(entry, tsk_get_tick(), distance, time);
    nav_rte_unlock(true);
    return ok;
}

bool nav_est_goto_pos(utl_pos_sc *out) {
    tsk_sem_hold hold(&nav_g().sem);
    const nav_block &g = nav_g();
    *out = utl_pos_sc{0x7FFFFFFF, 0x7FFFFFFF};
    if ((g.follow.kind != 1 && g.follow.kind != 2) || g.origin.lat == NAV_UNSET ||
        g.origin.lon == NAV_UNSET)
        return false;
    const utl_pos_radf r{g.origin.lat, g.origin.lon};
    utl_cnvt_run(UTL_CNVT_POS_F, out, &r, UTL_TO_INTERNAL);
    return true;
}

// Returns the position of ctx.prev, the start of the leg, and only in modes 1 and 2.
bool nav_est_direct_tgt_pos(utl_pos_sc *out) {
    tsk_sem_hold hold(&nav_g().sem);
    const nav_block &g = nav_g();
    *out = utl_pos_sc{0x7FFFFFFF, 0x7FFFFFFF};
    if ((g.road.mode != 1 && g.road.mode != 2) || g.follow.not_ready || g.ctx.prev == nullptr ||
        g.ctx.prev->lat == NAV_UNSET)
        return false;
    const utl_pos_radf r{g.ctx.prev->lat, g.ctx.prev->lon};
    utl_cnvt_run(UTL_CNVT_POS_F, out, &r, UTL_TO_INTERNAL);
    return true;
}
