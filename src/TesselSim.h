// The desktop's simulator option (`--simulator[=lat,lon,km/h,degrees]` or TESSEL_SIMULATOR): the
// receiver becomes the built-in simulator (GPS mode 2) after power-up has set mode 0, starting
// at the given place, speed and heading.
#pragma once

#include <optional>
#include <string_view>

struct tessel_sim_start {
    double lat = 43.7396; // degrees; in Monte Carlo, on the default map's land
    double lon = 7.4242;
    double kmh = 0;
    double heading = 0; // degrees clockwise from north
};

// Reads the option's text ("" for the defaults); nothing when it is malformed.
std::optional<tessel_sim_start> tessel_sim_parse(std::string_view text);
// The desktop's destination option (`--route-to lat,lon`): once the program has started, guidance
// to that place begins from the vehicle, as "Route to It" on it would.
struct tessel_route_to {
    double lat = 0, lon = 0; // degrees
};
std::optional<tessel_route_to> tessel_route_to_parse(std::string_view text);
// When the option was given: a route point at the place and guidance to it; a malformed value is
// logged and starts nothing.
void tessel_route_to_apply();

// Power-up step: when the option was given, GPS mode 2 with that start; a malformed value is
// logged and leaves the receiver as it is.
void tessel_sim_apply();
