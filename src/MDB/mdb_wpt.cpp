// The map-object reference table: up to 4095 saved map objects, one chunk of tag 4124 per slot,
// each with its key, position, map type and texts so that it can be shown when its map is gone.

#include "MDB/mdb_int.h"
#include "MDB/mdb_obj.h"
#include "MDB/mdb_smbl.h"
#include "NVM/nvm.h"
#include "TSK/tsk.h"
#include "UTL/utl.h"
#include "UTL/utl_str.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

// Records share this one tag, so the slot number is stored in the record itself, at offset 24.
// mdb_wpt_load reads it from there to put each chunk back in its slot.
constexpr nvm_tag_id kTag = 4124;
// The header is a 16-byte packed key, latitude at 16, longitude at 20 and the slot at 24. The
// longest form, an intersection, adds two texts of 50 bytes and a NUL each: 26 + 51 + 51 = 128,
// which is kMaxRec. Changing one of these numbers means changing the others.
constexpr unsigned kMdbWptHdr = 26, kMaxRec = 128, kText = 50;
constexpr std::uint32_t kNameFlags = 0xC4C;

// What names an object in the index: its type and the leading bytes of its key that tell
// objects apart (the rest zero).
using IndexKey = std::array<std::uint8_t, 17>;
// Hashes the raw bytes, so two keys meet only if the unused tail is zeroed in both; index_key sees
// to that.
struct IndexKeyHash {
    std::size_t operator()(const IndexKey &k) const {
        return std::hash<std::string_view>{}(
            std::string_view(reinterpret_cast<const char *>(k.data()), k.size()));
    }
};

// The state shared by the functions below, used under Lock. slot, by_key and free_from describe
// the same records and have to change together.
struct Table {
    tsk_sem sem{};
    // References into the store, null for a free slot. Record bytes are read straight through
    // them.
    std::array<nvm_chunk_ref, MDB_WPT_SLOTS> slot{};
    // The chunk a slot's record was deleted from, or null. The store keeps a deleted chunk's
    // entry until it is loaded again: a record added to the slot later is written through it,
    // which restores that chunk, so that records added and deleted again and again do not pile
    // up entries in the store.
    std::array<nvm_chunk_ref, MDB_WPT_SLOTS> gone{};
    // The used slots of each stored key, in slot order (one, unless an old store holds the same
    // object twice), so that a route's vias are looked up without reading every slot.
    std::unordered_map<IndexKey, std::vector<std::uint16_t>, IndexKeyHash> by_key;
    // No slot below this one is free.
    unsigned free_from = 0;
};
// Allocated at first use and not destroyed at exit, so a late caller still finds the table.
Table &tbl() {
    static auto *t = new Table;
    return *t;
}

// The semaphore, made at first use when the table was not initialised since the task layer
// started (then the table is empty).
void ensure_sem() {
    // The semaphore cannot guard its own creation, so a plain mutex does; two first callers would
    // otherwise both create it.
    static std::mutex m;
    std::lock_guard<std::mutex> lk(m);
    // A null lock means the semaphore does not exist yet. References left from before are dropped
    // first, as they may no longer point at anything.
    if (!tbl().sem.lock) {
        tbl().slot.fill(nullptr);
        tbl().gone.fill(nullptr);
        tbl().by_key.clear();
        tbl().free_from = 0;
        tsk_sem_create(&tbl().sem);
    }
}

// Holds the table for one scope, so that early returns give the semaphore back too. Copying is
// disabled because a copy would give it twice.
struct Lock {
    Lock() {
        ensure_sem();
        tsk_sem_take(&tbl().sem);
    }
    ~Lock() { tsk_sem_give(&tbl().sem); }
    Lock(const Lock &) = delete;
    Lock &operator=(const Lock &) = delete;
};

enum class Form { Point, Address, Isect, Road, Other };
// Chooses the layout of the bytes after the header. Writers (build, mdb_wpt_obj) and readers
// (unpack, name_of) all switch on this result, so moving a type to another form changes how its
// stored records are read.
Form form_of(std::uint8_t type) {
    switch (type) {
    case 3:
    case 4:
    case 5:
    case 8:
    case 13:
    case 18:
    case 20:
    case 32:
        return Form::Point;
    case 1:
        return Form::Address;
    case 15:
        return Form::Isect;
    case 31:
    case 33:
        return Form::Road;
    default:
        return Form::Other;
    }
}

