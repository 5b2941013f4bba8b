// The resources of the information screens (GPS information, trip computer, waypoint): their dialog
// templates and command-bar menus, registered with the program's other resources.
#pragma once

#include "gwe/res.h"

#include <span>

std::span<const gwe::res::DialogTemplate> info_screen_dialogs();
std::span<const gwe::res::MenuTemplate> info_screen_menus();
