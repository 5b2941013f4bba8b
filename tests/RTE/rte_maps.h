// What the route engine's tests on compiled maps share: Monaco and Harrisburg as the build
// compiled them with road references, each container in its image slot (1 base maps, 2 detailed
// maps), every map listed with its road-record and routing subfiles.
#pragma once

#include "FIL/fil.h"
#include "FIL/fil_test_util.h"
#include "MDB/mdb.h"
#include "MDB/mdb_rgn.h"
#include "mapimg/mapimg.h"
#include "support/netnod/netnod.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace rte_test {

using tessel::mapimg::Bytes;

struct CompiledMap {
    std::string name;
    mdb_map_id id = MDB_NO_MAP;
    bool detail = false;
    unsigned extract = 0; // its extract's place in the manifest
};

// The routable network of a map as the tests' decoder reads it.
struct Net {
    Bytes nod;
    tessel::test::netnod::NodHeader h;
    std::map<std::uint32_t, tessel::test::netnod::Node> nodes;
};

class CompiledMaps : public fil_test::FilTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Opens a map into the context, its most detailed level selected.
    void open(const CompiledMap &m);
    // The whole subfile "NAME.EXT" of a map.
    Bytes subfile(const CompiledMap &m, const char *ext);
    // The road references of the polylines of the open map, at every level.
    std::vector<std::uint32_t> road_refs();
    // The nodes the roads of the open map reach, as the decoder reads them.
    Net network(const CompiledMap &m);

    // The folder under the build's maps that holds the images and their manifest.
    std::string folder_ = "roadrefs";

    std::vector<CompiledMap> maps_;
    std::unique_ptr<mdb_map_ctx> ctx_ = std::make_unique<mdb_map_ctx>();
    std::vector<Bytes> lists_, sets_;
    std::vector<utl_pos_sc> buf_ = std::vector<utl_pos_sc>(600);
};

} // namespace rte_test
