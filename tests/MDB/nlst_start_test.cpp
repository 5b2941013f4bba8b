// The name lists of product indexes through the life cycle: a start that reads a container anew
// stores them; a start that takes the stored records keeps them.

#include "bld_fixture.h"

#include "MDB/mdb_obj.h"

#include <cstring>

namespace {

using namespace bld_test;

std::uint32_t g_steps = 0;

int first(std::uint32_t, mdb_find_blk *, mdb_find_state *, void *, mdb_find_res *res) {
    mdb_obj_key_empty(res);
    res->map_key = 1000;
    res->ref = 1;
    res->type = 5;
    g_steps = 1;
    return 0;
}

int step(std::uint32_t, mdb_find_blk *, mdb_find_state *, void *request, mdb_find_res *res) {
    auto *given = static_cast<std::uint32_t **>(request)[2];
    if (g_steps >= 3)
        return 3;
    mdb_obj_key_empty(res);
    res->map_key = 1000;
    res->ref = ++g_steps;
    res->type = 5;
    *given = 1;
    return 0;
}

std::uint32_t names(mdb_obj_key *key, std::uint32_t, std::uint32_t index, std::uint32_t *served,
                    mdb_attr_req *requests, mdb_find_state *) {
    if (requests[index].id != 89)
        return 0; // the start and reset broadcasts
    const auto *size = static_cast<const mdb_attr_size *>(requests[index].size);
    std::snprintf(static_cast<char *>(requests[index].value), size->size, "PLACE %u", key->ref);
    *served |= 1u << index;
    return 0;
}

class NameListStart : public BldTest {
protected:
    void SetUp() override {
        BldTest::SetUp();
        mdb_find_tbl_set(14, &first);
        mdb_find_tbl_set(0, &step);
        mdb_attr_tbl_set(5, &names);
    }
    void TearDown() override {
        mdb_find_tbl_set(14, nullptr);
        mdb_find_tbl_set(0, nullptr);
        mdb_attr_tbl_set(5, nullptr);
        BldTest::TearDown();
    }
};

TEST_F(NameListStart, StoredWhenAContainerIsReadAnew) {
    Image img = maps_image(2);
    Mdr index;
    index.maps({1000, 1001}).records(7, {1}, 8).records(20, {1}, 8);
    img.partition().add("PRODUCT1.MDR", index.build());
    place(2, img);
    mdb_start();
    ASSERT_TRUE(mdb_map_is_idx(0x8000));
    ASSERT_EQ(stored(4460).size(), 1u);
    mdb_obj_key product = map_key_of(0x8000);
    auto check = [&] {
        std::uint8_t kind = 0;
        std::uint16_t count = 0;
        mdb_find_res keys[4];
        ASSERT_EQ(mdb_nlst_get(&product, &kind, &count, keys, 4), 0);
        EXPECT_EQ(kind, 1);
        ASSERT_EQ(count, 3);
        char name[51];
        ASSERT_EQ(mdb_nlst_name(&product, &keys[2], name, sizeof name), 0);
        EXPECT_STREQ(name, "PLACE 3");
    };
    check();
    // Taken from the stored records: the lists stay as they are.
    mdb_find_tbl_set(14, nullptr);
    mdb_start();
    EXPECT_EQ(stored(4460).size(), 1u);
    check();
}

} // namespace
