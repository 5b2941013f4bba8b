// Junction analysis, turn classification and the passes that tidy maneuver codes.

#include "RTE/rte_jct.h"

#include <algorithm>

namespace {

constexpr std::uint8_t kRamp = MDB_KIND_RAMP;

// Deviation to either side, 0 to 128, on the scale of 256 steps to a full turn: 250 is 6 to the
// left and gives 6.
std::uint8_t fold(std::uint8_t d) {
    return d <= 128 ? d : static_cast<std::uint8_t>(256 - d);
}

// Wraps at a full turn: from 250 to 5 is 11 steps clockwise.
std::uint8_t diff(std::uint8_t a, std::uint8_t b) {
    return static_cast<std::uint8_t>(a - b);
}

bool dir_of(const mdb_rte_link_rec &l) {
    return (l.flags & MDB_LINK_DIR) != 0;
}

// A link of a one-way road that leaves the node against the road's direction.
bool barred(const mdb_rte_link_rec &l) {
    return (l.flags & MDB_LINK_ONEWAY_REV) != 0;
}

// The bits above the code carry other things: mdb_rte_rbt_code puts a count into bits 6 and 7, and
// mdb_rte_uturn_join sets 0x20.
std::uint8_t code_of(const mdb_rte_seg &s) {
    return s.man & 0x1F;
}

bool named(std::uint32_t n) {
    return n != 0 && n != 0xFFFFFFFFu;
}

// Two roads without a name count as equal, whichever of the two empty values each has; callers
// that need a real name test named as well.
bool same_name(std::uint32_t a, std::uint32_t b) {
    return (named(a) ? a : 0) == (named(b) ? b : 0);
}

// Nearly straight on or turning within the given reach of it.
bool within(std::uint8_t a, unsigned lo, unsigned hi) {
    // Both bounds belong to the range, so within(a, 32, 224) accepts 32 and 224, which the tests a
    // < 32 || a > 224 leave out.
    return a <= lo || a >= hi;
}

} // namespace

// The buckets mirror each other: angle 256 - a gives 8 minus the bucket of a, with 0 and 4 as
// their own mirrors. So 20 gives 1 and 236 gives 7. The turn rules return the bucket directly as a
// maneuver code.
std::uint8_t mdb_rte_turn_bucket(std::uint8_t a) {
    if (a < 16 || a > 240)
        return 0;
    if (a < 32)
        return 1;
    if (a <= 96)
        return 2;
    if (a < 128)
        return 3;
    if (a == 128)
        return 4;
    if (a < 160)
        return 5;
    if (a <= 224)
        return 6;
    return 7;
}

void mdb_rte_jct_split_bearings(mdb_rte_link_rec *links, unsigned count, mdb_rte_link_aim_fn aim,
                                void *arg) {
    // Only the first pair found with equal bearings is parted; the function returns after it.
    for (unsigned i = 0; i < count; ++i)
        for (unsigned k = i + 1; k < count; ++k) {
            if (links[i].bearing != links[k].bearing)
                continue;
            const std::uint8_t first = aim(&links[i], arg), second = aim(&links[k], arg);
            // The first link steps away from the side the second one aims to. With aims 10 and 20
            // the second lies clockwise, so a shared bearing of 50 becomes 49 for the first link.
            links[i].bearing += diff(second, first) <= 128 ? -1 : 1;
            return;
        }
}

