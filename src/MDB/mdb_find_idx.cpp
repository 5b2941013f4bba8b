// The finds by name through the search indexes of the products of a find: every index gets a
// search window of the list (places, postal codes, streets, points, regions, countries), a first
// find places every window at the typed text and delivers the first row of the merged list, and a
// step moves the merged list by a number of names or to its ends. A row holds one result per
// index, empty where the index has no entry of the row's name. The windows live in the caller's
// handle set between calls; names are read again into a work area on every call.

#include "MDB/mdb_find_name.h"

#include "MDB/mdb_find_req.h"
#include "MDB/mdb_int.h"
#include "MDB/mdb_lbl.h"
#include "MDB/mdb_mdr.h"
#include "MDB/mdb_mdr_srch.h"
#include "MDB/mdb_rgn.h"
#include "MDB/mdb_srt.h"
#include "TSK/tsk.h"
#include "UTL/utl.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr unsigned kName = MDB_MRG_NAME;
constexpr std::uint32_t kFindIdxNone = 0xFFFFFFFF;
constexpr std::uint32_t kSearchName = MDB_LBL_O_SHIELD | MDB_LBL_O_ABBR;

enum class List : std::uint8_t { Countries, Regions, Postal, Places, Streets, Points, Forms };

// A list's window in one index: the head the merge reads, then the state of the search that
// moves it.
struct Win {
    union {
        mdb_srch_win head;
        mdb_find_b_win b;
        mdb_find_s_win s;
        mdb_find_c_win c;
        mdb_find_d_win d;
        mdb_find_v_win v;
        struct {
            mdb_srch_win head;
            mdb_mdr_browse br;
        } l;
    };
    List list;
    std::uint8_t windows; // of the array (its destroy routine reads the first window's)
    std::uint8_t variant; // streets: 0-3 (2 and 3 the forms of a listed street)
    std::uint8_t kinds;   // points: the kind tie-break applies
    std::uint32_t scope;  // the scope record, kNone without
    std::uint32_t scope_kind;
    std::uint32_t entry; // forms: the street record whose forms are listed, kNone without
};
static_assert(offsetof(Win, head) == 0, "the progress query reads the first window's head");
static_assert(sizeof(mdb_find_d_ent) == 28, "a points window's type rows are 28 bytes each");

// What one call works on.
struct Call {
    mdb_find_env *env;
    Win *wins;
    unsigned n;
    unsigned size = kName;     // of a name buffer: 2 kName with the second names behind
    std::vector<char> names;   // n name buffers
    std::vector<char> scratch; // places: city and region names of each window
    mdb_find_d_ent *rows;      // points: the type rows of the windows, ent_count each
    mdb_mdr_ctx *x(unsigned i) const { return &env->idx[i]; }
    char *buf(unsigned i) { return names.data() + std::size_t{i} * size; }
    bool second() const { return size >= 2 * kName; }
};

// Where equal names are told apart by a second name (a place's city, a region's country, a
// street's full name), the name buffers hold it behind the name.
unsigned buffer_size(List list, std::uint8_t variant) {
    const bool second =
        list == List::Places || list == List::Regions || (list == List::Streets && variant <= 1);
    return second ? 2 * kName : kName;
}

// The name of the country of a region (its section-23 record's country number in the region's
// map), empty where the map lists none.
int region_country(mdb_mdr_ctx *x, const mdb_mdr_s23 &s, char *out) {
    out[0] = '\0';
    mdb_lbl_find none{x->map_ctx, x, 0, nullptr, 0, false};
    mdb_lbl_find *f = x->slots ? x->slots : &none;
    if (!f->ctx || mdb_mdr_map_lbl_open(f, s.map, f == &none) != 0)
        return 1;
    mdb_lbl_ref country = 0, region = 0;
    // A number outside the map's country list names no country.
    if (s.second != 0 && s.second <= 0x3FFF &&
        mdb_lbl_city_region(f->ctx, static_cast<std::uint16_t>(0x4000 | s.second), &country,
                            &region) != 0)
        country = 0;
    mdb_mdr_map_lbl_close(f);
    const std::uint32_t rec[2] = {s.map, country};
    return mdb_mdr_rec_name(x, rec, MDB_MDR_K_LABEL, out, kName, 0) ? 1 : 0;
}

// The second name of a place: that of its city in its map, empty without one.
int place_city(mdb_mdr_ctx *x, const mdb_mdr_k4 &r, std::uint32_t record, char *out) {
    out[0] = '\0';
    std::uint32_t str = 0, city = 0, region = 0;
    if (int rc = mdb_find_rec_locate(x, r.map, record, &str, &city, &region, true))
        return rc;
    if (city == 0)
        return 0;
    const std::uint32_t rec[2] = {r.map, city};
    return mdb_mdr_rec_name(x, rec, MDB_MDR_K_LABEL, out, kName, 0) ? 1 : 0;
}

