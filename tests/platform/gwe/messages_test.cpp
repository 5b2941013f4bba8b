// Message queues: retrieval order, posting from many threads, dead targets, the queue limit,
// sends across threads, nested loops and WM_QUIT.

#include "support/ui/ui.h"
#include "support/ui/window.h"

#include "ce/clock.h"
#include "ce/kernel.h"
#include "host/log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using tessel::test::create_window;
using tessel::test::Handler;
using tessel::test::MessageSpy;
using tessel::test::Ui;
using tessel::test::WindowParams;

namespace {

// Two numbers in the application range, so a handler or spy can tell by the message alone whether
// it came by a send or by a post.
constexpr UINT kSent = WM_APP + 1, kPosted = WM_APP + 2;

// The sources are raised in nearly the reverse of the wanted order: timer, paint, stylus, post,
// send. A queue that simply kept arrival order would give WM_TIMER first and fail.
TEST(Messages, SentPostedInputPaintTimerInThatOrder) {
    Ui ui;
    HWND w = nullptr;
    ui.call([&] { w = create_window(WindowParams{}); });
    MessageSpy spy;
    spy.watch(w);

    // Everything arrives while the UI thread is busy.
    HANDLE gate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE busy = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ui.start([&] {
        SetEvent(busy);
        WaitForSingleObject(gate, INFINITE);
    });
    // Nothing may be raised before the UI thread is parked inside the callback. Otherwise its loop
    // could fetch the first items one by one, and the order would depend on timing.
    WaitForSingleObject(busy, INFINITE);
    ASSERT_EQ(SetTimer(w, 7, 10, nullptr), 7u);
    // 20 ms is past the 10 ms period, so the timer is already due when the gate opens and competes
    // with the other sources.
    ce::clock::advance(20);
    InvalidateRect(w, nullptr, FALSE);
    gwe::inject::stylus_down(20, 20);
    gwe::inject::stylus_up(20, 20);
    PostMessageW(w, kPosted, 0, 0);
    // SendNotifyMessageW returns without waiting for another thread's window. SendMessageW would
    // block here for good, because the gate that frees the UI thread opens on the next line.
    SendNotifyMessageW(w, kSent, 0, 0);
    SetEvent(gate);
    ui.settle();
    CloseHandle(gate);
    CloseHandle(busy);

    // The list serves twice: as the filter that keeps creation and other messages out, and as the
    // expected order.
    const std::vector<UINT> want{kSent, kPosted, WM_LBUTTONDOWN, WM_LBUTTONUP, WM_PAINT, WM_TIMER};
    EXPECT_EQ(spy.messages(w, want), want);
    ui.call([&] { DestroyWindow(w); });
}

TEST(Messages, PostsFromManyThreadsKeepEachThreadsOrder) {
    Ui ui;
    std::vector<std::pair<WPARAM, LPARAM>> got;
    HWND w = nullptr;
    ui.call([&] {
        // The handler runs on the UI thread alone, so `got` needs no lock. The test reads it after
        // the posters are joined and the queue has settled.
        w = create_window(WindowParams{},
                          [&](HWND, UINT m, WPARAM wp, LPARAM lp) -> std::optional<LRESULT> {
                              if (m == kPosted)
                                  got.emplace_back(wp, lp);
                              return std::nullopt;
                          });
    });
    // 4 x 300 = 1200 messages stay well under the 10000 that a queue accepts, so no post is
    // refused for lack of room.
    constexpr int kThreads = 4, kEach = 300;
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t)
        posters.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i)
                ASSERT_TRUE(PostMessageW(w, kPosted, static_cast<WPARAM>(t), i));
        });
    for (auto &p : posters)
        p.join();
    ui.settle();
    ASSERT_EQ(got.size(), static_cast<std::size_t>(kThreads * kEach));
    // `next[t]` is the index expected next from thread t. Threads may interleave freely: (0,0),
    // (1,0), (0,1) passes, while (0,1) before (0,0) fails.
    std::vector<LPARAM> next(kThreads, 0);
    for (auto [t, i] : got)
        EXPECT_EQ(i, next[t]++) << "thread " << t;
    ui.call([&] { DestroyWindow(w); });
}

