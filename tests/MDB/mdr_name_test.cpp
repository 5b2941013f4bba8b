// Names of a product index's records, read from the labels of the maps they point into; the
// browses of its country and region lists; opening a product's index for a find.

#include "MDB/lbl_fixture.h"
#include "MDB/mdb_find.h"
#include "MDB/mdb_find_req.h"
#include "MDB/mdb_mdr.h"
#include "TSK/tsk.h"
#include "mapimg/maplist.h"
#include "mapimg/product.h"
#include "mapimg/srt.h"

#include "ce/files.h"

namespace mdb_test {
namespace {

Bytes label_bytes(const std::string &s) {
    Bytes b(s.begin(), s.end());
    b.push_back(0);
    return b;
}

// Two maps of a product with the labels the names come from, and the product's index.
class MdrNames : public LblTest {
protected:
    void SetUp() override {
        LblTest::SetUp();
        Lbl a;
        shown_ = a.labels.add_raw(label_bytes("N\x1EMAIN ST"));
        hidden_ = a.labels.add_raw(label_bytes("N\x1BMAIN ST"));
        plain_ = a.labels.add("N MAIN ST");
        country_ = a.labels.add("MONACO");
        a.index = {plain_, country_};
        Lbl b;
        france_ = b.labels.add("FRANCE");
        region_ = b.labels.add("ALPES-MARITIMES");
        other_ = b.labels.add("CORSE");
        MapFiles one("11111111"), two("22222222");
        one.key = 0x111;
        one.lbl = a.build();
        two.key = 0x222;
        two.lbl = b.build();
        index_.maps({0x111, 0x222});
        // Streets with name-part counts: map, label, parts.
        index_.sections[7] = {Bytes{1, static_cast<std::uint8_t>(plain_),  0, 0, 2, //
                                    1, static_cast<std::uint8_t>(shown_),  0, 0, 4, //
                                    1, static_cast<std::uint8_t>(hidden_), 0, 0, 4, //
                                    1, static_cast<std::uint8_t>(plain_),  0, 0, 0, //
                                    1, static_cast<std::uint8_t>(plain_),  0, 0, 40},
                              5, 0x20};
        index_.regions({{2, 1, 1, region_}, {2, 2, 1, other_}, {2, 3, 2, france_}});
        index_.countries({{1, 1, country_}, {2, 2, france_}, {1, 3, country_}});
        index_.list(25, {1, 2});
        // The countries' regions: none for the first, regions 1 and 2 for the second, region 3
        // for the last.
        index_.list(26, {1, 2, 3});
        index_.list(27, {1});
        index_.region_list({{1, 1, 0}, {2, 1, 0}, {3, 1, 0}});
        index_.country_list({{1, 1, 0}, {2, 1, 1}, {3, 2, 3}});
        extra_ = {{"PRODUCT1.MDR", index_.build()}};
        load({one, two});
        ASSERT_EQ(mdb_mdr_open(&x_, "2:PRODUCT1", nullptr, MDB_NO_MAP), 0);
        x_.map_ctx = ctx_.get();
    }
    void TearDown() override {
        mdb_mdr_close(&x_);
        LblTest::TearDown();
    }
    std::string name(const void *record, unsigned kind, std::uint32_t options = 0,
                     int *status = nullptr, unsigned size = 64) {
        std::string out(size, '\x7F');
        const int rc = mdb_mdr_rec_name(&x_, record, kind, out.data(), size, options);
        if (status)
            *status = rc;
        return rc == 0 ? std::string(out.c_str()) : std::string("<") + std::to_string(rc) + ">";
    }
    // A find's environment with n index contexts and k label slots per product.
    mdb_find_env env_for(mdb_mdr_ctx *contexts, unsigned n, unsigned k) {
        mdb_find_env env{};
        env.ctx = ctx_.get();
        env.idx = contexts;
        env.files = files_;
        env.n = static_cast<std::uint8_t>(n);
        env.k = static_cast<std::uint16_t>(k);
        return env;
    }
    std::string street(std::uint32_t n, std::uint32_t options) {
        mdb_mdr_street s;
        if (mdb_mdr_rd_k23(&x_, &s, n) != 0)
            return "<read>";
        return name(&s, MDB_MDR_K_PART, options);
    }

