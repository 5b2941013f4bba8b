// NMEA 0183 sentences: line assembly and the parser of the NMEA interface's working record.
//
// Nothing of a sentence is trusted before it is checked: the checksum is two hexadecimal digits
// that end the line, numbers are digits with at most one point (and a sign only where one is
// allowed), coordinates stay within 90 and 180 degrees, and times and dates are checked before
// they are converted. A sentence with a bad field is rejected whole, and so is one whose speed or
// altitude no road vehicle's receiver reports.

#include "PVT/pvt_nmea.h"

#include "UTL/utl.h"

#include "ce/time.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace {

constexpr double kDegToRad = 0.017453292519943334;
constexpr double kMinutesToDeg = 0.016666668;
constexpr double kSecondsToDeg = 0.00027777778;
constexpr double kKnotsToMs = 0.5144562;
constexpr double kCourseToRad = 0.017453292;
constexpr double kFeetToMetres = 0.30480370641307;
constexpr double kRangeError = 5.0; // metres, one sigma, of a civil single-frequency receiver
constexpr double kNmeaPi = 3.1415926535898;
constexpr double kTwoPi = 6.2831855;
constexpr std::uint32_t kDay = 86400;
constexpr std::size_t kMaxFields = 32;
constexpr std::size_t kMaxNumber = 16; // characters of a number field

using field = std::string_view;

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// A decimal number: an optional sign where allowed, digits with at most one point, at least one
// digit. Nothing else (no exponent, no "nan" or "inf"), and short enough to stay exact.
bool decimal(field f, bool sign, double *out) {
    if (f.empty() || f.size() > kMaxNumber)
        return false;
    std::size_t i = 0;
    if (sign && (f[0] == '-' || f[0] == '+'))
        i = 1;
    bool digits = false, point = false;
    for (std::size_t k = i; k < f.size(); ++k) {
        if (is_digit(f[k]))
            digits = true;
        else if (f[k] == '.' && !point)
            point = true;
        else
            return false;
    }
    if (!digits)
        return false;
    const char *begin = f.data() + (i == 1 && f[0] == '+' ? 1 : 0);
    double v = 0;
    const auto r = std::from_chars(begin, f.data() + f.size(), v);
    if (r.ec != std::errc() || r.ptr != f.data() + f.size() || !std::isfinite(v))
        return false;
    *out = v;
    return true;
}

