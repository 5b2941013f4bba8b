// Avoided areas and roads. The lists keep an aligned copy of each stored record beside its chunk
// in the settings store; every change is made on a copy and written back. One lock guards both
// lists, both arrays and the stored records: the user interface edits them while the navigation
// task rebuilds the arrays before a route calculation (which may disable expired avoidances).

#include "UDB/udb_avoid.h"
#include "SYS/sys.h"

#include "DBM/dbm.h"
#include "MDB/mdb_obj.h"
#include "NVM/nvm.h"
#include "TXT/txt.h"
#include "UDB/udb.h"
#include "UTL/utl_le.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Has to equal sizeof(avoid_area_rec): load_kind deletes an area record of any other size from the
// settings store, so changing it alone would discard the saved areas.
constexpr std::uint32_t kAreaSize = 56;
// Exactly three pieces long (3 * 16 = 48), which is why a road record with n pieces takes (n + 3)
// * 16 bytes; two pieces give 80.
constexpr std::uint32_t kRoadHead = 48;
constexpr std::uint32_t kPiece = 16;
constexpr std::uint32_t kRoadCost = 1800;
constexpr utl_time kRenewal = 7776000; // 90 days
constexpr std::uint32_t kRefMask = 0x3FFFFF;

// One avoidance: its chunk in the settings store and an aligned copy of the bytes.
struct AvoidEntry {
    // Null only until the first successful write; append relies on this to have a new chunk made
    // rather than an old one replaced.
    nvm_chunk_ref ref = nullptr;
    // Held as 64-bit words so that the buffer is aligned for the record structs that area_at and
    // road_at lay over it.
    std::vector<std::uint64_t> bytes;
    const std::uint8_t *data() const {
        return reinterpret_cast<const std::uint8_t *>(bytes.data());
    }
    // The exact record length in bytes; the word buffer may be longer because it is rounded up to
    // 8.
    std::uint32_t size = 0;
};

// One list with its tag and the array built from it. Callers address an avoidance by its position
// in the list, so a deletion renumbers the ones behind it. The array is a snapshot: edits to the
// list do not show in it until the next rebuild.
struct Kind {
    std::uint16_t tag;
    std::vector<AvoidEntry> list;
    tsk_mhndl array = 0;
    std::uint16_t array_count = 0;
};

struct AvoidStore {
    // Recursive because public functions call each other while holding it: avoid_area_copy calls
    // avoid_area_rebuild, which calls avoid_area_expired and avoid_area_enable, and each of them
    // locks again.
    std::recursive_mutex lock;
    Kind area{AVOID_AREA_TAG, {}, 0, 0};
    Kind road{AVOID_ROAD_TAG, {}, 0, 0};
};
// The store is built on the first call, so it is ready whichever function is called first.
AvoidStore &avoid_g() {
    static AvoidStore s;
    return s;
}

using Guard = std::lock_guard<std::recursive_mutex>;

// Rounds up to whole words and zero-fills the tail: 56 bytes take 7 words. The source must not lie
// inside e->bytes, because assign overwrites or frees that buffer before the copy. Pointers
// obtained earlier from area_at or road_at for this entry must be fetched again afterwards.
void set_bytes(AvoidEntry *e, const void *data, std::uint32_t size) {
    e->bytes.assign((size + 7) / 8, 0);
    std::memcpy(e->bytes.data(), data, size);
    e->size = size;
}

