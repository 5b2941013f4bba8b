// Name lists of the product indexes (tag 4460): after a start or reload that read a container
// anew, the results of each index's name list with their names are stored, and a table over the
// stored lists answers lookups by product.

#include "MDB/mdb_find_req.h"
#include "MDB/mdb_int.h"
#include "NVM/nvm.h"
#include "TSK/tsk.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Turns the find results of each qualifying product index into one packed record in persistent
// storage and serves lookups straight from those records. mdb_nlst_update compares the present
// indexes with those the records were made for and runs mdb_nlst_build when they differ; the build
// deletes all records and writes new ones through make_list. The build leaves the in-memory table
// empty, so mdb_nlst_table must run afterwards to check the records and publish them. mdb_nlst_get
// and mdb_nlst_name then search that table under its mutex.
constexpr nvm_tag_id kTag = 4460;
// A record is a header (count at 0, kind at 2, packed product key at 4), the entries (packed
// result key at 0, name offset at 16), then the zero-terminated names back to back. With 3 entries
// the names start at byte 20 + 3 * 20 = 80.
constexpr unsigned kHdr = 20, kEntry = 20, kName = 50;
// Name offsets are stored in 16 bits, so a record within this size cannot overflow them.
constexpr std::uint32_t kMaxRecord = 0xFFFF;

// What identifies a product index across list builds: its slot, its directory entry and the first
// map it lists, with the id it has now.
struct Ident {
    mdb_map_id id;
    std::uint8_t slot;
    std::uint16_t entry;
    std::uint32_t first_key;
    // The id takes part, so the same index under a new id counts as changed: the stored product
    // keys carry the old id.
    bool operator==(const Ident &) const = default;
};

struct Table {
    std::mutex m;
    // References into the stored chunks, not copies; an entry must leave this list before its
    // chunk is deleted.
    std::vector<nvm_chunk_ref> lists;
    bool known = false; // made_for holds the indexes of the stored lists
    std::vector<Ident> made_for;
};
Table &nlst_table() {
    // Never destroyed, so the mutex stays usable during static destruction at exit.
    static auto *t = new Table;
    return *t;
}

// Starts the find of a type scoped to the product: true with the first result.
bool first_result(std::uint32_t type, const mdb_obj_key &product, mdb_find_list *list,
                  mdb_find_res *res) {
    mdb_find_blk blk{};
    blk.scope = product;
    mdb_find_name_req req{};
    req.list = list;
    // Emptied first so that a key left by an earlier find cannot pass the map_key test below.
    mdb_obj_key_empty(res);
    const int rc = mdb_find_start(type, &blk, &req, res);
    return (rc == 0 || rc == 2) && res->map_key != 0;
}

// Continues the find that first_result began, from the anchor in the same handle set, one result
// at a time.
bool next_result(const mdb_obj_key &product, mdb_find_hdl *set, mdb_find_res *res) {
    mdb_find_blk blk{};
    blk.scope = product;
    std::uint32_t given = 0;
    mdb_find_step_req req{&set->anchor, 1, &given};
    mdb_obj_key_empty(res);
    const int rc = mdb_find_start(0, &blk, &req, res);
    return (rc == 0 || rc == 2) && given > 0 && res->map_key != 0;
}

// The list of one product index, or empty when it has none or a name fails.
std::vector<std::uint8_t> make_list(mdb_map_id id) {
    mdb_obj_key product;
    mdb_map_get_info(id, &product);
    mdb_find_list list{};
    mdb_find_hdl &set = list.set;
    mdb_find_hdl_init(&set);
    mdb_find_res res;
    std::uint8_t kind = 1;
    if (!first_result(14, product, &list, &res)) {
        // The handles must be released before the list is zeroed for the type 4 try, or they would
        // be lost.
        mdb_find_hdl_free(&set);
        list = {};
        mdb_find_hdl_init(&set);
        kind = 0;
        if (!first_result(4, product, &list, &res)) {
            mdb_find_hdl_free(&set);
            return {};
        }
    }
    std::vector<std::uint8_t> entries;
    entries.reserve(10 * kEntry);
    std::vector<char> names(1000);
    std::size_t offset = 0;
    unsigned n = 0;
    bool ok = true;
    for (bool more = true; more; more = next_result(product, &set, &res)) {
        // Tests the worst case, one more entry and a full 50-byte name, before anything is added.
        // With 16-byte names each result takes 20 + 17 bytes, so the list is cut at 1769 names; a
        // cut list is still stored.
        if (kHdr + (n + 1) * kEntry + offset + kName + 1 > kMaxRecord) {
            err_log("MDB: name list of product index %04X cut at %u names\r\n", id, n);
            break;
        }
        if (entries.capacity() < (n + 2) * kEntry)
            entries.reserve(entries.capacity() + 10 * kEntry);
        std::uint8_t e[kEntry] = {};
        mdb_obj_key_pack(res, e);
        utl_le_put16(e + 16, static_cast<std::uint16_t>(offset));
        entries.insert(entries.end(), e, e + kEntry);
        // Makes room for a full name before its address goes into the request, because resizing
        // can move the buffer.
        if (names.size() - offset < kName + 1)
            names.resize(names.size() + 1000);
        mdb_attr_size size{kName + 1, 0, 0, 0};
        mdb_attr_req q{89, &size, names.data() + offset};
        names[offset] = '\0';
        // One failed name discards the whole list, unlike the size limit, which keeps what was
        // gathered.
        if (mdb_obj_attr_query(&res, 1, &q) != 0) {
            ok = false;
            break;
        }
        names[offset + kName] = '\0';
        // Steps just past the terminator, so the next name overwrites the unused rest: "ABC" at 0
        // puts the next name at 4.
        offset += std::strlen(names.data() + offset) + 1;
        ++n;
    }
    mdb_find_hdl_free(&set);
    if (!ok || n == 0)
        return {};
    std::vector<std::uint8_t> rec(kHdr, 0);
    utl_le_put16(rec.data(), static_cast<std::uint16_t>(n));
    rec[2] = kind;
    mdb_obj_key_pack(product, rec.data() + 4);
    rec.insert(rec.end(), entries.begin(), entries.end());
    rec.insert(rec.end(), names.begin(), names.begin() + static_cast<std::ptrdiff_t>(offset));
    return rec;
}

