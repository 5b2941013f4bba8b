/*
 * Checks the device's clock, time zone, date conversion and regional texts through the Win32 calls
 * that programs use. The clock tests start a Device at a fixed host time, so results are exact:
 * device time is the host clock plus a stored offset, and local time is that less the zone's bias.
 * Conversion tests go from calendar fields to FILETIME and back. The text tests format fixed
 * dates, then change the device language to see which language's texts are used.
 */
#include "ce/clock.h"
#include "ce/device.h"
#include "ce/kernel.h"
#include "ce/locale.h"
#include "ce/system.h"
#include "ce/time.h"
#include "support/device/device.h"

#include <gtest/gtest.h>

#include <string>

// Found by argument lookup, so they live beside SYSTEMTIME.
static bool operator==(const SYSTEMTIME &a, const SYSTEMTIME &b) {
    // Compares the weekday too, so an expected value has to carry the right one even where the
    // call under test ignores it on input.
    return a.wYear == b.wYear && a.wMonth == b.wMonth && a.wDayOfWeek == b.wDayOfWeek &&
           a.wDay == b.wDay && a.wHour == b.wHour && a.wMinute == b.wMinute &&
           a.wSecond == b.wSecond && a.wMilliseconds == b.wMilliseconds;
}

// Lets a failed comparison print the date in readable form, with the weekday number in brackets.
static std::ostream &operator<<(std::ostream &os, const SYSTEMTIME &t) {
    return os << t.wYear << '-' << t.wMonth << '-' << t.wDay << " (" << t.wDayOfWeek << ") "
              << t.wHour << ':' << t.wMinute << ':' << t.wSecond << '.' << t.wMilliseconds;
}

