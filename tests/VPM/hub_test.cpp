// The system event hub: the reactions of every code in their order, with recorders in place of
// the callees, and the clock set from GPS time.

#include "MPM/mpm.h"
#include "NAV/nav.h"
#include "NVM/nvm.h"
#include "SYS/sys.h"
#include "TSK/tsk.h"
#include "UTL/utl.h"
#include "VPM/vpm.h"
#include "VPM/vpm_hub.h"
#include "support/device/device.h"
#include "support/engine/engine.h"

#include "ce/files.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

// Drives the event hub with its callees replaced by recorders. Each recorder that stands for an
// action appends a short text to one shared list, and each that answers a question reads a field
// of the same global record, so a test sets the answers, posts an event and compares the list. A
// table covers the reactions code by code, and further tests cover the matcher and the guidance
// level. The clock tests first check the week arithmetic on its own, then post runs of fixes and
// pick the clock settings out of the list. The elevation unit and the GPS week words live outside
// that record, so the fixtures set and restore them separately.
void elevation_unit(std::uint8_t unit) {
    sys_settings set = sys_set_get();
    set.cnvt[SYS_CNVT_ELEVATION] = unit;
    sys_set_put(set);
}

// What the recorders answer, and what they heard.
struct World {
    std::uint16_t fix_type = 4;
    bool has_tow = false;
    double tow = 0;
    std::uint8_t gps_mode = 0;
    utl_time clock = 0;
    bool oth_loc_unflagged = false;
    // 0xFFFF matches no waypoint used by the cases, so a reaction that compares waypoints stays
    // quiet until a case sets this.
    std::uint16_t dest_wpt = 0xFFFF;
    std::uint8_t rte_idx = 255;
    std::uint8_t rte_kind = 0;
    // The resync recorder copies this into rte_kind, which lets a case choose what the route looks
    // like after a resync.
    std::uint8_t kind_after_resync = 0;
    std::uint16_t cur_mnvr_wpt = 0xFFFF;
    bool matcher_runs = false;
    std::vector<std::string> calls;
};
// The recorders are lambdas without captures, so they can reach their state only through a global.
World g;

// All recorders share one list, so the order between different callees is checked as well as the
// calls themselves.
void call(std::string s) {
    g.calls.push_back(std::move(s));
}

const char *task_name(vpm_task t) {
    switch (t) {
    case vpm_task::pvt:
        return "PVT";
    case vpm_task::mmp:
        return "MMP";
    case vpm_task::nav:
        return "NAV";
    case vpm_task::trk:
        return "TRK";
    }
    // Reached only for a value outside the enumerators; the question mark then shows up in the
    // compared list.
    return "?";
}

// Upper-case digits without a prefix, so task bits 0x400 read "400" in the expected lists. Eight
// digits and the terminator fit the buffer.
std::string hex(std::uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "%X", v);
    return b;
}

