// Tide prediction: the entry, the tide-hour reckoning, the search for high and low waters, the
// subordinate offsets, the choice of the day's events and the level series.

#include "ASTRO/tide_int.h"
#include "ASTRO/tide_io.h"
#include "MDB/mdb_obj.h"
#include "UTL/utl_le.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// Predicts a day's high and low waters and a height series for one station. The entry reads the
// station kind, fills a work record through the harmonic or the four-constituent set-up, and has
// tide_find_extremes collect the turns of the tide around the day. Event selection and the
// interpolated series both draw on that list, while other series evaluate tide_level directly.
// Harmonic times are float hours within a tide year and heights are in feet until output;
// four-constituent stations count from the day of the request and their heights go out unscaled.
// Every station read goes through the one replaceable query pointer.
constexpr float kFeetToMetres = 0.3048037f; // 1 / 3.2808
constexpr float kMinute = 1.0f / 60.0f;
constexpr float kSearchLimit = 48.0f; // hours without a turn of the tide: the search fails
constexpr double kRadToDeg = 57.29577951308232;

std::atomic<tide_attr_query_fn> g_query{nullptr};

utl_time program_time_of(const utl_date &d) {
    utl_time t = 0;
    utl_cnvt_run(UTL_CNVT_DATE, &t, &d, UTL_TO_INTERNAL);
    return t;
}

struct Offsets {
    std::int16_t minutes[2]; // by kind: low, high
    std::uint16_t ratio[2];  // hundredths
    std::int16_t feet10[2];  // tenths of a foot
};

// Leaves a height and time unchanged, for stations without an offsets record.
constexpr Offsets kNeutral = {{0, 0}, {100, 100}, {0, 0}};

// Example: a low water of 2.0 feet with ratio 90, feet10 -3 and minutes -15 becomes 2.0 * 0.9 -
// 0.3 = 1.5 feet, a quarter of an hour earlier.
void apply_offsets(const Offsets &o, tide_extreme *e) {
    const int k = e->kind ? 1 : 0;
    e->height = e->height * o.ratio[k] / 100.0f + o.feet10[k] / 10.0f;
    e->time += o.minutes[k] / 60.0f;
}

// One high or low water from t0 in the direction of the step (hours). False when the level
// cannot be had or the rate keeps its sign for 48 hours.
bool find_extreme(const tide_station_ref *st, tide_work *w, int fixed, float t0, float step,
                  tide_extreme *out) {
    int ok = 1;
    float probe = t0;
    // The scaled rate's integer part must not be 0 (nor a rate that is no number).
    float r = tide_level(st, w, fixed, probe, 1, &ok);
    // Starting exactly on a turn would give no usable sign, so the probe moves forward a minute at
    // a time, whatever the search direction. The negated comparison also catches a NaN. Only the
    // sign comes from the probe; the search itself still starts at t0.
    while (!(std::fabs(r) >= 1.0f) && ok) {
        probe += kMinute;
        if (probe - t0 > kSearchLimit)
            return false;
        r = tide_level(st, w, fixed, probe, 1, &ok);
    }
    if (!ok)
        return false;
    // Going forward, a rising tide leads to a high water. Going backward, a falling tide came from
    // one.
    out->kind = step > 0 ? (r > 0 ? TIDE_HIGH : TIDE_LOW) : (r <= 0 ? TIDE_HIGH : TIDE_LOW);
    bool rising = r >= 0;
    bool crossed = false;
    float t = t0;
    // Half-hour strides run until the rate changes sign, then the step is halved each time and
    // turned round at each further change, which is a bisection. From 0.5 the last stride taken is
    // 0.03125 hours, so the turn lies within two minutes of t.
    while (std::fabs(step) > kMinute) {
        t += step;
        const float r2 = tide_level(st, w, fixed, t, 1, &ok);
        if (!ok)
            return false;
        const bool rising2 = r2 >= 0;
        if (rising2 != rising) {
            step = -step / 2;
            crossed = true;
        } else if (crossed) {
            step /= 2;
        } else if (std::fabs(t - t0) > kSearchLimit) {
            return false;
        }
        rising = rising2;
    }
    out->time = t;
    out->height = tide_level(st, w, fixed, t, 0, &ok);
    return ok != 0;
}

