// What the route engine's tests on compiled maps share: Monaco and Harrisburg as the build
// compiled them with road references, each container in its image slot (1 base maps, 2 detailed
// maps), every map listed with its road-record and routing subfiles.
#pragma once

#include "FIL/fil.h"
#include "FIL/fil_test_util.h"
#include "MDB/mdb.h"
#include "MDB/mdb_rgn.h"
#include "mapimg/mapimg.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace rte_test {

using tessel::mapimg::Bytes;

struct CompiledMap {
    std::string name;
    mdb_map_id id = MDB_NO_MAP;
    bool detail = false;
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

    std::vector<CompiledMap> maps_;
    std::unique_ptr<mdb_map_ctx> ctx_ = std::make_unique<mdb_map_ctx>();
    std::vector<Bytes> lists_, sets_;
    std::vector<utl_pos_sc> buf_ = std::vector<utl_pos_sc>(600);
};

} // namespace rte_test
