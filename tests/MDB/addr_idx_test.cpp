// The address and intersection finds through product search indexes: the street made known in
// every index, the per-index searches (drawn here: each index a table of streets and of the
// results its search gives) and the merge of their lists.

#include "MDB/mdb_addr_idx.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

struct Street {
    std::uint32_t rec;
    std::string name;
    mdb_map_key map_key;
    std::uint32_t label;
};

struct Hit {
    std::uint32_t road; // the result's object reference, which tells results apart
    std::uint32_t score;
    std::uint32_t dist;
    std::int32_t number = 12;
};

struct Index {
    std::vector<Street> streets;
    std::vector<Hit> hits;
    std::uint8_t rank_base = 0;  // intersections: the rank of every hit is rank_base + hit.score
    int status = 0;              // what the search answers
    std::uint8_t scope_kind = 0; // the scope the last located street was searched in
    std::uint32_t scope = 0;     //
    mdb_find_res seen_street{};  // the key the search was given
    int searches = 0;
};

std::vector<Index> g_idx;

mdb_find_res result_of(unsigned i, const Hit &h) {
    mdb_find_res r{};
    mdb_obj_key_empty(&r);
    r.map_key = 0x100 + i;
    r.ref = h.road;
    r.type = 1;
    return r;
}

// Results that two indexes both give are results of the same map: the key's map is the road's.
mdb_find_res shared_result(const Hit &h) {
    mdb_find_res r = result_of(0, h);
    r.map_key = 0x777;
    return r;
}

int addr_find(mdb_find_req02 *req, mdb_find_res *results, mdb_find_env *, unsigned i,
              mdb_idx_addr_cand *cands) {
    Index &x = g_idx[i];
    ++x.searches;
    x.seen_street = req->streets[i];
    if (x.status != 0)
        return x.status;
    for (std::size_t j = 0; j < x.hits.size(); ++j) {
        const Hit &h = x.hits[j];
        results[j] = h.road >= 0x1000 ? shared_result(h) : result_of(i, h);
        cands[j] = {};
        cands[j].dist = h.dist;
        cands[j].match.number = h.number;
        cands[j].match.score = h.score;
    }
    *req->count = static_cast<std::uint32_t>(x.hits.size());
    return 0;
}

int isect_find(mdb_find_req07 *req, mdb_find_res *results, mdb_find_env *, unsigned i,
               mdb_idx_isect_cand *cands) {
    Index &x = g_idx[i];
    ++x.searches;
    x.seen_street = req->first[i];
    if (x.status != 0)
        return x.status;
    for (std::size_t j = 0; j < x.hits.size(); ++j) {
        const Hit &h = x.hits[j];
        results[j] = result_of(i, h);
        cands[j] = {};
        cands[j].dist = h.dist;
        cands[j].rank = static_cast<std::uint8_t>(x.rank_base + h.score);
    }
    *req->count = static_cast<std::uint32_t>(x.hits.size());
    return 0;
}

int street_rec(mdb_find_env *, unsigned i, std::uint32_t rec, std::uint8_t, mdb_idx_street *out) {
    for (const Street &s : g_idx[i].streets)
        if (s.rec == rec) {
            out->map_key = s.map_key;
            out->label = s.label;
            out->parts = 1;
            std::snprintf(out->name, sizeof out->name, "%s", s.name.c_str());
            return 0;
        }
    return 1;
}

// The first street at or after the name (the index's streets are in name order).
int street_first(mdb_find_env *, unsigned i, const mdb_idx_street_win *win, std::uint32_t *rec,
                 std::uint8_t *list) {
    Index &x = g_idx[i];
    x.scope_kind = win->scope_kind;
    x.scope = win->scope;
    for (const Street &s : x.streets)
        if (s.name >= win->name) {
            *rec = s.rec;
            *list = 0;
            return 0;
        }
    return 3;
}

constexpr mdb_idx_find_fns kFns = {&addr_find, &isect_find, &street_rec, &street_first};

mdb_find_res street_key(unsigned i, std::uint32_t rec) {
    for (const Street &s : g_idx[i].streets)
        if (s.rec == rec) {
            mdb_find_res k;
            mdb_street_key_make(&k, s.map_key, s.label, 1, 0, rec);
            return k;
        }
    ADD_FAILURE() << "no street " << rec << " in index " << i;
    return {};
}

