// Sort order of names: the built-in order, sort tables written by the builder (levels, backward
// levels, expansions, contractions, double-byte characters, damaged tables), and tables made from
// ICU's collation, which must sort word lists as ICU does.

#include "MDB/lbl_fixture.h"
#include "MDB/mdb_srt.h"
#include "mapimg/srt.h"
#include "mapimg/srt_icu.h"
#include "support/names/street_names.h"

#include <algorithm>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace mdb_test;

int cmp(const mdb_srt_ctx *srt, const char *a, const char *b, unsigned max_level = 7,
        unsigned n = 0xFFFF) {
    return mdb_srt_cmp(srt, a, b, n, max_level);
}

TEST(SortBuiltIn, ShieldLabelsAndPlainBytes) {
    const mdb_srt_ctx *none = nullptr;
    // Shield-coded labels take the built-in order; the shield weighs only at the second level.
    EXPECT_EQ(cmp(none, "\x01Main", "\x01MAIN", 0), 1) << "primary weights are the byte values";
    EXPECT_EQ(cmp(none,
                  "\x01"
                  "41",
                  "\x02"
                  "41",
                  0),
              0);
    EXPECT_EQ(cmp(none,
                  "\x01"
                  "41",
                  "\x02"
                  "41",
                  1),
              -1);
    EXPECT_EQ(cmp(none,
                  "\x01"
                  "A\x10"
                  "B",
                  "\x01"
                  "AB",
                  1),
              0)
        << "controls are ignored";
    EXPECT_EQ(cmp(none,
                  "\x01"
                  "A\x10"
                  "B",
                  "\x01"
                  "AB",
                  7),
              -1)
        << "then the bytes decide";
    EXPECT_EQ(cmp(none,
                  "\x01"
                  "A\x1E"
                  "B",
                  "\x01"
                  "A B",
                  0),
              0)
        << "0x1E weighs like a blank";
    EXPECT_EQ(cmp(none,
                  "\x01"
                  "A\x1E"
                  "B",
                  "\x01"
                  "A B",
                  1),
              1);
    // Without a sort table other labels compare as bytes.
    EXPECT_EQ(cmp(none, "Main", "MAIN"), 1);
    EXPECT_EQ(cmp(none, "ABC", "ABD", 7, 2), 0) << "the first n bytes";
    EXPECT_STREQ(mdb_srt_strstr(none, "OLD MAIN ST", "MAIN"), "MAIN ST");
    EXPECT_EQ(mdb_srt_strstr(none, "MAIN", "MAIN ST"), nullptr);
    EXPECT_EQ(mdb_srt_char_class(none, 0xE9), 0xE9u);
    EXPECT_EQ(mdb_srt_strlen(none, "ABC", nullptr), 3u);
}

// A sort table loaded from its subfile in the map database's fixture.
class SortTable : public MdbTest {
protected:
    using MdbTest::load;
    void TearDown() override {
        mdb_srt_close(srt_.get());
        MdbTest::TearDown();
    }
    int load(const Bytes &bytes, std::uint16_t id = 1, std::uint16_t second = 0) {
        mdb_srt_close(srt_.get());
        *srt_ = mdb_srt_ctx{};
        srt_->hdl = single("SORT.SRT", bytes);
        return mdb_srt_load(srt_.get(), id, second);
    }
    int load(const SortOrder &o) {
        Srt s;
        s.orders = {o};
        return load(s.build(), o.sort_id, o.second_id);
    }
    const mdb_srt_ctx *srt() const { return srt_.get(); }
    std::unique_ptr<mdb_srt_ctx> srt_ = std::make_unique<mdb_srt_ctx>();
};

