// Drawing: lines, shapes, raster operations, transfers, regions and clipping, TrueType text, and
// bad handles. Small pictures are drawn into DIB sections and read back pixel by pixel.

#include "ce/kernel.h"
#include "gwe/gdi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// A top-down DIB section selected into a memory device context: 16 bits as RGB565, or 8 bits
// with a colour table (0x00RRGGBB).
struct Canvas {
    HDC dc = nullptr;
    HBITMAP bitmap = nullptr;
    // The bitmap the new context came with. The destructor selects it back, because a bitmap that
    // is still selected cannot be deleted.
    HGDIOBJ old = nullptr;
    std::uint8_t *bits = nullptr;
    // `stride` is the length of a row in bytes, padding included; the others are in pixels and
    // bits per pixel.
    int width, height, bpp, stride;
    // Affects only the order of rows in memory. Callers of `at`, `set` and `picture` count y from
    // the top either way.
    bool bottom_up;

    // A row is rounded up to whole 32-bit words: 21 pixels at 16 bits are 336 bits, (336 + 31) /
    // 32 = 11 words, so 44 bytes of which the last 2 are padding. The canvas owns its context and
    // bitmap and frees them in the destructor, so helpers take it by reference or pointer.
    Canvas(int w, int h, int depth = 16, std::vector<std::uint32_t> table = {},
           bool bottom_up_rows = false)
        : width(w), height(h), bpp(depth), stride((w * depth + 31) / 32 * 4),
          bottom_up(bottom_up_rows) {
        void *p = nullptr;
        bitmap = gwe::dib_section(w, h, depth, &p, table, bottom_up);
        bits = static_cast<std::uint8_t *>(p);
        dc = CreateCompatibleDC(nullptr);
        old = SelectObject(dc, bitmap);
    }
    // The order matters: the bitmap has to leave the context before DeleteObject will accept it.
    ~Canvas() {
        SelectObject(dc, old);
        DeleteDC(dc);
        DeleteObject(bitmap);
    }
    // For a bottom-up canvas 6 rows high, y = 0 is the last row in memory, 5 strides after `bits`.
    std::uint8_t *row_at(int y) const { return bits + (bottom_up ? height - 1 - y : y) * stride; }
    // Reads the memory directly, without GDI. At 16 bits the low byte comes first; at 8 bits the
    // result is an index into the colour table, not a colour. Coordinates are not checked against
    // the size.
    std::uint32_t at(int x, int y) const {
        const std::uint8_t *row = row_at(y);
        return bpp == 16 ? static_cast<std::uint32_t>(row[x * 2] | row[x * 2 + 1] << 8) : row[x];
    }
    // Writes the raw value and goes through neither brush, raster operation nor clip, so a test's
    // starting picture doesn't depend on the drawing code it tests.
    void fill(std::uint32_t v) {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                set(x, y, v);
    }
    void set(int x, int y, std::uint32_t v) {
        std::uint8_t *row = row_at(y);
        if (bpp == 16) {
            row[x * 2] = static_cast<std::uint8_t>(v);
            row[x * 2 + 1] = static_cast<std::uint8_t>(v >> 8);
        } else {
            row[x] = static_cast<std::uint8_t>(v);
        }
    }
    // Runs row by row from the top whatever the memory order, and skips the padding, so two
    // results can be compared with `==`.
    std::vector<std::uint32_t> pixels() const {
        std::vector<std::uint32_t> out;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                out.push_back(at(x, y));
        return out;
    }
    // The picture as rows of characters: `legend` maps pixel values to characters.
    std::vector<std::string> picture(const std::map<std::uint32_t, char> &legend) const {
        std::vector<std::string> rows;
        for (int y = 0; y < height; ++y) {
            std::string r;
            for (int x = 0; x < width; ++x) {
                // A value missing from the legend becomes '?', so an unexpected colour fails the
                // comparison and shows where it lies.
                auto it = legend.find(at(x, y));
                r += it == legend.end() ? '?' : it->second;
            }
            rows.push_back(r);
        }
        return rows;
    }
};

// kGrey is RGB(128, 128, 128) in RGB565: 16 << 11 | 32 << 5 | 16 = 0x8410.
constexpr std::uint16_t kWhite = 0xFFFF, kBlack = 0, kGrey = 0x8410, kRed = 0xF800;

