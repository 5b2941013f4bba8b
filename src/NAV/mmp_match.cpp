// The map matcher: error-radius hysteresis, standstill, candidate scores by heading and
// distance, tracks kept from fix to fix and the choice of the road.

#include "NAV/mmp_match.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace {

// One semicircle is 1/2^31 of half the equator, so metres times this factor give the unit in which
// positions, distances and radii are held here.
constexpr double kMatchSemiPerMetre = 107.17318796639678;
// Compared with the error radius, which is four times the error estimate: a steady estimate below
// about 50 m switches accuracy on, and it takes about 60 m to switch it off again.
constexpr std::int32_t kRadiusOn = 21434;  // about 200 m
constexpr std::int32_t kRadiusOff = 25720; // about 240 m
// Binary angles: 2^31 is 180 degrees, so 15 degrees is 2^31 / 12, rounded up.
constexpr std::uint32_t kDeg15 = 178956971u;
constexpr std::uint32_t kDeg45 = 0x20000000u;
constexpr std::uint32_t kDeg67_5 = 0x30000000u;
constexpr std::uint32_t kDeg90 = 0x40000000u;

// Bearing from a to b as a binary angle, flat with the cosine of the mean latitude.
std::int32_t match_bearing(const utl_pos_sc &a, const utl_pos_sc &b) {
    const double mid = (static_cast<double>(a.lat) + b.lat) / 2.0 * M_PI / 2147483648.0;
    const double n = static_cast<double>(b.lat) - a.lat;
    const double e = (static_cast<double>(b.lon) - a.lon) * std::cos(mid);
    const double t = std::atan2(e, n) / M_PI * 2147483648.0;
    // Due south gives +2^31, which does not fit a signed 32-bit value; going through 64 bits and
    // unsigned wraps it to -2^31, the same direction. Two equal points give 0, north.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::int64_t>(t)));
}

// Flat distance in semicircles.
double match_flat_dist(const utl_pos_sc &a, const utl_pos_sc &b) {
    const double mid = (static_cast<double>(a.lat) + b.lat) / 2.0 * M_PI / 2147483648.0;
    return std::hypot(static_cast<double>(b.lat) - a.lat,
                      (static_cast<double>(b.lon) - a.lon) * std::cos(mid));
}

// The error radius in semicircles for an error estimate in metres; an unknown or absurd
// estimate saturates, which switches matching off for the fix.
std::int32_t radius_of(float epe) {
    // Four times the estimate: 10 m becomes 40 m, or 4286 semicircles.
    const double r = static_cast<double>(epe) * 4.0 * kMatchSemiPerMetre;
    // Tested before the cast, because converting NaN or an out-of-range double to an integer is
    // undefined.
    if (!std::isfinite(r) || r < 0.0 || r >= 2147483647.0)
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(r);
}

// How strictly one speed range judges a candidate. 128 steps make one heading band: about 28
// degrees in the slowest class and 2.3 in the fastest. The divisor shrinks the distance part of
// the score, so heading counts for more as speed rises.
struct speed_class {
    std::int64_t step;
    float divisor;
};

// Speed is in m/s. A speed equal to a bound belongs to the next class, so exactly 5 takes the
// second entry; 50 and above take the eighth.
speed_class class_of(float speed) {
    static constexpr float kTop[] = {5, 10, 15, 20, 30, 40, 50};
    static constexpr speed_class kClasses[] = {{2646704, 1.0f}, {1323353, 1.0f}, {882236, 1.5f},
                                               {661677, 2.0f},  {485230, 3.0f},  {354470, 4.0f},
                                               {279374, 4.5f},  {213453, 5.0f}};
    unsigned i = 0;
    while (i < 7 && !(speed < kTop[i]))
        ++i;
    return kClasses[i];
}

// One candidate's values for the current fix. The bearing and heading difference are those after a
// two-way line was turned to the direction of travel.
struct cand_score {
    bool assigned = false;
    bool reversed = false;
    std::int32_t bearing = 0;
    std::uint32_t hdiff = 0;
    float score = 0.0f;
    std::uint32_t dist = 0;
};

