// Name and text utilities: character classes, suffixes, dates, unique names, trimming, texts at
// bit offsets and tokens.

#include "UTL/utl_str.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Evaluated at compile time and indexed by unsigned byte value. Accented letters follow the
// Latin-1 ranges, in which 0xDF and 0xFF fall outside both tests and so get no class.
constexpr std::array<std::uint16_t, 256> make_classes() {
    std::array<std::uint16_t, 256> t{};
    for (int c = 0; c < 256; ++c) {
        std::uint16_t m = 0;
        const bool upper = (c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7);
        const bool lower = (c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7);
        // Lower-case letters do not get the name class.
        if (c == ' ' || c == '+' || c == '-' || c == '_' || (c >= '0' && c <= '9') ||
            (c >= 'A' && c <= 'Z'))
            m |= UTL_CC_NAME;
        for (char v : {'A', 'E', 'I', 'O', 'U'})
            if (c == v || c == v + 32)
                m |= UTL_CC_VOWEL;
        // The multiplication and division signs sit among the accented letters but are none.
        if (upper || lower)
            m |= UTL_CC_LETTER;
        if (lower)
            m |= UTL_CC_LOWER;
        t[static_cast<std::size_t>(c)] = m;
    }
    return t;
}
constexpr std::array<std::uint16_t, 256> kClasses = make_classes();

constexpr utl_cp_ctx kSingleByte{0, {}};

// The lead bytes form a bitmap: byte 0x81 (129) is bit 1 of lead[16]. A null context means
// single-byte text.
bool is_lead(const utl_cp_ctx *cp, unsigned char c) {
    return cp != nullptr && cp->double_byte && ((cp->lead[c / 8] >> (c % 8)) & 1);
}

// Walks characters to the first delimiter; a lead byte followed by the NUL ends the text.
char *scan(const utl_cp_ctx *cp, char *s, const char *delims) {
    while (*s != 0) {
        // The loop has already ruled out NUL, which strchr would otherwise find at the end of
        // delims.
        if (std::strchr(delims, *s) != nullptr)
            return s;
        if (is_lead(cp, static_cast<unsigned char>(*s))) {
            if (s[1] == 0)
                return s + 1;
            // Skipping both bytes keeps a trail byte that equals a delimiter from ending the
            // token.
            s += 2;
        } else {
            ++s;
        }
    }
    return s;
}

char upper_c(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}

} // namespace

const std::uint16_t utl_char_class[256] = {
#define C(i) kClasses[i], kClasses[i + 1], kClasses[i + 2], kClasses[i + 3]
#define R(i) C(i), C(i + 4), C(i + 8), C(i + 12)
    R(0),   R(16),  R(32),  R(48),  R(64),  R(80),  R(96),  R(112),
    R(128), R(144), R(160), R(176), R(192), R(208), R(224), R(240),
#undef R
#undef C
};

// Offset 0 moves exactly size bytes, whatever they hold, and the ranges may overlap. Any other
// offset stops at the source's NUL or after size - 1 characters, and always terminates.
void utl_str_cpy_ofs(char *dst, const char *src, std::size_t size, int offset) {
    if (offset == 0) {
        std::memmove(dst, src, size);
        return;
    }
    if (size == 0)
        return;
    std::size_t i = 0;
    for (; i + 1 < size && src[i] != 0; ++i)
        dst[i] = static_cast<char>(static_cast<unsigned char>(src[i]) + offset);
    dst[i] = 0;
}

bool utl_str_add_num_sfx(char *str, std::size_t *pos, std::size_t size, int n) {
    char sfx[16];
    const int len = std::snprintf(sfx, sizeof sfx, " %d", n);
    if (len < 0 || size < static_cast<std::size_t>(len) + 1)
        return false;
    // Moves the suffix back over the text's tail when it would not fit, and the caller sees the
    // new position. With size 10, *pos 9 and n 12, the suffix takes 3 characters, so *pos becomes
    // 6 and the NUL lands at index 9.
    if (*pos + len + 1 > size)
        *pos = size - len - 1;
    std::memcpy(str + *pos, sfx, static_cast<std::size_t>(len) + 1);
    return true;
}

