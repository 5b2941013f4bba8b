// The device folder: where it is, its settings file, and platform paths taken to host paths.

#include "ce/device.h"
#include "ce/kernel.h"
#include "device_internal.h"
#include "host/log.h"
#include "text_internal.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace ce::detail {

namespace {

// Finds and prepares the device folder, reads and rewrites its settings file, and maps platform
// paths to host paths below it. The root is chosen on first use by root_native, or set beforehand
// by open, and the path and settings code builds on it. Settings are read through snapshots of a
// shared parsed map; a change rewrites the file under a RunLock and drops the cached map. Reading
// settings takes settings_lock and then the root's lock, so code that holds the root's lock must
// not wait for settings_lock.
constexpr const char *kDefaultSystem =
    "# Device settings, one key=value per line.\n"
    "# clock_offset_ms: the device clock minus the host clock (UTC), in milliseconds.\n"
    "# tz_*: the time zone. Biases in minutes: UTC = local time + tz_bias + the bias of the\n"
    "#   current state. Dates are year,month,day of week,day,hour,minute,second,millisecond.\n"
    "#   tz_state: standard, daylight or unknown.\n"
    "# Optional test overrides: storage_capacity (bytes the store and the cards hold together)\n"
    "#   and avail_phys (available physical memory in bytes).\n"
    "clock_offset_ms=0\n"
    "tz_bias=0\n"
    "tz_standard_name=UTC\n"
    "tz_standard_bias=0\n"
    "tz_standard_date=0,0,0,0,0,0,0,0\n"
    "tz_daylight_name=UTC\n"
    "tz_daylight_bias=0\n"
    "tz_daylight_date=0,0,0,0,0,0,0,0\n"
    "tz_state=unknown\n";

using Settings = std::map<std::string, std::string, std::less<>>;

// The process-wide state: lock guards root, and settings_lock guards the three cache fields.
struct DeviceState {
    std::mutex lock;
    // Empty until the first use or open, and again after close.
    std::optional<fs::path> root;

