// The choice of maps and the category masks on the maps the build compiled (Monaco in two tiles
// split at a meridian, Harrisburg in one detailed map, a base map for each): containment as the
// manifest's boxes say, the 1,000 km cut, and a category bit exactly where the manifest puts a
// point of the category into the map.

#include "MDB/mdb_find.h"
#include "MDB/mdb_find_req.h"

#include "FIL/fil.h"
#include "FIL/fil_test_util.h"
#include "MDB/mdb_rgn.h"
#include "UTL/utl_le.h"
#include "mapimg/subhdr.h"
#include "support/map_world.h"
#include "support/mapimg/place.h"
#include "support/osmref/osmref.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>

namespace {

namespace fs = std::filesystem;
using namespace tessel::mapimg;
using nlohmann::json;

// The find category of a point type and subtype, from the category table as the finds define it
// (-1: none).
int category(unsigned type, unsigned sub) {
    if (type >= 1 && type <= 0xD)
        return 0;
    if (type >= 0x20 && type <= 0x27)
        return 21;
    switch (type) {
    case 0x2C:
        return 1;
    case 0x30:
        return 2;
    case 0x2D:
        return 3;
    case 0x2A:
        return 4;
    case 0x2B:
        return 5;
    case 0x2F:
        return sub == 2 || sub == 4 || sub == 8 || sub == 23 ? 8 : 6;
    case 0x2E:
        return 7;
    case 0x64:
        return 9;
    case 0x65:
        return 10;
    case 0x66:
        return 11;
    case 0x12:
        return 16;
    case 0x59:
        return 17;
    case 0x1D:
        return sub <= 6 ? 18 : -1;
    default:
        return -1;
    }
}

struct Compiled {
    std::string name;
    mdb_map_id id;
    std::string kind; // base, tile, detail
    std::uint32_t masks[2] = {0, 0};
};

class CompiledChoice : public fil_test::FilTest {
protected:
    void SetUp() override {
        FilTest::SetUp();
        mdb_init_glbl();
        mdb_lst_clear();
        const fs::path dir = fs::path(TESSEL_MAPS_DIR);
        manifest_ = json::parse(std::ifstream(dir / "manifest.json"));
        tessel::test::open_compiled_maps(device_, dir);
        std::vector<ListedMap> listed[2];
        Layout layout[2];
        for (auto &l : layout)
            l.parts.resize(1);
        for (const auto &e : manifest_["extracts"])
            for (const auto &m : e["maps"]) {
                const unsigned slot = m["kind"] == "base" ? 1 : 2;
                Compiled c{m["name"], static_cast<mdb_map_id>(slot << 12 | listed[slot - 1].size()),
                           m["kind"]};
                for (const char *ext : {"TRE", "LBL", "RGN", "NET", "NOD"}) {
                    fil_sub_hdl *h = nullptr;
                    const std::string name = std::to_string(slot) + ":" + c.name + "." + ext;
                    ASSERT_EQ(fil_sub_open(&h, name.c_str(), FIL_NO_HINT), FIL_OK) << name;
                    layout[slot - 1].parts[0].entries.push_back(
                        {c.name + "." + ext, 0, h->dir_pos});
                    fil_sub_close(&h);
                }
                ListedMap lm;
                lm.name = c.name;
                lm.key = static_cast<std::uint32_t>(std::stoul(c.name));
                listed[slot - 1].push_back(lm);
                maps_.push_back(c);
            }
        for (unsigned s = 0; s < 2; ++s) {
            lists_[s] = map_list_record(listed[s], layout[s]);
            sets_[s] = map_set_record(listed[s], std::vector<bool>(listed[s].size(), true));
        }
        link();
        // The summaries and category masks as the map-list builder stores them.
        for (Compiled &m : maps_) {
            ASSERT_EQ(mdb_map_open(ctx_.get(), m.id), 0) << m.name;
            mdb_map_info info{};
            ASSERT_EQ(mdb_map_info_get(ctx_.get(), &info, 0, nullptr), 0);
            mdb_map_cat_masks(ctx_.get(), m.masks);
            std::uint8_t *rec = lists_[mdb_id_loc(m.id) - 1].data() + MDB_LST_HDR +
                                MDB_REC_SIZE * mdb_id_index(m.id);
            mdb_map_info_pack(info, rec + 28);
            utl_le_put32(rec + 20, m.masks[0]);
            utl_le_put32(rec + 24, m.masks[1]);
            mdb_map_close(ctx_.get());
        }
        mdb_lst_clear();
        link();
        env_.ctx = ctx_.get();
        env_.work = work_;
        env_.n = 1;
    }
    void TearDown() override {
        mdb_map_close(ctx_.get());
        mdb_lst_clear();
        FilTest::TearDown();
    }
    void link() {
        for (unsigned s = 0; s < 2; ++s)
            ASSERT_GE(mdb_lst_link(s + 1, lists_[s].data(), lists_[s].size(), sets_[s].data(),
                                   sets_[s].size()),
                      0);
    }
    mdb_map_id id_of(const std::string &name) const {
        for (const Compiled &m : maps_)
            if (m.name == name)
                return m.id;
        return MDB_NO_MAP;
    }
    std::vector<mdb_find_map_sel> choose(std::uint32_t code, utl_pos_sc pos,
                                         std::vector<std::uint16_t> types = {}) {
        std::vector<mdb_find_map_sel> list(10);
        list[0].id = MDB_NO_MAP;
        std::uint32_t n = 10;
        std::vector<std::uint32_t> masks(types.size(), 0xFFFFFFFF);
        EXPECT_EQ(mdb_find_in_maps(code, &pos, &env_, list.data(), &n,
                                   types.empty() ? nullptr : types.data(), masks.data(),
                                   static_cast<std::uint32_t>(types.size())),
                  0);
        list.resize(n);
        return list;
    }
    static std::int32_t mid(const json &box, const char *a, const char *b) {
        return static_cast<std::int32_t>(
            (static_cast<std::int64_t>(box[a].get<std::int32_t>()) + box[b].get<std::int32_t>()) /
            2);
    }

