// The merge of several indexes' name lists: lists drawn in memory, each window moved by the test's
// own list operations, walked forward and backward; the kind order of the points lists; the row
// written with its map keys and the list's position.

#include "MDB/mdb_fixture.h"
#include "MDB/mdb_mdr.h"
#include "MDB/mdb_obj.h"
#include "MDB/mdb_srt.h"
#include "mapimg/product.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

namespace mdb_test {
namespace {

struct Entry {
    Entry(const char *n, const char *s = "", std::uint8_t c = 0, std::uint8_t sub = 0)
        : name(n), second(s), category(c), subtype(sub) {}
    std::string name, second;
    std::uint8_t category, subtype;
};

// A window of a drawn list: the head and the entry it stands on.
struct Win {
    mdb_srch_win head;
    std::int32_t at;
};

struct Lists {
    std::vector<std::vector<Entry>> lists;
    std::vector<Win> wins;
    unsigned size = MDB_MRG_NAME;
    std::vector<char> buffers;
    std::vector<char> current;
    Win copy{};
    mdb_mrg_list ops{};
    const mdb_srt_ctx *coll = mdb_srt_builtin();
    bool points = false;

    Lists(std::vector<std::vector<Entry>> l, bool second = false, bool pts = false)
        : lists(std::move(l)), size(second ? 2 * MDB_MRG_NAME : MDB_MRG_NAME), points(pts) {
        wins.resize(lists.size());
        buffers.assign(lists.size() * size, 0);
        current.assign(size, 0);
        ops.list = this;
        ops.stride = sizeof(Win);
        ops.points = pts;
        ops.move = [](void *l, mdb_srch_win *w, unsigned i, bool back) -> int {
            auto *self = static_cast<Lists *>(l);
            Win *win = reinterpret_cast<Win *>(w);
            const std::int32_t to = win->at + (back ? -1 : 1);
            if (to < 0 || to >= static_cast<std::int32_t>(self->lists[i].size()))
                return 1;
            win->at = to;
            win->head.pos = to;
            if (self->points) // the points searches read the new name as they move
                self->put(i, self->buffers.data() + i * self->size);
            return 0;
        };
        ops.name = [](void *l, mdb_srch_win *, unsigned i, char *buf, unsigned) -> int {
            static_cast<Lists *>(l)->put(i, buf);
            return 0;
        };
        ops.build = [](void *l, const mdb_srch_win *w, unsigned i, mdb_obj_key *res,
                       std::uint32_t *map) -> int {
            (void)l;
            mdb_obj_key_empty(res);
            res->ref = static_cast<std::uint32_t>(reinterpret_cast<const Win *>(w)->at);
            res->type = 0x17;
            *map = i + 1;
            return 0;
        };
        ops.kind = [](void *l, const mdb_srch_win *w, unsigned i, std::uint8_t *c,
                      std::uint8_t *s) {
            const Entry &e =
                static_cast<Lists *>(l)->lists[i][reinterpret_cast<const Win *>(w)->at];
            *c = e.category;
            *s = e.subtype;
        };
    }
    void put(unsigned i, char *buf) const {
        const Entry &e = lists[i][wins[i].at];
        std::memset(buf, 0, size);
        std::strcpy(buf, e.name.c_str());
        if (size > MDB_MRG_NAME)
            std::strcpy(buf + MDB_MRG_NAME, e.second.c_str());
    }
    std::string row_name() const {
        std::string s = current.data();
        if (size > MDB_MRG_NAME)
            s.append("/").append(current.data() + MDB_MRG_NAME);
        return s;
    }
    // Every window on its first (or last) entry, the first row as the first search makes it.
    std::string start(bool at_end = false) {
        const char *best = nullptr;
        std::uint32_t mask = 0;
        for (unsigned i = 0; i < wins.size(); ++i) {
            Win &w = wins[i];
            w = Win{};
            w.head.name = i + 1;
            w.head.state = at_end ? MDB_WIN_BACK : MDB_WIN_FWD;
            w.head.total = static_cast<std::int32_t>(lists[i].size());
            w.at = at_end ? static_cast<std::int32_t>(lists[i].size()) - 1 : 0;
            w.head.pos = w.at;
            char *buf = buffers.data() + i * size;
            const int status = lists[i].empty() ? 1 : 0;
            if (status == 0)
                put(i, buf);
            mdb_mrg_add(coll, &w.head, buf, &best, i, &mask, status, !at_end, size > MDB_MRG_NAME);
        }
        std::memcpy(current.data(), best, size);
        if (points)
            mdb_mrg_kind(&ops, wins.data(), static_cast<unsigned>(wins.size()), &mask, at_end);
        for (unsigned i = 0; i < wins.size(); ++i)
            if (mask & (1u << i))
                wins[i].head.name = 0;
        return row(mask);
    }
    std::string row(std::uint32_t mask) const {
        std::string s = row_name() + " {";
        for (unsigned i = 0; i < wins.size(); ++i)
            if (mask & (1u << i))
                s += std::to_string(i);
        return s + "}";
    }
    // One step: the row, or "-" when there is none.
    std::string step(bool backward) {
        std::uint32_t mask = 0;
        const int rc = mdb_mrg_walk(coll, &ops, wins.data(), static_cast<unsigned>(wins.size()),
                                    backward, &copy, buffers.data(), size, current.data(), &mask);
        return rc == 0 ? row(mask) : "-";
    }
    std::vector<std::string> walk(bool backward, unsigned steps = 10) {
        std::vector<std::string> out;
        for (unsigned k = 0; k < steps; ++k) {
            const std::string r = step(backward);
            out.push_back(r);
            if (r == "-")
                break;
        }
        return out;
    }
};

using Rows = std::vector<std::string>;

TEST(MdrMerge, TwoIndexesBothWays) {
    Lists l({{{"ALDER"}, {"CEDAR"}}, {{"BIRCH"}, {"CEDAR"}}});
    EXPECT_EQ(l.start(), "ALDER {0}");
    EXPECT_EQ(l.walk(false), (Rows{"BIRCH {1}", "CEDAR {01}", "-"}));
    EXPECT_EQ(l.row_name(), "CEDAR") << "no further name leaves the current one";
    EXPECT_EQ(l.walk(true), (Rows{"BIRCH {1}", "ALDER {0}", "-"}));
    // Turning again, and a start from the end.
    EXPECT_EQ(l.walk(false), (Rows{"BIRCH {1}", "CEDAR {01}", "-"}));
    EXPECT_EQ(l.start(true), "CEDAR {01}");
    EXPECT_EQ(l.walk(true), (Rows{"BIRCH {1}", "ALDER {0}", "-"}));
}

TEST(MdrMerge, NamesListedTwice) {
    Lists l({{{"ALDER"}, {"BIRCH"}, {"BIRCH"}, {"CEDAR"}}, {{"BIRCH"}}});
    EXPECT_EQ(l.start(), "ALDER {0}");
    EXPECT_EQ(l.walk(false), (Rows{"BIRCH {01}", "CEDAR {0}", "-"}));
    EXPECT_EQ(l.walk(true), (Rows{"BIRCH {01}", "ALDER {0}", "-"}));
    // In a points list each entry is a row of its own.
    Lists p({{{"ALDER"}, {"BIRCH"}, {"BIRCH"}, {"CEDAR"}}}, false, true);
    EXPECT_EQ(p.start(), "ALDER {0}");
    EXPECT_EQ(p.walk(false), (Rows{"BIRCH {0}", "BIRCH {0}", "CEDAR {0}", "-"}));
}

TEST(MdrMerge, SecondNames) {
    Lists l({{{"MAIN ST", "PARIS"}, {"MAIN ST", "TOURS"}}, {{"MAIN ST", "LYON"}}}, true);
    EXPECT_EQ(l.start(), "MAIN ST/LYON {1}");
    EXPECT_EQ(l.walk(false), (Rows{"MAIN ST/PARIS {0}", "MAIN ST/TOURS {0}", "-"}));
    EXPECT_EQ(l.walk(true), (Rows{"MAIN ST/PARIS {0}", "MAIN ST/LYON {1}", "-"}));
}

// Equal point names: the better kind first, the other index held back for the next step.
TEST(MdrMerge, KindTieBreak) {
    Lists p({{{"CAFE", "", 2, 3}, {"DELI", "", 2, 0}}, {{"CAFE", "", 3, 0}, {"DELI", "", 3, 0}}},
            false, true);
    EXPECT_EQ(p.start(), "CAFE {0}");
    EXPECT_EQ(p.wins[1].head.state, MDB_WIN_HELD_FWD);
    EXPECT_EQ(p.walk(false), (Rows{"CAFE {1}", "DELI {0}", "DELI {1}", "-"}));
    // A kind the table lacks sorts after every kind it has, one code for all of them.
    EXPECT_EQ(mdb_find_kind_code(0), 0xFFE0);
    EXPECT_EQ(mdb_find_kind_code(15), 0xFFE0);
    EXPECT_EQ(mdb_find_kind_code(8), 0x4600);
    EXPECT_EQ(mdb_find_kind_code(9), 0x4600);
    EXPECT_EQ(mdb_find_kind_code(14), 0x4240);
}

TEST(MdrMerge, ExhaustedAndEmptyIndexes) {
    Lists l({{}, {{"BIRCH"}}, {{"ALDER"}, {"CEDAR"}}});
    EXPECT_EQ(l.start(), "ALDER {2}");
    EXPECT_EQ(l.wins[0].head.state, MDB_WIN_DONE);
    EXPECT_EQ(l.walk(false), (Rows{"BIRCH {1}", "CEDAR {2}", "-"}));
}

// Ten indexes with overlapping lists (some names in several, some repeated within one, one index
// empty): both ways, each name once, in order, every index holding it in the row.
TEST(MdrMerge, TenIndexes) {
    std::vector<std::vector<Entry>> lists(10);
    std::set<std::string> all;
    std::map<std::string, std::uint32_t> holders;
    std::uint32_t seed = 12345;
    for (unsigned i = 1; i < 10; ++i) {
        std::set<std::string> names;
        for (unsigned k = 0; k < 12; ++k) {
            seed = seed * 1103515245 + 12345;
            const unsigned v = (seed >> 16) % 40;
            names.insert(std::string(1, static_cast<char>('A' + v % 26)) + std::to_string(v));
        }
        for (const std::string &n : names) {
            lists[i].push_back({n.c_str()});
            if (n.size() % 2)
                lists[i].push_back({n.c_str()}); // listed twice
            all.insert(n);
            holders[n] |= 1u << i;
        }
    }
    Lists l(lists);
    // The oracle's order is the lists' own: these names sort by their bytes.
    std::vector<std::string> want(all.begin(), all.end());
    std::vector<std::string> fwd{l.start()};
    for (std::string r = l.step(false); r != "-"; r = l.step(false))
        fwd.push_back(r);
    ASSERT_EQ(fwd.size(), want.size());
    for (std::size_t k = 0; k < want.size(); ++k) {
        std::string row = want[k] + " {";
        for (unsigned i = 0; i < 10; ++i)
            if (holders[want[k]] & (1u << i))
                row += std::to_string(i);
        EXPECT_EQ(fwd[k], row + "}");
    }
    std::vector<std::string> back{fwd.back()};
    for (std::string r = l.step(true); r != "-"; r = l.step(true))
        back.push_back(r);
    std::reverse(back.begin(), back.end());
    EXPECT_EQ(back, fwd);
}

TEST(MdrMerge, CollationAndPositions) {
    mdb_mdr_ctx x[3] = {};
    x[0].sort_value = 5;
    x[1].sort_value = 9;
    x[2].sort_value = 9;
    EXPECT_EQ(mdb_mrg_coll(x, 3), &x[1].srt);
    struct Case {
        std::int32_t p, t;
        std::uint16_t v;
    };
    for (const Case c : {Case{0, 5, 0}, Case{5, 5, 16384}, Case{1, 0, 16384}, Case{1, 3, 5461},
                         Case{7, 3, 16384}, Case{-2, 3, 0}}) {
        EXPECT_EQ(mdb_mrg_pos(c.p, c.t), c.v) << c.p << "/" << c.t;
    }
    mdb_obj_key res[2], cur;
    std::memset(res, 0xAB, sizeof res);
    cur = res[0];
    mdb_mrg_clear(2, res, &cur);
    for (const mdb_obj_key &k : {res[0], res[1], cur}) {
        EXPECT_EQ(k.map_key, 0u);
        EXPECT_EQ(k.ref, 0xFFFFFFFFu);
        EXPECT_EQ(k.type, 0u);
        EXPECT_EQ(k.data[0], 0xAB) << "the other bytes are not written";
    }
}

// The row written: results with their map keys from section 1, the others cleared, the current
// result the highest index's, the progress over all windows.
class MdrMergeWrite : public MdbTest {};

TEST_F(MdrMergeWrite, Row) {
    Mdr m;
    m.maps({0x111, 0x222});
    fil_sub_hdl *h = single("PRODUCT1.MDR", m.build());
    fil_sub_close(&h);
    mdb_mdr_ctx x[3] = {};
    for (auto &c : x)
        ASSERT_EQ(mdb_mdr_open(&c, "2:PRODUCT1", nullptr, MDB_NO_MAP), 0);
    Lists l({{{"A"}, {"B"}}, {{"B"}}, {{"B"}, {"C"}, {"D"}}});
    l.start();
    l.wins[0].at = 1;
    l.wins[0].head.pos = 1;
    mdb_find_hdl set{};
    mdb_find_hdl_init(&set);
    mdb_obj_key res[3];
    ASSERT_EQ(mdb_mrg_write(0b011, &l.ops, l.wins.data(), &set, res, 3, x), 0);
    EXPECT_EQ(res[0].map_key, 0x111u);
    EXPECT_EQ(res[0].ref, 1u);
    EXPECT_EQ(res[1].map_key, 0x222u);
    EXPECT_EQ(res[2].map_key, 0u);
    EXPECT_EQ(res[2].ref, 0xFFFFFFFFu);
    EXPECT_EQ(set.anchor.map_key, 0x222u) << "the current result: the highest index's";
    EXPECT_EQ(l.wins[0].head.name, 0u);
    // Positions 1 + 0 + 0 of 2 + 1 + 3.
    EXPECT_EQ(set.slot[11], mdb_mrg_pos(1, 6));
    // Map number 3 is not in section 1: the writing stops with its status.
    EXPECT_NE(mdb_mrg_write(0b100, &l.ops, l.wins.data(), &set, res, 3, x), 0);
    for (auto &c : x)
        mdb_mdr_close(&c);
    EXPECT_EQ(mdb_find_hdl_free(&set), 0);
}

} // namespace
} // namespace mdb_test