bool inside_line(const mdb_road_near &c) {
    return c.end_flag == 1;
}

} // namespace

// Each weight is the two-sided share of the distribution in that band, so the eight add up to just
// under 1. Anything from band 8 on, beyond four sigma, weighs nothing.
float mmp_matcher::weight(unsigned band) {
    static constexpr float kWeights[8] = {0.38292494f, 0.29976454f, 0.18369606f, 0.08811434f,
                                          0.03308076f, 0.00971942f, 0.00223459f, 0.00040198f};
    return band < 8 ? kWeights[band] : 0.0f;
}

// The error radius, the accuracy switch and the reference position and heading stay, so the
// hysteresis and the standstill test carry on across a reset.
void mmp_matcher::reset() {
    lost_ = 1;
    for (mmp_track &t : tracks_)
        t = mmp_track{};
    offset_ = {};
    cur_road_ = MMP_NONE;
    hold_ = 0;
}

// The unmatched records are written before any return, so the caller can publish them as they are
// when the step is off.
mmp_step mmp_matcher::begin(const mmp_fix &fix, bool matching_on, mmp_result *out) {
    *out = mmp_result{};
    out->pos.fix_valid = fix.valid ? 1 : 0;
    out->pos.fix = out->pos.display = out->pos.road = fix.pos;
    out->pos.fix_heading = out->pos.road_heading = fix.heading;
    out->near.id = out->near.net_ref = out->near.label = out->near.dist = MMP_NONE;
    // A negative or non-finite speed becomes 0 here to keep later arithmetic defined; the
    // non-finite case is caught again below from the fix itself and turns matching off.
    speed_ = std::isfinite(fix.speed) ? std::max(fix.speed, 0.0f) : 0.0f;
    mph_ = speed_ * 2.2369f;

    if (fix.valid) {
        const std::int32_t r = radius_of(fix.epe);
        // A growing error is taken in by an eighth of the difference (13396 towards 21396 gives
        // 14396), a shrinking one at once. A saturated estimate still jumps far past the off
        // threshold in a single fix.
        if (r > err_radius_)
            err_radius_ +=
                static_cast<std::int32_t>((static_cast<std::int64_t>(r) - err_radius_) >> 3);
        else
            err_radius_ = r;
        // Between the two thresholds the switch keeps its last state, so an error hovering around
        // 200 m does not toggle matching.
        if (err_radius_ < kRadiusOn)
            accurate_ = true;
        else if (err_radius_ > kRadiusOff)
            accurate_ = false;
    }
    // Every reason for not matching also drops the tracks, so matching resumes as lost and has to
    // build them anew.
    if (!fix.valid || !matching_on || mph_ > 180.0f || !std::isfinite(fix.speed) || !accurate_) {
        reset();
        return mmp_step::off;
    }
    // The first usable fix becomes the reference. If it is slow, its distance to the reference is
    // 0 and the step is skip, so a vehicle first seen standing is not matched yet.
    if (!have_ref_) {
        have_ref_ = true;
        ref_ = fix.pos;
        ref_heading_ = fix.heading;
    }
    // From 3 mph up the reference follows the fix. Below that it moves only after a drift of more
    // than about 100 m, and then keeps the old heading, since course over ground means little at a
    // crawl.
    if (mph_ >= 3.0f) {
        ref_ = fix.pos;
        ref_heading_ = fix.heading;
    } else if (match_flat_dist(fix.pos, ref_) > 10717.0) {
        ref_ = fix.pos;
    } else {
        return mmp_step::skip;
    }
    return mmp_step::match;
}

std::int32_t mmp_matcher::search_radius(bool detail, bool last_on_road) const {
    // About 250 m and 125 m.
    return !detail && last_on_road ? 26792 : 13396;
}

