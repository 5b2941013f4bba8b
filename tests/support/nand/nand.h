// Chips of the card's NAND flash for tests, written and read from the flash format alone: the
// bad-block table "XBLKS" in page 1 of block 0, logical blocks over the good blocks, pages with
// their page number, CRC-16 and correction code, and the regions' information records.
#pragma once

#include "card/nand.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tessel::test::nand {

using ce::card::NandChip;
using PageData = std::array<std::uint8_t, 512>;

inline constexpr std::uint32_t kBlockBytes = 16384;
inline constexpr std::uint32_t kPagesPerBlock = 32;

// CRC-16 with the reflected polynomial 0x8408, initial value 0xFFFF, no final inversion.
std::uint16_t crc16(const std::uint8_t *bytes, std::size_t n, std::uint16_t crc = 0xFFFF);
// The page stored at physical page `row` holding `data`: data, page number, CRC, code.
NandChip::Page page(std::uint32_t row, const PageData &data);
// A page's data when it decodes cleanly (erased pages as 0xFF); no correction.
std::optional<PageData> decode(const NandChip &chip, std::uint32_t row);

// The physical block of a logical block.
std::uint32_t physical(const std::vector<std::uint16_t> &bad, std::uint32_t logical);

// Writes the table: `count` entries of `bad` (the real count when negative), the check byte off
// by `check_error`.
void write_table(NandChip &chip, const std::vector<std::uint16_t> &bad, int count = -1,
                 int check_error = 0);
std::optional<std::vector<std::uint16_t>> table(const NandChip &chip);

struct Region {
    std::uint8_t id;
    std::uint32_t blocks;
    bool operator==(const Region &) const = default;
};
// Writes the information record of a region at a logical block.
void write_record(NandChip &chip, const std::vector<std::uint16_t> &bad, std::uint32_t block,
                  std::uint8_t id, std::uint32_t blocks);
// A formatted chip: its table and the records of `regions` (25 first, in block order; NonVol's
// record in the last logical block).
void format(NandChip &chip, const std::vector<std::uint16_t> &bad,
            const std::vector<Region> &regions);
// The regions the records describe: 25, Base Map at block 2, Supp Map after it, Unused after
// that, NonVol from its record in the last logical block.
std::vector<Region> regions(const NandChip &chip);
// Bytes of a region from `offset` (region 25 from its first byte, the others from their second
// page; NonVol counted down from the top); empty when a page does not decode.
std::vector<std::uint8_t> region_bytes(const NandChip &chip, std::uint8_t id, std::uint32_t offset,
                                       std::uint32_t n);

} // namespace tessel::test::nand
