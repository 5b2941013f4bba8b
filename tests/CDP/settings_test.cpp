// The device and user settings records over tag files made by the tag-file builder: loading,
// defaults, completion and checks, the accessors, the registry values, the home position, the
// colour mode and the language switch.

#include "ASTRO/astro.h"
#include "CDP/CDP_Settings.h"
#include "CDP/CDP_intf.h"
#include "GFX/gfx.h"
#include "MPM/mpm.h"
#include "MPM/mpm_int.h"
#include "NVM/nvm.h"
#include "PVT/pvt.h"
#include "SYS/sys.h"
#include "TSK/tsk.h"
#include "TXT/txt.h"
#include "UDB/udb.h"
#include "UTL/utl.h"
#include "support/device/device.h"
#include "support/frame/frame.h"
#include "support/settings/settings.h"
#include "support/tagfile/tagfile.h"
#include "support/wait_until.h"
#include "support/when_where.h"

#include "ce/files.h"
#include "ce/kernel.h"
#include "ce/registry.h"
#include "ce/time.h"
#include "gwe/window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using tessel::test::degrees;
using tessel::test::program_time;

namespace tf = tessel::test::tagfile;

// Runs the settings code over a store built from files. A test calls store() to lay down the tags,
// then load(), then reads the result back with stored() and log(). Tests that need no settings
// records stop at start_store().
class SettingsRecords : public ::testing::Test {
protected:
    void SetUp() override {
        CreateDirectoryW(u"\\Morvex", nullptr);
        tsk_ctrl_init();
        tsk_sem_init();
        txt_init();
        gwe::clear_message_boxes();
        // The answer 0 is neither IDYES nor IDNO, so a test that cares about the welcome question
        // has to choose its answer itself.
        gwe::set_message_box_answer(0);
    }
    void TearDown() override {
        // The settings and the store go down first, while the task and semaphore services they
        // were started on are still up.
        unload();
        tsk_kill_all();
        tsk_sem_term();
        txt_reset();
        gwe::set_message_box_answer(0);
    }

    // Writes the file behind the store's back, so it has to run before start_store() or load().
    void store(const std::vector<tf::Tag> &tags) {
        device_.write_file(tf::path(0), tf::encode(tf::saved(tags)));
    }
    void start_store() {
        nvm_init();
        store_up_ = true;
    }
    // The store comes up first because making the Settings object loads the records from it and
    // writes completed ones back.
    void load() {
        start_store();
        settings_ = std::make_unique<tessel::test::Settings>();
    }
    // Takes things down in the reverse order of load(). The store_up_ flag makes it harmless to
    // call twice or before anything was started, which fresh() relies on in the first round of a
    // table.
    void unload() {
        settings_.reset();
        if (store_up_)
            nvm_term();
        store_up_ = false;
    }
    // Between the cases of a table: no store, no files, no log, no boxes.
    void fresh() {
        unload();
        for (int f = 0; f < tf::kFileCount; ++f)
            DeleteFileW(tf::path(f).c_str());
        DeleteFileW(u"\\Morvex\\ERRLOG.TXT");
        gwe::clear_message_boxes();
        gwe::set_message_box_answer(0);
    }
    // Reads a record back through the store rather than from the file. A missing record gives an
    // empty string, and a found one is cut to its real length, so comparing with an expected
    // record checks the size as well.
    static std::string stored(std::uint32_t tag) {
        std::string bytes(512, '\0');
        const std::uint32_t n = nvm_read(static_cast<nvm_tag_id>(tag), bytes.data(), 512, nullptr);
        bytes.resize(n == NVM_NONE ? 0 : n);
        return bytes;
    }
    std::string log() const { return device_.read_file(u"\\Morvex\\ERRLOG.TXT"); }

    tessel::test::Device device_;
    std::unique_ptr<tessel::test::Settings> settings_;
    bool store_up_ = false;
};

// ---------------------------------------------------------------------------------------------
// Device settings

tf::DeviceSettings custom_device() {
    tf::DeviceSettings s;
    s.flags = 1;
    for (std::uint8_t i = 0; i < 8; ++i)
        s.buttons[i] = static_cast<std::uint8_t>(i + 1);
    s.only_visible = 0;
    s.colors[0] = 0x0203;
    s.colors[1] = 0x0405;
    s.blend[0] = 5;
    s.blend[1] = 255;
    // Three rows of seven bytes. In each row byte 0 is the number of cells, byte 2 their size and
    // bytes 3 to 6 their kinds: the first row has two cells of kinds 1 and 2, the second four
    // cells of kinds 6 to 9, the third none.
    const std::uint8_t layout[21] = {2, 1, 0, 1, 2, 0, 0, 4, 0, 1, 6, 7, 8, 9, 0, 0, 0, 0, 0, 0, 0};
    std::memcpy(s.layouts[1], layout, 21);
    s.recent[0] = "Main St";
    s.recent[1] = "Elm Street 12";
    s.recent[2] = "Oak Avenue";
    return s;
}

// One stored device record and what the store must hold after loading. With no value in stored,
// the tag is left out of the file altogether, which is different from a record that is short or
// empty.
struct DeviceCase {
    const char *name;
    std::optional<std::string> stored;
    std::string expected;
    bool asked; // the welcome question follows
};

