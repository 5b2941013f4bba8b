// The turn pop-up's decisions through a test subclass: the maneuver closely behind the shown one
// kept as look-ahead and the map zoomed to show both, the ten-second timer turning mode 2 into
// mode 3 before a near turn, the turn done, and fix loss closing every pop-up.

#include "CDP/CDP_MapViewController.h"
#include "CDP/CDP_TurnPopupIntf.h"
#include "NAV/nav.h"
#include "NVM/nvm.h"
#include "field_fixture.h"
#include "support/settings/settings.h"
#include "support/turnlist/turn_script.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using turnscript::g;

// The pop-up's map, detached: what it was asked to show stays pending.
class Map : public CDP_MapViewController {
public:
    Map() : CDP_MapViewController(1, false, false, false, false) {}
    bool IsVisible() override { return true; }
    void Redraw(bool) override {}
    std::uint8_t zoom() const { return m_pending_zoom; }
    utl_pos_sc centre() const { return m_pending_centre; }
    std::uint16_t cursor_wpt() const { return m_cursor_item.wpt; }
};

// The dialog's side, recorded; its road-class table is the shell's.
class Popup : public CDP_TurnPopupIntf {
public:
    Popup(std::uint8_t mode, std::uint16_t position, Map *map)
        : CDP_TurnPopupIntf(mode, position), map_(map) {
        SetManeuver(mode, position);
    }
    void Close() override { ++closed; }
    CDP_MapViewController *GetMapField() override { return map_; }
    void KillTimer(std::uint32_t handle) override { killed.push_back(handle); }
    std::uint32_t SetTimer(std::uint32_t id, std::uint32_t ms) override {
        EXPECT_EQ(id, CDP_TURN_POPUP_TIMER);
        EXPECT_EQ(ms, 10000u);
        return ++timers + 1000;
    }
    std::uint8_t GetTextBorder() override { return 0x3D; }
    float GetClassDistance(std::uint8_t c) override {
        static const float kDistance[] = {30, 30, 50, 50, 75, 75, 100, 100, 50};
        return kDistance[c];
    }
    std::uint8_t GetClassZoom(std::uint8_t c) override {
        static const std::uint8_t kZoom[] = {3, 3, 3, 4, 5, 5, 6, 6, 5};
        return kZoom[c];
    }
    void Layout(const RECT &) override {}
    float distance() const { return m_distance.GetValue(); }
    utl_time time() const { return m_time_value; }

    int closed = 0;
    std::uint32_t timers = 0;
    std::vector<std::uint32_t> killed;

private:
    Map *map_;
};

constexpr utl_pos_sc kTurn{0x1C000000, 0x02000000};
constexpr std::int32_t kMetre = 107; // semicircles of latitude, near enough

class TurnPopup : public ::testing::Test {
protected:
    void SetUp() override {
        nvm_init();
        settings_ = std::make_unique<tessel::test::Settings>();
        g = turnscript::Script{};
        g.turns = turnscript::turns(5);
        for (std::size_t i = 0; i < g.turns.size(); ++i)
            g.turns[i].pos = {kTurn.lat + static_cast<std::int32_t>(i) * 50 * kMetre, kTurn.lon};
        g.vehicle = {kTurn.lat - 300 * kMetre, kTurn.lon};
        cdp_turn_list_set_ops(&turnscript::kScripted);
    }
    void TearDown() override {
        cdp_turn_list_set_ops(nullptr);
        settings_.reset();
        nvm_term();
    }
    fieldtest::Engine engine_;
    tessel::test::Device device_;
    std::unique_ptr<tessel::test::Settings> settings_;
    Map map_;
};

