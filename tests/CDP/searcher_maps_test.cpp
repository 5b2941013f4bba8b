// The searcher's start functions on the compiled maps of Monaco and Harrisburg, through the
// find engine: the map sets of a find, names typed letter by letter, places near a position,
// and the rows against the names of the extracts; and the sets of product indexes of a built
// product file.

#include "CDP/CDP_Searcher.h"
#include "CDP/CDP_Settings.h"
#include "CDP/cdp_app.h"
#include "CDP/cdp_utl_text_prj.h"
#include "FIL/fil.h"
#include "MDB/mdb.h"
#include "TXT/txt.h"
#include "mapimg/lbl.h"
#include "mapimg/mapimg.h"
#include "mapimg/product.h"
#include "mapimg/subhdr.h"
#include "mapimg/tre.h"
#include "support/device/device.h"
#include "support/map_world.h"
#include "support/osmref/osmref.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

class SearcherMaps : public ::testing::Test {
protected:
    void SetUp() override {
        tessel::test::start_map_engine();
        txt_init();
        cdp_settings_mutex_create();
        cdp_settings_load();
        mdb_init_glbl();
        Place();
        mdb_start();
        cdp_find_tables_init();
    }
    void TearDown() override {
        CDP_Searcher::FreeNearCaches();
        mdb_ctx_release();
        cdp_settings_mutex_destroy();
        tessel::test::stop_map_engine();
    }
    // Puts the maps into the store before the map database starts.
    virtual void Place() {
        tessel::test::open_compiled_maps(device_, std::filesystem::path(TESSEL_MAPS_DIR));
    }

    static std::vector<std::string> texts(CDP_Searcher &s) {
        std::vector<std::string> out;
        for (std::uint32_t r = 0; r < s.GetResultCount(); ++r)
            out.emplace_back(s.GetRowText(r));
        return out;
    }

    tessel::test::Device device_;
};

// The first keys of the rows.
std::vector<mdb_obj_key> keys(CDP_Searcher &s) {
    std::vector<mdb_obj_key> out;
    for (std::uint32_t r = 0; r < s.GetResultCount(); ++r) {
        mdb_obj_key k;
        s.GetResultKey(r, &k);
        out.push_back(k);
    }
    return out;
}

bool same(const std::vector<mdb_obj_key> &a, const std::vector<mdb_obj_key> &b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](const auto &x, const auto &y) {
               return std::memcmp(&x, &y, sizeof x) == 0;
           });
}

TEST_F(SearcherMaps, EachMapOrIndexFamilyIsASetOfItsOwn) {
    CDP_SearchMapList sets;
    sets.Build(11, 2, 1, nullptr);
    ASSERT_EQ(sets.GetCount(), 4);
    unsigned indexes = 0;
    for (unsigned i = 0; i < sets.GetCount(); ++i) {
        EXPECT_EQ(sets.Get(i)->GetCount(), 1) << "two products, two plain maps: four sets";
        indexes += sets.Get(i)->IsIndexSet() ? 1 : 0;
    }
    EXPECT_EQ(indexes, 2u);
    EXPECT_TRUE(sets.GetDefault()->IsIndexSet());
}

TEST_F(SearcherMaps, TypedNamesOpenWindowsThatScrollAndComeBack) {
    CDP_SearchMapList sets;
    sets.Build(15, 2, 3, nullptr);
    ASSERT_GT(sets.GetCount(), 0);
    for (unsigned i = 0; i < sets.GetCount(); ++i) {
        const CDP_SearchMaps &set = *sets.Get(i);
        CDP_Searcher s;
        s.SearchStreets(set, "M", 6, nullptr, false);
        ASSERT_GT(s.GetResultCount(), 0u) << i;
        EXPECT_FALSE(s.HasRowIndex());
        EXPECT_EQ(s.GetWidth(), set.GetCount());
        const std::vector<mdb_obj_key> first = keys(s);
        s.SelectResult(0);
        s.FetchMore(3, true);
        EXPECT_FALSE(s.IsSelected(0));
        s.FetchMore(-3, true);
        EXPECT_TRUE(same(keys(s), first)) << i;
        EXPECT_TRUE(s.IsSelected(0));

        // Letter by letter: each text opens a list of its own.
        for (const char *typed : {"MA", "MAR"}) {
            s.SearchStreets(set, typed, 6, nullptr, false);
            EXPECT_EQ(s.GetFindType(), 15u);
        }
    }
}

