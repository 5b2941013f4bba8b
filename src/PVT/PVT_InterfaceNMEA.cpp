// The NMEA 0183 interface: sentences read from a serial port build a working record, which is
// published once a fix type, a time and a position have arrived; between publications the
// published position is dead-reckoned, and 10 s without a usable record publish fix 1.

#include "PVT/PVT_Interface.h"

#include "NAV/nav.h"
#include "TSK/tsk.h"
#include "UTL/utl.h"

#include "ce/kernel.h"

#include <cmath>

namespace {

constexpr std::uint32_t kPollMs = 950;
constexpr std::uint32_t kNoDataMs = 10000;
constexpr std::uint32_t kSatsMs = 10000;
constexpr std::uint32_t kLineBytes = 256; // bytes without a line end that end a read
constexpr float kReckonSpeed = 0.85f;
constexpr double kTwoPi = 2 * 3.14159265358979323846;
constexpr tsk_evnt_bits kInterfaceNmeaRebuildBits = 0x100 | 0x200;

bool rebuild_pending() {
    return tsk_get_current() && (tsk_evnt_peek() & kInterfaceNmeaRebuildBits);
}

// An angle brought into [0, 2 pi).
float wrap_track(double a) {
    a = std::fmod(a, kTwoPi);
    if (a < 0)
        a += kTwoPi;
    const float f = static_cast<float>(a);
    return f >= static_cast<float>(kTwoPi) ? 0.0f : f;
}

} // namespace

class PVT_InterfaceNMEA::Lock {
public:
    explicit Lock(PVT_InterfaceNMEA &i) : cs_(&i.lock_) { tsk_crit_enter(cs_, 1); }
    ~Lock() { tsk_crit_leave(cs_, 1); }
    Lock(const Lock &) = delete;
    Lock &operator=(const Lock &) = delete;

private:
    CRITICAL_SECTION *cs_;
};

PVT_InterfaceNMEA::PVT_InterfaceNMEA(std::uint8_t port, std::uint32_t baud)
    : PVT_InterfaceSerial(port, baud) {
    InitializeCriticalSection(&lock_);
    SetReadWait(kReadWait);
    data_tick_ = GetTickCount();
}

bool PVT_InterfaceNMEA::Open() {
    if (IsOpen())
        return true;
    if (!PVT_InterfaceSerial::Open())
        return false;
    data_tick_ = GetTickCount();
    return true;
}

PVT_InterfaceNMEA::~PVT_InterfaceNMEA() {
    Close();
    DeleteCriticalSection(&lock_);
}

float PVT_InterfaceNMEA::Speed() const {
    return std::sqrt(pub_.east * pub_.east + pub_.north * pub_.north);
}

std::string_view PVT_InterfaceNMEA::ReadLine(std::uint32_t start, std::uint32_t ms) {
    // Bytes that never form a line (a wrong baud rate) end the read, so that the poll keeps to
    // its time and the 10 s rules run. When the time is up, the bytes already taken from the
    // port are still parsed: left for the next poll, they would publish a newer record just
    // after this one was announced, while the other tasks read it.
    quiet_ = false;
    for (std::uint32_t n = 0;; ++n) {
        if (n == kLineBytes || (!Buffered() && GetTickCount() - start >= ms))
            return {};
        const std::int32_t b = ReadByte();
        if (b < 0) {
            quiet_ = true;
            return {}; // the partial line stays for the next call
        }
        switch (lines_.push(static_cast<std::uint8_t>(b))) {
        case pvt_nmea_lines::step::more:
            break;
        case pvt_nmea_lines::step::line:
            return lines_.line();
        case pvt_nmea_lines::step::too_long:
            CountInput(pvt_input::too_long);
            return {};
        }
    }
}

void PVT_InterfaceNMEA::Publish(std::uint32_t now, const pvt_rec &rec, bool speed, bool track) {
    Lock lock(*this);
    turn_rate_ = parser_.turn_rate();
    pub_ = rec;
    // A record without a speed of its own epoch has none: not the last epoch's, not 0.
    if (!speed)
        pub_.east = pub_.north = 0;
    pub_speed_known_ = speed;
    pub_track_known_ = track;
    pub_alt_known_ = parser_.alt_known;
    pub_err_known_ = parser_.err_known;
    pub_tick_ = now;
    last_pos_ = {pub_.lat, pub_.lon};
    last_track_ = pub_.track;
}

bool PVT_InterfaceNMEA::TryPublish(std::uint32_t now, const pvt_rec &rec, bool speed, bool track) {
    if (rec.fix >= 2 && !jumps_.take(rec.lat, rec.lon, rec.wn_days * 86400.0 + rec.tow)) {
        // A fix the car cannot have reached: the record is dropped whole.
        CountInput(pvt_input::bad_value);
        return false;
    }
    Publish(now, rec, speed, track);
    return true;
}

