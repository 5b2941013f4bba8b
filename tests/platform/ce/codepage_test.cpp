/*
 * Checks the conversions between byte strings and UTF-16 for code page 1252 and UTF-8: full round
 * trips, replacement of what cannot be mapped, and the return values and last errors of refused
 * calls. The helpers to_wide and to_bytes first ask for the length with no buffer, then convert
 * into a string of that size and expect the same count again. The tests of buffer sizes and errors
 * call the API directly, since the helpers hide those cases.
 */
#include "ce/files.h"
#include "ce/kernel.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The explicit length adds no terminating NUL to the result and lets a zero byte inside the text
// pass through.
std::u16string to_wide(UINT cp, std::string_view s) {
    const int n = MultiByteToWideChar(cp, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::u16string out(static_cast<std::size_t>(n), u'\0');
    EXPECT_EQ(MultiByteToWideChar(cp, 0, s.data(), static_cast<int>(s.size()), out.data(), n), n);
    return out;
}

// Leave used_default null for CP_UTF8, which refuses the call when it is given.
std::string to_bytes(UINT cp, std::u16string_view s, BOOL *used_default = nullptr) {
    const int n = WideCharToMultiByte(cp, 0, s.data(), static_cast<int>(s.size()), nullptr, 0,
                                      nullptr, used_default);
    std::string out(static_cast<std::size_t>(n), '\0');
    EXPECT_EQ(WideCharToMultiByte(cp, 0, s.data(), static_cast<int>(s.size()), out.data(), n,
                                  nullptr, used_default),
              n);
    return out;
}

// The characters of bytes 0x80-0x9F in code page 1252, from its published table; the five
// bytes the table leaves empty keep their own value.
constexpr char16_t kHigh1252[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

TEST(CodePage1252, EveryByteMapsAndComesBack) {
    // Holds each byte value once, zero included, so the conversion has to go by length and not
    // stop at a NUL.
    std::string all(256, '\0');
    for (int i = 0; i < 256; ++i)
        all[static_cast<std::size_t>(i)] = static_cast<char>(i);
    // Both must give the same result: the default code page here is 1252.
    for (UINT cp : {CP_ACP, 1252u}) {
        const std::u16string wide = to_wide(cp, all);
        ASSERT_EQ(wide.size(), 256u);
        for (int i = 0; i < 256; ++i) {
            const char16_t expected =
                (i >= 0x80 && i < 0xA0) ? kHigh1252[i - 0x80] : static_cast<char16_t>(i);
            EXPECT_EQ(wide[static_cast<std::size_t>(i)], expected) << "byte " << i;
        }
        // Starts TRUE so that the check below proves the call cleared it.
        BOOL used = TRUE;
        EXPECT_EQ(to_bytes(cp, wide, &used), all);
        EXPECT_FALSE(used);
    }
}

TEST(CodePage1252, UnmappableCharactersBecomeTheDefault) {
    BOOL used = FALSE;
    // The character U+1F600 takes two UTF-16 units but yields one question mark, so the seven
    // units become six bytes.
    EXPECT_EQ(to_bytes(CP_ACP, u"a\u0100b\u4E2D\U0001F600c", &used), "a?b??c");
    EXPECT_TRUE(used);
    const char16_t text[] = u"x\u0100";
    char out[4] = {};
    const char star = '*';
    EXPECT_EQ(WideCharToMultiByte(1252, 0, text, 2, out, 4, &star, &used), 2);
    EXPECT_EQ(std::string(out, 2), "x*");
}

TEST(CodePages, LengthQueriesAndShortBuffers) {
    // A length of -1 takes the terminating NUL along.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, nullptr, 0), 4);
    WCHAR wide[4];
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, wide, 4), 4);
    EXPECT_EQ(std::u16string(wide), u"abc");
    // One unit short, as the NUL needs room as well; the call returns 0 and not the part that
    // would fit.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, wide, 3), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);

    // The euro sign takes three bytes in UTF-8, and the NUL makes four.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u20AC", -1, nullptr, 0, nullptr, nullptr), 4);
    char narrow[4];
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u20AC", -1, narrow, 3, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u20AC", -1, narrow, 4, nullptr, nullptr), 4);
    EXPECT_STREQ(narrow, "\xE2\x82\xAC");

    // A source length of 0 is an error, not an empty conversion.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", 0, wide, 4), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // Code page 437 is refused as a parameter error instead of falling back to another page.
    EXPECT_EQ(MultiByteToWideChar(437, 0, "abc", 3, wide, 4), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    BOOL used = FALSE;
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"a", 1, narrow, 4, nullptr, &used), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(CodePages, Utf8RoundTripAndDamagedInput) {
    // The last character is a surrogate pair, which must become one sequence of four bytes and not
    // two of three.
    const std::u16string text = u"Stra\u00DFe \u20AC \U0001F600";
    const std::string utf8 = to_bytes(CP_UTF8, text);
    EXPECT_EQ(utf8, "Stra\xC3\x9F"
                    "e \xE2\x82\xAC \xF0\x9F\x98\x80");
    EXPECT_EQ(to_wide(CP_UTF8, utf8), text);
    // Bytes that are no UTF-8 (a lone continuation, an overlong form, a cut sequence) become
    // U+FFFD each.
    EXPECT_EQ(to_wide(CP_UTF8, "a\x80"
                               "b\xC0\xAF"
                               "c\xE2\x82"),
              u"a\uFFFDb\uFFFD\uFFFDc\uFFFD\uFFFD");
    // An unpaired surrogate cannot be written as UTF-8.
    EXPECT_EQ(to_bytes(CP_UTF8, std::u16string(1, u'\xD800')), "\xEF\xBF\xBD");
}

} // namespace
