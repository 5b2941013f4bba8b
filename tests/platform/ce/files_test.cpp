/*
 * Checks the file, folder, find, storage-card and file-mapping calls of the device platform. Most
 * cases use a fixture that holds a `Device`: they put host files in place, through it or directly
 * with std::filesystem, make the calls under test, and compare the results with what the API or
 * the host folder then shows. The last error is one shared value, so a test reads it right after
 * the call it belongs to, before another call can replace it. Small helpers open, read, write and
 * list, and a closing handle class decides when an open ends, which is what many of the sharing
 * checks turn on. Two cases fork a second process, and two point the platform at another device
 * folder and afterwards reopen the fixture's folder or close the device.
 */
#include "ce/device.h"
#include "ce/files.h"
#include "ce/kernel.h"
#include "ce/time.h"
#include "support/device/device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

// The cross-process case needs a second process of the device.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using tessel::test::Device;

constexpr DWORD kRead = GENERIC_READ;
constexpr DWORD kWrite = GENERIC_WRITE;
constexpr DWORD kBoth = GENERIC_READ | GENERIC_WRITE;
constexpr DWORD kShareRW = FILE_SHARE_READ | FILE_SHARE_WRITE;

// A path for a failure message (its non-ASCII characters as '?').
std::string trace(std::u16string_view s) {
    std::string out;
    // Works on single UTF-16 units, so a character stored as a surrogate pair comes out as two
    // question marks.
    for (char16_t c : s)
        out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
}

// A handle that closes itself.
class Handle {
public:
    // Takes ownership of the handle. The default is the invalid value, which close() passes over,
    // so an empty object may be destroyed or assigned to.
    explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
    // The source is emptied, so the handle is closed once, by the new owner.
    Handle(Handle &&o) noexcept : h_(o.h_) { o.h_ = INVALID_HANDLE_VALUE; }
    // The two objects trade handles: what this one held before is closed when the source is
    // destroyed, which for a temporary is the end of the statement.
    Handle &operator=(Handle &&o) noexcept {
        std::swap(h_, o.h_);
        return *this;
    }
    ~Handle() { close(); }
    // May be called more than once: the handle is forgotten after the first call, so the
    // destructor does not close it again after an explicit close.
    void close() {
        if (valid())
            CloseHandle(h_);
        h_ = INVALID_HANDLE_VALUE;
    }
    // Both failure values count as no handle: CreateFileW fails with INVALID_HANDLE_VALUE,
    // CreateFileMappingW with null.
    bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
    HANDLE get() const { return h_; }

private:
    HANDLE h_;
};

// A result that is not kept is closed at the end of its statement, so `open(...).valid()` only
// tests whether the open works. When the open fails there is nothing to close, so the destructor
// makes no call and GetLastError still tells why.
Handle open(std::u16string_view path, DWORD access, DWORD share, DWORD creation = OPEN_EXISTING,
            DWORD flags = 0) {
    // The view need not end in a zero, so it is copied into a string first; that temporary lives
    // until CreateFileW has returned.
    return Handle(CreateFileW(std::u16string(path).c_str(), access, share, nullptr, creation, flags,
                              nullptr));
}

// Reads the file from its start wherever the position was, and leaves the position behind the
// bytes read. The handle must be open for reading. Only the low half of the size is asked for, so
// this is for files below 4 GB.
std::string read_all(HANDLE h) {
    std::string out(GetFileSize(h, nullptr), '\0');
    DWORD got = 0;
    SetFilePointer(h, 0, nullptr, FILE_BEGIN);
    EXPECT_TRUE(ReadFile(h, out.data(), static_cast<DWORD>(out.size()), &got, nullptr));
    // A read that brings fewer bytes than the size promised shortens the result instead of leaving
    // zero bytes at its end.
    out.resize(got);
    return out;
}

// Writes at the current position. A write that succeeds but stores fewer bytes than given counts
// as a failure too.
bool write(HANDLE h, std::string_view bytes) {
    DWORD put = 0;
    return WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr) &&
           put == bytes.size();
}

// Lists the names a pattern matches, in the order the search gives them, which the callers compare
// as well. No match gives an empty list. Attributes are appended to `attrs` at the same index as
// their name; the vector is not cleared first.
std::vector<std::u16string> find_all(std::u16string_view pattern,
                                     std::vector<DWORD> *attrs = nullptr) {
    std::vector<std::u16string> names;
    WIN32_FIND_DATAW d;
    HANDLE f = FindFirstFileW(std::u16string(pattern).c_str(), &d);
    if (f == INVALID_HANDLE_VALUE)
        return names;
    // FindFirstFileW has already filled in the first entry, so it is taken before the next one is
    // asked for.
    do {
        names.emplace_back(d.cFileName);
        if (attrs)
            attrs->push_back(d.dwFileAttributes);
    } while (FindNextFileW(f, &d));
    // Tells a search that ran to its end from one that broke off. It is checked before FindClose,
    // which could change the last error.
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    EXPECT_TRUE(FindClose(f));
    return names;
}

// Like find_all, but for the cards. Having no card at all is reported by the first call as
// ERROR_NO_MORE_FILES, not as a file that was not found.
std::vector<std::u16string> flash_cards() {
    std::vector<std::u16string> names;
    WIN32_FIND_DATAW d;
    HANDLE f = FindFirstFlashCard(&d);
    if (f == INVALID_HANDLE_VALUE) {
        EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
        return names;
    }
    do {
        // A card looks like a folder that may go away: the temporary attribute sets it apart from
        // a plain folder of the store.
        EXPECT_EQ(d.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_TEMPORARY);
        names.emplace_back(d.cFileName);
    } while (FindNextFlashCard(f, &d));
    EXPECT_TRUE(FindClose(f));
    return names;
}

class Files : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so every test gets a `Device` of its
    // own.
    Device dev;
};

// ---------------------------------------------------------------------------------------------
// Share modes

struct ShareCase {
    // Becomes the last part of the test's name, where GoogleTest takes only letters, digits and
    // underscores.
    const char *name;
    DWORD first_access, first_share;
    DWORD second_access, second_share;
    // Whether the second open succeeds while the first is still held.
    bool second_opens;
};

class ShareModes : public Files, public ::testing::WithParamInterface<ShareCase> {};

// Two opens can live together only if each one's access is allowed by the other's share mode. The
// first handle is held in a variable so that it is still open when the second open is tried.
TEST_P(ShareModes, SecondOpenFollowsBothShareModes) {
    const ShareCase &c = GetParam();
    dev.write_file(u"\\Morvex\\share.dat", "data");
    Handle first = open(u"\\Morvex\\share.dat", c.first_access, c.first_share);
    ASSERT_TRUE(first.valid());
    Handle second = open(u"\\Morvex\\share.dat", c.second_access, c.second_share);
    EXPECT_EQ(second.valid(), c.second_opens);
    if (!c.second_opens) {
        EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
        // After a refusal `second` holds nothing, so closing `first` leaves the file without any
        // open, and the same request must now succeed.
        first.close();
        EXPECT_TRUE(open(u"\\Morvex\\share.dat", c.second_access, c.second_share).valid())
            << "the conflict ends with the first open";
    }
}

