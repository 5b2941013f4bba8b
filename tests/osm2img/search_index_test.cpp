// The product's search index: the writer's records read back by the tests' own decoder at the
// widths each count gives, values a field cannot hold refused; and the index of each compiled
// product decoded section by section against the maps it points into (their label subfiles,
// sorted road lists and point indexes) and the device's collation.

#include "MDB/mdb_rgn.h"
#include "MDB/mdb_srt.h"
#include "mapimg/product.h"
#include "osm2img_fixture.h"
#include "osm_xml.h"
#include "support/idxdec/idxdec.h"
#include "support/osmref/osmref.h"

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>

namespace {

using namespace osm2img_test;
namespace idx = tessel::test::idxdec;
using tessel::mapimg::Mdr;

// Gives n distinct, rising map keys from 1000. Records name a map by its place in this list,
// counted from 1, so with keys(3) the map number 2 means key 1001.
std::vector<std::uint32_t> keys(std::uint32_t n) {
    std::vector<std::uint32_t> k;
    for (std::uint32_t i = 0; i < n; ++i)
        k.push_back(1000 + i);
    return k;
}

TEST(IndexWriter, FieldWidthsFollowTheCounts) {
    // Map numbers take the bytes section 1's count needs; section 10's record the bytes twice
    // section 11's count needs, behind its subtype byte.
    struct Case {
        // maps decides the width of a map number and points the width of a section 10 record; the
        // last two members are the widths the decoder should find.
        std::uint32_t maps, points;
        unsigned map_width, s10_rec;
    };
    // The pairs sit on both sides of a byte's limit. 255 maps fit one byte and 256 need two. For
    // section 10, twice 127 is 254 and fits one byte, which with the subtype makes 2; twice 128 is
    // 256 and needs two, which makes 3.
    for (const Case c : {Case{255, 127, 1, 2}, Case{256, 128, 2, 3}, Case{1, 1, 1, 2}}) {
        SCOPED_TRACE(c.maps);
        Mdr m;
        m.maps(keys(c.maps));
        // The first record carries the last map number and the largest label of 22 bits, so a
        // field cut short shows at once. The place number 300 needs the 2 bytes asked for, as
        // 70000 needs 3 in the next call.
        m.places({{c.maps, 300, 0x3FFFFF, true, 0x4001}, {1, 2, 5, false, 7}}, 2);
        m.postcodes({{c.maps, 70000}}, 3);
        m.streets({{c.maps, 0x12345, true}, {1, 9, false}});
        std::vector<tessel::mapimg::MdrPoint> pts;
        Mdr::CategoryGroup food{2, {}}, fuel{3, {}};
        Mdr::TypeGroup t{0x4540, {}};
        // Odd points go to one category and even ones to the other, each in rising order. The run
        // mark is set for points 1 and 2 because they are the first of their groups, while the
        // single type group has its mark on point 1 alone.
        for (std::uint32_t p = 1; p <= c.points; ++p) {
            pts.push_back({c.maps, p << 8 | 1, p, static_cast<std::uint16_t>(p)});
            (p % 2 ? food : fuel).points.push_back({static_cast<std::uint8_t>(p % 32), {p, p < 3}});
            t.points.push_back({p, p == 1});
        }
        m.points(pts);
        m.categories({food, fuel});
        m.type_groups({t});
        // The two buckets start at records 1 and 2 of the two streets written above; a start of 3
        // would lie past section 7 and be refused. Prefixes may be shorter than the 3 bytes
        // reserved for them.
        m.buckets(8, {{"A", 1}, {"BC", 2}}, 3);
        const idx::MdrIndex x = idx::mdr_index(m.build());
        EXPECT_EQ(x.map_width, c.map_width);
        EXPECT_EQ(x.s10_rec, c.s10_rec);
        EXPECT_EQ(x.maps, keys(c.maps));
        ASSERT_EQ(x.places.size(), 2u);
        const auto &p = x.places[0];
        // std::tie makes one tuple of the decoded fields, so a mismatch prints the whole record,
        // and a value that slid into the neighbouring field is easy to recognise.
        EXPECT_EQ(std::tie(p.map, p.local, p.label, p.run, p.city),
                  std::make_tuple(c.maps, 300u, 0x3FFFFFu, true, 0x4001u));
        EXPECT_FALSE(x.places[1].run);
        ASSERT_EQ(x.postcodes.size(), 1u);
        EXPECT_EQ(x.postcodes[0].local, 70000u);
        ASSERT_EQ(x.streets.size(), 2u);
        EXPECT_EQ(x.streets[0].label, 0x12345u);
        EXPECT_TRUE(x.streets[0].run);
        EXPECT_FALSE(x.streets[1].run);
        ASSERT_EQ(x.points.size(), c.points);
        EXPECT_EQ(x.points.back().obj_ref, c.points << 8 | 1);
        EXPECT_EQ(x.points.back().city, c.points);
        // Groups start where the one before ends; every point filed once.
        ASSERT_EQ(x.by_category.size(), c.points);
        EXPECT_EQ(x.categories.front().key, 2u);
        EXPECT_EQ(x.categories.front().first, 1u);
        // With 127 points the first category holds the 64 odd ones, so the second starts at 65.
        // With a single point the second category is empty and its start is left unchecked.
        if (c.points > 1) {
            EXPECT_EQ(x.categories.back().first, 1 + food.points.size());
        }
        // The last record filed belongs to the even points, so it is the largest even number: 126
        // of 127 points, 128 of 128. With one point there is no even number and the last record is
        // point 1.
        EXPECT_EQ(x.by_category.back().point, c.points == 1  ? 1
                                              : c.points % 2 ? c.points - 1
                                                             : c.points);
        EXPECT_TRUE(x.by_category[0].run);
        ASSERT_EQ(x.types.size(), 1u);
        EXPECT_EQ(x.types[0].key, 0x4540u);
        EXPECT_EQ(x.by_type.back().point, c.points);
        ASSERT_EQ(x.street_buckets.size(), 2u);
        // The prefix comes back as the two letters given, without whatever fills the third byte of
        // the field.
        EXPECT_EQ(x.street_buckets[1].prefix, "BC");
        EXPECT_EQ(x.street_buckets[1].first, 2u);
    }
}

// Writes small lists by hand, so that the numbers linking one section to the next can be followed,
// and reads them back. Record numbers and list starts both count from 1.
TEST(IndexWriter, RegionAndCountryListsRoundTrip) {
    Mdr m;
    m.maps(keys(2));
    // Places 1 and 2 are one run, the same label in two maps, and place 3 starts another. Lists 25
    // and 27 below therefore name places by 1 and 3, the first records of the runs, and not by 2.
    m.places({{1, 1, 10, true, 1}, {2, 1, 10, false, 1}, {1, 2, 20, true, 2}}, 1);
    m.regions({{1, 1, 1, 30}, {2, 1, 1, 30}, {1, 2, 1, 40}});
    m.countries({{1, 1, 50}, {2, 1, 50}});
    m.list(25, {1, 3}).list(26, {1, 2}).list(27, {3, 1});
    // An entry holds a record number, a start in the place list and a start in the region list.
    // The second entry is region record 3 with its places from entry 2 of list 27, which is place
    // 1.
    m.region_list({{1, 1, 0}, {3, 2, 0}});
    m.country_list({{1, 1, 1}});
    const idx::MdrIndex x = idx::mdr_index(m.build());
    ASSERT_EQ(x.regions.size(), 3u);
    EXPECT_EQ(
        std::tie(x.regions[2].map, x.regions[2].region, x.regions[2].country, x.regions[2].label),
        std::make_tuple(1u, 2u, 1u, 40u));
    ASSERT_EQ(x.countries.size(), 2u);
    EXPECT_EQ(x.countries[1].map, 2u);
    EXPECT_EQ(x.s25, (std::vector<std::uint32_t>{1, 3}));
    EXPECT_EQ(x.s26, (std::vector<std::uint32_t>{1, 2}));
    EXPECT_EQ(x.s27, (std::vector<std::uint32_t>{3, 1}));
    ASSERT_EQ(x.region_list.size(), 2u);
    EXPECT_EQ(x.region_list[1].record, 3u);
    EXPECT_EQ(x.region_list[1].places, 2u);
    // The decoder tells a field that the record does not have (kNone) from a field that holds 0,
    // so this proves that no bytes were spent on it.
    EXPECT_EQ(x.region_list[1].regions, idx::kNone) << "regions hold no region list";
    ASSERT_EQ(x.country_list.size(), 1u);
    EXPECT_EQ(
        std::tie(x.country_list[0].record, x.country_list[0].places, x.country_list[0].regions),
        std::make_tuple(1u, 1u, 1u));
    // A restriction needs the list flag of its section.
    EXPECT_EQ(x.sect[28].flags & 0x4, 0x4u);
    // Countries start both a place list and a region list, so two bits are looked for here and one
    // in section 28.
    EXPECT_EQ(x.sect[29].flags & 0xC, 0xCu);
}

// Each chain is valid up to the one value its text names. As any exception counts as a refusal, an
// earlier call that threw by mistake would make a case pass without testing its rule, so keep the
// lead-in calls correct when adding one.
TEST(IndexWriter, RefusesWhatAFieldCannotHold) {
    const auto with_maps = [](std::uint32_t n) {
        Mdr m;
        m.maps(keys(n));
        return m;
    };
    struct Case {
        const char *what;
        // The calls are kept in a function so that they run inside EXPECT_ANY_THROW further down;
        // run while the table is built, the first refusal would end the test.
        std::function<void()> write;
    };
    const Case cases[] = {
        {"records before the map list",
         [] {
             // Without a map list there is no count to size the map numbers by, nor anything to
             // check them against.
             Mdr().streets({{1, 1, true}});
         }},
        {"map number 0",
         [&] {
             with_maps(2).streets({{0, 1, true}});
         }},
        {"map past the list",
         [&] {
             with_maps(2).streets({{3, 1, true}});
         }},
        {"label of 23 bits",
         [&] {
             // 1 << 22 is 0x400000, one more than the largest label 0x3FFFFF that the width test
             // writes successfully.
             with_maps(1).streets({{1, 1u << 22, true}});
         }},
        {"city reference of 16 bits",
         [&] {
             // 0x8000 is the first value that needs a sixteenth bit; 0x4001 is accepted in the
             // tests above.
             with_maps(1).places({{1, 1, 1, true, 0x8000}}, 1);
         }},
        {"place number wider than its field",
         [&] {
             with_maps(1).places({{1, 256}}, 1);
         }},
        {"field width 5",
         [&] {
             with_maps(1).postcodes({{1, 1}}, 5);
         }},
        {"bucket prefix too long",
         [&] {
             with_maps(1).streets({{1, 1, true}}).buckets(8, {{"ABCD", 1}}, 3);
         }},
        {"bucket past its section",
         [&] {
             with_maps(1).streets({{1, 1, true}}).buckets(8, {{"A", 2}}, 3);
         }},
        {"categories out of order",
         [&] {
             // Each group is correct in itself and each point is filed once, so the falling keys 3
             // and 2 are all there is to refuse.
             with_maps(1)
                 .points({{1, 1, 1}, {1, 2, 2}})
                 .categories({{3, {{0, {1, true}}}}, {2, {{0, {2, true}}}}});
         }},
        {"a point filed twice",
         [&] {
             // Point 2 is filed as well, so no point is missing: the refusal has to come from
             // point 1 appearing twice, even though its two records differ in the run mark.
             with_maps(1)
                 .points({{1, 1, 1}, {1, 2, 2}})
                 .categories({{2, {{0, {1, true}}, {0, {1, false}}, {0, {2, true}}}}});
         }},
        {"a point past section 11",
         [&] {
             with_maps(1).points({{1, 1, 1}}).type_groups({{0x4540, {{2, true}}}});
         }},
        {"a region entry of no region",
         [&] {
             with_maps(1).region_list({{1, 0, 0}});
         }},
        {"a list start past its list",
         [&] {
             // The region exists and list 27 has one entry, so the start 2 is the single wrong
             // number.
             with_maps(1).regions({{1, 1, 1, 1}}).list(27, {1}).region_list({{1, 2, 0}});
         }},
        {"a P wider than its bits",
         [&] {
             // Three bits hold values up to 7, so a P of 8 is the smallest that does not fit.
             with_maps(1).streets({{1, 1, true, 0, 0, true, 8}}, {.packed = 1, .p_bits = 3});
         }},
        {"a Q wider than its bits",
         [&] {
             // A packed byte with 3 bits of P and the group mark leaves 8 - 3 - 1 = 4 bits for Q,
             // whose largest value is 15, so 16 is refused.
             with_maps(1).streets({{1, 1, true, 0, 0, true, 0, 16}}, {.packed = 1, .p_bits = 3});
         }},
        {"a packed field of 5 bytes",
         [&] {
             with_maps(1).streets({{1, 1}}, {.packed = 5});
         }},
        {"P leaving no room for the group mark",
         [&] {
             // P may take at most one bit less than the packed field has, because the group mark
             // needs a bit of its own: 8 bits of P fill the byte completely.
             with_maps(1).streets({{1, 1}}, {.packed = 1, .p_bits = 8});
         }},
        {"section 7 compact",
         [&] {
             with_maps(1).streets({{1, 1}}, {.compact = true});
         }},
        {"streets in section 19",
         [&] {
             with_maps(1).street_groups(19, {{1, 1}});
         }},
        {"prefix table 8",
         [&] {
             // The table number is read back from three bits of the section's flags, so 7 is the
             // highest that can be named.
             with_maps(1).streets({{1, 1}}, {.table = 8});
         }},
        {"a place's streets past section 20",
         [&] {
             // Section 20 holds a single street and the place claims its streets start at record
             // 2. Section 20 is written first, so its length is known when the places are given.
             with_maps(1)
                 .street_groups(20, {{1, 1}})
                 .places({{1, 1, 1, true, 0, 0, 2}}, 1, {.streets = true});
         }},
        {"a string offset past section 15",
         [&] {
             // A section of 4 bytes has the offsets 0 to 3, so 4 is the first one outside it.
             with_maps(1).strings(Bytes(4, 0)).postcodes({{1, 1, 4}}, 1, true);
         }},
        {"a city reference of 5 bytes",
         [&] {
             with_maps(1).points({{1, 1, 1}}, {.city_width = 5});
         }},
        {"a city reference wider than its 2 bytes",
         [&] {
             with_maps(1).points({{1, 1, 1, 0x10000}});
         }},
        {"a prefix of 17 bytes",
         [&] {
             // 16 bytes is the longest prefix the table test writes, so this is one byte more.
             with_maps(1).prefix_tables({{17, 1, {{"A", 1}}}});
         }},
        {"a prefix table without entries",
         [&] {
             with_maps(1).prefix_tables({{3, 1, {}}});
         }},
        {"a prefix past its list",
         [&] {
             // The second number is the length of the list that the table serves: one record, so
             // no prefix can start at record 2.
             with_maps(1).prefix_tables({{3, 1, {{"A", 2}}}});
         }},
        {"a span of 4 bytes",
         [&] {
             with_maps(1).regions({{1, 1, 1, 1}}).region_list({{1}}, {.span_bytes = 4});
         }},
        {"a span wider than its bytes",
         [&] {
             // 256 is the first span that one byte cannot hold. The width of 4 bytes in the case
             // before is refused whatever the value.
             with_maps(1)
                 .regions({{1, 1, 1, 1}})
                 .region_list({{1, 0, 0, 0, 0, 256}}, {.span_bytes = 1});
         }},
    };
    for (const Case &c : cases)
        EXPECT_ANY_THROW(c.write()) << c.what;
}

// The other tests trust the decoder to notice faulty bytes, so it is given some here. The unharmed
// index is decoded first; otherwise a decoder that refused everything would pass.
TEST(IndexWriter, DecoderRefusesDamage) {
    Mdr m;
    m.maps(keys(3)).streets({{1, 1, true}, {2, 2, false}});
    const Bytes good = m.build();
    EXPECT_NO_THROW(idx::mdr_index(good));
    Bytes bad_type = good;
    bad_type[2] = 'X';
    EXPECT_THROW(idx::mdr_index(bad_type), idx::DecodeError);
    // Section 7 is the last data written, so dropping one byte makes the length that its header
    // states reach beyond the end of the subfile.
    Bytes cut(good.begin(), good.end() - 1);
    EXPECT_THROW(idx::mdr_index(cut), idx::DecodeError) << "section 7 past the subfile";
}

TEST(IndexWriter, StreetFormsOfEverySectionRoundTrip) {
    using tessel::mapimg::MdrStreet;
    using tessel::mapimg::MdrStreetForm;
    // Each case a form written to one street section with three records; the records' fields
    // that the form holds read back.
    struct Case {
        // section is 7 for the main street list or 20 to 22 for the grouped ones. street_groups
        // writes all four, so one loop can serve every case.
        const char *what;
        unsigned section;
        MdrStreetForm form;
    };
    // Starts from the default form and changes only what the case is about. This lets the table
    // below be written as single expressions, where designated initialisers could not chain
    // assignments such as compact = compact_run = true.
    const auto form = [](auto &&set) {
        MdrStreetForm f;
        set(f);
        return f;
    };
    const Case cases[] = {
        {"plain runs", 7, {}},
        {"no run marks", 20, form([](MdrStreetForm &f) { f.runs = false; })},
        {"strings, parts, 1-byte packed with 3 bits of P", 7, form([](MdrStreetForm &f) {
             f.strings = f.parts = true;
             f.packed = 1;
             f.p_bits = 3;
             f.table = 7;
         })},
        {"4-byte packed with 31 bits of P", 21, form([](MdrStreetForm &f) {
             // 31 bits of P and the group mark use up all 32 bits, so Q has none and must read
             // back as 0. The next case is the opposite end: no P, and 31 bits of Q.
             f.packed = 4;
             f.p_bits = 31;
             f.table = 5;
         })},
        {"4-byte packed with no P", 22, form([](MdrStreetForm &f) {
             f.packed = 4;
             f.parts = true;
         })},
        {"2-byte packed, not for variants", 7, form([](MdrStreetForm &f) {
             f.packed = 2;
             f.p_bits = 7;
             f.no_variants = true;
         })},
        {"compact, both marks", 20,
         form([](MdrStreetForm &f) { f.compact = f.compact_run = f.compact_group = true; })},
        {"compact, group mark only", 21,
         form([](MdrStreetForm &f) { f.compact = f.compact_group = true; })},
        {"compact, no marks", 22, form([](MdrStreetForm &f) { f.compact = true; })},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const MdrStreetForm &f = c.form;
        // What the packed field has left after P and the group mark: 1 byte with 3 bits of P
        // leaves 4, 2 bytes with 7 leave 8. Without a packed field it is 0, which also avoids an
        // underflow of the unsigned subtraction.
        const unsigned q_bits = f.packed ? 8 * f.packed - f.p_bits - 1 : 0;
        // The largest value a field of so many bits can hold, such as 15 for 4 bits. Shifting a
        // 32-bit number by 32 is undefined in C++, hence the separate branch for full width.
        const auto top = [](unsigned bits) {
            return bits == 0 ? 0u : bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
        };
        std::vector<MdrStreet> in(3);
        // The first record fills P, Q, the label and the compact value to their limits, so a bit
        // that spills into a neighbour changes another field. The second is nearly all zeros,
        // which would show bits left over from the first.
        in[0] = {1, 0x3FFFFF, true, 5, 4, true, top(f.p_bits), top(q_bits), 0x3FFFFF};
        in[1] = {300, 7, false, 0, 0, false, 0, 0, 0};
        // P is 1 only where the form has bits for it, since a value that does not fit is refused
        // by the writer.
        in[2] = {2, 9, true, 1, 255, true, f.p_bits ? 1u : 0u, 0, 1};
        Mdr m;
        // 300 maps make the map number two bytes wide, and the ten bytes of strings are there so
        // that the offsets 5 and 1 used by the records lie within section 15.
        m.maps(keys(300)).strings(Bytes(10, 0));
        m.street_groups(c.section, in, f);
        const idx::MdrIndex x = idx::mdr_index(m.build());
        // The decoder keeps section 7 apart and puts sections 20, 21 and 22 at positions 0, 1 and
        // 2.
        const auto &out = c.section == 7 ? x.streets : x.grouped[c.section - 20];
        ASSERT_EQ(out.size(), in.size());
        for (std::size_t i = 0; i < in.size(); ++i) {
            SCOPED_TRACE(i);
            const idx::MdrIndex::Street &t = out[i];
            // A compact record is one number with up to two marks. Map and label are not compared
            // for it, and a mark that the form leaves out must read as false even where the input
            // record sets it.
            if (f.compact) {
                EXPECT_EQ(t.compact, in[i].compact);
                EXPECT_EQ(t.run, f.compact_run && in[i].run_start);
                EXPECT_EQ(t.group, f.compact_group && in[i].group_start);
                continue;
            }
            EXPECT_EQ(t.map, in[i].map);
            EXPECT_EQ(t.label, in[i].label);
            EXPECT_EQ(t.run, f.runs && in[i].run_start);
            // Fields that the form leaves out have to come back as kNone, not as 0: the input
            // holds nonzero strings and parts in the first record, so they would be noticed if
            // they were written.
            EXPECT_EQ(t.str, f.strings ? in[i].str : idx::kNone);
            EXPECT_EQ(t.parts, f.parts ? in[i].parts : idx::kNone);
            // Group mark, P and Q share the packed field, so they exist together or not at all.
            if (f.packed) {
                EXPECT_EQ(t.group, in[i].group_start);
                EXPECT_EQ(t.p, in[i].p);
                EXPECT_EQ(t.q, in[i].q);
            } else {
                EXPECT_EQ(t.packed, idx::kNone);
            }
        }
        // The flags name the prefix table where the section keeps its number.
        const unsigned table_at = c.section == 7 ? 2 : c.section == 20 ? 12 : 13;
        // The three bits sit at another position in each kind of section: from bit 2 in section 7,
        // bit 12 in section 20 and bit 13 in sections 21 and 22. A form without a table must give
        // 0 there.
        EXPECT_EQ((x.sect[c.section].flags >> table_at) & 7, f.table);
    }
    // The edge the readers name: both marks and a value of 1 make the bits 0b111.
    Mdr m;
    m.maps(keys(1)).street_groups(
        20, {{1, 0, true, 0, 0, true, 0, 0, 1}},
        form([](MdrStreetForm &f) { f.compact = f.compact_run = f.compact_group = true; }));
    const Bytes b = m.build();
    const idx::MdrIndex x = idx::mdr_index(b);
    // The value 1 and two marks need three bits, so one byte is enough and the whole record can be
    // compared with a single number.
    ASSERT_EQ(x.sect[20].rec, 1u);
    EXPECT_EQ(b[x.sect[20].at], 0b111);
    // The flags are compared as a whole instead of through a mask, so besides the three expected
    // bits this also demands that no other is set, the prefix table number included.
    EXPECT_EQ(x.sect[20].flags, 0x800u | 0x8000u | 0x10000u);
}

// Writes a string offset into places, postal codes, streets, points, names and both lists, because
// they all have to agree on the one width that section 15 sets.
TEST(IndexWriter, StringOffsetsTakeTheWidthOfSection15) {
    using tessel::mapimg::MdrListForm;
    using tessel::mapimg::MdrPlaceForm;
    using tessel::mapimg::MdrPointForm;
    // 3-byte offsets up to a section of 0xFFFFFF bytes, 4-byte beyond; none without the
    // section's descriptor in the header.
    struct Case {
        std::size_t strings;
        std::uint16_t header_len;
        unsigned width;
    };
    // The middle case shows what decides: its last offset is 0xFFFFFF, which would still fit 3
    // bytes, yet 4 are used because the length of the section, 0x1000000, does not fit.
    for (const Case c : {Case{0xFFFFFF, 426, 3}, Case{0x1000000, 426, 4}, Case{16, 231, 0}}) {
        SCOPED_TRACE(c.strings);
        Mdr m;
        m.header_len = c.header_len;
        m.maps(keys(2)).strings(Bytes(c.strings, 0));
        const std::uint32_t last = static_cast<std::uint32_t>(c.strings - 1);
        // With the short header there is no section 15 to point into. The forms below still ask
        // for strings, but the decoder finds no bytes for them and gives 0, so 0 is what has to be
        // expected.
        const std::uint32_t str = c.width ? last : 0;
        MdrPlaceForm pf;
        pf.strings = pf.streets = true;
        pf.table = 3;
        // These two streets come before the places because the first place starts its streets at
        // record 2. The second place has 0, which means no streets.
        m.street_groups(20, {{1, 4}, {2, 5, false}});
        m.places({{2, 1, 10, true, 0x4001, str, 2}, {1, 2, 11, false, 0, 0, 0}}, 1, pf);
        m.postcodes({{1, 1, str}}, 1, true);
        m.streets({{2, 3, true, str}}, {.strings = true});
        // Every round writes the points again on the same Mdr. The later call replaces the earlier
        // one, which is why exactly one point is expected each time and not a growing number.
        for (const unsigned w : {0u, 2u, 3u, 4u}) {
            MdrPointForm f;
            f.city_width = w;
            f.strings = true;
            f.place_records = w != 0;
            // The object reference 0x10203 takes three bytes and the city 0xFF00 fills two, the
            // narrowest width tried. At width 0 the city has to be 0, as the record has no place
            // to keep it.
            m.points({{1, 0x10203, 6, w ? 0xFF00u : 0u, str}}, f);
            m.categories({{1, {{0, {1, true}}}}});
            const idx::MdrIndex x = idx::mdr_index(m.build());
            ASSERT_EQ(x.points.size(), 1u);
            EXPECT_EQ(x.points[0].obj_ref, 0x10203u);
            EXPECT_EQ(x.points[0].label, 6u);
            EXPECT_EQ(x.points[0].city, w ? 0xFF00u : idx::kNone);
            EXPECT_EQ(x.points[0].str, str);
            // The flag follows place_records, which is off exactly when the record has no city
            // field.
            EXPECT_EQ(x.sect[11].flags & 0x10, w ? 0x10u : 0u);
        }
        m.city_names({{1, 3, 2, str}}).region_names({{2, 2, str}});
        m.regions({{1, 1, 1, 1}}).countries({{1, 1, 2}});
        // Sections 21 and 22 are filled before the lists that start in them. The country entry
        // below starts its streets at record 2, so section 22 needs two records while section 21
        // needs one.
        m.street_groups(21, {{1, 4}}).street_groups(22, {{1, 4}, {2, 4, false}});
        m.list(27, {1}).list(25, {1}).list(26, {1});
        // The spans match the widths chosen: 0x123 needs the 2 bytes given to regions and 0x12345
        // the 3 given to countries, so a span written too narrow would lose its top digit.
        m.region_list({{1, 1, 0, str, 1, 0x123}}, MdrListForm{true, true, 2});
        m.country_list({{1, 1, 1, str, 2, 0x12345}}, MdrListForm{true, true, 3});
        const idx::MdrIndex x = idx::mdr_index(m.build());
        // The writer is not told a width; the decoder works it out from the finished bytes, and it
        // must be the one the case names.
        EXPECT_EQ(x.str_width, c.width);
        ASSERT_EQ(x.places.size(), 2u);
        EXPECT_EQ(std::tie(x.places[0].map, x.places[0].city, x.places[0].str, x.places[0].s20),
                  std::make_tuple(2u, 0x4001u, str, 2u));
        EXPECT_EQ(x.places[1].s20, 0u);
        EXPECT_EQ((x.sect[5].flags >> 5) & 7, 3u);
        ASSERT_EQ(x.postcodes.size(), 1u);
        EXPECT_EQ(x.postcodes[0].str, str);
        ASSERT_EQ(x.streets.size(), 1u);
        EXPECT_EQ(x.streets[0].str, str);
        ASSERT_EQ(x.city_names.size(), 1u);
        EXPECT_EQ(std::tie(x.city_names[0].map, x.city_names[0].first, x.city_names[0].second,
                           x.city_names[0].str),
                  std::make_tuple(1u, 3u, 2u, str));
        ASSERT_EQ(x.region_names.size(), 1u);
        EXPECT_EQ(std::tie(x.region_names[0].map, x.region_names[0].first, x.region_names[0].str),
                  std::make_tuple(2u, 2u, str));
        if (c.header_len < 426)
            continue; // the lists' descriptors are not in the header
        ASSERT_EQ(x.region_list.size(), 1u);
        const auto &r = x.region_list[0];
        EXPECT_EQ(std::tie(r.record, r.str, r.streets, r.places, r.span),
                  std::make_tuple(1u, str, 1u, 1u, 0x123u));
        ASSERT_EQ(x.country_list.size(), 1u);
        const auto &k = x.country_list[0];
        EXPECT_EQ(std::tie(k.record, k.str, k.streets, k.places, k.regions, k.span),
                  std::make_tuple(1u, str, 2u, 1u, 1u, 0x12345u));
    }
}

// Tables of different prefix length and record width stand one behind another, so a wrong length
// for one would make the decoder start the next in the wrong place and spoil everything after it.
TEST(IndexWriter, PrefixTablesFollowOneAnother) {
    using tessel::mapimg::MdrPrefixTable;
    // A table of one entry, one of 1-byte prefixes over a list of 300 records (2-byte record
    // numbers), and one long enough for a 2-byte length.
    std::vector<MdrPrefixTable> tables{{3, 5, {{"AB", 1}}}, {1, 300, {{"A", 1}, {"B", 256}}}};
    // Twenty entries of 16 prefix bytes and a 3-byte record number are 380 bytes, more than one
    // byte can count. The last start is 1 + 19 * 3000 = 57001, inside the list of 70000 records.
    MdrPrefixTable long_one{16, 70000, {}};
    for (std::uint32_t i = 0; i < 20; ++i)
        long_one.entries.push_back({std::string(16, static_cast<char>('A' + i)), 1 + i * 3000});
    tables.push_back(long_one);
    Mdr m;
    m.maps(keys(1)).prefix_tables(tables);
    const idx::MdrIndex x = idx::mdr_index(m.build());
    ASSERT_EQ(x.tables.size(), tables.size());
    for (std::size_t t = 0; t < tables.size(); ++t) {
        SCOPED_TRACE(t);
        EXPECT_EQ(x.tables[t].prefix_len, tables[t].prefix_len);
        // The width comes from the length of the list and not from the starts in the table: 57001
        // would fit two bytes, but a list of 70000 records needs three.
        EXPECT_EQ(x.tables[t].width, tessel::mapimg::mdr_width(tables[t].records));
        ASSERT_EQ(x.tables[t].entries.size(), tables[t].entries.size());
        for (std::size_t e = 0; e < tables[t].entries.size(); ++e) {
            EXPECT_EQ(x.tables[t].entries[e].prefix, tables[t].entries[e].first);
            EXPECT_EQ(x.tables[t].entries[e].first, tables[t].entries[e].second);
        }
    }
}

// ---- The compiled products ----

std::string name_of_key(std::uint32_t key) {
    // Keys are padded to eight digits, so 1000 becomes 00001000, the form of the subfile names.
    // Even the largest 32-bit number has ten digits, so the buffer has room to spare.
    char b[16];
    std::snprintf(b, sizeof b, "%08u", key);
    return b;
}

// Keeps the subfiles of the compiled products and an open map whose sort table supplies the
// collation. The tests read the index through their own decoder and use the library for comparing
// names and for the category of a type.
class CompiledIndex : public MapsTest {
protected:
    void SetUp() override {
        MapsTest::SetUp();
        // Every compiled map has the same sort table: Monaco alone's serves the collation.
        load(maps_dir(), {"SRT"});
        // The map is opened after its sort table is loaded and before a test calls cmp(), which
        // reads the table from the open context.
        open(2);
        files_ = container_subfiles(kept_bytes(products_dir() / "ZORMSUPP.IMG"));
    }
    void TearDown() override {
        // The map is closed before the base class clears up what it was opened from.
        mdb_map_close(ctx_.get());
        MapsTest::TearDown();
    }
    // Negative when a sorts before b, 0 when the two are equal in the collation. That is weaker
    // than equal bytes, so the tests compare the strings themselves where they mean the same name.
    int cmp(const std::string &a, const std::string &b) const {
        return mdb_srt_cmp(&ctx_->srt, a.c_str(), b.c_str(), 1000, 8);
    }
    const Bytes &file(const std::string &name) const {
        const auto it = files_.find(name);
        // Looked up by hand so that the exception names the missing subfile; the one from map::at
        // would not. The reference stays good as long as files_ is not changed.
        if (it == files_.end())
            throw std::runtime_error("no subfile " + name);
        return it->second;
    }

