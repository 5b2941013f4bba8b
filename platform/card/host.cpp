// The device host and the stream driver that reaches it from the folder's other processes.

#include "card/host.h"

#include "ce/device.h"
#include "ce/devmgr.h"
#include "ce/files.h"
#include "ce/kernel.h"
#include "host/zeroed.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace ce::card {
namespace {

// Both ends of the socket read these numbers, so they are a wire format: a name inserted in the
// middle renumbers the ones after it, and processes still running with the old order would misread
// each other.
enum Call : std::uint32_t { HELLO = 1, PRESENCE, OPEN, CLOSE, READ, WRITE, SEEK, CONTROL };
// Bounds a received payload, and also the buffer sizes that READ and CONTROL allocate on a
// caller's word, so that a bad size costs an error and not memory.
constexpr std::uint32_t kMaxPayload = 16u << 20;
// Sent to each handle that a departed process left open, without buffers and just before the
// handle is closed.
constexpr DWORD kPslNotify = 0x010303FF;
// The head of a control code's out buffer that goes with the request: control records are
// small, and larger buffers are data that the driver fills.
constexpr DWORD kOutHead = 4096;
// The host puts these in a reply's second head word, and the proxy makes that word its own last
// error. kErrDevNotExist arises on the proxy's side alone, when no host answers.
constexpr DWORD kErrInvalidHandle = 6, kErrDevNotExist = 55, kErrInvalidParameter = 87;

using Bytes = std::vector<std::uint8_t>;

// A zeroed buffer of a size the caller names (up to kMaxPayload): large ones come zeroed from
// the system, so that the pages a driver never writes are never touched.
using ZeroedBytes = std::vector<std::uint8_t, host::ZeroedAllocator<std::uint8_t>>;

// Host and proxies meet through these paths, so they must share the same device root. The folder
// is created by host_claim; a proxy that finds none just fails to connect.
fs::path run_path(const char *name) {
    return ce::device::root() / "run" / name;
}

// Builds a payload byte by byte, low byte first, whatever the machine's own order: u32(0x01020304)
// appends 04 03 02 01. Reader takes the fields back in the same order, so a change here needs its
// twin there.
class Writer {
public:
    Writer &u32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        return *this;
    }
    Writer &u64(std::uint64_t v) {
        u32(static_cast<std::uint32_t>(v));
        return u32(static_cast<std::uint32_t>(v >> 32));
    }
    // The length counts 16-bit units, not bytes: u"AB" goes as 02 00 00 00 41 00 42 00.
    Writer &text(std::u16string_view s) {
        u32(static_cast<std::uint32_t>(s.size()));
        for (char16_t c : s) {
            out.push_back(static_cast<std::uint8_t>(c & 0xFF));
            out.push_back(static_cast<std::uint8_t>(c >> 8));
        }
        return *this;
    }
    // Adds no length of its own: the run must end the payload, or its size must be written ahead
    // of it. The pointer may be null when n is 0.
    Writer &bytes(const std::uint8_t *p, std::size_t n) {
        if (n)
            out.insert(out.end(), p, p + n);
        return *this;
    }
    Bytes out;
};

// Reads fields from a payload; the first field that does not fit fails it and every later one.
class Reader {
public:
    // Keeps a reference, so the payload must outlive the reader and stay unchanged while it is
    // read.
    explicit Reader(const Bytes &b) : b_(b) {}
    // A failed read returns 0 or an empty string, so a caller may read several fields and ask once
    // at the end, before it acts on them.
    bool ok() const { return ok_; }
    std::size_t left() const { return b_.size() - at_; }
    std::uint32_t u32() {
        if (!need(4))
            return 0;
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= std::uint32_t{b_[at_ + i]} << (8 * i);
        at_ += 4;
        return v;
    }
    std::uint64_t u64() {
        // The low word is read in a statement of its own, because the operands of | may be
        // evaluated in either order and each read moves the position.
        const std::uint64_t lo = u32();
        return lo | std::uint64_t{u32()} << 32;
    }
    std::u16string text() {
        const std::uint32_t n = u32();
        // The product is taken as size_t: in 32 bits a length of 0x80000000 would double to 0 and
        // pass the check.
        if (!need(std::size_t{n} * 2))
            return {};
        std::u16string s;
        for (std::uint32_t i = 0; i < n; ++i)
            s.push_back(static_cast<char16_t>(b_[at_ + 2 * i] | b_[at_ + 2 * i + 1] << 8));
        at_ += std::size_t{n} * 2;
        return s;
    }
    // Points at the left() bytes not yet read and does not move past them.
    const std::uint8_t *rest() const { return b_.data() + at_; }

private:
    // Compares with what is left instead of adding n to the position, so a huge n cannot wrap
    // around. Once ok_ is false it stays false, even if a later, smaller field would fit.
    bool need(std::size_t n) {
        ok_ = ok_ && left() >= n;
        return ok_;
    }
    const Bytes &b_;
    std::size_t at_ = 0;
    bool ok_ = true;
};

