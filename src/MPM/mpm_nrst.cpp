// Nearest-object search: what lies at the tapped point of a page in a fixed view. Candidates come
// from the page's own items, the route, the user waypoints, the route's legs and the map objects
// of the page's maps; they are ranked by class and screen distance, the best 30 kept, and the
// result published in the page with the best item's label.

#include "MPM/mpm_lbl.h"

#include "BMP/bmp.h"
#include "DBM/dbm.h"
#include "FNT/fnt.h"
#include "GEO/geo.h"
#include "MDB/mdb_addr.h"
#include "MDB/mdb_lbl.h"
#include "MDB/mdb_obj.h"
#include "NAV/nav.h"
#include "PLM/PLM_util.h"
#include "RTE/rte_near.h"
#include "SYS/sys.h"
#include "TXT/txt.h"
#include "UDB/udb.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Read by the overlay on the caller's thread.
std::atomic<std::uint32_t> g_last_search{0};

// Unit suffixes by conversion id.
const char *unit_suffix(std::uint8_t id) {
    // The suffixes start with a space because they are printed straight after the number; an id
    // without one leaves the number bare.
    switch (id) {
    case 6:
        return " FA";
    case 7:
        return " FT";
    case 8:
        return " KFT";
    case 9:
        return " KM";
    case 10:
        return " MI";
    case 11:
        return " MT";
    case 12:
        return " NM";
    case 37:
        return " CELS";
    case 38:
        return " FAH";
    default:
        return "";
    }
}

// Ranks behind the classes given to found items, so an empty slot yields to each of them.
constexpr std::uint16_t kEmptyClass = 0xFFFF;
constexpr std::uint16_t kEmptyScore = 72;
// Scores are squared distances, doubled for map objects. User points and track points thus reach 5
// screen units straight across (25, while 6 gives 36), map points, roads and intersections 4 (2 x
// 16 = 32, while 5 gives 50).
constexpr std::uint16_t kLimit = 35; // the greatest score taken
constexpr std::int16_t kOffPage = -16384;

// One thing found, with all that may be published about it. The item goes to the page's list;
// label, position, bitmap and offsets are copied to the page only for the best candidate; cls and
// score serve the ranking and stay here.
struct Cand {
    mpm_nrst_item item;
    char label[104];
    utl_pos_sc pos;
    std::uint16_t bitmap;
    // For an intersection, the first byte is the number of further names, followed by fields of 25
    // bytes each: 1 + 4 x 25 = 101 bytes at most.
    char text2[126];
    gfx_point screen;
    gfx_point offset;
    // Lower wins, and it is compared before the score: 0 for the page's own items, 0x10 or 0x20
    // for route points, 0x30 for waypoints, 0x60 for track points, from 0x70 or 0x80 for map
    // points and intersections, 0x90 for roads, from 0xB0 for areas.
    std::uint16_t cls;
    std::uint16_t score;
    std::uint8_t services; // of an exit: its subtype's bits 0 to 4
};

// Everything is zeroed first because label and text2 are later copied to the page as whole
// buffers.
void empty(Cand &c) {
    c = {};
    c.item.kind = MPM_ITEM_EMPTY;
    c.screen = {kOffPage, kOffPage};
    c.cls = kEmptyClass;
    c.score = kEmptyScore;
}

bool same_item(const mpm_nrst_item &a, const mpm_nrst_item &b) {
    if (a.kind != b.kind || a.ref.kind != b.ref.kind || a.ref.wpt != b.ref.wpt)
        return false;
    // Comparing the packed 16 bytes keeps any padding in the key structure out of the result.
    std::uint8_t ka[16], kb[16];
    mdb_obj_key_pack(a.ref.key, ka);
    mdb_obj_key_pack(b.ref.key, kb);
    return std::memcmp(ka, kb, 16) == 0;
}

bool is_map_object(const mpm_nrst_item &it) {
    // Kinds 4 to 9 are the ones this search gives to map points, intersections, roads and areas.
    return (it.kind >= 4 && it.kind <= 9) ||
           (it.kind == MPM_ITEM_USER_PT && (it.ref.kind == 2 || it.ref.kind == 3));
}

// The key of a map-object waypoint of user data, when the item is one.
bool waypoint_key(const mpm_nrst_item &it, mdb_obj_key *key) {
    if (it.kind != MPM_ITEM_USER_PT || it.ref.kind != 0 || dbm_wpt_class(it.ref.wpt) != 2)
        return false;
    return dbm_wpt_get(7, it.ref.wpt, key) == 1;
}

bool object_key(const mpm_nrst_item &it, mdb_obj_key *key) {
    if (it.kind == MPM_ITEM_USER_PT && it.ref.kind == 2) {
        // 0xFFFF stays in place if the call supplies no waypoint, and is then taken as having no
        // key.
        std::uint16_t wpt = 0xFFFF;
        dbm_wpt_call(&wpt, &it.ref.wpt, 2, 1);
        return wpt != 0xFFFF && dbm_wpt_get(7, wpt, key) == 1;
    }
    *key = it.ref.key;
    return true;
}

// A map-object waypoint and the map object it keeps are one object.
bool same_object(const mpm_nrst_item &a, const mpm_nrst_item &b) {
    // Both ways round are tried, since either the listed candidate or the new one may be the
    // waypoint. Two entries of the same sort are left to same_item.
    mdb_obj_key wk{}, ok{};
    if (waypoint_key(a, &wk) && is_map_object(b) && object_key(b, &ok))
        return mdb_obj_key_same(wk, ok);
    if (waypoint_key(b, &wk) && is_map_object(a) && object_key(a, &ok))
        return mdb_obj_key_same(wk, ok);
    return false;
}

// 2 x d^2 (or d^2) of a screen distance, saturating.
std::uint16_t score_of(gfx_point a, gfx_point b, unsigned factor) {
    const std::int64_t dx = a.x - b.x, dy = a.y - b.y;
    const std::int64_t v = (dx * dx + dy * dy) * factor;
    // Capped so that a distant point cannot wrap round to a small score. With factor 2, a point 3
    // across and 1 down scores (9 + 1) x 2 = 20.
    return static_cast<std::uint16_t>(std::min<std::int64_t>(v, 0xFFFF));
}