// The names of the extracts' streets (roads, and the named lines the maps list with them) as the
// compiled maps' labels hold them.
const std::set<std::string> &extract_names() {
    static const std::set<std::string> names = [] {
        namespace ref = tessel::test::osmref;
        namespace fs = std::filesystem;
        const fs::path src(TESSEL_SOURCE_DIR);
        std::set<std::string> out;
        for (const char *file : {"monaco.osm.pbf", "harrisburg.osm.pbf"}) {
            const ref::Extract x = ref::read_all((src / "data" / "osm" / file).string(),
                                                 (src / "tools" / "osm2img" / "tagmap").string());
            for (const ref::Road &r : x.roads)
                if (const auto l = ref::label_form(r.name))
                    out.insert(*l);
            for (const std::string &n : x.line_names)
                if (const auto l = ref::label_form(n))
                    out.insert(*l);
        }
        return out;
    }();
    return names;
}

// The rows of a typed street name read as the extracts name their roads, in every set: the
// product indexes' and each plain map's own sorted road list.
TEST_F(SearcherMaps, StreetRowsReadTheExtractsNames) {
    CDP_SearchMapList sets;
    sets.Build(15, 2, 3, nullptr);
    ASSERT_EQ(sets.GetCount(), 4);
    for (unsigned i = 0; i < sets.GetCount(); ++i) {
        SCOPED_TRACE(i);
        CDP_Searcher s;
        s.SearchStreets(*sets.Get(i), "MA", 6, nullptr, false);
        s.FetchUpTo(10);
        const std::vector<std::string> rows = texts(s);
        ASSERT_GE(rows.size(), 5u);
        // The reference reading lists no named squares, which the maps list as streets: one row
        // of a window may name one.
        std::vector<std::string> unknown;
        for (const std::string &t : rows)
            if (!extract_names().count(tessel::test::osmref::capitals_1252(t)))
                unknown.push_back(t);
        EXPECT_LE(unknown.size(), 1u) << testing::PrintToString(unknown);
    }
}

TEST_F(SearcherMaps, CountryAndRegionListsAreCompleteAndCached) {
    CDP_SearchMapList sets;
    sets.Build(15, 2, 3, nullptr);
    ASSERT_GT(sets.GetCount(), 0);
    CDP_Searcher s;
    s.SearchRegions(*sets.GetDefault());
    EXPECT_TRUE(s.HasRowIndex());
    EXPECT_GT(s.GetResultCount(), 0u);
    const std::vector<mdb_obj_key> regions = keys(s);
    CDP_Searcher again;
    again.SearchRegions(*sets.GetDefault());
    EXPECT_TRUE(same(keys(again), regions));
}

// The program's reload of the map list (a storage change) drops the cached lists: with the
// detailed maps gone the region list is found again, without their regions.
TEST_F(SearcherMaps, AMapListReloadDropsTheCachedLists) {
    CDP_SearchMaps all;
    {
        CDP_SearchMapList sets;
        sets.Build(15, 2, 3, nullptr);
        ASSERT_GT(sets.GetCount(), 0);
        all = *sets.GetDefault();
    }
    CDP_Searcher s;
    s.SearchRegions(all);
    const std::vector<mdb_obj_key> before = keys(s);
    ASSERT_FALSE(before.empty());
    fil_close_slot(2); // the detailed maps go
    cdp_map_list_reload();
    CDP_Searcher again;
    again.SearchRegions(all);
    EXPECT_FALSE(same(keys(again), before)) << "the old maps' regions are still listed";
}

} // namespace

namespace {

TEST_F(SearcherMaps, TheLoadedMapsDecideTheCategories) {
    cdp_find_tables_update();
    const find_enable_block b = cdp_find_enable_get();
    for (unsigned c : {0u, 1u, 3u, 4u, 5u, 6u, 7u}) {
        EXPECT_TRUE(b.by_name >> c & 1u) << c;
        EXPECT_TRUE(b.near >> c & 1u) << c;
    }
    for (unsigned c = 18; c <= 24; ++c)
        EXPECT_FALSE(b.by_name >> c & 1u) << "no marine category by name: " << c;
    // A point category whose subtypes the maps lack is not searched near.
    for (unsigned c = 7; c <= 17; ++c) {
        if (b.subtypes[c - 6] == 0) {
            EXPECT_FALSE(b.near >> c & 1u) << c;
        }
    }
    // Lodging is offered for the subtypes the maps hold only.
    const std::uint32_t lodging = b.subtypes[8 - 6];
    ASSERT_NE(lodging, 0u);
    EXPECT_TRUE(cdp_find_category_enabled(8, lodging));
    EXPECT_FALSE(cdp_find_category_enabled(8, 0x1F & ~lodging));
}

// A map is listed under its area's name for finds of one map and under its product family's for
// finds across a family; the base maps are "Basemap" for both; no map has no name.
TEST_F(SearcherMaps, MapsAreListedByAreaOrByProductFamily) {
    const auto name = [](mdb_map_id id, std::uint32_t find_type) {
        char text[151];
        std::memset(text, 'x', sizeof text);
        cdp_txt_map_name(id, find_type, text, sizeof text);
        return std::string(text);
    };
    std::map<std::string, std::string> family_of;
    for (mdb_map_id id = mdb_map_next(MDB_NO_MAP, 3); id != MDB_NO_MAP; id = mdb_map_next(id, 3)) {
        SCOPED_TRACE(id);
        const std::string area = name(id, 2);
        EXPECT_EQ(name(id, 0), area);
        for (const std::uint32_t across : {0x15u, 0x17u, 0x18u, 0x1Au})
            EXPECT_EQ(name(id, across), name(id, 0x14));
        family_of[area] = name(id, 0x14);
    }
    const std::map<std::string, std::string> want{
        {"Basemap", "Basemap"}, {"Harrisburg", "OpenStreetMap"}, {"Monaco", "OpenStreetMap"}};
    EXPECT_EQ(family_of, want);
    EXPECT_EQ(name(MDB_NO_MAP, 2), "");
}

} // namespace

