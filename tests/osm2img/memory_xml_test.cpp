// An extract given in memory as XML is parsed in the calling thread: the same objects, header and
// compiled maps as libosmium's reader gives for the same XML in a file, and the parser's error
// after the objects before it for a document cut short.

#include "osm2img_fixture.h"

#include "blocks.h"
#include "compile.h"
#include "osm_xml.h"

#include <osmium/io/any_input.hpp>
#include <osmium/io/any_output.hpp>
#include <osmium/osm/node.hpp>
#include <osmium/osm/relation.hpp>
#include <osmium/osm/way.hpp>

#include <pthread.h>

#include <fstream>
#include <sstream>

namespace {

using namespace osm2img_test;

fs::path memory_harrisburg_pbf() {
    return source_dir() / "data" / "osm" / "harrisburg.osm.pbf";
}

// Harrisburg's extract written as XML by libosmium, with its header.
class MemoryXml : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        osmium::io::Reader in{memory_harrisburg_pbf().string()};
        osmium::io::Header header = in.header();
        header.set("generator", "memory test");
        osmium::io::Writer out{(dir_->path / "harrisburg.osm").string(), header};
        while (osmium::memory::Buffer b = in.read())
            out(std::move(b));
        out.close();
        in.close();
        const Bytes b = read_bytes(xml_path());
        xml_ = new std::string(b.begin(), b.end());
    }
    static void TearDownTestSuite() {
        delete xml_;
        delete dir_;
    }
    static fs::path xml_path() { return dir_->path / "harrisburg.osm"; }
    static tessel::osm2img::Input memory(const std::string &xml) {
        tessel::osm2img::Input in;
        in.data = xml.data();
        in.size = xml.size();
        return in;
    }

    static TempDir *dir_;
    static std::string *xml_;
};
TempDir *MemoryXml::dir_ = nullptr;
std::string *MemoryXml::xml_ = nullptr;

std::string thread_name() {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

TEST_F(MemoryXml, GivesWhatLibosmiumsReaderGivesForEachPass) {
    const std::string caller = thread_name();
    tessel::osm2img::BlockReader blocks{memory(*xml_), 1};
    {
        osmium::io::Reader reader{xml_path().string(), osmium::osm_entity_bits::nothing};
        const osmium::io::Header want = reader.header();
        EXPECT_EQ(blocks.header().get("generator"), "memory test");
        EXPECT_EQ(blocks.header().get("timestamp"), want.get("timestamp"));
        ASSERT_TRUE(want.joined_boxes().valid());
        EXPECT_EQ(blocks.header().joined_boxes(), want.joined_boxes());
    }
    const std::pair<osmium::osm_entity_bits::type, bool> passes[] = {
        {osmium::osm_entity_bits::way | osmium::osm_entity_bits::relation, true},
        {osmium::osm_entity_bits::node | osmium::osm_entity_bits::way, false},
        {osmium::osm_entity_bits::nwr, true},
    };
    for (const auto &[kinds, metadata] : passes) {
        SCOPED_TRACE(std::to_string(int(kinds)) + (metadata ? " with metadata" : ""));
        // The document is parsed once, with its metadata, for all passes: a pass without
        // metadata gets it too.
        osmium::io::Reader reader{xml_path().string(), kinds, osmium::io::read_meta::yes};
        const std::vector<std::string> want = described(reader);
        ASSERT_GT(want.size(), 1000u);
        expect_pass_gives(blocks, kinds, metadata, want);
    }
    // The parser ran in this thread and left its name as it was.
    EXPECT_EQ(thread_name(), caller);
}

// A small town: streets with a turn restriction, a wood as a multipolygon, a named place.
TEST_F(MemoryXml, CompilesTheMapsTheFileGives) {
    Osm osm;
    const long a = osm.node(200, 200), b = osm.node(800, 200), c = osm.node(800, 800);
    const long d = osm.node(1400, 200);
    osm.node(900, 900, {{"place", "town"}, {"name", "Mur"}});
    const long main_st = osm.way({a, b, d}, {{"highway", "residential"}, {"name", "Main"}});
    const long oak = osm.way({b, c}, {{"highway", "primary"}, {"name", "Oak"}, {"oneway", "yes"}});
    const long wood = osm.ring({{100, 1000}, {600, 1000}, {600, 1500}, {100, 1500}}, {});
    osm.relation({{'w', main_st, "from"}, {'n', b, "via"}, {'w', oak, "to"}},
                 {{"type", "restriction"}, {"restriction", "no_left_turn"}});
    osm.relation({{'w', wood, "outer"}}, {{"type", "multipolygon"}, {"natural", "wood"}});
    const std::string xml = osm.xml();
    TempDir dir;
    const fs::path file = dir.path / "town.osm";
    std::ofstream(file) << xml;

    tessel::osm2img::Options from_file;
    from_file.input.path = file.string();
    from_file.threads = 2;
    from_file.road_refs = true;
    tessel::osm2img::Options from_memory = from_file;
    from_memory.input = memory(xml);
    from_memory.threads = 1;
    const tessel::osm2img::Output want = tessel::osm2img::compile(from_file);
    const tessel::osm2img::Output got = tessel::osm2img::compile(from_memory);
    ASSERT_FALSE(want.detail.empty());
    EXPECT_TRUE(got.base == want.base);
    EXPECT_TRUE(got.detail == want.detail);
    // The manifest names the source as it was given.
    std::string manifest = want.manifest;
    const std::string name = "\"town.osm\"";
    const std::size_t at = manifest.find(name);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(got.manifest, manifest.replace(at, name.size(), "\"(memory)\""));

    // An extract read already compiles as the bytes it was read from, and stays as it was.
    const tessel::osm2img::Extract read =
        tessel::osm2img::read_extract(memory(xml), tessel::osm2img::TagMap::builtin(), {1});
    tessel::osm2img::Options from_extract = from_memory;
    from_extract.input = {};
    from_extract.input.extract = &read;
    const tessel::osm2img::Output again = tessel::osm2img::compile(from_extract);
    EXPECT_TRUE(again.base == got.base);
    EXPECT_TRUE(again.detail == got.detail);
    EXPECT_EQ(again.manifest, got.manifest);
    EXPECT_EQ(read.roads.size(), 2u);
    EXPECT_EQ(read.kept.restrictions.size(), 1u);
}

// A document cut short fails the pass with the parser's error after the objects before the cut;
// one cut in its header fails at the opening.
TEST_F(MemoryXml, ADocumentCutShortFailsWithTheParsersError) {
    const std::string cut = xml_->substr(0, xml_->size() / 2);
    tessel::osm2img::BlockReader blocks{memory(cut), 1};
    std::size_t objects = 0;
    try {
        blocks.read(osmium::osm_entity_bits::nwr, true, [&](osmium::memory::Buffer &b) {
            for ([[maybe_unused]] const auto &o : b.select<osmium::OSMObject>())
                ++objects;
        });
        ADD_FAILURE() << "the pass ended without an error";
    } catch (const osmium::xml_error &x) {
        EXPECT_NE(std::string(x.what()).find("XML parsing error"), std::string::npos) << x.what();
    }
    EXPECT_GT(objects, 1000u);

    const std::string head = xml_->substr(0, xml_->find("<osm") + 10);
    EXPECT_THROW(tessel::osm2img::BlockReader(memory(head), 1), osmium::xml_error);
    EXPECT_THROW(tessel::osm2img::BlockReader(memory(""), 1), osmium::xml_error);
}

} // namespace
