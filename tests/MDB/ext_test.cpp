// Extended (marine) attributes: the attribute kind of each object, the blocks of every kind as the
// builder writes them, light sectors and rhythms, the answers to attribute requests, attribute
// records and text blocks with stored and prefix-coded pieces, and the prefix-code decoder on
// tables of every form.

#include "MDB/lbl_fixture.h"

#include "CDP/CDP_FeatureDetails.h"
#include "MDB/mdb_ext.h"
#include "MDB/mdb_obj.h"
#include "mapimg/attr.h"
#include "mapimg/huff.h"

#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace mdb_test;

// A label slot that the block leaves out decodes to this value. The light test sees it in
// label[1], the one slot of the first three that it does not fill.
constexpr std::uint32_t kExtNone = 0xFFFFFFFF;

// The lookup needs all three inputs. Polygon type 0x81 gives kind 11, 3 or 1 for subtypes 4, 5 and
// 6, and type 0x41 subtype 9 is kind 11 on a polyline but kind 1 on a point. Kind 1 is also what
// an object without a row gets, as the last case of EveryKindAndForm shows.
TEST(ExtAttrKind, TheFirstRowThatHoldsTheObject) {
    struct Case {
        unsigned obj;
        std::uint16_t type;
        std::uint8_t subtype;
        unsigned kind;
    } cases[] = {
        {MDB_EXT_POLYGON, 0x81, 4, 11}, {MDB_EXT_POLYGON, 0x81, 5, 3},
        {MDB_EXT_POLYGON, 0x81, 6, 1},  {MDB_EXT_POLYGON, 0x83, 2, 2},
        {MDB_EXT_POLYGON, 0x83, 7, 1},  {MDB_EXT_POLYLINE, 0x41, 5, 3},
        {MDB_EXT_POLYLINE, 0x41, 8, 6}, {MDB_EXT_POLYLINE, 0x41, 9, 11},
        {MDB_EXT_POLYLINE, 0x43, 0, 1}, {MDB_EXT_POLYLINE, 0x45, 31, 4},
        {MDB_EXT_POINT, 0x103, 1, 2},   {MDB_EXT_POINT, 0x103, 2, 3},
        {MDB_EXT_POINT, 0x101, 0, 7},   {MDB_EXT_POINT, 0x109, 2, 12},
        {MDB_EXT_POINT, 0x109, 3, 10},  {MDB_EXT_POLYGON, 0x86, 10, 5},
        {MDB_EXT_POLYGON, 0x87, 4, 12}, {MDB_EXT_POINT, 0x41, 9, 1},
    };
    // The subtype is cast to int for the message because a std::uint8_t would print as a
    // character.
    for (const Case &c : cases)
        EXPECT_EQ(mdb_ext_attr_kind(c.obj, c.type, c.subtype), c.kind)
            << c.obj << " " << std::hex << c.type << " " << std::dec << int(c.subtype);
}

// Blocks laid one after another in a subfile that stands for the region subfile.
class ExtBlocks : public MdbTest {
protected:
    // The context only borrows hdl_, so its pointer is cleared before the handle is closed, and
    // the base class tears down last, when nothing in the context refers to the closed subfile.
    void TearDown() override {
        ctx_->rgn.hdl = nullptr;
        fil_sub_close(&hdl_);
        MdbTest::TearDown();
    }
    // Joins the blocks without gaps and records where each one starts. Blocks of 1, 3 and 2 bytes
    // give at_ = {0, 1, 4, 6}.
    void put(const std::vector<Bytes> &blocks) {
        Bytes all;
        at_.clear();
        for (const Bytes &b : blocks) {
            at_.push_back(static_cast<std::uint32_t>(all.size()));
            all.insert(all.end(), b.begin(), b.end());
        }
        // The extra last entry is the end of the data. It lets decode() compare against at_[i + 1]
        // even for the last block, and serves as the decoder's limit.
        at_.push_back(static_cast<std::uint32_t>(all.size()));
        // A second put() in the same test replaces the subfile, so the earlier handle has to be
        // closed first or it would be lost.
        if (hdl_)
            fil_sub_close(&hdl_);
        hdl_ = single("BLOCKS.RGN", all);
        ctx_->rgn.hdl = hdl_;
    }
    // Decodes block i; the position must then be the next block's.
    int decode(std::size_t i, unsigned obj, std::uint16_t type, std::uint8_t subtype,
               mdb_ext_attr *out) {
        // The decoder writes a packed byte record, not the struct; mdb_ext_attr_get unpacks it
        // further down.
        std::uint8_t rec[MDB_EXT_ATTR_SIZE];
        // Filled with a pattern instead of zeros, so that a field the decoder forgets to write
        // does not pass as an expected 0.
        std::memset(rec, 0xEE, sizeof rec);
        // The position goes in as the block's start and comes back as the place where decoding
        // stopped.
        std::uint32_t pos = at_[i];
        // The limit is the end of all the data, not of block i. Reading on into a neighbour is
        // therefore not stopped by the limit but shows up in the position check below.
        const int rc = mdb_ext_attr_dcd(ctx_.get(), obj, type, subtype, &pos, at_.back(), rec);
        // After a failure the position is left unchecked; the tests make no demand on where a
        // damaged block leaves it.
        if (rc == 0) {
            EXPECT_EQ(pos, at_[i + 1]) << "block " << i << " skipped whole";
        }
        // Unpacked even when decoding failed, because DamagedBlocks checks that the record then
        // holds kind 1.
        mdb_ext_attr_get(rec, out);
        // Keeps the packed record for the calls that take one, such as sectors() and the attribute
        // requests. It is that of the latest decode(), so a test must decode a block again before
        // asking about it.
        std::memcpy(rec_, rec, sizeof rec);
        return rc;
    }
    // Owned by the fixture and lent to ctx_->rgn; null until the first put().
    fil_sub_hdl *hdl_ = nullptr;
    // Start of each block plus the end of the data, so always one entry more than there are blocks
    // after put().
    std::vector<std::uint32_t> at_;
    std::uint8_t rec_[MDB_EXT_ATTR_SIZE] = {};
};

