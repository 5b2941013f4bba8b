// The device's unit identity kept in the settings, and the map lists built anew when it changes.

#include "NVM/nvm.h"
#include "TSK/tsk.h"
#include "UTL/utl_le.h"
#include "VPM/vpm.h"
#include "support/device/device.h"
#include "support/engine/engine.h"
#include "support/frame/frame.h"

#include "ce/files.h"

#include <gtest/gtest.h>

namespace {

// Members are built in the order written, so the engine starts after the device and the frame
// window it works with, and is torn down before them.
class UnitId : public ::testing::Test {
protected:
    // Counts the reload messages posted since the previous call; the tests depend on this when
    // they expect 0 after an earlier 1.
    int reloads() {
        int n = 0;
        for (const MSG &m : frame_.posted())
            n += m.message == WM_APP + 17 && m.wParam == 0x8000;
        return n;
    }
    tessel::test::Device device_;
    tessel::test::MainFrame frame_;
    tessel::test::EngineStart engine_;
};

TEST_F(UnitId, StoredOnlyAsFourBytes) {
    EXPECT_EQ(sys_unit_id_load(), 0xFFFFFFFFu) << "none stored";
    const std::uint8_t three[] = {1, 2, 3};
    nvm_write(258, three, 3, nullptr);
    EXPECT_EQ(sys_unit_id_load(), 0xFFFFFFFFu) << "not 4 bytes";
    sys_unit_id_store(0x01020304);
    EXPECT_EQ(sys_unit_id_load(), 0x01020304u);
    std::uint8_t b[8];
    // The buffer has room for 8 bytes, so the result of 4 is the record's own length.
    EXPECT_EQ(nvm_read(258, b, sizeof b, nullptr), 4u);
}

TEST_F(UnitId, ANewIdentityHasTheMapListBuiltAnew) {
    const std::uint8_t record[] = {9, 9};
    nvm_write(4122, record, 2, nullptr);
    sys_unit_id_store(77);
    // Reading with no buffer only asks for the record: its length if it exists, NVM_NONE if it is
    // gone. Going from no identity to 77 counts as a change.
    EXPECT_EQ(nvm_read(4122, nullptr, 0, nullptr), NVM_NONE);
    EXPECT_EQ(reloads(), 1);

    nvm_write(4123, record, 2, nullptr);
    sys_unit_id_store(77); // the same: nothing
    EXPECT_EQ(nvm_read(4123, nullptr, 0, nullptr), 2u);
    EXPECT_EQ(reloads(), 0);
    sys_unit_id_store(78);
    EXPECT_EQ(nvm_read(4123, nullptr, 0, nullptr), NVM_NONE);
    EXPECT_EQ(reloads(), 1);
}

} // namespace
