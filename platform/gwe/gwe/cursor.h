// The cursor. Only the wait cursor shows: a ring in the middle of the screen.
#pragma once

#include "gwe/window.h"

#define IDC_ARROW (reinterpret_cast<LPCWSTR>(static_cast<UINT_PTR>(0x7F00)))
#define IDC_WAIT (reinterpret_cast<LPCWSTR>(static_cast<UINT_PTR>(0x7F02)))

HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name);
// Shows the ring for the wait cursor and takes it away for any other (NULL included).
HCURSOR SetCursor(HCURSOR cursor);
HCURSOR GetCursor();

namespace gwe {

bool wait_cursor_shown();

} // namespace gwe
