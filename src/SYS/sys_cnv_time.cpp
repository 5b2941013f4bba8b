// Local time and the daylight-saving rule, which read the time zone and daylight mode of the
// settings record, and the current-time source: the receiver's time, else the device clock.

#include "DBM/dbm.h"
#include "PVT/pvt.h"
#include "SYS/sys.h"
#include "TSK/tsk.h"
#include "UTL/utl.h"
#include "UTL/utl_arg.h"
#include "VPM/vpm.h"

namespace {

constexpr char kCnvTimeFile[] = "UTL/utl_cnv_time";

constexpr std::uint32_t kDay = 86400;
constexpr std::uint32_t kWeek = 604800;

// The time at a second of a day's date (the date's midnight is UTL_TIME_MISSING outside the
// program range).
utl_time at(int year, int month, int day, std::uint32_t second_of_day) {
    utl_date d{static_cast<std::uint8_t>(month), static_cast<std::uint8_t>(day),
               static_cast<std::uint16_t>(year)};
    utl_time t;
    utl_cnv_date(&t, &d, UTL_CNVT_DATE, UTL_TO_INTERNAL);
    return t + second_of_day;
}

bool is_sunday(utl_time t) {
    return t % kWeek / kDay == 0;
}

int year_of(utl_time t) {
    utl_date d;
    utl_cnv_date(&d, &t, UTL_CNVT_DATE, UTL_TO_DISPLAY);
    return d.year;
}

// The daylight-saving offset in force at a local wall-clock time, which is daylight time while
// daylight saving is in force: the rule's offset for the standard time an hour earlier. The hour
// that the clock repeats in autumn is read as its first, daylight-time pass.
std::int32_t dst_offset_of_wall(utl_time wall) {
    return utl_dst_offset(wall >= 3600 ? wall - 3600 : 0);
}

} // namespace

std::uint8_t utl_cnv_time(void *dst, const void *src, std::uint8_t, std::uint8_t dir) {
    utl_time t = utl_arg_get<utl_time>(src);
    auto zone = static_cast<utl_time>(sys_set_get().tz_offset);
    if (dir == UTL_TO_DISPLAY) {
        utl_time s = t + zone;
        t = s + static_cast<utl_time>(utl_dst_offset(s));
    } else {
        utl_time s = t - static_cast<utl_time>(dst_offset_of_wall(t));
        t = s - zone;
    }
    utl_arg_put(dst, t);
    return 1;
}

std::uint8_t utl_cnv_tz(void *dst, const void *src, std::uint8_t, std::uint8_t dir) {
    utl_time t = utl_arg_get<utl_time>(src);
    auto zone = static_cast<utl_time>(sys_set_get().tz_offset);
    utl_arg_put(dst, dir == UTL_TO_DISPLAY ? t + zone : t - zone);
    return 1;
}

std::int32_t utl_dst_offset(utl_time local) {
    const sys_settings set = sys_set_get();
    switch (set.dst_mode) {
    case SYS_DST_NEVER:
        return 0;
    case SYS_DST_ALWAYS:
        return 3600;
    case SYS_DST_AUTO:
        break;
    default:
        tsk_assert_fail(kCnvTimeFile, __LINE__);
        return 0;
    }
    // The automatic rule is the United States rule, so only zones from -4 h to -11 h have it.
    if (set.tz_offset > -14400 || set.tz_offset < -39600) {
        return 0;
    }
    // Both changes happen at 02:00 on the wall clock: the start at 02:00 standard time, the end
    // at 02:00 daylight time, which is 01:00 standard time.
    int year = year_of(local);
    utl_time start;
    utl_time end;
    if (year >= 2007) {
        // Second Sunday of March to the first Sunday of November.
        start = at(year, 3, 8, 7200);
        end = at(year, 11, 1, 3600);
        while (!is_sunday(end)) {
            end += kDay;
        }
    } else {
        // First Sunday of April to the last Sunday of October.
        start = at(year, 4, 1, 7200);
        end = at(year, 10, 31, 3600);
        while (!is_sunday(end)) {
            end -= kDay;
        }
    }
    while (!is_sunday(start)) {
        start += kDay;
    }
    return start < local && local < end ? 3600 : 0;
}

std::uint8_t utl_dst_apply(utl_time *out, const utl_time *in, std::uint8_t dir) {
    if (dir == 1) {
        *out = *in + static_cast<utl_time>(utl_dst_offset(*in));
    } else {
        *out = *in - static_cast<utl_time>(dst_offset_of_wall(*in));
    }
    return 1;
}

std::uint8_t utl_tz_apply(utl_time *out, const utl_time *in, std::uint8_t dir) {
    auto zone = static_cast<utl_time>(sys_set_get().tz_offset);
    *out = dir == 1 ? *in + zone : *in - zone;
    return 1;
}

std::uint8_t utl_get_receiver_time(utl_time *out) {
    double tow;
    // A time of week outside the week is a receiver fault.
    if (pvt_get_tow(&tow) != 0 && tow >= 0.0 && tow < kWeek) {
        utl_gps_wk w{static_cast<std::int32_t>(sys_gps_week_get()),
                     static_cast<std::uint32_t>(mth_round(tow) - sys_flag_get())};
        if (utl_cnv_gps_week(out, &w, UTL_CNVT_GPS_WEEK, UTL_TO_INTERNAL) != 0) {
            return 1;
        }
    }
    return 0;
}

std::uint8_t utl_get_gps_time(utl_time *out) {
    return utl_get_receiver_time(out) != 0 ? 1 : dbm_get_time(out);
}