TEST(Messages, DeadTargetsRefuseAndTheirQueuedMessagesAreDropped) {
    Ui ui;
    int delivered = 0;
    HWND w = nullptr;
    const Handler count = [&](HWND, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (m == kPosted)
            ++delivered;
        return std::nullopt;
    };
    ui.call([&] { w = create_window(WindowParams{}, count); });
    // Post, timer and destruction share one callback, so the UI thread has no chance to fetch the
    // message while the window is still alive.
    ui.call([&] {
        PostMessageW(w, kPosted, 0, 0);
        SetTimer(w, 1, 5, nullptr);
        DestroyWindow(w);
    });
    ui.advance(50);
    EXPECT_EQ(delivered, 0);

    struct Case {
        const char *what;
        std::function<bool()> call;
    } cases[] = {
        {"post", [&] { return PostMessageW(w, kPosted, 0, 0) == FALSE; }},
        {"timer", [&] { return SetTimer(w, 1, 10, nullptr) == 0; }},
        {"send", [&] { return SendMessageW(w, kSent, 0, 0) == 0; }},
        {"destroy", [&] { return DestroyWindow(w) == FALSE; }},
    };
    for (const Case &c : cases) {
        // Clearing the error first proves that the code read afterwards was set by this call and
        // not left by the case before.
        SetLastError(0);
        EXPECT_TRUE(c.call()) << c.what;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE) << c.what;
    }
    // A later window never answers to the dead one's handle.
    HWND later = nullptr;
    // A new window is made right after the old one died, when a reused handle value would be most
    // likely to show up.
    ui.call([&] { later = create_window(WindowParams{}); });
    EXPECT_NE(later, w);
    EXPECT_FALSE(IsWindow(w));
    EXPECT_TRUE(IsWindow(later));
    ui.call([&] { DestroyWindow(later); });
}

TEST(Messages, AFullQueueRefusesPostsAndSaysSoOnce) {
    int lines = 0;
    // The hook counts log lines about a full queue. It holds a reference to the local `lines`, so
    // it has to be removed before the test returns.
    host::set_log_hook([&](std::string_view l) {
        if (l.find("is full") != std::string_view::npos)
            ++lines;
    });
    HWND w = create_window(WindowParams{WS_POPUP}); // this thread never fetches
    // The index travels in lParam, so the message taken out later can be recognised as the oldest
    // one.
    for (int i = 0; i < 10000; ++i)
        ASSERT_TRUE(PostMessageW(w, kPosted, 0, i)) << i;
    for (int i = 0; i < 3; ++i) {
        SetLastError(0);
        EXPECT_FALSE(PostMessageW(w, kPosted, 0, 0));
        EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_QUOTA);
    }
    // Three posts were refused but one line was logged.
    EXPECT_EQ(lines, 1);
    MSG m;
    // Taking one message out yields lParam 0, the first post, and frees exactly the slot that the
    // next post fills.
    ASSERT_TRUE(PeekMessageW(&m, w, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.lParam, 0);
    EXPECT_TRUE(PostMessageW(w, kPosted, 0, 0)) << "room again";
    host::set_log_hook(nullptr);
    DestroyWindow(w);
    // 10000 - 1 + 1 = 10000 messages were still queued for the window when it was destroyed.
    EXPECT_FALSE(PeekMessageW(&m, w, 0, 0, PM_REMOVE)) << "dropped with the window";
}

TEST(Messages, SendsAcrossThreadsMutualReentrantAndDying) {
    Ui ui;
    // This thread's window answers the UI window's send while this thread waits for its own.
    HWND mine = create_window(WindowParams{WS_POPUP},
                              [](HWND, UINT m, WPARAM wp, LPARAM) -> std::optional<LRESULT> {
                                  if (m == kSent)
                                      return static_cast<LRESULT>(wp) * 10;
                                  return std::nullopt;
                              });
    HWND theirs = nullptr;
    DWORD ran_on = 0;
    // The handler picks its path by wParam. 0 sends 4 to `mine`, which answers 4 x 10 = 40, and
    // adds 2. 1 and 2 send the next number to the same window and add 1. 3 ends the chain with
    // 100.
    ui.call([&] {
        theirs = create_window(
            WindowParams{WS_POPUP},
            [&](HWND self, UINT m, WPARAM wp, LPARAM) -> std::optional<LRESULT> {
                if (m != kSent)
                    return std::nullopt;
                ran_on = GetCurrentThreadId();
                if (wp == 0)
                    return SendMessageW(mine, kSent, 4, 0) + 2; // back to the sender: 42
                if (wp < 3)
                    return SendMessageW(self, kSent, wp + 1, 0) + 1; // re-entrant on its own thread
                return 100;
            });
    });
    // This thread is blocked in its own send while the UI thread sends back to it. Unless a
    // waiting sender serves incoming sends, both threads would wait for each other forever.
    EXPECT_EQ(SendMessageW(theirs, kSent, 0, 0), 42);
    EXPECT_EQ(ran_on, ui.thread_id());
    // 1 calls 2, 2 calls 3, and 3 gives 100; the two outer levels add 1 each, which makes 102.
    EXPECT_EQ(SendMessageW(theirs, kSent, 1, 0), 102);

    // A send to a thread that ends before it fetches returns 0.
    struct Doomed {
        HANDLE made = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        std::atomic<HWND> hwnd{nullptr};
    } d;
    HANDLE t = CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
            auto *d = static_cast<Doomed *>(p);
            // Answering 5 to everything lets creation succeed, since that is not -1, and would
            // show up in `answer` if the send were delivered after all.
            d->hwnd = create_window(
                WindowParams{WS_POPUP},
                [](HWND, UINT, WPARAM, LPARAM) -> std::optional<LRESULT> { return 5; });
            SetEvent(d->made);
            WaitForSingleObject(d->go, INFINITE);
            return 0; // ends without fetching: its window dies with it
        },
        &d, 0, nullptr);
    WaitForSingleObject(d.made, INFINITE);
    // Starts at -1, so the 0 checked later must have come from the send.
    std::atomic<LRESULT> answer{-1};
    std::thread sender([&] { answer = SendMessageW(d.hwnd, kSent, 0, 0); });
    // Most often the send is waiting in the queue when the thread ends; either way it gives 0.
    for (int i = 0; i < 100000 && gwe::wait_until_idle(0); ++i)
        std::this_thread::yield();
    // The event has to be set before the join: the sender may be blocked until the doomed thread
    // ends, and that thread waits for this event.
    SetEvent(d.go);
    sender.join();
    WaitForSingleObject(t, INFINITE);
    EXPECT_EQ(answer, 0);
    EXPECT_FALSE(IsWindow(d.hwnd));
    for (HANDLE h : {t, d.made, d.go})
        CloseHandle(h);
    ui.call([&] { DestroyWindow(theirs); });
    DestroyWindow(mine);
}

