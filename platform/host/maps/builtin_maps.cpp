#include "host/builtin_maps.h"

#include "ce/device.h"

#include "host/log.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

// The images as the build made them, taken in whole.
asm(".pushsection .rodata\n"
    ".balign 16\n"
    "tessel_builtin_base_begin:\n"
    ".incbin \"" TESSEL_MAPS_DIR "/ZORMBMAP.IMG\"\n"
    "tessel_builtin_base_end:\n"
    ".balign 16\n"
    "tessel_builtin_detail_begin:\n"
    ".incbin \"" TESSEL_MAPS_DIR "/ZORMSUPP.IMG\"\n"
    "tessel_builtin_detail_end:\n"
    ".popsection\n");
extern "C" const std::uint8_t tessel_builtin_base_begin[], tessel_builtin_base_end[];
extern "C" const std::uint8_t tessel_builtin_detail_begin[], tessel_builtin_detail_end[];

namespace host {

namespace {

namespace fs = std::filesystem;

// Lies in the device folder from the moment the folder exists until everything built in is
// written and on the disk: a start that finds it (a first start was cut off) writes it all again.
constexpr const char *kInstalling = "installing";

void sync_path(const fs::path &p) {
    const int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

bool write_all(int fd, const std::uint8_t *p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

// The whole of the regular file `from` into `to`, in the kernel where it can.
bool copy_all(int from, int to) {
    struct stat st {};
    if (::fstat(from, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    std::size_t left = static_cast<std::size_t>(st.st_size);
    while (left > 0) {
        const ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, left, 0);
        if (n > 0) {
            left -= static_cast<std::size_t>(n);
            continue;
        }
        if (n == 0)
            return true; // shorter than it was
        if (errno == EINTR)
            continue;
        if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)
            return false;
        char buf[64 * 1024];
        for (;;) {
            const ssize_t r = ::read(from, buf, sizeof buf);
            if (r == 0)
                return true;
            if (r < 0 && errno == EINTR)
                continue;
            if (r < 0 || !write_all(to, reinterpret_cast<const std::uint8_t *>(buf),
                                    static_cast<std::size_t>(r)))
                return false;
        }
    }
    return true;
}

// Writes the built-in files straight to their names, with no file's own flush nor rename: the
// marker makes the whole install one step, and the folders are flushed once at its end. (One
// temporary file, rename and folder flush per file took seconds for the voice clips.)
class Install {
public:
    explicit Install(fs::path store) : store_(std::move(store)) {}

    bool folder(const fs::path &rel) {
        const fs::path p = store_ / rel;
        if (::mkdir(p.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        folders_.push_back(p);
        return true;
    }

    bool file(const fs::path &rel, std::span<const std::uint8_t> bytes) {
        return write(rel, [&](int fd) { return write_all(fd, bytes.data(), bytes.size()); });
    }

    bool copy(const fs::path &rel, const fs::path &source) {
        const int from = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (from < 0)
            return false;
        const bool ok = write(rel, [&](int fd) { return copy_all(from, fd); });
        ::close(from);
        return ok;
    }

    // The folders' entries to the disk, each folder once, the innermost first.
    void sync() {
        std::sort(folders_.begin(), folders_.end());
        folders_.erase(std::unique(folders_.begin(), folders_.end()), folders_.end());
        for (auto it = folders_.rbegin(); it != folders_.rend(); ++it)
            sync_path(*it);
        sync_path(store_);
    }

private:
    template <class Fill> bool write(const fs::path &rel, Fill fill) {
        const fs::path p = store_ / rel;
        const int fd =
            ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            return false;
        const bool ok = fill(fd);
        const bool closed = ::close(fd) == 0;
        return ok && closed;
    }

    fs::path store_;
    std::vector<fs::path> folders_;
};

// The voice clips of the source tree (data/voice/<folder word>/*.WAV) into "\Morvex Kez\Voice\"
// of a new device. Without them the program beeps instead of speaking, so a missing folder or
// clip is only logged.
void put_voices(Install &install) {
    std::error_code ec;
    const fs::path src = TESSEL_VOICE_DIR;
    if (!fs::is_directory(src, ec)) {
        host::log("device: no voice clips at " + src.string());
        return;
    }
    const fs::path voice_dir = fs::path("Morvex Kez") / "Voice";
    if (!install.folder("Morvex Kez") || !install.folder(voice_dir)) {
        host::log("device: cannot make the voice folder");
        return;
    }
    for (const fs::directory_entry &voice : fs::directory_iterator(src, ec)) {
        if (!voice.is_directory(ec))
            continue;
        const fs::path dir = voice_dir / voice.path().filename();
        if (!install.folder(dir)) {
            host::log("device: cannot make the voice folder " + dir.string());
            continue;
        }
        for (const fs::directory_entry &clip : fs::directory_iterator(voice.path(), ec)) {
            if (!clip.is_regular_file(ec))
                continue;
            if (!install.copy(dir / clip.path().filename(), clip.path()))
                host::log("device: cannot write the voice clip " + clip.path().string());
        }
    }
}

// Makes the device folder with its install marker already in it, so that no start can find the
// folder without the marker before the install is done: the folder is put together under a
// passing name beside it and renamed. False when it exists already (made by another start).
bool make_new_folder(const fs::path &dir) {
    std::error_code ec;
    fs::path abs = fs::absolute(dir, ec).lexically_normal();
    if (!abs.has_filename()) // "device/"
        abs = abs.parent_path();
    if (ec || !abs.has_filename() || !abs.has_parent_path())
        return false;
    const fs::path parent = abs.parent_path();
    fs::create_directories(parent, ec);
    std::string passing = parent.string();
    passing += "/.";
    passing += abs.filename().string();
    passing += "-XXXXXX";
    if (!::mkdtemp(passing.data()))
        return false;
    const int fd = ::open((fs::path(passing) / kInstalling).c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
    sync_path(passing);
    if (fd < 0 || ::rename(passing.c_str(), abs.c_str()) != 0) {
        fs::remove_all(passing, ec);
        return false;
    }
    sync_path(parent);
    return true;
}

// Writes everything built in when the marker is there. The marker's lock keeps two starts from
// writing at once; the one that gets it second finds the marker gone and writes nothing. The
// folders are flushed and the marker removed on a thread of their own, which keeps the lock until
// then: the first page need not wait for the disk, and a start that ends before leaves the marker,
// so the next one writes everything again.
bool complete_install(const fs::path &dir, bool fresh, std::string *error) {
    const fs::path marker = dir / kInstalling;
    const int fd = ::open(marker.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return true; // installed (or a folder that was never ours to fill)
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    struct stat held {
    }, now{};
    const bool ours = ::fstat(fd, &held) == 0 && ::lstat(marker.c_str(), &now) == 0 &&
                      held.st_ino == now.st_ino && held.st_dev == now.st_dev;
    if (!ours) {
        ::close(fd);
        return true;
    }
    if (!fresh)
        host::log("device: the first start of " + dir.string() +
                  " was cut off; its maps and voice clips are written again");
    auto install = std::make_shared<Install>(dir / "store");
    if (!install->folder("Morvex") ||
        !install->file(fs::path("Morvex") / "ZORMBMAP.IMG", builtin_base_map()) ||
        !install->file(fs::path("Morvex") / "ZORMSUPP.IMG", builtin_detail_map())) {
        ::close(fd);
        if (error)
            *error = "cannot write the maps into " + dir.string();
        return false;
    }
    put_voices(*install);
    std::thread([install, marker, dir, fd] {
        install->sync();
        ::unlink(marker.c_str());
        sync_path(dir);
        ::close(fd);
    }).detach();
    return true;
}

} // namespace

std::span<const std::uint8_t> builtin_base_map() {
    return {tessel_builtin_base_begin, tessel_builtin_base_end};
}

std::span<const std::uint8_t> builtin_detail_map() {
    return {tessel_builtin_detail_begin, tessel_builtin_detail_end};
}

bool open_device_with_maps(const std::filesystem::path &dir, std::string *error) {
    std::error_code ec;
    const bool fresh =
        !std::filesystem::exists(std::filesystem::symlink_status(dir, ec)) && make_new_folder(dir);
    if (!ce::device::open(dir)) {
        if (error)
            *error = "cannot make the device folder " + dir.string();
        return false;
    }
    return complete_install(ce::device::root(), fresh, error);
}

} // namespace host
