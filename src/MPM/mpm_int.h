// What the map manager's sources share: the page record, the projection record, the module state
// of the task and the operations that one part of the map manager calls in another.
#pragma once

#include "MDB/mdb_rgn.h"
#include "MPM/mpm.h"
#include "MPM/mpm_draw.h"
#include "MPM/mpm_ftr.h"
#include "TSK/tsk.h"

#include <atomic>

struct fnt_rec;
#include <cstdint>
#include <vector>

// ---------------------------------------------------------------------------------------------
// Projection record

struct mpm_prj {
    std::uint8_t zoom;
    std::uint8_t lat_shift, lon_shift;
    std::uint8_t bits;        // resolution bits of the view
    std::uint8_t bits24;      // always 24
    std::uint8_t bits_detail; // with the detail offset, 8..24
    std::uint8_t byte6;       // always 0
    std::uint8_t wrap;        // the view crosses the 180th meridian
    std::int16_t sin, cos;    // Q15 of the rotation
    std::int16_t kx_lat, kx_lon, ky_lat, ky_lon, k_lat;
    std::int16_t half_w, half_h;
    std::int32_t angle;   // rotation, semicircles (0 north up)
    utl_pos_sc centre;    // after the polar clamp
    std::int32_t spp_lat; // semicircles per pixel
    std::int32_t spp_lon;
    mdb_rect view;
    std::int16_t degrees; // -round(angle in degrees)
};

// The stored view: the first 68 bytes of the projection record.
inline constexpr unsigned MPM_VIEW_SIZE = 68;
void mpm_prj_pack(const mpm_prj &prj, std::uint8_t out[MPM_VIEW_SIZE]);
void mpm_prj_unpack(const std::uint8_t in[MPM_VIEW_SIZE], mpm_prj *prj);

// ---------------------------------------------------------------------------------------------
// Page record

// Page states.
inline constexpr std::uint8_t MPM_RENDERING = 0;
inline constexpr std::uint8_t MPM_SEARCHING = 1;
inline constexpr std::uint8_t MPM_QUEUED = 2;
inline constexpr std::uint8_t MPM_IDLE = 3;
inline constexpr std::uint8_t MPM_STOPPED = 4;
// Idle after a nearest search that found the page busy: unlike a running search, a new request
// for the page starts a search of its own, and the page takes no other page's search.
inline constexpr std::uint8_t MPM_SEARCH_SKIPPED = 5;

// Page flags.
inline constexpr std::uint32_t MPM_PF_WPT_VIEW = 0x1;
inline constexpr std::uint32_t MPM_PF_ATTACHED = 0x4;

inline constexpr unsigned MPM_ZOOM_LIMITS = 53;
inline constexpr unsigned MPM_TEXT_SIZES = 34;
inline constexpr unsigned MPM_MAP_LIST = 40;
inline constexpr std::uint16_t MPM_CURSOR_NONE = 133;
inline constexpr std::uint16_t MPM_CURSOR_POINTER = 211;

struct mpm_marker {
    std::uint8_t valid;
    utl_pos_sc pos;
    std::uint16_t wpt;
};

// The pan snapshot: the part of the old picture that stays in the window while the user pans,
// kept in an 8-bit surface, and where it is shown (window coordinates of the target).
struct mpm_pan_snap {
    gfx_ctx ctx;
    gfx_buf surface;
    tsk_mhndl surface_hndl;
    std::int16_t x, y, w, h;
    std::int16_t sx, sy; // its first shown pixel in the surface
};

struct mpm_map_entry {
    std::uint8_t level;
    mdb_map_id map;
};

// What the overlay shows of the best item of the last nearest search.
struct mpm_nrst_label {
    char text[104];
    utl_pos_sc pos;
    std::uint16_t bitmap;
    char text2[126];
    gfx_point screen;
    gfx_point offset;
    std::uint8_t services; // an exit's services, a bit each
};

