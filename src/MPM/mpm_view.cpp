// Map view: zoom radii, the view reset, following the vehicle (and when that needs a new image
// rather than a new overlay), the automatic zoom towards the next maneuver, zoom steps, zooming to
// a box or a rectangle, centring, and where a render places its image ahead of the vehicle.

#include "MPM/mpm_int.h"

#include "DBM/dbm.h"
#include "MDB/mdb_rgn.h"
#include "NAV/nav.h"
#include "PVT/pvt.h"
#include "SYS/sys.h"
#include "TRK/trk.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr std::int32_t kViewLatMax = 0x3FFFFFFF;
constexpr double kViewSemiPerMetre = 107.17318796639678;
constexpr double kMetrePerSemi = 0.009330691929342825;
constexpr double kViewPi = 3.1415926535898;
constexpr std::int32_t kFiveDegrees = 59652324;
constexpr utl_pos_sc kDefaultCentre = {465288123, -1133393123}; // 39 N, 95 W

// A measured value that can be used: finite, not negative, not the missing value.
bool usable(float v) {
    return std::isfinite(v) && v >= 0.0f && v < 9.9e24f;
}

float semi_to_rad(std::int32_t a) {
    return static_cast<float>(a * kViewPi / 2147483648.0);
}

std::int32_t lon_add(std::int32_t lon, std::int64_t d) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(lon + d));
}

std::int32_t lon_diff(std::int32_t to, std::int32_t from) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(to) -
                                     static_cast<std::uint32_t>(from));
}

gfx_point sub(gfx_point a, gfx_point b) {
    return {static_cast<std::int16_t>(a.x - b.x), static_cast<std::int16_t>(a.y - b.y)};
}

void set_centre_and_point(mpm_page *p, const utl_pos_sc &c, const gfx_point *pt) {
    mpm_view_lock(p);
    p->view_centre = c;
    if (pt)
        p->centre_pt = *pt;
    mpm_view_unlock(p);
}

// Moves the view centre to the item under the cursor, when there is one.
void centre_on_item(mpm_page *p) {
    mpm_locks *l = mpm_page_locks(p->id);
    tsk_sem_take(&l->nearest);
    const std::uint8_t kind = p->nrst[0].kind;
    const utl_pos_sc pos = p->nrst_label.pos;
    tsk_sem_give(&l->nearest);
    if (kind == MPM_ITEM_LINE || kind == MPM_ITEM_EMPTY || kind == MPM_ITEM_END)
        return;
    gfx_point pt{};
    mpm_prj_pt(p, &pos, &pt);
    set_centre_and_point(p, pos, &pt);
}

void set_zoom(mpm_page *p, unsigned z) {
    mpm_view_lock(p);
    p->prj.zoom = static_cast<std::uint8_t>(z);
    mpm_view_unlock(p);
}

// North up, the pixels the image's centre lies ahead of the vehicle, less the page's margin.
constexpr int kNorthUpLead = 30;

struct Margins {
    int left, right, top, bottom;
};

// The room the position update keeps between the vehicle's point and the image's edges.
Margins follow_margins(const mpm_page *p, bool rotating) {
    Margins m{p->view.w / 2, p->view.w / 2, rotating ? p->view.h * 3 / 4 : p->view.h / 2,
              rotating ? p->view.h / 4 : p->view.h / 2};
    m.left -= p->vehicle_offset.x;
    m.right += p->vehicle_offset.x;
    m.top -= p->vehicle_offset.y;
    m.bottom += p->vehicle_offset.y;
    if (p->image_w < p->view.w + 10) {
        if (m.left > 10)
            m.left -= 10;
        if (m.right > 10)
            m.right -= 10;
    }
    if (p->image_h < p->view.h + 10) {
        if (m.top > 10)
            m.top -= 10;
        if (m.bottom > 10)
            m.bottom -= 10;
    }
    return m;
}

