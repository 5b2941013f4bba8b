// The device folder's card: its file, the insertion that starts the program, the program that
// follows the card in and out, and the receivers the file names.

#include "holmar_fixture.h"

#include "card/folder.h"
#include "ce/process.h"
#include "ce/registry.h"
#include "gwe/window.h"
#include "support/nand/nand.h"
#include "support/receiver/binary.h"
#include "support/receiver/serial_peer.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace tessel::test {
namespace {

namespace fs = std::filesystem;
using ce::card::FolderCard;

void write_text(const fs::path &file, std::string_view text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

void set_launch_on_insert(DWORD value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Morvex\\cfKez", 0, nullptr, 0, 0,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, u"LaunchOnInsert", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value), 4);
    RegCloseKey(key);
}

class FolderCardTest : public CardTest {
protected:
    void TearDown() override {
        run_on_clock([] { ce::card::stop_following_folder_card(); });
        CardTest::TearDown();
    }
    fs::path card_file() const { return device_.folder() / "cfcard" / "card"; }
    void sync() {
        run_on_clock([] { ce::card::sync_folder_card(); });
        name_ = ce::card::device_name();
    }
    // Puts the card of the folder in with this receiver and opens its port at the rate.
    void open_with(FolderCard card, DWORD baud, COMMTIMEOUTS timeouts) {
        card.inserted = true;
        std::string error;
        ASSERT_TRUE(ce::card::write_folder_card(card, &error)) << error;
        sync();
        ASSERT_EQ(name_, u"COM1:");
        port_ = open(kReadWrite);
        ASSERT_NE(port_, INVALID_HANDLE_VALUE);
        set_dcb([baud](DCB &d) { d.BaudRate = baud; });
        set_timeouts(timeouts);
    }
    bool move(bool in) {
        bool ok = false;
        std::string error;
        run_on_clock([&] { ok = ce::card::move_folder_card(in, &error); });
        return ok;
    }
};

TEST_F(FolderCardTest, CardFileKeepsWhatIsWritten) {
    std::string error;
    auto fresh = ce::card::read_folder_card(&error);
    ASSERT_TRUE(fresh) << error; // no file: a card out of its socket
    EXPECT_FALSE(fresh->inserted);
    EXPECT_EQ(fresh->receiver, FolderCard::Source::none);

    FolderCard card;
    card.inserted = true;
    card.info.pnp_id = u"MORVEX-other";
    card.info.cftable = {{0x31, {{0x2F8, 8}}}, {0x05, {{0x100, 0x10}}}};
    card.info.stride = 2;
    card.receiver = FolderCard::Source::replay;
    card.source = "my receiver.bin";
    card.baud = 9600;
    ASSERT_TRUE(ce::card::write_folder_card(card, &error)) << error;
    const auto back = ce::card::read_folder_card(&error);
    ASSERT_TRUE(back) << error;
    EXPECT_TRUE(back->inserted);
    EXPECT_EQ(back->info.pnp_id, u"MORVEX-other");
    ASSERT_EQ(back->info.cftable.size(), 2u);
    EXPECT_EQ(back->info.cftable[1].index, 0x05);
    EXPECT_EQ(back->info.cftable[1].io.at(0).base, 0x100u);
    EXPECT_EQ(back->info.cftable[1].io.at(0).length, 0x10u);
    EXPECT_EQ(back->info.stride, 2u);
    EXPECT_EQ(back->receiver, FolderCard::Source::replay);
    EXPECT_EQ(back->source, "my receiver.bin");
    EXPECT_EQ(back->baud, 9600u);

    card.source = "two\nlines";
    EXPECT_FALSE(ce::card::write_folder_card(card, &error));
}

TEST_F(FolderCardTest, DamagedCardFilesAreRefusedWithTheirReason) {
    const std::string bad[] = {
        "inserted=yes\n",        "inserted\n",     "cftable=21:3F8\n",
        "cftable=zz:3F8+8\n",    "stride=0\n",     "stride=x\n",
        "receiver=radio\n",      "receiver=tty\n", "baud=12\n",
        "baud=9600x\n",          "pnp=\n",         "pnp=A\\B\n",
        std::string(70000, 'x'),
    };
    for (const std::string &text : bad) {
        write_text(card_file(), text);
        std::string error;
        EXPECT_FALSE(ce::card::read_folder_card(&error)) << text;
        EXPECT_NE(error.find("card"), std::string::npos) << text;
        // Following such a folder changes nothing.
        sync();
        EXPECT_FALSE(ce::card::inserted()) << text;
    }
    fs::remove(card_file());
    fs::create_directories(card_file());
    std::string error;
    EXPECT_FALSE(ce::card::read_folder_card(&error));
    EXPECT_NE(error.find("not a card file"), std::string::npos);
}

TEST_F(FolderCardTest, InsertionStartsTheProgramOnceAndTheFollowerTakesTheCardUp) {
    set_launch_on_insert(1);
    ASSERT_TRUE(move(true));
    // The insertion was heard where the card moved, and its driver went with it.
    ASSERT_EQ(device_.launches().size(), 1u);
    EXPECT_EQ(device_.launches()[0].image, u"\\Morvex\\MorvexKez.exe");
    EXPECT_FALSE(ce::card::inserted());
    EXPECT_FALSE(move(true)); // already in

    // The program follows the folder: its card is one already in, which starts nothing.
    sync();
    EXPECT_TRUE(ce::card::inserted());
    EXPECT_EQ(name_, u"COM1:");
    sync();
    EXPECT_EQ(device_.launches().size(), 1u);
    port_ = open(kReadWrite);
    ASSERT_NE(port_, INVALID_HANDLE_VALUE);

    // Taken out: the program's port goes; put back: it comes back, and one more start.
    ASSERT_TRUE(move(false));
    sync();
    EXPECT_FALSE(ce::card::inserted());
    char b = 0;
    DWORD got = 0;
    EXPECT_FALSE(ReadFile(port_, &b, 1, &got, nullptr));
    close_port();
    ASSERT_TRUE(move(true));
    EXPECT_EQ(device_.launches().size(), 2u);
    sync();
    EXPECT_EQ(name_, u"COM1:");
    port_ = open(kReadWrite);
    EXPECT_NE(port_, INVALID_HANDLE_VALUE);
}

TEST_F(FolderCardTest, InsertionStartsTheInstalledProgramOnTheHost) {
    // The installed program: a script that notes each start.
    const fs::path program = device_.folder() / "program.sh";
    const fs::path marker = device_.folder() / "started";
    write_text(program, "#!/bin/sh\necho started >> '" + marker.string() + "'\n");
    fs::permissions(program, fs::perms::owner_all);
    ASSERT_TRUE(ce::install_program(u"\\Morvex\\MorvexKez.exe", program));
    set_launch_on_insert(1);
    const ce::LaunchHook hook = ce::set_launch_hook({});
    const bool moved = move(true);
    ce::set_launch_hook(hook);
    ASSERT_TRUE(moved);
    std::string lines;
    EXPECT_TRUE(wait_until([&] {
        std::ifstream in(marker);
        lines.assign(std::istreambuf_iterator<char>(in), {});
        return !lines.empty();
    }));
    EXPECT_EQ(lines, "started\n");
}

TEST_F(FolderCardTest, NoDriverKeyNoCardUntilTheProgramWritesIt) {
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, kCardKey);
    ASSERT_TRUE(move(true));
    EXPECT_TRUE(device_.launches().empty());
    sync();
    EXPECT_FALSE(ce::card::inserted());
    // The key made, its library not named yet: still nothing to take the card up with.
    HKEY key = nullptr;
    ASSERT_EQ(
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, kCardKey, 0, nullptr, 0, 0, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    RegCloseKey(key);
    sync();
    EXPECT_FALSE(ce::card::inserted());
    write_card_key();
    sync();
    EXPECT_EQ(name_, u"COM1:");
}

// The card's chip is the folder's nand.bin: the table and layout the first start makes and the
// bytes written into a region are in the file (as the flash format has them) for the next start.
TEST_F(FolderCardTest, TheChipIsTheFoldersFile) {
    std::string error;
    ASSERT_TRUE(ce::card::NandChip::new_file(0x75, ce::card::folder_nand_file(), {7, 40}, &error))
        << error;
    EXPECT_EQ(fs::file_size(ce::card::folder_nand_file()), 2048u * 32 * 528);
    FolderCard card;
    card.chip = 0x75;
    card.inserted = true;
    ASSERT_TRUE(ce::card::write_folder_card(card, &error)) << error;
    sync();
    port_ = open(kReadWrite);
    ASSERT_NE(port_, INVALID_HANDLE_VALUE);
    std::vector<BYTE> data(3000);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<BYTE>(i * 31 + 7);
    std::vector<BYTE> in(16 + data.size(), 0);
    const std::uint32_t offset = 700, length = static_cast<std::uint32_t>(data.size());
    std::memcpy(&in[0], &offset, 4);
    std::memcpy(&in[8], &length, 4);
    in[12] = 10;
    std::memcpy(&in[16], data.data(), data.size());
    const auto control = [&](std::vector<BYTE> &input, std::vector<BYTE> *out) {
        BOOL ok = FALSE;
        DWORD got = 0;
        run_on_clock([&] {
            ok = DeviceIoControl(
                port_, input.size() == 8 ? IOCTL_CARD_RGN_READ : IOCTL_CARD_RGN_WRITE, input.data(),
                static_cast<DWORD>(input.size()), out ? out->data() : nullptr,
                out ? static_cast<DWORD>(out->size()) : 0, &got, nullptr);
        });
        return ok != FALSE;
    };
    ASSERT_TRUE(control(in, nullptr));
    close_port();
    card.inserted = false;
    ASSERT_TRUE(ce::card::write_folder_card(card, &error));
    sync();
    ASSERT_FALSE(ce::card::inserted());

    const auto file = ce::card::NandChip::open_file(0x75, ce::card::folder_nand_file(), &error);
    ASSERT_TRUE(file) << error;
    EXPECT_EQ(nand::table(*file), (std::vector<std::uint16_t>{7, 40}));
    const std::vector<nand::Region> layout{{25, 1}, {3, 1}, {10, 2048 - 2 - 3}};
    EXPECT_EQ(nand::regions(*file), layout);
    EXPECT_EQ(nand::region_bytes(*file, 10, offset, length), data);

    card.inserted = true;
    ASSERT_TRUE(ce::card::write_folder_card(card, &error));
    sync();
    port_ = open(kReadWrite);
    ASSERT_NE(port_, INVALID_HANDLE_VALUE);
    std::vector<BYTE> ask(8, 0), back(length);
    std::memcpy(&ask[0], &offset, 4);
    ask[4] = 10;
    ASSERT_TRUE(control(ask, &back));
    EXPECT_EQ(back, data);
}

// cfcard makes a chip with factory bad blocks and writes map images into its regions through the
// driver, base map first; the chip file then holds them as the flash format has them.
TEST_F(FolderCardTest, CfcardPutsMapsOnTheChip) {
    const auto run = [&](const std::string &args) {
        const std::string line = std::string("ASAN_OPTIONS=detect_leaks=0 ") + CFCARD_PATH +
                                 " --device '" + device_.folder().string() + "' " + args +
                                 " >/dev/null 2>&1";
        return std::system(line.c_str());
    };
    std::vector<std::uint8_t> base(20000), supp(70000);
    for (std::size_t i = 0; i < supp.size(); ++i)
        supp[i] = static_cast<std::uint8_t>(i * 11 + (i >> 9));
    for (std::size_t i = 0; i < base.size(); ++i)
        base[i] = static_cast<std::uint8_t>(i * 3 + 1);
    write_text(device_.folder() / "base.img", std::string(base.begin(), base.end()));
    write_text(device_.folder() / "supp.img", std::string(supp.begin(), supp.end()));
    ASSERT_EQ(run("new --chip 73 --bad 5,9"), 0);
    EXPECT_NE(run("put-map supp missing.img"), 0);
    ASSERT_EQ(run("put-map base '" + (device_.folder() / "base.img").string() + "'"), 0);
    ASSERT_EQ(run("put-map supp '" + (device_.folder() / "supp.img").string() + "'"), 0);

    std::string error;
    const auto chip = ce::card::NandChip::open_file(0x73, ce::card::folder_nand_file(), &error);
    ASSERT_TRUE(chip) << error;
    EXPECT_EQ(nand::table(*chip), (std::vector<std::uint16_t>{5, 9}));
    // Base Map 20000 + 512 bytes in 2 blocks, Supp Map 70000 + 512 in 5, the rest of the good
    // blocks past block 0 and region 25 unused.
    const std::vector<nand::Region> layout{
        {25, 1}, {3, 2}, {10, 5}, {15, 1024 - 2 - 1 - 1 - 2 - 5}};
    EXPECT_EQ(nand::regions(*chip), layout);
    EXPECT_EQ(nand::region_bytes(*chip, 3, 0, 20000), base);
    EXPECT_EQ(nand::region_bytes(*chip, 10, 0, 70000), supp);

    // While the card is in, the program holds it: the tool does not write behind its back.
    EXPECT_EQ(run("insert"), 0);
    EXPECT_NE(run("put-map supp '" + (device_.folder() / "supp.img").string() + "'"), 0);
}

// A card file naming a chip the card cannot carry is refused.
TEST_F(FolderCardTest, UnknownChipIsRefused) {
    write_text(card_file(), "inserted=0\nchip=74\n");
    std::string error;
    EXPECT_FALSE(ce::card::read_folder_card(&error));
    EXPECT_NE(error.find("line 2"), std::string::npos) << error;
}

// A chip file that cannot be mapped leaves the card without flash: its driver comes up, and the
// flash codes answer as for a card without a chip.
TEST_F(FolderCardTest, UnreadableChipFileLeavesTheCardWithoutFlash) {
    fs::create_directories(ce::card::folder_nand_file()); // a folder where the file should be
    std::string error;
    FolderCard card;
    card.chip = 0x73;
    EXPECT_FALSE(ce::card::folder_nand(card, &error));
    EXPECT_NE(error.find("nand.bin"), std::string::npos) << error;
    card.inserted = true;
    ASSERT_TRUE(ce::card::write_folder_card(card, &error)) << error;
    sync();
    ASSERT_EQ(name_, u"COM1:");
    EXPECT_FALSE(ce::card::nand());
    port_ = open(kReadWrite);
    ASSERT_NE(port_, INVALID_HANDLE_VALUE);
    BYTE region = 10, size[4];
    DWORD got = 0;
    run_on_clock([&] {
        EXPECT_FALSE(
            DeviceIoControl(port_, IOCTL_CARD_RGN_SIZE, &region, 1, size, 4, &got, nullptr));
    });
}

TEST_F(FolderCardTest, ReplayedReceiverReachesTheProgramAtItsRate) {
    const std::string bytes = "$GPRMC,replayed receiver line\r\n";
    write_text(device_.folder() / "replay.bin", bytes);
    FolderCard card;
    card.receiver = FolderCard::Source::replay;
    card.source = "replay.bin";
    card.baud = 9600;
    open_with(card, 9600, {0, 0, 2000, 0, 0});
    EXPECT_EQ(read(static_cast<DWORD>(bytes.size())), bytes);

    // A replay file that is not there: a line, and a silent line.
    close_port();
    card.source = "missing.bin";
    open_with(card, 9600, {MAXDWORD, 0, 0, 0, 0});
    pass(200);
    EXPECT_EQ(read(16), "");
}

TEST_F(FolderCardTest, TerminalReceiverHearsTheProgramAndAnswersAtTheUartsRate) {
    SerialPeer peer(38400);
    FolderCard card;
    card.receiver = FolderCard::Source::tty;
    card.source = peer.terminal().string();
    open_with(card, 38400, {0, 0, 5000, 0, 0});
    EXPECT_EQ(write("ping"), 4u);
    pass(100);
    EXPECT_TRUE(wait_until([&] { return peer.received() == "ping"; }));
    peer.play("pong");
    EXPECT_EQ(read(4), "pong");
    EXPECT_EQ(peer.program_baud(), 38400u);
    EXPECT_EQ(peer.garbled(), 0u);
}

// The card's power and reset reach a receiver behind a host terminal: one raised to 38400 baud
// is back at its own 9600 once the card has switched it off and on, or reset it, however quickly
// (the program switches it off and on at once when a speed check fails); while the card keeps it
// off it is off.
TEST_F(FolderCardTest, TerminalReceiverFollowsTheCardsPowerAndReset) {
    BinaryReceiver model;
    SerialPeer peer(9600);
    peer.attach(&model);
    struct Detach {
        SerialPeer &peer;
        ~Detach() { peer.attach(nullptr); }
    } detach{peer}; // before the model goes
    FolderCard card;
    card.receiver = FolderCard::Source::tty;
    card.source = peer.terminal().string();
    open_with(card, 9600, {MAXDWORD, 0, 0, 0, 0});
    const auto control = [&](DWORD code, BYTE value) {
        bool ok = false;
        run_on_clock([&] {
            DWORD got = 0;
            ok = DeviceIoControl(port_, code, &value, 1, nullptr, 0, &got, nullptr);
        });
        return ok;
    };
    ASSERT_TRUE(control(IOCTL_CARD_GPS_MODE, 1));
    const auto settled = [&](auto &&done) {
        for (int i = 0; i < 200 && !done(); ++i)
            pass(10);
        return done();
    };
    const struct {
        const char *what;
        int off_ms; // how long the card keeps the receiver off; -1: a reset pulse instead
    } cases[] = {{"off a while", 500}, {"off and on at once", 0}, {"reset pulse", -1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Raised as the program raises it: the rate asked, the receiver's answer sent back.
        set_dcb([](DCB &d) { d.BaudRate = 9600; });
        const std::string rate("\x00\x96\x00\x00", 4);
        EXPECT_EQ(write(packet_frame(48, rate)), packet_frame(48, rate).size());
        EXPECT_EQ(write(packet_frame(49, rate)), packet_frame(49, rate).size());
        ASSERT_TRUE(settled([&] { return model.baud() == 38400; }));
        set_dcb([](DCB &d) { d.BaudRate = 38400; });
        if (c.off_ms >= 0) {
            ASSERT_TRUE(control(IOCTL_CARD_GPS_MODE, 0));
            if (c.off_ms > 0) {
                EXPECT_TRUE(settled([&] { return !model.powered(); }));
                pass(static_cast<std::uint64_t>(c.off_ms));
                EXPECT_FALSE(model.powered());
            }
            ASSERT_TRUE(control(IOCTL_CARD_GPS_MODE, 1));
        } else {
            ASSERT_TRUE(control(IOCTL_CARD_GPS_RESET, 10));
        }
        EXPECT_TRUE(settled([&] { return model.powered() && model.baud() == 9600; }))
            << "the receiver stays at " << model.baud() << " baud";
    }
}

// Bytes the program sends right after changing the UART's rate reach a receiver behind a host
// terminal as sent at the new rate: the terminal has the rate before it has the bytes.
TEST_F(FolderCardTest, TerminalReceiverHearsBytesAtTheRateTheyWereSentAt) {
    BinaryReceiver::Options ro;
    ro.baud = 38400;
    BinaryReceiver model(ro);
    SerialPeer peer(38400);
    peer.attach(&model);
    struct Detach {
        SerialPeer &peer;
        ~Detach() { peer.attach(nullptr); }
    } detach{peer}; // before the model goes
    FolderCard card;
    card.receiver = FolderCard::Source::tty;
    card.source = peer.terminal().string();
    open_with(card, 9600, {MAXDWORD, 0, 0, 0, 0});
    const std::string check = packet_frame(10, std::string("\x3a\x00", 2));
    constexpr int kTimes = 30;
    for (int i = 0; i < kTimes; ++i) {
        set_dcb([](DCB &d) { d.BaudRate = 9600; });
        pass(7);
        set_dcb([](DCB &d) { d.BaudRate = 38400; });
        EXPECT_EQ(write(check), check.size());
        pass(50);
    }
    const auto commands = model.commands();
    EXPECT_EQ(std::count(commands.begin(), commands.end(), 0x3a), kTimes);
}

// A top-level window on a thread of its own, keeping the port changes it is told of.
class PortWatcher {
public:
    PortWatcher() {
        {
            std::lock_guard lk(lock_);
            seen_.clear();
        }
        thread_ = std::thread([this] {
            WNDCLASSW wc{};
            wc.lpfnWndProc = &PortWatcher::proc;
            wc.lpszClassName = u"CardPortWatcher";
            RegisterClassW(&wc);
            HWND w = CreateWindowExW(0, u"CardPortWatcher", u"", WS_POPUP, 0, 0, 10, 10, nullptr,
                                     nullptr, nullptr, nullptr);
            window_ = w;
            MSG m;
            while (GetMessageW(&m, nullptr, 0, 0) > 0)
                DispatchMessageW(&m);
            DestroyWindow(w);
        });
        wait_until([&] { return window_.load() != nullptr; });
    }
    ~PortWatcher() {
        PostMessageW(window_, WM_QUIT, 0, 0);
        thread_.join();
    }
    static std::vector<std::pair<WPARAM, std::u16string>> seen() {
        std::lock_guard lk(lock_);
        return seen_;
    }

private:
    static LRESULT proc(HWND h, UINT msg, WPARAM w, LPARAM l) {
        if (msg == 0x0219 && l) {
            const auto *b = reinterpret_cast<const std::uint8_t *>(l);
            std::uint32_t size = 0, type = 0;
            std::memcpy(&size, b, 4);
            std::memcpy(&type, b + 4, 4);
            std::u16string name;
            for (std::uint32_t at = 12; type == 3 && at + 2 <= size; at += 2) {
                char16_t c;
                std::memcpy(&c, b + at, 2);
                if (c)
                    name += c;
            }
            std::lock_guard lk(lock_);
            seen_.emplace_back(w, name);
            return TRUE;
        }
        return DefWindowProcW(h, msg, w, l);
    }
    static inline std::mutex lock_;
    static inline std::vector<std::pair<WPARAM, std::u16string>> seen_;
    std::atomic<HWND> window_{nullptr};
    std::thread thread_;
};

TEST_F(FolderCardTest, WindowsHearThePortArriveAndGo) {
    PortWatcher watcher;
    ASSERT_TRUE(move(true));
    EXPECT_TRUE(watcher.seen().empty()); // the mover's own driver came and went unseen
    sync();
    ASSERT_TRUE(move(false));
    sync();
    const std::vector<std::pair<WPARAM, std::u16string>> expected = {{0x8000, u"COM1:"},
                                                                     {0x8004, u"COM1:"}};
    EXPECT_EQ(watcher.seen(), expected);
}

// A program stops following the card after its message loop, its windows still up: a sync under
// way that tells them of the port is heard while the follower ends, and the stop does not hang.
LRESULT heard_port(HWND h, UINT msg, WPARAM w, LPARAM l) {
    if (msg == 0x0219)
        ++*reinterpret_cast<int *>(GetWindowLongPtrW(h, GWLP_USERDATA));
    return DefWindowProcW(h, msg, w, l);
}

TEST_F(FolderCardTest, StoppingWhileTheFollowerTellsThisThreadsWindowsEnds) {
    ASSERT_TRUE(move(true));
    int heard = 0;
    run_on_clock([&] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = &heard_port;
        wc.lpszClassName = u"CardStopWindow";
        RegisterClassW(&wc);
        HWND w = CreateWindowExW(0, u"CardStopWindow", u"", WS_POPUP, 0, 0, 10, 10, nullptr,
                                 nullptr, nullptr, nullptr);
        ASSERT_NE(w, nullptr);
        SetWindowLongPtrW(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&heard));
        // This thread pumps no messages: once the follower has the card in, its sync is about to
        // send the arrival here, or is waiting for it to be heard.
        ce::card::follow_folder_card();
        for (int i = 0; i < 2000 && !ce::card::inserted(); ++i)
            Sleep(10); // on the clock: the driver's start waits on it
        EXPECT_TRUE(ce::card::inserted());
        ce::card::stop_following_folder_card();
        DestroyWindow(w);
    });
    EXPECT_EQ(heard, 1);
}

TEST(InstalledProgram, DevicePathStartsTheRecordedExecutable) {
    Device device;
    const ce::LaunchHook hook = ce::set_launch_hook({});
    PROCESS_INFORMATION pi{};
    EXPECT_FALSE(CreateProcessW(u"\\Morvex\\MorvexKez.exe", nullptr, nullptr, nullptr, FALSE, 0,
                                nullptr, nullptr, nullptr, &pi));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(ce::install_program(u"Morvex\\MorvexKez.exe", "/bin/true"));
    EXPECT_FALSE(ce::install_program(u"\\Morvex\\MorvexKez.exe", "bin/true"));
    ASSERT_TRUE(ce::install_program(u"\\Morvex\\MorvexKez.exe", "/bin/true"));
    ASSERT_TRUE(CreateProcessW(u"\\MORVEX\\morvexkez.EXE", nullptr, nullptr, nullptr, FALSE, 0,
                               nullptr, nullptr, nullptr, &pi));
    ce::set_launch_hook(hook);
    DWORD code = STILL_ACTIVE;
    EXPECT_TRUE(wait_until([&] { return GetExitCodeProcess(pi.hProcess, &code) && code == 0; }));
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
}

} // namespace
} // namespace tessel::test
