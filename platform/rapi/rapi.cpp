// The RAPI extension calls between the desktop and the handheld: the desktop starts the device's
// server program for each call with one end of a socket pair, sends it the call, and the two sides
// then exchange frames {u8 kind, 3 bytes 0, u32 length, payload} until the export's result comes
// back. The device side reads everything the desktop sends as outside input: frames are checked
// before use, a broken or ended connection ends the stream's reads, and the stream's reads wait
// on the platform clock.

#include "rapi/rapi.h"

#include "ce/device.h"
#include "ce/kernel.h"
#include "ce/library.h"
#include "ce/memory.h"
#include "host/log.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

// These numbers go over the socket. read_frame tests a kind by the range from kCall to kResult, so
// those two must stay the lowest and the highest.
enum : std::uint8_t { kCall = 1, kData = 2, kEnd = 3, kResult = 4 };

constexpr std::uint32_t kMaxCall = 64u << 20; // a call's input block and names
constexpr std::uint32_t kMaxData = 1u << 20;  // one stream frame
constexpr DWORD kDefaultReadTimeoutMs = 30000;
constexpr int kServerFd = 3;

void put_u32(std::uint8_t *p, std::uint32_t v) {
    std::memcpy(p, &v, 4);
}
std::uint32_t get_u32(const std::uint8_t *p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// send may take only part of the bytes, so the loop goes on from where it stopped. MSG_NOSIGNAL
// turns a closed far end into an error here; without it SIGPIPE would by default end the process.
bool write_all(int fd, const void *data, std::size_t n) {
    const auto *p = static_cast<const std::uint8_t *>(data);
    while (n > 0) {
        const ssize_t put = ::send(fd, p, n, MSG_NOSIGNAL);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        p += put;
        n -= static_cast<std::size_t>(put);
    }
    return true;
}

// A read of 0 is the end of the connection. The answer is false even when some of the n bytes had
// come, so a frame cut short is not taken for a whole one.
bool read_all(int fd, void *buffer, std::size_t n) {
    auto *p = static_cast<std::uint8_t *>(buffer);
    while (n > 0) {
        const ssize_t got = ::read(fd, p, n);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        p += got;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

// The payload may come in two parts, so that callers need not join them: 4 bytes of result and 10
// of output make one frame of length 14. The parts go out in separate sends, so two threads must
// not send frames on one socket at the same time.
bool send_frame(int fd, std::uint8_t kind, const void *a, std::size_t na, const void *b = nullptr,
                std::size_t nb = 0) {
    std::uint8_t head[8] = {kind, 0, 0, 0};
    put_u32(head + 4, static_cast<std::uint32_t>(na + nb));
    return write_all(fd, head, sizeof head) && (na == 0 || write_all(fd, a, na)) &&
           (nb == 0 || write_all(fd, b, nb));
}

struct Frame {
    std::uint8_t kind = 0;
    std::vector<std::uint8_t> payload;
};

// False at the end of the connection or on a frame that is not one: unknown kind, non-zero
// padding, or a payload over its kind's limit.
bool read_frame(int fd, Frame *f) {
    std::uint8_t head[8];
    if (!read_all(fd, head, sizeof head))
        return false;
    const std::uint32_t length = get_u32(head + 4);
    // An unknown kind gets the smaller limit here and is refused by the next test. A result frame
    // counts its 4-byte number too, so its output block can have up to 1,048,580 bytes.
    const std::uint32_t limit = head[0] == kCall ? kMaxCall : kMaxData + 8;
    if (head[0] < kCall || head[0] > kResult || head[1] || head[2] || head[3] || length > limit) {
        host::log("rapi: a frame of kind " + std::to_string(head[0]) + " and " +
                  std::to_string(length) + " bytes refused");
        return false;
    }
    f->kind = head[0];
    // If the connection ends inside the payload, f already has the kind and a buffer filled in
    // part, so callers use f only after true.
    f->payload.resize(length);
    return length == 0 || read_all(fd, f->payload.data(), length);
}

// A stream's write: the bytes in data frames of at most kMaxData.
HRESULT send_data(int fd, const void *data, ULONG bytes, ULONG *written) {
    if (written)
        *written = 0;
    if (!data && bytes)
        return HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER);
    // 2,500,000 bytes go out as frames of 1,048,576, 1,048,576 and 402,848. Zero bytes send no
    // frame and succeed, with data null or not.
    for (ULONG done = 0; done < bytes;) {
        const ULONG n = std::min<ULONG>(bytes - done, kMaxData);
        if (!send_frame(fd, kData, static_cast<const std::uint8_t *>(data) + done, n))
            return HRESULT_FROM_WIN32(ERROR_BROKEN_PIPE);
        done += n;
        if (written)
            *written = done;
    }
    return S_OK;
}

// A stream's read of what has arrived: at most `bytes` from the queue's front.
void take_queued(std::deque<std::uint8_t> &queue, void *buffer, ULONG bytes, ULONG *read) {
    // With 12 bytes queued and 5 asked, 5 are copied and 7 stay for the next read. DeviceStream
    // must hold its lock around this call, as its thread appends to the same queue.
    const std::size_t n = std::min<std::size_t>(bytes, queue.size());
    std::copy_n(queue.begin(), n, static_cast<std::uint8_t *>(buffer));
    queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(n));
    if (read)
        *read = static_cast<ULONG>(n);
}

// ----- the device's side

// The stream that an export gets: a thread takes the desktop's data frames into a queue, and a
// read waits for them on the platform clock up to the read time-out.
class DeviceStream final : public IRAPIStream {
public:
    // The event is manual-reset and starts unset. The thread starts in the body, when the members
    // it uses have been initialised, also those declared after arrived_.
    explicit DeviceStream(int fd) : fd_(fd), arrived_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
        reader_ = std::thread([this] { take_frames(); });
    }
    ~DeviceStream() {
        ::shutdown(fd_, SHUT_RD); // ends the reader's wait if the desktop has not ended
        // The thread sets arrived_ and fills the queue, so it must be finished before the handle
        // closes and the members go. fd_ stays open because serve still sends the result on it.
        reader_.join();
        CloseHandle(arrived_);
    }
    DeviceStream(const DeviceStream &) = delete;
    DeviceStream &operator=(const DeviceStream &) = delete;

    HRESULT Read(void *buffer, ULONG bytes, ULONG *read) override {
        if (read)
            *read = 0;
        if (!buffer && bytes)
            return HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER);
        DWORD timeout;
        for (;;) {
            {
                std::lock_guard lk(lock_);
                // Queued bytes come before the ended_ test, so what arrived ahead of the desktop's
                // end is still delivered. A read of zero bytes succeeds without waiting.
                if (!queue_.empty() || bytes == 0) {
                    take_queued(queue_, buffer, bytes, read);
                    return S_OK;
                }
                if (ended_)
                    return HRESULT_FROM_WIN32(ERROR_HANDLE_EOF);
                // Reset under the lock that take_frames holds when it sets the event: a frame that
                // comes after the unlock sets it again, so the wait below cannot miss it.
                ResetEvent(arrived_);
                timeout = timeout_ms_;
            }
            // Waits without the lock, so that take_frames can add bytes. An empty data frame also
            // wakes this wait; the loop then finds nothing and waits the full time-out anew.
            if (WaitForSingleObject(arrived_, timeout) != WAIT_OBJECT_0)
                return HRESULT_FROM_WIN32(ERROR_TIMEOUT);
        }
    }
    HRESULT Write(const void *data, ULONG bytes, ULONG *written) override {
        return send_data(fd_, data, bytes, written);
    }
    HRESULT SetRapiStat(RAPISTREAMFLAG flag, DWORD value) override {
        if (flag != STREAM_TIMEOUT_READ)
            return HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER);
        std::lock_guard lk(lock_);
        timeout_ms_ = value;
        return S_OK;
    }
    HRESULT GetRapiStat(RAPISTREAMFLAG flag, DWORD *value) override {
        if (flag != STREAM_TIMEOUT_READ || !value)
            return HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER);
        std::lock_guard lk(lock_);
        *value = timeout_ms_;
        return S_OK;
    }
    // The server owns the stream; the export's release only marks it given back.
    ULONG Release() override { return 0; }

