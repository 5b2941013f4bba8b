/*
 * Builds a car graph from an OSM extract and measures shortest ways over it, with or without turn
 * restrictions. car_graph() streams the extract through a location index into Builder, which turns
 * road ways into arcs weighted in metres. distances() runs a plain Dijkstra by vertex.
 * manoeuvres() turns restriction relations into node sequences, which legal_distances() maps onto
 * the graph's vertices and follows in a search by arc. Both searches take the source as a vertex
 * index, found from an OSM node through CarGraph::vertex.
 */
#include "support/refroute/refroute.h"
#include "support/tagtable/tagtable.h"

#include <GeographicLib/Geodesic.hpp>
#include <boost/graph/dijkstra_shortest_paths.hpp>
#include <osmium/handler.hpp>
#include <osmium/handler/node_locations_for_ways.hpp>
#include <osmium/index/map/flex_mem.hpp>
#include <osmium/io/pbf_input.hpp>
#include <osmium/visitor.hpp>

#include <algorithm>
#include <fstream>
#include <limits>
#include <map>
#include <queue>
#include <sstream>
#include <stdexcept>

namespace tessel::test::refroute {

namespace {

// The rows of the kinds a way can take, in table order: the first that matches decides.
std::vector<tagtable::Row> way_rows(const std::string &path) {
    // Rows that are not roads stay in the list because is_road() needs them: a way whose first
    // match is a line, coast or border row is no road, even if a road row further down matches
    // too.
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

    // Vertices are integers counted from 0, so one push to osm, lat and lon per added vertex keeps
    // those arrays indexed by vertex. Adding a vertex elsewhere would put them out of step.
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
        // The first key present, from the most specific on, decides alone: with motorcar=yes and
        // access=no the loop stops at motorcar, and the way stays open.
        const char *access = nullptr;
        for (const char *key : {"motorcar", "motor_vehicle", "vehicle", "access"})
            if ((access = tags[key]))
                break;
        // A ferry takes cars only where it says so; a track without a word on access is a car
        // route's last resort, left out here as a road barred to cars.
        const bool barred =
            any_of(access, {"no", "agricultural", "forestry", "emergency", "private", "permit"}) ||
            (any_of(tags["highway"], {"track"}) && !access) ||
            (any_of(tags["route"], {"ferry"}) && !any_of(tags["motorcar"], {"yes"}) &&
             !any_of(tags["motor_vehicle"], {"yes"}));
        // The oneway tag is read after the defaults of roundabouts and motorways and overrides
        // them: a motorway with oneway=no gets arcs both ways, one with oneway=-1 backward arcs
        // alone. A value in none of the lists leaves the default standing.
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
        // Counted before barred ways return, so a node where ways_at exceeds car_ways_at touches a
        // barred road. The count is per occurrence: the closing node of a ring adds 2.
        for (const auto *n : in)
            if (box.contains(n->location()))
                ++g.ways_at[n->ref()];
        if (barred) {
            for (const auto *n : in)
                if (box.contains(n->location()))
                    g.barred_nodes[n->ref()] = {n->location().lat(), n->location().lon()};
            return;
        }
        for (const auto *n : in)
            if (box.contains(n->location()))
                ++g.car_ways_at[n->ref()];
        const auto &geod = GeographicLib::Geodesic::WGS84();
        // Only steps with both ends in the box make arcs, so a way that leaves the box and returns
        // gives separate pieces. Skipping repeated nodes keeps self-loops out. A node counted
        // above has no vertex until some step uses it.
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
    // The location handler comes first: it stores the nodes' positions and fills them into a way's
    // node references before Builder sees that way. The nodes therefore have to precede the ways
    // in the extract.
    osmium::apply(reader, locations, b);
    reader.close();
    return g;
}

std::vector<double> distances(const CarGraph &g, std::size_t source) {
    // Boost marks unreached vertices with the largest double; turning that into infinity makes the
    // result directly comparable with that of legal_distances().
    std::vector<double> d(boost::num_vertices(g.graph));
    boost::dijkstra_shortest_paths(g.graph, source, boost::distance_map(d.data()));
    for (auto &x : d)
        if (x == std::numeric_limits<double>::max())
            x = std::numeric_limits<double>::infinity();
    return d;
}

namespace {

// Gives the node beside v when v is an end of the way, and 0 when it is not or the way has fewer
// than two nodes. The last node is tested first, so the ring {5, 6, 7, 5} asked for 5 gives 7.
std::int64_t next_to(const std::vector<std::int64_t> &w, std::int64_t v) {
    if (w.size() >= 2 && w.back() == v)
        return w[w.size() - 2];
    if (w.size() >= 2 && w.front() == v)
        return w[1];
    return 0;
}

} // namespace

std::vector<Manoeuvre>
manoeuvres(const std::vector<Relation> &relations,
           const std::unordered_map<std::int64_t, std::vector<std::int64_t>> &way_nodes) {
    std::vector<Manoeuvre> out;
    for (const auto &r : relations) {
        const bool only = r.kind.rfind("only_", 0) == 0;
        if ((!only && r.kind.rfind("no_", 0) != 0) || r.from.size() != 1 || r.to.size() != 1 ||
            r.via_nodes.size() + r.via_ways.size() != 1)
            continue;
        const auto f = way_nodes.find(r.from[0]), t = way_nodes.find(r.to[0]);
        if (f == way_nodes.end() || t == way_nodes.end())
            continue;
        std::vector<std::int64_t> via =
            r.via_nodes.empty() ? r.via_ways[0] : std::vector<std::int64_t>{r.via_nodes[0]};
        if (via.empty())
            continue;
        // A via way may be stored against the direction of travel. With from {1, 2, 3}, via {5, 4,
        // 3} and to {5, 6}, the from way does not end at 5, so via becomes {3, 4, 5}, before is 2,
        // after is 6, and the manoeuvre is {2, 3, 4, 5, 6}.
        if (!next_to(f->second, via.front()))
            std::reverse(via.begin(), via.end());
        const std::int64_t before = next_to(f->second, via.front());
        const std::int64_t after = next_to(t->second, via.back());
        if (!before || !after)
            continue;
        Manoeuvre m;
        m.only = only;
        m.nodes.push_back(before);
        m.nodes.insert(m.nodes.end(), via.begin(), via.end());
        m.nodes.push_back(after);
        out.push_back(std::move(m));
    }
    return out;
}

// Dijkstra over states instead of vertices, because what a car may do next depends on how it came:
// the cheapest arrival at a junction may be barred from a turn that a dearer one may take. d keeps
// the least cost over a vertex's states.
std::vector<double> legal_distances(const CarGraph &g, const std::vector<Manoeuvre> &turns,
                                    std::size_t source) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    const std::size_t n = boost::num_vertices(g.graph);
    // The arcs out of each vertex, numbered: a state is the arc a car arrived by.
    std::vector<std::size_t> first(n + 1, 0);
    std::vector<std::pair<std::size_t, double>> arcs;
    for (std::size_t v = 0; v < n; ++v) {
        first[v] = arcs.size();
        for (auto [e, end] = boost::out_edges(v, g.graph); e != end; ++e)
            arcs.push_back(
                {boost::target(*e, g.graph), boost::get(boost::edge_weight, g.graph, *e)});
    }
    first[n] = arcs.size();
    // The manoeuvres as vertex sequences, by their first arc.
    struct Seq {
        std::vector<std::size_t> v;
        bool only;
    };
    std::vector<Seq> seqs;
    std::map<std::size_t, std::vector<std::size_t>> starts;
    for (const auto &t : turns) {
        Seq q{{}, t.only};
        for (const auto id : t.nodes) {
            const auto it = g.vertex.find(id);
            if (it == g.vertex.end())
                break;
            q.v.push_back(it->second);
        }
        if (q.v.size() != t.nodes.size() || q.v.size() < 3)
            continue;
        for (std::size_t a = first[q.v[0]]; a < first[q.v[0] + 1]; ++a)
            if (arcs[a].first == q.v[1])
                starts[a].push_back(seqs.size());
        seqs.push_back(std::move(q));
    }
    // A state: the arc arrived by (arcs.size() at the source) and the manoeuvres begun, each with
    // the count of its vertices driven so far. Most states have none begun: those are kept by arc.
    using Begun = std::vector<std::pair<std::size_t, std::size_t>>;
    using State = std::pair<std::size_t, Begun>;
    std::vector<double> plain(arcs.size() + 1, kInf);
    std::map<State, double> other;
    auto best = [&](const State &s) -> double & {
        if (s.second.empty())
            return plain[s.first];
        return other.try_emplace(s, kInf).first->second;
    };
    using Item = std::pair<double, State>;
    auto later = [](const Item &x, const Item &y) { return x.first > y.first; };
    std::priority_queue<Item, std::vector<Item>, decltype(later)> open(later);
    std::vector<double> d(n, kInf);
    plain[arcs.size()] = 0;
    open.push({0, State{arcs.size(), {}}});
    while (!open.empty()) {
        const auto [dv, st] = open.top();
        open.pop();
        // A state is pushed again each time its cost falls; entries left over from a dearer push
        // are skipped here.
        if (dv > best(st))
            continue;
        const std::size_t at = st.first == arcs.size() ? source : arcs[st.first].first;
        d[at] = std::min(d[at], dv);
        for (std::size_t a = first[at]; a < first[at + 1]; ++a) {
            const std::size_t w = arcs[a].first;
            State next{a, {}};
            bool banned = false;
            // k is also the index of the next vertex expected. For A, B, C, the arc from A to B
            // sets k to 2; going on to C completes the sequence, which bars a no_ turn and
            // satisfies an only_ one. Leaving a longer sequence before its last step just drops it
            // from the state.
            for (const auto &[q, k] : st.second) {
                const Seq &s = seqs[q];
                if (s.v[k] == w) {
                    if (k + 1 == s.v.size())
                        banned = banned || !s.only; // the whole manoeuvre driven
                    else
                        next.second.push_back({q, k + 1});
                } else if (k + 1 == s.v.size() && s.only) {
                    banned = true; // another way out of the via part's end
                }
            }
            if (banned)
                continue;
            if (const auto it = starts.find(a); it != starts.end())
                for (const auto q : it->second)
                    next.second.push_back({q, 2});
            // Sorted so that the same set of begun manoeuvres makes the same map key, whatever
            // order they were added in.
            std::sort(next.second.begin(), next.second.end());
            const double c = dv + arcs[a].second;
            double &b = best(next);
            if (c < b) {
                b = c;
                open.push({c, std::move(next)});
            }
        }
    }
    return d;
}

} // namespace tessel::test::refroute
