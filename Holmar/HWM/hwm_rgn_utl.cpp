// The flash manager: the chip's commands through the card's control register and data port, the
// bad-block table, logical blocks and the regions.
//
// Every public entry takes the manager's lock (the chip and its caches); callers also hold the
// card's NAND mutex.

#include "HWM/hwm.h"
#include "MDD/mdd.h"
#include "PDD/pdd.h"

#include "ce/kernel.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

constexpr std::uint32_t kPage = 512;
constexpr std::uint32_t kRaw = 528;
constexpr std::uint32_t kRgnBlock = 16384; // regions count blocks in this unit
constexpr std::uint32_t kPagesPerBlock = kRgnBlock / kPage;
constexpr std::uint32_t kMaxBad = 160;

constexpr BYTE kCtlDeselect = 0x01, kCtlCommand = 0x02, kCtlAddress = 0x04;

// A row of the device table: log2 of the device, block and page sizes, the spare size and the
// address bytes of an erase and of a read or program.
struct Device {
    std::uint32_t id;
    int device_log2, block_log2, page_log2, spare;
    int erase_bytes, address_bytes;
};

constexpr Device kDevices[] = {
    {0xA4, 19, 12, 5, 0, 2, 3},  {0xEA, 21, 12, 8, 8, 2, 3},  {0xE5, 22, 13, 9, 16, 2, 3},
    {0xE3, 22, 13, 9, 16, 2, 3}, {0xE6, 23, 13, 9, 16, 2, 3}, {0x73, 24, 14, 9, 16, 2, 3},
    {0x75, 25, 14, 9, 16, 2, 3}, {0x76, 26, 14, 9, 16, 3, 4}, {0x79, 27, 14, 9, 16, 3, 4},
};
constexpr Device kNoDevice{0xFFFFFFFF, 0, 0, 0, 0, 0, 0};
constexpr Device kDiskImage{0xAAAA, 0, 0, 0, 0, 0, 0};

struct Region {
    std::uint8_t id;
    std::uint16_t blocks;
};

struct State {
    void *hw = nullptr;
    const Device *dev = &kNoDevice;
    std::uint32_t device_byte = 0xFF;
    bool usable = false; // a device this manager can lay regions on, with its table
    bool geometry_logged = false;
    std::vector<std::uint16_t> bad; // ascending
    std::vector<Region> regions;    // in block order from logical block 1
};

std::mutex g_lock;
State g;

// ---- The chip's command sequences ----

void ctl(BYTE set, BYTE clear) {
    pdd_ctl_change(g.hw, set, clear);
}

void port_write(BYTE v) {
    pdd_nand_write(g.hw, v);
}

BYTE port_read() {
    BYTE v = 0xFF;
    pdd_nand_read(g.hw, &v);
    return v;
}

// Runs of bytes through the data port: a whole page or spare area in one card access.
void port_read_run(BYTE *out, std::uint32_t n) {
    std::fill_n(out, n, BYTE{0xFF}); // what a port that is not mapped reads as
    pdd_nand_read_run(g.hw, out, n);
}

void port_write_run(const BYTE *in, std::uint32_t n) {
    pdd_nand_write_run(g.hw, in, n);
}

void select_chip() {
    ctl(0, kCtlDeselect | kCtlCommand | kCtlAddress);
}

void deselect_chip() {
    ctl(kCtlDeselect, kCtlCommand | kCtlAddress);
}

void command(BYTE c) {
    ctl(kCtlCommand, 0);
    port_write(c);
    ctl(0, kCtlCommand);
}

void address(std::uint32_t row, bool with_column) {
    ctl(kCtlAddress, 0);
    if (with_column)
        port_write(0);
    const int n = with_column ? g.dev->address_bytes - 1 : g.dev->erase_bytes;
    for (int i = 0; i < n; ++i)
        port_write(static_cast<BYTE>(row >> (8 * i)));
    ctl(0, kCtlAddress);
}

// Status command, polled every millisecond for at most 400 ms until the chip is ready.
bool wait_ready() {
    command(0x70);
    for (int i = 0;; ++i) {
        if (port_read() & 0x40)
            return true;
        if (i >= 400)
            return false;
        Sleep(1);
    }
}

