// The map list: the maps of every mounted container by storage location, kept as chains of
// stored map-list records that are read in place, and the product indexes of location 8.

#include "MDB/mdb_int.h"

#include "FIL/fil.h"
#include "TSK/tsk.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

struct Node {
    const std::uint8_t *rec; // the stored map-list record
    const std::uint8_t *set; // its map-set record, or null
    std::uint16_t maps;      // maps of the record, checked against its size
    std::uint16_t set_maps;  // entries of the map-set record, checked against its size
    int next;                // -1: end of the slot's chain
};

struct Loc {
    int first; // -1: no maps
    std::uint16_t count;
    std::uint32_t flags;
};

struct Idx {
    const std::uint8_t *rec; // the slot's product-index record, or null
    std::uint16_t count;     // its entries, checked against its size
};

struct List {
    std::array<Loc, FIL_SLOT_COUNT> loc;
    std::array<Node, MDB_CHUNKS> nodes;
    unsigned used;
    std::array<Idx, FIL_SLOT_COUNT> idx;
};

List empty_list() {
    List l{};
    for (auto &loc : l.loc)
        loc.first = -1;
    return l;
}

List g_lst = empty_list();

// The list is read by every task that draws, routes or finds while another may link or move its
// records: every operation runs under this lock (recursive, since operations call each other; held
// only while the list is read or changed, and nothing inside waits). It lives as long as the
// process: tasks may read the list while the program ends.
std::recursive_mutex &lst_mutex() {
    static auto *m = new std::recursive_mutex;
    return *m;
}

class lst_lock {
public:
    lst_lock() { lst_mutex().lock(); }
    ~lst_lock() { lst_mutex().unlock(); }
    lst_lock(const lst_lock &) = delete;
    lst_lock &operator=(const lst_lock &) = delete;
};

// Limits of the stored formats.
constexpr unsigned kSetHdr = 12, kSetEntry = 4;
constexpr unsigned kIdxHdr = 12, kIdxEntry = 20, kIdxMax = 10;
constexpr unsigned kMapTexts = 4;

// The stored records are outside data once they come from the tag files: their counts must fit
// their sizes and the formats' limits before anything is read by them. Each check gives the
// record's count, or null with why it does not fit.
const char *check_list(const std::uint8_t *rec, std::size_t size, std::uint16_t *maps) {
    if (!rec || size < MDB_LST_HDR)
        return "shorter than its header";
    const auto n = static_cast<std::int16_t>(utl_le_u16(rec + 2));
    if (n < 1 || n > static_cast<int>(MDB_CHUNK_MAPS))
        return "map count out of range";
    if (std::size_t{MDB_LST_HDR} + std::size_t{MDB_REC_SIZE} * static_cast<unsigned>(n) > size)
        return "more maps than it holds";
    if ((rec[1] & 0x1F) > kMapTexts)
        return "more map texts than it holds";
    *maps = static_cast<std::uint16_t>(n);
    return nullptr;
}

const char *check_set(const std::uint8_t *rec, std::size_t size, std::uint16_t *entries) {
    if (size < kSetHdr)
        return "map set shorter than its header";
    const auto n = static_cast<std::int16_t>(utl_le_u16(rec));
    if (n < 0 || n > static_cast<int>(MDB_CHUNK_MAPS))
        return "map-set count out of range";
    if (kSetHdr + std::size_t{kSetEntry} * static_cast<unsigned>(n) > size)
        return "more map-set entries than it holds";
    *entries = static_cast<std::uint16_t>(n);
    return nullptr;
}

const char *check_idx(const std::uint8_t *rec, std::size_t size, std::uint16_t *entries) {
    if (size < kIdxHdr)
        return "shorter than its header";
    const unsigned n = utl_le_u16(rec);
    if (n > kIdxMax)
        return "more than ten product indexes";
    if (kIdxHdr + std::size_t{kIdxEntry} * n > size)
        return "more product indexes than it holds";
    *entries = static_cast<std::uint16_t>(n);
    return nullptr;
}

// Checks a chunk's two records into a node (its link unchanged); false, with a log line, when one
// of them does not fit.
bool check_chunk(unsigned slot, const std::uint8_t *list, std::size_t list_size,
                 const std::uint8_t *set, std::size_t set_size, Node *node) {
    std::uint16_t maps = 0, set_maps = 0;
    const char *why = check_list(list, list_size, &maps);
    if (!why && set)
        why = check_set(set, set_size, &set_maps);
    if (why) {
        err_log("Map list of slot %u: record refused, %s", slot, why);
        return false;
    }
    node->rec = list;
    node->set = set;
    node->maps = maps;
    node->set_maps = set_maps;
    return true;
}

