// The map-image files: the eight image slots (the card's NAND regions, the internal store and the
// storage cards), the map-image container in each of them, and the subfiles every other module
// reads through subfile handles.
#pragma once

#include "ce/types.h"

#include <atomic>
#include <cstdint>
#include <memory>

struct tsk_sem;

// ---------------------------------------------------------------------------------------------
// Storage locations and image slots

// Image slot 0 to 7; 8 means none.
//   0 base map: the card's NAND region 3 when the card is open, else "ZORMBMAP.IMG" in "\Morvex\"
//     of the first storage card that has it
//   1 "\Morvex\ZORMBMAP.IMG" of the internal store (not while slot 0 is open)
//   2 "\Morvex\ZORMSUPP.IMG" of the internal store
//   3 the card's NAND region 10
//   4-7 "\<card>\Morvex\ZORMSUPP.IMG" of storage card 1-4 in the platform's order
using fil_slot = std::uint8_t;
inline constexpr fil_slot FIL_SLOT_NONE = 8;
inline constexpr fil_slot FIL_SLOT_COUNT = 8;

// Address of a 512-byte sector of a slot: slot in bits 29-31, sector in bits 0-28.
using fil_img_addr = std::uint32_t;
inline constexpr fil_img_addr fil_addr(fil_slot slot, std::uint32_t sector) {
    return (static_cast<fil_img_addr>(slot) << 29) | (sector & 0x1FFFFFFF);
}

void fil_init();
void fil_open_all();
void fil_close_all();
void fil_set_images_released(bool released);
// True while the images are let go of for the desktop to write them.
bool fil_images_released();
void fil_open_image(fil_slot slot, bool open);
void fil_close_slot(fil_slot slot);
// True when the slot has an open image (a card region, a mapped file or a file).
bool fil_slot_is_open(fil_slot slot);

// The wide path of a slot's image into out (at most size characters with the terminator), or
// with folder_only its folder; false for slot 3, for a storage card that is not there and when
// the text does not fit. A slot above 7 is a fatal assertion.
bool fil_find_image(fil_slot slot, WCHAR *out, std::size_t size, bool folder_only);

// Reads n bytes at a sector of a slot: 0 done, -1 failed, -3 slot not open.
int fil_read(fil_img_addr addr, void *buffer, std::uint32_t n);

// The display name of a slot ("Card Basemap", "Memory", "cf Kez", a storage card's name):
// 1 named, 0 not ("Unknown").
int fil_slot_name(fil_slot slot, char *out, std::size_t size);
fil_slot fil_slot_of_path(const WCHAR *path);
fil_slot fil_slot_of_image_kind(unsigned kind);
// The description of the image of a storage location (0 internal store, 1 the card, 2 a storage
// card) into out; true when it is not empty.
bool fil_slot_image_path(std::uint8_t location, bool supplementary, const WCHAR *folder, char *out,
                         std::size_t size);
// The whole first map-product file ("?:????????.MPS") of a slot's image; true when a non-empty
// file of at most 1 MiB was read. The buffer is null on failure.
bool fil_read_slot_file(fil_slot slot, std::unique_ptr<std::uint8_t[]> &buffer,
                        std::uint32_t &size);
// Takes the search semaphore (without limit) and returns how many subfile handles one search may
// hold open at a time.
int fil_search_reserve(tsk_sem **sem);
void fil_search_release();

// ---------------------------------------------------------------------------------------------
// Map-image container

inline constexpr int FIL_OK = 0;
inline constexpr int FIL_ERR = -1;        // not open, no handle free, cache exhausted, read failed,
                                          // bad name
inline constexpr int FIL_ERR_EOF = -2;    // read past the end of a subfile
inline constexpr int FIL_ERR_NO_ENT = -3; // no such directory entry

inline constexpr std::uint16_t FIL_NO_HINT = 0xFFFF;
inline constexpr unsigned FIL_HANDLES = 68;
inline constexpr unsigned FIL_CACHE_SECTORS = 580;

