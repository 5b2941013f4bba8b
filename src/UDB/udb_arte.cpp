// The active-route slots 50 (followed by navigation), 51 (made from a track) and 52 (detours and
// avoidances): one record of tag 0x103F each, the 64-byte header and a u16 waypoint index per via.
// User waypoints enter a slot as copies (user points of the map-object table), so that a slot
// does not change when the user edits or deletes the waypoint it was made from.

#include "UDB/udb_int.h"
#include "UDB/udb_rte_int.h"

#include "DBM/dbm.h"
#include "MDB/mdb_obj.h"
#include "NAV/nav.h"
#include "NVM/nvm.h"
#include "PDB/pdb.h"
#include "TSK/tsk.h"
#include "TXT/txt.h"
#include "VPM/vpm.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The slots form one contiguous range, and both the loops over the slots and the index arithmetic
// of slot_ref rest on that. Widening the range also needs more entries in UdbArteStore::ref.
constexpr std::uint8_t kFirst = UDB_RTE_ACTIVE;
constexpr std::uint8_t kLast = UDB_RTE_DETOUR;

// A slot's route as the operations work on it.
struct Route {
    udb_rte_hdr_type h{};
    std::vector<std::uint16_t> vias;
};

// State shared by all functions here, read and written under sem. A ref is null while its slot has
// no record. There is one build for all slots, so opening another replaces the one in progress; it
// lives in memory and reaches a slot's record through op 79.
struct UdbArteStore {
    tsk_sem sem;
    nvm_chunk_ref ref[3];
    bool building;
    Route build;
};
UdbArteStore udb_arte_g;

// Maps slots 50 to 52 to entries 0 to 2, so route 52 gives ref[2]. The index is not checked here:
// callers test is_slot first or loop from kFirst to kLast. It returns a reference so that a write
// or a delete can update the stored pointer in place.
nvm_chunk_ref &slot_ref(std::uint8_t route) {
    return udb_arte_g.ref[route - kFirst];
}

bool is_slot(std::uint8_t route) {
    return route >= kFirst && route <= kLast;
}

// The store's lock for a scope; before the store is started there is none and nothing is held.
class UdbArteHold {
public:
    // Readiness is sampled once, so the give in release matches the take made here even if the
    // store is started in between.
    UdbArteHold() : m_ready(udb_arte_g.sem.lock != nullptr) {
        if (m_ready)
            tsk_sem_take(&udb_arte_g.sem);
    }
    ~UdbArteHold() { release(); }
    UdbArteHold(const UdbArteHold &) = delete;
    UdbArteHold &operator=(const UdbArteHold &) = delete;
    // Callers test this before they touch the store; when it is false the lock is not held and the
    // refs have not been loaded.
    bool ready() const { return m_ready; }
    // Clearing m_held makes a second call do nothing, so the destructor does not give the
    // semaphore twice after an early release.
    void release() {
        if (m_ready && m_held)
            tsk_sem_give(&udb_arte_g.sem);
        m_held = false;
    }

private:
    bool m_ready;
    bool m_held = true;
};

// A stored record decoded; the vias stop where the record's bytes end.
bool udb_arte_decode(nvm_chunk_ref ref, Route *r) {
    if (ref == nullptr)
        return false;
    const std::uint16_t size = nvm_size(ref, 0xFFFF);
    if (size < UDB_RTE_HDR_SIZE)
        return false;
    const auto *b = static_cast<const std::uint8_t *>(ref);
    udb_rte_hdr_unpack(b, &r->h);
    const std::uint32_t held = (size - UDB_RTE_HDR_SIZE) / 2;
    // The smallest of the three limits wins, so neither a wrong count nor a short record leads to
    // a read past the record. A record of 70 bytes that counts 5 vias has (70 - 64) / 2 = 3 of
    // them, and 3 are taken.
    const std::uint32_t n = std::min<std::uint32_t>({r->h.count, held, UDB_RTE_MAX_VIAS});
    r->vias.resize(n);
    if (n > 0)
        std::memcpy(r->vias.data(), b + UDB_RTE_HDR_SIZE, 2 * n);
    r->h.count = static_cast<std::uint16_t>(n);
    return true;
}

