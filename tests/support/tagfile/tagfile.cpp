/*
 * Builds the bytes of tag files and of the records inside them, and reads files and waypoint
 * records back. A file is a version and a count, then tags that hold length-prefixed chunks; the
 * record builders return strings meant to serve as such chunks. Numbers are written low byte
 * first, and the packed records fill bits from the lowest upward. Map records take a longer path:
 * map_records() makes them, damage() spoils one on purpose, and tags() turns them into tags for
 * encode(). Several builders take a damage choice or a count of their own, so that a test can make
 * a file that contradicts itself.
 */
#include "support/tagfile/tagfile.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>

namespace tessel::test::tagfile {

namespace {

// Indexed directly by the file number, so a number must be from 0 to kFileCount - 1.
constexpr const char16_t *kNames[kFileCount] = {
    u"MORVEX",      u"MORVEX_ARTE", u"MORVEX_ATRK", u"MORVEX_MPM",
    u"MORVEX_SRTE", u"MORVEX_STRK", u"MORVEX_WPT",
};

// Appends the low byte first and drops bits above 16: 0x1234 becomes 34 12.
void put16(std::string &out, std::uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}

void put32(std::string &out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// Reads forward through bytes it does not own, so they must outlive it. A read that would pass the
// end fails without moving the position or touching the output.
class Reader {
public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}
    bool u16(std::uint32_t &v) { return take(2, v); }
    bool u32(std::uint32_t &v) { return take(4, v); }
    bool raw(std::size_t n, std::string &out) {
        // pos_ never passes the size, so the subtraction cannot wrap, while adding n to pos_ could
        // for a huge n.
        if (bytes_.size() - pos_ < n)
            return false;
        out.assign(bytes_.substr(pos_, n));
        pos_ += n;
        return true;
    }
    bool at_end() const { return pos_ == bytes_.size(); }

private:
    bool take(std::size_t n, std::uint32_t &v) {
        if (bytes_.size() - pos_ < n)
            return false;
        v = 0;
        // The step through unsigned char matters: a byte such as 0x80 would otherwise be
        // sign-extended and set the bits above it.
        for (std::size_t i = 0; i < n; ++i)
            v |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes_[pos_ + i]))
                 << (8 * i);
        pos_ += n;
        return true;
    }
    std::string_view bytes_;
    std::size_t pos_ = 0;
};

} // namespace

std::u16string path(int file) {
    return path(file, u".NVM");
}

std::u16string path(int file, std::u16string_view extension) {
    return u"\\Morvex\\" + std::u16string(kNames[file]) + std::u16string(extension);
}

// Names are compared in upper case, so errlog.txt goes too. Errors are collected in ec instead of
// thrown, and a folder that does not exist leaves nothing to do.
void remove_files(const std::filesystem::path &device_folder) {
    std::error_code ec;
    // Paths are gathered first and removed afterwards, because whether an iterator notices changes
    // to its folder is unspecified.
    std::vector<std::filesystem::path> gone;
    for (std::filesystem::directory_iterator it(device_folder / "store" / "Morvex", ec), end;
         !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        const std::string ext = name.size() > 4 ? name.substr(name.size() - 4) : "";
        if (name == "ERRLOG.TXT" || ext == ".NVM" || ext == ".BAD" || ext == ".TMP")
            gone.push_back(it->path());
    }
    for (const auto &p : gone)
        std::filesystem::remove(p, ec);
}

// One tag with the single chunk "ab" takes 16 bytes: 4 for the header, 8 for the tag's number and
// chunk count, 2 for the size and 2 for the data.
std::string encode(const File &file) {
    std::string out;
    put16(out, file.version);
    // A count set by the test wins over the real number of tags, so that the header can disagree
    // with the content.
    put16(out, file.count ? *file.count : static_cast<std::uint32_t>(file.tags.size()));
    for (const Tag &tag : file.tags) {
        put32(out, tag.number);
        put32(out, static_cast<std::uint32_t>(tag.chunks.size()));
        for (const std::string &chunk : tag.chunks) {
            // The size field has 16 bits, so a chunk must stay below 65536 bytes.
            put16(out, static_cast<std::uint32_t>(chunk.size()));
            out += chunk;
        }
    }
    return out;
}