// Digits only, at most max.
bool whole(field f, std::uint32_t max, std::uint32_t *out) {
    if (f.empty() || f.size() > 9)
        return false;
    std::uint32_t v = 0;
    for (char c : f) {
        if (!is_digit(c))
            return false;
        v = v * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (v > max)
        return false;
    *out = v;
    return true;
}

// A whole number with an optional sign, within [lo, hi].
bool signed_whole(field f, int lo, int hi, int *out) {
    bool negative = false;
    if (!f.empty() && (f[0] == '-' || f[0] == '+')) {
        negative = f[0] == '-';
        f.remove_prefix(1);
    }
    std::uint32_t v = 0;
    if (!whole(f, 1000, &v))
        return false;
    const int s = negative ? -static_cast<int>(v) : static_cast<int>(v);
    if (s < lo || s > hi)
        return false;
    *out = s;
    return true;
}

// Two digits at f[at].
bool two_digits(field f, std::size_t at, std::uint32_t *out) {
    if (f.size() < at + 2 || !is_digit(f[at]) || !is_digit(f[at + 1]))
        return false;
    *out = static_cast<std::uint32_t>((f[at] - '0') * 10 + (f[at + 1] - '0'));
    return true;
}

// A coordinate field with `deg` degree digits: minutes with decimals ("4916.45"), or whole
// minutes and seconds ("491627.5"). Empty: absent (true, *present false).
enum class coord : std::uint8_t { absent, ok, bad };
coord coordinate(field f, field hemisphere, std::size_t deg, char positive, char negative,
                 double limit, double *out) {
    if (f.empty())
        return coord::absent;
    if (f.size() < deg + 2)
        return coord::bad;
    double degrees = 0;
    for (std::size_t i = 0; i < deg; ++i) {
        if (!is_digit(f[i]))
            return coord::bad;
        degrees = degrees * 10 + (f[i] - '0');
    }
    // The limit is checked on the exact value: receivers without a fix write 89 degrees 60
    // minutes for the pole, which the factors below would put a hair beyond it.
    double exact = degrees;
    double minutes = 0;
    if (f.size() > deg + 2 && f[deg + 2] == '.') {
        if (!decimal(f.substr(deg), false, &minutes))
            return coord::bad;
        exact += minutes / 60.0;
        degrees += minutes * kMinutesToDeg;
    } else {
        std::uint32_t whole_minutes = 0;
        if (!two_digits(f, deg, &whole_minutes))
            return coord::bad;
        double seconds = 0;
        if (f.size() > deg + 2 && !decimal(f.substr(deg + 2), false, &seconds))
            return coord::bad;
        exact += whole_minutes / 60.0 + seconds / 3600.0;
        degrees += whole_minutes * kMinutesToDeg + seconds * kSecondsToDeg;
    }
    if (exact > limit || hemisphere.size() != 1 ||
        (hemisphere[0] != positive && hemisphere[0] != negative))
        return coord::bad;
    degrees = std::min(degrees, limit);
    *out = (hemisphere[0] == negative ? -degrees : degrees) * kDegToRad;
    return coord::ok;
}

// Latitude and longitude at f[0..3]. False when a field is bad; *present when both are given.
bool position(const field *f, bool *present, double *lat, double *lon) {
    const coord a = coordinate(f[0], f[1], 2, 'N', 'S', 90.0, lat);
    const coord b = coordinate(f[2], f[3], 3, 'E', 'W', 180.0, lon);
    if (a == coord::bad || b == coord::bad)
        return false;
    *present = a == coord::ok && b == coord::ok;
    return true;
}

// A time of day "hhmmss" with an optional fraction: the whole seconds of the day and the exact
// time. Empty: absent.
enum class nmea_check : std::uint8_t { absent, ok, bad };
nmea_check time_of_day(field f, std::uint32_t *seconds, double *exact) {
    if (f.empty())
        return nmea_check::absent;
    std::uint32_t h = 0, m = 0, s = 0;
    if (!two_digits(f, 0, &h) || !two_digits(f, 2, &m) || !two_digits(f, 4, &s) || h > 23 ||
        m > 59 || s > 60)
        return nmea_check::bad;
    double fraction = 0;
    if (f.size() > 6) {
        if (f[6] != '.' || !decimal(f.substr(6), false, &fraction))
            return nmea_check::bad;
    }
    utl_hms hms{static_cast<std::int16_t>(h), static_cast<std::uint8_t>(m),
                static_cast<std::uint8_t>(s)};
    std::int32_t v = 0;
    utl_cnvt_run(UTL_CNVT_TIME_OF_DAY, &v, &hms, UTL_TO_INTERNAL);
    *seconds = static_cast<std::uint32_t>(v);
    *exact = v + fraction;
    return nmea_check::ok;
}

// The year of a two-digit year: in the century nearest the device clock's year, as a receiver's
// 10-bit week is placed near the clock's week. Receivers whose week rolled over send dates of the
// century before, and a receiver without a time yet may send any year. No receiver reports a
// date before GPS time began, nor one more than a week-number era (1024 weeks, close to 20
// years) ahead of the clock: such a year is none (0).
std::uint32_t nmea_year(std::uint32_t yy) {
    constexpr int kGpsStart = 1980, kEraYears = 20;
    SYSTEMTIME st{};
    GetSystemTime(&st);
    const int clock = st.wYear;
    int y = clock - (clock % 100) + static_cast<int>(yy);
    if (y - clock > 50)
        y -= 100;
    else if (clock - y > 50)
        y += 100;
    if (y < kGpsStart)
        y += 100;
    return y - clock > kEraYears ? 0 : static_cast<std::uint32_t>(y);
}

// A date "ddmmyy": the program seconds of its midnight. Empty, or a year no receiver reports:
// absent.
nmea_check nmea_date(field f, std::uint32_t *day) {
    if (f.empty())
        return nmea_check::absent;
    std::uint32_t d = 0, m = 0, y = 0;
    if (f.size() != 6 || !two_digits(f, 0, &d) || !two_digits(f, 2, &m) || !two_digits(f, 4, &y) ||
        m < 1 || m > 12)
        return nmea_check::bad;
    const std::uint32_t year = nmea_year(y);
    utl_date nmea_date{static_cast<std::uint8_t>(m), 1,
                       static_cast<std::uint16_t>(year ? year : 2000)};
    if (d < 1 || d > utl_cal_days_in_month(&nmea_date))
        return nmea_check::bad;
    if (year == 0)
        return nmea_check::absent; // the day and month were checked all the same
    nmea_date.day = static_cast<std::uint8_t>(d);
    utl_time t = 0;
    if (!utl_cnvt_run(UTL_CNVT_DATE, &t, &nmea_date, UTL_TO_INTERNAL))
        return nmea_check::bad;
    *day = t;
    return nmea_check::ok;
}

// An optional decimal field: empty is absent.
nmea_check optional(field f, bool sign, double *out) {
    if (f.empty())
        return nmea_check::absent;
    return decimal(f, sign, out) ? nmea_check::ok : nmea_check::bad;
}

// The device clock as a day and a time of day.
void clock_now(std::uint32_t *day, std::uint32_t *seconds) {
    SYSTEMTIME st{};
    GetSystemTime(&st);
    utl_date d{static_cast<std::uint8_t>(st.wMonth), static_cast<std::uint8_t>(st.wDay), st.wYear};
    utl_time t = 0;
    if (!utl_cnvt_run(UTL_CNVT_DATE, &t, &d, UTL_TO_INTERNAL))
        t = 0;
    *day = t;
    *seconds = (st.wHour * 60u + st.wMinute) * 60u + st.wSecond;
}

// The satellite system of a talker; false for a talker that is not a satellite receiver's.
bool talker(field t, pvt_gnss *system) {
    static constexpr struct {
        const char *talker;
        pvt_gnss system;
    } kTalkers[] = {{"GP", pvt_gnss::mixed},   {"GN", pvt_gnss::mixed},  {"GL", pvt_gnss::glonass},
                    {"GA", pvt_gnss::galileo}, {"GB", pvt_gnss::beidou}, {"BD", pvt_gnss::beidou},
                    {"GQ", pvt_gnss::qzss}};
    for (const auto &k : kTalkers) {
        if (t == k.talker) {
            *system = k.system;
            return true;
        }
    }
    return false;
}

// A GSA's system id (NMEA 4.1): 1 GPS, 2 GLONASS, 3 Galileo, 4 BeiDou, 5 QZSS.
bool system_id(field f, pvt_gnss *system) {
    static constexpr pvt_gnss kIds[] = {pvt_gnss::gps, pvt_gnss::glonass, pvt_gnss::galileo,
                                        pvt_gnss::beidou, pvt_gnss::qzss};
    std::uint32_t id = 0;
    if (!whole(f, 5, &id) || id < 1)
        return false;
    *system = kIds[id - 1];
    return true;
}

float wrap_pi(float a) {
    if (a > kNmeaPi)
        a -= static_cast<float>(kTwoPi);
    else if (a < -kNmeaPi)
        a += static_cast<float>(kTwoPi);
    return a;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Lines

pvt_nmea_lines::step pvt_nmea_lines::push(std::uint8_t byte) {
    if (ended_) {
        len_ = 0;
        ended_ = false;
    }
    if (byte == '$') {
        skipping_ = false;
        buf_[0] = '$';
        len_ = 1;
        return step::more;
    }
    if (skipping_)
        return step::more;
    if (byte == '\n' || byte == '\r') {
        if (len_ == 0)
            return step::more;
        ended_ = true;
        return step::line;
    }
    if (len_ == PVT_NMEA_LINE_MAX) {
        len_ = 0;
        skipping_ = true;
        return step::too_long;
    }
    buf_[len_++] = static_cast<char>(byte);
    return step::more;
}

// ---------------------------------------------------------------------------------------------
// Sentences

pvt_input pvt_nmea_parser::parse(std::string_view line) {
    set_completed_ = false;
    if (line.empty() || line[0] != '$')
        return pvt_input::not_sentence;
    for (char c : line)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E)
            return pvt_input::control_char;
    const std::size_t star = line.find('*');
    if (star == std::string_view::npos)
        return pvt_input::no_checksum;
    const int hi = star + 3 == line.size() ? hex_value(line[star + 1]) : -1;
    const int lo = star + 3 == line.size() ? hex_value(line[star + 2]) : -1;
    if (hi < 0 || lo < 0)
        return pvt_input::bad_checksum;
    unsigned sum = 0;
    for (std::size_t i = 1; i < star; ++i)
        sum ^= static_cast<unsigned char>(line[i]);
    if (sum != static_cast<unsigned>(hi * 16 + lo))
        return pvt_input::bad_checksum;

    field f[kMaxFields];
    std::size_t n = 0;
    const std::string_view body = line.substr(1, star - 1);
    for (std::size_t at = 0; n < kMaxFields;) {
        const std::size_t comma = body.find(',', at);
        f[n++] =
            body.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at);
        if (comma == std::string_view::npos)
            break;
        at = comma + 1;
    }
    // Fields past the last one given are absent.
    for (std::size_t k = n; k < kMaxFields; ++k)
        f[k] = {};

    const field id = f[0];
    // Every satellite system's talker gives fixes alike; its satellites keep their system.
    pvt_gnss system = pvt_gnss::mixed;
    const bool known = id.size() == 5 && talker(id.substr(0, 2), &system);
    const field kind = known ? id.substr(2) : field{};
    pvt_input r = pvt_input::unknown;
    bool was_gsa = false;
    if (kind == "RMC")
        r = rmc(f, n);
    else if (kind == "GGA")
        r = gga(f, n);
    else if (kind == "GLL")
        r = gll(f, n);
    else if (kind == "GSA") {
        r = gsa(f, n, system);
        was_gsa = true;
    } else if (kind == "GSV")
        r = gsv(f, n, system);
    else if (kind == "VTG")
        r = vtg(f, n);
    else if (kind == "ZDA")
        r = zda(f, n);
    else if (kind == "GST")
        r = gst(f, n);
    else if (id == "PMVXE")
        r = err(f, n);
    else if (id == "PMVXZ")
        r = alt(f, n);
    if (r == pvt_input::accepted)
        gsa_streak_ = was_gsa;
    return r;
}

