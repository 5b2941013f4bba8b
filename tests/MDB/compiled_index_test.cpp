// The compiled maps' product indexes as the map list builder lists them: one per product, with
// its first map's key, the sort table beside it, and the flags its sections give.

#include "bld_fixture.h"

#include "MDB/mdb_find_req.h"
#include "MDB/mdb_mdr.h"
#include "support/device/device.h"
#include "support/map_world.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>

namespace {

using namespace bld_test;

TEST_F(BldTest, CompiledProductsAreListedWithTheirIndexes) {
    const std::filesystem::path dir(TESSEL_MAPS_DIR);
    tessel::test::open_compiled_maps(device_, dir);
    mdb_start();
    // Monaco's tiles from 11000001, Harrisburg's map 11000004.
    const std::uint32_t first_keys[] = {11000001, 11000004};
    for (unsigned n = 0; n < 2; ++n) {
        SCOPED_TRACE(n);
        const mdb_map_id id = static_cast<mdb_map_id>(0x8000 + n);
        ASSERT_TRUE(mdb_map_is_idx(id));
        const mdb_idx_rec *r = mdb_idx_get(id);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r[0], 2) << "the supplementary maps' slot";
        EXPECT_EQ(utl_le_u32(r + 8), first_keys[n]);
        EXPECT_NE(utl_le_u16(r + 4), 0xFFFF) << "the sort table found";
        // City points (category 1), points of interest (categories 2-8), streets.
        EXPECT_EQ(utl_le_u32(r + 12) & 0x15, 0x15u);
    }
    EXPECT_FALSE(mdb_map_is_idx(0x8002));
}

// A street find inside a product's maps is served by the product's index first and its own maps
// do not follow it; so is a code-4 find, whose capability (streets by place, bit 5) the compiled
// indexes carry.
TEST_F(BldTest, CompiledProductIndexesFirstForStreets) {
    const std::filesystem::path dir(TESSEL_MAPS_DIR);
    tessel::test::open_compiled_maps(device_, dir);
    mdb_start();
    const auto manifest = nlohmann::json::parse(std::ifstream(dir / "manifest.json"));
    auto ctx = std::make_unique<mdb_map_ctx>();
    alignas(8) std::uint8_t work[4096] = {};
    mdb_find_env env{};
    env.ctx = ctx.get();
    env.work = work;
    env.n = 1;
    env.bufs = 1; // index contexts for the call: both products are of one kind
    auto choose = [&](std::uint32_t code, utl_pos_sc pos) {
        std::vector<mdb_find_map_sel> list(10);
        list[0].id = MDB_NO_MAP;
        std::uint32_t n = 10;
        EXPECT_EQ(mdb_find_in_maps(code, &pos, &env, list.data(), &n, nullptr, nullptr, 0), 0);
        list.resize(n);
        return list;
    };
    mdb_map_id index = 0x8000;
    for (const auto &e : manifest["extracts"]) {
        SCOPED_TRACE(e["product"]["name"].get<std::string>());
        const auto &b = e["source"]["box"];
        const auto mid = [&](const char *x, const char *y) {
            return static_cast<std::int32_t>(
                (std::int64_t{b[x].get<std::int32_t>()} + b[y].get<std::int32_t>()) / 2);
        };
        const utl_pos_sc pos{mid("south", "north"), mid("west", "east")};
        std::set<std::uint32_t> own;
        for (const auto &m : e["maps"])
            if (m["kind"] != "base")
                own.insert(m["number"].get<std::uint32_t>());
        const auto streets = choose(0xF, pos);
        ASSERT_FALSE(streets.empty());
        EXPECT_EQ(streets[0].id, index);
        EXPECT_EQ(streets[0].contains, 1);
        for (const mdb_find_map_sel &s : streets) {
            const mdb_map_rec *rec = mdb_map_is_idx(s.id) ? nullptr : mdb_map_get(s.id);
            if (rec) {
                EXPECT_FALSE(own.count(mdb_rec_key(rec))) << std::hex << s.id;
            }
        }
        const auto by_place = choose(4, pos);
        ASSERT_FALSE(by_place.empty());
        EXPECT_EQ(by_place[0].id, index);
        EXPECT_EQ(by_place[0].contains, 1);
        ++index;
    }
    mdb_find_call_bufs_free(&env);
    mdb_map_close(ctx.get());
}

} // namespace
