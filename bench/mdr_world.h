// The compiled products' search indexes opened for finds, for the index benchmarks: the map
// engine started once over the compiled maps, and index contexts opened as a find opens them.
#pragma once

#include "MDB/mdb_find_req.h"
#include "MDB/mdb_mdr.h"
#include "mapimg/lbl.h"
#include "mapimg/mapimg.h"
#include "mapimg/maplist.h"
#include "mapimg/product.h"
#include "mapimg/srt.h"
#include "mapimg/srt_icu.h"
#include "mapimg/subhdr.h"
#include "mapimg/tre.h"
#include "support/names/street_names.h"

#include "support/device/device.h"
#include "support/map_world.h"

#include "ce/files.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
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

// The builder's street product: `count` distinct street names (the measurement names, each with
// a number behind it) dealt to `indexes` product indexes in turn ("BUILT0.MDR", ...), each index
// over one map whose labels hold its names, sorted by the sort keys `key` makes as the index's
// sort table (ICU's root collation, "BUILT.SRT") orders them.
struct BuiltStreets {
    mapimg::Image image;
    std::vector<mapimg::ListedMap> listed;       // the maps, one an index
    std::vector<std::vector<std::string>> names; // each index's names in its order
};

template <class Key>
BuiltStreets built_streets(std::size_t count, unsigned indexes, const Key &key) {
    using namespace tessel::mapimg;
    BuiltStreets out;
    const std::vector<std::string> base = street_names(false);
    std::vector<std::vector<std::pair<std::string, std::string>>> per(indexes);
    for (std::size_t i = 0; i < count; ++i) {
        std::string name = base[i % base.size()] + " " + std::to_string(100 + i / base.size());
        std::string k = key(name);
        per[i % indexes].emplace_back(std::move(k), std::move(name));
    }
    const SortOrder order = icu_sort_order("", 7);
    Srt srt;
    srt.orders.push_back(order);
    auto &part = out.image.partition();
    for (unsigned p = 0; p < indexes; ++p) {
        std::sort(per[p].begin(), per[p].end());
        Lbl lbl;
        std::vector<MdrStreet> streets;
        streets.reserve(per[p].size());
        out.names.emplace_back();
        for (const auto &[k, name] : per[p]) {
            MdrStreet st;
            st.label = lbl.labels.add(name);
            streets.push_back(st);
            out.names.back().push_back(name);
        }
        ListedMap l;
        l.name = "3333333" + std::to_string(p);
        l.key = 0x300 + p;
        Tre tre;
        tre.map_number = l.key; // the key a map list made by the map database's start gives it
        part.add(l.name + ".TRE", tre.build());
        part.add(l.name + ".RGN", rgn_header().build());
        part.add(l.name + ".LBL", lbl.build());
        out.listed.push_back(l);
        Mdr index;
        index.sort_id = order.sort_id;
        index.sort_value = order.second_id;
        index.maps({l.key});
        index.streets(streets);
        part.add("BUILT" + std::to_string(p) + ".MDR", index.build());
    }
    part.add("BUILT.SRT", srt.build());
    return out;
}

// Runs the benchmarks of the program; an argument "--product=built" is taken out of those the
// benchmark library reads and sets *built.
inline int run_benchmarks(int argc, char **argv, bool *built) {
    std::vector<char *> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--product=built") == 0)
            *built = true;
        else
            args.push_back(argv[i]);
    }
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace tessel::test
