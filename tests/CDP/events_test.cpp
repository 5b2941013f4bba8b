// User-interface events: posted from any thread, broadcast on the user-interface thread to the
// observers (with the rules for observers attached or detached meanwhile), and the alert set.

#include "CDP/CDP_EventSubject.h"
#include "CDP/CDP_Settings.h"
#include "CDP/CDP_intf.h"
#include "TSK/tsk.h"
#include "TXT/txt.h"
#include "support/device/device.h"

#include "gwe/window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Posted events reach the observers only through here: the low 16 bits of wparam are the event
// code and lparam is the pointer-sized argument. Nothing is broadcast until the thread owning the
// frame pumps its queue, so a test posts first, pumps, and then checks.
LRESULT frame_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg == WM_APP + 6) {
        // What the main frame's handler does.
        CDP_EventSubject::Get()->Broadcast(static_cast<CDP_EventCode>(wparam & 0xFFFF),
                                           static_cast<std::uintptr_t>(lparam));
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wparam, lparam);
}

// The test's thread is the user-interface thread: it owns the main frame and pumps its queue.
class UiEvents : public ::testing::Test {
protected:
    void SetUp() override {
        // A static, so the class is registered once for the whole process; a second RegisterClassW
        // with the same name would fail and stop every later test at the assertion.
        static const bool registered = [] {
            WNDCLASSW wc{};
            wc.lpfnWndProc = frame_proc;
            wc.lpszClassName = u"TestEventFrame";
            return RegisterClassW(&wc) != 0;
        }();
        ASSERT_TRUE(registered);
        txt_init();
        // The alert set outlives a test. An alert 4 left raised by one test would make the next
        // test's raise of 4 silent.
        cdp_alert_reset();
        gwe::clear_message_boxes();
        frame_ = CreateWindowExW(0, u"TestEventFrame", u"Morvex Kez", 0, 0, 0, 240, 320, nullptr,
                                 nullptr, nullptr, nullptr);
        cdp_set_main_wnd(frame_);
    }
    void TearDown() override {
        // The frame is withdrawn before it is destroyed, so that no event is posted to a dead
        // window handle.
        cdp_set_main_wnd(nullptr);
        DestroyWindow(frame_);
        txt_reset();
    }

    static void pump() {
        MSG m;
        // Runs until the queue is empty, so messages posted by a handler during the loop are
        // dispatched too; it does not block when there are none.
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&m);
    }

    tessel::test::Device device_;
    HWND frame_ = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Broadcasts

// Observers named by letters; each notification is logged as the name and the code ("A1"), and
// a script may run for a name and code.
struct World {
    // Guards the log alone, which a detaching thread also writes. The maps have no lock, so a
    // script looks up what its thread needs before starting it.
    std::mutex lock;
    std::string log;
    // A dropped observer leaves a null entry under its letter, so a walk over the map has to test
    // the pointer. The walk goes by letter, not by order of registration.
    std::map<char, std::unique_ptr<CDP_EventObserver>> observers;
    std::map<std::pair<char, CDP_EventCode>, std::function<void()>> scripts;
    std::vector<std::thread> threads;
    HWND frame = nullptr;

    void note(const std::string &s) {
        std::lock_guard hold(lock);
        log += log.empty() ? s : " " + s;
    }
    CDP_EventObserver *make(char name);
    CDP_EventObserver *get(char name) { return observers.at(name).get(); }
    void drop(char name) { observers[name].reset(); }
    std::string take() {
        std::lock_guard hold(lock);
        return std::exchange(log, {});
    }
};

// Building one is enough to register it and destroying it takes it off again; World calls neither
// attach nor detach itself.
class Named : public CDP_EventObserver {
public:
    Named(World &w, char name) : w_(w), name_(name) {}
    // The note is written before the script runs, so whatever a script sets off appears in the log
    // after the notification that caused it.
    void Notify(CDP_EventCode code, std::uintptr_t) override {
        w_.note(std::string(1, name_) + std::to_string(code));
        // A copy: the script may destroy this observer.
        const auto it = w_.scripts.find({name_, code});
        if (it == w_.scripts.end())
            return;
        const std::function<void()> script = it->second;
        // Must stay the last statement: a script may have dropped this very observer, after which
        // no member can be touched.
        script();
    }

private:
    World &w_;
    char name_;
};

CDP_EventObserver *World::make(char name) {
    observers[name] = std::make_unique<Named>(*this, name);
    return observers[name].get();
}

void pump_frame() {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageW(&m);
}