void pvt_nmea_parser::take_position(bool present, double lat, double lon) {
    if (!present)
        return;
    work.lat = lat;
    work.lon = lon;
    flags |= PVT_NMEA_POS;
}

void pvt_nmea_parser::stamp(std::uint32_t day, std::uint32_t seconds, double fraction) {
    const utl_time t = day + seconds;
    utl_gps_wk w{};
    utl_cnvt_run(UTL_CNVT_GPS_WEEK, &w, &t, UTL_TO_DISPLAY);
    // The fraction of the second stays: the two epochs of a second of a 2 Hz receiver are two
    // records, not one second twice.
    work.tow = w.second + fraction;
    work.wn_days = static_cast<std::uint32_t>((w.week - 521) * 7);
    work.leap_scnds = 0;
    flags |= PVT_NMEA_TIME;
}

void pvt_nmea_parser::begin_epoch(double exact) {
    if (have_epoch_ && exact == epoch_time_)
        return;
    constexpr std::uint16_t kAll = PVT_NMEA_FIX | PVT_NMEA_TIME | PVT_NMEA_POS;
    if ((flags & kAll) == kAll) {
        held_ = work;
        held_speed_ = epoch_speed_;
        held_track_ = epoch_speed_ && track_known;
        has_held_ = true;
        flags &= static_cast<std::uint16_t>(~PVT_NMEA_RECORD);
    }
    have_epoch_ = true;
    epoch_time_ = exact;
    epoch_speed_ = false;
    epoch_answered_ = false;
}

