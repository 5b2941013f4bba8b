// The 64-byte route header, a bit string (bit n in byte n / 8 at bit n mod 8, fields from their
// lowest bit up): name 36 x 8 bits, auto-name flag, own index (7), via count (11), last leg (8),
// bounds (4 x 32), distance (32), time (32), 5 zero bits. Also the helpers both route stores use.

#include "UDB/udb_rte_int.h"

#include "DBM/dbm.h"
#include "TSK/tsk.h"
#include "UTL/utl_le.h"
#include "UTL/utl_str.h"
#include "VPM/vpm.h"

#include <algorithm>
#include <cstring>

// A handed-out record of 1501 vias fills a block of 3072 bytes.
static_assert(sizeof(udb_rte_rec) == 3072);

namespace {

// Converts a route's head between three forms: the packed 64 bytes, the header structure and the
// record handed to callers. Packing and unpacking share the bit positions below, and the route
// index decides how both treat the name bytes. The other helpers allocate and measure records,
// work out bounds and pick the stops out of a via list, asking the waypoint database for positions
// and kinds.
constexpr unsigned kAutoBit = 288;
// Each field starts where the one before ends, as in 296 + 11 = 307, so widening one moves all
// later fields and makes headers already packed unreadable.
constexpr unsigned kIndexBit = 289;
constexpr unsigned kCountBit = 296;
constexpr unsigned kLastLegBit = 307;
constexpr unsigned kBoundsBit = 315;
constexpr unsigned kDistanceBit = 443;
constexpr unsigned kTimeBit = 475;
constexpr const char *kTrackRouteName = "WENDLOOP";

} // namespace

void udb_rte_hdr_pack(const udb_rte_hdr_type &h, std::uint8_t out[UDB_RTE_HDR_SIZE]) {
    std::memset(out, 0, UDB_RTE_HDR_SIZE);
    if (h.index == UDB_RTE_TRACK) {
        // A track route stores its track as a letter in place of a name: track 2 becomes 'C', and
        // unpacking subtracts 'A' to get 2 again.
        out[0] = static_cast<std::uint8_t>('A' + h.track);
    } else {
        // Bounded by the array, so a name without a terminator is not read past its end.
        const std::size_t len = ::strnlen(h.name, sizeof h.name);
        if (len > UDB_RTE_NAME_LEN)
            err_log("Route %u: name longer than 36 characters, cut\r\n", h.index);
        std::memcpy(out, h.name, std::min<std::size_t>(len, UDB_RTE_NAME_LEN));
    }
    utl_le_put_bits(out, kAutoBit, 1, h.auto_name ? 1 : 0);
    utl_le_put_bits(out, kIndexBit, 7, h.index);
    utl_le_put_bits(out, kCountBit, 11, h.count);
    utl_le_put_bits(out, kLastLegBit, 8, h.last_leg);
    for (unsigned i = 0; i < 4; ++i)
        utl_le_put_bits(out, kBoundsBit + 32 * i, 32, static_cast<std::uint32_t>(h.bounds[i]));
    utl_le_put_bits(out, kDistanceBit, 32, h.distance);
    utl_le_put_bits(out, kTimeBit, 32, h.time);
}

void udb_rte_hdr_raw_name(const std::uint8_t in[UDB_RTE_HDR_SIZE], char out[UDB_RTE_NAME_LEN + 1]) {
    std::memcpy(out, in, UDB_RTE_NAME_LEN);
    out[UDB_RTE_NAME_LEN] = 0;
    // A name also ends at the first 0x1F; the terminator set above keeps this search inside the
    // buffer.
    if (char *cut = std::strchr(out, 0x1F))
        *cut = 0;
}

void udb_rte_hdr_unpack(const std::uint8_t in[UDB_RTE_HDR_SIZE], udb_rte_hdr_type *h) {
    *h = {};
    h->auto_name = static_cast<std::uint8_t>(utl_le_bits(in, kAutoBit, 1));
    h->index = static_cast<std::uint8_t>(utl_le_bits(in, kIndexBit, 7));
    h->count = static_cast<std::uint16_t>(utl_le_bits(in, kCountBit, 11));
    h->last_leg = static_cast<std::uint8_t>(utl_le_bits(in, kLastLegBit, 8));
    for (unsigned i = 0; i < 4; ++i)
        h->bounds[i] = static_cast<std::int32_t>(utl_le_bits(in, kBoundsBit + 32 * i, 32));
    h->distance = static_cast<std::uint32_t>(utl_le_bits(in, kDistanceBit, 32));
    h->time = static_cast<std::uint32_t>(utl_le_bits(in, kTimeBit, 32));
    if (h->index == UDB_RTE_TRACK) {
        h->track = static_cast<std::uint8_t>(in[0] - 'A');
        std::strcpy(h->name, kTrackRouteName);
    } else {
        h->track = UDB_RTE_NONE;
        udb_rte_hdr_raw_name(in, h->name);
    }
}

int udb_rte_hdr_cmp_name(const char *a, const char *b) {
    return utl_str_name_cmp(a, b, UDB_RTE_NAME_LEN);
}

