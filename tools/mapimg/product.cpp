/*
 * Serializes a map product's two files into byte vectors. For the product file, product_maps and
 * product_family produce record data that mps_file frames and joins. For the search index, each
 * Mdr writer fills one or two entries of the shared sections array and returns the object for
 * chaining, and build lays the header, descriptors and section data end to end. Writers read the
 * record counts and sizes of sections already filled to choose field widths and to bound
 * references, so the map list comes first and a section that is pointed into comes before the one
 * that points. Values that break a checked limit throw instead of being cut short.
 */
#include "mapimg/product.h"

#include "mapimg/net.h"
#include "mapimg/subhdr.h"

#include <algorithm>
#include <stdexcept>

namespace tessel::mapimg {

// Each text keeps its terminating 0 even when empty, so the texts "A", "" and "" take 4 bytes
// after the 8-byte head. One key then adds 8 bytes (the key and the 0 that ends the list) and the
// tail adds 4, which makes 24 in all.
Bytes product_maps(const ProductMaps &p) {
    // Bytes 4-7 of the head are never filled in and stay 0.
    Bytes d(8, 0);
    put_le(d, 0, 2, p.family_id);
    put_le(d, 2, 2, p.product_id);
    for (const std::string &t : p.texts) {
        d.insert(d.end(), t.begin(), t.end());
        d.push_back(0);
    }
    // An empty key list still writes its ending 0; only key_list = false leaves the list out
    // altogether.
    if (p.key_list) {
        for (std::uint32_t k : p.keys)
            push_le(d, k, 4);
        push_le(d, 0, 4);
    }
    push_le(d, 0, 4);
    return d;
}

// The two ids stand in the same order as at the start of product_maps's result, so both records
// begin with the same four bytes: family 1 and product 2 give 01 00 02 00 in each.
Bytes product_family(std::uint16_t family_id, std::uint16_t product_id, const std::string &name) {
    Bytes d;
    push_le(d, family_id, 2);
    push_le(d, product_id, 2);
    d.insert(d.end(), name.begin(), name.end());
    d.push_back(0);
    return d;
}

// Records follow one another with no count and no end mark; the length field counts the data
// alone, so 5 bytes of data take 8 in the file.
Bytes mps_file(const std::vector<MpsRecord> &records) {
    Bytes f;
    for (const MpsRecord &r : records) {
        f.push_back(r.type);
        push_le(f, static_cast<std::uint32_t>(r.data.size()), 2);
        f.insert(f.end(), r.data.begin(), r.data.end());
    }
    return f;
}

// Sorting settles the map numbers used by the other sections: a map's number is its 1-based place
// in ascending key order, not in the order passed. Keys {30, 10} make key 10 map 1 and key 30 map
// 2. Duplicates are kept, and each takes a number.
Mdr &Mdr::maps(std::vector<std::uint32_t> keys) {
    std::sort(keys.begin(), keys.end());
    MdrSection &s = sections[1];
    s.data.clear();
    s.rec_size = 4;
    for (std::uint32_t k : keys)
        push_le(s.data, k, 4);
    return *this;
}

Mdr &Mdr::types(const std::vector<std::pair<std::uint16_t, std::uint8_t>> &types) {
    MdrSection &s = sections[4];
    s.data.clear();
    s.rec_size = 3;
    for (const auto &[type, subtype] : types) {
        push_le(s.data, type, 2);
        s.data.push_back(subtype);
    }
    return *this;
}

// Fills a section with zeroed records in which only the first byte is set. A section number of 30
// or more throws from at().
Mdr &Mdr::records(unsigned section, std::vector<std::uint8_t> first_bytes, std::uint16_t rec_size,
                  std::uint32_t flags) {
    MdrSection &s = sections.at(section);
    s.data.assign(first_bytes.size() * rec_size, 0);
    for (std::size_t i = 0; i < first_bytes.size(); ++i)
        s.data[i * rec_size] = first_bytes[i];
    s.rec_size = rec_size;
    s.flags = flags;
    return *this;
}

// The limits are the largest values of 3, 2 and 1 bytes: 255 takes 1 byte, 256 takes 2 and 65536
// takes 3. Zero still takes 1, so a field sized by an empty section keeps a byte.
unsigned mdr_width(std::uint32_t v) {
    return v > 0xFFFFFF ? 4 : v > 0xFFFF ? 3 : v > 0xFF ? 2 : 1;
}

namespace {

// Appends a field of `width` bytes (0 takes none); throws when the value does not fit.
void field(Bytes &b, std::uint32_t v, unsigned width, const char *what) {
    // A shift by 32 would be undefined for a 32-bit value, so width 4, which holds everything,
    // skips the test. At width 0 the shift is by 0 and any value but 0 throws, so a column that is
    // left out cannot silently lose data.
    if (width < 4 && v >> (8 * width) != 0)
        throw std::out_of_range(std::string("index field too narrow: ") + what);
    push_le(b, v, width);
}

// Packs a label offset and a mark into 3 bytes: bits 0-21 hold the offset, bit 22 stays 0 and bit
// 23 is the mark. Label 0x12345 with the mark is written as 0x812345.
void label_field(Bytes &b, std::uint32_t label, bool mark) {
    if (label >> 22)
        throw std::out_of_range("index field too narrow: label");
    push_le(b, label | (mark ? 0x800000u : 0u), 3);
}

// Callers store the width less 1 in two flag bits, which hold just 1-4.
void check_local_width(unsigned w) {
    if (w < 1 || w > 4)
        throw std::out_of_range("index field width out of 1-4");
}

// A sorted list's 1-based record number with the run mark in the value's top bit.
std::uint32_t marked(const MdrFiled &f, unsigned width, std::uint32_t count) {
    // Point numbers start at 1, so 0 is refused here, unlike in fields where 0 stands for none.
    if (f.point == 0 || f.point > count)
        throw std::out_of_range("index group names a point that is not there");
    // The caller must pass a width whose top bit no point number reaches; it gets one from
    // mdr_width(2 * count). With 127 points that is mdr_width(254) = 1 and the mark is 0x80; with
    // 128 it is mdr_width(256) = 2 and the mark moves to 0x8000.
    return f.point | (f.run_start ? 1u << (8 * width - 1) : 0u);
}

} // namespace

// A record size of 0 tells that maps() has not run. An empty key list still sets the size to 4, so
// it passes here with a width of 1, and check_map then refuses every record.
unsigned Mdr::map_width() const {
    if (sections[1].rec_size == 0)
        throw std::logic_error("index records written before the map list");
    return mdr_width(count(1));
}

// Derived from the bytes stored, so it is right only once the section has been written. A record
// size of 0 gives 0, which avoids a division by zero and also covers sections 10, 15 and 17, whose
// writers leave the size at 0.
std::uint32_t Mdr::count(unsigned section) const {
    const MdrSection &s = sections.at(section);
    return s.rec_size ? static_cast<std::uint32_t>(s.data.size() / s.rec_size) : 0;
}

namespace {

void check_map(std::uint32_t map, std::uint32_t maps) {
    // Map numbers are 1-based, so the last valid one equals the count.
    if (map == 0 || map > maps)
        throw std::out_of_range("index record of a map the index does not list");
}

} // namespace

// Section 15's descriptor ends at byte 232: 29 + 9 * 14 for sections 1-9, + 12 for section 10, + 4
// * 14 for 11-14, + 9 for its own. The width depends on header_len and on the current size of the
// text, so both must be settled before the first record with an offset; changing them later would
// leave records of a width the readers do not expect.
unsigned Mdr::str_width() const {
    // The readers take the width from section 15's descriptor: none without it.
    if (header_len < 232)
        return 0;
    return sections[15].data.size() > 0xFFFFFF ? 4 : 3;
}

void Mdr::str_field(Bytes &b, std::uint32_t offset) const {
    const unsigned w = str_width();
    // The floor of 1 lets offset 0 through while section 15 is empty. Without a string column the
    // bound is skipped, and field() then accepts only offset 0.
    if (w && offset >= std::max<std::size_t>(sections[15].data.size(), 1))
        throw std::out_of_range("index string offset past section 15");
    field(b, offset, w, "string offset");
}

Mdr &Mdr::strings(Bytes text) {
    sections[15].data = std::move(text);
    sections[15].rec_size = 0;
    return *this;
}

namespace {

// Callers shift the number into three flag bits; a larger one would spill into the flags above
// them.
void check_table(unsigned table) {
    if (table > 7)
        throw std::out_of_range("index prefix table number of 0-7");
}

} // namespace

// The record size is summed from the same conditions that the loop uses to write fields, so a
// change to one needs the same change in the other. With one map, local_width 2 and the default
// form a record is 1 + 2 + 3 + 2 = 8 bytes, and the flags are 1 | 0x4 | 0x10 = 0x15.
Mdr &Mdr::places(const std::vector<MdrPlace> &places, unsigned local_width,
                 const MdrPlaceForm &form) {
    check_local_width(local_width);
    check_table(form.table);
    const unsigned w = map_width(), ws = str_width();
    const std::uint32_t groups = count(20);
    const unsigned w20 = form.streets ? mdr_width(groups) : 0;
    MdrSection &s = sections[5];
    // Clearing first makes a second call replace the records instead of adding to them; the other
    // writers do the same.
    s.data.clear();
    s.rec_size = static_cast<std::uint16_t>(w + local_width + 3 + (form.city_refs ? 2 : 0) +
                                            (form.strings ? ws : 0) + w20);
    s.flags = (local_width - 1) | (form.city_refs ? 0x4 : 0) | (form.strings ? 0x8 : 0) |
              (form.runs ? 0x10 : 0) | form.table << 5 | (form.streets ? 0x100 : 0);
    for (const MdrPlace &p : places) {
        check_map(p.map, count(1));
        field(s.data, p.map, w, "map number");
        field(s.data, p.local, local_width, "place number");
        label_field(s.data, p.label, form.runs && p.run_start);
        if (form.city_refs) {
            // The field has 16 bits but a reference uses 15, so bit 15 must be clear.
            if (p.city_ref >> 15)
                throw std::out_of_range("index field too narrow: city reference");
            field(s.data, p.city_ref, 2, "city reference");
        }
        if (form.strings)
            str_field(s.data, p.str);
        if (form.streets) {
            // Zero passes as "no streets". Since w20 comes from the same count, a value that
            // passes here also fits its field.
            if (p.streets > groups)
                throw std::out_of_range("a place's streets start past section 20");
            field(s.data, p.streets, w20, "first street of a place");
        }
    }
    return *this;
}

// The layout starts like that of section 5, with the width less 1 in flag bits 0-1, but here 0x4
// announces the string column.
Mdr &Mdr::postcodes(const std::vector<MdrLocal> &codes, unsigned local_width, bool strings) {
    check_local_width(local_width);
    const unsigned w = map_width(), ws = strings ? str_width() : 0;
    MdrSection &s = sections[6];
    s.data.clear();
    s.rec_size = static_cast<std::uint16_t>(w + local_width + ws);
    s.flags = (local_width - 1) | (strings ? 0x4 : 0);
    for (const MdrLocal &c : codes) {
        check_map(c.map, count(1));
        field(s.data, c.map, w, "map number");
        field(s.data, c.local, local_width, "postal code number");
        if (strings)
            str_field(s.data, c.str);
    }
    return *this;
}

namespace {

// The flags of a street section's form: `at` gives the positions of the fields that move
// between section 7 and sections 20-22.
struct StreetBits {
    unsigned parts, packed, p_bits, table, compact, marks;
};
// The last two positions are not used for section 7, as street_groups refuses the compact layout
// there.
constexpr StreetBits kStreetBits7{5, 6, 9, 2, 0, 0};
constexpr StreetBits kStreetBits20{2, 3, 6, 12, 11, 15};
// Serves section 22 as well as 21. Table, compact bit and marks sit one bit higher than in section
// 20.
constexpr StreetBits kStreetBits21{2, 3, 6, 13, 12, 16};

} // namespace

Mdr &Mdr::streets(const std::vector<MdrStreet> &streets, const MdrStreetForm &form) {
    return street_groups(7, streets, form);
}

// Writes either of two layouts. The normal one holds map, label and the optional string, parts and
// packed fields; the compact one holds a single value per record and returns early. Sections 20-22
// must be written before the places, region_list or country_list calls that ask for streets, since
// those count their records.
Mdr &Mdr::street_groups(unsigned section, const std::vector<MdrStreet> &streets,
                        const MdrStreetForm &form) {
    if (section != 7 && (section < 20 || section > 22))
        throw std::logic_error("streets go to section 7, 20, 21 or 22");
    const StreetBits &at = section == 7    ? kStreetBits7
                           : section == 20 ? kStreetBits20
                                           : kStreetBits21;
    check_table(form.table);
    if (form.compact && section == 7)
        throw std::logic_error("section 7 has no compact layout");
    // The packed field needs one bit for the group mark beside P, so one byte leaves P at most 7
    // bits. The test against 31 catches the one p_bits value whose + 1 wraps round to 0. Without a
    // packed field, p_bits must be 0.
    if (form.packed > 4 || (form.packed && form.p_bits + 1 > 8 * form.packed) || form.p_bits > 31 ||
        (!form.packed && form.p_bits))
        throw std::out_of_range("index packed field of 1-4 bytes holding its group mark and P");
    // Asked for even in the compact layout, so maps() has to come first there too.
    const unsigned w = map_width(), ws = form.strings ? str_width() : 0;
    MdrSection &s = sections[section];
    s.data.clear();
    s.flags = (form.strings ? 0x1u : 0u) | (form.runs ? 0x2u : 0u) |
              (form.parts ? 1u << at.parts : 0u) | form.packed << at.packed |
              form.p_bits << at.p_bits | form.table << at.table |
              (section == 7 && form.no_variants ? 0x4000u : 0u);
    if (form.compact) {
        // One value a record: the marks asked for in its low bits, then the value.
        const unsigned shift = (form.compact_run ? 1 : 0) + (form.compact_group ? 1 : 0);
        // The largest shifted value sets one width for all records. It is computed in 64 bits so
        // that bits pushed out by the shift are noticed: compact value 100 with both marks becomes
        // 400 and takes 2 bytes.
        std::uint64_t most = 0;
        for (const MdrStreet &r : streets)
            most = std::max<std::uint64_t>(most, std::uint64_t{r.compact} << shift);
        if (most >> 32)
            throw std::out_of_range("index field too narrow: compact street value");
        const unsigned wc = mdr_width(static_cast<std::uint32_t>(most));
        s.rec_size = static_cast<std::uint16_t>(wc);
        // Replaces the flags set above, so the string, run, parts and packed settings have no
        // effect on compact records.
        s.flags = 1u << at.compact | (form.compact_run ? 1u << at.marks : 0u) |
                  (form.compact_group ? 2u << at.marks : 0u) | form.table << at.table;
        for (const MdrStreet &r : streets) {
            std::uint32_t v = r.compact << shift;
            // The run mark comes first when both are asked for; a group mark on its own takes bit
            // 0. Value 100 with both marks set becomes 400 | 1 | 2 = 403.
            unsigned bit = 0;
            if (form.compact_run)
                v |= (r.run_start ? 1u : 0u) << bit++;
            if (form.compact_group)
                v |= (r.group_start ? 1u : 0u) << bit;
            push_le(s.data, v, wc);
        }
        return *this;
    }
    s.rec_size = static_cast<std::uint16_t>(w + 3 + ws + (form.parts ? 1 : 0) + form.packed);
    // Q gets what is left after the group mark and P: a 2-byte field with 5 bits of P leaves 16 -
    // 5 - 1 = 10.
    const unsigned q_bits = form.packed ? 8 * form.packed - form.p_bits - 1 : 0;
    for (const MdrStreet &r : streets) {
        check_map(r.map, count(1));
        field(s.data, r.map, w, "map number");
        label_field(s.data, r.label, form.runs && r.run_start);
        if (form.strings)
            str_field(s.data, r.str);
        if (form.parts)
            s.data.push_back(r.parts);
        if (form.packed) {
            // A part that is too wide would run into its neighbour or be cut off, so P and Q are
            // each checked against their own bits. A part of 0 bits accepts only 0.
            if ((form.p_bits < 32 && r.p >> form.p_bits) || (q_bits < 32 && r.q >> q_bits))
                throw std::out_of_range("index field too narrow: a street's form");
            // Bit 0 is the group mark, P follows and Q lies above it. With 5 bits of P, a marked
            // record with P 3 and Q 7 gives 1 | 6 | 448 = 455. The 64-bit arithmetic is needed
            // because 31 bits of P make the last shift 32.
            const std::uint64_t v = (r.group_start ? 1u : 0u) | std::uint64_t{r.p} << 1 |
                                    std::uint64_t{r.q} << (1 + form.p_bits);
            push_le(s.data, static_cast<std::uint32_t>(v), form.packed);
        }
    }
    return *this;
}

// The section that the buckets cover must be written first: its count gives both the width and the
// upper bound of the starts, and while it is empty any bucket throws.
Mdr &Mdr::buckets(unsigned section, const std::vector<std::pair<std::string, std::uint32_t>> &b,
                  unsigned prefix_len) {
    if (section != 8 && section != 12)
        throw std::logic_error("name buckets go to section 8 or 12");
    if (prefix_len == 0 || prefix_len > 255)
        throw std::out_of_range("index bucket prefix of 1-255 bytes");
    const std::uint32_t over = count(section == 8 ? 7 : 11);
    const unsigned w = mdr_width(over);
    MdrSection &s = sections[section];
    s.data.clear();
    s.rec_size = static_cast<std::uint16_t>(prefix_len + w);
    s.flags = prefix_len << 8;
    for (const auto &[prefix, first] : b) {
        if (prefix.size() > prefix_len)
            throw std::out_of_range("index bucket prefix longer than its field");
        if (first == 0 || first > over)
            throw std::out_of_range("index bucket starts past its section");
        s.data.insert(s.data.end(), prefix.begin(), prefix.end());
        // Short prefixes are padded with zeros to keep the records equal in size. With length 3
        // and 300 covered records, "AB" is written as A, B, 0 and a 2-byte start.
        s.data.resize(s.data.size() + prefix_len - prefix.size(), 0);
        field(s.data, first, w, "bucket start");
    }
    return *this;
}

// Label fields carry no run mark in this section. Sections 9, 10, 12, 18 and 19 take their widths
// from its count, so it has to be written before them.
Mdr &Mdr::points(const std::vector<MdrPoint> &points, const MdrPointForm &form) {
    check_table(form.table);
    // The flags hold the width less 2 in bits 2-3 and its presence in bit 0, so a 1-byte reference
    // cannot be expressed. Width 4 gives 0x1 | 2 << 2 = 0x9.
    if (form.city_width == 1 || form.city_width > 4)
        throw std::out_of_range("index city reference of 2-4 bytes");
    if (form.place_records && !form.city_width)
        throw std::logic_error("place records go in the city reference");
    const unsigned w = map_width(), ws = form.strings ? str_width() : 0;
    MdrSection &s = sections[11];
    s.data.clear();
    s.rec_size = static_cast<std::uint16_t>(w + 3 + 3 + form.city_width + ws);
    s.flags = (form.city_width ? 0x1 | (form.city_width - 2) << 2 : 0) | (form.strings ? 0x2 : 0) |
              (form.place_records ? 0x10 : 0) | form.table << 5;
    for (const MdrPoint &p : points) {
        check_map(p.map, count(1));
        field(s.data, p.map, w, "map number");
        field(s.data, p.obj_ref, 3, "object reference");
        label_field(s.data, p.label, false);
        if (form.city_width)
            field(s.data, p.city_ref, form.city_width, "city reference");
        if (form.strings)
            str_field(s.data, p.str);
    }
    return *this;
}

Mdr &Mdr::categories(const std::vector<CategoryGroup> &groups) {
    const std::uint32_t points = count(11);
    // Keeps the doubling below within 32 bits.
    if (points > 0x7FFFFFFF)
        throw std::out_of_range("index of too many points");
    // Section 10's record: a subtype byte and the point in the bytes that twice the count
    // needs, which leaves the top bit for the run mark.
    const unsigned w10 = mdr_width(2 * points);
    std::size_t filed = 0;
    for (const CategoryGroup &g : groups)
        filed += g.points.size();
    // The readers take section 10's count from section 11: each point is filed once.
    if (filed != points && filed != 0)
        throw std::invalid_argument("index categories do not file each point once");
    // The starts written never exceed the number of points filed, as empty groups are skipped, so
    // this width holds them all.
    const unsigned w9 = mdr_width(static_cast<std::uint32_t>(std::max<std::size_t>(filed, 1)));
    MdrSection &s9 = sections[9], &s10 = sections[10];
    s9.data.clear();
    s10.data.clear();
    s9.rec_size = static_cast<std::uint16_t>(1 + w9);
    s10.rec_size = 0; // derived by the readers from section 11
    std::uint32_t at = 1;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        const CategoryGroup &g = groups[i];
        // Strictly ascending, so a repeated category throws as well. Empty groups are held to the
        // order too, before they are skipped.
        if (i > 0 && g.category <= groups[i - 1].category)
            throw std::invalid_argument("index categories out of order");
        if (g.points.empty())
            continue;
        s9.data.push_back(g.category);
        field(s9.data, at, w9, "category start");
        for (const auto &[subtype, f] : g.points) {
            s10.data.push_back(subtype);
            push_le(s10.data, marked(f, w10, points), w10);
        }
        // Starts are 1-based positions in section 10: groups of 3 and 2 points start at 1 and 4.
        at += static_cast<std::uint32_t>(g.points.size());
    }
    return *this;
}

