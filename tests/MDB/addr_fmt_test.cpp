// House numbers as text in their number forms.

#include "MDB/mdb_addr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// The default size of 21 stays inside the 32-byte buffer; a caller passing a larger size must keep
// to 32.
std::string fmt(std::int32_t number, unsigned kind, unsigned sub, unsigned size = 21) {
    char out[32];
    // The fill leaves no stray zero behind, so the terminator that ends the returned string has to
    // come from the call.
    std::memset(out, 'x', sizeof out);
    // The form byte holds the kind in its low five bits and the sub-form in the top three: kind 5
    // with sub 2 gives 0x45.
    mdb_addr_num_fmt(out, size, number, static_cast<std::uint8_t>(kind | sub << 5));
    return out;
}

TEST(AddrNumFmt, Forms) {
    struct Case {
        std::int32_t number;
        unsigned kind, sub;
        const char *text;
    };
    // Kinds 7 to 13 split the number two to five digits from its end and the tail keeps its zeros,
    // as 12005 gives 12W005; a negative number shows its minus in both parts.
    const Case cases[] = {
        {42, 0, 0, "42"},
        {42, 1, 0, "A42"},
        {42, 2, 3, "L42"},
        {42, 4, 7, "`42"},
        {42, 5, 2, "E42"},
        {42, 5, 6, " 42"},
        {42, 6, 1, "42W"},
        {42, 6, 4, "42 "},
        {12345, 7, 0, "12N345"},
        {12005, 7, 3, "12W005"},
        {12345, 8, 3, "S12E345"},
        {123456, 9, 5, "E12N3456"},
        {1234567, 10, 7, "W12S34567"},
        {1234, 11, 0, "12-34"},
        {1204, 12, 0, "1-204"},
        {123456, 13, 0, "12-3456"},
        {5, 14, 0, "005"},
        {123, 14, 0, "0123"},
        {1234, 14, 0, "01234"},
        {-1500, 7, 1, "-1S-500"},
        {77, 15, 0, "77"},
        {77, 31, 7, "77"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(fmt(c.number, c.kind, c.sub), c.text) << c.kind << " " << c.number;
}

TEST(AddrNumFmt, CutToTheBuffer) {
    // The size counts the terminator: 4 leaves room for three digits, 1 for none.
    EXPECT_EQ(fmt(12345, 0, 0, 4), "123");
    EXPECT_EQ(fmt(12345, 0, 0, 1), "");
    mdb_addr_num_fmt(nullptr, 0, 1, 0); // nothing to write into
}

} // namespace
