// Serial-port discovery from the registry and the card device access: the card found among the
// active drivers, its handle shared and let go, and its NAND regions read, erased and written.

#include "NVM/nvm.h"
#include "SYS/sys.h"
#include "TSK/tsk.h"
#include "UTL/utl.h"
#include "UTL/utl_le.h"
#include "VPM/vpm.h"
#include "WCE/wce.h"
#include "support/card/card.h"
#include "support/device/device.h"
#include "support/engine/engine.h"

#include "ce/devmgr.h"
#include "ce/files.h"
#include "ce/kernel.h"
#include "ce/registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using tessel::test::CardDevice;

// Fixture for the tests below. The members are built before SetUp() and destroyed after
// TearDown(), so wce_init() and wce_term() both run with the device and the engine in place. Each
// test that needs a card makes its own CardDevice, which is gone again before TearDown() calls
// wce_term().
class Wce : public ::testing::Test {
protected:
    void SetUp() override { wce_init(); }
    void TearDown() override {
        wce_term();
        for (HKEY k : keys_)
            RegCloseKey(k);
    }

    // The log grows over a test, so a search can also match a line from an earlier step. Tests
    // that expect no new line compare the whole text before and after.
    std::string log() const { return device_.read_file(u"\\Morvex\\ERRLOG.TXT"); }

    // A registry key of the test (created, lasting) with values.
    HKEY key(const std::u16string &path) {
        HKEY k = nullptr;
        // An existing key is opened rather than refused, so asking twice for one path gives two
        // handles. Both go into keys_ and are closed in TearDown().
        EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, 0, nullptr, &k,
                                  nullptr),
                  ERROR_SUCCESS);
        keys_.push_back(k);
        return k;
    }
    static void text(HKEY k, const char16_t *name, const std::u16string &v) {
        // The size is in bytes and includes the terminator: "COM7:" has 5 characters, so (5 + 1) *
        // 2 = 12 bytes are stored.
        RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(v.c_str()),
                       DWORD((v.size() + 1) * 2));
    }
    static void dword(HKEY k, const char16_t *name, DWORD v) {
        RegSetValueExW(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&v), 4);
    }

    // Declared before engine_, so it is built first and destroyed last.
    tessel::test::Device device_;
    std::vector<HKEY> keys_;
    tessel::test::EngineStart engine_;
};

// ---------------------------------------------------------------------------------------------
// The port list

// One layout of the registry: active drivers, Widcomm services, Bluetooth ports and devices.
struct Active {
    // An empty driver_key, friendly or pnp leaves that registry value out altogether instead of
    // storing an empty string. A friendly name is written under driver_key, so it has no effect
    // without one.
    std::u16string number, name, driver_key, friendly, pnp;
};
struct Bluetooth {
    // key names the entry below Ports and device_key the one below Device. An empty device_key
    // means that no device entry is created.
    std::u16string key, port, device_key, device_name;
};
struct Expected {
    std::u16string name, desc;
    // port is the number taken from the name. port_b repeats it for ordinary entries and is 0xFF
    // for entry 0, whichever port the card has.
    std::uint32_t port;
    std::uint8_t port_b;
};
struct PortCase {
    const char *what;
    std::vector<Active> active;
    std::vector<DWORD> widcomm;
    std::vector<Bluetooth> bluetooth;
    std::vector<Expected> list; // entry 0 first
};

// Entry 0 exists even when no card driver is active; its port 0 marks it as a placeholder. The
// table below copies this value, so it has to be defined first.
const Expected kNoCard = {u"cfKez", u"cfKez", 0, 0xFF};