TEST(Drawing, LineToLeavesOutItsEndPixel) {
    // Both directions along an axis, an exact diagonal, slopes steeper than 45 degrees and, last,
    // a line of no length.
    struct Case {
        POINT from, to;
    } cases[] = {{{2, 5}, {12, 5}},  {{12, 5}, {2, 5}}, {{5, 1}, {5, 13}}, {{1, 1}, {11, 11}},
                 {{11, 3}, {2, 14}}, {{3, 2}, {7, 14}}, {{6, 6}, {6, 6}}};
    for (const Case &c : cases) {
        Canvas cv(16, 16);
        cv.fill(kWhite);
        MoveToEx(cv.dc, c.from.x, c.from.y, nullptr);
        ASSERT_TRUE(LineTo(cv.dc, c.to.x, c.to.y));
        // A thin line sets one pixel for each step along its longer axis. From (11, 3) to (2, 14)
        // that is max(9, 11) = 11 pixels; from (6, 6) to itself it is none.
        const int steps = std::max(std::abs(c.to.x - c.from.x), std::abs(c.to.y - c.from.y));
        const auto px = cv.pixels();
        EXPECT_EQ(std::count(px.begin(), px.end(), kBlack), steps) << c.from.x << "," << c.from.y;
        EXPECT_EQ(cv.at(c.to.x, c.to.y), kWhite) << "end pixel";
        // For the line of no length the start is also the end pixel, which has just been checked
        // to be white.
        if (steps > 0) {
            EXPECT_EQ(cv.at(c.from.x, c.from.y), kBlack) << "start pixel";
        }
        POINT pos{};
        // MoveToEx hands back the position it replaces, which is the one LineTo left behind.
        MoveToEx(cv.dc, 0, 0, &pos);
        EXPECT_EQ(pos.x, c.to.x) << "the pen moved on";
    }
}

TEST(Drawing, ShapesLeaveOutTheirRightAndBottomEdges) {
    Canvas cv(8, 6);
    cv.fill(kWhite);
    HBRUSH grey = CreateSolidBrush(RGB(128, 128, 128));
    HGDIOBJ old = SelectObject(cv.dc, grey);
    // Right = 6 and bottom = 5 are left out, so the outline of the default black pen runs through
    // columns 1 to 5 and rows 1 to 4, with the grey brush inside it.
    Rectangle(cv.dc, 1, 1, 6, 5);
    const std::map<std::uint32_t, char> legend{{kWhite, '.'}, {kBlack, '#'}, {kGrey, 'o'}};
    EXPECT_EQ(cv.picture(legend), (std::vector<std::string>{"........", ".#####..", ".#ooo#..",
                                                            ".#ooo#..", ".#####..", "........"}));
    // Without a pen the filled area is one pixel smaller.
    cv.fill(kWhite);
    // The same box now fills columns 1 to 4 and rows 1 to 3 only. The missing outline is not
    // replaced by brush on the right and at the bottom.
    SelectObject(cv.dc, GetStockObject(NULL_PEN));
    Rectangle(cv.dc, 1, 1, 6, 5);
    EXPECT_EQ(cv.picture(legend), (std::vector<std::string>{"........", ".oooo...", ".oooo...",
                                                            ".oooo...", "........", "........"}));
    // The grey brush must be out of the context before it is deleted.
    SelectObject(cv.dc, old);
    DeleteObject(grey);

    // An ellipse stays in its box and is symmetric.
    Canvas e(13, 9);
    e.fill(kWhite);
    // Odd sizes give the box a middle column, 6, and a middle row, 4. The mirror of x is therefore
    // 12 - x and that of y is 8 - y, and the ellipse touches the box at (0, 4) and (6, 0).
    Ellipse(e.dc, 0, 0, 13, 9);
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 13; ++x) {
            EXPECT_EQ(e.at(x, y), e.at(12 - x, y)) << x << "," << y;
            EXPECT_EQ(e.at(x, y), e.at(x, 8 - y)) << x << "," << y;
        }
    EXPECT_EQ(e.at(0, 0), kWhite) << "corners stay out";
    EXPECT_EQ(e.at(0, 4), kBlack);
    EXPECT_EQ(e.at(6, 0), kBlack);
    EXPECT_EQ(e.at(6, 4), kWhite) << "the white brush inside";
}

