// The compiled maps' product indexes as the map list builder lists them: one per product, with
// its first map's key, the sort table beside it, and the flags its sections give.

#include "bld_fixture.h"

#include "MDB/mdb_mdr.h"
#include "support/device/device.h"

#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

using namespace bld_test;

Bytes read_file(const std::filesystem::path &p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

TEST_F(BldTest, CompiledProductsAreListedWithTheirIndexes) {
    const std::filesystem::path dir(TESSEL_MAPS_DIR);
    put_in_store(device_, Kind::Base, read_file(dir / "ZORMBMAP.IMG"));
    put_in_store(device_, Kind::Supplementary, read_file(dir / "ZORMSUPP.IMG"));
    fil_open_image(1, true);
    fil_open_image(2, true);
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

} // namespace