bool read_kind(const tide_station_ref *st, std::uint8_t *kind) {
    *kind = 0xFF;
    return tide_io_read(st, TIDE_ATTR_KIND, kind, 1);
}

} // namespace

// The events of the day: highest high waters and lowest low waters in turn among the extremes of
// the 24 hours after A. A height beyond ±1e20 (or no number at all) never makes an event; once
// neither kind has a candidate left the remaining slots stay empty.
void tide_select_events(const tide_extreme *list, int n, const tide_time &a, std::uint32_t offset,
                        int fixed, tide_event *events, int count) {
    bool cand[TIDE_MAX_EXTREMES] = {};
    int candidates = 0;
    for (int i = 0; i < n; ++i) {
        // The window is open at A and closed 24 hours later, so an extreme exactly at A is left
        // out.
        cand[i] = list[i].time > a.hours && list[i].time <= a.hours + 24.0f;
        candidates += cand[i];
    }
    const int fill = count < candidates ? count : candidates;
    int slot = 0;
    int empty_steps = 0;
    // Events come out by rank, not by time: highs of 4.8 and 5.1 with lows of 0.9 and 0.4 give
    // 5.1, 0.4, 4.8, 0.9. A kind that has run out is passed over while the other still has
    // candidates; two empty turns in a row end the loop.
    for (int kind = TIDE_HIGH; slot < fill && empty_steps < 2; kind ^= 1) {
        int best = -1;
        for (int i = 0; i < n; ++i) {
            if (!cand[i] || list[i].kind != kind)
                continue;
            const float h = list[i].height;
            // Written as negated comparisons so that a NaN height is skipped as well.
            if (kind == TIDE_HIGH ? !(h > -1e20f) : !(h < 1e20f))
                continue;
            if (best < 0 || (kind == TIDE_HIGH ? h > list[best].height : h < list[best].height))
                best = i;
        }
        if (best < 0) {
            ++empty_steps;
            continue;
        }
        empty_steps = 0;
        cand[best] = false;
        tide_event &e = events[slot++];
        e.kind = list[best].kind;
        if (fixed) {
            // The base is the requested time itself and A its position in hours, so the difference
            // in seconds is simply added.
            e.time = a.base + static_cast<std::int32_t>((list[best].time - a.hours) * 3600.0f);
            e.height = list[best].height;
        } else {
            const tide_time t{a.base, list[best].time};
            e.time = tide_time_to_program(&t, offset);
            e.height = list[best].height * kFeetToMetres;
        }
    }
    for (; slot < count; ++slot)
        events[slot] = tide_event{TIDE_NONE, 0, 0.0f};
}