    Mdr index_;
    mdb_mdr_ctx x_{};
    alignas(8) std::uint8_t files_[64] = {}; // only present: the label slots are the contexts' own
    std::uint32_t shown_ = 0, hidden_ = 0, plain_ = 0, country_ = 0, france_ = 0, region_ = 0,
                  other_ = 0;
};

// The name-part rules of street names (the marks kept as the label holds them).
TEST_F(MdrNames, NameParts) {
    constexpr std::uint32_t kStart = MDB_LBL_O_ABBR | MDB_LBL_O_RAW;
    constexpr std::uint32_t kEnd = MDB_LBL_O_SHIELD_END | MDB_LBL_O_RAW;
    struct Case {
        std::uint32_t record, options;
        const char *name;
    };
    for (const Case &c : {
             Case{1, kStart, "MAIN ST"},        // the first two characters dropped
             Case{2, kEnd, "N MAIN"},           // a shown mark: a blank, four characters after it
             Case{3, kEnd, "NMAIN"},            // a hidden mark: taken out
             Case{4, kStart | kEnd, ""},        // count 0: the part ends where it starts
             Case{4, kStart, "N MAIN ST"},      // count 0 alone: the name as read
             Case{1, kStart | kEnd, "MAIN ST"}, // both options: the start rule holds
             Case{1, MDB_LBL_O_RAW, "N MAIN ST"},
             Case{5, kStart, "<1>"}, // a count beyond the name
             Case{5, kEnd, "<1>"},
         }) {
        SCOPED_TRACE(c.record);
        EXPECT_EQ(street(c.record, c.options), c.name) << std::hex << c.options;
    }
}

// Every kind of record, and the kinds without a name.
TEST_F(MdrNames, Kinds) {
    mdb_mdr_street s;
    ASSERT_EQ(mdb_mdr_rd_k23(&x_, &s, 1), 0);
    EXPECT_EQ(name(&s, MDB_MDR_K_STREET), "N MAIN ST");
    const std::uint32_t by_index[2] = {1, 2};
    EXPECT_EQ(name(by_index, MDB_MDR_K_INDEX), "MONACO");
    const std::uint32_t by_label[2] = {2, region_ | 0xC00000}; // the flag bits are masked off
    EXPECT_EQ(name(by_label, MDB_MDR_K_LABEL), "ALPES-MARITIMES");
    const std::uint32_t region = 3, country = 2, none = 4;
    EXPECT_EQ(name(&region, MDB_MDR_K_REGION), "FRANCE");
    EXPECT_EQ(name(&country, MDB_MDR_K_COUNTRY), "FRANCE");
    EXPECT_EQ(name(&none, MDB_MDR_K_COUNTRY), "<1>");
    mdb_mdr_s11 pt{2, 0, other_, 0, 0xFFFFFFFF};
    EXPECT_EQ(name(&pt, MDB_MDR_K_POINT), "CORSE");
    // Kinds 4-6 and others name nothing and leave the buffer alone.
    for (unsigned kind : {4u, 5u, 6u, 11u}) {
        char buf[8] = "KEEP";
        EXPECT_EQ(mdb_mdr_rec_name(&x_, &s, kind, buf, sizeof buf, 0), 1) << kind;
        EXPECT_STREQ(buf, "KEEP");
    }
    // A map number beyond section 1, a label beyond the map's labels, a section-11 record that is
    // not there.
    const std::uint32_t no_map[2] = {3, region_}, no_label[2] = {2, 0x3FFFFF};
    EXPECT_EQ(name(no_map, MDB_MDR_K_LABEL), "<1>");
    EXPECT_EQ(name(no_label, MDB_MDR_K_LABEL), "<1>");
    const std::uint32_t no_point = 1;
    EXPECT_EQ(name(&no_point, MDB_MDR_K_S11), "<1>");
    EXPECT_EQ(ctx_->key, 0u) << "no map is left open";
    mdb_mdr_close(&x_);
    EXPECT_TRUE(no_handle_leaked());
}

// The country list browsed to both ends; the regions of all, and of each country.
TEST_F(MdrNames, Browse) {
    mdb_mdr_browse b{};
    ASSERT_EQ(mdb_mdr_list_first(&x_, &b), 0);
    EXPECT_EQ(b.cur, 1u);
    EXPECT_EQ(mdb_mdr_list_prev(&x_, &b), 3);
    EXPECT_EQ(b.cur, 1u);
    ASSERT_EQ(mdb_mdr_list_next(&x_, &b), 0);
    ASSERT_EQ(mdb_mdr_list_next(&x_, &b), 0);
    EXPECT_EQ(b.cur, 3u);
    EXPECT_EQ(mdb_mdr_list_next(&x_, &b), 3);
    EXPECT_EQ(b.cur, 3u);
    ASSERT_EQ(mdb_mdr_list_prev(&x_, &b), 0);
    EXPECT_EQ(b.cur, 2u);

    // The regions of one country, or of all: forward to the end, back to the start.
    auto walk = [&](std::uint32_t country) {
        mdb_mdr_browse r{};
        r.country = country;
        std::vector<std::uint32_t> seen;
        int rc = mdb_mdr_s28_item(&x_, &r);
        if (rc != 0)
            return std::vector<std::uint32_t>{100u + rc};
        seen.push_back(r.cur);
        while (mdb_mdr_s28_next(&x_, &r) == 0)
            seen.push_back(r.cur);
        const std::uint32_t last = r.cur;
        while (mdb_mdr_s28_prev(&x_, &r) == 0)
            seen.push_back(r.cur);
        EXPECT_EQ(mdb_mdr_s28_prev(&x_, &r), 3);
        (void)last;
        return seen;
    };
    EXPECT_EQ(walk(0), (std::vector<std::uint32_t>{1, 2, 3, 2, 1}));
    EXPECT_EQ(walk(0xFFFFFFFF), (std::vector<std::uint32_t>{1, 2, 3, 2, 1}));
    EXPECT_EQ(walk(1), (std::vector<std::uint32_t>{103})) << "a country with no regions";
    EXPECT_EQ(walk(2), (std::vector<std::uint32_t>{1, 2, 1}));
    EXPECT_EQ(walk(3), (std::vector<std::uint32_t>{3})) << "the last country's list";
    EXPECT_EQ(walk(4), (std::vector<std::uint32_t>{101})) << "no such country";
}

// Damaged lists: a country's list past section 26, a region number past section 28.
TEST_F(MdrNames, BrowseDamaged) {
    index_.list(26, {1, 9, 3});
    extra_ = {{"PRODUCT1.MDR", index_.build()}};
    mdb_mdr_close(&x_);
    mdb_lst_clear();
    MapFiles one("11111111"), two("22222222");
    load({one, two});
    ASSERT_EQ(mdb_mdr_open(&x_, "2:PRODUCT1", nullptr, MDB_NO_MAP), 0);
    mdb_mdr_browse r{};
    r.country = 2;
    ASSERT_EQ(mdb_mdr_s28_item(&x_, &r), 0);
    EXPECT_EQ(mdb_mdr_s28_next(&x_, &r), 1) << "region 9 is not in the list";
    EXPECT_EQ(r.cur, 1u);
}

// Opening a product's index for a find: once for the same product, label files of its maps kept,
// a second id that is no index left alone, all closed with the index.
TEST_F(MdrNames, ProductOpen) {
    mdb_mdr_close(&x_);
    IndexEntry ie;
    ie.slot = 2;
    ie.mdr = position_of("PRODUCT1.MDR");
    ie.first_key = 0x111;
    const Bytes idx = product_index_record({ie}, {});
    ASSERT_TRUE(mdb_lst_idx_set(2, idx.data(), idx.size()));
    mdb_mdr_ctx contexts[2] = {};
    mdb_find_env env = env_for(contexts, 2, 2);
    const mdb_map_id ids[2] = {0x8000, 0x2000};
    ASSERT_EQ(mdb_mdr_prod_open(&env, ids, 2, 3), 0);
    ASSERT_NE(contexts[0].hdl, nullptr);
    EXPECT_EQ(contexts[1].hdl, nullptr) << "a map is no product index";
    ASSERT_NE(contexts[0].slots, nullptr);
    EXPECT_EQ(contexts[0].slots->slots[0].number, 1u);
    EXPECT_EQ(contexts[0].slots->slots[1].number, 2u);
    fil_sub_hdl *const first = contexts[0].hdl;
    ASSERT_EQ(mdb_mdr_prod_open(&env, ids, 1, 3), 0);
    EXPECT_EQ(contexts[0].hdl, first) << "the same product is not opened again";
    const std::uint32_t region = 1;
    char buf[32];
    ASSERT_EQ(mdb_mdr_rec_name(&contexts[0], &region, MDB_MDR_K_REGION, buf, sizeof buf, 0), 0);
    EXPECT_STREQ(buf, "ALPES-MARITIMES");
    // An id without an index entry: 1, and what was opened is closed.
    const mdb_map_id bad[2] = {0x8000, 0x8001};
    EXPECT_EQ(mdb_mdr_prod_open(&env, bad, 2, 3), 1);
    EXPECT_EQ(contexts[0].hdl, nullptr);
    EXPECT_EQ(contexts[0].slots, nullptr);
    EXPECT_TRUE(no_handle_leaked());
    // Without contexts: 1; without file tables: nothing opened.
    env.idx = nullptr;
    EXPECT_EQ(mdb_mdr_prod_open(&env, ids, 1, 3), 1);
    env.idx = contexts;
    env.files = nullptr;
    EXPECT_EQ(mdb_mdr_prod_open(&env, ids, 1, 3), 0);
    EXPECT_EQ(contexts[0].hdl, nullptr);
}

// A product whose sort table lacks the index's sort order has no usable index: the open fails,
// nothing stays open, and the log says so once, not at every find.
TEST_F(MdrNames, SortTableThatDoesNotFit) {
    CreateDirectoryW(u"\\Morvex", nullptr);
    mdb_mdr_close(&x_);
    mdb_lst_clear();
    index_.sort_id = 9;
    Srt srt;
    srt.orders.push_back(builtin_like_order()); // sort id 1 only
    extra_ = {{"PRODUCT1.MDR", index_.build()}, {"PRODUCT1.SRT", srt.build()}};
    load(MapFiles{});
    IndexEntry ie;
    ie.slot = 2;
    ie.mdr = position_of("PRODUCT1.MDR");
    ie.srt = position_of("PRODUCT1.SRT");
    ie.first_key = 0x00ABCDEF;
    const Bytes idx = product_index_record({ie}, {});
    ASSERT_TRUE(mdb_lst_idx_set(2, idx.data(), idx.size()));
    mdb_find_reset();
    mdb_mdr_ctx contexts[1] = {};
    mdb_find_env env = env_for(contexts, 1, 1);
    const mdb_map_id id = 0x8000;
    for (int k = 0; k < 2; ++k) {
        EXPECT_NE(mdb_mdr_prod_open(&env, &id, 1, 3), 0);
        EXPECT_EQ(contexts[0].hdl, nullptr);
        EXPECT_EQ(contexts[0].srt.hdl, nullptr);
    }
    const std::string log = device_.read_file(u"\\Morvex\\ERRLOG.TXT");
    const std::string line = "product index 8000 cannot be opened";
    ASSERT_NE(log.find(line), std::string::npos);
    EXPECT_EQ(log.find(line), log.rfind(line)) << "logged once";
    EXPECT_TRUE(no_handle_leaked());
}

} // namespace
} // namespace mdb_test
