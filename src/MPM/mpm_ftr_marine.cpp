// Chart overrides of the feature styles: colours and patterns of chart areas and lines from their
// attributes, direction arrows, and the colours of hazard and light symbols.

#include "BMP/bmp.h"
#include "MPM/mpm_ftr.h"

#include <algorithm>

namespace {

// Turns the attributes of a chart object into drawing values, in three functions that do not call
// each other and share only constant tables. Areas are changed in place in the caller's style.
// Lines leave the table's style untouched and build a changed copy in the caller's override
// record, or hand back the table's style if nothing applies. Symbols get a colour map, and the
// bitmap's flags decide whether they are coloured as hazards or lights.
constexpr std::uint8_t kChartColor = 78;
// Pattern bitmaps of the area colour attributes below 16 (0 none).
constexpr std::int16_t kAreaPattern[16] = {0, 206, 0,   205, 0, 0,   0,   0,
                                           0, 199, 207, 204, 0, 205, 205, 0};
constexpr std::uint32_t kLinePattern[4] = {0xFFFFFFFF, 0x55555555, 0x3CFF3CFF, 0x0F0F0F0F};
// Arrow words by line pattern, in the order of kLinePattern; entry 0 also serves lines whose
// pattern attribute is 4 or more.
constexpr std::uint32_t kArrow[4] = {0x08010020, 0x10010010, 0x08080808, 0x02020202};
constexpr std::uint32_t kPairArrow = 0x20020;

const mpm_line_style *style_at(const mpm_ftr_table *t, unsigned i) {
    return i < t->style_count ? &static_cast<const mpm_line_style *>(t->styles)[i] : nullptr;
}

} // namespace

void mpm_area_override(mpm_area_style *style, const mpm_marine_attr *attr) {
    if (attr == nullptr || attr->kind != 5)
        return;
    const unsigned v = attr->color;
    // A colour of 16 or more falls back to the first chart colour and keeps the table's pattern
    // and fill mode; 9 gives colour id 87 with pattern 199.
    style->color = static_cast<std::uint8_t>(kChartColor + (v < 16 ? v : 0));
    if (v < 16) {
        style->pattern = kAreaPattern[v] ? kAreaPattern[v] : -1;
        style->fill_mode = kAreaPattern[v] ? 1 : 3;
    }
}