// Every call points the windows at its own buffers again.
void bind(Call &c, unsigned i) {
    Win &w = c.wins[i];
    char *buf = c.buf(i);
    switch (w.list) {
    case List::Postal:
        w.s.buf = buf;
        w.s.maps = nullptr;
        w.s.map_count = 0;
        break;
    case List::Places:
        w.b.buf = buf;
        w.b.city = c.scratch.data() + std::size_t{i} * 2 * kName;
        w.b.city_size = kName;
        w.b.region = w.b.city + kName;
        w.b.region_size = kName;
        w.b.maps = nullptr;
        w.b.map_count = 0;
        break;
    case List::Streets:
        w.c.buf = buf;
        w.c.maps = nullptr;
        w.c.map_count = 0;
        break;
    case List::Forms:
        w.v.buf = buf;
        w.v.maps = nullptr;
        w.v.map_count = 0;
        // The list of forms lives in a block of its own, found again through its handle.
        w.v.table =
            w.v.handle ? static_cast<const std::uint32_t *>(tsk_mem_lock(w.v.handle)) : nullptr;
        if (!w.v.table)
            w.v.count = 0;
        break;
    case List::Points: {
        w.d.buf = buf;
        w.d.maps = nullptr;
        w.d.map_count = 0;
        const std::uint32_t k = w.d.ent_count;
        w.d.ents = c.rows && k ? c.rows + std::size_t{i} * k : nullptr;
        if (!w.d.ents)
            w.d.ent_count = 0;
        break;
    }
    default:
        break;
    }
    w.head.name_size = kName;
}

// How the forms of a street name themselves: by the first key, up to the prefix part's end; by
// the second, the part after its mark.
std::uint32_t form_options(std::uint8_t variant) {
    return MDB_LBL_O_SHIELD | (variant == 2 ? MDB_LBL_O_SHIELD_END : MDB_LBL_O_AFTER_MARK);
}

// The postal-code window's entry: the search reads other records while it looks.
std::uint32_t postal_rec(const Win &w) {
    return static_cast<std::uint32_t>(w.s.head.pos) + 1;
}

int move(void *list, mdb_srch_win *h, unsigned i, bool backward) {
    Call &c = *static_cast<Call *>(list);
    Win &w = *reinterpret_cast<Win *>(h);
    mdb_mdr_ctx *x = c.x(i);
    int rc = 1;
    switch (w.list) {
    case List::Countries:
        rc = backward ? mdb_mdr_list_prev(x, &w.l.br) : mdb_mdr_list_next(x, &w.l.br);
        if (rc == 0)
            w.head.pos = static_cast<std::int32_t>(w.l.br.cur);
        break;
    case List::Regions:
        rc = backward ? mdb_mdr_s28_prev(x, &w.l.br) : mdb_mdr_s28_next(x, &w.l.br);
        if (rc == 0)
            w.head.pos = static_cast<std::int32_t>(w.l.br.cur);
        break;
    case List::Postal:
        rc = backward ? mdb_find_s_prev(x, &w.s) : mdb_find_s_next(x, &w.s);
        break;
    case List::Places:
        rc = backward ? mdb_find_b_prev(x, &w.b) : mdb_find_b_next(x, &w.b);
        break;
    case List::Streets:
        // Browsed by street, a street stands once with all its forms; streets that differ only
        // in a prefix, shown alike, stay apart.
        if (w.variant == 1)
            rc = backward ? mdb_find_c_prev_street(x, &w.c) : mdb_find_c_next_street(x, &w.c);
        else
            rc = backward ? mdb_find_c_prev(x, &w.c) : mdb_find_c_next(x, &w.c);
        break;
    case List::Points:
        rc = backward ? mdb_find_d_prev(x, &w.d) : mdb_find_d_next(x, &w.d);
        break;
    case List::Forms:
        rc = mdb_find_variant_step(x, &w.v, !backward, w.variant == 2);
        break;
    }
    return rc;
}