// A small Latin order: letters by their base letter, accents on the second level, case on the
// third; a digit before letters; "CH" a letter of its own after "C"; "ß" as "SS"; blanks and
// hyphens ignored on every level but the third; the apostrophe ignored on every level.
SortOrder latin(bool backward_accents = false) {
    SortOrder o;
    o.levels = 3;
    auto set = [&](unsigned char c, std::uint16_t p, std::uint16_t s, std::uint16_t t) {
        o.chars[c].sets = {WeightSet{p, s, t}};
    };
    for (char c = 'A'; c <= 'Z'; ++c) {
        const auto p = static_cast<std::uint16_t>(100 + (c - 'A') * 10);
        set(static_cast<unsigned char>(c), p, 1, 2);
        set(static_cast<unsigned char>(c + 32), p, 1, 1);
    }
    for (char c = '0'; c <= '9'; ++c)
        set(static_cast<unsigned char>(c), static_cast<std::uint16_t>(50 + c - '0'), 1, 1);
    set(' ', 0, 0, 3);
    set('-', 0, 0, 4);
    set(0xC9, 140, 2, 2);                                              // É
    set(0xE9, 140, 2, 1);                                              // é
    set(0xF4, 240, 2, 1);                                              // ô
    o.chars[0xDF].sets = {WeightSet{280, 1, 1}, WeightSet{280, 1, 1}}; // ß
    o.contractions = {{"CH", {WeightSet{125, 1, 2}}}, {"ch", {WeightSet{125, 1, 1}}}};
    if (backward_accents)
        o.backward = 1u << 1;
    return o;
}