namespace {

bool height_series(const tide_station_ref *st, tide_work *w, int fixed, const tide_time &a,
                   const tide_extreme *list, int n, float *series, int count) {
    std::uint8_t kind = 0;
    if (!read_kind(st, &kind))
        return false;
    // A subordinate station's offsets apply to high and low waters only, so the heights in between
    // have to be drawn from the corrected extremes.
    const bool interpolated = kind == TIDE_KIND_SUBORDINATE || st->interpolation;
    const float scale = fixed ? 1.0f : kFeetToMetres;
    // Both ends of the day are sampled: 25 values lie one hour apart. A single value gets step 0
    // instead of a division by zero.
    const float step = count > 1 ? 24.0f / static_cast<float>(count - 1) : 0.0f;
    int k = 0;
    for (int i = 0; i < count; ++i) {
        const float t = a.hours + static_cast<float>(i) * step;
        if (!interpolated) {
            int ok = 1;
            series[i] = tide_level(st, w, fixed, t, 0, &ok) * scale;
            if (!ok)
                return false;
            continue;
        }
        // Sample times only grow, so k never has to move back. The series fails when no extreme is
        // left to close the interval around t.
        while (k + 1 < n && list[k + 1].time < t)
            ++k;
        if (k + 1 >= n)
            return false;
        const tide_extreme &e1 = list[k], &e2 = list[k + 1];
        const bool first_high = e1.height > e2.height;
        const float range = first_high ? e1.height - e2.height : e2.height - e1.height;
        const float base = first_high ? e2.height : e1.height;
        const double span = static_cast<double>(e2.time) - e1.time;
        double c = 1.0;
        if (span > 0) {
            // Half a cosine wave joins the two extremes, starting at 0 from a high and at pi from
            // a low. From 5 feet at hour 10 to 1 foot at hour 16, hour 12 gives 60 degrees, c =
            // 0.5 and 1.5 * 0.5 * 4 + 1 = 4 feet.
            double angle =
                3.141592653589793 / span * (t - e1.time) + (first_high ? 0.0 : 3.141592653589793);
            angle = mth_wrap_pi(&angle);
            mth_binary_angle b = 0;
            utl_cnvt_run(UTL_CNVT_ANG_TO_SEMI, &b, &angle, UTL_TO_INTERNAL);
            // With no time between the extremes c stays 1 after a high and becomes -1 after a low,
            // which yields the first extreme's own height.
            c = mth_sc_cos(b) * 4.656612873077393e-10;
        } else if (!first_high) {
            c = -1.0;
        }
        series[i] = static_cast<float>((c + 1) * 0.5 * range + base) * scale;
    }
    return true;
}

} // namespace

void tide_set_attr_query(tide_attr_query_fn fn) {
    g_query.store(fn);
}

bool tide_io_read(const tide_station_ref *station, std::uint32_t id, void *value,
                  std::uint16_t size) {
    mdb_attr_size sz{size, 0, 0, 0};
    mdb_attr_req req{id, &sz, value};
    const tide_attr_query_fn fn = g_query.load();
    return (fn ? fn : &mdb_obj_attr_query)(station->key, 1, &req) == 0;
}

bool tide_io_read_next(const tide_station_ref *station, std::uint8_t *rec) {
    // The size slot of the request carries the current record as input, and the same buffer
    // receives the next one, so rec must already hold a record of this station.
    mdb_attr_req req{TIDE_ATTR_NEXT, rec, rec};
    const tide_attr_query_fn fn = g_query.load();
    return (fn ? fn : &mdb_obj_attr_query)(station->key, 1, &req) == 0;
}

// The key takes the place of the size, so the query is told no capacity: value must be large
// enough for the attribute.
bool tide_io_read_corr(const tide_station_ref *station, std::uint32_t id, tide_corr_key *key,
                       void *value, std::uint16_t) {
    mdb_attr_req req{id, key, value};
    const tide_attr_query_fn fn = g_query.load();
    return (fn ? fn : &mdb_obj_attr_query)(station->key, 1, &req) == 0;
}

void tide_time_from_program(utl_time t, tide_time *out) {
    const utl_date d = tide_date_of(t);
    const std::uint32_t doy = utl_cal_day_of_year(&d);
    std::uint32_t year = d.year, days = doy - 1;
    // 1 January belongs to the year before: 06:00 on 1 January 2023 becomes base 2022 and 365 * 24
    // + 6 = 8766 hours, while 00:00 on 2 January is base 2023 and 24 hours.
    if (doy == 1) {
        year -= 1;
        const utl_date prev{1, 1, static_cast<std::uint16_t>(year)};
        days = utl_cal_days_in_year(&prev);
    }
    const std::uint32_t s = t % 86400;
    out->base = year;
    out->hours = static_cast<float>(days * 24) + static_cast<float>(s / 3600) +
                 static_cast<float>(s / 60 % 60) / 60.0f + static_cast<float>(s % 60) / 3600.0f;
}

