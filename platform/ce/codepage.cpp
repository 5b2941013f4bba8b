// Code page 1252 and UTF-8 to and from UTF-16, and the case folding of file names.

#include "ce/files.h"
#include "ce/kernel.h"
#include "ce/text.h"
#include "text_internal.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace ce::detail {

namespace {

// Converts text between UTF-16 and either code page 1252 or UTF-8, and folds the case of names so
// that they can be compared. UTF-16 input is read one code point at a time by next_code_point, and
// the result goes out through byte_1252 or append_utf8. UTF-8 input runs through decode_utf8,
// which either replaces bad bytes or gives up. The two public conversion calls build the whole
// result in a string first, then let codepage_deliver apply the length rules to the caller's
// buffer.
constexpr char16_t kReplacement = 0xFFFD;

// Bytes 0x80-0x9F of code page 1252. The five bytes the code page leaves undefined (0x81, 0x8D,
// 0x8F, 0x90, 0x9D) map to the control characters of the same value, so that every byte
// survives a round trip.
constexpr std::array<char16_t, 32> kHigh = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Outside 0x80-0x9F the byte and the UTF-16 unit have the same value: 0xE9 stays 0x00E9, while
// 0x80 goes through the table to 0x20AC.
char16_t wide_from_1252(unsigned char b) {
    return (b >= 0x80 && b < 0xA0) ? kHigh[b - 0x80] : static_cast<char16_t>(b);
}

// The byte of code page 1252 for a UTF-16 unit, or nothing.
std::optional<char> byte_1252(char32_t c) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return static_cast<char>(c);
    // The position in the table is the byte's distance from 0x80: 0x2122 stands at index 25, so it
    // becomes 0x99.
    auto it = std::find(kHigh.begin(), kHigh.end(), static_cast<char16_t>(c));
    // The search compared just the low 16 bits, so larger values must be refused here: U+120AC
    // would otherwise match the entry 0x20AC.
    if (c > 0xFFFF || it == kHigh.end())
        return std::nullopt;
    return static_cast<char>(0x80 + (it - kHigh.begin()));
}

bool is_high_surrogate(char16_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool is_low_surrogate(char16_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

// Reads one code point at s[i], advancing i; an unpaired surrogate gives nothing.
std::optional<char32_t> next_code_point(std::u16string_view s, std::size_t &i) {
    // Needs i < s.size(). Each call moves i forward by at least one unit, which is what ends the
    // callers' loops.
    const char16_t c = s[i++];
    // When no low surrogate follows, i has moved past the high one alone, so the next unit is read
    // on its own by the next call.
    if (is_high_surrogate(c) && i < s.size() && is_low_surrogate(s[i])) {
        const char16_t lo = s[i++];
        // Each half carries 10 bits: 0xD83D 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        return 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (lo - 0xDC00);
    }
    if (is_high_surrogate(c) || is_low_surrogate(c))
        return std::nullopt;
    return c;
}

void append_utf16(std::u16string &out, char32_t cp) {
    if (cp < 0x10000) {
        out.push_back(static_cast<char16_t>(cp));
    } else {
        // The reverse of next_code_point: 0x1F600 less 0x10000 is 0xF600, whose upper bits 0x3D
        // give 0xD83D and whose lower ten bits 0x200 give 0xDE00.
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
}

// Decodes UTF-8; each byte that does not begin a well-formed sequence (overlong forms,
// surrogates and values above U+10FFFF included) becomes U+FFFD, or stops the decoding when
// strict.
bool decode_utf8(std::string_view s, std::u16string &out, bool strict) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b0 = static_cast<unsigned char>(s[i]);
        int extra = 0;
        char32_t cp = 0;
        // The smallest value that needs this sequence length; anything below it is an overlong
        // form, such as C0 80 for zero.
        char32_t min = 0;
        if (b0 < 0x80) {
            cp = b0;
        } else if ((b0 & 0xE0) == 0xC0) {
            extra = 1, cp = b0 & 0x1F, min = 0x80;
        } else if ((b0 & 0xF0) == 0xE0) {
            extra = 2, cp = b0 & 0x0F, min = 0x800;
        } else if ((b0 & 0xF8) == 0xF0) {
            extra = 3, cp = b0 & 0x07, min = 0x10000;
        } else {
            extra = -1;
        }
        bool ok = extra >= 0;
        if (ok && extra > 0) {
            for (std::size_t k = 1; ok && k <= static_cast<std::size_t>(extra); ++k) {
                // Past the end a zero stands in. It fails the continuation test below, so a
                // cut-off sequence counts as malformed and nothing is read beyond the text.
                const auto b = i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0;
                ok = (b & 0xC0) == 0x80;
                // Six bits join per byte: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
                cp = (cp << 6) | (b & 0x3F);
            }
            ok = ok && cp >= min && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
        }
        if (!ok) {
            if (strict)
                return false;
            out.push_back(kReplacement);
            // Moves on by one byte, not by the length the lead byte announced, so valid text after
            // a broken sequence is kept: E2 82 41 gives U+FFFD twice and then "A".
            ++i;
            continue;
        }
        append_utf16(out, cp);
        i += static_cast<std::size_t>(extra) + 1;
    }
    return true;
}

// Does not check for surrogates itself; next_code_point has already filtered them out for its
// caller.
void append_utf8(std::string &out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

} // namespace

// Lossy for malformed input: an unpaired surrogate comes out as U+FFFD, so the text does not
// convert back to the same units.
std::string utf8_from_wide(std::u16string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();)
        append_utf8(out, next_code_point(s, i).value_or(kReplacement));
    return out;
}