// Stores record n of a kind in place of its chunk; false when the settings store refuses it.
bool avoid_store(Kind &k, std::size_t n, const std::string &bytes) {
    if (n >= k.list.size())
        return false;
    AvoidEntry &e = k.list[n];
    // Works on a local reference so that a refused write leaves the entry with its old chunk and
    // old bytes. The list copy changes only after the store has accepted the record.
    nvm_chunk_ref ref = e.ref;
    if (nvm_write(k.tag, bytes.data(), static_cast<std::uint32_t>(bytes.size()), &ref) ==
            NVM_REFUSED ||
        ref == nullptr)
        return false;
    e.ref = ref;
    set_bytes(&e, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    return true;
}

// Pushes an empty entry first, since avoid_store needs a position to write to; its null reference
// marks the record as new. A refusal takes the entry off again, so the list holds no record that
// was not stored. The caller checks AVOID_MAX beforehand.
std::uint8_t append(Kind &k, const std::string &bytes) {
    k.list.emplace_back();
    if (!avoid_store(k, k.list.size() - 1, bytes)) {
        k.list.pop_back();
        return AVOID_REFUSED;
    }
    return AVOID_OK;
}

std::string copy_of(const AvoidEntry &e) {
    return std::string(reinterpret_cast<const char *>(e.data()), e.size);
}

// Does no range check: the caller holds the lock and has compared n with the list size. The
// pointer leads into the entry's own buffer, so it must be taken anew after any write to that
// entry.
const avoid_area_rec *area_at(std::size_t n) {
    return reinterpret_cast<const avoid_area_rec *>(avoid_g().area.list[n].data());
}
const avoid_road_rec *road_at(std::size_t n) {
    return reinterpret_cast<const avoid_road_rec *>(avoid_g().road.list[n].data());
}

// Byte offsets of the fields a change touches.
constexpr std::size_t kAreaEnabled = 35, kAreaExpiry = 36;
// These offsets must follow avoid_road_rec: 38 name bytes, the piece count at 38, available at 40,
// enabled at 41, two reserved bytes, then the expiry at 44. The size assertion in the header would
// not notice two fields changing places.
constexpr std::size_t kRoadAvailable = 40, kRoadEnabled = 41, kRoadExpiry = 44;

// Local program time now; 0 when no time is known.
utl_time now_local() {
    utl_time utc = 0;
    if (!utl_get_gps_time(&utc))
        return 0;
    utl_time local = 0;
    utl_cnvt_run(UTL_CNVT_LOCAL, &local, &utc, 1);
    return local;
}

// Compares in days: an expiry 43200 seconds ahead gives 0.5 and is still live, while one equal to
// the present gives 0 and has expired. When no time is known now is 0, so any expiry above 0
// counts as live and nothing is disabled for want of a clock.
bool expired(std::uint32_t expiry) {
    if (expiry == AVOID_NEVER)
        return false;
    const utl_time now = now_local();
    const float days = (static_cast<float>(expiry) - static_cast<float>(now)) * (1.0f / 86400.0f);
    return !(days > 0.0f);
}

// Shared by both kinds, which differ only in the two offsets.
std::uint8_t enable(Kind &k, std::uint16_t n, std::uint8_t on, std::size_t enabled_at,
                    std::size_t expiry_at) {
    if (n >= k.list.size())
        return AVOID_BAD_INDEX;
    std::string bytes = copy_of(k.list[n]);
    const std::uint8_t want = on ? 1 : 0;
    // A flag that already has the wanted value costs no write to the store, and the expiry is not
    // renewed either.
    if (static_cast<std::uint8_t>(bytes[enabled_at]) == want)
        return AVOID_OK;
    bytes[enabled_at] = static_cast<char>(want);
    const std::uint32_t expiry = utl_le_u32(k.list[n].data() + expiry_at);
    // Switching on an expired avoidance moves its expiry to 90 days from now; with the old expiry
    // the next rebuild would switch it straight off again. AVOID_NEVER does not count as expired
    // and so is kept.
    if (want && expired(expiry)) {
        const utl_time now = now_local();
        if (now != 0)
            utl_le_put32(reinterpret_cast<std::uint8_t *>(bytes.data()) + expiry_at,
                         static_cast<std::uint32_t>(now + kRenewal));
    }
    return avoid_store(k, n, bytes) ? AVOID_OK : AVOID_REFUSED;
}

// Here len is the longest name without its terminator, 34 for areas and 37 for roads, so cut, with
// 40 zeroed bytes, stays terminated. A name that is too long is logged and shortened, not
// rejected.
std::uint8_t rename(Kind &k, std::uint8_t no_check, std::uint16_t n, const char *name,
                    std::size_t len) {
    if (n >= k.list.size())
        return AVOID_BAD_INDEX;
    char cut[40] = {};
    // Looks at no more than len + 1 characters, enough to tell a name that just fits from one that
    // is too long.
    const std::size_t given = ::strnlen(name, len + 1);
    if (given > len)
        err_log("Avoidance: name longer than %u characters, cut\r\n", static_cast<unsigned>(len));
    std::memcpy(cut, name, std::min(given, len));
    if (!no_check)
        for (std::size_t i = 0; i < k.list.size(); ++i)
            if (i != n &&
                ::strncmp(reinterpret_cast<const char *>(k.list[i].data()), cut, len) == 0)
                return AVOID_NAME_TAKEN;
    std::string bytes = copy_of(k.list[n]);
    // Clears the whole name field including its terminator: 35 bytes for an area, 38 for a road.
    // One byte more would overwrite the area's enabled flag or the road's piece count.
    std::memset(bytes.data(), 0, len + 1);
    std::memcpy(bytes.data(), cut, std::strlen(cut));
    return avoid_store(k, n, bytes) ? AVOID_OK : AVOID_REFUSED;
}

// Leaves the enabled flag alone. A past expiry given to an enabled avoidance takes effect when a
// rebuild or avoid_road_check next looks at it.
std::uint8_t set_expiry(Kind &k, std::uint16_t n, utl_time expiry, std::size_t at) {
    if (n >= k.list.size())
        return AVOID_BAD_INDEX;
    std::string bytes = copy_of(k.list[n]);
    utl_le_put32(reinterpret_cast<std::uint8_t *>(bytes.data()) + at,
                 static_cast<std::uint32_t>(expiry));
    return avoid_store(k, n, bytes) ? AVOID_OK : AVOID_REFUSED;
}

// The chunk goes first, while its reference is still at hand; the erase then moves every later
// avoidance down one position. The array keeps the removed item until it is rebuilt.
std::uint8_t remove(Kind &k, std::uint16_t n) {
    if (n >= k.list.size())
        return 0;
    if (k.list[n].ref != nullptr)
        nvm_delete(k.list[n].ref);
    k.list.erase(k.list.begin() + n);
    return AVOID_OK;
}

void clear(Kind &k) {
    for (const AvoidEntry &e : k.list)
        if (e.ref != nullptr)
            nvm_delete(e.ref);
    k.list.clear();
}

// Resets handle and count together, so a zero handle goes with a zero count and a second call does
// nothing.
void free_array(Kind &k) {
    if (k.array != 0)
        tsk_mem_free(&k.array);
    k.array = 0;
    k.array_count = 0;
}

// Sets the count before any early return, so the caller must test the handle as well: it stays 0
// when the list is empty or no memory could be had. A null copy asks for the count alone. The
// block handed out is the caller's to free, and later rebuilds do not touch it.
void copy_array(Kind &k, std::uint32_t item, std::uint16_t *count, tsk_mhndl *copy) {
    *count = k.array_count;
    if (copy == nullptr)
        return;
    if (*copy != 0)
        tsk_mem_free(copy);
    *copy = 0;
    if (k.list.empty() || k.array == 0 || k.array_count == 0)
        return;
    tsk_mhndl h = 0;
    tsk_mem_alloc(item * k.array_count, TSK_MEM_UNOWNED, &h);
    void *dst = h ? tsk_mem_lock(h) : nullptr;
    const void *src = tsk_mem_lock(k.array);
    if (dst == nullptr || src == nullptr) {
        tsk_mem_free(&h);
        return;
    }
    std::memcpy(dst, src, item * k.array_count);
    *copy = h;
}

// The map-object key of a piece: its map key, object reference, kind (low 5 bits of byte 9) and
// 24-bit routing node number (byte 10 bits 16-23, bytes 12-13 bits 0-15).
struct Piece {
    std::uint32_t map_key, ref, node;
    std::uint8_t kind;
};
// The node's high byte comes from byte 10 and its low 16 bits from bytes 12 and 13, low byte
// first: 0x12 in byte 10 with 0x34, 0x56 in bytes 12 and 13 gives 0x125634. Byte 9 also carries
// other bits, so 0x75 there yields kind 21.
Piece piece_of(const std::uint8_t *b) {
    return {utl_le_u32(b), utl_le_u32(b + 4),
            static_cast<std::uint32_t>(b[10]) << 16 | utl_le_u16(b + 12),
            static_cast<std::uint8_t>(b[9] & 0x1F)};
}
bool not_road(const Piece &p) {
    return p.kind >= 20 && p.kind <= 23;
}
// A reference whose low 22 bits are all ones stands for none; the upper ten bits are ignored in
// the test.
bool unread(const Piece &p) {
    return (p.ref & kRefMask) == kRefMask;
}

// A piece's name for a default name, cut to `len` characters; empty when it cannot be read.
std::string piece_name(const std::uint8_t *b, std::size_t len) {
    mdb_obj_key key{};
    mdb_obj_key_unpack(b, &key);
    char name[64] = {};
    mdb_attr_size s{static_cast<std::uint16_t>(sizeof name - 1), 0, 0xC2C, 0};
    mdb_attr_req q{89, &s, name};
    if (mdb_obj_attr_query(&key, 1, &q) != 0)
        return {};
    name[sizeof name - 1] = 0;
    return std::string(name).substr(0, len);
}

void load_kind(Kind &k) {
    k.list.clear();
    free_array(k);
    nvm_chunk_ref ref = nullptr;
    // Collects all references before anything is deleted, because nvm_get steps on from the
    // previous reference and a deletion during the walk could take that one away.
    std::vector<nvm_chunk_ref> refs;
    for (std::uint32_t n = nvm_get(k.tag, &ref); n != NVM_NONE && ref != nullptr;
         n = nvm_get(k.tag, &ref))
        refs.push_back(ref);
    for (nvm_chunk_ref r : refs) {
        if (k.list.size() >= AVOID_MAX)
            break; // records beyond 50 stay in the store, unlisted
        const std::uint16_t size = nvm_size(r, 0xFFFF);
        const auto *b = static_cast<const std::uint8_t *>(r);
        bool ok = false;
        if (k.tag == AVOID_AREA_TAG) {
            ok = size == kAreaSize;
        } else if (size >= kRoadHead) {
            // The piece count is read only once the size is known to cover the 48-byte head. It
            // must then match the size exactly: 2 pieces need 80 bytes and 150 need 2448, so later
            // loops over the pieces stay inside the buffer.
            const std::uint16_t pieces = utl_le_u16(b + 38);
            ok = pieces >= 2 && pieces <= AVOID_PIECES_MAX && size == (pieces + 3u) * kPiece;
        }
        if (!ok) {
            err_log("Avoidance: record of %u bytes under tag %04X deleted\r\n", size, k.tag);
            nvm_delete(r);
            continue;
        }
        AvoidEntry e;
        e.ref = r;
        set_bytes(&e, b, size);
        // Names always end inside their field.
        std::uint8_t *data = reinterpret_cast<std::uint8_t *>(e.bytes.data());
        // Offsets 34 and 37 are the last bytes of the two name fields. Only the list copy is
        // changed here; the chunk follows when the record is next written.
        data[k.tag == AVOID_AREA_TAG ? 34 : 37] = 0;
        k.list.push_back(std::move(e));
    }
}

} // namespace

