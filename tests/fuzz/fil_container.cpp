// Fuzzing the mount of a map-image container and the reading of its subfiles.
//
// The first byte chooses the path by which the slot reaches the image (mapped, file calls, the
// card) and the form of the rest of the input:
//   - a random valid image, built by the builder from the input's choices (partitions, block
//     sizes, directory starts, subfiles of one to several parts listed apart, blocks out of order,
//     free entries): every subfile must read back what was written, through the container's
//     reads, the map database's plain reads at offsets and its buffered reader, and reads past an
//     end or at offsets no position can hold must fail;
//   - byte patches onto a valid image (two partitions, a subfile of two parts apart from each
//     other), to reach deep into the format;
//   - a whole image.
// Images come from memory: nothing is written to the device.

#include "FIL/fil.h"
#include "FIL/fil_int.h"
#include "MDB/mdb.h"
#include "support/map_world.h"
#include "support/mapimg/mem_image.h"

#include "support/fuzz_check.h"

#include <fuzzer/FuzzedDataProvider.h>
#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace tessel::test;
using namespace tessel::mapimg;

constexpr auto check = tessel::test::fuzz_check;

Bytes pattern(std::size_t size, unsigned seed) {
    Bytes b(size);
    for (std::size_t i = 0; i < size; ++i)
        b[i] = static_cast<std::uint8_t>(i * 7 + (i >> 9) * 13 + seed * 31);
    return b;
}

struct World {
    Device device;
    MemImages *mem;
    Bytes base;    // the image that patches change; equal to it between runs
    Bytes patched; // the bytes offered while mounted
    Bytes image;   // a built or raw image offered while mounted

    // The bytes mounted in place on the mapped path, and how many of them are the image.
    Bytes *in_place = nullptr;
    std::size_t in_place_used = 0;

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
        patched = base;
        start_map_engine();
        mem = new MemImages;
    }
};

// The first `used` bytes of `bytes` offered on `path`. The mapped path reads them where they are:
// the memory images' copy would fault a fresh block as large as the image in, with its shadow, at
// every run. The rest of the vector's block is poisoned while they are mounted, so that a read past
// the image's end is caught as in a block of its exact size. The other paths read through the
// device, which never reads past the end it is given.
bool offer(World &w, ImagePath path, Bytes &bytes, std::size_t used) {
    w.mem->unmount();
    if (path != ImagePath::Mapped || used == 0)
        return w.mem->mount(path, bytes.data(), used);
    const fil_slot slot = MemImages::slot_of(path);
    ASAN_POISON_MEMORY_REGION(bytes.data() + used, bytes.capacity() - used);
    w.in_place = &bytes;
    w.in_place_used = used;
    fil_slots[slot] = fil_slot_rec{INVALID_HANDLE_VALUE, bytes.data(), used, false};
    return fil_mount(slot);
}

