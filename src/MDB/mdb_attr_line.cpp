// Attributes of line objects (key types 0x0c, and 0x0d: a line found near a place, which its key
// carries): the display text, the place, the symbol, the subtype and the map type. A street the
// user picks on the map is such an object, and a waypoint made from it takes its place and name
// from here.

#include "MDB/mdb_int.h"
#include "MDB/mdb_obj.h"
#include "MDB/mdb_rgn.h"
#include "MDB/mdb_smbl.h"
#include "UTL/utl_le.h"

#include <cstring>

namespace {

constexpr std::uint8_t kLine = 0x0C, kLineAt = 0x0D;

// The place a type-0x0d key was made with (bits 8-31 of each coordinate).
utl_pos_sc key_place(const mdb_obj_key &key) {
    const auto part = [&](unsigned hi, unsigned mid) {
        return static_cast<std::int32_t>(std::uint32_t{key.data[hi]} << 24 |
                                         std::uint32_t{utl_le_u16(key.data + mid)} << 8);
    };
    return {part(0, 3), part(1, 5)};
}

} // namespace

std::uint32_t mdb_attr_t0c(mdb_obj_key *key, std::uint32_t count, std::uint32_t index,
                           std::uint32_t *served, mdb_attr_req *requests, mdb_find_state *state) {
    if (!key || (key->type != kLine && key->type != kLineAt) || index >= count ||
        key->map_key == 0 || !state || !state->ctx)
        return 1;
    mdb_map_ctx *ctx = state->ctx;
    mdb_rgn_ref_obj line{};
    line.obj.id = key->ref;
    std::uint8_t ext[MDB_EXT_ATTR_SIZE] = {};
    const int read = mdb_rgn_obj_read(ctx, &line, 0, ext);
    const bool ok = read == 0;
    for (std::uint32_t i = index; i < count; ++i) {
        mdb_attr_req &r = requests[i];
        bool known = true;
        switch (r.id) {
        case 24:
            // Only the found form knows a place; a plain line answers the preset "none".
            if (key->type == kLineAt && r.value) {
                const utl_pos_sc at = key_place(*key);
                auto *out = static_cast<std::uint8_t *>(r.value);
                utl_le_put32(out, static_cast<std::uint32_t>(at.lat));
                utl_le_put32(out + 4, static_cast<std::uint32_t>(at.lon));
            }
            break;
        case 25:
            if (r.value) {
                const std::uint16_t symbol =
                    mdb_typ_symbol(key->type, ok ? line.obj.type : 0, 0xFF, nullptr);
                std::memcpy(r.value, &symbol, sizeof symbol);
            }
            break;
        case 89: {
            const auto *size = static_cast<const mdb_attr_size *>(r.size);
            auto *out = static_cast<char *>(r.value);
            if (!size || !out || size->size == 0)
                break;
            out[0] = 0;
            if (ok)
                mdb_obj_text(ctx, &line, MDB_LBL_LINE, out, size->size, ext, size->options);
            break;
        }
        case 90:
            if (r.value)
                *static_cast<std::uint8_t *>(r.value) = ok ? line.obj.subtype : 0xFF;
            break;
        case 92:
            if (r.value) {
                const std::uint16_t type = ok ? line.obj.type : 0xFFFF;
                std::memcpy(r.value, &type, sizeof type);
            }
            break;
        default:
            known = false;
            break;
        }
        if (known && i < 32)
            *served |= 1u << i;
    }
    return ok ? 0 : static_cast<std::uint32_t>(read);
}
