#include "holmar_fixture.h"

#include "HWM/hwm.h"
#include "support/nand/nand.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include <unistd.h>

namespace tessel::test {
namespace {

using nand::NandChip;
using nand::Region;

constexpr std::uint32_t kBlock = 16384;

std::vector<BYTE> le(std::initializer_list<std::uint32_t> words) {
    std::vector<BYTE> out;
    for (std::uint32_t w : words)
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<BYTE>(w >> (8 * i)));
    return out;
}

std::vector<BYTE> random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<BYTE> out(n);
    for (auto &b : out)
        b = static_cast<BYTE>(rng());
    return out;
}

struct Call {
    bool ok;
    DWORD error;
    std::vector<BYTE> out;
};

class NandTest : public CardTest {
protected:
    void SetUp() override {
        CardTest::SetUp();
        device_.write_file(u"\\Morvex\\DRVLOG.TXT", ""); // the driver logs into its folder
        chip_ = NandChip::make(0x73);
        ce::card::set_nand(chip_);
    }
    void TearDown() override {
        CardTest::TearDown();
        ce::card::set_nand(nullptr);
    }

    Call ioctl(DWORD code, std::vector<BYTE> in, DWORD out_size) {
        Call c{false, 0, std::vector<BYTE>(out_size)};
        DWORD returned = 0;
        run_on_clock([&] {
            c.ok = DeviceIoControl(port_, code, in.empty() ? nullptr : in.data(),
                                   static_cast<DWORD>(in.size()), out_size ? c.out.data() : nullptr,
                                   out_size, &returned, nullptr) != FALSE;
            c.error = c.ok ? 0 : GetLastError();
        });
        c.out.resize(returned);
        return c;
    }
    Call read(BYTE region, std::uint32_t offset, DWORD n) {
        auto in = le({offset, region});
        return ioctl(IOCTL_CARD_RGN_READ, in, n);
    }
    Call write(BYTE region, std::uint32_t offset, const std::vector<BYTE> &data) {
        auto in = le({offset, 0, static_cast<std::uint32_t>(data.size()), region});
        in.insert(in.end(), data.begin(), data.end());
        return ioctl(IOCTL_CARD_RGN_WRITE, in, 0);
    }
    Call resize(BYTE region, std::uint32_t bytes) {
        return ioctl(IOCTL_CARD_RGN_RESIZE, le({bytes, region}), 0);
    }
    // The region's size, 0 when the code fails.
    std::uint32_t size(BYTE region) {
        const Call c = ioctl(IOCTL_CARD_RGN_SIZE, {region}, 4);
        return c.ok ? c.out[0] | c.out[1] << 8 | c.out[2] << 16 | std::uint32_t{c.out[3]} << 24 : 0;
    }
    void restart() {
        close_port();
        remove_card();
        insert_and_open();
    }
    std::string log() const { return device_.read_file(u"\\Morvex\\DRVLOG.TXT"); }
    static std::size_t count(const std::string &text, std::string_view what) {
        std::size_t n = 0;
        for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }
    std::uint32_t logical() const { return 1024 - static_cast<std::uint32_t>(bad_.size()); }

    std::shared_ptr<NandChip> chip_;
    std::vector<std::uint16_t> bad_;
};

// A fresh chip gets its table from a full scan, Base Map one block and Supp Map the rest; the next
// start loads what the first wrote.
TEST_F(NandTest, FreshChipIsScannedAndLaidOut) {
    bad_ = {7, 300};
    for (auto b : bad_)
        chip_->mark_bad(b);
    insert_and_open();
    EXPECT_EQ(nand::table(*chip_), bad_);
    const std::vector<Region> layout{{25, 1}, {3, 1}, {10, logical() - 3}};
    EXPECT_EQ(nand::regions(*chip_), layout);
    const std::string first = log();
    EXPECT_EQ(count(first, "Creating BB_TBL"), 1u);
    EXPECT_EQ(count(first, "Non blank spare area found - bad block: 0x12C"), 1u);
    EXPECT_EQ(size(3), kBlock - 512);
    // The last region reports its size less the bad blocks.
    EXPECT_EQ(size(10), (logical() - 3) * kBlock - 512 - 2 * kBlock);

    const auto erases = chip_->erases();
    restart();
    EXPECT_EQ(count(log(), "Creating"), count(first, "Creating")) << "nothing created again";
    EXPECT_EQ(chip_->erases(), erases);
    EXPECT_EQ(nand::regions(*chip_), layout);
    EXPECT_EQ(size(3), kBlock - 512);
}