void withdraw(World &w) {
    w.mem->unmount();
    if (!w.in_place)
        return;
    const fil_slot slot = MemImages::slot_of(ImagePath::Mapped);
    fil_unmount(slot);
    fil_slots[slot] = fil_slot_rec{INVALID_HANDLE_VALUE, nullptr, 0, false};
    Bytes &b = *w.in_place;
    ASAN_UNPOISON_MEMORY_REGION(b.data() + w.in_place_used, b.capacity() - w.in_place_used);
    w.in_place = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Random valid images

std::string random_name(FuzzedDataProvider &in, std::size_t max) {
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_";
    const std::size_t n = in.ConsumeIntegralInRange<std::size_t>(1, max);
    std::string s;
    for (std::size_t i = 0; i < n; ++i)
        s += kChars[in.ConsumeIntegralInRange<std::size_t>(0, sizeof kChars - 2)];
    return s;
}

Image random_image(FuzzedDataProvider &in) {
    Image img;
    img.signature = in.ConsumeBool() ? "DSKIMG" : "DSDIMG";
    img.partitions.resize(in.ConsumeIntegralInRange<std::size_t>(1, 3));
    unsigned seed = 0;
    for (Partition &p : img.partitions) {
        p.block_exp = in.ConsumeIntegralInRange<int>(-1, 3);
        static constexpr std::uint8_t kDirStarts[] = {2, 2, 1, 7, 2, 1, 2, 0}; // 0: 256
        p.dir_start = kDirStarts[in.ConsumeIntegralInRange<int>(0, 7)];
        p.description = random_name(in, 40);
        p.spare_blocks = in.ConsumeIntegralInRange<std::uint32_t>(0, 3);
        p.trailing_free = in.ConsumeIntegralInRange<unsigned>(0, 4);
        std::set<std::string> names;
        const unsigned files = in.ConsumeIntegralInRange<unsigned>(0, 6);
        for (unsigned f = 0; f < files; ++f) {
            if (in.ConsumeBool())
                p.add_free_entry(in.ConsumeBool() ? random_name(in, 8) + ".X" : "");
            const std::string name = random_name(in, 8) + "." + random_name(in, 3);
            if (!names.insert(name).second)
                continue;
            // Mostly small, now and then of several directory parts.
            static constexpr std::uint32_t kSizes[] = {2000, 2000, 2000, 20000, 130000};
            const std::uint32_t size = in.ConsumeIntegralInRange<std::uint32_t>(
                0, kSizes[in.ConsumeIntegralInRange<int>(0, 4)]);
            Subfile &s = p.add(name, pattern(size, ++seed));
            s.flags = in.ConsumeIntegral<std::uint8_t>() & 3;
            s.parts_at_end = in.ConsumeBool();
            if (in.ConsumeBool()) {
                // Its blocks stored in a shuffled order.
                const std::uint32_t spb = 1u << (p.block_exp < 0 ? 0 : p.block_exp);
                const std::uint32_t blocks = (size + spb * 512 - 1) / (spb * 512);
                s.block_order.resize(blocks);
                for (std::uint32_t k = 0; k < blocks; ++k)
                    s.block_order[k] = k;
                std::mt19937 shuffle(in.ConsumeIntegral<std::uint32_t>());
                std::shuffle(s.block_order.begin(), s.block_order.end(), shuffle);
            }
        }
    }
    return img;
}

std::string trimmed(std::string s) {
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

// Everything written reads back through every reader of subfiles.
void check_read_back(FuzzedDataProvider &in, const Image &img, fil_slot slot) {
    for (std::size_t pi = 0; pi < img.partitions.size(); ++pi) {
        const Partition &p = img.partitions[pi];
        const unsigned image = static_cast<unsigned>(pi * 8 + slot);
        fil_img_info info;
        check(fil_img_info_get(image, &info) == FIL_OK);
        check(trimmed(p.description) == info.description);
        const std::string prefix = std::to_string(image) + ":";
        for (const Subfile &f : p.files) {
            const std::string name = prefix + f.name + "." + f.ext;
            fil_sub_hdl *h = nullptr;
            check(fil_sub_open(&h, name.c_str(), FIL_NO_HINT) == FIL_OK);
            check(h->size == f.data.size());
            // The whole subfile in pieces of the input's choosing (large ones once the input
            // has run out).
            Bytes got(f.data.size());
            std::uint32_t at = 0;
            while (at < got.size()) {
                const std::uint32_t piece =
                    in.ConsumeBool() ? in.ConsumeIntegralInRange<std::uint32_t>(1, 600)
                                     : in.ConsumeIntegralInRange<std::uint32_t>(600, 9000);
                const std::uint32_t n =
                    std::min<std::uint32_t>(static_cast<std::uint32_t>(got.size()) - at, piece);
                check(fil_sub_read(h, got.data() + at, n) == FIL_OK);
                at += n;
            }
            check(got == f.data);
            // Past the end: nothing read, the position stays.
            std::uint8_t b[600];
            const std::int32_t end = h->position;
            check(fil_sub_read(h, b, 1) == FIL_ERR_EOF);
            check(h->position == end);
            // Plain reads at offsets, inside, across and past the end.
            for (int k = 0; k < 4; ++k) {
                const std::uint32_t off = in.ConsumeIntegralInRange<std::uint32_t>(
                    0, static_cast<std::uint32_t>(f.data.size()) + 600);
                const std::uint16_t n = in.ConsumeIntegralInRange<std::uint16_t>(1, sizeof b);
                const bool fits = std::uint64_t(off) + n <= f.data.size();
                const int rc = mdb_sub_read_at(h, off, b, n);
                check((rc == 0) == fits);
                if (fits)
                    check(std::memcmp(b, f.data.data() + off, n) == 0);
            }
            // Offsets no position can hold never read at the current one.
            if (!f.data.empty())
                check(mdb_sub_read(h, 0, b, 1) == 0);
            check(mdb_sub_read(h, -2, b, 1) == 1);
            check(mdb_sub_read(h, INT32_MIN, b, 1) == 1);
            check(mdb_sub_read_at(h, 0x80000000u + in.ConsumeIntegral<std::uint16_t>(), b, 1) == 1);
            // The buffered reader with seeks back and forth.
            std::uint8_t buf[255];
            mdb_sub_rdr r;
            check(mdb_rdr_init(&r, h, 0, buf, in.ConsumeIntegralInRange<unsigned>(1, 255)) == 0);
            for (int k = 0; k < 4; ++k) {
                const std::uint32_t off = in.ConsumeIntegralInRange<std::uint32_t>(
                    0, static_cast<std::uint32_t>(f.data.size()));
                const unsigned n = in.ConsumeIntegralInRange<unsigned>(1, 300);
                mdb_rdr_seek(&r, off);
                std::uint8_t out[300];
                const bool fits = std::uint64_t(off) + n <= f.data.size();
                const int rc = mdb_rdr_read(&r, out, n);
                check((rc == 0) == fits);
                if (fits)
                    check(std::memcmp(out, f.data.data() + off, n) == 0);
            }
            check(fil_sub_close(&h) == FIL_OK);
        }
        fil_sub_hdl *h = nullptr;
        check(fil_sub_open(&h, (prefix + "ABSENT_1.ZZZ").c_str(), FIL_NO_HINT) == FIL_ERR_NO_ENT);
    }
}

// ---------------------------------------------------------------------------------------------
// Damaged images: whatever is read, nothing crashes

// Reads the first sectors of a subfile, the sectors around the first boundaries of directory parts
// (of one-sector blocks) and its end; the sectors in between take the same paths.
void read_subfile(const char *name, std::uint16_t hint) {
    fil_sub_hdl *h = nullptr;
    if (fil_sub_open(&h, name, hint) != FIL_OK)
        return;
    std::uint8_t buf[1100];
    for (std::uint32_t at : {0u, 238u * 512, 478u * 512, h->size > 1000 ? h->size - 1000 : 0u}) {
        if (at >= h->size)
            continue;
        h->position = static_cast<std::int32_t>(at);
        const std::uint32_t left = h->size - at;
        if (fil_sub_read(h, buf, left < sizeof buf ? left : sizeof buf) != FIL_OK)
            break;
    }
    fil_sub_sctr_load(h, h->size / 512);
    fil_sub_close(&h);
}

void read_damaged(fil_slot slot, std::uint16_t hint) {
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
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static World *world = new World;
    static FolderCleanup cleanup{world->device.folder()};
    if (size == 0)
        return 0;
    const std::uint8_t mode = data[0];
    static constexpr ImagePath kPaths[] = {ImagePath::Mapped, ImagePath::File, ImagePath::Card};
    const ImagePath path = kPaths[mode % 3];
    const fil_slot slot = MemImages::slot_of(path);
    FuzzedDataProvider in(data + 1, size - 1);
    switch ((mode >> 2) % 3) {
    case 0: {
        Image img = random_image(in);
        try {
            img.build(world->image);
        } catch (const std::exception &) {
            return 0; // more than the format can hold
        }
        check(offer(*world, path, world->image, world->image.size()));
        check_read_back(in, img, slot);
        break;
    }
    case 1: {
        // Patched in place and put back afterwards, so that no run copies the whole image.
        Bytes &img = world->patched;
        const std::uint16_t hint = in.ConsumeIntegral<std::uint16_t>();
        const std::size_t used =
            in.ConsumeBool() ? in.ConsumeIntegralInRange<std::size_t>(0, img.size()) : img.size();
        std::vector<std::size_t> changed;
        while (in.remaining_bytes() >= 4) {
            const std::size_t at = in.ConsumeIntegralInRange<std::size_t>(0, img.size() - 1);
            img[at] = in.ConsumeIntegral<std::uint8_t>();
            changed.push_back(at);
        }
        offer(*world, path, img, used);
        read_damaged(slot, hint);
        withdraw(*world);
        for (std::size_t at : changed)
            img[at] = world->base[at];
        break;
    }
    default: {
        const std::uint16_t hint = in.ConsumeIntegral<std::uint16_t>();
        world->image = in.ConsumeRemainingBytes<std::uint8_t>();
        offer(*world, path, world->image, world->image.size());
        read_damaged(slot, hint);
        break;
    }
    }
    withdraw(*world);
    return 0;
}