// Index and count in the header are derived from the arguments, not taken from r.h. Operations can
// therefore edit the vias without keeping h.count in step, and a route decoded from one slot can
// be stored in another.
std::string udb_arte_encode(const Route &r, std::uint8_t route) {
    udb_rte_hdr_type h = r.h;
    h.index = route;
    h.count = static_cast<std::uint16_t>(r.vias.size());
    // The zero fill gives any byte that the packing leaves alone a fixed value, which matters
    // because udb_arte_store compares whole records.
    std::string out(UDB_RTE_HDR_SIZE + 2 * r.vias.size(), '\0');
    auto *b = reinterpret_cast<std::uint8_t *>(out.data());
    udb_rte_hdr_pack(h, b);
    if (!r.vias.empty())
        std::memcpy(b + UDB_RTE_HDR_SIZE, r.vias.data(), 2 * r.vias.size());
    return out;
}

// Writes a slot's record; *changed when its bytes differ from the stored ones.
bool udb_arte_store(std::uint8_t route, const Route &r, bool *changed) {
    const std::string bytes = udb_arte_encode(r, route);
    nvm_chunk_ref &ref = slot_ref(route);
    // The memcmp below is reached only when both sizes are equal, so this length is valid for both
    // buffers.
    const std::uint16_t old = ref ? nvm_size(ref, 0xFFFF) : 0;
    *changed = ref == nullptr || old != bytes.size() || std::memcmp(ref, bytes.data(), old) != 0;
    if (!*changed)
        return true;
    if (nvm_write(UDB_ARTE_TAG, bytes.data(), static_cast<std::uint32_t>(bytes.size()), &ref) ==
        NVM_REFUSED) {
        *changed = false;
        return false;
    }
    return true;
}

// A user waypoint about to enter a slot becomes a user point of its own with the same position
// and name; other waypoints stay as they are. False when the copy cannot be made (the waypoint
// then stays the user waypoint).
bool copy_wpt(std::uint16_t *wpt) {
    if (dbm_wpt_get_kind(*wpt) != 0)
        return true;
    std::uint8_t summary[36] = {};
    if (dbm_wpt_get(5, *wpt, summary) != 1)
        return false;
    utl_pos_sc pos{};
    std::memcpy(&pos, summary + 28, sizeof pos);
    char name[26] = {};
    // The buffer is one byte longer than the 25 copied and starts zeroed, so the name is
    // terminated even when it fills the field.
    std::memcpy(name, summary, 25);
    mdb_obj_key key{};
    std::uint16_t copy = 0xFFFF;
    if (!mdb_usr_pt_make(pos.lat, pos.lon, name, &key, &copy) || copy == 0xFFFF)
        return false;
    *wpt = copy;
    return true;
}

// The name of a slot made from its vias: the last via's name, " FROM " (or " from "), the first
// named via's.
void default_name(const std::vector<std::uint16_t> &vias, bool mixed, char out[37]) {
    const char *empty = txt_get(mixed ? 792 : 793);
    if (vias.empty()) {
        std::snprintf(out, UDB_RTE_NAME_LEN + 1, "%s", empty);
        return;
    }
    char sep[40];
    std::snprintf(sep, sizeof sep, " %s ", txt_get(mixed ? 790 : 791));
    const std::size_t s = std::strlen(sep);
    // The first half of the name may take at most half of what the separator leaves, and the
    // second half then gets the rest. With 36 characters and a separator of 6, room_a is 15; if
    // that name uses only 4, room_b is 36 - 4 - 6 = 26.
    const std::size_t room_a = (UDB_RTE_NAME_LEN - std::min<std::size_t>(s, 36)) / 2;
    char a[37] = {};
    // The last via is left out of the search because it supplies the other half of the name. A
    // route with a single via still runs the loop once, so that via serves for both halves.
    const std::size_t last_a = vias.size() > 1 ? vias.size() - 1 : 1;
    for (std::size_t i = 0; i < last_a; ++i) {
        dbm_wpt_get_name(1, vias[i], a, static_cast<std::uint32_t>(room_a + 1));
        if (a[0] != 0)
            break;
    }
    const std::size_t la = std::strlen(a);
    const std::size_t room_b = UDB_RTE_NAME_LEN > la + s ? UDB_RTE_NAME_LEN - la - s : 0;
    char b[37] = {};
    dbm_wpt_get_name(1, vias.back(), b, static_cast<std::uint32_t>(room_b + 1));
    const std::string name = std::string(b) + sep + a;
    std::snprintf(out, UDB_RTE_NAME_LEN + 1, "%.36s", name.c_str());
}

