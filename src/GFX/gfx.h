// Raster engine: off-screen buffers, drawing contexts, colours, lines, arcs, area fills and the
// pixel writers under them. The engine writes pixels itself into the memory of its buffers; the
// platform only creates the buffers and copies finished pictures to windows.
#pragma once

#include "gwe/handles.h"

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------------------------
// Colours
//
// Surfaces of 1 to 8 bits per pixel hold indexes into the one 39-colour palette, 16-bit surfaces
// RGB565 and 32-bit surfaces 0x00BBGGRR. Each form has a transparent value that no writer writes.

using gfx_color = std::uint32_t; // a colour in the form of some depth

inline constexpr int GFX_PALETTE_SIZE = 39;
inline constexpr gfx_color GFX_TRANSPARENT_PAL = 0xFFFF;
inline constexpr gfx_color GFX_TRANSPARENT_565 = 0x0020;
inline constexpr gfx_color GFX_TRANSPARENT_32 = 0xFF000000;

gfx_color gfx_color_cnvt(gfx_color value, int from_bpp, int to_bpp);
std::uint16_t gfx_color_cnvt16(std::uint16_t value, int from_bpp, int to_bpp);
// Nearest palette index of a 0x00BBGGRR colour (0xFFFF when its top byte is 0xFF).
std::uint16_t gfx_nearest_palette(std::uint32_t rgb);
// The palette colour as 0x00BBGGRR; index 0xFFFF (or any index past the palette) gives 0xFF000000.
void gfx_palette_rgb(std::uint32_t *out, std::uint16_t index);
// True when `value` is the transparent value of its depth.
bool gfx_is_transparent(gfx_color value, int bpp);

// ---------------------------------------------------------------------------------------------
// Surfaces

// One surface: an off-screen buffer (a DIB section in a memory device context), a stored picture
// (pixels only) or a window.
struct gfx_buf {
    std::uint8_t *bits;      // first byte of the top pixel row; none for a window
    std::int16_t height;     // rows
    std::int16_t width;      // pixels per row
    std::uint8_t bpp;        // 1, 2, 4, 8 (palette indexes), 16 (RGB565) or 32 (0x00BBGGRR)
    std::uint8_t pack_flags; // bits 6-7: packed pixel data
    std::uint16_t stride;    // bytes per row, a multiple of 4
    std::int32_t saved_dc;   // state of the memory device context before the bitmap went in
    HBITMAP bitmap;
    HDC mem_dc;
    HWND window;
};

struct gfx_ctx;
using gfx_color_map_fn = gfx_color (*)(gfx_color pixel, const gfx_ctx *ctx, int depth);

// ---------------------------------------------------------------------------------------------
// Drawing context
//
// User coordinates: x right, y down, in user units, scaled to device pixels by scale_x / scale_y
// (4096 = 1.0) and turned by the orientation (0 upright, 1 a quarter turn clockwise, 2 upside
// down, 3 a quarter turn counter-clockwise). Device coordinates: (row, column) of the target.

struct gfx_ctx {
    std::uint8_t drawn;        // set when an operation wrote a pixel (after clipping)
    std::uint8_t dash_phase;   // 0..31
    std::uint16_t orientation; // 0..3
    std::uint16_t line_width;  // parallel runs of the thin pens (modes 3, 4, 5)
    std::uint16_t pen_mode;    // 0..7
    std::uint16_t fill_mode;   // 0..7
    // Operation registers handed to the writers: a segment (start, end, minor steps), a run (row,
    // column, signed length), a blit (target row/column, source row/column, rows, columns).
    std::int32_t op_row, op_col, op_row2, op_col2, op_rows, op_cols;
    std::int32_t op_lim1, op_lim2;
    std::int16_t clip_row, clip_col, clip_rows, clip_cols; // absolute device rectangle
    std::int16_t pen_rows, pen_cols;                       // pen block of pen modes 0 and 2
    gfx_color fg_color0, fg_color1;                        // in the target's form
    std::int32_t origin_row, origin_col;                   // device position of user (0, 0)
    std::int32_t cur_row, cur_col;                         // current point, device vector
    gfx_color bg_color0, bg_color1;                        // fill colours, target's form
    gfx_buf *target;
    const gfx_buf *source;             // source of the blit in progress
    const std::uint32_t *fill_pattern; // 32 rows of 32 bits, anchored to the surface
    const std::uint32_t *dash_pattern; // one word per parallel run of a thick line
    const std::uint16_t *color_map;    // palette index -> palette index, 0xFFFF transparent
    gfx_color_map_fn color_map_fn;     // applies color_map on 16- and 32-bit targets
    const void *glyph_palette;
    std::uint16_t scale_x, scale_y; // 4.12 fixed point
    std::uint8_t translucency;      // fill mode 7: weight of the existing pixel
};