// A screen point two threads set and read whole: its two words packed into one atomic word,
// which every compiler keeps free of locks.
class mpm_shared_point {
public:
    mpm_shared_point &operator=(gfx_point pt) {
        word_.store(static_cast<std::uint32_t>(static_cast<std::uint16_t>(pt.x)) |
                    static_cast<std::uint32_t>(static_cast<std::uint16_t>(pt.y)) << 16);
        return *this;
    }
    gfx_point load() const {
        const std::uint32_t w = word_.load();
        return {static_cast<std::int16_t>(w & 0xFFFF), static_cast<std::int16_t>(w >> 16)};
    }

private:
    std::atomic<std::uint32_t> word_{0};
};

// One map page. Flags that the task and the callers' threads both change are atomic; the view
// centre with its point, the projection record and the zoom radii are written and copied under
// the page's view lock (mpm_view_lock).
struct mpm_page {
    mpm_page_id id;
    std::atomic<std::uint8_t> image_valid;
    std::uint8_t auto_zoom;
    std::uint8_t manual_hold;
    std::uint8_t kept;
    std::uint8_t labels_on;
    std::atomic<std::uint8_t> fixed_view;
    std::uint8_t pan_drag;
    std::uint8_t accuracy_circle;
    std::uint8_t no_rotation;
    std::atomic<std::uint8_t> pan_shift;
    std::atomic<std::uint8_t> active;
    std::atomic<std::uint8_t> release_req;
    std::uint8_t exact_centre;
    std::atomic<std::uint8_t> search_pending; // set by requests, taken by "MPM main"
    std::uint8_t track_label_mode;
    std::atomic<std::uint8_t> state;
    std::atomic<std::uint8_t> lock_policy;
    std::uint8_t colour_mode;
    std::uint8_t route_kind_flag;
    std::int8_t detail;
    std::uint8_t orientation;
    std::uint8_t zoom_min, zoom_max;
    std::uint8_t az_lower, az_upper;
    std::int8_t label_mode;
    std::uint16_t hilite_leg;
    std::uint16_t hidden_via;
    std::uint8_t sel_track;
    std::uint8_t ftr_set;
    std::uint8_t first_level;
    std::uint8_t depth_limit;
    std::uint8_t image_margin;
    std::uint16_t last_cursor_bmp;
    std::uint16_t road_label_value;
    std::uint16_t heading_shown; // degrees 0..359, 0xFFFF none
    std::int16_t image_h, image_w;
    std::int16_t screen_h, screen_w;
    std::int16_t max_image_w, max_image_h;
    std::int16_t map_count;
    gfx_point pan_point; // the pan offset while the user pans
    mpm_pan_snap *snap;  // locked record of snap_hndl, or none
    tsk_mhndl snap_hndl;
    // Of the last progress report (or the render's start); the render's task sets it while others
    // may look.
    std::atomic<std::uint32_t> progress_tick;
    gfx_rect scale_box;
    mpm_cursor_item cursor_item;
    std::uint16_t az_mnvr;
    std::uint32_t feat[2];
    float radii[MPM_ZOOMS];
    gfx_buf image;
    tsk_mhndl image_hndl;
    gfx_ctx ctx;
    gfx_ctx compass_ctx; // the north indicator's, on compass_img
    gfx_buf compass_img;
    std::uint16_t *type_list;
    std::uint32_t *mask_list;
    const std::uint8_t *detail_class;
    const void *sym_labels;
    std::uint8_t *text_sizes;  // MPM_TEXT_SIZES entries
    std::uint8_t *zoom_limits; // MPM_ZOOM_LIMITS entries
    mdb_map_id open_map, base_map;
    // The map the status text names: the base map, or when that lies in the base-map slot, a
    // detailed map that the last render drew beside it.
    mdb_map_id shown_map;
    // The best map at the view centre that the last base-map check found (a new image is asked
    // for when it changes, not again for the same answer).
    mdb_map_id checked_map;
    mdb_map_ctx map_ctx;
    mpm_map_entry map_list[MPM_MAP_LIST];
    std::uint32_t flags;
    mpm_heading_line heading_line;
    mpm_marker dest_marker;
    mpm_marker route_dest;
    mpm_prj prj;
    mpm_view_snap view_snap;
    std::uint8_t map_status;
    std::atomic<std::uint8_t> redraw_pending;
    std::atomic<std::uint8_t> track_drawing;
    std::atomic<std::uint8_t> full_redraw;
    // A render finished and its picture has not been shown on the target yet.
    std::atomic<std::uint8_t> fresh_image;
    std::int16_t disp_orient;
    gfx_point centre_pt;
    gfx_point origin;
    // Where the view stood when the image was last drawn: written by the render task at the end
    // of a pass while the overlay, which may already show that pass, writes it too.
    mpm_shared_point drawn_view_pos;
    std::int16_t cursor_bounds[4];
    mpm_insets insets;
    gfx_point vehicle_offset;
    // Set by the user-interface thread while a render reads the fields before them: a word of
    // their own.
    // moved2 is also set by "MPM main" when a nearest search ends, and read by the overlay.
    alignas(8) std::uint8_t moved1;
    std::atomic<std::uint8_t> moved2;
    std::uint8_t blink;
    gfx_rect req_view;
    std::uint16_t cursor_bmp;
    gfx_rect view;
    gfx_ctx *target;
    utl_pos_sc view_centre;
    mpm_nrst_item nrst[MPM_NRST_ITEMS];
    mpm_wpt_view wpt_view;
    mpm_nrst_label nrst_label;
    utl_pos_sc cursor_pos;
    mpm_route_sel route;
    std::uint8_t compass_style;
    std::uint8_t vehicle_symbol;
    std::uint8_t heading_line_shown;
    std::int16_t accuracy_radius;
    std::int16_t heading_deg;
    gfx_point vehicle_pt;
    gfx_point raw_pt;
    utl_pos_sc vehicle_pos;
    utl_pos_sc raw_pos;
    utl_pos_sc heading_end;
    std::uint8_t on_road;
    std::uint8_t on_road_next; // the byte after the on-road flag of the matched record
    utl_pos_sc second_pos;
    gfx_point second_pt;
    utl_pos_sc last_vehicle_pos;
    std::uint16_t track_len;
    std::uint8_t rot_state; // 0 suppressed at this zoom, 1 allowed, 2 kept, 3 automatic off
    std::uint8_t north_up_limit;
    std::uint8_t north_up_on;
    mpm_cursor_item guidance_item;
    mpm_sel_rect sel_rect;
    std::int16_t sel_bounds[4]; // left, top, right, bottom of the drawn selection rectangle
    std::int16_t turn_angle;
};

