// The route actions of the user interface: the choices of the Route Preference dialog, the
// dialog asked before going to a found place, the pending route action and the order of the
// track-suspending steps.

#include "CDP/CDP_RoutePrefDlg.h"
#include "CDP/CDP_Settings.h"
#include "CDP/CDP_intf.h"
#include "CDP/cdp_app.h"
#include "NVM/nvm.h"
#include "field_fixture.h"
#include "support/settings/settings.h"
#include "support/standin/navigation.h"
#include "support/ui/ui.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

namespace sd = tessel::test::standin;

// What the actions asked of the engine, in order.
std::vector<std::string> g_log;
// The recorder's answer to "check vias". SetUp does not reset this flag or the next one, so a test
// that sets them has to put them back to false.
bool g_vias_ahead = false;
bool g_logging = false;

// Every recorded step goes through here, so the log keeps the order of calls across all
// operations.
void say(const std::string &s) {
    g_log.push_back(s);
}

// The entries are matched to the members of cdp_app_ops by position. Several have the same
// signature, so swapping two would still compile and record steps under the wrong text.
const cdp_app_ops kRecorder = {
    [] {
        say("check vias");
        return g_vias_ahead;
    },
    [](bool clear, tsk_mhndl *) { say(clear ? "recalc clearing" : "recalc keeping"); },
    [](std::uint32_t code) { say("hub " + std::to_string(code)); },
    []() -> std::uint8_t {
        say("track on?");
        return g_logging ? 1 : 0;
    },
    [] { say("track log on"); },
    [] { say("track log off"); },
    [] { say("track stop"); },
    [] { say("track init"); },
    [] { say("matching cleared"); },
    [] { say("track wake"); },
    [](CDP_EventCode code) { say("ui " + std::to_string(code)); },
    [](std::uint8_t route) { say("saved route " + std::to_string(route)); },
    [](std::uint16_t wpt) { say("go via " + std::to_string(wpt)); },
    [](std::uint8_t route) { say("road route " + std::to_string(route)); },
    [](std::uint16_t wpt, bool keep) {
        say("go wpt " + std::to_string(wpt) + (keep ? " keeping vias" : ""));
    },
    [](std::uint16_t dest, std::uint32_t) { say("go list " + std::to_string(dest)); },
    [] {
        // Answering true lets the action go on, so a "go wpt" step follows the question in the
        // log.
        say("ask preference");
        return true;
    },
};

// Runs the route actions against a scripted navigation state and the recording operations, so that
// a test compares the whole list of steps at once. Settings are created after nvm_init and
// released before nvm_term, which is why they sit behind a pointer while the other helpers are
// plain members.
class UiActions : public ::testing::Test {
protected:
    void SetUp() override {
        nvm_init();
        settings_ = std::make_unique<tessel::test::Settings>();
        cdp_app_set_ops(&kRecorder);
        g_log.clear();
    }
    void TearDown() override {
        // Leave no pending action behind for the next test.
        follow(0, 0xFFFF);
        // With nothing followed, this runs any pending action and forgets it. It must come before
        // the recorder is removed, so that its steps go to the log, which the next SetUp clears.
        cdp_app_do_pend_rte_act();
        cdp_app_set_ops(nullptr);
        settings_.reset();
        nvm_term();
    }
    // Sets the route the actions will see. Kind 0 with destination 0xFFFF stands for nothing being
    // followed.
    void follow(std::uint8_t kind, std::uint16_t dest) {
        sd::Route r;
        r.kind = kind;
        r.dest_wpt = dest;
        nav_.set_route(r);
    }

    fieldtest::Engine engine_;
    tessel::test::Device device_;
    sd::Navigation nav_;
    std::unique_ptr<tessel::test::Settings> settings_;
};

TEST_F(UiActions, CustomIsOfferedOnlyWhenChosenOrARoadPreferenceIsSet) {
    // The last three rows show that either condition is enough: preference 3 with no road
    // preference set, or a single nonzero road preference, negative or positive, while another
    // preference is chosen.
    const struct Case {
        std::uint8_t preference;
        std::int16_t road_pref; // of road class 5
        bool custom;
    } cases[] = {{0, 0, false}, {1, 0, false},  {2, 0, false},
                 {3, 0, true},  {0, -50, true}, {1, 90, true}};
    for (const Case &c : cases) {
        cdp_set_route_preference(c.preference);
        // Writes every road class in each round, so only class 5 can differ from zero and nothing
        // is left over from the row before.
        for (std::uint8_t k = 0; k < CDP_ROAD_CLASSES; ++k)
            cdp_set_road_preference(k, k == 5 ? c.road_pref : 0);
        // Choices 0 to 2 are offered in every row; 3 is added at the end, and the order counts in
        // the comparison.
        std::vector<std::uint8_t> want = {0, 1, 2};
        if (c.custom)
            want.push_back(3);
        EXPECT_EQ(cdp_route_pref_choices(), want) << int(c.preference) << " " << c.road_pref;
    }
}

