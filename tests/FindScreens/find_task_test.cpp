// The find screens' background search on the virtual clock: a find engine that holds each near
// search at a gate until the test opens it (and unwinds when its task is told to stop), so that
// requests, refreshes and cancels can be made while a search runs.

#include "FindBaseDlg.h"
#include "FindCategoryDlgs.h"
#include "FindLauncher.h"

#include "CDP/screen_fixture.h"

#include "panel.h"

#include "support/searcher/find_script.h"
#include "support/standin/user_data.h"
#include "support/wait_until.h"

#include "CDP/CDP_FindTables.h"
#include "CDP/CDP_Settings.h"
#include "MDB/mdb_find_req.h"
#include "TSK/tsk.h"
#include "TSK/tsk_int.h"
#include "UDB/udb.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

namespace {

// The gated engine: near searches (types 24 and 27) wait at the gate, then list `rows` objects.
struct Gate {
    HANDLE open = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<int> started{0}, finished{0}, unwound{0};
    std::atomic<std::uint32_t> rows{3};
    // The last find's type and its corridor's half width (metres).
    std::atomic<std::uint32_t> type{0}, width{0};
    ~Gate() { CloseHandle(open); }
};
Gate *g_gate = nullptr;

int gated_find(std::uint32_t code, mdb_find_blk *, void *request, mdb_find_res *results) {
    const std::uint32_t type = code & ~MDB_FIND_IDS;
    if (type != 24 && type != 27)
        return 1;
    auto *r = static_cast<mdb_find_req18 *>(request);
    g_gate->type = type;
    g_gate->width = r->width;
    ++g_gate->started;
    HANDLE waits[2] = {g_gate->open, tsk_get_stop_handle(tsk_get_current())};
    if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
        ++g_gate->unwound;
        tsk_check_terminate();
    }
    std::uint32_t n = 0;
    for (; n < r->want && n < g_gate->rows; ++n)
        results[n] = tessel::test::script_key(n);
    *r->given = n;
    ++g_gate->finished;
    return 0;
}

constexpr std::uint8_t kFoodAndDrink = 7;
constexpr std::uint8_t kNearCurrent = 0;
constexpr std::uint8_t kNearRoute = 7;

// A point about `metres` north of another.
utl_pos_sc north_of(utl_pos_sc p, double metres) {
    const double semicircles_per_metre = 2147483648.0 / 180.0 / 111195.0;
    p.lat += static_cast<std::int32_t>(std::lround(metres * semicircles_per_metre));
    return p;
}

class FindTask : public screentest::ScreenTest<CFindBaseDlg> {
protected:
    void SetUp() override {
        ScreenTest::SetUp();
        gwe::clear_message_boxes();
        g_gate = &gate_;
        cdp_find_start_set(&gated_find);
        cdp_set_find_category(kFoodAndDrink);
        cdp_set_find_near_mode(kNearCurrent);
    }
    void TearDown() override {
        SetEvent(gate_.open);
        ScreenTest::TearDown();
        // Every task has ended and freed what it held.
        EXPECT_TRUE(tessel::test::wait_until([] { return tsk_abandoned_running() == 0; }));
        cdp_find_start_set(nullptr);
        g_gate = nullptr;
    }
    // The near-points screen over one map, its first search held at the gate.
    void open_screen() {
        auto dlg = std::make_unique<CFindDlg169>(1, 0, main_.get());
        CDP_SearchMaps maps;
        maps.Add(1);
        dlg->SetSearchMaps(maps);
        open(std::move(dlg));
        ASSERT_TRUE(tessel::test::wait_until([this] { return gate_.started == 1; }));
    }
    void release() {
        SetEvent(gate_.open);
        ASSERT_TRUE(tessel::test::wait_until([this] {
            bool searching = true;
            ui_.call([&] { searching = dlg_->IsSearching(); });
            return !searching && gate_.started == gate_.finished;
        }));
        ui_.settle();
    }
    void hold() { ResetEvent(gate_.open); }
    std::uint32_t shown_rows() {
        std::uint32_t n = 0;
        ui_.call([&] { n = dlg_->ShownSearcher() ? dlg_->ShownSearcher()->GetResultCount() : 0; });
        return n;
    }

    tessel::test::ScriptedFinds names_{3};
    Gate gate_;
};