bool pvt_nmea_parser::take_held(pvt_rec *out, bool *speed, bool *track) {
    if (!has_held_)
        return false;
    has_held_ = false;
    *out = held_;
    *speed = held_speed_;
    *track = held_track_;
    return true;
}

void pvt_nmea_parser::take_velocity(bool has_speed, double speed, bool has_course, double course) {
    velocity_seen_ = true;
    epoch_answered_ = true;
    if (!has_speed && !has_course)
        return;
    epoch_speed_ = epoch_speed_ || has_speed;
    // A speed without a course leaves the course unknown (it is not north); a course without
    // a speed keeps the speed.
    const double v = has_speed ? speed : std::sqrt(work.east * work.east + work.north * work.north);
    if (has_course)
        work.track = static_cast<float>(course * kCourseToRad);
    track_known = has_course;
    const float along = has_course ? work.track : 0.0f;
    work.east = static_cast<float>(v * std::sin(along));
    work.north = static_cast<float>(v * std::cos(along));
    if (!has_course)
        work.track = 0;
    flags |= (has_speed ? PVT_NMEA_SPEED : 0) | (has_course ? PVT_NMEA_TRACK : 0);
}

pvt_input pvt_nmea_parser::rmc(field *f, std::size_t) {
    std::uint32_t tod = 0, day = 0;
    double exact = 0, lat = 0, lon = 0, knots = 0, course = 0;
    bool have_pos = false;
    const nmea_check t = time_of_day(f[1], &tod, &exact);
    const nmea_check s = optional(f[7], false, &knots);
    const nmea_check c = optional(f[8], false, &course);
    const nmea_check d = nmea_date(f[9], &day);
    const field status = f[2];
    const field mode = f[12]; // from NMEA 2.3 on
    if (t == nmea_check::bad || !position(f + 3, &have_pos, &lat, &lon) || s == nmea_check::bad ||
        c == nmea_check::bad || d == nmea_check::bad || (c == nmea_check::ok && course > 360.0) ||
        status.size() > 1 || mode.size() > 1)
        return pvt_input::bad_field;
    if (s == nmea_check::ok && !pvt_sound_speed(knots * kKnotsToMs))
        return pvt_input::bad_value;

    if (t == nmea_check::ok)
        begin_epoch(exact);
    take_position(have_pos, lat, lon);
    take_velocity(s == nmea_check::ok, knots * kKnotsToMs, c == nmea_check::ok, course);
    if (c == nmea_check::ok && t == nmea_check::ok) {
        // The turn rate between two course updates by the receiver's clock, not by when the
        // sentences happened to be read.
        if (have_course_) {
            double dt = exact - course_time_;
            if (dt < 0)
                dt += kDay;
            turn_rate_ = dt > 0 && dt <= 3600 ? wrap_pi(work.track - course_) / (dt * 1000.0f) : 0;
        }
        have_course_ = true;
        course_ = work.track;
        course_time_ = exact;
    }
    if (t == nmea_check::ok && d == nmea_check::ok) {
        stamp(day, tod, exact - tod);
        have_rmc_date_ = true;
        rmc_day_ = day;
        rmc_seconds_ = tod;
    }
    // A receiver that sends no fix type (no GGA, no GSA) tells it by RMC's status and mode:
    // valid ("A") is a fix without height, differential with mode "D", also when the receiver
    // dead-reckoned it ("E"); void ("V"), manual, simulated or no-fix modes are none.
    if (!fix_sentences_ && status.size() == 1) {
        const char m = mode.empty() ? 'A' : mode[0];
        if (status[0] == 'A' &&
            (m == 'A' || m == 'D' || m == 'F' || m == 'R' || m == 'P' || m == 'E'))
            work.fix = m == 'D' ? PVT_FIX_2D_DIFF : PVT_FIX_2D;
        else
            work.fix = PVT_FIX_NONE;
        flags |= PVT_NMEA_FIX;
    }
    return pvt_input::accepted;
}

