// CTime on the device's clock and time zone.

#include "mfc/afxtime.h"

#include "ce/time.h"

#include <cstdio>

namespace {

// Turns a moment, kept as seconds from 1970 UTC in t_, into calendar fields or text, and calendar
// fields back into a moment. The field constructor goes from date to day number to local seconds,
// and local_to_utc removes the zone offset. Getters and Format go the other way through broken,
// which adds the offset for that moment and then splits days from seconds. The zone settings are
// read again for each local conversion, so a changed setting takes effect at the next call.
constexpr std::int64_t kDay = 86400;
// 1601-01-01 to 1970-01-01 in seconds (file times count 100 ns from 1601).
constexpr std::int64_t kFileTimeEpoch = 11644473600LL;

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // January and February count towards the previous year, which puts the leap day at the end of
    // the shifted year.
    y -= m <= 2;
    // Truncating division would put year -1 in era 0. Subtracting 399 first gives era -1 and keeps
    // yoe within 0 to 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Day of the year counted from 1 March: 1 March gives 0 and 1 January gives 1532 / 5 = 306.
    // The month must be 1 to 12 and the day at least 1, as the sum is unsigned.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // For 1970-01-01 the era is 4 and doe is 135080, so 584388 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Inverse of days_from_civil, also for days before 1970. Day 0 gives era 4, doe 135080, yoe 369,
// doy 306 and mp 10, which is 1 January 1970.
void civil_from_days(std::int64_t z, int *y, int *m, int *d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes the leap days out before dividing by 365; otherwise the last day of a leap year would
    // run into the next year.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t yy = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    *y = static_cast<int>(yy + (*m <= 2));
}

// Rounds down where C++ rounds towards zero: second -1 belongs to day -1, not day 0. The divisor
// must not be zero.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// Day 0 was a Thursday: 11 % 7 = 4. The remainder can be as low as -6, and adding 11 keeps the sum
// positive, so day -1 gives 3.
int weekday(std::int64_t days) { // 0 = Sunday
    return static_cast<int>(((days % 7) + 11) % 7);
}

struct Zone {
    TIME_ZONE_INFORMATION tz{};
    bool has_daylight = false;
};

Zone zone() {
    Zone z;
    GetTimeZoneInformation(&z.tz);
    // A month of zero means the zone has no such rule; both rules are needed to bound a daylight
    // period.
    z.has_daylight = z.tz.DaylightDate.wMonth != 0 && z.tz.StandardDate.wMonth != 0;
    return z;
}

// The local instant (seconds, in the clock time that is in force before the change) at which
// the rule `r` falls in `year`.
std::int64_t rule_instant(const SYSTEMTIME &r, int year) {
    // A rule with a year names one exact date, and the year argument is ignored. Without one, wDay
    // is the week within the month and wDayOfWeek the weekday.
    if (r.wYear != 0)
        return days_from_civil(r.wYear, r.wMonth, r.wDay) * kDay + r.wHour * 3600 + r.wMinute * 60 +
               r.wSecond;
    const std::int64_t first = days_from_civil(year, r.wMonth, 1);
    // Days from the 1st to the first matching weekday: a month starting on Friday (5) with a
    // Sunday (0) rule gives 2, the 3rd.
    int offset = (static_cast<int>(r.wDayOfWeek) - weekday(first) + 7) % 7;
    std::int64_t day = first + offset + (std::max<int>(r.wDay, 1) - 1) * 7;
    const int next_month_year = r.wMonth == 12 ? year + 1 : year;
    const unsigned next_month = r.wMonth == 12 ? 1 : r.wMonth + 1u;
    const std::int64_t next_first = days_from_civil(next_month_year, next_month, 1);
    // If the first Sunday is the 7th, week 5 lands on the 35th and steps back to the 28th in a
    // 30-day month.
    while (day >= next_first) // week 5 is the last such day of the month
        day -= 7;
    return day * kDay + r.wHour * 3600 + r.wMinute * 60 + r.wSecond;
}

bool daylight_at(const Zone &z, std::int64_t utc) {
    if (!z.has_daylight)
        return false;
    const LONG std_bias = z.tz.Bias + z.tz.StandardBias;
    const LONG dst_bias = z.tz.Bias + z.tz.DaylightBias;
    int y, m, d;
    // The rules repeat each year, so the year comes from local standard time, not from UTC.
    civil_from_days(floor_div(utc - std_bias * 60, kDay), &y, &m, &d);
    // Each rule is written in the clock time before its change: the start in standard time, the
    // end in daylight time. Hence the different biases, which are minutes to add to local time to
    // reach UTC.
    const std::int64_t start = rule_instant(z.tz.DaylightDate, y) + std_bias * 60;
    const std::int64_t end = rule_instant(z.tz.StandardDate, y) + dst_bias * 60;
    if (start < end)
        return utc >= start && utc < end;
    // With the start later in the year than the end, as in the southern hemisphere, daylight time
    // is everything outside the gap from end to start.
    return !(utc >= end && utc < start);
}

// Offset of local time from UTC in seconds (local = utc + offset).
std::int64_t offset_at(const Zone &z, std::int64_t utc, bool *daylight = nullptr) {
    const bool dst = daylight_at(z, utc);
    if (daylight)
        *daylight = dst;
    // The bias leads from local time to UTC, hence the minus sign: a bias of -60 minutes becomes
    // +3600 seconds.
    return -static_cast<std::int64_t>(z.tz.Bias + (dst ? z.tz.DaylightBias : z.tz.StandardBias)) *
           60;
}

// A dst of zero forces standard time, a positive one daylight time, and a negative one lets the
// zone rules decide.
std::int64_t local_to_utc(std::int64_t local, int dst) {
    const Zone z = zone();
    const std::int64_t as_std = local + (z.tz.Bias + z.tz.StandardBias) * 60LL;
    const std::int64_t as_dst = local + (z.tz.Bias + z.tz.DaylightBias) * 60LL;
    if (!z.has_daylight || dst == 0)
        return as_std;
    if (dst > 0)
        return as_dst;
    // An hour that occurs twice in autumn resolves to its first, daylight pass. An hour skipped in
    // spring fails the daylight test and is read as standard time.
    return daylight_at(z, as_dst) ? as_dst : as_std;
}

// The month counts from 1, while wday (Sunday) and yday (1 January) count from 0. Without a local
// conversion dst stays false.
struct Broken {
    int year, month, day, hour, minute, second, wday, yday;
    bool dst;
};

Broken broken(std::int64_t t, bool local) {
    Broken b{};
    if (local) {
        const Zone z = zone();
        t += offset_at(z, t, &b.dst);
    }
    const std::int64_t days = floor_div(t, kDay);
    // Since days was rounded down, this is 0 to 86399 even for negative times: t = -1 gives
    // 23:59:59 on the day before.
    const std::int64_t secs = t - days * kDay;
    civil_from_days(days, &b.year, &b.month, &b.day);
    b.hour = static_cast<int>(secs / 3600);
    b.minute = static_cast<int>(secs / 60 % 60);
    b.second = static_cast<int>(secs % 60);
    b.wday = weekday(days);
    b.yday = static_cast<int>(days - days_from_civil(b.year, 1, 1));
    return b;
}

// Expands strftime-like codes with fixed English names and month/day/year order. A null format
// gives an empty string.
CString format_broken(const Broken &b, const WCHAR *fmt) {
    static const char *const kDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                        "Thursday", "Friday", "Saturday"};
    static const char *const kMonths[] = {"January",   "February", "March",    "April",
                                          "May",       "June",     "July",     "August",
                                          "September", "October",  "November", "December"};
    CString out;
    if (!fmt)
        return out;
    char buf[64];
    const auto put = [&](const char *s) { out += CString(s); };
    for (const WCHAR *p = fmt; *p; ++p) {
        // A percent sign at the very end has no code after it and is copied as it is.
        if (*p != u'%' || !p[1]) {
            out += *p;
            continue;
        }
        ++p;
        if (*p == u'#' && p[1]) // the "no leading zeros" flag
            ++p;
        switch (*p) {
        case u'a':
            std::snprintf(buf, sizeof buf, "%.3s", kDays[b.wday]);
            put(buf);
            break;
        case u'A':
            put(kDays[b.wday]);
            break;
        case u'b':
            std::snprintf(buf, sizeof buf, "%.3s", kMonths[b.month - 1]);
            put(buf);
            break;
        case u'B':
            put(kMonths[b.month - 1]);
            break;
        case u'c':
            std::snprintf(buf, sizeof buf, "%02d/%02d/%02d %02d:%02d:%02d", b.month, b.day,
                          b.year % 100, b.hour, b.minute, b.second);
            put(buf);
            break;
        case u'd':
            std::snprintf(buf, sizeof buf, "%02d", b.day);
            put(buf);
            break;
        case u'H':
            std::snprintf(buf, sizeof buf, "%02d", b.hour);
            put(buf);
            break;
        case u'I':
            // Maps 0 to 12, 12 to 12 and 13 to 1.
            std::snprintf(buf, sizeof buf, "%02d", (b.hour + 11) % 12 + 1);
            put(buf);
            break;
        case u'j':
            std::snprintf(buf, sizeof buf, "%03d", b.yday + 1);
            put(buf);
            break;
        case u'm':
            std::snprintf(buf, sizeof buf, "%02d", b.month);
            put(buf);
            break;
        case u'M':
            std::snprintf(buf, sizeof buf, "%02d", b.minute);
            put(buf);
            break;
        case u'p':
            put(b.hour < 12 ? "AM" : "PM");
            break;
        case u'S':
            std::snprintf(buf, sizeof buf, "%02d", b.second);
            put(buf);
            break;
        case u'U':
            // Weeks start on Sunday, and days before the first Sunday are week 0. If 1 January is
            // a Monday it gives 6 / 7 = 0, and the Sunday after it 13 / 7 = 1.
            std::snprintf(buf, sizeof buf, "%02d", (b.yday + 7 - b.wday) / 7);
            put(buf);
            break;
        case u'w':
            std::snprintf(buf, sizeof buf, "%d", b.wday);
            put(buf);
            break;
        case u'x':
            std::snprintf(buf, sizeof buf, "%02d/%02d/%02d", b.month, b.day, b.year % 100);
            put(buf);
            break;
        case u'X':
            std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", b.hour, b.minute, b.second);
            put(buf);
            break;
        case u'y':
            std::snprintf(buf, sizeof buf, "%02d", b.year % 100);
            put(buf);
            break;
        case u'Y':
            std::snprintf(buf, sizeof buf, "%d", b.year);
            put(buf);
            break;
        case u'Z': {
            TIME_ZONE_INFORMATION tz{};
            GetTimeZoneInformation(&tz);
            out += CString(b.dst ? tz.DaylightName : tz.StandardName);
            break;
        }
        case u'%':
            out += u'%';
            break;
        default:
            // Unknown codes stay in the text, percent sign included.
            out += u'%';
            out += *p;
            break;
        }
    }
    return out;
}

} // namespace