// The check runs both ways. In ReaderDenyingWritingAfterWriter the first open shares reading,
// which would admit the reader, but the reader shares only reading while a writer is already
// there, so it is refused; the row above it differs just in that the reader also shares writing,
// and it opens. An open with access 0 takes no part: it goes together with share mode 0 on either
// side.
INSTANTIATE_TEST_SUITE_P(
    Table, ShareModes,
    ::testing::Values(ShareCase{"ReadersSharingReading", kRead, FILE_SHARE_READ, kRead,
                                FILE_SHARE_READ, true},
                      ShareCase{"WriterAfterReaderThatDeniesWriting", kRead, FILE_SHARE_READ,
                                kWrite, kShareRW, false},
                      ShareCase{"ReaderAfterExclusiveReader", kRead, 0, kRead, kShareRW, false},
                      ShareCase{"ReaderSharingAllAfterWriterSharingReading", kWrite,
                                FILE_SHARE_READ, kRead, kShareRW, true},
                      ShareCase{"ReaderDenyingWritingAfterWriter", kWrite, FILE_SHARE_READ, kRead,
                                FILE_SHARE_READ, false},
                      ShareCase{"WriterDenyingReadingAfterReader", kRead, kShareRW, kWrite,
                                FILE_SHARE_WRITE, false},
                      ShareCase{"WritersSharingWriting", kWrite, FILE_SHARE_WRITE, kWrite,
                                FILE_SHARE_WRITE, true},
                      ShareCase{"BothSharingAll", kBoth, kShareRW, kBoth, kShareRW, true},
                      ShareCase{"NoAccessMeetsNoShareMode", 0, 0, kBoth, 0, true},
                      ShareCase{"ExclusiveThenNoAccess", kBoth, 0, 0, 0, true}),
    [](const auto &info) { return std::string(info.param.name); });

// The order of the steps matters. The parent opens first, the child tries its own opens and
// reports two error codes through one pipe, the parent then checks what the child's open forbids,
// and a byte through the other pipe lets the child finish.
TEST_F(Files, ShareModeHoldsAcrossProcesses) {
    dev.write_file(u"\\Morvex\\shared.bin", "abc");
    const std::u16string path = u"\\Morvex\\shared.bin";
    int to_child[2], to_parent[2];
    ASSERT_EQ(pipe(to_child), 0);
    ASSERT_EQ(pipe(to_parent), 0);

    Handle mine = open(path, kRead, FILE_SHARE_READ); // readers welcome, no writers
    ASSERT_TRUE(mine.valid());
    // The other process: a program of its own (a forked copy of a process with running threads
    // may find a lock held forever) on the same device folder, with the two pipe ends.
    // Everything it needs is prepared before the fork: after it, only exec.
    const std::string dir = dev.folder().string();
    // The pipe ends travel as decimal text on the command line. Descriptors made by pipe() stay
    // open across exec, so the numbers still mean the same pipes in the new program.
    const std::string out = std::to_string(to_parent[1]);
    const std::string in = std::to_string(to_child[0]);
    const char *argv[] = {CE_PEER_PATH, "share", dir.c_str(), out.c_str(), in.c_str(), nullptr};
    const char *envp[] = {"ASAN_OPTIONS=detect_leaks=0", nullptr};
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        execve(CE_PEER_PATH, const_cast<char *const *>(argv), const_cast<char *const *>(envp));
        // Reached only if exec failed. _exit ends the copy at once, without running the test
        // program's exit handlers or returning into GoogleTest.
        _exit(127);
    }
    // Both start as nonzero, so the zero expected in the second one has to come from the child.
    DWORD report[2] = {1, 1};
    // Blocks until the child has written its report, so its two attempts were made while `mine`
    // was still open.
    ASSERT_EQ(::read(to_parent[0], report, sizeof report), static_cast<ssize_t>(sizeof report));
    EXPECT_EQ(report[0], ERROR_SHARING_VIOLATION) << "the child may not write while we read";
    EXPECT_EQ(report[1], 0u) << "but may read along";

    // The child's read open denies writing: no writer here either, and no deletion.
    mine.close();
    // With the parent's own handle gone, only the child's open is left to cause the refusals here.
    // This open shares everything, so it is the child's share mode that turns it away.
    EXPECT_FALSE(open(path, kWrite, kShareRW).valid());
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_FALSE(DeleteFileW(path.c_str()));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);

    ASSERT_EQ(::write(to_child[1], "x", 1), 1);
    int status = -1;
    // Waiting until the process has ended comes before the last check: only then must its open be
    // gone.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (int fd : {to_child[0], to_child[1], to_parent[0], to_parent[1]})
        ::close(fd);
    // The child's end released its open.
    EXPECT_TRUE(open(path, kWrite, 0).valid());
}

TEST_F(Files, OpenFileCannotBeDeletedOrMoved) {
    dev.write_file(u"\\Morvex\\busy.txt", "x");
    // Shares both reading and writing, and still the file can be neither deleted nor moved: being
    // open at all is enough to refuse that.
    Handle h = open(u"\\Morvex\\busy.txt", kRead, kShareRW);
    ASSERT_TRUE(h.valid());
    EXPECT_FALSE(DeleteFileW(u"\\Morvex\\busy.txt"));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_FALSE(MoveFileW(u"\\Morvex\\busy.txt", u"\\Morvex\\moved.txt"));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    h.close();
    EXPECT_TRUE(DeleteFileW(u"\\Morvex\\busy.txt"));
    // Looks at the host as well, so a deletion that only hides the file from the API would be
    // noticed.
    EXPECT_FALSE(fs::exists(dev.host_path(u"\\Morvex\\busy.txt")));
}

// ---------------------------------------------------------------------------------------------
// Names and paths

TEST_F(Files, NamesMatchInAnyCaseAndNewNamesKeepTheirs) {
    dev.write_file(u"\\Morvex\\ErrLog.txt", "log");
    dev.write_file(u"\\Straße\\Élan Š.txt", "cp1252 letters");

    Handle h = open(u"\\MORVEX\\errlog.TXT", kRead, 0);
    ASSERT_TRUE(h.valid());
    EXPECT_EQ(read_all(h.get()), "log");
    Handle h2 = open(u"straSSe\\élan š.TXT", kRead, 0); // ß has no capital: it stays ß
    EXPECT_FALSE(h2.valid());
    Handle h3 = open(u"STRAßE\\élan š.TXT", kRead, 0); // relative paths count from the root
    ASSERT_TRUE(h3.valid());
    EXPECT_EQ(read_all(h3.get()), "cp1252 letters");

    Handle created = open(u"\\morvex\\NewFile.Txt", kWrite, 0, CREATE_NEW);
    ASSERT_TRUE(created.valid());
    // The existing folder is found in any case and keeps its spelling, while the new file takes
    // the spelling of the call: `\morvex\NewFile.Txt` lands in `Morvex/NewFile.Txt`.
    EXPECT_TRUE(fs::exists(dev.folder() / "store" / "Morvex" / "NewFile.Txt"));
    // Creating a name that exists in another case opens the existing file.
    Handle again = open(u"\\MORVEX\\NEWFILE.TXT", kWrite, kShareRW, CREATE_NEW);
    EXPECT_FALSE(again.valid());
    // `created` is still open with share mode 0 here, yet the error is that the file exists, not a
    // sharing violation.
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
}

