// The transfer's progress window: its place and controls, its picture in the middle of a
// transfer, and how often its text follows the bytes.

#include "Sundrel/StatusWindow.h"

#include "support/golden.h"
#include "support/ui/ui.h"

#include <gtest/gtest.h>

using tessel::test::Ui;

namespace {

std::u16string text_of(CWnd &w) {
    WCHAR buf[80] = {};
    ::GetWindowTextW(w.m_hWnd, buf, 80);
    return buf;
}

} // namespace

TEST(StatusWindow, PlacedOnTheScreenAndDrawnMidTransfer) {
    Ui ui;
    CStatusWindow *w = nullptr;
    ui.call([&] {
        w = new CStatusWindow;
        ASSERT_TRUE(w->CreateWindowed());
    });
    RECT r{};
    ::GetWindowRect(w->m_hWnd, &r);
    // 240 x 320: left 0.1 W, top 0.33 H, 0.8 W wide, 0.25 H high.
    EXPECT_EQ(r.left, 24);
    EXPECT_EQ(r.top, 105);
    EXPECT_EQ(r.right - r.left, 192);
    EXPECT_EQ(r.bottom - r.top, 80);
    EXPECT_EQ(text_of(w->Status()), u"Map Transfer");
    EXPECT_EQ(text_of(*w), u"Plexaro transfer");
    ui.call([&] { w->ShowProgress(1234567, 5120000); });
    ui.settle();
    EXPECT_EQ(text_of(w->Status()), u"1200 KB of 5000 KB written");
    EXPECT_EQ(w->Progress().GetPos(), 24);
    EXPECT_GOLDEN("sundrel_progress", golden::crop(ui.screen(), r.left, r.top, r.right, r.bottom));
    ui.call([&] { w->DestroyWindow(); });
}

// Steps of 8192 bytes rewrite the text every 13th call (101 KB); the bar only moves forward
// and a total of 0 changes nothing.
TEST(StatusWindow, TextFollowsInStepsOf101KilobytesAndTheBarOnlyForward) {
    Ui ui;
    CStatusWindow *w = nullptr;
    ui.call([&] {
        w = new CStatusWindow;
        ASSERT_TRUE(w->CreateWindowed());
    });
    std::vector<int> rewrites;
    ui.call([&] {
        std::u16string last = text_of(w->Status());
        for (int call = 1; call <= 40; ++call) {
            w->ShowProgress(static_cast<std::uint32_t>(call) * 8192, 5120000);
            const std::u16string now = text_of(w->Status());
            if (now != last)
                rewrites.push_back(call);
            last = now;
        }
        EXPECT_EQ(text_of(w->Status()), u"300 KB of 5000 KB written");
        const int pos = w->Progress().GetPos();
        w->ShowProgress(8192, 5120000);
        EXPECT_EQ(w->Progress().GetPos(), pos);
        w->ShowProgress(5120000, 0);
        EXPECT_EQ(w->Progress().GetPos(), pos);
    });
    EXPECT_EQ(rewrites, (std::vector<int>{13, 26, 39}));
    ui.call([&] { w->DestroyWindow(); });
}