TEST_F(FindTask, ARequestDuringASearchIsServedOnceAndAQuietOneIsDropped) {
    open_screen();
    ui_.call([this] {
        dlg_->StartSearch(1); // quiet: dropped while one runs
        EXPECT_FALSE(dlg_->RestartPending());
        dlg_->StartSearch(0);
        dlg_->StartSearch(0); // a second request while one is pending changes nothing
        EXPECT_TRUE(dlg_->RestartPending());
    });
    release();
    EXPECT_EQ(gate_.started, 2);
    EXPECT_EQ(shown_rows(), 3u);
    ui_.call([this] {
        EXPECT_FALSE(dlg_->RestartPending());
        EXPECT_EQ(dlg_->RefreshTimer(), 0u);
    });
    EXPECT_TRUE(gwe::message_boxes().empty());
}

TEST_F(FindTask, TheRefreshShowsNoRowsBeforeAnyArriveAndStopsWithTheSearch) {
    open_screen();
    ui_.call([this] { EXPECT_EQ(dlg_->RefreshTimer(), FIND_REFRESH_TIMER); });
    ui_.advance(1600);
    ui_.call([this] {
        EXPECT_EQ(dlg_->RowsShown(), 0u);
        EXPECT_EQ(dlg_->ShownSearcher(), nullptr);
        EXPECT_TRUE(dlg_->IsSearching());
    });
    release();
    EXPECT_EQ(shown_rows(), 3u);
}

// The refresh shows what the search has found before its task has told the screen it is done;
// the rows stay, without a second drawing from scratch, when it is.
TEST_F(FindTask, TheRefreshShowsTheRowsFoundWhileTheSearchRuns) {
    open_screen();
    CDP_Searcher *refreshed = nullptr;
    // The user-interface thread is held while the task finds its rows and posts its end, so
    // the refresh's tick comes before that end is handled.
    ui_.call([&] {
        SetEvent(gate_.open);
        ASSERT_TRUE(tessel::test::wait_until([&] {
            dlg_->SendMessage(WM_TIMER, FIND_REFRESH_TIMER, 0);
            return dlg_->RowsShown() != 0;
        }));
        EXPECT_TRUE(dlg_->IsSearching());
        EXPECT_EQ(dlg_->RowsShown(), 3u);
        refreshed = dlg_->ShownSearcher();
        ASSERT_NE(refreshed, nullptr);
        EXPECT_EQ(refreshed->GetResultCount(), 3u);
        EXPECT_EQ(dlg_->ResultList().GetRowCount(), 3u);
        // A tick with no new rows changes nothing.
        dlg_->SendMessage(WM_TIMER, FIND_REFRESH_TIMER, 0);
        EXPECT_EQ(dlg_->RowsShown(), 3u);
    });
    release();
    ui_.call([&] {
        EXPECT_EQ(dlg_->ShownSearcher(), refreshed);
        EXPECT_EQ(dlg_->ResultList().GetRowCount(), 3u);
        EXPECT_EQ(dlg_->RefreshTimer(), 0u);
    });
    EXPECT_TRUE(gwe::message_boxes().empty());
}

// Along the route, a row under the mode offers the corridor's width: the stored radius at first;
// another choice is stored and searches again within it.
TEST_F(FindTask, AlongTheRouteTheRadiusRowSetsTheCorridor) {
    udb_wpt_init();
    tessel::test::standin::UserData user;
    tessel::test::standin::Route route;
    route.index = 0;
    route.kind = 1;
    route.dest_wpt = user.add_waypoint({"HARBOUR", north_of(screentest::kMonaco, 3000), 18});
    ASSERT_NE(route.dest_wpt, 0xFFFF);
    nav_.set_route(route);
    cdp_set_find_near_mode(kNearRoute);
    cdp_set_find_setting182(1);
    open_screen();
    EXPECT_EQ(gate_.type, 27u);
    EXPECT_EQ(gate_.width, static_cast<std::uint32_t>(cdp_find_radius_metres(1)));
    release();
    HWND radius = nullptr;
    ui_.call([&] {
        radius = ::GetDlgItem(dlg_->m_hWnd, FIND_ROUTE_DISTANCE);
        ASSERT_NE(radius, nullptr);
        EXPECT_TRUE(::IsWindowVisible(radius));
        EXPECT_EQ(::SendMessageW(radius, CB_GETCOUNT, 0, 0), static_cast<LRESULT>(CDP_FIND_RADII));
        EXPECT_EQ(::SendMessageW(radius, CB_GETCURSEL, 0, 0), 1);
    });
    // The row across the screen, its widest radius in full.
    find_panel_down(ui_);
    RECT row{};
    ui_.call([&] { ::GetWindowRect(radius, &row); });
    EXPECT_GOLDEN("find_along_route",
                  golden::crop(ui_.screen(), 0, row.top - 2, 240, row.bottom + 2));
    hold();
    ui_.call([&] {
        ::SendMessageW(radius, CB_SETCURSEL, 4, 0);
        dlg_->SendMessage(WM_COMMAND, MAKEWPARAM(FIND_ROUTE_DISTANCE, CBN_SELCHANGE),
                          reinterpret_cast<LPARAM>(radius));
    });
    ASSERT_TRUE(tessel::test::wait_until([this] { return gate_.started == 2; }));
    EXPECT_EQ(cdp_get_find_setting182(), 4);
    EXPECT_EQ(gate_.type, 27u);
    EXPECT_EQ(gate_.width, static_cast<std::uint32_t>(cdp_find_radius_metres(4)));
    release();
    EXPECT_EQ(shown_rows(), 3u);
}