utl_time tide_time_to_program(const tide_time *t, std::uint32_t offset) {
    const utl_time start = program_time_of(utl_date{1, 1, static_cast<std::uint16_t>(t->base)});
    // Multiplied in double, as a float cannot hold every second of a year. The fraction of a
    // second is cut off.
    const auto seconds = static_cast<std::int64_t>(static_cast<double>(t->hours) * 3600.0);
    return static_cast<utl_time>(static_cast<std::int64_t>(start) + seconds + offset);
}

// Rates are multiplied by 65536 so that find_extreme can treat anything below 1 as no movement.
// The function clears ok on a failed harmonic sum but never sets it, so callers start it at 1.
float tide_level(const tide_station_ref *station, tide_work *w, int fixed, float t, int rate,
                 int *ok) {
    if (fixed)
        return rate ? tide_fixed_rate(w, t) * 65536.0f : tide_fixed_level(w, t);
    const float scale = rate ? 65536.0f : 1.0f;
    if (!w->boundary)
        return tide_harmonic_sum(station, w, t, 0, rate, ok) * scale;
    // The moment the period changes: the end of the day when it is the period's last, its start
    // when it is the first.
    const float b = w->boundary == 1 ? w->day_start + 24.0f : w->day_start;
    // Hours of t in the other period's reckoning.
    float t_other = t;
    // Yearly sets count hours from their own 1 January. With day_start 8760, hour 8784.25 of the
    // old year is hour 24.25 of the new one. Monthly sets get their shift inside
    // tide_harmonic_sum.
    if (!w->monthly)
        t_other = w->boundary == 1 ? t - w->day_start : t + w->second_epoch;
    if (std::fabs(t - b) < 0.5f) {
        const double x = 2.0 * (static_cast<double>(t) - b);
        const double x2 = x * x;
        // A smooth step from 0 to 1 over the hour around the change: x runs from -1 to 1, with
        // weight 0.5 at the change and about 0.9 a quarter of an hour later. Its slope is zero at
        // both ends, so level and rate join the unblended curves without a jump.
        const double wt = ((3 * x2 - 10) * x2 + 15) * x / 16 + 0.5;
        const double base = tide_harmonic_sum(station, w, t, 0, 0, ok);
        const double other = tide_harmonic_sum(station, w, t_other, 1, 0, ok);
        // Blend from the earlier period's set (`from`) into the later one's (`to`).
        const double from = w->boundary == 1 ? base : other;
        const double to = w->boundary == 1 ? other : base;
        if (!rate)
            return static_cast<float>(wt * (to - from) + from);
        const double r_base = tide_harmonic_sum(station, w, t, 0, 1, ok);
        const double r_other = tide_harmonic_sum(station, w, t_other, 1, 1, ok);
        const double r_from = w->boundary == 1 ? r_base : r_other;
        const double r_to = w->boundary == 1 ? r_other : r_base;
        // The weight's own rate per hour, in the rates' unit (feet x degrees per hour).
        const double dw = 15.0 * (x2 - 1) * (x2 - 1) / 8.0 * kRadToDeg;
        // The product rule needs the dw term: without it the rate would not be the slope of the
        // blended level, and the turns found from it would be misplaced.
        return static_cast<float>((wt * (r_to - r_from) + dw * (to - from) + r_from) * scale);
    }
    const bool other = w->boundary == 1 ? t >= w->day_start + 24.5f : t <= w->day_start - 0.5f;
    return other ? tide_harmonic_sum(station, w, t_other, 1, rate, ok) * scale
                 : tide_harmonic_sum(station, w, t, 0, rate, ok) * scale;
}

