// Hardware faults reach the unhandled-exception filter and then end the process. The process that
// faults is tests/peer/ce_peer.cpp (CE_PEER_PATH), which prints what its filter was given.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace {

struct Ending {
    std::string out;   // what the filter printed
    bool clean = true; // ended by itself: no fault, or the peer did not start
};

// Runs `ce_peer fault <kind>` and waits for it to end.
Ending run_fault(const char *kind) {
    Ending e;
    int out[2];
    if (::pipe(out) != 0)
        return e;
    const char *argv[] = {CE_PEER_PATH, "fault", kind, nullptr};
    const char *envp[] = {"ASAN_OPTIONS=detect_leaks=0", nullptr};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::execve(CE_PEER_PATH, const_cast<char *const *>(argv), const_cast<char *const *>(envp));
        ::_exit(127);
    }
    ::close(out[1]);
    char buf[256];
    ssize_t n = 0;
    while ((n = ::read(out[0], buf, sizeof buf)) > 0)
        e.out.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid)
        return e;
    e.clean = WIFEXITED(status) &&
              (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 2 || WEXITSTATUS(status) == 127);
    return e;
}

TEST(Except, FaultsReachTheFilterAndThenEndTheProcess) {
    const struct {
        const char *kind;
        const char *printed;
    } cases[] = {
        {"write", "filter: code C0000005 params 2 write 1 data 10 at an address\n"},
        {"read", "filter: code C0000005 params 2 write 0 data 10 at an address\n"},
        {"trap", "filter: code C000001D params 0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.kind);
        const Ending e = run_fault(c.kind);
        EXPECT_FALSE(e.clean) << "the fault ends the process";
        EXPECT_NE(e.out.find(c.printed), std::string::npos) << e.out;
    }
}

} // namespace
