// A calculated route driven by the simulator in the running program: after "Route to It" the map
// view asks whether to simulate; Yes drives the vehicle along the route's roads on the virtual
// clock, matched to the streets, past the turns until it arrives, never off the route, and then
// drives the route again from its start (pictures at the start, at the first turn announced and
// after arriving); a question left unanswered goes and drives nothing.

#include "program.h"

#include "MapView.h"

#include "CDP/CDP_MapDataFields.h"
#include "CDP/CDP_MapField.h"
#include "CDP/CDP_MessageBox.h"
#include "CDP/CDP_Settings.h"
#include "CDP/CDP_ValueField.h"
#include "DBM/dbm.h"
#include "MPM/mpm.h"
#include "NAV/nav.h"
#include "NAV/nav_int.h"
#include "PVT/pvt.h"
#include "UDB/udb.h"
#include "VPM/vpm.h"
#include "VPM/vpm_voice.h"

#include "gwe/dialog.h"
#include "support/golden.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using shelltest::let_map_settle;
using shelltest::logged_phrases;
using shelltest::map_idle;
using shelltest::map_idle_on_clock;
using shelltest::Program;
using shelltest::route_to_pointer;
using shelltest::show_vehicle_streets;

namespace {

std::mutex g_lock;
std::vector<vpm_evt_code> g_events;

std::vector<vpm_evt_code> events() {
    std::lock_guard<std::mutex> hold(g_lock);
    return g_events;
}

bool seen(vpm_evt_code c) {
    const auto v = events();
    return std::find(v.begin(), v.end(), c) != v.end();
}

// From the start of the program to the route to a street tapped on the map being followed: every
// question is answered as `responder` does, "Faster Time" as the preference.
void route_to_tapped_street(Program &p, gwe::MessageBoxResponder responder) {
    ASSERT_TRUE(p.wait_started());
    // The turn pop-up has tests of its own: here it would cover the map.
    p.ui.call([] { cdp_set_turn_popup(0); });
    p.ui.advance(5000);
    p.ui.tap(120, 200); // the disclaimer goes
    let_map_settle(p);
    for (int i = 0; i < 21; ++i) {
        p.ui.press(VK_DOWN);
        p.ui.settle();
    }
    let_map_settle(p);
    p.ui.tap(170, 110);
    let_map_settle(p);
    gwe::set_message_box_responder(std::move(responder));
    ASSERT_TRUE(route_to_pointer(p));
    // "Ask Me My Preference" is on: the first row, "Faster Time".
    const HWND preference = FindWindowW(nullptr, u"Route Preference");
    ASSERT_NE(preference, nullptr);
    RECT list{};
    ::GetWindowRect(GetDlgItem(preference, 1283), &list);
    p.ui.tap(list.left + 40, list.top + 8);
    p.ui.settle();
    // The calculation runs on its own thread: the clock moves until it is done, in real time,
    // however loaded the machine.
    ASSERT_TRUE(tessel::test::wait_until([] { return nav_get_rte_kind() == 4; },
                                         [&] { p.ui.advance(200); }));
}

// Moves the clock once the map has drawn what it was asked: a render's passes end by the clock,
// so that moving it during a render would change the pictures.
void drive_on(Program &p, std::uint64_t ms) {
    EXPECT_TRUE(map_idle());
    p.ui.advance(ms);
}

// The speed the strip's first cell shows, its value as the strip reads it now, and the vehicle's
// speed just before and after.
struct ShownSpeed {
    float cell = 0, before = 0, after = 0;
};
ShownSpeed shown_speed(Program &p) {
    ShownSpeed s;
    p.ui.call([&s] {
        auto *view = static_cast<CMapView *>(CMainFrame::Instance()->MapView());
        CDP_MapDataFields *strip = view->GetMapField()->DataFields();
        ASSERT_NE(strip, nullptr);
        CDP_DataFieldLayout shown{};
        strip->GetLayout(&shown);
        ASSERT_EQ(shown.rows[0].kind[0], 5); // Speed
        EXPECT_TRUE(pvt_get_velocity(&s.before));
        strip->UpdateValues();
        EXPECT_TRUE(pvt_get_velocity(&s.after));
        s.cell = static_cast<CDP_ValueField *>(strip->CellField(0, 0))->GetValue();
    });
    return s;
}

// The map view as the driver sees it once the map has settled, the clock moved only while every
// thread waits (the vehicle moves on as it settles: a render overtaken by the clock would place
// its labels otherwise). The data fields and the instruction above the map are left out: the
// distance and time to go are estimates read at whatever moment each field refreshes, and the
// instruction flashes near a turn.
host::Image map_view(Program &p) {
    let_map_settle(p, map_idle_on_clock);
    const host::Image all = p.ui.screen();
    return golden::crop(all, 0, 116, all.width, all.height);
}

} // namespace