// The state of one search, passed to each add function. They ask room() before costly work and
// beats_last() once the distance is known; insert() then removes duplicates and finds the place.
struct Search {
    mpm_page *p = nullptr;
    mpm_prj prj{};
    gfx_point centre{};
    Cand c[MPM_NRST_ITEMS];

    Search() {
        for (Cand &x : c)
            empty(x);
    }

    // Tells whether a class could still get in before any distance is known. Once the best class
    // is below 17, only a better class, or the same class while its score is not 0, is let
    // through, which shuts out waypoints, tracks and map objects.
    bool room(std::uint16_t cls) const {
        const Cand &b = c[0];
        if (b.cls < 17)
            return cls < b.cls || (cls == b.cls && b.score != 0);
        // A slot of the same class counts as open unless its score is 0, the best a score can be.
        for (const Cand &x : c)
            if (x.cls > cls || (x.cls == cls && x.score != 0))
                return true;
        return false;
    }

    // True only when the candidate was taken; an identical item, or one that ranks behind a full
    // list, gives false.
    bool insert(const Cand &n) {
        bool done = false;
        // Duplicates are looked for before a place is, so that one object cannot take two slots.
        for (int i = MPM_NRST_ITEMS - 1; i >= 0 && !done; --i) {
            if (c[i].item.kind == MPM_ITEM_EMPTY)
                continue;
            if (same_item(c[i].item, n.item))
                return false;
            if (same_object(c[i].item, n.item)) {
                // The newcomer's data replaces the old entry but the better class is kept: a
                // waypoint of class 0x30 and its map point of class 0x74 become one entry of class
                // 0x30.
                const std::uint16_t cls = std::min(c[i].cls, n.cls);
                c[i] = n;
                c[i].cls = cls;
                done = true;
            }
        }
        if (!done) {
            unsigned at = 0;
            // Only a strictly better candidate moves ahead, so on a tie the one found first stays
            // in front.
            while (at < MPM_NRST_ITEMS &&
                   !(n.cls < c[at].cls || (n.cls == c[at].cls && n.score < c[at].score)))
                ++at;
            if (at >= MPM_NRST_ITEMS)
                return false;
            // Moving from the end downwards keeps entries from being overwritten before they are
            // copied; the last one drops out.
            for (unsigned k = MPM_NRST_ITEMS - 1; k > at; --k)
                c[k] = c[k - 1];
            c[at] = n;
        }
        // A best class below 17 is to stand alone: mpm_nrst_find stops at the first empty slot, so
        // emptying slot 1 cuts the list there.
        if (c[0].cls < 17)
            empty(c[1]);
        return true;
    }

    // The last slot is the one an insert pushes out. While it is empty its class 0xFFFF lets found
    // items pass.
    bool beats_last(std::uint16_t cls, std::uint16_t score) const {
        const Cand &l = c[MPM_NRST_ITEMS - 1];
        return cls < l.cls || (cls == l.cls && score < l.score);
    }
};

// A user-data point (cursor and guidance items, route points, waypoints).
void add_user_point(Search &s, const mpm_cursor_item &ref, std::uint16_t cls) {
    // A ref of kind 0 names a waypoint by its index, where 0xFFFF is none.
    if (!s.room(cls) || (ref.kind == 0 && ref.wpt == 0xFFFF))
        return;
    Cand n;
    empty(n);
    std::uint16_t symbol = BMP_DEFAULT_SYMBOL;
    if (!mpm_upt_info(&ref, n.label, sizeof n.label, &symbol, &n.pos))
        return;
    gfx_point q{kOffPage, kOffPage};
    std::uint16_t score = 0xFFFF;
    std::int32_t x = 0, y = 0;
    mpm_prj_fwd(&n.pos, &x, &y, 0, &s.prj);
    // Checked before the narrowing to 16 bits; a point outside keeps the score 0xFFFF and is
    // dropped by the limit below.
    if (x > -16384 && x < 16384 && y > -16384 && y < 16384) {
        q = mpm_pt16(x, y);
        score = score_of(q, s.centre, 1);
    }
    if (score > kLimit || !s.beats_last(cls, score))
        return;
    n.item.kind = MPM_ITEM_USER_PT;
    n.item.ref = ref;
    // Refs of kind 1 and 2 are turned into plain waypoint refs, so that a waypoint reached by two
    // ways compares equal in same_item.
    if (ref.kind == 1 || ref.kind == 2) {
        std::uint16_t wpt = 0xFFFF;
        dbm_wpt_call(&wpt, &ref.wpt, ref.kind == 1 ? 0 : 2, 1);
        n.item.ref = {};
        n.item.ref.kind = 0;
        n.item.ref.wpt = wpt;
    }
    n.bitmap = symbol;
    n.screen = q;
    // Half the label's width to the left centres the text on the point, and the bitmap's half size
    // lifts it.
    n.offset =
        mpm_pt16(-gfx_text_width(nullptr, fnt_get(9), n.label, 0) / 2, -bmp_get(symbol)->half);
    n.cls = cls;
    n.score = score;
    s.insert(n);
}

bool shows_fixed_route(const mpm_page *p) {
    // 0xFF stands for no route.
    return p->route.fixed != 0 && p->route.route != 0xFF;
}

// The user waypoints within a radius of the view centre, nearest first (at most 15).
void add_waypoints(Search &s) {
    mpm_page *p = s.p;
    if (!mpm_zoom_within(p, 4) || !mpm_feat_bit(p, 4) || !s.room(0x30))
        return;
    // Six times the zoom's scale but never under 1000: a scale of 50 gives 300 and so 1000, a
    // scale of 500 gives 3000.
    const float radius = std::max(mpm_mpp(s.prj.zoom) * 6.0f, 1000.0f);
    std::uint16_t near[16];
    udb_nrst_wpts(&p->view_centre, radius, near, nullptr, nullptr);
    // near[0] is the count and the indices start at near[1], which leaves room for 15 in the 16
    // entries.
    for (unsigned i = 0; i < near[0] && i < 15; ++i) {
        mpm_cursor_item it{};
        it.kind = 0;
        it.wpt = near[1 + i];
        add_user_point(s, it, 0x30);
    }
}

