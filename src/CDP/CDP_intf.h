// What the engine uses of the user-interface side: posting user-interface events to the main
// frame, the alert set, the settings the engine reads, and the conversions between 8-bit texts
// and the wide texts of windows.
#pragma once

#include "ce/types.h"
#include "gwe/handles.h"

#include <cstdint>

using CDP_EventCode = std::uint16_t;

// The main frame registers its window here once it exists (null when it goes away); until then
// events are not posted.
void cdp_set_main_wnd(HWND wnd);
HWND cdp_get_main_wnd();
// Posts the event to the main frame (WM_APP + 6, wParam the code, lParam the argument); false
// when there is no main window to post to.
bool cdp_post_event(CDP_EventCode code, std::uint32_t arg);
// Posts the event with argument 0.
void cdp_post_event_code(CDP_EventCode code);
// True once event 0 has been posted (or tried to be) at least once.
bool cdp_event0_posted();

// The alert set: 64 numbered conditions. Raising an alert that is not raised posts event 9 with
// its number, clearing a raised one posts event 10; anything else posts nothing.
void cdp_alert(std::uint8_t alert);
void cdp_alert_clear(std::uint8_t alert);
// Empties the alert set without posting (the field framework's start).
void cdp_alert_reset();

// The registry value "Devices" of the program's key: bit 0 set once a card receiver was used.
// 1 when it is missing or not a 32-bit value.
std::uint32_t cdp_settings_get_devices();
void cdp_settings_set_devices(std::uint32_t devices);

// "Synchronize system clock": whether the receiver's time may set the device clock (on by
// default).
bool cdp_get_sync_clock();
void cdp_set_sync_clock(bool on);

// Newly allocated copies in the other width, converted with the current language's code page; the
// caller frees them with delete[]. A null text or a failed conversion is a fatal assertion.
WCHAR *cdp_ansi_to_wide(const char *text);
char *cdp_wide_to_ansi(const WCHAR *text);
