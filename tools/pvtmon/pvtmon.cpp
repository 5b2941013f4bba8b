// pvtmon: the receiver link of a device folder, as the navigation program runs it, with each fix
// and satellite set printed. For trying a receiver bound in the device's `ports` file.
//
//   pvtmon [--device DIR] [--nmea | --binary] [--port N] [--baud B] [--seconds S]
//
// A binary receiver's battery, charge state, automatic power states and unit identity are
// printed as well, whenever they change.
//
// The options change the device's GPS settings (and are kept, as the program's setup pages keep
// them). Without --seconds it runs until interrupted.

#include "NVM/nvm.h"
#include "PVT/pvt.h"
#include "TSK/tsk.h"
#include "UTL/utl.h"
#include "VPM/vpm.h"

#include "cli/options.h"

#include "ce/clock.h"
#include "ce/device.h"
#include "ce/files.h"
#include "ce/kernel.h"
#include "ce/serial.h"

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace {

constexpr double kRadToDeg = 180.0 / 3.14159265358979323846;
constexpr std::int64_t kProgramEpoch = 631065600; // 1989-12-31 00:00 UTC in Unix time

// Written by the signal handler and polled by the loop in main, hence atomic.
std::atomic<bool> g_stop{false};
// Keeps the lines of different callers whole and also guards the remembered state, g_last_sats and
// the last receiver text. It is not recursive, so the print functions must be called without
// holding it.
std::mutex g_print;
pvt_sat_list g_last_sats;

// An empty member means the option was not given, and the device then keeps its own setting.
struct Options {
    std::optional<std::string> device;
    std::optional<std::uint32_t> protocol;
    std::optional<std::uint8_t> port;
    std::optional<std::uint32_t> baud;
    std::optional<double> seconds;
};

void usage() {
    std::fprintf(stderr,
                 "usage: pvtmon [--device DIR] [--nmea | --binary] [--port N] [--baud B] "
                 "[--seconds S]\n"
                 "Starts the receiver link of the device folder DIR (the default one otherwise)\n"
                 "and prints each fix and satellite set. --nmea, --binary, --port and --baud\n"
                 "change the device's GPS settings; the ports come from DIR/ports.\n");
}

std::optional<Options> parse(int argc, char **argv) {
    using namespace tessel::cli;
    Options o;
    const bool ok = parse_options(
        argc, argv,
        {flag("--nmea", [&] { o.protocol = PVT_PROTOCOL_NMEA; }),
         flag("--binary", [&] { o.protocol = PVT_PROTOCOL_BINARY; }),
         text("--device", [&](const char *t) { o.device = t; }),
         number("--port", 1, 255, [&](double v) { o.port = static_cast<std::uint8_t>(v); }),
         number("--baud", 1, 4000000, [&](double v) { o.baud = static_cast<std::uint32_t>(v); }),
         number("--seconds", 0, 1e7, [&](double v) { o.seconds = v; })});
    return ok ? std::optional(o) : std::nullopt;
}

const char *fix_name(std::uint16_t fix) {
    switch (fix) {
    case PVT_FIX_UNUSABLE:
        return "unusable";
    case PVT_FIX_NONE:
        return "no fix";
    case PVT_FIX_2D:
        return "2-D";
    case PVT_FIX_3D:
        return "3-D";
    case PVT_FIX_2D_DIFF:
        return "2-D diff";
    case PVT_FIX_3D_DIFF:
        return "3-D diff";
    default:
        return "?";
    }
}

std::string utc_text(std::uint32_t week, double tow) {
    // Week 521, counted from 1980-01-06, begins on 1989-12-31, the epoch used here. Week 522 with
    // tow 3600.5 gives 1990-01-07 01:00:00; the fraction is dropped. The week is widened to signed
    // 64 bits before the subtraction, so a week below 521 gives an earlier date instead of
    // wrapping.
    const std::int64_t t = kProgramEpoch + (static_cast<std::int64_t>(week) - 521) * 604800 +
                           static_cast<std::int64_t>(tow);
    const std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
    gmtime_r(&tt, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

void print_fix() {
    const std::uint16_t fix = pvt_get_fix_type();
    utl_pos_rad pos{};
    float alt = 0, speed = 0, track = 0;
    double tow = 0;
    // Each getter tells whether its value is there, and a value without that is left out of the
    // line instead of being printed as 0.
    const bool has_pos = pvt_get_position(0, &pos);
    const bool has_alt = pvt_get_altitude(&alt);
    const bool has_speed = pvt_get_velocity(&speed);
    const bool has_track = pvt_get_track(&track);
    const bool has_time = pvt_get_tow(&tow);
    // Held over all the printf calls below, which together make up one line.
    std::lock_guard lk(g_print);
    std::printf("%s  %-8s", has_time ? utc_text(sys_gps_week_get(), tow).c_str() : "-",
                fix_name(fix));
    // The sign goes into the letter and the size into the number: a latitude of -0.5 rad prints as
    // 28.647890 S.
    if (has_pos)
        std::printf("  %.6f %c  %.6f %c", std::fabs(pos.lat * kRadToDeg), pos.lat < 0 ? 'S' : 'N',
                    std::fabs(pos.lon * kRadToDeg), pos.lon < 0 ? 'W' : 'E');
    if (has_alt)
        std::printf("  alt %.1f m", alt);
    if (has_speed)
        std::printf("  %.2f m/s", speed);
    if (has_track)
        std::printf("  track %.1f", track * kRadToDeg);
    std::printf("\n");
}

// What a binary receiver tells of itself, printed when it changes: battery, charge state,
// automatic power states and the unit identity.
void print_receiver_state() {
    if (pvt_get_protocol() != PVT_PROTOCOL_BINARY)
        return;
    float percent = 0;
    std::uint16_t charge = 0;
    std::uint8_t auto_on = 0, auto_off = 0;
    char text[160];
    // Offset of the terminating zero in text, where the next piece is written.
    int n = 0;
    if (pvt_get_battery(&percent, &charge))
        n += std::snprintf(text + n, sizeof text - n, "  battery %.0f %%, charge state %u", percent,
                           static_cast<unsigned>(charge));
    else
        n += std::snprintf(text + n, sizeof text - n, "  battery -");
    // "-" stands for a state that could not be read, which is different from a known "no".
    const bool on_known = pvt_get_auto_on(&auto_on);
    const bool off_known = pvt_get_auto_off(&auto_off);
    n += std::snprintf(text + n, sizeof text - n, ", automatic power on %s, off %s",
                       on_known ? (auto_on ? "yes" : "no") : "-",
                       off_known ? (auto_off ? "yes" : "no") : "-");
    const std::uint32_t unit = sys_unit_id_load();
    // All bits set is taken as having no unit identity.
    if (unit != 0xFFFFFFFF)
        std::snprintf(text + n, sizeof text - n, ", unit %08X", static_cast<unsigned>(unit));
    else
        std::snprintf(text + n, sizeof text - n, ", unit -");
    static std::string last;
    // Taken before the comparison because last is shared by all calls. The whole text is compared,
    // so a change in one item prints all of them again.
    std::lock_guard lk(g_print);
    if (last == text)
        return;
    last = text;
    std::printf("%s\n", text);
}

void print_satellites() {
    pvt_sat_list sats;
    const bool complete = pvt_get_satellites(&sats) != 0;
    std::lock_guard lk(g_print);
    // The sizes are compared first, since std::equal is given no end for the second list and would
    // run past it if that were shorter. The comparison goes by position, so the same satellites in
    // another order count as a change.
    const bool same =
        sats.size() == g_last_sats.size() &&
        std::equal(sats.begin(), sats.end(), g_last_sats.begin(), [](auto &a, auto &b) {
            return a.svid == b.svid && a.snr == b.snr && a.status == b.status;
        });
    // An incomplete set is dropped without touching g_last_sats, so the next complete one is
    // compared with the last set printed.
    if (same || !complete)
        return;
    g_last_sats = sats;
    int used = 0;
    std::string line;
    for (const pvt_sat_rec &s : sats) {
        // Bit 0 of the status marks a satellite as used; it gives both the count and the star.
        used += s.status & 1;
        char buf[32];
        // 0xFFFF is shown as no signal value. Other values are hundredths of a dB, cut to whole
        // ones: 4250 prints as 42.
        if (s.snr == 0xFFFF)
            std::snprintf(buf, sizeof buf, " %d%s(--)", s.svid, s.status & 1 ? "*" : "");
        else
            std::snprintf(buf, sizeof buf, " %d%s(%d)", s.svid, s.status & 1 ? "*" : "",
                          s.snr / 100);
        line += buf;
    }
    std::printf("  %zu satellites, %d used (*), signal in dB:%s\n", sats.size(), used,
                line.c_str());
}

// Called for the events of the receiver link once main has set it as the watch. A new fix prints
// up to three lines, as the satellites and the receiver state stay silent when unchanged.
void on_event(vpm_evt_code code) {
    switch (code) {
    case VPM_EVT_NEW_FIX:
        print_fix();
        print_satellites();
        print_receiver_state();
        break;
    case VPM_EVT_FIX_LOST:
    case VPM_EVT_FIX_CHANGE:
    // The braces end the lock's life before the flush and let it be declared inside a case.
    case VPM_EVT_FIX_NONE: {
        std::lock_guard lk(g_print);
        std::printf("fix now: %s\n", fix_name(pvt_get_fix_type()));
        break;
    }
    default:
        break;
    }
    // Output to a pipe or file is buffered in blocks, so without this the events would show up
    // late there.
    std::fflush(stdout);
}

// Why the port cannot be opened, when that can be told before trying: not listed in the ports
// file, or its recording missing or not a file. Empty when it may open.
std::string port_problem(std::uint8_t port) {
    // The card is not a numbered port, so it has no entry to look for in the ports file.
    if (port == PVT_PORT_CARD)
        return {};
    for (const auto &b : ce::serial::read_ports()) {
        if (b.index != port)
            continue;
        // With an error code, a failed look at the path does not throw; the tests below work on
        // the status that comes back.
        std::error_code ec;
        const auto status = std::filesystem::status(b.target, ec);
        // A recording must be a regular file, while a serial device may be anything but a folder.
        // A missing device gets its own wording because it can still be plugged in later.
        if (b.kind == ce::serial::PortBinding::Kind::Replay) {
            if (!std::filesystem::exists(status))
                return "its recording " + b.target.string() + " does not exist";
            if (!std::filesystem::is_regular_file(status))
                return "its recording " + b.target.string() + " is not a file";
        } else if (std::filesystem::is_directory(status)) {
            return b.target.string() + " is a folder, not a serial device";
        } else if (!std::filesystem::exists(status)) {
            return b.target.string() + " does not exist (yet): it is opened when it appears";
        }
        // The first entry with this number decides; later ones with the same number are not looked
        // at.
        return {};
    }
    return "it is not listed in " + (ce::device::root() / "ports").string();
}

// Does no more than set the flag, since printing or locking is not allowed in a signal handler.
// The loop in main sees it within about 100 ms.
void on_signal(int) {
    g_stop = true;
}

} // namespace

// Starts the parts in dependency order, applies the options, waits and takes everything down
// again. Returns 2 for wrong options, 1 when the device folder cannot be opened, and 0 after a
// run, also one that was interrupted.
int main(int argc, char **argv) {
    const auto options = parse(argc, argv);
    if (!options) {
        usage();
        return 2;
    }
    if (!tessel::cli::open_device("pvtmon", options->device))
        return 1;
    std::printf("device folder %s\n", ce::device::root().c_str());
    for (const auto &b : ce::serial::read_ports()) {
        std::string desc(b.description.begin(), b.description.end());
        std::printf("  COM%u: %s %s (%s)\n", static_cast<unsigned>(b.index),
                    b.kind == ce::serial::PortBinding::Kind::Tty ? "tty" : "replay",
                    b.target.c_str(), desc.c_str());
    }
    ce::serial::load_ports();

    // The result is not looked at, because the call also fails when the folder already exists, as
    // it does after an earlier run.
    CreateDirectoryW(u"\\Morvex", nullptr);
    tsk_ctrl_init();
    tsk_sem_init();
    nvm_init();
    // Set before pvt_init, so that events from the very start of the link are printed too.
    vpm_set_event_watch(&on_event);
    pvt_init();
    pvt_get_fix_type(); // returns once "PVT main" has taken its settings and built its receiver
    // The options change the settings as one: a rebuild between them would open the port with
    // half of them.
    if (options->protocol || options->port || options->baud) {
        // Settings without an option are filled in from the current ones: --baud 9600 alone passes
        // on the present protocol and port.
        pvt_set_link(options->protocol.value_or(pvt_get_protocol()),
                     options->port.value_or(pvt_get_port()),
                     options->baud.value_or(pvt_get_baud()));
    }
    // Reads the settings back from the link instead of echoing the options, so it also describes a
    // run without any. The temporary string behind c_str() lives until the end of the whole printf
    // call.
    std::printf("receiver: %s on %s, %u baud%s\n",
                pvt_get_protocol() == PVT_PROTOCOL_NMEA ? "NMEA 0183" : "binary protocol",
                pvt_get_port() == PVT_PORT_CARD ? "the card"
                                                : ("COM" + std::to_string(pvt_get_port())).c_str(),
                pvt_get_baud(), pvt_get_autodetect() ? ", port search on" : "");
    // With the port search on, the link is not tied to one port, so a problem with the set one
    // would say little.
    if (!pvt_get_autodetect()) {
        const std::string problem = port_problem(pvt_get_port());
        if (!problem.empty())
            std::printf("COM%u cannot be opened: %s\n", static_cast<unsigned>(pvt_get_port()),
                        problem.c_str());
    }
    std::fflush(stdout);

    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    const DWORD start = GetTickCount();
    // The difference of the unsigned tick counts stays right when the counter wraps to 0 between
    // the two readings. Without --seconds the time is not looked at and only a signal ends the
    // loop.
    while (!g_stop && (!options->seconds || GetTickCount() - start < *options->seconds * 1000))
        Sleep(100);

    // Taken out before the summary and the shutdown, so that events caused by stopping are not
    // printed as news from the receiver.
    vpm_set_event_watch(nullptr);
    std::string counts;
    // Relies on the kinds being numbered from 0 up to count without gaps. Kinds that had no input
    // are left out of the line.
    for (int k = 0; k < static_cast<int>(pvt_input::count); ++k) {
        const auto kind = static_cast<pvt_input>(k);
        if (const std::uint32_t n = pvt_get_input_count(kind))
            counts += std::string(counts.empty() ? " " : ", ") + pvt_input_name(kind) + " " +
                      std::to_string(n);
    }
    std::printf("input of the receiver:%s\n", counts.empty() ? " none" : counts.c_str());
    // The link stops first, while the settings store, the tasks and the semaphores still exist;
    // the ports it reads from are unloaded last.
    pvt_stop();
    nvm_term();
    tsk_kill_all();
    tsk_sem_term();
    ce::serial::unload_ports();
    return 0;
}