std::vector<DeviceCase> device_cases() {
    const std::string defaults = tf::device_settings({});
    const std::string custom = tf::device_settings(custom_device());
    tf::DeviceSettings wrong_version;
    wrong_version.version = 1;
    // A good record with one fault in each of several places, so a single load shows that every
    // fault is mended on its own and the good fields around it survive.
    tf::DeviceSettings damaged = custom_device();
    damaged.buttons[2] = 9;        // no such function
    damaged.layouts[0][0] = 5;     // five cells in a row
    damaged.layouts[1][7 + 2] = 3; // a fourth size
    damaged.layouts[0][14 + 6] = tf::DeviceSettings{}.layouts[0][14 + 6] + 30; // kind 30
    damaged.layouts[1][14 + 3] = 29;       // the menu separator is no cell
    damaged.recent[4] = "fifteen chars!!"; // no terminator
    // What the damaged record must become. The bad button falls back to 0, and a row with one bad
    // byte is replaced by all seven bytes of the default row, since its count, size and kinds
    // belong together. The unterminated text in slot 4 is dropped, while the first three texts
    // stay.
    tf::DeviceSettings mended = custom_device();
    mended.buttons[2] = 0;
    std::memcpy(mended.layouts[0], tf::DeviceSettings{}.layouts[0], 7);
    std::memcpy(mended.layouts[1] + 7, tf::DeviceSettings{}.layouts[1] + 7, 7);
    std::memcpy(mended.layouts[0] + 14, tf::DeviceSettings{}.layouts[0] + 14, 7);
    std::memcpy(mended.layouts[1] + 14, tf::DeviceSettings{}.layouts[1] + 14, 7);
    return {
        {"none stored", std::nullopt, defaults, true},
        {"another version", tf::device_settings(wrong_version), defaults, true},
        {"a short record keeps its bytes", custom.substr(0, 100),
         custom.substr(0, 100) + defaults.substr(100), false},
        {"fields outside their choices", tf::device_settings(damaged), tf::device_settings(mended),
         false},
        {"a whole record", custom, custom, false},
    };
}

TEST_F(SettingsRecords, DeviceRecordsAreLoadedCompletedAndChecked) {
    // A sound user record goes into each file, so that a log entry can come from the device record
    // alone.
    const tf::Tag user{tf::kUserSettingsTag, {tf::user_settings({})}};
    for (const DeviceCase &c : device_cases()) {
        SCOPED_TRACE(c.name);
        fresh();
        if (c.stored)
            store({user, {tf::kDeviceSettingsTag, {*c.stored}}});
        else
            store({user});
        load();
        EXPECT_EQ(stored(tf::kDeviceSettingsTag), c.expected) << "written back whole";
        // The log must stay empty just when the stored bytes needed no change. A missing, short,
        // outdated or mended record has to leave an entry.
        const bool whole = c.stored && *c.stored == c.expected;
        EXPECT_EQ(log().empty(), whole) << log();
        // Loading shows no box by itself. The question waits for this call, and it is asked when
        // the whole record was replaced by defaults, not when a record was completed or mended.
        cdp_settings_reset_notice();
        EXPECT_EQ(gwe::message_boxes().size(), c.asked ? 1u : 0u) << "the welcome question";
    }
}

TEST_F(SettingsRecords, TheWelcomeQuestionReassignsTheFourthButtonOnYes) {
    for (const int answer : {IDYES, IDNO}) {
        SCOPED_TRACE(answer);
        fresh();
        // An empty file forces the defaults, which is what makes the question due.
        store({});
        load();
        gwe::set_message_box_answer(answer);
        EXPECT_EQ(cdp_settings_reset_notice(), answer);
        const auto boxes = gwe::message_boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text.rfind(u"Welcome to Morvex Kez!\n", 0), 0u);
        EXPECT_EQ(boxes[0].caption, u"Morvex Kez");
        EXPECT_EQ(boxes[0].type, UINT{MB_YESNO | MB_ICONQUESTION});
        EXPECT_EQ(cdp_get_button_assignment(3), answer == IDYES ? 8 : 0) << "cycle to next page";
        EXPECT_EQ(cdp_get_button_assignment(7), answer == IDYES ? 5 : 0) << "speak the status";
        // The buttons start at byte 8 of the record, so this is button 3 as saved. The new
        // assignment must be in the store already, with no separate save.
        EXPECT_EQ(static_cast<std::uint8_t>(stored(tf::kDeviceSettingsTag)[8 + 3]),
                  cdp_get_button_assignment(3));
        // The box would still answer with the value set above, so in the IDYES round the IDNO
        // returned here shows that no second box was opened.
        EXPECT_EQ(cdp_settings_reset_notice(), IDNO) << "asked once";
        EXPECT_EQ(gwe::message_boxes().size(), 1u);
    }
}

// The ten texts before and after one call of cdp_settings_add_recent_name(). A replace_first of 1
// overwrites the top entry instead of pushing the list down, as suits a text still being typed.
struct RecentCase {
    const char *name;
    std::vector<std::string> before;
    const char *text;
    std::uint8_t replace_first;
    std::vector<std::string> after;
};

