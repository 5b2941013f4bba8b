// Fuzzing the map compiler on small OSM XML extracts.
//
// The first byte chooses the form of the input: odd, the rest is taken as the XML document as
// it stands; even, the rest describes an extract that is written out as XML here (nodes on a
// coarse grid around a small box, ways and rings through them with tags from a list of the
// table's interesting cases, multipolygons, boundaries and turn restrictions through nodes and
// ways), so that most inputs reach the model, the map builder and the road network rather than
// stopping in the XML parser.

#include "compile.h"
#include "roadnet.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <sstream>
#include <string>

namespace {

struct Bytes {
    const std::uint8_t *p;
    std::size_t n;
    std::uint8_t next() {
        if (!n)
            return 0;
        --n;
        return *p++;
    }
};

const char *const kTags[] = {
    "<tag k='highway' v='motorway'/>",
    "<tag k='highway' v='residential'/><tag k='name' v='A'/>",
    "<tag k='highway' v='residential'/><tag k='name' v='A'/><tag k='oneway' v='-1'/>",
    ("<tag k='highway' v='primary'/><tag k='maxspeed' v='30 mph'/>"
     "<tag k='junction' v='roundabout'/>"),
    "<tag k='highway' v='service'/><tag k='maxspeed' v='signals'/><tag k='oneway' v='yes'/>",
    "<tag k='natural' v='coastline'/>",
    "<tag k='landuse' v='forest'/>",
    "<tag k='natural' v='water'/>",
    "<tag k='amenity' v='restaurant'/><tag k='building' v='yes'/>",
    "<tag k='railway' v='rail'/>",
    "<tag k='foo' v='bar'/>",
    "<tag k='boundary' v='administrative'/><tag k='admin_level' v='8'/>",
    "",
};

std::string extract(Bytes in) {
    std::ostringstream s;
    s << "<?xml version='1.0'?>\n<osm version='0.6'>\n"
         "<bounds minlat='43.70' minlon='7.40' maxlat='43.71' maxlon='7.41'/>\n";
    const unsigned nodes = in.next() % 48 + 1;
    for (unsigned i = 1; i <= nodes; ++i) {
        const int x = in.next() % 24 - 2, y = in.next() % 24 - 2; // a little beyond the box too
        const std::uint8_t t = in.next();
        s << "<node id='" << i << "' lat='" << 43.70 + y * 0.0005 << "' lon='" << 7.40 + x * 0.0005
          << "' timestamp='2016-01-0" << 1 + t % 9 << "T00:00:00Z'>";
        if (t % 7 == 1)
            s << "<tag k='place' v='town'/>";
        else if (t % 7 == 2)
            s << "<tag k='amenity' v='cafe'/><tag k='addr:housenumber' v='1'/>";
        s << "</node>\n";
    }
    const unsigned ways = in.next() % 12;
    for (unsigned w = 1; w <= ways; ++w) {
        const unsigned len = in.next() % 12 + 1;
        s << "<way id='" << w << "'>";
        unsigned first = 0;
        for (unsigned k = 0; k < len; ++k) {
            const unsigned ref = in.next() % (nodes + 2) + 1; // now and then a missing node
            if (k == 0)
                first = ref;
            s << "<nd ref='" << ref << "'/>";
        }
        const std::uint8_t t = in.next();
        if (t & 0x80)
            s << "<nd ref='" << first << "'/>"; // a ring
        s << kTags[t % std::size(kTags)] << "</way>\n";
    }
    const unsigned relations = in.next() % 4;
    for (unsigned r = 1; r <= relations; ++r) {
        const std::uint8_t kind = in.next() % 3;
        s << "<relation id='" << r << "'>";
        const unsigned members = in.next() % 5 + 1;
        for (unsigned k = 0; k < members; ++k) {
            const std::uint8_t m = in.next();
            if (kind == 1 && k == 0)
                s << "<member type='node' ref='" << m % nodes + 1 << "' role='admin_centre'/>";
            else if (kind == 2 && k == 1 && (m & 0x40))
                s << "<member type='node' ref='" << m % (nodes + 1) + 1 << "' role='via'/>";
            else if (kind == 2)
                s << "<member type='way' ref='" << m % (ways + 1) + 1 << "' role='"
                  << (k == 0             ? "from"
                      : k + 1 == members ? "to"
                                         : "via")
                  << "'/>";
            else
                s << "<member type='way' ref='" << m % (ways + 1) + 1 << "' role='"
                  << (m & 0x80 ? "inner" : "outer") << "'/>";
        }
        if (kind == 0)
            s << "<tag k='type' v='multipolygon'/><tag k='natural' v='wood'/>";
        else if (kind == 1)
            s << "<tag k='type' v='boundary'/><tag k='boundary' v='administrative'/>"
                 "<tag k='admin_level' v='8'/>";
        else
            s << "<tag k='type' v='restriction'/><tag k='restriction' v='"
              << (r % 3 == 0   ? "no_left_turn"
                  : r % 3 == 1 ? "only_straight_on"
                               : "no_u_turn")
              << "'/>";
        s << "</relation>\n";
    }
    s << "</osm>\n";
    return s.str();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0)
        return 0;
    using namespace tessel::osm2img;
    const std::string xml =
        data[0] & 1 ? std::string(data + 1, data + size) : extract(Bytes{data + 1, size - 1});
    // The extract is parsed once: the compile and the road network below each take a copy. The
    // compile is asked for one thread, so that each input runs in this thread alone.
    Input input;
    input.data = xml.data();
    input.size = xml.size();
    Extract ex;
    try {
        ex = read_extract(input, TagMap::builtin(), {1});
    } catch (const std::exception &) {
        return 0; // a refused extract: the message is the program's business
    }
    Options options;
    options.input.extract = &ex;
    options.threads = 1;
    try {
        (void)compile(options);
    } catch (const std::exception &) {
    }
    // The road network with its turn restrictions.
    try {
        const WayNodes ways = way_nodes(ex);
        (void)build_roadnet(make_model(std::move(ex), {}), false, &ways);
    } catch (const std::exception &) {
    }
    return 0;
}