// Region bytes written through the codes read back, decode from the chip as the format says, and
// a later write into written pages keeps the bytes around it.
TEST_F(NandTest, RegionWritesReadBackAndDecode) {
    insert_and_open();
    const auto data = random_bytes(5000, 1);
    ASSERT_TRUE(write(10, 1000, data).ok);
    EXPECT_EQ(read(10, 1000, 5000).out, data);
    EXPECT_EQ(nand::region_bytes(*chip_, 10, 1000, 5000), data);

    auto merged = data;
    const auto patch = random_bytes(100, 2);
    std::copy(patch.begin(), patch.end(), merged.begin() + 200);
    ASSERT_TRUE(write(10, 1200, patch).ok);
    EXPECT_EQ(read(10, 1000, 5000).out, merged);
    EXPECT_EQ(nand::region_bytes(*chip_, 10, 1000, 5000), merged);

    const auto programs = chip_->programs();
    ASSERT_TRUE(write(10, 1200, patch).ok);
    EXPECT_EQ(chip_->programs(), programs) << "unchanged bytes program nothing";
}

// The receiver's backup region is erased and marked at its first read; writes at 0, 16 and 512
// each keep the mark and what was written before.
TEST_F(NandTest, BackupRegionIsMarkedAndKeepsItsRecords) {
    insert_and_open();
    nand::write_record(*chip_, {}, 1, 0x41, 0x4242); // stale bytes in the region
    const Call first = read(25, 0, 64);
    ASSERT_TRUE(first.ok) << first.error;
    EXPECT_EQ(first.out, std::vector<BYTE>(64, 0xFF));
    EXPECT_EQ(nand::region_bytes(*chip_, 25, 2048, 2), (std::vector<BYTE>{0x55, 0xAA}));

    const auto a = random_bytes(16, 3), b = random_bytes(32, 4), c = random_bytes(48, 5);
    ASSERT_TRUE(write(25, 0, a).ok);
    ASSERT_TRUE(write(25, 16, b).ok);
    ASSERT_TRUE(write(25, 512, c).ok);
    auto expect = a;
    expect.insert(expect.end(), b.begin(), b.end());
    EXPECT_EQ(read(25, 0, 48).out, expect);
    EXPECT_EQ(read(25, 512, 48).out, c);
    EXPECT_EQ(nand::region_bytes(*chip_, 25, 0, 48), expect);
    EXPECT_EQ(nand::region_bytes(*chip_, 25, 2048, 2), (std::vector<BYTE>{0x55, 0xAA}));

    // A mark that no longer reads starts the region again.
    chip_->flip_stored(32 + 4, 3);
    chip_->flip_stored(32 + 4, 900);
    const Call again = read(25, 0, 48);
    ASSERT_TRUE(again.ok) << again.error;
    EXPECT_EQ(again.out, std::vector<BYTE>(48, 0xFF));
    EXPECT_EQ(nand::region_bytes(*chip_, 25, 2048, 2), (std::vector<BYTE>{0x55, 0xAA}));
}

