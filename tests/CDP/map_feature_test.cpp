/*
 * Checks how a map object's attributes become the text of a row, against a scripted query put in
 * place of the map database. A test fills g_script, then text() starts a record for a kind and has
 * it composed; composing calls back into scripted(), which answers from the script. The script is
 * global and is reset before each test, as is the query hook, which is removed afterwards. The
 * cases cover the order and separators of the parts, the languages, the request flags, the length
 * limit and failing queries.
 */
#include "CDP/CDP_MapFeature.h"
#include "MDB/mdb_obj.h"
#include "TXT/txt.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// The scripted map database: per attribute id the texts it answers in turn, the map's format
// word, and whether the object query fails.
struct Script {
    // An id that is not listed, or is asked for more often than it has texts, answers with an
    // empty string.
    std::map<std::uint32_t, std::vector<std::string>> texts;
    std::uint32_t format = 0;
    bool fail = false;
    // Options of each text request in the order made, gathered over all queries of a test. The
    // format query is not noted.
    std::vector<std::uint32_t> flags_seen;
};
// Global because the query hook is a plain function pointer with no argument to carry a context.
Script g_script;

int scripted(const mdb_obj_key *, std::uint32_t count, mdb_attr_req *req) {
    // A single request for id 35 without a size is the question for the format word. It must be
    // caught first: it has no size to read below, and it is answered even when fail is set.
    if (count == 1 && req[0].id == 35 && !req[0].size) {
        std::memcpy(req[0].value, &g_script.format, 4);
        return 0;
    }
    if (g_script.fail)
        return 1;
    // Counts per id within one call. With 108 scripted as "A ST" and "B ST", the first request for
    // 108 gets "A ST", the second "B ST" and a third nothing; the next call starts again at "A
    // ST".
    std::map<std::uint32_t, unsigned> next;
    for (std::uint32_t i = 0; i < count; ++i) {
        const auto *size = static_cast<const mdb_attr_size *>(req[i].size);
        g_script.flags_seen.push_back(size->options);
        const auto &list = g_script.texts[req[i].id];
        const unsigned k = next[req[i].id]++;
        const std::string t = k < list.size() ? list[k] : std::string();
        // Cuts the text to the size the request gives, terminator included, so long scripted texts
        // cannot overrun the caller's buffer.
        std::snprintf(static_cast<char *>(req[i].value), size->size, "%s", t.c_str());
    }
    return 0;
}

class MapFeature : public ::testing::Test {
protected:
    void SetUp() override {
        txt_init();
        g_script = Script{};
        cdp_attr_query_set(&scripted);
        // Any key will do, as the scripted query does not look at it.
        key_.map_key = 0x10000;
        key_.ref = 7;
        key_.type = 4;
    }
    // Takes the scripted query out again, so it does not answer for tests that run later in the
    // same program.
    void TearDown() override { cdp_attr_query_set(nullptr); }

    // Starts the record afresh on each call, so one fixture can compose many texts in a row, and
    // hands back a string of its own.
    std::string text(std::uint8_t kind, std::uint8_t mode, std::uint32_t extra = 0) {
        CDP_MapFeature::Init(&rec_, &key_, kind);
        return CDP_MapFeature::GetText(&rec_, mode, extra);
    }

    mdb_obj_key key_{};
    CDP_MapFeature rec_{};
};

