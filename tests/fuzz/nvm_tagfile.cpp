// Fuzz target: whatever bytes stand in the tag files, loading, walking, changing and saving the
// store neither crashes nor leaks, and what it saved loads again to the same live chunks and is
// saved again byte for byte.

#include "NVM/nvm.h"
#include "NVM/nvm_int.h"
#include "TXT/txt.h"
#include "ce/files.h"
#include "support/device/device.h"
#include "support/fuzz_check.h"

#include <cstddef>
#include <cstdint>
#include <string>

using tessel::test::fuzz_check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    // The tag files stay in memory: the store decodes and encodes them with the code that reads
    // and writes the files on the disk, without the file system's cost at every input. The device
    // is there for the error log.
    static tessel::test::Device *device = [] {
        auto *d = new tessel::test::Device;
        CreateDirectoryW(u"\\Morvex", nullptr);
        txt_init();
        return d;
    }();
    static nvm_file_bytes *files = [] {
        auto *f = new nvm_file_bytes;
        nvm_keep_files_in(f);
        return f;
    }();
    (void)device;
    // The same bytes as the main file and as the waypoint file, so that tags found in the wrong
    // file move both ways.
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    *files = {};
    (*files)[0] = bytes;
    (*files)[6] = bytes;

    nvm_init();
    nvm_stats stats{};
    nvm_get_stats(&stats);
    nvm_chunk_ref ref = nullptr;
    while (nvm_get(4162, &ref) != NVM_NONE)
        nvm_delete(ref);
    nvm_write(4153, "x", 1, nullptr);
    nvm_get_stats(&stats);
    nvm_term();

    // The last flush left every live chunk in exactly one file, and every file it wrote whole: the
    // next start loads the same live bytes with nothing deleted, and saving a written file again
    // gives its bytes. (A file it did not write held nothing that loads.)
    const nvm_file_bytes saved = *files;
    nvm_init();
    nvm_stats again{};
    nvm_get_stats(&again);
    fuzz_check(again.live_bytes == stats.live_bytes && again.deleted_bytes == 0);
    for (int f = 0; f < NVM_FILE_COUNT; ++f) {
        if (saved[f] && saved[f] != bytes) {
            nvm_save_file(f);
            fuzz_check((*files)[f] == saved[f]);
        }
    }
    nvm_term();
    return 0;
}
