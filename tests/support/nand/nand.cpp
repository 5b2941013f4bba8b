/*
 * Builds and reads back NAND chips page by page, translating logical blocks to physical ones
 * around a list of bad blocks. Writing goes through page(), which adds the spare bytes; reading
 * goes through decode(), which rebuilds the page and compares. format() writes the table first and
 * then the region records, and regions() and region_bytes() start from that same table, taking an
 * unreadable one as an empty list. The chip itself is the only state.
 */
#include "support/nand/nand.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace tessel::test::nand {
namespace {

// XORs together the numbers of the set bits (0 to 7) and the indexes of the bytes with an odd
// count of set bits. The 12-bit index lands in bits 4 to 15, the bit number in bits 1 to 3. With
// only bit 0 of data[0] set and a zero spare, indexes is 3072, so the code is 0xC000; parity then
// sets bit 0, giving 0xC001.
std::uint16_t page_code(const std::uint8_t *data, const std::uint8_t *spare) {
    unsigned positions = 0, indexes = 0, parity = 0;
    auto add = [&](std::uint8_t byte, unsigned index) {
        unsigned odd = 0;
        for (unsigned b = 0; b < 8; ++b)
            if (byte >> b & 1) {
                positions ^= b;
                odd ^= 1;
            }
        if (odd)
            indexes ^= index;
        parity ^= odd;
    };
    // Spare and data bytes get separate index ranges, 1536 to 1549 and 3072 to 3583, so no two
    // bytes share an index. The last two spare bytes hold the code itself and stay out.
    for (unsigned i = 0; i < 14; ++i)
        add(spare[i], 1536 + i);
    for (unsigned i = 0; i < 512; ++i)
        add(data[i], 3072 + i);
    const unsigned code = indexes << 4 | positions << 1;
    // bit 0 makes the bit parity of the whole page even
    return static_cast<std::uint16_t>(code | (parity ^ (std::popcount(code) & 1)));
}

std::uint32_t logical_count(const NandChip &chip, const std::vector<std::uint16_t> &bad) {
    return chip.blocks() - static_cast<std::uint32_t>(bad.size());
}

std::optional<Region> record(const NandChip &chip, const std::vector<std::uint16_t> &bad,
                             std::uint32_t block) {
    if (block >= logical_count(chip, bad))
        return std::nullopt;
    // An erased first page decodes to 0xFF bytes, so the zero expected in its second byte also
    // tells a record from an empty block.
    const auto d = decode(chip, physical(bad, block) * kPagesPerBlock);
    if (!d || (*d)[1] != 0)
        return std::nullopt;
    return Region{(*d)[0], std::uint32_t{(*d)[2]} | std::uint32_t{(*d)[3]} << 8};
}

} // namespace

// Takes each byte from its lowest bit up. As nothing is inverted at the end, a result passed in as
// `crc` carries on over a second buffer, and n = 0 returns it unchanged.
std::uint16_t crc16(const std::uint8_t *bytes, std::size_t n, std::uint16_t crc) {
    for (std::size_t i = 0; i < n; ++i)
        for (unsigned b = 0; b < 8; ++b) {
            const bool mix = ((crc ^ (bytes[i] >> b)) & 1) != 0;
            crc = static_cast<std::uint16_t>(crc >> 1);
            if (mix)
                crc ^= 0x8408;
        }
    return crc;
}

NandChip::Page page(std::uint32_t row, const PageData &data) {
    NandChip::Page p{};
    std::copy(data.begin(), data.end(), p.begin());
    std::uint8_t *spare = p.data() + 512;
    spare[0] = static_cast<std::uint8_t>(row);
    spare[1] = static_cast<std::uint8_t>(row >> 8);
    spare[2] = static_cast<std::uint8_t>(row >> 16);
    // The order matters: the CRC covers the data and the first 12 spare bytes, so the page number
    // must be in place, and the code below covers the CRC as well.
    const std::uint16_t crc = crc16(spare, 12, crc16(data.data(), 512));
    spare[12] = static_cast<std::uint8_t>(crc);
    spare[13] = static_cast<std::uint8_t>(crc >> 8);
    const std::uint16_t code = page_code(data.data(), spare);
    spare[14] = static_cast<std::uint8_t>(code);
    spare[15] = static_cast<std::uint8_t>(code >> 8);
    return p;
}

std::optional<PageData> decode(const NandChip &chip, std::uint32_t row) {
    const NandChip::Page p = chip.page(row);
    PageData d;
    std::copy(p.begin(), p.begin() + 512, d.begin());
    if (std::all_of(p.begin(), p.end(), [](std::uint8_t b) { return b == 0xFF; }))
        return d;
    // Rebuilding the page for this row compares the data, page number, CRC, code and zero filler
    // at once, so a good page copied to another row is refused too.
    if (page(row, d) != p)
        return std::nullopt;
    return d;
}

// Counts good blocks from 0 up. With bad {1, 3}, logical 2 passes blocks 0 and 2 and returns 4.
// The search has no upper end, so `logical` must be below logical_count().
std::uint32_t physical(const std::vector<std::uint16_t> &bad, std::uint32_t logical) {
    std::uint32_t good = 0;
    for (std::uint32_t b = 0;; ++b) {
        if (std::find(bad.begin(), bad.end(), b) != bad.end())
            continue;
        if (good++ == logical)
            return b;
    }
}

