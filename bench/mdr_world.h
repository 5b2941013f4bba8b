// The compiled products' search indexes opened for finds, for the index benchmarks: the map
// engine started once over the compiled maps, and index contexts opened as a find opens them.
#pragma once

#include "MDB/mdb_find_req.h"
#include "MDB/mdb_mdr.h"

#include "support/device/device.h"
#include "support/map_world.h"

#include "ce/files.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

namespace tessel::test {

struct World {
    Device device;
    std::unique_ptr<mdb_map_ctx> ctx = std::make_unique<mdb_map_ctx>();

    World() {
        start_map_engine();
        mdb_init_glbl();
        CreateDirectoryW(u"\\Morvex", nullptr);
        const std::filesystem::path dir(TESSEL_MAPS_DIR);
        tessel::test::open_compiled_maps(device, dir);
        mdb_start();
    }
};

// The world lives until the process ends (the threads' records go before static objects); only
// its temporary device folder is removed then.
World &world() {
    static World *w = new World;
    static FolderCleanup cleanup{w->device.folder()};
    return *w;
}

// n index contexts opened for a find: Harrisburg's product, or both products in turn.
struct Indexes {
    std::vector<mdb_mdr_ctx> x;
    std::vector<std::uint8_t> files = std::vector<std::uint8_t>(64);
    mdb_find_env env{};
    Indexes(unsigned n, bool both) : x(n) {
        env.ctx = world().ctx.get();
        env.idx = x.data();
        env.files = files.data();
        env.n = static_cast<std::uint8_t>(n);
        env.k = n > 2 ? 1 : 4;
        std::vector<mdb_map_id> ids;
        for (unsigned i = 0; i < n; ++i)
            ids.push_back(both && i % 2 == 0 ? 0x8000 : 0x8001);
        if (mdb_mdr_prod_open(&env, ids.data(), n, 3) != 0)
            std::abort();
    }
    ~Indexes() {
        for (mdb_mdr_ctx &c : x)
            mdb_mdr_close(&c);
    }
};

} // namespace tessel::test
