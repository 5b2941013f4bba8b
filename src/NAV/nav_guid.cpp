// Guidance along a road route: when to announce the next maneuver, to prepare for it, to say the
// route starts or continues, when the destination is reached; the guidance settings' getters and
// setters; and the read-only questions about the followed route's maneuvers.

#include "NAV/nav_int.h"

#include "PVT/pvt.h"
#include "SYS/sys.h"
#include "UDB/udb.h"

#include <algorithm>
#include <cmath>

namespace {

// Speeds in m/s between which nav_guid_auto_times interpolates; at or beyond either end the lead
// time is constant.
constexpr float kLow = 15.64665412902832f;  // 35 mph
constexpr float kHigh = 29.05807113647461f; // 65 mph

// Takes a tick as one millisecond. The road checks cut the result to whole seconds, so their
// waiting times count in steps of one second.
float now_secs() {
    return static_cast<float>(tsk_get_tick()) * 0.001f;
}

// True once more than 10 s have passed since both marks. With marks 100 and 105, second 115 is
// still too early (10 is not above 10) and 116 is quiet. The start and continue prompts move these
// marks too, so the window also spaces prompts.
bool times_quiet(const nav_road_follow &f, std::uint32_t now) {
    return now - f.calc_end > 10 && now - f.calc_end_copy > 10;
}

// Whether the road point at entry k marks its maneuver as an exit (bit 0x40 of its key's
// maneuver byte); an exit towards a compass direction is announced from farther away.
bool exit_bit(std::uint16_t k) {
    std::uint8_t key[16]{};
    return nav_road_point_key(nav_g().ctx.list[k].wpt, key) && (key[9] & 0x40) != 0;
}

// Whether the maneuver after the current one follows closely on a road of class cls and kind.
void follows_closely(std::uint8_t cls, std::uint8_t kind) {
    nav_block &g = nav_g();
    // Without a later shown maneuver, or with a class above 8, the flag keeps its previous value.
    const std::uint16_t m = nav_road_next_shown(g.road.mnvr_entry);
    if (m == NAV_NONE || cls > 8)
        return;
    const bool factor = g.ctx.list[m].mnvr_type == 17 && exit_bit(m);
    // Distance from the current maneuver to M along the legs between them.
    float between = 0.0f;
    // A leg length belongs to the entry where the leg ends, so the sum starts one entry after the
    // current maneuver and includes m.
    for (std::uint32_t k = g.road.mnvr_entry + 1u; k <= m; ++k)
        between += g.ctx.list[k].leg_len;
    // The limit is one and a half prompt distances. Class 3 and kind 2 prompt at 180 m, so a gap
    // of 250 m sets the flag and one of 270 m does not.
    g.fol.follows_closely = between < 1.5f * nav_guid_prompt_dist(cls, kind, factor) ? 1 : 0;
}

} // namespace

// Ordinals count shown entries from 0. With entries 0, 3 and 7 shown, ordinal 1 gives entry 3 and
// ordinal 3 gives NAV_NONE.
std::uint16_t nav_road_entry_of_ord(std::uint16_t n) {
    const nav_block &g = nav_g();
    if (g.ctx.list == nullptr || g.road.count == NAV_NONE)
        return NAV_NONE;
    std::uint16_t k = 0;
    for (std::uint16_t i = 0; i < g.road.count; ++i)
        if (g.ctx.list[i].flags & NAV_MNVR_SHOWN) {
            if (k == n)
                return i;
            ++k;
        }
    return NAV_NONE;
}

bool nav_road_ready() {
    const nav_block &g = nav_g();
    return g.road.mode == 4 && !g.follow.not_ready;
}