// Works like categories, but section 19 states its own record size, so the number of points filed
// need not match section 11 and a point may be filed under several keys or none.
Mdr &Mdr::type_groups(const std::vector<TypeGroup> &groups) {
    const std::uint32_t points = count(11);
    if (points > 0x7FFFFFFF)
        throw std::out_of_range("index of too many points");
    // Twice the count again leaves the top bit to the run mark: 40000 points give mdr_width(80000)
    // = 3, and the flags of section 19 hold 2.
    const unsigned w19 = mdr_width(2 * points);
    std::size_t filed = 0;
    for (const TypeGroup &g : groups)
        filed += g.points.size();
    const unsigned w18 = mdr_width(static_cast<std::uint32_t>(std::max<std::size_t>(filed, 1)));
    MdrSection &s18 = sections[18], &s19 = sections[19];
    s18.data.clear();
    s19.data.clear();
    s18.rec_size = static_cast<std::uint16_t>(2 + w18);
    s18.flags = w18 - 1;
    s19.rec_size = static_cast<std::uint16_t>(w19);
    s19.flags = w19 - 1;
    std::uint32_t at = 1;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        const TypeGroup &g = groups[i];
        if (i > 0 && g.key <= groups[i - 1].key)
            throw std::invalid_argument("index type keys out of order");
        if (g.points.empty())
            continue;
        push_le(s18.data, g.key, 2);
        field(s18.data, at, w18, "type start");
        for (const MdrFiled &f : g.points)
            push_le(s19.data, marked(f, w19, points), w19);
        at += static_cast<std::uint32_t>(g.points.size());
    }
    return *this;
}

