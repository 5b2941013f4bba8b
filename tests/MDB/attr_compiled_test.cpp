// Attributes of the objects that the finds return on the compiled maps of Monaco and Harrisburg,
// against the reference reading of their extracts: points with their names, places, postal
// codes and cities, nearest cities with their names and places, and road positions measured along
// the roads' ways.

#include "compiled_fixture.h"

#include "MDB/mdb_addr.h"
#include "MDB/mdb_find.h"
#include "MDB/mdb_find_near.h"
#include "MDB/mdb_obj.h"
#include "MDB/mdb_rgn.h"
#include "RTE/rte_net.h"
#include "TXT/txt.h"
#include "UTL/utl_le.h"

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>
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

// A compiled road: its key as a position on it, its name and its points from end to end.
struct CompiledRoad {
    mdb_obj_key key{};
    std::string name;
    std::vector<utl_pos_sc> pts;
};

// The points of road `ref` of the open map: its polylines of the selected level in turn.
std::vector<utl_pos_sc> road_points(mdb_map_ctx *ctx, std::uint32_t ref) {
    mdb_net_road_rec rec{};
    rec.road = ref;
    std::vector<utl_pos_sc> out;
    if (mdb_net_road_read(ctx, &rec, 0, nullptr, 0) != 0)
        return out;
    for (unsigned i = 0; i < rec.level_count; ++i) {
        mdb_obj_id id = 0xFFFFFFFF;
        std::vector<utl_pos_sc> pts(600);
        mdb_rgn_ref_obj line{};
        line.obj.points = pts.data();
        if (mdb_net_refs_read(ctx, &rec, &id, 1) != 0)
            return {};
        line.obj.id = id;
        if (mdb_rgn_obj_read(ctx, &line, 599, nullptr) != 0)
            return {};
        for (unsigned k = out.empty() ? 0 : 1; k < line.obj.count; ++k)
            out.push_back(pts[k]);
    }
    return out;
}

// The named roads of the maps with at least `min_points` points that start where `keep` says,
// every `stride`-th road of each map, at most `most` of them.
std::vector<CompiledRoad> compiled_roads(unsigned min_points, unsigned stride, std::size_t most,
                                         const std::function<bool(const utl_pos_sc &)> &keep) {
    std::vector<CompiledRoad> out;
    mdb_map_ctx ctx{};
    for (mdb_map_id id = mdb_map_next(MDB_NO_MAP, 3); id != MDB_NO_MAP && out.size() < most;
         id = mdb_map_next(id, 3)) {
        if (mdb_map_is_idx(id) || mdb_map_open(&ctx, id) != 0 || ctx.net.road_size == 0)
            continue;
        mdb_map_level_sel(&ctx, 24, 0);
        std::vector<CompiledRoad> here;
        // The roads of the sorted road list, each the first time it is listed.
        std::set<std::uint32_t> seen;
        for (std::uint32_t i = 0; i < ctx.net.sorted_count && out.size() + here.size() < most;
             i += stride) {
            std::uint32_t ref = 0;
            std::uint8_t which = 0;
            if (mdb_addr_road_entry(&ctx, static_cast<std::int32_t>(i), &ref, &which) != 0 ||
                !seen.insert(ref).second)
                continue;
            std::vector<utl_pos_sc> pts = road_points(&ctx, ref);
            if (pts.size() < min_points || !keep(pts.front()))
                continue;
            mdb_obj_desc d{};
            d.map_key = ctx.key;
            d.lat = static_cast<std::int32_t>(ref);
            d.ref = 0xFFFFFFFF;
            CompiledRoad r;
            mdb_obj_key_make(MDB_OBJ_ROAD_POS, &r.key, &d);
            r.pts = std::move(pts);
            here.push_back(std::move(r));
        }
        mdb_map_close(&ctx);
        // Named through the query, which opens the map in its own context.
        for (CompiledRoad &r : here) {
            char name[151] = {};
            mdb_attr_size text{151, 0, 0x4000, 0};
            mdb_attr_req q{89, &text, name};
            if (mdb_obj_attr_query(&r.key, 1, &q) == 0 && name[0]) {
                r.name = name;
                out.push_back(std::move(r));
            }
        }
    }
    return out;
}

