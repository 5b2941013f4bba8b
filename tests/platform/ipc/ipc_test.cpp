// Windows across the device's processes: another process's windows listed, found, read and sent
// to (WM_COPYDATA both ways, a nested loop holding the sender), refused messages, a killed peer
// and its stale entry, bad frames, the short socket folder of a long device path, and the
// process queries.

#include "support/peer/peer.h"
#include "support/ui/ui.h"
#include "support/ui/window.h"

#include "ce/device.h"
#include "ce/kernel.h"
#include "ce/library.h"
#include "ce/procinfo.h"
#include "gwe/ipc.h"
#include "host/log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace fs = std::filesystem;
using tessel::test::create_window;
using tessel::test::Ui;
using tessel::test::WindowParams;

namespace {

// The peer program on a device folder.
class Peer : public tessel::test::Peer {
public:
    Peer(const fs::path &device, const char *title)
        : tessel::test::Peer(GWE_PEER_PATH, device, title) {}
};

// EnumWindows hands its LPARAM to the callback unchanged, which is how a lambda without captures
// reaches the list. Returning TRUE asks for the next window, so the list holds them in the order
// of enumeration.
std::vector<HWND> all_top_level_windows() {
    std::vector<HWND> list;
    EnumWindows(
        [](HWND h, LPARAM p) {
            reinterpret_cast<std::vector<HWND> *>(p)->push_back(h);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&list));
    return list;
}

// Holds titles of up to 63 units and the terminating zero. The buffer starts zeroed, so a call
// that writes nothing gives an empty string.
std::u16string text_of(HWND hwnd) {
    WCHAR buf[64] = {};
    GetWindowTextW(hwnd, buf, 64);
    return buf;
}

fs::path entries(const Ui &ui) {
    return const_cast<Ui &>(ui).device().folder() / "run" / "gwe";
}

// True while even one of the three files is there, so a false result means that the whole entry is
// gone.
bool has_entry(const fs::path &dir, DWORD pid) {
    for (const char *ext : {".lock", ".info", ".sock"})
        if (fs::exists(dir / (std::to_string(pid) + ext)))
            return true;
    return false;
}

TEST(CrossProcess, AnotherProcessesWindowsAreListedFoundAndRead) {
    Ui ui;
    HWND mine = nullptr;
    ui.call([&] { mine = create_window(WindowParams{WS_POPUP | WS_VISIBLE, 0, {0, 0, 50, 50}}); });
    Peer peer(ui.device().folder(), "Peer window");
    ASSERT_TRUE(peer.main && peer.owned);

    // Local windows first, in z-order, then the other process's.
    const auto list = all_top_level_windows();
    // A handle that is not in the list gets the index list.size(). The two assertions below rule
    // that out first, as the order comparisons would otherwise pass for a missing peer window.
    const auto at = [&](HWND h) { return std::find(list.begin(), list.end(), h) - list.begin(); };
    ASSERT_LT(at(peer.main), static_cast<long>(list.size()));
    ASSERT_LT(at(peer.owned), static_cast<long>(list.size()));
    EXPECT_LT(at(mine), at(peer.main));
    EXPECT_LT(at(mine), at(peer.owned));

    EXPECT_EQ(text_of(peer.main), u"Peer window");
    EXPECT_EQ(GetWindowTextLengthW(peer.main), 11);
    DWORD pid = 0;
    EXPECT_NE(GetWindowThreadProcessId(peer.main, &pid), 0u);
    EXPECT_EQ(pid, peer.pid());
    // A handle carries the process id of its owner in the upper 32 bits, so handles of different
    // processes cannot be equal.
    EXPECT_EQ(static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(peer.main) >> 32), peer.pid());

    EXPECT_EQ(FindWindowW(nullptr, u"Peer window"), peer.main);
    EXPECT_EQ(FindWindowW(u"gwepeer", u"Peer tool"), peer.owned) << "class names ignore case";
    EXPECT_EQ(FindWindowW(nullptr, u"No such window"), nullptr);