void fill_head(const Route &r, udb_rte_rec *out) {
    udb_rte_hdr_to_head(r.h, out);
    out->count = static_cast<std::uint16_t>(r.vias.size());
}

// The vias into a caller's record, at most `cap`, reversed when asked.
void fill_vias(const Route &r, udb_rte_rec *out, std::uint16_t cap, bool reversed) {
    out->count = static_cast<std::uint16_t>(r.vias.size());
    const std::size_t n = std::min<std::size_t>(r.vias.size(), cap);
    for (std::size_t i = 0; i < n; ++i)
        out->vias[i] = reversed ? r.vias[r.vias.size() - 1 - i] : r.vias[i];
}

// The route of a readable index: a slot with a record, or 53 while a build is open.
bool read_route(std::uint8_t route, Route *r) {
    if (route == UDB_RTE_BUILD) {
        if (!udb_arte_g.building)
            return false;
        *r = udb_arte_g.build;
        r->h.count = static_cast<std::uint16_t>(r->vias.size());
        return true;
    }
    return is_slot(route) && udb_arte_decode(slot_ref(route), r);
}

// Answers a read op from a decoded route. The type behind `out` depends on the op: a record, a
// handle, a name buffer, or one or two small integers. An unknown op and a failed allocation both
// return 0.
std::uint8_t get(std::uint8_t op, const Route &r, void *out) {
    switch (op) {
    case 82:
    case 83:
    case 98:
    case 99: {
        auto *rec = static_cast<udb_rte_rec *>(out);
        fill_head(r, rec);
        fill_vias(r, rec, op < 98 ? 254 : UDB_RTE_MAX_VIAS, op == 83 || op == 99);
        return UDB_OK;
    }
    // The record goes out as a new memory handle that the caller has to free, as
    // udb_arte_used_wpts does. The handle is written only on success.
    case 84: {
        tsk_mhndl h = 0;
        udb_rte_rec *rec = nullptr;
        if (!udb_rte_rec_alloc(&h, &rec))
            return 0;
        fill_head(r, rec);
        fill_vias(r, rec, UDB_RTE_MAX_VIAS, false);
        *static_cast<tsk_mhndl *>(out) = h;
        return UDB_OK;
    }
    case 85: {
        char name[UDB_RTE_NAME_LEN + 1] = {};
        // An automatic name is made from the vias at each read, so it follows a waypoint whose
        // name has changed since the route was stored.
        if (r.h.auto_name)
            default_name(r.vias, true, name);
        else
            std::memcpy(name, r.h.name, sizeof name);
        std::memcpy(out, name, sizeof name);
        return UDB_OK;
    }
    case 86: {
        // One buffer serves both ways: the first u16 is the via's position on entry, and the
        // second receives the waypoint index.
        auto *io = static_cast<std::uint16_t *>(out);
        if (io[0] >= r.vias.size())
            return UDB_RTE_NO_ROUTE;
        io[1] = r.vias[io[0]];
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
        fill_vias(r, static_cast<udb_rte_rec *>(out), op < 100 ? 254 : UDB_RTE_MAX_VIAS,
                  op == 89 || op == 101);
        return UDB_OK;
    case 96:
        *static_cast<std::uint8_t *>(out) = r.h.track;
        return UDB_OK;
    case 97: {
        const bool road = std::any_of(r.vias.begin(), r.vias.end(), udb_rte_is_road_pt);
        *static_cast<std::uint8_t *>(out) = road ? 1 : 0;
        return UDB_OK;
    }
    case 102: {
        std::vector<std::uint16_t> stops;
        *static_cast<tsk_mhndl *>(out) = 0;
        if (!udb_rte_stops(r.vias, &stops))
            return 0;
        tsk_mhndl h = 0;
        tsk_mem_alloc(static_cast<std::uint32_t>(2 * stops.size()), TSK_MEM_UNOWNED, &h);
        void *b = h ? tsk_mem_lock(h) : nullptr;
        if (b == nullptr) {
            tsk_mem_free(&h);
            return 0;
        }
        std::memcpy(b, stops.data(), 2 * stops.size());
        *static_cast<tsk_mhndl *>(out) = h;
        return UDB_OK;
    }
    case 103: {
        // The count stops at a quarter of the vias plus 2, so a route of 8 vias reports at most 4.
        // Vias of kind 10 and 20 are not counted.
        const std::size_t room = r.vias.size() / 4 + 2;
        std::size_t n = 0;
        for (std::uint16_t v : r.vias) {
            const std::uint8_t kind = dbm_wpt_get_kind(v);
            if (kind != 10 && kind != 20 && n < room)
                ++n;
        }
        const auto count = static_cast<std::uint16_t>(n);
        std::memcpy(out, &count, 2);
        return UDB_OK;
    }
    default:
        return 0;
    }
}

// Sets the vias of a route from a caller's list, each user waypoint through its copy, written
// back into the caller's list.
void take_vias(Route *r, std::uint16_t *vias, std::uint16_t count, bool reversed) {
    for (std::uint16_t i = 0; i < count; ++i)
        copy_wpt(&vias[i]);
    r->vias.assign(vias, vias + count);
    if (reversed)
        std::reverse(r->vias.begin(), r->vias.end());
}

void new_bounds(Route *r) {
    udb_rte_bounds(r->vias.data(), static_cast<std::uint32_t>(r->vias.size()), r->h.bounds);
}

void refresh_name(Route *r) {
    if (r->h.auto_name)
        default_name(r->vias, false, r->h.name);
}

// A change of a slot's route; *touched_ends when the first or the last via changed.
std::uint8_t change(std::uint8_t op, std::uint8_t route, Route *r, void *in) {
    switch (op) {
    case 64:
    case 65:
    case 72: {
        auto *rec = static_cast<udb_rte_rec *>(in);
        if (rec->count > UDB_RTE_MAX_VIAS) {
            err_log("Route %u: %u vias are more than a route holds\r\n", route, rec->count);
            return 0;
        }
        // Slot 51 is named by a letter counted from its track number, so track 2 gives "C".
        if (route == UDB_RTE_TRACK)
            std::snprintf(rec->name, sizeof rec->name, "%c", 'A' + rec->track);
        take_vias(r, rec->vias, rec->count, op == 65);
        udb_rte_bounds(rec->vias, rec->count, rec->bounds);
        char name[UDB_RTE_NAME_LEN + 1];
        udb_rte_name_cut(rec->name, name, "Active route");
        // Saved before the caller's head overwrites the slot's header. Name, track and bounds are
        // set again after that step; moving them ahead of it would let the head replace them.
        // Slots other than 51 keep their own track value.
        const std::uint8_t track = r->h.track;
        udb_rte_head_to_hdr(*rec, &r->h);
        std::memcpy(r->h.name, name, sizeof name);
        r->h.track = route == UDB_RTE_TRACK ? rec->track : track;
        std::memcpy(r->h.bounds, rec->bounds, sizeof r->h.bounds);
        refresh_name(r);
        return UDB_OK;
    }
    case 66:
        udb_rte_name_cut(static_cast<const char *>(in), r->h.name, "Active route");
        // A name given by hand ends automatic naming; otherwise the next change at either end of
        // the route would overwrite it.
        r->h.auto_name = 0;
        return UDB_OK;
    // Unlike ops 64 and 65 these replace the vias alone; the slot keeps its header apart from the
    // bounds and an automatic name.
    case 67:
    case 68: {
        auto *rec = static_cast<udb_rte_rec *>(in);
        if (rec->count > UDB_RTE_MAX_VIAS) {
            err_log("Route %u: %u vias are more than a route holds\r\n", route, rec->count);
            return 0;
        }
        take_vias(r, rec->vias, rec->count, op == 68);
        new_bounds(r);
        refresh_name(r);
        return UDB_OK;
    }
    case 73:
    case 74: {
        // The argument is a pair of u16: position, then waypoint. The waypoint's copy is written
        // back into it, so the caller learns the index that the slot holds.
        auto *arg = static_cast<std::uint16_t *>(in);
        const std::uint16_t pos = arg[0];
        if (const std::uint8_t rc = udb_rte_edit_check(op, pos, r->vias.size()); rc != UDB_OK)
            return rc;
        if (dbm_wpt_get_kind(arg[1]) == 20) {
            err_log("Route %u: waypoint %04X cannot be read, not set\r\n", route, arg[1]);
            return 0;
        }
        copy_wpt(&arg[1]);
        if (op == 73) {
            r->vias.insert(r->vias.begin() + pos, arg[1]);
            new_bounds(r);
        } else {
            r->vias[pos] = arg[1];
        }
        // The size is the one after the edit. Inserting at position 4 of 4 vias makes 5, and 4 + 1
        // == 5 marks a new last via. An insert at 3 leaves the last via as it was, so the name
        // stays.
        if (pos == 0 || pos + 1u == r->vias.size())
            refresh_name(r);
        return UDB_OK;
    }
    case 75: {
        const std::uint16_t pos = *static_cast<const std::uint16_t *>(in);
        if (const std::uint8_t rc = udb_rte_edit_check(op, pos, r->vias.size()); rc != UDB_OK)
            return rc;
        const std::uint16_t via = r->vias[pos];
        if (route == UDB_RTE_TRACK && dbm_wpt_class(via) == 1) {
            std::uint16_t local = 0xFFFF;
            dbm_wpt_call(&local, &via, 1, 0);
            pdb_wpt_delete(static_cast<std::uint8_t>(local));
        }
        // Decided before the erase, while the size still includes the via. For position 3 of 4
        // vias, the size of 3 left afterwards would no longer mark it as the last.
        const bool end = pos == 0 || pos + 1u == r->vias.size();
        r->vias.erase(r->vias.begin() + pos);
        new_bounds(r);
        if (end)
            refresh_name(r);
        return UDB_OK;
    }
    default:
        return 0;
    }
}

struct Rename {
    std::uint8_t route;
    std::uint16_t old_wpt, new_wpt;
};

// Drops or replaces the vias that `match` picks in every slot. `replace` gives a via of slot 50
// its new index (false: the via is removed). Renames of the followed route and changed slots are
// reported after the lock is released: first 159 per rename, then 114 per slot.
template <class Match, class Replace>
void drop_vias(Match match, Replace replace, bool any_slot_replaces) {
    std::vector<Rename> renames;
    std::vector<std::uint8_t> changed;
    {
        UdbArteHold hold;
        if (!hold.ready())
            return;
        const std::uint8_t followed = nav_get_rte_idx();
        for (std::uint8_t route = kFirst; route <= kLast; ++route) {
            Route r;
            if (!udb_arte_decode(slot_ref(route), &r))
                continue;
            bool touched = false;
            bool end = false;
            // Walking from the back keeps the indices still to be visited valid after an erase.
            // The end test uses the shrinking size: when the last two of 4 vias match, index 3 is
            // the end of 4 and index 2 is then the end of 3.
            for (std::size_t i = r.vias.size(); i-- > 0;) {
                const std::uint16_t v = r.vias[i];
                if (!match(v))
                    continue;
                touched = true;
                end = end || i == 0 || i + 1 == r.vias.size();
                std::uint16_t copy = 0xFFFF;
                if ((route == kFirst || any_slot_replaces) && replace(v, &copy)) {
                    r.vias[i] = copy;
                    if (route == followed)
                        renames.push_back({route, v, copy});
                } else {
                    r.vias.erase(r.vias.begin() + static_cast<std::ptrdiff_t>(i));
                }
            }
            if (!touched)
                continue;
            if (end)
                refresh_name(&r);
            bool was_changed = false;
            if (!udb_arte_store(route, r, &was_changed))
                err_log("Route %u: the changed vias could not be stored\r\n", route);
            if (was_changed)
                changed.push_back(route);
        }
    }
    // Both lists were gathered under the lock and are sent without it, so a handler that reads the
    // route does not find the lock held by this function.
    for (const Rename &rn : renames) {
        nav_wpt_rename ev{rn.route, rn.old_wpt, rn.new_wpt};
        vpm_event_arg(VPM_EVT_RTE_WPT, &ev);
    }
    for (std::uint8_t route : changed)
        udb_rte_event(VPM_EVT_RTE_CHANGED, route);
}

// Rebuilds the slot refs from the stored records. The first usable record of a slot wins; short
// records, records of other indices and further records of a taken slot are deleted.
void load() {
    UdbArteHold hold;
    if (!hold.ready())
        return;
    // Needed on a reload: a ref left from the earlier load would make that slot's only record look
    // like a second one, and it would be deleted.
    udb_arte_g.ref[0] = udb_arte_g.ref[1] = udb_arte_g.ref[2] = nullptr;
    // All records are collected first, because nvm_get continues from the previous ref and the
    // loop below deletes and rewrites records.
    std::vector<nvm_chunk_ref> refs;
    nvm_chunk_ref ref = nullptr;
    for (std::uint32_t n = nvm_get(UDB_ARTE_TAG, &ref); n != NVM_NONE && ref != nullptr;
         n = nvm_get(UDB_ARTE_TAG, &ref))
        refs.push_back(ref);
    for (nvm_chunk_ref r : refs) {
        const std::uint16_t size = nvm_size(r, 0xFFFF);
        udb_rte_hdr_type h{};
        if (size >= UDB_RTE_HDR_SIZE)
            udb_rte_hdr_unpack(static_cast<const std::uint8_t *>(r), &h);
        if (size < UDB_RTE_HDR_SIZE || !is_slot(h.index) || slot_ref(h.index) != nullptr) {
            err_log("Active route: stray record (%u bytes, route %u) deleted\r\n", size,
                    size >= UDB_RTE_HDR_SIZE ? h.index : 255u);
            nvm_delete(r);
            continue;
        }
        slot_ref(h.index) = r;
        const std::uint32_t held = (size - UDB_RTE_HDR_SIZE) / 2;
        // Also catches an odd trailing byte. A record of 71 bytes that counts 3 vias holds (71 -
        // 64) / 2 = 3 with 1 byte over, so it is written again as 70 bytes.
        if (h.count > held || h.count > UDB_RTE_MAX_VIAS || (size - UDB_RTE_HDR_SIZE) % 2 != 0 ||
            held > h.count) {
            // A record whose count and size disagree keeps the vias it holds.
            Route route;
            udb_arte_decode(r, &route);
            err_log("Active route %u: record of %u bytes counts %u vias, cut to %u\r\n", h.index,
                    size, h.count, static_cast<unsigned>(route.vias.size()));
            bool changed = false;
            udb_arte_store(h.index, route, &changed);
        }
    }
}

} // namespace