// The list of slots is walked by the map task and by the callers of the setting tables while a
// page is attached or released: its links and ids are atomic.
struct mpm_page_slot {
    std::atomic<mpm_page_id> id; // 3: free
    mpm_page *rec;               // null when the record lives in `hndl`
    tsk_mhndl hndl;
    std::atomic<mpm_page_slot *> next;
};

// The record of a slot (locked when it lives in a memory handle) and its release after use.
mpm_page *mpm_slot_page(mpm_page_slot *slot);
void mpm_slot_done(mpm_page_slot *slot);
// The first used slot; the used slots are linked in attach order.
mpm_page_slot *mpm_slot_head();

// True when the page draws rotated: an orientation other than north up, rotation not switched off
// and allowed at this zoom.
inline bool mpm_rotating(const mpm_page *p) {
    return p->orientation != 0 && !p->no_rotation && p->rot_state != 0;
}
inline bool mpm_is_wpt_view(const mpm_page *p) {
    return (p->flags & MPM_PF_WPT_VIEW) != 0;
}
// The waypoint a waypoint view shows: its guidance item's, or, without one, the waypoint of the
// item it was given to show (the turn pop-up gives the road point of its turn as its cursor
// item); 0xFFFF none.
inline std::uint16_t mpm_page_wpt(const mpm_page *p) {
    const auto valid = [](std::uint16_t w) { return w != 0xFFFF && w != 1501; };
    if (p->guidance_item.kind == 0 && valid(p->guidance_item.wpt))
        return p->guidance_item.wpt;
    if (p->cursor_item.kind == 0 && valid(p->cursor_item.wpt))
        return p->cursor_item.wpt;
    return 0xFFFF;
}
// Bit n (0..63) of the page's feature-enable words.
inline bool mpm_feat_bit(const mpm_page *p, unsigned bit) {
    return bit < 64 && ((p->feat[bit / 32] >> (bit % 32)) & 1) != 0;
}
// A screen point, each coordinate held to 16 bits.
inline gfx_point mpm_pt16(long x, long y) {
    auto c = [](long v) {
        return static_cast<std::int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
    };
    return {c(x), c(y)};
}