int raw_read(std::uint32_t row, BYTE out[kRaw]) {
    select_chip();
    command(0x00);
    address(row, true);
    const bool ready = wait_ready();
    if (ready) {
        command(0x00);
        port_read_run(out, kRaw);
    }
    deselect_chip();
    return ready ? 0 : kHwmNoDevice;
}

int raw_program(std::uint32_t row, const BYTE in[kRaw]) {
    select_chip();
    command(0x00);
    command(0x80);
    address(row, true);
    port_write_run(in, kRaw);
    command(0x10);
    const bool ready = wait_ready();
    deselect_chip();
    return ready ? 0 : 3;
}

int erase_physical(std::uint32_t block) {
    select_chip();
    command(0x60);
    address(block * kPagesPerBlock, false);
    command(0xD0);
    const bool ready = wait_ready();
    deselect_chip();
    return ready ? 0 : 2;
}

// The spare areas of pages 0 and 1 of a block; -1 when the chip stays busy.
int blank_check(std::uint32_t block) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        select_chip();
        command(0x50);
        address(block * kPagesPerBlock, true);
        if (!wait_ready()) {
            deselect_chip();
            continue;
        }
        command(0x50);
        BYTE spares[32];
        port_read_run(spares, sizeof spares);
        deselect_chip();
        return std::all_of(std::begin(spares), std::end(spares), [](BYTE b) { return b == 0xFF; })
                   ? 1
                   : 0;
    }
    return -1;
}

// ---- Logical blocks ----

std::uint32_t total_blocks() {
    return std::uint32_t{1} << (g.dev->device_log2 - g.dev->block_log2);
}

std::uint32_t logical_blocks() {
    return total_blocks() - static_cast<std::uint32_t>(g.bad.size());
}

std::uint32_t physical_block(std::uint32_t logical) {
    std::uint32_t p = logical;
    for (std::uint16_t b : g.bad) {
        if (b > p)
            break;
        ++p;
    }
    return p;
}

// Reads one logical page, checked; status 1 beyond the device.
int read_page(std::uint32_t lpage, BYTE out[kPage]) {
    const std::uint32_t lb = lpage / kPagesPerBlock;
    if (lb >= logical_blocks()) {
        std::memset(out, 0, kPage);
        return 1;
    }
    const std::uint32_t row = physical_block(lb) * kPagesPerBlock + lpage % kPagesPerBlock;
    BYTE raw[kRaw];
    if (raw_read(row, raw) != 0) {
        std::memset(out, 0, kPage);
        return kHwmNoDevice;
    }
    return hwm_page_check(row, raw, out);
}

// Programs a logical page that must be erased.
int program_page(std::uint32_t row, const BYTE data[kPage]) {
    BYTE raw[kRaw];
    std::memcpy(raw, data, kPage);
    hwm_page_spare(row, data, raw + kPage);
    return raw_program(row, raw);
}

bool raw_erased(const BYTE *raw) {
    return std::all_of(raw, raw + kRaw, [](BYTE b) { return b == 0xFF; });
}

// Writes one logical page: an erased page is programmed; a page holding other bytes has its
// block rewritten (the other pages as they are stored); an unchanged page programs nothing. The
// page is read back; its status is the write's.
int write_page(std::uint32_t lpage, const BYTE data[kPage]) {
    const std::uint32_t lb = lpage / kPagesPerBlock;
    if (lb >= logical_blocks() || lb == 0)
        return 3;
    const std::uint32_t pb = physical_block(lb);
    const std::uint32_t row = pb * kPagesPerBlock + lpage % kPagesPerBlock;
    BYTE raw[kRaw];
    int st = raw_read(row, raw);
    if (st != 0)
        return st;
    if (!raw_erased(raw)) {
        BYTE now[kPage];
        if (hwm_page_check(row, raw, now) == 0 && std::memcmp(now, data, kPage) == 0)
            return 0;
        std::vector<std::array<BYTE, kRaw>> block(kPagesPerBlock);
        for (std::uint32_t i = 0; i < kPagesPerBlock; ++i)
            if ((st = raw_read(pb * kPagesPerBlock + i, block[i].data())) != 0)
                return st;
        if ((st = erase_physical(pb)) != 0)
            return st;
        for (std::uint32_t i = 0; i < kPagesPerBlock; ++i) {
            const std::uint32_t r = pb * kPagesPerBlock + i;
            if (r == row || raw_erased(block[i].data()))
                continue;
            if ((st = raw_program(r, block[i].data())) != 0)
                return st;
        }
    }
    if ((st = program_page(row, data)) != 0)
        return st;
    if ((st = raw_read(row, raw)) != 0)
        return st;
    BYTE back[kPage];
    return hwm_page_check(row, raw, back);
}

