// The feature tables of a page: its table copy, the type filters that the render pass and the
// nearest search hand the map iterators, and the styles and labels of a type at a detail class.

#include "BMP/bmp.h"
#include "MDB/mdb_rgn.h"
#include "MDB/mdb_smbl.h"
#include "MPM/mpm_int.h"
#include "MPM/res/ftr_fixed.h"

namespace {

// Picks the feature rows that apply to a page and turns them into what drawing and searching need:
// filters on the map iterators, styles and label records. Lookups start from the page's table
// copy, chosen by ftr_set, and style lookups fall back to entry 0 when no row matches. Filters
// live in static storage, one slot per page, and the map iterators point into it.
// mpm_ftr_page_init has to run before mpm_ftr_filter, which relies on the counts taken there.
constexpr const char *kMdbFtrFile = "MPM/mpm_mdb_ftr";

// A page's filter lists (one kind at a time) and its counts per kind.
struct PageFilters {
    // Shared by the three kinds: building a list for lines overwrites the one built for points, so
    // a filter holds only until the next list is built for the same page.
    std::uint16_t types[MPM_FTR_MAX_ROWS];
    std::uint32_t masks[MPM_FTR_MAX_ROWS];
    mdb_type_filt filt[3];
    mpm_ftr_counts counts[3];
};
PageFilters g_pf[MPM_PAGES];

unsigned copy_of(const mpm_page *p) {
    // A set beyond the copies reads copy 0 instead of running past the tables.
    return p->ftr_set < MPM_FTR_COPIES ? p->ftr_set : 0;
}

PageFilters &filters_of(const mpm_page *p) {
    return g_pf[p->id < MPM_PAGES ? p->id : 0];
}

// The map context's kind of each table kind.
constexpr mdb_kind kMdbKind[3] = {MDB_AREAS, MDB_LINES, MDB_POINTS};

void install(mpm_page *p, mpm_ftr_kind kind, const mpm_ftr_list &list) {
    // The filter must outlive this call, because the iterator keeps its address and not a copy.
    mdb_type_filt &f = filters_of(p).filt[kind];
    f.types = list.types;
    f.count = list.count;
    f.masks = list.masks;
    // Mode 0 goes with a list of types to leave out, mode 1 with a list of types to take.
    f.mode = list.exclude ? 0 : 1;
    p->map_ctx.iter[kMdbKind[kind]].type_filter = &f;
}

} // namespace

const mpm_ftr_table *mpm_ftr_table_of(const mpm_page *p, mpm_ftr_kind kind) {
    return &mpm_ftr_tables[kind][copy_of(p)];
}

// A row flagged ALWAYS is found even while the page hides it; one flagged NEAREST only while
// mpm_ftr_visible accepts it.
bool mpm_ftr_searchable(const mpm_page *p, const mpm_ftr_table *t, const mpm_ftr_row &r) {
    const std::uint8_t k = mpm_ftr_label_flags(t, r);
    return (k & MPM_LBL_ALWAYS) != 0 || ((k & MPM_LBL_NEAREST) != 0 && mpm_ftr_visible(p, r));
}

bool mpm_ftr_visible(const mpm_page *p, const mpm_ftr_row &row) {
    if (!mpm_cat_shown(p, row.category))
        return false;
    // Category 50 needs no labels; the others also need labels switched on and a label mode of 0
    // or more.
    return (p->labels_on && p->label_mode >= 0) || row.category == 50;
}

// Ties the page to the table copy of its own id and counts that copy's rows. The counts belong to
// this copy: changing ftr_set without counting again would pair one table with another's counts.
void mpm_ftr_page_init(mpm_page *p) {
    const unsigned copy = p->id < MPM_PAGES ? p->id : 0;
    PageFilters &pf = g_pf[copy];
    p->type_list = pf.types;
    p->mask_list = pf.masks;
    p->ftr_set = static_cast<std::uint8_t>(copy);
    mpm_feat_enable_reset(p);
    for (unsigned k = 0; k < MPM_FTR_KINDS; ++k)
        pf.counts[k] = mpm_ftr_count(&mpm_ftr_tables[k][copy]);
}