// Texts are matched without regard to case and the new spelling wins: "Main St" replaces "main
// st". When a typed "elm" takes the place of "el", the old "Elm" at 5 is removed too, the later
// ones move up and the last slot empties. A slot has 15 bytes, so 14 characters and a terminator
// fit.
const RecentCase kRecent[] = {
    {"a text found at 4 moves to the top",
     {"a", "b", "c", "d", "main st", "f", "g", "h", "i", "j"},
     "Main St",
     0,
     {"Main St", "a", "b", "c", "d", "f", "g", "h", "i", "j"}},
    {"a new text drops the last one",
     {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"},
     "new",
     0,
     {"new", "a", "b", "c", "d", "e", "f", "g", "h", "i"}},
    {"a typed text found at 5 replaces the first",
     {"el", "b", "c", "d", "e", "Elm", "g", "h", "i", "j"},
     "elm",
     1,
     {"elm", "b", "c", "d", "e", "g", "h", "i", "j", ""}},
    {"a typed text not found replaces the first only",
     {"el", "b", "", "", "", "", "", "", "", ""},
     "elk",
     1,
     {"elk", "b", "", "", "", "", "", "", "", ""}},
    {"twenty characters are kept as fourteen",
     {"", "", "", "", "", "", "", "", "", ""},
     "12345678901234567890",
     0,
     {"12345678901234", "", "", "", "", "", "", "", "", ""}},
    {"an empty text changes nothing",
     {"a", "", "", "", "", "", "", "", "", ""},
     "",
     0,
     {"a", "", "", "", "", "", "", "", "", ""}},
};

TEST_F(SettingsRecords, RecentFindTexts) {
    for (const RecentCase &c : kRecent) {
        SCOPED_TRACE(c.name);
        fresh();
        tf::DeviceSettings s;
        for (int i = 0; i < 10; ++i)
            s.recent[i] = c.before[i];
        store({{tf::kDeviceSettingsTag, {tf::device_settings(s)}}});
        load();
        cdp_settings_add_recent_name(c.text, c.replace_first);
        // Ten slots of 15 bytes each, read below at steps of 15.
        char names[150];
        cdp_settings_get_recent_names(names);
        std::vector<std::string> after;
        for (int i = 0; i < 10; ++i)
            after.emplace_back(names + 15 * i);
        EXPECT_EQ(after, c.after);
        char first[15];
        cdp_settings_get_recent_name(first);
        EXPECT_EQ(std::string(first), c.after[0]);
        // The texts are the tail of the record, from byte 66 to its end, so this also fixes the
        // record's length at 66 + 150 = 216 bytes.
        EXPECT_EQ(stored(tf::kDeviceSettingsTag).substr(66), std::string(names, 150)) << "saved";
    }
}

// Changes several fields through their setters and then compares the whole record, so a setter
// that disturbed a neighbouring byte would fail here as well as one that did not save.
TEST_F(SettingsRecords, DeviceAccessorsSaveTheRecord) {
    store({});
    load();
    cdp_set_button_assignment(6, 7);
    cdp_set_buttons_only_visible(0);
    cdp_settings_change_flag(0, true);
    CDP_DataFieldLayout layout{{{1, 1, 2, {9, 0, 0, 0}}, {0, 0, 1, {}}, {0, 0, 1, {}}}};
    cdp_set_data_field_layout(1, &layout);
    cdp_set_data_field_colors(1, 0x0F0E, 255);

    tf::DeviceSettings expected;
    expected.buttons[6] = 7;
    expected.only_visible = 0;
    expected.flags = 1;
    // The same layout as the structure above in its stored form: a first row with one cell of kind
    // 9 and size 2, then two rows without cells and with size 1.
    const std::uint8_t bytes[21] = {1, 1, 2, 9, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};
    std::memcpy(expected.layouts[1], bytes, 21);
    expected.colors[1] = 0x0F0E;
    expected.blend[1] = 255;
    EXPECT_EQ(stored(tf::kDeviceSettingsTag), tf::device_settings(expected));
    EXPECT_TRUE(cdp_get_cycle_pages());
    EXPECT_EQ(cdp_get_buttons_only_visible(), 0);
    CDP_DataFieldLayout back{};
    cdp_get_data_field_layout(1, &back);
    EXPECT_EQ(std::memcmp(&back, &layout, sizeof layout), 0);
    std::uint16_t colour = 0;
    std::uint8_t blend = 0;
    // The setter was called for index 1, so index 0 must still have its default colour and blend.
    cdp_get_data_field_colors(0, &colour, &blend);
    EXPECT_EQ(colour, 270);
    EXPECT_EQ(blend, 64);
}

// A bad index stops the call with a tsk_exception instead of being clamped or ignored. Most
// entries use the first value past the end, such as button 8 of 0 to 7 or flag 32 of 0 to 31;
// setting181 is tried with a value too low and one too high.
TEST_F(SettingsRecords, AccessorArgumentsOutsideTheirRangesAreFatalAssertions) {
    store({});
    load();
    CDP_DataFieldLayout layout{};
    std::uint16_t colour = 0;
    std::uint8_t blend = 0;
    const std::function<void()> calls[] = {
        [] { cdp_get_button_assignment(8); },
        [] { cdp_set_button_assignment(8, 1); },
        [&] { cdp_get_data_field_layout(2, &layout); },
        [&] { cdp_set_data_field_layout(2, &layout); },
        [&] { cdp_get_data_field_colors(2, &colour, &blend); },
        [] { cdp_settings_set_flag(32, nullptr); },
        [] { cdp_set_map_setting181(1); },
        [] { cdp_set_map_setting181(26); },
        [] { cdp_set_find_setting182(7); },
        [] { cdp_get_road_preference(8); },
        [] { cdp_set_road_preference(8, 0); },
        [] { cdp_get_unit(9); },
        [] { cdp_set_language(5); },
    };
    // An index rather than a range loop, because the lambdas have no names and the failure message
    // needs to say which one did not throw.
    for (std::size_t i = 0; i < std::size(calls); ++i)
        EXPECT_THROW(calls[i](), tsk_exception) << "call " << i;
    cdp_set_map_setting181(0); // off is allowed
    EXPECT_EQ(cdp_get_map_setting181(), 0);
}

// ---------------------------------------------------------------------------------------------
// Registry values

DWORD reg_dword(const char16_t *key_name, const char16_t *name, DWORD *type = nullptr) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key_name, 0, 0, &key) != ERROR_SUCCESS)
        return 0xDEAD;
    DWORD t = 0, value = 0xDEAD, size = sizeof value;
    RegQueryValueExW(key, name, nullptr, &t, reinterpret_cast<BYTE *>(&value), &size);
    RegCloseKey(key);
    if (type)
        *type = t;
    return value;
}

