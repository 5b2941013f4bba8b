// The street search against a model: 2 000 street names shuffled into three products whose
// indexes carry a sort table made from ICU's root collation; the model sorts each product's names
// with ICU itself. For prefixes of the names, the first window and 20 steps each way equal the
// model's walk, with the range cache on and off, and two products that share names with a prefix
// each give their own windows.

#include "MDB/lbl_fixture.h"
#include "MDB/mdb_mdr.h"
#include "MDB/mdb_mdr_srch.h"
#include "mapimg/product.h"
#include "mapimg/srt.h"
#include "mapimg/srt_icu.h"
#include "support/names/street_names.h"

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace mdb_test {
namespace {

using tessel::mapimg::IcuCollator;
using tessel::mapimg::MdrStreet;

constexpr unsigned kProducts = 3;
constexpr int kSteps = 20;

class MdrModel : public LblTest {
protected:
    void SetUp() override {
        LblTest::SetUp();
        std::vector<std::string> all = tessel::test::street_names(false);
        all.resize(2000);
        std::mt19937 rng(50);
        std::shuffle(all.begin(), all.end(), rng);
        // A name goes to one product; those of "MAIN" to every one.
        for (std::size_t i = 0; i < all.size(); ++i)
            for (unsigned p = 0; p < kProducts; ++p)
                if (i % kProducts == p || all[i].rfind("MAIN ", 0) == 0)
                    names_[p].push_back(all[i]);
        for (auto &v : names_)
            std::sort(v.begin(), v.end(), [&](const std::string &a, const std::string &b) {
                const int c = icu_.compare(a, b);
                return c != 0 ? c < 0 : a < b;
            });
        tessel::mapimg::SortOrder order = tessel::mapimg::icu_sort_order("", 7);
        tessel::mapimg::Srt srt;
        srt.orders.push_back(order);
        std::vector<MapFiles> maps;
        for (unsigned p = 0; p < kProducts; ++p) {
            Lbl lbl;
            std::vector<MdrStreet> streets;
            for (const std::string &name : names_[p]) {
                MdrStreet s;
                s.label = lbl.labels.add(name);
                streets.push_back(s);
            }
            MapFiles m("2222222" + std::to_string(p));
            m.key = 0x100 + p;
            m.lbl = lbl.build();
            maps.push_back(m);
            Mdr index;
            index.sort_id = order.sort_id;
            index.sort_value = order.second_id;
            index.maps({m.key});
            index.streets(streets);
            extra_.push_back({"MODEL" + std::to_string(p) + ".MDR", index.build()});
        }
        extra_.push_back({"MODEL.SRT", srt.build()});
        load(maps);
        for (unsigned p = 0; p < kProducts; ++p) {
            const std::string name = "2:MODEL" + std::to_string(p);
            ASSERT_EQ(mdb_mdr_open(&x_[p], name.c_str(), "2:MODEL", MDB_NO_MAP), 0) << name;
            x_[p].map_ctx = ctx_.get();
        }
    }
    void TearDown() override {
        for (mdb_mdr_ctx &x : x_)
            mdb_mdr_close(&x);
        LblTest::TearDown();
    }

    // The window's walk from a first window on the typed text (mode first): the name shown, the
    // next 20 forward, then 20 back from there.
    std::vector<std::string> walk(unsigned p, const std::string &typed, bool cache) {
        mdb_find_c_win w{};
        w.head.prefix = static_cast<std::uint8_t>(typed.size() + 1);
        w.head.name_size = MDB_SRCH_KEY;
        w.buf = buf_;
        w.restriction = 0xFFFFFFFF;
        std::vector<std::string> out;
        if (mdb_find_c_first(&x_[p], typed.c_str(), &w, cache ? MDB_SRCH_CACHE : 0) != 0)
            return out;
        out.emplace_back(buf_);
        for (int k = 0; k < kSteps && mdb_find_c_next(&x_[p], &w) == 0; ++k)
            out.emplace_back(buf_);
        out.emplace_back("|");
        for (int k = 0; k < kSteps && mdb_find_c_prev(&x_[p], &w) == 0; ++k)
            out.emplace_back(buf_);
        return out;
    }
    // The model's walk: the first name the typed text does not sort after, then likewise.
    std::vector<std::string> model(unsigned p, const std::string &typed) const {
        const std::vector<std::string> &v = names_[p];
        auto at = std::find_if(v.begin(), v.end(),
                               [&](const std::string &s) { return icu_.compare(typed, s) <= 0; });
        if (at == v.end())
            at = v.end() - 1; // past the last name: the last
        std::vector<std::string> out;
        auto i = at - v.begin();
        out.push_back(v[static_cast<std::size_t>(i)]);
        for (int k = 0; k < kSteps && i + 1 < static_cast<std::ptrdiff_t>(v.size()); ++k)
            out.push_back(v[static_cast<std::size_t>(++i)]);
        out.emplace_back("|");
        for (int k = 0; k < kSteps && i > 0; ++k)
            out.push_back(v[static_cast<std::size_t>(--i)]);
        return out;
    }

    IcuCollator icu_{""};
    std::vector<std::string> names_[kProducts];
    mdb_mdr_ctx x_[kProducts] = {};
    char buf_[MDB_SRCH_KEY] = {};
};

TEST_F(MdrModel, WindowsAndStepsFollowTheCollation) {
    for (unsigned p = 0; p < kProducts; ++p) {
        SCOPED_TRACE(p);
        const std::vector<std::string> &v = names_[p];
        for (std::size_t n = 0; n < v.size(); n += 7) {
            const std::string &name = v[n];
            for (std::size_t len : {std::size_t{1}, std::size_t{2}, std::size_t{4}, name.size()}) {
                const std::string typed = name.substr(0, std::min(len, name.size()));
                const std::vector<std::string> want = model(p, typed);
                for (const bool cache : {false, true})
                    ASSERT_EQ(walk(p, typed, cache), want) << typed << (cache ? " cached" : "");
            }
            // The whole name in mode same-name is found as itself.
            mdb_find_c_win w{};
            w.head.prefix = static_cast<std::uint8_t>(name.size() + 1);
            w.head.name_size = MDB_SRCH_KEY;
            w.head.flags = MDB_SRCH_SAME;
            w.buf = buf_;
            w.restriction = 0xFFFFFFFF;
            ASSERT_EQ(mdb_find_c_first(&x_[p], name.c_str(), &w, MDB_SRCH_CACHE), 0) << name;
            EXPECT_EQ(std::string(buf_), name);
        }
    }
    // The products share every "MAIN" name: the same typed prefix in mode same-name, the cache
    // on, alternating between them, finds each product's own record of it.
    for (int round = 0; round < 2; ++round)
        for (unsigned p = 0; p < kProducts; ++p) {
            const auto main = std::find_if(names_[p].begin(), names_[p].end(),
                                           [](const auto &s) { return s.rfind("MAIN ", 0) == 0; });
            ASSERT_NE(main, names_[p].end());
            mdb_find_c_win w{};
            w.head.prefix = 6;
            w.head.name_size = MDB_SRCH_KEY;
            w.head.flags = MDB_SRCH_NEXT;
            w.buf = buf_;
            w.restriction = 0xFFFFFFFF;
            const int rc = mdb_find_c_first(&x_[p], "MAIN ", &w, MDB_SRCH_CACHE);
            EXPECT_EQ(rc, 3) << "no name is \"MAIN \" itself";
            w.head.flags = MDB_SRCH_SAME;
            w.head.prefix = static_cast<std::uint8_t>(main->size() + 1);
            ASSERT_EQ(mdb_find_c_first(&x_[p], main->c_str(), &w, MDB_SRCH_CACHE), 0);
            EXPECT_EQ(std::string(buf_), *main);
            EXPECT_EQ(w.rec, static_cast<std::uint32_t>(main - names_[p].begin()) + 1) << p;
        }
}

} // namespace
} // namespace mdb_test
