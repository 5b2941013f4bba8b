// The map-image container: mounting, the directory, subfile handles and the sector cache, on
// images made by the builder.

#include "fil_test_util.h"

#include "FIL/fil_int.h"
#include "TSK/tsk.h"
#include "ce/kernel.h"

#include <functional>
#include <numeric>
#include <string>
#include <vector>

namespace {

using namespace fil_test;
using namespace tessel::mapimg;

// Where an image under test lies: the store's supplementary image (mapped) or the card's region
// 10 (read sector by sector through the cache).
enum class Where { Mapped, Card };

// The tests address partition p of a slot as image p * 8 + slot: with slot 2 the first partition
// is 2, the second 10.
class Container : public FilTest {
protected:
    // Puts the image in place and opens its slot; returns the slot.
    fil_slot mount(const Bytes &bytes, Where where) {
        // Each place has a slot of its own, 2 for the mapped image and 3 for the card, and the
        // names in the tests carry that number.
        if (where == Where::Mapped) {
            put_in_store(device_, Kind::Supplementary, bytes);
            fil_open_image(2, true);
            return 2;
        }
        // A card that is already plugged in is used again, so a test can take its read counter
        // before the mount and still count on the same card.
        put_in_region(card_ ? *card_ : plug_card(), 10, bytes);
        fil_open_image(3, true);
        return 3;
    }
    static std::string name_in(unsigned image, const std::string &name) {
        return std::to_string(image) + ":" + name;
    }
};

// ---------------------------------------------------------------------------------------------
// Layouts

struct LayoutCase {
    // Also becomes part of the test's name, so the texts in a table have to differ.
    const char *what;
    // A function rather than an image, so the bytes are made when the test runs and not at program
    // start.
    std::function<Image()> make;
};

// The running number serves as file name and as pattern seed, so two subfiles of equal size still
// differ in content.
Image one_partition(int block_exp, std::vector<std::size_t> sizes) {
    Image img;
    img.partition().block_exp = block_exp;
    unsigned seed = 0;
    for (auto size : sizes)
        img.partition().add("FILE" + std::to_string(seed) + ".DAT", pattern(size, seed)), ++seed;
    return img;
}

const LayoutCase kLayouts[] = {
    {"small subfiles, block size chosen by the builder", [] { return small_image("SMALL"); }},
    {"blocks of eight sectors with partial last blocks",
     [] {
         // Blocks are 4096 bytes. One byte and 4096 bytes take one block each, 4097 puts a single
         // byte into a second, 9000 fills two and leaves 808 bytes, and 0 has no data at all.
         return one_partition(3, {1, 4096, 4097, 9000, 0});
     }},
    {"subfiles of two and three directory parts",
     [] {
         // A part entry lists blocks from byte 32 to 511, which is 240 numbers of 16 bits. With
         // one-sector blocks the first subfile needs 251 blocks and so two parts, the second 600
         // and so three.
         return one_partition(0, {250 * 512 + 3, 600 * 512, 100});
     }},
    {"parts listed at the end of the directory",
     [] {
         // The first subfile has 251 blocks, so its second part comes after the entry of the other
         // subfile and the parts are no longer neighbours.
         Image img = one_partition(0, {250 * 512 + 3, 700});
         img.partition().files[0].parts_at_end = true;
         return img;
     }},
    {"blocks stored out of order across parts",
     [] {
         Image img = one_partition(1, {500 * 1024, 3000});
         auto &order = img.partition().files[0].block_order;
         // 37 and 500 share no factor, so the 500 values are all different and each block is used
         // once: 0, 37, 74 and so on, with 18 at k = 14.
         for (std::uint32_t k = 0; k < 500; ++k)
             order.push_back((k * 37) % 500);
         return img;
     }},
    {"free entries between the subfiles and behind them",
     [] {
         Image img;
         auto &p = img.partition();
         // It comes before the real entry, so a search that ignored the free mark would stop at
         // the wrong one.
         p.add_free_entry("FILE0.DAT"); // a deleted subfile of the same name
         p.add("FILE0.DAT", pattern(2000, 0));
         p.add_free_entry();
         p.add("FILE1.DAT", pattern(10, 1));
         p.trailing_free = 40;
         return img;
     }},
    {"second signature, directory start 256",
     [] {
         Image img = one_partition(2, {3000, 5000});
         img.signature = "DSDIMG";
         // A stored start of 0 stands for sector 256.
         img.partition().dir_start = 0;
         return img;
     }},
    {"a directory larger than one part of the header area",
     [] {
         Image img;
         img.partition().block_exp = 0;
         // Each entry takes a sector, so with one-sector blocks the header area needs more than
         // 300 blocks, beyond the 240 that one part can list.
         for (unsigned i = 0; i < 300; ++i)
             img.partition().add("F" + std::to_string(i) + ".DAT", pattern(20, i));
         return img;
     }},
    {"two partitions",
     [] {
         Image img = one_partition(1, {3000, 70000});
         img.partitions.push_back(Partition{});
         // The block size differs from that of the first partition, so geometry taken from the
         // wrong partition would give wrong bytes.
         img.partitions[1].block_exp = 0;
         img.partitions[1].add("FILE0.DAT", pattern(600 * 512, 50)); // same name, other bytes
         img.partitions[1].add("OTHER.DAT", pattern(513, 51));
         return img;
     }},
};

// Combine runs each layout in both places, so the mapped path and the path through the cache have
// to give the same bytes.
class Layouts : public Container,
                public ::testing::WithParamInterface<std::tuple<LayoutCase, Where>> {};

TEST_P(Layouts, EverySubfileReadsBackWhole) {
    const Image img = std::get<0>(GetParam()).make();
    const fil_slot slot = mount(img.build(), std::get<1>(GetParam()));
    ASSERT_TRUE(fil_slot_is_open(slot));
    for (unsigned p = 0; p < img.partitions.size(); ++p) {
        for (const auto &f : img.partitions[p].files) {
            // In slot 3 the second partition is image 1 * 8 + 3 = 11.
            const std::string name = name_in(p * 8 + slot, f.name + "." + f.ext);
            Bytes got;
            ASSERT_EQ(read_all(name.c_str(), got), FIL_OK) << name;
            ASSERT_EQ(got, f.data) << name;
            // Pieces that start and end inside sectors give the same bytes.
            fil_sub_hdl *h = nullptr;
            ASSERT_EQ(fil_sub_open(&h, name.c_str(), FIL_NO_HINT), FIL_OK);
            Bytes pieces;
            // The pieces end at 1, 512, 1025 and 2525: inside a sector, exactly on a boundary, one
            // byte past one, and after crossing several.
            for (std::uint32_t step : {1u, 511u, 513u, 1500u}) {
                // Limited to what is left, so short subfiles take part too. A one-byte subfile is
                // read once and then three times with length 0, which must succeed at the end as
                // well.
                const std::uint32_t n = std::min<std::uint32_t>(step, h->size - h->position);
                Bytes part(n);
                ASSERT_EQ(fil_sub_read(h, part.data(), n), FIL_OK);
                pieces.insert(pieces.end(), part.begin(), part.end());
            }
            EXPECT_TRUE(std::equal(pieces.begin(), pieces.end(), f.data.begin())) << name;
            fil_sub_close(&h);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Layouts,
                         ::testing::Combine(::testing::ValuesIn(kLayouts),
                                            ::testing::Values(Where::Mapped, Where::Card)),
                         [](const auto &info) {
                             // Both places use the same description, so the suffix keeps the names
                             // unique, as GoogleTest requires.
                             return test_name(std::get<0>(info.param).what) +
                                    (std::get<1>(info.param) == Where::Mapped ? "_mapped"
                                                                              : "_card");
                         });

TEST_F(Container, PartitionsShareTheImageHeaderValues) {
    Image img = one_partition(1, {3000});
    img.version_major = 3;
    img.version_minor = 7;
    img.update_month = 11;
    img.update_year = 104;
    img.created = DateTime{2004, 10, 9, 8, 7, 6};
    img.partition().description = "A DESCRIPTION OF MORE THAN TWENTY CHARACTERS";
    img.partitions.push_back(Partition{});
    img.partitions[1].description = "SECOND";
    img.partitions[1].add("X.DAT", pattern(10, 1));
    mount(img.build(), Where::Mapped);

    fil_img_info a, b;
    ASSERT_EQ(fil_img_info_get(2, &a), FIL_OK);
    ASSERT_EQ(fil_img_info_get(10, &b), FIL_OK);
    // 18 is 2 * 8 + 2.
    EXPECT_EQ(fil_img_info_get(18, &b), FIL_ERR); // no third partition
    EXPECT_EQ(fil_img_info_get(32, &b), FIL_ERR);
    // The two failing calls were given b as well, so it is filled again before it is compared.
    ASSERT_EQ(fil_img_info_get(10, &b), FIL_OK);
    for (const fil_img_info *i : {&a, &b}) {
        EXPECT_EQ(i->sector_size, 512);
        EXPECT_EQ(i->version_major, 3);
        EXPECT_EQ(i->version_minor, 7);
        EXPECT_EQ(i->update_month, 11);
        // The update year comes back as the stored 104, whereas the creation year is a full one.
        EXPECT_EQ(i->update_year, 104);
        EXPECT_EQ(i->creation_year, 2004);
        EXPECT_EQ(i->creation_month, 10);
        EXPECT_EQ(i->creation_day, 9);
        EXPECT_EQ(i->creation_hour, 8);
        EXPECT_EQ(i->creation_minute, 7);
        EXPECT_EQ(i->creation_second, 6);
        EXPECT_EQ(i->dir_start, 2);
    }
    // The text is longer than 20 characters and has to come back unbroken; the second partition
    // keeps its own.
    EXPECT_STREQ(a.description, "A DESCRIPTION OF MORE THAN TWENTY CHARACTERS");
    EXPECT_STREQ(b.description, "SECOND");
    // Two sectors are 2 to the power of block_exp 1, so a block is 1024 bytes.
    EXPECT_EQ(a.sectors_per_block, 2);
    // Header area (2 + 2 entries: 2 blocks) and 3000 bytes (3 blocks).
    EXPECT_EQ(a.used_blocks, 5);
    EXPECT_EQ(a.total_blocks, 5);
}

TEST_F(Container, SignaturesOfTheImageHeader) {
    Image img = small_image("X");
    mount(img.build(), Where::Mapped);
    EXPECT_EQ(fil_img_check_header(2), 1);
    // The same slot is mounted again, so the answer has to follow the new image and not the one
    // opened before.
    img.signature = "DSDIMG";
    mount(img.build(), Where::Mapped);
    EXPECT_EQ(fil_img_check_header(2), 2);
    EXPECT_EQ(fil_img_check_header(4), 0); // closed
    EXPECT_EQ(fil_img_check_header(9), 0);
}

// With a contiguous image the directory is not read again after the open: a part entry damaged
// after the mount changes nothing. Otherwise the blocks come from the part entries.
TEST_F(Container, ContiguousImagesAreReadWithoutTheDirectory) {
    // The two rounds differ in one swapped pair of blocks, so the opposite results come from the
    // order of the blocks alone.
    for (bool contiguous : {true, false}) {
        // Of the 300 blocks 240 are listed in part 0 and 60 in part 1, so reading the whole
        // subfile needs both parts.
        Image img = one_partition(0, {300 * 512});
        std::vector<std::uint32_t> order(300);
        std::iota(order.begin(), order.end(), 0u);
        if (!contiguous)
            std::swap(order[0], order[1]);
        img.partition().files[0].block_order = order;
        Layout layout;
        Bytes bytes = img.build(&layout);
        mount(bytes, Where::Card);
        fil_sub_hdl *h = nullptr;
        ASSERT_EQ(fil_sub_open(&h, "3:FILE0.DAT", FIL_NO_HINT), FIL_OK);
        const std::size_t part1 = std::size_t(layout.parts[0].entry_sector("FILE0.DAT", 1)) * 512;
        // The first 32 bytes stay, so the entry is still found by name and part number, and just
        // its block numbers are gone.
        for (std::size_t i = 32; i < 512; ++i)
            bytes[part1 + i] = 0xFF; // no blocks
        // The bytes change beneath an open handle, so the read shows what is fetched from the
        // directory after the open.
        card_->set_region(10, bytes);
        Bytes got(h->size);
        EXPECT_EQ(fil_sub_read(h, got.data(), h->size), contiguous ? FIL_OK : FIL_ERR);
        if (contiguous) {
            EXPECT_EQ(got, img.partition().files[0].data);
        }
        fil_sub_close(&h);
    }
}

// Free entries behind the last used one are cut off at the mount: a search for a name that is
// not there reads the used part of the directory only.
TEST_F(Container, SearchesStopAtTheLastUsedEntry) {
    Image img = small_image("TRIMMED");
    img.partition().trailing_free = 100;
    auto &card = plug_card();
    mount(img.build(), Where::Card);
    // Taken after the mount, so that the count covers the search alone. With the 100 free entries
    // walked too it would be above 100.
    const unsigned before = card.region_reads();
    fil_sub_hdl *h = nullptr;
    EXPECT_EQ(fil_sub_open(&h, "3:NOTTHERE.TRE", FIL_NO_HINT), FIL_ERR_NO_ENT);
    EXPECT_EQ(card.region_reads() - before, 4u); // the header area's entry and three subfiles
}

// A card region has no known size: a header-area entry that claims a directory of 0xFFFF entries
// is walked only as far as the partition reaches, and the partition still mounts.
TEST_F(Container, ADamagedDirectorySizeOnTheCardReadsNoFurtherThanThePartition) {
    Image img = small_image("CARD");
    Layout layout;
    Bytes bytes = img.build(&layout);
    // The header area's own entry is the first of the directory; its size is the 32-bit value at
    // byte 12.
    const std::size_t header_entry = std::size_t(layout.parts[0].dir_start) * 512;
    for (int i = 0; i < 4; ++i)
        bytes[header_entry + 12 + i] = 0xFF;
    // The region goes on beyond the image, as a NAND region does.
    bytes.resize(bytes.size() + 40 * 512, 0);
    auto &card = plug_card();
    const unsigned before = card.region_reads();
    mount(bytes, Where::Card);
    fil_img_info info;
    ASSERT_EQ(fil_img_info_get(3, &info), FIL_OK);
    // At most one read for each sector of the partition, and two more. A walk that believed the
    // damaged size would go far beyond that.
    EXPECT_LE(card.region_reads() - before, layout.parts[0].sectors + 2);
    Bytes got;
    // Mounting is not enough: a subfile must still be found and read back whole.
    EXPECT_EQ(read_all("3:12345678.RGN", got), FIL_OK);
    EXPECT_EQ(got, img.partition().files[1].data);
}

// A task that is being stopped leaves at its next subfile read; the container stays usable.
TEST_F(Container, AStoppedTaskLeavesAtItsNextRead) {
    mount(small_image("TASK").build(), Where::Mapped);
    // Static because the task's function is a lambda without captures and could not reach locals
    // of the test.
    static fil_sub_hdl *h;
    static HANDLE reading;
    ASSERT_EQ(fil_sub_open(&h, "2:12345678.RGN", FIL_NO_HINT), FIL_OK);
    // Manual reset and not set at first: once set it stays so, and the task may set it again on
    // each round without harm.
    reading = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    tsk_task_info info{"FIL reader", nullptr, nullptr, 0};
    tsk_task_desc desc{[] {
                           // The loop has no exit of its own, so the task can end only inside a
                           // call, here the subfile read.
                           for (;;) {
                               std::uint8_t b[700];
                               // Without going back to the start the reads would soon hit the end
                               // of the subfile and stop working on data.
                               h->position = 0;
                               fil_sub_read(h, b, sizeof b);
                               SetEvent(reading);
                           }
                       },
                       nullptr,
                       nullptr,
                       0,
                       0,
                       3,
                       1,
                       &info};
    TCB *task = tsk_create(&desc);
    ASSERT_NE(task, nullptr);
    // Waits until one read is complete, so the task is known to be in its loop when it is stopped.
    ASSERT_EQ(WaitForSingleObject(reading, INFINITE), WAIT_OBJECT_0);
    tsk_kill(task);
    EXPECT_FALSE(tsk_is_task(task));
    std::uint8_t b[10];
    h->position = 0;
    // The handle is the one the stopped task was using. That the read succeeds shows that the task
    // left nothing held that the read needs.
    EXPECT_EQ(fil_sub_read(h, b, sizeof b), FIL_OK);
    EXPECT_EQ(fil_sub_close(&h), FIL_OK);
    CloseHandle(reading);
}

// ---------------------------------------------------------------------------------------------
// Names, wildcards and hints

class Names : public Container {
protected:
    // The base comes first, since mount needs what it sets up. The layout is kept so that the
    // tests can find entries by name.
    void SetUp() override {
        Container::SetUp();
        auto &p = img_.partition();
        p.add("11111111.TRE", pattern(100, 1));
        p.add("22222222.TRE", pattern(200, 2));
        p.add("22222222.RGN", pattern(300, 3));
        p.add("33333333.LBL", pattern(400, 4));
        bytes_ = img_.build(&layout_);
        mount(bytes_, Where::Mapped);
    }
    // A hint counts sectors from the start of the partition, while the layout counts from the
    // start of the image.
    std::uint16_t position_of(const char *name) const {
        return static_cast<std::uint16_t>(layout_.parts[0].entry_sector(name) -
                                          layout_.parts[0].first_sector);
    }
    // Opens and returns the actual name and size, or the status.
    std::string open(const char *name, std::uint16_t hint = FIL_NO_HINT, int *rc = nullptr) {
        fil_sub_hdl *h = nullptr;
        const int r = fil_sub_open(&h, name, hint);
        if (rc)
            *rc = r;
        if (r != FIL_OK)
            return "status " + std::to_string(r);
        // Eight characters and the zero.
        char actual[9];
        fil_sub_name(h, actual);
        // The handle keeps name and extension packed as 8 + 3 characters without a dot, so the
        // extension is taken with an explicit length.
        std::string out =
            std::string(actual) + "." + std::string(h->name + 8, 3) + " " + std::to_string(h->size);
        fil_sub_close(&h);
        return out;
    }

    Image img_;
    Bytes bytes_;
    Layout layout_;
};

TEST_F(Names, WildcardsAndHintsChooseTheEntry) {
    struct Case {
        const char *name;
        const char *hint_of; // the entry whose position is the hint; null for none
        std::uint16_t hint;
        const char *expect;
    } cases[] = {
        {"2:????????.TRE", nullptr, FIL_NO_HINT, "11111111.TRE 100"},
        {"2:????????.TRE", "22222222.TRE", 0, "22222222.TRE 200"},
        {"2:????????.TRE", "22222222.RGN", 0, "11111111.TRE 100"}, // a hint that does not match
        {"2:????????.TRE", nullptr, 0xFFFE, "11111111.TRE 100"},   // beyond the directory
        {"2:2222????.???", nullptr, FIL_NO_HINT, "22222222.TRE 200"},
        {"2:22222222.rgn", nullptr, FIL_NO_HINT, "22222222.RGN 300"},
        {"02:33333333.LBL", nullptr, FIL_NO_HINT, "33333333.LBL 400"},
        {"2:44444444.LBL", nullptr, FIL_NO_HINT, "status -3"},
        {"2:33333333.LB", nullptr, FIL_NO_HINT, "status -3"},
        {"2:3333333.LBL", nullptr, FIL_NO_HINT, "status -3"},
    };
    for (const auto &c : cases) {
        // hint_of wins over hint, so the 0 in the rows that name an entry is not used.
        const std::uint16_t hint = c.hint_of ? position_of(c.hint_of) : c.hint;
        EXPECT_EQ(open(c.name, hint), c.expect) << c.name << " hint " << hint;
        // Again, now through the name cache.
        EXPECT_EQ(open(c.name, hint), c.expect) << c.name << " hint " << hint;
    }
}

TEST_F(Names, BadNamesAndImagesFail) {
    // A malformed name gives FIL_ERR, not the "no entry" status of a well-formed name that is not
    // found. The last two are well formed, but slot 5 is closed and 10 would be a second
    // partition, which this image lacks.
    for (const char *name :
         {"", "2", "2TRE", ":A.TRE", "123:A.TRE", "32:A.TRE", "2:ABCDEFGHI.TRE", "2:A.TREX",
          "2:A-B.TRE", "2:A.B.C", "2:A B.TRE", "5:11111111.TRE", "10:11111111.TRE"}) {
        int rc = 0;
        open(name, FIL_NO_HINT, &rc);
        EXPECT_EQ(rc, FIL_ERR) << name;
    }
}

TEST_F(Names, TheHeaderAreaIsTheSubfileWithoutName) {
    Bytes got;
    ASSERT_EQ(read_all("2:.", got), FIL_OK);
    const auto &part = layout_.parts[0];
    // The area reaches from sector 0 of the partition to the end of the directory, so its size
    // counts the sectors before the directory as well as the entries.
    ASSERT_EQ(got.size(), std::size_t(part.dir_start + part.header_entries) * 512);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), bytes_.begin()));
}