// Leaves the chunks in the settings store untouched, unlike the clear functions, so avoid_load can
// bring the lists back.
void avoid_init() {
    Guard hold(avoid_g().lock);
    avoid_g().area.list.clear();
    avoid_g().road.list.clear();
    free_array(avoid_g().area);
    free_array(avoid_g().road);
}

void avoid_load() {
    Guard hold(avoid_g().lock);
    load_kind(avoid_g().road);
    load_kind(avoid_g().area);
}

std::uint8_t avoid_area_add(const avoid_area_item *rect) {
    Guard hold(avoid_g().lock);
    Kind &k = avoid_g().area;
    if (k.list.size() >= AVOID_MAX)
        return 0;
    avoid_area_rec rec{};
    // Starts at the list size and counts up past names already in use: with 3 areas it tries 003
    // first, then 004. At most 50 names are taken out of 1000 numbers, so the search ends. The
    // text is held to 30 characters so that a space, three digits and the terminator fill the
    // 35-byte field exactly.
    for (unsigned number = static_cast<unsigned>(k.list.size());; ++number) {
        std::snprintf(rec.name, sizeof rec.name, "%.30s %03u", txt_get(1288), number % 1000);
        bool taken = false;
        for (std::size_t i = 0; i < k.list.size() && !taken; ++i)
            taken = std::strcmp(area_at(i)->name, rec.name) == 0;
        if (!taken)
            break;
    }
    rec.enabled = 1;
    rec.expiry = AVOID_NEVER;
    rec.rect = *rect;
    std::string bytes(kAreaSize, '\0');
    std::memcpy(bytes.data(), &rec, kAreaSize);
    return append(k, bytes);
}

