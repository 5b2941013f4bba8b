// The find menu on a headless device without detailed maps: its pictures in day and night
// colours, a tapped category stored or refused with the maps' message, the page keys, and the
// mode a category screen opens in.

#include "FindLauncher.h"
#include "screen_fixture.h"

#include "support/ui/window.h"

#include "CDP/CDP_FindTables.h"
#include "CDP/CDP_Settings.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

constexpr unsigned kWaypoints = 1; // list index of "Waypoints" (category 0)
constexpr unsigned kAddresses = 3; // list index of "Addresses" (category 3)
// What find_open_mode answers when a category has no usable mode, as for addresses without
// detailed maps.
constexpr std::uint8_t kNoMode = 0xFF;

// Drives a real menu on the UI thread. Anything that touches the dialog, the recorder window or
// commands_ goes through ui_.call, and ui_.settle follows before a test looks at the outcome.
class FindLauncher : public screentest::ScreenTest<CFindLauncher> {
protected:
    void SetUp() override {
        ScreenTest::SetUp();
        // The record of message boxes is shared by the whole program. Clearing it lets a test
        // expect an exact number: none after a usable pick, one after a refused one.
        gwe::clear_message_boxes();
        cdp_find_enable_reset();
    }
    void open_menu() {
        open(std::make_unique<CFindLauncher>(main_.get()));
        // A fatal assertion in a helper returns from the helper only, so a test that calls this
        // still runs on after a failure here.
        ASSERT_FALSE(ui_.finished());
    }
    // Sends the pick itself with the list index in lParam, so no test depends on where an item is
    // drawn. The index is a position in the list, not a category id, though the two agree for the
    // items used here.
    void tap(unsigned item) {
        ui_.call([&] { dlg_->SendMessage(FIND_LAUNCHER_PICKED, 0, static_cast<LPARAM>(item)); });
        ui_.settle();
    }
    // The commands the menu posted to its parent.
    std::vector<UINT> posted_commands() {
        std::vector<UINT> out;
        // The recorder's window procedure appends to commands_ on the UI thread, so the copy is
        // taken there too.
        ui_.call([&] { out = commands_; });
        return out;
    }
    // Opens the menu over a bare popup window that notes each WM_COMMAND it gets, which shows what
    // the menu tells its parent on leaving.
    void open_menu_over_recorder() {
        ui_.call([this] {
            // The recorder is created once and serves each later case of the same test, so the
            // commands of the case before must be dropped here.
            commands_.clear();
            if (!recorder_) {
                tessel::test::WindowParams p;
                p.style = WS_POPUP;
                recorder_ = tessel::test::create_window(
                    p, [this](HWND, UINT msg, WPARAM w, LPARAM) -> std::optional<LRESULT> {
                        // The low word of wParam is the command id; the high word carries a
                        // notification code and is left out.
                        if (msg == WM_COMMAND)
                            commands_.push_back(LOWORD(w));
                        return std::nullopt;
                    });
            }
        });
        open(std::make_unique<CFindLauncher>(CWnd::FromHandle(recorder_)));
    }
    void TearDown() override {
        // Windows lets only the creating thread destroy a window, so this runs on the UI thread,
        // and ahead of the base class's TearDown.
        ui_.call([this] {
            if (recorder_)
                ::DestroyWindow(recorder_);
        });
        ScreenTest::TearDown();
    }

    HWND recorder_ = nullptr;
    std::vector<UINT> commands_; // on the UI thread
};

TEST_F(FindLauncher, ShowsTheCategoriesInTheMapsDayOrNightColours) {
    for (const std::uint8_t night : {0, 1}) {
        SCOPED_TRACE(night);
        std::uint8_t mode = night;
        // Set before the menu opens, because the test looks at the colours a menu starts with, not
        // at a change while it is shown.
        mpm_set(MPM_SET_COLOR_MODE, MPM_PAGE_ALL, &mode);
        open_menu();
        ui_.call([this, night] {
            EXPECT_EQ(dlg_->Icons().GetItemCount(), static_cast<int>(FIND_LAUNCHER_ITEM_COUNT));
            EXPECT_EQ(dlg_->BackgroundColor(), night ? RGB(0, 0, 0) : RGB(255, 255, 255));
        });
        EXPECT_GOLDEN(night ? "find_launcher_night" : "find_launcher_day", ui_.screen());
        // Each pass ends and closes its own menu, so the night pass starts from a new dialog and
        // not from a recoloured one.
        ui_.call([this] { dlg_->EndDialog(IDCANCEL); });
        ui_.settle();
        EXPECT_EQ(result_, IDCANCEL);
        close();
    }
}

TEST_F(FindLauncher, AUsableCategoryIsStoredAndEndsTheMenu) {
    // Starts from category 3 so that the 0 read back later can only come from the tap. Near mode 2
    // is usable for waypoints and must come through unchanged.
    cdp_set_find_category(3);
    cdp_set_find_near_mode(2);
    open_menu();
    tap(kWaypoints);
    EXPECT_EQ(result_, FIND_LAUNCHER_CHOSEN);
    EXPECT_EQ(cdp_get_find_category(), 0);
    EXPECT_EQ(cdp_get_find_near_mode(), 2);
    EXPECT_TRUE(gwe::message_boxes().empty());
}

