// House numbers of the compiled maps against the extracts read on their own (tests/support/osmref):
// every address the reference reading places on its street (interpolated numbers included) is
// found exactly on that street by the address search, within 5 m of the reading's place on the
// street (the foot of its house); the reverse address at the found place gives the number back,
// and a road of the street passes the reading's place.

#include "MDB/mdb_addr.h"
#include "MDB/mdb_lbl.h"
#include "RTE/rte_maps.h"
#include "RTE/rte_near.h"
#include "RTE/rte_net.h"
#include "support/osmref/osmref.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>
#include <string>

namespace {

using namespace rte_test;
namespace ref = tessel::test::osmref;

constexpr double kDegPerSemicircle = 180.0 / 2147483648.0;

ref::Pos pos_of(std::int32_t lat, std::int32_t lon) {
    return {lat * kDegPerSemicircle, lon * kDegPerSemicircle};
}
utl_pos_sc sc_of(const ref::Pos &p) {
    return {static_cast<std::int32_t>(std::lround(p.lat / kDegPerSemicircle)),
            static_cast<std::int32_t>(std::lround(p.lon / kDegPerSemicircle))};
}

struct Extract {
    const char *map_name; // the detailed map
    const char *pbf, *poly;
};
const Extract kExtracts[] = {
    {"11000001", "monaco.osm.pbf", "monaco.poly"},
    {"11000003", "harrisburg.osm.pbf", nullptr},
};

class AddrOsm : public CompiledMaps {
protected:
    // The label reference of every road name of the open map (its first road's).
    std::map<std::string, std::uint32_t> street_labels() {
        std::map<std::string, std::uint32_t> out;
        for (const std::uint32_t r : road_refs()) {
            mdb_net_road_rec rec{};
            rec.road = r;
            if (mdb_net_road_read(ctx_.get(), &rec, 0, nullptr, 0) != 0)
                continue;
            for (unsigned k = 0; k < 4; ++k) {
                if (rec.labels[k].lbl == 0 || rec.labels[k].lbl == MDB_ADDR_NONE)
                    continue;
                char text[151] = {};
                if (mdb_lbl_read(ctx_.get(), rec.labels[k].lbl, text, sizeof text, 0) == 0)
                    out.emplace(text, rec.labels[k].lbl);
            }
        }
        return out;
    }
    // The address at the place on the nearest road of the filter (kind 1 a road, 2 a label).
    int reverse(const ref::Pos &at, mdb_road_filter f, mdb_addr_pos *out,
                std::uint8_t sub_range = 0, std::int32_t radius = 0x400) {
        const utl_pos_sc p = sc_of(at);
        ctx_->search = {p.lat + radius, p.lon + radius, p.lat - radius, p.lon - radius};
        mdb_road_near cand[1];
        mdb_rgn_ref_obj near{};
        near.obj.points = buf_.data();
        const auto cap = static_cast<std::uint16_t>(buf_.size() - 2);
        return mdb_near_road_addr_of(ctx_.get(), &p, &near, cap, cand, 1, &f, sub_range, out);
    }