File saved(std::vector<Tag> tags) {
    File file;
    // Read before the move below, which leaves the parameter's content unspecified. decode() fills
    // the count too, so a file made here matches a decoded one in that field.
    file.count = static_cast<std::uint16_t>(tags.size());
    file.tags = std::move(tags);
    return file;
}

// Gives nothing when a field or chunk is cut short or the number of tags differs from the header.
// Bytes left after a tag are taken as the next tag, so there is no room for padding at the end.
std::optional<File> decode(std::string_view bytes) {
    Reader in(bytes);
    File file;
    std::uint32_t version = 0;
    std::uint32_t count = 0;
    if (!in.u16(version) || !in.u16(count))
        return std::nullopt;
    file.version = static_cast<std::uint16_t>(version);
    file.count = static_cast<std::uint16_t>(count);
    while (!in.at_end()) {
        Tag tag;
        std::uint32_t chunks = 0;
        if (!in.u32(tag.number) || !in.u32(chunks))
            return std::nullopt;
        // A wildly large chunk count does no harm to memory: nothing is reserved for it, and the
        // loop stops at the first chunk that is missing.
        for (std::uint32_t i = 0; i < chunks; ++i) {
            std::uint32_t size = 0;
            std::string data;
            if (!in.u16(size) || !in.raw(size, data))
                return std::nullopt;
            tag.chunks.push_back(std::move(data));
        }
        file.tags.push_back(std::move(tag));
    }
    if (file.tags.size() != count)
        return std::nullopt;
    return file;
}

namespace {

// Overwrites in place without a bounds check, so the record must already have its full length.
void put8_at(std::string &out, std::size_t at, std::uint32_t v) {
    out[at] = static_cast<char>(v & 0xFF);
}

void put16_at(std::string &out, std::size_t at, std::uint32_t v) {
    put8_at(out, at, v);
    put8_at(out, at + 1, v >> 8);
}

void put32_at(std::string &out, std::size_t at, std::uint32_t v) {
    put16_at(out, at, v & 0xFFFF);
    put16_at(out, at + 2, v >> 16);
}

} // namespace

// The record is 66 bytes, and bytes not written below stay zero.
std::string page_settings(const PageSettings &s) {
    std::string r(66, '\0');
    const std::uint8_t head[9] = {
        s.auto_zoom,      s.orientation, static_cast<std::uint8_t>(s.detail),
        s.kept,           s.labels_on,   s.route_kind,
        s.vehicle_symbol, s.colour_mode, s.accuracy_circle};
    for (std::size_t i = 0; i < 9; ++i)
        put8_at(r, i, head[i]);
    put8_at(r, 12, s.old_heading_on);
    put32_at(r, 16, s.old_heading_distance);
    put8_at(r, 24, s.depth_limit);
    put32_at(r, 28, s.features[0]);
    put32_at(r, 32, s.features[1]);
    // Bytes 36 to 43 are 0xFF whatever the settings are.
    for (std::size_t i = 36; i < 44; ++i)
        put8_at(r, i, 0xFF);
    put16_at(r, 44, s.track_length);
    put8_at(r, 46, s.compass);
    put8_at(r, 47, s.north_up_limit);
    put8_at(r, 48, s.north_up_on);
    put32_at(r, 52, s.heading_mode);
    put32_at(r, 56, s.heading_distance);
    put32_at(r, 60, s.heading_time);
    put8_at(r, 64, s.az_lower);
    put8_at(r, 65, s.az_upper);
    return r;
}

std::string device_settings(const DeviceSettings &s) {
    std::string r(216, '\0');
    put32_at(r, 0, s.version);
    put32_at(r, 4, s.flags);
    for (std::size_t i = 0; i < 8; ++i)
        put8_at(r, 8 + i, s.buttons[i]);
    put8_at(r, 16, s.only_visible);
    put16_at(r, 18, s.colors[0]);
    put16_at(r, 20, s.colors[1]);
    put8_at(r, 22, s.blend[0]);
    put8_at(r, 23, s.blend[1]);
    // Two layouts of 21 bytes each run from 24 to 65, directly before the recent entries.
    for (std::size_t l = 0; l < 2; ++l)
        for (std::size_t i = 0; i < 21; ++i)
            put8_at(r, 24 + 21 * l + i, s.layouts[l][i]);
    // Ten slots of 15 bytes fill the record to its end at 216; slot 3 starts at 111. Longer
    // entries are cut, shorter ones padded with zeros, and one of exactly 15 has no zero after it.
    for (std::size_t n = 0; n < 10; ++n)
        for (std::size_t i = 0; i < s.recent[n].size() && i < 15; ++i)
            put8_at(r, 66 + 15 * n + i, static_cast<std::uint8_t>(s.recent[n][i]));
    return r;
}

