// The settings tag store against tag files made by the tagfile builder.

#include "NVM/nvm.h"
#include "NVM/nvm_int.h"
#include "SYS/sys.h"
#include "TSK/tsk.h"
#include "UTL/utl.h"
#include "VPM/vpm.h"
#include "ce/files.h"
#include "support/device/device.h"
#include "support/tagfile/tagfile.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace tf = tessel::test::tagfile;

// The tags 100, 200 and 300 used below are kept in file 0, so together with these two constants a
// test can touch three separate files and see that a change to one leaves the others alone.
constexpr nvm_tag_id kWaypoints = 4162; // kept in file 6
constexpr nvm_tag_id kPage = 4355;      // kept in file 3

// The chunks of a tag in walk order, as nvm_read gives them.
std::vector<std::string> walk(nvm_tag_id tag) {
    // A null reference starts the walk at the first chunk and each read moves it on. The loop ends
    // on NVM_NONE, at which point the reference must be null again, so the same variable could
    // start a new walk. Chunks longer than the 256-byte buffer come back cut, because nvm_read
    // returns the number of bytes copied; the cases that use this helper keep their chunks
    // shorter.
    std::vector<std::string> out;
    nvm_chunk_ref ref = nullptr;
    char buffer[256];
    for (;;) {
        const std::uint32_t n = nvm_read(tag, buffer, sizeof buffer, &ref);
        if (n == NVM_NONE)
            break;
        out.emplace_back(buffer, n);
    }
    EXPECT_EQ(ref, nullptr) << "the reference after the last chunk";
    return out;
}

// Gives the reference of the first chunk that is not deleted, or null when the tag has none:
// nvm_get then leaves the null it was handed. Tests use it to get hold of a chunk that was loaded
// from a file rather than written by them.
nvm_chunk_ref first_ref(nvm_tag_id tag) {
    nvm_chunk_ref ref = nullptr;
    nvm_get(tag, &ref);
    return ref;
}

// Passing no reference makes nvm_write append a new chunk instead of replacing one, hence the
// expected NVM_ADDED. Adding twice to one tag gives two chunks in that order.
void add(nvm_tag_id tag, const std::string &bytes) {
    EXPECT_EQ(nvm_write(tag, bytes.data(), static_cast<std::uint32_t>(bytes.size()), nullptr),
              NVM_ADDED);
}

class TagStore : public ::testing::Test {
protected:
    // The error log is kept in this directory, so it has to exist before a test starts the store.
    // A failed assertion here skips the test body.
    void SetUp() override { ASSERT_TRUE(CreateDirectoryW(u"\\Morvex", nullptr)); }
    // Runs also after tests that have already called nvm_term themselves, so ending the store
    // twice has to be harmless. The device member is destroyed only later, so a save made while
    // ending still has a disk to go to.
    void TearDown() override { nvm_term(); }

    // Goes straight to the device and past the store, so a running store does not learn of it.
    // Tests put files in place before nvm_init, or overwrite them afterwards to detect a save.
    void put(int file, const std::string &bytes) { device.write_file(tf::path(file), bytes); }
    bool exists(const std::u16string &path) const {
        return std::filesystem::exists(device.host_path(path));
    }
    std::string bytes(int file) const { return device.read_file(tf::path(file)); }
    // The saved file, decoded; nullopt when it is absent or not in the format.
    std::optional<tf::File> saved(int file) const {
        // An absent file and an undecodable one give the same nullopt, so a test that must tell
        // them apart also checks exists().
        if (!exists(tf::path(file)))
            return std::nullopt;
        return tf::decode(bytes(file));
    }
    std::string log() const { return device.read_file(u"\\Morvex\\ERRLOG.TXT"); }
    // Overwrites the host copies of the existing tag files, so that a later save shows.
    void stamp_files() {
        // Absent files stay absent, so a file that appears later was also created by a save. The
        // text is not a valid tag file, and a file that still reads "stamp" was not rewritten.
        for (int f = 0; f < tf::kFileCount; ++f)
            if (exists(tf::path(f)))
                put(f, "stamp");
    }

    tessel::test::Device device;
};

// ---------------------------------------------------------------------------------------------
// Loading and saving: files before, what the program does, files after.

struct FileCase {
    // Becomes the test's name in the instantiation below, so it has to be unique and made of
    // letters and digits only.
    const char *name;
    // The disk test writes these as files and the in-memory test copies them into the store's file
    // array, so a case must not depend on where the bytes are kept.
    std::vector<std::pair<int, std::string>> before; // file number, bytes
    std::function<void()> act;                       // between nvm_init and nvm_flush
    // Expected after the flush; a file not listed keeps its bytes (or stays absent).
    std::vector<std::pair<int, std::optional<tf::File>>> after;
    // Pieces of text that must each occur somewhere in the log. An empty list is stricter than it
    // looks: the log must then be empty.
    std::vector<std::string> log;
    // Files not named here must have no ".BAD" copy at all, and for a named one the copy must
    // equal the bytes in "before" exactly.
    std::vector<int> kept_bad; // files whose original is kept as ".BAD"
};