    // The names of a road, joined by "/".
    // Whether one of a road's labels reads `name` (a numbered road also carries its numbers).
    bool road_named(std::uint32_t road, const std::string &name) {
        mdb_net_road_rec rec{};
        rec.road = road;
        if (road == 0xFFFFFFFF || mdb_net_road_read(ctx_.get(), &rec, 0, nullptr, 0) != 0)
            return false;
        for (const mdb_net_lbl &l : rec.labels)
            if (l.lbl != 0 && l.lbl != MDB_ADDR_NONE && label_text(l.lbl) == name)
                return true;
        return false;
    }
    std::string label_text(std::uint32_t lbl) {
        char text[151] = {};
        mdb_lbl_read(ctx_.get(), lbl, text, sizeof text, 0);
        return text;
    }
};

TEST_F(AddrOsm, EveryAddressIsFoundWhereTheReferencePlacesIt) {
    const std::string data = std::string(TESSEL_SOURCE_DIR) + "/data/osm/";
    const std::string tags = std::string(TESSEL_SOURCE_DIR) + "/tools/osm2img/tagmap";
    for (const Extract &e : kExtracts) {
        SCOPED_TRACE(e.pbf);
        const ref::Extract ex = ref::read(data + e.pbf, tags, e.poly ? data + e.poly : "");
        const CompiledMap *m = nullptr;
        for (const CompiledMap &c : maps_)
            if (c.name == e.map_name)
                m = &c;
        ASSERT_NE(m, nullptr);
        open(*m);
        const auto labels = street_labels();
        mdb_rgn_ref_obj obj{};
        obj.obj.points = buf_.data();
        const auto cap = static_cast<std::uint16_t>(buf_.size() - 2);
        std::size_t checked = 0, interpolated = 0, off_street = 0, far = 0, other_segment = 0;
        double worst = 0;
        for (const ref::Address &a : ex.addresses) {
            const std::optional<ref::OnRoad> on = ex.place_on_street(a);
            if (a.street.empty() || !on) {
                ++off_street;
                continue;
            }
            SCOPED_TRACE(a.osm + " " + a.number + " " + a.street);
            const std::optional<std::string> name = ref::label_form(a.street);
            ASSERT_TRUE(name);
            const auto it = labels.find(*name);
            ASSERT_NE(it, labels.end()) << "no road of the name";
            mdb_addr_req q{};
            q.text = a.number.c_str();
            q.street = it->second;
            q.place = q.zip = MDB_ADDR_NONE;
            mdb_addr_match res[50];
            ASSERT_EQ(mdb_addr_find(ctx_.get(), &q, &obj, cap, res, 50, 0), 0);
            // The exact matches (a street may hold a number twice): the nearest to the reference.
            double best = 1e9;
            const mdb_addr_match *hit = nullptr;
            for (const mdb_addr_match &r : res) {
                if (r.number == static_cast<std::int32_t>(MDB_ADDR_NONE))
                    break;
                if (r.score & (MDB_ADDR_INEXACT | MDB_ADDR_FORM_OTHER | MDB_ADDR_FORM_NEAR))
                    continue;
                const double d = ref::metres(pos_of(r.lat, r.lon), on->at);
                if (d < best) {
                    best = d;
                    hit = &r;
                }
            }
            ASSERT_NE(hit, nullptr) << "not found exactly";
            // Each number has an address segment of its own around the foot of its house. A
            // number the street holds twice on one side (also as "4" beside "4bis", which the
            // search reads by its digits) is kept once, the others counted as duplicates: it
            // lies at the foot of one of them.
            auto digits = [](const std::string &t) {
                std::string d;
                for (const char c : t)
                    if (c >= '0' && c <= '9')
                        d += c;
                return d;
            };
            double at_twin = best;
            for (const ref::Address &b : ex.addresses)
                if (&b != &a && b.street == a.street && digits(b.number) == digits(a.number))
                    if (const auto o = ex.place_on_street(b); o && o->side == on->side)
                        at_twin = std::min(at_twin, ref::metres(pos_of(hit->lat, hit->lon), o->at));
            worst = std::max(worst, at_twin);
            far += at_twin > 5;
            EXPECT_LE(at_twin, 5.0) << "found on segment " << hit->segment;
            mdb_addr_pos at{};
            ASSERT_EQ(reverse(on->at, {1, hit->road}, &at, 0, 0x4000), 0);
            other_segment += at.segment != hit->segment;
            // The reverse address at the number's place on its road gives the number back.
            mdb_addr_pos back{};
            ASSERT_EQ(reverse(pos_of(hit->lat, hit->lon), {1, hit->road}, &back, hit->sub_range),
                      0);
            EXPECT_EQ(label_text(back.label), *name);
            // (At the node two segments share, the reverse address may read either.)
            if (back.segment == hit->segment)
                EXPECT_NEAR(static_cast<double>(back.side[hit->side].number), hit->number, 2.0);
            else
                EXPECT_TRUE((back.segment == hit->segment + 1 && back.along == 0) ||
                            (back.segment + 1 == hit->segment && hit->along == 0))
                    << "given back on segment " << back.segment << " for " << hit->segment;
            // Roads within 2.5 m of the reference's place (another, unnamed way may pass nearer
            // than the compiled street's rounded points): one is the street.
            const utl_pos_sc p = sc_of(on->at);
            ctx_->search = {p.lat + 0x200, p.lon + 0x200, p.lat - 0x200, p.lon - 0x200};
            mdb_road_near cand[4];
            mdb_rgn_ref_obj near{};
            near.obj.points = buf_.data();
            ASSERT_EQ(mdb_near_roads(ctx_.get(), &p, &near, cap, cand, 4, nullptr), 0);
            bool named = false;
            for (const mdb_road_near &c : cand)
                if (c.dist != 0xFFFFFFFF &&
                    ref::metres(on->at, pos_of(c.nearest.lat, c.nearest.lon)) <= 2.5)
                    named = named || road_named(c.net_ref, *name);
            EXPECT_TRUE(named) << "no road of the street at the reference's place";
            ++checked;
            interpolated += a.interpolated;
        }
        // What the test saw.
        const std::string key = std::string(e.map_name) + "_";
        RecordProperty(key + "checked", static_cast<int>(checked));
        RecordProperty(key + "interpolated", static_cast<int>(interpolated));
        RecordProperty(key + "not_on_their_street", static_cast<int>(off_street));
        RecordProperty(key + "beyond_5m", static_cast<int>(far));
        RecordProperty(key + "worst_dm", static_cast<int>(worst * 10));
        RecordProperty(key + "off_the_segment", static_cast<int>(other_segment));
        EXPECT_GT(checked, 0u);
    }
}

} // namespace
