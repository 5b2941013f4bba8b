// The "Interface" tab of the running program's system setup, offered where a Bluetooth receiver
// may be used: the receiver's source, the serial port of the device's `ports` file and the
// link's status, kept current by the page's one-second timer.

#include "program.h"
#include "setup_sheet.h"

#include "MapView.h"
#include "NavSetupPages.h"

#include "CDP/CDP_Settings.h"
#include "PVT/pvt.h"
#include "SYS/sys.h"
#include "UTL/utl.h"

#include "support/golden.h"
#include "support/receiver/binary.h"
#include "support/receiver/serial_peer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kInterface = 7;

shelltest::Program::Options with_ports() {
    shelltest::Program::Options o;
    o.device_files = {{"ports", "COM4 replay drive.nmea GPS replay\n"}, {"drive.nmea", ""}};
    return o;
}

class GpsInterface : public shelltest::SetupSheet {
protected:
    GpsInterface() : SetupSheet(with_ports()) {}
    explicit GpsInterface(const shelltest::Program::Options &o) : SetupSheet(o) {}
    // The receivers the device allows (its "Devices" setting). Set only while the receiver is
    // off: the receiver's task, as it makes the card's interface, records the card in the same
    // setting by writing back what it read, and would undo a value set meanwhile.
    void allow(std::uint32_t devices) {
        p_.ui.call([devices] { cdp_settings_set_devices(devices); });
    }
    void open_setup() { open(ID_MAP_SYSTEM_SETUP, u"System Setup"); }
    void open_with(std::uint32_t devices) {
        ASSERT_TRUE(p_.wait_started());
        allow(devices);
        open_setup();
    }
    std::vector<std::string> entries(CWnd *page, int id) {
        std::vector<std::string> out;
        p_.ui.call([&] {
            auto *box = static_cast<CComboBox *>(page->GetDlgItem(id));
            for (int i = 0; i < box->GetCount(); ++i) {
                CString t;
                box->GetLBText(i, t);
                out.push_back(cdp_cstring_to_ansi(t));
            }
        });
        return out;
    }
    std::string selected(CWnd *page, int id) {
        const int row = sel(page, id);
        return row < 0 ? "" : entries(page, id)[static_cast<std::size_t>(row)];
    }
    bool visible(CWnd *page, int id) {
        bool on = false;
        p_.ui.call([&] { on = page->GetDlgItem(id)->IsWindowVisible() != 0; });
        return on;
    }
    int row_of(CWnd *page, int id, const std::string &text) {
        const std::vector<std::string> e = entries(page, id);
        for (std::size_t i = 0; i < e.size(); ++i)
            if (e[i] == text)
                return static_cast<int>(i);
        ADD_FAILURE() << "no entry " << text;
        return -1;
    }
    struct Link {
        std::uint32_t protocol;
        std::uint8_t port;
        std::uint32_t baud;
        std::uint8_t autodetect;
        bool operator==(const Link &) const = default;
    };
    Link link() {
        Link l{};
        p_.ui.call([&] {
            l = {pvt_get_protocol(), pvt_get_port(), pvt_get_baud(), pvt_get_autodetect()};
        });
        return l;
    }
};

} // namespace

