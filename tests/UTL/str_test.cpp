// Name and text utilities: shortening, mixed case, suffixes and unique names, dates, texts at bit
// offsets, tokens and word wrapping by the measured width.

#include "FNT/fnt.h"
#include "GFX/gfx.h"
#include "TXT/txt.h"
#include "UTL/utl_str.h"

#include "support/device/device.h"
#include "support/fatal/fatal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace {

TEST(NameShorten, DropsCharactersInStages) {
    struct Case {
        const char *name;
        unsigned max;
        // The long row that sets this holds punctuation: BIG-TOWN #1 STORE drops the hyphen, the
        // number sign and two spaces to go from 17 to 13 characters, then the O of STORE to reach
        // 12.
        bool flag;
        const char *want;
    } cases[] = {
        {"SAINT LOUIS MISSOURI", 16, false, "SAINTLOUISMISORI"},
        {"SAINT LOUIS MISSOURI", 10, false, "SANTLSMSRI"},
        {"BIG-TOWN #1 STORE", 12, true, "BIGTOWN1STRE"},
        {"MOUNTAIN VIEW", 10, false, "MOUNTANVIW"},
        {"SHORT", 10, false, "SHORT"}, // fits already
        {"XXXXXXXXXXXX", 3, false, "XXX"},
        {"BCDFGHJKLM", 4, false, "BCDF"}, // nothing to drop: cut
        {"AABB CC", 4, false, "AB C"},    // doubles, from the end
        {"#", 1, true, "#"},
    };
    for (const Case &c : cases) {
        // The name is edited in place, so the literal is copied into a writable buffer first.
        char buf[64];
        std::strcpy(buf, c.name);
        utl_str_name_shorten(buf, c.max, c.flag);
        EXPECT_STREQ(buf, c.want) << c.name << " to " << c.max;
    }
    // A maximum of 0 is a broken precondition and ends in a fatal assertion, not in an empty name.
    // The helper returns the source file that the assertion names.
    tessel::test::Device device;
    EXPECT_EQ(tessel::test::fatal_assertion_file([] {
                  char b[] = "AB";
                  utl_str_name_shorten(b, 0, false);
              }),
              "UTL/utl_str_name");
}

// The rows pin down rules that pull against each other. Small words go lower case except at the
// start (The Dalles, but of the Woods), a letter after O' or D' is capital while the S of 'S is
// not, and a name that already holds lower case is left alone.
TEST(NameCase, TurnsUpperCaseNamesIntoMixedCase) {
    struct Case {
        // Some literals are split because a hex escape takes in every hex digit after it: \xC9
        // followed directly by COLE would read the C as part of the number. In code page 1252 the
        // sign 0xD7 lies among the capital letters, where adding 0x20 would turn it into the
        // division sign 0xF7.
        const char *name, *want;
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
        {"Already mixed", "Already mixed"},
        {"HAUS BEI KFC", "Haus bei KFC"},
        {"HAUS BEI DER KIRCHE", "Haus bei der Kirche"},
        {"KFC (NW)", "KFC (NW)"},
        {"ROCK AND ROLL", "Rock and Roll"},
        {"D'ARTAGNAN (SW)", "D'Artagnan (SW)"},
        {"MC", "Mc"},
        {"AVENUE ALBERT II", "Avenue Albert II"},
        {"PLACE LOUIS XIV (NE)", "Place Louis XIV (NE)"},
        {"RUE PIE-XII", "Rue Pie-XII"},
        {"VIXEN XXI", "Vixen Xxi"}, // a word of those letters, and a number past twenty
        {"5\xD7"
         "3 A\xD7"
         "B",
         "5\xD7"
         "3 A\xD7"
         "b"}, // the multiplication sign is no letter
    };
    for (const Case &c : cases) {
        char buf[64];
        std::strcpy(buf, c.name);
        utl_str_name_case(1252, buf);
        EXPECT_STREQ(buf, c.want) << c.name;
    }
    for (unsigned codepage : {1250u, 932u}) { // other code pages stay as they are
        char other[] = "MAIN ST";
        utl_str_name_case(codepage, other);
        EXPECT_STREQ(other, "MAIN ST") << codepage;
    }
}