    EXPECT_TRUE(IsWindow(peer.main));
    EXPECT_TRUE(IsWindowVisible(peer.main));
    EXPECT_FALSE(IsWindowVisible(peer.owned));
    EXPECT_EQ(GetWindow(peer.owned, GW_OWNER), peer.main);
    EXPECT_EQ(GetParent(peer.owned), peer.main);
    EXPECT_EQ(GetParent(peer.main), nullptr);

    // A handle of the peer that names no window of it.
    const HWND bogus = reinterpret_cast<HWND>(reinterpret_cast<std::uintptr_t>(peer.main) + 7);
    // Adding 7 changes the lower part of the handle and leaves the peer's process id in the upper
    // half, so the handle still points to a living process but to none of its windows.
    EXPECT_FALSE(IsWindow(bogus));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST(CrossProcess, SendRunsThePeersProcedureAndRefusesPointerMessages) {
    Ui ui;
    Peer peer(ui.device().folder(), "Peer");
    ASSERT_TRUE(peer.main);
    // 42 can only come from the peer's procedure: a send that is refused returns 0, as the loop
    // below shows.
    EXPECT_EQ(SendMessageW(peer.main, WM_APP + 1, 20, 2), 42);
    EXPECT_TRUE(PostMessageW(peer.main, WM_APP + 1, 0, 0));

    // Messages whose parameters may carry pointers do not cross: the system's and the controls'
    // (from WM_USER up, TB_GETBUTTON among them).
    for (UINT msg : {WM_SETTEXT, WM_GETTEXT, WM_PAINT, WM_COMMAND, UINT{WM_USER - 1}, WM_USER,
                     UINT{WM_USER + 23}, UINT{WM_APP - 1}}) {
        // Cleared before each send, because a result of 0 is also a valid answer and only the
        // error code tells a refusal from it. A code left by the previous message would hide a
        // missing one.
        SetLastError(0);
        EXPECT_EQ(SendMessageW(peer.main, msg, 1, 2), 0) << msg;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << msg;
        EXPECT_FALSE(PostMessageW(peer.main, msg, 1, 2)) << msg;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << msg;
    }
    // WM_NULL passes.
    SetLastError(0);
    EXPECT_EQ(SendMessageW(peer.main, WM_NULL, 0, 0), 0);
    // The result 0 alone would look like a refusal. The error still being 0 shows that the message
    // was delivered.
    EXPECT_EQ(GetLastError(), 0u);
}

// Another process writing its own frames to a window's socket, not through the platform's calls.
class RawPeer {
public:
    // Connects to the socket of the process with this id. It is looked for beside the other entry
    // files first and then through run/sock, where a device with a long path keeps it. A failed
    // connection leaves fd_ at -1, which connected() reports.
    RawPeer(const fs::path &entries, DWORD pid) {
        fs::path file = entries / (std::to_string(pid) + ".sock");
        if (!fs::exists(file))
            file = entries.parent_path() / "sock" / file.filename();
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", file.c_str());
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(fd_, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0) {
            ::close(fd_);
            // Marks the descriptor as gone, so that the destructor does not close the same number
            // again.
            fd_ = -1;
        }
    }
    ~RawPeer() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool connected() const { return fd_ >= 0; }

    // The error of the reply to a request of the kind; nothing when the link broke.
    std::optional<std::uint32_t> request(gwe::ipc::Kind kind, const gwe::ipc::Message &m) {
        using namespace gwe::ipc;
        const Bytes out = frame(kind, encode_message(m));
        // A partial write counts as a broken link, since the server would go on waiting for the
        // rest of the frame.
        if (::write(fd_, out.data(), out.size()) != static_cast<ssize_t>(out.size()))
            return std::nullopt;
        std::uint8_t head[kHeaderSize];
        Header h;
        std::string why;
        if (!read_all(head, kHeaderSize) || !decode_header(head, &h, &why))
            return std::nullopt;
        // Exactly the announced number of bytes is read, which leaves the stream at the start of
        // the next reply and lets one connection carry many requests.
        Bytes payload(h.length);
        std::uint32_t error = 0;
        std::uint64_t value = 0;
        if (!read_all(payload.data(), payload.size()) ||
            !decode_result(payload, &error, &value, &why))
            return std::nullopt;
        // Only the error is handed back and the message's own result is dropped. An error of 0
        // means that the request was accepted.
        return error;
    }

private:
    // A stream socket may deliver a frame in pieces, so this reads on until n bytes are there. The
    // end of the stream or an error before that gives false. For n = 0 it succeeds without
    // reading.
    bool read_all(std::uint8_t *to, std::size_t n) {
        while (n > 0) {
            const ssize_t got = ::read(fd_, to, n);
            if (got <= 0)
                return false;
            to += got;
            n -= static_cast<std::size_t>(got);
        }
        return true;
    }