// The string column is not optional here: it is written whenever the header has section 15's
// descriptor. Without that descriptor the width is 0 and each offset must be 0.
Mdr &Mdr::city_names(const std::vector<MdrCityName> &names) {
    const unsigned w = map_width(), ws = str_width();
    MdrSection &s = sections[13];
    s.data.clear();
    s.rec_size = static_cast<std::uint16_t>(w + 2 + 2 + ws);
    for (const MdrCityName &n : names) {
        check_map(n.map, count(1));
        field(s.data, n.map, w, "map number");
        push_le(s.data, n.city, 2);
        push_le(s.data, n.region, 2);
        str_field(s.data, n.str);
    }
    return *this;
}

Mdr &Mdr::region_names(const std::vector<MdrRegionName> &names) {
    const unsigned w = map_width(), ws = str_width();
    MdrSection &s = sections[14];
    s.data.clear();
    s.rec_size = static_cast<std::uint16_t>(w + 2 + ws);
    for (const MdrRegionName &n : names) {
        check_map(n.map, count(1));
        field(s.data, n.map, w, "map number");
        push_le(s.data, n.region, 2);
        str_field(s.data, n.str);
    }
    return *this;
}

// Each table is a block preceded by its size, so tables of different shapes can follow one another
// without a common record size.
Mdr &Mdr::prefix_tables(const std::vector<MdrPrefixTable> &tables) {
    MdrSection &s = sections[17];
    s.data.clear();
    s.rec_size = 0;
    for (const MdrPrefixTable &t : tables) {
        if (t.prefix_len < 1 || t.prefix_len > 16)
            throw std::out_of_range("index prefix of 1-16 bytes");
        if (t.entries.empty())
            throw std::invalid_argument("an index prefix table without entries");
        const unsigned wr = mdr_width(t.records);
        const unsigned entry = t.prefix_len + wr;
        Bytes block;
        // The block's head packs the start width less 1 in bits 1-2, the entry size less 2 in bits
        // 3-7 and the prefix length less 1 from bit 8. Prefix length 3 over 1000 records gives a
        // width of 2 and entries of 5 bytes, so 2 | 24 | 512 = 0x21A. The largest entry, 16 + 4
        // bytes, still fits its five bits as 18.
        push_le(block, (wr - 1) << 1 | (entry - 2) << 3 | (t.prefix_len - 1) << 8, 2);
        for (const auto &[prefix, first] : t.entries) {
            if (prefix.size() > t.prefix_len)
                throw std::out_of_range("index prefix longer than its field");
            if (first == 0 || first > t.records)
                throw std::out_of_range("index prefix starts past its list");
            block.insert(block.end(), prefix.begin(), prefix.end());
            block.resize(block.size() + t.prefix_len - prefix.size(), 0);
            field(block, first, wr, "prefix start");
        }
        // The size includes the 2-byte head but not the size value itself: two entries of 5 bytes
        // give 12.
        push_varint(s.data, static_cast<std::uint32_t>(block.size()));
        s.data.insert(s.data.end(), block.begin(), block.end());
    }
    return *this;
}

