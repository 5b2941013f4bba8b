// Keys of map objects made from descriptions, byte by byte, and the lengths they compare over;
// type names, categories and symbols of objects in every language; display texts of unnamed
// marine objects in the user's units.

#include "MDB/obj_fixture.h"

#include "BMP/bmp.h"
#include "MDB/mdb_ext.h"
#include "MDB/mdb_smbl.h"
#include "SYS/sys.h"
#include "UTL/utl.h"

namespace {

using namespace obj_test;
using Key16 = std::vector<std::uint8_t>;

class Keys : public ObjTest {};

// Each row: a description, the type, and the 16 bytes the key must hold.
TEST_F(Keys, MadeByteExact) {
    struct Case {
        const char *what;
        std::uint8_t type;
        mdb_obj_desc d;
        // Bytes 0 to 3 are the map key and 4 to 7 the reference, both little-endian; byte 8 is the
        // type, and 9 to 15 hold whatever that type packs.
        Key16 bytes;
    };
    // Fields not set here stay zero. The map key has four different bytes, so its stored order
    // shows up as 4, 3, 2, 1.
    auto desc = [](std::int32_t lat, std::int32_t lon, std::uint32_t ref) {
        mdb_obj_desc d{};
        d.map_key = 0x01020304;
        d.lat = lat;
        d.lon = lon;
        d.ref = ref;
        return d;
    };
    // Road positions: the link reference in the latitude's place, the latitude in a.lat.
    auto road = [&](std::int32_t lat, std::uint32_t node, std::uint8_t f1, std::uint8_t f2) {
        // The link 0x123456 comes out in bytes 4 to 6, and node 0xFFFFFFFF means no node. The
        // longitude ends in 0x7F, so it gives 0x123456 whether or not a type rounds; a rounding
        // difference between rows comes from the latitude alone.
        mdb_obj_desc d = desc(0x00123456, 0x1234567F, node);
        d.a.lat = lat;
        // The 7 lands in byte 9. The flags show only in type 31 with a node, as the top two bits
        // of byte 6: 0x12 becomes 0xD2.
        d.b.pos = {7, f1, f2};
        return d;
    };
    // Coordinates lose their low byte and are split, high byte apart from the lower two. For type
    // 33, latitude 0x12345680 rounds to 0x123457: 0x12 in byte 10, 57 34 in bytes 12 and 13.
    // Rounding has to come before the split, because 0x12FFFF80 carries into the high byte and
    // gives 0x130000. A node takes the same three bytes as the latitude, so a type 31 key holds
    // one or the other.
    const Case cases[] = {
        {"type 3 keeps the top 24 bits",
         3,
         desc(0x1234567F, 0x11223380, 9),
         {4, 3, 2, 1, 9, 0, 0, 0, 3, 0x12, 0x11, 0, 0x56, 0x34, 0x33, 0x22}},
        {"type 3 at 0x80 is not rounded",
         3,
         desc(0x12345680, 0, 9),
         {4, 3, 2, 1, 9, 0, 0, 0, 3, 0x12, 0, 0, 0x56, 0x34, 0, 0}},
        {"type 33 at 0x7F",
         33,
         road(0x1234567F, 0xFFFFFFFF, 1, 1),
         {4, 3, 2, 1, 0x56, 0x34, 0x12, 0, 33, 7, 0x12, 0x12, 0x56, 0x34, 0x56, 0x34}},
        {"type 33 at 0x80 rounds up",
         33,
         road(0x12345680, 0xFFFFFFFF, 0, 0),
         {4, 3, 2, 1, 0x56, 0x34, 0x12, 0, 33, 7, 0x12, 0x12, 0x57, 0x34, 0x56, 0x34}},
        {"type 31 without node stores the latitude, no flags",
         31,
         road(0x12FFFF80, 0xFFFFFFFF, 1, 1),
         {4, 3, 2, 1, 0x56, 0x34, 0x12, 0, 31, 7, 0x13, 0x12, 0, 0, 0x56, 0x34}},
        {"type 31 with node and both flags",
         31,
         road(0, 0x00ABCDEF, 1, 1),
         {4, 3, 2, 1, 0x56, 0x34, 0xD2, 0, 31, 7, 0xAB, 0x12, 0xEF, 0xCD, 0x56, 0x34}},
        {"type 31: the second flag only with the first",
         31,
         road(0, 0x00ABCDEF, 0, 1),
         {4, 3, 2, 1, 0x56, 0x34, 0x12, 0, 31, 7, 0xAB, 0x12, 0xEF, 0xCD, 0x56, 0x34}},
        {"type 20 keeps the reference only",
         20,
         desc(0x7FFFFFFF, 5, 0xCAFE),
         {4, 3, 2, 1, 0xFE, 0xCA, 0, 0, 20, 0, 0, 0, 0, 0, 0, 0}},
        {"type 15 of a map not loaded: level nibble 0",
         15,
         desc(0x01000000, 0x02000000, 3),
         {4, 3, 2, 1, 3, 0, 0, 0, 15, 1, 2, 0, 0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        mdb_obj_key k;
        ASSERT_EQ(mdb_obj_key_make(c.type, &k, &c.d), 0);
        EXPECT_EQ(packed(k), c.bytes);
    }
    // The address packs its fields.
    mdb_obj_desc a = desc(0, 0, 0x445566);
    a.a.addr[0] = 0x3F; // five bits kept
    a.a.addr[1] = 2;
    a.a.addr[2] = 0x1A; // four bits kept
    a.a.addr[3] = 1;
    a.b.addr16 = 0xBEEF;
    a.addr28 = 0xF1234567;
    mdb_obj_key k;
    ASSERT_EQ(mdb_obj_key_make(1, &k, &a), 0);
    // Byte 9 is 0xDF: 0x3F cut to 0x1F, with addr[1] and addr[3] supplying the bits above it. The
    // last byte, 0xA1, joins 0x1A cut to 0xA with the top of addr28, which loses its leading 0xF
    // and keeps 0x1234567.
    EXPECT_EQ(packed(k), (Key16{4, 3, 2, 1, 0x66, 0x55, 0x44, 0, 1, 0xDF, 0xEF, 0xBE, 0x67, 0x45,
                                0x23, 0xA1}));
    // Types not made here give 1 and the empty key.
    for (std::uint8_t t : {0, 2, 4, 21, 24, 34}) {
        mdb_obj_desc d = desc(1, 2, 3);
        // On the first pass k still holds the address key, so the empty bytes prove that a refused
        // type clears the caller's key instead of leaving old contents.
        ASSERT_EQ(mdb_obj_key_make(t, &k, &d), 1) << int(t);
        EXPECT_EQ(packed(k), (Key16{0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0}));
    }
}

// Intersections keep the level of the context they were found in unless the map says otherwise.
TEST_F(Keys, IntersectionLevelNibble) {
    load(MapFiles{});
    ASSERT_EQ(mdb_map_open(ctx_.get(), kFirst), 0);
    ctx_->level = 3;
    mdb_obj_desc d{};
    d.map_key = kMapKey;
    d.a.ctx = ctx_.get();
    d.b.road = 0x15; // four bits kept
    mdb_obj_key k;
    ASSERT_EQ(mdb_obj_key_make(15, &k, &d), 0);
    // The level 3 is the high nibble and 0x15 cut to 5 the low one, which gives 0x35.
    EXPECT_EQ(k.data[2], 0x35);
    // Flag bit 1 of the map record: no level.
    put_le(list_, 48 + 48, 4, 0x2);
    relink();
    // The context still has level 3, so the zero high nibble can only come from the map's flag.
    // Type 15 covers the kept level and type 30 the dropped one.
    ASSERT_EQ(mdb_obj_key_make(30, &k, &d), 0);
    EXPECT_EQ(k.data[2], 0x05);
}

// Bytes past a type's length must not count. Type 20 differs at byte 9 but not at byte 10, so ten
// bytes are compared; type 4 stops after byte 8, the type itself; type 3 goes on to byte 15.
TEST_F(Keys, ComparedOverTheirTypesLength) {
    struct Case {
        std::uint8_t type;
        unsigned byte; // changed in the second key
        bool same;
    };
    const Case cases[] = {{4, 9, true},   {5, 15, true},  {18, 12, true}, {21, 9, true},
                          {20, 10, true}, {20, 15, true}, {20, 9, false}, {3, 15, false},
                          {1, 9, false},  {4, 8, false},  {5, 4, false}};
    for (const Case &c : cases) {
        const mdb_obj_key a = key(c.type, 0x1234);
        Key16 b = packed(a);
        // The flip is made in the packed form, so the index means a stored byte and not an offset
        // in the struct. An exclusive or always changes the byte, whatever it held.
        b[c.byte] ^= 0x40;
        mdb_obj_key k2;
        mdb_obj_key_unpack(b.data(), &k2);
        EXPECT_EQ(mdb_obj_key_same(a, k2), c.same) << int(c.type) << " byte " << c.byte;
    }
}

// Every name and category text exists in all five languages and every symbol is a bitmap.
TEST(ObjTypes, EveryEntryNamesATextAndABitmap) {
    auto check_text = [](txt_id id, const char *what) {
        // The range is asserted before the text is fetched, so an id outside the table is never
        // looked up. The assertion leaves only this lambda; the loops carry on with the next
        // entry.
        ASSERT_LT(id, TXT_COUNT) << what;
        // Text 783 may be empty, but it still has to be in range.
        if (id != 783) {
            EXPECT_STRNE(txt_get(id), "") << what << " " << id;
        }
    };
    for (std::uint8_t lang = 0; lang < txt_get_language_count(); ++lang) {
        txt_set_language(lang);
        for (unsigned type = 0; type < 0x110; ++type)
            for (unsigned sub : {0u, 1u, 5u, 12u, 22u, 24u, 27u, 0xFFu}) {
                const std::string what =
                    "type " + std::to_string(type) + " subtype " + std::to_string(sub);
                // No combination may be refused, not even types without an entry of their own:
                // each must give a valid name id and a valid symbol.
                for (std::uint8_t kind : {1, 3, 4, 5, 13, 15, 18, 20, 32, 99}) {
                    const char *text = nullptr;
                    check_text(mdb_typ_name(kind, static_cast<std::uint16_t>(type),
                                            static_cast<std::uint8_t>(sub), &text),
                               what.c_str());
                    EXPECT_LT(mdb_typ_symbol(kind, static_cast<std::uint16_t>(type),
                                             static_cast<std::uint8_t>(sub), nullptr),
                              BMP_COUNT)
                        << what;
                }
            }
        for (unsigned i = 0; i < MDB_POI_CATS; ++i) {
            check_text(mdb_poi_cat_row(i)->singular, "category");
            check_text(mdb_poi_cat_row(i)->plural, "category");
            EXPECT_LT(*mdb_poi_cat_row(i)->symbol, BMP_COUNT);
        }
        // The first argument follows the parity of c, so each direction is tried in one of its two
        // forms only. Values 1 and 10, just outside the range, give an empty text.
        for (unsigned c = 2; c <= 9; ++c)
            EXPECT_STRNE(mdb_dir_text(c & 1, c), "");
        for (unsigned k = 0; k < 18; ++k)
            EXPECT_NE(mdb_marine_svc_text(k), nullptr);
        for (unsigned k = 0; k < 14; ++k)
            EXPECT_STRNE(mdb_exit_fac_text(k), "");
        for (unsigned k = 0; k < 7; ++k)
            EXPECT_STRNE(mdb_road_side_text(k), "");
    }
    // The language is global to the process, so it is put back for the tests that run after this
    // one.
    txt_set_language(0);
}

TEST(ObjTypes, NamesAndCategoriesInEnglish) {
    txt_set_language(0);
    const char *t = nullptr;
    mdb_poi_sub_name(0x2A, 30, &t);
    EXPECT_STREQ(t, "Other") << "beyond the table: entry 0";
    mdb_poi_sub_name(0x2F, 15, &t);
    EXPECT_STREQ(t, "Morvex Dealer");
    mdb_poi_sub_name(0x105, 7, &t);
    EXPECT_STREQ(t, "Chart");
    mdb_typ_name(15, 0, 0, &t);
    EXPECT_STREQ(t, "Intersection");
    EXPECT_STREQ(mdb_poi_cat_text(0x2F, 4), "Transportation");
    EXPECT_STREQ(mdb_poi_cat_text(0x2F, 3), "Service");
    // A missing category is a null pointer, while a direction out of range is an empty string;
    // callers have to tell the two apart.
    EXPECT_EQ(mdb_poi_cat_text(0x29, 0), nullptr);
    EXPECT_STREQ(mdb_dir_text(1, 1), "");
    EXPECT_STREQ(mdb_dir_text(0, 10), "");
    EXPECT_STREQ(mdb_dir_text(1, 3), "NE");
    EXPECT_STREQ(mdb_exit_svc_text(1, 0x2), "Fuel");
    EXPECT_STREQ(mdb_exit_svc_text(5, 0xFF), "");
    EXPECT_EQ(mdb_exit_fac_text(14), nullptr);
}

// The lists that need no object, and the category list of attribute 127.
TEST(ObjTypes, AttributeLists) {
    txt_set_language(0);
    std::uint16_t ids[10] = {};
    const std::uint16_t *symbols[10] = {};
    const char *texts[10] = {};
    mdb_attr_list_blk blk{10, ids, symbols, texts};
    std::uint16_t count = 0;
    // For list attributes the size slot carries the list block and the value slot receives the
    // number of entries.
    mdb_attr_req req{125, &blk, &count};
    mdb_obj_key none;
    mdb_obj_key_empty(&none);
    none.map_key = 0;
    ASSERT_EQ(mdb_obj_get_attr(&none, 1, &req), 0);
    ASSERT_EQ(count, 7);
    for (unsigned i = 0; i < 7; ++i)
        EXPECT_EQ(ids[i], 1u << i);
    EXPECT_STREQ(texts[6], "Open 24 Hours");
    blk.capacity = 3;
    req.id = 126;
    ASSERT_EQ(mdb_obj_get_attr(&none, 1, &req), 0);
    EXPECT_EQ(count, 3) << "the capacity bounds every list";
    EXPECT_EQ(ids[2], 0x22);

    // Category rows of several types, plural texts; one type's subtypes.
    const std::uint16_t types[] = {0x2F, 0x2A, 0x99};
    const std::uint32_t masks[] = {0x10, 0, 0};
    // A leading 1 asks for category rows, a 0 for the subtypes of a type. Mask 0x10 is bit 4, so
    // type 0x2F is looked up by subtype 4, which is Transportation.
    mdb_attr_cat_blk cat{1, 3, types, masks, 10, symbols, texts};
    mdb_attr_req q{127, &cat, &count};
    mdb_obj_key k = none;
    k.type = 0x1B;
    std::uint32_t served = 0;
    ASSERT_EQ(mdb_attr_t1b(&k, 1, 0, &served, &q, nullptr), 0u);
    EXPECT_EQ(served, 1u);
    ASSERT_EQ(count, 2) << "a type without a row lists nothing";
    EXPECT_STREQ(texts[0], "Transportation");
    EXPECT_STREQ(texts[1], "Food & Drink");
    const std::uint32_t subs[] = {0x5};
    // Mask 0x5 sets bits 0 and 2, so two subtypes are listed and the second text belongs to
    // subtype 2.
    mdb_attr_cat_blk one{0, 1, types, subs, 10, symbols, texts};
    q.size = &one;
    ASSERT_EQ(mdb_attr_t1b(&k, 1, 0, &served, &q, nullptr), 0u);
    ASSERT_EQ(count, 2);
    EXPECT_STREQ(texts[1], "Auto Rental");
    one.capacity = 1;
    // The count still holds 2 from the call before, so reading 0 afterwards shows that it is
    // written even when nothing is listed.
    one.pairs = 0; // no pair: nothing
    ASSERT_EQ(mdb_attr_t1b(&k, 1, 0, &served, &q, nullptr), 0u);
    EXPECT_EQ(count, 0);
    k.type = 5;
    EXPECT_EQ(mdb_attr_t1b(&k, 1, 0, &served, &q, nullptr), 1u);
}

// Display texts of unnamed marine objects by the user's units.
TEST(ObjText, DepthsHeightsAndRangesInTheUsersUnits) {
    txt_set_language(0);
    mdb_map_ctx *ctx = new mdb_map_ctx{};
    auto ext = [](std::uint8_t kind, std::uint8_t unit, std::uint32_t v1, std::uint32_t v2) {
        mdb_ext_attr a{};
        a.kind = kind;
        a.unit = unit;
        a.value1 = v1;
        a.value2 = v2;
        std::vector<std::uint8_t> rec(MDB_EXT_ATTR_SIZE);
        mdb_ext_attr_put(a, rec.data());
        return rec;
    };
    struct Case {
        std::uint8_t depth_unit;
        std::uint8_t kind, unit;
        std::uint32_t v1, v2;
        std::uint16_t type;
        mdb_lbl_src src;
        unsigned size;
        std::uint32_t options;
        const char *text;
    };
    // Unit 3 counts tenths of a metre and unit 2 whole metres: 34 gives 3.4M, while 124 loses its
    // decimal and gives 12M. In feet, 10 metres are 32.8, shown as 33. When the full text does not
    // fit, a depth falls back to the bare value and then to nothing, and a range to a star: "5.0M
    // - 20.0M" needs 13 bytes with its terminator and gets 12.
    const Case cases[] = {
        {UTL_CNVT_METRES, 2, 3, 34, 0, 0x83, MDB_LBL_AREA, 40, 0, "3.4M max depth"},
        {UTL_CNVT_METRES, 2, 3, 124, 0, 0x83, MDB_LBL_AREA, 40, 0, "12M max depth"},
        {UTL_CNVT_METRES, 2, 2, 12, 0, 0x43, MDB_LBL_LINE, 40, 0, "12M depth"},
        {UTL_CNVT_METRES, 2, 2, 12, 0, 0x43, MDB_LBL_LINE, 40, MDB_LBL_O_ABBR, "12"},
        {UTL_CNVT_METRES, 2, 2, 12, 0, 0x42, MDB_LBL_LINE, 40, 0, ""},
        {UTL_CNVT_FEET, 2, 2, 10, 0, 0x43, MDB_LBL_LINE, 40, 0, "33FT depth"},
        {UTL_CNVT_FATHOMS, 2, 2, 10, 0, 0x43, MDB_LBL_LINE, 40, 0, "5.5FA depth"},
        {UTL_CNVT_METRES, 2, 2, 12, 0, 0x43, MDB_LBL_LINE, 5, 0, "12M"},
        {UTL_CNVT_METRES, 2, 2, 12, 0, 0x43, MDB_LBL_LINE, 4, 0, ""},
        {UTL_CNVT_METRES, 13, 2, 5, 20, 0x83, MDB_LBL_AREA, 40, 0, "5.0M - 20.0M"},
        {UTL_CNVT_KFEET, 13, 2, 5, 20, 0x83, MDB_LBL_AREA, 40, MDB_LBL_O_MIXED, "5.0m - 20.0m"},
        {UTL_CNVT_FEET, 13, 2, 5, 20, 0x83, MDB_LBL_AREA, 40, 0, "16FT - 66FT"},
        {UTL_CNVT_METRES, 13, 2, 5, 20, 0x83, MDB_LBL_AREA, 12, 0, "*"},
    };
    // The settings are global and are restored on the last lines. The checks in between must stay
    // EXPECTs, since a failed ASSERT would return before the restore and the delete.
    const sys_settings saved = sys_set_get();
    auto unit = [](int quantity, std::uint8_t id) {
        sys_settings set = sys_set_get();
        set.cnvt[quantity] = id;
        sys_set_put(set);
    };
    for (const Case &c : cases) {
        unit(SYS_CNVT_DEPTH, c.depth_unit);
        mdb_rgn_ref_obj obj{};
        obj.obj.type = c.type;
        obj.obj.label = MDB_LBL_NONE;
        obj.net_ref = 0xFFFFFFFF;
        // The record is passed untyped, and src alone tells the callee what it points to: the
        // whole reference object for a line, the inner object otherwise. A mismatch would compile
        // without complaint.
        void *rec = c.src == MDB_LBL_LINE ? static_cast<void *>(&obj) : &obj.obj;
        const auto e = ext(c.kind, c.unit, c.v1, c.v2);
        // The junk shows that a call with no text to give still writes an empty string.
        char out[64] = "junk";
        const int rc = mdb_obj_text(ctx, rec, c.src, out, c.size, e.data(), c.options);
        EXPECT_STREQ(out, c.text) << c.text;
        EXPECT_EQ(rc, c.text[0] ? 0 : 1);
    }
    // A height in the elevation unit; a missing value gives no text.
    unit(SYS_CNVT_ELEVATION, UTL_CNVT_METRES);
    mdb_rgn_obj pt{};
    pt.type = 0x103;
    pt.subtype = 2;
    pt.label = MDB_LBL_NONE;
    char out[64];
    auto e = ext(3, 2, 40, 0);
    mdb_obj_text(ctx, &pt, MDB_LBL_POINT, out, sizeof out, e.data(), 0);
    EXPECT_STREQ(out, "40M height");
    mdb_ext_attr a{};
    // The same buffer is overwritten, and out still holds the height text, so the empty result
    // must come from this call.
    a.kind = 13;
    a.unit = 9; // no such unit: missing
    mdb_ext_attr_put(a, e.data());
    EXPECT_EQ(mdb_obj_text(ctx, &pt, MDB_LBL_AREA, out, sizeof out, e.data(), 0), 1);
    EXPECT_STREQ(out, "");
    sys_set_put(saved);
    delete ctx;
}

} // namespace