// The via points of the page's route that are no map objects.
void add_route_vias(Search &s, std::uint16_t cls) {
    mpm_page *p = s.p;
    // A page with a fixed route uses its own, the others the one being navigated.
    const std::uint8_t route = p->route.fixed ? p->route.route : nav_get_rte_idx();
    if (!s.room(0x10) || route == 0xFF ||
        !((mpm_zoom_within(p, 3) && mpm_feat_bit(p, 3)) || shows_fixed_route(p)))
        return;
    tsk_mhndl h = 0;
    if (udb_rte_get(UDB_RTE_HDR, route, &h) != UDB_OK || h == 0)
        return;
    const auto *rec = static_cast<const udb_rte_rec *>(tsk_mem_lock(h));
    const std::uint16_t n = udb_rte_rec_vias(rec, tsk_mem_get_size(h));
    // The indices are copied out so that the block can be freed before the work on each point; rec
    // must not be used after that.
    std::vector<std::uint16_t> vias(n);
    if (n > 0)
        std::memcpy(vias.data(), rec->vias, 2u * n);
    tsk_mem_free(&h);
    for (std::uint16_t v : vias) {
        if (dbm_wpt_get_kind(v) == 10)
            continue;
        mpm_cursor_item it{};
        it.kind = 0;
        it.wpt = v;
        add_user_point(s, it, cls);
    }
}

// The label of a track point by the page's track label mode: 1 its time, 2 its position, 3 its
// altitude; other modes none.
void track_label(unsigned mode, const udb_trk_pnt &pt, char *out, unsigned size) {
    // Left empty when the point has no time (0), when its altitude is 9.9e24 or more, or when the
    // mode has no text.
    out[0] = 0;
    if (mode == 1 && pt.time != 0) {
        utl_time local = 0;
        utl_cnvt_run(UTL_CNVT_LOCAL, &local, &pt.time, UTL_TO_DISPLAY);
        utl_date d{};
        utl_hms h{};
        utl_cnvt_run(UTL_CNVT_DATE, &d, &local, UTL_TO_DISPLAY);
        utl_cnvt_run(UTL_CNVT_TIME_OF_DAY, &h, &local, UTL_TO_DISPLAY);
        // The month names are texts 468 to 479; a month outside 1 to 12 gives an empty name.
        const char *month =
            d.month >= 1 && d.month <= 12 ? txt_get(static_cast<txt_id>(467 + d.month)) : "";
        char time[16];
        if (sys_set_get().clock_12h) {
            // Hours 0 and 12 both show as 12, so 0:05 becomes 12:05AM and 13:05 becomes 01:05PM.
            const int hour = h.hours % 12 == 0 ? 12 : h.hours % 12;
            std::snprintf(time, sizeof time, "%02i:%02i%s", hour, h.minutes,
                          h.hours < 12 ? "AM" : "PM");
        } else {
            std::snprintf(time, sizeof time, "%02i:%02i", h.hours, h.minutes);
        }
        std::snprintf(out, size, "%i-%s, %s", d.day, month, time);
    } else if (mode == 2) {
        char text[GEO_POS_TEXT_SIZE];
        geo_pos_to_text(&pt.pos, text, 1);
        std::snprintf(out, size, "%s", text);
    } else if (mode == 3 && pt.altitude < 9.9e24f) {
        const sys_settings set = sys_set_get();
        std::uint8_t unit = set.cnvt[SYS_CNVT_ELEVATION];
        // Elevations set to thousands of feet are shown in plain feet.
        if (unit == UTL_CNVT_KFEET)
            unit = UTL_CNVT_FEET;
        float v = 0;
        utl_cnvt_run(unit, &v, &pt.altitude, UTL_TO_DISPLAY);
        std::snprintf(out, size, "%.2f%s", static_cast<double>(v), unit_suffix(unit));
    }
}

// Points of the page's selected track near the view centre.
void add_track_points(Search &s) {
    mpm_page *p = s.p;
    const unsigned mode = p->track_label_mode;
    const std::uint8_t track = p->sel_track;
    // Modes 4 and 5 pass too; their points become candidates with an empty label.
    if (!s.room(0x60) || mode < 1 || mode > 5 || track > 25)
        return;
    mdb_rect bounds{};
    std::uint8_t in = 0;
    if (udb_trk_get_hdr(UDB_TRK_BOUNDS, track, &bounds) != UDB_OK)
        return;
    // Testing the track's bounds first spares reading the points of a track that lies elsewhere.
    mdb_rect_has_pt(&bounds, &p->view_centre, &in);
    if (!in)
        return;
    std::uint16_t cursor = 0, got = 0, number = 0;
    // Sets the cursor to the first point; the reads below take it by address and fetch up to 231
    // points at a time until one fails or returns none.
    udb_trk_get_pnt(UDB_TRK_FIRST, track, &cursor, nullptr);
    udb_trk_pnt buf[231];
    const int half = bmp_get(BMP_DEFAULT_SYMBOL)->half;
    while (udb_trk_read_pnts(track, &cursor, 231, buf, &got) == UDB_OK && got > 0) {
        for (std::uint16_t i = 0; i < got; ++i) {
            std::int32_t x = 0, y = 0;
            mpm_prj_fwd(&buf[i].pos, &x, &y, 0, &s.prj);
            const gfx_point q = mpm_pt16(x, y);
            const std::uint16_t score = score_of(q, s.centre, 1);
            // room() is asked for each point again, because the inserts of this loop change the
            // answer.
            if (score > kLimit || !s.room(0x60) || !s.beats_last(0x60, score))
                continue;
            Cand n;
            empty(n);
            n.item.kind = MPM_ITEM_TRACK_PT;
            n.item.ref.kind = 0;
            // Counts the points taken, not their place in the track. The number keeps the refs
            // apart: without it same_item would take all track points for one item, their keys
            // being equally zero.
            n.item.ref.wpt = ++number;
            track_label(mode, buf[i], n.label, sizeof n.label);
            n.pos = buf[i].pos;
            n.bitmap = BMP_DEFAULT_SYMBOL;
            n.screen = q;
            n.offset = mpm_pt16(half, -half);
            n.cls = 0x60;
            n.score = score;
            s.insert(n);
        }
        tsk_check_terminate();
    }
}