// A set is named by its maps as the category's finds list them (the two products are indexes of
// families of one name, each a set of its own); a map that is gone names nothing.
TEST_F(SearcherMaps, SetsAreNamedByTheirMapsForTheCategoryAndMode) {
    const struct Case {
        std::uint8_t category, mode;
        std::vector<std::string> names; // of the sets the find offers, in their order
    } cases[] = {
        {1, 2, {"OpenStreetMap", "OpenStreetMap", "Basemap", "Basemap"}},
        {3, 2, {"OpenStreetMap", "OpenStreetMap", "Basemap", "Basemap"}},
        {7, 2, {"OpenStreetMap", "OpenStreetMap"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.category) << "/" << int(c.mode));
        CDP_SearchMapList sets;
        sets.Build(cdp_find_category_find_type(c.category, c.mode), c.mode, c.category, nullptr);
        std::vector<std::string> names;
        for (unsigned i = 0; i < sets.GetCount(); ++i) {
            PLM_String n("stale");
            sets.Get(i)->GetNames(&n, c.category, c.mode);
            names.emplace_back(n.GetBuffer());
        }
        EXPECT_EQ(names, c.names);
    }
    CDP_SearchMaps gone;
    gone.Add(MDB_NO_MAP);
    PLM_String n("stale");
    gone.GetNames(&n, 7, 2);
    EXPECT_STREQ(n.GetBuffer(), "");
}

namespace {

// Three product indexes of one street each, over maps of two products: the first two indexes'
// maps are product 7's, the third's product 9's.
class SearcherBuiltSets : public SearcherMaps {
protected:
    void Place() override {
        using namespace tessel::mapimg;
        Image img;
        Partition &part = img.partition();
        for (unsigned p = 0; p < 3; ++p) {
            Lbl lbl;
            MdrStreet street;
            street.label = lbl.labels.add("MAIN ST");
            Tre tre;
            tre.map_number = 1000 + p;
            const std::string name = "3333333" + std::to_string(p);
            part.add(name + ".TRE", tre.build());
            part.add(name + ".RGN", rgn_header().build());
            part.add(name + ".LBL", lbl.build());
            Mdr index;
            index.maps({1000 + p});
            index.streets({street});
            part.add("INDEX" + std::to_string(p) + ".MDR", index.build());
        }
        ProductMaps seven, nine;
        seven.product_id = 7;
        seven.texts = {"SEVEN", "SEVEN", "1"};
        seven.keys = {1000, 1001};
        nine.product_id = 9;
        nine.texts = {"NINE", "NINE", "1"};
        nine.keys = {1002};
        part.add("PRODUCT1.MPS", mps_file({{'L', product_maps(seven)}, {'L', product_maps(nine)}}));
        put_in_store(device_, Kind::Supplementary, img.build());
        fil_open_image(2, true);
    }
    // The sets of indexes a find of this type searches, each in id order.
    static std::vector<std::vector<mdb_map_id>> index_sets(std::uint32_t type) {
        CDP_SearchMapList sets;
        sets.Build(type, 2, 3, nullptr);
        std::vector<std::vector<mdb_map_id>> out;
        for (unsigned i = 0; i < sets.GetCount(); ++i) {
            const CDP_SearchMaps &s = *sets.Get(i);
            if (!s.IsIndexSet())
                continue;
            out.emplace_back();
            for (unsigned k = 0; k < s.GetCount(); ++k)
                out.back().push_back(s.GetMapId(k));
            std::sort(out.back().begin(), out.back().end());
        }
        std::sort(out.begin(), out.end());
        return out;
    }
};

// The indexes of one product family are searched as one set, another family's apart.
TEST_F(SearcherBuiltSets, IndexesOfOneFamilyAreOneSet) {
    ASSERT_TRUE(mdb_map_is_idx(0x8002));
    const std::vector<std::vector<mdb_map_id>> want{{0x8000, 0x8001}, {0x8002}};
    EXPECT_EQ(index_sets(15), want);
    // Typed in the family's set, the street of both its indexes is one row of two keys.
    CDP_SearchMaps family;
    family.Add(0x8000);
    family.Add(0x8001);
    CDP_Searcher s;
    s.SearchStreets(family, "MA", 6, nullptr, false);
    ASSERT_EQ(s.GetResultCount(), 1u);
    EXPECT_EQ(std::string(s.GetRowText(0)), "Main St");
    ASSERT_EQ(s.GetWidth(), 2u);
    const mdb_find_res *row = s.GetResultRef(0);
    ASSERT_NE(row, nullptr);
    // A street of each index's own map.
    EXPECT_EQ(row[0].type, 0x17);
    EXPECT_EQ(row[1].type, 0x17);
    EXPECT_NE(row[0].map_key, 0u);
    EXPECT_NE(row[1].map_key, 0u);
    EXPECT_NE(row[0].map_key, row[1].map_key);
}

} // namespace

