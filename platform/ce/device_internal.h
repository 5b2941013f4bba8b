// The device folder as the other parts of the platform see it: platform paths taken to host
// paths, storage cards, device settings and locks shared by the device's processes.
#pragma once

#include "ce/device.h"
#include "ce/types.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace ce::detail {

// A platform path taken to the host.
struct HostPath {
    enum class Kind { StoreRoot, CardRoot, Entry };
    Kind kind = Kind::Entry;
    // The entry itself: its host name when it exists (case as stored), else the name as written.
    std::filesystem::path host;
    // The folder that holds the entry (for Entry), the root itself otherwise.
    std::filesystem::path parent;
    bool parent_is_store_root = false;
    bool parent_exists = false;
    bool exists = false;
    std::u16string leaf; // the last component as written
};

// Maps a platform path ("\Morvex\ERRLOG.TXT", "\Storage Card\x", relative paths count from "\")
// to the host, looking every component up case-insensitively. A bad path ("..", characters the
// file system refuses) sets the last error (ERROR_INVALID_NAME, ERROR_PATH_NOT_FOUND) and gives
// nothing. With wildcards, '*' and '?' may appear in the last component.
std::optional<HostPath> resolve_path(std::u16string_view path, bool wildcards = false);

// `name` in the host folder `folder`, with one separator between them.
std::string joined(const std::string &folder, std::string_view name);

// The device folder as a host string (ce::device::root without building a path of it: every
// path look-up starts there).
std::string root_native();

// The host path of a platform path, or nothing (for the other parts of the platform).
std::optional<std::filesystem::path> host_path(std::u16string_view path);

// Storage cards in name order.
struct Card {
    std::u16string name;
    std::filesystem::path host;
};
std::vector<Card> list_cards();

// Finds the entry of the host folder dir whose name equals name case-insensitively (the exact
// name first). With `mode`, the entry's type and permissions when the exact name stands for
// anything but a link (what a stat of it would give), 0 otherwise.
std::optional<std::string> find_child(const std::string &dir, std::u16string_view name,
                                      mode_t *mode = nullptr);

// Device settings. A snapshot answers for one version of the settings file: settings read
// together through it agree, and the file is checked once.
class SettingsSnapshot {
public:
    SettingsSnapshot();
    std::optional<std::string> get(std::string_view key) const;
    std::int64_t get_int(std::string_view key, std::int64_t fallback) const;

private:
    std::shared_ptr<const std::map<std::string, std::string, std::less<>>> all_;
};
std::optional<std::string> read_setting(std::string_view key);
std::int64_t setting_int(std::string_view key, std::int64_t fallback);
using SettingChange = std::pair<std::string, std::optional<std::string>>;
bool write_settings(const std::vector<SettingChange> &changes);

// The test's storage capacity and what the files leave of it; nothing when the host's free
// space counts.
struct Capacity {
    std::uint64_t total = 0;
    std::uint64_t free = 0;
};
std::optional<Capacity> storage_capacity();

// An exclusive lock across the device's processes (and threads) on the file run/<name>.
class RunLock {
public:
    explicit RunLock(const char *name);
    ~RunLock();
    RunLock(const RunLock &) = delete;
    RunLock &operator=(const RunLock &) = delete;

private:
    int fd_ = -1;
};

// The device's UTC time in milliseconds since 1970: the host (or virtual) wall clock plus the
// device's clock offset.
std::int64_t device_utc_ms();
std::int64_t device_utc_ms(const SettingsSnapshot &settings);

// The platform's error code for a host errno.
DWORD error_from_errno(int e);

// Replaces a file of the device folder whole: the text goes to "<file>.new", which is flushed to
// the disk and then renamed over the file, and the folder is flushed after the rename, so that a
// reader sees the old file or the new one, also after a power loss. Returns ERROR_SUCCESS or the
// error.
DWORD replace_file(const std::filesystem::path &file, std::string_view text);

// Flushes the folder that holds `file`, so that a rename in it lasts a power loss.
DWORD sync_folder(const std::filesystem::path &file);

// A device file read whole. `error` is ERROR_SUCCESS when it was read or does not exist (`exists`
// tells which); any other value means that it is there but cannot be read (no permission, a
// folder in its place, a read error), and a change must then leave it alone.
struct DeviceFile {
    bool exists = false;
    std::string text;
    DWORD error = ERROR_SUCCESS;
};
DeviceFile read_device_file(const std::filesystem::path &file);

// Keeps a file aside under `kept` (an older one there is replaced) and flushes the folder.
// Returns ERROR_SUCCESS or the error; the file is then still where it was.
DWORD keep_aside(const std::filesystem::path &file, const std::filesystem::path &kept);

} // namespace ce::detail