// North up, the image's centre lies a lead ahead of the vehicle: the longest lead, in pixels,
// along `heading` (radians) that keeps the vehicle's point inside the follow margins. A vehicle
// shown off the view's centre is left its usual lead.
int lead_room(const mpm_page *p, float heading) {
    if (p->vehicle_offset.x != 0 || p->vehicle_offset.y != 0)
        return kNorthUpLead;
    const Margins m = follow_margins(p, false);
    // A pixel short of each margin: the point is rounded where the lead is not.
    const int room_x = p->image_w / 2 - std::max(m.left, m.right) - 1;
    const int room_y = p->image_h / 2 - std::max(m.top, m.bottom) - 1;
    const double along_x = std::fabs(std::sin(heading)), along_y = std::fabs(std::cos(heading));
    double room = 1.0e9;
    if (along_x > 1.0e-6)
        room = std::min(room, room_x / along_x);
    if (along_y > 1.0e-6)
        room = std::min(room, room_y / along_y);
    return static_cast<int>(std::max(0.0, std::floor(room)));
}

// Whether the vehicle point leaves room enough in the image for the view to follow it.
bool vehicle_inside(const mpm_page *p, const mpm_prj &prj) {
    Margins m = follow_margins(p, mpm_rotating(p));
    if (p->view_centre.lat > kViewLatMax || p->view_centre.lat < -kViewLatMax)
        m = {};
    const int left = m.left, right = m.right, top = m.top, bottom = m.bottom;
    const int x = p->vehicle_pt.x, y = p->vehicle_pt.y;
    const bool in_margins =
        left <= x && x < p->image_w - right && top <= y && y <= p->image_h - bottom;
    const bool near_pole =
        prj.view.north >= kViewLatMax - prj.spp_lat || prj.view.south <= prj.spp_lat - kViewLatMax;
    const bool on_image = 0 <= x && x < p->image_w && 0 <= y && y <= p->image_h;
    return (in_margins || near_pole) && on_image;
}

} // namespace

std::uint8_t mpm_distance_unit() {
    return sys_set_get().cnvt[SYS_CNVT_DISTANCE];
}

gfx_point mpm_field_to_image(const mpm_page *p, gfx_point field) {
    return {static_cast<std::int16_t>(field.x - p->view.x + p->origin.x),
            static_cast<std::int16_t>(field.y - p->view.y + p->origin.y)};
}

void mpm_radii_update(mpm_page *p) {
    const int w = p->req_view.w - p->insets.left - p->insets.right;
    const int h = p->req_view.h - p->insets.top - p->insets.bottom;
    const int r = mpm_rotating(p) ? h - h / 4 : std::min(w, h) / 2;
    float radii[MPM_ZOOMS];
    for (unsigned i = 0; i < MPM_ZOOMS; ++i)
        radii[i] = mpm_mpp(i) * static_cast<float>(r - 12);
    mpm_view_lock(p);
    std::copy(radii, radii + MPM_ZOOMS, p->radii);
    mpm_view_unlock(p);
}

void mpm_scales_update(std::uint8_t cnvt_id, mpm_page *p) {
    mpm_zoom_table_select(cnvt_id);
    mpm_radii_update(p);
}

