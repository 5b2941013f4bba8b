// The device settings record (tag 259): hardware-button functions, the two layouts and colours
// of the map's data-field strip and the recent find texts. Beside it the registry values shared
// with the card driver, the home position and the counted wait cursor.

#include "CDP/CDP_Settings.h"

#include "CDP/CDP_MessageBox.h"
#include "CDP/CDP_intf.h"
#include "CDP/cdp_int.h"
#include "NVM/nvm.h"
#include "TSK/tsk.h"
#include "TXT/txt.h"
#include "UDB/udb.h"
#include "UTL/utl_le.h"

#include "ce/registry.h"
#include "gwe/window.h"

#include <atomic>
#include <cstring>
#include <strings.h>

namespace {

constexpr nvm_tag_id kCdpSettingsTag = 259;
constexpr WCHAR kLaunchOnInsert[] = u"LaunchOnInsert";
constexpr WCHAR kDevices[] = u"Devices";

constexpr std::uint16_t kColorWord = 270; // foreground 14 on background 1
constexpr std::uint8_t kBlend = 64;
constexpr CDP_DataFieldLayout kDefaultLayouts[2] = {
    {{{3, 0, 1, {4, 5, 3, 0}}, {1, 0, 2, {2, 0, 0, 0}}, {0, 0, 1, {0, 0, 0, 0}}}},
    {{{4, 1, 1, {5, 13, 15, 11}}, {1, 0, 2, {16, 0, 0, 0}}, {0, 0, 1, {0, 0, 0, 0}}}},
};

constexpr std::uint8_t kCyclePages = 8;  // "Cycle to Next Page"
constexpr std::uint8_t kSpeakStatus = 5; // "Speak Current Status"
constexpr std::uint16_t kTextWelcome = 153;
constexpr std::uint16_t kCdpSettingsTextCaption = 782;
constexpr std::uint16_t kTextHome = 217;
constexpr std::uint16_t kHomeSymbol = 38;

// The accessors work on this copy rather than on the store. The locked setters change it and write
// the whole record within one hold of the lock, so no other locked change can come between the
// two.
CDP_DeviceSettings g_cdp_settings_rec;
bool g_cdp_settings_loaded = false; // the record was read from the store
std::uint8_t g_reset = 0; // the record was rebuilt from the defaults: ask the welcome question

std::atomic<std::uint32_t> g_wait_count{0};
std::atomic<cdp_wait_cursor_op> g_wait_op{nullptr};

// Seven bytes a row, 21 a layout, written field by field so that the stored form does not depend
// on how the compiler lays out the struct. get_layout must read the same order.
void put_layout(std::uint8_t *b, const CDP_DataFieldLayout &l) {
    for (const CDP_DataFieldRow &r : l.rows) {
        b[0] = r.count;
        b[1] = r.labels;
        b[2] = r.size;
        std::memcpy(b + 3, r.kind, 4);
        b += 7;
    }
}

void get_layout(const std::uint8_t *b, CDP_DataFieldLayout *l) {
    for (CDP_DataFieldRow &r : l->rows) {
        r.count = b[0];
        r.labels = b[1];
        r.size = b[2];
        std::memcpy(r.kind, b + 3, 4);
        b += 7;
    }
}

// The byte positions are fixed: the layouts take 24..44 and 45..65, and the ten texts of 15 bytes
// take 66..215, which makes 216 in all. cdp_settings_decode uses the same offsets, so a change
// here must be made there too, and in CDP_DEVICE_SETTINGS_SIZE when the length changes.
void cdp_settings_encode(const CDP_DeviceSettings &s, std::uint8_t *b) {
    utl_le_put32(b, s.version);
    utl_le_put32(b + 4, s.flags);
    std::memcpy(b + 8, s.buttons, CDP_BUTTON_SLOTS);
    b[16] = s.buttons_only_visible;
    b[17] = s.reserved17;
    utl_le_put16(b + 18, s.df_colors[0]);
    utl_le_put16(b + 20, s.df_colors[1]);
    b[22] = s.df_blend[0];
    b[23] = s.df_blend[1];
    put_layout(b + 24, s.layouts[0]);
    put_layout(b + 45, s.layouts[1]);
    std::memcpy(b + 66, s.recent, sizeof s.recent);
}

void cdp_settings_decode(const std::uint8_t *b, CDP_DeviceSettings *s) {
    s->version = utl_le_u32(b);
    s->flags = utl_le_u32(b + 4);
    std::memcpy(s->buttons, b + 8, CDP_BUTTON_SLOTS);
    s->buttons_only_visible = b[16];
    s->reserved17 = b[17];
    s->df_colors[0] = utl_le_u16(b + 18);
    s->df_colors[1] = utl_le_u16(b + 20);
    s->df_blend[0] = b[22];
    s->df_blend[1] = b[23];
    get_layout(b + 24, &s->layouts[0]);
    get_layout(b + 45, &s->layouts[1]);
    std::memcpy(s->recent, b + 66, sizeof s->recent);
}

// The caller must hold the settings lock, since the global record is read here without taking it.
void cdp_settings_save_locked() {
    std::uint8_t bytes[CDP_DEVICE_SETTINGS_SIZE];
    cdp_settings_encode(g_cdp_settings_rec, bytes);
    cdp_store_record(kCdpSettingsTag, bytes, sizeof bytes);
}

// All four kinds are checked even when count is smaller, so a bad kind in an unused cell also
// rejects the row. With 30 kinds the highest accepted is 28.
bool row_valid(const CDP_DataFieldRow &r) {
    if (r.count > 4 || r.size > 2)
        return false;
    // The last kind is the menu separator of the setup, never a cell.
    for (std::uint8_t k : r.kind)
        if (k >= CDP_DATA_FIELD_KINDS - 1)
            return false;
    return true;
}

// Stored fields outside their choices take their defaults; true when one did.
bool cdp_settings_repair(CDP_DeviceSettings *s) {
    bool changed = false;
    for (std::uint8_t &f : s->buttons) {
        if (f > CDP_BUTTON_LAST) {
            f = 0;
            changed = true;
        }
    }
    for (int l = 0; l < 2; ++l) {
        for (int r = 0; r < 3; ++r) {
            if (!row_valid(s->layouts[l].rows[r])) {
                s->layouts[l].rows[r] = kDefaultLayouts[l].rows[r];
                changed = true;
            }
        }
    }
    for (char *text : s->recent) {
        // An entry with no zero in its 15 bytes would send strcasecmp past its end, so it is
        // emptied.
        if (std::memchr(text, 0, CDP_RECENT_LEN + 1) == nullptr) {
            std::memset(text, 0, CDP_RECENT_LEN + 1);
            changed = true;
        }
    }
    return changed;
}

// A DWORD value of an HKLM key: 1 read, 0 absent, -1 not readable (another type or size, which
// is logged).
int reg_read_dword(HKEY key, const WCHAR *name, DWORD *value) {
    DWORD type = 0, size = sizeof *value;
    const LONG r =
        RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE *>(value), &size);
    if (r == ERROR_FILE_NOT_FOUND)
        return 0;
    // The length alone does not tell: the string "1" with its terminator also takes 4 bytes, but
    // its type is REG_SZ, so it goes on to the log and gives -1.
    if (r == ERROR_SUCCESS && type == REG_DWORD && size == sizeof *value)
        return 1;
    if (r == ERROR_SUCCESS || r == static_cast<LONG>(ERROR_MORE_DATA)) {
        char ansi[64] = {};
        for (int i = 0; name[i] && i < 63; ++i)
            ansi[i] = static_cast<char>(name[i]);
        err_log("Registry value %s is not a 32-bit number (type %u, %u bytes)\r\n", ansi,
                static_cast<unsigned>(type), static_cast<unsigned>(size));
    }
    return -1;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Helpers shared with the user settings

std::uint32_t cdp_flag_bit(std::uint8_t n) {
    // Shifting a 32-bit value by 32 or more is undefined in C++, hence the check before the shift.
    // Bit 3 gives 8.
    if (n >= 32)
        tsk_assert_fail(__FILE__, __LINE__);
    return std::uint32_t{1} << n;
}

void cdp_store_record(nvm_tag_id tag, const std::uint8_t *bytes, std::uint32_t size) {
    nvm_chunk_ref ref = nullptr;
    nvm_get(tag, &ref);
    if (nvm_write(tag, bytes, size, &ref) == NVM_REFUSED)
        tsk_assert_fail(__FILE__, __LINE__);
}

std::uint32_t cdp_read_record(nvm_tag_id tag, std::uint8_t *bytes, std::uint32_t size) {
    const std::uint32_t n = nvm_read(tag, bytes, size, nullptr);
    return n == NVM_NONE ? 0 : n;
}

bool cdp_reg_write_dword(const WCHAR *key_name, const WCHAR *name, DWORD value) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key_name, 0, nullptr, REG_OPTION_NON_VOLATILE, 0,
                        nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    const LONG r = RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value),
                                  sizeof value);
    RegCloseKey(key);
    return r == ERROR_SUCCESS;
}

