// The page format: page number, CRC-16 and correction code in the spare area of every page.
//
// The correction code of a page is built from t[x] for each byte x (its bit parity in bit 0, the
// exclusive-or of the positions of its set bits in bits 1-3) and the indexes of the bytes of odd
// parity (spare bytes from 1536, data bytes from 3072): bits 1-3 locate a single flipped bit in
// its byte, bits 4-15 the byte. Bit 0 is the page's parity bit: it makes the bit parity of the
// whole page (data and all 16 spare bytes) even, so that every single flipped bit, wherever it
// lies, shows as odd parity and as a syndrome of odd parity.

#include "HWM/hwm.h"
#include "MDD/mdd.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

constexpr std::uint32_t kData = 512, kSpare = 16, kCodeBytes = 14;
constexpr std::uint32_t kSpareIndex = 1536, kDataIndex = 3072;

int parity(std::uint32_t v) {
    return std::popcount(v) & 1;
}

std::uint32_t t_of(std::uint8_t b) {
    std::uint32_t pos = 0;
    for (std::uint32_t i = 0; i < 8; ++i)
        if (b & (1u << i))
            pos ^= i;
    return static_cast<std::uint32_t>(parity(b)) | pos << 1;
}

std::uint16_t page_code(const std::uint8_t *data, const std::uint8_t *spare) {
    std::uint32_t acc = 0;
    for (std::uint32_t i = 0; i < kCodeBytes; ++i) {
        acc ^= t_of(spare[i]) << 28;
        if (parity(spare[i]))
            acc ^= i + kSpareIndex;
    }
    for (std::uint32_t i = 0; i < kData; ++i) {
        acc ^= t_of(data[i]) << 28;
        if (parity(data[i]))
            acc ^= i + kDataIndex;
    }
    auto code = static_cast<std::uint16_t>((acc >> 28) | (acc & 0xFFF) << 4);
    const int whole = static_cast<int>(acc >> 28) & 1; // parity of data and spare bytes 0-13
    code =
        static_cast<std::uint16_t>((code & ~1u) | static_cast<unsigned>(whole ^ parity(code >> 1)));
    return code;
}

bool all_ff(const std::uint8_t *p, std::uint32_t n) {
    return std::all_of(p, p + n, [](std::uint8_t b) { return b == 0xFF; });
}

} // namespace

std::uint16_t hwm_crc16(const std::uint8_t *bytes, std::uint32_t n, std::uint16_t crc) {
    for (std::uint32_t i = 0; i < n; ++i) {
        crc ^= bytes[i];
        for (int k = 0; k < 8; ++k)
            crc = static_cast<std::uint16_t>((crc & 1) ? (crc >> 1) ^ 0x8408 : crc >> 1);
    }
    return crc;
}

void hwm_page_spare(std::uint32_t row, const std::uint8_t data[512], std::uint8_t spare[16]) {
    std::memset(spare, 0, kSpare);
    spare[0] = static_cast<std::uint8_t>(row);
    spare[1] = static_cast<std::uint8_t>(row >> 8);
    spare[2] = static_cast<std::uint8_t>(row >> 16);
    const std::uint16_t crc = hwm_crc16(spare, 12, hwm_crc16(data, kData));
    spare[12] = static_cast<std::uint8_t>(crc);
    spare[13] = static_cast<std::uint8_t>(crc >> 8);
    const std::uint16_t code = page_code(data, spare);
    spare[14] = static_cast<std::uint8_t>(code);
    spare[15] = static_cast<std::uint8_t>(code >> 8);
}

int hwm_page_check(std::uint32_t row, const std::uint8_t raw[528], std::uint8_t out[512]) {
    std::uint8_t page[kData + kSpare];
    std::memcpy(page, raw, sizeof page);
    std::uint8_t *spare = page + kData;
    if (all_ff(page, sizeof page)) {
        std::memset(out, 0xFF, kData);
        return 0;
    }
    int odd = 0;
    for (std::uint8_t b : page)
        odd ^= parity(b);
    if (odd) {
        const std::uint16_t stored = static_cast<std::uint16_t>(spare[14] | spare[15] << 8);
        const std::uint16_t syndrome = page_code(page, spare) ^ stored;
        if (syndrome == 0 || parity(syndrome) == 0) {
            std::memset(out, 0, kData);
            return kHwmNoDevice;
        }
        const std::uint32_t index = syndrome >> 4;
        const auto bit = static_cast<std::uint8_t>(1u << ((syndrome >> 1) & 7));
        if (index >= kDataIndex && index < kDataIndex + kData)
            page[index - kDataIndex] ^= bit;
        else if (index >= kSpareIndex && index < kSpareIndex + kCodeBytes)
            spare[index - kSpareIndex] ^= bit;
        // any other index: the flipped bit was in the code itself
    }
    const std::uint32_t number =
        std::uint32_t{spare[0]} | std::uint32_t{spare[1]} << 8 | std::uint32_t{spare[2]} << 16;
    if (number != row) {
        print_message("Wrong page was read: buf_pg_nmbr = 0x%X, pg_nmbr = 0x%X",
                      static_cast<unsigned>(number), static_cast<unsigned>(row));
        std::memset(out, 0, kData);
        return kHwmNoDevice;
    }
    const std::uint16_t crc = hwm_crc16(spare, 12, hwm_crc16(page, kData));
    if (crc != static_cast<std::uint16_t>(spare[12] | spare[13] << 8)) {
        print_message("Page 0x%X failed its CRC check", static_cast<unsigned>(row));
        std::memset(out, 0, kData);
        return kHwmNoDevice;
    }
    std::memcpy(out, page, kData);
    return 0;
}