// ---------------------------------------------------------------------------------------------
// Module state of the task (mpm_main)

struct mpm_locks {
    tsk_sem job, image, snap, overlay, nearest;
};

// The page's five task-layer locks.
mpm_locks *mpm_page_locks(mpm_page_id id);
// The lock of the render queue; a page is also unlinked under it (a release takes it inside the
// page's job lock).
tsk_sem *mpm_queue_lock();
// Takes the page's job lock, which a render or a nearest search holds for its whole run, to change
// what they read. With `may_cut` a render of this page in progress is cut off rather than waited
// for (true then: the page waits in the queue and must be requested again).
bool mpm_job_take(mpm_page *p, bool may_cut);
// The short lock of the view centre with its point, the projection record and the zoom radii.
void mpm_view_lock(const mpm_page *p);
void mpm_view_unlock(const mpm_page *p);

bool mpm_display_enabled();
// "MPM main" has handled its first start.
bool mpm_main_ready();
// "MPM main" waits for work: nothing queued and nothing running.
bool mpm_main_idle();
// Seconds that the last completed render took (0: place the next image without look-ahead).
float mpm_last_render_time();
void mpm_last_render_time_set(float seconds);
// Raises an engine event through the hub.
void mpm_raise(std::uint16_t code);
void mpm_main_create();
// Sets event bits of "MPM main".
void mpm_main_wake(tsk_evnt_bits bits);
// Whether page p is to be searched now (searching, or a search request pending while idle); it
// is then in state MPM_SEARCHING.
bool mpm_search_claim(mpm_page *p);

// ---------------------------------------------------------------------------------------------
// Pages (mpm_page)

void mpm_page_reset(mpm_page *p);
void mpm_page_setup(mpm_page *p, const mpm_attach_req *req, std::uint16_t width,
                    std::uint16_t height);
void mpm_slots_init();
// After the module's stop no page is found any more.
void mpm_slots_term();
// Clears the item under the cursor (the first nearest item), under the nearest lock.
void mpm_cursor_item_clear(mpm_page *p);
void mpm_pan_snap_free_locked(mpm_page *p);

// ---------------------------------------------------------------------------------------------
// Page settings records and project configuration (mpm_cfg)

void mpm_cfg_defaults_init();
void mpm_cfg_load(mpm_page *p);
void mpm_cfg_save(const mpm_page *p);
void mpm_zoom_table_select(std::uint8_t cnvt_id);
// Metres per pixel at a zoom index in the selected table, and in the metric table.
float mpm_mpp(unsigned zoom);
float mpm_mpp_metric(unsigned zoom);
void mpm_page_image_setup(mpm_page *p, const mpm_attach_req *req, std::uint16_t width,
                          std::uint16_t height);
void mpm_feat_enable_reset(mpm_page *p);
std::uint8_t *mpm_zoom_limit_table(mpm_page_id id);
std::uint8_t *mpm_text_size_table(mpm_page_id id);
const std::uint8_t *mpm_default_zoom_limits();
const std::uint8_t *mpm_default_text_sizes();
// The zoom limit of a feature category with the automatic entry resolved (0: never).
unsigned mpm_cat_limit(const mpm_page *p, unsigned cat);
// Whether the page's zoom index is within the (resolved) limit of a category.
inline bool mpm_zoom_within(const mpm_page *p, unsigned cat);
// Whether a category may be drawn at the page's zoom: within its limit and enabled.
bool mpm_cat_shown(const mpm_page *p, unsigned cat);

// ---------------------------------------------------------------------------------------------
// Map view (mpm_view)

