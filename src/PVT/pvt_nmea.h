// NMEA 0183: lines assembled from a receiver's bytes, and the parser that builds the working
// record of the NMEA interface from its sentences.
#pragma once

#include "PVT/pvt.h"

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string_view>

inline constexpr std::size_t PVT_NMEA_LINE_MAX = 256;

// Sentence flags of the working record: what has arrived since the last publication.
inline constexpr std::uint16_t PVT_NMEA_FIX = 0x01;   // GSA or GGA with a fix field
inline constexpr std::uint16_t PVT_NMEA_TIME = 0x02;  // RMC with time and date, GGA with time
inline constexpr std::uint16_t PVT_NMEA_POS = 0x04;   // RMC, GLL or GGA with both coordinates
inline constexpr std::uint16_t PVT_NMEA_SPEED = 0x08; // RMC with a speed
inline constexpr std::uint16_t PVT_NMEA_TRACK = 0x10; // RMC with a course
inline constexpr std::uint16_t PVT_NMEA_ALT = 0x20;   // GGA, or the altitude sentence
inline constexpr std::uint16_t PVT_NMEA_ERR = 0x40;   // the error sentence
inline constexpr std::uint16_t PVT_NMEA_SATS = 0x80;  // the last GSV message of a complete set
// What a publication clears.
inline constexpr std::uint16_t PVT_NMEA_RECORD = 0x3F;

// Lines from bytes: a '$' starts a line afresh; a line feed or a carriage return ends it (an
// empty line is no line, so CR LF ends one line). A line that outgrows the buffer is dropped with
// everything up to the next '$'.
class pvt_nmea_lines {
public:
    enum class step : std::uint8_t {
        more,     // the line goes on
        line,     // a line ended: line() holds it until the next push
        too_long, // a line was dropped
    };
    step push(std::uint8_t byte);
    std::string_view line() const { return {buf_, len_}; }

private:
    char buf_[PVT_NMEA_LINE_MAX] = {};
    std::size_t len_ = 0;
    bool skipping_ = false; // after an overlong line, up to the next '$'
    bool ended_ = false;    // buf_ holds a line that was yielded
};

// Satellite numbers of the published list, one range per system so that every system's
// satellites fit its one byte: GPS 1-32, SBAS 33-64, GLONASS 65-96, Galileo 97-132 (its 1-36),
// BeiDou 133-192 (its 1-60), QZSS 193-202. Satellites that fit none are left out.
enum class pvt_gnss : std::uint8_t { mixed, gps, glonass, galileo, beidou, qzss };
// The list number of satellite `number` as a sentence of `system` gives it (mixed: the numbering
// of "$GP" and "$GN" sentences, 1-96 and 193-202 as they are, 301-336 Galileo, 401-460 BeiDou);
// 0 when it has none.
std::uint8_t pvt_nmea_svid(pvt_gnss system, std::uint32_t number);

// The sentences read, from any satellite system's talker ("$GP", "$GN", "$GL", "$GA", "$GB",
// "$BD", "$GQ"): RMC, GGA, GLL, GSA, GSV, VTG, ZDA and GST; the error sentence "$PMVXE" and the
// altitude sentence "$PMVXZ". Every field that is used is checked first; a bad one rejects the
// whole sentence and changes nothing. Sentences of other kinds are not read (pvt_input::unknown).
class pvt_nmea_parser {
public:
    pvt_input parse(std::string_view line);

    // The working record and its flags (PVT_NMEA_*); the interface publishes and clears them.
    pvt_rec work{};
    std::uint16_t flags = 0;
    // Whether the working record has a course and an altitude: a receiver that never sent one
    // has none (rather than north or sea level).
    bool track_known = false;
    bool alt_known = false;
    // Whether the error estimates are the receiver's (GST, the error sentence) or from its
    // horizontal dilution (GGA): a receiver that gave neither has none.
    bool err_known = false;

