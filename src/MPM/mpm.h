// Map manager: the map pages (views of the map kept and rendered in the task "MPM main"), their
// settings and queries, and the module's hooks. Every other module reaches a page through
// mpm_set, mpm_get and mpm_event.
#pragma once

#include "GFX/gfx.h"
#include "MDB/mdb.h"
#include "UTL/utl.h"

#include <cstdint>

// 0 the main map, 1 the waypoint view of turn previews, 2 a further map field; 3 every page.
using mpm_page_id = std::uint8_t;
inline constexpr mpm_page_id MPM_PAGE_MAIN = 0;
inline constexpr mpm_page_id MPM_PAGE_WPT = 1;
inline constexpr mpm_page_id MPM_PAGE_ALL = 3;
inline constexpr unsigned MPM_PAGES = 3;

inline constexpr std::uint8_t MPM_OK = 0;
inline constexpr std::uint8_t MPM_NONE = 2; // no such page, or nothing done

inline constexpr unsigned MPM_ZOOMS = 26;         // zoom indexes 0..25
inline constexpr std::uint16_t MPM_NO_IDX = 1501; // no leg, via or maneuver

// ---------------------------------------------------------------------------------------------
// Records of mpm_set and mpm_get

// A point on the map: a waypoint (reference kinds 0 to 2, by waypoint index, user-waypoint number
// or reference-table slot) or a map object (kind 3, by its key). Kind 0 with index 0xFFFF is none.
struct mpm_cursor_item {
    std::uint8_t kind;
    std::uint16_t wpt;
    mdb_obj_key key;
};

// Item kinds of the nearest list.
inline constexpr std::uint8_t MPM_ITEM_TRACK_PT = 0;
inline constexpr std::uint8_t MPM_ITEM_USER_PT = 1;
inline constexpr std::uint8_t MPM_ITEM_LINE = 2; // a leg or track line; its id in ref.wpt
inline constexpr std::uint8_t MPM_ITEM_EXIT = 4;
inline constexpr std::uint8_t MPM_ITEM_EMPTY = 11;
inline constexpr std::uint8_t MPM_ITEM_END = 12;
inline constexpr unsigned MPM_NRST_ITEMS = 30;

struct mpm_nrst_item {
    std::uint8_t kind;
    mpm_cursor_item ref;
};

// Heading line: mode 0 off, 1 a fixed distance, 2 the distance of `time` at the current speed.
struct mpm_heading_line {
    std::uint32_t mode;
    std::uint32_t distance; // metres
    std::uint32_t time;     // seconds
};

// Geometry of the map field (mpm_set 7): its cursor bitmap, the view inside the field, and the
// drawing context of the field's surface on which the overlay draws.
struct mpm_attach_rec {
    std::uint16_t cursor_bitmap;
    gfx_rect view;
    gfx_ctx *target;
};

// Centre on a position (mpm_set 6, and what mpm_set_centre keeps).
struct mpm_centre_rec {
    std::uint8_t full_redraw;
    std::uint8_t use_position; // 0: the vehicle's point becomes the centre point
    std::int16_t dx, dy;       // view centre point minus view origin to keep
    utl_pos_sc pos;
};

// Cursor mode with a cursor bitmap (mpm_set 15); the view centre comes back in `centre`.
struct mpm_cursor_mode_rec {
    std::uint16_t cursor_bitmap;
    utl_pos_sc centre;
};

// One entry of a page's zoom-limit or text-size table (mpm_set 36 and 40, mpm_get 14 and 19).
struct mpm_table_entry {
    std::uint8_t index;
    std::uint8_t value;
    std::uint8_t use_default;
};

// Detail offset (mpm_set 35, mpm_get 13).
struct mpm_detail_rec {
    std::uint8_t unused;
    std::int8_t value; // -2..2, more detail positive
};

// Which route a page shows (mpm_set 47): with fixed 0 the route navigation follows.
struct mpm_route_sel {
    std::uint8_t fixed;
    std::uint8_t route;
    std::uint8_t option;
};

// Space taken by the field's panels (mpm_set 53).
struct mpm_insets {
    std::int16_t left, top, right, bottom;
};

