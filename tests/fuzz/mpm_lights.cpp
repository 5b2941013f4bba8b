// Fuzzing the sectors of marine lights on the map page: a light's attribute block read from the
// region subfile and drawn as the render pass draws it, and sector lists drawn as they are.
//
// The first byte chooses the input's form. Bit 0 clear: the rest are sectors of 4 bytes (u16
// bearing in tenths of a degree, colour, range) written as a light's attribute block, so that a
// light of any number of sectors is reached. Bit 0 set: the rest is the attribute block itself.
// Bit 1 set: the rest are also drawn directly as a list of 6-byte sectors. Sector lists and the
// decoded attribute record lie in heap buffers of their exact size.

#include "GFX/gfx.h"
#include "MDB/mdb.h"
#include "MDB/mdb_ext.h"
#include "MPM/mpm_int.h"
#include "mapimg/attr.h"
#include "support/map_world.h"
#include "support/mapimg/mem_image.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace tessel::test;
using namespace tessel::mapimg;

struct World {
    Device device;
    gfx_buf buf{};
    std::unique_ptr<mpm_page> page = std::make_unique<mpm_page>();
    MemImages *mem = nullptr;

    World() {
        start_map_engine();
        mem = new MemImages;
        gfx_init();
        buf.width = 160;
        buf.height = 160;
        buf.bpp = 8;
        gfx_buf_create(&buf);
        gfx_ctx_init(&page->ctx, &buf, 0, 0);
    }
};

// The attribute block as the region subfile of a container mounted in slot 2 from memory (a
// container file written and opened at every input cost about a third of the run), read back and
// drawn.
void draw_block(World &w, const Bytes &block) {
    Image img;
    img.partition().add("LIGHTS.RGN", block);
    const Bytes image = img.build();
    w.mem->mount(ImagePath::Mapped, image.data(), image.size());
    fil_sub_hdl *h = nullptr;
    if (fil_sub_open(&h, "2:LIGHTS.RGN", FIL_NO_HINT) == FIL_OK) {
        mpm_page &p = *w.page;
        p.map_ctx = mdb_map_ctx{};
        p.map_ctx.rgn.hdl = h;
        auto rec = std::make_unique<std::uint8_t[]>(MDB_EXT_ATTR_SIZE);
        std::uint32_t pos = 0;
        if (mdb_ext_attr_dcd(&p.map_ctx, MDB_EXT_POINT, 0x101, 0, &pos,
                             static_cast<std::uint32_t>(block.size()), rec.get()) == 0)
            mpm_lights_draw_obj(&p, nullptr, rec.get(), {80, 80});
        p.map_ctx.rgn.hdl = nullptr;
        fil_sub_close(&h);
    }
    w.mem->unmount();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static World *world = new World;
    static FolderCleanup cleanup{world->device.folder()};
    if (size < 1)
        return 0;
    const std::uint8_t mode = data[0];
    const std::uint8_t *rest = data + 1;
    const std::size_t n = size - 1;
    if (mode & 1) {
        draw_block(*world, Bytes(rest, rest + n));
    } else {
        Light light;
        for (std::size_t i = 0; i + 4 <= n; i += 4)
            light.sectors.push_back({static_cast<std::uint16_t>(rest[i] | rest[i + 1] << 8),
                                     static_cast<std::uint8_t>(rest[i + 2] & 7), rest[i + 3]});
        draw_block(*world, light.build());
    }
    if (mode & 2) {
        const std::size_t count = n / 6;
        auto sec = std::make_unique<mdb_ext_sector[]>(count);
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint8_t *s = rest + 6 * i;
            sec[i] = {static_cast<std::uint16_t>(s[0] | s[1] << 8),
                      static_cast<std::uint16_t>(s[2] | s[3] << 8), s[4], s[5]};
        }
        mpm_lights_draw(world->page.get(), &world->page->ctx, {80, 80}, sec.get(),
                        static_cast<unsigned>(count));
    }
    return 0;
}