// Section 28 refers to these records by number, so their order must be final before region_list is
// called.
Mdr &Mdr::regions(const std::vector<MdrRegion> &regions) {
    const unsigned w = map_width();
    MdrSection &s = sections[23];
    s.data.clear();
    s.rec_size = static_cast<std::uint16_t>(w + 2 + 2 + 3);
    for (const MdrRegion &r : regions) {
        check_map(r.map, count(1));
        field(s.data, r.map, w, "map number");
        push_le(s.data, r.region, 2);
        push_le(s.data, r.country, 2);
        label_field(s.data, r.label, false);
    }
    return *this;
}

Mdr &Mdr::countries(const std::vector<MdrCountry> &countries) {
    const unsigned w = map_width();
    MdrSection &s = sections[24];
    s.data.clear();
    s.rec_size = static_cast<std::uint16_t>(w + 2 + 3);
    for (const MdrCountry &c : countries) {
        check_map(c.map, count(1));
        field(s.data, c.map, w, "map number");
        push_le(s.data, c.country, 2);
        label_field(s.data, c.label, false);
    }
    return *this;
}

// An empty list still gets a record size of 1, which region_list and country_list take as the
// section being there; when list() has not been called for a section, the size stays 0 and they
// drop its column.
Mdr &Mdr::list(unsigned section, const std::vector<std::uint32_t> &values) {
    if (section < 25 || section > 27)
        throw std::logic_error("record lists go to sections 25-27");
    const std::uint32_t most = values.empty() ? 0 : *std::max_element(values.begin(), values.end());
    const unsigned w = mdr_width(most);
    MdrSection &s = sections[section];
    s.data.clear();
    s.rec_size = static_cast<std::uint16_t>(w);
    for (std::uint32_t v : values)
        push_le(s.data, v, w);
    return *this;
}

