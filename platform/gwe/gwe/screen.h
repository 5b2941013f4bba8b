// The screen: the desktop and the top-level windows' surfaces composed in z-order, shown by one
// display backend (an SDL window or headless).
#pragma once

#include "host/display.h"
#include "host/options.h"

#include <string>

namespace gwe {

// Starts the display the options ask for. An SDL display that cannot open falls back to headless
// with a log line. Returns the backend's name.
std::string start_display(const host::Options &options);
// Closes the SDL window (if any); the screen stays headless.
void stop_display();
// The running backend (headless until start_display).
host::DisplayBackend &display();

} // namespace gwe
