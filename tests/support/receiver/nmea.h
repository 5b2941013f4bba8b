// NMEA 0183 sentences written from the format for tests: a sentence with its checksum, and the
// sentences a receiver sends for each point of a scripted track.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tessel::test {

// "$" body "*" two upper-case hexadecimal digits of the XOR of the body, CR LF.
std::string nmea_sentence(std::string_view body);

// Latitude and longitude fields as receivers write them: "ddmm.mmmm,N" and "dddmm.mmmm,E".
std::string nmea_lat(double deg);
std::string nmea_lon(double deg);

struct NmeaSat {
    int prn;
    int elevation; // degrees
    int azimuth;   // degrees
    int snr;       // dB-Hz, -1 when not given
    bool used;     // listed by the GSA
};

// One point of a track: a second of the receiver's output.
struct NmeaPoint {
    int year = 2014, month = 12, day = 31;
    int hour = 3, minute = 7, second = 19;
    double lat = -37.78, lon = 175.31; // degrees
    double speed = 0;                  // m/s
    double course = 0;                 // degrees
    int quality = 1;                   // GGA fix quality, 0 without a fix
    int mode = 3;                      // GSA fix type 1 to 3
    double alt = 60;                   // metres
    std::vector<NmeaSat> sats;
};

// GGA, GSA, the GSV messages (when there are satellites) and RMC of one point.
std::string nmea_epoch(const NmeaPoint &p);
// n points a second apart from `start`, moving at its speed along its course (on a sphere of the
// earth's mean radius: close enough for a receiver's output).
std::vector<NmeaPoint> nmea_track(const NmeaPoint &start, int n);

} // namespace tessel::test