// Reads a text value with its size in bytes, terminator included. If the key is missing, bytes is
// not written, so callers give it a starting value.
std::u16string reg_text(const char16_t *key_name, const char16_t *name, DWORD *bytes) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key_name, 0, 0, &key) != ERROR_SUCCESS)
        return u"(no key)";
    // Zeroed beforehand, so a short value stored without a terminator still ends properly when it
    // is made into a string.
    char16_t text[128] = {};
    DWORD type = 0, size = sizeof text;
    RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE *>(text), &size);
    RegCloseKey(key);
    *bytes = size;
    return type == REG_SZ ? std::u16string(text) : u"(not a text)";
}

// Writes raw data under any type, which lets a test plant values the program itself would not
// write. The key is created if it does not exist yet and opened if it does.
void reg_set(const char16_t *name, DWORD type, const void *data, DWORD size) {
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Morvex\\cfKez", 0, nullptr, 0, 0, nullptr, &key,
                    nullptr);
    RegSetValueExW(key, name, 0, type, static_cast<const BYTE *>(data), size);
    RegCloseKey(key);
}

constexpr char16_t kProgramKey[] = u"SOFTWARE\\Morvex\\cfKez";

TEST_F(SettingsRecords, LaunchOnInsertIsCreatedWhenMissingAndMalformedValuesAreLogged) {
    EXPECT_EQ(reg_dword(kProgramKey, u"LaunchOnInsert"), 0xDEADu);
    // Reading has a side effect here: a missing value is written as 1 and then counts as on. This
    // is not an error, so the log is still empty further down.
    EXPECT_TRUE(cdp_settings_get_launch_on_insert()) << "created with 1";
    EXPECT_EQ(reg_dword(kProgramKey, u"LaunchOnInsert"), 1u);
    cdp_settings_set_launch_on_insert(0);
    EXPECT_FALSE(cdp_settings_get_launch_on_insert());
    cdp_settings_set_launch_on_insert(2);
    EXPECT_FALSE(cdp_settings_get_launch_on_insert()) << "exactly 1 is on";
    EXPECT_TRUE(log().empty());

    // One character and its terminator in UTF-16 make four bytes, the same size as a proper
    // number. The value can thus be told apart by its type alone, and the getter must look at
    // that.
    reg_set(u"LaunchOnInsert", REG_SZ, u"1", 4);
    EXPECT_FALSE(cdp_settings_get_launch_on_insert());
    EXPECT_NE(log().find("LaunchOnInsert is not a 32-bit number"), std::string::npos) << log();
    // Here the size is wrong too: eight bytes do not fit a 32-bit number. The getter still answers
    // 1 and the fault goes to the log.
    const std::uint8_t eight[8] = {1};
    reg_set(u"Devices", REG_BINARY, eight, 8);
    EXPECT_EQ(cdp_settings_get_devices(), 1u);
    EXPECT_NE(log().find("Devices is not a 32-bit number"), std::string::npos) << log();
}

// ---------------------------------------------------------------------------------------------
// Home position

TEST_F(SettingsRecords, TheHomeWaypointIsMovedOrMadeAndAFullStoreIsReported) {
    start_store();
    udb_wpt_init();
    const utl_pos_sc here{100, -200};
    // 0xFFFF is the answer for no home waypoint; any other value is the waypoint's slot.
    EXPECT_EQ(cdp_get_home_waypoint(), 0xFFFF);
    EXPECT_TRUE(cdp_set_home_waypoint(here));
    const std::uint16_t home = cdp_get_home_waypoint();
    ASSERT_NE(home, 0xFFFF);
    udb_wpt_rec made{};
    // The first argument chooses what is copied out, and so the type the pointer must have: 18
    // fills a whole udb_wpt_rec, while 23 used further down fills just a position.
    ASSERT_EQ(udb_wpt_get(18, home, &made), UDB_OK);
    EXPECT_STREQ(made.name, "Home");
    EXPECT_STREQ(made.comment, "");
    EXPECT_EQ(made.symbol, 38);
    EXPECT_EQ(made.altitude, 1e25f);
    EXPECT_EQ(made.pos.lat, 100);
    EXPECT_EQ(made.pos.lon, -200);

    // With a home already there, the call changes its position and keeps its slot, so references
    // to the slot stay good and the count stays at 1.
    EXPECT_TRUE(cdp_set_home_waypoint({5, 6}));
    EXPECT_EQ(cdp_get_home_waypoint(), home);
    utl_pos_sc moved{};
    ASSERT_EQ(udb_wpt_get(23, home, &moved), UDB_OK);
    EXPECT_EQ(moved.lat, 5);
    EXPECT_EQ(moved.lon, 6);
    EXPECT_EQ(udb_wpt_count(), 1) << "nothing made";

    // A full store (the room of "MAP" and "MOB" aside) refuses a new home.
    udb_wpt_delete(home);
    for (int i = 0; i < 998; ++i) {
        udb_wpt_rec w{};
        std::snprintf(w.name, sizeof w.name, "W%03d", i);
        std::uint16_t slot = 0;
        ASSERT_EQ(udb_wpt_add(0, &w, &slot), UDB_OK) << i;
    }
    EXPECT_FALSE(cdp_set_home_waypoint(here));
    // The refused call must not leave a half-made home behind.
    EXPECT_EQ(cdp_get_home_waypoint(), 0xFFFF);
}

