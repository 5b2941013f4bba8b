// Attributes of the objects that the finds return on the compiled maps of Monaco and Harrisburg,
// against the reference reading of their extracts: points with their names, places, postal
// codes and cities, and nearest cities with their names and places.

#include "compiled_fixture.h"

#include "MDB/mdb_find.h"
#include "MDB/mdb_find_near.h"
#include "MDB/mdb_obj.h"
#include "TXT/txt.h"
#include "UTL/utl_le.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace compiled_test;

constexpr double kDeg = 180.0 / 2147483648.0;

struct Answers {
    std::string name, zip, city, country, region;
    utl_pos_sc pos{};
    std::uint16_t map_type = 0;
};

Answers describe(const mdb_obj_key &key) {
    char name[151], zip[31], city[151], country[151], region[151];
    std::uint8_t pos[8], type[2];
    mdb_attr_size text{151, 0, 0, 0}, code{31, 0, 0, 0}, fixed{8, 0, 0, 0};
    mdb_attr_req q[] = {{89, &text, name},   {24, &fixed, pos}, {92, &fixed, type},
                        {94, &code, zip},    {5, &text, city},  {7, &text, country},
                        {107, &text, region}};
    EXPECT_EQ(mdb_obj_attr_query(&key, static_cast<std::uint32_t>(std::size(q)), q), 0);
    return {name,
            zip,
            city,
            country,
            region,
            {static_cast<std::int32_t>(utl_le_u32(pos)),
             static_cast<std::int32_t>(utl_le_u32(pos + 4))},
            utl_le_u16(type)};
}

ref::Pos deg(const utl_pos_sc &p) {
    return {p.lat * kDeg, p.lon * kDeg};
}

// The tolerance of a found object's position: its map's grid, and a few metres of rounding.
double grid_metres(const mdb_obj_key &key, const utl_pos_sc &at) {
    std::uint8_t coarse = 0, fine = 24;
    mdb_prod_lvl_get(mdb_map_id_of_key(key.map_key), &coarse, &fine);
    const double units = fine >= 1 && fine <= 31 ? double(1u << (32 - fine)) : 256.0;
    return ref::metres(deg(at), deg({at.lat + static_cast<std::int32_t>(units), at.lon})) * 1.5 +
           5.0;
}

class AttrCompiled : public CompiledMaps {
protected:
    void SetUp() override {
        CompiledMaps::SetUp();
        txt_init();
    }
    void TearDown() override {
        txt_reset();
        CompiledMaps::TearDown();
    }
};

// The nearest points of the commonest point type: each one answers the name, place and postal
// code of the extract's point of that name nearest to it.
TEST_F(AttrCompiled, PointsAnswerTheirTags) {
    for (unsigned e = 0; e < 2; ++e) {
        SCOPED_TRACE(e);
        std::map<unsigned, unsigned> counts;
        for (const ref::Point &p : extract(e).points)
            if (p.type > 0x0D && ref::label_form(p.name))
                ++counts[p.type];
        ASSERT_FALSE(counts.empty());
        const auto common = std::max_element(counts.begin(), counts.end(), [](auto &a, auto &b) {
                                return a.second < b.second;
                            })->first;
        mdb_find_blk blk{};
        mdb_obj_key_empty(&blk.scope);
        blk.pos = middle(e);
        const std::uint16_t type = static_cast<std::uint16_t>(common);
        std::uint32_t n = 0;
        mdb_find_req18 req{};
        req.type_count = 1;
        req.types = &type;
        req.want = 25;
        req.given = &n;
        mdb_find_res res[25];
        ASSERT_EQ(mdb_find_start(0x18, &blk, &req, res), 0);
        ASSERT_GT(n, 0u);
        unsigned matched = 0, zips = 0;
        for (std::uint32_t k = 0; k < n; ++k) {
            const Answers a = describe(res[k]);
            SCOPED_TRACE(a.name);
            EXPECT_EQ(a.map_type, common);
            const ref::Point *best = nullptr;
            double best_d = 1e9;
            for (const ref::Point &p : extract(e).points) {
                const auto label = ref::label_form(p.name);
                if (p.type != common || !label || *label != a.name)
                    continue;
                const double d = ref::metres(p.pos, deg(a.pos));
                if (d < best_d) {
                    best_d = d;
                    best = &p;
                }
            }
            if (a.name.empty())
                continue;
            ASSERT_NE(best, nullptr) << "a point of that name";
            EXPECT_LE(best_d, grid_metres(res[k], a.pos));
            ++matched;
            const auto zip = ref::label_form(best->postcode);
            EXPECT_EQ(a.zip, zip ? *zip : "") << best->osm;
            zips += !a.zip.empty();
            const auto city = ref::label_form(best->city);
            EXPECT_EQ(a.city, city ? *city : "") << best->osm;
        }
        EXPECT_GT(matched, 0u);
        EXPECT_GT(zips, 0u) << "some with a postal code";
    }
}