// The index is not taken from the record. Set it before packing, which uses it to choose between
// name and track letter.
void udb_rte_head_to_hdr(const udb_rte_rec &r, udb_rte_hdr_type *h) {
    *h = {};
    std::memcpy(h->name, r.name, sizeof h->name);
    h->name[UDB_RTE_NAME_LEN] = 0;
    h->auto_name = r.auto_name ? 1 : 0;
    h->count = r.count;
    h->last_leg = static_cast<std::uint8_t>(r.last_leg);
    std::memcpy(h->bounds, r.bounds, sizeof h->bounds);
    h->distance = r.distance;
    h->time = r.time;
    h->track = r.track;
}

void udb_rte_hdr_to_head(const udb_rte_hdr_type &h, udb_rte_rec *r) {
    std::memcpy(r->name, h.name, sizeof r->name);
    r->auto_name = h.auto_name;
    r->count = h.count;
    r->last_leg = h.last_leg;
    std::memcpy(r->bounds, h.bounds, sizeof r->bounds);
    r->distance = h.distance;
    r->time = h.time;
    r->track = h.track;
}

// The order is highest latitude, highest longitude, lowest latitude, lowest longitude: points (10,
// 20) and (5, 30) give 10, 30, 5, 20. Waypoints that cannot be read are passed over, and if none
// can be read the bounds stay as the caller left them.
void udb_rte_bounds(const std::uint16_t *vias, std::uint32_t n, std::int32_t bounds[4]) {
    bool any = false;
    for (std::uint32_t i = 0; i < n; ++i) {
        utl_pos_sc p{};
        if (dbm_wpt_get(11, vias[i], &p) != 1)
            continue;
        if (!any) {
            bounds[0] = bounds[2] = p.lat;
            bounds[1] = bounds[3] = p.lon;
            any = true;
            continue;
        }
        bounds[0] = std::max(bounds[0], p.lat);
        bounds[1] = std::max(bounds[1], p.lon);
        bounds[2] = std::min(bounds[2], p.lat);
        bounds[3] = std::min(bounds[3], p.lon);
    }
}

bool udb_rte_is_road_pt(std::uint16_t wpt) {
    return dbm_wpt_get_kind(wpt) == 10;
}

void udb_rte_name_cut(const char *in, char out[UDB_RTE_NAME_LEN + 1], const char *who) {
    // Looking one character past the limit is enough to tell that a name is too long.
    const std::size_t len = ::strnlen(in, UDB_RTE_NAME_LEN + 1);
    if (len > UDB_RTE_NAME_LEN)
        err_log("%s: route name longer than 36 characters, cut\r\n", who);
    const std::size_t n = std::min<std::size_t>(len, UDB_RTE_NAME_LEN);
    std::memcpy(out, in, n);
    out[n] = 0;
}

// On success the record is zeroed and still locked, and the caller has to free the handle.
bool udb_rte_rec_alloc(std::uint32_t *h, udb_rte_rec **rec) {
    *h = 0;
    *rec = nullptr;
    tsk_mem_alloc(sizeof(udb_rte_rec), TSK_MEM_UNOWNED, h);
    if (*h == 0)
        return false;
    *rec = static_cast<udb_rte_rec *>(tsk_mem_lock(*h));
    if (*rec == nullptr) {
        tsk_mem_free(h);
        return false;
    }
    std::memset(static_cast<void *>(*rec), 0, sizeof(udb_rte_rec));
    return true;
}

// Trusts the block's size over the record's own count: with 10 bytes behind the head there is room
// for 5 vias, so a count of 8 returns 5 and a count of 3 stays 3.
std::uint16_t udb_rte_rec_vias(const udb_rte_rec *rec, std::uint32_t size) {
    constexpr std::uint32_t head = offsetof(udb_rte_rec, vias);
    if (rec == nullptr || size < head)
        return 0;
    const std::uint32_t room = std::min<std::uint32_t>((size - head) / 2, UDB_RTE_VIAS);
    return static_cast<std::uint16_t>(std::min<std::uint32_t>(rec->count, room));
}

void udb_rte_event(std::int32_t code, std::uint8_t route) {
    vpm_event_arg(code, &route);
}

bool udb_rte_stops(const std::vector<std::uint16_t> &vias, std::vector<std::uint16_t> *stops) {
    // Eight vias give room for 4 stops. If the fourth is found with vias still to come, the result
    // is false, even if those are all road points.
    const std::size_t room = vias.size() / 4 + 2;
    // The list keeps this full length, so unused places at the end read 0xFFFF and its size is not
    // the number of stops.
    stops->assign(room, 0xFFFF);
    std::size_t n = 0;
    for (std::size_t i = 0; i < vias.size(); ++i) {
        // The list is full while vias are left to look at.
        if (n == room)
            return false;
        const std::uint8_t kind = dbm_wpt_get_kind(vias[i]);
        if (kind != 10 && kind != 20)
            (*stops)[n++] = vias[i];
    }
    return true;
}
