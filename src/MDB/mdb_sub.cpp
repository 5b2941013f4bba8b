// Subfiles of an open map: opening by extension with the map list's directory hints, plain reads
// at an offset, the buffered reader and the common subfile header.

#include "MDB/mdb_int.h"

#include "FIL/fil.h"
#include "TSK/tsk.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

int mdb_sub_read(fil_sub_hdl *hdl, std::int32_t offset, void *buffer, std::uint16_t n) {
    if (!hdl || !(hdl->flags & FIL_HDL_OPEN))
        return 1;
    if (offset != MDB_POS_CUR) {
        if (offset < 0 || static_cast<std::uint32_t>(offset) > hdl->size)
            return 1;
        hdl->position = offset;
    }
    return fil_sub_read(hdl, buffer, n) == FIL_OK ? 0 : 1;
}

int mdb_sub_read_at(fil_sub_hdl *hdl, std::uint32_t offset, void *buffer, std::uint16_t n) {
    if (offset > static_cast<std::uint32_t>(INT32_MAX))
        return 1;
    return mdb_sub_read(hdl, static_cast<std::int32_t>(offset), buffer, n);
}

int mdb_rdr_init(mdb_sub_rdr *rdr, fil_sub_hdl *hdl, std::uint32_t start, std::uint8_t *buffer,
                 unsigned size) {
    if (!hdl || !(hdl->flags & FIL_HDL_OPEN))
        return 1;
    rdr->hdl = hdl;
    rdr->next = start;
    rdr->end = hdl->size;
    rdr->size = static_cast<std::uint8_t>(std::min(size, 255u));
    rdr->idx = rdr->size;
    rdr->fill = rdr->size;
    rdr->buffer = buffer;
    // Every read goes by offset; the handle's own position is of no further use.
    hdl->position = static_cast<std::int32_t>(std::min<std::uint32_t>(hdl->size, INT32_MAX));
    return 0;
}

int mdb_rdr_read(mdb_sub_rdr *rdr, void *out, unsigned n) {
    auto *dst = static_cast<std::uint8_t *>(out);
    while (n > 0) {
        if (rdr->idx >= rdr->size) {
            if (rdr->size == 0)
                return 1;
            std::uint32_t chunk = rdr->size;
            if (rdr->next >= rdr->end || rdr->end - rdr->next <= chunk)
                chunk = rdr->next < rdr->end ? rdr->end - rdr->next : 1;
            // At the end the one-byte read fails with the subfile's past-the-end status.
            if (mdb_sub_read_at(rdr->hdl, rdr->next, rdr->buffer + (rdr->size - chunk),
                                static_cast<std::uint16_t>(chunk)) != 0)
                return 1;
            rdr->idx = static_cast<std::uint8_t>(rdr->size - chunk);
            rdr->fill = rdr->idx;
            rdr->next += chunk;
        }
        const unsigned take = std::min<unsigned>(n, rdr->size - rdr->idx);
        std::memcpy(dst, rdr->buffer + rdr->idx, take);
        dst += take;
        rdr->idx = static_cast<std::uint8_t>(rdr->idx + take);
        n -= take;
    }
    return 0;
}

int mdb_rdr_seek(mdb_sub_rdr *rdr, std::uint32_t offset) {
    // The last refill holds the file bytes [next - (size - fill), next) at [fill, size).
    const std::uint32_t held = static_cast<std::uint32_t>(rdr->size - rdr->fill);
    if (rdr->fill < rdr->size && offset < rdr->next && rdr->next - offset <= held) {
        rdr->idx = static_cast<std::uint8_t>(rdr->size - (rdr->next - offset));
        return 0;
    }
    rdr->idx = rdr->size;
    rdr->fill = rdr->size;
    rdr->next = offset;
    return 0;
}

namespace {

// The directory hint of a subfile name by the first letters of its extension; -1: none.
int hint_kind(const char *ext) {
    switch (ext[0]) {
    case 'T':
        return MDB_SUB_TRE;
    case 'L':
        return MDB_SUB_LBL;
    case 'R':
        return MDB_SUB_RGN;
    case 'N':
        return ext[1] == 'O' ? MDB_SUB_NOD : MDB_SUB_NET;
    case 'D':
        return MDB_SUB_DEM;
    case 'S':
        return MDB_SUB_SRT;
    case 'M':
        return 32;
    default:
        return -1;
    }
}

} // namespace