// A block's final kind depends on its content as well as on the object. Point 0x103 subtype 1
// gives kind 2 for a block with one value and kind 13 for a block with two, and a block that does
// not suit its object falls back to kind 1 while decoding still returns 0.
TEST_F(ExtBlocks, EveryKindAndForm) {
    struct Case {
        const char *what;
        Bytes block;
        unsigned obj;
        std::uint16_t type;
        std::uint8_t subtype;
        // Expected fields.
        unsigned kind, unit;
        // Values are held unsigned, so a negative one is compared as its 32-bit two's complement:
        // -5000 is 0xFFFFEC78.
        std::uint32_t value1, value2;
        unsigned code, code2, code3;
        int a, b; // -1: not present
    };
    // In the two kind 9 rows that carry a value, code2 is expected as 5 although the builder was
    // given 0; without a value the builder's 4 comes through. The kind 6 rows cover A alone, B
    // alone, both and neither, the last of which turns into kind 1.
    const Case cases[] = {
        {"0x45: metres 5", {0x45}, MDB_EXT_POINT, 0x103, 1, 2, 2, 5, 0, 0, 0, 0, -1, -1},
        {"one byte", attr_value(0, 1000), MDB_EXT_POINT, 0x103, 0, 3, 0, 1000, 0, 0, 0, 0, -1, -1},
        {"two bytes signed", attr_value(3, -5000), MDB_EXT_POINT, 0x103, 0, 3, 3,
         static_cast<std::uint32_t>(-5000), 0, 0, 0, 0, -1, -1},
        {"three bytes signed", attr_value(1, -3000000), MDB_EXT_POLYGON, 0x83, 3, 2, 1,
         static_cast<std::uint32_t>(-3000000), 0, 0, 0, 0, -1, -1},
        {"two values in two bytes", attr_values(2, 300, 400), MDB_EXT_POINT, 0x103, 1, 13, 2, 300,
         400, 0, 0, 0, -1, -1},
        {"two values in three bytes", attr_values(0, 5000, 7000), MDB_EXT_POINT, 0x103, 1, 13, 0,
         5000, 7000, 0, 0, 0, -1, -1},
        {"two values, long form", attr_values(3, 70000, 5), MDB_EXT_POINT, 0x103, 1, 13, 3, 70000,
         5, 0, 0, 0, -1, -1},
        {"two codes", attr_codes(9, 5), MDB_EXT_POLYLINE, 0x44, 0, 4, 0, 0, 0, 9, 5, 0, -1, -1},
        {"three codes", attr_codes(9, 5, 2), MDB_EXT_POLYLINE, 0x46, 3, 4, 0, 0, 0, 9, 5, 2, -1,
         -1},
        {"one code", attr_code(11), MDB_EXT_POINT, 0x105, 0, 5, 0, 0, 0, 11, 0, 0, -1, -1},
        {"kind 5 with a payload is none", attr_block(1, {2}), MDB_EXT_POINT, 0x105, 0, 1, 0, 0, 0,
         0, 0, 0, -1, -1},
        {"value B", attr_kind6(0x2B2, 1, {}, 0x1234), MDB_EXT_POLYLINE, 0x41, 8, 6, 1, 0x2B2, 0, 0,
         0, 0, -1, 0x1234},
        {"value A", attr_kind6(0x340, 2, 773, {}), MDB_EXT_POLYLINE, 0x41, 8, 6, 2, 0x340, 0, 0, 0,
         0, 773, -1},
        {"values A and B, long form", attr_kind6(0x101, 3, 100, 0x2222, true), MDB_EXT_POLYLINE,
         0x41, 8, 6, 3, 0x101, 0, 0, 0, 0, 100, 0x2222},
        {"kind 6 without payload", attr_block(3, {}), MDB_EXT_POLYLINE, 0x41, 8, 1, 0, 0, 0, 0, 0,
         0, -1, -1},
        {"short beacon", attr_beacon_code(37, true), MDB_EXT_POINT, 0x102, 0, 8, 0, 0, 0, 37, 0, 0,
         -1, -1},
        {"codes of kind 9", attr_kind9(3, 4, 0, {}), MDB_EXT_POINT, 0x104, 0, 9, 0, 0, 0, 3, 4, 0,
         -1, -1},
        {"kind 9 with a value", attr_kind9(5, 0, 2, 0x1234), MDB_EXT_POINT, 0x104, 0, 9, 0, 0x1234,
         0, 5, 5, 2, -1, -1},
        {"kind 9 code 7 from the payload", attr_kind9(7, 0, 1, 99), MDB_EXT_POINT, 0x104, 0, 9, 0,
         99, 0, 7, 5, 1, -1, -1},
        {"kind 10 small", attr_number(10, 100), MDB_EXT_POINT, 0x109, 3, 10, 0, 100, 0, 0, 0, 0, -1,
         -1},
        {"kind 10 in 32s", attr_number(10, 1000), MDB_EXT_POINT, 0x109, 3, 10, 0, 1000, 0, 0, 0, 0,
         -1, -1},
        {"record number", attr_number(11, 5000), MDB_EXT_POLYGON, 0x81, 4, 11, 0, 5000, 0, 0, 0, 0,
         -1, -1},
        {"text-block number", attr_number(12, 70000), MDB_EXT_POINT, 0x108, 0, 12, 0, 70000, 0, 0,
         0, 0, -1, -1},
        {"no row: skipped", attr_values(0, 1, 2), MDB_EXT_POINT, 0x100, 0, 1, 0, 0, 0, 0, 0, 0, -1,
         -1},
    };
    std::vector<Bytes> blocks;
    for (const Case &c : cases)
        blocks.push_back(c.block);
    // All blocks go into one subfile, so each but the last has a real neighbour behind it and a
    // wrong length leads to a wrong position.
    put(blocks);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        mdb_ext_attr a{};
        // Stops at the first block that fails, since its fields would mean nothing.
        ASSERT_EQ(decode(i, c.obj, c.type, c.subtype, &a), 0) << c.what;
        EXPECT_EQ(a.kind, c.kind) << c.what;
        EXPECT_EQ(a.unit, c.unit) << c.what;
        EXPECT_EQ(a.value1, c.value1) << c.what;
        EXPECT_EQ(a.value2, c.value2) << c.what;
        EXPECT_EQ(a.code, c.code) << c.what;
        EXPECT_EQ(a.code2, c.code2) << c.what;
        EXPECT_EQ(a.code3, c.code3) << c.what;
        // Folds the presence flag and the value into one number, so that a value wrongly marked
        // present or absent fails the same comparison as a wrong value.
        EXPECT_EQ(a.a_present ? int(a.va) : -1, c.a) << c.what;
        EXPECT_EQ(a.b_present ? int(a.vb) : -1, c.b) << c.what;
    }
}

