/*
 * Program bytes enter through input, which cuts them into packets, records each one and queues its
 * answers at once; output hands the queue over. Both first call report, which produces whatever
 * has fallen due on the caller's clock and moves the track on, so time passes only when one of
 * them is called. Queued bytes carry the line rate in force when they were queued. Public methods
 * take lock_, which is not recursive, and the private ones run with it already held, so they must
 * not call a public method.
 */
#include "support/receiver/binary.h"

#include "support/receiver/nmea.h"
#include "support/receiver/serial_peer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tessel::test {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRadius = 6371008.8;
constexpr std::string_view kSwitch = "$HGTBE,,C";

void le16(std::string &s, std::uint16_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>(v >> 8);
}
void le32(std::string &s, std::uint32_t v) {
    le16(s, static_cast<std::uint16_t>(v));
    le16(s, static_cast<std::uint16_t>(v >> 16));
}
void lef32(std::string &s, float v) {
    std::uint32_t b;
    std::memcpy(&b, &v, 4);
    le32(s, b);
}
// The value is split by shifts, low half first, so the eight bytes come out little-endian on a
// host of either byte order.
void lef64(std::string &s, double v) {
    std::uint64_t b;
    std::memcpy(&b, &v, 8);
    le32(s, static_cast<std::uint32_t>(b));
    le32(s, static_cast<std::uint32_t>(b >> 32));
}
// Reads from the top byte down; the cast to an unsigned byte stops sign extension. The bytes 00 96
// 00 00 give 0x9600, or 38400. The caller makes sure that four bytes exist from at onwards.
std::uint32_t u32_at(const std::string &s, std::size_t at) {
    std::uint32_t v = 0;
    for (int k = 3; k >= 0; --k)
        v = v << 8 | static_cast<std::uint8_t>(s[at + k]);
    return v;
}

// Days from 1989-12-31 as a civil date.
void civil(std::int64_t days, int *y, int *m, int *d) {
    // Days from 1970-01-01, then the usual era arithmetic.
    std::int64_t z = days + 7304 + 719468;
    // An era is 400 years, 146097 days; the adjustment makes the division round down for negative
    // days too. Day 9492 gives z = 736264, era 5 and day 5779 within it.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // Years here start in March, which puts the leap day last. Continuing the example, yoe is 15,
    // doy 301 and mp 9, so the date is 27 December 2015; January and February belong to the next
    // civil year.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    *y = static_cast<int>(yoe + era * 400 + (*m <= 2 ? 1 : 0));
}

} // namespace

// Fields are appended one by one, so no struct padding gets in: eight floats, three doubles, two
// 16-bit values and one 32-bit value make 64 bytes. Angles go out in radians.
std::string binary_pvt_data(const BinaryFix &f) {
    std::string s;
    lef32(s, f.alt);
    lef32(s, f.epe);
    lef32(s, f.eph);
    lef32(s, f.epv);
    le16(s, f.fix);
    lef64(s, f.tow);
    lef64(s, f.lat_deg * kPi / 180);
    lef64(s, f.lon_deg * kPi / 180);
    lef32(s, f.east);
    lef32(s, f.north);
    lef32(s, f.up);
    lef32(s, f.msl);
    le16(s, static_cast<std::uint16_t>(f.leap));
    le32(s, f.wn_days);
    return s;
}

// An empty list gives an empty string; otherwise the size is seven times the number of satellites.
std::string binary_sats_data(const std::vector<BinarySat> &sats) {
    std::string s;
    for (const BinarySat &k : sats) {
        s += static_cast<char>(k.svid);
        le16(s, k.snr);
        s += static_cast<char>(k.elevation);
        le16(s, k.azimuth);
        s += static_cast<char>(k.status);
    }
    return s;
}

BinaryReceiver::BinaryReceiver() : BinaryReceiver(Options{}) {}

