// Speed of the window manager: messages between two threads through Post/Get/Dispatch and
// through SendMessage, beside a condition-variable ping-pong of two threads (the floor for any
// hand-over between threads); and full-screen repaints shown through the SDL display at scale 2
// (a virtual X server or SDL's dummy driver when there is no display), in frames per second.

#include "tour.h"

#include "ce/kernel.h"
#include "gwe/gdi.h"
#include "gwe/screen.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace {

constexpr UINT kPing = WM_APP + 1, kPong = WM_APP + 2, kStop = WM_APP + 3;

// One round trip: the bench thread hands the turn over and waits until it comes back. Each
// thread sleeps on a condition variable of its own, woken after the lock is released.
void BM_CondVarPingPong(benchmark::State &state) {
    std::mutex m;
    std::condition_variable to_other, to_bench;
    int turn = 0; // 0: the bench thread's, 1: the other's, 2: stop
    std::thread other([&] {
        for (;;) {
            std::unique_lock lk(m);
            to_other.wait(lk, [&] { return turn != 0; });
            if (turn == 2)
                return;
            turn = 0;
            lk.unlock();
            to_bench.notify_one();
        }
    });
    for (auto _ : state) {
        {
            std::lock_guard lk(m);
            turn = 1;
        }
        to_other.notify_one();
        std::unique_lock lk(m);
        to_bench.wait(lk, [&] { return turn == 0; });
    }
    {
        std::lock_guard lk(m);
        turn = 2;
    }
    to_other.notify_one();
    other.join();
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_CondVarPingPong)->UseRealTime();

LRESULT echo_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == kPing) {
        // Post the answer back to the window that asked (lp), or just return for a send.
        if (lp)
            PostMessageW(reinterpret_cast<HWND>(lp), kPong, wp, 0);
        return static_cast<LRESULT>(wp) + 1;
    }
    if (msg == kStop) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

// A thread with a window that answers pings, running its message loop.
struct Echo {
    std::atomic<HWND> hwnd{nullptr};
    HANDLE thread = nullptr;
    Echo() {
        static const bool registered = [] {
            WNDCLASSW wc{};
            wc.lpfnWndProc = echo_proc;
            wc.lpszClassName = u"BenchEcho";
            return RegisterClassW(&wc) != 0;
        }();
        (void)registered;
        thread = CreateThread(
            nullptr, 0,
            [](LPVOID p) -> DWORD {
                auto *self = static_cast<Echo *>(p);
                self->hwnd = CreateWindowExW(0, u"BenchEcho", u"", WS_POPUP, 0, 0, 0, 0, nullptr,
                                             nullptr, nullptr, nullptr);
                MSG m;
                while (GetMessageW(&m, nullptr, 0, 0) > 0)
                    DispatchMessageW(&m);
                DestroyWindow(self->hwnd);
                return 0;
            },
            this, 0, nullptr);
        while (!hwnd)
            std::this_thread::yield();
    }
    ~Echo() {
        PostMessageW(hwnd, kStop, 0, 0);
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
};

void BM_PostGetDispatchRoundTrip(benchmark::State &state) {
    Echo echo;
    HWND mine = CreateWindowExW(0, u"BenchEcho", u"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                nullptr, nullptr);
    MSG m;
    for (auto _ : state) {
        PostMessageW(echo.hwnd, kPing, 1, reinterpret_cast<LPARAM>(mine));
        while (GetMessageW(&m, nullptr, 0, 0) > 0) {
            DispatchMessageW(&m);
            if (m.message == kPong)
                break;
        }
    }
    DestroyWindow(mine);
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_PostGetDispatchRoundTrip)->UseRealTime();

void BM_SendMessageAcrossThreads(benchmark::State &state) {
    Echo echo;
    for (auto _ : state)
        benchmark::DoNotOptimize(SendMessageW(echo.hwnd, kPing, 1, 0));
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_SendMessageAcrossThreads)->UseRealTime();

// --- repaints through the SDL display ---

struct Display {
    bool ok = false;
    Display() {
        if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
            setenv("SDL_VIDEODRIVER", "dummy", 0);
        host::Options o;
        o.display = "sdl";
        o.scale = 2;
        ok = gwe::start_display(o) == "sdl";
    }
    ~Display() { gwe::stop_display(); }
};

// Frames per second as the caller sees them (with the hand-over to the display's thread), and
// as the display's thread spends its time showing them (compose, texture, scaled copy, present).
void report(benchmark::State &state, host::DisplayBackend::Stats before) {
    const auto after = gwe::display().stats();
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    const auto busy = after.busy_us - before.busy_us;
    if (busy > 0)
        state.counters["display_fps"] =
            static_cast<double>(after.frames - before.frames) * 1e6 / static_cast<double>(busy);
}

// The whole screen changed: composed, copied to the texture, drawn scaled and presented.
void BM_FullScreenToSdlTexture(benchmark::State &state) {
    Display d;
    if (!d.ok) {
        state.SkipWithError("no SDL display");
        return;
    }
    const auto before = gwe::display().stats();
    HDC screen = GetDC(nullptr);
    RECT all{0, 0, kScreenWidth, kScreenHeight};
    int i = 0;
    for (auto _ : state) {
        HBRUSH b = CreateSolidBrush(RGB(i & 0xFF, 128, 255 - (i & 0xFF)));
        FillRect(screen, &all, b);
        DeleteObject(b);
        gwe::display().flush();
        ++i;
    }
    ReleaseDC(nullptr, screen);
    report(state, before);
}
BENCHMARK(BM_FullScreenToSdlTexture)->UseRealTime();

// The same with a real page: the tour's drawing page repainted by its window procedure first.
void BM_TourPageRepaintToSdlTexture(benchmark::State &state) {
    Display d;
    if (!d.ok) {
        state.SkipWithError("no SDL display");
        return;
    }
    HWND tour = uitour::create(0);
    const auto before = gwe::display().stats();
    for (auto _ : state) {
        InvalidateRect(tour, nullptr, TRUE);
        UpdateWindow(tour);
        gwe::display().flush();
    }
    DestroyWindow(tour);
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    }
    report(state, before);
}
BENCHMARK(BM_TourPageRepaintToSdlTexture)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