pvt_input pvt_nmea_parser::gga(field *f, std::size_t) {
    std::uint32_t tod = 0, quality = 0;
    double exact = 0, lat = 0, lon = 0, altitude = 0;
    bool have_pos = false;
    const nmea_check t = time_of_day(f[1], &tod, &exact);
    const bool q = !f[6].empty();
    const nmea_check a = optional(f[9], true, &altitude);
    double hdop = 0;
    const nmea_check h = optional(f[8], false, &hdop);
    if (t == nmea_check::bad || !position(f + 2, &have_pos, &lat, &lon) ||
        (q && (f[6].size() != 1 || !whole(f[6], 9, &quality))) || a == nmea_check::bad ||
        h == nmea_check::bad)
        return pvt_input::bad_field;
    if (a == nmea_check::ok && !pvt_sound_altitude(altitude))
        return pvt_input::bad_value;

    if (t == nmea_check::ok) {
        begin_epoch(exact);
        // The date of the latest RMC or ZDA (the device clock's before one), a day on when that
        // is nearer its time: a GGA just after midnight follows an RMC just before it.
        std::uint32_t day = 0, ref = 0;
        if (have_rmc_date_) {
            day = rmc_day_;
            ref = rmc_seconds_;
        } else {
            clock_now(&day, &ref);
        }
        const std::int64_t gap = static_cast<std::int64_t>(tod) - ref;
        if (gap < -static_cast<std::int64_t>(kDay / 2))
            day += kDay;
        else if (gap > static_cast<std::int64_t>(kDay / 2) && day >= kDay)
            day -= kDay;
        stamp(day, tod, exact - tod);
    }
    take_position(have_pos, lat, lon);
    if (q) {
        // 1 a fix and 6 one the receiver dead-reckoned (neither differential); 2 to 5
        // differential (DGPS, PPS, RTK, float RTK); 0, 7 (manual) and 8 (the receiver's own
        // simulator) no fix of where the car is.
        if (quality == 0 || quality == 7 || quality == 8)
            work.fix = PVT_FIX_NONE;
        else if (quality == 1 || quality == 6)
            work.fix = work.fix == PVT_FIX_2D_DIFF ? PVT_FIX_2D : PVT_FIX_3D;
        else
            work.fix = work.fix == PVT_FIX_2D ? PVT_FIX_2D_DIFF : PVT_FIX_3D_DIFF;
        flags |= PVT_NMEA_FIX;
        fix_sentences_ = true;
    }
    if (h == nmea_check::ok && hdop > 0 && err_source_ <= err_hdop) {
        // Without the receiver's own estimate: the horizontal dilution times a civil
        // receiver's range error, at two sigma as the error estimates are.
        work.eph = work.epe = static_cast<float>(2 * kRangeError * hdop);
        err_source_ = err_hdop;
        err_known = true;
    }
    // An empty altitude field keeps the last altitude, or none.
    if (a == nmea_check::ok) {
        work.alt = static_cast<float>(altitude);
        alt_known = true;
        flags |= PVT_NMEA_ALT;
    }
    return pvt_input::accepted;
}

pvt_input pvt_nmea_parser::gll(field *f, std::size_t) {
    double lat = 0, lon = 0;
    bool have_pos = false;
    if (!position(f + 1, &have_pos, &lat, &lon))
        return pvt_input::bad_field;
    take_position(have_pos, lat, lon);
    return pvt_input::accepted;
}