TEST_F(Names, ReadingPastTheEndReadsNothing) {
    fil_sub_hdl *h = nullptr;
    ASSERT_EQ(fil_sub_open(&h, "2:22222222.TRE", FIL_NO_HINT), FIL_OK);
    std::uint8_t buf[10];
    // 195 + 10 passes the size of 200, so the read is refused as a whole and the position stays.
    // 195 + 5 ends exactly at 200 and is allowed.
    h->position = 195;
    EXPECT_EQ(fil_sub_read(h, buf, 10), FIL_ERR_EOF);
    EXPECT_EQ(h->position, 195);
    EXPECT_EQ(fil_sub_read(h, buf, 5), FIL_OK);
    EXPECT_EQ(buf[4], img_.partition().files[1].data[199]);
    EXPECT_EQ(h->position, 200);
    EXPECT_EQ(fil_sub_close(&h), FIL_OK);
    EXPECT_EQ(h, nullptr);
}

TEST_F(Names, SixtyEightHandlesAtMost) {
    std::vector<fil_sub_hdl *> open(FIL_HANDLES);
    for (auto &h : open)
        ASSERT_EQ(fil_sub_open(&h, "2:11111111.TRE", FIL_NO_HINT), FIL_OK);
    fil_sub_hdl *extra = nullptr;
    // The name exists, so the failure can come only from the lack of a handle.
    EXPECT_EQ(fil_sub_open(&extra, "2:22222222.TRE", FIL_NO_HINT), FIL_ERR);
    // Closing sets the caller's pointer to null, so a copy is kept to try a second close of the
    // same handle.
    fil_sub_hdl *first = open[0];
    ASSERT_EQ(fil_sub_close(&open[0]), FIL_OK);
    EXPECT_EQ(fil_sub_close(&first), FIL_ERR); // closed already
    ASSERT_EQ(fil_sub_open(&extra, "2:22222222.TRE", FIL_NO_HINT), FIL_OK);
    EXPECT_EQ(extra->size, 200u);
    fil_sub_close(&extra);
    // open[0] is null since its close and is skipped.
    for (auto &h : open)
        if (h)
            fil_sub_close(&h);
}

