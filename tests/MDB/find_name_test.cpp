// The finds by name through the dispatcher on the compiled maps: the merged lists of the product
// indexes walked whole row by row (each product alone and both at once) against the indexes'
// names in ICU's order, typed prefixes, the steps at the ends, the progress word, and the street
// list of one map against its own road-name list.

#include "bld_fixture.h"

#include "MDB/mdb_find_name.h"
#include "MDB/mdb_find_req.h"
#include "MDB/mdb_lfind.h"
#include "MDB/mdb_mdr.h"
#include "MDB/mdb_mdr_srch.h"
#include "MDB/mdb_srt.h"
#include "mapimg/srt_icu.h"
#include "support/device/device.h"
#include "support/map_world.h"
#include "support/mdr/mdr_names.h"
#include "support/osmref/osmref.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace bld_test;
namespace fs = std::filesystem;

constexpr std::uint32_t kSearchName = MDB_LBL_O_SHIELD | MDB_LBL_O_ABBR;

// A list of the indexes: its find code, the section its word 3 numbers and how its names read.
struct ListKind {
    const char *what;
    std::uint32_t code;
    unsigned section;
};
constexpr ListKind kLists[] = {
    {"places", 0x4003, 5},
    {"postal codes", 0x400A, 6},
    {"streets", 0x400F, 7},
    {"places among the points", 0x400B, 11},
};

class NameFinds : public BldTest {
protected:
    void SetUp() override {
        BldTest::SetUp();
        tessel::test::open_compiled_maps(device_, fs::path(TESSEL_MAPS_DIR));
        mdb_start();
        env_.ctx = ctx_.get();
        env_.idx = idx_;
        env_.files = files_;
        env_.n = 2;
        env_.k = 4;
        const mdb_map_id ids[2] = {0x8000, 0x8001};
        ASSERT_EQ(mdb_mdr_prod_open(&env_, ids, 2, 3), 0);
    }
    void TearDown() override {
        for (mdb_mdr_ctx &x : idx_)
            mdb_mdr_close(&x);
        mdb_map_close(ctx_.get());
        BldTest::TearDown();
    }

    // The name of record n of a section of index i, as the lists compare it.
    std::string record_name(unsigned i, unsigned section, std::uint32_t n) {
        char buf[MDB_MRG_NAME] = {};
        int rc = 0;
        if (section == 7) {
            mdb_mdr_street r{};
            rc = mdb_mdr_rd_k23(&idx_[i], &r, n);
            if (rc == 0)
                rc = mdb_mdr_rec_name(&idx_[i], &r, MDB_MDR_K_PART, buf, sizeof buf, kSearchName);
        } else {
            rc = tessel::test::mdr_record_name(&idx_[i], section, n, buf, sizeof buf);
        }
        return rc == 0 ? std::string(buf) : std::string("<").append(std::to_string(rc)).append(">");
    }

    // A street's full name, which tells apart streets whose searched names are equal (an
    // interstate and a state route of one number); empty for the other sections.
    std::string second_name(unsigned i, unsigned section, std::uint32_t n) {
        char buf[MDB_MRG_NAME] = {};
        mdb_mdr_street r{};
        if (section != 7 || mdb_mdr_rd_k23(&idx_[i], &r, n) != 0 ||
            mdb_mdr_rec_name(&idx_[i], &r, MDB_MDR_K_STREET, buf, sizeof buf, 0) != 0)
            return {};
        return buf;
    }

    // The category group that lists point n of index i (the places are group 1), 0 for none.
    unsigned point_group(unsigned i, std::uint32_t n) {
        std::uint8_t group = 0, subgroup = 0;
        std::uint32_t s10 = 0;
        return mdb_mdr_s9_find(&idx_[i], n, &group, &subgroup, &s10) == 0 ? group : 0;
    }

