// Saving a span of the active log as a saved track: at most 1500 of its points are kept by
// top-down line simplification (the point farthest from its chord first) and copied into a new
// track under a dated placeholder name.

#include "SYS/sys.h"
#include "TRK/trk.h"
#include "TRK/trk_int.h"

#include "TSK/tsk.h"
#include "TXT/txt.h"
#include "UDB/udb.h"
#include "UTL/utl.h"
#include "UTL/utl_str.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Slots of the active log form a ring numbered 0 to 9999. The keep bitmap holds one bit for each,
// so its size follows from this count.
constexpr std::uint16_t kFltrSlots = 10000;
// One past the last slot, so it cannot be confused with a point. It must not reach mark(): its
// byte index 1250 lies outside the bitmap.
constexpr std::uint16_t kNoSlot = 10000;
constexpr std::uint16_t kKeepMax = UDB_STRK_PNT_MAX;
constexpr std::uint8_t kFltrNone = 255;

// Held from the choice of a track name until two points are in the new track, or until the save
// ends sooner.
tsk_sem g_sem;

// A stretch between two kept slots. Neighbouring spans share their end slot, and farthest is where
// this one would be split next.
struct Span {
    std::int64_t deviation;
    std::uint16_t first, last, farthest;
};

std::uint16_t fltr_next(std::uint16_t s) {
    return s >= kFltrSlots - 1 ? 0 : static_cast<std::uint16_t>(s + 1);
}

// The position of a slot in units of 128 semicircles.
struct Pos {
    // 64 bits wide because farthest() multiplies differences: a difference can reach about 2^25
    // and a product about 2^50.
    std::int64_t lat, lon;
};

// The slot is passed as a copy, so the caller's loop index does not move with the cursor. On
// failure *out is left as it was.
bool read_slot(std::uint16_t s, Pos *out) {
    std::uint16_t cursor = s;
    udb_trk_pnt_rec p{};
    if (udb_trk_get_pnt(UDB_TRK_NEXT, UDB_ACTIVE_TRK, &cursor, &p) != UDB_OK)
        return false;
    out->lat = p.lat >> 7;
    out->lon = p.lon >> 7;
    return true;
}

// A span without inner slots gets deviation 0 and kNoSlot, which keeps reduce() from splitting it.
void farthest(Span &sp) {
    sp.deviation = 0;
    sp.farthest = kNoSlot;
    if (fltr_next(sp.first) == sp.last || sp.first == sp.last)
        return;
    Pos a{}, b{};
    read_slot(sp.first, &a);
    read_slot(sp.last, &b);
    const std::int64_t dlat = b.lat - a.lat, dlon = b.lon - a.lon;
    std::int64_t largest = 0;
    for (std::uint16_t i = fltr_next(sp.first); i != sp.last; i = fltr_next(i)) {
        Pos p{};
        read_slot(i, &p);
        // The cross product is the chord length times the distance from the chord. With a at
        // (0,0), b at lon 100 and p at lat 5, lon 40, it is 500; divided by the length 100 that
        // gives 5.
        const std::int64_t c = std::llabs(dlon * (p.lat - a.lat) - dlat * (p.lon - a.lon));
        if (c > largest) {
            largest = c;
            sp.farthest = i;
        }
    }
    // With all inner points exactly on the chord any of them will do, but one must be named:
    // reduce() makes its first split without looking at the deviation.
    if (sp.farthest == kNoSlot)
        sp.farthest = fltr_next(sp.first);
    const auto len =
        static_cast<std::int64_t>(std::sqrt(static_cast<double>(dlat) * static_cast<double>(dlat) +
                                            static_cast<double>(dlon) * static_cast<double>(dlon)));
    sp.deviation = len == 0 || largest < len ? 0 : largest / len;
}