void mpm_scales_update(std::uint8_t cnvt_id, mpm_page *p);
void mpm_radii_update(mpm_page *p);
void mpm_view_reset(mpm_page *p);
void mpm_page_recentre(mpm_page *p);
std::uint8_t mpm_follow_update(mpm_page *p, std::uint8_t strict);
std::uint8_t mpm_auto_zoom(mpm_page *p);
bool mpm_zoom_step(std::uint8_t kind, mpm_page *p);
bool mpm_zoom_box(mpm_page *p, const gfx_rect *box);
std::uint8_t mpm_fit_rect(const mdb_rect *rect, mpm_page *p);
std::uint8_t mpm_set_centre(mpm_centre_rec *rec, mpm_page *p);
std::uint8_t mpm_centre_at_point(gfx_point field_pt, mpm_page *p);
std::uint8_t mpm_base_map_check(mpm_page *p);
// Render set-up: the centre of the projection, the image size and the look-ahead.
void mpm_render_setup(mpm_page *p, float heading, utl_pos_sc *centre);
// Where a field point lies in the page image.
gfx_point mpm_field_to_image(const mpm_page *p, gfx_point field);
// The distance unit chosen in the system settings.
std::uint8_t mpm_distance_unit();

// ---------------------------------------------------------------------------------------------
// Projection (mpm_prj)

void mpm_orient(mpm_page *p, const utl_pos_sc *centre);
// A copy of the page's projection record.
mpm_prj mpm_prj_get(const mpm_page *p);
inline bool mpm_zoom_within(const mpm_page *p, unsigned cat) {
    return mpm_prj_get(p).zoom <= mpm_cat_limit(p, cat);
}
// The forward transform: the pixel of a position (x right, y down) and its outcode against the
// page widened by the margin (8 left of it, 4 right, 2 above, 1 below). Inline: the drawing code
// projects every point of every shape through it.
inline std::uint8_t mpm_prj_fwd(const utl_pos_sc *pos, std::int32_t *x, std::int32_t *y,
                                std::uint16_t margin, const mpm_prj *prj) {
    // (v x k) >> s on a 64-bit product; the shifts that orient makes lie well within 63.
    auto m = [](std::int64_t v, std::int32_t k, unsigned s) {
        return (v * k) >> (s < 63 ? s : 63);
    };
    const std::int64_t dlat = static_cast<std::int64_t>(pos->lat) - prj->centre.lat;
    // Longitudes differ on the circle.
    const std::int64_t dlon = static_cast<std::int32_t>(
        static_cast<std::uint32_t>(pos->lon) - static_cast<std::uint32_t>(prj->centre.lon));
    const std::int64_t px =
        prj->half_w +
        ((m(dlon, prj->kx_lon, prj->lon_shift) + m(dlat, prj->kx_lat, prj->lat_shift) + 2) >> 2);
    const std::int64_t py =
        prj->half_h +
        ((m(dlon, prj->ky_lon, prj->lon_shift) + m(dlat, prj->ky_lat, prj->lat_shift) + 2) >> 2);
    constexpr std::int64_t lo = -2147483647 - 1, hi = 2147483647;
    *x = static_cast<std::int32_t>(px < lo ? lo : px > hi ? hi : px);
    *y = static_cast<std::int32_t>(py < lo ? lo : py > hi ? hi : py);
    const std::int64_t w = 2 * prj->half_w + margin, h = 2 * prj->half_h + margin;
    return static_cast<std::uint8_t>((px < -std::int64_t{margin} ? 8 : 0) | (px >= w ? 4 : 0) |
                                     (py < -std::int64_t{margin} ? 2 : 0) | (py >= h ? 1 : 0));
}
std::uint8_t mpm_prj_pt(const mpm_page *p, const utl_pos_sc *pos, gfx_point *out);
std::uint8_t mpm_prj_pt_rec(const mpm_prj *prj, const utl_pos_sc *pos, gfx_point *out);
void mpm_prj_inv(const mpm_page *p, gfx_point pt, utl_pos_sc *out);
void mpm_prj_inv_rec(const mpm_prj *prj, gfx_point pt, utl_pos_sc *out);
void mpm_rot_vec(const std::int32_t in[2], std::int16_t sin, std::int16_t cos, std::int32_t out[2]);
void mpm_page_orient_setup(mpm_page *p);
// The display orientation (0..3).
std::int16_t mpm_display_orient();

