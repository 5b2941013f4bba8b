/*
 * Gives a test a temporary folder opened as the device and runs test code against the virtual
 * clock. The constructor opens the folder, switches the clock and installs a launch hook that
 * writes into a list shared with the Device; the destructor takes these down again before it
 * deletes the folder. Platform paths are turned into host paths under the folder, and the file
 * helpers build on that. run_on_clock and ClockThread::run put fn on another thread and share
 * drive_clock, which moves time on until fn has returned or the limit is reached.
 */
#include "support/device/device.h"

#include "ce/clock.h"
#include "ce/device.h"
#include "ce/files.h"
#include "ce/kernel.h"
#include "ce/serial.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace tessel::test {

namespace {

std::string utf8(std::u16string_view s) {
    // WideCharToMultiByte treats a length of zero as an error, so empty text is answered before
    // the call.
    if (s.empty())
        return {};
    // The first call only measures and the second fills. With the length given, no terminator is
    // needed in the view and none is counted.
    const int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr,
                        nullptr);
    return out;
}

fs::path make_temp_folder() {
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::ostringstream name;
        name << "tessel-device-" << std::hex << rd() << rd();
        const fs::path p = fs::temp_directory_path() / name.str();
        // create_directory answers false when the name is already there, so a clash leads to
        // another random name and an existing folder is never shared.
        if (fs::create_directory(p))
            return p;
    }
    throw std::runtime_error("no temporary device folder");
}

void setting(std::string_view key, std::optional<std::string> value) {
    // A refused key is a fatal test failure, but ASSERT_TRUE returns from this helper only; the
    // calling setter carries on with its next key.
    ASSERT_TRUE(ce::device::set_setting(key, value)) << key;
}

} // namespace

Device::Device() : Device(Options{}) {}

Device::Device(const Options &options) : folder_(make_temp_folder()) {
    if (!ce::device::open(folder_))
        throw std::runtime_error("cannot open the device folder " + folder_.string());
    ce::clock::use_virtual(options.start_ms, options.wall_start_ms);
    // The hook holds its own reference to the list, so the list lives as long as either side needs
    // it. The lock lets launches arrive from other threads while a test reads them.
    ce::set_launch_hook([log = launches_](const ce::Launch &launch) {
        std::lock_guard lock(log->lock);
        log->list.push_back(launch);
        return true;
    });
}

Device::~Device() {
    ce::set_launch_hook({});
    ce::serial::unload_ports();
    ce::clock::use_real();
    ce::device::close();
    std::error_code ec;
    // With an error code remove_all does not throw for a file it cannot delete; an exception
    // leaving a destructor would end the program.
    fs::remove_all(folder_, ec);
}

fs::path Device::add_card(std::string_view name) {
    const fs::path p = folder_ / "cards" / std::string(name);
    fs::create_directories(p);
    return p;
}

void Device::remove_card(std::string_view name) {
    fs::remove_all(folder_ / "cards" / std::string(name));
}

void Device::set_free_space(std::optional<std::uint64_t> bytes) {
    ASSERT_TRUE(ce::device::set_free_space(bytes));
}

void Device::set_ports(std::string_view text) const {
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before load_ports runs.
    std::ofstream(folder_ / "ports", std::ios::binary) << text;
    ce::serial::load_ports();
}

void Device::set_available_memory(std::uint64_t bytes) {
    setting("avail_phys", std::to_string(bytes));
}

void Device::set_language_id(std::uint16_t id) {
    setting("lang_id", std::to_string(id));
}

void Device::set_time_zone(const TimeZone &zone) {
    setting("tz_bias", std::to_string(zone.bias));
    setting("tz_standard_name", zone.standard_name);
    setting("tz_standard_bias", std::to_string(zone.standard_bias));
    setting("tz_daylight_name", zone.daylight_name);
    setting("tz_daylight_bias", std::to_string(zone.daylight_bias));
    setting("tz_state", zone.state == TimeZone::State::Standard   ? "standard"
                        : zone.state == TimeZone::State::Daylight ? "daylight"
                                                                  : "unknown");
}

// Splits the path at backslashes and picks its root by the first name. "\A\b.txt" becomes
// cards/A/b.txt while the folder cards/A exists, and store/A/b.txt otherwise. The folder is looked
// up at each call, so the same path can change its root after add_card or remove_card.
fs::path Device::host_path(std::u16string_view platform_path) const {
    std::vector<std::string> parts;
    std::size_t i = 0;
    while (i <= platform_path.size()) {
        std::size_t j = platform_path.find(u'\\', i);
        if (j == std::u16string_view::npos)
            j = platform_path.size();
        // Leading, doubled and trailing backslashes give empty pieces, which are dropped; an empty
        // path gives the store folder itself.
        if (j > i)
            parts.push_back(utf8(platform_path.substr(i, j - i)));
        i = j + 1;
    }
    fs::path p = folder_ / "store";
    std::size_t first = 0;
    if (!parts.empty() && fs::is_directory(folder_ / "cards" / parts[0])) {
        p = folder_ / "cards" / parts[0];
        first = 1;
    }
    for (std::size_t k = first; k < parts.size(); ++k)
        p /= parts[k];
    return p;
}

void Device::write_file(std::u16string_view platform_path, std::string_view bytes) const {
    const fs::path p = host_path(platform_path);
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // This also catches a file that could not be opened, since writing to such a stream leaves it
    // failed.
    if (!out)
        throw std::runtime_error("cannot write " + p.string());
}

