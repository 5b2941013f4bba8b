// User waypoints: up to 1000 packed 87-byte records of tag 0x1042, one per slot, with an index of
// the held slots in name order. The index's tail holds the free slot numbers, so that the slot
// freed last is the one handed out next.

#include "UDB/udb.h"
#include "UDB/udb_int.h"

#include "NVM/nvm.h"
#include "TSK/tsk.h"
#include "UTL/utl_le.h"
#include "UTL/utl_str.h"
#include "VPM/vpm.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// The record is packed without gaps: position in bytes 0-7, symbol, altitude and slot number from
// byte 8 up to bit 2 of byte 12, then the texts. The name ends in bit 2 of byte 36 (12 + 24) and
// the comment in bit 2 of byte 86 (36 + 50), which makes 87 bytes.
constexpr std::uint32_t kUdbWptRecSize = 87;
constexpr unsigned kNameLen = 24;
constexpr unsigned kCommentLen = 50;
constexpr unsigned kUdbWptNameByte = 12; // the name starts at bit 3 of byte 12
constexpr unsigned kCommentByte = 36;    // the comment at bit 3 of byte 36
// Symbols run from 0 to 87, so a set of them with one bit each fills exactly 11 bytes.
constexpr std::uint16_t kSymbolCount = 88;
constexpr std::uint16_t kDefaultSymbol = 85;
// The two highest values of the 17-bit altitude field are set aside; real altitudes use codes up
// to 0x1FFFD.
constexpr std::uint32_t kAltMissing = 0x1FFFF;
constexpr std::uint32_t kAltMarker = 0x1FFFE;
constexpr float kUdbWptMissing = 1e25f;
constexpr float kUdbWptMarker = 9.9e24f;
constexpr const char *kReserved[2] = {"MAP", "MOB"};

constexpr vpm_evt_code kEvtAdded = 109;
constexpr vpm_evt_code kUdbWptEvtChanged = 110;
constexpr vpm_evt_code kEvtDeleted = 111;

using Image = std::uint8_t[kUdbWptRecSize];

// Rules that hold between calls: ref[s] is non-null exactly for the held slots, order[0..count)
// lists those slots by name, and order[count..] lists the free ones, so order is a permutation of
// all slot numbers. The members are touched only with sem held.
struct UdbWptStore {
    tsk_sem sem;
    nvm_chunk_ref ref[UDB_WPT_MAX];
    Image img[UDB_WPT_MAX];               // the stored bytes of each held slot
    char name[UDB_WPT_MAX][kNameLen + 1]; // their names, unpacked, for the name order
    std::uint16_t order[UDB_WPT_MAX];
    std::uint32_t count;
    // Set by store_rec when a replaced record's bytes differ, and never cleared there. A caller
    // that wants to know clears it under the same hold before it writes.
    bool changed;
};
UdbWptStore udb_wpt_g;

// The store's lock for a scope. Before the store is started (and after the task layer let go of
// its locks) there is no lock and the store holds nothing: `ready` is false.
struct UdbWptHold : tsk_sem_hold {
    UdbWptHold() : tsk_sem_hold(&udb_wpt_g.sem) {}
};

// Case is ignored the way names always compared: upper-cased, then as signed 8-bit values, so
// that characters from 0x80 on sort before all others.
int name_cmp(const char *a, const char *b, std::size_t n) {
    return utl_str_name_cmp(a, b, n);
}

// The comparison ignores case, so "mob" is reserved as well.
bool reserved(const char *name) {
    for (const char *r : kReserved)
        if (name_cmp(name, r, kNameLen) == 0)
            return true;
    return false;
}

// A caller's text as a stored field holds it: cut to the field's length (logged), then for a
// name without its trailing blanks and underscores.
void field_text(const char *text, std::size_t max, bool is_name, char *out) {
    // Looking one character past the limit tells a text of exactly max characters from a longer
    // one without reading further. The buffer at out needs max + 1 bytes.
    const std::size_t len = ::strnlen(text, max + 1);
    if (len > max)
        err_log("User waypoint: %s longer than %u characters, cut\r\n",
                is_name ? "name" : "comment", static_cast<unsigned>(max));
    const std::size_t n = len > max ? max : len;
    std::memcpy(out, text, n);
    out[n] = 0;
    // Trimming follows the cut, so that blanks the cut leaves at the end go too.
    if (is_name)
        utl_str_trim_trail(out, 0);
}