CTime::CTime(int year, int month, int day, int hour, int minute, int second, int dst) {
    // Months and days out of range carry over, as the C library's mktime does.
    std::int64_t y = year, mo = month - 1;
    // Month 13 becomes January of the next year, and month 0 December of the year before; the
    // latter needs the division to round down.
    y += floor_div(mo, 12);
    mo -= floor_div(mo, 12) * 12;
    // Only the 1st is converted and the day is added afterwards, so day 0 is the last day of the
    // previous month and 32 January is 1 February.
    const std::int64_t days = days_from_civil(y, static_cast<unsigned>(mo + 1), 1) + day - 1;
    const std::int64_t local = days * kDay + hour * 3600LL + minute * 60LL + second;
    t_ = local_to_utc(local, dst);
}

CTime::CTime(const SYSTEMTIME &st, int dst)
    : CTime(st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, dst) {}

// A file time is already UTC, so the second argument has no effect and no zone is applied.
CTime::CTime(const FILETIME &utc, int) {
    const std::uint64_t v =
        (static_cast<std::uint64_t>(utc.dwHighDateTime) << 32) | utc.dwLowDateTime;
    // Fractions of a second are dropped. The subtraction is signed, so dates before 1970 come out
    // negative.
    t_ = static_cast<std::int64_t>(v / 10000000ULL) - kFileTimeEpoch;
}

