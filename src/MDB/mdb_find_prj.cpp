// Find categories: the point types each kind of find looks for, the two category masks of every
// listed map, and the product classes of product kinds.

#include "MDB/mdb_find.h"

#include "MDB/mdb_int.h"
#include "MDB/mdb_rgn.h"

#include <array>
#include <vector>

namespace {

constexpr std::uint32_t kAll = 0xFFFFFFFF;

struct Cat {
    // The order matters: the finished table hands out a pointer into this vector and its size as
    // the entry's count.
    std::vector<std::uint16_t> types;
    // Runs parallel to the types, entry k masking type k, so a list that is not empty needs one
    // mask per type.
    std::vector<std::uint32_t> masks; // empty: every subtype
};

const std::array<Cat, MDB_FIND_CATS> &cats() {
    // The row position is the category id and the bit number in a map's masks, so reordering rows
    // renumbers both. Rows 6 and 8 share type 0x2f with complementary masks, so each subtype bit
    // falls to exactly one of them.
    static const std::array<Cat, MDB_FIND_CATS> table = {{
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 0xa, 0xb, 0xc, 0xd}, {}},
        {{0x2c}, {kAll}},
        {{0x30}, {kAll}},
        {{0x2d}, {kAll}},
        {{0x2a}, {kAll}},
        {{0x2b}, {kAll}},
        {{0x2f}, {0xFF7FFEEB}},
        {{0x2e}, {kAll}},
        {{0x2f}, {0x00800114}},
        {{0x64}, {kAll}},
        {{0x65}, {kAll}},
        {{0x66}, {kAll}},
        {{0x107}, {0x00000202}},
        {{0x107}, {0x000000E0}},
        {{0x104}, {kAll}},
        {{0x101, 0x102}, {}},
        {{0x12}, {kAll}},
        {{0x59}, {kAll}},
        {{0x1d}, {0x0000007F}},
        {{0x109}, {0x00000008}},
        {{0x109}, {0x00000004}},
        {{0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27}, {}},
    }};
    return table;
}

constexpr unsigned kOvwMax = 512;

} // namespace

// Built once from cats() on the first call; the records point into its static vectors, so they
// stay valid and must not be freed. An id past the table gives null.
const mdb_find_cat *mdb_find_cat_get(unsigned id) {
    static const auto table = [] {
        std::array<mdb_find_cat, MDB_FIND_CATS> t{};
        for (unsigned c = 0; c < MDB_FIND_CATS; ++c) {
            const Cat &cat = cats()[c];
            t[c] = {static_cast<std::uint16_t>(c), static_cast<std::uint8_t>(cat.types.size()), 0,
                    cat.types.data(), cat.masks.empty() ? nullptr : cat.masks.data()};
        }
        return t;
    }();
    return id < MDB_FIND_CATS ? &table[id] : nullptr;
}

void mdb_map_cat_masks(mdb_map_ctx *ctx, std::uint32_t masks[2]) {
    masks[0] = masks[1] = 0;
    std::vector<std::uint16_t> types(kOvwMax);
    std::vector<std::uint32_t> subtypes(kOvwMax);
    // Every point type of the overview: an empty filter.
    const mdb_type_filt none{nullptr, 0, 1, nullptr};
    const void *saved = ctx->iter[MDB_POINTS].type_filter;
    ctx->iter[MDB_POINTS].type_filter = &none;
    unsigned count = 0;
    const int rc = mdb_tre_ovw_points(ctx, types.data(), kOvwMax, &count, subtypes.data(), nullptr,
                                      0, nullptr);
    // The filter is a local, so the saved pointer goes back before any result is looked at,
    // whatever the call returned.
    ctx->iter[MDB_POINTS].type_filter = saved;
    if (rc == 0 || rc == 2) {
        for (unsigned c = 0; c < MDB_FIND_CATS; ++c) {
            const mdb_find_cat *cat = mdb_find_cat_get(c);
            bool found = false;
            for (unsigned e = 0; e < count && !found; ++e)
                for (unsigned k = 0; k < cat->count && !found; ++k)
                    found =
                        types[e] == cat->types[k] && (!cat->masks || (cat->masks[k] & subtypes[e]));
            // Category 12, for example, needs an entry of type 0x107 whose subtype bits meet
            // 0x202, and then sets bit 12 of masks[0].
            if (found)
                masks[c / 32] |= 1u << (c % 32);
        }
    }
    // The category loop has not run here, so masks[0] stays 0 and only bit 63 of the pair can be
    // set.
    if (rc == 3) {
        const mdb_map_rec *rec = mdb_map_get(ctx->id);
        if (rec && utl_le_u16(rec + 28 + 12) == 23)
            masks[1] = 0x80000000;
    }
}

// Kinds without a case, such as 0, 18, 20, 21 and everything above 22, fall into class 9.
std::uint8_t mdb_prod_kind_class(std::uint16_t kind) {
    switch (kind) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 15:
        return 0;
    case 6:
        return 1;
    case 7:
        return 2;
    case 8:
        return 3;
    case 9:
    case 10:
        return 4;
    case 11:
    case 13:
        return 5;
    case 12:
    case 14:
        return 6;
    case 17:
    case 19:
    case 22:
        return 7;
    case 16:
        return 8;
    default:
        return 9;
    }
}
