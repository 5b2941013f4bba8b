// Map names: shortening to a field's length in stages, and mixed case of upper-case names with
// the usual exceptions (small words, abbreviations kept in capitals, Mc and O' names).

#include "UTL/utl_str.h"

#include <cstring>
#include <initializer_list>

namespace {

bool cls(char c, std::uint16_t mask) {
    return (utl_char_class[static_cast<unsigned char>(c)] & mask) != 0;
}

void erase_at(char *s, std::size_t &len, std::size_t k) {
    std::memmove(s + k, s + k + 1, len - k); // the NUL moves along
    --len;
}

// Pass over the doubled letters, from the second-to-last character down.
bool drop_doubles(char *s, std::size_t &len, std::size_t max) {
    for (std::size_t k = len >= 2 ? len - 1 : 0; k-- > 0 && len > max;)
        if (k + 1 < len && utl_is_letter(s[k]) && s[k] == s[k + 1])
            erase_at(s, len, k);
    return len <= max;
}

// The text at s[i..] starts with `word` (which must not reach past the NUL).
bool starts(const char *s, const char *word) {
    for (; *word != 0; ++s, ++word)
        if (*s != *word)
            return false;
    return true;
}
bool end_or(char c, const char *set) {
    return c == 0 || std::strchr(set, c) != nullptr;
}

// Length of the roman numeral I to XX standing as a whole word at s (a king's or a pope's
// number in a street name stays in capitals: "Avenue Albert II"); 0 when there is none.
std::size_t roman_word(const char *s) {
    static constexpr const char *kNumerals[] = {
        "I",  "II",  "III",  "IV",  "V",  "VI",  "VII",  "VIII",  "IX",  "X",
        "XI", "XII", "XIII", "XIV", "XV", "XVI", "XVII", "XVIII", "XIX", "XX",
    };
    std::size_t n = 0;
    while (s[n] == 'I' || s[n] == 'V' || s[n] == 'X')
        ++n;
    if (n == 0 || utl_is_alnum(s[n]))
        return 0;
    for (const char *r : kNumerals)
        if (std::strlen(r) == n && std::strncmp(s, r, n) == 0)
            return n;
    return 0;
}

} // namespace

void utl_str_name_shorten(char *name, unsigned max_len, bool name_chars_only) {
    if (max_len < 1)
        utl_fail("UTL/utl_str_name", 76);
    std::size_t len = std::strlen(name);
    const std::size_t max = max_len;
    if (len <= max)
        return;
    if (name_chars_only) {
        for (std::size_t k = len; k-- > 0 && len > max;)
            if (!cls(name[k], UTL_CC_NAME))
                erase_at(name, len, k);
        if (len <= max)
            return;
    }
    if (drop_doubles(name, len, max))
        return;
    for (std::size_t k = 0; k < len && len > max;) {
        if (name[k] == ' ' || name[k] == '-')
            erase_at(name, len, k);
        else
            ++k;
    }
    if (len <= max)
        return;
    for (std::size_t k = len - 1; k-- > 0 && len > max;)
        if (k + 1 < len && cls(name[k], UTL_CC_VOWEL) && cls(name[k + 1], UTL_CC_VOWEL))
            erase_at(name, len, k + 1);
    if (len <= max)
        return;
    // Vowels inside the name; the first and the last character stay.
    for (std::size_t k = len - 1; k-- > 1 && len > max;)
        if (k + 1 < len && cls(name[k], UTL_CC_VOWEL))
            erase_at(name, len, k);
    if (len <= max)
        return;
    if (drop_doubles(name, len, max))
        return;
    name[max] = 0;
}

void utl_str_name_case(std::uint16_t code_page, char *name) {
    if (code_page != 1252 && code_page != 0)
        return;
    for (const char *p = name; *p != 0; ++p)
        if (cls(*p, UTL_CC_LOWER))
            return;
    auto lower = [](char &c) {
        if (utl_is_letter(c) && !cls(c, UTL_CC_LOWER))
            c = static_cast<char>(static_cast<unsigned char>(c) + 32);
    };
    std::size_t i = 0;
    while (name[i] != 0) {
        char *w = name + i;
        if (!utl_is_letter(*w)) {
            ++i;
            continue;
        }
        const bool word_start = i == 0 || std::strchr("& -/\"(.", name[i - 1]) != nullptr;
        if (!word_start) {
            lower(*w);
            ++i;
            continue;
        }
        const bool inner = i != 0;
        // Words kept in capitals: skip them whole.
        std::size_t keep = 0;
        auto caps = [&](const char *word, const char *after) {
            const std::size_t n = std::strlen(word);
            if (keep == 0 && starts(w, word) && end_or(w[n], after))
                keep = n;
        };
        bool small = false;
        auto small_word = [&](const char *word) {
            const std::size_t n = std::strlen(word);
            if (inner && starts(w, word) && w[n] == ' ')
                small = true;
        };
        std::size_t skip_after = 0; // a capital kept after "D'", "O'" or "Mc"
        keep = roman_word(w);
        switch (*w) {
        case 'A':
            for (const char *s : {"A", "AN", "AND", "AM", "AUF"})
                small_word(s);
            caps("AAA", " ");
            caps("AMC", " ");
            caps("AAF", "");
            caps("AFB", "");
            break;
        case 'B':
            small_word("BEI");
            caps("BMW", " ");
            break;
        case 'D':
            small_word("DER");
            small_word("DE");
            if (w[1] == '\'' && utl_is_letter(w[2]) && !end_or(w[3], " "))
                skip_after = 2;
            break;
        case 'I':
            caps("ICWW", " ");
            break;
        case 'K':
            caps("KFC", " ");
            break;
        case 'M':
            if (w[1] == 'C' && w[2] != 0 && !end_or(w[3], " ")) {
                w[1] = 'c';
                skip_after = 2;
            }
            break;
        case 'N':
        case 'S':
            caps(*w == 'N' ? "NW" : "SW", " )");
            caps(*w == 'N' ? "NE" : "SE", " )");
            break;
        case 'O':
            small_word("OF");
            if (w[1] == '\'' && utl_is_letter(w[2]) && !end_or(w[3], " "))
                skip_after = 2;
            break;
        case 'T':
            small_word("THE");
            small_word("TO");
            break;
        case 'U':
            caps("US", " -");
            caps("USA", " ");
            break;
        default:
            break;
        }
        if (keep != 0) {
            i += keep;
            continue;
        }
        if (small)
            lower(*w);
        if (skip_after != 0) {
            // The character at skip_after keeps its case; the word goes on after it.
            i += skip_after + 1;
            continue;
        }
        ++i;
    }
}
