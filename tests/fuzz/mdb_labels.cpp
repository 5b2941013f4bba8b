// Fuzzing labels and label records: the label section in each of its encodings read through
// mdb_obj_lbl_get with every kind of record and any options, index records, exit roads,
// countries and regions, and point property records with their field-8 lists.
//
// The first byte chooses the encoding of the built map and the options; the rest are patches
// onto its LBL, RGN and NET subfiles (see patch_subfiles).

#include "MDB/mdb.h"
#include "MDB/mdb_lbl.h"
#include "RTE/rte_net.h"
#include "TXT/txt.h"
#include "mapimg/lbl.h"
#include "mapimg/rgnmap.h"
#include "support/map_world.h"

#include <cstdint>
#include <vector>

namespace {

using namespace tessel::test;
using namespace tessel::mapimg;

// Builds four small maps once, one per label encoding, with the same kinds of points, lines and
// road numbers in each. A run copies the chosen map's subfiles, patches the copy, mounts it from
// memory, opens it and asks for labels by reference, by number and by map object. Answers are not
// compared with anything, so a run can only show a crash, a hang or a sanitizer report. The map
// context and the image store outlive a run, so each run that mounts a map also closes it.
constexpr std::int32_t kLat = 0x00100000, kLon = 0x00200000;
const std::uint8_t kEncodings[4] = {6, 7, 9, 10};

struct World {
    Device device;
    std::vector<Bytes> files[4]; // per encoding: TRE, RGN, LBL, NET
    // Cleared for each encoding, so once the constructor is done these are the references from the
    // last one, encoding 10, whichever variant a run opens.
    std::vector<std::uint32_t> refs;