bool host_write_all(int fd, const std::uint8_t *p, std::size_t n) {
    while (n) {
        // MSG_NOSIGNAL turns a peer that has hung up into an error return; without it SIGPIPE
        // would by default end the whole process. A short send is carried on from where it
        // stopped.
        const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

bool read_all(int fd, std::uint8_t *p, std::size_t n) {
    while (n) {
        const ssize_t r = ::recv(fd, p, n, 0);
        if (r < 0 && errno == EINTR)
            continue;
        // Zero is the peer's end of stream. Coming before n bytes are in, it counts as failure,
        // and p may then be partly filled.
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

// A frame: {u32 length, the head words, payload}.
bool send_frame(int fd, std::initializer_list<std::uint32_t> head, const Bytes &payload) {
    Writer w;
    // The length covers the payload alone, not the head. An OPEN request has three words of
    // payload, so it starts 0C 00 00 00, then 03 00 00 00 for the call, and takes 20 bytes in all.
    w.u32(static_cast<std::uint32_t>(payload.size()));
    for (std::uint32_t h : head)
        w.u32(h);
    return host_write_all(fd, w.out.data(), w.out.size()) &&
           host_write_all(fd, payload.data(), payload.size());
}

bool recv_frame(int fd, std::uint32_t *head, std::size_t head_words, Bytes *payload) {
    // Room for the length and two head words, which is the limit for head_words: requests carry
    // one word (the call), replies two (result and error).
    std::uint8_t buf[12];
    const std::size_t n = 4 * (1 + head_words);
    if (!read_all(fd, buf, n))
        return false;
    Bytes raw(buf, buf + n);
    Reader r(raw);
    const std::uint32_t length = r.u32();
    for (std::size_t i = 0; i < head_words; ++i)
        head[i] = r.u32();
    // After a false return the stream may stand in the middle of a frame, so the connection cannot
    // be used again; both callers close it.
    if (length > kMaxPayload)
        return false;
    // The buffer grows with the bytes that arrive, a piece at a time: a frame that claims more
    // than it sends costs no more than what it sent.
    constexpr std::size_t kPiece = 64u << 10;
    payload->clear();
    // A length of 150000 is read as 65536, 65536 and 18928 bytes.
    while (payload->size() < length) {
        const std::size_t at = payload->size();
        const std::size_t n = std::min<std::size_t>(length - at, kPiece);
        payload->resize(at + n);
        if (!read_all(fd, payload->data() + at, n))
            return false;
    }
    return true;
}

// Asked from both ends: the host checks who connected, and connect_to checks who is listening. If
// the system cannot tell, the peer counts as another user.
bool same_user(int fd) {
    ucred cred{};
    socklen_t n = sizeof cred;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &n) == 0 && cred.uid == ::getuid();
}

// Gives a connected socket that the caller must close, or -1 with nothing left open.
int connect_to(const fs::path &path) {
    sockaddr_un addr{};
    const std::string p = path.string();
    // The >= keeps room for the terminating zero, which the copy below includes.
    if (p.size() >= sizeof addr.sun_path)
        return -1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || !same_user(fd)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// =============================================================================================
// The host

struct Host {
    // Held for short looks at and changes to the fields below, and released before any driver
    // call: such a call may block, and host_stop needs the lock to reach the handle whose closing
    // frees it.
    std::mutex lock;
    bool serving = false;
    HostedDevice device;
    int listen_fd = -1, lock_fd = -1;
    // A byte written to the second end wakes accept_loop out of its poll; -1 marks an end that is
    // not open.
    int stop_pipe[2] = {-1, -1};
    std::thread acceptor;
    // The sockets now being served, kept so that host_stop can shut them down. The worker that
    // serves a socket is the one that closes it.
    std::set<int> connections;
    // A thread for each connection served at once: one that has served its connection waits
    // for the next (starting a thread per connection would cost more than most calls).
    struct Worker {
        std::thread thread;
        // Guarded by Host::lock, as is quit; wake is waited on with that same lock.
        int fd = -1; // the connection it serves; -1 while it waits for one
        bool quit = false;
        std::condition_variable wake;
    };
    // Held by pointer because each thread keeps the address of its Worker, which must not move
    // when the vector grows.
    std::vector<std::unique_ptr<Worker>> workers;
    std::map<std::uint64_t, std::pair<HANDLE, std::uint32_t>> opens; // id -> handle, pid
    // Only counts up, and a stop does not reset it, so an id kept from an earlier open cannot come
    // to name a later one in this process.
    std::uint64_t next_open = 1;
};

Host &host_host() {
    // Never deleted: destroying a std::thread that has not been joined would end the process with
    // std::terminate, and threads may still be using the fields at exit.
    static auto *h = new Host;
    return *h;
}

// The lock is released on return, so the handle may be closed by a CLOSE or by host_stop while the
// caller is still using it. host_stop counts on that to end blocked calls. An id not in the table
// gives INVALID_HANDLE_VALUE.
HANDLE open_handle(std::uint64_t id) {
    auto &H = host_host();
    std::lock_guard lk(H.lock);
    auto it = H.opens.find(id);
    return it == H.opens.end() ? INVALID_HANDLE_VALUE : it->second.first;
}

// Runs one request; false when the connection is to stay (a process's presence).
void serve_call(int fd, std::uint32_t call, const Bytes &payload) {
    auto &H = host_host();
    Reader r(payload);
    Writer out;
    // Each case starts out as failed and has to set its own success. A failure with error 0 is
    // turned into ERROR_GEN_FAILURE by call_host.
    BOOL result = FALSE;
    DWORD error = 0;
    // A failed send is ignored: the caller has gone and nobody is left to tell. Any bytes in out
    // are dropped by the proxy when result is false.
    const auto reply = [&] {
        send_frame(fd, {static_cast<std::uint32_t>(result), error}, out.out);
    };
    switch (call) {
    case HELLO: {
        std::lock_guard lk(H.lock);
        // host_hello reads the three texts in this same order.
        out.text(H.device.name).text(H.device.driver_key).text(H.device.pnp_id);
        result = TRUE;
        break;
    }
    case PRESENCE: {
        const std::uint32_t pid = r.u32();
        // Held until the process ends (or the host stops): its opens are then told and closed.
        std::uint8_t b;
        // Blocks this worker for as long as the process keeps its end open. Bytes that arrive are
        // thrown away; end of stream comes when the process exits, when proxy_deregister closes
        // its end, or when host_stop shuts the socket down.
        while (::recv(fd, &b, 1, 0) > 0) {
        }
        // Handles are taken out of the table under the lock and closed after it is released.
        // Whoever removes an entry closes it, so this loop, CLOSE and host_stop cannot close the
        // same handle twice.
        std::vector<HANDLE> gone;
        {
            std::lock_guard lk(H.lock);
            for (auto it = H.opens.begin(); it != H.opens.end();)
                if (it->second.second == pid) {
                    gone.push_back(it->second.first);
                    it = H.opens.erase(it);
                } else {
                    ++it;
                }
        }
        for (HANDLE h : gone) {
            DeviceIoControl(h, kPslNotify, nullptr, 0, nullptr, 0, nullptr, nullptr);
            CloseHandle(h);
        }
        // Sends no reply: ensure_presence does not wait for one.
        return;
    }
    case OPEN: {
        // Declarators in one declaration are initialized from left to right, so the three words
        // are read in the order in which p_open wrote them.
        const std::uint32_t pid = r.u32(), access = r.u32(), share = r.u32();
        // Copied so that the open below runs without the lock.
        std::u16string name;
        {
            std::lock_guard lk(H.lock);
            name = H.device.name;
        }
        HANDLE h =
            r.ok() ? CreateFileW(name.c_str(), access, share, nullptr, OPEN_EXISTING, 0, nullptr)
                   : INVALID_HANDLE_VALUE;
        error = r.ok() ? GetLastError() : kErrInvalidParameter;
        if (h != INVALID_HANDLE_VALUE) {
            std::lock_guard lk(H.lock);
            // The caller gets this number and not the handle, which has meaning only in this
            // process. The pid is stored beside it so that the end of that process's presence
            // finds the entry.
            const std::uint64_t id = H.next_open++;
            H.opens[id] = {h, pid};
            out.u64(id);
            result = TRUE;
            // Clears whatever GetLastError held, since a successful open may leave an older value
            // there.
            error = 0;
        }
        break;
    }
    case CLOSE: {
        const std::uint64_t id = r.u64();
        HANDLE h = INVALID_HANDLE_VALUE;
        {
            // Erased before it is closed: of two CLOSE calls with the same id, the second finds
            // nothing and gets kErrInvalidHandle. A failing CloseHandle is reported with that same
            // code.
            std::lock_guard lk(H.lock);
            auto it = H.opens.find(id);
            if (it != H.opens.end()) {
                h = it->second.first;
                H.opens.erase(it);
            }
        }
        result = h != INVALID_HANDLE_VALUE && CloseHandle(h);
        error = result ? 0 : kErrInvalidHandle;
        break;
    }
    case READ: {
        const std::uint64_t id = r.u64();
        const std::uint32_t count = r.u32();
        HANDLE h = open_handle(id);
        // Checked before the buffer is made, since count comes straight from the request.
        if (!r.ok() || count > kMaxPayload) {
            error = kErrInvalidParameter;
            break;
        }
        ZeroedBytes data(count);
        DWORD got = 0;
        result = ReadFile(h, data.data(), count, &got, nullptr);
        error = result ? 0 : GetLastError();
        // The smaller of the two counts keeps the copy inside the buffer whatever the driver
        // reports.
        out.bytes(data.data(), std::min<DWORD>(got, count));
        break;
    }
    case WRITE: {
        const std::uint64_t id = r.u64();
        HANDLE h = open_handle(id);
        DWORD put = 0;
        // The data has no length field: it is all that follows the 8-byte id, so a payload of 12
        // bytes writes 4.
        result = r.ok() && WriteFile(h, r.rest(), static_cast<DWORD>(r.left()), &put, nullptr);
        error = result ? 0 : (r.ok() ? GetLastError() : kErrInvalidParameter);
        out.u32(put);
        break;
    }
    case SEEK: {
        const std::uint64_t id = r.u64();
        // The signed distance travels as its bit pattern: -1 arrives as FFFFFFFF and is -1 again
        // after the cast.
        const auto amount = static_cast<LONG>(r.u32());
        const std::uint32_t method = r.u32();
        const DWORD pos = SetFilePointer(open_handle(id), amount, nullptr, method);
        result = r.ok() && pos != INVALID_SET_FILE_POINTER;
        error = result ? 0 : GetLastError();
        out.u32(pos);
        break;
    }
    case CONTROL: {
        const std::uint64_t id = r.u64();
        // The payload is id, code, out size, in size, the in bytes, then the head of the out
        // buffer. With 8 bytes in and an out buffer of 100 that makes 20 + 8 + 100 = 128 bytes.
        const std::uint32_t code = r.u32(), out_size = r.u32();
        if (!r.ok() || out_size > kMaxPayload) {
            error = kErrInvalidParameter;
            break;
        }
        const std::uint32_t in_size = r.u32();
        // Must come before the copy of the in bytes, which would otherwise run past the payload,
        // and before the subtraction below, which would wrap.
        if (!r.ok() || in_size > r.left()) {
            error = kErrInvalidParameter;
            break;
        }
        Bytes in(r.rest(), r.rest() + in_size);
        // The out buffer starts as the caller's head of it, so that what the driver leaves alone
        // keeps the caller's bytes.
        ZeroedBytes data(out_size);
        // For an out buffer of 10000 bytes p_control sends a head of 4096; bytes 4096 to 9999
        // start as zero.
        std::copy_n(r.rest() + in_size, std::min<std::size_t>(r.left() - in_size, out_size),
                    data.data());
        DWORD got = 0;
        // An empty buffer is passed as a null pointer, as the proxy's caller may have given it.
        result = DeviceIoControl(open_handle(id), code, in.empty() ? nullptr : in.data(),
                                 static_cast<DWORD>(in.size()), out_size ? data.data() : nullptr,
                                 out_size, &got, nullptr);
        error = result ? 0 : GetLastError();
        // The driver's count goes as it gave it (a region write counts the bytes it took, with no
        // out buffer); only the bytes within the out buffer travel.
        const std::uint8_t count[4] = {
            static_cast<std::uint8_t>(got), static_cast<std::uint8_t>(got >> 8),
            static_cast<std::uint8_t>(got >> 16), static_cast<std::uint8_t>(got >> 24)};
        // With a count of 512 and no out buffer, the reply is the four count bytes and nothing
        // more.
        out.bytes(count, 4).bytes(data.data(), std::min<DWORD>(got, out_size));
        break;
    }
    default:
        error = kErrInvalidParameter;
        break;
    }
    reply();
}

// Takes over fd and closes it after a single request. A peer of another user, or one whose frame
// is broken, gets no reply, just the end of the connection.
void serve_connection(int fd) {
    auto &H = host_host();
    std::uint32_t call = 0;
    Bytes payload;
    if (same_user(fd) && recv_frame(fd, &call, 1, &payload))
        serve_call(fd, call, payload);
    {
        // Erased before the close: once closed, the number can be given to a new connection, and a
        // late erase would remove that one's entry.
        std::lock_guard lk(H.lock);
        H.connections.erase(fd);
    }
    ::close(fd);
}

// A worker's thread: the connections it is handed, one at a time, until the host stops.
void serve_connections(Host::Worker *w) {
    auto &H = host_host();
    std::unique_lock lk(H.lock);
    for (;;) {
        // The condition is tested before sleeping, so a wake sent before the thread got here is
        // not lost; a new worker starts with its fd already set.
        w->wake.wait(lk, [w] { return w->fd >= 0 || w->quit; });
        // No connection means that quit woke it. A worker with a connection goes on even when told
        // to quit, because that socket still has to be closed.
        if (w->fd < 0)
            return;
        const int fd = w->fd;
        lk.unlock();
        SetLastError(0); // each connection starts as it would on a thread of its own
        serve_connection(fd);
        lk.lock();
        // From here on accept_loop may pick this worker again, so it comes after the connection is
        // finished and with the lock held.
        w->fd = -1;
        // A quit that came while the worker was busy had no wait to wake, so it is looked at here
        // too.
        if (w->quit)
            return;
    }
}

void accept_loop() {
    auto &H = host_host();
    for (;;) {
        // Read without the lock: host_start sets these descriptors before the thread starts, and
        // host_stop changes them after joining it.
        pollfd p[2] = {{H.listen_fd, POLLIN, 0}, {H.stop_pipe[0], POLLIN, 0}};
        if (::poll(p, 2, -1) < 0 && errno != EINTR)
            return;
        // Looked at first, so that a stop wins over connections still waiting. An interrupted poll
        // leaves both revents at 0 and just goes round again.
        if (p[1].revents)
            return;
        if (!(p[0].revents & POLLIN))
            continue;
        const int fd = ::accept4(H.listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // Recording the socket and handing it over happen under one hold of the lock, so host_stop
        // sees both or neither.
        std::lock_guard lk(H.lock);
        H.connections.insert(fd);
        auto idle = std::find_if(H.workers.begin(), H.workers.end(),
                                 [](const auto &w) { return w->fd < 0; });
        if (idle != H.workers.end()) {
            (*idle)->fd = fd;
            (*idle)->wake.notify_one();
        } else {
            // The pool grows to the largest number of connections served at the same time and
            // shrinks only at host_stop. Each process's presence occupies one worker for as long
            // as it lasts.
            auto w = std::make_unique<Host::Worker>();
            w->fd = fd;
            w->thread = std::thread(serve_connections, w.get());
            H.workers.push_back(std::move(w));
        }
    }
}

// =============================================================================================
// The proxy driver

struct Proxy {
    std::mutex lock;
    HANDLE device = nullptr;
    std::u16string name;
    int presence = -1;
};

Proxy &proxy() {
    static auto *p = new Proxy;
    return *p;
}

// What p_open returns as the open's context; the other entry points get it back as a number, and
// p_close deletes it. It holds the host's id for the open.
struct ProxyOpen {
    std::uint64_t id = 0;
};

// One call through the host: the reply's payload, or nothing with the last error set.
std::optional<Bytes> call_host(std::uint32_t call, const Bytes &payload) {
    // A connection for each call, so that one blocked in the driver does not hold up another
    // thread's call.
    const int fd = connect_to(run_path("cfcard.sock"));
    if (fd < 0) {
        SetLastError(kErrDevNotExist);
        return std::nullopt;
    }
    std::uint32_t head[2] = {0, 0};
    Bytes reply;
    const bool ok = send_frame(fd, {call}, payload) && recv_frame(fd, head, 2, &reply);
    ::close(fd);
    // A host that stops in the middle of a call looks the same to the caller as none at all.
    if (!ok) {
        SetLastError(kErrDevNotExist);
        return std::nullopt;
    }
    if (!head[0]) {
        // Keeps a failure from carrying the code for success.
        SetLastError(head[1] ? head[1] : ERROR_GEN_FAILURE);
        return std::nullopt;
    }
    SetLastError(ERROR_SUCCESS);
    return reply;
}

// The connection that tells the host when this process ends.
void ensure_presence() {
    auto &P = proxy();
    // Held through the connect, so that two threads opening at once do not both announce this
    // process. Failing here is not reported: the OPEN that follows meets the same trouble and sets
    // the error.
    std::lock_guard lk(P.lock);
    if (P.presence >= 0) {
        // The host never writes on it: anything to read is the end of a host that went away,
        // and the one serving now has to hear of this process anew.
        pollfd p{P.presence, POLLIN, 0};
        if (::poll(&p, 1, 0) == 0)
            return;
        ::close(P.presence);
        P.presence = -1;
    }
    const int fd = connect_to(run_path("cfcard.sock"));
    if (fd < 0)
        return;
    if (!send_frame(fd, {PRESENCE}, Writer().u32(GetCurrentProcessId()).out)) {
        ::close(fd);
        return;
    }
    P.presence = fd;
}

DWORD_PTR p_init(DWORD_PTR) {
    // Stands for success; p_open ignores the context it is given.
    return 1;
}

DWORD_PTR p_open(DWORD_PTR, DWORD access, DWORD share) {
    // Comes before the OPEN: otherwise a process that ended between the two would leave a handle
    // in the host with no presence to end it. Both messages must carry the same process id, since
    // the host matches them by it.
    ensure_presence();
    const auto reply =
        call_host(OPEN, Writer().u32(GetCurrentProcessId()).u32(access).u32(share).out);
    if (!reply)
        return 0;
    Reader r(*reply);
    auto *o = new ProxyOpen{r.u64()};
    return reinterpret_cast<DWORD_PTR>(o);
}

BOOL p_close(DWORD_PTR open) {
    auto *o = reinterpret_cast<ProxyOpen *>(open);
    const bool ok = call_host(CLOSE, Writer().u64(o->id).out).has_value();
    // Freed whether or not the host answered, since the open is over on this side.
    delete o;
    return ok;
}

std::uint64_t id_of(DWORD_PTR open) {
    return reinterpret_cast<ProxyOpen *>(open)->id;
}

DWORD p_read(DWORD_PTR open, LPVOID buffer, DWORD count) {
    const auto reply = call_host(READ, Writer().u64(id_of(open)).u32(count).out);
    if (!reply)
        return 0xFFFFFFFF;
    // Bounds the copy by the caller's buffer, whatever length the reply has.
    const std::size_t n = std::min<std::size_t>(reply->size(), count);
    if (n)
        std::memcpy(buffer, reply->data(), n);
    return static_cast<DWORD>(n);
}

DWORD p_write(DWORD_PTR open, LPCVOID data, DWORD count) {
    Writer w;
    w.u64(id_of(open)).bytes(static_cast<const std::uint8_t *>(data), count);
    const auto reply = call_host(WRITE, w.out);
    if (!reply)
        return 0xFFFFFFFF;
    Reader r(*reply);
    // The driver's own count, which may be less than what was sent.
    return r.u32();
}

DWORD p_seek(DWORD_PTR open, LONG amount, DWORD method) {
    const auto reply = call_host(
        SEEK, Writer().u64(id_of(open)).u32(static_cast<std::uint32_t>(amount)).u32(method).out);
    if (!reply)
        return 0xFFFFFFFF;
    Reader r(*reply);
    return r.u32();
}

BOOL p_control(DWORD_PTR open, DWORD code, PBYTE in, DWORD in_size, PBYTE out, DWORD out_size,
               PDWORD returned) {
    Writer w;
    // A null out buffer is sent as size 0 with no head, even if out_size is not 0; a null in
    // buffer is treated alike.
    const DWORD head = out ? std::min<DWORD>(out_size, kOutHead) : 0;
    w.u64(id_of(open))
        .u32(code)
        .u32(out ? out_size : 0)
        .u32(in ? in_size : 0)
        .bytes(in, in ? in_size : 0)
        .bytes(out, head);
    const auto reply = call_host(CONTROL, w.out);
    if (!reply)
        return FALSE;
    Reader r(*reply);
    // Kept apart from the bytes that follow: the caller is told the driver's full count, while the
    // copy is limited to what arrived and to the buffer.
    const DWORD count = r.u32();
    if (!r.ok()) {
        SetLastError(ERROR_GEN_FAILURE);
        return FALSE;
    }
    // Only what the driver wrote reaches the caller's buffer.
    const std::size_t n = std::min<std::size_t>(r.left(), out ? out_size : 0);
    if (n)
        std::memcpy(out, r.rest(), n);
    if (returned)
        *returned = count;
    return TRUE;
}

} // namespace

bool host_claim() {
    auto &H = host_host();
    std::lock_guard lk(H.lock);
    // A second flock through a new descriptor would conflict with the first, even in this process,
    // so a claim already held is answered here.
    if (H.lock_fd >= 0)
        return true;
    std::error_code ec;
    fs::create_directories(run_path("x").parent_path(), ec);
    const int lock_fd = ::open(run_path("cfcard.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock_fd < 0)
        return false;
    // Does not wait: another holder means another host. The system drops the lock when its process
    // ends, however it ends, so a crash leaves no claim behind.
    if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(lock_fd);
        return false;
    }
    H.lock_fd = lock_fd;
    return true;
}

bool host_start(const HostedDevice &device) {
    // Before the lock is taken, because host_claim locks the same mutex.
    if (!host_claim())
        return false;
    auto &H = host_host();
    std::lock_guard lk(H.lock);
    // A second start leaves the running host as it is and does not look at the device passed in.
    if (H.serving)
        return true;
    // Under the lock no other host is serving: a socket left by one that ended is stale.
    const std::string path = run_path("cfcard.sock").string();
    sockaddr_un addr{};
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool ok = fd >= 0 && path.size() < sizeof addr.sun_path && ::pipe2(H.stop_pipe, O_CLOEXEC) == 0;
    if (ok) {
        ::unlink(path.c_str());
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        ok = ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 &&
             ::listen(fd, 64) == 0;
    }
    // The claim on the lock file is kept after a failure; host_stop gives it up.
    if (!ok) {
        if (fd >= 0)
            ::close(fd);
        for (int &p : H.stop_pipe)
            if (p >= 0) {
                ::close(p);
                p = -1;
            }
        return false;
    }
    // All fields are set before the thread starts, since accept_loop uses the descriptors at once.
    H.listen_fd = fd;
    H.device = device;
    H.serving = true;
    H.acceptor = std::thread(accept_loop);
    return true;
}

// Stops in a fixed order: no new connections, then sockets and handles, then the workers, and the
// lock file last.
void host_stop() {
    auto &H = host_host();
    std::vector<std::unique_ptr<Host::Worker>> workers;
    std::vector<HANDLE> opens;
    {
        std::lock_guard lk(H.lock);
        if (!H.serving) {
            if (H.lock_fd >= 0)
                ::close(H.lock_fd); // claimed, never served
            H.lock_fd = -1;
            return;
        }
        H.serving = false;
        const char b = 1;
        [[maybe_unused]] const ssize_t n = ::write(H.stop_pipe[1], &b, 1);
    }
    // Joined without the lock, which accept_loop may be waiting for to hand over a last
    // connection. After this no worker or connection is added.
    H.acceptor.join();
    {
        std::lock_guard lk(H.lock);
        ::unlink(run_path("cfcard.sock").c_str());
        ::close(H.listen_fd);
        H.listen_fd = -1;
        // Shut down and not closed: this wakes a worker blocked in recv, which then closes the
        // socket itself.
        for (int fd : H.connections)
            ::shutdown(fd, SHUT_RDWR);
        for (auto &w : H.workers) {
            w->quit = true;
            w->wake.notify_one();
        }
        // Moved out so that the joins below can run without the lock, which each worker needs to
        // finish.
        workers = std::move(H.workers);
        H.workers.clear();
        for (auto &[id, o] : H.opens)
            opens.push_back(o.first);
        H.opens.clear();
    }
    for (HANDLE h : opens)
        CloseHandle(h); // lets calls blocked in the driver return
    for (auto &w : workers)
        w->thread.join();
    std::lock_guard lk(H.lock);
    for (int &p : H.stop_pipe) {
        ::close(p);
        p = -1;
    }
    ::close(H.lock_fd);
    // Given up after the socket file is gone: a new host that claimed earlier could have its own
    // fresh socket removed by the unlink above.
    H.lock_fd = -1;
}

bool hosting() {
    auto &H = host_host();
    std::lock_guard lk(H.lock);
    return H.serving;
}

std::optional<HostedDevice> host_hello() {
    const auto reply = call_host(HELLO, {});
    if (!reply)
        return std::nullopt;
    Reader r(*reply);
    HostedDevice d;
    d.name = r.text();
    d.driver_key = r.text();
    d.pnp_id = r.text();
    // Takes names of the form ABC1: and no others, because proxy_register splits them by position:
    // three characters, a digit, a colon.
    if (!r.ok() || d.name.size() != 5 || d.name[4] != u':' || d.name[3] < u'0' || d.name[3] > u'9')
        return std::nullopt;
    return d;
}

bool proxy_register(const HostedDevice &device) {
    auto &P = proxy();
    std::lock_guard lk(P.lock);
    // One device per process: a repeated call succeeds only for the name already registered.
    if (P.device)
        return P.name == device.name;
    StreamDriver d;
    d.Init = p_init;
    d.Open = p_open;
    d.Close = p_close;
    d.Read = p_read;
    d.Write = p_write;
    d.Seek = p_seek;
    d.IOControl = p_control;
    // ABC1: is registered as prefix ABC with index 1.
    P.device = register_device(std::u16string_view(device.name).substr(0, 3),
                               static_cast<DWORD>(device.name[3] - u'0'), d, 0,
                               {device.driver_key, device.pnp_id});
    if (!P.device)
        return false;
    P.name = device.name;
    return true;
}

void proxy_deregister() {
    auto &P = proxy();
    HANDLE device;
    {
        // The lock is let go before the device is deregistered, since an open still under way
        // takes it in ensure_presence.
        std::lock_guard lk(P.lock);
        device = P.device;
        P.device = nullptr;
        P.name.clear();
    }
    if (device)
        DeregisterDevice(device); // closes this process's opens through the host
    // The presence goes last: ending it earlier would make the host close this process's handles
    // while they are still being closed one by one.
    std::lock_guard lk(P.lock);
    if (P.presence >= 0)
        ::close(P.presence);
    P.presence = -1;
}

// Empty when no device is registered.
std::u16string proxy_name() {
    auto &P = proxy();
    std::lock_guard lk(P.lock);
    return P.name;
}

} // namespace ce::card
