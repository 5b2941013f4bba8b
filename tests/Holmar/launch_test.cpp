/*
 * Checks what the card driver does around insertion: which program it launches, whether its port
 * comes up, and what it logs. The launch tests put values in the registry, insert the card or send
 * event codes by hand, then compare the images the device recorded. The later tests take away
 * something the driver depends on, such as a card services entry point, a registry value or the
 * configuration, and most then restore it and expect the port to work again.
 */
#include "holmar_fixture.h"

#include "ce/registry.h"

#include <optional>
#include <vector>

namespace tessel::test {
namespace {

constexpr char16_t kLaunchKey[] = u"SOFTWARE\\Morvex\\cfKez";

// An empty optional leaves the value out of the registry, which is a different case from an empty
// string: that is written as a lone terminator.
struct LaunchValues {
    std::optional<DWORD> launch;
    std::optional<std::u16string> executable, install_dir;
};

// Deletes the key first, so values of an earlier case cannot linger where an optional is empty.
// That also drops LaunchOnInsertStatus, which launch_status reads from the same key.
void write_launch_values(const LaunchValues &v) {
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, kLaunchKey);
    HKEY key = nullptr;
    ASSERT_EQ(
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, kLaunchKey, 0, nullptr, 0, 0, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    if (v.launch)
        RegSetValueExW(key, u"LaunchOnInsert", 0, REG_DWORD,
                       reinterpret_cast<const BYTE *>(&*v.launch), 4);
    for (auto [name, text] :
         {std::pair{u"Executable", &v.executable}, std::pair{u"INSTALLDIR", &v.install_dir}})
        if (*text)
            RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>((*text)->c_str()),
                           static_cast<DWORD>(((*text)->size() + 1) * 2));
    RegCloseKey(key);
}

// Starts from 0xEE, so a key that cannot be opened is not mistaken for a status of 0.
BYTE launch_status() {
    HKEY key = nullptr;
    BYTE v = 0xEE;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kLaunchKey, 0, 0, &key) == ERROR_SUCCESS) {
        DWORD type = 0, size = 1;
        RegQueryValueExW(key, u"LaunchOnInsertStatus", nullptr, &type, &v, &size);
        RegCloseKey(key);
    }
    return v;
}

std::vector<std::u16string> images(const Device &device) {
    std::vector<std::u16string> out;
    for (auto &l : device.launches())
        out.push_back(l.image);
    return out;
}

TEST_F(CardTest, InsertionStartsTheProgramOnce) {
    write_launch_values({1, {}, {}});
    ASSERT_EQ(insert_card(), u"COM1:");
    EXPECT_EQ(images(device_), std::vector<std::u16string>{u"\\Morvex\\MorvexKez.exe"});
    EXPECT_EQ(device_.launches().front().command_line, u"");
    EXPECT_EQ(launch_status(), 0);
}

// The events are sent in order; started lists the images expected from them, in launch order, and
// is empty when nothing may start.
struct LaunchCase {
    const char *name;
    std::vector<UINT32> events;
    LaunchValues values;
    std::vector<std::u16string> started;
};

TEST_F(CardTest, LaunchOnEventsAndRegistryValues) {
    // A backslash and 126 letters make 127 characters; with the terminator that is 128 * 2 = 256
    // bytes, the longest value that still fits. The 200-character folder below needs 402 bytes, so
    // the default folder is expected instead.
    const std::u16string dir127 = u"\\" + std::u16string(126, u'd');
    const LaunchCase cases[] = {
        {"insertion then registration", {0x40, 0x82}, {1, {}, {}}, {u"\\Morvex\\MorvexKez.exe"}},
        {"a power event between", {11, 0x40, 0x82}, {1, {}, {}}, {}},
        {"suspend after the insertion", {0x40, 12, 0x82}, {1, {}, {}}, {}},
        {"removal between", {0x40, 5, 0x82}, {1, {}, {}}, {}},
        {"registration alone", {0x82}, {1, {}, {}}, {}},
        {"launch switched off", {0x40, 0x82}, {0, {}, {}}, {}},
        {"no launch value", {0x40, 0x82}, {{}, {}, {}}, {}},
        {"folder with a backslash", {0x40, 0x82}, {1, {}, u"\\Apps\\"}, {u"\\Apps\\MorvexKez.exe"}},
        {"own program", {0x40, 0x82}, {1, u"Nav.exe", u"\\X"}, {u"\\X\\Nav.exe"}},
        {"empty values", {0x40, 0x82}, {1, u"", u""}, {u"\\Morvex\\MorvexKez.exe"}},
        // The folder's value is read into 256 bytes: a longer one is not read at all.
        {"folder of 127 characters", {0x40, 0x82}, {1, {}, dir127}, {dir127 + u"\\MorvexKez.exe"}},
        {"folder too long for its buffer",
         {0x40, 0x82},
         {1, {}, u"\\" + std::u16string(199, u'd')},
         {u"\\Morvex\\MorvexKez.exe"}},
        {"twice",
         {0x40, 0x82, 0x40, 0x82},
         {1, {}, {}},
         {u"\\Morvex\\MorvexKez.exe", u"\\Morvex\\MorvexKez.exe"}},
    };
    // Launching is off while the card goes in, so the programs counted below come from the events
    // sent by hand.
    write_launch_values({0, {}, {}});
    ASSERT_EQ(insert_card(), u"COM1:");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        write_launch_values(c.values);
        device_.clear_launches();
        for (UINT32 e : c.events)
            ce::card::send_event(e);
        EXPECT_EQ(images(device_), c.started);
        ce::card::send_event(0x82); // leaves the status clear for the next case
    }
}

} // namespace
} // namespace tessel::test

