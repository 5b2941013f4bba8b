// Map names for display: shortening to a field's width in stages, and upper-case map names turned
// into mixed case with the usual exceptions (abbreviations, small words, Mc, O').

#include "UTL/utl.h"

#include "TSK/tsk.h"

#include <cstring>
#include <iterator>

namespace {

using uchar = unsigned char;

bool is_upper(uchar c) {
    return (c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7);
}

bool is_lower(uchar c) {
    return (c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7);
}

bool is_letter(uchar c) {
    return is_upper(c) || is_lower(c);
}

bool is_name_char(uchar c) {
    return c == ' ' || c == '+' || c == '-' || c == '_' || (c >= '0' && c <= '9') ||
           (c >= 'A' && c <= 'Z');
}

bool is_vowel(uchar c) {
    switch (c) {
    case 'A':
    case 'E':
    case 'I':
    case 'O':
    case 'U':
    case 'a':
    case 'e':
    case 'i':
    case 'o':
    case 'u':
        return true;
    default:
        return false;
    }
}

void erase_at(char *s, std::size_t i) {
    std::memmove(s + i, s + i + 1, std::strlen(s + i + 1) + 1);
}

// Deletes a letter that equals the character after it, from the second-to-last character down.
bool drop_doubles(char *s, unsigned max) {
    std::size_t n = std::strlen(s);
    for (std::size_t i = n >= 2 ? n - 1 : 0; i-- > 0;) {
        if (is_letter(static_cast<uchar>(s[i])) && s[i] == s[i + 1]) {
            erase_at(s, i);
            if (--n <= max)
                return true;
        }
    }
    return false;
}

} // namespace

void utl_str_name_shorten(char *name, unsigned max, bool name_chars_only) {
    if (max < 1)
        tsk_assert_fail("UTL/utl_str_name", __LINE__);
    std::size_t n = std::strlen(name);
    if (n <= max)
        return;
    if (name_chars_only) {
        for (std::size_t i = n; i-- > 0;) {
            if (!is_name_char(static_cast<uchar>(name[i]))) {
                erase_at(name, i);
                if (--n <= max)
                    return;
            }
        }
    }
    if (drop_doubles(name, max))
        return;
    n = std::strlen(name);
    for (std::size_t i = 0; i < n;) {
        if (name[i] == ' ' || name[i] == '-') {
            erase_at(name, i);
            if (--n <= max)
                return;
        } else {
            ++i;
        }
    }
    for (std::size_t i = n >= 2 ? n - 1 : 0; i-- > 0;) {
        if (is_vowel(static_cast<uchar>(name[i])) && is_vowel(static_cast<uchar>(name[i + 1]))) {
            erase_at(name, i + 1);
            if (--n <= max)
                return;
        }
    }
    for (std::size_t i = n >= 2 ? n - 1 : 0; i-- > 1;) {
        if (is_vowel(static_cast<uchar>(name[i]))) {
            erase_at(name, i);
            if (--n <= max)
                return;
        }
    }
    if (drop_doubles(name, max))
        return;
    name[max] = '\0';
}

