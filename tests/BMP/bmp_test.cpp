// The committed program bitmaps and their lookups: the names and symbol codes every id must
// carry, images that fit their records and colour maps, and the answers for bad ids.

#include "BMP/bmp.h"
#include "GFX/gfx_fixture.h"
#include "TXT/txt.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using gfxtest::get_px;

// A row pairs an image id with the English text its record must lead to. Names may repeat (ids 22
// and 23 are both "Diver Down"), so only the id identifies a row.
struct Named {
    unsigned id;
    const char *name;
};
// A row pairs an image id with its external code. Codes may repeat, and 0 is a real value here
// (ids 3, 90 and 186), distinct from the 0xFFFF that marks a record without a code.
struct Coded {
    unsigned id;
    std::uint16_t code;
};

// The symbols' names in English and their external symbol codes.
constexpr Named kNames[] = {
    {0, "Medical Facility"},
    {1, "Airport"},
    {2, "Amusement Park"},
    {3, "Marina"},
    {4, "Seaplane Base"},
    {5, "Ball Park"},
    {6, "Beach"},
    {7, "Building"},
    {8, "Boat Ramp"},
    {9, "Bowling"},
    {10, "Bridge"},
    {11, "Campground"},
    {12, "Car"},
    {13, "Car Repair"},
    {14, "Car Rental"},
    {15, "Church"},
    {16, "Controlled Area"},
    {17, "Crossing"},
    {18, "Dam"},
    {19, "Dangerous Area"},
    {20, "Hunting Area"},
    {21, "Oil Field"},
    {22, "Diver Down"},
    {23, "Diver Down"},
    {24, "Bank"},
    {25, "Drinking Water"},
    {26, "Live Theater"},
    {27, "Fast Food"},
    {28, "Fishing Area"},
    {29, "Fitness Center"},
    {30, "Gas Station"},
    {31, "Convenience Store"},
    {32, "Geocache"},
    {33, "Geocache Found"},
    {34, "Glider Area"},
    {35, "Golf Course"},
    {36, "Cemetery"},
    {37, "Horn"},
    {38, "Residence"},
    {39, "Information"},
    {40, "Restaurant"},
    {41, "Levee"},
    {42, "Light"},
    {43, "Hotel"},
    {44, "City (Large)"},
    {45, "Post Office"},
    {46, "City (Medium)"},
    {47, "Mine"},
    {48, "Man Overboard"},
    {49, "Movie Theater"},
    {50, "Bar"},
    {51, "Museum"},
    {52, "Parachute Area"},
    {53, "Park"},
    {54, "Parking Area"},
    {55, "Summit"},
    {56, "Pharmacy"},
    {57, "Telephone"},
    {58, "Picnic Area"},
    {59, "Pizza"},
    {60, "Radio Beacon"},
    {61, "Restricted Area"},
    {62, "Restroom"},
    {63, "RV Park"},
    {64, "Scales"},
    {65, "Scenic Area"},
    {66, "School"},
    {67, "Shower"},
    {68, "Shopping Center"},
    {69, "Skiing Area"},
    {70, "Danger Area"},
    {71, "City (Small)"},
    {72, "Stadium"},
    {73, "Department Store"},
    {74, "Swimming Area"},
    {75, "Toll Booth"},
    {76, "Trail Head"},
    {77, "Forest"},
    {78, "Truck Stop"},
    {79, "Tunnel"},
    {80, "Short Tower"},
    {81, "Tall Tower"},
    {82, "Ultralight Area"},
    {83, "Buoy"},
    {84, "Buoy"},
    {85, "Waypoint"},
    {86, "Shipwreck"},
    {87, "Zoo"},
    {88, "All Waypoints"},
    {89, "Open 24 Hours"},
    {122, "Hydrant"},
    {144, "Short Tower"},
    {151, "Facilities"},
    {152, "Bottom Conditions"},
    {153, "Tide Prediction Station"},
    {154, "Morvex Dealer"},
    {155, "Dealer/Auto Parts"},
    {156, "Beacon"},
    {157, "Starboard Hand Beacon"},
    {158, "Port Hand Beacon"},
    {159, "Buoy"},
    {160, "Buoy"},
    {161, "Can Buoy"},
    {162, "Fix Point"},
    {163, "Nun Buoy"},
    {164, "Platform Buoy"},
    {165, "Pole"},
    {166, "Spar Buoy"},
    {167, "Light"},
    {168, "Building"},
    {169, "Church"},
    {170, "Triangulation Point"},
    {171, "Explosive"},
    {172, "Exposed Rock"},
    {173, "Exposed Wreck"},
    {174, "Fish Haven"},
    {175, "Foul"},
    {176, "Marine Farm"},
    {177, "No Bottom Found"},
    {178, "Obstruction"},
    {179, "Dangerous Rock"},
    {180, "Obstruction that Covers"},
    {181, "Well"},
    {182, "Wreck"},
    {183, "Anchorage Berths"},
    {184, "Fishing Harbor"},
    {185, "Airport"},
    {186, "Recommended Anchorage"},
    {187, "Anchoring Prohibited"},
    {188, "Fishing Prohibited"},
    {189, "Pile"},
    {190, "Pilot Boarding Place"},
    {191, "Precautionary Area"},
    {192, "Radio Report Point"},
    {193, "Rescue Station"},
    {194, "Yacht Harbor"},
    {195, "Information"},
    {196, "Services"},
};

