// The class-library tour (the uitour program's own, not part of the tour library).
#pragma once

namespace uitour {

// Runs the tour as a class-library program on the calling thread (the platform and the shell
// are started); returns its exit code.
int run_app();
// Makes the program's frame and lets it settle (headless pictures); false when it fails.
bool show_app_frame();
void close_app_frame();

} // namespace uitour