int tide_find_extremes(const tide_station_ref *station, tide_work *w, const tide_time *a,
                       tide_extreme *list, int *ok) {
    *ok = 1;
    std::uint8_t kind = 0;
    if (!read_kind(station, &kind)) {
        *ok = 0;
        return 0;
    }
    const int fixed = kind == TIDE_KIND_FIXED;
    Offsets off = kNeutral;
    if (!fixed) {
        std::uint8_t rec[TIDE_OFFSETS_SIZE] = {};
        // A missing offsets record is an error for a subordinate station only; other kinds go on
        // with the neutral values.
        if (tide_io_read(station, TIDE_ATTR_OFFSETS, rec, sizeof rec)) {
            for (int k = 0; k < 2; ++k) {
                off.minutes[k] = static_cast<std::int16_t>(utl_le_u16(rec + 4 + 2 * k));
                off.ratio[k] = utl_le_u16(rec + 8 + 2 * k);
                off.feet10[k] = static_cast<std::int16_t>(utl_le_u16(rec + 12 + 2 * k));
            }
        } else if (kind == TIDE_KIND_SUBORDINATE) {
            *ok = 0;
            return 0;
        }
    }
    float start = w->day_start;
    // The first pass covers 24 hours from the start of the day, the second 24 hours from A when A
    // is later. With the day at 2400 and A at 2410, they reach 2424 and 2434.
    const int passes = a->hours != w->day_start ? 2 : 1;
    int n = 0;
    for (int pass = 0; pass < passes && n < TIDE_MAX_EXTREMES; ++pass) {
        const float end = start + 24.0f;
        // Backwards from the window start to the extreme before it.
        tide_extreme e{};
        if (!find_extreme(station, w, fixed, start, -0.5f, &e)) {
            *ok = 0;
            return 0;
        }
        // The search must continue from the uncorrected time, because tide_level knows only the
        // curve before offsets. The corrected time decides what belongs to the window.
        float raw = e.time;
        if (!fixed)
            apply_offsets(off, &e);
        // A positive time offset can push the extreme found before the start to after it, so the
        // one before that is taken instead.
        if (e.time > start) {
            if (!find_extreme(station, w, fixed, raw - 0.5f, -0.5f, &e)) {
                *ok = 0;
                return 0;
            }
            raw = e.time;
            if (!fixed)
                apply_offsets(off, &e);
        }
        float from = raw + 0.5f;
        const int first_of_pass = n;
        // The extreme before the day is kept as the left end of the first interpolation interval.
        // Selection drops it, as it does not lie after A.
        if (pass == 0)
            list[n++] = e;
        while (n < TIDE_MAX_EXTREMES && (n == 0 || list[n - 1].time < end)) {
            if (!find_extreme(station, w, fixed, from, 0.5f, &e)) {
                *ok = 0;
                return 0;
            }
            // Half an hour past the turn, so that the same one is not found again.
            from = e.time + 0.5f;
            if (!fixed)
                apply_offsets(off, &e);
            bool keep = pass == 0 || e.time >= start;
            // A later pass finds again what the first one holds: keep each extreme once.
            for (int i = 0; keep && pass > 0 && i < first_of_pass; ++i)
                keep = !(list[i].kind == e.kind && std::fabs(list[i].time - e.time) < 0.5f);
            // A repeated extreme leaves the end of the list unchanged, so the loop condition alone
            // would not notice that the search has passed the window.
            if (keep)
                list[n++] = e;
            else if (pass > 0 && e.time >= end)
                break;
        }
        // The last extreme normally lies past the first pass's end; the second pass finds it again
        // in its own range.
        if (pass == 0 && passes == 2)
            --n;
        start = a->hours;
    }
    return n;
}

