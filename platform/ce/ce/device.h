// The device folder: the handheld as a folder on the host, shared by every process of the device.
//
//   store/           the object store ("\Morvex\ERRLOG.TXT" is store/Morvex/ERRLOG.TXT)
//   cards/<name>/    a storage card, seen as the folder "\<name>"
//   run/             locks, sockets and named mappings of running processes
//   cfcard/          the simulated CompactFlash card
//   system           device settings, one key=value per line: the clock offset, the time zone
//                    and the test overrides (storage capacity, available memory)
//
// The folder is the one given to open(), else $TESSEL_DEVICE, else $XDG_DATA_HOME/tessel/device
// (~/.local/share/tessel/device). A missing folder is created with defaults.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ce::device {

// Uses dir as the device folder from now on, creating what is missing. False when it cannot be
// created.
bool open(const std::filesystem::path &dir);
// The device folder in use (chosen and created on first use).
std::filesystem::path root();
// The folder that root() chooses when open() was not called (nothing is created).
std::filesystem::path default_folder();
// Forgets the device folder; the next use chooses again.
void close();

// A device setting from the `system` file, nothing when absent.
std::optional<std::string> setting(std::string_view key);
// Sets (or, with nothing, removes) a device setting; the file is replaced atomically under a lock
// shared by the device's processes.
bool set_setting(std::string_view key, std::optional<std::string_view> value);

// Test override of the free space: from now on the store and the cards together have `bytes`
// free beyond what their files hold now, and writes that would need more fail as on a full
// disk. Nothing returns to the host's free space.
bool set_free_space(std::optional<std::uint64_t> bytes);

// Takes the device-wide lock `name` (a file under run/) for the rest of the process's life, or
// until release_instance. False when another process (or an earlier call of this one) holds it:
// at most one process of a device holds each name.
bool take_instance(std::string_view name);
void release_instance(std::string_view name);

} // namespace ce::device
