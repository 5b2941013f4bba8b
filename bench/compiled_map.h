// The subfiles of Harrisburg's detailed map in the compiled supplementary container (the one with
// road references), read through the file layer, for benchmarks that list the map alone.
#pragma once

#include "FIL/fil.h"
#include "mapimg/mapimg.h"
#include "support/mapimg/mem_image.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tessel::test {

// The map engine must be started. Aborts when the container or a subfile cannot be read.
inline std::vector<tessel::mapimg::Bytes>
harrisburg_subfiles(const std::vector<std::string> &exts) {
    using tessel::mapimg::Bytes;
    MemImages mem;
    std::ifstream in(std::filesystem::path(TESSEL_MAPS_DIR) / "roadrefs" / "ZORMSUPP.IMG",
                     std::ios::binary);
    const Bytes compiled{std::istreambuf_iterator<char>(in), {}};
    mem.mount(ImagePath::Mapped, compiled.data(), compiled.size());
    std::vector<Bytes> files;
    for (const auto &ext : exts) {
        fil_sub_hdl *h = nullptr;
        // The second detailed map of the container.
        const std::string from = "2:11000003." + ext;
        if (fil_sub_open(&h, from.c_str(), FIL_NO_HINT) != FIL_OK)
            std::abort();
        files.emplace_back(h->size);
        fil_sub_read(h, files.back().data(), h->size);
        fil_sub_close(&h);
    }
    mem.unmount();
    return files;
}

} // namespace tessel::test
