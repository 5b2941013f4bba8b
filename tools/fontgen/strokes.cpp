// The stroke font of fontgen: glyphs of a Hershey font file, with the accented letters of code
// page 1252 composed from a base letter and an accent, as the font's stroke records.

#include "fontgen.h"

#include "gen/gen.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fontgen {

namespace {

using tessel::gen::fail;

struct Pt {
    int x, y;
};
using Path = std::vector<Pt>; // one pen-down stroke
struct Strokes {
    int left = 0, right = 0;
    std::vector<Path> paths;
};

// Glyphs are numbered by their order in the file; the glyph number in a record's first five
// columns is skipped. The other functions count on that order: index 0 is the space, so ASCII code
// c sits at c - 32.
std::vector<Strokes> read_hershey(const std::string &path) {
    std::ifstream in(path);
    if (!in)
        fail("cannot read " + path);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<Strokes> out;
    std::size_t i = 0;
    auto skip_nl = [&] {
        while (i < all.size() && (all[i] == '\n' || all[i] == '\r'))
            ++i;
    };
    while (true) {
        skip_nl();
        // A record opens with eight columns, five for the glyph number and three for the pair
        // count. A shorter tail cannot be a record and ends the reading.
        if (i + 8 > all.size())
            break;
        const int n = std::stoi(all.substr(i + 5, 3));
        i += 8;
        std::string pairs;
        // A long glyph wraps over several lines, so line breaks inside the coordinates are dropped
        // until n pairs, two characters each, are together.
        while (static_cast<int>(pairs.size()) < 2 * n && i < all.size()) {
            if (all[i] != '\n' && all[i] != '\r')
                pairs += all[i];
            ++i;
        }
        Strokes s;
        // The first pair is the left and right bound rather than a point, and n counts it, hence k
        // = 1 below. Coordinates are letters measured from 'R': 'M' is -5 and 'W' is 5.
        s.left = pairs[0] - 'R';
        s.right = pairs[1] - 'R';
        Path cur;
        for (int k = 1; k < n; ++k) {
            // The pair " R" lifts the pen. It closes the current path and is never a point itself.
            if (pairs[2 * k] == ' ' && pairs[2 * k + 1] == 'R') {
                if (!cur.empty())
                    s.paths.push_back(cur);
                cur.clear();
                continue;
            }
            cur.push_back({pairs[2 * k] - 'R', pairs[2 * k + 1] - 'R'});
        }
        if (!cur.empty())
            s.paths.push_back(cur);
        out.push_back(s);
    }
    return out;
}

// Moves only the paths; the copy keeps the old left and right bounds, so a caller that needs
// bounds sets them itself.
Strokes shifted(const Strokes &s, int dx, int dy) {
    Strokes o = s;
    for (Path &p : o.paths)
        for (Pt &q : p)
            q.x += dx, q.y += dy;
    return o;
}

void add_paths(Strokes &to, const Strokes &from) {
    to.paths.insert(to.paths.end(), from.paths.begin(), from.paths.end());
}

// Accent strokes above a capital (Hershey units; capitals reach y = -12, and nothing may reach
// above y = -16, the top of the cell), centred on x = cx.
Strokes accent(char kind, int cx) {
    Strokes s;
    auto P = [&](std::initializer_list<Pt> pts) {
        Path p(pts);
        for (Pt &q : p)
            q.x += cx;
        s.paths.push_back(p);
    };
    switch (kind) {
    case '`':
        P({{-2, -16}, {1, -13}});
        break;
    case '\'':
        P({{2, -16}, {-1, -13}});
        break;
    case '^':
        P({{-3, -13}, {0, -16}, {3, -13}});
        break;
    case '~':
        P({{-4, -14}, {-2, -16}, {2, -14}, {4, -16}});
        break;
    case ':':
        P({{-3, -15}, {-2, -14}});
        P({{2, -15}, {3, -14}});
        break;
    case 'o':
        // The last point repeats the first, which closes the ring.
        P({{-1, -16}, {1, -16}, {2, -15}, {1, -13}, {-1, -13}, {-2, -15}, {-1, -16}});
        break;
    case 'v':
        P({{-3, -16}, {0, -13}, {3, -16}});
        break;
    case ',': // cedilla, below the baseline (y = 9)
        P({{0, 9}, {0, 11}, {2, 12}, {0, 14}, {-2, 14}});
        break;
    default:
        fail("unknown accent");
    }
    return s;
}

// Code page 1252 characters of the stroke font made from others: a base character with an
// accent, a row of characters, or a character drawn by hand. Everything else of 0x7F-0xBF is
// the default glyph, "?".
struct StrokeCompose {
    unsigned code;
    std::string base; // characters set side by side
    char accent;      // 0 none
};
const std::vector<StrokeCompose> kStrokeCompose = {
    {0x82, ",", 0},    {0x84, ",,", 0},  {0x85, "...", 0},  {0x8A, "S", 'v'},  {0x8B, "<", 0},
    {0x8C, "OE", 0},   {0x8E, "Z", 'v'}, {0x91, "`", 0},    {0x92, "'", 0},    {0x93, "\"", 0},
    {0x94, "\"", 0},   {0x95, ".", 0},   {0x96, "-", 0},    {0x97, "--", 0},   {0x9A, "s", 'v'},
    {0x9B, ">", 0},    {0x9C, "oe", 0},  {0x9E, "z", 'v'},  {0x9F, "Y", ':'},  {0xA0, " ", 0},
    {0xAB, "<<", 0},   {0xAD, "-", 0},   {0xB7, ".", 0},    {0xBB, ">>", 0},   {0xC0, "A", '`'},
    {0xC1, "A", '\''}, {0xC2, "A", '^'}, {0xC3, "A", '~'},  {0xC4, "A", ':'},  {0xC5, "A", 'o'},
    {0xC6, "AE", 0},   {0xC7, "C", ','}, {0xC8, "E", '`'},  {0xC9, "E", '\''}, {0xCA, "E", '^'},
    {0xCB, "E", ':'},  {0xCC, "I", '`'}, {0xCD, "I", '\''}, {0xCE, "I", '^'},  {0xCF, "I", ':'},
    {0xD1, "N", '~'},  {0xD2, "O", '`'}, {0xD3, "O", '\''}, {0xD4, "O", '^'},  {0xD5, "O", '~'},
    {0xD6, "O", ':'},  {0xD9, "U", '`'}, {0xDA, "U", '\''}, {0xDB, "U", '^'},  {0xDC, "U", ':'},
    {0xDD, "Y", '\''}};

// Lower-case letters carry their accents lower: x-height is at y = -5.
Strokes lower_accent(char kind, int cx) {
    // A caron spans y = -16 to -13 over a capital; moved down by 7 it spans -9 to -6, just above
    // the x-height.
    return shifted(accent(kind, cx), 0, 7);
}

// Plain ASCII comes straight from the font and leaves *how untouched. Other codes are looked up in
// kStrokeCompose and then in the switch. A code found in neither returns no strokes with *how
// empty, which stroke_font takes as the sign to show "?".
Strokes stroke_glyph(const std::vector<Strokes> &hershey, unsigned code, std::string *how) {
    auto ascii = [&](char ch) { return hershey.at(static_cast<unsigned char>(ch) - 32); };
    if (code >= 32 && code < 127)
        return ascii(static_cast<char>(code));
    for (const StrokeCompose &c : kStrokeCompose) {
        if (c.code != code)
            continue;
        Strokes out;
        int x = 0;
        for (char ch : c.base) {
            const Strokes g = ascii(ch);
            // The first character fixes the left bound. Testing x as well keeps a first character
            // without strokes, whose advance has already been added, from being taken for the
            // start again.
            if (out.paths.empty() && x == 0)
                out.left = g.left;
            // Puts the left bound of g at out.left + x. With "OE" and bounds of -11..11 and
            // -11..8, O moves by 0 and x becomes 22; E then moves by 22, x becomes 41 and the
            // right bound 30.
            add_paths(out, shifted(g, x - g.left + out.left, 0));
            x += g.right - g.left;
        }
        out.right = out.left + x;
        if (c.accent) {
            // The accent is centred on the whole advance, not on the ink of the letter.
            const int cx = out.left + x / 2;
            const bool lower = c.base[0] >= 'a' && c.base[0] <= 'z';
            add_paths(out, lower ? lower_accent(c.accent, cx) : accent(c.accent, cx));
        }
        *how = c.accent ? c.base + " with an accent" : "\"" + c.base + "\"";
        return out;
    }
    switch (code) {
    case 0xD0: { // D with a bar through its stem
        Strokes d = ascii('D');
        d.paths.push_back({{-9, -2}, {-3, -2}});
        *how = "D with a bar";
        return d;
    }
    case 0xD7: { // multiplication sign
        Strokes s;
        s.left = -9, s.right = 9;
        s.paths.push_back({{-5, -5}, {5, 5}});
        s.paths.push_back({{5, -5}, {-5, 5}});
        *how = "drawn";
        return s;
    }
    case 0xD8: { // O with a stroke
        Strokes o = ascii('O');
        o.paths.push_back({{7, -14}, {-7, 11}});
        *how = "O with a stroke";
        return o;
    }
    case 0xDE: { // thorn: the stem of P with its bowl lowered
        Strokes p = ascii('P');
        // Path 0, the stem, stays in place; the loop moves the paths after it.
        for (std::size_t k = 1; k < p.paths.size(); ++k)
            for (Pt &q : p.paths[k])
                q.y += 4;
        *how = "P with its bowl lowered";
        return p;
    }
    case 0xB0: {
        Strokes s = accent('o', 0);
        // The ring reaches only x = -2 to 2, so these bounds leave space on both sides and give an
        // advance of 8.
        s.left = -4, s.right = 4;
        *how = "drawn";
        return s;
    }
    default:
        *how = "";
        return {};
    }
}

// Stroke records of a glyph: origin at the left bound + 1 on the baseline (y = 9).
std::vector<std::uint16_t> stroke_records(const Strokes &s) {
    std::vector<std::uint16_t> rec;
    const int ox = s.left + 1, oy = 9;
    int px = 0, py = 0;
    // Each record is a move relative to the previous point: dx in bits 0-6, pen up in bit 7, dy in
    // bits 8-14. The multiplication sign starts at (-5, -5) with its origin at (-8, 9), so its
    // first move is (3, -14), stored as 0x7283; the line to (5, 5) is (10, 10), stored as 0x0A0A.
    auto step = [&](int dx, int dy, bool up) {
        // Seven bits in two's complement hold -64 to 63; a longer step would wrap round to another
        // direction.
        if (dx < -64 || dx > 63 || dy < -64 || dy > 63)
            fail("stroke step out of range");
        rec.push_back(
            static_cast<std::uint16_t>((dx & 0x7F) | ((dy & 0x7F) << 8) | (up ? 0x80 : 0)));
    };
    for (const Path &p : s.paths) {
        for (std::size_t k = 0; k < p.size(); ++k) {
            const int x = p[k].x - ox, y = p[k].y - oy;
            // The pen is up on the way to the first point of a path and down for the rest. The
            // position carries over from one path to the next, so px and py are not reset.
            step(x - px, y - py, k == 0);
            px = x, py = y;
        }
    }
    // A glyph without strokes, such as the space, gets one pen-up move of zero length, so that
    // there is a record to carry the end mark.
    if (rec.empty())
        rec.push_back(0x0080);
    // Bit 15 marks the last record of the glyph; the step encoding leaves it clear.
    rec.back() |= 0x8000;
    return rec;
}

} // namespace