// The searchable types of a kind in the filter's order.
std::vector<std::uint16_t> searchable(const mpm_page *p, mpm_ftr_kind kind) {
    std::vector<std::uint16_t> out;
    const mpm_ftr_table *t = mpm_ftr_table_of(p, kind);
    mpm_ftr_walk(t, [&](std::uint16_t type, std::uint8_t, const mpm_ftr_row &row, bool) {
        // Rows of one type that follow each other are listed once. Only the last entry is
        // compared, so this depends on a type's rows being adjacent.
        if (mpm_ftr_searchable(p, t, row) && (out.empty() || out.back() != type))
            out.push_back(type);
        return true;
    });
    return out;
}

// The place in the list becomes part of the class, so earlier types rank better: with base 0x70
// the third type gets 0x72. 0xFFFF means that the type is not searched.
unsigned walk_index(const std::vector<std::uint16_t> &types, std::uint16_t type) {
    const auto it = std::find(types.begin(), types.end(), type);
    return it == types.end() ? 0xFFFFu : static_cast<unsigned>(it - types.begin());
}

// Object type and item kind of a point type's key.
void point_kind(std::uint16_t type, std::uint8_t *key_type, std::uint8_t *item_kind) {
    // Types from 0x100 up are settled before the low byte is looked at, so that 0x105 is not taken
    // for type 5.
    const std::uint16_t t = type & 0xFF;
    if (type >= 0x100) {
        *key_type = 18, *item_kind = 6;
    } else if (t >= 1 && t <= 13) {
        *key_type = 5, *item_kind = 6;
    } else if (t >= 0x20 && t <= 0x27) {
        *key_type = 8, *item_kind = 4;
    } else if ((t >= 0x29 && t <= 0x30) || t == 0x12) {
        *key_type = 20, *item_kind = 5;
    } else if (t == 0x1D) {
        *key_type = 32, *item_kind = 6;
    } else {
        *key_type = 18, *item_kind = 6;
    }
}

// A map object's candidate: its item kind and key (made with the view centre as its position).
Cand map_cand(const mpm_page *p, std::uint8_t kind, std::uint8_t key_type, std::uint32_t ref) {
    Cand n;
    empty(n);
    n.item.kind = kind;
    // Ref kind 3 goes with an item identified by its key instead of a waypoint index.
    n.item.ref.kind = 3;
    mdb_obj_desc d{};
    d.map_key = p->map_ctx.key;
    d.ref = ref;
    d.lat = p->view_centre.lat;
    d.lon = p->view_centre.lon;
    mdb_obj_key_make(key_type, &n.item.ref.key, &d);
    return n;
}

// Offers the open map's points around the view centre and returns how many were taken, which
// add_map_objects uses to decide whether to go on to another map.
int add_points(Search &s, unsigned detail, const std::vector<std::uint16_t> &types,
               std::uint16_t base) {
    mpm_page *p = s.p;
    int added = 0;
    std::int8_t group = 0;
    // Request 4 asks for the search list of points. Without a list the filter is cleared, so an
    // older one cannot hide points, and walk_index alone does the choosing.
    if (!mpm_ftr_filter(4, p, &group))
        p->map_ctx.iter[MDB_POINTS].type_filter = nullptr;
    std::vector<utl_pos_sc> pts(2);
    std::uint8_t ext[MDB_EXT_ATTR_SIZE] = {};
    mdb_rgn_obj o{};
    o.points = pts.data();
    const fnt_rec *f9 = fnt_get(9);
    // Code 2 skips one object and lets the walk go on; other codes apart from 0 end it.
    for (int rc = mdb_rgn_pnt_first(&p->map_ctx, &o, 0, ext); rc == 0 || rc == 2;
         rc = mdb_rgn_pnt_next(&p->map_ctx, &o, 0, ext)) {
        if (rc != 0)
            continue;
        // Type, class and distance are tested first, so that style and label text are fetched only
        // for points that can still be listed.
        const unsigned w = walk_index(types, o.type);
        if (w == 0xFFFF)
            continue;
        const auto cls = static_cast<std::uint16_t>(base + w);
        if (!s.room(cls))
            continue;
        const utl_pos_sc pos{o.lat, o.lon};
        std::int32_t x = 0, y = 0;
        mpm_prj_fwd(&pos, &x, &y, 0, &s.prj);
        const gfx_point q = mpm_pt16(x, y);
        const std::uint16_t score = score_of(q, s.centre, 2);
        if (score > kLimit || !s.beats_last(cls, score))
            continue;
        std::uint8_t key_type = 18, kind = 6;
        point_kind(o.type, &key_type, &kind);
        Cand n = map_cand(p, kind, key_type, o.id);
        if (kind == MPM_ITEM_EXIT)
            n.services = o.subtype & 0x1F;
        mpm_point_style st{};
        mpm_ftr_point_style(p, nullptr, o.type, o.subtype, detail, &st);
        // A bitmap number outside the table is replaced before bmp_get reads its size.
        n.bitmap = st.bitmap < BMP_COUNT ? st.bitmap : BMP_DEFAULT_SYMBOL;
        const int half = bmp_get(n.bitmap)->half;
        if (n.bitmap == 208) {
            n.offset = {0, 0};
        } else if (n.bitmap == 209 || n.bitmap == 210) {
            mpm_ftr_label rec{};
            mpm_ftr_label_get(p, MPM_FTR_POINTS, o.type, o.subtype, detail, &rec);
            // The size comes from the page's setting for the label class, capped at 3; without a
            // setting it is 1.
            const unsigned size = p->text_sizes != nullptr && rec.label_class < MPM_TEXT_SIZES
                                      ? std::min<unsigned>(p->text_sizes[rec.label_class], 3)
                                      : 1;
            const int cell = fnt_cell_height(mpm_lbl_font(size));
            // Half a cell of the label's own font is taken off along with font 9's descent and 2
            // more. With an ascent of 10, a height of 13 and a cell of 12 the shift is 10 - 13 - 2
            // - 6 = -11.
            n.offset = mpm_pt16(0, fnt_ascent(f9) - fnt_cell_height(f9) - 2 - cell / 2);
        } else {
            n.offset = mpm_pt16(half, -half);
        }
        mdb_obj_text(&p->map_ctx, &o, MDB_LBL_POINT, n.label, sizeof n.label, ext,
                     mpm_lbl_text_flags(p, 12));
        n.pos = pos;
        n.screen = q;
        n.cls = cls;
        n.score = score;
        added += s.insert(n) ? 1 : 0;
        tsk_check_terminate();
    }
    // The filter points to the page's shared lists, which the road search rebuilds next; left in
    // place it would make the point iterator read line types.
    p->map_ctx.iter[MDB_POINTS].type_filter = nullptr;
    return added;
}