// Marks the slots to keep of the span first..last (n slots); answers the number kept.
std::uint16_t reduce(std::uint16_t first, std::uint16_t last, std::uint32_t n,
                     std::vector<std::uint8_t> &keep) {
    // One bit per slot: slot 13 is bit 5 of byte 1. copy_points() tests the same layout.
    auto mark = [&](std::uint16_t s) { keep[s / 8] |= static_cast<std::uint8_t>(1u << (s % 8)); };
    if (n <= kKeepMax) {
        // The end is tested after marking, so a span of one slot works and a span may run over the
        // wrap from 9999 to 0.
        for (std::uint16_t s = first;; s = fltr_next(s)) {
            mark(s);
            if (s == last)
                break;
        }
        return static_cast<std::uint16_t>(n);
    }
    mark(first);
    mark(last);
    std::vector<Span> spans;
    spans.reserve(kKeepMax);
    spans.push_back({0, first, last, kNoSlot});
    farthest(spans[0]);
    std::uint16_t kept = 2;
    std::size_t best = 0;
    for (;;) {
        // A copy, because the entry is overwritten below by its second half while the first half
        // goes to the end of the list. There is one span fewer than there are kept points.
        const Span b = spans[best];
        mark(b.farthest);
        spans.push_back({0, b.first, b.farthest, kNoSlot});
        spans[best] = {0, b.farthest, b.last, kNoSlot};
        farthest(spans.back());
        farthest(spans[best]);
        best = 0;
        for (std::size_t k = 1; k < spans.size(); ++k)
            if (spans[k].deviation > spans[best].deviation)
                best = k;
        ++kept;
        // Stops when no point lies 2 units (256 semicircles, about 2.4 m along a meridian) or more
        // from its chord, or when the track is full.
        if (spans[best].deviation < 2 || kept >= kKeepMax)
            break;
    }
    return kept;
}

// The placeholder name of a new track: the date, then the date with " 02" ... " 99".
std::uint8_t create_track(std::uint8_t *track) {
    char date[16] = "00-00-00";
    utl_time now = 0;
    if (utl_get_gps_time(&now)) {
        utl_time local = 0;
        utl_cnv_time(&local, &now, UTL_CNVT_LOCAL, UTL_TO_DISPLAY);
        utl_date d{};
        utl_cnv_date(&d, &local, UTL_CNVT_DATE, UTL_TO_DISPLAY);
        utl_str_fmt_date(date, sizeof date - 1, d);
    }
    udb_trk_hdr_rec hdr{};
    std::snprintf(hdr.name, sizeof hdr.name, "%s", date);
    hdr.display = 0;
    hdr.colour = 15;
    std::uint8_t r = udb_trk_put_hdr(UDB_TRK_PUT_HDR, &hdr, track);
    // Only a used name leads to another try; other failures end the loop at once. If the date and
    // the date with " 02" exist, the track gets " 03".
    for (unsigned k = 2; r == UDB_TRK_NAME_USED && k <= 99; ++k) {
        std::snprintf(hdr.name, sizeof hdr.name, "%s %02u", date, k);
        r = udb_trk_put_hdr(UDB_TRK_PUT_HDR, &hdr, track);
    }
    if (r != UDB_OK)
        *track = kFltrNone;
    return r;
}

// The span to save, clipped to the held points: its ends and its number of slots; 0 for an
// empty log.
std::uint32_t span_of(const std::uint16_t *first, const std::uint16_t *last, std::uint8_t range,
                      std::uint16_t *a, std::uint16_t *b) {
    std::uint16_t tail = 0, newest = 0, count = 0;
    udb_trk_get_pnt(UDB_TRK_FIRST, UDB_ACTIVE_TRK, &tail, nullptr);
    udb_trk_get_pnt(UDB_TRK_LAST, UDB_ACTIVE_TRK, &newest, nullptr);
    udb_trk_get_hdr(UDB_TRK_COUNT, UDB_ACTIVE_TRK, &count);
    if (count == 0)
        return 0;
    std::uint32_t of = 0, ol = count - 1u;
    // The caller's two slots are read in this case alone. An end that is out of range or not held
    // falls back to that end of the log.
    if (range == 1) {
        // Distance from the oldest point, so that slots compare in log order across the wrap: with
        // tail 9990, slot 5 is at (5 + 10000 - 9990) % 10000 = 15.
        const auto off = [&](std::uint16_t s) { return (s + kFltrSlots - tail) % kFltrSlots; };
        of = *first < kFltrSlots && off(*first) < count ? off(*first) : 0u;
        ol = *last < kFltrSlots && off(*last) < count ? off(*last) : count - 1u;
        if (of > ol)
            std::swap(of, ol);
    }
    *a = static_cast<std::uint16_t>((tail + of) % kFltrSlots);
    *b = static_cast<std::uint16_t>((tail + ol) % kFltrSlots);
    (void)newest;
    return ol - of + 1;
}