// Each damaged block must return 1. The record is still readable afterwards and holds kind 1, so a
// caller that looks at it finds no half-decoded values.
TEST_F(ExtBlocks, DamagedBlocks) {
    // Value B announced by the code but only one byte follows; value A's high byte missing in the
    // long form; last, a long form whose length runs past the data.
    put({attr_block(0, {0x02, 0x34}), attr_block(0, {0x00, 0x01, 0x03}, true),
         Bytes{0xE0 | 1, 0x09, 1, 2}});
    mdb_ext_attr a{};
    EXPECT_EQ(decode(0, MDB_EXT_POLYLINE, 0x41, 8, &a), 1);
    EXPECT_EQ(a.kind, 1) << "no values from a damaged block";
    EXPECT_EQ(decode(1, MDB_EXT_POLYLINE, 0x41, 8, &a), 1);
    // This block has to be the last one. decode() passes the end of all data as the limit, so with
    // more blocks behind it the announced length could still fit.
    EXPECT_EQ(decode(2, MDB_EXT_POINT, 0x103, 0, &a), 1);
}

// The unit sets the factor and the request number picks the value. Unit 0 counts 0.3048037 m each,
// so 10 gives 3.048037; unit 4 is six times that, 18.288222; units 1 and 3 count tenths, so 25 in
// unit 3 is 2.5 m. For kind 13, attribute 64 reads value1 and 65 reads value2. An unknown unit or
// a kind without such a value gives status 1 and 1e25.
TEST_F(ExtBlocks, DepthsAndHeightsInMetres) {
    struct Case {
        unsigned kind, unit;
        std::uint32_t value1, value2;
        std::uint32_t attr;
        int status;
        float metres;
    } cases[] = {
        {3, 4, 10, 0, 63, 0, 18.288222f},
        {3, 0, 10, 0, 63, 0, 3.048037f},
        {2, 1, 100, 0, 63, 0, 3.048037f},
        {2, 3, 25, 0, 63, 0, 2.5f},
        {2, 2, static_cast<std::uint32_t>(-7), 0, 63, 0, -7.0f},
        {2, 5, 10, 0, 63, 1, 1e25f},
        {13, 2, 4, 9, 64, 0, 4.0f},
        {13, 2, 4, 9, 65, 0, 9.0f},
        {12, 2, 4, 9, 65, 1, 1e25f},
    };
    for (const Case &c : cases) {
        mdb_ext_attr a{};
        a.kind = static_cast<std::uint8_t>(c.kind);
        a.unit = static_cast<std::uint8_t>(c.unit);
        a.value1 = c.value1;
        a.value2 = c.value2;
        std::uint8_t rec[MDB_EXT_ATTR_SIZE];
        // The function reads a packed record, so the struct is packed directly and no block or
        // subfile is needed.
        mdb_ext_attr_put(a, rec);
        // Starts at 0 for each case, so the failing rows prove that 1e25 is really written along
        // with status 1.
        float m = 0;
        EXPECT_EQ(mdb_ext_val_metres(c.attr, rec, &m), c.status) << c.kind << " " << c.unit;
        EXPECT_FLOAT_EQ(m, c.metres) << c.kind << " " << c.unit;
    }
}

using Sector = std::array<int, 4>; // start, end, colour, range

// An array compares with == and is printed by the test library when a check fails; it also carries
// only the four fields under test.
Sector sector(const mdb_ext_sector &s) {
    return {s.start, s.end, s.colour, s.range};
}

// Collects a light's sectors by the direct calls: mdb_ext_val_rec sets up the walk and already
// delivers the first sector, then mdb_ext_val_get delivers one more per call until it returns
// something other than 0. That last status goes to *end, where 3 means the list was used up.
std::vector<Sector> sectors(mdb_map_ctx *ctx, const std::uint8_t *rec, int *end) {
    std::vector<Sector> out;
    mdb_ext_walk w{};
    mdb_ext_sector s{};
    int rc = mdb_ext_val_rec(ctx, rec, &w, &s);
    // The bound of 20 keeps a walk that never ends from hanging the test. The caller then sees
    // *end as 0 instead of 3, and too many sectors.
    while (rc == 0 && out.size() < 20) {
        out.push_back(sector(s));
        rc = mdb_ext_val_get(ctx, &w, &s);
    }
    *end = rc;
    return out;
}

