// What the fuzz targets and benchmarks of map reading share: starting the engine parts that read
// map images, listing a built map, and removing the temporary device folder when the process ends.
#pragma once

#include "FIL/fil.h"
#include "MDB/mdb.h"
#include "NVM/nvm.h"
#include "TSK/tsk.h"
#include "WCE/wce.h"
#include "support/device/device.h"
#include "mapimg/mapimg.h"
#include "support/mapimg/place.h"
#include "mapimg/subhdr.h"

#include <filesystem>
#include <system_error>

namespace tessel::test {

// The task layer without its watchdog, the settings store (which keeps the device identity), the
// card layer and the map-image files.
inline void start_map_engine() {
    tsk_ctrl_init();
    tsk_sem_init();
    nvm_init();
    wce_init();
    fil_init();
}

// A fuzz target's world lives until the process ends (its threads' records go before static
// objects); only its temporary device folder is removed then.
struct FolderCleanup {
    std::filesystem::path folder;
    ~FolderCleanup() {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
};

// Puts the image into the store's supplementary slot (2) and lists its map "12345678" as map
// 0x2000; *list receives the list record, which the map list reads in place.
inline void put_listed_map(const Device &device, const mapimg::Image &img, mapimg::Bytes *list) {
    using namespace tessel::mapimg;
    Layout layout;
    put_in_store(device, Kind::Supplementary, img.build(&layout));
    fil_open_image(2, true);
    ListedMap m;
    m.name = "12345678";
    m.key = 0x123456;
    *list = map_list_record({m}, layout);
    mdb_lst_clear();
    mdb_lst_link(2, list->data(), nullptr);
}

} // namespace tessel::test
