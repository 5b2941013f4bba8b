// The walks over a feature table (included by MPM/mpm_ftr.h).
#pragma once

template <class F> void mpm_ftr_walk(const mpm_ftr_table *t, F &&f) {
    for (unsigned i = 0; i < t->row_count; ++i) {
        const mpm_ftr_row &row = t->rows[i];
        const std::uint16_t type = mpm_ftr_type_of(t, i);
        if (mpm_ftr_style_sel(row) != MPM_FTR_SEL_GROUP) {
            if (!f(type, std::uint8_t{0xFF}, row, true))
                return;
            continue;
        }
        const mpm_ftr_subgroup &g = t->subgroups[row.style];
        for (std::int32_t s = 0; s < g.count; ++s)
            if (!f(type, static_cast<std::uint8_t>(s), g.rows[s], s + 1 == g.count))
                return;
    }
}

namespace mpm_ftr_detail {

// Per type, the masks of the subtypes that pass `in(row)` and of those that do not; a type
// without subtypes is all or none.
template <class In, class Add> void split_masks(const mpm_ftr_table *t, In &&in, Add &&add) {
    std::uint32_t mask_in = 0, mask_out = 0;
    mpm_ftr_walk(t, [&](std::uint16_t type, std::uint8_t sub, const mpm_ftr_row &row, bool last) {
        const bool pass = in(row);
        if (sub == 0xFF) {
            mask_in = pass ? 0xFFFFFFFFu : 0;
            mask_out = pass ? 0 : 0xFFFFFFFFu;
        } else {
            (pass ? mask_in : mask_out) |= 1u << (sub & 31);
            // Subtypes past the group have no row: excluded with the others, but a type whose
            // subtypes all pass is not listed at all.
            if (last && mask_out != 0 && sub < 31)
                mask_out |= ~((2u << sub) - 1);
        }
        if (last) {
            add(type, mask_in, mask_out);
            mask_in = mask_out = 0;
        }
        return true;
    });
}

template <class In>
void build_list(const mpm_ftr_table *t, bool exclude, In &&in, mpm_ftr_list *out) {
    out->count = 0;
    out->exclude = exclude;
    split_masks(t, in, [&](std::uint16_t type, std::uint32_t mask_in, std::uint32_t mask_out) {
        const std::uint32_t m = exclude ? mask_out : mask_in;
        if (m == 0 || out->count >= MPM_FTR_MAX_ROWS)
            return;
        out->types[out->count] = type;
        out->masks[out->count] = m;
        ++out->count;
    });
}

} // namespace mpm_ftr_detail

template <class V>
void mpm_ftr_group_list(const mpm_ftr_table *t, unsigned g, unsigned group_count, V &&visible,
                        mpm_ftr_list *out) {
    mpm_ftr_detail::build_list(
        t, group_count > t->row_count / 2u,
        [&](const mpm_ftr_row &row) { return mpm_ftr_group(row) == g && visible(row); }, out);
}