bool well_formed(std::u16string_view s) {
    for (std::size_t i = 0; i < s.size();)
        if (!next_code_point(s, i))
            return false;
    return true;
}

std::u16string wide_from_utf8(std::string_view s) {
    std::u16string out;
    decode_utf8(s, out, false);
    return out;
}

// For text that must convert back to the same bytes: the first malformed sequence makes the whole
// result nothing, and the part decoded so far is dropped.
std::optional<std::u16string> wide_from_utf8_strict(std::string_view s) {
    std::u16string out;
    if (!decode_utf8(s, out, true))
        return std::nullopt;
    return out;
}

// Folds to upper case, for the letters of code page 1252 alone; other letters, such as Greek ones,
// still differ by case.
char16_t fold_case(char16_t c) {
    if (c >= u'a' && c <= u'z')
        return static_cast<char16_t>(c - 0x20);
    // 0xF7 is the division sign and its partner 0xD7 the multiplication sign, so they must not be
    // folded together.
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7)
        return static_cast<char16_t>(c - 0x20);
    switch (c) {
    // From here on, the capitals do not lie 0x20 below the small letters.
    case 0x00FF:
        return 0x0178;
    case 0x0161:
        return 0x0160;
    case 0x0153:
        return 0x0152;
    case 0x017E:
        return 0x017D;
    default:
        return c;
    }
}

bool equal_nocase(std::u16string_view a, std::u16string_view b) {
    // The sizes must be compared first, because std::equal reads as many units from b as a has.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](char16_t x, char16_t y) { return fold_case(x) == fold_case(y); });
}

std::u16string folded(std::u16string_view s) {
    std::u16string out(s);
    for (auto &c : out)
        c = fold_case(c);
    return out;
}

} // namespace ce::detail

// =============================================================================================
// Public API

namespace {

constexpr UINT kCp1252 = 1252;

bool is_1252(UINT cp) {
    return cp == CP_ACP || cp == kCp1252;
}

// Hands a converted text to the caller with the platform's length rules: a zero length asks for
// the size, a short buffer is an error.
template <class Out, class Text> int codepage_deliver(const Text &text, Out *dst, int dst_len) {
    // Counts bytes or UTF-16 units, including a terminator if one was part of the input.
    const auto n = static_cast<int>(text.size());
    if (dst_len == 0)
        return n;
    // A short buffer is left untouched; no partial text is written.
    if (n > dst_len) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::copy(text.begin(), text.end(), dst);
    return n;
}

int invalid_parameter() {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
}

} // namespace

