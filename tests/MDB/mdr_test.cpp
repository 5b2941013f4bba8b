// The reader of a product's search index: the header and its derived widths, every section's
// records in the forms the writer makes and in the flag forms it does not (string offsets, name
// parts, packed and compact street values), the group search of the points by category, and
// refusals of records beyond their sections.

#include "MDB/mdb_fixture.h"
#include "MDB/mdb_mdr.h"
#include "mapimg/product.h"

#include <functional>

namespace mdb_test {
namespace {

class MdrRead : public MdbTest {
protected:
    void TearDown() override {
        mdb_mdr_close(&x_);
        MdbTest::TearDown();
    }
    // Opens the index built from `m`: the open's status.
    int open(const Mdr &m) {
        mdb_mdr_close(&x_);
        fil_sub_hdl *h = single("PRODUCT1.MDR", m.build());
        fil_sub_close(&h);
        return mdb_mdr_open(&x_, "2:PRODUCT1", nullptr, MDB_NO_MAP);
    }
    static Mdr with_maps(unsigned n) {
        Mdr m;
        std::vector<std::uint32_t> keys;
        for (unsigned i = 0; i < n; ++i)
            keys.push_back(100 + 10 * i);
        m.maps(keys);
        return m;
    }
    // A raw section: records of `size` bytes.
    static MdrSection raw(std::vector<std::uint8_t> bytes, std::uint16_t size,
                          std::uint32_t flags) {
        return MdrSection{Bytes(bytes.begin(), bytes.end()), size, flags};
    }
    mdb_mdr_ctx x_{};
};

// The header's edge cases: what each index makes of its descriptors.
TEST_F(MdrRead, HeaderEdges) {
    struct Case {
        const char *what;
        std::function<void(Mdr &)> make;
        std::function<void(const mdb_mdr_ctx &)> check;
    };
    const std::vector<Case> cases = {
        {"header 425: no section 29",
         [](Mdr &m) {
             m.header_len = 425;
             m.sections[29] = raw({1, 2}, 1, 0);
         },
         [](const mdb_mdr_ctx &x) { EXPECT_EQ(x.sect[29].count, 0u); }},
        {"header 426: section 29",
         [](Mdr &m) {
             m.sections[29] = raw({1, 2}, 1, 0);
         },
         [](const mdb_mdr_ctx &x) { EXPECT_EQ(x.sect[29].count, 2u); }},
        {"header below 29: no sort id, no section",
         [](Mdr &m) {
             m.header_len = 28;
             m.sort_id = 7;
         },
         [](const mdb_mdr_ctx &x) {
             EXPECT_EQ(x.sort_id, 0u);
             EXPECT_EQ(x.sect[1].count, 0u);
             std::uint32_t key = 1;
             EXPECT_EQ(mdb_mdr_rd_idx(&x, 1, &key), 1);
             EXPECT_EQ(key, 0u);
         }},
        {"255 maps: 1-byte map numbers", [](Mdr &m) { m = with_maps(255); },
         [](const mdb_mdr_ctx &x) { EXPECT_EQ(x.map_width, 1u); }},
        {"256 maps: 2-byte map numbers", [](Mdr &m) { m = with_maps(256); },
         [](const mdb_mdr_ctx &x) { EXPECT_EQ(x.map_width, 2u); }},
        {"no section 15: no string offsets", [](Mdr &m) { m.header_len = 222; },
         [](const mdb_mdr_ctx &x) { EXPECT_EQ(x.str_width, 0u); }},
        {"127 points: section 10 of 2 bytes", [](Mdr &m) { m.points(std::vector<MdrPoint>(127)); },
         [](const mdb_mdr_ctx &x) { EXPECT_EQ(x.s10_rec_size, 2u); }},
        {"128 points: section 10 of 3 bytes", [](Mdr &m) { m.points(std::vector<MdrPoint>(128)); },
         [](const mdb_mdr_ctx &x) { EXPECT_EQ(x.s10_rec_size, 3u); }},
        {"streets in further orders clear 0x4000",
         [](Mdr &m) {
             m.streets({{}});
             m.sections[7].flags |= 0x4000;
             m.sections[21] = raw({}, 4, 2 << 3);
         },
         [](const mdb_mdr_ctx &x) { EXPECT_EQ(x.sect[7].flags & 0x4000, 0u); }},
        {"0x4000 kept without them",
         [](Mdr &m) {
             m.streets({{}});
             m.sections[7].flags |= 0x4000;
             m.sections[21] = raw({}, 4, 0);
         },
         [](const mdb_mdr_ctx &x) { EXPECT_EQ(x.sect[7].flags & 0x4000, 0x4000u); }},
        {"record size 0: no records",
         [](Mdr &m) {
             m.sections[5] = raw({1, 2, 3, 4, 5, 6}, 0, 0);
         },
         [](const mdb_mdr_ctx &x) {
             mdb_mdr_k4 r;
             EXPECT_EQ(x.sect[5].count, 0u);
             EXPECT_EQ(mdb_mdr_rd_k4(&x, &r, 1), 1);
         }},
        {"a size beyond whole records counts the whole ones",
         [](Mdr &m) {
             m.sections[24] = raw({1, 0, 0, 5, 0, 0, 1, 0}, 6, 0);
         },
         [](const mdb_mdr_ctx &x) {
             mdb_mdr_s24 r;
             EXPECT_EQ(x.sect[24].count, 1u);
             EXPECT_EQ(mdb_mdr_rd_s24_rec(&x, &r, 1), 0);
             EXPECT_EQ(mdb_mdr_rd_s24_rec(&x, &r, 2), 1);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Mdr m = with_maps(1);
        m.sort_id = 0;
        c.make(m);
        ASSERT_EQ(open(m), 0);
        c.check(x_);
    }
}

// String sections of 0xFFFFFF and 0x1000000 bytes: 3- and 4-byte string offsets.
TEST_F(MdrRead, StringOffsetWidths) {
    for (const std::uint32_t size : {0xFFFFFFu, 0x1000000u}) {
        Mdr m = with_maps(1);
        m.sections[15].data.assign(size, 0);
        // One postal code with a string offset: map, local number, offset.
        m.sections[6] = raw({1, 9, 0x11, 0x22, 0x33, 0x44}, size > 0xFFFFFF ? 6 : 5, 0x4);
        ASSERT_EQ(open(m), 0);
        EXPECT_EQ(x_.str_width, size > 0xFFFFFF ? 4u : 3u);
        mdb_mdr_k17 r;
        ASSERT_EQ(mdb_mdr_rd_k17(&x_, &r, 1), 0);
        EXPECT_EQ(r.local, 9u);
        EXPECT_EQ(r.str, size > 0xFFFFFF ? 0x44332211u : 0x332211u);
    }
}

// Map keys by number and numbers by key; a key above every key probes nothing beyond the last.
TEST_F(MdrRead, MapNumbers) {
    ASSERT_EQ(open(with_maps(3)), 0);
    std::uint32_t n = 0, key = 0;
    EXPECT_EQ(mdb_mdr_map_find(&x_, 120, &n), 0);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(mdb_mdr_map_find(&x_, 121, &n), 3);
    EXPECT_EQ(n, 0xFFFFFFFFu);
    EXPECT_EQ(mdb_mdr_map_find(&x_, 0xFFFFFFFF, &n), 3);
    EXPECT_EQ(mdb_mdr_rd_idx(&x_, 2, &key), 0);
    EXPECT_EQ(key, 110u);
    EXPECT_EQ(mdb_mdr_rd_idx(&x_, 4, &key), 1);
    EXPECT_EQ(mdb_mdr_rd_idx(&x_, 0, &key), 1);
}

// The records the writer makes read back field by field.
TEST_F(MdrRead, WriterRecords) {
    Mdr m = with_maps(2);
    m.places({{2, 0x1234, 77, true, 5}, {1, 3, 0x3FFFFF, false, 0}}, 2);
    m.postcodes({{1, 0x10203}}, 3);
    m.streets({{2, 0x12345, true}, {1, 9, false}});
    m.points({{2, 0x020301, 44, 6}, {1, 0x000105, 45, 0}});
    m.regions({{1, 3, 2, 50}});
    m.countries({{2, 1, 60}, {1, 2, 61}});
    m.list(25, {1}).list(26, {1}).list(27, {1});
    m.region_list({{1, 1, 0}});
    m.country_list({{2, 1, 1}, {1, 0, 0}});
    ASSERT_EQ(open(m), 0);

    mdb_mdr_k4 p;
    ASSERT_EQ(mdb_mdr_rd_k4(&x_, &p, 1), 0);
    EXPECT_EQ(p.map, 2u);
    EXPECT_EQ(p.local, 0x1234u);
    EXPECT_EQ(p.label & 0x3FFFFF, 77u);
    EXPECT_TRUE(p.label & 0x800000) << "the run mark stays in the reference";
    EXPECT_EQ(p.value, 5u);
    EXPECT_EQ(p.str, 0xFFFFFFFFu);
    ASSERT_EQ(mdb_mdr_rd_k4(&x_, &p, 2), 0);
    EXPECT_EQ(p.label, 0x3FFFFFu);
    EXPECT_EQ(mdb_mdr_rd_k4(&x_, &p, 3), 1);

    mdb_mdr_k17 c;
    ASSERT_EQ(mdb_mdr_rd_k17(&x_, &c, 1), 0);
    EXPECT_EQ(c.local, 0x10203u);

    mdb_mdr_street s;
    ASSERT_EQ(mdb_mdr_rd_k23(&x_, &s, 1), 0);
    EXPECT_EQ(s.map, 2u);
    EXPECT_EQ(s.label, 0x812345u);
    EXPECT_EQ(s.str, 0xFFFFFFFFu);

    mdb_mdr_s11 pt;
    ASSERT_EQ(mdb_mdr_rd_s11_rec(&x_, &pt, 1), 0);
    EXPECT_EQ(pt.map, 2u);
    EXPECT_EQ(pt.obj, 0x0203u << 16 | 1u);
    EXPECT_EQ(pt.label, 44u);
    EXPECT_EQ(pt.value, 6u);

    mdb_mdr_s23 r;
    ASSERT_EQ(mdb_mdr_rd_s23_rec(&x_, &r, 1), 0);
    EXPECT_EQ(r.map, 1u);
    EXPECT_EQ(r.first, 3u);
    EXPECT_EQ(r.second, 2u);
    EXPECT_EQ(r.label, 50u);
    mdb_mdr_s24 k;
    ASSERT_EQ(mdb_mdr_rd_s24_rec(&x_, &k, 2), 0);
    EXPECT_EQ(k.map, 1u);
    EXPECT_EQ(k.value, 2u);
    EXPECT_EQ(k.label, 61u);

    mdb_mdr_s28 rl;
    ASSERT_EQ(mdb_mdr_rd_s28_rec(&x_, &rl, 1), 0);
    EXPECT_EQ(rl.region, 1u);
    EXPECT_EQ(rl.value, 1u);
    mdb_mdr_s29 cl;
    ASSERT_EQ(mdb_mdr_rd_s29_rec(&x_, &cl, 1), 0);
    EXPECT_EQ(cl.country, 2u);
    EXPECT_EQ(cl.value, 1u);
    EXPECT_EQ(cl.s26, 1u);
    ASSERT_EQ(mdb_mdr_rd_s29_rec(&x_, &cl, 2), 0);
    EXPECT_EQ(cl.s26, 0u);
    std::uint32_t v = 0;
    EXPECT_EQ(mdb_mdr_rd_s26_rec(&x_, 1, &v), 0);
    EXPECT_EQ(v, 1u);
    EXPECT_EQ(mdb_mdr_rd_s25_rec(&x_, 2, &v), 1);
}

// Flag forms the compiler does not write: string offsets, name parts and packed values of
// streets, compact streets, point values, and the string sections' readers.
TEST_F(MdrRead, FlagForms) {
    Mdr m = with_maps(1);
    m.sections[15].data.assign(16, 0);
    // Section 5 with a string offset and a section-20 number: map, local (1), label, str, s20.
    m.sections[5] = raw({1, 4, 7, 0, 0, 0xAA, 0xBB, 0xCC, 2}, 9, 0x8 | 0x100);
    // Section 7: map, label, str, name parts, a 2-byte value with a 3-bit group value.
    // v = 0b10'101'1: group start, group value 5, further 2.
    m.sections[7] = raw({1, 8, 0, 0, 1, 2, 3, 4, 0x2B, 0}, 10, 0x1 | 0x20 | 2 << 6 | 3 << 9);
    // Section 11: map, object, label, a 3-byte value, str.
    m.sections[11] = raw({1, 5, 2, 0, 9, 0, 0, 1, 2, 3, 7, 8, 9}, 13, 0x1 | 1 << 2 | 0x2);
    m.sections[13] = raw({1, 1, 0, 2, 0, 5, 6, 7}, 8, 0);
    m.sections[14] = raw({1, 3, 0, 5, 6, 7}, 6, 0);
    // Section 20 compact with both marks: v = 0b111 gives marks 0b101 and value 1.
    m.sections[20] = raw({0x07, 0x0C}, 1, 0x800 | 0x8000 | 0x10000);
    // Section 21 full: map, label, str, parts, a 1-byte value with a 2-bit group value.
    m.sections[21] = raw({1, 3, 0, 0, 4, 0, 0, 2, 0x0F}, 9, 0x1 | 0x4 | 1 << 3 | 2 << 6);
    // Section 22 compact with its first mark only.
    m.sections[22] = raw({0x05, 0}, 2, 0x1000 | 0x10000);
    ASSERT_EQ(open(m), 0);
    ASSERT_EQ(x_.str_width, 3u);

    mdb_mdr_k4 p;
    ASSERT_EQ(mdb_mdr_rd_k4(&x_, &p, 1), 0);
    EXPECT_EQ(p.str, 0xCCBBAAu);
    EXPECT_EQ(p.s20, 2u);
    mdb_mdr_street s;
    ASSERT_EQ(mdb_mdr_rd_k23(&x_, &s, 1), 0);
    EXPECT_EQ(s.str, 0x030201u);
    EXPECT_EQ(s.parts, 4u);
    EXPECT_EQ(s.group_start, 1u);
    EXPECT_EQ(s.group_value, 5u);
    EXPECT_EQ(s.further, 2u);
    mdb_mdr_s11 pt;
    ASSERT_EQ(mdb_mdr_rd_s11_rec(&x_, &pt, 1), 0);
    EXPECT_EQ(pt.obj, 2u << 16 | 5u);
    EXPECT_EQ(pt.label, 9u);
    EXPECT_EQ(pt.value, 0x030201u);
    EXPECT_EQ(pt.str, 0x090807u);
    mdb_mdr_s13 a;
    ASSERT_EQ(mdb_mdr_rd_s13_rec(&x_, &a, 1), 0);
    EXPECT_EQ(a.first, 1u);
    EXPECT_EQ(a.second, 2u);
    EXPECT_EQ(a.str, 0x070605u);
    mdb_mdr_s14 b;
    ASSERT_EQ(mdb_mdr_rd_s14_rec(&x_, &b, 1), 0);
    EXPECT_EQ(b.value, 3u);
    EXPECT_EQ(b.str, 0x070605u);
    ASSERT_EQ(mdb_mdr_rd_sub1(&x_, &s, 1), 0);
    EXPECT_EQ(s.compact_marks, 0b101u);
    EXPECT_EQ(s.compact, 1u);
    EXPECT_EQ(s.str, 0u);
    EXPECT_EQ(s.map, 0u);
    ASSERT_EQ(mdb_mdr_rd_sub1(&x_, &s, 2), 0);
    EXPECT_EQ(s.compact_marks, 0u);
    EXPECT_EQ(s.compact, 3u);
    ASSERT_EQ(mdb_mdr_rd_sub2(&x_, &s, 1), 0);
    EXPECT_EQ(s.label, 3u);
    EXPECT_EQ(s.str, 4u);
    EXPECT_EQ(s.parts, 2u);
    EXPECT_EQ(s.group_start, 1u);
    EXPECT_EQ(s.group_value, 3u);
    EXPECT_EQ(s.further, 1u);
    ASSERT_EQ(mdb_mdr_rd_sub3(&x_, &s, 1), 0);
    EXPECT_EQ(s.compact_marks, 1u);
    EXPECT_EQ(s.compact, 2u);
    // A record shorter than its flags' fields.
    m.sections[14] = raw({1, 3, 0}, 3, 0);
    ASSERT_EQ(open(m), 0);
    EXPECT_EQ(mdb_mdr_rd_s14_rec(&x_, &b, 1), 1);
}

// Points filed by category: the group and subgroup of each, the last record of the last group
// included; numbers outside section 11 and groups pointing past section 10.
TEST_F(MdrRead, PointGroups) {
    Mdr m = with_maps(1);
    m.points(std::vector<MdrPoint>(5));
    m.categories({{2, {{1, {3, true}}, {4, {4, false}}}},
                  {5, {{0, {1, true}}}},
                  {9, {{7, {2, true}}, {8, {5, false}}}}});
    ASSERT_EQ(open(m), 0);
    struct Want {
        std::uint32_t point;
        int status;
        std::uint8_t group, subgroup;
        std::uint32_t s10;
    };
    for (const Want &w :
         {Want{3, 0, 2, 1, 1}, Want{4, 0, 2, 4, 2}, Want{1, 0, 5, 0, 3}, Want{2, 0, 9, 7, 4},
          Want{5, 0, 9, 8, 5}, Want{0, 1, 0, 0, 0}, Want{6, 1, 0, 0, 0}}) {
        SCOPED_TRACE(w.point);
        std::uint8_t g = 0xFF, sg = 0xFF;
        std::uint32_t at = 0xFF;
        EXPECT_EQ(mdb_mdr_s9_find(&x_, w.point, &g, &sg, &at), w.status);
        EXPECT_EQ(g, w.group);
        EXPECT_EQ(sg, w.subgroup);
        EXPECT_EQ(at, w.s10);
    }
    mdb_mdr_s10 r;
    ASSERT_EQ(mdb_mdr_rd_s10_rec(&x_, &r, 1), 0);
    EXPECT_EQ(r.value, 0x80u | 3u) << "the run mark in the top bit";
    EXPECT_EQ(mdb_mdr_rd_s10_rec(&x_, &r, 6), 1);
    // A group whose start lies past section 10, and a section 10 shorter than the points: what
    // is not there is not found, and nothing is read beyond the section.
    m.sections[9].data[1] = 9;
    m.sections[10].data.resize(4);
    ASSERT_EQ(open(m), 0);
    std::uint8_t g = 0, sg = 0;
    std::uint32_t at = 0;
    EXPECT_EQ(mdb_mdr_s9_find(&x_, 3, &g, &sg, &at), 3);
    EXPECT_EQ(mdb_mdr_s9_find(&x_, 4, &g, &sg, &at), 3);
    EXPECT_EQ(x_.sect[10].count, 2u);
}

} // namespace
} // namespace mdb_test