// ---------------------------------------------------------------------------------------------
// Record life

void cdp_settings_defaults(CDP_DeviceSettings *record) {
    {
        // The lock ends with this block, before the registry is touched. cdp_settings_load already
        // holds it when it calls, which works because the lock is recursive.
        CDP_SettingsLock lock;
        *record = CDP_DeviceSettings{};
        record->buttons_only_visible = 1;
        record->df_colors[0] = record->df_colors[1] = kColorWord;
        record->df_blend[0] = record->df_blend[1] = kBlend;
        record->layouts[0] = kDefaultLayouts[0];
        record->layouts[1] = kDefaultLayouts[1];
    }
    cdp_settings_get_launch_on_insert(); // creates it when it is missing
}

void cdp_settings_load() {
    // The user settings go first, before this function takes the lock, because their load releases
    // the hold that the lock was created with.
    cdp_user_settings_load();
    CDP_SettingsLock lock;
    // A second call returns here, so changes made in memory since the first load are not
    // overwritten from the store. cdp_settings_forget clears the flag to allow a new read.
    if (g_cdp_settings_loaded)
        return;
    g_cdp_settings_loaded = true;
    CDP_DeviceSettings defaults{};
    cdp_settings_defaults(&defaults);
    std::uint8_t bytes[CDP_DEVICE_SETTINGS_SIZE];
    // The buffer starts as the encoded defaults and the read goes over it, so the bytes a short
    // record lacks keep their defaults. A stored record of 66 bytes, for instance, supplies
    // everything up to the layouts and leaves the recent texts empty.
    cdp_settings_encode(defaults, bytes);
    const std::uint32_t n = cdp_read_record(kCdpSettingsTag, bytes, sizeof bytes);
    cdp_settings_decode(bytes, &g_cdp_settings_rec);
    // Only version 0 is accepted. The length is tested as well because with nothing stored the
    // buffer still holds the defaults, whose version is 0 too.
    if (n == 0 || g_cdp_settings_rec.version != 0) {
        if (n == 0)
            err_log("Device settings not stored: the defaults are used\r\n");
        else
            err_log("Device settings of version %u replaced by the defaults\r\n",
                    static_cast<unsigned>(g_cdp_settings_rec.version));
        g_cdp_settings_rec = defaults;
        // cdp_settings_reset_notice looks at this later. A record that was merely completed or
        // repaired does not set it, so the question follows only a full rebuild.
        g_reset = 1;
        cdp_settings_save_locked();
        return;
    }
    bool write_back = n < CDP_DEVICE_SETTINGS_SIZE;
    if (write_back)
        err_log("Device settings of %u bytes completed with the defaults\r\n",
                static_cast<unsigned>(n));
    if (cdp_settings_repair(&g_cdp_settings_rec)) {
        err_log("Device settings with values outside their choices: those take the defaults\r\n");
        write_back = true;
    }
    if (write_back)
        cdp_settings_save_locked();
}