// ---------------------------------------------------------------------------------------------
// Render pass (mpm_render)

void mpm_page_ctx_init(mpm_page *p);
// Prepares the page's drawing context for map drawing in its colour mode.
void mpm_ctx_reset(mpm_page *p);
std::uint8_t mpm_build_map_list(mpm_page *p, const utl_pos_sc *centre);
void mpm_render(mpm_page *p);
// Objects drawn by the last completed pass.
std::uint32_t mpm_render_objects();
// Completed passes since the start: of every page, of one page.
std::uint32_t mpm_render_count();
std::uint32_t mpm_render_count(mpm_page_id page);
// Time in the completed passes of one page, on the steady clock: the sum (exact with the count
// while the page is idle), and the time of its pass `pass` (the page's count once that pass was
// done) while it is one of the last few, else 0.
std::uint64_t mpm_render_time_ns(mpm_page_id page);
std::uint64_t mpm_render_pass_ns(mpm_page_id page, std::uint32_t pass);
// The first draw level: the index of the first entry drawn, the top level and whether the first
// level covers the view; answers the first level. Entries above the depth limit leave the list.
int mpm_first_level(mpm_page *p, int *start, int *top, bool *covered);
// The map of the page's waypoint when it is a map-object waypoint of a loaded map, or none.
mdb_map_id mpm_wpt_base_map(const mpm_page *p);
// Copies the page's visible part (and the pan snapshot, or while the user pans the old picture
// shifted by the pan offset) into the view on the target surface; the caller holds the image.
void mpm_page_present(mpm_page *p);
// Takes the pan snapshot for the pan offset, or moves the one there is; the caller holds the
// snapshot lock.
void mpm_pan_snap_take(mpm_page *p);
void mpm_pan_snap_free(mpm_page *p);

// ---------------------------------------------------------------------------------------------
// Map drawing primitives (mpm_prim)

// A two-tone halo of width n around the visible pixels of a symbol whose hot spot lies at (x, y);
// the caller draws the symbol over it.
void mpm_draw_halo(const mpm_page *p, gfx_ctx *ctx, const mpm_point_style *style, int n, int x,
                   int y);
// The page's north indicator (as the last render drew it) with its top-left corner at the point.
void mpm_draw_page_bmp(const mpm_page *p, gfx_ctx *ctx, gfx_point pt);
// The position marker of a row of the marker table, turned to the heading (degrees clockwise
// from up); with `no_fix` the no-fix mark over it.
void mpm_draw_pos_marker(const mpm_page *p, gfx_ctx *ctx, unsigned row, gfx_point pt,
                         int heading_deg, bool no_fix);
// The frame of a marker bitmap of `frames` headings for a heading in degrees.
unsigned mpm_marker_frame(int heading_deg, unsigned frames);
// Paints the north indicator for the page's rotation into the page's own indicator image.
void mpm_draw_north(mpm_page *p);
void mpm_north_free(mpm_page *p);

// A text box: up to six lines separated by line feeds, framed or not.
struct mpm_text_box {
    std::uint8_t framed;
    std::uint8_t font;
    std::uint8_t text_color;  // colour id
    std::uint8_t frame_color; // colour id
    std::int16_t x, y;        // the first line's baseline point; set to where it was drawn
    std::int16_t min_w, min_h;
    std::uint32_t text_flags; // gfx_put_text format; alignment 1 centres the box on x
    const gfx_rect *keep_in;  // the box is kept inside this rectangle, or none
    const char *text;         // never written
};
// Draws the box; `pt` (or none) is the point the box labels, below which it moves when it would
// leave the top of its keep-inside rectangle.
void mpm_draw_text_box(const mpm_page *p, gfx_ctx *ctx, const gfx_point *pt, mpm_text_box *box);
// The rectangle between two positions on the target surface: shaded, framed, its bounds stored.
void mpm_draw_select_rect(mpm_page *p, const utl_pos_sc *a, const utl_pos_sc *b);