// ---------------------------------------------------------------------------------------------
// User settings

tf::UserSettings custom_user() {
    tf::UserSettings s;
    // Bits 1, 4, 5, 10, 11 and 12. By the switch table further down, that is safe mode, highways,
    // tolls, one row and sky north up turned on; bit 12 works the other way round, so carpool
    // lanes are not avoided.
    s.flags = 0x1C32;
    s.language = 2;
    s.colour_mode = 1;
    s.offroute = 3;
    s.preference = 3;
    s.search = 7;
    s.vehicle = 9;
    s.turn_preview = 1;
    s.find_category = 12;
    s.find_mode = 7;
    s.track_up_limit = 25;
    s.along_route = 6;
    // Gives -50, -30, -10, 10, 30, 50, 70 and 90: eight different values on both sides of zero, so
    // a swapped entry or a lost sign would show.
    for (int i = 0; i < 8; ++i)
        s.road_preferences[i] = static_cast<std::int16_t>(-50 + 20 * i);
    return s;
}

struct UserCase {
    const char *name;
    std::optional<std::string> stored;
    std::string expected;
};

// The cases for the user record. A record of another version is discarded as a whole, a short one
// is completed from the defaults, and in a full one each bad byte is replaced alone.
std::vector<UserCase> user_cases() {
    const std::string defaults = tf::user_settings({});
    const std::string custom = tf::user_settings(custom_user());
    tf::UserSettings old;
    old.version = 8;
    tf::UserSettings damaged = custom_user();
    damaged.language = 7;
    damaged.colour_mode = 3;
    damaged.offroute = 4;
    damaged.preference = 4;
    damaged.turn_preview = 5;
    damaged.vehicle = 3;
    damaged.track_up_limit = 1;
    damaged.along_route = 7;
    // Fields that were not damaged, such as the search, the find category and the road
    // preferences, keep their custom values. Each of the others gets a fixed replacement; a Track
    // Up limit of 1, for example, becomes 21.
    tf::UserSettings mended = custom_user();
    mended.language = 0;
    mended.colour_mode = 2;
    mended.offroute = 2;
    mended.preference = 0;
    mended.turn_preview = 3;
    mended.vehicle = 0;
    mended.track_up_limit = 21;
    mended.along_route = 1;
    // 25, as in custom_user(), is still accepted and 26 is the first value past the end. It is not
    // clamped to 25 but becomes 21, the same as a limit that is too low.
    tf::UserSettings far = custom_user();
    far.track_up_limit = 26;
    tf::UserSettings near = custom_user();
    near.track_up_limit = 21;
    return {
        {"none stored", std::nullopt, defaults},
        {"version 8", tf::user_settings(old), defaults},
        {"a short record keeps its bytes", custom.substr(0, 120),
         custom.substr(0, 120) + defaults.substr(120)},
        {"bytes outside their lists", tf::user_settings(damaged), tf::user_settings(mended)},
        {"a Track Up limit past the zoom levels", tf::user_settings(far), tf::user_settings(near)},
        {"a whole record", custom, custom},
    };
}

TEST_F(SettingsRecords, UserRecordsAreLoadedCompletedAndChecked) {
    for (const UserCase &c : user_cases()) {
        SCOPED_TRACE(c.name);
        fresh();
        // The device record is sound in every case, so what the log holds is about the user
        // record.
        if (c.stored)
            store({{tf::kUserSettingsTag, {*c.stored}},
                   {tf::kDeviceSettingsTag, {tf::device_settings({})}}});
        else
            store({{tf::kDeviceSettingsTag, {tf::device_settings({})}}});
        load();
        EXPECT_EQ(stored(tf::kUserSettingsTag), c.expected);
        const bool whole = c.stored && *c.stored == c.expected;
        EXPECT_EQ(log().empty(), whole) << log();
        // Byte 8 of the record is the language. Taking it from the expected record means the check
        // also covers the cases where a bad language was replaced.
        const std::uint8_t language = static_cast<std::uint8_t>(c.expected[8]);
        EXPECT_EQ(txt_get_language(), language) << "the text tables follow";
        EXPECT_EQ(reg_dword(kProgramKey, u"Language"), language);
    }
}

TEST_F(SettingsRecords, TheDefaultsRegisterTheContactsMenu) {
    store({});
    load();
    DWORD bytes = 0;
    EXPECT_EQ(reg_text(u"SOFTWARE\\Microsoft\\PimApps\\PimExtensions\\Contacts\\AddIns\\Vantrel",
                       u"Menu", &bytes),
              u"Locate in Morvex Kez");
    // The text has 20 characters; with the terminator that makes 21 units of two bytes, or 42
    // bytes.
    EXPECT_EQ(bytes, 21u * 2) << "with its terminator";
    EXPECT_EQ(cdp_get_color_mode(), 2);
    EXPECT_EQ(cdp_get_route_search(), 4);
    EXPECT_EQ(cdp_get_find_near_mode(), 2);
}