void cdp_settings_save(std::uint8_t device_only) {
    if (device_only == 0)
        cdp_user_settings_save();
    CDP_SettingsLock lock;
    cdp_settings_save_locked();
}

int cdp_settings_reset_notice() {
    {
        CDP_SettingsLock lock;
        if (!g_reset)
            return IDNO;
    }
    // Asked without the settings lock: the box runs a message loop while the user thinks.
    const int answer = cdp_message_box_id(kTextWelcome, kCdpSettingsTextCaption,
                                          MB_YESNO | MB_ICONQUESTION, 0, CDP_EVT_NONE, true);
    // The lock was free while the box was open, so other settings may have changed meanwhile. Only
    // the two button slots are written and the rest of the record is saved as it now stands.
    CDP_SettingsLock lock;
    if (answer == IDYES) {
        // Slots 0..3 are the pressed buttons and 4..7 the held ones, so 3 and 7 both belong to the
        // fourth button.
        g_cdp_settings_rec.buttons[3] = kCyclePages;
        g_cdp_settings_rec.buttons[7] = kSpeakStatus;
    }
    cdp_settings_save_locked();
    g_reset = 0;
    return answer;
}

// Drops the copy in memory and leaves the store untouched. No setter may run before the next
// cdp_settings_load, because it would save the zeroed record over the stored one.
void cdp_settings_forget() {
    CDP_SettingsLock lock;
    g_cdp_settings_loaded = false;
    g_reset = 0;
    g_cdp_settings_rec = CDP_DeviceSettings{};
}

