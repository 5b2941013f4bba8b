// Restriction records and their conditions: conditions of every kind against dates whose
// calendar facts come from Python, negation and times of day, record costs and vehicle masks,
// and records written by the builder read back with their damaged forms.

#include "MDB/mdb_fixture.h"
#include "RTE/rte_srch.h"
#include "mapimg/nod.h"
#include "support/netnod/netnod.h"

#include <cstring>

namespace {

using namespace mdb_test;
namespace dec = tessel::test::netnod;

// Calendar facts of some dates, weeks starting on Sunday, made with
//   python3 -c "import calendar, datetime; c = calendar.Calendar(firstweekday=6); ..."
// (weekday 1 Sunday .. 7 Saturday = isoweekday() % 7 + 1; day of year = tm_yday; week of the
// month = the row of c.monthdayscalendar(y, m) holding the day, 1-based, and their number; week
// of the year = (isoweekday(Jan 1) % 7 + day of year - 1) // 7 + 1, and that of Dec 31).
struct Day {
    std::uint8_t month, day;
    std::uint16_t year;
    // Weeks and days count from 1, and the two totals let a case count back from the end. 1
    // December 2026 is a Tuesday, so the 15th has wom (2 + 15 - 1) / 7 + 1 = 3, and the month has
    // weeks_m (2 + 31 - 1) / 7 + 1 = 5.
    unsigned weekday, yday, wom, weeks_m, woy, weeks_y;
};
// The dates sit on calendar edges: a leap day, the first and last day of a year, month ends, and
// both a Sunday and a Saturday, the two ends of the weekday count.
constexpr Day kDays[] = {
    {12, 15, 2026, 3, 349, 3, 5, 51, 53}, {2, 29, 2024, 5, 60, 5, 5, 9, 53},
    {1, 1, 2026, 5, 1, 1, 5, 1, 53},      {10, 31, 2026, 7, 304, 5, 5, 44, 53},
    {6, 1, 2025, 1, 152, 1, 5, 23, 53},   {12, 31, 2023, 1, 365, 6, 6, 53, 53},
};
// Both tables run parallel to kDays and are indexed with the same di, so a new date needs an entry
// in each. February 2024 gives 29 and 366.
constexpr unsigned kDaysInMonth[] = {31, 29, 31, 31, 30, 31};
constexpr unsigned kDaysInYear[] = {365, 366, 365, 365, 365, 365};

// Builds a condition whose period is the whole day, from minute 0 to 1439 (23:59), so that the
// date part alone decides. A v2 of zero asks for the single value v1 and not an open range: month
// 1 with no v2 must not apply in December.
mdb_rte_cond_rec cond(std::uint8_t kind, std::uint32_t v1, std::uint32_t v2 = 0,
                      bool relative = false, bool negate = false) {
    mdb_rte_cond_rec c{};
    c.kind = kind;
    c.v1 = v1;
    c.v2 = v2;
    c.relative = relative;
    c.negate = negate;
    c.to_minute = 1439;
    return c;
}

TEST(Conditions, EveryKindOnItsOwnDay) {
    for (unsigned di = 0; di < std::size(kDays); ++di) {
        const Day &d = kDays[di];
        // The evaluator takes month, day and then the year with its low byte first, so 2026
        // (0x07EA) becomes 0xEA, 0x07.
        const std::uint8_t date[4] = {d.month, d.day, static_cast<std::uint8_t>(d.year & 0xFF),
                                      static_cast<std::uint8_t>(d.year >> 8)};
        const std::uint8_t noon[2] = {12, 0};
        const unsigned dim = kDaysInMonth[di], diy = kDaysInYear[di];
        struct Case {
            const char *what;
            mdb_rte_cond_rec c;
            bool applies;
        };
        // Dates in a condition are packed with the day in bits 0-7, the month from bit 8 and the
        // year from bit 12: 15 December 2026 is 0x7EAC0F. Masking with ~0xFF therefore keeps month
        // and year, and adding 1 << 12 moves on one year.
        const std::uint32_t today = d.day | d.month << 8 | std::uint32_t{d.year} << 12;
        // Relative values count the last day, week or month as 1, so 15 December is day 31 - 15 +
        // 1 = 17 from the end. A weekday shares v1 with a week number, at bit 4 for kind 4 and bit
        // 8 for kind 5: Tuesday in week 3 is 0x33. Kind 10 is a mask with Sunday in bit 6 and
        // Saturday in bit 0, so Tuesday is 0x10. The modulo terms of the failing cases wrap to
        // another valid value, as Saturday 7 % 7 + 1 = 1.
        const Case cases[] = {
            {"kind 0", cond(0, 0), true},
            {"date range around",
             cond(1, today - 1 == 0 ? today : (today & ~0xFFu) | 1, (today & ~0xFFu) | 31), true},
            {"date range after", cond(1, today + (1u << 12)), false},
            {"second date takes the first's year", cond(1, (today & ~0xFFu) | 1, 31), true},
            {"day of year", cond(2, d.yday), true},
            {"day of year, next", cond(2, d.yday + 1), false},
            {"day of year, from the end", cond(2, diy - d.yday + 1, 0, true), true},
            {"day of month", cond(3, d.day), true},
            {"day of month, from the end", cond(3, dim - d.day + 1, 0, true), true},
            {"day of month, range from the end", cond(3, 1, dim - d.day + 1, true), true},
            {"weekday and week of the month", cond(4, d.weekday << 4 | d.wom), true},
            {"weekday and week of the month, other day", cond(4, (d.weekday % 7 + 1) << 4 | d.wom),
             false},
            {"week of the month from the end",
             cond(4, d.weekday << 4 | (d.weeks_m - d.wom + 1), 0, true), true},
            {"weekday and week of the year", cond(5, d.weekday << 8 | d.woy), true},
            {"week of the year, other", cond(5, d.weekday << 8 | (d.woy % 50 + 2)), false},
            {"week of the month", cond(6, d.wom), true},
            {"week of the month, range", cond(6, 1, 6), true},
            {"week of the year", cond(7, d.woy), true},
            {"week of the year from the end", cond(7, d.weeks_y - d.woy + 1, 0, true), true},
            {"month", cond(8, d.month), true},
            {"month from the end", cond(8, 13 - d.month, 0, true), true},
            {"month, other", cond(8, d.month % 12 + 1), false},
            {"month and day", cond(9, d.month | d.day << 4), true},
            {"month and day, other day", cond(9, d.month | (d.day % 28 + 1) << 4), false},
            {"weekdays", cond(10, 1u << (7 - d.weekday)), true},
            {"weekdays, others", cond(10, 0x7Fu & ~(1u << (7 - d.weekday))), false},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(::testing::Message()
                         << c.what << " on " << int{d.month} << "/" << int{d.day} << "/" << d.year);
            EXPECT_EQ(mdb_rte_cond_eval(date, noon, &c.c, 1), c.applies);
            // Negated, the same condition lifts the record exactly when it did not apply.
            mdb_rte_cond_rec n = c.c;
            n.negate = 1;
            EXPECT_EQ(mdb_rte_cond_eval(date, noon, &n, 1), !c.applies);
        }
        // Kind 10 without a time of day always applies.
        const mdb_rte_cond_rec none = cond(10, 0);
        // The mask names no weekday, so nothing but the missing time can make this condition
        // apply; with noon given, the next check fails on the same date.
        EXPECT_TRUE(mdb_rte_cond_eval(date, nullptr, &none, 1));
        EXPECT_FALSE(mdb_rte_cond_eval(date, noon, &none, 1));
    }
}

TEST(Conditions, TimesListsAndMissingDates) {
    const std::uint8_t date[4] = {12, 15, 0xEA, 0x07}; // a Tuesday
    // Times are at half past the hour, which keeps the checks off the exact ends of a period.
    // Passing n lets a check read just the head of a list.
    auto at = [&](std::uint8_t hour, const mdb_rte_cond_rec *c, unsigned n) {
        const std::uint8_t t[2] = {hour, 30};
        return mdb_rte_cond_eval(date, t, c, n);
    };
    // Kind 0 matches any date, leaving the minutes to decide: 08:30 is 510, inside 420 to 540,
    // while 10:30 is 630 and outside.
    mdb_rte_cond_rec rush = cond(0, 0);
    rush.from_minute = 7 * 60;
    rush.to_minute = 9 * 60;
    EXPECT_TRUE(at(8, &rush, 1));
    EXPECT_FALSE(at(10, &rush, 1));
    EXPECT_TRUE(mdb_rte_cond_eval(date, nullptr, &rush, 1)) << "no time: the day decides";
    mdb_rte_cond_rec night = rush;
    // A start later than the end means the period wraps: with 1320 to 360, both 23:30 (1410) and
    // 05:30 (330) lie inside and 12:30 (750) does not.
    night.from_minute = 22 * 60;
    night.to_minute = 6 * 60;
    EXPECT_TRUE(at(23, &night, 1)) << "a period over midnight";
    EXPECT_TRUE(at(5, &night, 1));
    EXPECT_FALSE(at(12, &night, 1));
    // No travel date: a record with conditions applies; one without does not come here.
    EXPECT_TRUE(mdb_rte_cond_eval(nullptr, nullptr, &rush, 1));
    // Later conditions overrule earlier ones; a non-matching one changes nothing.
    const mdb_rte_cond_rec list[] = {cond(8, 12), cond(3, 15, 0, false, true), cond(8, 1)};
    // The list is read in order: month 12 matches and applies the record, the negated day 15
    // matches and lifts it, and month 1 does not match, so the lifted state stands.
    EXPECT_FALSE(at(12, list, 3)) << "December, but the 15th is excepted";
    EXPECT_TRUE(at(12, list, 1));
    // A first negated condition that does not match makes the record apply.
    const mdb_rte_cond_rec except_june[] = {cond(8, 6, 0, false, true)};
    EXPECT_TRUE(at(12, except_june, 1));
}

// Fixture for records on a small built map. Reading tests go through file, nod_build and open,
// which fills e_; the cost test opens no map and uses just prm_ and s_.
class Restrictions : public MdbTest {
protected:
    void SetUp() override {
        MdbTest::SetUp();
        mdb_rte_prm_dflt(&prm_);
        std::memset(&s_, 0, sizeof s_);
        // The pointer is set after the memset, which would otherwise clear it. Since s_ refers to
        // prm_ itself, a test can change prm_ between calls and the next cost or skip call sees
        // it.
        s_.prm = &prm_;
    }