// The slot of a node; FIL_SLOT_COUNT when it is in no chain.
unsigned slot_of_node(int node) {
    for (unsigned s = 0; s < FIL_SLOT_COUNT; ++s)
        for (int n = g_lst.loc[s].first; n >= 0; n = g_lst.nodes[n].next)
            if (n == node)
                return s;
    return FIL_SLOT_COUNT;
}

void recount(unsigned slot) {
    unsigned total = 0;
    for (int n = g_lst.loc[slot].first; n >= 0; n = g_lst.nodes[n].next)
        total += g_lst.nodes[n].maps;
    g_lst.loc[slot].count = static_cast<std::uint16_t>(total);
}

unsigned base_slot() {
    return fil_slot_of_image_kind(3);
}

// The chunk node and the index within it of map `index` of a slot; -1 when there is none.
int find_chunk(unsigned slot, unsigned &index) {
    for (int n = g_lst.loc[slot].first; n >= 0; n = g_lst.nodes[n].next) {
        const unsigned c = g_lst.nodes[n].maps;
        if (index < c)
            return n;
        index -= c;
    }
    return -1;
}

std::uint16_t idx_total() {
    unsigned total = 0;
    for (const Idx &r : g_lst.idx)
        total += r.count;
    return static_cast<std::uint16_t>(total);
}

bool loc_has(unsigned loc, mdb_loc_sel sel) {
    if (!mdb_loc_enabled(loc, sel))
        return false;
    return loc == MDB_LOC_IDX ? idx_total() > 0 : g_lst.loc[loc].count > 0;
}

} // namespace

void mdb_lst_clear() {
    lst_lock lk;
    g_lst = empty_list();
}

int mdb_lst_link(unsigned slot, const std::uint8_t *map_list, std::size_t list_size,
                 const std::uint8_t *map_set, std::size_t set_size) {
    lst_lock lk;
    if (slot >= FIL_SLOT_COUNT || g_lst.used >= MDB_CHUNKS)
        return MDB_LST_FULL;
    Node node{};
    node.next = -1;
    if (!check_chunk(slot, map_list, list_size, map_set, set_size, &node))
        return MDB_LST_REFUSED;
    const int n = static_cast<int>(g_lst.used++);
    g_lst.nodes[n] = node;
    int *link = &g_lst.loc[slot].first;
    while (*link >= 0)
        link = &g_lst.nodes[*link].next;
    *link = n;
    recount(slot);
    return n;
}

bool mdb_lst_node_moved(int node, const std::uint8_t *map_list, std::size_t list_size,
                        const std::uint8_t *map_set, std::size_t set_size) {
    lst_lock lk;
    if (node < 0 || static_cast<unsigned>(node) >= g_lst.used)
        return false;
    const unsigned slot = slot_of_node(node);
    Node &n = g_lst.nodes[node];
    if (check_chunk(slot, map_list, list_size, map_set, set_size, &n)) {
        recount(slot);
        return true;
    }
    // The old bytes are gone: the chunk keeps no maps until the list is built again.
    n.rec = nullptr;
    n.set = nullptr;
    n.maps = n.set_maps = 0;
    recount(slot);
    return false;
}

bool mdb_lst_idx_set(unsigned slot, const std::uint8_t *idx_record, std::size_t size) {
    lst_lock lk;
    if (slot >= FIL_SLOT_COUNT)
        return false;
    g_lst.idx[slot] = Idx{};
    if (!idx_record)
        return true;
    std::uint16_t count = 0;
    if (const char *why = check_idx(idx_record, size, &count)) {
        err_log("Product indexes of slot %u: record refused, %s", slot, why);
        return false;
    }
    g_lst.idx[slot] = {idx_record, count};
    return true;
}

void mdb_lst_loc_flags_set(unsigned slot, std::uint32_t flags) {
    lst_lock lk;
    if (slot < FIL_SLOT_COUNT)
        g_lst.loc[slot].flags = flags;
}

std::uint32_t mdb_lst_loc_flags(unsigned slot) {
    lst_lock lk;
    return slot < FIL_SLOT_COUNT ? g_lst.loc[slot].flags : 0;
}

