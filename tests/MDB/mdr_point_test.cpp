// The point search of a product index on a drawn index: points by name alone, or within the
// groups of several categories interleaved in name order, one subtype through its type group, and
// the runs of a point's records shown once.

#include "MDB/lbl_fixture.h"
#include "MDB/mdb_mdr.h"
#include "MDB/mdb_mdr_srch.h"
#include "MDB/mdb_rgn.h"
#include "mapimg/product.h"

#include <string>
#include <vector>

namespace mdb_test {
namespace {

using tessel::mapimg::MdrPoint;

// Points sorted by name, with their category and subtype:
//   1 ALPHA CAFE (map 1, 2/0)  2 BAKERY (1, 3/1)  3 BANK (2, 2/0)  4 CAFE (1, 2/1)
//   5 CAFE (2, 2/1; the same run as 4)  6 DINER (2, 3/0)  7 ZOO (1, 4/0)
class MdrPoints : public LblTest {
protected:
    void SetUp() override {
        LblTest::SetUp();
        Lbl a, b;
        const std::uint32_t alpha = a.labels.add("ALPHA CAFE"), bakery = a.labels.add("BAKERY"),
                            cafe1 = a.labels.add("CAFE"), zoo = a.labels.add("ZOO");
        const std::uint32_t bank = b.labels.add("BANK"), cafe2 = b.labels.add("CAFE"),
                            diner = b.labels.add("DINER");
        MapFiles one("11111111"), two("22222222");
        one.key = 0x111;
        one.lbl = a.build();
        two.key = 0x222;
        two.lbl = b.build();
        auto pt = [](std::uint32_t map, std::uint32_t obj, std::uint32_t label) {
            MdrPoint p;
            p.map = map;
            p.obj_ref = obj;
            p.label = label;
            return p;
        };
        const std::vector<MdrPoint> points = {pt(1, 1, alpha), pt(1, 2, bakery), pt(2, 1, bank),
                                              pt(1, 3, cafe1), pt(2, 2, cafe2),  pt(2, 3, diner),
                                              pt(1, 4, zoo)};
        auto with_groups = [&](bool types) {
            Mdr m;
            m.maps({0x111, 0x222});
            m.points(points);
            m.buckets(12, {{"A", 1}, {"B", 2}, {"C", 4}, {"D", 6}, {"Z", 7}}, 1);
            m.categories({{2, {{0, {1, true}}, {0, {3, true}}, {1, {4, true}}, {1, {5, false}}}},
                          {3, {{1, {2, true}}, {0, {6, true}}}},
                          {4, {{0, {7, true}}}}});
            if (types)
                m.type_groups({{0x4540, {{1, true}, {3, true}}},
                               {0x4541, {{4, true}, {5, false}}},
                               {0x4560, {{6, true}}},
                               {0x4561, {{2, true}}},
                               {0x4580, {{7, true}}}});
            return m.build();
        };
        extra_ = {{"POINTS.MDR", with_groups(true)}, {"NOTYPES.MDR", with_groups(false)}};
        load({one, two});
        for (auto [x, name] : {std::pair{&x_, "2:POINTS"}, std::pair{&plain_, "2:NOTYPES"}}) {
            ASSERT_EQ(mdb_mdr_open(x, name, nullptr, MDB_NO_MAP), 0) << name;
            x->map_ctx = ctx_.get();
        }
    }
    void TearDown() override {
        mdb_mdr_close(&x_);
        mdb_mdr_close(&plain_);
        LblTest::TearDown();
    }

    // The points a window shows from its first window on, forward then back from the end: their
    // records, then the status that ended the walk forward.
    std::string walk(mdb_mdr_ctx *x, const std::string &typed, std::uint32_t flags,
                     std::vector<mdb_find_d_ent> ents, const std::vector<std::uint32_t> &maps = {},
                     unsigned options = 0) {
        ents_ = std::move(ents);
        maps_ = maps;
        mdb_find_d_win w{};
        w.head.prefix = static_cast<std::uint8_t>(typed.size() + 1);
        w.head.name_size = MDB_SRCH_KEY;
        w.head.flags = flags;
        w.buf = buf_;
        w.ents = ents_.data();
        w.ent_count = static_cast<std::uint32_t>(ents_.size());
        w.maps = maps_.data();
        w.map_count = static_cast<std::uint32_t>(maps_.size());
        int rc = mdb_find_d_first(x, typed.c_str(), &w, options);
        std::string out;
        while (rc == 0) {
            // The window holds the point's own name.
            char name[MDB_SRCH_KEY];
            std::uint32_t n = w.rec;
            EXPECT_EQ(mdb_mdr_rec_name(x, &n, MDB_MDR_K_S11, name, sizeof name, 0), 0);
            EXPECT_STREQ(buf_, name);
            out += std::to_string(w.rec) + " ";
            rc = mdb_find_d_next(x, &w);
        }
        out.append("<").append(std::to_string(rc)).append(">");
        if (out.size() > 3) {
            out += " back:";
            while ((rc = mdb_find_d_prev(x, &w)) == 0)
                out.append(" ").append(std::to_string(w.rec));
        }
        return out;
    }
    static mdb_find_d_ent cat(std::uint8_t category, std::uint32_t mask = 0) {
        mdb_find_d_ent e{};
        e.category = category;
        e.mask = mask;
        return e;
    }