// The name of the window's entry, read again from the index.
int find_idx_name(void *list, mdb_srch_win *h, unsigned i, char *buf, unsigned size) {
    Call &c = *static_cast<Call *>(list);
    Win &w = *reinterpret_cast<Win *>(h);
    mdb_mdr_ctx *x = c.x(i);
    buf[0] = '\0';
    switch (w.list) {
    case List::Countries: {
        mdb_mdr_s29 r{};
        if (int rc = mdb_mdr_rd_s29_rec(x, &r, w.l.br.cur))
            return rc;
        return mdb_mdr_rec_name(x, &r.country, MDB_MDR_K_COUNTRY, buf, size, 0);
    }
    case List::Regions: {
        mdb_mdr_s28 r{};
        if (int rc = mdb_mdr_rd_s28_rec(x, &r, w.l.br.cur))
            return rc;
        if (int rc = mdb_mdr_rec_name(x, &r.region, MDB_MDR_K_REGION, buf, kName, 0))
            return rc;
        if (size < 2 * kName)
            return 0;
        mdb_mdr_s23 s{};
        if (int rc = mdb_mdr_rd_s23_rec(x, &s, r.region))
            return rc;
        return region_country(x, s, buf + kName);
    }
    case List::Postal: {
        mdb_mdr_k17 r{};
        if (int rc = mdb_mdr_rd_k17(x, &r, postal_rec(w)))
            return rc;
        const std::uint32_t rec[2] = {r.map, r.local};
        return mdb_mdr_rec_name(x, rec, MDB_MDR_K_INDEX, buf, size, 0);
    }
    case List::Places: {
        mdb_mdr_k4 r{};
        if (int rc = mdb_mdr_rd_k4(x, &r, w.b.rec))
            return rc;
        const std::uint32_t rec[2] = {r.map, r.label};
        if (int rc = mdb_mdr_rec_name(x, rec, MDB_MDR_K_LABEL, buf, kName, 0))
            return rc;
        return size < 2 * kName ? 0 : place_city(x, r, w.b.rec, buf + kName);
    }
    case List::Streets: {
        mdb_mdr_street r{};
        if (int rc = mdb_mdr_rd_str_rec(x, &r, w.c.rec, w.c.list))
            return rc;
        if (int rc = mdb_mdr_rec_name(x, &r, MDB_MDR_K_PART, buf, kName,
                                      kSearchName | (w.variant == 1 ? 0x2 : 0)))
            return rc;
        return size < 2 * kName ? 0
                                : mdb_mdr_rec_name(x, &r, MDB_MDR_K_STREET, buf + kName, kName, 0);
    }
    case List::Points:
        return mdb_mdr_rec_name(x, &w.d.rec, MDB_MDR_K_S11, buf, size, 0);
    case List::Forms: {
        mdb_mdr_street r{};
        if (int rc = mdb_mdr_rd_str_rec(x, &r, w.v.cur, w.v.list))
            return rc;
        return mdb_mdr_rec_name(x, &r, MDB_MDR_K_PART, buf, size, form_options(w.variant));
    }
    }
    return 1;
}

int build(void *list, const mdb_srch_win *h, unsigned i, mdb_obj_key *res, std::uint32_t *map) {
    Call &c = *static_cast<Call *>(list);
    const Win &w = *reinterpret_cast<const Win *>(h);
    mdb_mdr_ctx *x = c.x(i);
    *res = mdb_obj_key{};
    switch (w.list) {
    case List::Countries: {
        mdb_mdr_s29 r{};
        mdb_mdr_s24 s{};
        if (int rc = mdb_mdr_rd_s29_rec(x, &r, w.l.br.cur))
            return rc;
        if (int rc = mdb_mdr_rd_s24_rec(x, &s, r.country))
            return rc;
        *map = s.map;
        res->ref = s.label & 0x7FFFFF;
        res->type = 6;
        mdb_find_res_map_id(res, static_cast<std::uint16_t>(s.value));
        mdb_find_res_word3(res, w.l.br.cur);
        return 0;
    }
    case List::Regions: {
        mdb_mdr_s28 r{};
        mdb_mdr_s23 s{};
        if (int rc = mdb_mdr_rd_s28_rec(x, &r, w.l.br.cur))
            return rc;
        if (int rc = mdb_mdr_rd_s23_rec(x, &s, r.region))
            return rc;
        *map = s.map;
        res->ref = s.label & 0x7FFFFF;
        res->type = 0x16;
        mdb_find_res_map_id(res, s.first);
        mdb_find_res_word3(res, w.l.br.cur);
        return 0;
    }
    case List::Postal: {
        mdb_mdr_k17 r{};
        if (int rc = mdb_mdr_rd_k17(x, &r, postal_rec(w)))
            return rc;
        *map = r.map;
        res->ref = r.local;
        res->type = 0x11;
        mdb_find_res_word3(res, postal_rec(w));
        return 0;
    }
    case List::Places: {
        mdb_mdr_k4 r{};
        if (int rc = mdb_mdr_rd_k4(x, &r, w.b.rec))
            return rc;
        *map = r.map;
        res->ref = r.local;
        res->type = 4;
        mdb_find_res_word3(res, w.b.rec);
        return 0;
    }
    case List::Streets:
    case List::Forms: {
        const bool forms = w.list == List::Forms;
        const std::uint32_t rec = forms ? w.v.cur : w.c.rec;
        const std::uint8_t list = forms ? w.v.list : w.c.list;
        mdb_mdr_street r{};
        if (int rc = mdb_mdr_rd_str_rec(x, &r, rec, list))
            return rc;
        *map = r.map;
        res->ref = r.label & 0x7FFFFF;
        res->type = 0x17;
        res->data[0] = r.parts;
        res->data[1] = w.variant;
        res->data[2] = list;
        mdb_find_res_word3(res, rec);
        return 0;
    }
    case List::Points: {
        mdb_mdr_s11 r{};
        if (int rc = mdb_mdr_rd_s11_rec(x, &r, w.d.rec))
            return rc;
        *map = r.map;
        res->ref = r.obj;
        mdb_find_res_map_id(res, x->id);
        const mdb_find_d_ent *row =
            w.d.ents && w.d.chosen < w.d.ent_count ? &w.d.ents[w.d.chosen] : nullptr;
        if (!row || row->category == 1) {
            res->type = 5;
            utl_le_put16(res->data + 3, static_cast<std::uint16_t>(r.value));
        } else {
            res->type = 0x14;
            mdb_find_res_word3(res, mdb_find_d_rec(x, row));
        }
        return 0;
    }
    }
    return 1;
}