std::uint16_t mdb_rec_hint(const mdb_map_rec *rec, mdb_sub_kind kind) {
    return utl_le_u16(rec + 2 * kind);
}

mdb_map_key mdb_rec_key(const mdb_map_rec *rec) {
    return utl_le_u32(rec + 28 + 16);
}

std::uint32_t mdb_rec_flags(const mdb_map_rec *rec) {
    return utl_le_u32(rec + 28 + 20);
}

mdb_rect mdb_rec_bounds(const mdb_map_rec *rec) {
    const std::uint8_t *b = rec + 28 + 24;
    return {static_cast<std::int32_t>(utl_le_u32(b)), static_cast<std::int32_t>(utl_le_u32(b + 4)),
            static_cast<std::int32_t>(utl_le_u32(b + 8)),
            static_cast<std::int32_t>(utl_le_u32(b + 12))};
}

const mdb_map_rec *mdb_map_get(mdb_map_id id) {
    lst_lock lk;
    if (id == MDB_NO_MAP || mdb_id_loc(id) >= FIL_SLOT_COUNT)
        return nullptr;
    const unsigned slot = mdb_id_loc(id);
    unsigned index = mdb_id_index(id);
    if (index >= g_lst.loc[slot].count)
        return nullptr;
    const int n = find_chunk(slot, index);
    return n < 0 ? nullptr : g_lst.nodes[n].rec + MDB_LST_HDR + MDB_REC_SIZE * index;
}

const mdb_idx_rec *mdb_idx_get(mdb_map_id id) {
    lst_lock lk;
    if (id == MDB_NO_MAP || mdb_id_loc(id) != MDB_LOC_IDX)
        return nullptr;
    unsigned index = mdb_id_index(id);
    for (const Idx &r : g_lst.idx) {
        if (index < r.count)
            return r.rec + kIdxHdr + kIdxEntry * index;
        index -= r.count;
    }
    return nullptr;
}

std::uint16_t mdb_map_total() {
    lst_lock lk;
    unsigned total = 0;
    for (const Loc &l : g_lst.loc)
        total += l.count;
    return static_cast<std::uint16_t>(total);
}

std::int16_t mdb_map_count(int kind) {
    lst_lock lk;
    const unsigned base = base_slot();
    const unsigned in_base = base < FIL_SLOT_COUNT ? g_lst.loc[base].count : 0;
    const unsigned total = mdb_map_total();
    if (kind == 1)
        return static_cast<std::int16_t>(in_base);
    if (kind == 2)
        return static_cast<std::int16_t>(total - in_base);
    return static_cast<std::int16_t>(total);
}

bool mdb_map_is_idx(mdb_map_id id) {
    lst_lock lk;
    return id != MDB_NO_MAP && mdb_id_loc(id) == MDB_LOC_IDX && mdb_id_index(id) < idx_total();
}

bool mdb_map_id_valid(mdb_map_id id) {
    lst_lock lk;
    if (id == MDB_NO_MAP)
        return false;
    const unsigned loc = mdb_id_loc(id);
    if (loc < FIL_SLOT_COUNT)
        return mdb_id_index(id) < g_lst.loc[loc].count;
    return mdb_map_is_idx(id);
}

bool mdb_loc_enabled(unsigned location, mdb_loc_sel sel) {
    if (location == MDB_LOC_IDX)
        return sel & 0x40;
    if (location >= FIL_SLOT_COUNT)
        return false;
    return location == base_slot() ? (sel & 1) != 0 : (sel & 2) != 0;
}

namespace {

mdb_map_id make_id(unsigned loc, unsigned index) {
    return static_cast<mdb_map_id>(loc << 12 | index);
}

std::uint16_t loc_count(unsigned loc) {
    return loc == MDB_LOC_IDX ? idx_total() : g_lst.loc[loc].count;
}

// The first id of the first location from `from` on that the selection includes and that has
// anything; 0xFFFF when none.
mdb_map_id first_from(unsigned from, mdb_loc_sel sel) {
    for (unsigned loc = from; loc <= MDB_LOC_IDX; ++loc)
        if (loc_has(loc, sel))
            return make_id(loc, 0);
    return MDB_NO_MAP;
}

mdb_map_id last_before(int from, mdb_loc_sel sel) {
    for (int loc = from; loc >= 0; --loc)
        if (loc_has(static_cast<unsigned>(loc), sel))
            return make_id(static_cast<unsigned>(loc), loc_count(static_cast<unsigned>(loc)) - 1u);
    return MDB_NO_MAP;
}

int last_loc(mdb_loc_sel sel) {
    for (int loc = MDB_LOC_IDX; loc >= 0; --loc)
        if (mdb_loc_enabled(static_cast<unsigned>(loc), sel))
            return loc;
    return -1;
}

} // namespace

