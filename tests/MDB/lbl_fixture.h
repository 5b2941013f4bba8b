// What the tests of labels, label records, attributes and tide stations share: one map whose LBL
// subfile (and, where a test needs them, region objects, road network and sort table) the builder
// wrote, opened in the map database's fixture; roads installed in the road readers.
#pragma once

#include "MDB/mdb_fixture.h"
#include "MDB/mdb_lbl.h"
#include "RTE/rte_net.h"
#include "TXT/txt.h"
#include "mapimg/lbl.h"
#include "mapimg/rgnmap.h"

#include <optional>
#include <string>

namespace mdb_test {

class LblTest : public MdbTest {
protected:
    void SetUp() override {
        MdbTest::SetUp();
        txt_init(); // type names and prefixes in English
    }
    void TearDown() override {
        txt_reset();
        mdb_net_test_roads(nullptr, 0);
        mdb_lbl_lang_set(0);
        MdbTest::TearDown();
    }

    // Opens a map with this label subfile and, when given, region objects, NET and SRT subfiles.
    void open(const Lbl &lbl, const RgnMap *rgn = nullptr, std::optional<Bytes> net = {},
              std::optional<Bytes> srt = {}) {
        mdb_map_close(ctx_.get());
        mdb_lst_clear(); // a test may open several maps in turn
        MapFiles f;
        if (rgn) {
            built_ = rgn->build();
            f.tre = built_.tre;
            f.rgn = built_.rgn;
        }
        f.lbl = lbl.build();
        f.net = std::move(net);
        f.srt = std::move(srt);
        load(f);
        ASSERT_EQ(mdb_map_open(ctx_.get(), kFirst), 0);
    }

    // The label of a reference, through the single entry, with options.
    std::string text(mdb_lbl_ref ref, std::uint32_t options = 0, unsigned size = 151,
                     int *status = nullptr) {
        std::string out(size, '\x7F');
        const int rc = mdb_obj_lbl_get(ctx_.get(), &ref, MDB_LBL_REF, out.data(), size, options);
        if (status)
            *status = rc;
        return out.c_str();
    }

    static mdb_net_test_road road(std::uint32_t ref, std::initializer_list<std::uint32_t> labels,
                                  std::uint8_t use = 0xF0) {
        mdb_net_test_road r{};
        r.road = ref;
        for (auto &l : r.labels)
            l = {0xFFFFFFFF, 0xFFFFFFFF};
        unsigned i = 0;
        for (std::uint32_t l : labels)
            r.labels[i++].lbl = l;
        r.lbl_use = use;
        r.further = 0xFFFFFFFF;
        r.first_poly = 0xFFFFFFFF;
        return r;
    }

    RgnMap::Built built_;
};

} // namespace mdb_test
