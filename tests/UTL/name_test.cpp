// Map names for display: shortening in stages and mixed case with its exceptions.

#include "UTL/utl.h"
#include "UTL/utl_str.h"
#include "support/fatal/fatal.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string shorten(std::string s, unsigned max, bool name_chars = false) {
    // The shortening works in place on the character buffer.
    s.push_back('\0');
    utl_str_name_shorten(s.data(), max, name_chars);
    // Building the result from c_str() stops at the first zero byte, so characters left behind the
    // shortened name are not compared.
    return s.c_str();
}

std::string cased(std::string s, unsigned codepage = 1252) {
    utl_str_name_case(codepage, s.data());
    return s;
}

TEST(NameShorten, StagesUntilTheNameFits) {
    struct Case {
        const char *name;
        unsigned max;
        bool name_chars;
        const char *expected;
    } cases[] = {
        {"SAINT LOUIS MISSOURI", 16, false, "SAINTLOUISMISORI"},
        {"SAINT LOUIS MISSOURI", 10, false, "SANTLSMSRI"},
        {"BIG-TOWN #1 STORE", 12, true, "BIGTOWN1STRE"},
        {"MOUNTAIN VIEW", 10, false, "MOUNTANVIW"},
        {"OAK", 5, false, "OAK"},         // fits already
        {"BCDFGHJKLM", 4, false, "BCDF"}, // nothing to drop: cut
        {"AABB CC", 4, false, "AB C"},    // doubles, from the end
    };
    for (const Case &c : cases)
        EXPECT_EQ(shorten(c.name, c.max, c.name_chars), c.expected) << c.name << " " << c.max;
    // A limit of zero is a programming error, not an empty name.
    EXPECT_EQ(tessel::test::fatal_assertion_file([] { shorten("ABC", 0); }), "UTL/utl_str_name");
}

TEST(NameCase, WordsAndTheirExceptions) {
    // The \xC9 literals are split because a hex escape would take in the C that follows as another
    // digit. "THE" keeps its capital at the start of a name but not inside one.
    struct Case {
        const char *name, *expected;
    } cases[] = {
        {"LAKE OF THE WOODS", "Lake of the Woods"},
        {"THE DALLES", "The Dalles"},
        {"MCDONALD'S", "McDonald's"},
        {"O'BRIEN ST", "O'Brien St"},
        {"ROUTE A", "Route A"},
        {"US-12", "US-12"},
        {"NE 5TH ST", "NE 5th St"},
        {"CAFE AM SEE", "Cafe am See"},
        {"AAA OFFICE", "AAA Office"},
        {"\xC9"
         "COLE DES ARTS",
         "\xC9"
         "cole Des Arts"},
        {"Already Mixed", "Already Mixed"},
        {"HAUS BEI DER KIRCHE", "Haus bei der Kirche"},
        {"KFC (NW)", "KFC (NW)"},
        {"ROCK AND ROLL", "Rock and Roll"},
        {"MC", "Mc"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(cased(c.name), c.expected) << c.name;
    EXPECT_EQ(cased("MAIN ST", 932), "MAIN ST") << "other code pages stay as they are";
}

} // namespace