std::uint8_t avoid_road_add_rte(std::uint8_t route) {
    Guard hold(avoid_g().lock);
    Kind &k = avoid_g().road;
    if (k.list.size() >= AVOID_MAX)
        return 0;
    tsk_mhndl h = 0;
    if (udb_rte_get(UDB_RTE_HDR, route, &h) != UDB_OK || h == 0)
        return AVOID_BAD_ROUTE;
    const auto *rte = static_cast<const udb_rte_rec *>(tsk_mem_lock(h));
    const std::uint16_t vias = udb_rte_rec_vias(rte, tsk_mem_get_size(h));
    std::vector<std::array<std::uint8_t, 16>> pieces;
    std::uint16_t i = 0;
    // Collects the keys of usable vias in route order and passes over the others, so two
    // neighbouring pieces need not have been neighbours in the route. It stops at 150 pieces.
    for (; i < vias && pieces.size() < AVOID_PIECES_MAX; ++i) {
        std::array<std::uint8_t, 16> key{};
        if (dbm_wpt_class(rte->vias[i]) != 2 || dbm_wpt_get(7, rte->vias[i], key.data()) != 1)
            continue;
        const Piece p = piece_of(key.data());
        if (!not_road(p) && !unread(p))
            pieces.push_back(key);
    }
    // Nothing below reads the route block: the keys and the via count are held in locals, so it is
    // freed before the returns.
    tsk_mem_free(&h);
    // Two pieces are the minimum because an avoided stretch runs from one piece to the next.
    if (vias < 2 || pieces.size() < 2)
        return AVOID_BAD_ROUTE;
    // With 200 usable vias the loop ends at i = 150 and the result is cut; with exactly 150, i
    // equals vias and it is not. Vias left over count as a cut even if they would have been passed
    // over.
    const bool cut = pieces.size() == AVOID_PIECES_MAX && i < vias;
    std::string bytes((pieces.size() + 3) * kPiece, '\0');
    auto *b = reinterpret_cast<std::uint8_t *>(bytes.data());
    utl_le_put16(b + 38, static_cast<std::uint16_t>(pieces.size()));
    b[kRoadAvailable] = 1;
    b[kRoadEnabled] = 1;
    utl_le_put32(b + kRoadExpiry, AVOID_NEVER);
    for (std::size_t j = 0; j < pieces.size(); ++j)
        std::memcpy(b + kRoadHead + kPiece * j, pieces[j].data(), kPiece);
    const char *to = txt_get(1289);
    // Shares the field between the two end names: a joining word of 2 characters leaves (34 - 2) /
    // 2 = 16 for each, and with the two spaces that makes at most 36 of the 37 available.
    const std::size_t each = (34 - std::min<std::size_t>(std::strlen(to), 34)) / 2;
    const std::string name = piece_name(pieces.front().data(), each) + " " + to + " " +
                             piece_name(pieces.back().data(), each);
    std::memcpy(b, name.data(), std::min<std::size_t>(name.size(), 37));
    const std::uint8_t rc = append(k, bytes);
    // The cut is reported only when the record was stored; a refusal takes precedence.
    return rc == AVOID_OK && cut ? AVOID_CUT : rc;
}

