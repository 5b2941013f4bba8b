// The menu bars of the details screens: their buttons and menu items with texts of the text
// tables. User-interface thread only.
#pragma once

#include "TXT/txt.h"

#include "gwe/window.h"

#include <string>

// An 8-bit text of the user interface as a wide one.
std::u16string feature_wide(const char *text);
// Inserts a button into a command bar at index: a plain command, or the "Menu" button that
// drops the menu down.
void feature_bar_button(HWND bar, int index, UINT command, txt_id text, bool enabled);
void feature_bar_menu(HWND bar, int index, txt_id text, HMENU menu);
void feature_menu_item(HMENU menu, UINT command, txt_id text, bool enabled);
