/*
 * Runs jobs on a dedicated thread with its own hidden window, and injects pen and key input from
 * the test's side. A job travels as a heap object inside a message posted to that window, whose
 * procedure runs it, frees it and lowers a shared count of pending jobs. Each injected event is
 * followed by a settle, so the next one meets the state the last one left. The message spy works
 * apart from this, storing what an observer reports under its own lock for the test to read later.
 */
#include "support/ui/ui.h"

#include "ce/clock.h"
#include "ce/kernel.h"
#include "gwe/gdi.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace tessel::test {

namespace {

// The first goes to the harness window, so a nested loop that dispatches messages runs jobs too.
// The second goes to the thread with no window, and the harness's own loop tests for it.
constexpr UINT kRunJob = WM_APP + 0x3F00;
constexpr UINT kQuit = WM_APP + 0x3F01;

} // namespace

// Allocated by start(), handed over through the message's lparam, and owned by proc() once it
// arrives.
struct Ui::Job {
    std::function<void()> fn;
    std::atomic<bool> done{false};
};

// The wait on the event makes sure window_ is set before any job is posted to it. The event is
// manual-reset and stays signalled.
Ui::Ui() {
    // A function-local static, so that several harnesses in one process register the class just
    // once.
    static const bool registered = [] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = &Ui::proc;
        wc.lpszClassName = u"TesselUiHarness";
        return RegisterClassW(&wc) != 0;
    }();
    (void)registered;
    ready_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    thread_ = CreateThread(nullptr, 0, &Ui::main, this, 0, &tid_);
    WaitForSingleObject(ready_, INFINITE);
    call([] {}); // from here on the thread runs its loop
}

Ui::~Ui() {
    settle();
    PostThreadMessageW(tid_, kQuit, 0, 0);
    // The thread's end takes down what it leaves (a program that failed leaves its frame, whose
    // destruction stops the engine's tasks): that may wait on the clock, which moves meanwhile.
    const bool ended = wait_until([&] { return WaitForSingleObject(thread_, 0) == WAIT_OBJECT_0; },
                                  [] { ce::clock::advance(10); });
    EXPECT_TRUE(ended) << "the user-interface thread ended";
    // Still waits when the timed wait above gave up: the thread uses this object's members, so it
    // must end before they are destroyed.
    WaitForSingleObject(thread_, INFINITE);
    CloseHandle(thread_);
    CloseHandle(ready_);
}

DWORD Ui::main(LPVOID p) {
    auto *self = static_cast<Ui *>(p);
    self->window_ = CreateWindowExW(0, u"TesselUiHarness", u"", WS_POPUP, 0, 0, 0, 0, nullptr,
                                    nullptr, nullptr, self);
    // Must come before the event is set, because proc() reads the owner from here as soon as the
    // first job arrives.
    SetWindowLongPtrW(self->window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    SetEvent(self->ready_);
    MSG m;
    for (;;) {
        const BOOL got = GetMessageW(&m, nullptr, 0, 0);
        if (got == 0) {
            // A WM_QUIT of the code under test: noted, and the harness goes on.
            std::lock_guard lk(self->quits_lock_);
            self->quits_.push_back(m.wParam);
            continue;
        }
        // Asking for a null window keeps a message of the same number sent to some window from
        // ending the loop.
        if (got < 0 || (m.hwnd == nullptr && m.message == kQuit))
            break;
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
    DestroyWindow(self->window_);
    return 0;
}

LRESULT Ui::proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg == kRunJob) {
        // Takes back the ownership that start() released, so the job is freed when this block
        // ends.
        std::unique_ptr<Job> job(reinterpret_cast<Job *>(lparam));
        auto *self = reinterpret_cast<Ui *>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        job->fn();
        // Lowered after the job returns, so a job sitting in a nested loop still counts as
        // pending.
        --self->pending_;
        return 0;
    }
    if (msg == WM_CLOSE)
        return 0; // the harness stays when the code under test closes windows
    return DefWindowProcW(hwnd, msg, wparam, lparam);
}

void Ui::start(std::function<void()> fn) {
    auto job = std::make_unique<Job>();
    job->fn = std::move(fn);
    // Raised before posting, because the other thread may run the job and lower the count at once.
    ++pending_;
    PostMessageW(window_, kRunJob, 0, reinterpret_cast<LPARAM>(job.release()));
}

