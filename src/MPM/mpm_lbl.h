// Labels on the map page: the label store (four page quarters of 30 labels each, ordered by
// priority, none overlapping), the placement of area, line, point and symbol labels, shields and
// the drawing of the store.
#pragma once

#include "MDB/mdb_rgn.h"
#include "MPM/mpm_int.h"

#include <cstdint>
#include <vector>

struct fnt_rec;

inline constexpr unsigned MPM_LBL_QUARTERS = 4;
inline constexpr unsigned MPM_LBL_CAP = 30;
inline constexpr unsigned MPM_LBL_TEXT = 52; // texts of up to 50 characters and more room

// Label kinds (bits 0-3 of the entry's kind byte) that the store handles itself.
inline constexpr std::uint8_t MPM_LK_UPT = 3;     // a user-data point's name
inline constexpr std::uint8_t MPM_LK_INLINE = 9;  // a text without a label reference
inline constexpr std::uint8_t MPM_LK_BOX = 11;    // a box without text
inline constexpr std::uint8_t MPM_LK_BESIDE = 12; // a point label right of its symbol
inline constexpr std::uint8_t MPM_LBL_UNDERLINE = 0x10;

// Font classes: 0-4 the page's label fonts, 6-8 rotated text of 10, 12 and 14 pixels.
inline constexpr std::uint8_t MPM_FC_ROT10 = 6;

struct mpm_lbl_entry {
    std::uint8_t kind; // bits 0-3 kind, MPM_LBL_UNDERLINE
    std::uint8_t font_class;
    std::uint8_t color; // colour id
    mdb_map_id map;
    std::uint16_t prio; // 0: empty
    std::int16_t angle; // 16-bit angle, 0 horizontal
    gfx_point anchor;   // where the text starts, on its baseline
    // Corners: horizontal labels left-bottom, right-bottom, right-top, left-top; rotated ones
    // from the corner of greatest y (least x on ties) in the same turning sense.
    gfx_point box[4];
    std::uint32_t ref; // label reference of the map object
    gfx_point at;      // the point the label belongs to (a symbol's hot spot)
    char text[MPM_LBL_TEXT];
};

struct mpm_lbl_store {
    std::int16_t margin;
    std::uint16_t capacity;
    mpm_lbl_entry list[MPM_LBL_QUARTERS][MPM_LBL_CAP];
    std::uint16_t count[MPM_LBL_QUARTERS];
};

// Called for a label that an insertion removes (and for one it pushes off a full list).
using mpm_lbl_removed_fn = void (*)(void *arg, const mpm_lbl_entry &removed);

mpm_lbl_store *mpm_lbl_store_get();
// Offers a label to a quarter's list; true when it went in.
bool mpm_lbl_insert(mpm_lbl_store *store, const mpm_lbl_entry &e, unsigned quarter, bool dup_check,
                    mpm_lbl_removed_fn removed, void *arg);
// Removes every label that collides with the entry's box and has a lower priority.
void mpm_lbl_clear_box(mpm_lbl_store *store, const mpm_lbl_entry &e);
// Whether two label boxes overlap (boundaries included).
bool mpm_lbl_collide(const mpm_lbl_entry &a, const mpm_lbl_entry &b);
// 0-3 by the anchor against the page's halves, 4 off the page.
unsigned mpm_lbl_quarter(const mpm_page *p, const mpm_lbl_entry &e);
// Sets the box of a label whose text runs from `start` along the angle: length `len`, `height`
// across, centred on the text's middle line `mid_up` pixels above the start.
void mpm_lbl_rot_box(mpm_lbl_entry *e, gfx_point start, int len, int height, int mid_up);
// The direction of a segment as a label angle: rounded to 32 directions and turned to read left
// to right; the second value is the priority bonus of the road direction and the axes.
struct mpm_lbl_dir {
    std::int16_t angle;
    std::uint16_t bonus;
};
mpm_lbl_dir mpm_lbl_line_dir(int dx, int dy, bool road_dir_known, std::int16_t road_dir);

// Priority of a numeric point's figure: 0x7FFF less ten times its value, held to 1..0x7FFF.
std::uint16_t mpm_lbl_numeric_prio(const char *text);

// The render's matched position: whether it is on a road, and the road's heading (binary angle
// clockwise from north); road labels along it gain priority.
void mpm_lbl_road(bool on_road, std::int32_t heading);
// Empties the store for a new render pass.
void mpm_lbl_reset(mpm_page *p);
// Empties the store for the next group of maps of a pass, once its labels are drawn: they stay as
// places that the next group's labels keep off (and texts that they do not repeat nearby).
void mpm_lbl_next_group(mpm_page *p);
// Labels of drawn objects: areas and lines from the open map, points with their symbol's bitmap
// and screen point; `ext` is the object's extended-attribute record (or none).
void mpm_lbl_area(mpm_page *p, mdb_rgn_obj *o, unsigned detail);
void mpm_lbl_line(mpm_page *p, mdb_rgn_ref_obj *r, unsigned detail, const gfx_point *pts,
                  unsigned n);
void mpm_lbl_point(mpm_page *p, mdb_rgn_obj *o, const std::uint8_t *ext, unsigned detail,
                   std::uint16_t bitmap, gfx_point pt);
// A symbol's label for the overlay: the symbol's square first clears lower labels, then the text
// is offered centred above it. True when the text was placed.
bool mpm_lbl_symbol(mpm_page *p, unsigned row, std::uint16_t bitmap, gfx_point pt,
                    const char *text);
// Draws the store on the page (the store stays).
void mpm_lbl_flush(mpm_page *p);
// The labels drawn since the pass began (mpm_lbl_reset), boxes without text included.
const std::vector<mpm_lbl_entry> &mpm_lbl_drawn();
// Drops from them the labels whose boxes lie wholly within the shapes (closed, in page pixels):
// a map's background filled over them hides them, and they no longer keep others away.
void mpm_lbl_forget_covered(const std::vector<std::vector<gfx_point>> &shapes);
// A shield label (a text starting with a shield code 1-6) with the shield's hot spot on the
// anchor, kept inside a rectangle when asked.
void mpm_draw_shield(const mpm_page *p, gfx_ctx *ctx, const char *text, gfx_point anchor,
                     const gfx_rect *keep_in);

// The label fonts of a page by font class 0-4.
const fnt_rec *mpm_lbl_font(unsigned font_class);
// Label text request flags by label kind.
std::uint32_t mpm_lbl_text_flags(const mpm_page *p, unsigned kind);
// Width, ascent and descent of a text in a label font class (class 3 as 14-pixel stroke text).
struct mpm_lbl_metrics {
    int width, ascent, descent;
};
mpm_lbl_metrics mpm_lbl_measure(unsigned font_class, const char *text);

// Symbol label table rows: {feature category, label class, colour id, priority, label kind}.
struct mpm_sym_label {
    std::uint8_t category, label_class, color, priority, kind;
};
inline constexpr unsigned MPM_SYM_LABEL_ROWS = 9;
inline constexpr unsigned MPM_SYM_ROW_WPT = 7;
inline constexpr unsigned MPM_SYM_ROW_ROUTE = 8;
const mpm_sym_label *mpm_sym_label_row(unsigned row);
