// Records of the label subfile beside the label texts: countries and regions, the exit roads, the
// property records of points (address, city, postal code, phone, exit and further fields), and
// the label subfiles of a search-index product's maps kept open in slots.

#include "MDB/mdb_lbl.h"
#include "MDB/mdb_lbl_int.h"
#include "MDB/mdb_mdr.h"

#include "FIL/fil.h"
#include "RTE/rte.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// The first byte alone tells how many bytes the number takes, so it is read first and the
// remaining n - 1 follow. Both reads go through get(), so a number cut off by the end of the range
// is refused with 1 and *v stays untouched.
int mdb_bnd_rdr::varint(std::uint32_t *v) {
    std::uint8_t b[4] = {};
    if (int rc = get(b, 1))
        return rc;
    const unsigned n = mdb_varint_len(b[0]);
    if (int rc = get(b + 1, n - 1))
        return rc;
    *v = mdb_varint_value(b, n);
    return 0;
}

namespace {

// A record of `need` bytes at number n (1-based) of a section; 3 outside it.
int read_rec(const mdb_map_ctx *ctx, const mdb_sect &s, std::uint32_t n, std::uint8_t *out,
             unsigned need) {
    // Sections may have records longer than `need`; only the leading bytes are read, while the
    // step between records is the section's own rec_size. With offset 0x100 and rec_size 5, record
    // 3 starts at 0x100 + 2 * 5 = 0x10A.
    if (n == 0 || n > s.count || s.rec_size < need)
        return 3;
    return mdb_read_at(ctx->lbl.hdl, std::uint64_t{s.offset} + (n - 1ull) * s.rec_size, out, need);
}

} // namespace

// A record stores only its label and the number of its first entry, so the count comes from where
// the next record starts: first 5 and next 9 give 4 entries. Returns 3 for a number outside the
// section.
int mdb_lbl_exit_road_read(mdb_map_ctx *ctx, mdb_exit_road *road) {
    const mdb_sect &s = ctx->lbl.exit1;
    if (road->number < 1)
        return 3;
    const auto n = static_cast<std::uint32_t>(road->number);
    std::uint8_t b[6];
    if (int rc = read_rec(ctx, s, n, b, 6))
        return rc;
    road->label = mdb_le24(b) & 0x3FFFFF;
    road->first = mdb_le24(b + 3) & 0x3FFFFF;
    std::uint32_t next = 0;
    // The last record has no successor, so the end is one past the last entry of s156, whose
    // numbers are 1-based like `first`.
    if (n == s.count) {
        next = ctx->lbl.s156.count + 1;
    } else {
        // The next record starts a record size further on, whatever that size is.
        if (int rc = read_rec(ctx, s, n + 1, b, 6))
            return rc;
        next = mdb_le24(b + 3) & 0x3FFFFF;
    }
    // The difference is cut to 16 bits and then read as signed, so a next record that starts
    // before this one gives a negative count.
    road->count = static_cast<std::int16_t>(static_cast<std::uint16_t>(next - road->first));
    return 0;
}

// The low 14 bits of the word are a record number and bit 14 says of what: 0x4005 is country 5
// without a region, 0x0005 is region 5, whose record names its country. Number 0 means neither and
// succeeds with both labels 0.
int mdb_lbl_city_region(mdb_map_ctx *ctx, std::uint16_t region_word, mdb_lbl_ref *country,
                        mdb_lbl_ref *region) {
    *country = *region = 0;
    const std::uint32_t n = region_word & 0x3FFF;
    if (n == 0)
        return 0;
    std::uint32_t country_no = n;
    if (!(region_word & 0x4000)) {
        std::uint8_t b[5];
        // A region that cannot be read also leaves its country unknown, so both become
        // MDB_LBL_NONE, which callers can tell from the 0 of "none given".
        if (int rc = read_rec(ctx, ctx->lbl.region, n, b, 5)) {
            *country = *region = MDB_LBL_NONE;
            return rc;
        }
        *region = mdb_le24(b + 2) & 0x3FFFFF;
        country_no = utl_le_u16(b) & 0x3FFF;
        if (country_no == 0)
            return 0;
    }
    std::uint8_t c[3];
    if (int rc = read_rec(ctx, ctx->lbl.country, country_no, c, 3)) {
        *country = MDB_LBL_NONE;
        // A region label already read stays valid when only the country fails; it is cleared only
        // where the word named a country directly.
        if (region_word & 0x4000)
            *region = MDB_LBL_NONE;
        return rc;
    }
    *country = mdb_le24(c) & 0x3FFFFF;
    return 0;
}

