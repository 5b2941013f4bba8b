// The engine of the map pages' benchmarks: the task layer, the graphics, the scene's city (its
// base map under it, with or without names) and "MPM main" with page 0 at a zoom index.
#pragma once

#include "FIL/fil.h"
#include "GFX/gfx.h"
#include "MDB/mdb.h"
#include "MPM/mpm.h"
#include "MPM/mpm_int.h"
#include "NVM/nvm.h"
#include "SYS/sys.h"
#include "TSK/tsk.h"
#include "WCE/wce.h"
#include "ce/files.h"
#include "support/device/device.h"
#include "support/receiver/fix_standin.h"
#include "support/scene/scene.h"
#include "support/standin/navigation.h"

#include <thread>

namespace bench_city {

namespace scene = tessel::scene;
namespace sd = tessel::test::standin;

// Brings up the engine the map page benchmarks run on and holds it for the life of one Engine
// object. The constructor starts the lower layers, loads the city, starts "MPM main" and returns
// once page 0 has settled at the zoom asked for. The destructor stops the map task before it
// closes the files and layers.
const utl_pos_sc kCity = {scene::deg(47.37), scene::deg(8.54)};

struct Engine {
    tessel::test::Device device;
    tessel::test::FixStandin rx;
    sd::Navigation nav;
    scene::Loaded loaded;
    explicit Engine(std::uint8_t zoom = 8, bool labels = false) {
        CreateDirectoryW(u"\\Morvex", nullptr);
        tsk_ctrl_init();
        tsk_sem_init();
        nvm_init();
        sys_set_init();
        gfx_init();
        wce_init();
        fil_init();
        scene::CityOptions o;
        o.labels = labels;
        scene::load(device, {scene::base_map()}, {scene::city_map(o)}, &loaded);
        rx.set({3, true, 0.0f, 1e25f, false, 0.0f});
        nav.set_fix(sd::off_road(kCity, 0.0));
        mpm_init();
        mpm_start();
        until([] { return mpm_main_ready() && mpm_main_idle(); });
        mpm_event(6, MPM_PAGE_ALL, nullptr);
        // Waits out the work the event started, so that the settle after mpm_set waits on the new
        // zoom alone.
        settle();
        mpm_set(MPM_SET_ZOOM, 0, &zoom);
        settle();
    }
    ~Engine() {
        nav.release();
        mpm_stop();
        fil_close_all();
        mdb_lst_clear();
        wce_term();
        gfx_term();
        nvm_term();
        // Tasks go before the memory and semaphores they could still be using.
        tsk_kill_all();
        tsk_mem_free_all();
        tsk_sem_term();
    }
    // A copy would run the teardown of the shared engine a second time.
    Engine(const Engine &) = delete;
    Engine &operator=(const Engine &) = delete;
    static mpm_page *page0() { return mpm_slot_page(mpm_get_page(0)); }
    // Polls with no time limit. The plain function pointer means a condition cannot capture
    // anything.
    static void until(bool (*cond)()) {
        while (!cond())
            std::this_thread::yield();
    }
    // An idle task is not enough: page 0 must also be neither queued nor rendering. The page is
    // looked up anew on each check.
    static void settle() {
        until([] {
            return mpm_main_idle() && page0()->state != MPM_QUEUED &&
                   page0()->state != MPM_RENDERING;
        });
    }
};

} // namespace bench_city
