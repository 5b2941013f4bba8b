// Processes (host starts, the platform's own programs, the launch hook) and the run-at-event
// registrations of the user notifications with the events that fire them.

#include "ce/devmgr.h"
#include "ce/kernel.h"
#include "ce/notify.h"
#include "ce/process.h"
#include "ce/time.h"
#include "host/log.h"
#include "support/device/device.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using tessel::test::Device;

// Drives process starts and notification registrations through the platform's own calls, with a
// fresh `Device` for each test. A start that no platform program takes goes to the launch hook,
// where the device records it for `launches()`; `HostStarts` lifts that hook so that a real child
// runs. Registrations are lines in the device folder's `notifications` file, so the tests act on
// both sides: they register through the calls and read the file, or write the file and fire an
// event. The fixture gathers log lines and recorded starts, and several tests must empty these
// between steps for the next comparison to hold.
std::string read(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// While it exists, starts reach the host.
struct HostStarts {
    // Setting an empty hook hands back the one in force, which the destructor restores. Declared
    // after the `Device` in each test, this object goes first, so the hook is back in place before
    // the device ends.
    ce::LaunchHook previous = ce::set_launch_hook({});
    ~HostStarts() { ce::set_launch_hook(previous); }
};

// The command line is taken by value because `CreateProcessW` wants a writable buffer, and a
// literal passed straight in would not be one.
BOOL start(const std::u16string &image, std::u16string command_line, PROCESS_INFORMATION *info) {
    return CreateProcessW(image.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                          nullptr, nullptr, info);
}

// Widens byte by byte, which is right for ASCII paths only: a character of several UTF-8 bytes
// would become several wrong code units.
std::u16string wide(const std::string &s) {
    return std::u16string(s.begin(), s.end());
}

TEST(Process, HostProgramGetsItsCommandLineAndDeviceAndItsHandleEndsWithIt) {
    Device device;
    HostStarts host;
    const fs::path script = device.folder() / "child.sh";
    const fs::path out = device.folder() / "child.out";
    // A descriptor of this process that is not closed on exec stays here all the same.
    const int fd = ::open(script.c_str(), O_RDONLY | O_CREAT, 0600);
    // `dup2` leaves close-on-exec off on the new descriptor, so a plain fork and exec would hand
    // 200 on to the child. A number this high is unlikely to be in use already.
    const int kept = ::dup2(fd, 200);
    ::close(fd);
    ASSERT_EQ(kept, 200);
    // The child reports three things in one line: its `$0`, the device folder from its
    // environment, and whether descriptor 200 came along. Exit code 3 cannot be mistaken for plain
    // success or for the shell's usual 1 or 2 on errors.
    std::ofstream(script) << "[ -e /proc/self/fd/200 ] && s=inherited || s=closed\n"
                          << "printf '%s|%s|%s' \"$0\" \"$TESSEL_DEVICE\" $s > '" << out.string()
                          << "'\nexit 3\n";

    PROCESS_INFORMATION info{};
    // The command line holds the arguments without the program's name: the shell gets the script
    // path as its first argument, and so reports it as `$0`.
    ASSERT_TRUE(start(u"/bin/sh", wide(script.string()), &info)) << GetLastError();
    EXPECT_NE(info.dwProcessId, 0u);
    EXPECT_EQ(WaitForSingleObject(info.hProcess, INFINITE), WAIT_OBJECT_0);
    // A timeout of 0 only polls: once the process has ended, its thread handle has to be signalled
    // too.
    EXPECT_EQ(WaitForSingleObject(info.hThread, 0), WAIT_OBJECT_0);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeProcess(info.hProcess, &code));
    EXPECT_EQ(code, 3u);
    EXPECT_EQ(read(out), script.string() + "|" + device.folder().string() + "|closed");
    ::close(kept);
    EXPECT_TRUE(CloseHandle(info.hThread));
    EXPECT_TRUE(CloseHandle(info.hProcess));
    // The same handle value worked above, so this failure shows that closing really ended it.
    EXPECT_FALSE(GetExitCodeProcess(info.hProcess, &code));
    // With the device's hook lifted, a start on the host must leave no record there.
    EXPECT_TRUE(device.launches().empty());
}