// Reads bytes at a logical address: whole pages straight into the buffer, parts of pages through
// a page buffer.
int read_bytes(std::uint64_t at, BYTE *out, std::uint32_t n) {
    BYTE page[kPage];
    while (n > 0) {
        const auto lpage = static_cast<std::uint32_t>(at / kPage);
        const auto col = static_cast<std::uint32_t>(at % kPage);
        const std::uint32_t take = std::min(n, kPage - col);
        int st;
        if (take == kPage) {
            st = read_page(lpage, out);
        } else {
            st = read_page(lpage, page);
            std::memcpy(out, page + col, take);
        }
        if (st != 0)
            return st;
        out += take;
        at += take;
        n -= take;
    }
    return 0;
}

// Writes bytes at a logical address page by page, each page merged with what it holds.
int write_bytes(std::uint64_t at, const BYTE *data, std::uint32_t n) {
    if ((at | n) & 1)
        drv_assert_fail("Holmar/HWM", __LINE__);
    BYTE page[kPage];
    while (n > 0) {
        const auto lpage = static_cast<std::uint32_t>(at / kPage);
        const auto col = static_cast<std::uint32_t>(at % kPage);
        const std::uint32_t take = std::min(n, kPage - col);
        if (take != kPage && read_page(lpage, page) != 0)
            std::memset(page, 0xFF, kPage); // nothing readable to keep
        std::memcpy(page + col, data, take);
        if (const int st = write_page(lpage, page); st != 0)
            return st;
        data += take;
        at += take;
        n -= take;
    }
    return 0;
}

int erase_logical(std::uint32_t lb) {
    if (lb == 0 || lb >= logical_blocks())
        return 2;
    return erase_physical(physical_block(lb));
}

// ---- Regions ----

struct Found {
    std::size_t index;
    std::uint32_t first_block, blocks;
    std::uint64_t first, data, end; // bytes
};

bool find_region(std::uint8_t id, Found *f) {
    std::uint32_t block = 1;
    for (std::size_t i = 0; i < g.regions.size(); ++i) {
        const Region &r = g.regions[i];
        if (r.id == id) {
            f->index = i;
            f->first_block = block;
            f->blocks = r.blocks;
            f->first = std::uint64_t{block} * kRgnBlock;
            f->data = f->first + (id == kRgnBackup ? 0 : kPage);
            f->end = f->first + std::uint64_t{r.blocks} * kRgnBlock;
            return true;
        }
        block += r.blocks;
    }
    return false;
}

std::uint32_t record_block(std::uint8_t id, const Found &f) {
    return id == kRgnNonVol ? logical_blocks() - 1 : f.first_block;
}

int write_record(std::uint8_t id) {
    Found f{};
    if (id == kRgnBackup)
        return 0;
    if (!find_region(id, &f)) {
        print_message("hwm_write_rgn_info_page() Assert!  rng != p_rgn_lst[i].rgn");
        return 1;
    }
    const std::uint32_t lb = record_block(id, f);
    if (const int st = erase_logical(lb); st != 0) {
        print_message("hwm_write_rgn_info_page: hwm_rgn_erase( %i, 0x%X ) call failed", id,
                      static_cast<unsigned>(lb));
        return st;
    }
    const BYTE record[4] = {id, 0, static_cast<BYTE>(f.blocks), static_cast<BYTE>(f.blocks >> 8)};
    if (const int st = write_bytes(std::uint64_t{lb} * kRgnBlock, record, 4); st != 0) {
        print_message("hwm_write_rgn_info_page: hwm_rgn_prgrm_blk call failed");
        return st;
    }
    return 0;
}

