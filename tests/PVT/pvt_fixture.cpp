/*
 * Runs the receiver link for one test at a time: it sets up the surroundings, writes a settings
 * record, starts the link and hands back what the link reported. Engine events arrive through a
 * plain function pointer, so they collect in a file-level list under a lock, which engine_events()
 * empties. User-interface events are picked out of the messages the main frame collected. The
 * script and the frame must outlive the link, so teardown stops the link before it releases them.
 */
#include "pvt_fixture.h"

#include "CDP/CDP_intf.h"
#include "NVM/nvm.h"
#include "SYS/sys.h"
#include "TSK/tsk.h"
#include "UTL/utl.h"
#include "UTL/utl_le.h"

#include "ce/files.h"
#include "support/wait_until.h"

#include <chrono>
#include <mutex>
#include <thread>

namespace {

std::mutex g_events_lock;
std::vector<vpm_evt_code> g_events;

void record_event(vpm_evt_code code) {
    // The track log's full stop (72), its reaction to a fix change, is not the receiver's.
    if (code == VPM_EVT_FULL_STOP)
        return;
    std::lock_guard lk(g_events_lock);
    g_events.push_back(code);
}

} // namespace

void PvtTest::SetUp() {
    cdp_alert_reset();
    settings_ = std::make_unique<tessel::test::Settings>(); // the clock may be set
    frame_ = std::make_unique<tessel::test::MainFrame>();
    script_ = std::make_unique<tessel::test::ReceiverScript>();
    // Drops what an earlier test left, as the list outlives the fixture; the watch is set only
    // afterwards, so no event of this test is lost.
    engine_events();
    vpm_set_event_watch(&record_event);
}

void PvtTest::TearDown() {
    script_->hold_probes(false); // a search that waits for a probe could not end
    pvt_stop();
    vpm_set_event_watch(nullptr);
    // The mode and its override are not held by the fixture, so both are put back for the next
    // test.
    sys_gps_mode_force(0);
    sys_gps_mode_set(SYS_GPS_ON);
    script_.reset();
    frame_.reset();
    settings_.reset();
}

void PvtTest::start(const PvtSettings &s) {
    // Eight little-endian fields of 4 bytes at offsets 0 to 28; stored_settings() reads the same
    // layout, so change both together.
    std::uint8_t b[32];
    utl_le_put32(b, static_cast<std::uint32_t>(s.lat));
    utl_le_put32(b + 4, static_cast<std::uint32_t>(s.lon));
    utl_le_putf32(b + 8, s.max_speed);
    utl_le_putf32(b + 12, s.alt);
    utl_le_put32(b + 16, s.protocol);
    utl_le_put32(b + 20, s.port);
    utl_le_put32(b + 24, s.baud);
    utl_le_put32(b + 28, s.autodetect);
    nvm_chunk_ref ref = nullptr;
    nvm_get(4138, &ref);
    nvm_write(4138, b, sizeof b, &ref);
    start_stored();
}

void PvtTest::start_stored() {
    pvt_init();
    pvt_get_fix_type(); // returns once the task has built its first interface
}

std::vector<vpm_evt_code> PvtTest::engine_events() {
    std::lock_guard lk(g_events_lock);
    return std::exchange(g_events, {});
}

std::vector<std::pair<std::uint16_t, std::uint32_t>> PvtTest::ui_events() {
    std::vector<std::pair<std::uint16_t, std::uint32_t>> out;
    for (const MSG &m : frame_->posted())
        if (m.message == WM_APP + 6)
            out.emplace_back(static_cast<std::uint16_t>(m.wParam),
                             static_cast<std::uint32_t>(m.lParam));
    return out;
}

// Goes through ui_events(), so a test should call one or the other for the same batch of events.
std::vector<std::uint16_t> PvtTest::ui_codes() {
    std::vector<std::uint16_t> out;
    for (const auto &e : ui_events())
        out.push_back(e.first);
    return out;
}

std::vector<std::uint8_t> PvtTest::stored(std::uint16_t tag) {
    std::vector<std::uint8_t> bytes(64);
    const std::uint32_t n = nvm_read(tag, bytes.data(), 64, nullptr);
    // A tag without a record gives an empty vector, not 64 zero bytes.
    bytes.resize(n == NVM_NONE ? 0 : n);
    return bytes;
}

PvtSettings PvtTest::stored_settings() {
    const auto b = stored(4138);
    PvtSettings s;
    // A missing or short record yields the defaults of PvtSettings, so a test comparing against
    // those cannot tell the two apart.
    if (b.size() < 32)
        return s;
    // Positions are signed fractions of a half circle, 2^31 being 180 degrees: the default
    // 453718490 is about 38.03 degrees north.
    s.lat = static_cast<std::int32_t>(utl_le_u32(b.data()));
    s.lon = static_cast<std::int32_t>(utl_le_u32(b.data() + 4));
    s.max_speed = utl_le_f32(b.data() + 8);
    s.alt = utl_le_f32(b.data() + 12);
    s.protocol = utl_le_u32(b.data() + 16);
    s.port = utl_le_u32(b.data() + 20);
    s.baud = utl_le_u32(b.data() + 24);
    s.autodetect = utl_le_u32(b.data() + 28);
    return s;
}

std::string PvtTest::log() const {
    return device_.read_file(u"\\Morvex\\ERRLOG.TXT");
}

bool PvtTest::wait_until(const std::function<bool()> &condition) {
    return tessel::test::wait_until(condition);
}
