// The map summary of an opened map and the buffered subfile reader.

#include "mdb_fixture.h"

#include <cstring>
#include <functional>

namespace {

using namespace mdb_test;

// Builds small map images, opens them through the library and checks two things: the summary taken
// from an open map, and reads from a subfile, direct or buffered. The summary tests fill a Tre,
// wrap it in MapFiles, load that and open the map into ctx_ before asking for the summary, so the
// expected values follow from what the test put in. The reader tests use 20 bytes whose values
// give their own offsets. State lives in the MdbTest base, so a test that opens several maps must
// close one before loading the next.
class Summary : public MdbTest {};

TEST_F(Summary, LevelsPropertiesAndFlags) {
    Tre t;
    // The level marked true is left out of the summary: four go in, and three are expected, with
    // 20 moved up behind 22 so that no gap remains.
    t.levels = {{0, 24, 2}, {1, 22, 1}, {2, 21, 1, true}, {3, 20, 1}};
    t.version = 0x8001;
    t.props = 0x1 | 0x2 | 0x4 | 0x8 | 0x10 | (7u << 8) | (1u << 18);
    // Byte 1 comes back as props2_b1 (0x34) and byte 2 as prod_kind (18), so a mix-up of the two
    // would show.
    t.props2 = 0x1 | (0x34u << 8) | (18u << 16);
    t.scale = 10000;
    t.map_texts = {0x000123, 0x000456, 0x000789};
    MapFiles m("12345678", t);
    m.lbl = lbl_header()
                .records(59, 2, 4)
                .records(73, 3, 4)
                .records(114, 1, 2)
                .records(128, 2, 2)
                .build();
    m.net = net_header().records(21, 4, 1).records(30, 2, 1).records(39, 3, 3).build();
    m.nod = nod_header().build();
    load(m);
    ASSERT_EQ(mdb_map_open(ctx_.get(), kFirst), 0);
    mdb_map_info info;
    // The array has room for four but the call allows two, so the zero at index 2 proves that the
    // third text, 0x789, was not written.
    std::uint32_t refs[4] = {0, 0, 0, 0};
    ASSERT_EQ(mdb_map_info_get(ctx_.get(), &info, 2, refs), 0);
    EXPECT_EQ(info.levels, 3);
    EXPECT_EQ(info.res[0], 24);
    EXPECT_EQ(info.res[1], 22);
    EXPECT_EQ(info.res[2], 20);
    EXPECT_EQ(info.res[3], 0);
    EXPECT_EQ(info.prio, 7 + 32);
    EXPECT_EQ(info.props2_b1, 0x34);
    EXPECT_EQ(info.prod_kind, 18);
    EXPECT_EQ(info.scale, 208) << "floor(255 - 20 ln 10)";
    EXPECT_EQ(info.key, ctx_->key);
    EXPECT_EQ(info.bounds.north, ctx_->bounds.north);
    // Together these make 0xFF3FF. The comparison is exact, so bits 10 and 11 must be clear as
    // well.
    const std::uint32_t want = 0x1 | 0x2 | 0x4 | 0x8 | 0x10 | 0x20 | 0x40 | 0x80 | 0x100 | 0x200 |
                               0x1000 | 0x2000 | 0x4000 | 0x8000 | 0x10000 | 0x20000 | 0x40000 |
                               0x80000;
    EXPECT_EQ(info.flags, want);
    EXPECT_EQ(refs[0], 0x123u);
    EXPECT_EQ(refs[1], 0x456u);
    EXPECT_EQ(refs[2], 0u) << "at most the maximum asked for";

    // The stored form keeps every field at its offset.
    std::uint8_t stored[MDB_INFO_SIZE];
    mdb_map_info_pack(info, stored);
    EXPECT_EQ(stored[0], 3);
    EXPECT_EQ(stored[14], 208);
    // The flags are stored low byte first: 0xFF, 0xF3, 0x0F. The mask drops nothing, because the
    // wanted value fits in 20 bits.
    EXPECT_EQ(stored[20] | stored[21] << 8 | stored[22] << 16, static_cast<int>(want & 0xFFFFFF));
    mdb_map_info back;
    mdb_map_info_unpack(stored, &back);
    EXPECT_EQ(back.flags, want);
    EXPECT_EQ(back.bounds.west, info.bounds.west);
}

TEST_F(Summary, CitiesAndPointsOfInterestFromThePointOverview) {
    // The types sit on both sides of the limits: 13 counts for bit 17 and 14 does not; 0x2A and
    // 0x30 count for bit 18, while 0x29 and 0x31 do not. Entries at level 1 count too.
    struct Case {
        std::uint8_t type, level;
        std::uint32_t flags; // of bits 17 and 18
    } cases[] = {
        {1, 0, 0x20000},    {13, 1, 0x20000}, {14, 0, 0},   {0x2A, 0, 0x40000},
        {0x30, 1, 0x40000}, {0x31, 0, 0},     {0x29, 0, 0},
    };
    for (const auto &c : cases) {
        Tre t;
        // The 0x50 entry sets neither bit and comes first, so the type under test is found only if
        // the search goes past it.
        t.ovw[kPoints] = {{0x50, 0, 0}, {c.type, c.level, 0}};
        load(MapFiles("12345678", t));
        ASSERT_EQ(mdb_map_open(ctx_.get(), kFirst), 0);
        mdb_map_info info;
        ASSERT_EQ(mdb_map_info_get(ctx_.get(), &info, 0, nullptr), 0);
        EXPECT_EQ(info.flags & 0x60000, c.flags) << "type " << int(c.type);
        EXPECT_EQ(info.flags & 0x11, 0u);
        // The map is closed before the slot its image is in, and the list is cleared last, so the
        // next pass starts from its own image.
        mdb_map_close(ctx_.get());
        fil_close_slot(2);
        mdb_lst_clear();
    }
}

TEST_F(Summary, ScaleCodes) {
    // The codes fit 255 - 20 ln(scale / 1000), rounded down and held to 0..255. A scale of 500
    // would give about 268 and is cut to 255; 2^31 would give about -36 and becomes 0. A scale of
    // 0 has no logarithm and is given 0.
    struct Case {
        std::uint32_t scale;
        std::uint8_t code;
    } cases[] = {{0, 0}, {1000, 255}, {10000, 208}, {500, 255}, {1u << 31, 0}};
    for (const auto &c : cases) {
        Tre t;
        t.scale = c.scale;
        load(MapFiles("12345678", t));
        ASSERT_EQ(mdb_map_open(ctx_.get(), kFirst), 0);
        mdb_map_info info;
        ASSERT_EQ(mdb_map_info_get(ctx_.get(), &info, 0, nullptr), 0);
        EXPECT_EQ(info.scale, c.code) << c.scale;
        mdb_map_close(ctx_.get());
        fil_close_slot(2);
        mdb_lst_clear();
    }
}

TEST_F(Summary, FixUpFamily) {
    Tre t;
    t.created = {2001, 2, 2, 0, 0, 0};
    t.map_number = 0x123;
    t.props2 = 11u << 16; // the u16 at 69 is 11
    load(MapFiles("12345678", t));
    ASSERT_EQ(mdb_map_open(ctx_.get(), kFirst), 0);
    // These two are read from the context, so they show the values in force after the open, before
    // any summary is taken.
    EXPECT_EQ(ctx_->tre.prop_a, 71);
    EXPECT_EQ(ctx_->tre.prop_b, 6);
    mdb_map_info info;
    ASSERT_EQ(mdb_map_info_get(ctx_.get(), &info, 0, nullptr), 0);
    EXPECT_EQ(info.flags & 0x80000, 0x80000u);
}

// ---------------------------------------------------------------------------------------------
// Buffered reader

class Reader : public MdbTest {
protected:
    // The base must be set up first, since the subfile is created in its store. Byte i holds 100 +
    // i, so a value read back names its offset: 117 came from offset 17.
    void SetUp() override {
        MdbTest::SetUp();
        Bytes twenty(20);
        for (unsigned i = 0; i < 20; ++i)
            twenty[i] = static_cast<std::uint8_t>(100 + i);
        hdl_ = single("TWENTY.BIN", twenty);
    }
    void TearDown() override {
        fil_sub_close(&hdl_);
        MdbTest::TearDown();
    }
    fil_sub_hdl *hdl_ = nullptr;
};

TEST_F(Reader, RefillsAndEnd) {
    std::uint8_t buf[16];
    mdb_sub_rdr r;
    ASSERT_EQ(mdb_rdr_init(&r, hdl_, 0, buf, sizeof buf), 0);
    std::uint8_t out[20];
    ASSERT_EQ(mdb_rdr_read(&r, out, 15), 0);
    // next is the subfile offset just behind the buffered bytes, not the reader's own position,
    // which is 15 here. The following read takes the one byte left over and then refills.
    EXPECT_EQ(r.next, 16u) << "the first refill takes 16 bytes";
    ASSERT_EQ(mdb_rdr_read(&r, out + 15, 5), 0);
    EXPECT_EQ(r.next, 20u) << "the second the last 4";
    for (unsigned i = 0; i < 20; ++i)
        EXPECT_EQ(out[i], 100 + i);
    EXPECT_NE(mdb_rdr_read(&r, out, 1), 0) << "the 21st byte";

    // Within the last refill the buffer is reused; before it, it is emptied.
    ASSERT_EQ(mdb_rdr_seek(&r, 17), 0);
    // Offset 17 lies within the buffered bytes 16 to 19, so next stays at 20.
    EXPECT_EQ(r.next, 20u);
    ASSERT_EQ(mdb_rdr_read(&r, out, 1), 0);
    EXPECT_EQ(out[0], 117);
    ASSERT_EQ(mdb_rdr_seek(&r, 3), 0);
    EXPECT_EQ(r.next, 3u);
    // idx equal to size marks an empty buffer, which makes the next read refill from offset 3.
    EXPECT_EQ(r.idx, r.size);
    ASSERT_EQ(mdb_rdr_read(&r, out, 2), 0);
    EXPECT_EQ(out[0], 103);
    EXPECT_EQ(out[1], 104);
}

TEST_F(Reader, PlainReadsAndClosedHandles) {
    std::uint8_t b[4];
    EXPECT_EQ(mdb_sub_read(hdl_, 18, b, 2), 0);
    EXPECT_EQ(b[1], 119);
    // Only two bytes remain from 18, so a request for three fails as a whole instead of returning
    // a short count.
    EXPECT_EQ(mdb_sub_read(hdl_, 18, b, 3), 1) << "past the end";
    EXPECT_EQ(mdb_sub_read(hdl_, -1, b, 2), 0) << "the position stayed at 18";
    EXPECT_EQ(b[0], 118);
    EXPECT_EQ(mdb_sub_read(nullptr, 0, b, 1), 1);
    mdb_sub_rdr r;
    EXPECT_EQ(mdb_rdr_init(&r, nullptr, 0, b, 4), 1);
}

// A damaged directory entry may claim a subfile of 4 GiB. Offsets into it that a handle's position
// cannot hold, and negative offsets other than -1, are refused; none of them reads at the current
// position.
TEST_F(Reader, OffsetsBeyondAPositionAreRefusedNotReadAtTheCurrentOne) {
    fil_sub_close(&hdl_);
    Image img;
    Bytes twenty(20);
    for (unsigned i = 0; i < 20; ++i)
        twenty[i] = static_cast<std::uint8_t>(100 + i);
    img.partition().add("HUGE.BIN", twenty);
    Layout layout;
    Bytes bytes = img.build(&layout);
    // The size field of the directory entry is overwritten after the image is built and before it
    // is stored. The subfile then claims 0xFFFFFFFF bytes though 20 were added, so the offsets
    // below pass as inside it.
    put_le(bytes, std::size_t(layout.parts[0].entry_sector("HUGE.BIN")) * 512 + 12, 4, 0xFFFFFFFF);
    put_in_store(device_, Kind::Supplementary, bytes);
    fil_open_image(2, true);
    ASSERT_EQ(fil_sub_open(&hdl_, "2:HUGE.BIN", FIL_NO_HINT), FIL_OK);
    ASSERT_EQ(hdl_->size, 0xFFFFFFFFu);

    struct Case {
        const char *what;
        std::function<int(std::uint8_t *)> read;
    };
    const Case cases[] = {
        {"offset -2", [&](std::uint8_t *b) { return mdb_sub_read(hdl_, -2, b, 2); }},
        {"offset INT32_MIN", [&](std::uint8_t *b) { return mdb_sub_read(hdl_, INT32_MIN, b, 2); }},
        {"offset 2^31", [&](std::uint8_t *b) { return mdb_sub_read_at(hdl_, 0x80000000u, b, 2); }},
        {"offset 2^32 - 16",
         [&](std::uint8_t *b) { return mdb_sub_read_at(hdl_, 0xFFFFFFF0u, b, 2); }},
        {"buffered reader at 2^31",
         [&](std::uint8_t *b) {
             std::uint8_t buf[8];
             mdb_sub_rdr r;
             if (mdb_rdr_init(&r, hdl_, 0x80000000u, buf, sizeof buf) != 0)
                 return 1;
             // If the reader accepts the start, the handle is moved to readable bytes, so a read
             // that fell back to the current position would succeed and fail the test.
             hdl_->position = 4;
             return mdb_rdr_read(&r, b, 2);
         }},
    };
    for (const Case &c : cases) {
        std::uint8_t b[2] = {};
        // This leaves the position at 6, where two bytes can be read, so a bad offset mistaken for
        // "current position" would return 0 instead of 1.
        ASSERT_EQ(mdb_sub_read(hdl_, 4, b, 2), 0);
        EXPECT_EQ(c.read(b), 1) << c.what;
    }
    std::uint8_t b[2] = {};
    ASSERT_EQ(mdb_sub_read_at(hdl_, 4, b, 2), 0);
    EXPECT_EQ(b[0], 104);
    // Continues at 6 after the two bytes read from 4, showing that the handle still works after
    // the refusals.
    ASSERT_EQ(mdb_sub_read(hdl_, MDB_POS_CUR, b, 2), 0);
    EXPECT_EQ(b[0], 106);
}

// The same damage in a map: a TRE that claims 4 GiB with its level section at 2^31 is refused.
TEST_F(Summary, ALevelSectionBeyondAPositionRefusesTheMap) {
    MapFiles m;
    // The offset 0x80000010 is above the signed 32-bit maximum but below the claimed size, so a
    // check against the size alone would let it through. The image is patched after loading, then
    // stored and opened again to take effect.
    put_le(m.tre, 33, 4, 0x80000010u);
    load(m);
    put_le(image_, std::size_t(layout_.parts[0].entry_sector("12345678.TRE")) * 512 + 12, 4,
           0xFFFFFFFF);
    put_in_store(device_, Kind::Supplementary, image_);
    fil_open_image(2, true);
    EXPECT_EQ(mdb_map_open(ctx_.get(), kFirst), 1);
    // The log text ties the refusal to the level section, since the return value alone could come
    // from another failure.
    EXPECT_NE(device_.read_file(u"\\Morvex\\ERRLOG.TXT").find("level section"), std::string::npos);
}

} // namespace
