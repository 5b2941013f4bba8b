// Maps on the card: images written into the card's Base Map and Supp Map regions through the
// driver's codes are the map-image files' card slots, read back through the driver.

#include "FIL/fil.h"
#include "WCE/wce.h"
#include "card/cfcard.h"
#include "ce/devmgr.h"
#include "ce/files.h"
#include "mapimg/mapimg.h"
#include "support/device/card_slot.h"
#include "support/device/device.h"
#include "support/map_world.h"
#include "support/mapimg/place.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

// The card driver's library (the control codes are the program's own here, from its card layer).
void holmar_register_library();

namespace tessel::test {
namespace {

using tessel::mapimg::Bytes;
using tessel::mapimg::Image;

Bytes pattern(std::size_t size, unsigned seed) {
    Bytes b(size);
    for (std::size_t i = 0; i < size; ++i)
        b[i] = static_cast<std::uint8_t>(i * 7 + (i >> 9) * 13 + seed * 31);
    return b;
}

Image image(const std::string &description, unsigned seed) {
    Image img;
    auto &p = img.partition();
    p.description = description;
    p.add("12345678.TRE", pattern(700, seed));
    p.add("12345678.RGN", pattern(40000, seed + 1));
    return img;
}

std::string description_of(fil_slot slot) {
    fil_img_info info;
    return fil_img_info_get(slot, &info) == FIL_OK ? info.description : "-";
}

Bytes read_subfile(const char *name) {
    fil_sub_hdl *h = nullptr;
    if (fil_sub_open(&h, name, FIL_NO_HINT) != FIL_OK)
        return {};
    Bytes out(h->size);
    const int rc = fil_sub_read(h, out.data(), h->size);
    fil_sub_close(&h);
    return rc == FIL_OK ? out : Bytes{};
}

class CardMaps : public ::testing::Test {
protected:
    void SetUp() override {
        holmar_register_library();
        write_card_key();
        device_.write_file(u"\\Morvex\\DRVLOG.TXT", "");
        ce::card::set_nand(ce::card::NandChip::make(0x73));
        start_map_engine(); // before the card: the map layer's own open of it waits on the clock
    }
    void TearDown() override {
        fil_close_all();
        run_on_clock([] { wce_term(); }); // the driver's last close waits on the clock
        stop_map_engine();
        close_port();
        remove_card();
        ce::card::set_nand(nullptr);
    }
    void insert_and_open() {
        const std::u16string name = insert_card();
        ASSERT_EQ(name, u"COM1:");
        run_on_clock([&] {
            port_ = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, 0, nullptr);
        });
        ASSERT_NE(port_, INVALID_HANDLE_VALUE);
    }
    void close_port() {
        if (port_ != INVALID_HANDLE_VALUE)
            run_on_clock([&] { CloseHandle(port_); });
        port_ = INVALID_HANDLE_VALUE;
    }
    Device device_;
    HANDLE port_ = INVALID_HANDLE_VALUE;
};

// The base map in region 3 comes before the store's, the detailed maps in region 10 are the card's
// slot, and every subfile reads back as it was written.
TEST_F(CardMaps, RegionImagesAreTheCardsSlots) {
    Image base = image("CARD BASE", 1), supp = image("CARD SUPP", 5);
    mapimg::put_in_store(device_, mapimg::Kind::Base, image("STORE BASE", 9).build());
    insert_and_open();
    // The base map first: a new Base Map takes the Supp Map's room back.
    ASSERT_TRUE(put_region_image(port_, 3, base.build()));
    ASSERT_TRUE(put_region_image(port_, 10, supp.build()));
    close_port();

    run_on_clock([] { wce_card_open(); });
    fil_open_all();
    EXPECT_EQ(description_of(0), "CARD BASE");
    EXPECT_FALSE(fil_slot_is_open(1)) << "the store's base map gives way to the card's";
    EXPECT_EQ(description_of(3), "CARD SUPP");
    EXPECT_EQ(read_subfile("0:12345678.RGN"), base.partition().files[1].data);
    EXPECT_EQ(read_subfile("3:12345678.TRE"), supp.partition().files[0].data);
    EXPECT_EQ(read_subfile("3:12345678.RGN"), supp.partition().files[1].data);
}

} // namespace
} // namespace tessel::test