TEST(Drawing, PolygonFillModes) {
    // A five-pointed star drawn in one stroke: its centre is inside only for WINDING.
    const POINT star[] = {{10, 1}, {16, 19}, {1, 7}, {19, 7}, {4, 19}};
    for (int mode : {ALTERNATE, WINDING}) {
        Canvas cv(21, 21);
        cv.fill(kWhite);
        // Without a pen only the fill sets pixels, so the fill mode alone decides what is black.
        SelectObject(cv.dc, GetStockObject(NULL_PEN));
        SelectObject(cv.dc, GetStockObject(BLACK_BRUSH));
        SetPolyFillMode(cv.dc, mode);
        Polygon(cv.dc, star, 5);
        // Going right from (10, 11), a ray crosses two edges, at about x = 13.3 and x = 14, both
        // running downwards. Two crossings are even, so ALTERNATE leaves the point out; the
        // winding number is 2, not zero, so WINDING fills it.
        EXPECT_EQ(cv.at(10, 11), mode == WINDING ? kBlack : kWhite) << mode;
        // The tip lies between just two edges, at about x = 9 and x = 11 on this row, and so is
        // inside in both modes.
        EXPECT_EQ(cv.at(10, 4), kBlack) << "a point of the star";
        EXPECT_EQ(cv.at(1, 18), kWhite);
    }
}

TEST(Drawing, InvertingTwiceRestoresThePicture) {
    Canvas cv(20, 20);
    // Neighbouring pixels all differ, and the largest value, 19 * 3000 + 19 * 17 = 57323, still
    // fits 16 bits.
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x)
            cv.set(x, y, static_cast<std::uint32_t>(x * 3000 + y * 17));
    const auto before = cv.pixels();
    // Both operations undo themselves: NOT twice, or XOR twice with the same pen, gives the old
    // value back.
    for (int rop : {R2_NOT, R2_XORPEN}) {
        SetROP2(cv.dc, rop);
        HPEN pen = CreatePen(PS_SOLID, 1, RGB(0, 255, 0));
        HGDIOBJ old_pen = SelectObject(cv.dc, pen);
        // With no brush the box leaves its inside alone and only the outline is drawn.
        SelectObject(cv.dc, GetStockObject(NULL_BRUSH));
        for (int pass = 0; pass < 2; ++pass) {
            Rectangle(cv.dc, 2, 3, 17, 15); // the rubber-band box
            // This diagonal meets the box's outline at (5, 14) and at its corner (16, 3), so those
            // pixels change twice in one pass. The second pass has to bring them back as well.
            MoveToEx(cv.dc, 0, 19, nullptr);
            LineTo(cv.dc, 19, 0);
            // Without this check the test would also pass if nothing were drawn at all.
            if (pass == 0) {
                EXPECT_NE(cv.pixels(), before) << rop;
            }
        }
        EXPECT_EQ(cv.pixels(), before) << rop;
        SelectObject(cv.dc, old_pen);
        DeleteObject(pen);
    }
    // R2_NOT inverts every bit of the target whatever the pen.
    Canvas one(2, 1);
    one.fill(0x1234);
    SetROP2(one.dc, R2_NOT);
    MoveToEx(one.dc, 0, 0, nullptr);
    // The end pixel (2, 0) lies outside the bitmap, so both pixels are drawn. 0x1234 with every
    // bit inverted is 0xEDCB.
    LineTo(one.dc, 2, 0);
    EXPECT_EQ(one.at(0, 0), 0xEDCBu);
}

TEST(Drawing, BlitRasterOperations) {
    // S and D share some bits and differ in others, so the operations can be told apart: S & D =
    // 0x0A50, S | D = 0x5FFA, S ^ D = 0x55AA. `~` works on 32 bits, hence the masks with 0xFFFF in
    // the table.
    const std::uint32_t S = 0x5A5A, D = 0x0FF0, P = host::rgb565_of(0x00FF00);
    struct Case {
        const char *name;
        DWORD rop;
        std::uint32_t want;
    } cases[] = {
        {"SRCCOPY", SRCCOPY, S},
        {"SRCAND", SRCAND, S & D},
        {"SRCPAINT", SRCPAINT, S | D},
        {"SRCINVERT", SRCINVERT, S ^ D},
        {"NOTSRCCOPY", NOTSRCCOPY, ~S & 0xFFFF},
        {"DSTINVERT", DSTINVERT, ~D & 0xFFFF},
        {"PATCOPY", PATCOPY, P},
        {"PATINVERT", PATINVERT, P ^ D},
        {"BLACKNESS", BLACKNESS, 0},
        {"WHITENESS", WHITENESS, 0xFFFF},
        {"MERGECOPY", MERGECOPY, S & P},
    };
    Canvas src(4, 4);
    src.fill(S);
    for (const Case &c : cases) {
        Canvas dst(4, 4);
        dst.fill(D);
        HBRUSH b = CreateSolidBrush(RGB(0, 255, 0));
        // The brush is the pattern P; only operations that use a pattern, such as PATCOPY or
        // MERGECOPY, depend on it.
        HGDIOBJ old = SelectObject(dst.dc, b);
        // The block covers columns and rows 1 to 2 of a 4 x 4 target. That leaves a border of one
        // pixel, in which (0, 0) and (3, 3) must keep D.
        ASSERT_TRUE(BitBlt(dst.dc, 1, 1, 2, 2, src.dc, 0, 0, c.rop)) << c.name;
        EXPECT_EQ(dst.at(1, 1), c.want) << c.name;
        EXPECT_EQ(dst.at(0, 0), D) << c.name;
        EXPECT_EQ(dst.at(3, 3), D) << c.name;
        SelectObject(dst.dc, old);
        DeleteObject(b);
    }
}

