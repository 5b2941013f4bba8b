// Lookups in the feature type tables that need no page: rows by type and subtype, style and
// label records by detail class, the walk counts.

#include "MPM/mpm_ftr.h"
#include "TSK/tsk.h"

namespace {

// Resolves a feature type step by step: type and subtype to a row, then the row and a detail class
// to a style index or label record. The selection bits in the row's flags tell whether its style
// and label bytes are record numbers, detail-class rows or a subtype group. Group rows must
// therefore be resolved to a subtype row before style or label is looked up. The tables are only
// read, and nothing is kept between calls.
constexpr const char *kFtrTblFile = "MPM/mpm_mdb_ftr";

const mpm_ftr_row *index_row(const mpm_ftr_table *t, std::uint16_t type) {
    if (type <= t->last_direct)
        return &t->rows[type];
    // Extended types are stored straight after the direct ones: with last_direct 99 and first_ext
    // 256, type 258 is row 102.
    if (type >= t->first_ext && type <= t->last_ext)
        return &t->rows[type - t->first_ext + t->last_direct + 1];
    return nullptr;
}

} // namespace

// Inverse of index_row; the index is not checked against row_count.
std::uint16_t mpm_ftr_type_of(const mpm_ftr_table *t, unsigned index) {
    return static_cast<std::uint16_t>(
        index <= t->last_direct ? index : index - t->last_direct - 1 + t->first_ext);
}

const mpm_ftr_row *mpm_ftr_type_row(const mpm_ftr_table *t, std::uint16_t type) {
    return index_row(t, type);
}

const mpm_ftr_row *mpm_ftr_row_of(const mpm_ftr_table *t, std::uint16_t type,
                                  std::uint8_t subtype) {
    const mpm_ftr_row *row = index_row(t, type);
    if (row == nullptr || mpm_ftr_style_sel(*row) != MPM_FTR_SEL_GROUP)
        return row;
    // A group row carries the same subgroup number in both its label and style bytes.
    if (row->label != row->style || mpm_ftr_label_sel(*row) != MPM_FTR_SEL_GROUP ||
        row->style >= t->subgroup_count)
        tsk_assert_fail(kFtrTblFile, 421);
    const mpm_ftr_subgroup &g = t->subgroups[row->style];
    return subtype < g.count ? &g.rows[subtype] : nullptr;
}

unsigned mpm_ftr_style_index(const mpm_ftr_table *t, const mpm_ftr_row *row, unsigned detail) {
    switch (mpm_ftr_style_sel(*row)) {
    case MPM_FTR_SEL_DIRECT:
        return row->style;
    case MPM_FTR_SEL_DETAIL:
        if (row->style < t->dstyle_count && detail < MPM_DETAIL_CLASSES)
            return t->dstyles[row->style][detail];
        break;
    // An unresolved group row ends here too, with the warning and style 0.
    default:
        break;
    }
    tsk_assert_warn(kFtrTblFile, 447);
    return 0;
}

mpm_ftr_label mpm_ftr_label_of(const mpm_ftr_table *t, const mpm_ftr_row *row, unsigned detail) {
    unsigned index = 0;
    int label_class = -1;
    switch (mpm_ftr_label_sel(*row)) {
    case MPM_FTR_SEL_DIRECT:
        index = row->label;
        break;
    case MPM_FTR_SEL_DETAIL:
        if (row->label < t->dlabel_count) {
            // Unlike in the style lookup, a detail class out of range is fatal here.
            if (detail >= MPM_DETAIL_CLASSES)
                tsk_assert_fail(kFtrTblFile, 503);
            index = t->dlabels[row->label].record;
            label_class = t->dlabels[row->label].label_class[detail];
            break;
        }
        [[fallthrough]];
    default:
        tsk_assert_warn(kFtrTblFile, 511);
        break;
    }
    // An index past the table falls back to record 0, so the table needs at least one label.
    mpm_ftr_label out = t->labels[index < t->label_count ? index : 0];
    if (label_class >= 0)
        out.label_class = static_cast<std::uint8_t>(label_class);
    out.kind &= 0x0F;
    return out;
}

std::uint8_t mpm_ftr_label_flags(const mpm_ftr_table *t, const mpm_ftr_row &row) {
    // No detail class is needed, since a detail-class row names one record for all classes and
    // varies just the label class.
    const unsigned li = mpm_ftr_label_sel(row) == MPM_FTR_SEL_DETAIL && row.label < t->dlabel_count
                            ? t->dlabels[row.label].record
                            : row.label;
    return li < t->label_count ? t->labels[li].kind : 0;
}

mpm_ftr_counts mpm_ftr_count(const mpm_ftr_table *t) {
    mpm_ftr_counts c{};
    unsigned groups = 0;
    bool labelled = false;
    mpm_ftr_walk(t, [&](std::uint16_t, std::uint8_t, const mpm_ftr_row &row, bool last) {
        groups |= 1u << mpm_ftr_group(row);
        labelled |= (mpm_ftr_label_flags(t, row) & MPM_LBL_NEAREST) != 0;
        // Groups gather over a type's subtypes until its last one: subtypes in groups 1, 1 and 2
        // add one to group 1 and one to group 2.
        if (last) {
            for (unsigned g = 0; g < MPM_FTR_GROUPS; ++g)
                c.group[g] = static_cast<std::uint8_t>(c.group[g] + ((groups >> g) & 1));
            c.labelled = static_cast<std::uint8_t>(c.labelled + labelled);
            groups = 0;
            labelled = false;
        }
        return true;
    });
    return c;
}
