#include "support/standin/user_data.h"

#include "DBM/dbm.h"
#include "TSK/tsk.h"
#include "UDB/udb.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace tessel::test::standin {

namespace {

struct Route {
    std::vector<std::uint16_t> vias;
    bool flag97 = false;
};

std::mutex g_lock;
std::map<std::uint8_t, Route> g_routes;
std::map<std::uint8_t, Track> g_tracks;

const udb_data_hooks kData = {
    [](std::uint8_t request, std::uint8_t route, void *out) -> std::uint8_t {
        Route r;
        {
            std::lock_guard<std::mutex> hold(g_lock);
            const auto it = g_routes.find(route);
            if (it == g_routes.end())
                return 0;
            r = it->second;
        }
        if (request == UDB_RTE_FLAG97) {
            *static_cast<std::uint8_t *>(out) = r.flag97 ? 1 : 0;
            return UDB_OK;
        }
        if (request != UDB_RTE_HDR)
            return 0;
        tsk_mhndl h = 0;
        tsk_mem_alloc(sizeof(udb_rte_rec), TSK_MEM_UNOWNED, &h);
        auto *rec = static_cast<udb_rte_rec *>(h ? tsk_mem_lock(h) : nullptr);
        if (rec == nullptr)
            return 0;
        std::memset(static_cast<void *>(rec), 0, sizeof *rec);
        rec->track = 255;
        rec->count = static_cast<std::uint16_t>(std::min<std::size_t>(r.vias.size(), UDB_RTE_VIAS));
        std::memcpy(rec->vias, r.vias.data(), 2u * rec->count);
        *static_cast<tsk_mhndl *>(out) = h;
        return UDB_OK;
    },
    [](std::uint16_t wpt, std::uint8_t route) -> std::uint16_t {
        std::lock_guard<std::mutex> hold(g_lock);
        const auto it = g_routes.find(route);
        if (route < 50 || it == g_routes.end())
            return 1501;
        const auto &v = it->second.vias;
        const auto at = std::find(v.begin(), v.end(), wpt);
        return at == v.end() ? 1501 : static_cast<std::uint16_t>(at - v.begin());
    },
    [] {
        std::lock_guard<std::mutex> hold(g_lock);
        return static_cast<std::uint8_t>(std::count_if(g_tracks.begin(), g_tracks.end(),
                                                       [](const auto &t) { return t.first < 25; }));
    },
    [](std::uint8_t n) -> std::uint8_t {
        std::lock_guard<std::mutex> hold(g_lock);
        for (const auto &t : g_tracks)
            if (t.first < 25 && n-- == 0)
                return t.first;
        return 0xFF;
    },
    [](std::uint8_t item, std::uint8_t track, void *out) -> std::uint8_t {
        std::lock_guard<std::mutex> hold(g_lock);
        const auto it = g_tracks.find(track);
        if (it == g_tracks.end())
            return 0;
        const Track &t = it->second;
        switch (item) {
        case UDB_TRK_COUNT: {
            const auto n = static_cast<std::uint16_t>(t.points.size());
            std::memcpy(out, &n, 2);
            return UDB_OK;
        }
        case UDB_TRK_FLAGS:
            *static_cast<std::uint8_t *>(out) = t.flags;
            return UDB_OK;
        case UDB_TRK_COLOR:
            *static_cast<std::uint8_t *>(out) = t.colour;
            return UDB_OK;
        case UDB_TRK_BOUNDS: {
            std::int32_t r[4] = {-0x40000000, -0x7FFFFFFF, 0x40000000, 0x7FFFFFFF};
            for (const TrackPoint &p : t.points) {
                r[0] = std::max(r[0], p.pos.lat), r[2] = std::min(r[2], p.pos.lat);
                r[1] = std::max(r[1], p.pos.lon), r[3] = std::min(r[3], p.pos.lon);
            }
            std::memcpy(out, r, sizeof r);
            return UDB_OK;
        }
        default:
            return 0;
        }
    },
    [](std::uint8_t track, std::uint16_t *cursor, std::uint16_t max, udb_trk_pnt *out,
       std::uint16_t *count) -> std::uint8_t {
        std::lock_guard<std::mutex> hold(g_lock);
        const auto it = g_tracks.find(track);
        *count = 0;
        if (it == g_tracks.end())
            return 0;
        const auto &pts = it->second.points;
        while (*count < max && *cursor < pts.size()) {
            const TrackPoint &p = pts[*cursor];
            out[*count] = {static_cast<std::uint8_t>(p.new_seg ? 1 : 0), p.pos, p.time, 1e25f};
            ++*count;
            ++*cursor;
        }
        return *count > 0 ? UDB_OK : 0;
    },
};

} // namespace

UserData::UserData() {
    {
        std::lock_guard<std::mutex> hold(g_lock);
        g_routes.clear();
        g_tracks.clear();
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
    std::uint16_t slot = 0xFFFF;
    udb_wpt_add(0, &rec, &slot);
    return slot;
}

void UserData::set_route(std::uint8_t route, const std::vector<std::uint16_t> &vias, bool flag97) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_routes[route] = {vias, flag97};
}

void UserData::set_track(std::uint8_t track, const Track &t) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_tracks[track] = t;
}

} // namespace tessel::test::standin
