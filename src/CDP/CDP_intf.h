// What the engine uses of the user-interface side: posting user-interface events to the main
// frame, and the conversions between 8-bit texts and the wide texts of windows.
#pragma once

#include "ce/types.h"
#include "gwe/handles.h"

#include <cstdint>

using CDP_EventCode = std::uint16_t;

// The main frame registers its window here once it exists (null when it goes away); until then
// events are not posted.
void cdp_set_main_wnd(HWND wnd);
// Posts the event with argument 0 to the main frame (WM_APP + 6, wParam the code).
void cdp_post_event_code(CDP_EventCode code);

// Newly allocated copies in the other width, converted with the current language's code page; the
// caller frees them with delete[]. A null text or a failed conversion is a fatal assertion.
WCHAR *cdp_ansi_to_wide(const char *text);
char *cdp_wide_to_ansi(const WCHAR *text);
