// The port search: which ports each pass tries by their descriptions, how far apart the tries
// are, the hand-over of a receiver that answers, and the search's end.

#include "pvt_fixture.h"

#include "NVM/nvm.h"
#include "PVT/PVT_Interface.h"

#include "ce/clock.h"
#include "ce/registry.h"
#include "support/wait_until.h"

#include <map>
#include <set>
#include <string>

namespace {

using tessel::test::ReceiverScript;

class PvtSearch : public PvtTest {
protected:
    // An active driver on a COM port with its friendly name.
    void add_port(int number, const std::u16string &friendly) {
        const std::u16string n =
            std::u16string(1, u'0' + number / 10) + char16_t(u'0' + number % 10);
        const std::u16string driver = u"Drivers\\Test\\P" + n;
        HKEY k = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, (u"Drivers\\Active\\" + n).c_str(), 0,
                                  nullptr, 0, 0, nullptr, &k, nullptr),
                  ERROR_SUCCESS);
        set(k, u"Name",
            u"COM" + std::u16string(number >= 10 ? 1 : 0, char16_t(u'0' + number / 10)) +
                char16_t(u'0' + number % 10) + u":");
        set(k, u"Key", driver);
        RegCloseKey(k);
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, driver.c_str(), 0, nullptr, 0, 0, nullptr, &k,
                                  nullptr),
                  ERROR_SUCCESS);
        set(k, u"FriendlyName", friendly);
        RegCloseKey(k);
    }
    static void set(HKEY k, const char16_t *name, const std::u16string &v) {
        RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(v.c_str()),
                       DWORD((v.size() + 1) * 2));
    }
    void start_search(std::uint32_t protocol = 0) {
        PvtSettings s;
        s.protocol = protocol;
        s.port = 0;
        s.autodetect = 1;
        start(s);
        // Both the silent simulator and the search wait on the clock before it moves.
        ASSERT_TRUE(ce::clock::wait_for_timed_waiters(2, tessel::test::kHang.count()));
    }
    // The ports tried, pass by pass (passes start 5000 ms apart from the first try).
    std::vector<std::set<int>> passes() const {
        std::map<std::uint32_t, std::set<int>> by_tick;
        for (const auto &p : script_->probes())
            by_tick[p.tick].insert(p.port);
        std::vector<std::set<int>> out;
        for (const auto &[tick, ports] : by_tick)
            out.push_back(ports);
        return out;
    }
    static void seconds(int n) {
        for (int i = 0; i < n; ++i)
            ce::clock::advance(1000);
    }
};

TEST_F(PvtSearch, PassesTryMoreKindsOfPortAsTheyGoOn) {
    add_port(3, u"Bluetooth Serial Port");
    add_port(4, u"USB Serial");
    add_port(5, u"COM5");
    add_port(8, u"Infrared Port");
    add_port(9, u"Morvex GPS 18");
    add_port(40, u"GPS on COM40"); // beyond COM32: never
    start_search();
    seconds(55);
    const auto got = passes();
    ASSERT_GE(got.size(), 11u);
    const std::set<int> first = {3, 9}, middle = {3, 5, 9}, late = {3, 4, 5, 8, 9};
    for (std::size_t pass = 0; pass < 11; ++pass)
        EXPECT_EQ(got[pass], pass < 5 ? first : pass < 10 ? middle : late) << "pass " << pass + 1;
    std::uint32_t previous = 0;
    for (const auto &p : script_->probes()) {
        if (p.port != 3)
            continue;
        if (previous) {
            EXPECT_EQ(p.tick - previous, 5000u) << "tries of one port are 5000 ms apart";
        }
        previous = p.tick;
    }
    EXPECT_EQ(pvt_get_status(), 1);
    EXPECT_EQ(pvt_get_autodetect(), 1);
    EXPECT_EQ(pvt_get_port(), 9) << "the port being tried";
}