    int fd_ = -1;
};

TEST(CrossProcess, APeerSendingEveryMessageNumberGetsOnlyThePlainOnesThrough) {
    Ui ui;
    Peer peer(ui.device().folder(), "Peer");
    ASSERT_TRUE(peer.main);
    // Requests written here do not pass through this process's SendMessageW, so the refusals below
    // must come from the receiving side.
    RawPeer raw(entries(ui), peer.pid());
    ASSERT_TRUE(raw.connected());
    const auto hwnd = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(peer.main));
    // Parameters that would be bad pointers to anyone who read them as such.
    const std::uint64_t bogus = 0x10;
    // Covers each number below WM_APP but the three skipped ones: 32768 - 3 = 32765 numbers, each
    // sent and posted, all over the same connection.
    for (std::uint32_t msg = 0; msg < WM_APP; ++msg) {
        if (msg == WM_NULL || msg == WM_CLOSE || msg == WM_COPYDATA)
            continue;
        for (const auto kind : {gwe::ipc::SEND, gwe::ipc::POST}) {
            const auto error = raw.request(kind, {hwnd, msg, bogus, bogus, false, 0, {}});
            // An empty optional means that the link broke. A refusal must come as a reply and
            // leave the connection usable for the next number. ASSERT ends the test at the first
            // failure instead of repeating it thousands of times.
            ASSERT_TRUE(error) << msg;
            ASSERT_EQ(*error, ERROR_INVALID_PARAMETER) << msg;
        }
    }
    // The bridges' messages pass.
    EXPECT_EQ(raw.request(gwe::ipc::SEND, {hwnd, WM_NULL, bogus, bogus, false, 0, {}}), 0u);
    EXPECT_EQ(raw.request(gwe::ipc::SEND, {hwnd, WM_APP + 1, 20, 2, false, 0, {}}), 0u);
    // The highest 16-bit message number, to show that the upper range is open to its end, even
    // with parameters that would make bad pointers.
    EXPECT_EQ(raw.request(gwe::ipc::POST, {hwnd, 0xFFFF, bogus, bogus, false, 0, {}}), 0u);
    EXPECT_TRUE(IsWindow(peer.main));
}