// ---------------------------------------------------------------------------------------------
// Sector cache

class SmallCache : public Container {
protected:
    // The size is set before the base SetUp, so that what it starts finds three entries, and goes
    // back to the default only after the base TearDown.
    void SetUp() override {
        fil_cache_entries = 3;
        Container::SetUp();
    }
    void TearDown() override {
        Container::TearDown();
        fil_cache_entries = FIL_CACHE_SECTORS;
    }
};

TEST_F(SmallCache, EveryEntryInUseFailsTheReadUntilOneIsGivenBack) {
    Image img;
    for (unsigned i = 0; i < 4; ++i)
        img.partition().add("F" + std::to_string(i) + ".DAT", pattern(600, i));
    mount(img.build(), Where::Card);
    fil_sub_hdl *h[4] = {};
    // Opening leaves no sector in use: with four handles open, three reads still find an entry
    // each.
    for (unsigned i = 0; i < 4; ++i)
        ASSERT_EQ(fil_sub_open(&h[i], ("3:F" + std::to_string(i) + ".DAT").c_str(), FIL_NO_HINT),
                  FIL_OK);
    std::uint8_t b;
    // A read of one byte keeps its sector current in the handle, so three handles now occupy the
    // three entries.
    for (unsigned i = 0; i < 3; ++i)
        ASSERT_EQ(fil_sub_read(h[i], &b, 1), FIL_OK);
    EXPECT_EQ(fil_sub_read(h[3], &b, 1), FIL_ERR);
    // A failed read leaves the position alone, so the same read can be repeated below.
    EXPECT_EQ(h[3]->position, 0);
    // Even the directory search finds no sector to read into.
    fil_sub_hdl *again = nullptr;
    EXPECT_EQ(fil_sub_open(&again, "3:F0.DAT", FIL_NO_HINT), FIL_ERR);
    // Closing gives the handle's sector back, and the read that failed before now finds an entry.
    fil_sub_close(&h[0]);
    ASSERT_EQ(fil_sub_read(h[3], &b, 1), FIL_OK);
    EXPECT_EQ(b, img.partition().files[3].data[0]);
    for (auto &x : h)
        if (x)
            fil_sub_close(&x);
}

