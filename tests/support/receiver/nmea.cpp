/*
 * Builds the NMEA text of a receiver from a point: nmea_epoch writes the sentences for one second,
 * and nmea_sentence frames each with its checksum. nmea_track makes the points, one second apart,
 * by moving along a great circle and advancing the clock.
 */
#include "support/receiver/nmea.h"

#include <cmath>
#include <cstdio>

namespace tessel::test {

namespace {

constexpr double kNmeaPi = 3.14159265358979323846;
constexpr double kKnot = 1852.0 / 3600.0;
constexpr double kNmeaRadius = 6371008.8;

std::string format(const char *fmt, auto... args) {
    // Text beyond 255 characters is cut off, so each formatted piece has to stay below that.
    char buf[256];
    std::snprintf(buf, sizeof buf, fmt, args...);
    return buf;
}

std::string coordinate(double deg, int width, char pos, char neg) {
    const double a = std::fabs(deg);
    int d = static_cast<int>(a);
    double m = (a - d) * 60.0;
    // Without this carry 12.9999999 degrees would print as 1260.0000; it becomes 1300.0000. The
    // sign is shown only by the letter.
    if (m >= 59.99995) { // would print as 60.0000
        ++d;
        m = 0;
    }
    return format("%0*d%07.4f,%c", width, d, m, deg < 0 ? neg : pos);
}

int days_in_month(int y, int m) {
    // The month must be 1 to 12, as it indexes the table.
    static const int n[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : n[m - 1];
}

// One second later.
void tick(NmeaPoint &p) {
    // Each return stops the carry at the first unit that does not overflow; only the last second
    // of a year gets through to the year.
    if (++p.second < 60)
        return;
    p.second = 0;
    if (++p.minute < 60)
        return;
    p.minute = 0;
    if (++p.hour < 24)
        return;
    p.hour = 0;
    if (++p.day <= days_in_month(p.year, p.month))
        return;
    p.day = 1;
    if (++p.month <= 12)
        return;
    p.month = 1;
    ++p.year;
}

} // namespace

std::string nmea_sentence(std::string_view body) {
    // The checksum is the XOR of the characters between the dollar sign and the asterisk, both
    // excluded.
    unsigned sum = 0;
    for (char c : body)
        sum ^= static_cast<unsigned char>(c);
    std::string s = "$";
    s.append(body);
    s += format("*%02X\r\n", sum);
    return s;
}

std::string nmea_lat(double deg) {
    return coordinate(deg, 2, 'N', 'S');
}

std::string nmea_lon(double deg) {
    return coordinate(deg, 3, 'E', 'W');
}

std::string nmea_epoch(const NmeaPoint &p) {
    const std::string time = format("%02d%02d%02d.000", p.hour, p.minute, p.second);
    const std::string pos = nmea_lat(p.lat) + "," + nmea_lon(p.lon);
    int used = 0;
    std::string prns;
    for (const NmeaSat &s : p.sats)
        if (s.used && used < 12) {
            prns += format("%02d,", s.prn);
            ++used;
        }
    // GSA has twelve satellite fields, so unused ones are padded with their commas to keep the
    // later fields in place. Used satellites beyond twelve are neither listed nor counted.
    for (int k = used; k < 12; ++k)
        prns += ",";
    std::string out;
    out += nmea_sentence(format("GPGGA,%s,%s,%d,%02d,1.1,%.1f,M,23.7,M,,", time.c_str(),
                                pos.c_str(), p.quality, used, p.alt));
    out += nmea_sentence(format("GPGSA,A,%d,%s1.8,1.1,1.5", p.mode, prns.c_str()));
    const int total = static_cast<int>(p.sats.size());
    // Four satellites fit in a message, rounded up: nine need three messages, and none gives no
    // GSV at all.
    const int msgs = (total + 3) / 4;
    for (int m = 0; m < msgs; ++m) {
        std::string body = format("GPGSV,%d,%d,%02d", msgs, m + 1, total);
        for (int k = 4 * m; k < total && k < 4 * m + 4; ++k) {
            const NmeaSat &s = p.sats[static_cast<std::size_t>(k)];
            body += format(",%02d,%02d,%03d,", s.prn, s.elevation, s.azimuth);
            // A negative snr leaves the field empty after its comma.
            if (s.snr >= 0)
                body += format("%02d", s.snr);
        }
        out += nmea_sentence(body);
    }
    // Speed is converted from m/s to knots, so 10 prints as 19.44. Quality 0 marks the position as
    // void.
    out += nmea_sentence(format("GPRMC,%s,%c,%s,%.2f,%.2f,%02d%02d%02d,,,A", time.c_str(),
                                p.quality ? 'A' : 'V', pos.c_str(), p.speed / kKnot, p.course,
                                p.day, p.month, p.year % 100));
    return out;
}

std::vector<NmeaPoint> nmea_track(const NmeaPoint &start, int n) {
    std::vector<NmeaPoint> out;
    NmeaPoint p = start;
    for (int i = 0; i < n; ++i) {
        // Stored before moving, so the first point is the start itself; n of zero or less gives an
        // empty track.
        out.push_back(p);
        // The distance covered in one second as an angle at the centre of the sphere, which the
        // great-circle formulas below need.
        const double d = p.speed / kNmeaRadius;
        const double c = p.course * kNmeaPi / 180, lat = p.lat * kNmeaPi / 180;
        const double lat2 =
            std::asin(std::sin(lat) * std::cos(d) + std::cos(lat) * std::sin(d) * std::cos(c));
        const double dlon = std::atan2(std::sin(c) * std::sin(d) * std::cos(lat),
                                       std::cos(d) - std::sin(lat) * std::sin(lat2));
        p.lat = lat2 * 180 / kNmeaPi;
        p.lon += dlon * 180 / kNmeaPi;
        tick(p);
    }
    return out;
}

} // namespace tessel::test
