// Fuzz target: whatever another process of the device folder sends on the card's device-host
// socket, the host answers with a well-formed reply or closes the connection, hands the driver no
// more than the frame holds, and goes on serving.

#include "card/host.h"
#include "ce/devmgr.h"
#include "ce/kernel.h"
#include "support/device/device.h"
#include "support/fuzz_check.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using tessel::test::fuzz_check;

// A stand-in for the card's driver behind the host: every call returns at once, and what it
// writes is bounded by what the host gave it.
std::atomic<int> g_opens{0};
constexpr int kMaxOpens = 64;

struct FakeOpen {
    int tag = 0x5A;
};

DWORD_PTR fake_init(DWORD_PTR) {
    return 1;
}
DWORD_PTR fake_open(DWORD_PTR, DWORD, DWORD) {
    if (g_opens.fetch_add(1) >= kMaxOpens) {
        g_opens.fetch_sub(1);
        SetLastError(12);
        return 0;
    }
    return reinterpret_cast<DWORD_PTR>(new FakeOpen);
}
BOOL fake_close(DWORD_PTR open) {
    fuzz_check(reinterpret_cast<FakeOpen *>(open)->tag == 0x5A);
    delete reinterpret_cast<FakeOpen *>(open);
    g_opens.fetch_sub(1);
    return TRUE;
}
DWORD fake_read(DWORD_PTR, LPVOID buffer, DWORD count) {
    const DWORD n = std::min<DWORD>(count, 300);
    if (n)
        std::memset(buffer, 0x42, n);
    return n;
}
DWORD fake_write(DWORD_PTR, LPCVOID data, DWORD count) {
    // Every byte handed over must be readable (the sanitizer checks the copy).
    std::vector<std::uint8_t> copy(static_cast<const std::uint8_t *>(data),
                                   static_cast<const std::uint8_t *>(data) + count);
    return static_cast<DWORD>(copy.size());
}
DWORD fake_seek(DWORD_PTR, LONG amount, DWORD) {
    return static_cast<DWORD>(amount);
}
BOOL fake_control(DWORD_PTR, DWORD code, PBYTE in, DWORD in_size, PBYTE out, DWORD out_size,
                  PDWORD returned) {
    unsigned sum = 0;
    for (DWORD i = 0; i < in_size; ++i)
        sum += in[i];
    // Codes with an odd low byte write half the buffer, the others all of it.
    const DWORD n = (code & 1) ? out_size / 2 : out_size;
    if (out && n)
        std::memset(out, static_cast<int>(sum & 0xFF), n);
    if (returned)
        *returned = out ? n : 0;
    if (code & 2) {
        SetLastError(31);
        return FALSE;
    }
    return TRUE;
}

std::string socket_path() {
    static tessel::test::Device device;
    static const bool started = [] {
        ce::StreamDriver d;
        d.Init = fake_init;
        d.Open = fake_open;
        d.Close = fake_close;
        d.Read = fake_read;
        d.Write = fake_write;
        d.Seek = fake_seek;
        d.IOControl = fake_control;
        return ce::register_device(u"COM", 1, d, 0) != nullptr &&
               ce::card::host_start({u"COM1:", u"Drivers\\PCMCIA\\Card", u"CARD-1"});
    }();
    if (!started)
        std::abort();
    return (device.folder() / "run" / "cfcard.sock").string();
}

int connect_host(const std::string &path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path)
        std::abort();
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
        std::abort();
    return fd;
}

std::uint32_t word(const std::vector<std::uint8_t> &b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t{b[at + 3]} << 24;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string path = socket_path();
    const int fd = connect_host(path);
    std::size_t at = 0;
    while (at < size) {
        const ssize_t w = ::send(fd, data + at, size - at, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            break; // the host closed the connection early: a refused frame
        at += static_cast<std::size_t>(w);
    }
    // The end of the request: a frame cut short, or a process's presence, ends here.
    ::shutdown(fd, SHUT_WR);
    std::vector<std::uint8_t> reply;
    std::uint8_t buf[4096];
    for (;;) {
        const ssize_t r = ::recv(fd, buf, sizeof buf, 0);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        reply.insert(reply.end(), buf, buf + r);
    }
    ::close(fd);
    // No reply, or exactly one frame: {length, result, last error, length bytes}.
    if (!reply.empty()) {
        fuzz_check(reply.size() >= 12 && word(reply, 0) == reply.size() - 12);
        const std::vector<std::uint8_t> head(data, data + std::min<std::size_t>(size, 20));
        if (head.size() == 20 && word(head, 4) == 5) // a read: at most what it asked for
            fuzz_check(reply.size() - 12 <= word(head, 16));
    }
    // The host goes on serving.
    fuzz_check(ce::card::host_hello().has_value());
    return 0;
}
