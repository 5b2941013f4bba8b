// Attributes of map products: a loaded map, or a product served through a search index, named,
// dated and described by its storage image, its TRE header's text and the product file's records.

#include "FIL/fil.h"
#include "MDB/mdb_attr_int.h"
#include "MDB/mdb_find.h"
#include "UTL/utl_le.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kDescribed = 0x400; // feature flag: a product record describes the map
// These cap the payload bytes kept from a product record and from a family record. kFamily also
// bounds the rewritten family name of attribute 105.
constexpr unsigned kRecord = 500, kFamily = 200;

// The product record of a map and the family name that follows it in the product file.
struct Product {
    // Stays false when the map names no record, the file does not open or the record is shorter
    // than 8 bytes. It tells a product whose texts are empty from no product at all.
    bool read = false;
    std::string first, second, third, family;
};

// Reads the record {u8 tag, u16 length, payload} at *pos, keeping at most `keep` bytes of its
// payload; *pos moves past the whole record (the rest of a longer one is skipped). False at the
// end or on a failed read.
bool next_record(fil_sub_hdl *h, std::uint32_t *pos, std::uint8_t *tag,
                 std::vector<std::uint8_t> *payload, unsigned keep) {
    std::uint8_t head[3];
    if (mdb_sub_read_at(h, *pos, head, 3) != 0)
        return false;
    *tag = head[0];
    // The length is little-endian and excludes the three header bytes. With a length of 600 and a
    // keep of 500, 500 bytes are read and *pos still advances by 603, so the next call lands on a
    // record header.
    const unsigned len = utl_le_u16(head + 1);
    payload->assign(std::min(len, keep), 0);
    // An empty payload needs no read and still counts as a record. When the read fails, *pos has
    // not moved, although the tag is already overwritten.
    if (!payload->empty() && mdb_sub_read_at(h, *pos + 3, payload->data(),
                                             static_cast<std::uint16_t>(payload->size())) != 0)
        return false;
    *pos += 3 + len;
    return true;
}

// The NUL-terminated texts of a payload from byte `at` on.
std::vector<std::string> texts(const std::vector<std::uint8_t> &p, std::size_t at) {
    std::vector<std::string> out;
    while (at < p.size()) {
        // A last text without a terminator runs to the end of the payload. Adjacent NULs give an
        // empty string, which keeps later texts at their index: "AB", NUL, NUL, "C" gives "AB", ""
        // and "C".
        const auto end = std::find(p.begin() + static_cast<std::ptrdiff_t>(at), p.end(), 0);
        out.emplace_back(p.begin() + static_cast<std::ptrdiff_t>(at), end);
        at = static_cast<std::size_t>(end - p.begin()) + 1;
    }
    return out;
}

// Reads the product record at the offset stored in the map record, then scans forward from it for
// the family record of the same product number. Any failure before the product record is read
// returns a Product with read false.
Product product_of(mdb_map_id id, const mdb_map_rec *rec) {
    Product p;
    const std::uint32_t at = utl_le_u32(rec + 16);
    // All ones in the offset field means the map has no product record, so the file is not opened.
    if (at == 0xFFFFFFFF)
        return p;
    char name[16];
    std::snprintf(name, sizeof name, "%u:????????.MPS", (id >> 12) & 7u);
    fil_sub_hdl *h = nullptr;
    if (fil_sub_open(&h, name, FIL_NO_HINT) != FIL_OK)
        return p;
    std::uint8_t tag = 0;
    std::vector<std::uint8_t> payload;
    std::uint32_t pos = at;
    // The payload starts with the 32-bit product number and its texts begin at byte 8, hence the
    // minimum of 8.
    if (next_record(h, &pos, &tag, &payload, kRecord) && payload.size() >= 8) {
        const std::uint32_t product = utl_le_u32(payload.data());
        const std::vector<std::string> t = texts(payload, 8);
        p.read = true;
        p.first = t.size() > 0 ? t[0] : "";
        p.second = t.size() > 1 ? t[1] : "";
        p.third = t.size() > 2 ? t[2] : "";
        // The scan continues from the position the product record left and stops at the first 'F'
        // record with this product number, or when no further record can be read. In the latter
        // case the family stays empty.
        while (next_record(h, &pos, &tag, &payload, kFamily)) {
            if (tag == 'F' && payload.size() >= 4 && utl_le_u32(payload.data()) == product) {
                const std::vector<std::string> f = texts(payload, 4);
                p.family = f.empty() ? "" : f[0];
                break;
            }
        }
    }
    fil_sub_close(&h);
    return p;
}

