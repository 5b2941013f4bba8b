// TrueType text through FreeType: glyphs rendered in one bit per pixel with hinting, advances
// rounded to whole pixels, no kerning. Every face name maps to the bundled family.

#include "text.h"

#include "ce/kernel.h"
#include "fonts.h"
#include "host/log.h"
#include "raster.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <map>
#include <numeric>
#include <unordered_map>

namespace gwe::detail {

namespace {

// Measures and draws text from two FreeType faces, regular and bold. font_for turns a LOGFONTW
// into a cached size record, glyph renders characters into that record on first use, and advances
// gives one width per UTF-16 code unit. The measuring calls sum those widths; the drawing calls
// pass them to draw_run, which paints glyph bits as spans. DrawTextW first splits its text into
// lines and aligns them. The engine's lock guards the faces and caches, while a Drawing separately
// holds the bitmap's lock during painting.
constexpr int kSystemFontPixels = 11;
// Caps the pixel size, which bounds the memory one glyph can take however large a height is asked
// for.
constexpr int kMaxPixels = 400;

// Adds the rendered glyphs to the public metrics. References to values in an unordered_map survive
// later insertions, so glyph can hand one out after it has released the lock.
struct SizeRec : FontSize {
    std::unordered_map<char32_t, Glyph> glyphs;
};

// A face holds one current size, and set_ppem remembers which, so that it is set again only on a
// change. The records belong to sizes; by_cell only points into it, and several cell heights may
// share a record.
struct Engine {
    std::mutex lock;
    FT_Library lib = nullptr;
    FT_Face faces[2] = {};
    int set_ppem[2] = {};
    std::map<std::pair<bool, int>, std::unique_ptr<SizeRec>> sizes;
    std::map<std::pair<bool, int>, SizeRec *> by_cell;
    Glyph empty;
};

Engine &engine() {
    // Built once, on first use, and never destroyed, so references to sizes and glyphs stay valid
    // until the process ends.
    static Engine *e = [] {
        auto *en = new Engine;
        if (FT_Init_FreeType(&en->lib) != 0) {
            host::log("gwe: FreeType cannot start; text is not drawn");
            // Both faces remain null here. Text calls still work from then on, with blank glyphs
            // of zero width.
            return en;
        }
        for (int bold = 0; bold < 2; ++bold) {
            const auto file = font_file(bold != 0);
            // FreeType reads from this memory as long as the face is open and makes no copy, so
            // the font's bytes must outlive the engine.
            if (FT_New_Memory_Face(en->lib, file.data(), static_cast<FT_Long>(file.size()), 0,
                                   &en->faces[bold]) != 0) {
                host::log("gwe: the bundled font cannot be opened; text is not drawn");
                // Only this weight is lost; the loop goes on and the other face can still be
                // opened.
                en->faces[bold] = nullptr;
            }
        }
        return en;
    }();
    return *e;
}

// The caller holds the engine's lock, since this changes the face's shared state. The result is
// null if the face couldn't be opened.
FT_Face face_at(Engine &e, bool bold, int ppem) {
    FT_Face f = e.faces[bold ? 1 : 0];
    if (f && e.set_ppem[bold ? 1 : 0] != ppem) {
        FT_Set_Pixel_Sizes(f, 0, static_cast<FT_UInt>(ppem));
        e.set_ppem[bold ? 1 : 0] = ppem;
    }
    return f;
}

// Glyphs go through FreeType's automatic hinter for one bit per pixel: whole-pixel stems and
// advances that read well at the handheld's small sizes.
Glyph load_glyph(Engine &e, bool bold, int ppem, char32_t c) {
    Glyph g;
    FT_Face f = face_at(e, bold, ppem);
    // On failure the blank glyph is returned and cached like any other, so the same character
    // isn't tried again at each draw.
    if (!f ||
        FT_Load_Char(f, c, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO | FT_LOAD_FORCE_AUTOHINT) != 0)
        return g;
    const FT_GlyphSlot s = f->glyph;
    // FreeType measures in 1/64 pixel, and adding 32 rounds to the nearest whole one: 480 (7.5
    // pixels) gives 512 >> 6 = 8.
    g.advance = static_cast<int>((s->advance.x + 32) >> 6);
    g.left = s->bitmap_left;
    g.top = s->bitmap_top;
    g.width = static_cast<int>(s->bitmap.width);
    g.rows = static_cast<int>(s->bitmap.rows);
    // The bits are copied out, one byte per pixel, because the face's slot is overwritten by the
    // next glyph loaded.
    g.bits.assign(static_cast<std::size_t>(g.width) * g.rows, 0);
    for (int y = 0; y < g.rows; ++y) {
        // Rows are pitch bytes apart, which can include padding, so the width can't be used to
        // step through the buffer.
        const unsigned char *row =
            s->bitmap.buffer + static_cast<std::ptrdiff_t>(y) * s->bitmap.pitch;
        for (int x = 0; x < g.width; ++x) {
            bool on = false;
            if (s->bitmap.pixel_mode == FT_PIXEL_MODE_MONO)
                on = (row[x >> 3] >> (7 - (x & 7))) & 1;
            else
                on = row[x] >= 128;
            g.bits[static_cast<std::size_t>(y) * g.width + x] = on ? 1 : 0;
        }
    }
    return g;
}

// The caller must hold the engine's lock. The record is made on the first request for a weight and
// size and kept for good.
SizeRec &size_locked(Engine &e, bool bold, int ppem) {
    auto &slot = e.sizes[{bold, ppem}];
    if (slot)
        return *slot;
    slot = std::make_unique<SizeRec>();
    SizeRec &r = *slot;
    r.bold = bold;
    r.ppem = ppem;
    if (FT_Face f = face_at(e, bold, ppem)) {
        const FT_Size_Metrics &m = f->size->metrics;
        // Rounded up so that the cell holds the whole font: 653 / 64 is 10.2 pixels and gives 716
        // >> 6 = 11. FreeType's descender is negative below the baseline, hence the sign change in
        // the next line.
        r.ascent = static_cast<int>((m.ascender + 63) >> 6);
        r.descent = static_cast<int>((-m.descender + 63) >> 6);
        r.max_width = static_cast<int>((m.max_advance + 63) >> 6);
        // The position comes in font units, negative below the baseline; the scale turns it into
        // 1/64 pixels. The clamp then puts the line at least one pixel down and, where the descent
        // allows, still inside the cell.
        const long ul = -FT_MulFix(f->underline_position, m.y_scale);
        r.underline = std::clamp(static_cast<int>((ul + 32) >> 6), 1, std::max(1, r.descent));
    } else {
        // Without a face the record still gets an ascent, so lines of text keep some height.
        r.ascent = ppem;
        r.descent = 0;
    }
    // The letter x serves as the average character, as tab stops and the text metrics need a width
    // before anything is drawn.
    r.glyphs.emplace(U'x', load_glyph(e, bold, ppem, U'x'));
    r.avg_width = r.glyphs[U'x'].advance;
    return r;
}

} // namespace

const FontSize &font_for(const LOGFONTW &lf) {
    Engine &e = engine();
    std::lock_guard lk(e.lock);
    const bool bold = lf.lfWeight >= FW_SEMIBOLD;
    // A negative height asks for the character size itself, so -16 means 16 pixels; zero takes the
    // default of 11. Positive heights, handled below, are cell heights that include ascent and
    // descent.
    if (lf.lfHeight <= 0) {
        const long h = lf.lfHeight == 0 ? kSystemFontPixels : -static_cast<long>(lf.lfHeight);
        return size_locked(e, bold, static_cast<int>(std::min<long>(h, kMaxPixels)));
    }
    const int cell = std::min<int>(lf.lfHeight, kMaxPixels * 2);
    // The search creates a record for each size it tries, so its result is remembered per weight
    // and cell height. The reference stays valid meanwhile, as size_locked doesn't touch this map.
    auto &known = e.by_cell[{bold, cell}];
    if (!known) {
        // The largest size whose cell fits the height.
        int ppem = std::min(cell, kMaxPixels);
        // Counts down from the cell height, since a cell is usually taller than its character
        // size. It stops at 1 even if that doesn't fit.
        for (; ppem > 1; --ppem)
            if (size_locked(e, bold, ppem).height() <= cell)
                break;
        known = &size_locked(e, bold, ppem);
    }
    return *known;
}

// The font must come from font_for: the cast below relies on the object really being a SizeRec.
// The lock is taken here for each character, so a caller must not already hold it.
const Glyph &glyph(const FontSize &f, char32_t c) {
    Engine &e = engine();
    std::lock_guard lk(e.lock);
    auto &rec = const_cast<SizeRec &>(static_cast<const SizeRec &>(f));
    auto it = rec.glyphs.find(c);
    if (it == rec.glyphs.end())
        it = rec.glyphs.emplace(c, load_glyph(e, f.bold, f.ppem, c)).first;
    return it->second;
}

// The result has as many entries as the text has code units, which lets callers index both alike.
// The second half of a surrogate pair keeps the width 0.
std::vector<int> advances(const FontSize &f, std::u16string_view text) {
    std::vector<int> out(text.size(), 0);
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] < 0xE000) {
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            out[i] = glyph(f, c).advance;
            ++i;
            continue;
        }
        out[i] = glyph(f, c).advance;
    }
    return out;
}

} // namespace gwe::detail