void mpm_view_reset(mpm_page *p) {
    p->state = MPM_IDLE;
    p->heading_shown = 0xFFFF;
    p->last_cursor_bmp = 237;
    mpm_last_render_time_set(0.0f);
    p->fixed_view = 0;
    p->guidance_item = p->cursor_item = mpm_cursor_item{0, 0xFFFF, {}};
    p->sel_track = 0xFF;
    p->pan_drag = p->manual_hold = p->no_rotation = 0;
    p->pan_shift = 0;
    p->image_valid = 0;
    p->exact_centre = p->search_pending = 0;
    p->lock_policy = 0;
    p->route_dest = {0, {}, 0xFFFF};
    p->az_mnvr = MPM_NO_IDX;
    mpm_status_reset(p);

    // The view state, from the map status to the route display.
    p->map_status = 0;
    p->redraw_pending = 0;
    p->disp_orient = mpm_display_orient();
    p->origin = {0, 0};
    p->drawn_view_pos = gfx_point{0, 0};
    p->insets = {};
    p->moved1 = p->moved2 = p->blink = 0;
    p->target = nullptr;
    for (mpm_nrst_item &item : p->nrst)
        item = {MPM_ITEM_END, {}};
    p->nrst_label = {};

    const gfx_point half = {static_cast<std::int16_t>(p->screen_w / 2),
                            static_cast<std::int16_t>(p->screen_h / 2)};
    set_centre_and_point(p, kDefaultCentre, &half);
    p->cursor_pos = p->vehicle_pos = p->last_vehicle_pos = kDefaultCentre;
    p->req_view = p->view = {0, 0, p->screen_w, p->screen_h};
    p->vehicle_offset = {0, 0};
    p->cursor_bmp = MPM_CURSOR_POINTER;
    p->wpt_view = {};
    p->wpt_view.wpt = MPM_NO_IDX;
    for (mpm_wpt_view_end &e : p->wpt_view.end)
        e = {0, MPM_CURSOR_NONE, {}, {}};
    p->full_redraw = 1;
    p->track_drawing = 1;
    p->image_margin = (p->flags & (MPM_PF_WPT_VIEW | MPM_PF_ATTACHED)) ? 1 : 10;
    std::fill(p->cursor_bounds, p->cursor_bounds + 4, std::int16_t{0});
    mpm_view_lock(p);
    p->image_w = static_cast<std::int16_t>(std::min<int>(p->view.w + 60, p->max_image_w));
    p->image_h = static_cast<std::int16_t>(std::min<int>(p->view.h + 60, p->max_image_h));
    p->prj.angle = 0;
    mpm_view_unlock(p);
    p->heading_deg = 0;
    p->vehicle_pt = half;
    const utl_pos_sc none = {static_cast<std::int32_t>(0xC0000000),
                             static_cast<std::int32_t>(0x80000000)};
    p->sel_rect = {0, none, none};
    mpm_scales_update(UTL_CNVT_MILES, p);
}

void mpm_page_recentre(mpm_page *p) {
    mpm_scales_update(mpm_distance_unit(), p);
    utl_pos_rad rad{};
    pvt_get_position(0, &rad);
    utl_pos_sc here{};
    utl_cnvt_run(UTL_CNVT_POS, &here, &rad, UTL_TO_INTERNAL);
    set_centre_and_point(p, here, nullptr);
    p->state = MPM_IDLE;
}

