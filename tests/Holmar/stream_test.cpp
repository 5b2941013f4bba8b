#include "holmar_fixture.h"

#include "ce/registry.h"

namespace tessel::test {
namespace {

// The receiver's two packets that the driver sends before the port closes.
const std::string kReceiverOff("\x10\x1C\x02\x00\x00\xD2\x10\x03"
                               "\x10\x2F\x01\x0A\xC6\x10\x03",
                               15);

std::u16string read_text(const char16_t *key_path, const char16_t *name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key_path, 0, 0, &key) != ERROR_SUCCESS)
        return u"<no key>";
    char16_t buf[256] = {};
    DWORD type = 0, size = sizeof buf - 2;
    const LONG rc =
        RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE *>(buf), &size);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS ? std::u16string(buf) : u"<none>";
}

TEST_F(CardTest, InsertionBringsUpThePortAndRemovalTakesItDown) {
    insert_and_open();
    EXPECT_EQ(read_text(u"Drivers\\Active\\01", u"Name"), u"COM1:");
    EXPECT_EQ(read_text(u"Drivers\\Active\\01", u"Key"), kCardKey);
    EXPECT_EQ(read_text(u"Drivers\\Active\\01", u"PnpId"), kCardPnp);
    // The driver starts the card with the receiver off and the NAND chip deselected; the open
    // switches the receiver on at 9600 baud.
    ASSERT_FALSE(ce::card::control_writes().empty());
    EXPECT_EQ(ce::card::control_writes().front().value, 9);
    EXPECT_EQ(ce::card::control_register() & 0x08, 0);
    EXPECT_EQ(ce::card::divisor(), 12);
    EXPECT_EQ(ce::card::line_control(), 0x03);

    close_port();
    EXPECT_EQ(ce::card::sent(), kReceiverOff);
    EXPECT_EQ(ce::card::control_register() & 0x08, 0x08);
    remove_card();
    EXPECT_EQ(read_text(u"Drivers\\Active\\01", u"Name"), u"<no key>");
    EXPECT_EQ(CreateFileW(u"COM1:", kReadWrite, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
}

} // namespace
} // namespace tessel::test