    // The distinct names of the section in the indexes listed, in ICU's order (streets: a name
    // once per full name). Points, of which only the places are listed: each point of an index
    // is a row of its own, and the points of equal names in several indexes share rows (a name as
    // often as the index holding it most often has it).
    std::vector<std::string> oracle(unsigned section, const std::vector<unsigned> &which) {
        std::map<std::string, std::size_t> rows;
        for (unsigned i : which) {
            std::map<std::string, std::size_t> mine;
            for (std::uint32_t n = 1; n <= idx_[i].sect[section].count; ++n)
                if (section != 11 || point_group(i, n) == 1)
                    ++mine[record_name(i, section, n) + '\n' + second_name(i, section, n)];
            for (const auto &[name, k] : mine)
                rows[name] = std::max(rows[name], section == 11 ? k : 1);
        }
        std::vector<std::string> want;
        for (const auto &[name, k] : rows)
            want.insert(want.end(), k, name.substr(0, name.find('\n')));
        std::stable_sort(want.begin(), want.end(), [&](const std::string &a, const std::string &b) {
            const int r = icu_.compare(a, b);
            return r != 0 ? r < 0 : a < b;
        });
        return want;
    }

    // A find through the indexes listed (index numbers of idx_).
    struct Find {
        mdb_find_list list{};
        std::vector<mdb_map_id> ids;
        mdb_find_blk blk{};
        std::vector<mdb_find_res> row;
        explicit Find(const std::vector<unsigned> &which) : row(which.size()) {
            mdb_find_hdl_init(&list.set);
            for (unsigned i : which)
                ids.push_back(static_cast<mdb_map_id>(0x8000 + i));
        }
        ~Find() { mdb_find_hdl_free(&list.set); }
        void block() {
            blk = {};
            blk.ids = ids.data();
            blk.id_count = static_cast<std::uint8_t>(ids.size());
        }
        int first(std::uint32_t code, const char *text, std::uint32_t flags) {
            block();
            mdb_find_type_req req{};
            mdb_find_req0f streets{};
            mdb_find_req03 places{};
            mdb_find_req0b cities{};
            mdb_find_text_req postal{};
            void *r = &req;
            req.list = &list;
            req.flags = flags;
            req.text = text;
            req.typed_len = static_cast<std::uint8_t>(std::strlen(text));
            if (code == 0x400F) {
                streets = {&list, flags, text, nullptr, nullptr, 0, req.typed_len};
                r = &streets;
            } else if (code == 0x400A) {
                postal = {&list, flags, text, req.typed_len};
                r = &postal;
            } else if (code == 0x4003) {
                places = {&list, flags, text, nullptr, nullptr, req.typed_len};
                r = &places;
            } else if (code == 0x400B) {
                cities.list = &list;
                cities.flags = flags;
                cities.text = text;
                cities.region = cities.country = 0xFFFFFFFF;
                cities.typed_len = req.typed_len;
                r = &cities;
            }
            return mdb_find_start(code | MDB_FIND_IDS, &blk, r, row.data());
        }
        int step(std::int32_t s, std::int32_t *moved) {
            block();
            std::uint32_t m = 0xDEAD;
            mdb_find_step_req req{&list.set.anchor, s, &m};
            const int rc = mdb_find_start(0 | MDB_FIND_IDS, &blk, &req, row.data());
            *moved = static_cast<std::int32_t>(m);
            return rc;
        }
    };

    // The name of a point result of index i: the section-11 record of its map and object.
    std::string point_name(unsigned i, const mdb_find_res &r) {
        auto &names = point_names_[i];
        if (names.empty())
            for (std::uint32_t n = 1; n <= idx_[i].sect[11].count; ++n) {
                mdb_mdr_s11 p{};
                std::uint32_t key = 0;
                if (mdb_mdr_rd_s11_rec(&idx_[i], &p, n) == 0 &&
                    mdb_mdr_rd_idx(&idx_[i], p.map, &key) == 0)
                    names[{key, p.obj}] = record_name(i, 11, n);
            }
        const auto it = names.find({r.map_key, r.ref});
        return it == names.end() ? "<no point>" : it->second;
    }