// A stored record read whole (its texts end at the chunk's end at the latest).
struct Rec {
    // One byte longer than the largest record, which leaves room for the NUL that read_rec puts
    // after it. The zero fill makes fields missing from a short record read as 0.
    std::array<std::uint8_t, kMaxRec + 1> b{};
    unsigned size = 0;
    mdb_obj_key key{};
    std::int32_t lat() const { return static_cast<std::int32_t>(utl_le_u32(b.data() + 16)); }
    std::int32_t lon() const { return static_cast<std::int32_t>(utl_le_u32(b.data() + 20)); }
    // Returns the text at an offset, ending at its NUL or at the record's end. An offset past the
    // end gives an empty text, so callers need not check for short records.
    std::string text(unsigned at) const {
        if (at >= size)
            return {};
        const auto *p = reinterpret_cast<const char *>(b.data() + at);
        return std::string(p, strnlen(p, size - at));
    }
};

bool read_rec(nvm_chunk_ref ref, Rec *r) {
    if (!ref)
        return false;
    // The copy below relies on this size being at most kMaxRec.
    r->size = nvm_size(ref, kMaxRec);
    // Without a whole header there is no key, position or slot to read, so the record is refused.
    if (r->size < kMdbWptHdr)
        return false;
    std::memcpy(r->b.data(), ref, r->size);
    r->b[r->size] = 0;
    mdb_obj_key_unpack(r->b.data(), &r->key);
    return true;
}

// The range is tested before the array is read, so callers may pass a slot number they have not
// checked.
bool used(unsigned s) {
    return s < MDB_WPT_SLOTS && tbl().slot[s] != nullptr;
}

IndexKey index_key(const mdb_obj_key &key) {
    std::uint8_t packed[16];
    mdb_obj_key_pack(key, packed);
    IndexKey out{};
    out[0] = key.type;
    // Copies just the bytes that count when keys of this type are compared. The rest stay zero, so
    // keys that differ only in the other bytes land on the same index entry.
    std::memcpy(out.data() + 1, packed, mdb_obj_key_cmp_len(key.type));
    return out;
}

// The key of the record in slot s, when the slot holds one.
bool slot_key(unsigned s, mdb_obj_key *key) {
    if (!used(s) || nvm_size(tbl().slot[s], kMaxRec) < kMdbWptHdr)
        return false;
    mdb_obj_key_unpack(static_cast<const std::uint8_t *>(tbl().slot[s]), key);
    return true;
}

// Reads the key from the slot's chunk, so tbl().slot[s] must be set before the call; an empty slot
// adds nothing.
void index_add(unsigned s) {
    mdb_obj_key k{};
    if (!slot_key(s, &k))
        return;
    auto &slots = tbl().by_key[index_key(k)];
    // Inserting at the upper bound keeps the list ascending, which lets find_key return the lowest
    // slot first.
    slots.insert(std::upper_bound(slots.begin(), slots.end(), s), static_cast<std::uint16_t>(s));
}

// Takes the key from the chunk as well, so it has to run while the slot still refers to its
// record.
void index_remove(unsigned s) {
    mdb_obj_key k{};
    if (!slot_key(s, &k))
        return;
    const auto it = tbl().by_key.find(index_key(k));
    if (it == tbl().by_key.end())
        return;
    std::erase(it->second, static_cast<std::uint16_t>(s));
    // Empty lists are removed, or the map would keep an entry for every object ever deleted.
    if (it->second.empty())
        tbl().by_key.erase(it);
}

// The slot holding the same object, or MDB_WPT_NONE: the lowest of the slots the index gives
// whose record still holds the key.
std::uint16_t find_key(const mdb_obj_key &key) {
    const auto it = tbl().by_key.find(index_key(key));
    if (it == tbl().by_key.end())
        return MDB_WPT_NONE;
    for (const std::uint16_t s : it->second) {
        mdb_obj_key k{};
        if (slot_key(s, &k) && k.type == key.type && mdb_obj_key_same(k, key))
            return s;
    }
    return MDB_WPT_NONE;
}

// Appends at most 50 bytes and a NUL. The cut keeps a two-text record within kMaxRec, and the NUL
// is how a reader finds where the second text starts.
void put_text(std::string &rec, const std::string &t) {
    rec += t.substr(0, kText);
    rec += '\0';
}

std::string cut(const std::string &s, std::size_t n) {
    return s.substr(0, n);
}

// A text request of the map path.
struct TextReq {
    char buf[MDB_WPT_TEXT]{};
    mdb_attr_size size{MDB_WPT_TEXT, 0, kNameFlags, 0};
    std::string str() {
        // Forces an end on the buffer before it is read as a C string, even if the answer filled
        // it completely.
        buf[MDB_WPT_TEXT - 1] = '\0';
        return buf;
    }
};

bool all_digits(const char *s) {
    if (!*s)
        return false;
    for (; *s; ++s)
        if (*s < '0' || *s > '9')
            return false;
    return true;
}