// A sector runs from its own bearing to the next one in the list, and the last one closes the
// circle back to the first: bearings 100 and 900 give 100 to 900 and 900 to 100. Bearings are in
// tenths of a degree, so a full circle is 0 to 3600.
TEST_F(ExtBlocks, LightSectorsAndRhythms) {
    Light two;
    two.sectors = {{100, 1, 5}, {900, 2, 7}};
    Light repeated;
    // Two entries at the same bearing give a sector of no width, 100 to 100, which is still
    // reported rather than dropped.
    repeated.sectors = {{100, 1, 5}, {100, 3, 6}, {900, 2, 7}};
    Light plain; // no sector list: one full circle
    // Without a sector list these two fields supply the colour and the range of the single full
    // circle, here 3 and 40.
    plain.code5 = 3;
    plain.code6 = 40;
    Light listed = two; // colours from the colour list, a rhythm
    listed.colour_byte = true;
    // The list overrides the colours inside the sectors: 1 and 2 from the copied light come out as
    // 4 and 6, while the ranges 5 and 7 stay.
    listed.colours = {4, 6};
    listed.rhythm_byte = true;
    // The two lists are read side by side as light and dark times, giving the pairs {10, 20} and
    // {70, 5}.
    listed.rhythm_first = {10, 70};
    listed.rhythm_second = {20, 5};
    listed.value4 = 0x123;
    listed.code4 = 9;
    listed.label[0] = 0x111;
    listed.label[2] = 0x333;
    listed.value1 = 0x1234;
    listed.value2 = 7;
    // value3 and value4 decode into va and vb; requests 75 and 73 then return them divided by ten.
    listed.value3 = 300;
    listed.code = 21;
    listed.code2 = 2;
    listed.code3 = 1;
    // The order matters: the cases below follow it, and later decodes pick the two-sector light as
    // 0, the plain one as 2 and the full one as 3.
    put({two.build(), repeated.build(), plain.build(), listed.build()});
    struct Case {
        const char *what;
        std::vector<Sector> expected;
    } cases[] = {
        {"two sectors", {{100, 900, 1, 5}, {900, 100, 2, 7}}},
        {"a repeated bearing", {{100, 100, 1, 5}, {100, 900, 3, 6}, {900, 100, 2, 7}}},
        {"no sector list", {{0, 3600, 3, 40}}},
        {"colours from the list", {{100, 900, 4, 5}, {900, 100, 6, 7}}},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        mdb_ext_attr a{};
        ASSERT_EQ(decode(i, MDB_EXT_POINT, 0x101, 0, &a), 0) << cases[i].what;
        EXPECT_EQ(a.kind, 7);
        int end = 0;
        EXPECT_EQ(sectors(ctx_.get(), rec_, &end), cases[i].expected) << cases[i].what;
        // Status 3 shows that the walk ended by itself and not through the limit in sectors().
        EXPECT_EQ(end, 3) << cases[i].what;
    }
    // The last light's other fields, through attribute requests.
    mdb_ext_attr a{};
    // rec_ already holds this light from the loop, but the unpacked struct there was local, so the
    // block is decoded once more.
    ASSERT_EQ(decode(3, MDB_EXT_POINT, 0x101, 0, &a), 0);
    EXPECT_EQ(a.value1, 0x1234u);
    EXPECT_EQ(a.value2, 7u);
    EXPECT_EQ(a.va, 300);
    EXPECT_EQ(a.vb, 0x123);
    EXPECT_EQ(a.code4, 9);
    EXPECT_EQ(a.label[0], 0x111u);
    EXPECT_EQ(a.label[1], kExtNone);
    EXPECT_EQ(a.label[2], 0x333u);
    // For these requests the first pointer gives the size of the output buffer in bytes, and the
    // value is written through the second.
    std::uint16_t sz1 = 1, sz4 = 4;
    std::uint8_t code = 0, count = 0;
    float v4 = 0, v3 = 0;
    // The flash sequence: one {light, dark} pair per request in turn, then the end mark.
    std::uint16_t pairs[3][2] = {};
    // Request 77 appears three times because each repeat within one call moves on to the next
    // pair. Request 61 shares its output with 79: it is not served, and code still being 21
    // afterwards shows that it wrote nothing.
    mdb_attr_req reqs[] = {{79, &sz1, &code},    {67, &sz1, &count},   {73, &sz4, &v4},
                           {75, &sz4, &v3},      {77, &sz4, pairs[0]}, {77, &sz4, pairs[1]},
                           {77, &sz4, pairs[2]}, {61, &sz1, &code}};
    // One bit per request, bit i for reqs[i]. A 32-bit mask has room for 32 requests, which is the
    // limit checked at the end of this test.
    std::uint32_t served = 0;
    // The call returns 0 although one request goes unserved; which ones were answered is told only
    // by the mask.
    ASSERT_EQ(mdb_ext_obj_attrs(rec_, reqs, ctx_.get(), 8, 0, &served), 0);
    // Bits 0 to 6 are set for the first seven requests, and bit 7, for request 61, stays clear.
    EXPECT_EQ(served, 0x7Fu) << "a light has no code of kind 9";
    EXPECT_EQ(code, 21);
    EXPECT_EQ(count, 2);
    // 0x123 is 291, in tenths 29.1.
    EXPECT_FLOAT_EQ(v4, 29.1f);
    EXPECT_FLOAT_EQ(v3, 30.0f);
    EXPECT_EQ(pairs[0][0], 10);
    EXPECT_EQ(pairs[0][1], 20);
    EXPECT_EQ(pairs[1][0], 70);
    EXPECT_EQ(pairs[1][1], 5);
    // With two pairs in the light, the third request gets 0xFFFF in both halves as the end mark
    // and still counts as served.
    EXPECT_EQ(pairs[2][0], 0xFFFF);
    EXPECT_EQ(pairs[2][1], 0xFFFF);

    // Sectors through requests 44 and 45; the light without a list answers no bearings.
    mdb_ext_walk walk{};
    // The walk belongs to the caller and carries the place in the list from one request to the
    // next. The status starts at 9, a value no check expects, so a 0 below must have been written
    // by the call.
    mdb_ext_sector_req sreq{&walk, 9};
    mdb_ext_sector sec{};
    // Request 44 starts the walk and delivers the first sector, 45 delivers the next one, so 44
    // has to come first for each light.
    mdb_attr_req s44{44, &sreq, &sec}, s45{45, &sreq, &sec};
    served = 0;
    // Switches rec_ from the full light to the two-sector one before the requests run.
    ASSERT_EQ(decode(0, MDB_EXT_POINT, 0x101, 0, &a), 0);
    mdb_ext_obj_attrs(rec_, &s44, ctx_.get(), 1, 0, &served);
    EXPECT_EQ(sreq.status, 0u);
    EXPECT_EQ(sector(sec), (Sector{100, 900, 1, 5}));
    mdb_ext_obj_attrs(rec_, &s45, ctx_.get(), 1, 0, &served);
    EXPECT_EQ(sector(sec), (Sector{900, 100, 2, 7}));
    mdb_ext_obj_attrs(rec_, &s45, ctx_.get(), 1, 0, &served);
    // Both sectors have been delivered, so the third request reports the end of the list and no
    // sector.
    EXPECT_EQ(sreq.status, 3u);
    ASSERT_EQ(decode(2, MDB_EXT_POINT, 0x101, 0, &a), 0);
    mdb_ext_obj_attrs(rec_, &s44, ctx_.get(), 1, 0, &served);
    // Here the requests differ from the direct calls: the full circle is 0 to 3600 through
    // mdb_ext_val_rec, but 0xFFFF for both bearings through request 44. Colour and range are the
    // same either way.
    EXPECT_EQ(sector(sec), (Sector{0xFFFF, 0xFFFF, 3, 40}));
    mdb_ext_obj_attrs(rec_, &s45, ctx_.get(), 1, 0, &served);
    // Continuing on a light without a list gives 1, not the 3 that marks the end of a real list.
    EXPECT_EQ(sreq.status, 1u);
    // More than 32 requests in one call are refused.
    EXPECT_EQ(mdb_ext_obj_attrs(rec_, &s44, ctx_.get(), 33, 32, &served), 1);
}