TEST_F(GpsInterface, TheTabChoosesTheReceiverAndAPortOfThePortsFile) {
    ASSERT_NO_FATAL_FAILURE(open_with(3));
    EXPECT_EQ(tabs(), (std::vector<std::string>{"General", "Routing", "Guidance", "Avoidance",
                                                "Units", "Buttons", "Language", "Interface"}));
    CWnd *page = show(kInterface);
    // The receiver on the card: no port to choose.
    EXPECT_EQ(entries(page, SETTINGS_GPS_FORMAT),
              (std::vector<std::string>{"cf Kez", "Vorlap Bluetooth"}));
    EXPECT_EQ(selected(page, SETTINGS_GPS_FORMAT), "cf Kez");
    EXPECT_FALSE(visible(page, SETTINGS_GPS_PORT));
    EXPECT_FALSE(visible(page, SETTINGS_GPS_BAUD));
    // The test device starts with the receiver off.
    EXPECT_EQ(text(page, SETTINGS_GPS_STATUS), "GPS is Off");
    EXPECT_GOLDEN("system_setup_interface", p_.ui.screen());
    p_.ui.call([] { sys_gps_mode_set(0); });
    p_.ui.advance(1000);
    EXPECT_NE(text(page, SETTINGS_GPS_STATUS).find("\"cf Kez\""), std::string::npos)
        << text(page, SETTINGS_GPS_STATUS);
    const Link card = link();
    ASSERT_EQ(card.port, PVT_PORT_CARD);

    // Leaving the card starts the port search (which reports the port it tries) and leaves the
    // protocol and the baud rate as they were.
    choose(page, SETTINGS_GPS_FORMAT, 1);
    p_.ui.settle();
    const Link searching = link();
    EXPECT_EQ(searching.autodetect, 1);
    EXPECT_EQ(searching.protocol, card.protocol);
    EXPECT_EQ(searching.baud, card.baud);
    EXPECT_TRUE(visible(page, SETTINGS_GPS_PORT));
    EXPECT_FALSE(visible(page, SETTINGS_GPS_BAUD));
    EXPECT_EQ(selected(page, SETTINGS_GPS_PORT), "<Auto-Detect>");
    EXPECT_EQ(text(page, SETTINGS_GPS_STATUS).rfind("Searching", 0), 0u)
        << text(page, SETTINGS_GPS_STATUS);

    // The replay port of the `ports` file: the search ends on it at 9600 baud.
    choose(page, SETTINGS_GPS_PORT, row_of(page, SETTINGS_GPS_PORT, "GPS replay"));
    p_.ui.settle();
    EXPECT_EQ(link(), (Link{PVT_PROTOCOL_BINARY, 4, 9600, 0}));
    EXPECT_EQ(selected(page, SETTINGS_GPS_PORT), "GPS replay");
    EXPECT_NE(text(page, SETTINGS_GPS_STATUS).find("\"GPS replay\""), std::string::npos);

    // Back to the card.
    choose(page, SETTINGS_GPS_FORMAT, 0);
    p_.ui.settle();
    EXPECT_EQ(link(), (Link{PVT_PROTOCOL_BINARY, PVT_PORT_CARD, 9600, 0}));
    EXPECT_FALSE(visible(page, SETTINGS_GPS_PORT));
}

TEST_F(GpsInterface, TheTimerFollowsTheSettingButLeavesAnOpenListAlone) {
    ASSERT_NO_FATAL_FAILURE(open_with(3));
    CWnd *page = show(kInterface);
    choose(page, SETTINGS_GPS_FORMAT, 1);
    choose(page, SETTINGS_GPS_PORT, row_of(page, SETTINGS_GPS_PORT, "GPS replay"));
    p_.ui.settle();
    // The user holds the list open while the search is switched on elsewhere.
    p_.ui.call([&] {
        page->GetDlgItem(SETTINGS_GPS_PORT)->SendMessage(CB_SHOWDROPDOWN, TRUE);
        pvt_set_autodetect(1);
    });
    p_.ui.advance(1000);
    EXPECT_EQ(selected(page, SETTINGS_GPS_PORT), "GPS replay");
    p_.ui.call([&] { page->GetDlgItem(SETTINGS_GPS_PORT)->SendMessage(CB_SHOWDROPDOWN, FALSE); });
    p_.ui.advance(1000);
    EXPECT_EQ(selected(page, SETTINGS_GPS_PORT), "<Auto-Detect>");
}

