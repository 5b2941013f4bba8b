// rtecalc: calculates a route between two positions on the program's maps, as the navigation
// calls the route engine (the engine's map callbacks over the map list, the navigation's work
// area and the default route parameters), and prints the status, how far each end was placed
// from its position, the distance and time and the maneuver at every node of the route, road
// names in UTF-8.
//
//   rtecalc --from LAT,LON --to LAT,LON [--shortest] [--radius M] [--device DIR]
//
// Positions in decimal degrees. Without --device a fresh device folder with the built-in maps is
// made in the temporary folder and removed at the end.

#include "FIL/fil.h"
#include "MDB/mdb.h"
#include "MDB/mdb_lbl.h"
#include "NVM/nvm.h"
#include "RTE/rte.h"
#include "RTE/rte_calc.h"
#include "RTE/rte_jct.h"
#include "RTE/rte_net.h"
#include "RTE/rte_res.h"
#include "RTE/rte_run.h"
#include "TSK/tsk.h"
#include "WCE/wce.h"

#include "ce/files.h"
#include "cli/options.h"
#include "host/builtin_maps.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kArea = 0x4d800; // the navigation's work area

struct Options {
    std::optional<utl_pos_sc> from, to;
    bool shortest = false;
    std::uint32_t radius = 200;
    std::optional<std::string> device;
};

std::optional<utl_pos_sc> position(const char *text) {
    double lat = 0, lon = 0;
    char tail = 0;
    if (std::sscanf(text, "%lf,%lf%c", &lat, &lon, &tail) != 2 || !(std::fabs(lat) <= 90) ||
        !(std::fabs(lon) <= 180))
        return std::nullopt;
    const auto sc = [](double d) {
        return static_cast<std::int32_t>(std::llround(d * 2147483648.0 / 180.0));
    };
    return utl_pos_sc{sc(lat), lon >= 180 ? sc(-180) : sc(lon)};
}

double degrees(std::int32_t sc) {
    return sc * 180.0 / 2147483648.0;
}

const char *status_text(std::int32_t rc) {
    switch (rc) {
    case 0:
        return "route found";
    case 1:
        return "bad request or stopped";
    case 2:
    case 7:
        return "work area too small";
    case 4:
        return "start not on a road";
    case 5:
        return "destination not on a road";
    case 6:
        return "no route";
    default:
        return "failed";
    }
}

const char *maneuver(std::uint8_t code) {
    switch (code) {
    case MDB_MAN_CONTINUE:
        return "continue";
    case MDB_MAN_BEAR_RIGHT:
        return "bear right";
    case MDB_MAN_RIGHT:
        return "turn right";
    case MDB_MAN_SHARP_RIGHT:
        return "sharp right";
    case MDB_MAN_UTURN:
        return "U-turn";
    case MDB_MAN_SHARP_LEFT:
        return "sharp left";
    case MDB_MAN_LEFT:
        return "turn left";
    case MDB_MAN_BEAR_LEFT:
        return "bear left";
    case MDB_MAN_RAMP_FORK:
        return "fork";
    case MDB_MAN_ONTO_RAMP:
        return "take the ramp";
    case MDB_MAN_OFF_RAMP:
        return "leave the ramp";
    case MDB_MAN_FERRY_ON:
        return "board the ferry";
    case MDB_MAN_FERRY_OFF:
        return "leave the ferry";
    case MDB_MAN_RBT_ENTER:
        return "enter the roundabout";
    case MDB_MAN_RBT_LEAVE_R:
    case MDB_MAN_RBT_LEAVE_L:
    case MDB_MAN_RBT_LEAVE_R4:
    case MDB_MAN_RBT_LEAVE_L4:
        return "leave the roundabout";
    case MDB_MAN_BASE_TURN:
        return "turn";
    case MDB_MAN_TRANS_OUT:
    case MDB_MAN_TRANS_IN:
        return "map change";
    case MDB_MAN_KEEP_LEFT:
        return "keep left";
    case MDB_MAN_KEEP_RIGHT:
        return "keep right";
    case MDB_MAN_ROAD_FLAG:
        return "road changes";
    default:
        return "?";
    }
}

// The roundabout exit the maneuver byte names (1 the first), or 0.
unsigned exit_number(std::uint8_t man) {
    const std::uint8_t code = man & 0x1F;
    if (code == MDB_MAN_RBT_LEAVE_R || code == MDB_MAN_RBT_LEAVE_L)
        return (man >> 6) + 1u;
    if (code == MDB_MAN_RBT_LEAVE_R4 || code == MDB_MAN_RBT_LEAVE_L4)
        return (man >> 6) + 5u;
    return 0;
}

// The name of a segment's road, read in its map; empty when it has none.
std::string road_name(mdb_map_ctx *ctx, const mdb_rte_seg &g) {
    const std::uint32_t road = mdb_rte_seg_road(&g);
    if (road == MDB_RTE_NONE24)
        return {};
    const mdb_map_id id = mdb_map_id_of_key(g.key);
    if (id == MDB_NO_MAP || mdb_map_open(ctx, id) != 0)
        return {};
    std::uint32_t label = 0xFFFFFFFF;
    char text[96] = {};
    if (mdb_net_road_lbls(ctx, road, 0xFFFFFFFF, 0, &label, nullptr) != 0 || label == 0xFFFFFFFF ||
        mdb_lbl_read(ctx, label, text, sizeof text, 0) != 0)
        return {};
    return text;
}