// The information record at the start of a logical block: its id, or -1 when unreadable; the
// count in *blocks.
int read_record(std::uint32_t lb, std::uint32_t *blocks) {
    BYTE r[4];
    if (lb >= logical_blocks() || read_bytes(std::uint64_t{lb} * kRgnBlock, r, 4) != 0)
        return -1;
    *blocks = r[2] | std::uint32_t{r[3]} << 8;
    return r[1] == 0 ? r[0] : -1;
}

void set_region(std::uint8_t id, std::uint32_t blocks) {
    for (auto &r : g.regions)
        if (r.id == id) {
            r.blocks = static_cast<std::uint16_t>(blocks);
            return;
        }
}

void remove_region(std::uint8_t id) {
    std::erase_if(g.regions, [id](const Region &r) { return r.id == id; });
}

// Unused sits after the Supp Map (before NonVol).
void place_unused(std::uint32_t blocks) {
    remove_region(kRgnUnused);
    if (blocks == 0)
        return;
    auto it = std::find_if(g.regions.begin(), g.regions.end(),
                           [](const Region &r) { return r.id == kRgnSuppMap; });
    const auto at = it == g.regions.end() ? g.regions.end() : it + 1;
    g.regions.insert(at, Region{kRgnUnused, static_cast<std::uint16_t>(blocks)});
}

std::uint32_t region_blocks(std::uint8_t id) {
    Found f{};
    return find_region(id, &f) ? f.blocks : 0;
}

bool ready() {
    return g.hw && g.usable;
}

int no_device() {
    if (g.hw && g.dev != &kNoDevice && g.dev != &kDiskImage && !g.usable && !g.geometry_logged) {
        print_message("NAND part 0x%X is not supported for regions",
                      static_cast<unsigned>(g.device_byte));
        g.geometry_logged = true;
    }
    return kHwmNoDevice;
}

bool valid_table(const BYTE *t) {
    const std::uint32_t count = t[6] | std::uint32_t{t[7]} << 8;
    if (count > kMaxBad)
        return false;
    BYTE sum = 0;
    for (std::uint32_t i = 0; i < 8 + 2 * count; ++i)
        sum = static_cast<BYTE>(sum + t[i]);
    return sum == 0;
}

// Takes a valid table into use: its blocks, ascending, within the device.
bool use_table(const BYTE *t) {
    const std::uint32_t count = t[6] | std::uint32_t{t[7]} << 8;
    std::vector<std::uint16_t> bad;
    for (std::uint32_t i = 0; i < count; ++i) {
        const auto b = static_cast<std::uint16_t>(t[8 + 2 * i] | t[9 + 2 * i] << 8);
        if (b >= total_blocks() || b == 0 || (!bad.empty() && b <= bad.back()))
            return false;
        bad.push_back(b);
    }
    if (bad.size() + 4 > total_blocks())
        return false;
    g.bad = std::move(bad);
    return true;
}

bool has_mark(const BYTE *t) {
    return std::memcmp(t, "XBLKS", 5) == 0;
}

int read_table_page(std::uint32_t block, BYTE page[kPage]) {
    BYTE raw[kRaw];
    const std::uint32_t row = block * kPagesPerBlock + 1;
    if (raw_read(row, raw) != 0)
        return kHwmNoDevice;
    return hwm_page_check(row, raw, page);
}

