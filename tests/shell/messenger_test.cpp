// Messenger starts: a second process of the program started with a system event's argument tells
// the program that runs (in another process) and ends; what counts as the running program.

#include "program.h"

#include "support/peer/peer.h"
#include "support/ui/window.h"
#include "support/wait_until.h"

#include "ce/clock.h"
#include "ce/device.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

using shelltest::Program;
using tessel::test::create_window;
using tessel::test::MessageSpy;
using tessel::test::Ui;
using tessel::test::WindowParams;

namespace {

// Starts the messenger and waits for its exit code, moving the clock meanwhile (the program that
// runs handles the message on the clock); -1 when it did not end normally within a minute.
int run_messenger(const std::filesystem::path &device, const char *arg) {
    const std::string env_dir = "TESSEL_MESSENGER_DIR=" + device.string();
    const std::string env_arg = std::string("TESSEL_MESSENGER_ARG=") + arg;
    const char *argv[] = {"test_shell", nullptr};
    const char *envp[] = {env_dir.c_str(), env_arg.c_str(), "ASAN_OPTIONS=detect_leaks=0", nullptr};
    const pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        execve("/proc/self/exe", const_cast<char *const *>(argv), const_cast<char *const *>(envp));
        _exit(127);
    }
    int status = 0;
    const bool ended = tessel::test::wait_until([&] { return waitpid(pid, &status, WNOHANG) != 0; },
                                                [] { ce::clock::advance(10); });
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct MessengerCase {
    const char *arg;
    UINT message;
};

class Messenger : public ::testing::TestWithParam<MessengerCase> {};

TEST_P(Messenger, TellsTheProgramInAnotherProcessAndEnds) {
    Program p;
    ASSERT_TRUE(p.wait_started());
    MessageSpy spy;
    const HWND frame = p.frame()->m_hWnd;
    spy.watch(frame);
    EXPECT_EQ(run_messenger(p.ui.device().folder(), GetParam().arg), 0);
    // The send is synchronous: the messenger ended after the frame had handled it.
    EXPECT_EQ(spy.messages(frame, {WM_APP + 16, WM_APP + 19}),
              std::vector<UINT>{GetParam().message});
    EXPECT_EQ(p.close(), 0);
}

INSTANTIATE_TEST_SUITE_P(Arguments, Messenger,
                         ::testing::Values(MessengerCase{"AppRunAfterTimeChange", WM_APP + 19},
                                           MessengerCase{"AppRunAfterTzChange", WM_APP + 19},
                                           MessengerCase{"AppRunAfterWakeup", WM_APP + 16}),
                         [](const auto &info) { return std::string(info.param.arg); });

TEST(RunningInstance, IsAnUnownedMorvexKezWindowOfThisExecutable) {
    Ui ui;
    // Another executable's window with the title, and one of ours owned by another window.
    tessel::test::Peer other(GWE_PEER_PATH, ui.device().folder(), "Morvex Kez");
    ASSERT_TRUE(other.main);
    HWND owner = nullptr;
    HWND owned = nullptr;
    ui.call([&] {
        owner = create_window(WindowParams{WS_POPUP, 0, {0, 0, 10, 10}, nullptr, 0, u"Owner"});
        owned = create_window(
            WindowParams{WS_POPUP | WS_VISIBLE, 0, {0, 0, 10, 10}, owner, 0, u"Morvex Kez"});
    });
    ASSERT_TRUE(owned);
    EXPECT_EQ(app_running_instance(), nullptr);
    EXPECT_EQ(run_messenger(ui.device().folder(), "AppRunAfterTimeChange"), 0)
        << "a messenger with no program to tell ends all the same";

    HWND mine = nullptr;
    ui.call([&] {
        mine = create_window(WindowParams{WS_POPUP, 0, {0, 0, 10, 10}, nullptr, 0, u"MORVEX kez"});
    });
    EXPECT_EQ(app_running_instance(), mine) << "the title's case does not matter";
}

} // namespace

namespace shelltest {

std::optional<int> messenger_child() {
    const char *dir = std::getenv("TESSEL_MESSENGER_DIR");
    const char *arg = std::getenv("TESSEL_MESSENGER_ARG");
    if (!dir || !arg)
        return std::nullopt;
    ce::device::open(dir);
    CTesselApp app;
    const std::string a(arg);
    const CString line(a.c_str());
    std::fflush(nullptr);
    return AfxWinMainCore(&app, line);
}

} // namespace shelltest
