// Font handling: the fonts of the current set by id, the nearest font to a wanted code page,
// height and style, and the character-to-glyph walk over single- and double-byte character maps.

#include "FNT/fnt.h"
#include "TSK/tsk.h"
#include "UTL/utl_le.h"
#include "res/fnt_res.h"

#include <cstdlib>
#include <limits>

namespace {

constexpr char kFile[] = "FNT/fnt_hndl";

// Style classes of the 26 fonts: font 7 is the heavier field font, 15 the stroke font.
constexpr std::uint8_t kStyleClass[FNT_COUNT] = {1, 1, 1, 1, 1, 1, 1, 2, 1, 1, 1, 1, 1,
                                                 1, 1, 5, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
// Weights of the styles and classes 0..6: the high half is the family, the low half the weight
// within it.
constexpr std::int32_t kStyleWeight[7] = {0, 2, 3, 0x10000, 0x20000, 0x20002, 0x20003};
constexpr std::uint8_t kStyleHeavy = 3;

// Offset of the first font of each of the four font sets in the pointer table; all sets share
// the one table.
constexpr unsigned kSetOffset[4] = {0, 0, 0, 0};
unsigned g_set_offset = kSetOffset[0];

const std::uint8_t *bytes(const fnt_rec *f) {
    return fnt_bytes(f);
}

// Offsets of the double-byte character map.
constexpr unsigned kDbRanges = 34;
constexpr unsigned kDbPairs = 548;

// A glyph table entry, with its data checked against the record's size so that a damaged entry
// gives a glyph without data instead of a read outside the font.
fnt_glyph entry(const fnt_rec *f, unsigned index, int width_override) {
    const std::uint8_t *b = bytes(f);
    const std::uint32_t size = fnt_size(f);
    const std::uint32_t table = utl_le_u32(b + 12);
    fnt_glyph g{nullptr, 0, false};
    if (static_cast<std::uint64_t>(table) + 4ull * index + 4 > size)
        return g;
    const std::uint8_t *e = b + table + 4ull * index;
    const std::uint32_t offset = utl_le_u16(e) | static_cast<std::uint32_t>(e[2] & 0x7F) << 16;
    const std::uint8_t format = fnt_format(f);
    g.packed = (format == FNT_FMT_PACKABLE || format == FNT_FMT_PALETTE) && (e[2] & 0x80) != 0;
    g.width = width_override >= 0 ? static_cast<std::uint8_t>(width_override) : e[3];
    const std::uint64_t at = static_cast<std::uint64_t>(utl_le_u32(b + 16)) + offset;
    std::uint64_t need = 2;
    if (format != FNT_FMT_STROKES)
        need = static_cast<std::uint64_t>(fnt_cell_height(f)) * ((g.width + 7u) / 8u);
    if (at + need <= size)
        g.data = b + at;
    return g;
}

fnt_glyph single_byte(const fnt_rec *f, unsigned code) {
    const std::uint8_t *map = bytes(f) + utl_le_u32(bytes(f) + 8);
    const unsigned count = utl_le_u16(map), first = map[2];
    const unsigned index = code >= first && code - first < count ? code - first : map[3];
    return entry(f, index, -1);
}

bool is_lead(const std::uint8_t *map, unsigned c) {
    return (map[4 + c / 8] >> (c % 8)) & 1;
}

// The glyph of (lead, trail) by binary search of the trail byte within the lead byte's range.
fnt_glyph double_byte(const fnt_rec *f, unsigned lead, unsigned trail) {
    const std::uint8_t *b = bytes(f);
    const std::uint32_t map_at = utl_le_u32(b + 8);
    const std::uint8_t *map = b + map_at;
    const unsigned lo = lead == 0 ? 0 : utl_le_u16(map + kDbRanges + 2 * lead);
    const unsigned hi = utl_le_u16(map + kDbRanges + 2 * (lead + 1));
    const std::uint32_t size = fnt_size(f);
    const unsigned pairs_fit =
        size > map_at + kDbPairs ? (size - map_at - kDbPairs) / 2 : 0; // pairs inside the record
    unsigned l = lo, h = hi < pairs_fit ? hi : pairs_fit;
    while (l < h) {
        const unsigned m = (l + h) / 2;
        const unsigned t = map[kDbPairs + 2 * m];
        if (t == trail)
            return entry(f, m, map[kDbPairs + 2 * m + 1]);
        if (t < trail)
            l = m + 1;
        else
            h = m;
    }
    return entry(f, utl_le_u16(map), map[2]);
}

} // namespace

std::uint16_t fnt_code_page(const fnt_rec *f) {
    return utl_le_u16(bytes(f) + 20);
}
std::uint16_t fnt_cell_height(const fnt_rec *f) {
    return utl_le_u16(bytes(f) + 22);
}
std::uint16_t fnt_ascent(const fnt_rec *f) {
    return utl_le_u16(bytes(f) + 24);
}
std::uint16_t fnt_leading(const fnt_rec *f) {
    return utl_le_u16(bytes(f) + 26);
}
std::int8_t fnt_spacing(const fnt_rec *f) {
    return static_cast<std::int8_t>(bytes(f)[28]);
}
std::int8_t fnt_weight(const fnt_rec *f) {
    return static_cast<std::int8_t>(bytes(f)[29]);
}
std::uint8_t fnt_format(const fnt_rec *f) {
    return bytes(f)[3] & 3;
}
std::uint8_t fnt_pack_flags(const fnt_rec *f) {
    return bytes(f)[3] & 0xC0;
}
std::uint32_t fnt_size(const fnt_rec *f) {
    return utl_le_u32(bytes(f) + 4);
}
const std::uint8_t *fnt_glyph_palette(const fnt_rec *f) {
    if (fnt_format(f) != FNT_FMT_PALETTE)
        return nullptr;
    return bytes(f) + utl_le_u32(bytes(f) + 32);
}
unsigned fnt_glyph_count(const fnt_rec *f) {
    const std::uint8_t *map = bytes(f) + utl_le_u32(bytes(f) + 8);
    if (bytes(f)[2] == 0)
        return utl_le_u16(map);
    return utl_le_u16(map + kDbRanges + 2 * 256);
}

const fnt_rec *fnt_get(unsigned id) {
    if (id >= FNT_COUNT)
        tsk_assert_fail(kFile, 62);
    return fnt_from_bytes(fnt_res_table[g_set_offset + id]);
}

std::uint8_t fnt_style_class(unsigned id) {
    return id < FNT_COUNT ? kStyleClass[id] : 0;
}

void fnt_init() {
    g_set_offset = kSetOffset[0];
}

unsigned fnt_find_nearest(std::uint16_t code_page, int height, std::uint8_t style) {
    // Style 3 asks for the heavier fonts only; with none of them in the set the choice is made
    // as if no style had been asked for, so that the answer is always a font.
    auto pick = [&](bool use_style) {
        std::int64_t best_cost = std::numeric_limits<std::int64_t>::max();
        int best = -1;
        for (unsigned id = 0; id < FNT_COUNT; ++id) {
            const fnt_rec *f = fnt_get(id);
            const std::uint8_t cls = kStyleClass[id];
            if (use_style) {
                if (style == kStyleHeavy && (cls != kStyleHeavy || fnt_weight(f) <= 0))
                    continue;
                if (style != kStyleHeavy && cls == kStyleHeavy)
                    continue;
            }
            std::int64_t cost = 0;
            const std::uint16_t cp = fnt_code_page(f);
            if (code_page == FNT_CP_ANY)
                cost += cp == FNT_CP_SYMBOL ? 1 : 0;
            else
                cost += static_cast<std::int64_t>(std::abs(code_page - cp)) * 65536;
            if (height != FNT_HEIGHT_ANY) {
                const int h = fnt_ascent(f) - fnt_leading(f);
                cost += static_cast<std::int64_t>(std::abs(height - h)) * 256;
            }
            if (use_style && style < 7)
                cost += std::abs(kStyleWeight[style] - kStyleWeight[cls]);
            if (cost < best_cost) {
                best_cost = cost;
                best = static_cast<int>(id);
            }
        }
        return best;
    };
    const bool use_style = style != FNT_STYLE_ANY;
    int id = pick(use_style);
    if (id < 0)
        id = pick(false);
    return static_cast<unsigned>(id);
}

fnt_glyph fnt_glyph_of(const fnt_rec *f, unsigned code) {
    if (bytes(f)[2] == 1)
        return double_byte(f, 0, code & 0xFF);
    return single_byte(f, code & 0xFF);
}

bool fnt_next_glyph(const fnt_rec *f, const char **text, fnt_glyph *out) {
    const auto *p = reinterpret_cast<const std::uint8_t *>(*text);
    const unsigned c = p[0];
    if (c == 0)
        return false;
    if (bytes(f)[2] != 1) {
        *out = single_byte(f, c);
        *text += 1;
        return true;
    }
    const std::uint8_t *map = bytes(f) + utl_le_u32(bytes(f) + 8);
    if (!is_lead(map, c)) {
        *out = double_byte(f, 0, c);
        *text += 1;
        return true;
    }
    // A lead byte before the terminating NUL ends the text: nothing past the NUL is read.
    if (p[1] == 0)
        return false;
    *out = double_byte(f, c, p[1]);
    *text += 2;
    return true;
}
