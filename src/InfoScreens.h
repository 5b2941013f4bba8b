// What the information, waypoint and track screens share: their resources (dialog templates and
// command-bar menus, registered with the program's other resources) and small helpers for their
// command bars, maps and texts.
#pragma once

#include "gwe/res.h"
#include "mfc/afx.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>

class CDP_MapField;
class CSTFullScreenDialogLite;

std::span<const gwe::res::DialogTemplate> info_screen_dialogs();
std::span<const gwe::res::MenuTemplate> info_screen_menus();

// Gives the dialog an empty command bar of the shell (its menu button and text buttons follow).
bool info_empty_command_bar(HWND dialog);
// Appends the popup menu to the command bar as its first button, labelled "Menu".
void info_insert_menu_button(HWND bar, HMENU popup);
// Relabels a menu item from a text id and enables it.
void info_relabel_menu_item(HMENU menu, UINT id, std::uint16_t text);
// A map field of view 2 over the dialog's placeholder control (which hides); a map that cannot
// be made is a fatal assertion reported at (file, line).
std::unique_ptr<CDP_MapField> info_map_over(CWnd *dialog, int control, const char *file, int line);
// The room a dialog template leaves below a screen's map (its bottom minus the map's), in pixels.
int info_map_bottom_margin(CWnd *dialog, UINT template_id, CWnd *map);
// The map's bottom that far above the bottom of the screen's layout; hidden without room.
void info_fit_map(CSTFullScreenDialogLite *dialog, CWnd *map, int bottom_margin);
// The text without the spaces at both ends.
std::string info_trimmed(const std::string &text);