// Texts sit at bit 3 of their first byte: character k has its low 5 bits in bits 3-7 of byte
// b + k and its high 3 bits in bits 0-2 of byte b + k + 1. Only the field's own bits are touched.
void put_text(std::uint8_t *rec, unsigned b, unsigned len, const char *text) {
    // The bits are cleared first because the loop below only ORs. The masks keep the neighbours:
    // the low 3 bits of the first byte and the high 5 bits of the last belong to other fields. For
    // example 'A' (0x41) puts 0x08 into byte b and 0x02 into byte b + 1.
    rec[b] &= 0x07;
    for (unsigned k = 1; k < len; ++k)
        rec[b + k] = 0;
    rec[b + len] &= 0xF8;
    for (unsigned k = 0; k < len && text[k] != 0; ++k) {
        const auto c = static_cast<std::uint8_t>(text[k]);
        rec[b + k] |= static_cast<std::uint8_t>(c << 3);
        rec[b + k + 1] |= static_cast<std::uint8_t>(c >> 5);
    }
}

// A text that fills its field has no stored terminator, so the loop also ends at len, and out
// needs len + 1 bytes.
void get_text(const std::uint8_t *rec, unsigned b, unsigned len, char *out) {
    unsigned k = 0;
    for (; k < len; ++k) {
        const auto c = static_cast<char>((rec[b + k] >> 3) | ((rec[b + k + 1] & 0x07) << 5));
        if (c == 0)
            break;
        out[k] = c;
    }
    out[k] = 0;
    // A 0x1F character ends the text on reading, though its bits and those after it stay in the
    // record.
    if (char *cut = std::strchr(out, 0x1F))
        *cut = 0;
}

// Missing and non-finite altitudes share one code; the marker value has its own and is matched by
// exact comparison.
std::uint32_t udb_wpt_alt_code(float a) {
    if (a == kUdbWptMissing || !std::isfinite(a))
        return kAltMissing;
    if (a == kUdbWptMarker)
        return kAltMarker;
    const auto shifted = static_cast<float>(static_cast<double>(a) + 1500.0);
    // One code step is about 0.24, counted from -1500, and the 0.5 rounds to the nearest step.
    // Altitude 0 gives 1500 * 4.16098 + 0.5 = 6241.98, so code 6241, which reads back as about
    // -0.11.
    const float f = shifted * 131071.0f * 3.1746033e-5f + 0.5f;
    // Clamped before the conversion: altitudes beyond the code's range are not convertible.
    if (!(f >= 0.0f))
        return 0;
    // The top is held one below the marker, so that a very high altitude does not read back as
    // marker or missing. The highest code stands for about 29999.5.
    if (f >= static_cast<float>(kAltMarker))
        return kAltMarker - 1;
    return static_cast<std::uint32_t>(f);
}

float udb_wpt_alt_value(std::uint32_t code) {
    if (code == kAltMissing)
        return kUdbWptMissing;
    if (code == kAltMarker)
        return kUdbWptMarker;
    return static_cast<float>(code) * 0.24032776f - 1500.0f;
}

// The little-endian word at bytes 8-11 has the symbol in bits 0-7, the altitude in bits 8-24 and
// the low 7 bits of the slot in bits 25-31.
std::uint32_t word8(const std::uint8_t *rec) {
    return utl_le_u32(rec + 8);
}

void put_symbol(std::uint8_t *rec, std::uint16_t symbol) {
    // An unknown symbol is replaced by the default rather than refused.
    rec[8] = static_cast<std::uint8_t>(symbol < kSymbolCount ? symbol : kDefaultSymbol);
}
void put_alt(std::uint8_t *rec, float a) {
    // The mask spares the symbol and slot bits that share the word, so the fields can be written
    // in either order.
    const std::uint32_t w = (word8(rec) & ~(0x1FFFFu << 8)) | (udb_wpt_alt_code(a) << 8);
    utl_le_put32(rec + 8, w);
}
void put_pos(std::uint8_t *rec, const utl_pos_sc &p) {
    utl_le_put32(rec, static_cast<std::uint32_t>(p.lat));
    utl_le_put32(rec + 4, static_cast<std::uint32_t>(p.lon));
}
void put_slot(std::uint8_t *rec, std::uint16_t slot) {
    // The 10-bit slot number is split over two places: slot 300 puts 44 into the top 7 bits of the
    // word and 2 into the low 3 bits of byte 12 (2 * 128 + 44). The rest of byte 12 is the start
    // of the name and must be kept.
    const std::uint32_t w =
        (word8(rec) & 0x01FFFFFFu) | (static_cast<std::uint32_t>(slot & 0x7F) << 25);
    utl_le_put32(rec + 8, w);
    rec[12] = static_cast<std::uint8_t>((rec[12] & 0xF8) | ((slot >> 7) & 0x07));
}

