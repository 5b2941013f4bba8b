// The host's mouse and keyboard as the handheld's stylus and keys:
//   left button = stylus; right button = stylus with the hold flag; wheel = D-pad up and down;
//   arrows = D-pad; Return = action; F1-F4 = application buttons 1-4; Escape, Tab and Backspace as
//   themselves; typed text as characters; F12 = a screenshot (not seen by the program).
// Window coordinates are divided by the scale and clamped to the screen.
#pragma once

#include "host/display.h"

#include <string_view>

namespace host {

enum class HostKey { Up, Down, Left, Right, Return, F1, F2, F3, F4, F12, Escape, Tab, Backspace };

class InputMapper {
public:
    enum class Action { None, Screenshot };

    InputMapper(InputSink &sink, int scale) : sink_(sink), scale_(scale < 1 ? 1 : scale) {}

    // button 1 is the left button, 3 the right one; others are ignored.
    void mouse_button(int button, bool down, int wx, int wy);
    void mouse_move(int wx, int wy);
    // Positive steps scroll up.
    void wheel(int steps);
    // Host auto-repeat is dropped: the handheld repeats held keys itself.
    Action key(HostKey k, bool down, bool repeat);
    void text(std::string_view utf8);

private:
    void point(int wx, int wy, int *x, int *y) const;

    InputSink &sink_;
    int scale_;
    int pen_button_ = 0; // the button that holds the pen down, 0 when it is up
};

} // namespace host
