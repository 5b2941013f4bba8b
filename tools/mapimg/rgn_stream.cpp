#include "mapimg/rgn_stream.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace tessel::mapimg {

namespace {

constexpr unsigned kBaseWidth[16] = {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 21, 23};

struct StreamBitWriter {
    Bytes bytes;
    std::uint64_t bits = 0;
    // The low `n` bits of `v`, lowest first, as many at once as the current byte has room for.
    void put(std::uint32_t v, unsigned n) {
        while (n > 0) {
            const auto at = static_cast<unsigned>(bits % 8);
            if (at == 0)
                bytes.push_back(0);
            const unsigned take = std::min(n, 8 - at);
            const std::uint32_t part = v & ((1u << take) - 1);
            bytes.back() = static_cast<std::uint8_t>(bytes.back() | part << at);
            v >>= take;
            n -= take;
            bits += take;
        }
    }
};

std::uint64_t magnitude(std::int64_t d) {
    return static_cast<std::uint64_t>(d < 0 ? -d : d);
}

// Escapes a per-delta-sign value of width w needs: each adds 2^(w-1) - 1 to the magnitude, and the
// final value must carry the sign (so a negative delta never ends on 0).
std::uint64_t escapes(std::int64_t d, unsigned w) {
    const std::uint64_t m = magnitude(d);
    const std::uint64_t step = (std::uint64_t(1) << (w - 1)) - 1;
    return m == 0 ? 0 : (m - 1) / step;
}

// Bits that the deltas of one coordinate cost at a width index, with the mode it gets there.
struct Cost {
    std::uint64_t bits;
    CoordChoice choice;
};

// What the cost at every width index needs to know of the deltas as a whole.
struct Spread {
    bool any_pos = false, any_neg = false;
    std::uint64_t max_mag = 0;
};

Spread spread_of(const std::vector<std::int64_t> &deltas) {
    Spread s;
    for (auto d : deltas) {
        s.any_pos |= d > 0;
        s.any_neg |= d < 0;
        s.max_mag = std::max(s.max_mag, magnitude(d));
    }
    return s;
}

Cost cost_at(const std::vector<std::int64_t> &deltas, const Spread &s, unsigned index) {
    const unsigned base = kBaseWidth[index];
    Cost c{};
    c.choice.index = index;
    if (!(s.any_pos && s.any_neg) && s.max_mag < (std::uint64_t(1) << base)) {
        c.choice.same_sign = true;
        c.choice.negative = s.any_neg;
        c.bits = 2 + deltas.size() * base;
        return c;
    }
    const unsigned w = base + 1;
    c.bits = 1;
    // No delta needs an escape when the largest needs none.
    if (escapes(static_cast<std::int64_t>(s.max_mag), w) == 0) {
        c.bits += std::uint64_t(w) * deltas.size();
        return c;
    }
    for (auto d : deltas) {
        const std::uint64_t k = escapes(d, w);
        c.bits += w * (1 + k);
        c.choice.escapes += static_cast<unsigned>(k);
    }
    return c;
}

Cost cheapest(const std::vector<std::int64_t> &deltas, unsigned from) {
    const Spread s = spread_of(deltas);
    Cost best{std::numeric_limits<std::uint64_t>::max(), {}};
    for (unsigned i = from; i < 16; ++i) {
        const Cost c = cost_at(deltas, s, i);
        if (c.bits < best.bits)
            best = c;
    }
    return best;
}

unsigned width_of(const CoordChoice &c) {
    return kBaseWidth[c.index] + (c.same_sign ? 0 : 1);
}

void put_delta(StreamBitWriter &w, const CoordChoice &c, std::int64_t d) {
    const unsigned width = width_of(c);
    if (c.same_sign) {
        w.put(static_cast<std::uint32_t>(magnitude(d)), width);
        return;
    }
    const std::uint32_t mask = width == 32 ? 0xFFFFFFFFu : (1u << width) - 1;
    const std::uint32_t escape = 1u << (width - 1);
    const std::uint64_t k = escapes(d, width);
    for (std::uint64_t i = 0; i < k; ++i)
        w.put(escape, width);
    const std::int64_t rest = static_cast<std::int64_t>(k * (escape - 1));
    const std::int64_t v = d < 0 ? d + rest : d - rest;
    w.put(static_cast<std::uint32_t>(v) & mask, width);
}

void put_desc(StreamBitWriter &w, const CoordChoice &c) {
    w.put(c.same_sign ? 1 : 0, 1);
    if (c.same_sign)
        w.put(c.negative ? 1 : 0, 1);
}

} // namespace