// The range is checked on reading too, since loaded records are copied as they are. Callers rely
// on a result below 88 to index the 11-byte symbol sets.
std::uint16_t rec_symbol(const std::uint8_t *rec) {
    return rec[8] < kSymbolCount ? rec[8] : kDefaultSymbol;
}
float rec_alt(const std::uint8_t *rec) {
    return udb_wpt_alt_value((word8(rec) >> 8) & 0x1FFFF);
}
utl_pos_sc rec_pos(const std::uint8_t *rec) {
    return {static_cast<std::int32_t>(utl_le_u32(rec)),
            static_cast<std::int32_t>(utl_le_u32(rec + 4))};
}
// Ten bits can yield up to 1023, so the result needs a range check before it indexes a slot array.
std::uint16_t rec_slot(const std::uint8_t *rec) {
    return static_cast<std::uint16_t>((word8(rec) >> 25) | ((rec[12] & 0x07) << 7));
}

// The whole record of a caller's waypoint (the slot bits left 0).
void pack(const udb_wpt_rec &w, std::uint8_t *rec) {
    // This also wipes the slot bits, so put_slot has to follow before the record is stored.
    std::memset(rec, 0, kUdbWptRecSize);
    put_pos(rec, w.pos);
    put_symbol(rec, w.symbol);
    put_alt(rec, w.altitude);
    char text[kCommentLen + 1];
    field_text(w.name, kNameLen, true, text);
    put_text(rec, kUdbWptNameByte, kNameLen, text);
    field_text(w.comment, kCommentLen, false, text);
    put_text(rec, kCommentByte, kCommentLen, text);
}

void unpack(const std::uint8_t *rec, udb_wpt_rec *w) {
    // The zero fill leaves no stale bytes behind the texts or in members that are not set below.
    std::memset(w, 0, sizeof *w);
    w->symbol = rec_symbol(rec);
    w->altitude = rec_alt(rec);
    w->pos = rec_pos(rec);
    get_text(rec, kUdbWptNameByte, kNameLen, w->name);
    get_text(rec, kCommentByte, kCommentLen, w->comment);
}

// ---------------------------------------------------------------------------------------------
// The name index (called with the semaphore held)

bool udb_wpt_held(std::uint16_t slot) {
    // The range test comes first, so any 16-bit slot number may be passed.
    return slot < UDB_WPT_MAX && udb_wpt_g.ref[slot] != nullptr;
}

bool udb_wpt_find_name(const char *key, std::size_t n, std::uint16_t *pos);

// Keeps room for each reserved name that is not stored yet. With 998 waypoints and neither "MAP"
// nor "MOB" among them the answer is 0, yet both can still be added.
unsigned free_count() {
    unsigned missing = 0;
    for (const char *r : kReserved) {
        std::uint16_t pos = 0;
        missing += udb_wpt_find_name(r, kNameLen, &pos) ? 0 : 1;
    }
    const unsigned used = udb_wpt_g.count + missing;
    // Loaded records may fill the room kept for the reserved names, so used can exceed the
    // maximum; the test prevents an unsigned wrap.
    return used >= UDB_WPT_MAX ? 0 : UDB_WPT_MAX - used;
}

// Lower bound of a name over n characters: the first position whose name is not smaller; true
// when that name equals the key.
bool udb_wpt_find_name(const char *key, std::size_t n, std::uint16_t *pos) {
    // An empty index is answered here because count - 1 below would wrap.
    if (udb_wpt_g.count == 0) {
        *pos = 0;
        return false;
    }
    std::uint32_t lo = 0, hi = udb_wpt_g.count - 1;
    while (hi > lo) {
        const std::uint32_t mid = (lo + hi) / 2;
        if (name_cmp(key, udb_wpt_g.name[udb_wpt_g.order[mid]], n) <= 0)
            hi = mid;
        else
            lo = mid + 1;
    }
    // The search ends on a held position even if every name is smaller, so one more comparison is
    // needed. With "A" and "C" held, the key "D" ends at position 1, compares greater and yields
    // position 2, the end of the held part.
    const int c = name_cmp(key, udb_wpt_g.name[udb_wpt_g.order[hi]], n);
    if (c <= 0) {
        *pos = static_cast<std::uint16_t>(hi);
        return c == 0;
    }
    *pos = static_cast<std::uint16_t>(hi + 1);
    return false;
}

// Inserts the first free slot number at a position of the name order; answers the slot.
std::uint16_t index_insert(std::uint16_t pos) {
    // The slot number is read first because the shift overwrites order[count]. With order 5, 2 |
    // 7, 9 and count 2, inserting at 1 gives 5, 7, 2 | 9. The caller makes sure that count is
    // below the maximum.
    const std::uint16_t s = udb_wpt_g.order[udb_wpt_g.count];
    std::memmove(&udb_wpt_g.order[pos + 1], &udb_wpt_g.order[pos],
                 (udb_wpt_g.count - pos) * sizeof udb_wpt_g.order[0]);
    udb_wpt_g.order[pos] = s;
    ++udb_wpt_g.count;
    return s;
}