std::uint8_t mpm_follow_update(mpm_page *p, std::uint8_t strict) {
    if (!mpm_display_enabled())
        return 0;
    std::uint8_t result = 0;

    // Position.
    mmp_pos_rec rec{};
    const std::uint8_t status = mmp_get_position(&rec, true);
    const bool on_road = rec.on_road && status == MMP_ON_DETAIL_ROAD;
    const utl_pos_sc pos = on_road ? rec.road : rec.fix;
    const std::int32_t heading = on_road ? rec.road_heading : rec.fix_heading;
    p->on_road = on_road ? rec.on_road : 0;
    p->on_road_next = rec.confident;

    // Accuracy radius. The raw and second positions with their points are a render's too: they
    // are stored with the page's image below.
    const mpm_prj prj = mpm_prj_get(p);
    const std::uint16_t fix = pvt_get_fix_type();
    const float epe = pvt_get_epe(4);
    bool new_pts = false;
    gfx_point raw_pt{}, second_pt{};
    if (fix >= 2 && usable(epe) && !on_road) {
        const double semis = std::ldexp(1.0, 32 - prj.bits24) + 3.0 * epe * kViewSemiPerMetre;
        p->accuracy_radius =
            static_cast<std::int16_t>(std::min(32767.0, semis / std::max(1, prj.spp_lat)));
        mpm_prj_pt_rec(&prj, &rec.fix, &raw_pt);
        mpm_prj_pt_rec(&prj, &rec.display, &second_pt);
        new_pts = true;
    } else {
        if (p->accuracy_radius != 0)
            result = 1;
        p->accuracy_radius = 0;
    }

    // Heading line.
    float length = -1.0f;
    if (p->heading_line.mode == 2) {
        float speed = 0.0f;
        if (pvt_get_velocity(&speed) && usable(speed))
            length = static_cast<float>(p->heading_line.time) * speed;
    } else if (p->heading_line.mode == 1) {
        length = static_cast<float>(p->heading_line.distance);
    }
    if (fix >= 2 && p->heading_line.mode != 0 && usable(length) &&
        length > mpm_mpp(prj.zoom) * 3.0f) {
        nav_geo_offset(&pos, std::min(length, 16309.0f), semi_to_rad(heading), &p->heading_end);
        p->heading_line_shown = 1;
    } else {
        p->heading_line_shown = 0;
    }

    // Heading in degrees. A render in progress may turn rotation off at its zoom.
    mpm_view_lock(p);
    const bool rotating = mpm_rotating(p);
    mpm_view_unlock(p);
    const std::int32_t h = rotating ? lon_diff(heading, prj.angle) : heading;
    int deg = static_cast<int>(h * 180.0 / 2147483648.0 + 0.5);
    if (deg < 0)
        deg += 360;
    if (deg != p->heading_shown) {
        p->heading_shown = static_cast<std::uint16_t>(deg);
        result = std::max<std::uint8_t>(result, 1);
    }
    // The position marker points the way the vehicle heads.
    p->heading_deg = static_cast<std::int16_t>(deg);
    if (p->fixed_view && mpm_cursor_bmp(p) != p->last_cursor_bmp)
        result = std::max<std::uint8_t>(result, 1);

    // Destination markers.
    const std::uint8_t kind = nav_get_rte_kind();
    mpm_marker dest{0, {}, 0xFFFF};
    if (kind == 1 || kind == 2) {
        dest.wpt = nav_get_dest_wpt();
        dest.valid = dbm_wpt_get(11, dest.wpt, &dest.pos);
    }
    p->route_dest = dest;
    p->dest_marker =
        (kind >= 1 && kind <= 3 && p->route_kind_flag == 1) ? dest : mpm_marker{0, {}, 0xFFFF};

    // The rest works on the page's image: never wait for a render.
    mpm_locks *l = mpm_page_locks(p->id);
    if (!tsk_sem_try(&l->job)) {
        if (strict) {
            std::uint8_t in = 0;
            mdb_rect_has_pt(&prj.view, &pos, &in);
            if (!in)
                return 2;
        }
        return result;
    }

    p->raw_pos = rec.fix;
    p->second_pos = rec.display;
    if (new_pts) {
        p->raw_pt = raw_pt;
        p->second_pt = second_pt;
    }
    p->vehicle_pos = pos;
    mpm_prj_pt_rec(&prj, &pos, &p->vehicle_pt);

    bool need = false;
    if (!p->fixed_view && p->state != MPM_QUEUED) {
        set_centre_and_point(p, pos, &p->vehicle_pt);
        bool turning = p->orientation == 1;
        if (rotating && p->orientation == 2) {
            float course = 0.0f;
            if (nav_get_eta_info(3, &course) && std::isfinite(course)) {
                std::int32_t a = 0;
                utl_cnvt_run(UTL_CNVT_ANG_F, &a, &course, UTL_TO_DISPLAY);
                need = a != prj.angle;
            } else {
                turning = true;
            }
        }
        const std::int64_t turn = lon_diff(heading, prj.angle);
        if (turning && rotating && std::llabs(turn) >= kFiveDegrees) {
            need = true;
            mpm_auto_zoom(p);
        } else if (mpm_auto_zoom(p) == 2) {
            need = true;
        } else if (!need) {
            need = !vehicle_inside(p, prj) || mpm_base_map_check(p) != 0;
        }
    }

    if (need && !p->fixed_view) {
        result = 2;
    } else if ((p->state == MPM_IDLE || p->state == MPM_SEARCH_SKIPPED) && trk_is_recording() &&
               p->track_drawing && fix >= 2) {
        if (mpm_cat_shown(p, 0))
            mpm_draw_track(p, 25, 1);
        result = std::max<std::uint8_t>(result, 1);
    }
    tsk_sem_give(&l->job);
    return result;
}