// A name not found as written is looked up in a kept listing of its folder: every change made
// on the host since the last look-up, however soon after it, shows at the next one.
struct HostChange {
    const char *name;
    // A plain function pointer, so the lambdas in the table can capture nothing; the host path of
    // the folder to change is handed to them.
    void (*change)(const fs::path &morvex);
    const char16_t *path;
    const char *contents; // null: not found
};

// Creates the file or replaces its contents; the folder must exist. The stream is a temporary that
// closes at the end of the statement, so the bytes have reached the host file when this returns.
void put(const fs::path &file, const char *text) {
    std::ofstream(file, std::ios::binary) << text;
}

// A folder of a path counts by what it leads to: a host link to a folder is a folder (also a
// card's), a file or a link to a file named as a folder leaves the path without its folder.
TEST_F(Files, FoldersOfAPathCountByWhatTheyLeadTo) {
    // The targets are built directly on the host, since the links are host links that a device
    // path then passes through.
    const fs::path store = dev.folder() / "store";
    fs::create_directories(store / "Real");
    put(store / "Real" / "in.txt", "inside");
    put(store / "Plain", "a file");
    fs::create_directory_symlink(store / "Real", store / "Linked");
    fs::create_symlink(store / "Plain", store / "FileLink");
    // A link in `cards` stands for a card: its name is reached from the root of the device, not
    // below the store.
    fs::create_directory_symlink(store / "Real", dev.folder() / "cards" / "LinkCard");
    struct Case {
        const char16_t *path;
        const char *contents; // null: not opened, for want of its folder
    };
    // In the two null rows the first name exists but does not lead to a folder. The error must
    // then be that the path is missing, not that the file is.
    const Case cases[] = {
        {u"\\Real\\in.txt", "inside"},   {u"\\Linked\\in.txt", "inside"},
        {u"\\LINKED\\in.txt", "inside"}, {u"\\LinkCard\\in.txt", "inside"},
        {u"\\Plain\\in.txt", nullptr},   {u"\\FileLink\\in.txt", nullptr},
    };
    for (const Case &c : cases) {
        // The index of the row; it works because `c` is a reference into the array and not a copy.
        SCOPED_TRACE(&c - cases);
        Handle h = open(c.path, kRead, 0);
        if (c.contents) {
            ASSERT_TRUE(h.valid());
            EXPECT_EQ(read_all(h.get()), c.contents);
        } else {
            EXPECT_FALSE(h.valid());
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
        }
    }
}

TEST_F(Files, LookupsSeeEveryHostChangeOfTheFolder) {
    // Every path is in lower case while the host names are not, so none is found as written and
    // the listing has to be used. In TwinThatSortsFirst, "OLD.TXT" and "Old.TXT" first differ at
    // 'L' (0x4C) against 'l' (0x6C), so the new file comes first and "twin" is read instead of
    // "old".
    const HostChange cases[] = {
        {"Created", [](const fs::path &m) { put(m / "New.TXT", "new"); }, u"\\morvex\\new.txt",
         "new"},
        {"Removed", [](const fs::path &m) { fs::remove(m / "Old.TXT"); }, u"\\morvex\\old.txt",
         nullptr},
        {"RenamedIn", [](const fs::path &m) { fs::rename(m / "Old.TXT", m / "Moved.TXT"); },
         u"\\morvex\\moved.txt", "old"},
        {"RenamedOut",
         [](const fs::path &m) { fs::rename(m / "Old.TXT", m.parent_path() / "Old.TXT"); },
         u"\\morvex\\old.txt", nullptr},
        // Two names that differ only in case: the one that sorts first is taken.
        {"TwinThatSortsFirst", [](const fs::path &m) { put(m / "OLD.TXT", "twin"); },
         u"\\morvex\\old.txt", "twin"},
        {"FolderReplaced",
         [](const fs::path &m) {
             // The name stays but stands for another folder afterwards. A listing kept for the old
             // folder, now `Away`, would still lead to "keep" instead of "other".
             fs::rename(m, m.parent_path() / "Away");
             fs::create_directory(m);
             put(m / "Keep.TXT", "other");
         },
         u"\\morvex\\keep.txt", "other"},
    };
    for (const HostChange &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path store = dev.folder() / "store";
        // Each row starts from a fresh store while the device stays open, so the rows do not
        // depend on one another's files. It also means the folder itself is replaced between rows.
        fs::remove_all(store);
        fs::create_directories(store / "Morvex");
        put(store / "Morvex" / "Keep.TXT", "keep");
        put(store / "Morvex" / "Old.TXT", "old");
        // Both looked up once before the change, found or not.
        EXPECT_EQ(read_all(open(u"\\morvex\\keep.txt", kRead, kShareRW).get()), "keep");
        // Only the look-up matters here. The handle is closed at once, so the change on the host
        // meets no open file.
        open(c.path, kRead, kShareRW);
        c.change(store / "Morvex");
        Handle h = open(c.path, kRead, kShareRW);
        // Stops the test on a mismatch, because the read below needs a valid handle.
        ASSERT_EQ(h.valid(), c.contents != nullptr);
        if (c.contents) {
            EXPECT_EQ(read_all(h.get()), c.contents);
        }
    }
}

// A child process shares the parent's means of hearing about changes: its own look-ups must not
// take the parent's news.
TEST_F(Files, ChildLookupsLeaveTheParentsNewsAlone) {
    const fs::path morvex = dev.folder() / "store" / "Morvex";
    fs::create_directories(morvex);
    // This miss makes the parent look at the folder before the file exists; without it there would
    // be no older state that could wrongly survive the child's change.
    EXPECT_FALSE(open(u"\\morvex\\new.txt", kRead, kShareRW).valid());
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        put(morvex / "New.TXT", "new");
        // The child hands back its result as the exit code, 0 for found. _exit keeps it from
        // running the rest of the tests or the parent's clean-up.
        _exit(open(u"\\morvex\\new.txt", kRead, kShareRW).valid() ? 0 : 1);
    }
    int status = -1;
    // The child has created the file and looked it up by the time this returns, so the parent's
    // next look-up comes after both.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The parent last saw the folder without the file. It must learn of the creation even though
    // the child has already looked.
    EXPECT_TRUE(open(u"\\morvex\\new.txt", kRead, kShareRW).valid());
}

// Threads that change one folder and look names up in it see their own changes at once.
TEST_F(Files, ThreadsSeeTheirOwnChangesOfASharedFolder) {
    const fs::path morvex = dev.folder() / "store" / "Morvex";
    fs::create_directories(morvex);
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t) {
        // `t` is captured by value because the loop goes on changing it. The rest is captured by
        // reference, which holds since the threads are joined before those variables go away.
        threads.emplace_back([&, t] {
            for (int k = 0; k < 50; ++k) {
                const std::string tail = std::to_string(t) + "_" + std::to_string(k) + ".TXT";
                // Widening char by char is enough, as the tail is plain ASCII. The path has a
                // small `t` where the host file has a capital one, so the name is not found as
                // written.
                const std::u16string path =
                    u"\\morvex\\t" + std::u16string(tail.begin(), tail.end());
                put(morvex / ("T" + tail), "x");
                // Adds one for each wrong answer: first a file just created that is not seen, then
                // one just removed that still is. With 4 threads of 50 rounds that makes 400
                // checks, and each thread uses names of its own, such as T2_17.TXT.
                wrong += GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES;
                fs::remove(morvex / ("T" + tail));
                wrong += GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
            }
        });
    }
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(wrong, 0);
}