utl_pos_sc mmp_matcher::search_point() const {
    // Added as unsigned so that a sum past the 180 degree meridian wraps around instead of
    // overflowing a signed value.
    return {static_cast<std::int32_t>(static_cast<std::uint32_t>(ref_.lat) +
                                      static_cast<std::uint32_t>(offset_.lat)),
            static_cast<std::int32_t>(static_cast<std::uint32_t>(ref_.lon) +
                                      static_cast<std::uint32_t>(offset_.lon))};
}

std::int32_t mmp_matcher::accept_radius(bool detail, std::uint16_t product,
                                        bool last_on_road) const {
    if (!detail)
        return search_radius(detail, last_on_road);
    const std::int32_t tol =
        product == 14 || product == 17 || product == 22 || product == 26 ? 3266 : 6533;
    // The error radius counts as at least 2613 (about 24 m), so a very good fix still accepts
    // roads within 5879 or 9146 semicircles, depending on the product.
    if (err_radius_ < 2613)
        return tol + 2613;
    // Summed in 64 bits and capped, because the error radius can be close to the 32-bit maximum.
    return static_cast<std::int32_t>(
        std::min<std::int64_t>(std::int64_t{err_radius_} + tol, 0x7FFFFFFF));
}

// A two-way line read against the direction the vehicle kept a moment ago is most often the
// receiver's heading wavering at low speed or in a bend: the line is looked at one second of
// travel further along the old heading instead, for at most five fixes in a row, so that a real
// U-turn still comes through. Only the candidate of the line matched last moves the count.
void mmp_matcher::hold_direction(mdb_road_near *c, const mmp_result &last) {
    if (!last.pos.on_road || c->id != last.near.id)
        return;
    const bool reversed =
        c->dir == 10 && utl_sc_adiff(match_bearing(c->start, c->end), ref_heading_) > kDeg90;
    // The count goes back to 0 when the direction agrees with the published one, when the vehicle
    // is too slow, or after five held fixes; in that last case the new direction goes through to
    // scoring.
    if (reversed == (last.road.reversed != 0) || !(speed_ > 2.2f) || hold_ >= 5 ||
        relocate_ == nullptr) {
        hold_ = 0;
        return;
    }
    // One second of travel: 15 m/s gives about 1608 semicircles, and the line is searched within
    // twice that of the point ahead.
    const double step = static_cast<double>(speed_) * kMatchSemiPerMetre;
    const double h = static_cast<double>(ref_heading_) * M_PI / 2147483648.0;
    const double lat = last.near.nearest.lat + step * std::cos(h);
    // The lower bound keeps the division for the longitude finite at the poles.
    const double coslat = std::max(std::cos(lat * M_PI / 2147483648.0), 1e-6);
    const double lon = last.near.nearest.lon + step * std::sin(h) / coslat;
    const utl_pos_sc ahead{static_cast<std::int32_t>(std::clamp(lat, -2147483647.0, 2147483647.0)),
                           static_cast<std::int32_t>(std::clamp(lon, -2147483647.0, 2147483647.0))};
    mdb_road_near found{};
    // When the line is not found near the point ahead, the candidate and the count stay as they
    // are.
    if (relocate_(relocate_ctx_, c->id, ahead, static_cast<std::int32_t>(2.0 * step), &found)) {
        *c = found;
        ++hold_;
    }
}

// Tracks not yet known to meet the road the vehicle is on are asked about again, while that road
// has a track of its own in this fix.
void mmp_matcher::connect_tracks() {
    if (connect_ == nullptr || cur_road_ == MMP_NONE)
        return;
    // Without a track of the current road in this fix, no flag is changed. Flags are only ever set
    // here; they are cleared when the road changes or a track is freed.
    bool have_cur = false;
    for (const mmp_track &t : tracks_)
        have_cur = have_cur || t.road == cur_road_;
    if (!have_cur)
        return;
    for (mmp_track &t : tracks_)
        if (t.road != MMP_NONE && t.road != cur_road_ && !t.connected)
            t.connected = connect_(connect_ctx_, t.road, cur_road_) ? 1 : 0;
}

