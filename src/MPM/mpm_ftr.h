// Feature type tables of the map pages: for each object kind (areas, lines, points) and page, the
// row of each type (feature category, draw group, label record, style), the styles themselves,
// the map colour table and the light colours of chart symbols. The tables are made at build time
// from the reviewable data in MPM/res by ftrgen, which checks them.
#pragma once

#include <cstdint>

inline constexpr unsigned MPM_FTR_KINDS = 3;  // areas, lines, points
inline constexpr unsigned MPM_FTR_COPIES = 3; // one per page id
inline constexpr unsigned MPM_FTR_MAX_ROWS = 124;
inline constexpr unsigned MPM_FTR_GROUPS = 4;
inline constexpr unsigned MPM_DETAIL_CLASSES = 7;
inline constexpr unsigned MPM_COLOR_IDS = 113;
inline constexpr std::uint8_t MPM_CAT_NEVER = 51; // the category of types without a row

enum mpm_ftr_kind : std::uint8_t { MPM_FTR_AREAS = 0, MPM_FTR_LINES = 1, MPM_FTR_POINTS = 2 };

// Row flags: bits 0-1 draw group, bits 2-3 style selection, bits 4-5 label selection.
inline constexpr std::uint8_t MPM_FTR_SEL_DIRECT = 0;
inline constexpr std::uint8_t MPM_FTR_SEL_GROUP = 1;  // the row stands for a subtype group
inline constexpr std::uint8_t MPM_FTR_SEL_DETAIL = 2; // from the detail-class tables

// Type row (also a subtype row).
struct mpm_ftr_row {
    std::uint8_t category; // 0..52: zoom limit and feature-enable bit
    std::uint8_t flags;
    std::uint8_t label; // label record, detail-class label row or subtype group
    std::uint8_t style; // style record, detail-class style row or subtype group
};
inline unsigned mpm_ftr_group(const mpm_ftr_row &r) {
    return r.flags & 3;
}
inline unsigned mpm_ftr_style_sel(const mpm_ftr_row &r) {
    return (r.flags >> 2) & 3;
}
inline unsigned mpm_ftr_label_sel(const mpm_ftr_row &r) {
    return (r.flags >> 4) & 3;
}

struct mpm_ftr_subgroup {
    std::int32_t count;
    const mpm_ftr_row *rows; // by subtype
};

// Label record.
struct mpm_ftr_label {
    std::uint8_t label_class; // index into the page's text-size table
    std::uint8_t color;       // colour id
    std::uint8_t priority;
    std::uint8_t kind; // bits 0-3 label kind; MPM_LBL_* flags
};
inline constexpr std::uint8_t MPM_LBL_NEAREST = 0x10; // carries labels, found by the nearest search
inline constexpr std::uint8_t MPM_LBL_ALWAYS = 0x40;  // always in the label filter

// Detail-class label row: the label record and its label class per detail class.
struct mpm_ftr_dlabel {
    std::uint8_t record;
    std::uint8_t label_class[MPM_DETAIL_CLASSES];
};

// Area style.
struct mpm_area_style {
    std::uint8_t color;   // colour id
    std::uint8_t outline; // the outline is drawn as well
    std::int16_t pattern; // pattern bitmap id, -1 none
    std::int16_t fill_mode;
};

// Line style.
struct mpm_line_style {
    std::uint8_t color; // colour id: c0 the casing, c1 the line
    std::int16_t pen_width;
    std::int16_t casing_width;
    std::int16_t pen_mode;
    std::int16_t line_width;           // parallel runs of the thin pens
    const std::uint32_t *dash;         // one 32-bit word per parallel run
    std::uint32_t pen_flags;           // gfx_polyline flags of the line
    std::uint32_t casing_flags;        // and of its casing
    const std::uint16_t *const *cmaps; // colour map per colour mode
};

// The point style's record: a bitmap id; MPM_POINT_OWN takes the object's own symbol.
inline constexpr std::uint16_t MPM_POINT_OWN = 0xFFFE;

// One kind's table in one copy.
struct mpm_ftr_table {
    std::uint16_t last_direct;
    std::uint16_t first_ext, last_ext;
    std::uint16_t row_count;
    std::uint16_t subgroup_count;
    std::uint16_t dstyle_count, dlabel_count, label_count, style_count;
    const mpm_ftr_row *rows;
    const mpm_ftr_subgroup *subgroups;
    const std::uint8_t (*dstyles)[MPM_DETAIL_CLASSES];
    const mpm_ftr_dlabel *dlabels;
    const mpm_ftr_label *labels;
    const void *styles; // mpm_area_style, mpm_line_style or u16 bitmap ids by kind
};

// [kind][copy]
extern const mpm_ftr_table mpm_ftr_tables[MPM_FTR_KINDS][MPM_FTR_COPIES];

// Map colour table: [colour id][colour mode] = {c0, c1} palette indexes (0xFFFF transparent).
struct mpm_color_pair {
    std::uint16_t c0, c1;
};
extern const mpm_color_pair mpm_color_table[MPM_COLOR_IDS][2];

// Colour maps of the colour modes for markers, bitmaps and lines.
extern const std::uint16_t *const mpm_mode_cmaps[2];

// Light colours of chart symbols: light colour a (1..8) gives two colours; with a = 0 the four
// band colours come from b (0..25).
inline constexpr unsigned MPM_LIGHT_COLORS = 9;
inline constexpr unsigned MPM_LIGHT_SECTORS = 26;
extern const std::uint8_t mpm_light_first[MPM_LIGHT_COLORS];
extern const std::uint8_t mpm_light_second[MPM_LIGHT_COLORS];
extern const std::uint8_t mpm_light_sector[4][MPM_LIGHT_SECTORS];
// Light colours a and b of the navaid point types by subtype (0..22).
extern const std::uint8_t mpm_navaid_light_a[23];
extern const std::uint8_t mpm_navaid_light_b[23];