// ---------------------------------------------------------------------------------------------
// Accessors

std::uint8_t cdp_get_button_assignment(std::uint8_t slot) {
    if (slot >= CDP_BUTTON_SLOTS)
        tsk_assert_fail(__FILE__, __LINE__);
    CDP_SettingsLock lock;
    return g_cdp_settings_rec.buttons[slot];
}

void cdp_set_button_assignment(std::uint8_t slot, std::uint8_t function) {
    if (slot >= CDP_BUTTON_SLOTS)
        tsk_assert_fail(__FILE__, __LINE__);
    CDP_SettingsLock lock;
    g_cdp_settings_rec.buttons[slot] = function;
    cdp_settings_save_locked();
}

std::uint8_t cdp_get_buttons_only_visible() {
    CDP_SettingsLock lock;
    return g_cdp_settings_rec.buttons_only_visible;
}

void cdp_set_buttons_only_visible(std::uint8_t on) {
    CDP_SettingsLock lock;
    g_cdp_settings_rec.buttons_only_visible = on;
    cdp_settings_save_locked();
}

bool cdp_get_cycle_pages() {
    CDP_SettingsLock lock;
    return (g_cdp_settings_rec.flags & 1) != 0;
}

void cdp_settings_set_flag(std::uint8_t n, CDP_DeviceSettings *record) {
    (record ? record : &g_cdp_settings_rec)->flags |= cdp_flag_bit(n);
}

void cdp_settings_clear_flag(std::uint8_t n, CDP_DeviceSettings *record) {
    (record ? record : &g_cdp_settings_rec)->flags &= ~cdp_flag_bit(n);
}

// One hold of the lock spans the change and the save; the two helpers take none themselves.
// Passing null picks the global record.
void cdp_settings_change_flag(std::uint8_t n, bool on) {
    CDP_SettingsLock lock;
    if (on)
        cdp_settings_set_flag(n, nullptr);
    else
        cdp_settings_clear_flag(n, nullptr);
    cdp_settings_save_locked();
}

