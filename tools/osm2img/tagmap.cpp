/*
 * Turns the text of the tag table into rows and finds, for an object's tags, the earliest row
 * whose conditions all hold. Parsing takes one line at a time, checks its columns against the
 * row's kind, appends a Row and files the row's index under the key of its first condition.
 * Lookups go from an object's tags through that key index to the candidate rows instead of
 * scanning the table. The built-in table is assembled into the program as plain text and parsed
 * once, on first use.
 */
#include "tagmap.h"

#include <osmium/osm/tag.hpp>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <sstream>

// The table's text, built in so that the compiler needs nothing beside its input.
asm(".pushsection .rodata\n"
    ".balign 16\n"
    "osm2img_tagmap_begin:\n"
    ".incbin \"" OSM2IMG_TAGMAP_FILE "\"\n"
    "osm2img_tagmap_end:\n"
    ".byte 0\n"
    ".popsection\n");
// The labels have no .globl, so they resolve only within this object file; other code gets the
// text through builtin_text. As arrays, the names stand for the addresses themselves; declared as
// pointers, the first bytes of the table would be read as an address.
extern "C" const char osm2img_tagmap_begin[];
extern "C" const char osm2img_tagmap_end[];

namespace tessel::osm2img {

namespace {

std::vector<std::string> words(std::string_view line) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        const std::size_t from = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t')
            ++i;
        if (i > from)
            out.emplace_back(line.substr(from, i - from));
    }
    return out;
}

std::optional<Kind> kind_of(std::string_view w) {
    static const std::pair<std::string_view, Kind> kKinds[] = {
        {"road", Kind::Road},     {"line", Kind::Line},     {"area", Kind::Area},
        {"point", Kind::Point},   {"city", Kind::City},     {"coast", Kind::Coast},
        {"border", Kind::Border}, {"retype", Kind::Retype}, {"ignore", Kind::Ignore}};
    for (const auto &[name, kind] : kKinds)
        if (w == name)
            return kind;
    return std::nullopt;
}

// A number in decimal or with 0x in hexadecimal, within [0, max]; "-" gives `none`.
std::optional<long> number(const std::string &w, long max, long none) {
    if (w == "-")
        return none;
    // "0x" alone does not count as hexadecimal: it is read as decimal, stops at the x and fails
    // the check below that the whole word was used.
    const bool hex = w.size() > 2 && w[0] == '0' && (w[1] == 'x' || w[1] == 'X');
    const char *from = w.data() + (hex ? 2 : 0);
    const char *to = w.data() + w.size();
    long v = 0;
    const auto r = std::from_chars(from, to, v, hex ? 16 : 10);
    // from_chars stops at the first character it cannot use, so without the comparison with the
    // end "12a" would pass as 12.
    if (r.ec != std::errc() || r.ptr != to || v < 0 || v > max)
        return std::nullopt;
    return v;
}

// 0 has to pass for both maps, since number gives it for "-" in a level column, where the row
// stays out of that map.
bool level_bits_ok(long bits, bool base) {
    if (bits == 0)
        return true;
    return base ? (bits == 18 || bits == 16 || bits == 14)
                : (bits == 24 || bits == 22 || bits == 20 || bits == 18);
}

// The first condition is tested again although the key index led here: the index has matched its
// key but not its value.
bool holds(const Row &row, const osmium::TagList &tags) {
    for (const auto &[key, value] : row.conditions) {
        const char *v = tags.get_value_by_key(key.c_str());
        if (!v || (value != "*" && value != v))
            return false;
    }
    return true;
}

bool kind_in(Kind k, std::initializer_list<Kind> kinds) {
    return std::find(kinds.begin(), kinds.end(), k) != kinds.end();
}

} // namespace