using namespace gwe::detail;

namespace {

BOOL text_fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

int sum(const std::vector<int> &v) {
    return std::accumulate(v.begin(), v.end(), 0);
}

std::u16string_view text_of(LPCWSTR text, int count) {
    if (!text)
        return {};
    // A negative count means the text ends at its terminating zero, so one must be there.
    if (count < 0)
        return std::u16string_view(text);
    return std::u16string_view(text, static_cast<std::size_t>(count));
}

// Draws one run of text whose cell's top left corner is (x, y) in device coordinates. With
// `opaque` the cell is first filled with the background colour. `underline_at` lists the code
// units to underline (all of them for an underlined font).
void draw_run(DcView &v, const FontSize &f, std::u16string_view text, const std::vector<int> &adv,
              int x, int y, bool opaque, bool underline_all, std::ptrdiff_t underline_one) {
    Target &t = v.target;
    // Needs one entry in adv per code unit, and a Drawing held by the caller, as span writes to
    // the bitmap directly.
    const int ox = x + t.origin.x, oy = y + t.origin.y;
    const int width = sum(adv);
    // The background is filled once for the whole run before any glyph. Doing it glyph by glyph
    // could wipe out parts that reach over into a neighbour's cell.
    if (opaque)
        fill(t, RECT{ox, oy, ox + width, oy + f.height()}, color_ink(t, v.state.bk_color));
    const Ink ink = color_ink(t, v.state.text_color);
    const int baseline = oy + f.ascent;
    int pen = ox;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size())
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
        const Glyph &g = glyph(f, c);
        for (int r = 0; r < g.rows; ++r) {
            // The glyph's top counts upwards from the baseline: with the baseline at 10 and a top
            // of 7, its first row lands on y = 3.
            const int yy = baseline - g.top + r;
            const std::uint8_t *bits = g.bits.data() + static_cast<std::size_t>(r) * g.width;
            for (int col = 0; col < g.width;) {
                if (!bits[col]) {
                    ++col;
                    continue;
                }
                // Joins neighbouring set bits into one span, so each run costs a single clip test.
                // The bits 0110111 become [1, 3) and [4, 7).
                int end = col;
                while (end < g.width && bits[end])
                    ++end;
                span(t, yy, pen + g.left + col, pen + g.left + end, ink);
                col = end;
            }
        }
        // With -1 no index ever matches, so callers pass that when no single character is to be
        // underlined.
        if (underline_one == static_cast<std::ptrdiff_t>(i))
            span(t, baseline + f.underline, pen, pen + adv[i], ink);
        pen += adv[i];
        // A character beyond 0xFFFF took two code units, so the second one is stepped over.
        if (c >= 0x10000)
            ++i;
    }
    if (underline_all)
        span(t, baseline + f.underline, ox, ox + width, ink);
}

} // namespace

