// The binary packet link against a receiver on a pseudo-terminal: the bytes of frames,
// commands and acknowledgements both ways, frames that are dropped, reports while a command waits,
// and the identification.

#include "PVT/pvt_pkt.h"
#include "ce/clock.h"
#include "support/device/device.h"
#include "support/receiver/serial_peer.h"

#include <gtest/gtest.h>

namespace {

using tessel::test::packet_frame;
using tessel::test::run_on_clock;
using tessel::test::SerialPeer;

// Takes ints so that values above 127 and embedded zeros can be written directly. A plain string
// literal would be cut at its first zero byte.
std::string bytes(std::initializer_list<int> b) {
    std::string s;
    for (int v : b)
        s += static_cast<char>(v);
    return s;
}

// Turns binary data into text, so a failed comparison prints readable bytes. The loop variable is
// unsigned because a signed 0xC3 would widen to FFFFFFC3 and overflow the four-character buffer,
// which holds two digits, a space and the terminator.
std::string hex(const std::string &s) {
    std::string out;
    char buf[4];
    for (unsigned char c : s) {
        std::snprintf(buf, sizeof buf, "%02X ", c);
        out += buf;
    }
    return out;
}

class PacketLink : public ::testing::Test {
protected:
    // The port list must be in place before Open, since it ties COM4, the number the link is built
    // with, to gps0, where the peer sits. A failed Open is fatal here and keeps the test body from
    // running.
    void SetUp() override {
        dev.set_ports("COM4 tty gps0 Bluetooth serial port\n");
        // Any serial interface carries the link; the NMEA one is the one built here.
        ASSERT_TRUE(link.Open());
        link.SetReadWait(PVT_InterfaceSerial::kDefaultReadWait);
    }
    // Runs a step of the link while the clock (and the peer) run.
    template <class F> auto on_clock(F f) {
        // The step must return a default-constructible, assignable value, so void steps don't fit.
        // The elapsed time is discarded; a test that needs it calls run_on_clock itself.
        decltype(f()) result{};
        run_on_clock([&] { result = f(); });
        return result;
    }
    // Lets the peer take what the program wrote.
    void settle() { ce::clock::advance(50); }