    // One group: a row of nodes a-b-c-d on roads 0, 1, 2, a far node, and the given records
    // on node b.
    NodFile file(const std::vector<NodRestriction> &records) {
        NodFile nod;
        NodGroup g;
        g.base_lat = 0x01000000;
        g.base_lon = 0x00800000;
        g.roads = {{0x100, 0, 0x01}, {0x200, 0, 0x02}, {0x300, 0x10, 0x03}};
        for (unsigned i = 0; i < 4; ++i) {
            NodNode n;
            n.lat = g.base_lat + static_cast<std::int32_t>(i) * 0x100;
            n.lon = g.base_lon;
            g.nodes.push_back(n);
        }
        // Links run forward, a to b on road 0, b to c on road 1 and c to d on road 2; the bound i
        // + 1 < 4 leaves d without one, as there is no node after it.
        for (unsigned i = 0; i + 1 < 4; ++i) {
            NodLink l;
            l.near = NodRef{0, i + 1};
            l.road = static_cast<std::uint8_t>(i);
            l.units = 100;
            g.nodes[i].links.push_back(l);
        }
        // The far table has a single entry, so 0 is its one good index and resolves to 0x1234.
        g.far = {NodFar{std::nullopt, 0x1234}};
        // The records belong to the group, and node b refers to them by index in the order given,
        // so b's list can be matched to the records by position.
        g.restrictions = records;
        for (std::uint32_t i = 0; i < records.size(); ++i)
            g.nodes[1].restrictions.push_back(i);
        nod.groups = {g};
        return nod;
    }

