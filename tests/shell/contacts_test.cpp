// The Contacts add-in end to end: the Contacts host (another process) runs the add-in that the
// program registered on a contact of the device's store; the add-in hands the contact's address
// to this running program, whose address screen holds it until the user closes it, and only then
// does the host say "Success!". A contact without a street opens nothing.

#include "program.h"
#include "tool.h"

#include "FindAddressesDlg.h"

#include "ce/clock.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using shelltest::Program;
using shelltest::ToolRun;

namespace {

// A run of the Contacts host on the program's device.
ToolRun contacts_host(const std::filesystem::path &device, const std::vector<std::string> &args) {
    std::vector<std::string> all = {"--device", device.string()};
    all.insert(all.end(), args.begin(), args.end());
    return ToolRun(CONTACTS_PATH, all);
}

class ContactsHost : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(program.wait_started()); }

    // Adds a contact through the host; its object id.
    std::string add(const std::vector<std::string> &fields) {
        std::vector<std::string> args = {"add"};
        args.insert(args.end(), fields.begin(), fields.end());
        ToolRun h = contacts_host(device(), args);
        EXPECT_EQ(h.wait(), 0) << h.output();
        std::string oid = h.output();
        while (!oid.empty() && oid.back() == '\n')
            oid.pop_back();
        return oid;
    }
    std::filesystem::path device() { return program.ui.device().folder(); }

    Program program;
};

// The house number the address screen took from the street line.
std::u16string number(HWND screen) {
    WCHAR text[64] = {};
    GetWindowTextW(GetDlgItem(screen, FIND_ADDRESSES_NUMBER), text, 64);
    return text;
}

} // namespace

TEST_F(ContactsHost, TheAddInHandsTheAddressToTheProgramsAddressScreen) {
    const std::string oid =
        add({"FirstName=Ana", "LastName=Smith", "BusinessAddressStreet=1 Market Square",
             "BusinessAddressCity=Harrisburg", "BusinessAddressState=PA",
             "BusinessAddressPostalCode=17101", "BusinessAddressCountry=USA"});
    ASSERT_FALSE(oid.empty());
    ToolRun run = contacts_host(device(), {"run", "Vantrel", oid});
    HWND screen = nullptr;
    ASSERT_TRUE(tessel::test::wait_until(
        [&] {
            screen = FindWindowW(nullptr, u"Find Address");
            // Up once its house number is filled.
            return (screen && !number(screen).empty()) || run.ended();
        },
        [] { ce::clock::advance(10); }))
        << run.output();
    ASSERT_NE(screen, nullptr) << run.output();
    EXPECT_EQ(number(screen), u"1");
    // The host waits while the screen is open.
    EXPECT_FALSE(run.ended());
    EXPECT_EQ(run.output().find("Success!"), std::string::npos);
    PostMessageW(screen, WM_COMMAND, IDOK, 0);
    EXPECT_EQ(run.wait(), 0) << run.output();
    EXPECT_NE(run.output().find("Vantrel: \"Success!\""), std::string::npos) << run.output();
}

TEST_F(ContactsHost, AContactWithoutAStreetOpensNothing) {
    const std::string oid = add({"FirstName=Ben", "HomeAddressCity=Harrisburg"});
    ToolRun run = contacts_host(device(), {"run", "Locate in Morvex Kez", oid}); // by its menu text
    EXPECT_EQ(run.wait(), 0) << run.output();
    EXPECT_NE(run.output().find("Vantrel: \"No address found\""), std::string::npos)
        << run.output();
    EXPECT_EQ(FindWindowW(nullptr, u"Find Address"), nullptr);
}