// The entries are matched to the members of vpm_hub_callees by position, so they must keep that
// order. Neighbours of the same signature, such as the save calls, could be swapped without a
// compile error.
const vpm_hub_callees kRecorders = {
    [](vpm_task t, tsk_evnt_bits bits) {
        call(std::string("bit ") + task_name(t) + " " + hex(bits));
    },
    [](std::uint16_t code, std::uintptr_t arg) {
        // A zero argument leaves no suffix: code 153 with 5 gives "ui 19:5", while code 187 with 0
        // gives "ui 19".
        call("ui " + std::to_string(code) + (arg ? ":" + std::to_string(arg) : ""));
    },
    [](std::uint8_t n) { call("alert " + std::to_string(n)); },
    [](std::uint8_t n) { call("clear " + std::to_string(n)); },
    [](std::uint8_t kind) { call("say " + std::to_string(kind)); },
    [](std::uint8_t kind, const void *data) {
        // Only the presence of data is recorded, not its contents.
        call("map " + std::to_string(kind) + (data ? " data" : ""));
    },
    [](std::uint8_t id, void *data) {
        // The type behind the pointer depends on the id: a cursor item for the guidance marker,
        // one byte for the rest. An id with other data needs its own branch here.
        if (id == MPM_SET_GUIDANCE_ITEM)
            call("marker " + std::to_string(static_cast<mpm_cursor_item *>(data)->wpt));
        else
            call("set " + std::to_string(id) + ":" +
                 std::to_string(*static_cast<std::uint8_t *>(data)));
    },
    [](std::uint8_t kind) { call("redraw " + std::to_string(kind)); },
    [] { call("save mdb"); },
    [] { call("save mpm"); },
    [] { call("save nav"); },
    [] { call("save trk"); },
    [] { call("save sys"); },
    [] { call("flush"); },
    [] { call("clear store"); },
    [](bool on) { call(on ? "metric labels" : "feet labels"); },
    [] { call("maps ready"); },
    [] { call("gps mode again"); },
    [](std::uint8_t on) { call("force " + std::to_string(on)); },
    [] { return g.gps_mode; },
    [] { return g.fix_type; },
    [](double *out) {
        *out = g.tow;
        // The time is written even when the answer is false, so only the return value tells
        // whether there is one.
        return g.has_tow;
    },
    [](utl_time *out) {
        *out = g.clock;
        return true;
    },
    [](utl_time t) { call("clock " + std::to_string(t)); },
    [] { call("full stop"); },
    [] { call("find tables"); },
    [](const void *) { call("map features"); },
    [] { return g.oth_loc_unflagged; },
    [] { return g.dest_wpt; },
    [] { return g.rte_idx; },
    [] { return g.rte_kind; },
    [](std::uint16_t wpt) { call("go via " + std::to_string(wpt)); },
    [] { call("stop following"); },
    [] {
        // The route kind changes during this call, so a reaction that reads the kind before and
        // after it sees two different answers.
        call("resync");
        g.rte_kind = g.kind_after_resync;
    },
    [] { call("recalc"); },
    [](const nav_wpt_rename *r) {
        // Written as route, old waypoint, new waypoint: "rename 3:5>6".
        call("rename " + std::to_string(r->route) + ":" + std::to_string(r->old_wpt) + ">" +
             std::to_string(r->new_wpt));
    },
    [] { return g.cur_mnvr_wpt; },
    [] { return g.matcher_runs; },
};

class Hub : public ::testing::Test {
protected:
    void SetUp() override {
        // Reset before each test, since the record is global and would carry answers and calls
        // over from the last one.
        g = World{};
        vpm_hub_set(&kRecorders);
    }
    void TearDown() override {
        vpm_hub_set(nullptr);
        // The unit is a program setting that resetting the record does not touch, so it is put
        // back here for later tests.
        elevation_unit(UTL_CNVT_KFEET);
    }
    // Members are built in the order declared and destroyed in reverse, so the device exists
    // before the engine starts and until it is gone. Both exist before SetUp runs.
    tessel::test::Device device_;
    tessel::test::EngineStart engine_;
};

// ---------------------------------------------------------------------------------------------
// Reactions

enum class Data { none, u8, wpt, u32, rename, record };

// One event and the exact calls it must cause. A code may appear several times, with other data or
// other answers from the callees.
struct HubCase {
    vpm_evt_code code;
    // Chooses between vpm_event and vpm_event_arg and, for the latter, the type the pointer leads
    // to.
    Data data;
    // Cut to 8 bits for u8 and to 16 for wpt; none, rename and record cases do not use it.
    std::uint32_t value; // of the data record
    void (*world)();     // what the callees answer (null: the defaults)
    std::vector<std::string> calls;
};

using V = std::vector<std::string>;
const V kUi16 = {"ui 16"};