TEST(Program, TheSimulatorDrivesTheRouteToArrival) {
    {
        std::lock_guard<std::mutex> hold(g_lock);
        g_events.clear();
    }
    Program p;
    vpm_set_event_watch([](vpm_evt_code c) {
        if (c == 143 || c == 145 || c == 147 || c == 150) {
            std::lock_guard<std::mutex> hold(g_lock);
            g_events.push_back(c);
        }
    });
    // The test answers the question itself, so that it knows when the drive begins.
    auto question = std::make_shared<std::atomic<HWND>>(nullptr);
    route_to_tapped_street(p, [question](HWND box, const gwe::MessageBoxCall &call) {
        if (call.text.find(u"simulate") != std::u16string::npos)
            *question = box;
        else
            ::PostMessageW(box, WM_COMMAND, IDYES, 0);
    });
    if (::testing::Test::HasFatalFailure()) {
        gwe::set_message_box_responder({});
        vpm_set_event_watch(nullptr);
        return;
    }
    // The vehicle stands at the route's start until the question is answered.
    for (int i = 0; i < 25 && *question == nullptr; ++i)
        drive_on(p, 200);
    ASSERT_NE(question->load(), nullptr);
    ::PostMessageW(*question, WM_COMMAND, IDYES, 0);
    p.ui.settle();
    EXPECT_EQ(nav_g().fol.repeat_sim, 1); // the question was answered Yes
    // The map keeps the scale the test gives it: the automatic zoom follows the distance to the
    // next turn as the map's task reads it, before or after road following has taken the same
    // fix, and would pick either scale.
    p.ui.call([] {
        std::uint8_t off = 0;
        mpm_set(MPM_SET_AUTO_ZOOM, MPM_PAGE_ALL, &off);
    });
    show_vehicle_streets(p);
    EXPECT_GOLDEN("program_simulate_start", map_view(p));

    // At most ten minutes of driving, matched to the streets on the way; a picture once the first
    // turn is announced.
    int secs = 0, fixes = 0, on_road = 0;
    bool turn_shown = false;
    for (; secs < 600 && !seen(145); ++secs) {
        if (!turn_shown && seen(143)) {
            turn_shown = true;
            EXPECT_GOLDEN("program_simulate_turn", map_view(p));
        }
        drive_on(p, 1000);
        if (secs == 10) {
            // The simulated vehicle's speed reaches the data fields.
            const ShownSpeed s = shown_speed(p);
            EXPECT_GT(s.cell, 1.0f);
            EXPECT_TRUE(s.cell == s.before || s.cell == s.after)
                << s.cell << " " << s.before << " " << s.after;
        }
        mmp_pos_rec rec{};
        ++fixes;
        if (mmp_get_position(&rec, false) >= MMP_ON_DETAIL_ROAD)
            ++on_road;
    }
    EXPECT_TRUE(seen(143)) << "a turn announced";
    EXPECT_TRUE(seen(145)) << secs << " s";
    EXPECT_FALSE(seen(147));
    EXPECT_GE(on_road * 10, fixes * 9) << on_road << " of " << fixes << " fixes on a street";
    // Yes asked for the drive to be repeated: after arriving the vehicle drives the route again
    // from its start, and is not at rest.
    utl_pos_rad last{}, now{};
    pvt_get_position(0, &last);
    for (int i = 0; i < 30; ++i) {
        drive_on(p, 1000);
        pvt_get_position(0, &now);
        if (now.lat == last.lat && now.lon == last.lon)
            break;
        last = now;
    }
    EXPECT_GOLDEN("program_simulate_arrival", map_view(p));
    gwe::set_message_box_responder({});
    vpm_set_event_watch(nullptr);
}

// The simulator's question left unanswered goes after ten seconds, and the vehicle is not driven.
TEST(Program, TheSimulatorQuestionLeftToTimeOutDrivesNothing) {
    Program p;
    auto asked = std::make_shared<std::atomic<bool>>(false);
    // The responder outlives the test's frame: what it keeps is its own.
    route_to_tapped_street(p, [asked](HWND box, const gwe::MessageBoxCall &call) {
        if (call.text.find(u"simulate") != std::u16string::npos)
            *asked = true;
        else
            ::PostMessageW(box, WM_COMMAND, IDYES, 0);
    });
    if (::testing::Test::HasFatalFailure())
        return;
    EXPECT_TRUE(tessel::test::wait_until([&] { return *asked && CDP_MessageBox::Count() == 0; },
                                         [&] { p.ui.advance(200); }));
    EXPECT_EQ(nav_g().fol.repeat_sim, 0);
    mmp_pos_rec before{}, after{};
    mmp_get_position(&before, false);
    p.ui.advance(5000);
    mmp_get_position(&after, false);
    EXPECT_EQ(after.fix.lat, before.fix.lat);
    EXPECT_EQ(after.fix.lon, before.fix.lon);
    gwe::set_message_box_responder({});
}