TEST_F(MapFeature, ComposesTextsByKindModeAndFormat) {
    struct Case {
        const char *what;
        std::uint8_t kind, mode;
        std::uint32_t format;
        std::map<std::uint32_t, std::vector<std::string>> texts;
        const char *want;
    };
    // Two format bits change the order: 0x2000 puts the postal code before the city, and 0x1000
    // puts the house number after the street. A part that comes back empty takes its separator
    // with it, so a region alone reads "PA" and not ", PA".
    const Case cases[] = {
        {"a plain name", 8, 0, 0, {{89, {"FUEL STOP"}}}, "FUEL STOP"},
        {"a name with leading blanks", 8, 0, 0, {{89, {"  \tFUEL"}}}, "FUEL"},
        {"\"*\" reads as no text", 8, 0, 0, {{89, {"*"}}}, ""},
        {"the placeholder shows the second value", 7, 0, 0, {{108, {"MAIN ST", "US-22"}}}, "US-22"},
        {"a single street name gives nothing", 7, 0, 0, {{108, {"MAIN ST"}}}, ""},
        {"city, region and country; the country only without a region",
         3,
         0,
         0,
         {{5, {"HARRISBURG"}}, {107, {"PA"}}, {7, {"USA"}}},
         "HARRISBURG, PA"},
        {"the country when the region is empty",
         3,
         0,
         0,
         {{5, {"HARRISBURG"}}, {7, {"USA"}}},
         "HARRISBURG, USA"},
        {"no separator before the first text", 3, 0, 0, {{107, {"PA"}}}, "PA"},
        {"postal code after the city",
         0,
         2,
         0,
         {{5, {"HARRISBURG"}}, {94, {"17101"}}},
         "HARRISBURG 17101"},
        {"postal code before the city",
         0,
         2,
         0x2000,
         {{5, {"HARRISBURG"}}, {94, {"17101"}}},
         "17101 HARRISBURG"},
        {"the second name only when the first is empty",
         18,
         0,
         0,
         {{93, {"RIVER RD"}}, {91, {"SR-1"}}},
         "RIVER RD"},
        {"the second name stands in", 18, 0, 0, {{91, {"SR-1"}}}, "SR-1"},
        {"road class 5",
         18,
         0,
         0,
         {{93, {"RIVER RD"}}, {29, {"\x05"}}},
         "RIVER RD\r\nRoad Category: Major"},
        {"road class 8 gives no text", 18, 0, 0, {{93, {"RIVER RD"}}, {29, {"\x08"}}}, "RIVER RD"},
        {"an address line of the first format",
         10,
         0,
         0,
         {{102, {"12"}}, {108, {"MAIN ST"}}, {5, {"HARRISBURG"}}, {107, {"PA"}}, {94, {"17101"}}},
         "12 MAIN ST\r\nHARRISBURG, PA 17101"},
        {"an address line with the number after the street",
         10,
         0,
         0x1000,
         {{102, {"12"}}, {108, {"HAUPTSTR"}}, {5, {"BERLIN"}}, {7, {"DE"}}},
         "HAUPTSTR 12\r\nBERLIN, DE"},
        {"an intersection's six street names",
         11,
         0,
         0,
         {{108, {"A ST", "B ST"}}, {5, {"TOWN"}}},
         "A ST & B ST\r\nTOWN"},
    };
    for (const Case &c : cases) {
        // Replaces the whole map, so no attribute of the case before can leak into this one.
        g_script.texts = c.texts;
        g_script.format = c.format;
        EXPECT_EQ(text(c.kind, c.mode), c.want) << c.what;
    }
}

