// The program's entry: the options are checked before anything starts, a device folder that is
// made new gets the maps the program carries, then the class library's start runs the one
// application object.

#include "Tessel.h"
#include "TesselSim.h"

#include "Sundrel/Sundrel.h"

#include "card/folder.h"
#include "ce/device.h"
#include "ce/process.h"
#include "host/builtin_maps.h"
#include "host/options.h"

#include <cstdio>
#include <filesystem>
#include <string>

namespace {
CTesselApp theApp;

constexpr const char *kUsage =
    "usage: tessel [--display sdl|headless] [--scale N] [--test-port]\n"
    "              [--simulator[=lat,lon,km/h,degrees]] [--route-to lat,lon] [--help]\n"
    "              [argument]\n"
    "  --display      where the screen shows: an SDL window or nowhere (TESSEL_DISPLAY)\n"
    "  --scale N      the SDL window shows each pixel as N x N, 1 to 8 (TESSEL_SCALE)\n"
    "  --test-port    opens the injection and capture port\n"
    "  --simulator    the receiver is the built-in simulator, started at the place with the\n"
    "                 speed and heading given (TESSEL_SIMULATOR)\n"
    "  --route-to lat,lon\n"
    "                 once started, guides from the vehicle to that place\n"
    "  --help         shows this text\n"
    "  argument       a start at a system event (AppRunAfterWakeup, AppRunAfterTzChange,\n"
    "                 AppRunAfterTimeChange) tells the program that runs\n";

// 0 to go on; otherwise the exit status, with the reason and the usage written.
int check_options(int argc, char **argv) {
    host::Options options;
    std::string error;
    if (host::parse_options(argc, argv, &options, &error)) {
        for (const std::string &a : options.rest) {
            if (a == "--help" || a == "-h") {
                std::fputs(kUsage, stdout);
                return -1;
            }
        }
        for (const std::string &a : options.rest)
            if (!a.empty() && a[0] == '-') {
                error = "unknown option " + a;
                break;
            }
        if (error.empty() && options.route_to && !tessel_route_to_parse(*options.route_to))
            error = "the destination \"" + *options.route_to + "\" is not lat,lon";
        if (error.empty() && options.simulator && !tessel_sim_parse(*options.simulator))
            error =
                "the simulator's start \"" + *options.simulator + "\" is not lat,lon,km/h,degrees";
        if (error.empty())
            return 0;
    }
    std::fprintf(stderr, "tessel: %s\n%s", error.c_str(), kUsage);
    return 2;
}

} // namespace

int main(int argc, char **argv) {
    if (const int status = check_options(argc, argv); status != 0)
        return status < 0 ? 0 : status;
    std::string error;
    if (!host::open_device_with_maps(ce::device::default_folder(), &error)) {
        std::fprintf(stderr, "tessel: %s\n", error.c_str());
        return 1;
    }
    // The desktop-connection library, which the detailed-maps page loads by its file name.
    sundrel_register_library();
    // This program is what the device path of the program started on a card's insertion names,
    // and the device folder's card is followed while the program runs (its driver comes from the
    // build's library folder when the card comes up).
    std::error_code ec;
    if (const auto self = std::filesystem::read_symlink("/proc/self/exe", ec); !ec)
        ce::install_program(u"\\Morvex\\MorvexKez.exe", self);
    ce::card::sync_folder_card(); // a card already in is there before the program looks for it
    ce::card::follow_folder_card();
    const int status = AfxWinMain(argc, argv);
    ce::card::stop_following_folder_card();
    return status;
}