    // Epochs: the sentences of one time of day. A receiver may send its fix (GGA) before its
    // velocity (RMC, VTG); the working velocity is then the previous epoch's until they come.
    // Whether a speed of this epoch has come.
    bool epoch_speed() const { return epoch_speed_; }
    // The receiver sends velocity sentences, and this epoch's has not come yet: a complete record
    // waits for it.
    bool velocity_pending() const { return velocity_seen_ && !epoch_answered_; }
    // A complete record of the previous epoch that was still waiting when the next epoch began:
    // taken once, with whether its speed was its own.
    bool take_held(pvt_rec *out, bool *speed, bool *track);
    // The caller's clock (ms) when it parses: the satellite sets of a system that has sent none
    // for 10 s leave the list.
    std::uint32_t now_ms = 0;

    // The satellites of the last complete set, when the last parse completed one.
    bool set_completed() const { return set_completed_; }
    const pvt_sat_list &completed_set() const { return done_; }
    // Turn rate between the last two course updates by the receiver's time, radians per ms.
    float turn_rate() const { return turn_rate_; }

private:
    pvt_input rmc(std::string_view *f, std::size_t n);
    pvt_input gga(std::string_view *f, std::size_t n);
    pvt_input gll(std::string_view *f, std::size_t n);
    pvt_input gsa(std::string_view *f, std::size_t n, pvt_gnss system);
    pvt_input gsv(std::string_view *f, std::size_t n, pvt_gnss system);
    pvt_input vtg(std::string_view *f, std::size_t n);
    pvt_input zda(std::string_view *f, std::size_t n);
    pvt_input err(std::string_view *f, std::size_t n);
    pvt_input alt(std::string_view *f, std::size_t n);
    pvt_input gst(std::string_view *f, std::size_t n);
    // Where the error estimates come from: a better source is not replaced by a worse one.
    enum err_source : std::uint8_t { err_none, err_hdop, err_own, err_gst };
    err_source err_source_ = err_none;
    void take_position(bool present, double lat, double lon);
    // The time stamp of a day (program seconds of its midnight), a time of day and the fraction
    // of its second.
    void stamp(std::uint32_t day, std::uint32_t seconds, double fraction);
    // Speed (m/s) and course (degrees), each when given.
    void take_velocity(bool has_speed, double speed, bool has_course, double course);
    // The published list from the latest set of every system and signal.
    void merge_sets();

    // Satellites: one sequence of GSV messages for each system and signal. A satellite that
    // several signals report is listed once.
    struct gsv_seq {
        pvt_sat_list collecting;
        pvt_sat_list done; // the last complete set
        std::uint32_t done_ms = 0;
        bool has_done = false;
        std::uint8_t next_msg = 0; // the message expected next, 0 when none
        std::uint8_t msgs = 0;
        std::uint8_t in_view = 0;
        std::uint8_t given = 0; // satellites the messages so far carried
    };
    static constexpr std::size_t kSignals = 16;
    gsv_seq seqs_[6][kSignals];
    pvt_sat_list done_;
    bool set_completed_ = false;
    // The satellites of the latest GSA (consecutive GSA sentences are one epoch's, merged), by
    // list number.
    std::bitset<256> used_;
    bool gsa_streak_ = false;
    // Whether a GGA or GSA gave a fix type: from then on RMC's status does not.
    bool fix_sentences_ = false;
    // The latest full date (RMC or ZDA) and its time of day, for the date of a GGA.
    bool have_rmc_date_ = false;
    std::uint32_t rmc_day_ = 0;
    std::uint32_t rmc_seconds_ = 0;
    // Called with the time of day of a sentence that carries one, before its fields are taken.
    void begin_epoch(double exact);
    bool have_epoch_ = false;
    double epoch_time_ = 0;
    bool epoch_speed_ = false;
    bool epoch_answered_ = false; // a velocity sentence of this epoch came, with or without speed
    bool velocity_seen_ = false;
    bool has_held_ = false;
    pvt_rec held_{};
    bool held_speed_ = false, held_track_ = false;
    // The last course update: its course and the receiver's time of day.
    bool have_course_ = false;
    float course_ = 0;
    double course_time_ = 0;
    float turn_rate_ = 0;
};
