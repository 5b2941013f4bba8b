#include "search_index.h"

#include "addresses.h"

#include "mapimg/product.h"

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>
#include <tuple>

namespace tessel::osm2img {

std::uint8_t point_category(std::uint16_t type) {
    if (type >= 1 && type <= 13)
        return 1;
    if (type >= 42 && type <= 48)
        return static_cast<std::uint8_t>(type - 40);
    switch (type) {
    case 40:
        return 9;
    case 89:
        return 10;
    case 100:
    case 101:
    case 102:
        return static_cast<std::uint8_t>(type - 89);
    case 18:
        return 14;
    default:
        return 0;
    }
}

MapIndex map_index(const Model &model, const BuiltMap &built, const Places &places,
                   std::uint32_t key) {
    MapIndex out;
    out.key = key;
    out.country_labels = built.country_labels;
    out.region_labels = built.region_labels;
    out.city_labels = built.city_labels;
    out.postcode_labels = built.postcode_labels;
    std::vector<bool> city(places.cities.size(), false), postcode(places.postcodes.size(), false);
    std::map<std::string, std::size_t> city_of;
    for (std::size_t c = 0; c < places.cities.size(); ++c)
        city_of.emplace(places.cities[c].label, c);
    std::map<std::uint32_t, std::string> streets;
    std::map<std::uint32_t, std::set<std::uint32_t>> street_cities;
    const CityFinder city_at(model, places.city_labels);
    const auto named_cities = named_cities_of_roads(model, city_at);
    for (std::size_t i = 0; i < model.objects.size(); ++i) {
        const Object &o = model.objects[i];
        // The object's record on the map's most detailed level that holds it.
        std::optional<std::uint32_t> id;
        if (i < built.ids.size())
            for (const auto &ids : built.ids[i])
                if (!ids.empty()) {
                    id = ids.front();
                    break;
                }
        if (!id)
            continue;
        const Places::Props *props = i < places.props.size() ? places.props[i].get() : nullptr;
        if (props && props->city > 0 && props->city <= city.size())
            city[props->city - 1] = true;
        if (props && props->postcode > 0 && props->postcode <= postcode.size())
            postcode[props->postcode - 1] = true;
        const std::uint32_t label = i < built.labels.size() ? built.labels[i] : 0;
        if (o.label.empty() || label == 0)
            continue;
        std::uint16_t own_city = 0;
        if (o.kind == ObjKind::City) {
            if (const auto it = city_of.find(o.label); it != city_of.end()) {
                city[it->second] = true;
                own_city = static_cast<std::uint16_t>(it->second + 1);
            }
        }
        if (o.road) {
            streets.emplace(label, o.label);
            // The city areas its points lie in; where its ends or middle lie in none, the
            // nearest place.
            auto &in = street_cities[label];
            // And the cities its addresses name.
            if (const auto it = named_cities.find(i); it != named_cities.end())
                in.insert(it->second.begin(), it->second.end());
            for (const auto &line : o.lines) {
                for (const Pt &p : line)
                    if (const std::uint32_t c = city_at.area_at(p))
                        in.insert(c);
                if (!line.empty())
                    for (const Pt &p : {line.front(), line[line.size() / 2], line.back()})
                        if (!city_at.area_at(p))
                            if (const std::uint32_t c = city_at.near(p))
                                in.insert(c);
            }
            continue;
        }
        if ((o.kind != ObjKind::Point && o.kind != ObjKind::City) || o.type > 0xFF)
            continue;
        if (point_category(o.type) == 0) {
            ++out.counts["product_index_points_uncategorised"];
            continue;
        }
        if ((*id & 0xFFFF) > 0xFF) { // an object reference holds a one-byte index
            ++out.counts["product_index_points_unreferenced"];
            continue;
        }
        MapIndex::Point p;
        p.name = {(*id & 0xFF) | (*id >> 16) << 8, label, o.label};
        p.type = static_cast<std::uint8_t>(o.type);
        p.subtype = static_cast<std::uint8_t>(std::clamp(o.subtype, 0, 31));
        p.city = own_city
                     ? own_city
                     : static_cast<std::uint16_t>(props && props->city <= 0x3FFF ? props->city : 0);
        out.points.push_back(std::move(p));
    }
    for (std::size_t c = 0; c < city.size(); ++c)
        if (city[c] && c < built.city_labels.size())
            out.cities.push_back(
                {static_cast<std::uint32_t>(c + 1), built.city_labels[c], places.cities[c].label});
    for (std::size_t z = 0; z < postcode.size(); ++z)
        if (postcode[z] && z < built.postcode_labels.size())
            out.postcodes.push_back(
                {static_cast<std::uint32_t>(z + 1), built.postcode_labels[z], places.postcodes[z]});
    for (auto &[label, text] : streets) {
        out.streets.push_back({0, label, std::move(text)});
        const auto &in = street_cities[label];
        out.street_cities.emplace_back(in.begin(), in.end());
        for (const std::uint32_t c : in)
            if (c <= city.size() && !city[c - 1] && c <= built.city_labels.size()) {
                // A city a street lies in is listed by the map, so its streets are found there.
                city[c - 1] = true;
                out.cities.push_back({c, built.city_labels[c - 1], places.cities[c - 1].label});
            }
    }
    std::sort(out.cities.begin(), out.cities.end(),
              [](const MapIndex::Name &a, const MapIndex::Name &b) { return a.number < b.number; });
    return out;
}

namespace {

using Key = std::vector<std::uint16_t>;

// Sort keys, one per distinct text.
class Keys {
public:
    Keys() : coll_(map_sort_order()) {}
    const Key &operator()(const std::string &text) {
        auto it = keys_.find(text);
        if (it == keys_.end())
            it = keys_.emplace(text, coll_.key(text)).first;
        return it->second;
    }

private:
    Collation coll_;
    std::map<std::string, Key> keys_;
};

// A record of a name list before it is written: its name's key and text, map and number.
struct Named {
    const Key *key;
    const std::string *text;
    std::uint32_t map, number, label;
};

void sort_named(std::vector<Named> &v) {
    std::sort(v.begin(), v.end(), [](const Named &a, const Named &b) {
        return std::tie(*a.key, *a.text, a.map, a.number) <
               std::tie(*b.key, *b.text, b.map, b.number);
    });
}

// Name buckets: a bucket starts where a name's first `len` bytes sort after the last bucket's.
std::vector<std::pair<std::string, std::uint32_t>> buckets(const std::vector<Named> &v,
                                                           unsigned len, Keys &keys) {
    std::vector<std::pair<std::string, std::uint32_t>> out;
    Key last;
    for (std::size_t i = 0; i < v.size(); ++i) {
        const std::string prefix = v[i].text->substr(0, len);
        const Key &k = keys(prefix);
        if (!out.empty() && !(last < k))
            continue;
        out.emplace_back(prefix, static_cast<std::uint32_t>(i + 1));
        last = k;
    }
    return out;
}

// The first `len` characters of a name that count on the collation's first level (the marks of
// shields and the like, which that level passes over, left out): the name's part that a prefix
// compared over `len` characters meets.
std::string first_level_prefix(const std::string &text, unsigned len) {
    const mapimg::SortOrder &order = map_sort_order();
    std::string out;
    for (const char c : text) {
        if (out.size() == len)
            break;
        const auto &sets = order.chars[static_cast<unsigned char>(c)].sets;
        if (!sets.empty() && sets[0][0] != 0)
            out.push_back(c);
    }
    return out;
}

// Prefix tables: an entry starts where the first `len` characters of a name sort after the last
// entry's on the first level of the collation (accents and case aside), the level on which the
// names' order never turns back.
std::vector<std::pair<std::string, std::uint32_t>> prefixes(const std::vector<Named> &v,
                                                            unsigned len, Keys &keys) {
    std::vector<std::pair<std::string, std::uint32_t>> out;
    Key last;
    for (std::size_t i = 0; i < v.size(); ++i) {
        const std::string prefix = first_level_prefix(*v[i].text, len);
        const Key &full = keys(prefix);
        const Key k(full.begin(), std::find(full.begin(), full.end(), 0));
        if (!out.empty() && !(last < k))
            continue;
        out.emplace_back(prefix, static_cast<std::uint32_t>(i + 1));
        last = k;
    }
    return out;
}

constexpr unsigned kBucketPrefix = 3;
// Prefix tables answer a typed text of up to this many characters on their own.
constexpr unsigned kTablePrefix = 3;
// The packed field of a street record: its group mark, P in 3 bits and Q in the other 4.
constexpr unsigned kStreetPBits = 3;

} // namespace

namespace {

mapimg::Bytes index_of(const std::vector<MapIndex> &maps, const Places &places,
                       const mapimg::DateTime &created, Counts &counts) {
    if (maps.empty())
        throw std::runtime_error("a product index needs a map");
    mapimg::Mdr mdr;
    mdr.created = created;
    mdr.sort_id = kSortId;
    mdr.sort_value = kSortSecond;
    // Section 1 in key order; map numbers follow it.
    std::vector<std::uint32_t> keys;
    for (const MapIndex &m : maps)
        keys.push_back(m.key);
    mdr.maps(keys);
    std::sort(keys.begin(), keys.end());
    std::vector<std::uint32_t> number(maps.size());
    for (std::size_t i = 0; i < maps.size(); ++i)
        number[i] = static_cast<std::uint32_t>(
            std::lower_bound(keys.begin(), keys.end(), maps[i].key) - keys.begin() + 1);
    for (const MapIndex &m : maps)
        for (const auto &[k, v] : m.counts)
            counts[k] += v;
    Keys key;

    // Places: a city no map holds by a point, an address or a street is listed by the first map.
    std::vector<bool> listed(places.cities.size(), false);
    std::vector<Named> cities;
    for (std::size_t i = 0; i < maps.size(); ++i)
        for (const MapIndex::Name &c : maps[i].cities) {
            cities.push_back({&key(c.text), &c.text, number[i], c.number, c.label});
            listed[c.number - 1] = true;
        }
    for (std::size_t c = 0; c < listed.size(); ++c)
        if (!listed[c] && c < maps[0].city_labels.size())
            cities.push_back({&key(places.cities[c].label), &places.cities[c].label, number[0],
                              static_cast<std::uint32_t>(c + 1), maps[0].city_labels[c]});
    sort_named(cities);
    std::vector<mapimg::MdrPlace> s5;
    std::uint32_t most = 0;
    // Record number of the first record of each city's run, by city index.
    std::vector<std::uint32_t> place_run(places.cities.size() + 1, 0);
    for (std::size_t r = 0; r < cities.size(); ++r) {
        const Named &c = cities[r];
        const bool start = r == 0 || *cities[r - 1].text != *c.text;
        if (start)
            place_run[c.number] = static_cast<std::uint32_t>(r + 1);
        const std::uint16_t ref = c.number <= 0x3FFF ? static_cast<std::uint16_t>(c.number) : 0;
        if (ref == 0)
            ++counts["product_index_city_refs_dropped"];
        s5.push_back({c.map, c.number, c.label, start, ref});
        most = std::max(most, c.number);
    }
    const unsigned place_width = mapimg::mdr_width(most);
    counts["product_index_places"] = s5.size();

    // Postal codes, likewise.
    std::vector<bool> zip_listed(places.postcodes.size(), false);
    std::vector<Named> zips;
    for (std::size_t i = 0; i < maps.size(); ++i)
        for (const MapIndex::Name &z : maps[i].postcodes) {
            zips.push_back({&key(z.text), &z.text, number[i], z.number, z.label});
            zip_listed[z.number - 1] = true;
        }
    for (std::size_t z = 0; z < zip_listed.size(); ++z)
        if (!zip_listed[z] && z < maps[0].postcode_labels.size())
            zips.push_back({&key(places.postcodes[z]), &places.postcodes[z], number[0],
                            static_cast<std::uint32_t>(z + 1), maps[0].postcode_labels[z]});
    sort_named(zips);
    std::vector<mapimg::MdrLocal> s6;
    most = 0;
    for (const Named &z : zips) {
        s6.push_back({z.map, z.number});
        most = std::max(most, z.number);
    }
    mdr.postcodes(s6, mapimg::mdr_width(most));
    counts["product_index_postcodes"] = s6.size();

    // Streets: runs of the same name over the maps. Each street is a variant group of its own
    // (one form, P and Q 0); its run marks and group marks fall together.
    std::vector<Named> streets;
    std::vector<const std::vector<std::uint32_t> *> street_in;
    {
        std::vector<std::pair<Named, const std::vector<std::uint32_t> *>> all;
        for (std::size_t i = 0; i < maps.size(); ++i)
            for (std::size_t k = 0; k < maps[i].streets.size(); ++k) {
                const MapIndex::Name &s = maps[i].streets[k];
                // Streets are searched by their name without the road numbers behind it (after
                // the alternative-name mark): they sort by it, the whole label after.
                all.push_back(
                    {{&key(s.text.substr(0, s.text.find('\x1D'))), &s.text, number[i], s.label,
                      s.label},
                     k < maps[i].street_cities.size() ? &maps[i].street_cities[k] : nullptr});
            }
        std::sort(all.begin(), all.end(), [](const auto &a, const auto &b) {
            return std::tie(*a.first.key, *a.first.text, a.first.map, a.first.number) <
                   std::tie(*b.first.key, *b.first.text, b.first.map, b.first.number);
        });
        for (auto &[n, in] : all) {
            streets.push_back(n);
            street_in.push_back(in);
        }
    }
    // The prefix tables of section 17: over places, streets and points, numbered in that order
    // among those that have names.
    std::vector<mapimg::MdrPrefixTable> tables;
    const auto table_over = [&](const std::vector<Named> &v) -> unsigned {
        if (v.empty())
            return 0;
        tables.push_back(
            {kTablePrefix, static_cast<std::uint32_t>(v.size()), prefixes(v, kTablePrefix, key)});
        return static_cast<unsigned>(tables.size());
    };
    const unsigned place_table = table_over(cities);
    const unsigned street_table = table_over(streets);
    mapimg::MdrStreetForm street_form;
    street_form.packed = 1;
    street_form.p_bits = kStreetPBits;
    // Records of a street list from positions in section 7: a run starts where the name
    // changes within the list.
    const auto street_records = [&](const std::vector<std::uint32_t> &at) {
        std::vector<mapimg::MdrStreet> out;
        for (std::size_t r = 0; r < at.size(); ++r) {
            const Named &n = streets[at[r]];
            const bool start = r == 0 || *streets[at[r - 1]].text != *n.text;
            mapimg::MdrStreet rec;
            rec.map = n.map;
            rec.label = n.label;
            rec.run_start = start;
            rec.group_start = start;
            out.push_back(rec);
        }
        return out;
    };
    std::vector<std::uint32_t> every(streets.size());
    for (std::size_t r = 0; r < every.size(); ++r)
        every[r] = static_cast<std::uint32_t>(r);
    mapimg::MdrStreetForm s7_form = street_form;
    s7_form.table = street_table;
    mdr.streets(street_records(every), s7_form);
    mdr.buckets(8, buckets(streets, kBucketPrefix, key), kBucketPrefix);
    counts["product_index_streets"] = streets.size();

    // Section 20: the streets of each place, the places in section 5's order; each record of a
    // place's run names where its streets start.
    std::vector<std::vector<std::uint32_t>> by_city(places.cities.size() + 1);
    for (std::size_t r = 0; r < streets.size(); ++r)
        if (street_in[r])
            for (const std::uint32_t c : *street_in[r])
                if (c < by_city.size())
                    by_city[c].push_back(static_cast<std::uint32_t>(r));
    std::vector<mapimg::MdrStreet> s20;
    for (std::size_t r = 0; r < s5.size();) {
        std::size_t end = r + 1;
        while (end < s5.size() && !s5[end].run_start)
            ++end;
        const auto &in = by_city[cities[r].number];
        if (!in.empty()) {
            for (std::size_t k = r; k < end; ++k)
                s5[k].streets = static_cast<std::uint32_t>(s20.size() + 1);
            const auto group = street_records(in);
            s20.insert(s20.end(), group.begin(), group.end());
        }
        r = end;
    }
    mdr.street_groups(20, s20, street_form);
    mapimg::MdrPlaceForm place_form;
    place_form.table = place_table;
    place_form.streets = true;
    mdr.places(s5, place_width, place_form);
    // Points by name, then filed by category and by type.
    struct Pt {
        Named named;
        const MapIndex::Point *p;
    };
    std::vector<Pt> pts;
    for (std::size_t i = 0; i < maps.size(); ++i)
        for (const MapIndex::Point &p : maps[i].points)
            pts.push_back(
                {{&key(p.name.text), &p.name.text, number[i], p.name.number, p.name.label}, &p});
    std::sort(pts.begin(), pts.end(), [](const Pt &a, const Pt &b) {
        return std::tie(*a.named.key, *a.named.text, a.named.map, a.named.number) <
               std::tie(*b.named.key, *b.named.text, b.named.map, b.named.number);
    });
    std::vector<mapimg::MdrPoint> s11;
    std::vector<Named> point_names;
    std::map<std::uint8_t, mapimg::Mdr::CategoryGroup> cats;
    std::map<std::uint16_t, mapimg::Mdr::TypeGroup> types;
    std::map<std::uint8_t, const Pt *> cat_last;
    std::map<std::uint16_t, const Pt *> type_last;
    for (std::size_t r = 0; r < pts.size(); ++r) {
        const Pt &x = pts[r];
        const auto rec = static_cast<std::uint32_t>(r + 1);
        s11.push_back({x.named.map, x.named.number, x.named.label, x.p->city});
        point_names.push_back(x.named);
        // A run in a group: the records of one name (and, by category, one subtype).
        const std::uint8_t cat = point_category(x.p->type);
        auto &g = cats[cat];
        g.category = cat;
        const Pt *before = cat_last[cat];
        const bool cat_start =
            !before || *before->named.text != *x.named.text || before->p->subtype != x.p->subtype;
        g.points.push_back({x.p->subtype, {rec, cat_start}});
        cat_last[cat] = &x;
        const auto tkey = static_cast<std::uint16_t>((0x200u + x.p->type) << 5 | x.p->subtype);
        auto &t = types[tkey];
        t.key = tkey;
        const Pt *tb = type_last[tkey];
        t.points.push_back({rec, !tb || *tb->named.text != *x.named.text});
        type_last[tkey] = &x;
    }
    mapimg::MdrPointForm point_form;
    point_form.table = table_over(point_names);
    mdr.points(s11, point_form);
    mdr.buckets(12, buckets(point_names, kBucketPrefix, key), kBucketPrefix);
    // Section 4: the point types the index holds.
    std::set<std::pair<std::uint16_t, std::uint8_t>> held;
    for (const Pt &x : pts)
        held.emplace(x.p->type, x.p->subtype);
    mdr.types({held.begin(), held.end()});
    std::vector<mapimg::Mdr::CategoryGroup> cat_list;
    for (auto &[c, g] : cats)
        cat_list.push_back(std::move(g));
    mdr.categories(cat_list);
    std::vector<mapimg::Mdr::TypeGroup> type_list;
    for (auto &[k, g] : types)
        type_list.push_back(std::move(g));
    mdr.type_groups(type_list);
    counts["product_index_points"] = s11.size();

    // Regions and countries: a record per map, an entry per name.
    const auto country_name = [&](std::uint16_t c) -> const std::string & {
        static const std::string none;
        return c > 0 && c <= places.countries.size() ? places.countries[c - 1] : none;
    };
    std::vector<mapimg::MdrRegion> s23;
    std::vector<mapimg::MdrCountry> s24;
    struct Owned {
        const Key *key;
        const std::string *text, *country;
        std::uint32_t map;
        std::uint16_t index;
    };
    std::vector<Owned> regs, ctrs;
    for (std::size_t i = 0; i < maps.size(); ++i) {
        for (std::size_t r = 0; r < places.regions.size() && r < maps[i].region_labels.size(); ++r)
            regs.push_back({&key(places.regions[r].label), &places.regions[r].label,
                            &country_name(places.regions[r].country), number[i],
                            static_cast<std::uint16_t>(r + 1)});
        for (std::size_t c = 0; c < places.countries.size() && c < maps[i].country_labels.size();
             ++c)
            ctrs.push_back({&key(places.countries[c]), &places.countries[c], nullptr, number[i],
                            static_cast<std::uint16_t>(c + 1)});
    }
    const auto owned_less = [&](const Owned &a, const Owned &b) {
        const std::string empty;
        const std::string &ac = a.country ? *a.country : empty,
                          &bc = b.country ? *b.country : empty;
        return std::tie(*a.key, *a.text, ac, a.map) < std::tie(*b.key, *b.text, bc, b.map);
    };
    std::sort(regs.begin(), regs.end(), owned_less);
    std::sort(ctrs.begin(), ctrs.end(), owned_less);
    const auto map_of = [&](std::uint32_t n) -> const MapIndex & {
        for (std::size_t i = 0; i < maps.size(); ++i)
            if (number[i] == n)
                return maps[i];
        throw std::logic_error("map number");
    };
    // Entries: the first record of each name; by region (country) index, its entry.
    std::vector<std::uint32_t> region_entry(places.regions.size() + 1, 0),
        country_entry(places.countries.size() + 1, 0);
    std::vector<std::uint32_t> reg_first, ctr_first;
    for (std::size_t r = 0; r < regs.size(); ++r) {
        const Owned &o = regs[r];
        if (r == 0 || *regs[r - 1].text != *o.text || *regs[r - 1].country != *o.country)
            reg_first.push_back(static_cast<std::uint32_t>(r + 1));
        region_entry[o.index] = static_cast<std::uint32_t>(reg_first.size());
        s23.push_back({o.map, o.index, places.regions[o.index - 1].country,
                       map_of(o.map).region_labels[o.index - 1]});
    }
    for (std::size_t c = 0; c < ctrs.size(); ++c) {
        const Owned &o = ctrs[c];
        if (c == 0 || *ctrs[c - 1].text != *o.text)
            ctr_first.push_back(static_cast<std::uint32_t>(c + 1));
        country_entry[o.index] = static_cast<std::uint32_t>(ctr_first.size());
        s24.push_back({o.map, o.index, map_of(o.map).country_labels[o.index - 1]});
    }
    mdr.regions(s23);
    mdr.countries(s24);

    // The places of each region and country (the first record of each place's run, in name
    // order), and the regions of each country.
    std::vector<std::vector<std::uint32_t>> reg_places(reg_first.size()),
        ctr_places(ctr_first.size()), ctr_regions(ctr_first.size());
    for (std::size_t c = 0; c < places.cities.size(); ++c) {
        const std::uint32_t rec = place_run[c + 1];
        if (rec == 0)
            continue;
        const std::uint16_t word = places.cities[c].region_word;
        std::uint16_t country = 0;
        if (word & 0x4000) {
            country = word & 0x3FFF;
        } else if (word > 0 && word <= places.regions.size()) {
            if (const std::uint32_t e = region_entry[word])
                reg_places[e - 1].push_back(rec);
            country = places.regions[word - 1].country;
        }
        if (country > 0 && country <= places.countries.size())
            if (const std::uint32_t e = country_entry[country])
                ctr_places[e - 1].push_back(rec);
    }
    for (std::size_t e = 0; e < reg_first.size(); ++e) {
        const std::uint16_t country = s23[reg_first[e] - 1].country;
        if (country > 0 && country <= places.countries.size())
            if (const std::uint32_t ce = country_entry[country])
                ctr_regions[ce - 1].push_back(static_cast<std::uint32_t>(e + 1));
    }
    // Lists in entry order; an entry without a list starts none.
    const auto lists = [](std::vector<std::vector<std::uint32_t>> &by_entry,
                          std::vector<std::uint32_t> &flat) {
        std::vector<std::uint32_t> first;
        for (auto &l : by_entry) {
            std::sort(l.begin(), l.end());
            first.push_back(l.empty() ? 0 : static_cast<std::uint32_t>(flat.size() + 1));
            flat.insert(flat.end(), l.begin(), l.end());
        }
        return first;
    };
    std::vector<std::uint32_t> s25, s26, s27;
    const auto reg_list = lists(reg_places, s27);
    const auto ctr_list = lists(ctr_places, s25);
    const auto ctr_reg_list = lists(ctr_regions, s26);
    mdr.list(25, s25).list(26, s26).list(27, s27);
    // Sections 21 and 22: the streets of each region and country, entry after entry: a street
    // belongs to the regions and countries of the places it lies in.
    std::vector<std::set<std::uint32_t>> reg_streets(reg_first.size()),
        ctr_streets(ctr_first.size());
    for (std::size_t r = 0; r < streets.size(); ++r)
        if (street_in[r])
            for (const std::uint32_t c : *street_in[r]) {
                if (c == 0 || c > places.cities.size())
                    continue;
                const std::uint16_t word = places.cities[c - 1].region_word;
                std::uint16_t country = 0;
                if (word & 0x4000) {
                    country = word & 0x3FFF;
                } else if (word > 0 && word <= places.regions.size()) {
                    if (const std::uint32_t e = region_entry[word])
                        reg_streets[e - 1].insert(static_cast<std::uint32_t>(r));
                    country = places.regions[word - 1].country;
                }
                if (country > 0 && country <= places.countries.size())
                    if (const std::uint32_t e = country_entry[country])
                        ctr_streets[e - 1].insert(static_cast<std::uint32_t>(r));
            }
    const auto grouped = [&](const std::vector<std::set<std::uint32_t>> &by_entry,
                             std::vector<mapimg::MdrStreet> &out) {
        std::vector<std::uint32_t> first;
        for (const auto &in : by_entry) {
            first.push_back(in.empty() ? 0 : static_cast<std::uint32_t>(out.size() + 1));
            const auto group = street_records({in.begin(), in.end()});
            out.insert(out.end(), group.begin(), group.end());
        }
        return first;
    };
    std::vector<mapimg::MdrStreet> s21, s22;
    const auto reg_street_first = grouped(reg_streets, s21);
    const auto ctr_street_first = grouped(ctr_streets, s22);
    mdr.street_groups(21, s21, street_form).street_groups(22, s22, street_form);

    std::vector<mapimg::MdrListEntry> s28, s29;
    for (std::size_t e = 0; e < reg_first.size(); ++e)
        s28.push_back({reg_first[e], reg_list[e], 0, 0, reg_street_first[e]});
    for (std::size_t e = 0; e < ctr_first.size(); ++e)
        s29.push_back({ctr_first[e], ctr_list[e], ctr_reg_list[e], 0, ctr_street_first[e]});
    mapimg::MdrListForm list_form;
    list_form.streets = true;
    mdr.region_list(s28, list_form);
    mdr.country_list(s29, list_form);
    mdr.prefix_tables(tables);
    return mdr.build();
}

} // namespace

mapimg::Bytes product_index(const std::vector<MapIndex> &maps, const Places &places,
                            const mapimg::DateTime &created, Counts &counts) {
    try {
        return index_of(maps, places, created, counts);
    } catch (const std::logic_error &e) { // a value a field cannot hold
        throw std::runtime_error(std::string("the product index cannot be written: ") + e.what());
    }
}

} // namespace tessel::osm2img
