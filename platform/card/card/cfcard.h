// The simulated CompactFlash GPS card: whether it is in its socket, its card information
// (configuration-table entries), its register window and the receiver behind it.
//
// The window holds a 16550-style UART at registers 0-5 (receive and transmit FIFOs of 16 bytes,
// divisor latch, interrupt identification, line status with overrun, parity, framing and break),
// the card's control register at 6 (bit 3 switches the receiver off, bit 4 holds it in reset) and
// the NAND data port at 7. Bytes cross the line one every ten bit times at the rate the divisor
// sets (115200 / divisor baud) on the platform clock; a byte that finds the receive FIFO full is
// lost as an overrun.
//
// Inserting the card loads its driver: the driver key HKLM "Drivers\PCMCIA\<PnP id>" names the
// library ("Dll") and the device prefix ("Prefix", "COM" when missing); the device comes up at
// the first free index from 1 with an active entry holding "Name", "Key", "PnpId" and "Sckt".
// Removing the card tells the clients (event 5) and takes the device down.
#pragma once

#include "card/cardserv.h"
#include "card/nand.h"
#include "ce/types.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <termios.h>

namespace ce::card {

// What the card offers in its configuration table.
struct ConfigEntry {
    UINT8 index = 0;
    struct Range {
        UINT32 base = 0;
        UINT32 length = 0;
    };
    std::vector<Range> io;
};

struct CardInfo {
    std::u16string pnp_id = u"MORVEX-cfKez_GPS-7F21";
    // The UART's ranges of the card: an 8-byte range at each of the four usual bases.
    std::vector<ConfigEntry> cftable = {
        {0x21, {{0x3F8, 8}}}, {0x22, {{0x2E8, 8}}}, {0x23, {{0x3E8, 8}}}, {0x24, {{0x2F8, 8}}}};
    UINT32 stride = 1; // the window's granularity
};

// The receiver behind the UART.
class Receiver {
public:
    virtual ~Receiver() = default;
    // Bytes the UART has sent, at now_ms on the platform clock.
    virtual void heard(std::string_view bytes, std::uint64_t now_ms) = 0;
    // What the receiver sends up to now_ms, each piece at its own line rate.
    struct Piece {
        std::string bytes;
        DWORD baud;
    };
    virtual std::vector<Piece> said(std::uint64_t now_ms) = 0;
    // The card's control lines.
    virtual void power(bool on) = 0;
    virtual void reset() = 0;
    // The rate the UART now samples at, told when it changes before the receiver is next asked
    // (a receiver behind a host terminal passes it on to the terminal).
    virtual void line_rate(DWORD) {}
};

// A receiver behind a host terminal hears the card's power lines through the terminal, which has
// none: its speed is 0 (the line hung up) while the card keeps the receiver off, and every start
// of the receiver (power on, the end of a reset pulse) moves a count on by one in this
// control-character slot, which a raw terminal does not use. The far end starts its receiver
// again at each step of the count, however quickly the card switched it off and on.
inline constexpr int kTerminalStartsSlot = VREPRINT;

// Puts the card in its socket and loads its driver (events 0x40 and 0x82 to the clients that
// register). False when it is already in; a driver that cannot be loaded leaves the card in,
// without a device, with a line on standard error. Without `announce` the card is one already in
// its socket when this process came up: its clients hear only that their registration is
// complete (0x82), as at a start with the card in.
bool insert(const CardInfo &info = {}, bool announce = true);
// Takes the card out: its registers stop answering, the clients get event 5 and the driver's
// device is taken down. False when no card is in.
bool remove();
bool inserted();
// The device name of the loaded driver ("COM1:"), empty when none.
std::u16string device_name();

// Sends a card event to every registered client, as card services would (power events 11 and 12,
// an insertion 0x40 or registration complete 0x82 without a card moving).
void send_event(UINT32 event);

// The receiver behind the UART (null: the line is silent). Held until replaced.
void set_receiver(std::shared_ptr<Receiver> receiver);
// The next `count` bytes to arrive carry these line-status bits (2 overrun, 4 parity, 8 framing,
// 0x10 break: a break arrives as a 0 byte).
void inject_line_error(BYTE lsr_bits, unsigned count = 1);
// Bytes sent to the UART as if from the receiver, at the UART's rate, now.
void feed(std::string_view bytes);

// The NAND chip the card carries (null: none; the data port then reads as an idle, erased chip).
// Inserting the card powers the chip.
void set_nand(std::shared_ptr<NandChip> chip);
std::shared_ptr<NandChip> nand();

// While set, card services refuse every configuration request (CERR_OUT_OF_RESOURCE).
void refuse_configuration(bool refuse);

// What tests look at.
struct ControlWrite {
    std::uint64_t ms;
    BYTE value;
};
std::vector<ControlWrite> control_writes();
BYTE control_register();
UINT16 divisor();
BYTE line_control();
BYTE modem_control();
BYTE interrupt_enable();
unsigned overruns();
// Bytes the UART has sent so far (all of them, whatever the receiver does with them) and the
// largest number written into the transmit FIFO between two times it was seen empty.
std::string sent();
unsigned largest_burst();
// Interrupt callbacks run so far.
unsigned interrupts();

} // namespace ce::card