mdb_find_res none() {
    mdb_find_res k;
    mdb_obj_key_empty(&k);
    return k;
}

class IdxFind : public ::testing::Test {
protected:
    void SetUp() override { mdb_idx_find_set(&kFns); }
    void TearDown() override {
        mdb_idx_find_set(nullptr);
        g_idx.clear();
    }

    // n indexes, each knowing "MAIN ST" (record 10 + i) and "OAK AVE" (record 20 + i).
    void indexes(unsigned n) {
        g_idx.assign(n, {});
        for (unsigned i = 0; i < n; ++i)
            g_idx[i].streets = {{10 + i, "MAIN ST", 0x100 + i, 0x40 + i},
                                {20 + i, "OAK AVE", 0x100 + i, 0x80 + i}};
        env_ = {};
        env_.n = static_cast<std::uint8_t>(n);
        streets_.assign(n, none());
        seconds_.assign(n, none());
    }

    // The address find with the street keys of streets_: its status, the results in refs_.
    int find_addr(std::uint32_t cap = 50, mdb_find_res *scopes = nullptr,
                  mdb_find_res *zips = nullptr, std::uint32_t n = 0xFFFFFFFF) {
        mdb_find_req02 req{};
        req.text = "12";
        req.streets = streets_.data();
        req.scopes = scopes;
        req.zips = zips;
        req.n = n == 0xFFFFFFFF ? env_.n : n;
        req.cap = cap;
        count_ = 0xDEAD;
        req.count = &count_;
        out_.assign(cap + 1, none());
        const int rc = mdb_find_x02(&req, out_.data(), &env_);
        refs_.clear();
        for (std::uint32_t k = 0; k < count_ && k < cap; ++k)
            refs_.push_back(out_[k].ref);
        return rc;
    }
    int find_isect(std::uint32_t cap = 50, mdb_find_res *scopes = nullptr) {
        mdb_find_req07 req{};
        req.first = streets_.data();
        req.second = seconds_.data();
        req.scopes = scopes;
        req.n = env_.n;
        req.cap = cap | 0x80000000u;
        count_ = 0xDEAD;
        req.count = &count_;
        out_.assign(cap + 1, none());
        const int rc = mdb_find_x07(&req, out_.data(), &env_);
        refs_.clear();
        for (std::uint32_t k = 0; k < count_ && k < cap; ++k)
            refs_.push_back(out_[k].ref);
        return rc;
    }

    mdb_find_env env_{};
    std::vector<mdb_find_res> streets_, seconds_, out_;
    std::uint32_t count_ = 0;
    std::vector<std::uint32_t> refs_;
};

constexpr std::uint32_t kInexact = MDB_ADDR_INEXACT;

TEST_F(IdxFind, AddressListIsRankedCutAfterExactNumbersAndHoldsEachResultOnce) {
    indexes(2);
    streets_ = {street_key(0, 10), street_key(1, 11)};
    // Index 0: an exact number and a weaker one; index 1 only weaker ones and, once more, the
    // exact result index 0 gave (the same map's key).
    g_idx[0].hits = {{0x1001, 0, 500}, {2, kInexact | 3, 10}};
    g_idx[1].hits = {{3, kInexact | 1, 10}, {0x1001, 0, 500}, {4, 0, 100}};
    ASSERT_EQ(find_addr(), 0);
    // Exact ones by distance (the repeat dropped); the weaker ones cut.
    EXPECT_EQ(refs_, (std::vector<std::uint32_t>{4, 0x1001}));
    EXPECT_EQ(count_, 2u);
    EXPECT_EQ(out_[2].map_key, 0u) << "behind the list the slots are empty";

    // An exact score without a number (a negative one) ends the exact list as well.
    g_idx[0].hits = {{1, 0, 10}, {2, 0, 20, -1}, {3, 0, 30}};
    g_idx[1].hits = {};
    ASSERT_EQ(find_addr(), 0);
    EXPECT_EQ(refs_, (std::vector<std::uint32_t>{1}));

    // Without an exact number the whole list stays, by score and distance.
    g_idx[0].hits = {{2, kInexact | 3, 10}, {5, kInexact | 1, 30}};
    g_idx[1].hits = {{3, kInexact | 1, 20}};
    ASSERT_EQ(find_addr(), 0);
    EXPECT_EQ(refs_, (std::vector<std::uint32_t>{3, 5, 2}));
}

