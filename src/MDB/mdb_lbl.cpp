// Labels: the decoder of the four encodings of the label section, fed straight from the cached
// sectors, and mdb_obj_lbl_get, through which every caller gets the text of an object's label.

#include "MDB/mdb_lbl.h"
#include "MDB/mdb_lbl_int.h"

#include "FIL/fil.h"
#include "RTE/rte_net.h"
#include "UTL/utl.h"
#include "UTL/utl_str.h"

#include <cstring>

namespace {

// The 6-bit tables, one entry per code: the character (with kMark for the shield bytes and the
// control marks, which post-processing looks for), or an action.
constexpr std::int16_t kEnd = -1, kShift1 = -2, kShift2 = -3, kMark = 0x100;

constexpr std::int16_t mark_if(int c) {
    return static_cast<std::int16_t>(((c >= 1 && c <= 6) || (c >= 0x1B && c <= 0x1F)) ? c | kMark
                                                                                      : c);
}

struct code_tables {
    std::int16_t t[3][64];
};

constexpr code_tables make_tables() {
    code_tables k{};
    for (int t = 0; t < 3; ++t)
        for (int c = 0; c < 64; ++c)
            k.t[t][c] = c >= 0x30 ? kEnd : mark_if(' ');
    auto set = [&](int t, int c, int v) { k.t[t][c] = mark_if(v); };
    set(0, 0, ' ');
    for (int c = 1; c <= 26; ++c) {
        set(0, c, 'A' + c - 1);
        set(1, c, 'a' + c - 1);
    }
    k.t[0][0x1B] = kShift1;
    k.t[0][0x1C] = kShift2;
    for (int c = 0x1D; c <= 0x1F; ++c)
        set(0, c, c);
    for (int c = 0; c <= 9; ++c)
        set(0, 0x20 + c, '0' + c);
    for (int c = 0; c < 6; ++c)
        set(0, 0x2A + c, 1 + c);
    set(1, 0, 0x60);
    for (int c = 0x1B; c <= 0x1E; ++c)
        set(1, c, 0x7B + c - 0x1B);
    set(1, 0x2B, 0x1B);
    set(1, 0x2C, 0x1C);
    set(2, 0, 0x40);
    for (int c = 1; c <= 0x0F; ++c)
        set(2, c, 0x20 + c);
    for (int c = 0x1A; c <= 0x1F; ++c)
        set(2, c, 0x3A + c - 0x1A);
    set(2, 0x20, 0xB0);
    for (int c = 0x2B; c <= 0x2F; ++c)
        set(2, c, 0x5B + c - 0x2B);
    return k;
}

constexpr code_tables k6 = make_tables();

// Bytes of encodings 9 and 10 that are plain characters, without and with double bytes.
struct plain_table {
    bool b[2][256];
};

constexpr plain_table make_plain() {
    plain_table t{};
    for (int d = 0; d < 2; ++d)
        for (int c = 0x20; c < 256; ++c)
            t.b[d][c] = c != 0x7F && (d == 0 || c <= 0x80);
    return t;
}

constexpr plain_table kPlain = make_plain();

// The state of one label's decoding, carried from one run of bytes to the next.
struct lbl_decoder {
    std::uint8_t enc;
    bool dbcs;
    char *out;
    unsigned cap; // characters the output may take (its size - 1)
    unsigned n = 0;
    bool done = false;
    bool marks = false; // a shield byte or a control mark was put out
    int status = 0;
    // 6-bit codes.
    unsigned phase = 0;
    std::uint8_t carry = 0;
    std::uint8_t table = 0;
    // 8-bit codes.
    unsigned skip = 0;   // bytes of a 0x07 value still to skip
    unsigned values = 0; // 0x07 values seen
    bool trail = false;  // the next byte is the trail byte of a double-byte character

    void put(unsigned c) {
        out[n++] = static_cast<char>(c);
        if (n >= cap)
            done = true;
    }