// Whether a stored list's count, offsets and names fit its size.
bool list_fits(const std::uint8_t *b, std::uint32_t size) {
    if (size < kHdr)
        return false;
    const std::uint32_t n = utl_le_u16(b);
    const std::uint32_t names = kHdr + n * kEntry;
    // The entries must lie within the record before the loop reads their offsets.
    if (names > size)
        return false;
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t at = names + utl_le_u16(b + kHdr + i * kEntry + 16);
        // The terminator must also lie inside the record, since mdb_nlst_name reads the name as a
        // plain string.
        if (at >= size || !std::memchr(b + at, '\0', size - at))
            return false;
    }
    return true;
}

// The product indexes that serve name searches (type 2), in id order.
std::vector<mdb_map_id> index_ids() {
    mdb_find_req req{};
    req.loc = 0x2 | 0x40;
    req.type = 2;
    req.product = 0xFFFF;
    req.scope = MDB_NO_MAP;
    std::uint16_t count = 0;
    // The first call has no id array and only counts; the second fills an array of that size.
    mdb_find_list_out out{&count, nullptr, nullptr, nullptr};
    if (mdb_find_map_list(0, &req, &out) != 0 || count == 0)
        return {};
    std::vector<std::uint16_t> ids(count);
    req.cap = count;
    out.ids = ids.data();
    if (mdb_find_map_list(0, &req, &out) != 0)
        return {};
    // The second call writes count again; the list may shrink to it but never grows past what was
    // allocated.
    ids.resize(std::min<std::size_t>(ids.size(), count));
    return ids;
}

// The indexes that offer name lists, as they are now.
std::vector<Ident> indexes_now() {
    std::vector<Ident> out;
    for (mdb_map_id id : index_ids()) {
        const mdb_idx_rec *idx = mdb_map_is_idx(id) ? mdb_idx_get(id) : nullptr;
        // mdb_nlst_build selects by the same flag; the two tests must stay alike, or the
        // comparison would cover other indexes than the build.
        if (idx && (utl_le_u32(idx + 12) & 0x20))
            out.push_back({id, idx[0], utl_le_u16(idx + 2), utl_le_u32(idx + 8)});
    }
    return out;
}

// The ids of the indexes the stored lists name.
std::vector<mdb_map_id> stored_ids() {
    std::vector<mdb_map_id> ids;
    nvm_chunk_ref ref = nullptr;
    for (std::uint32_t size = nvm_get(kTag, &ref); size != NVM_NONE; size = nvm_get(kTag, &ref))
        if (size >= kHdr) {
            mdb_obj_key k;
            mdb_obj_key_unpack(static_cast<const std::uint8_t *>(ref) + 4, &k);
            ids.push_back(mdb_key_map_id(k));
        }
    // std::includes in mdb_nlst_update needs both sequences sorted.
    std::sort(ids.begin(), ids.end());
    return ids;
}

} // namespace

void mdb_nlst_forget() {
    std::lock_guard<std::mutex> lk(nlst_table().m);
    nlst_table().known = false;
    nlst_table().made_for.clear();
}