private:
    void take_frames() {
        Frame f;
        while (read_frame(fd_, &f) && f.kind == kData) {
            std::lock_guard lk(lock_);
            queue_.insert(queue_.end(), f.payload.begin(), f.payload.end());
            SetEvent(arrived_);
        }
        std::lock_guard lk(lock_);
        ended_ = true; // the desktop's end, a broken connection or a bad frame
        SetEvent(arrived_);
    }

    int fd_;
    HANDLE arrived_;
    std::mutex lock_;
    std::deque<std::uint8_t> queue_;
    bool ended_ = false;
    DWORD timeout_ms_ = kDefaultReadTimeoutMs;
    std::thread reader_;
};

// The call's names and input: {u16 count, UTF-16 library name, u16 count, UTF-16 export name,
// u8 1 for the stream form, input block}.
struct Call {
    std::u16string library, function;
    bool stream = false;
    std::vector<std::uint8_t> input;
};

// The count goes low byte first, then the units as they lie in memory: a name of 7 units takes 2 +
// 14 = 16 bytes.
void put_name(std::vector<std::uint8_t> &b, std::u16string_view name) {
    const auto n = static_cast<std::uint16_t>(name.size());
    b.push_back(static_cast<std::uint8_t>(n));
    b.push_back(static_cast<std::uint8_t>(n >> 8));
    const auto *p = reinterpret_cast<const std::uint8_t *>(name.data());
    b.insert(b.end(), p, p + 2 * std::size_t{n});
}