bool udb_arte_ready() {
    return udb_arte_g.sem.lock != nullptr;
}

// The semaphore has to exist before load runs, since without it the hold is not ready and load
// returns with no slot filled.
void udb_arte_init() {
    tsk_sem_create(&udb_arte_g.sem);
    udb_arte_g.building = false;
    udb_arte_g.build = {};
    load();
}

void udb_arte_load() {
    load();
}

// Gives each slot without a record an empty one. udb_arte_put and udb_arte_build need a record to
// decode and return UDB_RTE_NO_ROUTE without it, so this has to follow the load and comes before
// the first write to a new or deleted slot.
void udb_arte_start() {
    UdbArteHold hold;
    if (!hold.ready())
        return;
    for (std::uint8_t route = kFirst; route <= kLast; ++route) {
        if (slot_ref(route) != nullptr)
            continue;
        Route empty;
        empty.h.track = UDB_RTE_NONE;
        bool changed = false;
        if (!udb_arte_store(route, empty, &changed))
            tsk_assert_warn(__FILE__, __LINE__);
    }
}

std::uint8_t udb_arte_get(std::uint8_t op, std::uint8_t route, void *out) {
    UdbArteHold hold;
    Route r;
    if (!hold.ready() || !read_route(route, &r))
        return UDB_RTE_NO_ROUTE;
    return get(op, r, out);
}

