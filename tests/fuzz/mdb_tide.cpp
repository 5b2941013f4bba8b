// Fuzzing tide stations: station records, their blocks and series, value lists, time-offset
// records, item lists and subordinate stations in the label subfile's extended section and
// property records, read at positions from the input and after patches onto the LBL subfile.
//
// The first 8 bytes are positions and entry numbers; the rest are patches (see patch_subfiles).

#include "MDB/mdb.h"
#include "MDB/mdb_ext.h"
#include "MDB/mdb_lbl.h"
#include "mapimg/lbl.h"
#include "mapimg/tre.h"
#include "support/map_world.h"

#include <cstdint>
#include <vector>

namespace {

using namespace tessel::test;
using namespace tessel::mapimg;

// Built once and kept: the finished subfiles plus the positions of the records put into them. Each
// input patches a copy, so no patch carries over to the next input.
struct World {
    Device device;
    std::vector<Bytes> files; // TRE, RGN, LBL
    std::vector<std::uint32_t> positions;
    std::uint32_t prop = 0;

    World() {
        Lbl lbl;
        TideStation st;
        st.flags = 3 | 0x10 | 0x20 | 0x80 | 0x200 | (2u << 11) | 0x400 | 0x2000 | 0x4000;
        st.minutes = 20;
        st.b13 = 0x18;
        st.block13 = {1, -2, 3, -4, 5, -6, 7, -8};
        st.b14 = 1 | 2 << 2 | 3 << 4 | 1 << 6;
        for (auto &series : st.block14)
            series = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
        // The station goes in first because the subordinate station below refers to it through
        // positions[0].
        positions.push_back(lbl.add_station(st));
        const std::uint32_t values = lbl.add_xrec(tide_values(-3, 4, true, {1, 2, -3, 4, 5}));
        positions.push_back(values);
        positions.push_back(lbl.add_xrec(tide_offset(-75, 9, true)));
        positions.push_back(lbl.add_xrec(tide_items({{1, 2, 3}, {4, 5, 600, true, 2}, {7, 8, 9}})));
        lbl.xrec.resize(300, 0);
        lbl.prop_flags = 1u << 6;
        TideSub sub;
        sub.station = positions[0];
        sub.time1 = -70;
        sub.form = 1;
        sub.offset1 = -20;
        PropRecord r;
        r.f6 = PropRecord::Field6{0, tide_subordinate(sub, 2), 0};
        prop = lbl.add_property(r);
        files = {Tre{}.build(), rgn_header().build(), lbl.build()};
        start_map_engine();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static World *world = new World;
    // Must follow world, whose device names the folder to clean up.
    static FolderCleanup cleanup{world->device.folder()};
    static MemImages *mem = new MemImages; // the map mapped from memory, no file per input
    static mdb_map_ctx ctx{};
    // Keeps data[0] to data[3] readable and size - 8 from wrapping around.
    if (size < 8)
        return 0;
    std::vector<Bytes> files = world->files;
    // A list holding the LBL alone keeps the patches off the TRE and RGN.
    std::vector<Bytes> lbl = {files[2]};
    patch_subfiles(lbl, data + 8, size - 8);
    files[2] = lbl[0];
    Bytes list;
    put_subfiles(*mem, {"TRE", "RGN", "LBL"}, files, &list);
    if (mdb_map_open(&ctx, 0x2000) == 0) {
        std::vector<std::uint32_t> at = world->positions;
        // Low byte first: bytes 2C 01 give position 300.
        at.push_back(data[0] | data[1] << 8);
        const unsigned n = data[2] % 16, series = data[3] % 8;
        std::int32_t v, d;
        // Every position is read as each kind of record, whatever was stored there, so the station
        // parser also meets value lists, offsets and items.
        for (std::uint32_t pos : at) {
            mdb_tide_station s{};
            s.pos = pos;
            if (mdb_ext_attr_parse(&ctx, &s) == 0) {
                for (unsigned i = 0; i < 9; ++i)
                    mdb_ext_depth_val(&ctx, &s, i, &v, &d);
                for (unsigned sr = 0; sr <= 6; sr += 2)
                    mdb_ext_attr_float(&ctx, &s, n, sr, &d, &v);
                // The loop above takes only series 0, 2, 4 and 6; this one, from the input, can
                // also be odd.
                mdb_ext_attr_float(&ctx, &s, n, series, &d, &v);
                mdb_ext_attr_count(&ctx, s.values, n, &v, &d);
            }
            mdb_ext_attr_count(&ctx, pos, n, &v, &d);
            mdb_tide_offset o{};
            o.pos = pos;
            mdb_ext_attr_ref(&ctx, &o);
            mdb_tide_item it{};
            // The first call's result decides whether the list is walked at all. The limit of 64
            // steps ends the walk even if a patched list never reports its end.
            for (int i = 0, rc = mdb_ext_lbl_item(&ctx, pos, &it); rc == 0 && i < 64; ++i)
                rc = mdb_ext_lbl_rec(&ctx, &it);
        }
        mdb_rgn_obj pt{};
        pt.prop = world->prop;
        pt.type = 29;
        mdb_poi_props props{};
        if (mdb_poi_props_read(&ctx, &pt, &props) == 0) {
            mdb_tide_sub sub{};
            // One sub serves all the calls, so what one kind leaves in it is still there for the
            // next.
            for (unsigned kind : {0u, 1u, 2u, 6u}) {
                mdb_ext_attr_text(&ctx, &props, 29, kind, &sub);
                mdb_ext_attr_list(&ctx, &props, 29, kind, &sub);
            }
        }
    }
    // Runs even when the map did not open, since ctx and mem are static and the next input uses
    // them again.
    close_listed_map(&ctx, *mem);
    return 0;
}
