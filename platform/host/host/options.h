// The platform's command-line options and their environment variables:
//
//   --display sdl|headless   TESSEL_DISPLAY   default: sdl when DISPLAY or WAYLAND_DISPLAY is set
//   --scale N                TESSEL_SCALE     the SDL window shows each pixel as N x N (default 2)
//   --test-port                               opens the injection and capture port
//   TESSEL_AUDIO sdl|record|none              the wave-out backend
//   --simulator[=lat,lon,km/h,degrees]
//                            TESSEL_SIMULATOR   the program's receiver is the built-in simulator,
//                                               started there (the text is the program's to read)
//   --route-to lat,lon       a destination the program guides to once it has started (the text
//                            is the program's to read)
//
// A command-line option wins over its environment variable.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace host {

struct Options {
    std::string display; // "sdl" or "headless"
    int scale = 2;       // 1 to 8
    bool test_port = false;
    std::string audio;             // "sdl", "record" or "none"; empty: the platform chooses
    std::vector<std::string> rest; // the arguments that are not the platform's, in order
    // Set when the receiver is to be the simulator: the text after "=" (empty for none).
    std::optional<std::string> simulator;
    // The text given with --route-to, when it was given.
    std::optional<std::string> route_to;
};

// Reads the options from argv (argv[0] is skipped) and the environment. False, with the reason in
// `error`, for an unknown display, a scale out of range or an option without its value.
bool parse_options(int argc, const char *const *argv, Options *out, std::string *error);

// The options of the last successful parse_options of the process (defaults before any).
const Options &current_options();

} // namespace host