// Address: the 24-bit number and the street; a number that is not kept as a number leads the
// street text. Add keeps an all-digit number; update one that prints back the same.
void address_part(std::string &rec, const std::string &number, const std::string &street,
                  bool by_add) {
    std::uint32_t n = 0;
    bool stored = false;
    if (by_add) {
        // Eight digits cannot overflow the conversion; the 24-bit limit of 16777215 is then tested
        // on the value. A number "0" fails that test and goes into the text.
        if (all_digits(number.c_str()) && number.size() <= 8) {
            n = static_cast<std::uint32_t>(std::strtoul(number.c_str(), nullptr, 10));
            stored = n > 0 && n <= 0xFFFFFF;
        }
    } else if (!number.empty()) {
        const long v = std::strtol(number.c_str(), nullptr, 10);
        // Printing the value back finds whatever the conversion would lose. "12" is kept as a
        // number, while "12A" and "012" both print back differently and lead the street text
        // instead.
        stored = v > 0 && v <= 0xFFFFFF && std::to_string(v) == number;
        n = stored ? static_cast<std::uint32_t>(v) : 0;
    }
    std::string text = street;
    if (!stored) {
        // A stored 0 tells the readers that the number, if there is one, is part of the text. For
        // "12A" and "Main St" the text becomes "12A Main St", cut to 50 bytes by put_text.
        n = 0;
        if (!number.empty())
            text = cut(number, kText) + " " + street;
    }
    // Low byte first, as mdb_le24 reads it: 1234 (0x0004D2) is stored as D2 04 00.
    rec.push_back(static_cast<char>(n & 0xFF));
    rec.push_back(static_cast<char>(n >> 8 & 0xFF));
    rec.push_back(static_cast<char>(n >> 16 & 0xFF));
    put_text(rec, text);
}

std::string mdb_wpt_header(const mdb_obj_key &key, std::int32_t lat, std::int32_t lon,
                           unsigned slot) {
    // Lays out the common 26 bytes. The slot written here must be the one the record is kept in,
    // because loading trusts it.
    std::uint8_t h[kMdbWptHdr];
    mdb_obj_key_pack(key, h);
    utl_le_put32(h + 16, static_cast<std::uint32_t>(lat));
    utl_le_put32(h + 20, static_cast<std::uint32_t>(lon));
    utl_le_put16(h + 24, static_cast<std::uint16_t>(slot));
    return std::string(reinterpret_cast<char *>(h), kMdbWptHdr);
}

void unsupported(std::uint8_t type) {
    err_log("MDB: map object of type %u cannot be kept\r\n", type);
    tsk_assert_warn(__FILE__, __LINE__);
}

std::int32_t word(const std::uint8_t *p) {
    return static_cast<std::int32_t>(utl_le_u32(p));
}

// Builds the record of a live object; false for a type that is not kept.
bool build(const mdb_obj_key &key, unsigned slot, std::string *out) {
    // Starts as zeros, which stand as the position if the query does not fill it in.
    std::uint8_t pos[8] = {};
    mdb_attr_size possize{8, 0, 0, 0};
    switch (form_of(key.type)) {
    case Form::Point: {
        TextReq name;
        std::uint16_t map_type = 0;
        std::uint8_t subtype = 0;
        mdb_attr_size s2{2, 0, 0, 0}, s1{1, 0, 0, 0};
        mdb_attr_req req[4] = {{24, &possize, pos},
                               {89, &name.size, name.buf},
                               {92, &s2, &map_type},
                               {90, &s1, &subtype}};
        mdb_obj_get_attr(&key, 4, req);
        // 0xFFFF is taken as no map type and stored as 0; otherwise its low 11 bits would be
        // packed as if they were a type.
        if (map_type == 0xFFFF)
            map_type = 0;
        // Likewise 255 becomes 0, since masking it to five bits would store subtype 31.
        if (subtype > 254)
            subtype = 0;
        *out = mdb_wpt_header(key, word(pos), word(pos + 4), slot);
        out->push_back(static_cast<char>(map_type & 0xFF));
        // Bits 8 to 10 of the map type share this byte with the 5-bit subtype. Map type 0x205 with
        // subtype 3 is stored as 05 43, and unpack turns that back into 0x205 and 3.
        out->push_back(static_cast<char>((subtype & 0x1F) | ((map_type >> 8) & 7) << 5));
        put_text(*out, name.str());
        break;
    }
    case Form::Address: {
        TextReq street, number;
        // The house number is asked for without the name flags that TextReq sets by default.
        number.size.options = 0;
        mdb_attr_req req[3] = {
            {24, &possize, pos}, {108, &street.size, street.buf}, {102, &number.size, number.buf}};
        mdb_obj_get_attr(&key, 3, req);
        *out = mdb_wpt_header(key, word(pos), word(pos + 4), slot);
        address_part(*out, number.str(), street.str(), true);
        break;
    }
    case Form::Isect: {
        TextReq a, b;
        // The same attribute is requested twice; the order of the requests tells the first street
        // from the second.
        mdb_attr_req req[3] = {{24, &possize, pos}, {106, &a.size, a.buf}, {106, &b.size, b.buf}};
        mdb_obj_get_attr(&key, 3, req);
        *out = mdb_wpt_header(key, word(pos), word(pos + 4), slot);
        put_text(*out, a.str());
        put_text(*out, b.str());
        break;
    }
    case Form::Road:
        *out = mdb_wpt_header(key, 0, 0, slot);
        // Three bytes of value, one of position code and the NUL of an empty text, the layout
        // unpack reads from offset 26. A road is added without asking the map for anything;
        // mdb_wpt_obj can fill these in later.
        out->append(5, '\0');
        break;
    case Form::Other:
        unsupported(key.type);
        return false;
    }
    return true;
}

