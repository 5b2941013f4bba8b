// Saved tracks: up to 25, one record of tag 0x1041 each (a 52-byte header, then the points at 97
// bits each), kept in name order. The order's tail holds the free slot numbers, the one freed
// last first. One begin-append-commit sequence may be open at a time, in a work buffer.

#include "UDB/udb.h"
#include "UDB/udb_int.h"

#include "NVM/nvm.h"
#include "TSK/tsk.h"
#include "UTL/utl_le.h"
#include "VPM/vpm.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// A record holds the point count in bytes 0 and 1, the display byte at 2, the name in 3 to 31,
// four 32-bit bounds in 32 to 47 and the colour at 48. The packed points begin at byte 52.
constexpr std::uint32_t kHdrSize = 52;
constexpr unsigned kPntBits = 97;
constexpr unsigned kStrkNameByte = 3;
constexpr unsigned kBoundsByte = 32;
constexpr unsigned kColourByte = 48;
constexpr std::uint32_t kWorkSize = kHdrSize + (UDB_STRK_PNT_MAX * kPntBits + 7) / 8; // 18240
constexpr std::uint8_t kStrkNone = 255;

constexpr std::uint8_t kMaskStored = 0x01;
constexpr std::uint8_t kMaskShown = 0x02;
constexpr std::uint8_t kMaskColour = 0x04;

constexpr vpm_evt_code kEvtDelete = 116;
constexpr vpm_evt_code kEvtCreated = 117;
constexpr vpm_evt_code kStrkEvtChanged = 118;

// The slot index is the track number callers use, and it stays the same while the track exists; a
// rename moves its place in order, not its slot.
struct StrkStore {
    tsk_sem sem;
    nvm_chunk_ref slot[UDB_STRK_MAX];
    // Once loaded, a permutation of the slot numbers: the first count entries are sorted by name,
    // the rest are free. insert_at and remove_at keep it so, and no slot is lost or handed out
    // twice.
    std::uint8_t order[UDB_STRK_MAX];
    std::uint8_t count;
    // The open sequence: its track, its buffer and its bounds.
    std::uint8_t work_track = kStrkNone;
    std::vector<std::uint8_t> work;
    // Largest latitude, largest longitude, smallest latitude, smallest longitude, in the order the
    // record stores them.
    std::int32_t bounds[4];
};
StrkStore strk_g;

struct StrkHold : tsk_sem_hold {
    StrkHold() : tsk_sem_hold(&strk_g.sem) {}
};

// Rounds the packed points up to whole bytes: no points give 52 bytes, one point takes 13 and
// gives 65, eight take exactly 97 and give 149.
std::uint32_t rec_size(std::uint32_t count) {
    return kHdrSize + (count * kPntBits + 7) / 8;
}

const std::uint8_t *rec_of(std::uint8_t t) {
    return static_cast<const std::uint8_t *>(strk_g.slot[t]);
}

std::uint16_t count_of(std::uint8_t t) {
    return utl_le_u16(rec_of(t));
}

// A stored name: up to 29 bytes, ended by a zero or the byte 0x1F.
void name_of(const std::uint8_t *rec, char out[UDB_TRK_NAME_LEN + 1]) {
    unsigned k = 0;
    for (; k < UDB_TRK_NAME_LEN; ++k) {
        const auto c = static_cast<char>(rec[kStrkNameByte + k]);
        if (c == 0 || c == 0x1F)
            break;
        out[k] = c;
    }
    out[k] = 0;
}

// Clears the field first, so a shorter name leaves no end of a longer one behind it. A name of 29
// bytes fills the field without a closing zero, which name_of allows for.
void put_name(std::uint8_t *rec, const char *name) {
    std::memset(rec + kStrkNameByte, 0, UDB_TRK_NAME_LEN);
    std::memcpy(rec + kStrkNameByte, name, ::strnlen(name, UDB_TRK_NAME_LEN));
}

// A caller's name cut to 29 characters (logged).
void caller_name(const char *text, char out[UDB_TRK_NAME_LEN + 1]) {
    const std::size_t len = ::strnlen(text, UDB_TRK_NAME_LEN + 1);
    if (len > UDB_TRK_NAME_LEN)
        err_log("Saved track: name longer than %u characters, cut\r\n", UDB_TRK_NAME_LEN);
    const std::size_t n = std::min<std::size_t>(len, UDB_TRK_NAME_LEN);
    std::memcpy(out, text, n);
    out[n] = 0;
}