void find_idx_kind(void *list, const mdb_srch_win *h, unsigned, std::uint8_t *category,
                   std::uint8_t *subtype) {
    (void)list;
    const Win &w = *reinterpret_cast<const Win *>(h);
    const mdb_find_d_ent *row =
        w.d.ents && w.d.chosen < w.d.ent_count ? &w.d.ents[w.d.chosen] : nullptr;
    *category = row ? row->category : 0;
    *subtype = row ? row->subtype : 0;
}

// A points window stands in several type lists at once: its place is the sum over its rows, out
// of all their entries.
void point_progress(void *, const mdb_srch_win *h, unsigned, std::int32_t *pos,
                    std::int32_t *total) {
    const Win &w = *reinterpret_cast<const Win *>(h);
    if (w.head.state == MDB_WIN_DONE) {
        *pos = *total = 0;
        return;
    }
    if (!w.d.ents || w.d.ent_count == 0)
        return; // section 11 alone: the search's own counters
    std::int64_t p = 0, t = 1;
    for (std::uint32_t j = 0; j < w.d.ent_count; ++j) {
        const mdb_find_d_ent &row = w.d.ents[j];
        p += std::int64_t{row.cursor} - row.base;
        t += row.size;
    }
    *pos = static_cast<std::int32_t>(std::clamp<std::int64_t>(p, 0, INT32_MAX));
    *total = static_cast<std::int32_t>(std::clamp<std::int64_t>(t, 1, INT32_MAX));
}

mdb_mrg_list ops_of(Call &c, List list) {
    mdb_mrg_list ops{};
    ops.list = &c;
    ops.stride = sizeof(Win);
    ops.points = list == List::Points;
    ops.move = &move;
    ops.name = &find_idx_name;
    ops.build = &build;
    if (ops.points) {
        ops.kind = &find_idx_kind;
        ops.progress = &point_progress;
    }
    return ops;
}

// Places the window at the typed text (the lists without text at their first entry).
int locate(Call &c, unsigned i, const char *text) {
    Win &w = c.wins[i];
    mdb_mdr_ctx *x = c.x(i);
    switch (w.list) {
    case List::Countries:
    case List::Regions: {
        w.l.br = {};
        w.l.br.cur = kFindIdxNone;
        w.l.br.country = kFindIdxNone;
        const int rc = w.list == List::Countries ? mdb_mdr_list_first(x, &w.l.br)
                                                 : mdb_mdr_s28_item(x, &w.l.br);
        if (rc == 0) {
            w.head.pos = static_cast<std::int32_t>(w.l.br.cur);
            w.head.total =
                static_cast<std::int32_t>(x->sect[w.list == List::Countries ? 29 : 28].count);
        }
        return rc;
    }
    case List::Postal:
        return mdb_find_s_first(x, text, &w.s);
    case List::Places:
        w.b.restriction = w.scope;
        w.b.selector = w.scope_kind;
        w.b.filter_kind = 0;
        return mdb_find_b_first(x, text, &w.b, MDB_SRCH_CACHE);
    case List::Streets:
        w.c.restriction = w.scope;
        w.c.kind = w.scope_kind;
        return mdb_find_c_first(x, text, &w.c,
                                MDB_SRCH_CACHE | (w.variant == 1 ? MDB_SRCH_NO_PREFIX : 0u));
    case List::Points:
        return mdb_find_d_first(x, text, &w.d, MDB_SRCH_CACHE);
    case List::Forms:
        mdb_find_variants_free(&w.v);
        if (w.entry == kFindIdxNone)
            return 3;
        w.v.restriction = w.scope;
        w.v.kind = w.scope_kind;
        return mdb_find_street_variants(x, w.entry, &w.v, w.variant == 2);
    }
    return 1;
}

// The window array's end frees the lists of forms its windows hold.
void forms_destroy(void *block) {
    auto *wins = static_cast<Win *>(block);
    for (unsigned i = 0, n = wins[0].windows; i < n; ++i)
        if (wins[i].list == List::Forms)
            mdb_find_variants_free(&wins[i].v);
}

