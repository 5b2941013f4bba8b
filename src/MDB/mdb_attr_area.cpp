// The area names of the storage locations: the map texts of their map lists, read from the maps
// that hold them.

#include "MDB/mdb_attr_int.h"
#include "MDB/mdb_int.h"
#include "MDB/mdb_lbl.h"
#include "MDB/mdb_lst_int.h"
#include "MDB/mdb_obj.h"
#include "TSK/tsk.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The areas of a storage location: the map texts of its last map-list record, when that has any.
struct Areas {
    std::vector<std::uint8_t> rec; // a copy of the record
    unsigned count = 0;
};

Areas areas_of(unsigned loc) {
    Areas a;
    mdb_lst_lock lock;
    const mdb_lst_slot &slot = mdb_lst_cur().slot[loc];
    if (slot.chunks.empty())
        return a;
    const std::vector<std::uint8_t> &rec = slot.chunks.back()->list.bytes;
    if (rec.size() < 48)
        return a;
    a.count = std::min(rec[1] & 0x1Fu, 4u);
    a.rec = rec;
    return a;
}

// The next location from `loc` on (the current one skipped when asked) that names areas.
unsigned next_loc(unsigned loc, bool not_current) {
    for (; loc < FIL_SLOT_COUNT; ++loc) {
        if (not_current && mdb_map_cur_loc_on(static_cast<mdb_map_id>(loc << 12)))
            continue;
        if (areas_of(loc).count != 0)
            return loc;
    }
    return FIL_SLOT_COUNT;
}

// An area's name: the label's part after a 0x1F byte, a comma and the part before, when both
// are there.
void area_text(char *label) {
    char *cut = std::strchr(label, 0x1F);
    if (!cut)
        return;
    *cut = '\0';
    if (cut[1] == '\0')
        return;
    // Cut to the label's 101 bytes like the label itself.
    const std::string both = std::string(cut + 1) + ", " + label;
    const std::size_t n = std::min<std::size_t>(both.size(), 100);
    std::memcpy(label, both.data(), n);
    label[n] = '\0';
}

} // namespace

std::uint32_t mdb_attr_area_names(std::uint32_t count, std::uint32_t index,
                                  mdb_attr_req *requests) {
    if (!requests || index >= count || requests[index].id != 10)
        return 1;
    const auto *first = static_cast<const mdb_attr_size *>(requests[index].size);
    const std::uint32_t options = first ? first->options : 0;
    const bool only_current = options & 0x10;
    unsigned loc = FIL_SLOT_COUNT;
    if (only_current) {
        for (unsigned l = 0; l < FIL_SLOT_COUNT && loc == FIL_SLOT_COUNT; ++l)
            if (mdb_map_cur_loc_on(static_cast<mdb_map_id>(l << 12)))
                loc = l;
    } else {
        loc = next_loc(0, options & 0x20);
    }
    Areas areas = loc < FIL_SLOT_COUNT ? areas_of(loc) : Areas{};
    unsigned next = 0;
    std::uint32_t rc = 0;
    tsk_sem *sem = nullptr;
    mdb_map_ctx *ctx = mdb_ctx_info(&sem);
    for (std::uint32_t i = index; i < count; ++i) {
        mdb_attr_req &r = requests[i];
        if (r.id != 10)
            continue;
        while (next >= areas.count && !only_current && loc < FIL_SLOT_COUNT) {
            loc = next_loc(loc + 1, false);
            areas = loc < FIL_SLOT_COUNT ? areas_of(loc) : Areas{};
            next = 0;
        }
        if (next >= areas.count) {
            mdb_attr_put_text(nullptr, r, "", false);
            continue;
        }
        const std::uint8_t *area = areas.rec.data() + 16 + 8 * next++;
        char label[101] = {};
        const int open = mdb_map_open(ctx, mdb_map_id_of_key(utl_le_u32(area + 4)));
        if (open != 0) {
            rc = static_cast<std::uint32_t>(open);
            mdb_attr_put_text(nullptr, r, "", false);
            continue;
        }
        rc = 0;
        const auto *size = static_cast<const mdb_attr_size *>(r.size);
        // Raw, so that the mark between the two parts stays to be read here.
        const std::uint32_t opts = ((size ? size->options : 0) & ~0x30u) | MDB_LBL_O_RAW;
        if (mdb_lbl_read(ctx, utl_le_u32(area), label, sizeof label, opts) != 0)
            label[0] = '\0';
        area_text(label);
        bool seen = false;
        for (std::uint32_t j = 0; j < i && !seen; ++j)
            seen = requests[j].id == 10 && requests[j].value &&
                   std::strcmp(static_cast<const char *>(requests[j].value), label) == 0;
        mdb_attr_put_text(nullptr, r, seen ? "" : label, false);
    }
    return rc;
}
