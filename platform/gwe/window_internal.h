// Window geometry for the other parts of the window manager (drawing surfaces of windows).
#pragma once

#include "gwe/handles.h"

namespace gwe::detail {

// The window's client area as a rectangle of the screen; false for an unknown window.
bool window_screen_rect(HWND hwnd, RECT *rect);

} // namespace gwe::detail