    void code6(unsigned c) {
        const int v = k6.t[table][c];
        table = 0;
        if (v >= 0) {
            marks |= (v & kMark) != 0;
            put(static_cast<unsigned>(v) & 0xFF);
        } else if (v == kEnd) {
            done = true;
        } else {
            table = v == kShift1 ? 1 : 2;
        }
    }

    void byte6(std::uint8_t b) {
        switch (phase) {
        case 0:
            code6(b >> 2);
            carry = b & 3;
            phase = 1;
            break;
        case 1:
            code6(static_cast<unsigned>(carry << 4 | b >> 4));
            carry = b & 0x0F;
            phase = 2;
            break;
        default:
            code6(static_cast<unsigned>(carry << 2 | b >> 6));
            if (!done)
                code6(b & 0x3F);
            phase = 0;
            break;
        }
    }

    // Bytes 0x08-0x1A and 0x7F (in the 7-bit encoding also 0x07) read as blanks; the shield
    // bytes and the control marks stay.
    void control(std::uint8_t c) {
        if ((c >= 0x07 && c <= 0x1A) || c == 0x7F) {
            put(' ');
            return;
        }
        marks = true;
        put(c);
    }

    // A byte of encodings 9 and 10 other than a plain character.
    void slow8(std::uint8_t b) {
        if (skip) {
            --skip;
        } else if (trail) {
            trail = false;
            put(b);
        } else if (b == 0) {
            done = true;
        } else if (b == 0x07) {
            if (values == 2) {
                status = 2;
                done = true;
            } else {
                ++values;
                skip = 2;
            }
        } else if (dbcs && b > 0x80 && b != 0xFF) {
            // A double-byte character goes whole or not at all.
            if (n + 2 > cap) {
                done = true;
            } else {
                put(b);
                trail = true;
            }
        } else if (b < 0x20 || b == 0x7F) {
            control(b);
        } else {
            put(b);
        }
    }

