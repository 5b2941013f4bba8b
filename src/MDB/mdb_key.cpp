// Persistent keys of map objects: made from a description of a found object, stored as 16 bytes
// and compared over as many bytes as name the object of their type.

#include "MDB/mdb_obj.h"
#include "UTL/utl_le.h"

#include <cstring>

namespace {

// Bits 24-31 and 8-23 of a coordinate.
std::uint8_t hi8(std::uint32_t v) {
    return static_cast<std::uint8_t>(v >> 24);
}
std::uint16_t mid16(std::uint32_t v) {
    return static_cast<std::uint16_t>(v >> 8);
}

// Bytes 9-15 of the key as data[0..6].
void put_pos(mdb_obj_key *key, std::uint32_t lat, std::uint32_t lon) {
    // data[2] is skipped and stays as the caller left it; types 15 and 30 fill it afterwards. The
    // low 8 bits of each coordinate are dropped: 0x12345678 is stored as 0x12 and 0x3456.
    key->data[0] = hi8(lat);
    key->data[1] = hi8(lon);
    utl_le_put16(key->data + 3, mid16(lat));
    utl_le_put16(key->data + 5, mid16(lon));
}

} // namespace

void mdb_obj_key_empty(mdb_obj_key *key) {
    std::memset(static_cast<void *>(key), 0, sizeof *key);
    key->ref = 0xFFFFFFFF;
}

int mdb_obj_key_make(std::uint8_t type, mdb_obj_key *key, const mdb_obj_desc *d) {
    // Clearing everything first gives the bytes a type leaves unset a fixed value, which matters
    // because most types compare over all 16 bytes.
    std::memset(static_cast<void *>(key), 0, sizeof *key);
    key->map_key = d->map_key;
    key->type = type;
    const auto lat = static_cast<std::uint32_t>(d->lat);
    const auto lon = static_cast<std::uint32_t>(d->lon);
    switch (type) {
    case 3:
    case 13:
        key->ref = d->ref;
        put_pos(key, lat, lon);
        return 0;
    case 15:
    case 30: {
        key->ref = d->ref;
        put_pos(key, lat, lon);
        std::uint8_t b11 = d->b.road & 0x0F;
        // The level goes into the high nibble only when the map has a record without flag 0x2 and
        // the description carries a context; otherwise that nibble stays 0.
        const mdb_map_rec *rec = mdb_map_get(mdb_map_id_of_key(d->map_key));
        if (rec && !(mdb_rec_flags(rec) & 0x2) && d->a.ctx)
            b11 = static_cast<std::uint8_t>(b11 | (d->a.ctx->level & 0x0F) << 4);
        key->data[2] = b11;
        return 0;
    }
    case 31:
    case 33: {
        // Adding 0x80 rounds to the nearest 256 units before the low byte is dropped: 0x123456FF
        // gives 0x3457 as its middle bits, not 0x3456. Unsigned arithmetic lets the sum wrap.
        const std::uint32_t rlat = static_cast<std::uint32_t>(d->a.lat) + 0x80;
        const std::uint32_t rlon = lon + 0x80;
        const std::uint32_t link = lat & 0x3FFFFF; // the description's second word
        // Type 31 with a reference stores its low 24 bits where the latitude would go; the
        // longitude is stored either way. The link's 22-bit mask leaves bits 22 and 23 free for
        // the two flags.
        const bool node = type == 31 && d->ref != 0xFFFFFFFF;
        key->ref = link;
        if (node && d->b.pos.flag1) {
            key->ref |= 1u << 22;
            if (d->b.pos.flag2)
                key->ref |= 1u << 23;
        }
        key->data[0] = d->b.pos.code;
        key->data[2] = hi8(rlon);
        utl_le_put16(key->data + 5, mid16(rlon));
        if (node) {
            key->data[1] = static_cast<std::uint8_t>(d->ref >> 16);
            utl_le_put16(key->data + 3, static_cast<std::uint16_t>(d->ref));
        } else {
            key->data[1] = hi8(rlat);
            utl_le_put16(key->data + 3, mid16(rlat));
        }
        return 0;
    }
    case 5:
    case 8:
    case 12:
    case 14:
    case 18:
    case 20:
    case 32:
        key->ref = d->ref;
        return 0;
    case 1: {
        key->ref = d->ref;
        // Packs 5, 2 and 1 bits: addr[0] = 3, addr[1] = 2 and addr[3] = 1 give 0x03 | 0x40 | 0x80
        // = 0xC3.
        key->data[0] = static_cast<std::uint8_t>((d->a.addr[0] & 0x1F) | (d->a.addr[1] & 3) << 5 |
                                                 (d->a.addr[3] & 1) << 7);
        utl_le_put16(key->data + 1, d->b.addr16);
        const std::uint32_t w = (d->addr28 & 0x0FFFFFFF) | (d->a.addr[2] & 0xFu) << 28;
        utl_le_put16(key->data + 3, static_cast<std::uint16_t>(w));
        utl_le_put16(key->data + 5, static_cast<std::uint16_t>(w >> 16));
        return 0;
    }
    default:
        // An unknown type also loses the map key and type set above.
        mdb_obj_key_empty(key);
        return 1;
    }
}

void mdb_obj_key_pack(const mdb_obj_key &key, std::uint8_t out[16]) {
    utl_le_put32(out, key.map_key);
    utl_le_put32(out + 4, key.ref);
    out[8] = key.type;
    std::memcpy(out + 9, key.data, 7);
}

void mdb_obj_key_unpack(const std::uint8_t in[16], mdb_obj_key *key) {
    key->map_key = utl_le_u32(in);
    key->ref = utl_le_u32(in + 4);
    key->type = in[8];
    std::memcpy(key->data, in + 9, 7);
}

// Nine bytes cover map key, reference and type; ten add data[0].
unsigned mdb_obj_key_cmp_len(std::uint8_t type) {
    switch (type) {
    case 4:
    case 5:
    case 18:
    case 21:
        return 9;
    case 20:
        return 10;
    default:
        return 16;
    }
}

bool mdb_obj_key_same(const mdb_obj_key &a, const mdb_obj_key &b) {
    std::uint8_t pa[16], pb[16];
    mdb_obj_key_pack(a, pa);
    mdb_obj_key_pack(b, pb);
    // The type byte lies within even the shortest length, so keys of different types never match
    // and taking the length from a alone is enough.
    return std::memcmp(pa, pb, mdb_obj_key_cmp_len(a.type)) == 0;
}