void mdb_rte_jct_links(const mdb_rte_link_rec *links, unsigned count, const mdb_rte_jct_way *way,
                       mdb_rte_link_kind_fn kind, void *arg, mdb_rte_jct_rec *out, bool *in_ends,
                       bool *out_starts) {
    *out = mdb_rte_jct_rec{};
    // The largest value fold can give, so the first competing link replaces it or matches it; it
    // also stands when nothing competes.
    out->min_dev = 128;
    out->marked = way->marked ? 1 : 0;
    out->link_count = static_cast<std::uint8_t>(count);
    // The window around the departure inside which another link is no alternative.
    unsigned lo = 32, hi = 224;
    // A link competes when it lies less than lo clockwise of the departure or beyond hi. With both
    // at 128, as when leaving a roundabout, only a link exactly opposite the departure can stay
    // out.
    if (way->in_kind == MDB_KIND_RBT && way->out_kind != MDB_KIND_RBT)
        lo = hi = 128;
    else if (way->marked)
        lo = 64, hi = 192;
    else if (way->out_kind == kRamp)
        lo = 48, hi = 208;

    int arr = -1, dep = -1;
    // A road with a single link at the node ends or starts there. Both answers are written before
    // the early returns, so they hold even when no departure is found.
    unsigned on_in = 0, on_out = 0;
    for (unsigned i = 0; i < count; ++i) {
        const mdb_rte_link_rec &l = links[i];
        if (l.road == way->in_road) {
            ++on_in;
            // The link back points against the travel, hence the opposite direction test. When the
            // route stays on one road, this is what tells its two links apart.
            if (arr < 0 && dir_of(l) != way->in_dir)
                arr = static_cast<int>(i);
        }
        if (l.road == way->out_road) {
            ++on_out;
            if (dep < 0 && dir_of(l) == way->out_dir)
                dep = static_cast<int>(i);
        }
    }
    *in_ends = on_in == 1;
    *out_starts = on_out == 1;
    // The caller then gets a record with only marked and link_count filled in and min_dev at 128.
    if (dep < 0)
        return;
    const std::uint8_t dep_b = links[dep].bearing;
    // Without the link back along the arriving road the heading follows from the turn.
    std::uint8_t h = diff(dep_b, way->angle);
    if (arr >= 0) {
        out->arrival = links[arr];
        out->arrival_found = 1;
        // The arriving link points backwards from the node; half a turn makes it the heading. A
        // link back at 128 gives heading 0.
        h = diff(links[arr].bearing, 128);
    }

    int nearest = -1;
    std::uint8_t best = 0;
    for (unsigned i = 0; i < count; ++i) {
        const mdb_rte_link_rec &l = links[i];
        if (static_cast<int>(i) == arr || barred(l))
            continue;
        // The departure itself is counted here and in straightish, so a value of 1 normally means
        // that there is no other way on.
        ++out->others;
        const std::uint8_t dev = fold(diff(l.bearing, h));
        if (dev < 81)
            ++out->straightish;
        if (nearest < 0 || dev < best) {
            nearest = static_cast<int>(i);
            best = dev;
            // Ties belong to the current best only: deviations 10, 5, 5 end with one tie. As fold
            // drops the side, 5 to the left ties with 5 to the right.
            out->ties = 0;
        } else if (dev == best) {
            ++out->ties;
            // On equal deviation the departure takes precedence, so that dep_nearest is set for
            // it.
            if (static_cast<int>(i) == dep)
                nearest = dep;
        }
    }
    if (nearest < 0)
        return;
    out->nearest = links[nearest];
    out->nearest_found = 1;
    const std::uint8_t dn = diff(dep_b, links[nearest].bearing);
    if (dn == 0)
        out->dep_nearest = 1;
    else if (dn < 32)
        out->dep_slight_right = 1;
    else if (dn > 224)
        out->dep_slight_left = 1;

    // Both flags start out true where they can hold and are cleared by the first link that
    // contradicts them.
    out->no_other = 1;
    out->all_ramps = way->out_kind == kRamp ? 1 : 0;
    bool any_near = false;
    auto other = [&](unsigned i) {
        return static_cast<int>(i) != arr && static_cast<int>(i) != dep;
    };
    for (unsigned i = 0; i < count; ++i) {
        const mdb_rte_link_rec &l = links[i];
        if (!other(i) || barred(l))
            continue;
        out->no_other = 0;
        // Speed and class are gathered from all open links besides arrival and departure, before
        // the window is applied; hi_near_class takes only those in the wider window.
        out->hi_speed = std::max<std::uint8_t>(out->hi_speed, mdb_link_speed(l.flags));
        out->hi_class = std::max<std::uint8_t>(out->hi_class, mdb_link_road_class(l.flags));
        const std::uint8_t u = diff(l.bearing, dep_b), d = diff(l.bearing, h);
        // A link within 16 steps of the heading competes even when the departure turns far away
        // from it, as a driver would follow it by going straight.
        const bool ahead = d < 17 || d > 239;
        // The near window reaches 16 steps beyond the competing one: for lo = 32 and hi = 224 it
        // takes u below 48 or above 208.
        if (u < lo + 16 || u > hi - 16 || ahead) {
            any_near = true;
            out->hi_near_class =
                std::max<std::uint8_t>(out->hi_near_class, mdb_link_road_class(l.flags));
        }
        if (!(u < lo || u > hi || ahead))
            continue;
        const std::uint8_t k = kind(&l, arg);
        const bool ramp = k == kRamp;
        if (!ramp)
            out->all_ramps = 0;
        ++out->competing;
        out->competing_ramps += ramp;
        out->min_dev = std::min(out->min_dev, fold(d));
        // Sides are counted from the departure, not from the heading: with the departure at 10, a
        // link at 30 has u = 20 and lies right, even though both turn right.
        if (u == 0) {
            ++out->cmp_on;
            out->cmp_ramp_on += ramp;
        } else if (u < 128) {
            ++out->cmp_right;
            out->cmp_ramp_right += ramp;
            out->cmp_rbt_right += k == MDB_KIND_RBT;
        } else {
            ++out->cmp_left;
            out->cmp_ramp_left += ramp;
            out->cmp_rbt_left += k == MDB_KIND_RBT;
        }
    }
    // So far only competing links had their kind looked at. The flag has to cover the remaining
    // ones too, here including those barred by a one-way rule.
    if (out->all_ramps)
        for (unsigned i = 0; i < count && out->all_ramps; ++i)
            if (other(i) && kind(&links[i], arg) != kRamp)
                out->all_ramps = 0;
    if (!any_near || !out->all_ramps || out->competing != 0)
        return;
    // Among ramps only: the near ones are told as alternatives after all.
    for (unsigned i = 0; i < count; ++i) {
        const mdb_rte_link_rec &l = links[i];
        if (!other(i) || barred(l))
            continue;
        const std::uint8_t u = diff(l.bearing, dep_b), d = diff(l.bearing, h);
        // Chiefly a wider look around the heading, 32 steps to each side instead of 16.
        if (!(within(u, 48, 208) || within(d, 32, 224)))
            continue;
        // Counted as a ramp without asking kind, since all_ramps has just been established.
        // min_dev is left at 128 in this pass.
        ++out->competing;
        ++out->competing_ramps;
        if (u == 0) {
            ++out->cmp_on;
            ++out->cmp_ramp_on;
        } else if (u < 128) {
            ++out->cmp_right;
            ++out->cmp_ramp_right;
        } else {
            ++out->cmp_left;
            ++out->cmp_ramp_left;
        }
    }
}

