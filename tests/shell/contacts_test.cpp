// The Contacts add-in end to end: the Contacts host (another process) runs the add-in that the
// program registered on a contact of the device's store; the add-in hands the contact's address
// to this running program, whose address screen holds it until the user closes it, and only then
// does the host say "Success!". A contact without a street opens nothing.

#include "program.h"

#include "FindAddressesDlg.h"

#include "ce/clock.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

using shelltest::Program;

extern char **environ;

namespace {

// A run of the Contacts host on the program's device; its output goes to a file.
class Host {
public:
    Host(const std::filesystem::path &device, const std::vector<std::string> &args)
        : out_(std::filesystem::temp_directory_path() /
               ("contacts_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++) +
                ".out")) {
        std::vector<std::string> all = {CONTACTS_PATH, "--device", device.string()};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (auto &a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (posix_spawn(&pid_, CONTACTS_PATH, &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Host() {
        if (pid_ > 0 && status_ < 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        std::filesystem::remove(out_);
    }
    bool ended() {
        int status = 0;
        if (status_ < 0 && pid_ > 0 && waitpid(pid_, &status, WNOHANG) == pid_)
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
        return status_ >= 0 || pid_ < 0;
    }
    // Waits (the clock moving) for the end; its exit code, -1 when it did not end.
    int wait() {
        tessel::test::wait_until([&] { return ended(); }, std::chrono::seconds(120),
                                 [] { ce::clock::advance(10); });
        return status_;
    }
    std::string output() const {
        std::ifstream in(out_);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    static inline int counter_ = 0;
    std::filesystem::path out_;
    pid_t pid_ = -1;
    int status_ = -1;
};

class ContactsHost : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(program.wait_started()); }

    // Adds a contact through the host; its object id.
    std::string add(const std::vector<std::string> &fields) {
        std::vector<std::string> args = {"add"};
        args.insert(args.end(), fields.begin(), fields.end());
        Host h(device(), args);
        EXPECT_EQ(h.wait(), 0) << h.output();
        std::string oid = h.output();
        while (!oid.empty() && oid.back() == '\n')
            oid.pop_back();
        return oid;
    }
    std::filesystem::path device() { return program.ui.device().folder(); }

    Program program;
};

std::u16string field(HWND screen, int i) {
    WCHAR text[64] = {};
    GetWindowTextW(GetDlgItem(screen, FIND_ADDRESSES_FIRST_FIELD + i), text, 64);
    return text;
}

} // namespace

TEST_F(ContactsHost, TheAddInHandsTheAddressToTheProgramsAddressScreen) {
    const std::string oid =
        add({"FirstName=Ana", "LastName=Smith", "BusinessAddressStreet=1 Market Square",
             "BusinessAddressCity=Harrisburg", "BusinessAddressState=PA",
             "BusinessAddressPostalCode=17101", "BusinessAddressCountry=USA"});
    ASSERT_FALSE(oid.empty());
    Host run(device(), {"run", "Vantrel", oid});
    HWND screen = nullptr;
    ASSERT_TRUE(tessel::test::wait_until(
        [&] {
            screen = FindWindowW(nullptr, u"Find Address");
            return (screen && !field(screen, 0).empty()) || run.ended();
        },
        std::chrono::seconds(120), [] { ce::clock::advance(10); }))
        << run.output();
    ASSERT_NE(screen, nullptr) << run.output();
    EXPECT_EQ(field(screen, 0), u"1 Market Square");
    EXPECT_EQ(field(screen, 1), u"Harrisburg");
    EXPECT_EQ(field(screen, 2), u"PA");
    EXPECT_EQ(field(screen, 3), u"17101");
    EXPECT_EQ(field(screen, 4), u"USA");
    // The host waits while the screen is open.
    EXPECT_FALSE(run.ended());
    EXPECT_EQ(run.output().find("Success!"), std::string::npos);
    PostMessageW(screen, WM_COMMAND, IDOK, 0);
    EXPECT_EQ(run.wait(), 0) << run.output();
    EXPECT_NE(run.output().find("Vantrel: \"Success!\""), std::string::npos) << run.output();
}

TEST_F(ContactsHost, AContactWithoutAStreetOpensNothing) {
    const std::string oid = add({"FirstName=Ben", "HomeAddressCity=Harrisburg"});
    Host run(device(), {"run", "Locate in Morvex Kez", oid}); // by its menu text
    EXPECT_EQ(run.wait(), 0) << run.output();
    EXPECT_NE(run.output().find("Vantrel: \"No address found\""), std::string::npos)
        << run.output();
    EXPECT_EQ(FindWindowW(nullptr, u"Find Address"), nullptr);
}