TEST_F(ExtBlocks, BeaconInItsLongForm) {
    Beacon b;
    b.flag = true;
    b.code = 5;
    b.code2 = 3;
    b.label[1] = 0x222;
    b.code3 = 7;
    b.value = 300;
    b.rhythm_byte = true;
    b.rhythm_first = {1, 2, 3};
    // Paired with the first list this makes {1, 4}, {2, 5} and {3, 150}. The 150 exceeds 63, so it
    // is stored as 63 and a further 87.
    b.rhythm_second = {4, 5, 150};
    put({b.build()});
    mdb_ext_attr a{};
    ASSERT_EQ(decode(0, MDB_EXT_POINT, 0x102, 0, &a), 0);
    EXPECT_EQ(a.kind, 8);
    EXPECT_EQ(a.flag, 1);
    EXPECT_EQ(a.code, 5);
    EXPECT_EQ(a.code2, 3);
    EXPECT_EQ(a.code3, 7);
    EXPECT_EQ(a.va, 300);
    EXPECT_EQ(a.label[1], 0x222u);
    EXPECT_EQ(a.rhythm_count, 3);
    std::uint16_t sz4 = 4;
    std::uint16_t pair[2] = {};
    mdb_attr_req r{77, &sz4, pair};
    // The last argument selects the pair by its index from 0, where mdb_ext_obj_attrs counts the
    // repeats of request 77 by itself. The result is true when the request was served.
    EXPECT_TRUE(mdb_ext_obj_attr(rec_, &r, ctx_.get(), 2)) << "the third pair";
    EXPECT_EQ(pair[1], 150) << "63 and a byte that adds";
}

// ---------------------------------------------------------------------------------------------
// Prefix codes

std::map<std::uint32_t, std::uint64_t> counts_of(const Bytes &text) {
    // Symbols that do not occur get no entry, so a code built from these counts can encode only
    // texts made of the same characters.
    std::map<std::uint32_t, std::uint64_t> c;
    for (std::uint8_t b : text)
        ++c[b];
    return c;
}

Bytes text_bytes(const std::string &s) {
    return Bytes(s.begin(), s.end());
}

// The options are, in order, the bits per symbol, the bits of the lookup table, whether symbols
// are packed in the table, and the longest code allowed. Each form must give back the coded
// symbols exactly, at several input addresses, and must report input that ends too early.
TEST(PrefixCode, EveryTableFormDecodesWhatWasCoded) {
    const std::string sample =
        "LIGHTHOUSE ON THE NORTH PIER: FL(2) W 10S 12M. HORN 30S. RACON (K). NOT CHARTED: "
        "SEASONAL BUOYS MARK THE CHANNEL FROM MAY TO OCTOBER.";
    struct Case {
        const char *what;
        PrefixCode::Options options;
        unsigned symbol_bits;
    } cases[] = {
        {"bytes, no lookup", {8, 0, false, 16}, 8},
        {"bytes, lookup of 4 bits", {8, 4, false, 16}, 8},
        {"bytes, lookup of 6 bits", {8, 6, false, 12}, 8},
        {"5-bit symbols packed", {5, 3, true, 16}, 5},
        {"12-bit symbols in two bytes", {12, 2, false, 16}, 12},
        {"12-bit symbols packed, codes of 6 bits at most", {12, 0, true, 6}, 12},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint32_t> symbols;
        // Symbols are spread over the whole range by a multiplication. 'L' is 76 and 76 * 37 =
        // 2812, which becomes 252 for 8 bits, 28 for 5 bits and stays 2812 for 12 bits.
        const std::uint32_t range = 1u << c.symbol_bits;
        for (unsigned char ch : sample)
            symbols.push_back((ch * 37u) % range);
        // Decoding ends when the output is full: the symbols fill whole bytes.
        while (symbols.size() * c.symbol_bits % 8)
            symbols.push_back(symbols[symbols.size() % 7]);
        // Counted after the padding above, so the counts match the sequence that is encoded.
        std::map<std::uint32_t, std::uint64_t> counts;
        for (std::uint32_t s : symbols)
            ++counts[s];
        const PrefixCode code = PrefixCode::from_counts(counts, c.options);
        const Bytes table = code.table();
        const Bytes coded = code.encode(symbols);
        // The expected output: symbols of S bits, least significant bit first.
        const std::uint32_t out_bytes =
            static_cast<std::uint32_t>((symbols.size() * c.symbol_bits + 7) / 8);
        // Built bit by bit, independently of the decoder, because symbols may straddle bytes.
        Bytes expected(out_bytes, 0);
        for (std::size_t i = 0; i < symbols.size(); ++i)
            for (unsigned k = 0; k < c.symbol_bits; ++k)
                if ((symbols[i] >> k) & 1) {
                    // With 5-bit symbols, number 3 takes bits 15 to 19: its lowest bit is the top
                    // bit of byte 1 and the other four are the low bits of byte 2.
                    const std::size_t bit = i * c.symbol_bits + k;
                    expected[bit / 8] =
                        static_cast<std::uint8_t>(expected[bit / 8] | 1u << (bit % 8));
                }
        // At an odd address, as a piece lies in a block.
        for (unsigned offset : {0u, 1u, 3u}) {
            // The filler in front shifts the start of the coded data; only in.data() + offset is
            // handed to the decoder.
            Bytes in(offset, 0xA5);
            in.insert(in.end(), coded.begin(), coded.end());
            // Four bytes more than the capacity that the decoder is told, as a guard area whose
            // first byte is checked below.
            Bytes out(out_bytes + 4, 0xEE);
            std::uint32_t written = 0;
            ASSERT_EQ(mdb_huff_dcd(out.data(), out_bytes, table.data(),
                                   static_cast<std::uint32_t>(table.size()), in.data() + offset,
                                   static_cast<std::uint32_t>(coded.size()), &written),
                      0);
            EXPECT_EQ(written, out_bytes);
            EXPECT_EQ(Bytes(out.begin(), out.begin() + out_bytes), expected) << "offset " << offset;
            EXPECT_EQ(out[out_bytes], 0xEE) << "nothing past the capacity";
        }
        // Input that ends before the output is full.
        Bytes out(out_bytes, 0);
        // Half of the coded bytes cannot fill the output, so the result must be 1 and not a short
        // success.
        std::uint32_t written = 0;
        EXPECT_EQ(mdb_huff_dcd(out.data(), out_bytes, table.data(),
                               static_cast<std::uint32_t>(table.size()), coded.data(),
                               static_cast<std::uint32_t>(coded.size() / 2), &written),
                  1);
    }
}

