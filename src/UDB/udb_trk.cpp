// The active track log and the track access layer. The log keeps up to 9999 points, one 12-byte
// record of tag 0x103C each, in a ring of 10000 slots holding the records' references: head is the
// slot the next point takes, tail the oldest point's, and one slot always stays free. Every
// operation of the access layer goes to the log for track index 25 and to the saved tracks for
// 0-24.

#include "UDB/udb.h"
#include "UDB/udb_int.h"

#include "NVM/nvm.h"
#include "TRK/trk.h"
#include "TSK/tsk.h"
#include "UTL/utl_le.h"
#include "UTL/utl_str.h"
#include "VPM/vpm.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// One slot more than the log may hold points, so a full log does not bring head onto tail; the two
// are equal on an empty log alone.
constexpr std::uint16_t kTrkSlots = 10000;
constexpr std::uint32_t kTrkRecSize = 12;
constexpr const char *kName = "ACTIVE LOG";
constexpr std::uint8_t kDisplay = 9;
constexpr std::uint8_t kColour = 15;
constexpr float kTrkMissing = 1e25f;
constexpr float kTrkMarker = 9.9e24f;
constexpr double kTrkMetresPerUnit = 0.009330692;

// Head lies count slots after tail, round the end: a tail of 9998 with 4 points puts head at 2.
// Slots outside that stretch hold null, and code that moves one of the three numbers must keep the
// others in step, under the lock.
struct Log {
    tsk_sem sem;
    nvm_chunk_ref ring[kTrkSlots];
    std::uint16_t head;
    std::uint16_t tail;
    std::uint16_t count;
};
Log trk_g;
// Decides what a full log does with a new point: 0 drops the oldest, anything else refuses the new
// one. Atomic because it is set and read back without the log's lock.
std::atomic<std::uint32_t> g_setting{0};

// The log's lock for a scope; before the log is started there is no lock and no point.
struct TrkHold : tsk_sem_hold {
    TrkHold() : tsk_sem_hold(&trk_g.sem) {}
};

std::uint16_t trk_next(std::uint16_t s) {
    return s >= kTrkSlots - 1 ? 0 : static_cast<std::uint16_t>(s + 1);
}

std::uint16_t trk_prev(std::uint16_t s) {
    return s == 0 || s >= kTrkSlots ? kTrkSlots - 1 : static_cast<std::uint16_t>(s - 1);
}

// One of the count slots from tail on.
bool trk_held(std::uint16_t s) {
    if (s >= kTrkSlots)
        return false;
    // Distance from tail, round the end, compared with count. With tail 9998 and 4 points, slot 1
    // is at distance 3 and held, slot 2 at distance 4 and not. As at most 9999 points are kept,
    // head itself is not held, which ends forward walks.
    return (s + kTrkSlots - trk_g.tail) % kTrkSlots < trk_g.count;
}

udb_trk_pnt_rec point_at(std::uint16_t s) {
    std::uint8_t rec[kTrkRecSize];
    std::memcpy(rec, trk_g.ring[s], kTrkRecSize);
    return udb_atrk_decode(rec);
}

void load_log() {
    TrkHold hold;
    if (!hold.ready())
        return;
    std::fill(std::begin(trk_g.ring), std::end(trk_g.ring), nullptr);
    trk_g.count = 0;
    trk_g.head = trk_g.tail;
    std::vector<nvm_chunk_ref> bad;
    std::uint32_t dropped = 0;
    nvm_chunk_ref ref = nullptr;
    // Points enter the ring in the order nvm_get hands them out, and the first one is taken as the
    // oldest.
    for (std::uint32_t size = nvm_get(UDB_ATRK_TAG, &ref); size != NVM_NONE && ref != nullptr;
         size = nvm_get(UDB_ATRK_TAG, &ref)) {
        if (size != kTrkRecSize) {
            bad.push_back(ref);
            continue;
        }
        trk_g.ring[trk_g.head] = ref;
        trk_g.head = trk_next(trk_g.head);
        ++trk_g.count;
        // The 10000th point brings head round onto tail; dropping the oldest at once frees a slot
        // again and brings the count back to 9999.
        if (trk_g.count > UDB_ATRK_MAX) {
            nvm_delete(trk_g.ring[trk_g.tail]);
            trk_g.ring[trk_g.tail] = nullptr;
            trk_g.tail = trk_next(trk_g.tail);
            --trk_g.count;
            ++dropped;
        }
    }
    for (nvm_chunk_ref r : bad)
        nvm_delete(r);
    if (!bad.empty())
        err_log("Track log: %u point records of another size than 12 bytes dropped\r\n",
                static_cast<unsigned>(bad.size()));
    if (dropped != 0)
        err_log("Track log: %u oldest points beyond 9999 dropped\r\n", dropped);
}

