// Fuzz target: whatever bytes stand in the four stored records of the map pages, the map manager
// starts (taking defaults where it must), saves and stops without crashing or leaking.

#include "GFX/gfx.h"
#include "MPM/mpm.h"
#include "NVM/nvm.h"
#include "TSK/tsk.h"
#include "ce/files.h"
#include "support/device/device.h"
#include "support/engine/engine.h"
#include "support/tagfile/tagfile.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace tf = tessel::test::tagfile;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static tessel::test::Device *device = new tessel::test::Device;
    (void)device;
    // The store stays up: the records are put into it, not written as tag files for a fresh
    // store to load (the tag files' reading has its own target).
    static tessel::test::EngineStart *engine = [] {
        auto *e = new tessel::test::EngineStart;
        gfx_init();
        return e;
    }();
    (void)engine;
    // The first four bytes give the records' lengths; the rest is cut into the records.
    if (size < 4)
        return 0;
    const std::string bytes(reinterpret_cast<const char *>(data + 4), size - 4);
    std::size_t at = 0;
    auto take = [&](std::uint8_t n) {
        const std::string part = bytes.substr(std::min(at, bytes.size()), n);
        at += n;
        return part;
    };
    const std::string settings = take(data[0]), view = take(data[1]), limits = take(data[2]),
                      sizes = take(data[3]);
    for (const auto &[tag, record] : {std::pair{tf::kPageSettingsTag, settings},
                                      {tf::kStoredViewTag, view},
                                      {tf::kZoomLimitsTag, limits},
                                      {tf::kTextSizesTag, sizes}})
        if (!record.empty()) // a record of no bytes: none stored
            nvm_write(tag, record.data(), static_cast<std::uint32_t>(record.size()), nullptr);
    mpm_init();
    mpm_save();
    mpm_stop();
    // What the run stored goes with it, so that each input starts from an empty store.
    nvm_clear_all();
    return 0;
}
