// The standard controls of the window manager (BUTTON, STATIC) and what they share: the pen
// press that takes the capture, shows the pressed state while the pen stays inside and acts on a
// pen-up inside.
#pragma once

#include "gwe/dialog.h"
#include "gwe/gdi.h"

namespace gwe::detail {

// Registers the standard control classes once (every CreateWindowEx calls it first).
void register_controls();

struct Press {
    bool tracking = false;
    bool inside = false;

    enum class Result { None, Changed, Clicked, Cancelled };
    // Handles the pen messages of a control; any other message gives None.
    Result on(HWND hwnd, UINT msg, LPARAM lparam);
};

// The font a control draws with: the one it was given, or the system font.
HFONT control_font(HFONT given);
// Asks the parent for the control's background (WM_CTLCOLORxxx); white when it gives none.
HBRUSH control_background(HWND hwnd, HDC dc, UINT ctlcolor);
// Sends WM_COMMAND(id, code) to the parent.
void notify_parent(HWND hwnd, WORD code);
// Draws a bitmap centred in a rectangle.
void draw_bitmap_centred(HDC dc, HBITMAP bitmap, const RECT &r);
// Draws an icon centred in a rectangle.
void draw_icon_centred(HDC dc, HICON icon, const RECT &r);

} // namespace gwe::detail