    // Feeds a run of bytes; the number taken.
    std::uint32_t feed(const std::uint8_t *p, std::uint32_t run) {
        std::uint32_t i = 0;
        switch (enc) {
        case 6:
            while (!done && phase != 0 && i < run)
                byte6(p[i++]);
            while (!done && run - i >= 3) { // whole groups of four codes
                const std::uint32_t g = std::uint32_t{p[i]} << 16 | p[i + 1] << 8 | p[i + 2];
                i += 3;
                if (table == 0 && cap - n >= 4) {
                    // Four plain characters of table 0 go out together.
                    const std::int16_t *t = k6.t[0];
                    const int a = t[g >> 18], b = t[(g >> 12) & 0x3F], c = t[(g >> 6) & 0x3F],
                              d = t[g & 0x3F];
                    if (((a | b | c | d) & (0x8000 | kMark)) == 0) {
                        out[n] = static_cast<char>(a);
                        out[n + 1] = static_cast<char>(b);
                        out[n + 2] = static_cast<char>(c);
                        out[n + 3] = static_cast<char>(d);
                        n += 4;
                        done = n >= cap;
                        continue;
                    }
                }
                code6(g >> 18);
                if (!done)
                    code6((g >> 12) & 0x3F);
                if (!done)
                    code6((g >> 6) & 0x3F);
                if (!done)
                    code6(g & 0x3F);
            }
            while (!done && i < run)
                byte6(p[i++]);
            return i;
        case 7:
            while (!done && i < run) {
                const std::uint8_t b = p[i++];
                const std::uint8_t c = b & 0x7F;
                if (c == 0) {
                    done = true;
                    break;
                }
                if (c < 0x20 || c == 0x7F)
                    control(c == 0x07 ? 0x08 : c);
                else
                    put(c);
                if (b & 0x80)
                    done = true;
            }
            return i;
        default:
            break;
        }
        // Encodings 9 and 10: plain characters in a tight loop, everything else one by one.
        const bool *plain = kPlain.b[dbcs ? 1 : 0];
        while (!done && i < run) {
            if (!skip && !trail) {
                char *o = out + n;
                const unsigned room = cap - n;
                const std::uint32_t limit = run - i < room ? run - i : room;
                // Most labels are plain text up to their terminator: check and copy them whole.
                const auto *z = static_cast<const std::uint8_t *>(std::memchr(p + i, 0, limit));
                const std::uint32_t seg = z ? static_cast<std::uint32_t>(z - (p + i)) : limit;
                bool all = true;
                for (std::uint32_t k = 0; k < seg; ++k)
                    all &= plain[p[i + k]];
                if (all && z) {
                    std::memcpy(o, p + i, seg);
                    n += seg;
                    i += seg + 1;
                    done = true;
                    break;
                }
                std::uint32_t k = 0;
                while (k < limit && plain[p[i + k]]) {
                    o[k] = static_cast<char>(p[i + k]);
                    ++k;
                }
                i += k;
                n += k;
                if (n >= cap) {
                    done = true;
                    break;
                }
                if (i >= run)
                    break;
            }
            slow8(p[i++]);
        }
        return i;
    }
};

bool dbcs_codepage(unsigned cp) {
    return cp == 932 || cp == 936 || cp == 949 || cp == 950;
}

// Decodes the label at byte offset `at` of the label section into out (cap characters); *marks
// tells whether a shield byte or a control mark was among them.
int decode(mdb_map_ctx *ctx, std::uint32_t at, char *out, unsigned cap, unsigned *len,
           bool *marks) {
    const mdb_lbl_vals &l = ctx->lbl;
    // Only encoding 10 has double-byte characters.
    lbl_decoder d{l.encoding, l.encoding == 10 && dbcs_codepage(l.codepage), out, cap};
    d.done = cap == 0;
    fil_sub_hdl *hdl = l.hdl;
    const std::uint64_t start = std::uint64_t{l.lbl_ofs} + at;
    const std::uint64_t end = std::uint64_t{l.lbl_ofs} + l.lbl_size;
    if (!hdl || end > 0x7FFFFFFF)
        return 1;
    std::uint64_t pos = start;
    while (!d.done) {
        if (pos >= end) {
            d.status = 1; // the label runs off its section
            break;
        }
        hdl->position = static_cast<std::int32_t>(pos);
        const std::uint8_t *p = nullptr;
        std::uint32_t run = mdb_sctr_ptr(hdl, &p);
        if (run == 0 || !p) {
            d.status = 1;
            break;
        }
        if (run > end - pos)
            run = static_cast<std::uint32_t>(end - pos);
        pos += d.feed(p, run);
    }
    *len = d.n;
    *marks = d.marks;
    return d.status;
}

// The type name of an unlabelled object (prefix first) into out (capacity cap).
void type_name(txt_id prefix, txt_id name, char *out, unsigned cap) {
    out[0] = '\0';
    if (cap == 0)
        return;
    std::size_t n = 0;
    for (const char *t : {prefix ? txt_get(prefix) : "", txt_get(name)}) {
        const std::size_t k = std::strlen(t);
        const std::size_t take = k < cap - 1 - n ? k : cap - 1 - n;
        std::memcpy(out + n, t, take);
        n += take;
    }
    out[n] = '\0';
}

// The line type of a road named by a sorted-road entry (its first polyline).
std::uint16_t sorted_road_type(mdb_map_ctx *ctx, std::uint32_t road) {
    mdb_rgn_ref_obj line{};
    if (mdb_net_road_poly(ctx, road, &line.obj.id) != 0)
        return 0xFFFF;
    if (mdb_rgn_obj_read(ctx, &line, 0, nullptr) != 0)
        return 0xFFFF;
    return line.obj.type;
}

// The label of a polyline without a label of its own: from its road.
int line_road_label(mdb_map_ctx *ctx, std::uint32_t road, std::uint32_t options, mdb_lbl_ref *ref) {
    std::uint8_t idx = 0;
    if (options & MDB_LBL_O_BEST)
        return mdb_lbl_road_best(ctx, &road, ref, &idx, true, false);
    if ((options & MDB_LBL_O_LANG) && mdb_lbl_lang_get() != 0) {
        std::uint32_t four[4];
        std::uint16_t use = 0;
        if (int rc = mdb_net_road_lbls(ctx, road, MDB_NONE, 4, four, &use))
            return rc;
        if (use & 0x0C00)
            return mdb_lbl_road_best(ctx, &road, ref, &idx, true, true);
        *ref = four[0];
        return 0;
    }
    return mdb_net_road_lbls(ctx, road, MDB_NONE, 0, ref, nullptr);
}

// Labels of one map family carry a code before their name: "NAME CODE:..." loses the code.
bool family_fixup(const mdb_map_ctx *ctx, mdb_lbl_ref ref, char *text) {
    static constexpr mdb_lbl_ref kRefs[] = {0x58C, 0x121C, 0x1262, 0x12DB, 0x14C8};
    if (ctx->key != 0x200181)
        return false;
    bool listed = false;
    for (mdb_lbl_ref r : kRefs)
        listed = listed || r == ref;
    if (!listed)
        return false;
    char *c = std::strchr(text, 0x43);
    if (!c || c == text || std::strlen(c) <= 4 || c[4] != ':')
        return false;
    c[-1] = '\0';
    return true;
}

} // namespace

