/*
 * Turns tide stations, made by hand or read through libtcd, into byte records and answers the tide
 * module's attribute queries from them. A Provider installs query as the module's callback; add
 * files a station under a fresh reference, and query finds it by that reference and passes each
 * request to answer. From the harmonics file the path is tcd_station, then station_from_tcd, then
 * Provider::add. The station map and the query counters belong to the process, not to a Provider,
 * so a second Provider would empty the first one's stations.
 */
#include "support/tides/tides.h"

#include "ASTRO/tide_int.h"
#include "MDB/mdb_obj.h"
#include "UTL/utl_le.h"

#include <tcd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>

namespace tessel::test::tides {

const char *const kStandardNames[37] = {
    "M2",  "S2",  "N2",   "K1", "M4",   "O1", "M6", "MK3",  "S4", "MN4", "NU2", "S6",  "MU2",
    "2N2", "OO1", "LAM2", "S1", "M1",   "J1", "MM", "SSA",  "SA", "MSF", "MF",  "RHO", "Q1",
    "T2",  "R2",  "2Q1",  "P1", "2SM2", "M3", "L2", "2MK3", "K2", "M8",  "MS4"};

namespace {

// The harmonics file names two of the standard constituents otherwise.
const char *file_name(int code) {
    // Codes 15 and 24 are LAM2 and RHO in kStandardNames. standard_code accepts either spelling,
    // so both lead to the same code.
    switch (code) {
    case 15:
        return "LDA2";
    case 24:
        return "RHO1";
    default:
        return kStandardNames[code];
    }
}

// Shared by Provider's methods and query. Only the counters below are atomic, so stations must not
// be added or removed while another thread is querying.
std::map<std::uint32_t, Station> &stations() {
    static std::map<std::uint32_t, Station> s;
    return s;
}
// These counts run on from one Provider to the next, so a test has to compare the values before
// and after its own calls.
std::atomic<std::uint64_t> g_queries{0};
std::atomic<std::uint64_t> g_by_id[128];
constexpr std::uint32_t kMapKey = 0x7DE0001;

// For whole-record attributes the size pointer leads to the room in the destination, and null
// counts as no room. The next-record and correction requests pass their input through the same
// pointer, so they must not be measured here.
std::uint16_t capacity(const mdb_attr_req &q) {
    return q.size ? static_cast<const mdb_attr_size *>(q.size)->size : 0;
}

// A short record is padded with zeros and a long one is cut, both with success: 8 bytes into room
// for 16 leave the last 8 zero, and into room for 4 only the first 4 arrive. The number of bytes
// copied is not reported.
bool copy_record(const Record &r, const mdb_attr_req &q) {
    if (r.empty() || !q.value)
        return false;
    const std::size_t n = std::min<std::size_t>(r.size(), capacity(q));
    std::memset(q.value, 0, capacity(q));
    std::memcpy(q.value, r.data(), n);
    return true;
}

// False stands for a missing attribute, an unusable request or an unknown id alike; query turns
// each of them into a failure of the whole call.
bool answer(const Station &s, const mdb_attr_req &q) {
    auto *v = static_cast<std::uint8_t *>(q.value);
    switch (q.id) {
    case TIDE_ATTR_KIND:
        if (!s.kind || !v)
            return false;
        v[0] = *s.kind;
        return true;
    case TIDE_ATTR_POSITION:
        return copy_record(s.position, q);
    case TIDE_ATTR_FIRST:
        // A chain record is delivered whole or not at all, because its last four bytes are the
        // link needed to ask for the next one.
        if (s.chain.empty() || capacity(q) < 12)
            return false;
        std::memcpy(v, s.chain[0].data(), 12);
        return true;
    case TIDE_ATTR_NEXT: {
        // The input is the record stepped from (the size pointer); the destination holds 12 bytes.
        const auto *in = static_cast<const std::uint8_t *>(q.size);
        if (!in || !v)
            return false;
        // Bytes 8 to 11 hold the index of the following record. In a chain of three, stepping from
        // the second reads 2 and delivers the third; stepping from the third reads -1 and ends the
        // walk.
        const auto next = static_cast<std::int32_t>(utl_le_u32(in + 8));
        if (next < 0 || static_cast<std::size_t>(next) >= s.chain.size())
            return false;
        std::memcpy(v, s.chain[static_cast<std::size_t>(next)].data(), 12);
        return true;
    }
    case TIDE_ATTR_OFFSETS:
        return copy_record(s.offsets, q);
    case TIDE_ATTR_DATUM:
        return copy_record(s.datum, q);
    case TIDE_ATTR_FIXED:
        return copy_record(s.fixed, q);
    case TIDE_ATTR_MONTH_LEVEL:
    case TIDE_ATTR_AGE_LEVEL:
    case TIDE_ATTR_SEASONAL: {
        const auto *key = static_cast<const tide_corr_key *>(q.size);
        if (!key || !v)
            return false;
        if (q.id == TIDE_ATTR_SEASONAL) {
            // Seasonal values are found by selector and index together and written as raw 32-bit
            // words; the month and age levels below are floats found by index alone.
            const auto it = s.seasonal.find({key->selector, key->index});
            if (it == s.seasonal.end())
                return false;
            utl_le_put32(v, it->second);
            return true;
        }
        const auto &m = q.id == TIDE_ATTR_MONTH_LEVEL ? s.month_level : s.age_level;
        const auto it = m.find(key->index);
        if (it == m.end())
            return false;
        utl_le_putf32(v, it->second);
        return true;
    }
    default:
        return false;
    }
}

// Returns 0 when every request was answered and 1 otherwise. It stops at the first request that
// fails, by which time the destinations of the earlier ones are already filled. A call is counted
// before its key is checked, so refused calls count too, and a batch goes to the per-attribute
// counter of its first request only.
int query(const mdb_obj_key *key, std::uint32_t count, mdb_attr_req *requests) {
    ++g_queries;
    if (count > 0 && requests[0].id < 128)
        ++g_by_id[requests[0].id];
    if (!key || key->map_key != kMapKey)
        return 1;
    const auto it = stations().find(key->ref);
    if (it == stations().end())
        return 1;
    for (std::uint32_t i = 0; i < count; ++i)
        if (!answer(it->second, requests[i]))
            return 1;
    return 0;
}

std::string lower(std::string s) {
    for (char &c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The first call decides for the whole process: later ones return the stored result, so a
// harmonics file installed after a failed attempt is not picked up.
bool open_db() {
    static bool opened = [] {
        const std::string p = tcd_path();
        return !p.empty() && open_tide_db(const_cast<char *>(p.c_str()));
    }();
    return opened;
}

// Zero doubles as the sign that the units are not a height, which tcd_station uses to refuse
// current stations. A metre gives about 3.2808 feet.
double units_to_feet(const char *units) {
    if (!units)
        return 0;
    if (std::strcmp(units, "feet") == 0)
        return 1.0;
    if (std::strcmp(units, "meters") == 0)
        return 1.0 / 0.3048;
    return 0; // currents
}

// The hundreds are hours and the rest minutes: -330 becomes -(3 * 60 + 30) = -210.
double minutes_of(std::int32_t hhmm) {
    const int sign = hhmm < 0 ? -1 : 1;
    hhmm = std::abs(hhmm);
    return sign * ((hhmm / 100) * 60.0 + hhmm % 100);
}

} // namespace

int standard_code(const std::string &name) {
    for (int i = 0; i < 37; ++i)
        if (name == kStandardNames[i] || name == file_name(i))
            return i;
    return -1;
}

// A full turn is 2^32 units, so 90 degrees gives 0x40000000 and -90, first brought to 270, gives
// 0xC0000000. The mask takes an angle that rounds up to a full turn back to 0.
std::uint32_t semicircles(double degrees) {
    double d = std::fmod(degrees, 360.0);
    if (d < 0)
        d += 360.0;
    return static_cast<std::uint32_t>(std::llround(d / 180.0 * 2147483648.0) & 0xFFFFFFFF);
}

// Phase in bytes 0 to 3, code in 4, amplitude in 6 and 7, link in 8 to 11. answer reads the link
// at that same offset, so the two must change together.
ConstituentRecord constituent_record(std::uint8_t code, std::uint16_t amplitude,
                                     std::uint32_t phase, std::int32_t next) {
    ConstituentRecord r{};
    utl_le_put32(r.data(), phase);
    r[4] = code;
    r[5] = 0;
    utl_le_put16(r.data() + 6, amplitude);
    utl_le_put32(r.data() + 8, static_cast<std::uint32_t>(next));
    return r;
}

std::vector<ConstituentRecord> chain_of(const std::vector<Constituent> &constituents) {
    std::vector<ConstituentRecord> out;
    for (std::size_t i = 0; i < constituents.size(); ++i) {
        const Constituent &c = constituents[i];
        // Links are indexes into this same vector, so reordering or erasing records afterwards
        // breaks the walk. An amplitude of 1.25 feet is stored as 1250; 65.535 feet is the most
        // that 16 bits can hold.
        const auto next = i + 1 < constituents.size() ? static_cast<std::int32_t>(i + 1) : -1;
        out.push_back(constituent_record(
            c.code, static_cast<std::uint16_t>(std::lround(c.amplitude_ft * 1000.0)),
            semicircles(c.phase_deg), next));
    }
    return out;
}

// The level sits in the last two bytes, in thousandths of a foot: 4.5 feet is stored as 4500.
Record datum_record(double mean_ft) {
    Record r(8, 0);
    utl_le_put16(r.data() + 6, static_cast<std::uint16_t>(std::lround(mean_ft * 1000.0)));
    return r;
}

// The low-water value comes before the high-water one in each pair. Negative values keep their
// two's complement bits through the cast, so -30 minutes is stored as 0xFFE2.
Record offsets_record(const Offsets &o) {
    Record r(16, 0);
    utl_le_put16(r.data() + 4, static_cast<std::uint16_t>(o.low_minutes));
    utl_le_put16(r.data() + 6, static_cast<std::uint16_t>(o.high_minutes));
    utl_le_put16(r.data() + 8, o.low_ratio);
    utl_le_put16(r.data() + 10, o.high_ratio);
    utl_le_put16(r.data() + 12, static_cast<std::uint16_t>(o.low_feet10));
    utl_le_put16(r.data() + 14, static_cast<std::uint16_t>(o.high_feet10));
    return r;
}

Record fixed_record(const Fixed &f) {
    Record r(66, 0);
    utl_le_put16(r.data() + 4, static_cast<std::uint16_t>(f.offset_minutes));
    utl_le_put16(r.data() + 6, f.mean);
    utl_le_put16(r.data() + 8, f.flags);
    // The phases fill bytes 12 to 35 and the amplitudes 36 to 59, so entry 1 lies at 16 and 40.
    // The bytes not written here stay zero.
    for (int i = 0; i < 6; ++i) {
        utl_le_put32(r.data() + 12 + 4 * i, f.phase[i]);
        utl_le_put32(r.data() + 36 + 4 * i, f.amplitude[i]);
    }
    r[64] = f.seasonal;
    r[65] = f.age;
    return r;
}

// Latitude first, then longitude, both signed with 180 degrees as 2^31: -90 is stored as
// 0xC0000000.
Record position_record(double lat_deg, double lon_deg) {
    Record r(8, 0);
    utl_le_put32(r.data(), static_cast<std::uint32_t>(std::lround(lat_deg / 180.0 * 2147483648.0)));
    utl_le_put32(r.data() + 4,
                 static_cast<std::uint32_t>(std::lround(lon_deg / 180.0 * 2147483648.0)));
    return r;
}

// The longitude is left at 0, and station_from_tcd writes the position again with the real one.
// Offsets and the fixed record stay empty, so requests for them fail until a caller fills them in.
Station harmonic(std::uint8_t kind, double lat_deg, double mean_ft,
                 const std::vector<Constituent> &constituents) {
    Station s;
    s.kind = kind;
    s.position = position_record(lat_deg, 0);
    s.chain = chain_of(constituents);
    s.datum = datum_record(mean_ft);
    return s;
}

Provider::Provider() {
    stations().clear();
    tide_set_attr_query(&query);
}

Provider::~Provider() {
    // The callback goes before the stations do, so the module no longer asks here once the map is
    // emptied.
    tide_set_attr_query(nullptr);
    stations().clear();
}

mdb_obj_key Provider::add(Station s) {
    mdb_obj_key key{};
    key.map_key = kMapKey;
    // The numbering starts at 1 and goes on across Providers, so a key kept from a removed station
    // does not find one added later.
    static std::uint32_t next = 0;
    key.ref = ++next;
    key.type = 3;
    stations()[key.ref] = std::move(s);
    return key;
}

// The reference lets a test alter a station in place, and the next query sees the change. It holds
// until that station is removed; an unknown key throws std::out_of_range.
Station &Provider::station(const mdb_obj_key &key) {
    return stations().at(key.ref);
}

void Provider::remove(const mdb_obj_key &key) {
    stations().erase(key.ref);
}

std::uint64_t Provider::queries() const {
    return g_queries.load();
}

std::uint64_t Provider::queries(std::uint32_t id) const {
    return id < 128 ? g_by_id[id].load() : 0;
}

std::string tcd_path() {
    namespace fs = std::filesystem;
    std::error_code ec;
    // With the error code, a missing directory yields an empty loop instead of an exception. Among
    // several .tcd files the first one listed wins, and the listing order is unspecified.
    for (const auto &e : fs::directory_iterator("/usr/share/xtide", ec))
        if (e.path().extension() == ".tcd")
            return e.path().string();
    return "";
}

// Names come in file order and the scan stops at max. An empty part matches every name.
std::vector<std::string> tcd_names(const std::string &part, std::size_t max) {
    std::vector<std::string> out;
    if (!open_db())
        return out;
    const std::string p = lower(part);
    const DB_HEADER_PUBLIC h = get_tide_db_header();
    for (std::uint32_t i = 0; i < h.number_of_records && out.size() < max; ++i) {
        TIDE_STATION_HEADER s{};
        if (get_partial_tide_record(static_cast<NV_INT32>(i), &s) &&
            lower(s.name).find(p) != std::string::npos)
            out.emplace_back(s.name);
    }
    return out;
}

int tcd_index(const std::string &name) {
    if (!open_db())
        return -1;
    return find_constituent(const_cast<char *>(name.c_str()));
}

double tcd_speed(int index) {
    return open_db() ? get_speed(index) : 0;
}

// The tables are indexed from the file's first year: if that is 1970, the year 2024 is entry 54.
double tcd_equilibrium(int index, int year) {
    return open_db() ? get_equilibrium(index, year - get_tide_db_header().start_year) : 0;
}

double tcd_node_factor(int index, int year) {
    return open_db() ? get_node_factor(index, year - get_tide_db_header().start_year) : 0;
}

bool tcd_station(const std::string &name, TcdStation *out, std::string *error) {
    if (!open_db()) {
        *error = "no harmonics file (install the tide data package)";
        return false;
    }
    const std::string want = lower(name);
    const DB_HEADER_PUBLIC h = get_tide_db_header();
    int found = -1, matches = 0;
    for (std::uint32_t i = 0; i < h.number_of_records; ++i) {
        TIDE_STATION_HEADER s{};
        if (!get_partial_tide_record(static_cast<NV_INT32>(i), &s))
            continue;
        const std::string n = lower(s.name);
        // An exact name ends the search and discards the partial matches counted so far, so a
        // station whose name is contained in others can still be chosen.
        if (n == want) {
            found = static_cast<int>(i);
            matches = 1;
            break;
        }
        if (n.find(want) != std::string::npos) {
            found = static_cast<int>(i);
            ++matches;
        }
    }
    if (matches != 1) {
        *error = matches == 0 ? "no station named \"" + name + "\""
                              : std::to_string(matches) + " stations match \"" + name + "\"";
        return false;
    }
    // Static storage is shared by all calls, so two calls must not overlap.
    static TIDE_RECORD rec, ref;
    if (read_tide_record(found, &rec) < 0) {
        *error = "cannot read the station record";
        return false;
    }
    *out = TcdStation{};
    out->name = rec.header.name;
    out->lat = rec.header.latitude;
    out->lon = rec.header.longitude;
    out->zone = get_tzfile(rec.header.tzfile);
    if (!out->zone.empty() && out->zone[0] == ':')
        out->zone.erase(0, 1);
    out->subordinate = rec.header.record_type == SUBORDINATE_STATION;
    const double sub_units = units_to_feet(get_level_units(rec.level_units));
    if (out->subordinate) {
        if (read_tide_record(rec.header.reference_station, &ref) < 0) {
            *error = "cannot read the reference station";
            return false;
        }
        out->low_minutes = minutes_of(rec.min_time_add);
        out->high_minutes = minutes_of(rec.max_time_add);
        out->low_factor = rec.min_level_multiply > 0 ? rec.min_level_multiply : 1.0;
        out->high_factor = rec.max_level_multiply > 0 ? rec.max_level_multiply : 1.0;
        out->low_add = rec.min_level_add * sub_units;
        out->high_add = rec.max_level_add * sub_units;
    } else {
        // From here on ref supplies the datum, meridian and constituents in both cases. For a
        // subordinate station they are the reference station's, while name, position, zone and
        // offsets stay its own.
        ref = rec;
    }
    const double feet = units_to_feet(get_level_units(ref.level_units));
    // By now *out is partly filled, so a caller must not use it after false.
    if (feet == 0 || (out->subordinate && sub_units == 0)) {
        *error = "the station predicts currents, not levels";
        return false;
    }
    out->datum_ft = ref.datum_offset * feet;
    // Phases are given on the station's meridian (hours east of Greenwich, as +-hhmm).
    const double meridian = minutes_of(ref.zone_offset) / 60.0;
    for (std::uint32_t i = 0; i < h.constituents; ++i) {
        if (ref.amplitude[i] <= 0)
            continue;
        const int code = standard_code(get_constituent(static_cast<NV_INT32>(i)));
        // A constituent without a standard code has no place in the records and is dropped without
        // a message.
        if (code < 0)
            continue;
        const double speed = get_speed(static_cast<NV_INT32>(i));
        // Moves the phase to universal time. At five hours west the meridian is -5, so M2 at about
        // 28.984 degrees an hour turns a phase of 100 into 100 + 144.92 = 244.92.
        double g = std::fmod(ref.epoch[i] - speed * meridian, 360.0);
        if (g < 0)
            g += 360.0;
        out->constituents.push_back(
            TcdConstituent{static_cast<int>(i), code, speed, ref.amplitude[i] * feet, g});
    }
    return true;
}

bool station_from_tcd(const TcdStation &s, Station *out, std::string *error) {
    std::vector<Constituent> cs;
    for (const TcdConstituent &c : s.constituents) {
        if (c.amplitude > 65.535) {
            *error = "a constituent's amplitude is beyond the record's range";
            return false;
        }
        cs.push_back(Constituent{static_cast<std::uint8_t>(c.code), c.amplitude, c.phase});
    }
    if (cs.empty()) {
        *error = "the station has none of the standard constituents";
        return false;
    }
    // The datum record holds unsigned thousandths of a foot, so a mean level below the chart datum
    // cannot be stored.
    if (s.datum_ft < 0 || s.datum_ft > 65.535) {
        *error = "the station's mean level is beyond the record's range";
        return false;
    }
    *out = harmonic(s.subordinate ? TIDE_KIND_SUBORDINATE : 0, s.lat, s.datum_ft, cs);
    out->position = position_record(s.lat, s.lon);
    if (s.subordinate) {
        // Factors become hundredths and heights tenths of a foot, rounded to nearest with halves
        // away from zero: 0.95 gives 95 and -0.25 feet gives -3.
        Offsets o;
        o.low_minutes = static_cast<std::int16_t>(std::lround(s.low_minutes));
        o.high_minutes = static_cast<std::int16_t>(std::lround(s.high_minutes));
        o.low_ratio = static_cast<std::uint16_t>(std::lround(s.low_factor * 100));
        o.high_ratio = static_cast<std::uint16_t>(std::lround(s.high_factor * 100));
        o.low_feet10 = static_cast<std::int16_t>(std::lround(s.low_add * 10));
        o.high_feet10 = static_cast<std::int16_t>(std::lround(s.high_add * 10));
        out->offsets = offsets_record(o);
    }
    return true;
}

} // namespace tessel::test::tides