std::string user_settings(const UserSettings &s) {
    std::string r(200, '\0');
    put32_at(r, 0, s.version);
    put32_at(r, 4, s.flags);
    const std::uint8_t bytes[9] = {s.language,     s.colour_mode,   s.offroute,
                                   s.preference,   s.search,        s.vehicle,
                                   s.turn_preview, s.find_category, s.find_mode};
    for (std::size_t i = 0; i < 9; ++i)
        put8_at(r, 8 + i, bytes[i]);
    put32_at(r, 24, 0xFFFFFFFF);
    // Seven slots of 16 bytes from 68 on, of which only the second word is set: at 72, 88 and so
    // on up to 168.
    for (std::size_t i = 0; i < 7; ++i)
        put32_at(r, 68 + 16 * i + 4, 0xFFFFFFFF);
    put8_at(r, 181, s.track_up_limit);
    put8_at(r, 182, s.along_route);
    for (std::size_t i = 0; i < 8; ++i)
        put16_at(r, 184 + 2 * i, static_cast<std::uint16_t>(s.road_preferences[i]));
    return r;
}

std::string stored_view(const StoredView &v) {
    std::string r(68, '\0');
    const std::uint8_t head[8] = {v.zoom,   v.lat_shift, v.lon_shift, v.res[0],
                                  v.res[1], v.res[2],    0,           v.wrap};
    for (std::size_t i = 0; i < 8; ++i)
        put8_at(r, i, head[i]);
    // Nine words from 8 end at 26; bytes 26 and 27 stay zero, so that the long values start at 28,
    // a multiple of four.
    const std::int16_t words[9] = {v.sin,      v.cos,      v.coeff[0], v.coeff[1], v.coeff[2],
                                   v.coeff[3], v.coeff[4], v.half_w,   v.half_h};
    for (std::size_t i = 0; i < 9; ++i)
        put16_at(r, 8 + 2 * i, static_cast<std::uint16_t>(words[i]));
    const std::int32_t longs[9] = {v.angle, v.lat,  v.lon,   v.spp_lat, v.spp_lon,
                                   v.north, v.east, v.south, v.west};
    for (std::size_t i = 0; i < 9; ++i)
        put32_at(r, 28 + 4 * i, static_cast<std::uint32_t>(longs[i]));
    put16_at(r, 64, static_cast<std::uint16_t>(v.degrees));
    return r;
}

// Chunk bytes are printed raw between quotes: {tag 5: "ab" "c"}.
std::ostream &operator<<(std::ostream &out, const Tag &tag) {
    out << "{tag " << tag.number << ":";
    for (const std::string &chunk : tag.chunks)
        out << " \"" << chunk << "\"";
    return out << "}";
}

std::ostream &operator<<(std::ostream &out, const File &file) {
    out << "{version " << file.version;
    // Left out when unset, so that a failed comparison shows whether the count was given.
    if (file.count)
        out << ", count " << *file.count;
    for (const Tag &tag : file.tags)
        out << ", " << tag;
    return out << "}";
}

// Splits the maps into groups of 75, with a list and a set record at the same index covering the
// same maps: 160 maps give groups of 75, 75 and 10. Without maps there are no list or set records,
// but the feature record is still made.
MapRecords map_records(const std::vector<mapimg::ListedMap> &maps, const mapimg::Layout &layout,
                       mapimg::Identity id, const std::vector<mapimg::IndexEntry> &indexes) {
    MapRecords r;
    for (std::size_t first = 0; first < maps.size(); first += 75) {
        const std::size_t end = std::min(maps.size(), first + 75);
        const std::vector<mapimg::ListedMap> chunk(maps.begin() + static_cast<long>(first),
                                                   maps.begin() + static_cast<long>(end));
        // The last argument is true only for the final group.
        r.lists.push_back(mapimg::map_list_chunk(chunk, layout, id, end == maps.size()));
        r.sets.push_back(mapimg::map_set_chunk(chunk, std::vector<bool>(chunk.size(), true), id));
    }
    if (!indexes.empty())
        r.indexes.push_back(mapimg::product_index_record(indexes, id));
    r.features.push_back(mapimg::feature_record(id));
    return r;
}