namespace {

// mdb_lbl_read that also gives the length of the text.
int read_label(mdb_map_ctx *ctx, mdb_lbl_ref ref, char *out, unsigned size, std::uint32_t options,
               unsigned *length) {
    *length = 0;
    if (out && size)
        out[0] = '\0';
    if (ref == MDB_LBL_NONE)
        return 3;
    if (ref == MDB_LBL_EMPTY)
        return 0;
    const mdb_lbl_vals &l = ctx->lbl;
    const std::uint64_t at = mdb_shifted(ref, l.lbl_shift);
    if (at >= l.lbl_size)
        return 3;
    if (!out || size == 0)
        return 0;
    if (l.encoding != 6 && l.encoding != 7 && l.encoding != 9 && l.encoding != 10)
        return 0;
    unsigned len = 0;
    bool marks = false;
    const int rc = decode(ctx, static_cast<std::uint32_t>(at), out, size - 1, &len, &marks);
    out[len] = '\0';
    if (rc == 1) {
        out[0] = '\0';
        return 1;
    }
    *length = len;
    if (rc == 2)
        return 2;
    // Without shields and marks only these options change a label.
    constexpr std::uint32_t kChanging =
        MDB_LBL_O_ALT_ONLY | MDB_LBL_O_ELEV | MDB_LBL_O_DEPTH | MDB_LBL_O_AFTER_MARK;
    if (marks || (options & kChanging)) {
        mdb_lbl_fmt(out, size, options);
        *length = static_cast<unsigned>(std::strlen(out));
    }
    return 0;
}

} // namespace

int mdb_lbl_read(mdb_map_ctx *ctx, mdb_lbl_ref ref, char *out, unsigned size,
                 std::uint32_t options) {
    unsigned len = 0;
    return read_label(ctx, ref, out, size, options, &len);
}

int mdb_lbl_idx_ref(mdb_map_ctx *ctx, std::uint32_t number, mdb_lbl_ref *out) {
    *out = MDB_LBL_NONE;
    if (number == 0) {
        *out = MDB_LBL_EMPTY;
        return 0;
    }
    const mdb_sect &s = ctx->lbl.index;
    if (number > s.count || s.rec_size < 3)
        return 3;
    std::uint8_t b[3];
    if (int rc =
            mdb_read_at(ctx->lbl.hdl, std::uint64_t{s.offset} + (number - 1ull) * s.rec_size, b, 3))
        return rc;
    *out = mdb_le24(b) & 0x3FFFFF;
    return 0;
}

