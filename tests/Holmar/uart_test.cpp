#include "holmar_fixture.h"

namespace tessel::test {
namespace {

struct BaudCase {
    DWORD rate;
    UINT16 divisor; // 0: refused
};

TEST_F(CardTest, BaudRatesSetTheDivisorOrAreRefused) {
    const BaudCase cases[] = {
        {50, 2307}, {75, 1538},  {110, 1049}, {135, 858}, {150, 769}, {300, 384}, {600, 192},
        {1200, 96}, {1800, 64},  {2000, 58},  {2400, 48}, {3600, 32}, {4800, 24}, {7200, 16},
        {9600, 12}, {12800, 9},  {14400, 8},  {19200, 6}, {23040, 5}, {28800, 4}, {38400, 3},
        {57600, 2}, {115200, 1}, {250000, 0}, {0, 0},     {9601, 0},
    };
    insert_and_open();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.rate);
        const UINT16 before = ce::card::divisor();
        set_dcb([&](DCB &d) { d.BaudRate = c.rate; }, c.divisor != 0);
        if (c.divisor) {
            EXPECT_EQ(ce::card::divisor(), c.divisor);
        } else {
            EXPECT_EQ(GetLastError(), 87u);
            EXPECT_EQ(ce::card::divisor(), before);
        }
    }
}

struct LineCase {
    BYTE size, parity, stop;
    BYTE lcr; // 0xFF: refused
};

TEST_F(CardTest, LineSettingsSetTheLineControlBits) {
    const LineCase cases[] = {
        {8, NOPARITY, ONESTOPBIT, 0x03},    {7, EVENPARITY, ONESTOPBIT, 0x1A},
        {5, ODDPARITY, TWOSTOPBITS, 0x0C},  {6, MARKPARITY, ONE5STOPBITS, 0x2D},
        {8, SPACEPARITY, ONESTOPBIT, 0x3B}, {9, NOPARITY, ONESTOPBIT, 0xFF},
        {8, 5, ONESTOPBIT, 0xFF},           {8, NOPARITY, 3, 0xFF},
    };
    insert_and_open();
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.size) << int(c.parity) << int(c.stop));
        set_dcb(
            [&](DCB &d) {
                d.ByteSize = c.size;
                d.Parity = c.parity;
                d.StopBits = c.stop;
            },
            c.lcr != 0xFF);
        if (c.lcr != 0xFF) {
            EXPECT_EQ(ce::card::line_control(), c.lcr);
        }
    }
}

TEST_F(CardTest, TransmitFillsTheFifoSixteenBytesAtATime) {
    insert_and_open();
    std::string data;
    for (int i = 0; i < 100; ++i)
        data += static_cast<char>('A' + i % 26);
    EXPECT_EQ(write(data), 100u);
    pass(20);
    EXPECT_EQ(ce::card::sent(), data);
    EXPECT_LE(ce::card::largest_burst(), 16u);
    EXPECT_GE(ce::card::largest_burst(), 8u);
}

// No modem line is ever active on this card: output under CTS flow control never leaves.
TEST_F(CardTest, CtsFlowStopsOutput) {
    insert_and_open();
    set_dcb([](DCB &d) { d.fOutxCtsFlow = 1; });
    set_timeouts({MAXDWORD, 0, 0, 0, 300});
    EXPECT_EQ(write("held"), 0u);
    COMSTAT st{};
    ASSERT_TRUE(ClearCommError(port_, nullptr, &st));
    EXPECT_TRUE(st.fCtsHold);
    pass(50);
    EXPECT_EQ(ce::card::sent(), "");
}

struct LineErrorCase {
    const char *name;
    BYTE lsr;
    DWORD event, error;
};

TEST_F(CardTest, LineErrorsBecomeCommEventsAndErrors) {
    const LineErrorCase cases[] = {
        {"parity", 0x04, EV_ERR, CE_RXPARITY},
        {"framing", 0x08, EV_ERR, CE_FRAME},
        {"break", 0x10, EV_BREAK, 0},
        {"overrun", 0x02, EV_ERR, CE_OVERRUN},
    };
    insert_and_open();
    set_timeouts({MAXDWORD, 0, 0, 0, 0});
    ASSERT_TRUE(SetCommMask(port_, EV_ERR | EV_BREAK));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        DWORD mask = 0;
        HANDLE t = start([&] { WaitCommEvent(port_, &mask, nullptr); });
        EXPECT_TRUE(finish(
            t,
            [&](std::uint64_t ms) {
                if (ms == 10) {
                    ce::card::inject_line_error(c.lsr);
                    ce::card::feed("e");
                }
            },
            200));
        EXPECT_EQ(mask, c.event);
        DWORD errors = 0;
        ASSERT_TRUE(ClearCommError(port_, &errors, nullptr));
        EXPECT_EQ(errors, c.error);
        read(4);
    }
}

// While the port is closed the UART raises no interrupts: bytes beyond its 16-byte FIFO are lost
// as overruns.
TEST_F(CardTest, FullFifoOverruns) {
    insert_and_open();
    close_port();
    ce::card::feed(std::string(40, 'x'));
    pass(100);
    EXPECT_EQ(ce::card::overruns(), 24u);
}

// At 115200 baud more bytes arrive in a millisecond than the FIFO's trigger level; bytes left
// in the FIFO when the receive ring wraps must still be taken before the FIFO fills.
TEST_F(CardTest, FullSpeedLosesNoByteAcrossRingWraps) {
    insert_and_open();
    set_dcb([](DCB &d) { d.BaudRate = 115200; });
    set_timeouts({MAXDWORD, 0, 0, 0, 0});
    std::string bytes(11520, '\0'); // a second of the line, five and a half rings
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>('A' + i % 26);
    ce::card::feed(bytes);
    std::string got;
    for (int step = 0; step < 150 && got.size() < bytes.size(); ++step) {
        pass(10);
        got += read(4096);
    }
    EXPECT_EQ(ce::card::overruns(), 0u);
    EXPECT_TRUE(got == bytes) << got.size() << " bytes";
}

// Card after card, the driver hears its line: each insertion's interrupt is served (the
// interrupt thread outlives a card), and a card that is out has none served.
TEST_F(CardTest, EachInsertionHasItsInterruptsServed) {
    for (int round = 0; round < 3; ++round) {
        insert_and_open();
        set_timeouts({MAXDWORD, 0, 0, 0, 0});
        const unsigned before = ce::card::interrupts();
        ce::card::feed("abc");
        std::string got;
        for (int step = 0; step < 50 && got.size() < 3; ++step) {
            pass(10);
            got += read(16);
        }
        EXPECT_EQ(got, "abc") << round;
        EXPECT_GT(ce::card::interrupts(), before) << round;
        close_port();
        remove_card();
        const unsigned out = ce::card::interrupts();
        pass(50);
        EXPECT_EQ(ce::card::interrupts(), out) << round;
    }
}

} // namespace
} // namespace tessel::test