// Callers hold the lock. The log stores no bounds, so a call walks all its points; an empty log
// gives 0 and leaves out alone. The order is north, east, south, west, as in a saved track's
// record.
std::uint8_t atrk_bounds(std::int32_t out[4]) {
    if (trk_g.count == 0)
        return 0;
    std::uint16_t s = trk_g.tail;
    const udb_trk_pnt_rec first = point_at(s);
    std::int32_t n = first.lat, e = first.lon, so = first.lat, w = first.lon;
    for (std::uint16_t k = 1; k < trk_g.count; ++k) {
        s = trk_next(s);
        const udb_trk_pnt_rec p = point_at(s);
        n = std::max(n, p.lat);
        so = std::min(so, p.lat);
        e = std::max(e, p.lon);
        w = std::min(w, p.lon);
    }
    out[0] = n;
    out[1] = e;
    out[2] = so;
    out[3] = w;
    return UDB_OK;
}

std::uint8_t atrk_get_hdr(std::uint8_t op, void *out) {
    TrkHold hold;
    switch (op) {
    case UDB_TRK_COUNT:
        std::memcpy(out, &trk_g.count, 2);
        return UDB_OK;
    case UDB_TRK_NAME:
        std::memcpy(out, kName, std::strlen(kName) + 1);
        return UDB_OK;
    case UDB_TRK_HDR: {
        udb_trk_hdr_rec h{};
        std::memcpy(h.name, kName, std::strlen(kName) + 1);
        h.count = trk_g.count;
        h.display = kDisplay;
        h.colour = kColour;
        std::memcpy(out, &h, sizeof h);
        return UDB_OK;
    }
    case UDB_TRK_FLAGS:
        *static_cast<std::uint8_t *>(out) = kDisplay;
        return UDB_OK;
    case UDB_TRK_COLOR:
        *static_cast<std::uint8_t *>(out) = kColour;
        return UDB_OK;
    case UDB_TRK_BOUNDS: {
        std::int32_t b[4];
        if (atrk_bounds(b) != UDB_OK)
            return 0;
        std::memcpy(out, b, sizeof b);
        return UDB_OK;
    }
    default:
        return 0;
    }
}

// Cursors here are ring slots, not point numbers, and cannot be compared by size: slot 0 follows
// slot 9999.
std::uint8_t atrk_get_pnt(std::uint8_t op, std::uint16_t *cursor, udb_trk_pnt_rec *out) {
    TrkHold hold;
    const std::uint16_t c = *cursor;
    switch (op) {
    case UDB_TRK_FIRST:
        *cursor = trk_g.tail;
        return UDB_OK;
    case UDB_TRK_LAST:
        *cursor = trk_prev(trk_g.head);
        return UDB_OK;
    case UDB_TRK_SKIP:
        if (trk_g.count == 0 || c == trk_g.head)
            return UDB_TRK_END;
        *cursor = trk_next(c);
        return UDB_OK;
    case UDB_TRK_NEXT:
    case UDB_TRK_PREV: {
        if (trk_g.count == 0 || !trk_held(c))
            return 0;
        udb_trk_pnt_rec p = point_at(c);
        // The oldest point opens a segment whatever its stored bit says, since the point that
        // carried the bit may have been dropped from a full log.
        if (c == trk_g.tail)
            p.new_seg = 1;
        *out = p;
        *cursor = op == UDB_TRK_NEXT ? trk_next(c) : trk_prev(c);
        return UDB_OK;
    }
    case UDB_TRK_NEXT_POS:
    case UDB_TRK_PREV_POS: {
        if (trk_g.count == 0 || !trk_held(c) || (op == UDB_TRK_PREV_POS && c == trk_g.tail))
            return UDB_TRK_END;
        const udb_trk_pnt_rec p = point_at(c);
        out->lat = p.lat;
        out->lon = p.lon;
        *cursor = op == UDB_TRK_NEXT_POS ? trk_next(c) : trk_prev(c);
        return UDB_OK;
    }
    default:
        return 0;
    }
}

std::uint8_t atrk_read_pnts(std::uint16_t *cursor, std::uint16_t max, udb_trk_pnt *out,
                            std::uint16_t *count) {
    TrkHold hold;
    const std::uint16_t n = std::min<std::uint16_t>(max, 30);
    while (*count < n && trk_g.count > 0 && trk_held(*cursor)) {
        const udb_trk_pnt_rec p = point_at(*cursor);
        out[*count] = {p.new_seg, {p.lat, p.lon}, p.time, p.altitude};
        ++*count;
        *cursor = trk_next(*cursor);
    }
    return UDB_OK;
}