// An empty list is a real expectation: the code must cause no recorded call.
const HubCase kCases[] = {
    // Codes posted without data (vpm_event).
    {11, Data::none, 0, nullptr, {"save sys", "feet labels", "map 28", "ui 8"}},
    {11,
     Data::none,
     0,
     [] { elevation_unit(UTL_CNVT_METRES); },
     {"save sys", "metric labels", "map 28", "ui 8"}},
    {23, Data::none, 0, nullptr, {"bit PVT 400"}},
    {24, Data::none, 0, nullptr, {"gps mode again", "ui 7"}},
    {25,
     Data::none,
     0,
     nullptr,
     {"alert 4", "say 13", "full stop", "bit TRK 200", "bit NAV 200", "ui 4"}},
    {26, Data::none, 0, nullptr, {"bit NAV 200", "bit TRK 200", "clear 4", "ui 4"}},
    {26,
     Data::none,
     0,
     [] { g.fix_type = 1; },
     {"full stop", "bit NAV 200", "bit TRK 200", "clear 4", "ui 4"}},
    {29, Data::none, 0, nullptr, {}},
    {30, Data::none, 0, nullptr, {"ui 3", "bit MMP 100", "bit NAV 100", "bit TRK 100"}},
    {32, Data::none, 0, nullptr, {}},
    {33, Data::none, 0, nullptr, {}},
    {36, Data::none, 0, nullptr, {"ui 0"}},
    {37, Data::none, 0, nullptr, {"ui 1"}},
    {38, Data::none, 0, nullptr, {"ui 20"}},
    {39, Data::none, 0, nullptr, {"ui 2"}},
    {40, Data::none, 0, nullptr, {"map 10"}},
    {72, Data::none, 0, nullptr, {"map 23"}},
    {73, Data::none, 0, nullptr, {"map 24"}},
    {74, Data::none, 0, nullptr, {}},
    {91, Data::none, 0, nullptr, {"clear store"}},
    {92, Data::none, 0, nullptr, {"clear store"}},
    {106, Data::none, 0, nullptr, {"redraw 0", "map 6", "maps ready", "ui 23", "find tables"}},
    {107, Data::none, 0, nullptr, {}},
    {188, Data::none, 0, nullptr, {"alert 13"}},
    {192,
     Data::none,
     0,
     nullptr,
     {"save mdb", "save mpm", "save nav", "save trk", "save sys", "flush"}},
    {195, Data::none, 0, nullptr, {"alert 14"}},
    {197, Data::none, 0, nullptr, {}},
    {197, Data::none, 0, [] { g.oth_loc_unflagged = true; }, {"alert 2"}},
    {218, Data::none, 0, nullptr, {}},
    {5000, Data::none, 0, nullptr, {}},
    // Codes whose reaction reads data, posted without it: nothing (and a log line).
    {110, Data::none, 0, [] { g.dest_wpt = 0; }, {}},
    {152, Data::none, 0, nullptr, {}},
    // Codes with data (vpm_event_arg).
    {109, Data::wpt, 7, nullptr, {"map 29 data"}},
    {110, Data::wpt, 7, nullptr, {"map 30 data", "ui 24"}},
    {110, Data::wpt, 7, [] { g.dest_wpt = 7; }, {"map 30 data", "ui 24", "go via 7"}},
    {111, Data::wpt, 7, [] { g.dest_wpt = 7; }, {"map 31 data", "ui 24", "stop following"}},
    {111, Data::wpt, 7, [] { g.dest_wpt = 8; }, {"map 31 data", "ui 24"}},
    {112, Data::u8, 3, nullptr, {"map 19 data", "ui 16"}},
    {114,
     Data::u8,
     3,
     [] {
         // The event names route 3, which is the current one, and its kind is 3. The resync then
         // leaves kind 0, the default of kind_after_resync, so a recalculation follows.
         g.rte_idx = 3;
         g.rte_kind = 3;
     },
     {"map 21 data", "ui 16", "resync", "recalc"}},
    {114,
     Data::u8,
     3,
     [] {
         // Same start, but the kind is still 3 after the resync, so no recalculation follows.
         g.rte_idx = 3;
         g.rte_kind = 3;
         g.kind_after_resync = 3;
     },
     {"map 21 data", "ui 16", "resync"}},
    {114,
     Data::u8,
     3,
     [] {
         // The current route is named, but with kind 1 there is not even a resync.
         g.rte_idx = 3;
         g.rte_kind = 1;
     },
     {"map 21 data", "ui 16"}},
    {114,
     Data::u8,
     3,
     [] {
         // The kind would fit, but the current route is 4 and the event names 3, so only the map
         // and the interface hear of it.
         g.rte_idx = 4;
         g.rte_kind = 3;
     },
     {"map 21 data", "ui 16"}},
    {115, Data::u8, 3, [] { g.rte_idx = 3; }, {"map 22 data", "ui 16", "recalc"}},
    {115, Data::u8, 3, [] { g.rte_idx = 2; }, {"map 22 data", "ui 16"}},
    {116, Data::record, 0, nullptr, {"map 27 data"}},
    {117, Data::record, 0, nullptr, {}},
    {118, Data::record, 0, nullptr, {"map 26 data"}},
    {134, Data::u8, 1, nullptr, {"set 25:1"}},
    {134, Data::u8, 2, nullptr, {"set 25:0"}},
    {198, Data::u32, 0x100, nullptr, {"force 1"}},
    {198, Data::u32, 0, nullptr, {"force 0"}},
    {199, Data::record, 0, nullptr, {"map features"}},
    {76, Data::record, 0, nullptr, {}},
    // Guidance codes.
    {35, Data::record, 0, nullptr, {"marker 65535", "map 0"}},
    {140, Data::record, 0, nullptr, {"map 10", "ui 16", "ui 16"}},
    {141, Data::record, 0, nullptr, {"ui 14"}},
    {142, Data::record, 0, nullptr, {}},
    {143, Data::record, 0, nullptr, {"say 0", "ui 12"}},
    {144, Data::record, 0, nullptr, {"say 6", "ui 12"}},
    {145, Data::record, 0, [] { g.cur_mnvr_wpt = 12; }, {"marker 12", "say 1"}},
    {146, Data::record, 0, nullptr, {}},
    {147, Data::record, 0, nullptr, {"say 10", "ui 13"}},
    {148, Data::record, 0, nullptr, {"say 11", "ui 11"}},
    {149, Data::record, 0, nullptr, {"say 12"}},
    {150, Data::record, 0, nullptr, {"say 15", "ui 15"}},
    {151, Data::record, 0, nullptr, {"say 16"}},
    {152, Data::u8, 1, nullptr, {"clear 24", "alert 25", "marker 65535"}},
    {152, Data::u8, 0, nullptr, {"clear 25", "alert 24", "marker 65535"}},
    {186, Data::u8, 1, nullptr, {"clear 24", "alert 25", "marker 65535"}},
    {153, Data::u8, 5, nullptr, {"clear 25", "clear 24", "ui 19:5"}},
    {187, Data::u8, 0, nullptr, {"clear 25", "clear 24", "ui 19"}},
    {154, Data::record, 0, nullptr, {}},
    {155, Data::record, 0, nullptr, {"alert 26"}},
    {156, Data::record, 0, nullptr, {}},
    {158, Data::record, 0, nullptr, {}},
    {159, Data::rename, 0, nullptr, {"rename 3:5>6"}},
    {160, Data::record, 0, nullptr, {"clear 31"}},
    {161, Data::record, 0, nullptr, {"clear 35"}},
    {163, Data::record, 0, nullptr, {"clear 28"}},
    {164, Data::record, 0, nullptr, {"clear 34"}},
    {165, Data::record, 0, nullptr, {"clear 32"}},
    {167, Data::record, 0, nullptr, {"clear 33"}},
    {168, Data::record, 0, nullptr, {"clear 8"}},
    {169, Data::record, 0, nullptr, {"clear 12"}},
    {171, Data::record, 0, nullptr, {"clear 35"}},
    {172, Data::record, 0, nullptr, {"alert 31"}},
    {173, Data::record, 0, nullptr, {"alert 35"}},
    {175, Data::record, 0, nullptr, {"alert 28"}},
    {176, Data::record, 0, nullptr, {"alert 34"}},
    {177, Data::record, 0, nullptr, {"alert 32"}},
    {179, Data::record, 0, nullptr, {"alert 33"}},
    {180, Data::record, 0, nullptr, {"alert 8"}},
    {181, Data::record, 0, nullptr, {"alert 12"}},
    {183, Data::record, 0, nullptr, {"alert 35"}},
    {184, Data::record, 0, nullptr, {}},
};

