// The frames of the binary packet link, as the simulated receivers and peers write and read them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tessel::test {

// A frame of the binary packet link with its byte doubling, written from the frame format:
// DLE, id, size, data, checksum, DLE, ETX, every 0x10 among id, size, data and checksum twice.
std::string packet_frame(std::uint8_t id, std::string_view data);

struct PacketFrame {
    std::uint8_t id;
    std::string data;
};
// One frame at the start of `in` with its doubling undone: its length, 0 when more bytes are
// needed, -1 when the first byte starts no frame. A strict reading (a receiver's) also refuses a
// frame whose checksum is wrong or whose DLE is not doubled; a lenient one (a recorder of what
// the program wrote) keeps it.
long split_packet_frame(const std::string &in, PacketFrame *out, bool strict);
// Takes every frame from the start of `pending` in turn, dropping bytes that start none, and hands
// each to `take`; what stays is the start of a frame still coming.
void take_packet_frames(std::string &pending, bool strict,
                        const std::function<void(PacketFrame &&)> &take);

} // namespace tessel::test
