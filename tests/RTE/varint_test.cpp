// Length-coded integers read straight from a subfile and through a buffered reader.

#include "MDB/mdb_fixture.h"
#include "RTE/rte.h"

namespace {

using namespace mdb_test;

class Varint : public MdbTest {
protected:
    void SetUp() override {
        MdbTest::SetUp();
        // 1 byte: 0x7F; 2 bytes: 0x3FFF; 3 bytes: 0x1FFFFF; 4 bytes: 0x1FFFFFFF; then a cut
        // 4-byte value.
        const Bytes b = {0xFF,                   // (0x7F << 1) | 1
                         0xFE, 0xFF,             // (0x3FFF << 2) | 2
                         0xFC, 0xFF, 0xFF,       // (0x1FFFFF << 3) | 4
                         0xF8, 0xFF, 0xFF, 0xFF, // 0x1FFFFFFF << 3
                         0x02, 0x00,             // 2 bytes: 0
                         0x08, 0x00};            // 4 bytes, two missing
        hdl_ = single("NUMBERS.LBL", b);
    }
    void TearDown() override {
        fil_sub_close(&hdl_);
        MdbTest::TearDown();
    }
    fil_sub_hdl *hdl_ = nullptr;
};

const std::uint32_t kValues[] = {0x7F, 0x3FFF, 0x1FFFFF, 0x1FFFFFFF, 0};
const std::uint32_t kEnds[] = {1, 3, 6, 10, 12};

TEST_F(Varint, FromTheSubfile) {
    std::uint32_t pos = 0, v = 0;
    for (unsigned i = 0; i < 5; ++i) {
        ASSERT_EQ(mdb_varint_read(hdl_, &pos, &v), 0) << i;
        EXPECT_EQ(v, kValues[i]);
        EXPECT_EQ(pos, kEnds[i]);
    }
    EXPECT_NE(mdb_varint_read(hdl_, &pos, &v), 0) << "cut at the end";
    EXPECT_EQ(pos, 12u) << "the position stays";
}

TEST_F(Varint, ThroughTheBufferedReader) {
    std::uint8_t buf[4];
    mdb_sub_rdr r;
    ASSERT_EQ(mdb_rdr_init(&r, hdl_, 0, buf, sizeof buf), 0);
    std::uint32_t v = 0;
    for (unsigned i = 0; i < 5; ++i) {
        ASSERT_EQ(mdb_varint_read_buf(&r, &v), 0) << i;
        EXPECT_EQ(v, kValues[i]);
    }
    EXPECT_NE(mdb_varint_read_buf(&r, &v), 0);
}

} // namespace