void Ui::run(std::function<void()> fn) {
    start(std::move(fn));
    settle();
}

// The settle inside run() can return while the job sits in a nested loop, so a flag tells when fn
// has really returned. The flag is shared and fn is copied into the job, so both stay alive if the
// wait gives up and the job ends later.
void Ui::call(const std::function<void()> &fn) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    run([fn, done] {
        fn();
        *done = true;
    });
    EXPECT_TRUE(wait_until([&] { return done->load(); }))
        << "the job did not return on the UI thread";
    settle();
}

// Jobs from start() and call() share the counter, so they hold this false as well.
bool Ui::finished() const {
    return pending_ == 0;
}

std::vector<WPARAM> Ui::quits() const {
    std::lock_guard lk(quits_lock_);
    return quits_;
}

// A time-out is recorded as a non-fatal failure, so the caller carries on after it.
void Ui::settle() {
    EXPECT_TRUE(gwe::wait_until_idle(static_cast<std::uint64_t>(kHang.count())))
        << "the user interface did not settle in " << kHang.count() / 1000
        << " s of real time: a hang";
}

// The first settle lets work already under way finish, and set its timers, before the clock moves.
void Ui::advance(std::uint64_t ms) {
    settle();
    ce::clock::advance(ms);
    settle();
}

void Ui::tap(int x, int y) {
    gwe::inject::stylus_down(x, y);
    settle();
    gwe::inject::stylus_up(x, y);
    settle();
}

void Ui::hold_tap(int x, int y) {
    gwe::inject::stylus_down(x, y, true);
    settle();
    gwe::inject::stylus_up(x, y);
    settle();
}

// Multiplying before dividing keeps rounding from adding up and lands the last move exactly on the
// target: 0 to 10 in 4 steps visits 2, 5, 7 and 10. A step count below 1 still makes one move.
void Ui::drag(POINT from, POINT to, int steps) {
    gwe::inject::stylus_down(from.x, from.y);
    settle();
    steps = std::max(steps, 1);
    for (int i = 1; i <= steps; ++i) {
        gwe::inject::stylus_move(from.x + (to.x - from.x) * i / steps,
                                 from.y + (to.y - from.y) * i / steps);
        settle();
    }
    gwe::inject::stylus_up(to.x, to.y);
    settle();
}

void Ui::press(UINT vk) {
    key_down(vk);
    key_up(vk);
}

void Ui::key_down(UINT vk) {
    gwe::inject::key_down(vk);
    settle();
}

void Ui::key_up(UINT vk) {
    gwe::inject::key_up(vk);
    settle();
}

void Ui::type(std::u16string_view text) {
    gwe::inject::text(text);
    settle();
}

// Settling first lets pending painting finish before the capture.
host::Image Ui::screen() {
    settle();
    return host::to_rgb(gwe::inject::capture());
}

MessageSpy::MessageSpy() {
    id_ = gwe::add_message_observer([this](HWND h, UINT m, WPARAM w, LPARAM l) {
        std::lock_guard lk(lock_);
        if (!watched_.empty() && std::find(watched_.begin(), watched_.end(), h) == watched_.end())
            return;
        entries_.push_back(Entry{h, m, w, l, GetCurrentThreadId()});
    });
}

// The observer holds a pointer to this object, so it has to be removed before the members go.
MessageSpy::~MessageSpy() {
    gwe::remove_message_observer(id_);
}

// Filters later messages; entries already recorded for other windows stay until clear(), which in
// turn keeps the watch list.
void MessageSpy::watch(HWND hwnd) {
    std::lock_guard lk(lock_);
    watched_.push_back(hwnd);
}

std::vector<MessageSpy::Entry> MessageSpy::entries() const {
    std::lock_guard lk(lock_);
    return entries_;
}

std::vector<UINT> MessageSpy::messages(HWND hwnd, std::vector<UINT> only) const {
    std::lock_guard lk(lock_);
    std::vector<UINT> out;
    for (const Entry &e : entries_)
        if (e.hwnd == hwnd &&
            (only.empty() || std::find(only.begin(), only.end(), e.msg) != only.end()))
            out.push_back(e.msg);
    return out;
}

void MessageSpy::clear() {
    std::lock_guard lk(lock_);
    entries_.clear();
}

} // namespace tessel::test