mdb_map_id mdb_map_next(mdb_map_id id, mdb_loc_sel sel) {
    lst_lock lk;
    if (id == MDB_NO_MAP)
        return first_from(0, sel);
    const unsigned loc = mdb_id_loc(id);
    if (static_cast<int>(loc) > last_loc(sel) || !mdb_loc_enabled(loc, sel))
        return first_from(0, sel);
    const unsigned index = mdb_id_index(id) + 1u;
    if (index < loc_count(loc))
        return make_id(loc, index);
    return first_from(loc + 1, sel);
}

mdb_map_id mdb_map_prev(mdb_map_id id, mdb_loc_sel sel) {
    lst_lock lk;
    if (id == MDB_NO_MAP)
        return last_before(MDB_LOC_IDX, sel);
    const unsigned loc = mdb_id_loc(id);
    if (static_cast<int>(loc) > last_loc(sel) || !mdb_loc_enabled(loc, sel))
        return last_before(MDB_LOC_IDX, sel);
    const unsigned index = mdb_id_index(id);
    if (index > 0) {
        const unsigned n = loc_count(loc);
        return make_id(loc, (index <= n ? index : n) - 1u);
    }
    return last_before(static_cast<int>(loc) - 1, sel);
}

std::uint64_t mdb_map_ver(const std::uint8_t *summary) {
    return static_cast<std::uint64_t>(utl_le_u16(summary + 42)) << 32 |
           static_cast<std::uint64_t>(summary[10]) << 16 | utl_le_u16(summary + 12);
}

bool mdb_map_enabled(mdb_map_id id) {
    lst_lock lk;
    if (id == MDB_NO_MAP || mdb_id_loc(id) >= FIL_SLOT_COUNT)
        return false;
    unsigned index = mdb_id_index(id);
    if (index >= g_lst.loc[mdb_id_loc(id)].count)
        return false;
    const int n = find_chunk(mdb_id_loc(id), index);
    if (n < 0 || !g_lst.nodes[n].set || index >= g_lst.nodes[n].set_maps)
        return false;
    return utl_le_u32(g_lst.nodes[n].set + kSetHdr + kSetEntry * index) & 0x80000000u;
}

bool mdb_map_cur_loc_on(mdb_map_id id) {
    lst_lock lk;
    if (id == MDB_NO_MAP || mdb_id_loc(id) >= FIL_SLOT_COUNT)
        return false;
    return mdb_id_loc(id) == base_slot() && g_lst.loc[mdb_id_loc(id)].count > 0;
}

bool mdb_map_oth_loc_on(mdb_map_id id) {
    lst_lock lk;
    if (id == MDB_NO_MAP || mdb_id_loc(id) >= FIL_SLOT_COUNT)
        return false;
    return mdb_id_loc(id) != base_slot() && g_lst.loc[mdb_id_loc(id)].count > 0;
}

bool mdb_oth_loc_unflagged() {
    lst_lock lk;
    bool any = false;
    for (unsigned s = 0; s < FIL_SLOT_COUNT; ++s) {
        if (s == base_slot() || g_lst.loc[s].count == 0)
            continue;
        if (g_lst.loc[s].flags & 0x4000)
            return false;
        any = true;
    }
    return any;
}

int mdb_slot_img_size(unsigned image_kind) {
    lst_lock lk;
    const unsigned slot = fil_slot_of_image_kind(image_kind);
    if (slot >= FIL_SLOT_COUNT || g_lst.loc[slot].first < 0)
        return -1;
    const std::uint8_t *rec = g_lst.nodes[g_lst.loc[slot].first].rec;
    return rec ? static_cast<int>(utl_le_u32(rec + 12)) : -1;
}

bool mdb_map_shown(mdb_map_id id) {
    if (id == MDB_NO_MAP || !mdb_map_enabled(id))
        return false;
    return mdb_show_setting(mdb_id_loc(id) == base_slot()) == 1;
}

// ---------------------------------------------------------------------------------------------
// Map-product keys

