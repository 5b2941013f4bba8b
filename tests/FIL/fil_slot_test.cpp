// Image slots: which image each slot finds in the card's regions, the internal store and the
// storage cards, opening and reopening them, and reading their sectors.

#include "fil_test_util.h"

#include "FIL/fil_int.h"
#include "ce/clock.h"
#include "ce/device.h"
#include "ce/files.h"
#include "ce/kernel.h"
#include "support/wait_until.h"

#include <array>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace fil_test;
using namespace tessel::mapimg;

// "-" stands for a slot whose info call does not return FIL_OK, so a closed slot and an open one
// compare as plain strings against the tables below.
std::string description_of(fil_slot slot) {
    fil_img_info info;
    if (fil_img_info_get(slot, &info) != FIL_OK)
        return "-";
    return info.description;
}

// One storage card of a case. The name is also the start of its images' descriptions, so {"SD2",
// true, true} puts "SD2 BASE" and "SD2 SUPP" on the card.
struct StorageCard {
    std::string name;
    bool base, supp;
};

// One device setup and the slots it must lead to. In expect, slots 0 and 1 hold base maps, 2 the
// store's supplementary image, 3 region 10, and 4 to 7 the storage cards' supplementary images. No
// row has both 0 and 1 open, because the store's base map is used only when slot 0 found nothing.
struct SlotCase {
    const char *what;
    bool card;              // the card device is there
    bool region3, region10; // images in its regions
    bool store_base, store_supp;
    std::vector<StorageCard> cards;
    std::array<const char *, 8> expect; // the description each slot shows; "-" closed
};

// In the second row SD1 has no base map, so slot 0 goes on to SD2 and shows "SD2 BASE"; SD3's base
// map comes too late and appears nowhere. The supplementary images fill slots 4 and 5 in card
// order, and the store's base map stays hidden because slot 0 is taken.
const SlotCase kSlotCases[] = {
    {"the card's regions come first and hide the store's base map",
     true,
     true,
     true,
     true,
     true,
     {{"SD1", true, true}},
     {"REGION 3", "-", "STORE SUPP", "REGION 10", "SD1 SUPP", "-", "-", "-"}},
    {"without the card the first storage card with a base map is slot 0",
     false,
     false,
     false,
     true,
     false,
     {{"SD1", false, true}, {"SD2", true, true}, {"SD3", true, false}},
     {"SD2 BASE", "-", "-", "-", "SD1 SUPP", "SD2 SUPP", "-", "-"}},
    {"a card without a base image leaves slot 0 to the storage cards",
     true,
     false,
     true,
     true,
     false,
     {{"SD1", true, false}},
     {"SD1 BASE", "-", "-", "REGION 10", "-", "-", "-", "-"}},
    {"the store's base map stands in when nothing else has one",
     false,
     false,
     false,
     true,
     true,
     {},
     {"-", "STORE BASE", "STORE SUPP", "-", "-", "-", "-", "-"}},
    {"four storage cards at most",
     false,
     false,
     false,
     false,
     false,
     {{"A", false, true},
      {"B", false, true},
      {"C", false, true},
      {"D", false, true},
      {"E", false, true}},
     {"-", "-", "-", "-", "A SUPP", "B SUPP", "C SUPP", "D SUPP"}},
};

class Slots : public FilTest, public ::testing::WithParamInterface<SlotCase> {};

