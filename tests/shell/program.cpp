/*
 * Runs the whole program inside the test process, on a device folder filled beforehand, and gives
 * the tests ways to wait for it. The program runs on the user-interface thread while the test's
 * thread moves the simulated clock; without that the start-up and the shutdown would stand still.
 * A test constructs a Program, calls wait_started, works through ui and ends with close. The later
 * helpers build on this to wait for the map, reach windows and read the log of spoken phrases.
 */
#include "program.h"

#include "DisclaimerDlg.h"
#include "MapView.h"
#include "NearestInfoDlg.h"
#include "SelectionLists.h"

#include "MPM/mpm_int.h"
#include "NAV/mmp_main.h"

#include "ce/clock.h"
#include "ce/time.h"
#include "host/builtin_maps.h"
#include "host/options.h"
#include "shell/aygshell.h"
#include "support/osmref/osmref.h"
#include "support/tagfile/tagfile.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace shelltest {

Program::Program() : Program(Options{}) {}

// The order matters: files, before_start, clock, step hook and shell must all be in place before
// the program starts, because its start-up uses them. The constructor does not wait for the
// start-up; wait_started does.
Program::Program(const Options &options) {
    if (options.maps) {
        const auto base = host::builtin_base_map();
        const auto detail = host::builtin_detail_map();
        ui.device().write_file(u"\\Morvex\\ZORMBMAP.IMG",
                               {reinterpret_cast<const char *>(base.data()), base.size()});
        ui.device().write_file(u"\\Morvex\\ZORMSUPP.IMG",
                               {reinterpret_cast<const char *>(detail.data()), detail.size()});
    }
    if (options.voice) {
        const std::filesystem::path dir =
            std::filesystem::path(TESSEL_SOURCE_DIR) / "data/voice/AMERICAN ENG";
        for (const auto &clip : std::filesystem::directory_iterator(dir)) {
            std::ifstream in(clip.path(), std::ios::binary);
            const std::string bytes{std::istreambuf_iterator<char>(in), {}};
            ui.device().write_file(
                u"\\Morvex Kez\\Voice\\AMERICAN ENG\\" + clip.path().filename().u16string(), bytes);
        }
    }
    // These go straight into the device's folder on the host under their plain names, while
    // options.files are written through the device by device path.
    for (const auto &[name, bytes] : options.device_files)
        std::ofstream(ui.device().folder() / name, std::ios::binary) << bytes;
    for (const auto &[path, bytes] : options.files)
        ui.device().write_file(path, bytes);
    if (options.before_start)
        options.before_start();
    // Midday: the automatic colour mode shows the day colours.
    SYSTEMTIME noon{};
    noon.wYear = 2010;
    noon.wMonth = 6;
    noon.wDay = 15;
    noon.wHour = 11;
    SetSystemTime(&noon);
    std::vector<std::string> args = {"tessel", "--display", "headless"};
    // "-" leaves the simulator out, an empty string gives the bare "--simulator", and other text
    // becomes its value, as in "--simulator=43.7,7.4,0,0".
    if (options.simulator != "-")
        args.push_back(options.simulator.empty() ? "--simulator"
                                                 : "--simulator=" + options.simulator);
    if (!options.route_to.empty())
        args.push_back("--route-to=" + options.route_to);
    // argv points into the strings of args, so nothing may be added to args from here on.
    std::vector<const char *> argv;
    for (const auto &a : args)
        argv.push_back(a.c_str());
    host::Options parsed;
    std::string error;
    EXPECT_TRUE(host::parse_options(static_cast<int>(argv.size()), argv.data(), &parsed, &error));
    // Called at each named step; returning false makes the step count as failed. Steps can come
    // from several threads, hence the lock and the recorded thread id. The list of failures is
    // copied, because the options may be gone when a late step asks.
    mainfrm_set_step_hook([this, fail = options.fail](const char *name) {
        {
            std::lock_guard lock(lock_);
            steps_.push_back({name, GetCurrentThreadId()});
        }
        return std::find(fail.begin(), fail.end(), name) == fail.end();
    });
    ui.call([] { shell::start(); });
    ui.start([this] { exit_code_ = AfxWinMainCore(&app_, u""); });
}

