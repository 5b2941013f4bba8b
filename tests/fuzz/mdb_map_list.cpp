// Fuzzing the map list over stored records: map-list, map-set and product-index records of random
// sizes and contents (now and then made by the builder and then damaged), linked into random
// slots, and every question the list answers.
//
// Each record lies in memory of exactly its size, so a read past it is a sanitizer report. The
// list must take a record exactly when its counts fit its size and its format, and then answer
// with records inside it: every id of an enumeration comes once, and forward and backward
// enumerations agree.

#include "FIL/fil.h"
#include "MDB/mdb.h"
#include "mapimg/mapimg.h"
#include "mapimg/subhdr.h"
#include "support/map_world.h"

#include "support/fuzz_check.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

namespace {

using namespace tessel::test;
using namespace tessel::mapimg;

// Checks the map list against a small model of its own. From the raw bytes of each record,
// list_maps, set_entries and idx_entries work out whether it must be accepted and how many entries
// it adds; the run keeps those sums per slot and compares them with the list's return codes,
// totals, enumerations and id checks. Linking comes first, then the index records, then the
// questions, and last the moving of one node, after which the sums no longer hold. The list is
// shared by all runs, so each one starts and ends by clearing it.
constexpr auto check = tessel::test::fuzz_check;

struct World {
    Device device;
    World() { start_map_engine(); }
};

// A record in memory of exactly its size.
struct Record {
    // Moving a Record leaves the bytes where they are, so pointers handed to the list stay good.
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t size = 0;
    const std::uint8_t *data() const { return bytes.get(); }
};

Record stored(const Bytes &b) {
    Record r;
    r.size = b.size();
    r.bytes = std::make_unique<std::uint8_t[]>(r.size ? r.size : 1);
    std::copy(b.begin(), b.end(), r.bytes.get());
    return r;
}

// Little-endian: bytes 2C 01 give 300. The callers check the size first, so the 0 for a short
// record is only a fallback.
unsigned u16(const Bytes &b, std::size_t at) {
    return b.size() >= at + 2 ? static_cast<unsigned>(b[at] | b[at + 1] << 8) : 0;
}

// The format's limits, from its description.
int list_maps(const Bytes &b) {
    if (b.size() < 48)
        return -1;
    // Read as signed, so a count of 0xFFFF is -1 and fails the lower bound.
    const int n = static_cast<std::int16_t>(u16(b, 2));
    // A 48-byte header and 72 bytes per map: two maps need 192 bytes, and 191 are refused. Spare
    // bytes at the end are allowed. Only the low five bits of byte 1 are limited, so 0xE4 passes
    // and 0x05 does not.
    if (n < 1 || n > 75 || 48 + 72u * n > b.size() || (b[1] & 0x1F) > 4)
        return -1;
    return n;
}
int set_entries(const Bytes &b) {
    if (b.size() < 12)
        return -1;
    const int n = static_cast<std::int16_t>(u16(b, 0));
    // Unlike a map list, a set may be empty: twelve bytes with count 0 are accepted.
    return n < 0 || n > 75 || 12 + 4u * n > b.size() ? -1 : n;
}
int idx_entries(const Bytes &b) {
    if (b.size() < 12)
        return -1;
    const unsigned n = u16(b, 0);
    // The count is unsigned here, so 0xFFFF fails as too large. Ten entries need 212 bytes.
    return n > 10 || 12 + 20 * n > b.size() ? -1 : static_cast<int>(n);
}

// A record: random bytes, or one made by the builder, now and then changed in a few bytes.
Bytes random_list(FuzzedDataProvider &in) {
    if (in.ConsumeBool())
        return in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange<std::size_t>(0, 400));
    // 76 is one more than the format allows, so an undamaged record can be refused too.
    std::vector<ListedMap> maps(in.ConsumeIntegralInRange<std::size_t>(1, 76));
    for (auto &m : maps) {
        m.name = "M";
        // The narrow range makes keys repeat between maps and lets the key lookup near the end of
        // the run find some.
        m.key = in.ConsumeIntegralInRange<std::uint32_t>(0, 40);
        m.flags = in.ConsumeIntegral<std::uint32_t>();
        m.prod_kind = in.ConsumeIntegralInRange<std::uint16_t>(0, 20);
    }
    Layout empty;
    empty.parts.resize(1);
    Bytes b = map_list_record(maps, empty);
    const unsigned changes = in.ConsumeIntegralInRange<unsigned>(0, 3);
    // Offsets 0 to 60 cover the 48-byte header and the start of the first map, where changes
    // matter most to acceptance. The empty test keeps b.size() - 1 from wrapping.
    for (unsigned i = 0; i < changes && !b.empty(); ++i)
        b[in.ConsumeIntegralInRange<std::size_t>(0, std::min<std::size_t>(b.size() - 1, 60))] =
            in.ConsumeIntegral<std::uint8_t>();
    if (in.ConsumeBool())
        b.resize(in.ConsumeIntegralInRange<std::size_t>(0, b.size()));
    return b;
}

