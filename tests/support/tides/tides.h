// Tide stations for the tests, the benchmark and the station tool: stations described in C++ or
// taken from the harmonics file (through libtcd), written as the attribute records a map serves,
// and a provider that answers the tide module's attribute queries from them.
#pragma once

#include "MDB/mdb.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tessel::test::tides {

// The 37 standard constituents in code order (codes 0 to 36).
extern const char *const kStandardNames[37];
// The code of a standard constituent's name, or -1.
int standard_code(const std::string &name);

std::uint32_t semicircles(double degrees); // phase angle, [0, 360) degrees

struct Constituent {
    std::uint8_t code;
    double amplitude_ft;
    double phase_deg; // phase lag on the reckoning of the predicted times
};

struct Offsets {
    std::int16_t low_minutes = 0, high_minutes = 0;
    std::uint16_t low_ratio = 100, high_ratio = 100; // hundredths
    std::int16_t low_feet10 = 0, high_feet10 = 0;    // tenths of a foot
};

// A four-constituent station record: values as stored (see the record's layout).
struct Fixed {
    std::int16_t offset_minutes = 0;
    std::uint16_t mean = 0;
    std::uint16_t flags = 0;
    std::uint32_t phase[6] = {};
    std::uint32_t amplitude[6] = {};
    std::uint8_t seasonal = 0;
    std::uint8_t age = 0;
};

using Record = std::vector<std::uint8_t>;
using ConstituentRecord = std::array<std::uint8_t, 12>;

// The attribute records of one station; an empty record is a missing attribute.
struct Station {
    std::optional<std::uint8_t> kind;                                        // 90
    Record position;                                                         // 24
    std::vector<ConstituentRecord> chain;                                    // 112, 113
    Record offsets;                                                          // 114
    Record datum;                                                            // 115
    Record fixed;                                                            // 116
    std::map<std::uint8_t, float> month_level;                               // 117 by month
    std::map<std::uint8_t, float> age_level;                                 // 118 by phase-age day
    std::map<std::pair<std::uint8_t, std::uint8_t>, std::uint32_t> seasonal; // 119
};

// A constituent record; `next` is the position of the following record, -1 on the last one.
ConstituentRecord constituent_record(std::uint8_t code, std::uint16_t amplitude,
                                     std::uint32_t phase, std::int32_t next);
// The chain of records of the constituents, in order (amplitudes in thousandths of a foot).
std::vector<ConstituentRecord> chain_of(const std::vector<Constituent> &constituents);
Record datum_record(double mean_ft);
Record offsets_record(const Offsets &o);
Record fixed_record(const Fixed &f);
Record position_record(double lat_deg, double lon_deg);

// A harmonic station of the kind (0 reference, 1 subordinate, 6 monthly, ...).
Station harmonic(std::uint8_t kind, double lat_deg, double mean_ft,
                 const std::vector<Constituent> &constituents);

// Answers the tide module's attribute queries from its stations while it lives (one at a time).
class Provider {
public:
    Provider();
    ~Provider();
    Provider(const Provider &) = delete;
    Provider &operator=(const Provider &) = delete;

    mdb_obj_key add(Station s);
    Station &station(const mdb_obj_key &key);
    void remove(const mdb_obj_key &key);
    // Queries answered so far, all or those of one attribute.
    std::uint64_t queries() const;
    std::uint64_t queries(std::uint32_t id) const;
};

// ---------------------------------------------------------------------------------------------
// The harmonics file

struct TcdConstituent {
    int index;        // in the file's constituent tables
    int code;         // the standard code
    double speed;     // degrees per hour
    double amplitude; // feet
    double phase;     // degrees, on universal time
};

struct TcdStation {
    std::string name;
    bool subordinate = false;
    double lat = 0, lon = 0;
    std::string zone;                         // the station's time zone ("America/New_York")
    double datum_ft = 0;                      // mean level above the chart datum
    std::vector<TcdConstituent> constituents; // those with a standard code, of the reference
    // Subordinate offsets as the file gives them (minutes, factors, feet).
    double low_minutes = 0, high_minutes = 0, low_factor = 1, high_factor = 1, low_add = 0,
           high_add = 0;
};

// The harmonics file installed with the tide data package, or "" when there is none.
std::string tcd_path();
// The station of that name (exact, else the only one containing it, without case);
// false with a message when there is none or more than one.
bool tcd_station(const std::string &name, TcdStation *out, std::string *error);
// Names containing the text, at most `max`.
std::vector<std::string> tcd_names(const std::string &part, std::size_t max);
// The file's tables of constituent `index`: V0 at 1 January 00:00 and f at mid-year.
double tcd_speed(int index);
double tcd_equilibrium(int index, int year);
double tcd_node_factor(int index, int year);
int tcd_index(const std::string &name);
// The station as attribute records: reference stations kind 0, subordinate ones kind 1 with the
// file's offsets; false when the file's values do not fit the records.
bool station_from_tcd(const TcdStation &s, Station *out, std::string *error);

} // namespace tessel::test::tides
