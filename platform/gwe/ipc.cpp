// Windows across the device's processes: each process's entry in run/gwe/ (lock, info and
// socket), the `gwe-ipc` thread that serves the other processes, and the calls this process
// makes on their windows.
//
// Entries are made and swept under run/gwe/.registry (an flock), so that a process that sweeps
// stale entries never removes one that is being made. A client opens a connection per call and
// checks, as the server does, that the other end belongs to the same user.

#include "ipc_internal.h"

#include "ce/device.h"
#include "ce/kernel.h"
#include "ce/procinfo.h"
#include "gwe/screen.h"
#include "host/log.h"
#include "wm.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace gwe::detail::ipc {

namespace {

using namespace gwe::ipc;

// Lets this process call windows that belong to other processes, and answers the same calls for
// its own. An outgoing call packs its arguments into a payload, exchange sends it as one frame
// over a new connection, and the reply's payload is decoded on the way back. For incoming calls,
// ensure_registered makes the entry and starts serving_thread, which hands each accepted
// connection to a detached thread running serve_connection. The threads share one Registry, whose
// mutex guards it apart from the atomic connection count. Registration takes that mutex first and
// the flock on run/gwe/.registry second.
constexpr int kMaxConnections = 64;
constexpr std::size_t kSunPath = sizeof(sockaddr_un::sun_path);
// The longest socket name: the longest pid.
constexpr const char *kLongestName = "4294967295.sock";

// Starts a thread that is detached from its creation on, so that the process may end at any time
// without leaving a finished thread that was never detached. False when none could be started.
bool start_detached(std::function<void()> fn) {
    // The function lives on the heap because the caller may have returned before the thread runs
    // it. On the early return, and when pthread_create fails, this pointer still owns the function
    // and frees it.
    auto job = std::make_unique<std::function<void()>>(std::move(fn));
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0)
        return false;
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t t;
    const int rc = pthread_create(
        &t, &attr,
        [](void *p) -> void * {
            // Takes ownership before the call, so the function and what it captured are freed when
            // the thread finishes.
            const std::unique_ptr<std::function<void()>> run(
                static_cast<std::function<void()> *>(p));
            (*run)();
            return nullptr;
        },
        job.get());
    pthread_attr_destroy(&attr);
    if (rc != 0)
        return false;
    // The thread may already have run and deleted the function by now. That does no harm, since
    // release only drops the pointer and does not touch the object.
    job.release(); // the thread owns it now
    return true;
}

DWORD my_pid() {
    static const DWORD pid = GetCurrentProcessId();
    return pid;
}

// A handle carries its process in the upper 32 bits: 0x000004D200010002 gives 0x4D2, pid 1234. No
// lookup is needed, so this also works for windows of other processes.
DWORD pid_of(HWND hwnd) {
    return static_cast<DWORD>(reinterpret_cast<std::uint64_t>(hwnd) >> 32);
}

void log_line(const std::string &line) {
    host::log("gwe: ipc: " + line);
}

// ---- files of the entries ----

bool private_dir(const fs::path &dir) {
    // lstat does not follow links, so a link to a private folder is refused. Mode 0700 passes;
    // 0750 leaves 0050 under the mask and fails.
    struct stat st {};
    return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
           (st.st_mode & 0077) == 0;
}