    json manifest_;
    std::vector<Compiled> maps_;
    Bytes lists_[2], sets_[2];
    std::unique_ptr<mdb_map_ctx> ctx_ = std::make_unique<mdb_map_ctx>();
    mdb_find_env env_{};
    alignas(8) std::uint8_t work_[4096] = {};
};

// A position in each Monaco tile (either side of the meridian that splits them) and in
// Harrisburg: the detailed map whose box holds it comes first and is the only one holding it.
TEST_F(CompiledChoice, ContainmentByTheBoxes) {
    struct Where {
        std::string map;
        utl_pos_sc pos;
    };
    std::vector<Where> where;
    for (const auto &e : manifest_["extracts"])
        for (const auto &m : e["maps"]) {
            if (m["kind"] == "tile") {
                const json &b = m["box"];
                const std::int32_t lat = mid(b, "south", "north");
                where.push_back({m["name"], {lat, mid(b, "west", "east")}});
                // Next to the meridian on the tile's own side.
                const bool west_tile = b["west"] == e["source"]["box"]["west"];
                const std::int32_t edge = west_tile ? b["east"].get<std::int32_t>() - 100
                                                    : b["west"].get<std::int32_t>() + 100;
                where.push_back({m["name"], {lat, edge}});
            } else if (m["kind"] == "detail") {
                const json &b = e["source"]["box"];
                where.push_back({m["name"], {mid(b, "south", "north"), mid(b, "west", "east")}});
            }
        }
    ASSERT_EQ(where.size(), 5u);
    for (const Where &w : where) {
        SCOPED_TRACE(w.map);
        for (std::uint32_t code : {0xFu, 3u, 0x19u}) {
            const auto list = choose(code, w.pos);
            ASSERT_FALSE(list.empty()) << code;
            EXPECT_EQ(list[0].id, id_of(w.map)) << code;
            EXPECT_EQ(list[0].contains, 1) << code;
            for (std::size_t i = 1; i < list.size(); ++i)
                EXPECT_EQ(list[i].contains, 0) << code << " entry " << i;
        }
    }
}

// 300 km south of each extract: nearest points come from that extract's maps with points of the
// type (within 1,000 km), never from the other extract's; a street find has no limit.
TEST_F(CompiledChoice, CutAtAThousandKilometres) {
    constexpr std::int32_t k300 = 32151956; // 300 km in semicircles
    for (const auto &e : manifest_["extracts"]) {
        SCOPED_TRACE(e["product"]["name"].get<std::string>());
        const json &b = e["source"]["box"];
        const utl_pos_sc pos{b["south"].get<std::int32_t>() - k300, mid(b, "west", "east")};
        std::set<mdb_map_id> own;
        for (const auto &m : e["maps"])
            own.insert(id_of(m["name"]));
        const auto near = choose(0x18, pos, {0x2A});
        ASSERT_FALSE(near.empty());
        for (const mdb_find_map_sel &s : near) {
            EXPECT_TRUE(own.count(s.id)) << std::hex << s.id;
            EXPECT_LT(s.dist, 107173187u);
            EXPECT_GT(s.dist, 30000000u);
        }
        // Streets: no limit, the other extract's map beyond 1,000 km too.
        const auto streets = choose(0xF, pos);
        EXPECT_TRUE(std::any_of(streets.begin(), streets.end(),
                                [](const mdb_find_map_sel &s) { return s.dist > 107173187u; }));
    }
}

// A category bit exactly for the categories of the points the manifest puts into each map.
TEST_F(CompiledChoice, CategoryMasksOfThePoints) {
    std::map<std::string, std::uint32_t> want;
    for (const auto &e : manifest_["extracts"]) {
        for (const auto &o : e["objects"]) {
            if (o["what"] != "point" && o["what"] != "city")
                continue;
            const int c = category(o["type"], o.value("subtype", 0));
            if (c < 0)
                continue;
            for (const auto &m : e["maps"]) {
                const std::string name = m["name"];
                const std::string kind = m["kind"];
                const bool in = kind == "tile" ? o.contains("tiles") && o["tiles"].contains(name)
                                               : o.contains(kind);
                if (in)
                    want[name] |= 1u << c;
            }
        }
    }
    ASSERT_FALSE(want.empty());
    for (const Compiled &m : maps_) {
        EXPECT_EQ(m.masks[0], want[m.name]) << m.name;
        EXPECT_EQ(m.masks[1], 0u) << m.name;
    }
}

// The same masks against an independent reading of the extracts: a map has the bit of a category
// exactly when the scan puts a point or place of the category into the map (a tile's share of the
// extract's bounds, split at its meridian; the whole extract for a detailed map; a base map holds
// the places only). The compiler takes everything within the bounds; an outline only marks the
// coverage, so the scan reads the bounds too.
TEST_F(CompiledChoice, CategoryMasksAgainstTheScan) {
    namespace ref = tessel::test::osmref;
    const fs::path src(TESSEL_SOURCE_DIR);
    const std::string table = (src / "tools" / "osm2img" / "tagmap").string();
    constexpr double kSc = 2147483648.0 / 180.0;
    std::map<std::string, std::uint32_t> want;
    for (const auto &e : manifest_["extracts"]) {
        const std::string file = e["source"]["extract"];
        const ref::Extract &ex = ref::kept((src / "data" / "osm" / file).string(), table);
        struct Found {
            ref::Pos pos;
            int cat;
            bool place;
        };
        std::vector<Found> found;
        for (const ref::Point &pt : ex.points)
            found.push_back({pt.pos, category(pt.type, pt.subtype < 0 ? 0 : pt.subtype), false});
        for (const ref::Place &pl : ex.places)
            found.push_back({pl.pos, category(pl.type, 0), true});
        for (const auto &m : e["maps"]) {
            const std::string name = m["name"];
            std::uint32_t &mask = want[name];
            for (const Found &f : found) {
                if (f.cat < 0)
                    continue;
                if (m["kind"] == "base" && !f.place)
                    continue;
                if (m["kind"] == "tile") {
                    const double lon = f.pos.lon * kSc;
                    if (lon < m["box"]["west"].get<double>() ||
                        lon >= m["box"]["east"].get<double>())
                        continue;
                }
                mask |= 1u << f.cat;
            }
        }
    }
    for (const Compiled &m : maps_) {
        SCOPED_TRACE(m.name);
        EXPECT_EQ(m.masks[0], want[m.name]) << std::hex << (m.masks[0] ^ want[m.name]);
        EXPECT_EQ(m.masks[1], 0u);
    }
}

} // namespace