// Lower-bound search of a name in the name order: its position, and whether it is held there.
std::uint8_t strk_search(const char *name, bool *found) {
    // Halves the range from lo to hi until it is empty. With the names A, C and E held, C gives
    // position 1 and found, while D gives 2, the place where it would be inserted, and not found.
    std::uint8_t lo = 0, hi = strk_g.count;
    while (lo < hi) {
        const auto mid = static_cast<std::uint8_t>((lo + hi) / 2);
        char held[UDB_TRK_NAME_LEN + 1];
        name_of(rec_of(strk_g.order[mid]), held);
        if (udb_trk_name_cmp(name, held) > 0)
            lo = static_cast<std::uint8_t>(mid + 1);
        else
            hi = mid;
    }
    *found = false;
    if (lo < strk_g.count) {
        char held[UDB_TRK_NAME_LEN + 1];
        name_of(rec_of(strk_g.order[lo]), held);
        *found = udb_trk_name_cmp(name, held) == 0;
    }
    return lo;
}

// Shifting up overwrites the entry at count, the first free slot, so the slot passed in must be
// that very one, or it would be listed twice and another lost. Inserting slot 1 at position 0
// turns 2, 0 with 1, 3 free into 1, 2, 0 with 3 free. The load is exempt, as it fills the free
// part afterwards.
void insert_at(std::uint8_t pos, std::uint8_t slot) {
    for (std::uint8_t k = strk_g.count; k > pos; --k)
        strk_g.order[k] = strk_g.order[k - 1];
    strk_g.order[pos] = slot;
    ++strk_g.count;
}

// Closes the gap and puts the freed slot at the head of the free part, so the next new track takes
// it. A rename depends on this: insert_at then finds the same slot there to overwrite.
void remove_at(std::uint8_t pos) {
    const std::uint8_t slot = strk_g.order[pos];
    for (std::uint8_t k = pos; k + 1 < strk_g.count; ++k)
        strk_g.order[k] = strk_g.order[k + 1];
    --strk_g.count;
    strk_g.order[strk_g.count] = slot;
}

std::uint8_t strk_position_of(std::uint8_t t) {
    for (std::uint8_t k = 0; k < strk_g.count; ++k)
        if (strk_g.order[k] == t)
            return k;
    return kStrkNone;
}

void strk_raise(vpm_evt_code code, std::uint8_t track, std::uint8_t mask) {
    const udb_trk_change change{track, mask};
    vpm_event_arg(code, &change);
}

// Callers hold the lock. Clearing alone would keep the buffer's memory, hence the request to
// shrink; resetting work_track is what closes the sequence.
void drop_work() {
    strk_g.work.clear();
    strk_g.work.shrink_to_fit();
    strk_g.work_track = kStrkNone;
}

} // namespace

// ---------------------------------------------------------------------------------------------

void udb_strk_encode(const udb_trk_pnt_rec &p, std::uint8_t *area, unsigned i) {
    // Fields follow each other without gaps: latitude 24 bits, longitude 24, time 32, altitude 17.
    // Points are not byte-aligned; point 1 starts at bit 97, which is bit 1 of byte 12.
    const std::uint64_t at = std::uint64_t{kPntBits} * i;
    utl_le_put_bits(area, at, 24, static_cast<std::uint32_t>(udb_trk_lat_code(p.lat)));
    utl_le_put_bits(area, at + 24, 24, static_cast<std::uint32_t>(udb_trk_lon_code(p.lon)));
    utl_le_put_bits(area, at + 48, 32, p.time);
    utl_le_put_bits(area, at + 80, 17, udb_trk_alt_code(p.altitude, 17));
}

udb_trk_pnt_rec udb_strk_decode(const std::uint8_t *area, unsigned i) {
    const std::uint64_t at = std::uint64_t{kPntBits} * i;
    udb_trk_pnt_rec p{};
    p.lat = udb_trk_coord(static_cast<std::uint32_t>(utl_le_bits(area, at, 24)), 24);
    p.lon = udb_trk_coord(static_cast<std::uint32_t>(utl_le_bits(area, at + 24, 24)), 24);
    p.time = static_cast<utl_time>(utl_le_bits(area, at + 48, 32));
    p.altitude = udb_trk_alt(static_cast<std::uint32_t>(utl_le_bits(area, at + 80, 17)), 17);
    // No segment bit is stored, so the first point alone is marked and a saved track reads as one
    // segment.
    p.new_seg = i == 0 ? 1 : 0;
    return p;
}