// Buffer sizes and statuses of the codes, with their last errors.
TEST_F(NandTest, CodesCheckBuffersAndMapStatuses) {
    insert_and_open();
    struct Case {
        const char *what;
        DWORD code;
        std::vector<BYTE> in;
        DWORD out;
        DWORD error;
    } cases[] = {
        {"read with 12 input bytes", IOCTL_CARD_RGN_READ, std::vector<BYTE>(12), 4, 87},
        {"read of no bytes", IOCTL_CARD_RGN_READ, le({0, 10}), 0, 87},
        {"read outside the region", IOCTL_CARD_RGN_READ, le({0xFFFFFF00u, 10}), 512, 27},
        {"read of an absent region", IOCTL_CARD_RGN_READ, le({0, 13}), 4, 27},
        {"size of an absent region", IOCTL_CARD_RGN_SIZE, {13}, 4, 27},
        {"size into 8 bytes", IOCTL_CARD_RGN_SIZE, {10}, 8, 87},
        {"erase with 2 bytes", IOCTL_CARD_RGN_ERASE, {10, 0}, 0, 87},
        {"NonVol erase without NonVol", IOCTL_CARD_NV_ERASE, le({0, 13}), 0, 27},
        {"NonVol erase of another region", IOCTL_CARD_NV_ERASE, le({0, 10}), 0, 27},
        {"resize of the backup region", IOCTL_CARD_RGN_RESIZE, le({100, 25}), 0, 29},
        {"resize with 4 bytes", IOCTL_CARD_RGN_RESIZE, le({100}), 0, 87},
        {"test into 2 bytes", IOCTL_CARD_NAND_TEST, {}, 2, 87},
        {"id into 4 bytes", IOCTL_CARD_NAND_ID, {}, 4, 87},
        {"write shorter than its length", IOCTL_CARD_RGN_WRITE, le({0, 0, 12, 10, 1, 2}), 0, 87},
        {"write longer than its length", IOCTL_CARD_RGN_WRITE, le({0, 0, 2, 10, 1, 2}), 0, 87},
        {"write past 4 GB", IOCTL_CARD_RGN_WRITE, le({0xFFFFFFFEu, 0, 4, 10, 7}), 0, 27},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Call r = ioctl(c.code, c.in, c.out);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, c.error);
        EXPECT_TRUE(r.out.empty());
    }
    EXPECT_EQ(count(log(), " cfKez NAND Resize: failed\r\n"), 1u);

    const Call id = ioctl(IOCTL_CARD_NAND_ID, {}, 8);
    ASSERT_TRUE(id.ok);
    EXPECT_EQ(id.out[0], 0);
    EXPECT_EQ((std::vector<BYTE>(id.out.begin() + 4, id.out.end())),
              (std::vector<BYTE>{0x73, 0, 0, 0}));

    // The pattern test passes and leaves both blocks as they were.
    const auto data = random_bytes(2 * kBlock, 6);
    ASSERT_TRUE(write(10, 0, data).ok);
    std::vector<NandChip::Page> before;
    for (std::uint32_t row = 0; row < chip_->pages(); ++row)
        if (!chip_->erased(row))
            before.push_back(chip_->page(row));
    const Call test = ioctl(IOCTL_CARD_NAND_TEST, {}, 1);
    ASSERT_TRUE(test.ok);
    EXPECT_EQ(test.out, std::vector<BYTE>{1});
    std::vector<NandChip::Page> after;
    for (std::uint32_t row = 0; row < chip_->pages(); ++row)
        if (!chip_->erased(row))
            after.push_back(chip_->page(row));
    EXPECT_EQ(before, after);
}

// A chip that stays busy past the driver's 400 ms fails the erase with a time-out (1460); once it
// answers again the same erase goes through.
TEST_F(NandTest, AChipBusyTooLongTimesTheEraseOut) {
    insert_and_open();
    chip_->set_busy_ms(500);
    const Call slow = ioctl(IOCTL_CARD_RGN_ERASE, {10}, 0);
    EXPECT_FALSE(slow.ok);
    EXPECT_EQ(slow.error, 1460u);
    chip_->set_busy_ms(0);
    EXPECT_TRUE(ioctl(IOCTL_CARD_RGN_ERASE, {10}, 0).ok);
}