TEST_F(GpsInterface, AnotherProtocolShowsPortAndBaudAndAChoiceChangesNothing) {
    ASSERT_TRUE(p_.wait_started());
    p_.ui.call([] { pvt_set_link(PVT_PROTOCOL_NMEA, 6, 4800); });
    ASSERT_NO_FATAL_FAILURE(open_with(3));
    CWnd *page = show(kInterface);
    EXPECT_EQ(sel(page, SETTINGS_GPS_FORMAT), -1);
    EXPECT_TRUE(visible(page, SETTINGS_GPS_PORT));
    EXPECT_TRUE(visible(page, SETTINGS_GPS_BAUD));
    EXPECT_EQ(selected(page, SETTINGS_GPS_BAUD), "4800");
    // A port that no scan found is offered by its number, last.
    const std::vector<std::string> ports = entries(page, SETTINGS_GPS_PORT);
    ASSERT_FALSE(ports.empty());
    EXPECT_EQ(ports.back(), "COM6");
    EXPECT_EQ(selected(page, SETTINGS_GPS_PORT), "COM6");
    const Link before = link();
    choose(page, SETTINGS_GPS_PORT, 0);
    choose(page, SETTINGS_GPS_BAUD, 1);
    p_.ui.settle();
    EXPECT_EQ(link(), before);
}

TEST_F(GpsInterface, OnlyTheAllowedReceiversAreOffered) {
    ASSERT_NO_FATAL_FAILURE(open_with(2));
    CWnd *page = show(kInterface);
    EXPECT_EQ(entries(page, SETTINGS_GPS_FORMAT), (std::vector<std::string>{"Vorlap Bluetooth"}));
    // The card's receiver is not among them: nothing is selected.
    EXPECT_EQ(sel(page, SETTINGS_GPS_FORMAT), -1);
}

namespace {

// A Bluetooth receiver speaking the binary protocol behind the device's COM4.
shelltest::Program::Options with_bluetooth() {
    shelltest::Program::Options o;
    o.device_files = {{"ports", "COM4 tty rfcomm0 GPS Bluetooth\n"}};
    return o;
}

class GpsInterfaceBluetooth : public GpsInterface {
protected:
    GpsInterfaceBluetooth() : GpsInterface(with_bluetooth()) {}
    void TearDown() override {
        GpsInterface::TearDown();
        if (peer_)
            peer_->attach(nullptr);
        peer_.reset();
    }
    tessel::test::BinaryReceiver model_;
    std::unique_ptr<tessel::test::SerialPeer> peer_;
};

} // namespace

TEST_F(GpsInterfaceBluetooth, ThePortOfTheReceiverIsSearchedThenConnected) {
    ASSERT_TRUE(p_.wait_started());
    peer_ = std::make_unique<tessel::test::SerialPeer>(9600, p_.ui.device().folder() / "rfcomm0");
    peer_->attach(&model_);
    allow(3);
    p_.ui.call([] { sys_gps_mode_set(0); });
    ASSERT_NO_FATAL_FAILURE(open_setup());
    CWnd *page = show(kInterface);
    choose(page, SETTINGS_GPS_FORMAT, 1);
    p_.ui.settle();
    EXPECT_EQ(text(page, SETTINGS_GPS_STATUS).rfind("Searching", 0), 0u)
        << text(page, SETTINGS_GPS_STATUS);
    choose(page, SETTINGS_GPS_PORT, row_of(page, SETTINGS_GPS_PORT, "GPS Bluetooth"));
    p_.ui.settle();
    EXPECT_EQ(link(), (Link{PVT_PROTOCOL_BINARY, 4, 9600, 0}));
    // The page follows the link each second until the receiver answers.
    std::string status = text(page, SETTINGS_GPS_STATUS);
    for (int s = 0; s < 60 && status.rfind("Connected", 0) != 0; ++s) {
        p_.ui.advance(1000);
        status = text(page, SETTINGS_GPS_STATUS);
    }
    EXPECT_EQ(status, "Connected to \"GPS Bluetooth\"");
}