namespace tessel::test {
namespace {

struct ReadCase {
    const char *name;
    COMMTIMEOUTS timeouts;
    const char *bytes; // in the ring as the read starts
    DWORD count;
    std::size_t got;
    std::uint64_t min_ms, max_ms;
};

TEST_F(CardTest, ReadTimeouts) {
    const ReadCase cases[] = {
        {"interval MAXDWORD alone returns at once", {MAXDWORD, 0, 0, 0, 0}, "", 10, 0, 0, 0},
        {"defaults on a silent port end after the total",
         {250, 10, 100, 0, 0},
         "",
         10,
         0,
         200,
         210},
        {"the interval runs after the first byte", {50, 0, 0, 0, 0}, "abc", 10, 3, 50, 70},
        {"one byte is enough with both MAXDWORD",
         {MAXDWORD, MAXDWORD, 500, 0, 0},
         "x",
         4,
         1,
         0,
         20},
        {"both MAXDWORD on silence wait the constant",
         {MAXDWORD, MAXDWORD, 300, 0, 0},
         "",
         4,
         0,
         300,
         310},
        {"a full read returns at once", {250, 10, 100, 0, 0}, "abcd", 4, 4, 0, 20},
    };
    insert_and_open();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        set_timeouts(c.timeouts);
        // The bytes are in before the read starts: a read that waits without limit would hold
        // the clock.
        ce::card::feed(c.bytes);
        pass(10);
        std::uint64_t took = 0;
        const std::string got = read(c.count, &took);
        EXPECT_EQ(got.size(), c.got);
        EXPECT_GE(took, c.min_ms);
        EXPECT_LE(took, c.max_ms);
        pass(50);
        PurgeComm(port_, PURGE_RXCLEAR);
    }
}

// A total of 2^32 ms or more (multiplier x count + constant) waits without limit; a 32-bit sum
// would wrap to a short wait.
TEST_F(CardTest, ReadTotalBeyondThirtyTwoBitsWaitsForTheBytes) {
    insert_and_open();
    set_timeouts({0, 0x80000000u, 100, 0, 0});
    std::string buf(2, '\0');
    DWORD got = 0;
    HANDLE t = start([&] { ReadFile(port_, buf.data(), 2, &got, nullptr); });
    EXPECT_TRUE(finish(t, [](std::uint64_t ms) {
        if (ms == 500)
            ce::card::feed("ok");
    }));
    EXPECT_EQ(got, 2u);
    EXPECT_EQ(buf, "ok");
}

struct FlowCase {
    const char *name;
    bool rts; // RTS handshake, else DTR handshake
    BYTE mcr_bit;
};

// Under a hardware handshake the line drops when a byte leaves the 2048-byte ring more than
// three quarters full (the 1537th byte) and rises once a read leaves it below half.
TEST_F(CardTest, HandshakeLineDropsAtThreeQuartersAndRisesBelowHalf) {
    const FlowCase cases[] = {{"RTS", true, 0x02}, {"DTR", false, 0x01}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        insert_and_open();
        set_dcb([&](DCB &d) {
            if (c.rts)
                d.fRtsControl = RTS_CONTROL_HANDSHAKE;
            else
                d.fDtrControl = DTR_CONTROL_HANDSHAKE;
        });
        EXPECT_TRUE(ce::card::modem_control() & c.mcr_bit);
        ce::card::feed(std::string(1536, 'a'));
        pass(1700);
        EXPECT_TRUE(ce::card::modem_control() & c.mcr_bit) << "up at 1536 bytes";
        ce::card::feed("b");
        // The byte reaches the ring at the driver's next receive interrupt.
        bool down = false;
        for (int step = 0; step < 20 && !down; ++step) {
            pass(10);
            down = !(ce::card::modem_control() & c.mcr_bit);
        }
        EXPECT_TRUE(down) << "down at 1537 bytes";
        EXPECT_EQ(ce::card::overruns(), 0u);
        set_timeouts({MAXDWORD, 0, 0, 0, 0});
        EXPECT_EQ(read(512).size(), 512u);
        EXPECT_FALSE(ce::card::modem_control() & c.mcr_bit) << "still down at 1025 bytes";
        EXPECT_EQ(read(2).size(), 2u);
        EXPECT_TRUE(ce::card::modem_control() & c.mcr_bit) << "up again at 1023 bytes";
        close_port();
        remove_card();
    }
}

// With input XON/XOFF the driver sends XOFF when the free room reaches the XOFF limit and XON
// once a read has made room again; XON and XOFF from the far end hold and release output.
TEST_F(CardTest, SoftwareFlowControl) {
    insert_and_open();
    set_dcb([](DCB &d) {
        d.fInX = 1;
        d.XoffLim = 128;
    });
    ce::card::feed(std::string(1900, 'a'));
    pass(2100);
    EXPECT_EQ(ce::card::sent().find('\x13'), std::string::npos);
    ce::card::feed(std::string(30, 'a'));
    pass(60);
    EXPECT_EQ(ce::card::sent().find('\x13'), 0u) << "XOFF at 128 bytes of room";
    COMSTAT st{};
    DWORD errors = 0;
    ASSERT_TRUE(ClearCommError(port_, &errors, &st));
    EXPECT_TRUE(st.fXoffSent);
    set_timeouts({MAXDWORD, 0, 0, 0, 0});
    read(100);
    pass(10);
    EXPECT_EQ(ce::card::sent(), "\x13\x11");

    // Output: XOFF from the far end holds what is written, XON lets it go.
    set_dcb([](DCB &d) {
        d.fInX = 0;
        d.fOutX = 1;
    });
    set_timeouts({MAXDWORD, 0, 0, 0, 200});
    ce::card::feed("\x13");
    pass(10);
    EXPECT_EQ(write("held"), 0u);
    ce::card::feed("\x11");
    pass(10);
    EXPECT_EQ(write("free"), 4u);
    EXPECT_EQ(ce::card::sent().substr(2), "free");
}

TEST_F(CardTest, PurgeEmptiesTheRingAndAbortsARead) {
    insert_and_open();
    ce::card::feed("abcdef");
    pass(20);
    COMSTAT st{};
    ASSERT_TRUE(ClearCommError(port_, nullptr, &st));
    EXPECT_EQ(st.cbInQue, 6u);
    ASSERT_TRUE(PurgeComm(port_, PURGE_RXCLEAR));
    ASSERT_TRUE(ClearCommError(port_, nullptr, &st));
    EXPECT_EQ(st.cbInQue, 0u);

    set_timeouts({0, 0, 0, 0, 0}); // waits without limit
    DWORD got = 1;
    char buf[4];
    HANDLE t = start([&] { ReadFile(port_, buf, 4, &got, nullptr); });
    // Purged until the read ends: a purge before the read has begun does not count.
    EXPECT_TRUE(finish(
        t, [&](std::uint64_t) { PurgeComm(port_, PURGE_RXABORT); }, 100));
    EXPECT_EQ(got, 0u);
}

// Opens without read or write access may use the six codes marked for any access; a second open
// with read access is refused; a short buffer is refused.
TEST_F(CardTest, AccessAndBufferChecks) {
    insert_and_open();
    HANDLE second = open(GENERIC_READ);
    const DWORD second_error = GetLastError();
    EXPECT_EQ(second, INVALID_HANDLE_VALUE);
    EXPECT_EQ(second_error, 12u);

    HANDLE query = open(0);
    ASSERT_NE(query, INVALID_HANDLE_VALUE);
    DWORD mask = 0;
    COMMTIMEOUTS t{};
    COMMPROP props{};
    DWORD modem = 0xFF;
    EXPECT_TRUE(SetCommMask(query, EV_RXCHAR));
    EXPECT_TRUE(GetCommMask(query, &mask));
    EXPECT_EQ(mask, EV_RXCHAR);
    EXPECT_TRUE(GetCommTimeouts(query, &t));
    EXPECT_EQ(t.ReadIntervalTimeout, 250u);
    EXPECT_TRUE(GetCommProperties(query, &props));
    EXPECT_EQ(props.dwMaxBaud, 0x20000u);
    EXPECT_EQ(props.dwSettableBaud, 0x1007FFFBu);
    EXPECT_TRUE(GetCommModemStatus(query, &modem));
    EXPECT_EQ(modem, 0u);
    DCB dcb{};
    EXPECT_FALSE(GetCommState(query, &dcb));
    EXPECT_EQ(GetLastError(), 12u);
    DWORD n = 0;
    EXPECT_FALSE(ReadFile(query, &dcb, 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), 12u);
    close(query);

    struct Short {
        DWORD code;
        DWORD in, out;
    };
    const Short shorts[] = {
        {IOCTL_SERIAL_SET_WAIT_MASK, 3, 0},
        {IOCTL_SERIAL_GET_WAIT_MASK, 0, 3},
        {IOCTL_SERIAL_WAIT_ON_MASK, 0, 3},
        {IOCTL_SERIAL_GET_COMMSTATUS, 0, 15},
        {IOCTL_SERIAL_GET_MODEMSTATUS, 0, 3},
        {IOCTL_SERIAL_GET_PROPERTIES, 0, 63},
        {IOCTL_SERIAL_SET_TIMEOUTS, 19, 0},
        {IOCTL_SERIAL_GET_TIMEOUTS, 0, 19},
        {IOCTL_SERIAL_PURGE, 3, 0},
        {IOCTL_SERIAL_SET_QUEUE_SIZE, 7, 0},
        {IOCTL_SERIAL_IMMEDIATE_CHAR, 0, 0},
        {IOCTL_SERIAL_GET_DCB, 0, 27},
        {IOCTL_SERIAL_SET_DCB, 27, 0},
        {IOCTL_CARD_GPS_MODE, 0, 0},
        {IOCTL_CARD_GPS_RESET, 0, 0},
        {IOCTL_CARD_NAND_ID, 0, 7},
        {IOCTL_CARD_RGN_READ, 12, 4},
        {IOCTL_CARD_RGN_SIZE, 1, 3},
        {0x1B0FFC, 0, 0}, // a code nobody serves
    };
    BYTE in[64] = {}, out[64] = {};
    for (const auto &s : shorts) {
        SCOPED_TRACE(s.code);
        DWORD got = 77;
        EXPECT_FALSE(DeviceIoControl(port_, s.code, s.in ? in : nullptr, s.in,
                                     s.out ? out : nullptr, s.out, &got, nullptr));
        EXPECT_EQ(GetLastError(), 87u);
        EXPECT_EQ(got, 0u);
    }
}

TEST_F(CardTest, SetMaskWakesAWaiterWithMaskZeroAndEventsReachIt) {
    insert_and_open();
    ASSERT_TRUE(SetCommMask(port_, EV_RXCHAR));
    DWORD mask = 99;
    BOOL ok = FALSE;
    HANDLE t = start([&] { ok = WaitCommEvent(port_, &mask, nullptr); });
    ASSERT_TRUE(SetCommMask(port_, EV_RXCHAR | EV_ERR));
    EXPECT_TRUE(finish(t, {}, 100));
    EXPECT_TRUE(ok);
    EXPECT_EQ(mask, 0u);

    t = start([&] { ok = WaitCommEvent(port_, &mask, nullptr); });
    EXPECT_TRUE(finish(t, [](std::uint64_t ms) {
        if (ms == 20)
            ce::card::feed("z");
    }));
    EXPECT_TRUE(ok);
    EXPECT_EQ(mask, EV_RXCHAR);

    ASSERT_TRUE(SetCommMask(port_, 0));
    EXPECT_FALSE(WaitCommEvent(port_, &mask, nullptr));
    EXPECT_EQ(GetLastError(), 87u);
}

TEST_F(CardTest, RemovalEndsABlockedReadAndReinsertionBringsThePortBack) {
    insert_and_open();
    set_timeouts({0, 0, 0, 0, 0});
    char buf[8];
    DWORD got = 0;
    BOOL ok = TRUE;
    DWORD error = 0;
    HANDLE t = start([&] {
        ok = ReadFile(port_, buf, sizeof buf, &got, nullptr);
        error = GetLastError();
    });
    remove_card();
    EXPECT_TRUE(finish(t, {}, 100));
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, 6u);
    EXPECT_FALSE(ReadFile(port_, buf, 1, &got, nullptr));
    CloseHandle(port_);
    port_ = INVALID_HANDLE_VALUE;