// Builds the whole device first and opens the slots once at the end, so the result depends on the
// priority between the places and not on the order in which they were filled.
TEST_P(Slots, EachSlotFindsItsImage) {
    const SlotCase &c = GetParam();
    if (c.card) {
        auto &card = plug_card();
        if (c.region3)
            put_in_region(card, 3, small_image("REGION 3").build());
        if (c.region10)
            put_in_region(card, 10, small_image("REGION 10").build());
    }
    if (c.store_base)
        put_in_store(device_, Kind::Base, small_image("STORE BASE").build());
    if (c.store_supp)
        put_in_store(device_, Kind::Supplementary, small_image("STORE SUPP").build());
    // The order of the list matters: the first card with a base map gets slot 0, and the cards
    // take slots 4 to 7 in turn. In the last row card E is the fifth and gets none.
    for (const auto &sc : c.cards) {
        device_.add_card(sc.name);
        if (sc.base)
            put_on_card(device_, sc.name, Kind::Base, small_image(sc.name + " BASE").build());
        if (sc.supp)
            put_on_card(device_, sc.name, Kind::Supplementary,
                        small_image(sc.name + " SUPP").build());
    }
    fil_open_all();
    for (fil_slot s = 0; s < 8; ++s) {
        EXPECT_EQ(description_of(s), c.expect[s]) << "slot " << int(s);
        // Checks the open state on its own, since "-" from description_of only says that the info
        // call failed.
        EXPECT_EQ(fil_slot_is_open(s), std::string(c.expect[s]) != "-") << "slot " << int(s);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Slots, ::testing::ValuesIn(kSlotCases),
                         [](const auto &info) { return test_name(info.param.what); });

// The image stays in the store throughout, so only the released flag can close slot 2. Each change
// of the flag is followed by fil_open_all before the slot is checked again.
TEST_F(FilTest, ReleasedImagesStayClosedUntilGivenBack) {
    put_in_store(device_, Kind::Supplementary, small_image("STORE SUPP").build());
    fil_open_all();
    ASSERT_TRUE(fil_slot_is_open(2));
    fil_set_images_released(true);
    fil_open_all();
    EXPECT_FALSE(fil_slot_is_open(2));
    fil_set_images_released(false);
    fil_open_all();
    EXPECT_EQ(description_of(2), "STORE SUPP");
}

TEST_F(FilTest, AStorageChangeReopensTheSlotsAndDropsTheirHandles) {
    fil_open_all();
    EXPECT_FALSE(fil_slot_is_open(4));
    put_on_card(device_, "SD1", Kind::Supplementary, small_image("SD1 SUPP").build());
    fil_open_all();
    ASSERT_EQ(description_of(4), "SD1 SUPP");

    // The digit before the colon picks the slot, so this handle depends on slot 4 and on the card
    // that is about to go.
    fil_sub_hdl *h = nullptr;
    ASSERT_EQ(fil_sub_open(&h, "4:12345678.RGN", FIL_NO_HINT), FIL_OK);
    device_.remove_card("SD1");
    fil_open_all();
    EXPECT_FALSE(fil_slot_is_open(4));
    std::uint8_t b;
    // The handle was dropped when its slot was closed, so even closing it reports an error.
    EXPECT_EQ(fil_sub_read(h, &b, 1), FIL_ERR);
    EXPECT_EQ(fil_sub_close(&h), FIL_ERR);
}

// Puts the same bytes behind three slots, each reached in a different way, and compares every
// subfile with the contents it was built from. The slots are opened one at a time so that the
// mapping setting can change between them.
TEST_F(FilTest, SectorsReadThroughAViewAFileAndARegionAreTheSame) {
    Image img;
    img.partition().block_exp = 0;
    // 300 * 512 + 17 is 153617 bytes, or 301 sectors with only 17 bytes used in the last, so the
    // read crosses directory parts and also ends inside a sector.
    img.partition().add("BIG.DAT", pattern(300 * 512 + 17, 9)); // two directory parts
    img.partition().add("SMALL.DAT", pattern(5, 4));
    const Bytes bytes = img.build();

    put_in_store(device_, Kind::Supplementary, bytes);
    fil_open_image(2, true); // mapped
    ASSERT_NE(fil_slots[2].view, nullptr);

    // Switched off only after slot 2 has its view; from here on an image in the store is opened as
    // a plain file.
    ASSERT_TRUE(ce::device::set_setting("file_mappings", "off"));
    put_in_store(device_, Kind::Base, bytes);
    fil_open_image(1, true); // a plain file
    ASSERT_TRUE(fil_slot_is_open(1));
    ASSERT_EQ(fil_slots[1].view, nullptr);

    put_in_region(plug_card(), 10, bytes);
    fil_open_image(3, true);
    ASSERT_TRUE(fil_slot_is_open(3));

    for (const char *name : {"BIG.DAT", "SMALL.DAT"}) {
        for (char slot : {'1', '2', '3'}) {
            Bytes got;
            ASSERT_EQ(read_all((std::string(1, slot) + ":" + name).c_str(), got), FIL_OK);
            // The index follows the order of the add calls above: BIG.DAT is file 0, SMALL.DAT
            // file 1.
            EXPECT_EQ(got, img.partition().files[name[0] == 'B' ? 0 : 1].data)
                << name << " in slot " << slot;
        }
    }
}

// A file read that fails is tried five times, 50 ms apart.
class FileRetry : public FilTest {
protected:
    // Opens the slot and the subfile while the image is whole, and cuts the file afterwards. The
    // tests therefore meet the failure in the sector read itself, not in opening. Mappings are off
    // so that the read goes through the file.
    void SetUp() override {
        FilTest::SetUp();
        Image img;
        img.partition().add("DATA.BIN", pattern(4096, 5));
        bytes_ = img.build(&layout_);
        ASSERT_TRUE(ce::device::set_setting("file_mappings", "off"));
        put_in_store(device_, Kind::Supplementary, bytes_);
        fil_open_image(2, true);
        ASSERT_TRUE(fil_slot_is_open(2));
        ASSERT_EQ(fil_sub_open(&h_, "2:DATA.BIN", FIL_NO_HINT), FIL_OK);
        // The file loses its data behind the mount's back.
        host_ = device_.host_path(image_path(Kind::Supplementary));
        const auto data = layout_.parts[0].data_sector("DATA.BIN", 0);
        // Cuts the file exactly where DATA.BIN's first sector begins: the directory before it
        // remains, but none of the subfile's data does.
        std::filesystem::resize_file(host_, std::uintmax_t(data) * 512);
    }
    // The handle is closed before the base class stops the engine it belongs to.
    void TearDown() override {
        fil_sub_close(&h_);
        FilTest::TearDown();
    }

    // Carries the handle into the reading thread and the status and duration back. The test looks
    // at rc and took only after waiting for the thread to end.
    struct Reader {
        fil_sub_hdl *h;
        int rc = 1;
        DWORD took = 0;
    };
    // Runs on its own thread because the read sleeps between attempts on the clock that the test
    // thread has to advance.
    static DWORD read_proc(LPVOID p) {
        auto *r = static_cast<Reader *>(p);
        const DWORD start = GetTickCount();
        std::uint8_t b[16];
        r->rc = fil_sub_read(r->h, b, sizeof b);
        r->took = GetTickCount() - start;
        return 0;
    }

    Bytes bytes_;
    Layout layout_;
    std::filesystem::path host_;
    fil_sub_hdl *h_ = nullptr;
};

// Attempts one and two fail, each followed by a pause of 50 ms, and the third finds the data: 2 *
// 50 = 100.
TEST_F(FileRetry, AReadThatFailsTwiceSucceedsAfterAbout100ms) {
    Reader r{h_};
    HANDLE t = CreateThread(nullptr, 0, read_proc, &r, 0, nullptr);
    for (int pause = 0; pause < 2; ++pause) {
        // Waits until the reader is really in its pause. Advancing the clock earlier would not
        // count towards that pause, and the measured time would be wrong.
        ASSERT_TRUE(ce::clock::wait_for_timed_waiters(1, tessel::test::kHang.count()));
        // The cache raises the reader's priority only while it changes its lists, not while the
        // device is read and retried.
        EXPECT_EQ(GetThreadPriority(t), THREAD_PRIORITY_NORMAL);
        // Must come before the clock moves, since the third attempt starts as soon as this pause
        // ends.
        if (pause == 1)
            write_file(host_, bytes_); // the data comes back during the second pause
        ce::clock::advance(50);
    }
    ASSERT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
    CloseHandle(t);
    EXPECT_EQ(r.rc, FIL_OK);
    EXPECT_EQ(r.took, 100u);
}

TEST_F(FileRetry, AReadThatKeepsFailingGivesUpAfterFiveAttempts) {
    Reader r{h_};
    HANDLE t = CreateThread(nullptr, 0, read_proc, &r, 0, nullptr);
    // Five attempts have four pauses between them and none after the last, which gives 4 * 50 =
    // 200 ms.
    for (int pause = 0; pause < 4; ++pause) {
        ASSERT_TRUE(ce::clock::wait_for_timed_waiters(1, tessel::test::kHang.count()));
        ce::clock::advance(50);
    }
    ASSERT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
    CloseHandle(t);
    EXPECT_EQ(r.rc, FIL_ERR);
    EXPECT_EQ(r.took, 200u);
}

// With no card plugged in, slot 0 holds SD2's base map, slot 2 the store's image and slot 4 SD1's;
// the others are closed. The lookups by path, kind and name are all checked against this one
// setup.
TEST_F(FilTest, LocationsNameTheirSlots) {
    put_in_store(device_, Kind::Supplementary, small_image("STORE SUPP").build());
    put_on_card(device_, "SD1", Kind::Supplementary, small_image("SD1 SUPP").build());
    put_on_card(device_, "SD2", Kind::Base, small_image("SD2 BASE").build());
    fil_open_all();

    // A path gives the slot that belongs to its place, open or not: the empty path gives 3 and
    // \SD2 gives 5, though both are closed. Letter case does not matter, and an unknown card gives
    // 8, which is no slot.
    struct PathCase {
        const char16_t *path;
        fil_slot slot;
    } paths[] = {
        {u"", 3},      {u"\\", 2},   {u"\\Morvex", 2}, {u"\\SD1", 4}, {u"\\sd1\\MORVEX", 4},
        {u"\\SD2", 5}, {u"\\SD3", 8}};
    for (const auto &c : paths)
        EXPECT_EQ(fil_slot_of_path(c.path), c.slot) << int(&c - paths);

    // Kind 3 names the base map: slot 0 here, since slot 1 is closed.
    struct KindCase {
        unsigned kind;
        fil_slot slot;
    } kinds[] = {{3, 0},  {10, 2}, {2, 4}, {34, 8 /* SD2 has no supplementary image */},
                 {22, 8}, {99, 8}};
    for (const auto &c : kinds)
        EXPECT_EQ(fil_slot_of_image_kind(c.kind), c.slot) << c.kind;

    char name[32];
    EXPECT_EQ(fil_slot_name(0, name, sizeof name), 1);
    EXPECT_STREQ(name, "Card Basemap");
    EXPECT_EQ(fil_slot_name(3, name, sizeof name), 1);
    EXPECT_STREQ(name, "cf Kez");
    EXPECT_EQ(fil_slot_name(5, name, sizeof name), 1);
    EXPECT_STREQ(name, "SD2");
    // Only two storage cards are present, so slot 6 has no name; the buffer is still filled, with
    // "Unknown".
    EXPECT_EQ(fil_slot_name(6, name, sizeof name), 0);
    EXPECT_STREQ(name, "Unknown");

    WCHAR path[MAX_PATH];
    ASSERT_TRUE(fil_find_image(0, path, MAX_PATH, false));
    EXPECT_EQ(std::u16string(path), u"\\SD2\\Morvex\\ZORMBMAP.IMG");
    // With the last argument true the result is just the card's name instead of the full path of
    // the image file.
    ASSERT_TRUE(fil_find_image(4, path, MAX_PATH, true));
    EXPECT_EQ(std::u16string(path), u"SD1");
    EXPECT_FALSE(fil_find_image(3, path, MAX_PATH, false));
    EXPECT_FALSE(fil_find_image(4, path, 8, false)); // does not fit

    char text[64];
    // The text that comes back is the image's description, not a file path. With 2 and true the
    // path chooses the card; asking for the base map gives slot 0's image, whether the first
    // argument is 2 or 1.
    EXPECT_TRUE(fil_slot_image_path(2, true, u"\\SD1", text, sizeof text));
    EXPECT_STREQ(text, "SD1 SUPP");
    EXPECT_TRUE(fil_slot_image_path(2, false, nullptr, text, sizeof text));
    EXPECT_STREQ(text, "SD2 BASE");
    EXPECT_TRUE(fil_slot_image_path(0, true, nullptr, text, sizeof text));
    EXPECT_STREQ(text, "STORE SUPP");
    EXPECT_TRUE(fil_slot_image_path(1, false, nullptr, text, sizeof text)); // the base map
    EXPECT_STREQ(text, "SD2 BASE");
    EXPECT_FALSE(fil_slot_image_path(1, true, nullptr, text, sizeof text)); // no card
}

// The counterpart to kind 3 giving slot 0 above: here only the store has a base map, so slot 0 is
// closed and slot 1 answers.
TEST_F(FilTest, TheOpenSlot1StandsForTheBaseMapKind) {
    put_in_store(device_, Kind::Base, small_image("STORE BASE").build());
    fil_open_all();
    EXPECT_EQ(fil_slot_of_image_kind(3), 1);
}

TEST_F(FilTest, ProductFileOfASlot) {
    Image img = small_image("STORE SUPP");
    Layout layout;
    Bytes bytes = img.build(&layout);
    put_in_store(device_, Kind::Supplementary, bytes);
    fil_open_all();
    std::unique_ptr<std::uint8_t[]> buf;
    std::uint32_t size = 0;
    ASSERT_TRUE(fil_read_slot_file(2, buf, size));
    ASSERT_EQ(size, 40u);
    // files[2] is PRODUCT1.MPS, the third subfile that small_image adds, with 40 bytes.
    EXPECT_EQ(Bytes(buf.get(), buf.get() + size), img.partition().files[2].data);
    // A closed slot also clears the buffer left by the successful read before it.
    EXPECT_FALSE(fil_read_slot_file(4, buf, size));
    EXPECT_EQ(buf, nullptr);

    // A damaged size field of 2 MiB is refused before anything is allocated.
    const std::size_t entry = std::size_t(layout.parts[0].entry_sector("PRODUCT1.MPS")) * 512;
    // This byte of the little-endian size counts in units of 65536, so 0x20 adds 0x20 * 65536 =
    // 2097152 to the 40 bytes already there.
    bytes[entry + 14] = 0x20;
    put_in_store(device_, Kind::Supplementary, bytes);
    // The slot is opened again so that the damaged directory is the one in use.
    fil_open_all();
    EXPECT_FALSE(fil_read_slot_file(2, buf, size));
    EXPECT_EQ(buf, nullptr);
    EXPECT_EQ(size, 0u);
}

TEST_F(FilTest, ASlotBeyondTheTableIsAProgrammingError) {
    EXPECT_THROW(fil_open_image(FIL_SLOT_NONE, true), tsk_exception);
    EXPECT_THROW(fil_close_slot(FIL_SLOT_NONE), tsk_exception);
}

TEST_F(FilTest, OneSearchAtATimeHoldsTenHandles) {
    // Static, so that the lambdas below can reach it without a capture; a thread function must be
    // captureless to convert to a plain function pointer. It is cleared separately because a
    // static keeps its value if the test runs again in the same process.
    static tsk_sem *sem;
    sem = nullptr;
    EXPECT_EQ(fil_search_reserve(&sem), 10);
    ASSERT_NE(sem, nullptr);
    // Another thread's search has to wait until this one is given back.
    auto try_other = [] {
        static int got;
        HANDLE t = CreateThread(
            nullptr, 0,
            [](LPVOID) -> DWORD {
                got = tsk_sem_try(sem);
                // A successful try gives the semaphore straight back, so the probe leaves it as it
                // was.
                if (got)
                    tsk_sem_give(sem);
                return 0;
            },
            nullptr, 0, nullptr);
        WaitForSingleObject(t, INFINITE);
        CloseHandle(t);
        return got;
    };
    EXPECT_EQ(try_other(), 0);
    fil_search_release();
    EXPECT_EQ(try_other(), 1);
}

} // namespace
