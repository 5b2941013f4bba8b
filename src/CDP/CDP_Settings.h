// The device settings record (tag 259) and the user settings record (tag 4108) with their
// accessors, the settings lock that guards both, the registry values shared with the card
// driver and the bridges, the home position and the counted wait cursor.
#pragma once

#include "UTL/utl.h"

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------------------------
// Device settings (tag 259, 216 bytes)

// One row of the map's data-field strip: up to four cells of one size.
struct CDP_DataFieldRow {
    std::uint8_t count;  // 0..4, 0 no row
    std::uint8_t labels; // 1: the cells show their names
    std::uint8_t size;   // 0 small, 1 medium, 2 large
    std::uint8_t kind[4];
};

// The strip's three rows.
struct CDP_DataFieldLayout {
    CDP_DataFieldRow rows[3];
};

inline constexpr std::size_t CDP_DEVICE_SETTINGS_SIZE = 216;
inline constexpr unsigned CDP_BUTTON_SLOTS = 8;    // buttons 1-4 pressed, then held
inline constexpr std::uint8_t CDP_BUTTON_LAST = 8; // "Cycle to Next Page"
inline constexpr unsigned CDP_RECENT_NAMES = 10;
inline constexpr unsigned CDP_RECENT_LEN = 14; // characters, without the terminator
inline constexpr std::uint8_t CDP_DATA_FIELD_KINDS = 30;

struct CDP_DeviceSettings {
    std::uint32_t version; // 0
    std::uint32_t flags;   // bit 0: left and right cycle to the next page
    std::uint8_t buttons[CDP_BUTTON_SLOTS];
    std::uint8_t buttons_only_visible;
    std::uint8_t reserved17;
    std::uint16_t df_colors[2];     // per colour scheme: low byte foreground, high byte background
    std::uint8_t df_blend[2];       // per colour scheme; 255 no background box
    CDP_DataFieldLayout layouts[2]; // 0 while no route is followed, 1 while one is
    char recent[CDP_RECENT_NAMES][CDP_RECENT_LEN + 1]; // most recent first
};

// Record life: the user settings are loaded first, then the device record. A missing record,
// one of another version or with fields outside their choices takes the defaults (and is written
// back); a short one is completed with them.
void cdp_settings_load();
void cdp_settings_defaults(CDP_DeviceSettings *record);
// Writes the device record; with device_only 0 the user record first.
void cdp_settings_save(std::uint8_t device_only);
// Once after start-up: when the device record had to be rebuilt, asks whether the fourth button
// should cycle through the pages (and speak the status when held). The answer, or 7 (No) when
// nothing was asked.
int cdp_settings_reset_notice();

std::uint8_t cdp_get_button_assignment(std::uint8_t slot);
void cdp_set_button_assignment(std::uint8_t slot, std::uint8_t function);
std::uint8_t cdp_get_buttons_only_visible();
void cdp_set_buttons_only_visible(std::uint8_t on);
bool cdp_get_cycle_pages();
// Bit n (0..31) of the flags of the record given, or of the global record (no lock, no save).
void cdp_settings_set_flag(std::uint8_t n, CDP_DeviceSettings *record);
void cdp_settings_clear_flag(std::uint8_t n, CDP_DeviceSettings *record);
// Bit n of the global record, saved.
void cdp_settings_change_flag(std::uint8_t n, bool on);
void cdp_get_data_field_layout(std::uint8_t index, CDP_DataFieldLayout *out);
void cdp_set_data_field_layout(std::uint8_t index, const CDP_DataFieldLayout *layout);
void cdp_get_data_field_colors(std::uint8_t scheme, std::uint16_t *color_word, std::uint8_t *blend);
void cdp_set_data_field_colors(std::uint8_t scheme, std::uint16_t color_word, std::uint8_t blend);
void cdp_settings_get_recent_name(char out[CDP_RECENT_LEN + 1]);
void cdp_settings_get_recent_names(char out[CDP_RECENT_NAMES * (CDP_RECENT_LEN + 1)]);
// Puts a typed find text first. A new text pushes the others down (dropping an entry of the same
// text, or the last one); with replace_first the text replaces the entry being typed, and an
// older entry of the same text is taken out.
void cdp_settings_add_recent_name(const char *text, std::uint8_t replace_first);