// Cuts bytes off the end of the encoded file, while the header still counts all the tags. The cut
// must not exceed the encoded size, or the subtraction wraps round and nothing is cut.
std::string truncated(const tf::File &file, std::size_t cut) {
    const std::string bytes = tf::encode(file);
    return bytes.substr(0, bytes.size() - cut);
}

// The last record is a 2-byte size followed by the 12 bytes of "second-chunk". Cutting 4 bytes
// therefore leaves 8 of the 12 data bytes, and cutting 13 leaves one byte of the size, which gives
// the two kinds of read error in the cases below.
const tf::File kTwoTags{0, std::nullopt, {{100, {"abc"}}, {200, {"first", "second-chunk"}}}};

const FileCase kFileCases[] = {
    {"EmptyStoreWritesNothing",
     {},
     [] {
         // A null buffer asks for the size alone. NVM_NONE, not 0, is the answer for a tag without
         // chunks.
         EXPECT_EQ(nvm_read(100, nullptr, 0, nullptr), NVM_NONE);
         EXPECT_EQ(first_ref(kWaypoints), nullptr);
     },
     {{0, std::nullopt}, {3, std::nullopt}, {6, std::nullopt}},
     {},
     {}},
    {"WriteToEmptyStoreCreatesOnlyItsFile",
     {},
     [] { add(kWaypoints, "wpt"); },
     {{0, std::nullopt}, {6, tf::saved({{kWaypoints, {"wpt"}}})}},
     {},
     {}},
    {"SeveralFilesLoadAndOnlyTheChangedOneIsSaved",
     {{0, tf::encode({0, std::nullopt, {{100, {"a", "b"}}, {4153, {"sys"}}}})},
      {3, tf::encode({0, std::nullopt, {{kPage, {"page"}}}})},
      {6, tf::encode({0, std::nullopt, {{kWaypoints, {"w1", "w2", "w3"}}}})}},
     [] {
         EXPECT_EQ(walk(100), (std::vector<std::string>{"a", "b"}));
         EXPECT_EQ(walk(4153), std::vector<std::string>{"sys"});
         EXPECT_EQ(walk(kWaypoints), (std::vector<std::string>{"w1", "w2", "w3"}));
         // Only file 3 changes, so only it is listed as saved. Files 0 and 6 are then checked byte
         // for byte against what was there before.
         add(kPage, "new");
     },
     {{3, tf::saved({{kPage, {"page", "new"}}})}},
     {},
     {}},
    {"DamagedChunkKeepsWhatCameBefore",
     {{0, truncated(kTwoTags, 4)}},
     [] {
         EXPECT_EQ(walk(100), std::vector<std::string>{"abc"});
         // Only 8 of the 12 bytes of the second chunk are left, so that chunk is dropped whole
         // rather than loaded short, and the chunk before it survives.
         EXPECT_EQ(walk(200), std::vector<std::string>{"first"});
         // Adding a chunk marks the file as changed, so the flush replaces it and has to keep the
         // damaged original as ".BAD". The next case changes nothing, and there the damaged file
         // stays in place without a copy.
         add(300, "x");
     },
     {{0, tf::saved({{100, {"abc"}}, {200, {"first"}}, {300, {"x"}}})}},
     {"Error reading chunk of size 12"},
     {0}},
    {"CutInsideAChunkSize",
     {{0, truncated(kTwoTags, 13)}},
     [] { EXPECT_EQ(walk(200), std::vector<std::string>{"first"}); },
     {},
     {"Error reading chunk size for tag 200"},
     {}},
    {"MissingTagsAreReported",
     {{0, tf::encode({0, 3, {{100, {"a"}}, {200, {"b"}}}})}},
     [] {
         // The header claims 3 tags where 2 follow. Both are loaded and the shortfall is only
         // logged; with nothing changed, the file is not rewritten.
         EXPECT_EQ(walk(100), std::vector<std::string>{"a"});
         EXPECT_EQ(walk(200), std::vector<std::string>{"b"});
     },
     {},
     {"Error reading non-vol file. Read 2 tags but expected 3 for tag file 0"},
     {}},
    {"Version1LoadsNothingAndIsReplaced",
     {{0, tf::encode({1, std::nullopt, {{100, {"old"}}}})}},
     [] {
         // The store starts empty for this file, so the save after the next line holds tag 300
         // alone, and the old contents live on only in the ".BAD" copy.
         EXPECT_EQ(nvm_read(100, nullptr, 0, nullptr), NVM_NONE);
         add(300, "x");
     },
     {{0, tf::saved({{300, {"x"}}})}},
     {"Ignoring unknown non-vol version 1 for tag file 0"},
     {0}},
    {"TagInTheWrongFileMovesAtTheNextFlush",
     {{0, tf::encode({0, std::nullopt, {{100, {"keep"}}, {kWaypoints, {"w"}}}})}},
     [] { EXPECT_EQ(walk(kWaypoints), std::vector<std::string>{"w"}); },
     {{0, tf::saved({{100, {"keep"}}})}, {6, tf::saved({{kWaypoints, {"w"}}})}},
     {},
     {}},
    {"TagInItsOwnFileAndAnotherKeepsItsOwnFilesCopy",
     {{0, tf::encode({0, std::nullopt, {{100, {"own"}}, {kWaypoints, {"stale"}}}})},
      {6, tf::encode({0, std::nullopt, {{100, {"stray"}}, {kWaypoints, {"w"}}}})}},
     [] {
         // Each of the two files holds a copy of the other's tag. The copy in the tag's own file
         // wins whichever file is read first, and both files are saved without the stray copies
         // although the test itself changes nothing.
         EXPECT_EQ(walk(100), std::vector<std::string>{"own"});
         EXPECT_EQ(walk(kWaypoints), std::vector<std::string>{"w"});
     },
     {{0, tf::saved({{100, {"own"}}})}, {6, tf::saved({{kWaypoints, {"w"}}})}},
     {},
     {}},
    {"DeletedFirstChunkIsSkipped",
     {{0, tf::encode({0, std::nullopt, {{100, {"a", "b"}}}})}},
     [] {
         // A walk that starts from null must pass over the deleted chunk, so the first read gives
         // "b" and its length of 1.
         nvm_delete(first_ref(100));
         char buffer[8];
         nvm_chunk_ref ref = nullptr;
         ASSERT_EQ(nvm_read(100, buffer, sizeof buffer, &ref), 1u);
         EXPECT_EQ(buffer[0], 'b');
     },
     {{0, tf::saved({{100, {"b"}}})}},
     {},
     {}},
    {"TagWithAllChunksDeletedIsLeftOut",
     {{0, tf::encode({0, std::nullopt, {{100, {"a", "b"}}, {200, {"c"}}}})}},
     [] {
         nvm_chunk_ref ref = nullptr;
         // The reference of the chunk just deleted is passed back in to find the next one, so
         // deleting must leave it usable as a position in the walk.
         while (nvm_get(100, &ref) != NVM_NONE)
             nvm_delete(ref);
         EXPECT_TRUE(walk(100).empty());
         nvm_stats stats{};
         nvm_get_stats(&stats);
         // Deleted chunks and emptied tags are still counted: 2 tags and 3 chunks remain, with 1
         // live byte ("c") and 2 deleted ones ("a" and "b"). Tag 100 is still reported as the
         // largest although nothing in it is live.
         EXPECT_EQ(stats.tags, 2u);
         EXPECT_EQ(stats.chunks, 3u);
         EXPECT_EQ(stats.live_bytes, 1u);
         EXPECT_EQ(stats.deleted_bytes, 2u);
         EXPECT_EQ(stats.largest_tag, 100);
     },
     {{0, tf::saved({{200, {"c"}}})}},
     {},
     {}},
    // Junk after the counted records (a tag header and a chunk here) is not taken for tags and is
    // read once: the file is kept aside and saved whole at the start.
    {"BytesAfterTheRecordsAreDroppedOnce",
     {{0, tf::encode(kTwoTags) + std::string("\x2c\x01\0\0\x01\0\0\0\x03\0xyz", 13)}},
     [] {
         // The junk is 13 bytes: an 8-byte tag header starting with 300, a 2-byte size of 3 and
         // "xyz". The explicit length is needed because the text contains null bytes. Tag 300 must
         // stay unknown, and the file is saved again although nothing is written here.
         EXPECT_EQ(walk(100), std::vector<std::string>{"abc"});
         EXPECT_TRUE(walk(300).empty());
     },
     {{0, tf::saved({{100, {"abc"}}, {200, {"first", "second-chunk"}}})}},
     {"Ignoring data after the last tag of tag file 0."},
     {0}},
    {"ZeroSizedChunksAreSkipped",
     {{0, tf::encode({0, std::nullopt, {{100, {"", "a", ""}}}})}},
     [] { EXPECT_EQ(walk(100), std::vector<std::string>{"a"}); },
     {},
     {},
     {}},
};

