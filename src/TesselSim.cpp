/*
 * Turns the text of two start options into checked numbers and acts on them. Each parse function
 * returns an empty optional for malformed text, and the matching apply function logs that and
 * starts nothing. The destination parser reuses the simulator's parser, so both keep the same
 * number syntax and coordinate limits. The apply functions convert degrees to what the called
 * module takes: semicircles for the route point, radians for the simulator.
 */
#include "TesselSim.h"

#include "CDP/cdp_app.h"
#include "DBM/dbm.h"
#include "PVT/pvt.h"
#include "SYS/sys.h"
#include "TSK/tsk.h"
#include "UTL/utl.h"

#include "host/options.h"

#include <charconv>
#include <cmath>
#include <numbers>
#include <string>
#include <system_error>

std::optional<tessel_sim_start> tessel_sim_parse(std::string_view text) {
    tessel_sim_start s;
    if (text.empty())
        return s;
    double *fields[] = {&s.lat, &s.lon, &s.kmh, &s.heading};
    std::size_t n = 0;
    // Fields fill from left to right, so "43.7,7.4" keeps the default speed and heading. A
    // trailing comma leaves an empty last part, which is refused.
    while (true) {
        // A fifth field is refused here, before it could be stored past the end of the array.
        if (n == 4)
            return std::nullopt;
        const std::size_t comma = text.find(',');
        const std::string_view part = text.substr(0, comma);
        double v = 0;
        const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
        // from_chars accepts "inf" and "nan", hence the finite test; the end test refuses
        // leftovers such as "12km".
        if (part.empty() || ec != std::errc() || end != part.data() + part.size() ||
            !std::isfinite(v))
            return std::nullopt;
        *fields[n++] = v;
        if (comma == std::string_view::npos)
            break;
        text.remove_prefix(comma + 1);
    }
    // A place needs both its latitude and its longitude.
    if (n == 1 || std::fabs(s.lat) > 90 || std::fabs(s.lon) > 180 || s.kmh < 0 || s.kmh > 2000)
        return std::nullopt;
    // fmod keeps the sign of its operand: -90 stays -90 and becomes 270, while 725 becomes 5.
    s.heading = std::fmod(s.heading, 360.0);
    if (s.heading < 0)
        s.heading += 360.0;
    return s;
}

std::optional<tessel_route_to> tessel_route_to_parse(std::string_view text) {
    // The same reading as the simulator's start, which must then be a place alone.
    if (text.empty() || text.find(',') == std::string_view::npos ||
        text.find(',') != text.rfind(','))
        return std::nullopt;
    const auto place = tessel_sim_parse(text);
    if (!place)
        return std::nullopt;
    return tessel_route_to{place->lat, place->lon};
}

void tessel_route_to_apply() {
    const auto &option = host::current_options().route_to;
    if (!option)
        return;
    const auto to = tessel_route_to_parse(*option);
    if (!to) {
        err_log("Destination option ignored: \"%.64s\" is not lat,lon", option->c_str());
        return;
    }
    // 2^31 semicircles make 180 degrees, so 45 degrees becomes 536870912.
    constexpr double kSemi = 2147483648.0 / 180.0;
    const utl_pos_sc at{static_cast<std::int32_t>(std::lround(to->lat * kSemi)),
                        static_cast<std::int32_t>(std::lround(to->lon * kSemi))};
    std::uint16_t wpt = 0xFFFF;
    if (dbm_wpt_create(1, &at, &wpt) != 1 || wpt == 0xFFFF) {
        err_log("Destination option ignored: no route point could be made");
        return;
    }
    cdp_go_to_found_item(wpt, false, true, false);
}

void tessel_sim_apply() {
    const auto &option = host::current_options().simulator;
    if (!option)
        return;
    const auto start = tessel_sim_parse(*option);
    if (!start) {
        err_log("Simulator option ignored: \"%.64s\" is not lat,lon,km/h,degrees", option->c_str());
        return;
    }
    constexpr double kRad = std::numbers::pi / 180.0;
    pvt_sim_set_start(utl_pos_rad{start->lat * kRad, start->lon * kRad},
                      static_cast<float>(start->kmh / 3.6),
                      static_cast<float>(start->heading * kRad));
    sys_gps_mode_set(SYS_GPS_OFF);
}