Bytes random_counted(FuzzedDataProvider &in, unsigned entry, unsigned most) {
    const unsigned n = in.ConsumeIntegralInRange<unsigned>(0, most);
    Bytes b = in.ConsumeBytes<std::uint8_t>(12 + entry * n);
    // ConsumeBytes returns less when the input runs out; the rest is filled with zeros so that the
    // size matches the count.
    b.resize(12 + entry * n);
    b[0] = static_cast<std::uint8_t>(n);
    b[1] = 0;
    if (in.ConsumeBool())
        b.resize(in.ConsumeIntegralInRange<std::size_t>(0, b.size() + 8));
    // Done after the resize, so the count can disagree with the size in either direction.
    if (in.ConsumeBool() && b.size() >= 2)
        b[0] = in.ConsumeIntegral<std::uint8_t>(), b[1] = in.ConsumeIntegral<std::uint8_t>();
    return b;
}

bool within(const std::uint8_t *p, std::size_t n, const Record &r) {
    return p >= r.data() && p + n <= r.data() + r.size;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static World *world = new World;
    static FolderCleanup cleanup{world->device.folder()};
    FuzzedDataProvider in(data, size);
    mdb_lst_clear();

    std::vector<Record> records; // kept until the end of the run: the list reads them in place
    // Needed for correctness: l and s below are references into this vector, and growth would
    // leave l dangling at the second push_back. Room is needed for 68 records from 34 chunks, one
    // index record per slot and one for the moved node.
    records.reserve(80);
    unsigned maps[FIL_SLOT_COUNT] = {};
    unsigned indexes = 0;
    std::vector<std::pair<int, unsigned>> nodes; // node, slot
    const unsigned chunks = in.ConsumeIntegralInRange<unsigned>(0, 34);
    for (unsigned c = 0; c < chunks; ++c) {
        const unsigned slot = in.ConsumeIntegralInRange<unsigned>(0, 8);
        const Bytes list = random_list(in);
        const bool with_set = in.ConsumeBool();
        const Bytes set = with_set ? random_counted(in, 4, 76) : Bytes{};
        records.push_back(stored(list));
        const Record &l = records.back();
        records.push_back(stored(set));
        const Record &s = records.back();
        // A null pointer means that there is no set. A set of size 0 still has a pointer, and the
        // whole chunk must then be refused.
        const int n = mdb_lst_link(slot, l.data(), l.size, with_set ? s.data() : nullptr, s.size);
        const bool fits = list_maps(list) >= 0 && (!with_set || set_entries(set) >= 0);
        // Tested before the contents, so a bad record for a full table or an unknown slot must
        // report full, not refused.
        if (slot >= FIL_SLOT_COUNT || nodes.size() >= MDB_CHUNKS) {
            check(n == MDB_LST_FULL);
        } else if (!fits) {
            check(n == MDB_LST_REFUSED);
        } else {
            check(n >= 0);
            nodes.push_back({n, slot});
            // Lists in one slot are numbered on from each other: after lists of 3 and 2 maps, the
            // slot's valid numbers are 0 to 4.
            maps[slot] += static_cast<unsigned>(list_maps(list));
        }
    }
    for (unsigned slot = 0; slot < FIL_SLOT_COUNT; ++slot) {
        if (!in.ConsumeBool())
            continue;
        const Bytes idx = random_counted(in, 20, 11);
        records.push_back(stored(idx));
        const bool taken = mdb_lst_idx_set(slot, records.back().data(), idx.size());
        check(taken == (idx_entries(idx) >= 0));
        if (taken)
            indexes += static_cast<unsigned>(idx_entries(idx));
    }

    // Counts and enumerations over every selection.
    unsigned total = 0;
    for (unsigned m : maps)
        total += m;
    check(mdb_map_total() == total);
    for (mdb_loc_sel sel : {0x0u, 0x1u, 0x2u, 0x3u, 0x40u, 0x43u, 0xFFu}) {
        std::vector<mdb_map_id> fwd, back;
        // The limit ends an enumeration that goes round in circles, which the duplicate check then
        // catches. 34 lists of 75 maps give at most 2550.
        for (mdb_map_id id = mdb_map_next(MDB_NO_MAP, sel); id != MDB_NO_MAP && fwd.size() < 5000;
             id = mdb_map_next(id, sel))
            fwd.push_back(id);
        for (mdb_map_id id = mdb_map_prev(MDB_NO_MAP, sel); id != MDB_NO_MAP && back.size() < 5000;
             id = mdb_map_prev(id, sel))
            back.push_back(id);
        std::reverse(back.begin(), back.end());
        check(fwd == back);
        check(std::set<mdb_map_id>(fwd.begin(), fwd.end()).size() == fwd.size());
        // Bit 1 selects maps and bit 6 index entries: with 5 maps and 2 entries, 0x43 gives 7, 0x3
        // gives 5 and 0x40 gives 2.
        const unsigned want = (sel & 2 ? total : 0) + (sel & 0x40 ? indexes : 0);
        check(fwd.size() == want); // no base-map slot: bit 0 selects nothing
        for (mdb_map_id id : fwd) {
            check(mdb_map_id_valid(id));
            if (mdb_id_loc(id) == MDB_LOC_IDX) {
                check(mdb_map_is_idx(id));
                const mdb_idx_rec *r = mdb_idx_get(id);
                check(r != nullptr);
                bool inside = false;
                for (const Record &rec : records)
                    inside = inside || within(r, 20, rec);
                check(inside);
            } else {
                const mdb_map_rec *r = mdb_map_get(id);
                check(r != nullptr);
                bool inside = false;
                for (const Record &rec : records)
                    inside = inside || within(r, MDB_REC_SIZE, rec);
                check(inside);
                mdb_map_enabled(id);
                mdb_map_shown(id);
                mdb_map_cur_loc_on(id);
                mdb_map_oth_loc_on(id);
                mdb_obj_key key{};
                mdb_map_get_info(id, &key);
                // Must lead back to the same id even though stored map keys repeat.
                check(mdb_key_map_id(key) == id);
            }
        }
    }
    // Ids around every location's end, and the other questions.
    for (unsigned loc = 0; loc <= MDB_LOC_IDX + 1; ++loc)
        for (unsigned i : {0u, 1u, 74u, 75u, 76u, 0xFFFu}) {
            const auto id = static_cast<mdb_map_id>(loc << 12 | i);
            const bool valid = loc < FIL_SLOT_COUNT ? i < maps[loc]
                               : loc == MDB_LOC_IDX ? i < indexes
                                                    : false;
            check(mdb_map_id_valid(id) == valid);
            // Index entries have valid ids but no map record, so mdb_map_get must return null for
            // them.
            check((mdb_map_get(id) != nullptr) == (valid && loc < FIL_SLOT_COUNT));
        }
    for (int kind : {0, 1, 2})
        mdb_map_count(kind);
    mdb_oth_loc_unflagged();
    for (unsigned k : {2u, 3u, 10u, 22u})
        mdb_slot_img_size(k);
    mdb_obj_key key{};
    for (std::uint16_t kind = 0; kind < 4; ++kind)
        mdb_map_find_kind(MDB_NO_MAP, kind, nullptr, &key);
    mdb_map_id_of_key(in.ConsumeIntegralInRange<std::uint32_t>(0, 40));

    // A node's records rewritten elsewhere.
    if (!nodes.empty() && in.ConsumeBool()) {
        const auto [node, slot] =
            nodes[in.ConsumeIntegralInRange<std::size_t>(0, nodes.size() - 1)];
        const Bytes list = random_list(in);
        records.push_back(stored(list));
        const Record &l = records.back();
        // The new list may hold a different number of maps, and maps[] is not updated, so from
        // here on only the presence of a record is checked, whether the move was taken or not.
        const bool moved = mdb_lst_node_moved(node, l.data(), l.size, nullptr, 0);
        check(moved == (list_maps(list) >= 0));
        for (mdb_map_id id = mdb_map_next(MDB_NO_MAP, 0x43); id != MDB_NO_MAP;
             id = mdb_map_next(id, 0x43))
            if (mdb_id_loc(id) < FIL_SLOT_COUNT)
                check(mdb_map_get(id) != nullptr);
        (void)slot;
    }
    // Has to come before the return, which frees the records the list still points into.
    mdb_lst_clear();
    return 0;
}