// Reads one name and moves `at` past it. `at` must not be beyond the end, since b.size() - at is
// unsigned and would wrap to a huge number.
bool take_name(const std::vector<std::uint8_t> &b, std::size_t &at, std::u16string *name) {
    if (b.size() - at < 2)
        return false;
    const std::size_t n = b[at] | (b[at + 1] << 8);
    at += 2;
    if (n == 0 || n > 260 || b.size() - at < 2 * n)
        return false;
    name->resize(n);
    std::memcpy(name->data(), b.data() + at, 2 * n);
    at += 2 * n;
    // serve hands the name on through c_str(), which would end at an embedded zero, so a shorter
    // name than the one sent would be looked up.
    return name->find(u'\0') == std::u16string::npos;
}

bool parse_call(const std::vector<std::uint8_t> &b, Call *call) {
    std::size_t at = 0;
    if (!take_name(b, at, &call->library) || !take_name(b, at, &call->function) || at >= b.size() ||
        b[at] > 1)
        return false;
    call->stream = b[at++] == 1;
    call->input.assign(b.begin() + static_cast<std::ptrdiff_t>(at), b.end());
    return true;
}

// ----- the desktop's side

struct Target {
    std::mutex lock;
    std::string folder, server;
};
Target &rapi_target() {
    static auto *t = new Target;
    return *t;
}