TEST_F(Hub, EachCodeRunsItsReactionsInOrder) {
    for (const HubCase &c : kCases) {
        SCOPED_TRACE(testing::Message() << "code " << c.code << " data " << c.value);
        g = World{};
        // One case switches to metres, and its setting would otherwise leak into the cases after
        // it. This must come before the case's own world function, which may change the unit
        // again.
        elevation_unit(UTL_CNVT_KFEET);
        if (c.world)
            c.world();
        // Every form of the data is prepared up front, so the pointer handed over stays valid for
        // the whole call.
        std::uint8_t u8 = static_cast<std::uint8_t>(c.value);
        const mpm_wpt_change wpt{static_cast<std::uint16_t>(c.value), 0};
        const std::uint32_t u32 = c.value;
        const nav_wpt_rename rename{3, 5, 6};
        // Sixteen zero bytes for the record cases, which need a pointer that is not null.
        const std::uint8_t record[16] = {};
        switch (c.data) {
        case Data::none:
            vpm_event(c.code);
            break;
        case Data::u8:
            vpm_event_arg(c.code, &u8);
            break;
        case Data::wpt:
            vpm_event_arg(c.code, &wpt);
            break;
        case Data::u32:
            vpm_event_arg(c.code, &u32);
            break;
        case Data::rename:
            vpm_event_arg(c.code, &rename);
            break;
        case Data::record:
            vpm_event_arg(c.code, record);
            break;
        }
        // Compares whole lists, so a missing, extra or misplaced call fails, and the remaining
        // codes still run.
        EXPECT_EQ(g.calls, c.calls);
    }
}