void udb_strk_init() {
    if (strk_g.sem.lock == nullptr)
        tsk_sem_create(&strk_g.sem);
    {
        StrkHold hold;
        strk_g.count = 0;
        drop_work();
    }
    udb_strk_load();
}

void udb_strk_load() {
    StrkHold hold;
    if (!hold.ready())
        return;
    std::fill(std::begin(strk_g.slot), std::end(strk_g.slot), nullptr);
    strk_g.count = 0;
    drop_work();
    // Surplus records and records to be rewritten are gathered during the walk; deleting and
    // writing wait until nvm_get has reached the end.
    std::vector<nvm_chunk_ref> extra;
    std::vector<std::pair<std::uint8_t, std::vector<std::uint8_t>>> fixes;
    unsigned bad = 0;
    nvm_chunk_ref ref = nullptr;
    for (std::uint32_t size = nvm_get(UDB_STRK_TAG, &ref); size != NVM_NONE && ref != nullptr;
         size = nvm_get(UDB_STRK_TAG, &ref)) {
        if (size < kHdrSize) {
            ++bad;
            continue;
        }
        if (strk_g.count >= UDB_STRK_MAX) {
            extra.push_back(ref);
            continue;
        }
        const auto *rec = static_cast<const std::uint8_t *>(ref);
        // A count over the limit or beyond the points the record holds keeps the points held.
        const std::uint16_t stored = utl_le_u16(rec);
        // Whole points that fit behind the header. A record of 65 bytes has 104 bits there, enough
        // for one point, so a stored count of 5 becomes 1.
        const auto held = static_cast<std::uint32_t>(std::min<std::uint64_t>(
            std::uint64_t{size - kHdrSize} * 8 / kPntBits, UDB_STRK_PNT_MAX));
        const auto count = static_cast<std::uint16_t>(std::min<std::uint32_t>(stored, held));
        const auto slot = strk_g.count;
        strk_g.slot[slot] = ref;
        char name[UDB_TRK_NAME_LEN + 1];
        name_of(rec, name);
        bool found = false;
        // The result in found is not looked at: a record with a name already held is kept too and
        // goes in front of it.
        insert_at(strk_search(name, &found), slot);
        // A record with bytes left over behind its points is rewritten as well. The copy cannot
        // read past the record, since count was limited to the points that fit.
        if (count != stored || size != rec_size(count)) {
            std::vector<std::uint8_t> fixed(rec, rec + rec_size(count));
            utl_le_put16(fixed.data(), count);
            fixes.emplace_back(slot, std::move(fixed));
            err_log("Saved track \"%s\": record of %u bytes for %u points, kept %u\r\n", name, size,
                    stored, count);
        }
    }
    for (auto &[slot, bytes] : fixes) {
        nvm_chunk_ref r = strk_g.slot[slot];
        nvm_write(UDB_STRK_TAG, bytes.data(), static_cast<std::uint32_t>(bytes.size()), &r);
        strk_g.slot[slot] = r;
    }
    for (nvm_chunk_ref r : extra)
        nvm_delete(r);
    if (bad != 0)
        err_log("Saved tracks: %u records shorter than their header skipped\r\n", bad);
    if (!extra.empty())
        err_log("Saved tracks: %u records beyond 25 dropped\r\n",
                static_cast<unsigned>(extra.size()));
    // Slots 0 to count - 1 are in use now, so the free part is simply the numbers from count up;
    // after loading 3 tracks the next new one takes slot 3.
    for (std::uint8_t k = strk_g.count, s = strk_g.count; k < UDB_STRK_MAX; ++k, ++s)
        strk_g.order[k] = s;
}

void udb_strk_delete(std::uint8_t track) {
    // Raised before the lock is taken and while the record is still there, even when the number
    // turns out to hold no track.
    strk_raise(kEvtDelete, track, 0);
    StrkHold hold;
    const std::uint8_t pos = strk_position_of(track);
    if (pos == kStrkNone)
        return;
    remove_at(pos);
    nvm_delete(strk_g.slot[track]);
    strk_g.slot[track] = nullptr;
    // Otherwise the open sequence would outlive its track, and a commit could write its points
    // over a new track given the same slot.
    if (strk_g.work_track == track)
        drop_work();
}