    // The row's name, read through each non-empty result's record number (points: map and
    // object); every result of the row must carry the same name.
    std::string row_name(const Find &f, const std::vector<unsigned> &which, unsigned section) {
        std::string got;
        for (std::size_t k = 0; k < which.size(); ++k) {
            const mdb_find_res &r = f.row[k];
            if (r.map_key == 0)
                continue;
            const std::string name = section == 11
                                         ? point_name(which[k], r)
                                         : record_name(which[k], section, utl_le_u32(r.data + 3));
            if (!got.empty() && name != got)
                return "<row of " + got + " and " + name + ">";
            got = name;
        }
        return got;
    }

    std::vector<std::string> walk(Find &f, const std::vector<unsigned> &which, unsigned section) {
        std::vector<std::string> got{row_name(f, which, section)};
        std::uint16_t progress = static_cast<std::uint16_t>(f.list.set.slot[11]);
        for (;;) {
            std::int32_t moved = 0;
            if (f.step(1, &moved) != 0 || moved != 1)
                break;
            got.push_back(row_name(f, which, section));
            // The progress word follows the position.
            const auto now = static_cast<std::uint16_t>(f.list.set.slot[11]);
            EXPECT_GE(now, progress) << got.back();
            progress = now;
            if (got.size() > 20000)
                break;
        }
        return got;
    }

    std::unique_ptr<mdb_map_ctx> ctx_ = std::make_unique<mdb_map_ctx>();
    mdb_mdr_ctx idx_[2] = {};
    alignas(8) std::uint8_t files_[1024] = {};
    mdb_find_env env_{};
    const tessel::mapimg::IcuCollator icu_{""};
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::string> point_names_[2];
};

// Each list of each product alone and of both at once, from the first row to the last one step
// at a time: the distinct names of the indexes in ICU's order, each row's results of one name.
TEST_F(NameFinds, IndexedListsWalkedWholeInIcuOrder) {
    for (const ListKind &l : kLists) {
        SCOPED_TRACE(l.what);
        for (const std::vector<unsigned> &which :
             {std::vector<unsigned>{0}, std::vector<unsigned>{1}, std::vector<unsigned>{0, 1}}) {
            SCOPED_TRACE(which.size() == 2 ? "both" : which[0] == 0 ? "Monaco" : "Harrisburg");
            Find f(which);
            ASSERT_EQ(f.first(l.code, "", 0), 0);
            const std::vector<std::string> got = walk(f, which, l.section),
                                           want = oracle(l.section, which);
            const auto miss = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
            EXPECT_TRUE(miss.first == got.end() && miss.second == want.end())
                << "row " << (miss.first - got.begin()) << " of " << got.size() << "/"
                << want.size() << ": "
                << (miss.first == got.end() ? std::string("<end>") : *miss.first) << " / "
                << (miss.second == want.end() ? std::string("<end>") : *miss.second);
        }
    }
}

// Typed prefixes of the scan's names through both products: the row is the first name at or
// after the text, and the rows after it the names that follow.
TEST_F(NameFinds, PrefixesGiveTheNextNames) {
    const std::vector<unsigned> both{0, 1};
    for (const ListKind &l : kLists) {
        SCOPED_TRACE(l.what);
        const std::vector<std::string> want = oracle(l.section, both);
        ASSERT_FALSE(want.empty());
        for (std::size_t k = 0; k < want.size(); k += std::max<std::size_t>(1, want.size() / 25)) {
            for (std::size_t len = 1; len <= std::min<std::size_t>(4, want[k].size()); ++len) {
                const std::string typed = want[k].substr(0, len);
                // Typed letters find names at the first strength (an accent left out still
                // matches): the oracle's order holds for letters without accents.
                if (std::any_of(typed.begin(), typed.end(), [](char ch) { return ch & 0x80; }))
                    continue;
                SCOPED_TRACE(typed);
                Find f(both);
                ASSERT_EQ(f.first(l.code, typed.c_str(), 0), 0);
                const auto at = std::find_if(want.begin(), want.end(), [&](const std::string &s) {
                    return icu_.compare(s.substr(0, len), typed) >= 0;
                });
                ASSERT_NE(at, want.end());
                EXPECT_EQ(row_name(f, both, l.section), *at);
                std::int32_t moved = 0;
                ASSERT_EQ(f.step(2, &moved), 0);
                const auto ahead = std::min<std::ptrdiff_t>(2, want.end() - at - 1);
                EXPECT_EQ(moved, ahead);
                EXPECT_EQ(row_name(f, both, l.section), *(at + ahead));
            }
        }
    }
}