// While the matcher runs, a new fix wakes only it; its match (218) then tells the interface,
// navigation and the track log, so that they read this fix's match.
TEST_F(Hub, WithTheMatcherRunningTheOthersHearOfAFixOnceItIsMatched) {
    g.gps_mode = 2; // the simulator: no clock setting among the calls
    // With the default of false, the same fix wakes all at once: "ui 3", then the MMP, NAV and TRK
    // bits.
    g.matcher_runs = true;
    vpm_event(VPM_EVT_NEW_FIX);
    EXPECT_EQ(g.calls, V{"bit MMP 100"});
    // Emptied so that the next comparison sees only what the match itself causes.
    g.calls.clear();
    vpm_event(VPM_EVT_MATCHED);
    EXPECT_EQ(g.calls, (V{"ui 3", "bit NAV 100", "bit TRK 100"}));
}

TEST_F(Hub, GuidanceCodesAreHandledAtTheirOwnLevel) {
    // The code type also holds 5000, as the table shows, so counting up to 256 comes to an end.
    for (vpm_evt_code code = 0; code < 256; ++code) {
        const std::uint8_t data[16] = {};
        const bool handled = vpm_guid_event(code, data);
        // Code 35 and 140 to 187 without 142 and 158, 47 codes in all. Handled does not mean that
        // something is called: 146, 154, 156 and 184 belong here although the table expects no
        // calls from them.
        const bool guidance =
            code == 35 || (code >= 140 && code <= 187 && code != 142 && code != 158);
        EXPECT_EQ(handled, guidance) << code;
    }
}

// ---------------------------------------------------------------------------------------------
// The clock from GPS time

// Program time (seconds since 1989-12-31 00:00) of a date, from the civil calendar.
std::int64_t days_from_civil(int y, int m, int d) {
    // Counts years from March, so that a leap day falls at the end of the year; January and
    // February belong to the year before.
    y -= m <= 2;
    // Division truncates towards zero, so negative years are shifted first to round down: year -1
    // gives era -1, not 0.
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    // Day within the year that starts in March: 1 March gives 0, and 6 January gives 306 + 5 =
    // 311.
    const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 400 years have 146097 days, and the last term makes 1970-01-01 day 0. For that date the era
    // is 4 and the day in it 135080: 584388 + 135080 - 719468 = 0.
    return std::int64_t{era} * 146097 + doe - 719468;
}
std::int64_t program_time(int y, int m, int d, int sec) {
    return (days_from_civil(y, m, d) - days_from_civil(1989, 12, 31)) * 86400 + sec;
}
// The start of a full GPS week counted from 1980-01-06.
std::int64_t gps_week_start(int week) {
    // 1980-01-06 lies 3647 days before the program's epoch, so the difference is negative until
    // 521 weeks have been added.
    return (days_from_civil(1980, 1, 6) - days_from_civil(1989, 12, 31) + 7LL * week) * 86400;
}