BinaryReceiver::BinaryReceiver(const Options &options)
    : opt_(options), binary_(!options.nmea), reporting_(options.reporting), baud_(options.baud),
      auto_off_(options.auto_off), auto_on_(options.auto_on), almanac_in_(32) {}

DWORD BinaryReceiver::baud() const {
    std::lock_guard lk(lock_);
    return baud_;
}

// Bytes join the last chunk only while the rate is unchanged. After a rate change a new chunk
// starts, so what was queued earlier keeps its old rate.
void BinaryReceiver::raw(std::string bytes) {
    if (!out_.empty() && out_.back().baud == baud_)
        out_.back().bytes += bytes;
    else
        out_.push_back({std::move(bytes), baud_});
}

void BinaryReceiver::send(std::uint8_t id, std::string data) {
    // The hook runs before framing, so the frame is built from the changed data. It is called with
    // lock_ held: calling a public method of this receiver from it would deadlock.
    if (tamper_)
        tamper_(id, data);
    raw(packet_frame(id, data));
}

void BinaryReceiver::input(std::string_view bytes, std::uint64_t now_ms) {
    std::lock_guard lk(lock_);
    if (!powered_)
        return;
    // Reports already due are queued before the new bytes are handled, so they precede the answers
    // and keep the rate that held before any change these bytes bring.
    report(now_ms);
    if (!binary_) {
        // The switch sentence may arrive in pieces over several calls, so the text is collected
        // and searched as a whole. Bytes that follow it in the same buffer are dropped with it.
        nmea_.append(bytes);
        if (nmea_.find(kSwitch) != std::string::npos) {
            binary_ = true;
            nmea_.clear();
        } else if (nmea_.size() > 64) {
            // The 16 bytes kept are more than the 9 of the switch sentence, so one that is cut at
            // this point is still found when its rest arrives.
            nmea_.erase(0, nmea_.size() - 16);
        }
        return;
    }
    pending_.append(bytes);
    take_packet_frames(pending_, true, [&](Frame &&f) {
        // Recorded before it is answered, so frames() also shows packets that are refused, ignored
        // or met with silence.
        frames_.push_back(f);
        frame_in(f);
    });
}

// The order of the checks matters: silence, injected refusals, ignored commands, the refusal of
// packet 48, then the acknowledgement and the answer. Packets 6 and 21 are themselves replies and
// get none, or both sides would acknowledge each other without end.
void BinaryReceiver::frame_in(const Frame &f) {
    if (silent_ || f.id == 6 || f.id == 21)
        return;
    // The first entry for this id with a count left pays for the refusal. After nak(10, 2) the
    // next two packets 10 are refused and the third is handled normally.
    for (auto &n : naks_) {
        if (n.first == f.id && n.second > 0) {
            --n.second;
            send(21, std::string(1, static_cast<char>(f.id)));
            return;
        }
    }
    if (f.id == 10 && f.data.size() >= 2) {
        const auto code = static_cast<std::uint16_t>(static_cast<std::uint8_t>(f.data[0]) |
                                                     static_cast<std::uint8_t>(f.data[1]) << 8);
        if (std::find(ignore_.begin(), ignore_.end(), code) != ignore_.end())
            return;
    }
    std::string ack;
    ack += static_cast<char>(f.id);
    ack += '\0';
    if (f.id == 48 && !opt_.accept_fast) {
        send(21, std::string(1, static_cast<char>(f.id)));
        return;
    }
    // The acknowledgement is queued ahead of any data, so the program sees its packet accepted
    // before the answer arrives.
    send(6, ack);
    switch (f.id) {
    case 10:
        if (f.data.size() >= 2)
            command(static_cast<std::uint16_t>(static_cast<std::uint8_t>(f.data[0]) |
                                               static_cast<std::uint8_t>(f.data[1]) << 8));
        break;
    case 48:
        // The rate asked for is only remembered and echoed here; baud_ stays as it is until packet
        // 49 comes in. A request of another length is acknowledged and has no further effect.
        if (f.data.size() == 4) {
            next_baud_ = u32_at(f.data, 0);
            std::string d;
            le32(d, next_baud_);
            send(49, d);
        }
        break;
    case 49:
        // The rate agreed comes back: from now on the receiver talks at it.
        if (next_baud_) {
            // The acknowledgement of this packet was queued above at the old rate; only what is
            // queued from here on uses the new one.
            baud_ = next_baud_;
            next_baud_ = 0;
        }
        break;
    case 254: {
        std::string desc;
        le16(desc, 471);
        le16(desc, 350);
        desc += "Card receiver 3.50";
        desc += '\0';
        send(255, desc);
        std::string caps;
        // Each entry takes three bytes, a letter and a 16-bit value: {'A', 10} becomes 41 0A 00.
        for (auto [tag, value] : {std::pair{'P', 0}, {'L', 1}, {'A', 10}, {'T', 1}}) {
            caps += tag;
            le16(caps, static_cast<std::uint16_t>(value));
        }
        send(253, caps);
        break;
    }
    case 80:
        // The first byte is the slot and the other 46 are kept. The bound of 32 matches the size
        // of almanac_in_, so a larger slot number is acknowledged but not stored.
        if (f.data.size() == 47 && static_cast<std::uint8_t>(f.data[0]) < 32)
            almanac_in_[static_cast<std::uint8_t>(f.data[0])] = f.data.substr(1);
        break;
    case 14:
        time_in_ = f.data;
        break;
    case 17:
        position_in_ = f.data;
        break;
    default:
        break;
    }
}

