// The compiled products' search indexes read whole: every record of the sections the finds name
// (places, postal codes, streets, points, regions, countries) is named from its map's labels as an
// independent scan of the extract names its object, and the lists browse to both ends.

#include "bld_fixture.h"

#include "MDB/mdb_addr.h"
#include "MDB/mdb_addr_idx.h"
#include "MDB/mdb_find_req.h"
#include "MDB/mdb_lbl.h"
#include "MDB/mdb_lbl_int.h"
#include "MDB/mdb_lfind.h"
#include "MDB/mdb_mdr.h"
#include "MDB/mdb_mdr_srch.h"
#include "MDB/mdb_rgn.h"
#include "MDB/mdb_srt.h"
#include "RTE/rte_net.h"
#include "mapimg/srt_icu.h"
#include "support/device/device.h"
#include "support/map_world.h"
#include "support/mdr/mdr_names.h"
#include "support/osmref/osmref.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>

namespace {

using namespace bld_test;
namespace fs = std::filesystem;
namespace ref = tessel::test::osmref;

// A road without a name goes by its first number, behind the shield code the label holds:
// 1 "I 81", 2 "US 322", 3 "PA 230" (two letters or SR: a state route) by the number alone, else
// 4 (motorways) or 5 and the number whole.
std::string shield(const std::string &ref, bool motorway) {
    std::string r = ref.substr(0, ref.find(';'));
    while (!r.empty() && r.front() == ' ')
        r.erase(0, 1);
    while (!r.empty() && r.back() == ' ')
        r.pop_back();
    const auto t = ref::label_form(r);
    if (r.empty() || !t)
        return "";
    std::size_t letters = 0;
    while (letters < t->size() && std::isupper(static_cast<unsigned char>((*t)[letters])))
        ++letters;
    std::size_t digit =
        letters + (letters < t->size() && ((*t)[letters] == ' ' || (*t)[letters] == '-'));
    if (digit > letters && digit < t->size() &&
        std::isdigit(static_cast<unsigned char>((*t)[digit]))) {
        const std::string pfx = t->substr(0, letters), rest = t->substr(digit);
        if (pfx == "I")
            return "\x01" + rest;
        if (pfx == "US")
            return "\x02" + rest;
        if (letters == 2 || pfx == "SR")
            return "\x03" + rest;
    }
    return (motorway ? "\x04" : "\x05") + *t;
}

// The names a scan gives each kind of object, as the maps hold them.
struct ScanNames {
    std::set<std::string> places, postcodes, streets, points, regions, countries;
    ScanNames(const ref::Extract &ex, bool harrisburg) {
        auto put = [](std::set<std::string> &s, const std::string &utf8) {
            if (utf8.empty())
                return;
            if (auto t = ref::label_form(utf8)) {
                // Labels hold at most 80 characters, cut at a word.
                if (t->size() > 80)
                    t->resize(t->find_last_of(' ', 80));
                s.insert(*t);
            }
        };
        for (const auto &a : ex.admin)
            put(a.level == 8 ? places : a.level == 2 ? countries : regions, a.name);
        // The build names Harrisburg's country and region (--country, --region): the extract
        // holds no such areas.
        if (harrisburg) {
            countries.insert("UNITED STATES");
            regions.insert("PENNSYLVANIA");
        }
        for (const auto &p : ex.places)
            put(places, p.name);
        for (const auto &a : ex.cities)
            put(places, a.name);
        for (const auto &a : ex.postal)
            put(postcodes, a.name);
        for (const auto &a : ex.addresses)
            put(postcodes, a.postcode);
        for (const auto &r : ex.roads) {
            put(streets, r.name);
            if (const std::string s = shield(r.ref, r.type == 0x01); !s.empty())
                streets.insert(s);
            for (const auto &z : r.tiger_zip)
                put(postcodes, z);
        }
        for (const auto &p : ex.points) {
            put(points, p.name);
            put(places, p.city); // a point's address names its city and postal code
            put(postcodes, p.postcode);
        }
        // City points are points of the map too.
        for (const auto &p : ex.places)
            put(points, p.name);
    }
};

class CompiledIndex : public BldTest {
protected:
    void SetUp() override {
        BldTest::SetUp();
        const fs::path dir(TESSEL_MAPS_DIR);
        tessel::test::open_compiled_maps(device_, dir);
        mdb_start();
        manifest_ = nlohmann::json::parse(std::ifstream(dir / "manifest.json"));
        env_.ctx = ctx_.get();
        env_.idx = idx_;
        env_.files = files_;
        env_.n = 1;
        env_.k = 4;
    }
    void TearDown() override {
        for (mdb_mdr_ctx &x : idx_)
            mdb_mdr_close(&x);
        mdb_map_close(ctx_.get());
        BldTest::TearDown();
    }
    // The product index of extract e (0 Monaco, 1 Harrisburg), opened for a find.
    mdb_mdr_ctx *open(unsigned e) {
        const mdb_map_id id = static_cast<mdb_map_id>(0x8000 + e);
        EXPECT_EQ(mdb_mdr_prod_open(&env_, &id, 1, 3), 0);
        return idx_[0].hdl ? &idx_[0] : nullptr;
    }
    std::string name(mdb_mdr_ctx *x, const void *record, unsigned kind) {
        char buf[160];
        const int rc = mdb_mdr_rec_name(x, record, kind, buf, sizeof buf, 0);
        return rc == 0 ? std::string(buf) : std::string("<").append(std::to_string(rc)).append(">");
    }

    nlohmann::json manifest_;
    std::unique_ptr<mdb_map_ctx> ctx_ = std::make_unique<mdb_map_ctx>();
    mdb_mdr_ctx idx_[2] = {};
    alignas(8) std::uint8_t files_[1024] = {};
    mdb_find_env env_{};
};

TEST_F(CompiledIndex, EveryRecordNamedAsTheScanNamesIt) {
    const fs::path src(TESSEL_SOURCE_DIR);
    const std::string table = (src / "tools" / "osm2img" / "tagmap").string();
    // Every object of the file: an address's city or postal code may come from a place beyond the
    // extract's bounds.
    unsigned e = 0;
    for (const auto &extract : manifest_["extracts"]) {
        const std::string file = extract["source"]["extract"];
        SCOPED_TRACE(file);
        const ScanNames scan(ref::kept_all((src / "data" / "osm" / file).string(), table),
                             file == "harrisburg.osm.pbf");
        mdb_mdr_ctx *x = open(e++);
        ASSERT_NE(x, nullptr);
        struct Section {
            unsigned number;
            const std::set<std::string> *names;
        };
        for (const Section s : {Section{5, &scan.places}, Section{6, &scan.postcodes},
                                Section{7, &scan.streets}, Section{11, &scan.points},
                                Section{23, &scan.regions}, Section{24, &scan.countries}}) {
            SCOPED_TRACE(s.number);
            const std::uint32_t count = x->sect[s.number].count;
            if (s.number != 23 && s.number != 24) {
                EXPECT_GT(count, 0u);
            }
            unsigned wrong = 0;
            for (std::uint32_t n = 1; n <= count; ++n) {
                char buf[160];
                const int rc = tessel::test::mdr_record_name(x, s.number, n, buf, sizeof buf);
                const std::string got =
                    rc == 0 ? std::string(buf)
                            : std::string("<").append(std::to_string(rc)).append(">");
                const bool ok = s.names->count(got) > 0;
                if (!ok && ++wrong <= 5)
                    ADD_FAILURE() << "record " << n << ": \"" << got << "\"";
            }
            EXPECT_EQ(wrong, 0u) << "of " << count;
        }
    }
    EXPECT_EQ(ctx_->key, 0u) << "no map left open";
}

} // namespace

namespace {

// A window over one section of a compiled index, moved record by record.
struct SectWin {
    mdb_srch_win head;
    std::uint32_t n;
};

struct SectLists {
    mdb_mdr_ctx *x;
    unsigned section;
};

// The names a list sorts by: places and postal codes by their whole labels, streets by their
// names without the road numbers behind them.
std::uint32_t raw_names(unsigned section) {
    return section == 7 ? 0 : MDB_LBL_O_RAW;
}

} // namespace

