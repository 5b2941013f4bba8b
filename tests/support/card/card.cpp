#include "support/card/card.h"

#include "UTL/utl_le.h"
#include "ce/devmgr.h"
#include "ce/kernel.h"

#include <gtest/gtest.h>

#include <cstring>

namespace tessel::test {

CardDevice::CardDevice(unsigned index) {
    ce::StreamDriver driver;
    driver.Open = &CardDevice::open;
    driver.Close = &CardDevice::close;
    driver.IOControl = &CardDevice::io_control;
    registration_ = ce::register_device(u"COM", index, driver, reinterpret_cast<DWORD_PTR>(this));
    EXPECT_NE(registration_, nullptr) << "COM" << index << ": is taken";
    name_ = u"COM";
    name_ += char16_t(u'0' + index);
    name_ += u':';
}

CardDevice::~CardDevice() {
    if (registration_)
        DeregisterDevice(registration_);
}

void CardDevice::set_region(std::uint8_t region, std::vector<std::uint8_t> image) {
    std::lock_guard lk(lock_);
    regions_[region] = std::move(image);
}

void CardDevice::clear_region(std::uint8_t region) {
    std::lock_guard lk(lock_);
    regions_.erase(region);
}

void CardDevice::set_answering(bool answering) {
    std::lock_guard lk(lock_);
    answering_ = answering;
}

unsigned CardDevice::region_reads() const {
    std::lock_guard lk(lock_);
    return reads_;
}

DWORD_PTR CardDevice::open(DWORD_PTR device, DWORD, DWORD) {
    return device;
}

BOOL CardDevice::close(DWORD_PTR) {
    return TRUE;
}

BOOL CardDevice::io_control(DWORD_PTR open, DWORD code, BYTE *in, DWORD in_size, BYTE *out,
                            DWORD out_size, DWORD *returned) {
    auto *card = reinterpret_cast<CardDevice *>(open);
    if (code == kCardRegionRead)
        return card->region_read(in, in_size, out, out_size, returned);
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}

BOOL CardDevice::region_read(const BYTE *in, DWORD in_size, BYTE *out, DWORD out_size,
                             DWORD *returned) {
    std::lock_guard lk(lock_);
    ++reads_;
    if (!answering_) {
        SetLastError(ERROR_GEN_FAILURE);
        return FALSE;
    }
    if (!in || in_size < 8 || (!out && out_size)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::uint64_t offset = utl_le_u32(in);
    auto it = regions_.find(in[4]);
    if (it == regions_.end() || offset + out_size > it->second.size()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (out_size)
        std::memcpy(out, it->second.data() + offset, out_size);
    *returned = out_size;
    return TRUE;
}

} // namespace tessel::test