// The Harrisburg streets beginning "KEY" typed letter by letter (mode 1), and the steps at the
// ends of the merged list: +n stops at the last name, -1 on the first name moves nothing, 0
// delivers the row again, first and last report 0 moved.
TEST_F(NameFinds, StepsStopAtTheEnds) {
    const std::vector<unsigned> both{0, 1};
    const std::vector<std::string> want = oracle(7, both);
    std::vector<std::string> key;
    for (const std::string &s : want)
        if (s.rfind("KEY", 0) == 0)
            key.push_back(s);
    ASSERT_FALSE(key.empty()) << "Harrisburg has streets beginning KEY";
    Find f(both);
    for (const char *typed : {"K", "KE", "KEY"}) {
        ASSERT_EQ(f.first(0x400F, typed, 1), 0) << typed;
        EXPECT_EQ(row_name(f, both, 7).rfind(typed, 0), 0u) << row_name(f, both, 7);
    }
    EXPECT_EQ(row_name(f, both, 7), key.front());
    // The rows from there on while they begin with KEY: the streets of that name in the extract,
    // in ICU's order.
    {
        const fs::path src(TESSEL_SOURCE_DIR);
        namespace ref = tessel::test::osmref;
        const ref::Extract &ex = ref::kept((src / "data" / "osm" / "harrisburg.osm.pbf").string(),
                                           (src / "tools" / "osm2img" / "tagmap").string());
        std::set<std::string> scan;
        for (const ref::Road &r : ex.roads)
            if (const auto t = ref::label_form(r.name); t && t->rfind("KEY", 0) == 0)
                scan.insert(*t);
        std::vector<std::string> scanned(scan.begin(), scan.end());
        std::sort(scanned.begin(), scanned.end(), [&](const std::string &a, const std::string &b) {
            return icu_.compare(a, b) < 0;
        });
        Find rows(both);
        ASSERT_EQ(rows.first(0x400F, "KEY", 1), 0);
        std::vector<std::string> got;
        std::int32_t moved = 1;
        for (std::string n = row_name(rows, both, 7); n.rfind("KEY", 0) == 0 && moved == 1;
             n = row_name(rows, both, 7)) {
            got.push_back(n);
            ASSERT_EQ(rows.step(1, &moved), 0);
        }
        ASSERT_FALSE(scanned.empty());
        EXPECT_EQ(got, scanned);
    }
    EXPECT_EQ(f.list.set.anchor.type, 0x17);
    EXPECT_EQ(f.list.set.anchor.map_key, f.row[1].map_key) << "Harrisburg's result is current";

    struct Case {
        std::int32_t step;
        std::int32_t moved;
        std::size_t at; // index in want after the step
    };
    const auto first = std::find(want.begin(), want.end(), key.front()) - want.begin();
    const std::size_t last = want.size() - 1;
    const Case cases[] = {
        {0, 0, static_cast<std::size_t>(first)},
        {MDB_STEP_FIRST, 0, 0},
        {-1, 0, 0},
        {3, 3, 3},
        {-2, -2, 1},
        {MDB_STEP_LAST, 0, last},
        {5, 0, last},
        {-4, -4, last - 4},
        {+5, 4, last},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.step);
        std::int32_t moved = 0;
        ASSERT_EQ(f.step(c.step, &moved), 0);
        EXPECT_EQ(moved, c.moved);
        EXPECT_EQ(row_name(f, both, 7), want[c.at]);
    }
    // A text after every name: the last name of the merged list.
    ASSERT_EQ(f.first(0x400F, "ZZZZZZ", 0), 0);
    EXPECT_EQ(row_name(f, both, 7), want.back());
}