// An exit code of -1000 means that the program has not returned yet, so it is closed first. The
// hook holds `this` and goes once no step can need it, and the shell is stopped last.
Program::~Program() {
    if (exit_code_ == -1000)
        close();
    mainfrm_set_step_hook({});
    ui.call([] {
        shell::stop();
        AfxDeleteTempMaps();
    });
}

bool Program::wait_started() {
    const auto started = [] {
        CMainFrame *f = CMainFrame::Instance();
        return f && f->IsReady() && f->Disclaimer() && f->Disclaimer()->StartupDone();
    };
    // The engine waits on the clock: it moves while the start-up runs.
    tessel::test::wait_until([&] { return exit_code_ != -1000 || started(); },
                             [] { ce::clock::advance(10); });
    // The wait also ends when the program exits early or time runs out, so both conditions are
    // looked at again; only a running, ready program gives true.
    if (exit_code_ != -1000 || !started())
        return false;
    ui.settle();
    return true;
}

// Gives -1000 when the program still has not ended after the wait.
int Program::wait_exit() {
    // The shutdown waits for the engine's tasks on the clock, on the user-interface thread.
    tessel::test::wait_until([this] { return exit_code_ != -1000; },
                             [] { ce::clock::advance(10); });
    return exit_code_;
}

Program::Options with_waypoints(const std::vector<StoredWaypoint> &waypoints) {
    namespace tf = tessel::test::tagfile;
    std::vector<std::string> recs;
    // Slots are numbered from 0 in the order of the vector, so a test knows the slot of a waypoint
    // from its place in the list.
    std::uint16_t slot = 0;
    for (const StoredWaypoint &p : waypoints) {
        tf::WaypointRecord w;
        w.lat = tf::semicircles(p.lat);
        w.lon = tf::semicircles(p.lon);
        w.symbol = p.symbol;
        w.slot = slot++;
        w.name = p.name;
        recs.push_back(tf::waypoint_record(w));
    }
    Program::Options o;
    o.files.emplace_back(tf::path(tf::kWaypointFile),
                         tf::encode(tf::saved({tf::Tag{tf::kWaypointTag, recs}})));
    return o;
}

int Program::close() {
    // The shutdown waits on the clock: the test moves it (wait_exit) while the frame closes.
    ui.start([] {
        if (CMainFrame *f = CMainFrame::Instance(); f && f->m_hWnd)
            f->SendMessage(WM_CLOSE);
    });
    return wait_exit();
}

std::vector<Step> Program::steps() {
    // Returns a copy made under the lock, since the hook may still be adding steps.
    std::lock_guard lock(lock_);
    return steps_;
}

// With on_thread true it gives the steps that ran on the thread, with false those that ran on
// others, in the order recorded.
std::vector<std::string> names(const std::vector<Step> &steps, DWORD thread, bool on_thread) {
    std::vector<std::string> out;
    for (const Step &s : steps)
        if ((s.thread == thread) == on_thread)
            out.push_back(s.name);
    return out;
}

namespace {

// The map has drawn what it was asked, and the vehicle it draws is matched to the last fix.
bool map_and_match_idle() {
    return mmp_main_idle() && mpm_main_ready() && mpm_main_idle();
}

} // namespace

// Waits without touching the clock, for tests in which simulated time must not pass.
bool map_idle() {
    return tessel::test::wait_until(map_and_match_idle);
}

bool map_idle_on_clock() {
    // The clock moves only while every thread waits: then the map waits on it. Moving it while
    // a render runs would change where the render's passes end.
    return tessel::test::wait_until(map_and_match_idle, [] {
        if (ce::clock::all_threads_wait())
            ce::clock::advance(1);
    });
}

// Each command is given time to finish before the next, except the last key press: the caller has
// to let the map settle after it.
void show_vehicle_streets(Program &p) {
    p.ui.call(
        [] { CMainFrame::Instance()->MapView()->PostMessage(WM_COMMAND, ID_MAP_CENTER_VEHICLE); });
    let_map_settle(p);
    p.ui.press(VK_DOWN);
    let_map_settle(p);
    p.ui.press(VK_DOWN);
}