// A map's text (code page 1252) in UTF-8, as a terminal shows it.
std::string utf8_of(const std::string &text) {
    const int len = static_cast<int>(text.size());
    std::u16string wide(static_cast<std::size_t>(len), u'\0');
    const int n = MultiByteToWideChar(1252, 0, text.data(), len, wide.data(), len);
    std::string out(static_cast<std::size_t>(n) * 3, '\0');
    out.resize(static_cast<std::size_t>(
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), n, out.data(), n * 3, nullptr, nullptr)));
    return out;
}

// Semicircles of a distance to a road in metres (a semicircle of latitude is 2^-31 of 180
// degrees: about 9.3 mm).
double metres_of(std::uint32_t semicircles) {
    return semicircles * (20003931.0 / 2147483648.0);
}

std::string clock(std::uint32_t seconds) {
    char b[32];
    std::snprintf(b, sizeof b, "%u:%02u:%02u", seconds / 3600, seconds / 60 % 60, seconds % 60);
    return b;
}

} // namespace

int main(int argc, char **argv) {
    Options o;
    using namespace tessel::cli;
    bool bad_pos = false;
    const bool ok = parse_options(
        argc, argv,
        {text("--from",
              [&](const char *t) {
                  o.from = position(t);
                  bad_pos |= !o.from;
              }),
         text("--to",
              [&](const char *t) {
                  o.to = position(t);
                  bad_pos |= !o.to;
              }),
         flag("--shortest", [&] { o.shortest = true; }),
         number("--radius", 1, 100000, [&](double v) { o.radius = static_cast<std::uint32_t>(v); }),
         text("--device", [&](const char *t) { o.device = t; })});
    if (!ok || bad_pos || !o.from || !o.to) {
        std::fprintf(stderr,
                     "usage: rtecalc --from LAT,LON --to LAT,LON [--shortest] [--radius M] "
                     "[--device DIR]\n"
                     "Calculates the fastest (or shortest) route between two positions in\n"
                     "decimal degrees on the maps of the device folder DIR (default: a fresh\n"
                     "device with the built-in maps) and prints its maneuvers. The ends must lie\n"
                     "within M metres of a road (default 200).\n");
        return 2;
    }

    // The device folder: the given one, or a fresh one with the built-in maps.
    fs::path folder;
    bool temporary = false;
    if (o.device) {
        folder = *o.device;
    } else {
        std::error_code ec;
        folder = fs::temp_directory_path(ec) / ("rtecalc-" + std::to_string(::getpid()));
        temporary = true;
    }
    std::string error;
    if (!host::open_device_with_maps(folder, &error)) {
        std::fprintf(stderr, "rtecalc: %s\n", error.c_str());
        return 1;
    }

    // The engine parts that read maps, started as the program starts them.
    tsk_ctrl_init();
    tsk_sem_init();
    nvm_init();
    wce_init();
    fil_init();
    fil_open_all();
    mdb_init_glbl();
    mdb_start();

    mdb_rte_prm prm;
    mdb_rte_prm_dflt(&prm);
    prm.fastest = o.shortest ? 0 : 1;
    std::vector<std::uint64_t> area(kArea / 8);
    std::uint16_t cursor = 0;
    mdb_rte_ctx ctx;
    mdb_rte_ctx_fill(&ctx, *o.from, *o.to, area.data(), kArea, &prm, &cursor);
    ctx.radius = o.radius;
    const std::int32_t rc = mdb_rte_calc_drv(&ctx);

    std::printf("status %d: %s (%u run%s)\n", rc, status_text(rc), ctx.runs,
                ctx.runs == 1 ? "" : "s");
    if (rc == 0 || rc > 5)
        std::printf("start placed %.0f m from the position, destination %.0f m\n",
                    metres_of(ctx.start_dist), metres_of(ctx.dest_dist));
    if (rc == 0) {
        const mdb_rte_res *r = ctx.result;
        std::printf("distance %u m, time %s, %u segment%s\n", r->dist, clock(r->time).c_str(),
                    r->seg_count, r->seg_count == 1 ? "" : "s");
        auto map = std::make_unique<mdb_map_ctx>();
        std::uint32_t at = r->first_dist;
        std::printf("%8s  %-22s %-24s %s\n", "at m", "maneuver", "position", "road");
        for (std::uint32_t i = 0; i < r->seg_count; ++i) {
            const mdb_rte_seg &g = r->segs[i];
            std::string what = i == 0 ? "start" : maneuver(g.man & 0x1F);
            if (const unsigned n = exit_number(g.man))
                what += " (exit " + std::to_string(n) + ")";
            char where[32];
            std::snprintf(where, sizeof where, "%.5f,%.5f", degrees(g.lat), degrees(g.lon));
            std::printf("%8u  %-22s %-24s %s\n", at, what.c_str(), where,
                        utf8_of(road_name(map.get(), g)).c_str());
            at += g.length;
        }
        std::printf("%8u  %-22s\n", at, "arrive");
        mdb_map_close(map.get());
    }

    mdb_lst_clear();
    fil_close_all();
    wce_term();
    nvm_term();
    tsk_kill_all();
    tsk_mem_free_all();
    tsk_sem_term();
    if (temporary) {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    return rc == 0 ? 0 : 1;
}
