// The map page as a new user meets it (`make run`): the first screen shows the map at the default
// position; the page is rendered again only when what it shows changes, both for a standing and
// for a moving vehicle at every zoom step, while each new fix only updates the overlay; signals
// end the program through its normal shutdown, which saves the settings.

#include "program.h"

#include "CDP/CDP_MapField.h"
#include "MDB/mdb.h"
#include "MPM/mpm_int.h"

#include "ce/clock.h"
#include "host/log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

using shelltest::map_idle;
using shelltest::Program;

namespace {

// Moves the clock by `ms` in steps of 100 ms, each after the map manager has drawn what it was
// asked and the user interface has settled.
void run_for(Program &p, int ms) {
    for (int t = 0; t < ms; t += 100) {
        EXPECT_TRUE(map_idle());
        p.ui.advance(100);
    }
    EXPECT_TRUE(map_idle());
    p.ui.settle();
}

// The program after the disclaimer, its map settled.
void past_disclaimer(Program &p) {
    ASSERT_TRUE(p.wait_started());
    p.ui.advance(5000);
    p.ui.tap(120, 200);
    run_for(p, 3000);
}

struct Counts {
    std::uint32_t renders;
    long long presents;
};

Counts counts() {
    return {mpm_render_count(), host::counted("presents")};
}

// Each zoom step from the closest (120 ft) to the farthest (800 mi): set, rendered, then counted
// over five seconds of the clock.
std::uint32_t every_zoom_step(Program &p, int max_renders, const char *what) {
    std::uint32_t total = 0;
    for (std::uint8_t zoom = 2; zoom <= 25; ++zoom) {
        SCOPED_TRACE(std::string(what) + " at zoom " + std::to_string(zoom));
        p.ui.call([zoom] {
            std::uint8_t z = zoom;
            mpm_set(MPM_SET_ZOOM, MPM_PAGE_MAIN, &z);
        });
        run_for(p, 1000);
        const Counts before = counts();
        run_for(p, 5000);
        const Counts after = counts();
        EXPECT_LE(after.renders - before.renders, static_cast<std::uint32_t>(max_renders));
        total += after.renders - before.renders;
        // The overlay follows each fix, its matched position and the paint timer: a few presents a
        // second (an overlay redrawn on every 100-ms step would present 50 times).
        EXPECT_LE(after.presents - before.presents, 35);
        EXPECT_GT(after.presents - before.presents, 0) << "the overlay is shown";
    }
    return total;
}

} // namespace

// The default position lies on the map's land: at every zoom from 800 mi down to 0.2 mi a map
// answers for the vehicle's position and the page shows the maps (not "no map"), also where the
// page's centre ahead of the vehicle lies beyond them.
TEST(FirstMap, TheDefaultPositionLiesOnTheMap) {
    Program p;
    past_disclaimer(p);
    for (int zoom = 25; zoom >= 7; --zoom) {
        SCOPED_TRACE(zoom);
        p.ui.call([zoom] {
            std::uint8_t z = static_cast<std::uint8_t>(zoom);
            mpm_set(MPM_SET_ZOOM, MPM_PAGE_MAIN, &z);
        });
        run_for(p, 500);
        p.ui.call([] {
            mpm_page_slot *s = mpm_get_page(MPM_PAGE_MAIN);
            ASSERT_NE(s, nullptr);
            const mpm_page *page = mpm_slot_page(s);
            EXPECT_NE(page->checked_map, MDB_NO_MAP) << "no map at the vehicle";
            EXPECT_NE(page->map_status, 2) << "no map";
            mpm_slot_done(s);
        });
    }
}

TEST(RenderLoop, AStandingVehicleIsNotRenderedAgain) {
    Program p;
    past_disclaimer(p);
    every_zoom_step(p, 0, "standing");
}