// The record's description block: false (reported) for a type that is not kept.
bool unpack(const Rec &r, mdb_wpt_desc *d) {
    // Clears the whole block first, so fields that a form does not have read as 0 or as empty
    // texts.
    std::memset(static_cast<void *>(d), 0, sizeof *d);
    d->value = 0xFFFFFFFF;
    d->lat = r.lat();
    d->lon = r.lon();
    auto copy = [](char *dst, const std::string &s) {
        std::snprintf(dst, MDB_WPT_TEXT, "%.50s", s.c_str());
    };
    switch (form_of(r.key.type)) {
    case Form::Point:
        // A record that ends before the two type bytes still gives its position, so this counts as
        // success.
        if (r.size < 28)
            return true;
        d->map_type = static_cast<std::uint16_t>(r.b[26] + ((r.b[27] >> 5) & 7) * 256);
        d->subtype = r.b[27] & 0x1F;
        copy(d->text1, r.text(28));
        return true;
    case Form::Address: {
        const std::uint32_t n = mdb_le24(r.b.data() + 26);
        copy(d->text1, r.text(29));
        // With number 0 the second text stays empty; a number that could not be stored as one is
        // already in the first text.
        if (n)
            std::snprintf(d->text2, MDB_WPT_TEXT, "%i", static_cast<int>(n));
        return true;
    }
    case Form::Isect: {
        const std::string a = r.text(26);
        copy(d->text1, a);
        // The second street follows the first one's NUL. With "Main St" (7 characters) at 26 it
        // starts at 34.
        copy(d->text3, r.text(26 + static_cast<unsigned>(a.size()) + 1));
        return true;
    }
    case Form::Road: {
        const std::uint32_t v = mdb_le24(r.b.data() + 26);
        // The 24-bit pattern of all ones stands for the 32-bit one, which mdb_wpt_obj shortened by
        // masking.
        d->value = v == 0xFFFFFF ? 0xFFFFFFFF : v;
        d->pos_code = r.b[29];
        copy(d->text1, r.text(30));
        return true;
    }
    case Form::Other:
        break;
    }
    unsupported(r.key.type);
    return false;
}

// Derives a symbol from the stored data alone, for use when the map gives none. Types other than
// points have no stored map type or subtype, so they pass 0 and MDB_NO_SUBTYPE.
std::uint16_t symbol_of(const Rec &r) {
    std::uint16_t map_type = 0;
    std::uint8_t subtype = MDB_NO_SUBTYPE;
    if (form_of(r.key.type) == Form::Point) {
        mdb_wpt_desc d;
        unpack(r, &d);
        map_type = d.map_type;
        subtype = d.subtype;
    }
    return mdb_typ_symbol(r.key.type, map_type, subtype, nullptr);
}

// Maps the object type to a number from 0 to 8. An unknown type is logged and gives 9, which
// mdb_wpt_get_fields uses to recognise a record without a description.
std::uint8_t category(std::uint8_t type) {
    switch (type) {
    case 1:
        return 0;
    case 3:
        return 1;
    case 31:
    case 33:
        return 2;
    case 4:
    case 5:
        return 3;
    case 8:
        return 4;
    case 13:
        return 5;
    case 15:
        return 6;
    case 18:
    case 32:
        return 7;
    case 20:
        return 8;
    default:
        err_log("MDB: reference of unknown type %u\r\n", type);
        return 9;
    }
}