void BinaryReceiver::command(std::uint16_t code) {
    switch (code) {
    case 1: {
        // The transfer is the record count, then the records, then a closing packet 12. The
        // program can check the count against what arrives.
        std::string n;
        le16(n, static_cast<std::uint16_t>(opt_.almanac_records));
        send(27, n);
        // Each record is filled with one byte that depends on its index, such as 0x45 for record
        // 5, so a test can tell records apart; the pattern repeats after 64.
        for (int i = 0; i < opt_.almanac_records; ++i)
            send(31, std::string(46, static_cast<char>(0x40 + (i & 0x3F))));
        send(12, {});
        break;
    }
    case 2: {
        std::string p;
        lef64(p, fix_.lat_deg * kPi / 180);
        lef64(p, fix_.lon_deg * kPi / 180);
        send(17, p);
        break;
    }
    case 5:
        send(14, date_time());
        break;
    case 14: {
        std::string id;
        le32(id, opt_.unit_id);
        send(38, id);
        break;
    }
    case 49:
        reporting_ = true;
        break;
    case 58:
        // 0x3A is 58, the command being answered. The explicit length keeps the zero byte, which
        // would otherwise end the string.
        if (opt_.echo_link_check)
            send(10, std::string("\x3A\x00", 2));
        break;
    case 50:
        reporting_ = false;
        break;
    case 107:
    case 108:
        // As in the pairs below, the lower code switches on and the higher one off.
        waas_ = code == 107;
        break;
    case 139:
    case 140:
        auto_off_ = code == 139;
        break;
    case 142:
        send(169, std::string(1, static_cast<char>(auto_off_)));
        break;
    case 143:
    case 144:
        auto_on_ = code == 143;
        break;
    case 145:
        send(171, std::string(1, static_cast<char>(auto_on_)));
        break;
    default:
        break;
    }
}

std::string BinaryReceiver::date_time() const {
    const double utc = fix_.tow - fix_.leap;
    // Subtracting the leap seconds can go below zero just after a week starts. With tow 5 and leap
    // 16, utc is -11: the day is the one before wn_days and sec is 86389, or 23:59:49.
    const auto whole = static_cast<std::int64_t>(std::floor(utc));
    const std::int64_t day = fix_.wn_days + (whole >= 0 ? whole / 86400 : -1);
    const std::int64_t sec = ((whole % 86400) + 86400) % 86400;
    int y, m, d;
    civil(day, &y, &m, &d);
    std::string s;
    s += static_cast<char>(m);
    s += static_cast<char>(d);
    le16(s, static_cast<std::uint16_t>(y));
    le16(s, static_cast<std::uint16_t>(sec / 3600));
    s += static_cast<char>(sec / 60 % 60);
    s += static_cast<char>(sec % 60);
    return s;
}