std::uint8_t avoid_road_build(std::uint8_t route, std::uint16_t n) {
    std::string bytes;
    {
        // The lock is held just long enough to copy the record. The route, waypoint and map calls
        // below work on that copy, so edits are not held up and cannot alter the pieces halfway
        // through.
        Guard hold(avoid_g().lock);
        if (route == UDB_RTE_NONE || n >= avoid_g().road.list.size())
            return 0;
        bytes = copy_of(avoid_g().road.list[n]);
    }
    tsk_mhndl h = 0;
    if (udb_rte_get(UDB_RTE_HDR, route, &h) != UDB_OK || h == 0)
        return 0;
    auto *rte = static_cast<udb_rte_rec *>(tsk_mem_lock(h));
    // The block fetched for the route serves only as a buffer; its old contents are wiped and the
    // vias are filled in from the pieces.
    std::memset(static_cast<void *>(rte), 0, sizeof *rte);
    const auto *b = reinterpret_cast<const std::uint8_t *>(bytes.data());
    const std::uint16_t pieces = utl_le_u16(b + 38);
    // A piece whose map is absent, or for which a waypoint or position cannot be had, is left out
    // and the rest go on, so the route shown may have fewer vias than the avoidance has pieces.
    for (std::uint16_t j = 0; j < pieces && rte->count < UDB_RTE_VIAS - 1; ++j) {
        const std::uint8_t *key_bytes = b + kRoadHead + kPiece * j;
        mdb_obj_key key{};
        mdb_obj_key_unpack(key_bytes, &key);
        std::uint16_t wpt = 0xFFFF;
        if (!mdb_obj_key_has_map(&key) || dbm_wpt_create(3, key_bytes, &wpt) != 1)
            continue;
        std::int32_t pos[2] = {};
        mdb_attr_size fixed{0, 0, 0, 0};
        mdb_attr_req q{24, &fixed, pos};
        if (mdb_obj_attr_query(&key, 1, &q) != 0)
            continue;
        std::uint16_t local = 0xFFFF;
        dbm_wpt_call(&local, &wpt, 2, 0);
        mdb_wpt_desc desc{};
        // A waypoint that cannot be read starts from a blank description; either way the position
        // comes from the map object.
        if (mdb_wpt_get(7, local, &desc) != 0)
            desc = {};
        desc.lat = pos[0];
        desc.lon = pos[1];
        if (mdb_wpt_obj(11, local, &desc) != 0)
            continue;
        rte->vias[rte->count++] = wpt;
    }
    std::uint8_t rc = 0;
    // With fewer than two vias nothing is written and the result is 0.
    if (rte->count >= 2) {
        std::snprintf(rte->name, sizeof rte->name, "%.36s", reinterpret_cast<const char *>(b));
        rte->track = UDB_RTE_NONE;
        rc = udb_rte_put(64, route, rte) == UDB_OK ? 1 : 0;
    }
    tsk_mem_free(&h);
    return rc;
}

