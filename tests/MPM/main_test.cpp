// The task "MPM main" on the virtual clock: renders cut off and done again, the order of queued
// pages, stopped pages, display off and on, unloading the maps, the events to the hub, and a
// request that moves the page just rendered behind another.

#include "mpm_fixture.h"

#include "ce/clock.h"
#include "gwe/window.h"
#include "support/fatal/fatal.h"
#include "support/frame/frame.h"
#include "support/wait_until.h"

#include <string>
#include <thread>

namespace mpmtest {
namespace {

class Task : public MapManager {
protected:
    void attach(mpm_page_id id) {
        const mpm_attach_req req{id, 0};
        ASSERT_EQ(mpm_page_attach(&req, nullptr, 200, 160), MPM_OK);
    }
    // The page being rendered, or 3.
    static mpm_page_id rendering() {
        for (mpm_page_id id = 0; id < 3; ++id)
            if (mpm_get_page(id) && page(id)->state == MPM_RENDERING)
                return id;
        return 3;
    }
    // Waits until "MPM main" has handled what was asked of it: nothing queued, nothing being
    // rendered; then checks that nothing more happened see all it did.
    static void settle() {
        ASSERT_TRUE(wait_until([] { return mpm_main_idle() && rendering() == 3; }));
    }
};

TEST_F(Task, ARequestForThePageBeingRenderedCutsItOffAndRendersItAgain) {
    start_and_render();
    nav_.hold("MPM main");
    clear_events();
    mpm_request(0, 0);
    nav_.wait_held();
    EXPECT_EQ(page(0)->state, MPM_RENDERING);

    mpm_request(0, 0); // stops the task and creates it again
    nav_.wait_held();  // the new task renders the page from the beginning
    EXPECT_EQ(page(0)->state, MPM_RENDERING);
    EXPECT_EQ(count(36), 0); // the render that was cut off announces nothing

    nav_.release();
    ASSERT_TRUE(wait_rendered(1));
    ASSERT_TRUE(wait_until([] { return page(0)->state == MPM_IDLE; }));
    settle();
    EXPECT_EQ(count(36), 1);
}

TEST_F(Task, ASettingCutsOffTheRenderOfItsPageAndThePageIsRenderedAgainWithIt) {
    // A detail change asks for a new picture itself; the start of a drag does not.
    struct Case {
        std::uint8_t id;
        std::int8_t value;
    };
    start_and_render();
    for (const Case c : {Case{MPM_SET_DETAIL, 2}, Case{MPM_SET_PAN_DRAG, 7}}) {
        SCOPED_TRACE(static_cast<int>(c.id));
        nav_.hold("MPM main");
        clear_events();
        mpm_request(0, 0);
        nav_.wait_held();
        // Applied at once, not after the held render: that one is stopped.
        mpm_detail_rec detail{0, c.value};
        gfx_point at{c.value, c.value};
        EXPECT_EQ(mpm_set(c.id, 0, c.id == MPM_SET_DETAIL ? static_cast<void *>(&detail) : &at),
                  MPM_OK);
        EXPECT_EQ(c.id == MPM_SET_DETAIL ? page(0)->detail : page(0)->pan_point.x, c.value);
        nav_.wait_held(); // the new task renders the page again
        EXPECT_EQ(page(0)->state, MPM_RENDERING);
        EXPECT_EQ(count(36), 0);
        nav_.release();
        ASSERT_TRUE(wait_rendered(1));
        ASSERT_TRUE(wait_until([] { return mpm_main_idle(); }));
        settle();
        EXPECT_EQ(count(36), 1);
    }
}

TEST_F(Task, QueuedPagesRenderOnceEachInRequestOrder) {
    start_and_render();
    attach(1);
    attach(2);
    nav_.hold("MPM main");
    clear_events();
    mpm_request(0, 0);
    nav_.wait_held();
    mpm_request(0, 2);
    mpm_request(0, 1);
    mpm_request(0, 2); // already queued
    EXPECT_EQ(page(1)->state, MPM_QUEUED);
    EXPECT_EQ(page(2)->state, MPM_QUEUED);
    std::vector<mpm_page_id> order = {rendering()};
    for (int i = 0; i < 2; ++i) {
        nav_.step();
        nav_.wait_held();
        order.push_back(rendering());
    }
    nav_.release();
    EXPECT_EQ(order, (std::vector<mpm_page_id>{0, 2, 1}));
    ASSERT_TRUE(wait_rendered(3));
    settle();
    EXPECT_EQ(count(36), 3);
}

TEST_F(Task, StoppedPagesTakeNoRequestsUntilResumed) {
    start_and_render();
    attach(1);
    mpm_redraw(1);
    EXPECT_EQ(page(0)->state, MPM_STOPPED);
    EXPECT_EQ(page(1)->state, MPM_STOPPED);
    clear_events();
    mpm_request(0, 0);
    mpm_request(0, 1);
    settle();
    EXPECT_EQ(count(36), 0);
    EXPECT_EQ(page(0)->state, MPM_STOPPED);

    // Resuming every page queues page 0 only.
    mpm_redraw(0);
    ASSERT_TRUE(wait_rendered(1));
    settle();
    EXPECT_EQ(count(36), 1);
    EXPECT_EQ(page(1)->state, MPM_IDLE);
}

TEST_F(Task, WithTheDisplayOffPagesAreDroppedAndDisplayOnQueuesThemAgain) {
    start_and_render();
    attach(1);
    mpm_event(7, MPM_PAGE_ALL, nullptr);
    clear_events();
    mpm_request(0, 0);
    mpm_request(0, 1);
    settle();
    EXPECT_EQ(count(36), 0);
    EXPECT_EQ(page(0)->state, MPM_QUEUED);
    EXPECT_EQ(page(1)->state, MPM_QUEUED);
    EXPECT_EQ(mpm_event(6, MPM_PAGE_ALL, nullptr), MPM_OK);
    ASSERT_TRUE(wait_rendered(2));
    ASSERT_TRUE(
        wait_until([] { return page(0)->state == MPM_IDLE && page(1)->state == MPM_IDLE; }));
}

TEST_F(Task, UnloadingTheMapsEmptiesTheMapListsUntilTheMapsAreBack) {
    start_and_render();
    for (std::uint8_t code : {3, 4}) {
        SCOPED_TRACE(int{code});
        mpm_page *p = page(0);
        p->map_count = 1;
        p->map_list[0] = {0, 0x0001};
        p->base_map = 0x0001;
        clear_events();
        EXPECT_EQ(mpm_event(code, MPM_PAGE_ALL, nullptr), MPM_OK);
        EXPECT_EQ(p->map_count, 0);
        EXPECT_EQ(p->map_list[0].map, MDB_NO_MAP);
        EXPECT_EQ(p->map_list[0].level, 0xFF);
        EXPECT_EQ(p->base_map, MDB_NO_MAP);
        settle();
        EXPECT_EQ(count(36), 0); // drawing waits for the maps
        EXPECT_EQ(p->state, MPM_QUEUED);
        // The maps are back: the hub redraws and switches the display on.
        mpm_redraw(0);
        mpm_event(6, MPM_PAGE_ALL, nullptr);
        ASSERT_TRUE(wait_rendered(1));
    }
}

TEST_F(Task, EngineEventsOfThePagesReachTheUserInterface) {
    tessel::test::MainFrame frame;
    start_and_render();
    gfx_rect view{0, 0, 240, 300};
    mpm_set(MPM_SET_VIEW_RECT, 0, &view); // a new image, and the overlay at once
    ASSERT_TRUE(wait_rendered(2));
    std::vector<WPARAM> codes;
    for (const MSG &m : frame.posted())
        if (m.message == WM_APP + 6)
            codes.push_back(m.wParam);
    for (WPARAM ui : {0, 1, 2})
        EXPECT_NE(std::find(codes.begin(), codes.end(), ui), codes.end()) << ui;
}

TEST_F(Task, ARequestForAPageThatCannotBeIsAFatalAssertion) {
    EXPECT_EQ(tessel::test::fatal_assertion_file([] { mpm_request(0, 3); }), "MPM/mpm_main");
}

// A search that finds its page busy or not in a fixed view leaves the page in a state of its
// own: a later request for another page searches that page.
TEST_F(Task, ASkippedSearchLeavesItsPageToTheNextRequest) {
    start_and_render(); // following the vehicle: searches are skipped
    attach(1);
    settle();
    clear_events();
    mpm_request(1, 0);
    ASSERT_TRUE(wait_until([this] { return count(38) == 1; }));
    settle();
    EXPECT_EQ(page(0)->state, MPM_SEARCH_SKIPPED);
    mpm_request(1, 1);
    ASSERT_TRUE(wait_until([this] { return count(38) == 2; }));
    settle();
    EXPECT_EQ(page(1)->state, MPM_SEARCH_SKIPPED) << "page 1 was searched";
    EXPECT_EQ(page(0)->state, MPM_SEARCH_SKIPPED);
    EXPECT_EQ(count(38), 2);
    // A request for a page whose search was skipped searches it again.
    mpm_request(1, 0);
    ASSERT_TRUE(wait_until([this] { return count(38) == 3; }));
}

// Nearest searches publish their items while overlay passes read them (run under ThreadSanitizer).
TEST_F(Task, NearestSearchesRunWhileTheOverlayIsDrawn) {
    start_and_render();
    mpm_centre_rec rec{0, 1, 0, 0, kHome};
    ASSERT_EQ(mpm_set(MPM_SET_CENTRE, 0, &rec), MPM_OK); // a fixed view: searches run
    settle();
    clear_events();
    mpm_locks *l = mpm_page_locks(0);
    for (int i = 1; i <= 10; ++i) {
        ASSERT_EQ(mpm_set(MPM_SET_NEAREST, 0, nullptr), MPM_OK);
        ASSERT_TRUE(wait_until([this, l, i] {
            tsk_sem_take(&l->overlay);
            mpm_overlay_draw(page(0));
            tsk_sem_give(&l->overlay);
            return count(38) >= i;
        }));
    }
    settle();
    EXPECT_EQ(page(0)->state, MPM_IDLE);
}

TEST_F(Task, NoRequestStartsTheTaskAgainOnceTheModuleIsStopped) {
    start_and_render();
    mpm_stop();
    mpm_redraw_page(1, MPM_PAGE_ALL); // would stop the task and create it again
    static bool found;
    found = false;
    tsk_for_each([](TCB *t) { found = found || std::string(tsk_get_name(t)) == "MPM main"; });
    EXPECT_FALSE(found);
}

class BeforeTheStart : public Task {
protected:
    bool start_task() override { return false; }
};

TEST_F(BeforeTheStart, ThePageJustRenderedIsPoppedOnlyWhenItStillLeadsTheQueue) {
    // Before the task's first start a request that must stop it waits for that start: the stopped
    // task goes on meanwhile, as a task about to be stopped may.
    attach(1);
    attach(2);
    mpm_event(6, MPM_PAGE_ALL, nullptr);
    ASSERT_TRUE(wait_rendered(2));
    // The task must be done with the event of page 2, or it would stop there on the block below.
    ASSERT_TRUE(wait_until([] { return mpm_main_idle(); }));
    clear_events();
    // The render of page 1 has ended; the task has not yet taken it from the queue.
    block_next(36);
    mpm_request(0, 1);
    ASSERT_TRUE(wait_blocked());
    mpm_request(0, 2);
    // Page 1 again goes behind page 2 and asks for a new task.
    std::thread again([] { mpm_request(0, 1); });
    ASSERT_TRUE(ce::clock::wait_for_timed_waiters(1, tessel::test::kHang.count()));
    go();
    // The old task renders page 2 and page 1: page 2 was not dropped with page 1.
    ASSERT_TRUE(wait_rendered(3));
    ASSERT_TRUE(wait_until([] { return page(2)->state == MPM_IDLE; }));
    mpm_start();
    ASSERT_TRUE(wait_until([] { return mpm_main_ready(); }));
    ce::clock::advance(20);
    again.join();
    EXPECT_EQ(page(1)->state, MPM_IDLE);
}

} // namespace
} // namespace mpmtest
