// Fuzz target: whatever frames a binary receiver sends, the poll's dispatch into position,
// satellite, battery and power-state reports neither crashes nor publishes a record out of its
// ranges.

#include "TSK/tsk.h"
#include "support/device/device.h"
#include "support/engine/engine.h"
#include "support/receiver/memory_link.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void check(bool ok) {
    if (!ok)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static tessel::test::Device device;
    // Never ended: the task layer's threads outlive the static objects.
    static auto *engine = new tessel::test::EngineStart(tessel::test::EngineStart::Store::Later);
    (void)engine;
    tessel::test::MemoryReceiver intf(std::string(reinterpret_cast<const char *>(data), size));
    // Every poll takes at least one byte, so that the loop ends with the input.
    for (std::size_t polls = 0; polls <= size; ++polls) {
        intf.LinkUp();
        intf.Poll(0);
        pvt_rec r{};
        intf.GetRecord(&r);
        check(r.fix <= 6);
        if (r.fix >= 2) {
            check(std::fabs(r.lat) <= 1.5708 && std::fabs(r.lon) <= 3.1416);
            check(std::isfinite(r.alt) && std::isfinite(r.east) && std::isfinite(r.north));
            check(std::isfinite(r.track));
        }
        pvt_sat_list sats;
        intf.GetSatellites(&sats);
        check(sats.size() <= 255 / 7);
        float percent = 0;
        std::uint16_t charge = 0;
        if (intf.GetBattery(&percent, &charge))
            check(percent >= 0 && percent <= 100);
    }
    return 0;
}
