// The input panel's keyboard window.
#pragma once

#include "gwe/window.h"

namespace shell::detail {

// Shows the keyboard (made on the calling thread the first time) or hides it.
void show_keyboard(bool up);
// The keyboard's window, or NULL before it was first shown.
HWND keyboard_window();

} // namespace shell::detail