// Where the sockets of the device's processes are: run/gwe/ itself, or, when a socket's path
// there would be too long for a socket address, a short private folder in the temporary folder,
// which run/sock links to. `make` keeps the linked folder while it is this user's and private;
// otherwise it creates a new one under a name nobody can know beforehand (another user could
// create a folder of a foreseeable name first) and links to it. The registry lock is held.
std::optional<fs::path> socket_dir(const fs::path &entries, bool make) {
    // Tests with the longest name, so the answer is the same for every pid and all processes agree
    // on the folder. With Linux's 108-byte sun_path, a folder path of 91 characters gives 91 + 1 +
    // 15 = 107, which leaves room for the final zero; 92 characters do not.
    if ((entries / kLongestName).string().size() < kSunPath)
        return entries;
    const fs::path link = entries.parent_path() / "sock";
    fs::path target;
    if (make) {
        std::error_code ec;
        target = fs::read_symlink(link, ec);
        // A missing link gives an error, and a link to a folder that has since been deleted fails
        // private_dir. Both lead to a new folder.
        if (ec || !private_dir(target)) {
            const char *tmp = std::getenv("TMPDIR");
            char name[64];
            std::snprintf(name, sizeof name, "tessel-%u-XXXXXX", static_cast<unsigned>(::getuid()));
            // A relative TMPDIR is passed over, because the link has to lead to the same folder
            // from each process. mkdtemp writes the final name over the Xs in place and creates
            // the folder with mode 0700, as private_dir demands.
            std::string made = (fs::path(tmp && *tmp == '/' ? tmp : "/tmp") / name).string();
            if (!::mkdtemp(made.data())) {
                log_line("no socket folder can be made in the temporary folder");
                return std::nullopt;
            }
            target = made;
            // symlink cannot replace an existing name, so the link is made beside the old one and
            // renamed over it. Clients read run/sock without the registry lock, and this way they
            // find either the old link or the new one, not a gap.
            const fs::path new_link = link.string() + ".new";
            ::unlink(new_link.c_str());
            if (::symlink(target.c_str(), new_link.c_str()) != 0 ||
                ::rename(new_link.c_str(), link.c_str()) != 0) {
                ::unlink(new_link.c_str());
                ::rmdir(target.c_str());
                return std::nullopt;
            }
        }
    } else {
        std::error_code ec;
        target = fs::read_symlink(link, ec);
        if (ec)
            return std::nullopt;
    }
    // Checked for a new folder as well as for a linked one: a long TMPDIR can make even a fresh
    // path too long for a socket address.
    if (!private_dir(target) || (target / kLongestName).string().size() >= kSunPath) {
        log_line("the socket folder " + target.string() + " is not usable");
        return std::nullopt;
    }
    return target;
}

// For example, pid 1234 with ".sock" gives dir/1234.sock. entry_pids relies on this form, digits
// up to the first dot.
fs::path entry_file(const fs::path &dir, DWORD pid, const char *ext) {
    return dir / (std::to_string(pid) + ext);
}

// Holds run/gwe/.registry while entries are made or swept.
class RegistryLock {
public:
    // Blocks until the flock is free and tries again when a signal interrupts the wait. Each
    // object opens the file anew, so two threads of one process exclude each other as well.
    explicit RegistryLock(const fs::path &entries) {
        const fs::path f = entries / ".registry";
        fd_ = ::open(f.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ >= 0)
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~RegistryLock() {
        if (fd_ >= 0)
            ::close(fd_); // releases the lock
    }
    RegistryLock(const RegistryLock &) = delete;
    RegistryLock &operator=(const RegistryLock &) = delete;

private:
    int fd_ = -1;
};

// Removes the entry of a process that no longer holds its lock. Registry lock held.
void remove_if_stale_locked(const fs::path &entries, DWORD pid) {
    // Leftovers under this process's own pid, from an earlier process with the same number, are
    // left to register_locked, which reuses the lock file and replaces the socket.
    if (pid == my_pid())
        return;
    const fs::path lock = entry_file(entries, pid, ".lock");
    const int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) {
        int rc;
        // The kernel drops a flock when its last descriptor is closed, also after a crash. Getting
        // it without waiting therefore shows that the owner has ended, while a living owner makes
        // LOCK_NB fail at once.
        while ((rc = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
        }
        if (rc != 0) {
            ::close(fd);
            return; // the process lives
        }
    }
    if (auto socks = socket_dir(entries, false))
        ::unlink(entry_file(*socks, pid, ".sock").c_str());
    ::unlink(entry_file(entries, pid, ".info").c_str());
    ::unlink(entry_file(entries, pid, ".info.tmp").c_str());
    // The lock file goes last. The socket may be in the linked folder, which entry_pids does not
    // read, so a sweep that is cut short needs a file left here to lead the next sweep to this
    // pid.
    if (fd >= 0) {
        ::unlink(lock.c_str());
        ::close(fd);
    }
}

// The pids that have files in run/gwe/, in order.
std::vector<DWORD> entry_pids(const fs::path &entries) {
    std::vector<DWORD> pids;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(entries, ec)) {
        const std::string name = e.path().filename().string();
        const auto dot = name.find('.');
        // A dot at position 0 is .registry, which is no process's entry.
        if (dot == 0 || dot == std::string::npos)
            continue;
        // The first character that is not a digit must be the first dot: 1234.lock passes,
        // 12a.lock does not. At most ten digits keep stoull from overflowing; the range test below
        // then drops 0 and numbers such as 4294967296.
        if (name.find_first_not_of("0123456789") != dot || dot > 10)
            continue;
        const unsigned long long pid = std::stoull(name.substr(0, dot));
        if (pid == 0 || pid > 0xFFFFFFFFull)
            continue;
        pids.push_back(static_cast<DWORD>(pid));
    }
    std::sort(pids.begin(), pids.end());
    // A process has several files here and would be listed once for each. unique only drops
    // neighbours, hence the sort before it.
    pids.erase(std::unique(pids.begin(), pids.end()), pids.end());
    return pids;
}