    // Declaration order matters: the peer's path is built from dev.folder(), so dev has to be
    // constructed first.
    tessel::test::Device dev;
    SerialPeer peer{9600, dev.folder() / "gps0"};
    PVT_InterfaceNMEA link{4, 9600};
};

TEST_F(PacketLink, CommandsAndAcknowledgementsAreTheseBytes) {
    // The checksum brings id, size, data and itself to zero modulo 256, and a doubled 0x10 counts
    // once. For command 16, 0x0A + 0x02 + 0x10 + 0x00 = 0x1C, which gives 0xE4, while the size
    // stays 2 although three data bytes are on the wire.
    struct Case {
        const char *name;
        bool (*send)(PVT_InterfaceSerial &);
        std::string wire;
    } cases[] = {
        {"command 49", [](PVT_InterfaceSerial &l) { return pvt_pkt_command(l, 49, false); },
         bytes({0x10, 0x0A, 0x02, 0x31, 0x00, 0xC3, 0x10, 0x03})},
        {"command 58", [](PVT_InterfaceSerial &l) { return pvt_pkt_command(l, 58, false); },
         bytes({0x10, 0x0A, 0x02, 0x3A, 0x00, 0xBA, 0x10, 0x03})},
        {"acknowledgement of 51", [](PVT_InterfaceSerial &l) { return pvt_pkt_ack(l, 51); },
         bytes({0x10, 0x06, 0x02, 0x33, 0x00, 0xC5, 0x10, 0x03})},
        {"command 16, doubled",
         [](PVT_InterfaceSerial &l) { return pvt_pkt_command(l, 16, false); },
         bytes({0x10, 0x0A, 0x02, 0x10, 0x10, 0x00, 0xE4, 0x10, 0x03})},
        {"acknowledgement of 16, doubled",
         [](PVT_InterfaceSerial &l) { return pvt_pkt_ack(l, 16); },
         bytes({0x10, 0x06, 0x02, 0x10, 0x10, 0x00, 0xE8, 0x10, 0x03})},
    };
    std::string all;
    // None of these calls waits for a reply, so no answers are scripted and the writes are
    // compared as one continuous stream.
    for (const Case &c : cases) {
        EXPECT_TRUE(c.send(link)) << c.name;
        all += c.wire;
    }
    settle();
    EXPECT_EQ(hex(peer.received()), hex(all));
}

TEST_F(PacketLink, AFrameGoesWithItsDoublingAndWaitsForItsAcknowledgement) {
    // Replies are chosen by the id of the packet sent: 42 is acknowledged by packet 6 naming 42,
    // 43 is refused by packet 21, and 44 gets an acknowledgement that names 45.
    peer.answer(42, packet_frame(6, bytes({42, 0})));
    peer.answer(43, packet_frame(21, bytes({43})));
    peer.answer(44, packet_frame(6, bytes({45, 0})));
    const std::string sixteen = "\x10\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E\x0F";
    pvt_pkt_rec data{42, {0x10, 0x01}};
    // Sixteen data bytes make the size itself 0x10, so the size is doubled as well as the first
    // data byte.
    pvt_pkt_rec size16{42, std::vector<std::uint8_t>(sixteen.begin(), sixteen.end())};
    EXPECT_TRUE(on_clock([&] { return pvt_pkt_send(link, data); }));
    EXPECT_TRUE(on_clock([&] { return pvt_pkt_send(link, size16); }));
    EXPECT_FALSE(on_clock([&] { return pvt_pkt_send(link, pvt_pkt_rec{43, {}}); })) << "refused";
    EXPECT_FALSE(on_clock([&] {
        return pvt_pkt_send(link, pvt_pkt_rec{44, {}});
    })) << "another id acknowledged";
    settle();
    const std::string sent = peer.received();
    // The first frame takes nine bytes, so the second starts at offset 9. Its checksum comes from
    // 0x2A + 0x02 + 0x10 + 0x01 = 0x3D, giving 0xC3.
    EXPECT_EQ(hex(sent.substr(0, 9)), hex(bytes({0x10, 42, 2, 0x10, 0x10, 1, 0xC3, 0x10, 3})));
    EXPECT_EQ(hex(sent.substr(9, 4)), hex(bytes({0x10, 42, 0x10, 0x10}))) << "a size of 16";
    const auto frames = peer.frames();
    // Four sends leave exactly four frames, so neither the refusal nor the wrong acknowledgement
    // causes a resend.
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[1].data, sixteen);
}

TEST_F(PacketLink, FramesAreReceivedAndBadOnesDroppedLeavingTheNextIntact) {
    const std::string good = packet_frame(51, bytes({0x10, 0x20, 0x30}));
    std::string bad_sum = packet_frame(114, "abc");
    // The last two bytes are the DLE and ETX trailer, so the third from the end is the checksum.
    bad_sum[bad_sum.size() - 3] ^= 1;
    std::string bad_trailer = packet_frame(12, "x");
    bad_trailer[bad_trailer.size() - 1] = 0x04;
    // Announces two data bytes, but the 0x10 is followed by 0x41 instead of a second 0x10.
    const std::string broken = bytes({0x10, 12, 2, 0x10, 0x41});
    peer.play(good + "garbage" + good + bad_sum + good + bad_trailer + "\x99" + good + broken +
              good);
    // After a bad start the next frame starts at the next DLE; a bad trailer takes one byte
    // more with it ("\x99"); a broken doubling ends its frame.
    struct Step {
        bool ok;
        int id;
    } expect[] = {{true, 51}, {false, 0}, {true, 51}, {false, 0}, {true, 51},
                  {false, 0}, {true, 51}, {false, 0}, {true, 51}};
    pvt_pkt_rec pkt;
    for (const Step &e : expect) {
        // Cleared each time so that the contents of an earlier good frame can't satisfy the
        // checks.
        pkt = {};
        const bool ok = on_clock([&] { return pvt_pkt_receive(link, &pkt); });
        EXPECT_EQ(ok, e.ok);
        if (e.ok) {
            EXPECT_EQ(pkt.id, e.id);
            EXPECT_EQ(pkt.data, (std::vector<std::uint8_t>{0x10, 0x20, 0x30}));
        }
    }
    EXPECT_EQ(link.InputCount(pvt_input::accepted), 5u);
    EXPECT_EQ(link.InputCount(pvt_input::bad_start), 1u);
    EXPECT_EQ(link.InputCount(pvt_input::bad_checksum), 1u);
    EXPECT_EQ(link.InputCount(pvt_input::bad_trailer), 1u);
    EXPECT_EQ(link.InputCount(pvt_input::bad_doubling), 1u);
}