// A text into a request's value buffer, cut to its size.
void answer_text(const mdb_attr_req &q, const std::string &text, bool fold) {
    if (!q.value || !q.size)
        return;
    const auto *s = static_cast<const mdb_attr_size *>(q.size);
    // With a size of 0 there is no room even for the NUL, so nothing is written.
    if (s->size == 0)
        return;
    auto *out = static_cast<char *>(q.value);
    std::snprintf(out, s->size, "%s", text.c_str());
    // The case is changed only if the caller permits it and the request asks for it.
    if (fold && (s->options & MDB_LBL_O_MIXED))
        utl_str_name_case(1252, out);
}

// A text of the live object through the map path; empty when its map does not answer.
std::string live(const mdb_obj_key &key, std::uint32_t id, std::uint32_t flags) {
    // No map answers for an object whose map is not mounted (a user point's, for one): not asked,
    // as the query would set up its buffers first.
    if (!mdb_obj_is_idx_prod(&key) && mdb_map_id_of_key(key.map_key) == MDB_NO_MAP)
        return {};
    TextReq t;
    t.size.options = flags;
    mdb_attr_req q{id, &t.size, t.buf};
    if (mdb_obj_get_attr(&key, 1, &q) != 0)
        return {};
    return t.str();
}

// Two street names with " & " in at most size - 1 characters.
std::string isect_name(std::string a, std::string b, const std::string &stored1,
                       const std::string &stored2, unsigned size) {
    // Four characters are set aside: three for " & " and one for the NUL. A smaller buffer leaves
    // no room for names, and the caller cuts the separator to fit.
    const std::size_t fit = size >= 4 ? size - 4 : 0;
    // Before anything is cut, the stored names are tried in place of the live ones, the second
    // street first, as they may be shorter.
    if (a.size() + b.size() > fit) {
        b = stored2;
        if (a.size() + b.size() > fit)
            a = stored1;
    }
    if (a.size() + b.size() > fit) {
        // If both names exceed half the room they share it; otherwise just the longer one is cut.
        // With size 21 the room is 17, so two 12-character names become 9 and 8, and the result is
        // 9 + 3 + 8 = 20 characters.
        if (a.size() > fit / 2 && b.size() > fit / 2) {
            b = cut(b, fit / 2);
            a = cut(a, fit - b.size());
        } else if (a.size() > b.size()) {
            a = cut(a, fit - b.size());
        } else {
            b = cut(b, fit - a.size());
        }
    }
    return a + " & " + b;
}

// Builds the name from the live map where it answers and from the stored texts where it does not,
// then cuts it to size - 1 bytes. It queries the map, so it costs more than reading the record.
std::string name_of(const Rec &r, unsigned size) {
    const std::size_t room = size ? size - 1 : 0;
    switch (form_of(r.key.type)) {
    case Form::Point:
    case Form::Road: {
        std::string s = live(r.key, 89, kNameFlags);
        if (s.empty())
            s = r.text(form_of(r.key.type) == Form::Road ? 30 : 28);
        return cut(s, room);
    }
    case Form::Address: {
        mdb_obj_key prod;
        mdb_map_get_info(mdb_map_id_of_key(r.key.map_key), &prod);
        std::uint32_t info = 0;
        mdb_attr_size s4{4, 0, 0, 0};
        mdb_attr_req q{35, &s4, &info};
        // Bit 0x1000 of the map's attribute puts the number after the street. If the query fails,
        // the number comes first.
        const bool after = mdb_obj_get_attr(&prod, 1, &q) == 0 && (info & 0x1000);
        const std::uint32_t n = mdb_le24(r.b.data() + 26);
        // A number stored in the record takes precedence; the map is asked only when the record
        // has 0.
        const std::string number = n ? std::to_string(n) : live(r.key, 102, 0);
        std::string street = live(r.key, 108, kNameFlags);
        if (street.empty())
            street = r.text(29);
        std::string s;
        if (!after) {
            s = number;
            // The blank is added only if at least one character of the street still fits after it.
            if (!s.empty() && s.size() + 1 < room)
                s += ' ';
            s += street;
        } else {
            s = street;
            // Testing room >= 2 first keeps the unsigned subtraction from wrapping round to a huge
            // value in a tiny buffer.
            if (!number.empty() && room >= 2 && s.size() < room - 2)
                s += " " + number;
        }
        return cut(s, room);
    }
    case Form::Isect: {
        const std::string stored1 = r.text(26);
        const std::string stored2 = r.text(26 + static_cast<unsigned>(stored1.size()) + 1);
        TextReq t1, t2;
        mdb_attr_req q[2] = {{108, &t1.size, t1.buf}, {108, &t2.size, t2.buf}};
        std::string a, b;
        // Each street falls back to its stored text separately, so one live name and one stored
        // name can be combined.
        if (mdb_obj_get_attr(&r.key, 2, q) == 0) {
            a = t1.str();
            b = t2.str();
        }
        if (a.empty())
            a = stored1;
        if (b.empty())
            b = stored2;
        return cut(isect_name(a, b, stored1, stored2, size), room);
    }
    case Form::Other:
        break;
    }
    unsupported(r.key.type);
    return {};
}

} // namespace

