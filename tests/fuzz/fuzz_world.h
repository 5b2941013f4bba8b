// What the fuzz targets share: starting the engine parts that read map images, and removing the
// temporary device folder when the process ends.
#pragma once

#include "FIL/fil.h"
#include "TSK/tsk.h"
#include "WCE/wce.h"

#include <filesystem>
#include <system_error>

namespace fuzz {

// The task layer without its watchdog, the card layer and the map-image files.
inline void start_engine() {
    tsk_ctrl_init();
    tsk_sem_init();
    wce_init();
    fil_init();
}

// A target's world lives until the process ends (its threads' records go before static objects);
// only its temporary device folder is removed then.
struct FolderCleanup {
    std::filesystem::path folder;
    ~FolderCleanup() {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
};

} // namespace fuzz
