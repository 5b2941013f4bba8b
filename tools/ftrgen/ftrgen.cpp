// ftrgen: turns the reviewable feature tables of the map pages (src/MPM/res: areas, lines,
// points, the map colour table and the light colours) into C++, after checking them: every type
// in its feature category, draw groups, subtype groups, and every index, colour and bitmap within
// its table.
//
//   ftrgen OUT.cpp AREAS LINES POINTS COLORS LIGHTS     generate
//   ftrgen --check AREAS LINES POINTS COLORS LIGHTS     check only

// GCC 12 at -O3 reports a false overlap inside std::string's concatenation (libstdc++'s
// char_traits); the messages built here concatenate plain strings.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wrestrict"
#endif

#include "MPM/res/ftr_fixed.h"
#include "gen/gen.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using tessel::gen::fail;

// Base 0 lets the tables write 0x1F as well as 31, and makes a leading 0 octal: 010 is 8. The
// whole word must be used up, so "12x" fails. What stol throws for a word without digits or a
// value too large ends in the same message with its place.
long num(const std::string &s, const std::string &where) {
    try {
        std::size_t used = 0;
        const long v = std::stol(s, &used, 0);
        if (used == s.size())
            return v;
    } catch (...) {
    }
    fail(where + ": not a number: '" + s + "'");
}

// One data line split into words, with its "file:line" kept so that a later check can still say
// where a bad value stands.
struct Line {
    std::string where;
    std::vector<std::string> w;
};

// Lines left empty once the comment is cut off are dropped, so every Line returned has at least
// one word and the readers can use w[0] without a test.
std::vector<Line> read_lines(const std::string &path) {
    std::vector<Line> out;
    for (const auto &[n, text] : tessel::gen::read_data_lines(path)) {
        // A comment may also end a line.
        std::istringstream s(text.substr(0, text.find('#')));
        Line l{path + ":" + std::to_string(n), {}};
        std::string w;
        while (s >> w)
            l.w.push_back(w);
        if (!l.w.empty())
            out.push_back(l);
    }
    return out;
}

// n counts from the start of the line and includes the record name: a "row" line with its type and
// four fields needs 6.
void need(const Line &l, std::size_t n) {
    if (l.w.size() < n)
        fail(l.where + ": " + std::to_string(n) + " words expected");
}

// Counts, not last values: palette indices run 0-38, colour ids 0-112, bitmaps 0-236 and detail
// classes 0-6.
constexpr int kPalette = 39, kColors = 113, kBitmaps = 237, kClasses = 7;

// ------------------------------------------------------------------------------------------
// Feature tables

struct Row {
    // A selector tells what its index refers to: 0 a label or style record, 1 a subtype group, 2 a
    // detail-class row. The category starts at -1, which check_table refuses.
    int cat = -1, group = 0, label_sel = 0, label = 0, style_sel = 0, style = 0;
    std::string where;
};

// dash is the name of a dash record, not its words. check_table looks it up, and the generated
// code refers to it as an array called kDash_ plus the name.
struct LineStyle {
    int color = 0, pen = 1, casing = 0, mode = 1, width = 1;
    std::string dash;
    long flags = 0, cflags = 0;
};

// One feature table as read, before any cross-check. Only the style vector that matches kind is
// filled. The position of a record in its vector is the number other records use for it.
struct Table {
    std::string kind;
    // The rows cover types 0 to last_direct and then first_ext to last_ext, with nothing stored
    // for the gap between.
    int last_direct = 0, first_ext = 0, last_ext = 0;
    std::vector<Row> rows;
    std::vector<std::vector<Row>> subs;
    std::vector<std::array<int, kClasses>> dstyles;
    // Replacements for single rows of dstyles, keyed by row number; page1_styles does the same for
    // line_styles. Rows not named here are the same on page 1.
    std::map<int, std::array<int, kClasses>> page1_dstyles;
    std::vector<std::array<int, kClasses + 1>> dlabels;
    std::vector<std::array<int, 4>> labels;
    std::vector<std::array<int, 4>> area_styles;
    std::vector<LineStyle> line_styles;
    std::map<int, LineStyle> page1_styles;
    std::vector<int> point_styles; // -1 own symbol
    std::map<std::string, std::vector<std::uint32_t>> dashes;
    // Turns a row position into its feature type. With last_direct = 5 and first_ext = 16,
    // position 5 is type 5 and position 6 is 6 - 5 - 1 + 16 = 16.
    int type_of(std::size_t i) const {
        return static_cast<int>(i) <= last_direct
                   ? static_cast<int>(i)
                   : static_cast<int>(i) - last_direct - 1 + first_ext;
    }
};

// "Ln", "Dn" or "Gn" into a selection (0, 2, 1) and an index.
void selector(const std::string &s, const std::string &where, char direct, int *sel, int *index) {
    // A selector is one letter and a number, so anything shorter has no index to read. For a
    // label, "L4" gives selection 0 and index 4, "D3" gives 2 and 3, "G1" gives 1 and 1; styles
    // use S in place of L.
    if (s.size() < 2)
        fail(where + ": bad selector " + s);
    if (s[0] == direct)
        *sel = 0;
    else if (s[0] == 'D')
        *sel = 2;
    else if (s[0] == 'G')
        *sel = 1;
    else
        fail(where + ": bad selector " + s);
    *index = static_cast<int>(num(s.substr(1), where));
}

// Reads four words from position at and does not check that they exist: the caller must have
// called need for at + 4 words. A "row" has its category at word 2, a "sub" at word 3.
Row parse_row(const Line &l, std::size_t at) {
    Row r;
    r.where = l.where;
    r.cat = static_cast<int>(num(l.w[at], l.where));
    r.group = static_cast<int>(num(l.w[at + 1], l.where));
    selector(l.w[at + 2], l.where, 'L', &r.label_sel, &r.label);
    selector(l.w[at + 3], l.where, 'S', &r.style_sel, &r.style);
    return r;
}