// GoogleTest finds this by argument lookup and prints the case's name in failure messages instead
// of a dump of the structure's bytes.
void PrintTo(const FileCase &c, std::ostream *out) {
    *out << c.name;
}

class TagFiles : public TagStore, public ::testing::WithParamInterface<FileCase> {};

TEST_P(TagFiles, LoadActFlush) {
    const FileCase &c = GetParam();
    for (const auto &[file, content] : c.before)
        put(file, content);
    // The files must be in place before this call, since it loads them. Loading may itself mark
    // files as changed, which is why some cases expect a save although their action only reads.
    nvm_init();
    c.act();
    nvm_flush();

    for (int f = 0; f < tf::kFileCount; ++f) {
        SCOPED_TRACE("file " + std::to_string(f));
        bool listed = false;
        for (const auto &[file, expected] : c.after) {
            if (file != f)
                continue;
            listed = true;
            // Compares decoded contents, so a case states tags and chunks and not bytes. An
            // expected nullopt means that no readable file may be there.
            EXPECT_EQ(saved(f), expected);
        }
        if (listed)
            continue;
        // For a file the case does not list, the original bytes are looked up. None means that the
        // file must still be absent; otherwise the bytes must be identical, which would also catch
        // a rewrite with equal tags but a different encoding.
        std::optional<std::string> before;
        for (const auto &[file, content] : c.before)
            if (file == f)
                before = content;
        EXPECT_EQ(exists(tf::path(f)), before.has_value());
        if (before) {
            EXPECT_EQ(bytes(f), *before) << "rewritten without a change";
        }
        EXPECT_FALSE(exists(tf::path(f, u".TMP")));
    }
    for (const std::string &line : c.log)
        EXPECT_NE(log().find(line), std::string::npos) << line << "\nlog:\n" << log();
    if (c.log.empty()) {
        EXPECT_EQ(log(), "");
    }
    for (int f = 0; f < tf::kFileCount; ++f) {
        // Checked for every file, so an unexpected ".BAD" copy fails the case too.
        const bool kept = std::find(c.kept_bad.begin(), c.kept_bad.end(), f) != c.kept_bad.end();
        EXPECT_EQ(exists(tf::path(f, u".BAD")), kept) << "file " << f;
        for (const auto &[file, content] : c.before) {
            if (kept && file == f) {
                EXPECT_EQ(device.read_file(tf::path(f, u".BAD")), content);
            }
        }
    }
}