int mdb_lbl_poi_ref(mdb_map_ctx *ctx, std::uint32_t prop, mdb_lbl_ref *out) {
    *out = MDB_LBL_NONE;
    const mdb_lbl_vals &l = ctx->lbl;
    if (prop == MDB_NONE)
        return 3;
    const std::uint64_t at = mdb_shifted(prop, l.prop_shift);
    if (at >= l.prop_size || l.prop_size - at < 3)
        return 3;
    std::uint8_t b[3];
    if (int rc = mdb_read_at(l.hdl, l.prop_ofs + at, b, 3))
        return rc;
    *out = mdb_le24(b) & 0x3FFFFF;
    return 0;
}

int mdb_lbl_net_ref(mdb_map_ctx *ctx, mdb_lbl_sorted *rec) {
    rec->net_ref = MDB_NONE;
    rec->label = MDB_LBL_NONE;
    const mdb_net_vals &n = ctx->net;
    const std::uint64_t size = std::uint64_t{n.sorted_count} * n.sorted_rec_size;
    const std::uint64_t at = mdb_shifted(rec->number, n.sorted_shift);
    if (at >= size || size - at < 5)
        return 3;
    std::uint8_t b[5];
    if (int rc = mdb_read_at(n.hdl_sorted, n.sorted_ofs + at, b, 5))
        return rc;
    rec->net_ref = mdb_le24(b + 2) & 0x3FFFFF;
    return mdb_net_road_lbls(ctx, rec->net_ref, rec->number, 0, &rec->label, nullptr);
}

void mdb_lbl_cp_fold(const mdb_map_ctx *ctx, char *text) {
    utl_str_name_case(ctx->lbl.codepage, text);
}