// The removed slot becomes the first of the free tail, so an index_insert straight after it gets
// the same slot back; put relies on this when it renames. Removing position 0 of 5, 7, 2 | 9 gives
// 7, 2 | 5, 9.
void index_remove(std::uint16_t pos) {
    const std::uint16_t s = udb_wpt_g.order[pos];
    std::memmove(&udb_wpt_g.order[pos], &udb_wpt_g.order[pos + 1],
                 (udb_wpt_g.count - pos - 1) * sizeof udb_wpt_g.order[0]);
    --udb_wpt_g.count;
    udb_wpt_g.order[udb_wpt_g.count] = s;
}

// A linear scan over the held part, which needs no sorted names and therefore works in the middle
// of a rename. A free slot gives -1.
int udb_wpt_position_of(std::uint16_t slot) {
    for (std::uint32_t p = 0; p < udb_wpt_g.count; ++p)
        if (udb_wpt_g.order[p] == slot)
            return static_cast<int>(p);
    return -1;
}

// Stores a slot's record (new or replacing) and keeps the memory copies in step.
bool store_rec(std::uint16_t slot, const std::uint8_t *rec) {
    // The slot's present reference goes into the write and the resulting one comes back; it is
    // null for a new record. On refusal the memory copies stay as they were.
    nvm_chunk_ref ref = udb_wpt_g.ref[slot];
    const std::uint32_t rc = nvm_write(UDB_WPT_TAG, rec, kUdbWptRecSize, &ref);
    if (rc == NVM_REFUSED || ref == nullptr)
        return false;
    // The comparison must come before the image is overwritten. A new record does not count as
    // changed.
    if (udb_wpt_g.ref[slot] != nullptr &&
        std::memcmp(udb_wpt_g.img[slot], rec, kUdbWptRecSize) != 0)
        udb_wpt_g.changed = true;
    udb_wpt_g.ref[slot] = ref;
    std::memcpy(udb_wpt_g.img[slot], rec, kUdbWptRecSize);
    // The name is replaced here but order is not. After a rename the index is out of order until
    // the caller has moved the slot.
    get_text(rec, kUdbWptNameByte, kNameLen, udb_wpt_g.name[slot]);
    return true;
}

// Takes a position in the name order, not a slot. The slot is read first, as index_remove shifts
// the entries; the null reference then marks it as not held.
void drop(std::uint16_t pos) {
    const std::uint16_t s = udb_wpt_g.order[pos];
    index_remove(pos);
    nvm_delete(udb_wpt_g.ref[s]);
    udb_wpt_g.ref[s] = nullptr;
    udb_wpt_g.name[s][0] = 0;
}

// A new waypoint at its name's position: UDB_OK, or 0 when the tag store refuses it.
std::uint8_t add_new(std::uint8_t *rec, std::uint16_t pos, std::uint16_t *slot) {
    // A full store has no free tail, so order[count] would lie past the array.
    if (udb_wpt_g.count >= UDB_WPT_MAX)
        return UDB_FULL;
    // The free slot is only looked at here and taken by index_insert after the write, so a refused
    // write leaves the index untouched. The position must come from a search under the same hold.
    const std::uint16_t s = udb_wpt_g.order[udb_wpt_g.count];
    put_slot(rec, s);
    if (!store_rec(s, rec))
        return 0;
    index_insert(pos);
    *slot = s;
    return UDB_OK;
}

