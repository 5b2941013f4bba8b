// What the fuzz targets and benchmarks of map reading share: starting the engine parts that read
// map images, listing a built map, and removing the temporary device folder when the process ends.
#pragma once

#include "FIL/fil.h"
#include "MDB/mdb.h"
#include "MDB/mdb_rgn.h"
#include "NVM/nvm.h"
#include "TSK/tsk.h"
#include "TXT/txt.h"
#include "WCE/wce.h"
#include "mapimg/mapimg.h"
#include "mapimg/subhdr.h"
#include "support/device/device.h"
#include "support/mapimg/mem_image.h"
#include "support/mapimg/patched.h"
#include "support/mapimg/place.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace tessel::test {

// The task layer without its watchdog, the settings store (which keeps the device identity), the
// card layer and the map-image files.
inline void start_map_engine() {
    tsk_ctrl_init();
    tsk_sem_init();
    nvm_init();
    wce_init();
    fil_init();
    // The map labels' texts (shield prefixes, type names) are read in the language the program
    // sets at its start.
    if (txt_get_language() == TXT_LANG_NONE)
        txt_set_language(0);
}

// Stops what start_map_engine started (and closes every image).
inline void stop_map_engine() {
    mdb_lst_clear();
    fil_close_all();
    wce_term();
    nvm_term();
    tsk_kill_all();
    tsk_mem_free_all();
    tsk_sem_term();
}

