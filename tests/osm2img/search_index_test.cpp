// The product's search index: the writer's records read back by the tests' own decoder at the
// widths each count gives, values a field cannot hold refused; and the index of each compiled
// product decoded section by section against the maps it points into (their label subfiles,
// sorted road lists and point indexes) and the device's collation.

#include "MDB/mdb_rgn.h"
#include "MDB/mdb_srt.h"
#include "mapimg/product.h"
#include "osm2img_fixture.h"
#include "support/idxdec/idxdec.h"

#include <cstdio>
#include <functional>
#include <set>

namespace {

using namespace osm2img_test;
namespace idx = tessel::test::idxdec;
using tessel::mapimg::Mdr;

std::vector<std::uint32_t> keys(std::uint32_t n) {
    std::vector<std::uint32_t> k;
    for (std::uint32_t i = 0; i < n; ++i)
        k.push_back(1000 + i);
    return k;
}

TEST(IndexWriter, FieldWidthsFollowTheCounts) {
    // Map numbers take the bytes section 1's count needs; section 10's record the bytes twice
    // section 11's count needs, behind its subtype byte.
    struct Case {
        std::uint32_t maps, points;
        unsigned map_width, s10_rec;
    };
    for (const Case c : {Case{255, 127, 1, 2}, Case{256, 128, 2, 3}, Case{1, 1, 1, 2}}) {
        SCOPED_TRACE(c.maps);
        Mdr m;
        m.maps(keys(c.maps));
        m.places({{c.maps, 300, 0x3FFFFF, true, 0x4001}, {1, 2, 5, false, 7}}, 2);
        m.postcodes({{c.maps, 70000}}, 3);
        m.streets({{c.maps, 0x12345, true}, {1, 9, false}});
        std::vector<tessel::mapimg::MdrPoint> pts;
        Mdr::CategoryGroup food{2, {}}, fuel{3, {}};
        Mdr::TypeGroup t{0x4540, {}};
        for (std::uint32_t p = 1; p <= c.points; ++p) {
            pts.push_back({c.maps, p << 8 | 1, p, static_cast<std::uint16_t>(p)});
            (p % 2 ? food : fuel).points.push_back({static_cast<std::uint8_t>(p % 32), {p, p < 3}});
            t.points.push_back({p, p == 1});
        }
        m.points(pts);
        m.categories({food, fuel});
        m.type_groups({t});
        m.buckets(8, {{"A", 1}, {"BC", 2}}, 3);
        const idx::MdrIndex x = idx::mdr_index(m.build());
        EXPECT_EQ(x.map_width, c.map_width);
        EXPECT_EQ(x.s10_rec, c.s10_rec);
        EXPECT_EQ(x.maps, keys(c.maps));
        ASSERT_EQ(x.places.size(), 2u);
        const auto &p = x.places[0];
        EXPECT_EQ(std::tie(p.map, p.local, p.label, p.run, p.city),
                  std::make_tuple(c.maps, 300u, 0x3FFFFFu, true, 0x4001u));
        EXPECT_FALSE(x.places[1].run);
        ASSERT_EQ(x.postcodes.size(), 1u);
        EXPECT_EQ(x.postcodes[0].local, 70000u);
        ASSERT_EQ(x.streets.size(), 2u);
        EXPECT_EQ(x.streets[0].label, 0x12345u);
        EXPECT_TRUE(x.streets[0].run);
        EXPECT_FALSE(x.streets[1].run);
        ASSERT_EQ(x.points.size(), c.points);
        EXPECT_EQ(x.points.back().obj_ref, c.points << 8 | 1);
        EXPECT_EQ(x.points.back().city, c.points);
        // Groups start where the one before ends; every point filed once.
        ASSERT_EQ(x.by_category.size(), c.points);
        EXPECT_EQ(x.categories.front().key, 2u);
        EXPECT_EQ(x.categories.front().first, 1u);
        if (c.points > 1) {
            EXPECT_EQ(x.categories.back().first, 1 + food.points.size());
        }
        EXPECT_EQ(x.by_category.back().point, c.points == 1  ? 1
                                              : c.points % 2 ? c.points - 1
                                                             : c.points);
        EXPECT_TRUE(x.by_category[0].run);
        ASSERT_EQ(x.types.size(), 1u);
        EXPECT_EQ(x.types[0].key, 0x4540u);
        EXPECT_EQ(x.by_type.back().point, c.points);
        ASSERT_EQ(x.street_buckets.size(), 2u);
        EXPECT_EQ(x.street_buckets[1].prefix, "BC");
        EXPECT_EQ(x.street_buckets[1].first, 2u);
    }
}

TEST(IndexWriter, RegionAndCountryListsRoundTrip) {
    Mdr m;
    m.maps(keys(2));
    m.places({{1, 1, 10, true, 1}, {2, 1, 10, false, 1}, {1, 2, 20, true, 2}}, 1);
    m.regions({{1, 1, 1, 30}, {2, 1, 1, 30}, {1, 2, 1, 40}});
    m.countries({{1, 1, 50}, {2, 1, 50}});
    m.list(25, {1, 3}).list(26, {1, 2}).list(27, {3, 1});
    m.region_list({{1, 1, 0}, {3, 2, 0}});
    m.country_list({{1, 1, 1}});
    const idx::MdrIndex x = idx::mdr_index(m.build());
    ASSERT_EQ(x.regions.size(), 3u);
    EXPECT_EQ(
        std::tie(x.regions[2].map, x.regions[2].region, x.regions[2].country, x.regions[2].label),
        std::make_tuple(1u, 2u, 1u, 40u));
    ASSERT_EQ(x.countries.size(), 2u);
    EXPECT_EQ(x.countries[1].map, 2u);
    EXPECT_EQ(x.s25, (std::vector<std::uint32_t>{1, 3}));
    EXPECT_EQ(x.s26, (std::vector<std::uint32_t>{1, 2}));
    EXPECT_EQ(x.s27, (std::vector<std::uint32_t>{3, 1}));
    ASSERT_EQ(x.region_list.size(), 2u);
    EXPECT_EQ(x.region_list[1].record, 3u);
    EXPECT_EQ(x.region_list[1].places, 2u);
    EXPECT_EQ(x.region_list[1].regions, idx::kNone) << "regions hold no region list";
    ASSERT_EQ(x.country_list.size(), 1u);
    EXPECT_EQ(
        std::tie(x.country_list[0].record, x.country_list[0].places, x.country_list[0].regions),
        std::make_tuple(1u, 1u, 1u));
    // A restriction needs the list flag of its section.
    EXPECT_EQ(x.sect[28].flags & 0x4, 0x4u);
    EXPECT_EQ(x.sect[29].flags & 0xC, 0xCu);
}

TEST(IndexWriter, RefusesWhatAFieldCannotHold) {
    const auto with_maps = [](std::uint32_t n) {
        Mdr m;
        m.maps(keys(n));
        return m;
    };
    struct Case {
        const char *what;
        std::function<void()> write;
    };
    const Case cases[] = {
        {"records before the map list",
         [] {
             Mdr().streets({{1, 1, true}});
         }},
        {"map number 0",
         [&] {
             with_maps(2).streets({{0, 1, true}});
         }},
        {"map past the list",
         [&] {
             with_maps(2).streets({{3, 1, true}});
         }},
        {"label of 23 bits",
         [&] {
             with_maps(1).streets({{1, 1u << 22, true}});
         }},
        {"city reference of 16 bits",
         [&] {
             with_maps(1).places({{1, 1, 1, true, 0x8000}}, 1);
         }},
        {"place number wider than its field",
         [&] {
             with_maps(1).places({{1, 256}}, 1);
         }},
        {"field width 5",
         [&] {
             with_maps(1).postcodes({{1, 1}}, 5);
         }},
        {"bucket prefix too long",
         [&] {
             with_maps(1).streets({{1, 1, true}}).buckets(8, {{"ABCD", 1}}, 3);
         }},
        {"bucket past its section",
         [&] {
             with_maps(1).streets({{1, 1, true}}).buckets(8, {{"A", 2}}, 3);
         }},
        {"categories out of order",
         [&] {
             with_maps(1)
                 .points({{1, 1, 1}, {1, 2, 2}})
                 .categories({{3, {{0, {1, true}}}}, {2, {{0, {2, true}}}}});
         }},
        {"a point filed twice",
         [&] {
             with_maps(1)
                 .points({{1, 1, 1}, {1, 2, 2}})
                 .categories({{2, {{0, {1, true}}, {0, {1, false}}, {0, {2, true}}}}});
         }},
        {"a point past section 11",
         [&] {
             with_maps(1).points({{1, 1, 1}}).type_groups({{0x4540, {{2, true}}}});
         }},
        {"a region entry of no region",
         [&] {
             with_maps(1).region_list({{1, 0, 0}});
         }},
        {"a list start past its list",
         [&] {
             with_maps(1).regions({{1, 1, 1, 1}}).list(27, {1}).region_list({{1, 2, 0}});
         }},
    };
    for (const Case &c : cases)
        EXPECT_ANY_THROW(c.write()) << c.what;
}

TEST(IndexWriter, DecoderRefusesDamage) {
    Mdr m;
    m.maps(keys(3)).streets({{1, 1, true}, {2, 2, false}});
    const Bytes good = m.build();
    EXPECT_NO_THROW(idx::mdr_index(good));
    Bytes bad_type = good;
    bad_type[2] = 'X';
    EXPECT_THROW(idx::mdr_index(bad_type), idx::DecodeError);
    Bytes cut(good.begin(), good.end() - 1);
    EXPECT_THROW(idx::mdr_index(cut), idx::DecodeError) << "section 7 past the subfile";
}

// ---- The compiled products ----

std::string name_of_key(std::uint32_t key) {
    char b[16];
    std::snprintf(b, sizeof b, "%08u", key);
    return b;
}

class CompiledIndex : public MapsTest {
protected:
    void SetUp() override {
        MapsTest::SetUp();
        // Every compiled map has the same sort table: Monaco alone's serves the collation.
        load(maps_dir(), {"SRT"});
        open(2);
        files_ = container_subfiles(read_bytes(products_dir() / "ZORMSUPP.IMG"));
        manifest_ = read_json(products_dir() / "manifest.json");
    }
    void TearDown() override {
        mdb_map_close(ctx_.get());
        MapsTest::TearDown();
    }
    int cmp(const std::string &a, const std::string &b) const {
        return mdb_srt_cmp(&ctx_->srt, a.c_str(), b.c_str(), 1000, 8);
    }
    const Bytes &file(const std::string &name) const {
        const auto it = files_.find(name);
        if (it == files_.end())
            throw std::runtime_error("no subfile " + name);
        return it->second;
    }

