/*
 * Copies an image into memory, points a slot at it either directly or by handle, and answers the
 * slot's handle reads from that copy through a stream device. The device callbacks are static and
 * find their object through the open value, so they share data_, size_ and position_ with mount().
 * The constructor registers the device and opens one file handle that later mounts reuse. The
 * device goes on serving the last image after unmount(), until the next mount replaces it.
 */
#include "support/mapimg/mem_image.h"

#include "FIL/fil_int.h"
#include "UTL/utl_le.h"
#include "WCE/wce.h"
#include "ce/devmgr.h"
#include "ce/files.h"
#include "ce/kernel.h"
#include "support/card/card.h"

#include <cstring>
#include <stdexcept>
#include <string>

namespace tessel::test {

namespace {

constexpr std::uint8_t kCardRegion = 10; // the card's supplementary image

// The open value is the object's own address: the constructor registers `this`, open() hands it
// back, and the later callbacks receive it.
MemImages *self(DWORD_PTR open) {
    return reinterpret_cast<MemImages *>(open);
}

} // namespace

MemImages::MemImages(unsigned index) {
    ce::StreamDriver driver;
    driver.Open = &MemImages::open;
    driver.Close = &MemImages::close;
    driver.Read = &MemImages::read;
    driver.Seek = &MemImages::seek;
    driver.IOControl = &MemImages::io_control;
    // Offered under the card's driver key, so that the program finds it as its card.
    write_card_driver_key();
    registration_ = ce::register_device(u"COM", index, driver, reinterpret_cast<DWORD_PTR>(this),
                                        {kCardDriverKey, kCardPnpId});
    if (!registration_)
        throw std::runtime_error("the memory image device cannot be registered");
    std::u16string name = u"COM";
    // One character holds the index, so it must be 0 to 9: index 9 gives "COM9:".
    name += static_cast<char16_t>(u'0' + index);
    name += u':';
    file_ = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_EXISTING, 0, nullptr);
    if (file_ == INVALID_HANDLE_VALUE)
        throw std::runtime_error("the memory image device cannot be opened");
}

MemImages::~MemImages() {
    // The slot and the card let go first, as both may read through the device; then the handle is
    // closed, and only then is the device under it removed.
    unmount();
    if (card_open_)
        wce_card_forget();
    CloseHandle(file_);
    DeregisterDevice(registration_);
}

bool MemImages::mount(ImagePath path, const std::uint8_t *data, std::size_t size, fil_slot slot) {
    // The old slot must let go before copy_ is replaced, since a mapped slot points straight into
    // the old block.
    unmount();
    // Filled at once: zeroing it first would cost a fuzz input as much as the copy.
    copy_ = std::make_unique_for_overwrite<std::uint8_t[]>(size);
    if (size != 0)
        std::memcpy(copy_.get(), data, size);
    data = copy_.get();
    data_ = data;
    size_ = size;
    position_ = 0;
    slot_ = slot < FIL_SLOT_COUNT && path != ImagePath::Card ? slot : slot_of(path);
    // Set before the image is tried, so that a mount that fails or throws is still undone by the
    // next unmount().
    mounted_ = true;
    on_card_ = path == ImagePath::Card;
    switch (path) {
    case ImagePath::Card:
        // Only the first card mount opens the card; later ones find card_open_ set and reuse the
        // handle.
        if (!card_open_) {
            wce_card_open();
            if (wce_get_card_handle() == INVALID_HANDLE_VALUE)
                throw std::runtime_error("the memory image device cannot be opened as the card");
            card_open_ = true;
        }
        // As the program opens the card's slot: the card's handle, the region's size unknown.
        fil_open_image(slot_, true);
        return fil_slot_is_open(slot_);
    case ImagePath::Mapped:
        fil_slots[slot_] = fil_slot_rec{INVALID_HANDLE_VALUE, data, size, false};
        break;
    case ImagePath::File:
        fil_slots[slot_] = fil_slot_rec{file_, nullptr, size, false};
        break;
    }
    return fil_mount(slot_);
}

void MemImages::unmount() {
    if (!mounted_)
        return;
    mounted_ = false;
    if (on_card_) {
        fil_open_image(slot_, false); // the card's handle stays open
    } else {
        // Neither the bytes nor the device handle belong to the slot: it only lets go of them.
        fil_unmount(slot_);
        fil_slots[slot_] = fil_slot_rec{INVALID_HANDLE_VALUE, nullptr, 0, false};
    }
    slot_ = FIL_SLOT_NONE;
}

DWORD_PTR MemImages::open(DWORD_PTR device, DWORD, DWORD) {
    return device;
}

BOOL MemImages::close(DWORD_PTR) {
    return TRUE;
}

DWORD MemImages::read(DWORD_PTR open, LPVOID buffer, DWORD count) {
    MemImages *m = self(open);
    // A position at or past the end leaves 0 bytes, which also keeps the subtraction from
    // wrapping. At position 900 of 1000, a request for 512 copies 100 and moves to 1000.
    const std::size_t left = m->position_ < m->size_ ? m->size_ - m->position_ : 0;
    const std::size_t n = count < left ? count : left;
    if (n)
        std::memcpy(buffer, m->data_ + m->position_, n);
    m->position_ += n;
    return static_cast<DWORD>(n);
}

DWORD MemImages::seek(DWORD_PTR open, LONG amount, DWORD method) {
    MemImages *m = self(open);
    // Summed in 64 bits so that a result below zero shows. A position past the end is accepted,
    // and read() then returns 0.
    long long to = amount;
    if (method == FILE_CURRENT)
        to += static_cast<long long>(m->position_);
    else if (method == FILE_END)
        to += static_cast<long long>(m->size_);
    if (to < 0) {
        SetLastError(ERROR_NEGATIVE_SEEK);
        return 0xFFFFFFFF;
    }
    m->position_ = static_cast<std::size_t>(to);
    return static_cast<DWORD>(to);
}

BOOL MemImages::io_control(DWORD_PTR open, DWORD code, BYTE *in, DWORD in_size, BYTE *out,
                           DWORD out_size, DWORD *returned) {
    MemImages *m = self(open);
    if (code == IOCTL_CARD_GPS_MODE)
        return TRUE; // the receiver's power: nothing to switch here
    // The request holds a little-endian offset in bytes 0 to 3 and the region number in byte 4. An
    // empty output needs no buffer.
    if (code != IOCTL_CARD_RGN_READ || !in || in_size < 8 || (!out && out_size) ||
        in[4] != kCardRegion) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // In 64 bits the end of the range cannot wrap: offset 0xFFFFFFF0 with 32 bytes ends at
    // 0x100000010, where 32 bits would give 0x10.
    const std::uint64_t offset = utl_le_u32(in);
    if (!m->data_ || offset + out_size > m->size_) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (out_size)
        std::memcpy(out, m->data_ + offset, out_size);
    *returned = out_size;
    return TRUE;
}

} // namespace tessel::test
