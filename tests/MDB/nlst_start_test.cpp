// The name lists of product indexes through the life cycle: a start that reads a container anew
// stores them; a start that takes the stored records keeps them; a reload after a card with
// another product left makes them again for the product that stays.

#include "bld_fixture.h"

#include "MDB/mdb_find_req.h"

#include <cstring>

namespace {

using namespace bld_test;

std::uint32_t g_steps = 0;

// The first map the product index opened for the find lists: its results lie in that map.
std::uint32_t product_map(const mdb_find_env *env) {
    const mdb_idx_rec *idx = env->idx ? mdb_idx_get(env->idx[0].id) : nullptr;
    return idx ? utl_le_u32(idx + 8) : 0;
}

void result(const mdb_find_env *env, mdb_obj_key *anchor, mdb_find_res *res) {
    mdb_obj_key_empty(res);
    res->map_key = product_map(env);
    res->ref = g_steps;
    res->type = 5;
    *anchor = *res;
}

int first(void *request, mdb_find_res *res, mdb_find_env *env) {
    g_steps = 1;
    result(env, &static_cast<mdb_find_name_req *>(request)->list->set.anchor, res);
    return 0;
}

int step(void *request, mdb_find_res *res, mdb_find_env *env) {
    auto *req = static_cast<mdb_find_step_req *>(request);
    if (g_steps >= 3)
        return 3;
    ++g_steps;
    result(env, req->anchor, res);
    *req->moved = 1;
    return 0;
}

std::uint32_t names(mdb_obj_key *key, std::uint32_t, std::uint32_t index, std::uint32_t *served,
                    mdb_attr_req *requests, mdb_find_state *) {
    if (requests[index].id != 89)
        return 0; // the start and reset broadcasts
    const auto *size = static_cast<const mdb_attr_size *>(requests[index].size);
    std::snprintf(static_cast<char *>(requests[index].value), size->size, "PLACE %u.%u",
                  key->map_key, key->ref);
    *served |= 1u << index;
    return 0;
}

class NameListStart : public BldTest {
protected:
    void SetUp() override {
        BldTest::SetUp();
        mdb_find_tbl_set(0x400E, &first);
        mdb_find_step_set(1, 5, &step);
        mdb_attr_tbl_set(5, &names);
    }
    void TearDown() override {
        mdb_find_tbl_set(0x400E, nullptr);
        mdb_find_step_set(1, 5, nullptr);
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
        EXPECT_STREQ(name, "PLACE 1000.3");
    };
    check();
    // Taken from the stored records: the lists stay as they are.
    mdb_find_tbl_set(0x400E, nullptr);
    mdb_start();
    EXPECT_EQ(stored(4460).size(), 1u);
    check();
}

// Two products, each with its index, on two cards. The indexes are numbered in slot order, so
// with the first card gone the second card's index takes the first one's id; its container is
// taken from the stored records, not read anew. The index files have names of their own: two
// containers whose directories list the same names and sizes have one identity (directory
// checksum and total size), and the second would be taken for the first.
TEST_F(NameListStart, MadeAgainWhenACardWithAnIndexLeaves) {
    for (unsigned card : {0u, 1u}) {
        const std::uint32_t base = 1000 + 1000 * card;
        Image img = maps_image(2, base, "CARD MAPS");
        Mdr index;
        index.maps({base, base + 1}).records(7, {1}, 8).records(20, {1}, 8);
        img.partition().add("PRODUCT" + std::to_string(card + 1) + ".MDR", index.build());
        place(4 + card, img);
    }
    mdb_start();
    ASSERT_TRUE(mdb_map_is_idx(0x8001)) << "an index for each card";
    ASSERT_EQ(stored(4460).size(), 2u);
    // The name of a product's third result, or what the lookup answered.
    auto third_name = [](mdb_map_id id) -> std::string {
        const mdb_obj_key product = map_key_of(id);
        std::uint8_t kind = 0;
        std::uint16_t count = 0;
        mdb_find_res keys[4];
        if (mdb_nlst_get(&product, &kind, &count, keys, 4) != 0 || count != 3)
            return "no list of three";
        char name[51];
        if (mdb_nlst_name(&product, &keys[2], name, sizeof name) != 0)
            return "no name";
        return name;
    };
    EXPECT_EQ(third_name(0x8000), "PLACE 1000.3");
    EXPECT_EQ(third_name(0x8001), "PLACE 2000.3");

    mdb_ctx_release();
    fil_open_image(4, false);
    device_.remove_card("CARD1");
    mdb_reload();
    ASSERT_TRUE(mdb_map_is_idx(0x8000));
    ASSERT_FALSE(mdb_map_is_idx(0x8001));
    EXPECT_EQ(utl_le_u32(mdb_idx_get(0x8000) + 8), 2000u) << "the second card's index renumbered";
    EXPECT_EQ(stored(4460).size(), 1u);
    EXPECT_EQ(third_name(0x8000), "PLACE 2000.3");
}

} // namespace
