#include "holmar_fixture.h"

#include "ce/registry.h"

namespace tessel::test {
namespace {

// The receiver's two packets that the driver sends before the port closes.
const std::string kReceiverOff("\x10\x1C\x02\x00\x00\xD2\x10\x03"
                               "\x10\x2F\x01\x0A\xC6\x10\x03",
                               15);

std::u16string read_text(const char16_t *key_path, const char16_t *name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key_path, 0, 0, &key) != ERROR_SUCCESS)
        return u"<no key>";
    char16_t buf[256] = {};
    DWORD type = 0, size = sizeof buf - 2;
    const LONG rc =
        RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE *>(buf), &size);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS ? std::u16string(buf) : u"<none>";
}

TEST_F(CardTest, InsertionBringsUpThePortAndRemovalTakesItDown) {
    insert_and_open();
    EXPECT_EQ(read_text(u"Drivers\\Active\\01", u"Name"), u"COM1:");
    EXPECT_EQ(read_text(u"Drivers\\Active\\01", u"Key"), kCardKey);
    EXPECT_EQ(read_text(u"Drivers\\Active\\01", u"PnpId"), kCardPnp);
    // The driver starts the card with the receiver off and the NAND chip deselected; the open
    // switches the receiver on at 9600 baud.
    ASSERT_FALSE(ce::card::control_writes().empty());
    EXPECT_EQ(ce::card::control_writes().front().value, 9);
    EXPECT_EQ(ce::card::control_register() & 0x08, 0);
    EXPECT_EQ(ce::card::divisor(), 12);
    EXPECT_EQ(ce::card::line_control(), 0x03);

    close_port();
    EXPECT_EQ(ce::card::sent(), kReceiverOff);
    EXPECT_EQ(ce::card::control_register() & 0x08, 0x08);
    remove_card();
    EXPECT_EQ(read_text(u"Drivers\\Active\\01", u"Name"), u"<no key>");
    EXPECT_EQ(CreateFileW(u"COM1:", kReadWrite, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
}

} // namespace
} // namespace tessel::test
