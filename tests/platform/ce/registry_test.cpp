// The registry of the device: keys and values kept in the device folder's `registry` file,
// volatile keys kept in memory, and the device manager's list of active devices.

#include "ce/devmgr.h"
#include "ce/registry.h"
#include "support/device/device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Runs the registry calls against a fresh device and checks each result twice where it matters:
// through the calls and in the text of the device folder's `registry` file. `create` and most
// tests put their handles into `open_`, which `TearDown` closes. Writing the file directly plays
// the part of another process, whose changes the next registry call must notice. A save replaces
// the file, so tests compare inode numbers to tell whether one took place, and they capture stderr
// around the calls that read damaged text.
class Registry : public ::testing::Test {
protected:
    // Runs even when an `ASSERT` ended the test early, and before `device_` is destroyed, so the
    // handles are closed while their device still exists.
    void TearDown() override {
        for (HKEY k : open_)
            RegCloseKey(k);
    }

    // Opens the key or makes it along with its missing parents. It checks with `EXPECT` because
    // `ASSERT` needs a function that returns nothing.
    HKEY create(const char16_t *path, DWORD options = REG_OPTION_NON_VOLATILE) {
        HKEY k = nullptr;
        EXPECT_EQ(
            RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, options, 0, nullptr, &k, nullptr),
            ERROR_SUCCESS)
            << std::string(path, path + std::char_traits<char16_t>::length(path));
        open_.push_back(k);
        return k;
    }
    // Returns the error for the test to judge, so the caller has to put a successful handle into
    // `open_` itself.
    static LONG open(const char16_t *path, HKEY *k) {
        return RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, 0, k);
    }
    // The size is in bytes and counts the terminator: "one" gives (3 + 1) * 2 = 8. A failed
    // `ASSERT` leaves this helper only, and the test goes on.
    static void set_text(HKEY k, const char16_t *name, std::u16string text) {
        ASSERT_EQ(RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(text.c_str()),
                                 DWORD((text.size() + 1) * 2)),
                  ERROR_SUCCESS);
    }
    static void set_dword(HKEY k, const char16_t *name, DWORD v) {
        ASSERT_EQ(RegSetValueExW(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&v), 4),
                  ERROR_SUCCESS);
    }
    static std::u16string text(HKEY k, const char16_t *name) {
        char16_t buf[64] = {};
        DWORD type = 0, size = sizeof buf;
        if (RegQueryValueExW(k, name, nullptr, &type, reinterpret_cast<BYTE *>(buf), &size) !=
                ERROR_SUCCESS ||
            type != REG_SZ)
            return u"<none>";
        return buf;
    }
    static std::vector<std::u16string> subkeys(HKEY k) {
        std::vector<std::u16string> out;
        char16_t name[256];
        for (DWORD i = 0;; ++i) {
            // Set again in each turn: the call takes the room in characters and gives back the
            // name's length, which would be the limit for the next name.
            DWORD n = 256;
            if (RegEnumKeyExW(k, i, name, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
                break;
            out.emplace_back(name, n);
        }
        return out;
    }
    // A missing file reads as empty text, so a search for something absent succeeds in that case
    // too.
    std::string file() const {
        std::ifstream in(device_.folder() / "registry", std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    void write_file(const std::string &text) const {
        std::ofstream(device_.folder() / "registry", std::ios::binary | std::ios::trunc) << text;
    }

    tessel::test::Device device_;
    std::vector<HKEY> open_;
};

TEST_F(Registry, ValuesKeepTheirTypesAndBytesAcrossTheFile) {
    HKEY k = create(u"\\SOFTWARE\\Morvex\\cfKez"); // a leading backslash is ignored
    set_dword(k, u"Devices", 0x2A);
    set_text(k, u"Menu", u"Locate in \"Morvex\" Kez \\ \u00e9");
    const BYTE raw[] = {1, 0, 0xFF};
    ASSERT_EQ(RegSetValueExW(k, u"Raw", 0, REG_BINARY, raw, 3), ERROR_SUCCESS);
    // Three bytes cannot be whole UTF-16 units, so quoted text could not hold them. The file must
    // fall back to `hex(1)`, where 1 is the type `REG_SZ`.
    const BYTE odd[] = {'A', 0, 'B'}; // a string without its terminator
    ASSERT_EQ(RegSetValueExW(k, u"Odd", 0, REG_SZ, odd, 3), ERROR_SUCCESS);

    const std::string stored = file();
    EXPECT_NE(stored.find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Morvex\\cfKez]\n"), std::string::npos);
    // 0x2A is written with eight lowercase digits.
    EXPECT_NE(stored.find("\"Devices\"=dword:0000002a\n"), std::string::npos);
    EXPECT_NE(stored.find("\"Raw\"=hex:01,00,ff\n"), std::string::npos);
    EXPECT_NE(stored.find("\"Odd\"=hex(1):41,00,42\n"), std::string::npos);

    // Read back as another process does: from the file alone.
    write_file(stored + "\n");
    // The added newline makes the file differ from what this process saved, so the open below
    // cannot simply rely on what is in memory.
    HKEY again = nullptr;
    ASSERT_EQ(open(u"software\\MORVEX\\cfkez", &again), ERROR_SUCCESS); // names in any case
    open_.push_back(again);
    // The quotes, the backslash and the accented letter have to come back from their escaped form,
    // under a name in another case.
    EXPECT_EQ(text(again, u"menu"), u"Locate in \"Morvex\" Kez \\ \u00e9");
    DWORD type = 0, v = 0, size = 4;
    ASSERT_EQ(
        RegQueryValueExW(again, u"Devices", nullptr, &type, reinterpret_cast<BYTE *>(&v), &size),
        ERROR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(v, 0x2Au);
    BYTE back[8] = {};
    // The query before left the size at 4; it has to tell the room in `back` again.
    size = sizeof back;
    ASSERT_EQ(RegQueryValueExW(again, u"Odd", nullptr, &type, back, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    // The size stays 3: no terminator is added and nothing is rounded to whole characters.
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(std::vector<BYTE>(back, back + 3), std::vector<BYTE>(odd, odd + 3));
}

TEST_F(Registry, SettingAValueToWhatItHoldsLeavesTheFileAlone) {
    HKEY k = create(u"SOFTWARE\\Same");
    set_dword(k, u"Status", 3);
    const fs::path path = device_.folder() / "registry";
    // The file is replaced whole at each save: a rewrite shows as a new entry of the folder.
    auto entry = [&] {
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0);
        // The inode number. Old and new file exist side by side until one replaces the other, so
        // their numbers differ. A freed number may come back later, so only the states right
        // before and after a call are compared.
        return st.st_ino;
    };
    const auto first = entry();
    set_dword(k, u"Status", 3);
    EXPECT_EQ(entry(), first);

    // Any difference is a change that the file keeps: bytes, type, the name's case.
    struct Case {
        const char *what;
        const char16_t *name;
        DWORD type;
        std::vector<BYTE> bytes;
        const char *stored;
    };
    // The cases build on each other, each changing one thing: the value goes from 3 to 4, then the
    // same bytes get another type, then the name another case. The last sets the unnamed value,
    // written as `@`, with type 0 and no bytes.
    const Case cases[] = {
        {"other bytes", u"Status", REG_DWORD, {4, 0, 0, 0}, "\"Status\"=dword:00000004"},
        {"other type", u"Status", REG_BINARY, {4, 0, 0, 0}, "\"Status\"=hex:04,00,00,00"},
        {"name in another case", u"STATUS", REG_BINARY, {4, 0, 0, 0}, "\"STATUS\"=hex:04,00,00,00"},
        {"a new empty value", u"", REG_NONE, {}, "@=hex(0):"},
    };
    for (const Case &c : cases) {
        const auto before = entry();
        // A value without bytes is passed as a null pointer with size 0, which has to be accepted.
        ASSERT_EQ(RegSetValueExW(k, c.name, 0, c.type, c.bytes.empty() ? nullptr : c.bytes.data(),
                                 static_cast<DWORD>(c.bytes.size())),
                  ERROR_SUCCESS)
            << c.what;
        EXPECT_NE(entry(), before) << c.what;
        EXPECT_NE(file().find(c.stored), std::string::npos) << c.what << "\n" << file();
    }
}

TEST_F(Registry, BuffersTooSmallAndMissingNamesAreErrors) {
    HKEY k = create(u"SOFTWARE\\Test");
    set_text(k, u"Long", u"0123456789");
    char16_t buf[4];
    DWORD type = 0, size = sizeof buf;
    EXPECT_EQ(RegQueryValueExW(k, u"Long", nullptr, &type, reinterpret_cast<BYTE *>(buf), &size),
              LONG(ERROR_MORE_DATA));
    // Ten characters and the terminator make 11 * 2 = 22 bytes, while the buffer has 8.
    EXPECT_EQ(size, 22u) << "the size needed";
    // With no buffer the call is a question about the size, so it succeeds where the short buffer
    // gave an error.
    size = 0;
    EXPECT_EQ(RegQueryValueExW(k, u"Long", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 22u);
    EXPECT_EQ(RegQueryValueExW(k, u"Absent", nullptr, &type, nullptr, &size),
              LONG(ERROR_FILE_NOT_FOUND));
    HKEY none = nullptr;
    EXPECT_EQ(open(u"SOFTWARE\\Nothing", &none), LONG(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(none, nullptr);

    create(u"SOFTWARE\\Test\\A-rather-long-name");
    char16_t name[4];
    DWORD n = 4;
    // The room here is counted in characters, not bytes. Index 0 exists but does not fit, which
    // must differ from index 1, where the list has ended; a caller's loop would otherwise stop too
    // early.
    EXPECT_EQ(RegEnumKeyExW(k, 0, name, &n, nullptr, nullptr, nullptr, nullptr),
              LONG(ERROR_MORE_DATA));
    n = 4;
    EXPECT_EQ(RegEnumKeyExW(k, 1, name, &n, nullptr, nullptr, nullptr, nullptr),
              LONG(ERROR_NO_MORE_ITEMS));
}

TEST_F(Registry, SubkeysComeInNameOrderAndDeletingTakesTheWholeTree) {
    HKEY list = create(u"Drivers\\Active");
    // Created out of order on purpose, so that the sorted list below cannot come from the order of
    // creation.
    for (const char16_t *n : {u"07", u"03", u"12", u"05"})
        create((std::u16string(u"Drivers\\Active\\") + n).c_str());
    create(u"Drivers\\Active\\03\\Deep\\Deeper");
    EXPECT_EQ(subkeys(list), (std::vector<std::u16string>{u"03", u"05", u"07", u"12"}));

    // A handle two levels below the list, held across the deletion of its parent.
    HKEY deep = nullptr;
    ASSERT_EQ(open(u"Drivers\\Active\\03\\Deep", &deep), ERROR_SUCCESS);
    open_.push_back(deep);
    // Deletes `03` although it has keys below it.
    ASSERT_EQ(RegDeleteKeyW(list, u"03"), ERROR_SUCCESS);
    EXPECT_EQ(subkeys(list), (std::vector<std::u16string>{u"05", u"07", u"12"}));
    EXPECT_EQ(RegSetValueExW(deep, u"x", 0, REG_NONE, nullptr, 0), LONG(ERROR_KEY_DELETED))
        << "a handle on a deleted key fails cleanly";
    // The search covers the whole text, so it would also find `Deep` or `Deeper` left behind under
    // the old path.
    EXPECT_EQ(file().find("03"), std::string::npos);
}

TEST_F(Registry, VolatileKeysStayInThisProcess) {
    create(u"SOFTWARE\\Lasting");
    HKEY v = create(u"Drivers\\Active\\01", REG_OPTION_VOLATILE);
    set_text(v, u"Name", u"COM7:");
    // The parents made for the volatile key stay out of the file too, or `Active` would appear in
    // a path.
    EXPECT_EQ(file().find("Active"), std::string::npos) << "never written to the file";

    // Another process changes the file; this process keeps its volatile keys over the new reading.
    write_file(file() + "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\n\"x\"=dword:00000001\n");
    HKEY other = nullptr;
    ASSERT_EQ(open(u"SOFTWARE\\Other", &other), ERROR_SUCCESS);
    open_.push_back(other);
    // The handle from before the new reading still works and still finds its value.
    EXPECT_EQ(text(v, u"Name"), u"COM7:");

    // A lasting key below a volatile one is kept in the file, the volatile one beside it is not.
    create(u"Drivers\\BuiltIn\\Serial");
    // `Drivers` came into being as the parent of a volatile key, yet the path of the lasting key
    // has to be written in full.
    const std::string stored = file();
    EXPECT_NE(stored.find("[HKEY_LOCAL_MACHINE\\Drivers\\BuiltIn\\Serial]"), std::string::npos);
    EXPECT_EQ(stored.find("Active"), std::string::npos);
}

TEST_F(Registry, DamagedLinesAreSkippedWithALogLine) {
    write_file("; comment\n"
               "\"orphan\"=dword:00000001\n"
               "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Good]\n"
               "\"a\"=dword:00000002\n"
               "\"b\"=dword:123456789\n" // nine digits
               "\"c\"=hex:0\n"
               "\"d\"=\"unterminated\n"
               "garbage\n"
               "\"e\"=\"fine\"\n"
               "[HKEY_NOWHERE\\SOFTWARE]\n"
               "\"lost\"=dword:00000003\n"
               "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Empty\\]\n"
               "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Also]\r\n"
               "@=\"default\"\r\n");
    // The file is read, and its damage logged, within the next registry call, so the capture has
    // to begin before it.
    testing::internal::CaptureStderr();
    HKEY good = nullptr;
    ASSERT_EQ(open(u"SOFTWARE\\Good", &good), ERROR_SUCCESS);
    open_.push_back(good);
    const std::string log = testing::internal::GetCapturedStderr();
    for (int line : {2, 5, 6, 7, 8, 10, 12})
        EXPECT_NE(log.find("line " + std::to_string(line) + " skipped"), std::string::npos) << line;
    EXPECT_EQ(log.find("line 11 "), std::string::npos) << "values of a skipped key go quietly";

    DWORD type = 0, v = 0, size = 4;
    EXPECT_EQ(RegQueryValueExW(good, u"a", nullptr, &type, reinterpret_cast<BYTE *>(&v), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(v, 2u);
    // A skipped value is absent; it does not turn up as zero or as empty text.
    for (const char16_t *bad : {u"b", u"c", u"d"})
        EXPECT_EQ(RegQueryValueExW(good, bad, nullptr, &type, nullptr, &size),
                  LONG(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(text(good, u"e"), u"fine");
    HKEY also = nullptr;
    ASSERT_EQ(open(u"SOFTWARE\\Also", &also), ERROR_SUCCESS);
    open_.push_back(also);
    // No name means the unnamed value, the `@` line. The carriage returns at the ends of these two
    // lines must not become part of the key or the text.
    EXPECT_EQ(text(also, nullptr), u"default");
}

// A batch's changes, from any thread of the process, reach the file in one rewrite at its end; a
// process ended inside a batch leaves the file as it was, for its next start to make them again.
TEST_F(Registry, ABatchWritesItsChangesOnceAtItsEnd) {
    HKEY k = create(u"SOFTWARE\\Batch");
    set_dword(k, u"Before", 1);
    const fs::path path = device_.folder() / "registry";
    auto entry = [&] {
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0);
        return st.st_ino;
    };
    const std::string before = file();
    const auto first = entry();

    // The child gets copies of the handle `k` and of the registry's state in memory, so it can go
    // on using both.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ce::RegistryBatch batch;
        // Plain calls and not the helpers: a failed check in the child would be counted in its own
        // copy of the test only.
        HKEY c = nullptr;
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Batch\\Child", 0, nullptr, 0, 0, nullptr,
                        &c, nullptr);
        const DWORD v = 2;
        RegSetValueExW(k, u"Child", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&v), 4);
        // `_exit` runs no destructors, so the batch never comes to its end and nothing is written.
        _exit(0); // ended before the batch's end, as by a kill
    }
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // Without this, a child that crashed before its changes would also leave the file alone and
    // the next checks would prove nothing.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(entry(), first);
    EXPECT_EQ(file(), before);

    {
        ce::RegistryBatch batch;
        HKEY sub = create(u"SOFTWARE\\Batch\\Sub");
        set_text(sub, u"Menu", u"one");
        set_dword(k, u"Before", 3);
        // Another thread of the process changes along without waiting for the batch.
        std::thread other([&] { set_dword(k, u"Other", 4); });
        // If the batch kept other threads out until its end, this join would never return.
        other.join();
        {
            ce::RegistryBatch inner; // batches nest: the outermost one writes
            set_dword(sub, u"Inner", 5);
        }
        // Checked after the inner batch has ended, so it also shows that an inner end writes
        // nothing.
        EXPECT_EQ(entry(), first) << "written before the batch's end";
        EXPECT_EQ(file(), before);
        // The value is not in the file yet, so it can come from memory only.
        EXPECT_EQ(text(sub, u"Menu"), u"one") << "the process reads its own changes";
    }
    // The outer batch ended at the brace above, and that is when the file was replaced.
    EXPECT_NE(entry(), first);
    const std::string after = file();
    for (const char *line : {"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Batch\\Sub]\n", "\"Menu\"=\"one\"\n",
                             "\"Before\"=dword:00000003\n", "\"Other\"=dword:00000004\n",
                             "\"Inner\"=dword:00000005\n"})
        EXPECT_NE(after.find(line), std::string::npos) << line << "\n" << after;
    // The child's changes were in its own memory alone, so this process cannot write them either.
    EXPECT_EQ(after.find("Child"), std::string::npos) << after;

    // Out of a batch each change is written at once again.
    const auto batched = entry();
    set_dword(k, u"After", 6);
    EXPECT_NE(entry(), batched);
}

TEST_F(Registry, ATextKeptInMemoryStandsForTheFile) {
    std::string kept_text = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kept]\n"
                            "\"a\"=\"first\"\n"
                            "garbage\n";
    // Ties the switch to a scope: the registry points at a local string and must let go of it even
    // when the test stops early.
    struct KeptIn {
        explicit KeptIn(std::string *t) { ce::registry_keep_in(t); }
        ~KeptIn() { ce::registry_keep_in(nullptr); }
    };
    // An `optional` lets the test end this midway with `reset()`. It is built in place because a
    // temporary's destructor would turn the registry back to the file at once. `kept_text` is
    // declared first and so outlives it.
    std::optional<KeptIn> in_memory(std::in_place, &kept_text);
    testing::internal::CaptureStderr();
    HKEY kept = nullptr;
    ASSERT_EQ(open(u"SOFTWARE\\Kept", &kept), ERROR_SUCCESS);
    open_.push_back(kept);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("line 3 skipped"), std::string::npos);
    EXPECT_EQ(text(kept, u"a"), u"first");

    // A change is written into the text as it would be into the file (the unreadable line goes),
    // and a new text is read again at the next call.
    set_dword(kept, u"b", 7);
    EXPECT_NE(kept_text.find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kept]\n"
                             "\"a\"=\"first\"\n"
                             "\"b\"=dword:00000007\n"),
              std::string::npos)
        << kept_text;
    EXPECT_EQ(kept_text.find("garbage"), std::string::npos);
    // The string is changed directly, without telling the registry, and the handle opened earlier
    // has to give the new value.
    kept_text = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kept]\n\"a\"=\"second\"\n";
    EXPECT_EQ(text(kept, u"a"), u"second");
    in_memory.reset();

    // Not even the dropped `garbage` line left a copy in the folder, and no lock file was made:
    // while the text is in memory the folder is not touched.
    EXPECT_FALSE(fs::exists(device_.folder() / "registry"));
    EXPECT_FALSE(fs::exists(device_.folder() / "registry.bad"));
    EXPECT_FALSE(fs::exists(device_.folder() / "run" / "registry.lock"));
    HKEY gone = nullptr;
    // There is no file, so the key known from the text must be gone from memory as well.
    EXPECT_EQ(open(u"SOFTWARE\\Kept", &gone), LONG(ERROR_FILE_NOT_FOUND)) << "the file again";
}

TEST_F(Registry, AFileThatCannotBeReadIsNeverRewritten) {
    const fs::path path = device_.folder() / "registry";
    // `spoil` makes the file unreadable and `mend` undoes exactly that, so its content can be
    // compared afterwards.
    struct Case {
        const char *what;
        std::function<void()> spoil, mend;
    } cases[] = {
        {"a folder in its place",
         [&] {
             fs::rename(path, device_.folder() / "held");
             fs::create_directory(path);
         },
         [&] {
             fs::remove(path);
             fs::rename(device_.folder() / "held", path);
         }},
        {"no permission", [&] { fs::permissions(path, fs::perms::none); },
         [&] { fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write); }},
    };
    for (const Case &c : cases) {
        if (std::string(c.what) == "no permission" && ::geteuid() == 0)
            continue; // the superuser reads it all the same
        // Clears what the case before left, so that each starts from the same single key.
        fs::remove_all(path);
        write_file("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\n\"kept\"=dword:00000007\n");
        c.spoil();
        testing::internal::CaptureStderr();
        HKEY k = nullptr;
        // The change has to fail and not begin with an empty registry, since saving that would
        // lose the other keys.
        EXPECT_NE(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Mine", 0, nullptr, 0, 0, nullptr,
                                  &k, nullptr),
                  ERROR_SUCCESS)
            << c.what;
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("cannot be read; the change is not made"), std::string::npos) << log;
        c.mend();
        // Byte for byte as before: the refused change left no trace.
        EXPECT_EQ(file(), "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\n\"kept\"=dword:00000007\n")
            << c.what;
        // Once it can be read again, a change keeps what the file held.
        HKEY mine = create(u"SOFTWARE\\Mine");
        set_dword(mine, u"v", 1);
        HKEY other = nullptr;
        ASSERT_EQ(open(u"SOFTWARE\\Other", &other), ERROR_SUCCESS) << c.what;
        open_.push_back(other);
        // A copy is kept aside only when lines are dropped, and here each line could be read.
        EXPECT_FALSE(fs::exists(device_.folder() / "registry.bad")) << c.what;
    }
}

