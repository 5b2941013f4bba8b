// The route calculation driver: checks a point list, calculates it leg by leg under the
// calculation semaphore, and stores the route only when every leg was found, so a failed or
// cancelled calculation leaves the stored route as it was.

#include "NAV/nav_int.h"

#include "DBM/dbm.h"
#include "RTE/rte_calc.h"
#include "UDB/udb.h"

#include <atomic>
#include <cstring>
#include <memory>

namespace {

std::atomic<nav_leg_fn> g_leg{nullptr};

// The engine's status as the driver's result: 1 no road near the start, 2 none near the
// destination, 3 too large, 4 anything else.
std::uint8_t result_of(std::int32_t status) {
    switch (status) {
    case 0:
        return 0;
    case 4:
        return 1;
    case 5:
        return 2;
    case 2:
    case 7:
        return 3;
    default:
        return 4;
    }
}

// One leg through the engine. Its context is filled where the engine's context is defined; until
// then the engine answers for the leg alone.
std::int32_t engine_leg(const nav_leg_req *, udb_rte_rec *) {
    return mdb_rte_calc_drv(nullptr);
}

} // namespace

void nav_calc_set_leg(nav_leg_fn fn) {
    g_leg = fn;
}

bool nav_calc_abort_cb(std::uint32_t kind, std::uint32_t w1, std::uint32_t w2,
                       std::uint32_t percent, std::uint32_t w4) {
    if (kind != 7 || w1 != 0 || w2 != 0 || w4 != 0)
        tsk_assert_warn(__FILE__, __LINE__);
    else
        nav_cb().percent = static_cast<std::uint8_t>(percent > 100 ? 100 : percent);
    return nav_cb().cancel == 0;
}

float nav_calc_expect_time(float distance, std::uint8_t switching) {
    const float f = switching == 4 ? 1.2f : 1.0f;
    if (distance <= 16093.470878864446f)
        return 5.0f;
    if (distance < 96560.82527318667f)
        return f * distance * 0.000310685f;
    return f * 30.0f;
}

std::uint8_t nav_calc_arte(tsk_mhndl *list, std::uint8_t route, std::uint8_t foreground) {
    nav_block &g = nav_g();
    tsk_mhndl h = *list;
    *list = 0;
    tsk_sem_hold calc(&g.calc_sem);
    std::uint8_t result = 4;
    const std::uint32_t size = h != 0 ? tsk_mem_get_size(h) : 0;
    const auto *b = h != 0 ? static_cast<const std::uint8_t *>(tsk_mem_lock(h)) : nullptr;
    std::uint16_t count = 0;
    if (size >= 6)
        std::memcpy(&count, b + 4, 2);
    bool valid = size >= 6 && count >= 2 && 6u + 2u * count <= size;
    std::uint16_t bad = 0, bad_wpt = 0xFFFF;
    for (std::uint16_t i = 0; valid && i < count; ++i) {
        std::uint16_t w = 0;
        std::memcpy(&w, b + 6 + 2u * i, 2);
        utl_pos_sc p{};
        if (!(i == 0 && w == 0xFFFF) && (w == 0xFFFF || dbm_wpt_get(11, w, &p) != 1)) {
            valid = false;
            bad = i;
            bad_wpt = w;
        }
    }
    if (!valid) {
        err_log(" i %d idx %d nmbr_pnts %d \r\n", bad, bad_wpt, count);
        tsk_assert_warn(__FILE__, __LINE__);
    } else {
        const std::uint8_t kind = b[0];
        // The route is built in memory and stored only when every leg was found.
        auto rec = std::make_unique<udb_rte_rec>();
        const nav_leg_fn fn = g_leg.load();
        std::int32_t status = 0;
        for (std::uint16_t i = 0; i + 1 < count && status == 0; ++i) {
            if (nav_cb().cancel) {
                status = 4;
                break;
            }
            nav_leg_req leg{};
            leg.kind = kind;
            leg.route = route;
            leg.index = i;
            std::memcpy(&leg.from, b + 6 + 2u * i, 2);
            std::memcpy(&leg.to, b + 8 + 2u * i, 2);
            leg.foreground = foreground;
            nav_cb().percent = 0;
            status = fn != nullptr ? fn(&leg, rec.get()) : engine_leg(&leg, rec.get());
            if (status == 0 && rec->count + 4u > UDB_RTE_VIAS - 1)
                status = 7;
        }
        result = result_of(status);
        if (result == 4 && nav_cb().cancel)
            result = 5;
        if (result == 0) {
            rec->track = 255;
            if (udb_rte_put(64, route, rec.get()) != UDB_OK) {
                err_log("Navigation: route %u could not be stored\r\n",
                        static_cast<unsigned>(route));
                result = 4;
            }
        }
    }
    if (h != 0)
        tsk_mem_free(&h);
    return result;
}