// Shared by "style" lines, whose fields start at word 2, and "page 1 style" lines, where they
// start at word 4; the word count is therefore checked here from at.
LineStyle parse_line_style(const Line &l, std::size_t at) {
    need(l, at + 8);
    LineStyle s;
    s.color = static_cast<int>(num(l.w[at], l.where));
    s.pen = static_cast<int>(num(l.w[at + 1], l.where));
    s.casing = static_cast<int>(num(l.w[at + 2], l.where));
    s.mode = static_cast<int>(num(l.w[at + 3], l.where));
    s.width = static_cast<int>(num(l.w[at + 4], l.where));
    s.dash = l.w[at + 5];
    s.flags = num(l.w[at + 6], l.where);
    s.cflags = num(l.w[at + 7], l.where);
    return s;
}

template <std::size_t N> std::array<int, N> ints(const Line &l, std::size_t at) {
    need(l, at + N);
    std::array<int, N> a{};
    for (std::size_t i = 0; i < N; ++i)
        a[i] = static_cast<int>(num(l.w[at + i], l.where));
    return a;
}

// Makes the number written in the file equal to the position in the vector, which references
// between records rest on. A gap, a repeat or a negative number, which turns into a huge index,
// fails.
template <class T>
void put(std::vector<T> &v, std::size_t index, const T &value, const std::string &where) {
    if (index != v.size())
        fail(where + ": records must be numbered in order from 0");
    v.push_back(value);
}

// Reads in file order but resolves no references, so a row may name a label or style that comes
// later; check_table runs once all is read. The "kind" line has to come first, because the row
// types and the form of a "style" line depend on it.
Table read_table(const std::string &path) {
    Table t;
    for (const Line &l : read_lines(path)) {
        const std::string &k = l.w[0];
        // Words 2 and 4 are not read; the three type limits are words 3, 5 and 6.
        if (k == "kind") {
            need(l, 7);
            t.kind = l.w[1];
            t.last_direct = static_cast<int>(num(l.w[3], l.where));
            t.first_ext = static_cast<int>(num(l.w[5], l.where));
            t.last_ext = static_cast<int>(num(l.w[6], l.where));
        } else if (k == "row") {
            need(l, 6);
            const int type = static_cast<int>(num(l.w[1], l.where));
            // The size test comes first, because type_of would go on counting beyond last_ext.
            // With limits 5, 16 and 18 the table holds 6 + 3 = 9 rows, and a tenth is refused
            // whatever its type.
            if (t.rows.size() >=
                    static_cast<std::size_t>(t.last_direct + 1 + t.last_ext - t.first_ext + 1) ||
                type != t.type_of(t.rows.size()))
                fail(l.where + ": rows must follow the types in order");
            t.rows.push_back(parse_row(l, 2));
        } else if (k == "sub") {
            need(l, 7);
            const auto g = static_cast<std::size_t>(num(l.w[1], l.where));
            // g may be a group already begun or the next new one: after groups 0 and 1, group 2
            // starts a new one and group 3 fails.
            if (g > t.subs.size())
                fail(l.where + ": subtype groups must be numbered in order");
            if (g == t.subs.size())
                t.subs.emplace_back();
            put(t.subs[g], static_cast<std::size_t>(num(l.w[2], l.where)), parse_row(l, 3),
                l.where);
        } else if (k == "dstyle") {
            // No word count has been checked yet, so at() is used: a bare "dstyle" throws, and
            // main reports it, instead of reading past the words.
            put(t.dstyles, static_cast<std::size_t>(num(l.w.at(1), l.where)), ints<kClasses>(l, 2),
                l.where);
        } else if (k == "dlabel") {
            // Eight numbers: the label record first, then one value for each of the seven detail
            // classes.
            put(t.dlabels, static_cast<std::size_t>(num(l.w.at(1), l.where)),
                ints<kClasses + 1>(l, 2), l.where);
        } else if (k == "label") {
            need(l, 6);
            std::array<int, 4> r = ints<4>(l, 2);
            for (std::size_t i = 6; i < l.w.size(); ++i) {
                // The flag words are ORed into the fourth number, so they add to the bits written
                // there: 2 with both "nearest" and "always" becomes 0x52.
                if (l.w[i] == "nearest")
                    r[3] |= 0x10;
                else if (l.w[i] == "always")
                    r[3] |= 0x40;
                else
                    fail(l.where + ": unknown label flag " + l.w[i]);
            }
            put(t.labels, static_cast<std::size_t>(num(l.w[1], l.where)), r, l.where);
        } else if (k == "dash") {
            need(l, 3);
            std::vector<std::uint32_t> words;
            for (std::size_t i = 2; i < l.w.size(); ++i)
                words.push_back(static_cast<std::uint32_t>(num(l.w[i], l.where)));
            // A name given twice keeps the words of its last line.
            t.dashes[l.w[1]] = words;
        } else if (k == "style") {
            need(l, 3);
            const auto n = static_cast<std::size_t>(num(l.w[1], l.where));
            // The same record name has three forms: four numbers for an area, a full line style
            // for a line, and for a point a bitmap number or "own", stored as -1.
            if (t.kind == "areas")
                put(t.area_styles, n, ints<4>(l, 2), l.where);
            else if (t.kind == "lines")
                put(t.line_styles, n, parse_line_style(l, 2), l.where);
            else
                put(t.point_styles, n,
                    l.w[2] == "own" ? -1 : static_cast<int>(num(l.w[2], l.where)), l.where);
        } else if (k == "page") {
            need(l, 4);
            if (l.w[1] != "1" || t.kind != "lines")
                fail(l.where + ": only the waypoint view's line table has rows of its own");
            // n is stored unchecked here, since the base row it replaces may still follow in the
            // file; check_table tests it afterwards.
            const int n = static_cast<int>(num(l.w[3], l.where));
            if (l.w[2] == "dstyle")
                t.page1_dstyles[n] = ints<kClasses>(l, 4);
            else if (l.w[2] == "style")
                t.page1_styles[n] = parse_line_style(l, 4);
            else
                fail(l.where + ": page 1 has dstyle and style rows");
        } else {
            fail(l.where + ": unknown record " + k);
        }
    }
    return t;
}