    // The parsed settings file, kept while the file on disk is the same (it is only ever
    // replaced by a rename, so a new inode, time or size means new contents).
    std::mutex settings_lock;
    bool cached = false;
    struct stat cached_stat {};
    // Shared and const, so a snapshot can go on reading its map without a lock after a newer one
    // has taken its place here.
    std::shared_ptr<const Settings> settings;
};

DeviceState &device_state() {
    static auto *s = new DeviceState; // used by threads that may outlive static destruction
    return *s;
}

fs::path default_root() {
    // An environment variable that is set but empty counts as unset, here and below.
    if (const char *d = std::getenv("TESSEL_DEVICE"); d && *d)
        return d;
    if (const char *x = std::getenv("XDG_DATA_HOME"); x && *x)
        return fs::path(x) / "tessel" / "device";
    const char *home = std::getenv("HOME");
    return fs::path(home && *home ? home : ".") / ".local" / "share" / "tessel" / "device";
}

// The device holds the user's waypoints, travelled tracks, settings and contacts: the folder and
// everything in it are its user's alone (folders 0700, files 0600). What an older start left
// readable by others is made private; a folder that belongs to another user is not used.
bool make_private(const fs::path &dir) {
    struct stat st {};
    // lstat, so a symbolic link in place of the folder itself is refused rather than followed.
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    if (st.st_uid != ::geteuid()) {
        host::log("device: the folder " + dir.string() + " belongs to another user; not used");
        return false;
    }
    // Clears the group and other bits and keeps the owner's: 0755 becomes 0700.
    if ((st.st_mode & 0077) != 0 && ::chmod(dir.c_str(), st.st_mode & 0700) != 0)
        return false;
    std::error_code ec;
    for (fs::recursive_directory_iterator
             it(dir, fs::directory_options::skip_permission_denied, ec),
         end;
         !ec && it != end; it.increment(ec)) {
        struct stat e {};
        // Links are skipped because chmod would act on their target, which may lie outside the
        // device.
        if (::lstat(it->path().c_str(), &e) == 0 && !S_ISLNK(e.st_mode) &&
            e.st_uid == ::geteuid() && (e.st_mode & 0077) != 0)
            ::chmod(it->path().c_str(), e.st_mode & 07700);
    }
    return true;
}

// Creates whatever of the folder's layout is missing.
bool prepare(const fs::path &dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec)
        return false;
    for (const char *sub : {"store", "cards", "run", "cfcard"}) {
        // An existing entry is no error, because this runs again on every start with the same
        // folder.
        if (::mkdir((dir / sub).c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    const fs::path system = dir / "system";
    if (!fs::exists(system, ec)) {
        // O_EXCL keeps a settings file that another process created since the check above; that
        // case arrives as EEXIST below and is accepted.
        const int fd = ::open(system.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            const std::string_view text = kDefaultSystem;
            const bool whole =
                ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
            ::close(fd);
            if (!whole)
                return false;
        } else if (errno != EEXIST) {
            return false;
        }
    }
    // Comes last, so that it also covers what was just created.
    return make_private(dir);
}

Settings parse_settings(std::istream &in) {
    Settings out;
    std::string line;
    while (std::getline(in, line)) {
        // Accepts files with CR LF line ends; the CR would otherwise become part of the value.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        const auto eq = line.find('=');
        if (eq == std::string::npos || eq == 0)
            continue; // not a setting: ignored
        // Splits at the first "=", so a value may contain more of them. Spaces are kept, and a
        // later line with the same key wins.
        out[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return out;
}

bool same_file_state(const struct stat &a, const struct stat &b) {
    return a.st_ino == b.st_ino && a.st_dev == b.st_dev && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// The current settings, read again only when the file changed; the caller holds the settings
// lock. Nothing when there is no settings file.
std::shared_ptr<const Settings> current_settings_locked(DeviceState &S) {
    // Joined as a string: the clock and the file times ask at every call.
    const std::string file = joined(root_native(), "system");
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0)
        return nullptr; // no settings file: every setting takes its default
    // The state stored below was taken before the file is read. If the file is replaced in
    // between, the stored state is the old one and the next call reads again.
    if (!S.cached || !same_file_state(st, S.cached_stat)) {
        std::ifstream in(file, std::ios::binary);
        S.settings = std::make_shared<const Settings>(parse_settings(in));
        S.cached = true;
        S.cached_stat = st;
    }
    return S.settings;
}

// A missing folder counts as 0 bytes, because the iterator's error ends the loop before it starts.
std::uint64_t tree_bytes(const fs::path &dir) {
    std::uint64_t total = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code e2;
        if (it->is_regular_file(e2))
            total += it->file_size(e2);
    }
    return total;
}

std::uint64_t used_bytes() {
    const fs::path r = ce::device::root();
    // The settings, the lock files and the "cfcard" folder do not count as used storage.
    return tree_bytes(r / "store") + tree_bytes(r / "cards");
}

std::optional<std::uint64_t> parse_u64(std::string_view s) {
    std::uint64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The whole text must be one number: "", "-1", "12x" and a value beyond 64 bits all give
    // nothing.
    if (ec != std::errc() || p != s.data() + s.size())
        return std::nullopt;
    return v;
}

// The two separators are not tested here, since split_path has already cut the path at them;
// list_cards, which gets names from the host, tests for "\" itself.
bool bad_name_char(char16_t c, bool wildcard_ok) {
    if (c < 0x20)
        return true;
    switch (c) {
    case u'<':
    case u'>':
    case u':':
    case u'"':
    case u'|':
        return true;
    case u'*':
    case u'?':
        return !wildcard_ok;
    default:
        return false;
    }
}

// Splits a platform path into its components ("\" and "/" both separate); "." is dropped.
std::optional<std::vector<std::u16string>> split_path(std::u16string_view path, bool wildcards) {
    std::vector<std::u16string> parts;
    std::size_t i = 0;
    // Runs once more when the path ends in a separator; that empty part is skipped, as are those
    // from doubled separators. So "", "\" and "." all give an empty list, which resolve_path takes
    // as the store's root.
    while (i <= path.size()) {
        std::size_t j = path.find_first_of(u"\\/", i);
        if (j == std::u16string_view::npos)
            j = path.size();
        const std::u16string_view part = path.substr(i, j - i);
        i = j + 1;
        if (part.empty() || part == u".")
            continue;
        // Refused even where the path would stay inside the device, as in "\a\..\b".
        if (part == u"..") {
            // There is no way up from the root of the device.
            SetLastError(ERROR_PATH_NOT_FOUND);
            return std::nullopt;
        }
        parts.emplace_back(part);
    }
    for (std::size_t k = 0; k < parts.size(); ++k) {
        const bool last = k + 1 == parts.size();
        for (char16_t c : parts[k]) {
            // Wildcards may stand in the last component alone: "\a\*.txt" passes when they are
            // allowed, "\a*\b" does not.
            if (bad_name_char(c, wildcards && last)) {
                SetLastError(ERROR_INVALID_NAME);
                return std::nullopt;
            }
        }
        // Unpaired surrogates cannot become host names.
        if (!well_formed(parts[k])) {
            SetLastError(ERROR_INVALID_NAME);
            return std::nullopt;
        }
    }
    return parts;
}

// Paths are put together as host strings here: a std::filesystem::path splits itself into
// components at every join, and a look-up joins a few times per component.
bool is_dir(const std::string &p) {
    // stat follows links, so a link to a folder counts as a folder.
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Whether a found entry is a folder: by the type its look-up saw, else by a stat of its own.
bool dir_entry(mode_t mode, const std::string &p) {
    return mode != 0 ? S_ISDIR(mode) : is_dir(p);
}

std::optional<Card> card_named(const std::string &root, std::u16string_view name) {
    const std::string cards = joined(root, "cards");
    mode_t mode = 0;
    auto found = find_child(cards, name, &mode);
    if (!found || !dir_entry(mode, joined(cards, *found)))
        return std::nullopt;
    // A host name that is not valid UTF-8 has no exact platform name, so it cannot be a card.
    auto wide = wide_from_utf8_strict(*found);
    if (!wide)
        return std::nullopt;
    // Carries the name as the host spells it, not as the caller wrote it.
    return Card{*wide, joined(cards, *found)};
}

} // namespace

std::vector<Card> list_cards() {
    std::vector<Card> cards;
    const fs::path dir = ce::device::root() / "cards";
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code e2;
        if (!it->is_directory(e2))
            continue;
        auto name = wide_from_utf8_strict(it->path().filename().string());
        if (!name || name->empty() || std::any_of(name->begin(), name->end(), [](char16_t c) {
                return c == u'\\' || bad_name_char(c, false);
            }))
            continue; // a folder the handheld could not name is no card
        cards.push_back({std::move(*name), it->path()});
    }
    std::sort(cards.begin(), cards.end(), [](const Card &a, const Card &b) {
        const auto fa = folded(a.name), fb = folded(b.name);
        // The host may hold names that differ by case alone; comparing the exact names then keeps
        // the order the same from call to call.
        return fa != fb ? fa < fb : a.name < b.name;
    });
    return cards;
}

std::string joined(const std::string &folder, std::string_view name) {
    std::string out;
    out.reserve(folder.size() + 1 + name.size());
    out += folder;
    // "/d" and "/d/" both give "/d/run" for the name "run"; an empty folder gives the bare name.
    if (!folder.empty() && folder.back() != '/') // a root given as "/dir/"
        out += '/';
    out += name;
    return out;
}

std::string root_native() {
    auto &S = device_state();
    // Held while the folder is prepared, so that other threads do not get the root before its
    // layout has been set up. The result is a copy, which a later open or close does not change.
    std::lock_guard lk(S.lock);
    if (!S.root) {
        S.root = default_root();
        prepare(*S.root); // failures show up as errors of the calls that follow
    }
    return S.root->native();
}

// Gives nothing just when split_path refuses the path, which has then set the last error. A file
// or folder that does not exist still gives a result, with the flags telling how much of the path
// was found, so the host path can be used to create it.
std::optional<HostPath> resolve_path(std::u16string_view path, bool wildcards) {
    auto parts = split_path(path, wildcards);
    if (!parts)
        return std::nullopt;
    const std::string root = root_native();
    HostPath out;
    if (parts->empty()) {
        out.kind = HostPath::Kind::StoreRoot;
        out.host = out.parent = joined(root, "store");
        out.exists = out.parent_exists = true;
        return out;
    }

    // The folder that holds the last component.
    std::string folder = joined(root, "store");
    // Index of the first component below folder: 0 inside the store, 1 once the leading component
    // has been used up as a card's name.
    std::size_t first = 0;
    bool folder_exists = true;
    const bool last_only = parts->size() == 1;
    // A card hides an entry of the same name in the store, because it is looked up first.
    if (auto card = card_named(root, parts->front())) {
        // With wildcards allowed, a lone name is a search in the root rather than the card itself,
        // so it falls through and stays an entry of the store.
        if (last_only && !wildcards) {
            out.kind = HostPath::Kind::CardRoot;
            out.host = out.parent = card->host;
            out.exists = out.parent_exists = true;
            out.leaf = card->name;
            return out;
        }
        if (!last_only) {
            folder = card->host.native();
            first = 1;
        }
    }
    // True for "\x.txt", but not for "\a\x.txt" or anything on a card.
    out.parent_is_store_root = first == 0 && last_only;
    // Stops before the last component, which may be missing without making its folder missing.
    for (std::size_t k = first; k + 1 < parts->size(); ++k) {
        std::optional<std::string> child;
        mode_t mode = 0;
        // Below a missing folder nothing is looked up. If just "a" exists, "\a\b\c.txt" becomes
        // store/a/b/c.txt, with both b and c.txt spelled as the caller wrote them.
        if (folder_exists)
            child = find_child(folder, (*parts)[k], &mode);
        // A plain file in the middle of the path also counts as a missing folder.
        if (child && dir_entry(mode, joined(folder, *child))) {
            folder = joined(folder, *child);
        } else {
            folder = joined(folder, utf8_from_wide((*parts)[k]));
            folder_exists = false;
        }
    }
    out.kind = HostPath::Kind::Entry;
    out.parent_exists = folder_exists;
    out.leaf = parts->back();
    std::optional<std::string> leaf;
    if (folder_exists)
        leaf = find_child(folder, out.leaf);
    out.exists = leaf.has_value();
    // Uses the host's spelling for an entry that was found and the caller's for a new one.
    out.host = joined(folder, leaf ? *leaf : utf8_from_wide(out.leaf));
    // Moved from last, since the host path above is still built from it.
    out.parent = std::move(folder);
    return out;
}

std::optional<fs::path> host_path(std::u16string_view path) {
    auto r = resolve_path(path);
    if (!r)
        return std::nullopt;
    return r->host;
}

// Values read from one snapshot belong to the same contents of the file, even if it is rewritten
// meanwhile. The lock is needed just while the map is picked up.
SettingsSnapshot::SettingsSnapshot() {
    // Looked up in place: the clock and the time zone read settings at every call.
    auto &S = device_state();
    std::lock_guard lk(S.settings_lock);
    all_ = current_settings_locked(S);
}

std::optional<std::string> SettingsSnapshot::get(std::string_view key) const {
    if (!all_)
        return std::nullopt;
    auto it = all_->find(key);
    if (it == all_->end())
        return std::nullopt;
    return it->second;
}

std::int64_t SettingsSnapshot::get_int(std::string_view key, std::int64_t fallback) const {
    const auto v = get(key);
    if (!v)
        return fallback;
    std::int64_t n = 0;
    auto [p, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
    // Anything but a complete number gives the fallback: "-60" is read, while "+60", "60 " and an
    // empty value are not.
    return ec == std::errc() && p == v->data() + v->size() ? n : fallback;
}

// Takes a new snapshot per call; code that needs several values that fit together should read them
// from one SettingsSnapshot.
std::optional<std::string> read_setting(std::string_view key) {
    return SettingsSnapshot().get(key);
}

std::int64_t setting_int(std::string_view key, std::int64_t fallback) {
    return SettingsSnapshot().get_int(key, fallback);
}

bool write_settings(const std::vector<SettingChange> &changes) {
    const fs::path dir = ce::device::root();
    // Held from the read to the replacement, so that a change made by another process in between
    // is not overwritten with old contents.
    RunLock guard("system.lock");
    const DeviceFile current = read_device_file(dir / "system");
    if (current.error != ERROR_SUCCESS) {
        // Rewriting what could not be read would lose every setting in it.
        host::log("system settings: " + (dir / "system").string() +
                  " cannot be read; the change is not made");
        SetLastError(current.error);
        return false;
    }
    // Works on the lines rather than on the parsed map, so comments, order and unknown lines
    // survive the rewrite. A missing file starts out as no lines.
    std::vector<std::string> lines;
    {
        std::istringstream in(current.text);
        std::string line;
        while (std::getline(in, line))
            lines.push_back(line);
    }
    for (const auto &[key, value] : changes) {
        // The "=" is part of the prefix, so the key "tz" does not match the line "tz_bias=0".
        const std::string prefix = key + "=";
        auto it = std::find_if(lines.begin(), lines.end(),
                               [&](const std::string &l) { return l.rfind(prefix, 0) == 0; });
        // A change without a value removes the setting; removing one that is not there is no
        // error.
        if (!value) {
            if (it != lines.end())
                lines.erase(it);
            continue;
        }
        std::string v = *value;
        // A line break inside a value would start a new line and could pass for another setting.
        std::replace_if(
            v.begin(), v.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
        if (it != lines.end())
            *it = prefix + v;
        else
            lines.push_back(prefix + v);
    }
    std::string text;
    for (const auto &l : lines)
        text += l + '\n';
    const DWORD error = replace_file(dir / "system", text);
    // Taken after the file is written, so readers do not wait for the disk. The cache is dropped
    // even when the replacement failed; the next reader then parses whatever is on disk.
    std::lock_guard lk(device_state().settings_lock);
    device_state().cached = false;
    return error == ERROR_SUCCESS;
}

std::optional<Capacity> storage_capacity() {
    const auto text = read_setting("storage_capacity");
    const auto total = text ? parse_u64(*text) : std::nullopt;
    if (!total)
        return std::nullopt; // none, or a damaged one, which counts as none
    const std::uint64_t used = used_bytes();
    // When more is used than the capacity allows, the free space is 0 instead of wrapping around:
    // a total of 1000 with 1200 used gives 0.
    return Capacity{*total, used < *total ? *total - used : 0};
}

// Waits until no one else holds the lock of this name. Each RunLock opens the file anew, and flock
// treats separate opens as separate holders, so it also excludes other threads of this process. A
// thread that takes the same name twice would therefore wait for itself.
RunLock::RunLock(const char *name) {
    // Taken around every file and registry call: the paths are put together as strings.
    const std::string dir = joined(root_native(), "run");
    const std::string file = joined(dir, name);
    // Private like the whole device: nobody else can open a lock file to hold it.
    fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        ::mkdir(dir.c_str(), 0700);
        // Second try, for when the "run" folder was missing; mkdir's own result does not matter,
        // as this open shows whether it helped.
        fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    }
    // A signal can interrupt the wait, which is then taken up again.
    if (fd_ >= 0)
        while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
}

RunLock::~RunLock() {
    // Closing the descriptor gives up the lock; the file itself stays for the next holder.
    if (fd_ >= 0)
        ::close(fd_);
}

// A rename is sure to outlast a power loss once the folder that holds the name has been synced as
// well.
DWORD sync_folder(const fs::path &file) {
    const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return error_from_errno(errno);
    const int r = ::fsync(fd);
    // Saved at once, because close may change errno.
    const int e = errno;
    ::close(fd);
    return r == 0 ? ERROR_SUCCESS : error_from_errno(e);
}

// Writes a temporary file beside the target and renames it over, so a reader sees the old text or
// the new, not a mixture. The temporary name is fixed, so callers must keep two writers of one
// file apart, as write_settings does with its RunLock.
DWORD replace_file(const fs::path &file, std::string_view text) {
    const fs::path tmp = file.string() + ".new";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return error_from_errno(errno);
    DWORD error = ERROR_SUCCESS;
    for (std::size_t done = 0; done < text.size() && error == ERROR_SUCCESS;) {
        // write may take less than it was given, so the loop goes on from the bytes already
        // written.
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n > 0)
            done += static_cast<std::size_t>(n);
        else if (n < 0 && errno != EINTR)
            error = error_from_errno(errno);
    }
    // Must come before the rename; otherwise a power loss could leave the new name on contents
    // that had not reached the disk.
    if (error == ERROR_SUCCESS && ::fsync(fd) != 0)
        error = error_from_errno(errno);
    // close can report a late write error; it counts unless an earlier error is already recorded.
    if (::close(fd) != 0 && error == ERROR_SUCCESS)
        error = error_from_errno(errno);
    if (error == ERROR_SUCCESS && ::rename(tmp.c_str(), file.c_str()) != 0)
        error = error_from_errno(errno);
    // Up to here the target is untouched, so dropping the temporary file leaves the old contents
    // in force.
    if (error != ERROR_SUCCESS) {
        ::unlink(tmp.c_str());
        return error;
    }
    // An error from here on means that the new text is in place but may not outlast a power loss.
    return sync_folder(file);
}

DeviceFile read_device_file(const fs::path &file) {
    DeviceFile out;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // A missing file is not an error: the caller sees exists unset and an empty text. Other
        // failures are reported, so that unreadable contents are not mistaken for empty ones.
        if (errno != ENOENT)
            out.error = error_from_errno(errno);
        return out;
    }
    out.exists = true;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        out.error = error_from_errno(errno);
    } else if (!S_ISREG(st.st_mode)) {
        out.error = ERROR_ACCESS_DENIED;
    } else {
        char buf[64 * 1024];
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0) {
                out.text.append(buf, static_cast<std::size_t>(n));
            } else if (n == 0) {
                break;
            } else if (errno != EINTR) {
                out.error = error_from_errno(errno);
                break;
            }
        }
    }
    ::close(fd);
    // A read that failed halfway leaves no partial text that a caller could take for the whole.
    if (out.error != ERROR_SUCCESS)
        out.text.clear();
    return out;
}