void mmp_matcher::core(const mdb_road_near *in, unsigned n, bool detail, std::uint16_t product,
                       const mmp_route_roads &route, const mmp_result &last, mmp_result *out) {
    n = std::min(n, MMP_MAX_CANDS);
    // A private copy, because hold_direction may replace a candidate. Everything below reads this
    // copy, so scores, tracks and the published record agree.
    std::array<mdb_road_near, MMP_MAX_CANDS> own{};
    std::copy(in, in + n, own.begin());
    const mdb_road_near *cands = own.data();
    const bool last_on_road = last.pos.on_road != 0;
    // At least 1, as it divides the distance bands below.
    const std::int32_t accept = std::max(accept_radius(detail, product, last_on_road), 1);
    out->pos.display = search_point();
    out->pos.detail_map = detail ? 1 : 0;

    // Scores of this fix's candidates.
    const speed_class sc = class_of(speed_);
    std::array<cand_score, MMP_MAX_CANDS> s{};
    for (unsigned i = 0; i < n; ++i) {
        // Must come before scoring, so that bearing and distance are taken from the replaced
        // candidate.
        hold_direction(&own[i], last);
        const mdb_road_near &c = own[i];
        cand_score &e = s[i];
        e.bearing = match_bearing(c.start, c.end);
        e.hdiff = utl_sc_adiff(e.bearing, ref_heading_);
        if (c.dir == 10 && e.hdiff > kDeg90) {
            e.hdiff = 0x80000000u - e.hdiff;
            e.bearing =
                static_cast<std::int32_t>(static_cast<std::uint32_t>(e.bearing) + 0x80000000u);
            e.reversed = true;
        }
        e.dist = c.dist;
        // At 12 m/s a band is about 9.5 degrees, so a difference of 20 degrees falls in band 2 and
        // scores 0.184.
        const std::int64_t hband = std::int64_t{e.hdiff} / (128 * sc.step);
        if (hband < 8)
            e.score += weight(static_cast<unsigned>(hband));
        // Eight bands span the acceptance radius: distance 3000 of 9146 is band 2, and at 12 m/s
        // adds 0.184 / 1.5 = 0.122.
        const std::int64_t dband = 8 * std::int64_t{c.dist} / accept;
        if (dband < 8)
            e.score += weight(static_cast<unsigned>(dband)) / sc.divisor;
    }

    // Tracks: each candidate to the track of its road, new roads to free tracks.
    for (mmp_track &t : tracks_)
        t.seen = 0;
    for (unsigned i = 0; i < n; ++i) {
        for (mmp_track &t : tracks_) {
            if (t.road == MMP_NONE || t.road != cands[i].net_ref)
                continue;
            s[i].assigned = true;
            // The first candidate of a road claims its track; a later one replaces it only with an
            // equal or better score and a point that passes inside_line.
            if (!t.seen || (s[i].score >= t.score && inside_line(cands[i]))) {
                t.seen = 1;
                t.score = s[i].score;
                t.cand = static_cast<std::uint8_t>(i);
            }
            break;
        }
    }
    // A road missing from a single fix loses its track with its age, smoothing and holds. This
    // must precede the next loop, which needs the freed places.
    for (mmp_track &t : tracks_)
        if (t.road != MMP_NONE && !t.seen)
            t = mmp_track{};
    for (unsigned i = 0; i < n; ++i) {
        if (s[i].assigned)
            continue;
        mmp_track *own = nullptr;
        // Age 0 marks a track made in this very loop, since ageing happens only afterwards.
        for (mmp_track &t : tracks_)
            if (t.road == cands[i].net_ref && t.road != MMP_NONE && t.age == 0)
                own = &t;
        if (own != nullptr) {
            // A second candidate of a road that got its track in this fix.
            s[i].assigned = true;
            if (s[i].score > own->score) {
                own->score = s[i].score;
                own->cand = static_cast<std::uint8_t>(i);
            }
            continue;
        }
        // There are as many tracks as candidates at most and unseen ones were just freed, so a
        // free track is always found.
        for (mmp_track &t : tracks_) {
            if (t.road != MMP_NONE)
                continue;
            t = mmp_track{};
            t.road = cands[i].net_ref;
            t.seen = 1;
            t.score = s[i].score;
            t.cand = static_cast<std::uint8_t>(i);
            s[i].assigned = true;
            break;
        }
    }
    for (mmp_track &t : tracks_) {
        if (t.road == MMP_NONE)
            continue;
        t.bearing = s[t.cand].bearing;
        t.reversed = s[t.cand].reversed ? 1 : 0;
        const bool first = t.age == 0;
        // Saturates, since wrapping to 0 would make an old track look new.
        if (t.age < 255)
            ++t.age;
        // Counted down before the choice: a road left with hold_off 3 sits out the next two
        // matched fixes and may return on the third.
        if (t.hold_off)
            --t.hold_off;
        if (t.boost_hold)
            --t.boost_hold;
        // A new track or a score at least double the average is adopted at once; otherwise the
        // average follows more slowly at lower speed. From 0.4 with a score of 0.1 it becomes 0.25
        // at 30 m/s, 0.3 at 20 m/s, and at 10 m/s 0.325 and then 0.25, as both steps apply.
        if (first || t.score >= 2.0f * t.smoothed) {
            t.smoothed = t.score;
        } else {
            if (speed_ < 15.0f)
                t.smoothed = (3.0f * t.smoothed + t.score) / 4.0f;
            t.smoothed = speed_ >= 30.0f ? (t.smoothed + t.score) / 2.0f
                                         : (2.0f * t.smoothed + t.score) / 3.0f;
        }
    }

    connect_tracks();

    // The best track.
    const auto is_r1 = [&](const mmp_track &t) {
        return route.cur != MMP_NONE && t.road == route.cur;
    };
    const auto is_r2 = [&](const mmp_track &t) {
        return route.next != MMP_NONE && t.road == route.next;
    };
    int best = -1;
    float best_value = 0.0f;
    for (unsigned k = 0; k < tracks_.size(); ++k) {
        mmp_track &t = tracks_[k];
        if (t.road == MMP_NONE)
            continue;
        const cand_score &e = s[t.cand];
        const mdb_road_near &c = cands[t.cand];
        // Normally a road must have been seen in two fixes running and lie within 67.5 degrees of
        // the heading. Route roads of class 14 are exempt from both, the next one only above 6.66
        // m/s. Distance and hold-off bind all of them.
        const bool eligible = ((t.age > 1 && e.hdiff < kDeg67_5) ||
                               (is_r2(t) && route.next_class == 14 && speed_ > 6.66f) ||
                               (is_r1(t) && route.cur_class == 14)) &&
                              e.dist < static_cast<std::uint32_t>(accept) && t.hold_off == 0;
        // From here on seen means eligible in this fix, which the confidence test below relies on.
        t.seen = eligible ? 1 : 0;
        if (!eligible)
            continue;
        float value = t.smoothed, boost = 0.0f;
        if (last_on_road) {
            if (t.road == cur_road_ && inside_line(c) && e.hdiff <= kDeg15)
                value *= 1.2f;
            if (t.boost_hold == 0) {
                // This favour depends on track order: it needs a leader already chosen among
                // earlier tracks that is not the next route road.
                if (e.hdiff <= kDeg45 && best >= 0 && !is_r2(tracks_[best]) && is_r1(t)) {
                    value *= 5.0f;
                    boost = 5.0f;
                }
            } else {
                value *= 10.0f;
                boost = 10.0f;
            }
        }
        // A change of road is made harder (0.75) when the roads are not known to meet and slightly
        // easier (1.1) when they do. The next route road gets tenfold instead once it is reached.
        if (t.road != cur_road_) {
            if (!t.connected) {
                if (is_r2(t) && inside_line(c)) {
                    value *= 10.0f;
                    boost = 10.0f;
                } else {
                    value *= 0.75f;
                }
            } else if (is_r2(t)) {
                bool give = inside_line(c);
                if (!give && speed_ > 6.66f) {
                    // Time to cover the distance to the road: 900 semicircles at 10 m/s take about
                    // 840 ms, which is under a second and earns the boost. The speed test above
                    // keeps the divisor from being 0.
                    const double ms = c.dist * 1000.0 / (speed_ * kMatchSemiPerMetre);
                    give = ms < 1000.0;
                }
                if (give) {
                    value *= 10.0f;
                    boost = 10.0f;
                }
            } else {
                value *= 1.1f;
            }
        }
        // Against a leader that is the current route road, a boosted track needs to beat only the
        // leader's value divided by that boost, which eases the step to the next road.
        float compare = best_value;
        const bool best_r1 = best >= 0 && is_r1(tracks_[best]);
        if (boost > 0.0f && best_r1)
            compare = best_value / boost;
        if (best < 0 || value > compare) {
            best = static_cast<int>(k);
            best_value = value;
        } else if (boost > 0.0f && best_r1) {
            best_value = compare * boost;
        }
    }

    bool confident = false;
    if (best >= 0) {
        const mmp_track &b = tracks_[best];
        confident = inside_line(cands[b.cand]);
        // Compared by the plain averages, without route factors: with the best at 0.5, an eligible
        // rival at 0.26 already takes the confidence away.
        for (unsigned k = 0; k < tracks_.size() && confident; ++k)
            if (static_cast<int>(k) != best && tracks_[k].road != MMP_NONE && tracks_[k].seen &&
                2.0f * tracks_[k].smoothed > b.smoothed)
                confident = false;
        // Gives the chosen next route road its tenfold boost for the following three fixes, until
        // the count runs out and is set again.
        if (is_r2(b) && b.boost_hold == 0)
            tracks_[best].boost_hold = 4;
    }
    if (!detail)
        confident = false;

    utl_pos_sc sample{};
    if (best < 0) {
        lost_ = 1;
    } else {
        mmp_track &b = tracks_[best];
        // On a change of road the connected flags, which described the old road, are cleared and
        // asked again for the new one, so cur_road_ must be set before connect_tracks. The
        // hold-off on the old road stops the match from flipping straight back.
        if (b.road != cur_road_) {
            for (mmp_track &t : tracks_) {
                t.connected = 0;
                if (t.road == cur_road_ && cur_road_ != MMP_NONE) {
                    t.hold_off = 3;
                    t.boost_hold = 0;
                }
            }
            cur_road_ = b.road;
            connect_tracks();
        }
        // A lost vehicle needs 10 mph to be put on a road; once matched it stays matched at lower
        // speeds, until a fix has no eligible road or matching is reset.
        if (lost_ && mph_ >= 10.0f)
            lost_ = 0;
        if (!lost_) {
            const mdb_road_near &c = cands[b.cand];
            out->pos.on_road = 1;
            out->pos.confident = confident ? 1 : 0;
            out->pos.road = c.nearest;
            out->pos.road_heading = b.bearing;
            out->road.road = b.road;
            out->road.line = c.id;
            out->road.type = c.type;
            out->road.reversed = b.reversed;
            out->near = c;
            if (confident) {
                // The chosen road's point nearest to where the receiver is.
                double near_d = static_cast<double>(accept);
                // Looks at all candidates of the road, not just the track's, and measures from the
                // reference without the offset, so the sample is the full shift from receiver to
                // road.
                for (unsigned i = 0; i < n; ++i) {
                    if (cands[i].net_ref != b.road)
                        continue;
                    const double d = match_flat_dist(cands[i].nearest, ref_);
                    if (d < near_d) {
                        near_d = d;
                        sample = {cands[i].nearest.lat - ref_.lat, cands[i].nearest.lon - ref_.lon};
                    }
                }
            }
        }
    }
    // A running average with 1/16 of the new sample: from 0, samples of 1600 give 100, then 193.
    // Without a confident match the sample is 0, so an old offset fades out over the following
    // fixes.
    offset_.lat = static_cast<std::int32_t>((std::int64_t{offset_.lat} * 15 + sample.lat) >> 4);
    offset_.lon = static_cast<std::int32_t>((std::int64_t{offset_.lon} * 15 + sample.lon) >> 4);
}