    // Order matters: the image is loaded, the map is opened, and only then can the routing entry
    // e_ be filled for the record readers.
    void open(const Bytes &bytes) {
        MapFiles f;
        f.nod = bytes;
        load({f});
        ASSERT_EQ(mdb_map_open(ctx_.get(), kFirst), 0);
        ASSERT_EQ(mdb_rte_map_open(ctx_.get(), &e_, false, false), 0);
    }

    mdb_rte_prm prm_{};
    mdb_rte_srch s_{};
    mdb_rte_map_ent e_{};
};

// Builds a record over nodes of group 0, given by their index in it. Callers pass one road fewer
// than nodes, since a road lies between two successive nodes: nodes 0, 1, 2 go with roads 0, 1.
NodRestriction seq(std::uint8_t kind, std::vector<unsigned> nodes,
                   std::vector<std::uint8_t> roads) {
    NodRestriction r;
    r.kind = kind;
    for (unsigned n : nodes)
        r.nodes.push_back(NodRstrNode{NodRef{0, n}, 0});
    r.roads = roads;
    return r;
}

TEST_F(Restrictions, ReadBackAsTheDecoderSeesThem) {
    NodRestriction banned = seq(5, {0, 1, 2}, {0, 1});
    NodRestriction pair = seq(3, {1, 2}, {1});
    pair.pair = true;
    pair.subkind = 1;
    NodRestriction far = seq(2, {1, 3}, {2});
    // Without a near reference, the second member is an index into the far table, here entry 0.
    far.nodes[1] = NodRstrNode{std::nullopt, 0};
    far.vehicles = 0x110 ^ 0x100; // bit 4 alone: it trades places with bit 8
    NodRestriction timed = seq(6, {0, 1, 3}, {0, 2});
    NodCond c1;
    c1.kind = 9;
    // Kind 9 packs the month in the low four bits and the day above them: 24 December is 0x18C and
    // 26 December 0x1AC, so the two values span three days.
    c1.v1 = 12 | 24 << 4;
    c1.v2 = 12 | 26 << 4;
    c1.from = 8 * 60 + 15;
    c1.to = 17 * 60;
    NodCond c2;
    c2.kind = 10;
    // Bits 1 to 5 are Friday back to Monday in the kind 10 mask, so the negated condition excepts
    // working days.
    c2.v1 = 0x3E;
    c2.negate = true;
    c2.skip = {1, 2, 3};
    timed.conditions = {c1, c2};
    NodLayout layout;
    const Bytes bytes = nod_build(file({banned, pair, far, timed}), &layout);
    open(bytes);
    const dec::NodHeader h = dec::nod_header(bytes);
    // The decoder reads the same bytes on its own and supplies the expected values; node_offsets
    // is indexed by group and then node, so [0][1] is b.
    const dec::Node b = dec::nod_node(bytes, h, layout.node_offsets[0][1]);
    ASSERT_EQ(b.restrictions.size(), 4u);
    for (std::uint32_t off : b.restrictions) {
        SCOPED_TRACE(off);
        const dec::Restriction want = dec::nod_restriction(bytes, h, b.group, off);
        mdb_rte_rstr_rec got{};
        ASSERT_EQ(mdb_rte_rd_rstr(&e_, b.group.pos, &got, off, nullptr), 0);
        EXPECT_EQ(got.kind, want.kind);
        EXPECT_EQ(got.subkind, want.subkind);
        EXPECT_EQ(got.pair != 0, want.pair);
        // The count must agree before the loops below, which index both node lists with it; roads
        // stop one earlier.
        ASSERT_EQ(got.count, want.nodes.size());
        for (unsigned i = 0; i < got.count; ++i)
            EXPECT_EQ(got.nodes[i], want.nodes[i]) << i;
        for (unsigned i = 0; i + 1 < got.count; ++i)
            EXPECT_EQ(got.roads[i], want.roads[i]) << i;
        std::uint16_t mask = want.vehicles;
        // Flipping both bits when they differ is the same as swapping them: the far record's 0x10
        // becomes 0x100. Equal bits need no change, so the flip is skipped.
        if (((mask >> 4) & 1) != ((mask >> 8) & 1))
            mask ^= 0x110;
        EXPECT_EQ(got.vehicles, mask);
        // A cond_pos of zero is how a record says it has no conditions, and there is then no list
        // to read.
        EXPECT_EQ(got.cond_pos != 0, !want.conditions.empty());
        if (got.cond_pos == 0)
            continue;
        mdb_rte_cond_rec conds[MDB_RSTR_CONDS];
        unsigned n = 0;
        // The condition list is a second read, started from the position and area end that the
        // record read returned; the end bounds it and MDB_RSTR_CONDS limits what fits in conds.
        ASSERT_EQ(mdb_rte_rd_cond(&e_, got.cond_pos, got.area_end, conds, MDB_RSTR_CONDS, &n), 0);
        ASSERT_EQ(n, want.conditions.size());
        for (unsigned i = 0; i < n; ++i) {
            EXPECT_EQ(conds[i].kind, want.conditions[i].kind);
            EXPECT_EQ(conds[i].negate != 0, want.conditions[i].negate);
            EXPECT_EQ(conds[i].v1, want.conditions[i].v1);
            EXPECT_EQ(conds[i].v2, want.conditions[i].v2);
            EXPECT_EQ(conds[i].from_minute, want.conditions[i].from);
            EXPECT_EQ(conds[i].to_minute, want.conditions[i].to);
        }
        // Cut short of its area, the list fails instead of reading on.
        EXPECT_EQ(mdb_rte_rd_cond(&e_, got.cond_pos, got.cond_pos + 3, conds, MDB_RSTR_CONDS, &n),
                  1);
    }
    EXPECT_EQ(dec::nod_restriction(bytes, h, b.group, b.restrictions[2]).nodes[1], 0x1234u)
        << "a far node";
    mdb_rte_rstr_rec r{};
    // Offsets count from the start of the group's area, so its size is the first offset that lies
    // outside.
    EXPECT_EQ(mdb_rte_rd_rstr(&e_, b.group.pos, &r, b.group.area_size, nullptr), 1)
        << "an offset past the area";
    mdb_map_close(ctx_.get());
}

TEST_F(Restrictions, DamagedRecordsAnswerOne) {
    // Patches of a good record: a far index past the table, a node reference before the
    // nodes section, more than 14 nodes, a condition kind above 10, a road index past the table.
    NodRestriction timed = seq(5, {0, 1}, {0});
    NodCond c;
    c.kind = 8;
    c.v1 = 3;
    timed.conditions = {c};
    NodLayout layout;
    const Bytes good = nod_build(file({timed}), &layout);
    const dec::NodHeader h = dec::nod_header(good);
    // Offsets are taken from the good image and reused for the damaged ones, which works because
    // the patches overwrite bytes in place and move nothing.
    const dec::Node b = dec::nod_node(good, h, layout.node_offsets[0][1]);
    const std::uint32_t at = b.group.area_at + b.restrictions[0]; // subfile offset of H
    // H in bytes 0-2, the two node references in 3-6, the road index in 7, the condition
    // word in 8-9.
    struct Case {
        const char *what;
        void (*patch)(std::uint8_t *);
        int rc;
        bool cond;
    };
    // Values are stored low byte first. The far patch asks for index 5 of a one-entry table, and
    // the road patch for index 9 of three roads. The count patch sets bits 13-16 of H, giving 15,
    // and is the one case that answers 2. The last patch sets bits 5-8 of the condition word,
    // giving kind 15.
    const Case cases[] = {
        {"far index past the table", [](std::uint8_t *r) { r[3] = 5, r[4] = 0; }, 1, false},
        {"node before the section", [](std::uint8_t *r) { r[3] = 0xFF, r[4] = 0xFF; }, 1, false},
        {"count above 14", [](std::uint8_t *r) { r[1] |= 0xE0, r[2] |= 1; }, 2, false},
        {"road index past the table", [](std::uint8_t *r) { r[7] = 9; }, 1, false},
        {"condition kind above 10", [](std::uint8_t *r) { r[8] |= 0xE0, r[9] |= 1; }, 1, true},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        // A fresh copy per case keeps the damage of one case out of the next.
        Bytes bad = good;
        k.patch(bad.data() + at);
        open(bad);
        mdb_rte_rstr_rec r{};
        const int rc = mdb_rte_rd_rstr(&e_, b.group.pos, &r, b.restrictions[0], nullptr);
        if (!k.cond) {
            EXPECT_EQ(rc, k.rc);
        } else {
            // Reading the record does not look into its conditions, so this damage shows up only
            // when the list itself is read.
            ASSERT_EQ(rc, 0);
            mdb_rte_cond_rec conds[MDB_RSTR_CONDS];
            unsigned n = 0;
            EXPECT_EQ(mdb_rte_rd_cond(&e_, r.cond_pos, r.area_end, conds, MDB_RSTR_CONDS, &n),
                      k.rc);
        }
        // The next case opens kFirst again with other bytes, so this map is closed and the list
        // cleared first.
        mdb_map_close(ctx_.get());
        mdb_lst_clear();
    }
}

TEST_F(Restrictions, CostsAndVehicles) {
    struct Case {
        const char *what;
        std::uint8_t kind, subkind;
        bool conds, fastest;
        std::uint32_t cost;
    };
    // The all-ones cost marks a record that may not be passed at all, as opposed to one that adds
    // a penalty.
    const std::uint32_t forbid = 0xFFFFFFFF;
    prm_.avoid_carpool = 0;
    // Conditions soften kinds 3 and 5 from forbidden to a penalty, here 30 and 600. With fastest
    // off the penalty is in metres, 25 for each unit: 600 becomes 15000.
    const Case cases[] = {
        {"kind 0, no toll factor", 0, 0, false, true, 0},
        {"kind 1 with a subkind", 1, 1, false, true, 900},
        {"kind 2", 2, 1, false, true, 600},
        {"kind 2, heavier subkind", 2, 2, false, true, 2400},
        {"kind 3 without conditions", 3, 0, false, true, forbid},
        {"kind 3 with conditions", 3, 0, true, true, 30},
        {"kind 4 without carpool avoidance", 4, 0, false, true, 0},
        {"kind 5", 5, 0, false, true, forbid},
        {"kind 5 with conditions", 5, 0, true, true, 600},
        {"kind 5 with conditions, metres", 5, 0, true, false, 600 * 25},
        {"kind 6 without a date", 6, 1, false, true, forbid},
        {"kind 7", 7, 0, false, true, 0},
    };
    for (const Case &c : cases) {
        prm_.fastest = c.fastest;
        mdb_rte_rstr_rec r{};
        r.kind = c.kind;
        r.subkind = c.subkind;
        // No map is open here, so 100 points at nothing; it is just a nonzero position, saying
        // that the record has conditions.
        r.cond_pos = c.conds ? 100 : 0;
        EXPECT_EQ(mdb_rte_rstr_cost(&s_, &r), c.cost) << c.what;
    }
    // A seasonal closure without conditions is open in summer.
    const std::uint8_t july[4] = {7, 1, 0xEA, 0x07}, october[4] = {10, 1, 0xEA, 0x07};
    mdb_rte_rstr_rec season{};
    season.kind = 6;
    season.subkind = 1;
    // The parameters hold a pointer to the date and not a copy, so the array must outlive the cost
    // calls. The same record that is forbidden without a date costs nothing in July and is
    // forbidden again in October.
    prm_.date = july;
    EXPECT_EQ(mdb_rte_rstr_cost(&s_, &season), 0u);
    prm_.date = october;
    EXPECT_EQ(mdb_rte_rstr_cost(&s_, &season), forbid);
    // Vehicles: a record sparing the travel mode with mask bit 3 does not apply, unless the
    // link itself is barred for that mode.
    mdb_rte_rstr_rec r{};
    r.kind = 5;
    prm_.travel_mode = 0;
    EXPECT_FALSE(mdb_rte_rstr_skip(&s_, &r, nullptr));
    // Bit 0 stands for travel mode 0 and bit 3 makes the sparing take effect; the later check with
    // 0x1 alone shows that the mode bit is not enough.
    r.vehicles = 0x1 | 0x8;
    EXPECT_TRUE(mdb_rte_rstr_skip(&s_, &r, nullptr));
    mdb_rte_link_rec l{};
    // The link carries the same mask from bit 17 up, so 0x9 becomes 0x120000 and the record counts
    // again.
    l.flags = (0x1u | 0x8u) << 17;
    EXPECT_FALSE(mdb_rte_rstr_skip(&s_, &r, &l));
    r.vehicles = 0x1;
    EXPECT_FALSE(mdb_rte_rstr_skip(&s_, &r, nullptr)) << "bit 3 clear and no carpool avoidance";
    // Resetting the record clears the vehicle mask, so the skip below comes from kind and subkind
    // alone.
    r = {};
    r.kind = 1;
    EXPECT_TRUE(mdb_rte_rstr_skip(&s_, &r, nullptr)) << "kind 1 without subkind bit 0";
}

} // namespace
