// Display texts of values, the field font table, measuring and drawing one line.

#include "CDP/cdp_utl_text.h"

#include "CDP/CDP_intf.h"
#include "CDP/cdp_cnvt.h"
#include "FNT/fnt.h"
#include "GFX/gfx.h"
#include "NAV/nav.h"
#include "SYS/sys.h"
#include "TSK/tsk.h"
#include "TXT/txt.h"
#include "VPM/vpm.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

// Builds the short texts that fields show for numbers, headings and positions, and measures and
// draws one line of text for a style word. The system-font bit of that word splits the measuring
// and drawing into two paths: the platform's GDI with a font made for the call, or a program font
// looked up in one shared table. That table has to be built first, and again after a change of the
// text code page; until then program fonts are null, measure as 0 and cannot be drawn. The
// formatters write through a bounded copy into the caller's buffer and replace missing values by
// dashes, so a position pair with an unknown end still gives a complete text.
constexpr char kUtlTextFile[] = "CDP/cdp_utl_text";
constexpr double kUtlTextTwoPi = 6.283185307179586;

// The height matters only when the row's own font lacks the wanted code page and a nearest font is
// searched for.
struct FontDef {
    std::uint8_t font_id;
    std::uint8_t height;
};
// The row number is the size index of the style word. Rows 7 to 10 repeat the font of row 0.
constexpr FontDef kFontDefs[11] = {{8, 5},   {9, 7}, {10, 9}, {11, 12}, {12, 14}, {13, 18},
                                   {14, 25}, {8, 5}, {8, 5},  {8, 5},   {8, 5}};

// Sixteen slots for eleven rows, because the size field of a style has four bits: slots 11 to 15
// stay zeroed, so an index of that range reads null fonts and not memory past the table.
cdp_field_font g_fonts[16];

bool is_heavy(const fnt_rec *f) {
    return fnt_weight(f) > 0;
}

std::uint16_t text_code_page() {
    return static_cast<std::uint16_t>(txt_conv_codepage());
}

// The font of a row in a code page: the row's own font when it has that code page, else the
// nearest one, among the heavier fonts when the row's font is heavy.
unsigned font_for(unsigned id, std::uint16_t code_page, int height) {
    const fnt_rec *f = fnt_get(id);
    if (fnt_code_page(f) == code_page)
        return id;
    return fnt_find_nearest(code_page, height, is_heavy(f) ? 3 : FNT_STYLE_ANY);
}

// Copies a text of at most CDP_TEXT_VALUE_MAX - 1 bytes (a missing text gives "").
void utl_text_put(char *buffer, const char *text) {
    // The length is bounded before the copy, so an overlong text is cut to 47 bytes and the
    // terminator lands at index 47 at the latest.
    const std::size_t n = text ? strnlen(text, CDP_TEXT_VALUE_MAX - 1) : 0;
    if (n)
        std::memcpy(buffer, text, n);
    buffer[n] = '\0';
}

// The system font of a style selected into a memory device context for measuring.
class MeasureDc {
public:
    // old_ is set only when the context, the font and the selection all succeeded, and dc() uses
    // it as the sign that measuring is possible.
    explicit MeasureDc(std::uint32_t style) {
        dc_ = CreateCompatibleDC(nullptr);
        LOGFONTW lf;
        cdp_style_logfont(style, &lf);
        font_ = CreateFontIndirectW(&lf);
        if (dc_ && font_)
            old_ = SelectObject(dc_, font_);
    }
    // The order counts: GDI does not delete a font that is still selected, so the previous font
    // goes back into the context first.
    ~MeasureDc() {
        if (dc_ && old_)
            SelectObject(dc_, old_);
        if (font_)
            DeleteObject(font_);
        if (dc_)
            DeleteDC(dc_);
    }
    // A copy would release the same context and font a second time.
    MeasureDc(const MeasureDc &) = delete;
    MeasureDc &operator=(const MeasureDc &) = delete;
    // Null after a failed selection, so that callers report 0 and do not measure with the
    // context's default font.
    HDC dc() const { return old_ ? dc_ : nullptr; }

private:
    HDC dc_ = nullptr;
    HFONT font_ = nullptr;
    HGDIOBJ old_ = nullptr;
};