void cdp_get_data_field_layout(std::uint8_t index, CDP_DataFieldLayout *out) {
    if (index > 1)
        tsk_assert_fail(__FILE__, __LINE__);
    CDP_SettingsLock lock;
    *out = g_cdp_settings_rec.layouts[index];
}

void cdp_set_data_field_layout(std::uint8_t index, const CDP_DataFieldLayout *layout) {
    if (index > 1)
        tsk_assert_fail(__FILE__, __LINE__);
    CDP_SettingsLock lock;
    g_cdp_settings_rec.layouts[index] = *layout;
    cdp_settings_save_locked();
}

void cdp_get_data_field_colors(std::uint8_t scheme, std::uint16_t *color_word,
                               std::uint8_t *blend) {
    if (scheme > 1)
        tsk_assert_fail(__FILE__, __LINE__);
    CDP_SettingsLock lock;
    *color_word = g_cdp_settings_rec.df_colors[scheme];
    *blend = g_cdp_settings_rec.df_blend[scheme];
}

void cdp_set_data_field_colors(std::uint8_t scheme, std::uint16_t color_word, std::uint8_t blend) {
    if (scheme > 1)
        tsk_assert_fail(__FILE__, __LINE__);
    CDP_SettingsLock lock;
    g_cdp_settings_rec.df_colors[scheme] = color_word;
    g_cdp_settings_rec.df_blend[scheme] = blend;
    cdp_settings_save_locked();
}

void cdp_settings_get_recent_name(char out[CDP_RECENT_LEN + 1]) {
    CDP_SettingsLock lock;
    std::memcpy(out, g_cdp_settings_rec.recent[0], CDP_RECENT_LEN + 1);
}

void cdp_settings_get_recent_names(char out[CDP_RECENT_NAMES * (CDP_RECENT_LEN + 1)]) {
    CDP_SettingsLock lock;
    std::memcpy(out, g_cdp_settings_rec.recent, sizeof g_cdp_settings_rec.recent);
}

void cdp_settings_add_recent_name(const char *text, std::uint8_t replace_first) {
    if (!text || !*text)
        return;
    CDP_SettingsLock lock;
    auto &recent = g_cdp_settings_rec.recent;
    // The search stops before the last place: found stays 9 when nothing matched earlier, which
    // makes the last entry the one to be overwritten.
    unsigned found = CDP_RECENT_NAMES - 1;
    for (unsigned i = 0; i + 1 < CDP_RECENT_NAMES; ++i) {
        if (strcasecmp(recent[i], text) == 0) {
            found = i;
            break;
        }
    }
    // With A, B, C, D and the new text C, found is 2: A and B move to places 1 and 2 over the old
    // C, D stays, and C goes in front. With found 0 nothing moves.
    if (replace_first == 0) {
        // Entries 0 .. found-1 move down one place over the matching (or the last) entry.
        std::memmove(recent[1], recent[0], found * sizeof recent[0]);
    } else if (found > 0 && found < CDP_RECENT_NAMES - 1) {
        // The entry being typed stays at place 0 to be overwritten below. The match is taken out
        // by closing the gap: for found 3, entries 4..9 move to 3..8 and place 9 is emptied.
        std::memmove(recent[found], recent[found + 1],
                     (CDP_RECENT_NAMES - 1 - found) * sizeof recent[0]);
        std::memset(recent[CDP_RECENT_NAMES - 1], 0, sizeof recent[0]);
    }
    // Clearing all 15 bytes first guarantees the terminator, since strncpy adds none when the text
    // has 14 characters or more; a longer text is cut to 14.
    std::memset(recent[0], 0, sizeof recent[0]);
    std::strncpy(recent[0], text, CDP_RECENT_LEN);
    cdp_settings_save_locked();
}

// ---------------------------------------------------------------------------------------------
// Registry values