namespace tessel::test {
namespace {

struct BindCase {
    const char *hidden;
    bool comes_up;
};

TEST_F(CardTest, CardServicesEntryPointsTheDriverNeeds) {
    const BindCase cases[] = {
        {"CardSystemPower", true},
        {"CardAccessConfigurationRegister", false},
        {"CardRegisterClient", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.hidden);
        ce::card::hide_service(c.hidden, true);
        EXPECT_EQ(insert_card(), c.comes_up ? u"COM1:" : u"");
        // Restored before the removal and the next case. The check above is an EXPECT, so a
        // failure still gets here; TearDown does not undo the hiding.
        ce::card::hide_service(c.hidden, false);
        remove_card();
    }
}

// The driver's start needs "DeviceArrayIndex" in the driver key the active entry names: without
// it no port comes up (a log line says why), with it back the next insertion brings the port.
TEST_F(CardTest, NoPortWithoutTheIndexInTheDriverKey) {
    // Empties the log, so the message found below comes from this insertion.
    device_.write_file(u"\\Morvex\\DRVLOG.TXT", "");
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kCardKey, 0, 0, &key), ERROR_SUCCESS);
    RegDeleteValueW(key, u"DeviceArrayIndex");
    RegCloseKey(key);
    EXPECT_EQ(insert_card(), u"");
    EXPECT_NE(device_.read_file(u"\\Morvex\\DRVLOG.TXT")
                  .find("COM_Init: no DeviceArrayIndex in the driver key"),
              std::string::npos);
    remove_card();
    write_card_key();
    EXPECT_EQ(insert_card(), u"COM1:");
}

// A refused configuration fails the open (110) but leaves the driver registered with card
// services: the next open succeeds.
TEST_F(CardTest, RefusedConfigurationFailsOnlyThatOpen) {
    ASSERT_EQ(insert_card(), u"COM1:");
    // open() takes the port's name from name_, which insert_and_open would otherwise have set.
    name_ = u"COM1:";
    ce::card::refuse_configuration(true);
    EXPECT_EQ(open(kReadWrite), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), 110u);
    ce::card::refuse_configuration(false);
    port_ = open(kReadWrite);
    EXPECT_NE(port_, INVALID_HANDLE_VALUE);
    ce::card::feed("ok");
    // The bytes must arrive before the read: with these timeouts ReadFile returns at once with
    // whatever is already buffered.
    pass(10);
    set_timeouts({MAXDWORD, 0, 0, 0, 0});
    EXPECT_EQ(read(2), "ok");
}

} // namespace
} // namespace tessel::test

namespace tessel::test {
namespace {

// The driver's log gets a stamped line per message and is cut as the error log is.
TEST_F(CardTest, DriverLogLinesAndCut) {
    // The old log is 600006 bytes, of which the last 307200 are kept. Its final six bytes
    // therefore end exactly at offset 307200, where the first new line begins.
    device_.write_file(u"\\Morvex\\DRVLOG.TXT", std::string(600000, '.') + "tail\r\n");
    insert_and_open();
    // The port is already open for reading, so this second open is refused and logs the message
    // looked for at the end.
    EXPECT_EQ(open(GENERIC_READ), INVALID_HANDLE_VALUE);
    const std::string log = device_.read_file(u"\\Morvex\\DRVLOG.TXT");
    const std::string line = "[1/1 00:00:";
    // An ASSERT, because substr below throws if the log is shorter than its start offset.
    ASSERT_GE(log.size(), 307200u);
    EXPECT_LT(log.size(), 308000u);
    EXPECT_EQ(log.substr(307200 - 6, 6), "tail\r\n");
    EXPECT_EQ(log.substr(307200, line.size()), line);
    EXPECT_NE(log.find("Invalid access trying to open device.\n\r\n"), std::string::npos);
}

} // namespace
} // namespace tessel::test
