// The device clock and time zone.

#include "ce/time.h"
#include "ce/clock.h"
#include "ce/kernel.h"
#include "ce/notify.h"
#include "device_internal.h"
#include "filetime_internal.h"
#include "notify_internal.h"
#include "text_internal.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <optional>
#include <string>

using ce::detail::filetime_of;

namespace {

using namespace std::chrono;

// Keeps the device clock as an offset from the platform's wall clock and the time zone as text
// settings, and converts between calendar and file times by way of milliseconds since 1970.
// Reading the clock adds the stored offset, and local time then subtracts the bias in force. The
// setters check their input, write the settings and only then send the change event, so a failed
// write announces nothing. No state is kept here between calls; it all lives in the settings.
constexpr std::int64_t kFileTimeEpochMs = 11644473600000; // 1601-01-01 to 1970-01-01
constexpr std::int64_t kTicksPerMs = 10000;               // file times count 100 ns
constexpr std::int64_t kTicksPerMinute = 600000000;
constexpr int kMinYear = 1601;
// A signed 64-bit count of 100 ns units from 1601 runs out during 30828, so this is the last whole
// year.
constexpr int kMaxYear = 30827;

// Milliseconds since 1970 as a calendar time.
bool to_system_time(std::int64_t ms, SYSTEMTIME &st) {
    const sys_time<milliseconds> t{milliseconds{ms}};
    // Rounds down, not towards zero: -1 ms must fall on 1969-12-31 at 23:59:59.999, while
    // truncation would pick 1970-01-01 and a negative time of day.
    const sys_days day = floor<days>(t);
    const year_month_day ymd{day};
    const int y = static_cast<int>(ymd.year());
    // st is still untouched here; the callers decide whether that means a zeroed result or an
    // error.
    if (y < kMinYear || y > kMaxYear)
        return false;
    const hh_mm_ss hms{t - day};
    st.wYear = static_cast<WORD>(y);
    st.wMonth = static_cast<WORD>(static_cast<unsigned>(ymd.month()));
    st.wDay = static_cast<WORD>(static_cast<unsigned>(ymd.day()));
    st.wDayOfWeek = static_cast<WORD>(weekday{day}.c_encoding());
    st.wHour = static_cast<WORD>(hms.hours().count());
    st.wMinute = static_cast<WORD>(hms.minutes().count());
    st.wSecond = static_cast<WORD>(hms.seconds().count());
    st.wMilliseconds = static_cast<WORD>(hms.subseconds().count());
    return true;
}

// A calendar time as milliseconds since 1970; the day of the week is not looked at.
std::optional<std::int64_t> from_system_time(const SYSTEMTIME &st) {
    const year_month_day ymd{year{st.wYear}, month{st.wMonth}, day{st.wDay}};
    // ymd.ok() also refuses a day the month lacks: 29 February 2023 would otherwise carry over to
    // 1 March.
    if (st.wYear < kMinYear || st.wYear > kMaxYear || !ymd.ok() || st.wHour > 23 ||
        st.wMinute > 59 || st.wSecond > 59 || st.wMilliseconds > 999)
        return std::nullopt;
    const auto t = sys_days{ymd} + hours{st.wHour} + minutes{st.wMinute} + seconds{st.wSecond} +
                   milliseconds{st.wMilliseconds};
    return duration_cast<milliseconds>(t.time_since_epoch()).count();
}

// A count with its top bit set comes out negative, which is how the callers recognise a file time
// they refuse.
std::int64_t time_ticks_of(const FILETIME &ft) {
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) |
                                     ft.dwLowDateTime);
}

BOOL time_fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// The biases are in minutes, and the standard and daylight ones come on top of bias. A date with
// month 0 means that no changeover is given.
struct Zone {
    LONG bias = 0;
    std::u16string standard_name;
    SYSTEMTIME standard_date{};
    LONG standard_bias = 0;
    std::u16string daylight_name;
    SYSTEMTIME daylight_date{};
    LONG daylight_bias = 0;
    DWORD state = TIME_ZONE_ID_UNKNOWN;