    std::map<std::string, Bytes> files_;
    const json &manifest_ = kept_json(products_dir() / "manifest.json");
};

// One product: its index decoded, and each map's label subfile and indexes by map number.
struct Product {
    std::string name;
    idx::MdrIndex x;
    // Borrowed pointers into the fixture's files_, one for each map in the order of section 1. A
    // Product must therefore not outlive the fixture of its test.
    std::vector<const Bytes *> lbl, net;
    std::vector<idx::LblIndex> lbl_index;
    // Map numbers in records count from 1, hence the step down by one. A map number of 0 or one
    // past the list makes at() throw instead of reading the text of another map.
    std::string text(std::uint32_t map, std::uint32_t label) const {
        return idx::lbl_text(*lbl.at(map - 1), label);
    }
};

// The product of an extract of the manifest: its index decoded and its maps' label subfiles.
Product product_of(const json &e, const std::function<const Bytes &(const std::string &)> &file) {
    // The base map is left out because the index does not cover it. The index takes its name from
    // the first map that remains, and at(0) throws if the extract has none.
    std::vector<std::uint32_t> numbers;
    for (const auto &m : e["maps"])
        if (m["kind"] != "base")
            numbers.push_back(m["number"]);
    Product p;
    p.name = name_of_key(numbers.at(0));
    p.x = idx::mdr_index(file(p.name + ".MDR"));
    // The labels follow the index's own map list and not the manifest, because a record's map
    // number is a position in that list. The road subfiles and label indexes of the Product stay
    // empty here.
    for (const std::uint32_t key : p.x.maps)
        p.lbl.push_back(&file(name_of_key(key) + ".LBL"));
    return p;
}

// The section-5 runs: for each first record of a place's run, the records of the run.
std::vector<std::pair<std::uint32_t, std::uint32_t>> place_runs(const idx::MdrIndex &x) {
    // Three records marked true, false, true give (1, 2) and (3, 1). The first record opens a run
    // even if its mark is missing, so there is always a last run to extend.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out; // first record, count
    for (std::uint32_t r = 1; r <= x.places.size(); ++r)
        if (x.places[r - 1].run || out.empty())
            out.emplace_back(r, 1);
        else
            ++out.back().second;
    return out;
}

// A list of entries that start groups in a list of `total` records: each entry's group, from its
// start to the next entry's (0: none).
std::vector<std::pair<std::uint32_t, std::uint32_t>>
groups_of(const std::vector<std::uint32_t> &starts, std::uint32_t total) {
    // The end is one past the group. Starts 1, 0, 4 in a list of 6 give (1, 4), (0, 0) and (4, 7):
    // the entry without a group is passed over, and the last group reaches to the end.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out; // first, end
    for (std::size_t e = 0; e < starts.size(); ++e) {
        if (starts[e] == 0) {
            out.emplace_back(0, 0);
            continue;
        }
        std::uint32_t end = total + 1;
        // Entries with 0 cannot end a group, so the search goes on to the next one that has a
        // start.
        for (std::size_t f = e + 1; f < starts.size(); ++f)
            if (starts[f]) {
                end = starts[f];
                break;
            }
        out.emplace_back(starts[e], end);
    }
    return out;
}

TEST_F(CompiledIndex, EachProductHasAnIndexOfItsMaps) {
    unsigned products = 0;
    for (const auto &e : manifest_["extracts"]) {
        std::vector<std::uint32_t> numbers;
        for (const auto &m : e["maps"])
            if (m["kind"] != "base")
                numbers.push_back(m["number"]);
        // The next line takes the first number for the name of the index, so an extract without
        // detailed maps has to stop here.
        ASSERT_FALSE(numbers.empty());
        Product p;
        p.name = name_of_key(numbers.front());
        SCOPED_TRACE(p.name);
        ASSERT_NO_THROW(p.x = idx::mdr_index(file(p.name + ".MDR")));
        EXPECT_TRUE(files_.count(p.name + ".SRT")) << "a sort table of the index's name";
        const idx::MdrIndex &x = p.x;
        EXPECT_EQ(x.sort_id, 1u);
        EXPECT_EQ(x.maps, numbers) << "section 1: the product's maps by key";
        // Filled in step with the map list, so that position m - 1 in all three vectors belongs to
        // map number m.
        for (const std::uint32_t key : x.maps) {
            p.lbl.push_back(&file(name_of_key(key) + ".LBL"));
            p.net.push_back(&file(name_of_key(key) + ".NET"));
            p.lbl_index.push_back(idx::lbl_index(*p.lbl.back()));
        }
        ++products;

        // A name list: in the product's collation (of the name the list is searched by, then
        // of the whole text); runs of one name marked at their first record, the maps in order
        // within a run.
        const auto sorted_runs = [&](const char *what, std::size_t n, auto &&map_of, auto &&text_of,
                                     auto &&run_of, auto &&searched) {
            SCOPED_TRACE(what);
            for (std::size_t i = 0; i < n; ++i) {
                const std::string t = text_of(i);
                // Inside a lambda an ASSERT leaves the lambda alone: the rest of this list is
                // skipped, while the checks that follow for the product still run.
                ASSERT_FALSE(t.empty()) << i;
                if (i == 0)
                    continue;
                const std::string before = text_of(i - 1);
                const int by_name = cmp(searched(before), searched(t));
                EXPECT_LE(by_name, 0) << before << " before " << t;
                // Names may be equal in what is searched and still differ in full, as two streets
                // that differ in the road number behind the mark. Their order is then settled by
                // the whole text.
                if (by_name == 0) {
                    EXPECT_LE(cmp(before, t), 0) << before << " before " << t;
                }
                // A run is made of equal bytes and not of names the collation holds equal, so two
                // spellings that sort alike are two runs.
                EXPECT_EQ(run_of(i), before != t) << t;
                if (before == t) {
                    // Strictly rising maps also mean that a name stands at most once per map in
                    // its run.
                    EXPECT_LT(map_of(i - 1), map_of(i)) << t;
                }
            }
        };
        sorted_runs(
            "places", x.places.size(), [&](std::size_t i) { return x.places[i].map; },
            [&](std::size_t i) { return p.text(x.places[i].map, x.places[i].label); },
            [&](std::size_t i) { return x.places[i].run; }, [](const std::string &t) { return t; });
        for (const auto &c : x.places)
            EXPECT_EQ(c.city, c.local) << "a place's reference is its own city";
        sorted_runs(
            "streets", x.streets.size(), [&](std::size_t i) { return x.streets[i].map; },
            [&](std::size_t i) { return p.text(x.streets[i].map, x.streets[i].label); },
            [&](std::size_t i) { return x.streets[i].run; },
            // Streets by their names without the road numbers behind the alternative-name mark.
            [](const std::string &t) { return t.substr(0, t.find('\x1D')); });
        // Postal codes by their map's label index.
        for (std::size_t i = 1; i < x.postcodes.size(); ++i) {
            // A postal code record holds a position in its map's own list, so the label offset has
            // to be fetched through that map's label index before the text can be read.
            const auto name = [&](std::size_t k) {
                const auto &z = x.postcodes[k];
                return p.text(z.map, p.lbl_index.at(z.map - 1).postcodes.at(z.local - 1));
            };
            EXPECT_LE(cmp(name(i - 1), name(i)), 0);
        }

        // Streets: per map exactly the names of its sorted road list.
        for (std::uint32_t m = 1; m <= x.maps.size(); ++m) {
            // One set comes from the maps, the other from the index. Comparing them whole catches
            // a street missing from the index as well as one that no road has.
            std::set<std::uint32_t> roads, listed;
            const idx::LblCounts counts{
                static_cast<std::uint32_t>(p.lbl_index[m - 1].postcodes.size()),
                static_cast<std::uint32_t>(e["places"]["cities"].size())};
            // Each sorted entry names a road and which of its labels it was sorted by, so a road
            // with two names is listed under both label offsets.
            for (const auto &r : idx::sorted_roads(*p.net[m - 1]))
                roads.insert(
                    idx::road_addresses(*p.net[m - 1], r.road, counts).label_refs.at(r.label));
            for (const auto &s : x.streets)
                if (s.map == m) {
                    EXPECT_TRUE(listed.insert(s.label).second) << "a street once per map";
                }
            EXPECT_EQ(listed, roads) << "map " << m;
        }
        // Buckets: ascending prefixes of the names they start at.
        const auto buckets = [&](const std::vector<idx::MdrIndex::Bucket> &b, auto &&text_of,
                                 std::size_t n) {
            for (std::size_t k = 0; k < b.size(); ++k) {
                ASSERT_GE(b[k].first, 1u);
                ASSERT_LE(b[k].first, n);
                // The prefix is compared byte for byte with the first three characters of the
                // name, while the order of two buckets is judged by the collation.
                EXPECT_EQ(b[k].prefix, text_of(b[k].first - 1).substr(0, 3));
                if (k > 0) {
                    EXPECT_GT(b[k].first, b[k - 1].first);
                    EXPECT_LT(cmp(b[k - 1].prefix, b[k].prefix), 0);
                }
            }
            if (n > 0) {
                ASSERT_FALSE(b.empty());
                // The first bucket has to start at record 1, otherwise the names ahead of it could
                // not be reached through any bucket.
                EXPECT_EQ(b[0].first, 1u);
            }
        };
        buckets(
            x.street_buckets,
            [&](std::size_t i) { return p.text(x.streets[i].map, x.streets[i].label); },
            x.streets.size());
        buckets(
            x.point_buckets,
            [&](std::size_t i) { return p.text(x.points[i].map, x.points[i].label); },
            x.points.size());

        // Points: in name order; each point of the maps' point indexes whose type has a
        // category is there, filed under that category with its subtype and under its type.
        for (std::size_t i = 1; i < x.points.size(); ++i)
            EXPECT_LE(cmp(p.text(x.points[i - 1].map, x.points[i - 1].label),
                          p.text(x.points[i].map, x.points[i].label)),
                      0);
        // Points are identified by map and object reference, which the maps' own indexes can
        // supply as well. The record number it gives is the one that categories and types use.
        std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> point_of; // -> record
        for (std::size_t i = 0; i < x.points.size(); ++i)
            EXPECT_TRUE(
                point_of.emplace(std::pair(x.points[i].map, x.points[i].obj_ref), i + 1).second)
                << "a point once";
        // One slot more than there are points, so a record number can be used as it stands; slot 0
        // stays unused.
        std::vector<unsigned> cat_of(x.points.size() + 1, 0), sub_of(x.points.size() + 1, 0);
        std::vector<unsigned> filed(x.points.size() + 1, 0), typed(x.points.size() + 1, 0);
        for (std::size_t g = 0; g < x.categories.size(); ++g) {
            // The last category ends with the points and not with a list of its own, which is
            // right because every point is filed once. The counts in filed confirm that further
            // down.
            const std::uint32_t end =
                g + 1 < x.categories.size() ? x.categories[g + 1].first : x.points.size() + 1;
            ASSERT_LT(x.categories[g].first, end);
            if (g > 0) {
                EXPECT_GT(x.categories[g].key, x.categories[g - 1].key);
            }
            for (std::uint32_t k = x.categories[g].first; k < end; ++k) {
                const auto &f = x.by_category.at(k - 1);
                ++filed.at(f.point);
                cat_of[f.point] = x.categories[g].key;
                sub_of[f.point] = f.subtype;
                if (k > x.categories[g].first) {
                    // Records count from 1, so k - 1 is the position of the current one and k - 2
                    // that of its predecessor.
                    const auto &b = x.by_category[k - 2];
                    EXPECT_LT(b.point, f.point) << "by name within a category";
                    // Within a category a run goes on while both name and subtype stay the same:
                    // two shops of one name with different subtypes are two runs.
                    const bool same =
                        p.text(x.points[b.point - 1].map, x.points[b.point - 1].label) ==
                            p.text(x.points[f.point - 1].map, x.points[f.point - 1].label) &&
                        b.subtype == f.subtype;
                    EXPECT_EQ(f.run, !same);
                } else {
                    EXPECT_TRUE(f.run);
                }
            }
        }
        std::vector<unsigned> type_of(x.points.size() + 1, 0);
        for (std::size_t g = 0; g < x.types.size(); ++g) {
            const std::uint32_t end =
                g + 1 < x.types.size() ? x.types[g + 1].first : x.by_type.size() + 1;
            if (g > 0) {
                EXPECT_GT(x.types[g].key, x.types[g - 1].key);
            }
            for (std::uint32_t k = x.types[g].first; k < end; ++k) {
                // at() is used first and plain indexing after it, because a record number out of
                // range has already thrown by then.
                ++typed.at(x.by_type.at(k - 1).point);
                type_of[x.by_type[k - 1].point] = x.types[g].key;
            }
        }
        for (std::size_t r = 1; r <= x.points.size(); ++r) {
            EXPECT_EQ(filed[r], 1u) << "point " << r << " under one category";
            EXPECT_EQ(typed[r], 1u) << "point " << r << " under one type";
        }
        unsigned checked = 0;
        for (std::uint32_t m = 1; m <= x.maps.size(); ++m) {
            const auto &li = p.lbl_index[m - 1];
            for (const auto &t : li.types)
                for (std::uint32_t k = t.first; k < t.first + t.count; ++k) {
                    const auto &poi = li.pois.at(k - 1);
                    const std::uint8_t cat = mdb_obj_type_cat(t.type, 2);
                    // The reference has the index in its low byte and the subdivision above it:
                    // index 3 in subdivision 5 gives 0x503. The shift binds tighter than the
                    // bitwise or, so no brackets are needed.
                    const auto it = point_of.find({m, poi.index | poi.subdivision << 8});
                    if (cat == 0) {
                        // Points of a type without a category must be absent altogether, which is
                        // why their lookup has to fail.
                        EXPECT_EQ(it, point_of.end());
                        continue;
                    }
                    ASSERT_NE(it, point_of.end()) << "type " << int(t.type);
                    EXPECT_EQ(cat_of[it->second], cat);
                    EXPECT_EQ(sub_of[it->second], poi.subtype);
                    // The key joins type and subtype: type 0x2A with subtype 0 gives 0x22A << 5 =
                    // 0x4540.
                    EXPECT_EQ(type_of[it->second], ((0x200u + t.type) << 5) | poi.subtype);
                    ++checked;
                }
        }
        // Had the maps' indexes been empty, the loops above would have passed without comparing a
        // point.
        EXPECT_GT(checked, 100u);

        // Regions and countries: each entry's record names it; the lists hold first records
        // of place runs, in name order.
        const auto region_text = [&](std::uint32_t r) {
            const auto &g = x.regions.at(r - 1);
            return p.text(g.map, g.label);
        };
        const auto country_text = [&](std::uint32_t c) {
            const auto &g = x.countries.at(c - 1);
            return p.text(g.map, g.label);
        };
        ASSERT_FALSE(x.country_list.empty());
        const auto lists = [&](const auto &entries, const std::vector<std::uint32_t> &list,
                               auto &&text_of, auto &&first_of, bool places) {
            // The next free place in the list. With starts 1, 0, 4 over a list of 5 it goes 1, 4,
            // 6, and ending at one past the list proves that the groups leave no gap and nothing
            // over.
            std::uint32_t expected = 1;
            for (std::size_t e = 0; e < entries.size(); ++e) {
                EXPECT_FALSE(text_of(entries[e].record).empty());
                if (e > 0) {
                    // Strictly smaller, so a region or country is listed once even when several
                    // maps have a record for it.
                    EXPECT_LT(cmp(text_of(entries[e - 1].record), text_of(entries[e].record)), 0);
                }
                const std::uint32_t first = first_of(entries[e]);
                if (first == 0)
                    continue;
                EXPECT_EQ(first, expected) << "lists follow each other";
                std::uint32_t end = static_cast<std::uint32_t>(list.size()) + 1;
                for (std::size_t f = e + 1; f < entries.size(); ++f)
                    if (first_of(entries[f])) {
                        end = first_of(entries[f]);
                        break;
                    }
                for (std::uint32_t k = first; k < end; ++k) {
                    if (places) {
                        // A place cut by the tile edge has several records, and a list has to name
                        // it by the first of its run.
                        EXPECT_TRUE(x.places.at(list.at(k - 1) - 1).run);
                    }
                    if (k > first) {
                        // Place records are themselves in name order, so rising numbers are enough
                        // to show that the list is sorted, without duplicates.
                        EXPECT_LT(list[k - 2], list[k - 1]);
                    }
                }
                expected = end;
            }
            EXPECT_EQ(expected, list.size() + 1) << "every list entry belongs to an entry";
        };
        lists(
            x.region_list, x.s27, region_text, [](const auto &e) { return e.places; }, true);
        lists(
            x.country_list, x.s25, country_text, [](const auto &e) { return e.places; }, true);
        lists(
            x.country_list, x.s26, country_text, [](const auto &e) { return e.regions; }, false);
        // Each country's places: those of its regions and the ones directly under it.
        EXPECT_GE(x.s25.size(), x.s27.size());

        if (e["product"]["name"] == "Monaco") {
            // Streets and places cut by the tile meridian: one run over both tiles.
            ASSERT_EQ(x.maps.size(), 2u);
            unsigned both = 0;
            // Counts neighbouring records that continue a run in another map, which is what a
            // street on both sides of the meridian looks like in the index.
            for (std::size_t i = 1; i < x.streets.size(); ++i)
                both += !x.streets[i].run && x.streets[i].map != x.streets[i - 1].map;
            EXPECT_GT(both, 10u);
        } else {
            EXPECT_EQ(country_text(x.country_list.at(0).record), "UNITED STATES");
            ASSERT_EQ(x.region_list.size(), 1u);
            EXPECT_EQ(region_text(x.region_list[0].record), "PENNSYLVANIA");
        }
    }
    // Makes sure that both extracts were examined; an empty manifest would otherwise pass.
    EXPECT_EQ(products, 2u);
}

TEST_F(CompiledIndex, StreetsAreListedByPlaceRegionAndCountryAndNamesByPrefix) {
    for (const auto &e : manifest_["extracts"]) {
        const Product p =
            product_of(e, [&](const std::string &n) -> const Bytes & { return file(n); });
        SCOPED_TRACE(p.name);
        const idx::MdrIndex &x = p.x;
        const auto street_text = [&](const idx::MdrIndex::Street &t) {
            return p.text(t.map, t.label);
        };
        using StreetKey = std::pair<std::uint32_t, std::uint32_t>; // map, label
        // Streets are identified by map and label offset, not by text, because the same name has
        // one record for each map it occurs in.
        std::set<StreetKey> in_s7;
        for (const auto &t : x.streets) {
            in_s7.insert({t.map, t.label});
            // Every street one form: its group is its run, P and Q 0.
            EXPECT_EQ(t.group, t.run);
            EXPECT_EQ(t.p + t.q, 0u);
        }
        EXPECT_EQ(x.sect[7].flags & 0x4000, 0u) << "variant lists usable";
        EXPECT_EQ((x.sect[7].flags >> 6) & 7, 1u);
        EXPECT_EQ((x.sect[7].flags >> 9) & 31, 3u);

        // A group of a street section: sorted, runs marked within it, each a street of
        // section 7 once.
        const auto group = [&](const std::vector<idx::MdrIndex::Street> &list, std::uint32_t first,
                               std::uint32_t end) {
            // Returned so that the groups of regions and countries can be compared with those of
            // their places. A street may be in many groups, for it can pass through several
            // places, but it may not be twice in one.
            std::set<StreetKey> out;
            for (std::uint32_t k = first; k < end; ++k) {
                const auto &t = list.at(k - 1);
                EXPECT_TRUE(in_s7.count({t.map, t.label})) << street_text(t);
                EXPECT_TRUE(out.insert({t.map, t.label}).second) << street_text(t);
                if (k == first) {
                    // A group opens with a run of its own even when the group before it ended with
                    // the same name, so a reader can start at any group without looking back.
                    EXPECT_TRUE(t.run);
                    continue;
                }
                const auto &b = list[k - 2];
                EXPECT_LE(cmp(street_text(b), street_text(t)), 0);
                EXPECT_EQ(t.run, street_text(b) != street_text(t));
                EXPECT_EQ(t.group, t.run);
            }
            return out;
        };

        // Section 20: each place's run names where its streets start, all records of the run
        // alike; the groups follow section 5's order and fill the section.
        EXPECT_EQ(x.sect[5].flags & 0x100, 0x100u);
        std::vector<std::uint32_t> starts;
        std::map<std::uint32_t, std::set<StreetKey>> of_place; // first record of a run
        for (const auto &[first, count] : place_runs(x)) {
            // A search may reach a place through any record of its run, so they all have to carry
            // the same start.
            for (std::uint32_t k = first; k < first + count; ++k)
                EXPECT_EQ(x.places[k - 1].s20, x.places[first - 1].s20);
            starts.push_back(x.places[first - 1].s20);
        }
        const auto runs = place_runs(x);
        // The starts go in by run and not by record; repeated starts from one place would
        // otherwise cut its group down to nothing.
        const auto g20 = groups_of(starts, static_cast<std::uint32_t>(x.grouped[0].size()));
        std::uint32_t expected = 1;
        for (std::size_t r = 0; r < runs.size(); ++r) {
            // A place without streets has the start 0 and gets no set in of_place, which the
            // comparison below treats as empty.
            if (g20[r].first == 0)
                continue;
            // Each group starts where the one before ended, so the section has no streets that
            // belong to no place.
            EXPECT_EQ(g20[r].first, expected);
            of_place[runs[r].first] = group(x.grouped[0], g20[r].first, g20[r].second);
            expected = g20[r].second;
        }
        EXPECT_EQ(expected, x.grouped[0].size() + 1);
        EXPECT_GT(of_place.size(), 0u);

        // Sections 21 and 22: a region's (country's) streets are those of its places.
        const auto by_entry = [&](const std::vector<idx::MdrIndex::Entry> &entries,
                                  const std::vector<std::uint32_t> &places,
                                  const std::vector<idx::MdrIndex::Street> &list) {
            std::vector<std::uint32_t> lists, streets;
            for (const auto &en : entries) {
                lists.push_back(en.places);
                streets.push_back(en.streets);
            }
            const auto pl = groups_of(lists, static_cast<std::uint32_t>(places.size()));
            const auto st = groups_of(streets, static_cast<std::uint32_t>(list.size()));
            for (std::size_t en = 0; en < entries.size(); ++en) {
                std::set<StreetKey> want, got;
                // A list names a place by the first record of its run, the same number that
                // of_place is keyed by. The groups of several places are joined in a set because
                // they may share a street.
                for (std::uint32_t k = pl[en].first; k && k < pl[en].second; ++k)
                    if (const auto it = of_place.find(places.at(k - 1)); it != of_place.end())
                        want.insert(it->second.begin(), it->second.end());
                // An entry with no streets of its own leaves got empty, and the comparison then
                // demands that none of its places has a street either.
                if (st[en].first)
                    got = group(list, st[en].first, st[en].second);
                EXPECT_EQ(got, want) << "entry " << en + 1;
            }
        };
        by_entry(x.region_list, x.s27, x.grouped[1]);
        // A country's places are its own and its regions'.
        std::vector<idx::MdrIndex::Entry> countries = x.country_list;
        by_entry(countries, x.s25, x.grouped[2]);
        EXPECT_EQ(x.sect[28].flags & 0x2, 0x2u);
        EXPECT_EQ(x.sect[29].flags & 0x2, 0x2u);

        // Prefix tables over places, streets and points: each entry where the names of its
        // prefix start, every record under the entry of its own prefix on the collation's
        // first level.
        const auto first_level = [&](const std::string &a, const std::string &b) {
            // Compares three characters on one level of the collation, so differences that matter
            // only on finer levels are ignored, as they must be when names are grouped by prefix.
            return mdb_srt_cmp(&ctx_->srt, a.c_str(), b.c_str(), 3, 0);
        };
        const auto table = [&](unsigned number, std::size_t n, auto &&text_of) {
            // The number comes from the section's flags and counts from 1; 0 would mean that the
            // section has no table.
            ASSERT_GE(number, 1u);
            ASSERT_LE(number, x.tables.size());
            const auto &t = x.tables[number - 1];
            EXPECT_EQ(t.prefix_len, 3u);
            ASSERT_FALSE(t.entries.empty());
            EXPECT_EQ(t.entries[0].first, 1u);
            std::size_t at = 0;
            for (std::uint32_t r = 1; r <= n; ++r) {
                // Moves to the last entry that starts at or before this record. With starts 1, 4
                // and 9, record 5 belongs to the second entry.
                while (at + 1 < t.entries.size() && t.entries[at + 1].first <= r)
                    ++at;
                const std::string name = text_of(r - 1);
                EXPECT_EQ(first_level(name, t.entries[at].prefix), 0) << name;
            }
            // An entry that started past the last record would never be reached, and the position
            // would stop short of the end.
            EXPECT_EQ(at + 1, t.entries.size()) << "every entry starts a record";
            for (std::size_t k = 1; k < t.entries.size(); ++k)
                EXPECT_LT(first_level(t.entries[k - 1].prefix, t.entries[k].prefix), 0);
        };
        table((x.sect[5].flags >> 5) & 7, x.places.size(),
              [&](std::size_t i) { return p.text(x.places[i].map, x.places[i].label); });
        table((x.sect[7].flags >> 2) & 7, x.streets.size(),
              [&](std::size_t i) { return street_text(x.streets[i]); });
        table((x.sect[11].flags >> 5) & 7, x.points.size(),
              [&](std::size_t i) { return p.text(x.points[i].map, x.points[i].label); });
    }
}

// The index against the reference reading of each extract: every named road a street, every
// place a place, and the points by name and category those of the extract.
TEST_F(CompiledIndex, NamesAreThoseOfTheReferenceReadingOfTheExtracts) {
    namespace ref = tessel::test::osmref;
    const std::string table = (source_dir() / "tools" / "osm2img" / "tagmap").string();
    unsigned products = 0;
    for (const auto &e : manifest_["extracts"]) {
        const bool monaco = e["product"]["name"] == "Monaco";
        // Bounded by the maps' box (an outline given to the compiler bounds only the coverage).
        const auto &box = e["source"]["box"];
        // The box is in units where 2 to the power of 31 is 180 degrees, so a value of 1073741824
        // is 90 degrees.
        const auto deg = [&](const char *side) { return double(box[side]) * 180.0 / 2147483648.0; };
        TempDir dir;
        const fs::path outline = dir.path / "box.poly";
        {
            // The inner block ends the stream's life, so the outline is completely written before
            // the reference reader opens it.
            std::ofstream o(outline);
            // A stream prints six significant digits by default, which would shift the edges of
            // the box and could move a point near them to the other side.
            o.precision(12);
            o << "box\n1\n";
            for (const auto &[lon, lat] : {std::pair("west", "south"),
                                           {"east", "south"},
                                           {"east", "north"},
                                           {"west", "north"}})
                o << deg(lon) << " " << deg(lat) << "\n";
            o << "END\nEND\n";
        }
        const ref::Extract ex =
            ref::read(monaco ? monaco_pbf().string()
                             : (source_dir() / "data" / "osm" / "harrisburg.osm.pbf").string(),
                      table, outline.string());
        const Product p =
            product_of(e, [&](const std::string &n) -> const Bytes & { return file(n); });
        SCOPED_TRACE(p.name);
        const idx::MdrIndex &x = p.x;
        const auto cut = [](std::string t) {
            // A name of more than 80 bytes is shortened at the last space at or before position
            // 80. If there is none, rfind gives npos and the name stays whole. The reference names
            // pass through it so that they are shortened as the labels are.
            return t.size() > 80 ? t.substr(0, t.rfind(' ', 80)) : t;
        };

        // Streets: the names of the roads (a road's number follows its name behind a mark);
        // numbered roads without one read as shields.
        std::set<std::string> want, got;
        for (const auto &r : ex.roads)
            if (!r.name.empty())
                want.insert(cut(reference_label(r.name)));
        for (const auto &t : x.streets) {
            const std::string label = p.text(t.map, t.label);
            const std::string name = label.substr(0, label.find('\x1D'));
            // Labels that begin with the mark leave an empty name, and those that begin with a
            // byte below 0x20 start with a shield; neither is the name of a road, so both are left
            // out.
            if (!name.empty() && static_cast<unsigned char>(name[0]) >= 0x20)
                got.insert(name);
        }
        std::vector<std::string> only_got, only_want;
        // Two differences rather than one comparison of the sets, so that a failure prints just
        // the names at fault and says on which side they are.
        std::set_difference(got.begin(), got.end(), want.begin(), want.end(),
                            std::back_inserter(only_got));
        std::set_difference(want.begin(), want.end(), got.begin(), got.end(),
                            std::back_inserter(only_want));
        EXPECT_EQ(only_got, std::vector<std::string>{}) << "streets of no named road";
        EXPECT_EQ(only_want, std::vector<std::string>{}) << "named roads not listed";

        // Places: each place of the extract.
        std::set<std::string> places;
        for (const auto &pl : x.places)
            places.insert(p.text(pl.map, pl.label));
        // Goes in one direction only: each labelled place of the extract has to be in the index.
        for (const auto &pl : ex.places)
            if (!pl.label.empty()) {
                EXPECT_TRUE(places.count(cut(reference_label(pl.label)))) << pl.label;
            }

        // Points by name and category: those of the extract, less the ones the index cannot
        // point at (counted).
        std::multiset<std::pair<std::string, unsigned>> ref_points, index_points;
        for (const auto &pt : ex.points)
            if (const unsigned cat = mdb_obj_type_cat(static_cast<std::uint16_t>(pt.type), 2);
                cat && !pt.name.empty())
                ref_points.insert({cut(reference_label(pt.name)), cat});
        // Places are drawn as points as well, so those whose type has a category are expected
        // among the points in addition to the place list.
        for (const auto &pl : ex.places)
            if (const unsigned cat = mdb_obj_type_cat(static_cast<std::uint16_t>(pl.type), 2);
                cat && !pl.label.empty())
                ref_points.insert({cut(reference_label(pl.label)), cat});
        for (std::size_t g = 0; g < x.categories.size(); ++g) {
            const std::uint32_t end =
                g + 1 < x.categories.size() ? x.categories[g + 1].first : x.points.size() + 1;
            for (std::uint32_t k = x.categories[g].first; k < end; ++k) {
                const auto &pt = x.points.at(x.by_category.at(k - 1).point - 1);
                index_points.insert({p.text(pt.map, pt.label), x.categories[g].key});
            }
        }
        std::vector<std::pair<std::string, unsigned>> extra, missing;
        std::set_difference(index_points.begin(), index_points.end(), ref_points.begin(),
                            ref_points.end(), std::back_inserter(extra));
        std::set_difference(ref_points.begin(), ref_points.end(), index_points.begin(),
                            index_points.end(), std::back_inserter(missing));
        // The text behind the check is evaluated only when it fails, and then extra has a first
        // element to print.
        EXPECT_TRUE(extra.empty())
            << extra.size() << " " << extra.front().first << " " << extra.front().second;
        // The number of absent points has to be the one the compiler itself reports in the
        // manifest, where a missing entry counts as 0. A point lost without being counted fails
        // here.
        EXPECT_EQ(missing.size(), e["counts"].value("product_index_points_unreferenced", 0));
        EXPECT_GT(index_points.size(), 100u);
        ++products;
    }
    EXPECT_EQ(products, 2u);
}

// Each plain-numbered address of an extract that the reference reading places on its street lies
// in a range of the street's address blocks, with the parity of its number, on a side whose city
// is the address's own (else the reference's city around it) and whose postal code is the
// address's own where it has one.
TEST_F(CompiledIndex, AddressesAreOnTheirStreetsWithTheirCitiesAndPostalCodes) {
    namespace ref = tessel::test::osmref;
    const std::string table = (source_dir() / "tools" / "osm2img" / "tagmap").string();
    for (const auto &e : manifest_["extracts"]) {
        const bool monaco = e["product"]["name"] == "Monaco";
        SCOPED_TRACE(e["product"]["name"].get<std::string>());
        const ref::Extract ex =
            ref::read(monaco ? monaco_pbf().string()
                             : (source_dir() / "data" / "osm" / "harrisburg.osm.pbf").string(),
                      table, monaco ? monaco_poly().string() : std::string());
        // In manifest order, because a road side names its city by its position in this list,
        // counted from 1.
        std::vector<std::string> cities;
        for (const auto &c : e["places"]["cities"])
            cities.push_back(c["name"]);
        // City boundaries the compiler could not close (ways missing from the extract) hold no
        // address there, while the reference reading may still make an area of them.
        std::set<std::string> open;
        for (const auto &b : e["boundaries"])
            if (!b["closed"].get<bool>())
                open.insert(reference_label(b["name"]));
        // Every numbered side of every road of the detailed maps, by the road's name.
        struct Side {
            // One side of one stretch of road. An empty city or zip means that the side names
            // none.
            idx::Range numbers;
            std::string city, zip;
        };
        // Collected over all tiles, so a street cut by a tile edge has the ranges of both parts
        // under one name. Different streets of the same name are merged too, which makes the check
        // a little more lenient.
        std::map<std::string, std::vector<Side>> sides;
        for (const auto &m : e["maps"]) {
            if (m["kind"] == "base")
                continue;
            const std::string name = name_of_key(m["number"]);
            const Bytes &net = file(name + ".NET"), &lbl = file(name + ".LBL");
            const idx::LblIndex li = idx::lbl_index(lbl);
            const idx::LblCounts counts{static_cast<std::uint32_t>(li.postcodes.size()),
                                        static_cast<std::uint32_t>(cities.size())};
            for (const auto &r : idx::sorted_roads(net)) {
                const idx::AddrRoad a = idx::road_addresses(net, r.road, counts);
                const std::string label = idx::lbl_text(lbl, a.label_refs.at(r.label));
                auto &list = sides[label.substr(0, label.find('\x1D'))]; // less its shield
                for (const auto &seg : a.segments)
                    for (unsigned k = 0; k < 2; ++k) {
                        Side sd{seg.numbers[k], "", ""};
                        // Both kNone and 0 stand for no city, and taking 1 from the latter would
                        // run past the end of the list.
                        if (seg.city[k] != idx::kNone && seg.city[k] >= 1)
                            sd.city = cities.at(seg.city[k] - 1);
                        if (seg.zip[k] != idx::kNone && seg.zip[k] >= 1)
                            sd.zip = idx::lbl_text(lbl, li.postcodes.at(seg.zip[k] - 1));
                        // A side whose first and last number are both 0 has no houses and would
                        // only add an empty range.
                        if (sd.numbers.first || sd.numbers.last)
                            list.push_back(sd);
                    }
            }
        }
        unsigned checked = 0, interpolated = 0;
        for (const ref::Address &a : ex.addresses) {
            const auto n = ref::plain_number(a.number);
            // Only numbers in plain digits, with a street that the reference reading can find, can
            // be looked up in a range.
            if (!n || a.street.empty() || !ex.place_on_street(a))
                continue;
            SCOPED_TRACE(a.osm + " " + a.number + " " + a.street);
            const auto it = sides.find(reference_label(a.street));
            ASSERT_NE(it, sides.end());
            // The city the address names, else the one around it.
            const std::string city = reference_label(a.city.empty() ? ex.city_at(a.pos) : a.city);
            const std::string zip = reference_label(a.postcode);
            // The three answers are gathered over all matching ranges and need not come from the
            // same one, since neighbouring ranges can overlap.
            bool on = false, with_city = false, with_zip = false;
            for (const Side &sd : it->second) {
                // A range may run downwards along the road, so its ends are put in order before
                // the comparison.
                const auto [lo, hi] = std::minmax(sd.numbers.first, sd.numbers.last);
                // Parity is 1 for even numbers, 2 for odd ones and 3 for both. House 7 has 2, so
                // it is found in 1 to 9 on an odd side or on one that allows both, but not on an
                // even side.
                const unsigned parity = *n % 2 ? 2 : 1;
                if (std::int64_t(*n) < lo || std::int64_t(*n) > hi ||
                    (sd.numbers.parity != 3 && sd.numbers.parity != parity))
                    continue;
                on = true;
                with_city |= sd.city == city;
                // An address without a postal code is content with any side that has its number.
                with_zip |= zip.empty() || sd.zip == zip;
            }
            EXPECT_TRUE(on) << "a number in no range of its street";
            EXPECT_TRUE(with_city || open.count(city)) << city;
            EXPECT_TRUE(with_zip) << zip;
            ++checked;
            interpolated += a.interpolated;
        }
        EXPECT_GT(checked, monaco ? 20u : 100u);
        // Each of Monaco's tiles keeps the houses that lie in it.
        for (const auto &m : e["maps"])
            if (m["kind"] == "tile") {
                EXPECT_GT(m["network"].value("addresses_kept", 0), 10) << m["number"];
            }
        if (!monaco) {
            // Makes sure that addresses worked out between two known numbers were among those
            // compared, and not just the ones written in the extract.
            EXPECT_GT(interpolated, 50u);
        }
    }
}

// Two city areas side by side (the line between them at 800 m east) and the tile meridian
// further east (about 1270 m): Rue Longue crosses both cities and the meridian, Rue Courte lies in
// the west city, Chemin Haut north of both in the east tile, nearest to a hamlet in the west tile.
// A house on Rue Longue in each tile.
TEST(IndexOfTiles, AStreetAcrossTwoCitiesAndTheMeridianIsListedInBothAsOneRun) {
    Osm o;
    const Tags street{{"highway", "residential"}};
    // Takes the tags by value, so the shared street tags stay as they are and each road adds its
    // name to a copy.
    const auto with = [](Tags t, const char *k, const char *v) {
        t.push_back({k, v});
        return t;
    };
    // The city line at 800 m and the meridian at about 1270 m both fall between the nodes at 700
    // and 1500 m, so the compiler has to work out both crossings and finds no node to cut at.
    o.line({{200, 1000}, {700, 1000}, {1500, 1000}, {1800, 1000}},
           with(street, "name", "Rue Longue"));
    o.line({{200, 500}, {600, 500}}, with(street, "name", "Rue Courte"));
    o.line({{1400, 1800}, {1700, 1800}}, with(street, "name", "Chemin Haut"));
    const auto city = [&](std::vector<std::pair<double, double>> ring, const char *name) {
        o.relation({{'w', o.ring(ring, {}), "outer"}}, {{"type", "boundary"},
                                                        {"boundary", "administrative"},
                                                        {"admin_level", "8"},
                                                        {"name", name}});
    };
    city({{0, 0}, {800, 0}, {800, 1500}, {0, 1500}}, "Ouest");
    city({{800, 0}, {2000, 0}, {2000, 1500}, {800, 1500}}, "Est");
    // About 316 m from the nearest end of Chemin Haut, and on the other side of the meridian from
    // it.
    o.node(1100, 1900, {{"place", "hamlet"}, {"name", "Hameau"}});
    o.node(400, 1030, {{"addr:housenumber", "5"}, {"addr:street", "Rue Longue"}});
    o.node(1600, 1030, {{"addr:housenumber", "7"}, {"addr:street", "Rue Longue"}});
    const auto c = compile_xml(o.xml(), {"--tiles", "2x1"});
    ASSERT_EQ(c->run.status, 0) << c->run.err;

    // Each tile keeps the house that lies in it.
    std::vector<std::uint32_t> tiles;
    for (const auto &m : c->manifest["maps"])
        if (m["kind"] != "base") {
            tiles.push_back(m["number"]);
            // There are two houses and two tiles, so exactly one each shows that none is lost at
            // the cut and none is kept twice.
            EXPECT_EQ(m["network"].value("addresses_kept", 0), 1) << m["number"];
        }
    ASSERT_EQ(tiles.size(), 2u);

    const auto files = container_subfiles(read_bytes(c->dir.path / "out" / "ZORMSUPP.IMG"));
    const auto file = [&](const std::string &name) -> const Bytes & { return files.at(name); };
    const idx::MdrIndex x = idx::mdr_index(file(name_of_key(tiles[0]) + ".MDR"));
    // Map number 1 is therefore the west tile and 2 the east one, which the expected rows below
    // rely on.
    ASSERT_EQ(x.maps, tiles);
    const auto text = [&](std::uint32_t map, std::uint32_t label) {
        return idx::lbl_text(file(name_of_key(x.maps.at(map - 1)) + ".LBL"), label);
    };
    // Section 7: Rue Longue in both tiles, one run.
    std::vector<std::tuple<std::string, std::uint32_t, bool>> s7;
    for (const auto &t : x.streets)
        s7.emplace_back(text(t.map, t.label), t.map, t.run);
    using Row = std::tuple<std::string, std::uint32_t, bool>;
    // The labels are in capitals. The second RUE LONGUE has no run mark, because it continues the
    // run that began in the west tile.
    EXPECT_EQ(s7, (std::vector<Row>{{"CHEMIN HAUT", 2, true},
                                    {"RUE COURTE", 1, true},
                                    {"RUE LONGUE", 1, true},
                                    {"RUE LONGUE", 2, false}}));
    // Section 20: each place's streets.
    std::map<std::string, std::vector<Row>> by_place;
    const auto runs = place_runs(x);
    std::vector<std::uint32_t> starts;
    for (const auto &[first, count] : runs)
        starts.push_back(x.places[first - 1].s20);
    const auto groups = groups_of(starts, static_cast<std::uint32_t>(x.grouped[0].size()));
    for (std::size_t r = 0; r < runs.size(); ++r) {
        const auto &pl = x.places[runs[r].first - 1];
        // Looking the place up creates its entry, so a place without streets appears with an empty
        // list.
        auto &rows = by_place[text(pl.map, pl.label)];
        for (std::uint32_t k = groups[r].first; k && k < groups[r].second; ++k) {
            const auto &t = x.grouped[0][k - 1];
            rows.emplace_back(text(t.map, t.label), t.map, t.run);
        }
    }
    // Ouest ends at 800 m, west of the meridian, so of Rue Longue it has just the part in map 1.
    EXPECT_EQ(by_place["OUEST"],
              (std::vector<Row>{{"RUE COURTE", 1, true}, {"RUE LONGUE", 1, true}}));
    // Est lies on both sides of the meridian and has the street from both maps. The run mark is
    // set again on map 1, since each place's group begins its own run.
    EXPECT_EQ(by_place["EST"],
              (std::vector<Row>{{"RUE LONGUE", 1, true}, {"RUE LONGUE", 2, false}}));
    // The hamlet lies in map 1 and its street in map 2, so a place's streets are not limited to
    // the tile that holds the place.
    EXPECT_EQ(by_place["HAMEAU"], (std::vector<Row>{{"CHEMIN HAUT", 2, true}}));
}

} // namespace