// The house number at the view centre on its side of the road, before or after the street's name
// by the map's feature flags: true with the address item's key and label.
bool road_address(mpm_page *p, const mdb_rgn_ref_obj &line, const mdb_road_near &near,
                  std::vector<utl_pos_sc> &pts, Cand *n) {
    // 0xFFFFFFFF marks a line without a road record, which can have no address.
    if (line.net_ref == 0xFFFFFFFF)
        return false;
    mdb_map_ctx *ctx = &p->map_ctx;
    // The place on the road's lines of the most detailed level.
    const std::uint8_t level = ctx->level;
    ctx->level = ctx->tre.lo_level;
    mdb_rgn_ref_obj work{};
    work.obj.points = pts.data();
    // Two points fewer than the buffer holds, and at most 0x7FFF: the 2048 points from add_road
    // give 2046.
    const auto cap = static_cast<std::uint16_t>(std::min<std::size_t>(pts.size() - 2, 0x7FFF));
    mdb_road_near_rec at{};
    const int rc = mdb_road_near_seg(ctx, &work, cap, line.net_ref, 1, nullptr, &p->view_centre,
                                     nullptr, &at, nullptr);
    // Put back before the result is looked at, so that the failing returns also leave the context
    // at the caller's level.
    ctx->level = level;
    if (rc != 0 || at.dist == 0x7FFFFFFF)
        return false;
    mdb_addr_pos_req req{};
    req.road = line.net_ref;
    req.pos = at.pos;
    req.line = at.obj_id;
    req.point = at.pt;
    mdb_addr_pos addr{};
    if (mdb_addr_at_pos_do(ctx, &work, cap, 1, &req, &addr) != 0)
        return false;
    // Side 1 lies to the right of the road's direction.
    const unsigned side = near.side ? 1 : 0;
    // 0 means no number on this side; add_road then tries the next nearest road.
    if (addr.side[side].number == 0)
        return false;
    char number[22];
    mdb_addr_num_fmt(number, sizeof number, static_cast<std::int32_t>(addr.side[side].number),
                     addr.side[side].form);
    char street[64] = {};
    if (addr.label != MDB_ADDR_NONE)
        mdb_lbl_read(ctx, addr.label, street, sizeof street, MDB_LBL_O_ABBR | MDB_LBL_O_SHIELD);
    const bool after = mdb_prod_fld_get(ctx->id, 12, 1) & 1;
    if (street[0] == '\0')
        std::snprintf(n->label, sizeof n->label, "%s", number);
    else if (after)
        std::snprintf(n->label, sizeof n->label, "%s %s", street, number);
    else
        std::snprintf(n->label, sizeof n->label, "%s %s", number, street);
    // The line key from map_cand is replaced only now, when a number has been found.
    mdb_addr_pos_key(ctx->key, req.road, addr, side, &n->item.ref.key);
    return true;
}

// " (N)" after a one-way road's name: the way it leads, when its short text fits.
void add_dir_suffix(char *text, std::size_t size, std::uint8_t dir) {
    const char *d = mdb_dir_text(1, dir);
    const std::size_t n = std::strlen(d), len = std::strlen(text);
    // The 3 stands for the space and the brackets, and the strict comparison leaves room for the
    // terminator: in 25 bytes a one-letter direction fits after a name of up to 20 characters (20
    // + 1 + 3 = 24).
    if (n >= 1 && n <= 2 && len + n + 3 < size)
        std::snprintf(text + len, size - len, " (%s)", d);
}