TEST(GpsClock, TheReceiversWeekIsTheOneNearestTheClocksAndItsSecondIsRounded) {
    // The expected times below are all built on gps_week_start, so nothing further is worth
    // checking if this fails.
    ASSERT_EQ(gps_week_start(521), 0) << "the program's epoch is GPS week 521";
    struct ClockCase {
        const char *name;
        std::int64_t clock;
        int receiver_week; // full week; the receiver tells it modulo 1024
        double tow;
        std::int64_t expected;
    };
    // The 10-bit week repeats every 1024 weeks, and the nearest repeat wins: 1613 arrives as 589,
    // which is 511 weeks before week 1100 but 513 after it as 1613. At exactly 512 both are
    // equally near, and the sign of the difference between the two 10-bit numbers decides: 588
    // against 76 goes on to 1612, 28 against 540 goes back to 1052. Halves round away from zero,
    // so -0.5 becomes -1.
    const ClockCase cases[] = {
        {"week 0 against 1023 is a week on", gps_week_start(1023) + 5000, 1024, 100.0,
         gps_week_start(1024) + 100},
        {"the same week", program_time(2010, 1, 1, 0), 1564, 3601.2,
         program_time(2010, 1, 1, 0) - 5 * 86400 + 3601},
        {"512 weeks on stays on", gps_week_start(1100), 1612, 0.0, gps_week_start(1612)},
        {"513 weeks on is 511 back", gps_week_start(1100), 1613, 0.0, gps_week_start(589)},
        {"512 weeks back stays back", gps_week_start(1564), 1052, 7.0, gps_week_start(1052) + 7},
        {"half a second rounds up", gps_week_start(1600), 1600, 0.5, gps_week_start(1600) + 1},
        {"just below half rounds down", gps_week_start(1600), 1600, 0.49, gps_week_start(1600)},
        {"minus half a second rounds down", gps_week_start(1600) + 9, 1600, -0.5,
         gps_week_start(1600) - 1},
        {"the last half second is the next week", gps_week_start(1600), 1600, 604799.5,
         gps_week_start(1601)},
    };
    for (const ClockCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::uint32_t t = 0;
        // Only the low ten bits go in, so the function has to find the full week from the clock.
        ASSERT_TRUE(sys_gps_clock_time(static_cast<std::uint32_t>(c.clock),
                                       static_cast<std::uint32_t>(c.receiver_week) & 0x3FF, c.tow,
                                       &t));
        EXPECT_EQ(t, c.expected);
    }
    std::uint32_t t = 0;
    // Clock 100 lies in week 521, so the nearest week 520 starts before time 0, which an unsigned
    // time cannot hold.
    EXPECT_FALSE(sys_gps_clock_time(100, 520, 0.0, &t)) << "a week before the program's epoch";
}

class Clock : public Hub {
protected:
    void SetUp() override {
        // Comes first because it resets the record, which would wipe the values set below.
        Hub::SetUp();
        g.has_tow = true;
        // The fraction tells rounding from truncation: the clock must get second 86401, the
        // time-of-week word 86400.
        g.tow = 86400.7;
        g.clock = static_cast<utl_time>(program_time(2010, 1, 1, 0));
        // 2010-01-01 falls in week 1564, so the 10-bit number 540 resolves to the clock's own
        // week.
        sys_gps_week10_set(1564 & 0x3FF);
        sys_gps_week_full_set(false);
        sys_gps_mode_apply(); // the next fix sets the clock
    }
    void TearDown() override {
        // The flag is kept outside the record, so the next SetUp of another fixture would not
        // clear it.
        sys_gps_week_full_set(false);
        Hub::TearDown();
    }
    // The clock settings of n fixes.
    std::vector<std::string> fixes(int n) {
        // Starts from an empty list, so the result covers only these n fixes.
        g.calls.clear();
        for (int i = 0; i < n; ++i)
            vpm_event(VPM_EVT_NEW_FIX);
        std::vector<std::string> set;
        // A fix also wakes the tasks and the interface; only entries that begin with "clock " are
        // kept.
        for (const std::string &s : g.calls)
            if (s.rfind("clock ", 0) == 0)
                set.push_back(s);
        return set;
    }
    static std::string at_tow(double tow) {
        return "clock " + std::to_string(gps_week_start(1564) + std::llround(tow));
    }
};

