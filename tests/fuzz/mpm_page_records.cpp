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

namespace tf = tessel::test::tagfile;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static tessel::test::Device *device = new tessel::test::Device;
    static tessel::test::EngineStart *engine = [] {
        auto *e = new tessel::test::EngineStart(tessel::test::EngineStart::Store::Later);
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
    tf::File main, pages;
    main.tags.push_back({tf::kPageSettingsTag, {settings}});
    pages.tags.push_back({tf::kStoredViewTag, {view}});
    pages.tags.push_back({tf::kZoomLimitsTag, {limits}});
    pages.tags.push_back({tf::kTextSizesTag, {sizes}});
    device->write_file(tf::path(0), tf::encode(main));
    device->write_file(tf::path(3), tf::encode(pages));

    nvm_init();
    mpm_init();
    mpm_save();
    mpm_stop();
    nvm_term();
    tf::remove_files(device->folder());
    return 0;
}