TEST_F(SettingsRecords, TheDefaultsTakeTheHandheldsLanguage) {
    // The low ten bits of a language id are the language and the rest is the region. 0x0407 and
    // 0x0807 share language 0x07, so German of Germany and of Switzerland both give 1.
    const struct {
        std::uint16_t lang_id;
        std::uint8_t language;
    } cases[] = {
        {0x0409, 0}, {0x0407, 1}, {0x0807, 1}, {0x040C, 2},
        {0x0410, 3}, {0x0C0A, 4}, {0x0411, 0}, // Japanese has no texts: English
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.lang_id);
        fresh();
        // The language must be set before load(), since the defaults are made there. With a user
        // record in the file the handheld's language would not be what counts.
        device_.set_language_id(c.lang_id);
        store({});
        load();
        EXPECT_EQ(static_cast<std::uint8_t>(stored(tf::kUserSettingsTag)[8]), c.language);
        EXPECT_EQ(txt_get_language(), c.language);
        EXPECT_EQ(reg_dword(kProgramKey, u"Language"), c.language);
    }
}

// Ties a getter and a setter to the bit they share in the flags word.
struct FlagCase {
    const char *name;
    bool (*get)();
    void (*set)(bool);
    int bit;
    bool inverted; // the setting is on while the bit is clear
};

const FlagCase kFlags[] = {
    {"safe mode", cdp_get_safe_mode, cdp_set_safe_mode, 1, false},
    {"clock", cdp_get_sync_clock, cdp_set_sync_clock, 2, false},
    {"ask preference", cdp_get_ask_route_preference, cdp_set_ask_route_preference, 3, false},
    {"highways", cdp_get_avoid_highways, cdp_set_avoid_highways, 4, false},
    {"tolls", cdp_get_avoid_toll_roads, cdp_set_avoid_toll_roads, 5, false},
    {"u-turns", cdp_get_avoid_u_turns, cdp_set_avoid_u_turns, 6, false},
    {"data fields", cdp_get_show_data_fields, cdp_set_show_data_fields, 7, false},
    {"unpaved", cdp_get_avoid_unpaved_roads, cdp_set_avoid_unpaved_roads, 8, false},
    {"one row", cdp_get_data_fields_one_row, cdp_set_data_fields_one_row, 10, false},
    {"sky north up", cdp_get_skyview_flag, cdp_set_skyview_flag, 11, false},
    {"carpool lanes", cdp_get_avoid_carpool_lanes, cdp_set_avoid_carpool_lanes, 12, true},
};

TEST_F(SettingsRecords, EachSwitchIsItsBitOfTheFlagsWord) {
    store({});
    load();
    // The flags word is bytes 4 to 7 of the stored record. Reading it from the store each time
    // shows that every setter saves at once.
    auto flags = [] {
        const std::string b = stored(tf::kUserSettingsTag);
        std::uint32_t f = 0;
        std::memcpy(&f, b.data() + 4, 4);
        return f;
    };
    // 0xCE is bits 1, 2, 3, 6 and 7: safe mode, clock, ask preference, u-turns and data fields.
    // Bit 12 is clear, which for the inverted carpool switch means on.
    EXPECT_EQ(flags(), 0xCEu);
    EXPECT_TRUE(cdp_get_avoid_carpool_lanes()) << "avoided by default";
    for (const FlagCase &c : kFlags) {
        SCOPED_TRACE(c.name);
        for (const bool on : {true, false}) {
            c.set(on);
            EXPECT_EQ(c.get(), on);
            // For an ordinary switch the bit equals the setting. For an inverted one the
            // comparison turns it round: carpool lanes set to true must leave bit 12 clear.
            EXPECT_EQ((flags() >> c.bit & 1) != 0, on != c.inverted);
        }
    }
}

// Splits the loading into its steps to catch a reader in between: this thread holds the settings
// mutex, a second one asks for the colour mode and must block until the load is done.
TEST_F(SettingsRecords, NoSettingIsReadBeforeTheRecordsAreLoaded) {
    store({});
    start_store();
    cdp_settings_mutex_create(); // taken by this thread, as engine init does
    // -1 is no colour mode, so it stands for "not read yet".
    std::atomic<int> mode{-1};
    // Counted before the thread starts; a count taken later might already include the reader, and
    // the wait below would not see it rise.
    const int asleep = ce::object_waiters();
    std::thread reader([&] { mode = cdp_get_color_mode(); });
    // Until the reader has either read or gone to sleep in its wait.
    EXPECT_TRUE(
        tessel::test::wait_until([&] { return mode != -1 || ce::object_waiters() > asleep; }));
    EXPECT_EQ(mode, -1) << "the reader waits for the load";
    // Loading also lets go of the mutex. Without that the reader would sleep on and the join would
    // not return.
    cdp_settings_load();
    reader.join();
    EXPECT_EQ(mode, 2);
    // Destroyed after the join, when no other thread can still be waiting on it.
    cdp_settings_mutex_destroy();
}