// In the second case COM5: is listed twice: as entry 0 from its cfKez driver, and again in the
// sorted part from driver 04. That driver has no key, so its identifier "ACME_GPS_0042" describes
// it, cut at the first underscore to "ACME". The rest follows by number, 3, 5, 7, and not in
// registry order.
const PortCase kPortCases[] = {
    {"no ports: the card's placeholder alone", {}, {}, {}, {kNoCard}},
    {"ports in ascending number, the card's driver as entry 0",
     {{u"01", u"COM7:", u"Drivers\\Serial7", u"Serial Cable on COM7", u""},
      {u"02", u"COM3:", u"Drivers\\Serial3", u"COM3", u""},
      {u"03", u"COM5:", u"Drivers\\Card", u"cfKez GPS", u""},
      {u"04", u"COM5:", u"", u"", u"ACME_GPS_0042"}},
     {},
     {},
     {{u"COM5:", u"cfKez GPS", 5, 0xFF},
      {u"COM3:", u"COM3", 3, 3},
      {u"COM5:", u"ACME", 5, 5},
      {u"COM7:", u"Serial Cable on COM7", 7, 7}}},
    {"a second cfKez driver replaces entry 0 again",
     {{u"01", u"COM2:", u"Drivers\\A", u"cfKez one", u""},
      {u"02", u"COM4:", u"Drivers\\B", u"cfKez two", u""}},
     {},
     {},
     {{u"COM4:", u"cfKez two", 4, 0xFF}}},
    {"names and keys that are no GPS ports are skipped",
     {{u"01", u"DSK1:", u"", u"", u""},
      {u"02", u"COM1:", u"Drivers\\Socket BT Desktop", u"x", u""},
      {u"03", u"COM2:", u"Drivers\\Phone", u"Bluetooth Phone", u""},
      {u"04", u"COM3:", u"Drivers\\BCSP", u"Socket BCSP Com Port", u""},
      {u"05", u"COM8:", u"Drivers\\Missing", u"", u""}},
     {},
     {},
     // no friendly name and no identifier: the device name is the description
     {kNoCard, {u"COM8:", u"COM8:", 8, 8}}},
    {"Widcomm services take their ports out, never the card's",
     {{u"01", u"COM6:", u"Drivers\\S6", u"Serial 6", u""},
      {u"02", u"COM9:", u"Drivers\\S9", u"Serial 9", u""},
      {u"03", u"COM7:", u"Drivers\\Card", u"cfKez", u""}},
     {6, 7},
     {},
     {{u"COM7:", u"cfKez", 7, 0xFF}, {u"COM9:", u"Serial 9", 9, 9}}},
    {"Bluetooth ports with the names of their devices",
     {{u"01", u"COM4:", u"Drivers\\S4", u"Serial 4", u""}},
     {},
     {{u"0008A1B2C3D4", u"COM12", u"0008A1B2C3D4", u"GPS Mouse"},
      {u"00112233", u"COM5", u"112233", u"Trail GPS"}, // found without its first characters
      {u"0099", u"COM6", u"", u""},                    // no device: its port is its name
      {u"00AA", u"LPT1", u"", u""}},
     {kNoCard,
      {u"COM4:", u"Serial 4", 4, 4},
      {u"COM5:", u"Trail GPS", 5, 5},
      {u"COM6:", u"COM6", 6, 6},
      {u"COM12:", u"GPS Mouse", 12, 12}}},
};