// Builds the count straight from the UTC clock, so neither the zone nor a repeated autumn hour can
// affect it.
CTime CTime::GetCurrentTime() {
    SYSTEMTIME st{};
    GetSystemTime(&st);
    const std::int64_t days = days_from_civil(st.wYear, st.wMonth, st.wDay);
    return CTime(days * kDay + st.wHour * 3600 + st.wMinute * 60 + st.wSecond);
}

// Each getter repeats the whole conversion. Where several fields must agree, local() takes them
// all from one.
int CTime::GetYear() const {
    return broken(t_, true).year;
}
int CTime::GetMonth() const {
    return broken(t_, true).month;
}
int CTime::GetDay() const {
    return broken(t_, true).day;
}
int CTime::GetHour() const {
    return broken(t_, true).hour;
}
int CTime::GetMinute() const {
    return broken(t_, true).minute;
}
int CTime::GetSecond() const {
    return broken(t_, true).second;
}
// Shifted by one from wday: 1 is Sunday and 7 is Saturday.
int CTime::GetDayOfWeek() const {
    return broken(t_, true).wday + 1;
}
bool CTime::is_daylight() const {
    return broken(t_, true).dst;
}

SYSTEMTIME CTime::local() const {
    const Broken b = broken(t_, true);
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(b.year);
    st.wMonth = static_cast<WORD>(b.month);
    st.wDayOfWeek = static_cast<WORD>(b.wday);
    st.wDay = static_cast<WORD>(b.day);
    st.wHour = static_cast<WORD>(b.hour);
    st.wMinute = static_cast<WORD>(b.minute);
    st.wSecond = static_cast<WORD>(b.second);
    return st;
}

BOOL CTime::GetAsSystemTime(SYSTEMTIME &st) const {
    const Broken b = broken(t_, true);
    // The year range a SYSTEMTIME is defined for. Outside it st is left untouched; local() itself
    // narrows the year to 16 bits without a check.
    if (b.year < 1601 || b.year > 30827)
        return FALSE;
    st = local();
    return TRUE;
}

CString CTime::Format(const WCHAR *fmt) const {
    return format_broken(broken(t_, true), fmt);
}
CString CTime::FormatGmt(const WCHAR *fmt) const {
    return format_broken(broken(t_, false), fmt);
}
