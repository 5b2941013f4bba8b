// Harmonic tide stations: the set-up of speeds, arguments and node factors of the station's
// constituents for one or two prediction periods, and the level sum over the constituents.

#include "ASTRO/tide_int.h"
#include "ASTRO/tide_io.h"
#include "UTL/utl_le.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// Turns a station's constituent records into three float arrays (speed, argument and node factor),
// then sums one cosine term per record into a level, or one sine term into its rate. The set-up
// walks the record list twice, first to size a single memory block and then to fill it. The sum
// walks the list again and pairs records with array entries by position alone, so the list must
// stay the same in between. The caller sets monthly and boundary before the set-up, day_start and
// second_epoch before the sum, and releases the block at the end.
constexpr std::int32_t kFiveDegrees = 59652324; // semicircles

utl_time tide_harm_program_time_of(const utl_date &d) {
    utl_time t = 0;
    utl_cnvt_run(UTL_CNVT_DATE, &t, &d, UTL_TO_INTERNAL);
    return t;
}

} // namespace

void tide_release(tide_work *w) {
    // A zero handle means no block is held, so a second call, or one after a failed set-up, does
    // nothing.
    if (!w->handle)
        return;
    tsk_mem_check(w->handle);
    tsk_mem_free(&w->handle);
    w->handle = 0;
    w->speed = w->arg = w->f = nullptr;
}

int tide_harmonic_setup(const tide_station_ref *station, tide_work *w, const utl_date *base) {
    // Boundary 1 adds the period after the base one, 2 the period before it.
    const int periods = w->boundary ? 2 : 1;
    w->astro[0] = tide_astro{};
    w->astro[1] = tide_astro{};
    w->count = 1;
    // The handle is overwritten without a free, so w must hold no block on entry.
    w->handle = 0;
    w->speed = w->arg = w->f = nullptr;

    if (w->monthly) {
        w->astro[0].method = w->astro[1].method = TIDE_MONTHLY;
        std::uint8_t pos[8] = {};
        if (!tide_io_read(station, TIDE_ATTR_POSITION, pos, sizeof pos))
            return 0;
        std::int32_t lat = static_cast<std::int32_t>(utl_le_u32(pos));
        // Keeps the latitude at least 5 degrees from the equator: -2 degrees becomes -5, and 0
        // becomes +5.
        if (lat > -kFiveDegrees && lat < kFiveDegrees)
            lat = lat < 0 ? -kFiveDegrees : kFiveDegrees;
        w->astro[0].lat_sin = static_cast<float>(mth_sc_sin(lat) * 4.656612873077393e-10);
        w->astro[1].lat_sin = w->astro[0].lat_sin;
    }

    // Counting pass.
    tide_io_chain chain;
    std::uint32_t count = 0;
    bool any = false;
    for (int rc = chain.first(station); rc != 0; rc = chain.next(station)) {
        if (rc < 0)
            return 0;
        ++count;
        any = any || chain.amplitude() != 0;
        if (chain.last())
            break;
    }
    if (!any || count == 0)
        return 0;

    // Three arrays of 4-byte floats share the block: 10 constituents over 2 periods take 240
    // bytes, with arg starting at float 20 and f at float 40.
    if (tsk_mem_alloc(count * periods * 12, 0, &w->handle) == 0) {
        w->handle = 0;
        return 0;
    }
    auto *block = static_cast<float *>(tsk_mem_lock(w->handle));
    w->speed = block;
    w->arg = block + count * periods;
    w->f = block + 2 * count * periods;

    utl_date other = *base;
    if (!w->monthly) {
        other.month = 1;
        other.day = 1;
        other.year = static_cast<std::uint16_t>(base->year + (w->boundary == 1 ? 1 : -1));
    } else if (w->boundary == 1) {
        other.day = 1;
        other.month = static_cast<std::uint8_t>(base->month == 12 ? 1 : base->month + 1);
        if (base->month == 12)
            other.year = static_cast<std::uint16_t>(base->year + 1);
    } else {
        other.month = static_cast<std::uint8_t>(base->month == 1 ? 12 : base->month - 1);
        if (base->month == 1)
            other.year = static_cast<std::uint16_t>(base->year - 1);
        // Needs the month and year already set: going back from March 2024 gives 29.
        other.day = utl_cal_days_in_month(&other);
    }
    utl_date base_date = *base;
    if (!w->monthly)
        base_date = utl_date{1, 1, base->year};
    bool ok = tide_basic_set(tide_harm_program_time_of(base_date), &w->astro[0]) != 0;
    if (ok && periods == 2)
        ok = tide_basic_set(tide_harm_program_time_of(other), &w->astro[1]) != 0;

    // Filling pass: the records come in the same order as in the counting pass.
    std::uint32_t i = 0;
    for (int rc = ok ? chain.first(station) : 0; ok && rc != 0; rc = chain.next(station)) {
        // A list that has grown since the counting pass must not write past the block.
        if (rc < 0 || i >= count) {
            ok = false;
            break;
        }
        for (int k = 0; k < periods && ok; ++k) {
            // Period k starts at k * count: with 10 constituents, entry 3 of the second period is
            // at 13.
            const std::uint32_t e = k * count + i;
            ok = tide_constituent(&w->astro[k], chain.code(), &w->speed[e], &w->arg[e], &w->f[e]) !=
                 0;
        }
        ++i;
        if (chain.last())
            break;
    }
    if (!ok || i != count) {
        tide_release(w);
        return 0;
    }
    w->count = count;
    return 1;
}

