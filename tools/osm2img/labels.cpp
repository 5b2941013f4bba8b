/*
 * Builds the sorted place lists of an extract and, from them, the label subfile of a map.
 * make_places lists the countries, regions, cities and postal codes and fills a property entry for
 * each object that needs one. make_labels gathers the texts one map uses, stores each once and
 * writes records that refer to them by label reference or 1-based list number. finish_labels needs
 * the references of the map's objects, so it comes later and builds the subfile again with points
 * of interest and exits. The lists are sorted by Collation keys, and reordering one after its
 * numbers are taken breaks them.
 */
#include "labels.h"

#include "mapimg/lbl.h"
#include "mapimg/srt_icu.h"

#include <algorithm>
#include <climits>
#include <map>
#include <stdexcept>
#include <tuple>

namespace tessel::osm2img {

// Built on the first call and kept for the life of the program, so a Collation can hold a
// reference to it. The weights from ICU are moved up before the shield bytes are written; the
// other way round the shields' own weights would be lifted too.
const mapimg::SortOrder &map_sort_order() {
    static const mapimg::SortOrder order = [] {
        mapimg::SortOrder o = mapimg::icu_sort_order("", kSortId, kSortSecond);
        // The shield bytes (ignorable in ICU) take the six lowest secondary weights.
        constexpr std::uint16_t kShields = 6;
        auto lift = [](std::vector<mapimg::WeightSet> &sets) {
            // A secondary weight of 0 means ignored on that level and must stay 0, so only the
            // others move up. A weight of 1 becomes 7 and 249 becomes 255, the highest allowed;
            // 250 throws.
            for (auto &s : sets)
                if (s[1] != 0) {
                    if (s[1] + kShields > 255)
                        throw std::runtime_error("no room for the shields' secondary weights");
                    s[1] = static_cast<std::uint16_t>(s[1] + kShields);
                }
        };
        for (auto &c : o.chars)
            lift(c.sets);
        for (auto &c : o.contractions)
            lift(c.sets);
        // Each shield byte takes its own value as secondary weight and 0 elsewhere: byte 3 gets
        // {0, 3, 0}. A lifted weight is at least 7, so shields come before the lifted characters
        // on that level.
        for (unsigned c = 1; c <= kShields; ++c)
            o.chars[c].sets = {mapimg::WeightSet{0, static_cast<std::uint16_t>(c), 0}};
        return o;
    }();
    return order;
}

// Keeps a reference and no copy, so the sort order must outlive this object. The longest
// contraction bounds the search in key(); without contractions it stays 0 and each byte is looked
// up alone.
Collation::Collation(const mapimg::SortOrder &order) : order_(order) {
    if (order.backward)
        throw std::invalid_argument("sort keys of backward levels are not made here");
    for (const auto &c : order.contractions)
        longest_ = std::max(longest_, c.chars.size());
}

// The key is one flat list, so comparing two keys element by element orders their texts. With
// three levels, the shield byte 3 followed by A, whose weights are a, s and t, gives a 0, 3 s 0, t
// 0, then the bytes 4 66.
std::vector<std::uint16_t> Collation::key(std::string_view text) const {
    // The weight sets of each collation character (the longest contraction first).
    std::vector<const std::vector<mapimg::WeightSet> *> chars;
    for (std::size_t i = 0; i < text.size();) {
        const std::vector<mapimg::WeightSet> *sets = nullptr;
        // Trying the longer lengths first keeps a contraction from being split by a shorter one
        // that begins it. A match moves i past all its bytes, and otherwise the single-byte lookup
        // below moves it by one, so each pass advances.
        for (std::size_t len = std::min(longest_, text.size() - i); len >= 2 && !sets; --len)
            for (const auto &c : order_.contractions)
                if (c.chars.size() == len && text.compare(i, len, c.chars) == 0) {
                    sets = &c.sets;
                    i += len;
                    break;
                }
        if (!sets)
            sets = &order_.chars[static_cast<unsigned char>(text[i++])].sets;
        chars.push_back(sets);
    }
    // Level by level, each ended by 0 (no weight is 0), then the bytes.
    std::vector<std::uint16_t> k;
    for (unsigned level = 0; level < order_.levels; ++level) {
        for (const auto *sets : chars) {
            // The first weight set decides for the whole character: a 0 there leaves it out of
            // this level, otherwise each of its sets adds a weight, as for a letter that expands
            // into two.
            if (sets->empty() || (*sets)[0][level] == 0)
                continue; // ignored on this level
            for (const auto &s : *sets)
                k.push_back(s[level]);
        }
        // The 0 is lower than any weight pushed before it, so a text that ends sorts before one
        // that goes on: A gives a 0, AB gives a b 0, and 0 < b.
        k.push_back(0);
    }
    // Texts that tie on every level are still told apart by their bytes. Adding 1 maps 0 to 255
    // onto 1 to 256, clear of the 0 that ends a level, and the unsigned type puts bytes from 128
    // up after ASCII.
    for (unsigned char c : text)
        k.push_back(static_cast<std::uint16_t>(c + 1));
    return k;
}

namespace {

// The mean of the outer ring's vertices, not its centre of area, so it can lie outside a curved
// shape. Summing in double avoids overflow of the 32-bit coordinates, and the divisor of at least
// 1 makes an empty ring give {0, 0}.
Pt middle(const Polygon &p) {
    double lat = 0, lon = 0;
    for (const auto &q : p.outer) {
        lat += q.lat;
        lon += q.lon;
    }
    const double n = double(std::max<std::size_t>(1, p.outer.size()));
    return {static_cast<std::int32_t>(lat / n), static_cast<std::int32_t>(lon / n)};
}

// Each polygon is tested with its own holes only, so a point in a hole of one polygon can still be
// held by another polygon of the same boundary.
bool within(const Model::Boundary &b, const Pt &p) {
    for (const auto &poly : b.polys) {
        std::vector<Ring> rings{poly.outer};
        rings.insert(rings.end(), poly.holes.begin(), poly.holes.end());
        if (inside(rings, p))
            return true;
    }
    return false;
}

// Sorts labels by the map's collation and drops repeats.
void sort_unique(std::vector<std::string> &v, const Collation &c) {
    // Each key is made once, before its string is moved away, instead of in every comparison.
    // Equal texts have equal keys, so the sort puts them side by side, which std::unique needs.
    std::vector<std::pair<std::vector<std::uint16_t>, std::string>> keyed;
    for (auto &s : v)
        keyed.push_back({c.key(s), std::move(s)});
    std::sort(keyed.begin(), keyed.end());
    keyed.erase(std::unique(keyed.begin(), keyed.end(),
                            [](const auto &a, const auto &b) { return a.second == b.second; }),
                keyed.end());
    v.clear();
    for (auto &k : keyed)
        v.push_back(std::move(k.second));
}

// The 1-based number of a label in its list, 0 when absent: "B" in {"A", "B"} gives 2. The search
// is linear because the list is in collation order, which a binary search by plain string
// comparison would not follow.
std::uint32_t position(const std::vector<std::string> &sorted, const std::string &s) {
    const auto it = std::find(sorted.begin(), sorted.end(), s);
    return it == sorted.end() ? 0 : static_cast<std::uint32_t>(it - sorted.begin() + 1);
}

// The highway list of a map: a record per highway name, the exits of each along it (a marker
// where the region changes), and the facility groups of the exits.
struct Highways {
    struct Highway {
        std::string name;
        std::uint32_t first = 0; // 1-based entry of the exit list
    };
    std::vector<Highway> list; // in name order
    // Object indexes mixed with markers, which have kExitMarkerBit set and the parent word in the
    // low 16 bits. Both kinds count towards a highway's `first`.
    std::vector<std::uint64_t> entries;
    struct Facility {
        std::string label;
        // Ends a group: an exit stores only the number of its first facility, and the group runs
        // from there to the record with this flag.
        bool last = false;
        std::uint8_t side = 0, kind = 0;
    };
    std::vector<Facility> facilities;
    struct Exit {
        std::uint32_t highway = 0;             // 1-based record
        std::optional<std::uint32_t> facility; // 1-based first record of its group
    };
    std::map<std::size_t, Exit> exits; // by object
};

// Only exits on this map count, so record numbers hold for one map alone. An exit that names
// several highways is listed under each of them, while its property record points to the first it
// names.
Highways highways(const Model &model, const std::vector<bool> &on_map, const Places &places) {
    Highways out;
    std::map<std::string, std::vector<std::size_t>> by_name;
    for (std::size_t i = 0; i < model.objects.size() && i < places.props.size(); ++i)
        if (on_map[i] && places.props[i] && places.props[i]->exit)
            for (const auto &h : places.props[i]->exit->highways)
                by_name[h].push_back(i);
    if (by_name.empty())
        return out;
    const Collation coll(map_sort_order());
    std::vector<std::pair<std::vector<std::uint16_t>, std::string>> names;
    for (const auto &[name, exits] : by_name)
        names.emplace_back(coll.key(name), name);
    std::sort(names.begin(), names.end());
    for (const auto &[key, name] : names) {
        std::vector<std::size_t> exits = by_name.at(name);
        // Along the highway: by the coordinate in which its exits spread most.
        std::int64_t lat_lo = INT64_MAX, lat_hi = INT64_MIN, lon_lo = INT64_MAX, lon_hi = INT64_MIN;
        for (const auto i : exits) {
            const Pt &p = model.objects[i].pt;
            lat_lo = std::min<std::int64_t>(lat_lo, p.lat);
            lat_hi = std::max<std::int64_t>(lat_hi, p.lat);
            lon_lo = std::min<std::int64_t>(lon_lo, p.lon);
            lon_hi = std::max<std::int64_t>(lon_hi, p.lon);
        }
        // The spreads are taken in 64 bits because the difference of two 32-bit coordinates can
        // overflow. Exits that spread 500 in latitude and 300 in longitude are ordered by
        // latitude; a tie also goes to latitude.
        const bool by_lat = lat_hi - lat_lo >= lon_hi - lon_lo;
        std::stable_sort(exits.begin(), exits.end(), [&](std::size_t a, std::size_t b) {
            const Pt &p = model.objects[a].pt, &q = model.objects[b].pt;
            return by_lat ? std::tie(p.lat, p.lon) < std::tie(q.lat, q.lon)
                          : std::tie(p.lon, p.lat) < std::tie(q.lon, q.lat);
        });
        const auto record = static_cast<std::uint32_t>(out.list.size() + 1);
        // `first` is taken before any entry of this highway is pushed, so it names the marker that
        // the loop below writes first.
        out.list.push_back({name, static_cast<std::uint32_t>(out.entries.size() + 1)});
        std::optional<std::uint16_t> parent;
        for (const auto i : exits) {
            const std::uint16_t p = places.props[i]->exit->parent;
            // `parent` starts empty for each highway, so the first exit gets a marker even when
            // its parent word is 0. Parents 2, 2, 5 give marker 2, exit, exit, marker 5, exit, and
            // the next highway then starts five entries later.
            if (parent != p)
                out.entries.push_back(kExitMarkerBit | p);
            parent = p;
            out.entries.push_back(i);
            if (name == places.props[i]->exit->highways.front())
                out.exits.emplace(i, Highways::Exit{record, {}});
        }
    }
    for (auto &[i, e] : out.exits) {
        const auto &fs = places.props[i]->exit->facilities;
        if (fs.empty())
            continue;
        // The number is taken before the group is appended. With three facilities already stored,
        // an exit with two gets number 4; they become records 4 and 5, and only 5 is marked last.
        e.facility = static_cast<std::uint32_t>(out.facilities.size() + 1);
        for (std::size_t k = 0; k < fs.size(); ++k)
            out.facilities.push_back({fs[k].label, k + 1 == fs.size(), fs[k].side, fs[k].kind});
    }
    return out;
}

} // namespace

// The order of the steps matters: countries and regions are sorted before anything asks for their
// numbers, cities need both, and property entries need the finished city and postal code lists.
// `props` is indexed like the model's objects.
Places make_places(const Model &model, const PlaceOptions &options, Counts &counts) {
    const Collation coll(map_sort_order());
    Places out;
    const std::string given_country =
        options.country.empty() ? std::string() : label_text(options.country, counts);
    const std::string given_region =
        options.region.empty() ? std::string() : label_text(options.region, counts);

    // Countries and regions: the named boundaries of their levels, and the ones given.
    std::vector<const Model::Boundary *> country_areas, region_areas;
    std::vector<std::string> countries, regions;
    for (const auto &b : model.boundaries) {
        if (b.label.empty())
            continue;
        if (b.admin_level == 2) {
            countries.push_back(b.label);
            country_areas.push_back(&b);
        } else if (b.admin_level == options.region_level) {
            regions.push_back(b.label);
            region_areas.push_back(&b);
        }
    }
    if (!given_country.empty())
        countries.push_back(given_country);
    if (!given_region.empty())
        regions.push_back(given_region);
    sort_unique(countries, coll);
    sort_unique(regions, coll);
    out.countries = countries;

    // The first area that holds the point wins, in the order of the model's boundaries. With no
    // point or no such area the country given in the options is used, and without one the result
    // is 0, since empty labels never enter the list.
    auto country_at = [&](const std::optional<Pt> &p) -> std::uint16_t {
        if (p)
            for (const auto *b : country_areas)
                if (within(*b, *p))
                    return static_cast<std::uint16_t>(position(countries, b->label));
        return static_cast<std::uint16_t>(position(countries, given_country));
    };
    auto region_at = [&](const std::optional<Pt> &p) -> std::uint16_t {
        if (p)
            for (const auto *b : region_areas)
                if (within(*b, *p))
                    return static_cast<std::uint16_t>(position(regions, b->label));
        return static_cast<std::uint16_t>(position(regions, given_region));
    };
    // A region's country is looked up at the middle of its first polygon. If several boundaries
    // share the label, the last one with polygons decides; a region without an area takes the
    // given country.
    for (const auto &r : regions) {
        std::optional<Pt> at;
        for (const auto *b : region_areas)
            if (b->label == r && !b->polys.empty())
                at = middle(b->polys.front());
        out.regions.push_back({r, country_at(at)});
    }

    // Cities: place nodes and the named boundaries of level 8, each name once.
    std::map<std::string, std::optional<Pt>> cities;
    // emplace keeps the first entry of a name, so the order of these three loops sets which
    // position counts: the place node's, then the boundary's middle, then that of an address.
    for (const auto &o : model.objects)
        if (o.kind == ObjKind::City && !o.label.empty())
            cities.emplace(o.label, o.pt);
    for (const auto &b : model.boundaries)
        if (b.admin_level == 8 && !b.label.empty())
            cities.emplace(b.label, b.polys.empty() ? std::optional<Pt>()
                                                    : std::optional<Pt>(middle(b.polys.front())));
    // And the cities the addresses name: an address is found under its own city, which the map
    // lists even when no place or boundary of the extract bears its name.
    for (const auto &a : model.kept.addresses)
        if (!a.city.empty()) {
            Counts ignored;
            if (std::string label = label_text(a.city, ignored); !label.empty())
                cities.emplace(std::move(label), a.pt);
        }
    std::vector<std::string> names;
    for (const auto &[name, at] : cities)
        names.push_back(name);
    sort_unique(names, coll);
    for (const auto &name : names) {
        const auto &at = cities.at(name);
        std::uint16_t word = region_at(at);
        // Without a region the word names the country instead, told apart by bit 0x4000: country 3
        // gives 0x4003. It stays 0 when neither is known.
        if (word == 0) {
            const std::uint16_t c = country_at(at);
            word = c ? static_cast<std::uint16_t>(c | 0x4000) : 0;
        }
        out.cities.push_back({name, word});
        out.city_labels.push_back(name);
        ++counts["label_cities"];
    }
    counts["label_countries"] = out.countries.size();
    counts["label_regions"] = out.regions.size();

    // Property records: the address and phone of points.
    std::vector<std::string> postcodes;
    // The codes are listed in their label form, and the lookup below converts an object's code the
    // same way. Comparing the raw text instead could miss codes that the conversion changes.
    for (const auto &o : model.objects)
        if (o.props && !o.props->postcode.empty())
            postcodes.push_back(label_text(o.props->postcode, counts));
    // The postal codes of house numbers: the address blocks of the roads refer to them.
    Counts ignored;
    for (const auto &a : model.kept.addresses)
        if (!a.postcode.empty())
            postcodes.push_back(label_text(a.postcode, ignored));
    // And the postal areas', which sides without any other take.
    for (const auto &a : model.kept.postal_areas)
        postcodes.push_back(label_text(a.code, ignored));
    // And the roads' own, which sides without an address postal code take.
    for (const auto &o : model.objects)
        for (const auto &z : o.zips)
            if (!z.empty())
                postcodes.push_back(label_text(z, ignored));
    sort_unique(postcodes, coll);
    out.postcodes = postcodes;
    out.props.resize(model.objects.size());
    for (std::size_t i = 0; i < model.objects.size(); ++i) {
        const Object &o = model.objects[i];
        if (!o.props)
            continue;
        Places::Props p;
        if (!o.props->housenumber.empty())
            p.house = house_number(o.props->housenumber, counts);
        if (!o.props->phone.empty())
            p.phone = phone_number(o.props->phone, counts);
        if (!o.props->street.empty())
            p.street = label_text(o.props->street, counts);
        if (!o.props->city.empty()) {
            const std::string city = label_text(o.props->city, counts);
            std::uint32_t n = 0;
            for (std::size_t k = 0; k < out.cities.size() && !n; ++k)
                if (out.cities[k].label == city)
                    n = static_cast<std::uint32_t>(k + 1);
            // An unknown city leaves the number 0 and is only counted; the rest of the address is
            // kept.
            if (!n)
                ++counts["addr_city_unknown"];
            p.city = n;
        }
        if (!o.props->postcode.empty())
            p.postcode = position(postcodes, label_text(o.props->postcode, counts));
        // An object with nothing left after conversion gets no entry, so its pointer stays null
        // and it is not counted.
        if (!p.house && !p.phone && p.street.empty() && !p.city && !p.postcode)
            continue;
        ++counts["property_records"];
        out.props[i] = std::make_shared<const Places::Props>(std::move(p));
    }
    // Highway exits: their highways, region and facilities go in their property records.
    const auto exits = find_exits(
        model,
        [&](const Pt &at) -> std::uint16_t {
            if (const std::uint16_t r = region_at(at))
                return r;
            const std::uint16_t c = country_at(at);
            return c ? static_cast<std::uint16_t>(c | 0x4000) : 0;
        },
        counts);
    for (std::size_t i = 0; i < exits.size(); ++i) {
        if (!exits[i])
            continue;
        // Entries are shared as const, so the exit is added to a copy that replaces the old
        // pointer. An exit that already had an address keeps it and is not counted a second time.
        Places::Props p = out.props[i] ? *out.props[i] : Places::Props{};
        if (!out.props[i])
            ++counts["property_records"];
        p.exit = exits[i];
        out.props[i] = std::make_shared<const Places::Props>(std::move(p));
    }
    return out;
}

// Texts are gathered first, because the label section can be laid out only when they are all
// known; the records that refer to them follow. The vectors it returns by object have one element
// per model object, left at 0 or empty for those off the map.
MapLabels make_labels(const Model &model, const std::vector<bool> &on_map, const Places &places,
                      const MapTexts &texts, const mapimg::DateTime &created) {
    // Every text once, in the order first met.
    std::vector<std::string> order;
    std::map<std::string, std::size_t> index;
    // The stored index is the text's place in `order`, and `refs` is later filled in that same
    // order. An empty text is skipped, as reference 0 stands for it.
    auto note = [&](const std::string &s) {
        if (!s.empty() && index.emplace(s, order.size()).second)
            order.push_back(s);
    };
    for (const auto &t : texts)
        note(t);
    for (const auto &c : places.countries)
        note(c);
    for (const auto &r : places.regions)
        note(r.label);
    for (const auto &c : places.cities)
        note(c.label);
    for (const auto &z : places.postcodes)
        note(z);
    // A road is found under each of its numbers too.
    std::vector<std::vector<std::string>> road_texts(model.objects.size());
    for (std::size_t i = 0; i < model.objects.size(); ++i) {
        const Object &o = model.objects[i];
        if (!on_map[i] || o.kind != ObjKind::Line || o.what != "road")
            continue;
        auto &t = road_texts[i];
        t.push_back(o.label);
        Counts ignored;
        // The road's own label is always first, even when empty, so at most three shield labels
        // follow it. A shield equal to a label already there is dropped.
        for (auto &s : shield_labels(o.ref, o.type == 0x01, ignored))
            if (t.size() < 4 && std::find(t.begin(), t.end(), s) == t.end())
                t.push_back(std::move(s));
    }
    for (std::size_t i = 0; i < model.objects.size(); ++i) {
        if (!on_map[i])
            continue;
        note(model.objects[i].label);
        for (const auto &t : road_texts[i])
            note(t);
        if (const auto &p = places.props[i]) {
            note(p->street);
            // Only numbers that could not be packed need a label; packed ones are stored as digits
            // in the property record.
            for (const auto *n : {&p->house, &p->phone})
                if (*n && !(*n)->packed)
                    note((*n)->text);
            if (p->exit) {
                for (const auto &h : p->exit->highways)
                    note(h);
                for (const auto &f : p->exit->facilities)
                    note(f.label);
            }
        }
    }
    // The smallest shift whose references reach every label.
    mapimg::Lbl lbl;
    std::vector<std::uint32_t> refs;
    // Each try lays out all labels anew, as references depend on the shift. Only the last
    // reference is tested, which relies on references growing as texts are added; it must be below
    // 4194304. Shifts 0 to 7 are tried, then the map is given up.
    for (std::uint8_t shift = 0;; ++shift) {
        lbl.labels = mapimg::LabelSection(9, shift);
        refs.clear();
        for (const auto &s : order)
            refs.push_back(lbl.labels.add(s));
        if (refs.empty() || refs.back() < (1u << 22))
            break;
        if (shift == 7)
            throw std::runtime_error("the labels of a map do not fit its label section");
    }
    // A text that was not noted above makes index.at throw, so a new kind of label must be passed
    // to note() before the section is laid out.
    auto ref = [&](const std::string &s) -> std::uint32_t {
        return s.empty() ? 0 : refs[index.at(s)];
    };

    lbl.codepage = 1252;
    lbl.sort_id1 = kSortId;
    lbl.sort_id2 = kSortSecond;
    // These loops keep the order of `places`, because cities, regions and property records refer
    // to the entries by their 1-based position.
    for (const auto &c : places.countries)
        lbl.countries.push_back(ref(c));
    for (const auto &r : places.regions)
        lbl.regions.push_back({r.country, ref(r.label)});
    for (const auto &c : places.cities)
        lbl.cities.push_back({ref(c.label), c.region_word});
    for (const auto &z : places.postcodes)
        lbl.index.push_back(ref(z));
    // The five bits match those of each record's mask below: 1 house number, 2 street, 4 city, 8
    // postal code, 16 phone. The exit adds 32 in both.
    lbl.prop_flags = 0x1F; // house number, street, city, postal code, phone

    MapLabels out;
    const Highways hw = highways(model, on_map, places);
    for (const auto &h : hw.list)
        lbl.exits.push_back({ref(h.name), h.first});
    for (const auto &f : hw.facilities)
        lbl.facilities.push_back({ref(f.label), f.last, f.side, f.kind, 0});
    out.exit_objects = hw.entries;
    if (!hw.list.empty())
        lbl.prop_flags |= 0x20; // and the exit
    out.label.assign(model.objects.size(), 0);
    out.road_labels.resize(model.objects.size());
    out.prop.resize(model.objects.size());
    auto digits = [&](const NumberText &n) {
        mapimg::Digits d;
        if (n.packed)
            d.text = n.text;
        else
            d.label = ref(n.text);
        return d;
    };
    for (std::size_t i = 0; i < model.objects.size(); ++i) {
        if (!on_map[i])
            continue;
        out.label[i] = ref(model.objects[i].label);
        for (const auto &t : road_texts[i])
            out.road_labels[i].push_back(ref(t));
        const auto &p = places.props[i];
        if (!p)
            continue;
        mapimg::PropRecord r;
        r.label = out.label[i];
        std::uint32_t mask = 0;
        if (p->house) {
            r.house = digits(*p->house);
            mask |= 1;
        }
        if (!p->street.empty()) {
            r.street = ref(p->street);
            mask |= 2;
        }
        if (p->city) {
            r.city = p->city;
            mask |= 4;
        }
        if (p->postcode) {
            r.zip = p->postcode;
            mask |= 8;
        }
        if (p->phone) {
            r.phone = digits(*p->phone);
            mask |= 16;
        }
        // Highway numbers are 1-based, hence the - 1 for the vector. The exit refers to its first
        // named highway and, if it has facilities, to the start of their group.
        if (const auto e = hw.exits.find(i); e != hw.exits.end()) {
            r.exit = mapimg::PropRecord::Exit{ref(hw.list[e->second.highway - 1].name), false,
                                              e->second.highway, e->second.facility};
            mask |= 32;
        }
        r.mask = mask;
        out.prop[i] = lbl.add_property(r);
    }
    for (const auto &t : texts)
        out.texts.push_back(ref(t));
    lbl.created = created;
    // The bytes are built before the description is moved into `data`, where finish_labels goes on
    // filling it.
    out.lbl = lbl.build();
    out.data = std::move(lbl);
    return out;
}

// Hands set_exit_types one entry per object, null where there is no exit. finish_labels groups
// points by their type, so types changed after it would not reach its index.
void apply_exits(Model &model, const Places &places) {
    std::vector<std::shared_ptr<const ExitInfo>> exits;
    for (const auto &p : places.props)
        exits.push_back(p ? p->exit : nullptr);
    set_exit_types(model, exits);
}

// Completes the description that make_labels left in `ml.data`, so it needs the same model and
// `on_map` as that call. The point and exit lists are cleared before they are filled, and the new
// bytes replace `ml.lbl`.
mapimg::Bytes finish_labels(MapLabels &ml, const Model &model, const std::vector<bool> &on_map,
                            const std::function<std::optional<std::uint32_t>(std::size_t)> &ref_of,
                            Counts &counts) {
    mapimg::Lbl &lbl = ml.data;
    // Points of interest: by type, then by name, then by reference.
    const Collation coll(map_sort_order());
    struct Poi {
        std::uint8_t type;
        std::vector<std::uint16_t> key;
        std::uint32_t ref;
        std::uint8_t subtype;
    };
    std::vector<Poi> pois;
    std::map<std::string, std::vector<std::uint16_t>> keys;
    for (std::size_t i = 0; i < model.objects.size(); ++i) {
        const Object &o = model.objects[i];
        // A type above 0xFF would be cut off by the cast to a byte below, so such points stay out
        // of the index, as do points without a name.
        if (!on_map[i] || o.kind != ObjKind::Point || o.type > 0xFF || o.label.empty())
            continue;
        const auto r = ref_of(i);
        if (!r) {
            ++counts["index_points_unreferenced"];
            continue;
        }
        // Many points can share a name, so each name's key is made once and reused.
        auto k = keys.find(o.label);
        if (k == keys.end())
            k = keys.emplace(o.label, coll.key(o.label)).first;
        pois.push_back({static_cast<std::uint8_t>(o.type), k->second, *r,
                        static_cast<std::uint8_t>(std::max(0, o.subtype))});
    }
    std::sort(pois.begin(), pois.end(), [](const Poi &a, const Poi &b) {
        return std::tie(a.type, a.key, a.ref) < std::tie(b.type, b.key, b.ref);
    });
    lbl.pois.clear();
    lbl.poi_types.clear();
    for (const Poi &p : pois) {
        // A type's entry holds the 1-based number of its first point, which works only because the
        // points are sorted by type. Types 5, 5, 7 give entries {5, 1} and {7, 3}.
        if (lbl.poi_types.empty() || lbl.poi_types.back().type != p.type)
            lbl.poi_types.push_back({p.type, static_cast<std::uint32_t>(lbl.pois.size() + 1)});
        lbl.pois.push_back({p.ref, p.subtype});
    }
    counts["index_points"] += pois.size();
    // A city whose place point is on this map is named by that point: the record then carries
    // the city's position, which the search for the city of a point's name measures by.
    for (std::size_t i = 0; i < model.objects.size(); ++i) {
        const Object &o = model.objects[i];
        if (!on_map[i] || o.kind != ObjKind::City || i >= ml.label.size() || ml.label[i] == 0)
            continue;
        const auto r = ref_of(i);
        if (!r)
            continue;
        // Each text is stored once, so equal label references mean equal names. The flag test
        // skips cities already changed, whose first field is now an object reference and could
        // match a label by chance; the first place point of a name therefore wins.
        for (mapimg::Lbl::City &c : lbl.cities)
            if (!(c.region_word & mapimg::Lbl::kCityByPoint) && c.label == ml.label[i]) {
                c = {*r, static_cast<std::uint16_t>(c.region_word | mapimg::Lbl::kCityByPoint)};
                ++counts["label_cities_by_point"];
                break;
            }
    }
    // The exits along their highways; an exit without a reference keeps its place as a marker.
    lbl.exit_list.clear();
    std::uint32_t parent = 0;
    // Each highway's entries begin with a marker, so `parent` is set before its first exit is
    // reached.
    for (const std::uint64_t e : ml.exit_objects) {
        if (e & kExitMarkerBit) {
            parent = static_cast<std::uint32_t>(e & 0xFFFF);
            lbl.exit_list.push_back(mapimg::Lbl::kExitMarker | parent);
        } else if (const auto r = ref_of(static_cast<std::size_t>(e))) {
            lbl.exit_list.push_back(*r);
        } else {
            ++counts["index_exits_unreferenced"];
            // Dropping the entry instead would shift the later ones and break the 1-based `first`
            // of the highways after it. Repeating the current parent leaves the exits that follow
            // under the same region.
            lbl.exit_list.push_back(mapimg::Lbl::kExitMarker | parent);
        }
    }
    ml.lbl = lbl.build();
    return ml.lbl;
}

} // namespace tessel::osm2img
