// Program time (seconds since Sunday 1989-12-31 00:00, the start of GPS week 521) and its
// conversions: time of day and durations, calendar dates, GPS weeks, Unix time, and the general
// Gregorian calendar. Local time and the current-time source read the settings and the receiver
// and live with the settings record.
//
// Times that come from outside (the device clock, the receiver) may be out of range; the
// conversions then answer 0 with UTL_TIME_MISSING instead of a wrapped time.

#include "UTL/utl.h"
#include "UTL/utl_arg.h"

#include "ce/kernel.h"

#include <cmath>

namespace {

constexpr std::uint32_t kDay = 86400;
constexpr std::uint32_t kWeek = 604800;
constexpr std::int64_t kGpsWeek521 = 315100800; // 521 weeks of seconds
constexpr std::uint32_t kUnixEpoch = 631065600; // 1989-12-31 in seconds since 1970-01-01

constexpr std::uint16_t kDaysBefore[2][12] = {
    {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334},
    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335},
};
constexpr std::uint8_t kDaysIn[2][12] = {
    {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
    {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
};

bool leap_program(int year) {
    return year % 4 == 0;
} // the program range ends in 2126
bool leap_gregorian(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// Days since 1989-12-31 of a date, in 64 bits so that an unchecked day cannot wrap.
std::int64_t program_days(const utl_date &d) {
    int year = d.year;
    int m = d.month - 1;
    std::int64_t days;
    if (year >= 1990) {
        int q = (year - 1990) / 4;
        days = static_cast<std::int64_t>(q) * 1461;
        for (int y = 1990 + 4 * q; y < year; ++y) {
            days += leap_program(y) ? 366 : 365;
        }
    } else {
        // Only 1989-12-31 lies in range; anything earlier comes out negative.
        days = static_cast<std::int64_t>(year - 1989) * 365 - 365;
    }
    days += kDaysBefore[0][m];
    if (m > 1 && leap_program(year)) {
        days += 1;
    }
    return days + d.day;
}

utl_date program_date(utl_time t) {
    std::uint32_t days = t / kDay;
    int year = 1990 + 4 * static_cast<int>(days / 1461);
    std::uint32_t r = days % 1461;
    while (r >= 366) {
        r -= leap_program(year) ? 366 : 365;
        ++year;
    }
    utl_date d{};
    if (r == 0) {
        d.month = 12;
        d.day = 31;
        d.year = static_cast<std::uint16_t>(year - 1);
        return d;
    }
    bool leap = false;
    if (leap_program(year) && r > 59) {
        --r;
        leap = true;
    }
    int m = 11;
    while (m > 0 && kDaysBefore[0][m] >= r) {
        --m;
    }
    d.month = static_cast<std::uint8_t>(m + 1);
    d.day = static_cast<std::uint8_t>(r - kDaysBefore[0][m]);
    d.year = static_cast<std::uint16_t>(year);
    if (leap && d.month == 2 && d.day == 28) {
        d.day = 29;
    }
    return d;
}

// Midnight of a date, or UTL_TIME_MISSING with false when the date lies outside
// 1989-12-31 .. 2126-02-05 or its month is not 1-12.
bool date_to_time(const utl_date &d, utl_time *out) {
    // The range ends at 2126-02-06 06:28:15; a date there could not take a time of day.
    bool late = d.year > 2126 || (d.year == 2126 && (d.month > 2 || (d.month == 2 && d.day >= 6)));
    if (d.month < 1 || d.month > 12 || late) {
        *out = UTL_TIME_MISSING;
        return false;
    }
    std::int64_t secs = program_days(d) * kDay;
    if (secs < 0 || secs > 0xFFFFFFFFLL) {
        *out = UTL_TIME_MISSING;
        return false;
    }
    *out = static_cast<utl_time>(secs);
    return true;
}

utl_gps_wk gps_week_of(utl_time t) {
    return {static_cast<std::int32_t>(t / kWeek + 521), t % kWeek};
}

bool gps_week_to_time(const utl_gps_wk &w, utl_time *out) {
    std::int64_t week = w.week;
    if (week < 521) {
        // A 10-bit receiver week: raise it by the smallest multiple of 1024 that reaches 521.
        week += (521 - week + 1023) / 1024 * 1024;
    }
    std::int64_t t = week * kWeek - kGpsWeek521 + w.second;
    if (t > 0xFFFFFFFFLL) {
        *out = UTL_TIME_MISSING;
        return false;
    }
    *out = static_cast<utl_time>(t);
    return true;
}

} // namespace

std::uint8_t utl_cnv_date(void *dst, const void *src, std::uint8_t, std::uint8_t dir) {
    if (dir == UTL_TO_INTERNAL) {
        utl_time t;
        bool ok = date_to_time(utl_arg_get<utl_date>(src), &t);
        utl_arg_put(dst, t);
        return ok ? 1 : 0;
    }
    utl_arg_put(dst, program_date(utl_arg_get<utl_time>(src)));
    return 1;
}

std::uint8_t utl_cnv_hms(void *dst, const void *src, std::uint8_t id, std::uint8_t dir) {
    if (dir == UTL_TO_INTERNAL) {
        auto h = utl_arg_get<utl_hms>(src);
        std::int32_t s = (h.hours * 60 + h.minutes) * 60 + h.seconds;
        utl_arg_put(dst, s);
        return 1;
    }
    std::int64_t v;
    std::uint8_t result = 1;
    if (id == UTL_CNVT_TIME_OF_DAY) {
        v = utl_arg_get<utl_time>(src) % kDay;
    } else {
        // A signed duration. Hours carry the sign and minutes and seconds count forward from
        // them (-00:30:00 is -1 h + 30 min), so that direction 0 gives the duration back; the
        // range is what signed 16-bit hours can hold.
        v = utl_arg_get<std::int32_t>(src);
        if (v > 117964799) {
            v = 117964799;
            result = 0;
        } else if (v < -117964800) {
            v = -117964800;
            result = 0;
        }
    }
    std::int64_t hours = v >= 0 ? v / 3600 : -((-v + 3599) / 3600);
    std::int64_t rest = v - hours * 3600;
    utl_hms h{static_cast<std::int16_t>(hours), static_cast<std::uint8_t>(rest / 60),
              static_cast<std::uint8_t>(rest % 60)};
    utl_arg_put(dst, h);
    return result;
}

std::uint8_t utl_cnv_gps_week(void *dst, const void *src, std::uint8_t id, std::uint8_t dir) {
    if (dir == UTL_TO_INTERNAL) {
        utl_time t;
        bool ok = gps_week_to_time(utl_arg_get<utl_gps_wk>(src), &t);
        utl_arg_put(dst, t);
        return ok ? 1 : 0;
    }
    utl_gps_wk w = gps_week_of(utl_arg_get<utl_time>(src));
    if (id == UTL_CNVT_GPS_WEEK10) {
        w.week &= 0x3FF;
    }
    utl_arg_put(dst, w);
    return 1;
}

std::uint8_t utl_cnv_unix_time(void *dst, const void *src, std::uint8_t, std::uint8_t dir) {
    std::uint32_t v = utl_arg_get<std::uint32_t>(src);
    if (dir == UTL_TO_INTERNAL) {
        v = v < kUnixEpoch ? 0 : v - kUnixEpoch;
    } else {
        v += kUnixEpoch;
    }
    utl_arg_put(dst, v);
    return 1;
}

float utl_elapsed_sec(std::uint32_t start_tick) {
    std::uint32_t ticks = GetTickCount() - start_tick;
    return static_cast<float>(ticks * 0.0010009775171065493); // 1.024/1023 per tick
}

std::int32_t utl_diff_mod1024(std::int32_t a, std::int32_t b) {
    std::int32_t d = a - b;
    if (d > 512) {
        return d - 1024;
    }
    if (d < -512) {
        return d + 1024;
    }
    return d;
}

std::uint32_t utl_cal_date_to_days(const utl_date *date) {
    std::uint32_t y = date->year - 1u;
    bool leap = leap_gregorian(date->year);
    return 365 * y + y / 4 - y / 100 + y / 400 + kDaysBefore[leap][date->month - 1] + date->day;
}

std::uint8_t utl_cal_days_to_date(std::uint32_t days, utl_date *out) {
    std::uint32_t r = days - 1;
    std::uint32_t q400 = r / 146097;
    r %= 146097;
    std::uint32_t q100 = r / 36524;
    if (q100 > 3) {
        q100 = 3;
    }
    r -= 36524 * q100;
    std::uint32_t q4 = r / 1461;
    r -= 1461 * q4;
    std::uint32_t q1 = r / 365;
    if (q1 > 3) {
        q1 = 3;
    }
    r -= 365 * q1;
    bool leap = q1 == 3 && (q4 != 24 || q100 == 3);
    int m = 0;
    while (m < 11 && r >= kDaysBefore[leap][m + 1]) {
        ++m;
    }
    out->year = static_cast<std::uint16_t>(400 * q400 + 100 * q100 + 4 * q4 + q1 + 1);
    out->month = static_cast<std::uint8_t>(m + 1);
    out->day = static_cast<std::uint8_t>(r - kDaysBefore[leap][m] + 1);
    return out->month;
}

std::uint16_t utl_cal_day_of_year(const utl_date *date) {
    return static_cast<std::uint16_t>(kDaysBefore[leap_gregorian(date->year)][date->month - 1] +
                                      date->day);
}

std::uint8_t utl_cal_day_of_week(const utl_date *date) {
    return static_cast<std::uint8_t>(utl_cal_date_to_days(date) % 7 + 1);
}

std::uint8_t utl_cal_days_in_month(const utl_date *date) {
    return kDaysIn[leap_gregorian(date->year)][date->month - 1];
}

std::uint16_t utl_cal_days_in_year(const utl_date *date) {
    return leap_gregorian(date->year) ? 366 : 365;
}

std::uint8_t utl_cal_week_of_month(const utl_date *date) {
    utl_date first{date->month, 1, date->year};
    return static_cast<std::uint8_t>((utl_cal_day_of_week(&first) + date->day - 2) / 7 + 1);
}

std::uint8_t utl_cal_week_of_year(const utl_date *date) {
    utl_date first{1, 1, date->year};
    return static_cast<std::uint8_t>(
        (utl_cal_day_of_week(&first) + utl_cal_day_of_year(date) - 2) / 7 + 1);
}

std::uint8_t utl_cal_weeks_in_month(const utl_date *date) {
    utl_date last{date->month, utl_cal_days_in_month(date), date->year};
    return utl_cal_week_of_month(&last);
}

std::uint8_t utl_cal_weeks_in_year(const utl_date *date) {
    utl_date last{12, 31, date->year};
    return utl_cal_week_of_year(&last);
}
