// Index records turned into names (read from the labels of the map each record points into), and
// the browses of a product's country and region lists.

#include "MDB/mdb_mdr.h"

#include "MDB/mdb_lbl.h"

#include <cstring>

namespace {

constexpr std::uint32_t kLabelMask = 0x3FFFFF; // the top bits of a label reference are flags

constexpr char kShownMark = 0x1E;  // a separator shown as a space
constexpr char kHiddenMark = 0x1B; // a separator not shown

// Makes map m's labels readable for the context: through the product's label slots, or (without
// them) with the whole map opened in the map context for the read. The find to close it by, or
// null when the map cannot be read.
mdb_lbl_find *map_labels(mdb_mdr_ctx *ctx, std::uint32_t m, mdb_lbl_find &none) {
    none = {ctx->map_ctx, ctx, 0, nullptr, 0, false};
    mdb_lbl_find *f = ctx->slots ? ctx->slots : &none;
    if (!f->ctx || mdb_mdr_map_lbl_open(f, m, f == &none) != 0)
        return nullptr;
    return f;
}

// The label of map m at reference r.
int label_of(mdb_mdr_ctx *ctx, std::uint32_t m, std::uint32_t r, char *out, unsigned size,
             std::uint32_t options) {
    mdb_lbl_find none;
    mdb_lbl_find *f = map_labels(ctx, m, none);
    if (!f)
        return 1;
    mdb_lbl_ref ref = r & kLabelMask;
    const int rc = mdb_obj_lbl_get(f->ctx, &ref, MDB_LBL_REF, out, size, options);
    mdb_mdr_map_lbl_close(f);
    return rc == 0 ? 0 : 1;
}

// The label reference of map m's label-index record number.
int index_label(mdb_mdr_ctx *ctx, std::uint32_t m, std::uint32_t number, std::uint32_t *ref) {
    mdb_lbl_find none;
    mdb_lbl_find *f = map_labels(ctx, m, none);
    if (!f)
        return 1;
    mdb_lbl_ref r = 0;
    const int rc = mdb_lbl_idx_ref(f->ctx, number, &r);
    mdb_mdr_map_lbl_close(f);
    *ref = r;
    return rc == 0 ? 0 : 1;
}

} // namespace

int mdb_lbl_name_part(char *name, unsigned count, std::uint32_t options) {
    const std::size_t len = std::strlen(name);
    if ((options & MDB_LBL_O_ABBR) && count > 0) {
        if (count > len)
            return 1;
        std::memmove(name, name + count, len - count + 1);
        return 0;
    }
    if (!(options & MDB_LBL_O_SHIELD_END))
        return 0;
    std::size_t start = 0, end = len;
    for (std::size_t i = 0; i < len; ++i) {
        if (name[i] == kShownMark) {
            name[i] = ' ';
            start = i + 1;
            break;
        }
        if (name[i] == kHiddenMark) {
            std::memmove(name + i, name + i + 1, len - i);
            start = i;
            --end;
            break;
        }
    }
    if (start + count > end)
        return 1;
    name[start + count] = '\0';
    return 0;
}