// May be called on mere suspicion, since the flock test decides whether anything is removed. It
// takes the registry lock itself, so the caller must not hold it: a second flock through another
// descriptor would wait for the first one forever.
void sweep_pid(DWORD pid) {
    if (auto entries = ce::proc::entry_dir()) {
        RegistryLock lock(*entries);
        remove_if_stale_locked(*entries, pid);
    }
}

// ---- socket input and output ----

bool same_user(int fd) {
    // SO_PEERCRED returns what the kernel recorded about the other end, not something the peer
    // sends. A failed query counts as another user.
    ucred cred{};
    socklen_t n = sizeof cred;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &n) == 0 && cred.uid == ::getuid();
}

// Frame is a whole frame, End a stream that stopped before the first header byte, and Bad a cut or
// refused frame. Only Bad comes with a reason in `why`.
enum class ReadResult { Frame, End, Bad };

ReadResult read_frame(int fd, Header *h, Bytes *payload, std::string *why) {
    std::uint8_t head[kHeaderSize];
    const std::size_t got = read_all(fd, head, kHeaderSize);
    if (got == 0)
        return ReadResult::End;
    if (got < kHeaderSize) {
        *why = "a cut frame header";
        return ReadResult::Bad;
    }
    if (!decode_header(head, h, why))
        return ReadResult::Bad;
    // decode_header has already limited the length, so a corrupt header cannot demand a huge
    // buffer.
    payload->assign(h->length, 0);
    if (read_all(fd, payload->data(), h->length) != h->length) {
        *why = "a frame cut after " + std::to_string(h->length) + " announced bytes";
        return ReadResult::Bad;
    }
    return ReadResult::Frame;
}

// ---- the registration ----

struct Registry {
    // Guards the fields below except connections, which is atomic because the connection threads
    // count it down without this lock.
    std::mutex lock;
    bool registered = false;
    fs::path entries;     // run/gwe/ of the device registered in
    fs::path socket_file; // this process's socket
    // The flock on this descriptor is what tells other processes that this one lives, so it stays
    // open for as long as the entry exists.
    int lock_fd = -1;
    int listen_fd = -1;
    std::vector<int> retired; // listening sockets the serving thread closes
    // Interrupts the serving thread's poll: ensure_registered writes to wake[1] and the thread
    // reads wake[0].
    int wake[2] = {-1, -1};
    // Set once the thread has started and not reset afterwards, so a change of device keeps the
    // same thread.
    bool serving = false;
    fs::path failed; // run/gwe/ of a device where the registration failed
    std::atomic<int> connections{0};
};

Registry &registry() {
    static auto *r = new Registry; // used by threads that outlive static destruction
    return *r;
}

// Called with Registry::lock held. The files are unlinked while the flock is still held, so a
// sweep in another process does not take the entry for a stale one halfway through.
void remove_own_entry_locked(Registry &R) {
    ::unlink(R.socket_file.c_str());
    ::unlink(entry_file(R.entries, my_pid(), ".info").c_str());
    ::unlink(entry_file(R.entries, my_pid(), ".lock").c_str());
    if (R.lock_fd >= 0)
        ::close(R.lock_fd);
    R.lock_fd = -1;
    // Not closed here, because the serving thread may be polling this descriptor and its number
    // could be reused for another file meanwhile. The thread closes it on its next turn.
    if (R.listen_fd >= 0)
        R.retired.push_back(R.listen_fd);
    R.listen_fd = -1;
    R.registered = false;
}

// Unlinks the files and leaves the descriptors and the serving thread to the end of the process.
void at_exit() {
    Registry &R = registry();
    std::lock_guard lk(R.lock);
    if (R.registered) {
        ::unlink(R.socket_file.c_str());
        ::unlink(entry_file(R.entries, my_pid(), ".info").c_str());
        ::unlink(entry_file(R.entries, my_pid(), ".lock").c_str());
    }
}

void serve_connection(int fd);