TEST_F(TurnPopup, AManeuverCloselyBehindIsKeptAndBothAreShown) {
    g.follows_closely = true;
    g.turns[0].road_class = 6; // its own zoom would be level 6
    Popup popup(2, 0, &map_);
    EXPECT_EQ(CDP_TurnPopupIntf::Current(), &popup);
    EXPECT_EQ(popup.GetLookAhead(), 1);
    // 50 m between the two road points: level 3.
    EXPECT_EQ(map_.zoom(), 3);
    EXPECT_EQ(map_.centre().lat, kTurn.lat);
    EXPECT_EQ(map_.cursor_wpt(), 200);
    EXPECT_EQ(popup.timers, 1u);

    // The request for the second maneuver turns the timed pop-up into one that waits for it.
    g.next = 1;
    popup.SetManeuver(2, 1);
    EXPECT_EQ(popup.GetMode(), 3);
    EXPECT_EQ(popup.GetLookAhead(), CDP_NO_TURN);
    EXPECT_EQ(popup.timers, 1u);
    EXPECT_EQ(popup.killed, (std::vector<std::uint32_t>{1001}));
    // Without a look-ahead the road class decides.
    g.follows_closely = false;
    g.turns[3].road_class = 6;
    g.next = 3;
    popup.SetManeuver(2, 3);
    EXPECT_EQ(map_.zoom(), 6);
}

TEST_F(TurnPopup, TheTimerBeforeANearTurnWaitsForTheTurn) {
    const struct Case {
        std::uint32_t seconds;
        bool stays;
    } cases[] = {{8, true}, {10, false}, {30, false}};
    for (const Case &c : cases) {
        g.next = 0;
        g.turns[0].time = c.seconds;
        Popup popup(2, 0, &map_);
        EXPECT_EQ(popup.time(), c.seconds);
        popup.Notify(CDP_EVT_TURN_POPUP_TIMER, 999); // another timer
        EXPECT_EQ(popup.closed, 0);
        popup.Notify(CDP_EVT_TURN_POPUP_TIMER, popup.GetTimerHandle());
        EXPECT_EQ(popup.closed, c.stays ? 0 : 1) << c.seconds;
        if (!c.stays)
            continue;
        EXPECT_EQ(popup.GetMode(), 3);
        // Still before the turn: it stays.
        popup.Notify(CDP_EVT_NEW_FIX, 0);
        EXPECT_EQ(popup.closed, 0);
        // Past it, the next maneuver far away and the road point 300 m behind: done.
        g.next = 1;
        g.turns[1].time = 90;
        g.vehicle = {kTurn.lat + 300 * kMetre, kTurn.lon};
        popup.Notify(CDP_EVT_NEW_FIX, 0);
        EXPECT_EQ(popup.closed, 1);
        g.vehicle = {kTurn.lat - 300 * kMetre, kTurn.lon};
    }
}

TEST_F(TurnPopup, FixLossClosesEvenAChosenManeuver) {
    Popup popup(4, 2, &map_);
    EXPECT_EQ(popup.timers, 0u); // a pop-up the user opened has no timer
    popup.Notify(13, 0);
    popup.Notify(16, 0);
    g.next = 4;
    g.vehicle = {kTurn.lat + 3000 * kMetre, kTurn.lon};
    popup.Notify(CDP_EVT_NEW_FIX, 0); // far past it: still open
    EXPECT_EQ(popup.closed, 0);
    g.fix_type = 1;
    popup.Notify(CDP_EVT_FIX_STATE, 0);
    EXPECT_EQ(popup.closed, 1);
}

TEST_F(TurnPopup, UnknownMeasuresShowAsMissing) {
    g.turns[2].known = false;
    Popup popup(3, 2, &map_);
    EXPECT_GE(popup.distance(), 9.9e24f);
    EXPECT_EQ(popup.time(), 0x7FFFFFFFu);
    g.turns[2].known = true;
    popup.UpdateValues();
    EXPECT_FLOAT_EQ(popup.distance(), g.turns[2].distance);
    // Off route closes any pop-up but one the user opened.
    popup.Notify(13, 0);
    EXPECT_EQ(popup.closed, 1);
}

} // namespace