    insert_and_open();
    ce::card::feed("hi");
    set_timeouts({MAXDWORD, MAXDWORD, 100, 0, 0});
    pass(10);
    EXPECT_EQ(read(2), "hi");
}

// The last close switches the receiver off with two packets, unless it is already off.
TEST_F(CardTest, ReceiverPowerAndResetLines) {
    insert_and_open();
    BYTE off = 0;
    run_on_clock([&] {
        EXPECT_TRUE(
            DeviceIoControl(port_, IOCTL_CARD_GPS_MODE, &off, 1, nullptr, 0, nullptr, nullptr));
    });
    EXPECT_EQ(ce::card::sent(), kReceiverOff);
    EXPECT_EQ(ce::card::control_register() & 0x08, 0x08);
    EXPECT_TRUE(ce::card::line_control() & 0x40) << "break set";

    BYTE ms = 10;
    run_on_clock([&] {
        EXPECT_TRUE(
            DeviceIoControl(port_, IOCTL_CARD_GPS_RESET, &ms, 1, nullptr, 0, nullptr, nullptr));
    });
    const auto writes = ce::card::control_writes();
    ASSERT_GE(writes.size(), 2u);
    const auto &set = writes[writes.size() - 2], &clear = writes.back();
    EXPECT_TRUE(set.value & 0x10);
    EXPECT_FALSE(clear.value & 0x10);
    EXPECT_EQ(clear.ms - set.ms, 10u);

    close_port();
    EXPECT_EQ(ce::card::sent(), kReceiverOff) << "sent once only";

    // Switched on again, the receiver gets its packets at the last close.
    port_ = open(kReadWrite);
    BYTE on = 1;
    run_on_clock([&] {
        EXPECT_TRUE(
            DeviceIoControl(port_, IOCTL_CARD_GPS_MODE, &on, 1, nullptr, 0, nullptr, nullptr));
    });
    EXPECT_EQ(ce::card::control_register() & 0x08, 0);
    close_port();
    EXPECT_EQ(ce::card::sent(), kReceiverOff + kReceiverOff);
}