// Every single flipped bit of a page is corrected; two flipped bits are refused, never handed out
// as data.
TEST(NandPage, SingleFlipsAreCorrectedDoubleFlipsRefused) {
    const auto bytes = random_bytes(512, 7);
    nand::PageData data;
    std::copy(bytes.begin(), bytes.end(), data.begin());
    const std::uint32_t row = 0x1234;
    const NandChip::Page good = nand::page(row, data);
    // The driver writes the same spare area as the format's builder.
    NandChip::Page built{};
    std::copy(data.begin(), data.end(), built.begin());
    hwm_page_spare(row, data.data(), built.data() + 512);
    ASSERT_EQ(built, good);

    BYTE out[512];
    for (unsigned bit = 0; bit < 528 * 8; ++bit) {
        NandChip::Page p = good;
        p[bit / 8] ^= static_cast<BYTE>(1u << (bit % 8));
        ASSERT_EQ(hwm_page_check(row, p.data(), out), 0) << "bit " << bit;
        ASSERT_EQ(std::memcmp(out, data.data(), 512), 0) << "bit " << bit;
    }
    struct Double {
        const char *where;
        unsigned a, b;
    } doubles[] = {
        {"one data byte", 8 * 100 + 1, 8 * 100 + 6},    {"data and spare", 8 * 3, 8 * 520 + 2},
        {"data and CRC", 8 * 511 + 7, 8 * 524 + 3},     {"two data bytes", 8 * 0, 8 * 511 + 7},
        {"page number and code", 8 * 512, 8 * 527 + 7},
    };
    for (const Double &d : doubles) {
        NandChip::Page p = good;
        p[d.a / 8] ^= static_cast<BYTE>(1u << (d.a % 8));
        p[d.b / 8] ^= static_cast<BYTE>(1u << (d.b % 8));
        EXPECT_EQ(hwm_page_check(row, p.data(), out), kHwmNoDevice) << d.where;
        EXPECT_EQ(std::count(out, out + 512, 0), 512) << d.where;
    }
    // A good page at another place is refused; an erased page reads as 0xFF.
    EXPECT_EQ(hwm_page_check(row + 1, good.data(), out), kHwmNoDevice);
    NandChip::Page erased;
    erased.fill(0xFF);
    EXPECT_EQ(hwm_page_check(row, erased.data(), out), 0);
    EXPECT_EQ(std::count(out, out + 512, 0xFF), 512);
}

// The pages' CRC-16 (CRC-16/MCRF4XX) against Debian's python3-crcmod (scripts/deps).
std::string crcmod_of(const std::vector<BYTE> &bytes) {
    std::ostringstream hex;
    for (BYTE b : bytes)
        hex << std::hex << (b >> 4) << (b & 15);
    // Named per process: the suite may run beside other copies of itself.
    const std::string stem = testing::TempDir() + "nand_crc." + std::to_string(getpid()),
                      in = stem + ".in", out = stem + ".out";
    std::ofstream(in) << hex.str();
    const std::string cmd = "/usr/bin/python3 -c \"import crcmod; f=crcmod.mkCrcFun(0x11021, "
                            "initCrc=0xFFFF, rev=True, xorOut=0); "
                            "print('%04X' % f(bytes.fromhex(open('" +
                            in + "').read())))\" > " + out;
    if (std::system(cmd.c_str()) != 0)
        return "";
    std::string line;
    std::getline(std::ifstream(out) >> std::ws, line);
    return line;
}

TEST(NandPage, CrcAgainstCrcmod) {
    const std::string check = "123456789";
    const std::vector<BYTE> check_bytes(check.begin(), check.end());
    ASSERT_EQ(crcmod_of(check_bytes), "6F91") << "python3-crcmod set up as CRC-16/MCRF4XX";
    EXPECT_EQ(hwm_crc16(check_bytes.data(), 9), 0x6F91);
    EXPECT_EQ(nand::crc16(check_bytes.data(), 9), 0x6F91);
    // A page's data and the first 12 spare bytes, as the CRC covers them.
    for (unsigned seed = 20; seed < 24; ++seed) {
        const auto page = random_bytes(524, seed);
        char want[8];
        std::snprintf(want, sizeof want, "%04X", hwm_crc16(page.data(), 524));
        EXPECT_EQ(crcmod_of(page), want) << "seed " << seed;
    }
}

