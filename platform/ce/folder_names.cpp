// Case-insensitive look-up of a folder's entries. A name that is not in the folder as written
// would take a listing of the whole folder at every look-up (every file about to be created,
// every probe for a file that is not there); instead the folded names of a folder are kept and
// dropped as soon as the folder may have changed. The kernel reports each entry created, removed
// or renamed in a watched folder (inotify) before the call that made the change returns, so a
// change made before a look-up, by any process, is seen by it; the folder's identity and
// modification time are compared as well, for a folder replaced under its path. Where the
// kernel cannot watch a folder, every look-up lists it as before.

#include "device_internal.h"
#include "text_internal.h"

#include <cerrno>
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace ce::detail {

namespace {

// More folders than this and the kept listings are dropped all at once.
constexpr std::size_t kMostFolders = 64;
constexpr std::uint32_t kChanges = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                   IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

struct Identity {
    dev_t dev = 0;
    ino_t ino = 0;
    timespec mtime{};

    explicit Identity(const struct stat &st) : dev(st.st_dev), ino(st.st_ino), mtime(st.st_mtim) {}
    bool operator==(const Identity &o) const {
        return dev == o.dev && ino == o.ino && mtime.tv_sec == o.mtime.tv_sec &&
               mtime.tv_nsec == o.mtime.tv_nsec;
    }
};

// The folded names of a folder, each with the host name it stands for.
using Names = std::unordered_map<std::u16string, std::string>;

// Lists the open folder `fd` (taken over and closed). The entries are read straight into a
// buffer on the stack: a folder is listed at every look-up after it changed, and a directory
// stream would allocate a fresh buffer of tens of kilobytes each time.
Names list_folder(int fd) {
    Names names;
    alignas(dirent64) char buf[4096];
    for (;;) {
        const long n = ::syscall(SYS_getdents64, fd, buf, sizeof buf);
        if (n <= 0)
            break; // the end, or an error: what was read so far is the listing
        for (long at = 0; at < n;) {
            const auto *e = reinterpret_cast<const dirent64 *>(buf + at);
            at += e->d_reclen;
            const std::string_view host = e->d_name;
            if (host == "." || host == "..")
                continue;
            auto wide = wide_from_utf8_strict(host);
            if (!wide)
                continue; // a name the handheld could not spell
            auto [it, added] = names.try_emplace(folded(*wide), host);
            // Two host names that differ only in case: take the same one every time.
            if (!added && host < it->second)
                it->second = host;
        }
    }
    ::close(fd);
    return names;
}

std::optional<std::string> lookup(const Names &names, const std::u16string &want) {
    const auto it = names.find(want);
    if (it == names.end())
        return std::nullopt;
    return it->second;
}

struct Listing {
    Identity id;
    int watch;
    Names names;
};

class Folders {
public:
    std::optional<std::string> find(const std::string &dir, const std::u16string &want) {
        std::lock_guard lk(lock_);
        if (!watching_locked()) {
            const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd < 0)
                return std::nullopt;
            return lookup(list_folder(fd), want);
        }
        drain_locked();
        struct stat st {};
        const auto kept = kept_.find(dir);
        if (kept != kept_.end() && ::stat(dir.c_str(), &st) == 0 && kept->second.id == Identity(st))
            return lookup(kept->second.names, want);
        if (kept != kept_.end())
            forget_locked(kept);

        // The folder is opened once: the watch, the identity and the names are all of it.
        const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return std::nullopt;
        int watch = -1;
        if (::fstat(fd, &st) == 0) {
            const std::string self = "/proc/self/fd/" + std::to_string(fd);
            watch = ::inotify_add_watch(events_, self.c_str(), kChanges);
        }
        const Identity before(st);
        Names names = list_folder(fd);
        auto answer = lookup(names, want);
        // Kept only when the folder stood still while it was listed; a change after the watch
        // was set is reported anyway.
        if (watch >= 0 && ::stat(dir.c_str(), &st) == 0 && Identity(st) == before) {
            if (kept_.size() >= kMostFolders)
                forget_all_locked();
            kept_.insert_or_assign(dir, Listing{before, watch, std::move(names)});
        } else if (watch >= 0 && !watched_locked(watch)) {
            ::inotify_rm_watch(events_, watch);
        }
        return answer;
    }

private:
    // Whether the kernel's reports are at hand. A child forked from this process shares the
    // parent's report queue: reading it would take reports the parent needs, so a child starts
    // a queue of its own.
    bool watching_locked() {
        const pid_t pid = ::getpid();
        if (pid == owner_)
            return events_ >= 0;
        if (owner_ != 0 && events_ >= 0)
            ::close(events_); // this process's copy only
        owner_ = pid;
        kept_.clear();
        events_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        return events_ >= 0;
    }

    // Drops the listings of folders the kernel reported changed.
    void drain_locked() {
        alignas(inotify_event) char buf[4096];
        for (;;) {
            const ssize_t n = ::read(events_, buf, sizeof buf);
            if (n <= 0)
                return; // EAGAIN: nothing more (an error leaves the queue for the next look-up)
            for (ssize_t at = 0; at < n;) {
                const auto *e = reinterpret_cast<const inotify_event *>(buf + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
                if (e->mask & IN_Q_OVERFLOW) {
                    forget_all_locked(); // reports were lost: any folder may have changed
                    continue;
                }
                for (auto it = kept_.begin(); it != kept_.end();)
                    it = it->second.watch == e->wd ? forget_locked(it) : std::next(it);
            }
        }
    }

    bool watched_locked(int watch) const {
        for (const auto &[path, listing] : kept_)
            if (listing.watch == watch)
                return true;
        return false;
    }

    std::unordered_map<std::string, Listing>::iterator
    forget_locked(std::unordered_map<std::string, Listing>::iterator it) {
        const int watch = it->second.watch;
        it = kept_.erase(it);
        if (!watched_locked(watch))
            ::inotify_rm_watch(events_, watch);
        return it;
    }

    void forget_all_locked() {
        for (const auto &[path, listing] : kept_)
            ::inotify_rm_watch(events_, listing.watch);
        kept_.clear();
    }

    std::mutex lock_;
    pid_t owner_ = 0;
    int events_ = -1;
    std::unordered_map<std::string, Listing> kept_; // by host path
};

Folders &folders() {
    static auto *f = new Folders; // used by threads that may outlive static destruction
    return *f;
}

} // namespace

std::optional<std::string> find_child(const std::string &dir, std::u16string_view name,
                                      mode_t *mode) {
    std::string exact = utf8_from_wide(name);
    std::string path;
    path.reserve(dir.size() + 1 + exact.size());
    path += dir;
    path += '/';
    path += exact;
    struct stat st {};
    if (mode)
        *mode = 0;
    if (::lstat(path.c_str(), &st) == 0) {
        if (mode && !S_ISLNK(st.st_mode))
            *mode = st.st_mode;
        return exact;
    }
    return folders().find(dir, folded(name));
}

} // namespace ce::detail
