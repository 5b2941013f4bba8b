// What the engine uses of the user-interface side: posting user-interface events to the main
// frame, the alert set, the registry values shared with the card driver, and the conversions
// between 8-bit texts and the wide texts of windows.
#pragma once

#include "ce/types.h"
#include "gwe/handles.h"

#include <cstdint>

// A user-interface event: a 16-bit code with a pointer-sized argument (0 unless the code says
// otherwise), posted as WM_APP + 6 to the main frame and handed there to every observer.
using CDP_EventCode = std::uint16_t;

enum : CDP_EventCode {
    CDP_EVT_PAGE_DRAWN = 0,     // a map page finished rendering
    CDP_EVT_PAGE_SETTINGS = 1,  // map-page settings or the view changed
    CDP_EVT_PAGE_CONTENTS = 2,  // map-page contents changed
    CDP_EVT_NEW_FIX = 3,        // a new fix record arrived
    CDP_EVT_FIX_STATE = 4,      // the fix state changed
    CDP_EVT_LINK_STATE = 5,     // the receiver link's state changed
    CDP_EVT_RCVR_DATA = 6,      // receiver data without a new position
    CDP_EVT_DISPLAY = 7,        // display settings changed
    CDP_EVT_UNITS = 8,          // a display unit changed
    CDP_EVT_ALERT_RAISED = 9,   // argument: the alert number
    CDP_EVT_ALERT_CLEARED = 10, // argument: the alert number
    CDP_EVT_PREPARE = 11,       // prepare for the next maneuver
    CDP_EVT_ANNOUNCE = 12,      // the next maneuver is announced
    CDP_EVT_OFF_ROUTE = 13,
    CDP_EVT_TURN_MSG = 14, // road following's turn message
    CDP_EVT_ROUTE_START = 15,
    CDP_EVT_ROUTE_CHANGED = 16,  // the active route or a saved route changed
    CDP_EVT_TASK_ASSERT = 17,    // an engine task ended on a fatal assertion
    CDP_EVT_STORAGE = 18,        // broadcast directly by the main frame
    CDP_EVT_CALC_DONE = 19,      // argument: the route calculation's result
    CDP_EVT_NEAREST_DONE = 20,   // the map manager's nearest-object search ended
    CDP_EVT_POPUP_TIMER = 21,    // never posted (the turn pop-up's own timer)
    CDP_EVT_GPS_MODE = 22,       // the effective GPS mode changed
    CDP_EVT_MAPS_LOADED = 23,    // the map list was (re)loaded
    CDP_EVT_WAYPOINTS = 24,      // the user waypoints changed
    CDP_EVT_MODE_LEFT = 25,      // the track-suspending mode was left
    CDP_EVT_ZOOM_TAP = 26,       // argument: the tapped map field
    CDP_EVT_ZOOM_POPUP_END = 27, // the zoom-scale pop-up closes
    CDP_EVT_NONE = 28,           // a message box that no event closes
    // Not an event: asks the user-interface thread to show the message box of the alert in the
    // argument (alerts 2 and 14). The broadcast notifies no observer of it.
    CDP_EVT_ALERT_BOX = 29,
};

// The main frame registers its window here once it exists (null when it goes away); until then
// events are not posted. The window's thread is the user-interface thread.
void cdp_set_main_wnd(HWND wnd);
HWND cdp_get_main_wnd();
// True on the thread that owns the registered main window.
bool cdp_on_ui_thread();

// Posts the event to the main frame (WM_APP + 6, wParam the code, lParam the argument); false
// when there is no main window to post to. Events are posted, never sent: the poster never waits
// for the user-interface thread.
bool cdp_post_event(CDP_EventCode code, std::uintptr_t arg);
// Posts the event with argument 0.
void cdp_post_event_code(CDP_EventCode code);
void cdp_post_event_16();
void cdp_post_event_16_arg(std::uint8_t ignored);
// Event 19 with the route calculation's result.
void cdp_post_event_19(std::uint8_t result);
// True once event 0 has been posted (or tried to be) at least once.
bool cdp_event0_posted();

