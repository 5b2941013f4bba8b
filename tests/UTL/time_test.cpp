/*
 * Checks the conversions between program time, an unsigned 32-bit count of seconds from
 * 1989-12-31, and dates, GPS weeks, Unix seconds and local time, along with clock times, calendar
 * arithmetic and the current time. Most go through utl_cnvt_run, which takes a conversion id, the
 * destination, the source and a direction, and returns 0 when the value is out of range. The
 * helpers time_of and date_of wrap the date conversion; a hand-checked table ties them down, and
 * later tests use them as the yardstick. Local time depends on the shared system settings, so its
 * fixture saves and restores them.
 */
#include "SYS/sys.h"
#include "UTL/utl.h"

#include "ce/clock.h"
#include "ce/kernel.h"
#include "support/device/device.h"
#include "support/settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

namespace {

// The date conversion gives midnight, and the clock part is added as seconds: 02:00:01 adds 7201.
// A date outside the range fails the running test here, so pass only dates that program time can
// hold.
utl_time time_of(int y, int m, int d, int hh = 0, int mm = 0, int ss = 0) {
    utl_date date{static_cast<std::uint8_t>(m), static_cast<std::uint8_t>(d),
                  static_cast<std::uint16_t>(y)};
    utl_time t = 0;
    EXPECT_EQ(utl_cnvt_run(UTL_CNVT_DATE, &t, &date, UTL_TO_INTERNAL), 1) << y << "-" << m;
    return t + static_cast<utl_time>((hh * 60 + mm) * 60 + ss);
}

// The time of day is dropped, so each second of a day gives the same date.
utl_date date_of(utl_time t) {
    utl_date d{};
    utl_cnvt_run(UTL_CNVT_DATE, &d, &t, UTL_TO_DISPLAY);
    return d;
}

// Program times of hand-checked dates: 1989-12-31 is the start of GPS week 521 (the GPS epoch
// 1980-01-06 plus 521 weeks), 1999-08-22 starts week 1024 (the first 10-bit rollover) and
// 2019-04-07 starts week 2048 (the second).
struct DateCase {
    int y, m, d;
    utl_time t;
};

// The week rows count from week 521: 1024 - 521 is 503 weeks and 2048 - 521 is 1527. The last row
// leaves 23295 seconds before the 32-bit count ends, which is 06:28:15 on that day.
const DateCase kDates[] = {
    {1989, 12, 31, 0},
    {1990, 1, 1, 86400},
    {1992, 2, 29, 790u * 86400},   // 365 + 365 + 31 + 29
    {1992, 12, 31, 1096u * 86400}, // 365 + 365 + 366
    {1993, 1, 1, 1097u * 86400},
    {1999, 8, 22, 503u * 604800},
    {2019, 4, 7, 1527u * 604800},
    {2000, 2, 29, 3712u * 86400},
    {2126, 2, 5, 49710u * 86400}, // the last date: 2100 counts as a leap year
};

TEST(ProgramTime, DatesConvertBothWays) {
    for (const auto &c : kDates) {
        EXPECT_EQ(time_of(c.y, c.m, c.d), c.t) << c.y << "-" << c.m << "-" << c.d;
        // The last second of a day is 86399 after midnight, but the last date is cut short by the
        // end of the range. Without the minimum the sum would wrap round to the first day.
        utl_date d = date_of(c.t + std::min<utl_time>(86399, 0xFFFFFFFF - c.t)); // end of day
        EXPECT_EQ(d.year, c.y);
        EXPECT_EQ(d.month, c.m);
        EXPECT_EQ(d.day, c.d);
    }
    utl_date last = date_of(0xFFFFFFFF); // 06:28:15 on the last date
    EXPECT_EQ(last.year, 2126);
    EXPECT_EQ(last.month, 2);
    EXPECT_EQ(last.day, 5);
}

TEST(ProgramTime, EveryDayOfTheRangeRoundTrips) {
    utl_date prev = date_of(0);
    // Day 49710 is left out because it is incomplete; the table above covers it.
    for (utl_time day = 1; day < 49710; ++day) {
        utl_date d = date_of(day * 86400);
        ASSERT_EQ(time_of(d.year, d.month, d.day), day * 86400);
        // A round trip alone would also pass if both directions skipped the same date, so each
        // date must follow directly on the one before, December leading to January.
        bool next_day = d.day == prev.day + 1 && d.month == prev.month;
        bool next_month =
            d.day == 1 && (d.month == prev.month + 1 || (d.month == 1 && prev.month == 12));
        ASSERT_TRUE(next_day || next_month) << d.year << "-" << int(d.month) << "-" << int(d.day);
        prev = d;
    }
}

TEST(ProgramTime, TheYear2100IsALeapYearInTheProgramRange) {
    // Program time has a 29 February 2100, so 28 February and 1 March are two days apart.
    EXPECT_EQ(time_of(2100, 3, 1) - time_of(2100, 2, 28), 2u * 86400);
    utl_date d = date_of(time_of(2100, 2, 28) + 86400);
    EXPECT_EQ(d.month, 2);
    EXPECT_EQ(d.day, 29);
    utl_date a{2, 28, 2100};
    utl_date b{3, 1, 2100};
    // The calendar functions follow the Gregorian rule instead. From March 2100 on, their day
    // numbers can no longer be turned into program time by subtracting the epoch.
    EXPECT_EQ(utl_cal_date_to_days(&b) - utl_cal_date_to_days(&a), 1u); // but not in the calendar
}

TEST(ProgramTime, DatesOutsideTheRangeAreMissingTimes) {
    // 40 January 2126 would be day 49714, or 4295289600 seconds. In 32 bits that wraps to 322304,
    // a believable time in January 1990, so the range must be checked before the value is
    // narrowed.
    const utl_date outside[] = {
        {1, 6, 1980}, // the GPS epoch
        {12, 30, 1989}, {2, 6, 2126}, {3, 1, 2126},  {1, 1, 2127},
        {13, 1, 2000},  {0, 1, 2000}, {1, 40, 2126}, // an unchecked day must not wrap past the end
    };
    for (const auto &d : outside) {
        // Zero is a valid time, the epoch itself, so starting from it proves that the failing call
        // stores the missing value and does not just return 0.
        utl_time t = 0;
        EXPECT_EQ(utl_cnvt_run(UTL_CNVT_DATE, &t, &d, UTL_TO_INTERNAL), 0)
            << d.year << "-" << int(d.month) << "-" << int(d.day);
        EXPECT_EQ(t, UTL_TIME_MISSING);
    }
}

TEST(GpsWeeks, WeeksAndSecondsBothWays) {
    // A week below 521 lies before the program epoch, so it is read as a 10-bit number and gets
    // 1024 added: 100 becomes 1124 and 520 becomes 1544, while 521 stays. The last row is the
    // largest time: 7101 weeks are 4294684800 seconds, and 282495 more reach 0xFFFFFFFF.
    const struct {
        std::int32_t week;
        std::uint32_t second;
        utl_time t;
    } cases[] = {
        {521, 0, 0},
        {100, 0, (1124u - 521) * 604800}, // a 10-bit week after the first rollover
        {0, 0, 503u * 604800},            // the GPS epoch's week number read as week 1024
        {1024, 0, 503u * 604800},
        {2048, 3600, 1527u * 604800 + 3600}, // the second rollover
        {520, 10, (1544u - 521) * 604800 + 10},
        {7622, 282495, 0xFFFFFFFF},
    };
    for (const auto &c : cases) {
        utl_gps_wk w{c.week, c.second};
        utl_time t = 0;
        EXPECT_EQ(utl_cnvt_run(UTL_CNVT_GPS_WEEK, &t, &w, UTL_TO_INTERNAL), 1) << c.week;
        EXPECT_EQ(t, c.t) << c.week;
    }
    // The 10-bit week is the full week modulo 1024: 2047 gives 1023 and 2048 gives 0. The second
    // within the week is the same in both forms.
    const struct {
        utl_time t;
        std::int32_t week, week10;
        std::uint32_t second;
    } back[] = {
        {0, 521, 521, 0},
        {604800u * 503, 1024, 0, 0},
        {604800u * 1527 + 86399, 2048, 0, 86399},
        {604800u * 1526 + 604799, 2047, 1023, 604799},
    };
    for (const auto &b : back) {
        utl_gps_wk full{};
        utl_gps_wk low{};
        utl_cnvt_run(UTL_CNVT_GPS_WEEK, &full, &b.t, UTL_TO_DISPLAY);
        utl_cnvt_run(UTL_CNVT_GPS_WEEK10, &low, &b.t, UTL_TO_DISPLAY);
        EXPECT_EQ(full.week, b.week);
        EXPECT_EQ(low.week, b.week10);
        EXPECT_EQ(full.second, b.second);
        EXPECT_EQ(low.second, b.second);
    }
}

TEST(GpsWeeks, AWeekPastTheRangeIsAMissingTime) {
    // The first entry is one second past the largest time and would wrap to 0, the epoch.
    for (utl_gps_wk w : {utl_gps_wk{7622, 282496}, utl_gps_wk{7623, 0}, utl_gps_wk{40000, 0}}) {
        utl_time t = 0;
        EXPECT_EQ(utl_cnvt_run(UTL_CNVT_GPS_WEEK, &t, &w, UTL_TO_INTERNAL), 0) << w.week;
        EXPECT_EQ(t, UTL_TIME_MISSING);
    }
}

TEST(GpsWeeks, TenBitDifferencesFoldAroundTheRollover) {
    // The plain difference is -1017, and adding 1024 gives 7: week 3 comes seven weeks after week
    // 1020. Differences from -512 to 512 stay as they are, so both ends occur, and 513 folds to
    // -511.
    EXPECT_EQ(utl_diff_mod1024(3, 1020), 7);
    EXPECT_EQ(utl_diff_mod1024(1020, 3), -7);
    EXPECT_EQ(utl_diff_mod1024(0, 1023), 1);
    EXPECT_EQ(utl_diff_mod1024(512, 0), 512);
    EXPECT_EQ(utl_diff_mod1024(513, 0), -511);
    EXPECT_EQ(utl_diff_mod1024(0, 512), -512);
}

TEST(UnixTime, OffsetFromTheProgramEpoch) {
    std::uint32_t unix_time = 631065600;
    // The start value of 99 shows that the 0 is really written.
    utl_time t = 99;
    utl_cnvt_run(UTL_CNVT_UNIX, &t, &unix_time, UTL_TO_INTERNAL);
    EXPECT_EQ(t, 0u);
    unix_time = 1000;
    // A Unix time before the epoch becomes 0 and not UTL_TIME_MISSING, so a caller cannot tell it
    // from the epoch itself.
    utl_cnvt_run(UTL_CNVT_UNIX, &t, &unix_time, UTL_TO_INTERNAL);
    EXPECT_EQ(t, 0u);       // before the epoch
    // The two counts differ by a constant: 1554595200 - 631065600 is 923529600, exactly 1527
    // weeks. No leap seconds enter into it.
    unix_time = 1554595200; // 2019-04-07 00:00 UTC
    utl_cnvt_run(UTL_CNVT_UNIX, &t, &unix_time, UTL_TO_INTERNAL);
    EXPECT_EQ(t, time_of(2019, 4, 7));
    std::uint32_t back = 0;
    utl_cnvt_run(UTL_CNVT_UNIX, &back, &t, UTL_TO_DISPLAY);
    EXPECT_EQ(back, 1554595200u);
}

// Pass 0 as the expected result for a value that has to be clamped; the fields are filled in that
// case too.
utl_hms hms_of(std::uint8_t id, std::int32_t v, std::uint8_t expect_result = 1) {
    utl_hms h{};
    EXPECT_EQ(utl_cnvt_run(id, &h, &v, UTL_TO_DISPLAY), expect_result) << v;
    return h;
}

TEST(ClockTime, TimeOfDayAndDurations) {
    // 90061 is one day plus 3661 seconds. The time of day drops the whole day and shows 01:01:01,
    // while the duration keeps it and shows 25 hours.
    utl_hms h = hms_of(UTL_CNVT_TIME_OF_DAY, 90061);
    EXPECT_EQ(h.hours, 1);
    EXPECT_EQ(h.minutes, 1);
    EXPECT_EQ(h.seconds, 1);
    h = hms_of(UTL_CNVT_DURATION, 90061);
    EXPECT_EQ(h.hours, 25);
    // The hours end at 32767, the largest signed 16-bit number: 32767 * 3600 + 3599 is 117964799.
    // One second more is clamped to that same value, with a result of 0.
    h = hms_of(UTL_CNVT_DURATION, 117964799);
    EXPECT_EQ(h.hours, 32767);
    EXPECT_EQ(h.minutes, 59);
    EXPECT_EQ(h.seconds, 59);
    h = hms_of(UTL_CNVT_DURATION, 117964800, 0); // clamped, and says so
    EXPECT_EQ(h.hours, 32767);
    EXPECT_EQ(h.seconds, 59);
    h = hms_of(UTL_CNVT_DURATION, INT32_MIN, 0);
    EXPECT_EQ(h.hours, -32768);
    EXPECT_EQ(h.minutes, 0);

    utl_hms in{1, 1, 1};
    std::int32_t s = 0;
    utl_cnvt_run(UTL_CNVT_TIME_OF_DAY, &s, &in, UTL_TO_INTERNAL);
    EXPECT_EQ(s, 3661);
}

TEST(ClockTime, NegativeDurationsComeBackUnchanged) {
    // The sign is carried by the hours, while minutes and seconds count forward from there: -1
    // second is hour -1 with 59 minutes and 59 seconds. The last value is exactly -32768 hours,
    // the lowest that needs no clamping.
    for (std::int32_t v : {-1, -59, -1800, -3600, -3601, -90061, -117964800}) {
        utl_hms h = hms_of(UTL_CNVT_DURATION, v);
        EXPECT_LT(h.hours, 0) << v;
        EXPECT_LT(h.minutes, 60);
        EXPECT_LT(h.seconds, 60);
        std::int32_t back = 0;
        utl_cnvt_run(UTL_CNVT_DURATION, &back, &h, UTL_TO_INTERNAL);
        EXPECT_EQ(back, v);
    }
}

// Time-zone and daylight-saving settings are those of the system settings record.
class LocalTime : public ::testing::Test {
protected:
    void SetUp() override { saved_ = sys_set_get(); }
    // This also runs after a fatal assertion, so a failed test does not pass its zone on to the
    // next one.
    void TearDown() override { sys_set_put(saved_); }