// Waits for the server on a detached thread, so that it leaves no zombie process and the caller is
// not held until it exits. Zero or -1 must not reach waitpid, which would then take other
// children.
void reap(pid_t pid) {
    if (pid <= 0)
        return;
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

// Starts the server with one end of a new socket pair; the other end, or -1.
int start_server(pid_t *pid, DWORD *error) {
    // Copied under the lock and used after it, so set_device does not wait for a spawn; a new
    // target counts from the next call.
    std::string folder, server;
    {
        std::lock_guard lk(rapi_target().lock);
        folder = rapi_target().folder;
        server = rapi_target().server;
    }
    if (server.empty()) {
        *error = ERROR_DEV_NOT_EXIST;
        return -1;
    }
    int sv[2];
    // Close-on-exec keeps both ends out of other programs that the desktop starts. The duplicate
    // made at kServerFd does not carry the flag and so reaches the server.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
        *error = ERROR_NOT_ENOUGH_MEMORY;
        return -1;
    }
    std::vector<std::string> env;
    // An inherited TESSEL_DEVICE is left out, so the server sees the folder given to set_device
    // or, if that is empty, no such variable.
    for (char **e = environ; e && *e; ++e)
        if (!std::string_view(*e).starts_with("TESSEL_DEVICE="))
            env.emplace_back(*e);
    if (!folder.empty())
        env.push_back("TESSEL_DEVICE=" + folder);
    std::vector<char *> envp;
    for (auto &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    char *argv[] = {server.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, sv[1], kServerFd);
    const int rc = posix_spawn(pid, server.c_str(), &actions, nullptr, argv, envp.data());
    // After the spawn the desktop drops its own copy of the server's end. If it stayed open, the
    // server's exit would not show as the end of the connection.
    posix_spawn_file_actions_destroy(&actions);
    ::close(sv[1]);
    if (rc != 0) {
        ::close(sv[0]);
        *error = rc == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED;
        return -1;
    }
    return sv[0];
}

// The result frame {u32 result, output block} into its parts.
bool take_result(const Frame &f, DWORD *result, DWORD *out_size, BYTE **out) {
    if (f.payload.size() < 4)
        return false;
    *result = get_u32(f.payload.data());
    const std::size_t n = f.payload.size() - 4;
    if (out && out_size && n > 0) {
        auto *block = static_cast<BYTE *>(LocalAlloc(LMEM_FIXED, n));
        if (block) {
            std::memcpy(block, f.payload.data() + 4, n);
            *out = block;
            *out_size = static_cast<DWORD>(n);
        }
    }
    return true;
}

// The stream that the desktop gets for a call in the stream form.
class DesktopStream final : public IRAPIStream {
public:
    // Takes over the descriptor and the process. There is no reader thread or lock here: frames
    // are read by whichever thread calls Read or end, so one thread at a time may use the object.
    DesktopStream(int fd, pid_t pid) : fd_(fd), pid_(pid) {}
    ~DesktopStream() {
        ::close(fd_);
        reap(pid_);
    }
    DesktopStream(const DesktopStream &) = delete;
    DesktopStream &operator=(const DesktopStream &) = delete;

    HRESULT Read(void *buffer, ULONG bytes, ULONG *read) override {
        if (read)
            *read = 0;
        if (!buffer && bytes)
            return HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER);
        // The socket is read only when nothing is queued, so bytes left over from a larger frame
        // come first, also after the result has arrived.
        while (queue_.empty() && bytes > 0) {
            if (finished_ || broken_)
                return HRESULT_FROM_WIN32(ERROR_HANDLE_EOF);
            pollfd p{fd_, POLLIN, 0};
            // poll takes a signed int: 0xFFFFFFFF is cut to 2,147,483,647 ms, about 24 days, where
            // a plain cast would give -1 and wait for ever.
            const int ready =
                ::poll(&p, 1, static_cast<int>(std::min<DWORD>(timeout_ms_, INT32_MAX)));
            if (ready == 0)
                return HRESULT_FROM_WIN32(ERROR_TIMEOUT);
            if (ready < 0 && errno == EINTR)
                continue;
            take_one();
        }
        take_queued(queue_, buffer, bytes, read);
        return S_OK;
    }
    HRESULT Write(const void *data, ULONG bytes, ULONG *written) override {
        if (ended_) {
            if (written)
                *written = 0;
            return HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER);
        }
        return send_data(fd_, data, bytes, written);
    }
    HRESULT SetRapiStat(RAPISTREAMFLAG flag, DWORD value) override {
        if (flag != STREAM_TIMEOUT_READ)
            return HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER);
        timeout_ms_ = value;
        return S_OK;
    }
    HRESULT GetRapiStat(RAPISTREAMFLAG flag, DWORD *value) override {
        if (flag != STREAM_TIMEOUT_READ || !value)
            return HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER);
        *value = timeout_ms_;
        return S_OK;
    }
    ULONG Release() override {
        delete this;
        return 0;
    }

    DWORD end(DWORD *out_size, BYTE **out) {
        // Only the first call sends kEnd and shuts the sending side. The send's success is not
        // tested; a broken connection shows in the reads below.
        if (!ended_) {
            ended_ = true;
            send_frame(fd_, kEnd, nullptr, 0);
            ::shutdown(fd_, SHUT_WR);
        }
        // No time-out applies: this lasts as long as the export runs. Data frames that come before
        // the result are taken into the queue on the way.
        while (!finished_ && !broken_)
            take_one(out_size, out);
        return finished_ ? result_ : ERROR_BROKEN_PIPE;
    }
    // Lets CeRapiInvoke tell a broken connection from an export that itself answered
    // ERROR_BROKEN_PIPE.
    bool finished() const { return finished_; }

private:
    void take_one(DWORD *out_size = nullptr, BYTE **out = nullptr) {
        Frame f;
        if (!read_frame(fd_, &f)) {
            broken_ = true;
        } else if (f.kind == kData) {
            queue_.insert(queue_.end(), f.payload.begin(), f.payload.end());
        } else if (f.kind == kResult) {
            finished_ = take_result(f, &result_, out_size, out);
            broken_ = !finished_;
        } else {
            broken_ = true;
        }
    }

    int fd_;
    pid_t pid_;
    std::deque<std::uint8_t> queue_;
    DWORD timeout_ms_ = kDefaultReadTimeoutMs;
    DWORD result_ = 0;
    bool ended_ = false, finished_ = false, broken_ = false;
};

} // namespace

