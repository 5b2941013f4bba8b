// The program's message box by text ids.
#pragma once

#include <cstdint>

// A modal message box over the main window with the texts of the given ids in the current
// language; answers the button that closed it (IDOK 1, IDYES 6, IDNO 7, ...). The style is the
// platform's message-box style; with beep the system sound of the icon plays when it opens. The
// time-out (0 none) and the closing event (28 none) are the program's box's.
std::int8_t cdp_message_box_id(std::uint16_t text, std::uint16_t caption, std::uint32_t style,
                               std::uint32_t timeout_ms, std::uint16_t closing_event, bool beep);