TEST_F(Wce, PortListsFromRegistryLayouts) {
    for (const PortCase &c : kPortCases) {
        SCOPED_TRACE(c.what);
        // All cases share one fixture, so the previous layout has to go first, with everything
        // below these two roots; a driver left over would appear in the next list. The result is
        // not checked because a root may not exist yet.
        for (const char16_t *root : {u"Drivers", u"SOFTWARE"})
            RegDeleteKeyW(HKEY_LOCAL_MACHINE, root);
        for (const Active &a : c.active) {
            HKEY k = key(u"Drivers\\Active\\" + a.number);
            text(k, u"Name", a.name);
            if (!a.driver_key.empty()) {
                // The Key value is written even when no friendly name follows. The driver key it
                // names is then not created, as with Drivers\Missing, and the lookup has to fall
                // back to another description.
                text(k, u"Key", a.driver_key);
                if (!a.friendly.empty())
                    text(key(a.driver_key), u"FriendlyName", a.friendly);
            }
            if (!a.pnp.empty())
                text(k, u"PnpId", a.pnp);
        }
        // The subkey name is built from a single character, so this suits ports 0 to 9: port 6
        // gives "S6". The port itself is read from the value, not from the name.
        for (DWORD port : c.widcomm)
            dword(key(u"SOFTWARE\\Widcomm\\BtConfig\\Services\\S" + std::u16string(1, u'0' + port)),
                  u"ComPortNumber", port);
        for (const Bluetooth &b : c.bluetooth) {
            text(key(u"SOFTWARE\\Microsoft\\Bluetooth\\Serial\\Ports\\" + b.key), u"Port", b.port);
            if (!b.device_key.empty())
                text(key(u"SOFTWARE\\Microsoft\\Bluetooth\\Device\\" + b.device_key), u"name",
                     b.device_name);
        }

        wce_port_rec list[16];
        const int n = wce_find_gps_port(list, 16);
        // Fatal on purpose: the loop below indexes both lists with the same i. The count includes
        // entry 0.
        ASSERT_EQ(n, int(c.list.size()));
        for (int i = 0; i < n; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(std::u16string(list[i].name), c.list[i].name);
            EXPECT_EQ(std::u16string(list[i].desc), c.list[i].desc);
            EXPECT_EQ(list[i].port, c.list[i].port);
            EXPECT_EQ(list[i].port_b, c.list[i].port_b);
        }
    }
}

TEST_F(Wce, TheIdentifierIsKeptWholeAndTheListStopsAtItsCapacity) {
    // Twenty drivers, with keys "B" to "U", share ten port names, so each name occurs twice.
    // Together with entry 0 they are more than the 16 entries asked for.
    for (int i = 1; i <= 20; ++i) {
        const std::u16string n = std::u16string(1, u'A' + i);
        HKEY k = key(u"Drivers\\Active\\" + n);
        text(k, u"Name", u"COM" + std::u16string(1, u'0' + i % 10) + u":");
        text(k, u"PnpId", u"VID_" + n + u"_PORT");
    }
    wce_port_rec list[16];
    ASSERT_EQ(wce_find_gps_port(list, 16), 16);
    // Only the common start is compared, because the test does not settle which of the drivers
    // lands in entry 1. dev_id keeps the text past the underscore, while desc stops before it.
    EXPECT_EQ(std::u16string(list[1].dev_id).substr(0, 4), u"VID_");
    EXPECT_EQ(std::u16string(list[1].desc), u"VID");
    wce_port_rec small[3];
    // The return value is the number of entries filled in, not the number of ports found, so a
    // caller may loop up to it.
    EXPECT_EQ(wce_find_gps_port(small, 3), 3);
}

TEST_F(Wce, ValuesOfTheWrongTypeOrSizeAreNoPorts) {
    HKEY a = key(u"Drivers\\Active\\01");
    dword(a, u"Name", 0x4D4F43); // not a string
    HKEY b = key(u"Drivers\\Active\\02");
    // Starts like a valid port name, yet must be rejected as a whole rather than cut down to
    // "COM1:".
    text(b, u"Name", u"COM1:with a name far too long");
    HKEY c = key(u"Drivers\\Active\\03");
    // Eight bytes, the four characters of "COM4" and no colon. The reader has to end the string
    // itself, and the name still yields port 4.
    const BYTE odd[] = {'C', 0, 'O', 0, 'M', 0, '4', 0}; // no terminator
    RegSetValueExW(c, u"Name", 0, REG_SZ, odd, sizeof odd);
    dword(c, u"Key", 7);                            // not a path: the identifier describes it
    // Three bytes are one whole character and half of another. The half is dropped, which leaves
    // the "C" expected as the description below.
    RegSetValueExW(c, u"PnpId", 0, REG_SZ, odd, 3); // an odd size
    wce_port_rec list[16];
    // The placeholder and driver 03; drivers 01 and 02 are dropped for their names.
    ASSERT_EQ(wce_find_gps_port(list, 16), 2);
    EXPECT_EQ(std::u16string(list[1].name), u"COM4");
    EXPECT_EQ(list[1].port, 4u);
    EXPECT_EQ(std::u16string(list[1].desc), u"C");
}