pvt_input pvt_nmea_parser::vtg(field *f, std::size_t) {
    // 1 course true, 2 "T", 3 course magnetic, 4 "M", 5 speed in knots, 6 "N", 7 speed in km/h,
    // 8 "K", 9 mode (NMEA 2.3).
    double course = 0, knots = 0, kmh = 0;
    const nmea_check c = optional(f[1], false, &course);
    const nmea_check n = optional(f[5], false, &knots);
    const nmea_check k = optional(f[7], false, &kmh);
    if (c == nmea_check::bad || n == nmea_check::bad || k == nmea_check::bad ||
        (c == nmea_check::ok && course > 360.0))
        return pvt_input::bad_field;
    if (!f[9].empty() && f[9] == "N") {
        take_velocity(false, 0, false, 0); // the receiver has no velocity this epoch
        return pvt_input::accepted;
    }
    const bool has_speed = n == nmea_check::ok || k == nmea_check::ok;
    const double speed = n == nmea_check::ok ? knots * kKnotsToMs : kmh / 3.6;
    if ((n == nmea_check::ok && !pvt_sound_speed(knots * kKnotsToMs)) ||
        (k == nmea_check::ok && !pvt_sound_speed(kmh / 3.6)))
        return pvt_input::bad_value;
    take_velocity(has_speed, speed, c == nmea_check::ok, course);
    return pvt_input::accepted;
}

pvt_input pvt_nmea_parser::zda(field *f, std::size_t) {
    // 1 UTC time, 2 day, 3 month, 4 year (four digits), 5 and 6 the local zone (not used).
    std::uint32_t tod = 0, d = 0, m = 0, y = 0;
    double exact = 0;
    const nmea_check t = time_of_day(f[1], &tod, &exact);
    if (t == nmea_check::bad)
        return pvt_input::bad_field;
    const bool given = !f[2].empty() || !f[3].empty() || !f[4].empty();
    if (!given || t == nmea_check::absent)
        return pvt_input::accepted; // a receiver without a time yet
    if (!whole(f[2], 31, &d) || !whole(f[3], 12, &m) || !whole(f[4], 9999, &y) ||
        f[4].size() != 4 || d < 1 || m < 1)
        return pvt_input::bad_field;
    utl_date nmea_date{static_cast<std::uint8_t>(m), 1, static_cast<std::uint16_t>(y)};
    if (y < 1990 || d > utl_cal_days_in_month(&nmea_date))
        return pvt_input::bad_field;
    nmea_date.day = static_cast<std::uint8_t>(d);
    utl_time day = 0;
    if (!utl_cnvt_run(UTL_CNVT_DATE, &day, &nmea_date, UTL_TO_INTERNAL))
        return pvt_input::bad_field;
    begin_epoch(exact);
    stamp(day, tod, exact - tod);
    have_rmc_date_ = true;
    rmc_day_ = day;
    rmc_seconds_ = tod;
    return pvt_input::accepted;
}

pvt_input pvt_nmea_parser::gsa(field *f, std::size_t, pvt_gnss system) {
    std::uint32_t mode = 0;
    double vdop = 0;
    const bool m = !f[2].empty();
    if ((m && !whole(f[2], 3, &mode)) || (m && mode < 1))
        return pvt_input::bad_field;
    std::uint32_t sv[12] = {};
    for (int i = 0; i < 12; ++i)
        if (!f[3 + i].empty() && !whole(f[3 + i], 999, &sv[i]))
            return pvt_input::bad_field;
    const nmea_check v = optional(f[17], false, &vdop);
    if (v == nmea_check::bad || (!f[18].empty() && !system_id(f[18], &system)))
        return pvt_input::bad_field;

    if (!gsa_streak_)
        used_.reset();
    // The satellites are those of the sentence's own system.
    for (std::uint32_t s : sv)
        if (const std::uint8_t id = pvt_nmea_svid(system, s))
            used_.set(id);
    if (m) {
        if (mode == 1)
            work.fix = PVT_FIX_NONE;
        else if (mode == 2)
            work.fix = work.fix == PVT_FIX_2D_DIFF ? PVT_FIX_2D_DIFF : PVT_FIX_2D;
        else
            work.fix = work.fix == PVT_FIX_3D_DIFF ? PVT_FIX_3D_DIFF : PVT_FIX_3D;
        flags |= PVT_NMEA_FIX;
        fix_sentences_ = true;
    }
    if (v == nmea_check::ok)
        work.epv = static_cast<float>(vdop);
    return pvt_input::accepted;
}

