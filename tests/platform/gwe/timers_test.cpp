// Timers on the virtual clock: ids, replacement, the shortest period, missed periods, and a
// redraw cycle that re-arms its timer while it paints.

#include "support/ui/ui.h"
#include "support/ui/window.h"

#include "ce/clock.h"
#include "ce/kernel.h"

#include <gtest/gtest.h>

using tessel::test::create_window;
using tessel::test::Ui;
using tessel::test::WindowParams;

namespace {

// A window that notes the clock at each WM_TIMER, by timer id.
struct Ticks {
    std::map<UINT_PTR, std::vector<std::uint64_t>> at;
    HWND w = nullptr;
    void make() {
        w = create_window(WindowParams{WS_POPUP},
                          [this](HWND, UINT m, WPARAM wp, LPARAM) -> std::optional<LRESULT> {
                              if (m == WM_TIMER)
                                  at[wp].push_back(ce::clock::now_ms());
                              return std::nullopt;
                          });
    }
};

TEST(Timers, SettingAgainReplacesThePeriodAndRestartsTheCount) {
    Ui ui;
    Ticks t;
    ui.call([&] { t.make(); });
    const std::uint64_t t0 = ce::clock::now_ms();
    EXPECT_EQ(SetTimer(t.w, 5, 100, nullptr), 5u)
        << "set from another thread, runs on the window's";
    ui.advance(60);
    EXPECT_EQ(SetTimer(t.w, 5, 100, nullptr), 5u);
    ui.advance(150);
    EXPECT_EQ(t.at[5], (std::vector<std::uint64_t>{t0 + 160}));
    SetTimer(t.w, 5, 30, nullptr);
    ui.advance(100);
    EXPECT_EQ(t.at[5], (std::vector<std::uint64_t>{t0 + 160, t0 + 240, t0 + 270, t0 + 300}));
    EXPECT_TRUE(KillTimer(t.w, 5));
    EXPECT_FALSE(KillTimer(t.w, 5));
    ui.advance(100);
    EXPECT_EQ(t.at[5].size(), 4u);
    ui.call([&] { DestroyWindow(t.w); });
}

TEST(Timers, TheShortestPeriodIsOneMillisecondAndMissedPeriodsAreNotCaughtUp) {
    Ui ui;
    Ticks t;
    ui.call([&] { t.make(); });
    const std::uint64_t t0 = ce::clock::now_ms();
    SetTimer(t.w, 8, 1, nullptr);
    SetTimer(t.w, 9, 0, nullptr); // 0 means 1 ms
    ui.advance(3);
    EXPECT_EQ(t.at[8], (std::vector<std::uint64_t>{t0 + 1, t0 + 2, t0 + 3}));
    EXPECT_EQ(t.at[9], t.at[8]);
    KillTimer(t.w, 9);

    // The thread is busy for 50 ms: one WM_TIMER when it comes back, the next 1 ms after that.
    HANDLE gate = CreateEventW(nullptr, TRUE, FALSE, nullptr),
           busy = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ui.start([&] {
        SetEvent(busy);
        WaitForSingleObject(gate, INFINITE);
    });
    WaitForSingleObject(busy, INFINITE);
    ce::clock::advance(50);
    SetEvent(gate);
    ui.settle();
    EXPECT_EQ(t.at[8].size(), 4u);
    EXPECT_EQ(t.at[8].back(), t0 + 53);
    ui.advance(1);
    EXPECT_EQ(t.at[8].back(), t0 + 54);
    CloseHandle(gate);
    CloseHandle(busy);
    ui.call([&] { DestroyWindow(t.w); });
}

TEST(Timers, ARedrawCycleReArmsItsTimerWhilePainting) {
    // As a map view does it: every paint (re)starts a 500-ms timer whose expiry posts a redraw
    // request to the window itself, which invalidates and updates at once.
    Ui ui;
    std::vector<std::uint64_t> paints;
    HWND w = nullptr;
    ui.call([&] {
        w = create_window(WindowParams{WS_POPUP | WS_VISIBLE, 0, {0, 0, 50, 50}},
                          [&](HWND h, UINT m, WPARAM wp, LPARAM) -> std::optional<LRESULT> {
                              switch (m) {
                              case WM_ERASEBKGND:
                                  return 1; // everything comes from the paint
                              case WM_PAINT: {
                                  PAINTSTRUCT ps;
                                  BeginPaint(h, &ps);
                                  paints.push_back(ce::clock::now_ms());
                                  KillTimer(h, 11);
                                  SetTimer(h, 11, 500, nullptr);
                                  EndPaint(h, &ps);
                                  return 0;
                              }
                              case WM_TIMER:
                                  if (wp == 11) {
                                      KillTimer(h, 11);
                                      PostMessageW(h, WM_APP, 0, 0);
                                  }
                                  return 0;
                              case WM_APP:
                                  InvalidateRect(h, nullptr, TRUE);
                                  UpdateWindow(h);
                                  return 0;
                              default:
                                  return std::nullopt;
                              }
                          });
    });
    ASSERT_EQ(paints.size(), 1u);
    const std::uint64_t t0 = paints[0];
    ui.advance(1600);
    EXPECT_EQ(paints, (std::vector<std::uint64_t>{t0, t0 + 500, t0 + 1000, t0 + 1500}));
    ui.call([&] { DestroyWindow(w); });
}

} // namespace
