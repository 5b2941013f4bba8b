/*
 * Turns environment variables and the command line into one Options value. The environment is read
 * first and supplies the defaults, then the arguments overwrite them from left to right, and the
 * display and audio names are checked once both are in. A successful parse also stores a copy in
 * g_current, which current_options hands out; a failed one leaves both that copy and the caller's
 * *out as they were.
 */
#include "host/options.h"

#include <cstdlib>
#include <string_view>

namespace host {

namespace {

// A variable set to an empty string counts as unset and gives null.
const char *env(const char *name) {
    const char *v = std::getenv(name);
    return v != nullptr && *v != 0 ? v : nullptr;
}

// The limit of two characters keeps v at 99 or less: "08" gives 8, while "0", "9" and "+4" fail.
bool parse_scale(std::string_view text, int *out) {
    if (text.empty() || text.size() > 2)
        return false;
    int v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    if (v < 1 || v > 8)
        return false;
    *out = v;
    return true;
}

Options g_current;

} // namespace

const Options &current_options() {
    return g_current;
}

// error must not be null, since the failure paths write through it untested.
bool parse_options(int argc, const char *const *argv, Options *out, std::string *error) {
    Options o;
    o.display = env("DISPLAY") || env("WAYLAND_DISPLAY") ? "sdl" : "headless";
    if (const char *d = env("TESSEL_DISPLAY"))
        o.display = d;
    if (const char *s = env("TESSEL_SCALE"); s && !parse_scale(s, &o.scale)) {
        *error = std::string("TESSEL_SCALE must be 1 to 8, not ") + s;
        return false;
    }
    if (const char *a = env("TESSEL_AUDIO"))
        o.audio = a;
    // Read without env(), so a variable set to nothing still counts and acts like a bare
    // --simulator.
    if (const char *sim = std::getenv("TESSEL_SIMULATOR"))
        o.simulator = std::string(sim);

    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Takes the next argument, even one that starts with dashes, and moves i past it.
        auto value = [&](std::string_view *v) {
            if (i + 1 >= argc) {
                *error = std::string(arg) + " needs a value";
                return false;
            }
            *v = argv[++i];
            return true;
        };
        std::string_view v;
        if (arg == "--display") {
            if (!value(&v))
                return false;
            o.display = v;
        } else if (arg == "--scale") {
            if (!value(&v))
                return false;
            if (!parse_scale(v, &o.scale)) {
                *error = "--scale must be 1 to 8, not " + std::string(v);
                return false;
            }
        } else if (arg == "--test-port") {
            o.test_port = true;
        } else if (arg == "--simulator") {
            o.simulator = std::string();
        } else if (arg.starts_with("--simulator=")) {
            o.simulator = std::string(arg.substr(12));
        } else if (arg == "--route-to") {
            if (!value(&v))
                return false;
            o.route_to = std::string(v);
        } else if (arg.starts_with("--route-to=")) {
            o.route_to = std::string(arg.substr(11));
        } else {
            // Unrecognised arguments are no error; they are kept in order.
            o.rest.emplace_back(arg);
        }
    }
    if (o.display != "sdl" && o.display != "headless") {
        *error = "unknown display \"" + o.display + "\" (sdl or headless)";
        return false;
    }
    if (!o.audio.empty() && o.audio != "sdl" && o.audio != "record" && o.audio != "none") {
        *error = "unknown audio \"" + o.audio + "\" (sdl, record or none)";
        return false;
    }
    // The copy must come before the move below empties o.
    g_current = o;
    *out = std::move(o);
    return true;
}

} // namespace host
