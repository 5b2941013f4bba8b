/*
 * Both classes replace the port of a receiver interface with a string and a read position, so the
 * inherited code reads prepared bytes. Reads move through the input once and do not rewind.
 * MemoryLink keeps what is written, while MemoryReceiver discards it and reports success.
 */
#include "support/receiver/memory_link.h"

#include <algorithm>
#include <cstring>

namespace tessel::test {

MemoryLink::MemoryLink(std::string input) : PVT_InterfaceSerial(1, 9600), input_(std::move(input)) {
    SetReadWait(0);
}

HANDLE MemoryLink::GetHandle() {
    // A non-null marker, not a real handle; the reads and writes here use the strings instead.
    return reinterpret_cast<HANDLE>(std::uintptr_t{1});
}

bool MemoryLink::Write(const std::uint8_t *data, std::uint32_t n) {
    written_.append(reinterpret_cast<const char *>(data), n);
    return true;
}

bool MemoryLink::GetRecord(pvt_rec *out) {
    *out = pvt_rec{};
    return true;
}

bool MemoryLink::GetFix(std::uint16_t *out) {
    *out = PVT_FIX_UNUSABLE;
    return true;
}

bool MemoryLink::ReadPort(std::uint8_t *buffer, std::uint32_t capacity, std::uint32_t *got) {
    // The smaller of the two sizes keeps the copy within both buffers. Ten bytes read with
    // capacity 4 come as 4, 4, 2 and then 0, still with a true result.
    const std::size_t n = std::min<std::size_t>(capacity, input_.size() - at_);
    std::memcpy(buffer, input_.data() + at_, n);
    at_ += n;
    *got = static_cast<std::uint32_t>(n);
    return true;
}

MemoryReceiver::MemoryReceiver(std::string input)
    : PVT_InterfaceWithMorvex(1, 9600), input_(std::move(input)) {
    backup_ = false;
    SetReadWait(0);
    SetCapabilities(true);
}

HANDLE MemoryReceiver::GetHandle() {
    return reinterpret_cast<HANDLE>(std::uintptr_t{1});
}

std::uint8_t MemoryReceiver::GetLinkStatus(bool) {
    return IsOpen() ? 2 : 0;
}

bool MemoryReceiver::Write(const std::uint8_t *, std::uint32_t) {
    return true;
}

bool MemoryReceiver::ReadPort(std::uint8_t *buffer, std::uint32_t capacity, std::uint32_t *got) {
    const std::size_t n = std::min<std::size_t>(capacity, input_.size() - at_);
    std::memcpy(buffer, input_.data() + at_, n);
    at_ += n;
    *got = static_cast<std::uint32_t>(n);
    return true;
}

} // namespace tessel::test
