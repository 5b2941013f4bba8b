// Fuzzing extended attributes: attribute blocks of every kind on extended points, polylines and
// polygons, light sectors and rhythms, attribute records, and text blocks with stored and
// prefix-coded pieces whose code tables lie in the region subfile; also the prefix-code decoder
// on raw tables and input.
//
// With bit 0 of the first byte clear the rest are patches onto the map's RGN and LBL subfiles;
// with it set the input is a code table (its length in the second byte) followed by coded bytes.

#include "MDB/mdb.h"
#include "MDB/mdb_ext.h"
#include "TXT/txt.h"
#include "mapimg/attr.h"
#include "mapimg/huff.h"
#include "mapimg/lbl.h"
#include "mapimg/rgnmap.h"
#include "support/map_world.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace tessel::test;
using namespace tessel::mapimg;

// Each test object's first point falls on the subdivision's own position, since both are placed
// with these constants.
constexpr std::int32_t kLat = 0x00100000, kLon = 0x00200000;

RgnExt ext(std::uint8_t type, std::uint8_t subtype, Bytes attr, unsigned points) {
    RgnExt e;
    e.type = type;
    e.subtype = subtype;
    e.attr = std::move(attr);
    // The points run in one direction, 256 units apart at a constant longitude, so three points
    // give 0, 256 and 512 above kLat.
    for (unsigned i = 0; i < points; ++i)
        e.points.push_back({kLat + static_cast<std::int32_t>(i) * 256, kLon});
    return e;
}

// Built once and then left unchanged; each input patches its own copy of the subfiles.
struct World {
    Device device;
    std::vector<Bytes> files; // TRE, RGN, LBL

    World() {
        const std::string text = "DANGER: SUBMERGED WRECK, DEPTH UNKNOWN. REPORTED 1998.";
        std::map<std::uint32_t, std::uint64_t> counts;
        // The code is made from the very text it encodes, so no character lacks a code. The text
        // is ASCII, so these counts and the symbols passed to encode agree.
        for (unsigned char c : text)
            ++counts[c];
        const PrefixCode code = PrefixCode::from_counts(counts, {8, 4, false, 16});
        const Bytes coded = code.encode(std::vector<std::uint32_t>(text.begin(), text.end()));
        Lbl lbl;
        AttrRecord rec;
        rec.label1 = lbl.labels.add("CHART");
        rec.date2 = attr_date(2004, 5);
        TextPiece stored;
        stored.code = 1;
        stored.text = Bytes(text.begin(), text.end());
        TextPiece packed;
        packed.code = 2;
        packed.text = coded;
        packed.compressed = true;
        packed.expanded = static_cast<std::uint32_t>(text.size());
        // The block goes in before the record and the point that refer to it are built, because
        // both store the offset returned here.
        const std::uint32_t block = lbl.add_text_block(text_block({stored, packed}));
        rec.label5 = block;
        lbl.attr_records = {rec.build()};
        Light light;
        light.sectors = {{100, 1, 5}, {900, 2, 7}, {900, 3, 2}};
        light.rhythm_byte = true;
        light.rhythm_first = {3, 70};
        light.rhythm_second = {4, 5};
        light.colour_byte = true;
        light.colours = {1, 2, 3};
        light.value3 = 300;
        light.value4 = 12;
        light.label[0] = rec.label1;
        Light plain;
        plain.code5 = 2;
        plain.code6 = 40;
        Beacon beacon;
        beacon.code2 = 2;
        beacon.value = 300;
        beacon.rhythm_byte = true;
        beacon.rhythm_first = {1};
        beacon.rhythm_second = {2};
        Subdiv s;
        s.lat = kLat;
        s.lon = kLon;
        // One point per object here, two in ext[1] and three in ext[0], for points, polylines and
        // polygons.
        s.ext[2] = {
            ext(0x01, 0, light.build(), 1),          ext(0x01, 1, plain.build(), 1),
            ext(0x02, 0, beacon.build(), 1),         ext(0x03, 1, attr_values(2, 300, 400), 1),
            ext(0x08, 0, attr_number(12, block), 1), ext(0x04, 0, attr_kind9(7, 0, 1, 9), 1)};
        s.ext[1] = {ext(0x01, 8, attr_kind6(0x101, 2, 100, 200, true), 2),
                    ext(0x01, 9, attr_number(11, 1), 2), ext(0x44, 0, attr_codes(1, 2, 3), 2)};
        s.ext[0] = {ext(0x01, 4, attr_number(11, 1), 3), ext(0x03, 2, attr_value(3, -5000), 3)};
        s.ext_kinds = 7;
        RgnMap m = two_level_map(s);
        // This must be the table of the code that packed the second text piece, or that piece
        // could not be expanded.
        m.code_tables = code_table_section({code.table()});
        const RgnMap::Built b = m.build();
        files = {b.tre, b.rgn, lbl.build()};
        start_map_engine();
        txt_init();
    }
};