TEST_F(Wce, TheCardIsFoundByItsNameOnlyWhenItsDriverRuns) {
    wce_port_rec rec{};
    // The placeholder in entry 0 carries this very name, so a match on the text alone is not
    // enough: an entry without a port must not be returned.
    EXPECT_FALSE(wce_find_port_by_name(u"cfKez", &rec)) << "the placeholder has no port";
    {
        // The inner scope ends the driver's life before the last check, which shows that each
        // lookup reads the registry afresh instead of reusing an earlier result.
        CardDevice card(6);
        ASSERT_TRUE(wce_find_port_by_name(u"cfKez", &rec));
        EXPECT_EQ(std::u16string(rec.name), u"COM6:");
        EXPECT_EQ(std::u16string(rec.desc), tessel::test::kCardFriendlyName);
        EXPECT_EQ(rec.port_b, 0xFF);
    }
    EXPECT_FALSE(wce_find_port_by_name(u"cfKez", &rec)) << "gone with its device";
}

// ---------------------------------------------------------------------------------------------
// The card

TEST_F(Wce, RegionsAreReadErasedAndWrittenThroughTheOpenCard) {
    CardDevice card;
    // The bytes count up in steps of 3, modulo 256, so the data tells where it came from: offset
    // 2000 starts with 6000 % 256 = 112, while offset 0 starts with 0. A read that ignored its
    // offset would fail the comparison.
    std::vector<std::uint8_t> region(3000);
    for (std::size_t i = 0; i < region.size(); ++i)
        region[i] = static_cast<std::uint8_t>(i * 3);
    card.set_region(3, region);
    std::uint8_t buf[16] = {};
    // A read does not open the card by itself. The counter proves that the request was turned down
    // before it reached the card.
    EXPECT_FALSE(wce_nand_read(3, 0, buf, sizeof buf)) << "not open yet";
    EXPECT_EQ(card.region_reads(), 0u);

    wce_card_open();
    ASSERT_NE(wce_get_card_handle(), INVALID_HANDLE_VALUE);
    ASSERT_TRUE(wce_nand_read(3, 2000, buf, sizeof buf));
    EXPECT_EQ(std::vector<std::uint8_t>(buf, buf + 16),
              std::vector<std::uint8_t>(region.begin() + 2000, region.begin() + 2016));
    // 2990 + 16 = 3006 passes the end at 3000. The read fails outright instead of delivering the
    // 10 bytes that exist.
    EXPECT_FALSE(wce_nand_read(3, 2990, buf, sizeof buf)); // beyond the region
    EXPECT_FALSE(wce_nand_read(10, 0, buf, sizeof buf));   // no such region

    // The receiver backup region: erased, written, and marked by the card after each write.
    ASSERT_TRUE(wce_nand_erase(25));
    const std::uint8_t backup[] = {1, 2, 3, 4};
    ASSERT_TRUE(wce_nand_write(25, 16, backup, sizeof backup));
    std::uint8_t back[4] = {};
    ASSERT_TRUE(wce_nand_read(25, 16, back, sizeof back));
    EXPECT_EQ(std::vector<std::uint8_t>(back, back + 4),
              std::vector<std::uint8_t>(backup, backup + 4));
    // The test did not write these two bytes; the card put them there after the write. Read as
    // little-endian, 0xAA55 is 55 followed by AA in the region.
    ASSERT_TRUE(wce_nand_read(25, tessel::test::kCardBackupMark, back, 2));
    EXPECT_EQ(utl_le_u16(back), 0xAA55);
    // The refused reads above must not have left a line either.
    EXPECT_EQ(log(), "");
}