std::uint8_t udb_strk_get_info(std::uint8_t op, std::uint32_t n, std::uint8_t track,
                               std::uint16_t *first, std::uint16_t *last) {
    if (op != UDB_TRK_INFO)
        return 0;
    StrkHold hold;
    if (strk_g.slot[track] == nullptr)
        return UDB_TRK_NO_TRACK;
    const std::uint16_t count = count_of(track);
    if (count == 0)
        return UDB_TRK_EMPTY;
    // Segments count from 0 and a saved track has just the one. Its points are given from 1: ten
    // points answer 1 and 10.
    if (n > 0)
        return UDB_TRK_NO_SEG;
    *first = 1;
    *last = count;
    return UDB_OK;
}

std::uint8_t udb_strk_get_hdr(std::uint8_t op, std::uint8_t track, void *out) {
    if (op < UDB_TRK_COUNT || op > UDB_TRK_BOUNDS)
        return 0;
    StrkHold hold;
    if (strk_g.slot[track] == nullptr)
        return UDB_TRK_NO_TRACK;
    const std::uint8_t *rec = rec_of(track);
    switch (op) {
    case UDB_TRK_COUNT:
        std::memcpy(out, rec, 2);
        break;
    case UDB_TRK_NAME: {
        char name[UDB_TRK_NAME_LEN + 1];
        name_of(rec, name);
        std::memcpy(out, name, std::strlen(name) + 1);
        break;
    }
    case UDB_TRK_HDR: {
        udb_trk_hdr_rec h{};
        name_of(rec, h.name);
        h.count = utl_le_u16(rec);
        h.display = rec[2];
        h.colour = rec[kColourByte];
        std::memcpy(out, &h, sizeof h);
        break;
    }
    case UDB_TRK_FLAGS:
        *static_cast<std::uint8_t *>(out) = rec[2];
        break;
    case UDB_TRK_COLOR:
        *static_cast<std::uint8_t *>(out) = rec[kColourByte];
        break;
    default: {
        std::int32_t b[4];
        for (int k = 0; k < 4; ++k)
            b[k] = static_cast<std::int32_t>(utl_le_u32(rec + kBoundsByte + 4 * k));
        std::memcpy(out, b, sizeof b);
        break;
    }
    }
    return UDB_OK;
}

std::uint8_t udb_strk_get_pnt(std::uint8_t op, std::uint8_t track, std::uint16_t *cursor,
                              udb_trk_pnt_rec *out) {
    if (op != UDB_TRK_FIRST && op != UDB_TRK_LAST && (op < UDB_TRK_SKIP || op > UDB_TRK_PREV_POS))
        return 0;
    StrkHold hold;
    if (strk_g.slot[track] == nullptr)
        return UDB_TRK_NO_TRACK;
    const std::uint16_t count = count_of(track);
    const std::uint16_t c = *cursor;
    switch (op) {
    case UDB_TRK_FIRST:
        *cursor = 0;
        return UDB_OK;
    // On an empty track the cursor wraps to 65535, which is not below the count, so the next read
    // answers UDB_TRK_END.
    case UDB_TRK_LAST:
        *cursor = static_cast<std::uint16_t>(count - 1);
        return UDB_OK;
    case UDB_TRK_SKIP:
        if (c >= count)
            return UDB_TRK_END;
        *cursor = static_cast<std::uint16_t>(c + 1);
        return UDB_OK;
    default:
        break;
    }
    // UDB_TRK_PREV still reads point 0 and leaves the cursor at 65535, so the call after it ends
    // the walk; UDB_TRK_PREV_POS ends at cursor 0 already.
    if (c >= count || (op == UDB_TRK_PREV_POS && c == 0))
        return UDB_TRK_END;
    const udb_trk_pnt_rec p = udb_strk_decode(rec_of(track) + kHdrSize, c);
    if (op == UDB_TRK_NEXT || op == UDB_TRK_PREV) {
        *out = p;
    } else {
        out->lat = p.lat;
        out->lon = p.lon;
    }
    *cursor =
        static_cast<std::uint16_t>(op == UDB_TRK_NEXT || op == UDB_TRK_NEXT_POS ? c + 1 : c - 1);
    return UDB_OK;
}

std::uint8_t udb_strk_read_pnts(std::uint8_t track, std::uint16_t *cursor, std::uint16_t max,
                                udb_trk_pnt *out, std::uint16_t *count) {
    StrkHold hold;
    if (strk_g.slot[track] == nullptr)
        return UDB_TRK_NO_TRACK;
    const std::uint16_t held = count_of(track);
    const std::uint16_t n = std::min<std::uint16_t>(max, 30);
    const std::uint8_t *area = rec_of(track) + kHdrSize;
    // Counts on from the value passed in, which udb_trk_read_pnts sets to 0. A cursor at or past
    // the end adds nothing and still gives UDB_OK, so the caller sees the end by the count.
    while (*count < n && *cursor < held) {
        const udb_trk_pnt_rec p = udb_strk_decode(area, *cursor);
        out[*count] = {p.new_seg, {p.lat, p.lon}, p.time, p.altitude};
        ++*count;
        ++*cursor;
    }
    return UDB_OK;
}

