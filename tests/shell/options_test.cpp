// The program's options are checked before anything starts: a wrong one ends the program with
// the reason and the usage on standard error and status 2; --help prints the usage and ends with
// status 0. Neither makes a device folder.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// What a finished run left behind. The status stays -1 when the program could not be started or
// did not exit normally, which no test here takes for a valid result.
struct Outcome {
    int status = -1;
    std::string out, err;
};

// Reads until the end of the file or an error, so a file that could not be opened (descriptor -1)
// gives an empty text.
std::string read_all(int fd) {
    std::string text;
    std::array<char, 4096> buf;
    ssize_t n = 0;
    while ((n = ::read(fd, buf.data(), buf.size())) > 0)
        text.append(buf.data(), static_cast<std::size_t>(n));
    return text;
}

// Runs the program with the arguments on a device folder that does not exist yet.
Outcome run(const std::vector<std::string> &args, const std::filesystem::path &device) {
    // This is the whole environment of the program; nothing is inherited from the test. The
    // pointers in env point into these strings, so store must be complete before they are taken
    // and must live until the spawn.
    std::vector<std::string> store = {"TESSEL_DEVICE=" + device.string(), "TESSEL_DISPLAY=headless",
                                      "TESSEL_AUDIO=none", "ASAN_OPTIONS=detect_leaks=0"};
    std::vector<char *> env;
    for (auto &v : store)
        env.push_back(v.data());
    env.push_back(nullptr);
    std::vector<std::string> argv_store = {TESSEL_PROGRAM};
    argv_store.insert(argv_store.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &a : argv_store)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    Outcome r;
    // The output files lie beside the device folder, as device.out and device.err, so they do not
    // disturb the check that the folder was never made. Files also take output of any length while
    // the test only waits.
    const std::filesystem::path out = device.string() + ".out", err = device.string() + ".err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return r;
    int status = 0;
    // Waiting before reading makes sure that the texts are complete.
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    for (auto [path, text] : {std::pair{out, &r.out}, std::pair{err, &r.err}}) {
        const int fd = ::open(path.c_str(), O_RDONLY);
        *text = read_all(fd);
        ::close(fd);
        std::filesystem::remove(path);
    }
    return r;
}

class Options : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so it needs an array it may change.
        char dir[] = "/tmp/tessel-options-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::filesystem::path dir_;
};

TEST_F(Options, WrongOnesEndWithTheUsageAndStatusTwoBeforeAnythingStarts) {
    // The reason is only a part of the expected message. "--scale" takes its value as a separate
    // word: "--scale=3" is an unknown option, while "--scale" with "9" gets as far as the range
    // check. A latitude of 91 has the right form but lies beyond the pole.
    const struct {
        std::vector<std::string> args;
        const char *reason;
    } cases[] = {
        {{"--frobnicate"}, "unknown option --frobnicate"},
        {{"--scale=3"}, "unknown option --scale=3"},
        {{"--scale", "9"}, "--scale must be 1 to 8"},
        {{"--display"}, "--display needs a value"},
        {{"--simulator=43.7,north"}, "is not lat,lon,km/h,degrees"},
        {{"--simulator=91,7,0,0"}, "is not lat,lon,km/h,degrees"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.front());
        const Outcome r = run(c.args, dir_ / "device");
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("usage: tessel"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(std::filesystem::exists(dir_ / "device")) << "nothing started";
    }
}

TEST_F(Options, HelpPrintsTheUsageAndEnds) {
    const Outcome r = run({"--help"}, dir_ / "device");
    EXPECT_EQ(r.status, 0);
    // rfind from position 0 can match only at the start, so nothing may be printed before the
    // usage.
    EXPECT_EQ(r.out.rfind("usage: tessel", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("--simulator"), std::string::npos);
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(std::filesystem::exists(dir_ / "device"));
}

} // namespace