// Pen modes (lines, runs, points) and fill modes (areas, spans).
enum : std::uint16_t {
    GFX_PEN_BLOCK_PATTERN = 0,
    GFX_PEN_NONE = 1,
    GFX_PEN_BLOCK_SOLID = 2,
    GFX_PEN_SOLID = 3,
    GFX_PEN_DASH = 4,
    GFX_PEN_DASH_RECOLOR = 5,
};
enum : std::uint16_t {
    GFX_FILL_NONE = 0,
    GFX_FILL_PATTERN = 1,
    GFX_FILL_SOLID = 3,
    GFX_FILL_RECOLOR = 5,
    GFX_FILL_TRANSLUCENT = 7,
};

struct gfx_point {
    std::int16_t x, y;
};
struct gfx_rect {
    std::int16_t x, y, w, h;
};
struct gfx_color_pair {
    std::uint16_t c0, c1;
};

int gfx_ctx_init(gfx_ctx *ctx, gfx_buf *surface, std::uint16_t orientation, std::uint8_t drawn);
void gfx_set_clip(gfx_ctx *ctx, int x, int y, int w, int h);
void gfx_get_clip(const gfx_ctx *ctx, gfx_rect *out);
void gfx_set_origin(gfx_ctx *ctx, int x, int y);
void gfx_get_origin(const gfx_ctx *ctx, gfx_point *out);
void gfx_move_to(gfx_ctx *ctx, int x, int y);
void gfx_get_pos(const gfx_ctx *ctx, gfx_point *out);
void gfx_plot_to(gfx_ctx *ctx, int x, int y);
void gfx_set_pen(gfx_ctx *ctx, int w, int h);
// The pen extent as a user vector.
void gfx_xfrm_pt(const gfx_ctx *ctx, gfx_point *out);
// (a, b) for orientations 1 and 3, (b, a) otherwise: with (height, width) the user-space size.
void gfx_orient_size(int orientation, int a, int b, gfx_point *out);

// Colours of the context, given and returned as palette indexes or 0x00BBGGRR.
void gfx_set_fg_color(gfx_ctx *ctx, std::uint16_t c0, std::uint16_t c1);
void gfx_set_bg_color(gfx_ctx *ctx, std::uint16_t c0, std::uint16_t c1);
gfx_color_pair gfx_get_fg_color(const gfx_ctx *ctx);
gfx_color_pair gfx_get_bg_color(const gfx_ctx *ctx);
void gfx_set_fg_rgb(gfx_ctx *ctx, std::uint32_t rgb0, std::uint32_t rgb1);
void gfx_set_bg_rgb(gfx_ctx *ctx, std::uint32_t rgb0, std::uint32_t rgb1);
void gfx_get_fg_rgb(const gfx_ctx *ctx, std::uint32_t *out0, std::uint32_t *out1);
void gfx_get_bg_rgb(const gfx_ctx *ctx, std::uint32_t *out0, std::uint32_t *out1);
void gfx_set_color_map(gfx_ctx *ctx, const std::uint16_t *table);
const std::uint16_t *gfx_get_color_map(const gfx_ctx *ctx);
gfx_color gfx_color_map_deep(gfx_color pixel, const gfx_ctx *ctx, int depth);

// ---------------------------------------------------------------------------------------------
// Buffers and the module's hooks