BOOL GetTextMetricsW(HDC hdc, TEXTMETRICW *tm) {
    DcView v;
    if (!dc_view(hdc, &v))
        return FALSE;
    if (!tm)
        return text_fail(ERROR_INVALID_PARAMETER);
    const FontSize &f = font_for(v.font);
    *tm = TEXTMETRICW{};
    tm->tmHeight = f.height();
    tm->tmAscent = f.ascent;
    tm->tmDescent = f.descent;
    // The part of the cell beyond the character size, held at zero for a size whose cell is
    // smaller.
    tm->tmInternalLeading = std::max(0, f.height() - f.ppem);
    tm->tmAveCharWidth = f.avg_width;
    tm->tmMaxCharWidth = f.max_width;
    // Reports the weight really in use, not the one asked for: a request for 600 is shown as bold.
    tm->tmWeight = f.bold ? FW_BOLD : FW_NORMAL;
    tm->tmDigitizedAspectX = 96;
    tm->tmDigitizedAspectY = 96;
    tm->tmFirstChar = 0x20;
    tm->tmLastChar = 0xFFFC;
    tm->tmDefaultChar = 0x20;
    tm->tmBreakChar = 0x20;
    tm->tmUnderlined = v.font.lfUnderline ? 1 : 0;
    tm->tmStruckOut = v.font.lfStrikeOut ? 1 : 0;
    // Despite its name, TMPF_FIXED_PITCH is set for a font whose characters vary in width.
    tm->tmPitchAndFamily = TMPF_FIXED_PITCH | TMPF_VECTOR | TMPF_TRUETYPE | FF_SWISS;
    return TRUE;
}