void ask(mdb_map_ctx *ctx, const std::uint8_t *rec) {
    std::uint8_t value[64];
    std::uint16_t cap = sizeof value;
    for (std::uint32_t id = 2; id <= 83; ++id) {
        // These two ids take a sector request instead of a capacity as input, so they are asked
        // separately below.
        if (id == 44 || id == 45)
            continue;
        mdb_attr_req r{id, &cap, value};
        std::uint32_t served = 0;
        mdb_ext_obj_attrs(rec, &r, ctx, 1, 0, &served);
    }
    mdb_ext_walk walk{};
    mdb_ext_sector_req sreq{&walk, 0};
    mdb_ext_sector sec{};
    mdb_attr_req s{44, &sreq, &sec};
    std::uint32_t served = 0;
    // Id 44 starts the sector walk and 45 continues it from the state in walk, until the status is
    // nonzero. The limit of 40 ends the loop when patched data never reports an end.
    for (int i = 0; i < 40; ++i) {
        mdb_ext_obj_attrs(rec, &s, ctx, 1, 0, &served);
        if (sreq.status != 0)
            break;
        s.id = 45;
    }
    // The same values are read through the direct calls, with a fresh walk so that nothing carries
    // over from the loop above.
    mdb_ext_walk w{};
    for (int i = 0, rc = mdb_ext_val_rec(ctx, rec, &w, &sec); rc == 0 && i < 40; ++i)
        rc = mdb_ext_val_get(ctx, &w, &sec);
    mdb_ext_text_state state{};
    // Much shorter than the 54-character text, so the text has to come out over several calls,
    // with state carrying the place between them.
    char text[24];
    mdb_ext_text_req treq{sizeof text, &state};
    mdb_ext_text_val tval{text, 0, 0, 0, 0};
    mdb_attr_req t{120, &treq, &tval};
    for (int i = 0; i < 40; ++i) {
        mdb_ext_obj_attrs(rec, &t, ctx, 1, 0, &served);
        if (tval.status != 0)
            break;
        t.id = 121;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static World *world = new World;
    static FolderCleanup cleanup{world->device.folder()};
    static MemImages *mem = new MemImages; // the map mapped from memory, no file per input
    static mdb_map_ctx ctx{};
    if (size < 2)
        return 0;
    if (data[0] & 1) {
        // Clamping the table length keeps the coded length from wrapping below zero: with size 10,
        // a second byte of 200 gives 8 table bytes and 0 coded, while 3 gives 3 and 5.
        const std::size_t tlen = std::min<std::size_t>(data[1], size - 2);
        std::uint8_t out[300];
        std::uint32_t written = 0;
        // The first byte is odd here, so the limit runs from 45 to 299 and stays within out.
        mdb_huff_dcd(out, data[0] + 44u, data + 2, static_cast<std::uint32_t>(tlen),
                     data + 2 + tlen, static_cast<std::uint32_t>(size - 2 - tlen), &written);
        return 0;
    }
    std::vector<Bytes> files = world->files;
    // TRE is left out, so the subdivisions stay intact and the patches fall on object and label
    // data.
    std::vector<Bytes> patched = {files[1], files[2]};
    patch_subfiles(patched, data + 1, size - 1);
    files[1] = patched[0];
    files[2] = patched[1];
    Bytes list;
    put_subfiles(*mem, {"TRE", "RGN", "LBL"}, files, &list);
    if (mdb_map_open(&ctx, 0x2000) == 0) {
        // The subdivision number fills the upper 16 bits and k the low ones; subdivision 2 gives
        // 0x00020000 combined with MDB_OBJ_EXT and k. Widening before the shift avoids signed
        // overflow.
        const std::uint32_t sub = std::uint32_t(ctx.tre.first_subdiv[0]) << 16 | MDB_OBJ_EXT;
        std::uint8_t rec[MDB_EXT_ATTR_SIZE];
        utl_pos_sc pts[8];
        // Six is the length of the longest list, the points; the other two hold 3 and 2 objects,
        // so higher numbers also try objects the unpatched map lacks.
        for (unsigned k = 1; k <= 6; ++k) {
            mdb_rgn_obj p{};
            p.id = sub | k;
            if (mdb_rgn_obj_by_id(&ctx, &p, rec) == 0)
                ask(&ctx, rec);
            mdb_rgn_ref_obj l{};
            l.obj.id = sub | k;
            l.obj.points = pts;
            // The 8 is the room in pts, which holds even when a patched object claims more points.
            // The record is used only after a successful read.
            if (mdb_rgn_obj_read(&ctx, &l, 8, rec) == 0)
                ask(&ctx, rec);
            mdb_rgn_obj a{};
            a.id = sub | k;
            a.points = pts;
            if (mdb_rgn_obj_filt(&ctx, &a, 8, rec) == 0)
                ask(&ctx, rec);
        }
        mdb_map_info info;
        mdb_map_info_get(&ctx, &info, 0, nullptr);
    }
    // Runs even when the open failed, because the images were already put in place and mem and ctx
    // are reused by the next input.
    close_listed_map(&ctx, *mem);
    return 0;
}
