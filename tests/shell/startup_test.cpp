// Start-up and shutdown of the whole program: the named steps in their order and on their
// threads, a start that fails on either thread, and the single instance of a device.

#include "program.h"

#include "DisclaimerDlg.h"
#include "MyCeCommandBar.h"

#include "PVT/PVT_Interface.h"
#include "SYS/sys.h"
#include "ce/device.h"
#include "ce/registry.h"
#include "gwe/window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

using shelltest::Program;

namespace {

const std::vector<std::string> kPreInit = {"txt_init", "dbm_set_defaults", "tsk_init", "nvm_init"};
const std::vector<std::string> kCreate = {"CommandBar", "SetupCommandBar", "MapView"};
const std::vector<std::string> kInit = {
    "wce_init", "gfx_init",  "cdp_intf_start", "pvt_init",  "sys_set_init", "geo_settings_load",
    "vpm_init", "fil_init",  "dbm_init",       "mpm_init",  "mmp_init",     "nav_init",
    "trk_init", "tide_init", "trk_set_param",  "card_port",
};
const std::vector<std::string> kPowerUp = {
    "tsk_pwrup",     "wce_power_up", "gfx_start",        "txt_pwrup",    "cdp_settings_load_all",
    "SetupRegistry", "pvt_power_up", "sys_gps_mode_set", "geo_fmt_init", "sys_vpm_start",
    "fil_open_all",  "dbm_start",    "mmp_reset",        "nav_start",    "mpm_start",
    "trk_start",     "tide_start",   "sys_nvm2_get",     "simulator",
};
const std::vector<std::string> kShutdown = {
    "trk_stop", "mpm_stop",      "nav_stop", "mmp_stop", "dbm_stop", "vpm_term", "fil_close_all",
    "pvt_stop", "cdp_intf_stop", "gfx_term", "wce_term", "nvm_term", "tsk_term",
};

std::vector<std::string> join(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (const auto &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

std::string read_registry(const char16_t *key, const char16_t *name) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, 0, &k) != ERROR_SUCCESS)
        return "<no key>";
    char16_t buf[64] = {};
    DWORD size = sizeof buf, type = 0;
    const LONG rc = RegQueryValueExW(k, name, nullptr, &type, reinterpret_cast<BYTE *>(buf), &size);
    RegCloseKey(k);
    if (rc != ERROR_SUCCESS)
        return "<none>";
    if (type == REG_DWORD) {
        DWORD v = 0;
        std::memcpy(&v, buf, sizeof v);
        return std::to_string(v);
    }
    std::string s;
    for (const char16_t *p = buf; *p; ++p)
        s += static_cast<char>(*p);
    return s;
}

} // namespace

TEST(Startup, StepsRunInOrderOnTheirThreadsAndShutdownUndoesThem) {
    Program p;
    ASSERT_TRUE(p.wait_started());
    const auto started = p.steps();
    // The first phase and the frame's creation on the user-interface thread, the engine on the
    // start-up thread.
    EXPECT_EQ(shelltest::names(started, p.ui_thread(), true), join({kPreInit, kCreate}));
    EXPECT_EQ(shelltest::names(started, p.ui_thread(), false),
              join({{"EnumStorageCards"}, kInit, kPowerUp, {"RegisterButtons"}}));
    p.ui.call([] {
        CMainFrame *f = CMainFrame::Instance();
        ASSERT_NE(f, nullptr);
        EXPECT_TRUE(f->ButtonsTaken());
        // No card driver device: no receiver card port.
        EXPECT_TRUE(f->PortName().empty());
        // The map view stays disabled behind the disclaimer until it is tapped away.
        ASSERT_NE(f->MapView(), nullptr);
        EXPECT_FALSE(f->MapView()->IsWindowEnabled());
        EXPECT_TRUE(f->Disclaimer()->IsWindowVisible());
    });
    // The registry for the other deliverables: made on the first start.
    EXPECT_EQ(read_registry(u"Drivers\\PCMCIA\\MORVEX-cfKez_GPS-7F21", u"Prefix"), "COM");
    EXPECT_EQ(read_registry(u"Drivers\\PCMCIA\\MORVEX-cfKez_GPS-7F21", u"DeviceArrayIndex"), "1");
    EXPECT_EQ(read_registry(u"Drivers\\PCMCIA\\MORVEX-cfKez_GPS-7F21", u"Dll"), "Holmar.dll");
    EXPECT_EQ(
        read_registry(u"SOFTWARE\\Microsoft\\PimApps\\PimExtensions\\Contacts\\AddIns\\Vantrel",
                      u"Menu"),
        "Locate in Morvex Kez");

    EXPECT_EQ(p.close(), 0);
    const auto all = p.steps();
    std::vector<std::string> stopped;
    for (std::size_t i = started.size(); i < all.size(); ++i)
        stopped.push_back(all[i].name);
    EXPECT_EQ(stopped, kShutdown);
    // The settings store flushed its tag files before the task layer ended.
    EXPECT_TRUE(std::filesystem::exists(p.ui.device().host_path(u"\\Morvex\\MORVEX.NVM")));
}