TEST_F(Wce, FailedErasesAndShortWritesAreLogged) {
    CardDevice card;
    wce_card_open();
    // Arms a single failure: the next erase ends with error 1460, and that number has to reach the
    // log line.
    card.fail_next(tessel::test::kCardRegionErase, 1460);
    EXPECT_FALSE(wce_nand_erase(25));
    EXPECT_NE(log().find("Error 1460 erasing from NAND region 25"), std::string::npos);

    const std::uint8_t data[100] = {};
    // The card takes 60 of the 100 bytes. A partial write counts as a failure, and the log gives
    // the count actually written.
    card.short_next_write(60);
    EXPECT_FALSE(wce_nand_write(25, 0, data, sizeof data));
    EXPECT_NE(log().find("writing to NAND region 25, wrote 60 bytes"), std::string::npos);
    EXPECT_FALSE(wce_nand_write(9, 0, data, sizeof data)) << "no such region";
    EXPECT_NE(log().find("Error 27 writing to NAND region 9, wrote 0 bytes"), std::string::npos);

    card.set_answering(false);
    std::uint8_t buf[4];
    // The log already holds the lines of the failed erase and writes, so it is compared with this
    // copy and not with an empty string.
    const std::string before = log();
    EXPECT_FALSE(wce_nand_read(25, 0, buf, sizeof buf));
    EXPECT_EQ(log(), before) << "a failed read is not logged";
}

TEST_F(Wce, ReleasedForgottenAndReopened) {
    CardDevice card;
    wce_card_open();
    ASSERT_EQ(card.opens(), 1u);
    // Safe to call repeatedly: while the card is open and still listed, no second handle is made.
    wce_card_open(); // open already: nothing more
    EXPECT_EQ(card.opens(), 1u);

    wce_card_release(true); // the desktop takes the card
    EXPECT_EQ(card.closes(), 1u);
    EXPECT_EQ(wce_get_card_handle(), INVALID_HANDLE_VALUE);
    // After wce_card_release(true) an open request is ignored until wce_card_release(false), which
    // lifts the hold and opens the card itself. That is why the count reaches 2 without another
    // wce_card_open().
    wce_card_open(); // held back: not opened
    EXPECT_EQ(card.opens(), 1u);
    wce_card_release(false);
    EXPECT_EQ(card.opens(), 2u);
    EXPECT_NE(wce_get_card_handle(), INVALID_HANDLE_VALUE);

    wce_card_forget(); // pulled
    EXPECT_EQ(card.closes(), 2u) << "nobody else holds it: closed at once";
    std::uint8_t buf[4];
    EXPECT_FALSE(wce_nand_read(25, 0, buf, sizeof buf));
}

TEST_F(Wce, AHolderKeepsTheHandleUntilItLetsGo) {
    CardDevice card;
    wce_card_open();
    // A hold shares the one open handle and delays its closing. Each successful hold needs one
    // wce_card_unhold().
    HANDLE held = wce_card_hold();
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    // Forgetting gives up the module's own share at once, but the close is left to the last
    // holder, here wce_card_unhold() below.
    wce_card_forget();
    EXPECT_EQ(card.closes(), 0u);
    BYTE on = 1;
    DWORD got = 0;
    EXPECT_TRUE(
        DeviceIoControl(held, tessel::test::kCardGpsMode, &on, 1, nullptr, 0, &got, nullptr))
        << "the holder's handle still works";
    wce_card_unhold(held);
    EXPECT_EQ(card.closes(), 1u);
    EXPECT_EQ(wce_card_hold(), INVALID_HANDLE_VALUE) << "nothing left to hold";
}

