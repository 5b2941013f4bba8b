// Attributes of line objects (key types 0x0c, and 0x0d: a line found near a place, which its key
// carries): the display text, the place, the symbol, the road under the line and its speed class,
// the subtype, the line type's name and the map type. A street the user picks on the map is such
// an object, and a waypoint made from it takes its place and name from here; the navigation asks
// for the road to route from it.

#include "MDB/mdb_attr_int.h"
#include "MDB/mdb_ext.h"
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
    // A line drawn for a road carries the road's reference; other lines (rivers, borders) none.
    const bool on_road = ok && line.net_ref != 0xFFFFFFFF;
    mdb_obj_key road;
    mdb_obj_key_empty(&road);
    if (on_road) {
        mdb_obj_desc d{};
        d.map_key = key->map_key;
        d.ref = line.net_ref & 0x3FFFFF;
        mdb_obj_key_make(0x0E, &road, &d);
    }
    // The road's own handler reads its speed class (8 when it cannot), once for every entry.
    std::uint8_t speed = 8;
    if (on_road && mdb_attr_asks(requests, count, 29)) {
        mdb_attr_req q{29, nullptr, &speed};
        std::uint32_t done = 0;
        mdb_attr_t0e(&road, 1, 0, &done, &q, state);
    }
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
        case 27:
            mdb_attr_put_key(r, road);
            break;
        case 29:
            mdb_attr_put_u8(r, speed);
            break;
        case 90:
            if (r.value)
                *static_cast<std::uint8_t *>(r.value) = ok ? line.obj.subtype : 0xFF;
            break;
        case 91:
        case 93:
            if (ok)
                mdb_attr_put_kind(ctx, r, 13, line.obj.type, r.id == 91 ? line.obj.subtype : 0xFF);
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
        if (known) {
            mdb_attr_serve(served, i);
        } else if (ok && ext[0] != 0 && ext[0] != 1 && !(*served >> i & 1)) {
            // The marine attributes of a line with an extended record (a depth contour, a
            // navigation line).
            std::uint32_t one = 0;
            if (mdb_ext_obj_attrs(ext, &r, ctx, 1, 0, &one) == 0 && one)
                mdb_attr_serve(served, i);
        }
    }
    return ok ? 0 : static_cast<std::uint32_t>(read);
}
