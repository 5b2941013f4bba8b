// The whole program with the CompactFlash GPS card in, as `make run CARD=1` runs it: the detailed
// maps only on the card (written into its Supp Map region through the driver, the store holding
// the base map alone) and the binary receiver behind the card's UART standing in Harrisburg. The
// program follows the card's receiver and draws Harrisburg's streets from the card.

#include "program.h"

#include "MPM/mpm_int.h"
#include "PVT/pvt.h"

#include "card/cfcard.h"
#include "card/nand.h"
#include "ce/clock.h"
#include "ce/files.h"
#include "ce/library.h"
#include "host/builtin_maps.h"
#include "support/device/card_slot.h"
#include "support/golden.h"
#include "support/receiver/binary.h"

#include <gtest/gtest.h>

#include <string>

using shelltest::let_map_settle;
using shelltest::map_idle_on_clock;
using shelltest::Program;

namespace {

constexpr double kDeg = 3.14159265358979323846 / 180;

// The card for the time of a test: its chip, the receiver model behind its UART, and its
// removal at the end (also when the test stops early).
struct Card {
    Card() {
        tessel::test::BinaryFix f;
        f.lat_deg = 40.2606;
        f.lon_deg = -76.7966;
        f.alt = 120.0f;
        model.set_fix(f);
    }
    ~Card() {
        if (in)
            tessel::test::remove_card();
        ce::card::set_receiver(nullptr);
        ce::card::set_nand(nullptr);
    }
    // Puts the card in with the detailed maps written into its Supp Map region; its receiver
    // model is attached once the maps are on it.
    void insert_with_maps() {
        // The driver is the build's own library, loaded from its folder as the program loads it.
        HMODULE driver = LoadLibraryW(u"Holmar.dll");
        ASSERT_NE(driver, nullptr);
        EXPECT_NE(GetProcAddressW(driver, u"COM_IOControl"), nullptr);
        FreeLibrary(driver);
        tessel::test::write_card_key();
        ce::card::set_nand(ce::card::NandChip::make(0x73));
        const std::u16string name = tessel::test::insert_card();
        ASSERT_EQ(name, u"COM1:");
        in = true;
        HANDLE port = INVALID_HANDLE_VALUE;
        tessel::test::run_on_clock([&] {
            port = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        });
        ASSERT_NE(port, INVALID_HANDLE_VALUE);
        EXPECT_TRUE(tessel::test::put_region_image(port, 10, host::builtin_detail_map()));
        tessel::test::run_on_clock([&] { CloseHandle(port); });
        ce::card::set_receiver(tessel::test::card_receiver(model));
    }

    tessel::test::BinaryReceiver model;
    bool in = false;
};

TEST(ProgramCard, DetailedMapsFromTheCardAroundItsReceiversFix) {
#if defined(__SANITIZE_THREAD__)
    // Under the thread checker at load the picture was once taken with one label drawn otherwise
    // (1 in 12); the optimised and address-checked runs are steady. Left out there until the
    // settling is understood.
    GTEST_SKIP() << "picture not yet steady under the thread checker";
#endif
    Card card;
    Program::Options o;
    o.maps = false;
    o.simulator = "-";
    const auto base = host::builtin_base_map();
    o.files = {{u"\\Morvex\\ZORMBMAP.IMG",
                std::string(reinterpret_cast<const char *>(base.data()), base.size())}};
    o.before_start = [&] { card.insert_with_maps(); };
    Program p(o);
    ASSERT_TRUE(card.in);
    ASSERT_TRUE(p.wait_started());
    p.ui.advance(5000);
    p.ui.tap(120, 200); // the disclaimer goes
    p.ui.settle();

    // The receiver on the card's UART, in its binary protocol.
    pvt_set_link(PVT_PROTOCOL_BINARY, PVT_PORT_CARD, 9600);
    utl_pos_rad fix{};
    bool has_fix = false;
    for (int i = 0; i < 300 && !has_fix; ++i) {
        EXPECT_TRUE(map_idle_on_clock());
        ce::clock::advance(100);
        p.ui.settle();
        has_fix = pvt_get_position(0, &fix);
    }
    ASSERT_TRUE(has_fix) << "no fix from the card's receiver";
    EXPECT_NEAR(fix.lat / kDeg, 40.2606, 1e-3);
    EXPECT_NEAR(fix.lon / kDeg, -76.7966, 1e-3);
    // The fix's banner ("3D GPS Location") goes after a few seconds.
    for (int i = 0; i < 100; ++i) {
        EXPECT_TRUE(map_idle_on_clock());
        ce::clock::advance(100);
        p.ui.settle();
    }

    // Down zooms in, from the stored view's 500 mi to a town's scale.
    for (int i = 0; i < 18; ++i) {
        p.ui.press(VK_DOWN);
        p.ui.settle();
        EXPECT_TRUE(map_idle_on_clock());
    }
    let_map_settle(p, map_idle_on_clock);
    EXPECT_GOLDEN("program_card_map", p.ui.screen());
    EXPECT_EQ(p.close(), 0);
}

} // namespace