namespace {

void position(Bytes &b, std::uint32_t v, unsigned width, std::uint32_t count, const char *what) {
    // Zero means no list and passes. When the target section has no records, 0 is the only value
    // that does.
    if (v > count)
        throw std::out_of_range(std::string("index list starts past its section: ") + what);
    field(b, v, width, what);
}

} // namespace

namespace {

void check_span(unsigned bytes) {
    // The count goes into two flag bits.
    if (bytes > 3)
        throw std::out_of_range("index span value of 0-3 bytes");
}

} // namespace

Mdr &Mdr::region_list(const std::vector<MdrListEntry> &entries, const MdrListForm &form) {
    check_span(form.span_bytes);
    const std::uint32_t regions = count(23), streets = count(21);
    const unsigned w = mdr_width(regions);
    // Section 27's record size, not its count, sets the width of the start positions. A start must
    // therefore fit the width of that section's values as well as its count: 300 values all below
    // 256 give 1 byte, and a start of 260 throws.
    const unsigned wl = sections[27].rec_size, ws = form.strings ? str_width() : 0;
    const unsigned wt = form.streets ? mdr_width(streets) : 0;
    MdrSection &s = sections[28];
    s.data.clear();
    s.rec_size = static_cast<std::uint16_t>(w + ws + wt + wl + form.span_bytes);
    s.flags =
        (form.strings ? 0x1 : 0) | (form.streets ? 0x2 : 0) | (wl ? 0x4 : 0) | form.span_bytes << 3;
    for (const MdrListEntry &e : entries) {
        if (e.record == 0 || e.record > regions)
            throw std::out_of_range("region entry of a region the index does not hold");
        field(s.data, e.record, w, "region record");
        if (form.strings)
            str_field(s.data, e.str);
        if (form.streets)
            position(s.data, e.streets, wt, streets, "streets of a region");
        position(s.data, e.places, wl, count(27), "places of a region");
        field(s.data, e.span, form.span_bytes, "prefix span of a region");
    }
    return *this;
}