// ---------------------------------------------------------------------------------------------
// Feature tables (mpm_mdb_ftr), labels (mpm_lbl), user-data layers (mpm_draw), overlay
// (mpm_ovl) and nearest search (mpm_nrst)

void mpm_ftr_page_init(mpm_page *p);
// The page's table of a kind (its copy).
const mpm_ftr_table *mpm_ftr_table_of(const mpm_page *p, mpm_ftr_kind kind);
// Whether a row's features show on the page: category within its zoom limit and enabled, and
// labels on with a label mode of 0 or more, or category 50.
bool mpm_ftr_visible(const mpm_page *p, const mpm_ftr_row &row);
// Whether the nearest search and the label filter take a row's type: its label carries the
// always flag, or the nearest flag and the row is visible.
bool mpm_ftr_searchable(const mpm_page *p, const mpm_ftr_table *t, const mpm_ftr_row &row);
// Builds and installs a type filter in the page's map context: requests 0-5 the label filters of
// areas, lines and points, 6-11 their next draw group (even: a new walk). False when no list was
// installed.
bool mpm_ftr_filter(unsigned request, mpm_page *p, std::int8_t *group);
// Styles of a type and subtype at a detail class, with the chart overrides of an attribute record
// (or none); false without a row.
bool mpm_ftr_area_style(const mpm_page *p, const mpm_marine_attr *attr, std::uint16_t type,
                        std::uint8_t subtype, unsigned detail, mpm_area_style *out);
bool mpm_ftr_line_style(const mpm_page *p, const mpm_marine_attr *attr, std::uint16_t type,
                        std::uint8_t subtype, unsigned detail, mpm_line_override *rec,
                        const mpm_line_style **out);
bool mpm_ftr_point_style(const mpm_page *p, const mpm_marine_attr *attr, std::uint16_t type,
                         std::uint8_t subtype, unsigned detail, mpm_point_style *out);
bool mpm_ftr_label_get(const mpm_page *p, mpm_ftr_kind kind, std::uint16_t type,
                       std::uint8_t subtype, unsigned detail, mpm_ftr_label *out);
unsigned mpm_ftr_group(const mpm_page *p, mpm_ftr_kind kind, std::uint16_t type,
                       std::uint8_t subtype);
unsigned mpm_ftr_line_cat(const mpm_page *p, std::uint16_t type, std::uint8_t subtype);
const mpm_area_style *mpm_ftr_area_style_at(const mpm_page *p, unsigned index);
const mpm_line_style *mpm_ftr_line_style_at(const mpm_page *p, unsigned index);
// The style of a track: the active track log (25) or another, coloured by its colour number.
void mpm_ftr_track_style(const mpm_page *p, std::uint8_t track, unsigned colour,
                         mpm_line_style *out);
mpm_shield mpm_ftr_shield(unsigned code, unsigned size);
void mpm_lbl_init();
void mpm_lbl_setup(mpm_page *p);
// The leg box cache of the shown route and its semaphore (the module's init).
void mpm_route_cache_init();
void mpm_route_init(mpm_page *p);
void mpm_route_event(mpm_page *p);
void mpm_draw_track(mpm_page *p, std::uint8_t track, std::uint8_t cont);
// The user-data layers of the render pass: the route (below the roads with `lower`), its via
// and destination symbols, the saved tracks shown and the user waypoints.
void mpm_draw_route(mpm_page *p, bool lower);
void mpm_draw_route_vias(mpm_page *p, bool lower);
void mpm_draw_tracks(mpm_page *p);
void mpm_draw_wpts(mpm_page *p, bool lower);
// The leg of the page's fixed route within 6 pixels of a position: 2 with the leg, else 11.
std::uint8_t mpm_route_leg_at(mpm_page *p, const utl_pos_sc *pos, std::uint16_t *leg);
// Draws one leg of the page's route highlighted (or plain again) with the symbols of its vias.
void mpm_draw_leg_hilite(mpm_page *p, std::uint16_t leg, bool hilite);
// Makes the page's map context hold the map at the page's level; the detail class of that level.
bool mpm_open_map(mpm_page *p, mdb_map_id id, unsigned *detail);
// The samples of a great-circle leg at a zoom (its ends included): every step of longitude
// (mpm_gc_step_deg), straight when shorter than a step or when the circle has no latitude to
// give (antipodal ends, through a pole).
double mpm_gc_step_deg(unsigned zoom);
unsigned mpm_gc_points(const utl_pos_sc &a, const utl_pos_sc &b, unsigned zoom,
                       std::vector<utl_pos_sc> *out);
