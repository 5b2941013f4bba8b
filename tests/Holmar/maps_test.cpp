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

constexpr DWORD kRegionResize = 0x7201B;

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
    // Sizes the region to the image, erases it and writes it in 8 KB pieces, the first last.
    void put(BYTE region, const Bytes &bytes) {
        const auto size = static_cast<std::uint32_t>(bytes.size());
        BYTE resize[8] = {};
        std::memcpy(resize, &size, 4);
        resize[4] = region;
        ASSERT_TRUE(code(kRegionResize, resize, 8));
        ASSERT_TRUE(code(IOCTL_CARD_RGN_ERASE, &region, 1));
        std::vector<std::uint32_t> order;
        for (std::uint32_t o = 8192; o < size; o += 8192)
            order.push_back(o);
        order.push_back(0);
        for (std::uint32_t o : order) {
            const std::uint32_t n = std::min<std::uint32_t>(8192, size - o);
            std::vector<BYTE> rec(16 + n, 0);
            std::memcpy(&rec[0], &o, 4);
            std::memcpy(&rec[8], &n, 4);
            rec[12] = region;
            std::memcpy(&rec[16], bytes.data() + o, n);
            ASSERT_TRUE(code(IOCTL_CARD_RGN_WRITE, rec.data(), static_cast<DWORD>(rec.size())));
        }
    }
    bool code(DWORD c, BYTE *in, DWORD in_size) {
        BOOL ok = FALSE;
        run_on_clock([&] {
            DWORD got = 0;
            ok = DeviceIoControl(port_, c, in, in_size, nullptr, 0, &got, nullptr);
        });
        return ok != FALSE;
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
    put(3, base.build()); // first: a new Base Map takes the Supp Map's room back
    put(10, supp.build());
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
