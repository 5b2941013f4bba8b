// The texts the compiler makes of tags: names in the code page (base letters, "?", 80 characters
// cut at a word), route numbers as shields, house numbers and phones in the forms the property
// records keep; bad texts in an extract counted, never fatal; and every type of the tag table
// drawn by the map pages' feature tables.

#include "MPM/mpm_ftr.h"
#include "osm2img_fixture.h"
#include "tagmap.h"
#include "text.h"

namespace {

using namespace osm2img_test;
using namespace tessel::osm2img;

// Input is UTF-8 and the wanted text holds one byte per character, so É is the single byte C9. A
// letter missing from the code page falls back to its base letter where it has one, as ş to S and
// ź to Z, and otherwise becomes a question mark. Literals are split where the next letter is a hex
// digit, because "\xD3DZ" would read D as part of the escape.
TEST(Texts, NamesBecomeUpperCaseCodePageText) {
    struct Case {
        const char *utf8, *want;
    };
    const Case cases[] = {
        {"Sainte-Dévote", "SAINTE-D\xC9VOTE"},
        {"Èze", "\xC8ZE"},
        {"Liechtensteiner Straße", "LIECHTENSTEINER STRASSE"}, // ß has no capital in the code page
        {"œuvre ÿ š ž", "\x8C"
                        "UVRE \x9F \x8A \x8E"},
        {"Bucureşti", "BUCURESTI"}, // base letters
        {"Łódź", "?\xD3"
                 "DZ"}, // Ł has none
        {"a\tb\x7f"
         "c",
         "A B C"},            // control characters become spaces
        {"\xFF\xFEx", "??X"}, // not UTF-8
    };
    for (const auto &c : cases) {
        Counts counts;
        EXPECT_EQ(label_text(c.utf8, counts), c.want) << c.utf8;
    }
    Counts counts;
    const std::string long_name(70, 'a');
    // The text is 70 + 1 + 15 = 86 characters, so the limit of 80 falls inside the second word and
    // the cut moves back to the space, leaving 70.
    EXPECT_EQ(label_text(long_name + " bcdefghijklmnop", counts), std::string(70, 'A'));
    // With no space to go back to, the cut falls at exactly 80 characters.
    EXPECT_EQ(label_text(std::string(90, 'x'), counts), std::string(80, 'X'));
    // Both cuts went into the same Counts, hence 2.
    EXPECT_EQ(counts["labels_cut"], 2u);
}

// The first byte of a label selects the shield, 1 to 5 in these cases. Shields 1 to 3 drop the
// letters of the reference, while 4 and 5 keep them. Of a list such as "US 322;US 22" only the
// first reference is used, and an empty reference gives no shield byte at all.
TEST(Texts, RouteNumbersBecomeShields) {
    struct Case {
        const char *ref;
        bool motorway;
        const char *want;
    };
    const Case cases[] = {
        {"I 81", true,
         "\x01"
         "81"},
        {"I-83", false,
         "\x01"
         "83"},
        {"US 322;US 22", false,
         "\x02"
         "322"},
        {"PA 230", false,
         "\x03"
         "230"},
        {"A 8", true,
         "\x04"
         "A 8"},
        {"D 6007", false,
         "\x05"
         "D 6007"},
        {"", false, ""},
    };
    for (const auto &c : cases) {
        Counts counts;
        EXPECT_EQ(shield_label(c.ref, c.motorway, counts), c.want) << c.ref;
    }
    // Name and shield are joined by the byte 1D.
    EXPECT_EQ(road_label("MAIN ST", "\x02"
                                    "41"),
              "MAIN ST\x1D\x02"
              "41");
    // Without a name the separator is left out too, so the label starts with the shield byte.
    EXPECT_EQ(road_label("", "\x02"
                             "41"),
              "\x02"
              "41");
}

// The packed flag is true for the digits-and-hyphen forms and false once letters, a plus sign or
// spaces occur. A house number doubles its hyphen and is capitalised even when it is not packed,
// as "3-b" becomes "3--B", but a phone number keeps a single hyphen.
TEST(Texts, HouseNumbersAndPhonesTakeTheirStoredForms) {
    struct Case {
        const char *in, *text;
        bool packed;
    };
    const Case houses[] = {
        {"12", "12", true},    {"12-14", "12--14", true},   {"12;14", "12", true},
        {"12A", "12A", false}, {"17 bis", "17 BIS", false}, {"3-b", "3--B", false},
    };
    for (const auto &c : houses) {
        Counts counts;
        const auto n = house_number(c.in, counts);
        // The result is optional and is dereferenced below, so an empty one has to end the test
        // here.
        ASSERT_TRUE(n) << c.in;
        EXPECT_EQ(n->text, c.text) << c.in;
        EXPECT_EQ(n->packed, c.packed) << c.in;
    }
    const Case phones[] = {
        {"0493350000", "0493350000", true},
        {"555-1234", "555-1234", true},
        {"+377 93 15 20 00", "+377 93 15 20 00", false},
    };
    for (const auto &c : phones) {
        Counts counts;
        const auto n = phone_number(c.in, counts);
        ASSERT_TRUE(n) << c.in;
        EXPECT_EQ(n->text, c.text) << c.in;
        EXPECT_EQ(n->packed, c.packed) << c.in;
    }
    Counts counts;
    // A blank house number gives no result rather than an empty text.
    EXPECT_FALSE(house_number(" ", counts));
}

TEST(Texts, BadTextsInAnExtractAreCountedNotFatal) {
    const std::string xml = R"(<?xml version='1.0' encoding='UTF-8'?>
<osm version='0.6'>
 <bounds minlat='43.70' minlon='7.40' maxlat='43.72' maxlon='7.43'/>
 <node id='1' version='1' lat='43.705' lon='7.405'>
  <tag k='place' v='town'/><tag k='name' v='Villeneuve'/></node>
 <node id='2' version='1' lat='43.706' lon='7.406'>
  <tag k='amenity' v='restaurant'/><tag k='name' v='Łaźnia'/><tag k='name:fr' v='Les Bains'/>
  <tag k='addr:housenumber' v='12;14'/><tag k='addr:street' v='Rue Grimaldi'/>
  <tag k='phone' v='+377 (0) 93.15'/></node>
 <node id='3' version='1' lat='43.707' lon='7.407'>
  <tag k='amenity' v='cafe'/><tag k='name' v='ქართული'/>
  <tag k='addr:housenumber' v='17 bis'/><tag k='addr:city' v='Villeneuve'/></node>
 <node id='4' version='1' lat='43.708' lon='7.408'>
  <tag k='shop' v='bakery'/><tag k='addr:city' v='Nowhere'/>
  <tag k='name' v='Boulangerie des très très très longues journées du village de Villeneuve-sur-Mer et environs'/></node>
</osm>
)";
    // Node 1 makes Villeneuve a known city, so only the "Nowhere" of node 4 counts as unknown.
    const auto c = compile_xml(xml, {"--tiles", "8x1"});
    ASSERT_EQ(c->run.status, 0) << c->run.err;
    // Counters are read with a default of 0, so one absent from the manifest fails its comparison
    // instead of throwing.
    const auto &counts = c->manifest["counts"];
    EXPECT_EQ(counts.value("house_numbers_first_of_list", 0), 1);
    EXPECT_EQ(counts.value("house_numbers_as_text", 0), 1);
    EXPECT_EQ(counts.value("addr_city_unknown", 0), 1);
    EXPECT_EQ(counts.value("phones_as_text", 0), 1);
    // All seven are the Georgian letters of node 3. The Ł of node 2 is not counted, because its
    // French name is used instead.
    EXPECT_EQ(counts.value("labels_unknown_characters", 0), 7);
    EXPECT_EQ(counts.value("labels_cut", 0), 1);
    EXPECT_GT(counts.value("tiles_empty", 0) + counts.value("tiles_coverage_only", 0), 0);
    std::map<std::string, std::string> labels;
    for (const auto &o : c->manifest["objects"])
        if (o.contains("label"))
            labels[o["osm"][0]] = o["label"];
    EXPECT_EQ(labels["n2"], "LES BAINS"); // the name the code page cannot hold gives way
    EXPECT_EQ(labels["n3"], "???????");
    // This is exactly 80 characters, though more bytes in UTF-8, so the limit counts characters
    // and only " et environs" is lost.
    EXPECT_EQ(labels["n4"],
              "BOULANGERIE DES TRÈS TRÈS TRÈS LONGUES JOURNÉES DU VILLAGE DE VILLENEUVE-SUR-MER");
}

TEST(Texts, EveryTypeOfTheTagTableHasARowInTheFeatureTables) {
    for (const auto &row : TagMap::builtin().rows()) {
        // Stays -1 only for kinds that the default branch skips, so it never serves as an index.
        int kind = -1;
        switch (row.kind) {
        case Kind::Road:
        case Kind::Line:
        case Kind::Border:
        case Kind::Retype:
            kind = MPM_FTR_LINES;
            break;
        case Kind::Area:
        case Kind::Coast:
            kind = MPM_FTR_AREAS;
            break;
        case Kind::Point:
        case Kind::City:
            kind = MPM_FTR_POINTS;
            break;
        default:
            continue;
        }
        // A negative subtype is looked up as 0; cast directly, -1 would become 255.
        const auto subtype = static_cast<std::uint8_t>(std::max(0, row.subtype));
        // The row must be present in each copy of the table, not just the first.
        for (unsigned copy = 0; copy < MPM_FTR_COPIES; ++copy)
            EXPECT_NE(mpm_ftr_row_of(&mpm_ftr_tables[kind][copy], row.type, subtype), nullptr)
                << "line " << row.line << " of the tag table, type 0x" << std::hex << row.type;
    }
}

} // namespace
