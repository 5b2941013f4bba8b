#include "mapimg/srt_icu.h"

#include <unicode/ucol.h>
#include <unicode/ucoleitr.h>
#include <unicode/uset.h>

#include <algorithm>
#include <map>
#include <stdexcept>
#include <vector>

namespace tessel::mapimg {

namespace {

// Code page 1252 from 0x80 to 0x9F; its five unassigned bytes stand for the C1 controls.
constexpr char16_t kHigh[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

UCollator *open(const std::string &locale) {
    UErrorCode st = U_ZERO_ERROR;
    UCollator *c = ucol_open(locale.c_str(), &st);
    if (U_FAILURE(st))
        throw std::runtime_error("ICU has no collation for " + locale);
    ucol_setStrength(c, UCOL_TERTIARY);
    return c;
}

// A collation element: the primary (continuations joined), and the secondary and tertiary bytes
// (a continuation may add one of each: ICU compares the non-zero bytes of a level in order).
struct Element {
    std::uint32_t p;
    std::string s, t;
};

// The tertiary byte of an element: with a case order (upper or lower first) ICU compares the
// case (bits 6-7: 0 lower, 1 mixed, 2 upper) above the tertiary weight, else the weight alone.
std::uint32_t tertiary(std::uint32_t ce, UColAttributeValue case_first) {
    const std::uint32_t weight = ce & 0x3F, c = (ce >> 6) & 3;
    if (case_first == UCOL_UPPER_FIRST)
        return (2 - std::min<std::uint32_t>(c, 2)) << 6 | weight;
    if (case_first == UCOL_LOWER_FIRST)
        return c << 6 | weight;
    return weight;
}

std::vector<Element> elements(UCollator *coll, const std::u16string &text) {
    UErrorCode st = U_ZERO_ERROR;
    const UColAttributeValue case_first = ucol_getAttribute(coll, UCOL_CASE_FIRST, &st);
    UCollationElements *it = ucol_openElements(coll, reinterpret_cast<const UChar *>(text.data()),
                                               static_cast<int32_t>(text.size()), &st);
    std::vector<Element> out;
    auto add = [](std::string &level, std::uint32_t byte) {
        if (byte != 0)
            level.push_back(static_cast<char>(byte));
    };
    for (int32_t ce; U_SUCCESS(st) && (ce = ucol_next(it, &st)) != UCOL_NULLORDER;) {
        const auto u = static_cast<std::uint32_t>(ce);
        if ((u & 0xC0) == 0xC0 && !out.empty()) { // a continuation of the element before
            out.back().p |= u >> 16;
            add(out.back().s, (u >> 8) & 0xFF);
            add(out.back().t, u & 0x3F);
            continue;
        }
        if (u == 0)
            continue; // completely ignorable
        Element e{(u >> 16) << 16, {}, {}};
        add(e.s, (u >> 8) & 0xFF);
        add(e.t, tertiary(u, case_first));
        out.push_back(e);
    }
    ucol_closeElements(it);
    return out;
}

} // namespace

char16_t cp1252_to_utf16(unsigned char c) {
    return c >= 0x80 && c < 0xA0 ? kHigh[c - 0x80] : static_cast<char16_t>(c);
}

int cp1252_from_unicode(char32_t u) {
    if (u < 0x80 || (u >= 0xA0 && u <= 0xFF))
        return static_cast<int>(u);
    for (unsigned i = 0; i < 32; ++i)
        if (kHigh[i] == u && u >= 0x100)
            return static_cast<int>(0x80 + i);
    return -1;
}

std::u16string cp1252_to_utf16(std::string_view text) {
    std::u16string s;
    for (unsigned char c : text)
        s += cp1252_to_utf16(c);
    return s;
}

SortOrder icu_sort_order(const std::string &locale, std::uint16_t sort_id,
                         std::uint16_t second_id) {
    UCollator *coll = open(locale);
    SortOrder o;
    o.sort_id = sort_id;
    o.second_id = second_id;
    o.levels = 3;
    o.wide_primary = true;
    o.byte_levels = true;
    UErrorCode st = U_ZERO_ERROR;
    // Accents compared from the end of the whole text cannot be told by weight sets compared one
    // by one from the end when an expansion meets several accents ("\x9AS" against "\xDF").
    if (ucol_getAttribute(coll, UCOL_FRENCH_COLLATION, &st) == UCOL_ON) {
        ucol_close(coll);
        throw std::runtime_error("the collation of " + locale +
                                 " compares accents backwards, which a sort table cannot follow");
    }

    std::vector<std::vector<Element>> chars(256);
    for (unsigned c = 1; c < 256; ++c)
        chars[c] =
            elements(coll, std::u16string(1, cp1252_to_utf16(static_cast<unsigned char>(c))));
    std::vector<std::pair<std::string, std::vector<Element>>> cons;
    USet *con = uset_openEmpty(), *exp = uset_openEmpty();
    st = U_ZERO_ERROR;
    ucol_getContractionsAndExpansions(coll, con, exp, false, &st);
    for (int32_t i = 0, n = uset_getItemCount(con); U_SUCCESS(st) && i < n; ++i) {
        UChar buf[16];
        UChar32 a, b;
        UErrorCode e = U_ZERO_ERROR;
        const int32_t len = uset_getItem(con, i, &a, &b, buf, 16, &e);
        if (len < 2 || len > 9 || U_FAILURE(e))
            continue;
        std::string text;
        for (int32_t k = 0; k < len; ++k) {
            const int c = buf[k] ? cp1252_from_unicode(buf[k]) : -1;
            if (c < 0) {
                text.clear();
                break;
            }
            text += static_cast<char>(c);
        }
        if (text.size() == static_cast<std::size_t>(len))
            cons.push_back({text, elements(coll, std::u16string(buf, buf + len))});
    }
    uset_close(con);
    uset_close(exp);
    ucol_close(coll);

    // A weight set stands for an element with a primary weight and the elements without one that
    // follow it (the accents ICU keeps apart): its secondary and tertiary weights number the
    // sequences of theirs. Primaries take up to 32 bits in ICU; they too are numbered in order.
    struct Group {
        std::uint32_t p;
        std::string s, t; // byte strings compare as unsigned bytes, shorter first
    };
    auto grouped = [](const std::vector<Element> &v) {
        std::vector<Group> out;
        for (const Element &e : v) {
            if (e.p != 0 || out.empty())
                out.push_back({e.p, {}, {}});
            out.back().s += e.s;
            out.back().t += e.t;
        }
        return out;
    };
    std::vector<std::vector<Group>> char_groups(256);
    std::vector<std::vector<Group>> con_groups;
    for (unsigned c = 1; c < 256; ++c)
        char_groups[c] = grouped(chars[c]);
    for (const auto &c : cons)
        con_groups.push_back(grouped(c.second));
    std::map<std::uint32_t, std::uint16_t> rank;
    std::map<std::string, std::uint16_t> srank, trank;
    auto note = [&](const std::vector<Group> &v) {
        for (const Group &g : v) {
            rank[g.p] = 0;
            srank[g.s] = 0;
            trank[g.t] = 0;
        }
    };
    for (const auto &v : char_groups)
        note(v);
    for (const auto &v : con_groups)
        note(v);
    auto number = [](auto &m) {
        std::uint16_t next = 1;
        for (auto &[k, r] : m)
            r = next++;
        return next;
    };
    number(rank);
    rank[0] = 0; // no primary: ignored on the first level
    if (number(srank) > 256 || number(trank) > 256)
        throw std::runtime_error("more secondary or tertiary weights than 8 bits hold");
    auto sets = [&](const std::vector<Group> &v) {
        std::vector<WeightSet> out;
        for (const Group &g : v)
            out.push_back(WeightSet{rank[g.p], srank[g.s], trank[g.t]});
        return out;
    };
    for (unsigned c = 1; c < 256; ++c)
        chars[c].clear();
    for (unsigned c = 1; c < 256; ++c) {
        if (char_groups[c].size() > 8)
            throw std::runtime_error("a character with more than 8 collation elements");
        o.chars[c].sets = sets(char_groups[c]);
        const bool digit = c >= '0' && c <= '9';
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 0xC0;
        o.chars[c].flags = digit ? 2 : letter ? 1 : 0;
    }
    for (std::size_t i = 0; i < cons.size(); ++i)
        if (!con_groups[i].empty() && con_groups[i].size() <= 8)
            o.contractions.push_back({cons[i].first, sets(con_groups[i])});
    return o;
}

IcuCollator::IcuCollator(const std::string &locale) : coll_(open(locale)) {}

IcuCollator::~IcuCollator() {
    ucol_close(static_cast<UCollator *>(coll_));
}

int IcuCollator::compare(std::string_view a, std::string_view b) const {
    return compare16(cp1252_to_utf16(a), cp1252_to_utf16(b));
}

int IcuCollator::compare16(const std::u16string &a, const std::u16string &b) const {
    const UCollationResult r =
        ucol_strcoll(static_cast<UCollator *>(coll_), reinterpret_cast<const UChar *>(a.data()),
                     static_cast<int32_t>(a.size()), reinterpret_cast<const UChar *>(b.data()),
                     static_cast<int32_t>(b.size()));
    return r == UCOL_LESS ? -1 : r == UCOL_GREATER ? 1 : 0;
}

} // namespace tessel::mapimg
