// Fuzz target: whatever a card's flash holds (tables, region records, damaged and misplaced
// pages), the driver starts, reads its regions and sizes them without reaching outside the chip.

#include "card/cfcard.h"
#include "card/nand.h"
#include "ce/devmgr.h"
#include "ce/files.h"
#include "ce/kernel.h"
#include "holmar.h"
#include "support/device/card_slot.h"
#include "support/device/device.h"
#include "support/nand/nand.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

namespace {

namespace nand = tessel::test::nand;

using Pages = std::vector<std::pair<unsigned, ce::card::NandChip::Page>>;

// Pages of the first 64 blocks: a formatted page of given bytes or a raw one; a table and the
// region records first when the input asks for them. Without a table of its own, the input
// chooses the chip it starts from: erased, which the driver scans block by block and formats, or
// as the driver leaves an erased chip once it has formatted it (`formatted`: its table and
// region records), on which the driver's reading of what it wrote is fuzzed without a scan of
// the whole chip at every input.
std::shared_ptr<ce::card::NandChip> chip_of(const std::uint8_t *data, std::size_t size,
                                            const Pages &formatted) {
    auto chip = ce::card::NandChip::make(0x73);
    if (size == 0)
        return chip;
    const std::uint8_t how = data[0];
    std::size_t at = 1;
    if (how & 1) {
        std::vector<std::uint16_t> bad;
        for (std::size_t i = 0; i < (how >> 4) && at + 2 <= size; ++i, at += 2)
            bad.push_back(static_cast<std::uint16_t>(data[at] | data[at + 1] << 8));
        nand::write_table(*chip, bad, (how & 2) ? -1 : static_cast<int>(bad.size()) + 1);
    } else if (how & 2) {
        for (const auto &[row, page] : formatted)
            chip->set_page(row, page);
    }
    while (at + 3 <= size) {
        const std::uint32_t row = (data[at] | data[at + 1] << 8) % (64 * 32);
        const std::uint8_t kind = data[at + 2];
        at += 3;
        const std::size_t n = std::min<std::size_t>(size - at, kind & 0x3F);
        if (kind & 0x80) {
            nand::PageData d;
            d.fill(0xFF);
            std::copy(data + at, data + at + n, d.begin());
            chip->set_page(row, nand::page(kind & 0x40 ? row + 1 : row, d));
        } else {
            ce::card::NandChip::Page p = chip->page(row);
            const std::size_t from = kind & 0x40 ? 512 : 0; // the spare area holds 16 bytes
            std::copy(data + at, data + at + std::min(n, p.size() - from), p.begin() + from);
            chip->set_page(row, p);
        }
        at += n;
    }
    return chip;
}

// The card goes in, is read and comes out.
void insert_read_remove() {
    ce::card::insert();
    const std::u16string name = ce::card::device_name();
    HANDLE h = name.empty()
                   ? INVALID_HANDLE_VALUE
                   : CreateFileW(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        for (BYTE region : {3, 10, 13, 15, 25}) {
            BYTE in[8] = {0, 0, 0, 0, region};
            BYTE size_out[4];
            DWORD got = 0;
            DeviceIoControl(h, IOCTL_CARD_RGN_SIZE, &region, 1, size_out, 4, &got, nullptr);
            std::vector<BYTE> out(2048);
            if (!DeviceIoControl(h, IOCTL_CARD_RGN_READ, in, 8, out.data(), 2048, &got, nullptr) &&
                got != 0)
                std::abort();
        }
        CloseHandle(h);
    }
    ce::card::remove();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static tessel::test::Device device;
    static bool once = [] {
        holmar_register_library();
        tessel::test::write_card_key();
        return true;
    }();
    (void)once;
    // The card goes in, is read and comes out in one run on the clock, on a platform thread kept
    // from input to input (starting one per input would cost more than the run).
    static auto *runner = new tessel::test::ClockThread;
    // What the driver writes on an erased chip, read back from the chip once it is out.
    static const Pages formatted = [] {
        auto chip = ce::card::NandChip::make(0x73);
        ce::card::set_nand(chip);
        runner->run(insert_read_remove);
        ce::card::set_nand(nullptr);
        Pages pages;
        for (unsigned row = 0; row < chip->pages(); ++row)
            if (!chip->erased(row))
                pages.emplace_back(row, chip->page(row));
        if (pages.empty())
            std::abort(); // the driver formats an erased chip
        return pages;
    }();
    ce::card::set_nand(chip_of(data, size, formatted));
    runner->run(insert_read_remove);
    ce::card::set_nand(nullptr);
    return 0;
}