namespace {

// Both roads ramps, nearly straight on.
std::uint8_t ramp_to_ramp(std::uint8_t a, std::uint8_t bucket, const mdb_rte_jct_rec &j) {
    // Anything that competes in this branch is an ordinary road.
    if (j.competing_ramps == 0) {
        if (!j.dep_nearest) {
            // An angle of exactly 0 has no side to name and falls through to its bucket.
            if (a >= 1 && a <= 16)
                return MDB_MAN_BEAR_RIGHT;
            if (a >= 240)
                return MDB_MAN_BEAR_LEFT;
            return bucket;
        }
        if (j.straightish < 2 || j.all_ramps)
            return MDB_MAN_CONTINUE;
        // All competing roads lie to the right and one runs within 31 steps of the heading, so the
        // driver is told to stay left of it; the next test is the mirror case.
        if (j.competing != 0 && j.cmp_right == j.competing && j.min_dev <= 31)
            return MDB_MAN_KEEP_LEFT;
        if (j.competing != 0 && j.cmp_left == j.competing && j.min_dev <= 31)
            return MDB_MAN_KEEP_RIGHT;
        return MDB_MAN_RAMP_FORK;
    }
    // Ramps only on the departure's own bearing leave both side counts at 0, and this first test
    // then decides for the right.
    if (j.cmp_ramp_right == 0)
        return MDB_MAN_KEEP_RIGHT;
    if (j.cmp_ramp_left == 0)
        return MDB_MAN_KEEP_LEFT;
    return MDB_MAN_RAMP_FORK;
}

// Off a ramp onto an ordinary road.
std::uint8_t off_ramp(const mdb_rte_turn_in &t, const mdb_rte_jct_rec &j) {
    const std::uint8_t a = t.angle;
    // One way on among at least three links.
    if (j.straightish == 1 && j.link_count > 2 && within(a, 32, 224))
        return MDB_MAN_OFF_RAMP;
    // A link on the departure's own bearing counts for neither side, so it makes both of these
    // false.
    const bool all_left = j.competing != 0 && j.cmp_left == j.competing;
    const bool all_right = j.competing != 0 && j.cmp_right == j.competing;
    if (j.competing == 0 || j.competing_ramps != 0 || !(all_left || all_right)) {
        // Reached with one-sided competition only when ramps are part of it. If they are all ramps
        // and one of them lies straighter than the departure, the driver keeps away from their
        // side.
        if (!j.dep_nearest && j.competing != 0 && j.competing == j.competing_ramps &&
            (all_left || all_right) && within(a, 32, 224))
            return all_left ? MDB_MAN_KEEP_RIGHT : MDB_MAN_KEEP_LEFT;
        // mdb_rte_turn_classify has already dealt with 49 to 207, so right means 32 to 48 here and
        // left 208 to 224.
        if (t.out_speed < 5 || t.out_class < 3) {
            if (a >= 32 && a <= 127)
                return MDB_MAN_RIGHT;
            if (a >= 128 && a <= 224)
                return MDB_MAN_LEFT;
            // Two links are merely a change of road, with nothing to choose.
            if (j.competing == 0 && j.link_count < 3)
                return MDB_MAN_CONTINUE;
            if (j.competing == 0 && j.straightish > 1 && within(a, 16, 240))
                return MDB_MAN_CONTINUE;
        }
        return MDB_MAN_OFF_RAMP;
    }
    return all_left ? MDB_MAN_KEEP_RIGHT : MDB_MAN_KEEP_LEFT;
}

// Onto a ramp from an ordinary road.
std::uint8_t onto_ramp(const mdb_rte_turn_in &t, std::uint8_t bucket, const mdb_rte_jct_rec &j) {
    const std::uint8_t a = t.angle;
    // The equality also holds when nothing competes, both counts being 0, which the test for
    // competing == 0 below picks out.
    if ((a < 32 || a > 224) && j.competing == j.competing_ramps) {
        if (j.straightish == 1)
            return MDB_MAN_CONTINUE;
        if (j.competing == 0 && within(a, 16, 240))
            return MDB_MAN_RAMP_FORK;
        if (j.competing_ramps != 0 && j.cmp_ramp_right == 0)
            return MDB_MAN_KEEP_RIGHT;
        if (j.competing_ramps != 0 && j.cmp_ramp_left == 0)
            return MDB_MAN_KEEP_LEFT;
        return MDB_MAN_ONTO_RAMP;
    }
    if ((a < 48 || a > 208) && j.straightish == 1)
        return MDB_MAN_CONTINUE;
    // Angles beyond 32 steps are told as a ramp only when leaving a road of higher speed and class
    // values; otherwise the plain turn is told.
    if (within(a, 32, 224) || (t.in_speed > 4 && t.in_class > 2))
        return MDB_MAN_ONTO_RAMP;
    return bucket;
}

// A marked turn between ordinary roads: towards the side without alternatives.
std::uint8_t marked(std::uint8_t bucket, const mdb_rte_jct_rec &j) {
    // Ramps decide first: with one ramp on the left and an ordinary road on the right this answers
    // keep right. The counts of all links are consulted only if the ramps settle nothing.
    if (j.cmp_ramp_right && !j.cmp_ramp_left && !j.cmp_ramp_on)
        return MDB_MAN_KEEP_LEFT;
    if (j.cmp_ramp_left && !j.cmp_ramp_right && !j.cmp_ramp_on)
        return MDB_MAN_KEEP_RIGHT;
    if (j.cmp_right && !j.cmp_left && !j.cmp_on)
        return MDB_MAN_KEEP_LEFT;
    if (j.cmp_left && !j.cmp_right && !j.cmp_on)
        return MDB_MAN_KEEP_RIGHT;
    return bucket;
}

// The ordinary node: continue, a turn by its bucket, or a keep.
std::uint8_t ordinary(const mdb_rte_turn_in &t, std::uint8_t bucket, const mdb_rte_jct_rec &j) {
    const std::uint8_t a = t.angle;
    const bool near_side = j.dep_nearest || j.dep_slight_left || j.dep_slight_right;
    const bool eq = same_name(t.in_name, t.out_name);
    const bool in_named = named(t.in_name);
    const bool tight = a < 32 || a > 224;
    // No ordinary road competes, and the departure is the straightest link or close to it.
    if (j.competing == j.competing_ramps && near_side && tight)
        return MDB_MAN_CONTINUE;
    // A single reason is enough to go on to the rules below; without one the driver just follows
    // the road. The class test with + 2 makes a departure of class 3 notable beside a link of
    // class 2, as 3 < 4.
    const bool notable = !j.dep_nearest || j.marked || (j.ties && t.out_class <= j.hi_class) ||
                         !eq || !in_named || (a >= 33 && a <= 223) ||
                         (t.in_flag && t.out_flag && a >= 17 && a <= 239) ||
                         (j.hi_class != 0 && t.out_class < j.hi_class + 2) ||
                         (t.out_class <= j.hi_class && (t.out_class != 0 || j.hi_class != 0));
    if (!notable)
        return MDB_MAN_CONTINUE;
    if (j.hi_near_class == 0 && !j.marked && j.others > 1 && eq && in_named && t.out_class >= 2 &&
        within(a, 32, 224))
        return MDB_MAN_CONTINUE;
    // Signed, as the other link may be the faster one.
    const int d = static_cast<int>(t.out_speed) - static_cast<int>(j.hi_speed);
    // A keep is told when the departure is not clearly faster than the rest. Speeds 5 and 3 differ
    // by 2 and still pass through the last test; 4 and 2 do not, unless the name changes on a
    // nearly straight way.
    const bool keep_ok = near_side && tight &&
                         (d < 2 || (!eq && bucket == 0 && j.min_dev <= 16) ||
                          (t.out_speed > 2 && j.hi_speed > 2 && d < 3));
    // At least one ordinary road lies left and nothing lies right. Ramps alone would make the two
    // left counts equal.
    if (keep_ok && j.cmp_left > j.cmp_ramp_left && j.cmp_right == 0)
        return t.base ? MDB_MAN_BEAR_RIGHT : MDB_MAN_KEEP_RIGHT;
    if (keep_ok && j.cmp_right > j.cmp_ramp_right && j.cmp_left == 0)
        return t.base ? MDB_MAN_BEAR_LEFT : MDB_MAN_KEEP_LEFT;
    if (!j.dep_nearest) {
        // Happens when the analysis of the links stopped early, for instance without a departure;
        // only name and angle are left to go by.
        if (!j.nearest_found)
            return eq && within(a, 32, 224) ? MDB_MAN_CONTINUE : bucket;
        // Bucket 0 names no side, but here the road changes its name and another link runs
        // straighter, so a slight bear is told.
        if (bucket == 0 && !eq) {
            if (a >= 1 && a <= 16)
                return MDB_MAN_BEAR_RIGHT;
            if (a >= 240)
                return MDB_MAN_BEAR_LEFT;
        }
        return bucket;
    }
    // From here on the departure is the nearest link. The tests inside look for reasons to stay
    // silent; if none holds, the bucket is told.
    if (!t.in_flag || !t.out_flag || within(a, 16, 240)) {
        if (eq && (a < 48 || a > 208) &&
            (!j.ties || (t.out_class >= j.hi_class && t.out_speed >= j.hi_speed)))
            return MDB_MAN_CONTINUE;
        if ((!j.ties || j.competing == j.competing_ramps) && tight)
            return MDB_MAN_CONTINUE;
        // Angles of 49 to 207 never get here, so the first test fails only for 48 and 208.
        if (j.no_other &&
            (within(a, 47, 209) || eq || (t.prev_code == MDB_MAN_TRANS_IN && t.prev_len <= 15)))
            return MDB_MAN_CONTINUE;
        if (!j.cmp_left && !j.cmp_right && !j.cmp_on && !j.ties && t.out_flag && within(a, 32, 224))
            return MDB_MAN_CONTINUE;
    }
    return bucket;
}

} // namespace