std::uint8_t udb_strk_put_hdr(const udb_trk_hdr_rec *hdr, std::uint8_t *track) {
    char name[UDB_TRK_NAME_LEN + 1];
    caller_name(hdr->name, name);
    std::uint8_t rec[kHdrSize] = {};
    put_name(rec, name);
    rec[2] = hdr->display;
    rec[kColourByte] = hdr->colour;
    // Bounds turned inside out: the largest start at the lowest value and the smallest at the
    // highest, so the first point added sets all four.
    utl_le_put32(rec + kBoundsByte, static_cast<std::uint32_t>(INT32_MIN));
    utl_le_put32(rec + kBoundsByte + 4, static_cast<std::uint32_t>(INT32_MIN));
    utl_le_put32(rec + kBoundsByte + 8, static_cast<std::uint32_t>(INT32_MAX));
    utl_le_put32(rec + kBoundsByte + 12, static_cast<std::uint32_t>(INT32_MAX));
    std::uint8_t slot = kStrkNone;
    {
        StrkHold hold;
        if (!hold.ready())
            return 0;
        // Checked before the name, so a full store answers UDB_TRK_NO_SLOT even for a name in use.
        // It also makes sure that the entry at count, read below, is a free slot.
        if (strk_g.count >= UDB_STRK_MAX)
            return UDB_TRK_NO_SLOT;
        bool found = false;
        const std::uint8_t pos = strk_search(name, &found);
        if (found) {
            *track = strk_g.order[pos];
            return UDB_TRK_NAME_USED;
        }
        slot = strk_g.order[strk_g.count];
        nvm_chunk_ref ref = nullptr;
        // The record is written before the order changes, so a failed write leaves the slot free
        // and the names as they were.
        if (nvm_write(UDB_STRK_TAG, rec, kHdrSize, &ref) == NVM_REFUSED || ref == nullptr)
            return 0;
        strk_g.slot[slot] = ref;
        insert_at(pos, slot);
    }
    *track = slot;
    strk_raise(kEvtCreated, slot, 0);
    return UDB_OK;
}

std::uint8_t udb_strk_put(std::uint8_t op, std::uint8_t track, const void *value) {
    if (op != UDB_TRK_RENAME && op != UDB_TRK_SET_SHOW && op != UDB_TRK_SET_COLOR)
        return 0;
    std::uint8_t mask = 0;
    {
        StrkHold hold;
        if (strk_g.slot[track] == nullptr)
            return UDB_TRK_NO_TRACK;
        const std::uint8_t *stored = rec_of(track);
        std::vector<std::uint8_t> copy(stored, stored + rec_size(count_of(track)));
        if (op == UDB_TRK_SET_SHOW) {
            copy[2] = *static_cast<const std::uint8_t *>(value);
            mask |= kMaskShown;
        } else if (op == UDB_TRK_SET_COLOR) {
            copy[kColourByte] = *static_cast<const std::uint8_t *>(value);
            mask |= kMaskColour;
        } else {
            char name[UDB_TRK_NAME_LEN + 1], old[UDB_TRK_NAME_LEN + 1];
            caller_name(static_cast<const char *>(value), name);
            name_of(stored, old);
            // A name that compares equal to the old one skips the search, which would find the
            // track itself and call the name used. It is still written below, in case its spelling
            // differs.
            if (udb_trk_name_cmp(name, old) != 0) {
                bool found = false;
                strk_search(name, &found);
                if (found)
                    return UDB_TRK_NAME_USED;
                // The track leaves the order before the position is searched, since its own entry
                // would shift the result. Renaming A to D among A, B and C searches B and C and
                // gives 2, the right place; with A still there it would give 3.
                remove_at(strk_position_of(track));
                put_name(copy.data(), name);
                const std::uint8_t pos = strk_search(name, &found);
                insert_at(pos, track);
            }
            put_name(copy.data(), name);
        }
        nvm_chunk_ref ref = strk_g.slot[track];
        if (nvm_write(UDB_STRK_TAG, copy.data(), static_cast<std::uint32_t>(copy.size()), &ref) !=
            NVM_REFUSED)
            strk_g.slot[track] = ref;
        mask |= kMaskStored;
    }
    strk_raise(kStrkEvtChanged, track, mask);
    return UDB_OK;
}

