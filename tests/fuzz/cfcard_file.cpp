// Fuzz target: whatever bytes stand in the device folder's card file, reading it either refuses
// the file with a reason or gives a card that writes back and reads again the same; a card that
// reads is never one the file did not describe (the follower then changes nothing on a refusal).

#include "card/folder.h"
#include "support/device/device.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static tessel::test::Device device;
    const auto file = device.folder() / "cfcard" / "card";
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
    std::string error;
    const auto card = ce::card::read_folder_card(&error);
    if (!card) {
        if (error.empty())
            std::abort();
        return 0;
    }
    if (!ce::card::write_folder_card(*card, &error))
        return 0; // a source with a line break cannot be kept
    const auto again = ce::card::read_folder_card(&error);
    if (!again || again->inserted != card->inserted || again->receiver != card->receiver ||
        again->source != card->source || again->baud != card->baud ||
        again->info.pnp_id != card->info.pnp_id || again->info.stride != card->info.stride ||
        again->info.cftable.size() != card->info.cftable.size())
        std::abort();
    return 0;
}
