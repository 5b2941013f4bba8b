// The finds by name through the indexes of three products at once: one merged list in which a
// name stands once with a result for every product that holds it, stepped both ways and to its
// ends.

#include "MDB/lbl_fixture.h"
#include "MDB/mdb_find_name.h"
#include "MDB/mdb_find_req.h"
#include "MDB/mdb_mdr.h"
#include "MDB/mdb_mdr_srch.h"
#include "UTL/utl_le.h"
#include "mapimg/product.h"
#include "mapimg/srt.h"
#include "mapimg/srt_icu.h"

#include <string>
#include <vector>

namespace mdb_test {
namespace {

using tessel::mapimg::MdrPlace;
using tessel::mapimg::MdrStreet;

constexpr unsigned kProducts = 3;

class FindProducts : public LblTest {
protected:
    void SetUp() override {
        LblTest::SetUp();
        // Each product's streets in sort order; MAIN ST in all three, ELM in the first and last.
        const std::vector<std::string> names[kProducts] = {
            {"ASH", "ELM", "MAIN ST"}, {"BIRCH", "MAIN ST"}, {"CEDAR", "ELM", "MAIN ST"}};
        // Places with the city each lies in (1 NORTH, 2 SOUTH): SPRINGFIELD of NORTH in the
        // first and last product, another SPRINGFIELD, of SOUTH, in the second.
        const std::vector<std::pair<std::string, std::uint16_t>> places[kProducts] = {
            {{"ALPHA", 1}, {"SPRINGFIELD", 1}},
            {{"SPRINGFIELD", 2}, {"ZULU", 2}},
            {{"SPRINGFIELD", 1}}};
        // One region GEORGIA in each product, of the country USA in the first and last and of
        // CAUCASUS in the second.
        const char *countries[kProducts] = {"USA", "CAUCASUS", "USA"};
        tessel::mapimg::SortOrder order = tessel::mapimg::icu_sort_order("", 7);
        tessel::mapimg::Srt srt;
        srt.orders.push_back(order);
        std::vector<MapFiles> maps;
        for (unsigned p = 0; p < kProducts; ++p) {
            Lbl lbl;
            std::vector<MdrStreet> streets;
            for (const std::string &name : names[p]) {
                MdrStreet s;
                s.label = lbl.labels.add(name);
                streets.push_back(s);
            }
            for (const char *city : {"NORTH", "SOUTH"})
                lbl.cities.push_back({lbl.labels.add(city), 0});
            lbl.countries.push_back(lbl.labels.add(countries[p]));
            const std::uint32_t region = lbl.labels.add("GEORGIA");
            lbl.regions.push_back({1, region});
            std::vector<MdrPlace> plcs;
            for (const auto &[name, city] : places[p]) {
                MdrPlace pl;
                pl.local = static_cast<std::uint32_t>(plcs.size() + 1);
                pl.label = lbl.labels.add(name);
                pl.city_ref = city;
                plcs.push_back(pl);
            }
            MapFiles m("3333333" + std::to_string(p));
            m.key = 0x100 + p;
            m.lbl = lbl.build();
            maps.push_back(m);
            Mdr index;
            index.sort_id = order.sort_id;
            index.sort_value = order.second_id;
            index.maps({m.key});
            index.places(plcs, 1);
            index.streets(streets);
            tessel::mapimg::MdrRegion georgia;
            georgia.region = 1;
            georgia.country = 1;
            georgia.label = region;
            index.regions({georgia});
            index.list(27, {1});
            tessel::mapimg::MdrListEntry entry;
            entry.record = 1;
            entry.places = 1;
            index.region_list({entry});
            extra_.push_back({"PROD" + std::to_string(p) + ".MDR", index.build()});
        }
        extra_.push_back({"PROD.SRT", srt.build()});
        load(maps);
        for (unsigned p = 0; p < kProducts; ++p) {
            const std::string name = "2:PROD" + std::to_string(p);
            ASSERT_EQ(mdb_mdr_open(&x_[p], name.c_str(), "2:PROD", MDB_NO_MAP), 0) << name;
            x_[p].map_ctx = ctx_.get();
        }
        env_.ctx = ctx_.get();
        env_.idx = x_;
        env_.n = kProducts;
        mdb_find_hdl_init(&list_.set);
    }
    void TearDown() override {
        mdb_find_hdl_free(&list_.set);
        for (mdb_mdr_ctx &x : x_)
            mdb_mdr_close(&x);
        LblTest::TearDown();
    }