// The feature category of every type, as the feature tables must hold them.
int expected_category(const std::string &kind, int type) {
    // Both ends are included. Within a kind no type falls under two categories, so the order of
    // the tests below does not matter.
    auto in = [&](int a, int b) { return type >= a && type <= b; };
    if (kind == "areas") {
        if (in(0x40, 0x41) || in(0x48, 0x49) || type == 0x4C)
            return 8;
        if (in(0x01, 0x03))
            return 9;
        if (in(0x04, 0x13) || in(0x21, 0x27))
            return 10;
        if (in(0x4D, 0x53))
            return 11;
        if (in(0x14, 0x20))
            return 12;
        if (type == 0x00 || in(0x4A, 0x4B))
            return 51;
        return 50;
    }
    if (kind == "lines") {
        if (type == 0x15 || type == 0x18 || type == 0x1F || type == 0x26)
            return 8;
        if (type == 0x01 || type == 0x0B)
            return 23;
        if (type == 0x02)
            return 24;
        if (in(0x03, 0x04) || type == 0x1D)
            return 25;
        if (type == 0x00 || in(0x05, 0x0A) || type == 0x0C || type == 0x16 || in(0x1A, 0x1B))
            return 26;
        if (type == 0x14)
            return 28;
        if (type == 0x22 || type == 0x25)
            return 29;
        if (type == 0x21 || type == 0x24)
            return 30;
        if (type == 0x20 || type == 0x23)
            return 31;
        return 50;
    }
    // Any kind other than areas and lines is treated as points. Types that no test names, such as
    // 0x59 between two ranges of category 21, end in category 50.
    if (type == 0x13 || type == 0x28)
        return 8;
    if (in(0x01, 0x06))
        return 14;
    if (in(0x07, 0x08))
        return 15;
    if (in(0x09, 0x0B))
        return 16;
    if (in(0x0C, 0x0D))
        return 17;
    if (in(0x22, 0x26))
        return 18;
    if (in(0x20, 0x21) || type == 0x27)
        return 19;
    if (type == 0x12 || in(0x29, 0x30))
        return 20;
    if (type == 0x00 || in(0x0E, 0x11) || in(0x31, 0x58) || in(0x5A, 0x6D) || type == 0x109)
        return 21;
    if (in(0x16, 0x1C) || in(0x6E, 0x71))
        return 22;
    if (type == 0x1D)
        return 46;
    if (type == 0x103)
        return 48;
    return 50;
}

