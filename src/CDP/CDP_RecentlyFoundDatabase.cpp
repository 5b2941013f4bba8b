// The recently-found list and its record.

#include "CDP/CDP_RecentlyFoundDatabase.h"

#include "CDP/CDP_MapFeature.h"
#include "MDB/mdb_obj.h"
#include "NAV/nav.h"
#include "NVM/nvm.h"
#include "TSK/tsk.h"
#include "UDB/udb.h"
#include "UTL/utl_le.h"

#include <cstring>

namespace {

// Stores the list as one settings record: a small header, then entries of fixed size, numbers in
// little-endian order. Add and Remove load the record, change the list and save it, so the record
// counts and not what the object happens to hold. AddFeature and AddUserPoint only build an entry
// and pass it to Add. A reader calls Load before GetCount and Get, and again after an Add, which
// empties the list in memory.
constexpr char kRecentlyFoundDatabaseFile[] = "CDP/CDP_RecentlyFoundDatabase";
// The header is four 16-bit values: header size, version, count and entry size. Three entries make
// 8 + 3 * 56 = 176 bytes.
constexpr std::uint16_t kHeaderSize = 8, kVersion = 1, kEntrySize = 56;
// An entry holds the name in bytes 0 to 31, latitude and longitude in 32 to 39 and the packed key
// in 40 to 55.
constexpr unsigned kPosAt = 32, kKeyAt = 40;

// The user waypoint named like a stored plain place, the nearest to it among equal names.
std::uint16_t linked_waypoint(const recent_found_entry &e) {
    std::uint16_t order = 0xFFFF;
    if (e.name.empty() || udb_wpt_next_name(UDB_NAME_FIND, e.name.c_str(), &order) != UDB_OK)
        return 0xFFFF;
    std::uint16_t best = 0xFFFF;
    float best_dist = 0;
    // Equal names are neighbours in name order, so the walk starts at the first match and stops at
    // the first other name. On equal distances the earlier one stays: 5, 2, 2 picks the second.
    for (std::uint16_t o = order;; ++o) {
        const std::uint16_t slot = udb_wpt_by_order(o);
        udb_wpt_rec rec{};
        if (slot == 0xFFFF || udb_wpt_get(18, slot, &rec) != UDB_OK)
            break;
        // Ends the name inside its array, since the comparison below reads up to a zero byte.
        rec.name[sizeof rec.name - 1] = 0;
        if (e.name != rec.name)
            break;
        float dist = 0, bearing = 0;
        nav_geo_dist(&e.pos, &rec.pos, &dist, &bearing);
        if (best == 0xFFFF || dist < best_dist) {
            best = slot;
            best_dist = dist;
        }
    }
    return best;
}

// The stored entry picks the test: a plain place needs equal name and exactly equal coordinates, a
// map object only an equal key. Keys are compared packed, so structure padding plays no part.
bool same_place(const recent_found_entry &stored, const recent_found_entry &e) {
    if (stored.key.map_key == 0)
        return stored.name == e.name && stored.pos.lat == e.pos.lat && stored.pos.lon == e.pos.lon;
    std::uint8_t a[16], b[16];
    mdb_obj_key_pack(stored.key, a);
    mdb_obj_key_pack(e.key, b);
    return std::memcmp(a, b, sizeof a) == 0;
}

// The feature-record kind that names an object of a key type.
std::uint8_t recently_found_database_kind_of(std::uint8_t type) {
    switch (type) {
    case 1:
        return 10;
    case 4:
    case 5:
        return 3;
    case 8:
        return 12;
    case 15:
        return 11;
    case 20:
        return 4;
    default:
        return 9;
    }
}

} // namespace

void CDP_RecentlyFoundDatabase::Load() {
    // Cleared first, so every early return leaves an empty list.
    m_entries.clear();
    nvm_chunk_ref ref = nullptr;
    const std::uint32_t size = nvm_get(kRecord, &ref);
    if (size == NVM_NONE || !ref || size == 0)
        return;
    const auto *data = static_cast<const std::uint8_t *>(ref);
    std::uint8_t header[kHeaderSize] = {};
    // A record shorter than the header leaves the missing bytes zero, and the length test below
    // turns it down.
    std::memcpy(header, data, size < kHeaderSize ? size : kHeaderSize);
    const std::uint16_t hsize = utl_le_u16(header), version = utl_le_u16(header + 2),
                        count = utl_le_u16(header + 4), esize = utl_le_u16(header + 6);
    // This is what Save writes for an empty list, so it is accepted without a log entry.
    if (count == 0 && version == kVersion && esize == kEntrySize && size == kHeaderSize)
        return;
    // The length must match exactly, which keeps the entry loop inside the record. The sum is made
    // in 32 bits and cannot overflow even with 65535 in every field. A longer header is accepted
    // and skipped.
    if (version != kVersion || count == 0 || esize != kEntrySize ||
        std::uint32_t{hsize} + std::uint32_t{count} * esize != size || hsize < kHeaderSize) {
        // Load leaves such a record alone, but the next Save replaces it.
        err_log("Recent finds: record %u of version %u, %u bytes, is not read\r\n", kRecord,
                version, size);
        return;
    }
    for (unsigned i = 0; i < count; ++i) {
        const std::uint8_t *p = data + hsize + i * esize;
        recent_found_entry e;
        mdb_obj_key_unpack(p + kKeyAt, &e.key);
        // The length is bounded because a full 32-byte name field would have no terminator.
        e.name.assign(reinterpret_cast<const char *>(p),
                      strnlen(reinterpret_cast<const char *>(p), 32));
        e.pos.lat = static_cast<mth_binary_angle>(utl_le_u32(p + kPosAt));
        e.pos.lon = static_cast<mth_binary_angle>(utl_le_u32(p + kPosAt + 4));
        // The waypoint link is not stored but looked up anew on each load.
        if (e.key.map_key == 0)
            e.wpt = linked_waypoint(e);
        m_entries.push_back(std::move(e));
    }
}

