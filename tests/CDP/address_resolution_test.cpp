// Addresses handed over from other applications turned into rows, against the scripted find
// engine's small world of names.

#include "CDP/CDP_Searcher.h"
#include "CDP/CDP_Settings.h"
#include "NVM/nvm.h"
#include "TXT/txt.h"
#include "support/searcher/find_script.h"

#include "ce/files.h"

#include "searcher_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using tessel::test::find_script;
using tessel::test::ScriptedFinds;

// The world: each object's name and the short name its lists are searched by.
enum Ref : std::uint32_t { kZip, kCity, kState, kNorthMain, kSouthMain, kOak, kWash1, kWash2 };

// Fills the scripted find engine with eight objects and wraps the many out-parameters of
// ResolveAddress in one value that tests can compare.
class AddressResolution : public SearcherTest {
protected:
    // Runs before each test and writes all eight names again, so a test may rename an object
    // without disturbing the next one.
    void SetUp() override {
        SearcherTest::SetUp();
        maps_.Add(1);
        auto &s = find_script();
        s.by_text = true;
        // The rows must stand in the order of Ref, because the position becomes the object's ref.
        // The duplicates are deliberate: two streets share the short name MAIN, and two objects
        // share the full name WASHINGTON with different short names.
        const std::pair<std::string, std::string> world[] = {
            {"17101", "17101"},    {"HARRISBURG", "HARRISBURG"}, {"PENNSYLVANIA", "PA"},
            {"N MAIN ST", "MAIN"}, {"S MAIN ST", "MAIN"},        {"OAK AVE", "OAK"},
            {"WASHINGTON", "WA"},  {"WASHINGTON", "WB"},
        };
        for (std::uint32_t r = 0; r < std::size(world); ++r) {
            s.names[r] = world[r].first;
            s.short_names[r] = world[r].second;
        }
    }

    struct Resolved {
        std::string number;
        // None cannot be 0, because 0 is the valid ref of kZip.
        std::uint32_t street = ~0u, place = ~0u, zip = ~0u; // refs, ~0 none
        bool street_name = false;
    };
    // Null stands for a part of the address that was not given. Each result list has room for one
    // row.
    Resolved resolve(const char *street, const char *city, const char *region, const char *zip) {
        Resolved out;
        mdb_find_res s[1], p[1], z[1];
        // The rows start out empty so that a list the call leaves alone reads as "none" instead of
        // as leftover memory.
        for (mdb_find_res *k : {s, p, z})
            mdb_obj_key_empty(k);
        CDP_Searcher::ResolveAddress(maps_, street, city, region, nullptr, zip, &out.number, s, p,
                                     z, 1, &out.street_name);
        // A map_key of 0 marks an empty row, whose ref must not be taken as an answer.
        const auto ref = [](const mdb_find_res &k) { return k.map_key ? k.ref : ~0u; };
        out.street = ref(s[0]);
        out.place = ref(p[0]);
        out.zip = ref(z[0]);
        return out;
    }

    // The texts the city finds were started with.
    static std::vector<std::string> city_searches() {
        std::vector<std::string> out;
        for (const auto &c : find_script().calls)
            if (c.code == 3)
                out.push_back(c.text);
        return out;
    }

    ScriptedFinds finds_{8};
    CDP_SearchMaps maps_;
};

TEST_F(AddressResolution, HouseNumbersStandFirstOrLast) {
    struct Case {
        const char *street, *number;
        std::uint32_t ref;
    };
    // Both positions of the number lead to the same kind of result, extra blanks are ignored, and
    // an empty line gives neither number nor street.
    const Case cases[] = {
        {"123 N MAIN ST", "123", kNorthMain}, {"S MAIN ST 123", "123", kSouthMain},
        {"12A N MAIN ST", "", kNorthMain}, // no number: the base name is in the line
        {"  7   OAK AVE  ", "7", kOak},       {"", "", ~0u},
    };
    for (const Case &c : cases) {
        const Resolved r = resolve(c.street, nullptr, nullptr, nullptr);
        EXPECT_EQ(r.number, c.number) << c.street;
        EXPECT_EQ(r.street, c.ref) << c.street;
    }
}

TEST_F(AddressResolution, StreetsAreFoundThroughTheSpansOfTheirWords) {
    Resolved r = resolve("N MAIN ST", nullptr, nullptr, nullptr);
    EXPECT_EQ(r.street, kNorthMain);
    EXPECT_TRUE(r.street_name) << "the full name matched";

    // No object is called "MAIN ST" in full, but MAIN is the short name of refs 3 and 4, and the
    // first of them is taken.
    r = resolve("MAIN ST", nullptr, nullptr, nullptr);
    EXPECT_EQ(r.street, kNorthMain) << "the base name alone takes its first street";
    EXPECT_FALSE(r.street_name);

    r = resolve("OAK MAIN", nullptr, nullptr, nullptr);
    EXPECT_EQ(r.street, ~0u) << "two base names and no full name: none";
}

TEST_F(AddressResolution, PlacesAndPostalCodes) {
    // The city decides the place even though the region would match too, and upper and lower case
    // do not matter.
    Resolved r = resolve(nullptr, "Harrisburg", "pa", "17101-4321");
    EXPECT_EQ(r.zip, kZip) << "the first five characters";
    EXPECT_EQ(r.place, kCity);

    r = resolve(nullptr, nullptr, "PA", "99999");
    EXPECT_EQ(r.zip, ~0u);
    EXPECT_EQ(r.place, kState) << "the region by its short name";

    r = resolve(nullptr, nullptr, "WASHINGTON", nullptr);
    EXPECT_EQ(r.place, ~0u) << "two regions of the name";

    // A long city text loses its last characters down to five; a short one is tried once.
    find_script().calls.clear();
    // Two characters have to go before the text equals HARRISBURG: 12, then 11, then 10.
    r = resolve(nullptr, "HARRISBURGXX", nullptr, nullptr);
    EXPECT_EQ(r.place, kCity);
    // Recorded calls pile up across lookups, so the list is emptied to leave only those of the
    // next one.
    find_script().calls.clear();
    r = resolve(nullptr, "HAX", nullptr, nullptr);
    EXPECT_EQ(r.place, ~0u);
    EXPECT_EQ(city_searches(), (std::vector<std::string>{"HAX"}));
    find_script().calls.clear();
    resolve(nullptr, "HARRISX", nullptr, nullptr); // 7, 6, 5 characters
    EXPECT_EQ(city_searches(), (std::vector<std::string>{"HARRISX", "HARRIS"}));
}

// FindRegion treats duplicates differently from ResolveAddress, which gave no place for the same
// WASHINGTON.
TEST_F(AddressResolution, TheStartRegionIsTheNamedOneWhenItIsClear) {
    mdb_find_res row[1];
    mdb_obj_key_empty(row);
    CDP_Searcher::FindRegion(maps_, "Pennsylvania", row, 1);
    EXPECT_EQ(row[0].ref, kState);

    mdb_obj_key_empty(row);
    CDP_Searcher::FindRegion(maps_, "Washington", row, 1);
    EXPECT_EQ(row[0].ref, kWash2) << "of two WASHINGTONs the second";

    // Gives refs 3 and 4 the same full name, to show that the choice of the second match does not
    // extend to other duplicates.
    find_script().names[kSouthMain] = "N MAIN ST";
    // Without this the row would still hold kWash2 from the call before, and the check for an
    // empty row would fail.
    mdb_obj_key_empty(row);
    CDP_Searcher::FindRegion(maps_, "N MAIN ST", row, 1);
    EXPECT_EQ(row[0].map_key, 0u) << "two of any other name: none";
}

} // namespace