    // The offset is in seconds and is added to UTC, so zones west of Greenwich are negative:
    // -21600 is six hours behind.
    static void zone(std::int32_t offset, std::uint8_t mode) {
        tessel::test::edit_settings([&](sys_settings &s) { s.tz_offset = offset; });
        tessel::test::edit_settings([&](sys_settings &s) { s.dst_mode = mode; });
    }

    sys_settings saved_{};
};

TEST_F(LocalTime, TheRuleChangesOnTheRightSundays) {
    zone(-21600, SYS_DST_AUTO);
    // The change takes effect just after 02:00:00; the exact second still counts as standard time.
    EXPECT_EQ(utl_dst_offset(time_of(2001, 4, 1, 2, 0, 0)), 0); // 1 April 2001 is a Sunday
    EXPECT_EQ(utl_dst_offset(time_of(2001, 4, 1, 2, 0, 1)), 3600);
    // The argument is local standard time. Daylight time ends at 01:00 on that scale, which a
    // clock running on daylight time shows as 02:00.
    EXPECT_EQ(utl_dst_offset(time_of(2001, 10, 28, 0, 59, 59)), 3600); // the last Sunday
    EXPECT_EQ(utl_dst_offset(time_of(2001, 10, 21, 12)), 3600);        // the Sunday before
}

// The host's zone database in the zones of the rule (-4 h to -10 h; -11 h has no zone with
// daylight saving): the local time shown for a UTC time, and back.
TEST_F(LocalTime, TheAutomaticRuleAgreesWithTheZoneDatabase) {
    struct Zone {
        const char *name;
        std::int32_t offset;
    };
    const Zone zones[] = {{"America/Halifax", -14400},     {"America/New_York", -18000},
                          {"America/Chicago", -21600},     {"America/Denver", -25200},
                          {"America/Los_Angeles", -28800}, {"America/Anchorage", -32400},
                          {"America/Adak", -36000}};
    constexpr std::int64_t kUnix = 631065600; // the program's epoch in Unix seconds
    const char *old_tz = std::getenv("TZ");
    // The pointer from getenv may not survive a call to setenv, so the text is copied. The pointer
    // is used later only to tell whether the variable was set at all.
    const std::string saved_tz = old_tz ? old_tz : "";
    for (const Zone &z : zones) {
        SCOPED_TRACE(z.name);
        // The C library quietly falls back to UTC for a zone it cannot find, which would show up
        // as a long run of misleading mismatches.
        ASSERT_TRUE(std::filesystem::exists(std::string("/usr/share/zoneinfo/") + z.name));
        setenv("TZ", z.name, 1);
        // localtime_r need not read TZ again by itself, so each change of the variable is followed
        // by tzset.
        tzset();
        zone(z.offset, SYS_DST_AUTO);
        // The wall clock of the zone database for a UTC program time.
        auto wall = [&](utl_time utc) {
            const std::time_t t = static_cast<std::time_t>(utc + kUnix);
            std::tm tm{};
            // The broken-down local time is read back as if it were UTC, which gives the wall
            // clock as a plain count of seconds on the same scale as the converted values.
            localtime_r(&t, &tm);
            return static_cast<utl_time>(timegm(&tm) - kUnix);
        };
        int mismatches = 0;
        for (int year = 1990; year <= 2037; ++year) {
            // Every day of the months in which the clock changes, and two days without a change;
            // on each, the hours around the change (local standard time), on the half hour and at
            // 01:00, where daylight time ends.
            for (int month : {1, 3, 4, 7, 10, 11}) {
                const int days =
                    (month == 1 || month == 7) ? 1 : (month == 4 || month == 11 ? 30 : 31);
                for (int day = 1; day <= days; ++day) {
                    // 02:00 itself is not sampled: on the spring Sunday utl_dst_offset still gives
                    // 0 at that exact second, while the zone database has already changed.
                    for (int minute : {30, 60, 90, 150, 210, 720}) {
                        const utl_time standard = time_of(year, month, day) + minute * 60;
                        // The offsets are negative, so subtracting moves forward: in Chicago,
                        // 00:30 standard time is 06:30 UTC.
                        const auto utc = static_cast<utl_time>(standard - z.offset);
                        utl_time shown = 0, back = 0;
                        utl_cnvt_run(UTL_CNVT_LOCAL, &shown, &utc, UTL_TO_DISPLAY);
                        const utl_time expected = wall(utc);
                        utl_cnvt_run(UTL_CNVT_LOCAL, &back, &shown, UTL_TO_INTERNAL);
                        // The hour that the clock repeats in autumn is read as its first pass.
                        const bool repeated = wall(utc - 3600) == expected;
                        // The counter goes up only on a mismatch. The first three are printed in
                        // full, and the rest just add to the total checked after the loops.
                        if ((shown != expected || (!repeated && back != utc)) && ++mismatches <= 3)
                            ADD_FAILURE() << year << "-" << month << "-" << day << " "
                                          << minute / 60 << ":" << minute % 60
                                          << " standard time: shown " << shown << ", the zone says "
                                          << expected << ", back " << back << " for " << utc;
                    }
                }
            }
        }
        EXPECT_EQ(mismatches, 0);
    }
    // An empty TZ and an unset one mean different things, so the variable is removed if it was not
    // there before.
    if (old_tz)
        setenv("TZ", saved_tz.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST_F(LocalTime, ModesAndZonesWithoutTheRule) {
    utl_time summer = time_of(2001, 7, 1, 12);
    // The automatic mode depends on the zone: an offset east of UTC gets no daylight time, even in
    // July.
    zone(3600, SYS_DST_AUTO);
    EXPECT_EQ(utl_dst_offset(summer), 0);
    zone(-10800, SYS_DST_AUTO); // -3 h: outside the zones of the rule
    EXPECT_EQ(utl_dst_offset(summer), 0);
    zone(-43200, SYS_DST_AUTO); // -12 h
    EXPECT_EQ(utl_dst_offset(summer), 0);
    // The fixed modes override both season and zone: always adds the hour in January and east of
    // UTC, and never withholds it in a zone where the rule would apply.
    zone(3600, SYS_DST_ALWAYS);
    EXPECT_EQ(utl_dst_offset(time_of(2001, 1, 1)), 3600);
    zone(-21600, SYS_DST_NEVER);
    EXPECT_EQ(utl_dst_offset(summer), 0);
}

TEST_F(LocalTime, RowsFortyAndSixtySevenAndTheApplyHelpers) {
    zone(-21600, SYS_DST_AUTO);
    utl_time utc = time_of(2001, 7, 1, 12);
    utl_time local = 0;
    // The local conversion applies the zone and daylight saving, so 12:00 UTC becomes 07:00 in
    // July. The zone conversion below applies the offset alone and gives 06:00.
    utl_cnvt_run(UTL_CNVT_LOCAL, &local, &utc, UTL_TO_DISPLAY);
    EXPECT_EQ(local, time_of(2001, 7, 1, 7));
    utl_time back = 0;
    utl_cnvt_run(UTL_CNVT_LOCAL, &back, &local, UTL_TO_INTERNAL);
    EXPECT_EQ(back, utc);
    utl_cnvt_run(UTL_CNVT_TZ, &local, &utc, UTL_TO_DISPLAY);
    EXPECT_EQ(local, time_of(2001, 7, 1, 6));
    utl_cnvt_run(UTL_CNVT_TZ, &back, &local, UTL_TO_INTERNAL);
    EXPECT_EQ(back, utc);

    utl_time out = 0;
    // The last argument is the direction: 1 adds the offset and 0 takes it away. The daylight
    // helper looks at local time, which here still holds 06:00 from the zone conversion.
    EXPECT_EQ(utl_tz_apply(&out, &utc, 1), 1);
    EXPECT_EQ(out, utc - 21600);
    EXPECT_EQ(utl_dst_apply(&out, &local, 1), 1);
    EXPECT_EQ(out, local + 3600);
    utl_dst_apply(&out, &local, 0);
    EXPECT_EQ(out, local - 3600);

    utl_time winter = time_of(2001, 1, 1, 12);
    utl_cnvt_run(UTL_CNVT_LOCAL, &local, &winter, UTL_TO_DISPLAY);
    EXPECT_EQ(local, time_of(2001, 1, 1, 6));
}

TEST(Calendar, GregorianDayNumbers) {
    // Day numbers start at 1 for 1 January of year 1, and weekdays at 1 for Sunday.
    utl_date d{1, 1, 1};
    EXPECT_EQ(utl_cal_date_to_days(&d), 1u);
    EXPECT_EQ(utl_cal_day_of_week(&d), 2); // a Monday
    d = {4, 7, 2019};
    EXPECT_EQ(utl_cal_day_of_week(&d), 1); // a Sunday
    d = {12, 31, 1989};
    EXPECT_EQ(utl_cal_day_of_week(&d), 1);
    d = {2, 1, 2004};
    // Weeks are the Sunday-based rows of a calendar page. This month starts on a Sunday, so 28
    // days fill four rows and the 29th opens a fifth.
    EXPECT_EQ(utl_cal_weeks_in_month(&d), 5);
    EXPECT_EQ(utl_cal_days_in_month(&d), 29);
    // 1900 is divisible by 100 but not by 400, so it is a common year, while 2000 is a leap year.
    d = {2, 1, 1900};
    EXPECT_EQ(utl_cal_days_in_month(&d), 28);
    EXPECT_EQ(utl_cal_days_in_year(&d), 365);
    d = {2, 1, 2000};
    EXPECT_EQ(utl_cal_days_in_year(&d), 366);
    d = {12, 31, 2000};
    EXPECT_EQ(utl_cal_day_of_year(&d), 366);
    d = {3, 31, 2024}; // March 2024 starts on a Friday
    // The first row holds just Friday and Saturday. Five empty places plus 31 days make 36, which
    // reaches into a sixth row.
    EXPECT_EQ(utl_cal_week_of_month(&d), 6);
    EXPECT_EQ(utl_cal_weeks_in_month(&d), 6);
    d = {1, 6, 2024}; // 1 January 2024 is a Monday; the 6th a Saturday
    EXPECT_EQ(utl_cal_week_of_year(&d), 1);
    d = {1, 7, 2024};
    EXPECT_EQ(utl_cal_week_of_year(&d), 2);
    // One empty place before Monday plus 366 days make 367, and 52 full weeks cover 364 of them.
    EXPECT_EQ(utl_cal_weeks_in_year(&d), 53);
}

TEST(Calendar, DayNumbersRoundTripOverFourCenturies) {
    utl_date start{1, 1, 1600};
    std::uint32_t first = utl_cal_date_to_days(&start);
    // The Gregorian calendar repeats after 146097 days, or 400 years. The extra 400 days carry the
    // loop past the start of the next cycle.
    for (std::uint32_t n = first; n < first + 146097 + 400; ++n) {
        utl_date d{};
        std::uint8_t month = utl_cal_days_to_date(n, &d);
        ASSERT_EQ(month, d.month);
        ASSERT_EQ(utl_cal_date_to_days(&d), n)
            << d.year << "-" << int(d.month) << "-" << int(d.day);
        // A round trip could still succeed with a day such as 32 January, so the day is also held
        // against the length of its month.
        ASSERT_LE(d.day, utl_cal_days_in_month(&d));
    }
}

TEST(Calendar, ProgramEpochAgreesWithTheCalendar) {
    utl_date epoch{12, 31, 1989};
    utl_date y2019{4, 7, 2019};
    // The two scales agree here because both dates lie before the end of February 2100.
    EXPECT_EQ((utl_cal_date_to_days(&y2019) - utl_cal_date_to_days(&epoch)) * 86400u,
              time_of(2019, 4, 7));
}

TEST(CurrentTime, WithoutAReceiverTheDeviceClockServes) {
    // The clock value is in Unix milliseconds. The added 3723500 is 1 h 2 min 3.5 s, and the half
    // second is dropped in the result.
    tessel::test::Device device({1000, 1554595200000LL + 3723500}); // 2019-04-07 01:02:03.5 UTC
    utl_time t = 0;
    EXPECT_EQ(utl_get_gps_time(&t), 1);
    EXPECT_EQ(t, time_of(2019, 4, 7, 1, 2, 3));
}

TEST(CurrentTime, AClockBefore1990IsAMissingTime) {
    tessel::test::Device device({1000, 315964800000LL}); // 1980-01-06, the GPS epoch
    utl_time t = 0;
    // Here a time before the epoch is reported as missing, unlike the Unix conversion, which
    // returns 0 seconds for it.
    EXPECT_EQ(utl_get_gps_time(&t), 0);
    EXPECT_EQ(t, UTL_TIME_MISSING);
}

TEST(CurrentTime, ElapsedSecondsCountTicksAs1024Over1023) {
    tessel::test::Device device;
    std::uint32_t start = GetTickCount();
    ce::clock::advance(1023);
    // 1023 ticks count as 1024 milliseconds, hence 1.024 seconds and not 1.023.
    EXPECT_FLOAT_EQ(utl_elapsed_sec(start), 1.024f);
}

} // namespace