std::uint8_t copy_points(std::uint8_t track, const std::vector<std::uint8_t> &keep,
                         std::uint16_t kept, bool *held) {
    std::uint16_t cursor = 0;
    std::uint8_t r = udb_trk_get_pnt(UDB_TRK_FIRST, UDB_ACTIVE_TRK, &cursor, nullptr);
    if (r != UDB_OK)
        return r;
    if ((r = udb_trk_append(UDB_TRK_BEGIN, track, nullptr)) != UDB_OK)
        return r;
    for (std::uint16_t done = 0; done < kept; ++done) {
        for (std::uint16_t guard = 0; !(keep[cursor / 8] >> (cursor % 8) & 1); ++guard) {
            if (guard >= kFltrSlots)
                return 0;
            cursor = fltr_next(cursor);
        }
        udb_trk_pnt_rec p{};
        // Nothing else in the loop moves the cursor past the point just read; the copy relies on
        // this call to advance it.
        if ((r = udb_trk_get_pnt(UDB_TRK_NEXT, UDB_ACTIVE_TRK, &cursor, &p)) != UDB_OK ||
            (r = udb_trk_append(UDB_TRK_ADD, track, &p)) != UDB_OK) {
            udb_trk_append(UDB_TRK_COMMIT, track, nullptr);
            return r;
        }
        // Two points are in, so other saves may go on while the rest is copied. Clearing *held
        // keeps trk_fltr_save() from giving the lock twice.
        if (done == 1 && *held) {
            tsk_sem_give(&g_sem);
            *held = false;
        }
    }
    return udb_trk_append(UDB_TRK_COMMIT, track, nullptr);
}

} // namespace

void trk_fltr_init() {
    // A second trk_init keeps the lock that exists.
    if (g_sem.lock == nullptr)
        tsk_sem_create(&g_sem);
}

std::uint8_t trk_fltr_save(const std::uint16_t *first, const std::uint16_t *last,
                           std::uint8_t range, std::uint8_t *track) {
    *track = kFltrNone;
    // The slot numbers worked out below must stay valid until the copy ends, so nothing may be
    // appended meanwhile. Each return path has to resume.
    trk_suspend();
    std::vector<std::uint8_t> keep(kFltrSlots / 8, 0);
    std::uint16_t a = 0, b = 0;
    const std::uint32_t n = span_of(first, last, range, &a, &b);
    if (n == 0) {
        trk_resume();
        return UDB_TRK_EMPTY;
    }
    // The long computation runs before the lock is taken, since it touches no saved track.
    const std::uint16_t kept = reduce(a, b, n, keep);
    bool held = g_sem.lock != nullptr && tsk_sem_take(&g_sem) != 0;
    std::uint8_t made = kFltrNone;
    std::uint8_t r = create_track(&made);
    if (r == UDB_OK) {
        r = copy_points(made, keep, kept, &held);
        if (r == UDB_OK) {
            *track = made;
        } else {
            err_log("Track filter: copying the points failed (%u), track dropped\r\n", r);
            udb_trk_delete(made);
        }
    }
    if (held)
        tsk_sem_give(&g_sem);
    trk_resume();
    return r;
}