// The nearest road of the searchable line types and its name.
int add_road(Search &s, const std::vector<std::uint16_t> &types) {
    mpm_page *p = s.p;
    const std::uint16_t cls = 0x90;
    if (!s.room(cls))
        return 0;
    std::int8_t group = 0;
    if (!mpm_ftr_filter(2, p, &group))
        p->map_ctx.iter[MDB_LINES].type_filter = nullptr;
    std::vector<utl_pos_sc> pts(2048);
    mdb_rgn_ref_obj r{};
    r.obj.points = pts.data();
    const std::int32_t cos_lat = mth_sc_cos(p->view_centre.lat);
    // Every road within the limit, the nearest first: the nearest named one with numbers on the
    // centre's side gives the address, an unnamed lane or a road without numbers there being
    // nearer notwithstanding.
    struct Near {
        mdb_road_near snap;
        mdb_rgn_ref_obj obj;
        gfx_point screen;
        std::uint16_t score;
    };
    std::vector<Near> near;
    for (int rc = mdb_rgn_line_first(&p->map_ctx, &r, static_cast<unsigned>(pts.size()), nullptr);
         rc == 0 || rc == 2;
         rc = mdb_rgn_line_next(&p->map_ctx, &r, static_cast<unsigned>(pts.size()), nullptr)) {
        // A line needs two points to have a stretch to measure against.
        if (rc != 0 || r.obj.count < 2 || walk_index(types, r.obj.type) == 0xFFFF)
            continue;
        mdb_road_near snap{};
        if (mdb_road_near_rect(&p->view_centre, cos_lat, nullptr, &r, &snap)) {
            std::int32_t x = 0, y = 0;
            mpm_prj_fwd(&snap.nearest, &x, &y, 0, &s.prj);
            const gfx_point q = mpm_pt16(x, y);
            const std::uint16_t score = score_of(q, s.centre, 2);
            if (score <= kLimit) {
                Near k{snap, r, q, score};
                // pts is overwritten by the next line read, so the kept copy must not go on
                // pointing to it; only the ids and the label data of the object are used later.
                k.obj.obj.points = nullptr;
                k.obj.obj.count = 0;
                near.push_back(k);
            }
        }
        tsk_check_terminate();
    }
    p->map_ctx.iter[MDB_LINES].type_filter = nullptr;
    if (near.empty())
        return 0;
    // Sorted by the distance of the snap and not by the rounded screen score; roads equally far
    // keep the map's order.
    std::stable_sort(near.begin(), near.end(),
                     [](const Near &a, const Near &b) { return a.snap.dist < b.snap.dist; });
    Near *chosen = nullptr;
    Cand n = map_cand(p, 8, MDB_OBJ_LINE, near.front().obj.obj.id);
    for (Near &k : near) {
        // Named by its own label: an unnamed lane's type name does not count.
        char name[51] = {};
        if (!s.beats_last(cls, k.score) ||
            mdb_obj_lbl_get(&p->map_ctx, &k.obj, MDB_LBL_LINE, name, sizeof name,
                            0x80C & ~MDB_LBL_O_TYPE) != 0 ||
            name[0] == '\0')
            continue;
        // A named road without a number on that side does not end the loop; the next one may have
        // it.
        n = map_cand(p, 8, MDB_OBJ_LINE, k.obj.obj.id);
        if (road_address(p, k.obj, k.snap, pts, &n)) {
            chosen = &k;
            break;
        }
    }
    // No road gave an address, so the nearest of all is taken by its name, even one passed over
    // above.
    if (!chosen) {
        chosen = &near.front();
        if (!s.beats_last(cls, chosen->score))
            return 0;
        n = map_cand(p, 8, MDB_OBJ_LINE, chosen->obj.obj.id);
        // The type flag is left in here, so an unnamed road can be labelled by its type.
        mdb_obj_lbl_get(&p->map_ctx, &chosen->obj, MDB_LBL_LINE, n.label, 51, 0x80C);
        add_dir_suffix(n.label, 51, chosen->snap.dir);
    }
    n.bitmap = BMP_DEFAULT_SYMBOL;
    n.offset = {8, -8};
    // The point on the road nearest to the view centre, not one of the line's own ends.
    n.pos = chosen->snap.nearest;
    n.screen = chosen->screen;
    n.cls = cls;
    n.score = chosen->score;
    return s.insert(n) ? 1 : 0;
}

// The road meeting nearest to the view centre: the names of its roads, each once, the first as
// the label and up to four more as the second text; the key names the road that brought the
// second name.
int add_isect(Search &s, std::uint16_t cls) {
    mpm_page *p = s.p;
    mdb_isect_node node{};
    if (mdb_isect_find(&p->map_ctx, &p->view_centre, 0x101, &node, 6, 1) != 0)
        return 0;
    std::int32_t x = 0, y = 0;
    mpm_prj_fwd(&node.pos, &x, &y, 0, &s.prj);
    const gfx_point q = mpm_pt16(x, y);
    const std::uint16_t score = score_of(q, s.centre, 2);
    if (score > kLimit || !s.beats_last(cls, score))
        return 0;
    constexpr unsigned kName = 25;
    std::vector<std::string> names;
    // Stays 0 when the meeting has a single name.
    std::uint8_t second_road = 0;
    std::vector<utl_pos_sc> pts(2);
    // Ends at five different names; roads that are unreadable, unnamed or repeat a name do not
    // count towards them.
    for (std::uint16_t i = 0; i < node.count && names.size() < 5; ++i) {
        mdb_rgn_ref_obj r{};
        r.obj.points = pts.data();
        r.obj.id = node.roads[i].line;
        char name[kName] = {};
        if (mdb_rgn_obj_read(&p->map_ctx, &r, 1, nullptr) != 0 ||
            mdb_obj_lbl_get(&p->map_ctx, &r, MDB_LBL_LINE, name, kName, 0x80C) != 0 || !name[0])
            continue;
        const mdb_isect_road &road = node.roads[i];
        // The suffix is for directions 1 to 9 on types other than 8, 9 and 12, and only when
        // mdb_lbl_road_dir returned false.
        if (road.type != 8 && road.type != 9 && road.type != 12 && road.dir >= 1 && road.dir <= 9 &&
            !mdb_lbl_road_dir(&p->map_ctx, &r, name, kName))
            add_dir_suffix(name, kName, road.dir);
        // Compared with the suffix already added, so the same street with two directions counts as
        // two names.
        if (std::find(names.begin(), names.end(), name) != names.end())
            continue;
        // One name listed means that this road is about to add the second.
        if (names.size() == 1)
            second_road = static_cast<std::uint8_t>(i);
        names.emplace_back(name);
    }
    if (names.empty())
        return 0;
    Cand n;
    empty(n);
    n.item.kind = 7;
    n.item.ref.kind = 3;
    mdb_obj_desc d{};
    d.map_key = p->map_ctx.key;
    d.ref = node.ref;
    d.lat = node.pos.lat;
    d.lon = node.pos.lon;
    d.a.ctx = &p->map_ctx;
    d.b.road = second_road;
    mdb_obj_key_make(MDB_OBJ_ISECT, &n.item.ref.key, &d);
    std::snprintf(n.label, sizeof n.label, "%s", names[0].c_str());
    // Stored as a number, not as a digit: three names give 2, with the second name at offset 1 and
    // the third at 26.
    n.text2[0] = static_cast<char>(names.size() - 1);
    for (std::size_t k = 1; k < names.size(); ++k)
        std::snprintf(n.text2 + 1 + (k - 1) * kName, kName, "%s", names[k].c_str());
    n.bitmap = 139;
    n.offset = {8, -8};
    n.pos = node.pos;
    n.screen = q;
    n.cls = cls;
    n.score = score;
    return s.insert(n) ? 1 : 0;
}

