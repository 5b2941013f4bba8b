// What the map database's sources share and nobody else uses.
#pragma once

#include "MDB/mdb.h"
#include "UTL/utl_le.h"

#include <cstdint>
#include <mutex>

inline std::uint32_t mdb_le24(const std::uint8_t *p) {
    return static_cast<std::uint32_t>(p[0] | p[1] << 8 | p[2] << 16);
}

// a + b on the circle of semicircles: longitudes wrap around 180 degrees, never overflow.
inline std::int32_t mdb_wrap_add(std::int32_t a, std::uint32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + b);
}

// True when [offset, offset + size) lies within a subfile of file_size bytes.
inline bool mdb_within(std::uint32_t offset, std::uint64_t size, std::uint32_t file_size) {
    return offset <= file_size && size <= file_size - offset;
}

// The common subfile header: length, type text "MORVEX XXX", version, creation date.
inline constexpr unsigned MDB_COMMON_HDR = 21;
// True when the header names the type and carries an accepted version.
bool mdb_hdr_check(const std::uint8_t *hdr, const char *type, bool tre);
// Whether a routing subfile's header of len bytes gives node and group shifts (bytes 33, 34) that
// can scale its 32-bit offsets: a larger shift addresses nothing.
inline bool mdb_nod_shifts_ok(const std::uint8_t *hdr, unsigned len) {
    return len <= 48 || (hdr[33] <= 31 && hdr[34] <= 31);
}

// Reads a subfile's header into buf (at most cap bytes, the rest zero); the header length, or 0
// when the header is unreadable, shorter than min_len or longer than the subfile, or not of the
// type. The log line names the map and the subfile.
unsigned mdb_hdr_read(const mdb_map_ctx *ctx, fil_sub_hdl *hdl, const char *type, std::uint8_t *buf,
                      unsigned cap, unsigned min_len);

// Opens the map's subfile of the type and reads its header as above; 0 also when the subfile is
// missing, which is logged when it is required.
unsigned mdb_hdr_open(mdb_map_ctx *ctx, fil_sub_hdl **hdl, const char *type, std::uint8_t *buf,
                      unsigned cap, unsigned min_len, bool required);

// Reading an overview of kind `kind` at or above `level`, with an optional filter.
struct mdb_ovw_req {
    std::uint16_t *types;
    unsigned cap;
    unsigned *count;
    std::uint32_t *masks;
    mdb_ovw_ext *ext;
    unsigned ext_cap;
    unsigned *ext_count;
    bool (*accept)(std::uint16_t type, std::uint8_t subtype, bool has_sub, const void *arg);
    const void *arg;
};
int mdb_tre_ovw_kind(mdb_map_ctx *ctx, mdb_kind kind, const mdb_ovw_req &req);
// The map family whose properties values are fixed up on reading (TRE header bytes).
bool mdb_tre_fixup_family(const std::uint8_t *hdr);

// The display settings of the two slot groups (base-map slot, other slots): 0 or 1.
std::uint8_t mdb_show_setting(bool base_group);

// True the first time a type or subtype outside a table (any address naming the table) is
// reported, so that it is logged once, not at every lookup.
bool mdb_first_report(const void *table, std::uint16_t type, std::uint8_t subtype);

// The map-object reference table's life cycle.
void mdb_wpt_init();
void mdb_wpt_start();
void mdb_wpt_stop();
void mdb_wpt_load();

// The life cycle's state as the builder sees it.
bool mdb_stop_flag();
void mdb_bld_status_set(std::uint8_t phase, std::uint32_t slot, std::uint16_t progress,
                        std::int16_t maps);
void mdb_bld_status_progress(std::uint16_t progress);
// The stored map-list, map-set, product-index and feature records change only under this lock.
std::unique_lock<std::mutex> mdb_records_lock();