// The window array of the handle set, made for n windows when there is none (or one of another
// size): its windows, with *fresh when it was made now.
Win *windows(mdb_find_hdl *set, unsigned n, bool make, bool *fresh) {
    *fresh = false;
    const auto size = static_cast<std::uint32_t>(n * sizeof(Win));
    if (set->slot[2] && tsk_mem_get_size(set->slot[2]) != size) {
        if (!make)
            return nullptr;
        tsk_mhndl h = set->slot[2];
        tsk_mem_free(&h);
        set->slot[2] = 0;
    }
    if (!set->slot[2]) {
        if (!make)
            return nullptr;
        tsk_mhndl h = 0;
        if (tsk_mem_alloc(size, 0, &h) == 0)
            return nullptr;
        set->slot[2] = h;
        tsk_mem_set_destroy(h, &forms_destroy);
        *fresh = true;
    }
    auto *w = static_cast<Win *>(tsk_mem_lock(set->slot[2]));
    if (w && *fresh)
        std::memset(static_cast<void *>(w), 0, size);
    return w;
}

// The points lists' type rows: k per window, in the set's fourth slot.
mdb_find_d_ent *type_rows(mdb_find_hdl *set, unsigned n, std::uint32_t k, bool make) {
    const auto size = static_cast<std::uint32_t>(n * k * sizeof(mdb_find_d_ent));
    if (make) {
        tsk_mhndl h = set->slot[3];
        tsk_mem_free(&h);
        set->slot[3] = 0;
        if (size == 0)
            return nullptr;
        if (tsk_mem_alloc(size, 0, &h) == 0)
            return nullptr;
        set->slot[3] = h;
        auto *rows = static_cast<mdb_find_d_ent *>(tsk_mem_lock(h));
        if (rows)
            std::memset(static_cast<void *>(rows), 0, size);
        return rows;
    }
    if (!set->slot[3] || tsk_mem_get_size(set->slot[3]) < size)
        return nullptr;
    return static_cast<mdb_find_d_ent *>(tsk_mem_lock(set->slot[3]));
}

struct FirstReq {
    mdb_find_hdl *set = nullptr;
    List list = List::Countries;
    std::uint32_t flags = 0;
    const char *text = nullptr;
    unsigned typed_len = 0;
    const mdb_find_res *scope9 = nullptr;  // regions (0x16) per index
    const mdb_find_res *scope10 = nullptr; // countries (6) per index
    const mdb_find_res *scopes = nullptr;  // streets: by the key's object type
    const mdb_find_res *entries = nullptr; // forms: the street of each index
    std::uint8_t variant = 0;
    bool kinds = false;
    std::uint8_t category = 0; // points: one type row of this whole category, not the types
    std::uint32_t type_count = 0;
    const std::uint16_t *types = nullptr;
    const std::uint32_t *masks = nullptr;
};

// The type rows of each points window: one for a whole category, else one per requested type.
std::uint32_t row_count(const FirstReq &q) {
    if (q.category != 0)
        return 1;
    return q.kinds ? (q.type_count & 0xFFFF) : 0;
}

bool has_key(const mdb_find_res *keys, unsigned i) {
    return keys && keys[i].map_key != 0;
}

// The record a key of index i names (its word 3), kNone for a key of a map the index does not
// list.
std::uint32_t key_record(const mdb_mdr_ctx *x, const mdb_find_res &k) {
    std::uint32_t number = 0;
    return mdb_mdr_map_find(x, k.map_key, &number) == 0 ? utl_le_u32(k.data + 3) : kFindIdxNone;
}

// The scope of index i: record and kind, kNone without. A key of a map the index does not list
// is no scope of it.
void scope_of(const FirstReq &q, const mdb_mdr_ctx *x, unsigned i, std::uint32_t *record,
              std::uint32_t *find_idx_kind) {
    *record = kFindIdxNone;
    *find_idx_kind = 0;
    auto word3 = [x](const mdb_find_res &k) { return key_record(x, k); };
    if (q.list == List::Streets || q.list == List::Forms) {
        if (!has_key(q.scopes, i))
            return;
        const mdb_find_res &k = q.scopes[i];
        if ((k.type == 4 || k.type == 6 || k.type == 0x16) && (*record = word3(k)) != kFindIdxNone)
            *find_idx_kind = k.type == 4   ? MDB_SRCH_PLACE
                             : k.type == 6 ? MDB_SRCH_COUNTRY
                                           : MDB_SRCH_REGION;
        return;
    }
    if (has_key(q.scope9, i)) {
        *record = word3(q.scope9[i]);
        *find_idx_kind = MDB_SRCH_REGION;
    } else if (has_key(q.scope10, i)) {
        *record = word3(q.scope10[i]);
        *find_idx_kind = MDB_SRCH_COUNTRY;
    }
    if (*record == kFindIdxNone)
        *find_idx_kind = 0;
}