// The areas that contain the view centre.
int add_areas(Search &s, const std::vector<std::uint16_t> &types) {
    mpm_page *p = s.p;
    int added = 0;
    std::vector<utl_pos_sc> pts(4096);
    mdb_rgn_obj o{};
    o.points = pts.data();
    std::uint32_t ids[8];
    std::uint8_t ext[8 * MDB_EXT_ATTR_SIZE];
    if (mdb_area_at_pt(&p->map_ctx, &p->view_centre, &o, static_cast<unsigned>(pts.size()), ids,
                       ext, 8) != 0)
        return 0;
    for (std::uint32_t id : ids) {
        // Entries without an area hold 0xFFFFFFFF; they are skipped instead of ending the loop.
        if (id == 0xFFFFFFFF)
            continue;
        mdb_rgn_obj a{};
        a.id = id;
        a.points = pts.data();
        // Areas of type 0x4B are left out even if their rows are searchable.
        if (mdb_rgn_obj_by_id(&p->map_ctx, &a, nullptr) != 0 || a.type == 0x4B)
            continue;
        const unsigned w = walk_index(types, a.type);
        if (w == 0xFFFF)
            continue;
        const auto cls = static_cast<std::uint16_t>(0xB0 + w);
        if (!s.room(cls))
            continue;
        Cand n = map_cand(p, 9, MDB_OBJ_AT_POS, id);
        mdb_obj_lbl_get(&p->map_ctx, &a, MDB_LBL_AREA, n.label, 51, 0x808);
        n.bitmap = 133;
        n.offset = {8, -8};
        n.pos = p->view_centre;
        n.screen = s.centre;
        n.cls = cls;
        // The centre lies inside the area, so there is no distance, and areas are ranked by class
        // alone.
        n.score = 0;
        added += s.insert(n) ? 1 : 0;
    }
    return added;
}

void add_map_objects(Search &s) {
    mpm_page *p = s.p;
    // room(0x70) is false once an item of class 0 or 0x10 leads the list, so no map is opened
    // then.
    if (!p->labels_on || p->label_mode < 0 || !s.room(0x70))
        return;
    // At least 6 even if spp_lat is 0, so the search rectangle keeps an extent.
    const std::int32_t radius = 6 * std::max<std::int32_t>(s.prj.spp_lat, 1);
    const std::vector<std::uint16_t> ptypes = searchable(p, MPM_FTR_POINTS);
    const std::vector<std::uint16_t> ltypes = searchable(p, MPM_FTR_LINES);
    const std::vector<std::uint16_t> atypes = searchable(p, MPM_FTR_AREAS);
    // On a page with a fixed route intersections rank ahead of the points, otherwise the points
    // start first.
    const std::uint16_t point_base = shows_fixed_route(p) ? 0x80 : 0x70;
    const std::uint16_t isect_cls = shows_fixed_route(p) ? 0x70 : 0x80;
    for (int i = p->map_count - 1; i >= 0; --i) {
        const mdb_map_id id = p->map_list[i].map;
        std::uint8_t raw[MDB_INFO_SIZE] = {};
        mdb_map_info info{};
        if (mdb_prod_info_get(id, raw) != 0)
            continue;
        mdb_map_info_unpack(raw, &info);
        // Set before the map is opened, for the test of its bounds: a map that does not reach the
        // rectangle is never opened.
        mdb_srch_rect_set(&p->map_ctx, &p->view_centre, radius, 0);
        std::uint8_t ovl = 0;
        mdb_obj_bbox_ovl(&info.bounds, &p->map_ctx.search, &ovl);
        if (!ovl)
            continue;
        unsigned detail = 0;
        if (!mpm_open_map(p, id, &detail))
            continue;
        // Set again now that this map is the open one.
        mdb_srch_rect_set(&p->map_ctx, &p->view_centre, radius, 0);
        int added = add_points(s, detail, ptypes, point_base);
        // Intersections: the road meeting nearest to the view centre; roads and addresses are
        // searched when no intersection was taken.
        const int isect = s.room(isect_cls) ? add_isect(s, isect_cls) : 0;
        added += isect;
        if (isect == 0)
            added += add_road(s, ltypes);
        added += add_areas(s, atypes);
        // The first map that yields something ends the search, unless bit 0 of its field 6 is set;
        // then the maps before it in the list are searched too.
        if (added > 0 && !((mdb_prod_fld_get(id, 6, 1)) & 1))
            break;
    }
}

} // namespace

void mpm_nrst_reset(mpm_page *p) {
    for (mpm_nrst_item &item : p->nrst)
        item = {MPM_ITEM_END, {}};
    p->hilite_leg = MPM_NO_IDX;
    g_last_search = 0;
}

std::uint32_t mpm_nrst_last_tick() {
    return g_last_search;
}