TEST_F(IdxFind, EqualScoresByDistanceThenLaterIndexesFirst) {
    indexes(3);
    streets_ = {street_key(0, 10), street_key(1, 11), street_key(2, 12)};
    g_idx[0].hits = {{1, 0, 300}, {2, 0, 100}};
    g_idx[1].hits = {{3, 0, 100}, {4, 0, 200}};
    g_idx[2].hits = {{5, 0, 300}};
    ASSERT_EQ(find_addr(), 0);
    EXPECT_EQ(refs_, (std::vector<std::uint32_t>{3, 2, 4, 5, 1}));
}

TEST_F(IdxFind, CapacityCutsTheList) {
    indexes(2);
    streets_ = {street_key(0, 10), street_key(1, 11)};
    for (std::uint32_t k = 0; k < 7; ++k) {
        g_idx[0].hits.push_back({100 + k, kInexact | 5, k});
        g_idx[1].hits.push_back({200 + k, kInexact | 5, k});
    }
    ASSERT_EQ(find_addr(10), 0);
    EXPECT_EQ(count_, 10u);
    EXPECT_EQ(refs_.size(), 10u);
    EXPECT_EQ(refs_[0], 200u) << "equal score and distance: the later index first";
    EXPECT_EQ(refs_[1], 100u);
    seconds_ = {street_key(0, 20), street_key(1, 21)};
    ASSERT_EQ(find_isect(10), 0);
    EXPECT_EQ(count_, 10u);
}

TEST_F(IdxFind, IndexCountMustBeTheFinds) {
    indexes(3);
    streets_ = {street_key(0, 10), street_key(1, 11), street_key(2, 12)};
    g_idx[0].hits = {{1, 0, 1}};
    EXPECT_EQ(find_addr(50, nullptr, nullptr, 2), 1);
    EXPECT_EQ(count_, 0u);
    mdb_find_req07 req{};
    req.first = req.second = streets_.data();
    req.n = 2;
    req.cap = 25;
    std::uint32_t count = 7;
    req.count = &count;
    std::vector<mdb_find_res> out(25);
    EXPECT_EQ(mdb_find_x07(&req, out.data(), &env_), 1);
    EXPECT_EQ(count, 0u);
    for (const Index &x : g_idx)
        EXPECT_EQ(x.searches, 0);
}

TEST_F(IdxFind, FailingIndexIsSkippedAndItsStatusOnlyWhenNoneGaveResults) {
    indexes(3);
    streets_ = {street_key(0, 10), street_key(1, 11), street_key(2, 12)};
    g_idx[0].status = 1;
    g_idx[1].hits = {{7, 0, 5}};
    g_idx[2].status = 3; // nothing found
    EXPECT_EQ(find_addr(), 0);
    EXPECT_EQ(refs_, (std::vector<std::uint32_t>{7}));
    g_idx[1].status = 2;
    EXPECT_EQ(find_addr(), 2) << "the last failing index's status";
    EXPECT_EQ(count_, 0u);
    g_idx[0].status = g_idx[1].status = 3;
    EXPECT_EQ(find_addr(), 0) << "nothing found is no failure";
    // The same for intersections.
    seconds_ = {street_key(0, 20), street_key(1, 21), street_key(2, 22)};
    g_idx[0].status = 1;
    g_idx[1].status = 0;
    g_idx[1].hits = {{8, 0, 5}};
    EXPECT_EQ(find_isect(), 0);
    EXPECT_EQ(refs_, (std::vector<std::uint32_t>{8}));
    g_idx[1].status = 1;
    EXPECT_EQ(find_isect(), 1);
}