TEST_F(FindTask, AMoveOfMoreThan1000MetresRefreshesQuietly) {
    const utl_pos_sc start = screentest::kMonaco;
    open_screen();
    release();
    const struct Case {
        double metres;
        int searches; // after the move
    } cases[] = {{600, 1}, {1500, 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.metres);
        hold();
        nav_.set_fix(tessel::test::standin::off_road(north_of(start, c.metres), 0.0));
        ui_.call([this] { dlg_->Notify(3, 0); });
        ui_.settle();
        ASSERT_TRUE(tessel::test::wait_until([&] { return gate_.started == c.searches; }));
        ui_.call([&] { EXPECT_EQ(dlg_->IsSearching(), c.searches == 2); });
        // A quiet search keeps the old rows until it is done.
        EXPECT_EQ(shown_rows(), 3u);
        release();
        EXPECT_EQ(shown_rows(), 3u);
    }
    EXPECT_TRUE(gwe::message_boxes().empty());
}

TEST_F(FindTask, AStorageCardChangeClosesTheScreenAndWaypointChangesSearchAgain) {
    open_screen();
    release();
    hold();
    ui_.call([this] { dlg_->Notify(24, 0); });
    ui_.settle();
    ASSERT_TRUE(tessel::test::wait_until([this] { return gate_.started == 2; }));
    release();
    ui_.call([this] { dlg_->Notify(18, 0); });
    ui_.settle();
    EXPECT_TRUE(ui_.finished());
    EXPECT_EQ(result_, IDCANCEL);
}

TEST_F(FindTask, ACancelInsideALongFindPostsNothingAndFreesTheSearch) {
    const struct Case {
        const char *what;
        bool close; // the screen goes while the task runs
    } cases[] = {{"cancel", false}, {"screen closed", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        gate_.started = gate_.finished = gate_.unwound = 0;
        open_screen();
        tessel::test::MessageSpy spy;
        HWND screen = nullptr;
        ui_.call([&] {
            screen = dlg_->m_hWnd;
            spy.watch(screen);
        });
        if (c.close) {
            ui_.call([this] { dlg_->EndDialog(IDCANCEL); });
            ui_.settle();
            close();
        } else {
            ui_.call([this] {
                dlg_->CancelSearch();
                EXPECT_FALSE(dlg_->IsSearching());
                EXPECT_EQ(dlg_->ShownSearcher(), nullptr);
            });
        }
        // The task unwinds at its wait and ends by itself.
        ASSERT_TRUE(tessel::test::wait_until([this] { return gate_.unwound == 1; }));
        ASSERT_TRUE(tessel::test::wait_until([] { return tsk_abandoned_running() == 0; }));
        ui_.settle();
        EXPECT_EQ(gate_.finished, 0);
        EXPECT_TRUE(spy.messages(screen, {FIND_WM_SEARCH_DONE}).empty());
        if (!c.close) {
            EXPECT_EQ(shown_rows(), 0u);
            ui_.call([this] { dlg_->EndDialog(IDCANCEL); });
            ui_.settle();
            close();
        }
    }
}

TEST_F(FindTask, ANearSearchThatFindsNothingSaysSoOnce) {
    gate_.rows = 0;
    SetEvent(gate_.open);
    auto dlg = std::make_unique<CFindDlg169>(1, 0, main_.get());
    CDP_SearchMaps maps;
    maps.Add(1);
    dlg->SetSearchMaps(maps);
    open(std::move(dlg));
    ASSERT_TRUE(tessel::test::wait_until([this] {
        bool searching = true;
        ui_.call([&] { searching = dlg_->IsSearching(); });
        return !searching;
    }));
    ui_.settle();
    auto boxes = gwe::message_boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, u"None Found");
    // A quiet refresh that finds nothing says nothing.
    ui_.call([this] { dlg_->StartSearch(1); });
    ASSERT_TRUE(tessel::test::wait_until([this] { return gate_.finished == 2; }));
    ui_.settle();
    EXPECT_EQ(gwe::message_boxes().size(), 1u);
}

} // namespace
