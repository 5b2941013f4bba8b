// Map images offered to the map-image files straight from memory, for fuzz targets and benchmarks
// that mount thousands of images a second: no file is written and nothing is mapped.
//
// Each of the three ways a slot reaches its image can be taken:
//   Mapped: the slot reads the bytes in place, as a memory-mapped image file;
//   File:   the slot reads sectors through the file calls (position and read) of a stream device,
//           into the sector cache, as an image file that cannot be mapped;
//   Card:   the slot is the card's region 10, read sector by sector through the card's control
//           code into the sector cache.
// One stream device ("COM<n>:", registered as the card) serves both the file calls and the card's
// control code from the bytes given last.
#pragma once

#include "FIL/fil.h"

#include "ce/types.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace tessel::test {

enum class ImagePath { Mapped, File, Card };

class MemImages {
public:
    // Registers the device "COM<index>:" under the card's driver key. The card layer must be
    // started (wce_init); the program opens the device as its card at the first mount on the
    // card's path, which needs it to be the only card device registered.
    explicit MemImages(unsigned index = 9);
    ~MemImages();
    MemImages(const MemImages &) = delete;
    MemImages &operator=(const MemImages &) = delete;

    // Offers a copy of the bytes, in a block of their exact size, on a path and mounts the
    // slot of that path (2 for Mapped and File, 3 for Card; Mapped and File may name another slot
    // that is not a card's). True when an image got mounted.
    bool mount(ImagePath path, const std::uint8_t *data, std::size_t size,
               fil_slot slot = FIL_SLOT_NONE);
    // Unmounts and closes the slot mounted last, if any.
    void unmount();
    // The slot of a path.
    static fil_slot slot_of(ImagePath path) { return path == ImagePath::Card ? 3 : 2; }

private:
    static DWORD_PTR open(DWORD_PTR device, DWORD access, DWORD share);
    static BOOL close(DWORD_PTR open);
    static DWORD read(DWORD_PTR open, LPVOID buffer, DWORD count);
    static DWORD seek(DWORD_PTR open, LONG amount, DWORD method);
    static BOOL io_control(DWORD_PTR open, DWORD code, BYTE *in, DWORD in_size, BYTE *out,
                           DWORD out_size, DWORD *returned);

    HANDLE registration_ = nullptr;
    HANDLE file_ = nullptr;  // the device opened through the file calls
    bool card_open_ = false; // the program opened the device as its card
    // The image in a block of its exact size, so that a read past its end is caught.
    std::unique_ptr<std::uint8_t[]> copy_;
    const std::uint8_t *data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t position_ = 0;
    bool mounted_ = false;
    bool on_card_ = false;
    fil_slot slot_ = FIL_SLOT_NONE;
};

} // namespace tessel::test
