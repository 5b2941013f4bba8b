// Start-up, load and shut-down of the user data: the stores in their fixed order, the track log's
// full behaviour setting (tag 0x1040), and the three default waypoints made on a first start.

#include "UDB/udb.h"
#include "UDB/udb_avoid.h"

#include "PDB/pdb.h"

#include "NVM/nvm.h"
#include "TSK/tsk.h"

#include <cmath>
#include <cstdio>

namespace {

// The default waypoints: the maker's sites on the maps the device carries.
struct DefaultWpt {
    const char *name;
    double lat, lon; // degrees
    float altitude;  // metres
};
constexpr DefaultWpt kDefaults[] = {
    {"Morvex", 43.73960, 7.42760, 60.0f},
    {"Morvex Fontvieille", 43.73080, 7.41970, 10.0f},
    {"Morvex Harrisburg", 40.27200, -76.83500, 110.0f},
};

std::int32_t semicircles(double deg) {
    return static_cast<std::int32_t>(std::llround(deg * 2147483648.0 / 180.0));
}

void make_defaults() {
    std::uint8_t flag = 1;
    nvm_chunk_ref ref = nullptr;
    if (nvm_read(UDB_DEFAULTS_TAG, &flag, 1, &ref) == NVM_NONE)
        flag = 1;
    if (flag != 1)
        return;
    if (udb_wpt_count() != 0 || udb_srte_count() != 0)
        return;
    if (udb_wpt_free_count() >= 3) {
        for (const DefaultWpt &d : kDefaults) {
            udb_wpt_rec w{};
            w.symbol = 85;
            w.altitude = d.altitude;
            w.pos = {semicircles(d.lat), semicircles(d.lon)};
            std::snprintf(w.name, sizeof w.name, "%s", d.name);
            std::uint16_t slot = 0xFFFF;
            if (udb_wpt_add(0, &w, &slot) != UDB_OK)
                err_log("User data: default waypoint \"%s\" not added\r\n", d.name);
        }
    }
    const std::uint8_t done = 0;
    ref = nullptr;
    if (nvm_get(UDB_DEFAULTS_TAG, &ref) == NVM_NONE)
        ref = nullptr;
    nvm_write(UDB_DEFAULTS_TAG, &done, 1, &ref);
}

} // namespace

void udb_init() {
    udb_trk_set_setting(0);
    std::uint32_t setting = 0;
    nvm_chunk_ref ref = nullptr;
    if (nvm_read(UDB_TRK_SETTING_TAG, &setting, 4, &ref) == 4)
        udb_trk_set_setting(setting);
    udb_trk_init();
    udb_wpt_init();
    udb_rte_init();
    udb_bcn_init();
    avoid_init();
}

void udb_start() {
    udb_trk_start();
    udb_rte_start();
    udb_bcn_start();
    avoid_load();
    make_defaults();
}

void udb_save() {
    const std::uint32_t setting = udb_trk_get_setting();
    nvm_chunk_ref ref = nullptr;
    if (nvm_get(UDB_TRK_SETTING_TAG, &ref) == NVM_NONE)
        ref = nullptr;
    nvm_write(UDB_TRK_SETTING_TAG, &setting, 4, &ref);
}

void udb_load() {
    udb_trk_load();
    udb_wpt_load();
    udb_rte_load();
    udb_bcn_load();
    avoid_load();
}