TEST(CrossProcess, CopyDataGoesBothWaysWhileTheSenderWaits) {
    Ui ui;
    std::vector<unsigned char> got;
    ULONG_PTR got_tag = 0;
    HWND mine = nullptr;
    ui.call([&] {
        mine = create_window(WindowParams{WS_POPUP, 0, {0, 0, 10, 10}},
                             [&](HWND, UINT msg, WPARAM, LPARAM l) -> std::optional<LRESULT> {
                                 // Returning nullopt leaves a message to the window's usual
                                 // handling; a value is taken as the answer to it.
                                 if (msg != WM_COPYDATA)
                                     return std::nullopt;
                                 const auto *cds = reinterpret_cast<const COPYDATASTRUCT *>(l);
                                 const auto *p = static_cast<const unsigned char *>(cds->lpData);
                                 // The bytes are copied here because WM_COPYDATA lends the record
                                 // and its data only while the message is being handled.
                                 got.assign(p, p + cds->cbData);
                                 got_tag = cds->dwData;
                                 return 1000;
                             });
    });
    Peer peer(ui.device().folder(), "Peer");
    ASSERT_TRUE(peer.main);
    // Sent from the window's own thread: the peer's answer (a send back to that window) runs
    // there while the thread waits for its own send.
    unsigned char bytes[] = {1, 2, 3, 4, 5};
    // Tag 41 and five bytes go out. The peer sends the bytes back reversed under tag 42, the
    // handler above answers 1000, and the peer returns 1000 + 5 = 1005 to the first send.
    COPYDATASTRUCT cds{41, sizeof bytes, bytes};
    LRESULT r = 0;
    ui.call([&] {
        r = SendMessageW(peer.main, WM_COPYDATA, reinterpret_cast<WPARAM>(mine),
                         reinterpret_cast<LPARAM>(&cds));
    });
    EXPECT_EQ(r, 1005) << "the peer's result: our window's answer plus its byte count";
    EXPECT_EQ(got, (std::vector<unsigned char>{5, 4, 3, 2, 1}));
    EXPECT_EQ(got_tag, 42u);

    // No data at all is still a copy (of nothing).
    COPYDATASTRUCT empty{7, 0, nullptr};
    ui.call([&] {
        r = SendMessageW(peer.main, WM_COPYDATA, reinterpret_cast<WPARAM>(mine),
                         reinterpret_cast<LPARAM>(&empty));
    });
    // The same path with nothing to carry: 1000 + 0 bytes.
    EXPECT_EQ(r, 1000);
    // The vector held five bytes from the first round, so its being empty, together with the tag 7
    // + 1 = 8, proves that the handler ran again.
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(got_tag, 8u);
    EXPECT_EQ(SendMessageW(peer.main, WM_COPYDATA, 0, 0), 0) << "no record to copy";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(CrossProcess, ANestedLoopOfThePeerHoldsTheSenderAndServesOthers) {
    Ui ui;
    Peer peer(ui.device().folder(), "Peer");
    ASSERT_TRUE(peer.main);
    // Atomic because the sender thread writes it while this thread polls it. The plain variable
    // held needs no such care, as it is read only after the join.
    std::atomic<bool> returned{false};
    LRESULT held = 0;
    std::thread sender([&] {
        held = SendMessageW(peer.main, WM_APP + 2, 0, 0);
        returned = true;
    });
    // Others are served while the nested loop runs inside the first send; this one ends it.
    while (SendMessageW(peer.main, WM_APP + 4, 0, 0) != 1 && !returned && IsWindow(peer.main))
        std::this_thread::yield();
    // The loop above also ends when the held send returns or the peer dies, so that a failure does
    // not hang the test. This check tells the first of those cases from the expected one.
    EXPECT_FALSE(returned) << "held while the peer's nested loop runs";
    // Ends the peer's nested loop with 7. This send gets its own answer, 0, while the 7 becomes
    // the result of the send that was held. It has to come before the join, which would otherwise
    // wait forever.
    EXPECT_EQ(SendMessageW(peer.main, WM_APP + 3, 7, 0), 0);
    sender.join();
    EXPECT_EQ(held, 7) << "the held send returns what ended the nested loop";
}

TEST(CrossProcess, AKilledPeerIsABrokenLinkAndItsEntryIsRemoved) {
    Ui ui;
    const fs::path dir = entries(ui);
    Peer peer(ui.device().folder(), "Peer");
    ASSERT_TRUE(peer.main);
    const DWORD pid = peer.pid();
    EXPECT_TRUE(has_entry(dir, pid));
    // Opened while the peer is alive, to check later that the handle can still be closed after the
    // process has ended, although a new one can no longer be opened.
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, pid);
    EXPECT_NE(process, nullptr);
    peer.kill();

    SetLastError(0);
    // The first contact after the kill. The failed send itself removes the dead process's files,
    // which is why the entry is checked before anything lists windows again.
    EXPECT_EQ(SendMessageW(peer.main, WM_APP + 1, 1, 1), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    EXPECT_FALSE(has_entry(dir, pid)) << "the stale entry goes";
    EXPECT_FALSE(IsWindow(peer.main));
    EXPECT_EQ(GetWindowTextW(peer.main, nullptr, 0), 0);
    EXPECT_FALSE(PostMessageW(peer.main, WM_APP, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    const auto list = all_top_level_windows();
    EXPECT_EQ(std::find(list.begin(), list.end(), peer.main), list.end());

    WCHAR buf[260];
    EXPECT_EQ(GetModuleFileNameW(process, buf, 260), 0u) << "the process has ended";
    EXPECT_TRUE(CloseHandle(process));
    EXPECT_EQ(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, pid), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    // An entry left by a process that ended without removing it (its lock free) goes at the
    // next listing.
    std::FILE *f = std::fopen((dir / "999999.lock").c_str(), "w");
    ASSERT_TRUE(f);
    std::fclose(f);
    f = std::fopen((dir / "999999.info").c_str(), "w");
    std::fputs("999999\n/bin/true\n", f);
    std::fclose(f);
    // Called for its side effect alone: listing the windows visits the entries and clears away the
    // stale one.
    all_top_level_windows();
    EXPECT_FALSE(has_entry(dir, 999999));
}

// Frames written straight to this process's own socket.
struct BadFrame {
    const char *name;
    gwe::ipc::Bytes bytes;
    const char *logged; // part of the log line
};

// Builds a frame header by hand: the length and then the kind, each as four bytes with the lowest
// first, so a length of 20 is 20, 0, 0, 0. The length is whatever the caller says, which lets a
// test announce more than it sends.
gwe::ipc::Bytes header(std::uint32_t length, std::uint32_t kind) {
    gwe::ipc::Bytes b;
    for (std::uint32_t v : {length, kind})
        for (int i = 0; i < 4; ++i)
            b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return b;
}

// Gives a connected descriptor that the caller has to close, or -1 when nothing accepts
// connections at that path.
int connect_to(const fs::path &sock) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock.c_str());
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Writes the bytes, ends the writing side and reads everything the server says back.
std::string exchange_raw(const fs::path &sock, const gwe::ipc::Bytes &bytes) {
    // Closing only the writing side tells the server that no more bytes will come, so a cut frame
    // is seen as cut and not as slow. Reading then goes on until the server closes its side, so an
    // empty result means that it closed without a reply.
    const int fd = connect_to(sock);
    if (fd < 0)
        return "(no connection)";
    // The server may close the link before it has taken all the bytes. MSG_NOSIGNAL turns that
    // into an error result, where the default SIGPIPE would end the test program. The count is not
    // needed, as the reply and the log tell the outcome.
    [[maybe_unused]] const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    std::string back;
    char buf[256];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0)
        back.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return back;
}

TEST(CrossProcess, BadFramesAreRefusedWithALogLineAndTheServerGoesOn) {
    Ui ui;
    // Guards lines, since the hook may be called from a thread other than the test's.
    std::mutex lock;
    std::vector<std::string> lines;
    host::set_log_hook([&](std::string_view l) {
        std::lock_guard g(lock);
        lines.emplace_back(l);
    });
    const fs::path sock = entries(ui) / (std::to_string(GetCurrentProcessId()) + ".sock");
    // A complete frame by its length, 20 bytes announced and 20 sent, so it passes the framing and
    // is refused only when its fields are decoded.
    gwe::ipc::Bytes cut_send = header(20, gwe::ipc::SEND);
    cut_send.resize(cut_send.size() + 20, 0xAB);
    gwe::ipc::Bytes long_text = header(4, gwe::ipc::GET_TEXT);
    long_text.resize(long_text.size() + 4, 0);
    const BadFrame cases[] = {
        {"UnknownKind", header(0, 99), "unknown frame kind 99"},
        {"OverFourMiB", header(gwe::ipc::kMaxPayload + 1, gwe::ipc::SEND), "over 4 MiB"},
        {"CutHeader", {1, 2, 3}, "a cut frame header"},
        {"PayloadShorterThanAnnounced", header(100, gwe::ipc::SEND), "cut after 100"},
        {"MessageWithoutItsFields", cut_send, "message payload"},
        {"WindowCutShort", long_text, "window payload"},
        {"AReplyAsRequest", header(0, gwe::ipc::LIST_TOPLEVEL | gwe::ipc::kReply),
         "where a request belongs"},
    };
    for (const BadFrame &c : cases) {
        EXPECT_EQ(exchange_raw(sock, c.bytes), "") << c.name << ": no reply, the link closes";
        // Taken only after the exchange. Held during it, the hook would wait for the lock, the
        // server would not get to close the link, and both sides would stand still.
        std::lock_guard g(lock);
        // The lines pile up over all the cases, so each case needs a logged text that no other
        // case produces; otherwise an earlier line could satisfy it.
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string &l) {
            return l.find("refused") != std::string::npos && l.find(c.logged) != std::string::npos;
        })) << c.name;
    }
    // The hook refers to the local lock and lines, so it has to be taken away before they go out
    // of scope.
    host::set_log_hook({});
    // A good request is still answered.
    const std::string reply = exchange_raw(sock, header(0, gwe::ipc::LIST_TOPLEVEL));
    ASSERT_GE(reply.size(), gwe::ipc::kHeaderSize);
    gwe::ipc::Header h;
    std::string why;
    ASSERT_TRUE(
        gwe::ipc::decode_header(reinterpret_cast<const std::uint8_t *>(reply.data()), &h, &why));
    EXPECT_EQ(h.kind, gwe::ipc::LIST_TOPLEVEL | gwe::ipc::kReply);
    // The reply is exactly one frame, with nothing after the announced payload.
    EXPECT_EQ(h.length + gwe::ipc::kHeaderSize, reply.size());
}