namespace {

using tessel::test::Device;
using tessel::test::TimeZone;

// 2010-01-01 00:00:00 UTC, a Friday.
constexpr std::int64_t kStart = 1262304000000;

SYSTEMTIME system_time() {
    SYSTEMTIME t{};
    GetSystemTime(&t);
    return t;
}

SYSTEMTIME local_time() {
    SYSTEMTIME t{};
    GetLocalTime(&t);
    return t;
}

// Joins the halves so that file times can be compared and subtracted as one number of 100-ns
// units.
std::uint64_t ticks(const FILETIME &ft) {
    return (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

// Each test gets a fresh device whose host clock stands at kStart and moves only when the test
// advances it.
class DeviceClock : public ::testing::Test {
protected:
    Device dev{Device::Options{1000, kStart}};
};

TEST_F(DeviceClock, StartsAtTheHostClock) {
    // The third field is the weekday, counted from Sunday as 0, and the fourth the day of the
    // month: {2010, 1, 5, 1} is Friday, 1 January.
    EXPECT_EQ(system_time(), (SYSTEMTIME{2010, 1, 5, 1, 0, 0, 0, 0}));
    ce::clock::advance(61500);
    // 61500 ms are one minute, one second and 500 ms.
    EXPECT_EQ(system_time(), (SYSTEMTIME{2010, 1, 5, 1, 0, 1, 1, 500}));
}

TEST_F(DeviceClock, SettingTheTimeMovesOnlyTheOffset) {
    const DWORD ticks_before = GetTickCount();
    // The weekday is left at 0, which would be a Sunday. It is not taken over: the time read back
    // has the 1 worked out from the date.
    const SYSTEMTIME set{2020, 6, 0, 1, 12, 0, 0, 0};
    ASSERT_TRUE(SetSystemTime(&set));
    EXPECT_EQ(system_time(), (SYSTEMTIME{2020, 6, 1, 1, 12, 0, 0, 0})); // a Monday
    // The host clock and the tick count go on as before.
    EXPECT_EQ(ce::clock::wall_ms(), kStart);
    EXPECT_EQ(GetTickCount(), ticks_before);
    // The setting holds the difference in milliseconds as decimal text. 1591012800000 is
    // 2020-06-01 12:00 UTC, so it reads 328708800000 here.
    EXPECT_EQ(ce::device::setting("clock_offset_ms"), std::to_string(1591012800000 - kStart));
    // The device clock runs on from the time set.
    ce::clock::advance(1500);
    EXPECT_EQ(system_time(), (SYSTEMTIME{2020, 6, 1, 1, 12, 0, 1, 500}));

    const SYSTEMTIME feb30{2021, 2, 0, 30, 0, 0, 0, 0};
    // A day the month does not have is refused and not carried over into March.
    EXPECT_FALSE(SetSystemTime(&feb30));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// One zone state with the answers expected for it: the identifier GetTimeZoneInformation returns
// and the local time at kStart.
struct ZoneCase {
    const char *name;
    TimeZone::State state;
    DWORD id;
    SYSTEMTIME local; // at 2010-01-01 00:00 UTC
};

class LocalTime : public DeviceClock, public ::testing::WithParamInterface<ZoneCase> {};

// Central European time: one hour east of UTC, two in summer.
TEST_P(LocalTime, FollowsTheConfiguredZone) {
    const ZoneCase &c = GetParam();
    // A bias is what is added to local time to get UTC, in minutes, so zones east of Greenwich are
    // negative. In the daylight state both biases count: -60 + -60 = -120, which makes 00:00 UTC
    // 02:00 local. The state comes from the configuration and not from the date, so daylight time
    // applies even in January.
    dev.set_time_zone({-60, "W. Europe Standard Time", 0, "W. Europe Daylight Time", -60, c.state});
    EXPECT_EQ(local_time(), c.local);

    TIME_ZONE_INFORMATION tz{};
    EXPECT_EQ(GetTimeZoneInformation(&tz), c.id);
    EXPECT_EQ(tz.Bias, -60);
    EXPECT_EQ(tz.DaylightBias, -60);
    EXPECT_EQ(std::u16string(tz.StandardName), u"W. Europe Standard Time");
    EXPECT_EQ(std::u16string(tz.DaylightName), u"W. Europe Daylight Time");

    // File times convert with the same bias, both ways.
    FILETIME utc{}, local{}, back{};
    // Converts the expected local time and the UTC start separately, which gives two independent
    // values to check both directions against.
    ASSERT_TRUE(SystemTimeToFileTime(&c.local, &local));
    const SYSTEMTIME start{2010, 1, 5, 1, 0, 0, 0, 0};
    ASSERT_TRUE(SystemTimeToFileTime(&start, &utc));
    FILETIME converted{};
    ASSERT_TRUE(FileTimeToLocalFileTime(&utc, &converted));
    EXPECT_EQ(ticks(converted), ticks(local));
    ASSERT_TRUE(LocalFileTimeToFileTime(&local, &back));
    EXPECT_EQ(ticks(back), ticks(utc));

    // Setting the local time sets the UTC time behind it.
    const SYSTEMTIME noon{2010, 7, 0, 15, 12, 0, 0, 0};
    ASSERT_TRUE(SetLocalTime(&noon));
    EXPECT_EQ(local_time(), (SYSTEMTIME{2010, 7, 4, 15, 12, 0, 0, 0}));
    const auto utc_noon = system_time();
    // Noon local is 11:00 UTC with one hour of offset and 10:00 with two. The hour expected at the
    // start tells which of them the case has.
    EXPECT_EQ(utc_noon.wHour, c.local.wHour == 1 ? 11 : 10);
}

// The last argument turns the case name into the end of the test name, so the names have to be
// unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Table, LocalTime,
    ::testing::Values(ZoneCase{"Unknown", TimeZone::State::Unknown, TIME_ZONE_ID_UNKNOWN,
                               SYSTEMTIME{2010, 1, 5, 1, 1, 0, 0, 0}},
                      ZoneCase{"Standard", TimeZone::State::Standard, TIME_ZONE_ID_STANDARD,
                               SYSTEMTIME{2010, 1, 5, 1, 1, 0, 0, 0}},
                      ZoneCase{"Daylight", TimeZone::State::Daylight, TIME_ZONE_ID_DAYLIGHT,
                               SYSTEMTIME{2010, 1, 5, 1, 2, 0, 0, 0}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(DeviceClock, WestOfUtcLocalTimeIsTheDayBefore) {
    dev.set_time_zone(
        {360, "Central Standard Time", 0, "Central Daylight Time", -60, TimeZone::State::Daylight});
    // 360 - 60 leaves 300 minutes, so local time is five hours behind: midnight on Friday, 1
    // January becomes 19:00 on Thursday, 31 December 2009.
    EXPECT_EQ(local_time(), (SYSTEMTIME{2009, 12, 4, 31, 19, 0, 0, 0}));
}

TEST_F(DeviceClock, SetTimeZoneInformationIsKept) {
    TIME_ZONE_INFORMATION tz{};
    tz.Bias = 300;
    // The name fields hold 32 characters. Copying at most 31 keeps the zero that `tz{}` put in the
    // last one, since copy adds no terminator.
    std::u16string(u"Eastern Standard Time").copy(tz.StandardName, 31);
    std::u16string(u"Eastern Daylight Time").copy(tz.DaylightName, 31);
    tz.DaylightBias = -60;
    // With year 0 the date is a yearly rule: weekday 0 is Sunday and the day field says which one
    // in the month, at 02:00.
    tz.StandardDate = SYSTEMTIME{0, 11, 0, 1, 2, 0, 0, 0}; // first Sunday of November
    tz.DaylightDate = SYSTEMTIME{0, 3, 0, 2, 2, 0, 0, 0};  // second Sunday of March
    ASSERT_TRUE(SetTimeZoneInformation(&tz));

    TIME_ZONE_INFORMATION got{};
    // 1 January lies after the change in November and before the one in March, so standard time
    // holds.
    EXPECT_EQ(GetTimeZoneInformation(&got), TIME_ZONE_ID_STANDARD);
    EXPECT_EQ(got.Bias, 300);
    EXPECT_EQ(std::u16string(got.StandardName), u"Eastern Standard Time");
    EXPECT_EQ(got.StandardDate, tz.StandardDate);
    EXPECT_EQ(got.DaylightDate, tz.DaylightDate);
    // Only the bias of 300 applies in standard time, which again gives 19:00 the day before.
    EXPECT_EQ(local_time(), (SYSTEMTIME{2009, 12, 4, 31, 19, 0, 0, 0}));

    // A zone without a daylight date has no daylight state.
    tz.DaylightDate = SYSTEMTIME{};
    ASSERT_TRUE(SetTimeZoneInformation(&tz));
    EXPECT_EQ(GetTimeZoneInformation(&got), TIME_ZONE_ID_UNKNOWN);
}

TEST(TimeConversion, FileTimesCountFrom1601) {
    struct Case {
        SYSTEMTIME st;
        std::uint64_t ticks;
    };
    // Ticks are 100 ns long. The last entry checks the leap day of 2000, a century year that has
    // one, and its 999 ms, which are the 9990000 at the end of the count.
    const Case cases[] = {
        {{1601, 1, 1, 1, 0, 0, 0, 0}, 0},
        {{1970, 1, 4, 1, 0, 0, 0, 0}, 116444736000000000},
        {{2000, 2, 2, 29, 23, 59, 59, 999}, 125963423999990000},
    };
    for (const auto &c : cases) {
        FILETIME ft{};
        ASSERT_TRUE(SystemTimeToFileTime(&c.st, &ft));
        EXPECT_EQ(ticks(ft), c.ticks);
        SYSTEMTIME back{};
        ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
        // The weekday has to match as well, and it can only come from the tick count, as a
        // FILETIME does not hold one.
        EXPECT_EQ(back, c.st);
    }
    // One thing is wrong in each: a year before 1601, 29 February in a common year, month 13 and
    // hour 24.
    const SYSTEMTIME bad[] = {{1600, 12, 0, 31, 0, 0, 0, 0},
                              {2001, 2, 0, 29, 0, 0, 0, 0},
                              {2001, 13, 0, 1, 0, 0, 0, 0},
                              {2001, 1, 0, 1, 24, 0, 0, 0}};
    for (const auto &st : bad) {
        FILETIME ft{};
        EXPECT_FALSE(SystemTimeToFileTime(&st, &ft)) << st;
    }
}

TEST(MemoryStatus, AvailableMemoryCanBeSetForTests) {
    Device dev;
    MEMORYSTATUS ms{};
    GlobalMemoryStatus(&ms);
    EXPECT_EQ(ms.dwLength, sizeof ms);
    EXPECT_GT(ms.dwAvailPhys, 0u);
    EXPECT_LE(ms.dwAvailPhys, ms.dwTotalPhys);
    // Set in bytes and compared in whole kilobytes.
    dev.set_available_memory(12345 * 1024);
    GlobalMemoryStatus(&ms);
    EXPECT_EQ(ms.dwAvailPhys / 1024, 12345u);
}

} // namespace

// Dates and times as the device locale writes them, by its own pictures and by a caller's.
TEST(LocaleText, DatesAndTimesByPicture) {
    // The weekday field is 0 in both dates, yet the texts expected are Thursday and Saturday: the
    // name is worked out from the date.
    const SYSTEMTIME leap{2024, 2, 0, 29, 15, 7, 5, 0}; // Thursday 29 February 2024, 15:07:05
    const SYSTEMTIME morning{2009, 1, 0, 3, 0, 30, 0, 0};
    struct Case {
        const char *what;
        bool date;
        const SYSTEMTIME *time;
        DWORD flags;
        // A null picture asks for the locale's own, which the flags then select or alter. The
        // entries that bring a picture pass no flags.
        const char16_t *picture;
        const char16_t *text;
    } cases[] = {
        {"short date", true, &leap, DATE_SHORTDATE, nullptr, u"2/29/24"},
        {"long date", true, &leap, DATE_LONGDATE, nullptr, u"Thursday, February 29, 2024"},
        {"every date field", true, &morning, 0, u"d dd ddd dddd M MM MMM MMMM y yy yyyy",
         u"3 03 Sat Saturday 1 01 Jan January 9 09 2009"},
        {"quoted text", true, &leap, 0, u"'day' d 'of' MMMM", u"day 29 of February"},
        {"time", false, &leap, 0, nullptr, u"3:07:05 PM"},
        {"time, no seconds", false, &leap, TIME_NOSECONDS, nullptr, u"3:07 PM"},
        {"time, 24 hours", false, &leap, TIME_FORCE24HOURFORMAT, nullptr, u"15:07:05"},
        {"time, no marker", false, &leap, TIME_NOTIMEMARKER, nullptr, u"3:07:05"},
        {"midnight", false, &morning, 0, nullptr, u"12:30:00 AM"},
        {"every time field", false, &morning, 0, u"h hh H HH m mm s ss t tt",
         u"12 12 0 00 30 30 0 00 A AM"},
    };
    // Each case runs twice, first into a buffer and then with size 0 to ask for the length.
    for (const Case &c : cases) {
        char16_t out[64] = {};
        const int n =
            c.date ? GetDateFormatW(LOCALE_USER_DEFAULT, c.flags, c.time, c.picture, out, 64)
                   : GetTimeFormatW(LOCALE_USER_DEFAULT, c.flags, c.time, c.picture, out, 64);
        EXPECT_EQ(std::u16string(out), c.text) << c.what;
        // The count includes the terminating zero: "3:07 PM" has 7 characters and returns 8.
        EXPECT_EQ(n, static_cast<int>(std::u16string(c.text).size()) + 1) << c.what;
        const int need =
            c.date ? GetDateFormatW(LOCALE_USER_DEFAULT, c.flags, c.time, c.picture, nullptr, 0)
                   : GetTimeFormatW(LOCALE_USER_DEFAULT, c.flags, c.time, c.picture, nullptr, 0);
        EXPECT_EQ(need, n) << c.what << ": the size asked for";
    }
}

TEST(LocaleText, RefusesDatesThatDoNotExistAndShortBuffers) {
    char16_t out[8] = {u'x'};
    struct Case {
        const char *what;
        SYSTEMTIME time;
        int size;
        DWORD error;
    } cases[] = {
        {"30 February", {2024, 2, 0, 30, 0, 0, 0, 0}, 8, ERROR_INVALID_PARAMETER},
        {"29 February of a common year", {2023, 2, 0, 29, 0, 0, 0, 0}, 8, ERROR_INVALID_PARAMETER},
        {"month 0", {2024, 0, 0, 1, 0, 0, 0, 0}, 8, ERROR_INVALID_PARAMETER},
        {"a buffer too short", {2024, 12, 0, 31, 0, 0, 0, 0}, 8, ERROR_INSUFFICIENT_BUFFER},
    };
    for (const Case &c : cases) {
        // Clears the code left by the case before, which could otherwise satisfy the check when a
        // call sets none.
        SetLastError(0);
        EXPECT_EQ(GetDateFormatW(LOCALE_USER_DEFAULT, DATE_LONGDATE, &c.time, nullptr, out, c.size),
                  0)
            << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
    const SYSTEMTIME late{2024, 1, 0, 1, 24, 0, 0, 0};
    EXPECT_EQ(GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &late, nullptr, out, 8), 0) << "hour 24";
    // The two flags ask for different pictures at once, so the call is refused. The null time
    // stands for the current one and is not the reason.
    EXPECT_EQ(GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE | DATE_LONGDATE, nullptr, nullptr,
                             out, 8),
              0);
}

// The regional texts follow the user's language; another country of a language takes its
// language's, another language English (United States).
TEST(LocaleText, RegionalTextsByTheUsersLanguage) {
    tessel::test::Device device;
    // A return of 0 means the call failed. The marker text keeps that apart from a locale text
    // that is merely empty.
    auto info = [](LCTYPE type) {
        char16_t out[64] = {};
        return GetLocaleInfoW(LOCALE_USER_DEFAULT, type, out, 64) ? std::u16string(out)
                                                                  : u"(refused)";
    };
    const SYSTEMTIME leap{2024, 2, 0, 29, 15, 7, 5, 0};
    // Formats 15:07:05 with the locale's own picture, so that the flags and the language alone
    // decide the result.
    auto time = [&](DWORD flags) {
        char16_t out[64] = {};
        GetTimeFormatW(LOCALE_USER_DEFAULT, flags, &leap, nullptr, out, 64);
        return std::u16string(out);
    };
    device.set_language_id(0x0C07); // German (Austria)
    EXPECT_EQ(info(LOCALE_SSHORTDATE), u"dd.MM.yy");
    EXPECT_EQ(info(LOCALE_STIMEFORMAT), u"HH:mm:ss");
    EXPECT_EQ(info(LOCALE_STIME), u":");
    EXPECT_EQ(info(LOCALE_SDAYNAME1), u"Montag");
    // These names count from Monday as 1 to Sunday as 7, unlike the weekday of SYSTEMTIME, where
    // Sunday is 0.
    EXPECT_EQ(info(LOCALE_SDAYNAME7), u"Sonntag");
    // The language name keeps the country, although the other texts checked here are the common
    // German ones.
    EXPECT_EQ(info(LOCALE_SLANGUAGE), u"Deutsch (\u00D6sterreich)");
    EXPECT_EQ(time(TIME_NOSECONDS), u"15:07");
    EXPECT_EQ(time(TIME_NOMINUTESORSECONDS), u"15");
    device.set_language_id(0x0C0A); // Spanish (Spain)
    // The language has a morning marker even though its time picture, checked next, is a 24-hour
    // one without it.
    EXPECT_EQ(info(LOCALE_S1159), u"a. m.");
    EXPECT_EQ(time(0), u"15:07:05");
    device.set_language_id(0x0413); // Dutch: no regional texts of its own
    EXPECT_EQ(info(LOCALE_SSHORTDATE), u"M/d/yy");
    EXPECT_EQ(info(LOCALE_S2359), u"PM");
    // The flag overrides the 12-hour picture that came with the English texts.
    EXPECT_EQ(time(TIME_FORCE24HOURFORMAT | TIME_NOSECONDS), u"15:07");
    // An unknown type is refused and does not fall back to any text.
    EXPECT_EQ(info(0x1234), u"(refused)");
    // Leaves the language at English (United States), whose texts the picture test above expects
    // without setting a language itself.
    device.set_language_id(0x0409);
}