// Waypoint view record (mpm_set 46): what the waypoint view shows and the lines it draws.
struct mpm_wpt_view_end {
    std::uint8_t draw_line;
    std::uint16_t bitmap; // 133 none
    utl_pos_sc pos;       // line kinds 1, 3 and 9
    mpm_cursor_item ref;  // line kinds 4, 6 and 7
};
struct mpm_wpt_view {
    std::uint8_t line_kind;
    std::uint16_t wpt; // 1501 none
    mpm_wpt_view_end end[2];
};

struct mpm_sel_rect {
    std::uint8_t shown;
    utl_pos_sc a, b;
};

// The view snapshot of mpm_get 18.
struct mpm_view_snap {
    std::uint8_t following;
    std::uint8_t zoom;
    std::uint8_t no_rotation;
    std::uint8_t sel_track;
    std::int32_t rotation; // stored rotation angle, semicircles
    mpm_route_sel route;
    mpm_cursor_item cursor;
    std::uint8_t full_redraw;
    gfx_point centre_in_view; // view centre point minus view origin
    utl_pos_sc centre;
    mpm_wpt_view wpt_view;
    std::uint16_t cursor_bitmap;
    gfx_rect view;
    std::uint8_t track_label_mode;
    std::uint8_t rot_state;
    mpm_sel_rect sel_rect;
};

// The vehicle's point in field coordinates and its position (mpm_get 33).
struct mpm_vehicle_rec {
    std::uint8_t valid;
    gfx_point pt;
    utl_pos_sc pos;
};

// A field rectangle and the map rectangle it covers (mpm_get 37): corner 1 north-east, corner 2
// south-west.
struct mpm_conv_rec {
    gfx_rect field;
    utl_pos_sc ne, sw;
};

// Arguments of mpm_event 26 and 30.
struct mpm_trk_change {
    std::uint8_t track;
    std::uint8_t flags;
};
struct mpm_wpt_change {
    std::uint16_t wpt;
    std::uint8_t flags;
};

// Setting ids of mpm_set that the system uses.
enum mpm_set_id : std::uint8_t {
    MPM_SET_POS_UPDATE = 1,
    MPM_SET_VIEW_RECT = 2,
    MPM_SET_FIT_RECT = 4,
    MPM_SET_CURSOR_AT = 5,
    MPM_SET_CENTRE = 6,
    MPM_SET_ATTACH = 7,
    MPM_SET_PAN_DRAG = 9,
    MPM_SET_PAN_RELEASE = 10,
    MPM_SET_FOLLOW = 13,
    MPM_SET_CURSOR_MODE = 15,
    MPM_SET_CALC_BEGIN = 16,
    MPM_SET_CALC_END = 17,
    MPM_SET_NEAREST = 19,
    MPM_SET_AUTO_ZOOM = 21,
    MPM_SET_HEADING_LINE = 24,
    MPM_SET_COLOR_MODE = 25,
    MPM_SET_CURSOR_ITEM = 26,
    MPM_SET_VEHICLE_OFFSET = 28,
    MPM_SET_DETAIL = 35,
    MPM_SET_ZOOM_LIMIT = 36,
    MPM_SET_ORIENTATION = 37,
    MPM_SET_NO_ROTATION = 38,
    MPM_SET_TEXT_SIZE = 40,
    MPM_SET_EXACT_CENTRE = 45,
    MPM_SET_WPT_VIEW = 46,
    MPM_SET_ROUTE = 47,
    MPM_SET_INSETS = 53,
    MPM_SET_ZOOM = 57,
    MPM_SET_ZOOM_BOX = 60,
    MPM_SET_ZOOM_IN = 61,
    MPM_SET_ZOOM_OUT = 62,
    MPM_SET_GUIDANCE_ITEM = 69,
};