    mdb_mdr_ctx x_{}, plain_{};
    std::vector<mdb_find_d_ent> ents_;
    std::vector<std::uint32_t> maps_;
    char buf_[MDB_SRCH_KEY] = {};
};

TEST_F(MdrPoints, CategoriesInterleaveInNameOrder) {
    struct Case {
        mdb_mdr_ctx *x;
        const char *typed;
        std::uint32_t flags;
        std::vector<mdb_find_d_ent> ents;
        std::vector<std::uint32_t> maps;
        const char *shown;
    };
    const Case cases[] = {
        // Section 11 alone.
        {&x_, "", 0, {}, {}, "1 2 3 4 5 6 7 <3> back: 6 5 4 3 2 1"},
        {&x_, "", 0, {}, {2}, "3 5 6 <3> back: 5 3"},
        // Two categories interleave; the third's one point comes last, after the others ran out.
        {&x_, "", 0, {cat(2), cat(3)}, {}, "1 2 3 4 5 6 <3> back: 5 4 3 2 1"},
        {&x_, "", 0, {cat(4), cat(2), cat(3)}, {}, "1 2 3 4 5 6 7 <3> back: 6 5 4 3 2 1"},
        {&x_, "", 0, {cat(3), cat(4)}, {}, "2 6 7 <3> back: 6 2"},
        {&x_, "C", 0, {cat(3), cat(4)}, {}, "6 7 <3> back: 6 2"},
        {&x_, "", 0, {cat(2), cat(3)}, {2}, "3 5 6 <3> back: 5 3"},
        // A subtype mask over section 10.
        {&x_, "", 0, {cat(2, 0x1), cat(3, 0x1)}, {}, "1 3 6 <3> back: 3 1"},
        // Category 1 and categories the index does not file give nothing.
        {&x_, "", 0, {cat(1)}, {}, "<3>"},
        {&x_, "", 0, {cat(9), cat(4)}, {}, "7 <3> back:"},
        // One subtype: through its type group of section 19, or section 10 without one.
        {&x_, "", 0, {cat(2, 0x2)}, {}, "4 5 <3> back: 4"},
        {&plain_, "", 0, {cat(2, 0x2)}, {}, "4 5 <3> back: 4"},
        {&x_, "", MDB_SRCH_RUNS_ONCE, {cat(2, 0x2)}, {}, "4 <3> back:"},
        {&x_, "", 0, {cat(4, 0x8)}, {}, "<3>"}, // no such type: section 10 has none either
        {&x_, "CAFE", MDB_SRCH_SAME, {cat(2, 0x2)}, {}, "4 5 <3> back: 4"},
        // The type has no point of the name: nothing, not the point the window stood on.
        {&x_, "ZOO", MDB_SRCH_SAME, {cat(2, 0x2)}, {}, "<3>"},
        {&x_, "BA", 0, {cat(2), cat(3)}, {}, "2 3 4 5 6 <3> back: 5 4 3 2 1"},
        // Nothing after the text within its prefix: the last name with it.
        {&x_, "BANK", MDB_SRCH_NEXT, {}, {}, "3 4 5 6 7 <3> back: 6 5 4 3 2 1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << &c - cases);
        for (const unsigned options : {0u, 1u})
            EXPECT_EQ(walk(c.x, c.typed, c.flags, c.ents, c.maps, options), c.shown);
    }
}

// Category codes by the rule of the point types' categories: (0x200 + type) << 5.
TEST_F(MdrPoints, CategoryTypeCodes) {
    mdb_find_d_ent ents[14] = {};
    mdb_find_d_win w{};
    w.ents = ents;
    w.ent_count = 14;
    for (unsigned c = 0; c < 14; ++c)
        ents[c].category = static_cast<std::uint8_t>(c + 1);
    for (unsigned c = 2; c <= 14; ++c) {
        std::uint16_t code = 0;
        ASSERT_EQ(mdb_find_cat_type(&w, c - 1, &code), 0) << c;
        EXPECT_EQ(code & 0x1F, 0) << c;
        // Category 9 shares the code of category 8, whose point type it names.
        EXPECT_EQ(mdb_obj_type_cat(static_cast<std::uint16_t>((code >> 5) - 0x200), 2),
                  c == 9 ? 8u : c);
    }
    std::uint16_t code = 0;
    EXPECT_EQ(mdb_find_cat_type(&w, 0, &code), 3) << "all points have no type";
    EXPECT_EQ(mdb_find_cat_type(&w, 14, &code), 3);
}

} // namespace
} // namespace mdb_test