// Registry values of HKLM "SOFTWARE\Morvex\cfKez" (no lock). "LaunchOnInsert" is created with 1
// when missing.
bool cdp_settings_get_launch_on_insert();
void cdp_settings_set_launch_on_insert(std::uint8_t on);

// The user waypoint named "Home": its index, 65535 when there is none.
std::uint16_t cdp_get_home_waypoint();
// Moves the home waypoint to the position, or creates it; false when the user data refused.
bool cdp_set_home_waypoint(utl_pos_sc position);

// The counted wait cursor (user-interface thread). The first Begin shows the application's wait
// cursor and the last End restores the normal one; an End without a Begin does nothing.
class CDP_WaitCursor {
public:
    CDP_WaitCursor() { Begin(); }
    ~CDP_WaitCursor() { End(); }
    CDP_WaitCursor(const CDP_WaitCursor &) = delete;
    CDP_WaitCursor &operator=(const CDP_WaitCursor &) = delete;

    static void Begin();
    static void End();
};
// Shows the wait cursor again after a dialog or a message box replaced it.
void cdp_main_wnd_virtual();
// The application object's wait-cursor operation: 1 show, -1 restore, 0 show again. The
// application shell installs it; until then the cursor calls go nowhere.
using cdp_wait_cursor_op = void (*)(int code);
void cdp_set_wait_cursor_op(cdp_wait_cursor_op op);

// ---------------------------------------------------------------------------------------------
// User settings (tag 4108, 200 bytes)

inline constexpr std::size_t CDP_USER_SETTINGS_SIZE = 200;
inline constexpr std::uint32_t CDP_USER_SETTINGS_VERSION = 9;
inline constexpr unsigned CDP_ROAD_CLASSES = 8;

struct CDP_UserSettings {
    std::uint32_t version;       // 9
    std::uint32_t flags;         // CDP_USER_FLAG_*
    std::uint8_t language;       // 0 English, 1 German, 2 French, 3 Italian, 4 Spanish
    std::uint8_t color_mode;     // 0 day, 1 night, 2 automatic
    std::uint8_t offroute;       // 0 off, 1 prompted, 2 automatic announced, 3 automatic silent
    std::uint8_t route_pref;     // 0 faster, 1 shorter, 2 off road, 3 custom
    std::uint8_t route_search;   // read by the route glue
    std::uint8_t vehicle;        // 0, 6, 1, 9, 2, 8, 5 or 4
    std::uint8_t turn_popup;     // 0 off, 1 manual speak only, 2 automatic only, 3 both
    std::uint8_t find_category;  // last find category
    std::uint8_t find_near_mode; // search mode of the find screens
    std::uint8_t reserved17[3];
    std::uint8_t obj_ref[16]; // reserved object reference
    std::uint8_t reserved36[32];
    std::uint8_t obj_refs[7][16]; // reserved object references
    std::uint8_t reserved180;
    std::uint8_t map181;  // Track Up below limit: zoom index 0 (off) or 2..25
    std::uint8_t find182; // along-route search distance 0..6
    std::uint8_t reserved183;
    std::int16_t road_pref[CDP_ROAD_CLASSES]; // -50 avoid .. 90 prefer
};

enum : std::uint8_t {
    CDP_USER_FLAG_SAFE_MODE = 1,
    CDP_USER_FLAG_SYNC_CLOCK = 2,
    CDP_USER_FLAG_ASK_PREFERENCE = 3,
    CDP_USER_FLAG_AVOID_HIGHWAYS = 4,
    CDP_USER_FLAG_AVOID_TOLLS = 5,
    CDP_USER_FLAG_AVOID_U_TURNS = 6,
    CDP_USER_FLAG_DATA_FIELDS = 7,
    CDP_USER_FLAG_AVOID_UNPAVED = 8,
    CDP_USER_FLAG_ONE_ROW = 10,
    CDP_USER_FLAG_SKY_NORTH_UP = 11,
    CDP_USER_FLAG_CARPOOL = 12, // carpool lanes allowed
};

// The settings lock, one recursive lock over both records. Engine init creates it already taken
// by the calling thread; the user-settings load gives it back, so that no other thread reads a
// setting before the records are loaded. Shutdown deletes it (and the records are read anew at
// the next load).
void cdp_settings_mutex_create();
void cdp_settings_mutex_destroy();