// This table reaches further than kNames: most ids from 90 to 150 have a code but no name. An id
// left out of either table is also a statement, since the first test then demands 0xFFFF in that
// field of its record.
constexpr Coded kCodes[] = {
    {0, 156},     {1, 16384},  {2, 8204},    {3, 0},       {4, 16402},   {5, 169},    {6, 8244},
    {7, 8234},    {8, 150},    {9, 8205},    {10, 8233},   {11, 151},    {12, 170},   {13, 8207},
    {14, 8206},   {15, 8236},  {16, 165},    {17, 8238},   {18, 164},    {19, 166},   {20, 171},
    {21, 8242},   {22, 5},     {23, 4},      {24, 6},      {25, 154},    {26, 8221},  {27, 8208},
    {28, 7},      {29, 8209},  {30, 8},      {31, 8220},   {32, 8255},   {33, 8256},  {34, 16393},
    {35, 8197},   {36, 8235},  {37, 9},      {38, 10},     {39, 157},    {40, 11},    {41, 8240},
    {42, 12},     {43, 173},   {44, 8200},   {45, 8214},   {46, 8199},   {47, 174},   {48, 21},
    {49, 8210},   {50, 13},    {51, 8211},   {52, 16395},  {53, 159},    {54, 158},   {55, 8246},
    {56, 8212},   {57, 155},   {58, 160},    {59, 8213},   {60, 37},     {61, 167},   {62, 152},
    {63, 8215},   {64, 8226},  {65, 161},    {66, 8216},   {67, 153},    {68, 172},   {69, 162},
    {70, 14},     {71, 8198},  {72, 8217},   {73, 8218},   {74, 163},    {75, 8227},  {76, 175},
    {77, 8245},   {78, 176},   {79, 8243},   {80, 16392},  {81, 16391},  {82, 16394}, {83, 17},
    {84, 17},     {85, 18},    {86, 19},     {87, 8219},   {88, 8288},   {89, 180},   {90, 0},
    {91, 16389},  {92, 16390}, {93, 16388},  {94, 8249},   {95, 1},      {96, 8354},  {97, 8254},
    {98, 8355},   {99, 22},    {100, 23},    {101, 24},    {102, 25},    {103, 28},   {104, 29},
    {105, 31},    {106, 32},   {107, 33},    {108, 8250},  {109, 178},   {110, 8356}, {111, 8237},
    {112, 8228},  {113, 8229}, {114, 8248},  {115, 8201},  {116, 8201},  {117, 8201}, {118, 8232},
    {119, 8230},  {120, 8231}, {121, 8239},  {122, 8282},  {123, 8252},  {124, 8192}, {125, 8192},
    {126, 8247},  {127, 8241}, {128, 20},    {129, 8202},  {130, 8202},  {131, 8202}, {132, 8202},
    {133, 20},    {134, 168},  {135, 16395}, {136, 20},    {137, 8222},  {138, 8251}, {139, 8223},
    {140, 8194},  {141, 8194}, {142, 8194},  {143, 8194},  {144, 16392}, {145, 8193}, {146, 8193},
    {147, 16394}, {148, 36},   {149, 8357},  {150, 8253},  {151, 181},   {152, 182},  {153, 183},
    {154, 36},    {155, 36},   {156, 36},    {157, 15},    {158, 16},    {159, 17},   {160, 23},
    {161, 23},    {162, 36},   {163, 23},    {164, 36},    {165, 36},    {166, 36},   {167, 12},
    {168, 36},    {169, 36},   {170, 36},    {171, 36},    {172, 36},    {173, 19},   {174, 36},
    {175, 36},    {176, 36},   {177, 36},    {178, 36},    {179, 36},    {180, 36},   {181, 36},
    {182, 36},    {183, 36},   {184, 36},    {185, 16384}, {186, 0},     {187, 36},   {188, 36},
    {189, 36},    {190, 36},   {191, 36},    {192, 36},    {193, 36},    {194, 36},   {195, 36},
    {196, 36},    {208, 168},  {209, 168},   {210, 168},   {227, 20},
};

