// rapihost: the device's RAPI server. The desktop starts it for each call with one end of a
// socket pair as descriptor 3 and the device folder in TESSEL_DEVICE; it offers the libraries
// that desktop programs may call ("Sundrel.dll"), serves the one call and ends.
//
// A call that may start the navigation program starts "MorvexKez.exe": here the `tessel` program
// of the same build (TESSEL_PROGRAM names another), with this device folder.

#include "Sundrel/Sundrel.h"
#include "card/folder.h"

#include "ce/device.h"
#include "ce/files.h"
#include "ce/kernel.h"
#include "ce/process.h"
#include "host/builtin_maps.h"
#include "host/options.h"
#include "rapi/rapi.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace {

std::filesystem::path program_path() {
    if (const char *p = std::getenv("TESSEL_PROGRAM"); p && *p)
        return p;
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    // build/<kind>/tools/rapi/rapihost beside build/<kind>/tessel
    return ec ? std::filesystem::path("tessel")
              : self.parent_path().parent_path().parent_path() / "tessel";
}

std::u16string wide(const std::string &s) {
    std::u16string w(s.size() + 1, u'\0');
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, w.data(), static_cast<int>(w.size()));
    w.resize(n > 0 ? static_cast<std::size_t>(n - 1) : 0);
    return w;
}

} // namespace

int main(int argc, char **argv) {
    if (::fcntl(3, F_GETFD) < 0) {
        std::fprintf(stderr, "rapihost: started by the desktop's RAPI calls only (no call on "
                             "descriptor 3)\n");
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    // The platform's options from the environment (TESSEL_DISPLAY, ...): a program started from
    // here gets them.
    host::Options options;
    std::string why;
    if (!host::parse_options(argc, argv, &options, &why)) {
        std::fprintf(stderr, "rapihost: %s\n", why.c_str());
        return 2;
    }
    // A device folder made new here gets the maps the program carries, as the program's own
    // start would give them.
    std::string error;
    if (!host::open_device_with_maps(ce::device::default_folder(), &error)) {
        std::fprintf(stderr, "rapihost: %s\n", error.c_str());
        return 1;
    }
    sundrel_register_library();
    // The card of the device folder: reached through the process that holds it (the program),
    // or taken up here while no process does (its driver then comes from the library folder).
    ce::card::sync_folder_card();
    const std::string program = program_path().string();
    ce::register_program(u"MorvexKez.exe", [program](std::u16string_view) {
        // The program is to hold the card from now on: this process ends after its one call,
        // and a card held here would go with it, part way through another process's transfer
        // through it. A call that starts the program does not use the card itself.
        ce::card::release_folder_card();
        PROCESS_INFORMATION pi{};
        const std::u16string path = wide(program);
        if (!CreateProcessW(path.c_str(), nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                            nullptr, &pi))
            return false;
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
        return true;
    });
    const DWORD result = rapi::serve(3);
    std::fflush(nullptr);
    // The device's threads are not ended: the process ends here.
    _exit(result == ERROR_INVALID_DATA ? 1 : 0);
}