std::uint8_t avoid_area_delete(std::uint16_t n) {
    Guard hold(avoid_g().lock);
    return remove(avoid_g().area, n);
}

std::uint8_t avoid_road_delete(std::uint16_t n) {
    Guard hold(avoid_g().lock);
    return remove(avoid_g().road, n);
}

// Deletes the stored chunks too, so the areas do not come back with avoid_load. The array stays as
// it was until the next rebuild.
void avoid_area_clear() {
    Guard hold(avoid_g().lock);
    clear(avoid_g().area);
}

void avoid_road_clear() {
    Guard hold(avoid_g().lock);
    clear(avoid_g().road);
}

std::uint8_t avoid_area_enable(std::uint16_t n, std::uint8_t on) {
    Guard hold(avoid_g().lock);
    return enable(avoid_g().area, n, on, kAreaEnabled, kAreaExpiry);
}

std::uint8_t avoid_road_enable(std::uint16_t n, std::uint8_t on) {
    Guard hold(avoid_g().lock);
    return enable(avoid_g().road, n, on, kRoadEnabled, kRoadExpiry);
}

std::uint8_t avoid_area_rename(std::uint8_t no_check, std::uint16_t n, const char *name) {
    Guard hold(avoid_g().lock);
    return rename(avoid_g().area, no_check, n, name, 34);
}