// Needs the complete table, since it follows references in both directions. The checks build on
// one another: an index is tested before a later line uses it, so the order within check_row
// matters.
void check_table(const Table &t) {
    const std::string name = t.kind;
    auto bad = [&](const std::string &where, const std::string &why) { fail(where + ": " + why); };
    // Counts the direct and the extended types; a table that stops early passes the row test of
    // read_table and is caught here.
    const std::size_t rows =
        static_cast<std::size_t>(t.last_direct + 1 + t.last_ext - t.first_ext + 1);
    if (t.rows.size() != rows)
        fail(name + ": " + std::to_string(rows) + " rows expected, " +
             std::to_string(t.rows.size()) + " found");
    const std::size_t styles = t.kind == "areas"   ? t.area_styles.size()
                               : t.kind == "lines" ? t.line_styles.size()
                                                   : t.point_styles.size();
    // Set by the rows that name a group, so that a subtype group no row leads to can be reported
    // at the end.
    std::vector<bool> group_used(t.subs.size(), false);
    int group1_rows = 0;
    auto check_row = [&](const Row &r, bool sub) {
        if (r.cat < 0 || r.cat > 52)
            bad(r.where, "category out of range");
        if (r.group < 0 || r.group > 3)
            bad(r.where, "draw group out of range");
        // Keeps groups one level deep: a row leads to a group, and the rows of that group lead to
        // records.
        if (sub && r.label_sel == 1)
            bad(r.where, "a subtype row cannot stand for a group");
        // A negative index turns into a huge unsigned value, so this comparison refuses it too;
        // the style and group tests below work the same way.
        if (r.label_sel == 0 && static_cast<std::size_t>(r.label) >= t.labels.size())
            bad(r.where, "no such label record");
        if (r.label_sel == 2 && static_cast<std::size_t>(r.label) >= t.dlabels.size())
            bad(r.where, "no such detail-class label row");
        if (r.style_sel == 0 && static_cast<std::size_t>(r.style) >= styles)
            bad(r.where, "no such style record");
        if (r.style_sel == 2 && static_cast<std::size_t>(r.style) >= t.dstyles.size())
            bad(r.where, "no such detail-class style row");
        // If either side is a G selector, both must be and with the same number: "G2 G2" is
        // accepted, "G2 S0" and "G2 G3" are not.
        if (r.style_sel == 1 || r.label_sel == 1) {
            if (r.style_sel != 1 || r.label_sel != 1 || r.label != r.style)
                bad(r.where, "a group row names its group as label and style");
            if (static_cast<std::size_t>(r.style) >= t.subs.size())
                bad(r.where, "no such subtype group");
            group_used[static_cast<std::size_t>(r.style)] = true;
        }
        if (sub) {
            const bool ok = t.kind == "points" ? (r.cat == 20 || r.cat == 21 || r.cat == 50)
                                               : (r.cat == 50 || r.cat == 51);
            if (!ok)
                bad(r.where, "category not allowed on a subtype row");
            // The selector is tested first, so the style lookup runs only for a direct style,
            // whose index was checked above.
            if (t.kind == "points" && (r.style_sel != 0 || t.point_styles.at(r.style) != -1))
                bad(r.where, "a point subtype row takes the object's own symbol");
        }
        if (t.kind == "lines" && r.group != 0)
            bad(r.where, "lines are all in draw group 0");
        if (t.kind == "points" && r.group > 1)
            bad(r.where, "points are in draw groups 0 and 1");
        if (t.kind == "areas" && !sub && r.group == 3)
            bad(r.where, "draw group 3 holds chart subtypes only");
        // Adds 0 or 1. Subtype rows count as well, so the single group 1 row asked for below is
        // the only one among both sorts.
        group1_rows += t.kind == "points" && r.group == 1;
    };
    for (std::size_t i = 0; i < t.rows.size(); ++i) {
        const Row &r = t.rows[i];
        check_row(r, false);
        const int want = expected_category(t.kind, t.type_of(i));
        // A row that stands for a subtype group is exempt, since its subtypes carry categories of
        // their own. For the others the category must agree with the type, which follows from the
        // row's position.
        if (r.style_sel != 1 && r.cat != want)
            bad(
                r.where, "type 0x" +
                             [&] {
                                 // The type is shown in hexadecimal, the form expected_category
                                 // uses, which std::to_string cannot produce.
                                 char h[8];
                                 std::snprintf(h, sizeof h, "%X", t.type_of(i));
                                 return std::string(h);
                             }() +
                             " belongs to category " + std::to_string(want));
    }
    for (const auto &g : t.subs) {
        if (g.empty() || g.size() > 32)
            fail(name + ": a subtype group holds 1 to 32 rows");
        for (const Row &r : g)
            check_row(r, true);
    }
    for (std::size_t g = 0; g < group_used.size(); ++g)
        if (!group_used[g])
            fail(name + ": subtype group " + std::to_string(g) + " has no row");
    if (t.kind == "points" && group1_rows != 1)
        fail("points: one row lies in draw group 1");
    // Every detail class needs a style that exists; there is no value for "none". The test for a
    // negative number comes before the cast.
    auto check_dstyle = [&](const std::array<int, kClasses> &d) {
        for (int s : d)
            if (s < 0 || static_cast<std::size_t>(s) >= styles)
                fail(name + ": a detail-class style row names no style record");
    };
    for (const auto &d : t.dstyles)
        check_dstyle(d);
    // Page 1 may replace a row but not add one, so both versions keep the same length and
    // descriptor can give one count for either.
    for (const auto &[n, d] : t.page1_dstyles) {
        if (static_cast<std::size_t>(n) >= t.dstyles.size())
            fail(name + ": page 1 changes a detail-class row that does not exist");
        check_dstyle(d);
    }
    // Only element 0 is a reference; the seven after it are the values per class that emit_table
    // writes out.
    for (const auto &d : t.dlabels)
        if (static_cast<std::size_t>(d[0]) >= t.labels.size())
            fail(name + ": a detail-class label row names no label record");
    // l[1] is a colour id, which check_fixed later looks up in the colour table to see that the
    // text shows.
    for (const auto &l : t.labels)
        if (l[1] >= kColors || l[0] > 255 || l[2] > 255)
            fail(name + ": a label record out of range");
    for (const auto &s : t.area_styles) {
        if (s[0] >= kColors || (s[2] != -1 && (s[2] < 197 || s[2] > 207)) || s[3] < 0 || s[3] > 7)
            fail(name + ": an area style out of range (colour, pattern 197-207, fill mode)");
        // Fill mode 1 draws with the pattern in s[2], where -1 means none.
        if (s[3] == 1 && s[2] == -1)
            fail(name + ": a pattern fill without a pattern");
    }
    auto check_line = [&](const LineStyle &s) {
        if (s.color >= kColors || s.mode < 0 || s.mode > 7 || s.width < 1 || s.pen < 1)
            fail(name + ": a line style out of range");
        // The generated style refers to the dash array by name, so a name without a record would
        // give C++ that does not compile. Each parallel run takes a word: a style of width 3 needs
        // a record of at least 3 words.
        const auto d = t.dashes.find(s.dash);
        if (d == t.dashes.end())
            fail(name + ": no dash record " + s.dash);
        if (d->second.size() < static_cast<std::size_t>(s.width))
            fail(name + ": dash record " + s.dash + " has fewer words than parallel runs");
    };
    for (const LineStyle &s : t.line_styles)
        check_line(s);
    for (const auto &[n, s] : t.page1_styles) {
        if (static_cast<std::size_t>(n) >= t.line_styles.size())
            fail(name + ": page 1 changes a style that does not exist");
        check_line(s);
    }
    if (t.kind == "lines" && t.line_styles.size() < 69)
        fail("lines: styles 0-68 are needed (track, north indicator, outline, chart pairs, "
             "highlight)");
    if (t.kind == "areas" && t.area_styles.size() < 16)
        fail("areas: styles 0-15 are needed");
    for (int b : t.point_styles)
        if (b != -1 && (b < 0 || b >= kBitmaps))
            fail(name + ": a point style names no bitmap");
    // The size is tested first, so that element 8 exists when it is read.
    if (t.kind == "points" && (t.point_styles.size() < 9 || t.point_styles[8] != -1))
        fail("points: style 8 is the object's own symbol");
}