// Decodes, changes and stores under one hold, so no other holder of the lock gets in between. The
// event follows after the release, and only if the stored bytes differ. Op 72 makes the same
// change as op 64 but sends no event.
std::uint8_t udb_arte_put(std::uint8_t op, std::uint8_t route, void *in) {
    bool changed = false;
    std::uint8_t rc = 0;
    {
        UdbArteHold hold;
        Route r;
        if (!hold.ready() || !is_slot(route) || !udb_arte_decode(slot_ref(route), &r))
            return UDB_RTE_NO_ROUTE;
        // Checked ahead of change, which may create user points or delete a waypoint before the
        // store is even tried.
        if (!nvm_can_write())
            return 0;
        rc = change(op, route, &r, in);
        if (rc == UDB_OK && !udb_arte_store(route, r, &changed))
            rc = 0;
    }
    if (rc == UDB_OK && changed && op != 72)
        udb_rte_event(VPM_EVT_RTE_CHANGED, route);
    return rc;
}

// Runs a build in three ops: 78 opens it, 77 appends a waypoint, and 79 stores it in the slot
// named by that call. Ops 77 and 79 return 0 when no build is open. Each op needs `route` to be a
// slot with a record, even when it touches only the build.
std::uint8_t udb_arte_build(std::uint8_t op, std::uint8_t route, const void *in) {
    bool changed = false;
    {
        UdbArteHold hold;
        Route r;
        if (!hold.ready() || !is_slot(route) || !udb_arte_decode(slot_ref(route), &r))
            return UDB_RTE_NO_ROUTE;
        if (!nvm_can_write())
            return 0;
        switch (op) {
        case 78:
            // The build starts from the slot's present route, header and vias included. The slot
            // itself stays unchanged until op 79.
            udb_arte_g.build = r;
            udb_arte_g.building = true;
            return UDB_OK;
        case 77: {
            if (!udb_arte_g.building)
                return 0;
            if (!udb_rte_build_room(udb_arte_g.build.vias, udb_rte_is_road_pt))
                return UDB_RTE_FULL;
            // The waypoint is the second u16, the same layout as in ops 73 and 74; the position
            // before it is not used. The copy goes to a local because `in` is const.
            std::uint16_t wpt = static_cast<const std::uint16_t *>(in)[1];
            copy_wpt(&wpt);
            udb_arte_g.build.vias.push_back(wpt);
            return UDB_OK;
        }
        case 79: {
            if (!udb_arte_g.building)
                return 0;
            // Op 77 leaves the bounds alone, so they are worked out once here for the whole list.
            new_bounds(&udb_arte_g.build);
            const bool ok = udb_arte_store(route, udb_arte_g.build, &changed);
            // Comes before the check of `ok`, so a failed store ends the build as well.
            udb_rte_end_build(&udb_arte_g.build, &udb_arte_g.building);
            if (!ok)
                return 0;
            break;
        }
        default:
            return 0;
        }
    }
    if (changed)
        udb_rte_event(VPM_EVT_RTE_CHANGED, route);
    return UDB_OK;
}

