// Attributes of tide stations on a drawn map: a reference station's datum and constituents walked
// one after the other, a subordinate station's corrections, a four-constituent station's record
// and the corrections read back through it, and the failures the prediction must see as such.

#include "bld_fixture.h"

#include "MDB/mdb_obj.h"
#include "TXT/txt.h"
#include "UTL/utl_le.h"
#include "support/scene/scene.h"

#include <cstring>
#include <vector>

namespace {

using tessel::mapimg::PropRecord;
using tessel::mapimg::TideItem;
using tessel::mapimg::TideStation;
using tessel::mapimg::TideSub;
namespace scene = tessel::scene;

constexpr std::uint32_t kNone = 0xFFFFFFFF;

class AttrTides : public bld_test::BldTest {
protected:
    void SetUp() override {
        BldTest::SetUp();
        txt_init();
        scene::AsciiMap m;
        m.drawing = {"a---b---c---d"};
        m.roads = {{"abcd", "HARBOUR RD"}};
        m.points = {{'a', "PIER", 0x1D, 0},
                    {'b', "INLET", 0x1D, 1},
                    {'c', "BUOY", 0x1D, 2},
                    {'d', "CREEK", 0x1D, 1}};
        built_ = m.build();
        tessel::mapimg::Lbl &lbl = built_.lbl;
        lbl.prop_flags = 1u << 6;
        // The reference station: its time offset and datum, its constituents right after.
        ref_ = lbl.add_xrec(tessel::mapimg::tide_offset(-135, 1234, true));
        items_ = lbl.add_xrec(tessel::mapimg::tide_items(
            {{0x123, 4, 700, false, 0}, {0x800, 9, 5000, true, 2}, {0xFFF, 30, 12, false, 0}}));
        values_ = lbl.add_xrec(tessel::mapimg::tide_values(2, 8, false, {10, 20, 30}));
        TideStation s;
        s.flags = 0x10 | 2 | 0x400 | 0x2000 | 0x4000; // 2 h west; values, blocks 13 and 14
        s.base[0] = 5;
        for (unsigned k = 1; k < 7; ++k)
            s.base[k] = 40 + k;
        s.angle[0][0] = 1024;
        s.angle[0][1] = 2048;
        s.angle[1][0] = 7;
        s.values = values_;
        s.b13 = 0; // one-byte values, hundredths
        s.block13 = {-30, 10, 0, 0, 0, 0, 0, 0};
        s.b14 = 1 | 1 << 4; // series 0 and 4 of one-byte values
        s.block14[0] = {90, -45, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        s.block14[2] = {3, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        station_ = lbl.add_station(s, 1);
        lbl.xrec.resize(200, 0); // references of one byte
        const auto prop = [&](const TideSub &sub) {
            PropRecord r;
            r.f6 = PropRecord::Field6{0, tessel::mapimg::tide_subordinate(sub, 1), 0};
            return lbl.add_property(r);
        };
        tessel::mapimg::Subdiv &sub = built_.rgn.top.at(0).children.at(0);
        const std::uint32_t props[4] = {
            prop(TideSub{ref_}), prop(TideSub{ref_, -95, 5, -6, false, 2, 90, 110, 0, 0}),
            prop(TideSub{station_}), prop(TideSub{250})}; // the last past the section
        for (unsigned k = 0; k < 4; ++k) {
            sub.points.at(k).property = true;
            sub.points.at(k).label = props[k];
        }
        scene::load(device_, {}, {built_}, &loaded_);
        mdb_obj_key map{};
        mdb_map_get_info(0x2000, &map);
        map_key_ = map.map_key;
        ASSERT_NE(map_key_, 0u);
    }
    void TearDown() override {
        txt_reset();
        BldTest::TearDown();
    }

    mdb_obj_key station(unsigned index) const {
        mdb_obj_key k;
        mdb_obj_key_empty(&k);
        k.map_key = map_key_;
        k.ref = 2u << 16 | index;
        k.type = 0x12;
        return k;
    }
    // One attribute into a destination of `size` bytes (68 at most); the status.
    int ask(unsigned index, std::uint32_t id, std::uint8_t *out, std::uint16_t size) {
        mdb_attr_size rec{size, 0, 0, 0};
        mdb_attr_req r{id, &rec, out};
        const mdb_obj_key k = station(index);
        return mdb_obj_attr_query(&k, 1, &r);
    }
    // A correction (117 to 119) through the station record of attribute 116.
    int correct(std::uint32_t id, std::uint8_t unit, std::uint8_t index, const std::uint8_t *rec,
                std::uint8_t *out) {
        struct {
            std::uint8_t unit, index, unused[2];
            const std::uint8_t *station;
        } in{unit, index, {0, 0}, rec};
        mdb_attr_req r{id, &in, out};
        const mdb_obj_key k = station(3);
        return mdb_obj_attr_query(&k, 1, &r);
    }
    static float f32(const std::uint8_t *p) {
        float f;
        std::memcpy(&f, p, 4);
        return f;
    }

    scene::SceneMap built_;
    scene::Loaded loaded_;
    mdb_map_key map_key_ = 0;
    std::uint32_t ref_ = 0, items_ = 0, values_ = 0, station_ = 0;
};

TEST_F(AttrTides, AReferenceStationGivesItsDatumAndItsConstituentsInTurn) {
    ASSERT_EQ(items_, ref_ + 4) << "the constituents follow the time-offset record";
    std::uint8_t datum[12] = {};
    ASSERT_EQ(ask(1, 115, datum, 12), 0);
    EXPECT_EQ(utl_le_u32(datum), ref_);
    EXPECT_EQ(datum[4], 4) << "with minutes";
    EXPECT_EQ(utl_le_u16(datum + 6), 1234);
    EXPECT_EQ(static_cast<std::int32_t>(utl_le_u32(datum + 8)), -135);

    // {phase, code, amplitude} of each constituent, the next one asked with the record before.
    struct Want {
        std::uint32_t phase;
        std::uint8_t code;
        std::uint16_t amplitude;
    } const want[] = {{0x123u << 20, 4, 700}, {0x800u << 20, 9, 5000}, {0xFFFu << 20, 30, 12}};
    std::uint8_t rec[12] = {};
    ASSERT_EQ(ask(1, 112, rec, 12), 0);
    for (unsigned k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(utl_le_u32(rec), want[k].phase);
        EXPECT_EQ(rec[4], want[k].code);
        EXPECT_EQ(utl_le_u16(rec + 6), want[k].amplitude);
        const bool last = k == 2;
        EXPECT_EQ(static_cast<std::int32_t>(utl_le_u32(rec + 8)) < 0, last);
        mdb_attr_req next{113, rec, rec}; // stepping in place, as the prediction does
        const mdb_obj_key key = station(1);
        EXPECT_EQ(mdb_obj_attr_query(&key, 1, &next), last ? 1 : 0);
    }

    // A subordinate station: its corrections, and the reference station's constituents.
    std::uint8_t sub[20] = {};
    ASSERT_EQ(ask(2, 114, sub, 20), 0);
    EXPECT_EQ(utl_le_u32(sub), ref_);
    EXPECT_EQ(static_cast<std::int16_t>(utl_le_u16(sub + 4)), 5);
    EXPECT_EQ(static_cast<std::int16_t>(utl_le_u16(sub + 6)), -6);
    EXPECT_EQ(utl_le_u16(sub + 8), 90);
    EXPECT_EQ(utl_le_u16(sub + 10), 110);
    EXPECT_EQ(static_cast<std::int32_t>(utl_le_u32(sub + 16)), -95);
    std::uint8_t first[12] = {};
    ASSERT_EQ(ask(2, 112, first, 12), 0);
    EXPECT_EQ(first[4], 4);
}

TEST_F(AttrTides, AFourConstituentStationHandsItsRecordToItsCorrections) {
    std::uint8_t rec[68] = {};
    ASSERT_EQ(ask(3, 116, rec, 68), 0);
    EXPECT_EQ(utl_le_u32(rec), station_);
    EXPECT_EQ(static_cast<std::int16_t>(utl_le_u16(rec + 4)), -120) << "2 h west";
    EXPECT_EQ(utl_le_u16(rec + 6), 5) << "base value 1";
    EXPECT_EQ(utl_le_u16(rec + 8), 0x10 | 2 | 0x400 | 0x2000 | 0x4000);
    EXPECT_EQ(utl_le_u32(rec + 12), 1024u << 20);
    EXPECT_EQ(utl_le_u32(rec + 16), 2048u << 20);
    EXPECT_EQ(utl_le_u32(rec + 20), 7u << 20);
    EXPECT_EQ(utl_le_u32(rec + 36), 41u);
    EXPECT_EQ(utl_le_u32(rec + 60), values_);
    EXPECT_EQ(rec[64], 1 | 1 << 4);

    std::uint8_t out[4] = {};
    // 117: base 2 plus the first two values, in tenths.
    ASSERT_EQ(correct(117, 0, 2, rec, out), 0);
    EXPECT_FLOAT_EQ(f32(out), 3.2f);
    // 118: the first value plus base value 1, in hundredths: below zero stays below zero.
    ASSERT_EQ(correct(118, 0, 0, rec, out), 0);
    EXPECT_FLOAT_EQ(f32(out), -0.25f);
    ASSERT_EQ(correct(118, 0, 1, rec, out), 0);
    EXPECT_FLOAT_EQ(f32(out), -0.15f);
    // 119: series 0 is an angle from the first angle of pair 1 (90 and -45 degrees summed);
    // series 4 the values summed onto base value 2.
    ASSERT_EQ(correct(119, 0, 3, rec, out), 0);
    EXPECT_EQ(utl_le_u32(out), (1024u + 512u) << 20);
    ASSERT_EQ(correct(119, 4, 3, rec, out), 0);
    EXPECT_EQ(utl_le_u32(out), 41u + 3u + 4u);
}

TEST_F(AttrTides, WhatCannotBeReadFailsAndWritesNoMoreThanItsMarker) {
    std::uint8_t rec[68];
    std::memset(rec, 0xAA, sizeof rec);
    EXPECT_EQ(ask(1, 116, rec, 68), 1) << "a reference station has no station record";
    EXPECT_EQ(utl_le_u32(rec), kNone);
    std::memset(rec, 0xAA, sizeof rec);
    EXPECT_EQ(ask(4, 115, rec, 12), 1) << "a reference past the section";
    EXPECT_EQ(ask(1, 112, rec, 11), 1) << "no room for the record";
    EXPECT_EQ(rec[11], 0xAA);

    std::uint8_t last[12] = {};
    utl_le_put32(last + 8, kNone);
    std::uint8_t out[12] = {};
    mdb_attr_req next{113, last, out};
    const mdb_obj_key key = station(1);
    EXPECT_EQ(mdb_obj_attr_query(&key, 1, &next), 1) << "nothing after the last";
    mdb_attr_req none{113, nullptr, out};
    EXPECT_EQ(mdb_obj_attr_query(&key, 1, &none), 1);
    for (std::uint32_t id : {117u, 118u, 119u}) {
        EXPECT_EQ(correct(id, 0, 1, nullptr, out), 1) << id << " without a station record";
        mdb_attr_req bare{id, nullptr, out};
        EXPECT_EQ(mdb_obj_attr_query(&key, 1, &bare), 1) << id << " without input";
    }
    std::uint8_t station[68] = {};
    ASSERT_EQ(ask(3, 116, station, 68), 0);
    EXPECT_EQ(correct(119, 2, 1, station, out), 1) << "series 2 is absent";
}

} // namespace