TEST_F(UiActions, GoingToAFoundPlaceAsksFirstUnlessToldNotTo) {
    follow(4, 12);
    cdp_set_ask_route_preference(true);
    cdp_go_to_found_item(30, false, false, false);
    // The third argument suppresses the question although the setting is on, so this call logs
    // only "go wpt 30".
    cdp_go_to_found_item(30, false, true, false);
    // Going to the destination again keeps the vias still ahead.
    cdp_go_to_found_item(12, false, false, false);
    cdp_set_ask_route_preference(false);
    cdp_go_to_found_item(31, false, false, false);
    // 0xFFFF names no waypoint, so nothing is logged for it.
    cdp_go_to_found_item(0xFFFF, false, false, false);
    EXPECT_EQ(g_log,
              (std::vector<std::string>{"ask preference", "go wpt 30", "go wpt 30",
                                        "ask preference", "go wpt 12 keeping vias", "go wpt 31"}));
}

TEST_F(UiActions, RestartToTheDestinationOffRoadGoesStraightAndDropsTheDetours) {
    follow(4, 12);
    // Preference 2 gives the direct variant: the recalculation clears and the destination is
    // reached as a via. Preference 0 below keeps the detours and goes by the list.
    cdp_set_route_preference(2);
    cdp_app_go_dest();
    cdp_set_route_preference(0);
    cdp_app_go_dest();
    EXPECT_EQ(g_log, (std::vector<std::string>{"recalc clearing", "go via 12", "recalc keeping",
                                               "go list 12"}));
}

TEST_F(UiActions, APendingActionComesBackOnlyWhenNothingIsFollowed) {
    // Which steps bring back each kind of route. Kind 1 needs two, the saved route and then the
    // via point; the others need one.
    const struct Case {
        std::uint8_t kind;
        std::vector<std::string> steps;
    } cases[] = {
        {1, {"saved route 50", "go via 7"}},
        {2, {"go via 7"}},
        {3, {"saved route 50"}},
        {4, {"road route 50"}},
    };
    for (const Case &c : cases) {
        g_log.clear();
        follow(c.kind, 7);
        cdp_app_save_rte_act();
        // The new route is being followed: restoring does nothing and keeps the action.
        cdp_app_do_pend_rte_act();
        // An empty log also shows that saving the action calls none of the recorded operations.
        EXPECT_TRUE(g_log.empty());
        std::uint8_t kind = 0;
        std::uint16_t dest = 0;
        cdp_app_get_pend_rte_act(&kind, &dest);
        EXPECT_EQ(kind, c.kind);
        EXPECT_EQ(dest, 7);
        // Once nothing is followed, the same call that did nothing above replays the action, then
        // resets it to 0 and 0xFFFF so that it cannot run twice.
        follow(0, 0xFFFF);
        cdp_app_do_pend_rte_act();
        EXPECT_EQ(g_log, c.steps) << int(c.kind);
        cdp_app_get_pend_rte_act(&kind, &dest);
        EXPECT_EQ(kind, 0);
        EXPECT_EQ(dest, 0xFFFF);
    }
    // Saving while nothing is followed remembers nothing.
    cdp_app_save_rte_act();
    // Empties the log of the last row's steps, so the check below sees only what this final call
    // does.
    g_log.clear();
    cdp_app_do_pend_rte_act();
    EXPECT_TRUE(g_log.empty());
}

// The engine's start (a program run again in the same process) has no pending action from
// before.
TEST_F(UiActions, TheEnginesStartForgetsThePendingAction) {
    follow(4, 7);
    cdp_app_save_rte_act();
    // Nothing is followed from here on, so a surviving action would run in the last call and show
    // up in the log.
    follow(0, 0xFFFF);
    cdp_intf_start();
    cdp_intf_stop();
    // Preset to values other than the expected ones, so the checks pass only if the getter writes
    // both.
    std::uint8_t kind = 1;
    std::uint16_t dest = 0;
    cdp_app_get_pend_rte_act(&kind, &dest);
    EXPECT_EQ(kind, 0);
    EXPECT_EQ(dest, 0xFFFF);
    cdp_app_do_pend_rte_act();
    EXPECT_TRUE(g_log.empty());
}

