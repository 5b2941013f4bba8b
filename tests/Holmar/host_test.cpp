// The card shared by the device folder's processes: one process holds the card and its driver,
// the others reach its port through it.

#include "holmar_fixture.h"

#include "card/folder.h"
#include "card/host.h"
#include "ce/registry.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tessel::test {
namespace {

using ce::card::FolderCard;

// card_peer in another process; killed and waited for when it goes.
class CardPeer {
public:
    CardPeer(const char *mode, const std::filesystem::path &device) {
        int out[2], in[2];
        if (::pipe(out) != 0 || ::pipe(in) != 0)
            return;
        const std::string dir = device.string();
        const char *argv[] = {CARD_PEER_PATH, mode, dir.c_str(), nullptr};
        const char *envp[] = {"ASAN_OPTIONS=detect_leaks=0", nullptr};
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::dup2(in[0], 0);
            ::execve(CARD_PEER_PATH, const_cast<char *const *>(argv),
                     const_cast<char *const *>(envp));
            ::_exit(127);
        }
        ::close(out[1]);
        ::close(in[0]);
        out_ = out[0];
        in_ = in[1];
    }
    ~CardPeer() { kill(); }

    // Waits (real time, bounded) for its "ready NAME" line, moving the virtual clock meanwhile
    // for a driver of this process that serves it.
    std::string ready() {
        std::string line;
        for (int i = 0; i < 3000 && line.find('\n') == std::string::npos; ++i) {
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, 10) > 0) {
                char buf[64];
                const ssize_t n = ::read(out_, buf, sizeof buf);
                if (n <= 0)
                    break;
                line.append(buf, static_cast<std::size_t>(n));
            } else {
                ce::clock::advance(10);
            }
        }
        return line;
    }

    void kill() {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        ::close(out_);
        ::close(in_);
    }

private:
    pid_t pid_ = -1;
    int out_ = -1, in_ = -1;
};

class HostTest : public CardTest {
protected:
    void SetUp() override {
        CardTest::SetUp();
        std::string error;
        ASSERT_TRUE(ce::card::NandChip::new_file(0x73, ce::card::folder_nand_file(), {}, &error))
            << error;
        FolderCard card;
        card.inserted = true;
        card.chip = 0x73;
        ASSERT_TRUE(ce::card::write_folder_card(card, &error)) << error;
    }
    void TearDown() override {
        close_port();
        run_on_clock([] { ce::card::stop_following_folder_card(); });
        CardTest::TearDown();
    }
    void sync() {
        run_on_clock([] { ce::card::sync_folder_card(); });
        name_ = ce::card::inserted() ? ce::card::device_name() : ce::card::proxy_name();
    }
    // A control code called straight from this thread (a hosted port does not wait on the
    // clock of this process).
    bool control(DWORD code, std::vector<BYTE> in, std::vector<BYTE> *out, DWORD *got) {
        return DeviceIoControl(port_, code, in.empty() ? nullptr : in.data(),
                               static_cast<DWORD>(in.size()), out ? out->data() : nullptr,
                               out ? static_cast<DWORD>(out->size()) : 0, got, nullptr) != FALSE;
    }
};

std::u16string active_entry_value(const std::u16string &name, const char16_t *value) {
    for (int n = 1; n < 20; ++n) {
        const std::u16string key =
            u"Drivers\\Active\\" + std::u16string(n < 10 ? u"0" : u"") +
            std::u16string(1, char16_t(u'0' + n / 10 % 10)).substr(n < 10 ? 1 : 0) +
            char16_t(u'0' + n % 10);
        HKEY k = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, 0, &k) != ERROR_SUCCESS)
            continue;
        char16_t buf[128] = {};
        DWORD type = 0, size = sizeof buf - 2;
        RegQueryValueExW(k, u"Name", nullptr, &type, reinterpret_cast<BYTE *>(buf), &size);
        std::u16string found;
        if (buf == name) {
            std::memset(buf, 0, sizeof buf);
            size = sizeof buf - 2;
            RegQueryValueExW(k, value, nullptr, &type, reinterpret_cast<BYTE *>(buf), &size);
            found = buf;
        }
        RegCloseKey(k);
        if (!found.empty())
            return found;
    }
    return {};
}

