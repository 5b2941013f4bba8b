// drivedev: readies a device folder for a recorded drive. The recording is bound as a replay port
// in the folder's `ports` file (the other ports stay), the GPS settings take NMEA at 4800 baud on
// that port, and the main map's zoom class of the active track log is set to automatic, as the
// map setup would set it, so that the log's line shows behind the car (it is off by default).
//
//   drivedev [--device DIR] [--port N] --recording FILE
//
// The settings are kept in the device's settings files, as the program's setup pages keep them.

#include "MPM/mpm_int.h"
#include "NVM/nvm.h"
#include "PVT/pvt.h"
#include "TSK/tsk.h"

#include "cli/options.h"

#include "ce/device.h"
#include "ce/files.h"
#include "ce/kernel.h"
#include "ce/serial.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

constexpr nvm_tag_id kZoomLimitsTag = 4356; // the main page's zoom-limit table
constexpr std::uint8_t kZoomAutomatic = 1;
constexpr unsigned kTrackLogClass = 0;
constexpr std::uint32_t kBaud = 4800;

struct Options {
    std::optional<std::string> device;
    std::uint8_t port = 4;
    std::optional<std::string> recording;
};

// The ports file with COM<port> playing the recording; the other lines stay as they are.
bool bind_port(const fs::path &folder, unsigned port, const fs::path &recording) {
    const fs::path file = folder / "ports";
    std::ifstream in(file);
    std::ostringstream out;
    const std::string name = "COM" + std::to_string(port);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string first;
        words >> first;
        if (first != name)
            out << line << "\n";
    }
    out << name << " replay \"" << recording.string() << "\" GPS replay (recorded drive)\n";
    std::ofstream write(file, std::ios::trunc);
    write << out.str();
    return static_cast<bool>(write.flush());
}

} // namespace

int main(int argc, char **argv) {
    Options o;
    using namespace tessel::cli;
    const bool ok = parse_options(
        argc, argv,
        {text("--device", [&](const char *t) { o.device = t; }),
         text("--recording", [&](const char *t) { o.recording = t; }),
         number("--port", 1, 9, [&](double v) { o.port = static_cast<std::uint8_t>(v); })});
    if (!ok || !o.recording) {
        std::fprintf(stderr,
                     "usage: drivedev [--device DIR] [--port N] --recording FILE\n"
                     "Binds FILE as a replay port COMN (default COM4) of the device folder\n"
                     "DIR, NMEA at 4800 baud on it, and shows the active track log.\n");
        return 2;
    }
    std::error_code ec;
    const fs::path recording = fs::absolute(*o.recording, ec);
    if (ec || !fs::is_regular_file(recording)) {
        std::fprintf(stderr, "drivedev: no recording at %s\n", o.recording->c_str());
        return 1;
    }
    if (!open_device("drivedev", o.device))
        return 1;
    const fs::path folder = ce::device::root();
    if (!bind_port(folder, o.port, recording)) {
        std::fprintf(stderr, "drivedev: cannot write %s\n", (folder / "ports").c_str());
        return 1;
    }
    ce::serial::load_ports();
    CreateDirectoryW(u"\\Morvex", nullptr);
    tsk_ctrl_init();
    tsk_sem_init();
    nvm_init();
    pvt_init();
    pvt_get_fix_type(); // returns once "PVT main" has taken its settings
    pvt_set_link(PVT_PROTOCOL_NMEA, o.port, kBaud);
    // "PVT main" keeps the settings when it has built the new link: the first sentence read
    // through it shows that it has, and that the port plays.
    bool heard = false;
    for (int i = 0; i < 100 && !heard; ++i) {
        Sleep(50);
        heard = pvt_get_input_count(pvt_input::accepted) > 0;
    }
    if (!heard)
        std::fprintf(stderr, "drivedev: no sentence from COM%u within 5 s\n",
                     static_cast<unsigned>(o.port));

    std::uint8_t limits[MPM_ZOOM_LIMITS];
    std::memcpy(limits, mpm_default_zoom_limits(), MPM_ZOOM_LIMITS);
    nvm_read(kZoomLimitsTag, limits, MPM_ZOOM_LIMITS, nullptr);
    limits[kTrackLogClass] = kZoomAutomatic;
    nvm_chunk_ref ref = nullptr;
    if (nvm_get(kZoomLimitsTag, &ref) == NVM_NONE)
        ref = nullptr;
    nvm_write(kZoomLimitsTag, limits, MPM_ZOOM_LIMITS, &ref);

    pvt_stop();
    nvm_term();
    tsk_kill_all();
    tsk_sem_term();
    ce::serial::unload_ports();
    if (!heard)
        return 1;
    std::printf("drivedev: %s: COM%u plays %s (NMEA, %u baud); the track log is shown\n",
                folder.c_str(), static_cast<unsigned>(o.port), recording.c_str(),
                static_cast<unsigned>(kBaud));
    return 0;
}
