// A plain visible window whose client area covers a given rectangle of the screen, for drawing
// tests.
#pragma once

#include "gwe/window.h"

namespace testwin {

inline HWND create(const RECT &on_screen) {
    static const WORD registered = [] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = DefWindowProcW;
        wc.lpszClassName = u"TesselTestSurface";
        return RegisterClassW(&wc);
    }();
    (void)registered;
    return CreateWindowExW(0, u"TesselTestSurface", u"", WS_POPUP | WS_VISIBLE, on_screen.left,
                           on_screen.top, on_screen.right - on_screen.left,
                           on_screen.bottom - on_screen.top, nullptr, nullptr, nullptr, nullptr);
}

} // namespace testwin
