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

#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

namespace {

using namespace osm2img_test;

// Decoded in the calling thread (one thread) and ahead of it in a thread of their own.
class Blocks : public ::testing::TestWithParam<int> {
protected:
    // What libosmium's reader gives for a pass over Monaco, described: read once for the
    // suite, since both ways of decoding are held to the same objects and the reading takes
    // as long as the pass checked against it.
    static const std::vector<std::string> &reference(osmium::osm_entity_bits::type kinds,
                                                     bool metadata) {
        auto &want = references_[{kinds, metadata}];
        if (want.empty()) {
            osmium::thread::Pool pool{2};
            osmium::io::Reader reader{monaco_pbf().string(), kinds, pool,
                                      metadata ? osmium::io::read_meta::yes
                                               : osmium::io::read_meta::no};
            want = described(reader);
        }
        return want;
    }
    static void TearDownTestSuite() { references_.clear(); }
    static inline std::map<std::pair<osmium::osm_entity_bits::type, bool>, std::vector<std::string>>
        references_;
};

TEST_P(Blocks, GiveWhatLibosmiumsReaderGivesForEachPass) {
    tessel::osm2img::Input in;
    in.path = monaco_pbf().string();
    tessel::osm2img::BlockReader blocks{in, GetParam()};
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
        const std::vector<std::string> &want = reference(kinds, metadata);
        ASSERT_GT(want.size(), kinds == osmium::osm_entity_bits::relation ? 100u : 20000u);
        expect_pass_gives(blocks, kinds, metadata, want);
    }
    EXPECT_EQ(blocks.header().get("osmosis_replication_timestamp"),
              osmium::io::Reader(monaco_pbf().string(), osmium::osm_entity_bits::nothing)
                  .header()
                  .get("osmosis_replication_timestamp"));
}

// The objects of one pass over the extract.
std::size_t objects_read(tessel::osm2img::BlockReader &blocks,
                         osmium::osm_entity_bits::type kinds) {
    std::size_t n = 0;
    blocks.read(kinds, false, [&](osmium::memory::Buffer &b) {
        for ([[maybe_unused]] const auto &o : b.select<osmium::OSMObject>())
            ++n;
    });
    return n;
}

// A handler that fails ends its pass with its own error, early in a block that is still being
// decoded, and leaves the reader ready for the next pass.
TEST_P(Blocks, AFailingHandlerEndsThePassAndTheReaderGoesOn) {
    tessel::osm2img::Input in;
    in.path = monaco_pbf().string();
    tessel::osm2img::BlockReader blocks{in, GetParam()};
    const auto kinds = osmium::osm_entity_bits::node | osmium::osm_entity_bits::way;
    const std::size_t all = objects_read(blocks, kinds);
    for (const std::size_t fail_at : {0u, 1u, 5u}) {
        SCOPED_TRACE(fail_at);
        std::size_t buffers = 0;
        try {
            blocks.read(kinds, false, [&](osmium::memory::Buffer &) {
                if (buffers++ == fail_at)
                    throw std::runtime_error("handler gave up");
            });
            ADD_FAILURE() << "the pass ended without the handler's error";
        } catch (const std::runtime_error &x) {
            EXPECT_STREQ(x.what(), "handler gave up");
        }
        EXPECT_EQ(buffers, fail_at + 1);
        EXPECT_EQ(objects_read(blocks, kinds), all);
    }
}

// An extract cut short or spoilt in a block fails the pass with the decoder's error, after the
// objects of the blocks before it were handed on.
TEST_P(Blocks, ABrokenBlockFailsThePassInTheCallingThread) {
    const Bytes whole = read_bytes(monaco_pbf());
    ASSERT_GT(whole.size(), 1200000u);
    struct Case {
        const char *what;
        std::size_t keep;  // bytes of the file kept
        std::size_t spoil; // a byte of packed data turned over, or 0
        const char *error; // part of the message
        bool some;         // objects came before the error
    };
    const Case cases[] = {
        {"cut in the second block", 1200000, 0, "truncated data", true},
        {"cut in a block's length", 1014845 + 2, 0, "truncated data", true},
        {"spoilt packed data", whole.size(), 2000, "failed to uncompress", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path broken = dir.path / "broken.osm.pbf";
        {
            Bytes b(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(c.keep));
            if (c.spoil)
                for (std::size_t k = 0; k < 64; ++k)
                    b[c.spoil + k] = static_cast<std::uint8_t>(~b[c.spoil + k]);
            std::ofstream(broken, std::ios::binary)
                .write(reinterpret_cast<const char *>(b.data()), std::streamsize(b.size()));
        }
        tessel::osm2img::Input in;
        in.path = broken.string();
        tessel::osm2img::BlockReader blocks{in, GetParam()};
        std::size_t objects = 0;
        try {
            blocks.read(osmium::osm_entity_bits::nwr, false, [&](osmium::memory::Buffer &b) {
                for ([[maybe_unused]] const auto &o : b.select<osmium::OSMObject>())
                    ++objects;
            });
            ADD_FAILURE() << "the pass ended without an error";
        } catch (const std::exception &x) {
            EXPECT_NE(std::string(x.what()).find(c.error), std::string::npos) << x.what();
        }
        EXPECT_EQ(objects > 0, c.some);
    }
}

INSTANTIATE_TEST_SUITE_P(Threads, Blocks, ::testing::Values(1, 2),
                         [](const auto &info) { return info.param == 1 ? "caller" : "own"; });

} // namespace
