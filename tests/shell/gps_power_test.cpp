// The receiver's power screen of the running program: the battery as the receiver last reported
// it, the power switches only once reported, and WAAS stored at once.

#include "program.h"

#include "GpsPowerDlg.h"
#include "MapView.h"

#include "PVT/pvt.h"
#include "VPM/vpm.h"

#include "support/golden.h"

#include <gtest/gtest.h>

#include <string>

using shelltest::Program;

TEST(GpsPower, ShowsTheReceiversBatteryAndStoresWaas) {
    Program p;
    ASSERT_TRUE(p.wait_started());
    p.ui.advance(5000);
    p.ui.tap(120, 200);
    p.ui.settle();
    p.ui.run([] { CMainFrame::Instance()->MapView()->PostMessage(WM_COMMAND, ID_MAP_GPS_POWER); });
    p.ui.settle();
    HWND dlg = nullptr;
    p.ui.call([&] { dlg = ::FindWindowW(nullptr, u"Vorlap Properties"); });
    ASSERT_NE(dlg, nullptr);
    const auto text = [&](int id) {
        std::string s;
        p.ui.call([&] {
            WCHAR buf[128] = {};
            ::GetWindowTextW(::GetDlgItem(dlg, id), buf, 128);
            for (const WCHAR *c = buf; *c; ++c)
                s += static_cast<char>(*c);
        });
        return s;
    };
    float level = 0;
    std::uint16_t state = 0;
    std::uint8_t on = 0;
    // The simulated receiver sends no power reports: 0 %, not charging, switches disabled.
    ASSERT_FALSE(pvt_get_battery(&level, &state));
    ASSERT_FALSE(pvt_get_auto_off(&on));
    EXPECT_EQ(text(GPS_POWER_LEVEL), "0%");
    EXPECT_EQ(text(GPS_POWER_CHARGING), "");
    p.ui.call([&] {
        EXPECT_FALSE(::IsWindowEnabled(::GetDlgItem(dlg, GPS_POWER_AUTO_OFF)));
        EXPECT_FALSE(::IsWindowEnabled(::GetDlgItem(dlg, GPS_POWER_AUTO_ON)));
    });
    EXPECT_GOLDEN("gps_power", p.ui.screen());
    for (const int id : {GPS_POWER_WAAS_OFF, GPS_POWER_WAAS_ON}) {
        p.ui.call([&] { ::SendMessageW(::GetDlgItem(dlg, id), BM_CLICK, 0, 0); });
        p.ui.settle();
        EXPECT_EQ(sys_waas_get(), id == GPS_POWER_WAAS_ON ? 1 : 0);
    }
    p.ui.call([&] { ::PostMessageW(dlg, WM_COMMAND, IDOK, 0); });
    p.ui.settle();
    EXPECT_EQ(p.close(), 0);
}
