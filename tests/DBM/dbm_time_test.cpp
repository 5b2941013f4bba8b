#include "CDP/CDP_Settings.h"
#include "DBM/dbm.h"
#include "NVM/nvm.h"
#include "TSK/tsk.h"

#include "ce/clock.h"
#include "ce/time.h"
#include "support/device/device.h"
#include "support/engine/engine.h"
#include "support/settings/settings.h"

#include "ce/files.h"

#include <memory>

#include <gtest/gtest.h>

namespace {

TEST(DeviceClock, WholeSecondsOfTheSystemTime) {
    tessel::test::Device device({1000, 946684800000LL + 500}); // 2000-01-01 00:00:00.5 UTC
    utl_time t = 0;
    EXPECT_EQ(dbm_get_time(&t), 1);
    EXPECT_EQ(t, 3653u * 86400); // ten years (two leap days) and a day from 1989-12-31
    ce::clock::advance(499);
    utl_time same = 0;
    dbm_get_time(&same);
    EXPECT_EQ(same, t); // the milliseconds are dropped
    ce::clock::advance(1);
    dbm_get_time(&same);
    EXPECT_EQ(same, t + 1);
}

TEST(DeviceClock, AClockOutsideTheProgramRangeGivesNoTime) {
    tessel::test::Device device({1000, 0}); // 1970
    utl_time t = 0;
    EXPECT_EQ(dbm_get_time(&t), 0);
    EXPECT_EQ(t, UTL_TIME_MISSING);
    SYSTEMTIME late{2130, 1, 0, 1, 0, 0, 0, 0};
    ASSERT_TRUE(SetSystemTime(&late));
    EXPECT_EQ(dbm_get_time(&t), 0);
    EXPECT_EQ(t, UTL_TIME_MISSING);
    SYSTEMTIME start{1989, 12, 0, 31, 23, 59, 59, 0};
    ASSERT_TRUE(SetSystemTime(&start));
    EXPECT_EQ(dbm_get_time(&t), 1);
    EXPECT_EQ(t, 86399u);
}

} // namespace

namespace {

// The user setting "Synchronize system clock" lives in the user settings record.
struct UserSettings {
    tessel::test::EngineStart engine;
    tessel::test::Settings settings;
};

TEST(DeviceClock, SetOnlyWhileTheUserLetsTheReceiverSetIt) {
    tessel::test::Device device;
    UserSettings user;
    utl_time t = 0;
    ASSERT_EQ(dbm_get_time(&t), 1);
    const utl_time later = t + 86400 + 3661; // a day, an hour, a minute and a second on
    cdp_set_sync_clock(false);
    EXPECT_EQ(dbm_set_time(later), 0);
    utl_time now = 0;
    dbm_get_time(&now);
    EXPECT_EQ(now, t);
    cdp_set_sync_clock(true);
    EXPECT_EQ(dbm_set_time(later), 1);
    dbm_get_time(&now);
    EXPECT_EQ(now, later);
    SYSTEMTIME st{};
    GetSystemTime(&st);
    EXPECT_EQ(st.wDay, 2);
    EXPECT_EQ(st.wHour, 1);
    EXPECT_EQ(st.wMinute, 1);
    EXPECT_EQ(st.wSecond, 1);
    EXPECT_EQ(dbm_set_time(UTL_TIME_MISSING), 0) << "the missing time is no time";
    dbm_get_time(&now);
    EXPECT_EQ(now, later);
}

// A receiver's fix that comes where there are no user settings (a tool without them, or the
// start before they exist) leaves the clock alone rather than ending the program.
TEST(DeviceClock, NotSetWithoutTheUserSettings) {
    tessel::test::Device device;
    utl_time t = 0;
    ASSERT_EQ(dbm_get_time(&t), 1);
    EXPECT_EQ(dbm_set_time(t + 3600), 0);
    utl_time now = 0;
    dbm_get_time(&now);
    EXPECT_EQ(now, t);
}

TEST(DeviceClock, TheDefaultDateIsTheFirstOf2015) {
    dbm_set_defaults();
    utl_date d{};
    const utl_time t = dbm_default_time();
    utl_cnvt_run(UTL_CNVT_DATE, &d, &t, UTL_TO_DISPLAY);
    EXPECT_EQ(d.year, 2015);
    EXPECT_EQ(d.month, 1);
    EXPECT_EQ(d.day, 1);
    EXPECT_EQ(t % 86400, 0u);
}

} // namespace