bool scoped_find(const FirstReq &q, unsigned n) {
    for (unsigned i = 0; i < n; ++i)
        if (has_key(q.scope9, i) || has_key(q.scope10, i) || has_key(q.scopes, i))
            return true;
    return false;
}

int first_search(const FirstReq &q, mdb_find_res *results, mdb_find_env *env) {
    mdb_find_hdl *set = q.set;
    const unsigned n = env->n;
    if (!set || set->magic != MDB_HDL_MAGIC || n == 0 || !env->idx) {
        mdb_mrg_clear(n, results, set && set->magic == MDB_HDL_MAGIC ? &set->anchor : nullptr);
        return 1;
    }
    bool fresh = false;
    Call c{env, windows(set, n, true, &fresh), n, kName, {}, {}, nullptr};
    (void)fresh;
    if (!c.wins) {
        mdb_mrg_clear(n, results, &set->anchor);
        return 1;
    }
    c.size = buffer_size(q.list, q.variant);
    c.names.assign(std::size_t{n} * c.size, '\0');
    if (q.list == List::Places)
        c.scratch.assign(std::size_t{n} * 2 * kName, '\0');
    if (q.list == List::Points) {
        const std::uint32_t k = row_count(q);
        c.rows = type_rows(set, n, k, true);
        for (unsigned i = 0; i < n; ++i) {
            c.wins[i].d.ent_count = c.rows ? k : 0;
            for (std::uint32_t j = 0; c.rows && j < k; ++j) {
                mdb_find_d_ent &row = c.rows[std::size_t{i} * k + j];
                row = mdb_find_d_ent{};
                row.category =
                    q.category != 0 ? q.category : mdb_obj_type_cat(q.types ? q.types[j] : 0, 2);
                row.mask = q.masks && q.category == 0 ? q.masks[j] : 0;
                row.type = 0xFFFF;
            }
        }
    }
    const mdb_srt_ctx *coll = mdb_mrg_coll(env->idx, n);
    char typed[kName];
    const unsigned len = mdb_find_typed(q.text, q.typed_len, typed);
    const unsigned chars = mdb_srt_strlen(coll, typed, nullptr);
    // Every window is located at the typed text on every call, whatever the mode bits say:
    // keeping the place of a window whose name no longer begins with the text showed, after one
    // more letter, a name that does not begin with it. The searches place their windows at the
    // text itself (their own browsing modes would pass over the names the text begins).
    const std::uint32_t flags = q.flags & ~MDB_SRCH_MODE;
    const bool scoped = scoped_find(q, n);
    const bool texted =
        q.list != List::Countries && q.list != List::Regions && q.list != List::Forms;
    const mdb_mrg_list ops = ops_of(c, q.list);

    const char *best = nullptr;
    std::uint32_t mask = 0;
    for (unsigned i = 0; i < n; ++i) {
        Win &w = c.wins[i];
        if (w.list != q.list || w.head.name_size == 0) {
            if (w.list == List::Forms && w.head.name_size != 0)
                mdb_find_variants_free(&w.v);
            std::memset(static_cast<void *>(&w), 0, sizeof w);
            w.list = q.list;
            if (q.list == List::Points)
                w.d.ent_count = c.rows ? row_count(q) : 0;
        }
        w.windows = static_cast<std::uint8_t>(n);
        w.variant = q.variant;
        w.entry = has_key(q.entries, i) ? key_record(c.x(i), q.entries[i]) : kFindIdxNone;
        w.kinds = q.kinds ? 1 : 0;
        bind(c, i);
        char *buf = c.buf(i);
        w.head.name = i + 1;
        w.head.flags = flags;
        w.head.prefix = static_cast<std::uint8_t>(len + 1);
        w.head.state = MDB_WIN_FWD;
        scope_of(q, c.x(i), i, &w.scope, &w.scope_kind);
        if (scoped && w.scope == kFindIdxNone) {
            w.head.state = MDB_WIN_DONE;
            w.head.pos = w.head.total = 0;
            continue;
        }
        int st = locate(c, i, typed);
        if (st == 0)
            st = find_idx_name(&c, &w.head, i, buf, c.size);
        if (st == 0 && chars > 0 && texted && mdb_mrg_skip(coll, &w.head, buf, typed, true))
            continue; // it sorts before the text: left for the second pass
        mdb_mrg_add(coll, &w.head, buf, &best, i, &mask, st, true, c.second());
    }
    if (mask == 0) {
        // Nothing at or after the text: the last name of the list.
        for (unsigned i = 0; i < n; ++i) {
            Win &w = c.wins[i];
            if (scoped && w.scope == kFindIdxNone)
                continue;
            mdb_mrg_add(coll, &w.head, c.buf(i), &best, i, &mask, 0, false,
                        c.second() && q.list == List::Streets);
        }
    }
    if (q.kinds && mask != 0)
        mdb_mrg_kind(&ops, c.wins, n, &mask, false);
    const int rc = mdb_mrg_write(mask, &ops, c.wins, set, results, n, env->idx);
    tsk_mem_check(set->slot[2]);
    if (rc != 0)
        mdb_mrg_clear(n, results, &set->anchor);
    return rc;
}