// The caller fills width, height and bpp first. Returns 0.
int gfx_buf_create(gfx_buf *buf);
void gfx_buf_init_wnd(gfx_buf *buf, HWND window);
// `hndl_slot`, when given, is set to 0.
void gfx_buf_destroy(gfx_buf *buf, std::uint32_t *hndl_slot);
void gfx_init();
void gfx_start();
void gfx_term();
// Copies a w x h block of device pixels from (sx, sy) of `source` to (dx, dy) of the target, both
// from their surface's user top-left corner in the context's orientation.
void gfx_bitblt(gfx_ctx *ctx, const gfx_buf *source, int sx, int sy, int dx, int dy, int w, int h);
// An unpacked copy of a packed source as a memory handle, or 0 when none is made.
std::uint32_t GFX_unpack(const gfx_buf *source);

// ---------------------------------------------------------------------------------------------
// Lines and arcs

inline constexpr unsigned GFX_LINE_PRECLIP = 1;
inline constexpr unsigned GFX_LINE_END = 2;
void gfx_line_to(gfx_ctx *ctx, int x, int y, unsigned flags);

inline constexpr unsigned GFX_ARC_CLOCKWISE = 1;
inline constexpr unsigned GFX_ARC_FULL = 2;
void gfx_arc_to(gfx_ctx *ctx, int cx, int cy, int r, unsigned flags, int x, int y);
// Octant 0..7 of a vector of `a` device columns and `b` device rows, counter-clockwise on the
// display from the rightward direction.
int gfx_octant_of(int a, int b);

// ---------------------------------------------------------------------------------------------
// Area fill

// Bytes of the work buffer used, 0 when nothing could be done, -1 when the edge table overflowed.
int gfx_fill_poly(gfx_ctx *ctx, int n, const gfx_point *points, int work_size, void *work);
void gfx_erase_rect(gfx_ctx *ctx, int x, int y, int w, int h);
void gfx_fill_surface(gfx_ctx *ctx);
void gfx_remap_rect(gfx_ctx *ctx, int x, int y, int w, int h);

// ---------------------------------------------------------------------------------------------
// Writers on device coordinates, by pen mode (points, runs) or fill mode (spans)

void gfx_plot(gfx_ctx *ctx);      // (op_row, op_col)
void gfx_hrun(gfx_ctx *ctx);      // row op_row from op_col, signed length op_col2
void gfx_vrun(gfx_ctx *ctx);      // column op_col from op_row, signed length op_row2
void gfx_fill_span(gfx_ctx *ctx); // row op_row, columns op_col..op_col2 in either order
// (start column << 16 | width), (start row << 16 | height).
void gfx_fill_block(gfx_ctx *ctx, std::uint32_t cols, std::uint32_t rows);

// ---------------------------------------------------------------------------------------------
// Text in the program fonts (FNT/fnt.h)

struct fnt_rec;

// Format word of the text calls: bits 0-1 alignment at the current point (0 right end, 1 centred,
// 2/3 left end), bits 2-3 background (0 none, 1 margins filled in fg_color0, 2/3 the box passed
// through the colour map), margins of 0..7 pixels in bits 4-6 (left), 7-9 (right), 10-12 (top),
// 13-15 (bottom), bits 16-21 spacing + 32 (0: the font's own), bits 22-29 the minimum advance per
// glyph, bit 30 margins from the extra argument (bytes left, right, top, bottom).
inline constexpr std::uint32_t GFX_TXT_RIGHT = 0;
inline constexpr std::uint32_t GFX_TXT_CENTRE = 1;
inline constexpr std::uint32_t GFX_TXT_LEFT = 2;
inline constexpr std::uint32_t GFX_TXT_BG_MARGINS = 4;
inline constexpr std::uint32_t GFX_TXT_BG_REMAP = 8;
inline constexpr std::uint32_t GFX_TXT_MARGIN_ARG = 1u << 30;
constexpr std::uint32_t gfx_txt_margins(unsigned left, unsigned right, unsigned top,
                                        unsigned bottom) {
    return (left & 7) << 4 | (right & 7) << 7 | (top & 7) << 10 | (bottom & 7) << 13;
}
constexpr std::uint32_t gfx_txt_spacing(int spacing) {
    return static_cast<std::uint32_t>((spacing + 32) & 63) << 16;
}
constexpr std::uint32_t gfx_txt_min_advance(unsigned pixels) {
    return (pixels & 0xFF) << 22;
}