namespace {

void empty_key(mdb_obj_key *key) {
    *key = mdb_obj_key{};
    key->ref = 0xFFFFFFFF;
}

void product_key(mdb_map_id id, mdb_map_key map_key, mdb_obj_key *key) {
    *key = mdb_obj_key{};
    key->map_key = map_key;
    key->ref = 0xFFFFFFFF;
    key->type = MDB_KEY_MAP;
    key->data[1] = static_cast<std::uint8_t>(id);
    key->data[2] = static_cast<std::uint8_t>(id >> 8);
}

} // namespace

void mdb_map_get_info(mdb_map_id id, mdb_obj_key *key) {
    if (id == MDB_NO_MAP)
        id = mdb_map_id_of_key(key->map_key);
    if (mdb_map_is_idx(id)) {
        product_key(id, 0x80000000, key);
    } else if (const mdb_map_rec *rec = mdb_map_get(id)) {
        product_key(id, mdb_rec_key(rec), key);
    } else {
        empty_key(key);
    }
}

bool mdb_obj_key_has_map(const mdb_obj_key *key) {
    return key->map_key != 0 && mdb_map_id_of_key(key->map_key) != MDB_NO_MAP;
}

bool mdb_map_key_flagged(const mdb_obj_key *key) {
    const mdb_map_rec *rec = mdb_map_get(mdb_map_id_of_key(key->map_key));
    return rec && (mdb_rec_flags(rec) & 0x4000);
}

bool mdb_obj_is_idx_prod(const mdb_obj_key *key) {
    return (key->type == 24 || key->type == 25) && mdb_map_is_idx(mdb_key_map_id(*key));
}

int mdb_obj_map_name(mdb_map_key key, mdb_map_id *id, char name[11]) {
    *id = mdb_map_id_of_key(key);
    if (*id == MDB_NO_MAP) {
        name[0] = '\0';
        return 1;
    }
    std::memcpy(name, "0:????????", 11);
    name[0] = static_cast<char>('0' + mdb_id_loc(*id));
    return 0;
}

int mdb_map_find_kind(mdb_map_id start, std::uint16_t prod_kind, const unsigned *image_kind,
                      mdb_obj_key *key) {
    const unsigned slot = image_kind ? fil_slot_of_image_kind(*image_kind) : 0;
    const unsigned last = image_kind ? slot : FIL_SLOT_COUNT - 1;
    mdb_map_id id = mdb_map_next(start, 3);
    if (start == MDB_NO_MAP)
        while (id != MDB_NO_MAP && mdb_id_loc(id) < slot)
            id = mdb_map_next(id, 3);
    for (; id != MDB_NO_MAP && mdb_id_loc(id) <= last; id = mdb_map_next(id, 3)) {
        const mdb_map_rec *rec = mdb_map_get(id);
        if (rec && utl_le_u16(rec + 28 + 12) == prod_kind) {
            product_key(id, mdb_rec_key(rec), key);
            return 0;
        }
    }
    empty_key(key);
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Images of the slots

bool mdb_slot_prod_info(std::uint8_t out[MDB_PROD_INFO_SIZE], unsigned image) {
    std::memset(out, 0, MDB_PROD_INFO_SIZE);
    fil_img_info info;
    if (fil_img_info_get(image, &info) != FIL_OK)
        return false;
    out[0] = info.update_month;
    out[1] = info.update_year;
    std::snprintf(reinterpret_cast<char *>(out + 2), 6, "%u.%02u", info.version_major % 100u,
                  info.version_minor % 100u);
    std::size_t n = strnlen(info.description, 50);
    while (n > 0 && info.description[n - 1] == ' ')
        --n;
    std::memcpy(out + 8, info.description, n);
    out[8 + n] = 0;
    return true;
}

void mdb_map_product_name(unsigned image_kind, char *text, unsigned size, std::uint16_t *version) {
    const unsigned slot = fil_slot_of_image_kind(image_kind);
    fil_img_info info;
    if (slot >= FIL_SLOT_COUNT || fil_img_info_get(slot, &info) != FIL_OK) {
        if (text && size)
            std::snprintf(text, size, "None");
        if (version)
            *version = 65535;
        return;
    }
    if (text && size) {
        char tail[16];
        std::snprintf(tail, sizeof tail, " %d.%02d", info.version_major, info.version_minor);
        std::snprintf(text, size, "%.*s%s", static_cast<int>(size - 1), info.description, tail);
    }
    if (version)
        *version = static_cast<std::uint16_t>(info.version_major * 100 + info.version_minor);
}