    int first(const char *text) {
        mdb_find_req0f req{&list_,
                           0,
                           text,
                           nullptr,
                           nullptr,
                           0,
                           static_cast<std::uint8_t>(std::string(text).size())};
        return mdb_find_x0f(&req, row_, &env_);
    }
    int first_place(const char *text) {
        mdb_find_req03 req{&list_,  0,       text,
                           nullptr, nullptr, static_cast<std::uint8_t>(std::string(text).size())};
        return mdb_find_x03(&req, row_, &env_);
    }
    int regions() {
        mdb_find_name_req req{&list_, 0, 0, 0, 0, 0, 0, 0, 0};
        return mdb_find_x0e(&req, row_, &env_);
    }
    int step(std::int32_t s, std::int32_t *moved) {
        std::uint32_t done = 0xDEAD;
        mdb_find_step_req req{&list_.set.anchor, s, &done};
        const std::uint8_t type = list_.set.anchor.type;
        const int rc = type == 4      ? mdb_find_xin_t04(&req, row_, &env_)
                       : type == 0x16 ? mdb_find_xin_t16(&req, row_, &env_)
                                      : mdb_find_xin_t17(&req, row_, &env_);
        *moved = static_cast<std::int32_t>(done);
        return rc;
    }
    // The row: per product the name of its result, "-" where it has none.
    std::string row() {
        std::string out;
        for (unsigned p = 0; p < kProducts; ++p) {
            if (!out.empty())
                out += "|";
            if (row_[p].map_key == 0) {
                out += "-";
                continue;
            }
            EXPECT_EQ(row_[p].map_key, 0x100 + p);
            mdb_mdr_street r{};
            char buf[MDB_MRG_NAME] = {};
            const std::uint32_t rec = utl_le_u32(row_[p].data + 3);
            if (row_[p].type == 0x16) {
                mdb_mdr_s28 r28{};
                out += mdb_mdr_rd_s28_rec(&x_[p], &r28, rec) == 0 &&
                               mdb_mdr_rec_name(&x_[p], &r28.region, MDB_MDR_K_REGION, buf,
                                                sizeof buf, 0) == 0
                           ? buf
                           : "?";
            } else if (row_[p].type == 4) {
                mdb_mdr_k4 k{};
                const int rc = mdb_mdr_rd_k4(&x_[p], &k, rec);
                const std::uint32_t at[2] = {k.map, k.label};
                out += rc == 0 && mdb_mdr_rec_name(&x_[p], at, MDB_MDR_K_LABEL, buf, sizeof buf,
                                                   0) == 0
                           ? buf
                           : "?";
            } else if (mdb_mdr_rd_str_rec(&x_[p], &r, rec, row_[p].data[2]) != 0 ||
                       mdb_mdr_rec_name(&x_[p], &r, MDB_MDR_K_PART, buf, sizeof buf,
                                        MDB_LBL_O_SHIELD | MDB_LBL_O_ABBR) != 0)
                out += "?";
            else
                out += buf;
        }
        return out;
    }