// DestroyWindow delivers both end messages before it returns, so they stand in `heard` ahead of
// the IsWindow result, 0. The handler then still finishes, and its 9 reaches the sender although
// the window is gone.
TEST(Messages, AWindowDestroyedInItsOwnHandlerHearsTheEndOnce) {
    Ui ui;
    std::vector<UINT> heard;
    HWND w = nullptr;
    ui.call([&] {
        w = create_window(WindowParams{},
                          [&](HWND self, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
                              if (m == WM_DESTROY || m == WM_NCDESTROY)
                                  heard.push_back(m);
                              if (m == kSent) {
                                  DestroyWindow(self);
                                  DestroyWindow(self); // a second call changes nothing
                                  heard.push_back(IsWindow(self) ? 1 : 0);
                                  return 9;
                              }
                              return std::nullopt;
                          });
    });
    EXPECT_EQ(SendMessageW(w, kSent, 0, 0), 9);
    EXPECT_EQ(heard, (std::vector<UINT>{WM_DESTROY, WM_NCDESTROY, 0}));
}

TEST(Messages, NestedLoopsDispatchEverythingAndPassWmQuitOn) {
    Ui ui;
    std::vector<std::string> seen;
    HWND a = nullptr, b = nullptr;
    bool done = false;
    bool nested_result = true;
    // Builds a handler that tags its entries with a window's name. `who` is captured by value
    // because the handler outlives the call to `record`; `seen` belongs to the test and is
    // captured by reference.
    const auto record = [&](const char *who) {
        return [&, who](HWND, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
            if (m == kPosted)
                seen.push_back(std::string(who) + " posted");
            if (m == WM_TIMER)
                seen.push_back(std::string(who) + " timer");
            return std::nullopt;
        };
    };
    ui.call([&] {
        a = create_window(WindowParams{WS_POPUP}, record("a"));
        b = create_window(WindowParams{WS_POPUP}, record("b"));
    });
    // `run` is used because the callback stays inside the nested loop, and the test has to go on
    // posting meanwhile. `done` stays false throughout, so WM_QUIT is what ends that loop.
    ui.run([&] {
        SetTimer(b, 1, 30, nullptr);
        nested_result = gwe::run_modal([&] { return done; });
    });
    EXPECT_FALSE(ui.finished()) << "the loop waits";
    PostMessageW(a, kPosted, 0, 0);
    ui.advance(30);
    // The post went to one window and the timer belongs to the other, so the nested loop serves
    // the whole thread and not a single window.
    EXPECT_EQ(seen, (std::vector<std::string>{"a posted", "b timer"}));

    // A WM_QUIT posted to a window ends the nested loop and is posted again for the outer one.
    PostMessageW(a, WM_QUIT, 3, 0);
    ui.settle();
    // `nested_result` began as true, so false is the nested loop's own answer. The outer loop then
    // sees the same exit code, 3.
    EXPECT_FALSE(nested_result);
    EXPECT_TRUE(ui.finished());
    EXPECT_EQ(ui.quits(), std::vector<WPARAM>{3});
    ui.call([&] {
        DestroyWindow(a);
        DestroyWindow(b);
    });
}

// The codes 4 and 6 differ, so a WM_QUIT left over from the first case could not pass for the
// second. The null window filter lets GetMessageW take both the thread's quit and the one posted
// to a window.
TEST(Messages, GetMessageAnswersZeroForWmQuitAndAWindowsOwnQuit) {
    HWND w = create_window(WindowParams{WS_POPUP});
    struct Case {
        const char *what;
        std::function<void()> post;
        WPARAM code;
    } cases[] = {{"thread", [] { PostQuitMessage(4); }, 4},
                 {"window", [&] { PostMessageW(w, WM_QUIT, 6, 0); }, 6}};
    for (const Case &c : cases) {
        c.post();
        MSG m;
        EXPECT_EQ(GetMessageW(&m, nullptr, 0, 0), FALSE) << c.what;
        EXPECT_EQ(m.message, WM_QUIT) << c.what;
        EXPECT_EQ(m.wParam, c.code) << c.what;
    }
    DestroyWindow(w);
}

} // namespace