// Spoils the first record of the chosen kind in place. The record must exist, as at() throws when
// there is none, for instance for IndexCount on records made without indexes.
void damage(MapRecords &r, Damage d) {
    using mapimg::put_le;
    switch (d) {
    case Damage::None:
        break;
    case Damage::ListCount:
        // Raises the stored number by one and leaves the rest of the record as it was, so the two
        // no longer agree.
        put_le(r.lists.at(0), 2, 2, mapimg::get_le(r.lists.at(0), 2, 2) + 1);
        break;
    case Damage::ListSize:
        r.lists.at(0).push_back(0);
        break;
    case Damage::ListFormat:
        // Keeps the low five bits of byte 1 and replaces the top three with 100: 0x45 becomes
        // 0x85.
        r.lists.at(0)[1] = static_cast<std::uint8_t>(0x80 | (r.lists.at(0)[1] & 0x1F));
        break;
    case Damage::ListNoMaps:
        put_le(r.lists.at(0), 2, 2, 0);
        break;
    case Damage::SetShort:
        r.sets.at(0).pop_back();
        break;
    case Damage::IndexCount:
        put_le(r.indexes.at(0), 0, 2, 11);
        break;
    case Damage::IndexSize:
        r.indexes.at(0).push_back(0);
        break;
    case Damage::FeatureSize:
        r.features.at(0).pop_back();
        break;
    case Damage::NoFeature:
        r.features.clear();
        break;
    }
}

std::vector<Tag> tags(const MapRecords &r) {
    auto tag = [](std::uint32_t number, const std::vector<mapimg::Bytes> &records) {
        Tag t{number, {}};
        for (const mapimg::Bytes &b : records)
            t.chunks.emplace_back(b.begin(), b.end());
        return t;
    };
    std::vector<Tag> out;
    for (const Tag &t : {tag(kMapListTag, r.lists), tag(kMapSetTag, r.sets),
                         tag(kProductIndexTag, r.indexes), tag(kFeatureTag, r.features)})
        if (!t.chunks.empty())
            out.push_back(t);
    return out;
}

// An 8-byte header (8, version, count, entry size) followed by the entries. With EntrySize the
// header says 57 and each entry really gets one more zero byte, so that the length still adds up.
std::string recent_finds(const std::vector<RecentPlace> &places, RecentDamage d) {
    const unsigned entry = d == RecentDamage::EntrySize ? 57 : 56;
    std::string b;
    put16(b, 8);
    put16(b, d == RecentDamage::Version2 ? 2 : 1);
    put16(b, static_cast<std::uint32_t>(places.size()));
    put16(b, entry);
    for (std::size_t i = 0; i < places.size(); ++i) {
        const RecentPlace &p = places[i];
        std::string name = p.name.substr(0, 32);
        // Fills the first name up to 32 bytes, which leaves no room for the closing zero: "Cafe"
        // is followed by 28 times N. The resize after it then changes nothing.
        if (i == 0 && d == RecentDamage::Unterminated)
            name.resize(32, 'N');
        name.resize(32, '\0');
        b += name;
        put32(b, static_cast<std::uint32_t>(p.lat));
        put32(b, static_cast<std::uint32_t>(p.lon));
        b.append(p.key.begin(), p.key.end());
        b.resize(b.size() + (entry - 56), '\0');
    }
    if (d == RecentDamage::Short && !b.empty())
        b.pop_back();
    return b;
}