TEST_F(Wce, AReleaseIsOverOnlyWhenTheLastHolderHasClosedTheCard) {
    CardDevice card;
    wce_card_open();
    HANDLE held = wce_card_hold(); // the receiver, in the middle of a call on the card
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    // Returns although the holder is still there; waiting for the real close is the separate job
    // of wce_card_wait_closed().
    wce_card_release(true);
    EXPECT_EQ(card.closes(), 0u);
    EXPECT_FALSE(wce_card_wait_closed(0)) << "the holder still has it";
    EXPECT_NE(log().find("The card is still held after 0 ms"), std::string::npos);

    // Written by the bridge thread while this one polls it, hence atomic.
    std::atomic<bool> closed{false};
    std::thread bridge([&] { closed = wce_card_wait_closed(INFINITE); });
    // Can miss a wait that ends too early, but cannot fail a correct one: closed must stay false
    // for as long as the handle is held.
    for (int i = 0; i < 1000 && !closed; ++i)
        std::this_thread::yield(); // give a wrong early end its chance
    EXPECT_FALSE(closed);
    // The last holder closes the card and thereby ends the endless wait. Without that wake-up the
    // join below would hang.
    wce_card_unhold(held);
    bridge.join();
    EXPECT_TRUE(closed);
    EXPECT_EQ(card.closes(), 1u);

    // The wait follows the present state and not the earlier close: once the card is open again it
    // reports false, until the next release closes it.
    wce_card_release(false); // taken back and opened again: open until the next release
    EXPECT_FALSE(wce_card_wait_closed(0));
    wce_card_release(true);
    EXPECT_TRUE(wce_card_wait_closed(0)) << "nobody held it: closed at once";
}

