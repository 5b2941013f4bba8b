// The "System Setup" sheet of the running program: the general, units, buttons and language
// pages as a user sees them, each control storing its setting the moment it changes.

#include "program.h"
#include "setup_sheet.h"

#include "MapView.h"
#include "SystemSetupPages.h"

#include "CDP/CDP_Settings.h"
#include "PVT/pvt.h"
#include "SYS/sys.h"
#include "TXT/txt.h"
#include "UTL/utl.h"
#include "VPM/vpm_voice.h"

#include "support/golden.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Fixture for the sheet's tests: the test framework runs SetUp before each test body, so every
// test begins with the sheet already open and reaches its pages through show().
class SystemSetup : public shelltest::SetupSheet {
protected:
    void SetUp() override { open(ID_MAP_SYSTEM_SETUP, u"System Setup"); }
};

// Zero-based tab positions. Routing, Guidance and Avoidance hold 1 to 3, so Units is 4; the list
// of labels checked in the first test pins this order, and a tab inserted before one of these
// shifts its number.
constexpr int kGeneral = 0, kUnits = 4, kButtons = 5, kLanguage = 6;

} // namespace

TEST_F(SystemSetup, EveryPageInEnglishAndTheGeneralPageInGerman) {
    EXPECT_EQ(tabs(), (std::vector<std::string>{"General", "Routing", "Guidance", "Avoidance",
                                                "Units", "Buttons", "Language"}));
    const struct {
        int tab;
        const char *golden;
    } pages[] = {{kGeneral, "system_setup_general"},
                 {kUnits, "system_setup_units"},
                 {kButtons, "system_setup_buttons"},
                 {kLanguage, "system_setup_language"}};
    // The pictures are taken before the language changes, so that all four hold English text.
    for (const auto &page : pages) {
        show(page.tab);
        EXPECT_GOLDEN(page.golden, p_.ui.screen());
    }
    // A language change relabels the open sheet and its pages.
    CWnd *language = show(kLanguage);
    choose(language, SETTINGS_TEXT_LANGUAGE, 1);
    p_.ui.settle();
    const std::vector<std::string> german = tabs();
    ASSERT_EQ(german.size(), 7u);
    EXPECT_EQ(german[0], "Allgemein");
    EXPECT_EQ(german[6], "Sprache");
    show(kGeneral);
    EXPECT_GOLDEN("system_setup_general_de", p_.ui.screen());
    // The language page's pointer is used again here although the general page is the one showing.
    // Choosing row 0 brings English back, which the stored language then confirms.
    choose(language, SETTINGS_TEXT_LANGUAGE, 0);
    p_.ui.settle();
    EXPECT_EQ(txt_get_language(), 0);
}

TEST_F(SystemSetup, GpsModeAndVoicePromptsStoreTheirValues) {
    CWnd *general = show(kGeneral);
    // The receiver of the test device is on the card.
    ASSERT_EQ(pvt_get_port(), 255);
    EXPECT_EQ(text(general, SETTINGS_GPS_ON), "Enabled");
    EXPECT_EQ(text(general, SETTINGS_GPS_OFF), "Disabled");
    // Off is clicked before on, and the stored mode is read after each click: 2, then 0. Nothing
    // confirms the sheet in between, so a value kept back until it closes would fail here.
    click(general, SETTINGS_GPS_OFF);
    EXPECT_EQ(sys_gps_mode_get(), 2);
    click(general, SETTINGS_GPS_ON);
    EXPECT_EQ(sys_gps_mode_get(), 0);
    const struct {
        int control;
        std::uint8_t mode;
    } prompts[] = {
        {SETTINGS_VOICE_MANUAL, 0}, {SETTINGS_VOICE_GUIDANCE, 1}, {SETTINGS_VOICE_ALL, 2}};
    for (const auto &c : prompts) {
        click(general, c.control);
        EXPECT_EQ(cdp_get_voice_prompt_mode(), c.mode) << c.control;
    }
}

TEST_F(SystemSetup, DistanceUnitsSwitchFiveQuantities) {
    CWnd *units = show(kUnits);
    const struct {
        int control;
        std::uint8_t expected[5]; // quantities 2, 4, 5, 6, 8
    } cases[] = {
        {SETTINGS_DISTANCE_METRIC, {9, 27, 31, 37, 35}},
        {SETTINGS_DISTANCE_STATUTE, {10, 26, 33, 38, 33}},
    };
    // Each row's values follow the order of the quantities array: after the metric click, i = 1
    // reads quantity 4 and expects 27. The statute click then has to change all five, that one to
    // 26.
    for (const auto &c : cases) {
        click(units, c.control);
        const std::uint8_t quantities[] = {2, 4, 5, 6, 8};
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(cdp_get_unit(quantities[i]), c.expected[i])
                << c.control << " quantity " << int{quantities[i]};
    }
    // The single-quantity groups: direction, elevation, depth.
    const struct {
        int control;
        std::uint8_t quantity, value;
    } singles[] = {{1266, 3, 52}, {1265, 3, 0}, {1268, 0, 9}, {1271, 1, 6}, {1269, 1, 7}};
    // Order matters where two controls share a quantity: 1266 stores 52 in quantity 3, then 1265
    // must replace it with 0; likewise 1271 and 1269 store 6, then 7, in quantity 1.
    for (const auto &c : singles) {
        click(units, c.control);
        EXPECT_EQ(cdp_get_unit(c.quantity), c.value) << c.control;
    }
}

TEST_F(SystemSetup, AButtonsNewFunctionIsStoredAtOnce) {
    CWnd *buttons = show(kButtons);
    // The eight lists have consecutive control ids, and a list's selected row equals the stored
    // function number, which is why choosing row 7 below must read back as 7.
    for (int slot = 0; slot < 8; ++slot)
        EXPECT_EQ(sel(buttons, SETTINGS_FIRST_BUTTON + slot),
                  cdp_get_button_assignment(static_cast<std::uint8_t>(slot)));
    choose(buttons, SETTINGS_FIRST_BUTTON + 2, 7); // "Mark Waypoint"
    p_.ui.settle();
    EXPECT_EQ(cdp_get_button_assignment(2), 7);
    const bool cycle = cdp_get_cycle_pages();
    click(buttons, SETTINGS_CYCLE_PAGES);
    EXPECT_EQ(cdp_get_cycle_pages(), !cycle);
    // This setting is a number, not a bool: any nonzero value must become 0, and 0 must become 1.
    const std::uint8_t visible = cdp_get_buttons_only_visible();
    click(buttons, SETTINGS_ONLY_VISIBLE);
    EXPECT_EQ(cdp_get_buttons_only_visible(), visible ? 0 : 1);
}

TEST_F(SystemSetup, TheVoiceListFollowsTheInstalledVoices) {
    CWnd *language = show(kLanguage);
    int voices = 0;
    // The controls are queried on the user-interface thread; the count is compared once the call
    // has returned.
    p_.ui.call([&] {
        voices = static_cast<int>(language->GetDlgItem(SETTINGS_VOICE)->SendMessage(CB_GETCOUNT));
        EXPECT_EQ(language->GetDlgItem(SETTINGS_VOICE)->IsWindowEnabled(), voices > 0);
        EXPECT_EQ(language->GetDlgItem(SETTINGS_DELETE_VOICE)->IsWindowEnabled(), voices > 0);
    });
    // Only the totals are compared, over voice numbers 0 to 15, so gaps between installed voices
    // do not matter.
    int present = 0;
    for (std::uint16_t v = 0; v < 16; ++v)
        present += vpm_voice_present(v) ? 1 : 0;
    EXPECT_EQ(voices, present);
}