TEST_F(SortTable, LevelsExpansionsAndContractions) {
    ASSERT_EQ(load(latin()), 0);
    struct Case {
        const char *a, *b;
        unsigned max_level;
        int expected;
    } cases[] = {
        {"E", "\xC9", 0, 0},
        {"E", "\xC9", 1, -1},
        {"e", "E", 1, 0},
        {"e", "E", 2, -1},
        {"AB", "A'B", 2, 0},
        {"AB", "A'B", 0xFF, 1},
        {"CZAR", "CHICO", 0, -1},
        {"CINA", "CHICO", 0, -1},
        {"chico", "CHICO", 1, 0},
        {"STRA\xDF"
         "E",
         "STRASSE", 1, 0},
        {"STRA\xDF"
         "E",
         "STRASSEN", 0, -1},
        {"AB CD", "ABCD", 1, 0},
        {"AB CD", "ABCD", 2, 1},
        {"1A", "A", 0, -1},
        {"", "A", 0, -1},
        {"A", "", 0, 1},
        {"\xE9t\xE9", "ETE", 0, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(cmp(srt(), c.a, c.b, c.max_level), c.expected)
            << testing::PrintToString(c.a) << " " << testing::PrintToString(c.b) << " level "
            << c.max_level;
    // Lengths and steps go by collation characters.
    unsigned sets = 0;
    EXPECT_EQ(mdb_srt_strlen(srt(), "CHA\xDF", &sets), 3u);
    EXPECT_EQ(sets, 4u);
    EXPECT_EQ(mdb_srt_byte_len(srt(), "CHA\xDF"), 4u);
    const char *s = "CHAC";
    EXPECT_EQ(mdb_srt_skip(srt(), s, 1), s + 2);
    EXPECT_EQ(mdb_srt_skip(srt(), s, 9), s + 4) << "never past the terminator";
    EXPECT_EQ(mdb_srt_prev_char(srt(), s, s + 2), s);
    EXPECT_EQ(mdb_srt_prev_char(srt(), s, s + 4), s + 3);
    // A substring at the primary level, across an expansion.
    const char *hay = "GROSSE STRA\xDF"
                      "E";
    EXPECT_EQ(mdb_srt_strstr(srt(), hay, "sse"), hay + 3);
    EXPECT_EQ(mdb_srt_strstr(srt(), "AB", "ABC"), nullptr);
    EXPECT_EQ(mdb_srt_char_class(srt(), 0xE9), static_cast<unsigned>('E'));
    EXPECT_EQ(mdb_srt_char_class(srt(), 'e'), static_cast<unsigned>('E'));
}

TEST_F(SortTable, BackwardLevel) {
    const char *words[] = {"cote", "c\xF4te", "cot\xE9", "c\xF4t\xE9"};
    ASSERT_EQ(load(latin(false)), 0);
    EXPECT_EQ(cmp(srt(), words[1], words[2], 1), 1) << "forward: the first accent decides";
    ASSERT_EQ(load(latin(true)), 0);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(cmp(srt(), words[i], words[i + 1], 1), -1) << "backward: the last accent first";
}

TEST_F(SortTable, DoubleByteCharacters) {
    SortOrder o = latin();
    o.codepage = 932;
    o.dbcs = 1;
    ASSERT_EQ(load(o), 0);
    // A lead and its trail form one character weighing lead * 256 + trail at every level.
    EXPECT_EQ(mdb_srt_strlen(srt(), "\x82\xA0\x82\xA2", nullptr), 2u);
    EXPECT_EQ(cmp(srt(), "\x82\xA0", "\x82\xA2", 0), -1);
    EXPECT_EQ(cmp(srt(), "A", "\x82\xA0", 0), -1);
    EXPECT_EQ(mdb_srt_strlen(srt(), "A\x82", nullptr), 2u) << "a lead byte before the end is one";
}

TEST_F(SortTable, WhichDescriptorLoads) {
    Srt s;
    SortOrder a = latin(), b = builtin_like_order();
    a.sort_id = 7;
    a.second_id = 2;
    b.sort_id = 7;
    b.second_id = 5;
    s.orders = {a, b};
    const Bytes bytes = s.build();
    EXPECT_EQ(load(bytes, 7, 1), 0);
    EXPECT_EQ(srt()->levels, 3) << "the first whose second identifier is high enough";
    EXPECT_EQ(load(bytes, 7, 4), 0);
    EXPECT_EQ(srt()->levels, 2);
    EXPECT_EQ(load(bytes, 7, 6), 3);
    EXPECT_EQ(load(bytes, 8, 0), 3);
    mdb_srt_id ids[4];
    unsigned n = 0;
    EXPECT_EQ(mdb_srt_list(srt()->hdl, ids, 4, &n), 0);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(ids[1].second_id, 5);
    mdb_srt_ctx closed{};
    EXPECT_EQ(mdb_srt_load(&closed, 7, 0), 1) << "no subfile";
}

TEST_F(SortTable, DamagedTablesAreNotUsed) {
    Srt s;
    s.orders = {latin()};
    const Bytes good = s.build();
    const std::uint32_t desc = get_le(good, 29 + 8, 4); // the first index record's descriptor
    auto spoiled = [&](unsigned at, unsigned width, std::uint32_t value) {
        Bytes b = good;
        put_le(b, at, width, value);
        return b;
    };
    struct Case {
        const char *what;
        Bytes bytes;
    } cases[] = {
        {"another type", spoiled(2, 1, 'X')},
        {"version 2", spoiled(12, 2, 2)},
        {"character table past the subfile", spoiled(desc + 16, 4, 0x100000)},
        {"contraction table past the subfile", spoiled(desc + 44, 4, 0x7FFFFFF0)},
        {"character records too small", spoiled(desc + 20, 4, 2)},
        {"expansion records smaller than a set", spoiled(desc + 36, 4, 1)},
        {"tables larger than the context keeps", spoiled(desc + 32, 4, MDB_SRT_TABLES + 1)},
        {"descriptor past the subfile", spoiled(29 + 8, 4, 0x7FFFFF00)},
        {"a contraction holding a zero byte",
         [] {
             Srt z;
             z.orders = {latin()};
             z.orders[0].contractions.push_back({std::string("CH\0", 3), {WeightSet{126, 1, 1}}});
             return z.build();
         }()},
    };
    for (const Case &c : cases)
        EXPECT_EQ(load(c.bytes), 1) << c.what;
}

TEST_F(SortTable, ReferencesOutsideTheirTablesWeighTheirBytes) {
    SortOrder o = latin();
    o.chars_written = 0x7F; // no records from 0x80 on
    ASSERT_EQ(load(o), 0);
    EXPECT_EQ(cmp(srt(), "\xC9", "E", 0), 1) << "0xC9 weighs 201, more than E's 100";
    EXPECT_EQ(cmp(srt(), "\xC9", "\xCA", 0), -1);
    // An expansion that points past its table.
    Srt s;
    s.orders = {latin()};
    Bytes b = s.build();
    const std::uint32_t desc = get_le(b, 29 + 8, 4);
    const std::uint32_t chars = desc + get_le(b, desc + 12, 4), rec = get_le(b, desc + 20, 4);
    const std::uint32_t sharp = chars + (0xDF - 1) * rec;
    put_le(b, sharp + 1 + 1, 2, 500); // its primary field: the 499th expansion set
    ASSERT_EQ(load(b), 0);
    EXPECT_EQ(cmp(srt(), "\xDF", "SS", 0), -1) << "now weighing 223, less than S's 280";
}

TEST_F(SortTable, MapsOpenWithOrWithoutTheirSortTable) {
    Srt s;
    s.orders = {latin()};
    s.orders[0].sort_id = 0; // the identifiers of the LBL header
    MapFiles m;
    m.srt = s.build();
    load(m);
    ASSERT_EQ(mdb_map_open(ctx_.get(), kFirst), 0);
    EXPECT_EQ(cmp(&ctx_->srt, "e", "E", 0), 0);
    mdb_map_close(ctx_.get());
    mdb_lst_clear();
    s.orders[0].sort_id = 9;
    m.srt = s.build();
    load(m);
    ASSERT_EQ(mdb_map_open(ctx_.get(), kFirst), 0) << "a table without the map's order";
    EXPECT_EQ(ctx_->srt.hdl, nullptr);
    EXPECT_EQ(cmp(&ctx_->srt, "e", "E", 0), 1) << "bytes";
    EXPECT_EQ(cmp(&ctx_->srt,
                  "\x02"
                  "e",
                  "\x02"
                  "E",
                  0),
              1)
        << "the built-in order";
}

// Word lists in code page 1252 that ICU sorts; tables made from ICU's collation elements must
// sort them the same way.
std::vector<std::string> words() {
    return {"a",
            "A",
            "ab",
            "Ab",
            "abc",
            "\xE1"
            "bc",
            "Abc",
            "b",
            "cote",
            "c\xF4te",
            "cot\xE9",
            "c\xF4t\xE9",
            "C\xF4te",
            "chico",
            "Chico",
            "CHICO",
            "cina",
            "czar",
            "llama",
            "Llama",
            "luz",
            "lz",
            "Strasse",
            "Stra\xDF"
            "e",
            "strasse",
            "\xC6"
            "ble",
            "aeble",
            "\x8Cuvre",
            "oeuvre",
            "Z\xFCrich",
            "Zurich",
            "zz",
            "123",
            "12",
            "1-2",
            "1 2",
            "a-b",
            "a b",
            "ab-",
            "\xE9"
            "a",
            "ea",
            "\xD1"
            "and\xFA",
            "nandu",
            "Nz",
            "\xD1",
            "N",
            "o'clock",
            "oclock",
            "\x80uro",
            "euro",
            "\xBD",
            "1/2",
            "\x97"
            "dash",
            "-dash",
            "\x9F",
            "y",
            "\xFE"
            "orn",
            "thorn",
            "\xD8",
            "O",
            "\xF6",
            "\xF8",
            "r\xE9sum\xE9",
            "resume",
            "R\xC9SUM\xC9",
            "Co-op",
            "coop",
            "co op",
            "\xE7"
            "a",
            "ca",
            "Ca",
            "\xC7"
            "a",
            "ll",
            "lL",
            "cH",
            "ch",
            "c",
            "d"};
}

// Every printable character of the code page alone and between two letters.
std::vector<std::string> characters() {
    std::vector<std::string> w;
    for (int c = 0x20; c <= 0xFF; ++c) {
        if (c == 0x7F)
            continue;
        w.push_back(std::string(1, static_cast<char>(c)));
        w.push_back("a" + std::string(1, static_cast<char>(c)) + "b");
    }
    return w;
}

TEST_F(SortTable, TablesFromIcuSortAsIcuDoes) {
    for (const char *locale : {"", "es@collation=traditional", "da"}) {
        SCOPED_TRACE(locale);
        ASSERT_EQ(load(icu_sort_order(locale)), 0);
        const IcuCollator icu(locale);
        std::vector<std::string> w = words();
        for (const std::string &c : characters())
            w.push_back(c);
        int wrong = 0;
        for (std::size_t i = 0; i < w.size(); ++i)
            for (std::size_t j = 0; j < w.size(); ++j) {
                const int expected = icu.compare(w[i], w[j]);
                const int got = cmp(srt(), w[i].c_str(), w[j].c_str(), 2);
                if (got != expected && wrong++ < 10)
                    ADD_FAILURE() << testing::PrintToString(w[i]) << " vs "
                                  << testing::PrintToString(w[j]) << ": ICU " << expected
                                  << ", the table " << got;
            }
        // And a sort through the table gives ICU's order.
        std::vector<std::string> a = w, b = w;
        std::stable_sort(a.begin(), a.end(), [&](const auto &x, const auto &y) {
            return cmp(srt(), x.c_str(), y.c_str(), 2) < 0;
        });
        std::stable_sort(b.begin(), b.end(),
                         [&](const auto &x, const auto &y) { return icu.compare(x, y) < 0; });
        EXPECT_EQ(a, b);
    }
}

// Random texts of the code page, rich in what locales treat apart (case, accents, letters that
// contract or expand, the middle dot after l, punctuation), sorted through tables made from ICU
// against ICU itself.
TEST_F(SortTable, TablesFromIcuSortRandomTextsAsIcuDoes) {
    const std::string alphabet = "aAbBcCdDhHlLnNoOsStTzZ "
                                 "-'12\xB7\xE0\xC0\xE5\xC5\xE6\xC6\xF8\xD8\xE9\xC9\xF1\xD1"
                                 "\xFC\xDC\xDF\xE4\xC4\xF6\xD6\x8A\x9A";
    std::mt19937 rng(1252);
    std::vector<std::string> texts;
    for (int i = 0; i < 400; ++i) {
        std::string t;
        for (int n = static_cast<int>(rng() % 6) + 1; n > 0; --n)
            t += alphabet[rng() % alphabet.size()];
        texts.push_back(t);
    }
    // Accents compared backwards are refused: a table cannot follow them.
    EXPECT_THROW(icu_sort_order("fr_CA"), std::runtime_error);
    for (const char *locale : {"", "es@collation=traditional", "da", "ca", "de"}) {
        SCOPED_TRACE(locale);
        ASSERT_EQ(load(icu_sort_order(locale)), 0);
        const IcuCollator icu(locale);
        int wrong = 0;
        for (std::size_t i = 0; i < texts.size(); ++i)
            for (std::size_t j = i + 1; j < texts.size(); ++j) {
                const int expected = icu.compare(texts[i], texts[j]);
                const int got = cmp(srt(), texts[i].c_str(), texts[j].c_str(), 2);
                if (got != expected && wrong++ < 10)
                    ADD_FAILURE() << testing::PrintToString(texts[i]) << " vs "
                                  << testing::PrintToString(texts[j]) << ": ICU " << expected
                                  << ", the table " << got;
            }
        EXPECT_EQ(wrong, 0);
    }
}

// Texts that share their beginnings, cut anywhere: inside a contraction ("c" + "h", "l" + "l",
// Danish "a" + "a"), before an accent, after a letter the middle dot may follow, and street names
// that share their first words. The order through tables made from ICU is ICU's (where the tables
// follow it: not for "l" and the middle dot), and a limit too long to bind, which makes every
// comparison walk the texts from their first characters, gives every answer as no limit does.
TEST_F(SortTable, TextsSharingTheirStartSortAsIcuDoes) {
    const std::vector<std::string> starts = {
        "",  "c",  "C",      "l",          "L",     "ll",      "Ll",   "ch",
        "a", "aa", "Calle ", "Calle de l", "l\xB7", "Llano c", "\xE5", "Avenida Ch"};
    const std::string alphabet = "aAcChHlLoOsS \xB7\xE0\xE5\xE9\xF1\xFC\xDF";
    std::mt19937 rng(6);
    std::vector<std::string> texts;
    for (const std::string &start : starts)
        for (int i = 0; i < 16; ++i) {
            std::string t = start;
            for (int n = static_cast<int>(rng() % 4) + 1; n > 0; --n)
                t += alphabet[rng() % alphabet.size()];
            texts.push_back(t);
        }
    const std::vector<std::string> streets = tessel::test::street_names(true);
    for (const char *locale : {"", "es@collation=traditional", "da", "de"}) {
        SCOPED_TRACE(locale);
        ASSERT_EQ(load(icu_sort_order(locale)), 0);
        const IcuCollator icu(locale);
        int wrong = 0;
        for (const std::string &x : texts)
            for (const std::string &y : texts) {
                const int got = cmp(srt(), x.c_str(), y.c_str(), 2);
                const int walked = cmp(srt(), x.c_str(), y.c_str(), 2, 0xFFFE);
                const bool followed =
                    x.find('\xB7') == std::string::npos && y.find('\xB7') == std::string::npos;
                const int expected = followed ? icu.compare(x, y) : walked;
                if ((got != expected || got != walked) && wrong++ < 10)
                    ADD_FAILURE() << testing::PrintToString(x) << " vs "
                                  << testing::PrintToString(y) << ": ICU " << expected
                                  << ", the table " << got << ", walked " << walked;
            }
        EXPECT_EQ(wrong, 0);
        std::vector<std::string> a = streets, b = streets;
        std::sort(a.begin(), a.end(), [&](const auto &x, const auto &y) {
            return cmp(srt(), x.c_str(), y.c_str(), 2) < 0;
        });
        std::sort(b.begin(), b.end(),
                  [&](const auto &x, const auto &y) { return icu.compare(x, y) < 0; });
        EXPECT_TRUE(a == b) << "street names";
    }
}

} // namespace