void nav_road_entry_measure(std::uint16_t m, float *prev_dist, float *heading, float *turn,
                            float *distance, std::uint32_t *time) {
    nav_block &g = nav_g();
    const nav_road_follow &f = g.fol;
    // Heading and turn are worked out on demand, so this call must come before they are read.
    nav_road_turn_data_live(m);
    *heading = g.ctx.list[m].heading;
    *turn = g.ctx.list[m].turn;
    // Change of the target distance since the last course update, added to the measured distances
    // below. A rate of -20 m/s over half a second takes 10 m off.
    const float e = nav_tick_secs(g.course.tick, tsk_get_tick()) * g.course.closing_rate;
    const std::uint16_t cur = g.road.cur;
    if (cur >= 1 && m + 1u == cur) {
        *prev_dist = std::fabs(g.course.tgt_dist + e);
        *heading = g.course.leg_brg;
    }
    // A maneuver already passed, or one beyond the list, is at distance 0; its time stays as the
    // caller set it.
    if (!(cur <= m && m < g.road.count)) {
        *distance = 0.0f;
        return;
    }
    float dist = 0.0f, secs = 0.0f;
    // Whole legs after the current one. The current leg is left out here because only its
    // remaining part counts, which is added below.
    for (std::uint32_t k = cur + 1u; k <= m; ++k) {
        dist += g.ctx.list[k].leg_len;
        secs += std::floor(g.ctx.list[k].leg_time);
    }
    // On the route the rest of the current leg is measured along the road. The correction e is
    // left out when under half a metre remains.
    if (!f.off_leg && !g.arrived) {
        dist += f.to_go;
        if (f.to_go >= 0.5f)
            dist += e;
        *distance = std::max(0.0f, dist);
        const float whole = f.done + f.to_go;
        // The current leg's time is shared out by the distance left: 40 s with 300 m done and 100
        // m to go gives 10 s. A leg of 1 m or less counts as 0 s, which also avoids dividing by
        // zero.
        const float share =
            whole > 1.0f ? std::floor(g.ctx.list[cur].leg_time * f.to_go / whole) : 0.0f;
        *time = static_cast<std::uint32_t>(std::max(0.0f, share + secs));
        return;
    }
    // Off the leg, or after arrival, no road distance applies. The straight distance is stretched
    // as if driven along the heading and at right angles to it: 100 m stays 100 m dead ahead and
    // becomes about 141 m at 45 degrees.
    const float delta = g.course.tgt_brg - g.filter.heading;
    const float q =
        (g.course.tgt_dist + e) * (std::fabs(std::sin(delta)) + std::fabs(std::cos(delta)));
    *distance = std::max(0.0f, dist + q);
    // Without a learned average speed the time keeps the value the caller set.
    if (f.learn_avg > 0.0f)
        *time = static_cast<std::uint32_t>(secs + std::floor(std::max(q, 0.0f) / f.learn_avg));
}

// Prompt distance in metres from road class s and kind c. Class 3 gives 150 for kind 1 and 180 for
// kind 2, or 270 with the factor. Classes above 7 keep the initial 120.
float nav_guid_prompt_dist(std::uint8_t s, std::uint8_t c, bool factor) {
    float d = 120.0f;
    if (s <= 2)
        d = c == 0 ? 120.0f : 150.0f;
    else if (s == 3)
        d = c <= 1 ? 150.0f : 180.0f;
    else if (s == 4)
        d = c <= 2 ? 180.0f : 450.0f;
    else if (s == 5)
        d = c <= 3 ? 450.0f : 550.0f;
    else if (s <= 7)
        d = 550.0f;
    return factor ? d * 1.5f : d;
}

// Only alerts in mode 3 take their time from the speed; in the other modes the stored time is left
// alone.
void nav_guid_auto_times(float v) {
    nav_guid_settings &s = nav_g().guid;
    if (s.dest_mode != 3 && s.turn_mode != 3)
        return;
    // Written as a negated comparison so that a NaN speed becomes 0 as well.
    if (!(v > 0.0f))
        v = 0.0f;
    const bool road = nav_g().road.mode == 4;
    std::uint32_t t = 0;
    // Between the two limits the time grows linearly and is cut to whole seconds. At 20 m/s a road
    // route gets 30 + 4.353 * 4.4738, so 49 s, and any other mode 29 s.
    if (v <= kLow)
        t = road ? 30 : 15;
    else if (v >= kHigh)
        t = road ? 90 : 60;
    else
        t = static_cast<std::uint32_t>(road ? 30.0f + (v - 15.646654f) * 4.4738f
                                            : 15.0f + (v - 15.646654f) * 3.35535f);
    if (s.dest_mode == 3)
        s.dest_time = t;
    if (s.turn_mode == 3)
        s.turn_time = t;
}