TEST_F(PacketLink, ReportsWhileACommandWaitsAreDroppedForNoLongerThanTheReadWait) {
    // The two reports come ahead of the acknowledgement, so the waiting command has to pass over
    // both to succeed.
    peer.answer(10, packet_frame(51, std::string(64, '\0')) + packet_frame(114, "sats") +
                        packet_frame(6, bytes({10, 0})));
    EXPECT_TRUE(on_clock([&] { return pvt_pkt_command(link, 49, true); }));

    peer.answer(10, "");
    // Reports keep arriving every 500 while no acknowledgement comes. If each one restarted the
    // wait, the command would not end; the upper bound below allows for one more report interval
    // plus a margin of 100.
    peer.repeat(packet_frame(51, std::string(64, '\0')), 500);
    bool ok = true;
    const auto took = run_on_clock([&] { ok = pvt_pkt_command(link, 49, true); });
    EXPECT_FALSE(ok);
    EXPECT_GE(took, PVT_InterfaceSerial::kDefaultReadWait);
    EXPECT_LE(took, PVT_InterfaceSerial::kDefaultReadWait + 600);
}

TEST_F(PacketLink, AcknowledgementsTooShortForTheirFieldsFail) {
    peer.answer(42, packet_frame(6, ""));
    peer.answer(43, packet_frame(21, ""));
    EXPECT_FALSE(on_clock([&] { return pvt_pkt_send(link, pvt_pkt_rec{42, {1}}); }));
    EXPECT_FALSE(on_clock([&] { return pvt_pkt_send(link, pvt_pkt_rec{43, {1}}); }));
    // A timeout would also return false, so the counter shows that both empty replies were read
    // and rejected for lacking an id.
    EXPECT_EQ(link.InputCount(pvt_input::short_field), 2u);
}

TEST_F(PacketLink, IdentificationKeepsTheCapabilityList) {
    // Each record is a tag followed by a 16-bit value, low byte first: 0x10, 0x27 is 0x2710, or
    // 10000. Ten bytes give three records and leave the 'x' over.
    const std::string caps = bytes({'A', 10, 0, 'P', 0x10, 0x27, 'D', 1, 2, 'x'});
    peer.answer(254, packet_frame(6, bytes({254, 0})) + packet_frame(255, "receiver 3.20") +
                         packet_frame(253, caps));
    pvt_pkt_caps list;
    EXPECT_TRUE(on_clock([&] { return pvt_pkt_identify(link, &list); }));
    settle();
    ASSERT_EQ(list.entries.size(), 3u) << "records of 3 bytes; the odd byte left over";
    EXPECT_EQ(list.entries[1].tag, 'P');
    EXPECT_EQ(list.entries[1].value, 10000);
    const auto frames = peer.frames();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(hex(frames[0].data), hex(bytes({0})));
    EXPECT_EQ(frames[1].id, 6);
    // The cast matters where char is signed: the stored byte compares as -1 there, and a plain 255
    // would not match it.
    EXPECT_EQ(frames[1].data[0], char(255)) << "the description acknowledged";
    EXPECT_EQ(frames[2].data[0], char(253)) << "the list acknowledged";

    // The first two cases fail after the request has been acknowledged, the rest at the
    // acknowledgement itself.
    struct Case {
        const char *name;
        std::string answer;
    } failures[] = {
        {"another packet than the list",
         packet_frame(6, bytes({254, 0})) + packet_frame(255, "r") + packet_frame(114, "abc")},
        {"a list too short",
         packet_frame(6, bytes({254, 0})) + packet_frame(255, "r") + packet_frame(253, "ab")},
        {"another id acknowledged", packet_frame(6, bytes({10, 0}))},
        {"refused", packet_frame(21, bytes({254}))},
        {"nothing", ""},
    };
    for (const Case &c : failures) {
        peer.answer(254, c.answer);
        EXPECT_FALSE(on_clock([&] { return pvt_pkt_identify(link, &list); })) << c.name;
        // The list still holds three entries from the successful run when the first case starts,
        // so a failed identification must empty it rather than leave old capabilities behind.
        EXPECT_TRUE(list.entries.empty()) << c.name;
    }
}

} // namespace