// The common write of a field (op 4, 5, 6, 8, 11) or the whole waypoint (op 3) into a held slot.
std::uint8_t put(std::uint8_t op, std::uint16_t s, const void *value) {
    if (!udb_wpt_held(s))
        return UDB_NO_WPT;
    Image rec;
    std::memcpy(rec, udb_wpt_g.img[s], kUdbWptRecSize);
    char text[kCommentLen + 1];
    switch (op) {
    case 3:
        pack(*static_cast<const udb_wpt_rec *>(value), rec);
        // pack has zeroed the slot bits, and without them the record would load into slot 0.
        put_slot(rec, s);
        break;
    case 4:
        field_text(static_cast<const char *>(value), kNameLen, true, text);
        put_text(rec, kUdbWptNameByte, kNameLen, text);
        break;
    case 5:
        put_pos(rec, *static_cast<const utl_pos_sc *>(value));
        break;
    case 6: {
        std::uint16_t symbol = 0;
        std::memcpy(&symbol, value, sizeof symbol);
        put_symbol(rec, symbol);
        break;
    }
    case 8: {
        float a = 0;
        std::memcpy(&a, value, sizeof a);
        put_alt(rec, a);
        break;
    }
    case 11:
        field_text(static_cast<const char *>(value), kCommentLen, false, text);
        put_text(rec, kCommentByte, kCommentLen, text);
        break;
    default:
        return 0;
    }
    char new_name[kNameLen + 1];
    // The name is read back from the packed record, so it is compared in the form the index holds:
    // cut, trimmed and ended at 0x1F.
    get_text(rec, kUdbWptNameByte, kNameLen, new_name);
    // A change of case alone is no rename: "Home" to "HOME" stores new bytes but keeps its
    // position.
    const bool renamed = name_cmp(new_name, udb_wpt_g.name[s], kNameLen) != 0;
    if (renamed) {
        // Another waypoint's name is refused also when the renamed one held "MAP" or "MOB":
        // two waypoints of one name would break the name order.
        std::uint16_t at = 0;
        if (udb_wpt_find_name(new_name, kNameLen, &at))
            return UDB_NAME_HELD;
        // Renaming "MAP" or "MOB" away means that room must be kept for that name again, which
        // takes one free place.
        if (reserved(udb_wpt_g.name[s]) && free_count() == 0)
            return UDB_FULL;
    }
    if (!store_rec(s, rec))
        return 0;
    if (renamed) {
        // The slot is looked up by number because its name in memory is already the new one and
        // the order is not sorted around it.
        const int p = udb_wpt_position_of(s);
        if (p < 0) {
            tsk_assert_warn(__FILE__, __LINE__);
            return UDB_OK;
        }
        // The entry must leave the index before the search, which needs sorted names. The slot
        // then heads the free tail, so the insert has to return the same number.
        index_remove(static_cast<std::uint16_t>(p));
        std::uint16_t at = 0;
        udb_wpt_find_name(udb_wpt_g.name[s], kNameLen, &at);
        if (index_insert(at) != s)
            tsk_assert_warn(__FILE__, __LINE__);
    }
    return UDB_OK;
}

struct Event {
    std::uint16_t wpt;
    std::uint8_t flags;
};

// Called without the store's semaphore held, so that a receiver can call back into the store.
void udb_wpt_raise(vpm_evt_code code, std::uint16_t slot) {
    const Event e{slot, 0};
    vpm_event_arg(code, &e);
}

// The XOR test asks whether all but the low 7 bits agree, which means the same 128-unit cell and
// not a distance: 0 and 127 match, 127 and 128 do not.
bool same_place(const utl_pos_sc &a, const utl_pos_sc &b) {
    return (static_cast<std::uint32_t>(a.lat) ^ static_cast<std::uint32_t>(b.lat)) < 128 &&
           (static_cast<std::uint32_t>(a.lon) ^ static_cast<std::uint32_t>(b.lon)) < 128;
}

// The merging add, with the active routes' use of the slots read before the semaphore.
std::uint8_t merge(const udb_wpt_rec &in, std::uint16_t *slot, bool *added, bool *changed) {
    const udb_used_set used = udb_arte_used_wpts();
    udb_wpt_rec w = in;
    char base[kNameLen + 1];
    field_text(in.name, kNameLen, true, base);
    std::snprintf(w.name, sizeof w.name, "%s", base);
    UdbWptHold hold;
    if (!hold.ready())
        return 0;
    udb_wpt_g.changed = false;
    // Each round tries one name. A free name is added; a held one is overwritten if no active
    // route uses its slot or the place is the same; otherwise the next number is tried.
    for (int n = 1;; ++n) {
        std::uint16_t pos = 0;
        if (!udb_wpt_find_name(w.name, kNameLen, &pos)) {
            // Reserved names skip this check because free_count already sets their room aside.
            if (!reserved(w.name) && free_count() == 0)
                return UDB_FULL;
            Image rec;
            pack(w, rec);
            const std::uint8_t rc = add_new(rec, pos, slot);
            *added = rc == UDB_OK;
            return rc;
        }
        const std::uint16_t s = udb_wpt_g.order[pos];
        const utl_pos_sc at = rec_pos(udb_wpt_g.img[s]);
        if (!used[s] || same_place(at, w.pos)) {
            if (used[s])
                w.pos = at; // a route's via stays where the route has it
            *slot = s;
            const std::uint8_t rc = put(3, s, &w);
            *changed = rc == UDB_OK && udb_wpt_g.changed;
            return rc;
        }
        // The number goes onto the bare name each time and not onto the previous attempt.
        std::snprintf(w.name, sizeof w.name, "%s", base);
        std::size_t end = std::strlen(w.name);
        if (n > static_cast<int>(UDB_WPT_MAX) ||
            !utl_str_add_num_sfx(w.name, &end, sizeof w.name, n))
            return 0;
    }
}