namespace {

// One search of a page. The old list is withdrawn, candidates are gathered under the job lock in
// the order of their classes, so that early finds spare the later steps, and the result is
// published under both locks, job taken before nearest.
void search_page(mpm_page *p) {
    mpm_locks *l = mpm_page_locks(p->id);
    tsk_sem_take(&l->nearest);
    // An end mark in slot 0 is enough for readers to see an empty list while the search runs.
    p->nrst[0] = {MPM_ITEM_END, {}};
    tsk_sem_give(&l->nearest);
    // Only tried, not waited for: a page that is busy is skipped and marked so.
    if (p->fixed_view && tsk_sem_try(&l->job)) {
        auto s = std::make_unique<Search>();
        s->p = p;
        s->prj = mpm_prj_get(p);
        {
            std::int32_t x = 0, y = 0;
            mpm_prj_fwd(&p->view_centre, &x, &y, 0, &s->prj);
            s->centre = mpm_pt16(x, y);
        }
        add_user_point(*s, p->cursor_item, 0);
        add_user_point(*s, p->guidance_item, 0);
        // Class 0x10 lies below 17, so a point of a fixed route closes the search to lesser
        // classes; 0x20 does not.
        const std::uint16_t route_cls = shows_fixed_route(p) ? 0x10 : 0x20;
        if (s->room(route_cls) && (nav_get_rte_kind() != 0 || shows_fixed_route(p))) {
            if (nav_get_rte_kind() == 2) {
                mpm_cursor_item dest{};
                dest.wpt = nav_get_dest_wpt();
                add_user_point(*s, dest, route_cls);
            }
            add_route_vias(*s, route_cls);
        }
        add_waypoints(*s);
        // Only classes up to 0x30 can have been added by now, so a class above 0x4F means that
        // slot 0 is empty and can be written directly. Class 0xFFFF lets any track point or map
        // object found later move ahead of the leg.
        if (s->c[0].cls > 0x4F && !p->wpt_view.end[0].draw_line) {
            std::uint16_t leg = MPM_NO_IDX;
            if (mpm_route_leg_at(p, &p->view_centre, &leg) == 2) {
                empty(s->c[0]);
                s->c[0].item.kind = MPM_ITEM_LINE;
                s->c[0].item.ref.wpt = leg;
                s->c[0].cls = 0xFFFF;
                s->c[0].score = 0;
            }
        }
        // Refers to slot 0 as it is at this moment. The highlight is settled before the next two
        // steps, which may put another item there.
        const Cand &b = s->c[0];
        const bool leg_best = b.item.kind == MPM_ITEM_LINE;
        // The old highlight is taken off unless the same leg leads again.
        if (p->hilite_leg != MPM_NO_IDX && !(leg_best && b.item.ref.wpt == p->hilite_leg)) {
            mpm_draw_leg_hilite(p, p->hilite_leg, false);
            p->hilite_leg = MPM_NO_IDX;
        }
        if (leg_best) {
            mpm_draw_leg_hilite(p, b.item.ref.wpt, true);
            p->hilite_leg = b.item.ref.wpt;
        }
        add_track_points(*s);
        add_map_objects(*s);
        p->state = MPM_IDLE;
        tsk_sem_give(&l->job);
        // The job lock was given up for a moment, so the view is tested again: if it is no longer
        // fixed, the result is dropped and the list stays empty.
        if (p->fixed_view) {
            tsk_sem_take(&l->job);
            tsk_sem_take(&l->nearest);
            const int prio = plm_thrd_prio_raise();
            for (unsigned i = 0; i < MPM_NRST_ITEMS; ++i)
                p->nrst[i] = s->c[i].item;
            const Cand &best = s->c[0];
            mpm_nrst_label &lb = p->nrst_label;
            // The length is that of the page's field, so Cand's label and text2 must be at least
            // as large as their counterparts there.
            std::memcpy(lb.text, best.label, sizeof lb.text);
            lb.pos = best.pos;
            lb.bitmap = best.bitmap;
            std::memcpy(lb.text2, best.text2, sizeof lb.text2);
            lb.screen = best.screen;
            lb.offset = best.offset;
            lb.services = best.services;
            plm_thrd_prio_set(prio);
            tsk_sem_give(&l->nearest);
            tsk_sem_give(&l->job);
        }
    } else {
        // Skipped: the page is busy (or not in a fixed view) and its list stays empty.
        p->state = MPM_SEARCH_SKIPPED;
    }
    // Reached by skipped searches too, so the event and the tick do not tell that a result was
    // published.
    p->moved2 = 1;
    mpm_raise(38);
    g_last_search = tsk_get_tick();
}

} // namespace

// Serves one page per call, the first active one that can be claimed; others wait for later calls.
void mpm_nrst_search() {
    if (!mpm_display_enabled())
        return;
    for (mpm_page_slot *s = mpm_slot_head(); s != nullptr; s = s->next) {
        if (s->id >= MPM_PAGES)
            break;
        mpm_page *p = mpm_slot_page(s);
        if (p->active && mpm_search_claim(p)) {
            search_page(p);
            // Each slot whose page was taken is given back, on this early return as well as in the
            // loop.
            mpm_slot_done(s);
            return;
        }
        mpm_slot_done(s);
    }
}

// Copies the published items up to the first empty or end mark and returns their number, 0 for a
// page that is not there. The caller's array must hold MPM_NRST_ITEMS entries.
unsigned mpm_nrst_find(mpm_page_id page, mpm_nrst_item *out) {
    mpm_page_slot *s = mpm_get_page(page);
    if (!s)
        return 0;
    mpm_page *p = mpm_slot_page(s);
    mpm_locks *l = mpm_page_locks(p->id);
    // Held during the copy so that a list being published is not read half written.
    tsk_sem_take(&l->nearest);
    unsigned n = 0;
    while (n < MPM_NRST_ITEMS && p->nrst[n].kind != MPM_ITEM_EMPTY &&
           p->nrst[n].kind != MPM_ITEM_END) {
        out[n] = p->nrst[n];
        ++n;
    }
    tsk_sem_give(&l->nearest);
    mpm_slot_done(s);
    return n;
}

std::uint16_t mpm_nrst_get_info(std::uint16_t bitmap, const mdb_obj_key *key,
                                const std::uint16_t **info) {
    std::uint16_t type = 0xFFFF;
    std::uint8_t subtype = 0xFF;
    std::uint16_t size2 = 2, size1 = 1;
    // Attribute 92 fills the two-byte type and 90 the one-byte subtype; a type still at 0xFFFF
    // afterwards counts as not found.
    mdb_attr_req req[2] = {{92, &size2, &type}, {90, &size1, &subtype}};
    mpm_page_slot *slot = mpm_get_page(MPM_PAGE_MAIN);
    if (slot != nullptr && key != nullptr && mdb_obj_get_attr(key, 2, req) == 0 && type != 0xFFFF) {
        const mpm_page *p = mpm_slot_page(slot);
        mpm_point_style st{};
        // The style comes from the main page's tables at detail 0; without a matching row, or with
        // a bitmap out of range, the caller's bitmap stands.
        if (mpm_ftr_point_style(p, nullptr, type, subtype, 0, &st) && st.bitmap < BMP_COUNT)
            bitmap = st.bitmap;
    }
    // Given back on the failing paths too, since the slot is held from mpm_get_page on.
    if (slot != nullptr)
        mpm_slot_done(slot);
    if (info != nullptr)
        *info = bmp_get_info(bitmap);
    return bitmap;
}