// A value-initialised RECT counts as empty; that is how the cases below say "none".
bool empty_rect(const RECT &r) {
    return r.right <= r.left || r.bottom <= r.top;
}
// Left and top belong to the rectangle, right and bottom do not, as in GDI's own rectangles.
bool inside(const RECT &r, int x, int y) {
    return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

TEST(Drawing, PlainCopiesKeepToTheClipOnEveryRowLayout) {
    // Rows of four 16-bit pixels fill their stride: between equal layouts an unclipped copy moves
    // whole blocks of rows; a clip with a hole or a change of row order copies span by span.
    const std::uint32_t D = 0x0001;
    struct Case {
        const char *name;
        bool src_bottom_up, dst_bottom_up;
        RECT exclude; // taken out of the target's clip; empty: none
        RECT keep;    // the target's clip is cut to it; empty: the whole bitmap
    } cases[] = {
        {"top-down", false, false, {}, {}},
        {"bottom-up", true, true, {}, {}},
        {"bottom-up to top-down", true, false, {}, {}},
        {"rectangular clip", false, false, {}, {1, 2, 3, 5}},
        {"rectangular clip, bottom-up", true, true, {}, {0, 1, 4, 3}},
        {"clip with a hole", false, false, {1, 2, 2, 4}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Canvas src(4, 6, 16, {}, c.src_bottom_up), dst(4, 6, 16, {}, c.dst_bottom_up);
        // Each source pixel gets its own value, from 0x100 to 0x153, so a shifted row or column
        // shows. None of them equals D.
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 4; ++x)
                src.set(x, y, 0x100 + 16 * y + x);
        dst.fill(D);
        // Applied only when given: cutting the clip to an empty rectangle would leave nothing to
        // draw on.
        if (!empty_rect(c.keep))
            IntersectClipRect(dst.dc, c.keep.left, c.keep.top, c.keep.right, c.keep.bottom);
        if (!empty_rect(c.exclude))
            ExcludeClipRect(dst.dc, c.exclude.left, c.exclude.top, c.exclude.right,
                            c.exclude.bottom);
        // Source rows 1.. land on target rows 0..4; the last target row has no source row.
        ASSERT_TRUE(BitBlt(dst.dc, 0, 0, 4, 6, src.dc, 0, 1, SRCCOPY));
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 4; ++x) {
                // Works out from the case alone whether the copy may touch a pixel. Target (2, 0),
                // if in the clip, must hold source (2, 1), which is 0x100 + 16 + 2 = 0x112;
                // anything outside must still be D.
                bool in = y < 5;
                if (!empty_rect(c.keep))
                    in = in && inside(c.keep, x, y);
                if (!empty_rect(c.exclude))
                    in = in && !inside(c.exclude, x, y);
                EXPECT_EQ(dst.at(x, y), in ? 0x100 + 16 * (y + 1) + x : D) << x << "," << y;
            }
    }
}

