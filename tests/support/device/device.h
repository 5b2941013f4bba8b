// A fresh device folder for a test: a temporary folder opened as the device, the virtual clock,
// storage cards, the test overrides of free space and memory, the time zone, and direct access to
// the files of the device. Everything is undone when the Device goes away.
#pragma once

#include "ce/process.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessel::test {

struct TimeZone {
    enum class State { Unknown, Standard, Daylight };
    int bias = 0; // minutes: UTC = local time + bias (+ the state's bias)
    std::string standard_name = "UTC";
    int standard_bias = 0;
    std::string daylight_name = "UTC";
    int daylight_bias = 0;
    State state = State::Unknown;
};

class Device {
public:
    struct Options {
        std::uint64_t start_ms = 1000;              // the virtual tick count at the start
        std::int64_t wall_start_ms = 1262304000000; // 2010-01-01 00:00:00 UTC
    };

    Device();
    explicit Device(const Options &options);
    ~Device();
    Device(const Device &) = delete;
    Device &operator=(const Device &) = delete;

    const std::filesystem::path &folder() const { return folder_; }

    // Inserts the storage card `name` (seen as "\<name>"); returns its host folder.
    std::filesystem::path add_card(std::string_view name);
    void remove_card(std::string_view name);

    // From now on the store and the cards have `bytes` free beyond their files; nothing goes
    // back to the host's free space.
    void set_free_space(std::optional<std::uint64_t> bytes);
    void set_available_memory(std::uint64_t bytes);
    void set_time_zone(const TimeZone &zone);
    // The handheld's user default language id (0x0409 English when never set).
    void set_language_id(std::uint16_t id);

    // The host file of a platform path, with the names exactly as written: "\<card>\..." when
    // that card is inserted, the object store otherwise.
    std::filesystem::path host_path(std::u16string_view platform_path) const;
    // Writes a file of the device (creating its folders) and reads one back, on the host.
    void write_file(std::u16string_view platform_path, std::string_view bytes) const;
    std::string read_file(std::u16string_view platform_path) const;

    // Writes the device's `ports` file and brings its serial ports up (they go with the Device).
    void set_ports(std::string_view text) const;

    // The processes started on the device, oldest first. While the Device exists they are only
    // recorded, never started on the host, unless the test sets a launch hook of its own.
    std::vector<ce::Launch> launches() const;
    void clear_launches();

private:
    struct Launches {
        std::mutex lock;
        std::vector<ce::Launch> list;
    };
    std::filesystem::path folder_;
    std::shared_ptr<Launches> launches_ = std::make_shared<Launches>();
};

// Runs fn on a platform thread while advancing the virtual clock step_ms at a time, until fn has
// returned or limit_ms have passed. Returns the virtual milliseconds fn took (limit_ms when it
// did not return; it is then left running).
std::uint64_t run_on_clock(const std::function<void()> &fn, std::uint64_t step_ms = 10,
                           std::uint64_t limit_ms = 600000);

// Runs fn as run_on_clock does, on one platform thread that stays for the next run: a program
// that runs many short calls on the clock (a fuzz target, once per input) pays for starting a
// thread once. Each fn starts with no last error, as on a thread of its own.
class ClockThread {
public:
    ClockThread();
    ~ClockThread();
    ClockThread(const ClockThread &) = delete;
    ClockThread &operator=(const ClockThread &) = delete;

    std::uint64_t run(const std::function<void()> &fn, std::uint64_t step_ms = 10,
                      std::uint64_t limit_ms = 600000);

private:
    struct Worker;
    Worker *worker_ = nullptr;
};

} // namespace tessel::test