TEST_F(Clock, TheFirstFixSetsTheClockAndThenEvery600th) {
    EXPECT_EQ(fixes(1), V{at_tow(86400.7)});
    EXPECT_EQ(sys_gps_tow_get(), 86400u) << "the time of week truncated";
    // Fixes 2 to 600 leave the clock alone and fix 601 sets it, so the settings lie 600 fixes
    // apart.
    EXPECT_EQ(fixes(599), V{});
    EXPECT_EQ(fixes(1), V{at_tow(86400.7)});
    EXPECT_EQ(fixes(599), V{});
    // A GPS-mode change between two fixes: the next fix sets the clock again.
    sys_gps_mode_apply();
    EXPECT_EQ(fixes(1), V{at_tow(86400.7)});
    EXPECT_EQ(fixes(1), V{});
}

// A recording of 2015 replayed in 2026: its full date stands; only a bare 10-bit week is placed
// near the clock (there 1024 weeks on, in 2034).
TEST_F(Clock, AReceiversFullDateSetsTheClockAsItStands) {
    // This date lies in GPS week 2449, far enough from 1825 for the two ways of reading the week
    // to give different results.
    g.clock = static_cast<utl_time>(program_time(2026, 12, 15, 0));
    sys_gps_week_set(1825);
    sys_gps_week10_set(1825 & 0x3FF);
    // With the flag set, week 1825 is used directly and the clock may jump back by years.
    sys_gps_week_full_set(true);
    EXPECT_EQ(fixes(1), V{"clock " + std::to_string(gps_week_start(1825) + 86401)});
    sys_gps_week_full_set(false);
    sys_gps_mode_apply(); // the next fix sets the clock again; the week words from the device
    sys_gps_week_set(1825);
    sys_gps_week10_set(1825 & 0x3FF);
    // The 10-bit number is 801 against the clock's 401, so the nearest match is 400 weeks on, week
    // 2849, rather than 624 weeks back.
    EXPECT_EQ(fixes(1), V{"clock " + std::to_string(gps_week_start(1825 + 1024) + 86401)});
}

TEST_F(Clock, NoReceiverTimeOrSimulatorModeLeavesTheClockAloneAndStillWakesTheTasks) {
    // The -0.5 is refused on the way from the fix to the clock: sys_gps_clock_time itself is
    // expected to take it in the test above.
    const double bad[] = {std::numeric_limits<double>::quiet_NaN(),
                          std::numeric_limits<double>::infinity(), -0.5, 604800.0 + 61.0};
    for (const double tow : bad) {
        SCOPED_TRACE(tow);
        // A known value, so that a refused time written into the word would show.
        sys_gps_tow_set(5);
        g.tow = tow;
        g.calls.clear();
        vpm_event(VPM_EVT_NEW_FIX);
        EXPECT_EQ(g.calls, (V{"ui 3", "bit MMP 100", "bit NAV 100", "bit TRK 100"}));
        EXPECT_EQ(sys_gps_tow_get(), 5u) << "the time-of-week word is kept";
    }
    g.tow = 604800.0 + 2.0; // a record at the end of the week, two seconds old
    // The four refused times did not use up the pending first setting, so this fix still sets the
    // clock. Its time runs over the week's 604800 seconds and lands two seconds into week 1565.
    EXPECT_EQ(fixes(1), V{at_tow(604802.0)});

    // Makes a setting due again; otherwise the next fixes would be silent merely because of the
    // 600-fix interval.
    sys_gps_mode_apply();
    g.tow = 100;
    g.gps_mode = 2;
    EXPECT_EQ(fixes(3), V{}) << "the simulator's time sets no clock";
    g.has_tow = false;
    g.gps_mode = 0;
    EXPECT_EQ(fixes(3), V{});
    g.has_tow = true;
    // Neither the three simulator fixes nor the three without a time counted as the first one, so
    // the setting was still due.
    EXPECT_EQ(fixes(1), V{at_tow(100)}) << "the first fix with a time";
}

} // namespace