// The texts the row adds of its own (road category and class, the unknown name) come in the
// current language.
TEST_F(MapFeature, RowTextsInEveryLanguage) {
    struct Case {
        std::uint8_t lang;
        const char *major, *medium, *minor, *unknown;
    };
    const Case cases[] = {
        {0, "Road Category: Major", "Road Category: Medium", "Road Category: Minor", "Unknown"},
        {1, "Straßenkategorie: Haupt", "Straßenkategorie: Mittel", "Straßenkategorie: Neben",
         "Unbekannt"},
        {2, "Catégorie de route: Principal", "Catégorie de route: Moyenne",
         "Catégorie de route: Secondaire", "Inconnu"},
        {3, "Categoria strada: Principale", "Categoria strada: Media",
         "Categoria strada: Secondaria", "Sconosciuto"},
        {4, "Categoría de carretera: Principal", "Categoría de carretera: Media",
         "Categoría de carretera: Secundaria", "Desconocido"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(int{c.lang});
        // Must come before the text is composed, since the added words are taken from the language
        // current at that time.
        txt_set_language(c.lang);
        // The pools are in the language's code page; the table above is UTF-8.
        const auto in_pool = [](const char *utf8) {
            std::string out;
            for (const unsigned char *p = reinterpret_cast<const unsigned char *>(utf8); *p; ++p)
                if (*p == 0xC3 && p[1]) {
                    // Turns a two-byte UTF-8 letter from U+00C0 to U+00FF into its single byte:
                    // the sharp s is C3 9F, and 9F + 40 gives DF. The accented letters in the
                    // table all lie in that range. The test of p[1] keeps a lone C3 at the end
                    // from stepping over the terminator.
                    out += static_cast<char>(p[1] + 0x40);
                    ++p;
                } else {
                    out += static_cast<char>(*p);
                }
            return out;
        };
        // The road class arrives as one raw byte in a string: 5 and 6 read as major, 4 as medium,
        // 1 and 3 as minor.
        const std::pair<const char *, const char *> classes[] = {{"\x05", c.major},
                                                                 {"\x06", c.major},
                                                                 {"\x04", c.medium},
                                                                 {"\x01", c.minor},
                                                                 {"\x03", c.minor}};
        for (const auto &[code, want] : classes) {
            g_script.texts = {{93, {"RIVER RD"}}, {29, {code}}};
            EXPECT_EQ(text(18, 0), "RIVER RD\r\n" + in_pool(want)) << int{code[0]};
        }
        CDP_MapFeature none{};
        // A record without a key has no object to ask about, so its name is the language's word
        // for unknown.
        CDP_MapFeature::Init(&none, nullptr, 8);
        EXPECT_EQ(CDP_MapFeature::GetName(&none), in_pool(c.unknown));
    }
    // The language is global; later tests expect the English texts of language 0.
    txt_set_language(0);
}

TEST_F(MapFeature, ExtraFlagsReachEveryRequest) {
    g_script.texts = {{102, {"1"}}};
    text(10, 0, 2);
    // Without this check the loop would pass even if no request had been made.
    ASSERT_FALSE(g_script.flags_seen.empty());
    for (std::uint32_t f : g_script.flags_seen)
        EXPECT_EQ(f & 2u, 2u);
}

TEST_F(MapFeature, LongTextsStopAtTheBuffer) {
    // City, separator and region would need 140 + 2 + 149 = 291 characters. The text must be cut
    // at kTextMax, with the first 142 characters whole and the terminator right behind the last
    // one kept.
    const std::string city(140, 'C');
    g_script.texts = {{5, {city}}, {107, {std::string(149, 'R')}}};
    const std::string t = text(3, 0);
    EXPECT_EQ(t.size(), CDP_MapFeature::kTextMax);
    EXPECT_EQ(t.substr(0, 142), city + ", ");
    EXPECT_EQ(rec_.text[CDP_MapFeature::kTextMax], 0);
}

TEST_F(MapFeature, FailuresGiveEmptyTextsAndUnknownNames) {
    g_script.texts = {{89, {"FUEL"}}};
    g_script.fail = true;
    EXPECT_EQ(text(8, 0), "");

    CDP_MapFeature none{};
    CDP_MapFeature::Init(&none, nullptr, 8);
    // A null key leaves map key 0 and an all-ones reference, so the record names no real object.
    EXPECT_EQ(none.key.map_key, 0u);
    EXPECT_EQ(none.key.ref, 0xFFFFFFFFu);
    EXPECT_STREQ(CDP_MapFeature::GetName(&none), "Unknown");

    // The query is still set to fail, so these are the values each getter falls back on: 85, 0xFF
    // and 0.
    EXPECT_EQ(CDP_MapFeature::GetAttr25(key_), 85u);
    EXPECT_EQ(CDP_MapFeature::GetAttr90(key_), 0xFF);
    EXPECT_EQ(CDP_MapFeature::GetAttr92(key_), 0);
}

} // namespace