std::uint8_t mdb_rte_turn_classify(const mdb_rte_turn_in *t, const mdb_rte_jct_rec *j) {
    const std::uint8_t a = t->angle;
    const std::uint8_t bucket = mdb_rte_turn_bucket(a);
    // The order of the cases sets their precedence: ferries, then roundabouts, then sharp angles,
    // and only after these the ramp and junction rules.
    if (t->in_kind == MDB_KIND_FERRY)
        return t->out_kind == MDB_KIND_FERRY ? MDB_MAN_CONTINUE : MDB_MAN_FERRY_OFF;
    if (t->out_kind == MDB_KIND_FERRY)
        return MDB_MAN_FERRY_ON;
    if (t->in_kind == MDB_KIND_RBT) {
        if (t->out_kind == MDB_KIND_RBT)
            return MDB_MAN_CONTINUE;
        // No roundabout link to the right of the departure means that the exit lies on the right
        // side of the ring.
        return j->cmp_rbt_right == 0 ? MDB_MAN_RBT_LEAVE_R : MDB_MAN_RBT_LEAVE_L;
    }
    if (t->out_kind == MDB_KIND_RBT)
        return MDB_MAN_RBT_ENTER;
    // Sharp angles are settled here whatever the kinds of road, so the functions below see only 0
    // to 48 and 208 to 255.
    if (a >= 49 && a <= 207) {
        const bool eq = same_name(t->in_name, t->out_name);
        if (a >= 97 && a <= 159 && eq)
            return MDB_MAN_UTURN;
        // With equal names 97 to 159 has already returned, so base matters only for exactly 96 and
        // 160.
        const bool straight = t->base ? (a <= 96 || a >= 160) : (a < 96 || a > 160);
        if (eq && j->no_other && straight)
            return MDB_MAN_CONTINUE;
        return bucket;
    }
    const bool in_ramp = t->in_kind == kRamp, out_ramp = t->out_kind == kRamp;
    if (in_ramp && out_ramp)
        return ramp_to_ramp(a, bucket, *j);
    if (in_ramp)
        return off_ramp(*t, *j);
    if (out_ramp)
        return onto_ramp(*t, bucket, *j);
    if (j->marked)
        return marked(bucket, *j);
    return ordinary(*t, bucket, *j);
}

