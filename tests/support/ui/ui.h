// The user-interface harness: a fresh device with the virtual clock and a headless screen, and a
// UI thread owned by the harness that runs the code under test (ui.run([&] { dlg.DoModal(); })),
// so that the test can inject input while that code sits in a message loop.
//
// settle() waits until every thread that fetches messages waits with nothing to do (it never
// moves the clock); advance(ms) moves the clock from one due time to the next, settling after
// each step.
#pragma once

#include "support/device/device.h"

#include "gwe/inject.h"
#include "gwe/window.h"
#include "host/image.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

namespace tessel::test {

class Ui {
public:
    Ui();
    ~Ui();
    Ui(const Ui &) = delete;
    Ui &operator=(const Ui &) = delete;

    // Runs fn on the UI thread and returns once it has returned or the thread waits for
    // messages inside it (a nested loop).
    void run(std::function<void()> fn);
    // Gives fn to the UI thread and returns at once (for code that blocks the thread).
    void start(std::function<void()> fn);
    // Runs fn on the UI thread and returns when it has returned.
    void call(const std::function<void()> &fn);
    // True when every job given to run() has returned.
    bool finished() const;
    // The codes of the WM_QUIT messages that reached the harness's own loop.
    std::vector<WPARAM> quits() const;
    DWORD thread_id() const { return tid_; }

    void settle();
    void advance(std::uint64_t ms);

    void tap(int x, int y);
    // A tap-and-hold made with the hold flag (the right mouse button).
    void hold_tap(int x, int y);
    // Pen down, moved to `to` in `steps` steps, pen up.
    void drag(POINT from, POINT to, int steps = 4);
    void press(UINT vk);
    void key_down(UINT vk);
    void key_up(UINT vk);
    void type(std::u16string_view text);

    host::Image screen();
    Device &device() { return device_; }

private:
    struct Job;
    static DWORD main(LPVOID self);
    static LRESULT proc(HWND, UINT, WPARAM, LPARAM);

    Device device_;
    HANDLE thread_ = nullptr;
    HANDLE ready_ = nullptr;
    DWORD tid_ = 0;
    HWND window_ = nullptr;
    std::atomic<int> pending_{0};
    mutable std::mutex quits_lock_;
    std::vector<WPARAM> quits_;
};

// Records the calls of window procedures: of the watched windows, or of all when none is watched.
class MessageSpy {
public:
    struct Entry {
        HWND hwnd;
        UINT msg;
        WPARAM wparam;
        LPARAM lparam;
        DWORD thread;
    };

    MessageSpy();
    ~MessageSpy();
    MessageSpy(const MessageSpy &) = delete;
    MessageSpy &operator=(const MessageSpy &) = delete;

    void watch(HWND hwnd);
    std::vector<Entry> entries() const;
    // The messages that reached `hwnd`, in order; only those in `only` when it is not empty.
    std::vector<UINT> messages(HWND hwnd, std::vector<UINT> only = {}) const;
    void clear();

private:
    mutable std::mutex lock_;
    std::vector<HWND> watched_;
    std::vector<Entry> entries_;
    int id_ = 0;
};

} // namespace tessel::test