int scan_table() {
    BYTE t[kPage] = {};
    std::memcpy(t, "XBLKS", 5);
    std::vector<std::uint16_t> bad;
    int st = 0;
    for (std::uint32_t b = 0; b < total_blocks(); ++b) {
        const int blank = blank_check(b);
        if (blank < 0) {
            print_message("hwm_rgn_nand_blnk_chk_blk failed.  status = %i", 2);
            continue;
        }
        if (blank)
            continue;
        print_message("Non blank spare area found - bad block: 0x%X", static_cast<unsigned>(b));
        if (b == 0) {
            st = 10;
            break;
        }
        if (bad.size() == kMaxBad) {
            st = 9;
            break;
        }
        bad.push_back(static_cast<std::uint16_t>(b));
    }
    if (st != 0)
        return st;
    t[6] = static_cast<BYTE>(bad.size());
    t[7] = static_cast<BYTE>(bad.size() >> 8);
    for (std::size_t i = 0; i < bad.size(); ++i) {
        t[8 + 2 * i] = static_cast<BYTE>(bad[i]);
        t[9 + 2 * i] = static_cast<BYTE>(bad[i] >> 8);
    }
    BYTE sum = 0;
    for (std::size_t i = 0; i < 8 + 2 * bad.size(); ++i)
        sum = static_cast<BYTE>(sum + t[i]);
    t[5] = static_cast<BYTE>(-sum);
    if (bad.size() + 4 > total_blocks())
        return 9;
    g.bad = std::move(bad);
    return program_page(1, t);
}

// Copies the raw pages of a logical block and writes them back.
int save_block(std::uint32_t pb, std::vector<std::array<BYTE, kRaw>> &pages) {
    pages.resize(kPagesPerBlock);
    for (std::uint32_t i = 0; i < kPagesPerBlock; ++i)
        if (const int st = raw_read(pb * kPagesPerBlock + i, pages[i].data()); st != 0)
            return st;
    return 0;
}

int restore_block(std::uint32_t pb, const std::vector<std::array<BYTE, kRaw>> &pages) {
    int st = erase_physical(pb);
    for (std::uint32_t i = 0; st == 0 && i < kPagesPerBlock; ++i)
        if (!raw_erased(pages[i].data()))
            st = raw_program(pb * kPagesPerBlock + i, pages[i].data());
    return st;
}

int pattern_block(std::uint32_t lb) {
    if (lb == 0 || lb >= logical_blocks())
        return 8;
    const std::uint32_t pb = physical_block(lb);
    std::vector<std::array<BYTE, kRaw>> saved;
    int st = save_block(pb, saved);
    if (st != 0)
        return st;
    for (std::uint32_t word : {0xAAAAAAAAu, 0x55555555u}) {
        BYTE pattern[kPage];
        for (std::uint32_t i = 0; i < kPage; i += 4)
            std::memcpy(pattern + i, &word, 4);
        if ((st = erase_physical(pb)) != 0)
            break;
        for (std::uint32_t i = 0; st == 0 && i < kPagesPerBlock; ++i)
            st = program_page(pb * kPagesPerBlock + i, pattern);
        BYTE back[kPage];
        for (std::uint32_t i = 0; st == 0 && i < kPagesPerBlock; ++i)
            if (read_page(lb * kPagesPerBlock + i, back) != 0 ||
                std::memcmp(back, pattern, kPage) != 0)
                st = 8;
        if (st != 0)
            break;
    }
    // The block's own contents come back whatever the test found.
    const int restored = restore_block(pb, saved);
    return st != 0 ? st : restored;
}

} // namespace

void hwm_attach(void *hw) {
    std::lock_guard lk(g_lock);
    g = State{};
    g.hw = hw;
}

void hwm_detach() {
    std::lock_guard lk(g_lock);
    g = State{};
}

int hwm_dev_identify() {
    std::lock_guard lk(g_lock);
    if (!g.hw)
        return kHwmNoDevice;
    deselect_chip();
    select_chip();
    command(0x90);
    ctl(kCtlAddress, 0);
    port_write(0x00);
    ctl(0, kCtlAddress);
    g.device_byte = port_read();
    deselect_chip();
    g.dev = &kNoDevice;
    for (const Device &d : kDevices)
        if (d.id == g.device_byte)
            g.dev = &d;
    // The disk-image probe reads only inside the card's window, which ends at the data port: it
    // never matches here.
    g.usable = g.dev->block_log2 == 14 && g.dev->page_log2 == 9 && g.dev->spare == 16;
    return g.dev == &kNoDevice ? kHwmNoDevice : 0;
}