DWORD keep_aside(const fs::path &file, const fs::path &kept) {
    // rename replaces whatever was already kept under that name.
    if (::rename(file.c_str(), kept.c_str()) != 0)
        return error_from_errno(errno);
    return sync_folder(kept);
}

// Several host errors share one platform code; those not listed become ERROR_GEN_FAILURE.
DWORD error_from_errno(int e) {
    switch (e) {
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case EBUSY:
        return ERROR_ACCESS_DENIED;
    case EEXIST:
        return ERROR_ALREADY_EXISTS;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return ERROR_DISK_FULL;
    case EMFILE:
    case ENFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    case ENOTEMPTY:
        return ERROR_DIR_NOT_EMPTY;
    case ENAMETOOLONG:
    case EINVAL:
        return ERROR_INVALID_NAME;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    default:
        return ERROR_GEN_FAILURE;
    }
}

} // namespace ce::detail

// =============================================================================================
// Public API

namespace ce::device {

namespace {
std::mutex g_instance_lock;
// Name to open descriptor. The open descriptor is what holds the file lock, so it must stay open
// until release_instance.
std::map<std::string, int, std::less<>> g_instances;
} // namespace

fs::path default_folder() {
    return ce::detail::default_root();
}

// Claims a name for this process. False means that it is already held, here or by another process,
// or that its lock file could not be opened.
bool take_instance(std::string_view name) {
    std::lock_guard lock(g_instance_lock);
    if (g_instances.find(name) != g_instances.end())
        return false;
    const fs::path dir = root() / "run";
    std::error_code ec;
    fs::create_directories(dir, ec);
    const fs::path file = dir / (std::string(name) + ".instance");
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    int rc;
    // Unlike RunLock this does not wait: LOCK_NB makes a lock held elsewhere fail at once.
    while ((rc = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (rc != 0) {
        ::close(fd);
        return false;
    }
    g_instances.emplace(std::string(name), fd);
    return true;
}

// Gives up the lock but leaves the ".instance" file in place; a name that is not held is ignored.
void release_instance(std::string_view name) {
    std::lock_guard lock(g_instance_lock);
    const auto it = g_instances.find(name);
    if (it == g_instances.end())
        return;
    ::close(it->second);
    g_instances.erase(it);
}

bool open(const fs::path &dir) {
    std::error_code ec;
    // Made absolute, so that a later change of the working directory does not move the device.
    const fs::path abs = fs::absolute(dir, ec);
    // Checked before any state changes, so a failed open leaves the current device in use.
    if (ec || !ce::detail::prepare(abs))
        return false;
    auto &S = ce::detail::device_state();
    // Both locks are needed, since the cache belongs to the old root. scoped_lock takes them
    // without deadlock against a reader that holds settings_lock and waits for the other.
    std::scoped_lock lk(S.lock, S.settings_lock);
    S.root = abs;
    S.cached = false;
    return true;
}

fs::path root() {
    return ce::detail::root_native();
}

void close() {
    auto &S = ce::detail::device_state();
    std::scoped_lock lk(S.lock, S.settings_lock);
    // The next call that needs the root chooses the default folder again, unless open sets one
    // first.
    S.root.reset();
    S.cached = false;
}

std::optional<std::string> setting(std::string_view key) {
    return ce::detail::read_setting(key);
}

bool set_setting(std::string_view key, std::optional<std::string_view> value) {
    // Such a key could not be read back as written: "=" would end it early, a line break would
    // split it, and a leading "#" would make the line a comment.
    if (key.empty() || key.find_first_of("=\n\r#") != std::string_view::npos)
        return false;
    std::optional<std::string> v;
    if (value)
        v = std::string(*value);
    return ce::detail::write_settings({{std::string(key), v}});
}

bool set_free_space(std::optional<std::uint64_t> bytes) {
    if (!bytes)
        return set_setting("storage_capacity", std::nullopt);
    // The setting holds the total, so what is used now is added: 300 bytes used and 1000 wanted
    // free store 1300. The free space then shrinks as files grow.
    return set_setting("storage_capacity", std::to_string(ce::detail::used_bytes() + *bytes));
}

} // namespace ce::device