    // Minutes to add to local time for UTC.
    LONG current_bias() const {
        // With bias -60 and daylight_bias -60 the daylight result is -120, so 14:00 local is 12:00
        // UTC. In the unknown state neither extra bias counts.
        if (state == TIME_ZONE_ID_DAYLIGHT)
            return bias + daylight_bias;
        if (state == TIME_ZONE_ID_STANDARD)
            return bias + standard_bias;
        return bias;
    }
};

// The field order must stay that of parse_date, with the day of the week before the day: month 10,
// weekday 0, day 5, hour 3 gives "0,10,0,5,3,0,0,0".
std::string time_date_text(const SYSTEMTIME &d) {
    std::string s;
    for (WORD v : {d.wYear, d.wMonth, d.wDayOfWeek, d.wDay, d.wHour, d.wMinute, d.wSecond,
                   d.wMilliseconds}) {
        if (!s.empty())
            s += ',';
        s += std::to_string(v);
    }
    return s;
}

// Eight comma-separated numbers; anything else is no date.
SYSTEMTIME parse_date(const std::optional<std::string> &text) {
    SYSTEMTIME d{};
    if (!text)
        return d;
    WORD *fields[] = {&d.wYear, &d.wMonth,  &d.wDayOfWeek, &d.wDay,
                      &d.wHour, &d.wMinute, &d.wSecond,    &d.wMilliseconds};
    const char *p = text->data();
    const char *end = p + text->size();
    for (std::size_t i = 0; i < std::size(fields); ++i) {
        // Fails on a missing number, a leading space or a value above 65535. The fields read so
        // far are then dropped, so a half-read date does not get out.
        auto r = std::from_chars(p, end, *fields[i]);
        if (r.ec != std::errc())
            return SYSTEMTIME{};
        p = r.ptr;
        if (i + 1 < std::size(fields)) {
            if (p == end || *p != ',')
                return SYSTEMTIME{};
            ++p;
        }
    }
    // Text left over after the eighth number also makes the whole date invalid.
    return p == end ? d : SYSTEMTIME{};
}

// Clamps in 64 bits before narrowing, so a huge stored number ends at 1440 or -1440 instead of
// wrapping to some plausible bias.
LONG clamp_minutes(std::int64_t v) {
    // A bias beyond a day is damage in the settings file, not a time zone.
    return static_cast<LONG>(std::clamp<std::int64_t>(v, -24 * 60, 24 * 60));
}

// The zone's biases and state, without its names and dates: all the local clock needs, and it
// asks at every call (each error log entry stamps it).
Zone zone_biases(const ce::detail::SettingsSnapshot &settings) {
    Zone z;
    z.bias = clamp_minutes(settings.get_int("tz_bias", 0));
    z.standard_bias = clamp_minutes(settings.get_int("tz_standard_bias", 0));
    z.daylight_bias = clamp_minutes(settings.get_int("tz_daylight_bias", 0));
    // A missing or unfamiliar word counts as unknown, which leaves just the base bias in force.
    const std::string state = settings.get("tz_state").value_or("unknown");
    z.state = state == "standard"   ? TIME_ZONE_ID_STANDARD
              : state == "daylight" ? TIME_ZONE_ID_DAYLIGHT
                                    : TIME_ZONE_ID_UNKNOWN;
    return z;
}

// Minutes to add to local time for UTC now.
LONG current_bias() {
    return zone_biases(ce::detail::SettingsSnapshot()).current_bias();
}

// One snapshot serves every field, so the names and dates belong to the same zone as the biases.
Zone load_zone() {
    using namespace ce::detail;
    const SettingsSnapshot settings;
    Zone z = zone_biases(settings);
    z.standard_name = wide_from_utf8(settings.get("tz_standard_name").value_or(""));
    z.daylight_name = wide_from_utf8(settings.get("tz_daylight_name").value_or(""));
    z.standard_date = parse_date(settings.get("tz_standard_date"));
    z.daylight_date = parse_date(settings.get("tz_daylight_date"));
    return z;
}

// The words must match those zone_biases compares with, or a stored state would read back as
// unknown.
const char *state_text(DWORD state) {
    switch (state) {
    case TIME_ZONE_ID_STANDARD:
        return "standard";
    case TIME_ZONE_ID_DAYLIGHT:
        return "daylight";
    default:
        return "unknown";
    }
}