int GetTextFaceW(HDC hdc, int count, LPWSTR face) {
    DcView v;
    if (!dc_view(hdc, &v))
        return 0;
    // The name reported is that of the font in use, whatever face was asked for.
    static const std::u16string_view name = u"DejaVu Sans Condensed";
    // Without a buffer the result counts the terminating zero, here 22; with one it counts only
    // the characters copied. A count of 8 copies 7 characters and returns 7.
    if (!face)
        return static_cast<int>(name.size()) + 1;
    if (count <= 0)
        return 0;
    const int n = std::min<int>(count - 1, static_cast<int>(name.size()));
    std::copy_n(name.begin(), n, face);
    face[n] = 0;
    return n;
}

BOOL GetTextExtentExPointW(HDC hdc, LPCWSTR text, int count, int max_extent, LPINT fit, LPINT dx,
                           LPSIZE size) {
    DcView v;
    if (!dc_view(hdc, &v))
        return FALSE;
    if ((!text && count > 0) || count < 0)
        return text_fail(ERROR_INVALID_PARAMETER);
    const FontSize &f = font_for(v.font);
    const auto adv = advances(f, text_of(text, count));
    int total = 0, fitted = 0;
    for (std::size_t i = 0; i < adv.size(); ++i) {
        // The loop runs on past max_extent because dx and the size describe the whole text. Widths
        // of 5, 6 and 5 with a limit of 11 give dx = 5, 11, 16, a fit of 2 and a total of 16.
        total += adv[i];
        if (dx)
            dx[i] = total;
        if (total <= max_extent)
            fitted = static_cast<int>(i) + 1;
    }
    if (fit)
        *fit = fitted;
    if (size)
        *size = SIZE{total, f.height()};
    return TRUE;
}