void mdb_wpt_init() {
    ensure_sem();
    mdb_wpt_load();
}

void mdb_wpt_start() {}

void mdb_wpt_stop() {}

// Rebuilds the whole table from the store: collects the chunks by slot, deletes the unusable ones,
// then indexes the rest. References held in the table before the call are discarded.
void mdb_wpt_load() {
    Lock lk;
    Table &t = tbl();
    t.slot.fill(nullptr);
    t.gone.fill(nullptr);
    // Deletion waits until the walk is over, because each step continues from the reference of the
    // chunk before it.
    std::vector<nvm_chunk_ref> drop;
    nvm_chunk_ref ref = nullptr;
    for (std::uint32_t size = nvm_get(kTag, &ref); size != NVM_NONE; size = nvm_get(kTag, &ref)) {
        const auto *b = static_cast<const std::uint8_t *>(ref);
        // The upper limit matters as much as the lower one: Rec has room for no more than kMaxRec
        // bytes.
        if (size < kMdbWptHdr || size > kMaxRec) {
            err_log("MDB: reference record of %u bytes deleted\r\n", size);
            drop.push_back(ref);
            continue;
        }
        const std::uint16_t s = utl_le_u16(b + 24);
        // If two chunks claim one slot, the first one met keeps it and the later one is dropped.
        if (s >= MDB_WPT_SLOTS || t.slot[s]) {
            err_log("MDB: reference record for slot %u deleted\r\n", s);
            drop.push_back(ref);
            continue;
        }
        t.slot[s] = ref;
    }
    for (nvm_chunk_ref r : drop)
        nvm_delete(r);
    t.by_key.clear();
    t.free_from = 0;
    for (unsigned s = 0; s < MDB_WPT_SLOTS; ++s)
        index_add(s);
}

// Returns 0 when added, 9 when the object is already kept (with its slot), 10 when the table is
// full and 1 on failure. The slot is written as MDB_WPT_NONE first, except when the store cannot
// be written, where it is left alone.
int mdb_wpt_add(std::uint8_t, const mdb_obj_key *key, std::uint16_t *slot) {
    if (!nvm_can_write())
        return 1;
    Lock lk;
    *slot = MDB_WPT_NONE;
    const std::uint16_t found = find_key(*key);
    if (found != MDB_WPT_NONE) {
        *slot = found;
        return 9;
    }
    unsigned s = tbl().free_from;
    while (s < MDB_WPT_SLOTS && tbl().slot[s])
        ++s;
    // Remembers the free slot found, not the one after it, since building or writing the record
    // may still fail and leave this slot free.
    tbl().free_from = s;
    if (s == MDB_WPT_SLOTS)
        return 10;
    std::string rec;
    if (!build(*key, s, &rec))
        return 1;
    // The deleted chunk only while the store still lists it: a store cleared since knows it no
    // more.
    nvm_chunk_ref ref = nvm_is_deleted(kTag, tbl().gone[s]) ? tbl().gone[s] : nullptr;
    // The table is changed only after the write has succeeded, so a refused write leaves the slot
    // free and the index as it was.
    if (nvm_write(kTag, rec.data(), static_cast<std::uint32_t>(rec.size()), &ref) == NVM_REFUSED)
        return 1;
    // The slot must be set before index_add, which reads the key through it.
    tbl().slot[s] = ref;
    tbl().gone[s] = nullptr;
    index_add(s);
    *slot = static_cast<std::uint16_t>(s);
    return 0;
}

void mdb_wpt_del(std::uint16_t slot) {
    Lock lk;
    if (!used(slot))
        return;
    // Goes first because it needs the key from the record that is about to be deleted.
    index_remove(slot);
    // Lowering the mark keeps the rule that no slot below it is free; the next add searches from
    // here.
    tbl().free_from = std::min<unsigned>(tbl().free_from, slot);
    nvm_delete(tbl().slot[slot]);
    tbl().gone[slot] = tbl().slot[slot];
    tbl().slot[slot] = nullptr;
}

// Answers kind 3 only; for other kinds the slot is left unwritten. Returns 0 when found, otherwise
// 1 with MDB_WPT_NONE.
int mdb_wpt_find(std::uint8_t kind, const mdb_obj_key *key, std::uint16_t *slot) {
    if (kind != 3)
        return 1;
    Lock lk;
    *slot = find_key(*key);
    return *slot == MDB_WPT_NONE ? 1 : 0;
}