void cdp_user_settings_load();
void cdp_user_settings_defaults(CDP_UserSettings *record);
void cdp_user_settings_save();

// Getters take the settings lock; setters take it, change the field and save the record. Values
// outside the ranges stated are fatal assertions.
std::uint8_t cdp_get_color_mode();
std::uint8_t cdp_get_language();
std::uint8_t cdp_get_offroute_recalc();
void cdp_set_offroute_recalc(std::uint8_t value);
std::uint8_t cdp_get_route_preference();
void cdp_set_route_preference(std::uint8_t value);
std::uint8_t cdp_get_route_search();
std::uint8_t cdp_get_route_vehicle();
void cdp_set_route_vehicle(std::uint8_t value);
std::uint8_t cdp_get_turn_popup();
void cdp_set_turn_popup(std::uint8_t value);
std::uint8_t cdp_get_find_category();
void cdp_set_find_category(std::uint8_t value);
std::uint8_t cdp_get_find_near_mode();
void cdp_set_find_near_mode(std::uint8_t value);
std::uint8_t cdp_get_map_setting181();
void cdp_set_map_setting181(std::uint8_t value); // 1 and 26 or more: fatal assertion
std::uint8_t cdp_get_find_setting182();
void cdp_set_find_setting182(std::uint8_t value); // 7 or more: fatal assertion
std::int16_t cdp_get_road_preference(std::uint8_t road_class);
void cdp_set_road_preference(std::uint8_t road_class, std::int16_t value);

bool cdp_get_safe_mode();
void cdp_set_safe_mode(bool on);
bool cdp_get_sync_clock();
void cdp_set_sync_clock(bool on);
bool cdp_get_ask_route_preference();
void cdp_set_ask_route_preference(bool on);
bool cdp_get_avoid_highways();
void cdp_set_avoid_highways(bool on);
bool cdp_get_avoid_toll_roads();
void cdp_set_avoid_toll_roads(bool on);
bool cdp_get_avoid_u_turns();
void cdp_set_avoid_u_turns(bool on);
bool cdp_get_show_data_fields();
void cdp_set_show_data_fields(bool on);
bool cdp_get_avoid_unpaved_roads();
void cdp_set_avoid_unpaved_roads(bool on);
bool cdp_get_data_fields_one_row();
void cdp_set_data_fields_one_row(bool on);
bool cdp_get_skyview_flag();
void cdp_set_skyview_flag(bool on);
// Carpool lanes are avoided while bit 12 is clear.
bool cdp_get_avoid_carpool_lanes();
void cdp_set_avoid_carpool_lanes(bool on);

// Bit n (0..31) of the flags of the record given, or of the global record (no lock, no save).
void cdp_user_flag_set(std::uint8_t n, CDP_UserSettings *record);
void cdp_user_flag_clear(std::uint8_t n, CDP_UserSettings *record);

// The unit settings are bytes 0..8 of the system settings record (no lock); the setter raises
// engine event 11 (stored, then UI event 8).
std::uint8_t cdp_get_unit(std::uint8_t index);
void cdp_set_unit(std::uint8_t value, std::uint8_t index);
// The voice prompt mode (0 manual speak only, 1 guidance only, 2 guidance and GPS status) and
// the attention tone (1 on) of the voice settings.
std::uint8_t cdp_get_voice_prompt_mode();
void cdp_set_voice_prompt_mode(std::uint8_t mode);
std::uint8_t cdp_get_attention_tone();
void cdp_set_attention_tone(std::uint8_t on);

// Stores the colour mode and applies it to the map pages (2: by the Sun); UI event 7 when it
// changed.
void cdp_set_color_mode(std::uint8_t mode);
// In the automatic colour mode: day between sunrise and sunset at the current position, else
// night (by the Sun's elevation on days without sunrise or sunset). On a change the map pages
// switch palette, UI event 7 is posted and, when asked, alert 21 (day) or 20 (night) is raised;
// true then.
bool cdp_update_auto_color_mode(bool raise_alert);
// Whether the automatic colour mode shows day colours at the position and time.
bool cdp_auto_color_day(const utl_pos_sc *pos, utl_time now);
// Switches the text tables, stores the language and tells the card driver, the bridges and the
// Contacts add-in.
void cdp_set_language(std::uint8_t index);
