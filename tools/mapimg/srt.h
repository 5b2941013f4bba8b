// The SRT subfile (sort tables) written from the format: the header, the descriptor index, and
// for each sort descriptor its character table, expansion table and contraction table.
//
// A sort order is given as weights: for each byte value of the code page its weight sets (one
// weight per level; several sets make an expansion), and contractions of two or more characters
// with sets of their own.
#pragma once

#include "mapimg/mapimg.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tessel::mapimg {

using WeightSet = std::array<std::uint16_t, 8>; // one weight per level

struct SortChar {
    std::uint8_t flags = 0; // bit 0 letter, bit 1 digit (the contraction bits are set by build)
    std::vector<WeightSet> sets; // empty: all weights 0 (ignored at every level)
};

struct SortContraction {
    std::string chars; // 2 to 9 bytes
    std::vector<WeightSet> sets;
};

struct SortOrder {
    std::uint16_t sort_id = 1, second_id = 0;
    std::uint16_t codepage = 1252;
    unsigned levels = 3;               // 1-8
    bool wide_primary = true;          // 16-bit primary weights
    bool byte_levels = true;           // 8-bit weights on the other levels (else 4-bit)
    std::uint8_t backward = 0;         // bit L: level L is compared from the end
    std::uint8_t dbcs = 0;             // bits 10-12 of the flags (double-byte text)
    std::array<SortChar, 256> chars{}; // by byte value; 0 unused
    std::vector<SortContraction> contractions;
    // Record sizes: 0 for the smallest that holds what they must.
    std::uint32_t char_rec = 0, exp_rec = 0;
    std::uint32_t chars_written = 255; // character records in the table
};

struct Srt {
    std::uint16_t header_len = 29;
    std::uint16_t version = 1;
    std::uint16_t index_rec = 16;
    std::vector<SortOrder> orders;
    Bytes build() const;
};

// The built-in order of the program for maps without a sort table, as a sort order (two levels,
// 8-bit primaries, 4-bit secondaries): for comparing it with a table that says the same.
SortOrder builtin_like_order();

} // namespace tessel::mapimg