bool CDP_RecentlyFoundDatabase::Reload() {
    Load();
    return true;
}

void CDP_RecentlyFoundDatabase::Save() {
    // Zero filling ends and pads the names: one of 40 characters is cut to 31, and byte 31 stays
    // zero.
    std::vector<std::uint8_t> buf(kHeaderSize + kEntrySize * m_entries.size(), 0);
    utl_le_put16(buf.data(), kHeaderSize);
    utl_le_put16(buf.data() + 2, kVersion);
    utl_le_put16(buf.data() + 4, static_cast<std::uint16_t>(m_entries.size()));
    utl_le_put16(buf.data() + 6, kEntrySize);
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        std::uint8_t *p = buf.data() + kHeaderSize + i * kEntrySize;
        const recent_found_entry &e = m_entries[i];
        std::memcpy(p, e.name.data(), e.name.size() < kNameMax ? e.name.size() : kNameMax);
        utl_le_put32(p + kPosAt, static_cast<std::uint32_t>(e.pos.lat));
        utl_le_put32(p + kPosAt + 4, static_cast<std::uint32_t>(e.pos.lon));
        mdb_obj_key_pack(e.key, p + kKeyAt);
    }
    nvm_chunk_ref ref = nullptr;
    // With no record yet, the write gets a null reference.
    if (nvm_get(kRecord, &ref) == NVM_NONE)
        ref = nullptr;
    if (nvm_write(kRecord, buf.data(), static_cast<std::uint32_t>(buf.size()), &ref) == NVM_REFUSED)
        tsk_assert_fail(kRecentlyFoundDatabaseFile, __LINE__);
}

bool CDP_RecentlyFoundDatabase::Get(unsigned i, recent_found_entry *out) const {
    if (i >= m_entries.size())
        return false;
    *out = m_entries[i];
    return true;
}

bool CDP_RecentlyFoundDatabase::Add(const recent_found_entry &entry) {
    // Drops whatever the object held, so the change applies to the stored list.
    Load();
    std::size_t at = 0;
    while (at < m_entries.size() && !same_place(m_entries[at], entry))
        ++at;
    if (at < m_entries.size()) {
        // The stored entry moves to the front with its own name and position; those passed in are
        // dropped.
        recent_found_entry stored = std::move(m_entries[at]);
        m_entries.erase(m_entries.begin() + static_cast<std::ptrdiff_t>(at));
        m_entries.insert(m_entries.begin(), std::move(stored));
    } else {
        // A new place in a full list of 40 makes 41 for a moment, then the oldest goes.
        m_entries.insert(m_entries.begin(), entry);
        if (m_entries.size() > kMaxEntries)
            m_entries.pop_back();
    }
    Save();
    m_entries.clear();
    return true;
}

bool CDP_RecentlyFoundDatabase::AddFeature(const mdb_obj_key &key) {
    // Map key 0 marks a plain place, which must not come in this way.
    if (key.map_key == 0)
        tsk_assert_fail(kRecentlyFoundDatabaseFile, __LINE__);
    CDP_MapFeature rec;
    CDP_MapFeature::Init(&rec, &key, recently_found_database_kind_of(key.type));
    recent_found_entry e;
    e.key = key;
    e.name = CDP_MapFeature::GetName(&rec);
    CDP_MapFeature::GetPosition(key, &e.pos);
    if (e.name.empty())
        return false;
    return Add(e);
}

bool CDP_RecentlyFoundDatabase::AddUserPoint(std::uint16_t wpt) {
    char name[25] = {};
    recent_found_entry e;
    mdb_obj_key_empty(&e.key);
    if (udb_wpt_get(22, wpt, name) != UDB_OK || udb_wpt_get(23, wpt, &e.pos) != UDB_OK)
        return false;
    name[sizeof name - 1] = 0;
    e.name = name;
    return Add(e);
}

// The index counts in the freshly loaded list. Unlike Add, this keeps the list in memory
// afterwards.
bool CDP_RecentlyFoundDatabase::Remove(unsigned i) {
    Load();
    const bool ok = i < m_entries.size();
    if (ok)
        m_entries.erase(m_entries.begin() + i);
    Save();
    return ok;
}

// Needs no Load, as nothing is kept; it leaves a record of just the header.
void CDP_RecentlyFoundDatabase::RemoveAll() {
    m_entries.clear();
    Save();
}