struct FailCase {
    const char *step;
    const char *log_line; // what the error log must hold
    bool frame_made;      // the frame's creation succeeded (the start-up thread failed)
};

class StartupFailure : public ::testing::TestWithParam<FailCase> {};

// A frame that cannot be made, or a start-up thread that fails, is reported; the program then
// ends normally with a failure code, every stop hook running safely.
TEST_P(StartupFailure, IsReportedAndEndsWithAFailureCode) {
    const FailCase c = GetParam();
    Program::Options o;
    o.fail = {c.step};
    Program p(o);
    EXPECT_FALSE(p.wait_started());
    EXPECT_EQ(p.wait_exit(), 1);
    const auto all = p.steps();
    std::vector<std::string> tail;
    for (std::size_t i = all.size() >= kShutdown.size() ? all.size() - kShutdown.size() : 0;
         i < all.size(); ++i)
        tail.push_back(all[i].name);
    EXPECT_EQ(tail, kShutdown);
    const std::string log = p.ui.device().read_file(u"\\Morvex\\ERRLOG.TXT");
    EXPECT_NE(log.find(c.log_line), std::string::npos) << log;
    // Nothing after the failed step ran.
    bool after = false, seen = false;
    for (const auto &s : all) {
        if (s.name == c.step) {
            seen = true;
            continue;
        }
        if (seen && s.name == std::string(c.frame_made ? "RegisterButtons" : "MapView"))
            after = true;
    }
    EXPECT_TRUE(seen);
    EXPECT_FALSE(after);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, StartupFailure,
    ::testing::Values(FailCase{"CommandBar", "Failed to create CommandBar", false},
                      FailCase{"SetupCommandBar", "Failed to setup CommandBar", false},
                      FailCase{"MapView", "Failed to create view window", false},
                      FailCase{"mpm_init", "Power up and init", true},
                      FailCase{"fil_open_all", "Power up and init", true}));

TEST(Startup, ASecondProgramOnTheDeviceEndsAtOnce) {
    Program p;
    ASSERT_TRUE(p.wait_started());
    // The lock is the device's: another process (or another start in this one) cannot take it.
    EXPECT_FALSE(app_take_instance_lock());
    EXPECT_EQ(p.close(), 0);
    EXPECT_TRUE(app_take_instance_lock());
    app_release_instance_lock();
}

namespace {

// Simulators built in simulator mode (not the silent one that stands in while the port search
// runs); the program builds each itself.
std::atomic<int> g_sim_mode_builds{0};
PVT_Interface *count_sim_mode(const pvt_intf_req &req) {
    if (req.kind == pvt_intf_kind::sim && !req.silent)
        ++g_sim_mode_builds;
    return nullptr;
}

} // namespace

// The GPS mode is a run's own. The receiver's task starts before the system settings and builds
// its first receiver from the mode it finds: after a run on the simulator, a run without it once
// began on the simulator too, until its start set the GPS on, and its map was not always drawn
// as a first run's.
TEST(Startup, ARunAfterOneOnTheSimulatorNeverRunsTheSimulator) {
    {
        Program sim;
        ASSERT_TRUE(sim.wait_started());
        EXPECT_EQ(sys_gps_mode_get(), SYS_GPS_OFF);
        EXPECT_EQ(sim.close(), 0);
    }
    g_sim_mode_builds = 0;
    pvt_set_intf_factory(&count_sim_mode);
    struct Unhook {
        ~Unhook() { pvt_set_intf_factory(nullptr); }
    } unhook;
    Program::Options o;
    o.simulator = "-";
    Program p(o);
    ASSERT_TRUE(p.wait_started());
    EXPECT_EQ(sys_gps_mode_get(), SYS_GPS_ON);
    EXPECT_EQ(p.close(), 0);
    EXPECT_EQ(g_sim_mode_builds, 0);
}