// ------------------------------------------------------------------------------------------
// Colours and lights

struct Colors {
    std::array<std::array<int, 4>, kColors> rows{};
};

// "-" stands for no colour and gives 0xFFFF, which cannot clash with a palette index, as those end
// at 38.
int palette(const std::string &s, const std::string &where) {
    if (s == "-")
        return 0xFFFF;
    const long v = num(s, where);
    if (v < 0 || v >= kPalette)
        fail(where + ": not a palette index");
    return static_cast<int>(v);
}

// Ids may come in any order, but each exactly once: seen refuses a repeat at its line and shows a
// missing id after the loop. The rest compares the ids with fixed colours against the values built
// in here.
Colors read_colors(const std::string &path) {
    Colors c;
    std::vector<bool> seen(kColors, false);
    for (const Line &l : read_lines(path)) {
        need(l, 6);
        if (l.w[0] != "color")
            fail(l.where + ": unknown record");
        const long id = num(l.w[1], l.where);
        // The range tests come before seen is indexed; || stops at the first that holds.
        if (id < 0 || id >= kColors || seen[static_cast<std::size_t>(id)])
            fail(l.where + ": colour ids 0-112 once each");
        seen[static_cast<std::size_t>(id)] = true;
        for (int i = 0; i < 4; ++i)
            c.rows[static_cast<std::size_t>(id)][static_cast<std::size_t>(i)] =
                palette(l.w[static_cast<std::size_t>(2 + i)], l.where);
    }
    if (std::count(seen.begin(), seen.end(), false))
        fail(path + ": every colour id 0-112 needs a row");
    // Rows the drawing code relies on.
    const int T = 0xFFFF;
    const std::map<int, std::array<int, 4>> fixed = {
        {0, {T, 1, T, 14}},    {1, {14, 15, 14, 0}}, {3, {12, 12, 12, 12}}, {4, {7, 7, 14, 14}},
        {6, {7, 7, 1, 1}},     {9, {6, 6, 6, 6}},    {10, {T, 1, T, 7}},    {32, {14, 1, 14, 1}},
        {56, {0, 0, 0, 0}},    {66, {15, 0, 0, 15}}, {75, {0, 0, 0, 0}},    {76, {T, 14, T, 14}},
        {111, {14, 14, 1, 1}}, {112, {1, 1, 14, 14}}};
    for (const auto &[id, want] : fixed)
        if (c.rows[static_cast<std::size_t>(id)] != want)
            fail(path + ": colour id " + std::to_string(id) + " must hold its fixed colours");
    for (int id = 68; id <= 93; ++id) {
        // Ids 68-73 map to palette 16-21, 74 to 21 again, and 77-93 to 22-38: id 80 gives 22 + 3 =
        // 25. Ids 75 and 76 give -1 and are skipped, since the fixed rows above cover them.
        const int p = id <= 73 ? 16 + id - 68 : id == 74 ? 21 : id >= 77 ? 22 + id - 77 : -1;
        if (p >= 0 && c.rows[static_cast<std::size_t>(id)] != std::array<int, 4>{T, p, T, p})
            fail(path + ": chart colour id " + std::to_string(id) + " must be palette " +
                 std::to_string(p));
    }
    // Entry k belongs to colour id 94 + k, so the 17 pairs cover ids 94-110. Entry 7 makes id 101
    // hold 15, 31 and then 15, 31 again, as both pairs of a track colour are equal.
    static constexpr int kTrack[17][2] = {{1, 38},  {2, 38},  {4, 38},  {6, 38},  {8, 38}, {10, 38},
                                          {12, 38}, {15, 31}, {0, 38},  {3, 38},  {5, 31}, {7, 31},
                                          {9, 38},  {11, 38}, {13, 31}, {14, 31}, {14, 6}};
    for (int k = 0; k < 17; ++k) {
        const auto &r = c.rows[static_cast<std::size_t>(94 + k)];
        if (r != std::array<int, 4>{kTrack[k][0], kTrack[k][1], kTrack[k][0], kTrack[k][1]})
            fail(path + ": track colour id " + std::to_string(94 + k) + " differs");
    }
    return c;
}

// Indexed by the number in the file. Light colours start at 1, so element 0 of first and second
// keeps its zero. sector is stored the other way round from the file: the four values of pattern n
// go to sector[0][n] to sector[3][n].
struct Lights {
    std::array<int, 9> first{}, second{};
    std::array<std::array<int, 26>, 4> sector{};
    std::array<int, 23> navaid_a{}, navaid_b{};
    // By shield code, four pairs of a bitmap number and the number after the slash.
    std::array<std::array<std::pair<int, int>, 4>, 7> shields{};
};

