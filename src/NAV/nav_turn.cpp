// The next-turn tracker of routes followed leg by leg: a line across each route point, and the
// step to the next point once the vehicle has crossed it.

#include "NAV/nav_int.h"

#include <cmath>

namespace {

// Decides when the vehicle has passed a route point and moves the target on. nav_turn_setup lays a
// line through a point from its two legs, nav_turn_passed tells which side the vehicle is on, and
// nav_turn_update steps by the advance rule. turns[0] belongs to the current point and turns[1] to
// the one after, so each step shifts them and builds one new line.
constexpr float kShortLeg = 15.0f;
// For unit vectors this is 2 + 2cos(a), so a turn of about 175 degrees or more counts as a U-turn.
constexpr float kUturnSq = 0.0076106042f; // |u + w|^2 of a leaving leg nearly reversing

utl_pos_radf turn_pos_of(const nav_mnvr_type *p) {
    return utl_pos_radf{p->lat, p->lon};
}

} // namespace

void nav_turn_setup(const nav_mnvr_type *p1, const nav_mnvr_type *p2, const nav_mnvr_type *p3,
                    nav_turn_rec *out) {
    *out = nav_turn_rec{};
    float d1 = 0.0f, d2 = 0.0f;
    nav_dir u{0.0f, 1.0f}, w{0.0f, 1.0f};
    if (p1 && p2) {
        const utl_pos_radf a = turn_pos_of(p1), b = turn_pos_of(p2);
        d1 = nav_geo_leg(&a, &b, nullptr, &u);
    }
    if (p2 && p3) {
        const utl_pos_radf a = turn_pos_of(p2), b = turn_pos_of(p3);
        d2 = nav_geo_leg(&a, &b, &w, nullptr);
    }
    if (d1 > kShortLeg && d2 > kShortLeg) {
        nav_dir v{u.east + w.east, u.north + w.north};
        const float sq = v.east * v.east + v.north * v.north;
        // The sum of the directions is nearly zero here and gives no usable bisector, so the line
        // is laid square to the arriving leg.
        if (sq <= kUturnSq) {
            out->uturn = 1;
            out->side = 0;
            out->normal = nav_dir{-u.north, u.east};
            return;
        }
        const float len = std::sqrt(sq);
        v = nav_dir{v.east / len, v.north / len};
        // Arriving north and leaving east gives v = (0.71, 0.71) and k = 0.71, so side 1 with
        // normal (0.71, -0.71).
        const float k = u.north * v.east - v.north * u.east;
        if (k >= 0.0f) {
            out->side = 1;
            out->normal = nav_dir{v.north, -v.east};
        } else {
            out->side = 0;
            out->normal = nav_dir{-v.north, v.east};
        }
        return;
    }
    out->side = 0;
    // With one usable leg the line is square to it; with none it runs north-south.
    if (d1 > kShortLeg)
        out->normal = nav_dir{-u.north, u.east};
    else if (d2 > kShortLeg)
        out->normal = nav_dir{-w.north, w.east};
    else
        out->normal = nav_dir{0.0f, 1.0f};
}

bool nav_turn_passed(const nav_turn_rec *rec, const nav_mnvr_type *cur, const utl_pos_radf *pos) {
    const utl_pos_radf c = turn_pos_of(cur);
    const nav_dir g = nav_local_offset(&c, pos);
    // In the example above, a vehicle 10 east of the point gives x = 7.1, which is passed for side
    // 1.
    const float x = g.north * rec->normal.east - rec->normal.north * g.east;
    return (x >= 0.0f && rec->side == 1) || (x < 0.0f && rec->side == 0);
}

namespace {

// Leaves side and normal alone, as nav_turn_passed still needs them.
void turn_reset(nav_turn_rec *r) {
    r->uturn = 0;
    r->reserved = 0;
    r->start_dist = 0.0f;
    r->extra[0] = r->extra[1] = 0.0f;
}

} // namespace

void nav_turn_update() {
    nav_block &g = nav_g();
    turn_reset(&g.turns[0]);
    turn_reset(&g.turns[1]);
    const float r = nav_time_to_target(g.fix_tick);
    const std::uint8_t rule = g.road.route == 51 ? 0 : g.advance;
    if (g.road.cur == NAV_NONE || g.road.count == NAV_NONE || g.road.cur + 1 >= g.road.count ||
        g.ctx.curp == nullptr)
        return;
    bool step = false;
    switch (rule) {
    case 0:
        // The line has no ends, so crossing it counts only close to the point in time or with the
        // distance to go below zero.
        step = ((r > 0.0f && r < 60.0f) || g.course.to_go < 0.0f) &&
               nav_turn_passed(&g.turns[0], g.ctx.curp, &g.course.pos);
        break;
    case 1:
        break;
    case 2:
        step = g.course.tgt_dist <= g.arrival_radius;
        break;
    default:
        err_log("Navigation: route-advance rule %u unknown, no step\r\n",
                static_cast<unsigned>(rule));
        break;
    }
    if (!step)
        return;
    // Must come first: the new turns[1] is built from the leg pointers as they stand after the
    // step.
    nav_step_target(true);
    g.turns[0] = g.turns[1];
    nav_turn_setup(g.ctx.curp, g.ctx.next, g.ctx.next2, &g.turns[1]);
}