// The places of PENNSYLVANIA: the region's row of the region list is the scope of Harrisburg's
// index, Monaco's index has no scope key and takes no part; the rows are the region's places.
TEST_F(NameFinds, PlacesOfARegion) {
    const std::vector<unsigned> both{0, 1};
    Find regions(both);
    ASSERT_EQ(regions.first(0x400E, "", 0), 0);
    std::int32_t moved = 1;
    auto region_name = [&] {
        const mdb_find_res &r = regions.row[1];
        mdb_mdr_s28 rec{};
        if (r.map_key == 0 || mdb_mdr_rd_s28_rec(&idx_[1], &rec, utl_le_u32(r.data + 3)) != 0)
            return std::string();
        return record_name(1, 23, rec.region);
    };
    while (region_name() != "PENNSYLVANIA" && moved == 1)
        ASSERT_EQ(regions.step(1, &moved), 0);
    ASSERT_EQ(region_name(), "PENNSYLVANIA");
    EXPECT_EQ(regions.row[1].type, 0x16);
    const std::uint32_t entry = utl_le_u32(regions.row[1].data + 3);

    std::vector<std::string> want;
    std::uint32_t first = 0, last = 0;
    ASSERT_EQ(mdb_find_b_region_range(&idx_[1], entry, &first, &last), 0);
    for (std::uint32_t p = first; p <= last; ++p) {
        std::uint32_t rec = 0;
        ASSERT_EQ(mdb_mdr_rd_s27_rec(&idx_[1], p, &rec), 0);
        want.push_back(record_name(1, 5, rec));
    }
    std::sort(want.begin(), want.end(),
              [&](const std::string &a, const std::string &b) { return icu_.compare(a, b) < 0; });
    want.erase(std::unique(want.begin(), want.end()), want.end());
    ASSERT_FALSE(want.empty());

    Find f(both);
    f.block();
    mdb_find_res scopes[2] = {};
    scopes[1] = regions.row[1];
    mdb_find_req03 req{&f.list, 0, "", scopes, nullptr, 0};
    ASSERT_EQ(mdb_find_start(0x4003 | MDB_FIND_IDS, &f.blk, &req, f.row.data()), 0);
    std::vector<std::string> got{row_name(f, both, 5)};
    while (f.step(1, &moved) == 0 && moved == 1) {
        EXPECT_EQ(f.row[0].map_key, 0u) << "Monaco's index is out of a scoped find";
        got.push_back(row_name(f, both, 5));
    }
    EXPECT_EQ(got, want);

    // Harrisburg's region given to Monaco's index: no scope of that index, which takes no part.
    Find monaco({0});
    monaco.block();
    mdb_find_req03 other{&monaco.list, 0, "", &regions.row[1], nullptr, 0};
    ASSERT_EQ(mdb_find_start(0x4003 | MDB_FIND_IDS, &monaco.blk, &other, monaco.row.data()), 0);
    EXPECT_EQ(monaco.row[0].map_key, 0u);
}

