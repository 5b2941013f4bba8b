// Symbols of map objects by kind, point type and subtype, and the extended-type tables.

#include "MDB/mdb_smbl.h"
#include "TSK/tsk.h"
#include "ce/files.h"
#include "support/device/device.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct SmblCase {
    std::uint8_t kind;
    std::uint16_t type;
    std::uint8_t subtype;
    std::uint16_t symbol;
};

// A point of interest by kind 18, its type and subtype.
constexpr SmblCase kSmblCases[] = {
    {15, 0x2A, 0, 139},                         // an intersection
    {3, 0x2A, 0, 148},                          // an object at a position: the default
    {18, 0x2A, 7, 27},                          // fast food
    {18, 0x2A, 30, 40},                         // beyond the subtype table: entry 0
    {18, 0x2F, 0xFF, 12},                       // no subtype: the point type's symbol
    {18, 0x2F, 15, 154},                        // dealer
    {18, 0x29, 5, 148},                         // businesses keep their type's symbol
    {18, 0x59, 4, 93},                          // a heliport
    {18, 0x59, 3, 1},                           // other airports
    {18, 0x16, 0xFF, 148},                      // navaids take entry 0 without a subtype
    {18, 0x18, 16, 104},                        // a lighted navaid, red
    {18, 0x1C, 1, 86},                          // a visible wreck
    {18, 0x64, 17, 81},                         // a tower
    {18, 0x66, 22, 55},                         // a summit
    {18, 0x01, 0xFF, 44},                       // a large city
    {18, 0x70, 0, 19},     {18, 0x72, 0, 148},  // past the point types
    {18, 0x10A, 0, 148},                        // past the extended point types
    {18, 0x105, 0, 208},                        // a chart, whatever its subtype
    {18, 0x105, 9, 208},   {32, 0x102, 9, 161}, // a port hand buoy
    {32, 0x102, 10, 163},                       // a starboard hand buoy
    {4, 0x101, 3, 167},                         // a light
};

TEST(Symbols, ByKindTypeAndSubtype) {
    for (const SmblCase &c : kSmblCases) {
        const std::uint16_t *entry = nullptr;
        EXPECT_EQ(mdb_typ_symbol(c.kind, c.type, c.subtype, &entry), c.symbol)
            << "kind " << int{c.kind} << " type 0x" << std::hex << c.type << " subtype " << std::dec
            << int{c.subtype};
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(*entry, c.symbol);
    }
    EXPECT_EQ(*mdb_exit_fac_symbol(13), 27);
    EXPECT_EQ(*mdb_exit_fac_symbol(14), 148);
    EXPECT_EQ(*mdb_truck_svc_symbol(6), 89);
    EXPECT_EQ(*mdb_truck_svc_symbol(7), 148);
}

TEST(Symbols, ExtendedTypeNames) {
    EXPECT_EQ(mdb_smbl_txt(0x105, 3), 869);      // a chart has no subtable
    EXPECT_EQ(mdb_smbl_txt(0x102, 0xFF), 916);   // the type row without a subtype
    EXPECT_EQ(mdb_smbl_txt(0x104, 15), 955);     // shoal
    EXPECT_EQ(mdb_smbl_pnt_txt(0x83, 4), 876);   // depth area
    EXPECT_EQ(mdb_smbl_pnt_txt(0x85, 6), 925);   // nature reserve
    EXPECT_EQ(mdb_smbl_line_txt(0x45, 6), 913);  // limit of nature reserve
    EXPECT_EQ(mdb_smbl_line_txt(0x44, 9), 874);  // danger line
    EXPECT_EQ(mdb_smbl_line_txt(0x46, 18), 868); // cartographic line
    EXPECT_EQ(mdb_smbl_line_txt(0x42, 3), 784);
}

// Types and subtypes outside a table take row 0 and are reported once each, however often they
// are asked for.
TEST(Symbols, OutsideTheTablesReportedOnce) {
    tessel::test::Device device;
    ASSERT_TRUE(CreateDirectoryW(u"\\Morvex", nullptr));
    auto reports = [&] {
        const std::string log = device.read_file(u"\\Morvex\\ERRLOG.TXT");
        int n = 0;
        for (std::size_t at = log.find("MDB/mdb_smbl"); at != std::string::npos;
             at = log.find("MDB/mdb_smbl", at + 1))
            ++n;
        return n;
    };
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(mdb_smbl_txt(0x102, 30), 861); // buoy
    EXPECT_EQ(reports(), 1);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(mdb_smbl_pnt_txt(0x90, 0), 983); // row 0 of the area table
    EXPECT_EQ(reports(), 2);
    EXPECT_EQ(mdb_smbl_txt(0x102, 31), 861); // another subtype is reported on its own
    EXPECT_EQ(reports(), 3);
}

} // namespace