std::string ref_record(const RefRecord &r, RefDamage d) {
    std::string b(r.key.begin(), r.key.end());
    auto le = [&b](std::uint32_t v, unsigned n) {
        for (unsigned i = 0; i < n; ++i)
            b.push_back(static_cast<char>(v >> (8 * i) & 0xFF));
    };
    le(static_cast<std::uint32_t>(r.lat), 4);
    le(static_cast<std::uint32_t>(r.lon), 4);
    le(r.slot, 2);
    // Appended as it stands, without a closing zero, so the part must bring its own.
    b += r.part;
    switch (d) {
    case RefDamage::None:
        break;
    case RefDamage::Short:
        b.resize(25);
        break;
    case RefDamage::Long:
        b.resize(129, 'X');
        break;
    case RefDamage::Unterminated:
        // Only a zero at the very end is removed; a part given without one leaves the record
        // unchanged.
        if (!b.empty() && b.back() == '\0')
            b.pop_back();
        break;
    }
    return b;
}

// A header, then the entries with the offset of their name, then the names, each closed by a zero.
// Offsets count from the start of the name block: "AB" and "C" give 0 and 3 in a block of 5 bytes.
// They have 16 bits, which limits the block.
std::string name_list(const NameList &l, ListDamage d) {
    std::string b;
    auto le = [&b](std::uint32_t v, unsigned n) {
        for (unsigned i = 0; i < n; ++i)
            b.push_back(static_cast<char>(v >> (8 * i) & 0xFF));
    };
    const std::size_t n = l.entries.size();
    le(static_cast<std::uint32_t>(n + (d == ListDamage::Count ? 1 : 0)), 2);
    b.push_back(static_cast<char>(l.kind));
    b.push_back('\0');
    b.append(l.product.begin(), l.product.end());
    std::string names;
    for (std::size_t i = 0; i < n; ++i) {
        b.append(l.entries[i].first.begin(), l.entries[i].first.end());
        std::uint32_t at = static_cast<std::uint32_t>(names.size());
        // Only the last entry gets the false offset, far behind the end of a short name block.
        if (d == ListDamage::Offset && i + 1 == n)
            at = 0xFFF0;
        le(at, 2);
        le(0, 2);
        names += l.entries[i].second;
        names.push_back('\0');
    }
    // Removes the last name's closing zero, so that this name runs to the end of the record.
    if (d == ListDamage::NoNul && !names.empty())
        names.pop_back();
    return b + names;
}

namespace {

// Writes the lowest bit first, across byte borders. Bits are only set, never cleared, so the
// target must still be zero. 'A' (0x41) at bit 99 sets bit 3 of byte 12 and bit 1 of byte 13.
void put_bits(std::string &rec, unsigned bit, unsigned n, std::uint32_t v) {
    for (unsigned i = 0; i < n; ++i, ++bit)
        if ((v >> i) & 1)
            rec[bit / 8] = static_cast<char>(rec[bit / 8] | (1 << (bit % 8)));
}

// The reverse of put_bits for up to 32 bits. The range must lie inside the record, as nothing
// checks it here.
std::uint32_t get_bits(std::string_view rec, unsigned bit, unsigned n) {
    std::uint32_t v = 0;
    for (unsigned i = 0; i < n; ++i, ++bit)
        if (static_cast<std::uint8_t>(rec[bit / 8]) & (1 << (bit % 8)))
            v |= 1u << i;
    return v;
}

// The name starts after 32 + 32 + 8 + 17 + 10 = 99 bits, and the comment after 24 more characters,
// at 99 + 192 = 291.
constexpr unsigned kNameBit = 99, kCommentBit = 291;

} // namespace

// The comment ends at bit 691, so 87 bytes leave five spare bits. A value too wide for its field
// loses its upper bits: slot 1024 in 10 bits is stored as 0.
std::string waypoint_record(const WaypointRecord &w) {
    std::string rec(87, '\0');
    put_bits(rec, 0, 32, static_cast<std::uint32_t>(w.lat));
    put_bits(rec, 32, 32, static_cast<std::uint32_t>(w.lon));
    put_bits(rec, 64, 8, w.symbol);
    put_bits(rec, 72, 17, w.altitude);
    put_bits(rec, 89, 10, w.slot);
    for (std::size_t k = 0; k < w.name.size() && k < 24; ++k)
        put_bits(rec, kNameBit + 8 * static_cast<unsigned>(k), 8,
                 static_cast<std::uint8_t>(w.name[k]));
    for (std::size_t k = 0; k < w.comment.size() && k < 50; ++k)
        put_bits(rec, kCommentBit + 8 * static_cast<unsigned>(k), 8,
                 static_cast<std::uint8_t>(w.comment[k]));
    return rec;
}

