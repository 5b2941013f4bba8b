// Putting built images where the image slots look for them: the internal store, a storage card
// or a NAND region of the card.
#pragma once

#include "mapimg/mapimg.h"

#include <cstdint>
#include <string_view>

namespace tessel::test {
class Device;
class CardDevice;
} // namespace tessel::test

namespace tessel::mapimg {

// "\Morvex\ZORMBMAP.IMG" or "\Morvex\ZORMSUPP.IMG" of the internal store.
void put_in_store(const test::Device &device, Kind kind, const Bytes &image);
// The same on a storage card, which is inserted when it is not there yet.
void put_on_card(test::Device &device, std::string_view card, Kind kind, const Bytes &image);
// Region 3 holds the card's base map, region 10 its supplementary maps.
void put_in_region(test::CardDevice &card, std::uint8_t region, const Bytes &image);

} // namespace tessel::mapimg