TEST(CrossProcess, ALongDeviceFolderKeepsItsSocketsInAShortFolder) {
    Ui ui;
    // The long name alone pushes the socket path over the limit: "/" and 90 letters, "/device",
    // "/run/gwe/" and even a one-digit "1.sock" make 113 characters, while a Unix socket address
    // on Linux has room for 108 with its terminating zero.
    const fs::path device = ui.device().folder() / std::string(90, 'd') / "device";
    ASSERT_TRUE(ce::device::open(device));
    HWND mine = nullptr;
    ui.call([&] {
        mine = create_window(WindowParams{WS_POPUP, 0, {0, 0, 10, 10}, nullptr, 0, u"Mine"});
    });
    const fs::path link = device / "run" / "sock";
    std::error_code ec;
    const fs::path socks = fs::read_symlink(link, ec);
    ASSERT_FALSE(ec) << "run/sock links to the short folder";
    // Tried with the largest 32-bit process id, ten digits, so that the folder is short enough for
    // the socket of any process. Staying under 108 leaves room for the terminating zero.
    EXPECT_LT((socks / "4294967295.sock").string().size(), 108u);
    EXPECT_TRUE(fs::exists(socks / (std::to_string(GetCurrentProcessId()) + ".sock")));
    {
        // The block ends the peer's life here, before this process goes back to the first device.
        Peer peer(device, "Far peer");
        ASSERT_TRUE(peer.main);
        EXPECT_EQ(FindWindowW(nullptr, u"Far peer"), peer.main);
        EXPECT_EQ(SendMessageW(peer.main, WM_APP + 1, 1, 1), 3);
        DWORD pid = 0;
        GetWindowThreadProcessId(peer.main, &pid);
        EXPECT_EQ(pid, peer.pid());
    }
    ui.call([&] { DestroyWindow(mine); });
    ce::device::open(ui.device().folder());
    // Opening the other device is followed by making a window there, and only after that is the
    // old socket expected to be gone. The window itself is not needed, so it is destroyed at once.
    ui.call([&] { DestroyWindow(create_window(WindowParams{WS_POPUP, 0, {0, 0, 1, 1}})); });
    EXPECT_FALSE(fs::exists(socks / (std::to_string(GetCurrentProcessId()) + ".sock")))
        << "this process moved to the device opened since";
    // The short folder lies outside the device folder and would outlive it. This removes it only
    // if it is empty, and ec keeps a failure from throwing.
    fs::remove(socks, ec);
}

