// The names of the regions and countries that the product search indexes list: the result of a
// find names its map and the region's or country's label there.

#include "MDB/mdb_lbl.h"
#include "MDB/mdb_obj.h"

std::uint32_t mdb_attr_area_lbl(mdb_obj_key *key, std::uint32_t count, std::uint32_t index,
                                std::uint32_t *served, mdb_attr_req *requests,
                                mdb_find_state *state) {
    if (served && index < 32)
        *served |= 1u << index;
    if (!key || index >= count || !state || !state->ctx || state->ctx->key != key->map_key)
        return 1;
    mdb_attr_req &r = requests[index];
    if (r.id != 89 || !r.size || !r.value)
        return 1;
    const unsigned cap = static_cast<const mdb_attr_size *>(r.size)->size;
    if (cap == 0)
        return 1;
    auto *out = static_cast<char *>(r.value);
    out[0] = '\0';
    return mdb_lbl_read(state->ctx, key->ref & 0x3FFFFF, out, cap, 0) == 0 ? 0 : 1;
}
