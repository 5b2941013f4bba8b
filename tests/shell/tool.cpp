/*
 * Launches a child program with its output redirected into a temporary file, and collects its exit
 * status without blocking. The constructor spawns the child, ended() polls for its exit, and
 * wait() repeats that poll while the virtual clock moves. The destructor kills and reaps a child
 * that has not been collected yet, then deletes the file.
 */
#include "tool.h"

#include "ce/clock.h"
#include "support/wait_until.h"

#include <atomic>
#include <fstream>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace shelltest {

namespace {
std::atomic<int> g_runs{0};
}

ToolRun::ToolRun(const std::string &path, const std::vector<std::string> &args)
    : out_(std::filesystem::temp_directory_path() /
           ("tool_run_" + std::to_string(::getpid()) + "_" + std::to_string(g_runs++) + ".out")) {
    std::vector<std::string> all = {path};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Standard error shares the open file of descriptor 1, so both streams advance one offset and
    // neither overwrites the other. It must follow the open.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), environ) != 0)
        pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
}

ToolRun::~ToolRun() {
    if (pid_ > 0 && status_ < 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    std::filesystem::remove(out_, ec);
}

bool ToolRun::ended() {
    int status = 0;
    // Once status_ is set the child is reaped, so waitpid is not called for it again. An end by
    // signal is reported as 128.
    if (status_ < 0 && pid_ > 0 && waitpid(pid_, &status, WNOHANG) == pid_)
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    return status_ >= 0 || pid_ < 0;
}

int ToolRun::wait() {
    tessel::test::wait_until([&] { return ended(); }, [] { ce::clock::advance(10); });
    return status_;
}

std::string ToolRun::output() const {
    std::ifstream in(out_);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace shelltest