void serving_thread() {
    pthread_setname_np(pthread_self(), "gwe-ipc");
    Registry &R = registry();
    for (;;) {
        int listen_fd = -1;
        int wake_fd = -1;
        {
            // The state is read afresh on each turn, so a change of device takes effect after one
            // wake. Retired sockets are closed at this point because this thread, the one that
            // polls them, is not in poll now.
            std::lock_guard lk(R.lock);
            for (int fd : R.retired)
                ::close(fd);
            R.retired.clear();
            listen_fd = R.listen_fd;
            wake_fd = R.wake[0];
        }
        pollfd fds[2] = {{wake_fd, POLLIN, 0}, {listen_fd, POLLIN, 0}};
        // Without a listening socket only the pipe is polled, so the thread sleeps until a later
        // registration wakes it.
        const int n = ::poll(fds, listen_fd >= 0 ? 2 : 1, -1);
        if (n < 0)
            continue; // EINTR
        if (fds[0].revents) {
            char buf[64];
            // Empties the non-blocking pipe. Several wakes may fold into one, since the next turn
            // reads the newest state anyway.
            while (::read(wake_fd, buf, sizeof buf) > 0) {
            }
            continue;
        }
        if (!(fds[1].revents & POLLIN))
            continue;
        const int c = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0)
            continue;
        if (!same_user(c)) {
            log_line("a connection from another user refused");
            ::close(c);
            continue;
        }
        // Only this thread counts up, so the test and the increment need no common lock. With 64
        // connections open, the next one is closed unanswered, which its client sees as a broken
        // link.
        if (R.connections >= kMaxConnections) {
            log_line("a connection refused: " + std::to_string(kMaxConnections) +
                     " are being served");
            ::close(c);
            continue;
        }
        // Counted before the thread starts, because serve_connection counts down at its end and
        // may get there before start_detached returns.
        ++R.connections;
        if (!start_detached([c] { serve_connection(c); })) {
            --R.connections;
            ::close(c);
        }
    }
}

bool register_locked(Registry &R, const fs::path &entries) {
    RegistryLock guard(entries);
    for (DWORD pid : entry_pids(entries))
        remove_if_stale_locked(entries, pid);
    const auto socks = socket_dir(entries, true);
    if (!socks)
        return false;
    const fs::path lock = entry_file(entries, my_pid(), ".lock");
    // O_CLOEXEC matters here: a program started from this process would otherwise inherit the
    // descriptor and keep the flock after this process has ended. An existing file is simply
    // reused, since the flock and not the file marks a living process.
    const int lock_fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_fd < 0 || ::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
        if (lock_fd >= 0)
            ::close(lock_fd);
        log_line("cannot lock " + lock.string());
        return false;
    }
    const fs::path sock_file = entry_file(*socks, my_pid(), ".sock");
    const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path is not cut short, because socket_dir has made sure that even the longest name fits.
    // A leftover socket file has to go before bind, which refuses a path that exists.
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock_file.c_str());
    ::unlink(sock_file.c_str());
    // The order counts: the mode is set between bind and listen, while connections are still
    // refused, and write_info runs once clients can already connect. A failure at any step takes
    // back the socket and the lock file.
    if (s < 0 || ::bind(s, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0 ||
        ::chmod(sock_file.c_str(), 0600) != 0 || ::listen(s, 16) != 0 ||
        !ce::proc::write_info(entries)) {
        log_line("cannot serve at " + sock_file.string());
        if (s >= 0)
            ::close(s);
        ::unlink(sock_file.c_str());
        ::unlink(lock.c_str());
        ::close(lock_fd);
        return false;
    }
    R.registered = true;
    R.entries = entries;
    R.socket_file = sock_file;
    R.lock_fd = lock_fd;
    R.listen_fd = s;
    return true;
}

// ---- serving ----

// Messages whose parameters cross as plain numbers: the system's and the controls' (WM_USER up to
// WM_APP) may carry pointers into the receiver, which another process cannot give.
bool passes_raw(UINT msg) {
    // For example, WM_APP + 1 passes, while WM_SETTEXT is refused because its lparam is a pointer
    // to a string. Both the sending and the serving side apply this test.
    return msg >= WM_APP || msg == WM_NULL || msg == WM_CLOSE;
}

// The live local window behind a handle from another process (never a remote or special one).
bool local_window(std::uint64_t h, DWORD *tid) {
    const HWND hwnd = reinterpret_cast<HWND>(h);
    if (pid_of(hwnd) != my_pid())
        return false;
    return window_thread(hwnd, tid);
}