int hwm_bb_load() {
    std::lock_guard lk(g_lock);
    if (!ready())
        return no_device();
    const DWORD start = GetTickCount();
    BYTE t[kPage];
    const bool readable = read_table_page(0, t) == 0;
    if (readable && has_mark(t)) {
        if (valid_table(t) && use_table(t))
            return 0;
        print_message("Corrupt BB_TBL");
        g.usable = false;
        return 6;
    }
    if (!readable) {
        // A table page that cannot be read is not rebuilt over: the card is left alone.
        print_message("Corrupt BB_TBL");
        g.usable = false;
        return 6;
    }
    print_message("Creating BB_TBL");
    for (std::uint32_t b = 1; b <= 161 && b < total_blocks(); ++b) {
        if (read_table_page(b, t) != 0 || !has_mark(t))
            continue;
        if (valid_table(t) && use_table(t))
            return 0; // used as found; block 0 is left as it is
        print_message("Corrupt BB_TBL");
        g.usable = false;
        return 6;
    }
    const int st = scan_table();
    print_message("Done creating BB_TBL, %d ms", static_cast<int>(GetTickCount() - start));
    if (st != 0) {
        g.usable = false;
        g.bad.clear();
    }
    return st;
}

int hwm_rgn_init() {
    std::lock_guard lk(g_lock);
    if (!ready())
        return no_device();
    const std::uint32_t total = logical_blocks();
    g.regions = {{kRgnBackup, 1}};
    std::uint32_t blocks = 0;
    // Base Map
    std::uint32_t base = 1;
    if (read_record(2, &blocks) == kRgnBaseMap && blocks >= 1 && blocks + 3 <= total) {
        base = blocks;
        g.regions.push_back({kRgnBaseMap, static_cast<std::uint16_t>(base)});
    } else {
        print_message("Creating Base Map region information");
        g.regions.push_back({kRgnBaseMap, 1});
        write_record(kRgnBaseMap);
    }
    // NonVol at the top
    std::uint32_t nonvol = 0;
    if (read_record(total - 1, &blocks) == kRgnNonVol && blocks >= 1 && blocks + base + 3 <= total)
        nonvol = blocks;
    // Free blocks are counted over the logical device (bad blocks already left out).
    std::int64_t free = std::int64_t{total} - 2 - base - nonvol;
    std::uint32_t supp = 0;
    const std::uint32_t supp_block = 2 + base;
    const bool supp_found = read_record(supp_block, &blocks) == kRgnSuppMap && blocks >= 1;
    if (supp_found) {
        supp = blocks;
    } else {
        print_message("Creating Supp Map region information");
        supp = static_cast<std::uint32_t>(std::max<std::int64_t>(free, 1));
    }
    g.regions.push_back({kRgnSuppMap, static_cast<std::uint16_t>(supp)});
    free -= supp;
    bool write_supp = !supp_found;
    if (free > 0) {
        std::uint32_t unused = 0;
        const int id = read_record(supp_block + supp, &unused);
        if (nonvol)
            g.regions.push_back({kRgnNonVol, static_cast<std::uint16_t>(nonvol)});
        place_unused(static_cast<std::uint32_t>(free));
        if (id != kRgnUnused) {
            print_message("Creating Unused region information");
            write_record(kRgnUnused);
        } else if (unused != free) {
            print_message("Fixing Unused region information");
            write_record(kRgnUnused);
        }
    } else {
        if (free < 0) {
            print_message("NAND device over allocated!!");
            if (free >= -31 && supp > static_cast<std::uint32_t>(-free)) {
                print_message("Taking over-allocation out of Supp Map region.");
                supp -= static_cast<std::uint32_t>(-free);
                set_region(kRgnSuppMap, supp);
            } else {
                print_message("Reformatting NAND device to default regions.");
                if (nonvol) {
                    // The old NonVol record would bring the region back at the next start.
                    erase_logical(total - 1);
                    nonvol = 0;
                }
                g.regions = {{kRgnBackup, 1},
                             {kRgnBaseMap, 1},
                             {kRgnSuppMap, static_cast<std::uint16_t>(total - 3)}};
                write_record(kRgnBaseMap);
            }
            write_supp = true;
        }
        if (nonvol)
            g.regions.push_back({kRgnNonVol, static_cast<std::uint16_t>(nonvol)});
    }
    if (write_supp)
        write_record(kRgnSuppMap);
    return 0;
}