Lights read_lights(const std::string &path) {
    Lights L;
    std::set<std::string> seen;
    for (const Line &l : read_lines(path)) {
        const std::string &k = l.w[0];
        need(l, 2);
        const long n = num(l.w[1], l.where);
        // The key uses the parsed number, so "sector 1" and "sector 0x1" count as the same record.
        if (!seen.insert(k + " " + std::to_string(n)).second)
            fail(l.where + ": given twice");
        if (k == "light") {
            need(l, 4);
            if (n < 1 || n > 8)
                fail(l.where + ": light colours 1-8");
            L.first[static_cast<std::size_t>(n)] = palette(l.w[2], l.where);
            L.second[static_cast<std::size_t>(n)] = palette(l.w[3], l.where);
        } else if (k == "sector") {
            need(l, 6);
            if (n < 0 || n > 25)
                fail(l.where + ": colour patterns 0-25");
            for (std::size_t i = 0; i < 4; ++i)
                L.sector[i][static_cast<std::size_t>(n)] = palette(l.w[2 + i], l.where);
        } else if (k == "navaid") {
            need(l, 4);
            if (n < 0 || n > 22)
                fail(l.where + ": navaid subtypes 0-22");
            L.navaid_a[static_cast<std::size_t>(n)] = static_cast<int>(num(l.w[2], l.where));
            L.navaid_b[static_cast<std::size_t>(n)] = static_cast<int>(num(l.w[3], l.where));
        } else if (k == "shield") {
            need(l, 6);
            if (n < 0 || n > 6)
                fail(l.where + ": shield codes 0-6");
            for (std::size_t i = 0; i < 4; ++i) {
                const std::string &e = l.w[2 + i];
                // An entry such as "12/1" is split at the first slash into bitmap 12 and 1; only
                // the bitmap has a range to keep.
                const auto slash = e.find('/');
                if (slash == std::string::npos)
                    fail(l.where + ": BITMAP/UPPER expected");
                const int b = static_cast<int>(num(e.substr(0, slash), l.where));
                if (b < 0 || b >= kBitmaps)
                    fail(l.where + ": no such bitmap");
                L.shields[static_cast<std::size_t>(n)][i] = {
                    b, static_cast<int>(num(e.substr(slash + 1), l.where))};
            }
        } else {
            fail(l.where + ": unknown record " + k);
        }
    }
    // Counting is enough to prove the set complete: every key is distinct and its number has
    // passed the range test of its record, so 64 keys can only be all of them.
    if (seen.size() != 8 + 26 + 23 + 7)
        fail(path + ": lights 1-8, sectors 0-25, navaids 0-22 and shields 0-6 are all needed");
    static constexpr int kFirst[9] = {0, 3, 5, 14, 9, 7, 11, 7, 30};
    static constexpr int kSecond[9] = {0, 14, 14, 1, 14, 1, 1, 1, 1};
    // Starts at 1; entry 0 of both lists only keeps the index equal to the light colour.
    for (int a = 1; a <= 8; ++a)
        if (L.first[static_cast<std::size_t>(a)] != kFirst[a] ||
            L.second[static_cast<std::size_t>(a)] != kSecond[a])
            fail(path + ": light colour " + std::to_string(a) + " differs from its fixed colours");
    // 0 is accepted here although "light" records start at 1; it leads to the zero left in element
    // 0.
    for (int a : L.navaid_a)
        if (a < 0 || a > 8)
            fail(path + ": a navaid's light colour lies in 0-8");
    for (int b : L.navaid_b)
        if (b < 0 || b > 25)
            fail(path + ": a navaid's colour pattern lies in 0-25");
    return L;
}

// ------------------------------------------------------------------------------------------
// Output

std::string row_init(const Row &r) {
    // Packs three fields of two bits: draw group in bits 0-1, style selection in 2-3, label
    // selection in 4-5. Group 1 with a "D" style and an "L" label gives 1 + 8 = 9; a group row in
    // draw group 0 gives 4 + 16 = 20. check_table keeps the group within 0-3, so it cannot run
    // into the next field.
    const int flags = r.group | r.style_sel << 2 | r.label_sel << 4;
    return "{" + std::to_string(r.cat) + ", " + std::to_string(flags) + ", " +
           std::to_string(r.label) + ", " + std::to_string(r.style) + "}";
}

// The text names kDash_ arrays and mpm_mode_cmaps, so the output must declare both above the line
// styles; emit_table and generate write them in that order.
std::string line_style_init(const Table &t, const LineStyle &s) {
    (void)t;
    std::ostringstream o;
    o << "{" << s.color << ", " << s.pen << ", " << s.casing << ", " << s.mode << ", " << s.width
      << ", kDash_" << s.dash << ", " << s.flags << ", " << s.cflags << ", mpm_mode_cmaps}";
    return o.str();
}

