// The whole program on a fresh temporary device with the virtual clock and a headless screen:
// the application object runs its own pump on the harness's UI thread, with the shell's task
// bar, and the device carries the built-in maps.
#pragma once

#include "support/ui/ui.h"

#include "MainFrm.h"
#include "Tessel.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace shelltest {

struct Step {
    std::string name;
    DWORD thread;
};

class Program {
public:
    struct Options {
        bool maps = true;
        // The source tree's American English voice clips on the device, as a new device of
        // `make run` gets them.
        bool voice = false;
        // Steps (by name) that fail as if they had raised an exception.
        std::vector<std::string> fail;
        std::string simulator; // the simulator option's text; "-" for none
        std::string route_to;  // the destination option's text; empty for none
        // Files written into the device folder itself before the start (the ports list, ...):
        // {name, bytes}.
        std::vector<std::pair<std::string, std::string>> device_files;
        // Files in the device's storage before the start: device path and contents.
        std::vector<std::pair<std::u16string, std::string>> files;
        // Runs on the fresh device before the program starts (a card put in, say).
        std::function<void()> before_start;
    };

    Program();
    explicit Program(const Options &options);
    ~Program();

    tessel::test::Ui ui;

    // Waits (advancing the clock) until the frame has handled WM_APP+26; false when it never
    // came (or the program ended).
    bool wait_started();
    // Ends the program as the frame's closing does and waits for the exit code.
    int close();
    // The program ended by itself: its exit code; -1000 while it runs.
    int wait_exit();
    CMainFrame *frame() const { return CMainFrame::Instance(); }
    std::vector<Step> steps();
    DWORD ui_thread() const { return ui.thread_id(); }

private:
    CTesselApp app_;
    std::atomic<int> exit_code_{-1000};
    std::mutex lock_;
    std::vector<Step> steps_;
};

// The names of the steps, in order, of those that ran on `thread` (or not on it).
std::vector<std::string> names(const std::vector<Step> &steps, DWORD thread, bool on_thread);

// Whether the map manager has finished all it was asked and "MMP main" has matched every fix it
// was woken for (within 10 s of real time).
bool map_idle();
// The same, moving the clock while the map manager waits: for a program whose maps are read
// from a device that may be busy on the clock (the card's driver holds the flash while it
// switches the receiver on or off).
bool map_idle_on_clock();
// Lets the map pages render and the screen follow: the clock moves in steps, each after the map
// manager has drawn what it was asked (`idle`), and the user interface settles after each step.
void let_map_settle(Program &p, bool (*idle)() = map_idle);

// "Location Information" on the main map, then "Route to It" on its "Location" row (the map
// pointer's place); false when the screen did not open.
bool route_to_pointer(Program &p);

// A user waypoint stored on the device before the program starts.
struct StoredWaypoint {
    const char *name;
    double lat, lon; // degrees
    std::uint8_t symbol;
};
// Program options whose device holds the waypoints in its waypoint file, in slots 0, 1, ...
Program::Options with_waypoints(const std::vector<StoredWaypoint> &waypoints);

// Back to the vehicle from where the map was moved (the pointer and its label go), then two zoom
// steps in: guidance zooms the map out to the next maneuver, and two steps in show the detailed
// streets around the vehicle. The last step is left for the caller to settle.
void show_vehicle_streets(Program &p);

// The messenger half of the messenger tests, when this process was started as one (its device
// folder and argument in the environment): the program's exit code; nothing in a test run.
std::optional<int> messenger_child();

// The phrases of the phrase log that TESSEL_PHRASES names, in the order played: each its clip
// names joined by blanks (the time left out).
std::vector<std::string> logged_phrases(const std::string &path);

// The same phrases with the clock's milliseconds each was played at.
struct LoggedPhrase {
    std::int64_t ms;
    std::string text;
};
std::vector<LoggedPhrase> logged_phrases_at(const std::string &path);

// A label's text as a user types it into a list's edit, which shows capitals: its letters A to Z
// in small letters, with no Shift (its code page's letters above 0x9F are Latin-1's).
std::u16string typed(const std::string &label);

// The screen of a street's selection list (Select Street or Select By Name) over the address
// screen: the screen point of the middle of its row whose text is `street`, if it shows one (the
// row's text in capitals, as labels are).
std::optional<POINT> street_row(Program &p, HWND lists, const std::string &street);

} // namespace shelltest
