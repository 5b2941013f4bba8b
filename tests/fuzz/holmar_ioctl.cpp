// Fuzz target: whatever codes and buffers reach the card driver's control entry, each call ends
// with a status and never writes past the caller's buffers.

#include "card/cfcard.h"
#include "card/nand.h"
#include "ce/devmgr.h"
#include "ce/files.h"
#include "ce/kernel.h"
#include "ce/serial.h"
#include "holmar.h"
#include "support/device/card_slot.h"
#include "support/device/device.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

// The codes that return by themselves (a wait on the event mask would wait for its event).
constexpr DWORD kCodes[] = {
    IOCTL_SERIAL_GET_COMMSTATUS, IOCTL_SERIAL_SET_TIMEOUTS,    IOCTL_SERIAL_GET_TIMEOUTS,
    IOCTL_SERIAL_PURGE,          IOCTL_SERIAL_GET_DCB,         IOCTL_SERIAL_SET_DCB,
    IOCTL_SERIAL_SET_BREAK_ON,   IOCTL_SERIAL_SET_BREAK_OFF,   IOCTL_SERIAL_SET_DTR,
    IOCTL_SERIAL_CLR_DTR,        IOCTL_SERIAL_SET_RTS,         IOCTL_SERIAL_CLR_RTS,
    IOCTL_SERIAL_SET_XOFF,       IOCTL_SERIAL_SET_XON,         IOCTL_SERIAL_GET_WAIT_MASK,
    IOCTL_SERIAL_SET_WAIT_MASK,  IOCTL_SERIAL_GET_MODEMSTATUS, IOCTL_SERIAL_GET_PROPERTIES,
    IOCTL_SERIAL_SET_QUEUE_SIZE, IOCTL_SERIAL_IMMEDIATE_CHAR,  IOCTL_SERIAL_ENABLE_IR,
    IOCTL_SERIAL_DISABLE_IR,     IOCTL_CARD_NAND_ID,           IOCTL_CARD_GPS_MODE,
    IOCTL_CARD_RGN_READ,         IOCTL_CARD_NV_ERASE,          IOCTL_CARD_RGN_ERASE,
    IOCTL_CARD_RGN_WRITE,        IOCTL_CARD_RGN_RESIZE,        IOCTL_CARD_RGN_SIZE,
    IOCTL_CARD_NAND_TEST,        IOCTL_CARD_GPS_RESET,
};
constexpr std::size_t kGuard = 16;

HANDLE port() {
    static HANDLE h = [] {
        static tessel::test::Device device;
        holmar_register_library();
        tessel::test::write_card_key();
        ce::card::set_nand(ce::card::NandChip::make(0x73));
        const std::u16string name = tessel::test::insert_card();
        HANDLE p = INVALID_HANDLE_VALUE;
        tessel::test::run_on_clock([&] {
            p = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            0, nullptr);
        });
        if (p == INVALID_HANDLE_VALUE)
            std::abort();
        return p;
    }();
    return h;
}

// The calls an input describes, made in turn on the port.
void calls(HANDLE h, const std::uint8_t *data, std::size_t size) {
    std::size_t at = 0;
    while (at + 3 <= size) {
        const std::uint8_t pick = data[at++];
        DWORD code = kCodes[pick % std::size(kCodes)];
        if (pick >= 0xF0 && at + 4 <= size) {
            code = data[at] | data[at + 1] << 8 | data[at + 2] << 16 | DWORD{data[at + 3]} << 24;
            at += 4;
            if (code == IOCTL_SERIAL_WAIT_ON_MASK)
                continue;
        }
        if (at + 2 > size)
            break;
        const std::size_t in_size = std::min<std::size_t>(data[at], size - at - 2);
        const DWORD out_size = data[at + 1] * 4u;
        at += 2;
        std::vector<BYTE> in(data + at, data + at + in_size);
        at += in_size;
        std::vector<BYTE> out(out_size + kGuard, 0xEE);
        DWORD returned = 0;
        (void)DeviceIoControl(h, code, in.empty() ? nullptr : in.data(),
                              static_cast<DWORD>(in.size()), out_size ? out.data() : nullptr,
                              out_size, &returned, nullptr);
        if (returned > out_size)
            std::abort();
        for (std::size_t i = out_size; i < out.size(); ++i)
            if (out[i] != 0xEE)
                std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    HANDLE h = port();
    // Each call: a code (one of the list, or the next four bytes), the in and out sizes, the in
    // bytes. The calls of an input run on one platform thread, as a program's calls would: a
    // thread for each call (or each input) would cost more than the calls.
    static auto *runner = new tessel::test::ClockThread;
    runner->run([&] { calls(h, data, size); });
    return 0;
}
