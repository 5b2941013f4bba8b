// The feature tables: rows by type and subtype, styles and labels by detail class and page, the
// counts per draw group and the filter lists; ftrgen's checks of the reviewable tables.

#include "MPM/mpm_ftr.h"
#include "support/fatal/fatal.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

const mpm_ftr_table *table(mpm_ftr_kind kind, unsigned copy = 0) {
    return &mpm_ftr_tables[kind][copy];
}

TEST(FeatureTables, RowsByTypeAndSubtype) {
    const mpm_ftr_table *points = table(MPM_FTR_POINTS);
    EXPECT_EQ(points->row_count, 124);
    EXPECT_EQ(table(MPM_FTR_AREAS)->row_count, 93);
    EXPECT_EQ(table(MPM_FTR_LINES)->row_count, 52);
    for (std::uint16_t type : {0x72, 0x10A, 0xFF})
        EXPECT_EQ(mpm_ftr_row_of(points, type, 0xFF), nullptr) << type;
    ASSERT_NE(mpm_ftr_row_of(points, 0x109, 0xFF), nullptr);
    EXPECT_EQ(mpm_ftr_row_of(points, 0x109, 0xFF)->category, 21);
    EXPECT_EQ(mpm_ftr_row_of(points, 0x103, 0xFF)->category, 48);
    // Transportation among the services: a subtype row of its own.
    EXPECT_EQ(mpm_ftr_row_of(points, 0x2F, 4)->category, 21);
    EXPECT_EQ(mpm_ftr_row_of(points, 0x2F, 3)->category, 20);
    EXPECT_EQ(mpm_ftr_row_of(points, 0x2F, 24), nullptr); // beyond the group
    // Extended types follow the direct rows.
    EXPECT_EQ(mpm_ftr_type_of(points, 0x72), 0x100);
    EXPECT_EQ(mpm_ftr_type_of(table(MPM_FTR_AREAS), 0x55), 0x80);
}

TEST(FeatureTables, StylesAndLabelsByDetailClassAndPage) {
    const mpm_ftr_table *lines = table(MPM_FTR_LINES), *wpt = table(MPM_FTR_LINES, 1);
    const mpm_ftr_row *highway = mpm_ftr_row_of(lines, 0x01, 0xFF);
    ASSERT_NE(highway, nullptr);
    // The waypoint view draws its roads differently at detail classes 1 and 2 only.
    for (unsigned d = 0; d < MPM_DETAIL_CLASSES; ++d) {
        const bool same =
            mpm_ftr_style_index(lines, highway, d) == mpm_ftr_style_index(wpt, highway, d);
        EXPECT_EQ(same, d != 1 && d != 2) << "detail class " << d;
    }
    EXPECT_NE(table(MPM_FTR_LINES, 2)->styles, wpt->styles);
    EXPECT_EQ(table(MPM_FTR_LINES, 2)->styles, lines->styles);
    // A label record from the detail-class table takes its class from the detail class.
    const mpm_ftr_label far = mpm_ftr_label_of(lines, highway, 6);
    const mpm_ftr_label near = mpm_ftr_label_of(lines, highway, 0);
    EXPECT_LT(far.label_class, near.label_class);
    EXPECT_EQ(near.kind & 0xF0, 0) << "the kind is its low four bits";
    // Point style record 8 stands for the object's own symbol.
    const mpm_ftr_row *fuel = mpm_ftr_row_of(table(MPM_FTR_POINTS), 0x2F, 1);
    EXPECT_EQ(
        static_cast<const std::uint16_t *>(
            table(MPM_FTR_POINTS)->styles)[mpm_ftr_style_index(table(MPM_FTR_POINTS), fuel, 3)],
        MPM_POINT_OWN);
}

TEST(FeatureTables, CountsPerDrawGroup) {
    const mpm_ftr_counts lines = mpm_ftr_count(table(MPM_FTR_LINES));
    EXPECT_EQ(lines.group[0], 52);
    EXPECT_EQ(lines.group[1] + lines.group[2] + lines.group[3], 0);
    const mpm_ftr_counts points = mpm_ftr_count(table(MPM_FTR_POINTS));
    EXPECT_EQ(points.group[0], 123);
    EXPECT_EQ(points.group[1], 1);
    const mpm_ftr_counts areas = mpm_ftr_count(table(MPM_FTR_AREAS));
    EXPECT_EQ(areas.group[0] + areas.group[1] + areas.group[2], 87);
    EXPECT_EQ(areas.group[3], 6) << "the chart types with subtypes";
    EXPECT_GT(areas.labelled, 0);
}

// A small table: types 0..3, type 2 a group of three subtypes (0 and 2 in group 1, 1 in group 0).
constexpr mpm_ftr_row kSub[3] = {{50, 1, 0, 0}, {51, 0, 0, 0}, {50, 1, 0, 0}};
constexpr mpm_ftr_subgroup kGroups[1] = {{3, kSub}};
constexpr mpm_ftr_row kRows[4] = {{10, 0, 0, 0}, {11, 0, 0, 0}, {0, 0x14, 0, 0}, {12, 1, 0, 0}};
constexpr mpm_ftr_label kLabels[1] = {{0, 0, 0, 0}};
constexpr std::uint16_t kStyles[1] = {148};
constexpr mpm_ftr_table kSmall = {3, 10,    9,       4,       1,       0,       0,      1,
                                  1, kRows, kGroups, nullptr, nullptr, kLabels, kStyles};

struct Lists {
    std::uint16_t types[MPM_FTR_MAX_ROWS];
    std::uint32_t masks[MPM_FTR_MAX_ROWS];
    mpm_ftr_list list{types, masks, 0, false};
};