TEST(PrefixCode, ShortCodesInTheLookupTableAndTheGroupSearch) {
    // Codes of 1, 3, 3, 5 and 5 bits: with a 3-bit lookup the 1- and 3-bit codes are direct
    // entries that consume only their own length; the 5-bit codes go through the groups.
    const std::map<std::uint32_t, unsigned> lengths = {{'A', 1}, {'B', 3}, {'C', 3},
                                                       {'D', 4}, {'E', 5}, {'F', 5}};
    // Uses all six symbols, so every code length in the map is decoded at least once.
    const Bytes text = text_bytes("ABACADAEAFFEDCBA");
    // With 0 there is no lookup table and each code is found by the group search; with 3 the short
    // codes take the direct way. Both must give the same text.
    for (unsigned lookup : {0u, 3u}) {
        const PrefixCode code = PrefixCode::from_lengths(lengths, {8, lookup, false, 16});
        const Bytes table = code.table(), coded = code.encode_bytes(text);
        Bytes out(text.size(), 0);
        std::uint32_t written = 0;
        ASSERT_EQ(mdb_huff_dcd(out.data(), static_cast<std::uint32_t>(out.size()), table.data(),
                               static_cast<std::uint32_t>(table.size()), coded.data(),
                               static_cast<std::uint32_t>(coded.size()), &written),
                  0)
            << "lookup " << lookup;
        EXPECT_EQ(out, text) << "lookup " << lookup;
        // Exactly size symbols: a shorter capacity stops early.
        Bytes four(4, 0);
        // A full output ends decoding with success even though coded input remains. The opposite
        // case, input used up before the output is full, is the one that returns 1.
        ASSERT_EQ(mdb_huff_dcd(four.data(), 4, table.data(),
                               static_cast<std::uint32_t>(table.size()), coded.data(),
                               static_cast<std::uint32_t>(coded.size()), &written),
                  0);
        EXPECT_EQ(four, text_bytes("ABAC"));
    }
}

// Every case changes one thing in a table that is otherwise good and keeps the coded text
// unchanged, so the refusal can come only from the table.
TEST(PrefixCode, DamagedTablesAreRefused) {
    const Bytes text = text_bytes("ABRACADABRA");
    const PrefixCode code = PrefixCode::from_counts(counts_of(text), {8, 2, false, 16});
    const Bytes good = code.table(), coded = code.encode_bytes(text);
    // Layout: length integer (1 byte), b0, M, N, S, width integer (1 byte), groups of
    // 1 + ceil(M / 8) + 1 bytes, then the lookup table of 4 entries of 2 bytes, then symbols.
    const unsigned M = good[2], N = good[3], cb = (M + 7) / 8, grec = cb + 2;
    // The fixed part takes 6 bytes, so the groups start at offset 6 and the lookup table follows
    // the last of them.
    const unsigned groups = 6, lookup = groups + N * grec;
    // Works on a copy, so the cases do not affect each other.
    auto spoiled = [&](std::size_t at, std::uint8_t v) {
        Bytes b = good;
        b[at] = v;
        return b;
    };
    // The offsets follow the layout above: groups + cb is the first group's code length, the byte
    // after it its first symbol index, and 200 is far beyond the five symbols of the text. In a
    // lookup entry a clear low bit means that the second byte names a group; all such entries are
    // changed, and direct ones are left as they are. The cut table ends one byte into the first
    // group.
    struct Case {
        const char *what;
        Bytes table;
    } cases[] = {
        {"codes longer than 32 bits", spoiled(2, 33)},
        {"a lookup longer than the codes", spoiled(1, 0x0F)},
        {"groups out of order", spoiled(groups + grec, 0)},
        {"a code length of 0", spoiled(groups + cb, 0)},
        {"a first index past the symbols", spoiled(groups + cb + 1, 200)},
        {"a lookup entry naming a missing group",
         [&] {
             Bytes b = good;
             for (unsigned e = 0; e < 4; ++e)
                 if (!(b[lookup + 2 * e] & 1))
                     b[lookup + 2 * e + 1] = 40;
             return b;
         }()},
        {"a table cut short", Bytes(good.begin(), good.begin() + 7)},
    };
    for (const Case &c : cases) {
        Bytes out(text.size(), 0);
        std::uint32_t written = 0;
        EXPECT_EQ(mdb_huff_dcd(out.data(), static_cast<std::uint32_t>(out.size()), c.table.data(),
                               static_cast<std::uint32_t>(c.table.size()), coded.data(),
                               static_cast<std::uint32_t>(coded.size()), &written),
                  1)
            << c.what;
    }
}

// ---------------------------------------------------------------------------------------------
// Attribute records and text blocks through a map

class ExtMap : public LblTest {
protected:
    // The subdivision and its points share this one position, since the tests here look only at
    // attributes.
    static constexpr std::int32_t kLat = 0x00100000, kLon = 0x00200000;

    // A map whose extended points carry the given blocks (point types and subtypes given).
    void open_points(const Lbl &lbl, const std::vector<std::pair<RgnExt, Bytes>> &points,
                     const Bytes &code_tables = {}, std::uint32_t props2 = 0) {
        Subdiv s;
        s.lat = kLat;
        s.lon = kLon;
        // Each pair is copied, so the caller's list stays as it was. The order of the list becomes
        // the order of the objects, and so the index that read() takes.
        for (auto [e, block] : points) {
            e.points = {{kLat, kLon}};
            e.attr = block;
            s.ext[2].push_back(e);
        }
        // Bit 2 is set to match ext[2], the only list filled here.
        s.ext_kinds = 4;
        RgnMap m = two_level_map(s);
        m.code_tables = code_tables;
        m.tre.props2 = props2;
        open(lbl, &m);
    }
    // Fetches the packed attribute record of one extended object. The id holds the subdivision's
    // number in the upper 16 bits, the flag for extended objects and the index, which counts from
    // 1 in the order given to open_points(). The map must be open before.
    int read(unsigned index, std::uint8_t *rec) {
        mdb_rgn_obj o{};
        o.id = std::uint32_t(built_.numbers.at(1)) << 16 | MDB_OBJ_EXT | index;
        return mdb_rgn_obj_by_id(ctx_.get(), &o, rec);
    }
    // The type is the low byte alone: 0x08 here is the type 0x108 of the block tests.
    static RgnExt point(std::uint8_t type, std::uint8_t subtype) {
        RgnExt e;
        e.type = type;
        e.subtype = subtype;
        return e;
    }
};

