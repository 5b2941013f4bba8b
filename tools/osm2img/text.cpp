/*
 * Converts OpenStreetMap tag values into the byte strings the compiled maps store. Most texts pass
 * through label_text, which decodes UTF-8, maps each character to code page 1252 or to its base
 * letter, raises the case and cuts the length; the name, route, house and phone functions choose
 * or split their input before it and classify the result after it. No state is kept between calls:
 * what was lost or changed on the way is added to the caller's Counts.
 */
#include "text.h"

#include "mapimg/srt_icu.h"

#include <osmium/osm/tag.hpp>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cctype>

namespace tessel::osm2img {

namespace {

// The next code point of UTF-8 text; U+FFFD for a malformed sequence (one byte taken).
char32_t next_cp(std::string_view s, std::size_t &i) {
    // The caller must pass i < s.size(). In the chain below n is the number of bytes that follow
    // the lead byte; 9 marks a byte that cannot start a character.
    const auto b = static_cast<unsigned char>(s[i]);
    unsigned n = b < 0x80             ? 0
                 : (b & 0xE0) == 0xC0 ? 1
                 : (b & 0xF0) == 0xE0 ? 2
                 : (b & 0xF8) == 0xF0 ? 3
                                      : 9;
    if (n == 9 || i + n >= s.size()) {
        ++i;
        return 0xFFFD;
    }
    // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for one, two or three
    // following bytes. For C3 A9, 0xC3 gives 3, and 3 << 6 | 0x29 is 0xE9, é.
    char32_t u = n == 0 ? b : b & (0x3F >> n);
    for (unsigned k = 1; k <= n; ++k) {
        const auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80) {
            // Only the lead byte is skipped, so a valid character right behind a broken sequence
            // is still read.
            ++i;
            return 0xFFFD;
        }
        u = u << 6 | (c & 0x3F);
    }
    i += n + 1;
    return u;
}

// The base letter of a character the code page lacks: the first character of its canonical
// decomposition when everything after it is a combining mark.
int base_letter(char32_t u) {
    UErrorCode st = U_ZERO_ERROR;
    // The normalizer is a shared instance owned by ICU and must not be deleted.
    const icu::Normalizer2 *nfd = icu::Normalizer2::getNFDInstance(st);
    if (U_FAILURE(st) || !nfd)
        return -1;
    icu::UnicodeString d;
    if (!nfd->getDecomposition(static_cast<UChar32>(u), d) || d.length() == 0)
        return -1;
    const UChar32 first = d.char32At(0);
    // Positions count UTF-16 units, so the step is U16_LENGTH, which is 2 for a character beyond
    // U+FFFF. For ő the decomposition is o and U+030B, and the o is looked up.
    for (int32_t k = U16_LENGTH(first); k < d.length();) {
        const UChar32 c = d.char32At(k);
        if (u_charType(c) != U_NON_SPACING_MARK)
            return -1;
        k += U16_LENGTH(c);
    }
    return mapimg::cp1252_from_unicode(static_cast<char32_t>(first));
}

// Takes Unicode values, not code page bytes: 0x80 to 0x9F are controls here, while š arrives as
// U+0161 and is unaffected.
bool is_control(char32_t u) {
    return u < 0x20 || u == 0x7F || (u >= 0x80 && u < 0xA0);
}

} // namespace

unsigned char upper1252(unsigned char c) {
    // The small letters lie 0x20 above their capitals, é 0xE9 over É 0xC9. 0xF7 is the division
    // sign within that range and has to stay as it is.
    if ((c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7))
        return static_cast<unsigned char>(c - 0x20);
    switch (c) {
    case 0x9A: // š
    case 0x9C: // œ
    case 0x9E: // ž
        return static_cast<unsigned char>(c - 0x10);
    case 0xFF: // ÿ
        return 0x9F;
    default:
        return c;
    }
}