// Removes the waypoints of a symbol from the last name to the first; with `only_unused` those that
// no active route holds. The event for each is raised with the semaphore let go.
bool remove_matching(std::uint16_t symbol, bool only_unused) {
    const udb_used_set used = only_unused ? udb_arte_used_wpts() : udb_used_set{};
    bool kept = false;
    // Serves as a cursor: the scan starts below it, and the maximum is clipped to the count, so
    // the first pass begins at the last name.
    std::uint32_t next = UDB_WPT_MAX;
    for (;;) {
        std::uint16_t s = 0xFFFF;
        {
            UdbWptHold hold;
            if (!hold.ready())
                return kept;
            // The count may have shrunk while the semaphore was free. Dropping a position shifts
            // only the entries above it, so the scan goes on just below.
            std::uint32_t p = next < udb_wpt_g.count ? next : udb_wpt_g.count;
            while (p-- > 0) {
                const std::uint16_t c = udb_wpt_g.order[p];
                // Symbol 0xFFFF matches every waypoint.
                if (symbol != 0xFFFF && rec_symbol(udb_wpt_g.img[c]) != symbol)
                    continue;
                if (only_unused && used[c]) {
                    kept = true;
                    continue;
                }
                s = c;
                next = p;
                break;
            }
        }
        if (s == 0xFFFF)
            return kept;
        udb_wpt_raise(kEvtDeleted, s);
        if (only_unused)
            udb_arte_drop_wpt(s);
        UdbWptHold hold;
        if (!hold.ready())
            return kept;
        // Looked up again by slot, since the index may have changed between the two holds; -1
        // means that the waypoint is already gone.
        const int p = udb_wpt_position_of(s);
        if (p >= 0)
            drop(static_cast<std::uint16_t>(p));
    }
}

} // namespace

// The semaphore is created once; a repeated call only reloads the records.
void udb_wpt_init() {
    if (udb_wpt_g.sem.lock == nullptr)
        tsk_sem_create(&udb_wpt_g.sem);
    udb_wpt_load();
}

void udb_wpt_load() {
    UdbWptHold hold;
    if (!hold.ready())
        return;
    std::memset(udb_wpt_g.ref, 0, sizeof udb_wpt_g.ref);
    udb_wpt_g.count = 0;
    // Rejected records are collected and deleted after the walk, because each nvm_get is handed
    // the previous reference to go on from.
    std::vector<nvm_chunk_ref> bad;
    nvm_chunk_ref ref = nullptr;
    for (std::uint32_t size = nvm_get(UDB_WPT_TAG, &ref); size != NVM_NONE && ref != nullptr;
         size = nvm_get(UDB_WPT_TAG, &ref)) {
        const auto *rec = static_cast<const std::uint8_t *>(ref);
        // A record of the wrong size gets an impossible slot number without being read, and the
        // next test rejects it.
        const std::uint16_t s = size == kUdbWptRecSize ? rec_slot(rec) : 0xFFFF;
        // Of two records with the same slot the first one met is kept.
        if (s >= UDB_WPT_MAX || udb_wpt_g.count >= UDB_WPT_MAX || udb_wpt_g.ref[s] != nullptr) {
            bad.push_back(ref);
            continue;
        }
        udb_wpt_g.ref[s] = ref;
        std::memcpy(udb_wpt_g.img[s], rec, kUdbWptRecSize);
        get_text(rec, kUdbWptNameByte, kNameLen, udb_wpt_g.name[s]);
        std::uint16_t pos = 0;
        udb_wpt_find_name(udb_wpt_g.name[s], kNameLen, &pos);
        // index_insert cannot be used here, because it takes its slot from the free tail, which is
        // built only after the walk.
        std::memmove(&udb_wpt_g.order[pos + 1], &udb_wpt_g.order[pos],
                     (udb_wpt_g.count - pos) * sizeof udb_wpt_g.order[0]);
        udb_wpt_g.order[pos] = s;
        ++udb_wpt_g.count;
    }
    for (nvm_chunk_ref r : bad)
        nvm_delete(r);
    if (!bad.empty())
        err_log("User waypoints: %u damaged records dropped (wrong size, bad or taken slot, or "
                "more than 1000)\r\n",
                static_cast<unsigned>(bad.size()));
    // Free slots are appended in ascending order, so after a load the lowest free slot is handed
    // out first.
    std::uint32_t f = udb_wpt_g.count;
    for (std::uint16_t s = 0; s < UDB_WPT_MAX; ++s)
        if (udb_wpt_g.ref[s] == nullptr) {
            udb_wpt_g.name[s][0] = 0;
            udb_wpt_g.order[f++] = s;
        }
}

std::uint16_t udb_wpt_count() {
    UdbWptHold hold;
    if (!hold.ready())
        return 0;
    return static_cast<std::uint16_t>(udb_wpt_g.count);
}

