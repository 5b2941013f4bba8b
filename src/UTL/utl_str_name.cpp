// Map names for display: shortening to a field's width in stages, and upper-case map names turned
// into mixed case with the usual exceptions (abbreviations, small words, Mc, O').

#include "UTL/utl.h"

#include "TSK/tsk.h"

#include <cstring>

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
    case 'A': case 'E': case 'I': case 'O': case 'U':
    case 'a': case 'e': case 'i': case 'o': case 'u':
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

bool word_start(const char *name, std::size_t i) {
    if (i == 0)
        return true;
    switch (name[i - 1]) {
    case '&': case ' ': case '-': case '/': case '"': case '(': case '.':
        return true;
    default:
        return false;
    }
}

void lower(char &c) {
    c = static_cast<char>(static_cast<uchar>(c) + 32);
}

} // namespace

void utl_str_name_case(unsigned codepage, char *name) {
    if (codepage != 1252 && codepage != 0)
        return;
    for (const char *p = name; *p; ++p)
        if (is_lower(static_cast<uchar>(*p)))
            return;
    const std::size_t n = std::strlen(name);
    std::size_t i = 0;
    // Skips the `keep` characters of a word that stays in capitals from position i.
    auto keep = [&](std::size_t count) { i += count; };
    while (i < n) {
        char &c = name[i];
        if (!is_letter(static_cast<uchar>(c))) {
            ++i;
            continue;
        }
        if (!word_start(name, i)) {
            if (is_upper(static_cast<uchar>(c)))
                lower(c);
            ++i;
            continue;
        }
        const char *p = name + i;
        const bool inner = i != 0;
        switch (c) {
        case 'A':
            if (inner && (std::strncmp(p, "A ", 2) == 0 || std::strncmp(p, "AN ", 3) == 0 ||
                          std::strncmp(p, "AND ", 4) == 0 || std::strncmp(p, "AM ", 3) == 0 ||
                          std::strncmp(p, "AUF ", 4) == 0)) {
                lower(c);
                ++i;
                continue;
            }
            if ((std::strncmp(p, "AAA", 3) == 0 || std::strncmp(p, "AMC", 3) == 0) &&
                end_or(p, 3, " ")) {
                keep(3);
                continue;
            }
            if ((std::strncmp(p, "AAF", 3) == 0 || std::strncmp(p, "AFB", 3) == 0) &&
                end_or(p, 3, nullptr)) {
                keep(3);
                continue;
            }
            break;
        case 'B':
            if (inner && std::strncmp(p, "BEI ", 4) == 0) {
                lower(name[i]);
                lower(name[i + 1]);
                lower(name[i + 2]);
                keep(3);
                continue;
            }
            if (std::strncmp(p, "BMW", 3) == 0 && end_or(p, 3, " ")) {
                keep(3);
                continue;
            }
            break;
        case 'D':
            if (inner && (std::strncmp(p, "DER ", 4) == 0 || std::strncmp(p, "DE ", 3) == 0)) {
                lower(c);
                ++i;
                continue;
            }
            if (p[1] == '\'' && is_letter(static_cast<uchar>(p[2])) && !end_or(p, 3, " ")) {
                keep(3);
                continue;
            }
            break;
        case 'I':
            if (std::strncmp(p, "ICWW", 4) == 0 && end_or(p, 4, " ")) {
                keep(4);
                continue;
            }
            break;
        case 'K':
            if (std::strncmp(p, "KFC", 3) == 0 && end_or(p, 3, " ")) {
                keep(3);
                continue;
            }
            break;
        case 'M':
            if (p[1] == 'C' && p[2] != '\0' && !end_or(p, 3, " ")) {
                lower(name[i + 1]);
                keep(3); // the character after "Mc" stays as it is
                continue;
            }
            break;
        case 'N':
        case 'S':
            if ((p[1] == 'W' || p[1] == 'E') && end_or(p, 2, " )")) {
                keep(2);
                continue;
            }
            break;
        case 'O':
            if (inner && std::strncmp(p, "OF ", 3) == 0) {
                lower(name[i]);
                lower(name[i + 1]);
                keep(2);
                continue;
            }
            if (p[1] == '\'' && is_letter(static_cast<uchar>(p[2])) && !end_or(p, 3, " ")) {
                keep(3);
                continue;
            }
            break;
        case 'T':
            if (inner && (std::strncmp(p, "THE ", 4) == 0 || std::strncmp(p, "TO ", 3) == 0)) {
                lower(c);
                ++i;
                continue;
            }
            break;
        case 'U':
            if (std::strncmp(p, "US", 2) == 0 && end_or(p, 2, " -")) {
                keep(2);
                continue;
            }
            if (std::strncmp(p, "USA", 3) == 0 && end_or(p, 3, " ")) {
                keep(3);
                continue;
            }
            break;
        default:
            break;
        }
        ++i; // a word-initial capital stays
    }
}
