/*
 * Checks the emulated serial ports from the ports file that binds them through to the Win32 calls
 * a program makes on them. Tests write their files into the device folder, load bindings, open a
 * port by name and then move the platform clock by hand, so the bytes due follow from baud rate
 * and elapsed virtual time. Replay ports play a recorded file, while terminal ports talk to a
 * SerialPeer, whose transfers also need real time and are therefore polled. A port has to be
 * closed before it can be opened again, so the tests close their handle before reopening.
 */
#include "ce/clock.h"
#include "ce/device.h"
#include "ce/devmgr.h"
#include "ce/files.h"
#include "ce/kernel.h"
#include "ce/serial.h"
#include "support/device/device.h"
#include "support/receiver/serial_peer.h"
#include "support/wait_until.h"

#include "WCE/wce.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using tessel::test::run_on_clock;
using tessel::test::SerialPeer;

namespace {

constexpr DWORD kRW = GENERIC_READ | GENERIC_WRITE;

// Opens an existing port for reading and writing without sharing. The result is
// INVALID_HANDLE_VALUE on failure, with the reason in GetLastError, and the caller closes a good
// handle.
HANDLE open_port(const char16_t *name) {
    return CreateFileW(name, kRW, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

// Reads return at once with what has arrived.
void at_once(HANDLE h) {
    // An interval of MAXDWORD with both read totals zero is the Win32 combination for a read that
    // does not wait.
    COMMTIMEOUTS t{MAXDWORD, 0, 0, 0, 0};
    ASSERT_TRUE(SetCommTimeouts(h, &t));
}

// Reads the state first so that only the rate changes and data bits, parity and stop bits stay as
// they were. A failing ASSERT leaves this helper only, not the test that called it.
void set_baud(HANDLE h, DWORD baud) {
    DCB d{};
    ASSERT_TRUE(GetCommState(h, &d));
    d.BaudRate = baud;
    ASSERT_TRUE(SetCommState(h, &d));
}

// Takes up to `max` bytes in one read and trims the buffer to the count received. It returns
// without waiting only on a handle prepared with at_once. A failed read is recorded as a test
// failure together with its error code.
std::string read_now(HANDLE h, DWORD max = 4096) {
    std::string buf(max, '\0');
    DWORD n = 0;
    EXPECT_TRUE(ReadFile(h, buf.data(), max, &n, nullptr)) << GetLastError();
    buf.resize(n);
    return buf;
}

// Reads until `n` bytes came from a host terminal: the host's own transfer between the two ends
// takes real time, however far the platform clock went.
std::string read_host(HANDLE h, std::size_t n) {
    std::string got;
    tessel::test::wait_until([&] {
        // Asks only for the bytes still missing, so the result cannot run past `n` into a later
        // sentence.
        got += read_now(h, static_cast<DWORD>(n - got.size()));
        return got.size() >= n;
    });
    return got;
}

// GoogleTest builds the fixture anew for each test, so every test has its own Device and its own
// bindings.
class Serial : public ::testing::Test {
protected:
    // Binary mode keeps line ends as given, which the recordings rely on. The temporary stream
    // closes at the end of the statement, so the file is complete before the next call reads it.
    void write_file(const std::string &name, const std::string &bytes) {
        std::ofstream(dev.folder() / name, std::ios::binary) << bytes;
    }

    tessel::test::Device dev;
};

// ---------------------------------------------------------------------------------------------
// The ports file

TEST_F(Serial, PortsFileBindsPortsAndSkipsWhatItCannotRead) {
    // Only the third and fourth lines bind a port. They also show that trailing blanks, a
    // lower-case name, a colon, a quoted path with a space and a CR line end are accepted. The
    // rest fail by port number 0 or 10, an unknown kind, a missing target, an open quote, or a
    // second line for COM3, where the first one wins.
    write_file("ports", "# the device's serial ports\n"
                        "\n"
                        "COM3 tty /dev/ttyUSB0 GPS receiver (USB)  \n"
                        "  com5:  replay \"logs/my drive.nmea\"\r\n"
                        "COM0 tty /dev/ttyS0\n"
                        "COM10 tty /dev/ttyS0\n"
                        "COM4 modem /dev/ttyS0\n"
                        "COM6 tty\n"
                        "COM7 replay \"never closed\n"
                        "COM3 replay again.nmea\n");
    const auto ports = ce::serial::read_ports();
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_EQ(ports[0].index, 3u);
    EXPECT_EQ(ports[0].kind, ce::serial::PortBinding::Kind::Tty);
    EXPECT_EQ(ports[0].target, fs::path("/dev/ttyUSB0"));
    EXPECT_EQ(ports[0].description, u"GPS receiver (USB)");
    EXPECT_EQ(ports[1].index, 5u);
    EXPECT_EQ(ports[1].kind, ce::serial::PortBinding::Kind::Replay);
    // A relative target is resolved against the device folder, while the absolute /dev/ttyUSB0
    // above stays as written.
    EXPECT_EQ(ports[1].target, dev.folder() / "logs/my drive.nmea") << "from the device folder";
    // The COM5 line gives no description, so the default text stands in.
    EXPECT_EQ(ports[1].description, u"Serial port");
}

// The port list's descriptions of COM1: to COM9: ("" for a port not in the list). Other devices
// of the process may be listed too.
std::vector<std::u16string> listed() {
    // Ten slots let the port number serve as the index, with slot 0 unused. The range check in the
    // loop keeps other ports from writing outside the vector.
    std::vector<std::u16string> desc(10);
    wce_port_rec list[16];
    const int n = wce_find_gps_port(list, 16);
    for (int i = 1; i < n; ++i)
        if (list[i].port >= 1 && list[i].port <= 9)
            desc[list[i].port] = list[i].desc;
    return desc;
}

TEST_F(Serial, PortsAreInThePortListWhileTheyAreUp) {
    write_file("drive.nmea", "$GPGLL*00\r\n");
    dev.set_ports("COM3 tty /dev/ttyUSB0 USB GPS receiver\n"
                  "COM5 replay drive.nmea GPS replay\n");
    // Neither port has been opened yet: a binding is listed as soon as it is loaded.
    auto desc = listed();
    EXPECT_EQ(desc[3], u"USB GPS receiver");
    EXPECT_EQ(desc[5], u"GPS replay");

    // Loading again replaces them; unloading takes them down.
    dev.set_ports("COM5 replay drive.nmea Another replay\n");
    desc = listed();
    EXPECT_EQ(desc[3], u"");
    EXPECT_EQ(desc[5], u"Another replay");
    ce::serial::unload_ports();
    EXPECT_EQ(listed()[5], u"");
    // With its driver gone the name no longer exists, so the error is "not found" and not "access
    // denied".
    EXPECT_EQ(open_port(u"COM5:"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(Serial, APortWhoseNameIsTakenIsLeftOut) {
    // An empty driver is enough here, because only the name COM4 has to be occupied before the
    // ports load.
    ce::StreamDriver none;
    HANDLE other = ce::register_device(u"COM", 4, none, 1);
    ASSERT_NE(other, nullptr);
    write_file("ports", "COM4 tty /dev/ttyS0\nCOM6 tty /dev/ttyS1\n");
    // The result counts the ports that came up: COM6 does, and the taken COM4 does not stop it.
    EXPECT_EQ(ce::serial::load_ports(), 1);
    DeregisterDevice(other);
}

// ---------------------------------------------------------------------------------------------
// Replay ports

TEST_F(Serial, ARecordingPlaysAtTheBaudRateOnThePlatformClock) {
    write_file("r.nmea", "# a recording's notes\n$A\r\n#more notes\nBCDEFGHIJ");
    dev.set_ports("COM5 replay r.nmea\n");
    HANDLE h = open_port(u"COM5:");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    at_once(h);
    set_baud(h, 1200); // 120 bytes a second: one every 8.33 ms
    EXPECT_EQ(read_now(h), "");
    ce::clock::advance(25);
    // Bytes fall due at 8.33, 16.67 and 25 ms, so exactly three have arrived.
    EXPECT_EQ(read_now(h), "$A\r");
    COMSTAT stat{};
    ce::clock::advance(17);
    ASSERT_TRUE(ClearCommError(h, nullptr, &stat));
    // At 42 ms five bytes are due (42 x 0.12 = 5.04) and three were read. ClearCommError only
    // counts the waiting bytes; the next read still gets them.
    EXPECT_EQ(stat.cbInQue, 2u);
    ce::clock::advance(10000);
    EXPECT_EQ(read_now(h), "\nBCDEFGHIJ") << "comment lines left out";
    ce::clock::advance(10000);
    EXPECT_EQ(read_now(h), "") << "then silence";
    CloseHandle(h);
}

TEST_F(Serial, ANewRateCountsFromWhenItIsSetAndAPurgeDropsWhatHasArrived) {
    write_file("r.bin", std::string(1000, 'x'));
    dev.set_ports("COM5 replay r.bin\n");
    HANDLE h = open_port(u"COM5:");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    at_once(h);
    set_baud(h, 1200);
    ce::clock::advance(50);
    // 50 ms at 120 bytes a second make 6 bytes.
    EXPECT_EQ(read_now(h).size(), 6u);
    set_baud(h, 9600); // 960 bytes a second
    ce::clock::advance(10);
    // 10 ms at 960 bytes a second make 9.6, so 9 whole bytes. Had the new rate been applied from
    // the opening, 57 bytes would be due by now and this read would return 51.
    EXPECT_EQ(read_now(h).size(), 9u);
    ce::clock::advance(100);
    // About 96 more bytes have arrived by now, and the purge drops them unread.
    ASSERT_TRUE(PurgeComm(h, PURGE_RXCLEAR));
    EXPECT_EQ(read_now(h), "");
    ce::clock::advance(5);
    const auto after = read_now(h).size(); // 4.8 byte times
    // The range allows for the part of a byte already under way at the purge: 4.8 byte times hold
    // four or five arrivals depending on where the count begins.
    EXPECT_GE(after, 4u);
    EXPECT_LE(after, 5u);
    CloseHandle(h);
}

TEST_F(Serial, ReadsWaitOnThePlatformClock) {
    write_file("r.nmea", "0123456789");
    dev.set_ports("COM5 replay r.nmea\n");
    struct Case {
        const char *name;
        // The first three values govern reads: the interval between bytes, a multiplier per
        // requested byte and a constant. {0, 50, 0} with a count of 2 thus allows 100 ms, but the
        // second byte completes the read at 67.
        COMMTIMEOUTS t;
        DWORD count;
        std::uint64_t first_ms; // the clock advanced before the read (the recording plays on)
        std::string expect;
        // Times are whole milliseconds, so the first byte, due at 33.3 ms, is seen at 34. In the
        // interval case the read starts at 40 ms with "0" waiting; the next byte is due 26.7 ms
        // later, so the 20 ms interval ends first.
        std::uint64_t lo, hi; // when the read returns, virtual ms from its start
    } cases[] = {
        // At 300 baud byte k arrives at (k + 1) x 33.3 ms.
        {"what has arrived, else a byte within 1 ms",
         {MAXDWORD, MAXDWORD, 1, 0, 0},
         128,
         0,
         "",
         1,
         1},
        {"what has arrived, at once", {MAXDWORD, MAXDWORD, 1, 0, 0}, 128, 70, "01", 0, 0},
        {"waits for the first byte", {MAXDWORD, MAXDWORD, 200, 0, 0}, 128, 0, "0", 34, 34},
        {"count or total time", {0, 0, 100, 0, 0}, 8, 0, "012", 100, 100},
        {"count complete", {0, 50, 0, 0, 0}, 2, 0, "01", 67, 67},
        {"no time-outs: the count", {0, 0, 0, 0, 0}, 5, 0, "01234", 167, 167},
        {"interval between bytes", {20, 0, 0, 0, 0}, 5, 40, "0", 20, 20},
        {"silence after the recording", {0, 0, 500, 0, 0}, 20, 400, "0123456789", 500, 500},
    };
    for (const Case &c : cases) {
        // Opening the port again starts the recording from its first byte, which the expected
        // texts depend on.
        HANDLE h = open_port(u"COM5:");
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        set_baud(h, 300);
        // The table entry is const and SetCommTimeouts takes a plain pointer, hence the copy.
        COMMTIMEOUTS t = c.t;
        ASSERT_TRUE(SetCommTimeouts(h, &t));
        ce::clock::advance(c.first_ms);
        std::string got(c.count, '\0');
        DWORD n = 0;
        BOOL ok = FALSE;
        // A read that has to wait ends only when the platform clock moves, so it runs under
        // run_on_clock, whose result is checked against the case's limits.
        const auto took =
            run_on_clock([&] { ok = ReadFile(h, got.data(), c.count, &n, nullptr); }, 1);
        got.resize(n);
        EXPECT_TRUE(ok) << c.name;
        EXPECT_EQ(got, c.expect) << c.name;
        EXPECT_GE(took, c.lo) << c.name;
        EXPECT_LE(took, c.hi) << c.name;
        CloseHandle(h);
    }
}

TEST_F(Serial, SettingsThePortsCannotDoAreRefused) {
    write_file("r.nmea", "x");
    dev.set_ports("COM5 replay r.nmea\n");
    HANDLE h = open_port(u"COM5:");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    set_baud(h, 4800);
    struct Case {
        const char *name;
        // A plain function pointer is enough, since the lambdas capture nothing.
        void (*change)(DCB &);
    } cases[] = {
        {"a rate termios lacks", [](DCB &d) { d.BaudRate = CBR_14400; }},
        {"no rate", [](DCB &d) { d.BaudRate = 0; }},
        {"nine data bits", [](DCB &d) { d.ByteSize = 9; }},
        {"an unknown parity", [](DCB &d) { d.Parity = 5; }},
        {"one and a half stop bits of 8 data bits", [](DCB &d) { d.StopBits = ONE5STOPBITS; }},
    };
    for (const Case &c : cases) {
        // Starting from the port's current state leaves one bad field per case, so the refusal can
        // only be due to that field.
        DCB d{};
        ASSERT_TRUE(GetCommState(h, &d));
        c.change(d);
        EXPECT_FALSE(SetCommState(h, &d)) << c.name;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << c.name;
        // Reads the state back to show that a refused call changed nothing, not even the fields
        // that were acceptable.
        ASSERT_TRUE(GetCommState(h, &d));
        EXPECT_EQ(d.BaudRate, 4800u) << c.name << ": the port keeps its state";
        EXPECT_EQ(d.ByteSize, 8);
    }
    CloseHandle(h);
}

TEST_F(Serial, AnOpenPortIsExclusiveAlsoAcrossTheDevicesProcesses) {
    write_file("r.nmea", "x");
    dev.set_ports("COM5 replay r.nmea\n");
    HANDLE h = open_port(u"COM5:");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(open_port(u"COM5:"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

    // The other process: a program of its own on the same device folder.
    const std::string dir = dev.folder().string();
    // The arguments are built before the fork, so the child has nothing left to do but execve.
    // `dir` has to outlive the call, since argv points into it.
    const char *argv[] = {CE_PEER_PATH, "port", dir.c_str(), nullptr};
    // This replaces the whole environment: the peer inherits no variable from the test run.
    const char *envp[] = {"ASAN_OPTIONS=detect_leaks=0", nullptr};
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // execve returns only on failure. _exit then ends the child without running the test
        // program's exit handlers, and 127 fails the status check below.
        execve(CE_PEER_PATH, const_cast<char *const *>(argv), const_cast<char *const *>(envp));
        _exit(127);
    }
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other process got in";

    CloseHandle(h);
    h = open_port(u"COM5:");
    EXPECT_NE(h, INVALID_HANDLE_VALUE) << "free again once closed";
    CloseHandle(h);
}

// ---------------------------------------------------------------------------------------------
// Host serial devices (a pseudo-terminal here)

TEST_F(Serial, ATerminalCarriesBytesBothWaysAtTheRateTheProgramSets) {
    // The peer's terminal appears as gps0 in the device folder, which is where the relative target
    // of COM4 leads.
    SerialPeer peer(4800, dev.folder() / "gps0");
    dev.set_ports("COM4 tty gps0 USB GPS receiver\n");
    HANDLE h = open_port(u"COM4:");
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    at_once(h);
    set_baud(h, 4800);
    EXPECT_EQ(peer.program_baud(), 4800u);

    peer.play("$GPGLL,4916.45,N*00\r\n");
    ce::clock::advance(100);
    // The sentence is 21 bytes long and takes about 44 ms at 480 bytes a second, so the 100 ms
    // advanced cover it.
    EXPECT_EQ(read_host(h, 21), "$GPGLL,4916.45,N*00\r\n");
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(h, "\x10\x0A\x02", 3, &written, nullptr));
    EXPECT_EQ(written, 3u);
    ce::clock::advance(20);
    // Three bytes need 6.25 ms of platform time, but the host still has to carry them to the peer,
    // so this polls in real time.
    tessel::test::wait_until([&] { return peer.received().size() >= 3; });
    EXPECT_EQ(peer.received(), "\x10\x0A\x02");

    // At another rate the receiver's bytes arrive garbled.
    set_baud(h, 9600);
    peer.play("$GPGLL,4916.45,N*00\r\n");
    ce::clock::advance(100);
    // read_now is used because there is no known count to wait for once the rates differ. An empty
    // read would pass as well; the peer's garbled count below is what shows the mismatch.
    EXPECT_NE(read_now(h), "$GPGLL,4916.45,N*00\r\n");
    EXPECT_GT(peer.garbled(), 0u);
    CloseHandle(h);
}

TEST_F(Serial, AHangUpFailsTheReadAndTheDeviceOpensAgainWhenItReturns) {
    SerialPeer peer(4800, dev.folder() / "gps0");
    dev.set_ports("COM4 tty gps0\n");
    HANDLE h = open_port(u"COM4:");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    at_once(h);
    peer.unplug();
    char b[8];
    DWORD n = 0;
    // A hang-up has to fail the read: success with 0 bytes would look just like a quiet line to
    // the program.
    EXPECT_FALSE(ReadFile(h, b, sizeof b, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_DEV_NOT_EXIST);
    CloseHandle(h);

    EXPECT_EQ(open_port(u"COM4:"), INVALID_HANDLE_VALUE) << "unplugged";
    // An unplugged device reports "not found", unlike a port in use, which reports "access
    // denied".
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    peer.plug_in();
    h = open_port(u"COM4:");
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
}

TEST_F(Serial, ATargetThatIsNoTerminalIsRefused) {
    write_file("plain.txt", "not a terminal");
    dev.set_ports("COM4 tty plain.txt\n");
    EXPECT_EQ(open_port(u"COM4:"), INVALID_HANDLE_VALUE);
    // The file exists, so the error differs from that of an unplugged device.
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
}

} // namespace