TEST_F(SettingsRecords, ALanguageSwitchReachesTheTextsTheRegistryAndTheScreens) {
    store({});
    load();
    // Made after the load, so that what it collects comes from the language switch.
    tessel::test::MainFrame frame;
    cdp_set_language(1);
    EXPECT_EQ(txt_get_language(), 1);
    EXPECT_EQ(cdp_get_language(), 1);
    EXPECT_EQ(stored(tf::kUserSettingsTag)[8], 1);
    EXPECT_EQ(reg_dword(kProgramKey, u"Language"), 1u);
    DWORD bytes = 0;
    std::string menu;
    const std::u16string wide = reg_text(
        u"SOFTWARE\\Microsoft\\PimApps\\PimExtensions\\Contacts\\AddIns\\Vantrel", u"Menu", &bytes);
    // The converted text is a new array that the caller has to delete. It is compared with the
    // text table as it stands after the switch.
    char *ansi = cdp_wide_to_ansi(wide.c_str());
    EXPECT_STREQ(ansi, txt_get(239)) << "in German now";
    delete[] ansi;
    std::vector<WPARAM> codes;
    for (const MSG &m : frame.posted())
        codes.push_back(m.wParam);
    // The whole list is compared, so a second event or a repeated redraw would fail the test as
    // well.
    EXPECT_EQ(codes, std::vector<WPARAM>{CDP_EVT_DISPLAY});
}

TEST_F(SettingsRecords, UnitsAreBytesOfTheSystemSettings) {
    store({});
    load();
    sys_set_init();
    tessel::test::MainFrame frame;
    // The setter takes the unit first and then the quantity, while the getter takes the quantity
    // alone. Both are small numbers, so a swapped pair is easy to miss.
    cdp_set_unit(UTL_CNVT_KM, SYS_CNVT_DISTANCE);
    EXPECT_EQ(cdp_get_unit(SYS_CNVT_DISTANCE), UTL_CNVT_KM);
    // Units are not in the user settings record but in record 4153, one byte for each quantity,
    // indexed by the quantity.
    EXPECT_EQ(static_cast<std::uint8_t>(stored(4153)[SYS_CNVT_DISTANCE]), UTL_CNVT_KM)
        << "stored by engine event 11";
    const auto posted = frame.posted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].wParam, WPARAM{CDP_EVT_UNITS});
}

// ---------------------------------------------------------------------------------------------
// Colour mode

// A place in Kansas on the standard time of its zone (UTC-6).
constexpr double kLat = 38.9, kLon = -94.8;

// Sets the handheld's offset from UTC in seconds, positive to the east. Daylight saving is
// switched off so that the offset given is the whole difference, and the other system settings are
// kept.
void zone(int seconds_east) {
    sys_settings set = sys_set_get();
    set.tz_offset = seconds_east;
    set.dst_mode = SYS_DST_NEVER;
    sys_set_put(set);
}

TEST_F(SettingsRecords, DayIsBetweenSunriseAndSunset) {
    zone(-6 * 3600);
    const utl_pos_sc here = degrees(kLat, kLon);
    const utl_time midnight = program_time(2015, 3, 10, 6 * 3600); // local midnight
    std::uint32_t rise = 0, set = 0;
    // Asked at local noon (43200 seconds), so the answer is for this day. The results are seconds
    // after local midnight and can be added to midnight like the other times in the table.
    astro_sun_rise_set(&here, midnight + 43200, &rise, &set);
    ASSERT_LT(rise, set);
    const struct {
        std::uint32_t tod;
        bool day;
    } cases[] = {{0, false},      {rise, false}, {rise + 1, true}, {43200, true},
                 {set - 1, true}, {set, false},  {86399, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.tod);
        EXPECT_EQ(cdp_auto_color_day(&here, midnight + c.tod), c.day);
    }
}

// Covers the days when "after sunrise and before sunset" cannot decide: no sunrise or sunset at
// all, and a sunset that comes earlier on the clock than the sunrise.
TEST_F(SettingsRecords, DaysWithoutSunriseOrSunsetFollowTheSunsElevation) {
    zone(3600);
    const utl_pos_sc svalbard = degrees(78.2, 15.6);
    EXPECT_TRUE(cdp_auto_color_day(&svalbard, program_time(2015, 6, 21, 23 * 3600)))
        << "midnight sun";
    EXPECT_FALSE(cdp_auto_color_day(&svalbard, program_time(2015, 12, 21, 11 * 3600)))
        << "polar night";
    // A handheld on UTC far west of Greenwich: the sunset falls after midnight of its clock.
    zone(0);
    const utl_pos_sc west = degrees(34.0, -118.2);
    // 01:00 on this clock is before the sunrise of the same date and yet day, because the sun of
    // the evening before is still up.
    EXPECT_TRUE(cdp_auto_color_day(&west, program_time(2015, 6, 21, 1 * 3600))) << "18:00 there";
    EXPECT_FALSE(cdp_auto_color_day(&west, program_time(2015, 6, 21, 8 * 3600))) << "01:00 there";
    EXPECT_TRUE(cdp_auto_color_day(&west, program_time(2015, 6, 21, 20 * 3600))) << "13:00 there";
}

