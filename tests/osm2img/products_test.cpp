// The program's maps as the build compiled them (`make maps`): Monaco with its detailed map in two
// tiles and Harrisburg, listed by the map database on a fresh device, and read back through its
// readers: the products and their names, the stored list reused on a restart and across a
// recompile, every named object's label against the extract scanned here with libosmium, the
// property records against their tags, the sorted lists and the sort order, and the tiles that
// meet on their meridian.

#include "MDB/bld_fixture.h"
#include "MDB/mdb_lbl.h"
#include "MDB/mdb_mdr.h"
#include "MDB/mdb_rgn.h"
#include "MDB/mdb_srt.h"
#include "TXT/txt.h"
#include "compile.h"
#include "osm2img_fixture.h"
#include "support/idxdec/idxdec.h"

#include <osmium/handler.hpp>
#include <osmium/io/any_input.hpp>
#include <osmium/visitor.hpp>

#include <algorithm>
#include <cstring>
#include <unordered_map>

namespace {

using namespace osm2img_test;

fs::path harrisburg_pbf() {
    return source_dir() / "data" / "osm" / "harrisburg.osm.pbf";
}

// The tags of every tagged object of an extract, by "n<id>", "w<id>", "r<id>".
using TagScan = std::unordered_map<std::string, std::map<std::string, std::string>>;

const TagScan &tags_of(const fs::path &pbf) {
    static std::map<std::string, TagScan> scans;
    auto &s = scans[pbf.string()];
    if (!s.empty())
        return s;
    struct Handler : osmium::handler::Handler {
        TagScan &s;
        explicit Handler(TagScan &scan) : s(scan) {}
        void take(char kind, const osmium::OSMObject &o) {
            if (o.tags().empty())
                return;
            auto &t = s[kind + std::to_string(o.id())];
            for (const auto &tag : o.tags())
                t[tag.key()] = tag.value();
        }
        void node(const osmium::Node &n) { take('n', n); }
        void way(const osmium::Way &w) { take('w', w); }
        void relation(const osmium::Relation &r) { take('r', r); }
    } h{s};
    osmium::io::Reader reader{pbf.string()};
    osmium::apply(reader, h);
    reader.close();
    return s;
}

// The kind of the records of a manifest object.
int kind_of(const json &o) {
    const std::string w = o["what"];
    if (w == "road" || w == "line" || w == "border")
        return MDB_LINES;
    if (w == "point" || w == "city")
        return MDB_POINTS;
    return MDB_AREAS;
}

// The name tag that the maps label an object with.
std::string osm_name(const std::map<std::string, std::string> &tags) {
    for (const char *k : {"name", "name:fr", "name:en"})
        if (const auto it = tags.find(k); it != tags.end() && !it->second.empty())
            return it->second;
    return {};
}

// Both containers on a fresh device, listed by the map database's start.
class Products : public bld_test::BldTest {
protected:
    void SetUp() override {
        BldTest::SetUp();
        txt_set_language(0); // the texts that labels of some point types begin with
        base_ = kept_bytes(products_dir() / "ZORMBMAP.IMG");
        detail_ = kept_bytes(products_dir() / "ZORMSUPP.IMG");
        ASSERT_FALSE(base_.empty());
        ASSERT_FALSE(detail_.empty());
        start(base_, detail_);
    }
    void TearDown() override {
        mdb_map_close(ctx_.get());
        BldTest::TearDown();
    }
    void start(const Bytes &base, const Bytes &detail) {
        using namespace tessel::mapimg;
        put_in_store(device_, Kind::Base, base);
        put_in_store(device_, Kind::Supplementary, detail);
        fil_open_image(1, true);
        fil_open_image(2, true);
        mdb_start();
    }
    void restart(const Bytes &base, const Bytes &detail) {
        mdb_map_close(ctx_.get());
        mdb_stop();
        fil_open_image(1, false);
        fil_open_image(2, false);
        mdb_init_glbl();
        clear_events();
        start(base, detail);
    }
    // The map listed with a map number, 0xFFFF when none is.
    static mdb_map_id id_of(std::uint32_t number) {
        for (mdb_map_id id = mdb_map_next(0xFFFF, 3); id != 0xFFFF; id = mdb_map_next(id, 3))
            if (mdb_rec_key(mdb_map_get(id)) == number)
                return id;
        return 0xFFFF;
    }
    // Each object of the open map on its most detailed level, by id: kind and record.
    struct Met {
        int kind;
        mdb_rgn_obj obj;
    };
    using Walk = std::map<std::pair<int, std::uint32_t>, Met>;
    // By kind and id.
    Walk walk(std::uint8_t level) {
        Walk out;
        ctx_->level = level;
        const unsigned max = static_cast<unsigned>(buf_.size());
        mdb_rgn_ref_obj ref{};
        ref.obj.points = buf_.data();
        for (int rc = mdb_rgn_line_first(ctx_.get(), &ref, max, nullptr); rc == 0;
             rc = mdb_rgn_line_next(ctx_.get(), &ref, max, nullptr))
            out[{MDB_LINES, ref.obj.id}] = {MDB_LINES, ref.obj};
        mdb_rgn_obj o{};
        o.points = buf_.data();
        for (int rc = mdb_rgn_first(ctx_.get(), &o, max, nullptr); rc == 0;
             rc = mdb_rgn_next(ctx_.get(), &o, max, nullptr))
            out[{MDB_AREAS, o.id}] = {MDB_AREAS, o};
        for (int rc = mdb_rgn_pnt_first(ctx_.get(), &o, 0, nullptr); rc == 0;
             rc = mdb_rgn_pnt_next(ctx_.get(), &o, 0, nullptr))
            out[{MDB_POINTS, o.id}] = {MDB_POINTS, o};
        for (auto &[id, m] : out)
            m.obj.points = nullptr;
        return out;
    }
    std::string label(Met &m, std::uint32_t options = 0) {
        char text[256] = {};
        const mdb_lbl_src kind = m.kind == MDB_LINES   ? MDB_LBL_LINE
                                 : m.kind == MDB_AREAS ? MDB_LBL_AREA
                                                       : MDB_LBL_POINT;
        if (m.kind == MDB_LINES) {
            mdb_rgn_ref_obj r{};
            r.net_ref = 0xFFFFFFFF;
            r.obj = m.obj;
            EXPECT_EQ(mdb_obj_lbl_get(ctx_.get(), &r, kind, text, sizeof text, options | 0x400), 0);
        } else {
            EXPECT_EQ(mdb_obj_lbl_get(ctx_.get(), &m.obj, kind, text, sizeof text, options | 0x400),
                      0);
        }
        return text;
    }
    std::string label_at(mdb_lbl_ref ref) {
        char text[256] = {};
        EXPECT_EQ(mdb_lbl_read(ctx_.get(), ref, text, sizeof text, MDB_LBL_O_RAW), 0);
        return text;
    }
    // The labels of a fixed-size record section of the open map's LBL (a 3-byte label at `at`).
    // The names of the open map's cities, in their order: a city's own label, or the label of the
    // point that names it.
    std::vector<std::string> city_names() {
        std::vector<std::string> out;
        for (std::uint32_t k = 1; k <= ctx_->lbl.city.count; ++k) {
            mdb_lbl_city_obj c{};
            c.city = k;
            EXPECT_EQ(mdb_lbl_obj_lookup(ctx_.get(), &c), 0) << k;
            out.push_back(label_at(c.label));
        }
        return out;
    }