// The ends of a window's list.
int to_end(Call &c, unsigned i, bool last) {
    Win &w = c.wins[i];
    mdb_mdr_ctx *x = c.x(i);
    switch (w.list) {
    case List::Countries:
    case List::Regions: {
        const bool countries = w.list == List::Countries;
        if (!last)
            return locate(c, i, "");
        int rc = locate(c, i, "");
        while (rc == 0) {
            const mdb_mdr_browse keep = w.l.br;
            if ((countries ? mdb_mdr_list_next(x, &w.l.br) : mdb_mdr_s28_next(x, &w.l.br)) != 0) {
                w.l.br = keep;
                break;
            }
        }
        if (rc == 0)
            w.head.pos = static_cast<std::int32_t>(w.l.br.cur);
        return rc;
    }
    default: {
        // The searches place a window at the start of the list on the empty text, and at its end
        // on a text that sorts after every name.
        const std::uint32_t flags = w.head.flags;
        const std::uint8_t prefix = w.head.prefix;
        w.head.flags = MDB_SRCH_FIRST;
        w.head.prefix = last ? 2 : 1;
        const int rc = locate(c, i, last ? "\xFF" : "");
        w.head.flags = flags;
        w.head.prefix = prefix;
        if (rc != 0 || !last)
            return rc;
        // On the last entry: the search may stand on a name before the end when every name sorts
        // before the text's place.
        for (;;) {
            Win keep = w;
            if (move(&c, &w.head, i, false) != 0) {
                w = keep;
                break;
            }
            (void)find_idx_name(&c, &w.head, i, c.buf(i), c.size);
        }
        return 0;
    }
    }
}

int step_list(void *request, mdb_find_res *results, mdb_find_env *env) {
    auto *r = static_cast<mdb_find_step_req *>(request);
    auto *set = reinterpret_cast<mdb_find_hdl *>(r ? r->anchor : nullptr);
    const unsigned n = env->n;
    if (!set || set->magic != MDB_HDL_MAGIC || n == 0 || !env->idx)
        return 1;
    bool fresh = false;
    Call c{env, windows(set, n, false, &fresh), n, kName, {}, {}, nullptr};
    if (!c.wins)
        return 1;
    const List list = c.wins[0].list;
    // The forms of a street have no first and last of their own.
    if (list == List::Forms && (r->step == MDB_STEP_FIRST || r->step == MDB_STEP_LAST))
        return 1;
    if (list == List::Points)
        c.rows = type_rows(set, n, c.wins[0].d.ent_count, false);
    c.size = buffer_size(list, c.wins[0].variant);
    c.names.assign(std::size_t{n} * c.size, '\0');
    if (list == List::Places)
        c.scratch.assign(std::size_t{n} * 2 * kName, '\0');
    const mdb_srt_ctx *coll = mdb_mrg_coll(env->idx, n);
    const mdb_mrg_list ops = ops_of(c, list);
    const std::int32_t s = r->step;
    std::int32_t moved = 0;
    std::uint32_t mask = 0;
    int st = 0;
    if (s == MDB_STEP_FIRST || s == MDB_STEP_LAST) {
        const bool last = s == MDB_STEP_LAST;
        const char *best = nullptr;
        for (unsigned i = 0; i < n; ++i) {
            Win &w = c.wins[i];
            bind(c, i);
            if (w.head.state == MDB_WIN_DONE)
                continue;
            w.head.name = i + 1;
            w.head.state = last ? MDB_WIN_BACK : MDB_WIN_FWD;
            const Win keep = w;
            if (to_end(c, i, last) != 0) {
                w = keep;
                bind(c, i);
            }
            const int rc = find_idx_name(&c, &w.head, i, c.buf(i), c.size);
            mdb_mrg_add(coll, &w.head, c.buf(i), &best, i, &mask, rc, !last, c.second());
        }
    } else {
        std::vector<char> current(c.size, '\0');
        std::uint32_t taken = 0;
        for (unsigned i = 0; i < n; ++i) {
            Win &w = c.wins[i];
            bind(c, i);
            if (w.head.state == MDB_WIN_DONE)
                continue;
            if (find_idx_name(&c, &w.head, i, c.buf(i), c.size) != 0) {
                // A window whose name cannot be read takes no part in this call.
                w.head.state = MDB_WIN_DONE;
                continue;
            }
            if (w.head.name == 0) {
                taken |= 1u << (i & 31);
                std::memcpy(current.data(), c.buf(i), c.size);
            }
        }
        mask = taken;
        if (taken != 0) {
            const std::int32_t d = s >= 1 ? 1 : -1;
            std::uint32_t kept = mask;
            Win copy{};
            while (moved != s && st == 0) {
                kept = mask;
                st = mdb_mrg_walk(coll, &ops, c.wins, n, d < 0, &copy, c.names.data(), c.size,
                                  current.data(), &mask);
                moved += d;
            }
            if (st != 0) {
                // No further name that way: the list stays on the last name reached.
                moved -= d;
                mask = kept;
                st = 0;
                for (unsigned i = 0; i < n; ++i)
                    if (mask & (1u << (i & 31)))
                        c.wins[i].head.name = 0;
            }
        }
    }
    if (r->moved)
        *r->moved = static_cast<std::uint32_t>(moved);
    st = mdb_mrg_write(mask, &ops, c.wins, set, results, n, env->idx);
    if (st != 0)
        mdb_mrg_clear(n, results, &set->anchor);
    tsk_mem_check(set->slot[2]);
    return st;
}

} // namespace

