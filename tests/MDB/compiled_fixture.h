// What the tests on the compiled maps of Monaco and Harrisburg share: the maps opened in the
// card's store, their manifest, and the reference reading of each extract (made once per process).
#pragma once

#include "bld_fixture.h"

#include "support/map_world.h"
#include "support/osmref/osmref.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <unistd.h>

namespace compiled_test {

namespace ref = tessel::test::osmref;

inline std::int32_t sc(double deg) {
    return static_cast<std::int32_t>(std::lround(deg * (2147483648.0 / 180.0)));
}

class CompiledMaps : public bld_test::BldTest {
protected:
    void SetUp() override {
        BldTest::SetUp();
        const std::filesystem::path dir(TESSEL_MAPS_DIR);
        tessel::test::open_compiled_maps(device_, dir);
        mdb_start();
        manifest_ = nlohmann::json::parse(std::ifstream(dir / "manifest.json"));
    }
    void TearDown() override {
        mdb_map_close(ctx_.get());
        BldTest::TearDown();
    }
    const ref::Extract &extract(unsigned e) {
        // Everything of the file: the compiled maps hold what lies in the extract's box, also
        // outside Monaco's outline.
        namespace fs = std::filesystem;
        const fs::path src(TESSEL_SOURCE_DIR);
        const std::string file = manifest_["extracts"][e]["source"]["extract"];
        return ref::kept_all((src / "data" / "osm" / file).string(),
                             (src / "tools" / "osm2img" / "tagmap").string());
    }
    bool inside(unsigned e, const utl_pos_sc &p) {
        const auto &box = manifest_["extracts"][e]["source"]["box"];
        return p.lat >= box["south"].get<std::int32_t>() &&
               p.lat <= box["north"].get<std::int32_t>() &&
               p.lon >= box["west"].get<std::int32_t>() && p.lon <= box["east"].get<std::int32_t>();
    }
    utl_pos_sc middle(unsigned e) {
        const auto &b = manifest_["extracts"][e]["source"]["box"];
        const auto mid = [&](const char *x, const char *y) {
            return static_cast<std::int32_t>(
                (std::int64_t{b[x].get<std::int32_t>()} + b[y].get<std::int32_t>()) / 2);
        };
        return {mid("south", "north"), mid("west", "east")};
    }

    nlohmann::json manifest_;
    std::unique_ptr<mdb_map_ctx> ctx_ = std::make_unique<mdb_map_ctx>();
};

} // namespace compiled_test