// The marks of the segment search, walking back from the newest point: the newest point itself
// and every point whose stored new-segment bit is set.
std::uint8_t atrk_segment(std::uint32_t n, std::uint16_t *first, std::uint16_t *last) {
    TrkHold hold;
    if (trk_g.count == 0)
        return UDB_TRK_EMPTY;
    // Say slots 0 to 5 are held and 0 and 3 have the bit set; the marks met are 5, 3 and 0. For n
    // = 0 the first mark gives last = 5 and the next gives first = 3. For n = 1 mark 5 is passed
    // over, mark 3 gives last = 2 and mark 0 gives first = 0.
    const std::uint16_t newest = trk_prev(trk_g.head);
    std::uint32_t marks = 0;
    bool have_last = false;
    std::uint16_t s = newest;
    for (std::uint16_t k = 0; k < trk_g.count; ++k, s = trk_prev(s)) {
        if (s != newest && point_at(s).new_seg == 0)
            continue;
        if (marks++ < n)
            continue;
        if (!have_last) {
            *last = s == newest ? s : trk_prev(s);
            have_last = true;
            continue;
        }
        *first = s;
        return UDB_OK;
    }
    // The last slot may have been written by now, so both outputs count only with UDB_OK.
    return UDB_TRK_NO_SEG;
}

std::uint8_t atrk_append(std::uint8_t op, const udb_trk_pnt_rec *pnt) {
    // An added point is stored by itself at once, so there is no sequence to open or close.
    if (op == UDB_TRK_BEGIN || op == UDB_TRK_COMMIT)
        return UDB_OK;
    if (op != UDB_TRK_ADD)
        return 0;
    TrkHold hold;
    if (!hold.ready())
        return 0;
    std::uint8_t rec[kTrkRecSize];
    udb_atrk_encode(*pnt, rec);
    if (trk_g.count >= UDB_ATRK_MAX && g_setting.load() == 0) {
        nvm_delete(trk_g.ring[trk_g.tail]);
        trk_g.ring[trk_g.tail] = nullptr;
        trk_g.tail = trk_next(trk_g.tail);
        --trk_g.count;
    }
    if (trk_g.count >= UDB_ATRK_MAX)
        return UDB_TRK_FULL;
    nvm_chunk_ref ref = nullptr;
    // The ring moves on only after the write has given a reference, so a failed write leaves no
    // null slot among the held ones.
    if (nvm_write(UDB_ATRK_TAG, rec, kTrkRecSize, &ref) == NVM_REFUSED || ref == nullptr)
        return 0;
    trk_g.ring[trk_g.head] = ref;
    trk_g.head = trk_next(trk_g.head);
    ++trk_g.count;
    return UDB_OK;
}