    World() {
        for (unsigned e = 0; e < 4; ++e) {
            Lbl lbl;
            lbl.labels = LabelSection(kEncodings[e], e & 1);
            lbl.codepage = e == 3 ? 932 : 1252;
            const bool six = kEncodings[e] == 6, seven = kEncodings[e] == 7;
            refs.clear();
            // A hex escape swallows all the hex digits that follow it, so some literals are split:
            // \x02 joined to 41 would read as the single escape \x0241.
            for (const char *t : {"MAIN ST",
                                  "\x02"
                                  "41",
                                  "COUNTY RD\x1E"
                                  "12\x1F",
                                  "OAK\x1DSR-5", "1000",
                                  "PEAK\x1F"
                                  "500",
                                  "CR-7"})
                refs.push_back(lbl.labels.add(t));
            refs.push_back(lbl.labels.add(six || seven ? "x"
                                                       : "A\x07\x01\x02"
                                                         "B\x82\x00"));
            lbl.countries = {refs[0], refs[1]};
            lbl.regions = {{1, refs[2]}, {2, refs[3]}};
            lbl.cities = {{refs[0], 1}, {refs[1], 0x4002}};
            lbl.index = {refs[0], refs[4], refs[6]};
            lbl.exits = {{refs[0], 1}, {refs[1], 3}};
            lbl.exit_list_count = 5;
            lbl.exit2_count = 300;
            lbl.prop_flags = 0x1FF;
            PropRecord p;
            p.label = refs[0];
            p.house = Digits{"12-15", {}};
            p.street = refs[0];
            p.city = 1;
            p.zip = 2;
            p.phone = Digits{"", refs[4]};
            p.exit = PropRecord::Exit{refs[6], true, 1, 299};
            p.f6 = PropRecord::Field6{4, {1, 2, 3, 4}, 0};
            p.f7 = PropRecord::Field7{0x7F, 1, 2, 3, 4, 5, 0};
            PropRecord::Field8 f8;
            f8.wide = true;
            f8.entries = {{1, 2, refs[0]}, {3, 0x800000, 0xC00000}};
            p.f8 = f8;
            // Must precede lbl.build(), which has to contain the record. The value returned
            // becomes the second point's label field, with that point's first flag set.
            const std::uint32_t prop = lbl.add_property(p);
            Subdiv s;
            s.lat = kLat;
            s.lon = kLon;
            s.points = {{0x2B, kLat, kLon, refs[0], false, false, 0},
                        {0x2C, kLat, kLon, prop, true, false, 0},
                        {99, kLat, kLon, refs[4], false, false, 0},
                        {35, kLat, kLon, 0, false, false, 0}};
            RgnLine road;
            road.type = 6;
            // With net_ref set, the label field holds a road number, and 0x77 is the first test
            // road registered below. The ramp is copied from this line and drops both.
            road.net_ref = true;
            road.label = 0x77;
            road.points = {{kLat, kLon}, {kLat + 256, kLon + 256}};
            RgnLine ramp = road;
            ramp.type = 9;
            ramp.net_ref = false;
            ramp.label = 0;
            s.lines = {road, ramp};
            s.areas = {ramp};
            s.areas[0].type = 60;
            const RgnMap::Built b = two_level_map(s).build();
            Bytes sorted(64, 0);
            // The road numbers 0x77 and 0x78 stand 32 bytes apart, each two bytes after one of the
            // sorted values a run asks for (0, 32, 64, 96, 128).
            sorted[2] = 0x77;
            sorted[34] = 0x78;
            files[e] = {b.tre, b.rgn, lbl.build(),
                        net_header(67).section(39, sorted, 5).set(53, 1, 1).build()};
        }
        start_map_engine();
        txt_init();
        mdb_net_test_road roads[2] = {};
        for (auto &r : roads) {
            for (auto &l : r.labels)
                l = {0xFFFFFFFF, 0xFFFFFFFF};
            r.further = 0xFFFFFFFF;
        }
        roads[0].road = 0x77;
        roads[0].labels[0] = {refs[6], 0};
        roads[0].labels[1] = {refs[0], 1};
        roads[0].lbl_dir[1] = 3;
        roads[0].xflags = 4;
        roads[0].further = 0x78;
        roads[0].first_poly = 0x20001;
        // Copied only once the first road is filled in. The two then name each other in further,
        // 0x77 to 0x78 and back, so following the links leads into a cycle.
        roads[1] = roads[0];
        roads[1].road = 0x78;
        roads[1].further = 0x77;
        mdb_net_test_roads(roads, 2);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static World *world = new World;
    static FolderCleanup cleanup{world->device.folder()};
    static MemImages *mem = new MemImages; // the map mapped from memory, no file per input
    static mdb_map_ctx ctx{};
    if (size < 4)
        return 0;
    const unsigned variant = data[0] & 3;
    // Twenty option bits; the low half of data[3] also feeds the buffer size. Bytes 01 02 13 (hex)
    // give options 0x30201 and a size of 1 + 19 = 20. The size stays within 1 to 160, the length
    // of out.
    const std::uint32_t options = data[1] | data[2] << 8 | (data[3] & 0x0F) << 16;
    const unsigned out_size = 1 + data[3] % 160;
    std::vector<Bytes> files = world->files[variant];
    patch_subfiles(files, data + 4, size - 4);
    Bytes list;
    put_subfiles(*mem, {"TRE", "RGN", "LBL", "NET"}, files, &list);
    mdb_lbl_lang_set(data[0] >> 6);

    // Map ids hold the slot from bit 12 up and the map's number below, so 0x2000 is map 0 of slot
    // 2.
    if (mdb_map_open(&ctx, 0x2000) == 0) {
        char out[160];
        const std::uint32_t sub = std::uint32_t(ctx.tre.first_subdiv[0]) << 16;
        for (std::uint32_t ref : world->refs)
            mdb_obj_lbl_get(&ctx, &ref, MDB_LBL_REF, out, out_size, options);
        for (std::uint32_t ref : {0x3FFFFFu, static_cast<std::uint32_t>(data[1] | data[2] << 8)})
            mdb_obj_lbl_get(&ctx, &ref, MDB_LBL_REF, out, out_size, options);
        // The map is built with three index records, two exits and two cities, so 0 to 4 runs past
        // each table whether its numbers start at 0 or 1.
        for (std::uint32_t n = 0; n < 5; ++n) {
            mdb_obj_lbl_get(&ctx, &n, MDB_LBL_INDEX, out, out_size, options);
            mdb_exit_road e{static_cast<std::int32_t>(n), MDB_LBL_NONE, 0xFFFFFFFF, 0};
            mdb_obj_lbl_get(&ctx, &e, MDB_LBL_EXIT, out, out_size, options);
            mdb_lbl_sorted so{n * 32, 0, 0};
            mdb_obj_lbl_get(&ctx, &so, MDB_LBL_SORTED, out, out_size, options | MDB_LBL_O_TYPE);
            mdb_lbl_ref c, r;
            // Odd numbers also get bit 14, as the built city 0x4002 has: 3 becomes 0x4003, while 2
            // stays 2.
            mdb_lbl_city_region(&ctx, static_cast<std::uint16_t>(n | (n & 1) << 14), &c, &r);
        }
        for (unsigned k = 1; k <= 4; ++k) {
            mdb_rgn_obj pt{};
            pt.id = sub | k;
            pt.label = pt.prop = 0xFFFFFFFF;
            mdb_obj_lbl_get(&ctx, &pt, MDB_LBL_POINT, out, out_size, options);
            mdb_poi_props props{};
            if (mdb_poi_props_read(&ctx, &pt, &props) == 0) {
                std::uint32_t at = 0;
                mdb_prop_entry en{};
                // The position is carried in at from call to call. Two entries were built, but a
                // patched list may claim more, so the walk stops after 20 steps.
                for (int i = 0, rc = mdb_ext_attr_first(&ctx, &props, &at, &en); rc == 0 && i < 20;
                     ++i)
                    rc = mdb_ext_attr_next(&ctx, &props, &at, &en);
            }
            mdb_rgn_ref_obj line{};
            // Numbers 1 and 2 name a line of the map; 3 and 4 give only the road number 0x77, so
            // the label has to come through the road.
            line.obj.id = k > 2 ? 0xFFFFFFFF : sub | k;
            line.net_ref = k > 2 ? 0x77 : 0xFFFFFFFF;
            line.obj.label = 0xFFFFFFFF;
            mdb_obj_lbl_get(&ctx, &line, MDB_LBL_LINE, out, out_size, options);
            mdb_rgn_obj area{};
            area.id = sub | k;
            area.label = 0xFFFFFFFF;
            mdb_obj_lbl_get(&ctx, &area, MDB_LBL_AREA, out, out_size, options);
            mdb_lbl_road road{k == 1 ? 0x77u : 0xFFFFFFFFu, 0xFFFFFFFF, 8, 0};
            mdb_obj_lbl_get(&ctx, &road, MDB_LBL_ROAD, out, out_size, options);
        }
    }
    // Also runs when the open failed, because the images were mounted before it.
    close_listed_map(&ctx, *mem);
    return 0;
}
