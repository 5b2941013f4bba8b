/*
 * Serves scripted routes through the user data hooks and fills the waypoint and track stores with
 * test records. Routes live in a map here, guarded by a lock and emptied by the constructor before
 * the hooks are installed. Waypoints, tracks and log points go through the store calls instead, so
 * those stores must be running first and their contents are not cleared here.
 */
#include "support/standin/user_data.h"

#include "DBM/dbm.h"
#include "MDB/mdb_obj.h"
#include "TSK/tsk.h"
#include "UDB/udb.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

namespace tessel::test::standin {

namespace {

struct Route {
    std::vector<std::uint16_t> vias;
    bool flag97 = false;
};

std::mutex g_user_data_lock;
std::map<std::uint8_t, Route> g_routes;
unsigned g_track_names = 0;

const udb_data_hooks kData = {
    [](std::uint8_t request, std::uint8_t route, void *out) -> std::uint8_t {
        // The route is copied out so that the allocation further down runs without the lock held.
        Route r;
        {
            std::lock_guard<std::mutex> hold(g_user_data_lock);
            const auto it = g_routes.find(route);
            if (it == g_routes.end())
                return 0;
            r = it->second;
        }
        if (request == UDB_RTE_FLAG97) {
            *static_cast<std::uint8_t *>(out) = r.flag97 ? 1 : 0;
            return UDB_OK;
        }
        // Only the flag and the header are scripted; another request answers 0, as an unknown
        // route does.
        if (request != UDB_RTE_HDR)
            return 0;
        tsk_mhndl h = 0;
        // The record is handed over by its handle, in a block allocated as unowned, and the handle
        // is written to the output only once the record is filled.
        tsk_mem_alloc(sizeof(udb_rte_rec), TSK_MEM_UNOWNED, &h);
        auto *rec = static_cast<udb_rte_rec *>(h ? tsk_mem_lock(h) : nullptr);
        if (rec == nullptr)
            return 0;
        std::memset(static_cast<void *>(rec), 0, sizeof *rec);
        rec->track = 255;
        // Vias beyond UDB_RTE_VIAS are dropped, which also bounds the copy below.
        rec->count = static_cast<std::uint16_t>(std::min<std::size_t>(r.vias.size(), UDB_RTE_VIAS));
        std::memcpy(rec->vias, r.vias.data(), 2u * rec->count);
        *static_cast<tsk_mhndl *>(out) = h;
        return UDB_OK;
    },
    [](std::uint16_t wpt, std::uint8_t route) -> std::uint16_t {
        std::lock_guard<std::mutex> hold(g_user_data_lock);
        const auto it = g_routes.find(route);
        // Routes below 50 answer 1501 even when scripted, the same answer as for a waypoint that
        // is not in the route.
        if (route < 50 || it == g_routes.end())
            return 1501;
        const auto &v = it->second.vias;
        const auto at = std::find(v.begin(), v.end(), wpt);
        // The position of the first match: vias 12, 40, 7 asked for 40 give 1.
        return at == v.end() ? 1501 : static_cast<std::uint16_t>(at - v.begin());
    },
};

} // namespace

UserData::UserData() {
    {
        std::lock_guard<std::mutex> hold(g_user_data_lock);
        g_routes.clear();
        g_track_names = 0;
    }
    udb_data_set(&kData);
}

UserData::~UserData() {
    udb_data_set(nullptr);
}

std::uint16_t UserData::add_waypoint(const Waypoint &w) {
    udb_wpt_rec rec{};
    rec.symbol = w.symbol;
    rec.altitude = 1e25f;
    rec.pos = w.pos;
    std::snprintf(rec.name, sizeof rec.name, "%s", w.name.c_str());
    // Stays 0xFFFF unless the store writes a slot.
    std::uint16_t slot = 0xFFFF;
    udb_wpt_add(0, &rec, &slot);
    return slot;
}

void UserData::set_route(std::uint8_t route, const std::vector<std::uint16_t> &vias, bool flag97) {
    std::lock_guard<std::mutex> hold(g_user_data_lock);
    g_routes[route] = {vias, flag97};
}

std::uint8_t UserData::add_track(const Track &t) {
    udb_trk_hdr_rec hdr{};
    // The number goes up even when the store refuses the track, and starts again at 1 with a new
    // UserData.
    std::snprintf(hdr.name, sizeof hdr.name, "TRACK %u", ++g_track_names);
    hdr.display = t.display;
    hdr.colour = t.colour;
    std::uint8_t track = 255;
    if (udb_trk_put_hdr(UDB_TRK_PUT_HDR, &hdr, &track) != UDB_OK)
        return 255;
    // The points must come between the begin and the commit for this track.
    udb_trk_append(UDB_TRK_BEGIN, track, nullptr);
    for (const TrackPoint &p : t.points) {
        const udb_trk_pnt_rec r{p.pos.lat, p.pos.lon, p.time, 1e25f, 0};
        udb_trk_append(UDB_TRK_ADD, track, &r);
    }
    udb_trk_append(UDB_TRK_COMMIT, track, nullptr);
    return track;
}

void UserData::add_log_points(const std::vector<TrackPoint> &points) {
    for (const TrackPoint &p : points) {
        const udb_trk_pnt_rec r{p.pos.lat, p.pos.lon, p.time, 1e25f,
                                static_cast<std::uint8_t>(p.new_seg ? 1 : 0)};
        // The active log takes points directly, without a begin or commit.
        udb_trk_append(UDB_TRK_ADD, UDB_ACTIVE_TRK, &r);
    }
}

std::uint16_t road_position_waypoint(std::uint32_t map_key, std::uint32_t road,
                                     const utl_pos_sc &at, const char *name) {
    mdb_obj_desc d{};
    d.map_key = map_key;
    d.lat = at.lat;
    d.lon = at.lon;
    d.ref = road;
    d.a.lat = at.lat;
    mdb_obj_key key{};
    mdb_obj_key_make(MDB_OBJ_ROAD_POS, &key, &d);
    // Set after the key is made, so that these values replace whatever mdb_obj_key_make put there.
    key.ref = road;
    key.data[0] = 0x01;
    std::uint8_t packed[16];
    mdb_obj_key_pack(key, packed);
    std::uint16_t idx = 0xFFFF;
    if (dbm_wpt_create(3, packed, &idx) != 1)
        return 0xFFFF;
    std::uint16_t local = 0xFFFF;
    // The object call below needs the local index, while the caller gets the common one.
    dbm_wpt_call(&local, &idx, 2, 0);
    auto desc = std::make_unique<mdb_wpt_desc>();
    desc->lat = at.lat;
    desc->lon = at.lon;
    std::snprintf(desc->text1, sizeof desc->text1, "%s", name);
    if (mdb_wpt_obj(11, local, desc.get()) != 0)
        return 0xFFFF;
    return idx;
}

} // namespace tessel::test::standin