// Pushes one entry to records and one to widths for each code, so both are indexed by code -
// first.
StrokeFont stroke_font(const std::string &hershey_file, int first, int count) {
    StrokeFont font;
    const std::vector<Strokes> hershey = read_hershey(hershey_file);
    // Codes 32 to 126 need 95 glyphs; composing and the "?" fallback both draw on them.
    if (hershey.size() < 95)
        fail("the Hershey file holds too few glyphs");
    const Strokes question = hershey.at('?' - 32);
    for (int c = first; c < first + count; ++c) {
        std::string how;
        Strokes s = stroke_glyph(hershey, static_cast<unsigned>(c), &how);
        // A space rightly has no strokes, so empty paths alone do not mean a missing character.
        if (s.paths.empty() && c != ' ' && c != 0xA0 && how.empty()) {
            s = question;
            how = "as \"?\"";
        }
        if (!how.empty() && c >= 0x7F) {
            char h[12];
            std::snprintf(h, sizeof h, "%02X", c);
            font.composed.push_back("0x" + std::string(h) + " " + how);
        }
        font.records.push_back(stroke_records(s));
        font.widths.push_back(s.right - s.left);
    }
    // An index into records, not a character code: with first = 32 it is 31.
    font.default_index = '?' - first;
    return font;
}

} // namespace fontgen