TEST(FeatureTables, FilterListsIncludeOrExcludeWholeTypesAndSubtypes) {
    auto never51 = [](const mpm_ftr_row &r) { return r.category != 51; };
    Lists l;
    // Few types in group 1: an inclusion list of type 3 and type 2's subtypes 0 and 2.
    mpm_ftr_group_list(&kSmall, 1, 2, never51, &l.list);
    ASSERT_FALSE(l.list.exclude);
    ASSERT_EQ(l.list.count, 2);
    EXPECT_EQ(l.types[0], 2);
    EXPECT_EQ(l.masks[0], 0b101u);
    EXPECT_EQ(l.types[1], 3);
    EXPECT_EQ(l.masks[1], 0xFFFFFFFFu);
    // Group 0 counted as most of the table: an exclusion list of what group 0 must not pass:
    // type 3 (another group) and every subtype of type 2 (subtype 1 is never drawn, the others lie
    // in group 1, and those above the group have no row).
    mpm_ftr_group_list(&kSmall, 0, 3, never51, &l.list);
    ASSERT_TRUE(l.list.exclude);
    ASSERT_EQ(l.list.count, 2);
    EXPECT_EQ(l.types[0], 2);
    EXPECT_EQ(l.masks[0], 0xFFFFFFFFu);
    EXPECT_EQ(l.types[1], 3);
    // With every line visible, the line table's exclusion list is empty: every line passes.
    mpm_ftr_group_list(
        table(MPM_FTR_LINES), 0, 52, [](const mpm_ftr_row &) { return true; }, &l.list);
    EXPECT_TRUE(l.list.exclude);
    EXPECT_EQ(l.list.count, 0);
}

TEST(FeatureTables, MalformedGroupRowIsFatal) {
    constexpr mpm_ftr_row bad[4] = {{10, 0, 0, 0}, {11, 0, 0, 0}, {0, 0x04, 1, 0}, {12, 1, 0, 0}};
    mpm_ftr_table t = kSmall;
    t.rows = bad;
    EXPECT_EQ(tessel::test::fatal_assertion_file([&] { mpm_ftr_row_of(&t, 2, 0); }),
              "MPM/mpm_mdb_ftr");
}

TEST(FeatureTables, MapColourTable) {
    EXPECT_EQ(mpm_color_table[6][0].c1, 7); // page background by day
    EXPECT_EQ(mpm_color_table[6][1].c1, 1); // and at night
    EXPECT_EQ(mpm_color_table[78 + 3][0].c0, 0xFFFF);
    EXPECT_EQ(mpm_light_first[1], 3);
    EXPECT_EQ(mpm_navaid_light_b[13], 16);
    EXPECT_EQ(mpm_ftr_shields[4][2].bitmap, 116);
}

#ifdef FTRGEN_PATH
// ftrgen refuses tables with a fault and says where.
TEST(FeatureTables, GeneratorFindsFaults) {
    namespace fs = std::filesystem;
    const fs::path res = fs::path(TESSEL_SOURCE_DIR) / "src/MPM/res";
    const char *const files[] = {"ftr_areas.txt", "ftr_lines.txt", "ftr_points.txt", "colors.txt",
                                 "lights.txt"};
    struct Spoil {
        const char *file, *pattern, *replacement, *message;
    };
    const Spoil spoils[] = {
        {"ftr_lines.txt", "row 0x15  8", "row 0x15  9", "belongs to category 8"},
        {"ftr_areas.txt", "row 0x81 50 2 G0  G0", "row 0x81 50 2 G0  S3", "names its group"},
        {"ftr_points.txt", "row 0x2A 20 0 L5  S8", "row 0x2A 20 0 L99 S8", "no such label record"},
        {"ftr_lines.txt", "style 56 42 1 0 4 3 rail", "style 56 42 1 0 4 4 rail",
         "fewer words than parallel runs"},
        {"colors.txt", "color 6   7  7   1  1", "color 6   7  7   1  0", "fixed colours"},
        {"ftr_points.txt", "row 0x1D 46 1", "row 0x1D 46 0", "draw group 1"},
        // Route point labels in one colour twice: solid boxes.
        {"colors.txt", "color 23  -  1   -  14", "color 23  35 35  4  4", "holds one colour twice"},
        {"ftr_points.txt", "label 3  1 57", "label 3  1 64", "holds one colour twice"},
        // Principal highways in the grid's row.
        {"ftr_lines.txt", "dstyle 1  54 54 54", "dstyle 1  17 17 17", "the grid's"},
    };
    const fs::path dir = fs::temp_directory_path() / ("ftrgen_test_" + std::to_string(::getpid()));
    for (const Spoil &s : spoils) {
        SCOPED_TRACE(s.message);
        fs::remove_all(dir);
        fs::create_directories(dir);
        std::string cmd = std::string("'") + FTRGEN_PATH + "' --check";
        for (const char *f : files) {
            std::ifstream in(res / f);
            std::string text((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
            if (std::string(f) == s.file) {
                // The start of one line is replaced.
                const std::size_t at = text.find(std::string("\n") + s.pattern);
                ASSERT_NE(at, std::string::npos) << "the pattern must match";
                text.replace(at + 1, std::string(s.pattern).size(), s.replacement);
            }
            std::ofstream(dir / f) << text;
            cmd += " '" + (dir / f).string() + "'";
        }
        cmd += " > '" + (dir / "out").string() + "' 2>&1";
        EXPECT_NE(std::system(cmd.c_str()), 0);
        std::ifstream out(dir / "out");
        const std::string said((std::istreambuf_iterator<char>(out)),
                               std::istreambuf_iterator<char>());
        EXPECT_NE(said.find(s.message), std::string::npos) << said;
    }
    fs::remove_all(dir);
}
#endif

} // namespace