void BinaryReceiver::report(std::uint64_t now_ms) {
    // Zero means the clock has not started; the first report is due one second after the first
    // call.
    if (next_report_ == 0)
        next_report_ = now_ms + 1000;
    // One pass for each second due, so a late caller gets them all: first called at 5000 and then
    // at 8200, it reports for 6000, 7000 and 8000.
    while (now_ms >= next_report_) {
        next_report_ += 1000;
        // Skipped seconds do not move the track either, and they are not made up for later.
        if (!powered_ || silent_)
            continue;
        if (!binary_) {
            NmeaPoint p;
            p.lat = fix_.lat_deg;
            p.lon = fix_.lon_deg;
            raw(nmea_epoch(p));
        } else if (reporting_) {
            // A receiver's position is never exactly the same twice: a centimetre either way.
            BinaryFix f = fix_;
            // The parity of the second picks the sign. Only the copy is shifted, so the offsets do
            // not build up in the track.
            f.lat_deg += (next_report_ / 1000 % 2 ? 1e-7 : -1e-7);
            if (opt_.stale) {
                if (!stuck_) {
                    stuck_at_ = f;
                    stuck_ = true;
                }
                f = stuck_at_;
            }
            ++reports_;
            // The count has already gone up, so with bad_every 3 the third, sixth and ninth
            // reports are the spoilt ones.
            if (opt_.bad_every > 0 && reports_ % static_cast<unsigned>(opt_.bad_every) == 0) {
                // The frame as sent, its checksum one off (a doubled checksum byte stays
                // doubled).
                std::string frame = packet_frame(51, binary_pvt_data(f));
                std::size_t at = frame.size() - 3;
                if (frame[at] == '\x10' && frame[at - 1] == '\x10')
                    frame.erase(at, 1);
                at = frame.size() - 3;
                // 0x0f goes down instead of up because 0x10 would need doubling; a checksum of
                // 0x10, already reduced to one byte, becomes 0x11.
                frame[at] = static_cast<char>(frame[at] == '\x0f' ? 0x0e : frame[at] + 1);
                if (frame[at] == '\x10')
                    frame.insert(at, 1, '\x10');
                // Queued with raw because the frame is complete: send would frame it again with a
                // correct checksum.
                raw(frame);
            } else {
                send(51, binary_pvt_data(f));
            }
            if (!sats_.empty())
                send(114, binary_sats_data(sats_));
            if (battery_) {
                std::string b;
                le16(b, millivolts_);
                le16(b, charge_);
                send(167, b);
            }
        }
        // The track moves on a second.
        fix_.tow += 1;
        // At the end of the week tow returns to 0 and the week start moves seven days, say from
        // 9492 to 9499, which keeps date_time continuous.
        if (fix_.tow >= 604800) {
            fix_.tow -= 604800;
            fix_.wn_days += 7;
        }
        // Metres become an angle on the sphere: 10 m/s north adds about 0.00009 degrees a second.
        // Longitude is also divided by the cosine of the latitude, so at 60 degrees the same speed
        // east gives twice the step.
        fix_.lat_deg += fix_.north / kRadius * 180 / kPi;
        fix_.lon_deg += fix_.east / (kRadius * std::cos(fix_.lat_deg * kPi / 180)) * 180 / kPi;
    }
}

std::vector<BinaryReceiver::Chunk> BinaryReceiver::output(std::uint64_t now_ms) {
    std::lock_guard lk(lock_);
    report(now_ms);
    std::vector<Chunk> out;
    out.swap(out_);
    return out;
}

