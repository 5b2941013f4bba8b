// rcvsim: a receiver that speaks the binary packet protocol, on a pseudo-terminal bound in the
// device folder's `ports` file, so that pvtmon or the program started on that folder find it on
// a port (the binding stays; a program started before the simulator opens the port when it
// appears). Behind the card's UART (the device folder's card with `receiver tty rcvsim<N>`) it
// follows the card's power and reset, which the terminal carries: switched off and on or reset,
// it starts again at --baud, in the protocol it started in.
//
//   rcvsim [--device DIR] [--port N] [--baud B] [--nmea] [--lat D] [--lon D] [--speed M/S]
//          [--heading DEG] [--no-fix] [--stale] [--bad-packets N] [--battery MV] [--seconds S]
//
// It reports a fix once a second moving from (lat, lon) at the speed along the heading, with
// nine satellites and its battery state, answers the program's commands, and with --nmea talks
// NMEA until the program switches it to the binary protocol. Faults: --no-fix reports no fix,
// --stale repeats its first position report unchanged, --bad-packets N sends every N-th
// position report with a wrong checksum, --battery MV reports that many millivolts (3450 is
// empty, 4100 full).

#include "support/receiver/binary.h"
#include "support/receiver/serial_peer.h"

#include "cli/options.h"

#include "ce/device.h"
#include "ce/kernel.h"

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace fs = std::filesystem;
using tessel::test::BinaryFix;
using tessel::test::BinaryReceiver;
using tessel::test::BinarySat;

namespace {

constexpr double kPi = 3.14159265358979323846;

std::atomic<bool> g_stop{false};

void on_signal(int) {
    g_stop = true;
}

struct Options {
    std::optional<std::string> device;
    unsigned port = 5;
    DWORD baud = 9600;
    bool nmea = false;
    bool fix = true;
    bool stale = false;
    int bad_every = 0;
    std::uint16_t millivolts = 3900;
    double lat = 45.0, lon = 10.0, speed = 0, heading = 0;
    std::optional<double> seconds;
};

void usage() {
    std::fprintf(stderr,
                 "usage: rcvsim [--device DIR] [--port N] [--baud B] [--nmea] [--lat D] [--lon D]\n"
                 "              [--speed M/S] [--heading DEG] [--no-fix] [--stale]\n"
                 "              [--bad-packets N] [--battery MV] [--seconds S]\n"
                 "Runs a binary-protocol receiver on a pseudo-terminal bound as COM<N> (1-9,\n"
                 "default 5) in DIR/ports (the default device folder otherwise).\n");
}

std::optional<Options> parse(int argc, char **argv) {
    using namespace tessel::cli;
    Options o;
    const bool ok = parse_options(
        argc, argv,
        {flag("--nmea", [&] { o.nmea = true; }), flag("--no-fix", [&] { o.fix = false; }),
         flag("--stale", [&] { o.stale = true; }),
         number("--bad-packets", 1, 1000, [&](double v) { o.bad_every = static_cast<int>(v); }),
         number("--battery", 3000, 4500,
                [&](double v) { o.millivolts = static_cast<std::uint16_t>(v); }),
         text("--device", [&](const char *t) { o.device = t; }),
         number("--port", 1, 9, [&](double v) { o.port = static_cast<unsigned>(v); }),
         number("--baud", 1200, 115200, [&](double v) { o.baud = static_cast<DWORD>(v); }),
         number("--lat", -90, 90, [&](double v) { o.lat = v; }),
         number("--lon", -180, 180, [&](double v) { o.lon = v; }),
         number("--speed", 0, 100, [&](double v) { o.speed = v; }),
         number("--heading", 0, 360, [&](double v) { o.heading = v; }),
         number("--seconds", 0, 1e7, [&](double v) { o.seconds = v; })});
    return ok ? std::optional(o) : std::nullopt;
}

// The ports file with COM<port> bound to the link; the other lines stay as they are.
bool bind_port(const fs::path &folder, unsigned port, const std::string &link) {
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
    out << name << " tty " << link << " Binary GPS receiver (rcvsim)\n";
    std::ofstream write(file, std::ios::trunc);
    write << out.str();
    return static_cast<bool>(write.flush());
}

} // namespace

int main(int argc, char **argv) {
    const auto options = parse(argc, argv);
    if (!options) {
        usage();
        return 2;
    }
    if (!tessel::cli::open_device("rcvsim", options->device))
        return 1;
    const fs::path folder = ce::device::root();
    const std::string link = "rcvsim" + std::to_string(options->port);
    if (!bind_port(folder, options->port, link)) {
        std::fprintf(stderr, "rcvsim: cannot write %s\n", (folder / "ports").c_str());
        return 1;
    }

    BinaryReceiver::Options ro;
    ro.nmea = options->nmea;
    ro.baud = options->baud;
    ro.stale = options->stale;
    ro.bad_every = options->bad_every;
    BinaryReceiver model(ro);
    BinaryFix f;
    f.lat_deg = options->lat;
    f.lon_deg = options->lon;
    f.fix = options->fix ? 3 : 1;
    f.east = static_cast<float>(options->speed * std::sin(options->heading * kPi / 180));
    f.north = static_cast<float>(options->speed * std::cos(options->heading * kPi / 180));
    model.set_fix(f);
    std::vector<BinarySat> sats;
    for (std::uint8_t n = 1; n <= 9; ++n)
        sats.push_back(
            {static_cast<std::uint8_t>(n * 3), static_cast<std::uint16_t>(3000 + n * 120),
             static_cast<std::uint8_t>(10 + n * 8), static_cast<std::uint16_t>(n * 40), 1});
    model.set_sats(sats);
    model.set_battery(options->millivolts, 1);

    try {
        tessel::test::SerialPeer peer(options->baud, folder / link);
        peer.attach(&model);
        std::printf("rcvsim: %s receiver at %.6f, %.6f on %s (%s), bound as COM%u in %s\n",
                    options->nmea ? "NMEA-first binary" : "binary", options->lat, options->lon,
                    peer.terminal().c_str(), (folder / link).c_str(), options->port,
                    (folder / "ports").c_str());
        std::fflush(stdout);
        std::signal(SIGINT, on_signal);
        std::signal(SIGTERM, on_signal);
        const DWORD start = GetTickCount();
        bool was_binary = model.binary();
        while (!g_stop &&
               (!options->seconds || GetTickCount() - start < *options->seconds * 1000)) {
            Sleep(100);
            if (model.binary() != was_binary) {
                was_binary = true;
                std::printf("rcvsim: switched to the binary protocol\n");
                std::fflush(stdout);
            }
        }
        peer.attach(nullptr);
        std::printf("rcvsim: %zu packets from the program\n", model.frames().size());
    } catch (const std::exception &e) {
        std::fprintf(stderr, "rcvsim: %s\n", e.what());
        return 1;
    }
    return 0;
}
