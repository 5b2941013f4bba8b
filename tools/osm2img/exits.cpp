/*
 * Finds the highways that meet each exit point and the fuel, food and lodging points around it.
 * find_exits matches exits to roads by shared node id, not by distance, while facilities are
 * matched by distance alone. Its result runs parallel to model.objects, with null for objects that
 * got no exit record. set_exit_types then uses that vector to write the services back into the
 * model, so the objects must not be reordered, inserted or removed between the two calls.
 */
#include "exits.h"

#include "roadnet.h"
#include "text.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <tuple>

namespace tessel::osm2img {

namespace {

// The node id of a point read from a node ("n123"); 0 for others.
std::int64_t node_of(const Object &o) {
    // A point carrying several source ids has no single node to match on, so it counts as none.
    if (o.osm.size() != 1 || o.osm.front().size() < 2 || o.osm.front()[0] != 'n')
        return 0;
    // stoll throws when no digits follow the "n" or the number overflows; both end as 0, which
    // find_exits skips.
    try {
        return std::stoll(o.osm.front().substr(1));
    } catch (const std::exception &) {
        return 0;
    }
}

bool highway(const Object &o) {
    return o.road && (o.type == 0x01 || o.type == 0x02);
}

// The facility kind of a point; 0 for none.
std::uint8_t facility_kind(const Object &o) {
    if (o.kind != ObjKind::Point)
        return 0;
    // Only this subtype of 0x2F counts as fuel, whereas 0x2A and 0x2B count whatever their
    // subtype.
    if (o.type == 0x2F && o.subtype == 0x01)
        return kFacilityFuel;
    if (o.type == 0x2A)
        return kFacilityFood;
    if (o.type == 0x2B)
        return kFacilityLodging;
    return 0;
}

// Any other kind, 0 included, falls through to lodging, so callers must pass a nonzero result of
// facility_kind.
std::uint8_t service_bit(std::uint8_t kind) {
    return kind == kFacilityFuel   ? kServiceFuel
           : kind == kFacilityFood ? kServiceFood
                                   : kServiceLodging;
}

// The side of the road a facility lies on, seen from the exit: its main direction.
std::uint8_t side_of(const Pt &exit, const Pt &at) {
    // Coordinates hold 180 degrees as 2^31 units, hence the conversion to radians. The cosine
    // shrinks longitude to the scale of latitude: at 60 degrees north, 1000 units east count as
    // 500.
    const double c = std::cos(exit.lat * 3.14159265358979323846 / 2147483648.0);
    const double dy = double(at.lat) - exit.lat, dx = (double(at.lon) - exit.lon) * c;
    // Ties go to north or south, and a facility exactly at the exit reads as north.
    if (std::abs(dy) >= std::abs(dx))
        return dy >= 0 ? kNorth : kSouth;
    return dx >= 0 ? kEast : kWest;
}

} // namespace

std::vector<std::shared_ptr<const ExitInfo>>
find_exits(const Model &model, const std::function<std::uint16_t(const Pt &)> &parent_at,
           Counts &counts) {
    std::vector<std::shared_ptr<const ExitInfo>> out(model.objects.size());
    std::map<std::int64_t, std::size_t> junctions; // node -> object
    // emplace keeps the first point when two share a node; the later one gets no record.
    for (std::size_t i = 0; i < model.objects.size(); ++i) {
        const Object &o = model.objects[i];
        if (o.kind == ObjKind::Point && o.type == kExitType)
            if (const std::int64_t n = node_of(o))
                junctions.emplace(n, i);
    }
    if (junctions.empty())
        return out;
    // The highways through each junction: each name and route number once, and the name their
    // lines carry (the label up to the route number after it), a motorway's before a trunk
    // road's. The exit belongs to that one: a search for the exits along the road driven knows
    // the highway only by the name its line carries.
    std::map<std::size_t, std::set<std::string>> names;
    std::map<std::size_t, std::pair<std::uint16_t, std::string>> shown;
    for (const Object &o : model.objects) {
        if (!highway(o))
            continue;
        // Without a separator find gives npos, and substr then keeps the whole label.
        const std::string label = o.label.substr(0, o.label.find('\x1D'));
        for (const auto &line : o.nodes)
            for (const std::int64_t n : line) {
                const auto j = junctions.find(n);
                if (j == junctions.end())
                    continue;
                auto &set = names[j->second];
                // Texts converted here only serve matching, so their tallies stay out of the
                // caller's counts.
                Counts ignored;
                if (!o.name.empty())
                    if (std::string s = label_text(o.name, ignored); !s.empty())
                        set.insert(s);
                for (auto &s : shield_labels(o.ref, o.type == 0x01, ignored))
                    set.insert(std::move(s));
                if (label.empty())
                    continue;
                set.insert(label);
                // The pair compares type first, then label: 0x01 "B" beats 0x02 "A", and between
                // equal types the smaller label wins, whatever the object order.
                const auto it = shown.find(j->second);
                if (it == shown.end() ||
                    std::tie(o.type, label) < std::tie(it->second.first, it->second.second))
                    shown[j->second] = {o.type, label};
            }
    }
    std::vector<std::size_t> facilities;
    for (std::size_t i = 0; i < model.objects.size(); ++i)
        if (facility_kind(model.objects[i]) && !model.objects[i].label.empty())
            facilities.push_back(i);

    for (const auto &[node, i] : junctions) {
        const Object &o = model.objects[i];
        const auto it = names.find(i);
        // The set can exist yet be empty, when a highway passes through but yields no text.
        if (it == names.end() || it->second.empty()) {
            ++counts["exits_off_highway"];
            continue;
        }
        ExitInfo e;
        // The shown label must come first; the others follow in sorted order without repeating it.
        if (const auto s = shown.find(i); s != shown.end())
            e.highways.push_back(s->second.second);
        for (const std::string &h : it->second)
            if (e.highways.empty() || h != e.highways.front())
                e.highways.push_back(h);
        e.parent = parent_at(o.pt);
        std::vector<std::pair<double, std::size_t>> near;
        for (const std::size_t f : facilities)
            if (const double m = metres_between(o.pt, model.objects[f].pt); m <= kFacilityMetres)
                near.emplace_back(m, f);
        // Sorting before the cut keeps the nearest facilities; equal distances fall back to object
        // index, so the result is repeatable.
        std::sort(near.begin(), near.end());
        if (near.size() > kMaxFacilities)
            near.resize(kMaxFacilities);
        for (const auto &[m, f] : near) {
            const Object &p = model.objects[f];
            const std::uint8_t kind = facility_kind(p);
            e.facilities.push_back({p.label, kind, side_of(o.pt, p.pt)});
            e.services = static_cast<std::uint8_t>(e.services | service_bit(kind));
        }
        ++counts["exits"];
        counts["exit_facilities"] += e.facilities.size();
        out[i] = std::make_shared<const ExitInfo>(std::move(e));
    }
    return out;
}

void set_exit_types(Model &model, const std::vector<std::shared_ptr<const ExitInfo>> &exits) {
    // Exits without services keep their type and subtype.
    for (std::size_t i = 0; i < exits.size() && i < model.objects.size(); ++i)
        if (exits[i] && exits[i]->services) {
            model.objects[i].type = kServicedExitType;
            model.objects[i].subtype = exits[i]->services;
        }
}

} // namespace tessel::osm2img