// Shields by shield code 0..6: four entries {bitmap id, 26, upper size}.
struct mpm_shield {
    std::uint16_t bitmap;
    std::uint8_t byte2;
    std::uint8_t upper;
};
extern const mpm_shield mpm_ftr_shields[7][4];

// ---------------------------------------------------------------------------------------------
// Lookups that need no page

// The row of a type and subtype, or none (a subtype row for a group row; none also for a subtype
// beyond its group). A malformed group row is a fatal assertion.
const mpm_ftr_row *mpm_ftr_row_of(const mpm_ftr_table *t, std::uint16_t type, std::uint8_t subtype);
// The row of a type itself (a group row stays a group row), or none.
const mpm_ftr_row *mpm_ftr_type_row(const mpm_ftr_table *t, std::uint16_t type);
// The style record index of a row at a detail class (0 with a warning for a bad selection).
unsigned mpm_ftr_style_index(const mpm_ftr_table *t, const mpm_ftr_row *row, unsigned detail);
// The label record of a row at a detail class, its class replaced from the detail-class table
// and its kind reduced to the low four bits of the record's kind byte plus flags.
mpm_ftr_label mpm_ftr_label_of(const mpm_ftr_table *t, const mpm_ftr_row *row, unsigned detail);
// The kind byte of a row's label record with its flags (MPM_LBL_NEAREST, MPM_LBL_ALWAYS).
std::uint8_t mpm_ftr_label_flags(const mpm_ftr_table *t, const mpm_ftr_row &row);
// The type of row index i of a table.
std::uint16_t mpm_ftr_type_of(const mpm_ftr_table *t, unsigned index);

// Every (type, subtype) pair of a table in row order, group rows expanded into their subtype
// rows; subtype 0xFF for a type without subtypes. The callback answers false to stop.
template <class F> void mpm_ftr_walk(const mpm_ftr_table *t, F &&f);

// Counts of a table: types per draw group and labelled types (flag MPM_LBL_NEAREST), a type with
// subtypes counted once per group that one of its subtypes lies in.
struct mpm_ftr_counts {
    std::uint8_t group[MPM_FTR_GROUPS];
    std::uint8_t labelled;
};
mpm_ftr_counts mpm_ftr_count(const mpm_ftr_table *t);

// A type filter list: types with the masks of their subtypes.
struct mpm_ftr_list {
    std::uint16_t *types;
    std::uint32_t *masks;
    std::uint16_t count;
    bool exclude;
};
// Builds the list of draw group g for the predicate `visible(row)`: an inclusion list of the
// visible types of the group, or with `group_count` above half the table's rows an exclusion
// list of the group's invisible ones.
template <class V>
void mpm_ftr_group_list(const mpm_ftr_table *t, unsigned g, unsigned group_count, V &&visible,
                        mpm_ftr_list *out);

#include "MPM/mpm_ftr_walk.h"

// ---------------------------------------------------------------------------------------------
// Chart overrides: the attributes of an object's extended record restyle areas, lines and the
// colours of chart symbols.

struct mpm_marine_attr {
    std::uint8_t kind;      // attribute kind of the record, 0 none
    std::uint8_t color;     // colour attribute
    std::uint8_t pattern;   // line pattern attribute
    std::uint8_t direction; // 0 none, 1 forwards, 2 backwards, 3 both
    // Light colours: a beacon's codes (colour b, colour a), or the hazard code of byte5; a light's
    // colour without sectors (byte33) and whether it has a sector list (byte36 not 0).
    std::uint8_t byte4, byte5, byte33, byte36;
};

// The attributes that restyle an object, from its extended-attribute record (MDB_EXT_ATTR_SIZE
// bytes, as the map iterators fill it beside each object). False for a record without attributes
// (a plain object, or an extended one that carries none).
bool mpm_marine_attr_of(const std::uint8_t *record, mpm_marine_attr *out);

inline constexpr std::uint16_t MPM_LINE_PAIR1 = 0x41, MPM_LINE_PAIR1_DIR = 0x43;
inline constexpr std::uint16_t MPM_LINE_PAIR2 = 0x42, MPM_LINE_PAIR2_DIR = 0x44;

// An area's colour (and pattern) from its colour attribute (attribute kind 5).
void mpm_area_override(mpm_area_style *style, const mpm_marine_attr *attr);

// A line style with its dash record, owned by the caller.
struct mpm_line_override {
    mpm_line_style style;
    std::uint32_t dash[5];
};
// The line style of a chart line (attribute kind 4: colour, pattern, direction arrows; or a line
// of the two chart pairs with a direction). `style` is the table's style; the result is written
// into `out` and answered.
const mpm_line_style *mpm_line_restyle(const mpm_ftr_table *t, const mpm_line_style *style,
                                       const mpm_marine_attr *attr, mpm_line_override *out);

// The colour map of a chart symbol for the colour mode: hazards follow the colour scheme, lights
// and navigation aids take the object's light colours. False (map untouched) for other bitmaps.
// `map` has room for 8 entries.
bool mpm_point_colors(std::uint16_t bitmap, std::uint8_t colour_mode, std::uint16_t type,
                      std::uint8_t subtype, const mpm_marine_attr *attr, std::uint16_t *map);