// Adds nothing to its base; the alias gives the tests their own suite name, while helpers such as
// make and log_text come from the shared graphics fixture.
class BmpTest : public gfxtest::GfxTest {};

// Checks the tables in both directions. Each listed id must give the listed value, and each record
// whose id is not listed must hold 0xFFFF, so a new name or code in the bitmap data fails here
// until its row is added.
TEST_F(BmpTest, EveryIdCarriesItsNameAndSymbolCode) {
    // The records hold text ids rather than strings, so the text module is set up before txt_get
    // turns them into names.
    txt_init();
    std::set<unsigned> named, coded;
    for (const Named &n : kNames) {
        SCOPED_TRACE("id " + std::to_string(n.id));
        named.insert(n.id);
        EXPECT_STREQ(txt_get(bmp_get(n.id)->name), n.name);
    }
    for (const Coded &c : kCodes) {
        coded.insert(c.id);
        // Goes through the lookup function, while the loop further down reads the code field of
        // the record itself.
        EXPECT_EQ(bmp_get_smbl_code(c.id), c.code) << "id " << c.id;
    }
    for (unsigned id = 0; id < BMP_COUNT; ++id) {
        // Some ids have an image but no record, such as the fill pattern 200. Asking bmp_get about
        // them would yield the fallback record, which says nothing about the data.
        if (!bmp_has_attr(id))
            continue;
        if (!named.count(id)) {
            EXPECT_EQ(bmp_get(id)->name, 0xFFFF) << "id " << id << " has no name";
        }
        if (!coded.count(id)) {
            EXPECT_EQ(bmp_get(id)->code, 0xFFFF) << "id " << id << " has no code";
        }
    }
}

// The lookup from code back to id cannot be unique, because kCodes repeats codes. The lowest id
// must win, so the order of ids decides which symbol an external code shows.
TEST_F(BmpTest, SymbolCodesFindTheLowestId) {
    EXPECT_EQ(bmp_find_smbl_code(17), 83); // 83, 84 and 159 share it
    // In kCodes the code 36 first appears at id 148 and then at 154, 155 and many later ids.
    EXPECT_EQ(bmp_find_smbl_code(36), 148);
    EXPECT_EQ(bmp_find_smbl_code(8201), 115); // a size series shares one code
    // No row of kCodes holds 4711, so the search must end with BMP_NONE rather than with some
    // nearby id.
    EXPECT_EQ(bmp_find_smbl_code(4711), BMP_NONE);
}

