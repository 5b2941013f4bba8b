// Fuzz target: whatever bytes stand in the tag files, loading, walking, changing and saving the
// store neither crashes nor leaks.

#include "NVM/nvm.h"
#include "TXT/txt.h"
#include "ce/files.h"
#include "support/device/device.h"
#include "support/tagfile/tagfile.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tf = tessel::test::tagfile;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static tessel::test::Device *device = [] {
        auto *d = new tessel::test::Device;
        CreateDirectoryW(u"\\Morvex", nullptr);
        txt_init();
        return d;
    }();
    // The same bytes as the main file and as the waypoint file, so that tags found in the wrong
    // file move both ways.
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    device->write_file(tf::path(0), bytes);
    device->write_file(tf::path(6), bytes);

    nvm_init();
    nvm_stats stats{};
    nvm_get_stats(&stats);
    nvm_chunk_ref ref = nullptr;
    while (nvm_get(4162, &ref) != NVM_NONE)
        nvm_delete(ref);
    nvm_write(4153, "x", 1, nullptr);
    nvm_term();

    tf::remove_files(device->folder());
    return 0;
}