namespace {

// Where an object's label comes from: its reference, and the type that names it when it has none.
struct label_source {
    mdb_lbl_ref ref = MDB_LBL_NONE;
    std::uint16_t type = 0xFFFF;
    std::uint8_t subtype = 0;
    std::uint32_t road = MDB_NONE; // sorted roads: for the type name
};

// The sources of each record kind. Each reads what the record lacks to know its label and fills
// in the record's label where it keeps one; 0 or the failing read's status.

int area_source(mdb_map_ctx *ctx, mdb_rgn_obj *o, label_source *src) {
    int rc = 0;
    if (o->label == MDB_LBL_NONE)
        rc = mdb_rgn_obj_filt(ctx, o, 0, nullptr);
    src->ref = o->label;
    src->type = o->type;
    src->subtype = o->subtype;
    return rc;
}

int exit_source(mdb_map_ctx *ctx, mdb_exit_road *e, label_source *src) {
    int rc = 0;
    if (e->number != -1)
        rc = mdb_lbl_exit_road_read(ctx, e);
    src->ref = e->label;
    return rc;
}

int line_source(mdb_map_ctx *ctx, mdb_rgn_ref_obj *r, std::uint32_t options, label_source *src) {
    int rc = 0;
    if (r->obj.id == MDB_NONE && r->net_ref != MDB_NONE) {
        mdb_obj_id id = MDB_NONE;
        rc = mdb_net_road_poly(ctx, r->net_ref, &id);
        if (rc == 0) {
            const std::uint32_t net = r->net_ref;
            r->obj.id = id;
            rc = mdb_rgn_obj_read(ctx, r, 0, nullptr);
            if (r->net_ref == MDB_NONE)
                r->net_ref = net;
        }
    } else if (r->obj.id != MDB_NONE && r->net_ref == MDB_NONE && r->obj.label == MDB_LBL_NONE) {
        rc = mdb_rgn_obj_read(ctx, r, 0, nullptr);
    }
    src->ref = r->obj.label;
    if (rc == 0 && src->ref == MDB_LBL_NONE && r->net_ref != MDB_NONE) {
        rc = line_road_label(ctx, r->net_ref, options, &src->ref);
        if (rc == 0)
            r->obj.label = src->ref;
    }
    src->type = r->obj.type;
    src->subtype = r->obj.subtype;
    return rc;
}

int road_source(mdb_map_ctx *ctx, mdb_lbl_road *r, label_source *src) {
    int rc = 0;
    src->ref = r->label;
    if (src->ref == MDB_LBL_NONE && r->net_ref != MDB_NONE) {
        rc = mdb_net_road_lbls(ctx, r->net_ref, MDB_NONE, 0, &src->ref, nullptr);
        if (rc == 0)
            r->label = src->ref;
    }
    src->type = r->type;
    src->subtype = r->subtype;
    return rc;
}

int point_source(mdb_map_ctx *ctx, mdb_rgn_obj *o, label_source *src) {
    int rc = 0;
    if (o->label == MDB_LBL_NONE && o->id != MDB_NONE && o->prop == MDB_NONE)
        rc = mdb_rgn_obj_by_id(ctx, o, nullptr);
    src->ref = o->label;
    if (rc == 0 && src->ref == MDB_LBL_NONE) {
        rc = mdb_lbl_poi_ref(ctx, o->prop, &src->ref);
        if (rc == 0)
            o->label = src->ref;
    }
    src->type = o->type;
    src->subtype = o->subtype;
    return rc;
}

int sorted_source(mdb_map_ctx *ctx, mdb_lbl_sorted *s, label_source *src) {
    const int rc = mdb_lbl_net_ref(ctx, s);
    src->ref = s->label;
    src->road = s->net_ref;
    return rc;
}

// The label source of a record of this kind; 3 for an unknown kind.
int find_label_source(mdb_map_ctx *ctx, void *record, mdb_lbl_src kind, std::uint32_t options,
                      label_source *src) {
    switch (kind) {
    case MDB_LBL_AREA:
        return area_source(ctx, static_cast<mdb_rgn_obj *>(record), src);
    case MDB_LBL_EXIT:
        return exit_source(ctx, static_cast<mdb_exit_road *>(record), src);
    case MDB_LBL_LINE:
        return line_source(ctx, static_cast<mdb_rgn_ref_obj *>(record), options, src);
    case MDB_LBL_ROAD:
        return road_source(ctx, static_cast<mdb_lbl_road *>(record), src);
    case MDB_LBL_POINT:
        return point_source(ctx, static_cast<mdb_rgn_obj *>(record), src);
    case MDB_LBL_REF:
        src->ref = *static_cast<const mdb_lbl_ref *>(record);
        return 0;
    case MDB_LBL_INDEX:
        return mdb_lbl_idx_ref(ctx, *static_cast<const std::uint32_t *>(record), &src->ref);
    case MDB_LBL_SORTED:
        return sorted_source(ctx, static_cast<mdb_lbl_sorted *>(record), src);
    default:
        return 3;
    }
}

// The height and depth readings a label of this kind and type carries.
std::uint32_t height_options(mdb_lbl_src kind, std::uint16_t type) {
    if (kind == MDB_LBL_POINT) {
        if (type == 99)
            return MDB_LBL_O_ELEV;
        if (type == 98)
            return MDB_LBL_O_DEPTH;
        if (type == 101)
            return MDB_LBL_O_DEPTH_MARKS;
        if (type == 100 || type == 102)
            return MDB_LBL_O_ELEV_MARKS;
    } else if (kind == MDB_LBL_LINE || kind == MDB_LBL_ROAD) {
        if (type >= 32 && type <= 34)
            return MDB_LBL_O_ELEV;
        if (type >= 35 && type <= 37)
            return MDB_LBL_O_DEPTH;
    }
    return 0;
}

// The name of the object's type in place of an empty label, when the options ask for it (for
// every object, or for ramps only); false when the label stays empty. A sorted road's type is
// read here and handed back through `type`.
bool type_label(mdb_map_ctx *ctx, mdb_lbl_src kind, const label_source &src, std::uint32_t opts,
                char *buf, unsigned cap, std::uint16_t *type) {
    txt_id prefix = 0, name = 0;
    switch (kind) {
    case MDB_LBL_AREA:
        name = mdb_lbl_area_txt(*type, src.subtype);
        break;
    case MDB_LBL_LINE:
    case MDB_LBL_ROAD:
        name = mdb_lbl_line_txt(*type, src.subtype);
        break;
    case MDB_LBL_SORTED:
        *type = sorted_road_type(ctx, src.road);
        name = mdb_lbl_line_txt(*type, 0);
        break;
    case MDB_LBL_POINT:
        name = mdb_lbl_point_txt(*type, src.subtype, &prefix);
        break;
    default:
        return false;
    }
    const bool lines = kind == MDB_LBL_LINE || kind == MDB_LBL_ROAD || kind == MDB_LBL_SORTED;
    const bool ramp = lines && (*type == 8 || *type == 9);
    if (!(opts & MDB_LBL_O_TYPE) && !((opts & MDB_LBL_O_RAMP) && ramp))
        return false;
    type_name(prefix, name, buf, cap);
    return true;
}

// A highway-shield point's label: the shield's prefix before the text (when it fits), without
// trailing spaces. Returns the label's length.
unsigned shield_point_label(char *buf, unsigned cap) {
    const char *pfx = mdb_lbl_shield_pfx(32, false);
    const std::size_t p = std::strlen(pfx), n = std::strlen(buf);
    if (p + n < cap) {
        std::memmove(buf + p, buf, n + 1);
        std::memcpy(buf, pfx, p);
    }
    std::size_t k = std::strlen(buf);
    while (k > 0 && buf[k - 1] == ' ')
        buf[--k] = '\0';
    return static_cast<unsigned>(k);
}

} // namespace

