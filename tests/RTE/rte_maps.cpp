/*
 * Puts two compiled image containers into the test device and makes their maps openable by id,
 * without a stored map list: the list is built here from the manifest and the opened subfiles.
 * SetUp fills maps_, lists_ and sets_. After that a test calls open, which leaves a map in ctx_,
 * and then road_refs or network, which read through that same context. network joins two sources:
 * road references from the engine's own readers and routing nodes from the tests' decoder.
 */
#include "RTE/rte_maps.h"

#include "mapimg/subhdr.h"
#include "support/mapimg/place.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

namespace rte_test {

namespace {

namespace fs = std::filesystem;
using namespace tessel::mapimg;

// A file that cannot be opened gives empty bytes, not an error; for the manifest the JSON parser
// then throws.
Bytes read_file(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

} // namespace

void CompiledMaps::SetUp() {
    FilTest::SetUp();
    mdb_lst_clear();
    const fs::path folder = fs::path(TESSEL_MAPS_DIR) / folder_;
    const auto manifest = nlohmann::json::parse(read_file(folder / "manifest.json"));
    put_in_store(device_, Kind::Base, read_file(folder / "ZORMBMAP.IMG"));
    put_in_store(device_, Kind::Supplementary, read_file(folder / "ZORMSUPP.IMG"));
    fil_open_image(1, true);
    fil_open_image(2, true);
    std::vector<ListedMap> listed[2];
    Layout layout[2];
    for (auto &l : layout)
        l.parts.resize(1);
    unsigned extract = 0;
    for (const auto &e : manifest["extracts"]) {
        for (const auto &m : e["maps"]) {
            const bool detail = m["kind"] != "base"; // "detail" or "tile"
            const unsigned slot = detail ? 2 : 1;
            CompiledMap c;
            c.name = m["name"];
            c.detail = detail;
            c.extract = extract;
            // The slot goes above bit 12 and the map's place in its slot's list below it, so the
            // third detailed map gets 2 << 12 | 2 = 0x2002. The size is read before this map is
            // appended, which makes it the map's own index.
            c.id = static_cast<mdb_map_id>(slot << 12 | listed[slot - 1].size());
            maps_.push_back(c);
            for (const char *ext : {"TRE", "LBL", "RGN", "NET", "NOD"}) {
                // The subfile is opened only to learn its directory position for the layout, then
                // closed at once.
                fil_sub_hdl *h = nullptr;
                const std::string name = std::to_string(slot) + ":" + c.name + "." + ext;
                ASSERT_EQ(fil_sub_open(&h, name.c_str(), FIL_NO_HINT), FIL_OK) << name;
                layout[slot - 1].parts[0].entries.push_back({c.name + "." + ext, 0, h->dir_pos});
                fil_sub_close(&h);
            }
            ListedMap lm;
            lm.name = c.name;
            // The key is the map's name read as a decimal number; std::stoul throws for a name
            // that does not start with one.
            lm.key = static_cast<std::uint32_t>(std::stoul(c.name));
            listed[slot - 1].push_back(lm);
        }
        ++extract;
    }
    for (unsigned s = 0; s < 2; ++s) {
        lists_.push_back(map_list_record(listed[s], layout[s]));
        sets_.push_back(map_set_record(listed[s], std::vector<bool>(listed[s].size(), true)));
    }
    auto link = [&] {
        for (unsigned s = 0; s < 2; ++s)
            ASSERT_GE(mdb_lst_link(s + 1, lists_[s].data(), lists_[s].size(), sets_[s].data(),
                                   sets_[s].size()),
                      0);
    };
    // The first link comes before the summaries are filled in, because the loop below has to open
    // each map by its id to make them.
    link();
    // The summaries the readers make of the maps, as the map list builder stores them.
    for (const CompiledMap &m : maps_) {
        ASSERT_EQ(mdb_map_open(ctx_.get(), m.id), 0) << m.name;
        mdb_map_info info{};
        ASSERT_EQ(mdb_map_info_get(ctx_.get(), &info, 0, nullptr), 0);
        const unsigned s = mdb_id_loc(m.id) - 1;
        // The summary starts 28 bytes into a map's record: for index 2 that is the header, two
        // whole records and 28 more bytes.
        mdb_map_info_pack(info,
                          lists_[s].data() + MDB_LST_HDR + MDB_REC_SIZE * mdb_id_index(m.id) + 28);
        mdb_map_close(ctx_.get());
    }
    // Clearing and linking again hands over the records with their summaries in place.
    mdb_lst_clear();
    link();
}

void CompiledMaps::TearDown() {
    mdb_map_close(ctx_.get());
    mdb_lst_clear();
    FilTest::TearDown();
}

void CompiledMaps::open(const CompiledMap &m) {
    ASSERT_EQ(mdb_map_open(ctx_.get(), m.id), 0) << m.name;
    ASSERT_NE(ctx_->net.hdl, nullptr) << m.name;
    ASSERT_NE(ctx_->nod.hdl, nullptr) << m.name;
    ctx_->level = ctx_->tre.lo_level;
}

Bytes CompiledMaps::subfile(const CompiledMap &m, const char *ext) {
    Bytes b;
    const std::string name = std::to_string(mdb_id_loc(m.id)) + ":" + m.name + "." + ext;
    EXPECT_EQ(read_all(name.c_str(), b), FIL_OK) << name;
    return b;
}

// The set drops references met at several levels or on several lines and returns the rest in
// ascending order. The context's level is put back at the end, but its search rectangle stays as
// set here.
std::vector<std::uint32_t> CompiledMaps::road_refs() {
    std::set<std::uint32_t> refs;
    const std::uint8_t level = ctx_->level;
    // With 2^32 units to the circle, 0x40000000 is 90 degrees, so this rectangle spans the whole
    // globe and filters no line out.
    ctx_->search = {0x40000000, 0x7FFFFFFF, -0x40000000, static_cast<std::int32_t>(0x80000000)};
    for (unsigned l = ctx_->tre.lo_level; l < MDB_LEVELS; ++l) {
        if (ctx_->tre.subdivs[l] == 0)
            continue;
        ctx_->level = static_cast<std::uint8_t>(l);
        mdb_rgn_ref_obj line{};
        line.obj.points = buf_.data();
        for (int rc = mdb_rgn_line_first(ctx_.get(), &line, 0, nullptr); rc == 0;
             rc = mdb_rgn_line_next(ctx_.get(), &line, 0, nullptr))
            if (line.net_ref != 0xFFFFFFFF)
                refs.insert(line.net_ref);
    }
    ctx_->level = level;
    return {refs.begin(), refs.end()};
}

// The map must already be the open one: subfile finds it by name, while road_refs reads whatever
// ctx_ holds.
Net CompiledMaps::network(const CompiledMap &m) {
    namespace dec = tessel::test::netnod;
    Net n;
    const Bytes net = subfile(m, "NET");
    n.nod = subfile(m, "NOD");
    n.h = dec::nod_header(n.nod);
    std::vector<std::uint32_t> seeds;
    for (const std::uint32_t ref : road_refs()) {
        const dec::NetRoad r = dec::net_road(net, ref);
        if (!r.routing_byte)
            continue;
        const dec::RoadData d = dec::nod_road_data(n.nod, n.h, r.data_ref);
        // Only roads with routing data and node information give a start node; the other nodes are
        // found by following links from these.
        if (d.node_info)
            seeds.push_back(d.first);
    }
    for (dec::Node &x : dec::nod_reachable(n.nod, n.h, seeds))
        n.nodes.emplace(x.offset, std::move(x));
    return n;
}

} // namespace rte_test