// Another process holds the card: this one opens its port by name through it, several calls at
// once, with out buffers that carry only what the driver wrote; when the holder ends, this process
// takes the card up itself.
TEST_F(HostTest, AnotherProcessHoldsTheCard) {
    CardPeer peer("host", device_.folder());
    ASSERT_EQ(peer.ready(), "ready COM1:\n");
    sync();
    ASSERT_EQ(name_, u"COM1:");
    EXPECT_FALSE(ce::card::inserted()) << "the card is the other process's";
    EXPECT_EQ(active_entry_value(u"COM1:", u"PnpId"), u"MORVEX-cfKez_GPS-7F21");
    EXPECT_EQ(active_entry_value(u"COM1:", u"Key"), u"Drivers\\PCMCIA\\MORVEX-cfKez_GPS-7F21");

    port_ = CreateFileW(name_.c_str(), kReadWrite, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(port_, INVALID_HANDLE_VALUE) << GetLastError();
    EXPECT_EQ(CreateFileW(name_.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), 12u) << "one reader at a time, across processes";

    // The id's three bytes that the driver does not write keep the caller's.
    std::vector<BYTE> id(16, 0xEE);
    DWORD got = 0;
    ASSERT_TRUE(control(IOCTL_CARD_NAND_ID, {}, &id, &got));
    EXPECT_EQ(got, 8u);
    EXPECT_EQ(std::vector<BYTE>(id.begin(), id.begin() + 8),
              (std::vector<BYTE>{0, 0xEE, 0xEE, 0xEE, 0x73, 0, 0, 0}));
    EXPECT_EQ(id[8], 0xEE);

    std::vector<BYTE> data(2000);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<BYTE>(i * 13 + 5);
    std::vector<BYTE> write(16 + data.size(), 0);
    const std::uint32_t offset = 512, length = static_cast<std::uint32_t>(data.size());
    std::memcpy(&write[0], &offset, 4);
    std::memcpy(&write[8], &length, 4);
    write[12] = 10;
    std::copy(data.begin(), data.end(), write.begin() + 16);
    ASSERT_TRUE(control(IOCTL_CARD_RGN_WRITE, write, nullptr, &got)) << GetLastError();
    EXPECT_EQ(got, length) << "the count the driver returns, with no out buffer";
    std::vector<BYTE> ask(8, 0), back(length);
    std::memcpy(&ask[0], &offset, 4);
    ask[4] = 10;
    ASSERT_TRUE(control(IOCTL_CARD_RGN_READ, ask, &back, &got));
    EXPECT_EQ(back, data);

    // A read that waits for bytes does not hold up the control codes; closing ends it.
    COMMTIMEOUTS forever{0, 0, 0, 0, 0};
    ASSERT_TRUE(SetCommTimeouts(port_, &forever));
    std::atomic<bool> read_done{false};
    std::thread reader([&] {
        char b;
        DWORD n = 0;
        ReadFile(port_, &b, 1, &n, nullptr);
        read_done = true;
    });
    std::fill(id.begin(), id.end(), 0);
    EXPECT_TRUE(control(IOCTL_CARD_NAND_ID, {}, &id, &got));
    EXPECT_EQ(id[4], 0x73);
    EXPECT_FALSE(read_done);
    HANDLE port = port_;
    port_ = INVALID_HANDLE_VALUE;
    CloseHandle(port);
    reader.join();

    // The holder ends: its port goes from this process, which then takes the card up.
    peer.kill();
    sync();
    EXPECT_TRUE(ce::card::proxy_name().empty());
    EXPECT_TRUE(ce::card::inserted());
    EXPECT_TRUE(ce::card::hosting());
    EXPECT_EQ(name_, u"COM1:");
    port_ = open(kReadWrite);
    ASSERT_NE(port_, INVALID_HANDLE_VALUE) << GetLastError();
    back.assign(length, 0);
    run_on_clock([&] { ASSERT_TRUE(control(IOCTL_CARD_RGN_READ, ask, &back, &got)); });
    EXPECT_EQ(back, data);
}

// A frame from another process: the reply's {result, last error, payload size}, or nothing when
// the host closed the connection instead.
struct RawReply {
    std::uint32_t result, error, size;
};
std::optional<RawReply> raw_call(const std::filesystem::path &socket,
                                 const std::vector<BYTE> &frame) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        if (fd >= 0)
            ::close(fd);
        return std::nullopt;
    }
    ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    std::uint32_t head[3] = {};
    std::size_t got = 0;
    while (got < sizeof head) {
        const ssize_t n = ::recv(fd, reinterpret_cast<char *>(head) + got, sizeof head - got, 0);
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (got < sizeof head)
        return std::nullopt;
    return RawReply{head[1], head[2], head[0]};
}