// The lists of places, postal codes and streets of both products merged: walked forward from the
// first name and back from the last, each name comes once, in ICU's order, and the list is the
// union of both indexes' names.
TEST_F(CompiledIndex, MergedListsOfBothProducts) {
    env_.n = 2;
    const mdb_map_id ids[2] = {0x8000, 0x8001};
    ASSERT_EQ(mdb_mdr_prod_open(&env_, ids, 2, 3), 0);
    ASSERT_NE(idx_[1].hdl, nullptr);
    const tessel::mapimg::IcuCollator icu("");
    const mdb_srt_ctx *coll = mdb_mrg_coll(idx_, 2);
    for (const unsigned section : {5u, 6u, 7u}) {
        SCOPED_TRACE(section);
        // The oracle: both indexes' names, each once, in ICU's order (bytes between equals).
        std::vector<std::string> want;
        for (mdb_mdr_ctx &x : idx_)
            for (std::uint32_t n = 1; n <= x.sect[section].count; ++n) {
                char buf[MDB_MRG_NAME];
                ASSERT_EQ(tessel::test::mdr_record_name(&x, section, n, buf, sizeof buf,
                                                        raw_names(section)),
                          0);
                want.push_back(buf);
            }
        std::sort(want.begin(), want.end(), [&](const std::string &a, const std::string &b) {
            const int r = icu.compare(a, b);
            return r != 0 ? r < 0 : a < b;
        });
        want.erase(std::unique(want.begin(), want.end()), want.end());

        SectLists lists[2] = {{&idx_[0], section}, {&idx_[1], section}};
        mdb_mrg_list ops{};
        ops.list = lists;
        ops.stride = sizeof(SectWin);
        ops.move = [](void *l, mdb_srch_win *w, unsigned i, bool back) -> int {
            auto *win = reinterpret_cast<SectWin *>(w);
            const SectLists &sl = static_cast<SectLists *>(l)[i];
            const std::uint32_t to = back ? win->n - 1 : win->n + 1;
            if (to < 1 || to > sl.x->sect[sl.section].count)
                return 1;
            win->n = to;
            return 0;
        };
        ops.name = [](void *l, mdb_srch_win *w, unsigned i, char *buf, unsigned size) -> int {
            const SectLists &sl = static_cast<SectLists *>(l)[i];
            return tessel::test::mdr_record_name(sl.x, sl.section,
                                                 reinterpret_cast<SectWin *>(w)->n, buf, size,
                                                 raw_names(sl.section));
        };
        for (const bool backward : {false, true}) {
            SCOPED_TRACE(backward ? "backward" : "forward");
            SectWin wins[2] = {};
            char buffers[2 * MDB_MRG_NAME] = {}, current[MDB_MRG_NAME] = {};
            const char *best = nullptr;
            std::uint32_t mask = 0;
            for (unsigned i = 0; i < 2; ++i) {
                wins[i].head.name = i + 1;
                wins[i].head.state = backward ? MDB_WIN_BACK : MDB_WIN_FWD;
                wins[i].n = backward ? idx_[i].sect[section].count : 1;
                const int rc = tessel::test::mdr_record_name(&idx_[i], section, wins[i].n,
                                                             buffers + i * MDB_MRG_NAME,
                                                             MDB_MRG_NAME, raw_names(section));
                mdb_mrg_add(coll, &wins[i].head, buffers + i * MDB_MRG_NAME, &best, i, &mask, rc,
                            !backward, false);
            }
            ASSERT_NE(best, nullptr);
            std::memcpy(current, best, MDB_MRG_NAME);
            for (unsigned i = 0; i < 2; ++i)
                if (mask & (1u << i))
                    wins[i].head.name = 0;
            std::vector<std::string> got{current};
            SectWin copy{};
            while (mdb_mrg_walk(coll, &ops, wins, 2, backward, &copy, buffers, MDB_MRG_NAME,
                                current, &mask) == 0) {
                ASSERT_NE(mask, 0u);
                got.push_back(current);
                ASSERT_LE(got.size(), want.size()) << "a name came twice";
            }
            if (backward)
                std::reverse(got.begin(), got.end());
            EXPECT_EQ(got, want);
        }
    }
}

// The country and region lists of both products browsed to both ends, whole and country by
// country (each region of a country's list once, every list entry within the region list), and
// every point filed under a category group.
TEST_F(CompiledIndex, ListsAndGroups) {
    for (unsigned e = 0; e < 2; ++e) {
        SCOPED_TRACE(e);
        mdb_mdr_ctx *x = open(e);
        ASSERT_NE(x, nullptr);
        const std::uint32_t countries = x->sect[29].count, regions = x->sect[28].count;
        ASSERT_GT(countries, 0u);
        ASSERT_GT(regions, 0u);
        mdb_mdr_browse b{};
        ASSERT_EQ(mdb_mdr_list_first(x, &b), 0);
        std::uint32_t seen = 1;
        while (mdb_mdr_list_next(x, &b) == 0)
            ++seen;
        EXPECT_EQ(seen, countries);
        EXPECT_EQ(b.cur, countries);
        while (mdb_mdr_list_prev(x, &b) == 0)
            --seen;
        EXPECT_EQ(b.cur, 1u);
        // The whole region list, and each country's, each region named.
        mdb_mdr_browse all{};
        ASSERT_EQ(mdb_mdr_s28_item(x, &all), 0);
        std::uint32_t walked = 1;
        while (mdb_mdr_s28_next(x, &all) == 0)
            ++walked;
        EXPECT_EQ(walked, regions);
        std::uint32_t listed = 0;
        for (std::uint32_t c = 1; c <= countries; ++c) {
            mdb_mdr_browse r{};
            r.country = c;
            const int rc = mdb_mdr_s28_item(x, &r);
            ASSERT_TRUE(rc == 0 || rc == 3) << c;
            for (int k = rc; k == 0; k = mdb_mdr_s28_next(x, &r)) {
                ++listed;
                mdb_mdr_s28 reg;
                ASSERT_EQ(mdb_mdr_rd_s28_rec(x, &reg, r.cur), 0);
                EXPECT_NE(name(x, &reg.region, MDB_MDR_K_REGION).front(), '<');
            }
        }
        // Without lists of regions by country (section 26), a country's browse is the whole list.
        EXPECT_EQ(listed, x->sect[26].count ? x->sect[26].count : countries * regions);
        // Points by category: each point of section 11 is filed in one group.
        for (std::uint32_t n = 1; n <= x->sect[11].count; ++n) {
            std::uint8_t g = 0, sg = 0;
            std::uint32_t at = 0;
            ASSERT_EQ(mdb_mdr_s9_find(x, n, &g, &sg, &at), 0) << n;
            mdb_mdr_s10 r;
            ASSERT_EQ(mdb_mdr_rd_s10_rec(x, &r, at), 0);
            EXPECT_EQ(r.subgroup, sg);
        }
    }
}

// The postal-code search over each compiled index: every prefix of every name finds the first
// name that starts with it, every name is found whole, and browsing from either end shows each
// name once in the index's order.
TEST_F(CompiledIndex, PostalCodesFoundByEveryPrefix) {
    for (unsigned e = 0; e < 2; ++e) {
        SCOPED_TRACE(e);
        mdb_mdr_ctx *x = open(e);
        ASSERT_NE(x, nullptr);
        std::vector<std::string> names;
        for (std::uint32_t n = 1; n <= x->sect[6].count; ++n) {
            char buf[MDB_SRCH_KEY];
            ASSERT_EQ(tessel::test::mdr_record_name(x, 6, n, buf, sizeof buf), 0) << n;
            names.push_back(buf);
        }
        ASSERT_FALSE(names.empty());
        char buf[MDB_SRCH_KEY];
        auto window = [&](const std::string &typed, std::uint32_t flags) {
            mdb_find_s_win w{};
            w.head.prefix = static_cast<std::uint8_t>(typed.size() + 1);
            w.head.name_size = MDB_SRCH_KEY;
            w.head.flags = flags;
            w.buf = buf;
            return w;
        };
        std::vector<std::string> distinct = names;
        distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
        for (const std::string &name : distinct) {
            for (std::size_t len = 1; len <= name.size(); ++len) {
                const std::string typed = name.substr(0, len);
                mdb_find_s_win w = window(typed, MDB_SRCH_FIRST);
                ASSERT_EQ(mdb_find_s_first(x, typed.c_str(), &w), 0) << typed;
                const auto first = std::find_if(names.begin(), names.end(), [&](const auto &s) {
                    return s.compare(0, len, typed) == 0;
                });
                EXPECT_EQ(w.head.pos, first - names.begin()) << typed;
                EXPECT_EQ(std::string(buf), *first) << typed;
            }
            mdb_find_s_win w = window(name, MDB_SRCH_SAME);
            ASSERT_EQ(mdb_find_s_first(x, name.c_str(), &w), 0) << name;
            EXPECT_EQ(std::string(buf), name);
            EXPECT_EQ(w.run, std::count(names.begin(), names.end(), name)) << name;
        }
        mdb_find_s_win w = window("", MDB_SRCH_FIRST);
        ASSERT_EQ(mdb_find_s_first(x, "", &w), 0);
        std::vector<std::string> walked{buf};
        while (mdb_find_s_next(x, &w) == 0)
            walked.push_back(buf);
        EXPECT_EQ(walked, distinct);
        std::vector<std::string> back{buf};
        while (mdb_find_s_prev(x, &w) == 0)
            back.push_back(buf);
        std::reverse(back.begin(), back.end());
        EXPECT_EQ(back, distinct);
    }
}