struct BadPath {
    const char16_t *path;
    DWORD error;
};

TEST_F(Files, PathsCannotLeaveTheDevice) {
    // ".." from the store would reach the device's own `system` file.
    dev.write_file(u"\\inside.txt", "x");
    // Two kinds of refusal. Climbing above the root is a missing path: `\Morvex\..\..\system` goes
    // one step down and two up. Characters that a name may not hold, such as the colon, `<` or a
    // wildcard in a folder name, make the name itself invalid.
    const BadPath cases[] = {
        {u"\\..\\system", ERROR_PATH_NOT_FOUND},
        {u"..\\..\\etc\\passwd", ERROR_PATH_NOT_FOUND},
        {u"\\Morvex\\..\\..\\system", ERROR_PATH_NOT_FOUND},
        {u"C:\\Windows\\x", ERROR_INVALID_NAME},
        {u"\\a<b", ERROR_INVALID_NAME},
        {u"\\wild*\\x", ERROR_INVALID_NAME},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(trace(c.path));
        EXPECT_FALSE(open(c.path, kRead, kShareRW).valid());
        EXPECT_EQ(GetLastError(), c.error);
        // The attribute query must refuse the same paths, so it cannot be used to find out what
        // lies outside the store.
        EXPECT_EQ(GetFileAttributesW(c.path), INVALID_FILE_ATTRIBUTES);
    }
    // A host absolute path is a path of the device like any other.
    EXPECT_EQ(GetFileAttributesW(u"/etc/passwd"), INVALID_FILE_ATTRIBUTES);
    // The store has no folder `etc`, so the path ends there; the host's own file of that name is
    // not reached.
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    // The same kind of path does find a file of the store, which shows that a forward slash
    // separates folders too and that the miss above was not due to the slashes.
    EXPECT_NE(GetFileAttributesW(u"/inside.txt"), INVALID_FILE_ATTRIBUTES);
}

// ---------------------------------------------------------------------------------------------
// Creation, reading and writing

struct CreationCase {
    const char *name;
    DWORD creation;
    bool exists_before;
    bool opens;
    // Checked after successful opens too: CREATE_ALWAYS and OPEN_ALWAYS succeed on an existing
    // file and still report ERROR_ALREADY_EXISTS, which is how a caller learns that the file was
    // there.
    DWORD last_error;
    // Null means that there must be no file afterwards; an empty string means that there must be
    // one without contents.
    const char *contents_after; // of the file after the open
};

class Creation : public Files, public ::testing::WithParamInterface<CreationCase> {};

TEST_P(Creation, DispositionDecidesWhatHappensToTheFile) {
    const CreationCase &c = GetParam();
    if (c.exists_before)
        dev.write_file(u"\\f.txt", "old");
    Handle h = open(u"\\f.txt", kBoth, 0, c.creation);
    EXPECT_EQ(h.valid(), c.opens);
    // Read directly after the open, before the close below can change it. A success must also
    // reset the value, since the table expects ERROR_SUCCESS there.
    EXPECT_EQ(GetLastError(), c.last_error);
    h.close();
    if (c.contents_after)
        EXPECT_EQ(dev.read_file(u"\\f.txt"), c.contents_after);
    else
        EXPECT_FALSE(fs::exists(dev.host_path(u"\\f.txt")));
}

