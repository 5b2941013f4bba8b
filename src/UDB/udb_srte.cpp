// Saved routes 0-49: each kept by value in records of tag 0x1048 ("MORVEX_SRTE.NVM"), the 64-byte
// header and up to 156 vias of 52 bytes per record, so that a route outlives the waypoints it was
// made from. Routes are kept in name order with names unique regardless of case; reading a route
// hands its vias out as waypoints again.

#include "UDB/udb_rte_int.h"

#include "DBM/dbm.h"
#include "MDB/mdb_obj.h"
#include "NVM/nvm.h"
#include "TSK/tsk.h"
#include "TXT/txt.h"
#include "UTL/utl_le.h"
#include "UTL/utl_str.h"
#include "VPM/vpm.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Sizes the order, ref and name arrays of the store, and bounds each route index before it is used
// on them. The value 255, used below for "no route", has to stay outside this range.
constexpr std::uint8_t kMax = UDB_RTE_SAVED_MAX;
// One via takes 16 bytes of position and descriptor, 16 of key and 20 of name. A full record is 64
// + 156 * 52 = 8176 bytes. load() deletes records whose size does not fit this layout, so a change
// here makes stored routes unreadable.
constexpr std::uint32_t kItem = 52;
constexpr std::uint32_t kPerRecord = 156;
constexpr unsigned kViaName = 20;
constexpr std::uint32_t kUserPointMap = 0x80010000; // the map key of user points
constexpr std::int32_t kNoPos = 0x7FFFFFFF;
// These two altitudes are markers, not heights. Each has its own 16-bit code in the store, so it
// comes back as exactly this value.
constexpr float kSrteMissing = 1e25f;
constexpr float kSrteMarker = 9.9e24f;

// A via as the store keeps it.
struct Via {
    // The packed map object key. A key whose map_key is 0 marks a via without a map object, and
    // wpt_of() then makes or finds a user point for it.
    std::uint8_t key[16];
    std::int32_t lat, lon;
    float altitude;
    // These four carry the waypoint descriptor's value, pos_code, subtype and map_type in that
    // order. Note that byte3 holds the descriptor's subtype, while the field called subtype holds
    // its map_type.
    std::uint32_t word;
    std::uint8_t byte4, byte3;
    std::uint16_t subtype;
    char name[kViaName + 1];
};

// The decoded form of a route, on which reads and edits work. Changes to it reach the store
// through encode().
struct Route {
    udb_rte_hdr_type h{};
    std::vector<Via> vias;
};

// The state behind saved routes, guarded by sem. The vias stay in the NVM records. What is held
// here is an index: where each route's first record is, what it is called and where it stands by
// name. An edit decodes a route into a Route, changes that copy, takes the route out of the order,
// writes new records and puts it back, all under one hold of the lock.
struct SrteStore {
    tsk_sem sem;
    std::uint32_t count;
    // The first count entries are the held routes by name; the entries after them are the free
    // indexes in ascending order. Each index stands in the array once, so order[count] is the
    // lowest free one while count is below kMax.
    std::uint8_t order[kMax];
    // The first record of each route; null means the index is not held. Further records are found
    // from it by records_of().
    nvm_chunk_ref ref[kMax];
    char name[kMax][UDB_RTE_NAME_LEN + 1]; // the stored names, for the name order
    bool building;
    std::uint8_t build_route;
    // The route being built between ops 78 and 79. It lives in memory until op 79 encodes it, so
    // the stored route stays as it was until then.
    Route build;
    bool changed;
};
SrteStore srte_g;

// Takes the store's lock for the life of the object. Callers test ready() before they touch the
// store.
struct SrteHold : tsk_sem_hold {
    SrteHold() : tsk_sem_hold(&srte_g.sem) {}
};

// ---------------------------------------------------------------------------------------------
// The 52-byte via item

// Coordinates keep bits 8-31 of the value rounded to units of 256; the sum is taken in 64 bits so
// that values near 180 degrees east do not overflow.
void put24(std::uint8_t *b, std::int32_t v) {
    // Adding 128 before the shift rounds to the nearest 256: 0x12345678 is kept as 0x123456 and
    // read back as 0x12345600. A value that is already a multiple of 256 comes back unchanged, so
    // writing a route again does not make its vias drift.
    const auto r = static_cast<std::uint32_t>((static_cast<std::int64_t>(v) + 128) >> 8);
    b[0] = static_cast<std::uint8_t>(r);
    b[1] = static_cast<std::uint8_t>(r >> 8);
    b[2] = static_cast<std::uint8_t>(r >> 16);
}

std::int32_t get24(const std::uint8_t *b) {
    const std::uint32_t r = b[0] | b[1] << 8 | static_cast<std::uint32_t>(b[2]) << 16;
    // Shifting up by 8 puts the stored top bit back in the sign position, so southern and western
    // values come out negative without a separate sign extension.
    return static_cast<std::int32_t>(r << 8);
}

// Maps heights from -1500 to about 30000 onto 16 bits in steps of about 0.48. For 100 the sum 1600
// scales to 3328.8, is stored as 3329 and reads back as about 100.11. Infinite and NaN heights are
// stored as missing.
std::uint16_t srte_alt_code(float a) {
    if (!std::isfinite(a) || a == kSrteMissing)
        return 65535;
    if (a == kSrteMarker)
        return 65534;
    const float f = static_cast<float>(static_cast<double>(a) + 1500.0) * 65535.0f * 3.1746033e-5f;
    const float c = std::trunc(f + 0.5f);
    // Heights below the range are held at code 0, which reads back as -1500.
    if (!(c >= 0.0f))
        return 0;
    // Codes 65534 and 65535 are taken by the two markers, so a height above the range stops at
    // 65533. Without this limit a very high via would read back as a marker.
    if (c >= 65534.0f)
        return 65533;
    return static_cast<std::uint16_t>(c);
}

float srte_alt_value(std::uint16_t c) {
    if (c == 65535)
        return kSrteMissing;
    if (c == 65534)
        return kSrteMarker;
    return static_cast<float>(c) * 0.4806592f - 1500.0f;
}