TEST(Suffixes, FitTheBufferOrAreRefused) {
    char buf[8] = "ABCDEF";
    std::size_t pos = 6;
    // The suffix, a space and 12, needs three characters plus the terminator. In 8 bytes it must
    // therefore start at 4, so E and F are overwritten and pos moves back from 6 to 4.
    EXPECT_TRUE(utl_str_add_num_sfx(buf, &pos, sizeof buf, 12));
    EXPECT_EQ(pos, 4u);
    EXPECT_STREQ(buf, "ABCD 12");
    char tiny[2] = "A";
    pos = 1;
    // A space, the digit and the terminator need three bytes and there are two, so the call
    // returns false and leaves the text as it was.
    EXPECT_FALSE(utl_str_add_num_sfx(tiny, &pos, sizeof tiny, 5));
    EXPECT_STREQ(tiny, "A");

    // Unique names go on past 999 while the suffix leaves part of the name, then fail.
    std::set<std::string> taken = {"Home"};
    // With Home and Home 1 to Home 1200 taken, the first free name is Home 1201.
    for (int i = 1; i <= 1200; ++i)
        taken.insert("Home " + std::to_string(i));
    // The lambda captures nothing, so the set of taken names reaches it through the void pointer.
    auto exists = [](const char *n, void *arg) {
        return static_cast<std::set<std::string> *>(arg)->count(n) != 0;
    };
    char name[16] = "Home";
    EXPECT_TRUE(utl_str_make_unique(name, sizeof name, exists, &taken));
    EXPECT_STREQ(name, "Home 1201");
    // A short name moves its number left into the name.
    char short_buf[7] = "Home";
    // Six characters fit. Home 1 to Home 9 fit but are taken; the three characters of the next
    // suffix leave room for Hom, and Hom 10 is free.
    EXPECT_TRUE(utl_str_make_unique(short_buf, sizeof short_buf, exists, &taken));
    EXPECT_STREQ(short_buf, "Hom 10");
    auto always = [](const char *, void *) { return true; };
    char full[5] = "Home";
    // Every candidate is reported as taken. With room for four characters, a space and 100 would
    // leave nothing of the name, so the search ends there and the original text is back in the
    // buffer.
    EXPECT_FALSE(utl_str_make_unique(full, sizeof full, always, nullptr));
    EXPECT_STREQ(full, "Home");
    char free_name[16] = "Work";
    EXPECT_TRUE(utl_str_make_unique(free_name, sizeof free_name, exists, &taken));
    EXPECT_STREQ(free_name, "Work");

    char trail[] = "NAME _ \0\0";
    // The length of 9 counts the two written zero bytes. Zeros, spaces and the underscore are all
    // trimmed from the end, and the new length is returned.
    EXPECT_EQ(utl_str_trim_trail(trail, 9), 4u);
    EXPECT_STREQ(trail, "NAME");
}

TEST(Dates, ShowDayMonthAndYear) {
    tessel::test::Device device;
    txt_init();
    char buf[16];
    // The members of utl_date are in the order month, day, year, so this is 5 March. The limit of
    // 15 leaves one byte of the buffer for the terminator.
    EXPECT_EQ(utl_str_fmt_date(buf, 15, utl_date{3, 5, 2004}), 9u);
    EXPECT_STREQ(buf, "05-MAR-04");
    // Month 13 has no name: three dashes take its place between the two separators, which keeps
    // the length at 9.
    EXPECT_EQ(utl_str_fmt_date(buf, 15, utl_date{13, 1, 2010}), 9u);
    EXPECT_STREQ(buf, "01-----10");
    // The limit cuts the text that is written, but the result is still the full length of 9, so a
    // caller can detect the cut by comparing the two.
    EXPECT_EQ(utl_str_fmt_date(buf, 5, utl_date{12, 31, 1999}), 9u);
    EXPECT_STREQ(buf, "31-DE");
    txt_reset();
}

