// The card device access: the card's handle and the NAND region read through the card driver.

#include "TSK/tsk.h"
#include "WCE/wce.h"
#include "support/card/card.h"
#include "support/device/device.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

class Wce : public ::testing::Test {
protected:
    void SetUp() override {
        tsk_ctrl_init();
        tsk_sem_init();
        wce_init();
    }
    void TearDown() override {
        wce_term();
        tsk_kill_all();
        tsk_sem_term();
    }

    tessel::test::Device device_;
    tessel::test::CardDevice card_;
};

TEST_F(Wce, RegionReadsNeedTheOpenCard) {
    std::vector<std::uint8_t> region(3000);
    for (std::size_t i = 0; i < region.size(); ++i)
        region[i] = static_cast<std::uint8_t>(i * 3);
    card_.set_region(3, region);
    std::uint8_t buf[16] = {};
    EXPECT_EQ(wce_get_card_handle(), INVALID_HANDLE_VALUE);
    EXPECT_FALSE(wce_nand_read(3, 0, buf, sizeof buf));
    EXPECT_EQ(card_.region_reads(), 0u);

    wce_card_open_device(card_.name().c_str());
    ASSERT_NE(wce_get_card_handle(), INVALID_HANDLE_VALUE);
    ASSERT_TRUE(wce_nand_read(3, 2000, buf, sizeof buf));
    EXPECT_EQ(std::vector<std::uint8_t>(buf, buf + 16),
              std::vector<std::uint8_t>(region.begin() + 2000, region.begin() + 2016));

    EXPECT_FALSE(wce_nand_read(3, 2990, buf, sizeof buf)); // beyond the region
    EXPECT_FALSE(wce_nand_read(10, 0, buf, sizeof buf));   // no such region
    card_.set_answering(false);
    EXPECT_FALSE(wce_nand_read(3, 0, buf, sizeof buf));
    card_.set_answering(true);
    EXPECT_TRUE(wce_nand_read(3, 0, buf, sizeof buf));

    const unsigned reads = card_.region_reads();
    wce_card_forget(); // pulled: the handle is no longer used
    EXPECT_FALSE(wce_nand_read(3, 0, buf, sizeof buf));
    EXPECT_EQ(card_.region_reads(), reads);
}

TEST_F(Wce, AFailedOpenIsLogged) {
    device_.write_file(u"\\Morvex\\ERRLOG.TXT", "");
    wce_card_open_device(u"COM0:");
    EXPECT_EQ(wce_get_card_handle(), INVALID_HANDLE_VALUE);
    EXPECT_NE(device_.read_file(u"\\Morvex\\ERRLOG.TXT").find("Failed to open cfKez (2)"),
              std::string::npos);
}

} // namespace