std::uint8_t mdb_rte_rbt_code(std::uint8_t code, unsigned right, unsigned left) {
    // A side with a count of 0 cannot hold the exit being told, so the code changes over when the
    // other side has one.
    if (code == MDB_MAN_RBT_LEAVE_L && left == 0 && right != 0)
        code = MDB_MAN_RBT_LEAVE_R;
    else if (code == MDB_MAN_RBT_LEAVE_R && right == 0 && left != 0)
        code = MDB_MAN_RBT_LEAVE_L;
    // Stored less one to make use of the value 0: a count of 1 gives 0. If both counts are 0 the
    // result is the same as for 1.
    unsigned n = code == MDB_MAN_RBT_LEAVE_R ? right : left;
    if (n != 0)
        --n;
    const bool r = code == MDB_MAN_RBT_LEAVE_R;
    if (n < 4)
        return static_cast<std::uint8_t>(code | n << 6);
    // Two bits hold 0 to 3, so the next four values use a second pair of codes: a count of 6 gives
    // n = 5, stored as 1 with that code. From a count of 9 on, a plain turn is told.
    if (n < 8)
        return static_cast<std::uint8_t>((r ? MDB_MAN_RBT_LEAVE_R4 : MDB_MAN_RBT_LEAVE_L4) |
                                         (n - 4) << 6);
    return r ? MDB_MAN_RIGHT : MDB_MAN_LEFT;
}

