// The program's starts at system events while it runs, and its Help command.

#include "program.h"

#include "ce/files.h"
#include "ce/process.h"
#include "ce/procinfo.h"
#include "ce/time.h"
#include "shell/help.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using shelltest::Program;

namespace {

// Keeps only the low byte of each UTF-16 unit, so text above U+00FF comes out altered; paths and
// arguments compared through it should be plain ASCII.
std::string narrow(std::u16string_view s) {
    std::string out;
    for (char16_t c : s)
        out += static_cast<char>(c);
    return out;
}

// The device's registrations, one "event application arguments" line each, in their order.
std::vector<std::string> registrations(const tessel::test::Device &device) {
    std::ifstream in(device.folder() / "notifications");
    std::vector<std::string> out;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        // Tabs separate the fields in the file; as spaces, a line can be compared with an expected
        // one written as plain text.
        for (char &c : line)
            if (c == '\t')
                c = ' ';
        out.push_back(line);
    }
    return out;
}

// Empties the device's launch list after reading it, so each call reports only the starts since
// the last call or clear.
std::vector<std::string> started(tessel::test::Device &device) {
    std::vector<std::string> out;
    for (const ce::Launch &l : device.launches())
        out.push_back(narrow(l.image) + " " + narrow(l.command_line));
    device.clear_launches();
    return out;
}

// Setting the clock is itself the event under test. The zero is the day of the week, which
// SetSystemTime ignores: this is 15 June 2010, 12:00.
void set_time() {
    SYSTEMTIME t{2010, 6, 0, 15, 12, 0, 0, 0};
    ASSERT_TRUE(SetSystemTime(&t));
}

// This executable's full path, as the program registers it.
std::u16string own_path() {
    WCHAR path[MAX_PATH] = {};
    // A return equal to MAX_PATH means the path was cut; the result is then empty rather than a
    // wrong path.
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    return std::u16string(path, n < MAX_PATH ? n : 0);
}

} // namespace

TEST(Events, TheProgramIsStartedAtTheThreeEventsOnlyWhileItRuns) {
    const std::string exe = narrow(own_path());
    ASSERT_FALSE(exe.empty());
    Program p;
    ASSERT_TRUE(p.wait_started());
    auto &device = p.ui.device();
    EXPECT_EQ(registrations(device),
              (std::vector<std::string>{"11 " + exe + " AppRunAfterWakeup",
                                        "12 " + exe + " AppRunAfterTzChange",
                                        "1 " + exe + " AppRunAfterTimeChange"}));
    // Drops whatever was launched during start-up, so that the next check sees the time change
    // alone.
    device.clear_launches();
    set_time();
    EXPECT_EQ(started(device), std::vector<std::string>{exe + " AppRunAfterTimeChange"});

    EXPECT_EQ(p.close(), 0);
    EXPECT_EQ(registrations(device), std::vector<std::string>{});
    set_time();
    EXPECT_EQ(started(device), std::vector<std::string>{});
}

TEST(Events, AMessengerThatFindsNoProgramLeavesTheRegistrationsAlone) {
    // A start with an argument ends in InitApplication; only a start that ran InitInstance
    // removes the registrations when it ends.
    tessel::test::Ui ui;
    const std::u16string exe = own_path();
    // The temporary stream closes at the end of this statement, so the line is on disk before the
    // messenger runs.
    std::ofstream(ui.device().folder() / "notifications")
        << "11\t" << narrow(exe) << "\tAppRunAfterWakeup\n";
    // Stays -1, failing the check below, if the call never runs.
    int code = -1;
    ui.call([&] {
        CTesselApp messenger;
        code = AfxWinMainCore(&messenger, u"AppRunAfterWakeup");
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(registrations(ui.device()).size(), 1u);
}

TEST(Events, HelpStartsTheHelpViewerAtTheContents) {
    Program p;
    ASSERT_TRUE(p.wait_started());
    shell::clear_help_launches();
    // SendMessage returns only once the command is handled, so the help launch can be checked at
    // once.
    p.ui.call([&] { p.frame()->SendMessage(WM_COMMAND, APP_CMD_HELP); });
    EXPECT_EQ(shell::help_launches(),
              std::vector<std::u16string>{u"file:MorvexKez.htm#Main_Contents"});
    // The list was not cleared first: neither the start nor Help may launch a process through the
    // device.
    EXPECT_TRUE(p.ui.device().launches().empty());
    EXPECT_EQ(p.close(), 0);
}