// The request packs three choices. 0 to 5 ask for the search's single list, 6 to 11 for one list
// per group; within each six, every two numbers are a kind, and the even one starts afresh while
// the odd one goes on from *group. So 4 is points, search, afresh (4 % 6 / 2 = 2), and 9 is lines,
// groups, continued (9 % 6 / 2 = 1).
bool mpm_ftr_filter(unsigned request, mpm_page *p, std::int8_t *group) {
    if (request > 11)
        tsk_assert_fail(kMdbFtrFile, 702);
    const auto kind = static_cast<mpm_ftr_kind>((request % 6) / 2);
    const mpm_ftr_table *t = mpm_ftr_table_of(p, kind);
    PageFilters &pf = filters_of(p);
    const mpm_ftr_counts &counts = pf.counts[kind];
    mpm_ftr_list list{pf.types, pf.masks, 0, false};
    const bool fresh = request % 2 == 0;
    if (request >= 6) {
        if (fresh)
            *group = 0;
        // *group is moved on before the list is built, so the next odd request resumes at the
        // following group; after group 3 it holds 4 and the loop does not run.
        for (int g = *group; g <= 3; ++g) {
            *group = static_cast<std::int8_t>(g + 1);
            if (counts.group[g] == 0)
                continue;
            mpm_ftr_group_list(
                t, static_cast<unsigned>(g), counts.group[g],
                [p](const mpm_ftr_row &r) { return mpm_ftr_visible(p, r); }, &list);
            install(p, kind, list);
            // An empty exclude list still lets types through, an empty include list lets none, so
            // only the latter moves on to the next group.
            if (list.exclude || list.count > 0)
                return true;
        }
        return false;
    }
    // The search has a single list: 3 marks it as still to be given and -1 as given, which makes
    // an odd request after it return false.
    if (fresh)
        *group = 3;
    if (*group < 0)
        return false;
    *group = -1;
    if (counts.labelled == 0)
        return false;
    // The flag is true when more than half of the rows are labelled: of 10 rows, 6 give true and 5
    // give false.
    mpm_ftr_detail::build_list(
        t, counts.labelled > t->row_count / 2u,
        [p, t](const mpm_ftr_row &r) { return mpm_ftr_searchable(p, t, r); }, &list);
    install(p, kind, list);
    return true;
}

bool mpm_ftr_area_style(const mpm_page *p, const mpm_marine_attr *attr, std::uint16_t type,
                        std::uint8_t subtype, unsigned detail, mpm_area_style *out) {
    const mpm_ftr_table *t = mpm_ftr_table_of(p, MPM_FTR_AREAS);
    const auto *styles = static_cast<const mpm_area_style *>(t->styles);
    // Type 0x4B bypasses the rows: a field of the base map chooses style 15 or 0, whatever the
    // subtype and detail.
    if (type == 0x4B) {
        *out = styles[mdb_prod_fld_get(p->base_map, 15, 1) ? 15 : 0];
        mpm_area_override(out, attr);
        return true;
    }
    const mpm_ftr_row *row = mpm_ftr_row_of(t, type, subtype);
    // An unmatched type still gets a usable style, without the attribute override; false tells the
    // caller so.
    if (row == nullptr) {
        *out = styles[0];
        return false;
    }
    const unsigned i = mpm_ftr_style_index(t, row, detail);
    *out = styles[i < t->style_count ? i : 0];
    mpm_area_override(out, attr);
    return true;
}

bool mpm_ftr_line_style(const mpm_page *p, const mpm_marine_attr *attr, std::uint16_t type,
                        std::uint8_t subtype, unsigned detail, mpm_line_override *rec,
                        const mpm_line_style **out) {
    const mpm_ftr_table *t = mpm_ftr_table_of(p, MPM_FTR_LINES);
    const auto *styles = static_cast<const mpm_line_style *>(t->styles);
    const mpm_ftr_row *row = mpm_ftr_row_of(t, type, subtype);
    // *out points into the shared table here, not at a copy as with area styles.
    if (row == nullptr) {
        *out = &styles[0];
        return false;
    }
    const unsigned i = mpm_ftr_style_index(t, row, detail);
    *out = mpm_line_restyle(t, &styles[i < t->style_count ? i : 0], attr, rec);
    return true;
}