Bytes serve_list() {
    std::vector<WindowEntry> list;
    Wm &m = wm();
    // Held while the list is read and encoded, so the window list and the pointers in it do not
    // change underneath.
    std::lock_guard lk(m.lock);
    for (const Window *w : m.tops) {
        // A window on its way out is left out, so that no client is given a handle that is about
        // to become invalid.
        if (w->destroying)
            continue;
        WindowEntry e;
        e.hwnd = reinterpret_cast<std::uint64_t>(w->hwnd);
        e.owner = w->owner ? reinterpret_cast<std::uint64_t>(w->owner->hwnd) : 0;
        e.thread = w->tid;
        e.style = w->style;
        e.ex_style = w->ex_style;
        e.visible = w->visible_bit();
        e.class_name = w->cls->name;
        e.title = w->title;
        list.push_back(std::move(e));
    }
    return encode_list(list);
}

Bytes serve_text(std::uint64_t h) {
    DWORD tid = 0;
    if (!local_window(h, &tid))
        return encode_text(ERROR_INVALID_WINDOW_HANDLE, u"");
    std::u16string title;
    with_window(reinterpret_cast<HWND>(h), false, [&](Window &w) {
        title = w.title;
        return true;
    });
    return encode_text(0, title);
}

Bytes serve_info(std::uint64_t h) {
    WindowInfo info;
    DWORD tid = 0;
    bool ok =
        local_window(h, &tid) && with_window(reinterpret_cast<HWND>(h), false, [&](Window &w) {
            // A child reports its parent and any other window its owner, so for an owned top-level
            // window both fields hold the same handle. When ok is false, encode_info sends the
            // error alone.
            const Window *up = w.child() ? w.parent : w.owner;
            info.parent = up ? reinterpret_cast<std::uint64_t>(up->hwnd) : 0;
            info.owner = w.owner ? reinterpret_cast<std::uint64_t>(w.owner->hwnd) : 0;
            info.thread = w.tid;
            info.style = w.style;
            info.ex_style = w.ex_style;
            info.visible = visible_locked(&w);
            return true;
        });
    return encode_info(ok ? 0 : ERROR_INVALID_WINDOW_HANDLE, info);
}

Bytes serve_send(Message &m) {
    DWORD tid = 0;
    // The flag and the message must agree. WM_COPYDATA without the flag would pass the sender's
    // lparam to the window procedure as if it were a pointer in this process.
    if (m.copydata != (m.msg == WM_COPYDATA) || (!m.copydata && !passes_raw(m.msg)))
        return encode_result(ERROR_INVALID_PARAMETER, 0);
    if (!local_window(m.hwnd, &tid))
        return encode_result(ERROR_INVALID_WINDOW_HANDLE, 0);
    LPARAM lparam = static_cast<LPARAM>(m.lparam);
    COPYDATASTRUCT cds{};
    if (m.copydata) {
        // The structure is rebuilt on this stack around the received bytes. Both last until
        // SendMessageW returns, by which time the window procedure has finished with them.
        cds.dwData = static_cast<ULONG_PTR>(m.data_tag);
        cds.cbData = static_cast<DWORD>(m.data.size());
        cds.lpData = m.data.empty() ? nullptr : m.data.data();
        lparam = reinterpret_cast<LPARAM>(&cds);
    }
    // A cross-thread send: it runs on the window's thread and waits for its procedure.
    const LRESULT r =
        SendMessageW(reinterpret_cast<HWND>(m.hwnd), m.msg, static_cast<WPARAM>(m.wparam), lparam);
    return encode_result(0, static_cast<std::uint64_t>(r));
}

Bytes serve_post(const Message &m) {
    DWORD tid = 0;
    // WM_COPYDATA cannot be posted: the data would be freed before the window's thread got to the
    // message.
    if (m.copydata || !passes_raw(m.msg))
        return encode_result(ERROR_INVALID_PARAMETER, 0);
    if (!local_window(m.hwnd, &tid))
        return encode_result(ERROR_INVALID_WINDOW_HANDLE, 0);
    const bool ok = PostMessageW(reinterpret_cast<HWND>(m.hwnd), m.msg,
                                 static_cast<WPARAM>(m.wparam), static_cast<LPARAM>(m.lparam));
    return encode_result(ok ? 0 : GetLastError(), 0);
}

Bytes serve_foreground(std::uint64_t h) {
    DWORD tid = 0;
    if (!local_window(h, &tid))
        return encode_result(ERROR_INVALID_WINDOW_HANDLE, 0);
    if (!SetForegroundWindow(reinterpret_cast<HWND>(h)))
        return encode_result(GetLastError(), 0);
    gwe::display().raise();
    return encode_result(0, 0);
}