TEST(BitTexts, RoundTripAtEveryOffsetAndCompareWithoutCase) {
    const char *text = "Main St\xE9";
    for (unsigned bit = 0; bit < 8; ++bit) {
        std::uint8_t rec[16];
        // The fill pattern mixes ones and zeros, so a write that disturbs the bits below the
        // offset shows up. At offset 3 the low bits must still be 5.
        std::memset(rec, 0xA5, sizeof rec);
        std::uint8_t *last = utl_bit_cpy(reinterpret_cast<const std::uint8_t *>(text),
                                         std::strlen(text) + 1, rec, bit);
        EXPECT_EQ(rec[0] & ((1u << bit) - 1), 0xA5u & ((1u << bit) - 1)) << "bits before kept";
        // The nine bytes, terminator included, fill exactly nine at offset 0, where the start of
        // the record is returned. At other offsets they spill into a tenth, and the result points
        // at that one.
        EXPECT_EQ(last, bit == 0 ? rec : rec + std::strlen(text) + 1);
        char out[16];
        utl_str_get_bits(rec, bit, 15, out);
        EXPECT_STREQ(out, text) << "offset " << bit;
        // The limit counts characters without the terminator, so 4 gives Main and the buffer needs
        // a fifth byte.
        utl_str_get_bits(rec, bit, 4, out);
        EXPECT_STREQ(out, "Main");
    }
    // The two texts are packed at different bit offsets, so the comparison cannot work by matching
    // whole bytes of the records.
    auto cmp = [](const char *a, const char *b, std::size_t n) {
        std::uint8_t ra[40] = {}, rb[40] = {};
        utl_bit_cpy(reinterpret_cast<const std::uint8_t *>(a), std::strlen(a) + 1, ra, 3);
        utl_bit_cpy(reinterpret_cast<const std::uint8_t *>(b), std::strlen(b) + 1, rb, 5);
        return utl_str_cmp_bits(ra, 3, rb, 5, n);
    };
    EXPECT_EQ(cmp("oak", "OAK", 24), 0);
    EXPECT_EQ(cmp("Oak", "Oaks", 24), -1);
    EXPECT_EQ(cmp("Oaks", "Oak", 24), 1);
    // With a limit of 3 the extra s is not looked at, and the texts are equal.
    EXPECT_EQ(cmp("Oaks", "Oak", 3), 0);
    EXPECT_EQ(cmp("\xC4pfel", "Apfel", 24), -1); // bytes from 0x80 sort first
}

TEST(Tokens, CutAtTheFirstDelimiter) {
    char ab[] = "A,B";
    // The delimiter is overwritten with a terminator, so the buffer itself becomes the token and
    // the result points just behind the delimiter. Without a delimiter the result is null and the
    // text is the last token.
    char *rest = utl_get_tok(utl_cp_ctx_cur(), ab, ",");
    EXPECT_STREQ(ab, "A");
    EXPECT_STREQ(rest, "B");
    char none[] = "AB";
    EXPECT_EQ(utl_get_tok(utl_cp_ctx_cur(), none, ","), nullptr);
    EXPECT_STREQ(none, "AB");
    char twice[] = ",,x";
    // Delimiters in a row are not merged: the first call gives an empty token and leaves the
    // second comma in the rest.
    EXPECT_STREQ(utl_get_tok(utl_cp_ctx_cur(), twice, ","), ",x");
    EXPECT_STREQ(twice, "");

    // A double-byte code page skips trail bytes that look like delimiters.
    utl_cp_ctx dbcs{1, {}};
    // The lead bytes are a bitmap with one bit for each byte value: 0x81 is 129, so bit 1 of entry
    // 16.
    dbcs.lead[0x81 / 8] |= 1u << (0x81 % 8);
    char mixed[] = "\x81,A,B";
    EXPECT_STREQ(utl_get_tok(&dbcs, mixed, ","), "B");
    char lead_end[] = "A\x81";
    // A lead byte right before the terminator has no trail byte. The search must stop at the
    // terminator and not step over it.
    EXPECT_EQ(*utl_find_delim(&dbcs, lead_end, ","), 0);
    tessel::test::Device device;
    EXPECT_EQ(
        tessel::test::fatal_assertion_file([] { utl_get_tok(utl_cp_ctx_cur(), nullptr, ","); }),
        "UTL/utl_get_tok");
}

