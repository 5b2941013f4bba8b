/*
 * Builds the bytes of RIFF WAVE files in memory. The format and sample builders each return a
 * chunk, and riff lays chunks out in the order given, so a missing, repeated or misplaced chunk is
 * just a different vector. Numbers go out low byte first, whatever the host's byte order.
 */
#include "support/wave/wave.h"

namespace tessel::test::wave {

namespace {

void put16(std::string &s, std::uint32_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string &s, std::uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

} // namespace

Format pcm8(std::uint32_t rate) {
    return Format{1, 1, rate, rate, 1, 8};
}

Chunk fmt(const Format &f, std::optional<std::string_view> extra) {
    std::string b;
    put16(b, f.tag);
    put16(b, f.channels);
    put32(b, f.rate);
    put32(b, f.byte_rate);
    put16(b, f.block_align);
    put16(b, f.bits);
    if (extra) {
        put16(b, static_cast<std::uint32_t>(extra->size()));
        b += *extra;
    }
    return Chunk{"fmt ", b};
}

Chunk data(std::string_view samples) {
    return Chunk{"data", std::string(samples)};
}

std::string riff(const std::vector<Chunk> &chunks) {
    std::string body = "WAVE";
    for (const Chunk &c : chunks) {
        body += c.id.substr(0, 4);
        // A declared size changes only the number written: with 100 declared over a 4-byte body,
        // the 4 bytes still follow and the header claims 96 too many.
        put32(body, c.declared.value_or(static_cast<std::uint32_t>(c.body.size())));
        body += c.body;
        if (c.pad && (c.body.size() & 1))
            body += '\0';
    }
    std::string out = "RIFF";
    put32(out, static_cast<std::uint32_t>(body.size()));
    return out + body;
}

std::string clip(const Format &f, std::string_view s) {
    return riff({fmt(f), data(s)});
}

std::string samples(std::size_t n, std::uint8_t value) {
    return std::string(n, static_cast<char>(value));
}

} // namespace tessel::test::wave
