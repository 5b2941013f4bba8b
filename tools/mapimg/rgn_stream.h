// Coordinate streams of polylines and polygons, written the way a map compiler writes them: per
// object and per coordinate the cheapest width and sign mode (one sign for all deltas, or a sign
// per delta with escapes for the rare long jump), the extra-bits header of extended objects, and
// widths raised where the padding of the last byte could otherwise be read as one more point.
#pragma once

#include "mapimg/mapimg.h"

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace tessel::mapimg {

// A point in semicircles; it must lie on the grid of its level (a multiple of 2^(32 - bits) away
// from the first point).
struct StreamPoint {
    std::int32_t lat = 0, lon = 0;
    std::uint32_t extra = 0;   // with extra bits: the point's extra value
    bool extra_present = true; // with optional extra values: whether this point has one
};

struct StreamFormat {
    unsigned level_bits = 24;
    bool extended = false;    // extended objects carry the extra-bits header
    unsigned extra_width = 0; // 0 none; 1-8 (plain polylines: 1, without the header)
    bool extra_optional = false;
};

// How one coordinate was written.
struct CoordChoice {
    unsigned index = 0; // into the base-width table
    bool same_sign = false;
    bool negative = false;
    unsigned escapes = 0; // escape values written
};

struct EncodedStream {
    Bytes bytes; // the width byte and the bits; a plain record stores bytes.size() - 1
    CoordChoice lon, lat;
};

struct StreamError : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

// Encodes the points after the first. Throws StreamError for a point off its level's grid.
EncodedStream encode_stream(const std::vector<StreamPoint> &points, const StreamFormat &fmt);

// The base widths a width index stands for.
unsigned stream_base_width(unsigned index);

} // namespace tessel::mapimg