TEST_F(Wce, ACardThatIsNoLongerListedIsLetGo) {
    // Held by pointer so that the driver can be taken away in the middle of the test.
    auto card = std::make_unique<CardDevice>();
    wce_card_open();
    ASSERT_NE(wce_get_card_handle(), INVALID_HANDLE_VALUE);
    HANDLE held = wce_card_hold();
    card.reset(); // the driver goes away: its entry leaves the list
    // Unlike a repeated open with the card present, this call finds no entry for the card and
    // drops the handle it had.
    wce_card_open();
    EXPECT_EQ(wce_get_card_handle(), INVALID_HANDLE_VALUE);
    std::uint8_t buf[4];
    EXPECT_FALSE(wce_nand_read(3, 0, buf, sizeof buf));
    BYTE on = 1;
    DWORD got = 0;
    // The holder's handle outlives the driver. Calls on it must fail with an error instead of
    // reaching the removed device, and it must still be given back afterwards.
    EXPECT_FALSE(
        DeviceIoControl(held, tessel::test::kCardGpsMode, &on, 1, nullptr, 0, &got, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_DEV_NOT_EXIST) << "fails cleanly";
    wce_card_unhold(held);
}

TEST_F(Wce, ReleaseAndForgetWaitForARunningCall) {
    // Both ways of letting go must leave a running call alone, so the same sequence runs once for
    // each.
    for (bool forget : {false, true}) {
        SCOPED_TRACE(forget ? "forget" : "release");
        CardDevice card;
        card.set_region(3, std::vector<std::uint8_t>(512, 7));
        wce_card_open();
        card.hold();
        // A plain bool is enough here: it is read after reader.join().
        bool read_ok = false;
        std::thread reader([&] {
            std::uint8_t buf[512];
            read_ok = wce_nand_read(3, 0, buf, sizeof buf);
        });
        // Makes sure the read is already inside the card before the dropper starts; otherwise the
        // drop could come first and the read would simply be refused.
        card.wait_held(1);
        std::thread dropper([&] { forget ? wce_card_forget() : wce_card_release(true); });
        for (int i = 0; i < 1000 && card.closes() == 0; ++i)
            std::this_thread::yield(); // give a wrong close its chance
        card.let_go();
        reader.join();
        dropper.join();
        EXPECT_TRUE(read_ok);
        const auto calls = card.calls();
        // Guards the size() - 2 index below.
        ASSERT_GE(calls.size(), 2u);
        EXPECT_EQ(calls[calls.size() - 2], "done 7200B") << "the read ends first";
        EXPECT_EQ(calls.back(), "close");
        // Undoes the hold left by the release pass, which opens the card again; the forget then
        // closes it, so the next pass starts with nothing open.
        wce_card_release(false);
        wce_card_forget();
    }
}

TEST_F(Wce, AFailedOpenIsLogged) {
    CardDevice card;
    card.fail_open(ERROR_BUSY);
    wce_card_open();
    EXPECT_EQ(wce_get_card_handle(), INVALID_HANDLE_VALUE);
    // 170 is the value of ERROR_BUSY, set above as the reason for the failure.
    EXPECT_NE(log().find("Failed to open cfKez (170)"), std::string::npos);
}

TEST_F(Wce, InSimulatorModeTheCardsReceiverIsSwitchedOff) {
    CardDevice card;
    // Set before the open, because it is the opening that has to carry the mode to the card.
    sys_gps_mode_set(SYS_GPS_OFF);
    wce_card_open();
    EXPECT_FALSE(card.receiver_on());
    sys_gps_mode_set(SYS_GPS_ON);
}

TEST_F(Wce, ANewDeviceIdentityDropsTheStoredMapLists) {
    // Ends the session begun in SetUp(), so that wce_init() can run again below with stored lists
    // and a card in place. TearDown() ends that second session.
    wce_term();
    const std::uint8_t map_list[] = {1, 2, 3};
    // Tag 4122 is written twice, so whatever the second write leaves under the tag has to go as
    // well for the read below to find nothing.
    for (nvm_tag_id tag : {4122, 4122, 4123, 4362})
        nvm_write(tag, map_list, sizeof map_list, nullptr);
    nvm_write(4121, map_list, sizeof map_list, nullptr); // not a map list: kept

    CardDevice card;
    std::vector<std::uint8_t> settings(64, 0xFF);
    // The identity is the first four bytes, stored little-endian as CD AB 34 12; the rest stays at
    // 0xFF.
    utl_le_put32(settings.data(), 0x1234ABCD);
    card.set_region(13, settings);
    wce_init();
    // The first call gives the identity in use, the second the one kept in storage; a new card has
    // to update both.
    EXPECT_EQ(sys_unit_id_get(), 0x1234ABCDu);
    EXPECT_EQ(sys_unit_id_load(), 0x1234ABCDu) << "stored";
    for (nvm_tag_id tag : {4122, 4123, 4362})
        EXPECT_EQ(nvm_read(tag, nullptr, 0, nullptr), NVM_NONE) << tag;
    // With no buffer the read returns the length of the record, here the 3 bytes written above.
    EXPECT_EQ(nvm_read(4121, nullptr, 0, nullptr), 3u);

    // The same card again: nothing is dropped.
    nvm_write(4122, map_list, sizeof map_list, nullptr);
    // Forgetting and reopening makes the identity be read again. It equals the stored one, so the
    // list just written survives.
    wce_card_forget();
    wce_card_reopen();
    EXPECT_EQ(nvm_read(4122, nullptr, 0, nullptr), 3u);

    // A card without an identity leaves the stored one.
    wce_card_forget();
    // Changed while the card is forgotten, so the reopen below reads the blank region. Four bytes
    // of 0xFF count as no identity and must not replace the stored one.
    card.set_region(13, std::vector<std::uint8_t>(64, 0xFF));
    wce_card_reopen();
    EXPECT_EQ(sys_unit_id_get(), 0x1234ABCDu);
}

} // namespace