// The input of attribute 110 (P on any piece, A, B) or 111 (d, A, B).
std::vector<std::uint8_t> section_in(std::uint32_t first, const std::vector<utl_pos_sc> &pos) {
    std::vector<std::uint8_t> in(4 + 8 * pos.size());
    utl_le_put32(in.data(), first);
    for (std::size_t k = 0; k < pos.size(); ++k) {
        utl_le_put32(in.data() + 4 + 8 * k, static_cast<std::uint32_t>(pos[k].lat));
        utl_le_put32(in.data() + 8 + 8 * k, static_cast<std::uint32_t>(pos[k].lon));
    }
    return in;
}

// Road positions on compiled roads against the ways of the extracts: the length of the section
// between a road's ends (attribute 110) is the geodesic length of its way between the vertices at
// those ends, and the point half way along (attribute 111) lies on the way half its length on.
TEST_F(AttrCompiled, RoadSectionsMeasureAsTheirWays) {
    // Semicircles of latitude in a metre on the maps' sphere, as the compiler writes lengths.
    constexpr double kPerMetre = 2147483648.0 / 180.0 / 111194.93;
    // Harrisburg's roads: in Monaco the record of the palace rock's tunnel holds a length of
    // 312 km for its 115 m, which the section length follows.
    const std::vector<CompiledRoad> roads =
        compiled_roads(3, 7, 60, [&](const utl_pos_sc &p) { return inside(1, p); });
    ASSERT_GE(roads.size(), 20u);
    unsigned compared = 0;
    for (const CompiledRoad &r : roads) {
        SCOPED_TRACE(r.name);
        const utl_pos_sc a = r.pts.front(), b = r.pts.back();
        // A way of that name with vertices within a few metres of both ends.
        const ref::Road *way = nullptr;
        std::size_t ia = 0, ib = 0;
        for (const ref::Road &w : extract(1).roads) {
            const auto label = ref::label_form(w.name);
            if (!label || ref::capitals_1252(*label) != ref::capitals_1252(r.name))
                continue;
            const auto near = [&](const utl_pos_sc &p, std::size_t *at) {
                for (std::size_t k = 0; k < w.pts.size(); ++k)
                    if (ref::metres(w.pts[k], deg(p)) < 4.0) {
                        *at = k;
                        return true;
                    }
                return false;
            };
            if (near(a, &ia) && near(b, &ib) && ia != ib) {
                way = &w;
                break;
            }
        }
        if (!way)
            continue; // a road the compiler joined from several ways
        std::vector<double> run{0.0};
        const std::ptrdiff_t step = ia < ib ? 1 : -1;
        for (std::size_t k = ia; k != ib; k += step)
            run.push_back(run.back() + ref::metres(way->pts[k], way->pts[k + step]));
        const double length = run.back();

        const utl_pos_sc mid{static_cast<std::int32_t>((std::int64_t{a.lat} + b.lat) / 2),
                             static_cast<std::int32_t>((std::int64_t{a.lon} + b.lon) / 2)};
        std::vector<std::uint8_t> in = section_in(0xFFFFFFFF, {mid, a, b});
        std::uint8_t out[16] = {};
        mdb_attr_req q110{110, in.data(), out};
        ASSERT_EQ(mdb_obj_attr_query(&r.key, 1, &q110), 0);
        EXPECT_NEAR(utl_le_u32(out + 8) / kPerMetre, length, length * 0.01 + 2.0);

        // Half way along: on the way, half its length from the first end.
        in = section_in(utl_le_u32(out + 8) / 2, {a, b});
        std::uint8_t at[8] = {};
        mdb_attr_req q111{111, in.data(), at};
        ASSERT_EQ(mdb_obj_attr_query(&r.key, 1, &q111), 0);
        const ref::Pos p = deg({static_cast<std::int32_t>(utl_le_u32(at)),
                                static_cast<std::int32_t>(utl_le_u32(at + 4))});
        std::size_t k = 1;
        while (k + 1 < run.size() && run[k] < length / 2)
            ++k;
        const ref::Pos &u = way->pts[ia + step * static_cast<std::ptrdiff_t>(k - 1)];
        const ref::Pos &v = way->pts[ia + step * static_cast<std::ptrdiff_t>(k)];
        const double f =
            run[k] > run[k - 1] ? (length / 2 - run[k - 1]) / (run[k] - run[k - 1]) : 0;
        const ref::Pos want{u.lat + (v.lat - u.lat) * f, u.lon + (v.lon - u.lon) * f};
        EXPECT_LE(ref::metres(p, want), length * 0.01 + 4.0);
        ++compared;
    }
    EXPECT_GE(compared, 10u);
}