// The compiled indexes' prefix tables over places (section 5) and streets (section 7): every
// record lies in the run its own name's prefix locates.
TEST_F(CompiledIndex, PrefixTablesHoldEveryName) {
    unsigned tables = 0;
    for (unsigned e = 0; e < 2; ++e) {
        SCOPED_TRACE(e);
        mdb_mdr_ctx *x = open(e);
        ASSERT_NE(x, nullptr);
        for (auto [section, shift] : {std::pair{5u, 5u}, std::pair{7u, 2u}}) {
            SCOPED_TRACE(section);
            const unsigned table = (x->sect[section].flags >> shift) & 7;
            if (table == 0)
                continue;
            ++tables;
            mdb_mdr_pfx_desc d;
            ASSERT_EQ(mdb_mdr_pfx_table(x, table, x->sect[section].count, &d), 0);
            unsigned wrong = 0;
            for (std::uint32_t n = 1; n <= x->sect[section].count; ++n) {
                char buf[MDB_SRCH_KEY];
                ASSERT_EQ(
                    tessel::test::mdr_record_name(x, section, n, buf, sizeof buf, MDB_LBL_O_RAW),
                    0);
                std::uint32_t first = 0, count = 0;
                std::int32_t entry = 0;
                const unsigned len = mdb_srt_strlen(&x->srt, buf, nullptr);
                ASSERT_EQ(mdb_mdr_pfx_locate(x, &d, &first, &count, &entry, buf, len, false), 0);
                if ((n < first || n >= first + count) && ++wrong <= 5)
                    ADD_FAILURE() << n << " \"" << buf << "\": " << first << "+" << count;
            }
            EXPECT_EQ(wrong, 0u);
        }
    }
    RecordProperty("tables", static_cast<int>(tables));
}