bool mpm_ftr_point_style(const mpm_page *p, const mpm_marine_attr *attr, std::uint16_t type,
                         std::uint8_t subtype, unsigned detail, mpm_point_style *out) {
    const mpm_ftr_table *t = mpm_ftr_table_of(p, MPM_FTR_POINTS);
    const auto *styles = static_cast<const std::uint16_t *>(t->styles);
    const mpm_ftr_row *row = mpm_ftr_row_of(t, type, subtype);
    // Style 0 also serves a type without a row, and goes through the marker test below like the
    // others.
    std::uint16_t bitmap = styles[0];
    if (row != nullptr) {
        const unsigned i = mpm_ftr_style_index(t, row, detail);
        bitmap = styles[i < t->style_count ? i : 0];
    }
    out->cmap = nullptr;
    // MPM_POINT_OWN is a marker and no bitmap number: the symbol is looked up by type and subtype
    // instead.
    if (bitmap == MPM_POINT_OWN) {
        bitmap = mdb_typ_symbol(18, type, subtype, nullptr);
        // On true, cmap stays null and inline_map applies; otherwise the bitmap's own colours are
        // used.
        if (!mpm_point_colors(bitmap, p->colour_mode, type, subtype, attr, out->inline_map))
            out->cmap = bmp_get_info(bitmap);
    } else {
        out->cmap = bmp_get_info(bitmap);
    }
    out->bitmap = bitmap;
    return row != nullptr;
}

bool mpm_ftr_label_get(const mpm_page *p, mpm_ftr_kind kind, std::uint16_t type,
                       std::uint8_t subtype, unsigned detail, mpm_ftr_label *out) {
    const mpm_ftr_table *t = mpm_ftr_table_of(p, kind);
    const mpm_ftr_row *row = mpm_ftr_row_of(t, type, subtype);
    if (row == nullptr) {
        *out = t->labels[0];
        return false;
    }
    *out = mpm_ftr_label_of(t, row, detail);
    return true;
}

unsigned mpm_ftr_group(const mpm_page *p, mpm_ftr_kind kind, std::uint16_t type,
                       std::uint8_t subtype) {
    // A type without a row counts as group 0.
    const mpm_ftr_row *row = mpm_ftr_row_of(mpm_ftr_table_of(p, kind), type, subtype);
    return row != nullptr ? mpm_ftr_group(*row) : 0;
}

unsigned mpm_ftr_line_cat(const mpm_page *p, std::uint16_t type, std::uint8_t subtype) {
    const mpm_ftr_row *row = mpm_ftr_row_of(mpm_ftr_table_of(p, MPM_FTR_LINES), type, subtype);
    return row != nullptr ? row->category : MPM_CAT_NEVER;
}

const mpm_area_style *mpm_ftr_area_style_at(const mpm_page *p, unsigned index) {
    const mpm_ftr_table *t = mpm_ftr_table_of(p, MPM_FTR_AREAS);
    return &static_cast<const mpm_area_style *>(t->styles)[index < t->style_count ? index : 0];
}

const mpm_line_style *mpm_ftr_line_style_at(const mpm_page *p, unsigned index) {
    const mpm_ftr_table *t = mpm_ftr_table_of(p, MPM_FTR_LINES);
    return &static_cast<const mpm_line_style *>(t->styles)[index < t->style_count ? index : 0];
}

// The style is copied so that the colour can be changed without touching the table. Colours 0 to
// 15 become 94 to 109, greater ones 56.
void mpm_ftr_track_style(const mpm_page *p, std::uint8_t track, unsigned colour,
                         mpm_line_style *out) {
    *out = *mpm_ftr_line_style_at(p, track == 25 ? MPM_LS_TRACK_ACTIVE : MPM_LS_TRACK);
    out->color = static_cast<std::uint8_t>(colour <= 15 ? 94 + colour : 56);
}

mpm_shield mpm_ftr_shield(unsigned code, unsigned size) {
    if (code > 6)
        tsk_assert_fail(kMdbFtrFile, 811);
    // The first entry whose bound reaches the size wins, so the entries must stand in order of
    // rising upper; a size above them all takes the fourth. With bounds 2, 4, 6 and 8, a size of 5
    // would take the third.
    for (const mpm_shield &s : mpm_ftr_shields[code])
        if (s.upper >= size)
            return s;
    return mpm_ftr_shields[code][3];
}