// The plain maps that list streets by name.
std::vector<mdb_map_id> street_maps() {
    std::vector<mdb_map_id> out;
    mdb_map_ctx ctx{};
    for (mdb_map_id id = mdb_map_next(MDB_NO_MAP, 3); id != MDB_NO_MAP; id = mdb_map_next(id, 3)) {
        if (!mdb_map_is_idx(id) && mdb_map_open(&ctx, id) == 0 && ctx.net.sorted_count > 0)
            out.push_back(id);
        mdb_map_close(&ctx);
    }
    return out;
}

// A text attribute of a found object, in capitals; empty when the query fails.
std::string text_of(const mdb_obj_key &key, std::uint32_t id);

// The street of that name as a user picks it from the street list of the first of the maps that
// lists it, with the find's scope of that map; the empty key when none does.
mdb_find_res street_key(const std::vector<mdb_map_id> &maps, const std::string &name,
                        mdb_find_blk *blk) {
    for (mdb_map_id id : maps) {
        mdb_find_list list{};
        mdb_find_blk b{};
        mdb_map_get_info(id, &b.scope);
        mdb_find_req0f req{
            &list, 0, name.c_str(), nullptr, nullptr, 0, static_cast<std::uint8_t>(name.size())};
        mdb_find_res res{};
        if (mdb_find_start(0xF, &b, &req, &res) == 0 && res.type == 0x17 &&
            text_of(res, 108) == name) {
            *blk = b;
            return res;
        }
    }
    mdb_find_res none;
    mdb_obj_key_empty(&none);
    return none;
}

// A text attribute of a found object, in capitals; empty when the query fails.
std::string text_of(const mdb_obj_key &key, std::uint32_t id) {
    char t[151] = {};
    mdb_attr_size size{151, 0, 0, 0};
    mdb_attr_req q{id, &size, t};
    return mdb_obj_attr_query(&key, 1, &q) == 0 ? ref::capitals_1252(t) : std::string();
}

// Whether a map draws its roads on the finest grid (a detailed map, not a base map).
bool detailed(mdb_map_id id) {
    std::uint8_t coarse = 0, fine = 0;
    return mdb_prod_lvl_get(id, &coarse, &fine) == 0 && fine >= 24;
}

// What an address found by its number reads back: whether the find found it, the number and
// street it reads as, and its place.
struct AddressRead {
    bool found = false;
    std::string number, street;
    ref::Pos at{};
};