int mdb_obj_lbl_get(mdb_map_ctx *ctx, void *record, mdb_lbl_src kind, char *out, unsigned size,
                    std::uint32_t options) {
    const bool want = out && size;
    if (want)
        out[0] = '\0';
    if (kind > MDB_LBL_SORTED)
        return 3; // no such record kind
    label_source src;
    int rc = find_label_source(ctx, record, kind, options, &src);
    const mdb_lbl_ref ref = src.ref;
    std::uint16_t type = src.type;
    if (rc == 0 && ref == MDB_LBL_NONE)
        rc = 3;
    if (!want)
        return rc;

    // Labels are decoded into a buffer that can take a useful name, then fitted to the caller's.
    char work[31];
    char *buf = size < sizeof work ? work : out;
    const unsigned cap = size < sizeof work ? static_cast<unsigned>(sizeof work) : size;
    buf[0] = '\0';

    const std::uint32_t opts = options | height_options(kind, type);

    unsigned len = 0; // of the text in buf, kept up to date below
    if (rc == 0)
        rc = read_label(ctx, ref, buf, cap, opts, &len);
    if (rc != 0) {
        out[0] = '\0';
        return rc;
    }

    if (buf[0] == '\0' && (opts & (MDB_LBL_O_TYPE | MDB_LBL_O_RAMP)) &&
        type_label(ctx, kind, src, opts, buf, cap, &type))
        len = static_cast<unsigned>(std::strlen(buf));

    if (kind == MDB_LBL_POINT && type >= 32 && type <= 39 && !(opts & MDB_LBL_O_ABBR))
        len = shield_point_label(buf, cap);

    if (family_fixup(ctx, ref, buf))
        len = static_cast<unsigned>(std::strlen(buf));

    if (opts & MDB_LBL_O_MIXED)
        mdb_lbl_cp_fold(ctx, buf);
    if ((opts & MDB_LBL_O_DIR) && kind == MDB_LBL_LINE &&
        mdb_lbl_road_dir(ctx, static_cast<const mdb_rgn_ref_obj *>(record), buf, cap))
        len += 2;

    if (len + 1 > size) {
        if (!(opts & MDB_LBL_O_CUT) && size > 1)
            utl_str_name_shorten(buf, size - 1, false);
        buf[size - 1] = '\0';
    }
    if (buf != out)
        std::memcpy(out, buf, std::strlen(buf) + 1);
    return 0;
}
