// The maps the program carries: a device folder made new gets them in "\Morvex\" of its store,
// byte for byte as the build compiled them, and the voice clips of the source tree; a first start
// cut off half-way is completed by the next; any other folder that exists is never written to.

#include "ce/device.h"
#include "host/builtin_maps.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string as_text(std::span<const std::uint8_t> b) {
    return std::string(b.begin(), b.end());
}

class BuiltinMaps : public ::testing::Test {
protected:
    void SetUp() override {
        std::string t = (fs::temp_directory_path() / "tessel-maps-XXXXXX").string();
        ASSERT_NE(::mkdtemp(t.data()), nullptr);
        root_ = t;
    }
    void TearDown() override {
        ce::device::close();
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    fs::path root_;
};

TEST_F(BuiltinMaps, AreTheMapsTheBuildCompiled) {
    const fs::path maps = TESSEL_MAPS_DIR;
    EXPECT_EQ(as_text(host::builtin_base_map()), slurp(maps / "ZORMBMAP.IMG"));
    EXPECT_EQ(as_text(host::builtin_detail_map()), slurp(maps / "ZORMSUPP.IMG"));
    EXPECT_NE(as_text(host::builtin_detail_map()).find("OpenStreetMap contributors"),
              std::string::npos);
}

TEST_F(BuiltinMaps, ANewDeviceGetsThemInItsStore) {
    const fs::path dir = root_ / "device";
    std::string error;
    ASSERT_TRUE(host::open_device_with_maps(dir, &error)) << error;
    EXPECT_EQ(ce::device::root(), dir);
    EXPECT_EQ(slurp(dir / "store" / "Morvex" / "ZORMBMAP.IMG"), as_text(host::builtin_base_map()));
    EXPECT_EQ(slurp(dir / "store" / "Morvex" / "ZORMSUPP.IMG"),
              as_text(host::builtin_detail_map()));
    // Nothing else was left behind.
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(dir / "store" / "Morvex"))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"ZORMBMAP.IMG", "ZORMSUPP.IMG"}));
    // Also when named with a closing separator, as an environment variable may give it.
    ce::device::close();
    ASSERT_TRUE(host::open_device_with_maps(root_ / "other/", &error)) << error;
    EXPECT_TRUE(slurp(root_ / "other" / "store" / "Morvex" / "ZORMSUPP.IMG") ==
                as_text(host::builtin_detail_map()));
}

TEST_F(BuiltinMaps, AnExistingDeviceIsNeverWrittenTo) {
    const fs::path dir = root_ / "device";
    // A device whose user replaced the detailed map and removed the base map.
    fs::create_directories(dir / "store" / "Morvex");
    std::ofstream(dir / "store" / "Morvex" / "ZORMSUPP.IMG") << "the user's own map";
    ASSERT_TRUE(host::open_device_with_maps(dir));
    EXPECT_EQ(slurp(dir / "store" / "Morvex" / "ZORMSUPP.IMG"), "the user's own map");
    EXPECT_FALSE(fs::exists(dir / "store" / "Morvex" / "ZORMBMAP.IMG"));
    // Even an empty folder is the user's.
    ce::device::close();
    const fs::path empty = root_ / "empty";
    fs::create_directories(empty);
    ASSERT_TRUE(host::open_device_with_maps(empty));
    EXPECT_FALSE(fs::exists(empty / "store" / "Morvex" / "ZORMSUPP.IMG"));
}

// Every file of the source tree's voice folders, as "<voice>/<clip>", and their bytes.
std::vector<std::pair<std::string, std::string>> clips_under(const fs::path &voices) {
    std::vector<std::pair<std::string, std::string>> out;
    if (!fs::is_directory(voices))
        return out;
    for (const auto &voice : fs::directory_iterator(voices))
        if (voice.is_directory())
            for (const auto &clip : fs::directory_iterator(voice.path()))
                if (clip.is_regular_file())
                    out.emplace_back((voice.path().filename() / clip.path().filename()).string(),
                                     slurp(clip.path()));
    std::sort(out.begin(), out.end());
    return out;
}