AddressRead read_address(const std::vector<mdb_map_id> &maps, const std::string &street,
                         const std::string &number) {
    AddressRead out;
    // The street from the list of the map that has it.
    mdb_find_blk blk{};
    mdb_find_res key = street_key(maps, street, &blk);
    if (key.type != 0x17)
        return out;
    std::uint32_t n = 0;
    mdb_find_req02 req{};
    req.text = number.c_str();
    req.streets = &key;
    req.cap = 50;
    req.count = &n;
    mdb_find_res res[50];
    if (mdb_find_start(2, &blk, &req, res) != 0 || n == 0)
        return out;
    out.found = true;
    EXPECT_EQ(res[0].type, 1);
    char num[31] = {}, name[151] = {};
    std::uint8_t pos[8] = {};
    mdb_attr_size short_text{31, 0, 0, 0}, text_size{151, 0, 0, 0}, fixed{8, 0, 0, 0};
    mdb_attr_req q[] = {{102, &short_text, num}, {108, &text_size, name}, {24, &fixed, pos}};
    EXPECT_EQ(mdb_obj_attr_query(&res[0], 3, q), 0);
    out.number = num;
    out.street = ref::capitals_1252(name);
    out.at = deg({static_cast<std::int32_t>(utl_le_u32(pos)),
                  static_cast<std::int32_t>(utl_le_u32(pos + 4))});
    return out;
}

// Harrisburg's addresses found by their number on their street, street by street as a user picks
// it from a map's street list: each reads back as its number and street, on the detailed map
// within 10 m of its place on the way. Some streets are listed by the base map too, which keeps
// their roads (and address nodes) only on a level above its lowest: found there, the address is
// placed on that level's coarser line, still on the street.
TEST_F(AttrCompiled, AddressesReadBackTheirNumberAndStreet) {
    std::vector<mdb_map_id> fine, base;
    for (mdb_map_id id : street_maps())
        (detailed(id) ? fine : base).push_back(id);
    ASSERT_FALSE(fine.empty());
    ASSERT_FALSE(base.empty());
    unsigned tried = 0, found = 0, on_base = 0;
    std::set<std::string> streets;
    for (const ref::Address &a : extract(1).addresses) {
        const auto street = ref::label_form(a.street);
        const auto number = ref::plain_number(a.number);
        const auto on = extract(1).place_on_street(a);
        if (!street || !number || !on || !streets.insert(*street).second)
            continue; // one address a street
        if (tried == 40)
            break;
        SCOPED_TRACE(*street + " " + a.number);
        const std::string text = std::to_string(*number);
        const AddressRead d = read_address(fine, *street, text);
        if (d.found) {
            ++tried;
            EXPECT_EQ(d.number, text);
            EXPECT_EQ(d.street, *street);
            EXPECT_LE(ref::metres(d.at, on->at), 10.0);
            found += d.number == text ? 1 : 0;
        }
        const AddressRead b = read_address(base, *street, text);
        if (b.found) {
            // Never answered without its number, nor placed off the street (near 0,0).
            EXPECT_EQ(b.number, text);
            EXPECT_EQ(b.street, *street);
            EXPECT_LE(ref::metres(b.at, on->at), 1000.0) << "the base level's grid is ~600 m";
            ++on_base;
        }
    }
    EXPECT_GE(tried, 15u);
    EXPECT_GT(found, tried * 3 / 4) << found << " of " << tried;
    EXPECT_GE(on_base, 1u);
}

