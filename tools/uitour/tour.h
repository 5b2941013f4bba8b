// The platform tour: a full-screen window that pages through the platform's own screens, the last
// a sheet of its controls (controls.h). Left and Right (or the arrows in its bottom bar, or the
// first two application buttons) turn the pages. A tap-and-hold above the bar opens the shell's
// menu: message boxes, a full-screen dialog and the wait cursor.
#pragma once

#include "gwe/window.h"

#include <string>
#include <vector>

namespace uitour {

// The pages, in order.
std::vector<std::u16string> pages();

// Creates the tour window on the calling thread, showing page `first`. Destroying it posts
// WM_QUIT.
HWND create(int first = 0);
// The shell's menu bar for the tour (its shell menu, Back and Next).
HWND create_menu_bar(HWND tour);
// The page the tour window shows.
int page(HWND tour);
// Turns the tour to `page` (0-based; others are ignored).
void set_page(HWND tour, int page);
// The tour as a child filling the client area of `parent`, with control id `id` (the view of
// the class-library tour).
HWND create_child(HWND parent, int id, int first = 0);

} // namespace uitour