std::uint8_t udb_strk_append(std::uint8_t op, std::uint8_t track, const udb_trk_pnt_rec *pnt) {
    if (op == UDB_TRK_BEGIN) {
        StrkHold hold;
        // One sequence at a time: a second begin would lose the open one's points.
        if (strk_g.work_track != kStrkNone)
            return 0;
        if (strk_g.slot[track] == nullptr)
            return UDB_TRK_NO_TRACK;
        const std::uint8_t *rec = rec_of(track);
        strk_g.work.assign(kWorkSize, 0);
        std::memcpy(strk_g.work.data(), rec, rec_size(count_of(track)));
        for (int k = 0; k < 4; ++k)
            strk_g.bounds[k] = static_cast<std::int32_t>(utl_le_u32(rec + kBoundsByte + 4 * k));
        strk_g.work_track = track;
        return UDB_OK;
    }
    if (op == UDB_TRK_ADD) {
        StrkHold hold;
        if (strk_g.work_track != track)
            return 0;
        const std::uint16_t count = utl_le_u16(strk_g.work.data());
        // The sequence stays open, so the points added so far can still be committed.
        if (count >= UDB_STRK_PNT_MAX)
            return UDB_TRK_FULL;
        std::uint8_t *area = strk_g.work.data() + kHdrSize;
        udb_strk_encode(*pnt, area, count);
        // The bounds cover the points as they are held.
        const udb_trk_pnt_rec p = udb_strk_decode(area, count);
        // Rounding moves a point: latitude 300 is held as code 1 and read back as 256, so 256 goes
        // into the bounds. On a track without points the first add passes all four tests.
        if (p.lat >= strk_g.bounds[0])
            strk_g.bounds[0] = p.lat;
        if (p.lon >= strk_g.bounds[1])
            strk_g.bounds[1] = p.lon;
        if (p.lat <= strk_g.bounds[2])
            strk_g.bounds[2] = p.lat;
        if (p.lon <= strk_g.bounds[3])
            strk_g.bounds[3] = p.lon;
        utl_le_put16(strk_g.work.data(), static_cast<std::uint16_t>(count + 1));
        return UDB_OK;
    }
    if (op != UDB_TRK_COMMIT)
        return 0;
    {
        StrkHold hold;
        if (strk_g.work_track != track)
            return 0;
        if (strk_g.slot[track] == nullptr) {
            drop_work();
            return UDB_TRK_NO_TRACK;
        }
        for (int k = 0; k < 4; ++k)
            utl_le_put32(strk_g.work.data() + kBoundsByte + 4 * k,
                         static_cast<std::uint32_t>(strk_g.bounds[k]));
        nvm_chunk_ref ref = strk_g.slot[track];
        const std::uint32_t size = rec_size(utl_le_u16(strk_g.work.data()));
        const bool stored = nvm_write(UDB_STRK_TAG, strk_g.work.data(), size, &ref) != NVM_REFUSED;
        if (stored)
            strk_g.slot[track] = ref;
        // The sequence closes whether or not the write worked. After a failure the slot keeps its
        // old reference and the added points are gone, so the caller has to begin again.
        drop_work();
        if (!stored)
            return 0;
    }
    strk_raise(kStrkEvtChanged, track, kMaskStored);
    return UDB_OK;
}

std::uint8_t udb_strk_find_name(std::uint8_t op, const char *name, std::uint8_t *track) {
    *track = kStrkNone;
    if (op != UDB_TRK_FIND)
        return 0;
    char n[UDB_TRK_NAME_LEN + 1];
    // Cut the same way as when a track is created or renamed, so an overlong name still finds the
    // track stored under its cut form.
    caller_name(name, n);
    StrkHold hold;
    bool found = false;
    const std::uint8_t pos = strk_search(n, &found);
    if (!found)
        return UDB_TRK_NO_NAME;
    *track = strk_g.order[pos];
    return UDB_OK;
}

std::uint8_t udb_strk_count() {
    StrkHold hold;
    return strk_g.count;
}

std::uint8_t udb_strk_free() {
    StrkHold hold;
    return static_cast<std::uint8_t>(UDB_STRK_MAX - strk_g.count);
}

std::uint8_t udb_strk_by_order(std::uint8_t n) {
    StrkHold hold;
    return n < strk_g.count ? strk_g.order[n] : kStrkNone;
}
