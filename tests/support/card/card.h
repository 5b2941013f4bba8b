// The GPS card as a device for tests: a stream driver registered as "COM<n>:" that answers the
// card's NAND region read from region images held in memory. The real card driver plugs into the
// same device manager later; this one knows only what the tests need.
#pragma once

#include "ce/types.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace tessel::test {

// The card driver's private control code that reads a NAND region: input {u32 byte offset,
// u8 region, three bytes 0}, output the bytes read.
inline constexpr DWORD kCardRegionRead = 0x7200B;

class CardDevice {
public:
    // Registers the device as "COM<index>:" (index 0 to 9).
    explicit CardDevice(unsigned index = 7);
    // Deregisters the device: open handles on it fail from then on.
    ~CardDevice();
    CardDevice(const CardDevice &) = delete;
    CardDevice &operator=(const CardDevice &) = delete;

    // The device name to open ("COM7:").
    const std::u16string &name() const { return name_; }

    // The contents of a region; a region without an image cannot be read.
    void set_region(std::uint8_t region, std::vector<std::uint8_t> image);
    void clear_region(std::uint8_t region);
    // A card that stops answering: every control code fails (ERROR_GEN_FAILURE) until it answers
    // again.
    void set_answering(bool answering);
    // Region reads answered so far (successful or not).
    unsigned region_reads() const;

private:
    static DWORD_PTR open(DWORD_PTR device, DWORD access, DWORD share);
    static BOOL close(DWORD_PTR open);
    static BOOL io_control(DWORD_PTR open, DWORD code, BYTE *in, DWORD in_size, BYTE *out,
                           DWORD out_size, DWORD *returned);
    BOOL region_read(const BYTE *in, DWORD in_size, BYTE *out, DWORD out_size, DWORD *returned);

    std::u16string name_;
    HANDLE registration_ = nullptr;
    mutable std::mutex lock_;
    std::map<std::uint8_t, std::vector<std::uint8_t>> regions_;
    bool answering_ = true;
    unsigned reads_ = 0;
};

} // namespace tessel::test