// Follows region_list with one more column, as a country points to its places in section 25 and
// its regions in section 26. That extra flag moves the span size up to bits 4-5: both lists
// present and a 2-byte span give 0x4 | 0x8 | 0x20 = 0x2C.
Mdr &Mdr::country_list(const std::vector<MdrListEntry> &entries, const MdrListForm &form) {
    check_span(form.span_bytes);
    const std::uint32_t countries = count(24), streets = count(22);
    const unsigned w = mdr_width(countries);
    const unsigned wp = sections[25].rec_size, wr = sections[26].rec_size;
    const unsigned ws = form.strings ? str_width() : 0;
    const unsigned wt = form.streets ? mdr_width(streets) : 0;
    MdrSection &s = sections[29];
    s.data.clear();
    s.rec_size = static_cast<std::uint16_t>(w + ws + wt + wp + wr + form.span_bytes);
    s.flags = (form.strings ? 0x1 : 0) | (form.streets ? 0x2 : 0) | (wp ? 0x4 : 0) |
              (wr ? 0x8 : 0) | form.span_bytes << 4;
    for (const MdrListEntry &e : entries) {
        if (e.record == 0 || e.record > countries)
            throw std::out_of_range("country entry of a country the index does not hold");
        field(s.data, e.record, w, "country record");
        if (form.strings)
            str_field(s.data, e.str);
        if (form.streets)
            position(s.data, e.streets, wt, streets, "streets of a country");
        position(s.data, e.places, wp, count(25), "places of a country");
        position(s.data, e.regions, wr, count(26), "regions of a country");
        field(s.data, e.span, form.span_bytes, "prefix span of a country");
    }
    return *this;
}