// Tag files kept in memory for a test's scope; the store ends with the scope.
struct FilesInMemory {
    // The store works on this member through the pointer, so the object has to outlive its use by
    // the store. It must be created before nvm_init for the files to be loaded from memory.
    FilesInMemory() { nvm_keep_files_in(&files); }
    ~FilesInMemory() {
        // Ending the store first lets a last save still go to the member. The fixture's TearDown
        // would be too late, as it runs after this object is gone.
        nvm_term();
        nvm_keep_files_in(nullptr);
    }
    nvm_file_bytes files;
};

// The same cases with the files in memory: the same bytes are saved and the same lines logged,
// and the disk is not touched.
TEST_P(TagFiles, SameWithTheFilesInMemory) {
    const FileCase &c = GetParam();
    FilesInMemory memory;
    for (const auto &[file, content] : c.before)
        memory.files[file] = content;
    // A copy taken before the store starts, because nvm_flush changes the array in place and
    // unlisted files are compared with their earlier state.
    const nvm_file_bytes before = memory.files;
    nvm_init();
    c.act();
    nvm_flush();

    for (int f = 0; f < tf::kFileCount; ++f) {
        SCOPED_TRACE("file " + std::to_string(f));
        const std::optional<std::string> &now = memory.files[f];
        const auto expected = std::find_if(c.after.begin(), c.after.end(),
                                           [f](const auto &after) { return after.first == f; });
        if (expected == c.after.end()) {
            EXPECT_EQ(now, before[f]);
        } else {
            // An empty entry stands for an absent file and gives nullopt, which matches the way
            // saved() reports one on disk.
            EXPECT_EQ(now ? tf::decode(*now) : std::nullopt, expected->second);
        }
        EXPECT_FALSE(exists(tf::path(f)));
    }
    for (const std::string &line : c.log)
        EXPECT_NE(log().find(line), std::string::npos) << line << "\nlog:\n" << log();
    if (c.log.empty()) {
        EXPECT_EQ(log(), "");
    }
}