// The reply to one request; nothing for a request that cannot be read.
std::optional<Bytes> serve_request(const Header &h, const Bytes &payload, std::string *why) {
    std::uint64_t hwnd = 0;
    Message m;
    switch (h.kind) {
    case LIST_TOPLEVEL:
        if (!payload.empty()) {
            *why = "bytes left over after a list request";
            return std::nullopt;
        }
        return serve_list();
    // A readable request for a window that does not exist still gets a reply, with an error code
    // in it. An empty optional means the request itself was malformed, and it ends the connection.
    case GET_TEXT:
        return decode_hwnd(payload, &hwnd, why) ? std::optional(serve_text(hwnd)) : std::nullopt;
    case IS_WINDOW:
        return decode_hwnd(payload, &hwnd, why) ? std::optional(serve_info(hwnd)) : std::nullopt;
    case SET_FOREGROUND:
        return decode_hwnd(payload, &hwnd, why) ? std::optional(serve_foreground(hwnd))
                                                : std::nullopt;
    case SEND:
        return decode_message(payload, &m, why) ? std::optional(serve_send(m)) : std::nullopt;
    case POST:
        return decode_message(payload, &m, why) ? std::optional(serve_post(m)) : std::nullopt;
    // decode_header accepts replies as known kinds, so one that is sent to the serving side is
    // stopped here.
    default:
        *why = "a reply (kind " + std::to_string(h.kind) + ") where a request belongs";
        return std::nullopt;
    }
}

void serve_connection(int fd) {
    pthread_setname_np(pthread_self(), "gwe-ipc");
    // Used for the log line below; serving_thread checked the user before it started this thread.
    // If the query fails, the pid is logged as 0.
    ucred cred{};
    socklen_t n = sizeof cred;
    ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &n);
    // Serves requests until the peer closes, although exchange sends one per connection. After a
    // bad frame the place where the next one starts is unknown, so the connection ends there.
    for (;;) {
        Header h;
        Bytes payload;
        std::string why;
        const ReadResult got = read_frame(fd, &h, &payload, &why);
        if (got == ReadResult::End)
            break;
        std::optional<Bytes> reply;
        if (got == ReadResult::Frame)
            reply = serve_request(h, payload, &why);
        if (!reply) {
            log_line("a bad frame from process " + std::to_string(cred.pid) + " refused: " + why);
            break;
        }
        if (!write_all(fd, frame(h.kind | kReply, *reply)))
            break;
    }
    ::close(fd);
    // Counted down after the close, so the limit covers open descriptors and not just running
    // requests.
    --registry().connections;
}

// ---- calls on other processes ----

// One request and its reply's payload; nothing on a broken link.
std::optional<Bytes> exchange(DWORD pid, Kind kind, const Bytes &payload) {
    // Neither sets the last error nor sweeps; the callers do that. This lets send run it on a
    // helper thread, whose last error the caller would not see.
    const auto entries = ce::proc::entry_dir();
    if (!entries)
        return std::nullopt;
    const auto socks = socket_dir(*entries, false);
    if (!socks)
        return std::nullopt;
    const fs::path file = entry_file(*socks, pid, ".sock");
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", file.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::nullopt;
    std::optional<Bytes> result;
    Header h;
    Bytes reply;
    std::string why;
    // The peer's user is checked before anything is written, so no message contents go to another
    // user's process.
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0 &&
        same_user(fd) && write_all(fd, frame(kind, payload))) {
        const ReadResult got = read_frame(fd, &h, &reply, &why);
        if (got == ReadResult::Frame && h.kind != (kind | kReply))
            why = "a reply of kind " + std::to_string(h.kind) + " to a request of kind " +
                  std::to_string(kind);
        else if (got == ReadResult::Frame)
            result = std::move(reply);
        // `why` stays empty when the peer closes without answering, for instance at its connection
        // limit, so that is not logged as a bad reply.
        if (!why.empty())
            log_line("a bad reply from process " + std::to_string(pid) + " refused: " + why);
    }
    ::close(fd);
    return result;
}

std::optional<Bytes> ipc_call(HWND hwnd, Kind kind, const Bytes &payload) {
    ensure_registered();
    const DWORD pid = pid_of(hwnd);
    auto reply = exchange(pid, kind, payload);
    if (!reply) {
        // The entry is removed only if its flock is free, so a living process that answered badly
        // or not at all keeps it.
        sweep_pid(pid);
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    }
    return reply;
}