TEST(Drawing, StretchingMirroringAndTransparency) {
    Canvas src(2, 2);
    // The values 1 to 4 serve only as labels that show where each source pixel goes.
    src.set(0, 0, 1), src.set(1, 0, 2), src.set(0, 1, 3), src.set(1, 1, 4);
    Canvas big(4, 4);
    ASSERT_TRUE(StretchBlt(big.dc, 0, 0, 4, 4, src.dc, 0, 0, 2, 2, SRCCOPY));
    EXPECT_EQ(big.pixels(),
              (std::vector<std::uint32_t>{1, 1, 2, 2, 1, 1, 2, 2, 3, 3, 4, 4, 3, 3, 4, 4}));
    Canvas mirrored(2, 2);
    // A negative width runs leftwards from x = 1, over columns 1 and 0. Source column 0 lands in
    // target column 1, so the row 1, 2 becomes 2, 1.
    ASSERT_TRUE(StretchBlt(mirrored.dc, 1, 0, -2, 2, src.dc, 0, 0, 2, 2, SRCCOPY));
    EXPECT_EQ(mirrored.pixels(), (std::vector<std::uint32_t>{2, 1, 4, 3}));

    // TransparentImage leaves the key colour out, from a device context or a bitmap.
    Canvas sprite(3, 1);
    const std::uint16_t magenta = host::rgb565_of(0xFF00FF);
    sprite.set(0, 0, kRed), sprite.set(1, 0, magenta), sprite.set(2, 0, kRed);
    for (HANDLE from : {static_cast<HANDLE>(sprite.dc), static_cast<HANDLE>(sprite.bitmap)}) {
        SelectObject(sprite.dc, sprite.old); // a bitmap source must not be selected elsewhere
        // In the first round the context itself is the source and needs its bitmap back; in the
        // second the bitmap stays free.
        if (from == sprite.dc)
            SelectObject(sprite.dc, sprite.bitmap);
        Canvas dst(6, 1);
        dst.fill(kWhite);
        // Three source pixels are spread over six columns, so the magenta one at x = 1 would cover
        // columns 2 and 3. These keep the white of the target.
        ASSERT_TRUE(TransparentImage(dst.dc, 0, 0, 6, 1, from, 0, 0, 3, 1, RGB(255, 0, 255)));
        EXPECT_EQ(dst.pixels(),
                  (std::vector<std::uint32_t>{kRed, kRed, kWhite, kWhite, kRed, kRed}));
    }
    SelectObject(sprite.dc, sprite.bitmap);
}