// The chip's own storage, in memory and in a file: pages at both ends of the biggest chip keep
// what they are given, and an erase through the ports clears its whole block and no other.
TEST(NandStore, PagesAtBothEndsKeepDataAndEraseClearsTheirBlock) {
    const std::filesystem::path file =
        std::filesystem::path(::testing::TempDir()) / ("nand_store_" + std::to_string(::getpid()));
    std::string error;
    const std::shared_ptr<NandChip> chips[] = {NandChip::make(0x79),
                                               NandChip::open_file(0x79, file, &error)};
    ASSERT_TRUE(chips[1]) << error;
    for (const auto &chip : chips) {
        SCOPED_TRACE(chip == chips[0] ? "in memory" : "in a file");
        const unsigned last = chip->pages() - 1;
        EXPECT_TRUE(chip->erased(last));
        EXPECT_EQ(chip->page(last)[NandChip::kPageBytes - 1], 0xFF);
        NandChip::Page bytes;
        for (unsigned i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<BYTE>(i * 7);
        for (unsigned row : {0u, 1u, last - 32, last - 1, last})
            chip->set_page(row, bytes);
        EXPECT_EQ(chip->page(last), bytes);
        EXPECT_FALSE(chip->erased(last - 1));
        EXPECT_TRUE(chip->erased(last - 2));
        EXPECT_TRUE(chip->erased(2));
        // Erase the last block: command 0x60, the row in three bytes, then 0xD0.
        chip->control(0x02);
        chip->write(0x60, 0);
        chip->control(0x04);
        for (int i = 0; i < 3; ++i)
            chip->write(static_cast<BYTE>((last - 1) >> (8 * i)), 0);
        chip->control(0x02);
        chip->write(0xD0, 0);
        chip->control(0x01);
        EXPECT_EQ(chip->erases(), 1u);
        EXPECT_TRUE(chip->erased(last));
        EXPECT_TRUE(chip->erased(last - 1));
        EXPECT_EQ(chip->page(last - 32), bytes) << "the block before is left alone";
        EXPECT_EQ(chip->page(1), bytes);
        // An erased page stored over a written one leaves it erased.
        NandChip::Page ff;
        ff.fill(0xFF);
        chip->set_page(1, ff);
        EXPECT_TRUE(chip->erased(1));
        EXPECT_FALSE(chip->erased(0));
    }
    std::filesystem::remove(file);
}

// A run of data-port accesses moves the same bytes, and leaves the chip in the same state, as
// that many single accesses: across a page's end, over a bit flipped on the read, on a busy chip,
// after data input that left the column past the page, and in the spare area.
TEST(NandStore, RunsOfPortAccessesAreSingleAccessesInARow) {
    struct Case {
        const char *what;
        std::vector<std::pair<BYTE, std::vector<BYTE>>> setup; // control value, bytes written
        std::uint64_t busy_ms;
        std::size_t n;
    };
    const std::vector<Case> cases = {
        {"a page and into the next",
         {{0x02, {0x00}}, {0x04, {0x05, 0x03, 0x00}}, {0, {}}},
         0,
         1200},
        {"a page with a flipped bit",
         {{0x02, {0x00}}, {0x04, {0x00, 0x07, 0x00}}, {0, {}}},
         0,
         528},
        {"a busy chip", {{0x02, {0x00}}, {0x04, {0x00, 0x03, 0x00}}, {0, {}}}, 5, 40},
        {"spare areas", {{0x02, {0x50}}, {0x04, {0x02, 0x03, 0x00}}, {0, {}}}, 0, 60},
        {"after data input",
         {{0x02, {0x80}},
          {0x04, {0x00, 0x09, 0x00}},
          {0x00, std::vector<BYTE>(530, 0xA5)},
          {0x02, {0x00}},
          {0, {}}},
         0,
         20},
        {"a deselected chip", {{0x02, {0x00}}, {0x04, {0x00, 0x03, 0x00}}, {0x01, {}}}, 0, 10},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::shared_ptr<NandChip> chips[2] = {NandChip::make(0x73), NandChip::make(0x73)};
        for (int k = 0; k < 2; ++k) {
            NandChip &chip = *chips[k];
            for (unsigned row = 3; row < 10; ++row) {
                NandChip::Page p;
                for (unsigned i = 0; i < p.size(); ++i)
                    p[i] = static_cast<BYTE>(row * 31 + i);
                chip.set_page(row, p);
            }
            chip.flip_on_read(7, 100 * 8 + 3);
            chip.set_busy_ms(c.busy_ms);
            for (const auto &[ctl, bytes] : c.setup) {
                chip.control(ctl);
                if (k == 0)
                    for (BYTE b : bytes)
                        chip.write(b, 0);
                else
                    chip.write(bytes.data(), bytes.size(), 0);
            }
        }
        std::vector<BYTE> single(c.n), run(c.n);
        for (auto &b : single)
            b = chips[0]->read(1000);
        chips[1]->read(run.data(), run.size(), 1000);
        EXPECT_EQ(run, single);
        // The next read goes on from the same place on both.
        EXPECT_EQ(chips[1]->read(1000), chips[0]->read(1000));
    }
    // A card that is not in reads as 0xFF in every byte, and the access fails.
    std::vector<BYTE> bytes(8, 0);
    BYTE port = 0;
    EXPECT_FALSE(card_read_port_buffer(&port, bytes.data(), static_cast<DWORD>(bytes.size())));
    EXPECT_EQ(bytes, std::vector<BYTE>(8, 0xFF));
}

// Bits flipped on the way from the chip: one is corrected, two fail the read with 30.
TEST_F(NandTest, FlippedBitsOnReads) {
    insert_and_open();
    const auto data = random_bytes(512, 8);
    ASSERT_TRUE(write(10, 512, data).ok);
    const std::uint32_t row = nand::physical({}, 2 + 1) * 32 + 2; // Supp Map: block 3, page 2
    chip_->flip_on_read(row, 77);
    EXPECT_EQ(read(10, 512, 512).out, data);
    chip_->flip_on_read(row, 77);
    chip_->flip_on_read(row, 1000);
    const Call r = read(10, 512, 512);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, 30u);
    EXPECT_TRUE(r.out.empty());
    EXPECT_EQ(read(10, 512, 512).out, data) << "the stored page is whole";
}

