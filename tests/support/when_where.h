// Places and times as tests write them: degrees to semicircle positions, and UTC dates to program
// time through the program's own date conversion.
#pragma once

#include "UTL/utl.h"

namespace tessel::test {

inline utl_pos_sc degrees(double lat, double lon) {
    constexpr double kPi = 3.141592653589793;
    const utl_pos_rad rad{lat * kPi / 180, lon * kPi / 180};
    utl_pos_sc out{};
    utl_cnvt_run(UTL_CNVT_POS, &out, &rad, UTL_TO_INTERNAL);
    return out;
}

// Program time of a UTC date and a second of that day.
inline utl_time program_time(int year, int month, int day, int seconds_of_day) {
    const utl_date d{static_cast<std::uint8_t>(month), static_cast<std::uint8_t>(day),
                     static_cast<std::uint16_t>(year)};
    utl_time t = 0;
    utl_cnvt_run(UTL_CNVT_DATE, &t, &d, UTL_TO_INTERNAL);
    return t + static_cast<utl_time>(seconds_of_day);
}

} // namespace tessel::test
