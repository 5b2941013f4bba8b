#include "support/refroute/refroute.h"
#include "support/tagtable/tagtable.h"

#include <GeographicLib/Geodesic.hpp>
#include <boost/graph/dijkstra_shortest_paths.hpp>
#include <osmium/handler.hpp>
#include <osmium/handler/node_locations_for_ways.hpp>
#include <osmium/index/map/flex_mem.hpp>
#include <osmium/io/pbf_input.hpp>
#include <osmium/visitor.hpp>

#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>

namespace tessel::test::refroute {

namespace {

// The rows of the kinds a way can take, in table order: the first that matches decides.
std::vector<tagtable::Row> way_rows(const std::string &path) {
    std::vector<tagtable::Row> rows;
    for (auto &r : tagtable::read(path)) {
        const std::string &kind = r.cols[0];
        if (kind == "road" || kind == "line" || kind == "coast" || kind == "border")
            rows.push_back(std::move(r));
    }
    return rows;
}

bool any_of(const char *v, std::initializer_list<const char *> values) {
    if (!v)
        return false;
    for (const char *x : values)
        if (std::string(v) == x)
            return true;
    return false;
}

struct Builder : osmium::handler::Handler {
    const std::vector<tagtable::Row> &rows;
    osmium::Box box;
    CarGraph &g;
    Builder(const std::vector<tagtable::Row> &r, const osmium::Box &b, CarGraph &graph)
        : rows(r), box(b), g(graph) {}

    bool is_road(const osmium::TagList &tags) const {
        for (const auto &r : rows)
            if (tagtable::matches(r, tags))
                return r.cols[0] == "road";
        return false;
    }

    std::size_t vertex(const osmium::NodeRef &n) {
        const auto it = g.vertex.find(n.ref());
        if (it != g.vertex.end())
            return it->second;
        const std::size_t v = boost::add_vertex(g.graph);
        g.vertex.emplace(n.ref(), v);
        g.osm.push_back(n.ref());
        g.lat.push_back(n.location().lat());
        g.lon.push_back(n.location().lon());
        return v;
    }

    void way(const osmium::Way &w) {
        const auto &tags = w.tags();
        if (!is_road(tags))
            return;
        const char *access = nullptr;
        for (const char *key : {"motorcar", "motor_vehicle", "vehicle", "access"})
            if ((access = tags[key]))
                break;
        // A ferry takes cars only where it says so.
        const bool barred =
            any_of(access, {"no", "agricultural", "forestry", "emergency", "private", "permit"}) ||
            (any_of(tags["route"], {"ferry"}) && !any_of(tags["motorcar"], {"yes"}) &&
             !any_of(tags["motor_vehicle"], {"yes"}));
        bool forward = true, backward = true;
        if (any_of(tags["junction"], {"roundabout", "circular"}) ||
            any_of(tags["highway"], {"motorway"}))
            backward = false;
        if (const char *v = tags["oneway"]) {
            if (any_of(v, {"yes", "true", "1"}))
                backward = false;
            else if (any_of(v, {"-1", "reverse"}))
                forward = false, backward = true;
            else if (any_of(v, {"no", "false", "0"}))
                backward = true;
        }
        std::vector<const osmium::NodeRef *> in;
        for (const auto &n : w.nodes())
            if (n.location().valid())
                in.push_back(&n);
        for (const auto *n : in)
            if (box.contains(n->location()))
                ++g.ways_at[n->ref()];
        if (barred)
            return;
        const auto &geod = GeographicLib::Geodesic::WGS84();
        for (std::size_t i = 1; i < in.size(); ++i) {
            const auto &a = *in[i - 1], &b = *in[i];
            if (!box.contains(a.location()) || !box.contains(b.location()) || a.ref() == b.ref())
                continue;
            double m = 0;
            geod.Inverse(a.location().lat(), a.location().lon(), b.location().lat(),
                         b.location().lon(), m);
            const std::size_t va = vertex(a), vb = vertex(b);
            if (forward)
                boost::add_edge(va, vb, m, g.graph);
            if (backward)
                boost::add_edge(vb, va, m, g.graph);
        }
    }
};

} // namespace

CarGraph car_graph(const std::string &pbf, const std::string &tag_table) {
    const auto rows = way_rows(tag_table);
    CarGraph g;
    osmium::io::Reader reader{pbf, osmium::osm_entity_bits::node | osmium::osm_entity_bits::way};
    const osmium::Box box = reader.header().box();
    if (!box.valid())
        throw std::runtime_error(pbf + " has no box in its header");
    using Index = osmium::index::map::FlexMem<osmium::unsigned_object_id_type, osmium::Location>;
    Index index;
    osmium::handler::NodeLocationsForWays<Index> locations{index};
    Builder b{rows, box, g};
    osmium::apply(reader, locations, b);
    reader.close();
    return g;
}

std::vector<double> distances(const CarGraph &g, std::size_t source) {
    std::vector<double> d(boost::num_vertices(g.graph));
    boost::dijkstra_shortest_paths(g.graph, source, boost::distance_map(d.data()));
    for (auto &x : d)
        if (x == std::numeric_limits<double>::max())
            x = std::numeric_limits<double>::infinity();
    return d;
}

} // namespace tessel::test::refroute