// Gives the zero-based position of the first match. The open build is not searched, since is_slot
// rejects its index.
std::uint16_t udb_arte_find_via(std::uint16_t wpt, std::uint8_t route) {
    UdbArteHold hold;
    Route r;
    if (!hold.ready() || !is_slot(route) || !udb_arte_decode(slot_ref(route), &r))
        return UDB_RTE_NO_VIA;
    const auto at = std::find(r.vias.begin(), r.vias.end(), wpt);
    return at == r.vias.end() ? UDB_RTE_NO_VIA : static_cast<std::uint16_t>(at - r.vias.begin());
}

void udb_arte_delete(std::uint8_t route) {
    // Sent while the record still exists and before the lock is taken. An index that is not a slot
    // gets the event and nothing more.
    udb_rte_event(VPM_EVT_RTE_DELETED, route);
    if (!is_slot(route))
        return;
    {
        UdbArteHold hold;
        if (!hold.ready())
            return;
        nvm_chunk_ref &ref = slot_ref(route);
        if (ref != nullptr)
            nvm_delete(ref);
        ref = nullptr;
    }
    // Runs after the record is gone and the lock is released.
    dbm_wpt_sweep(16);
}

std::uint8_t udb_rte_find_wpt(std::uint16_t wpt) {
    for (std::uint8_t r = kFirst; r <= kLast; ++r)
        if (udb_rte_find_via(wpt, r) != UDB_RTE_NO_VIA)
            return r;
    return UDB_RTE_NONE;
}