std::uint8_t tide_predict_events(const tide_station_ref *station, utl_time time,
                                 std::uint32_t offset, tide_event *events, std::int32_t event_count,
                                 float *series, std::int32_t series_count) {
    if (!station || !station->key || station->key->map_key == 0)
        return 0;
    std::uint8_t kind = 0;
    if (!read_kind(station, &kind) || kind == TIDE_KIND_NONE)
        return 0;
    const int fixed = kind == TIDE_KIND_FIXED;

    tide_work w{};
    tide_time a{};
    bool ok = true;
    if (!fixed) {
        w.monthly = kind == TIDE_KIND_MONTHLY;
        const utl_time l = time - offset;
        // When the requested time is a midnight, the day starts at A itself and one pass is
        // enough.
        const bool midnight = program_time_of(tide_date_of(time)) == time;
        const utl_date ld = tide_date_of(l);
        tide_time_from_program(l, &a);
        tide_time b = a;
        if (!midnight)
            tide_time_from_program(program_time_of(ld), &b);
        // The tide year changes at 00:00 on 2 January, so 1 January is the last day of the old
        // year and 2 January the first of the new. A month changes at its calendar end.
        if (!w.monthly)
            w.boundary = ld.month == 1 && ld.day == 1 ? 1 : ld.month == 1 && ld.day == 2 ? 2 : 0;
        else
            w.boundary = ld.day == utl_cal_days_in_month(&ld) ? 1 : ld.day == 1 ? 2 : 0;
        w.day_start = b.hours;
        utl_date base = ld;
        if (!w.monthly) {
            if (w.boundary == 2) {
                tide_time e{};
                tide_time_from_program(program_time_of(utl_date{1, 1, ld.year}), &e);
                // The hours of this 1 January in the previous year's count, 8760 after a common
                // year: what tide_level adds to reach the other set.
                w.second_epoch = e.hours;
            }
            // Takes the tide year, not the calendar year: on 1 January this is the year before.
            base = utl_date{1, 1, static_cast<std::uint16_t>(a.base)};
        } else {
            utl_date epoch{ld.month, 16, ld.year};
            if (w.boundary == 2) {
                epoch.month = static_cast<std::uint8_t>(ld.month == 1 ? 12 : ld.month - 1);
                if (ld.month == 1)
                    epoch.year = static_cast<std::uint16_t>(ld.year - 1);
            }
            tide_time e{};
            tide_time_from_program(program_time_of(epoch), &e);
            w.second_epoch = e.hours;
        }
        ok = tide_harmonic_setup(station, &w, &base) != 0;
    } else {
        const std::uint32_t s = time % 86400;
        a.base = time;
        // Hours count from 00:00 of the date, less the offset. The day start has the same shift,
        // so a request at midnight makes the two equal and needs a single pass.
        a.hours = static_cast<float>(s / 3600) + static_cast<float>(s / 60 % 60) * 0.016666668f +
                  static_cast<float>(s % 60) * 0.00027777778f -
                  static_cast<float>(offset) / 3600.0f;
        w.day_start = -static_cast<float>(offset) / 3600.0f;
        const utl_date d = tide_date_of(time);
        ok = tide_fixed_setup(station, &w, &d) != 0;
    }
    // No release is needed here, since a failed harmonic set-up has already freed its block.
    if (!ok)
        return 0;

    tide_extreme list[TIDE_MAX_EXTREMES] = {};
    int found = 0;
    const int n = tide_find_extremes(station, &w, &a, list, &found);
    ok = found != 0;
    tide_event chosen[TIDE_MAX_EXTREMES] = {};
    const int count = event_count > TIDE_MAX_EXTREMES ? TIDE_MAX_EXTREMES : event_count;
    const bool want_events = events && event_count > 0;
    if (ok && want_events)
        tide_select_events(list, n, a, offset, fixed, chosen, count);
    if (ok && series && series_count > 0)
        ok = height_series(station, &w, fixed, a, list, n, series, series_count);
    // Events are copied only after the series has succeeded, so a failure leaves the caller's
    // array untouched. Slots beyond the 28 that can be chosen are marked empty.
    if (ok && want_events) {
        std::memcpy(events, chosen, sizeof(tide_event) * static_cast<std::size_t>(count));
        for (std::int32_t i = count; i < event_count; ++i)
            events[i] = tide_event{TIDE_NONE, 0, 0.0f};
    }
    // Reached on success and on failure alike, so the harmonic block is freed either way.
    if (!fixed)
        tide_release(&w);
    return ok ? 1 : 0;
}