// Width of a NUL-terminated text: pixels without a context, user units (scale_x) with one.
int gfx_text_width(const gfx_ctx *ctx, const fnt_rec *font, const char *text, std::uint32_t format);
// Pixel width of the characters within the first `bytes` bytes of a text (or up to its NUL).
int gfx_text_width_n(const fnt_rec *font, const char *text, std::size_t bytes,
                     std::uint32_t format);
// Wraps `src` into lines of at most `width` pixels in the font (breaking at spaces and other
// break characters, hyphenating long words) into `dst` of `dst_size` bytes. Answers the line
// count, or -1 when the text was cut (more lines than `max_lines`, or no room in `dst`).
int utl_str_wrap(const char *src, gfx_ctx *ctx, const fnt_rec *font, std::uint32_t style, int width,
                 unsigned max_lines, char *dst, std::size_t dst_size);
// Draws the text upright on the baseline of the current point and moves the point to its end.
// A box width of 0 is the text's width. Answers the advance drawn in pixels; stroke fonts are
// refused (0).
int gfx_put_text(gfx_ctx *ctx, const fnt_rec *font, const char *text, int box_width,
                 std::uint32_t format, std::uint32_t margins = 0);
// Draws the text in a stroke font from the current point, turned by `angle` (65536 a full turn)
// and scaled by `size` (256 = glyph units as pixels). Other fonts draw nothing.
void gfx_draw_text_rot(gfx_ctx *ctx, const fnt_rec *font, const char *text, std::uint16_t angle,
                       std::uint16_t size);

// ---------------------------------------------------------------------------------------------
// Shapes, pixels and scaled bitmaps

inline constexpr unsigned GFX_BOX_FILL = 1;     // fill with the background pair first
inline constexpr unsigned GFX_BOX_TWO_TONE = 2; // lit edges from the orientation's table
// A framed box of w x h user units at (x, y) from the origin, with an optional drop shadow of
// `shadow` units passed through the colour map.
void gfx_draw_box(gfx_ctx *ctx, int x, int y, int w, int h, int shadow, unsigned flags);
// A polyline through n >= 2 vertices (user units from the origin): each segment as gfx_line_to
// without pre-clipping and without its end pixel, so that joints are drawn once; GFX_LINE_END adds
// the last vertex's pixel. The current point becomes the last vertex.
void gfx_polyline(gfx_ctx *ctx, int n, const gfx_point *points, unsigned flags);
// A circle of radius r around (x, y), an ellipse when the two scales differ: GFX_BOX_FILL fills
// it first with the background pair; GFX_BOX_TWO_TONE lights the outline's quadrants from the
// orientation's table, else the outline is in fg_color1.
void gfx_circle(gfx_ctx *ctx, int x, int y, int r, unsigned flags);
// A rounded rectangle; the radius is limited to (min(w, h) - 1) / 2.
void gfx_draw_rrect(gfx_ctx *ctx, int x, int y, int w, int h, int radius, unsigned flags);
void gfx_fill_rrect(gfx_ctx *ctx, int x, int y, int w, int h, int radius);
// One pixel at an absolute device position inside the clip rectangle; `count` must be 1.
void GFX_set_pxl(gfx_ctx *ctx, int column, int row, int count);
void GFX_get_pxl(gfx_ctx *ctx, int column, int row, int count, gfx_color *out);
// Copies the source rectangle into the destination rectangle of the target, stretched or shrunk
// by nearest neighbour. The source must have the target's depth and the rectangle must lie in
// it; otherwise nothing is drawn.
void gfx_draw_bmp(gfx_ctx *ctx, const gfx_buf *source, int sx, int sy, int dx, int dy, int sw,
                  int sh, int dw, int dh);