// Until the flash layer is in, the NAND codes report the flash missing.
TEST_F(CardTest, NandCodesReportNoFlash) {
    insert_and_open();
    BYTE read_in[8] = {0, 0, 0, 0, 25, 0, 0, 0};
    BYTE out[16];
    DWORD got = 5;
    EXPECT_FALSE(DeviceIoControl(port_, IOCTL_CARD_RGN_READ, read_in, 8, out, 16, &got, nullptr));
    EXPECT_EQ(GetLastError(), 30u);
    EXPECT_EQ(got, 0u);
    BYTE region = 3;
    EXPECT_FALSE(DeviceIoControl(port_, IOCTL_CARD_RGN_SIZE, &region, 1, out, 4, &got, nullptr));
    EXPECT_EQ(GetLastError(), 31u);
}

} // namespace
} // namespace tessel::test

namespace tessel::test {
namespace {

TEST_F(CardTest, CloseEndsABlockedRead) {
    insert_and_open();
    set_timeouts({0, 0, 0, 0, 0});
    char buf[8];
    DWORD got = 0;
    BOOL ok = TRUE;
    DWORD error = 0;
    HANDLE reader = start([&] {
        ok = ReadFile(port_, buf, sizeof buf, &got, nullptr);
        error = GetLastError();
    });
    HANDLE port = std::exchange(port_, INVALID_HANDLE_VALUE);
    HANDLE closer = start([port] { CloseHandle(port); });
    EXPECT_TRUE(finish(closer, {}, 5000));
    EXPECT_TRUE(finish(reader, {}, 100));
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, 6u);
}

// Every byte posts an event; a waiter that takes its events and waits again misses none, also
// when one arrives between the two.
TEST_F(CardTest, NoCommEventIsLostBetweenTakeAndWait) {
    insert_and_open();
    ASSERT_TRUE(SetCommMask(port_, EV_RXCHAR));
    set_timeouts({MAXDWORD, 0, 0, 0, 0});
    int woken = 0;
    HANDLE waiter = start([&] {
        char buf[64];
        DWORD n = 0;
        for (DWORD mask = 0; woken < 20 && WaitCommEvent(port_, &mask, nullptr);) {
            if (mask & EV_RXCHAR)
                ++woken;
            ReadFile(port_, buf, sizeof buf, &n, nullptr);
        }
    });
    EXPECT_TRUE(finish(
        waiter,
        [](std::uint64_t ms) {
            if (ms % 20 == 0)
                ce::card::feed("e");
        },
        2000));
    EXPECT_EQ(woken, 20);
}

// The card goes while bytes stream in and the interrupt callback runs.
TEST_F(CardTest, RemovalDuringInterrupts) {
    insert_and_open();
    set_dcb([](DCB &d) { d.BaudRate = 115200; });
    ce::card::feed(std::string(3000, 'r'));
    pass(50);
    EXPECT_GT(ce::card::interrupts(), 0u);
    remove_card();
    EXPECT_FALSE(ce::card::inserted());
    EXPECT_EQ(ce::card::device_name(), u"");
    CloseHandle(std::exchange(port_, INVALID_HANDLE_VALUE));
}

} // namespace
} // namespace tessel::test