bool utl_str_make_unique(char *name, std::size_t size, utl_exists_fn exists, void *arg) {
    if (size == 0)
        return false;
    const std::size_t len = strnlen(name, size - 1);
    name[len] = 0;
    if (!exists(name, arg))
        return true;
    // Suffixes are written into name itself and may overwrite its tail, so the starting text is
    // kept for the failure path.
    const std::string first(name, len);
    // Past 999 the numbers go on as long as the suffix leaves one character of the name.
    for (int n = 1; n < 0x7FFFFFFF; ++n) {
        // Starts from the full length each time, because the call below may lower pos.
        std::size_t pos = len;
        char sfx[16];
        const std::size_t sfx_len =
            static_cast<std::size_t>(std::snprintf(sfx, sizeof sfx, " %d", n));
        if (len == 0 || sfx_len + 2 > size)
            break;
        if (!utl_str_add_num_sfx(name, &pos, size, n))
            break;
        if (!exists(name, arg))
            return true;
    }
    std::memcpy(name, first.c_str(), len + 1);
    return false;
}

// A len of 0 means the length is measured here. Otherwise str[len] must be writable, since the
// terminator goes there when nothing is trimmed.
unsigned utl_str_trim_trail(char *str, unsigned len) {
    if (len == 0)
        len = static_cast<unsigned>(std::strlen(str));
    while (len > 0 && (str[len - 1] == ' ' || str[len - 1] == '_' || str[len - 1] == 0))
        --len;
    str[len] = 0;
    return len;
}

// For a nonzero bit this writes n + 1 bytes, keeping the bits of dst[0] below the start. The
// result points at the byte where the next copy continues with the same bit. With bit 3, a source
// byte 0xFF puts 0xF8 into the first byte and 0x07 into the second.
std::uint8_t *utl_bit_cpy(const std::uint8_t *src, std::size_t n, std::uint8_t *dst, unsigned bit) {
    bit &= 7;
    if (bit == 0) {
        std::memcpy(dst, src, n);
        return dst;
    }
    const std::uint8_t low = static_cast<std::uint8_t>((1u << bit) - 1);
    for (std::size_t k = 0; k < n; ++k) {
        // The low bits kept here are, after the first pass, the carry the previous pass stored in
        // this byte.
        dst[k] = static_cast<std::uint8_t>((src[k] << bit) | (dst[k] & low));
        dst[k + 1] = static_cast<std::uint8_t>(src[k] >> (8 - bit));
    }
    return dst + n;
}

// dst needs max_len + 1 bytes. With a nonzero bit, each character also reads the source byte after
// it.
void utl_str_get_bits(const std::uint8_t *src, unsigned bit, std::size_t max_len, char *dst) {
    bit &= 7;
    std::size_t k = 0;
    for (; k < max_len; ++k) {
        const std::uint8_t c =
            bit == 0 ? src[k]
                     : static_cast<std::uint8_t>((src[k] >> bit) |
                                                 ((src[k + 1] & ((1u << bit) - 1)) << (8 - bit)));
        dst[k] = static_cast<char>(c);
        if (c == 0)
            return;
    }
    dst[k] = 0;
}

int utl_str_cmp_bits(const std::uint8_t *a, unsigned a_bit, const std::uint8_t *b, unsigned b_bit,
                     std::size_t max_len) {
    // Names in packed records are at most 255 characters; both are extracted whole first.
    if (max_len > 255)
        max_len = 255;
    char ta[256], tb[256];
    utl_str_get_bits(a, a_bit, max_len, ta);
    utl_str_get_bits(b, b_bit, max_len, tb);
    return utl_str_name_cmp(ta, tb, max_len);
}

int utl_str_name_cmp(const char *a, const char *b, std::size_t n) {
    for (std::size_t k = 0; k < n; ++k) {
        // Signed comparison sorts bytes from 0x80 up before ASCII (0xC4 counts as -60). The end of
        // a text is therefore tested separately, so that a shorter name still sorts before its
        // extensions.
        const auto ca = static_cast<signed char>(upper_c(a[k]));
        const auto cb = static_cast<signed char>(upper_c(b[k]));
        if (ca == 0 && cb == 0)
            return 0;
        if (ca == 0)
            return -1;
        if (cb == 0)
            return 1;
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    return 0;
}

const utl_cp_ctx *utl_cp_ctx_cur() {
    return &kSingleByte;
}

// Cuts one token in place and returns the start of the rest, or null when str holds the last
// token. Adjacent delimiters give an empty token: "a,,b" leaves ",b", then "b".
char *utl_get_tok(const utl_cp_ctx *cp, char *str, const char *delims) {
    if (str == nullptr)
        utl_fail("UTL/utl_get_tok", 44);
    char *d = scan(cp, str, delims);
    if (*d == 0)
        return nullptr;
    *d = 0;
    return d + 1;
}

// Leaves the text unchanged and returns its terminator, not null, when no delimiter is found.
char *utl_find_delim(const utl_cp_ctx *cp, char *str, const char *delims) {
    return scan(cp, str, delims);
}