BOOL GetTextExtentPoint32W(HDC hdc, LPCWSTR text, int count, LPSIZE size) {
    if (!size)
        return text_fail(ERROR_INVALID_PARAMETER);
    // The limit of 0 only affects the fit count, which isn't asked for here.
    return GetTextExtentExPointW(hdc, text, count, 0, nullptr, nullptr, size);
}

BOOL ExtTextOutW(HDC hdc, int x, int y, UINT options, const RECT *rect, LPCWSTR text, UINT count,
                 const int *dx) {
    DcView v;
    if (!dc_view(hdc, &v))
        return FALSE;
    if (!text && count > 0)
        return text_fail(ERROR_INVALID_PARAMETER);
    const FontSize &f = font_for(v.font);
    // The cap also keeps the cast from turning a very large count negative, which text_of would
    // take to mean text that ends at a zero.
    const std::u16string_view s = text_of(text, static_cast<int>(std::min<UINT>(count, 1u << 20)));
    std::vector<int> adv = advances(f, s);
    // The caller's spacing replaces the font's own, and the alignment below then works with the
    // new total. The array needs an entry for each code unit.
    if (dx)
        for (std::size_t i = 0; i < adv.size(); ++i)
            adv[i] = dx[i];
    const int width = sum(adv);
    const UINT align = v.state.text_align;
    // In this mode the x and y arguments are ignored in favour of the current position.
    if (align & TA_UPDATECP) {
        x = v.state.pos.x;
        y = v.state.pos.y;
    }
    // TA_CENTER contains the bit of TA_RIGHT, so it is compared in full and tested first. A plain
    // bit test would take right-aligned text for centred. TA_BASELINE and TA_BOTTOM overlap in the
    // same way.
    if ((align & TA_CENTER) == TA_CENTER)
        x -= width / 2;
    else if (align & TA_RIGHT)
        x -= width;
    if ((align & TA_BASELINE) == TA_BASELINE)
        y -= f.ascent;
    else if (align & TA_BOTTOM)
        y -= f.height();

    Drawing d(v.target);
    // Must come before the fill and the text, so that both are held inside the rectangle.
    if (rect && (options & ETO_CLIPPED))
        v.target.clip &= rect_offset(*rect, v.target.origin.x, v.target.origin.y);
    // Fills the given rectangle whatever the background mode is; the cell behind the text is a
    // separate matter, decided by bk_mode in draw_run.
    if (rect && (options & ETO_OPAQUE))
        fill(v.target, rect_offset(*rect, v.target.origin.x, v.target.origin.y),
             color_ink(v.target, v.state.bk_color));
    draw_run(v, f, s, adv, x, y, v.state.bk_mode == OPAQUE, v.font.lfUnderline != 0, -1);
    if (v.font.lfStrikeOut) {
        // The line runs a third of the ascent above the baseline, 4 pixels for an ascent of 12,
        // and at least one pixel above it in tiny sizes.
        const int sy = y + v.target.origin.y + f.ascent - std::max(1, f.ascent / 3);
        span(v.target, sy, x + v.target.origin.x, x + v.target.origin.x + width,
             color_ink(v.target, v.state.text_color));
    }
    if (align & TA_UPDATECP) {
        const int nx = (align & TA_CENTER) == TA_CENTER ? x + width / 2 + width / 2
                       : (align & TA_RIGHT)             ? x
                                                        : x + width;
        // Takes y from the saved state, because the local one may have been moved up by the
        // vertical alignment.
        dc_set_pos(hdc, POINT{nx, v.state.pos.y});
    }
    return TRUE;
}