// Reads a reply through decode(payload, &error, &why): one that cannot be read is a broken
// link; the error it carries becomes the last error.
template <class F> bool read_reply(HWND hwnd, const std::optional<Bytes> &reply, F &&decode) {
    // ipc_call has already set the last error in this case.
    if (!reply)
        return false;
    std::uint32_t error = 0;
    std::string why;
    if (!decode(Span(*reply), &error, &why)) {
        log_line("a bad reply from process " + std::to_string(pid_of(hwnd)) + " refused: " + why);
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    if (error != 0) {
        SetLastError(error);
        return false;
    }
    return true;
}

// The reply of a SEND, POST or SET_FOREGROUND.
bool result_of(HWND hwnd, const std::optional<Bytes> &reply, std::uint64_t *value) {
    return read_reply(hwnd, reply, [&](Span p, std::uint32_t *error, std::string *why) {
        return decode_result(p, error, value, why);
    });
}

// Waits for a reply on a helper thread while the calling thread keeps running what other
// threads (and through them other processes) send to it.
struct ReplyWait : ce::detail::Waitable {
    // Set under klock just before wake_ready, so the waiting thread cannot miss the change.
    bool done = false;
    bool ready(const ce::detail::ThreadRec *) const override { return done; }
    bool acquire(ce::detail::ThreadRec *) override { return false; }
};

} // namespace

bool is_remote(HWND hwnd) {
    const DWORD pid = pid_of(hwnd);
    // The upper bound keeps special handles out: HWND_TOPMOST is -1, whose upper half is
    // 0xFFFFFFFF. HWND_BROADCAST, 0xFFFF, has an upper half of 0 and is not remote either.
    return pid != 0 && pid != my_pid() && pid <= 0x7FFFFFFF;
}

void ensure_registered() {
    const auto entries = ce::proc::entry_dir();
    Registry &R = registry();
    std::lock_guard lk(R.lock);
    if (entries && R.registered && R.entries == *entries)
        return;
    if (entries && R.failed == *entries)
        return; // tried once, and logged why
    if (R.registered)
        remove_own_entry_locked(R); // no device folder, or one opened since
    if (entries && register_locked(R, *entries)) {
        R.failed.clear();
    } else {
        // Without a device folder this becomes the empty path, so a device opened later is tried
        // as usual.
        R.failed = entries.value_or(fs::path());
    }
    if (R.registered && !R.serving) {
        if (::pipe2(R.wake, O_CLOEXEC | O_NONBLOCK) != 0) {
            remove_own_entry_locked(R);
            return;
        }
        // The new thread first waits for R.lock, which is held here, so it starts out with the
        // finished registration.
        if (!start_detached(serving_thread)) {
            remove_own_entry_locked(R);
            return;
        }
        R.serving = true;
        std::atexit(at_exit);
    }
    // The serving thread takes the new listening socket and closes the old one.
    if (R.serving) {
        // The value of the byte has no meaning. If the pipe is full the write fails, but the bytes
        // already in it wake the thread just the same.
        const char c = 1;
        [[maybe_unused]] const ssize_t n = ::write(R.wake[1], &c, 1);
    }
}

std::vector<WindowEntry> list_remote() {
    ensure_registered();
    std::vector<WindowEntry> all;
    const auto entries = ce::proc::entry_dir();
    if (!entries)
        return all;
    for (DWORD pid : entry_pids(*entries)) {
        if (pid == my_pid())
            continue;
        if (!ce::proc::alive(pid)) {
            sweep_pid(pid);
            continue;
        }
        // exchange is used instead of ipc_call because a process that cannot be reached merely
        // drops out of the list; it is not an error for the caller.
        const auto reply = exchange(pid, LIST_TOPLEVEL, {});
        if (!reply) {
            sweep_pid(pid);
            continue;
        }
        std::vector<WindowEntry> list;
        std::string why;
        // This process did answer, so its entry is not swept; just its windows are missing from
        // the result.
        if (!decode_list(*reply, &list, &why)) {
            log_line("a bad window list from process " + std::to_string(pid) + " refused: " + why);
            continue;
        }
        // Only the process's own windows.
        for (WindowEntry &e : list)
            if (pid_of(reinterpret_cast<HWND>(e.hwnd)) == pid)
                all.push_back(std::move(e));
    }
    return all;
}