std::uint8_t avoid_road_rename(std::uint8_t no_check, std::uint16_t n, const char *name) {
    Guard hold(avoid_g().lock);
    return rename(avoid_g().road, no_check, n, name, 37);
}

std::uint8_t avoid_area_set(std::uint16_t n, utl_time expiry) {
    Guard hold(avoid_g().lock);
    return set_expiry(avoid_g().area, n, expiry, kAreaExpiry);
}

std::uint8_t avoid_road_set(std::uint16_t n, utl_time expiry) {
    Guard hold(avoid_g().lock);
    return set_expiry(avoid_g().road, n, expiry, kRoadExpiry);
}

// On success the pointer leads into the list's own copy, not a new one, so the caller must not
// free it. Out of range returns 0 and leaves *out unset.
std::uint8_t avoid_area_get(std::uint16_t n, const avoid_area_rec **out) {
    Guard hold(avoid_g().lock);
    if (n >= avoid_g().area.list.size())
        return 0;
    *out = area_at(n);
    return AVOID_OK;
}

std::uint8_t avoid_road_get(std::uint16_t n, const avoid_road_rec **out) {
    Guard hold(avoid_g().lock);
    if (n >= avoid_g().road.list.size())
        return 0;
    *out = road_at(n);
    return AVOID_OK;
}

std::uint16_t avoid_area_count() {
    Guard hold(avoid_g().lock);
    return static_cast<std::uint16_t>(avoid_g().area.list.size());
}

std::uint16_t avoid_road_count() {
    Guard hold(avoid_g().lock);
    return static_cast<std::uint16_t>(avoid_g().road.list.size());
}

// The range test comes first because area_at has none; a position past the end reads as not
// expired.
bool avoid_area_expired(std::uint16_t n) {
    Guard hold(avoid_g().lock);
    return n < avoid_g().area.list.size() && expired(area_at(n)->expiry);
}

bool avoid_road_expired(std::uint16_t n) {
    Guard hold(avoid_g().lock);
    return n < avoid_g().road.list.size() && expired(road_at(n)->expiry);
}

void avoid_road_check(std::uint16_t n) {
    Guard hold(avoid_g().lock);
    Kind &k = avoid_g().road;
    if (n >= k.list.size())
        return;
    std::string bytes = copy_of(k.list[n]);
    auto *b = reinterpret_cast<std::uint8_t *>(bytes.data());
    std::uint8_t available = 1;
    // One piece without a loaded map makes the whole avoidance unavailable, so the search stops at
    // the first.
    for (std::uint16_t j = 0; j < utl_le_u16(b + 38); ++j)
        if (mdb_map_id_of_key(utl_le_u32(b + kRoadHead + kPiece * j)) == MDB_NO_MAP) {
            available = 0;
            break;
        }
    // Writes only when the flag has changed, since this runs for every road avoidance at each
    // rebuild.
    if (b[kRoadAvailable] != available) {
        b[kRoadAvailable] = available;
        if (!avoid_store(k, n, bytes))
            err_log("Avoid road %u: availability could not be stored\r\n", n);
    }
    // Comes after the availability write on purpose: avoid_road_enable takes a fresh copy of the
    // record, so the new flag is kept when the enabled byte is stored.
    if (avoid_road_expired(n))
        avoid_road_enable(n, 0);
}

