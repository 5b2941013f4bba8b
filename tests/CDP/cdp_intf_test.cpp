/*
 * Tests event posting, text conversion and a stored device setting against a simulated device.
 * Events reach the main frame as a window message with the code in wParam. The converters return
 * new arrays that the caller must release with delete[], and they throw on null. The setting lives
 * in the registry and reads as 1 until a valid value is stored.
 */
#include "CDP/CDP_intf.h"
#include "TSK/tsk.h"
#include "support/device/device.h"
#include "support/frame/frame.h"

#include "ce/registry.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

class CdpIntf : public ::testing::Test {
protected:
    tessel::test::Device device; // fatal assertions write to its error log
};

TEST_F(CdpIntf, EventCodesArePostedToTheMainFrameOnly) {
    cdp_post_event_code(22); // no main frame yet: nothing happens
    tessel::test::MainFrame frame;
    cdp_post_event_code(17);
    const auto posted = frame.posted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].message, WM_APP + 6);
    EXPECT_EQ(posted[0].wParam, 17u);
    EXPECT_EQ(posted[0].lParam, 0);
}

TEST_F(CdpIntf, TextsConvertInCodePage1252BothWays) {
    // Byte 0x80 is the euro sign in this code page but not in Latin-1, so merely widening each
    // byte would fail.
    const char ansi[] = "Z\xFCrich 20\x80 \xABok\xBB";
    const std::u16string wide = u"Zürich 20€ «ok»";

    WCHAR *w = cdp_ansi_to_wide(ansi);
    EXPECT_EQ(std::u16string(w), wide);
    delete[] w;
    char *a = cdp_wide_to_ansi(wide.c_str());
    EXPECT_STREQ(a, ansi);
    delete[] a;

    w = cdp_ansi_to_wide("");
    EXPECT_EQ(w[0], u'\0');
    delete[] w;
}

TEST_F(CdpIntf, NullTextIsAFatalAssertion) {
    EXPECT_THROW(cdp_ansi_to_wide(nullptr), tsk_exception);
    EXPECT_THROW(cdp_wide_to_ansi(nullptr), tsk_exception);
}

} // namespace

namespace {

TEST(DevicesValue, MissingOrMalformedReadsAsACardUsed) {
    tessel::test::Device device;
    EXPECT_EQ(cdp_settings_get_devices(), 1u) << "missing";
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Morvex\\cfKez", 0, nullptr, 0, 0,
                              nullptr, &k, nullptr),
              ERROR_SUCCESS);
    // Two bytes holding 2 must give the default 1, not 2.
    const BYTE two[] = {2, 0};
    RegSetValueExW(k, u"Devices", 0, REG_BINARY, two, 2);
    EXPECT_EQ(cdp_settings_get_devices(), 1u) << "not a 32-bit value";
    RegCloseKey(k);
    // Zero must survive as a stored value, distinct from a missing one.
    cdp_settings_set_devices(0);
    EXPECT_EQ(cdp_settings_get_devices(), 0u);
    cdp_settings_set_devices(5);
    EXPECT_EQ(cdp_settings_get_devices(), 5u);
}

} // namespace
