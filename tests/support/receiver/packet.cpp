/*
 * Encodes and decodes packet frames on plain byte strings. The writer doubles bytes as it appends
 * them, and the splitter undoes that while reading at most one frame from the front of a string it
 * leaves unchanged. The take loop owns the progress: it erases what the splitter consumed, or a
 * single byte where no frame starts, until more input is needed.
 */
#include "support/receiver/packet.h"

#include <utility>

namespace tessel::test {

namespace {

constexpr std::uint8_t kDle = 0x10;
constexpr std::uint8_t kEtx = 0x03;

void put(std::string &out, std::uint8_t b) {
    out += static_cast<char>(b);
    if (b == kDle)
        out += static_cast<char>(b);
}

} // namespace

std::string packet_frame(std::uint8_t id, std::string_view data) {
    std::string out(1, static_cast<char>(kDle));
    put(out, id);
    // The size travels as one byte, so data may hold at most 255 bytes.
    put(out, static_cast<std::uint8_t>(data.size()));
    unsigned sum = id + static_cast<unsigned>(data.size());
    for (char c : data) {
        put(out, static_cast<std::uint8_t>(c));
        sum += static_cast<std::uint8_t>(c);
    }
    // Brings id, size, data and checksum to 0 modulo 256: id 0x0A with data 01 00 sums to 0x0D, so
    // 0xF3 is sent.
    put(out, static_cast<std::uint8_t>(-sum & 0xFF));
    out += static_cast<char>(kDle);
    out += static_cast<char>(kEtx);
    return out;
}

long split_packet_frame(const std::string &in, PacketFrame *out, bool strict) {
    auto at = [&](std::size_t i) { return static_cast<std::uint8_t>(in[i]); };
    if (in.empty())
        return 0;
    if (at(0) != kDle)
        return -1;
    std::size_t i = 1;
    // A byte of the frame, undoubled: 1, 0 when more bytes are needed, -1 when a strict reading
    // finds a DLE that is not doubled.
    auto next = [&](std::uint8_t *b) {
        if (i >= in.size())
            return 0;
        *b = at(i++);
        if (*b != kDle)
            return 1;
        if (i >= in.size())
            return 0;
        // A lenient reading swallows whatever follows the DLE and still yields 0x10.
        return at(i++) == kDle || !strict ? 1 : -1;
    };
    std::uint8_t id = 0, size = 0, b = 0;
    int r;
    if ((r = next(&id)) <= 0 || (r = next(&size)) <= 0)
        return r;
    unsigned sum = id + size;
    std::string data;
    for (int k = 0; k < size; ++k) {
        if ((r = next(&b)) <= 0)
            return r;
        data += static_cast<char>(b);
        sum += b;
    }
    if ((r = next(&b)) <= 0)
        return r;
    // The closing DLE is not doubled, so the trailer is read directly and not through next.
    if (i + 2 > in.size())
        return 0;
    if (at(i) != kDle || at(i + 1) != kEtx || (strict && ((sum + b) & 0xFF) != 0))
        return -1;
    *out = {id, std::move(data)};
    // Counts raw bytes, doubles included: id 0x10 without data gives 7.
    return static_cast<long>(i + 2);
}

void take_packet_frames(std::string &pending, bool strict,
                        const std::function<void(PacketFrame &&)> &take) {
    for (;;) {
        PacketFrame f;
        const long used = split_packet_frame(pending, &f, strict);
        if (used == 0)
            break;
        if (used < 0) {
            // Only one byte goes, because a real frame may begin inside the refused bytes.
            pending.erase(0, 1);
            continue;
        }
        pending.erase(0, static_cast<std::size_t>(used));
        take(std::move(f));
    }
}

} // namespace tessel::test
