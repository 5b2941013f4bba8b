// The receiver's binary packet link: DLE-framed packets with byte doubling and a checksum, sent
// and received through the serial operations of a receiver interface, with acknowledgements,
// commands and the identification exchange.
//
// A frame on the wire: DLE, id, size n, n data bytes, checksum, DLE, ETX, where the checksum makes
// id + n + data + checksum 0 modulo 256 and every 0x10 among id, size, data and checksum is sent
// twice. Multi-byte values in the data are little-endian.
#pragma once

#include "PVT/PVT_Interface.h"

#include <cstdint>
#include <mutex>
#include <vector>

inline constexpr std::uint8_t PVT_PKT_DLE = 0x10;
inline constexpr std::uint8_t PVT_PKT_ETX = 0x03;
// Packets of the link itself.
inline constexpr std::uint8_t PVT_PKT_ACK = 6;      // both ways: u16 id acknowledged
inline constexpr std::uint8_t PVT_PKT_COMMAND = 10; // to the receiver: u16 command code
inline constexpr std::uint8_t PVT_PKT_NAK = 21;     // from the receiver: u8 id refused
inline constexpr std::uint8_t PVT_PKT_CAPS = 253;   // from the receiver: {u8 tag, u16 value}...
inline constexpr std::uint8_t PVT_PKT_ID_REQ = 254; // to the receiver: one byte 0
// Reports that may arrive while a command waits for its acknowledgement.
inline constexpr std::uint8_t PVT_PKT_PVT = 51;
inline constexpr std::uint8_t PVT_PKT_SATS = 114;

// A packet in memory.
struct pvt_pkt_rec {
    std::int32_t id = 0;
    std::vector<std::uint8_t> data;
};

// The receiver's capability list as the last identification gave it; a binary interface counts
// its link as up only while it is not empty.
struct pvt_pkt_caps {
    struct entry {
        std::uint8_t tag;
        std::uint16_t value;
    };
    std::mutex lock;
    std::vector<entry> entries;
};

// Reads one frame into pkt. False for a read that failed and for a frame that is dropped (a bad
// start byte, a broken doubling, a wrong checksum or trailer); the next call starts with the next
// bytes of the stream, after a bad start byte at the next DLE. Each frame's fate is counted on the
// link.
bool pvt_pkt_receive(PVT_InterfaceSerial &link, pvt_pkt_rec *pkt);
// Sends a frame, then waits for its acknowledgement: true only when it acknowledges the id sent.
bool pvt_pkt_send(PVT_InterfaceSerial &link, const pvt_pkt_rec &pkt);
// Sends command packet 10 with the command code in one write; with wait, an acknowledgement (of
// any id) must follow.
bool pvt_pkt_command(PVT_InterfaceSerial &link, std::uint8_t command, bool wait);
// Acknowledges packet id.
bool pvt_pkt_ack(PVT_InterfaceSerial &link, std::uint8_t id);
// Waits for an acknowledgement: true for packet 6 (*acked its id), false for packet 21 (*acked
// the id refused) and for anything else. Position and satellite reports that arrive meanwhile
// are dropped, for no longer than the link's read wait.
bool pvt_pkt_wait_ack(PVT_InterfaceSerial &link, std::uint32_t *acked);
// Identifies the receiver: request 254, its acknowledgement, the product description and the
// capability list (packet 253), each acknowledged. On any failure caps is left empty.
bool pvt_pkt_identify(PVT_InterfaceSerial &link, pvt_pkt_caps *caps);