TEST(Process, StartsThatCannotBeMade) {
    Device device;
    HostStarts host;
    const fs::path plain = device.folder() / "plain.txt";
    std::ofstream(plain) << "not a program\n";
    // Read and write without any execute bit: the file is found but cannot be run, which has to
    // give a different error from a missing one.
    fs::permissions(plain, fs::perms::owner_read | fs::perms::owner_write);
    struct Case {
        std::u16string image;
        DWORD error;
    };
    const Case cases[] = {
        {u"", ERROR_INVALID_PARAMETER},
        {u"tessel", ERROR_FILE_NOT_FOUND},                // no folder: not a host path
        {u"\\Windows\\tessel.exe", ERROR_FILE_NOT_FOUND}, // a handheld path
        {wide((device.folder() / "missing").string()), ERROR_FILE_NOT_FOUND},
        {wide(plain.string()), ERROR_ACCESS_DENIED},
    };
    for (const Case &c : cases) {
        PROCESS_INFORMATION info{};
        // Cleared in each pass, or the code left by the case before could satisfy the check when
        // the call sets none.
        SetLastError(0);
        EXPECT_FALSE(start(c.image, u"x", &info)) << std::string(c.image.begin(), c.image.end());
        EXPECT_EQ(GetLastError(), c.error) << std::string(c.image.begin(), c.image.end());
    }
    // Parameters the handheld does not take.
    WCHAR line[] = u"";
    // The flags value 0x10 is what gets this call refused as a bad parameter; the other starts
    // here pass 0.
    EXPECT_FALSE(CreateProcessW(u"/bin/true", line, nullptr, nullptr, FALSE, 0x10, nullptr, nullptr,
                                nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(Process, PlatformProgramsRunHereAndTheHookTakesTheRest) {
    Device device;
    std::vector<std::u16string> viewer;
    // The handler keeps a reference to `viewer`, so it has to be replaced before this test
    // returns; the last line does that.
    ce::register_program(u"Viewer.exe", [&](std::u16string_view line) {
        viewer.emplace_back(line);
        return true;
    });
    PROCESS_INFORMATION info{};
    // Found by its file name in any folder and case.
    ASSERT_TRUE(start(u"\\Windows\\VIEWER.EXE", u"page.htm#top", &info));
    // No waiting is needed: a platform program has already run when the start returns, so its
    // handle is signalled at once.
    EXPECT_EQ(WaitForSingleObject(info.hProcess, 0), WAIT_OBJECT_0);
    // Starts at 99 so that the 0 below must come from the call. The handler's `true` shows up as
    // exit code 0.
    DWORD code = 99;
    EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
    EXPECT_EQ(code, 0u);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    // An image with no registered program goes to the hook. Passing no `PROCESS_INFORMATION` is
    // allowed, and then there are no handles to close.
    ASSERT_TRUE(start(u"/opt/other/prog", u"AppRunAfterWakeup", nullptr));

    EXPECT_EQ(viewer, std::vector<std::u16string>{u"page.htm#top"});
    const auto launches = device.launches();
    // One record, not two: the viewer's start was dealt with before the hook was asked.
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].image, u"/opt/other/prog");
    EXPECT_EQ(launches[0].command_line, u"AppRunAfterWakeup");

    // A hook that refuses makes the start fail.
    const auto previous = ce::set_launch_hook([](const ce::Launch &) {
        // The hook's own error code has to reach the caller of `CreateProcessW` unchanged.
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    });
    EXPECT_FALSE(start(u"/opt/other/prog", u"", nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    ce::set_launch_hook(previous);
    // An empty function takes the place of the handler that refers to this test's locals.
    ce::register_program(u"Viewer.exe", {});
}

class Notifications : public ::testing::Test {
protected:
    Device device_;
    std::vector<std::string> log_;

    void SetUp() override {
        host::set_log_hook([this](std::string_view line) { log_.emplace_back(line); });
    }
    // The hook holds `this`, so it must be gone before the fixture is destroyed.
    void TearDown() override { host::set_log_hook({}); }

    // Registers one run-at-event trigger and returns its handle, null when refused. The strings
    // are taken by value because the trigger's fields are writable pointers; they stay alive until
    // the call has returned.
    static HANDLE add(std::u16string app, DWORD event, std::u16string args) {
        CE_NOTIFICATION_TRIGGER t{};
        t.dwSize = sizeof t;
        t.dwType = CNT_EVENT;
        t.dwEvent = event;
        t.lpszApplication = app.data();
        t.lpszArguments = args.data();
        return CeSetUserNotificationEx(nullptr, &t, nullptr);
    }

    // What the device started since the last call: "image command-line" each.
    std::vector<std::string> started() {
        std::vector<std::string> out;
        for (const ce::Launch &l : device_.launches()) {
            std::string s(l.image.begin(), l.image.end());
            out.push_back(s + " " + std::string(l.command_line.begin(), l.command_line.end()));
        }
        // Emptying the record makes each call report only the starts since the one before.
        device_.clear_launches();
        return out;
    }

    fs::path file() const { return device_.folder() / "notifications"; }
};

TEST_F(Notifications, RemovalTakesEveryRegistrationOfTheApplicationIgnoringCase) {
    ASSERT_TRUE(add(u"/opt/a/Tessel", NOTIFICATION_EVENT_TIME_CHANGE, u"AppRunAfterTimeChange"));
    ASSERT_TRUE(add(u"/opt/a/Tessel", NOTIFICATION_EVENT_WAKEUP, u"AppRunAfterWakeup"));
    ASSERT_TRUE(add(u"/opt/b/other", NOTIFICATION_EVENT_TIME_CHANGE, u"changed"));
    ASSERT_TRUE(add(u"/opt/a/Tessel", NOTIFICATION_EVENT_TIME_CHANGE, u"again"));
    EXPECT_EQ(started(), std::vector<std::string>{}); // registering starts nothing

    // The fields are year, month, day of week, day, hour, minute, second, millisecond: 4 March
    // 2011, 05:06:07.007.
    SYSTEMTIME t{2011, 3, 0, 4, 5, 6, 7, 0};
    ASSERT_TRUE(SetSystemTime(&t));
    // Starts come in the order of registration, and the two time-change entries of one application
    // both run. Its wakeup entry stays quiet.
    EXPECT_EQ(started(), (std::vector<std::string>{"/opt/a/Tessel AppRunAfterTimeChange",
                                                   "/opt/b/other changed", "/opt/a/Tessel again"}));

    // `NOTIFICATION_EVENT_NONE` asks for removal, here with the path in another case.
    ASSERT_TRUE(CeRunAppAtEvent(u"/OPT/A/tessel", NOTIFICATION_EVENT_NONE));
    ASSERT_TRUE(SetSystemTime(&t));
    // Fires the wakeup as well, to show that removal took the entries of both events and not just
    // the time-change ones.
    ce::power_devices(true);
    EXPECT_EQ(started(), std::vector<std::string>{"/opt/b/other changed"});
    // Removing what is not there is no error.
    EXPECT_TRUE(CeRunAppAtEvent(u"/opt/a/Tessel", NOTIFICATION_EVENT_NONE));
    EXPECT_TRUE(log_.empty());
}

TEST_F(Notifications, EachEventStartsExactlyItsApplications) {
    // Registrations are the device's: written by another process, they count here.
    std::ofstream(file()) << "# comment\n"
                             "1\t/opt/t\tAppRunAfterTimeChange\n"
                             "11\t/opt/w\tAppRunAfterWakeup\n"
                             "12\t/opt/z\tAppRunAfterTzChange\n"
                             "\n";
    SYSTEMTIME t{2011, 3, 0, 4, 5, 6, 7, 0};
    TIME_ZONE_INFORMATION tz{};
    // The bias is in minutes and is added to local time to get UTC, so -60 is a zone one hour
    // ahead.
    tz.Bias = -60;
    struct Case {
        const char *what;
        std::function<BOOL()> fire;
        std::vector<std::string> starts;
    };
    // The numbers in the file match the events fired here: 1 for a time change, 11 for a wakeup,
    // 12 for a zone change. Suspending starts nothing, and neither does a time that was refused;
    // that case negates the result so that every `fire` returns true.
    const Case cases[] = {
        {"system time", [&] { return SetSystemTime(&t); }, {"/opt/t AppRunAfterTimeChange"}},
        {"local time", [&] { return SetLocalTime(&t); }, {"/opt/t AppRunAfterTimeChange"}},
        {"time zone", [&] { return SetTimeZoneInformation(&tz); }, {"/opt/z AppRunAfterTzChange"}},
        {"resume", [] { return ce::power_devices(true), TRUE; }, {"/opt/w AppRunAfterWakeup"}},
        {"suspend", [] { return ce::power_devices(false), TRUE; }, {}},
        {"refused time", [] { return !SetSystemTime(nullptr); }, {}},
    };
    for (const Case &c : cases) {
        EXPECT_TRUE(c.fire()) << c.what;
        EXPECT_EQ(started(), c.starts) << c.what;
    }
}

TEST_F(Notifications, TriggersThatAreRefused) {
    std::u16string app = u"/opt/a/Tessel";
    struct Case {
        const char *what;
        std::function<void(CE_NOTIFICATION_TRIGGER &)> change;
        DWORD error;
    };
    const Case cases[] = {
        {"handheld size", [](auto &t) { t.dwSize = 52; }, ERROR_INVALID_PARAMETER},
        {"no application", [](auto &t) { t.lpszApplication = nullptr; }, ERROR_INVALID_PARAMETER},
        {"timed trigger", [](auto &t) { t.dwType = 2; }, ERROR_NOT_SUPPORTED},
        {"event none", [](auto &t) { t.dwEvent = NOTIFICATION_EVENT_NONE; }, ERROR_NOT_SUPPORTED},
        {"other event", [](auto &t) { t.dwEvent = 7; }, ERROR_NOT_SUPPORTED},
    };
    // Each pass builds a trigger that would be accepted and then spoils one field, so the error
    // can only come from that field.
    for (const Case &c : cases) {
        CE_NOTIFICATION_TRIGGER t{};
        t.dwSize = sizeof t;
        t.dwType = CNT_EVENT;
        t.dwEvent = NOTIFICATION_EVENT_WAKEUP;
        t.lpszApplication = app.data();
        c.change(t);
        SetLastError(0);
        EXPECT_EQ(CeSetUserNotificationEx(nullptr, &t, nullptr), nullptr) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
    EXPECT_EQ(CeSetUserNotificationEx(nullptr, nullptr, nullptr), nullptr);
    // Here this call removes with `NOTIFICATION_EVENT_NONE`; a real event is refused.
    // Registrations go through `CeSetUserNotificationEx`.
    EXPECT_FALSE(CeRunAppAtEvent(app.c_str(), NOTIFICATION_EVENT_WAKEUP));
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    // A refused trigger must not even create the file.
    EXPECT_FALSE(fs::exists(file()));
}

TEST_F(Notifications, TextThatNeedsEscapesSurvivesTheFile) {
    // Tab separates the fields, newline ends a line and backslash begins an escape, so each would
    // break the line if written raw. The last character needs two bytes in UTF-8.
    const std::u16string args = u"a\tb\\c\nd \u00e9";
    ASSERT_TRUE(add(u"/opt/dir with\ttab/x", NOTIFICATION_EVENT_TZ_CHANGE, args));
    TIME_ZONE_INFORMATION tz{};
    ASSERT_TRUE(SetTimeZoneInformation(&tz));
    // Read directly and not through `started()`, which narrows each unit to one byte and would
    // spoil the last character.
    const auto launches = device_.launches();
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].image, u"/opt/dir with\ttab/x");
    EXPECT_EQ(launches[0].command_line, args);
}

// A line that cannot be read is logged and passed over: the other registrations stay in use, and
// the next change writes them into a new file with the damaged one kept beside it.
TEST_F(Notifications, ADamagedLineIsLoggedAndPassedOverAndTheFileKeptAside) {
    // The check after the loop names `damaged[5]`, the text the file holds when the loop ends, so
    // an entry added here must move that index along.
    const std::string damaged[] = {
        "1\t/opt/t\n",                        // a field missing
        "x\t/opt/t\tAppRunAfterTimeChange\n", // no event number
        "1\t\tAppRunAfterTimeChange\n",       // no application
        "1\t/opt/t\tbad \\q escape\n",
        "1\t/opt/\xff\tAppRunAfterTimeChange\n", // not UTF-8
        "99\t/opt/t\tAppRunAfterTimeChange\n",
    };
    SYSTEMTIME t{2011, 3, 0, 4, 5, 6, 7, 0};
    for (const std::string &text : damaged) {
        std::ofstream(file(), std::ios::binary | std::ios::trunc)
            << "12\t/opt/z\tAppRunAfterTzChange\n"
            << text << "1\t/opt/good\tAppRunAfterTimeChange\n";
        log_.clear();
        EXPECT_TRUE(SetSystemTime(&t)) << text;
        EXPECT_EQ(started(), std::vector<std::string>{"/opt/good AppRunAfterTimeChange"}) << text;
        // Exactly one line is expected, so the time-change event must not log the same damage
        // twice.
        ASSERT_EQ(log_.size(), 1u) << text;
        EXPECT_NE(log_[0].find("damaged at line 2"), std::string::npos) << log_[0];
    }
    // The next registration writes a new file with the readable ones; the damaged one stays
    // beside it.
    ASSERT_TRUE(add(u"/opt/t", NOTIFICATION_EVENT_TIME_CHANGE, u"x"));
    // The kept copy is the old file byte for byte, good lines included.
    EXPECT_EQ(read(file().string() + ".bad"), "12\t/opt/z\tAppRunAfterTzChange\n" + damaged[5] +
                                                  "1\t/opt/good\tAppRunAfterTimeChange\n");
    log_.clear();
    ASSERT_TRUE(SetSystemTime(&t));
    // Old entries keep their place and the new one follows them. No log line comes now, since the
    // new file has no damage left.
    EXPECT_EQ(started(), (std::vector<std::string>{"/opt/good AppRunAfterTimeChange", "/opt/t x"}));
    TIME_ZONE_INFORMATION tz{};
    ASSERT_TRUE(SetTimeZoneInformation(&tz));
    EXPECT_EQ(started(), std::vector<std::string>{"/opt/z AppRunAfterTzChange"});
    // The message is evaluated only when the check fails, so `log_[0]` is not touched while the
    // log is empty.
    EXPECT_TRUE(log_.empty()) << log_[0];
}

TEST_F(Notifications, AFileThatCannotBeReadIsNeverRewritten) {
    ASSERT_TRUE(add(u"/opt/other", NOTIFICATION_EVENT_WAKEUP, u"x"));
    const std::string before = read(file());
    // Another program's file, unreadable for now: a folder stands in its place.
    fs::rename(file(), device_.folder() / "held");
    // A folder exists under the name but cannot be read as a file, which must not be taken for an
    // empty list of registrations.
    fs::create_directory(file());
    EXPECT_FALSE(add(u"/opt/t", NOTIFICATION_EVENT_TIME_CHANGE, u"x"));
    EXPECT_FALSE(CeRunAppAtEvent(u"/opt/other", NOTIFICATION_EVENT_NONE));
    // Stops here when nothing was logged, since `back()` on an empty vector is undefined.
    ASSERT_FALSE(log_.empty());
    EXPECT_NE(log_.back().find("the change is not made"), std::string::npos) << log_.back();
    EXPECT_TRUE(fs::is_directory(file()));
    EXPECT_FALSE(fs::exists(file().string() + ".bad"));
    // This removes an empty folder only, so it would throw if the refused changes had left
    // something inside.
    fs::remove(file());
    fs::rename(device_.folder() / "held", file());
    EXPECT_EQ(read(file()), before);
    ASSERT_TRUE(add(u"/opt/t", NOTIFICATION_EVENT_TIME_CHANGE, u"x"));
    // The new registration joined the old one and did not replace it.
    EXPECT_NE(read(file()).find("/opt/other"), std::string::npos);
}

} // namespace