    std::vector<std::string> section_labels(const mdb_sect &s, unsigned at) {
        std::vector<std::string> out;
        for (std::uint32_t i = 0; i < s.count; ++i) {
            std::uint8_t b[3];
            EXPECT_EQ(mdb_sub_read_at(ctx_->lbl.hdl, s.offset + i * s.rec_size + at, b, 3), 0);
            out.push_back(label_at((b[0] | b[1] << 8 | b[2] << 16) & 0x3FFFFF));
        }
        return out;
    }

    // Calls f(object, id, met) for each object of an extract's manifest that a detailed map holds
    // on its most detailed level, with that map open and `met` its objects there.
    template <class F> void each_detailed_object(const json &x, F &&f) {
        for (const auto &m : x["maps"]) {
            if (m["kind"] == "base")
                continue;
            const std::string name = m["name"];
            ASSERT_EQ(mdb_map_open(ctx_.get(), id_of(m["number"])), 0);
            Walk met = walk(0);
            for (const auto &o : x["objects"]) {
                const json *levels = o.contains("detail") ? &o["detail"]
                                     : o.contains("tiles") && o["tiles"].contains(name)
                                         ? &o["tiles"][name]
                                         : nullptr;
                if (levels && levels->contains("24"))
                    f(o, (*levels)["24"][0].get<std::uint32_t>(), met);
                if (HasFatalFailure())
                    break;
            }
            mdb_map_close(ctx_.get());
            if (HasFatalFailure())
                return;
        }
    }