TEST_F(UiActions, TrackSuspendingModeStepsInOrder) {
    follow(4, 9);
    g_vias_ahead = true;
    g_logging = true;
    cdp_mode_enter();
    cdp_mode_enter(); // once only
    EXPECT_TRUE(cdp_mode_is_on());
    cdp_mode_leave();
    cdp_mode_leave();
    EXPECT_FALSE(cdp_mode_is_on());
    // One full set of steps although enter and leave were each called twice. Vias ahead cause the
    // "recalc keeping" step, and the logging state asked for by "track on?" decides whether "track
    // log on" follows "track init".
    EXPECT_EQ(g_log,
              (std::vector<std::string>{"check vias", "recalc keeping", "hub 192", "track on?",
                                        "track log off", "track stop", "matching cleared",
                                        "track init", "track log on", "track wake", "ui 25"}));
    // The route's action was kept for the recalculation.
    std::uint8_t kind = 0;
    std::uint16_t dest = 0;
    cdp_app_get_pend_rte_act(&kind, &dest);
    EXPECT_EQ(kind, 4);
    EXPECT_EQ(dest, 9);

    // The second round turns both answers to false: the recalculation disappears, and the log is
    // switched off again after "track init" instead of on. It also leaves both flags false for
    // later tests.
    g_log.clear();
    g_vias_ahead = false;
    g_logging = false;
    cdp_mode_enter();
    cdp_mode_leave();
    EXPECT_EQ(g_log,
              (std::vector<std::string>{"check vias", "hub 192", "track on?", "track log off",
                                        "track stop", "matching cleared", "track init",
                                        "track log off", "track wake", "ui 25"}));
}

// The dialog on the user-interface harness: the first selection leaves it open, a tap on a row
// closes it with that preference, the check box turns the question off.
TEST(RoutePreferenceDialog, ATappedRowBecomesThePreference) {
    tessel::test::Ui ui;
    // Declared out here because they are created in one ui.call and released in another, with the
    // dialog in use between them.
    std::unique_ptr<fieldtest::Engine> engine;
    std::unique_ptr<tessel::test::Settings> settings;
    std::unique_ptr<CDP_RoutePrefDlg> dialog;
    ui.call([&] {
        engine = std::make_unique<fieldtest::Engine>();
        nvm_init();
        settings = std::make_unique<tessel::test::Settings>();
        cdp_set_route_preference(2);
        cdp_set_ask_route_preference(true);
        dialog = std::make_unique<CDP_RoutePrefDlg>(nullptr);
    });
    ui.run([&] { dialog->DoModal(); });
    // Fatal, because the taps below need an open dialog; the preselected row must not count as a
    // choice.
    ASSERT_FALSE(ui.finished());
    CDP_TextListField &list = dialog->List();
    // Three rows, since preference 2 is set and the custom choice is therefore not offered.
    ASSERT_EQ(list.GetRowCount(), 3u);
    EXPECT_EQ(list.GetSelectedRow(), 2);
    EXPECT_EQ(static_cast<CDP_TextField *>(list.GetCell(1, 0))->Text(), "Shorter Distance");
    // Yields the middle of a window in screen coordinates, ready for a tap.
    const auto centre = [](HWND w) {
        RECT r;
        ::GetWindowRect(w, &r);
        return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    };
    const POINT box = centre(::GetDlgItem(dialog->GetSafeHwnd(), CDP_RoutePrefDlg::kDontAskId));
    ui.tap(box.x, box.y);
    EXPECT_FALSE(ui.finished());
    bool ask = true;
    // The setting is already changed while the dialog is still open, so the check box takes effect
    // at once and not on closing.
    ui.call([&] { ask = cdp_get_ask_route_preference(); });
    EXPECT_FALSE(ask);

    RECT row;
    // A cell's rectangle is relative to the list, unlike that of a real window, so its middle is
    // converted to screen coordinates before the tap.
    list.GetCell(1, 0)->GetWindowRect(&row);
    POINT at{(row.left + row.right) / 2, (row.top + row.bottom) / 2};
    ::ClientToScreen(list.GetSafeHwnd(), &at);
    ui.tap(at.x, at.y);
    EXPECT_TRUE(ui.finished());
    std::uint8_t preference = 0;
    ui.call([&] {
        // Read before the settings and the storage are torn down. The release then runs against
        // the order of creation: dialog, settings, storage, engine.
        preference = cdp_get_route_preference();
        dialog.reset();
        settings.reset();
        nvm_term();
        engine.reset();
    });
    // Row 1 was tapped and the preference started as 2, so the value can only come from the tap.
    EXPECT_EQ(preference, 1);
}

} // namespace