TEST_F(FindLauncher, ACategoryTheMapsCannotServeStaysWithAMessage) {
    // Category 0 is stored first, so a refused tap that still stored its category would show up as
    // 3.
    cdp_set_find_category(0);
    open_menu();
    tap(kAddresses);
    EXPECT_FALSE(ui_.finished());
    EXPECT_EQ(cdp_get_find_category(), 0);
    const auto boxes = gwe::message_boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, u"Addresses");
    // Without detailed maps the box asks for them.
    EXPECT_EQ(boxes[0].text.rfind(u"Detailed maps are required to use this feature.", 0), 0u);
    EXPECT_NE(boxes[0].type & MB_ICONEXCLAMATION, 0u);
    // A tap beside the items does nothing.
    tap(FIND_LAUNCHER_ITEM_COUNT);
    // The index tapped is one past the last item, since the list holds exactly
    // FIND_LAUNCHER_ITEM_COUNT of them.
    EXPECT_FALSE(ui_.finished());
    ui_.call([this] { dlg_->EndDialog(IDCANCEL); });
    ui_.settle();
}

// Each case opens a new menu and gives it one key or message. A non-zero posted value means the
// menu must end with FIND_LAUNCHER_PAGE_KEY and post just that command; zero means it must stay
// open.
TEST_F(FindLauncher, PageKeysLeaveForTheNeighbouringPages) {
    const struct Case {
        const char *what;
        bool cycle;
        UINT msg;
        WPARAM key;
        UINT posted; // 0: the menu stays
    } cases[] = {
        {"next page message", false, ST_WM_NEXT_PAGE, 0, FIND_LAUNCHER_CMD_NEXT_PAGE},
        {"right while cycling", true, WM_KEYUP, VK_RIGHT, FIND_LAUNCHER_CMD_NEXT_PAGE},
        {"left while cycling", true, WM_KEYUP, VK_LEFT, FIND_LAUNCHER_CMD_PREVIOUS_PAGE},
        {"left without cycling", false, WM_KEYUP, VK_LEFT, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The cycling flag is set before the menu opens. With it off, the same left key that would
        // leave for the previous page has no effect.
        cdp_settings_change_flag(0, c.cycle);
        open_menu_over_recorder();
        ui_.call([&] {
            if (c.msg == WM_KEYUP) {
                // Key releases are handed to PreTranslateMessage, where a message loop would offer
                // them first. SendMessage would go straight to the window procedure and miss that
                // step.
                MSG m{dlg_->m_hWnd, WM_KEYUP, c.key, 0, 0, {}};
                dlg_->PreTranslateMessage(&m);
            } else {
                EXPECT_EQ(dlg_->SendMessage(c.msg, 0, 0), 1);
            }
        });
        ui_.settle();
        EXPECT_EQ(ui_.finished(), c.posted != 0);
        if (c.posted != 0) {
            EXPECT_EQ(result_, FIND_LAUNCHER_PAGE_KEY);
            // Comparing the whole vector also catches a command posted twice.
            EXPECT_EQ(posted_commands(), std::vector<UINT>{c.posted});
        } else {
            ui_.call([this] { dlg_->EndDialog(IDCANCEL); });
            ui_.settle();
        }
        close();
    }
}

// A stored mode is kept when the category can use it, otherwise the first usable one is taken. For
// waypoints, stored 2 gives 2, while stored 3 has no destination to search near and gives 0.
TEST_F(FindLauncher, AScreenOpensInTheStoredModeOrTheFirstUsableOne) {
    const struct Case {
        std::uint8_t category, stored;
        bool first_open;
        std::uint8_t mode;
    } cases[] = {
        {0, 2, true, 2},        // by name stays
        {0, 3, false, 0},       // near the destination needs one: the first usable mode
        {0, 0, true, 0},        // no near-route search for waypoints
        {3, 0, false, kNoMode}, // addresses need detailed maps
    };
    for (const Case &c : cases) {
        // The casts make the values print as numbers; a std::uint8_t would be written as a
        // character.
        SCOPED_TRACE(testing::Message() << int(c.category) << "/" << int(c.stored));
        cdp_set_find_near_mode(c.stored);
        EXPECT_EQ(find_open_mode(c.category, c.first_open), c.mode);
    }
}

// A plain TEST, since the choice of screen follows from category and mode alone and needs no
// device.
TEST(FindScreenKinds, EachCategoryAndModeHasItsScreen) {
    using K = FindScreenKind;
    const struct Case {
        std::uint8_t category;
        K by_name, near; // the screen in mode 2 and in the near modes
    } cases[] = {
        {0, K::ByName, K::Waypoints},
        {1, K::ByName, K::NearPlaces},
        {2, K::PointsByName, K::NearPlaces},
        {3, K::Addresses, K::Addresses},
        {4, K::Intersections, K::Intersections},
        {5, K::RecentFinds, K::RecentFinds},
        {6, K::ByNameAllPoints, K::AllNearestPoints},
        {7, K::PointsByName, K::NearPlaces},
        {18, K::PointsByName, K::NearPlaces},
        {19, K::ByNameAllPoints, K::AllNearestPoints},
        {22, K::ByNameAllPoints, K::AllNearestPoints},
        {23, K::PointsByName, K::NearPlaces},
        {24, K::PointsByName, K::NearPlaces},
        {25, K::ByNameAllPoints, K::AllNearestPoints},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.category));
        EXPECT_EQ(find_screen_kind(c.category, 2), c.by_name);
        // The near modes share one screen: category 1 gives NearPlaces for 0, 1 and 7 but ByName
        // for 2.
        for (const std::uint8_t mode : {0, 1, 7})
            EXPECT_EQ(find_screen_kind(c.category, mode), c.near);
    }
}

} // namespace