std::optional<WaypointRecord> read_waypoint_record(std::string_view bytes) {
    if (bytes.size() != 87)
        return std::nullopt;
    WaypointRecord w;
    w.lat = static_cast<std::int32_t>(get_bits(bytes, 0, 32));
    w.lon = static_cast<std::int32_t>(get_bits(bytes, 32, 32));
    w.symbol = static_cast<std::uint8_t>(get_bits(bytes, 64, 8));
    w.altitude = get_bits(bytes, 72, 17);
    w.slot = static_cast<std::uint16_t>(get_bits(bytes, 89, 10));
    // Stops at a zero or at the field's end, so that a name filling its 24 characters is read back
    // whole without a closing zero.
    const auto text = [&](unsigned bit, unsigned len) {
        std::string t;
        for (unsigned k = 0; k < len; ++k) {
            const char c = static_cast<char>(get_bits(bytes, bit + 8 * k, 8));
            if (c == 0)
                break;
            t += c;
        }
        return t;
    };
    w.name = text(kNameBit, 24);
    w.comment = text(kCommentBit, 50);
    return w;
}

// The fields add up to 96 bits, exactly 12 bytes. Latitude has one bit less than longitude, the
// first bit being the segment flag; a negative value keeps its low bits, so latitude -1 is stored
// as 0x7FFFFF.
std::string log_point(const LogPoint &p) {
    std::string rec(12, '\0');
    put_bits(rec, 0, 1, p.new_seg ? 1 : 0);
    put_bits(rec, 1, 23, static_cast<std::uint32_t>(p.lat));
    put_bits(rec, 24, 24, static_cast<std::uint32_t>(p.lon));
    put_bits(rec, 48, 16, p.altitude);
    put_bits(rec, 64, 32, p.time);
    return rec;
}

std::string saved_track(const SavedTrack &t) {
    const std::size_t n = t.points.size();
    // Points take 97 bits and are packed without gaps, rounded up to whole bytes at the end: two
    // points need 194 bits, so 25 bytes after the 52 of the header.
    std::string rec(52 + (n * 97 + 7) / 8, '\0');
    // A count given by the test wins over the real number of points.
    put_bits(rec, 0, 16, t.count.value_or(static_cast<std::uint16_t>(n)));
    put_bits(rec, 16, 8, t.display);
    for (std::size_t k = 0; k < t.name.size() && k < 29; ++k)
        rec[3 + k] = t.name[k];
    for (unsigned k = 0; k < 4; ++k)
        put_bits(rec, 256 + 32 * k, 32, static_cast<std::uint32_t>(t.bounds[k]));
    put_bits(rec, 384, 8, t.colour);
    for (std::size_t i = 0; i < n; ++i) {
        // Points after the first mostly start inside a byte: the second begins at bit 513, which
        // is bit 1 of byte 64.
        const unsigned at = 416 + 97 * static_cast<unsigned>(i);
        put_bits(rec, at, 24, static_cast<std::uint32_t>(t.points[i].lat));
        put_bits(rec, at + 24, 24, static_cast<std::uint32_t>(t.points[i].lon));
        put_bits(rec, at + 48, 32, t.points[i].time);
        put_bits(rec, at + 80, 17, t.points[i].altitude);
    }
    return rec;
}

std::string track_cfg(float distance, float time, float tolerance, std::uint8_t mode,
                      std::uint8_t logging) {
    std::string rec;
    for (float f : {distance, time, tolerance}) {
        std::uint32_t b = 0;
        // Copies the bit pattern instead of converting the value: 1.0 is 0x3F800000 and is written
        // as 00 00 80 3F.
        std::memcpy(&b, &f, 4);
        put32(rec, b);
    }
    rec += static_cast<char>(mode);
    rec += static_cast<char>(logging);
    rec += std::string(2, '\0');
    return rec;
}

std::string trip(float odometer, float trip, float threshold, float moving, float stopped) {
    std::string rec;
    for (float f : {odometer, trip, threshold, moving, stopped}) {
        std::uint32_t b = 0;
        std::memcpy(&b, &f, 4);
        put32(rec, b);
    }
    return rec;
}

std::string u32_record(std::uint32_t v) {
    std::string rec;
    put32(rec, v);
    return rec;
}