// Steps through the used slots in ascending order. Start with MDB_WPT_NONE and pass the last
// result back in; at the end it returns false and leaves the slot unchanged.
bool mdb_wpt_next(std::uint16_t *slot) {
    Lock lk;
    for (unsigned s = *slot == MDB_WPT_NONE ? 0 : *slot + 1u; s < MDB_WPT_SLOTS; ++s)
        if (tbl().slot[s]) {
            *slot = static_cast<std::uint16_t>(s);
            return true;
        }
    return false;
}

// The kind decides what `out` must point to: one byte for 4, 16 bytes for 5, a description for 7,
// 8 bytes for 9 and a 16-bit value for 10. Kind 8 writes nothing and answers through its result, 0
// if the object's map is present.
int mdb_wpt_get(std::uint8_t kind, std::uint16_t slot, void *out) {
    Rec r;
    {
        // The semaphore is held just for copying the record; the map query of kind 10 then runs
        // without it.
        Lock lk;
        if (!used(slot) || !read_rec(tbl().slot[slot], &r))
            return 1;
    }
    switch (kind) {
    case 4:
        *static_cast<std::uint8_t *>(out) = category(r.key.type);
        return 0;
    case 5:
        std::memcpy(out, r.b.data(), 16);
        return 0;
    case 6:
        return 1;
    case 7:
        return unpack(r, static_cast<mdb_wpt_desc *>(out)) ? 0 : 1;
    case 8:
        return mdb_map_id_of_key(r.key.map_key) != MDB_NO_MAP ? 0 : 1;
    case 9:
        std::memcpy(out, r.b.data() + 16, 8);
        return 0;
    case 10: {
        std::uint16_t sym = MDB_SMBL_DEFAULT;
        mdb_attr_size s2{2, 0, 0, 0};
        mdb_attr_req q{25, &s2, &sym};
        if (mdb_obj_get_attr(&r.key, 1, &q) != 0)
            sym = symbol_of(r);
        *static_cast<std::uint16_t *>(out) = sym;
        return 0;
    }
    default:
        tsk_assert_fail(__FILE__, __LINE__);
    }
}

int mdb_wpt_name(std::uint16_t slot, char *text, unsigned size) {
    if (size == 0)
        return 1;
    // Emptied before the slot is looked up, so a caller that ignores the result still has a valid
    // string.
    text[0] = '\0';
    Lock lk;
    Rec r;
    if (!used(slot) || !read_rec(tbl().slot[slot], &r))
        return 1;
    std::snprintf(text, size, "%s", name_of(r, size).c_str());
    return 0;
}

int mdb_wpt_get_fields(std::uint16_t slot, mdb_wpt_fields *out) {
    Lock lk;
    Rec r;
    if (!used(slot) || !read_rec(tbl().slot[slot], &r))
        return 1;
    out->category = category(r.key.type);
    std::memcpy(out->key, r.b.data(), sizeof out->key);
    std::memcpy(out->pos, r.b.data() + 16, sizeof out->pos);
    std::snprintf(out->name, sizeof out->name, "%s", name_of(r, sizeof out->name).c_str());
    // The category test comes first, so a type already logged as unknown is not passed to unpack
    // and reported again.
    out->has_desc = out->category <= 8 && unpack(r, &out->desc);
    return 0;
}

// Replaces the position and texts of a stored record. Key and slot are taken from the old record,
// so the index needs no update; a refused write leaves the table as it was.
int mdb_wpt_obj(std::uint8_t kind, std::uint16_t slot, const mdb_wpt_desc *d) {
    if (kind != 11)
        tsk_assert_fail(__FILE__, __LINE__);
    if (!nvm_can_write())
        return 1;
    Lock lk;
    Rec r;
    if (!used(slot) || !read_rec(tbl().slot[slot], &r))
        return 1;
    auto text = [](const char *t) { return std::string(t, strnlen(t, MDB_WPT_TEXT - 1)); };
    std::string rec = mdb_wpt_header(r.key, d->lat, d->lon, slot);
    switch (form_of(r.key.type)) {
    case Form::Point:
        rec.push_back(static_cast<char>(d->map_type & 0xFF));
        rec.push_back(static_cast<char>((d->subtype & 0x1F) | ((d->map_type >> 8) & 7) << 5));
        put_text(rec, text(d->text1));
        break;
    case Form::Address:
        address_part(rec, text(d->text2), text(d->text1), false);
        break;
    case Form::Isect:
        put_text(rec, text(d->text1));
        put_text(rec, text(d->text3));
        break;
    case Form::Road: {
        // A value of 0xFFFFFFFF is stored as 0xFFFFFF, which unpack widens again.
        const std::uint32_t v = d->value & 0xFFFFFF;
        rec.push_back(static_cast<char>(v & 0xFF));
        rec.push_back(static_cast<char>(v >> 8 & 0xFF));
        rec.push_back(static_cast<char>(v >> 16 & 0xFF));
        rec.push_back(static_cast<char>(d->pos_code));
        put_text(rec, text(d->text1));
        break;
    }
    case Form::Other:
        unsupported(r.key.type);
        return 1;
    }
    // Passing the current reference makes the write replace this record; the reference that comes
    // back is then kept in the slot.
    nvm_chunk_ref ref = tbl().slot[slot];
    if (nvm_write(kTag, rec.data(), static_cast<std::uint32_t>(rec.size()), &ref) == NVM_REFUSED)
        return 1;
    tbl().slot[slot] = ref;
    return 0;
}

