// The messenger of the messenger-start tests: a second process of the program, started on a
// device folder with a system event's argument, as the system starts it.
//
//   messenger_peer DEVICE_FOLDER ARGUMENT
//
// Exits with the program's exit code.

#include "Tessel.h"

#include "ce/device.h"

#include <cstdio>
#include <string>

#include <unistd.h>

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: messenger_peer DEVICE_FOLDER ARGUMENT\n");
        return 2;
    }
    ce::device::open(argv[1]);
    CTesselApp app;
    const CString line(argv[2]);
    const int status = AfxWinMainCore(&app, line);
    // The device's threads are not ended: the process ends here.
    std::fflush(nullptr);
    _exit(status);
}