// Flags: navigation aids take the object's light colours, hazards and harbour symbols the colour
// scheme of the map.
TEST_F(BmpTest, RecolouringFlagsOfTheChartSymbols) {
    for (unsigned id = 0; id < BMP_COUNT; ++id) {
        // The ranges leave gaps on purpose of the data: 156 to 167 expect 1, 168 to 170 expect 0,
        // 171 to 194 expect 4, and ids from 195 on expect 0 again.
        const std::uint8_t want = id >= 156 && id <= 167 ? 1 : id >= 171 && id <= 194 ? 4 : 0;
        // An id without a record counts as 0. It therefore passes outside the two ranges but fails
        // inside them, which also proves that each id in those ranges has a record.
        EXPECT_EQ(bmp_has_attr(id) ? bmp_get_flags(id) : 0, want) << "id " << id;
    }
}

// Every image fits the layout the engine reads (rows in whole words), its hot spot lies on it,
// its colour map covers each value it uses, and it shows something (the three placeholders
// excepted; the zoom-scale list's two buttons show their value-0 pixels in a colour it gives).
TEST_F(BmpTest, ImagesFitTheirRecordsAndColourMaps) {
    for (unsigned id = 0; id < BMP_COUNT; ++id) {
        SCOPED_TRACE("id " + std::to_string(id));
        const gfx_buf *b = bmp_get_by_set(id);
        // This one is an assertion that ends the test, because the pixel loop below reads through
        // the pointer.
        ASSERT_NE(b->bits, nullptr);
        EXPECT_TRUE(b->bpp == 1 || b->bpp == 2 || b->bpp == 4 || b->bpp == 8);
        EXPECT_GE(b->width, 1);
        EXPECT_LE(b->width, 42);
        EXPECT_GE(b->height, 1);
        EXPECT_LE(b->height, 216);
        EXPECT_EQ(b->stride % 4, 0);
        // The bits of a row are rounded up to whole bytes. A row 13 pixels wide at 2 bits needs 26
        // bits, so (26 + 7) / 8 = 4 bytes; one 42 wide at 4 bits needs 21, which the multiple-of-4
        // rule raises to 24.
        EXPECT_GE(b->stride, (b->width * b->bpp + 7) / 8);
        EXPECT_EQ(b->pack_flags, 0);
        const std::uint16_t *map = bmp_get_info(id);
        ASSERT_NE(map, nullptr);
        // The map is a bare pointer without a length, so its size has to be asked for separately.
        // It bounds both the palette check and the pixel values below.
        const unsigned entries = bmp_color_map_size(id);
        EXPECT_EQ(map[0], 0xFFFF) << "value 0 is transparent";
        for (unsigned v = 0; v < entries; ++v)
            EXPECT_TRUE(map[v] == 0xFFFF || map[v] < GFX_PALETTE_SIZE);
        // Becomes true as soon as one pixel would be drawn, and stays true for the rest of the
        // image.
        bool visible = false;
        for (int r = 0; r < b->height; ++r)
            for (int c = 0; c < b->width; ++c) {
                const std::uint32_t v = get_px(*b, r, c);
                // Must come before the next line, which uses the value as an index into the map. A
                // failure ends the whole test, so later ids are not examined in that run.
                ASSERT_LT(v, entries) << "row " << r << " col " << c;
                // Value 0 is required to be transparent in each map, so for ids 218 and 219 the
                // map alone would not count those pixels as shown. They are accepted by id
                // instead.
                visible |= map[v] != 0xFFFF || ((id == 218 || id == 219) && v == 0);
            }
        // Compared for equality, so it works both ways: ids 208 to 210 must show nothing at all,
        // and each other id must show at least one pixel.
        EXPECT_EQ(visible, id < 208 || id > 210);
        if (bmp_has_attr(id)) {
            const bmp_attr *a = bmp_get(id);
            // Hot spots count from 0, so the last valid column is width - 1 and the last valid row
            // is height - 1.
            EXPECT_LT(a->hot_x, b->width);
            EXPECT_LT(a->hot_y, b->height);
        }
    }
    // Fill patterns are 32 rows of one 32-bit word.
    for (unsigned id = 197; id <= 207; ++id) {
        // These ids have already passed the general checks above; here the loose limits become
        // exact values. With 32 pixels of 1 bit, a row fills its 4 bytes with no padding.
        const gfx_buf *b = bmp_get_by_set(id);
        EXPECT_EQ(b->width, 32);
        EXPECT_EQ(b->height, 32);
        EXPECT_EQ(b->bpp, 1);
        EXPECT_EQ(b->stride, 4);
    }
}