void atrk_clear() {
    const udb_trk_change change{UDB_ACTIVE_TRK, 0};
    vpm_event_arg(VPM_EVT_TRK_CHANGED, &change);
    {
        TrkHold hold;
        // The references are gathered before the first delete, and from NVM rather than from the
        // ring, so records of the tag that did not enter the ring go too.
        std::vector<nvm_chunk_ref> refs;
        nvm_chunk_ref ref = nullptr;
        for (std::uint32_t size = nvm_get(UDB_ATRK_TAG, &ref); size != NVM_NONE && ref != nullptr;
             size = nvm_get(UDB_ATRK_TAG, &ref))
            refs.push_back(ref);
        for (nvm_chunk_ref r : refs)
            nvm_delete(r);
        std::fill(std::begin(trk_g.ring), std::end(trk_g.ring), nullptr);
        trk_g.count = trk_g.head = trk_g.tail = 0;
    }
    trk_set_full_stop();
    vpm_event(VPM_EVT_TRK_DISPLAY);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Point codes

std::int32_t udb_trk_lat_code(std::int32_t lat) {
    const std::int64_t v = std::clamp<std::int64_t>(lat, -0x40000000LL, 0x40000000LL);
    // Adds half a step and drops 8 bits, which rounds to the nearest multiple of 256: 300 gives 1
    // and 384 gives 2. The 64-bit sum cannot overflow.
    return static_cast<std::int32_t>((v + 128) >> 8);
}

std::int32_t udb_trk_lon_code(std::int32_t lon) {
    // Near +180 degrees the code reaches 0x800000, one more than 24 signed bits hold. The field
    // then reads back as -0x800000, which is -180 degrees, the same meridian.
    return static_cast<std::int32_t>((static_cast<std::int64_t>(lon) + 128) >> 8);
}

std::int32_t udb_trk_coord(std::uint32_t f, unsigned bits) {
    // Bits above the field are masked off, so callers may pass a word with other fields in it. The
    // top bit is the sign: in 23 bits 0x7FFFFF becomes -1 and gives -256.
    const std::uint32_t mask = (1u << bits) - 1;
    std::int64_t v = f & mask;
    if (v & (std::int64_t{1} << (bits - 1)))
        v -= std::int64_t{1} << bits;
    return static_cast<std::int32_t>(v * 256);
}

std::uint32_t udb_trk_alt_code(float alt, unsigned bits) {
    const std::uint32_t top = (1u << bits) - 1;
    if (alt == kTrkMissing || !std::isfinite(alt))
        return top;
    if (alt == kTrkMarker)
        return top - 1;
    const auto base = static_cast<float>(static_cast<double>(alt) + 1500.0);
    // Counts steps from -1500 m up, rounded to the nearest. In 16 bits a metre is about 2.08
    // steps, so 0 m gives 3121, which reads back as about 0.14 m. Lower altitudes give 0, and high
    // ones stop at top - 2 so that a real altitude cannot take one of the two reserved codes.
    const double v = static_cast<double>(base) * top * 3.1746033e-5 + 0.5;
    if (v < 0.0)
        return 0;
    if (v >= top - 1)
        return top - 2;
    return static_cast<std::uint32_t>(v);
}

float udb_trk_alt(std::uint32_t code, unsigned bits) {
    const std::uint32_t top = (1u << bits) - 1;
    if (code == top)
        return kTrkMissing;
    if (code == top - 1)
        return kTrkMarker;
    // Steps for the two widths in use, 16 bits in the log and 17 in saved tracks; another width
    // would need its own.
    const float step = bits == 16 ? 0.4806592f : 0.24032776f;
    return static_cast<float>(code) * step - 1500.0f;
}

void udb_atrk_encode(const udb_trk_pnt_rec &p, std::uint8_t out[12]) {
    // A latitude of +90 degrees does not fit the 23-bit field: it keeps the largest code.
    const std::int32_t lat = std::min(udb_trk_lat_code(p.lat), 0x3FFFFF);
    const auto lon = static_cast<std::uint32_t>(udb_trk_lon_code(p.lon));
    // Bit 0 is the segment bit, bits 1 to 23 the latitude, and bits 24 to 31 the low byte of the
    // longitude, whose other 16 bits go into w1 below the altitude. Longitude code 0x123456 puts
    // 0x56 here and 0x1234 there.
    const std::uint32_t w0 = (p.new_seg ? 1u : 0u) |
                             (static_cast<std::uint32_t>(lat) & 0x7FFFFF) << 1 | (lon & 0xFF) << 24;
    const std::uint32_t w1 = (lon >> 8 & 0xFFFF) | udb_trk_alt_code(p.altitude, 16) << 16;
    utl_le_put32(out, w0);
    utl_le_put32(out + 4, w1);
    utl_le_put32(out + 8, p.time);
}

udb_trk_pnt_rec udb_atrk_decode(const std::uint8_t in[12]) {
    const std::uint32_t w0 = utl_le_u32(in), w1 = utl_le_u32(in + 4);
    udb_trk_pnt_rec p{};
    p.new_seg = static_cast<std::uint8_t>(w0 & 1);
    p.lat = udb_trk_coord(w0 >> 1, 23);
    p.lon = udb_trk_coord((w0 >> 24) | (w1 & 0xFFFF) << 8, 24);
    p.altitude = udb_trk_alt(w1 >> 16, 16);
    p.time = utl_le_u32(in + 8);
    return p;
}

int udb_trk_name_cmp(const char *a, const char *b) {
    return utl_str_name_cmp(a, b, UDB_TRK_NAME_LEN);
}

// ---------------------------------------------------------------------------------------------
// The track access layer

void udb_trk_delete(std::uint8_t track) {
    if (track == UDB_ACTIVE_TRK)
        atrk_clear();
    else if (track < UDB_STRK_MAX)
        udb_strk_delete(track);
}

std::uint8_t udb_trk_get_info(std::uint8_t op, const std::uint32_t *n, std::uint8_t track,
                              std::uint16_t *first, std::uint16_t *last) {
    if (op != UDB_TRK_INFO)
        return 0;
    if (track == UDB_ACTIVE_TRK)
        return atrk_segment(*n, first, last);
    return track < UDB_STRK_MAX ? udb_strk_get_info(op, *n, track, first, last) : 0;
}

std::uint8_t udb_trk_get_hdr(std::uint8_t op, std::uint8_t track, void *out) {
    if (track == UDB_ACTIVE_TRK)
        return atrk_get_hdr(op, out);
    return track < UDB_STRK_MAX ? udb_strk_get_hdr(op, track, out) : 0;
}

std::uint8_t udb_trk_get_pnt(std::uint8_t op, std::uint8_t track, std::uint16_t *cursor,
                             udb_trk_pnt_rec *out) {
    if (track == UDB_ACTIVE_TRK)
        return atrk_get_pnt(op, cursor, out);
    return track < UDB_STRK_MAX ? udb_strk_get_pnt(op, track, cursor, out) : 0;
}

std::uint8_t udb_trk_read_pnts(std::uint8_t track, std::uint16_t *cursor, std::uint16_t max,
                               udb_trk_pnt *out, std::uint16_t *count) {
    *count = 0;
    if (max == 0)
        return UDB_OK;
    if (track == UDB_ACTIVE_TRK)
        return atrk_read_pnts(cursor, max, out, count);
    return track < UDB_STRK_MAX ? udb_strk_read_pnts(track, cursor, max, out, count) : 0;
}

std::uint8_t udb_trk_get_len(std::uint8_t track, float *metres) {
    *metres = 0.0f;
    std::uint16_t cursor = 0;
    udb_trk_pnt_rec p{};
    std::uint8_t r = udb_trk_get_pnt(UDB_TRK_FIRST, track, &cursor, &p);
    if (r != UDB_OK)
        return r;
    // Fetches the starting point. UDB_TRK_END at once means a track without points, whose length
    // is 0 and no error.
    r = udb_trk_get_pnt(UDB_TRK_NEXT_POS, track, &cursor, &p);
    if (r == UDB_TRK_END)
        return UDB_OK;
    if (r != UDB_OK)
        return r;
    std::uint64_t sum = 0;
    utl_pos_sc last{p.lat, p.lon};
    // The lock is taken step by step, not for the whole walk. A gap between two segments counts as
    // distance too, as the position operations give no segment bit.
    while ((r = udb_trk_get_pnt(UDB_TRK_NEXT_POS, track, &cursor, &p)) == UDB_OK) {
        const utl_pos_sc cur{p.lat, p.lon};
        mth_q31 scale = 0, half_sine = 0;
        // Both latitudes are halved before the sum, as two of 90 degrees would make 0x80000000 and
        // overflow 32 signed bits. The scale is thus taken at the middle latitude.
        utl_sc_lat_scale((last.lat >> 1) + (cur.lat >> 1), &scale, &half_sine);
        sum += utl_sc_dist(&last, &cur, &scale, &half_sine);
        last = cur;
    }
    if (r != UDB_TRK_END)
        return r;
    *metres = static_cast<float>(static_cast<double>(sum) * kTrkMetresPerUnit);
    return UDB_OK;
}

std::uint8_t udb_trk_put_hdr(std::uint8_t op, const udb_trk_hdr_rec *hdr, std::uint8_t *track) {
    if (!nvm_can_write() || op != UDB_TRK_PUT_HDR)
        return 0;
    return udb_strk_put_hdr(hdr, track);
}

std::uint8_t udb_trk_put(std::uint8_t op, std::uint8_t track, const void *value) {
    // The log's name, display and colour are constants, so its number is refused here like one out
    // of range.
    if (!nvm_can_write() || track >= UDB_STRK_MAX)
        return 0;
    return udb_strk_put(op, track, value);
}

std::uint8_t udb_trk_append(std::uint8_t op, std::uint8_t track, const udb_trk_pnt_rec *pnt) {
    if (!nvm_can_write())
        return 0;
    if (track == UDB_ACTIVE_TRK)
        return atrk_append(op, pnt);
    return track < UDB_STRK_MAX ? udb_strk_append(op, track, pnt) : 0;
}

std::uint32_t udb_trk_get_setting() {
    return g_setting.load();
}

void udb_trk_set_setting(std::uint32_t setting) {
    g_setting = setting;
}

void udb_trk_init() {
    if (trk_g.sem.lock == nullptr)
        tsk_sem_create(&trk_g.sem);
    {
        TrkHold hold;
        // load_log starts head from tail, so tail needs its first value before that call; the
        // scope ends here because load_log takes the lock itself.
        trk_g.tail = 0;
    }
    load_log();
    udb_strk_init();
}

void udb_trk_load() {
    load_log();
    udb_strk_load();
}

void udb_trk_start() {}