// A simulated drive of a route ends at the route's end: once arrived, the vehicle does not drive
// on beyond the destination. Asked to simulate (the map view's Yes), the drive starts again at the
// route's start, and the route stays followed.
TEST(Program, TheSimulatedDriveEndsAtTheRoutesEnd) {
    {
        std::lock_guard<std::mutex> hold(g_lock);
        g_events.clear();
    }
    Program p;
    vpm_set_event_watch([](vpm_evt_code c) {
        if (c == 145) {
            std::lock_guard<std::mutex> hold(g_lock);
            g_events.push_back(c);
        }
    });
    route_to_tapped_street(p, [](HWND box, const gwe::MessageBoxCall &) {
        ::PostMessageW(box, WM_COMMAND, IDYES, 0);
    });
    if (::testing::Test::HasFatalFailure()) {
        gwe::set_message_box_responder({});
        vpm_set_event_watch(nullptr);
        return;
    }
    // Where the drive begins: the vehicle at the route's start.
    utl_pos_rad start{};
    ASSERT_TRUE(pvt_get_position(0, &start));
    const auto metres = [](const utl_pos_rad &a, const utl_pos_rad &b) {
        const double dy = (a.lat - b.lat) * 6371000.0;
        const double dx = (a.lon - b.lon) * 6371000.0 * std::cos(a.lat);
        return std::sqrt(dx * dx + dy * dy);
    };
    int secs = 0;
    for (; secs < 600 && !seen(145); ++secs)
        drive_on(p, 1000);
    ASSERT_TRUE(seen(145)) << secs << " s";
    // Back at the start within a few seconds of arriving.
    double nearest = 1e9;
    for (int i = 0; i < 3; ++i) {
        utl_pos_rad now{};
        ASSERT_TRUE(pvt_get_position(0, &now));
        nearest = std::min(nearest, metres(now, start));
        drive_on(p, 1000);
    }
    EXPECT_LT(nearest, 40.0) << "metres from the route's start after arriving";
    // The route is driven again: followed a minute later.
    for (int i = 0; i < 60; ++i)
        drive_on(p, 1000);
    EXPECT_EQ(nav_get_rte_kind(), 4);
    gwe::set_message_box_responder({});
    vpm_set_event_watch(nullptr);
}

namespace {

// The words the voice has for a turn of a maneuver type, as its clips name them; empty for the
// types that are not turns.
std::string turn_words(std::uint8_t type) {
    std::uint16_t clip = 0;
    switch (type) {
    case 1:
        clip = 66; // bear right
        break;
    case 2:
        clip = 183; // turn right
        break;
    case 3:
        clip = 185; // sharp right
        break;
    case 5:
        clip = 184; // sharp left
        break;
    case 6:
        clip = 182; // turn left
        break;
    case 7:
        clip = 65; // bear left
        break;
    case 24:
        clip = 106; // keep left
        break;
    case 25:
        clip = 107; // keep right
        break;
    default:
        return {};
    }
    return vpm_clip_row_of(0)->text[clip];
}

} // namespace