void PVT_InterfaceNMEA::NoDataEnd(std::uint32_t now, bool keep_flags) {
    Lock lock(*this);
    pub_.fix = PVT_FIX_NONE;
    pub_tick_ = now;
    pub_.east = pub_.north = 0;
    pub_.track = 0;
    if (!keep_flags) {
        pub_.lat = last_pos_.lat;
        pub_.lon = last_pos_.lon;
        parser_.flags = 0;
    }
}

bool PVT_InterfaceNMEA::TakeLine(std::string_view line, bool quiet) {
    const std::uint32_t now = GetTickCount();
    pvt_input status = pvt_input::count;
    if (!line.empty()) {
        parser_.now_ms = now;
        status = parser_.parse(line);
        CountInput(status);
    }
    std::uint16_t published_fix;
    std::uint32_t since;
    {
        Lock lock(*this);
        // No complete satellite set for 10 s: none is published.
        if (now - sat_tick_ > kSatsMs && !parser_.set_completed()) {
            sats_.clear();
            sats_complete_ = false;
            parser_.flags &= static_cast<std::uint16_t>(~PVT_NMEA_SATS);
        }
        if (parser_.set_completed()) {
            sats_ = parser_.completed_set();
            sats_complete_ = true;
            sat_tick_ = now;
        } else if (!(parser_.flags & PVT_NMEA_SATS)) {
            sats_complete_ = false;
        }
        published_fix = pub_.fix;
        since = now - pub_tick_;
    }
    constexpr std::uint16_t kAll = PVT_NMEA_FIX | PVT_NMEA_TIME | PVT_NMEA_POS;
    const auto publish = [&](const pvt_rec &rec, bool speed, bool track) {
        if (TryPublish(now, rec, speed, track)) {
            published_fix = rec.fix;
            since = 0;
        }
    };
    // A complete record waits for its epoch's velocity sentence, which a receiver may send after
    // the fix; it is published without a speed when the next epoch begins first, or the line
    // falls quiet.
    pvt_rec held{};
    bool held_speed = false, held_track = false;
    if (parser_.take_held(&held, &held_speed, &held_track) &&
        !(held.fix == PVT_FIX_NONE && published_fix != PVT_FIX_NONE))
        publish(held, held_speed, held_track);
    const bool complete = (parser_.flags & kAll) == kAll;
    if (status == pvt_input::accepted) {
        data_tick_ = now;
        if (parser_.work.fix == PVT_FIX_NONE && published_fix != PVT_FIX_NONE) {
            // A no-fix report is not published; lasting 10 s it ends the fix (below).
            parser_.flags &= static_cast<std::uint16_t>(~PVT_NMEA_FIX);
        } else if (complete && !parser_.velocity_pending()) {
            publish(parser_.work, parser_.epoch_speed(),
                    parser_.epoch_speed() && parser_.track_known);
            parser_.flags &= static_cast<std::uint16_t>(~PVT_NMEA_RECORD);
        }
    } else if (line.empty() && quiet && complete && parser_.work.fix != PVT_FIX_NONE) {
        publish(parser_.work, parser_.epoch_speed(), parser_.epoch_speed() && parser_.track_known);
        parser_.flags &= static_cast<std::uint16_t>(~PVT_NMEA_RECORD);
    }
    // Sentences the interface does not read, and bad ones, are no data: the time without data
    // counts from the last accepted sentence, or from the opening of the port.
    const bool no_data = now - data_tick_ > kNoDataMs;
    bool end = false;
    if (published_fix >= 2 && since > kNoDataMs) {
        // A fix without a record for 10 s: no-fix reports, sentences without a complete
        // record, input that is all rejected (a wrong baud rate) or silence.
        NoDataEnd(now, !no_data);
        end = true;
    } else if (no_data) {
        NoDataEnd(now, false);
        end = true;
    }
    if (no_data)
        data_tick_ = now; // once every 10 s
    flags_ = parser_.flags;
    return !end;
}

bool PVT_InterfaceNMEA::InputWaiting() {
    TakeLine({});
    return PVT_InterfaceSerial::InputWaiting();
}

bool PVT_InterfaceNMEA::Poll(std::uint32_t wait) {
    const std::uint32_t read_wait = ReadWait();
    struct Restore {
        PVT_InterfaceNMEA &i;
        std::uint32_t wait;
        ~Restore() { i.SetReadWait(wait); }
    } restore{*this, read_wait};
    if (wait != 0xFFFFFFFF)
        SetReadWait(wait);

    if (!IsOpen()) {
        parser_.flags = 0;
        flags_ = 0;
        if (!Open())
            return false;
    }
    const std::uint32_t start = GetTickCount();
    while (GetTickCount() - start < kPollMs || Buffered()) {
        const std::string_view line = ReadLine(start, kPollMs);
        if (!TakeLine(line, quiet_))
            return false;
        // A port that failed is closed, and a rebuild is waiting: the poll ends at once.
        if (line.empty() && (!IsOpen() || rebuild_pending()))
            return false;
    }
    std::uint16_t fix;
    {
        Lock lock(*this);
        fix = pub_.fix;
    }
    if (fix != PVT_FIX_NONE)
        DeadReckon();
    return true;
}

