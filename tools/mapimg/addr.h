// The address block of a road record (NET), written from the format: the postal-code and city
// reference runs of both sides of each address segment, the city blocks and the extension part
// behind the routing byte, the label-mask stream, the road link, and the two forms of the
// house-number bit stream (main: one record per segment; extension: sub-ranges with number
// forms and label masks).
//
// Each stream has a low-level writer that puts down exactly the records it is given (so that a
// test can write every form a reader accepts) and an encoder that chooses the records for plain
// per-segment values. Values a field cannot hold throw std::invalid_argument.
#pragma once

#include "mapimg/mapimg.h"
#include "mapimg/net.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace tessel::mapimg {

// Bytes of a reference into an LBL section of `count` records: 1 below 256, 2 below 65536, else 3.
unsigned addr_ref_width(std::uint32_t count);

// ---- Reference runs (postal codes, cities, city blocks) ----

// One run: a run byte (a second one for runs beyond 32 or a code 7 in the second byte), then the
// values its code reads. Codes: 0 both sides, 1 side 0, 2 side 1, 3 side 0 then side 1 (two
// values), 4 both none, 5 side 0 none, 6 side 1 none, 7 no change.
struct IdRun {
    unsigned run = 1;                  // segments, 1 to 1024
    std::uint8_t code = 0;             // of the last run byte
    std::vector<std::uint32_t> values; // 1 for codes 0-2, 2 for code 3, none else
    bool long_form = false;            // two run bytes even for a run of at most 32
};
Bytes id_run_stream(const std::vector<IdRun> &runs, unsigned width);

// The values of both sides of each segment, 0 for none.
using SidePair = std::array<std::uint32_t, 2>;
// Runs that give those values, segment by segment.
std::vector<IdRun> id_runs_for(const std::vector<SidePair> &segments);

// ---- Label masks ----

// A run byte {run 1-64, n} and n bytes of a new value (n = 0: the value shifts right by the
// number of labels, so one value packs successive masks).
struct MaskRun {
    unsigned run = 1;
    unsigned bytes = 1; // 0 to 3
    std::uint32_t value = 0;
};
Bytes mask_stream(const std::vector<MaskRun> &runs);
// Runs giving each segment's mask (bit i: the road's label i); masks are packed into values.
std::vector<MaskRun> mask_runs_for(const std::vector<std::uint8_t> &masks, unsigned labels);

// ---- House-number bit streams ----

// Bits appended least significant first.
class BitWriter {
public:
    void put(std::uint32_t value, unsigned bits);
    void put_signed(std::int32_t value, unsigned bits);
    Bytes bytes() const { return bytes_; }
    std::size_t size() const { return count_; }

private:
    Bytes bytes_;
    std::size_t count_ = 0;
};

enum class NumForm { Main, Extension };

// A value width: `bits` as the header or width record stores it and its sign mode (0 plain,
// 1 negated, 2 two's complement of bits + 1 bits).
struct NumWidth {
    unsigned bits = 5;
    unsigned sign = 0;
};

struct NumHeader {
    NumWidth start, length;
    std::uint32_t initial = 0;
    unsigned initial_bits = 0; // 0: as few as hold it (main: at least 5)
    bool long_initial = false; // the low bits in the header, the rest by the map's width N
};

// One record of a stream. Range records end a decode; in the extension form each is followed by
// the bit `end` (the last record of the segment).
struct NumRecord {
    enum class Kind { Parity, Width, Skip, Range1, Range2 } kind = Kind::Range1;
    // Parity (with the extension form's form record: the forms and mask that are given).
    std::uint8_t parity0 = 0, parity1 = 0;
    std::optional<std::uint8_t> form0, form1, mask;
    // Width: the start width, or the length width with `length`.
    bool length = false;
    NumWidth width;
    // Skip: 1 to 1024 segments; `long_skip` writes the wide count even below 33.
    unsigned count = 1;
    bool long_skip = false;
    // Range1: c bit 1 (no start delta), c bit 2 (the previous length).
    // Range2: c is the six bits of the extended record (bit 0 set), r the two flag bits.
    unsigned c = 1, r = 0;
    std::int32_t s0 = 0, d0 = 0, s1 = 0, d1 = 0;
    bool end = true;
};

// Writes the header and the records as given. `width_n` is the map's house-number width N (the
// long initial number's bit count). Values that do not fit their width throw.
Bytes num_stream(NumForm form, const NumHeader &header, const std::vector<NumRecord> &records,
                 unsigned width_n = 5, unsigned labels = 1);

// The numbers of one side on one segment or sub-range; parity 0: no numbers. `first` and `last`
// are the range as a reader reports it (a descending range keeps first above last).
struct NumSide {
    std::int32_t first = 0, last = 0;
    std::uint8_t parity = 0; // 1 even, 2 odd, 3 both
    std::uint8_t form = 0;   // extension form only
};
struct NumRange {
    std::array<NumSide, 2> side;
    std::uint8_t mask = 15; // extension form only: the labels the sub-range holds
};
// The main stream: one range (or none, both parities 0) per segment.
Bytes num_stream_for(const std::vector<NumRange> &segments, unsigned width_n = 5);
// The extension stream: the sub-ranges of each segment (none: the segment has no numbers).
Bytes num_ext_stream_for(const std::vector<std::vector<NumRange>> &segments, unsigned labels,
                         unsigned width_n = 5);

// ---- The block ----

struct AddrRefs {
    unsigned coding = 3;     // 0 run stream (u8 length), 1 run stream (u16 length), 2 one index,
                             // 3 none
    Bytes stream;            // codings 0 and 1
    std::uint32_t index = 0; // coding 2: for both sides of every segment
};
// References for per-segment values: coding 3 when there are none, 2 when one value holds
// everywhere, else a run stream with the shorter length that holds it.
AddrRefs addr_refs_for(const std::vector<SidePair> &segments, unsigned width);

struct CityBlock {
    enum class Kind { Tagged, Direct, Short, Long } kind = Kind::Short;
    std::uint8_t tag = 0;    // untagged blocks: bits 0-1 of the flag byte
    std::uint32_t index = 1; // Direct: the one city of the block
    Bytes stream;            // the run streams (tagged values are index << 2 | tag)
};

struct AddrBlock {
    // Part A (the road has addresses).
    unsigned nodes = 2; // 1 to 1024
    AddrRefs zips, cities;
    unsigned number_coding = 0; // 0 u8 length, 1 u16 length, 2 and 3 none
    Bytes numbers;
    unsigned zip_width = 1, city_width = 1; // reference widths of the two runs and codings 2
    // Behind the routing byte (needs routing data).
    std::vector<CityBlock> blocks;     // 0 to 3
    std::uint32_t city_count = 1;      // LBL city count: the widths of the city blocks
    std::optional<Bytes> extension;    // the extension number stream
    bool extension_wide = false;       // u16 length
    unsigned extension_padding = 0;    // bytes the extension part's length covers beyond it
    std::uint8_t default_mask = 15;    // 0: a label-mask stream follows
    Bytes masks;                       // the label-mask stream
    std::optional<std::uint32_t> link; // NET offset of a road carrying further labels
};

// Puts the block into the road: its address bytes, the city blocks and extension part behind
// the routing byte, the label-mask part and road link after them, and the address byte's
// default mask and link bit.
void addr_apply(NetRoad &road, const AddrBlock &block);

} // namespace tessel::mapimg