// The structure starts zeroed, so height and ascent are 0 when no context or font could be had.
TEXTMETRICW system_metrics(std::uint32_t style) {
    TEXTMETRICW tm{};
    MeasureDc m(style);
    if (m.dc())
        GetTextMetricsW(m.dc(), &tm);
    return tm;
}

// The text a field draws in the system font. Only the unit font (code page 0) gives the codes
// 0x8E-0xBE to unit glyphs, which the system font spells out; in a field of the text code page
// they are that code page's characters ("\xA9" the copyright sign of a map's name).
WCHAR *system_font_text(const char *text, std::uint32_t style, std::uint8_t variant) {
    // The caller owns the returned array and frees it with delete[]. A slot without a font is
    // handled like the unit font.
    const fnt_rec *font = cdp_font_style_text(style, variant);
    if (!font || fnt_code_page(font) == FNT_CP_SYMBOL)
        return cdp_glyphs_to_wide(text);
    return cdp_ansi_to_wide(text);
}

// Normalises an angle into [0, 2 pi): headings of any size index their tables safely.
double wrap_turn(double radians) {
    // fmod keeps the sign of its first operand, so a negative angle needs one turn added: -pi/2
    // becomes 3 pi/2.
    double v = std::fmod(radians, kUtlTextTwoPi);
    if (v < 0)
        v += kUtlTextTwoPi;
    // A tiny negative angle plus a full turn can round to exactly 2 pi, which would lie outside
    // the half-open range; it counts as 0.
    return v >= kUtlTextTwoPi ? 0.0 : v;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Formatting

void cdp_format_number(char *buffer, float value, std::uint32_t style, std::uint16_t kind_word,
                       std::uint32_t max_decimals) {
    if (!buffer)
        tsk_assert_fail(kUtlTextFile, __LINE__);
    buffer[0] = '\0';
    float v = cdp_cnvt_value(value, kind_word, UTL_TO_DISPLAY);
    const unsigned kind = kind_word & 63;
    // Missing is judged on the value as it came in, and again on the converted one below, because
    // either may carry the marker.
    const bool missing = cdp_value_missing(value);
    if (kind == CDP_KIND_DISTANCE_TO_POINT && !missing) {
        // The unit is picked from the unconverted value, the same one that the label further down
        // is chosen by, so number and unit text belong together.
        const std::uint8_t id = cdp_cnvt_get_unit(cdp_cnvt_pick_unit(value, kind_word))->cnvt_id;
        switch (id) {
        case UTL_CNVT_FEET:
        case UTL_CNVT_METRES:
        case UTL_CNVT_YARDS:
        case UTL_CNVT_KM:
        case UTL_CNVT_MILES:
        case UTL_CNVT_NM:
        case UTL_CNVT_NM_METRIC: {
            std::uint8_t decimals = 0;
            v = utl_cnvt_round(v, id, &decimals);
            // Display rounding can only lower the caller's limit: a limit of 3 with 1 decimal
            // reported gives 1, a limit of 0 stays 0.
            max_decimals = std::min<std::uint32_t>(max_decimals, decimals);
            break;
        }
        default: // a distance setting without display rounding: shown as it is
            break;
        }
    }
    const char *unit = cdp_cnvt_unit_label(value, style, kind_word);
    char number[CDP_TEXT_VALUE_MAX];
    if (missing || cdp_value_missing(v)) {
        // Only the digits are replaced by dashes; the unit text still follows them.
        std::strcpy(number, max_decimals == 0 ? "--" : "--.-");
    } else {
        // The decimals shrink as the magnitude grows, which keeps the text short: with a limit of
        // 3, 0.1234 gives "0.123", 1.234 "1.23", 12.34 "12.3" and 123.4 "123". The sign plays no
        // part in the choice.
        const double a = std::fabs(static_cast<double>(v));
        // std::round takes halves away from zero, so 2.5 gives "3" where printf alone may round to
        // the even 2. Adding 0.0 turns a negative zero into a plain one: -0.3 without decimals
        // shows "0", not "-0".
        if (a >= 100 || max_decimals == 0)
            // Rounded in double precision: exact for every float, no integer overflow.
            std::snprintf(number, sizeof number, "%.0f", std::round(static_cast<double>(v)) + 0.0);
        else if (a >= 10 || kind == CDP_KIND_SPEED || kind == CDP_KIND_VSPEED || max_decimals == 1)
            std::snprintf(number, sizeof number, "%.1f", static_cast<double>(v));
        else if (a >= 1 || max_decimals == 2)
            std::snprintf(number, sizeof number, "%.2f", static_cast<double>(v));
        else
            std::snprintf(number, sizeof number, "%.3f", static_cast<double>(v));
    }
    std::string out = number;
    if (*unit) {
        // The system font gets a space between number and unit; in a program font the unit follows
        // the last digit directly.
        if (style & CDP_STYLE_SYSFONT)
            out += ' ';
        out += unit;
    }
    utl_text_put(buffer, out.c_str());
}

void cdp_format_distance(float metres, char *buffer) {
    cdp_format_number(buffer, metres, CDP_STYLE_SYSFONT, CDP_KIND_DISTANCE, 3);
}

void cdp_format_heading(float radians, char *buffer, bool by_setting) {
    // Both tables are indexed by compass sector, starting at angle 0 and going on in steps of 45
    // degrees.
    static constexpr txt_id kLong[8] = {1147, 1148, 1056, 1218, 1217, 1219, 1272, 1149};
    static constexpr txt_id kShort[8] = {1144, 1146, 1055, 1200, 1196, 1233, 1267, 1150};
    if (!buffer)
        tsk_assert_fail(kUtlTextFile, __LINE__);
    // This has to come before the sector is worked out, since converting a NaN to an integer is
    // undefined.
    if (cdp_value_missing(radians) || std::isnan(radians)) {
        utl_text_put(buffer, "-");
        return;
    }
    // Directions come true; they are shown against the user's north reference.
    const double value = wrap_turn(static_cast<double>(radians) - utl_true_north(nullptr));
    // Half a sector is added so that each compass point sits in the middle of its 45 degrees, and
    // the remainder folds the last half sector back to the first. 30 degrees: 52.5 / 45 gives 1.
    // 350 degrees: 372.5 / 45 gives 8, which becomes 0.
    const int index = static_cast<int>((value + kUtlTextTwoPi / 16) * 8 / kUtlTextTwoPi) % 8;
    if (!by_setting) {
        utl_text_put(buffer, txt_get(kLong[index]));
        return;
    }
    sys_settings set = sys_set_get();
    const std::uint8_t id = set.cnvt[SYS_CNVT_DIRECTION];
    if (id == UTL_CNVT_DEG || id == UTL_CNVT_MILS) {
        const float turn = id == UTL_CNVT_DEG ? 360.0f : 6400.0f;
        float shown = 0;
        const float in = static_cast<float>(value);
        utl_cnvt_run(id, &shown, &in, UTL_TO_DISPLAY);
        // The narrowing to float can round an angle just below a full turn up to it, so the
        // converted value is folded once more.
        shown = std::fmod(shown, turn);
        if (shown < 0)
            shown += turn;
        // Fractions are dropped, not rounded, so 359.9 shows as 359. The clamp keeps the full turn
        // itself from appearing. Zeros pad to a fixed width: 45 degrees gives the digits 045, 800
        // mils give 0800.
        const int whole = std::clamp(static_cast<int>(shown), 0, static_cast<int>(turn) - 1);
        if (id == UTL_CNVT_DEG)
            std::snprintf(buffer, CDP_TEXT_VALUE_MAX, "%.3d\xB0", whole);
        else
            std::snprintf(buffer, CDP_TEXT_VALUE_MAX, "%.4d", whole);
    } else if (id == UTL_CNVT_CARDINAL) {
        utl_text_put(buffer, txt_get(kShort[index]));
    } else {
        // A heading setting the formatter does not know: back to compass points.
        buffer[0] = '\0';
        // The compass setting is written back and the units event raised, so that later calls can
        // take the branch above; this call leaves the buffer empty.
        set.cnvt[SYS_CNVT_DIRECTION] = UTL_CNVT_CARDINAL;
        sys_set_put(set);
        vpm_event(VPM_EVT_UNITS);
        tsk_assert_warn(kUtlTextFile, __LINE__);
    }
}

void cdp_format_coords(const utl_pos_sc *from, const utl_pos_sc *to, char *buffer) {
    if (!buffer)
        tsk_assert_fail(kUtlTextFile, __LINE__);
    // Both start as missing, so when no distance is calculated the two formatters supply their own
    // placeholders.
    float bearing = CDP_VALUE_MISSING, distance = CDP_VALUE_MISSING;
    // A position counts as known only when the pointer is set and neither coordinate holds one of
    // the two markers, the smallest 32-bit integer or UTL_POS_MISSING.
    auto known = [](const utl_pos_sc *p) {
        auto missing = [](std::int32_t c) {
            return c == static_cast<std::int32_t>(0x80000000u) || c == UTL_POS_MISSING;
        };
        return p && !missing(p->lat) && !missing(p->lon);
    };
    if (known(from) && known(to))
        nav_geo_dist(from, to, &distance, &bearing);
    char heading[CDP_TEXT_VALUE_MAX], dist[CDP_TEXT_VALUE_MAX];
    cdp_format_heading(bearing, heading, true);
    cdp_format_distance(distance, dist);
    // The size is exact: two texts of at most 47 bytes, the space and the terminator make 96.
    std::snprintf(buffer, 2 * CDP_TEXT_VALUE_MAX, "%s %s", heading, dist);
}

// ---------------------------------------------------------------------------------------------
// Fonts and measuring

void cdp_font_table_init() {
    // Read once for the whole table, so fonts and ids keep to this code page until the next call.
    const std::uint16_t cp = text_code_page();
    for (unsigned r = 0; r < std::size(kFontDefs); ++r) {
        cdp_field_font &slot = g_fonts[r];
        slot.def_row = static_cast<std::uint8_t>(r);
        const unsigned id = kFontDefs[r].font_id;
        // The id stored is that of the font really used, which can differ from the row's id after
        // a nearest-font search.
        slot.id_a = static_cast<std::uint8_t>(font_for(id, cp, kFontDefs[r].height));
        slot.id_b = static_cast<std::uint8_t>(font_for(id, FNT_CP_SYMBOL, kFontDefs[r].height));
        slot.font_a = fnt_get(slot.id_a);
        slot.font_b = fnt_get(slot.id_b);
        // The widths are taken from font B, so they describe texts drawn with variant 0. Font B
        // must be set before this line.
        slot.dot_width = static_cast<std::uint8_t>(cdp_text_width(slot.font_b, ".", 0));
        // Codes 32 to 95 take in the space, the digits and the capitals but no lower-case letters.
        slot.widest_char = cdp_font_max_char_width(slot.font_b, 32, 95);
        slot.widest_digit = cdp_font_max_char_width(slot.font_b, '0', '9');
    }
}

const cdp_field_font *cdp_font_style_rec(std::uint32_t style) {
    // The mask keeps the index within the sixteen slots, so the pointer is never null; the fonts
    // inside the slot can be.
    return &g_fonts[style & CDP_STYLE_SIZE];
}

const fnt_rec *cdp_font_style_text(std::uint32_t style, std::uint8_t variant) {
    const cdp_field_font *slot = cdp_font_style_rec(style);
    return variant ? slot->font_a : slot->font_b;
}

const fnt_rec *cdp_font_style(std::uint32_t style) {
    return cdp_font_style_text(style, style & CDP_STYLE_SYSFONT ? 1 : 0);
}

int cdp_text_width(const fnt_rec *font, const char *text, std::uint32_t flags) {
    // An unset slot gives a width of 0 here, whereas cdp_draw_text asserts on it.
    if (!font || !text)
        return 0;
    return gfx_text_width(nullptr, font, text, flags);
}

int cdp_text_width_style(const char *text, std::uint32_t style, std::uint8_t variant) {
    if (!text || !*text)
        return 0;
    if (style & CDP_STYLE_SYSFONT) {
        const std::unique_ptr<WCHAR[]> wide(system_font_text(text, style, variant));
        MeasureDc m(style);
        SIZE size{};
        if (!m.dc())
            return 0;
        // GDI takes a character count, not a terminated string, so the wide text is counted first.
        int n = 0;
        while (wide[n])
            ++n;
        GetTextExtentPoint32W(m.dc(), wide.get(), n, &size);
        return size.cx;
    }
    return cdp_text_width(cdp_font_style_text(style, variant), text, cdp_style_text_align(style));
}

std::uint16_t cdp_text_max_line_width(const char *text, std::uint32_t style, std::uint8_t variant) {
    if (!text || !*text)
        return 0;
    // Each line is measured alone, since the measuring functions take single lines. A LF at the
    // end adds an empty last line, which counts as 0 and changes nothing.
    int widest = 0;
    const char *p = text;
    while (true) {
        const char *end = std::strchr(p, '\n');
        const std::string line(p, end ? static_cast<std::size_t>(end - p) : std::strlen(p));
        widest = std::max(widest, cdp_text_width_style(line.c_str(), style, variant));
        if (!end)
            break;
        p = end + 1;
    }
    // One pixel on the left and one on the right for the halo that cdp_draw_text paints around
    // outlined text.
    if (style & CDP_STYLE_OUTLINE)
        widest += 2;
    return static_cast<std::uint16_t>(std::clamp(widest, 0, 0xFFFF));
}

int cdp_font_line_height(std::uint32_t style, std::uint8_t variant) {
    int h = 0;
    if (style & CDP_STYLE_SYSFONT) {
        h = system_metrics(style).tmHeight;
    } else if (const fnt_rec *f = cdp_font_style_text(style, variant)) {
        h = fnt_cell_height(f);
    }
    // The two extra rows hold the halo above and below the text.
    return style & CDP_STYLE_OUTLINE ? h + 2 : h;
}

// The ascent carries no allowance for an outline; cdp_draw_text moves the baseline down by one
// itself.
int cdp_font_ascent(std::uint32_t style, std::uint8_t variant) {
    if (style & CDP_STYLE_SYSFONT)
        return system_metrics(style).tmAscent;
    const fnt_rec *f = cdp_font_style_text(style, variant);
    return f ? fnt_ascent(f) : 0;
}

std::uint8_t cdp_font_max_char_width(const fnt_rec *font, std::uint8_t first, std::uint8_t last) {
    int widest = 0;
    // The counter is an int because a byte counter could never exceed a last code of 255 and the
    // loop would not end.
    for (int c = first; c <= last; ++c) {
        const char text[2] = {static_cast<char>(c), '\0'};
        widest = std::max(widest, cdp_text_width(font, text, 0));
    }
    return static_cast<std::uint8_t>(std::min(widest, 255));
}

std::uint8_t cdp_font_by_height(std::uint8_t mode, std::int32_t height) {
    const unsigned weight = mode & 12;
    // Three candidates are followed in one pass, because the one the mode asks for may not exist
    // and not_above then takes its place.
    int below = -1, above = -1, not_above = -1;
    for (int slot = 0; slot <= 10; ++slot) {
        const fnt_rec *f = g_fonts[slot].font_b;
        if (!f)
            continue;
        if ((weight == 0 && is_heavy(f)) || (weight == 4 && !is_heavy(f)))
            continue;
        const int h = fnt_cell_height(f);
        // The comparisons are strict, so among slots of equal height the lowest number stays. That
        // matters because several rows name the same font.
        auto closer = [&](int best, bool smaller_better) {
            if (best < 0)
                return true;
            const int bh = fnt_cell_height(g_fonts[best].font_b);
            return smaller_better ? h < bh : h > bh;
        };
        if (h < height && closer(below, false))
            below = slot;
        if (h > height && closer(above, true))
            above = slot;
        if (h <= height && closer(not_above, false))
            not_above = slot;
    }
    // With line heights 7, 9 and 12 and a wanted height of 9, mode 1 picks 7, mode 2 picks 12 and
    // the others 9. With nothing below, mode 1 falls back to an equal height.
    int pick = -1;
    if ((mode & 3) == 1)
        pick = below;
    else if ((mode & 3) == 2)
        pick = above;
    if (pick < 0)
        pick = not_above;
    // Slot 0 is also the answer when no slot fits, so the result can miss both the height limit
    // and the weight filter.
    return static_cast<std::uint8_t>(pick < 0 ? 0 : pick);
}

std::uint32_t cdp_style_add_size(std::uint32_t style, std::int8_t delta) {
    // The sum wraps within four bits: size 3 less 1 gives 2, but size 0 less 1 gives 15, a slot
    // without fonts. Callers have to keep the result within the table.
    const std::uint32_t size =
        static_cast<std::uint32_t>(static_cast<int>(style & 15) + delta) & 15;
    return (style & ~CDP_STYLE_SIZE) | size;
}

std::uint8_t cdp_style_text_align(std::uint32_t style) {
    switch (style & CDP_STYLE_ALIGN) {
    case 0:
        return 2;
    case CDP_STYLE_CENTRE:
        return 1;
    // The two remaining values of the field, 0x20 and 0x60, both mean right.
    default:
        return 0;
    }
}

void cdp_style_logfont(std::uint32_t style, LOGFONTW *out) {
    // Positive heights are cell heights to GDI, not character heights. Sizes from 7 up have no
    // entry and use 16.
    static constexpr LONG kHeights[7] = {10, 12, 14, 16, 20, 24, 28};
    *out = LOGFONTW{};
    const unsigned size = style & CDP_STYLE_SIZE;
    out->lfHeight = size < 7 ? kHeights[size] : 16;
    out->lfWeight = style & CDP_STYLE_BOLD ? 700 : 400;
    // The mask covers bits 13 to 25, so the line is underlined only when 0x2000 is the sole bit
    // set among them.
    out->lfUnderline = (style & 0x3FFE000) == CDP_STYLE_UNDERLINE ? 1 : 0;
    out->lfPitchAndFamily = 0x10;
    const char16_t face[] = u"Tahoma";
    std::copy(std::begin(face), std::end(face), out->lfFaceName);
}

// ---------------------------------------------------------------------------------------------
// Drawing

void cdp_draw_text(gfx_ctx *ctx, const char *text, std::uint32_t style, std::uint8_t variant,
                   std::int16_t x, std::int16_t y, std::int16_t width, std::int16_t height) {
    if (!text)
        return;
    std::uint8_t align = cdp_style_text_align(style);
    int anchor = x;
    if (align == 0) {
        // The anchor of right-aligned text is the last pixel column inside the box: x 10 and width
        // 50 give 59.
        anchor = x + width - 1;
    } else if (align == 1) {
        // Centred text that does not fit is drawn from the left edge, so that its beginning stays
        // visible.
        if (cdp_text_width_style(text, style, variant) < width)
            anchor = x + width / 2;
        else
            align = 2;
    }
    if (!(style & CDP_STYLE_SYSFONT)) {
        const fnt_rec *font = cdp_font_style_text(style, variant);
        if (!font)
            tsk_assert_fail(kUtlTextFile, __LINE__);
        const int ascent = fnt_ascent(font);
        // The ascent rows start at y itself, which puts the baseline on the last of them. This
        // path works from the top of the box and does not use the height.
        int baseline = y + ascent - 1;
        // The halo and the text colour are set in the shared context, so the caller's colours are
        // kept here and put back at the end.
        const gfx_color saved0 = ctx->fg_color0, saved1 = ctx->fg_color1;
        std::uint32_t fg0 = 0, fg1 = 0;
        gfx_get_fg_rgb(ctx, &fg0, &fg1);
        if (style & CDP_STYLE_OUTLINE) {
            // The text moves one pixel inwards and its baseline one down, which makes room for the
            // halo at the edge it is aligned to.
            anchor += align == 2 ? 1 : align == 0 ? -1 : 0;
            baseline = y + ascent;
            std::uint32_t bg0 = 0, bg1 = 0;
            gfx_get_bg_rgb(ctx, &bg0, &bg1);
            gfx_set_fg_rgb(ctx, 0xFF000000u, bg1);
            static constexpr int kHalo[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
            // The halo is the same text drawn four times in the background colour, one pixel off
            // to each side. The real text has to come last to lie on top.
            for (const auto &d : kHalo) {
                gfx_move_to(ctx, anchor + d[0], baseline + d[1]);
                gfx_put_text(ctx, font, text, width, align);
            }
            gfx_set_fg_rgb(ctx, 0xFF000000u, fg1);
        }
        gfx_move_to(ctx, anchor, baseline);
        gfx_put_text(ctx, font, text, width, align);
        ctx->fg_color0 = saved0;
        ctx->fg_color1 = saved1;
        return;
    }
    // The system font draws through the surface's device context.
    HDC dc = ctx->target ? ctx->target->mem_dc : nullptr;
    if (!dc)
        return;
    std::uint32_t fg0 = 0, fg1 = 0;
    gfx_get_fg_rgb(ctx, &fg0, &fg1);
    const std::unique_ptr<WCHAR[]> wide(system_font_text(text, style, variant));
    int n = 0;
    while (wide[n])
        ++n;
    LOGFONTW lf;
    cdp_style_logfont(style, &lf);
    // The font is created before the device context is touched, so a failure leaves that context
    // as it was.
    HFONT font = CreateFontIndirectW(&lf);
    if (!font)
        return;
    const COLORREF old_text = SetTextColor(dc, fg1 & 0xFFFFFF);
    // A zero top byte in the first foreground colour asks for a filled text background; anything
    // else leaves the background as it is.
    const bool opaque = (fg0 & 0xFF000000u) == 0;
    const COLORREF old_bk = SetBkColor(dc, fg0 & 0xFFFFFF);
    const int old_mode = SetBkMode(dc, opaque ? OPAQUE : TRANSPARENT);
    HGDIOBJ old_font = SelectObject(dc, font);
    gfx_point origin{};
    gfx_get_origin(ctx, &origin);
    // GDI does not know the drawing context's origin, so it is added to the box by hand.
    RECT box{origin.x + x, origin.y + y, origin.x + x + width, origin.y + y + height};
    const UINT h_align = align == 0 ? DT_RIGHT : align == 1 ? DT_CENTER : DT_LEFT;
    // DT_VCENTER works only together with DT_SINGLELINE, and DT_NOPREFIX keeps an ampersand in a
    // name from turning into an underline.
    DrawTextW(dc, wide.get(), n, &box, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | h_align);
    // The device context belongs to the surface, so each setting is put back, and the font is
    // deselected before it is deleted.
    SelectObject(dc, old_font);
    SetBkMode(dc, old_mode);
    SetBkColor(dc, old_bk);
    SetTextColor(dc, old_text);
    DeleteObject(font);
}
