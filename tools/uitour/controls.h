// The tour's Controls page: a sheet with a page per family of controls (lists and combos,
// edits, bars, icons, dates) and a row of tabs along its bottom that chooses the page.
#pragma once

#include "gwe/window.h"

#include <string>
#include <vector>

namespace uitour {

// The control id of the sheet's tab control.
inline constexpr int kControlsTabsId = 50;

// Creates the sheet as a child of `parent` filling `area`, showing the first family.
HWND create_controls_sheet(HWND parent, RECT area);
// The families, in the order of their tabs.
std::vector<std::u16string> control_families();

} // namespace uitour