TEST_F(PvtSearch, AReceiverThatAnswersIsHandedOver) {
    add_port(3, u"Bluetooth Serial Port");
    add_port(6, u"COM6");
    script_->answer_on(6);
    start_search();
    const std::size_t built = script_->built().size();
    seconds(26); // the sixth pass tries COM6
    ASSERT_TRUE(script_->wait_idle());
    const auto b = script_->built();
    ASSERT_GT(b.size(), built);
    EXPECT_EQ(b.back().kind, pvt_intf_kind::bluetooth);
    EXPECT_EQ(b.back().port, 6);
    EXPECT_EQ(b.back().baud, 9600u);
    EXPECT_EQ(pvt_get_autodetect(), 0);
    EXPECT_EQ(pvt_get_port(), 6);
    EXPECT_EQ(pvt_get_baud(), 9600u);
    const PvtSettings s = stored_settings();
    EXPECT_EQ(s.port, 6u);
    EXPECT_EQ(s.autodetect, 0u);
    EXPECT_EQ(s.baud, 9600u);

    // The handed-over receiver is the active one: its records are published.
    script_->push_record(tessel::test::receiver_record(4), 1);
    ASSERT_TRUE(script_->wait_idle());
    EXPECT_EQ(pvt_get_fix_type(), 4);
    const std::size_t probes = script_->probes().size();
    seconds(20);
    EXPECT_EQ(script_->probes().size(), probes) << "the search has ended";
}

TEST_F(PvtSearch, SwitchingItOffOrStoppingEndsTheSearch) {
    add_port(3, u"Bluetooth Serial Port");
    for (bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "stop" : "switched off");
        start_search();
        seconds(6);
        const std::size_t tried = script_->probes().size();
        EXPECT_EQ(tried, 2u);
        if (stop) {
            pvt_stop();
        } else {
            pvt_set_autodetect(0);
            // The setting is written back once the search has ended.
            ASSERT_TRUE(wait_until([] { return stored_settings().autodetect == 0; }));
        }
        seconds(20);
        EXPECT_EQ(script_->probes().size(), tried);
        EXPECT_EQ(stored_settings().autodetect, stop ? 1u : 0u);
        pvt_stop();
        script_.reset(); // the next script counts its own tries
        script_ = std::make_unique<ReceiverScript>();
    }
}

TEST_F(PvtSearch, ASearchThatDoesNotEndIsLeftAndHandsNothingOver) {
    add_port(3, u"Bluetooth Serial Port");
    script_->answer_on(3);
    script_->hold_probes(true); // the first probe hangs in its answer
    PvtSettings s;
    s.port = 0;
    s.autodetect = 1;
    start(s);
    ASSERT_TRUE(wait_until([&] { return script_->probes().size() == 1; }));
    pvt_set_autodetect(0);
    // The task gives the search 10000 ms to end, then leaves it.
    ASSERT_TRUE(wait_until([&] {
        ce::clock::advance(100);
        return log().find("did not end within 10000 ms") != std::string::npos;
    }));
    const std::size_t built = script_->built().size();
    const int alive = script_->alive();
    script_->hold_probes(false); // it answers after all
    ASSERT_TRUE(wait_until([&] { return script_->alive() == alive - 1; }))
        << "the probe goes with the search";
    seconds(20);
    EXPECT_EQ(script_->built().size(), built);
    EXPECT_EQ(pvt_get_autodetect(), 0);
    EXPECT_EQ(pvt_get_port(), 0) << "nothing was handed over";
}

TEST_F(PvtSearch, ANmeaSettingSearchesWithTheBinaryProtocolAndSaysSo) {
    add_port(3, u"Bluetooth Serial Port");
    start_search(1);
    seconds(11);
    EXPECT_EQ(script_->probes().size(), 3u);
    const std::string text = log();
    std::size_t n = 0;
    for (auto at = text.find("PVT/pvt_main"); at != std::string::npos;
         at = text.find("PVT/pvt_main", at + 1))
        ++n;
    EXPECT_EQ(n, 1u) << "one warning for the whole search";
}

} // namespace