// Answers attribute requests from the stored record. Bits already set in `served` are skipped and
// those handled here are set, so another source can answer before or after this one. Returns 1,
// with no bits changed, if the object is not in the table.
int mdb_wpt_attr_get(const mdb_obj_key *key, std::uint32_t count, std::uint32_t first,
                     std::uint32_t *served, mdb_attr_req *requests) {
    if (key->map_key == 0)
        return 1;
    Lock lk;
    const std::uint16_t slot = find_key(*key);
    Rec r;
    if (slot == MDB_WPT_NONE || !read_rec(tbl().slot[slot], &r))
        return 1;
    mdb_wpt_desc d;
    // The form is tested first so that unpack does not report an unsupported type. The description
    // is filled only when this is true, and the loop reads it under that condition.
    const bool known = form_of(r.key.type) != Form::Other && unpack(r, &d);
    const std::uint8_t type = r.key.type;
    // Counts the street requests handled in this call: the first gets text1, the second text3 and
    // later ones an empty text.
    unsigned streets = 0;
    // The limit of 32 is the number of bits in `served`.
    for (std::uint32_t i = first; i < count && i < 32; ++i) {
        if (*served >> i & 1)
            continue;
        *served |= 1u << i;
        mdb_attr_req &q = requests[i];
        // An unsupported type still has its requests marked as served, but their values are left
        // untouched.
        if (!known)
            continue;
        switch (q.id) {
        case 5:
            answer_text(q, type == 4 || type == 5 ? std::string(d.text1) : std::string(), false);
            break;
        case 7:
        case 9:
        case 23:
        case 94:
        case 103:
        case 107:
        case 122:
            answer_text(q, "", false);
            break;
        case 24:
            if (q.value)
                std::memcpy(q.value, r.b.data() + 16, 8);
            break;
        case 25:
            if (q.value)
                *static_cast<std::uint16_t *>(q.value) = symbol_of(r);
            break;
        case 89: {
            std::string s;
            // With number 12 and street "Main St" this gives "12 Main St"; with no separate number
            // the first text stands alone.
            if (type == 1)
                s = (d.text2[0] ? std::string(d.text2) + " " : std::string()) + d.text1;
            else if (type == 15)
                s = std::string(d.text1) + " & " + d.text3;
            else
                s = d.text1;
            answer_text(q, s, false);
            break;
        }
        case 90:
            if (q.value)
                *static_cast<std::uint8_t *>(q.value) = d.subtype;
            break;
        case 91:
        case 93: {
            const char *text = "";
            mdb_typ_name(type, d.map_type, d.subtype, &text);
            // For type 20, attribute 93 is the category text instead of the type name; a missing
            // one becomes an empty text.
            if (q.id == 93 && type == 20) {
                const char *cat = mdb_poi_cat_text(d.map_type, d.subtype);
                text = cat ? cat : "";
            }
            answer_text(q, text, true);
            break;
        }
        case 92:
            if (q.value)
                *static_cast<std::uint16_t *>(q.value) = d.map_type;
            break;
        case 101:
            if ((type == 31 || type == 33) && q.value)
                *static_cast<std::uint8_t *>(q.value) = r.key.data[0];
            break;
        case 102:
            answer_text(q, d.text2, false);
            break;
        case 106:
        case 108: {
            const char *t = "";
            // These types get an empty street even though they have a stored text, because that
            // text is the object's name.
            if (type != 20 && type != 21)
                t = streets == 0 ? d.text1 : streets == 1 ? d.text3 : "";
            ++streets;
            answer_text(q, t, false);
            break;
        }
        default:
            break;
        }
    }
    return 0;
}