bool window_info(HWND hwnd, WindowInfo *info) {
    return read_reply(hwnd,
                      ipc_call(hwnd, IS_WINDOW, encode_hwnd(reinterpret_cast<std::uint64_t>(hwnd))),
                      [&](Span p, std::uint32_t *error, std::string *why) {
                          // With an error reply, decode_info leaves *info as it was.
                          return decode_info(p, error, info, why);
                      });
}

bool window_text(HWND hwnd, std::u16string *text) {
    return read_reply(hwnd,
                      ipc_call(hwnd, GET_TEXT, encode_hwnd(reinterpret_cast<std::uint64_t>(hwnd))),
                      [&](Span p, std::uint32_t *error, std::string *why) {
                          // An error reply carries an empty text, so *text is emptied even though
                          // the call returns false.
                          return decode_text(p, error, text, why);
                      });
}

LRESULT send(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    // Two processes may send to each other at once. If A sends to B and B's window procedure sends
    // back to A, A's thread has to run that message before B can answer. For that reason the
    // exchange runs on a helper thread while this one keeps delivering sent messages.
    Message m;
    m.hwnd = reinterpret_cast<std::uint64_t>(hwnd);
    m.msg = msg;
    m.wparam = wparam;
    m.lparam = static_cast<std::uint64_t>(lparam);
    if (msg == WM_COPYDATA) {
        const auto *cds = reinterpret_cast<const COPYDATASTRUCT *>(lparam);
        // The fixed fields of a WM_COPYDATA message take 44 bytes, so the 64 kept free here ensure
        // that the receiver does not refuse the payload as too long.
        if (!cds || (cds->cbData > 0 && !cds->lpData) || cds->cbData > kMaxPayload - 64) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        m.copydata = true;
        // The caller's pointer means nothing in the other process; serve_send puts one to its own
        // copy in its place.
        m.lparam = 0;
        m.data_tag = cds->dwData;
        const auto *p = static_cast<const std::uint8_t *>(cds->lpData);
        m.data.assign(p, p + cds->cbData);
    } else if (!passes_raw(msg)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    ensure_registered();
    const Bytes payload = encode_message(m);
    auto wait = std::make_shared<ReplyWait>();
    std::optional<Bytes> reply;
    std::thread io;
    try {
        // Capturing by reference works because join comes before these locals go away. The reply
        // is stored before `done` is set and is read here after the join.
        io = std::thread([&] {
            reply = exchange(pid_of(hwnd), SEND, payload);
            std::lock_guard lk(ce::detail::klock());
            wait->done = true;
            ce::detail::wake_ready(wait.get());
        });
    } catch (...) {
        reply = exchange(pid_of(hwnd), SEND, payload); // no thread to spare: wait here
    }
    if (io.joinable()) {
        auto mine = my_queue();
        // The order matters: WAIT_OBJECT_0 stands for the first object, the reply. Any other
        // result leads to delivering sent messages and waiting again.
        const std::vector<std::shared_ptr<ce::detail::Waitable>> objs{wait, mine};
        while (ce::detail::wait_any(objs, INFINITE) != WAIT_OBJECT_0)
            deliver_sent_messages(mine);
        io.join();
    }
    // Done on the calling thread, because the last error is kept per thread.
    if (!reply) {
        sweep_pid(pid_of(hwnd));
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    std::uint64_t value = 0;
    return result_of(hwnd, reply, &value) ? static_cast<LRESULT>(value) : 0;
}

BOOL post(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    // WM_COPYDATA fails this test too, so a post carries plain numbers and no data.
    if (!passes_raw(msg)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Message m;
    m.hwnd = reinterpret_cast<std::uint64_t>(hwnd);
    m.msg = msg;
    m.wparam = wparam;
    m.lparam = static_cast<std::uint64_t>(lparam);
    std::uint64_t value = 0;
    // The calling thread blocks here without delivering sent messages. Unlike a send, the other
    // side only queues the message and replies without waiting for the window procedure.
    return result_of(hwnd, ipc_call(hwnd, POST, encode_message(m)), &value) ? TRUE : FALSE;
}

BOOL set_foreground(HWND hwnd) {
    std::uint64_t value = 0;
    // The reply's value is 0 and goes unused; success shows in the error field alone.
    return result_of(
               hwnd,
               ipc_call(hwnd, SET_FOREGROUND, encode_hwnd(reinterpret_cast<std::uint64_t>(hwnd))),
               &value)
               ? TRUE
               : FALSE;
}

} // namespace gwe::detail::ipc