// Given-back sectors keep their data for later hits and are reused oldest first.
TEST_F(SmallCache, GivenBackSectorsAreReusedOldestFirst) {
    Image img;
    img.partition().block_exp = 0;
    img.partition().add("A.DAT", pattern(8 * 512, 1));
    auto &card = plug_card();
    mount(img.build(), Where::Card);
    fil_sub_hdl *h = nullptr;
    ASSERT_EQ(fil_sub_open(&h, "3:A.DAT", FIL_NO_HINT), FIL_OK);
    // Loading a sector gives back the handle's previous one. After 0, 1, 2 and 0 again, the oldest
    // one given back is 1, so sector 3 replaces it; 2 and 0 are still hits, and 1 has to be read
    // again.
    struct Step {
        std::uint32_t sector;
        unsigned reads; // of the device
    } steps[] = {{0, 1}, {1, 1}, {2, 1}, {0, 0}, {3, 1}, {2, 0}, {0, 0}, {1, 1}};
    for (const auto &step : steps) {
        const unsigned before = card.region_reads();
        ASSERT_EQ(fil_sub_sctr_load(h, step.sector), FIL_OK);
        EXPECT_EQ(card.region_reads() - before, step.reads) << "sector " << step.sector;
        // The data is compared on hits too, so an entry that was reused under a stale sector
        // number would show.
        EXPECT_EQ(h->data[0], img.partition().files[0].data[step.sector * 512]);
    }
    fil_sub_close(&h);
}