bool cdp_settings_get_launch_on_insert() {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, CDP_PROGRAM_KEY, 0, nullptr, REG_OPTION_NON_VOLATILE, 0,
                        nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    DWORD value = 0;
    const int read = reg_read_dword(key, kLaunchOnInsert, &value);
    bool on = read == 1 && value == 1;
    // The default is written only when the value is absent. A value of another type gives -1, is
    // left as it is and counts as off, as does a number other than 1.
    if (read == 0) {
        value = 1;
        on = RegSetValueExW(key, kLaunchOnInsert, 0, REG_DWORD,
                            reinterpret_cast<const BYTE *>(&value), sizeof value) == ERROR_SUCCESS;
    }
    RegCloseKey(key);
    return on;
}

void cdp_settings_set_launch_on_insert(std::uint8_t on) {
    cdp_reg_write_dword(CDP_PROGRAM_KEY, kLaunchOnInsert, on);
}

std::uint32_t cdp_settings_get_devices() {
    HKEY key = nullptr;
    // A key or value that is missing or unreadable counts as 1; unlike the launch setting, nothing
    // is created by reading.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, CDP_PROGRAM_KEY, 0, 0, &key) != ERROR_SUCCESS)
        return 1;
    DWORD value = 0;
    const int read = reg_read_dword(key, kDevices, &value);
    RegCloseKey(key);
    return read == 1 ? value : 1;
}

void cdp_settings_set_devices(std::uint32_t devices) {
    cdp_reg_write_dword(CDP_PROGRAM_KEY, kDevices, devices);
}

// ---------------------------------------------------------------------------------------------
// Home position

std::uint16_t cdp_get_home_waypoint() {
    // The name searched for is the text txt_get gives now, so the match depends on the text table
    // in force. The search yields an order, which still has to be turned into a waypoint index.
    std::uint16_t order = 0;
    if (udb_wpt_next_name(UDB_NAME_FIND, txt_get(kTextHome), &order) != UDB_OK)
        return 0xFFFF;
    return udb_wpt_by_order(order);
}

bool cdp_set_home_waypoint(utl_pos_sc position) {
    const std::uint16_t home = cdp_get_home_waypoint();
    if (home != 0xFFFF)
        return udb_wpt_update(UDB_WPT_MOVE, home, &position) == UDB_OK;
    udb_wpt_rec wpt{};
    wpt.symbol = kHomeSymbol;
    wpt.altitude = UTL_MISSING_FLOAT;
    wpt.pos = position;
    std::strncpy(wpt.name, txt_get(kTextHome), sizeof wpt.name - 1);
    std::uint16_t index = 0;
    // A full store is the user's data, not a fault of the program: the caller hears of it.
    return udb_wpt_add(0, &wpt, &index) == UDB_OK;
}

// ---------------------------------------------------------------------------------------------
// Wait cursor

void cdp_set_wait_cursor_op(cdp_wait_cursor_op op) {
    g_wait_op = op;
}

void CDP_WaitCursor::Begin() {
    // fetch_add returns the count before the addition, so just the step from 0 to 1 shows the
    // cursor; nested waits only count.
    if (g_wait_count.fetch_add(1) == 0) {
        if (cdp_wait_cursor_op op = g_wait_op)
            op(1);
    }
}

void CDP_WaitCursor::End() {
    // A failed exchange loads the current count into n, so the zero test is repeated on the fresh
    // value and the count cannot wrap below 0.
    std::uint32_t n = g_wait_count.load();
    // An End without a Begin (an alert's box raised with no wait cursor up) leaves the count at 0.
    do {
        if (n == 0)
            return;
    } while (!g_wait_count.compare_exchange_weak(n, n - 1));
    // n is the count before the subtraction. After two Begins the first End takes 2 to 1 without a
    // call, and the second takes 1 to 0 and restores the cursor.
    if (n == 1) {
        if (cdp_wait_cursor_op op = g_wait_op)
            op(-1);
    }
}

void cdp_main_wnd_virtual() {
    if (cdp_wait_cursor_op op = g_wait_op)
        op(0);
}