std::optional<TagMap> TagMap::parse(std::string_view text, std::string *error) {
    TagMap map;
    int line_no = 0;
    // Captures line_no by reference, so a message names the line being read at the time of the
    // failure.
    auto fail = [&](const std::string &why) {
        if (error)
            *error = "line " + std::to_string(line_no) + ": " + why;
        return std::nullopt;
    };
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(at, end - at);
        // On a last line without a newline, end is the text's size and this steps one past it,
        // which ends the loop.
        at = end + 1;
        ++line_no;
        // A '#' starts a comment even inside a word, so no key or value can contain one.
        if (const auto hash = line.find('#'); hash != std::string_view::npos)
            line = line.substr(0, hash);
        const auto w = words(line);
        if (w.empty())
            continue;
        if (w.size() < 2)
            return fail("a row needs conditions and a kind");
        Row row;
        row.line = line_no;
        std::string_view conds = w[0];
        // Takes off one condition per turn: "a=b,c=*" gives (a, b) and (c, *). A comma at the very
        // end leaves nothing and is accepted, while an empty condition before another one fails
        // for want of a '='.
        while (!conds.empty()) {
            const auto comma = conds.find(',');
            const std::string_view c = conds.substr(0, comma);
            const auto eq = c.find('=');
            if (eq == std::string_view::npos || eq == 0 || eq + 1 == c.size())
                return fail("a condition is key=value");
            row.conditions.emplace_back(std::string(c.substr(0, eq)),
                                        std::string(c.substr(eq + 1)));
            conds = comma == std::string_view::npos ? std::string_view{} : conds.substr(comma + 1);
        }
        const auto kind = kind_of(w[1]);
        if (!kind)
            return fail("unknown kind " + w[1]);
        row.kind = *kind;
        if (row.kind != Kind::Ignore) {
            if (w.size() < 6)
                return fail("the row needs type, subtype, detail and base");
            const auto type = number(w[2], 0xFF, -1);
            const auto sub = number(w[3], 0x1F, -1);
            const auto detail = number(w[4], 24, 0);
            const auto base = number(w[5], 18, 0);
            // "-" arrives here as -1, which the subtype accepts as "none" but the type does not.
            if (!type || *type < 0)
                return fail("bad type " + w[2]);
            if (!sub)
                return fail("bad subtype " + w[3]);
            if (!detail || !level_bits_ok(*detail, false))
                return fail("bad detailed level " + w[4]);
            if (!base || !level_bits_ok(*base, true))
                return fail("bad base level " + w[5]);
            row.type = static_cast<std::uint16_t>(*type);
            row.subtype = static_cast<int>(*sub);
            row.detail_bits = static_cast<std::uint8_t>(*detail);
            row.base_bits = static_cast<std::uint8_t>(*base);
            const bool road = row.kind == Kind::Road;
            if (row.kind == Kind::Area && row.type >= 0x80)
                return fail("area types lie below 0x80");
            if ((row.kind == Kind::Road || row.kind == Kind::Line || row.kind == Kind::Border ||
                 row.kind == Kind::Retype) &&
                row.type >= 0x40)
                return fail("line types lie below 0x40");
            if (row.kind == Kind::City && (row.type < 1 || row.type > 0x0D))
                return fail("city types are 0x01 to 0x0D");
            if (row.kind != Kind::Point && row.subtype >= 0)
                return fail("only points have subtypes");
            // This count must come before the road columns are read: a road row of six words ends
            // here instead of reaching w[6] and w[7].
            if (w.size() != (road ? 8u : 6u))
                return fail(road ? "a road needs its class and speed" : "too many columns");
            if (road) {
                const auto cls = number(w[6], 4, -1);
                const auto speed = number(w[7], 300, -1);
                if (!cls || *cls < 0)
                    return fail("bad road class " + w[6]);
                if (!speed || *speed <= 0)
                    return fail("bad speed " + w[7]);
                row.road_class = static_cast<std::uint8_t>(*cls);
                row.speed_kmh = static_cast<std::uint16_t>(*speed);
            }
        } else if (w.size() != 2) {
            return fail("an ignore row has nothing behind its kind");
        }
        // The first word is not empty, so the loop above has added at least one condition and
        // front() exists. An index is kept, not a pointer, because rows_ still grows and may move
        // its elements.
        Keyed &keyed = map.by_key_[row.conditions.front().first];
        keyed.rows.push_back(map.rows_.size());
        keyed.kinds |= kind_bit(row.kind);
        map.rows_.push_back(std::move(row));
    }
    return map;
}

// The view points into the program's own data and stops before the zero byte that follows the end
// label.
std::string_view TagMap::builtin_text() {
    return {osm2img_tagmap_begin,
            static_cast<std::size_t>(osm2img_tagmap_end - osm2img_tagmap_begin)};
}

const TagMap &TagMap::builtin() {
    // The static is initialised on the first call, once even when several threads arrive together,
    // and callers share the one map by reference.
    static const TagMap map = [] {
        std::string error;
        auto m = parse(builtin_text(), &error);
        if (!m) {
            // The built-in table is checked by the tests; a broken one is a build fault.
            std::fprintf(stderr, "osm2img: the built-in tag table is broken: %s\n", error.c_str());
            std::abort();
        }
        return std::move(*m);
    }();
    return map;
}

// Goes through all tags without stopping at a match, because the order of the tags says nothing
// about the order of the rows and because *keyed must cover every tag. A row is reached only
// through its first key, so each key's list gives at most one candidate, and the earliest of them
// wins.
const Row *TagMap::first(const osmium::TagList &tags, std::initializer_list<Kind> kinds,
                         bool any_kind, KindSet *keyed) const {
    const Row *best = nullptr;
    for (const auto &tag : tags) {
        const auto it = by_key_.find(std::string_view(tag.key()));
        if (it == by_key_.end())
            continue;
        if (keyed)
            *keyed |= it->second.kinds;
        for (const std::size_t i : it->second.rows) {
            const Row &row = rows_[i];
            // Comparing addresses compares table positions, since all rows lie in one vector. If
            // row 7 is the best so far, a list holding rows 3, 9 and 12 is tried at 3 and left at
            // 9.
            if (best && best <= &row)
                break; // rows are listed in table order
            if ((any_kind || kind_in(row.kind, kinds)) && holds(row, tags)) {
                best = &row;
                break;
            }
        }
    }
    return best;
}

const Row *TagMap::match(const osmium::TagList &tags, std::initializer_list<Kind> kinds,
                         KindSet *keyed) const {
    // Cleared here because first only adds bits to the set.
    if (keyed)
        *keyed = 0;
    return first(tags, kinds, false, keyed);
}

bool TagMap::known(const osmium::TagList &tags) const {
    return first(tags, {}, true, nullptr) != nullptr;
}

// Looks at keys alone, so the set can hold kinds for which no row matches in the end; a kind
// missing from it cannot match.
KindSet TagMap::keyed(const osmium::TagList &tags) const {
    KindSet kinds = 0;
    for (const auto &tag : tags)
        if (const auto it = by_key_.find(std::string_view(tag.key())); it != by_key_.end())
            kinds |= it->second.kinds;
    return kinds;
}

} // namespace tessel::osm2img