// At the end of a subfile that fills its last sector, the next sector is made current without
// reading the device (there is nothing behind it to read).
TEST_F(Container, TheSectorBehindAFullSubfileIsNotRead) {
    Image img;
    img.partition().add("A.DAT", pattern(1024, 1));
    img.partition().add("B.DAT", pattern(100, 2));
    auto &card = plug_card();
    mount(img.build(), Where::Card);
    fil_sub_hdl *h = nullptr;
    ASSERT_EQ(fil_sub_open(&h, "3:A.DAT", FIL_NO_HINT), FIL_OK);
    Bytes all(1024);
    ASSERT_EQ(fil_sub_read(h, all.data(), 1024), FIL_OK);
    const unsigned before = card.region_reads();
    // 1024 bytes fill sectors 0 and 1, so sector 2 is the first one behind the subfile.
    EXPECT_EQ(fil_sub_sctr_load(h, 2), FIL_OK);
    EXPECT_EQ(h->sector, 2u);
    EXPECT_EQ(card.region_reads(), before);
    fil_sub_close(&h);
}

// ---------------------------------------------------------------------------------------------
// Damaged images

struct DamageCase {
    const char *what;
    // Gets the layout as well, since the place of an entry depends on what the builder chose.
    std::function<void(Bytes &, const Layout &)> damage;
    bool first;  // partition 0 mounted
    int a, b;    // status of reading the whole of A.DAT and B.DAT (partition 0)
    bool second; // partition 1 mounted
    int c;       // status of reading C.DAT (partition 1)
};