std::uint8_t mpm_auto_zoom(mpm_page *p) {
    if (!p->auto_zoom || p->fixed_view) {
        p->manual_hold = 0;
        return 0;
    }
    std::uint16_t mnvr, via = MPM_NO_IDX;
    if (nav_get_rte_idx() == 51) {
        mnvr = nav_get_last_mnvr_idx();
    } else {
        via = nav_road_get_next_via_ord();
        mnvr = nav_road_via_to_mnvr(via);
        const std::uint16_t st = mmp_get_status();
        if (st == 8 || st == 9) {
            const std::uint16_t cur = nav_get_cur_via();
            if (cur == p->az_mnvr || cur == p->az_mnvr + 1 ||
                nav_road_get_prev_via(cur) + 1 == cur) {
                mnvr = cur;
                via = MPM_NO_IDX;
            }
        }
    }
    float dist = UTL_MISSING_FLOAT;
    std::uint32_t time = 0x7FFFFFFF;
    float prev = 0.0f, hdg = 0.0f, turn = 0.0f;
    bool have = via != MPM_NO_IDX && nav_road_get_mnvr_dist(via, &prev, &hdg, &turn, &dist, &time);
    if (!have || !usable(dist))
        have = nav_get_time_to_dest(mnvr, &dist, &time);
    if (!have || !usable(dist)) {
        p->manual_hold = 0;
        return 0;
    }

    float radii[MPM_ZOOMS];
    mpm_view_lock(p);
    std::copy(p->radii, p->radii + MPM_ZOOMS, radii);
    const unsigned current = p->prj.zoom;
    mpm_view_unlock(p);
    const unsigned lower = std::min<unsigned>(p->az_lower, MPM_ZOOMS - 1);
    const unsigned upper = std::clamp<unsigned>(p->az_upper, lower, MPM_ZOOMS - 1);
    unsigned z = std::min(current, MPM_ZOOMS - 1);
    if (mnvr == p->az_mnvr) {
        if (p->manual_hold && z > lower && z > 0 && radii[z - 1] < dist && dist < radii[z])
            p->manual_hold = 0;
    } else {
        p->az_mnvr = mnvr;
        p->manual_hold = 0;
        z = upper;
    }
    if (p->manual_hold || time < 6)
        return 0;
    while (z > lower && z > 0 && dist < radii[z - 1])
        --z;
    while (z < upper && dist > radii[z])
        ++z;
    if (z == current)
        return 0;
    set_zoom(p, z);
    p->full_redraw = 1;
    p->image_valid = 0;
    mpm_zoom_step(0, p);
    return 2;
}

bool mpm_zoom_step(std::uint8_t kind, mpm_page *p) {
    mpm_view_lock(p);
    const unsigned z = p->prj.zoom;
    unsigned n = z;
    if (z > p->zoom_max)
        n = p->zoom_max;
    else if (z < p->zoom_min)
        n = p->zoom_min;
    else if (kind == 1 && z > p->zoom_min)
        n = z - 1;
    else if (kind == 2 && z < p->zoom_max)
        n = z + 1;
    p->prj.zoom = static_cast<std::uint8_t>(n);
    mpm_view_unlock(p);
    if (n != z)
        mpm_last_render_time_set(0.0f);
    centre_on_item(p);
    return (kind == 1 || kind == 2) && n != z;
}

bool mpm_zoom_box(mpm_page *p, const gfx_rect *box) {
    const double w = static_cast<int>(box->w * 1.3);
    const double h = static_cast<int>(box->h * 1.3);
    const unsigned current = std::min<unsigned>(mpm_prj_get(p).zoom, MPM_ZOOMS - 1);
    const double base = mpm_mpp_metric(current);
    unsigned z = current;
    while (z > p->zoom_min) {
        const double ratio = mpm_mpp_metric(z) / base;
        if (p->view.w * ratio < w || p->view.h * ratio < h)
            break;
        --z;
    }
    const bool changed = z != current;
    if (changed) {
        mpm_last_render_time_set(0.0f);
        mpm_cursor_item_clear(p);
        mpm_centre_at_point({static_cast<std::int16_t>(box->x + box->w / 2),
                             static_cast<std::int16_t>(box->y + box->h / 2)},
                            p);
        set_zoom(p, z);
    }
    centre_on_item(p);
    return changed;
}

