// Small extracts for the compiler's tests, written as OSM XML on a 2 km box: positions are given
// in metres east and north of its south-west corner. Nodes, ways and relations are numbered from
// 1 (nodes from another number when asked) and written in that order.
#pragma once

#include <cmath>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace osm2img_test {

// Offsets in metres become degrees, and each element is turned into finished XML text as soon as
// it is added. The adding calls return the new id, which later ways and relations use as a
// reference, so nodes come first and relations last. Three lists hold the text until xml() joins
// them inside the fixed bounds.
inline constexpr double kSouth = 43.70, kWest = 7.40, kNorth = 43.718, kEast = 7.425;
inline constexpr double kMetresPerDegLat = 111195.0;
// Scaled at the box's middle latitude, about 80,380 m per degree, so equal eastings share one
// longitude at any northing.
inline const double kMetresPerDegLon = kMetresPerDegLat * std::cos(43.709 * M_PI / 180);

inline double lat_of(double north_m) {
    return kSouth + north_m / kMetresPerDegLat;
}
inline double lon_of(double east_m) {
    return kWest + east_m / kMetresPerDegLon;
}

using Tags = std::vector<std::pair<std::string, std::string>>;

class Osm {
public:
    // Call before the first node: the count so far is added to the start, so after two nodes a
    // start of 100 gives 102.
    void number_nodes_from(long id) { first_node_ = id; }
    long node(double east_m, double north_m, const Tags &tags = {}) {
        const long id = first_node_ + static_cast<long>(nodes_.size());
        std::ostringstream s;
        // The default six digits would round latitudes to steps of about 11 m; ten keep them to
        // about a millimetre.
        s.precision(10);
        s << " <node id='" << id << "' version='1' timestamp='2015-07-01T10:00:00Z' lat='"
          << lat_of(north_m) << "' lon='" << lon_of(east_m) << "'>" << tags_xml(tags)
          << "</node>\n";
        nodes_.push_back(s.str());
        return id;
    }
    long way(const std::vector<long> &nodes, const Tags &tags) {
        const long id = static_cast<long>(ways_.size()) + 1;
        std::ostringstream s;
        s << " <way id='" << id << "' version='1'>";
        for (const long n : nodes)
            s << "<nd ref='" << n << "'/>";
        s << tags_xml(tags) << "</way>\n";
        ways_.push_back(s.str());
        return id;
    }
    // A line of new nodes through the points.
    long line(const std::vector<std::pair<double, double>> &pts, const Tags &tags) {
        std::vector<long> ids;
        for (const auto &[e, n] : pts)
            ids.push_back(node(e, n));
        return way(ids, tags);
    }
    // Takes each corner once and closes the way by repeating the first id, so four points give
    // five references; pts must not be empty.
    long ring(const std::vector<std::pair<double, double>> &pts, const Tags &tags) {
        std::vector<long> ids;
        for (const auto &[e, n] : pts)
            ids.push_back(node(e, n));
        ids.push_back(ids.front());
        return way(ids, tags);
    }
    struct Member {
        // Any letter but 'n' is written as a way.
        char type; // 'n', 'w'
        long ref;
        std::string role;
    };
    long relation(const std::vector<Member> &members, const Tags &tags) {
        const long id = static_cast<long>(relations_.size()) + 1;
        std::ostringstream s;
        s << " <relation id='" << id << "' version='1'>";
        for (const auto &m : members)
            s << "<member type='" << (m.type == 'n' ? "node" : "way") << "' ref='" << m.ref
              << "' role='" << m.role << "'/>";
        s << tags_xml(tags) << "</relation>\n";
        relations_.push_back(s.str());
        return id;
    }
    // Changes nothing, so more elements can be added and the extract written again.
    std::string xml() const {
        std::ostringstream s;
        s << "<?xml version='1.0' encoding='UTF-8'?>\n<osm version='0.6' generator='test'>\n"
          << " <bounds minlat='" << kSouth << "' minlon='" << kWest << "' maxlat='" << kNorth
          << "' maxlon='" << kEast << "'/>\n";
        for (const auto *list : {&nodes_, &ways_, &relations_})
            for (const auto &e : *list)
                s << e;
        s << "</osm>\n";
        return s.str();
    }

private:
    // Keys and values are inserted as given, so XML special characters, the apostrophe above all,
    // must arrive already escaped.
    static std::string tags_xml(const Tags &tags) {
        std::string s;
        for (const auto &[k, v] : tags)
            s += "<tag k='" + k + "' v='" + v + "'/>";
        return s;
    }
    std::vector<std::string> nodes_, ways_, relations_;
    long first_node_ = 1;
};

} // namespace osm2img_test