namespace {

// A plain descriptor is offset 4, size 4, record size 2 and flags 4. Sections 10 and 17 drop the
// record size; section 15 drops it too and keeps one flag byte.
unsigned desc_width(unsigned s) {
    return s == 10 || s == 17 ? 12 : s == 15 ? 9 : 14;
}

} // namespace

Bytes Mdr::build() const {
    // The end of the last descriptor: 29 + 26 * 14 + 2 * 12 + 9. The buffer is made at least this
    // long while it is filled and cut to header_len afterwards.
    const unsigned full = 426;
    Bytes h(std::max<unsigned>(full, header_len), 0);
    put_common(h, "MDR", header_len, version, created);
    put_le(h, 23, 2, sort_id);
    put_le(h, 25, 2, sort_value);
    Bytes data;
    unsigned at = 29;
    for (unsigned s = 1; s <= 29; ++s) {
        const unsigned w = desc_width(s);
        const MdrSection &sec = sections[s];
        // A section whose descriptor does not fit is left out along with its data. As the position
        // only grows, all later sections fall away too: header_len 232 keeps sections 1-15.
        if (at + w <= header_len) {
            // The offset counts from the start of the file and must be taken before this section's
            // data is appended. Empty sections get an offset too, with a size of 0.
            put_le(h, at, 4, static_cast<std::uint32_t>(header_len + data.size()));
            put_le(h, at + 4, 4, static_cast<std::uint32_t>(sec.data.size()));
            if (w == 14) {
                put_le(h, at + 8, 2, sec.rec_size);
                put_le(h, at + 10, 4, sec.flags);
            } else if (w == 12) {
                put_le(h, at + 8, 4, sec.flags);
            } else {
                h[at + 8] = static_cast<std::uint8_t>(sec.flags);
            }
            data.insert(data.end(), sec.data.begin(), sec.data.end());
        }
        at += w;
    }
    // Offsets were computed from header_len, so the header must be exactly that long before the
    // data is joined to it.
    h.resize(header_len);
    h.insert(h.end(), data.begin(), data.end());
    return h;
}

} // namespace tessel::mapimg
