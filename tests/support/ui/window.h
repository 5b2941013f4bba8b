// Windows for user-interface tests: each with a handler of its own (a lambda), which answers a
// message by returning a value, or lets the default window procedure have it by returning
// nothing.
#pragma once

#include "gwe/gdi.h"
#include "gwe/window.h"

#include <functional>
#include <optional>

namespace tessel::test {

using Handler = std::function<std::optional<LRESULT>(HWND, UINT, WPARAM, LPARAM)>;

struct WindowParams {
    DWORD style = WS_POPUP | WS_VISIBLE;
    DWORD ex_style = 0;
    RECT rect{0, 0, kScreenWidth, kScreenHeight}; // in the parent's client area, or on the screen
    HWND parent = nullptr;
    int id = 0;
    const char16_t *title = u"";
    bool double_taps = false; // CS_DBLCLKS
    bool white = false;       // the white class brush, else none
};

// Creates the window on the calling thread.
HWND create_window(const WindowParams &params, Handler handler = {});

} // namespace tessel::test