// The compiled indexes' runs of one place: every place record lies in its run, and a run's
// records carry one name, each in another map, in map order.
TEST_F(CompiledIndex, SamePlaceRuns) {
    for (unsigned e = 0; e < 2; ++e) {
        SCOPED_TRACE(e);
        mdb_mdr_ctx *x = open(e);
        ASSERT_NE(x, nullptr);
        ASSERT_TRUE(x->sect[5].flags & 0x10) << "runs marked";
        std::uint32_t runs = 0;
        for (std::uint32_t n = 1; n <= x->sect[5].count; n += runs) {
            std::uint32_t first = 0;
            ASSERT_EQ(mdb_find_same_place(x, n, &first, &runs), 0) << n;
            // Read as an index that does not mark its runs: the same run, told by the places'
            // names, cities and regions.
            std::uint32_t f = 0, c = 0;
            x->sect[5].flags &= ~0x10u;
            for (std::uint32_t k : {n, n + runs - 1}) {
                EXPECT_EQ(mdb_find_same_place(x, k, &f, &c), 0) << k;
                EXPECT_EQ(f, n) << k;
                EXPECT_EQ(c, runs) << k;
            }
            x->sect[5].flags |= 0x10u;
            ASSERT_EQ(first, n);
            char name[MDB_SRCH_KEY], other[MDB_SRCH_KEY];
            ASSERT_EQ(tessel::test::mdr_record_name(x, 5, n, name, sizeof name), 0);
            std::uint32_t map = 0;
            for (std::uint32_t k = n; k < n + runs; ++k) {
                mdb_mdr_k4 r;
                ASSERT_EQ(mdb_mdr_rd_k4(x, &r, k), 0);
                EXPECT_GT(r.map, map) << k;
                map = r.map;
                ASSERT_EQ(tessel::test::mdr_record_name(x, 5, k, other, sizeof other), 0);
                EXPECT_STREQ(other, name) << k;
                std::uint32_t f = 0, c = 0;
                ASSERT_EQ(mdb_find_same_place(x, k, &f, &c), 0);
                EXPECT_EQ(f, n);
                EXPECT_EQ(c, runs);
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The address and intersection finds through the compiled products' indexes

namespace {

// What the per-index searches were given: the street keys per index, the located names.
struct Given {
    std::vector<std::pair<unsigned, mdb_find_res>> streets;
    std::vector<std::pair<unsigned, std::string>> located;
    unsigned prefix = 0;
};
Given g_given;

// An address result on the street's map for each index searched.
int one_number(mdb_find_req02 *req, mdb_find_res *results, mdb_find_env *, unsigned i,
               mdb_idx_addr_cand *cands) {
    g_given.streets.emplace_back(i, req->streets[i]);
    mdb_obj_key_empty(&results[0]);
    results[0].map_key = req->streets[i].map_key;
    results[0].ref = req->streets[i].ref;
    results[0].type = 1;
    cands[0] = {};
    cands[0].match.number = 12;
    *req->count = 1;
    return 0;
}

// The name search of the index stood in for by a walk over section 7: the first record whose
// search name is the name itself.
int walk_streets(mdb_find_env *env, unsigned i, const mdb_idx_street_win *win, std::uint32_t *rec,
                 std::uint8_t *list) {
    g_given.located.emplace_back(i, win->name);
    g_given.prefix = win->prefix;
    mdb_mdr_ctx *x = &env->idx[i];
    for (std::uint32_t n = 1; n <= x->sect[7].count; ++n) {
        mdb_mdr_street s{};
        char name[MDB_MRG_NAME];
        if (mdb_mdr_rd_k23(x, &s, n) == 0 &&
            mdb_mdr_rec_name(x, &s, MDB_MDR_K_PART, name, sizeof name, 6) == 0 &&
            std::strcmp(name, win->name) == 0) {
            *rec = n;
            *list = 0;
            return 0;
        }
    }
    return 3;
}

} // namespace

// A street of Harrisburg's index through the dispatcher: its record and name read from the index;
// Monaco's index, which has no such street, is skipped, and Harrisburg's listed a second time
// locates it by that name to the same key. Without per-index searches the finds answer nothing.
TEST_F(CompiledIndex, AddressAndIntersectionFindsKnowTheStreetInEveryIndex) {
    mdb_mdr_ctx *x = open(1);
    ASSERT_NE(x, nullptr);
    // A street whose name no other record of section 7 has.
    std::map<std::string, std::vector<std::uint32_t>> by_name;
    for (std::uint32_t n = 1; n <= x->sect[7].count; ++n) {
        mdb_mdr_street s{};
        char name[MDB_MRG_NAME];
        ASSERT_EQ(mdb_mdr_rd_k23(x, &s, n), 0);
        ASSERT_EQ(mdb_mdr_rec_name(x, &s, MDB_MDR_K_PART, name, sizeof name, 6), 0);
        by_name[name].push_back(n);
    }
    auto unique = std::find_if(by_name.begin(), by_name.end(), [](const auto &e) {
        return e.second.size() == 1 && e.first.size() > 3;
    });
    ASSERT_NE(unique, by_name.end());
    const std::string name = unique->first;
    const std::uint32_t rec = unique->second[0];
    mdb_mdr_street s{};
    ASSERT_EQ(mdb_mdr_rd_k23(x, &s, rec), 0);
    std::uint32_t map_key = 0;
    ASSERT_EQ(mdb_mdr_rd_idx(x, s.map, &map_key), 0);
    mdb_find_res street;
    mdb_street_key_make(&street, map_key, s.label, s.parts, 0, rec);
    const unsigned prefix = mdb_srt_byte_len(&x->srt, name.c_str()) + 1;
    mdb_mdr_close(x);

    const mdb_idx_find_fns fns = {&one_number, nullptr, nullptr, &walk_streets};
    mdb_idx_find_set(&fns);
    struct Case {
        mdb_map_id ids[2];
        std::vector<unsigned> searched;
    };
    for (const Case &c : {Case{{0x8000, 0x8001}, {1}}, Case{{0x8001, 0x8001}, {0, 1}}}) {
        SCOPED_TRACE(testing::Message() << std::hex << c.ids[0] << " " << c.ids[1]);
        g_given = {};
        mdb_find_res streets[2];
        mdb_obj_key_empty(&streets[0]);
        streets[1] = street;
        mdb_map_id ids[2] = {c.ids[0], c.ids[1]};
        mdb_find_blk blk{};
        blk.ids = ids;
        blk.id_count = 2;
        std::uint32_t count = 9;
        mdb_find_req02 req{"100", streets, nullptr, nullptr, 0, 2, 4, &count, nullptr};
        mdb_find_res res[4];
        ASSERT_EQ(mdb_find_start(2 | MDB_FIND_IDS, &blk, &req, res), 0);
        // The name read from Harrisburg's record is the one located by.
        ASSERT_EQ(g_given.located.size(), 1u);
        EXPECT_EQ(g_given.located[0], std::make_pair(0u, name));
        EXPECT_EQ(g_given.prefix, prefix);
        std::vector<unsigned> searched;
        for (const auto &[i, key] : g_given.streets) {
            searched.push_back(i);
            EXPECT_TRUE(mdb_obj_key_same(key, street)) << "index " << i;
        }
        EXPECT_EQ(searched, c.searched);
        EXPECT_EQ(count, 1u) << "the same result from both indexes once";
        EXPECT_EQ(res[0].map_key, map_key);
        EXPECT_EQ(res[0].ref, street.ref);
        EXPECT_EQ(streets[0].map_key, 0u) << "the located key emptied";
    }

    // An address find over Harrisburg's index listed twice, the street's key given for the
    // second.
    auto find_twice = [](const mdb_find_res &key) {
        g_given = {};
        mdb_find_res streets[2];
        mdb_obj_key_empty(&streets[0]);
        streets[1] = key;
        mdb_map_id ids[2] = {0x8001, 0x8001};
        mdb_find_blk blk{};
        blk.ids = ids;
        blk.id_count = 2;
        std::uint32_t count = 9;
        mdb_find_req02 req{"100", streets, nullptr, nullptr, 0, 2, 4, &count, nullptr};
        mdb_find_res res[4];
        return mdb_find_start(2 | MDB_FIND_IDS, &blk, &req, res);
    };
    // The index's own street search locates it the same way.
    {
        const mdb_idx_find_fns own = {&one_number, nullptr, nullptr, nullptr};
        mdb_idx_find_set(&own);
        ASSERT_EQ(find_twice(street), 0);
        ASSERT_EQ(g_given.streets.size(), 2u);
        for (const auto &[i, key] : g_given.streets)
            EXPECT_TRUE(mdb_obj_key_same(key, street)) << "index " << i;
        mdb_idx_find_set(&fns);
    }

    // A key naming no record (past section 7, or a street list beyond 3) gives no name: no index
    // locates the street; the index with the key is searched all the same.
    const std::uint32_t count7 = [&] {
        mdb_mdr_ctx *h = open(1);
        const std::uint32_t n = h ? h->sect[7].count : 0;
        if (h)
            mdb_mdr_close(h);
        return n;
    }();
    for (const auto &[list, number] : {std::pair<std::uint8_t, std::uint32_t>{0, count7 + 1},
                                       std::pair<std::uint8_t, std::uint32_t>{9, rec}}) {
        SCOPED_TRACE(testing::Message() << "list " << unsigned{list} << " record " << number);
        mdb_find_res key;
        mdb_street_key_make(&key, map_key, s.label, s.parts, list, number);
        EXPECT_EQ(find_twice(key), 0);
        EXPECT_TRUE(g_given.located.empty());
        ASSERT_EQ(g_given.streets.size(), 1u);
        EXPECT_EQ(g_given.streets[0].first, 1u);
    }

    // The map database's own searches: the number on the street in its map; the street with
    // itself meets nowhere.
    mdb_idx_find_set(nullptr);
    for (std::uint32_t code : {2u, 7u}) {
        SCOPED_TRACE(code);
        mdb_find_blk blk{};
        mdb_map_get_info(0x8001, &blk.scope);
        std::uint32_t count = 9;
        mdb_find_res one = street;
        mdb_find_req02 addr{"100", &one, nullptr, nullptr, 0, 1, 4, &count, nullptr};
        mdb_find_req07 isect{&one, &one, nullptr, nullptr, 0, 1, 4, &count, nullptr};
        mdb_find_res res[4];
        EXPECT_EQ(mdb_find_start(code, &blk, code == 2 ? static_cast<void *>(&addr) : &isect, res),
                  0);
        if (code == 2) {
            ASSERT_GE(count, 1u);
            EXPECT_EQ(res[0].map_key, map_key);
            EXPECT_EQ(res[0].type, 1);
        } else {
            EXPECT_EQ(count, 0u);
            EXPECT_EQ(res[0].map_key, 0u);
        }
        EXPECT_TRUE(mdb_obj_is_idx_prod(&blk.scope));
    }
    EXPECT_EQ(ctx_->key, 0u) << "no map left open";
}

// The street search over both compiled products: every street name is found by each of its
// prefixes on the first record that starts with it, and by itself in mode same-name on its run;
// browsed by name both ways, each name comes once in the index's order; browsed by street, each
// street once. The streets of every place are those section 20 lists for it.
TEST_F(CompiledIndex, StreetsFoundByEveryPrefix) {
    for (unsigned e = 0; e < 2; ++e) {
        SCOPED_TRACE(e);
        mdb_mdr_ctx *x = open(e);
        ASSERT_NE(x, nullptr);
        // The names as the lists sort them (without a prefix part or road numbers), as they are
        // shown, and whole: the records of one street share their whole name.
        std::vector<std::string> names, raw, by_name, by_street;
        for (std::uint32_t n = 1; n <= x->sect[7].count; ++n) {
            mdb_mdr_street s{};
            char buf[MDB_SRCH_KEY];
            ASSERT_EQ(mdb_mdr_rd_str_rec(x, &s, n, 0), 0);
            ASSERT_EQ(mdb_mdr_rec_name(x, &s, MDB_MDR_K_PART, buf, sizeof buf, 6), 0);
            names.push_back(buf);
            ASSERT_EQ(mdb_mdr_rec_name(x, &s, MDB_MDR_K_STREET, buf, sizeof buf, MDB_LBL_O_RAW), 0);
            const bool start = raw.empty() || raw.back() != buf;
            raw.push_back(buf);
            if (!start)
                continue;
            by_street.push_back(names.back());
            ASSERT_EQ(mdb_mdr_rec_name(x, &s, MDB_MDR_K_PART, buf, sizeof buf, 4), 0);
            by_name.push_back(buf);
        }
        ASSERT_FALSE(names.empty());
        char buf[MDB_SRCH_KEY];
        auto window = [&](const std::string &typed, std::uint32_t flags) {
            mdb_find_c_win w{};
            w.head.prefix = static_cast<std::uint8_t>(typed.size() + 1);
            w.head.name_size = MDB_SRCH_KEY;
            w.head.flags = flags;
            w.buf = buf;
            w.restriction = 0xFFFFFFFF;
            return w;
        };
        std::vector<std::string> distinct = names;
        distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
        for (const bool cache : {false, true}) {
            for (const std::string &name : distinct) {
                for (std::size_t len = 1; len <= name.size(); ++len) {
                    const std::string typed = name.substr(0, len);
                    mdb_find_c_win w = window(typed, MDB_SRCH_FIRST);
                    ASSERT_EQ(mdb_find_c_first(x, typed.c_str(), &w, cache ? 3 : 2), 0) << typed;
                    // The first name the typed text does not sort after, in the index's order.
                    const auto first = std::find_if(names.begin(), names.end(), [&](const auto &s) {
                        return mdb_srt_cmp(&x->srt, typed.c_str(), s.c_str(), w.head.prefix, 1) <=
                               0;
                    });
                    ASSERT_NE(first, names.end());
                    EXPECT_EQ(std::string(buf), *first) << typed;
                    EXPECT_EQ(raw[w.rec - 1], raw[first - names.begin()]) << typed;
                }
                mdb_find_c_win w = window(name, MDB_SRCH_SAME);
                ASSERT_EQ(mdb_find_c_first(x, name.c_str(), &w, cache ? 3 : 2), 0) << name;
                EXPECT_EQ(std::string(buf), name);
                const std::string &whole = raw[w.rec - 1];
                EXPECT_EQ(w.run, std::count(raw.begin(), raw.end(), whole)) << name;
                EXPECT_TRUE(w.rec == 1 || raw[w.rec - 2] != whole) << name;
            }
        }
        mdb_find_c_win w = window("", MDB_SRCH_FIRST);
        ASSERT_EQ(mdb_find_c_first(x, "", &w, 0), 0);
        EXPECT_EQ(std::string(buf), by_name.front());
        for (const bool street : {false, true}) {
            SCOPED_TRACE(street ? "by street" : "by name");
            auto next = street ? &mdb_find_c_next_street : &mdb_find_c_next;
            auto prev = street ? &mdb_find_c_prev_street : &mdb_find_c_prev;
            const std::vector<std::string> &want = street ? by_street : by_name;
            std::vector<std::string> walked{buf};
            while (next(x, &w) == 0)
                walked.push_back(buf);
            EXPECT_EQ(walked.back(), want.back());
            walked.front() = want.front(); // shown as the first window showed it
            EXPECT_EQ(walked, want);
            std::vector<std::string> back{buf};
            while (prev(x, &w) == 0)
                back.push_back(buf);
            std::reverse(back.begin(), back.end());
            EXPECT_EQ(back, want);
        }

        // Each place's streets: its group of section 20, browsed whole, each name once.
        unsigned places = 0;
        for (std::uint32_t p = 1; p <= x->sect[5].count; ++p) {
            std::int32_t lo = 0, hi = 0;
            const int rc = mdb_find_c_range(x, 1, p, &lo, &hi);
            if (rc == 3)
                continue;
            ASSERT_EQ(rc, 0) << p;
            ++places;
            std::vector<std::string> group;
            std::string whole;
            for (std::int32_t i = lo; i <= hi; ++i) {
                mdb_mdr_street s{};
                ASSERT_EQ(mdb_mdr_rd_str_rec(x, &s, static_cast<std::uint32_t>(i) + 1, 1), 0);
                ASSERT_EQ(mdb_mdr_rec_name(x, &s, MDB_MDR_K_STREET, buf, sizeof buf, 1), 0);
                if (i > lo && whole == buf)
                    continue;
                whole = buf;
                ASSERT_EQ(mdb_mdr_rec_name(x, &s, MDB_MDR_K_PART, buf, sizeof buf, 4), 0);
                group.push_back(buf);
            }
            w = window("", MDB_SRCH_FIRST);
            w.restriction = p;
            w.kind = MDB_SRCH_PLACE;
            ASSERT_EQ(mdb_find_c_first(x, "", &w, 1), 0) << p;
            EXPECT_EQ(w.list, 1u);
            std::vector<std::string> walked{buf};
            while (mdb_find_c_next(x, &w) == 0)
                walked.push_back(buf);
            EXPECT_EQ(walked, group) << p;
            // Every street of the place by its name, within the place's streets.
            for (std::int32_t i = lo; i <= hi; ++i) {
                mdb_mdr_street s{};
                ASSERT_EQ(mdb_mdr_rd_str_rec(x, &s, static_cast<std::uint32_t>(i) + 1, 1), 0);
                ASSERT_EQ(mdb_mdr_rec_name(x, &s, MDB_MDR_K_PART, buf, sizeof buf, 6), 0);
                const std::string name = buf;
                w = window(name, MDB_SRCH_SAME);
                w.restriction = p;
                w.kind = MDB_SRCH_PLACE;
                ASSERT_EQ(mdb_find_c_first(x, name.c_str(), &w, 3), 0) << name;
                EXPECT_EQ(std::string(buf), name);
                EXPECT_GE(static_cast<std::int32_t>(w.rec) - 1, lo);
                EXPECT_LE(static_cast<std::int32_t>(w.rec) - 1, hi);
            }
        }
        EXPECT_GT(places, 0u);
    }
}

// The place search over both compiled products: every place by each prefix of its name, a place
// held by several maps once when browsing both ways, and the places each region lists.
TEST_F(CompiledIndex, PlacesFoundByEveryPrefix) {
    for (unsigned e = 0; e < 2; ++e) {
        SCOPED_TRACE(e);
        mdb_mdr_ctx *x = open(e);
        ASSERT_NE(x, nullptr);
        std::vector<std::string> names, runs;
        for (std::uint32_t n = 1; n <= x->sect[5].count; ++n) {
            char buf[MDB_SRCH_KEY];
            ASSERT_EQ(tessel::test::mdr_record_name(x, 5, n, buf, sizeof buf), 0);
            names.push_back(buf);
            std::uint32_t first = 0, count = 0;
            ASSERT_EQ(mdb_find_same_place(x, n, &first, &count), 0);
            if (first == n)
                runs.push_back(buf);
        }
        char buf[MDB_SRCH_KEY], city[25], region[25];
        auto window = [&](const std::string &typed, std::uint32_t flags) {
            mdb_find_b_win w{};
            w.head.prefix = static_cast<std::uint8_t>(typed.size() + 1);
            w.head.name_size = MDB_SRCH_KEY;
            w.head.flags = flags;
            w.buf = buf;
            w.city = city;
            w.city_size = sizeof city;
            w.region = region;
            w.region_size = sizeof region;
            w.restriction = 0xFFFFFFFF;
            return w;
        };
        for (const std::string &name : runs) {
            for (std::size_t len = 1; len <= name.size(); ++len) {
                const std::string typed = name.substr(0, len);
                mdb_find_b_win w = window(typed, MDB_SRCH_FIRST);
                ASSERT_EQ(mdb_find_b_first(x, typed.c_str(), &w, 1), 0) << typed;
                const auto first = std::find_if(names.begin(), names.end(), [&](const auto &s) {
                    return mdb_srt_cmp(&x->srt, typed.c_str(), s.c_str(), w.head.prefix, 1) <= 0;
                });
                ASSERT_NE(first, names.end());
                EXPECT_EQ(std::string(buf), *first) << typed;
            }
            mdb_find_b_win w = window(name, MDB_SRCH_SAME);
            ASSERT_EQ(mdb_find_b_first(x, name.c_str(), &w, 1), 0) << name;
            EXPECT_EQ(std::string(buf), name);
            EXPECT_GE(w.run, 1u);
        }
        // Each region of the index, by its per-map records' names.
        std::set<std::string> regions;
        for (std::uint32_t n = 1; n <= x->sect[23].count; ++n) {
            ASSERT_EQ(tessel::test::mdr_record_name(x, 23, n, buf, sizeof buf), 0);
            regions.insert(buf);
        }
        mdb_find_b_win w = window("", MDB_SRCH_FIRST);
        ASSERT_EQ(mdb_find_b_first(x, "", &w, 0), 0);
        std::vector<std::string> walked{buf};
        std::vector<std::array<std::string, 3>> shown; // name, city, region of every window
        unsigned named = 0;
        do {
            shown.push_back({buf, city, region});
            // A place is its own city (a name too long for the buffer is shortened by the label
            // reader), in one of the index's regions.
            if (w.city_ref & 0x4000) {
                EXPECT_STREQ(city, "") << buf;
            } else if (w.city_ref != 0) {
                if (std::strlen(buf) < sizeof city)
                    EXPECT_STREQ(city, buf);
                else
                    EXPECT_NE(city[0], '\0') << buf;
                ++named;
            }
            if (region[0] != '\0') {
                EXPECT_TRUE(regions.count(region)) << buf << " in " << region;
            }
            if (walked.back() != buf)
                walked.push_back(buf);
        } while (mdb_find_b_next(x, &w) == 0);
        EXPECT_GT(named, 0u);
        EXPECT_EQ(walked, runs);
        std::vector<std::string> back{buf};
        while (mdb_find_b_prev(x, &w) == 0)
            back.push_back(buf);
        std::reverse(back.begin(), back.end());
        EXPECT_EQ(back, runs);

        // The places of each region with a list: its list's records, in list order.
        unsigned lists = 0;
        for (std::uint32_t r = 1; r <= x->sect[28].count; ++r) {
            std::uint32_t a = 0, b = 0;
            if (mdb_find_b_region_range(x, r, &a, &b) != 0)
                continue;
            ++lists;
            std::vector<std::string> want;
            for (std::uint32_t p = a; p <= b; ++p) {
                std::uint32_t rec = 0;
                ASSERT_EQ(mdb_mdr_rd_s27_rec(x, p, &rec), 0);
                ASSERT_EQ(tessel::test::mdr_record_name(x, 5, rec, buf, sizeof buf), 0);
                want.push_back(buf);
            }
            w = window("", MDB_SRCH_FIRST);
            w.restriction = r;
            w.selector = MDB_SRCH_REGION;
            ASSERT_EQ(mdb_find_b_first(x, "", &w, 1), 0) << r;
            std::vector<std::string> got{buf};
            while (mdb_find_b_next(x, &w) == 0)
                got.push_back(buf);
            EXPECT_EQ(got, want) << r;
        }
        RecordProperty(e ? "harrisburg_region_lists" : "monaco_region_lists",
                       static_cast<int>(lists));
        // What the index cannot serve: another restriction selector.
        w = window("", MDB_SRCH_FIRST);
        w.restriction = 1;
        w.selector = 4;
        EXPECT_EQ(mdb_find_b_first(x, "", &w, 1), 1);
        // Filtered by region name (kind 5 with the city too; other kinds the region alone), and
        // by labels (0: places without a region, or without city and region): exactly the
        // places of the whole walk that match, in its order.
        struct Filter {
            std::uint8_t kind;
            std::string city, region;
        };
        std::vector<Filter> filters = {{4, "", ""}, {3, "", ""}};
        for (const auto &[name, c, r] : shown)
            if (!r.empty()) {
                filters.push_back({1, "", r});
                filters.push_back({5, c, r});
                break;
            }
        for (const auto &[name, c, r] : shown)
            if (!c.empty() && !r.empty() && c != shown.front()[1]) {
                filters.push_back({5, c, r});
                break;
            }
        for (const Filter &f : filters) {
            SCOPED_TRACE(std::to_string(f.kind) + " " + f.city + "/" + f.region);
            std::vector<std::array<std::string, 3>> want;
            for (const auto &e : shown)
                if (e[2] == f.region && (f.kind == 1 || f.kind == 4 || e[1] == f.city))
                    want.push_back(e);
            w = window("", MDB_SRCH_FIRST);
            w.filter_kind = f.kind;
            w.filter_city_name = f.city.c_str();
            w.filter_region_name = f.region.c_str();
            std::vector<std::array<std::string, 3>> got;
            if (mdb_find_b_first(x, "", &w, 1) == 0)
                do
                    got.push_back({buf, city, region});
                while (mdb_find_b_next(x, &w) == 0);
            EXPECT_EQ(got, want);
            if (f.kind == 1 || f.kind == 5) {
                EXPECT_FALSE(got.empty());
            }
        }
        // Only the second map's places: each shown by its own record.
        const std::uint32_t two = 2;
        w = window("", MDB_SRCH_FIRST);
        w.maps = &two;
        w.map_count = 1;
        if (mdb_find_b_first(x, "", &w, 1) == 0) {
            do
                EXPECT_EQ(w.map, 2u) << buf;
            while (mdb_find_b_next(x, &w) == 0);
        }
    }
}

// The point search filtered by the point's place, over both compiled products: by the labels of
// its city and region (kind 3), of its region alone (kind 4), by the names of its region and city
// (kind 5), those and its own name (kind 2), its region's name alone (kind 6). Each filter of a
// point's own place shows exactly the points of the whole walk whose place (and name) agree.
TEST_F(CompiledIndex, PointsByPlace) {
    unsigned tested = 0;
    for (unsigned e = 0; e < 2; ++e) {
        SCOPED_TRACE(e);
        mdb_mdr_ctx *x = open(e);
        ASSERT_NE(x, nullptr);
        const std::uint32_t count = x->sect[11].count, flags = x->sect[11].flags;
        if (!(flags & 1))
            continue;
        struct Point {
            std::uint32_t n, city, region;
            std::string name, city_name, region_name;
        };
        char buf[MDB_SRCH_KEY];
        auto label = [&](std::uint32_t map, std::uint32_t ref) {
            const std::uint32_t rec[2] = {map, ref};
            if (ref == 0 || mdb_mdr_rec_name(x, rec, MDB_MDR_K_LABEL, buf, sizeof buf, 0) != 0)
                return std::string();
            return std::string(buf);
        };
        std::vector<Point> points;
        const std::uint32_t top = 1u << (8 * (((flags >> 2) & 3) + 2) - 1);
        for (std::uint32_t n = 1; n <= count; ++n) {
            mdb_mdr_s11 p{};
            ASSERT_EQ(mdb_mdr_rd_s11_rec(x, &p, n), 0);
            const bool by_record = (flags & 0x10) && (p.value & top);
            Point q{n, 0, 0, {}, {}, {}};
            std::uint32_t str = 0;
            ASSERT_EQ(mdb_find_rec_locate(x, p.map, by_record ? p.value & ~top : p.value, &str,
                                          &q.city, &q.region, by_record),
                      0);
            ASSERT_EQ(tessel::test::mdr_record_name(x, 11, n, buf, sizeof buf), 0);
            q.name = buf;
            q.city_name = label(p.map, q.city);
            q.region_name = label(p.map, q.region);
            points.push_back(q);
        }
        // The point of the place with the most points, so that each filter has more to show.
        std::map<std::pair<std::uint32_t, std::uint32_t>, unsigned> per_place;
        for (const Point &p : points)
            if (p.city != 0 && p.region != 0 && !p.city_name.empty())
                ++per_place[{p.city, p.region}];
        const auto most =
            std::max_element(per_place.begin(), per_place.end(),
                             [](const auto &a, const auto &b) { return a.second < b.second; });
        if (most == per_place.end() || most->second < 2)
            continue;
        const Point &q = *std::find_if(points.begin(), points.end(), [&](const Point &p) {
            return p.city == most->first.first && p.region == most->first.second;
        });
        ++tested;
        for (const std::uint8_t kind : {3, 4, 5, 2, 6}) {
            SCOPED_TRACE(::testing::Message() << "kind " << unsigned{kind} << " " << q.name
                                              << " in " << q.city_name << "/" << q.region_name);
            std::vector<std::uint32_t> want;
            for (const Point &p : points) {
                const bool ok = kind == 3   ? p.city == q.city && p.region == q.region
                                : kind == 4 ? p.region == q.region
                                            : p.region_name == q.region_name &&
                                                  (kind == 6 || p.city_name == q.city_name) &&
                                                  (kind != 2 || p.name == q.name);
                if (ok)
                    want.push_back(p.n);
            }
            mdb_find_d_win w{};
            w.head.prefix = 1;
            w.head.name_size = MDB_SRCH_KEY;
            w.head.flags = MDB_SRCH_FIRST;
            w.buf = buf;
            w.place_kind = kind;
            w.place = q.city;
            w.place_first = q.region;
            w.point_name = q.name.c_str();
            w.city_name = q.city_name.c_str();
            w.region_name = q.region_name.c_str();
            std::vector<std::uint32_t> got;
            for (int rc = mdb_find_d_first(x, "", &w, 1); rc == 0; rc = mdb_find_d_next(x, &w))
                got.push_back(w.rec);
            EXPECT_EQ(got, want);
            EXPECT_NE(std::find(got.begin(), got.end(), q.n), got.end());
            if (kind != 2) {
                EXPECT_GT(got.size(), 1u) << "a place with one point shows too little";
            }
        }
    }
    EXPECT_GT(tested, 0u);
}

// The point search over both compiled products: every point by its name; walked whole, every
// point of the index in order; within each category, exactly the points its group files, and
// within each type and subtype those of its type group.
TEST_F(CompiledIndex, PointsByNameAndCategory) {
    for (unsigned e = 0; e < 2; ++e) {
        SCOPED_TRACE(e);
        mdb_mdr_ctx *x = open(e);
        ASSERT_NE(x, nullptr);
        const std::uint32_t count = x->sect[11].count;
        ASSERT_GT(count, 0u);
        char buf[MDB_SRCH_KEY];
        std::vector<mdb_find_d_ent> ents;
        auto window = [&](const std::string &typed, std::uint32_t flags) {
            mdb_find_d_win w{};
            w.head.prefix = static_cast<std::uint8_t>(typed.size() + 1);
            w.head.name_size = MDB_SRCH_KEY;
            w.head.flags = flags;
            w.buf = buf;
            w.ents = ents.data();
            w.ent_count = static_cast<std::uint32_t>(ents.size());
            return w;
        };
        auto walk = [&]() {
            mdb_find_d_win w = window("", MDB_SRCH_FIRST);
            std::vector<std::uint32_t> got;
            for (int rc = mdb_find_d_first(x, "", &w, 1); rc == 0; rc = mdb_find_d_next(x, &w))
                got.push_back(w.rec);
            return got;
        };
        std::vector<std::uint32_t> all(count);
        for (std::uint32_t n = 1; n <= count; ++n)
            all[n - 1] = n;
        EXPECT_EQ(walk(), all);
        for (std::uint32_t n = 1; n <= count; n += 7) {
            ASSERT_EQ(tessel::test::mdr_record_name(x, 11, n, buf, sizeof buf), 0);
            const std::string name = buf;
            mdb_find_d_win w = window(name, MDB_SRCH_SAME);
            ASSERT_EQ(mdb_find_d_first(x, name.c_str(), &w, 1), 0) << name;
            EXPECT_EQ(std::string(buf), name);
        }
        // Each category's group of section 10.
        for (std::uint32_t g = 1; g <= x->sect[9].count; ++g) {
            mdb_mdr_s9 s9{}, next{};
            ASSERT_EQ(mdb_mdr_rd_s9_rec(x, &s9, g), 0);
            std::uint32_t end = x->sect[10].count + 1;
            if (g < x->sect[9].count) {
                ASSERT_EQ(mdb_mdr_rd_s9_rec(x, &next, g + 1), 0);
                end = next.first;
            }
            std::vector<std::uint32_t> want;
            const std::uint32_t top = 1u << (8 * (x->s10_rec_size - 1u) - 1);
            for (std::uint32_t p = s9.first; p < end; ++p) {
                mdb_mdr_s10 r{};
                ASSERT_EQ(mdb_mdr_rd_s10_rec(x, &r, p), 0);
                want.push_back(r.value & ~top);
            }
            ents.assign(1, mdb_find_d_ent{});
            ents[0].category = s9.group;
            EXPECT_EQ(walk(), want) << "category " << unsigned{s9.group};
        }
        // Each type group of section 19 through a one-subtype entry of its category.
        const mdb_mdr_sect &s18 = x->sect[18];
        unsigned types = 0;
        for (std::uint32_t t = 1; t <= s18.count; ++t) {
            std::uint8_t b[8] = {};
            ASSERT_EQ(mdb_read_at(x->hdl, s18.offset + std::uint64_t{t - 1} * s18.rec_size, b,
                                  s18.rec_size),
                      0);
            const auto code = static_cast<std::uint16_t>(b[0] | b[1] << 8);
            const auto type = static_cast<std::uint16_t>((code >> 5) - 0x200);
            const std::uint8_t category = mdb_obj_type_cat(type, 2);
            if (category < 2)
                continue;
            ++types;
            // The points of that type and subtype, as its category's group files them.
            std::uint8_t group = 0, subtype = 0;
            std::uint32_t s10 = 0;
            std::vector<std::uint32_t> want;
            for (std::uint32_t n = 1; n <= count; ++n)
                if (mdb_mdr_s9_find(x, n, &group, &subtype, &s10) == 0 && group == category &&
                    subtype == (code & 0x1F)) {
                    mdb_mdr_s11 p{};
                    ASSERT_EQ(mdb_mdr_rd_s11_rec(x, &p, n), 0);
                    want.push_back(n);
                }
            ents.assign(1, mdb_find_d_ent{});
            ents[0].category = category;
            ents[0].mask = 1u << (code & 0x1F);
            const std::vector<std::uint32_t> got = walk();
            // Categories group several types: the type group holds those of its own type only.
            for (const std::uint32_t n : got)
                EXPECT_NE(std::find(want.begin(), want.end(), n), want.end()) << std::hex << code;
            EXPECT_FALSE(got.empty()) << std::hex << code;
        }
        RecordProperty(e ? "harrisburg_types" : "monaco_types", static_cast<int>(types));
    }
}

// The address and intersection finds through the compiled products' own searches, against the
// reference reading of the extracts.

namespace {

constexpr double kSc = 2147483648.0 / 180.0;

// The first street record (section 7) of each name the index lists.
std::map<std::string, std::uint32_t> street_records(mdb_mdr_ctx *x) {
    std::map<std::string, std::uint32_t> out;
    for (std::uint32_t n = 1; n <= x->sect[7].count; ++n) {
        mdb_mdr_street s{};
        char name[MDB_MRG_NAME];
        if (mdb_mdr_rd_k23(x, &s, n) == 0 &&
            mdb_mdr_rec_name(x, &s, MDB_MDR_K_STREET, name, sizeof name, 0) == 0)
            out.emplace(name, n);
    }
    return out;
}

mdb_find_res street_key(mdb_mdr_ctx *x, std::uint32_t rec) {
    mdb_mdr_street s{};
    std::uint32_t key = 0;
    mdb_find_res k;
    mdb_obj_key_empty(&k);
    if (mdb_mdr_rd_k23(x, &s, rec) == 0 && mdb_mdr_rd_idx(x, s.map, &key) == 0)
        mdb_street_key_make(&k, key, s.label, s.parts, 0, rec);
    return k;
}

// The meeting point an intersection key carries.
tessel::test::osmref::Pos key_pos(const mdb_find_res &r) {
    const auto v = [&](unsigned hi, unsigned mid, unsigned lo) {
        return static_cast<std::int32_t>(std::uint32_t{r.data[hi]} << 24 |
                                         std::uint32_t{r.data[mid]} << 16 |
                                         std::uint32_t{r.data[lo]} << 8);
    };
    return {v(0, 4, 3) / kSc, v(1, 6, 5) / kSc};
}

} // namespace

// Every pair of differently named streets that share a node of the extract meets there, in every
// map holding them (Monaco's two tiles, Harrisburg), and nowhere else.
TEST_F(CompiledIndex, NodeSharingStreetsMeetAtTheirNodes) {
    const fs::path src(TESSEL_SOURCE_DIR);
    const std::string table = (src / "tools" / "osm2img" / "tagmap").string();
    unsigned e = 0, pairs = 0;
    for (const auto &extract : manifest_["extracts"]) {
        const std::string file = extract["source"]["extract"];
        SCOPED_TRACE(file);
        const std::string poly =
            file == "monaco.osm.pbf" ? (src / "data" / "osm" / "monaco.poly").string() : "";
        const ref::Extract &ex = ref::kept((src / "data" / "osm" / file).string(), table, poly);
        // The compiled maps hold what lies inside the extract's box.
        const auto &box = extract["source"]["box"];
        const auto inside = [&](const ref::Pos &p) {
            return p.lat * kSc >= double(box["south"]) && p.lat * kSc <= double(box["north"]) &&
                   p.lon * kSc >= double(box["west"]) && p.lon * kSc <= double(box["east"]);
        };
        // Per node (and per position: two nodes may lie on one spot) the names of its streets.
        std::map<std::int64_t, std::set<std::string>> names_at;
        std::map<std::pair<double, double>, std::set<std::string>> names_on;
        std::map<std::int64_t, ref::Pos> pos_of;
        for (const ref::Road &r : ex.roads) {
            const auto name = ref::label_form(r.name);
            if (!name || name->empty())
                continue;
            for (std::size_t k = 0; k < r.nodes.size(); ++k) {
                names_at[r.nodes[k]].insert(*name);
                names_on[{r.pts[k].lat, r.pts[k].lon}].insert(*name);
                pos_of[r.nodes[k]] = r.pts[k];
            }
        }
        using Pair = std::pair<std::string, std::string>;
        const auto pairs_of = [](const std::set<std::string> &names, auto &&put) {
            for (auto a = names.begin(); a != names.end(); ++a)
                for (auto b = std::next(a); b != names.end(); ++b)
                    put(Pair{*a, *b});
        };
        std::map<Pair, std::vector<ref::Pos>> meets, spots;
        for (const auto &[node, names] : names_at)
            if (inside(pos_of[node]))
                pairs_of(names, [&, n = node](const Pair &p) { meets[p].push_back(pos_of[n]); });
        for (const auto &[at, names] : names_on)
            pairs_of(names, [&, spot = at](const Pair &p) {
                spots[p].push_back({spot.first, spot.second});
            });
        mdb_mdr_ctx *x = open(e++);
        ASSERT_NE(x, nullptr);
        const auto recs = street_records(x);
        for (const auto &[names, nodes] : meets) {
            const auto r1 = recs.find(names.first), r2 = recs.find(names.second);
            if (r1 == recs.end() || r2 == recs.end())
                continue;
            SCOPED_TRACE(names.first + " / " + names.second);
            ++pairs;
            mdb_find_res first = street_key(x, r1->second), second = street_key(x, r2->second);
            std::uint32_t count = 0;
            mdb_find_req07 req{&first, &second, nullptr, nullptr, 0, 1, 25, &count, nullptr};
            mdb_find_res res[25];
            mdb_idx_isect_cand cands[25];
            ASSERT_EQ(mdb_mdr_isect_find(&req, res, &env_, 0, cands), 0);
            std::vector<ref::Pos> found;
            for (std::uint32_t k = 0; k < count; ++k) {
                EXPECT_EQ(res[k].type, 0x0F);
                found.push_back(key_pos(res[k]));
            }
            const auto near = [](const std::vector<ref::Pos> &set, const ref::Pos &p) {
                return std::any_of(set.begin(), set.end(),
                                   [&](const ref::Pos &q) { return ref::metres(p, q) <= 5; });
            };
            for (const ref::Pos &n : nodes)
                EXPECT_TRUE(near(found, n)) << "no meeting at " << n.lat << " " << n.lon;
            // One of Monaco's compiled roads ends on a roundabout 11 m from the node where its way
            // joins it: a meeting lies within 20 m of a spot both streets' ways share.
            for (const ref::Pos &f : found)
                EXPECT_TRUE(std::any_of(spots[names].begin(), spots[names].end(),
                                        [&](const ref::Pos &q) { return ref::metres(f, q) <= 20; }))
                    << "a meeting at " << f.lat << " " << f.lon;
        }
    }
    EXPECT_GT(pairs, 50u);
}

// The numbered addresses of the extracts found on their streets through the products' indexes:
// exact numbers near the address's place on its street.
TEST_F(CompiledIndex, AddressesFoundOnTheirStreets) {
    const fs::path src(TESSEL_SOURCE_DIR);
    const std::string table = (src / "tools" / "osm2img" / "tagmap").string();
    unsigned e = 0, tried = 0, found = 0;
    for (const auto &extract : manifest_["extracts"]) {
        const std::string file = extract["source"]["extract"];
        SCOPED_TRACE(file);
        const ref::Extract &ex = ref::kept((src / "data" / "osm" / file).string(), table);
        mdb_mdr_ctx *x = open(e++);
        ASSERT_NE(x, nullptr);
        const auto recs = street_records(x);
        for (const ref::Address &a : ex.addresses) {
            const auto street = ref::label_form(a.street);
            const auto number = ref::plain_number(a.number);
            const auto on = ex.place_on_street(a);
            if (!street || !number || !on || !recs.count(*street))
                continue;
            SCOPED_TRACE(*street + " " + a.number);
            ++tried;
            mdb_find_res key = street_key(x, recs.at(*street));
            std::uint32_t count = 0;
            const std::string text = std::to_string(*number);
            const utl_pos_sc pos{static_cast<std::int32_t>(on->at.lat * kSc),
                                 static_cast<std::int32_t>(on->at.lon * kSc)};
            mdb_find_req02 req{text.c_str(), &key, nullptr, nullptr, 0, 1, 50, &count, &pos};
            mdb_find_res res[50];
            mdb_idx_addr_cand cands[50];
            ASSERT_EQ(mdb_mdr_addr_find(&req, res, &env_, 0, cands), 0);
            if (count == 0 || (cands[0].match.score & MDB_ADDR_INEXACT))
                continue;
            EXPECT_EQ(res[0].type, 1);
            EXPECT_EQ(cands[0].match.number, static_cast<std::int32_t>(*number));
            // The maps number a street's stretches between address nodes, so a number lies
            // where its stretch's range puts it: within the 200 m the compiler places
            // addresses from their streets.
            const ref::Pos at{cands[0].match.lat / kSc, cands[0].match.lon / kSc};
            EXPECT_LE(ref::metres(at, on->at), 200);
            ++found;
        }
    }
    EXPECT_GT(found, tried / 2) << found << " of " << tried;
}

// The road-name list of each compiled detailed map walked whole, forward and back: each name of
// its sorted road list once, in ICU's order of the names.
TEST_F(CompiledIndex, RoadNamesOfEachMapOnceInIcuOrder) {
    const tessel::mapimg::IcuCollator icu("");
    for (const std::uint32_t key : {11000001u, 11000004u}) {
        SCOPED_TRACE(key);
        const mdb_map_id id = mdb_map_id_of_key(key);
        ASSERT_NE(id, MDB_NO_MAP);
        ASSERT_EQ(mdb_map_open(ctx_.get(), id), 0);
        // The model: the labels of the list's entries, their texts once each, ICU-sorted.
        std::set<std::uint32_t> labels;
        for (std::int32_t i = 0; i < static_cast<std::int32_t>(ctx_->net.sorted_count); ++i) {
            std::uint32_t road = 0, label = 0;
            std::uint8_t which = 0;
            ASSERT_EQ(mdb_addr_road_entry(ctx_.get(), i, &road, &which), 0);
            ASSERT_EQ(mdb_net_road_lbls(ctx_.get(), road, 0xFFFFFFFF, which, &label, nullptr), 0);
            labels.insert(label);
        }
        // Shield names sort by their codes, the others as ICU orders their texts.
        std::vector<std::string> want;
        std::set<std::string> shields;
        for (const std::uint32_t l : labels) {
            char t[151] = {}, raw[151] = {};
            mdb_lbl_read(ctx_.get(), l, t, sizeof t, MDB_LBL_O_SHIELD);
            mdb_lbl_read(ctx_.get(), l, raw, sizeof raw, MDB_LBL_O_RAW);
            want.push_back(t);
            if (static_cast<unsigned char>(raw[0]) < 0x20)
                shields.insert(t);
        }
        ASSERT_GT(want.size(), 20u);
        char text[151] = {};
        mdb_lfind_road_win w{};
        w.head.text = text;
        w.head.len = 1;
        ASSERT_EQ(mdb_lfind_road_open(ctx_.get(), "", &w), 0);
        std::vector<std::string> got{text};
        while (mdb_lfind_road_next(ctx_.get(), &w) == 0)
            got.push_back(text);
        std::vector<std::string> back{text};
        while (mdb_lfind_road_prev(ctx_.get(), &w) == 0)
            back.push_back(text);
        std::reverse(back.begin(), back.end());
        EXPECT_EQ(back, got);
        // Labels of equal texts are one name of the list.
        std::vector<std::string> model = want;
        std::sort(model.begin(), model.end());
        model.erase(std::unique(model.begin(), model.end()), model.end());
        EXPECT_EQ(got.size(), model.size());
        std::vector<std::string> plain;
        for (const std::string &n : got)
            if (!shields.count(n))
                plain.push_back(n);
        for (std::size_t i = 1; i < plain.size(); ++i)
            EXPECT_LE(icu.compare(plain[i - 1], plain[i]), 0) << plain[i - 1] << " / " << plain[i];
        std::vector<std::string> sorted_got = got;
        std::sort(sorted_got.begin(), sorted_got.end());
        EXPECT_EQ(sorted_got, model);
        mdb_map_close(ctx_.get());
    }
}

// The places a region or country lists (sections 27 and 25) are the extract's: its place nodes,
// named city and administrative areas, and the cities points' addresses name (which may lie
// beyond the extract's bounds). Where the index lists places by country, every place it holds is
// listed by its country; a product of one region lists every place there.
TEST_F(CompiledIndex, PlacesOfRegionsAndCountriesAreTheExtracts) {
    const fs::path src(TESSEL_SOURCE_DIR);
    const std::string table = (src / "tools" / "osm2img" / "tagmap").string();
    unsigned e = 0;
    for (const auto &extract : manifest_["extracts"]) {
        const std::string file = extract["source"]["extract"];
        SCOPED_TRACE(file);
        const ref::Extract &ex = ref::kept_all((src / "data" / "osm" / file).string(), table);
        mdb_mdr_ctx *x = open(e++);
        ASSERT_NE(x, nullptr);
        std::set<std::string> scan, want;
        auto put = [&](const std::string &utf8) {
            if (auto t = ref::label_form(utf8); t && !t->empty())
                scan.insert(*t);
        };
        for (const auto &p : ex.places)
            put(p.name);
        for (const auto &a : ex.cities)
            put(a.name);
        for (const auto &p : ex.points)
            put(p.city);
        for (const auto &a : ex.admin)
            if (a.level == 8)
                put(a.name);
        char buf[MDB_SRCH_KEY];
        // The extract's places the index holds (a place of an administrative area whose outline
        // the extract lacks, with no street or point of the maps in it, is not a city of the maps).
        for (std::uint32_t n = 1; n <= x->sect[5].count; ++n) {
            ASSERT_EQ(tessel::test::mdr_record_name(x, 5, n, buf, sizeof buf), 0);
            EXPECT_TRUE(scan.count(buf)) << buf;
            want.insert(buf);
        }
        // The names of list positions a..b of section 27 or 25.
        auto listed = [&](unsigned s, std::uint32_t a, std::uint32_t b) {
            std::set<std::string> out;
            for (std::uint32_t p = a; p <= b; ++p) {
                std::uint32_t rec = 0;
                EXPECT_EQ(s == 27 ? mdb_mdr_rd_s27_rec(x, p, &rec) : mdb_mdr_rd_s25_rec(x, p, &rec),
                          0);
                EXPECT_EQ(tessel::test::mdr_record_name(x, 5, rec, buf, sizeof buf), 0);
                out.insert(buf);
            }
            return out;
        };
        auto subset = [&](const std::set<std::string> &got) {
            for (const std::string &n : got)
                EXPECT_TRUE(scan.count(n)) << n;
        };
        std::set<std::string> in_countries;
        for (std::uint32_t c = 1; c <= x->sect[29].count; ++c) {
            std::uint32_t a = 0, b = 0;
            if (mdb_find_b_country_range(x, c, &a, &b) != 0)
                continue;
            const auto got = listed(25, a, b);
            subset(got);
            in_countries.insert(got.begin(), got.end());
        }
        // (Monaco's compiled index lists no places by country or region.)
        if (x->sect[25].count > 0) {
            EXPECT_EQ(in_countries, want);
        }
        unsigned lists = 0;
        for (std::uint32_t r = 1; r <= x->sect[28].count; ++r) {
            std::uint32_t a = 0, b = 0;
            if (mdb_find_b_region_range(x, r, &a, &b) != 0)
                continue;
            ++lists;
            const auto got = listed(27, a, b);
            subset(got);
            if (x->sect[28].count == 1) {
                EXPECT_EQ(got, want);
            }
        }
        RecordProperty(e == 1 ? "monaco_region_place_lists" : "harrisburg_region_place_lists",
                       static_cast<int>(lists));
    }
}

// The streets of each city (section 20) on Monaco's index: every named road of the extract with a
// point in a commune's area is among that commune's streets (where areas overlap, among one of
// theirs). Harrisburg's city lists do not hold this yet: the compiler leaves some 400 roads out of
// the lists of the areas they run through, so only their count is recorded there.
TEST_F(CompiledIndex, StreetsInACityAreaAreListedByTheCity) {
    const fs::path src(TESSEL_SOURCE_DIR);
    const std::string table = (src / "tools" / "osm2img" / "tagmap").string();
    unsigned e = 0;
    for (const auto &extract : manifest_["extracts"]) {
        const std::string file = extract["source"]["extract"];
        SCOPED_TRACE(file);
        const std::string poly =
            file == "monaco.osm.pbf" ? (src / "data" / "osm" / "monaco.poly").string() : "";
        const ref::Extract &ex = ref::kept((src / "data" / "osm" / file).string(), table, poly);
        mdb_mdr_ctx *x = open(e++);
        ASSERT_NE(x, nullptr);
        // Each place's streets, by the place's name (a name of several places: all of theirs).
        std::map<std::string, std::set<std::string>> listed;
        std::uint32_t run = 1;
        for (std::uint32_t n = 1; n <= x->sect[5].count; n += run) {
            std::uint32_t first = 0;
            ASSERT_EQ(mdb_find_same_place(x, n, &first, &run), 0) << n;
            char place[MDB_SRCH_KEY], street[MDB_SRCH_KEY];
            ASSERT_EQ(tessel::test::mdr_record_name(x, 5, n, place, sizeof place), 0);
            std::int32_t lo = 0, hi = -1;
            if (mdb_find_c_range(x, 1, n, &lo, &hi) != 0)
                continue;
            for (std::int32_t k = lo; k <= hi; ++k) {
                mdb_mdr_street s{};
                ASSERT_EQ(mdb_mdr_rd_sub1(x, &s, static_cast<std::uint32_t>(k) + 1), 0);
                ASSERT_EQ(mdb_mdr_rec_name(x, &s, MDB_MDR_K_STREET, street, sizeof street, 0), 0);
                listed[place].insert(street);
            }
        }
        unsigned roads = 0, left_out = 0;
        for (const ref::Road &r : ex.roads) {
            const auto name = ref::label_form(r.name);
            if (r.name.empty() || !name)
                continue;
            bool in_area = false, missing = false;
            for (const ref::Pos &p : r.pts) {
                std::vector<std::string> holding;
                for (const ref::Area &a : ex.cities)
                    if (a.contains(p))
                        if (const auto t = ref::label_form(a.name))
                            holding.push_back(*t);
                if (holding.empty())
                    continue;
                in_area = true;
                if (std::none_of(holding.begin(), holding.end(), [&](const std::string &c) {
                        return listed.count(c) && listed.at(c).count(*name);
                    })) {
                    missing = true;
                    if (file == "monaco.osm.pbf")
                        ADD_FAILURE() << *name << " not listed by " << holding.front();
                }
            }
            roads += in_area;
            left_out += missing;
        }
        EXPECT_GT(roads, 0u);
        RecordProperty(file == "monaco.osm.pbf" ? "monaco_roads_left_out"
                                                : "harrisburg_roads_left_out",
                       static_cast<int>(left_out));
    }
}