namespace {

FirstReq find_idx_first_of(void *request, List list) {
    FirstReq q;
    // Word 0 of every first find is the caller's list record, which begins with the handle set.
    auto *rec = *static_cast<mdb_find_list **>(request);
    q.set = rec ? &rec->set : nullptr;
    q.list = list;
    return q;
}

template <class R> FirstReq typed_of(void *request, List list) {
    FirstReq q = find_idx_first_of(request, list);
    const auto *r = static_cast<const R *>(request);
    q.flags = r->flags;
    q.text = r->text;
    q.typed_len = r->typed_len;
    return q;
}

} // namespace

int mdb_find_x03(void *request, mdb_find_res *results, mdb_find_env *env) {
    FirstReq q = typed_of<mdb_find_req03>(request, List::Places);
    q.scope9 = static_cast<mdb_find_req03 *>(request)->regions;
    q.scope10 = static_cast<mdb_find_req03 *>(request)->countries;
    return first_search(q, results, env);
}

int mdb_find_x0a(void *request, mdb_find_res *results, mdb_find_env *env) {
    return first_search(typed_of<mdb_find_text_req>(request, List::Postal), results, env);
}

int mdb_find_x0f(void *request, mdb_find_res *results, mdb_find_env *env) {
    auto *r = static_cast<mdb_find_req0f *>(request);
    FirstReq q = typed_of<mdb_find_req0f>(request, List::Streets);
    if (r->variant > 3) {
        mdb_mrg_clear(env->n, results,
                      q.set && q.set->magic == MDB_HDL_MAGIC ? &q.set->anchor : nullptr);
        return 1;
    }
    if (r->variant > 1) {
        // The forms of the streets the entries name: the typed text takes no part.
        q.list = List::Forms;
        q.entries = r->entries;
    }
    q.scopes = r->scopes;
    q.variant = r->variant;
    return first_search(q, results, env);
}

int mdb_find_x0b(void *request, mdb_find_res *results, mdb_find_env *env) {
    // The places among the points: the one category whose results are cities (object type 5).
    // The request is that of the cities by name in one map (code 0xb).
    FirstReq q = typed_of<mdb_find_req0b>(request, List::Points);
    q.category = 1;
    return first_search(q, results, env);
}

int mdb_find_x0c(void *request, mdb_find_res *results, mdb_find_env *env) {
    auto *r = static_cast<mdb_find_type_req *>(request);
    FirstReq q = typed_of<mdb_find_type_req>(request, List::Points);
    q.kinds = r->types != nullptr;
    q.type_count = r->type_count;
    q.types = r->types;
    q.masks = r->masks;
    return first_search(q, results, env);
}

int mdb_find_x04(void *request, mdb_find_res *results, mdb_find_env *env) {
    return first_search(find_idx_first_of(request, List::Countries), results, env);
}

int mdb_find_x0e(void *request, mdb_find_res *results, mdb_find_env *env) {
    return first_search(find_idx_first_of(request, List::Regions), results, env);
}

int mdb_find_xin_t04(void *request, mdb_find_res *results, mdb_find_env *env) {
    return step_list(request, results, env);
}
int mdb_find_xin_t06(void *request, mdb_find_res *results, mdb_find_env *env) {
    return step_list(request, results, env);
}
int mdb_find_xin_t11(void *request, mdb_find_res *results, mdb_find_env *env) {
    return step_list(request, results, env);
}
int mdb_find_xin_t14(void *request, mdb_find_res *results, mdb_find_env *env) {
    return step_list(request, results, env);
}
int mdb_find_xin_t16(void *request, mdb_find_res *results, mdb_find_env *env) {
    return step_list(request, results, env);
}
int mdb_find_xin_t17(void *request, mdb_find_res *results, mdb_find_env *env) {
    return step_list(request, results, env);
}
