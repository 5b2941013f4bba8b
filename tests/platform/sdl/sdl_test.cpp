// The SDL display, run under a virtual X server (or SDL's dummy video driver): what its software
// renderer shows is the composed screen, each pixel made 2 x 2.

#include "support/ui/ui.h"
#include "support/ui/window.h"

#include "gwe/gdi.h"
#include "gwe/inject.h"
#include "gwe/screen.h"

#include <gtest/gtest.h>

#include <cstdlib>

using tessel::test::create_window;
using tessel::test::Ui;
using tessel::test::WindowParams;

namespace {

TEST(SdlDisplay, TheWindowShowsTheScreenScaledByTwo) {
    // The software renderer straight onto the window, so that what it drew can be read back.
    setenv("SDL_RENDER_DRIVER", "software", 1);
    setenv("SDL_FRAMEBUFFER_ACCELERATION", "0", 1);
    Ui ui;
    host::Options options;
    options.display = "sdl";
    options.scale = 2;
    ASSERT_EQ(gwe::start_display(options), "sdl");

    HWND w = nullptr;
    ui.call([&] {
        w = create_window(
            WindowParams{
                WS_POPUP | WS_CAPTION | WS_VISIBLE, 0, {10, 20, 200, 300}, nullptr, 0, u"Display"},
            [](HWND h, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
                if (m != WM_PAINT)
                    return std::nullopt;
                PAINTSTRUCT ps;
                HDC dc = BeginPaint(h, &ps);
                for (int i = 0; i < 8; ++i) {
                    HBRUSH b = CreateSolidBrush(RGB(i * 32, 255 - i * 30, i * 20));
                    RECT r{i * 20, 0, i * 20 + 20, 100 + i * 10};
                    FillRect(dc, &r, b);
                    DeleteObject(b);
                }
                DrawTextW(dc, u"Scaled", -1, &ps.rcPaint, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
                EndPaint(h, &ps);
                return 0;
            });
    });
    const host::Image565 screen = gwe::inject::capture();
    gwe::display().flush();
    const host::Image shown = gwe::display().read_back();
    ASSERT_EQ(shown.width, 480);
    ASSERT_EQ(shown.height, 640);
    int wrong = 0;
    for (int y = 0; y < 640 && wrong < 10; ++y)
        for (int x = 0; x < 480 && wrong < 10; ++x)
            if (host::rgb565_of(shown.at(x, y)) != screen.at(x / 2, y / 2)) {
                ++wrong;
                ADD_FAILURE() << "pixel " << x << "," << y;
            }
    EXPECT_EQ(wrong, 0);
    ui.call([&] { DestroyWindow(w); });
    gwe::stop_display();
}

} // namespace