int hwm_nand_id(std::uint32_t *id) {
    std::lock_guard lk(g_lock);
    if (id)
        *id = g.device_byte;
    return 0;
}

namespace {

// Where a NonVol transfer lies: status 0 and the logical address.
int nonvol_at(std::uint32_t offset, std::uint32_t n, bool write, std::uint64_t *at) {
    Found f{};
    if (!find_region(kRgnNonVol, &f)) {
        print_message(write ? "Special write region not in region list. ID = %i"
                            : "Special read region not in region list. ID = %i",
                      kRgnNonVol);
        return 1;
    }
    const std::uint64_t o = std::uint64_t{offset} + kPage;
    const std::uint64_t k = o / kRgnBlock;
    if (k >= f.blocks) {
        print_message(write ? "Attempted to write outside of special region."
                            : "Attempted to read outside of special region.");
        return 4;
    }
    if (o % kRgnBlock + n > kRgnBlock)
        return 4;
    *at = (std::uint64_t{logical_blocks()} - 1 - k) * kRgnBlock + o % kRgnBlock;
    return 0;
}

int region_at(std::uint8_t region, std::uint32_t offset, std::uint32_t n, bool write,
              std::uint64_t *at) {
    if (region == kRgnNonVol)
        return nonvol_at(offset, n, write, at);
    Found f{};
    if (!find_region(region, &f))
        return 1;
    const std::uint64_t from = f.data + offset;
    if (from + n > f.end)
        return 1;
    *at = from;
    return 0;
}

} // namespace

int hwm_rgn_read(std::uint8_t region, std::uint32_t offset, std::uint8_t *out, std::uint32_t n) {
    std::lock_guard lk(g_lock);
    if (!ready())
        return no_device();
    std::uint64_t at = 0;
    int st = region_at(region, offset, n, false, &at);
    if (st == 0)
        st = read_bytes(at, out, n);
    if (st != 0 && out)
        std::memset(out, 0, n);
    return st;
}

int hwm_rgn_write(std::uint8_t region, std::uint32_t offset, const std::uint8_t *data,
                  std::uint32_t n) {
    std::lock_guard lk(g_lock);
    if (!ready())
        return no_device();
    std::uint64_t at = 0;
    const int st = region_at(region, offset, n, true, &at);
    return st != 0 ? st : write_bytes(at, data, n);
}

int HWM_erase_rgn(std::uint8_t region) {
    std::lock_guard lk(g_lock);
    if (!ready())
        return no_device();
    Found f{};
    if (!find_region(region, &f))
        return 0;
    const std::uint32_t first = region == kRgnNonVol ? logical_blocks() - f.blocks : f.first_block;
    for (std::uint32_t b = first; b < first + f.blocks; ++b)
        if (const int st = erase_logical(b); st != 0)
            return st;
    return write_record(region);
}

int hwm_nv_erase(std::uint8_t region, std::uint32_t offset) {
    std::lock_guard lk(g_lock);
    if (!ready())
        return no_device();
    if (region != kRgnNonVol)
        return 1;
    Found f{};
    if (!find_region(kRgnNonVol, &f)) {
        print_message("Special erase region not in region list. ID = %i", region);
        return 1;
    }
    const std::uint64_t k = (std::uint64_t{offset} + kPage) / kRgnBlock;
    if (k >= f.blocks) {
        print_message("Attempted to read outside of special region.");
        return 4;
    }
    if (k == 0)
        return write_record(kRgnNonVol);
    return erase_logical(logical_blocks() - 1 - static_cast<std::uint32_t>(k));
}