// A fuzz target's world lives until the process ends (its threads' records go before static
// objects); only its temporary device folder is removed then.
struct FolderCleanup {
    std::filesystem::path folder;
    ~FolderCleanup() {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
};

// The containers the build compiled into `dir` in the store's slots, opened: the base maps in slot
// 1, the products (their maps and search indexes) in slot 2.
inline void open_compiled_maps(const Device &device, const std::filesystem::path &dir) {
    const auto read = [&](const char *name) {
        std::ifstream in(dir / name, std::ios::binary);
        return mapimg::Bytes(std::istreambuf_iterator<char>(in), {});
    };
    mapimg::put_in_store(device, mapimg::Kind::Base, read("ZORMBMAP.IMG"));
    mapimg::put_in_store(device, mapimg::Kind::Supplementary, read("ZORMSUPP.IMG"));
    fil_open_image(1, true);
    fil_open_image(2, true);
}

// The map-list record that lists the map "12345678" of a built container.
inline mapimg::Bytes listed_map_record(const mapimg::Layout &layout) {
    mapimg::ListedMap m;
    m.name = "12345678";
    m.key = 0x123456;
    return mapimg::map_list_record({m}, layout);
}

// Puts the image into the store's supplementary slot (2) and lists its map "12345678" as map
// 0x2000; *list receives the list record, which the map list reads in place.
inline void put_listed_map(const Device &device, const mapimg::Image &img, mapimg::Bytes *list) {
    using namespace tessel::mapimg;
    Layout layout;
    put_in_store(device, Kind::Supplementary, img.build(&layout));
    fil_open_image(2, true);
    *list = listed_map_record(layout);
    mdb_lst_clear();
    mdb_lst_link(2, list->data(), list->size(), nullptr, 0);
}

// The same with the image mapped from memory in slot 2 instead of a file in the store: no file
// is written and opened for each input. Undone by close_listed_map(ctx, mem).
inline void put_listed_map(MemImages &mem, const mapimg::Image &img, mapimg::Bytes *list) {
    mapimg::Layout layout;
    const mapimg::Bytes bytes = img.build(&layout);
    mem.mount(ImagePath::Mapped, bytes.data(), bytes.size());
    *list = listed_map_record(layout);
    mdb_lst_clear();
    mdb_lst_link(2, list->data(), list->size(), nullptr, 0);
}

// Lists the map of put_listed_map again as a routable map that is shown, with the summary its
// readers make of it (as the map list builder stores it): *list is rewritten and *set receives
// its set record. False when the map cannot be read.
inline bool list_routable(mapimg::Bytes *list, mapimg::Bytes *set) {
    mapimg::ListedMap m;
    m.name = "12345678";
    m.key = 0x123456;
    *set = mapimg::map_set_record({m}, {true});
    mdb_lst_clear();
    mdb_lst_link(2, list->data(), list->size(), set->data(), set->size());
    mdb_map_ctx *ctx = new mdb_map_ctx{};
    mdb_map_info info{};
    const bool ok = mdb_map_open(ctx, 0x2000) == 0 && mdb_map_info_get(ctx, &info, 0, nullptr) == 0;
    mdb_map_close(ctx);
    delete ctx;
    if (ok) {
        info.flags |= 1u << 14;
        mdb_map_info_pack(info, list->data() + MDB_LST_HDR + 28);
    }
    mdb_lst_clear();
    mdb_lst_link(2, list->data(), list->size(), set->data(), set->size());
    return ok;
}

#ifdef TESSEL_MAPS_DIR
// The roads of the lines of the open map 0x2000 (at most 256), each with the middle point of its
// line; aborts when the map cannot be opened.
inline void map_road_lines(std::vector<std::uint32_t> *roads, std::vector<utl_pos_sc> *places) {
    auto ctx = std::make_unique<mdb_map_ctx>();
    if (mdb_map_open(ctx.get(), 0x2000) != 0)
        std::abort();
    std::vector<utl_pos_sc> buf(600);
    mdb_rgn_ref_obj line{};
    line.obj.points = buf.data();
    ctx->search = ctx->bounds;
    for (int rc = mdb_rgn_line_first(ctx.get(), &line, 500, nullptr);
         rc == 0 && roads->size() < 256; rc = mdb_rgn_line_next(ctx.get(), &line, 500, nullptr))
        if (line.net_ref != 0xFFFFFFFF && line.obj.count > 0) {
            roads->push_back(line.net_ref);
            places->push_back(line.obj.points[line.obj.count / 2]);
        }
    mdb_map_close(ctx.get());
}

// Monaco's detailed map out of the container the build compiled with road references (mounted on
// `mem` for the reading and unmounted again) as a patchable image of the map "12345678" whose
// subfiles are those of `exts` in that order. Aborts when the container cannot be read.
inline PatchedImage *monaco_patched(MemImages *mem, const std::vector<std::string> &exts) {
    std::ifstream in(std::filesystem::path(TESSEL_MAPS_DIR) / "roadrefs" / "ZORMSUPP.IMG",
                     std::ios::binary);
    const mapimg::Bytes compiled{std::istreambuf_iterator<char>(in), {}};
    mem->mount(ImagePath::Mapped, compiled.data(), compiled.size());
    mapimg::Image img;
    std::vector<std::string> names;
    for (const std::string &ext : exts) {
        fil_sub_hdl *h = nullptr;
        const std::string from = "2:11000001." + ext;
        if (fil_sub_open(&h, from.c_str(), FIL_NO_HINT) != FIL_OK)
            std::abort();
        mapimg::Bytes b(h->size);
        fil_sub_read(h, b.data(), h->size);
        fil_sub_close(&h);
        names.push_back("12345678." + ext);
        img.partition().add(names.back(), b);
    }
    mem->unmount();
    return new PatchedImage(img, names);
}
#endif

// Applies patches of 4 bytes to two subfiles of a patchable image: bit 0 of the first byte
// chooses file b over file a, bit 7 cuts the subfile at the offset (the other bits and the next
// two bytes) instead of setting the fourth byte there.
inline void patch_two(PatchedImage &img, unsigned a, unsigned b, const std::uint8_t *data,
                      std::size_t size) {
    for (std::size_t i = 0; i + 4 <= size; i += 4) {
        const unsigned file = (data[i] & 1) ? b : a;
        const std::size_t at = (data[i] >> 1 & 0x3F) | data[i + 1] << 6 | data[i + 2] << 14;
        if (data[i] & 0x80)
            img.cut(file, static_cast<std::uint32_t>(at));
        else
            img.set(file, at, data[i + 3]);
    }
}

// Applies patches of 4 bytes to subfiles: the first byte's low 3 bits choose the subfile (modulo
// their number) and with the next two bytes give the offset; the fourth byte is the new value.
// With bit 7 of the first byte set the subfile is cut at the offset instead.
inline void patch_subfiles(std::vector<mapimg::Bytes> &files, const std::uint8_t *data,
                           std::size_t size) {
    for (std::size_t i = 0; i + 4 <= size; i += 4) {
        mapimg::Bytes &f = files[(data[i] & 7) % files.size()];
        const std::size_t at = (data[i] >> 3 | data[i + 1] << 5 | data[i + 2] << 13);
        if (data[i] & 0x80 && at < f.size()) {
            f.resize(at);
            continue;
        }
        if (!f.empty())
            f[at % f.size()] = data[i + 3];
    }
}

// The patches of patch_subfiles applied to a patchable image of the same subfiles, in place:
// each byte and cut lands where it lands in the subfiles built again, a cut subfile taking its
// later patches modulo its new size.
inline void patch_subfiles(PatchedImage &img, const std::uint8_t *data, std::size_t size) {
    std::array<std::uint32_t, 8> cur{};
    for (unsigned k = 0; k < img.files() && k < cur.size(); ++k)
        cur[k] = img.file_size(k);
    const unsigned files = std::min<unsigned>(img.files(), cur.size());
    if (files == 0)
        return;
    for (std::size_t i = 0; i + 4 <= size; i += 4) {
        const unsigned file = (data[i] & 7) % files;
        const std::size_t at = (data[i] >> 3 | data[i + 1] << 5 | data[i + 2] << 13);
        if (data[i] & 0x80 && at < cur[file]) {
            img.cut(file, static_cast<std::uint32_t>(at));
            cur[file] = static_cast<std::uint32_t>(at);
            continue;
        }
        if (cur[file] != 0)
            img.set(file, at % cur[file], data[i + 3]);
    }
}

// Closes the map of put_listed_map and its image after one input.
inline void close_listed_map(mdb_map_ctx *ctx) {
    mdb_map_close(ctx);
    mdb_lst_clear();
    fil_open_image(2, false);
}
inline void close_listed_map(mdb_map_ctx *ctx, MemImages &mem) {
    mdb_map_close(ctx);
    mdb_lst_clear();
    mem.unmount();
}

// Puts the subfiles "12345678.<ext>" (extensions in `exts`) in one container and lists the map,
// the container in the store (a Device) or mapped from memory (MemImages).
template <typename Place>
void put_subfiles(Place &place, const std::vector<std::string> &exts,
                  const std::vector<mapimg::Bytes> &files, mapimg::Bytes *list) {
    mapimg::Image img;
    for (std::size_t k = 0; k < files.size(); ++k)
        img.partition().add("12345678." + exts[k], files[k]);
    put_listed_map(place, img, list);
}

} // namespace tessel::test
