/*
 * Hands built images to a simulated device, as a file at the path image_path() gives or as the
 * bytes of a card region; a storage card is added before its file is written.
 */
#include "support/mapimg/place.h"

#include "support/card/card.h"
#include "support/device/device.h"

namespace tessel::mapimg {

namespace {
// The view borrows the image's bytes and must not outlive them; its explicit length lets zero
// bytes through.
std::string_view as_text(const Bytes &b) {
    return {reinterpret_cast<const char *>(b.data()), b.size()};
}
} // namespace

void put_in_store(const test::Device &device, Kind kind, const Bytes &image) {
    device.write_file(image_path(kind), as_text(image));
}

void put_on_card(test::Device &device, std::string_view card, Kind kind, const Bytes &image) {
    device.add_card(card);
    device.write_file(image_path(kind, card), as_text(image));
}

void put_in_region(test::CardDevice &card, std::uint8_t region, const Bytes &image) {
    card.set_region(region, image);
}

} // namespace tessel::mapimg