// Setting ids of mpm_get that the system uses.
enum mpm_get_id : std::uint8_t {
    MPM_GET_AUTO_ZOOM = 1,
    MPM_GET_COLOR_MODE = 3,
    MPM_GET_HEADING_LINE = 5,
    MPM_GET_SCALE_BOX = 8,
    MPM_GET_CURSOR_BITMAP = 11,
    MPM_GET_CURSOR_SHOWN = 12,
    MPM_GET_DETAIL = 13,
    MPM_GET_ZOOM_LIMIT = 14,
    MPM_GET_NO_ROTATION = 16,
    MPM_GET_ORIENTATION = 17,
    MPM_GET_SNAPSHOT = 18,
    MPM_GET_TEXT_SIZE = 19,
    MPM_GET_FOLLOWING = 22,
    MPM_GET_ZOOM = 27,
    MPM_GET_CURSOR_ITEM = 31,
    MPM_GET_VEHICLE = 33,
    MPM_GET_CONVERT = 37,
};

// ---------------------------------------------------------------------------------------------
// Pages

struct mpm_page_slot;

// A page's slot, or null when the page does not exist.
mpm_page_slot *mpm_get_page(mpm_page_id id);

struct mpm_attach_req {
    mpm_page_id id;
    std::uint8_t allocate; // 1: the record lives in a memory handle
};
// Attaches page 1 or 2 for a map field of the given size (the page id is written to `out` when
// given). MPM_OK, or MPM_NONE when no slot is free.
std::uint8_t mpm_page_attach(const mpm_attach_req *req, mpm_page_id *out, std::uint16_t width,
                             std::uint16_t height);
// MPM_OK, or MPM_NONE without the page (page 0 always stays).
std::uint8_t mpm_page_release(mpm_page_id id, std::uint8_t free_pixels);

// Changes a setting of a page (3: every page). `data` points to the id's record.
std::uint8_t mpm_set(std::uint8_t id, mpm_page_id page, void *data);
// Reads a setting of a page into `data`.
std::uint8_t mpm_get(std::uint8_t id, mpm_page_id page, void *data);

// The overlay colour table: two day/night pairs of {background, foreground} palette indexes
// (0xFFFF none) and their copies, which the overlay box's drawing keeps at the data-field strip's
// colours.
struct mpm_overlay_color {
    std::uint16_t bg, fg;
};
struct mpm_overlay_colors {
    mpm_overlay_color pair[2][2]; // [pair][colour mode]
    mpm_overlay_color copy[2][2];
};
mpm_overlay_colors mpm_overlay_colors_get();
// Every pair and copy becomes c.
void mpm_overlay_colors_set(mpm_overlay_color c);

// A change of shown data (code, see the hub), for one page or every page (3).
std::uint8_t mpm_event(std::uint8_t code, mpm_page_id page, const void *arg);

// Kind 0: render the page; kind 1: a nearest-object search on it.
void mpm_request(std::uint8_t kind, mpm_page_id page);
// Kind 0 resumes and redraws, kind 1 stops drawing; kind 2 holds an idle page (its render
// requests are dropped, nothing in progress is stopped) until kind 0; page 3 every page.
void mpm_redraw_page(std::uint8_t kind, mpm_page_id page);
void mpm_redraw(std::uint8_t kind);

// The page's items of its last nearest search, up to the first empty one (at most 30).
unsigned mpm_nrst_find(mpm_page_id page, mpm_nrst_item *out);

// The 26 zoom labels of the current distance unit (the distance that 40 pixels cover).
const char *const *mpm_zoom_labels();

// ---------------------------------------------------------------------------------------------
// Module hooks

void mpm_init();
void mpm_start();
void mpm_stop();
void mpm_save();

// ---------------------------------------------------------------------------------------------
// What a map field needs of its page (mpm_field)

// The page's drawing lock, taken without waiting: false while "MPM main" draws into the page's
// target (the map field then skips one copy to the screen).
bool mpm_page_draw_try(mpm_page_id id);
void mpm_page_draw_done(mpm_page_id id);
// The map background colour (a palette index) of a colour mode; a new page image is cleared
// with it.
std::uint16_t mpm_background_color(std::uint8_t colour_mode);
// The colour pair (palette indexes) of the data-field strip's divider lines in a colour mode.
void mpm_divider_colors(std::uint8_t colour_mode, std::uint16_t *c0, std::uint16_t *c1);
// The thread priority of "MPM main" (nothing while it does not run).
void mpm_set_task_priority(std::uint8_t priority);
