// Input and pictures for tests and tools: stylus and keys as if they came from the display, and
// the composed screen.
#pragma once

#include "gwe/handles.h"
#include "host/image.h"

#include <string_view>

namespace gwe::inject {

// Screen coordinates. A pen-down with `hold` is a tap-and-hold at once (the right mouse button).
void stylus_down(int x, int y, bool hold = false);
void stylus_move(int x, int y);
void stylus_up(int x, int y);
void key_down(UINT vk);
void key_up(UINT vk);
// Each character as WM_CHAR to the focus window.
void text(std::u16string_view s);
// As if the display's window gained or lost the host's focus, or was closed.
void host_focus(bool focused);
void close_display();

// The screen as the display shows it, composed now.
host::Image565 capture();

} // namespace gwe::inject