std::string u8_record(std::uint8_t v) {
    return std::string(1, static_cast<char>(v));
}

std::string beacon(std::uint8_t id, std::uint8_t kind, std::uint8_t slot,
                   std::array<std::uint32_t, 3> data) {
    std::string rec;
    rec += static_cast<char>(id);
    rec += static_cast<char>(kind);
    rec += static_cast<char>(slot);
    rec += '\0';
    for (std::uint32_t d : data)
        put32(rec, d);
    return rec;
}

// Fifteen bytes with the key in the low half and the slot in the high half: key 3 with slot 5
// gives 0x53. Further pairs are dropped and unused bytes stay zero.
std::string beacon_order(const std::vector<std::pair<std::uint8_t, std::uint8_t>> &key_slot) {
    std::string rec(15, '\0');
    for (std::size_t i = 0; i < key_slot.size() && i < 15; ++i)
        rec[i] = static_cast<char>((key_slot[i].first & 0x0F) | (key_slot[i].second & 0x0F) << 4);
    return rec;
}

// Degrees must be at least -180 and below 180: 45 gives 536870912, but 180 would give 2147483648,
// one more than the type holds.
std::int32_t semicircles(double deg) {
    return static_cast<std::int32_t>(std::llround(deg * 2147483648.0 / 180.0));
}

// Scatters n waypoints inside a circle. The seed fixes the sequence, and the draws are taken in
// the order distance, angle, symbol, so adding or moving a draw changes the points that follow.
std::vector<WaypointRecord> random_waypoints(unsigned n, double lat_deg, double lon_deg,
                                             double radius_m, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<WaypointRecord> out;
    constexpr double kMetresPerDeg = 111319.49;
    for (unsigned i = 0; i < n; ++i) {
        // The root spreads the points evenly over the area. Without it half of them would fall
        // within half the radius, which is only a quarter of the circle.
        const double r = radius_m * std::sqrt(unit(rng));
        const double a = 2 * 3.14159265358979 * unit(rng);
        const double dlat = r * std::cos(a) / kMetresPerDeg;
        // A degree of longitude shrinks with the cosine of the latitude, so the centre must stay
        // away from the poles, where the divisor nears zero.
        const double dlon =
            r * std::sin(a) / (kMetresPerDeg * std::cos(lat_deg * 3.14159265358979 / 180));
        WaypointRecord w;
        w.lat = semicircles(lat_deg + dlat);
        w.lon = semicircles(lon_deg + dlon);
        w.symbol = static_cast<std::uint8_t>(rng() % 88);
        // waypoint_record() keeps 10 bits of the slot, so slots repeat there beyond 1024
        // waypoints.
        w.slot = static_cast<std::uint16_t>(i);
        char name[16];
        std::snprintf(name, sizeof name, "WPT%04u", i);
        w.name = name;
        out.push_back(w);
    }
    return out;
}