// Lowest byte first, as the image stores its numbers: 0x10000000 becomes 00 00 00 10.
void put32(Bytes &b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Looks in the first partition only; part 0 is the entry a search by name finds.
std::size_t entry_at(const Layout &l, const char *name, std::uint8_t part = 0) {
    return std::size_t(l.parts[0].entry_sector(name, part)) * 512;
}

constexpr int OK = FIL_OK, ERR = FIL_ERR;
constexpr std::size_t kHeaderEntry = 2 * 512; // directory start 2

// Damage to the image header, or an empty first table entry, loses both partitions. Damage inside
// the first partition leaves the second usable, since each is checked by itself. The table at byte
// 446 has the form of a PC partition table, with the start sector at 8 and the sector count at 12
// of an entry.
const DamageCase kDamage[] = {
    {"wrong signature", [](Bytes &b, const Layout &) { b[16] = 'X'; }, false, ERR, ERR, false, ERR},
    {"sector size 1024", [](Bytes &b, const Layout &) { b[23] = 4; }, false, ERR, ERR, false, ERR},
    {"no partition signature", [](Bytes &b, const Layout &) { b[66] = 'X'; }, false, ERR, ERR, true,
     OK},
    {"sector exponent 10", [](Bytes &b, const Layout &) { b[97] = 10; }, false, ERR, ERR, true, OK},
    {"block exponent 200", [](Bytes &b, const Layout &) { b[98] = 200; }, false, ERR, ERR, true,
     OK},
    {"header-area entry free", [](Bytes &b, const Layout &) { b[kHeaderEntry] = 0; }, false, ERR,
     ERR, true, OK},
    {"header area smaller than the directory start",
     [](Bytes &b, const Layout &) { put32(b, kHeaderEntry + 12, 512); }, false, ERR, ERR, true, OK},
    {"directory count far beyond the image",
     [](Bytes &b, const Layout &) { put32(b, kHeaderEntry + 12, 0xFFFFFFFF); }, true, OK, OK, true,
     OK},
    {"partition beyond the image", [](Bytes &b, const Layout &) { put32(b, 446 + 8, 0x10000000); },
     false, ERR, ERR, true, OK},
    {"first partition without sectors ends the table",
     [](Bytes &b, const Layout &) { put32(b, 446 + 12, 0); }, false, ERR, ERR, false, ERR},
    {"cut inside the directory", [](Bytes &b, const Layout &l) { b.resize(entry_at(l, "B.DAT")); },
     true, ERR, FIL_ERR_NO_ENT, false, ERR},
    {"cut inside the data of B",
     [](Bytes &b, const Layout &l) {
         // Cuts at the sector that holds byte 1024 of B. A lies before it and stays whole, B loses
         // the rest of its data, and the second partition, which lies behind, is gone.
         b.resize(std::size_t(l.parts[0].data_sector("B.DAT", 1024)) * 512);
     },
     true, OK, ERR, false, ERR},
    {"cut one byte short", [](Bytes &b, const Layout &) { b.pop_back(); }, true, OK, OK, true, ERR},
    {"a block number beyond the total",
     [](Bytes &b, const Layout &l) { b[entry_at(l, "B.DAT", 1) + 33] = 0xF0; }, true, OK, ERR, true,
     OK},
    {"a part missing from the directory",
     [](Bytes &b, const Layout &l) { b[entry_at(l, "B.DAT", 1)] = 0; }, true, OK, ERR, true, OK},
    {"a part with the wrong part number",
     [](Bytes &b, const Layout &l) { b[entry_at(l, "B.DAT", 1) + 17] = 5; }, true, OK, ERR, true,
     OK},
};

class Damage : public Container, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(Damage, AnswersWithAFailureStatus) {
    const DamageCase &c = GetParam();
    Image img;
    // With one-sector blocks B has 250 of them, 240 in part 0 and 10 in part 1, so the rows that
    // damage part 1 hit blocks that a full read needs.
    img.partition().block_exp = 0;
    img.partition().add("A.DAT", pattern(2000, 1));
    img.partition().add("B.DAT", pattern(250 * 512, 2));
    // Stands between the two parts of B in the directory.
    img.partition().add("D.DAT", pattern(10, 4));
    // B is read through the directory: its parts are apart and two of its blocks swapped.
    img.partition().files[1].parts_at_end = true;
    std::vector<std::uint32_t> order(250);
    std::iota(order.begin(), order.end(), 0u);
    std::swap(order[0], order[1]);
    img.partition().files[1].block_order = order;
    img.partitions.push_back(Partition{});
    img.partitions[1].add("C.DAT", pattern(100, 3));
    Layout layout;
    Bytes bytes = img.build(&layout);
    // The damage comes after the build and before the mount, so the mount already sees it.
    c.damage(bytes, layout);
    mount(bytes, Where::Mapped);
    fil_img_info info;
    EXPECT_EQ(fil_img_info_get(2, &info) == FIL_OK, c.first);
    EXPECT_EQ(fil_img_info_get(10, &info) == FIL_OK, c.second);
    // One mounted partition is enough to keep the slot open.
    EXPECT_EQ(fil_slot_is_open(2), c.first || c.second);
    Bytes got;
    EXPECT_EQ(read_all("2:A.DAT", got), c.a);
    // The content is compared just where the read is expected to succeed; a success with wrong
    // bytes fails here.
    if (c.a == FIL_OK) {
        EXPECT_EQ(got, img.partition().files[0].data);
    }
    EXPECT_EQ(read_all("2:B.DAT", got), c.b);
    if (c.b == FIL_OK) {
        EXPECT_EQ(got, img.partition().files[1].data);
    }
    // Image 10 is the second partition of slot 2.
    EXPECT_EQ(read_all("10:C.DAT", got), c.c);
    if (c.c == FIL_OK) {
        EXPECT_EQ(got, img.partitions[1].files[0].data);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Damage, ::testing::ValuesIn(kDamage),
                         [](const auto &info) { return test_name(info.param.what); });

} // namespace