void avoid_area_rebuild() {
    Guard hold(avoid_g().lock);
    Kind &k = avoid_g().area;
    // The old array goes first, so every early return below leaves an empty array rather than an
    // outdated one.
    free_array(k);
    if (k.list.empty())
        return;
    std::vector<avoid_area_item> items;
    for (std::uint16_t i = 0; i < k.list.size(); ++i) {
        if (avoid_area_expired(i))
            avoid_area_enable(i, 0);
        // Calls area_at again after the expiry step, because disabling an area rewrites its
        // buffer.
        if (area_at(i)->enabled)
            items.push_back(area_at(i)->rect);
    }
    if (items.empty())
        return;
    tsk_mem_alloc(static_cast<std::uint32_t>(sizeof(avoid_area_item) * items.size()),
                  TSK_MEM_UNOWNED, &k.array);
    void *dst = k.array ? tsk_mem_lock(k.array) : nullptr;
    if (dst == nullptr) {
        free_array(k);
        return;
    }
    std::memcpy(dst, items.data(), sizeof(avoid_area_item) * items.size());
    k.array_count = static_cast<std::uint16_t>(items.size());
}

void avoid_road_rebuild() {
    Guard hold(avoid_g().lock);
    Kind &k = avoid_g().road;
    free_array(k);
    std::vector<avoid_road_item> items;
    for (std::uint16_t i = 0; i < k.list.size(); ++i) {
        avoid_road_check(i);
        // Fetched only after avoid_road_check, which may replace the record's buffer and would
        // leave an earlier pointer dangling.
        const avoid_road_rec *rec = road_at(i);
        if (!rec->available || !rec->enabled)
            continue;
        // Each neighbouring pair gives one item, so n pieces give at most n - 1. An unusable piece
        // drops the pairs on both sides of it: with A, B, C, D and C unread, only A to B remains.
        for (std::uint16_t j = 1; j < rec->pieces; ++j) {
            const Piece a = piece_of(avoid_road_piece(rec, static_cast<std::uint16_t>(j - 1)));
            const Piece b = piece_of(avoid_road_piece(rec, j));
            if (not_road(a) || not_road(b) || unread(a) || unread(b))
                continue;
            // The road is identified by the first piece alone; the second supplies just the end
            // node. The mask drops the ten bits above the 22-bit reference.
            items.push_back({a.map_key, a.ref & kRefMask, a.node, b.node, kRoadCost, 0, {0, 0}});
        }
    }
    if (items.empty())
        return;
    tsk_mem_alloc(static_cast<std::uint32_t>(sizeof(avoid_road_item) * items.size()),
                  TSK_MEM_UNOWNED, &k.array);
    void *dst = k.array ? tsk_mem_lock(k.array) : nullptr;
    if (dst == nullptr) {
        free_array(k);
        return;
    }
    std::memcpy(dst, items.data(), sizeof(avoid_road_item) * items.size());
    // Fits 16 bits: 50 avoidances of at most 149 stretches make 7450 items.
    k.array_count = static_cast<std::uint16_t>(items.size());
}

// Rebuild and copy happen under one hold of the lock, so no edit can come between them and the
// count matches the block.
void avoid_area_copy(std::uint16_t *count, tsk_mhndl *copy) {
    Guard hold(avoid_g().lock);
    avoid_area_rebuild();
    copy_array(avoid_g().area, sizeof(avoid_area_item), count, copy);
}

// Hands out the array as last built, so avoid_road_rebuild has to run first for recent edits to be
// in it.
void avoid_road_copy(std::uint16_t *count, tsk_mhndl *copy) {
    Guard hold(avoid_g().lock);
    copy_array(avoid_g().road, sizeof(avoid_road_item), count, copy);
}