TEST_F(ExtMap, AttributeRecordsServeTheirFields) {
    Lbl lbl;
    AttrRecord r;
    r.cls = 2;
    r.size_code = 2;
    r.label1 = lbl.labels.add("CHART 1234");
    r.label2 = lbl.labels.add("HARBOUR");
    // Set to three bytes so that the shift on reading is visible: it comes back as 0x12345600.
    r.values[4] = 0x123456;
    r.values[5] = 7;
    r.value = 0xDEADBEEF;
    r.date1 = attr_date(2003, 11);
    r.date2 = attr_date(2004, 3);
    r.date3 = attr_date(2005, 7);
    r.day3 = 14;
    r.byte42 = 0x42;
    // Record numbers count from 1, so the empty record is 1 and the filled one is 2. The empty one
    // in front shows that the reader steps over a record correctly.
    lbl.attr_records = {AttrRecord{}.build(), r.build()};
    lbl.attr_flags = 1; // date 3's day counts from 0
    open_points(lbl, {{point(0x08, 0), attr_number(12, 0)}}, {}, 0);
    mdb_lbl_attr rec{};
    rec.number = 2;
    ASSERT_EQ(mdb_lbl_attr_read(ctx_.get(), &rec), 0);
    EXPECT_EQ(rec.cls, 2);
    EXPECT_EQ(rec.size, 4);
    EXPECT_EQ(rec.values[4], 0x12345600u);
    EXPECT_EQ(rec.value, 0xDEADBEEFu);
    EXPECT_EQ(rec.date2.year, 2004);
    EXPECT_EQ(rec.date2.month, 3);
    // A date stored without a day reads as the first of its month.
    EXPECT_EQ(rec.date2.day, 1);
    EXPECT_EQ(rec.date3.day, 15);
    // With two records, 0 and 3 are the nearest numbers outside the range on either side; both
    // answer 3.
    for (std::uint32_t n : {0u, 3u}) {
        mdb_lbl_attr none{};
        none.number = n;
        EXPECT_EQ(mdb_lbl_attr_read(ctx_.get(), &none), 3) << n;
    }
    // Through requests on a kind-11 record naming record 2.
    mdb_ext_attr a{};
    // The record is made by hand, with value1 as the number of the attribute record; the requests
    // then follow that number into the label subfile.
    a.kind = 11;
    a.value1 = 2;
    std::uint8_t ext[MDB_EXT_ATTR_SIZE];
    mdb_ext_attr_put(a, ext);
    std::uint16_t s1 = 1, s4 = 4, s40 = 40;
    std::uint8_t cls = 0, b42 = 0;
    std::uint32_t v49 = 0, v59 = 0;
    utl_date d57{};
    char name[40] = "";
    // The values come from the attribute record, not from the extended one: class, byte42,
    // values[4], value, date 1 and the text of label 1.
    mdb_attr_req reqs[] = {{53, &s1, &cls}, {58, &s1, &b42}, {49, &s4, &v49},
                           {59, &s4, &v59}, {57, &s4, &d57}, {55, &s40, name}};
    std::uint32_t served = 0;
    ASSERT_EQ(mdb_ext_obj_attrs(ext, reqs, ctx_.get(), 6, 0, &served), 0);
    EXPECT_EQ(served, 0x3Fu);
    EXPECT_EQ(cls, 2);
    EXPECT_EQ(b42, 0x42);
    EXPECT_EQ(v49, 0x12345600u);
    EXPECT_EQ(v59, 0xDEADBEEFu);
    EXPECT_EQ(d57.year, 2003);
    EXPECT_EQ(d57.month, 11);
    EXPECT_STREQ(name, "CHART 1234");
    // A buffer too small for a value is not served.
    std::uint16_t s0 = 0;
    mdb_attr_req small{59, &s0, &v59};
    mdb_ext_obj_attrs(ext, &small, ctx_.get(), 1, 0, &served);
    // One request means that only bit 0 matters. It must be clear because the buffer size given is
    // 0.
    EXPECT_EQ(served & 1, 0u);
}

// The product kind sits in props2 from bit 16 up, so 18u << 16 gives kind 18. The date comes from
// date2 of record 1 and is packed as years since 1900 times 16 plus the month: 104 * 16 + 3 = 1667
// for March 2004.
TEST_F(ExtMap, ChartsTakeTheirDateFromTheFirstAttributeRecord) {
    Lbl lbl;
    AttrRecord r;
    r.date2 = attr_date(2004, 3);
    lbl.attr_records = {r.build()};
    open_points(lbl, {}, {}, 18u << 16);
    mdb_map_info info{};
    ASSERT_EQ(mdb_map_info_get(ctx_.get(), &info, 0, nullptr), 0);
    EXPECT_EQ(info.prod_kind, 18);
    EXPECT_EQ(info.date, (2004 - 1900) * 16 + 3);
}

