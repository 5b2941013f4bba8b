// Attribute blocks of extended objects (the RGN extended records' optional block), written from
// the format: a header byte whose bits 5-7 give the payload's length (0-3 none, 4-6 one to three
// bytes, 7 a length-coded integer), then the payload. One writer per attribute kind.
#pragma once

#include "mapimg/mapimg.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace tessel::mapimg {

// A block from the header's low bits and a payload; the length form follows from the payload
// (low must fit 5 bits when a payload follows; without one it may use bits 5-6). `extended`
// writes the length-coded form whatever the length.
Bytes attr_block(std::uint8_t low, const Bytes &payload, bool extended = false);

// Kinds 2 and 3: a depth or height in a unit (0 feet, 1 tenths of a foot, 2 metres, 3 decimetres,
// 4 fathoms), in the shortest form that holds it; two values make the two-value form.
Bytes attr_value(unsigned unit, std::int32_t value);
Bytes attr_values(unsigned unit, std::uint32_t first, std::uint32_t second);
// Kind 4: three codes (4, 3 and 2 bits); kind 5: one code (4 bits).
Bytes attr_codes(unsigned first, unsigned second, std::optional<unsigned> third = {});
Bytes attr_code(unsigned code);
// Kind 6: a 10-bit code, a unit (2 bits) and the optional values A and B.
Bytes attr_kind6(unsigned code, unsigned unit, std::optional<std::uint16_t> a,
                 std::optional<std::uint16_t> b, bool extended = false);
// Kind 9: codes and a value (long form when the value is set).
Bytes attr_kind9(unsigned code, unsigned code2, unsigned code3, std::optional<std::uint32_t> value);
// Kinds 10, 11 and 12: a number in the shortest form of the kind.
Bytes attr_number(unsigned kind, std::uint32_t number);

struct LightSector {
    std::uint16_t bearing = 0; // tenths of a degree
    std::uint8_t colour = 0;   // 0-7
    std::uint8_t range = 0;    // written when the colour is not 0
};

// Kind 7, a light.
struct Light {
    bool flag = false;
    std::uint8_t code = 0, code2 = 0, code3 = 0;
    std::uint32_t value1 = 0, value2 = 0; // written in as few bytes as they need
    std::optional<std::uint16_t> value3;  // 9 bits in one byte, or two bytes
    bool value3_wide = false;             // the two-byte form
    std::optional<std::uint32_t> label[3];
    std::optional<std::uint16_t> value4;
    std::optional<std::uint8_t> code4;
    std::uint8_t code5 = 0, code6 = 0; // without sectors (code 6 from 31 on takes a second byte)
    std::vector<LightSector> sectors;  // the sector list (the last one marked)
    bool rhythm_byte = false;          // the rhythm count byte (with or without a list)
    std::vector<std::uint8_t> rhythm_first, rhythm_second; // values; written one byte each
    std::vector<std::uint8_t> colours;                     // the colour list (4 bits each)
    bool colour_byte = false;                              // the byte before the colour list
    Bytes build() const;
};

// Kind 8, a beacon, in its long form.
struct Beacon {
    bool flag = false;
    std::uint8_t code = 0;
    std::uint8_t code2 = 0; // 4 bits at w 10-13
    std::optional<std::uint32_t> label[3];
    std::uint8_t code3 = 0;
    std::optional<std::uint16_t> value;
    std::vector<std::uint8_t> rhythm_first, rhythm_second;
    bool rhythm_byte = false;
    Bytes build() const;
};
// Kind 8 in its short form: a code of 6 bits.
Bytes attr_beacon_code(unsigned code, bool flag);

} // namespace tessel::mapimg