void write_table(NandChip &chip, const std::vector<std::uint16_t> &bad, int count,
                 int check_error) {
    PageData t{};
    std::memcpy(t.data(), "XBLKS", 5);
    const unsigned n = count < 0 ? static_cast<unsigned>(bad.size()) : static_cast<unsigned>(count);
    t[6] = static_cast<std::uint8_t>(n);
    t[7] = static_cast<std::uint8_t>(n >> 8);
    for (std::size_t i = 0; i < bad.size() && 8 + 2 * i + 1 < 512; ++i) {
        t[8 + 2 * i] = static_cast<std::uint8_t>(bad[i]);
        t[9 + 2 * i] = static_cast<std::uint8_t>(bad[i] >> 8);
    }
    // The check byte is still 0 while summing, and then brings the sum of the header and the
    // claimed entries to 0 modulo 256. With no entries "XBLKS" sums to 388, that is 132, so the
    // byte becomes 124.
    std::uint8_t sum = 0;
    for (unsigned i = 0; i < std::min(8 + 2 * n, 512u); ++i)
        sum = static_cast<std::uint8_t>(sum + t[i]);
    t[5] = static_cast<std::uint8_t>(-sum + check_error);
    chip.set_page(1, page(1, t));
}

std::optional<std::vector<std::uint16_t>> table(const NandChip &chip) {
    const auto t = decode(chip, 1);
    if (!t || std::memcmp(t->data(), "XBLKS", 5) != 0)
        return std::nullopt;
    const unsigned n = (*t)[6] | (*t)[7] << 8;
    // 160 entries end at byte 328, inside the page. The check byte is not compared, so a table
    // written with a check_error still reads back.
    if (n > 160)
        return std::nullopt;
    std::vector<std::uint16_t> bad;
    for (unsigned i = 0; i < n; ++i)
        bad.push_back(static_cast<std::uint16_t>((*t)[8 + 2 * i] | (*t)[9 + 2 * i] << 8));
    return bad;
}

void write_record(NandChip &chip, const std::vector<std::uint16_t> &bad, std::uint32_t block,
                  std::uint8_t id, std::uint32_t blocks) {
    PageData d;
    d.fill(0xFF);
    d[0] = id;
    d[1] = 0;
    d[2] = static_cast<std::uint8_t>(blocks);
    d[3] = static_cast<std::uint8_t>(blocks >> 8);
    const std::uint32_t row = physical(bad, block) * kPagesPerBlock;
    chip.set_page(row, page(row, d));
}

void format(NandChip &chip, const std::vector<std::uint16_t> &bad,
            const std::vector<Region> &regions) {
    write_table(chip, bad);
    std::uint32_t block = 1;
    for (const Region &r : regions) {
        // Region 13 has its record in the last logical block, and region 25 has none but still
        // takes up its blocks. Regions {25, 1}, {3, 4}, {10, 8} put records at blocks 2 and 6.
        if (r.id == 13)
            write_record(chip, bad, logical_count(chip, bad) - 1, r.id, r.blocks);
        else if (r.id != 25)
            write_record(chip, bad, block, r.id, r.blocks);
        block += r.blocks;
    }
}

std::vector<Region> regions(const NandChip &chip) {
    const auto bad = table(chip).value_or(std::vector<std::uint16_t>{});
    std::vector<Region> out{{25, 1}};
    std::uint32_t block = 2;
    for (std::uint8_t id : {3, 10, 15}) {
        const auto r = record(chip, bad, block);
        // An absent region does not move `block`, so the next id is looked for at the same place.
        if (!r || r->id != id)
            continue;
        out.push_back(*r);
        block += r->blocks;
    }
    if (const auto r = record(chip, bad, logical_count(chip, bad) - 1); r && r->id == 13)
        out.push_back(*r);
    return out;
}

std::vector<std::uint8_t> region_bytes(const NandChip &chip, std::uint8_t id, std::uint32_t offset,
                                       std::uint32_t n) {
    const auto bad = table(chip).value_or(std::vector<std::uint16_t>{});
    std::uint64_t at = 0;
    if (id == 13) {
        const std::uint64_t o = std::uint64_t{offset} + 512;
        at = (std::uint64_t{logical_count(chip, bad)} - 1 - o / kBlockBytes) * kBlockBytes +
             o % kBlockBytes;
    } else {
        std::uint32_t block = 1;
        for (const Region &r : regions(chip)) {
            if (r.id == id)
                break;
            block += r.blocks;
        }
        // Outside region 25 the first page holds the record, so bytes start one page later: offset
        // 0 of a region at block 2 is 33280, logical page 65, which is page 1 of that block.
        at = std::uint64_t{block} * kBlockBytes + (id == 25 ? 0 : 512) + offset;
    }
    std::vector<std::uint8_t> out;
    while (out.size() < n) {
        const auto lpage = static_cast<std::uint32_t>(at / 512);
        // Translated anew for each page, so that a read running into the next logical block steps
        // over bad ones.
        const std::uint32_t row =
            physical(bad, lpage / kPagesPerBlock) * kPagesPerBlock + lpage % kPagesPerBlock;
        const auto d = decode(chip, row);
        if (!d)
            return {};
        const auto col = static_cast<std::uint32_t>(at % 512);
        const std::size_t take = std::min<std::size_t>(n - out.size(), 512 - col);
        out.insert(out.end(), d->begin() + col, d->begin() + col + take);
        at += take;
    }
    return out;
}

} // namespace tessel::test::nand
