// What the details screens share: the texts and colours of their fields and menus, and their
// menu bars' buttons and menu items with texts of the text tables. User-interface thread only.
#pragma once

#include "TXT/txt.h"

#include "gwe/window.h"

#include <cstdint>
#include <string>

inline constexpr std::uint32_t FEATURE_TEXT_STYLE = 0x12;   // the system font, size 2
inline constexpr std::uint16_t FEATURE_COLOURS = 3585;      // foreground 1 on background 14
inline constexpr std::uint16_t FEATURE_LINK_COLOURS = 3588; // the link in colour 4

inline constexpr txt_id FEATURE_TXT_MENU = 264;
inline constexpr txt_id FEATURE_TXT_ROUTE = 336;
inline constexpr txt_id FEATURE_TXT_SAVE_WAYPOINT = 347;
inline constexpr txt_id FEATURE_TXT_DIAL = 138;
inline constexpr txt_id FEATURE_TXT_ADD_CONTACT = 23;

// An 8-bit text of the user interface as a wide one.
std::u16string feature_wide(const char *text);
// Inserts a button into a command bar at index: a plain command, or the "Menu" button that
// drops the menu down.
void feature_bar_button(HWND bar, int index, UINT command, txt_id text, bool enabled);
void feature_bar_menu(HWND bar, int index, txt_id text, HMENU menu);
void feature_menu_item(HMENU menu, UINT command, txt_id text, bool enabled);