namespace {

bool end_or(const char *p, std::size_t at, const char *set) {
    const char c = p[at];
    return c == '\0' || (set && std::strchr(set, c) != nullptr);
}

// Whether the text at p starts with the word w (the compiler unrolls the short comparisons).
template <std::size_t N> bool starts(const char *p, const char (&w)[N]) {
    for (std::size_t i = 0; i + 1 < N; ++i)
        if (p[i] != w[i])
            return false;
    return true;
}

// Character classes of code page 1252 for mixed case.
constexpr std::uint8_t kUpper = 1, kLower = 2, kSep = 4;

struct class_table {
    std::uint8_t c[256];
};

constexpr class_table make_classes() {
    class_table t{};
    for (unsigned i = 0; i < 256; ++i) {
        const auto u = static_cast<uchar>(i);
        if ((u >= 'A' && u <= 'Z') || (u >= 0xC0 && u <= 0xDE && u != 0xD7))
            t.c[i] |= kUpper;
        if ((u >= 'a' && u <= 'z') || (u >= 0xE0 && u <= 0xFE && u != 0xF7))
            t.c[i] |= kLower;
    }
    for (char sep : {'&', ' ', '-', '/', '"', '(', '.'})
        t.c[static_cast<uchar>(sep)] |= kSep;
    return t;
}

constexpr class_table kClass = make_classes();

// The letters that may follow each rule letter in a word that a rule may apply to: a word start
// that fits none of them needs no closer look.
struct rule_filter {
    std::uint16_t first[256];  // a bit per rule letter
    std::uint16_t second[256]; // the rule letters this character may follow
};

constexpr rule_filter make_filter() {
    rule_filter f{};
    const char *const rules[][2] = {{"A", " NMUAF"}, {"B", "EM"}, {"D", "E'"}, {"I", "C"},
                                    {"K", "F"},      {"M", "C"},  {"N", "WE"}, {"S", "WE"},
                                    {"O", "F'"},     {"T", "HO"}, {"U", "S"}};
    for (unsigned k = 0; k < std::size(rules); ++k) {
        f.first[static_cast<uchar>(rules[k][0][0])] = static_cast<std::uint16_t>(1u << k);
        for (const char *p = rules[k][1]; *p; ++p)
            f.second[static_cast<uchar>(*p)] |= static_cast<std::uint16_t>(1u << k);
    }
    return f;
}

constexpr rule_filter kRules = make_filter();

void lower(char &c) {
    c = static_cast<char>(static_cast<uchar>(c) + 32);
}

// The rules for a word that starts at p (position i of the name) with one of the capitals that
// have them: how many of its characters stay as they are (0: the first stays a capital and the
// others follow the general rule); a small word gets its own first letters lowered.
std::size_t word_rule(char *p, bool inner) {
    switch (p[0]) {
    case 'A':
        if (inner && (starts(p, "A ") || starts(p, "AN ") || starts(p, "AND ") ||
                      starts(p, "AM ") || starts(p, "AUF "))) {
            lower(p[0]);
            return 1;
        }
        if ((starts(p, "AAA") || starts(p, "AMC")) && end_or(p, 3, " "))
            return 3;
        if ((starts(p, "AAF") || starts(p, "AFB")) && end_or(p, 3, nullptr))
            return 3;
        return 0;
    case 'B':
        if (inner && starts(p, "BEI ")) {
            lower(p[0]);
            lower(p[1]);
            lower(p[2]);
            return 3;
        }
        if (starts(p, "BMW") && end_or(p, 3, " "))
            return 3;
        return 0;
    case 'D':
        if (inner && (starts(p, "DER ") || starts(p, "DE "))) {
            lower(p[0]);
            return 1;
        }
        if (p[1] == '\'' && (kClass.c[static_cast<uchar>(p[2])] & (kUpper | kLower)) &&
            !end_or(p, 3, " "))
            return 3;
        return 0;
    case 'I':
        return starts(p, "ICWW") && end_or(p, 4, " ") ? 4 : 0;
    case 'K':
        return starts(p, "KFC") && end_or(p, 3, " ") ? 3 : 0;
    case 'M':
        if (p[1] == 'C' && p[2] != '\0' && !end_or(p, 3, " ")) {
            lower(p[1]);
            return 3; // the character after "Mc" stays as it is
        }
        return 0;
    case 'N':
    case 'S':
        return (p[1] == 'W' || p[1] == 'E') && end_or(p, 2, " )") ? 2 : 0;
    case 'O':
        if (inner && starts(p, "OF ")) {
            lower(p[0]);
            lower(p[1]);
            return 2;
        }
        if (p[1] == '\'' && (kClass.c[static_cast<uchar>(p[2])] & (kUpper | kLower)) &&
            !end_or(p, 3, " "))
            return 3;
        return 0;
    case 'T':
        if (inner && (starts(p, "THE ") || starts(p, "TO "))) {
            lower(p[0]);
            return 1;
        }
        return 0;
    case 'U':
        if (starts(p, "US") && end_or(p, 2, " -"))
            return 2;
        if (starts(p, "USA") && end_or(p, 3, " "))
            return 3;
        return 0;
    default:
        return 0;
    }
}

} // namespace

void utl_str_name_case(unsigned codepage, char *name) {
    if (codepage != 1252 && codepage != 0)
        return;
    std::uint8_t seen = 0;
    for (const char *p = name; *p; ++p)
        seen |= kClass.c[static_cast<uchar>(*p)];
    if (seen & kLower)
        return;
    bool start = true; // a word starts here
    for (std::size_t i = 0; name[i];) {
        const auto c = static_cast<uchar>(name[i]);
        const std::uint8_t cls = kClass.c[c];
        const bool upper = cls & kUpper;
        if (start && (kRules.first[c] & kRules.second[static_cast<uchar>(name[i + 1])])) {
            start = false;
            const std::size_t keep = word_rule(name + i, i != 0);
            i += keep ? keep : 1; // a word-initial capital stays
            continue;
        }
        // Capitals inside a word become small letters (the byte plus 32); a word-initial one
        // stays; a separator starts the next word.
        name[i] = static_cast<char>(c + ((upper && !start) ? 32 : 0));
        start = (cls & kSep) != 0;
        ++i;
    }
}