// Chips made by the builder: tables and region records as they may be found.
TEST_F(NandTest, BuiltChipsAtStart) {
    struct Case {
        const char *what;
        std::function<void(NandChip &)> build;
        std::vector<Region> after; // empty: the card acts as having no device
        const char *logged;
    };
    const std::uint32_t l = 1024;
    const Case cases[] = {
        {"check byte off",
         [](NandChip &c) { nand::write_table(c, {9}, -1, 1); },
         {},
         "Corrupt BB_TBL"},
        {"161 entries", [](NandChip &c) { nand::write_table(c, {9}, 161); }, {}, "Corrupt BB_TBL"},
        {"over-allocated by 1",
         [&](NandChip &c) {
             nand::format(c, {}, {{25, 1}, {3, 1}, {10, l - 2}});
         },
         {{25, 1}, {3, 1}, {10, l - 3}},
         "Taking over-allocation out of Supp Map region."},
        {"over-allocated by 31",
         [&](NandChip &c) {
             nand::format(c, {}, {{25, 1}, {3, 20}, {10, l - 22 + 31}});
         },
         {{25, 1}, {3, 20}, {10, l - 22}},
         "Taking over-allocation out of Supp Map region."},
        {"over-allocated by 32",
         [&](NandChip &c) {
             nand::format(c, {}, {{25, 1}, {3, 20}, {10, l - 30}, {13, 8 + 32}});
         },
         {{25, 1}, {3, 1}, {10, l - 3}},
         "Reformatting NAND device to default regions."},
        {"Unused of the wrong size",
         [&](NandChip &c) {
             nand::format(c, {}, {{25, 1}, {3, 4}, {10, 10}, {15, 7}});
         },
         {{25, 1}, {3, 4}, {10, 10}, {15, l - 16}},
         "Fixing Unused region information"},
        {"a Base Map beyond the device",
         [&](NandChip &c) {
             nand::format(c, {}, {{25, 1}, {3, 5000}});
         },
         {{25, 1}, {3, 1}, {10, l - 3}},
         "Creating Base Map region information"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        chip_ = NandChip::make(0x73);
        c.build(*chip_);
        ce::card::set_nand(chip_);
        device_.write_file(u"\\Morvex\\DRVLOG.TXT", "");
        insert_and_open();
        EXPECT_NE(log().find(c.logged), std::string::npos) << log();
        if (c.after.empty()) {
            EXPECT_EQ(size(10), 0u);
            EXPECT_EQ(ioctl(IOCTL_CARD_RGN_SIZE, {10}, 4).error, 31u);
        } else {
            EXPECT_EQ(nand::regions(*chip_), c.after);
            EXPECT_NE(size(10), 0u);
        }
        close_port();
        remove_card();
    }
}

// A table found past block 0 (block 0 erased) is taken as found, without a scan, and block 0 is
// never written, also by the region writes that follow.
TEST_F(NandTest, ATableBeyondBlockZeroIsUsedAndBlockZeroLeftAlone) {
    nand::write_table(*chip_, {9});
    NandChip::Page erased;
    erased.fill(0xFF);
    for (std::uint32_t row = 0; row < nand::kPagesPerBlock; ++row) {
        if (const auto data = nand::decode(*chip_, row); data && !chip_->erased(row))
            chip_->set_page(nand::kPagesPerBlock + row,
                            nand::page(nand::kPagesPerBlock + row, *data));
        chip_->set_page(row, erased);
    }
    const auto block_zero_erased = [&] {
        for (std::uint32_t row = 0; row < nand::kPagesPerBlock; ++row)
            if (!chip_->erased(row))
                return false;
        return true;
    };
    ASSERT_TRUE(block_zero_erased());
    insert_and_open();
    EXPECT_EQ(log().find("Done creating BB_TBL"), std::string::npos) << "no scan: " << log();
    EXPECT_NE(size(10), 0u);
    EXPECT_TRUE(write(10, 0, random_bytes(kBlock, 3)).ok);
    EXPECT_TRUE(block_zero_erased());
}

// Resizes move blocks between the regions and the Unused region, or refuse and change nothing.
TEST_F(NandTest, Resizes) {
    const std::uint32_t l = 1024;
    nand::format(*chip_, {}, {{25, 1}, {3, 1}, {10, 100}, {15, l - 106}, {13, 3}});
    insert_and_open();
    // Supp Map grows out of Unused, NonVol shrinks into it.
    ASSERT_TRUE(resize(10, 110 * kBlock - 512).ok);
    ASSERT_TRUE(resize(13, kBlock - 512).ok);
    EXPECT_EQ(nand::regions(*chip_),
              (std::vector<Region>{{25, 1}, {3, 1}, {10, 110}, {15, l - 114}, {13, 1}}));

    // NonVol growing by more than Unused holds changes nothing.
    restart();
    const auto layout = nand::regions(*chip_);
    const Call big = resize(13, (l - 112) * kBlock);
    EXPECT_FALSE(big.ok);
    EXPECT_EQ(big.error, 29u);
    EXPECT_NE(log().find("HWM_resize_nand_rgn(): Unused to small."), std::string::npos);
    EXPECT_EQ(nand::regions(*chip_), layout);
    EXPECT_EQ(size(13), kBlock - 512);

    // A Base Map resize cuts the Supp Map to one block.
    ASSERT_TRUE(resize(3, 3 * kBlock - 512).ok);
    EXPECT_EQ(nand::regions(*chip_),
              (std::vector<Region>{{25, 1}, {3, 3}, {10, 1}, {15, l - 7}, {13, 1}}));
    restart();
    EXPECT_EQ(size(3), 3 * kBlock - 512);
    EXPECT_EQ(size(10), kBlock - 512);
}

// NonVol offsets count from the top block down; a transfer may not cross a block's end.
TEST_F(NandTest, NonVolBlocks) {
    nand::format(*chip_, {}, {{25, 1}, {3, 1}, {10, 1000}, {15, 19}, {13, 2}});
    insert_and_open();
    const std::vector<BYTE> two{1, 2}, four{1, 2, 3, 4};
    EXPECT_TRUE(write(13, kBlock - 512 - 2, two).ok);
    EXPECT_EQ(write(13, kBlock - 512 - 2, four).error, 29u);
    EXPECT_TRUE(write(13, 2 * kBlock - 512 - 2, two).ok);
    EXPECT_EQ(read(13, 2 * kBlock - 512, 2).error, 30u);
    EXPECT_EQ(nand::region_bytes(*chip_, 13, 2 * kBlock - 512 - 2, 2), two);
    EXPECT_EQ(ioctl(IOCTL_CARD_NV_ERASE, le({2 * kBlock, 13}), 0).error, 29u);
    // Erasing the second block keeps the first.
    ASSERT_TRUE(ioctl(IOCTL_CARD_NV_ERASE, le({kBlock, 13}), 0).ok);
    EXPECT_EQ(read(13, 2 * kBlock - 512 - 2, 2).out, (std::vector<BYTE>{0xFF, 0xFF}));
    EXPECT_EQ(read(13, kBlock - 512 - 2, 2).out, two);
}

// A power cut at each programmed page of a region write and of a resize: the card starts again,
// the cut page fails to read, nothing else written before is lost.
TEST_F(NandTest, PowerCutsDuringWrites) {
    const auto data = random_bytes(3 * 512, 9);
    const auto earlier = random_bytes(512, 10);
    for (std::uint32_t page = 0; page < 3; ++page) {
        SCOPED_TRACE("region write, page " + std::to_string(page));
        chip_ = NandChip::make(0x73);
        ce::card::set_nand(chip_);
        insert_and_open();
        ASSERT_TRUE(write(10, 4 * 512, earlier).ok);
        chip_->cut_power_after(std::uint64_t{page} * 528 + 100);
        EXPECT_EQ(write(10, 0, data).error, 29u);
        EXPECT_FALSE(chip_->powered());
        restart();
        EXPECT_EQ(read(10, 4 * 512, 512).out, earlier);
        if (page > 0) {
            EXPECT_EQ(read(10, 0, page * 512).out,
                      std::vector<BYTE>(data.begin(), data.begin() + page * 512));
        }
        EXPECT_EQ(read(10, page * 512, 512).error, 30u);
        EXPECT_TRUE(write(10, 0, data).ok) << "the cut page is written again";
        EXPECT_EQ(read(10, 0, 3 * 512).out, data);
        close_port();
        remove_card();
    }
    // A Base Map resize writes three records; cut in each.
    for (std::uint32_t page = 0; page < 3; ++page) {
        SCOPED_TRACE("resize, record " + std::to_string(page));
        chip_ = NandChip::make(0x73);
        nand::format(*chip_, {}, {{25, 1}, {3, 1}, {10, 100}, {15, 1024 - 103}});
        ce::card::set_nand(chip_);
        insert_and_open();
        chip_->cut_power_after(std::uint64_t{page} * 528 + 10);
        EXPECT_FALSE(resize(3, 2 * kBlock).ok);
        restart();
        const auto layout = nand::regions(*chip_);
        std::uint32_t blocks = 0;
        for (const Region &r : layout)
            blocks += r.blocks;
        EXPECT_EQ(blocks, 1023u) << "the regions cover the device after block 0";
        EXPECT_NE(size(3), 0u);
        EXPECT_NE(size(10), 0u);
        close_port();
        remove_card();
    }
}

} // namespace
} // namespace tessel::test