// Layout: latitude at 0, longitude at 3, altitude code at 6, word at 8, byte4 at 12, byte3 at 13,
// subtype at 14, key at 16 and name at 32. Multi-byte values are little-endian. get_item() has to
// match it byte for byte.
void put_item(const Via &v, std::uint8_t *b) {
    std::memset(b, 0, kItem);
    put24(b, v.lat);
    put24(b + 3, v.lon);
    utl_le_put16(b + 6, srte_alt_code(v.altitude));
    utl_le_put32(b + 8, v.word);
    b[12] = v.byte4;
    b[13] = v.byte3;
    utl_le_put16(b + 14, v.subtype);
    std::memcpy(b + 16, v.key, 16);
    // A name of the full 20 characters fills its field and has no terminator in the record.
    // Shorter ones are followed by the zeros of the memset.
    std::memcpy(b + 32, v.name, ::strnlen(v.name, kViaName));
}

void get_item(const std::uint8_t *b, Via *v) {
    *v = {};
    v->lat = get24(b);
    v->lon = get24(b + 3);
    v->altitude = srte_alt_value(utl_le_u16(b + 6));
    v->word = utl_le_u32(b + 8);
    v->byte4 = b[12];
    v->byte3 = b[13];
    v->subtype = utl_le_u16(b + 14);
    std::memcpy(v->key, b + 16, 16);
    std::memcpy(v->name, b + 32, kViaName);
    // The stored name may use all 20 bytes, so the terminator is set here before strchr searches
    // the text. A 0x1F character also ends the name.
    v->name[kViaName] = 0;
    if (char *cut = std::strchr(v->name, 0x1F))
        *cut = 0;
}

mdb_obj_key key_of(const Via &v) {
    mdb_obj_key k{};
    mdb_obj_key_unpack(v.key, &k);
    return k;
}

bool is_road(const Via &v) {
    const std::uint8_t type = key_of(v).type;
    return type == MDB_OBJ_ROAD_NODE || type == MDB_OBJ_ROAD_POS;
}

// ---------------------------------------------------------------------------------------------
// Stored records

// The records of a route: its first record and the records after it with the same stored name.
std::vector<nvm_chunk_ref> records_of(nvm_chunk_ref first) {
    std::vector<nvm_chunk_ref> out;
    if (first == nullptr || nvm_size(first, 0xFFFF) < UDB_RTE_HDR_SIZE)
        return out;
    out.push_back(first);
    char name[UDB_RTE_NAME_LEN + 1];
    udb_rte_hdr_raw_name(static_cast<const std::uint8_t *>(first), name);
    // Walks on from the first record for as long as the stored names match exactly. This relies on
    // a route's records standing next to each other and on no two routes sharing a name; otherwise
    // a neighbour's records would be read, or deleted, as part of this route.
    nvm_chunk_ref ref = first;
    for (std::uint32_t n = nvm_get(UDB_SRTE_TAG, &ref); n != NVM_NONE && ref != nullptr;
         n = nvm_get(UDB_SRTE_TAG, &ref)) {
        char next[UDB_RTE_NAME_LEN + 1];
        if (n < UDB_RTE_HDR_SIZE)
            break;
        udb_rte_hdr_raw_name(static_cast<const std::uint8_t *>(ref), next);
        if (std::strcmp(next, name) != 0)
            break;
        out.push_back(ref);
    }
    return out;
}

// A route decoded from its records. Records that hold fewer vias than the header counts end the
// route early (logged).
bool decode(std::uint8_t route, Route *r) {
    if (route >= kMax || srte_g.ref[route] == nullptr)
        return false;
    const std::vector<nvm_chunk_ref> recs = records_of(srte_g.ref[route]);
    if (recs.empty())
        return false;
    udb_rte_hdr_unpack(static_cast<const std::uint8_t *>(recs[0]), &r->h);
    r->h.track = UDB_RTE_NONE;
    r->vias.clear();
    // The one extra place lets a single inserted via go in without moving the list.
    r->vias.reserve(r->h.count + 1u);
    for (nvm_chunk_ref ref : recs) {
        const std::uint16_t size = nvm_size(ref, 0xFFFF);
        const std::uint32_t items = (size - UDB_RTE_HDR_SIZE) / kItem;
        const auto *b = static_cast<const std::uint8_t *>(ref) + UDB_RTE_HDR_SIZE;
        // Stops at the header's count, so items beyond it are ignored. A route of 200 vias takes
        // 156 from the first record and 44 from the second.
        for (std::uint32_t i = 0; i < items && r->vias.size() < r->h.count; ++i) {
            Via v;
            get_item(b + kItem * i, &v);
            r->vias.push_back(v);
        }
    }
    if (r->vias.size() < r->h.count) {
        err_log("Saved route %u: records hold %u of its %u vias, read as ending there\r\n", route,
                static_cast<unsigned>(r->vias.size()), r->h.count);
        r->h.count = static_cast<std::uint16_t>(r->vias.size());
    }
    return true;
}

// Writes a route as new records in place of its old ones.
bool encode(std::uint8_t route, const Route &r, bool reversed) {
    // The header is packed from a copy, with the index and via count set here. The caller's r.h
    // may therefore hold an outdated count, as it does after an insertion or removal. Every record
    // of the route gets this same header, which is how records_of() knows them as one route.
    udb_rte_hdr_type h = r.h;
    h.index = route;
    h.count = static_cast<std::uint16_t>(r.vias.size());
    std::uint8_t hdr[UDB_RTE_HDR_SIZE];
    udb_rte_hdr_pack(h, hdr);
    // The old records are found through ref and their common name, so this has to run before ref
    // is cleared and before the new records, which may have the same name, are written.
    for (nvm_chunk_ref old : records_of(srte_g.ref[route]))
        nvm_delete(old);
    srte_g.ref[route] = nullptr;
    const std::size_t n = r.vias.size();
    std::string bytes;
    bool ok = true;
    // The test is <= so that a route without vias still gets one record, which carries its header.
    // For the same reason a count that is a multiple of 156 ends with a record of a header alone:
    // 156 vias give one record of 156 and one of 0.
    for (std::size_t first = 0; first <= n; first += kPerRecord) {
        const std::size_t m = std::min<std::size_t>(kPerRecord, n - first);
        bytes.assign(UDB_RTE_HDR_SIZE + kItem * m, '\0');
        auto *b = reinterpret_cast<std::uint8_t *>(bytes.data());
        std::memcpy(b, hdr, UDB_RTE_HDR_SIZE);
        for (std::size_t i = 0; i < m; ++i) {
            const std::size_t at = first + i;
            // For a reversed write, item 0 is the last via. With 200 vias the second record starts
            // at 156 and takes vias 43 down to 0.
            put_item(r.vias[reversed ? n - 1 - at : at], b + UDB_RTE_HDR_SIZE + kItem * i);
        }
        nvm_chunk_ref ref = nullptr;
        if (nvm_write(UDB_SRTE_TAG, bytes.data(), static_cast<std::uint32_t>(bytes.size()), &ref) ==
            NVM_REFUSED)
            ok = false;
        if (first == 0)
            srte_g.ref[route] = ref;
    }
    // order_insert() sorts by this copy of the name, so encode() has to come before it.
    std::memcpy(srte_g.name[route], r.h.name, sizeof srte_g.name[route]);
    return ok;
}