    std::map<std::string, Bytes> files_;
    json manifest_;
};

// One product: its index decoded, and each map's label subfile and indexes by map number.
struct Product {
    std::string name;
    idx::MdrIndex x;
    std::vector<const Bytes *> lbl, net;
    std::vector<idx::LblIndex> lbl_index;
    std::string text(std::uint32_t map, std::uint32_t label) const {
        return idx::lbl_text(*lbl.at(map - 1), label);
    }
};

TEST_F(CompiledIndex, EachProductHasAnIndexOfItsMaps) {
    unsigned products = 0;
    for (const auto &e : manifest_["extracts"]) {
        std::vector<std::uint32_t> numbers;
        for (const auto &m : e["maps"])
            if (m["kind"] != "base")
                numbers.push_back(m["number"]);
        ASSERT_FALSE(numbers.empty());
        Product p;
        p.name = name_of_key(numbers.front());
        SCOPED_TRACE(p.name);
        ASSERT_NO_THROW(p.x = idx::mdr_index(file(p.name + ".MDR")));
        EXPECT_TRUE(files_.count(p.name + ".SRT")) << "a sort table of the index's name";
        const idx::MdrIndex &x = p.x;
        EXPECT_EQ(x.sort_id, 1u);
        EXPECT_EQ(x.maps, numbers) << "section 1: the product's maps by key";
        for (const std::uint32_t key : x.maps) {
            p.lbl.push_back(&file(name_of_key(key) + ".LBL"));
            p.net.push_back(&file(name_of_key(key) + ".NET"));
            p.lbl_index.push_back(idx::lbl_index(*p.lbl.back()));
        }
        ++products;

        // A name list: in the product's collation; runs of one name marked at their first
        // record, the maps in order within a run.
        const auto sorted_runs = [&](const char *what, std::size_t n, auto &&map_of, auto &&text_of,
                                     auto &&run_of) {
            SCOPED_TRACE(what);
            for (std::size_t i = 0; i < n; ++i) {
                const std::string t = text_of(i);
                ASSERT_FALSE(t.empty()) << i;
                if (i == 0)
                    continue;
                const std::string before = text_of(i - 1);
                EXPECT_LE(cmp(before, t), 0) << before << " before " << t;
                EXPECT_EQ(run_of(i), before != t) << t;
                if (before == t) {
                    EXPECT_LT(map_of(i - 1), map_of(i)) << t;
                }
            }
        };
        sorted_runs(
            "places", x.places.size(), [&](std::size_t i) { return x.places[i].map; },
            [&](std::size_t i) { return p.text(x.places[i].map, x.places[i].label); },
            [&](std::size_t i) { return x.places[i].run; });
        for (const auto &c : x.places)
            EXPECT_EQ(c.city, c.local) << "a place's reference is its own city";
        sorted_runs(
            "streets", x.streets.size(), [&](std::size_t i) { return x.streets[i].map; },
            [&](std::size_t i) { return p.text(x.streets[i].map, x.streets[i].label); },
            [&](std::size_t i) { return x.streets[i].run; });
        // Postal codes by their map's label index.
        for (std::size_t i = 1; i < x.postcodes.size(); ++i) {
            const auto name = [&](std::size_t k) {
                const auto &z = x.postcodes[k];
                return p.text(z.map, p.lbl_index.at(z.map - 1).postcodes.at(z.local - 1));
            };
            EXPECT_LE(cmp(name(i - 1), name(i)), 0);
        }

        // Streets: per map exactly the names of its sorted road list.
        for (std::uint32_t m = 1; m <= x.maps.size(); ++m) {
            std::set<std::uint32_t> roads, listed;
            const idx::LblCounts counts{
                static_cast<std::uint32_t>(p.lbl_index[m - 1].postcodes.size()),
                static_cast<std::uint32_t>(e["places"]["cities"].size())};
            for (const auto &r : idx::sorted_roads(*p.net[m - 1]))
                roads.insert(
                    idx::road_addresses(*p.net[m - 1], r.road, counts).label_refs.at(r.label));
            for (const auto &s : x.streets)
                if (s.map == m) {
                    EXPECT_TRUE(listed.insert(s.label).second) << "a street once per map";
                }
            EXPECT_EQ(listed, roads) << "map " << m;
        }
        // Buckets: ascending prefixes of the names they start at.
        const auto buckets = [&](const std::vector<idx::MdrIndex::Bucket> &b, auto &&text_of,
                                 std::size_t n) {
            for (std::size_t k = 0; k < b.size(); ++k) {
                ASSERT_GE(b[k].first, 1u);
                ASSERT_LE(b[k].first, n);
                EXPECT_EQ(b[k].prefix, text_of(b[k].first - 1).substr(0, 3));
                if (k > 0) {
                    EXPECT_GT(b[k].first, b[k - 1].first);
                    EXPECT_LT(cmp(b[k - 1].prefix, b[k].prefix), 0);
                }
            }
            if (n > 0) {
                ASSERT_FALSE(b.empty());
                EXPECT_EQ(b[0].first, 1u);
            }
        };
        buckets(
            x.street_buckets,
            [&](std::size_t i) { return p.text(x.streets[i].map, x.streets[i].label); },
            x.streets.size());
        buckets(
            x.point_buckets,
            [&](std::size_t i) { return p.text(x.points[i].map, x.points[i].label); },
            x.points.size());

        // Points: in name order; each point of the maps' point indexes whose type has a
        // category is there, filed under that category with its subtype and under its type.
        for (std::size_t i = 1; i < x.points.size(); ++i)
            EXPECT_LE(cmp(p.text(x.points[i - 1].map, x.points[i - 1].label),
                          p.text(x.points[i].map, x.points[i].label)),
                      0);
        std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> point_of; // -> record
        for (std::size_t i = 0; i < x.points.size(); ++i)
            EXPECT_TRUE(
                point_of.emplace(std::pair(x.points[i].map, x.points[i].obj_ref), i + 1).second)
                << "a point once";
        std::vector<unsigned> cat_of(x.points.size() + 1, 0), sub_of(x.points.size() + 1, 0);
        std::vector<unsigned> filed(x.points.size() + 1, 0), typed(x.points.size() + 1, 0);
        for (std::size_t g = 0; g < x.categories.size(); ++g) {
            const std::uint32_t end =
                g + 1 < x.categories.size() ? x.categories[g + 1].first : x.points.size() + 1;
            ASSERT_LT(x.categories[g].first, end);
            if (g > 0) {
                EXPECT_GT(x.categories[g].key, x.categories[g - 1].key);
            }
            for (std::uint32_t k = x.categories[g].first; k < end; ++k) {
                const auto &f = x.by_category.at(k - 1);
                ++filed.at(f.point);
                cat_of[f.point] = x.categories[g].key;
                sub_of[f.point] = f.subtype;
                if (k > x.categories[g].first) {
                    const auto &b = x.by_category[k - 2];
                    EXPECT_LT(b.point, f.point) << "by name within a category";
                    const bool same =
                        p.text(x.points[b.point - 1].map, x.points[b.point - 1].label) ==
                            p.text(x.points[f.point - 1].map, x.points[f.point - 1].label) &&
                        b.subtype == f.subtype;
                    EXPECT_EQ(f.run, !same);
                } else {
                    EXPECT_TRUE(f.run);
                }
            }
        }
        std::vector<unsigned> type_of(x.points.size() + 1, 0);
        for (std::size_t g = 0; g < x.types.size(); ++g) {
            const std::uint32_t end =
                g + 1 < x.types.size() ? x.types[g + 1].first : x.by_type.size() + 1;
            if (g > 0) {
                EXPECT_GT(x.types[g].key, x.types[g - 1].key);
            }
            for (std::uint32_t k = x.types[g].first; k < end; ++k) {
                ++typed.at(x.by_type.at(k - 1).point);
                type_of[x.by_type[k - 1].point] = x.types[g].key;
            }
        }
        for (std::size_t r = 1; r <= x.points.size(); ++r) {
            EXPECT_EQ(filed[r], 1u) << "point " << r << " under one category";
            EXPECT_EQ(typed[r], 1u) << "point " << r << " under one type";
        }
        unsigned checked = 0;
        for (std::uint32_t m = 1; m <= x.maps.size(); ++m) {
            const auto &li = p.lbl_index[m - 1];
            for (const auto &t : li.types)
                for (std::uint32_t k = t.first; k < t.first + t.count; ++k) {
                    const auto &poi = li.pois.at(k - 1);
                    const std::uint8_t cat = mdb_obj_type_cat(t.type, 2);
                    const auto it = point_of.find({m, poi.index | poi.subdivision << 8});
                    if (cat == 0) {
                        EXPECT_EQ(it, point_of.end());
                        continue;
                    }
                    ASSERT_NE(it, point_of.end()) << "type " << int(t.type);
                    EXPECT_EQ(cat_of[it->second], cat);
                    EXPECT_EQ(sub_of[it->second], poi.subtype);
                    EXPECT_EQ(type_of[it->second], ((0x200u + t.type) << 5) | poi.subtype);
                    ++checked;
                }
        }
        EXPECT_GT(checked, 100u);

        // Regions and countries: each entry's record names it; the lists hold first records
        // of place runs, in name order.
        const auto region_text = [&](std::uint32_t r) {
            const auto &g = x.regions.at(r - 1);
            return p.text(g.map, g.label);
        };
        const auto country_text = [&](std::uint32_t c) {
            const auto &g = x.countries.at(c - 1);
            return p.text(g.map, g.label);
        };
        ASSERT_FALSE(x.country_list.empty());
        const auto lists = [&](const auto &entries, const std::vector<std::uint32_t> &list,
                               auto &&text_of, auto &&first_of, bool places) {
            std::uint32_t expected = 1;
            for (std::size_t e = 0; e < entries.size(); ++e) {
                EXPECT_FALSE(text_of(entries[e].record).empty());
                if (e > 0) {
                    EXPECT_LT(cmp(text_of(entries[e - 1].record), text_of(entries[e].record)), 0);
                }
                const std::uint32_t first = first_of(entries[e]);
                if (first == 0)
                    continue;
                EXPECT_EQ(first, expected) << "lists follow each other";
                std::uint32_t end = static_cast<std::uint32_t>(list.size()) + 1;
                for (std::size_t f = e + 1; f < entries.size(); ++f)
                    if (first_of(entries[f])) {
                        end = first_of(entries[f]);
                        break;
                    }
                for (std::uint32_t k = first; k < end; ++k) {
                    if (places) {
                        EXPECT_TRUE(x.places.at(list.at(k - 1) - 1).run);
                    }
                    if (k > first) {
                        EXPECT_LT(list[k - 2], list[k - 1]);
                    }
                }
                expected = end;
            }
            EXPECT_EQ(expected, list.size() + 1) << "every list entry belongs to an entry";
        };
        lists(
            x.region_list, x.s27, region_text, [](const auto &e) { return e.places; }, true);
        lists(
            x.country_list, x.s25, country_text, [](const auto &e) { return e.places; }, true);
        lists(
            x.country_list, x.s26, country_text, [](const auto &e) { return e.regions; }, false);
        // Each country's places: those of its regions and the ones directly under it.
        EXPECT_GE(x.s25.size(), x.s27.size());

        if (e["product"]["name"] == "Monaco") {
            // Streets and places cut by the tile meridian: one run over both tiles.
            ASSERT_EQ(x.maps.size(), 2u);
            unsigned both = 0;
            for (std::size_t i = 1; i < x.streets.size(); ++i)
                both += !x.streets[i].run && x.streets[i].map != x.streets[i - 1].map;
            EXPECT_GT(both, 10u);
        } else {
            EXPECT_EQ(country_text(x.country_list.at(0).record), "UNITED STATES");
            ASSERT_EQ(x.region_list.size(), 1u);
            EXPECT_EQ(region_text(x.region_list[0].record), "PENNSYLVANIA");
        }
    }
    EXPECT_EQ(products, 2u);
}

} // namespace
