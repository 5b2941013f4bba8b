// The user-data hooks around the map database: init, start, stop and reload in the main frame's
// order.

#include "DBM/dbm.h"

#include "MDB/mdb.h"
#include "PDB/pdb.h"
#include "UDB/udb.h"
#include "VPM/vpm.h"

namespace {

constexpr vpm_evt_code kEvtUserDataStart = 107;

} // namespace

void dbm_init() {
    mdb_init_glbl();
    pdb_wpt_init();
    udb_init();
}

void dbm_start() {
    vpm_event(kEvtUserDataStart);
    mdb_start();
    udb_start();
    dbm_wpt_sweep(16);
    vpm_event(VPM_EVT_MAPS_LOADED);
}

void dbm_stop() {
    mdb_stop();
    udb_save();
}

void dbm_load() {
    mdb_load_nvm();
    pdb_wpt_load();
    udb_load();
}
