#include "PVT/pvt.h"
#include "SYS/sys.h"
#include "UTL/utl.h"

#include "support/device/device.h"
#include "support/fatal/fatal.h"
#include "support/settings.h"

#include <gtest/gtest.h>

namespace {

using tessel::test::fatal_assertion_file;

// Programming errors end in a fatal assertion that names the source file; the record is put
// back afterwards.
class ProgrammingErrors : public ::testing::Test {
protected:
    void TearDown() override { sys_set_put(saved_); }

    tessel::test::Device device_;
    sys_settings saved_ = sys_set_get();
};

TEST_F(ProgrammingErrors, NameTheirSourceFile) {
    EXPECT_EQ(fatal_assertion_file([] { utl_cnvt_round(1.0f, UTL_CNVT_DEG, nullptr); }),
              "UTL/utl_cnvt");
    EXPECT_EQ(fatal_assertion_file([] {
                  const char table[2] = {'a', 'b'};
                  mth_tbl_rfind_chk("z", 1, table, 1, 2, "MPM/mpm_draw", 12);
              }),
              "MPM/mpm_draw"); // the caller's table
    EXPECT_EQ(fatal_assertion_file([] {
                  utl_pos_rad p{};
                  pvt_get_position(1, &p);
              }),
              "PVT/pvt_intf");
    tessel::test::edit_settings([&](sys_settings &s) { s.dst_mode = 9; });
    EXPECT_EQ(fatal_assertion_file([] { utl_dst_offset(0); }), "UTL/utl_cnv_time");
    tessel::test::edit_settings([&](sys_settings &s) { s.north_ref = 3; });
    EXPECT_EQ(fatal_assertion_file([] { utl_true_north(nullptr); }), "UTL/utl_true_north");
}

// The rows whose operations live in the modules above the utilities are registered as the
// program starts: each converts, both ways, without an assertion. A fixed row keeps its own
// operation: registering one over it is a programming error.
TEST_F(ProgrammingErrors, RowsOfTheModulesAboveAreRegisteredAndFixedRowsStayFixed) {
    for (std::uint8_t id : {UTL_CNVT_DATUM, UTL_CNVT_HDG_MAG, UTL_CNVT_HDG_GRID, UTL_CNVT_LOCAL,
                            UTL_CNVT_HDG_USER, UTL_CNVT_TZ}) {
        for (std::uint8_t dir : {UTL_TO_INTERNAL, UTL_TO_DISPLAY}) {
            EXPECT_EQ(fatal_assertion_file([&] {
                          std::uint32_t value[2] = {};
                          EXPECT_EQ(utl_cnvt_run(id, value, value, dir), 1);
                      }),
                      "")
                << "row " << int(id);
        }
    }
    EXPECT_EQ(fatal_assertion_file([] { utl_cnvt_set_op(UTL_CNVT_KM, utl_cnvt_copy); }),
              "UTL/utl_cnvt");
    float km = 2;
    ASSERT_EQ(utl_cnvt_run(UTL_CNVT_KM, &km, &km, UTL_TO_INTERNAL), 1);
    EXPECT_FLOAT_EQ(km, 2000);
}

} // namespace