// The nearest cities answer the names and places of the extract's places.
TEST_F(AttrCompiled, NearestCitiesAnswerTheirPlaces) {
    for (unsigned e = 0; e < 2; ++e) {
        SCOPED_TRACE(e);
        mdb_find_blk blk{};
        mdb_obj_key_empty(&blk.scope);
        blk.pos = middle(e);
        std::uint32_t n = 0;
        mdb_find_req15 req{10, &n, nullptr, nullptr, 0};
        mdb_find_res res[10];
        ASSERT_EQ(mdb_find_start(0x15, &blk, &req, res), 0);
        ASSERT_GT(n, 0u);
        for (std::uint32_t k = 0; k < n; ++k) {
            ASSERT_EQ(res[k].type, 5);
            const Answers a = describe(res[k]);
            SCOPED_TRACE(a.name);
            double best_d = 1e9;
            for (const ref::Place &p : extract(e).places) {
                const auto label = ref::label_form(p.label);
                if (label && *label == a.name)
                    best_d = std::min(best_d, ref::metres(p.pos, deg(a.pos)));
            }
            EXPECT_LE(best_d, grid_metres(res[k], a.pos)) << "a place of that name there";
            EXPECT_GE(a.map_type, 1);
            EXPECT_LE(a.map_type, 0x0D);
        }
    }
}

// Every map of both products names itself, its class and kind, and is enabled; the maps of a
// product described by the product file carry its name among their texts.
TEST_F(AttrCompiled, MapProductsNameThemselves) {
    std::vector<std::string> products;
    for (const auto &e : manifest_["extracts"])
        products.push_back(e["product"]["name"].get<std::string>());
    unsigned maps = 0, named = 0;
    for (mdb_map_id id = mdb_map_next(MDB_NO_MAP, 3); id != MDB_NO_MAP; id = mdb_map_next(id, 3)) {
        SCOPED_TRACE(id);
        mdb_obj_key key{};
        mdb_map_get_info(id, &key);
        ASSERT_NE(key.map_key, 0u);
        char name[101], shown[101], list[101], desc[101];
        std::uint8_t enabled = 0xEE;
        std::uint16_t cls = 0xEEEE, kind = 0xEEEE;
        mdb_attr_size text{101, 0, 0, 0}, fixed{2, 0, 0, 0};
        mdb_attr_req q[] = {{85, &text, name},  {89, &text, shown},     {105, &text, list},
                            {87, &text, desc},  {32, &fixed, &enabled}, {33, &fixed, &cls},
                            {36, &fixed, &kind}};
        ASSERT_EQ(mdb_obj_attr_query(&key, static_cast<std::uint32_t>(std::size(q)), q), 0);
        const mdb_map_rec *rec = mdb_map_get(id);
        ASSERT_NE(rec, nullptr);
        EXPECT_EQ(kind, utl_le_u16(rec + 40));
        EXPECT_EQ(cls, mdb_prod_kind_class(kind));
        EXPECT_EQ(enabled, 1);
        EXPECT_NE(std::string(list), "") << "every map has a list name";
        ++maps;
        const std::string all = std::string(name) + "|" + shown + "|" + list + "|" + desc;
        named += std::any_of(products.begin(), products.end(), [&](const std::string &p) {
            return all.find(p) != std::string::npos;
        });
    }
    EXPECT_GT(maps, 2u);
    EXPECT_GT(named, 0u) << "the products' names";
}

} // namespace