// The voice guides the simulated drive: every turn the route shows is announced in a phrase of its
// own, in the route's order, naming its direction (only the first may be named in the route start
// as "then"); the roundabout's exit is named by its number, and the drive ends with the arrival;
// nothing says "off route". What was said comes from the phrase log that TESSEL_PHRASES names.
TEST(Program, TheVoiceGuidesTheSimulatedDriveTurnByTurn) {
    {
        std::lock_guard<std::mutex> hold(g_lock);
        g_events.clear();
    }
    const std::string log = ::testing::TempDir() + "drive_phrases.txt";
    std::remove(log.c_str());
    ::setenv("TESSEL_PHRASES", log.c_str(), 1);
    Program::Options voiced;
    voiced.voice = true;
    Program p(voiced);
    vpm_set_event_watch([](vpm_evt_code c) {
        if (c == 145) {
            std::lock_guard<std::mutex> hold(g_lock);
            g_events.push_back(c);
        }
    });
    auto question = std::make_shared<std::atomic<HWND>>(nullptr);
    route_to_tapped_street(p, [question](HWND box, const gwe::MessageBoxCall &call) {
        if (call.text.find(u"simulate") != std::u16string::npos)
            *question = box;
        else
            ::PostMessageW(box, WM_COMMAND, IDYES, 0);
    });
    if (::testing::Test::HasFatalFailure()) {
        gwe::set_message_box_responder({});
        vpm_set_event_watch(nullptr);
        ::unsetenv("TESSEL_PHRASES");
        return;
    }
    for (int i = 0; i < 25 && *question == nullptr; ++i)
        drive_on(p, 200);
    ASSERT_NE(question->load(), nullptr);
    const vpm_clip_row &words = *vpm_clip_row_of(0);
    // The maneuvers the route shows, in order, by the words that name them (a roundabout's exit
    // by its side); and the exit the roundabout's point names (1 the first).
    std::vector<std::string> turns;
    int exit = 0;
    // The route's list is set up by navigation's own task after the calculation: read it once it
    // names its turns.
    const auto read_turns = [&] {
        turns.clear();
        exit = 0;
        for (std::uint16_t ordinal = 0; ordinal < 200; ++ordinal) {
            const std::uint16_t wpt = nav_road_mnvr_to_via(ordinal);
            if (wpt == 0xFFFF)
                break;
            mdb_obj_key key{};
            if (dbm_wpt_get_kind(wpt) != 10 || dbm_wpt_get(7, wpt, &key) != 1)
                continue;
            const int type = key.data[0] & 0x1F, bits = key.data[0] >> 6;
            if (type == 15 || type == 16 || type == 18 || type == 19) {
                if (exit == 0)
                    exit = bits + (type >= 18 ? 5 : 1);
                turns.push_back(words.text[type == 15 || type == 18 ? 86 : 84]);
            } else if (type == 14) {
                turns.push_back(words.text[81]);
            } else if (std::string w = turn_words(static_cast<std::uint8_t>(type)); !w.empty()) {
                turns.push_back(w);
            }
        }
        return !turns.empty();
    };
    tessel::test::wait_until(read_turns);
    ASSERT_FALSE(turns.empty());
    std::string shown;
    for (const std::string &t : turns)
        shown += t + "; ";
    ::PostMessageW(*question, WM_COMMAND, IDYES, 0);
    p.ui.settle();
    int secs = 0;
    for (; secs < 600 && !seen(145); ++secs)
        drive_on(p, 1000);
    EXPECT_TRUE(seen(145)) << secs << " s";
    for (int i = 0; i < 10; ++i)
        drive_on(p, 1000);
    const std::vector<std::string> said = logged_phrases(log);
    std::string all;
    for (const std::string &s : said)
        all += s + "\n";
    // The start, then each maneuver in its order, leading a phrase of its own ("in 300 feet turn
    // right then ..."); only the first may instead close the start phrase. A roundabout's exit is
    // also led by "take 3rd exit".
    ASSERT_GT(said.size(), 1u);
    EXPECT_TRUE(said[0].rfind(words.text[73], 0) == 0 || said[0].rfind(words.text[71], 0) == 0)
        << all;
    const std::string then = std::string(" ") + words.text[166] + " ";
    const auto ends_with = [](const std::string &s, const std::string &tail) {
        return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
    };
    const std::string take = std::string(words.text[161]) + " " +
                             (exit >= 1 && exit <= 9 ? words.text[exit == 1 ? 0 : exit] : "") +
                             " " + words.text[85];
    std::size_t next = 1;
    for (std::size_t k = 0; k < turns.size(); ++k) {
        if (k == 0 && ends_with(said[0], then + turns[0]))
            continue;
        std::size_t at = next;
        for (; at < said.size() && said[at].rfind(words.text[60], 0) != 0; ++at) {
            const std::string lead = said[at].substr(0, said[at].find(then));
            const bool exit_side = turns[k] == words.text[86] || turns[k] == words.text[84];
            if (ends_with(lead, turns[k]) || (exit_side && lead == take))
                break;
        }
        EXPECT_TRUE(at < said.size() && said[at].rfind(words.text[60], 0) != 0)
            << "maneuver " << k << " \"" << turns[k] << "\" of " << shown << " not announced in\n"
            << all;
        if (at < said.size() && said[at].rfind(words.text[60], 0) != 0)
            next = at + 1;
    }
    // The roundabout's exit by its number ("take 3rd exit").
    if (exit >= 1 && exit <= 9) {
        EXPECT_NE(all.find(take), std::string::npos) << take << " in\n" << all;
    }
    EXPECT_NE(all.find(words.text[60]), std::string::npos) << all;  // arriving
    EXPECT_EQ(all.find(words.text[129]), std::string::npos) << all; // off route
    gwe::set_message_box_responder({});
    vpm_set_event_watch(nullptr);
    ::unsetenv("TESSEL_PHRASES");
}