// This is the room for ordinary names; places kept for missing reserved names are not counted.
std::uint16_t udb_wpt_free_count() {
    UdbWptHold hold;
    if (!hold.ready())
        return 0;
    return static_cast<std::uint16_t>(free_count());
}

std::uint16_t udb_wpt_by_order(std::uint16_t order) {
    UdbWptHold hold;
    if (!hold.ready())
        return 0xFFFF;
    return order < udb_wpt_g.count ? udb_wpt_g.order[order] : 0xFFFF;
}

bool udb_wpt_next(std::uint16_t *slot) {
    UdbWptHold hold;
    if (!hold.ready())
        return false;
    // Walks by slot number, not by name: 0xFFFF starts at slot 0, and at the end *slot is left
    // unchanged. Each call takes the lock anew, so the caller may delete between calls.
    for (unsigned s = *slot == 0xFFFF ? 0u : *slot + 1u; s < UDB_WPT_MAX; ++s)
        if (udb_wpt_g.ref[s] != nullptr) {
            *slot = static_cast<std::uint16_t>(s);
            return true;
        }
    return false;
}

// The request decides what out must point to: a whole udb_wpt_rec for 18, at least 25 bytes for
// the name (22), at least 51 for the comment (26). An unknown request answers 0 and writes
// nothing.
std::uint8_t udb_wpt_get(std::uint8_t request, std::uint16_t slot, void *out) {
    UdbWptHold hold;
    if (!hold.ready())
        return UDB_NO_WPT;
    if (!udb_wpt_held(slot))
        return UDB_NO_WPT;
    const std::uint8_t *rec = udb_wpt_g.img[slot];
    switch (request) {
    case 17:
        *static_cast<std::uint8_t *>(out) = 0;
        break;
    case 18:
        unpack(rec, static_cast<udb_wpt_rec *>(out));
        break;
    case 19: {
        const float a = rec_alt(rec);
        std::memcpy(out, &a, sizeof a);
        break;
    }
    case 22:
        get_text(rec, kUdbWptNameByte, kNameLen, static_cast<char *>(out));
        break;
    case 23: {
        const utl_pos_sc p = rec_pos(rec);
        std::memcpy(out, &p, sizeof p);
        break;
    }
    case 24: {
        const std::uint16_t symbol = rec_symbol(rec);
        std::memcpy(out, &symbol, sizeof symbol);
        break;
    }
    case 26:
        get_text(rec, kCommentByte, kCommentLen, static_cast<char *>(out));
        break;
    case 27:
        *static_cast<std::uint8_t *>(out) = 3;
        break;
    default:
        return 0;
    }
    return UDB_OK;
}

std::uint8_t udb_wpt_add(std::uint8_t op, const udb_wpt_rec *wpt, std::uint16_t *slot) {
    *slot = 0xFFFF;
    // Op 0 adds under the given name or refuses; op 1 merges with what is held.
    if (op > 1 || !nvm_can_write())
        return 0;
    bool added = false, changed = false;
    std::uint8_t rc = 0;
    if (op == 1) {
        rc = merge(*wpt, slot, &added, &changed);
    } else {
        Image rec;
        pack(*wpt, rec);
        char name[kNameLen + 1];
        // The search uses the name as it will be stored, so "CAMP " finds a held "CAMP".
        get_text(rec, kUdbWptNameByte, kNameLen, name);
        UdbWptHold hold;
        if (!hold.ready())
            return 0;
        udb_wpt_g.changed = false;
        std::uint16_t pos = 0;
        if (udb_wpt_find_name(name, kNameLen, &pos)) {
            *slot = udb_wpt_g.order[pos];
            // On refusal *slot already names the holder. A reserved name is overwritten in place
            // instead.
            if (!reserved(name))
                return UDB_NAME_HELD;
            rc = put(3, *slot, wpt);
            changed = rc == UDB_OK && udb_wpt_g.changed;
        } else if (!reserved(name) && free_count() == 0) {
            return UDB_FULL;
        } else {
            rc = add_new(rec, pos, slot);
            added = rc == UDB_OK;
        }
    }
    // Both events wait until the holds above have ended. Rewriting identical bytes raises none.
    if (changed)
        udb_wpt_raise(kUdbWptEvtChanged, *slot);
    if (added)
        udb_wpt_raise(kEvtAdded, *slot);
    return rc;
}

std::uint8_t udb_wpt_update(std::uint8_t op, std::uint16_t slot, const void *value) {
    if (!nvm_can_write())
        return 0;
    std::uint8_t rc = 0;
    bool changed = false;
    {
        // The inner scope ends the hold before the event is raised.
        UdbWptHold hold;
        if (!hold.ready())
            return 0;
        udb_wpt_g.changed = false;
        rc = put(op, slot, value);
        changed = rc == UDB_OK && udb_wpt_g.changed;
    }
    if (changed)
        udb_wpt_raise(kUdbWptEvtChanged, slot);
    return rc;
}

