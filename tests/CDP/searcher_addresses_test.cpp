// Addresses, streets and crossings of the compiled maps of Baltimore and Harrisburg typed as a user
// types them (as spelt, with their city, in lower case, by a street's base name or its abbreviated
// form), through the searcher the address and intersection screens use, scored against the
// extracts read on their own (tests/support/osmref). Each sample is a seeded draw of the
// extract's own addresses and streets.

#include "CDP/CDP_Searcher.h"
#include "CDP/CDP_Settings.h"
#include "MDB/mdb.h"
#include "TXT/txt.h"
#include "support/device/device.h"
#include "support/map_world.h"
#include "support/osmref/osmref.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

namespace ref = tessel::test::osmref;
namespace fs = std::filesystem;

constexpr double kDegPerSemicircle = 180.0 / 2147483648.0;
constexpr std::size_t kSample = 100;
constexpr double kNearMetres = 40;

double ground_metres(const ref::Pos &a, const ref::Pos &b) {
    constexpr double kRad = 3.14159265358979323846 / 180;
    const double x = (b.lon - a.lon) * kRad * std::cos((a.lat + b.lat) / 2 * kRad);
    const double y = (b.lat - a.lat) * kRad;
    return 6371000.0 * std::sqrt(x * x + y * y);
}

std::string lower_text(std::string s) {
    for (char &c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

const ref::Extract &extract_of(const char *file) {
    const fs::path src(TESSEL_SOURCE_DIR);
    return ref::kept((src / "data" / "osm" / file).string(),
                     (src / "tools" / "osm2img" / "tagmap").string());
}

// The city an address names, else the one around it.
std::string city_of(const ref::Extract &x, const ref::Address &a) {
    return a.city.empty() ? x.city_at(a.pos) : a.city;
}

// The searcher over the maps compiled into a folder of the build's maps.
class SearcherAddresses : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override {
        tessel::test::start_map_engine();
        txt_init();
        cdp_settings_mutex_create();
        cdp_settings_load();
        mdb_init_glbl();
        tessel::test::open_compiled_maps(device_, fs::path(TESSEL_MAPS_DIR) / folder());
        mdb_start();
        cdp_find_tables_init();
        sets_.Build(15, 2, 3, nullptr);
        for (unsigned i = 0; i < sets_.GetCount(); ++i)
            if (sets_.Get(i)->IsIndexSet())
                index_sets_.push_back(sets_.Get(i));
    }
    void TearDown() override {
        CDP_Searcher::FreeNearCaches();
        mdb_ctx_release();
        cdp_settings_mutex_destroy();
        tessel::test::stop_map_engine();
    }
    static std::string folder() {
        return std::string(GetParam()) == "baltimore.osm.pbf" ? "baltimore" : "";
    }

    // The row of the city list that names `city` (the text before the region), into `row`.
    static bool choose_city(const CDP_SearchMaps &set, const char *city, mdb_find_res *row) {
        CDP_Searcher s;
        s.SearchCities(set, city, 10, nullptr);
        s.FetchUpTo(10);
        for (std::uint32_t r = 0; r < s.GetResultCount(); ++r) {
            const std::string text = s.GetRowText(r);
            if (ref::capitals_1252(text.substr(0, text.find(','))) == ref::capitals_1252(city)) {
                const mdb_find_res *k = s.GetResultRef(r);
                std::copy(k, k + std::min<std::uint32_t>(s.GetWidth(), set.GetCount()), row);
                return true;
            }
        }
        return false;
    }

    // Whether the address typed as a line "<number> <street>" with a city (or none) gives a row
    // within kNearMetres of `at` in one of the product's sets.
    bool found(const std::string &line, const char *city, const ref::Pos &at) {
        for (const CDP_SearchMaps *set : index_sets_) {
            const std::uint32_t width = set->GetCount();
            std::vector<mdb_find_res> street(width), place(width), zip(width);
            for (auto *row : {&street, &place, &zip})
                for (mdb_find_res &k : *row)
                    mdb_obj_key_empty(&k);
            // The city as the screen's City list offers it: the row of its name.
            if (city && !choose_city(*set, city, place.data()))
                continue;
            std::string number;
            bool street_name = false;
            CDP_Searcher::ResolveAddress(*set, line.c_str(), nullptr, nullptr, nullptr, nullptr,
                                         &number, street.data(), place.data(), zip.data(), width,
                                         &street_name);
            if (street[0].map_key == 0 || (city && place[0].map_key == 0))
                continue;
            for (char &c : number)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            CDP_Searcher s;
            s.SearchAddress(*set, number.c_str(), street.data(), place.data(), zip.data(), width,
                            50, street_name);
            for (std::uint32_t r = 0; r < s.GetResultCount(); ++r) {
                utl_pos_sc p{};
                s.GetResultPosition(&p, r);
                if (ground_metres({p.lat * kDegPerSemicircle, p.lon * kDegPerSemicircle}, at) <=
                    kNearMetres)
                    return true;
            }
        }
        return false;
    }

    tessel::test::Device device_;
    CDP_SearchMapList sets_;
    std::vector<const CDP_SearchMaps *> index_sets_;
};

// An address that names its city is found with that city as often as without one, and the city
// list offers the cities the addresses name.
TEST_P(SearcherAddresses, AddressesAreFoundUnderTheirOwnCity) {
    ASSERT_FALSE(index_sets_.empty());
    const ref::Extract &x = extract_of(GetParam());
    std::vector<const ref::Address *> pool;
    for (const ref::Address &a : x.addresses)
        if (!city_of(x, a).empty() && !a.street.empty() &&
            std::all_of(a.number.begin(), a.number.end(),
                        [](char c) { return c >= '0' && c <= '9'; }) &&
            x.place_on_street(a, 100))
            pool.push_back(&a);
    ASSERT_GE(pool.size(), kSample);
    std::mt19937 random(101);
    std::shuffle(pool.begin(), pool.end(), random);
    pool.resize(kSample);

    unsigned plain = 0, with_city = 0, lower_case = 0;
    std::vector<std::string> missed;
    std::set<std::string> cities;
    for (const ref::Address *a : pool) {
        const ref::Pos at = x.place_on_street(*a, 100)->at;
        const std::string line = a->number + " " + a->street;
        plain += found(line, nullptr, at) ? 1 : 0;
        if (found(line, city_of(x, *a).c_str(), at))
            ++with_city;
        else
            missed.push_back(line + ", " + city_of(x, *a));
        lower_case += found(lower_text(line), lower_text(city_of(x, *a)).c_str(), at) ? 1 : 0;
        cities.insert(city_of(x, *a));
    }
    RecordProperty("found_without_city", static_cast<int>(plain));
    RecordProperty("found_with_city", static_cast<int>(with_city));
    EXPECT_GE(plain, kSample * 9 / 10);
    EXPECT_GE(with_city + kSample / 50, plain)
        << "found " << with_city << " with the city, " << plain << " without; missed e.g. "
        << testing::PrintToString(std::vector<std::string>(
               missed.begin(), missed.begin() + std::min<std::size_t>(missed.size(), 5)));
    EXPECT_GE(lower_case + kSample / 50, plain);

    // The city list: each city an address names is a row of its own.
    for (const std::string &city : cities) {
        CDP_Searcher s;
        s.SearchCities(*index_sets_.front(), ref::capitals_1252(city).c_str(), 6, nullptr);
        ASSERT_GT(s.GetResultCount(), 0u) << city;
        const std::string row = s.GetRowText(0);
        EXPECT_EQ(ref::capitals_1252(row.substr(0, row.find(','))), ref::capitals_1252(city));
    }
}

// A street typed with "\xDF" (the keyboard's sharp s) where its name holds "ss", in lower case:
// its first row is the street, as the stored names hold the letter as two.
TEST_P(SearcherAddresses, SharpSFindsTheNamesWithDoubleS) {
    ASSERT_FALSE(index_sets_.empty());
    const ref::Extract &x = extract_of(GetParam());
    std::set<std::string> names;
    for (const ref::Road &r : x.roads)
        if (lower_text(r.name).find("ss") != std::string::npos)
            names.insert(r.name);
    ASSERT_FALSE(names.empty());
    for (const std::string &name : names) {
        std::string typed = lower_text(name);
        typed.replace(typed.find("ss"), 2, "\xDF");
        CDP_Searcher s;
        s.SearchStreets(*index_sets_.front(), typed.c_str(), 6, nullptr, false);
        ASSERT_GT(s.GetResultCount(), 0u) << name;
        EXPECT_EQ(ref::capitals_1252(s.GetRowText(0)), ref::capitals_1252(name)) << name;
    }
}

// Crossings of streets that carry a route number are found as often as those of the others: a
// numbered street is one street of the index with all its ways, whatever label its number adds.
// Both streets typed as the extract spells them, a row counting when it lies within kNearMetres of
// a node the two streets' ways share in the extract.
TEST_P(SearcherAddresses, NumberedStreetsKeepTheirCrossings) {
    ASSERT_FALSE(index_sets_.empty());
    const ref::Extract &x = extract_of(GetParam());
    std::set<std::string> numbered;
    std::map<std::string, std::string> spelt; // label form -> the name as the extract spells it
    for (const ref::Road &r : x.roads)
        if (const auto n = ref::label_form(r.name); n && !n->empty()) {
            spelt.emplace(*n, r.name);
            if (!r.ref.empty())
                numbered.insert(*n);
        }
    const ref::Meetings meets = ref::street_meetings(x);
    std::vector<const ref::Meetings::value_type *> pool[2];
    for (const auto &m : meets)
        pool[numbered.count(m.first.first) || numbered.count(m.first.second) ? 1 : 0].push_back(&m);
    unsigned met[2] = {}, tried[2] = {};
    std::vector<std::string> missed[2];
    for (unsigned kind = 0; kind < 2; ++kind) {
        ASSERT_GE(pool[kind].size(), kSample) << kind;
        std::mt19937 random(106 + kind);
        std::shuffle(pool[kind].begin(), pool[kind].end(), random);
        pool[kind].resize(kSample);
        for (const auto *m : pool[kind]) {
            ++tried[kind];
            const CDP_SearchMaps &set = *index_sets_.front();
            const std::uint32_t width = set.GetCount();
            std::vector<mdb_find_res> a(width), b(width), none(width);
            for (auto *row : {&a, &b, &none})
                for (mdb_find_res &k : *row)
                    mdb_obj_key_empty(&k);
            bool a_name = false, b_name = false;
            CDP_Searcher::ResolveStreet(set, spelt.at(m->first.first), a.data(), none.data(), width,
                                        &a_name);
            CDP_Searcher::ResolveStreet(set, spelt.at(m->first.second), b.data(), none.data(),
                                        width, &b_name);
            bool hit = false;
            if (a[0].map_key != 0 && b[0].map_key != 0) {
                CDP_Searcher s;
                s.SearchIntersections(set, a.data(), b.data(), none.data(), none.data(), width, 25,
                                      a_name, b_name);
                for (std::uint32_t r = 0; r < s.GetResultCount() && !hit; ++r) {
                    utl_pos_sc p{};
                    s.GetResultPosition(&p, r);
                    const ref::Pos at{p.lat * kDegPerSemicircle, p.lon * kDegPerSemicircle};
                    for (const ref::Pos &n : m->second)
                        hit = hit || ground_metres(at, n) <= kNearMetres;
                }
            }
            met[kind] += hit ? 1 : 0;
            if (!hit)
                missed[kind].push_back(m->first.first + " / " + m->first.second);
        }
    }
    RecordProperty("crossings_found_plain", static_cast<int>(met[0]));
    RecordProperty("crossings_found_numbered", static_cast<int>(met[1]));
    EXPECT_GE(met[0], kSample * 9 / 10);
    EXPECT_GE(met[1] + kSample / 20, met[0])
        << "numbered " << met[1] << ", others " << met[0] << "; missed e.g. "
        << testing::PrintToString(std::vector<std::string>(
               missed[1].begin(), missed[1].begin() + std::min<std::size_t>(missed[1].size(), 5)));

    // And their house numbers, typed as spelt.
    std::vector<const ref::Address *> numbers;
    for (const ref::Address &a : x.addresses)
        if (const auto n = ref::label_form(a.street);
            n && numbered.count(*n) && ref::plain_number(a.number) && x.place_on_street(a, 100))
            numbers.push_back(&a);
    std::mt19937 random(140);
    std::shuffle(numbers.begin(), numbers.end(), random);
    numbers.resize(std::min(numbers.size(), kSample));
    unsigned numbers_found = 0;
    for (const ref::Address *a : numbers)
        numbers_found +=
            found(a->number + " " + a->street, nullptr, x.place_on_street(*a, 100)->at) ? 1 : 0;
    RecordProperty("numbers_found_numbered", static_cast<int>(numbers_found));
    EXPECT_GE(numbers_found, numbers.size() * 9 / 10);
}

INSTANTIATE_TEST_SUITE_P(
    Extracts, SearcherAddresses, ::testing::Values("baltimore.osm.pbf", "harrisburg.osm.pbf"),
    [](const auto &info) {
        return std::string(info.param).substr(0, std::string(info.param).find('.'));
    });

} // namespace