std::uint8_t mpm_fit_rect(const mdb_rect *rect, mpm_page *p) {
    // Heights in 64 bits; longitudes eastward from the west edge, so that a rectangle across the
    // 180th meridian is centred on its middle.
    const std::int64_t height = static_cast<std::int64_t>(rect->north) - rect->south;
    const std::uint32_t span =
        static_cast<std::uint32_t>(rect->east) - static_cast<std::uint32_t>(rect->west);
    const utl_pos_sc centre = {static_cast<std::int32_t>(rect->south + height / 2),
                               lon_add(rect->west, span / 2)};
    const int margin = 2 * p->image_margin;
    unsigned z = p->zoom_min;
    const double h_m = static_cast<double>(height) * kMetrePerSemi;
    while (z < p->zoom_max && h_m > mpm_mpp(z) * static_cast<double>(p->view.h - margin))
        ++z;
    const double w_m =
        static_cast<double>(span) * kMetrePerSemi * std::cos(centre.lat * kViewPi / 2147483648.0);
    while (z < p->zoom_max && w_m > mpm_mpp(z) * static_cast<double>(p->view.w - margin))
        ++z;
    set_zoom(p, z);
    mpm_centre_rec rec{1, 1, 0, 0, centre};
    mpm_set_centre(&rec, p);
    mpm_zoom_step(0, p);
    return 2;
}

std::uint8_t mpm_set_centre(mpm_centre_rec *rec, mpm_page *p) {
    p->fixed_view = 1;
    utl_pos_sc pos = rec->pos;
    pos.lat = std::clamp(pos.lat, -kViewLatMax, kViewLatMax);
    p->full_redraw = rec->full_redraw;
    gfx_point pt{};
    const std::uint8_t code = mpm_prj_pt(p, &pos, &pt);
    std::uint8_t result;
    if (code == 0 || p->exact_centre) {
        set_centre_and_point(p, pos, &pt);
        result = 1;
    } else {
        set_centre_and_point(p, pos, nullptr);
        result = 2;
    }
    if (!p->exact_centre) {
        gfx_point o;
        if (!rec->full_redraw)
            o = {static_cast<std::int16_t>(p->centre_pt.x - rec->dx),
                 static_cast<std::int16_t>(p->centre_pt.y - rec->dy)};
        else
            o = {static_cast<std::int16_t>(p->centre_pt.x - p->view.w / 2 + p->vehicle_offset.x),
                 static_cast<std::int16_t>(p->centre_pt.y - p->view.h / 2 + p->vehicle_offset.y)};
        const gfx_point far = {static_cast<std::int16_t>(p->image_w - p->view.w),
                               static_cast<std::int16_t>(p->image_h - p->view.h)};
        bool moved = false;
        if (o.x < 0 || o.y < 0) {
            o = {0, 0};
            moved = true;
        } else if (o.x > far.x || o.y > far.y) {
            o = far;
            moved = true;
        }
        if (moved) {
            p->image_valid = 0;
            p->redraw_pending = 1;
            result = 2;
        }
        p->origin = o;
    }
    const gfx_point keep = sub(p->centre_pt, p->origin);
    rec->dx = keep.x;
    rec->dy = keep.y;
    p->drawn_view_pos = gfx_point{p->view.x, p->view.y};
    return result;
}

std::uint8_t mpm_centre_at_point(gfx_point field_pt, mpm_page *p) {
    mpm_centre_rec rec{1, 1, 0, 0, {}};
    mpm_prj_inv(p, mpm_field_to_image(p, field_pt), &rec.pos);
    const std::uint8_t r = mpm_set_centre(&rec, p);
    mpm_zoom_step(0, p);
    return r;
}

