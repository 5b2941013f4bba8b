// Fuzzing the mount of a map-image container and the reading of its subfiles.
//
// The input is either a whole image or, to reach deep into the format, a list of byte patches
// onto a valid image made by the builder (two partitions, a subfile of two parts apart from each
// other). The image is offered through the card's region 10 (read sector by sector, size
// unknown) or as the store's mapped supplementary image.

#include "FIL/fil.h"
#include "TSK/tsk.h"
#include "WCE/wce.h"
#include "support/card/card.h"
#include "support/device/device.h"
#include "support/map_world.h"
#include "mapimg/mapimg.h"
#include "support/mapimg/place.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <vector>

namespace {

using namespace tessel::test;
using namespace tessel::mapimg;

struct World {
    Device device;
    CardDevice card;
    Bytes base;

    World() {
        Image img;
        auto &p = img.partition();
        p.block_exp = 0;
        p.add("11111111.TRE", Bytes(245 * 512, 0x5A)).parts_at_end = true;
        p.add("11111111.RGN", Bytes(2000, 0xA5));
        p.add("PRODUCT1.MPS", Bytes(50, 1));
        img.partitions.push_back(Partition{});
        img.partitions[1].add("22222222.LBL", Bytes(1000, 7));
        base = img.build();
        start_map_engine();
        wce_card_open();
    }
};

void read_subfile(const char *name, std::uint16_t hint) {
    fil_sub_hdl *h = nullptr;
    if (fil_sub_open(&h, name, hint) != FIL_OK)
        return;
    std::uint8_t buf[4096];
    while (h->position >= 0 && std::uint32_t(h->position) < h->size) {
        const std::uint32_t left = h->size - std::uint32_t(h->position);
        if (fil_sub_read(h, buf, left < sizeof buf ? left : sizeof buf) != FIL_OK)
            break;
    }
    fil_sub_sctr_load(h, h->size / 512);
    fil_sub_close(&h);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static World *world = new World;
    static FolderCleanup cleanup{world->device.folder()};
    if (size == 0)
        return 0;
    const std::uint8_t mode = data[0];
    ++data;
    --size;
    Bytes img;
    if (mode & 1) {
        img.assign(data, data + size);
    } else {
        img = world->base;
        for (std::size_t i = 0; i + 4 <= size; i += 4) {
            const std::size_t at = (data[i] | data[i + 1] << 8 | data[i + 2] << 16) % img.size();
            img[at] = data[i + 3];
        }
        if ((mode & 2) && size >= 3)
            img.resize((data[0] | data[1] << 8 | data[2] << 16) % (img.size() + 1));
    }
    const bool mapped = mode & 4;
    const fil_slot slot = mapped ? 2 : 3;
    if (mapped)
        put_in_store(world->device, Kind::Supplementary, img);
    else
        world->card.set_region(10, img);
    fil_open_image(slot, true);

    const std::uint16_t hint = size >= 2 ? std::uint16_t(data[0] | data[1] << 8) : FIL_NO_HINT;
    for (unsigned p = 0; p < 4; ++p) {
        const unsigned image = p * 8 + slot;
        fil_img_info info;
        fil_img_info_get(image, &info);
        const std::string prefix = std::to_string(image) + ":";
        read_subfile((prefix + ".").c_str(), FIL_NO_HINT);
        read_subfile((prefix + "????????.???").c_str(), hint);
        read_subfile((prefix + "11111111.TRE").c_str(), FIL_NO_HINT);
        read_subfile((prefix + "22222222.LBL").c_str(), hint);
    }
    std::unique_ptr<std::uint8_t[]> product;
    std::uint32_t product_size;
    fil_read_slot_file(slot, product, product_size);
    fil_img_check_header(slot);
    fil_open_image(slot, false);
    return 0;
}
