// The CompactFlash GPS card for driver tests: writes the card's driver key, inserts and removes
// the card on the virtual clock (the driver waits for the card while it comes up), and puts the
// binary receiver model behind the card's UART.
#pragma once

#include "card/cfcard.h"
#include "ce/types.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace tessel::test {

class BinaryReceiver;

inline constexpr char16_t kCardPnp[] = u"MORVEX-cfKez_GPS-7F21";
inline constexpr char16_t kCardKey[] = u"Drivers\\PCMCIA\\MORVEX-cfKez_GPS-7F21";

// Writes the driver key as the program's first start does, naming the driver library.
void write_card_key(std::u16string_view dll = u"Holmar.dll");

// Inserts the card, advancing the virtual clock while its driver comes up. Returns the device
// name ("COM1:"), empty when no device came up.
std::u16string insert_card(const ce::card::CardInfo &info = {});
// Removes the card, advancing the clock while the driver goes.
void remove_card();

// Serves the inserted card's device as the folder's device host and offers it again in this
// process through the host under the next index ("COM2:" beside "COM1:"), as another process
// would reach it. Returns that name (empty when the host or the offer failed); undone by
// remove_card().
std::u16string offer_through_host();

// Runs fn, a call that goes through a device host served by this process, on a thread of its
// own while the clock moves a millisecond at a time (the host's driver may wait on it), until fn
// returns. A call waiting on the host's socket is not a wait the clock knows of, so run_on_clock
// would take it for a thread that still runs.
void call_through_host(const std::function<void()> &fn);

// Writes a map image into a region of the card (3 the Base Map, 10 the Supp Map) on an open port
// of its driver, as the desktop bridge does: the region sized to the image, erased, then written
// in 8 KB pieces with the first piece last. Each code runs on the clock; false at the first code
// the driver refuses.
bool put_region_image(HANDLE port, std::uint8_t region, std::span<const std::uint8_t> image);

// The receiver model behind the card's UART, at the model's own clock (the platform's).
std::shared_ptr<ce::card::Receiver> card_receiver(BinaryReceiver &model);

} // namespace tessel::test