void udb_wpt_delete(std::uint16_t slot) {
    // The event and the route clean-up come before the record is dropped, so the slot's data can
    // still be read during them.
    udb_wpt_raise(kEvtDeleted, slot);
    udb_arte_drop_wpt(slot);
    UdbWptHold hold;
    if (!hold.ready())
        return;
    const int p = udb_wpt_position_of(slot);
    if (p >= 0)
        drop(static_cast<std::uint16_t>(p));
}

void udb_wpt_delete_all(std::uint16_t symbol) {
    // The routes are cleared in one call beforehand, so remove_matching is told not to look at
    // their use.
    udb_arte_drop_user_wpts(symbol);
    remove_matching(symbol, false);
}

// Answers 1 when at least one matching waypoint stayed because an active route uses it.
std::uint8_t udb_wpt_delete_unused(std::uint16_t symbol) {
    return remove_matching(symbol, true) ? 1 : 0;
}

std::uint8_t udb_wpt_next_name(std::uint8_t op, const char *text, std::uint16_t *order) {
    if (op == UDB_NAME_FIND) {
        char name[kNameLen + 1];
        field_text(text, kNameLen, true, name);
        UdbWptHold hold;
        if (!hold.ready())
            return UDB_NOT_FOUND;
        std::uint16_t pos = 0;
        if (udb_wpt_find_name(name, kNameLen, &pos)) {
            *order = pos;
            return UDB_OK;
        }
        *order = 0xFFFF;
        return UDB_NOT_FOUND;
    }
    if (op != UDB_NAME_PREFIX)
        return 0;
    const std::size_t n = std::strlen(text);
    UdbWptHold hold;
    if (!hold.ready())
        return UDB_NOT_FOUND;
    // Names with a common prefix are neighbours in the order, so a step of one and a test are
    // enough. With "CAB", "CAMP" and "DOG" held, the prefix "CA" gives positions 0 and 1, then
    // UDB_NOT_FOUND at 2.
    if (*order != 0xFFFF && *order < udb_wpt_g.count) {
        if (*order + 1u >= udb_wpt_g.count)
            return UDB_NOT_FOUND;
        ++*order;
        return name_cmp(text, udb_wpt_g.name[udb_wpt_g.order[*order]], n) == 0 ? UDB_OK
                                                                               : UDB_NOT_FOUND;
    }
    // An order of 0xFFFF or past the end starts a new search for the first match. On a miss *order
    // receives the position where the prefix would sort.
    return udb_wpt_find_name(text, n, order) ? UDB_OK : UDB_NOT_FOUND;
}

bool udb_wpt_name_reserved(const char *text) {
    char name[kNameLen + 1];
    std::snprintf(name, sizeof name, "%s", text);
    return reserved(name);
}

bool udb_wpt_smbl_valid(std::uint16_t symbol) {
    return symbol < kSymbolCount;
}

// Adds to the caller's set and counts only the bits that were new, so the set must be initialised
// beforehand. Symbol 85 is bit 5 of byte 10.
std::uint16_t udb_wpt_smbl_used(std::uint8_t set[11]) {
    UdbWptHold hold;
    if (!hold.ready())
        return 0;
    std::uint16_t added = 0;
    for (std::uint32_t p = 0; p < udb_wpt_g.count; ++p) {
        const std::uint16_t n = rec_symbol(udb_wpt_g.img[udb_wpt_g.order[p]]);
        const auto bit = static_cast<std::uint8_t>(1u << (n % 8));
        if (!(set[n / 8] & bit)) {
            set[n / 8] |= bit;
            ++added;
        }
    }
    return added;
}

// The ids come out in ascending order, and the array must have room for 88 of them in the worst
// case.
std::uint16_t udb_wpt_smbl_list(const std::uint8_t set[11], std::uint16_t *ids) {
    std::uint16_t n = 0;
    for (std::uint16_t k = 0; k < kSymbolCount; ++k)
        if (set[k / 8] & (1u << (k % 8)))
            ids[n++] = k;
    return n;
}

// Copies under a single hold, so the entries form one consistent state in name order. Entries past
// the returned count are not written.
std::uint32_t udb_wpt_snapshot(udb_wpt_place (&out)[UDB_WPT_MAX]) {
    UdbWptHold hold;
    if (!hold.ready())
        return 0;
    for (std::uint32_t p = 0; p < udb_wpt_g.count; ++p) {
        const std::uint16_t s = udb_wpt_g.order[p];
        out[p] = {s, rec_symbol(udb_wpt_g.img[s]), rec_pos(udb_wpt_g.img[s])};
    }
    return udb_wpt_g.count;
}
