// Attributes of a map product from its container's product file: the texts of the product's
// record, and its family's name from the family record that repeats the product's ids, past
// records of other kinds however long; texts longer than the reader's buffers are cut there.

#include "bld_fixture.h"

#include "MDB/mdb_obj.h"

#include <array>
#include <string>
#include <vector>

namespace {

using namespace bld_test;

class AttrProduct : public BldTest {
protected:
    // Three maps (keys 1000-1002) of product 7 of family 3, and the records after its own.
    void load(const std::vector<MpsRecord> &after) {
        ProductMaps p;
        p.family_id = 3;
        p.product_id = 7;
        p.texts = {"TOPO-2026", "TOPO TESTLAND", "V2"};
        p.keys = {1000, 1001, 1002};
        std::vector<MpsRecord> records{{'L', product_maps(p)}};
        records.insert(records.end(), after.begin(), after.end());
        Image img = maps_image(3);
        img.partition().add("PRODUCT1.MPS", mps_file(records));
        place(2, img);
        mdb_start();
        ASSERT_EQ(mdb_map_total(), 3);
        mdb_map_get_info(0x2001, &key_);
        ASSERT_NE(key_.map_key, 0u);
    }
    // The text of attribute id (with the find code as its size record's context).
    std::string text(std::uint32_t id, std::uint32_t find = 0) {
        std::array<char, 256> out{};
        mdb_attr_size size{static_cast<std::uint16_t>(out.size()), 0, 0, find};
        mdb_attr_req q{id, &size, out.data()};
        EXPECT_EQ(mdb_obj_attr_query(&key_, 1, &q), 0);
        return out.data();
    }
    mdb_obj_key key_{};
};

TEST_F(AttrProduct, TheProductRecordNamesAndDescribesTheMap) {
    load({{'F', product_family(3, 7, "TESTLAND FAMILY")}});
    EXPECT_EQ(text(86), "TOPO-2026");
    EXPECT_EQ(text(85), "TOPO TESTLAND");
    EXPECT_EQ(text(84), "V2");
    EXPECT_EQ(text(105), "TOPO TESTLAND") << "a list of maps names the product";
    EXPECT_EQ(text(105, 0x14), "TESTLAND FAMILY") << "a find's list names the family";
}

// The family record is the one with the product's own ids, found past long records of other
// kinds; without one the family is the product's first text up to its dash.
TEST_F(AttrProduct, TheFamilyRecordOfTheProductsIds) {
    struct Case {
        const char *what;
        std::vector<MpsRecord> after;
        std::string family;
    } cases[] = {
        {"no family record", {}, "TOPO"},
        {"another product's family first",
         {{'F', product_family(3, 8, "OTHER")}, {'F', product_family(3, 7, "OURS")}},
         "OURS"},
        {"another family's record of the same product",
         {{'F', product_family(4, 7, "OTHER")}},
         "TOPO"},
        {"a long record of another kind between",
         {{'X', Bytes(1500, 'F')}, {'F', product_family(3, 7, "OURS")}},
         "OURS"},
        {"a long family name: the reader's 200 bytes, the ids and 196 characters",
         {{'F', product_family(3, 7, std::string(300, 'N'))}},
         std::string(196, 'N')},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        nvm_clear_all();
        fil_open_image(2, false);
        load(c.after);
        EXPECT_EQ(text(105, 0x14), c.family);
        EXPECT_EQ(text(85), "TOPO TESTLAND");
    }
}

} // namespace
