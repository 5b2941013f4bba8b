// Fuzz target: whatever bytes stand under the navigation's stored records, the loads of the
// navigation's start neither crash nor keep a value out of range.

#include "NAV/nav_int.h"
#include "NVM/nvm.h"
#include "TSK/tsk.h"
#include "ce/files.h"
#include "support/device/device.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static tessel::test::Device *device = [] {
        auto *d = new tessel::test::Device;
        CreateDirectoryW(u"\\Morvex", nullptr);
        tsk_ctrl_init();
        tsk_sem_init();
        // The store stays up: the records are put into it, not written out to its files and
        // loaded again at every input.
        nvm_init();
        return d;
    }();
    (void)device;
    // The input, cut in turn, as each record: its first byte says how long each piece is.
    const std::uint16_t tags[] = {0x1165, 0x1024, 0x110D, 0x1021, 0x112E};
    std::size_t at = 0;
    for (std::uint16_t tag : tags) {
        if (at >= size)
            break;
        const std::size_t want = data[at];
        ++at;
        const std::size_t n = std::min<std::size_t>(want, size - at);
        if (n > 0) { // a piece of no bytes: no record stored
            nvm_chunk_ref ref = nullptr;
            nvm_write(tag, data + at, static_cast<std::uint32_t>(n), &ref);
        }
        at += n;
    }
    nav_state_init();
    nav_resume_rec r{};
    nav_resume_load(&r);
    nav_road_speeds_load();
    nav_guid_load();
    nav_rte_origin_load();
    const nav_block &g = nav_g();
    bool ok = r.kind <= 4 && r.advance <= 2 && std::isfinite(r.radius) && r.radius > 0 &&
              (r.route <= 53 || r.route == 255) && g.guid.dest_mode <= 3 && g.guid.turn_mode <= 3 &&
              std::isfinite(g.guid.off_course_dist);
    for (float s : g.speeds)
        ok = ok && s >= 0.5f && s <= 100.0f;
    if (!ok)
        __builtin_trap();
    nav_state_reset();
    // What the run stored goes with it, so that each input starts from an empty store.
    nvm_clear_all();
    return 0;
}