int mdb_sub_open_ext(mdb_map_id id, fil_sub_hdl **hdl, const char *name) {
    const char *dot = std::strrchr(name, '.');
    std::uint16_t hint = FIL_NO_HINT;
    const int kind = dot ? hint_kind(dot + 1) : -1;
    if (kind >= 0) {
        if (kind == 32 || mdb_id_loc(id) == MDB_LOC_IDX) {
            // Product indexes keep their own hints: the MDR and the product's sort table.
            const mdb_idx_rec *idx = mdb_idx_get(id);
            if (idx && kind == 32)
                hint = utl_le_u16(idx + 2);
            else if (idx && kind == MDB_SUB_SRT)
                hint = utl_le_u16(idx + 4);
        } else if (const mdb_map_rec *rec = mdb_map_get(id)) {
            hint = mdb_rec_hint(rec, static_cast<mdb_sub_kind>(kind));
            // The map has no such subfile: no search.
            if (hint == FIL_NO_HINT)
                return 1;
        }
    }
    return fil_sub_open(hdl, name, hint) == FIL_OK ? 0 : 1;
}

int mdb_sub_open(fil_sub_hdl **hdl, const mdb_map_ctx *ctx, const char *ext, mdb_map_id id) {
    char name[24];
    std::size_t n = strnlen(ctx->name, sizeof ctx->name);
    std::memcpy(name, ctx->name, n);
    const std::size_t e = std::min<std::size_t>(std::strlen(ext), sizeof name - 1 - n);
    std::memcpy(name + n, ext, e);
    name[n + e] = '\0';
    return mdb_sub_open_ext(id, hdl, name);
}

bool mdb_hdr_check(const std::uint8_t *hdr, const char *type, bool tre) {
    char text[11] = "MORVEX ";
    std::memcpy(text + 7, type, 3);
    if (std::memcmp(hdr + 2, text, 10) != 0)
        return false;
    const std::uint16_t version = utl_le_u16(hdr + 12);
    return version == 1 || (tre && version == 0x8001);
}

namespace {

// The map's name for a log line: until its TRE subfile has been found the context holds only the
// wildcards it opens by, so the map is named by its key as its listed record gives it.
struct LogName {
    char text[24];
    explicit LogName(const mdb_map_ctx *ctx) {
        std::snprintf(text, sizeof text, "%.*s",
                      static_cast<int>(strnlen(ctx->name, sizeof ctx->name)), ctx->name);
        const mdb_map_rec *rec = ctx->id == MDB_NO_MAP ? nullptr : mdb_map_get(ctx->id);
        if (rec && std::strchr(text, '?'))
            std::snprintf(text, sizeof text, "%c:%08u", ctx->name[0],
                          static_cast<unsigned>(mdb_rec_key(rec) % 100000000u));
    }
};

} // namespace

unsigned mdb_hdr_read(const mdb_map_ctx *ctx, fil_sub_hdl *hdl, const char *type, std::uint8_t *buf,
                      unsigned cap, unsigned min_len) {
    std::memset(buf, 0, cap);
    const char *why = nullptr;
    unsigned len = 0;
    if (hdl->size < MDB_COMMON_HDR ||
        mdb_sub_read(hdl, 0, buf, static_cast<std::uint16_t>(std::min(cap, hdl->size))) != 0) {
        why = "unreadable";
    } else if (!mdb_hdr_check(buf, type, std::strcmp(type, "TRE") == 0)) {
        why = "of another type or version";
    } else {
        len = utl_le_u16(buf);
        if (len < min_len || len > hdl->size) {
            why = "of a length that does not fit";
            len = 0;
        }
    }
    if (why) {
        err_log("%s.%s header %s", LogName(ctx).text, type, why);
        return 0;
    }
    return len;
}

unsigned mdb_hdr_open(mdb_map_ctx *ctx, fil_sub_hdl **hdl, const char *type, std::uint8_t *buf,
                      unsigned cap, unsigned min_len, bool required) {
    const char ext[5] = {'.', type[0], type[1], type[2], '\0'};
    if (mdb_sub_open(hdl, ctx, ext, ctx->id) != 0) {
        *hdl = nullptr;
        if (required)
            err_log("%s.%s not found", LogName(ctx).text, type);
        return 0;
    }
    return mdb_hdr_read(ctx, *hdl, type, buf, cap, min_len);
}