// Each case runs two broadcasts: code 1 with the scripts in place, then code 2 with them removed,
// which shows what the first one left behind in the registration.
struct BroadcastCase {
    const char *name;
    const char *observers; // made in this order before the first broadcast
    void (*scripts)(World &w);
    const char *first;      // the log of broadcast 1 (null: not checked)
    const char *second;     // the log of broadcast 2
    const char *registered; // the observers alive and registered at the end
};

const BroadcastCase kBroadcasts[] = {
    {"in registration order", "AB", [](World &) {}, "A1 B1", "A2 B2", "AB"},
    {"one built inside a Notify gets the same event after the others", "AB",
     [](World &w) {
         w.scripts[{'A', 1}] = [&w] { w.make('C'); };
     },
     "A1 B1 C1", "A2 B2 C2", "ABC"},
    {"one detached inside another's Notify gets nothing more", "ABC",
     [](World &w) {
         w.scripts[{'A', 1}] = [&w] { w.drop('B'); };
     },
     "A1 C1", "A2 C2", "AC"},
    {"one built and detached within the first pass is never notified", "AB",
     [](World &w) {
         // A builds C during its own Notify and B, notified next in the same pass, drops it before
         // its turn comes, so no C1 is logged.
         w.scripts[{'A', 1}] = [&w] { w.make('C'); };
         w.scripts[{'B', 1}] = [&w] { w.drop('C'); };
     },
     "A1 B1", "A2 B2", "AB"},
    {"one built in the first pass and detached in the second is skipped", "A",
     [](World &w) {
         // C and D are both built during A's Notify and wait for the pass after it. C is notified
         // first there and drops D, so D1 must be missing.
         w.scripts[{'A', 1}] = [&w] {
             w.make('C');
             w.make('D');
         };
         w.scripts[{'C', 1}] = [&w] { w.drop('D'); };
     },
     "A1 C1", "A2 C2", "AC"},
    {"detached and attached again: registered once", "AB",
     [](World &w) {
         // Whether B still gets event 1 is left open, hence the null first log. A single B2
         // afterwards shows that it was not entered twice.
         w.scripts[{'A', 1}] = [&w] {
             cdp_observer_detach(w.get('B'));
             cdp_observer_attach(w.get('B'));
         };
     },
     nullptr, "A2 B2", "AB"},
    {"an observer detaching itself in its Notify does not wait", "ABC",
     [](World &w) {
         w.scripts[{'B', 1}] = [&w] { w.drop('B'); };
     },
     "A1 B1 C1", "A2 C2", "AC"},
    {"detached below its own Notify, in a nested broadcast, without waiting", "AB",
     [](World &w) {
         // A's Notify for 1 is still on the stack when the inner loop broadcasts 2. B then
         // detaches A on that same thread, where waiting for A's Notify to end would never finish.
         // The outer broadcast resumes with B1. A is detached but not destroyed, so it is still in
         // the map at the end, only unregistered.
         w.scripts[{'A', 1}] = [&w] {
             PostMessageW(w.frame, WM_APP + 6, 2, 0);
             pump_frame(); // a nested message loop
         };
         w.scripts[{'B', 2}] = [&w] { cdp_observer_detach(w.get('A')); };
     },
     "A1 A2 B2 B1", "B2", "B"},
    {"a detach from another thread waits until the Notify running ends", "A",
     [](World &w) {
         w.scripts[{'A', 1}] = [&w] {
             CDP_EventObserver *a = w.get('A');
             // Shared and captured by value because the thread sets it after this script, and its
             // locals, are gone.
             auto done = std::make_shared<std::atomic<bool>>(false);
             w.threads.emplace_back([&w, a, done] {
                 cdp_observer_detach(a);
                 *done = true;
                 w.note("T");
             });
             // Waits until the detach has really begun; the 20000 yields that follow then give it
             // ample chance to return too soon. A correct detach returns only after this Notify
             // ends, which puts T after A1 with no "returned-early".
             while (!CDP_EventSubject::Get()->IsPendingRemoval(a))
                 std::this_thread::yield();
             for (int i = 0; i < 20000; ++i) {
                 if (*done) {
                     w.note("returned-early");
                     break;
                 }
                 std::this_thread::yield();
             }
         };
     },
     "A1 T", "", ""},
};