void mdb_rte_keep_drop(mdb_rte_res *res) {
    mdb_rte_seg *s = res->segs;
    for (std::uint32_t i = 1; i < res->seg_count; ++i) {
        const std::uint8_t c = code_of(s[i]);
        if (c != MDB_MAN_RIGHT && c != MDB_MAN_LEFT)
            continue;
        const std::uint8_t keep = c == MDB_MAN_RIGHT ? MDB_MAN_KEEP_RIGHT : MDB_MAN_KEEP_LEFT;
        // The way from the keep's node to the turn's: the keep's stretch and the straight ones.
        std::uint64_t sum = 0;
        for (std::uint32_t k = i; k-- > 0;) {
            // Added before the test, so the keep's own stretch counts: 40 and 15 make 55 and the
            // keep goes, 45 and 20 make 65 and it stays.
            sum += s[k].length;
            if (sum > 60)
                break;
            if (code_of(s[k]) == keep) {
                // Clears the whole byte, the upper bits included.
                s[k].man = 0;
                break;
            }
            // Any other maneuver in between parts the keep from the turn, so the search ends
            // there.
            if (code_of(s[k]) != MDB_MAN_CONTINUE)
                break;
        }
    }
}

void mdb_rte_uturn_join(mdb_rte_res *res, mdb_rte_seg_test_fn flag_b1,
                        mdb_rte_seg_test_fn side_right, void *arg) {
    mdb_rte_seg *s = res->segs;
    for (std::uint32_t i = 1; i < res->seg_count; ++i) {
        mdb_rte_seg &prev = s[i - 1], &cur = s[i];
        if (prev.length >= 31)
            continue;
        const std::uint8_t side = side_right(&cur, arg) ? MDB_MAN_RIGHT : MDB_MAN_LEFT;
        // One of the two nodes must already be told as a turn to that side.
        if (code_of(prev) != side && code_of(cur) != side)
            continue;
        // Added modulo a full turn, so one range serves both sides: 60 + 70 gives 130, and to the
        // left 196 + 186 = 382 wraps to 126.
        const std::uint8_t sum =
            static_cast<std::uint8_t>(mdb_rte_seg_angle(&cur) + mdb_rte_seg_angle(&prev));
        if (sum < 112 || sum > 144 || !flag_b1(&cur, arg))
            continue;
        // The U-turn is told at the first of the two nodes; the second loses its code but keeps
        // bits 6 and 7.
        prev.man = 0x20 | MDB_MAN_UTURN;
        cur.man &= 0xC0;
    }
}