// Cuts the name at 31 characters so that a NUL fits, and clears the rest of the caller's array so
// that no old text stays behind.
void time_copy_name(const std::u16string &from, WCHAR (&to)[32]) {
    const std::size_t n = std::min<std::size_t>(from.size(), 31);
    std::copy_n(from.begin(), n, to);
    std::fill(to + n, to + 32, u'\0');
}

// Without a NUL the name is all 32 characters; the search does not run past the array.
std::u16string name_of(const WCHAR (&name)[32]) {
    return std::u16string(name, std::find(name, name + 32, u'\0'));
}

// Sets the device clock so that it reads utc_ms now.
BOOL set_device_utc(std::int64_t utc_ms) {
    // Storing the difference rather than the time lets the clock run on. If the wall clock reads
    // 1000000 and 1600000 is wanted, 600000 is stored, and device_utc_ms adds it back at each
    // reading.
    const std::int64_t offset = utc_ms - ce::clock::wall_ms();
    if (!ce::detail::write_settings({{"clock_offset_ms", std::to_string(offset)}}))
        return time_fail(ERROR_GEN_FAILURE);
    return TRUE;
}

} // namespace

std::int64_t ce::detail::device_utc_ms() {
    return device_utc_ms(SettingsSnapshot());
}

// Without a stored offset the device simply shows the wall clock.
std::int64_t ce::detail::device_utc_ms(const SettingsSnapshot &settings) {
    return ce::clock::wall_ms() + settings.get_int("clock_offset_ms", 0);
}

void GetSystemTime(SYSTEMTIME *utc) {
    // A stored offset can push the year outside 1601 to 30827; the caller then gets an all-zero
    // time, as there is no error return.
    if (utc && !to_system_time(ce::detail::device_utc_ms(), *utc))
        *utc = SYSTEMTIME{};
}

BOOL SetSystemTime(const SYSTEMTIME *utc) {
    // A null pointer and an impossible date both end as nullopt, so one test refuses both before
    // anything is written.
    const auto ms = utc ? from_system_time(*utc) : std::nullopt;
    if (!ms)
        return time_fail(ERROR_INVALID_PARAMETER);
    if (!set_device_utc(*ms))
        return FALSE;
    ce::detail::notify_event(NOTIFICATION_EVENT_TIME_CHANGE);
    return TRUE;
}

void GetLocalTime(SYSTEMTIME *local) {
    if (!local)
        return;
    // The clock's offset and the zone from one look at the settings file.
    const ce::detail::SettingsSnapshot settings;
    // The bias leads from local time to UTC, so it is subtracted here: -60 puts local time one
    // hour ahead.
    const std::int64_t ms =
        ce::detail::device_utc_ms(settings) - zone_biases(settings).current_bias() * 60000LL;
    if (!to_system_time(ms, *local))
        *local = SYSTEMTIME{};
}

BOOL SetLocalTime(const SYSTEMTIME *local) {
    const auto ms = local ? from_system_time(*local) : std::nullopt;
    if (!ms)
        return time_fail(ERROR_INVALID_PARAMETER);
    // The reverse of GetLocalTime: at bias -60, 13:00 local is stored as 12:00 UTC. The bias is
    // the one in force now, whatever date is being set.
    if (!set_device_utc(*ms + current_bias() * 60000LL))
        return FALSE;
    ce::detail::notify_event(NOTIFICATION_EVENT_TIME_CHANGE);
    return TRUE;
}

DWORD GetTimeZoneInformation(LPTIME_ZONE_INFORMATION tz) {
    if (!tz) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return TIME_ZONE_ID_INVALID;
    }
    const Zone z = load_zone();
    tz->Bias = z.bias;
    time_copy_name(z.standard_name, tz->StandardName);
    tz->StandardDate = z.standard_date;
    tz->StandardBias = z.standard_bias;
    time_copy_name(z.daylight_name, tz->DaylightName);
    tz->DaylightDate = z.daylight_date;
    tz->DaylightBias = z.daylight_bias;
    // The result doubles as the state; TIME_ZONE_ID_INVALID is kept for failure.
    return z.state;
}

