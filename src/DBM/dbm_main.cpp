// The user-data hooks around the map database: init, start and stop in the main frame's order.
// The other user-data modules join these hooks as they arrive.

#include "DBM/dbm.h"

#include "MDB/mdb.h"
#include "VPM/vpm.h"

namespace {

constexpr vpm_evt_code kEvtUserDataStart = 107;

} // namespace

void dbm_init() {
    mdb_init_glbl();
}

void dbm_start() {
    vpm_event(kEvtUserDataStart);
    mdb_start();
    vpm_event(VPM_EVT_MAPS_LOADED);
}

void dbm_stop() {
    mdb_stop();
}