TEST_F(Registry, LinesThatCannotBeReadAreKeptAsideBeforeTheFirstRewrite) {
    // The third line cannot be read as a key, so the value below it has no place to go and a
    // rewrite would lose both.
    const std::string damaged = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Good]\n"
                                "\"a\"=dword:00000002\n"
                                "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Torn\n" // no closing bracket
                                "\"b\"=dword:00000003\n";
    write_file(damaged);
    testing::internal::CaptureStderr();
    // The first change after damage was read: the old text must be put aside before the new file
    // takes its place.
    set_dword(create(u"SOFTWARE\\Good"), u"c", 4);
    // Ends the capture and drops the text, which keeps the expected log lines out of the test's
    // output.
    testing::internal::GetCapturedStderr();
    const fs::path bad = device_.folder() / "registry.bad";
    std::ifstream in(bad, std::ios::binary);
    std::stringstream kept;
    kept << in.rdbuf();
    // The whole old file is kept, not just the lines that were dropped.
    EXPECT_EQ(kept.str(), damaged);
    EXPECT_NE(file().find("\"c\"=dword:00000004"), std::string::npos) << file();

    // The rewritten file has nothing left to drop: later changes keep nothing aside.
    fs::remove(bad);
    // Were the damage still remembered, this change would create the copy again.
    set_dword(create(u"SOFTWARE\\Good"), u"d", 5);
    EXPECT_FALSE(fs::exists(bad));
}

