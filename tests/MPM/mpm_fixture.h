// Fixture of the map manager's tests: a fresh device on the virtual clock, the task layer, the
// settings store, the graphics buffers and the map manager, with a scripted receiver, map
// matching, navigation and track log, and a record of the engine events raised.
#pragma once

#include "MPM/mpm.h"
#include "MPM/mpm_int.h"

#include "host/image.h"
#include "support/device/device.h"
#include "support/engine/engine.h"
#include "support/receiver/fix_standin.h"
#include "support/standin/navigation.h"
#include "support/tagfile/tagfile.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace mpmtest {

namespace sd = tessel::test::standin;
namespace tf = tessel::test::tagfile;

// 40 N 100 W, and a position that many pixels east and south of it at a zoom.
inline constexpr utl_pos_sc kHome = {477218588, -1193046471};

// Semicircles per pixel of latitude at a zoom of the statute table, as the page scale defines it.
std::int32_t spp_at(unsigned zoom);

class MapManager : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Whether SetUp starts "MPM main" (a request that must stop the task waits for its start).
    virtual bool start_task() { return true; }
    // Starts the task and waits until it has handled the start.
    static void start();

    static mpm_page *page(mpm_page_id id);
    // The engine events raised since the start (or the last clear).
    std::vector<std::uint16_t> events();
    int count(std::uint16_t code);
    void clear_events();
    // Waits in real time until the condition holds (at most 10 s).
    static bool wait_until(const std::function<bool()> &cond);
    bool wait_rendered(int n); // until n events 36 have been raised

    // Waits until "MPM main" has nothing queued or rendering for page 0.
    static void finish();
    // The middle 240 x 320 pixels of page 0's image, around the projection's centre.
    static host::Image page_picture();

    // Switches the display on and waits for the first render of page 0.
    void start_and_render();
    // The vehicle off the roads at a position with a heading in degrees.
    void drive(utl_pos_sc pos, double heading_deg = 0.0);

    // The next event of this code raised by "MPM main" blocks there until go() (it does not react
    // to a stop meanwhile).
    void block_next(std::uint16_t code);
    bool wait_blocked();
    void go();
    // Lets the blocked task go on and blocks it again at the next event of this code.
    void go_and_block_next(std::uint16_t code);

    tessel::test::Device device_;
    tessel::test::FixStandin rx_;
    sd::Navigation nav_;
    tessel::test::EngineStart engine_;
};

// With the map-image files up, for tests that load scenes of maps.
class MapManagerWithMaps : public MapManager {
protected:
    void SetUp() override;
    void TearDown() override;
};

} // namespace mpmtest