float tide_harmonic_sum(const tide_station_ref *station, const tide_work *w, float t, int set,
                        int rate, int *ok) {
    // Monthly arguments hold at 00:00 on the 16th of their month, so t becomes hours from there.
    // From the 1st that is 15 days (360 hours) ahead, from a month's last day 16 days (384 hours)
    // to the next month's 16th.
    if (w->monthly) {
        if (set == 0)
            t -= w->boundary == 2 ? w->day_start + 360.0f : w->second_epoch;
        else
            t -= w->boundary == 1 ? w->day_start + 384.0f : w->second_epoch;
    }
    std::uint8_t datum[TIDE_DATUM_SIZE] = {};
    tide_io_chain chain;
    if (!tide_io_read(station, TIDE_ATTR_DATUM, datum, sizeof datum)) {
        *ok = 0;
        return 0.0f;
    }
    double sum = rate ? 0.0 : utl_le_u16(datum + 6) / 1000.0;
    std::uint32_t j = 0;
    for (int rc = chain.first(station); rc != 0; rc = chain.next(station)) {
        if (rc < 0 || j >= w->count) {
            *ok = 0;
            return 0.0f;
        }
        if (chain.code() == 255)
            break;
        const std::uint32_t e = set * w->count + j;
        const double amplitude = chain.amplitude() / 1000.0;
        // The phase is a 32-bit fraction of a circle: 360 / 2^32 degrees per unit.
        const double g = chain.phase() * 8.381903e-08;
        double angle =
            (w->arg[e] + static_cast<double>(w->speed[e]) * t - g) * 0.017453292519943295;
        angle = mth_wrap_pi(&angle);
        mth_binary_angle b = 0;
        utl_cnvt_run(UTL_CNVT_ANG_TO_SEMI, &b, &angle, UTL_TO_INTERNAL);
        if (rate)
            sum += mth_sc_sin(b) * 4.656612873077393e-10 * amplitude * w->f[e] * w->speed[e];
        else
            sum += mth_sc_cos(b) * 4.656612873077393e-10 * amplitude * w->f[e];
        ++j;
        if (chain.last())
            break;
    }
    // The derivative of a cosine is a negative sine, hence the sign. Speeds stay in degrees per
    // hour, so the rate is 57.3 times the true hourly change.
    return static_cast<float>(rate ? -sum : sum);
}