namespace {

struct Line {
    std::u16string text;
    std::ptrdiff_t prefix = -1; // the code unit to underline
    int width = 0;
};

// Removes the '&' marks: "&x" underlines x, "&&" is one '&'.
std::u16string strip_prefix(std::u16string_view s, std::ptrdiff_t *marked) {
    std::u16string out;
    *marked = -1;
    // The mark is an index into the result, not the input: "&File" gives "File" with mark 0, and
    // "A&&B" gives "A&B" with none. If several characters are marked, the last one wins. A lone
    // '&' at the end is dropped.
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == u'&' && i + 1 < s.size()) {
            ++i;
            if (s[i] != u'&')
                *marked = static_cast<std::ptrdiff_t>(out.size());
        } else if (s[i] == u'&') {
            continue;
        }
        out += s[i];
    }
    return out;
}

std::u16string expand_tabs(std::u16string_view s, const FontSize &f) {
    std::u16string out;
    for (char16_t c : s) {
        if (c != u'\t') {
            out += c;
            continue;
        }
        // Tab stops every eight average characters, made of spaces.
        const int space = std::max(1, glyph(f, U' ').advance);
        const int stop = std::max(1, 8 * f.avg_width);
        const int now = [&] {
            int w = 0;
            for (int a : advances(f, out))
                w += a;
            return w;
        }();
        // A position exactly on a stop moves to the next. With stops every 48 pixels and spaces of
        // 3, a tab at 20 aims for 48 and adds ten spaces, ending at 50; it can overshoot by less
        // than one space.
        const int target = (now / stop + 1) * stop;
        for (int w = now; w < target; w += space)
            out += u' ';
    }
    return out;
}

int width_of(const FontSize &f, std::u16string_view s) {
    int w = 0;
    for (int a : advances(f, s))
        w += a;
    return w;
}

// Cuts a line to fit `width` with "..." at its end.
std::u16string ellipsis(const FontSize &f, const std::u16string &s, int width) {
    if (width_of(f, s) <= width)
        return s;
    const std::u16string dots = u"...";
    const int dots_w = width_of(f, dots);
    const auto adv = advances(f, s);
    int used = 0;
    std::size_t n = 0;
    // With characters of 6 pixels, dots of 9 in total and a width of 30, three characters are
    // kept, making 27. A surrogate pair stays whole, because its second half has width 0 and fits
    // whenever the first does. If even the dots are too wide, they are returned alone.
    while (n < adv.size() && used + adv[n] + dots_w <= width)
        used += adv[n++];
    return s.substr(0, n) + dots;
}

// Splits a paragraph at spaces so that each line fits `width` where it can; a word wider than
// the width stands on its own line.
void wrap(const FontSize &f, const std::u16string &para, int width,
          std::vector<std::u16string> *out) {
    std::size_t start = 0;
    // The test allows start to equal the size, so an empty paragraph still gives one empty line
    // and keeps its height.
    while (start <= para.size()) {
        std::size_t end = para.size();
        if (width_of(f, para.substr(start)) > width) {
            std::size_t best = std::u16string::npos;
            for (std::size_t i = start; i < para.size(); ++i) {
                if (para[i] != u' ')
                    continue;
                // Remembers the last space whose text before it still fits, and stops at the first
                // that doesn't, as longer text is no narrower. At 5 pixels a character and a width
                // of 26, "aa bb cc" breaks after "aa bb".
                if (width_of(f, para.substr(start, i - start)) <= width)
                    best = i;
                else
                    break;
            }
            if (best == std::u16string::npos) {
                // Not even the first word fits, so it runs on to the next space, or to the end of
                // the paragraph.
                best = para.find(u' ', start);
                if (best == std::u16string::npos)
                    best = para.size();
            }
            end = best;
        }
        out->push_back(para.substr(start, end - start));
        if (end >= para.size())
            break;
        start = end;
        // The spaces at the break belong to neither line. If only spaces remain, no further line
        // is made.
        while (start < para.size() && para[start] == u' ')
            ++start;
        if (start >= para.size())
            break;
    }
}

} // namespace