TEST_F(ExtMap, TextBlocksStoredAndPrefixCoded) {
    const std::string long_text = "AREA TO BE AVOIDED BY VESSELS OVER 500 TONS. SEE NOTICE 12.";
    const std::string coded_text = "ANCHORAGE PROHIBITED WITHIN 200 M OF THE CABLE.";
    // Each code is built from the text it will encode. The two differ in counts and in lookup
    // size, so a piece decoded with the wrong table would not give its text.
    const PrefixCode code = PrefixCode::from_counts(counts_of(text_bytes(coded_text)), {8, 3});
    const PrefixCode other = PrefixCode::from_counts(counts_of(text_bytes(long_text)), {8, 0});
    // A non-zero expanded length marks the piece as compressed. Without a table number the piece
    // uses the default of the label subfile, and width is the number of bytes that hold the
    // expanded length.
    auto piece = [](std::uint8_t c, Bytes text, std::uint32_t expanded = 0,
                    std::optional<std::uint8_t> table = {}, unsigned width = 2) {
        TextPiece p;
        p.code = c;
        p.text = std::move(text);
        p.compressed = expanded != 0;
        p.expanded = expanded;
        p.expanded_width = width;
        p.table = table;
        return p;
    };
    const TextPiece stored = piece(3, text_bytes(long_text));
    // Names no table, so it depends on text_table = 1, the second entry of the code table section
    // below.
    const TextPiece compressed = piece(4, code.encode_bytes(text_bytes(coded_text)),
                                       static_cast<std::uint32_t>(coded_text.size()));
    // Names table 0 itself, overriding the default, and keeps its expanded length in one byte.
    const TextPiece own_table = piece(5, other.encode_bytes(text_bytes(long_text)),
                                      static_cast<std::uint32_t>(long_text.size()), 0, 1);
    Lbl lbl;
    lbl.text_shift = 2;
    lbl.text_table = 1; // the default: the second table
    const std::uint32_t block = lbl.add_text_block(text_block({stored, compressed, own_table}, 2));
    // 70000 does not fit in 16 bits, hence the length field of three bytes.
    const std::uint32_t big = lbl.add_text_block(text_block({piece(1, {}, 70000, {}, 3)}));
    // Table 7 does not exist, as the section below holds two.
    const std::uint32_t bad_table = lbl.add_text_block(text_block({piece(1, {1, 2}, 5, 7)}));
    // The list order fixes the indexes used below: 1 is the good block, 2 the oversized one, 3 the
    // one with the missing table and 4 a point of another kind.
    open_points(lbl,
                {{point(0x08, 0), attr_number(12, block)},
                 {point(0x08, 0), attr_number(12, big)},
                 {point(0x08, 0), attr_number(12, bad_table)},
                 {point(0x05, 0), attr_code(1)}},
                code_table_section({other.table(), code.table()}));
    // Reads all pieces of an object's text block through requests and returns the status that
    // ended the reading. A piece longer than the buffer arrives in parts, which are joined until
    // more is 0; only finished pieces reach parts and codes.
    auto read_all = [&](unsigned index, unsigned capacity, std::vector<std::string> *parts,
                        std::vector<unsigned> *codes) {
        std::uint8_t rec[MDB_EXT_ATTR_SIZE];
        EXPECT_EQ(read(index, rec), 0);
        // Holds the place in the block between calls, so it must outlive the loop and stay the
        // same object for every request.
        mdb_ext_text_state state{};
        mdb_ext_text_req req{static_cast<std::uint16_t>(capacity), &state};
        // One byte more than the capacity passed on, so that buf.data() can be read as a string.
        std::vector<char> buf(capacity + 1, 0);
        mdb_ext_text_val val{buf.data(), 0, 0, 0, 0};
        mdb_attr_req r{120, &req, &val};
        std::uint32_t served = 0;
        std::string piece;
        // The limit stops a reader that never reports an end; 99 is then returned, which no check
        // expects.
        for (int calls = 0; calls < 200; ++calls) {
            mdb_ext_obj_attrs(rec, &r, ctx_.get(), 1, 0, &served);
            EXPECT_EQ(served, 1u);
            if (val.status != 0)
                return val.status;
            piece += buf.data();
            if (!val.more) {
                parts->push_back(piece);
                codes->push_back(val.code);
                piece.clear();
            }
            // Request 120 opens the block and gives the first part; each later call has to be 121,
            // as another 120 would begin again.
            r.id = 121;
        }
        return 99u;
    };
    // The texts are 59 and 47 characters long. A capacity of 8 splits every piece over several
    // calls, while 100 takes each one whole, and the result must be the same.
    for (unsigned capacity : {8u, 100u}) {
        std::vector<std::string> parts;
        std::vector<unsigned> codes;
        EXPECT_EQ(read_all(1, capacity, &parts, &codes), 3u) << "after the last piece";
        EXPECT_EQ(parts, (std::vector<std::string>{long_text, coded_text, long_text}))
            << "capacity " << capacity;
        EXPECT_EQ(codes, (std::vector<unsigned>{3, 4, 5}));
    }
    std::vector<std::string> parts;
    std::vector<unsigned> codes;
    // Status 1 stands for damaged data here, while a missing table and an object without text both
    // answer 3, the same as a normal end.
    EXPECT_EQ(read_all(2, 100, &parts, &codes), 1u) << "an expanded length over 65535";
    EXPECT_EQ(read_all(3, 100, &parts, &codes), 3u) << "no such code table";
    EXPECT_EQ(read_all(4, 100, &parts, &codes), 3u) << "an object without text blocks";
}

// The detail lines the details screens show for a light and a sounding, through the map's
// attribute query of the objects' keys.
TEST_F(ExtMap, DetailLinesOfALightAndASounding) {
    // The query runs in the map database's own context.
    mdb_init_glbl();
    Lbl lbl;
    Light light;
    light.code = 2;      // the light type
    light.value3 = 55;   // the period in tenths of a second
    light.value4 = 2000; // the leading angle in tenths of a degree
    light.rhythm_byte = true;
    // In tenths of a second, paired as {10, 20} and {5, 30}; the details line therefore reads
    // 1.0s, 2.0s, 0.5s, 3.0s.
    light.rhythm_first = {10, 5};
    light.rhythm_second = {20, 30};
    light.label[0] = lbl.labels.add("SECTOR LIGHT");
    open_points(lbl, {{point(0x01, 0), light.build()}, {point(0x03, 1), attr_value(2, 12)}});
    mdb_obj_key map{};
    // The details lookup finds the object by a key, and the key needs the map's own key from here.
    mdb_map_get_info(kFirst, &map);
    // Starts from an empty key so that fields not set here have defined values. The reference is
    // built the same way as the object id in read().
    const auto key = [&](unsigned index) {
        mdb_obj_key k;
        mdb_obj_key_empty(&k);
        k.map_key = map.map_key;
        k.type = 3;
        k.ref = std::uint32_t(built_.numbers.at(1)) << 16 | MDB_OBJ_EXT | index;
        return k;
    };
    const auto details = [&](unsigned index) {
        PLM_String text;
        CDP_FeatureDetails::GetDetails(key(index), &text);
        return std::string(text.GetBuffer());
    };
    // Taken from the table the screens use, with entry 2 for light.code = 2, so the test does not
    // depend on the wording.
    const std::string light_type = txt_get(cdp_detail_desc_get(2).table[2]);
    EXPECT_EQ(details(1), "Light Type: " + light_type +
                              "\nPeriod: 5.5s\nFlash Sequence:\n1.0s, 2.0s, 0.5s, 3.0s\n"
                              "Leading Angle: 200.0\xB0T\nNotes: SECTOR LIGHT\n");
    // 12 m: the heights and the depth in the user's unit.
    const std::string sounding = details(2);
    // 12 m is 39.37 ft, shown with one decimal. Only this line is looked for, since the sounding's
    // text holds other lines as well.
    EXPECT_NE(sounding.find("Depth: 39.4 ft"), std::string::npos) << sounding;
    // Releases what mdb_init_glbl set up. The checks in this test are EXPECTs, so a failed one
    // still gets here.
    mdb_ctx_release();
}

} // namespace