int HWM_resize_nand_rgn(std::uint8_t region, std::uint32_t size) {
    std::lock_guard lk(g_lock);
    if (!ready())
        return no_device();
    if (region == kRgnUnused || region == kRgnBackup)
        return kHwmNoDevice;
    if (region != kRgnBaseMap && region != kRgnSuppMap && region != kRgnNonVol)
        return 0;
    std::uint64_t needed = std::uint64_t{std::max<std::uint32_t>(size, 1)} + kPage;
    if (region == kRgnNonVol)
        needed += std::uint64_t{g.bad.size()} * kRgnBlock;
    const auto wanted = static_cast<std::int64_t>((needed + kRgnBlock - 1) / kRgnBlock);
    const std::int64_t unused = region_blocks(kRgnUnused);
    int st = 0;
    if (region == kRgnBaseMap) {
        const std::int64_t base = region_blocks(kRgnBaseMap);
        const std::int64_t supp = region_blocks(kRgnSuppMap);
        const std::int64_t grow = wanted - base;
        if (grow == 0)
            return 0;
        if (grow > 0 && supp + unused <= grow) {
            print_message("HWM_resize_nand_rgn(): Base Map resize fail.\n\tNum of available "
                          "blocks: %i\n\tNum of blocks needed: %i",
                          static_cast<int>(supp + unused), static_cast<int>(grow));
            return kHwmNoDevice;
        }
        set_region(kRgnBaseMap, static_cast<std::uint32_t>(wanted));
        set_region(kRgnSuppMap, 1);
        place_unused(static_cast<std::uint32_t>(supp + unused - grow - 1));
        for (std::uint8_t id : {kRgnBaseMap, kRgnSuppMap, kRgnUnused})
            if (region_blocks(id) && (st = write_record(id)) != 0)
                return st;
        return 0;
    }
    if (region == kRgnNonVol && region_blocks(kRgnNonVol) == 0 &&
        std::none_of(g.regions.begin(), g.regions.end(),
                     [](const Region &r) { return r.id == kRgnNonVol; }))
        g.regions.push_back({kRgnNonVol, 0});
    const std::int64_t now = region_blocks(region);
    const std::int64_t grow = wanted - now;
    if (grow > 0 && unused < grow) {
        if (unused == 0)
            print_message("HWM_resize_nand_rgn(): No Unused region to allocate from.");
        else
            print_message("HWM_resize_nand_rgn(): Unused to small.\n\tNum of Unused blocks: "
                          "%i\n\tNum of blocks needed: %i",
                          static_cast<int>(unused), static_cast<int>(grow));
        std::erase_if(g.regions, [](const Region &r) { return r.blocks == 0; });
        return kHwmNoDevice;
    }
    if (grow == 0) {
        std::erase_if(g.regions, [](const Region &r) { return r.blocks == 0; });
        return 0;
    }
    set_region(region, static_cast<std::uint32_t>(wanted));
    place_unused(static_cast<std::uint32_t>(unused - grow));
    if ((st = write_record(region)) != 0)
        return st;
    if (region_blocks(kRgnUnused))
        st = write_record(kRgnUnused);
    return st;
}

int hwm_rgn_size(std::uint8_t region, std::uint32_t *size) {
    std::lock_guard lk(g_lock);
    if (size)
        *size = 0;
    if (!ready())
        return no_device();
    Found f{};
    if (!find_region(region, &f))
        return 1;
    std::int64_t bytes = static_cast<std::int64_t>(f.end - f.data);
    if (f.index + 1 == g.regions.size())
        bytes -= static_cast<std::int64_t>(g.bad.size()) * kRgnBlock;
    if (bytes <= 0)
        return 1;
    if (size)
        *size = static_cast<std::uint32_t>(bytes);
    return 0;
}

int hwm_nand_test(std::uint8_t *passed) {
    std::lock_guard lk(g_lock);
    if (passed)
        *passed = 0;
    if (!ready())
        return no_device();
    const std::uint32_t last = total_blocks() - 1;
    int st = pattern_block(last & 0xAAAAAAAAu);
    if (st == 0)
        st = pattern_block(last & 0x55555555u);
    if (passed)
        *passed = st == 0 ? 1 : 0;
    return st;
}
