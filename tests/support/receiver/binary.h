// A receiver that speaks the binary packet protocol, written from the packet tables: it
// acknowledges every packet, answers the commands and requests a receiver answers, keeps its
// almanac, time, position and unit identity, and reports its position (within a centimetre,
// never twice the same) and satellites once a second along a scripted track (battery state too when
// set). It may start in NMEA and switch to the binary protocol on the switch sentence. Faults are
// injected: refusals, silence, no fix, a week that does not roll over, garbage, packets of the
// wrong size, non-finite numbers.
//
// The model only turns bytes into bytes on a clock given by its caller; a SerialPeer carries it
// on a pseudo-terminal, the test card on its serial stream. Both pace its output at its rate and
// garble what crosses at another rate.
#pragma once

#include "support/receiver/packet.h"

#include "ce/types.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tessel::test {

// One position report as the receiver sends it (packet 51).
struct BinaryFix {
    double lat_deg = 45.0, lon_deg = 10.0;
    float alt = 100.0f; // above the ellipsoid, m
    float epe = 8.0f, eph = 6.0f, epv = 5.0f;
    std::uint16_t fix = 3; // 0 unusable, 1 none, 2 2-D, 3 3-D, 4 2-D diff, 5 3-D diff
    double tow = 302400.0; // s
    float east = 0, north = 0, up = 0;
    float msl = 0;
    std::int16_t leap = 16;
    std::uint32_t wn_days = 9492; // 2015-12-27, the start of week 1877
};
// Its 64 data bytes.
std::string binary_pvt_data(const BinaryFix &f);

struct BinarySat {
    std::uint8_t svid = 1;
    std::uint16_t snr = 4000; // hundredths of a dB
    std::uint8_t elevation = 45;
    std::uint16_t azimuth = 90;
    std::uint8_t status = 1;
};
// The 7-byte records of a satellite report (packet 114).
std::string binary_sats_data(const std::vector<BinarySat> &sats);

class BinaryReceiver {
public:
    struct Options {
        bool nmea = false;       // talks NMEA until switched
        bool accept_fast = true; // agrees to 38400 baud (otherwise refuses packet 48)
        bool reporting = true;   // reports without being told to (command 49)
        DWORD baud = 9600;       // its line rate
        std::uint32_t unit_id = 0x51A7E0C1;
        int almanac_records = 32; // what it announces and sends for command 1
        std::uint16_t auto_off = 0, auto_on = 1;
        bool echo_link_check = false; // answers each link check with one of its own as well
        // Faults a user can try by hand (tools/rcvsim): stuck on its first position report,
        // sent again unchanged every second; every n-th position report sent with a wrong
        // checksum (0: none).
        bool stale = false;
        int bad_every = 0;
    };
    BinaryReceiver();
    explicit BinaryReceiver(const Options &options);

    // What the program wrote, at now_ms on the platform clock.
    void input(std::string_view bytes, std::uint64_t now_ms);
    // What the receiver sends from the last call up to now_ms, each piece at its line rate.
    struct Chunk {
        std::string bytes;
        DWORD baud;
    };
    std::vector<Chunk> output(std::uint64_t now_ms);
    DWORD baud() const;

    // The card's power and reset pulse: a receiver off says and hears nothing; a reset one
    // starts again at its rate, reporting, with its stored state.
    void power(bool on);
    void reset();
    bool powered() const;

    // The track: the first report, moved each second by its velocity.
    void set_fix(const BinaryFix &fix);
    void set_sats(std::vector<BinarySat> sats);
    void set_battery(std::uint16_t millivolts, std::uint16_t charge_state);

    // Faults
    void nak(std::uint8_t id, int times = 1); // the next packets of this id are refused
    void set_silent(bool silent);             // neither answers nor reports
    void set_ignore(std::uint8_t command);    // a command that is neither acknowledged nor done
    void inject(std::string bytes);           // raw bytes sent next
    // Every packet it sends passes through this first (id, data): sizes and contents changed.
    void set_tamper(std::function<void(std::uint8_t id, std::string &data)> tamper);

    // What it heard and keeps.
    using Frame = PacketFrame;
    std::vector<Frame> frames() const;
    std::vector<std::uint8_t> ids() const;
    // Commands (packet 10) in order.
    std::vector<std::uint8_t> commands() const;
    bool binary() const;
    bool reporting() const;
    bool waas() const;
    std::string almanac(int index) const; // a record received with packet 80, empty when none
    std::string time() const;             // the last packet 14 received
    std::string position() const;         // the last packet 17 received
    unsigned resets() const;

private:
    void frame_in(const Frame &f);
    void command(std::uint16_t code);
    void send(std::uint8_t id, std::string data);
    void raw(std::string bytes);
    void report(std::uint64_t now_ms);
    std::string date_time() const;

    mutable std::mutex lock_;
    Options opt_;
    bool binary_;
    bool reporting_;
    bool powered_ = true;
    bool silent_ = false;
    DWORD baud_;
    DWORD next_baud_ = 0; // the rate after the next acknowledgement of packet 49
    std::string pending_; // program bytes not yet split into frames
    std::string nmea_;    // program bytes while it talks NMEA
    std::vector<Chunk> out_;
    std::vector<Frame> frames_;
    std::vector<std::uint8_t> ignore_;
    std::vector<std::pair<std::uint8_t, int>> naks_;
    std::function<void(std::uint8_t, std::string &)> tamper_;
    BinaryFix fix_;
    std::vector<BinarySat> sats_;
    bool battery_ = false;
    std::uint16_t millivolts_ = 0, charge_ = 0;
    std::uint64_t next_report_ = 0;
    bool stuck_ = false; // the report a stale receiver repeats is taken
    BinaryFix stuck_at_;
    unsigned reports_ = 0;
    std::uint16_t auto_off_, auto_on_;
    bool waas_ = false;
    std::vector<std::string> almanac_in_;
    std::string time_in_, position_in_;
    unsigned resets_ = 0;
};

} // namespace tessel::test