// Reads each slot through udb_rte_get and takes no lock of its own. Slots that give no record are
// skipped, as are vias at or above UDB_WPT_MAX.
udb_used_set udb_arte_used_wpts() {
    udb_used_set used;
    for (std::uint8_t r = kFirst; r <= kLast; ++r) {
        tsk_mhndl h = 0;
        if (udb_rte_get(UDB_RTE_HDR, r, &h) != UDB_OK || h == 0)
            continue;
        const auto *rec = static_cast<const udb_rte_rec *>(tsk_mem_lock(h));
        const std::uint16_t n = udb_rte_rec_vias(rec, tsk_mem_get_size(h));
        for (std::uint16_t i = 0; i < n; ++i)
            if (rec->vias[i] < UDB_WPT_MAX)
                used.set(rec->vias[i]);
        tsk_mem_free(&h);
    }
    return used;
}

void udb_arte_drop_wpt(std::uint16_t wpt) {
    // Taken before any slot is changed. The test is needed because copy_wpt returns true without
    // copying for other kinds, which would put the index being dropped straight back into slot 50.
    const bool user = dbm_wpt_get_kind(wpt) == 0;
    // One copy serves every via of the waypoint.
    std::uint16_t copy = 0xFFFF;
    // Set on the first attempt whatever its result, so a failed copy is not tried again for each
    // further via; those vias are removed.
    bool tried = false;
    drop_vias([wpt](std::uint16_t v) { return v == wpt; },
              [&](std::uint16_t v, std::uint16_t *out) {
                  if (!user)
                      return false;
                  if (!tried) {
                      tried = true;
                      copy = v;
                      if (!copy_wpt(&copy))
                          copy = 0xFFFF;
                  }
                  *out = copy;
                  return copy != 0xFFFF;
              },
              false);
}

// A `symbol` of 0xFFFF matches every user waypoint; any other value matches those whose symbol can
// be read and is equal. Each matching via of slot 50 is copied on its own.
void udb_arte_drop_user_wpts(std::uint16_t symbol) {
    drop_vias(
        [symbol](std::uint16_t v) {
            if (dbm_wpt_get_kind(v) != 0)
                return false;
            std::uint16_t s = 0xFFFF;
            return symbol == 0xFFFF || (dbm_wpt_get(12, v, &s) == 1 && s == symbol);
        },
        [](std::uint16_t v, std::uint16_t *out) {
            *out = v;
            return copy_wpt(out);
        },
        false);
}

// Matches user waypoints by their 32-bit category value. All slots swap the via for a copy here,
// so the routes keep their shape unless a copy fails.
void udb_arte_detach_user_wpts(std::uint32_t value) {
    drop_vias(
        [value](std::uint16_t v) {
            std::uint32_t cat = 0;
            return dbm_wpt_get_kind(v) == 0 && dbm_wpt_get(9, v, &cat) == 1 && cat == value;
        },
        [](std::uint16_t v, std::uint16_t *out) {
            *out = v;
            return copy_wpt(out);
        },
        true);
}