std::string Device::read_file(std::u16string_view platform_path) const {
    // A file that cannot be opened reads as empty text, the same answer as for an empty file.
    std::ifstream in(host_path(platform_path), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<ce::Launch> Device::launches() const {
    std::lock_guard lock(launches_->lock);
    return launches_->list;
}

void Device::clear_launches() {
    std::lock_guard lock(launches_->lock);
    launches_->list.clear();
}

namespace {

// Advances the virtual clock step_ms at a time while a thread runs fn, until returned() or
// limit_ms have passed since start; false at the limit.
bool drive_clock(const std::function<bool()> &returned, int waiting, std::uint64_t start,
                 std::uint64_t step_ms, std::uint64_t limit_ms) {
    // The clock moves only once fn waits on it (or has returned): a clock advanced while the
    // thread still starts up would leave it behind. A short fn has returned within microseconds:
    // look briefly first. The blocking wait wakes at a new timed wait but not when fn returns, so
    // it is taken in slices of a millisecond: one that returns is seen within a slice, and no
    // thread spins while fn waits untimed (on a thread it stops, a lock).
    const auto started = [&] { return returned() || ce::clock::timed_waiters() > waiting; };
    for (int i = 0; i < 20 && !started(); ++i)
        std::this_thread::yield();
    while (!returned() && !ce::clock::wait_for_timed_waiters(waiting + 1, 1)) {
    }
    // The limit is checked before each step, so the clock can pass it by part of a step: with
    // steps of 10 and a limit of 25 it stands 30 ms after start when the failure is added.
    while (!returned()) {
        if (ce::clock::now_ms() - start >= limit_ms) {
            ADD_FAILURE() << "still running after " << limit_ms << " virtual ms";
            return false;
        }
        ce::clock::advance(step_ms);
    }
    return true;
}

} // namespace

std::uint64_t run_on_clock(const std::function<void()> &fn, std::uint64_t step_ms,
                           std::uint64_t limit_ms) {
    struct Run {
        std::function<void()> fn;
        std::uint64_t end = 0;
    };
    auto *run = new Run{fn}; // a run left behind keeps it
    // Both values are taken before the thread exists, so that fn's first timed wait counts as one
    // more than the waits already there.
    const std::uint64_t start = ce::clock::now_ms();
    const int waiting = ce::clock::timed_waiters();
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
            auto *r = static_cast<Run *>(p);
            r->fn();
            // Read on this thread as soon as fn returns; steps the driving thread makes before it
            // notices are left out of the result.
            r->end = ce::clock::now_ms();
            return 0;
        },
        run, 0, nullptr);
    const bool returned =
        drive_clock([&] { return WaitForSingleObject(thread, 0) != WAIT_TIMEOUT; }, waiting, start,
                    step_ms, limit_ms);
    // Closing the handle does not stop the thread, so a run past its limit goes on.
    CloseHandle(thread);
    // At the limit the thread may still use run, so it is not deleted; only a finished thread lets
    // it go.
    if (!returned)
        return limit_ms;
    const std::uint64_t took = run->end - start;
    delete run;
    return took;
}

struct ClockThread::Worker {
    HANDLE thread = nullptr;
    // Resets itself: one signal lets one pass of the loop through, and the worker then blocks
    // until the next.
    HANDLE go = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    // Stays set until run() resets it, so polling it does not use the signal up.
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::function<void()> fn; // a run left behind keeps its own
    bool quit = false;
    std::uint64_t end = 0;

    static DWORD main(LPVOID p) {
        auto *w = static_cast<Worker *>(p);
        for (;;) {
            WaitForSingleObject(w->go, INFINITE);
            if (w->quit)
                return 0;
            SetLastError(0); // as on a thread of its own
            w->fn();
            // Dropped before done is signalled, so whatever fn captured is released by the time
            // run() returns, and this write cannot meet the next run's assignment.
            w->fn = nullptr;
            w->end = ce::clock::now_ms();
            SetEvent(w->done);
        }
    }
};

ClockThread::ClockThread() = default;

ClockThread::~ClockThread() {
    if (!worker_)
        return;
    // Set before the signal, because the worker looks at quit only after go wakes it. The worker
    // is idle here: a run that hit its limit has already cleared worker_.
    worker_->quit = true;
    SetEvent(worker_->go);
    WaitForSingleObject(worker_->thread, INFINITE);
    for (HANDLE h : {worker_->thread, worker_->go, worker_->done})
        CloseHandle(h);
    delete worker_;
}

std::uint64_t ClockThread::run(const std::function<void()> &fn, std::uint64_t step_ms,
                               std::uint64_t limit_ms) {
    if (!worker_) {
        worker_ = new Worker;
        worker_->thread = CreateThread(nullptr, 0, &Worker::main, worker_, 0, nullptr);
    }
    const std::uint64_t start = ce::clock::now_ms();
    const int waiting = ce::clock::timed_waiters();
    // done is still set from the previous run; unless reset before go, drive_clock would take the
    // new fn for finished at once.
    ResetEvent(worker_->done);
    worker_->fn = fn;
    SetEvent(worker_->go);
    if (!drive_clock([&] { return WaitForSingleObject(worker_->done, 0) != WAIT_TIMEOUT; }, waiting,
                     start, step_ms, limit_ms)) {
        // The thread is left running its copy of fn; the next run starts another.
        worker_ = nullptr;
        return limit_ms;
    }
    return worker_->end - start;
}

} // namespace tessel::test