    Bytes base_, detail_;
    const json &manifest_ = kept_json(products_dir() / "manifest.json");
    std::unique_ptr<mdb_map_ctx> ctx_ = std::make_unique<mdb_map_ctx>();
    std::vector<utl_pos_sc> buf_ = std::vector<utl_pos_sc>(300);
};

const char *const kExtracts[] = {"monaco.osm.pbf", "harrisburg.osm.pbf"};

TEST_F(Products, AFreshDeviceListsBothBaseMapsAndTwoProducts) {
    ASSERT_EQ(manifest_["extracts"].size(), 2u);
    EXPECT_EQ(mdb_map_count(1), 2);
    EXPECT_EQ(mdb_map_count(2), 3);
    std::vector<std::uint64_t> products;
    for (const auto &x : manifest_["extracts"]) {
        std::set<std::uint64_t> ids;
        for (const auto &m : x["maps"]) {
            const mdb_map_id id = id_of(m["number"]);
            ASSERT_NE(id, 0xFFFF) << m["name"];
            EXPECT_EQ(id >> 12, m["kind"] == "base" ? 1 : 2);
            const auto *rec = reinterpret_cast<const std::uint8_t *>(mdb_map_get(id));
            if (m["kind"] != "base") {
                ids.insert(mdb_map_ver(rec + 28));
                EXPECT_EQ(utl_le_u16(rec + 70), x["product"]["id"]);
                EXPECT_NE(utl_le_u32(rec + 48) & 0x400, 0u); // described by the product file
                EXPECT_NE(utl_le_u16(rec + 2 * MDB_SUB_SRT), FIL_NO_HINT); // has its sort table
            }
        }
        ASSERT_EQ(ids.size(), 1u) << "the tiles of one extract are one product";
        products.push_back(*ids.begin());
    }
    EXPECT_NE(products[0], products[1]);

    // The product names and attribution of the product file.
    std::unique_ptr<std::uint8_t[]> f;
    std::uint32_t size = 0;
    ASSERT_TRUE(fil_read_slot_file(2, f, size));
    std::vector<std::array<std::string, 3>> named;
    for (std::uint32_t pos = 0; pos + 3 <= size;) {
        const unsigned len = utl_le_u16(f.get() + pos + 1);
        ASSERT_LE(pos + 3 + len, size);
        if (f[pos] == 'L') {
            EXPECT_LE(len, 256u);
            const char *t = reinterpret_cast<const char *>(f.get() + pos + 3 + 8);
            std::array<std::string, 3> texts;
            for (auto &s : texts) {
                s = t;
                t += s.size() + 1;
            }
            named.push_back(texts);
        }
        pos += 3 + len;
    }
    ASSERT_EQ(named.size(), 2u);
    EXPECT_EQ(named[0][1], "Monaco");
    EXPECT_EQ(named[1][1], "Harrisburg");
    for (const auto &n : named)
        EXPECT_NE(n[2].find("OpenStreetMap contributors, ODbL 1.0"), std::string::npos);
}

// Every map the program carries, base maps too, is routable: its road records and routing
// subfile open with it and its summary says so.
TEST_F(Products, EveryMapOpensWithItsRoutingSubfiles) {
    for (const auto &x : manifest_["extracts"])
        for (const auto &m : x["maps"]) {
            SCOPED_TRACE(m["name"].get<std::string>());
            const mdb_map_id id = id_of(m["number"]);
            const auto *rec = reinterpret_cast<const std::uint8_t *>(mdb_map_get(id));
            ASSERT_NE(rec, nullptr);
            EXPECT_NE(utl_le_u32(rec + 48) & 0x4000, 0u);
            ASSERT_EQ(mdb_map_open(ctx_.get(), id), 0);
            EXPECT_NE(ctx_->net.hdl, nullptr);
            EXPECT_NE(ctx_->nod.hdl, nullptr);
            EXPECT_GT(ctx_->net.road_size, 0u);
            EXPECT_GT(m["subfiles"]["NOD"].get<int>(), 0);
            EXPECT_GT(m["network"]["net_nodes"].get<int>(), 0);
            mdb_map_close(ctx_.get());
        }
}

// A product whose key list does not fit one product record of 256 bytes (many tiles, or a long
// name with a few) is spread over several records: the device lists every tile with its product.
class LongProducts : public bld_test::BldTest {};

TEST_F(LongProducts, ManyTilesOrALongNameListEveryTileWithItsProduct) {
    using namespace tessel::mapimg;
    // One record holds 43 keys with the name "Monaco", 2 with a name of 87 characters.
    struct Case {
        unsigned tiles_x, tiles_y;
        std::string name;
        unsigned more_than; // tiles: more than one record takes
    } cases[] = {
        {8, 8, "Monaco", 43},
        {3, 1,
         "The Principality of Monaco with its harbour, its old town and the quarters around them!",
         2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        tessel::osm2img::Options o;
        o.input.path = monaco_pbf().string();
        o.poly = monaco_poly().string();
        o.name = c.name;
        o.tiles_x = c.tiles_x;
        o.tiles_y = c.tiles_y;
        const tessel::osm2img::Output out = tessel::osm2img::compile(o);
        const json manifest = json::parse(out.manifest);
        fil_open_image(1, false);
        fil_open_image(2, false);
        mdb_init_glbl();
        clear_events();
        put_in_store(device_, Kind::Base, out.base);
        put_in_store(device_, Kind::Supplementary, out.detail);
        fil_open_image(1, true);
        fil_open_image(2, true);
        mdb_start();
        EXPECT_FALSE(raised(194)) << "no container refused";
        unsigned tiles = 0;
        for (const auto &m : manifest["extracts"][0]["maps"]) {
            if (m["kind"] == "base")
                continue;
            ++tiles;
            mdb_map_id id = 0xFFFF;
            for (mdb_map_id i = mdb_map_next(0xFFFF, 3); i != 0xFFFF; i = mdb_map_next(i, 3))
                if (mdb_rec_key(mdb_map_get(i)) == m["number"])
                    id = i;
            ASSERT_NE(id, 0xFFFF) << m["name"];
            const auto *rec = reinterpret_cast<const std::uint8_t *>(mdb_map_get(id));
            EXPECT_EQ(utl_le_u16(rec + 70), manifest["extracts"][0]["product"]["id"]) << m["name"];
        }
        EXPECT_GT(tiles, c.more_than);
        EXPECT_EQ(mdb_map_count(2), static_cast<int>(tiles));
        mdb_stop();
    }
}

TEST_F(Products, ARestartAndARecompileKeepTheStoredListAndTheMapSets) {
    const mdb_map_id tile = id_of(manifest_["extracts"][0]["maps"][1]["number"]);
    mdb_obj_key key{};
    mdb_map_get_info(tile, &key);
    ASSERT_EQ(mdb_map_set_enable(&key, 0), 0u);
    const Bytes rec(reinterpret_cast<const std::uint8_t *>(mdb_map_get(tile)),
                    reinterpret_cast<const std::uint8_t *>(mdb_map_get(tile)) + MDB_REC_SIZE);

    // The same extracts compiled again give the same containers.
    std::vector<tessel::osm2img::Options> o(2);
    o[0].input.path = monaco_pbf().string();
    o[0].poly = monaco_poly().string();
    o[0].name = "Monaco";
    o[0].tiles_x = 2;
    o[1].input.path = harrisburg_pbf().string();
    o[1].name = "Harrisburg";
    o[1].places = {"United States", "Pennsylvania", 4};
    for (auto &e : o)
        e.road_refs = true; // as the program's maps are compiled
    const auto again = tessel::osm2img::compile(o);
    ASSERT_TRUE(again.base == base_);
    ASSERT_TRUE(again.detail == detail_);

    // A restart takes the stored records: not one map is opened (the maps' region subfiles are
    // spoiled and nothing notices), and the map switched off stays off.
    Bytes spoiled = again.detail;
    for (std::size_t at = 0;
         (at = std::string_view(reinterpret_cast<const char *>(spoiled.data()), spoiled.size())
                   .find("MORVEX RGN", at)) != std::string_view::npos;
         at += 10)
        std::memset(spoiled.data() + at, 'x', 10);
    restart(again.base, spoiled);
    EXPECT_FALSE(raised(194));
    EXPECT_EQ(mdb_map_total(), 5);
    EXPECT_FALSE(mdb_map_enabled(tile));
    EXPECT_TRUE(mdb_map_enabled(static_cast<mdb_map_id>(tile + 1)));
    EXPECT_EQ(Bytes(reinterpret_cast<const std::uint8_t *>(mdb_map_get(tile)),
                    reinterpret_cast<const std::uint8_t *>(mdb_map_get(tile)) + MDB_REC_SIZE),
              rec);
}

TEST_F(Products, EveryNamedObjectReadsItsOpenStreetMapName) {
    for (std::size_t e = 0; e < 2; ++e) {
        SCOPED_TRACE(kExtracts[e]);
        const auto &x = manifest_["extracts"][e];
        const TagScan &scan = tags_of(source_dir() / "data" / "osm" / kExtracts[e]);
        unsigned named = 0, shields = 0;
        each_detailed_object(x, [&](const json &o, std::uint32_t id, Walk &met) {
            if (o["osm"].size() == 0)
                return;
            // A road joins ways of one name; other objects are one OpenStreetMap object.
            const std::string ref = o["osm"][0];
            const auto it = scan.find(ref);
            const std::string osm = it == scan.end() ? "" : osm_name(it->second);
            ASSERT_TRUE(met.count({kind_of(o), id})) << ref;
            Met &obj = met.at({kind_of(o), id});
            if (!osm.empty()) {
                std::string want = reference_label(osm);
                if (want.size() > 80)
                    want = want.substr(0, want.rfind(' ', 80));
                // Highway exits read with the exit text before their name.
                if (obj.kind == MDB_POINTS && obj.obj.type >= 0x20 && obj.obj.type <= 0x27)
                    want = txt_get(1060) + want;
                EXPECT_EQ(label(obj), want) << ref;
                ++named;
            } else if (o["what"] == "road" && o.contains("ref")) {
                // An unnamed numbered road reads as its shield.
                std::string r = o["ref"];
                r = reference_label(r.substr(0, r.find(';')));
                const std::string shown = label(obj, MDB_LBL_O_SHIELD);
                static const std::pair<const char *, const char *> kinds[] = {
                    {"I ", "I-"}, {"US ", "US "}, {"PA ", "HWY "}};
                std::string want = " " + r;
                for (const auto &[from, to] : kinds)
                    if (r.rfind(from, 0) == 0)
                        want = to + r.substr(std::strlen(from));
                EXPECT_EQ(shown, want) << ref;
                ++shields;
            }
        });
        EXPECT_GT(named, 300u);
        if (e == 1) {
            EXPECT_GT(shields, 0u);
        }
    }
}

TEST_F(Products, AccentsAndShieldsReadAsTheyShould) {
    const auto &x = manifest_["extracts"][0];
    // Sainte-Dévote and Èze keep their accents in upper case.
    ASSERT_EQ(mdb_map_open(ctx_.get(), id_of(x["maps"][1]["number"])), 0);
    const auto cities = city_names();
    EXPECT_NE(std::find(cities.begin(), cities.end(), "SAINTE-D\xC9VOTE"), cities.end());
    EXPECT_NE(std::find(cities.begin(), cities.end(), "\xC8ZE"), cities.end());
    const auto countries = section_labels(ctx_->lbl.country, 0);
    EXPECT_NE(std::find(countries.begin(), countries.end(), "MONACO"), countries.end());
    mdb_map_close(ctx_.get());
    // Harrisburg: the country and region named on the command line, the cities under them.
    const auto &h = manifest_["extracts"][1];
    ASSERT_EQ(mdb_map_open(ctx_.get(), id_of(h["maps"][1]["number"])), 0);
    EXPECT_EQ(section_labels(ctx_->lbl.country, 0), std::vector<std::string>{"UNITED STATES"});
    EXPECT_EQ(section_labels(ctx_->lbl.region, 2), std::vector<std::string>{"PENNSYLVANIA"});
    const auto hc = city_names();
    const auto at = std::find(hc.begin(), hc.end(), "HARRISBURG");
    ASSERT_NE(at, hc.end());
    mdb_lbl_city_obj c{};
    c.city = static_cast<std::uint32_t>(at - hc.begin()) + 1;
    ASSERT_EQ(mdb_lbl_obj_lookup(ctx_.get(), &c), 0);
    EXPECT_EQ(label_at(c.country), "UNITED STATES");
    EXPECT_EQ(label_at(c.region), "PENNSYLVANIA");
}

TEST_F(Products, PropertyRecordsHoldTheTagsOfTheirPoints) {
    unsigned checked = 0;
    for (std::size_t e = 0; e < 2; ++e) {
        SCOPED_TRACE(kExtracts[e]);
        const auto &x = manifest_["extracts"][e];
        const TagScan &scan = tags_of(source_dir() / "data" / "osm" / kExtracts[e]);
        each_detailed_object(x, [&](const json &o, std::uint32_t id, Walk &met) {
            if (!o.value("property_record", false))
                return;
            const auto &tags = scan.at(o["osm"][0]);
            auto tag = [&](const char *k) {
                const auto it = tags.find(k);
                return it == tags.end() ? std::string() : it->second;
            };
            Met &obj = met.at({MDB_POINTS, id});
            ASSERT_NE(obj.obj.prop, 0xFFFFFFFFu);
            mdb_poi_props p{};
            ASSERT_EQ(mdb_poi_props_read(ctx_.get(), &obj.obj, &p), 0);
            EXPECT_EQ(label_at(p.label), reference_label(osm_name(tags)));
            const std::string street = reference_label(tag("addr:street"));
            std::string hn = reference_label(tag("addr:housenumber"));
            hn = hn.substr(0, hn.find_first_of(";,"));
            std::string want = hn.empty() ? street : street.empty() ? hn : hn + " " + street;
            if (!hn.empty() && hn.find('-') == std::string::npos) {
                EXPECT_EQ(std::string(p.address), want) << o["osm"];
            } else if (!hn.empty()) { // a dash is part of the number, not a unit
                EXPECT_EQ(std::string(p.address).substr(0, hn.size()), hn) << o["osm"];
            }
            const std::string phone = tag("phone").empty() ? tag("contact:phone") : tag("phone");
            if (!phone.empty()) {
                EXPECT_EQ(std::string(p.digits), reference_label(phone)) << o["osm"];
            }
            if (!tag("addr:postcode").empty()) {
                mdb_lbl_ref z = 0;
                ASSERT_EQ(mdb_lbl_idx_ref(ctx_.get(), p.zip, &z), 0);
                EXPECT_EQ(label_at(z), reference_label(tag("addr:postcode")));
            }
            if (p.city != 0xFFFFFFFFu) {
                const auto cities = city_names();
                ASSERT_LE(p.city, cities.size());
                EXPECT_EQ(cities[p.city - 1], reference_label(tag("addr:city")));
            }
            ++checked;
        });
    }
    EXPECT_GT(checked, 100u);
}

TEST_F(Products, SortedListsFollowTheMapsSortOrder) {
    for (const auto &x : manifest_["extracts"])
        for (const auto &m : x["maps"]) {
            SCOPED_TRACE(m["name"].get<std::string>());
            ASSERT_EQ(mdb_map_open(ctx_.get(), id_of(m["number"])), 0);
            ASSERT_NE(ctx_->srt.hdl, nullptr) << "the map opens with its sort table";
            for (const auto &[sect, at] :
                 {std::pair(ctx_->lbl.country, 0u), std::pair(ctx_->lbl.region, 2u),
                  std::pair(ctx_->lbl.city, 0u), std::pair(ctx_->lbl.index, 0u)}) {
                const auto names =
                    sect.offset == ctx_->lbl.city.offset ? city_names() : section_labels(sect, at);
                for (std::size_t i = 1; i < names.size(); ++i)
                    EXPECT_LE(
                        mdb_srt_cmp(&ctx_->srt, names[i - 1].c_str(), names[i].c_str(), 1000, 8), 0)
                        << names[i - 1] << " | " << names[i];
            }
            mdb_map_close(ctx_.get());
        }
}

TEST_F(Products, TheSortTableOrdersAccentsExpansionsAndShields) {
    ASSERT_EQ(mdb_map_open(ctx_.get(), id_of(manifest_["extracts"][0]["maps"][1]["number"])), 0);
    struct Case {
        const char *a, *b;
        unsigned level;
        int want;
    };
    const Case cases[] = {
        {"E", "\xC9", 0, 0},      // E and É equal on the first level
        {"E", "\xC9", 1, -1},     // and ordered on the second
        {"\xC9", "F", 0, -1},     // É before F
        {"EZE", "\xC8ZE", 2, -1}, // the whole name
        {"\xC6", "AE", 0, 0},     // Æ expands
        {"\xC6R", "AF", 0, -1},   // as two letters
        {"\x8C", "OE", 0, 0},     // Œ
        {"\xDF", "SS", 0, 0},     // ß
        {"STRA\xDF"
         "E",
         "STRASSE", 0, 0},
        {"e", "E", 1, 0}, // case on the third level
        {"e", "E", 2, -1},
        {"\x02"
         "322",
         "322", 0, 0}, // a shield weighs nothing on the first level
        {"\x02"
         "322",
         "322", 1, -1}, // and comes first on the second
        {"\x01"
         "81",
         "\x02"
         "81",
         1, -1},
        {"\x02"
         "322",
         "\x02"
         "83",
         0, -1}, // numbers as texts
    };
    for (const auto &c : cases)
        EXPECT_EQ(mdb_srt_cmp(&ctx_->srt, c.a, c.b, 100, c.level), c.want)
            << c.a << " | " << c.b << " level " << c.level;
}

TEST_F(Products, TilesMeetOnTheirMeridian) {
    const auto &x = manifest_["extracts"][0];
    const json &west = x["maps"][1], &east = x["maps"][2];
    const std::int32_t meridian = west["box"]["east"];
    ASSERT_EQ(meridian, east["box"]["west"].get<std::int32_t>());
    // The best map on either side of the cut is that side's tile.
    mdb_rgn_obj o{};
    o.points = buf_.data();
    const mdb_pos_req req{2, &o, static_cast<unsigned>(buf_.size())};
    const std::int32_t lat = sc(43.7311);
    for (const auto &[lon, tile] :
         {std::pair(meridian - 0x800, &west), std::pair(meridian + 0x800, &east)}) {
        const utl_pos_sc p{lat, lon};
        EXPECT_EQ(mdb_find_at_pos(ctx_.get(), &p, &req, 24, nullptr), id_of((*tile)["number"]));
    }
    // A road that crosses the meridian ends on it in one tile where it goes on in the other, on
    // every level that keeps it on both sides.
    unsigned met = 0;
    for (const auto &obj : x["objects"]) {
        if (obj["what"] != "road" || !obj.contains("tiles") || obj["tiles"].size() != 2)
            continue;
        for (const auto &[level, bits] :
             {std::pair(0, "24"), std::pair(1, "22"), std::pair(2, "20"), std::pair(3, "18")}) {
            std::set<std::int32_t> ends[2];
            for (int t = 0; t < 2; ++t) {
                const json &m = t == 0 ? west : east;
                const auto &levels = obj["tiles"][m["name"].get<std::string>()];
                if (!levels.contains(bits))
                    continue;
                ASSERT_EQ(mdb_map_open(ctx_.get(), id_of(m["number"])), 0);
                ctx_->level = static_cast<std::uint8_t>(level);
                for (const std::uint32_t id : levels[bits]) {
                    mdb_rgn_ref_obj r{};
                    r.obj.points = buf_.data();
                    r.obj.id = id;
                    ASSERT_EQ(mdb_rgn_obj_read(ctx_.get(), &r, static_cast<unsigned>(buf_.size()),
                                               nullptr),
                              0);
                    for (const unsigned k : {0u, r.obj.count - 1u})
                        if (r.obj.count > 0 && buf_[k].lon == meridian)
                            ends[t].insert(buf_[k].lat);
                }
                mdb_map_close(ctx_.get());
            }
            // (A piece too short for a level is dropped on that side, and a road's own end may
            // snap onto the meridian: both are not cuts.)
            if (ends[0].empty() || ends[1].empty())
                continue;
            std::vector<std::int32_t> both;
            std::set_intersection(ends[0].begin(), ends[0].end(), ends[1].begin(), ends[1].end(),
                                  std::back_inserter(both));
            EXPECT_FALSE(both.empty()) << obj["osm"][0] << " at " << bits << " bits";
            ++met;
        }
    }
    EXPECT_GT(met, 4u);
}

// The program's index reader reads each product's places and streets as the tests' decoder does:
// the places' first streets by place, the streets' run marks and packed forms. The map database
// lists each index with the flags its sections give: cities and points of interest by category
// (0x1, 0x10), streets (0x4), streets by place (0x20) and their packed forms (0x40).
TEST_F(Products, TheProgramsIndexReaderReadsTheIndexesAsWritten) {
    namespace idx = tessel::test::idxdec;
    const auto files = container_subfiles(detail_);
    mdb_map_id listed = 0x8000;
    for (const auto &x : manifest_["extracts"]) {
        const mdb_idx_rec *rec = mdb_idx_get(listed++);
        ASSERT_NE(rec, nullptr);
        EXPECT_EQ(utl_le_u32(rec + 12) & 0x75, 0x75u) << std::hex << utl_le_u32(rec + 12);
        char name[16];
        std::snprintf(name, sizeof name, "%08u", x["maps"][1]["number"].get<unsigned>());
        SCOPED_TRACE(name);
        const idx::MdrIndex want = idx::mdr_index(files.at(std::string(name) + ".MDR"));
        auto ctx = std::make_unique<mdb_mdr_ctx>();
        ASSERT_EQ(mdb_mdr_open(ctx.get(), ("2:" + std::string(name)).c_str(), nullptr, MDB_NO_MAP),
                  0);
        ASSERT_EQ(ctx->sect[5].count, want.places.size());
        for (std::uint32_t n = 1; n <= want.places.size(); ++n) {
            mdb_mdr_k4 r{};
            ASSERT_EQ(mdb_mdr_rd_k4(ctx.get(), &r, n), 0);
            const auto &w = want.places[n - 1];
            EXPECT_EQ(std::tie(r.map, r.local, r.value, r.s20),
                      std::tie(w.map, w.local, w.city, w.s20));
            EXPECT_EQ(r.label & 0x3FFFFF, w.label);
        }
        ASSERT_EQ(ctx->sect[7].count, want.streets.size());
        for (std::uint32_t n = 1; n <= want.streets.size(); ++n) {
            mdb_mdr_street r{};
            ASSERT_EQ(mdb_mdr_rd_k23(ctx.get(), &r, n), 0);
            const auto &w = want.streets[n - 1];
            EXPECT_EQ(std::tie(r.map, r.group_value, r.further), std::tie(w.map, w.p, w.q));
            EXPECT_EQ(r.label & 0x3FFFFF, w.label);
            EXPECT_EQ((r.label >> 23) != 0, w.run);
            EXPECT_EQ(r.group_start != 0, w.group);
        }
        EXPECT_EQ(ctx->sect[20].count, want.grouped[0].size());
        EXPECT_EQ(ctx->sect[21].count, want.grouped[1].size());
        EXPECT_EQ(ctx->sect[22].count, want.grouped[2].size());
        mdb_mdr_close(ctx.get());
    }
}

// The summary of each map follows the sections its label and road subfiles carry: cities (bits 0
// and 17), the sorted road list (2), postal codes (9); a detailed map also points of interest
// (4 and 18), and Harrisburg's highways with their exits (8). Each entry of a highway's exit
// list is an exit point of the map, and every run starts with a region marker.
TEST_F(Products, SummaryFlagsFollowTheLabelIndexes) {
    for (const auto &x : manifest_["extracts"])
        for (const auto &m : x["maps"]) {
            SCOPED_TRACE(m["name"].get<std::string>());
            const bool base = m["kind"] == "base";
            const bool harrisburg = x["product"]["name"] == "Harrisburg";
            const mdb_map_id id = id_of(m["number"]);
            const auto *rec = reinterpret_cast<const std::uint8_t *>(mdb_map_get(id));
            ASSERT_NE(rec, nullptr);
            const std::uint32_t flags = utl_le_u32(rec + 48);
            std::uint32_t want = 0x1 | 0x4 | 0x200 | 0x20000;
            if (!base)
                want |= 0x10 | 0x40000;
            if (!base && harrisburg)
                want |= 0x100;
            EXPECT_EQ(flags & want, want) << std::hex << flags;

            ASSERT_EQ(mdb_map_open(ctx_.get(), id), 0);
            const mdb_sect &roads = ctx_->lbl.exit1, &list = ctx_->lbl.s156;
            for (std::uint32_t r = 1; r <= roads.count; ++r) {
                mdb_exit_road road{};
                road.number = static_cast<std::int32_t>(r);
                ASSERT_EQ(mdb_lbl_exit_road_read(ctx_.get(), &road), 0);
                EXPECT_FALSE(label_at(road.label).empty());
                ASSERT_GT(road.count, 1);
                for (std::uint32_t k = 0; k < static_cast<std::uint32_t>(road.count); ++k) {
                    std::uint8_t e[3];
                    const std::uint32_t at = list.offset + (road.first - 1 + k) * list.rec_size;
                    ASSERT_EQ(mdb_sub_read_at(ctx_->lbl.hdl, at, e, 3), 0);
                    if (k == 0) {
                        EXPECT_EQ(e[0], 0) << "a run starts with its region";
                    }
                    if (e[0] == 0)
                        continue;
                    mdb_rgn_obj o{};
                    o.id = std::uint32_t(e[1] | e[2] << 8) << 16 | e[0];
                    ASSERT_EQ(mdb_rgn_obj_by_id(ctx_.get(), &o, nullptr), 0);
                    EXPECT_TRUE(o.type == 0x20 || o.type == 0x21) << std::hex << o.type;
                }
            }
            mdb_map_close(ctx_.get());
        }
}

} // namespace