    mdb_mdr_ctx x_[kProducts] = {};
    mdb_find_env env_{};
    mdb_find_list list_{};
    mdb_find_res row_[kProducts] = {};
};

TEST_F(FindProducts, EachNameOnceWithAResultPerProduct) {
    ASSERT_EQ(first(""), 0);
    const std::vector<std::string> want = {"ASH|-|-", "-|BIRCH|-", "-|-|CEDAR", "ELM|-|ELM",
                                           "MAIN ST|MAIN ST|MAIN ST"};
    std::vector<std::string> got = {row()};
    std::int32_t moved = 0;
    while (got.size() < 8 && step(1, &moved) == 0 && moved == 1)
        got.push_back(row());
    EXPECT_EQ(got, want);
    // The current result is that of the highest product holding the name.
    EXPECT_EQ(list_.set.anchor.map_key, 0x102u);
    EXPECT_EQ(moved, 0) << "a step past the last name moves nothing";

    // Back over the whole list: stopped at the first name with what was moved.
    ASSERT_EQ(step(-10, &moved), 0);
    EXPECT_EQ(moved, -4);
    EXPECT_EQ(row(), "ASH|-|-");
    ASSERT_EQ(step(MDB_STEP_LAST, &moved), 0);
    EXPECT_EQ(row(), "MAIN ST|MAIN ST|MAIN ST");
    ASSERT_EQ(step(-2, &moved), 0);
    EXPECT_EQ(moved, -2);
    EXPECT_EQ(row(), "-|-|CEDAR");
    ASSERT_EQ(step(MDB_STEP_FIRST, &moved), 0);
    EXPECT_EQ(row(), "ASH|-|-");
}

TEST_F(FindProducts, TypedTextStartsAtItsName) {
    ASSERT_EQ(first("E"), 0);
    EXPECT_EQ(row(), "ELM|-|ELM");
    ASSERT_EQ(first("M"), 0);
    EXPECT_EQ(row(), "MAIN ST|MAIN ST|MAIN ST");
    // After every name: the last name of the merged list.
    ASSERT_EQ(first("ZZ"), 0);
    EXPECT_EQ(row(), "MAIN ST|MAIN ST|MAIN ST");
    std::int32_t moved = 0;
    ASSERT_EQ(step(3, &moved), 0);
    EXPECT_EQ(moved, 0);
}

// Places of one name in different cities are rows of their own; in the same city one row.
TEST_F(FindProducts, EqualPlaceNamesApartByTheirCity) {
    ASSERT_EQ(first_place(""), 0);
    std::vector<std::string> got = {row()};
    std::int32_t moved = 0;
    while (got.size() < 8 && step(1, &moved) == 0 && moved == 1)
        got.push_back(row());
    EXPECT_EQ(got, (std::vector<std::string>{"ALPHA|-|-", "SPRINGFIELD|-|SPRINGFIELD",
                                             "-|SPRINGFIELD|-", "-|ZULU|-"}));
    // Back to the first: the two rows of SPRINGFIELD again, one step each.
    ASSERT_EQ(step(-3, &moved), 0);
    EXPECT_EQ(moved, -3);
    EXPECT_EQ(row(), "ALPHA|-|-");
    ASSERT_EQ(first_place("SPR"), 0);
    EXPECT_EQ(row(), "SPRINGFIELD|-|SPRINGFIELD");
    EXPECT_EQ(list_.set.anchor.map_key, 0x102u);
}

// Regions of one name are told apart by their country: CAUCASUS's first, then USA's of two
// products in one row.
TEST_F(FindProducts, EqualRegionNamesApartByTheirCountry) {
    ASSERT_EQ(regions(), 0);
    EXPECT_EQ(row(), "-|GEORGIA|-");
    std::int32_t moved = 0;
    ASSERT_EQ(step(1, &moved), 0);
    EXPECT_EQ(moved, 1);
    EXPECT_EQ(row(), "GEORGIA|-|GEORGIA");
    ASSERT_EQ(step(1, &moved), 0);
    EXPECT_EQ(moved, 0);
    ASSERT_EQ(step(MDB_STEP_FIRST, &moved), 0);
    EXPECT_EQ(row(), "-|GEORGIA|-");
    ASSERT_EQ(step(MDB_STEP_LAST, &moved), 0);
    EXPECT_EQ(row(), "GEORGIA|-|GEORGIA");
}

} // namespace
} // namespace mdb_test