pvt_input pvt_nmea_parser::gsv(field *f, std::size_t n, pvt_gnss system) {
    std::uint32_t msgs = 0, msg = 0, in_view = 0;
    if (!whole(f[1], 9, &msgs) || msgs < 1 || !whole(f[2], msgs, &msg) || msg < 1 ||
        !whole(f[3], 99, &in_view))
        return pvt_input::bad_field;
    const bool last = msg == msgs;
    // The blocks this message carries: four, or fewer in the last message.
    int blocks = 4;
    if (last && in_view % 4 != 0)
        blocks = static_cast<int>(in_view % 4);
    if (last && in_view == 0)
        blocks = 0;
    // NMEA 4.1 adds the signal's id after the blocks: each signal is a sequence of its own.
    std::uint32_t signal_id = 0;
    const std::size_t id_at = 4 + 4 * static_cast<std::size_t>(blocks);
    if (n == id_at + 1 && !f[id_at].empty() && (f[id_at].size() != 1 || hex_value(f[id_at][0]) < 0))
        return pvt_input::bad_field;
    if (n == id_at + 1 && !f[id_at].empty())
        signal_id = static_cast<std::uint32_t>(hex_value(f[id_at][0]));
    struct block {
        bool given;
        pvt_sat_rec sat;
    } b[4] = {};
    int carried = 0;
    for (int i = 0; i < blocks; ++i) {
        const field *g = f + 4 + 4 * i;
        std::uint32_t number = 0, signal = 0;
        int elevation = 0, azimuth = 0;
        if (g[0].empty())
            continue; // a block left empty, or the message ended before it
        if (!whole(g[0], 999, &number) || number == 0 ||
            (!g[1].empty() && !signed_whole(g[1], -90, 90, &elevation)) ||
            (!g[2].empty() && !signed_whole(g[2], 0, 360, &azimuth)) ||
            (!g[3].empty() && !whole(g[3], 99, &signal)))
            return pvt_input::bad_field;
        ++carried;
        const std::uint8_t id = pvt_nmea_svid(system, number);
        if (id == 0)
            continue; // no room for it in the list
        pvt_sat_rec &s = b[i].sat;
        b[i].given = true;
        s.svid = id;
        s.elevation = static_cast<float>(elevation * kDegToRad);
        s.azimuth = static_cast<float>(azimuth * kDegToRad);
        s.snr = g[3].empty() ? 0xFFFF : static_cast<std::uint16_t>(signal * 100);
        // Bit 0: used in the fix (listed by the latest GSA, and heard); 4: a signal.
        s.status = static_cast<std::uint8_t>((!g[3].empty() && signal > 0 ? 4 : 0) |
                                             (used_.test(id) && s.snr != 0 ? 1 : 0));
    }

    gsv_seq &q = seqs_[static_cast<int>(system)][signal_id];
    if (msg == 1) {
        q.collecting.clear();
        q.given = 0;
    } else if (msg != q.next_msg || msgs != q.msgs || in_view != q.in_view) {
        q.collecting.clear();
        q.given = 0;
        q.next_msg = 0;
        return pvt_input::out_of_order;
    }
    q.msgs = static_cast<std::uint8_t>(msgs);
    q.in_view = static_cast<std::uint8_t>(in_view);
    q.next_msg = last ? 0 : static_cast<std::uint8_t>(msg + 1);
    q.given = static_cast<std::uint8_t>(q.given + carried);
    for (const block &k : b)
        if (k.given)
            q.collecting.push_back(k.sat);
    if (last && q.given == in_view) {
        q.done.swap(q.collecting);
        q.collecting.clear();
        q.given = 0;
        q.has_done = true;
        q.done_ms = now_ms;
        merge_sets();
        set_completed_ = true;
        flags |= PVT_NMEA_SATS;
    } else if (q.given > in_view) {
        flags &= ~PVT_NMEA_SATS;
        q.collecting.clear();
        q.given = 0;
    }
    return pvt_input::accepted;
}

void pvt_nmea_parser::merge_sets() {
    constexpr std::uint32_t kStaleMs = 10000;
    done_.clear();
    for (auto &system : seqs_) {
        for (gsv_seq &q : system) {
            if (!q.has_done)
                continue;
            if (now_ms - q.done_ms > kStaleMs) {
                q.has_done = false; // a system or signal the receiver no longer reports
                q.done.clear();
                continue;
            }
            for (const pvt_sat_rec &s : q.done) {
                auto same = std::find_if(done_.begin(), done_.end(),
                                         [&](const pvt_sat_rec &o) { return o.svid == s.svid; });
                if (same == done_.end()) {
                    done_.push_back(s);
                    continue;
                }
                // One entry per satellite: its strongest signal, used when any signal is.
                const auto strength = [](std::uint16_t snr) { return snr == 0xFFFF ? -1 : snr; };
                const std::uint8_t used = (same->status | s.status) & 1;
                if (strength(s.snr) > strength(same->snr))
                    *same = s;
                same->status = static_cast<std::uint8_t>((same->status & ~1) | used);
            }
        }
    }
}