// The lines of a wrapped text, and the text given back when the inserted breaks are taken out.
std::vector<std::string> lines_of(const std::string &s) {
    // Starting with one empty line makes the count one more than the number of line feeds, which
    // is what utl_str_wrap returns.
    std::vector<std::string> out(1);
    for (char c : s)
        if (c == '\n')
            out.emplace_back();
        else
            out.back() += c;
    return out;
}
std::string unwrap(const std::string &src, const std::string &wrapped) {
    // A break either replaced a space or was inserted, possibly with a hyphen.
    std::string out;
    // The index i follows the source and k the wrapped text; i stands still on inserted
    // characters. For abcd wrapped as ab, hyphen, line feed, cd, both the hyphen and the line feed
    // meet c in the source and are skipped. A hyphen that the source has at that place is copied.
    std::size_t i = 0;
    for (std::size_t k = 0; k < wrapped.size(); ++k) {
        const char c = wrapped[k];
        if (c == '\n' && i < src.size() && (src[i] == ' ' || src[i] == '\n')) {
            out += src[i];
            ++i;
        } else if (c == '\n' || (c == '-' && k + 1 < wrapped.size() && wrapped[k + 1] == '\n' &&
                                 (i >= src.size() || src[i] != '-'))) {
            continue;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

TEST(Wrap, LinesFitAndGiveBackTheText) {
    const fnt_rec *font = fnt_get(10);
    const char *texts[] = {
        "Turn left onto Main Street and continue for two miles",
        "Supercalifragilisticexpialidocious",
        "Exit 12-B toward Springfield/Shelbyville (north)",
        "Short",
        "Two\nlines given",
        "W",
    };
    for (const char *t : texts)
        for (int width : {30, 45, 80, 200}) {
            SCOPED_TRACE(std::string(t) + " in " + std::to_string(width));
            char out[256];
            const int n = utl_str_wrap(t, nullptr, font, 0, width, 0xFFFF, out, sizeof out);
            // A cut text returns -1, and the checks below would mean nothing for it.
            ASSERT_GT(n, 0);
            const auto lines = lines_of(out);
            EXPECT_EQ(static_cast<int>(lines.size()), n);
            for (const std::string &l : lines) {
                // A line of one character cannot be broken any further, so its width is not
                // checked.
                if (l.size() > 1) {
                    EXPECT_LE(gfx_text_width(nullptr, font, l.c_str(), 0), width) << l;
                }
            }
            EXPECT_EQ(unwrap(t, out), t);
        }
}

TEST(Wrap, CutsWhatDoesNotFit) {
    const fnt_rec *font = fnt_get(10);
    char out[64];
    // Too many lines: the text is cut after the last allowed one.
    EXPECT_EQ(utl_str_wrap("one two three four five six", nullptr, font, 0, 30, 2, out, sizeof out),
              -1);
    EXPECT_EQ(lines_of(out).size(), 2u);
    // A destination too small for the breaks cuts instead of overflowing.
    char small[12];
    EXPECT_EQ(
        utl_str_wrap("aaaa bbbb cccc dddd", nullptr, font, 0, 30, 0xFFFF, small, sizeof small), -1);
    EXPECT_LT(std::strlen(small), sizeof small);
    // No width or no lines: an empty text.
    EXPECT_EQ(utl_str_wrap("text", nullptr, font, 0, 0, 3, out, sizeof out), 0);
    EXPECT_STREQ(out, "");
    // A space at the break becomes the line feed; a long word is hyphenated between letters.
    EXPECT_EQ(utl_str_wrap("ab cd", nullptr, font, 0, 14, 0xFFFF, out, sizeof out), 2);
    EXPECT_STREQ(out, "ab\ncd");
    EXPECT_EQ(utl_str_wrap("abcdefgh", nullptr, font, 0, 30, 0xFFFF, out, sizeof out), 2);
    // Where the word breaks depends on the glyph widths, so only the hyphen before a line feed is
    // checked.
    EXPECT_NE(std::string(out).find("-\n"), std::string::npos);
}

} // namespace