int MultiByteToWideChar(UINT code_page, DWORD, LPCSTR src, int src_len, LPWSTR dst, int dst_len) {
    if (!src || src_len == 0 || src_len < -1 || dst_len < 0 || (dst_len > 0 && !dst))
        return invalid_parameter();
    // With -1 the terminator is converted and counted too, so "abc" gives 4. With an explicit
    // length no terminator is added.
    const std::size_t n = src_len == -1 ? std::strlen(src) + 1 : static_cast<std::size_t>(src_len);
    const std::string_view in(src, n);
    std::u16string out;
    if (is_1252(code_page)) {
        out.reserve(n);
        for (char c : in)
            out.push_back(ce::detail::wide_from_1252(static_cast<unsigned char>(c)));
    } else if (code_page == CP_UTF8) {
        out = ce::detail::wide_from_utf8(in);
    } else {
        return invalid_parameter();
    }
    return codepage_deliver(out, dst, dst_len);
}

int WideCharToMultiByte(UINT code_page, DWORD, LPCWSTR src, int src_len, LPSTR dst, int dst_len,
                        LPCSTR default_char, BOOL *used_default) {
    if (!src || src_len == 0 || src_len < -1 || dst_len < 0 || (dst_len > 0 && !dst))
        return invalid_parameter();
    const std::size_t n = src_len == -1 ? std::char_traits<char16_t>::length(src) + 1
                                        : static_cast<std::size_t>(src_len);
    const std::u16string_view in(src, n);
    std::string out;
    if (is_1252(code_page)) {
        const char fallback = default_char ? *default_char : '?';
        bool defaulted = false;
        out.reserve(n);
        for (std::size_t i = 0; i < in.size();) {
            const auto cp = ce::detail::next_code_point(in, i);
            const auto b = cp ? ce::detail::byte_1252(*cp) : std::nullopt;
            // Tracks failed conversions rather than the character written, so a real "?" in the
            // text does not count as defaulted.
            defaulted = defaulted || !b;
            // One fallback per code point: a surrogate pair that has no byte gives one character,
            // not two.
            out.push_back(b.value_or(fallback));
        }
        // Set before the length rules apply, so the caller gets it from a size query as well.
        if (used_default)
            *used_default = defaulted ? TRUE : FALSE;
    } else if (code_page == CP_UTF8) {
        // UTF-8 can express everything: a default character makes no sense and is refused.
        if (default_char || used_default)
            return invalid_parameter();
        out = ce::detail::utf8_from_wide(in);
    } else {
        return invalid_parameter();
    }
    return codepage_deliver(out, dst, dst_len);
}

LPWSTR CharLowerW(LPWSTR text) {
    // A single character passed in the low word of the pointer is lowered and returned the same
    // way, as the platform does.
    const auto lower = [](char16_t c) -> char16_t {
        if ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7))
            return static_cast<char16_t>(c + 0x20);
        switch (c) {
        case 0x0178:
            return 0x00FF;
        case 0x0160:
            return 0x0161;
        case 0x0152:
            return 0x0153;
        case 0x017D:
            return 0x017E;
        default:
            return c;
        }
    };
    const auto bits = reinterpret_cast<std::uintptr_t>(text);
    // A null pointer also takes this branch and comes back as null. Real strings are lowered in
    // place, so they must be writable and end in a zero.
    if (bits <= 0xFFFF)
        return reinterpret_cast<LPWSTR>(static_cast<std::uintptr_t>(lower(char16_t(bits))));
    for (LPWSTR p = text; *p; ++p)
        *p = lower(*p);
    return text;
}