std::string upper1252(std::string_view text) {
    std::string s;
    s.reserve(text.size());
    for (const char c : text) {
        // The code page has no capital sharp s: it is written as two.
        if (static_cast<unsigned char>(c) == 0xDF)
            s += "SS";
        else
            s += static_cast<char>(upper1252(static_cast<unsigned char>(c)));
    }
    return s;
}

std::optional<std::string> to_1252(std::string_view utf8, unsigned *unknown) {
    std::string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const char32_t u = next_cp(utf8, i);
        // Tested before the code page lookup, so tabs and line breaks in a tag become blanks and
        // are not counted as unknown.
        if (is_control(u)) {
            out += ' ';
            continue;
        }
        int b = u == 0xFFFD ? -1 : mapimg::cp1252_from_unicode(u);
        if (b < 0 && u != 0xFFFD)
            b = base_letter(u);
        if (b < 0) {
            // Without a counter the first character that cannot be held ends the conversion, which
            // lets callers use this as a plain test of the text.
            if (!unknown)
                return std::nullopt;
            ++*unknown;
            b = '?';
        }
        out += static_cast<char>(b);
    }
    return out;
}

std::string utf8_of_1252(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        // Three bytes are enough, since the code page has no character beyond U+FFFF: 0x80 is
        // U+20AC and becomes E2 82 AC.
        const char32_t u = mapimg::cp1252_to_utf16(c);
        if (u < 0x80) {
            out += static_cast<char>(u);
        } else if (u < 0x800) {
            out += static_cast<char>(0xC0 | u >> 6);
            out += static_cast<char>(0x80 | (u & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | u >> 12);
            out += static_cast<char>(0x80 | (u >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (u & 0x3F));
        }
    }
    return out;
}

std::string label_text(std::string_view utf8, Counts &counts, bool *ok) {
    // The strict conversion comes first because its failure is what *ok reports; the second pass,
    // with "?", runs only after it.
    std::optional<std::string> s = to_1252(utf8);
    if (ok)
        *ok = s.has_value();
    if (!s) {
        unsigned unknown = 0;
        s = to_1252(utf8, &unknown);
        counts["labels_unknown_characters"] += unknown;
    } else {
        // Base letters were taken when the text did not convert byte for byte.
        bool direct = true;
        for (std::size_t i = 0; i < utf8.size() && direct;) {
            const char32_t u = next_cp(utf8, i);
            direct = is_control(u) || mapimg::cp1252_from_unicode(u) >= 0;
        }
        if (!direct)
            ++counts["labels_base_letters"];
    }
    // The cut must follow the upper case, as each ß grows into two characters and can push a text
    // over the limit.
    std::string t = upper1252(*s);
    if (t.size() > kMaxLabel) {
        // The search includes position 80, so a first word of exactly 80 characters stays whole.
        // With no blank, or one only at the start, the text is cut hard at 80.
        std::size_t cut = t.rfind(' ', kMaxLabel);
        if (cut == std::string::npos || cut == 0)
            cut = kMaxLabel;
        t.resize(cut);
        while (!t.empty() && t.back() == ' ')
            t.pop_back();
        ++counts["labels_cut"];
    }
    return t;
}

std::string name_label(const osmium::TagList &tags, Counts &counts) {
    const char *first = nullptr;
    for (const char *key : {"name", "name:fr", "name:en"}) {
        const char *v = tags[key];
        if (!v || !*v)
            continue;
        if (!first)
            first = v;
        // Converts without a counter just to test the tag, so that a rejected name leaves nothing
        // in counts.
        if (to_1252(v))
            return label_text(v, counts);
    }
    return first ? label_text(first, counts) : std::string();
}

std::string shield_label(std::string_view ref, bool motorway, Counts &counts) {
    std::string r(ref.substr(0, ref.find(';')));
    while (!r.empty() && r.front() == ' ')
        r.erase(0, 1);
    while (!r.empty() && r.back() == ' ')
        r.pop_back();
    if (r.empty())
        return {};
    if (r.size() != ref.size())
        ++counts["refs_first_of_list"];
    r = label_text(r, counts);
    // "I 81", "I-81", "US 322", "PA 230": the letters, a blank or dash, then a digit.
    std::size_t letters = 0;
    while (letters < r.size() && r[letters] >= 'A' && r[letters] <= 'Z')
        ++letters;
    // With "I 81", letters is 1 and digit 2, giving 0x01 "81". "A8" has no blank or dash, so digit
    // equals letters and the text is kept whole.
    std::size_t digit = letters;
    if (digit < r.size() && (r[digit] == ' ' || r[digit] == '-'))
        ++digit;
    const bool number =
        digit > letters && digit < r.size() && std::isdigit(static_cast<unsigned char>(r[digit]));
    if (number) {
        const std::string_view pfx(r.data(), letters);
        const std::string rest = r.substr(digit);
        if (pfx == "I")
            return std::string(1, static_cast<char>(kInterstate)) + rest;
        // US has to be tested before the two-letter rule below, which would otherwise file it as a
        // state route.
        if (pfx == "US")
            return std::string(1, static_cast<char>(kUsHighway)) + rest;
        if (letters == 2 || pfx == "SR")
            return std::string(1, static_cast<char>(kStateRoute)) + rest;
    }
    return std::string(1, static_cast<char>(motorway ? kMotorway : kOtherRoute)) + r;
}

std::vector<std::string> shield_labels(std::string_view ref, bool motorway, Counts &counts) {
    std::vector<std::string> out;
    std::size_t from = 0;
    // "A 8;E 80" gives 0 to 3 and 4 to 8, then from is 9 and the loop ends. An empty ref takes one
    // turn and yields nothing.
    while (from <= ref.size()) {
        const std::size_t to = std::min(ref.find(';', from), ref.size());
        if (std::string s = shield_label(ref.substr(from, to - from), motorway, counts); !s.empty())
            out.push_back(std::move(s));
        from = to + 1;
    }
    return out;
}

std::string road_label(const std::string &name, const std::string &shield) {
    if (name.empty())
        return shield;
    if (shield.empty())
        return name;
    return name + '\x1D' + shield;
}

namespace {

constexpr std::size_t kMaxDigits = 50; // what the reader's digits buffer holds

std::optional<NumberText> number_text(std::string t) {
    if (t.empty())
        return std::nullopt;
    NumberText n;
    // Must be worked out before t is moved from.
    n.packed =
        std::all_of(t.begin(), t.end(), [](char c) { return (c >= '0' && c <= '9') || c == '-'; });
    n.text = std::move(t);
    if (n.text.size() > kMaxDigits)
        n.text.resize(kMaxDigits);
    return n;
}

} // namespace

std::optional<NumberText> house_number(std::string_view utf8, Counts &counts) {
    std::string_view v = utf8;
    const std::size_t list = v.find_first_of(";,");
    if (list != std::string_view::npos) {
        v = v.substr(0, list);
        ++counts["house_numbers_first_of_list"];
    }
    std::string t = label_text(v, counts);
    while (!t.empty() && t.back() == ' ')
        t.pop_back();
    while (!t.empty() && t.front() == ' ')
        t.erase(0, 1);
    std::string d;
    for (char c : t) {
        d += c;
        if (c == '-')
            d += '-';
    }
    // The dashes are doubled before this call, so the length limit applies to the doubled form:
    // "12-3" counts as the five characters "12--3".
    auto n = number_text(std::move(d));
    if (n && !n->packed)
        ++counts["house_numbers_as_text"];
    if (!n)
        ++counts["house_numbers_empty"];
    return n;
}

std::optional<NumberText> phone_number(std::string_view utf8, Counts &counts) {
    std::string t = label_text(utf8, counts);
    auto n = number_text(std::move(t));
    // A "+" or a blank is enough to make a number text. Dashes stay single here, unlike in house
    // numbers.
    if (n && !n->packed)
        ++counts["phones_as_text"];
    return n;
}

} // namespace tessel::osm2img