// The rows go in pairs, without and with the file. For an existing "old", CREATE_ALWAYS and
// TRUNCATE_EXISTING leave an empty file and OPEN_ALWAYS leaves "old", while CREATE_NEW refuses and
// does not touch it.
INSTANTIATE_TEST_SUITE_P(
    Table, Creation,
    ::testing::Values(
        CreationCase{"CreateNewMissing", CREATE_NEW, false, true, ERROR_SUCCESS, ""},
        CreationCase{"CreateNewExisting", CREATE_NEW, true, false, ERROR_FILE_EXISTS, "old"},
        CreationCase{"CreateAlwaysMissing", CREATE_ALWAYS, false, true, ERROR_SUCCESS, ""},
        CreationCase{"CreateAlwaysExisting", CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, ""},
        CreationCase{"OpenExistingMissing", OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND,
                     nullptr},
        CreationCase{"OpenExistingExisting", OPEN_EXISTING, true, true, ERROR_SUCCESS, "old"},
        CreationCase{"OpenAlwaysMissing", OPEN_ALWAYS, false, true, ERROR_SUCCESS, ""},
        CreationCase{"OpenAlwaysExisting", OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "old"},
        CreationCase{"TruncateMissing", TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND,
                     nullptr},
        CreationCase{"TruncateExisting", TRUNCATE_EXISTING, true, true, ERROR_SUCCESS, ""}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Files, TruncationWaitsForTheShareMode) {
    dev.write_file(u"\\keep.txt", "precious");
    Handle reader = open(u"\\keep.txt", kRead, FILE_SHARE_READ);
    ASSERT_TRUE(reader.valid());
    // CREATE_ALWAYS would empty the file, so the conflict with the reader must be found before
    // anything is cut. If the order were the other way round the call would still fail, but the
    // contents would be lost.
    EXPECT_FALSE(open(u"\\keep.txt", kWrite, kShareRW, CREATE_ALWAYS).valid());
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_EQ(dev.read_file(u"\\keep.txt"), "precious");
}

TEST_F(Files, MissingFolderIsPathNotFound) {
    EXPECT_FALSE(open(u"\\NoSuchDir\\x.txt", kWrite, 0, CREATE_ALWAYS).valid());
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_FALSE(open(u"\\", kRead, kShareRW).valid()); // folders are no files
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST_F(Files, ReadWriteSeekAndTruncate) {
    Handle h = open(u"\\rw.bin", kBoth, 0, CREATE_NEW);
    ASSERT_TRUE(h.valid());
    EXPECT_TRUE(write(h.get(), "hello world"));
    // The 11 bytes become "hello WORLD": the second write replaces the last five. Five back from
    // the end is then 11 - 5 = 6 again.
    EXPECT_EQ(SetFilePointer(h.get(), 6, nullptr, FILE_BEGIN), 6u);
    EXPECT_TRUE(write(h.get(), "WORLD"));
    EXPECT_EQ(SetFilePointer(h.get(), -5, nullptr, FILE_END), 6u);
    char buf[16] = {};
    DWORD got = 0;
    // Asks for 16 bytes where 5 are left: a short read is a success, and `got` gives the real
    // count.
    EXPECT_TRUE(ReadFile(h.get(), buf, sizeof buf, &got, nullptr));
    EXPECT_EQ(std::string(buf, got), "WORLD");
    EXPECT_TRUE(ReadFile(h.get(), buf, sizeof buf, &got, nullptr)); // at the end: nothing, no error
    EXPECT_EQ(got, 0u);

    // The position is 11 after the reads, so 20 back would be -9. The call refuses.
    EXPECT_EQ(SetFilePointer(h.get(), -20, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
    EXPECT_EQ(SetFilePointer(h.get(), 5, nullptr, FILE_BEGIN), 5u);
    // Cuts the file at the current position, which the line before the cut set to 5.
    EXPECT_TRUE(SetEndOfFile(h.get()));
    EXPECT_EQ(GetFileSize(h.get(), nullptr), 5u);
    EXPECT_TRUE(FlushFileBuffers(h.get()));
    EXPECT_EQ(read_all(h.get()), "hello");

    Handle ro = open(u"\\rw.bin", kRead, kShareRW);
    EXPECT_FALSE(ro.valid()) << "the first open shares nothing";
    h.close();
    ro = open(u"\\rw.bin", kRead, kShareRW);
    // The file could be written by now; it is the handle, opened for reading only, that does not
    // allow it.
    EXPECT_FALSE(write(ro.get(), "x"));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST_F(Files, PositionsBeyondFourGigabytes) {
    Handle h = open(u"\\big.bin", kBoth, 0, CREATE_NEW);
    ASSERT_TRUE(h.valid());
    LONG high = 1;
    // The position is put together from two halves: 1 * 2^32 + 0x10. Writing three bytes there
    // gives a size with the high half 1 and the low half 0x13.
    EXPECT_EQ(SetFilePointer(h.get(), 0x10, &high, FILE_BEGIN), 0x10u);
    EXPECT_EQ(high, 1);
    EXPECT_TRUE(write(h.get(), "end")); // a sparse file of 4 GB + 19 bytes
    DWORD size_high = 0;
    EXPECT_EQ(GetFileSize(h.get(), &size_high), 0x13u);
    EXPECT_EQ(size_high, 1u);
    // A position whose low part is all ones is no failure.
    high = 0;
    // With a high half given, -1 is just the low 32 bits, so the target is 0x00000000FFFFFFFF. The
    // return value equals INVALID_SET_FILE_POINTER, and only the last error tells this success
    // from a failure.
    EXPECT_EQ(SetFilePointer(h.get(), -1, &high, FILE_BEGIN), 0xFFFFFFFFu);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(high, 0);
    high = -1; // back by 4 GB from the current 4 GB - 1: before the start
    // The distance is -1 * 2^32 + 0, and 0xFFFFFFFF - 0x100000000 = -1, one byte before the start.
    EXPECT_EQ(SetFilePointer(h.get(), 0, &high, FILE_CURRENT), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
}

TEST_F(Files, ReadOnlyAttributeIsHonoured) {
    dev.write_file(u"\\Morvex\\ro.txt", "fixed");
    ASSERT_TRUE(SetFileAttributesW(u"\\Morvex\\ro.txt", FILE_ATTRIBUTE_READONLY));
    // Only the read-only attribute was set, but a file reports the archive attribute along with
    // it.
    EXPECT_EQ(GetFileAttributesW(u"\\morvex\\RO.txt"),
              FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE);
    EXPECT_FALSE(open(u"\\Morvex\\ro.txt", kWrite, kShareRW).valid());
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // Asks only to read, but CREATE_ALWAYS would empty the file, so it is refused like a write.
    EXPECT_FALSE(open(u"\\Morvex\\ro.txt", kRead, kShareRW, CREATE_ALWAYS).valid());
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(DeleteFileW(u"\\Morvex\\ro.txt"));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(open(u"\\Morvex\\ro.txt", kRead, kShareRW).valid());

    // FILE_ATTRIBUTE_NORMAL stands for no special attribute and so clears the read-only one; the
    // query then gives the archive attribute, not NORMAL.
    ASSERT_TRUE(SetFileAttributesW(u"\\Morvex\\ro.txt", FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(GetFileAttributesW(u"\\Morvex\\ro.txt"), FILE_ATTRIBUTE_ARCHIVE);
    EXPECT_TRUE(DeleteFileW(u"\\Morvex\\ro.txt"));
}

TEST_F(Files, DiskFullWritesNothing) {
    dev.set_free_space(100);
    ULARGE_INTEGER free{}, total{}, total_free{};
    ASSERT_TRUE(GetDiskFreeSpaceExW(u"\\", &free, &total, &total_free));
    EXPECT_EQ(free.QuadPart, 100u);

    Handle h = open(u"\\log.txt", kWrite, 0, CREATE_NEW);
    ASSERT_TRUE(h.valid());
    // Uses 60 of the 100 free bytes, which leaves 40 for the write of 60 that follows.
    EXPECT_TRUE(write(h.get(), std::string(60, 'a')));
    // Starts at a value that is neither 0 nor a plausible count, so the zero checked below must
    // have been stored by the failing call.
    DWORD put = 7;
    const std::string more(60, 'b');
    // Needs 60 bytes where 40 are free. The write is refused as a whole: it does not store the 40
    // that would fit, and the size stays 60.
    EXPECT_FALSE(WriteFile(h.get(), more.data(), 60, &put, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
    EXPECT_EQ(put, 0u);
    EXPECT_EQ(GetFileSize(h.get(), nullptr), 60u);
    // Overwriting needs no room; what is left can still be filled.
    EXPECT_EQ(SetFilePointer(h.get(), 0, nullptr, FILE_BEGIN), 0u);
    // Covers the 60 bytes already there, so it takes no space and leaves the position at 60. The
    // 40 bytes written next fill the disk to the last byte.
    EXPECT_TRUE(write(h.get(), more));
    EXPECT_TRUE(write(h.get(), std::string(40, 'c')));
    ASSERT_TRUE(GetDiskFreeSpaceExW(nullptr, &free, nullptr, nullptr));
    EXPECT_EQ(free.QuadPart, 0u);
    // Copies run into the same wall and leave nothing behind.
    h.close();
    // The source has to be closed by now, as it was opened with share mode 0. It holds 100 bytes
    // and nothing is free, so the copy fails, and the half-made target must be gone as well.
    EXPECT_FALSE(CopyFileW(u"\\log.txt", u"\\copy.txt", TRUE));
    EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
    EXPECT_EQ(GetFileAttributesW(u"\\copy.txt"), INVALID_FILE_ATTRIBUTES);
}

TEST_F(Files, WriteTimeFollowsTheDeviceClock) {
    // The fields are year, month, day of the week, day, hour, minute, second and milliseconds:
    // Sunday 14 March 2021, 09:26:53.
    SYSTEMTIME set{2021, 3, 0, 14, 9, 26, 53, 0};
    ASSERT_TRUE(SetSystemTime(&set));
    Handle h = open(u"\\t.txt", kWrite, 0, CREATE_NEW);
    ASSERT_TRUE(write(h.get(), "x"));
    FILETIME created{}, written{}, expected{};
    ASSERT_TRUE(GetFileTime(h.get(), &created, nullptr, &written));
    ASSERT_TRUE(SystemTimeToFileTime(&set, &expected));
    // The match is exact, down to the 100 ns units of a FILETIME, so the real time that passes
    // between setting the clock and writing must not show in the file's time.
    EXPECT_EQ(written.dwLowDateTime, expected.dwLowDateTime);
    EXPECT_EQ(written.dwHighDateTime, expected.dwHighDateTime);
    EXPECT_EQ(created.dwLowDateTime, written.dwLowDateTime);
}

// ---------------------------------------------------------------------------------------------
// Folders, moves and copies

TEST_F(Files, FoldersAreCreatedAndRemovedWhenEmpty) {
    EXPECT_TRUE(CreateDirectoryW(u"\\Maps", nullptr));
    EXPECT_FALSE(CreateDirectoryW(u"\\MAPS", nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    // A call makes one folder only: with `\No` missing, its child cannot be made.
    EXPECT_FALSE(CreateDirectoryW(u"\\No\\Deeper", nullptr));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(GetFileAttributesW(u"\\maps"), FILE_ATTRIBUTE_DIRECTORY);

    dev.write_file(u"\\Maps\\a.img", "a");
    EXPECT_FALSE(RemoveDirectoryW(u"\\Maps"));
    EXPECT_EQ(GetLastError(), ERROR_DIR_NOT_EMPTY);
    // A file named where a folder is needed has an error of its own, apart from a folder that is
    // not empty.
    EXPECT_FALSE(RemoveDirectoryW(u"\\Maps\\a.img"));
    EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
    EXPECT_TRUE(DeleteFileW(u"\\maps\\A.IMG"));
    EXPECT_TRUE(RemoveDirectoryW(u"\\maps"));
    EXPECT_EQ(GetFileAttributesW(u"\\Maps"), INVALID_FILE_ATTRIBUTES);
    // The parent is the root, which exists, so only the last name is missing: that is file not
    // found, not path not found.
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(Files, MoveRefusesAnExistingTarget) {
    dev.write_file(u"\\a.txt", "A");
    dev.write_file(u"\\b.txt", "B");
    // The target is spelled in another case than the existing file and must still be recognised as
    // the same name, or the move would create a second `b.txt`.
    EXPECT_FALSE(MoveFileW(u"\\a.txt", u"\\B.TXT"));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(dev.read_file(u"\\b.txt"), "B");

    ASSERT_TRUE(CreateDirectoryW(u"\\Sub", nullptr));
    EXPECT_TRUE(MoveFileW(u"\\A.txt", u"\\sub\\Moved.txt"));
    EXPECT_EQ(dev.read_file(u"\\Sub\\Moved.txt"), "A");
    // Another case of the same name renames.
    EXPECT_TRUE(MoveFileW(u"\\Sub\\Moved.txt", u"\\Sub\\MOVED.TXT"));
    EXPECT_TRUE(fs::exists(dev.host_path(u"\\Sub\\MOVED.TXT")));
    // This needs a host file system that tells case apart; on one that does not, the old spelling
    // would be found as well.
    EXPECT_FALSE(fs::exists(dev.host_path(u"\\Sub\\Moved.txt")));
    EXPECT_FALSE(MoveFileW(u"\\gone.txt", u"\\x.txt"));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// Replacing takes the target's place in one step, but never that of a folder, a read-only file
// or a file that is open.
TEST_F(Files, MoveCanReplaceAClosedWritableFile) {
    dev.write_file(u"\\new.img", "new");
    dev.write_file(u"\\old.img", "old");
    ASSERT_TRUE(CreateDirectoryW(u"\\Folder", nullptr));
    EXPECT_FALSE(MoveFileExW(u"\\new.img", u"\\Folder", MOVEFILE_REPLACE_EXISTING));
    {
        // The scope ends the hold: once the block is left, the file is closed and the sharing
        // conflict is out of the way for the steps below.
        Handle held = open(u"\\old.img", GENERIC_READ, FILE_SHARE_READ);
        ASSERT_TRUE(held.valid());
        EXPECT_FALSE(MoveFileExW(u"\\new.img", u"\\old.img", MOVEFILE_REPLACE_EXISTING));
        EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    }
    // Now closed but read-only, the target is still refused, and its old contents must be intact
    // after the attempt.
    ASSERT_TRUE(SetFileAttributesW(u"\\old.img", FILE_ATTRIBUTE_READONLY));
    EXPECT_FALSE(MoveFileExW(u"\\new.img", u"\\old.img", MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(dev.read_file(u"\\old.img"), "old");
    ASSERT_TRUE(SetFileAttributesW(u"\\old.img", FILE_ATTRIBUTE_NORMAL));
    // The file is writable again, so the missing flag is the only reason left to refuse; the next
    // call differs only in having it.
    EXPECT_FALSE(MoveFileExW(u"\\new.img", u"\\OLD.IMG", 0));
    EXPECT_TRUE(MoveFileExW(u"\\new.img", u"\\OLD.IMG", MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(dev.read_file(u"\\old.img"), "new");
    EXPECT_FALSE(fs::exists(dev.host_path(u"\\new.img")));
    EXPECT_FALSE(fs::exists(dev.host_path(u"\\OLD.IMG"))) << "the target keeps its name";
}

// The device holds the user's waypoints, tracks and contacts: a folder left readable by others
// (by an older start) is made private when it is opened, and what the platform creates in it,
// the lock files included, nobody else can open.
TEST_F(Files, TheDeviceFolderIsItsUsersAlone) {
    // A second device folder inside the fixture's own one.
    const fs::path old = dev.folder() / "older";
    for (const char *d : {"store/Morvex", "run", "pim"})
        fs::create_directories(old / d);
    for (const char *f : {"store/Morvex/MORVEX_WPT.NVM", "run/files.lock", "run/notifications.lock",
                          "pim/contacts.lock", "registry"}) {
        std::ofstream(old / f) << "x";
        // Set explicitly, because the mode a new file gets depends on the umask of whoever runs
        // the tests.
        fs::permissions(old / f, fs::perms(0644));
    }
    for (const char *d : {"", "store", "store/Morvex", "run", "pim"})
        fs::permissions(old / d, fs::perms(0755));
    // Switches the platform to the older folder: the device paths below lead there until the
    // fixture's folder is opened again at the end.
    ASSERT_TRUE(ce::device::open(old));
    ASSERT_TRUE(CreateDirectoryW(u"\\Made", nullptr));
    // The handle is dropped at once, so the new file is created and closed in one statement; the
    // move below depends on that for `a.txt`, as an open file cannot be moved.
    open(u"\\Made\\new.txt", GENERIC_WRITE, 0, CREATE_NEW);
    open(u"\\a.txt", GENERIC_WRITE, 0, CREATE_NEW);
    EXPECT_TRUE(MoveFileW(u"\\a.txt", u"\\Made\\a.txt")); // takes run/files.lock
    EXPECT_TRUE(ce::device::set_setting("private", "1"));
    std::vector<std::string> open_to_others;
    auto check = [&](const fs::path &p) {
        struct stat st {};
        // The mask 0077 covers the rights of group and others: 0600 and 0700 pass, 0644 does not.
        // lstat looks at the entry itself and does not follow a link.
        if (::lstat(p.c_str(), &st) == 0 && (st.st_mode & 0077) != 0)
            open_to_others.push_back(p.lexically_relative(old).string());
    };
    // The iterator below gives what lies inside the folder but not the folder itself, so that is
    // checked on its own.
    check(old);
    for (const auto &e : fs::recursive_directory_iterator(old))
        check(e.path());
    // Comparing with an empty list makes a failure print the names of the entries that others can
    // open.
    EXPECT_EQ(open_to_others, std::vector<std::string>{});
    // Back to the fixture's folder, so that what follows in this process does not go on working in
    // `older`.
    ASSERT_TRUE(ce::device::open(dev.folder()));
}

TEST_F(Files, CopyKeepsContentsAndRespectsTheTarget) {
    // 200000 bytes, so that the copy is not done with one small buffer. As 7 is odd, the low byte
    // of i * 7 takes all 256 values before it repeats, zeros included, so a shifted or dropped
    // piece would show.
    std::string big(200000, '\0');
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7);
    dev.write_file(u"\\src.bin", big);
    dev.write_file(u"\\dst.bin", "old");
    // The last argument says whether to fail if the target exists; with FALSE, further down, the
    // same target is replaced.
    EXPECT_FALSE(CopyFileW(u"\\src.bin", u"\\dst.bin", TRUE));
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
    EXPECT_EQ(dev.read_file(u"\\dst.bin"), "old");
    EXPECT_TRUE(CopyFileW(u"\\SRC.bin", u"\\dst.bin", FALSE));
    EXPECT_EQ(dev.read_file(u"\\dst.bin"), big);
    EXPECT_FALSE(CopyFileW(u"\\src.bin", u"\\src.bin", FALSE))
        << "a file is not copied onto itself";
    // Opening the target for a copy empties it, so a copy onto itself could destroy the only
    // contents. They must still be whole after the refusal.
    EXPECT_EQ(dev.read_file(u"\\src.bin"), big);
}

// ---------------------------------------------------------------------------------------------
// Find and storage cards

TEST_F(Files, FindPatternsMatchInAnyCase) {
    for (const char16_t *name : {u"\\Data\\ABC.TXT", u"\\Data\\abd.txt", u"\\Data\\x.img",
                                 u"\\Data\\readme", u"\\Data\\Sub\\inner.txt"})
        dev.write_file(name, "x");
    struct Case {
        const char16_t *pattern;
        std::vector<std::u16string> names;
    };
    // The expected order ignores case: "readme" comes before "Sub", although a capital S sorts
    // first by character code. `*.*` also takes names without a dot, `?` stands for one character,
    // and `*e*` does not look into `Sub`, so `inner.txt` is not listed.
    const Case cases[] = {
        {u"\\Data\\*", {u"ABC.TXT", u"abd.txt", u"readme", u"Sub", u"x.img"}},
        {u"\\data\\*.*", {u"ABC.TXT", u"abd.txt", u"readme", u"Sub", u"x.img"}},
        {u"\\DATA\\a*.txt", {u"ABC.TXT", u"abd.txt"}},
        {u"\\Data\\?B?.TxT", {u"ABC.TXT", u"abd.txt"}},
        {u"\\Data\\*.IMG", {u"x.img"}},
        {u"\\Data\\README", {u"readme"}},
        {u"\\Data\\sub\\*", {u"inner.txt"}},
        {u"\\Data\\*e*", {u"readme"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(trace(c.pattern));
        EXPECT_EQ(find_all(c.pattern), c.names);
    }
    std::vector<DWORD> attrs;
    find_all(u"\\Data\\s*", &attrs);
    // Only `Sub` begins with an s in any case, so there is exactly one entry, and a folder of the
    // store has no temporary attribute.
    EXPECT_EQ(attrs, std::vector<DWORD>{FILE_ATTRIBUTE_DIRECTORY});

    WIN32_FIND_DATAW d;
    // An existing folder without a match and a missing folder both give an invalid handle; the
    // last error tells them apart.
    EXPECT_EQ(FindFirstFileW(u"\\Data\\*.doc", &d), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(FindFirstFileW(u"\\Nowhere\\*", &d), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST_F(Files, CardEnumerationFollowsInsertionAndRemoval) {
    EXPECT_TRUE(flash_cards().empty());
    dev.add_card("Storage Card");
    EXPECT_EQ(flash_cards(), std::vector<std::u16string>{u"Storage Card"});
    dev.add_card("CF Card");
    // The cards come in the order of their names, not of their insertion: "Storage Card" was put
    // in first.
    EXPECT_EQ(flash_cards(), (std::vector<std::u16string>{u"CF Card", u"Storage Card"}));

    // A card is a folder at the root, and its files are its own.
    dev.write_file(u"\\Morvex\\base.img", "store");
    dev.write_file(u"\\Storage Card\\Morvex\\ZORMSUPP.IMG", "card");
    std::vector<DWORD> attrs;
    EXPECT_EQ(find_all(u"\\*", &attrs),
              (std::vector<std::u16string>{u"CF Card", u"Morvex", u"Storage Card"}));
    // Same order as the names above: the two cards are marked temporary, the store's folder
    // between them is not.
    EXPECT_EQ(attrs, (std::vector<DWORD>{FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_TEMPORARY,
                                         FILE_ATTRIBUTE_DIRECTORY,
                                         FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_TEMPORARY}));
    EXPECT_EQ(GetFileAttributesW(u"\\storage card"),
              FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_TEMPORARY);
    // Both cards and the store can hold a folder `Morvex`; the first name of the path decides
    // which one is meant, here in another case.
    Handle h = open(u"\\STORAGE CARD\\morvex\\zormsupp.img", kRead, FILE_SHARE_READ);
    ASSERT_TRUE(h.valid());
    EXPECT_EQ(read_all(h.get()), "card");
    h.close();
    EXPECT_TRUE(fs::exists(dev.folder() / "cards" / "Storage Card" / "Morvex" / "ZORMSUPP.IMG"));

    dev.remove_card("Storage Card");
    EXPECT_EQ(flash_cards(), std::vector<std::u16string>{u"CF Card"});
    EXPECT_EQ(GetFileAttributesW(u"\\Storage Card\\Morvex\\ZORMSUPP.IMG"), INVALID_FILE_ATTRIBUTES);
    // The other card and the store's folder stay listed; only the removed card has gone.
    EXPECT_EQ(find_all(u"\\*"), (std::vector<std::u16string>{u"CF Card", u"Morvex"}));
    dev.remove_card("CF Card");
    EXPECT_TRUE(flash_cards().empty());
}

// ---------------------------------------------------------------------------------------------
// Mappings

TEST_F(Files, MappingShowsTheFileAndOutlivesItsHandles) {
    // Three full blocks of 64 KiB and a part of a fourth, so that a view can start at a block
    // further in and the file does not end on a block boundary.
    std::string contents(3 * 65536 + 123, '\0');
    for (std::size_t i = 0; i < contents.size(); ++i)
        contents[i] = static_cast<char>(i * 13 + 5);
    dev.write_file(u"\\Morvex\\ZORMBMAP.IMG", contents);

    Handle file = open(u"\\Morvex\\ZORMBMAP.IMG", kRead, FILE_SHARE_READ, OPEN_EXISTING,
                       FILE_FLAG_RANDOM_ACCESS);
    ASSERT_TRUE(file.valid());
    // CloseHandle ends a mapping as it does a file, so the same class can own it.
    Handle mapping(CreateFileMappingW(file.get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
    ASSERT_TRUE(mapping.valid());
    file.close();
    // A length of 0 maps everything from the offset to the end of the file.
    const void *whole = MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 0);
    ASSERT_NE(whole, nullptr);
    // Starts at 131072 and so shows the remaining 65536 + 123 = 65659 bytes.
    const void *tail = MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 2 * 65536, 0);
    ASSERT_NE(tail, nullptr);
    // 4096 is a multiple of the usual page size but not of 64 KiB, which is the step that view
    // offsets must keep.
    EXPECT_EQ(MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 4096, 0), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MAPPED_ALIGNMENT);
    mapping.close();

    // File and mapping handles are both closed by now, so the bytes are reached through the views
    // alone.
    EXPECT_EQ(std::memcmp(whole, contents.data(), contents.size()), 0);
    EXPECT_EQ(std::memcmp(tail, contents.data() + 2 * 65536, contents.size() - 2 * 65536), 0);
    // The views keep the file in use.
    EXPECT_FALSE(DeleteFileW(u"\\Morvex\\ZORMBMAP.IMG"));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_TRUE(UnmapViewOfFile(whole));
    EXPECT_TRUE(UnmapViewOfFile(tail));
    // The address stopped being a view with the call above, so a second unmap is refused.
    EXPECT_FALSE(UnmapViewOfFile(tail));
    EXPECT_TRUE(DeleteFileW(u"\\Morvex\\ZORMBMAP.IMG"));
}

TEST_F(Files, EmptyOrUnreadableFilesCannotBeMapped) {
    dev.write_file(u"\\empty.img", "");
    Handle file = open(u"\\empty.img", kRead, FILE_SHARE_READ);
    ASSERT_TRUE(file.valid());
    // Sizes of 0 and 0 mean the size of the file. For an empty file that leaves nothing to map.
    EXPECT_EQ(CreateFileMappingW(file.get(), nullptr, PAGE_READONLY, 0, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_INVALID);
    file.close();

    dev.write_file(u"\\data.img", "abc");
    Handle writer = open(u"\\data.img", kWrite, 0);
    ASSERT_TRUE(writer.valid());
    // A mapping for reading needs a file handle that may read; this one was opened only for
    // writing.
    EXPECT_EQ(CreateFileMappingW(writer.get(), nullptr, PAGE_READONLY, 0, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

// A named page-file mapping is one object for every opener while a handle or view of it is
// held: later creates open it at its own size (ERROR_ALREADY_EXISTS); once all are gone a create
// makes a new, zeroed one. A view reports what it holds.
TEST_F(Files, NamedMappingLivesWhileHeldAndIsOpenedByName) {
    const char16_t *name = u"TESTMAP";
    EXPECT_EQ(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0, name),
              nullptr); // size 0 only opens
    // INVALID_HANDLE_VALUE in place of a file asks for memory that is backed by no file; the name
    // is what lets others open it.
    HANDLE first = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 100, name);
    ASSERT_NE(first, nullptr);
    EXPECT_NE(GetLastError(), ERROR_ALREADY_EXISTS);
    auto *w = static_cast<std::uint8_t *>(MapViewOfFile(first, FILE_MAP_WRITE, 0, 0, 0));
    ASSERT_NE(w, nullptr);
    // Marks the last of the 100 bytes, so that the later openers can show whether they see the
    // same memory.
    w[99] = 7;
    CloseHandle(first); // the view keeps it

    HANDLE again = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4000, name);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    const auto *r = static_cast<const std::uint8_t *>(MapViewOfFile(again, FILE_MAP_READ, 0, 0, 0));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r[99], 7);
    MEMORY_BASIC_INFORMATION info{};
    ASSERT_EQ(VirtualQuery(r, &info, sizeof info), sizeof info);
    EXPECT_EQ(info.RegionSize, 100u); // the existing size, not the one asked
    // The region counts from the address asked about to the end of the view: 100 - 40 = 60.
    ASSERT_EQ(VirtualQuery(r + 40, &info, sizeof info), sizeof info);
    EXPECT_EQ(info.RegionSize, 60u);
    EXPECT_EQ(VirtualQuery(&info, &info, sizeof info), 0u); // not a view
    // The two views and `again` are all that still hold the object. Once the last of them is gone
    // the name is free, and the create below makes a new mapping.
    UnmapViewOfFile(w);
    UnmapViewOfFile(r);
    CloseHandle(again);

    HANDLE fresh = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READONLY, 0, 200, name);
    ASSERT_NE(fresh, nullptr);
    EXPECT_NE(GetLastError(), ERROR_ALREADY_EXISTS);
    // The mapping was created for reading only, so a view for writing is denied.
    EXPECT_EQ(MapViewOfFile(fresh, FILE_MAP_WRITE, 0, 0, 0), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    r = static_cast<const std::uint8_t *>(MapViewOfFile(fresh, FILE_MAP_READ, 0, 0, 0));
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(VirtualQuery(r, &info, sizeof info), sizeof info);
    EXPECT_EQ(info.RegionSize, 200u);
    // The old mapping had a 7 at this index; the new one under the same name must not show it.
    EXPECT_EQ(r[99], 0);
    UnmapViewOfFile(r);
    CloseHandle(fresh);

    // A new mapping of the size of the last one holds zeros as well, not what that one held.
    for (const std::uint8_t fill : {std::uint8_t{0x5A}, std::uint8_t{0}}) {
        HANDLE m = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 200, name);
        ASSERT_NE(m, nullptr);
        EXPECT_NE(GetLastError(), ERROR_ALREADY_EXISTS);
        auto *v = static_cast<std::uint8_t *>(MapViewOfFile(m, FILE_MAP_WRITE, 0, 0, 0));
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(std::count(v, v + 200, 0), 200);
        std::fill(v, v + 200, fill);
        UnmapViewOfFile(v);
        CloseHandle(m);
    }
    // Nothing holds the name any more, and a size of 0 cannot create, so this also shows that the
    // loop left no mapping behind.
    EXPECT_EQ(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0, name),
              nullptr);
}

// ---------------------------------------------------------------------------------------------
// The device folder

TEST(DeviceFolder, MissingFolderIsCreatedWithDefaults) {
    // The process id keeps test programs that run at the same time out of one another's folder.
    const fs::path dir =
        fs::temp_directory_path() / ("tessel-new-device-" + std::to_string(getpid()));
    // An earlier process with the same id may have left the folder behind, and the test needs it
    // to be missing.
    fs::remove_all(dir);
    ::setenv("TESSEL_DEVICE", dir.c_str(), 1);
    // Drops the device that may still be open, so that the next use reads the environment variable
    // again. The variable is already set at this point.
    ce::device::close();
    // Asking for the root opens the device and creates the folder; after that the variable is no
    // longer needed.
    EXPECT_EQ(ce::device::root(), dir);
    ::unsetenv("TESSEL_DEVICE");
    for (const char *sub : {"store", "cards", "run", "cfcard"})
        EXPECT_TRUE(fs::is_directory(dir / sub)) << sub;
    EXPECT_EQ(ce::device::setting("clock_offset_ms"), "0");
    EXPECT_EQ(ce::device::setting("tz_state"), "unknown");
    // Having no value is different from a value of 0: no capacity is set by default.
    EXPECT_EQ(ce::device::setting("storage_capacity"), std::nullopt);
    // Closed before the folder is deleted, so that a later use does not go on with a device whose
    // folder is gone.
    ce::device::close();
    fs::remove_all(dir);
}

} // namespace
