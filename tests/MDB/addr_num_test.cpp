// Typed house numbers: their readings, the score of a side against them, the order of the result
// list, and the number at a distance along a segment.

#include "MDB/mdb_addr.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using Reading = std::pair<unsigned, std::uint32_t>; // form, number

// Copies the readings the parser wrote into pairs that gtest can compare and print. The buffer
// holds eight readings, so size must not exceed 8. Their order is kept, and the vector comparison
// below therefore checks order and count as well as values.
std::vector<Reading> parse(const char *text, unsigned size = 4) {
    mdb_addr_reading r[8] = {};
    const unsigned n = mdb_addr_num_parse(text, r, size);
    std::vector<Reading> out;
    for (unsigned i = 0; i < n; ++i)
        out.emplace_back(r[i].form, r[i].number);
    return out;
}

// Packs a form as the tests expect it: the kind in the low five bits, the sub-code above them.
// form(2, 5) is 2 | 5 << 5 = 162. A sub-code up to 7 still fits the 8-bit form that side() takes.
constexpr unsigned form(unsigned kind, unsigned sub = 0) {
    return kind | sub << 5;
}

TEST(AddrNumParse, Readings) {
    struct Case {
        const char *text;
        std::vector<Reading> want;
    };
    // Two numbers in one text are joined as first * 10^k + second, with one reading for each width
    // that has room for the second. "N12W34" gives 12 * 1000 + 34 = 12034, then 120034 and
    // 1200034. In "E1N2345" the second number has four digits, so the thousand step drops out and
    // the readings start at 1 * 10000 + 2345 = 12345. "12N3456" has no joined reading and falls
    // back to the leading 12.
    const Case cases[] = {
        {"123", {{0, 123}}},
        {"0123", {{0, 123}, {form(14), 123}}},
        {"N123", {{form(2, 5), 123}, {form(5, 0), 123}}},
        {"123E", {{form(6, 0), 123}}},
        {"123W", {{form(6, 1), 123}}},
        {"12N345", {{form(7, 0), 12345}}},
        {"N12W34", {{form(8, 0), 12034}, {form(9, 0), 120034}, {form(10, 0), 1200034}}},
        {"E1N2345", {{form(9, 5), 12345}, {form(10, 5), 102345}}},
        {"12-34", {{form(11), 1234}, {form(12), 12034}, {form(13), 120034}}},
        {"12-345", {{form(12), 12345}, {form(13), 120345}}},
        {"B7", {{form(1, 1), 7}}},
        // Lower case folds to capitals (the letters would otherwise be skipped).
        {"n123", {{form(2, 5), 123}, {form(5, 0), 123}}},
        {"n12w34", {{form(8, 0), 12034}, {form(9, 0), 120034}, {form(10, 0), 1200034}}},
        // Punctuation is skipped; no digits reads as 0; a later prefix replaces an earlier one.
        {" 1.2/3 ", {{0, 123}}},
        {"", {{0, 0}}},
        {"#!?", {{0, 0}}},
        {"AB5", {{form(1, 1), 5}}},
        // Many digits: no reading beyond 2^31 - 1, so the fallback reads 0.
        {"99999999999999999999", {{0, 0}}},
        {"2147483647", {{0, 2147483647u}}},
        {"12N3456", {{0, 12}}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(parse(c.text), c.want) << '"' << c.text << '"';
    // This text has three readings, so a size of 2 has to cut the list.
    EXPECT_EQ(parse("N12W34", 2).size(), 2u) << "at most size readings";
    mdb_addr_reading none[1];
    // With room for no reading the count is 0, while a null text still counts as one reading, as
    // the empty string does above.
    EXPECT_EQ(mdb_addr_num_parse("5", none, 0), 0u);
    EXPECT_EQ(mdb_addr_num_parse(nullptr, none, 1), 1u);
}

// Builds a candidate side whose label and postal code agree with the plain request of the score
// test, so a non-zero score there comes from what a case changes. The cases show parity 1 as even,
// 2 as odd, 3 as both and 0 as no numbers. A first above last is a descending side.
mdb_addr_match side(std::int32_t first, std::int32_t last, std::uint8_t parity,
                    std::uint8_t f = 0) {
    mdb_addr_match m;
    mdb_addr_match_clear(&m);
    m.first = first;
    m.last = last;
    m.parity = parity;
    m.form = f;
    m.label = 0x100;
    m.city = 7;
    m.region = 3;
    m.country = 1;
    m.zip = 9;
    return m;
}

// The low 24 bits of a score hold the distance from the typed number to the nearest one the side
// can have, and the flags lie above them. Typed 3 against 10 to 20 gives number 10 and distance 7,
// with the inexact flag.
TEST(AddrScore, BitsAndBestNumber) {
    constexpr std::uint32_t L = MDB_ADDR_OTHER_LABEL, P = MDB_ADDR_OTHER_PLACE,
                            Z = MDB_ADDR_OTHER_ZIP, X = MDB_ADDR_INEXACT;
    struct Case {
        const char *name;
        const char *text;
        mdb_addr_match cand;
        mdb_addr_req req;
        std::uint32_t score;
        std::int32_t number;
    };
    // Place and postal code differ when left out: a place of MDB_ADDR_NONE adds nothing to the
    // score, whereas a postal code of MDB_ADDR_NONE sets MDB_ADDR_OTHER_ZIP, as the no_zip case
    // expects.
    mdb_addr_req plain{};
    plain.street = 0x100;
    plain.label_check = 1;
    plain.place = MDB_ADDR_NONE;
    plain.zip = 9;
    mdb_addr_req other_label = plain;
    other_label.street = 0x200;
    // The street still equals the side's label, so the label flag expected for this request comes
    // from label_check being 0.
    mdb_addr_req unchecked = plain;
    unchecked.label_check = 0;
    mdb_addr_req city = plain, region = plain, country = plain, wrong_city = plain;
    city.place_kind = 1, city.place = 7;
    region.place_kind = 2, region.place = 3;
    country.place_kind = 3, country.place = 1;
    wrong_city.place_kind = 1, wrong_city.place = 8;
    mdb_addr_req no_zip = plain;
    no_zip.zip = MDB_ADDR_NONE;
    const Case cases[] = {
        {"inside, right parity", "14", side(10, 20, 1), plain, 0, 14},
        {"inside, wrong parity", "15", side(10, 20, 1), plain, X | 1, 14},
        {"both parities", "15", side(10, 20, 3), plain, 0, 15},
        {"below the range", "3", side(10, 20, 1), plain, X | 7, 10},
        {"above a descending range", "25", side(21, 11, 2), plain, X | 4, 21},
        {"no numbers", "5", side(0, 0, 1), plain, 0x4FFFFFF | X, 0},
        {"parity none", "5", side(1, 9, 0), plain, 0x4FFFFFF | X, 0},
        {"compass sub-code differs by one bit", "N12", side(10, 20, 3, form(5, 1)), plain,
         MDB_ADDR_FORM_NEAR, 12},
        {"other form", "12", side(10, 20, 3, form(6, 0)), plain, MDB_ADDR_FORM_OTHER, 12},
        {"the best of several readings", "0012", side(10, 20, 3, form(14)), plain, 0, 12},
        {"other label", "12", side(10, 20, 3), other_label, L, 12},
        {"label not checked", "12", side(10, 20, 3), unchecked, L, 12},
        {"city matches", "12", side(10, 20, 3), city, 0, 12},
        {"region matches", "12", side(10, 20, 3), region, 0, 12},
        {"country matches", "12", side(10, 20, 3), country, 0, 12},
        {"other city", "12", side(10, 20, 3), wrong_city, P, 12},
        {"no postal code asked", "12", side(10, 20, 3), no_zip, Z, 12},
        {"a distance beyond 24 bits saturates", "2147483647", side(1, 3, 3), plain, X | 0xFFFFFF,
         3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        mdb_addr_parse ps{&c.req, {}, 0};
        ps.count = mdb_addr_num_parse(c.text, ps.readings, 4);
        // Scoring writes the chosen house number into the candidate, so it works on a copy of the
        // constant case.
        mdb_addr_match m = c.cand;
        const std::uint32_t s = mdb_addr_score(&ps, &m);
        EXPECT_EQ(s, c.score);
        EXPECT_EQ(m.number, c.number);
    }
}

// Lower scores come first. The steps build on one another: later expectations depend on the rows
// that earlier inserts left behind.
TEST(AddrInsert, OrderPassesAndRepeats) {
    mdb_addr_match res[3];
    const auto clear = [&] {
        for (auto &r : res)
            mdb_addr_match_clear(&r);
    };
    const auto cand = [](std::uint32_t score, std::uint32_t label, std::int32_t number) {
        mdb_addr_match m;
        mdb_addr_match_clear(&m);
        m.score = score;
        m.label = label;
        m.number = number;
        m.city = 1;
        m.zip = 2;
        return m;
    };
    constexpr std::uint32_t X = MDB_ADDR_INEXACT;
    clear();
    mdb_addr_insert(res, 3, cand(X | 2, 1, 5), 0, 0);
    EXPECT_EQ(res[0].number, static_cast<std::int32_t>(MDB_ADDR_NONE)) << "pass 0: exact only";
    // Scores 0x10, 0x08 and 0x10 must end as numbers 11, 10, 12: the second goes ahead of the
    // first, and the third stays behind its equal.
    mdb_addr_insert(res, 3, cand(0x10, 1, 10), 4, 0);
    mdb_addr_insert(res, 3, cand(0x08, 2, 11), 5, 0);
    mdb_addr_insert(res, 3, cand(0x10, 3, 12), 6, 0);
    EXPECT_EQ(res[0].number, 11);
    EXPECT_EQ(res[0].segment, 5);
    EXPECT_EQ(res[1].number, 10) << "equal scores keep their order";
    EXPECT_EQ(res[2].number, 12);
    // Pass 1: an inexact candidate behind an exact result of the same label, city and postal
    // code is dropped; one of another label goes in and pushes the last out.
    mdb_addr_insert(res, 3, cand(X | 1, 2, 13), 7, 1);
    EXPECT_EQ(res[2].number, 12);
    // 0x09 falls between 0x08 and 0x10, so the rows become 11, 14, 10 and number 12 drops off the
    // end.
    mdb_addr_insert(res, 3, cand(0x09, 4, 14), 8, 1);
    EXPECT_EQ(res[1].number, 14);
    EXPECT_EQ(res[2].number, 10);
    // The list is full and its last score is 0x10, so 0x30 finds no place.
    mdb_addr_insert(res, 3, cand(0x30, 5, 15), 9, 1);
    EXPECT_EQ(res[2].number, 10) << "not below the last slot's score";
}

// "120" on a street whose numbers 100 and 140 share a segment side and whose house 120 stands on a
// segment of its own: both sides hold 120 exactly, but only one has a house for it. Whatever the
// order the segments are read in, that house is the first row, the number made up between 100 and
// 140 after it; numbers only near the typed one come last.
TEST(AddrInsert, AHouseOfItsOwnBeforeANumberMadeUpBetweenTwo) {
    mdb_addr_req req{};
    req.street = 0x100;
    req.label_check = 1;
    req.place = MDB_ADDR_NONE;
    req.zip = 9;
    mdb_addr_parse ps{&req, {}, 0};
    ps.count = mdb_addr_num_parse("120", ps.readings, 4);
    // Tags the candidate with a road number, by which the rows are recognised later, and scores it
    // against "120". The score call also fills in the house number, so it must come before the
    // insert.
    const auto scored = [&](mdb_addr_match m, std::uint32_t road) {
        m.road = road;
        m.score = mdb_addr_score(&ps, &m);
        return m;
    };
    const mdb_addr_match between = scored(side(100, 140, 1), 1), own = scored(side(120, 120, 1), 2),
                         own_descending = scored(side(122, 120, 1), 3),
                         near = scored(side(118, 118, 1), 4);
    // Equal scores mean the order expected below cannot come from the score alone; the insert has
    // to tell a side that ends at the number from one that merely spans it.
    EXPECT_EQ(between.score, own.score) << "the same street, number and postal code";
    const std::vector<std::vector<mdb_addr_match>> orders = {
        {between, own, near}, {near, between, own}, {own, between, near}};
    for (const auto &order : orders) {
        for (unsigned pass = 0; pass < 2; ++pass) {
            mdb_addr_match res[3];
            for (auto &r : res)
                mdb_addr_match_clear(&r);
            // For pass 1 the candidates are offered in pass 0 first and then again, into the same
            // list. The second row must still be the other road, so a repeated house may not take
            // a second row.
            for (unsigned p = 0; p <= pass; ++p)
                for (std::size_t i = 0; i < order.size(); ++i)
                    mdb_addr_insert(res, 3, order[i], static_cast<std::uint16_t>(i), p);
            EXPECT_EQ(res[0].road, 2u) << "pass " << pass;
            EXPECT_EQ(res[1].road, 1u) << "pass " << pass;
        }
    }
    // A side whose far end is the number is a house of its own too.
    mdb_addr_match res[2];
    for (auto &r : res)
        mdb_addr_match_clear(&r);
    // The spanning side goes in first, so the descending side 122 to 120 has to move ahead of it
    // on the strength of its last number.
    mdb_addr_insert(res, 2, between, 0, 0);
    mdb_addr_insert(res, 2, own_descending, 1, 0);
    EXPECT_EQ(res[0].road, 3u);
}

TEST(AddrNumAt, Interpolation) {
    struct Case {
        std::int32_t first, last;
        std::uint8_t parity;
        std::uint32_t length, along;
        std::int32_t want;
    };
    // The step from first is (last - first) * along / length with the fraction dropped: 98 * 1 / 4
    // = 24, giving 101 + 24 = 125 upwards and 199 - 24 = 175 downwards. Parity 0 answers 0, a zero
    // length answers the first number, and a distance past the end (500 of 100) stops at the last.
    const Case cases[] = {
        {101, 199, 2, 4, 1, 125},   {199, 101, 2, 4, 1, 175}, {101, 199, 0, 4, 1, 0},
        {10, 20, 3, 10, 5, 15},     {10, 20, 1, 0, 3, 10},    {20, 10, 1, 0, 3, 10},
        {2, 100, 1, 100, 100, 100}, {2, 100, 1, 100, 0, 2},   {2, 100, 1, 100, 500, 100},
    };
    for (const Case &c : cases)
        EXPECT_EQ(mdb_addr_num_at(c.first, c.last, c.parity, c.length, c.along), c.want)
            << c.first << "-" << c.last << " p" << int(c.parity) << " at " << c.along << "/"
            << c.length;
}

} // namespace