namespace {

void put_le(std::string &b, std::size_t at, std::uint64_t v, unsigned bytes) {
    for (unsigned i = 0; i < bytes; ++i)
        b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

} // namespace

// The name fills bytes 0 to 35 at most and the bit fields follow from bit 288. The last one ends
// at bit 507, which leaves five spare bits in the 64 bytes.
std::string route_header(const RouteHeader &h) {
    std::string b(64, '\0');
    for (std::size_t i = 0; i < h.name.size() && i < 36; ++i)
        b[i] = h.name[i];
    put_bits(b, 288, 1, h.auto_name ? 1 : 0);
    put_bits(b, 289, 7, h.index);
    put_bits(b, 296, 11, h.count);
    put_bits(b, 307, 8, h.last_leg);
    for (unsigned i = 0; i < 4; ++i)
        put_bits(b, 315 + 32 * i, 32, static_cast<std::uint32_t>(h.bounds[i]));
    put_bits(b, 443, 32, h.distance);
    put_bits(b, 475, 32, h.time);
    return b;
}

// The header's count is written as given and not taken from the vias, so the caller has to keep
// the two in step.
std::string active_route(const RouteHeader &h, const std::vector<std::uint16_t> &vias) {
    std::string b = route_header(h);
    for (std::uint16_t v : vias) {
        b.push_back(static_cast<char>(v & 0xFF));
        b.push_back(static_cast<char>(v >> 8));
    }
    return b;
}

std::string saved_via(const SavedVia &v) {
    std::string b(52, '\0');
    // Stores the position in units of 256, rounded to the nearest: 1000 gives 4 and -1000 gives
    // -4, in three bytes. The sum is made in 64 bits, because adding 128 near the top of the
    // 32-bit range would overflow.
    put_le(b, 0, static_cast<std::uint64_t>((static_cast<std::int64_t>(v.lat) + 128) >> 8), 3);
    put_le(b, 3, static_cast<std::uint64_t>((static_cast<std::int64_t>(v.lon) + 128) >> 8), 3);
    put_le(b, 6, v.altitude, 2);
    put_le(b, 8, v.word, 4);
    b[12] = static_cast<char>(v.byte4);
    b[13] = static_cast<char>(v.byte3);
    put_le(b, 14, v.subtype, 2);
    for (int i = 0; i < 16; ++i)
        b[16 + i] = static_cast<char>(v.key[i]);
    for (std::size_t i = 0; i < v.name.size() && i < 20; ++i)
        b[32 + i] = v.name[i];
    return b;
}

std::vector<std::string> saved_route(const RouteHeader &h, const std::vector<SavedVia> &vias) {
    std::vector<std::string> out;
    const std::string hdr = route_header(h);
    // Up to 156 vias go into a record, and each record repeats the header: 200 vias give 156 and
    // 44. The <= gives an empty route its one bare header, and also ends a route of exactly 156
    // with a second record that holds only the header.
    for (std::size_t first = 0; first <= vias.size(); first += 156) {
        std::string rec = hdr;
        for (std::size_t i = first; i < vias.size() && i < first + 156; ++i)
            rec += saved_via(vias[i]);
        out.push_back(rec);
    }
    return out;
}

std::string route_point(std::int32_t lat, std::int32_t lon, std::uint8_t slot) {
    std::string b(9, '\0');
    put_le(b, 0, static_cast<std::uint32_t>(lat), 4);
    put_le(b, 4, static_cast<std::uint32_t>(lon), 4);
    b[8] = static_cast<char>(slot);
    return b;
}

std::string avoid_area(const AvoidArea &a) {
    std::string b(56, '\0');
    // At most 34 characters, so that byte 34 stays zero and closes the name.
    for (std::size_t i = 0; i < a.name.size() && i < 34; ++i)
        b[i] = a.name[i];
    b[35] = a.enabled ? 1 : 0;
    put_le(b, 36, a.expiry, 4);
    for (unsigned i = 0; i < 4; ++i)
        put_le(b, 40 + 4 * i, static_cast<std::uint32_t>(a.rect[i]), 4);
    return b;
}

std::string avoid_road(const AvoidRoad &r) {
    std::string b(48, '\0');
    // At most 37 characters, so that byte 37 stays zero and closes the name.
    for (std::size_t i = 0; i < r.name.size() && i < 37; ++i)
        b[i] = r.name[i];
    put_le(b, 38, r.pieces.size(), 2);
    b[40] = r.available ? 1 : 0;
    b[41] = r.enabled ? 1 : 0;
    put_le(b, 44, r.expiry, 4);
    for (const auto &p : r.pieces)
        b.append(reinterpret_cast<const char *>(p.data()), p.size());
    return b;
}

// Map key and road go in low byte first, but the node is split: its third byte is at 10 and its
// low two at 12 and 13, so 0x123456 gives 12 at 10, 56 at 12 and 34 at 13. Node bits above 24 are
// lost.
std::array<std::uint8_t, 16> road_piece(std::uint32_t map_key, std::uint32_t road,
                                        std::uint8_t kind, std::uint32_t node) {
    std::array<std::uint8_t, 16> k{};
    for (int i = 0; i < 4; ++i) {
        k[i] = static_cast<std::uint8_t>(map_key >> (8 * i));
        k[4 + i] = static_cast<std::uint8_t>(road >> (8 * i));
    }
    k[8] = 33;
    k[9] = kind;
    k[10] = static_cast<std::uint8_t>(node >> 16);
    k[12] = static_cast<std::uint8_t>(node);
    k[13] = static_cast<std::uint8_t>(node >> 8);
    return k;
}

} // namespace tessel::test::tagfile