std::uint16_t nav_road_next_shown(std::uint16_t entry) {
    const nav_block &g = nav_g();
    if (g.ctx.list == nullptr || g.road.count == NAV_NONE || entry == NAV_NONE)
        return NAV_NONE;
    // The search starts after the given entry, so a shown entry never returns itself. The callers
    // rely on NAV_NONE here to recognise the last maneuver.
    for (std::uint32_t i = entry + 1u; i < g.road.count; ++i)
        if (g.ctx.list[i].flags & NAV_MNVR_SHOWN)
            return static_cast<std::uint16_t>(i);
    return NAV_NONE;
}

// The steps below run in order and write their event into one variable, so a later step replaces
// an earlier choice and at most one prompt goes out per fix. If the start step picks 150 and the
// prepare step then picks 148, only 148 is posted.
void nav_guid_road_checks() {
    nav_block &g = nav_g();
    nav_road_follow &f = g.fol;
    if (g.follow.kind == 0) {
        nav_road_post(146);
        return;
    }
    // Once the next turn has been announced, nothing below runs until this flag is cleared again.
    if (g.next_turn_announced)
        return;
    float prev = 0, heading = 0, turn = 0, dist = 0;
    std::uint32_t t = 0;
    // A missing time reads as a huge number, so it satisfies the "continue" test and fails the
    // "prepare" test.
    if (!nav_road_get_mnvr_dist(g.road.mnvr_ord, &prev, &heading, &turn, &dist, &t))
        return;
    const auto now = static_cast<std::uint32_t>(now_secs());
    const std::uint16_t m = g.road.mnvr_entry;
    if (m == NAV_NONE || m >= g.road.count)
        return;
    // The maneuver ahead is the one at the current target; the start type is that of the point
    // the current leg leaves from.
    const std::uint8_t cur_type = f.next_type;
    // The range test comes before exit_bit, which indexes the list with the current entry.
    const bool factor = f.cur_type == 17 && g.road.cur < g.road.count && exit_bit(g.road.cur);
    const float p = nav_guid_prompt_dist(f.cur_class, f.cur_kind, factor);
    const bool on = !f.off_leg;
    const bool confirmed = f.on_route_seen != 0;
    if (now - f.calc_end_copy > 10)
        f.fresh_route = 0;
    // A fresh route counts as quiet even inside the 10 s window. Four seconds after a calculation
    // times_quiet is false, yet the first turn may still be prompted.
    const bool quiet = times_quiet(f, now) || f.fresh_route != 0;
    const bool last = nav_road_next_shown(m) == NAV_NONE;
    std::uint16_t chosen = 0;
    // Route start.
    if (g.announce_start) {
        // Cleared before the conditions are tested, so a start prompt that does not qualify now is
        // dropped rather than delayed.
        g.announce_start = 0;
        if ((!f.start_on_road || on) && (!on || dist > p) &&
            (f.calc_end == f.calc_end_copy || now - f.calc_end > 10)) {
            chosen = 150;
            // Moving this mark opens a new 10 s window, which keeps a "continue" from following
            // the start prompt at once.
            f.calc_end = now;
            f.mark = now;
            f.mark_running = 0;
        }
    }
    // Continue.
    if (t > g.guid.turn_time && g.announce_new_mnvr) {
        // The wait begins at the first fix that qualifies. With the mark at 100, the normal wait
        // of more than 3 s ends at 104 and the longer one at 107.
        if (!f.mark_running) {
            f.mark = now;
            f.mark_running = 1;
            // The longer wait is chosen only when the mark starts while the prompt is being held.
            f.mark_alt = !f.mark_alt && f.hold_continue ? 1 : 0;
        }
        if (!f.hold_continue) {
            if (now - f.mark > (f.mark_alt ? 6u : 3u) && times_quiet(f, now)) {
                chosen = 151;
                if (on && confirmed)
                    f.calc_end_copy = now;
                f.mark_running = 0;
                g.announce_new_mnvr = 0;
                f.mark_alt = 0;
            }
        } else {
            // While the prompt is held the mark moves along with the clock, so the full wait
            // starts only when the hold ends.
            f.mark = now;
        }
    }
    // For this type a 148 takes the place of "continue". Setting prepare_announced also keeps the
    // prepare step below from running for the same maneuver. With 2 s or less to go, nothing is
    // chosen here.
    if (cur_type == 14 && g.announce_new_mnvr) {
        g.announce_new_mnvr = 0;
        f.hold_continue = 0;
        g.prepare_announced = 1;
        if (t > 2) {
            chosen = 148;
            f.calc_end_copy = now;
        }
    }
    // Prepare.
    if (t < g.guid.turn_time && !g.prepare_announced && !g.arrived && on && confirmed) {
        // Marked as done before quiet is looked at, so a prompt the window suppresses is not made
        // up for later.
        g.prepare_announced = 1;
        g.announce_new_mnvr = 0;
        f.mark_running = 0;
        std::uint8_t cls = 8, kind = 6;
        const std::uint16_t nm = nav_road_next_shown(m);
        if (nm != NAV_NONE && nm >= 1) {
            const nav_mnvr_type &lead = g.ctx.list[nm];
            nav_road_class_of(lead.map_key, lead.road, &cls, &kind);
            follows_closely(cls, kind);
        }
        if (quiet)
            chosen = 148;
    }
    // Announce, or arrive at the last maneuver.
    const auto arrive = [&] {
        g.arrived = 1;
        f.arrival_by_dist = 1;
        // The resume record is emptied and stored at once, so a restart does not take up the
        // finished route again. The advance rule and radius are settings and are carried over.
        g.resume =
            nav_resume_rec{0, NAV_NONE, UDB_RTE_NONE, 0xFFFF, g.resume.advance, g.resume.radius};
        nav_resume_save(&g.resume);
        chosen = 145;
    };
    // The turn is announced only on the route's road and after the vehicle has been seen on it; a
    // current type of 22 waives the second condition.
    if (dist < p && on && (confirmed || f.cur_type == 22)) {
        if (!last && !g.next_turn_announced) {
            follows_closely(f.next_class, f.next_kind);
            // Set even when no 143 is chosen, and from the next fix on it ends the checks early.
            g.next_turn_announced = 1;
            if (!(cur_type == 14 && t <= 2) && quiet)
                chosen = 143;
        } else if (last && !g.arrived && dist < p * 0.5f) {
            // Arrival needs half the prompt distance: with a prompt at 150 m it comes below 75 m.
            arrive();
        }
    }
    // A destination may lie off the road, so being near the last maneuver counts as arrival even
    // when the leg has been left.
    if (!on && last && !g.arrived && dist < p * 0.5f)
        arrive();
    if (chosen == 148 || chosen == 143 || chosen == 145)
        f.fresh_route = 0;
    if (chosen != 0)
        nav_road_post(chosen);
    // Moving away again after arrival takes back the two flags that nav_road_is_routing reads. The
    // arrived flag stays, so the arrival is not announced twice.
    if (g.arrived && dist > p) {
        g.prepare_announced = 0;
        f.arrival_by_dist = 0;
    }
    // The simulator at the end of the route: stop there, or drive it again. Once arrived the
    // time to the end is no longer estimated (it reads as unbounded): the end is also reached
    // when it lies less than two seconds of driving away.
    float speed = 0.0f;
    // An unusable speed becomes 0, which makes the two-second distance test below fail instead of
    // comparing with garbage.
    if (!pvt_get_velocity(&speed) || !std::isfinite(speed))
        speed = 0.0f;
    if (sys_gps_mode_get() == 2 && last && g.arrived && (t < 2 || dist < 2.0f * speed)) {
        if (!f.repeat_sim) {
            pvt_sim_set_speed(0.0f);
            // The earlier test of m against the count guarantees at least one entry, so count - 1
            // is a valid index.
            const nav_mnvr_type &d = g.ctx.list[g.road.count - 1];
            const utl_pos_rad r{d.lat, d.lon};
            pvt_set_initial_pos(&r);
            nav_rte_request_recalc();
        } else {
            f.restart_sim = 1;
            f.rejoin_leg = 1;
            nav_road_start();
            pvt_sim_set_speed(nav_road_default_speed(f.cur_class));
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Guidance settings

bool nav_guid_get_alarm(std::uint8_t kind, float *value, std::uint8_t *on) {
    tsk_sem_hold hold(&nav_g().sem);
    const nav_guid_settings &s = nav_g().guid;
    switch (kind) {
    case 0:
        *value = s.off_course_dist;
        *on = s.off_course_on;
        return true;
    case 1:
        *value = s.anchor_radius;
        *on = s.anchor_on;
        return true;
    case 2:
        *value = s.accuracy_limit;
        *on = s.accuracy_on;
        return true;
    // An unknown kind leaves both outputs untouched.
    default:
        return false;
    }
}

void nav_guid_set_alarm(std::uint8_t kind, float value, std::uint8_t on) {
    nav_block &g = nav_g();
    {
        tsk_sem_hold hold(&g.sem);
        nav_guid_settings &s = g.guid;
        switch (kind) {
        case 0:
            // A changed limit lets the alarm sound again; storing the same value does not repeat
            // one already given.
            if (value != s.off_course_dist)
                g.off_course_alarm = 0;
            s.off_course_dist = value;
            s.off_course_on = on;
            break;
        case 1:
            // The anchor point is taken from the present position only when the radius or the
            // switch changes, so storing identical settings does not move it.
            if (value != s.anchor_radius || on != s.anchor_on) {
                utl_pos_rad r{};
                pvt_get_position(0, &r);
                s.anchor_lat = static_cast<float>(r.lat);
                s.anchor_lon = static_cast<float>(r.lon);
            }
            g.fol.anchor_active = 0;
            s.anchor_radius = value;
            s.anchor_on = on;
            break;
        case 2:
            if (value != s.accuracy_limit)
                g.fol.accuracy_active = 0;
            s.accuracy_limit = value;
            s.accuracy_on = on;
            break;
        default:
            // Leaves without storing anything; the hold gives the semaphore back on this path too.
            return;
        }
    }
    // Runs after the inner block has released the semaphore, so the write does not keep other
    // tasks waiting.
    nav_guid_save();
}

void nav_guid_get_alert(std::uint8_t kind, std::uint8_t *mode, float *distance,
                        std::uint32_t *time) {
    // Any kind other than 0 is treated as the next-turn alert, here and in the setter.
    tsk_sem_hold hold(&nav_g().sem);
    const nav_guid_settings &s = nav_g().guid;
    *mode = kind == 0 ? s.dest_mode : s.turn_mode;
    *distance = kind == 0 ? s.dest_dist : s.turn_dist;
    *time = kind == 0 ? s.dest_time : s.turn_time;
}

void nav_guid_set_alert(std::uint8_t kind, std::uint8_t mode, std::int32_t time, float distance) {
    nav_block &g = nav_g();
    {
        tsk_sem_hold hold(&g.sem);
        nav_guid_settings &s = g.guid;
        // The negated test turns NaN into 0 along with negative distances.
        if (!(distance >= 0.0f))
            distance = 0.0f;
        // A negative time becomes 0 instead of wrapping to a huge unsigned number. With 0 stored,
        // a remaining time can never fall below it.
        const std::uint32_t secs = time < 0 ? 0u : static_cast<std::uint32_t>(time);
        if (kind == 0) {
            s.dest_mode = mode;
            s.dest_time = secs;
            s.dest_dist = distance;
            // Forgetting the arrival makes the new threshold apply afresh, even if the old one had
            // already been met.
            g.arrived = 0;
            g.fol.arrival_by_dist = 0;
        } else {
            s.turn_mode = mode;
            s.turn_time = secs;
            s.turn_dist = distance;
            g.next_turn_announced = 0;
        }
    }
    nav_guid_save();
}

std::uint32_t nav_guid_get_dest_time() {
    tsk_sem_hold hold(&nav_g().sem);
    return nav_g().guid.dest_time;
}

// ---------------------------------------------------------------------------------------------
// Guidance queries

std::uint16_t nav_road_live_cur_mnvr() {
    nav_block &g = nav_g();
    tsk_sem_hold hold(&g.sem);
    if (g.road.mode == 0 || g.follow.not_ready)
        return NAV_NONE;
    return g.road.mnvr_count;
}

bool nav_road_live_mnvr_dist(std::uint16_t n, float *prev_dist, float *heading, float *turn,
                             float *distance, std::uint32_t *time) {
    nav_block &g = nav_g();
    *prev_dist = *heading = *turn = *distance = NAV_MISSING_DIST;
    *time = NAV_MISSING_TIME;
    std::uint8_t mode = 0;
    {
        // Held only to read the mode; the route lock further down takes the semaphore itself.
        tsk_sem_hold hold(&g.sem);
        mode = g.road.mode;
        if (mode == 4 && g.follow.not_ready)
            return false;
    }
    // In this mode the current target is measured whatever ordinal was asked for.
    if (mode == 2) {
        *prev_dist = *heading = *turn = 0.0f;
        return nav_get_time_to_dest(g.road.cur, distance, time);
    }
    if (mode != 4)
        return nav_est_time_to_dest(n, distance, time);
    if (!nav_rte_lock(true, true))
        return true;
    bool ok = false;
    // Tested again because the semaphore was free between reading the mode and taking the route
    // lock, so the route may have changed.
    if (nav_road_ready() && n != NAV_NONE && n < g.road.mnvr_count) {
        const std::uint16_t m = nav_road_entry_of_ord(n);
        if (m != NAV_NONE) {
            const std::uint16_t p =
                n == 0 ? 0 : nav_road_entry_of_ord(static_cast<std::uint16_t>(n - 1));
            float sum = 0.0f;
            // Length from the previous shown maneuver to this one: with ordinals 1 and 2 at
            // entries 3 and 7, ordinal 2 adds legs 4 to 7. The measuring call below replaces it
            // when m is the maneuver just passed.
            for (std::uint32_t k = p + 1u; k <= m; ++k)
                sum += g.ctx.list[k].leg_len;
            *prev_dist = sum;
            nav_road_entry_measure(m, prev_dist, heading, turn, distance, time);
            ok = true;
        }
    }
    nav_rte_unlock(true);
    return ok;
}

bool nav_road_get_guid_flag() {
    tsk_sem_hold hold(&nav_g().sem);
    return nav_g().fol.follows_closely != 0;
}

bool nav_road_is_routing() {
    nav_block &g = nav_g();
    tsk_sem_hold hold(&g.sem);
    return g.prepare_announced || (g.fol.arrival_by_dist && g.arrived && g.course.to_go > 0.0f);
}

bool nav_road_was_on_route() {
    tsk_sem_hold hold(&nav_g().sem);
    return nav_g().fol.was_on_route != 0;
}

bool nav_road_at_last_mnvr() {
    nav_block &g = nav_g();
    tsk_sem_hold hold(&g.sem);
    if (g.ctx.handle == 0 || g.road.count == NAV_NONE || g.ctx.list == nullptr)
        return false;
    if (g.road.cur + 1u == g.road.count && g.road.cur >= 1 &&
        g.ctx.list[g.road.cur - 1].leg_len > 0.0f)
        return false;
    return g.fol.off_leg != 0;
}

bool nav_road_get_cur_road(std::uint8_t which, std::uint32_t *map_key, std::uint32_t *road) {
    nav_block &g = nav_g();
    tsk_sem_hold hold(&g.sem);
    *map_key = 0;
    *road = 0xFFFFFFFF;
    float v = 0.0f;
    const nav_road_follow &f = g.fol;
    // Both outputs already hold their "none" values here. Below about 1.34 m/s, or with a NaN
    // speed, no road is reported.
    if (!nav_road_ready() || f.off_leg || !pvt_get_velocity(&v) || !(v >= 1.3411417f))
        return false;
    if (which == 0) {
        if (f.cur_type == 23)
            return false;
        *map_key = f.cur_map;
        *road = f.cur_road;
        return true;
    }
    if (f.next_type == 11 || f.next_type == 23 || f.cur_type == 23)
        return false;
    *map_key = f.next_map;
    *road = f.next_road;
    return true;
}

bool nav_road_get_dest_pos(utl_pos_sc *out) {
    nav_block &g = nav_g();
    tsk_sem_hold hold(&g.sem);
    if (!nav_road_ready() || !g.ctx.geo_done)
        return false;
    *out = g.fol.dest;
    return true;
}

std::uint16_t nav_road_live_via_to_mnvr(std::uint16_t n) {
    nav_block &g = nav_g();
    tsk_sem_hold hold(&g.sem);
    if (n == NAV_NONE || g.follow.not_ready)
        return NAV_NONE;
    // Outside road mode the ordinal is itself the entry, so it goes back unchanged.
    if (g.road.mode != 4)
        return n;
    return nav_road_entry_of_ord(n);
}

std::uint16_t nav_road_live_prev_via(std::uint16_t entry) {
    nav_block &g = nav_g();
    tsk_sem_hold hold(&g.sem);
    if (!nav_road_ready() || g.ctx.list == nullptr || entry == NAV_NONE)
        return NAV_NONE;
    // The search includes the given entry and is clamped to the list. With entries 0, 3 and 7
    // shown out of 9, entry 5 gives 3, entry 3 gives 3 and entry 500 gives 7.
    for (int i = std::min<int>(entry, g.road.count - 1); i >= 0; --i)
        if (g.ctx.list[i].flags & NAV_MNVR_SHOWN)
            return static_cast<std::uint16_t>(i);
    return NAV_NONE;
}

// ---------------------------------------------------------------------------------------------
// Checks while nothing or a direct route is followed

namespace {

void post_wpt(std::uint16_t code) {
    nav_road_post(code, nav_g().road.tgt_wpt);
}

void clear_resume() {
    nav_block &g = nav_g();
    g.resume = nav_resume_rec{0, NAV_NONE, UDB_RTE_NONE, 0xFFFF, g.resume.advance, g.resume.radius};
    nav_resume_save(&g.resume);
}

// The anchor and accuracy alarms, which hold whatever is followed.
void alarms(std::uint16_t fix) {
    nav_block &g = nav_g();
    nav_road_follow &f = g.fol;
    const nav_guid_settings &s = g.guid;
    if (s.anchor_on && fix >= 2) {
        // While something is followed, the position of the last course update is used instead of
        // the fix snapshot.
        utl_pos_radf here = g.fix_pos;
        if (g.follow.kind != 0)
            here = g.course.pos;
        const utl_pos_radf anchor{s.anchor_lat, s.anchor_lon};
        const nav_dir off = nav_local_offset(&anchor, &here);
        const float d2 = off.east * off.east + off.north * off.north;
        const float r2 = s.anchor_radius * s.anchor_radius;
        // Squares are compared, which saves the root. The alarm starts beyond the radius and ends
        // only below 0.8 of it (0.64 squared): with 50 m it starts above 50 and ends below 40, so
        // jitter at the edge does not repeat it.
        if (d2 > r2) {
            if (!f.anchor_active) {
                nav_road_post(175);
                f.anchor_active = 1;
            }
        } else if (f.anchor_active && d2 < 0.64f * r2) {
            nav_road_post(163);
            f.anchor_active = 0;
        }
    } else {
        nav_road_post(163);
    }
    const float epe = pvt_get_epe(4);
    // Skipped in the simulator's mode. For the first 30000 ticks after the first fix, about 30 s,
    // a poor estimate raises no alarm, since the receiver is still settling.
    if (s.accuracy_on && fix >= 2 && sys_gps_mode_get() != 2 && epe > s.accuracy_limit) {
        if (!f.accuracy_active) {
            const std::uint32_t now = tsk_get_tick();
            if (f.first_fix_tick == 0 || now - f.first_fix_tick > 30000u) {
                nav_road_post(172);
                f.accuracy_active = 1;
            }
        }
    } else {
        nav_road_post(160);
        f.accuracy_active = 0;
    }
}

} // namespace

void nav_guid_direct_checks() {
    nav_block &g = nav_g();
    nav_road_follow &f = g.fol;
    const nav_guid_settings &s = g.guid;
    const std::uint16_t fix = pvt_get_fix_type();
    // Zero means that no fix has come yet, so a fix at tick 0 is recorded as 1.
    if (fix >= 2 && f.first_fix_tick == 0)
        f.first_fix_tick = std::max<std::uint32_t>(tsk_get_tick(), 1);
    alarms(fix);
    if (g.follow.kind == 0 || g.road.mode == 0 || g.road.cur == NAV_NONE ||
        g.road.count == NAV_NONE || g.ctx.list == nullptr) {
        nav_road_post(165);
        nav_road_post(167);
        nav_road_post(164);
        return;
    }
    // Off course.
    if (s.off_course_on) {
        const float x = std::fabs(g.course.cross);
        // With a limit of 100 m the alarm is posted above 100. At 90 m event 167 goes out but the
        // flag stays, so crossing 100 again is silent until the offset has been below 80.
        if (x > s.off_course_dist) {
            if (!g.off_course_alarm) {
                nav_road_post(179);
                g.off_course_alarm = 1;
            }
        } else {
            nav_road_post(167);
            if (x < 0.8f * s.off_course_dist)
                g.off_course_alarm = 0;
        }
    } else {
        nav_road_post(167);
    }
    const bool last = g.road.cur + 1u >= g.road.count;
    const float dist = g.course.tgt_dist;
    // By distance.
    if (s.dest_mode == 1 && g.announce_arrival && last) {
        // The distance alert rearms only beyond twice its distance: set to 200 m, it fires below
        // 200 and can fire again only after more than 400.
        if (!f.arrival_by_dist && dist < s.dest_dist) {
            nav_road_post(164);
            f.arrival_by_dist = 1;
            post_wpt(184);
            clear_resume();
        } else if (dist > 2.0f * s.dest_dist) {
            f.arrival_by_dist = 0;
        }
    }
    if (s.turn_mode == 1 && !last) {
        if (dist < s.turn_dist && !g.next_turn_announced) {
            // On a track, points that bend by 0.6981 rad (40 degrees) or less pass without an
            // event but still count as announced.
            if (g.road.route != UDB_RTE_TRACK || std::fabs(g.ctx.list[g.road.cur].turn) > 0.6981f)
                post_wpt(185);
            g.next_turn_announced = 1;
        } else if (!(dist < s.turn_dist)) {
            nav_road_post(164);
        }
    }
    // Past a via, once the new leg is under way and its target lies ahead: "continue".
    if (g.announce_new_mnvr && g.course.covered > 50.0f && !g.arrived && !g.next_turn_announced &&
        !g.prepare_announced) {
        float rel = 0.0f;
        if (nav_get_eta_info(5, &rel)) {
            // Cleared as soon as an angle is available. If the target then lies 45 degrees or more
            // to the side, the prompt is dropped, not postponed.
            g.announce_new_mnvr = 0;
            if (std::fabs(rel) < 0.78539816f)
                nav_road_post(151);
        }
    }
    // By time.
    if (fix < 2) {
        nav_road_post(164);
        return;
    }
    if (g.announce_start) {
        g.announce_start = 0;
        nav_road_post(150);
    }
    float prev = 0, heading = 0, turn = 0, d = 0;
    std::uint32_t t32 = 0;
    nav_road_get_mnvr_dist(g.road.mnvr_ord, &prev, &heading, &turn, &d, &t32);
    // Widened to a signed 64-bit value so that comparisons with the unsigned settings cannot wrap.
    const auto t = static_cast<std::int64_t>(t32);
    const bool timed = t32 != NAV_MISSING_TIME;
    if ((s.dest_mode == 2 || s.dest_mode == 3) && g.announce_arrival && last) {
        const float epe = pvt_get_epe(4);
        float track = 0.0f;
        const bool has_track = pvt_get_track(&track);
        const float brg = g.course.tgt_brg;
        const float trk = nav_wrap_pi(track);
        // Arrival is either nearness within twice the position error (20 m for an error of 10 m),
        // or a short enough time with track and bearing values less than 30 degrees apart, so
        // passing by on another heading does not count.
        if (!g.arrived && (dist < 2.0f * epe || (timed && t >= 0 && t < s.dest_time && has_track &&
                                                 std::fabs(brg - trk) < 0.5236f))) {
            clear_resume();
            g.arrived = 1;
            f.arrived_dist = dist;
            post_wpt(184);
        } else if (g.arrived && timed && t > s.dest_time && f.arrived_dist > 2.0f * dist &&
                   dist > 8.0f * epe) {
            // Takes back an arrival given too early so that it can be given again nearer the
            // target. Announced at 500 m with an error of 10 m, it is withdrawn at 200 m if the
            // time is again above the limit, since 500 > 400 and 200 > 80.
            g.arrived = 0;
        }
    }
    if ((s.turn_mode == 2 || s.turn_mode == 3) && !last) {
        if (timed && t >= 0 && t < s.turn_time) {
            if (!g.next_turn_announced) {
                if (g.road.route != UDB_RTE_TRACK ||
                    std::fabs(g.ctx.list[g.road.cur].turn) > 0.6981f)
                    post_wpt(185);
                // The distance variant uses the same flag, so changing the alert mode does not
                // announce the same turn twice.
                g.next_turn_announced = 1;
            }
        } else {
            nav_road_post(164);
        }
    }
    // The prepare prompt needs room before the turn alert: with a turn distance of 200 m the
    // target must be over 500 m away, and the leg must already have run for more than 1000 m.
    if (timed && t >= 0 && t <= 120 && !g.prepare_announced && dist > s.turn_dist + 300.0f &&
        g.course.covered > 1000.0f) {
        nav_road_post(148);
        g.prepare_announced = 1;
    }
}