HRESULT CeRapiInvoke(LPCWSTR library, LPCWSTR function, DWORD in_size, BYTE *in, DWORD *out_size,
                     BYTE **out, IRAPIStream **stream, DWORD) {
    if (out_size)
        *out_size = 0;
    if (out)
        *out = nullptr;
    if (stream)
        *stream = nullptr;
    if (!library || !*library || !function || !*function || (in_size && !in))
        return HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER);
    std::vector<std::uint8_t> call;
    put_name(call, library);
    put_name(call, function);
    call.push_back(stream ? 1 : 0);
    if (call.size() + in_size > kMaxCall)
        return HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER);
    DWORD error = 0;
    pid_t pid = -1;
    const int fd = start_server(&pid, &error);
    if (fd < 0)
        return HRESULT_FROM_WIN32(error);
    // No stream owns the descriptor and the process yet, so a failed send has to give up both
    // here.
    if (!send_frame(fd, kCall, call.data(), call.size(), in, in_size)) {
        ::close(fd);
        reap(pid);
        return HRESULT_FROM_WIN32(ERROR_BROKEN_PIPE);
    }
    auto *s = new DesktopStream(fd, pid);
    if (stream) {
        *stream = s;
        return S_OK;
    }
    DWORD size = 0;
    BYTE *block = nullptr;
    // The block form runs over a stream of its own: end shuts the desktop's sending side at once
    // and waits for the result. finished() must be asked before Release deletes the object.
    const DWORD result = s->end(&size, &block);
    const bool broken = !s->finished();
    s->Release();
    if (out_size && out) {
        *out_size = size;
        *out = block;
    } else if (block) {
        LocalFree(block);
    }
    // The export's number goes back as it is, so a library not found gives 126, while a broken
    // connection gives 0x8007006D.
    return broken ? HRESULT_FROM_WIN32(ERROR_BROKEN_PIPE) : static_cast<HRESULT>(result);
}

namespace rapi {

void set_device(const std::string &device_folder, const std::string &server_program) {
    std::lock_guard lk(rapi_target().lock);
    rapi_target().folder = device_folder;
    rapi_target().server = server_program;
}

DWORD stream_end(IRAPIStream *stream, DWORD *out_size, BYTE **out) {
    if (out_size)
        *out_size = 0;
    if (out)
        *out = nullptr;
    // Null and a stream that is not the desktop's both fail the cast; such a stream is not
    // released.
    auto *s = dynamic_cast<DesktopStream *>(stream);
    if (!s)
        return ERROR_INVALID_PARAMETER;
    const DWORD result = s->end(out_size, out);
    s->Release();
    return result;
}

DWORD serve(int fd) {
    Frame f;
    Call call;
    if (!read_frame(fd, &f) || f.kind != kCall || !parse_call(f.payload, &call)) {
        host::log("rapi: no call could be read");
        return ERROR_INVALID_DATA;
    }
    // The answer for a failed step is set before the step, so a library or export not found needs
    // no branch of its own.
    DWORD result = ERROR_MOD_NOT_FOUND;
    DWORD out_size = 0;
    BYTE *out = nullptr;
    HMODULE module = LoadLibraryW(call.library.c_str());
    if (module) {
        FARPROC entry = GetProcAddressW(module, call.function.c_str());
        result = ERROR_PROC_NOT_FOUND;
        if (entry) {
            // The input block is the export's: it frees it.
            BYTE *in = nullptr;
            if (!call.input.empty()) {
                in = static_cast<BYTE *>(LocalAlloc(LMEM_FIXED, call.input.size()));
                if (in)
                    std::memcpy(in, call.input.data(), call.input.size());
            }
            if (!call.input.empty() && !in) {
                result = ERROR_NOT_ENOUGH_MEMORY;
            } else if (call.stream) {
                // The stream dies at the end of this branch, which joins its thread before the
                // result is sent. The export must not keep the pointer after it returns.
                DeviceStream stream(fd);
                result = ce::entry_as<PFNRAPIEXTENSION>(entry)(
                    static_cast<DWORD>(call.input.size()), in, &out_size, &out, &stream);
            } else {
                result = ce::entry_as<PFNRAPIEXTENSION>(entry)(
                    static_cast<DWORD>(call.input.size()), in, &out_size, &out, nullptr);
            }
        }
        FreeLibrary(module);
    }
    if (result == ERROR_MOD_NOT_FOUND || result == ERROR_PROC_NOT_FOUND)
        host::log("rapi: no export to call for the desktop's call");
    std::uint8_t head[4];
    put_u32(head, result);
    if (!send_frame(fd, kResult, head, 4, out, out ? out_size : 0))
        host::log("rapi: the desktop went away before the result of its call");
    if (out)
        LocalFree(out);
    ::shutdown(fd, SHUT_WR);
    // Only the sending side of fd has been shut; closing it is left to the caller.
    return result;
}

} // namespace rapi