// Another local user who could foresee the short socket folder's name (say, from the device
// folder's path) and made that folder first gains nothing: the program makes its own private
// folder under a name nobody knows beforehand, and its windows stay reachable.
TEST(CrossProcess, ASocketFolderMadeFirstByAnotherUserIsNotUsed) {
    Ui ui;
    const fs::path tmp = ui.device().folder() / "tmp";
    fs::create_directories(tmp);
    const char *was = std::getenv("TMPDIR");
    // Copied now, because the setenv below may invalidate the text behind the pointer. Afterwards
    // the pointer serves only to tell whether the variable was set.
    const std::string tmp_before = was ? was : "";
    ::setenv("TMPDIR", tmp.c_str(), 1);
    const fs::path device = ui.device().folder() / std::string(90, 'd') / "device";
    const fs::path entries = device / "run" / "gwe";
    fs::create_directories(entries);
    fs::permissions(entries, fs::perms::owner_all);
    // The foreseeable name: the user and a hash of the device folder's path. The other user's
    // folder is open to others (0755): not this user's private folder.
    std::uint64_t h = 0xcbf29ce484222325ull;
    // Each byte is mixed in by an xor and then a multiplication that wraps at 64 bits. Reading the
    // path as unsigned char keeps bytes above 0x7F from being sign-extended, which would change
    // the hash.
    for (unsigned char c : fs::weakly_canonical(entries).string()) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    char name[64];
    std::snprintf(name, sizeof name, "tessel-%u-%016llx", static_cast<unsigned>(::getuid()),
                  static_cast<unsigned long long>(h));
    const fs::path foreseen = tmp / name;
    fs::create_directories(foreseen);
    // Set explicitly, as the mode given by create_directories depends on the umask.
    fs::permissions(foreseen, fs::perms(0755));

    ASSERT_TRUE(ce::device::open(device));
    HWND mine = nullptr;
    ui.call([&] {
        mine = create_window(WindowParams{WS_POPUP, 0, {0, 0, 10, 10}, nullptr, 0, u"Mine"});
    });
    std::error_code ec;
    const fs::path socks = fs::read_symlink(device / "run" / "sock", ec);
    ASSERT_FALSE(ec);
    EXPECT_NE(socks, foreseen);
    struct stat st {};
    // lstat does not follow links, so a symbolic link planted in place of the folder would fail
    // the directory check below.
    ASSERT_EQ(::lstat(socks.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, ::getuid());
    // The mask leaves out the file type bits, so this compares the permissions alone: everything
    // for the owner, nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(fs::exists(socks / (std::to_string(GetCurrentProcessId()) + ".sock")));
    {
        Peer peer(device, "Far peer");
        ASSERT_TRUE(peer.main);
        EXPECT_EQ(FindWindowW(nullptr, u"Far peer"), peer.main);
        EXPECT_EQ(SendMessageW(peer.main, WM_APP + 1, 1, 1), 3);
    }
    ui.call([&] { DestroyWindow(mine); });
    ce::device::open(ui.device().folder());
    ui.call([&] { DestroyWindow(create_window(WindowParams{WS_POPUP, 0, {0, 0, 1, 1}})); });
    if (was)
        ::setenv("TMPDIR", tmp_before.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
}

TEST(ProcessQueries, ExecutableOfThisProcessAndOfAPeer) {
    Ui ui;
    WCHAR buf[512];
    const DWORD n = GetModuleFileNameW(nullptr, buf, 512);
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    // The count is in UTF-16 units without the terminating zero. It equals the number of bytes in
    // the path as long as the path is plain ASCII, which the widening byte by byte below also
    // relies on.
    ASSERT_EQ(n, self.size());
    EXPECT_EQ(std::u16string(buf, n), std::u16string(self.begin(), self.end()));
    EXPECT_EQ(GetModuleFileNameW(GetModuleHandleW(nullptr), buf, 512), n);

    // A buffer too small takes what fits and a terminating zero.
    SetLastError(0);
    // With room for 5 units the call stores 4 and the zero, but returns the full 5. A result equal
    // to the buffer size is therefore the sign of a cut name.
    EXPECT_EQ(GetModuleFileNameW(nullptr, buf, 5), 5u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(std::u16string(buf), std::u16string(self.begin(), self.begin() + 4));

    Peer peer(ui.device().folder(), "Peer");
    ASSERT_TRUE(peer.main);
    HANDLE h = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, peer.pid());
    ASSERT_NE(h, nullptr);
    const DWORD m = GetModuleFileNameW(h, buf, 512);
    // Links are resolved first, because the name reported for a running process is that of the
    // real file.
    const std::string exe = fs::canonical(GWE_PEER_PATH).string();
    EXPECT_EQ(std::u16string(buf, m), std::u16string(exe.begin(), exe.end()));
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(GetModuleFileNameW(h, buf, 512), 0u) << "a closed handle";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

    // A process can also be opened by its own id, and the handle gives the same name as the null
    // handle did.
    HANDLE me = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, GetCurrentProcessId());
    ASSERT_NE(me, nullptr);
    EXPECT_EQ(GetModuleFileNameW(me, buf, 512), n);
    CloseHandle(me);
    EXPECT_EQ(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, 0), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// Frames made and read back, and payloads that do not hold their fields.
TEST(Frames, RoundTripAndRefusals) {
    using namespace gwe::ipc;
    // The fields carry different values, so two fields swapped in encoding or decoding would break
    // the comparison. The handle has bits set in both halves, which would show a cut to 32 bits.
    Message m{0x1234000100020003ull, WM_COPYDATA, 5, 6, true, 77, {9, 8, 7}};
    Message back;
    std::string why;
    ASSERT_TRUE(decode_message(encode_message(m), &back, &why)) << why;
    EXPECT_EQ(back, m);
    // The second entry covers the other edge: no flag, a zero field and two empty strings.
    const std::vector<WindowEntry> list{{1, 2, 3, 4, 5, true, u"Cls", u"Title"},
                                        {6, 0, 7, 8, 9, false, u"", u""}};
    std::vector<WindowEntry> list_back;
    ASSERT_TRUE(decode_list(encode_list(list), &list_back, &why)) << why;
    EXPECT_EQ(list_back, list);
    WindowInfo info{1, 2, 3, 4, 5, true}, info_back;
    // Starts as 1, so that the 0 checked below must have been written by the decoder.
    std::uint32_t error = 1;
    ASSERT_TRUE(decode_info(encode_info(0, info), &error, &info_back, &why));
    EXPECT_EQ(error, 0u);
    EXPECT_EQ(info_back, info);

    Bytes payload = encode_message(m);
    payload.back() = 0; // still whole
    Bytes longer = payload;
    longer.push_back(0);
    // One byte too many and one too few around the same whole payload: a message has to fill its
    // payload exactly.
    Bytes shorter(payload.begin(), payload.end() - 1);
    Bytes huge_count = encode_list({});
    huge_count[3] = 0x7F; // a count of 2^30 windows in four bytes
    Bytes bad_flags = encode_message(Message{1, WM_USER, 0, 0, false, 0, {}});
    // The handle takes 8 bytes, the message number 4 and the two parameters 8 each, 28 together,
    // so the flag starts at byte 28. It stands for a bool, and 2 is neither of its values.
    bad_flags[28] = 2;
    EXPECT_FALSE(decode_message(longer, &back, &why));
    EXPECT_NE(why.find("left over"), std::string::npos);
    EXPECT_FALSE(decode_message(shorter, &back, &why));
    EXPECT_FALSE(decode_message(bad_flags, &back, &why));
    EXPECT_FALSE(decode_list(huge_count, &list_back, &why));
    std::u16string text;
    // The first four bytes are an error of 0 and the next four the count 5. Five units need 10
    // bytes, but only the 2 of the letter a follow.
    EXPECT_FALSE(decode_text(Bytes{0, 0, 0, 0, 5, 0, 0, 0, 'a', 0}, &error, &text, &why))
        << "five units announced, one there";
}

} // namespace