// Adds the parts a colour change reaches: system settings, graphics, the running map manager and a
// frame that collects posted events. They come up in that order and go down in reverse, with the
// store last through the base class.
class ColourMode : public SettingsRecords {
protected:
    void SetUp() override {
        SettingsRecords::SetUp();
        store({});
        start_store();
        sys_set_init();
        gfx_init();
        // The map manager started as the program starts it: a colour change that must cut off a
        // render stops "MPM main", which waits for the task's first start.
        mpm_init();
        mpm_start();
        ASSERT_TRUE(tessel::test::wait_until(mpm_main_ready));
        settings_ = std::make_unique<tessel::test::Settings>();
        // The frame comes last, so events posted while the rest started are not among those a test
        // sees.
        frame_ = std::make_unique<tessel::test::MainFrame>();
    }
    void TearDown() override {
        frame_.reset();
        settings_.reset();
        mpm_stop();
        gfx_term();
        SettingsRecords::TearDown();
    }
    // Starts from 9, which is neither day (0) nor night (1), so a read that wrote nothing would
    // not pass for a real answer.
    static std::uint8_t page_night() {
        std::uint8_t night = 9;
        mpm_get(MPM_GET_COLOR_MODE, MPM_PAGE_MAIN, &night);
        return night;
    }
    // The events posted, but for the map manager's own (1, page settings changed).
    std::vector<std::pair<WPARAM, LPARAM>> ui() {
        std::vector<std::pair<WPARAM, LPARAM>> out;
        for (const MSG &m : frame_->posted())
            if (m.wParam != CDP_EVT_PAGE_SETTINGS)
                out.emplace_back(m.wParam, m.lParam);
        return out;
    }
    std::unique_ptr<tessel::test::MainFrame> frame_;
};

TEST_F(ColourMode, TheModeIsStoredAppliedAndAnnouncedWhenItChanges) {
    using Ui = std::vector<std::pair<WPARAM, LPARAM>>;
    // What the automatic mode shows depends on the clock and the position, so the value is noted
    // here and compared at the end instead of being fixed.
    const std::uint8_t automatic = page_night();
    // 2 is already the default mode, so this call must post nothing.
    cdp_set_color_mode(2);
    EXPECT_EQ(ui(), Ui{}) << "unchanged";
    cdp_set_color_mode(1);
    EXPECT_EQ(page_night(), 1);
    EXPECT_EQ(stored(tf::kUserSettingsTag)[9], 1);
    EXPECT_EQ(ui(), (Ui{{CDP_EVT_DISPLAY, 0}}));
    cdp_set_color_mode(0);
    EXPECT_EQ(page_night(), 0);
    cdp_set_color_mode(7); // not a mode: day colours
    EXPECT_EQ(page_night(), 0);
    cdp_set_color_mode(2);
    EXPECT_EQ(page_night(), automatic);
}

TEST_F(ColourMode, TheAutomaticModeSwitchesAtSunsetWithItsAlert) {
    using Ui = std::vector<std::pair<WPARAM, LPARAM>>;
    // With the handheld on UTC, the hours tried below and the system time set later are the same
    // numbers.
    zone(0);
    utl_pos_rad rad{};
    pvt_get_position(0, &rad); // where the receiver is said to be without a fix
    utl_pos_sc here{};
    utl_cnvt_run(UTL_CNVT_POS, &here, &rad, UTL_TO_INTERNAL);
    // Find a UTC hour of day and one of night there.
    const utl_time day0 = program_time(2015, 3, 10, 0);
    // Each hour is written to one of the two variables by the conditional on the left of the
    // assignment, so the last hour of day and the last of night remain. One left at -1 means there
    // was no such hour, which the assertions below catch.
    int day_hour = -1, night_hour = -1;
    for (int h = 0; h < 24; ++h)
        (cdp_auto_color_day(&here, day0 + h * 3600) ? day_hour : night_hour) = h;
    ASSERT_GE(day_hour, 0);
    ASSERT_GE(night_hour, 0);
    auto clock_to = [&](int hour) {
        // The fields are year, month, day of the week, day, then the time. SetSystemTime ignores
        // the day of the week, so its 0 does no harm. The date is the one the hours were tried on.
        SYSTEMTIME st{2015, 3, 0, 10, static_cast<WORD>(hour), 0, 0, 0};
        ASSERT_TRUE(SetSystemTime(&st));
    };

    clock_to(day_hour);
    cdp_update_auto_color_mode(false);
    EXPECT_EQ(page_night(), 0);
    // Throws away the events of the first update, which may or may not have changed the colours
    // depending on the state at start.
    ui();
    clock_to(night_hour);
    EXPECT_TRUE(cdp_update_auto_color_mode(true));
    EXPECT_EQ(page_night(), 1);
    // The order counts: the alert is posted before the redraw.
    EXPECT_EQ(ui(), (Ui{{CDP_EVT_ALERT_RAISED, 20}, {CDP_EVT_DISPLAY, 0}})) << "sunset";
    EXPECT_FALSE(cdp_update_auto_color_mode(true)) << "no change";
    EXPECT_EQ(ui(), Ui{});
    clock_to(day_hour);
    // The argument decides about the alert alone; the switch back to day still happens and is
    // still reported by the return value.
    EXPECT_TRUE(cdp_update_auto_color_mode(false));
    EXPECT_EQ(ui(), (Ui{{CDP_EVT_DISPLAY, 0}})) << "no alert when not asked";
    // With day colours chosen by hand, night on the clock must change nothing, although an alert
    // is asked for.
    cdp_set_color_mode(0);
    clock_to(night_hour);
    EXPECT_FALSE(cdp_update_auto_color_mode(true)) << "only in the automatic mode";
    EXPECT_EQ(page_night(), 0);
}

} // namespace