void PVT_InterfaceNMEA::DeadReckon() {
    Lock lock(*this);
    if (!pub_track_known_)
        return; // no course to reckon along
    const std::uint32_t dt = GetTickCount() - pub_tick_;
    const float s = Speed() * kReckonSpeed;
    if (turn_rate_ != 0)
        pub_.track = wrap_track(last_track_ + static_cast<double>(turn_rate_) * dt);
    if (s > 0) {
        utl_pos_sc here{};
        utl_cnvt_run(UTL_CNVT_POS, &here, &last_pos_, UTL_TO_INTERNAL);
        utl_pos_sc there{};
        nav_geo_offset(&here, static_cast<float>(dt * 0.001 * s), pub_.track, &there);
        utl_pos_rad moved{};
        utl_cnvt_run(UTL_CNVT_POS, &moved, &there, UTL_TO_DISPLAY);
        pub_.lat = moved.lat;
        pub_.lon = moved.lon;
    }
}

std::uint8_t PVT_InterfaceNMEA::GetLinkStatus(bool probe) {
    if (!IsOpen() && probe)
        Open();
    if (!IsOpen()) {
        // A receiver that is gone (unplugged) publishes no fix after 10 s either.
        if (probe)
            TakeLine({});
        return 0;
    }
    // While data flows: sentences since the last publication, or a fix still current (after
    // 10 s without a record the poll publishes fix 1).
    {
        Lock lock(*this);
        if (flags_ != 0 || Valid())
            return 2;
    }
    if (!probe)
        return 0;
    // The probe reads for as long as a poll, past sentences it does not read: a receiver that
    // sends many kinds of sentence answers with one of those it reads.
    const std::uint32_t start = GetTickCount();
    while (IsOpen() && GetTickCount() - start < kPollMs) {
        const std::string_view line = ReadLine(start, kPollMs);
        pvt_input status = pvt_input::count;
        if (!line.empty()) {
            parser_.now_ms = GetTickCount();
            status = parser_.parse(line);
            CountInput(status);
        }
        parser_.flags = 0;
        flags_ = 0;
        if (status == pvt_input::accepted) {
            data_tick_ = GetTickCount();
            return 2;
        }
        if (line.empty() && rebuild_pending())
            break;
    }
    return 0;
}

bool PVT_InterfaceNMEA::GetRecord(pvt_rec *out) {
    Lock lock(*this);
    *out = pub_;
    return true;
}

void PVT_InterfaceNMEA::SetSimHeading(float, std::uint8_t) {}

void PVT_InterfaceNMEA::SetSimSpeed(float) {}

void PVT_InterfaceNMEA::SetPosition(utl_pos_rad pos) {
    Lock lock(*this);
    pub_.lat = pos.lat;
    pub_.lon = pos.lon;
    last_pos_ = pos;
    pub_tick_ = GetTickCount();
}

void PVT_InterfaceNMEA::SetAltitude(float alt) {
    Lock lock(*this);
    pub_.alt = alt;
}

bool PVT_InterfaceNMEA::GetAltitude(float *out) {
    Lock lock(*this);
    *out = pub_.alt;
    return Valid() && pub_alt_known_;
}

bool PVT_InterfaceNMEA::GetFix(std::uint16_t *out) {
    Lock lock(*this);
    *out = pub_.fix;
    return true;
}

bool PVT_InterfaceNMEA::GetPosition(utl_pos_rad *out) {
    Lock lock(*this);
    *out = {pub_.lat, pub_.lon};
    return Valid();
}

bool PVT_InterfaceNMEA::GetTimeOfWeek(double *out) {
    Lock lock(*this);
    *out = pub_.tow + (GetTickCount() - pub_tick_) * 0.001;
    return Valid();
}

bool PVT_InterfaceNMEA::GetTrack(float *out) {
    Lock lock(*this);
    *out = pub_.track;
    return TrackKnown();
}

bool PVT_InterfaceNMEA::GetSpeed(float *out) {
    Lock lock(*this);
    *out = Speed();
    return Valid() && pub_speed_known_;
}

bool PVT_InterfaceNMEA::GetUpVelocity(float *out) {
    Lock lock(*this);
    *out = pub_.up;
    return Valid();
}

bool PVT_InterfaceNMEA::GetErrorEstimates(float *epe, float *eph, float *epv) {
    Lock lock(*this);
    *epe = pub_.epe;
    *eph = pub_.eph;
    *epv = pub_.epv;
    return Valid() && pub_err_known_;
}

bool PVT_InterfaceNMEA::GetLeapAndWeekDays(std::int32_t *leap, std::uint32_t *wn_days) {
    Lock lock(*this);
    *leap = 0;
    *wn_days = pub_.wn_days;
    return Valid();
}

bool PVT_InterfaceNMEA::GetSatellites(pvt_sat_list *out) {
    Lock lock(*this);
    *out = sats_;
    return sats_complete_;
}
