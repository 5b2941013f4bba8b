// The program's entry: a device folder that is made new gets the maps the program carries, then
// the class library's start runs the one application object.

#include "Tessel.h"

#include "ce/device.h"
#include "host/builtin_maps.h"

#include <cstdio>
#include <string>

namespace {
CTesselApp theApp;
} // namespace

int main(int argc, char **argv) {
    std::string error;
    if (!host::open_device_with_maps(ce::device::default_folder(), &error)) {
        std::fprintf(stderr, "tessel: %s\n", error.c_str());
        return 1;
    }
    return AfxWinMain(argc, argv);
}