// ---------------------------------------------------------------------------------------------
// The name order

// Lower-bound search over the routes in name order.
bool srte_find_name(const char *name, std::uint32_t *pos) {
    // The result is the first place whose name is not less than the one sought. Callers use it as
    // the insertion place even when the name is not found, so pos is set in both cases.
    std::uint32_t lo = 0, hi = srte_g.count;
    while (lo < hi) {
        const std::uint32_t mid = (lo + hi) / 2;
        if (udb_rte_hdr_cmp_name(srte_g.name[srte_g.order[mid]], name) < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    *pos = lo;
    return lo < srte_g.count && udb_rte_hdr_cmp_name(srte_g.name[srte_g.order[lo]], name) == 0;
}

// The route that holds the name, other than `self`; 255 when none.
std::uint8_t holder(const char *name, std::uint8_t self) {
    std::uint32_t pos = 0;
    if (!srte_find_name(name, &pos))
        return 255;
    // Steps past `self` among equal names. Changing route 3 from "Home" to "HOME" finds route 3
    // alone and gives 255, so a change of case is not refused as a duplicate.
    for (; pos < srte_g.count && udb_rte_hdr_cmp_name(srte_g.name[srte_g.order[pos]], name) == 0;
         ++pos)
        if (srte_g.order[pos] != self)
            return srte_g.order[pos];
    return 255;
}

// Moves a held route's index from the used part of the order to the free part; an index that is
// not in the used part changes nothing. With five places, order {2, 0 | 1, 3, 4} and route 2
// removed, closing the gap gives {0 | 1, 3, 4, 4} and putting 2 back among the free ones gives {0
// | 1, 2, 3, 4}.
void order_remove(std::uint8_t route) {
    const auto end = srte_g.order + srte_g.count;
    const auto at = std::find(srte_g.order, end, route);
    if (at == end)
        return;
    std::copy(at + 1, srte_g.order + kMax, at);
    --srte_g.count;
    // The free indexes after the used ones stay in ascending order.
    auto *free_begin = srte_g.order + srte_g.count;
    // After the gap is closed the last place holds a leftover copy, so the search stops one short
    // of kMax and the shift overwrites that copy.
    auto *slot = std::lower_bound(free_begin, srte_g.order + kMax - 1, route);
    std::copy_backward(slot, srte_g.order + kMax - 1, srte_g.order + kMax);
    *slot = route;
}

// Puts a route (a free index) at its place in the name order.
void order_insert(std::uint8_t route) {
    auto *free_begin = srte_g.order + srte_g.count;
    // The free index is cut out first, which leaves a spare place at the end. The shift further
    // down then uses it up without losing another index.
    const auto at = std::find(free_begin, srte_g.order + kMax, route);
    if (at != srte_g.order + kMax)
        std::copy(at + 1, srte_g.order + kMax, at);
    // The entries from the place on move up by one, over the free index that was taken.
    std::uint32_t pos = 0;
    // The search covers the used part only, since count has not been raised yet. The route's name
    // must already be in srte_g.name.
    srte_find_name(srte_g.name[route], &pos);
    std::copy_backward(srte_g.order + pos, srte_g.order + kMax - 1, srte_g.order + kMax);
    srte_g.order[pos] = route;
    ++srte_g.count;
}

bool srte_held(std::uint8_t route) {
    return route < kMax && srte_g.ref[route] != nullptr;
}

// ---------------------------------------------------------------------------------------------
// Vias and waypoints

// A via made from a map waypoint: its record read once (a long route has thousands).
bool via_of_map(std::uint16_t wpt, Via *v) {
    std::uint16_t slot = 0xFFFF;
    // The last argument picks the direction: 0 turns a waypoint index into the map store's slot,
    // and 1, as in wpt_of(), turns a slot into a waypoint index.
    dbm_wpt_call(&slot, &wpt, 2, 0);
    mdb_wpt_fields f{};
    if (mdb_wpt_get_fields(slot, &f) != 0 || f.category > 8)
        return false; // no kind
    v->lat = f.pos[0];
    v->lon = f.pos[1];
    v->altitude = kSrteMissing; // map waypoints keep none
    std::snprintf(v->name, sizeof v->name, "%.20s", f.name);
    std::memcpy(v->key, f.key, sizeof v->key);
    // Without a descriptor these fields keep the zeros that via_of() set before the call.
    if (f.has_desc) {
        v->word = f.desc.value;
        v->byte4 = f.desc.pos_code;
        v->byte3 = f.desc.subtype;
        v->subtype = f.desc.map_type;
    }
    return true;
}

// A via made from a waypoint; false when the waypoint's kind cannot be read.
bool via_of(std::uint16_t wpt, Via *v) {
    *v = {};
    // Waypoints of class 2 take the short way through one record read; the others are put together
    // from separate queries below.
    if (dbm_wpt_class(wpt) == 2)
        return via_of_map(wpt, v);
    std::uint8_t kind = 20;
    // Kind 20 stands for no kind, and is also the preset in case the call leaves it alone. This
    // refusal makes the whole edit or save fail, while a missing position, altitude or name below
    // is replaced by a default.
    if (dbm_wpt_get(6, wpt, &kind) != 1 || kind == 20)
        return false;
    utl_pos_sc pos{};
    if (dbm_wpt_get(11, wpt, &pos) != 1)
        pos = {kNoPos, kNoPos};
    v->lat = pos.lat;
    v->lon = pos.lon;
    if (dbm_wpt_get(8, wpt, &v->altitude) != 1)
        v->altitude = kSrteMissing;
    char name[26] = {};
    if (dbm_wpt_get(10, wpt, name) != 1)
        std::snprintf(name, sizeof name, "%s", txt_get(731));
    std::snprintf(v->name, sizeof v->name, "%.20s", name);
    // Kinds 2 to 10 keep their map object's key, so that wpt_of() can hand out the same object
    // later. The descriptor is an extra: if it cannot be read, its fields stay zero and the via
    // still counts.
    if (kind >= 2 && kind <= 10 && dbm_wpt_get(7, wpt, v->key) == 1) {
        std::uint16_t local = 0xFFFF;
        dbm_wpt_call(&local, &wpt, 2, 0);
        mdb_wpt_desc d{};
        if (mdb_wpt_get(7, local, &d) == 0) {
            v->word = d.value;
            v->byte4 = d.pos_code;
            v->byte3 = d.subtype;
            v->subtype = d.map_type;
        }
        return true;
    }
    // This key has map_key 0, which sends wpt_of() to its user point search. Position and name are
    // then what identifies the via.
    mdb_obj_key none{};
    none.ref = 0xFFFFFFFF;
    mdb_obj_key_pack(none, v->key);
    return true;
}

// The waypoint a via is handed out as: the map object's waypoint, or for a via without one the
// user point at its position (the same one on every read). 0xFFFF when none can be made.
std::uint16_t wpt_of(const Via &v) {
    mdb_obj_key key = key_of(v);
    if (key.map_key == 0) {
        mdb_obj_desc d{};
        d.map_key = kUserPointMap;
        d.lat = v.lat;
        d.lon = v.lon;
        // Tries up to 4096 reference numbers, 0xFFFFF000 to 0xFFFFFFFF. An unused key ends the
        // search and is taken for a new point; a point at another position moves the search on to
        // the next number.
        for (d.ref = 0xFFFFF000;; ++d.ref) {
            mdb_obj_key_make(MDB_OBJ_AT_POS, &key, &d);
            std::uint16_t slot = 0;
            if (mdb_wpt_find(3, &key, &slot) != 0)
                break;
            std::int32_t at[2] = {};
            // The exact comparison works because coordinates read from a record are already
            // rounded to 256, and the point was given those same values on the earlier read.
            if (mdb_wpt_get(9, slot, at) == 0 && at[0] == v.lat && at[1] == v.lon) {
                // The user point of an earlier read, with this via's name: handed out as it is.
                char name[MDB_WPT_TEXT] = {};
                if (mdb_wpt_name(slot, name, sizeof name) == 0 && std::strcmp(name, v.name) == 0) {
                    std::uint16_t wpt = 0xFFFF;
                    dbm_wpt_call(&wpt, &slot, 2, 1);
                    return wpt;
                }
                // Same position but another name: the search ends with this point's key, and the
                // steps below fill in the descriptor with the via's own name.
                break;
            }
            // Tested before the increment, since ++ would wrap from 0xFFFFFFFF to 0 and the loop
            // would go on through numbers outside the range.
            if (d.ref == 0xFFFFFFFF)
                return 0xFFFF;
        }
    }
    std::uint8_t packed[16];
    mdb_obj_key_pack(key, packed);
    std::uint16_t wpt = 0xFFFF;
    if (dbm_wpt_create(3, packed, &wpt) != 1 || wpt == 0xFFFF)
        return 0xFFFF;
    std::uint16_t local = 0xFFFF;
    dbm_wpt_call(&local, &wpt, 2, 0);
    mdb_wpt_desc desc{};
    // Holds for a key made by the search above and also for a via whose stored key already was
    // such a user point. These have no map data to consult, so the name comes from the via.
    if (key.map_key == kUserPointMap && key.type == MDB_OBJ_AT_POS) {
        desc.subtype = 0xFF;
        std::snprintf(desc.text1, sizeof desc.text1, "%s", v.name);
    } else {
        if (mdb_wpt_get(7, local, &desc) != 0)
            desc = {};
        // The map's own text wins and the stored name fills in only when there is none. The value,
        // position code, subtype and map type come from the via in either case.
        if (desc.text1[0] == 0)
            std::snprintf(desc.text1, sizeof desc.text1, "%s", v.name);
        desc.value = v.word;
        desc.pos_code = v.byte4;
        desc.subtype = v.byte3;
        desc.map_type = v.subtype;
    }
    desc.lat = v.lat;
    desc.lon = v.lon;
    // A failure here matters only for a user point, which has nothing but this descriptor. A
    // waypoint of a map object is handed out all the same.
    if (mdb_wpt_obj(11, local, &desc) != 0 && key.map_key == kUserPointMap)
        return 0xFFFF;
    return wpt;
}

// The text of a via's map object for default names; empty without a loaded map.
std::string via_text(const Via &v, std::size_t len, bool mixed) {
    const mdb_obj_key key = key_of(v);
    if (len == 0 || !mdb_obj_key_has_map(&key))
        return {};
    // The two option sets differ in one bit, 0x800, which follows the `mixed` argument.
    const std::uint32_t options = mixed ? 0xC4C : 0x44C;
    if (key.type == MDB_OBJ_ISECT) {
        char a[27] = {}, b[27] = {};
        mdb_attr_size sa{26, 0, options, 0}, sb{26, 1, options, 0};
        mdb_attr_req q[2] = {{108, &sa, a}, {108, &sb, b}};
        if (mdb_obj_attr_query(&key, 2, q) != 0)
            a[0] = b[0] = 0;
        std::size_t la = ::strnlen(a, 26), lb = ::strnlen(b, 26);
        // The two names share 22 characters, 25 with the " & " between them. Lengths 16 and 8
        // become 14 and 8, and 20 and 15 become 11 each, so a short name leaves its unused share
        // to the long one.
        if (la + lb > 22) {
            if (la > 11 && lb > 11)
                la = lb = 11;
            else if (la > 11)
                la = 22 - lb;
            else
                lb = 22 - la;
        }
        std::string t = std::string(a, la) + " & " + std::string(b, lb);
        return t.substr(0, len);
    }
    std::vector<char> buf(len + 1, 0);
    mdb_attr_size s{static_cast<std::uint16_t>(len + 1), 0, options, 0};
    mdb_attr_req q{89, &s, buf.data()};
    if (mdb_obj_attr_query(&key, 1, &q) != 0)
        return {};
    buf[len] = 0;
    return buf.data();
}

// The callback of utl_str_make_unique(). `self` points to the index of the route being named, so
// that its present name does not count as taken; 255 excludes no route.
bool name_taken(const char *name, void *self) {
    return holder(name, *static_cast<std::uint8_t *>(self)) != 255;
}

// The default name: the last via's text, " from ", the first named via's text; made unique among
// the other saved routes.
void default_name(const Route &r, std::uint8_t self, char out[UDB_RTE_NAME_LEN + 1]) {
    out[0] = 0;
    if (r.vias.empty()) {
        std::snprintf(out, UDB_RTE_NAME_LEN + 1, "%s", txt_get(792));
    } else {
        char sep[40];
        std::snprintf(sep, sizeof sep, " %s ", txt_get(790));
        const std::size_t s = std::min<std::size_t>(std::strlen(sep), UDB_RTE_NAME_LEN);
        // The starting point gets at most half of what the separator leaves, and the destination
        // gets all the rest. With " from " that is (36 - 6) / 2 = 15 for the start; if the start
        // is "HOME", the destination may use 36 - 4 - 6 = 26.
        const std::size_t room_a = (UDB_RTE_NAME_LEN - s) / 2;
        // The search for a named start leaves out the last via, which is the destination. A route
        // of one via uses that via for both ends.
        const std::size_t last_a = r.vias.size() > 1 ? r.vias.size() - 1 : 1;
        std::size_t first = 0;
        for (std::size_t i = 0; i < last_a; ++i)
            if (r.vias[i].name[0] != 0) {
                first = i;
                break;
            }
        std::string a = via_text(r.vias[first], room_a, true);
        std::string b;
        if (!a.empty())
            b = via_text(r.vias.back(), UDB_RTE_NAME_LEN - a.size() - s, true);
        // If either map text is missing, both ends fall back to the stored via names, so a default
        // name does not mix the two sources.
        if (a.empty() || b.empty()) {
            a = std::string(r.vias[first].name).substr(0, room_a);
            b = std::string(r.vias.back().name).substr(0, UDB_RTE_NAME_LEN - a.size() - s);
        }
        const std::string name = b + sep + a;
        std::snprintf(out, UDB_RTE_NAME_LEN + 1, "%.36s", name.c_str());
    }
    std::uint8_t me = self;
    utl_str_make_unique(out, UDB_RTE_NAME_LEN + 1, &name_taken, &me);
}

// Bounds are {north, east, south, west}, in the coordinates' own units. The first via counted sets
// all four, so the old rectangle does not widen the new one; for a route without vias the old
// values stay.
void make_bounds(Route *r) {
    bool any = false;
    for (const Via &v : r->vias) {
        if (v.lat == kNoPos && v.lon == kNoPos)
            continue;
        if (!any) {
            r->h.bounds[0] = r->h.bounds[2] = v.lat;
            r->h.bounds[1] = r->h.bounds[3] = v.lon;
            any = true;
            continue;
        }
        r->h.bounds[0] = std::max(r->h.bounds[0], v.lat);
        r->h.bounds[1] = std::max(r->h.bounds[1], v.lon);
        r->h.bounds[2] = std::min(r->h.bounds[2], v.lat);
        r->h.bounds[3] = std::min(r->h.bounds[3], v.lon);
    }
}

// Vias of a caller's list; false when one cannot be made.
bool vias_of(const std::uint16_t *wpts, std::uint16_t n, bool reversed, std::vector<Via> *out) {
    out->resize(n);
    // A reversed list is read from its end: with 5 waypoints, via 0 comes from wpts[4].
    for (std::uint16_t i = 0; i < n; ++i)
        if (!via_of(wpts[reversed ? n - 1 - i : i], &(*out)[i]))
            return false;
    return true;
}

void hand_out(const Route &r, udb_rte_rec *out, std::uint16_t cap, bool head, bool reversed) {
    if (head) {
        udb_rte_hdr_to_head(r.h, out);
        out->track = UDB_RTE_NONE;
    }
    // The count is that of the whole route, while at most `cap` vias are written. A route of 300
    // read with a cap of 254 reports 300, so a caller must not read count entries without checking
    // it against the cap.
    out->count = static_cast<std::uint16_t>(r.vias.size());
    const std::size_t n = std::min<std::size_t>(r.vias.size(), cap);
    for (std::size_t i = 0; i < n; ++i)
        out->vias[i] = wpt_of(r.vias[reversed ? r.vias.size() - 1 - i : i]);
}

// Renames a route in the order and the store when its default name changed.
void rename_default(std::uint8_t route, Route *r) {
    char name[UDB_RTE_NAME_LEN + 1];
    default_name(*r, route, name);
    if (udb_rte_hdr_cmp_name(name, r->h.name) == 0 && std::strcmp(name, r->h.name) == 0)
        return;
    std::memcpy(r->h.name, name, sizeof name);
    // Removal, writing and insertion go in this order because encode() replaces the name by which
    // the order is sorted. The index is free in between, so the caller has to hold the lock
    // throughout.
    order_remove(route);
    encode(route, *r, false);
    order_insert(route);
}

// Answers one read op from a decoded copy, under the lock that udb_srte_get() holds. The type
// behind `out` depends on op: a route record, a memory handle, a name buffer, a pair of 16-bit
// values, a count or one byte.
std::uint8_t get(std::uint8_t op, std::uint8_t route, Route &r, void *out) {
    switch (op) {
    case 82:
    case 98:
        hand_out(r, static_cast<udb_rte_rec *>(out), op == 82 ? 254 : UDB_RTE_MAX_VIAS, true,
                 false);
        return UDB_OK;
    case 84: {
        tsk_mhndl h = 0;
        udb_rte_rec *rec = nullptr;
        if (!udb_rte_rec_alloc(&h, &rec))
            return 0;
        hand_out(r, rec, UDB_RTE_VIAS, true, false);
        // The handle's record has room for UDB_RTE_VIAS vias, so here the count is lowered to what
        // was written, unlike in the ops that fill a caller's record.
        rec->count = static_cast<std::uint16_t>(std::min<std::size_t>(r.vias.size(), UDB_RTE_VIAS));
        *static_cast<tsk_mhndl *>(out) = h;
        return UDB_OK;
    }
    case 85:
        // A default name is worked out again on each read, since the map texts it is made from can
        // differ by then. A changed name is written back, so this read can replace the route's
        // records and move it in the name order.
        if (r.h.auto_name)
            rename_default(route, &r);
        std::memcpy(out, r.h.name, UDB_RTE_NAME_LEN + 1);
        return UDB_OK;
    case 86: {
        // The first value is the via position passed in; the second receives the waypoint.
        auto *io = static_cast<std::uint16_t *>(out);
        if (io[0] >= r.vias.size())
            return UDB_RTE_NO_ROUTE;
        io[1] = wpt_of(r.vias[io[0]]);
        return UDB_OK;
    }
    case 87: {
        const auto n = static_cast<std::uint16_t>(r.vias.size());
        std::memcpy(out, &n, 2);
        return UDB_OK;
    }
    case 88:
    case 89:
    case 100:
    case 101:
        hand_out(r, static_cast<udb_rte_rec *>(out), op < 100 ? 254 : UDB_RTE_MAX_VIAS, true,
                 op == 89);
        return UDB_OK;
    case 96:
        *static_cast<std::uint8_t *>(out) = UDB_RTE_NONE;
        return UDB_OK;
    case 97:
        *static_cast<std::uint8_t *>(out) = std::any_of(r.vias.begin(), r.vias.end(), is_road);
        return UDB_OK;
    case 102:
    case 103: {
        std::vector<const Via *> stops;
        for (const Via &v : r.vias)
            if (!is_road(v))
                stops.push_back(&v);
        if (op == 103) {
            const auto n = static_cast<std::uint16_t>(stops.size());
            std::memcpy(out, &n, 2);
            return UDB_OK;
        }
        *static_cast<tsk_mhndl *>(out) = 0;
        // A via list of 20 gives room for 20 / 4 + 2 = 7 stops of two bytes each. More stops than
        // that fail the call, and the handle passed out stays 0.
        const std::size_t room = r.vias.size() / 4 + 2;
        if (stops.size() > room)
            return 0;
        tsk_mhndl h = 0;
        tsk_mem_alloc(static_cast<std::uint32_t>(2 * room), TSK_MEM_UNOWNED, &h);
        auto *b = static_cast<std::uint16_t *>(h ? tsk_mem_lock(h) : nullptr);
        if (b == nullptr) {
            tsk_mem_free(&h);
            return 0;
        }
        for (std::size_t i = 0; i < room; ++i)
            b[i] = i < stops.size() ? wpt_of(*stops[i]) : 0xFFFF;
        *static_cast<tsk_mhndl *>(out) = h;
        return UDB_OK;
    }
    default:
        return 0;
    }
}

// Applies one edit to the decoded copy and leaves the store alone, so a refused edit costs
// nothing. `ends` reports that the first or last via may have changed; the caller then makes a
// default name anew.
std::uint8_t srte_change(std::uint8_t op, Route *r, void *in, bool *ends) {
    *ends = false;
    switch (op) {
    case 64:
    case 65:
    case 72: {
        const auto *rec = static_cast<const udb_rte_rec *>(in);
        if (rec->count > UDB_RTE_VIAS)
            return 0;
        // The new vias are collected apart from the route and moved in once the whole list is
        // read. Op 65 takes the list in reverse, as op 68 does below.
        std::vector<Via> vias;
        if (!vias_of(rec->vias, rec->count, op == 65, &vias))
            return 0;
        udb_rte_head_to_hdr(*rec, &r->h);
        udb_rte_name_cut(rec->name, r->h.name, "Saved route");
        r->vias = std::move(vias);
        *ends = true;
        return UDB_OK;
    }
    case 66:
        udb_rte_name_cut(static_cast<const char *>(in), r->h.name, "Saved route");
        // A name given by the caller ends automatic naming, so later changes of the end vias and
        // reads of the name leave it alone.
        r->h.auto_name = 0;
        return UDB_OK;
    case 67:
    case 68: {
        const auto *rec = static_cast<const udb_rte_rec *>(in);
        if (rec->count > UDB_RTE_VIAS)
            return 0;
        std::vector<Via> vias;
        if (!vias_of(rec->vias, rec->count, op == 68, &vias))
            return 0;
        r->vias = std::move(vias);
        *ends = true;
        return UDB_OK;
    }
    case 73:
    case 74: {
        // Two 16-bit values: the position and then the waypoint. For an insertion the position may
        // equal the via count, which appends.
        const auto *arg = static_cast<const std::uint16_t *>(in);
        const std::uint16_t pos = arg[0];
        if (const std::uint8_t rc = udb_rte_edit_check(op, pos, r->vias.size()); rc != UDB_OK)
            return rc;
        Via v;
        if (!via_of(arg[1], &v))
            return 0;
        if (op == 73)
            r->vias.insert(r->vias.begin() + pos, v);
        else
            r->vias[pos] = v;
        *ends = pos == 0 || pos + 1u == r->vias.size();
        return UDB_OK;
    }
    case 75: {
        const std::uint16_t pos = *static_cast<const std::uint16_t *>(in);
        if (const std::uint8_t rc = udb_rte_edit_check(op, pos, r->vias.size()); rc != UDB_OK)
            return rc;
        *ends = pos == 0 || pos + 1u == r->vias.size();
        r->vias.erase(r->vias.begin() + pos);
        return UDB_OK;
    }
    default:
        return 0;
    }
}

// Rebuilds the index from the records in NVM. The first record under a new name becomes a route's
// head, and the ones right after it with the same name are its continuations. Records that cannot
// belong to a route are deleted on the way.
void load() {
    SrteHold hold;
    if (!hold.ready())
        return;
    srte_g.count = 0;
    std::fill(std::begin(srte_g.ref), std::end(srte_g.ref), nullptr);
    // The records are listed before any is judged, so that the deletions below do not disturb the
    // walk through NVM.
    std::vector<nvm_chunk_ref> refs;
    nvm_chunk_ref ref = nullptr;
    for (std::uint32_t n = nvm_get(UDB_SRTE_TAG, &ref); n != NVM_NONE && ref != nullptr;
         n = nvm_get(UDB_SRTE_TAG, &ref))
        refs.push_back(ref);
    char prev[UDB_RTE_NAME_LEN + 1] = {};
    bool have_prev = false;
    bool used[kMax] = {};
    // records_of() can delete records that are still ahead in refs; they are noted here and
    // skipped, because their references no longer stand for a record.
    std::vector<nvm_chunk_ref> gone;
    for (nvm_chunk_ref r : refs) {
        if (std::find(gone.begin(), gone.end(), r) != gone.end())
            continue;
        const std::uint16_t size = nvm_size(r, 0xFFFF);
        if (size < UDB_RTE_HDR_SIZE || (size - UDB_RTE_HDR_SIZE) % kItem != 0 ||
            (size - UDB_RTE_HDR_SIZE) / kItem > kPerRecord) {
            err_log("Saved routes: record of %u bytes deleted\r\n", size);
            nvm_delete(r);
            // Forgetting the name makes the next record count as a head. If the second of three
            // records was bad, the third then shows an index already used and is deleted as a
            // stray, so the route ends early instead of missing a piece in the middle.
            have_prev = false;
            continue;
        }
        const auto *b = static_cast<const std::uint8_t *>(r);
        char name[UDB_RTE_NAME_LEN + 1];
        udb_rte_hdr_raw_name(b, name);
        if (have_prev && std::strcmp(name, prev) == 0)
            continue; // a continuation of the route before
        std::memcpy(prev, name, sizeof prev);
        have_prev = true;
        udb_rte_hdr_type h{};
        udb_rte_hdr_unpack(b, &h);
        // A route is taken only if its index is in range and not yet claimed, so of two heads with
        // the same index the first in NVM order stays.
        if (h.index >= kMax || used[h.index] || srte_g.count >= kMax) {
            err_log("Saved routes: stray record of route %u deleted\r\n", h.index);
            for (nvm_chunk_ref old : records_of(r)) {
                nvm_delete(old);
                gone.push_back(old);
            }
            have_prev = false;
            continue;
        }
        used[h.index] = true;
        srte_g.ref[h.index] = r;
        std::memcpy(srte_g.name[h.index], h.name, sizeof srte_g.name[h.index]);
        // Inserted by name among the routes taken so far.
        std::uint32_t pos = 0;
        srte_find_name(h.name, &pos);
        // Only the used part moves up here; the free part is not built yet. The check of count
        // against kMax above keeps the extra place inside the array.
        std::copy_backward(srte_g.order + pos, srte_g.order + srte_g.count,
                           srte_g.order + srte_g.count + 1);
        srte_g.order[pos] = h.index;
        ++srte_g.count;
    }
    // The indexes left over fill the rest in ascending order, as order_remove() and
    // udb_srte_save() expect.
    std::uint32_t k = srte_g.count;
    for (std::uint8_t i = 0; i < kMax; ++i)
        if (!used[i])
            srte_g.order[k++] = i;
}

} // namespace

bool udb_srte_ready() {
    return srte_g.sem.lock != nullptr;
}

// Runs without a hold because it creates the semaphore itself. Until the load, the order lists
// each index as free.
void udb_srte_init() {
    tsk_sem_create(&srte_g.sem);
    srte_g.building = false;
    srte_g.build = {};
    srte_g.count = 0;
    for (std::uint8_t i = 0; i < kMax; ++i)
        srte_g.order[i] = i;
}

void udb_srte_start() {
    {
        // The inner block gives the lock back before load() takes it for itself.
        SrteHold hold;
        srte_g.count = 0;
    }
    load();
}

void udb_srte_load() {
    load();
}

std::uint8_t udb_srte_get(std::uint8_t op, std::uint8_t route, void *out) {
    SrteHold hold;
    Route r;
    if (!hold.ready() || !decode(route, &r))
        return UDB_RTE_NO_ROUTE;
    return get(op, route, r, out);
}

// Edits a held route. The order of steps matters: the edit, the default name and the duplicate
// check all work on the copy, and the records are replaced only after they have passed. The lock
// is released before the event goes out.
std::uint8_t udb_srte_put(std::uint8_t op, std::uint8_t route, void *in) {
    std::uint8_t rc = 0;
    {
        SrteHold hold;
        Route r;
        if (!hold.ready() || !decode(route, &r))
            return UDB_RTE_NO_ROUTE;
        if (!nvm_can_write())
            return 0;
        bool ends = false;
        rc = srte_change(op, &r, in, &ends);
        if (rc != UDB_OK)
            return rc;
        // Done before the duplicate check, so the name compared is the one that will be stored.
        if (ends && r.h.auto_name)
            default_name(r, route, r.h.name);
        // An unchanged name needs no search. A name that differs only in case does get here, and
        // passes because holder() leaves out the route itself.
        if (std::strcmp(r.h.name, srte_g.name[route]) != 0) {
            const std::uint8_t other = holder(r.h.name, route);
            if (other != 255)
                return UDB_RTE_DUP_NAME;
        }
        // A rename and a replaced via leave the bounds as they were.
        if (op != 66 && op != 74)
            make_bounds(&r);
        order_remove(route);
        const bool ok = encode(route, r, false);
        order_insert(route);
        if (!ok)
            return 0;
        srte_g.changed = true;
    }
    // Op 72 makes the same change as op 64 but raises no event.
    if (op != 72)
        udb_rte_event(VPM_EVT_RTE_CHANGED, route);
    return rc;
}

std::uint8_t udb_srte_save(std::uint8_t op, udb_rte_rec *rec, std::uint8_t *new_route) {
    *new_route = UDB_RTE_NONE;
    if (op != 62 && op != 63)
        return 0;
    if (rec->count > UDB_RTE_VIAS) {
        err_log("Saved route: %u vias are more than a route holds\r\n", rec->count);
        return 0;
    }
    Route r;
    udb_rte_head_to_hdr(*rec, &r.h);
    udb_rte_name_cut(rec->name, r.h.name, "Saved route");
    r.h.track = UDB_RTE_NONE;
    // The vias are made before the lock is taken, so the waypoint queries for a long route do not
    // hold up other users of the store.
    if (!vias_of(rec->vias, rec->count, false, &r.vias)) {
        tsk_assert_warn(__FILE__, __LINE__);
        return 0;
    }
    SrteHold hold;
    if (!hold.ready())
        return 0;
    // The route has no index yet, so 255 is passed and every held name counts as taken.
    if (r.h.auto_name)
        default_name(r, 255, r.h.name);
    make_bounds(&r);
    const std::uint8_t other = holder(r.h.name, 255);
    if (other != 255) {
        *new_route = other;
        return UDB_RTE_DUP_NAME;
    }
    if (srte_g.count >= kMax)
        return UDB_RTE_NO_SLOT;
    if (!nvm_can_write())
        return 0;
    // The lowest free index. It counts as held only after order_insert(), so a failed write needs
    // no change to the order, just the removal of what was written.
    const std::uint8_t route = srte_g.order[srte_g.count];
    if (!encode(route, r, op == 63)) {
        for (nvm_chunk_ref old : records_of(srte_g.ref[route]))
            nvm_delete(old);
        srte_g.ref[route] = nullptr;
        return 0;
    }
    order_insert(route);
    *new_route = route;
    return UDB_OK;
}

// Builds a route in steps: op 78 copies the stored route into the build, op 77 appends one
// waypoint per call and op 79 writes the result. Each step requires that `route` can be decoded
// and that NVM can be written. Steps 77 and 79 fail unless a build is open.
std::uint8_t udb_srte_build(std::uint8_t op, std::uint8_t route, const void *in) {
    {
        SrteHold hold;
        Route r;
        if (!hold.ready() || !decode(route, &r))
            return UDB_RTE_NO_ROUTE;
        if (!nvm_can_write())
            return 0;
        switch (op) {
        case 78:
            srte_g.build = std::move(r);
            srte_g.build_route = route;
            srte_g.building = true;
            return UDB_OK;
        case 77: {
            if (!srte_g.building)
                return 0;
            if (!udb_rte_build_room(srte_g.build.vias, is_road))
                return UDB_RTE_FULL;
            Via v;
            // The waypoint is the second 16-bit value, as in the insert and replace ops; the first
            // is not used here.
            if (!via_of(static_cast<const std::uint16_t *>(in)[1], &v))
                return 0;
            srte_g.build.vias.push_back(v);
            return UDB_OK;
        }
        case 79: {
            if (!srte_g.building)
                return 0;
            make_bounds(&srte_g.build);
            order_remove(route);
            const bool ok = encode(route, srte_g.build, false);
            order_insert(route);
            srte_g.changed = true;
            // The build is closed whether or not the write succeeded, so a new attempt has to
            // start again with op 78.
            udb_rte_end_build(&srte_g.build, &srte_g.building);
            if (!ok)
                return 0;
            break;
        }
        default:
            return 0;
        }
    }
    // Reached after op 79 alone, since the other steps return from inside the block. The event
    // therefore goes out once per build, with the lock released.
    udb_rte_event(VPM_EVT_RTE_CHANGED, route);
    return UDB_OK;
}

std::uint8_t udb_srte_find_name(std::uint8_t op, const char *name, std::uint8_t *order) {
    *order = 255;
    SrteHold hold;
    if (op != 80 || !hold.ready())
        return 0;
    std::uint32_t pos = 0;
    if (!srte_find_name(name, &pos))
        return UDB_RTE_NO_NAME;
    *order = static_cast<std::uint8_t>(pos);
    return UDB_OK;
}

void udb_srte_delete(std::uint8_t route) {
    // Raised before the lock is taken and while the records still stand. It goes out even when the
    // index turns out not to be held.
    udb_rte_event(VPM_EVT_RTE_DELETED, route);
    {
        SrteHold hold;
        if (!hold.ready() || !srte_held(route))
            return;
        order_remove(route);
        for (nvm_chunk_ref old : records_of(srte_g.ref[route]))
            nvm_delete(old);
        srte_g.ref[route] = nullptr;
    }
    dbm_wpt_sweep(16);
}

void udb_srte_delete_all() {
    {
        SrteHold hold;
        if (!hold.ready())
            return;
        // Goes from the last place to the first, because removing the last used entry leaves the
        // places before it as they were.
        for (std::uint32_t n = srte_g.count; n-- > 0;) {
            // The lock is released in each round, so another task may have removed routes
            // meanwhile and this place may no longer be in use.
            if (n >= srte_g.count)
                continue;
            const std::uint8_t route = srte_g.order[n];
            // The event is raised without the lock, as in the other functions here. The lock is
            // taken again straight after, which also keeps the hold's own release at the end of
            // the block matched.
            tsk_sem_give(&srte_g.sem);
            udb_rte_event(VPM_EVT_RTE_DELETED, route);
            tsk_sem_take(&srte_g.sem);
            // The route may have been deleted while the lock was free, so it is checked again
            // before its records are touched.
            if (!srte_held(route))
                continue;
            order_remove(route);
            for (nvm_chunk_ref old : records_of(srte_g.ref[route]))
                nvm_delete(old);
            srte_g.ref[route] = nullptr;
        }
    }
    dbm_wpt_sweep(16);
}

std::uint8_t udb_srte_count() {
    SrteHold hold;
    // Gives 0 when the lock is not ready, so udb_srte_free() then reports every place as free.
    return static_cast<std::uint8_t>(hold.ready() ? srte_g.count : 0);
}

std::uint8_t udb_srte_free() {
    return static_cast<std::uint8_t>(kMax - udb_srte_count());
}

std::uint8_t udb_srte_by_order(std::uint8_t n) {
    SrteHold hold;
    return hold.ready() && n < srte_g.count ? srte_g.order[n] : UDB_RTE_NONE;
}