// Writes the arrays of one table, all named with the prefix p; descriptor puts together the same
// names later, so a change to a name belongs in both. Arrays come before those that refer to them,
// as with the rows of each group before the list of groups.
std::string emit_table(const Table &t, const std::string &p) {
    std::ostringstream o;
    o << "// " << t.kind << "\nconstexpr mpm_ftr_row " << p << "Rows[] = {";
    // Starts a new output line after every six rows.
    for (std::size_t i = 0; i < t.rows.size(); ++i)
        o << (i % 6 ? " " : "\n    ") << row_init(t.rows[i]) << ",";
    o << "\n};\n";
    for (std::size_t g = 0; g < t.subs.size(); ++g) {
        o << "constexpr mpm_ftr_row " << p << "Sub" << g << "[] = {";
        for (std::size_t i = 0; i < t.subs[g].size(); ++i)
            o << (i % 6 ? " " : "\n    ") << row_init(t.subs[g][i]) << ",";
        o << "\n};\n";
    }
    o << "constexpr mpm_ftr_subgroup " << p << "Subs[] = {";
    for (std::size_t g = 0; g < t.subs.size(); ++g)
        o << "{" << t.subs[g].size() << ", " << p << "Sub" << g << "}, ";
    o << "};\n";
    // Writes the whole table in either case. For page 1 each row with a replacement is swapped in
    // and the others are repeated, so the code that uses it needs no fallback.
    auto dstyles = [&](const std::string &name, bool page1) {
        o << "constexpr std::uint8_t " << name << "[][MPM_DETAIL_CLASSES] = {";
        for (std::size_t i = 0; i < t.dstyles.size(); ++i) {
            auto d = t.dstyles[i];
            if (page1 && t.page1_dstyles.count(static_cast<int>(i)))
                d = t.page1_dstyles.at(static_cast<int>(i));
            o << "\n    {";
            for (int k = 0; k < kClasses; ++k)
                o << (k ? ", " : "") << d[static_cast<std::size_t>(k)];
            o << "},";
        }
        o << "\n};\n";
    };
    dstyles(p + "DStyles", false);
    // Written only when page 1 differs; descriptor names this array under the same condition.
    if (!t.page1_dstyles.empty())
        dstyles(p + "DStyles1", true);
    o << "constexpr mpm_ftr_dlabel " << p << "DLabels[] = {";
    for (const auto &d : t.dlabels) {
        o << "\n    {" << d[0] << ", {";
        for (int k = 1; k <= kClasses; ++k)
            o << (k > 1 ? ", " : "") << d[static_cast<std::size_t>(k)];
        o << "}},";
    }
    o << "\n};\nconstexpr mpm_ftr_label " << p << "Labels[] = {";
    for (const auto &l : t.labels)
        o << "\n    {" << l[0] << ", " << l[1] << ", " << l[2] << ", " << l[3] << "},";
    o << "\n};\n";
    std::size_t styles = 0;
    if (t.kind == "areas") {
        o << "constexpr mpm_area_style " << p << "Styles[] = {";
        for (const auto &s : t.area_styles)
            o << "\n    {" << s[0] << ", " << s[1] << ", " << s[2] << ", " << s[3] << "},";
        styles = t.area_styles.size();
        o << "\n};\n";
    } else if (t.kind == "lines") {
        // The map is sorted by name, so the order of the dash lines in the source file does not
        // change the output.
        for (const auto &[name, words] : t.dashes) {
            o << "constexpr std::uint32_t kDash_" << name << "[] = {";
            for (std::size_t i = 0; i < words.size(); ++i) {
                char h[16];
                std::snprintf(h, sizeof h, "0x%08X", words[i]);
                o << (i ? ", " : "") << h;
            }
            o << "};\n";
        }
        // The second pass writes the page 1 styles in full, replaced entries included, and is left
        // out when there are none.
        for (int page1 = 0; page1 < 2; ++page1) {
            if (page1 && t.page1_styles.empty())
                break;
            o << "const mpm_line_style " << p << "Styles" << (page1 ? "1" : "") << "[] = {";
            for (std::size_t i = 0; i < t.line_styles.size(); ++i) {
                const LineStyle &s = page1 && t.page1_styles.count(static_cast<int>(i))
                                         ? t.page1_styles.at(static_cast<int>(i))
                                         : t.line_styles[i];
                o << "\n    " << line_style_init(t, s) << ",";
            }
            o << "\n};\n";
        }
        styles = t.line_styles.size();
    } else {
        o << "constexpr std::uint16_t " << p << "Styles[] = {";
        for (std::size_t i = 0; i < t.point_styles.size(); ++i)
            o << (i ? ", " : "")
              << (t.point_styles[i] < 0 ? std::string("MPM_POINT_OWN")
                                        : std::to_string(t.point_styles[i]));
        styles = t.point_styles.size();
        o << "};\n";
    }
    (void)styles;
    return o.str();
}

// One initialiser of the final table: type limits, counts, then array names. The counts come from
// the base table for page 1 too, as its arrays have the same length.
std::string descriptor(const Table &t, const std::string &p, bool page1) {
    std::ostringstream o;
    const std::size_t styles = t.kind == "areas"   ? t.area_styles.size()
                               : t.kind == "lines" ? t.line_styles.size()
                                                   : t.point_styles.size();
    // These two conditions must match those in emit_table, or the descriptor would name an array
    // that was never written.
    const bool own_dstyles = page1 && !t.page1_dstyles.empty();
    const bool own_styles = page1 && !t.page1_styles.empty();
    o << "{" << t.last_direct << ", " << t.first_ext << ", " << t.last_ext << ", " << t.rows.size()
      << ", " << t.subs.size() << ", " << t.dstyles.size() << ", " << t.dlabels.size() << ", "
      << t.labels.size() << ", " << styles << ", " << p << "Rows, " << p << "Subs, " << p
      << (own_dstyles ? "DStyles1" : "DStyles") << ", " << p << "DLabels, " << p << "Labels, " << p
      << (own_styles ? "Styles1" : "Styles") << "}";
    return o.str();
}