TEST(Drawing, RegionsCombineAndClip) {
    struct Case {
        int mode;
        std::vector<std::string> want;
    } cases[] = {
        {RGN_AND, {"......", "......", "..##..", "..##..", "......"}},
        {RGN_OR, {"####..", "####..", "######", "######", "..####"}},
        {RGN_XOR, {"####..", "####..", "##..##", "##..##", "..####"}},
        {RGN_DIFF, {"####..", "####..", "##....", "##....", "......"}},
    };
    for (const Case &c : cases) {
        // `a` covers columns and rows 0 to 3, `b` columns 2 to 5 and rows 2 to 4. They share the 2
        // x 2 block from (2, 2), the only part on which all four modes can be compared.
        HRGN a = CreateRectRgn(0, 0, 4, 4);
        HRGN b = CreateRectRgn(2, 2, 6, 5);
        // CombineRgn writes into a region that already exists, so an empty one is made first.
        HRGN r = CreateRectRgn(0, 0, 0, 0);
        EXPECT_NE(CombineRgn(r, a, b, c.mode), ERROR);
        Canvas cv(6, 5);
        cv.fill(kWhite);
        // The context works with a copy of the region, so `r` can be deleted while the canvas is
        // still in use.
        SelectClipRgn(cv.dc, r);
        RECT all{0, 0, 6, 5};
        // The fill asks for the whole canvas; what turns black is therefore exactly the shape of
        // the clip.
        FillRect(cv.dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        EXPECT_EQ(cv.picture({{kWhite, '.'}, {kBlack, '#'}}), c.want) << c.mode;
        for (HRGN h : {a, b, r})
            DeleteObject(h);
    }
    Canvas cv(6, 3);
    cv.fill(kWhite);
    // Taking out columns 2 and 3 over the full height leaves two separate rectangles, which
    // GetClipBox reports as COMPLEXREGION.
    ExcludeClipRect(cv.dc, 2, 0, 4, 3);
    RECT clip{};
    EXPECT_EQ(GetClipBox(cv.dc, &clip), COMPLEXREGION);
    RECT all{0, 0, 6, 3};
    FillRect(cv.dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    EXPECT_EQ(cv.picture({{kWhite, '.'}, {kBlack, '#'}}),
              (std::vector<std::string>{"##..##", "##..##", "##..##"}));
}

// --- text ---

HFONT font(LONG height, LONG weight = FW_NORMAL, const char16_t *face = u"Tahoma",
           BYTE underline = 0) {
    LOGFONTW lf{};
    // The sign matters: a negative height is the character height without internal leading, a
    // positive one the height of the whole cell, and 0 asks for the default size.
    lf.lfHeight = height;
    lf.lfWeight = weight;
    lf.lfUnderline = underline;
    std::u16string f(face);
    // The structure was zeroed, so the name ends in a zero as long as it is shorter than
    // lfFaceName; the length is not checked. The caller owns the font returned below.
    std::copy(f.begin(), f.end(), lf.lfFaceName);
    return CreateFontIndirectW(&lf);
}

TEXTMETRICW metrics(HDC dc, HFONT f) {
    // The font is selected only while it is measured, so the caller can delete it afterwards.
    HGDIOBJ old = SelectObject(dc, f);
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    SelectObject(dc, old);
    return tm;
}

TEST(Text, HeightsWeightsAndFaces) {
    HDC dc = GetDC(nullptr);
    HFONT system = font(0), eleven = font(-11), courier = font(-11, FW_NORMAL, u"Courier New");
    const TEXTMETRICW sys = metrics(dc, system);
    const TEXTMETRICW e = metrics(dc, eleven);
    EXPECT_EQ(sys.tmHeight, e.tmHeight) << "0 is the system font's -11";
    EXPECT_EQ(metrics(dc, courier).tmHeight, e.tmHeight) << "every face is the bundled one";
    EXPECT_EQ(e.tmHeight, e.tmAscent + e.tmDescent);
    // Height without internal leading is the character size, the 11 that was asked for as -11.
    EXPECT_EQ(e.tmHeight - e.tmInternalLeading, 11);
    // A positive height is the cell: the largest size that fits it.
    for (LONG cell : {10, 13, 16, 20, 28}) {
        HFONT f = font(cell);
        const TEXTMETRICW tm = metrics(dc, f);
        EXPECT_LE(tm.tmHeight, cell);
        // Asks for one unit more than the character size that was chosen. If that one still fitted
        // the cell, the first font would not have been the largest.
        HFONT bigger = font(-(tm.tmHeight - tm.tmInternalLeading + 1));
        EXPECT_GT(metrics(dc, bigger).tmHeight, cell) << "the next size would not fit " << cell;
        DeleteObject(f);
        DeleteObject(bigger);
    }
    // Bold from weight 600, and wider.
    HFONT semibold = font(-11, 599), bold = font(-11, 600);
    EXPECT_EQ(metrics(dc, semibold).tmWeight, FW_NORMAL);
    EXPECT_EQ(metrics(dc, bold).tmWeight, FW_BOLD);
    SIZE normal_size{}, bold_size{};
    SelectObject(dc, semibold);
    GetTextExtentPoint32W(dc, u"Navigation", 10, &normal_size);
    SelectObject(dc, bold);
    GetTextExtentPoint32W(dc, u"Navigation", 10, &bold_size);
    EXPECT_GT(bold_size.cx, normal_size.cx);
    // `bold` is still selected here and could not be deleted. The loop below checks that every
    // deletion succeeds.
    SelectObject(dc, GetStockObject(SYSTEM_FONT));
    ReleaseDC(nullptr, dc);
    for (HFONT f : {system, eleven, courier, semibold, bold})
        EXPECT_TRUE(DeleteObject(f));
}

TEST(Text, ExtentsAddUpAndCalcRectMatchesThem) {
    HDC dc = GetDC(nullptr);
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    const std::u16string text = u"Turn left onto Main St";
    SIZE whole{};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &whole);
    EXPECT_EQ(whole.cy, tm.tmHeight);
    int fit = 0;
    std::vector<int> dx(text.size());
    SIZE again{};
    // `fit` receives the number of characters within half the width, `dx` the running width up to
    // and including each character. The checks expect `dx` to go on past the limit up to the last
    // character.
    GetTextExtentExPointW(dc, text.c_str(), static_cast<int>(text.size()), whole.cx / 2, &fit,
                          dx.data(), &again);
    EXPECT_EQ(dx.back(), whole.cx);
    // `fit` is a count, so dx[fit - 1] belongs to the last character that fits and dx[fit] to the
    // first that doesn't.
    EXPECT_LE(dx[fit - 1], whole.cx / 2);
    EXPECT_GT(dx[fit], whole.cx / 2);

    struct Case {
        const char16_t *text;
        UINT format;
        LONG width;
        int lines;
    } cases[] = {
        {u"Turn left onto Main St", DT_SINGLELINE, 1000, 1},
        {u"Turn left\nonto Main St", 0, 1000, 2},
        {u"Turn left onto Main St", DT_WORDBREAK, whole.cx * 2 / 3, 2},
        {u"Turn left onto Main St", DT_WORDBREAK, 1, 5},
    };
    for (const Case &c : cases) {
        // The rectangle starts with no height, so the height found afterwards comes from
        // DT_CALCRECT, which measures without drawing.
        RECT r{10, 20, 10 + c.width, 20};
        const int h = DrawTextW(dc, c.text, -1, &r, c.format | DT_CALCRECT);
        EXPECT_EQ(h, c.lines * tm.tmHeight) << c.width;
        EXPECT_EQ(r.bottom - r.top, h);
        // The rectangle is as wide as the widest line.
        int widest = 0;
        std::u16string s(c.text);
        // Here lines end only at line feeds and can be measured one by one. Where word wrapping
        // makes several lines, the break points aren't known here, and only an upper bound is
        // checked.
        if (c.lines == 1 || (c.format & DT_WORDBREAK) == 0) {
            std::size_t start = 0;
            // "Turn left\nonto Main St" has its line feed at 9, so the second piece starts at 10.
            // It ends at the text's length, 22, which sets `start` to 23 and ends the loop.
            while (start <= s.size()) {
                std::size_t nl = s.find(u'\n', start);
                if (nl == std::u16string::npos)
                    nl = s.size();
                SIZE sz{};
                GetTextExtentPoint32W(dc, s.c_str() + start, static_cast<int>(nl - start), &sz);
                widest = std::max<int>(widest, sz.cx);
                start = nl + 1;
            }
            EXPECT_EQ(r.right - r.left, widest) << c.width;
        } else {
            // At width 1 each of the five words gets its own line and is wider than the rectangle,
            // so the bound has to allow for more than c.width.
            EXPECT_LE(r.right - r.left, std::max<LONG>(c.width, whole.cx)) << c.width;
        }
    }
    ReleaseDC(nullptr, dc);
}

// Where text leaves ink on a canvas of one background value.
std::set<std::pair<int, int>> ink(const Canvas &cv, std::uint32_t background) {
    // The set is sorted, which std::includes relies on further down, and compares with `==`.
    std::set<std::pair<int, int>> out;
    for (int y = 0; y < cv.height; ++y)
        for (int x = 0; x < cv.width; ++x)
            if (cv.at(x, y) != background)
                out.emplace(x, y);
    return out;
}

TEST(Text, EightBitTargetsGetTableIndexesAndTheSamePixels) {
    const std::vector<std::uint32_t> table{0xFFFFFF, 0x000000, 0xFF0000, 0x0000FF};
    Canvas deep(80, 16);
    Canvas palette(80, 16, 8, table);
    deep.fill(kWhite);
    // At 8 bits this is table index 0, which is white in the table above.
    palette.fill(0);
    for (Canvas *cv : {&deep, &palette}) {
        SetBkMode(cv->dc, TRANSPARENT);
        SetTextColor(cv->dc, RGB(250, 10, 10)); // nearest table entry: red
        RECT r{0, 0, 80, 16};
        DrawTextW(cv->dc, u"Sunset 18:42", -1, &r, DT_SINGLELINE | DT_VCENTER);
    }
    const auto shape = ink(deep, kWhite);
    EXPECT_FALSE(shape.empty());
    EXPECT_EQ(ink(palette, 0), shape) << "hinted one-bit glyphs: the same pixels at every depth";
    // Only background 0 and red, index 2, may occur: smoothed glyph edges would bring in other
    // entries.
    for (std::uint32_t v : palette.pixels())
        EXPECT_TRUE(v == 0 || v == 2) << v;
}

TEST(Text, PrefixesEllipsisAndOpaqueBackground) {
    Canvas cv(60, 20);
    HFONT f = font(-11);
    SelectObject(cv.dc, f);
    // Every call clears the canvas first, so the result holds the ink of one text only. The
    // rectangle is passed by value because DrawTextW takes one it may change.
    auto draw = [&](const char16_t *text, UINT format, RECT r) {
        cv.fill(kWhite);
        SetBkMode(cv.dc, TRANSPARENT);
        DrawTextW(cv.dc, text, -1, &r, format);
        return ink(cv, kWhite);
    };
    TEXTMETRICW tm{};
    GetTextMetricsW(cv.dc, &tm);
    const RECT box{0, 0, 60, 20};
    // "&F" underlines the F; "&&" is one ampersand; DT_NOPREFIX shows the marks.
    const auto marked = draw(u"&File", DT_SINGLELINE, box);
    const auto plain = draw(u"File", DT_SINGLELINE, box);
    EXPECT_TRUE(std::includes(marked.begin(), marked.end(), plain.begin(), plain.end()));
    const int underline_row = tm.tmAscent + 1;
    for (auto [x, y] : marked) {
        if (!plain.count({x, y})) {
            // The text starts at row 0, so `underline_row - 1` equals tmAscent, the first row
            // below the baseline. Nothing that "&" adds may lie higher.
            EXPECT_GE(y, underline_row - 1) << "only the underline is added";
        }
    }
    EXPECT_EQ(draw(u"A&&B", DT_SINGLELINE, box), draw(u"A&B", DT_SINGLELINE | DT_NOPREFIX, box));
    EXPECT_NE(draw(u"&File", DT_SINGLELINE | DT_NOPREFIX, box), plain);

    // A text too long for its box ends in an ellipsis inside the box.
    const RECT narrow{0, 0, 40, 20};
    // The canvas is 60 wide and the box 40, so text running over would leave ink in columns 40 to
    // 59.
    for (auto [x, y] : draw(u"Recalculating route", DT_SINGLELINE | DT_END_ELLIPSIS, narrow))
        EXPECT_LT(x, 40);

    // The opaque background mode fills the text's cell with the background colour.
    cv.fill(kWhite);
    // `draw` left the mode at TRANSPARENT, so it has to be set again here.
    SetBkMode(cv.dc, OPAQUE);
    SetBkColor(cv.dc, RGB(255, 0, 0));
    ExtTextOutW(cv.dc, 2, 2, 0, nullptr, u"ab", 2, nullptr);
    SIZE sz{};
    GetTextExtentPoint32W(cv.dc, u"ab", 2, &sz);
    EXPECT_EQ(cv.at(2, 2), kRed);
    // The cell begins at (2, 2), so its last pixel is at 2 + size - 1 both ways, and column 2 +
    // sz.cx is the first one outside.
    EXPECT_EQ(cv.at(2 + sz.cx - 1, 2 + sz.cy - 1), kRed);
    EXPECT_EQ(cv.at(2 + sz.cx, 2), kWhite);
    // The canvas puts back only its bitmap when it goes; the font has to be taken out by hand
    // before it can be deleted.
    SelectObject(cv.dc, GetStockObject(SYSTEM_FONT));
    DeleteObject(f);
}

TEST(Drawing, BadHandlesAndBusyObjectsGiveAStatus) {
    HDC bogus = reinterpret_cast<HDC>(0x7E1234);
    RECT r{0, 0, 1, 1};
    // The calls run while this table is being built; the loop after it only reports the ones that
    // gave no failure value.
    struct Case {
        const char *what;
        bool failed;
    } cases[] = {
        {"FillRect", FillRect(bogus, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH))) == 0},
        {"LineTo", LineTo(bogus, 1, 1) == FALSE},
        {"DrawText", DrawTextW(bogus, u"x", 1, &r, 0) == 0},
        {"SelectObject", SelectObject(bogus, GetStockObject(BLACK_PEN)) == nullptr},
        {"BitBlt", BitBlt(bogus, 0, 0, 1, 1, bogus, 0, 0, SRCCOPY) == FALSE},
        {"DeleteObject", DeleteObject(reinterpret_cast<HGDIOBJ>(0x7E5678)) == FALSE},
        {"GetObject", GetObjectW(reinterpret_cast<HGDIOBJ>(0x7E5678), 0, nullptr) == 0},
    };
    for (const Case &c : cases)
        EXPECT_TRUE(c.failed) << c.what;

    Canvas cv(4, 4);
    HPEN pen = CreatePen(PS_SOLID, 1, RGB(1, 2, 3));
    HGDIOBJ old = SelectObject(cv.dc, pen);
    // Cleared so that ERROR_BUSY can only come from the deletion that follows.
    SetLastError(0);
    EXPECT_FALSE(DeleteObject(pen)) << "selected";
    EXPECT_EQ(GetLastError(), ERROR_BUSY);
    SelectObject(cv.dc, old);
    EXPECT_TRUE(DeleteObject(pen));
    EXPECT_EQ(SelectObject(cv.dc, pen), nullptr) << "a deleted handle stays bad";
    EXPECT_TRUE(DeleteObject(GetStockObject(BLACK_BRUSH))) << "stock objects stay";
    EXPECT_EQ(GetObjectType(GetStockObject(BLACK_BRUSH)), OBJ_BRUSH);

    DIBSECTION ds{};
    // GetObjectW returns the number of bytes it stored, so the equality shows that the whole
    // DIBSECTION was filled in.
    ASSERT_EQ(GetObjectW(cv.bitmap, sizeof ds, &ds), static_cast<int>(sizeof ds));
    // Four pixels of 16 bits fill 8 bytes without padding. The negative height below marks the
    // rows as top-down, and 0xF800 is the red mask.
    EXPECT_EQ(ds.dsBm.bmWidthBytes, 8);
    EXPECT_EQ(ds.dsBmih.biHeight, -4);
    EXPECT_EQ(ds.dsBitfields[0], 0xF800u);
    EXPECT_EQ(GetDeviceCaps(cv.dc, LOGPIXELSX), 96);
    EXPECT_EQ(GetDeviceCaps(cv.dc, BITSPIXEL), 16);
}

} // namespace
