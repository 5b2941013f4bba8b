#include "index.h"

#include "labels.h"

#include <algorithm>
#include <map>
#include <string>

namespace tessel::osm2img {

std::vector<std::pair<std::uint32_t, std::uint8_t>>
sorted_road_list(const Model &model, const RoadNet &net, const std::vector<std::uint32_t> &labels) {
    const Collation coll(map_sort_order());
    // One key per distinct name: many road records share a street's name. The finders compare
    // a road's name without the route numbers behind its alternative-name mark, so a numbered
    // way sorts among the other ways of its street, and after them (its whole label breaks the
    // tie).
    using Key = std::pair<std::vector<std::uint16_t>, std::vector<std::uint16_t>>;
    std::map<std::string, Key> keys;
    struct Entry {
        const Key *key;
        std::uint32_t road;
    };
    std::vector<Entry> entries;
    for (std::size_t ri = 0; ri < net.roads.size(); ++ri) {
        const std::size_t obj = net.roads[ri].object;
        if (obj >= labels.size() || labels[obj] == 0)
            continue;
        const std::string &text = model.objects[obj].label;
        auto it = keys.find(text);
        if (it == keys.end())
            it =
                keys.emplace(text, Key{coll.key(text.substr(0, text.find('\x1D'))), coll.key(text)})
                    .first;
        entries.push_back({&it->second, static_cast<std::uint32_t>(ri)});
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry &a, const Entry &b) { return *a.key < *b.key; });
    std::vector<std::pair<std::uint32_t, std::uint8_t>> out;
    out.reserve(entries.size());
    for (const Entry &e : entries)
        out.emplace_back(e.road, 0); // a road record carries its object's one label
    return out;
}

} // namespace tessel::osm2img
