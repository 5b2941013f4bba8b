// What the map database's tests share: a device with the map-image files started, a container of
// maps made by the builder in the store's supplementary slot (2), and the map list over it.
#pragma once

#include "FIL/fil.h"
#include "FIL/fil_test_util.h"
#include "MDB/mdb.h"
#include "TSK/tsk.h"
#include "WCE/wce.h"
#include "mapimg/mapimg.h"
#include "mapimg/net.h"
#include "mapimg/nod.h"
#include "mapimg/subhdr.h"
#include "mapimg/tre.h"
#include "support/device/device.h"
#include "support/mapimg/place.h"
#include "support/test_name.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mdb_test {

using namespace tessel::mapimg;
using tessel::test::test_name;

// The subfiles of one map as bytes, so that a test can damage any of them.
struct MapFiles {
    std::string name = "12345678";
    std::uint32_t key = 0x00ABCDEF; // the key its map record lists
    Bytes tre, rgn, lbl;
    std::optional<Bytes> net, nod, dem, srt;
    std::optional<ListedMap> listed; // the map record's summary (bounds and all); else a bare one

    explicit MapFiles(std::string map_name = "12345678", const Tre &t = Tre{})
        : name(std::move(map_name)), tre(t.build()), rgn(rgn_header().build()),
          lbl(lbl_header().build()) {}
};

inline constexpr mdb_map_id kFirst = 0x2000; // map 0 of slot 2

// Every handle of the file layer can still be opened (none was left open).
inline bool no_handle_leaked() {
    std::vector<fil_sub_hdl *> all;
    bool ok = true;
    for (unsigned i = 0; i < FIL_HANDLES; ++i) {
        fil_sub_hdl *h = nullptr;
        if (fil_sub_open(&h, "2:????????.TRE", FIL_NO_HINT) != FIL_OK) {
            ok = false;
            break;
        }
        all.push_back(h);
    }
    for (auto *h : all)
        fil_sub_close(&h);
    return ok;
}

// The map-image files' fixture with the map list emptied and an open-map context.
class MdbTest : public fil_test::FilTest {
protected:
    void SetUp() override {
        FilTest::SetUp();
        mdb_lst_clear();
        ctx_ = std::make_unique<mdb_map_ctx>();
    }
    void TearDown() override {
        mdb_map_close(ctx_.get());
        mdb_lst_clear();
        FilTest::TearDown();
    }

    // Puts the maps into one container in slot 2 and lists them as ids 0x2000, 0x2001, ...
    void load(const std::vector<MapFiles> &maps) {
        Image img;
        auto &p = img.partition();
        p.description = "ROADS OF TESTLAND";
        std::vector<ListedMap> listed;
        for (const auto &m : maps) {
            p.add(m.name + ".TRE", m.tre);
            p.add(m.name + ".RGN", m.rgn);
            p.add(m.name + ".LBL", m.lbl);
            if (m.net)
                p.add(m.name + ".NET", *m.net);
            if (m.nod)
                p.add(m.name + ".NOD", *m.nod);
            if (m.dem)
                p.add(m.name + ".DEM", *m.dem);
            if (m.srt)
                p.add(m.name + ".SRT", *m.srt);
            ListedMap l = m.listed.value_or(ListedMap{});
            l.name = m.name;
            l.key = m.key;
            listed.push_back(l);
        }
        for (const auto &[name, bytes] : extra_)
            p.add(name, bytes);
        image_ = img.build(&layout_);
        put_in_store(device_, Kind::Supplementary, image_);
        fil_open_image(2, true);
        list_ = map_list_record(listed, layout_);
        set_ = map_set_record(listed, std::vector<bool>(listed.size(), true));
        mdb_lst_link(2, list_.data(), list_.size(), set_.data(), set_.size());
    }
    void load(const MapFiles &map) { load(std::vector<MapFiles>{map}); }
    // Lists list_ and set_ again after a test changed them (the list keeps copies).
    void relink() {
        mdb_lst_clear();
        mdb_lst_link(2, list_.data(), list_.size(), set_.data(), set_.size());
    }

    // A container in slot 2 with the one subfile "NAME.EXT", opened.
    fil_sub_hdl *single(const std::string &name_dot_ext, const Bytes &bytes) {
        Image img;
        img.partition().add(name_dot_ext, bytes);
        put_in_store(device_, Kind::Supplementary, img.build());
        fil_open_image(2, true);
        fil_sub_hdl *h = nullptr;
        EXPECT_EQ(fil_sub_open(&h, ("2:" + name_dot_ext).c_str(), FIL_NO_HINT), FIL_OK);
        return h;
    }

    // Directory position of a subfile in the container.
    std::uint16_t position_of(const std::string &name_dot_ext) const {
        const auto &part = layout_.parts.at(0);
        return static_cast<std::uint16_t>(part.entry_sector(name_dot_ext) - part.first_sector);
    }

    std::unique_ptr<mdb_map_ctx> ctx_;
    std::vector<std::pair<std::string, Bytes>> extra_; // further subfiles "NAME.EXT" of load()
    Bytes image_, list_, set_;
    Layout layout_;
};

// One road (label 0x1234, speed class 2, road class 1, node points 0 and 2 routing nodes) whose
// road-data record carries the extension; *road receives its reference.
inline MapFiles road_with_ext(const NodExt &ext, std::uint32_t *road) {
    NodFile nod;
    NodRoadData rd;
    rd.speed = 2;
    rd.cls = 1;
    rd.node_info = true;
    rd.first_offset = 0;
    rd.node_bits = {true, false, true};
    rd.ext = ext;
    nod.roads = {rd};
    NodLayout layout;
    const Bytes nod_bytes = nod_build(nod, &layout);
    NetFile net;
    NetRoad r;
    r.labels = {{0x1234, std::nullopt}};
    r.length = 100;
    r.levels = {{NetObjRef{1, 1}}};
    r.routing = NetRouting{0, 0, layout.road_data.at(0), 0, 0, {}};
    net.roads = {r};
    std::vector<std::uint32_t> refs;
    MapFiles f;
    f.net = net_build(net, &refs);
    f.nod = nod_bytes;
    *road = refs.at(0);
    return f;
}

} // namespace mdb_test
