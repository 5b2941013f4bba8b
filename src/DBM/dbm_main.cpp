// The user-data hooks around the map database: init, start, stop and reload in the main frame's
// order. The other user-data modules join these hooks as they arrive.

#include "DBM/dbm.h"

#include "MDB/mdb.h"
#include "PDB/pdb.h"
#include "UDB/udb.h"
#include "UDB/udb_avoid.h"
#include "VPM/vpm.h"

namespace {

constexpr vpm_evt_code kEvtUserDataStart = 107;

} // namespace

void dbm_init() {
    mdb_init_glbl();
    pdb_wpt_init();
    udb_wpt_init();
    udb_rte_init();
    avoid_init();
}

void dbm_start() {
    vpm_event(kEvtUserDataStart);
    mdb_start();
    udb_rte_start();
    avoid_load();
    dbm_wpt_sweep(16);
    vpm_event(VPM_EVT_MAPS_LOADED);
}

void dbm_stop() {
    mdb_stop();
}

void dbm_load() {
    mdb_load_nvm();
    pdb_wpt_load();
    udb_wpt_load();
    udb_rte_load();
    avoid_load();
}