// The files under `dir`'s store, the one being written included.
std::size_t files_in_store(const fs::path &dir) {
    std::error_code ec;
    std::size_t n = 0;
    for (fs::recursive_directory_iterator it(dir / "store", ec), end; !ec && it != end;
         it.increment(ec))
        if (it->is_regular_file(ec))
            ++n;
    return n;
}

// Whether this machine lets a process trace its own child (some containers forbid it).
bool children_can_be_traced() {
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0)
        std::_Exit(::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) == 0 ? 0 : 1);
    int status = 0;
    return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Starts a device on `dir` in a child process and kills it the moment the install has written
// `cut` files and made the next: the child runs one system call at a time under ptrace, and the
// store is looked at after each. Whether the child was killed there.
bool start_killed_at(const fs::path &dir, std::size_t cut) {
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0) {
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
            std::_Exit(2);
        ::raise(SIGSTOP);
        host::open_device_with_maps(dir);
        std::_Exit(3); // the install ended before its cut
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFSTOPPED(status))
        return false;
    ::ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
    int pass = 0; // a signal for the child to have
    for (;;) {
        if (::ptrace(PTRACE_SYSCALL, child, nullptr, pass) != 0)
            break;
        if (::waitpid(child, &status, 0) != child || !WIFSTOPPED(status))
            break;
        pass = WSTOPSIG(status) == (SIGTRAP | 0x80) ? 0 : WSTOPSIG(status);
        if (files_in_store(dir) > cut) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        }
    }
    ADD_FAILURE() << "the child ended before its cut: status " << status;
    return false;
}

// A first start is killed in the middle of its install: after the base map, after both maps and
// among the clips (the next file made but not written); the next start writes what is missing,
// and the device then holds exactly what a start that was never cut off writes. Once the install
// is done, a start writes nothing.
TEST_F(BuiltinMaps, AFirstStartCutOffIsCompletedByTheNext) {
    if (!children_can_be_traced())
        GTEST_SKIP() << "this machine does not let a process trace its child";
    const auto source = clips_under(TESSEL_VOICE_DIR);
    ASSERT_GT(source.size(), 100u);
    for (const std::size_t cut : {std::size_t{1}, std::size_t{2}, std::size_t{60}}) {
        SCOPED_TRACE("cut after " + std::to_string(cut) + " files");
        const fs::path dir = root_ / ("device" + std::to_string(cut));
        ASSERT_TRUE(start_killed_at(dir, cut));
        const auto cut_short = clips_under(dir / "store" / "Morvex Kez" / "Voice");
        EXPECT_LT(cut_short.size(), source.size());

        std::string error;
        ASSERT_TRUE(host::open_device_with_maps(dir, &error)) << error;
        EXPECT_TRUE(slurp(dir / "store" / "Morvex" / "ZORMBMAP.IMG") ==
                    as_text(host::builtin_base_map()));
        EXPECT_TRUE(slurp(dir / "store" / "Morvex" / "ZORMSUPP.IMG") ==
                    as_text(host::builtin_detail_map()));
        EXPECT_TRUE(clips_under(dir / "store" / "Morvex Kez" / "Voice") == source);
        ce::device::close();

        // Done: the mark of an unfinished install goes (the flush runs on), and a later start
        // leaves the user's changes alone.
        ASSERT_TRUE(tessel::test::wait_until([&] { return !fs::exists(dir / "installing"); }));
        fs::remove(dir / "store" / "Morvex" / "ZORMBMAP.IMG");
        ASSERT_TRUE(host::open_device_with_maps(dir));
        EXPECT_FALSE(fs::exists(dir / "store" / "Morvex" / "ZORMBMAP.IMG"));
        ce::device::close();
    }
}

TEST_F(BuiltinMaps, AFolderThatCannotBeMadeIsRefused) {
    std::ofstream(root_ / "a-file") << "x";
    std::string error;
    EXPECT_FALSE(host::open_device_with_maps(root_ / "a-file" / "device", &error));
    EXPECT_NE(error.find("a-file"), std::string::npos);
}

} // namespace