// False means that the information screen did not open. True means that the route was asked for,
// not that it has been calculated.
bool route_to_pointer(Program &p) {
    p.ui.call(
        [] { CMainFrame::Instance()->MapView()->PostMessage(WM_COMMAND, ID_MAP_LOCATION_INFO); });
    p.ui.settle();
    const HWND screen = FindWindowW(nullptr, u"Location Information");
    if (screen == nullptr)
        return false;
    p.ui.call([screen] {
        auto *dlg = dynamic_cast<CNearestInfoDlg *>(CWnd::FromHandle(screen));
        ASSERT_NE(dlg, nullptr);
        // Selects the last row. The count is made signed before the subtraction, so an empty list
        // gives -1 and not 4294967295.
        dlg->List().SelectRow(static_cast<std::int32_t>(dlg->List().GetRowCount()) - 1, true);
    });
    p.ui.settle();
    p.ui.call([screen] { ::PostMessageW(screen, WM_COMMAND, NEAREST_CMD_ROUTE, 0); });
    p.ui.settle();
    return true;
}

void let_map_settle(Program &p, bool (*idle)()) {
    // Moves the clock by 30 times 100 in small steps and waits for the map before each, so that
    // work set off by one step is done before the next.
    for (int i = 0; i < 30; ++i) {
        EXPECT_TRUE(idle());
        ce::clock::advance(100);
        p.ui.settle();
    }
    // What the interface did last may have asked the map for more: settled only when the map is
    // still idle after the interface has nothing left to do.
    for (int i = 0; i < 20; ++i) {
        EXPECT_TRUE(idle());
        p.ui.settle();
        if (map_and_match_idle())
            break;
    }
}

// Each line is a number, a blank and the phrase, split at the first blank: "1200 Turn left" gives
// 1200 and "Turn left". Lines without a blank are skipped, and a file that cannot be opened gives
// an empty list.
std::vector<LoggedPhrase> logged_phrases_at(const std::string &path) {
    std::vector<LoggedPhrase> out;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        if (const std::size_t blank = line.find(' '); blank != std::string::npos)
            out.push_back({std::stoll(line.substr(0, blank)), line.substr(blank + 1)});
    return out;
}

std::vector<std::string> logged_phrases(const std::string &path) {
    std::vector<std::string> out;
    for (LoggedPhrase &phrase : logged_phrases_at(path))
        out.push_back(std::move(phrase.text));
    return out;
}

// Lowers only A to Z. Going through unsigned char keeps a byte such as 0xC9 at U+00C9; a signed
// char would turn it into 0xFFC9.
std::u16string typed(const std::string &label) {
    std::u16string out;
    for (const char c : label) {
        const auto u = static_cast<unsigned char>(c);
        out.push_back(static_cast<char16_t>(u >= 'A' && u <= 'Z' ? u - 'A' + 'a' : u));
    }
    return out;
}

// Looks through the rows on display for the street and gives the middle of its first cell in
// screen coordinates, ready for a tap. Empty when the window is no selection list or no row fits.
std::optional<POINT> street_row(Program &p, HWND lists, const std::string &street) {
    std::optional<POINT> at;
    p.ui.call([&] {
        auto *dlg = dynamic_cast<CSelectionListDlg *>(CWnd::FromHandlePermanent(lists));
        if (!dlg)
            return;
        CDP_TextListField &list = dlg->List();
        for (std::uint32_t r = 0; r < list.GetRowCount(); ++r) {
            // r counts from the top of the display, while the searcher counts from the start of
            // all results, so the first displayed row is added: row 2 of a list scrolled to 40 is
            // result 42.
            const char *text = dlg->Searcher().GetRowText(list.GetFirstRow() + r);
            CDP_GFXField *cell = list.GetCell(r, 0);
            if (!text || !cell || tessel::test::osmref::capitals_1252(text) != street)
                continue;
            RECT box{};
            cell->GetWindowRect(&box);
            POINT mid{(box.left + box.right) / 2, (box.top + box.bottom) / 2};
            // The row must also be the one found at that point; a row whose middle cannot be hit
            // is passed over, since a tap there would not choose it.
            if (list.HitTest(mid.x, mid.y) != static_cast<std::int32_t>(r))
                continue;
            ::ClientToScreen(list.m_hWnd, &mid);
            at = mid;
            return;
        }
    });
    return at;
}

} // namespace shelltest