// Points of the restaurant type by name (category 2): every restaurant of the index in ICU's
// order, each a row of its own.
TEST_F(NameFinds, RestaurantsByName) {
    const std::vector<unsigned> monaco{0};
    const std::uint8_t category = mdb_obj_type_cat(0x2A, 2);
    std::vector<std::string> want;
    for (std::uint32_t m = 1; m <= idx_[0].sect[11].count; ++m) {
        std::uint8_t group = 0, subgroup = 0;
        std::uint32_t s10 = 0;
        if (mdb_mdr_s9_find(&idx_[0], m, &group, &subgroup, &s10) == 0 && group == category)
            want.push_back(record_name(0, 11, m));
    }
    std::stable_sort(want.begin(), want.end(), [&](const std::string &a, const std::string &b) {
        return icu_.compare(a, b) < 0;
    });
    ASSERT_GT(want.size(), 5u);
    Find f(monaco);
    f.block();
    const std::uint16_t types[] = {0x2A};
    mdb_find_type_req req{&f.list, 0, "", 1, types, nullptr, 0};
    ASSERT_EQ(mdb_find_start(0x400C | MDB_FIND_IDS, &f.blk, &req, f.row.data()), 0);
    EXPECT_EQ(f.row[0].type, 0x14);
    std::vector<std::string> got{row_name(f, monaco, 11)};
    // The progress word counts through the type's own list: from its start to near its end.
    std::vector<std::uint16_t> progress{static_cast<std::uint16_t>(f.list.set.slot[11])};
    std::int32_t moved = 1;
    while (f.step(1, &moved) == 0 && moved == 1) {
        got.push_back(row_name(f, monaco, 11));
        progress.push_back(static_cast<std::uint16_t>(f.list.set.slot[11]));
    }
    EXPECT_EQ(got, want);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(progress.front(), 0);
    // The last of n entries stands at n - 1 of n + 1.
    const double n = static_cast<double>(want.size());
    EXPECT_EQ(progress.back(), std::lround(16384.0 * (n - 1) / (n + 1)));
}

// A damaged index (its place records read past its end) is left out of the rows; the other
// index goes on, first find and steps.
TEST_F(NameFinds, ADamagedIndexLeavesTheOtherGoingOn) {
    const std::vector<std::string> want = oracle(5, {1});
    idx_[0].sect[5].offset = 0x7FFFFFF0;
    mdb_find_list list{};
    mdb_find_hdl_init(&list.set);
    mdb_find_res row[2] = {};
    mdb_find_req03 req{&list, 0, "", nullptr, nullptr, 0};
    ASSERT_EQ(mdb_find_x03(&req, row, &env_), 0);
    std::vector<std::string> got;
    for (std::int32_t moved = 1; moved == 1;) {
        EXPECT_EQ(row[0].map_key, 0u);
        got.push_back(row[1].map_key ? record_name(1, 5, utl_le_u32(row[1].data + 3)) : "");
        std::uint32_t m = 0;
        mdb_find_step_req step{&list.set.anchor, 1, &m};
        ASSERT_EQ(mdb_find_xin_t04(&step, row, &env_), 0);
        moved = static_cast<std::int32_t>(m);
    }
    EXPECT_EQ(got, want);
    mdb_find_hdl_free(&list.set);
}

// A request without a handle set's magic is refused and nothing is left.
TEST_F(NameFinds, RequestsWithoutAHandleSetFail) {
    Find f({0});
    mdb_find_hdl_free(&f.list.set);
    EXPECT_EQ(f.first(0x4003, "A", 0), 1);
    EXPECT_EQ(f.list.set.slot[2], 0u);
}