// Runs both parameterized tests above once for each case, so a case added to the table is checked
// on disk and in memory.
INSTANTIATE_TEST_SUITE_P(Cases, TagFiles, ::testing::ValuesIn(kFileCases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Reads, writes and the dirty marking.

TEST_F(TagStore, ReadCopiesAtMostTheBufferAndAnswersTheSizeWithoutOne) {
    nvm_init();
    add(100, std::string(30, 'x'));
    char buffer[10];
    nvm_chunk_ref ref = nullptr;
    // Of the 30 bytes only 10 fit, and the return value is the number copied. The null-buffer call
    // below answers the full 30.
    EXPECT_EQ(nvm_read(100, buffer, sizeof buffer, &ref), 10u);
    EXPECT_EQ(ref, first_ref(100));
    EXPECT_EQ(nvm_read(100, nullptr, 0, nullptr), 30u);
    // The second argument is an upper limit: 30 bytes limited to 16 give 16, and limited to 100
    // give 30.
    EXPECT_EQ(nvm_size(ref, 16), 16);
    EXPECT_EQ(nvm_size(ref, 100), 30);
    nvm_delete(ref);
    EXPECT_EQ(nvm_size(ref, 100), 0) << "a deleted chunk has no size for its readers";
}

TEST_F(TagStore, OnlyChangedContentsMarkAFileChanged) {
    put(0, tf::encode({0, std::nullopt, {{100, {"same"}}}}));
    put(6, tf::encode({0, std::nullopt, {{kWaypoints, {"w"}}}}));
    nvm_init();
    sys_set_init(); // the periodic save stores the system settings too
    // Saves everything that is pending, so the files stamped next can only be overwritten because
    // of a later change.
    nvm_flush();
    stamp_files();

    nvm_chunk_ref ref = first_ref(100);
    const nvm_chunk_ref before = ref;
    // The answer is NVM_REPLACED even when the bytes are equal, so the return value does not tell
    // whether anything changed. The reference and the untouched stamps do.
    EXPECT_EQ(nvm_write(100, "same", 4, &ref), NVM_REPLACED);
    EXPECT_EQ(ref, before) << "unchanged contents keep their reference";
    vpm_event(VPM_EVT_SAVE);
    EXPECT_EQ(bytes(0), "stamp");
    EXPECT_EQ(bytes(6), "stamp");

    // Different contents produce a new reference, written back through the argument. A caller that
    // keeps a copy of the old one is left with a chunk of size 0.
    EXPECT_EQ(nvm_write(100, "other", 5, &ref), NVM_REPLACED);
    EXPECT_NE(ref, before);
    EXPECT_EQ(nvm_size(before, 100), 0) << "the old reference is gone";
    vpm_event(VPM_EVT_SAVE);
    ASSERT_TRUE(saved(0).has_value());
    // Compares only the first tag, because the system settings saved by the same event may stand
    // in this file as well.
    EXPECT_EQ(saved(0)->tags.front(), (tf::Tag{100, {"other"}}));
    EXPECT_EQ(bytes(6), "stamp");
}

TEST_F(TagStore, RestoringADeletedChunkWithItsOwnContentsIsSaved) {
    put(0, tf::encode({0, std::nullopt, {{100, {"a"}}}}));
    nvm_init();
    nvm_chunk_ref ref = first_ref(100);
    nvm_delete(ref);
    nvm_flush();
    // A file whose last tag is gone is saved without tags; it is not removed from the disk.
    EXPECT_EQ(saved(0), tf::saved({}));
    // The bytes are the same as before the deletion, yet the chunk goes from deleted to live. Were
    // this taken for an unchanged write, the file would stay empty and the chunk would be lost at
    // the next start.
    EXPECT_EQ(nvm_write(100, "a", 1, &ref), NVM_REPLACED);
    nvm_flush();
    EXPECT_EQ(saved(0), tf::saved({{100, {"a"}}}));
}

// Bytes the process has allocated and not freed: a sanitizer's allocator answers for itself.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define NVM_TEST_OWN_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// The test for __has_feature stands in its own nested #if because a preprocessor without that
// operator cannot parse the expression, even behind a defined() check on the same line.
#define NVM_TEST_OWN_ALLOCATOR 1
#endif
#endif
#ifdef NVM_TEST_OWN_ALLOCATOR
// Supplied by the sanitizer's runtime, which replaces malloc, so the C library's own counters
// would not see the allocations.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
std::size_t allocated_bytes() {
    return __sanitizer_get_current_allocated_bytes();
}
#else
std::size_t allocated_bytes() {
    // The mallinfo2 fields are of type size_t, so the count does not wrap at the size of an int.
    return mallinfo2().uordblks;
}
#endif

TEST_F(TagStore, DeletedChunksGiveTheirMemoryBack) {
    nvm_init();
    const std::string big(4000, 'w');
    const auto one_cycle = [&] {
        nvm_chunk_ref ref = nullptr;
        ASSERT_EQ(nvm_write(100, big.data(), static_cast<std::uint32_t>(big.size()), &ref),
                  NVM_ADDED);
        nvm_delete(ref);
    };
    // One cycle runs before the measurement, so that what the first use of the tag allocates is
    // not counted as growth.
    one_cycle();
    const std::size_t before = allocated_bytes();
    // 400 cycles of 4000 bytes pass 1,600,000 bytes through the store. The limit is a tenth of
    // that, 160,000 bytes or 400 per cycle, which leaves room for bookkeeping but not for kept
    // data.
    constexpr int kCycles = 400;
    for (int k = 0; k < kCycles; ++k)
        one_cycle();
    // What stays of a deleted chunk is its place in the walk, a few dozen bytes.
    EXPECT_LT(allocated_bytes() - before, kCycles * big.size() / 10);
    nvm_stats stats{};
    nvm_get_stats(&stats);
    EXPECT_EQ(stats.live_bytes, 0u);
    // The cycle before the measurement counts too: 401 times 4000 is 1,604,000 bytes.
    EXPECT_EQ(stats.deleted_bytes, (kCycles + 1) * big.size()) << "deleted chunks still count";
}

// The data of a deleted chunk is freed, but its reference still continues a walk: a chunk added
// afterwards never gets the same reference, even where the allocator hands the block out again.
TEST_F(TagStore, DeletedChunksKeepTheirReferencesApart) {
    nvm_init();
    nvm_chunk_ref deleted = nullptr;
    ASSERT_EQ(nvm_write(100, "one", 3, &deleted), NVM_ADDED);
    nvm_delete(deleted);
    // Many rounds give the allocator repeated chances to hand out a freed block again. Each round
    // continues from the chunk deleted in the round before, so the walk also has to pass a growing
    // row of deleted chunks.
    for (int k = 0; k < 50; ++k) {
        nvm_chunk_ref added = nullptr;
        ASSERT_EQ(nvm_write(100, "two", 3, &added), NVM_ADDED);
        ASSERT_NE(added, deleted);
        EXPECT_EQ(nvm_size(deleted, 10), 0);
        nvm_chunk_ref walk_on = deleted;
        EXPECT_EQ(nvm_get(100, &walk_on), 3u);
        EXPECT_EQ(walk_on, added) << "the walk goes on after the deleted chunk";
        nvm_delete(added);
        deleted = added;
    }
    // A deleted chunk's reference restores it with whatever contents are written to it.
    EXPECT_EQ(nvm_write(100, "two", 3, &deleted), NVM_REPLACED);
    EXPECT_EQ(walk(100), std::vector<std::string>{"two"});
    EXPECT_EQ(nvm_size(deleted, 10), 3);
}

TEST_F(TagStore, ChunkTooLargeForTheFileIsRefused) {
    nvm_init();
    // The limit is 65535, the largest value that the 2-byte chunk size in the file can hold, so
    // one byte more gives the 65536 in the log line.
    const std::string big(NVM_CHUNK_MAX + 1, 'b');
    EXPECT_EQ(nvm_write(100, big.data(), static_cast<std::uint32_t>(big.size()), nullptr),
              NVM_REFUSED);
    // A refused write leaves nothing behind, not even an empty chunk for the tag.
    EXPECT_EQ(nvm_read(100, nullptr, 0, nullptr), NVM_NONE);
    EXPECT_NE(log().find("Error, chunk of 65536 bytes for tag 100 is too large to store"),
              std::string::npos);

    const std::string largest(NVM_CHUNK_MAX, 'l');
    add(100, largest);
    // Ending the store saves the pending change without a flush, and the decoded file shows that a
    // chunk of exactly the limit survives.
    nvm_term();
    EXPECT_EQ(saved(0), tf::saved({{100, {largest}}}));
}

TEST_F(TagStore, EverythingWrittenIsReadBackByTheNextRun) {
    nvm_init();
    add(100, "a");
    add(kWaypoints, "w1");
    add(kWaypoints, "w2");
    add(kPage, "p");
    nvm_term();

    // Starting again after nvm_term loads the store from the files alone. The two waypoint chunks
    // must come back in the order in which they were added.
    nvm_init();
    EXPECT_EQ(walk(100), std::vector<std::string>{"a"});
    EXPECT_EQ(walk(kWaypoints), (std::vector<std::string>{"w1", "w2"}));
    EXPECT_EQ(walk(kPage), std::vector<std::string>{"p"});
}

TEST_F(TagStore, NoFlushAfterTerm) {
    nvm_init();
    add(100, "a");
    nvm_term();
    // nvm_term has just saved the file. Removing it makes a save by the following flush visible,
    // as the file would then reappear.
    std::filesystem::remove(device.host_path(tf::path(0)));
    nvm_flush();
    EXPECT_FALSE(exists(tf::path(0)));
    EXPECT_NE(log().find("Trying to flush non-vol after power down!"), std::string::npos);
}

TEST_F(TagStore, ClearEventEmptiesEveryFile) {
    put(6, tf::encode({0, std::nullopt, {{kWaypoints, {"w"}}}}));
    nvm_init();
    vpm_event(VPM_EVT_NVM_CLEAR);
    EXPECT_EQ(nvm_read(kWaypoints, nullptr, 0, nullptr), NVM_NONE);
    nvm_flush();
    // Clearing marks every file as changed, including those that never existed, so after the flush
    // each one is present and holds no tags.
    for (int f = 0; f < tf::kFileCount; ++f)
        EXPECT_EQ(saved(f), tf::saved({})) << "file " << f;
}

// ---------------------------------------------------------------------------------------------
// Failures of the files.

TEST_F(TagStore, FailedWriteKeepsTheOldFileAndTheChange) {
    const std::string old = tf::encode({0, std::nullopt, {{100, {"old"}}}});
    put(0, old);
    nvm_init();
    add(200, std::string(2000, 'n'));
    device.set_free_space(500); // the header fits, the chunk does not; the log lines do
    nvm_flush();
    // The new contents go to a ".TMP" file first, so running out of space cannot harm the file
    // already in place. The partial ".TMP" is removed again.
    EXPECT_EQ(bytes(0), old);
    EXPECT_FALSE(exists(tf::path(0, u".TMP")));
    EXPECT_NE(log().find("PLM_file_strm_wrt: Error 112 writing 2000 bytes to file."),
              std::string::npos)
        << log();
    EXPECT_NE(log().find("Error writing chunk of size 2000 for tag 200"), std::string::npos);

    device.set_free_space(std::nullopt);
    // Nothing is written between the two flushes. The save succeeds only because the failed one
    // left the file marked as changed.
    nvm_flush();
    EXPECT_EQ(saved(0), tf::saved({{100, {"old"}}, {200, {std::string(2000, 'n')}}}));
}

TEST_F(TagStore, SaveCutOffBeforeTheRenameIsRecovered) {
    // Stands for a save that was written in full but not yet renamed. With no file 6 present, the
    // start must take the complete ".TMP" as the file.
    device.write_file(tf::path(6, u".TMP"), tf::encode({0, std::nullopt, {{kWaypoints, {"w"}}}}));
    nvm_init();
    EXPECT_EQ(walk(kWaypoints), std::vector<std::string>{"w"});
    EXPECT_EQ(saved(6), tf::saved({{kWaypoints, {"w"}}}));
    EXPECT_FALSE(exists(tf::path(6, u".TMP")));
}

TEST_F(TagStore, FirstSaveCutOffWhileWrittenIsKeptAsideAndNothingLoaded) {
    const tf::File whole{0, std::nullopt, {{kWaypoints, {"w1", "w2", "w3", "w4"}}, {4166, {"x"}}}};
    // The second tag takes 11 bytes: 8 of header, 2 of size and 1 of data. Cutting 11 thus ends
    // cleanly after the first tag, and only the tag count in the header shows the loss. Cutting 14
    // also takes 3 of the 4 bytes that hold "w4", and cutting size - 2 leaves just 2 bytes.
    const std::size_t size = tf::encode(whole).size();
    // Cut inside the header, inside a tag header, inside a chunk, after the first of the two
    // tags, and by the last byte (the bytes cut from the end).
    for (std::size_t cut :
         {size - 2, size - 10, std::size_t{14}, std::size_t{11}, std::size_t{1}}) {
        SCOPED_TRACE(cut);
        const std::string partial = truncated(whole, cut);
        device.write_file(tf::path(6, u".TMP"), partial);
        nvm_init();
        EXPECT_TRUE(walk(kWaypoints).empty());
        EXPECT_FALSE(exists(tf::path(6)));
        EXPECT_FALSE(exists(tf::path(6, u".TMP")));
        EXPECT_EQ(device.read_file(tf::path(6, u".BAD")), partial);
        EXPECT_NE(log().find("Ignoring incomplete non-vol save for tag file 6."),
                  std::string::npos);
        // Ends the store so that the next cut is loaded from scratch; the next ".TMP" then also
        // has to replace the ".BAD" left by this round.
        nvm_term();
    }
}

TEST_F(TagStore, TagMovingBetweenFilesIsOnDiskAtEveryMoment) {
    // The file that gains the tag cannot be saved at first: the file it was found in keeps it.
    put(0, tf::encode({0, std::nullopt, {{100, {"keep"}}, {kWaypoints, {"w"}}}}));
    // Share mode 0 keeps everyone else from opening the ".TMP" of file 6, so the store cannot save
    // that file while this handle is open.
    const HANDLE other = CreateFileW(tf::path(6, u".TMP").c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                     nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    nvm_init(); // loads, then flushes what loading changed
    // File 0 must not drop the tag before file 6 holds it. If it did, a power loss at this point
    // would leave the tag in neither file.
    EXPECT_EQ(saved(0), tf::saved({{100, {"keep"}}, {kWaypoints, {"w"}}}));
    EXPECT_FALSE(exists(tf::path(6)));
    CloseHandle(other);
    nvm_flush();
    EXPECT_EQ(saved(6), tf::saved({{kWaypoints, {"w"}}}));
    EXPECT_EQ(saved(0), tf::saved({{100, {"keep"}}}));
}

TEST_F(TagStore, DamagedOriginalIsReplacedOnlyOnceItIsKept) {
    const std::string damaged = truncated(kTwoTags, 4);
    put(0, damaged);
    device.write_file(tf::path(0, u".BAD"), "older");
    // Shares neither writing nor deleting, so the older ".BAD" cannot be replaced while the handle
    // is open and the damaged original has nowhere to go.
    const HANDLE other = CreateFileW(tf::path(0, u".BAD").c_str(), GENERIC_READ, 0, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    nvm_init();
    add(300, "x");
    nvm_flush();
    // As the original could not be kept, the save is given up as a whole: the damaged file stays
    // and no ".TMP" is left over.
    EXPECT_EQ(bytes(0), damaged);
    EXPECT_FALSE(exists(tf::path(0, u".TMP")));
    CloseHandle(other);
    nvm_flush();
    // Once the handle is closed, a plain second flush finishes both steps: the damaged bytes
    // replace the older ".BAD", and the new contents take the file's place.
    EXPECT_EQ(device.read_file(tf::path(0, u".BAD")), damaged);
    EXPECT_EQ(saved(0), tf::saved({{100, {"abc"}}, {200, {"first"}}, {300, {"x"}}}));
}

TEST_F(TagStore, FileHeldOpenElsewhereStaysChangedUntilItCanBeSaved) {
    nvm_init();
    add(100, "a");
    const HANDLE other = CreateFileW(tf::path(0, u".TMP").c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                     nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    nvm_flush();
    EXPECT_FALSE(exists(tf::path(0)));
    // Error 32 is the Windows sharing violation caused by the exclusive handle above.
    EXPECT_NE(log().find("Error 32 creating non-vol tag file 0."), std::string::npos) << log();
    CloseHandle(other);
    nvm_flush();
    EXPECT_EQ(saved(0), tf::saved({{100, {"a"}}}));
}

// ---------------------------------------------------------------------------------------------
// Misuse by a caller is a fatal assertion.

TEST_F(TagStore, MisuseIsFatal) {
    nvm_init();
    add(100, "a");
    add(200, "b");
    const nvm_chunk_ref of100 = first_ref(100);

    // A reference belongs to the tag of its chunk. Using one of tag 100 with tag 200 is refused
    // for writing here and for reading below.
    nvm_chunk_ref ref = of100;
    EXPECT_THROW(nvm_write(200, "x", 1, &ref), tsk_exception);
    EXPECT_NE(log().find("Error, trying to replace tag 100 with tag 200"), std::string::npos);

    ref = of100;
    EXPECT_THROW(nvm_read(200, nullptr, 0, &ref), tsk_exception);
    // Zero-sized chunks are skipped when a file is loaded, and writing one is an error of the
    // caller.
    EXPECT_THROW(nvm_write(100, "x", 0, nullptr), tsk_exception);
    // Unlike nvm_read and nvm_write, which accept a missing reference, nvm_get needs one, as the
    // reference is how it hands back the chunk.
    EXPECT_THROW(nvm_get(100, nullptr), tsk_exception);
    int unknown = 0;
    // The address of a local variable was never given out by the store, so it must be recognised
    // as no chunk at all.
    EXPECT_THROW(nvm_delete(&unknown), tsk_exception);
    nvm_delete(of100);
    // Deleting twice is fatal, although the reference of a deleted chunk may still be used to
    // continue a walk, to ask for its size or to restore it.
    EXPECT_THROW(nvm_delete(of100), tsk_exception);

    // The store is still usable: the lock was given back on the way out.
    EXPECT_EQ(walk(200), std::vector<std::string>{"b"});
}

} // namespace
