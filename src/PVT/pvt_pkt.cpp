// The binary packet link: frames sent and received over a receiver interface's serial
// operations, acknowledgements, commands and the identification exchange.

#include "PVT/pvt_pkt.h"

#include "UTL/utl_le.h"

#include "ce/kernel.h"

namespace {

// How far a receive looks for the next DLE after a bad start byte; the rest is left to the next
// call, so that a stream of garbage cannot hold one call.
constexpr int kMaxSkip = 512;

void put(std::vector<std::uint8_t> &out, std::uint8_t b) {
    out.push_back(b);
    if (b == PVT_PKT_DLE)
        out.push_back(b);
}

std::uint8_t checksum(std::uint8_t id, const std::vector<std::uint8_t> &data) {
    unsigned sum = id + static_cast<unsigned>(data.size());
    for (std::uint8_t b : data)
        sum += b;
    return static_cast<std::uint8_t>(-sum & 0xFF);
}

// A whole frame with its doubling, for the short packets that are written in one go.
std::vector<std::uint8_t> frame(std::uint8_t id, const std::vector<std::uint8_t> &data) {
    std::vector<std::uint8_t> out{PVT_PKT_DLE};
    put(out, id);
    put(out, static_cast<std::uint8_t>(data.size()));
    for (std::uint8_t b : data)
        put(out, b);
    put(out, checksum(id, data));
    out.push_back(PVT_PKT_DLE);
    out.push_back(PVT_PKT_ETX);
    return out;
}

bool write(PVT_InterfaceSerial &link, const std::vector<std::uint8_t> &bytes) {
    return link.Write(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

// A byte of the frame that may be a doubled DLE: -1 when the read failed, -2 when a DLE was not
// doubled.
int frame_byte(PVT_InterfaceSerial &link) {
    const std::int32_t b = link.ReadByte();
    if (b != PVT_PKT_DLE)
        return b;
    const std::int32_t copy = link.ReadByte();
    if (copy < 0)
        return -1;
    return copy == PVT_PKT_DLE ? b : -2;
}

bool dropped(PVT_InterfaceSerial &link, pvt_input why) {
    link.CountInput(why);
    return false;
}

} // namespace

bool pvt_pkt_receive(PVT_InterfaceSerial &link, pvt_pkt_rec *pkt) {
    const std::int32_t first = link.ReadByte();
    if (first < 0)
        return false;
    if (first != PVT_PKT_DLE) {
        for (int i = 0; i < kMaxSkip; ++i) {
            const std::int32_t b = link.ReadByte();
            if (b < 0)
                break;
            if (b == PVT_PKT_DLE) {
                link.UnreadByte(); // the start of the next frame, for the next call
                break;
            }
        }
        return dropped(link, pvt_input::bad_start);
    }
    const int id = frame_byte(link);
    const int size = id >= 0 ? frame_byte(link) : id;
    if (id == -1 || size == -1)
        return false;
    if (id == -2 || size == -2)
        return dropped(link, pvt_input::bad_doubling);
    pkt->id = id;
    pkt->data.resize(static_cast<std::size_t>(size));
    unsigned sum = static_cast<unsigned>(id + size);
    for (auto &d : pkt->data) {
        const int b = frame_byte(link);
        if (b == -1)
            return false;
        if (b == -2)
            return dropped(link, pvt_input::bad_doubling);
        d = static_cast<std::uint8_t>(b);
        sum += d;
    }
    const int check = frame_byte(link);
    if (check == -1)
        return false;
    if (check == -2)
        return dropped(link, pvt_input::bad_doubling);
    std::uint8_t trailer[2];
    if (!link.Read(trailer, 2))
        return false;
    if (((static_cast<unsigned>(check) + sum) & 0xFF) != 0)
        return dropped(link, pvt_input::bad_checksum);
    if (trailer[0] != PVT_PKT_DLE || trailer[1] != PVT_PKT_ETX) {
        link.ReadByte();
        return dropped(link, pvt_input::bad_trailer);
    }
    link.CountInput(pvt_input::accepted);
    return true;
}

bool pvt_pkt_send(PVT_InterfaceSerial &link, const pvt_pkt_rec &pkt) {
    if (pkt.data.size() > 255 || pkt.id < 0 || pkt.id > 255)
        return false;
    const auto id = static_cast<std::uint8_t>(pkt.id);
    std::vector<std::uint8_t> head{PVT_PKT_DLE};
    put(head, id);
    put(head, static_cast<std::uint8_t>(pkt.data.size()));
    if (!write(link, head))
        return false;
    for (std::uint8_t b : pkt.data) {
        if (!link.Write(&b, 1) || (b == PVT_PKT_DLE && !link.Write(&b, 1)))
            return false;
    }
    std::vector<std::uint8_t> tail;
    put(tail, checksum(id, pkt.data));
    tail.push_back(PVT_PKT_DLE);
    tail.push_back(PVT_PKT_ETX);
    if (!write(link, tail))
        return false;
    std::uint32_t acked = 0;
    return pvt_pkt_wait_ack(link, &acked) && acked == id;
}

bool pvt_pkt_command(PVT_InterfaceSerial &link, std::uint8_t command, bool wait) {
    if (!write(link, frame(PVT_PKT_COMMAND, {command, 0})))
        return false;
    std::uint32_t acked = 0;
    return !wait || pvt_pkt_wait_ack(link, &acked);
}

bool pvt_pkt_ack(PVT_InterfaceSerial &link, std::uint8_t id) {
    return write(link, frame(PVT_PKT_ACK, {id, 0}));
}

bool pvt_pkt_wait_ack(PVT_InterfaceSerial &link, std::uint32_t *acked) {
    *acked = 0;
    const DWORD start = GetTickCount();
    pvt_pkt_rec pkt;
    for (;;) {
        if (!pvt_pkt_receive(link, &pkt))
            return false;
        switch (pkt.id) {
        case PVT_PKT_ACK:
        case PVT_PKT_NAK:
            if (pkt.data.empty())
                return dropped(link, pvt_input::short_field);
            *acked = pkt.data[0];
            return pkt.id == PVT_PKT_ACK;
        case PVT_PKT_PVT:
        case PVT_PKT_SATS:
            // Reports go on while the command waits; not for longer than a read would.
            if (GetTickCount() - start >= link.ReadWait())
                return false;
            break;
        default:
            return false;
        }
    }
}

bool pvt_pkt_identify(PVT_InterfaceSerial &link, pvt_pkt_caps *caps) {
    std::vector<pvt_pkt_caps::entry> entries;
    const bool ok = [&] {
        std::uint32_t acked = 0;
        if (!write(link, frame(PVT_PKT_ID_REQ, {0})) || !pvt_pkt_wait_ack(link, &acked) ||
            acked != PVT_PKT_ID_REQ)
            return false;
        pvt_pkt_rec pkt;
        // The product description, then the capability list, each acknowledged.
        for (int i = 0; i < 2; ++i)
            if (!pvt_pkt_receive(link, &pkt) ||
                !pvt_pkt_ack(link, static_cast<std::uint8_t>(pkt.id)))
                return false;
        if (pkt.id != PVT_PKT_CAPS)
            return false;
        if (pkt.data.size() < 3)
            return dropped(link, pvt_input::short_field);
        for (std::size_t k = 0; k + 3 <= pkt.data.size(); k += 3)
            entries.push_back({pkt.data[k], utl_le_u16(&pkt.data[k + 1])});
        return true;
    }();
    std::lock_guard lk(caps->lock);
    caps->entries = std::move(entries);
    return ok;
}