TEST_F(IdxFind, AddressStreetLocatedByNameInItsScopeRanksAfterEqualScores) {
    indexes(3);
    // Only index 0 names the street; index 1 knows it under the same name, index 2 does not.
    streets_[0] = street_key(0, 10);
    g_idx[2].streets = {{22, "MAIN STREET EAST", 0x102, 0x99}};
    g_idx[0].hits = {{1, 0, 900}, {2, kInexact | 4, 1}};
    g_idx[1].hits = {{3, 0, 10}, {4, kInexact | 2, 1}};
    g_idx[2].hits = {{5, 0, 1}};
    std::vector<mdb_find_res> scopes(3, none());
    for (unsigned i = 0; i < 3; ++i) {
        scopes[i].map_key = 0x100 + i;
        scopes[i].ref = 0x55;
        scopes[i].type = 0x16; // a region
    }
    ASSERT_EQ(find_addr(50, scopes.data()), 0);
    // Index 1's exact number is nearer but found through a located street: after index 0's.
    EXPECT_EQ(refs_, (std::vector<std::uint32_t>{1, 3}));
    EXPECT_EQ(g_idx[1].seen_street.type, MDB_OBJ_STREET);
    EXPECT_EQ(mdb_street_key_rec(g_idx[1].seen_street), 11u);
    EXPECT_EQ(g_idx[1].seen_street.ref, 0x41u);
    EXPECT_EQ(g_idx[1].seen_street.map_key, 0x101u);
    EXPECT_EQ(g_idx[1].scope_kind, 9);
    EXPECT_EQ(g_idx[1].scope, 0x55u);
    EXPECT_EQ(streets_[1].map_key, 0u) << "the located key is emptied after the search";
    EXPECT_EQ(g_idx[2].searches, 0) << "a longer name is no match";

    // Inexact only: the located street's weaker match comes after the named one's of equal score.
    g_idx[0].hits = {{2, kInexact | 2, 50}};
    g_idx[1].hits = {{4, kInexact | 2, 1}, {6, kInexact | 1, 99}};
    ASSERT_EQ(find_addr(50, scopes.data()), 0);
    EXPECT_EQ(refs_, (std::vector<std::uint32_t>{6, 2, 4}));

    // A filter key that only some indexes have skips the others.
    std::vector<mdb_find_res> zips(3, none());
    zips[0] = scopes[0];
    g_idx[0].searches = g_idx[1].searches = 0;
    ASSERT_EQ(find_addr(50, nullptr, zips.data()), 0);
    EXPECT_EQ(g_idx[0].searches, 1);
    EXPECT_EQ(g_idx[1].searches, 0);
}

TEST_F(IdxFind, IntersectionStreetLocatedByNameRanksAfterEqualRanks) {
    indexes(2);
    streets_[0] = street_key(0, 10);
    seconds_ = {street_key(0, 20), street_key(1, 21)};
    g_idx[0].hits = {{1, 0, 500}, {2, 1, 10}};
    g_idx[1].hits = {{3, 0, 5}, {4, 1, 1}, {5, 2, 1}};
    std::vector<mdb_find_res> scopes(2, none());
    scopes[1].map_key = 0x101;
    scopes[1].ref = 0x66;
    scopes[1].type = 4; // a city
    scopes[0] = scopes[1];
    ASSERT_EQ(find_isect(25, scopes.data()), 0);
    // Ranks unchanged; within a rank index 1's (first street located there) after index 0's.
    EXPECT_EQ(refs_, (std::vector<std::uint32_t>{1, 3, 2, 4, 5}));
    EXPECT_EQ(mdb_street_key_rec(g_idx[1].seen_street), 11u);
    EXPECT_EQ(g_idx[1].scope_kind, 1) << "located within the index's scope";
    EXPECT_EQ(streets_[1].map_key, 0u);
    // Without a name for the first street, index 1 cannot have it.
    g_idx[0].streets.clear();
    g_idx[1].searches = 0;
    EXPECT_EQ(find_isect(), 0);
    EXPECT_EQ(g_idx[1].searches, 0);
}

TEST(IdxFindOwn, WithoutAnOpenIndexNothingIsFound) {
    mdb_idx_find_set(nullptr);
    mdb_find_env env{};
    env.n = 1;
    mdb_find_res street;
    mdb_street_key_make(&street, 0x100, 0x40, 1, 0, 1);
    mdb_find_req02 req{};
    req.text = "1";
    req.streets = &street;
    req.n = 1;
    req.cap = 4;
    std::uint32_t count = 9;
    req.count = &count;
    mdb_find_res out[4];
    EXPECT_EQ(mdb_find_x02(&req, out, &env), 0);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(out[0].map_key, 0u);
}

} // namespace