std::vector<BYTE> frame(std::uint32_t length, std::uint32_t call, std::vector<std::uint32_t> words,
                        std::size_t extra = 0) {
    std::vector<BYTE> f(8 + 4 * words.size() + extra, 0);
    std::memcpy(&f[0], &length, 4);
    std::memcpy(&f[4], &call, 4);
    for (std::size_t i = 0; i < words.size(); ++i)
        std::memcpy(&f[8 + 4 * i], &words[i], 4);
    return f;
}

// Malformed requests from another process get an error reply or a closed connection, and the
// host goes on serving.
TEST_F(HostTest, MalformedRequestsAreRefused) {
    sync();
    ASSERT_TRUE(ce::card::hosting());
    const auto socket = device_.folder() / "run" / "cfcard.sock";
    const struct {
        const char *what;
        std::vector<BYTE> bytes;
        bool answered;
        std::uint32_t error;
    } cases[] = {
        {"an unknown call", frame(0, 99, {}), true, 87},
        {"a payload over the limit", frame(0x7FFFFFFF, 5, {}), false, 0},
        {"a payload shorter than it says", frame(100, 5, {1, 0}), false, 0},
        {"a read of no open", frame(12, 5, {77, 0, 16}), true, 6},
        {"a read too short", frame(4, 5, {1}), true, 87},
        {"a read of more than a frame holds", frame(12, 5, {1, 0, 0x7FFFFFFF}), true, 87},
        {"control bytes beyond the payload", frame(20, 8, {1, 0, 0x1B0050, 0, 1000}), true, 87},
        {"an out size over the limit", frame(20, 8, {1, 0, 0x1B0050, 0x7FFFFFFF, 0}), true, 87},
        {"an open too short", frame(4, 3, {1}), true, 87},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const auto reply = raw_call(socket, c.bytes);
        ASSERT_EQ(reply.has_value(), c.answered);
        if (reply) {
            EXPECT_EQ(reply->result, 0u);
            EXPECT_EQ(reply->error, c.error);
        }
    }
    const auto hello = ce::card::host_hello();
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->name, u"COM1:");
}

// The process's address space in MiB (VmSize).
std::size_t address_space_mib() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmSize:", 0) == 0)
            return std::stoul(line.substr(7)) / 1024;
    return 0;
}

// Every call has a connection, served on a thread of the host: a thread whose call has ended
// serves the next one, so that threads and their stacks do not pile up.
TEST_F(HostTest, EndedCallsLeaveNoThreads) {
    sync();
    ASSERT_TRUE(ce::card::hosting());
    ASSERT_TRUE(ce::card::host_hello());
    const std::size_t before = address_space_mib();
    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE(ce::card::host_hello());
    EXPECT_LT(address_space_mib(), before + 200) << "a thread's stack is 8 MiB";
}

// This process holds the card; the open of another process that ends is told so and closed.
TEST_F(HostTest, OpensOfAnEndedProcessAreClosed) {
    sync();
    ASSERT_TRUE(ce::card::hosting());
    CardPeer peer("open", device_.folder());
    ASSERT_EQ(peer.ready(), "ready COM1:\n");
    EXPECT_EQ(open(kReadWrite), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), 12u);
    peer.kill();
    // The host closes it on a thread of its own, on this process's clock.
    for (int i = 0; i < 500 && port_ == INVALID_HANDLE_VALUE; ++i) {
        port_ = open(kReadWrite);
        if (port_ == INVALID_HANDLE_VALUE) {
            ::usleep(10'000);
            ce::clock::advance(10);
        }
    }
    EXPECT_NE(port_, INVALID_HANDLE_VALUE) << "the ended process's open was closed";
}

} // namespace
} // namespace tessel::test