// The post-load pass stores each product's list of regions with their names: the index's
// distinct region names in ICU's order.
TEST_F(NameFinds, PostLoadPassStoresTheRegionLists) {
    for (unsigned e = 0; e < 2; ++e) {
        SCOPED_TRACE(e);
        std::vector<std::string> want;
        for (std::uint32_t n = 1; n <= idx_[e].sect[28].count; ++n) {
            mdb_mdr_s28 r{};
            ASSERT_EQ(mdb_mdr_rd_s28_rec(&idx_[e], &r, n), 0);
            want.push_back(record_name(e, 23, r.region));
        }
        std::sort(want.begin(), want.end(), [&](const std::string &a, const std::string &b) {
            return icu_.compare(a, b) < 0;
        });
        want.erase(std::unique(want.begin(), want.end()), want.end());
        ASSERT_FALSE(want.empty());
        mdb_obj_key product;
        mdb_map_get_info(static_cast<mdb_map_id>(0x8000 + e), &product);
        std::uint8_t kind = 0;
        std::uint16_t count = 0;
        std::vector<mdb_find_res> keys(want.size() + 4);
        ASSERT_EQ(
            mdb_nlst_get(&product, &kind, &count, keys.data(), static_cast<unsigned>(keys.size())),
            0);
        EXPECT_EQ(kind, 1);
        std::vector<std::string> got;
        for (unsigned k = 0; k < count && k < keys.size(); ++k) {
            EXPECT_EQ(keys[k].type, 0x16);
            char name[51] = {};
            EXPECT_EQ(mdb_nlst_name(&product, &keys[k], name, sizeof name), 0);
            got.push_back(name);
        }
        EXPECT_EQ(got, want);
    }
}

// The street list of one map through code 0xf and its steps: the map's own road-name list, first
// and last reporting 1 and -1, a step beyond the end stopping on the last name.
TEST_F(NameFinds, OneMapStreetsFollowTheRoadNameList) {
    unsigned maps = 0;
    for (mdb_map_id id = mdb_map_next(MDB_NO_MAP, 3); id != MDB_NO_MAP; id = mdb_map_next(id, 3)) {
        if (mdb_map_is_idx(id) || mdb_map_open(ctx_.get(), id) != 0)
            continue;
        if (ctx_->net.sorted_count == 0) {
            mdb_map_close(ctx_.get());
            continue;
        }
        SCOPED_TRACE(id);
        // The oracle: the list walked directly.
        std::vector<std::uint32_t> want;
        char text[151] = {};
        mdb_lfind_road_win w{};
        w.head.text = text;
        w.head.len = 1;
        ASSERT_EQ(mdb_lfind_road_open(ctx_.get(), "", &w), 0);
        do
            want.push_back(w.cursor);
        while (mdb_lfind_road_next(ctx_.get(), &w) == 0);
        mdb_map_close(ctx_.get());

        mdb_find_list list{};
        mdb_find_blk blk{};
        mdb_map_get_info(id, &blk.scope);
        mdb_find_req0f req{&list, 0, "", nullptr, nullptr, 0, 0};
        mdb_find_res res{};
        ASSERT_EQ(mdb_find_start(0xF, &blk, &req, &res), 0);
        EXPECT_EQ(res.type, 0x17);
        std::vector<std::uint32_t> got{list.win.pos + 1u};
        auto step = [&](std::int32_t s) {
            std::uint32_t moved = 0xDEAD;
            mdb_find_step_req st{&list.set.anchor, s, &moved};
            mdb_find_blk b{};
            EXPECT_EQ(mdb_find_start(0, &b, &st, &res), 0);
            return static_cast<std::int32_t>(moved);
        };
        while (step(1) == 1)
            got.push_back(static_cast<std::uint32_t>(list.win.pos) + 1);
        EXPECT_EQ(got, want);
        EXPECT_EQ(step(5), 0) << "at the end";
        EXPECT_EQ(step(MDB_STEP_FIRST), 1);
        EXPECT_EQ(list.win.pos + 1u, want.front());
        EXPECT_EQ(step(-1), 0);
        EXPECT_EQ(step(MDB_STEP_LAST), -1);
        EXPECT_EQ(list.win.pos + 1u, want.back());
        if (want.size() > 4) {
            EXPECT_EQ(step(-3), -3);
            EXPECT_EQ(step(5), 3) << "+5 with 3 ahead";
        }
        // The refusal flag: nothing searched.
        mdb_find_req0f refused{&list, 0, "A", nullptr, nullptr, 1, 1};
        EXPECT_EQ(mdb_find_start(0xF, &blk, &refused, &res), 1);
        EXPECT_EQ(res.map_key, 0u);
        ++maps;
    }
    EXPECT_GT(maps, 0u);
}

} // namespace
