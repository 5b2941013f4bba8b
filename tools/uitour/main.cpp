// uitour [--display sdl|headless] [--scale N]: the platform tour in an SDL window, as a program
// of the class library: a frame with a command bar and the tour's pages as its view. Headless,
// it writes a picture of each page and of the frame into the device folder's screenshots/ and
// ends.

#include "app.h"
#include "tour.h"

#include "ce/device.h"
#include "gwe/inject.h"
#include "gwe/screen.h"
#include "host/options.h"
#include "shell/aygshell.h"

#include <cstdio>
#include <filesystem>

int main(int argc, char **argv) {
    host::Options options;
    std::string error;
    if (!host::parse_options(argc, argv, &options, &error)) {
        std::fprintf(stderr, "uitour: %s\n", error.c_str());
        return 2;
    }
    const std::string shown = gwe::start_display(options);
    if (shown != "headless") {
        // The shell's task bar, with the tour's frame below it.
        shell::start();
        const int code = uitour::run_app();
        shell::stop();
        gwe::stop_display();
        return code;
    }

    // Headless: one picture per page.
    const auto dir = ce::device::root() / "screenshots";
    std::filesystem::create_directories(dir);
    const auto pages = uitour::pages();
    for (std::size_t i = 0; i < pages.size(); ++i) {
        HWND tour = uitour::create(static_cast<int>(i));
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&m);
        const auto file = dir / ("tour-" + std::to_string(i + 1) + ".png");
        if (!host::write_png(file.string(), host::to_rgb(gwe::inject::capture()), &error)) {
            std::fprintf(stderr, "uitour: %s\n", error.c_str());
            return 1;
        }
        std::printf("uitour: headless; page %zu written to %s\n", i + 1, file.string().c_str());
        DestroyWindow(tour);
    }
    // The class-library frame with its command bar.
    shell::start();
    if (uitour::show_app_frame()) {
        const auto file = dir / "tour-frame.png";
        if (!host::write_png(file.string(), host::to_rgb(gwe::inject::capture()), &error)) {
            std::fprintf(stderr, "uitour: %s\n", error.c_str());
            return 1;
        }
        std::printf("uitour: headless; the frame written to %s\n", file.string().c_str());
        uitour::close_app_frame();
    }
    shell::stop();
    return 0;
}
