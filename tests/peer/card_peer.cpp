// The other process of the card's device-host tests: a program of its own on a device folder whose
// card file says the card is in.
//
//   card_peer host DEVICE_FOLDER   takes the card up and serves it to the folder's processes
//   card_peer open DEVICE_FOLDER   reaches the card through the folder's host and opens its port
//                                  for reading and writing
//
// It prints "ready NAME" once it does (the port's name), or "failed" with the last open's error
// and exits 1, and then holds
// on until its standard input ends (or it is killed).

#include "card/folder.h"
#include "card/host.h"
#include "ce/device.h"
#include "ce/files.h"
#include "ce/kernel.h"
#include "holmar.h"

#include <cstdio>
#include <cstring>
#include <string>

#include <unistd.h>

int main(int argc, char **argv) {
    if (argc != 3)
        return 2;
    ce::device::open(argv[2]);
    holmar_register_library();
    const bool host = std::strcmp(argv[1], "host") == 0;
    std::u16string name;
    DWORD error = 0;
    HANDLE port = INVALID_HANDLE_VALUE;
    for (int i = 0; i < 500 && name.empty(); ++i) {
        ce::card::sync_folder_card();
        if (host && ce::card::hosting())
            name = ce::card::device_name();
        if (!host && !ce::card::proxy_name().empty()) {
            name = ce::card::proxy_name();
            port = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_EXISTING, 0, nullptr);
            if (port == INVALID_HANDLE_VALUE) {
                error = GetLastError();
                name.clear();
            }
        }
        if (name.empty())
            ::usleep(20'000);
    }
    if (name.empty()) {
        std::printf("failed %u\n", static_cast<unsigned>(error));
        return 1;
    }
    std::printf("ready %s\n", std::string(name.begin(), name.end()).c_str());
    std::fflush(stdout);
    char b;
    while (::read(0, &b, 1) > 0) {
    }
    return 0;
}