// 50 km/h to the north from the default position: a new image only when the vehicle nears the
// image's edge (at the closest zoom about every two seconds), the overlay for each fix.
TEST(RenderLoop, AMovingVehicleIsRenderedNearTheImageEdgeOnly) {
    Program::Options o;
    o.simulator = "43.7396,7.4242,50,0";
    Program p(o);
    past_disclaimer(p);
    EXPECT_GT(every_zoom_step(p, 4, "moving"), 0u) << "the close zooms follow the vehicle";
}

// A signal ends the message loop: the frame's shutdown saves what changed since the last periodic
// save (the zoom into the map settings file), and the program ends with status 0.
TEST(Signals, EndTheProgramThroughItsNormalShutdown) {
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sig);
        Program p;
        past_disclaimer(p);
        const std::u16string file = u"\\Morvex\\MORVEX_MPM.NVM";
        const std::string before = p.ui.device().read_file(file);
        p.ui.call([] {
            std::uint8_t z = 9;
            mpm_set(MPM_SET_ZOOM, MPM_PAGE_MAIN, &z);
        });
        run_for(p, 1000);
        EXPECT_EQ(p.ui.device().read_file(file), before) << "not saved yet";
        ASSERT_EQ(std::raise(sig), 0);
        EXPECT_EQ(p.wait_exit(), 0);
        EXPECT_EQ(CMainFrame::Instance(), nullptr) << "the engine was taken down";
        const std::string after = p.ui.device().read_file(file);
        EXPECT_FALSE(after.empty());
        EXPECT_NE(after, before) << "the zoom was saved";
    }
}

// A detailed map cut into tiles (Monaco's two) draws each tile whose part of the map the page
// shows, at every zoom from 120 ft to 2 mi, wherever the page's centre lies: also when the vehicle
// stands near the border and the view centred ahead of it lies beyond the detailed maps, where the
// base map answers for the centre. The zoom box then says "detailed", not "basemap".
TEST(FirstMap, EveryTileInTheViewIsDrawn) {
    // Quai Albert 1er, and Fontvieille by the cut between the tiles.
    for (const char *where : {"43.7365,7.4255,0,0", "43.7275,7.4155,0,0", "43.7330,7.4200,0,0"}) {
        SCOPED_TRACE(where);
        Program::Options o;
        o.simulator = where;
        Program p(o);
        past_disclaimer(p);
        for (int zoom = 2; zoom <= 12; ++zoom) {
            SCOPED_TRACE(zoom);
            p.ui.call([zoom] {
                std::uint8_t z = static_cast<std::uint8_t>(zoom);
                mpm_set(MPM_SET_ZOOM, MPM_PAGE_MAIN, &z);
            });
            run_for(p, 500);
            p.ui.call([] {
                mpm_page_slot *s = mpm_get_page(MPM_PAGE_MAIN);
                ASSERT_NE(s, nullptr);
                const mpm_page *page = mpm_slot_page(s);
                bool detailed = false;
                for (mdb_map_id id = mdb_map_next(MDB_NO_MAP, 3); id != MDB_NO_MAP;
                     id = mdb_map_next(id, 3)) {
                    if (mdb_map_cur_loc_on(id))
                        continue; // the base map
                    mdb_map_info info{};
                    mdb_map_info_unpack(mdb_map_get(id) + 28, &info);
                    std::uint8_t overlaps = 0;
                    mdb_obj_bbox_ovl(&info.bounds, &page->prj.view, &overlaps);
                    const bool listed =
                        std::any_of(page->map_list, page->map_list + page->map_count,
                                    [id](const mpm_map_entry &e) { return e.map == id; });
                    EXPECT_EQ(listed, overlaps != 0) << "tile " << std::hex << id;
                    detailed |= overlaps != 0;
                }
                // The zoom box names what is drawn: a page showing a detailed tile is not the
                // base map's.
                char status[16] = {};
                mpm_status_text(page, status);
                if (page->map_status == 0) {
                    EXPECT_STREQ(status, detailed ? "detailed" : "basemap");
                }
                mpm_slot_done(s);
            });
        }
    }
}