void BinaryReceiver::power(bool on) {
    std::lock_guard lk(lock_);
    // The line settings are restored only when going from off to on; calling power(true) on a
    // running receiver changes nothing.
    if (on && !powered_) {
        baud_ = opt_.baud;
        reporting_ = opt_.reporting;
        binary_ = !opt_.nmea;
    }
    powered_ = on;
    if (!on) {
        out_.clear();
        pending_.clear();
    }
}

// Leaves powered_, the track, the stored data and the injected faults alone. A rate change agreed
// only halfway is forgotten.
void BinaryReceiver::reset() {
    std::lock_guard lk(lock_);
    ++resets_;
    baud_ = opt_.baud;
    next_baud_ = 0;
    reporting_ = opt_.reporting;
    binary_ = !opt_.nmea;
    out_.clear();
    pending_.clear();
}

bool BinaryReceiver::powered() const {
    std::lock_guard lk(lock_);
    return powered_;
}

void BinaryReceiver::set_fix(const BinaryFix &fix) {
    std::lock_guard lk(lock_);
    fix_ = fix;
}

void BinaryReceiver::set_sats(std::vector<BinarySat> sats) {
    std::lock_guard lk(lock_);
    sats_ = std::move(sats);
}

void BinaryReceiver::set_battery(std::uint16_t millivolts, std::uint16_t charge_state) {
    std::lock_guard lk(lock_);
    battery_ = true;
    millivolts_ = millivolts;
    charge_ = charge_state;
}

// Counts for the same id add up, since a later entry is used once the earlier one is spent.
void BinaryReceiver::nak(std::uint8_t id, int times) {
    std::lock_guard lk(lock_);
    naks_.emplace_back(id, times);
}

// Answers still queued are lost, and ending the silence does not bring them back. Bytes from
// inject still go out meanwhile.
void BinaryReceiver::set_silent(bool silent) {
    std::lock_guard lk(lock_);
    silent_ = silent;
    if (silent)
        out_.clear();
}

void BinaryReceiver::set_ignore(std::uint8_t command) {
    std::lock_guard lk(lock_);
    ignore_.push_back(command);
}

void BinaryReceiver::inject(std::string bytes) {
    std::lock_guard lk(lock_);
    raw(std::move(bytes));
}

void BinaryReceiver::set_tamper(std::function<void(std::uint8_t, std::string &)> tamper) {
    std::lock_guard lk(lock_);
    tamper_ = std::move(tamper);
}

std::vector<BinaryReceiver::Frame> BinaryReceiver::frames() const {
    std::lock_guard lk(lock_);
    return frames_;
}

std::vector<std::uint8_t> BinaryReceiver::ids() const {
    std::lock_guard lk(lock_);
    std::vector<std::uint8_t> out;
    for (const Frame &f : frames_)
        out.push_back(f.id);
    return out;
}

std::vector<std::uint8_t> BinaryReceiver::commands() const {
    std::lock_guard lk(lock_);
    std::vector<std::uint8_t> out;
    // Only the low byte of each command code is returned, and a packet 10 without data is left
    // out.
    for (const Frame &f : frames_)
        if (f.id == 10 && !f.data.empty())
            out.push_back(static_cast<std::uint8_t>(f.data[0]));
    return out;
}

bool BinaryReceiver::binary() const {
    std::lock_guard lk(lock_);
    return binary_;
}

bool BinaryReceiver::reporting() const {
    std::lock_guard lk(lock_);
    return reporting_;
}

bool BinaryReceiver::waas() const {
    std::lock_guard lk(lock_);
    return waas_;
}

std::string BinaryReceiver::almanac(int index) const {
    std::lock_guard lk(lock_);
    return index >= 0 && index < 32 ? almanac_in_[index] : std::string();
}

std::string BinaryReceiver::time() const {
    std::lock_guard lk(lock_);
    return time_in_;
}

std::string BinaryReceiver::position() const {
    std::lock_guard lk(lock_);
    return position_in_;
}

unsigned BinaryReceiver::resets() const {
    std::lock_guard lk(lock_);
    return resets_;
}

} // namespace tessel::test
