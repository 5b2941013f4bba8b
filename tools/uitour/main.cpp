// uitour [--display sdl|headless] [--scale N]: the platform tour in an SDL window. Headless, it
// writes a picture of each page into the device folder's screenshots/ and ends.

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
        // The shell's task bar, with the tour below it.
        shell::start();
        HWND tour = uitour::create(0);
        RECT work;
        SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
        MoveWindow(tour, work.left, work.top, work.right - work.left, work.bottom - work.top, TRUE);
        SetForegroundWindow(tour);
        uitour::create_menu_bar(tour);
        MSG m;
        while (GetMessageW(&m, nullptr, 0, 0) > 0) {
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
        shell::stop();
        gwe::stop_display();
        return 0;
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
    return 0;
}