int mdb_mdr_rec_name(mdb_mdr_ctx *ctx, const void *record, unsigned kind, char *out, unsigned size,
                     std::uint32_t options) {
    if (!ctx || !record || !out || size == 0)
        return 1;
    std::uint32_t map = 0, ref = 0;
    const mdb_mdr_street *street = nullptr;
    switch (kind) {
    case MDB_MDR_K_S11: {
        mdb_mdr_s11 p{};
        if (mdb_mdr_rd_s11_rec(ctx, &p, *static_cast<const std::uint32_t *>(record)) != 0)
            return 1;
        map = p.map;
        ref = p.label;
        break;
    }
    case MDB_MDR_K_POINT: {
        const auto *p = static_cast<const mdb_mdr_s11 *>(record);
        map = p->map;
        ref = p->label;
        break;
    }
    case MDB_MDR_K_STREET:
    case MDB_MDR_K_PART:
        street = static_cast<const mdb_mdr_street *>(record);
        map = street->map;
        ref = street->label;
        break;
    case MDB_MDR_K_INDEX: {
        const auto *w = static_cast<const std::uint32_t *>(record);
        map = w[0];
        if (index_label(ctx, map, w[1], &ref) != 0)
            return 1;
        break;
    }
    case MDB_MDR_K_LABEL: {
        const auto *w = static_cast<const std::uint32_t *>(record);
        map = w[0];
        ref = w[1];
        break;
    }
    case MDB_MDR_K_REGION: {
        mdb_mdr_s23 r{};
        if (mdb_mdr_rd_s23_rec(ctx, &r, *static_cast<const std::uint32_t *>(record)) != 0)
            return 1;
        map = r.map;
        ref = r.label;
        break;
    }
    case MDB_MDR_K_COUNTRY: {
        mdb_mdr_s24 c{};
        if (mdb_mdr_rd_s24_rec(ctx, &c, *static_cast<const std::uint32_t *>(record)) != 0)
            return 1;
        map = c.map;
        ref = c.label;
        break;
    }
    default:
        return 1;
    }
    if (int rc = label_of(ctx, map, ref, out, size, options))
        return rc;
    if (kind == MDB_MDR_K_PART)
        return mdb_lbl_name_part(out, street->parts, options);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// The country list (section 29)

namespace {

int list_at(const mdb_mdr_ctx *ctx, mdb_mdr_browse *b, std::uint32_t n) {
    mdb_mdr_s29 r{};
    if (int rc = mdb_mdr_rd_s29_rec(ctx, &r, n))
        return rc;
    b->cur = n;
    return 0;
}

} // namespace

int mdb_mdr_list_first(const mdb_mdr_ctx *ctx, mdb_mdr_browse *b) {
    return list_at(ctx, b, 1);
}

int mdb_mdr_list_next(const mdb_mdr_ctx *ctx, mdb_mdr_browse *b) {
    if (b->cur >= ctx->sect[29].count)
        return 3;
    return list_at(ctx, b, b->cur + 1);
}

int mdb_mdr_list_prev(const mdb_mdr_ctx *ctx, mdb_mdr_browse *b) {
    if (b->cur <= 1 || b->cur - 1 > ctx->sect[29].count)
        return 3;
    return list_at(ctx, b, b->cur - 1);
}

// ---------------------------------------------------------------------------------------------
// The region list (section 28), whole or of one country

namespace {

bool mdr_rec_restricted(const mdb_mdr_ctx *ctx, const mdb_mdr_browse *b) {
    return b->country != 0 && b->country != 0xFFFFFFFF && ctx->sect[26].count > 0;
}

// The section-28 record that section-26 record n lists: 0, or 1 when it lies past section 28.
int listed_region(const mdb_mdr_ctx *ctx, std::uint32_t n, std::uint32_t *v) {
    if (int rc = mdb_mdr_rd_s26_rec(ctx, n, v))
        return rc;
    return *v == 0 || *v > ctx->sect[28].count ? 1 : 0;
}

} // namespace

int mdb_mdr_s28_item(const mdb_mdr_ctx *ctx, mdb_mdr_browse *b) {
    std::uint32_t v = 1;
    if (mdr_rec_restricted(ctx, b)) {
        mdb_mdr_s29 c{};
        if (int rc = mdb_mdr_rd_s29_rec(ctx, &c, b->country))
            return rc;
        const std::uint32_t regions = ctx->sect[26].count;
        if (c.s26 == 0)
            return 3;
        if (c.s26 > regions)
            return 1;
        // The list ends where the next country's that has one begins.
        std::uint32_t last = regions;
        for (std::uint32_t n = b->country + 1; n <= ctx->sect[29].count; ++n) {
            mdb_mdr_s29 next{};
            if (int rc = mdb_mdr_rd_s29_rec(ctx, &next, n))
                return rc;
            if (next.s26 != 0) {
                last = next.s26 - 1;
                break;
            }
        }
        if (last < c.s26 || last > regions)
            return 3;
        if (int rc = listed_region(ctx, c.s26, &v))
            return rc;
        b->s26_first = b->s26_cur = c.s26;
        b->s26_last = last;
    }
    mdb_mdr_s28 r{};
    if (int rc = mdb_mdr_rd_s28_rec(ctx, &r, v))
        return rc;
    b->cur = v;
    return 0;
}

namespace {

int s28_step(const mdb_mdr_ctx *ctx, mdb_mdr_browse *b, int d) {
    if (mdr_rec_restricted(ctx, b)) {
        const std::uint32_t n = b->s26_cur + static_cast<std::uint32_t>(d);
        if (b->s26_cur == 0 || n < b->s26_first || n > b->s26_last)
            return 3;
        std::uint32_t v = 0;
        if (int rc = listed_region(ctx, n, &v))
            return rc;
        b->s26_cur = n;
        b->cur = v;
        return 0;
    }
    const std::uint32_t n = b->cur + static_cast<std::uint32_t>(d);
    if (n < 1 || n > ctx->sect[28].count)
        return 3;
    b->cur = n;
    return 0;
}

} // namespace

int mdb_mdr_s28_next(const mdb_mdr_ctx *ctx, mdb_mdr_browse *b) {
    return s28_step(ctx, b, 1);
}

int mdb_mdr_s28_prev(const mdb_mdr_ctx *ctx, mdb_mdr_browse *b) {
    return s28_step(ctx, b, -1);
}
