// Canonical prefix codes for compressed text pieces, written from the format: code lengths from
// symbol counts (limited to a maximum length), canonical codes, the code table with its groups of
// equal code length, an optional lookup table on the first L bits and the symbol table in whole
// bytes or bit-packed; and the encoder of symbol streams (most significant bit first).
#pragma once

#include "mapimg/mapimg.h"

#include <cstdint>
#include <map>
#include <vector>

namespace tessel::mapimg {

class PrefixCode {
public:
    struct Options {
        unsigned symbol_bits = 8; // S
        unsigned lookup_bits = 0; // L (0: no lookup table)
        bool packed = false;      // symbols bit-packed
        unsigned max_length = 16; // longest code allowed
    };
    // From symbol counts (every symbol with a count above 0 gets a code).
    static PrefixCode from_counts(const std::map<std::uint32_t, std::uint64_t> &counts,
                                  const Options &options);
    // From explicit code lengths.
    static PrefixCode from_lengths(const std::map<std::uint32_t, unsigned> &lengths,
                                   const Options &options);

    // The table as the code-table section holds it: its length-coded size, then the table.
    Bytes table() const;
    // The symbols' codes, most significant bit first, the last byte padded with zero bits.
    Bytes encode(const std::vector<std::uint32_t> &symbols) const;
    // Bytes as symbols of 8 bits.
    Bytes encode_bytes(const Bytes &text) const;

    unsigned max_length() const { return max_len_; }
    std::size_t groups() const;

private:
    Options opt_;
    unsigned max_len_ = 0;
    std::vector<std::uint32_t> order_;                                 // symbols in canonical order
    std::map<std::uint32_t, std::pair<std::uint32_t, unsigned>> code_; // symbol -> (code, length)
    void assign(const std::map<std::uint32_t, unsigned> &lengths);
};

// The code-table section of RGN: the tables one after another.
Bytes code_table_section(const std::vector<Bytes> &tables);

} // namespace tessel::mapimg