// Two kinds of bad id are tried: 237, which has neither image nor colour map, and 200, which has
// an image but no record. Callers get a usable image or record in each case, but a null colour
// map, so only that last answer needs a null check.
TEST_F(BmpTest, BadIdsAreReportedAndAnsweredWithFallbacks) {
    const gfx_buf *fallback = bmp_get_by_set(237);
    EXPECT_EQ(fallback->width, 1);
    EXPECT_EQ(fallback->height, 1);
    ASSERT_NE(fallback->bits, nullptr); // drawing it is harmless
    EXPECT_EQ(bmp_get_info(237), nullptr);
    EXPECT_EQ(bmp_get(237)->code, 0xFFFF);
    // The fallback record can be read like a real one: no name, a hot spot at the corner and no
    // recolouring.
    const bmp_attr *none = bmp_get(200); // a pattern: no record
    EXPECT_EQ(none->name, 0xFFFF);
    EXPECT_EQ(none->hot_x, 0);
    EXPECT_EQ(none->flags, 0);
    // The log is read after the bad lookups because they are what writes to it. The searches look
    // for substrings, so the order of the entries does not matter.
    const std::string log = log_text();
    EXPECT_NE(log.find("BMP/bmp_hndl"), std::string::npos) << log;
    for (const char *line : {"9655", "9689", "9725"})
        EXPECT_NE(log.find(line), std::string::npos) << line;

    // The fallback drawn with a colour map leaves the target as it was.
    gfx_buf &t = make(4, 4, 8, 5);
    gfx_ctx ctx{};
    gfx_ctx_init(&ctx, &t, 0, 0);
    // Sends value 0 to transparent and values 1 to 3 to colour 3. If the fallback's single pixel
    // were anything but 0, the 5 that fills the target would turn into 3 at row 1, column 1.
    const std::uint16_t map[4] = {0xFFFF, 3, 3, 3};
    gfx_set_color_map(&ctx, map);
    gfx_bitblt(&ctx, fallback, 0, 0, 1, 1, 1, 1);
    EXPECT_EQ(get_px(t, 1, 1), 5u);
}

// A symbol blitted through its colour map lands on the target in palette colours, transparent
// pixels untouched.
TEST_F(BmpTest, SymbolDrawsThroughItsColourMap) {
    const unsigned id = 0;
    const gfx_buf *b = bmp_get_by_set(id);
    const std::uint16_t *map = bmp_get_info(id);
    // The target has exactly the symbol's size, so each of its pixels can be compared. The fill
    // 0x1234 is what must remain wherever the symbol is transparent.
    gfx_buf &t = make(b->width, b->height, 16, 0x1234);
    gfx_ctx ctx{};
    gfx_ctx_init(&ctx, &t, 0, 0);
    // The map belongs to the context, so it has to be set before the blit that uses it.
    gfx_set_color_map(&ctx, map);
    gfx_bitblt(&ctx, b, 0, 0, 0, 0, b->width, b->height);
    for (int r = 0; r < b->height; ++r)
        for (int c = 0; c < b->width; ++c) {
            // Repeats the blit by hand for one pixel: the image value picks a map entry, and the
            // entry is either 0xFFFF, which keeps the fill, or a palette index.
            const std::uint16_t pal = map[get_px(*b, r, c)];
            // The target is 16 bits deep, so the 8-bit palette index has to be converted before it
            // can be compared with a stored pixel.
            const std::uint32_t want = pal == 0xFFFF ? 0x1234 : gfx_color_cnvt(pal, 8, 16);
            ASSERT_EQ(get_px(t, r, c), want) << "row " << r << " col " << c;
        }
}

} // namespace