TEST_F(UiEvents, BroadcastsFollowTheRulesForObserversAttachedAndDetachedMeanwhile) {
    for (const BroadcastCase &c : kBroadcasts) {
        SCOPED_TRACE(c.name);
        World w;
        w.frame = frame_;
        for (const char *n = c.observers; *n; ++n)
            w.make(*n);
        c.scripts(w);

        cdp_post_event(1, 0);
        pump();
        // The join comes before the log is read, or the T of the detaching thread could be missed.
        for (std::thread &t : w.threads)
            t.join();
        w.threads.clear();
        const std::string first = w.take();
        if (c.first) {
            EXPECT_EQ(first, c.first);
        }
        w.scripts.clear();
        cdp_post_event(2, 0);
        pump();
        EXPECT_EQ(w.take(), c.second);

        std::string registered;
        for (const auto &[name, o] : w.observers)
            if (o && CDP_EventSubject::Get()->IsRegistered(o.get()))
                registered += name;
        EXPECT_EQ(registered, c.registered);
    }
}

// The exception passes out through Notify and Broadcast, which is called directly here rather than
// through the window procedure. The subject must still leave its broadcasting state and complete
// B's removal: C is registered at once, and event 2 reaches A and C only.
TEST_F(UiEvents, ANotifyEndingInAFatalAssertionStillEndsItsBroadcast) {
    World w;
    w.make('A');
    w.make('B');
    w.scripts[{'A', 1}] = [&w] {
        w.drop('B');
        tsk_assert_fail(__FILE__, __LINE__);
    };
    EXPECT_THROW(CDP_EventSubject::Get()->Broadcast(1, 0), tsk_exception);
    w.scripts.clear();
    EXPECT_TRUE(CDP_EventSubject::Get()->IsRegistered(w.make('C'))) << "no broadcast runs";
    // Discards the A1 logged before the throw.
    w.take();
    CDP_EventSubject::Get()->Broadcast(2, 0);
    EXPECT_EQ(w.take(), "A2 C2");
}

TEST_F(UiEvents, EachPostingThreadKeepsItsOrder) {
    struct Recorder : CDP_EventObserver {
        std::vector<std::uintptr_t> args;
        void Notify(CDP_EventCode code, std::uintptr_t arg) override {
            if (code == CDP_EVT_RCVR_DATA)
                args.push_back(arg);
        }
    } recorder;
    constexpr int kThreads = 4, kEach = 300;
    std::vector<std::thread> posters;
    for (std::uintptr_t t = 0; t < kThreads; ++t)
        posters.emplace_back([t] {
            // The thread goes in the upper 32 bits and the counter in the lower: item 5 of thread
            // 2 is 0x200000005. An argument cut to 32 bits would lose the thread.
            for (std::uintptr_t i = 0; i < kEach; ++i)
                cdp_post_event(CDP_EVT_RCVR_DATA, t << 32 | i); // the argument is pointer-sized
        });
    for (std::thread &p : posters)
        p.join();
    pump();
    ASSERT_EQ(recorder.args.size(), std::size_t{kThreads * kEach});
    // The next counter expected from each thread. Threads may interleave freely; only a gap,
    // repeat or swap within one thread fails.
    std::uintptr_t next[kThreads] = {};
    for (std::uintptr_t a : recorder.args) {
        const std::uintptr_t t = a >> 32;
        ASSERT_LT(t, std::uintptr_t{kThreads});
        EXPECT_EQ(a & 0xFFFFFFFF, next[t]++) << "thread " << t;
    }
}

// ---------------------------------------------------------------------------------------------
// Alerts

struct AlertEvents : CDP_EventObserver {
    std::vector<std::pair<CDP_EventCode, std::uintptr_t>> seen;
    void Notify(CDP_EventCode code, std::uintptr_t arg) override { seen.emplace_back(code, arg); }
};
using Seen = std::vector<std::pair<CDP_EventCode, std::uintptr_t>>;

// Code 9 reports a raise and 10 a clear, each with the alert number, and only when the set
// changes: the second raise and second clear of 4 post nothing.
TEST_F(UiEvents, AlertsAreRaisedAndClearedOnce) {
    AlertEvents events;
    cdp_alert(4);
    cdp_alert(4); // already raised
    cdp_alert_clear(4);
    cdp_alert_clear(4); // not raised
    cdp_alert(4);
    cdp_alert(35); // the second word of the set
    // 35 is bit 3 of the second 32-bit word, so clearing 3, which was never raised, would wrongly
    // report a clear if the words were mixed up.
    cdp_alert_clear(3);
    cdp_alert(63);
    pump();
    EXPECT_EQ(events.seen, (Seen{{9, 4}, {10, 4}, {9, 4}, {9, 35}, {9, 63}}));
    EXPECT_THROW(cdp_alert(64), tsk_exception) << "it would index past the set";
    EXPECT_THROW(cdp_alert_clear(200), tsk_exception);
}