pvt_input pvt_nmea_parser::err(field *f, std::size_t) {
    double e[3] = {};
    nmea_check c[3];
    for (int i = 0; i < 3; ++i) {
        c[i] = optional(f[1 + i], false, &e[i]);
        if (c[i] == nmea_check::bad)
            return pvt_input::bad_field;
    }
    if (c[0] == nmea_check::ok)
        work.eph = static_cast<float>(e[0]);
    if (c[1] == nmea_check::ok)
        work.epv = static_cast<float>(e[1]);
    if (c[2] == nmea_check::ok)
        work.epe = static_cast<float>(e[2]);
    if (c[0] == nmea_check::ok && err_source_ <= err_own) {
        err_source_ = err_own;
        err_known = true;
    }
    flags |= PVT_NMEA_ERR;
    return pvt_input::accepted;
}

pvt_input pvt_nmea_parser::gst(field *f, std::size_t) {
    // 1 UTC time, 2 RMS of the ranges, 3-5 the error ellipse, 6-8 the standard deviations of
    // latitude, longitude and altitude in metres.
    double e[3] = {};
    nmea_check c[3];
    for (int i = 0; i < 3; ++i) {
        c[i] = optional(f[6 + i], false, &e[i]);
        if (c[i] == nmea_check::bad)
            return pvt_input::bad_field;
    }
    if (c[0] != nmea_check::ok || c[1] != nmea_check::ok)
        return pvt_input::accepted; // no estimate yet
    const double h2 = e[0] * e[0] + e[1] * e[1];
    work.eph = static_cast<float>(2 * std::sqrt(h2));
    work.epe = work.eph;
    if (c[2] == nmea_check::ok) {
        work.epv = static_cast<float>(2 * e[2]);
        work.epe = static_cast<float>(2 * std::sqrt(h2 + e[2] * e[2]));
    }
    err_source_ = err_gst;
    err_known = true;
    flags |= PVT_NMEA_ERR;
    return pvt_input::accepted;
}

pvt_input pvt_nmea_parser::alt(field *f, std::size_t) {
    double feet = 0;
    const nmea_check c = optional(f[1], true, &feet);
    if (c == nmea_check::bad)
        return pvt_input::bad_field;
    if (c == nmea_check::ok && !pvt_sound_altitude(feet * kFeetToMetres))
        return pvt_input::bad_value;
    if (c == nmea_check::ok) {
        work.alt = static_cast<float>(feet * kFeetToMetres);
        flags |= PVT_NMEA_ALT;
    }
    return pvt_input::accepted;
}

std::uint8_t pvt_nmea_svid(pvt_gnss system, std::uint32_t n) {
    const auto in = [n](std::uint32_t lo, std::uint32_t hi) { return n >= lo && n <= hi; };
    std::uint32_t id = 0;
    switch (system) {
    case pvt_gnss::mixed:
        id = in(1, 96) || in(193, 202) ? n
             : in(301, 336)            ? n - 300 + 96
             : in(401, 460)            ? n - 400 + 132
                                       : 0;
        break;
    case pvt_gnss::gps:
        id = in(1, 64) || in(193, 202) ? n : 0;
        break;
    case pvt_gnss::glonass:
        id = in(1, 32) ? n + 64 : in(65, 96) ? n : 0;
        break;
    case pvt_gnss::galileo:
        id = in(1, 36) ? n + 96 : in(301, 336) ? n - 300 + 96 : 0;
        break;
    case pvt_gnss::beidou:
        id = in(1, 60) ? n + 132 : in(201, 260) ? n - 200 + 132 : in(401, 460) ? n - 400 + 132 : 0;
        break;
    case pvt_gnss::qzss:
        id = in(1, 10) ? n + 192 : in(193, 202) ? n : 0;
        break;
    }
    return static_cast<std::uint8_t>(id);
}

const char *pvt_input_name(pvt_input kind) {
    switch (kind) {
    case pvt_input::accepted:
        return "accepted";
    case pvt_input::too_long:
        return "too long";
    case pvt_input::not_sentence:
        return "not a sentence";
    case pvt_input::control_char:
        return "control bytes";
    case pvt_input::no_checksum:
        return "no checksum";
    case pvt_input::bad_checksum:
        return "bad checksum";
    case pvt_input::unknown:
        return "not read";
    case pvt_input::bad_field:
        return "bad field";
    case pvt_input::out_of_order:
        return "out of order";
    case pvt_input::bad_start:
        return "bad start";
    case pvt_input::bad_doubling:
        return "bad DLE doubling";
    case pvt_input::bad_trailer:
        return "bad trailer";
    case pvt_input::short_field:
        return "too short";
    case pvt_input::wrong_size:
        return "wrong size";
    case pvt_input::bad_value:
        return "bad value";
    case pvt_input::bad_backup:
        return "damaged backup";
    case pvt_input::count:
        break;
    }
    return "?";
}