TEST_F(Registry, ActiveDevicesAreListedWhileTheyAreUp) {
    // The entries of devices that other tests of this process left up.
    HKEY list = create(u"Drivers\\Active", REG_OPTION_VOLATILE);
    const std::vector<std::u16string> before = subkeys(list);
    // Lists only the entries made since `before` was taken, so that devices left by other tests do
    // not count.
    auto entries = [&] {
        std::vector<std::u16string> out;
        for (const auto &n : subkeys(list))
            if (std::find(before.begin(), before.end(), n) == before.end())
                out.push_back(n);
        return out;
    };
    auto entry = [&](const std::u16string &n) {
        HKEY k = nullptr;
        EXPECT_EQ(RegOpenKeyExW(list, n.c_str(), 0, 0, &k), ERROR_SUCCESS);
        open_.push_back(k);
        return k;
    };

    ce::StreamDriver driver; // a device that needs no entry point for this
    HANDLE a = ce::register_device(u"COM", 3, driver, 1, {u"Drivers\\BuiltIn\\Serial", u""});
    HANDLE b = ce::register_device(u"GPS", 1, driver, 2, {u"", u"ACME_GPS_01"});
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    const auto two = entries();
    ASSERT_EQ(two.size(), 2u);
    // Entries are listed by name and numbers are given out upwards, so the device registered first
    // is the first entry.
    HKEY first = entry(two[0]), second = entry(two[1]);
    // The name is put together from prefix, index and a colon: `COM` and 3 give `COM3:`.
    EXPECT_EQ(text(first, u"Name"), u"COM3:");
    EXPECT_EQ(text(first, u"Key"), u"Drivers\\BuiltIn\\Serial");
    EXPECT_EQ(text(first, u"PnpId"), u"<none>");
    EXPECT_EQ(text(second, u"Name"), u"GPS1:");
    EXPECT_EQ(text(second, u"PnpId"), u"ACME_GPS_01");
    EXPECT_EQ(file().find("Active"), std::string::npos);

    ASSERT_TRUE(DeregisterDevice(a));
    // Only the entry of the device that went is removed; the other keeps its number and does not
    // move up.
    EXPECT_EQ(entries(), std::vector<std::u16string>{two[1]});
    HANDLE c = ce::register_device(u"COM", 5, driver, 3);
    // The new device gets the entry name that `a` had, so the sorted list equals the old one
    // though the device behind its first entry is another.
    EXPECT_EQ(entries(), two) << "the free number is taken again";
    // Both go before the test ends, so they add nothing to what later tests of this process find.
    DeregisterDevice(b);
    DeregisterDevice(c);
    EXPECT_TRUE(entries().empty());
}

} // namespace