// Expects the tables in the order areas, lines, points, which main keeps, because prefixes go by
// position. Nothing is checked here: the values must have passed the readers and check_table.
std::string generate(const std::vector<Table> &tables, const Colors &c, const Lights &L) {
    std::ostringstream o;
    o << "// The feature tables of the map pages, generated by ftrgen from src/MPM/res; do not "
         "edit.\n\n#include \"MPM/mpm_ftr.h\"\n\nnamespace {\n\n"
         "// Colour maps of the colour modes: palette index 0 (the background of the north "
         "indicator's\n// image) shows through, the others are unchanged.\n"
         "constexpr std::uint16_t kModeMap[40] = {";
    for (int i = 0; i < 40; ++i)
        o << (i ? ", " : "") << (i > 0 && i < kPalette ? std::to_string(i) : std::string("0xFFFF"));
    // The unnamed namespace is closed for mpm_mode_cmaps and opened again. A const at namespace
    // scope is local to its source file by default, so tables meant for other sources are written
    // with extern and outside it.
    o << "};\n\n} // namespace\n\n"
         "extern const std::uint16_t *const mpm_mode_cmaps[2] = {kModeMap, kModeMap};\n\n"
         "namespace {\n\n";
    const char *prefix[3] = {"kA", "kL", "kP"};
    for (std::size_t k = 0; k < 3; ++k)
        o << emit_table(tables[k], prefix[k]) << "\n";
    o << "} // namespace\n\nextern const mpm_ftr_table "
         "mpm_ftr_tables[MPM_FTR_KINDS][MPM_FTR_COPIES] "
         "= {\n";
    for (std::size_t k = 0; k < 3; ++k) {
        o << "    {";
        // Copy 1 is the one with the page 1 arrays; copies 0 and 2 are alike. A table without page
        // 1 rows gives three equal descriptors.
        for (int copy = 0; copy < 3; ++copy)
            o << "\n        " << descriptor(tables[k], prefix[k], copy == 1) << ",";
        o << "\n    },\n";
    }
    o << "};\n\nextern const mpm_color_pair mpm_color_table[MPM_COLOR_IDS][2] = {";
    for (int id = 0; id < kColors; ++id) {
        const auto &r = c.rows[static_cast<std::size_t>(id)];
        o << "\n    {{" << r[0] << ", " << r[1] << "}, {" << r[2] << ", " << r[3] << "}},";
    }
    o << "\n};\n\n";
    // Takes the array as auto, so one lambda serves the lists of 9 and of 23 values.
    auto list = [&](const char *decl, const auto &a) {
        o << decl << " = {";
        for (std::size_t i = 0; i < a.size(); ++i)
            o << (i ? ", " : "") << a[i];
        o << "};\n";
    };
    list("extern const std::uint8_t mpm_light_first[MPM_LIGHT_COLORS]", L.first);
    list("extern const std::uint8_t mpm_light_second[MPM_LIGHT_COLORS]", L.second);
    o << "extern const std::uint8_t mpm_light_sector[4][MPM_LIGHT_SECTORS] = {\n";
    for (const auto &s : L.sector) {
        o << "    {";
        for (std::size_t i = 0; i < s.size(); ++i)
            o << (i ? ", " : "") << s[i];
        o << "},\n";
    }
    o << "};\n";
    list("extern const std::uint8_t mpm_navaid_light_a[23]", L.navaid_a);
    list("extern const std::uint8_t mpm_navaid_light_b[23]", L.navaid_b);
    o << "extern const mpm_shield mpm_ftr_shields[7][4] = {\n";
    for (const auto &row : L.shields) {
        o << "    {";
        // The middle value is 26 for every shield; the lights file supplies the two around it.
        for (const auto &[b, up] : row)
            o << "{" << b << ", 26, " << up << "}, ";
        o << "},\n";
    }
    o << "};\n";
    return o.str();
}

} // namespace

// The rows the pages draw with by number (MPM/res/ftr_fixed.h) against the tables.
void check_fixed(const std::vector<Table> &tables, const Colors &colors) {
    const Table &lines = tables.at(1);
    // A text pair of one colour twice draws the text as a solid box.
    auto text_pair = [&](int id, const std::string &what) {
        const auto &r = colors.rows.at(static_cast<std::size_t>(id));
        if (r[0] == r[1] || r[2] == r[3])
            fail("colors: colour id " + std::to_string(id) + " of " + what +
                 " holds one colour twice: its text would not show");
    };
    for (const mpm_fixed_row &f : mpm_fixed_rows) {
        const std::string name = f.name;
        if (f.use == mpm_fixed_use::line_style) {
            if (f.index >= lines.line_styles.size())
                fail("lines: no style " + std::to_string(f.index) + " for the " + name);
            // Roads by detail class take rows of their own.
            auto names_it = [&](const std::array<int, kClasses> &d) {
                return std::find(d.begin(), d.end(), f.index) != d.end();
            };
            // A style the pages draw with by number must not also serve a detail class, in the
            // base rows or in the page 1 replacements; otherwise changing one would change the
            // other.
            bool taken = std::any_of(lines.dstyles.begin(), lines.dstyles.end(), names_it);
            for (const auto &[n, d] : lines.page1_dstyles)
                taken = taken || names_it(d);
            if (taken)
                fail("lines: a detail-class style row takes style " + std::to_string(f.index) +
                     ", the " + name + "'s");
        } else if (f.index >= kColors) {
            fail("colors: no colour id " + std::to_string(f.index) + " for the " + name);
        } else if (f.use == mpm_fixed_use::text) {
            text_pair(f.index, "the " + name);
        }
    }
    for (const Table &t : tables)
        for (std::size_t i = 0; i < t.labels.size(); ++i)
            if (i != 0) // record 0 labels nothing
                text_pair(t.labels[i][1], t.kind + " label record " + std::to_string(i));
}

// Each table is checked before the next is read, and the output is written last, so a failed check
// leaves an existing output file as it was. The exit code is 2 for wrong usage, 1 for a failed
// check and 0 for success.
int main(int argc, char **argv) {
    // Both forms have six arguments, because --check takes the place of the output path.
    if (argc != 7) {
        std::fprintf(stderr, "usage: ftrgen OUT.cpp|--check AREAS LINES POINTS COLORS LIGHTS\n");
        return 2;
    }
    try {
        std::vector<Table> tables;
        const char *kinds[3] = {"areas", "lines", "points"};
        for (int k = 0; k < 3; ++k) {
            tables.push_back(read_table(argv[2 + k]));
            // Tested before check_table, which treats an unknown kind as points and would give
            // misleading messages for files passed in the wrong order.
            if (tables.back().kind != kinds[k])
                fail(std::string(argv[2 + k]) + ": the table of " + kinds[k] + " expected");
            check_table(tables.back());
        }
        const Colors colors = read_colors(argv[5]);
        const Lights lights = read_lights(argv[6]);
        check_fixed(tables, colors);
        if (std::string(argv[1]) != "--check") {
            tessel::gen::write_file(argv[1], generate(tables, colors, lights));
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "ftrgen: %s\n", e.what());
        return 1;
    }
    return 0;
}
