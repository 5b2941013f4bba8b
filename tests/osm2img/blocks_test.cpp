// The compiler's block reader against libosmium's own reader: the same objects, with the same
// fields, in the same order, for the kinds and the metadata a pass asks for (Monaco's blocks hold
// a hundred thousand nodes or tens of thousands of ways each, so every block is cut in pieces).

#include "osm2img_fixture.h"

#include "blocks.h"

#include <osmium/io/any_input.hpp>
#include <osmium/osm/node.hpp>
#include <osmium/osm/relation.hpp>
#include <osmium/osm/way.hpp>
#include <osmium/thread/pool.hpp>

#include <sstream>

namespace {

using namespace osm2img_test;

// Every field of an object, as a line of text.
std::string describe(const osmium::OSMObject &o) {
    std::ostringstream s;
    s << osmium::item_type_to_char(o.type()) << o.id() << " v" << o.version() << " c"
      << o.changeset() << " t" << o.timestamp().seconds_since_epoch() << " i" << o.uid() << " u"
      << o.user() << " " << o.visible();
    for (const auto &t : o.tags())
        s << " " << t.key() << "=" << t.value();
    if (o.type() == osmium::item_type::node) {
        const auto &l = static_cast<const osmium::Node &>(o).location();
        s << " @" << l.x() << "," << l.y();
    } else if (o.type() == osmium::item_type::way) {
        for (const auto &n : static_cast<const osmium::Way &>(o).nodes())
            s << " n" << n.ref();
    } else if (o.type() == osmium::item_type::relation) {
        for (const auto &m : static_cast<const osmium::Relation &>(o).members())
            s << " " << osmium::item_type_to_char(m.type()) << m.ref() << "/" << m.role();
    }
    return s.str();
}

TEST(Blocks, GiveWhatLibosmiumsReaderGivesForEachPass) {
    tessel::osm2img::Input in;
    in.path = monaco_pbf().string();
    tessel::osm2img::BlockReader blocks{in, 1};
    const osmium::osm_entity_bits::type all = osmium::osm_entity_bits::nwr;
    // As the compiler reads: the first pass (ways and relations) learns which blocks hold what,
    // and the later ones leave the blocks without their kinds packed.
    const std::pair<osmium::osm_entity_bits::type, bool> passes[] = {
        {osmium::osm_entity_bits::way | osmium::osm_entity_bits::relation, true},
        {osmium::osm_entity_bits::node | osmium::osm_entity_bits::way, false},
        {all, true},
        {osmium::osm_entity_bits::relation, false},
    };
    for (const auto &[kinds, metadata] : passes) {
        SCOPED_TRACE(std::to_string(int(kinds)) + (metadata ? " with metadata" : ""));
        std::vector<std::string> want;
        {
            osmium::thread::Pool pool{2};
            osmium::io::Reader reader{monaco_pbf().string(), kinds, pool,
                                      metadata ? osmium::io::read_meta::yes
                                               : osmium::io::read_meta::no};
            while (osmium::memory::Buffer b = reader.read())
                for (const auto &o : b.select<osmium::OSMObject>())
                    want.push_back(describe(o));
            reader.close();
        }
        ASSERT_GT(want.size(), kinds == osmium::osm_entity_bits::relation ? 100u : 20000u);
        std::size_t i = 0, wrong = 0;
        blocks.read(kinds, metadata, [&](osmium::memory::Buffer &b) {
            for (const auto &o : b.select<osmium::OSMObject>()) {
                if (i >= want.size() || describe(o) != want[i])
                    if (++wrong <= 3)
                        ADD_FAILURE() << "object " << i << ": " << describe(o) << "\n want "
                                      << (i < want.size() ? want[i] : "nothing");
                ++i;
            }
        });
        EXPECT_EQ(i, want.size());
        EXPECT_EQ(wrong, 0u);
    }
    EXPECT_EQ(blocks.header().get("osmosis_replication_timestamp"),
              osmium::io::Reader(monaco_pbf().string(), osmium::osm_entity_bits::nothing)
                  .header()
                  .get("osmosis_replication_timestamp"));
}

} // namespace