// The text after the TRE header of a map.
std::string tre_text(mdb_map_ctx *ctx, mdb_map_id id) {
    // An empty result stands for every failure here, and the naming attributes below use it as the
    // signal to fall back to another text.
    if (mdb_map_open(ctx, id) != 0)
        return "";
    fil_sub_hdl *h = nullptr;
    if (mdb_sub_open(&h, ctx, "TRE", id) != 0)
        return "";
    std::uint8_t len[2];
    char text[256] = {};
    // The first two bytes of the subfile hold the header length, which is also the offset of the
    // text. The buffer is zero-filled and one byte is held back, so the text stays terminated even
    // when the read fails.
    if (mdb_sub_read(h, 0, len, 2) == 0)
        mdb_sub_read(h, utl_le_u16(len), text, sizeof text - 1);
    fil_sub_close(&h);
    text[sizeof text - 1] = '\0';
    return text;
}

// The image's description, at most 51 bytes, trailing blanks dropped.
std::string image_text(const fil_img_info &info) {
    // The length is bounded by the field because a description that fills it has no NUL. A
    // description of blanks alone becomes empty.
    std::string s(info.description, strnlen(info.description, sizeof info.description));
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

} // namespace

// Resolves the key to a map, its record, image information and product once, then answers the
// requests from index on. The served mask has 32 bits, one per request, so count must not exceed
// 32. A missing state returns 0, while a bad key or index returns 1.
std::uint32_t mdb_prod_obj_attr(mdb_obj_key *key, std::uint32_t count, std::uint32_t index,
                                std::uint32_t *served, mdb_attr_req *requests,
                                mdb_find_state *state) {
    if (!state || !state->ctx || !key || index >= count || key->map_key == 0)
        return state ? 1 : 0;
    mdb_map_ctx *ctx = state->ctx;
    const mdb_map_id id = mdb_key_map_id(*key);
    const bool index_key = id != MDB_NO_MAP && mdb_map_is_idx(id);
    const mdb_idx_rec *idx = index_key ? mdb_idx_get(id) : nullptr;
    mdb_map_id map = id;
    // For an index key, the map described from here on is the one named in the index record.
    // Without an index record, map remains the key's own id.
    if (idx)
        map = mdb_map_id_of_key(utl_le_u32(idx + 8));
    const mdb_map_rec *rec = map != MDB_NO_MAP ? mdb_map_get(map) : nullptr;
    const bool valid = id != MDB_NO_MAP && rec;
    const std::uint32_t flags = rec ? mdb_rec_flags(rec) : 0;
    const std::uint16_t kind = rec ? utl_le_u16(rec + 40) : 0;
    const bool described = flags & kDescribed;
    fil_img_info info{};
    const bool has_info = id != MDB_NO_MAP && fil_img_info_get((map >> 12) & 0xF, &info) == 0;
    Product prod;
    // Read once before the loop because several attributes share it, and only for described maps,
    // so prod.read is false for the others.
    if (valid && described)
        prod = product_of(map, rec);
    for (std::uint32_t i = index; i < count; ++i) {
        const mdb_attr_req &r = requests[i];
        if (*served >> i & 1)
            continue;
        switch (r.id) {
        case 30:
            if (valid && has_info) {
                const std::uint8_t date[2] = {info.update_month, info.update_year};
                const mdb_attr_size *size = mdb_attr_size_of(r);
                if (size && r.value && size->size != 0) {
                    // The date is formatted directly in the caller's buffer, which is why its
                    // presence and size are checked first.
                    mdb_map_rel_text(date, static_cast<char *>(r.value), size->size);
                    mdb_attr_put_text(ctx, r, static_cast<const char *>(r.value), true);
                }
            }
            break;
        case 31:
            if (valid && !index_key)
                mdb_attr_put_text(ctx, r, tre_text(ctx, map).c_str(), false);
            break;
        case 32:
            if (valid)
                mdb_attr_put_u8(r, mdb_map_enabled(map) ? 1 : 0);
            break;
        case 33:
            mdb_attr_put_u16(r, valid ? mdb_prod_kind_class(kind) : 9);
            break;
        case 34:
            // Attributes 34 and 35 take different words of the index record, at 16 and 12. Without
            // one both give the map's flags, but with no map record either, 34 writes 0 and 35
            // writes nothing.
            mdb_attr_put_u32(r, idx ? utl_le_u32(idx + 16) : flags);
            break;
        case 35:
            if (idx)
                mdb_attr_put_u32(r, utl_le_u32(idx + 12));
            else if (rec)
                mdb_attr_put_u32(r, flags);
            break;
        case 36:
            mdb_attr_put_u16(r, valid ? kind : 0);
            break;
        case 84:
            if (prod.read)
                mdb_attr_put_text(ctx, r, prod.third.c_str(), true);
            break;
        case 86:
            if (prod.read)
                mdb_attr_put_text(ctx, r, prod.first.c_str(), true);
            break;
        case 87:
            if (valid && has_info)
                mdb_attr_put_text(ctx, r, image_text(info).c_str(), true);
            break;
        case 85:
        case 89: {
            std::string name;
            // Maps without a product record use the TRE text, then the image description. An index
            // key goes straight to the description.
            if (valid && !described && has_info) {
                name = index_key ? "" : tre_text(ctx, map);
                if (name.empty())
                    name = image_text(info);
            } else if (valid && r.id == 89 && mdb_map_cur_loc_on(map)) {
                name = "Basemap";
            } else if (prod.read) {
                name = prod.second;
            }
            mdb_attr_put_text(ctx, r, name.c_str(), true);
            break;
        }
        case 105: {
            std::string name;
            const auto *size = mdb_attr_size_of(r);
            const std::uint32_t find = size ? size->context : 0;
            if (id == MDB_NO_MAP) {
            } else if (!rec && index_key) {
                // The low 12 bits of the id are written in decimal, so 0x1005 becomes "MDR_5".
                name = "MDR_" + std::to_string(id & 0xFFF);
            } else if (valid && !described) {
                name = index_key ? "" : tre_text(ctx, map);
                if (name.empty())
                    name = mdb_map_oth_loc_on(map) ? "Card Map" : "Basemap";
            } else if (valid) {
                // Index keys and these five search contexts get the family name; other requests
                // get the product's second text.
                const bool family = index_key || find == 0x14 || find == 0x15 || find == 0x17 ||
                                    find == 0x18 || find == 0x1A;
                std::string fam = prod.family;
                if (family && !index_key && !fam.empty() && (kind == 13 || kind == 14)) {
                    const mdb_rect europe{0x35560000, 0x18E40000, 0x18E30000,
                                          static_cast<std::int32_t>(0xF5550000)};
                    const mdb_rect bounds = mdb_rec_bounds(rec);
                    std::uint8_t meets = 0;
                    mdb_obj_bbox_ovl(&bounds, &europe, &meets);
                    if (meets) {
                        // Kind 14 keeps the text before the first blank, kind 13 the text up to
                        // and including the first 'c': "Atlantic Blue" becomes "Euro Atlantic". If
                        // the character is absent, npos reaches substr and the whole name is kept.
                        const std::size_t cut =
                            kind == 14 ? fam.find(' ')
                                       : fam.find('c') + (fam.find('c') != std::string::npos);
                        fam = "Euro " + fam.substr(0, cut);
                        if (fam.size() > kFamily - 1)
                            fam = fam.substr(fam.size() - (kFamily - 1));
                    }
                }
                if (!family)
                    name = prod.second;
                else if (!fam.empty())
                    name = fam;
                else
                    name = prod.first.substr(0, prod.first.find('-'));
            }
            mdb_attr_put_text(ctx, r, name.c_str(), true);
            break;
        }
        default:
            // Skips the marking below, so an unknown id stays unserved. A known id is marked even
            // when no value could be written.
            continue;
        }
        mdb_attr_serve(served, i);
    }
    return 0;
}