unsigned stream_base_width(unsigned index) {
    return kBaseWidth[index & 15];
}

EncodedStream encode_stream(const std::vector<StreamPoint> &points, const StreamFormat &fmt) {
    if (points.empty())
        throw StreamError("a stream needs a first point");
    if (fmt.level_bits < 1 || fmt.level_bits > 32)
        throw StreamError("level bits out of range");
    if (fmt.extra_width > 8 || (fmt.extra_optional && !fmt.extended) ||
        (!fmt.extended && fmt.extra_width > 1))
        throw StreamError("extra bits of this width need an extended stream");
    const unsigned shift = 32 - fmt.level_bits;
    std::vector<std::int64_t> dlon, dlat;
    for (std::size_t i = 1; i < points.size(); ++i) {
        // The shorter way round, so that a line may cross longitude 180.
        const auto lon = static_cast<std::int32_t>(static_cast<std::uint32_t>(points[i].lon) -
                                                   static_cast<std::uint32_t>(points[i - 1].lon));
        const std::int64_t lat = std::int64_t(points[i].lat) - points[i - 1].lat;
        const std::int64_t unit = std::int64_t(1) << shift;
        if (lon % unit != 0 || lat % unit != 0)
            throw StreamError("a point lies off its level's grid");
        dlon.push_back(lon / unit);
        dlat.push_back(lat / unit);
    }

    EncodedStream out;
    Cost lon = cheapest(dlon, 0), lat = cheapest(dlat, 0);
    const unsigned extra_bits =
        fmt.extra_width ? (fmt.extra_optional ? 1 : fmt.extra_width) : 0; // least per point
    auto total_bits = [&] {
        std::uint64_t bits = 8 + lon.bits + lat.bits + (fmt.extended ? 1 : 0);
        if (fmt.extra_width) {
            bits += fmt.extended ? 4 : 0;
            for (const auto &p : points)
                bits += (fmt.extra_optional ? 1 : 0) +
                        (!fmt.extra_optional || p.extra_present ? fmt.extra_width : 0);
        }
        return bits;
    };
    // Zero padding that could hold one more point would be read as a repeat of the last point:
    // widen the narrower coordinate until it cannot.
    for (;;) {
        const std::uint64_t bits = total_bits();
        const std::uint64_t pad = (8 - bits % 8) % 8;
        if (pad < width_of(lon.choice) + width_of(lat.choice) + extra_bits)
            break;
        if (width_of(lon.choice) <= width_of(lat.choice) && lon.choice.index < 15)
            lon = cheapest(dlon, lon.choice.index + 1);
        else
            lat = cheapest(dlat, lat.choice.index + 1);
    }

    StreamBitWriter w;
    w.put(lon.choice.index | lat.choice.index << 4, 8);
    put_desc(w, lon.choice);
    put_desc(w, lat.choice);
    auto put_extra = [&](const StreamPoint &p) {
        if (fmt.extra_optional) {
            w.put(p.extra_present ? 1 : 0, 1);
            if (!p.extra_present)
                return;
        }
        w.put(p.extra, fmt.extra_width);
    };
    if (fmt.extended) {
        w.put(fmt.extra_width ? 1 : 0, 1);
        if (fmt.extra_width)
            w.put((fmt.extra_optional ? 1u : 0u) | (fmt.extra_width - 1) << 1, 4);
    }
    if (fmt.extra_width)
        put_extra(points[0]);
    for (std::size_t i = 0; i < dlon.size(); ++i) {
        put_delta(w, lon.choice, dlon[i]);
        put_delta(w, lat.choice, dlat[i]);
        if (fmt.extra_width)
            put_extra(points[i + 1]);
    }
    out.bytes = std::move(w.bytes);
    out.lon = lon.choice;
    out.lat = lat.choice;
    return out;
}

} // namespace tessel::mapimg