int DrawTextW(HDC hdc, LPCWSTR text, int count, LPRECT rect, UINT format) {
    DcView v;
    if (!dc_view(hdc, &v))
        return 0;
    // A null text is accepted with a count of 0 and is laid out as one empty line.
    if (!rect || (!text && count != 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const FontSize &f = font_for(v.font);
    // The minimum leaves a negative count alone, so text ending at a zero still works.
    const std::u16string_view all = text_of(text, std::min(count, 1 << 20));
    const int box_w = rect->right - rect->left;

    // Paragraphs, then lines.
    std::vector<Line> lines;
    auto add_line = [&](std::u16string_view raw) {
        Line l;
        std::u16string s(raw);
        if (format & DT_EXPANDTABS)
            s = expand_tabs(s, f);
        if (!(format & DT_NOPREFIX))
            s = strip_prefix(s, &l.prefix);
        l.text = std::move(s);
        lines.push_back(std::move(l));
    };
    // Line breaks are removed, not replaced, so the words on either side of one join up.
    if (format & DT_SINGLELINE) {
        std::u16string s;
        for (char16_t c : all)
            if (c != u'\r' && c != u'\n')
                s += c;
        add_line(s);
    } else {
        std::size_t start = 0;
        // A newline at the very end gives one more, empty line: "a\n" counts as two.
        for (;;) {
            std::size_t nl = all.find(u'\n', start);
            std::u16string_view para = all.substr(
                start, nl == std::u16string_view::npos ? std::u16string_view::npos : nl - start);
            if (!para.empty() && para.back() == u'\r')
                para.remove_suffix(1);
            if (format & DT_WORDBREAK) {
                std::vector<std::u16string> parts;
                wrap(f, std::u16string(para), box_w, &parts);
                for (const auto &p : parts)
                    add_line(p);
            } else {
                add_line(para);
            }
            if (nl == std::u16string_view::npos)
                break;
            start = nl + 1;
        }
    }
    int widest = 0;
    for (Line &l : lines) {
        if (format & DT_END_ELLIPSIS) {
            const std::u16string cut = ellipsis(f, l.text, box_w);
            // The kept characters number cut.size() - 3. A mark at or beyond that belongs to a
            // character that was cut off, and the underline would land under the dots. For
            // "abc..." a mark of 2 stays and 3 is dropped.
            if (cut != l.text && l.prefix >= static_cast<std::ptrdiff_t>(cut.size()) - 3)
                l.prefix = -1;
            l.text = cut;
        }
        l.width = width_of(f, l.text);
        widest = std::max(widest, l.width);
    }
    const int line_h = f.height();
    const int height = static_cast<int>(lines.size()) * line_h;
    // Only measures: the rectangle's right and bottom are set, and the function returns before the
    // bitmap is locked or painted.
    if (format & DT_CALCRECT) {
        rect->right = rect->left + widest;
        rect->bottom = rect->top + height;
        return height;
    }
    int y = rect->top;
    // Vertical alignment applies to a single line only; several lines start at the top.
    if (format & DT_SINGLELINE) {
        if (format & DT_VCENTER)
            y = rect->top + (rect->bottom - rect->top - line_h) / 2;
        else if (format & DT_BOTTOM)
            y = rect->bottom - line_h;
    }
    // The result is the distance from the rectangle's top to the end of the text. A 14-pixel line
    // centred in a height of 40 starts at 13, so 27 is returned.
    const int offset = y - rect->top;
    Drawing d(v.target);
    if (!(format & DT_NOCLIP))
        v.target.clip &= rect_offset(*rect, v.target.origin.x, v.target.origin.y);
    for (const Line &l : lines) {
        int x = rect->left;
        // A line wider than the box gets a negative offset, so it sticks out on both sides when
        // centred and on the left when right-aligned.
        if (format & DT_CENTER)
            x = rect->left + (box_w - l.width) / 2;
        else if (format & DT_RIGHT)
            x = rect->right - l.width;
        draw_run(v, f, l.text, advances(f, l.text), x, y, v.state.bk_mode == OPAQUE,
                 v.font.lfUnderline != 0, l.prefix);
        y += line_h;
    }
    return offset + height;
}
