// Displays: what shows the handheld's screen on the host and brings the host's input to it.
//
// The window manager implements ScreenSource (the composed screen) and InputSink (stylus and
// keys); a DisplayBackend connects them to the host. The SDL backend runs one host thread that
// makes every SDL call; the headless backend has no thread and shows nothing.
#pragma once

#include "host/image.h"

#include <cstdint>
#include <memory>
#include <string>

namespace host {

inline constexpr int kScreenWidth = 240;
inline constexpr int kScreenHeight = 320;

class InputSink {
public:
    virtual ~InputSink() = default;
    // Screen coordinates, clamped to the screen. A pen-down with `hold` is a tap-and-hold at once.
    virtual void stylus_down(int x, int y, bool hold) = 0;
    virtual void stylus_move(int x, int y) = 0;
    virtual void stylus_up(int x, int y) = 0;
    // A device key (virtual-key code) pressed or released.
    virtual void key(unsigned vk, bool down) = 0;
    // Typed text, one character at a time.
    virtual void text(char16_t c) = 0;
    // The host window gained or lost the host's focus.
    virtual void host_focus(bool focused) = 0;
    // The user closed the host window.
    virtual void close_requested() = 0;
};

class ScreenSource {
public:
    virtual ~ScreenSource() = default;
    // Brings `frame` (the screen's size) up to date. False when nothing changed since the last call
    // for this frame.
    virtual bool compose(Image565 &frame) = 0;
};

class DisplayBackend {
public:
    virtual ~DisplayBackend() = default;
    virtual std::string name() const = 0;
    // The screen changed; the backend shows it within its frame period.
    virtual void screen_changed() = 0;
    // Shows the screen now and returns when it is shown.
    virtual void flush() = 0;
    // What the backend shows at this moment, at its own size (the screen times the scale), after a
    // flush; empty for a backend that shows nothing.
    virtual Image read_back() = 0;
    // Raises the host window (a foreground request).
    virtual void raise() = 0;

    // Frames shown so far and the time the display's thread spent showing them.
    struct Stats {
        std::uint64_t frames = 0;
        std::uint64_t busy_us = 0;
    };
    virtual Stats stats() const { return {}; }
};

std::unique_ptr<DisplayBackend> make_headless_display();

struct SdlOptions {
    int scale = 2;
    std::string title = "Tessel";
    std::string screenshot_dir; // F12 writes screen-<n>.png here
};
// Opens the SDL window and starts its thread. Null, with the reason in `error`, when SDL cannot
// open a window.
std::unique_ptr<DisplayBackend> make_sdl_display(ScreenSource &source, InputSink &sink,
                                                 const SdlOptions &options, std::string *error);

} // namespace host
