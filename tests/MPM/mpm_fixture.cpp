/*
 * Sets up and tears down the map manager for its tests and lets them follow its task from outside.
 * A watch on the event stream records the codes and can hold "MPM main" at a chosen event until
 * the test lets it go. The test thread arms a block, triggers work, waits for the block, inspects
 * the pages and releases the task; the atomics carry that handshake, while the mutex guards the
 * recorded codes.
 */
#include "mpm_fixture.h"

#include "FIL/fil.h"
#include "GFX/gfx.h"
#include "MDB/mdb.h"
#include "NVM/nvm.h"
#include "SYS/sys.h"
#include "TSK/tsk.h"
#include "UDB/udb.h"
#include "UTL/utl.h"
#include "VPM/vpm.h"
#include "WCE/wce.h"
#include "ce/files.h"
#include "support/wait_until.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

namespace mpmtest {

namespace {

std::mutex g_lock;
std::vector<std::uint16_t> g_events;
std::atomic<int> g_block_code{-1};
std::atomic<int> g_blocks{0}; // blocks so far
std::atomic<int> g_want{0};   // the block that wait_blocked waits for
std::atomic<bool> g_blocked{false};
std::atomic<bool> g_go{false};

void watch(vpm_evt_code code) {
    {
        // Released before the wait below, so a test can still read or clear the events while the
        // task is held.
        std::lock_guard<std::mutex> hold(g_lock);
        g_events.push_back(code);
    }
    TCB *me = tsk_get_current();
    // Only the task itself is held; the same code from another task or a plain thread is just
    // recorded.
    if (g_block_code == code && me && std::string(tsk_get_name(me)) == "MPM main") {
        g_block_code = -1;
        // Cleared before g_blocked is raised: a go() that follows wait_blocked() would otherwise
        // be overwritten and the task would spin on.
        g_go = false;
        g_blocked = true;
        ++g_blocks;
        while (!g_go)
            std::this_thread::yield();
        g_blocked = false;
    }
}

} // namespace

// The zoom must be 0 to 25. The product is cut, not rounded: zoom 2 gives 0.914411 * 107.173...,
// about 98.0003, hence 98.
std::int32_t spp_at(unsigned zoom) {
    static const double kMpp[26] = {
        0.381005,    0.381005,    0.914411,     1.524019,     2.286028,    3.810046,    6.096074,
        8.046736,    12.070103,   20.116838,    32.186943,    48.280411,   80.467354,   120.701035,
        201.168381,  321.869415,  482.804138,   804.673523,   1207.010376, 2011.683838, 3218.694092,
        4828.041504, 8046.735352, 12070.103516, 20116.837891, 32186.941406};
    return static_cast<std::int32_t>(static_cast<float>(kMpp[zoom]) * 107.17318796639678);
}

void MapManager::SetUp() {
    udb_wpt_init();
    udb_trk_init();
    sys_set_init();
    gfx_init();
    clear_events();
    g_block_code = -1;
    g_go = false;
    vpm_set_event_watch(&watch);
    mpm_init();
    if (start_task())
        start();
}

void MapManager::start() {
    mpm_start();
    ASSERT_TRUE(wait_until([] { return mpm_main_ready() && mpm_main_idle(); }));
}

void MapManager::TearDown() {
    nav_.release();
    // Disarmed before the release, so that the task is not caught at a further event while
    // mpm_stop ends it.
    g_block_code = -1;
    g_go = true;
    mpm_stop();
    vpm_set_event_watch(nullptr);
    gfx_term();
}

mpm_page *MapManager::page(mpm_page_id id) {
    mpm_page_slot *s = mpm_get_page(id);
    return s ? mpm_slot_page(s) : nullptr;
}

std::vector<std::uint16_t> MapManager::events() {
    std::lock_guard<std::mutex> hold(g_lock);
    return g_events;
}

int MapManager::count(std::uint16_t code) {
    std::lock_guard<std::mutex> hold(g_lock);
    int n = 0;
    for (std::uint16_t e : g_events)
        n += e == code;
    return n;
}

void MapManager::clear_events() {
    std::lock_guard<std::mutex> hold(g_lock);
    g_events.clear();
}

bool MapManager::wait_until(const std::function<bool()> &cond) {
    return tessel::test::wait_until(cond);
}

bool MapManager::wait_rendered(int n) {
    return wait_until([this, n] { return count(36) >= n; });
}

void MapManager::finish() {
    ASSERT_TRUE(wait_until([] {
        return mpm_main_idle() && page(0)->state != MPM_QUEUED && page(0)->state != MPM_RENDERING;
    }));
}

host::Image MapManager::page_picture() {
    const mpm_page *p = page(0);
    host::Image img(240, 320);
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) {
            // Centres the 240 x 320 view on the page: with image_w 400, x 0 to 239 reads columns
            // 80 to 319. Places outside the image keep 0xFFFF.
            const int ix = p->image_w / 2 - 120 + x, iy = p->image_h / 2 - 160 + y;
            std::uint32_t v = 0xFFFF;
            if (ix >= 0 && iy >= 0 && ix < p->image.width && iy < p->image.height)
                v = p->image.bits[static_cast<std::size_t>(iy) * p->image.stride + ix];
            std::uint32_t bgr = 0;
            gfx_palette_rgb(&bgr, static_cast<std::uint16_t>(v));
            // Swaps the outer bytes: 0x332211 becomes 0x112233.
            img.at(x, y) = (bgr & 0xFF) << 16 | (bgr & 0xFF00) | ((bgr >> 16) & 0xFF);
        }
    return img;
}

void MapManagerWithMaps::SetUp() {
    MapManager::SetUp();
    wce_init();
    fil_init();
    rx_.set({3, true, 0.0f, 1e25f, false, 0.0f});
}

void MapManagerWithMaps::TearDown() {
    // Stops the task before the files and maps it may be using go away; the base class then stops
    // it a second time.
    mpm_stop();
    fil_close_all();
    mdb_lst_clear();
    wce_term();
    MapManager::TearDown();
}

void MapManager::start_and_render() {
    const int before = count(36);
    mpm_event(6, MPM_PAGE_ALL, nullptr);
    ASSERT_TRUE(wait_rendered(before + 1));
    // Event 36 comes before the task has taken the page from its queue, so the count alone does
    // not show that it is done.
    ASSERT_TRUE(wait_until([] { return mpm_main_idle() && page(0)->state == MPM_IDLE; }));
}

void MapManager::drive(utl_pos_sc pos, double heading_deg) {
    nav_.set_fix(sd::off_road(pos, heading_deg));
}

void MapManager::block_next(std::uint16_t code) {
    // Counts from the blocks so far, so a block still in force does not satisfy the next
    // wait_blocked().
    g_want = g_blocks + 1;
    g_block_code = code;
}

bool MapManager::wait_blocked() {
    return wait_until([] { return g_blocks >= g_want && g_blocked; });
}

void MapManager::go() {
    g_go = true;
}

void MapManager::go_and_block_next(std::uint16_t code) {
    // Armed before the release; the other way round the task could run past the event.
    block_next(code);
    g_go = true;
}

} // namespace mpmtest
