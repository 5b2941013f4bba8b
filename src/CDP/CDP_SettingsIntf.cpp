// The user settings record (tag 4108) and the settings interface: typed accessors of the user's
// choices, the pass-through accessors of settings kept elsewhere, the colour mode with its
// automatic day and night, the language switch, and the settings lock over both records.

#include "CDP/CDP_Settings.h"

#include "ASTRO/astro.h"
#include "CDP/CDP_Searcher.h"
#include "CDP/CDP_intf.h"
#include "CDP/cdp_int.h"
#include "MPM/mpm.h"
#include "NVM/nvm.h"
#include "PVT/pvt.h"
#include "SYS/sys.h"
#include "TSK/tsk.h"
#include "TXT/txt.h"
#include "UTL/utl_le.h"
#include "VPM/vpm.h"

#include "ce/registry.h"

#include <atomic>
#include <cstring>
#include <memory>

namespace {

// Holds the user's choices as one record in memory and keeps a stored copy of it as a fixed byte
// layout. Getters copy a value out under the settings lock; setters of the record change it and
// store all of it within one hold, so memory and store move together. The start has a fixed order:
// the lock is created already taken, the load fills, checks and stores the record where needed,
// and only then is that first hold given back, so early readers wait. Destroying the lock also
// empties the record, which lets a later start load again. Units, voice prompts and tones bypass
// the record and go straight to their own modules.
constexpr nvm_tag_id kSettingsIntfTag = 4108;
constexpr WCHAR kLanguage[] = u"Language";
constexpr WCHAR kAddInKey[] =
    u"SOFTWARE\\Microsoft\\PimApps\\PimExtensions\\Contacts\\AddIns\\Vantrel";
constexpr WCHAR kMenu[] = u"Menu";
constexpr std::uint16_t kTextMenu = 239; // "Locate in Morvex Kez"

constexpr std::uint8_t kLanguages = 5;
constexpr std::uint8_t kAutoColor = 2;
constexpr std::uint8_t kAlertNight = 20;
constexpr std::uint8_t kAlertDay = 21;
// The accepted values have gaps (3 and 7 are absent), so a stored vehicle is looked up here
// instead of being compared with a limit. The order plays no part in the lookup.
constexpr std::uint8_t kVehicles[] = {0, 6, 1, 9, 2, 8, 5, 4};
constexpr std::uint8_t kNoZoomLimit = 1; // byte 181 may not be 1
constexpr std::uint8_t kZoomLevels = 26; // zoom indexes 0..25
constexpr std::uint8_t kAlongRouteSteps = 7;

// The settings lock: created taken by engine init, given back by the user-settings load.
tsk_sem g_lock_rec;
// Null until the lock exists and again once it is to be deleted. cdp_try_get_sync_clock relies on
// this to answer before engine init, where CDP_SettingsLock would assert.
std::atomic<tsk_sem *> g_lock{nullptr};
// True while the hold taken at creation is still owed. The load or the destroy gives it back,
// whichever comes first, and clears this so that it is given once only.
bool g_creation_hold = false;

CDP_UserSettings g_settings_intf_rec;
bool g_settings_intf_loaded = false;

// Writes each field at its fixed offset instead of copying the struct, so compiler padding and
// byte order never reach the store. Offsets must match settings_intf_decode exactly; a change in
// one without the other misreads records already stored. Reserved bytes are written as they were
// read, so a load and a save carry them through unchanged.
void settings_intf_encode(const CDP_UserSettings &s, std::uint8_t *b) {
    utl_le_put32(b, s.version);
    utl_le_put32(b + 4, s.flags);
    b[8] = s.language;
    b[9] = s.color_mode;
    b[10] = s.offroute;
    b[11] = s.route_pref;
    b[12] = s.route_search;
    b[13] = s.vehicle;
    b[14] = s.turn_popup;
    b[15] = s.find_category;
    b[16] = s.find_near_mode;
    std::memcpy(b + 17, s.reserved17, 3);
    std::memcpy(b + 20, s.obj_ref, 16);
    std::memcpy(b + 36, s.reserved36, 32);
    // The size comes from the struct, but byte 180 follows at a fixed place: the references must
    // fill bytes 68 to 179, 112 bytes in all. A longer array would run into the fields behind it.
    std::memcpy(b + 68, s.obj_refs, sizeof s.obj_refs);
    b[180] = s.reserved180;
    b[181] = s.map181;
    b[182] = s.find182;
    b[183] = s.reserved183;
    // Two bytes for each road class, from byte 184: class 3 goes to bytes 190 and 191. The cast
    // keeps the bit pattern, so -2 is stored as FE FF and the decode's cast back to signed gives
    // -2 again.
    for (unsigned i = 0; i < CDP_ROAD_CLASSES; ++i)
        utl_le_put16(b + 184 + 2 * i, static_cast<std::uint16_t>(s.road_pref[i]));
}

// Takes the bytes as they come, without any check of version or range. The load tests the version
// before this call and runs settings_intf_repair after it.
void settings_intf_decode(const std::uint8_t *b, CDP_UserSettings *s) {
    s->version = utl_le_u32(b);
    s->flags = utl_le_u32(b + 4);
    s->language = b[8];
    s->color_mode = b[9];
    s->offroute = b[10];
    s->route_pref = b[11];
    s->route_search = b[12];
    s->vehicle = b[13];
    s->turn_popup = b[14];
    s->find_category = b[15];
    s->find_near_mode = b[16];
    std::memcpy(s->reserved17, b + 17, 3);
    std::memcpy(s->obj_ref, b + 20, 16);
    std::memcpy(s->reserved36, b + 36, 32);
    std::memcpy(s->obj_refs, b + 68, sizeof s->obj_refs);
    s->reserved180 = b[180];
    s->map181 = b[181];
    s->find182 = b[182];
    s->reserved183 = b[183];
    for (unsigned i = 0; i < CDP_ROAD_CLASSES; ++i)
        s->road_pref[i] = static_cast<std::int16_t>(utl_le_u16(b + 184 + 2 * i));
}

// The caller must hold the settings lock, since the whole record is read here; without it another
// thread's half-made change could be stored.
void settings_intf_save_locked() {
    std::uint8_t bytes[CDP_USER_SETTINGS_SIZE];
    settings_intf_encode(g_settings_intf_rec, bytes);
    cdp_store_record(kSettingsIntfTag, bytes, sizeof bytes);
}

// An empty reference is not all zeros: the four bytes from offset 4 are FF and the other twelve
// are 0. A record cleared with memset alone would therefore not hold empty references.
void set_object_ref(std::uint8_t *ref) {
    std::memset(ref, 0, 16);
    utl_le_put32(ref + 4, 0xFFFFFFFF);
}

// The defaults of the record alone, without the registry.
void fill_defaults(CDP_UserSettings *r, std::uint8_t language) {
    *r = CDP_UserSettings{};
    // Everything not assigned from here on stays zero from the reset above: the reserved bytes,
    // the road preferences and the flags not listed below. The carpool flag is among those, and as
    // its getter inverts it, avoiding carpool lanes is on by default.
    r->version = CDP_USER_SETTINGS_VERSION;
    r->language = language;
    r->color_mode = kAutoColor;
    r->offroute = 2;
    r->route_pref = 0;
    r->route_search = 4;
    r->vehicle = 0;
    r->turn_popup = 3;
    r->find_category = 0;
    r->find_near_mode = 2;
    for (std::uint8_t bit :
         {CDP_USER_FLAG_SAFE_MODE, CDP_USER_FLAG_SYNC_CLOCK, CDP_USER_FLAG_ASK_PREFERENCE,
          CDP_USER_FLAG_AVOID_U_TURNS, CDP_USER_FLAG_DATA_FIELDS})
        r->flags |= cdp_flag_bit(bit);
    r->map181 = 21;
    r->find182 = 1;
    set_object_ref(r->obj_ref);
    for (auto &ref : r->obj_refs)
        set_object_ref(ref);
}

bool vehicle_known(std::uint8_t v) {
    for (std::uint8_t k : kVehicles)
        if (v == k)
            return true;
    return false;
}

// Stored bytes outside their choices take their defaults; true when one did.
bool settings_intf_repair(CDP_UserSettings *s) {
    // Uses fill_defaults and not cdp_user_settings_defaults, so that mending a single byte does
    // not write the registry.
    CDP_UserSettings d;
    fill_defaults(&d, cdp_system_language());
    bool changed = false;
    // Replaces one field at a time, so a bad byte costs the user that choice alone. The result
    // makes the load store the mended record; otherwise the same repair would run at each start.
    auto fix = [&](std::uint8_t &field, bool valid, std::uint8_t dflt) {
        if (!valid) {
            field = dflt;
            changed = true;
        }
    };
    fix(s->language, s->language < kLanguages, d.language);
    fix(s->color_mode, s->color_mode <= kAutoColor, d.color_mode);
    fix(s->offroute, s->offroute <= 3, d.offroute);
    fix(s->route_pref, s->route_pref <= 3, d.route_pref);
    fix(s->turn_popup, s->turn_popup <= 3, d.turn_popup);
    fix(s->vehicle, vehicle_known(s->vehicle), d.vehicle);
    // Accepts 0 and 2 to 25. A stored 1 or 26 becomes 21, the default. These are the same limits
    // that cdp_set_map_setting181 asserts, so the two must change together. Fields without a line
    // in this list, such as route_search and road_pref, keep whatever was stored.
    fix(s->map181, s->map181 != kNoZoomLimit && s->map181 < kZoomLevels, d.map181);
    fix(s->find182, s->find182 < kAlongRouteSteps, d.find182);
    return changed;
}

// Returns a copy made under the lock, so the caller keeps no reference into the shared record. The
// value may already be out of date when it is used; a decision that must match the record has to
// be made inside one hold, as cdp_set_color_mode does.
template <typename T> T get_field(T CDP_UserSettings::*field) {
    CDP_SettingsLock lock;
    return g_settings_intf_rec.*field;
}

// Changes and stores under one hold, so two setters at once cannot store their records in the
// wrong order. The value is not checked here: setters with a limit test it first, and the others
// leave it to their callers. The load would turn an off-route value of 4, for example, into the
// default 2.
template <typename T> void set_field(T CDP_UserSettings::*field, T value) {
    CDP_SettingsLock lock;
    g_settings_intf_rec.*field = value;
    settings_intf_save_locked();
}

bool get_flag(std::uint8_t n) {
    CDP_SettingsLock lock;
    return (g_settings_intf_rec.flags & cdp_flag_bit(n)) != 0;
}

// The null record makes the flag functions work on the live record. They take no lock of their
// own, so the one taken here protects the read and write of the shared flag word.
void set_flag(std::uint8_t n, bool on) {
    CDP_SettingsLock lock;
    if (on)
        cdp_user_flag_set(n, nullptr);
    else
        cdp_user_flag_clear(n, nullptr);
    settings_intf_save_locked();
}

// The map pages' palette: night colours while the flag is 1.
void set_pages_night(std::uint8_t night) {
    mpm_set(MPM_SET_COLOR_MODE, MPM_PAGE_ALL, &night);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The settings lock

CDP_SettingsLock::CDP_SettingsLock() {
    tsk_sem *lock = g_lock.load();
    if (!lock)
        tsk_assert_fail(__FILE__, __LINE__); // no setting is read before engine init
    tsk_sem_take(lock);
}

CDP_SettingsLock::~CDP_SettingsLock() {
    // Gives the semaphore itself and does not read g_lock again. g_lock is only ever set to this
    // semaphore or to null, so it is the one the constructor took.
    tsk_sem_give(&g_lock_rec);
}

void cdp_settings_mutex_create() {
    // The pointer is set last. A thread that sees it non-null finds a finished semaphore that is
    // already taken, and waits there until the load has filled the record.
    tsk_sem_create_take(&g_lock_rec, 1);
    g_creation_hold = true;
    g_lock = &g_lock_rec;
}

// Does nothing when the lock was never created or is already gone, so a second call is harmless.
// Calling it before the load is also covered, by giving back the creation hold below.
void cdp_settings_mutex_destroy() {
    if (!g_lock.load())
        return;
    cdp_settings_forget();
    {
        // This block must end before g_lock is cleared: the guard needs the pointer to take the
        // lock, and its destructor must give the semaphore before it is deleted. Clearing the
        // loaded flag lets a load after the next create read the store again.
        CDP_SettingsLock lock;
        g_settings_intf_loaded = false;
        g_settings_intf_rec = CDP_UserSettings{};
        if (g_creation_hold) {
            g_creation_hold = false;
            tsk_sem_give(&g_lock_rec);
        }
    }
    g_lock = nullptr;
    tsk_sem_delete(&g_lock_rec);
}

// ---------------------------------------------------------------------------------------------
// Record life

void cdp_user_settings_defaults(CDP_UserSettings *record) {
    // Besides filling the record, this writes the system language and the add-in menu to the
    // registry. It does not store the record; that is left to the caller.
    const std::uint8_t language = cdp_system_language();
    cdp_reg_write_dword(CDP_PROGRAM_KEY, kLanguage, language);
    cdp_reg_write_addin_menu();
    // The record passed in may be the live one, hence the lock. The load calls this while it
    // already holds the lock, so the semaphore must let its holder take it again.
    CDP_SettingsLock lock;
    fill_defaults(record, language);
}

void cdp_user_settings_load() {
    {
        CDP_SettingsLock lock;
        // A repeated call ends here, without reading the store or applying the language and
        // colours again. The flag is set before the read, so a record that could not be read is
        // not tried again either; the defaults stand in.
        if (g_settings_intf_loaded)
            return;
        g_settings_intf_loaded = true;
        std::uint8_t bytes[CDP_USER_SETTINGS_SIZE] = {};
        const std::uint32_t n = cdp_read_record(kSettingsIntfTag, bytes, sizeof bytes);
        // The version is read only when all four of its bytes arrived. A record of 1 to 3 bytes
        // counts as version 0.
        const std::uint32_t version = n >= 4 ? utl_le_u32(bytes) : 0;
        if (n == 0 || version != CDP_USER_SETTINGS_VERSION) {
            if (n == 0)
                err_log("User settings not stored: the defaults are used\r\n");
            else
                err_log("User settings of version %u replaced by the defaults\r\n",
                        static_cast<unsigned>(version));
            cdp_user_settings_defaults(&g_settings_intf_rec);
            settings_intf_save_locked();
        } else {
            bool write_back = false;
            if (n < CDP_USER_SETTINGS_SIZE) {
                err_log("User settings of %u bytes completed with the defaults\r\n",
                        static_cast<unsigned>(n));
                CDP_UserSettings defaults;
                cdp_user_settings_defaults(&defaults);
                std::uint8_t full[CDP_USER_SETTINGS_SIZE];
                settings_intf_encode(defaults, full);
                // Lays the stored bytes over a full set of defaults, so a record that ends early
                // keeps what it has. With n = 182, bytes 0 to 181 come from the store, while
                // find182, byte 183 and the road preferences take their defaults.
                std::memcpy(full, bytes, n);
                std::memcpy(bytes, full, sizeof bytes);
                write_back = true;
            }
            settings_intf_decode(bytes, &g_settings_intf_rec);
            if (settings_intf_repair(&g_settings_intf_rec)) {
                err_log("User settings with values outside their choices: those take the "
                        "defaults\r\n");
                write_back = true;
            }
            if (write_back)
                settings_intf_save_locked();
        }
        // This gives back the hold from creation; the guard's own hold ends with the block. Both
        // must go before another thread gets in, and by now the record is complete, repaired and
        // stored.
        if (g_creation_hold) {
            // From here on other threads may read settings.
            g_creation_hold = false;
            tsk_sem_give(&g_lock_rec);
        }
    }
    // Applied after the lock is given back: the language switch and the colour mode reach the
    // map manager, whose drawing takes the settings lock inside its page lock.
    const std::uint8_t language = get_field(&CDP_UserSettings::language);
    txt_set_language(language);
    // The mode passed is the one already in the record, so this call sees no change of mode and
    // posts no event for one. It still stores the record once more and gives the pages their
    // colours; in automatic mode that can post a display event when the colours flip.
    cdp_set_color_mode(get_field(&CDP_UserSettings::color_mode));
    // Completing a short record writes the system language to this value on the way. Writing again
    // here leaves the language actually in use.
    cdp_reg_write_dword(CDP_PROGRAM_KEY, kLanguage, language);
}

void cdp_user_settings_save() {
    CDP_SettingsLock lock;
    settings_intf_save_locked();
}

// Returns false only when the key can be neither opened nor created. A menu value that cannot be
// set is logged and the result is still true.
bool cdp_reg_write_addin_menu() {
    HKEY key = nullptr;
    const LONG r = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kAddInKey, 0, nullptr,
                                   REG_OPTION_NON_VOLATILE, 0, nullptr, &key, nullptr);
    if (r != ERROR_SUCCESS) {
        err_log("Error creating Vantrel key %d\r\n", static_cast<int>(r));
        return false;
    }
    // The converted text is a new array owned here and freed on return. It is in the language
    // txt_get uses at this moment, so a language switch must come before the call.
    const std::unique_ptr<WCHAR[]> text(cdp_ansi_to_wide(txt_get(kTextMenu)));
    DWORD chars = 0;
    while (text[chars])
        ++chars;
    // The size is in bytes and includes the closing zero, as REG_SZ requires: a text of 4
    // characters gives (4 + 1) * 2 = 10.
    if (RegSetValueExW(key, kMenu, 0, REG_SZ, reinterpret_cast<const BYTE *>(text.get()),
                       (chars + 1) * sizeof(WCHAR)) != ERROR_SUCCESS)
        err_log("Error setting value for the Menu\r\n");
    RegCloseKey(key);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Accessors

std::uint8_t cdp_get_color_mode() {
    return get_field(&CDP_UserSettings::color_mode);
}

std::uint8_t cdp_get_language() {
    return get_field(&CDP_UserSettings::language);
}

std::uint8_t cdp_get_offroute_recalc() {
    return get_field(&CDP_UserSettings::offroute);
}

void cdp_set_offroute_recalc(std::uint8_t value) {
    set_field(&CDP_UserSettings::offroute, value);
}

std::uint8_t cdp_get_route_preference() {
    return get_field(&CDP_UserSettings::route_pref);
}

void cdp_set_route_preference(std::uint8_t value) {
    set_field(&CDP_UserSettings::route_pref, value);
}

std::uint8_t cdp_get_route_search() {
    return get_field(&CDP_UserSettings::route_search);
}

std::uint8_t cdp_get_route_vehicle() {
    return get_field(&CDP_UserSettings::vehicle);
}

void cdp_set_route_vehicle(std::uint8_t value) {
    set_field(&CDP_UserSettings::vehicle, value);
}

std::uint8_t cdp_get_turn_popup() {
    return get_field(&CDP_UserSettings::turn_popup);
}

void cdp_set_turn_popup(std::uint8_t value) {
    set_field(&CDP_UserSettings::turn_popup, value);
}

std::uint8_t cdp_get_find_category() {
    return get_field(&CDP_UserSettings::find_category);
}

void cdp_set_find_category(std::uint8_t value) {
    set_field(&CDP_UserSettings::find_category, value);
}

std::uint8_t cdp_get_find_near_mode() {
    return get_field(&CDP_UserSettings::find_near_mode);
}

void cdp_set_find_near_mode(std::uint8_t value) {
    set_field(&CDP_UserSettings::find_near_mode, value);
}

std::uint8_t cdp_get_map_setting181() {
    return get_field(&CDP_UserSettings::map181);
}

void cdp_set_map_setting181(std::uint8_t value) {
    // Stops a value that the load would silently replace: 1 and everything from 26 up. Without the
    // test such a choice would work until the next start and then turn into 21.
    if (value == kNoZoomLimit || value >= kZoomLevels)
        tsk_assert_fail(__FILE__, __LINE__);
    set_field(&CDP_UserSettings::map181, value);
}

std::uint8_t cdp_get_find_setting182() {
    return get_field(&CDP_UserSettings::find182);
}

void cdp_set_find_setting182(std::uint8_t value) {
    // Valid values are 0 to 6, the same range the load accepts for byte 182.
    if (value >= kAlongRouteSteps)
        tsk_assert_fail(__FILE__, __LINE__);
    set_field(&CDP_UserSettings::find182, value);
}

std::int16_t cdp_get_road_preference(std::uint8_t road_class) {
    // The class indexes the array directly, so it is tested before the read; a larger one would
    // reach past the road preferences.
    if (road_class >= CDP_ROAD_CLASSES)
        tsk_assert_fail(__FILE__, __LINE__);
    CDP_SettingsLock lock;
    return g_settings_intf_rec.road_pref[road_class];
}

void cdp_set_road_preference(std::uint8_t road_class, std::int16_t value) {
    if (road_class >= CDP_ROAD_CLASSES)
        tsk_assert_fail(__FILE__, __LINE__);
    CDP_SettingsLock lock;
    g_settings_intf_rec.road_pref[road_class] = value;
    settings_intf_save_locked();
}

bool cdp_get_safe_mode() {
    return get_flag(CDP_USER_FLAG_SAFE_MODE);
}
void cdp_set_safe_mode(bool on) {
    set_flag(CDP_USER_FLAG_SAFE_MODE, on);
}
bool cdp_get_sync_clock() {
    return get_flag(CDP_USER_FLAG_SYNC_CLOCK);
}
// For callers that may run before engine init. False means that there is no lock yet, and *on is
// left untouched. Once the lock exists the call waits for the load instead of failing.
bool cdp_try_get_sync_clock(bool *on) {
    tsk_sem *lock = g_lock.load();
    if (!lock)
        return false;
    tsk_sem_take(lock); // held by the start until the settings are loaded
    *on = (g_settings_intf_rec.flags & cdp_flag_bit(CDP_USER_FLAG_SYNC_CLOCK)) != 0;
    tsk_sem_give(lock);
    return true;
}
void cdp_set_sync_clock(bool on) {
    set_flag(CDP_USER_FLAG_SYNC_CLOCK, on);
}
bool cdp_get_ask_route_preference() {
    return get_flag(CDP_USER_FLAG_ASK_PREFERENCE);
}
void cdp_set_ask_route_preference(bool on) {
    set_flag(CDP_USER_FLAG_ASK_PREFERENCE, on);
}
bool cdp_get_avoid_highways() {
    return get_flag(CDP_USER_FLAG_AVOID_HIGHWAYS);
}
void cdp_set_avoid_highways(bool on) {
    set_flag(CDP_USER_FLAG_AVOID_HIGHWAYS, on);
}
bool cdp_get_avoid_toll_roads() {
    return get_flag(CDP_USER_FLAG_AVOID_TOLLS);
}
void cdp_set_avoid_toll_roads(bool on) {
    set_flag(CDP_USER_FLAG_AVOID_TOLLS, on);
}
bool cdp_get_avoid_u_turns() {
    return get_flag(CDP_USER_FLAG_AVOID_U_TURNS);
}
void cdp_set_avoid_u_turns(bool on) {
    set_flag(CDP_USER_FLAG_AVOID_U_TURNS, on);
}
bool cdp_get_show_data_fields() {
    return get_flag(CDP_USER_FLAG_DATA_FIELDS);
}
void cdp_set_show_data_fields(bool on) {
    set_flag(CDP_USER_FLAG_DATA_FIELDS, on);
}
bool cdp_get_avoid_unpaved_roads() {
    return get_flag(CDP_USER_FLAG_AVOID_UNPAVED);
}
void cdp_set_avoid_unpaved_roads(bool on) {
    set_flag(CDP_USER_FLAG_AVOID_UNPAVED, on);
}
bool cdp_get_data_fields_one_row() {
    return get_flag(CDP_USER_FLAG_ONE_ROW);
}
void cdp_set_data_fields_one_row(bool on) {
    set_flag(CDP_USER_FLAG_ONE_ROW, on);
}
bool cdp_get_skyview_flag() {
    return get_flag(CDP_USER_FLAG_SKY_NORTH_UP);
}
void cdp_set_skyview_flag(bool on) {
    set_flag(CDP_USER_FLAG_SKY_NORTH_UP, on);
}
// The stored flag has the opposite sense: set means that carpool lanes may be used. Getter and
// setter both invert, so avoid = true is stored as a cleared bit.
bool cdp_get_avoid_carpool_lanes() {
    return !get_flag(CDP_USER_FLAG_CARPOOL);
}
void cdp_set_avoid_carpool_lanes(bool on) {
    set_flag(CDP_USER_FLAG_CARPOOL, !on);
}

// With a null record this works on the live one, and the caller must then hold the settings lock.
// Nothing is stored here, which lets several flags change before one save.
void cdp_user_flag_set(std::uint8_t n, CDP_UserSettings *record) {
    (record ? record : &g_settings_intf_rec)->flags |= cdp_flag_bit(n);
}

void cdp_user_flag_clear(std::uint8_t n, CDP_UserSettings *record) {
    (record ? record : &g_settings_intf_rec)->flags &= ~cdp_flag_bit(n);
}

// ---------------------------------------------------------------------------------------------
// Settings kept elsewhere

std::uint8_t cdp_get_unit(std::uint8_t index) {
    if (index >= 9)
        tsk_assert_fail(__FILE__, __LINE__);
    return sys_set_get().cnvt[index];
}

// The value comes first and the index second, and both are bytes, so swapped arguments would
// compile. The index runs from 0 to 8.
void cdp_set_unit(std::uint8_t value, std::uint8_t index) {
    if (index >= 9)
        tsk_assert_fail(__FILE__, __LINE__);
    // Works on a copy of the system settings and puts the whole set back, since one entry cannot
    // be set alone. The event comes after that, so whoever handles it can read the new unit.
    sys_settings set = sys_set_get();
    set.cnvt[index] = value;
    sys_set_put(set);
    vpm_event(VPM_EVT_UNITS);
}

std::uint8_t cdp_get_voice_prompt_mode() {
    return vpm_get_prompt_mode();
}

void cdp_set_voice_prompt_mode(std::uint8_t mode) {
    vpm_set_prompt_mode(mode);
}

std::uint8_t cdp_get_attention_tone() {
    return vpm_get_tones_on();
}

void cdp_set_attention_tone(std::uint8_t on) {
    vpm_set_tones_on(on);
}

// ---------------------------------------------------------------------------------------------
// Colour mode and language. Each decides under the settings lock and acts after it: the map
// manager's drawing takes the settings lock inside its page lock.

void cdp_set_color_mode(std::uint8_t mode) {
    bool changed = false;
    {
        CDP_SettingsLock lock;
        // Compared before the new mode is written, within the same hold, so two callers setting
        // the same mode cannot both see a change.
        changed = g_settings_intf_rec.color_mode != mode;
        g_settings_intf_rec.color_mode = mode;
        settings_intf_save_locked();
    }
    // Mode 1 is night, 2 follows the sun, and any other value gives day colours. The automatic
    // update reads the mode back from the record, so the mode has to be stored before this. Going
    // from 1 to 2 in daylight can post two display events, one for the flipped colours and one for
    // the new mode.
    if (mode == kAutoColor)
        cdp_update_auto_color_mode(false);
    else
        set_pages_night(mode == 1 ? 1 : 0);
    if (changed)
        cdp_post_event_code(CDP_EVT_DISPLAY);
}

bool cdp_auto_color_day(const utl_pos_sc *pos, utl_time now) {
    std::uint32_t rise = 0, set = 0;
    astro_sun_rise_set(pos, now, &rise, &set);
    if (rise == ASTRO_NO_SUN_TIME || set == ASTRO_NO_SUN_TIME) {
        // Polar day or night: the Sun's elevation tells (the midnight sun is day).
        float az = 0, el = 0;
        astro_sun_az_el(pos, now, &az, &el);
        return el > 0.0f;
    }
    // Sunrise and sunset are compared with the seconds since local midnight, so the time is
    // converted to local before the day is cut off.
    utl_time local = now;
    utl_cnvt_run(UTL_CNVT_LOCAL, &local, &now, UTL_TO_DISPLAY);
    const std::uint32_t tod = local % 86400;
    // A sunset after local midnight (a daylight arc across midnight) comes out before sunrise.
    return rise < set ? rise < tod && tod < set : rise < tod || tod < set;
}

// Returns true only when the colours flipped. Outside automatic mode, or without a GPS time, it
// leaves the pages as they are.
bool cdp_update_auto_color_mode(bool raise_alert) {
    if (cdp_get_color_mode() != kAutoColor)
        return false;
    utl_time now = 0;
    if (utl_get_gps_time(&now) == 0)
        return false;
    std::uint8_t was_night = 0;
    // The main page stands for all pages when deciding whether the colours change. They are still
    // written to every page below, even when nothing changed, so a page that differs from the main
    // one is brought into line.
    mpm_get(MPM_GET_COLOR_MODE, MPM_PAGE_MAIN, &was_night);

    utl_pos_rad rad{};
    pvt_get_position(0, &rad);
    utl_pos_sc here{};
    utl_cnvt_run(UTL_CNVT_POS, &here, &rad, UTL_TO_INTERNAL);
    const bool day = cdp_auto_color_day(&here, now);
    const std::uint8_t night = day ? 0 : 1;
    const bool changed = night != was_night;
    // Only callers that ask for it get the alert. cdp_set_color_mode passes false, so a user
    // picking automatic mode is not alerted to the change.
    if (changed && raise_alert)
        cdp_alert(day ? kAlertDay : kAlertNight);
    set_pages_night(night);
    if (!changed)
        return false;
    cdp_post_event_code(CDP_EVT_DISPLAY);
    return true;
}

void cdp_set_language(std::uint8_t index) {
    if (index >= kLanguages)
        tsk_assert_fail(__FILE__, __LINE__);
    set_field(&CDP_UserSettings::language, index);
    // The texts must switch before the add-in menu is written, because the menu text is fetched in
    // the current language. The other order would leave the old language in the menu.
    txt_set_language(index);
    cdp_reg_write_dword(CDP_PROGRAM_KEY, kLanguage, index);
    if (cdp_reg_write_addin_menu())
        cdp_post_event_code(CDP_EVT_DISPLAY);
}