// A city record is a 3-byte reference and a 2-byte word. Bit 15 of the word decides whether the
// reference is a map object or a label; the other 15 bits go to mdb_lbl_city_region. An error
// there returns before an object's label is looked up, so label is then still MDB_LBL_NONE.
int mdb_lbl_obj_lookup(mdb_map_ctx *ctx, mdb_lbl_city_obj *rec) {
    rec->obj = MDB_NONE;
    rec->label = MDB_LBL_NONE;
    rec->country = rec->region = 0;
    std::uint8_t b[5];
    if (int rc = read_rec(ctx, ctx->lbl.city, rec->city, b, 5))
        return rc;
    const std::uint32_t ref = mdb_le24(b);
    const std::uint16_t word = utl_le_u16(b + 3);
    if (word & 0x8000)
        rec->obj = mdb_obj_ref_to_id(ref);
    else
        rec->label = ref & 0x3FFFFF;
    if (int rc = mdb_lbl_city_region(ctx, word & 0x7FFF, &rec->country, &rec->region))
        return rc;
    if (rec->label != MDB_LBL_NONE)
        return 0;
    // The city is given as an object, so its label has to come from that object. Only the
    // reference is wanted, hence no text buffer; the result is picked up from point.label.
    mdb_rgn_obj point{};
    point.id = rec->obj;
    point.label = MDB_LBL_NONE;
    point.prop = MDB_NONE;
    if (int rc = mdb_obj_lbl_get(ctx, &point, MDB_LBL_POINT, nullptr, 0, 0))
        return rc;
    rec->label = point.label;
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Property records

namespace {

// Limits on the runs of bytes that end at a set high bit, so damaged data cannot keep a loop
// going: 5 mask bytes give 35 bits, and 4 run bytes give a 16-bit length and a 12-bit code.
constexpr unsigned kMaxMaskBytes = 5, kMaxRunBytes = 4;

// The kind steers later decoding: kind 2 lets the street field hold a flagged reference instead of
// a label, and kind 3 makes MDB_NONE the default of f6_value. Types outside the listed ranges are
// kind 5.
std::uint8_t point_kind(std::uint16_t type) {
    if (type >= 22 && type <= 27)
        return 2;
    if (type >= 32 && type <= 39)
        return 1;
    if (type >= 41 && type <= 48)
        return 0;
    if (type == 29)
        return 3;
    if (type == 18)
        return 4;
    return 5;
}

// A house number or phone number: packed digits, or a label reference.
int read_digits(mdb_map_ctx *ctx, mdb_bnd_rdr &r, char *out, unsigned size) {
    out[0] = '\0';
    std::uint8_t b;
    if (int rc = r.u8(&b))
        return rc;
    // Each byte packs two base-11 digits, with 10 standing for '-'. The high bit of the first byte
    // only marks the packed form; on a later byte it marks the end, so there are at least two
    // bytes. 0x8D 0xAB gives 13 = "12" and 43 = "3-", which becomes "123" once the trailing dash
    // is dropped.
    if (b & 0x80) {
        static const char kDigits[] = "0123456789-";
        std::string s;
        for (bool first = true;; first = false) {
            const unsigned v = b & 0x7F;
            // Seven bits reach 127 and 127 / 11 is 11, one past the table, so the upper digit is
            // held at 10.
            s += kDigits[v / 11 < 11 ? v / 11 : 10];
            s += kDigits[v % 11];
            if (!first && (b & 0x80))
                break;
            if (int rc = r.u8(&b))
                return rc;
        }
        while (!s.empty() && s.back() == '-')
            s.pop_back();
        std::snprintf(out, size, "%s", s.c_str());
        return 0;
    }
    std::uint8_t lo[2];
    if (int rc = r.get(lo, 2))
        return rc;
    // The byte already read is the top of the reference and the next two are its low half in
    // little-endian order: 01 34 12 is label 0x011234.
    const mdb_lbl_ref ref = (static_cast<std::uint32_t>(b) << 16 | utl_le_u16(lo)) & 0x3FFFFF;
    // A label that cannot be read leaves an empty text but no error, because the reader already
    // stands behind the field and the following ones can still be decoded.
    if (mdb_lbl_read(ctx, ref, out, size, 0) != 0)
        out[0] = '\0';
    return 0;
}

// The house number with its unit suffix in front of the street.
void assemble_address(mdb_poi_props *p) {
    static const char *const kUnits[8] = {"# ",  "APT ", "BLDG ", "DEPT ",
                                          "FL ", "RM ",  "STE ",  "UNIT "};
    // Works on copies of both texts, since p->address is rewritten from its own old content. A
    // double dash is a literal dash in the number; a single dash ends it, and the character after
    // it picks the unit. "123-14" with "MAIN ST" becomes "123 MAIN ST APT 4", with number_len 3
    // and unit_len 5; "12--5" is just number "12-5".
    const std::string digits = p->digits;
    std::string number;
    std::size_t i = 0;
    bool dash = false;
    while (i < digits.size()) {
        if (digits[i] == '-') {
            if (i + 1 < digits.size() && digits[i + 1] == '-') {
                number += '-';
                i += 2;
                continue;
            }
            dash = true;
            break;
        }
        number += digits[i++];
    }
    std::string address = p->address;
    if (!number.empty())
        address = address.empty() ? number : number + " " + address;
    std::string suffix;
    if (dash && i + 1 < digits.size() && !address.empty()) {
        const char c = digits[i + 1];
        suffix =
            std::string(c >= '0' && c <= '7' ? kUnits[c - '0'] : kUnits[0]) + digits.substr(i + 2);
        address += " " + suffix;
    }
    std::snprintf(p->address, sizeof p->address, "%s", address.c_str());
    p->number_len = static_cast<std::uint8_t>(number.size() < 255 ? number.size() : 255);
    p->unit_len = static_cast<std::uint8_t>(suffix.size() < 255 ? suffix.size() : 255);
}

// Decodes one field and must leave the reader exactly at the start of the next, since fields
// follow each other without separators. Numbers that refer to another section are as wide as that
// section's count requires: with 300 cities the city number takes 2 bytes.
int read_field(mdb_map_ctx *ctx, mdb_bnd_rdr &r, unsigned field, mdb_poi_props *p) {
    const mdb_lbl_vals &l = ctx->lbl;
    std::uint32_t v = 0;
    switch (field) {
    case 0:
        return read_digits(ctx, r, p->digits, sizeof p->digits);
    case 1:
        if (int rc = r.le(3, &v))
            return rc;
        // For this kind bit 22 marks a reference that is not a label. It is kept whole, flag bits
        // included, and the address text stays empty.
        if (p->kind == 2 && (v & 0x400000)) {
            p->street = v;
            return 0;
        }
        p->street = v & 0x3FFFFF;
        if (mdb_obj_lbl_get(ctx, &p->street, MDB_LBL_REF, p->address, sizeof p->address, 0x97) != 0)
            p->address[0] = '\0';
        {
            // Measured before assemble_address puts the number in front and the unit behind, so
            // this is the length of the street alone.
            const std::size_t n = std::strlen(p->address);
            p->street_len = static_cast<std::uint8_t>(n < 255 ? n : 255);
        }
        return 0;
    case 2:
        return r.le(mdb_count_width(l.city.count), &p->city);
    case 3:
        return r.le(mdb_count_width(l.index.count), &p->zip);
    case 4:
        return read_digits(ctx, r, p->digits, sizeof p->digits);
    case 5:
        if (int rc = r.le(3, &v))
            return rc;
        // The three bytes hold a 22-bit label, a flag in bit 22 and, in bit 23, whether a second
        // number follows for exit2. Without it exit2 keeps MDB_NONE.
        p->exit_label = v & 0x3FFFFF;
        p->exit_flag = (v >> 22) & 1;
        if (int rc = r.le(mdb_count_width(l.exit1.count), &p->exit1))
            return rc;
        if (v & 0x800000)
            return r.le(mdb_count_width(l.exit2.count), &p->exit2);
        return 0;
    case 6: {
        std::uint32_t len = 0, code = 0;
        for (unsigned k = 0;; ++k) {
            if (k == kMaxRunBytes)
                return 1;
            std::uint8_t b;
            if (int rc = r.u8(&b))
                return rc;
            // Each byte adds 4 bits of length and 3 bits of code, lowest first. 0x25 0x91 gives
            // length 5 + (1 << 4) = 21 and code 2 + (1 << 3) = 10.
            len |= (b & 0x0Fu) << (4 * k);
            code |= ((b >> 4) & 7u) << (3 * k);
            if (b & 0x80)
                break;
        }
        p->f6_len = static_cast<std::uint16_t>(len);
        p->f6_pos = r.pos;
        p->f6_code = code;
        // With code bit 2 set, the last 3 of the len bytes are a value, so the reader skips to
        // them; a shorter length cannot hold it and counts as damaged.
        if (code & 4) {
            if (len < 3)
                return 1;
            if (int rc = r.skip(len - 3))
                return rc;
            return r.le(3, &p->f6_value);
        }
        return r.skip(len);
    }
    case 7: {
        std::uint32_t len = 0;
        if (int rc = r.varint(&len))
            return rc;
        if (len > r.end - r.pos)
            return 1;
        const std::uint32_t end = r.pos + len;
        const std::uint32_t outer = r.end;
        r.end = end; // the field's parts stay within its length
        std::uint8_t f = 0;
        int rc = r.u8(&f);
        p->f7_flag = f;
        if (rc == 0 && (f & 0x01))
            rc = r.le(3, &p->f7_a);
        if (rc == 0 && (f & 0x02))
            rc = r.le(3, &p->f7_b);
        if (rc == 0 && (f & 0x0C))
            rc = r.u8(&p->f7_d);
        if (rc == 0 && (f & 0x30))
            rc = r.u8(&p->f7_e);
        if (rc == 0 && (f & 0x40))
            rc = r.le(4, &p->f7_c);
        // The outer end comes back on failure too. The seek then passes over bytes of the field
        // that no flag accounted for, so the next field starts in the right place.
        r.end = outer;
        return rc ? rc : r.seek(end);
    }
    case 8: {
        std::uint32_t len = 0;
        if (int rc = r.varint(&len))
            return rc;
        // The length counts the flag byte, so zero is invalid. The entries behind the flag are not
        // decoded here: only their range is kept, for mdb_ext_attr_first and mdb_ext_attr_next.
        if (len > r.end - r.pos || len == 0)
            return 1;
        const std::uint32_t end = r.pos + len;
        if (int rc = r.u8(&p->f8_flag))
            return rc;
        p->f8_pos = r.pos;
        p->f8_end = end;
        return r.seek(end);
    }
    default:
        return 0;
    }
}

} // namespace

// Gives 3 when the point has no property record or its reference lies outside the section, and 1
// or a read status for damaged data. On an error halfway, the fields decoded so far stay in *out,
// and `fields` already includes the one that failed.
int mdb_poi_props_read(mdb_map_ctx *ctx, const mdb_rgn_obj *point, mdb_poi_props *out) {
    std::memset(out, 0, sizeof *out);
    mdb_poi_props &p = *out;
    p.prop = point->prop;
    p.label = MDB_LBL_NONE;
    p.city = p.zip = p.street = MDB_NONE;
    p.kind = point_kind(point->type);
    p.exit_label = p.exit1 = p.exit2 = MDB_NONE;
    p.f6_value = p.kind == 3 ? MDB_NONE : 0;
    const mdb_lbl_vals &l = ctx->lbl;
    if (p.prop == MDB_NONE)
        return 3;
    // Checked against the section size while still 64 bits wide, so a large shifted reference
    // cannot wrap round into a valid-looking offset.
    const std::uint64_t at = mdb_shifted(p.prop, l.prop_shift);
    if (at >= l.prop_size)
        return 3;
    mdb_bnd_rdr r;
    if (r.init(l.hdl, static_cast<std::uint32_t>(l.prop_ofs + at), l.prop_ofs + l.prop_size))
        return 1;
    std::uint32_t v = 0;
    if (int rc = r.le(3, &v))
        return rc;
    p.label = v & 0x3FFFFF;
    // Without bit 23 the record has no mask of its own and every field the section declares is
    // present.
    std::uint64_t mask = ~std::uint64_t{0};
    if (v & 0x800000) {
        mask = 0;
        for (unsigned k = 0;; ++k) {
            if (k == kMaxMaskBytes)
                return 1;
            std::uint8_t b;
            if (int rc = r.u8(&b))
                return rc;
            mask |= std::uint64_t{b & 0x7Fu} << (7 * k);
            if (b & 0x80)
                break;
        }
    }
    // Mask bits count declared fields only, so `bit` moves on for an absent field but not for an
    // undeclared one. With prop_flags 0x25 (fields 0, 2 and 5) a mask of 5 selects fields 0 and 5.
    unsigned bit = 0; // the mask bit of the next declared field
    for (unsigned field = 0; field < 9; ++field) {
        // Stands before the checks for declared and present fields, so the address is assembled
        // even if the record has no field 2.
        if (field == 2) // the house number and street are in: before the phone takes the digits
            assemble_address(&p);
        if (!(l.prop_flags & (1u << field)))
            continue;
        const bool present = (mask >> bit++) & 1;
        if (!present)
            continue;
        p.fields = static_cast<std::uint16_t>(p.fields | (1u << field));
        if (int rc = read_field(ctx, r, field, &p))
            return rc;
    }
    return 0;
}

namespace {

// Reads the entry at *at and moves *at past it only on success. Entries are 6 bytes, or 9 with a
// label, and the low 4 bits of f8_flag count them. Past the last one the result is 3 and *out
// holds the defaults.
int prop_entry(mdb_map_ctx *ctx, const mdb_poi_props *props, std::uint32_t *at,
               mdb_prop_entry *out) {
    *out = {0, 0, 0, MDB_LBL_NONE, 3};
    const unsigned size = (props->f8_flag & 0x10) ? 9 : 6;
    const unsigned count = props->f8_flag & 0x0F;
    if (props->f8_pos == 0 || *at < props->f8_pos)
        return 3;
    // The entry number is worked out from the position, so *at is the only state of the walk: with
    // f8_pos 100 and 9-byte entries, 118 is index 2.
    const std::uint32_t index = (*at - props->f8_pos) / size;
    if (index >= count || *at + size > props->f8_end)
        return 3;
    std::uint8_t b[9];
    if (int rc = mdb_read_at(ctx->lbl.hdl, *at, b, size))
        return rc;
    out->a = mdb_le24(b) << 8;
    const std::uint32_t second = mdb_le24(b + 3);
    out->flag = (second & 0x800000) ? 0 : 1;
    out->b = (second & 0x7FFFFF) << 8;
    if (size == 9) {
        const std::uint32_t l = mdb_le24(b + 6);
        // The top 2 of the 24 bits are the code and the rest the label; code 3 means there is no
        // label.
        out->code = static_cast<std::uint8_t>(l >> 22);
        out->label = out->code == 3 ? MDB_LBL_NONE : l & 0x3FFFFF;
    }
    *at += size;
    return 0;
}

} // namespace

// Starts the walk. The caller keeps *at and passes it with the same props to mdb_ext_attr_next
// until that returns nonzero.
int mdb_ext_attr_first(mdb_map_ctx *ctx, const mdb_poi_props *props, std::uint32_t *at,
                       mdb_prop_entry *out) {
    *at = props->f8_pos;
    return prop_entry(ctx, props, at, out);
}

int mdb_ext_attr_next(mdb_map_ctx *ctx, const mdb_poi_props *props, std::uint32_t *at,
                      mdb_prop_entry *out) {
    return prop_entry(ctx, props, at, out);
}

// ---------------------------------------------------------------------------------------------
// Labels of a search-index product's maps

namespace {

// For these kinds mdb_mdr_map_lbl_open opens the whole map and never uses slots, and
// mdb_mdr_map_lbl_close leaves that map open.
bool whole_map_kind(std::uint8_t kind) {
    return kind == 2 || kind == 7;
}

// Without a whole map open the context's label handle belongs to a slot: forget it before the
// context is closed or reused.
void detach(mdb_map_ctx *ctx) {
    if (ctx->key == 0)
        ctx->lbl.hdl = nullptr;
}

void slot_close(mdb_lbl_slot &s) {
    if (s.lbl.hdl)
        fil_sub_close(&s.lbl.hdl);
    s = mdb_lbl_slot{};
}

// The map id of a product's map number.
int map_of_number(const mdb_lbl_find *find, std::uint32_t number, mdb_map_id *id) {
    std::uint32_t key = 0;
    if (int rc = mdb_mdr_rd_idx(find->index, number, &key))
        return rc;
    *id = mdb_map_id_of_key(key);
    return *id == MDB_NO_MAP ? 1 : 0;
}

// Opens a map's label subfile into a slot, its header read through the find's context.
int slot_open(mdb_lbl_find *find, mdb_lbl_slot &s, std::uint32_t number) {
    // Comes first because the context may still hold the handle of the very slot closed next.
    detach(find->ctx);
    slot_close(s);
    mdb_map_id id = MDB_NO_MAP;
    if (int rc = map_of_number(find, number, &id))
        return rc;
    mdb_map_ctx *ctx = find->ctx;
    mdb_map_close(ctx);
    ctx->lbl = mdb_lbl_vals{};
    ctx->id = id;
    std::memcpy(ctx->name, "0:????????", sizeof ctx->name);
    ctx->name[0] = static_cast<char>('0' + mdb_id_loc(id));
    if (mdb_lbl_hdr_rd(ctx) != 0) {
        if (ctx->lbl.hdl)
            fil_sub_close(&ctx->lbl.hdl);
        ctx->lbl = mdb_lbl_vals{};
        return 1;
    }
    // From here the slot owns the handle and the context merely holds a copy, which detach has to
    // drop before the context is closed.
    s.lbl = ctx->lbl;
    s.id = id;
    s.number = number;
    return 0;
}

} // namespace

int mdb_mdr_map_lbl_open(mdb_lbl_find *find, std::uint32_t map_number, bool whole) {
    if (!find->ctx)
        return 1;
    // Cleared before anything can fail, so a close after a failed open does not take the context
    // for a whole map.
    find->whole = false;
    if (whole_map_kind(find->kind) || whole) {
        mdb_map_id id = MDB_NO_MAP;
        if (int rc = map_of_number(find, map_number, &id))
            return rc;
        detach(find->ctx);
        if (mdb_map_open(find->ctx, id) != 0)
            return 1;
        find->whole = true;
        return 0;
    }
    if (!find->slots || find->slot_count == 0)
        return 3;
    mdb_lbl_slot *slot = nullptr;
    for (unsigned i = 0; i < find->slot_count && !slot; ++i)
        if (find->slots[i].number == map_number && find->slots[i].lbl.hdl)
            slot = &find->slots[i];
    if (!slot) {
        // On a miss the last slot is always the one replaced. With maps 1 to 4 in four slots,
        // asking for map 9 drops map 4, and asking for 4 again drops 9.
        slot = &find->slots[find->slot_count - 1];
        if (int rc = slot_open(find, *slot, map_number))
            return rc;
    } else {
        detach(find->ctx);
        mdb_map_close(find->ctx);
    }
    mdb_map_ctx *ctx = find->ctx;
    ctx->lbl = slot->lbl;
    ctx->id = slot->id;
    return 0;
}

void mdb_mdr_map_lbl_close(mdb_lbl_find *find) {
    if (!find->ctx || whole_map_kind(find->kind))
        return;
    if (find->whole) {
        mdb_map_close(find->ctx);
        find->whole = false;
        return;
    }
    detach(find->ctx); // the slot keeps it
}

// Fills slot i with map i + 1 and stops at the first number the index cannot supply. A map that
// fails to open leaves its slot empty without ending the loop, and the call still returns 0.
int mdb_mdr_maps_lbl_open(mdb_lbl_find *find) {
    if (!find->ctx)
        return 1;
    if (whole_map_kind(find->kind))
        return 0;
    if (!find->slots || find->slot_count == 0)
        return 3;
    for (unsigned i = 0; i < find->slot_count; ++i) {
        std::uint32_t key = 0;
        if (mdb_mdr_rd_idx(find->index, i + 1, &key) != 0)
            break;
        if (slot_open(find, find->slots[i], i + 1) != 0)
            find->slots[i] = mdb_lbl_slot{};
    }
    // The context still carries the handle of the last slot opened.
    detach(find->ctx);
    return 0;
}

// The context lets go first, so it is not left with a handle that the loop closes.
void mdb_mdr_slots_close(mdb_lbl_find *find) {
    if (find->ctx)
        detach(find->ctx);
    for (unsigned i = 0; find->slots && i < find->slot_count; ++i)
        slot_close(find->slots[i]);
}