namespace {

// Indexes over one map each, in four product families; each index lists its map's country, its
// region, both or neither.
class SearcherRegionSets : public SearcherBuiltSets {
protected:
    struct Listed {
        std::uint16_t product;
        bool country, region;
    };
    // In index order: {product, lists the country, lists the region}.
    static constexpr Listed kIndexes[] = {
        {7, true, true},   {7, false, false}, {7, true, false}, // 0x8000-0x8002
        {8, true, false},  {8, false, true},                    // 0x8003, 0x8004
        {9, false, false}, {9, false, false},                   // 0x8005, 0x8006
        {10, true, true},  {10, false, true},                   // 0x8007, 0x8008
    };

    void Place() override {
        using namespace tessel::mapimg;
        Image img;
        Partition &part = img.partition();
        std::map<std::uint16_t, std::vector<std::uint32_t>> keys; // by product
        for (unsigned p = 0; p < std::size(kIndexes); ++p) {
            const Listed &x = kIndexes[p];
            const std::uint32_t key = 2000 + p;
            keys[x.product].push_back(key);
            Lbl lbl;
            MdrStreet street;
            street.label = lbl.labels.add("MAIN ST");
            const std::uint32_t country = lbl.labels.add("UNITED STATES");
            const std::uint32_t region = lbl.labels.add("PENNSYLVANIA");
            lbl.countries.push_back(country);
            lbl.regions.push_back({1, region});
            Tre tre;
            tre.map_number = key;
            const std::string name = std::to_string(44444400 + p);
            part.add(name + ".TRE", tre.build());
            part.add(name + ".RGN", rgn_header().build());
            part.add(name + ".LBL", lbl.build());
            Mdr index;
            index.maps({key});
            index.streets({street});
            MdrListEntry first;
            first.record = 1;
            if (x.country) {
                MdrCountry c;
                c.country = 1;
                c.label = country;
                index.countries({c});
                index.country_list({first});
            }
            if (x.region) {
                MdrRegion r;
                r.region = 1;
                r.country = 1;
                r.label = region;
                index.regions({r});
                index.region_list({first});
            }
            part.add("INDEX" + std::to_string(p) + ".MDR", index.build());
        }
        std::vector<MpsRecord> products;
        for (const auto &[product, product_keys] : keys) {
            ProductMaps m;
            m.product_id = product;
            // Built with append: gcc's optimised build misreads a prefix's insert as an overlap.
            std::string name("P");
            name.append(std::to_string(product));
            m.texts = {name, name, "1"};
            m.keys = product_keys;
            products.push_back({'L', product_maps(m)});
        }
        part.add("PRODUCT1.MPS", mps_file(products));
        put_in_store(device_, Kind::Supplementary, img.build());
        fil_open_image(2, true);
    }
};

// Street finds test the regions: they keep two indexes of a family apart when one lacks the
// countries and one lacks the regions, unless neither lists either; both listing countries, or
// both listing regions, is enough to search them together.
TEST_F(SearcherRegionSets, IndexesListingDifferentPlacesAreSearchedApart) {
    ASSERT_TRUE(mdb_map_is_idx(0x8008));
    const std::vector<std::vector<mdb_map_id>> by_region{
        {0x8000, 0x8002}, {0x8001}, {0x8003}, {0x8004}, {0x8005, 0x8006}, {0x8007, 0x8008}};
    EXPECT_EQ(index_sets(15), by_region);
    // Without the region test the family alone decides.
    CDP_SearchMaps countries_only;
    countries_only.Add(0x8003);
    EXPECT_TRUE(countries_only.IsCompatible(0x8004, false));
    EXPECT_FALSE(countries_only.IsCompatible(0x8004, true));
}

} // namespace