BOOL SetTimeZoneInformation(const TIME_ZONE_INFORMATION *tz) {
    if (!tz)
        return time_fail(ERROR_INVALID_PARAMETER);
    // The state is not worked out from the dates. Without a daylight date it becomes unknown; with
    // one, a stored standard or daylight state is kept and unknown turns into standard.
    DWORD state = load_zone().state;
    if (tz->DaylightDate.wMonth == 0)
        state = TIME_ZONE_ID_UNKNOWN;
    else if (state == TIME_ZONE_ID_UNKNOWN)
        state = TIME_ZONE_ID_STANDARD;
    using ce::detail::utf8_from_wide;
    // All the values go in one write. The biases are stored as given and limited on reading, so a
    // bias of 2000 reads back as 1440.
    const bool ok = ce::detail::write_settings({
        {"tz_bias", std::to_string(tz->Bias)},
        {"tz_standard_name", utf8_from_wide(name_of(tz->StandardName))},
        {"tz_standard_bias", std::to_string(tz->StandardBias)},
        {"tz_standard_date", time_date_text(tz->StandardDate)},
        {"tz_daylight_name", utf8_from_wide(name_of(tz->DaylightName))},
        {"tz_daylight_bias", std::to_string(tz->DaylightBias)},
        {"tz_daylight_date", time_date_text(tz->DaylightDate)},
        {"tz_state", state_text(state)},
    });
    if (!ok)
        return time_fail(ERROR_GEN_FAILURE);
    ce::detail::notify_event(NOTIFICATION_EVENT_TZ_CHANGE);
    return TRUE;
}

// Years start at 1601, so the sum cannot be negative. 1970-01-01 is 0 ms and gives 11644473600000
// * 10000 = 116444736000000000 ticks.
BOOL SystemTimeToFileTime(const SYSTEMTIME *st, FILETIME *ft) {
    const auto ms = st ? from_system_time(*st) : std::nullopt;
    if (!ms || !ft)
        return time_fail(ERROR_INVALID_PARAMETER);
    *ft = filetime_of(static_cast<std::uint64_t>((*ms + kFileTimeEpochMs) * kTicksPerMs));
    return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME *ft, SYSTEMTIME *st) {
    if (!ft || !st || time_ticks_of(*ft) < 0)
        return time_fail(ERROR_INVALID_PARAMETER);
    // The division drops what is below a millisecond: 19999 ticks count as 1 ms, so a trip through
    // SYSTEMTIME can lose up to 9999 ticks.
    const std::int64_t ms = time_ticks_of(*ft) / kTicksPerMs - kFileTimeEpochMs;
    if (!to_system_time(ms, *st))
        return time_fail(ERROR_INVALID_PARAMETER);
    return TRUE;
}

namespace {
// Adds minutes to a file time; 60 of them are 36000000000 ticks. The sum is complete before *to is
// written, so both pointers may name the same object.
BOOL shift_file_time(const FILETIME *from, FILETIME *to, std::int64_t minutes) {
    if (!from || !to || time_ticks_of(*from) < 0)
        return time_fail(ERROR_INVALID_PARAMETER);
    const std::int64_t t = time_ticks_of(*from) + minutes * kTicksPerMinute;
    // A shift to before 1601 has no file time, as with 0 moved by -60 minutes.
    if (t < 0)
        return time_fail(ERROR_INVALID_PARAMETER);
    *to = filetime_of(static_cast<std::uint64_t>(t));
    return TRUE;
}
} // namespace

// Uses the bias in force now, not the one at the date in question, so a winter file time shifts by
// the summer bias during summer.
BOOL FileTimeToLocalFileTime(const FILETIME *utc, FILETIME *local) {
    return shift_file_time(utc, local, -current_bias());
}

// Undoes FileTimeToLocalFileTime as long as the zone settings have not changed in between.
BOOL LocalFileTimeToFileTime(const FILETIME *local, FILETIME *utc) {
    return shift_file_time(local, utc, current_bias());
}