// Handle flags.
inline constexpr std::uint8_t FIL_HDL_ENTRY_FLAGS = 0x03; // from the directory entry
inline constexpr std::uint8_t FIL_HDL_OPEN = 0x08;
inline constexpr std::uint8_t FIL_HDL_SLOT_SHIFT = 4; // bits 4-6

// An open subfile, one of the container's table of 68, lent to the caller by pointer.
struct fil_sub_hdl {
    char name[11]; // 8 + 3 characters, blank-padded
    std::uint8_t flags;
    std::uint32_t size;
    std::int32_t position;
    std::uint32_t sector;       // current subfile sector; 0xFFFFFFFF while none is loaded
    std::uint32_t first_sector; // contiguous image: partition sector of the subfile's start
    std::uint16_t part_pos;     // other images: directory position of the last part read
    std::uint32_t block_sector; // other images: partition sector that starts the current
                                // sector's block
    fil_img_addr addr;          // image address of the loaded sector
    const std::uint8_t *data;   // the loaded sector's 512 bytes
    std::uint16_t dir_pos;      // directory position of part 0; 0xFFFF before it was found
    std::uint8_t image;         // image index
};

// A subfile's image index and directory position in one word: within one count of
// fil_img_generation it names the subfile, so caches of decoded subfile data are keyed by it.
inline std::uint32_t fil_sub_key(const fil_sub_hdl *h) {
    return std::uint32_t{h->image} << 16 | h->dir_pos;
}

// What callers learn of a mounted image.
struct fil_img_info {
    std::uint16_t sector_size;
    std::uint16_t sectors_per_block;
    std::uint16_t total_blocks;
    std::uint16_t used_blocks;
    std::uint8_t version_major;
    std::uint8_t version_minor;
    std::uint8_t update_month;
    std::uint8_t update_year;
    std::uint8_t hdr_byte14;
    std::uint8_t dir_start;
    std::uint8_t hdr_bytes48[9];
    std::uint8_t zero;
    std::uint8_t creation_month;
    std::uint8_t creation_day;
    std::uint16_t creation_year;
    std::uint16_t creation_hour;
    std::uint8_t creation_minute;
    std::uint8_t creation_second;
    char description[51];
};

// Image index: partition * 8 + slot (0-31).
inline constexpr unsigned FIL_IMAGES = 32;

// 0 neither, 1 "DSKIMG", 2 "DSDIMG" at offset 16 of the slot's sector 0.
int fil_img_check_header(fil_slot slot);
int fil_img_info_get(unsigned image, fil_img_info *info);
// A count that moves on whenever an image is mounted or unmounted (and when the container starts
// or ends): bytes of a subfile, known by its image index and directory position, that were read
// while the count had one value are still that subfile's bytes as long as the value holds.
// Inline: the route search's node and road caches ask it on every look-up.
extern std::atomic<std::uint32_t> fil_generation;
inline std::uint32_t fil_img_generation() {
    return fil_generation.load(std::memory_order_acquire);
}

// Opens the subfile "<image>:<NAME>.<EXT>" ('?' matches any character) looking first at the
// directory position hint (FIL_NO_HINT for none).
int fil_sub_open(fil_sub_hdl **hdl, const char *name, std::uint16_t hint);
int fil_sub_read(fil_sub_hdl *hdl, void *buffer, std::uint32_t n);
// Reads the first `head` bytes (at most a sector) of each of `count` sectors of a subfile from
// `sector` on, one after the other into the buffer (the last sector's fewer when the subfile ends
// inside it). For walks that use only the start of each sector, such as the directory's entries.
int fil_sub_read_heads(fil_sub_hdl *hdl, std::uint32_t sector, std::uint32_t count,
                       std::uint32_t head, void *buffer);
int fil_sub_close(fil_sub_hdl **hdl);
int fil_sub_sctr_load(fil_sub_hdl *hdl, std::uint32_t sector);
// The open subfile's name without trailing blanks (at most 8 characters and the terminator).
void fil_sub_name(const fil_sub_hdl *hdl, char out[9]);