// The alert set: 64 numbered conditions. Raising an alert that is not raised posts event 9 with
// its number, clearing a raised one posts event 10; anything else posts nothing. Alerts 2 and 14
// are never recorded: every raise shows their message box on the user-interface thread. An
// alert number of 64 or more is a fatal assertion.
void cdp_alert(std::uint8_t alert);
void cdp_alert_clear(std::uint8_t alert);
// Empties the alert set without posting (the field framework's start).
void cdp_alert_reset();

// Writes the changed settings and user data now. When a tag file cannot be written (a full
// store) its changes stay in memory for the next save, the user is told (once, until a save
// succeeds again) and the answer is false.
bool cdp_save_user_data();

// The registry value "Devices" of the program's key: bit 0 set once a card receiver was used.
// 1 when it is missing or not a 32-bit value.
std::uint32_t cdp_settings_get_devices();
void cdp_settings_set_devices(std::uint32_t devices);

// "Synchronize system clock": whether the receiver's time may set the device clock (a user
// setting, read under the settings lock).
bool cdp_get_sync_clock();
// The same for a caller that may come before the settings exist (a receiver's first fix during
// the start, a tool without the user interface): false when there is no settings lock, without
// the assertion; otherwise waits for the settings to be loaded and answers the setting in *on.
bool cdp_try_get_sync_clock(bool *on);

// Window texts. Texts are 8-bit in the current language's code page; a null window, text or
// output is a fatal assertion.
//
// The text with every unit glyph of the program fonts replaced by its plain abbreviation, as a
// new wide string (delete[]): what the system font draws.
WCHAR *cdp_glyphs_to_wide(const char *text);
// The text of the id (none is a fatal assertion) as the window's text.
void cdp_set_window_text_id(HWND window, std::uint16_t text_id);
void cdp_set_window_text(HWND window, const char *text);
// The size of the text in the window's font, its width plus 2 x margin.
void cdp_text_extent(HWND window, const char *text, std::uint32_t margin, SIZE *out);
std::int32_t cdp_text_extent_width(HWND window, const char *text, std::uint32_t margin);
// The width of the window's own text in its font plus 2 x margin; 0 when it has no text.
std::uint32_t cdp_window_text_width(HWND window, std::uint32_t margin);
// Gives a control the width of its text plus 2 x margin around its old centre and repaints it;
// nothing when it has no text.
void cdp_center_window_on_text(HWND control, std::uint32_t margin);

// Menus and the command bar from texts and text ids. A text id's "&" is doubled, so that it
// shows instead of marking a mnemonic. Command-bar buttons are text-only, enabled and sized to
// their text. The set answers what the bar answers.
void cdp_append_menu_text(HMENU menu, std::uint32_t id, const char *text, std::uint32_t flags);
void cdp_append_menu_id(HMENU menu, std::uint32_t id, std::uint16_t text_id, std::uint32_t flags);
void cdp_insert_command_button(HWND bar, std::uint32_t index, std::uint32_t command,
                               std::uint16_t text_id);
LRESULT cdp_set_command_button_text(HWND bar, std::uint32_t command, std::uint16_t text_id);

// Module hooks of the field framework: engine start (the settings lock, created held; the route
// glue's lists; the find tables; the alert set), power-up (the field fonts, then the settings)
// and shutdown.
void cdp_intf_start();
void cdp_settings_load_all();
void cdp_intf_stop();
// The safe-mode test of the map view's commands: never refuses.
bool cdp_nop_handler();

// The language of the handheld as a language index (0 English, 1 German, 2 French, 3 Italian,
// 4 Spanish).
std::uint8_t cdp_system_language();

// Newly allocated copies in the other width, converted with the current language's code page; the
// caller frees them with delete[]. A null text or a failed conversion is a fatal assertion.
WCHAR *cdp_ansi_to_wide(const char *text);
char *cdp_wide_to_ansi(const WCHAR *text);

// Drawing callbacks of the map manager's overlay: a translucent box with rounded corners in the
// data-field strip's colours behind the scale block (`rings` outlines, growing outward), and a
// text at the context's current point in its second foreground colour over a one-pixel halo in
// its first. Box = {x, y, width, height}.
struct gfx_ctx;
struct fnt_rec;
int cdp_draw_overlay_box(gfx_ctx *ctx, const std::int16_t box[4], std::uint8_t rings);
int cdp_draw_text_halo(gfx_ctx *ctx, const fnt_rec *font, const char *text, std::int32_t length,
                       std::int32_t position, std::uint32_t flags);