// Crossings of Harrisburg's streets found by their two streets, each picked from a map's street
// list: every crossing found names both streets and lies at a node the extract's two ways share.
TEST_F(AttrCompiled, CrossingsNameBothStreetsWhereTheirWaysMeet) {
    const std::vector<mdb_map_id> maps = street_maps();
    const ref::Meetings meets = ref::street_meetings(extract(1));
    unsigned pairs = 0, crossings = 0;
    for (const auto &[names, nodes] : meets) {
        if (pairs == 15)
            break;
        SCOPED_TRACE(names.first + " / " + names.second);
        mdb_find_blk blk{}, other{};
        mdb_find_res first = street_key(maps, names.first, &blk);
        mdb_find_res second = street_key(maps, names.second, &other);
        if (first.type != 0x17 || second.type != 0x17 || first.map_key != second.map_key)
            continue;
        ++pairs;
        std::uint32_t count = 0;
        mdb_find_req07 req{&first, &second, nullptr, nullptr, 0, 1, 30, &count, nullptr};
        mdb_find_res res[30];
        ASSERT_EQ(mdb_find_start(7, &blk, &req, res), 0);
        for (std::uint32_t k = 0; k < count; ++k) {
            char a[151] = {}, b[151] = {};
            std::uint8_t pos[8] = {};
            mdb_attr_size text{151, 0, 0x4000, 0}, fixed{8, 0, 0, 0};
            mdb_attr_req q[] = {{106, &text, a}, {106, &text, b}, {24, &fixed, pos}};
            ASSERT_EQ(mdb_obj_attr_query(&res[k], 3, q), 0);
            std::set<std::string> both{ref::capitals_1252(a), ref::capitals_1252(b)};
            EXPECT_EQ(both, (std::set<std::string>{names.first, names.second}));
            const ref::Pos at = deg({static_cast<std::int32_t>(utl_le_u32(pos)),
                                     static_cast<std::int32_t>(utl_le_u32(pos + 4))});
            double nearest = 1e9;
            for (const ref::Pos &p : nodes)
                nearest = std::min(nearest, ref::metres(at, p));
            EXPECT_LE(nearest, 10.0);
            ++crossings;
        }
    }
    EXPECT_GE(pairs, 10u);
    EXPECT_GE(crossings, pairs / 2) << "most pairs found meeting";
}

// Harrisburg's highway exits found as the nearest exit on each highway of a map's highway list to
// a junction of the extract: each exit found at a junction names a highway through it and lies
// there.
TEST_F(AttrCompiled, ExitsNameTheirHighwaysAtTheJunctions) {
    std::map<std::int64_t, const ref::Road *> ways;
    for (const ref::Road &r : extract(1).roads)
        ways[r.way] = &r;
    unsigned exits = 0;
    for (mdb_map_id id : street_maps()) {
        mdb_find_blk blk{};
        mdb_map_get_info(id, &blk.scope);
        mdb_find_list list{};
        mdb_find_text_req req{&list, 0, "", 0};
        mdb_find_res hw{};
        if (mdb_find_start(5, &blk, &req, &hw) != 0 || hw.type != 9)
            continue;
        for (unsigned h = 0; h < 12; ++h) {
            const std::string highway = text_of(hw, 89);
            for (const ref::Junction &j : extract(1).junctions) {
                const std::uint16_t types[] = {0x20, 0x21};
                mdb_find_list near{};
                mdb_find_blk at{};
                at.scope = blk.scope;
                at.pos = {static_cast<std::int32_t>(std::lround(j.pos.lat / kDeg)),
                          static_cast<std::int32_t>(std::lround(j.pos.lon / kDeg))};
                mdb_find_req08 q{&near, 2, types, hw, nullptr};
                mdb_find_res exit{};
                if (mdb_find_start(8, &at, &q, &exit) != 0 || exit.type != 8)
                    continue;
                const Answers a = describe(exit);
                if (ref::metres(deg(a.pos), j.pos) > 10.0)
                    continue;
                // The highway the exit names runs through the junction, by name or number (a
                // number behind its shield's code).
                std::string named = text_of(exit, 23);
                std::erase_if(named, [](char c) { return static_cast<unsigned char>(c) < 0x20; });
                EXPECT_FALSE(named.empty());
                bool through = false;
                for (std::int64_t w : j.highways)
                    if (const auto it = ways.find(w); it != ways.end()) {
                        const auto label = ref::label_form(it->second->name);
                        through =
                            through || (label && *label == named) ||
                            (!named.empty() &&
                             ref::capitals_1252(it->second->ref).find(named) != std::string::npos);
                    }
                EXPECT_TRUE(through) << named << " at the junction of node " << j.node;
                ++exits;
            }
            std::uint32_t moved = 0;
            mdb_find_step_req st{&list.set.anchor, 1, &moved};
            mdb_find_blk b{};
            if (mdb_find_start(0, &b, &st, &hw) != 0 || moved != 1)
                break;
        }
    }
    EXPECT_GE(exits, 10u);
}

} // namespace