// Forgets which via symbols the page has placed.
void mpm_via_bits_clear(mpm_page *p);
// The flag of route data request 97 for the page's route.
bool mpm_route_flag97(const mpm_page *p);
// The point overlay (light sectors) of a map point being drawn, and the grid.
void mpm_lights_draw_obj(mpm_page *p, const mdb_rgn_obj *o, const std::uint8_t *ext, gfx_point pt);
void mpm_grid_draw(mpm_page *p);
void mpm_overlay_draw(mpm_page *p);
// Places the visible part of the page image (the view origin) for the overlay.
void mpm_view_origin(mpm_page *p);
// "overzoom", "no map", "detailed", "basemap" or empty; at most 15 characters and the NUL.
void mpm_status_text(const mpm_page *p, char *out);
void mpm_status_reset(mpm_page *p);
std::uint16_t mpm_cursor_bmp(const mpm_page *p);
void mpm_cursor_margins(mpm_page *p);
// Name, symbol and position of a user-data point; false when user data cannot give them.
bool mpm_upt_info(const mpm_cursor_item *item, char *name, unsigned size, std::uint16_t *symbol,
                  utl_pos_sc *pos);
// Draws one user-data point with its label (draw flags 0x01-0x20); `slot` and `bits` mark the
// labels placed.
void mpm_upt_draw(mpm_page *p, const mpm_cursor_item *pt, std::uint8_t flags, int slot = -1,
                  std::uint32_t *bits = nullptr, bool force = false);
// The overlay's drawing hooks: a box behind the scale block and a text with a halo.
void mpm_prj_draw_box(gfx_ctx *ctx, const gfx_rect *box, std::uint8_t border, bool skip);
int mpm_prj_draw_text(gfx_ctx *ctx, const fnt_rec *font, const char *text, std::uint32_t flags,
                      std::uint32_t margins);
// The last point of the active track log that the track layer drew; false without one.
bool mpm_track_last_point(const mpm_page *p, utl_pos_sc *out);
// Light sectors around a point of a context.
struct mdb_ext_sector;
void mpm_lights_draw(const mpm_page *p, gfx_ctx *ctx, gfx_point c, const mdb_ext_sector *sec,
                     unsigned n);
// The grid's step (radians) for a position format at a zoom index: the table's entry, or the
// next coarser one while it is below ten pixels; answers the index used.
unsigned mpm_grid_step(unsigned fmt, unsigned zoom, double res_rad, double *step);
// Light sectors of the guidance item and of an object key, around a target point.
void mpm_lights_draw_item(mpm_page *p, gfx_ctx *ctx, const mpm_cursor_item *item, gfx_point pt);
void mpm_lights_draw_key(mpm_page *p, gfx_ctx *ctx, const mdb_obj_key *key, gfx_point pt);
// The font id of a label font class.
unsigned mpm_lbl_font_id(unsigned font_class);
void mpm_nrst_reset(mpm_page *p);
void mpm_nrst_search();
// The symbol that page 0 shows for a map object (its point type and subtype through the page's
// point table), else the given bitmap; its colour map into `info` when asked.
std::uint16_t mpm_nrst_get_info(std::uint16_t bitmap, const mdb_obj_key *key,
                                const std::uint16_t **info);
// Tick count of the last finished nearest search.
std::uint32_t mpm_nrst_last_tick();