void mdb_nlst_update(bool fresh) {
    const std::vector<Ident> now = indexes_now();
    bool stale = fresh;
    if (!stale) {
        std::lock_guard<std::mutex> lk(nlst_table().m);
        // Without a known set this stays false, and the weaker comparison of ids below decides.
        stale = nlst_table().known && nlst_table().made_for != now;
    }
    if (!stale) {
        bool known = false;
        {
            std::lock_guard<std::mutex> lk(nlst_table().m);
            known = nlst_table().known;
        }
        // First start since power-up: the stored lists must name indexes there are now (a list
        // of an index id that is gone means the indexes changed while the power was off).
        if (!known) {
            std::vector<mdb_map_id> ids;
            for (const Ident &i : now)
                ids.push_back(i.id);
            std::sort(ids.begin(), ids.end());
            const std::vector<mdb_map_id> stored = stored_ids();
            // An index without a list is no reason to rebuild: stored {3, 5} against present {3,
            // 5, 9} is kept, while stored {3, 7} is rebuilt.
            stale = !std::includes(ids.begin(), ids.end(), stored.begin(), stored.end());
        }
    }
    // The mutex must not be held here, as the build locks it itself and it is not recursive.
    if (stale)
        mdb_nlst_build();
    std::lock_guard<std::mutex> lk(nlst_table().m);
    nlst_table().known = true;
    nlst_table().made_for = now;
}

void mdb_nlst_build() {
    // References are collected first, so that no chunk is deleted while the walk still continues
    // from it.
    std::vector<nvm_chunk_ref> old;
    nvm_chunk_ref ref = nullptr;
    while (nvm_get(kTag, &ref) != NVM_NONE)
        old.push_back(ref);
    {
        std::lock_guard<std::mutex> lk(nlst_table().m);
        // Lookups hold the mutex while they read a chunk, so once the table is emptied none can
        // reach the chunks deleted next.
        nlst_table().lists.clear();
    }
    for (nvm_chunk_ref r : old)
        nvm_delete(r);

    for (mdb_map_id id : index_ids()) {
        const mdb_idx_rec *idx = mdb_map_is_idx(id) ? mdb_idx_get(id) : nullptr;
        if (!idx || !(utl_le_u32(idx + 12) & 0x20))
            continue;
        const std::vector<std::uint8_t> rec = make_list(id);
        if (rec.empty())
            continue;
        nvm_chunk_ref added = nullptr;
        nvm_write(kTag, rec.data(), static_cast<std::uint32_t>(rec.size()), &added);
    }
}

void mdb_nlst_table() {
    std::vector<nvm_chunk_ref> keep, drop;
    nvm_chunk_ref ref = nullptr;
    for (std::uint32_t size = nvm_get(kTag, &ref); size != NVM_NONE; size = nvm_get(kTag, &ref)) {
        // Lookups do no bounds checks of their own and rely on this test.
        if (list_fits(static_cast<const std::uint8_t *>(ref), size)) {
            keep.push_back(ref);
        } else {
            err_log("MDB: damaged name list of %u bytes deleted\r\n", size);
            drop.push_back(ref);
        }
    }
    for (nvm_chunk_ref r : drop)
        nvm_delete(r);
    std::lock_guard<std::mutex> lk(nlst_table().m);
    nlst_table().lists = std::move(keep);
}

// The count is the full one even when cap is smaller: 30 entries with cap 10 give 10 keys and a
// count of 30. Without a list the outputs are left untouched.
int mdb_nlst_get(const mdb_obj_key *product, std::uint8_t *kind, std::uint16_t *count,
                 mdb_find_res *keys, unsigned cap) {
    std::lock_guard<std::mutex> lk(nlst_table().m);
    std::uint8_t want[16];
    mdb_obj_key_pack(*product, want);
    for (nvm_chunk_ref r : nlst_table().lists) {
        const auto *b = static_cast<const std::uint8_t *>(r);
        if (std::memcmp(b + 4, want, 16) != 0)
            continue;
        const std::uint16_t n = utl_le_u16(b);
        *kind = b[2];
        *count = n;
        for (unsigned i = 0; i < n && i < cap; ++i)
            mdb_obj_key_unpack(b + kHdr + i * kEntry, &keys[i]);
        return 0;
    }
    return 1;
}

int mdb_nlst_name(const mdb_obj_key *product, const mdb_find_res *result, char *out,
                  unsigned size) {
    if (size == 0)
        return 1;
    // Leaves an empty string for the caller when no entry matches.
    out[0] = '\0';
    std::lock_guard<std::mutex> lk(nlst_table().m);
    std::uint8_t want[16], key[16];
    mdb_obj_key_pack(*product, want);
    mdb_obj_key_pack(*result, key);
    for (nvm_chunk_ref r : nlst_table().lists) {
        const auto *b = static_cast<const std::uint8_t *>(r);
        if (std::memcmp(b + 4, want, 16) != 0)
            continue;
        const std::uint16_t n = utl_le_u16(b);
        for (unsigned i = 0; i < n; ++i) {
            const std::uint8_t *e = b + kHdr + i * kEntry;
            if (std::memcmp(e, key, 16) != 0)
                continue;
            // Offsets count from the end of the entries: with n = 2 and offset 4 the name is at 20
            // + 40 + 4 = 64.
            const auto *name =
                reinterpret_cast<const char *>(b + kHdr + n * kEntry + utl_le_u16(e + 16));
            // Cuts the name to the caller's buffer, terminator included: a size of 20 gives at
            // most 19 bytes of text.
            std::snprintf(out, std::min(size, kName + 1), "%s", name);
            return 0;
        }
    }
    return 1;
}