std::uint8_t mpm_base_map_check(mpm_page *p) {
    mpm_locks *l = mpm_page_locks(p->id);
    if (!tsk_sem_try(&l->job))
        return 0;
    utl_pos_sc work[263];
    mdb_rgn_obj obj{};
    obj.points = work;
    const mdb_pos_req req{2, &obj, 263};
    mpm_view_lock(p);
    const utl_pos_sc centre = p->view_centre;
    const std::uint8_t bits = p->prj.bits_detail;
    mpm_view_unlock(p);
    // The base map stays the one the last render chose its maps by (at its own centre, which
    // lies ahead of the vehicle): the status of the page tells what the page shows.
    const mdb_map_id best = mdb_find_at_pos(&p->map_ctx, &centre, &req, bits, nullptr);
    std::uint8_t result = 0;
    if (best != p->open_map) {
        bool listed = false;
        for (int i = 0; i < p->map_count && i < static_cast<int>(MPM_MAP_LIST); ++i)
            if (p->map_list[i].map == best) {
                p->open_map = best;
                listed = true;
                break;
            }
        // A map the page does not show asks for a new image once, when it becomes the best one;
        // no map where the page shows none changes nothing. Otherwise a render whose own centre
        // chose another map would ask for the next one, and so on without end.
        const bool none_shown = best == MDB_NO_MAP && p->map_count == 0;
        if (!listed && !none_shown && best != p->checked_map)
            result = 1;
    }
    p->checked_map = best;
    tsk_sem_give(&l->job);
    return result;
}

void mpm_render_setup(mpm_page *p, float heading, utl_pos_sc *centre) {
    const bool following = !p->fixed_view;
    const bool rotating = mpm_rotating(p);
    if (!following) {
        mpm_view_lock(p);
        *centre = p->view_centre;
        mpm_view_unlock(p);
    } else if (p->vehicle_offset.x == 0 && p->vehicle_offset.y == 0) {
        *centre = p->vehicle_pos;
    } else {
        const mpm_prj prev = mpm_prj_get(p);
        utl_pos_sc q{};
        mpm_prj_inv_rec(&prev,
                        {static_cast<std::int16_t>(p->image_w / 2 + p->vehicle_offset.x),
                         static_cast<std::int16_t>(p->image_h / 2 + p->vehicle_offset.y)},
                        &q);
        const std::int64_t lat =
            static_cast<std::int64_t>(q.lat) + p->vehicle_pos.lat - prev.centre.lat;
        centre->lat =
            static_cast<std::int32_t>(std::clamp<std::int64_t>(lat, -kViewLatMax, kViewLatMax));
        centre->lon = lon_add(q.lon, lon_diff(p->vehicle_pos.lon, prev.centre.lon));
    }
    if (following)
        set_centre_and_point(p, p->vehicle_pos, nullptr);

    p->lock_policy = following && !p->full_redraw ? 1 : 2;

    int w = p->max_image_w, h = p->max_image_h;
    if (following) {
        w = std::min<int>(p->view.w + 60 + (rotating ? p->image_margin : 0), p->max_image_w);
        h = std::min<int>(p->view.h + 60, p->max_image_h);
    }
    mpm_view_lock(p);
    p->image_w = static_cast<std::int16_t>(std::max(2, w & ~1));
    p->image_h = static_cast<std::int16_t>(std::max(2, h & ~1));
    mpm_view_unlock(p);

    if (!following)
        return;
    // A speed that cannot be used adds no distance for the time of the render; the image still
    // lies ahead of the vehicle by its margin.
    float speed = 0.0f;
    if (!pvt_get_velocity(&speed) || !usable(speed))
        speed = 0.0f;
    if (!std::isfinite(heading))
        return;
    // North up the lead stays inside the follow margins, also where the image is held to its
    // largest size and leaves less room around the view than usual: beyond them the vehicle's
    // point would ask every position update for this render again.
    const int k = rotating ? p->image_h / 2 - p->view.h / 4 - p->image_margin
                           : std::clamp(kNorthUpLead - p->image_margin, 0, lead_room(p, heading));
    const float dist = speed * mpm_last_render_time() + k * mpm_mpp(mpm_prj_get(p).zoom);
    utl_pos_sc ahead{};
    nav_geo_offset(centre, dist, heading, &ahead);
    if (std::llabs(static_cast<std::int64_t>(lon_diff(ahead.lon, centre->lon))) < 0x40000000)
        *centre = ahead;
}