TEST_F(UiEvents, AlertsTwoAndFourteenShowTheirBoxAtEveryRaise) {
    AlertEvents events;
    cdp_alert(2);
    cdp_alert(2);
    cdp_alert(14);
    pump();
    EXPECT_TRUE(events.seen.empty()) << "never recorded, nothing broadcast";
    const auto boxes = gwe::message_boxes();
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[0].text, u"Detail Maps Don't Support Routing");
    EXPECT_EQ(boxes[0].caption, u"Morvex Kez");
    EXPECT_EQ(boxes[0].type, UINT{MB_OK | MB_ICONEXCLAMATION});
    EXPECT_EQ(boxes[1].text, boxes[0].text);
    EXPECT_EQ(boxes[2].text, u"Too Many Maps on Data Card");
    EXPECT_EQ(gwe::message_beeps().size(), 3u) << "with the beep";
}

TEST_F(UiEvents, AnAlertBoxRaisedElsewhereWaitsForTheUserInterfaceThreadAndStallsNoOne) {
    AlertEvents events;
    // Alert 4 is raised and its event dropped beforehand, so that the other thread's clear has
    // something to change and is the only event left to see.
    cdp_alert(4);
    pump();
    events.seen.clear();
    // One task raises alert 2 while another clears alert 4; neither waits for a box.
    std::thread raiser([] { cdp_alert(2); });
    std::thread clearer([] { cdp_alert_clear(4); });
    // Both joins come before any pumping, so a raise that waited for its box would hang here.
    raiser.join();
    clearer.join();
    EXPECT_TRUE(gwe::message_boxes().empty()) << "not shown on the raising thread";
    pump();
    ASSERT_EQ(gwe::message_boxes().size(), 1u);
    EXPECT_EQ(gwe::message_boxes()[0].text, u"Detail Maps Don't Support Routing");
    EXPECT_EQ(events.seen, (Seen{{10, 4}})) << "the box's request reaches no observer";
}

TEST_F(UiEvents, EventZeroIsNotedEvenWithoutAMainFrame) {
    AlertEvents events;
    cdp_set_main_wnd(nullptr);
    // The post fails for want of a frame, yet the event is noted. It is not kept for later: no
    // code 0 is seen once the frame is back.
    EXPECT_FALSE(cdp_post_event(0, 0));
    EXPECT_TRUE(cdp_event0_posted());
    cdp_set_main_wnd(frame_);
    EXPECT_TRUE(cdp_post_event(19, 5));
    cdp_post_event_19(1);
    // The 9 does not travel with the event; observers get 16 with argument 0.
    cdp_post_event_16_arg(9);
    pump();
    EXPECT_EQ(events.seen, (Seen{{19, 5}, {19, 1}, {16, 0}}));
}

// ---------------------------------------------------------------------------------------------
// Wait cursor

std::vector<int> g_cursor_ops;

// The recorded operations are 1 when the count leaves 0 and -1 when it returns there; the nested
// Begin and End record nothing. The 0 comes from cdp_main_wnd_virtual while the outer level is
// still open.
TEST_F(UiEvents, TheWaitCursorCountsAndAnAlertBoxEndsOneLevel) {
    g_cursor_ops.clear();
    cdp_set_wait_cursor_op([](int code) { g_cursor_ops.push_back(code); });
    {
        CDP_WaitCursor outer;
        CDP_WaitCursor::Begin();
        CDP_WaitCursor::End();
        EXPECT_EQ(g_cursor_ops, std::vector<int>{1}) << "kept until the last End";
        cdp_main_wnd_virtual();
    }
    EXPECT_EQ(g_cursor_ops, (std::vector<int>{1, 0, -1}));
    CDP_WaitCursor::End(); // without a Begin: nothing
    CDP_WaitCursor::Begin();
    // The box ends the level begun just above, giving the -1 without an End. The next Begin
    // records 1 again, which it does only from a count of 0.
    cdp_alert(14);
    EXPECT_EQ(g_cursor_ops, (std::vector<int>{1, 0, -1, 1, -1}));
    CDP_WaitCursor::Begin();
    EXPECT_EQ(g_cursor_ops.back(), 1) << "the count went back to 0";
    CDP_WaitCursor::End();
    // The operation is process-wide, so it is removed to keep later tests from writing to this
    // log.
    cdp_set_wait_cursor_op(nullptr);
}

} // namespace