const mpm_line_style *mpm_line_restyle(const mpm_ftr_table *t, const mpm_line_style *style,
                                       const mpm_marine_attr *attr, mpm_line_override *out) {
    if (attr == nullptr)
        return style;
    const mpm_line_style *p1 = style_at(t, MPM_LINE_PAIR1), *p1d = style_at(t, MPM_LINE_PAIR1_DIR);
    const mpm_line_style *p2 = style_at(t, MPM_LINE_PAIR2), *p2d = style_at(t, MPM_LINE_PAIR2_DIR);
    const mpm_line_style *pair = nullptr;
    // Lines of the chart pairs are recognised by the address of their dash record, not by its
    // contents, so a style with a copied dash array is not matched here.
    if (p1 && p1d && (style->dash == p1->dash || style->dash == p1d->dash))
        pair = p1d;
    else if (p2 && p2d && (style->dash == p2->dash || style->dash == p2d->dash))
        pair = p2d;
    const unsigned dir = attr->direction;
    if (pair != nullptr) {
        if (dir == 0)
            return style;
        out->style = *pair;
        // Bounds the copy to the five words that out->dash holds.
        const int words = std::clamp<int>(pair->line_width, 1, 5);
        std::fill(out->dash, out->dash + 5, 0u);
        std::copy(pair->dash, pair->dash + words, out->dash);
        // Arrows need all five runs: bit 0 of the direction marks the first two, bit 1 the last
        // two, and the middle run keeps its dash.
        if (words == 5) {
            if (dir & 1)
                out->dash[0] |= kPairArrow, out->dash[1] |= kPairArrow;
            if (dir & 2)
                out->dash[3] |= kPairArrow, out->dash[4] |= kPairArrow;
        }
        // The style points into its own override record, so that record must outlive its use, and
        // a plain copy of it still points to the old one.
        out->style.dash = out->dash;
        return &out->style;
    }
    if (attr->kind != 4)
        return style;
    out->style = *style;
    if (attr->color < 16)
        out->style.color = static_cast<std::uint8_t>(kChartColor + attr->color);
    const unsigned p = attr->pattern;
    // Without a valid pattern attribute, the middle run keeps the table's first dash word, or is
    // solid if there is none.
    std::uint32_t word = style->dash != nullptr ? style->dash[0] : 0xFFFFFFFF;
    if (p < 4) {
        word = kLinePattern[p];
        out->style.pen_width = 1;
        out->style.casing_width = 0;
        out->style.pen_mode = 4;
        out->style.line_width = 1;
        out->dash[0] = word;
        out->style.dash = out->dash;
    }
    if (dir >= 1 && dir <= 3) {
        const std::uint32_t arrow = kArrow[p < 4 ? p : 0];
        const std::uint32_t start = (dir & 1) ? arrow : 0, end = (dir & 2) ? arrow : 0;
        // Pattern 1 with direction 1 gives 0x10010010 twice, then 0x55555555, then two empty runs.
        out->dash[0] = out->dash[1] = start;
        out->dash[2] = word;
        out->dash[3] = out->dash[4] = end;
        out->style.line_width = 5;
        out->style.pen_mode = 4;
        out->style.dash = out->dash;
    }
    return &out->style;
}

bool mpm_point_colors(std::uint16_t bitmap, std::uint8_t colour_mode, std::uint16_t type,
                      std::uint8_t subtype, const mpm_marine_attr *attr, std::uint16_t *map) {
    if (!bmp_has_attr(bitmap))
        return false;
    const std::uint8_t flags = bmp_get_flags(bitmap);
    constexpr std::uint16_t T = 0xFFFF;
    // A bitmap with both flags is coloured as a light.
    if ((flags & BMP_FLAG_LIGHT) == 0 && (flags & BMP_FLAG_SCHEME) != 0) {
        // Hazards: a fill in the colour mode's colour and two outline colours.
        map[0] = T;
        map[1] = colour_mode == 1 ? 1 : 7;
        map[2] = 19;
        map[3] = 28;
        const std::uint8_t b5 = attr != nullptr ? attr->byte5 : 0;
        if (b5 == 2) {
            map[1] = T;
            if (type == 0x104 && subtype == 2)
                map[2] = map[3] = T;
        } else if (b5 == 5) {
            map[3] = 1;
        }
        return true;
    }
    if ((flags & BMP_FLAG_LIGHT) == 0)
        return false;
    // Later sources win: the defaults, then the object's attributes, then the navaid table by
    // subtype.
    unsigned a = 3, b = 5;
    if (attr != nullptr && attr->kind == 7 && attr->byte36 == 0)
        a = attr->byte33;
    if (attr != nullptr && attr->kind == 8)
        a = attr->byte5, b = attr->byte4;
    if (type >= 0x16 && type <= 0x1B && subtype <= 22)
        a = mpm_navaid_light_a[subtype], b = mpm_navaid_light_b[subtype];
    // Keeps both table indexes in range; one bad value resets the two together, so a = 2 with b =
    // 30 becomes 3 and 5.
    if (a > 8 || b >= MPM_LIGHT_SECTORS)
        a = 3, b = 5;
    map[0] = T;
    if (a != 0) {
        for (int i = 1; i <= 4; ++i)
            map[i] = mpm_light_first[a];
        map[5] = mpm_light_second[a];
    } else {
        for (int i = 0; i < 4; ++i)
            map[1 + i] = mpm_light_sector[i][b];
        map[5] = 1;
    }
    return true;
}
