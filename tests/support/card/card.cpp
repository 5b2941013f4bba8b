/*
 * Implements a stream driver whose static callbacks all work on one CardDevice, whose address the
 * device manager hands back as the context. Control codes pass through control(), which applies
 * holds and requested failures before it serves regions, receiver power and reset, or the serial
 * settings. Serial data takes another path: pump() collects what the receiver model sent, read()
 * releases it at the line rate measured on the virtual clock, and write() passes bytes to the
 * model. One mutex guards the state shared by driver calls and the test's setters and getters, and
 * one condition variable serves both sides of a hold.
 */
#include "support/card/card.h"

#include "UTL/utl_le.h"
#include "ce/clock.h"
#include "ce/devmgr.h"
#include "ce/kernel.h"
#include "ce/registry.h"
#include "support/receiver/binary.h"
#include "support/receiver/serial_peer.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <utility>

namespace tessel::test {

namespace {

constexpr DWORD kNoRegion = 27; // the card driver's "no such region"

BOOL fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

} // namespace

void write_card_driver_key() {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kCardDriverKey, 0, nullptr, 0, 0, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    const std::u16string name = kCardFriendlyName;
    // The size is in bytes and counts the terminating zero: 14 characters give (14 + 1) * 2 = 30.
    RegSetValueExW(key, u"FriendlyName", 0, REG_SZ, reinterpret_cast<const BYTE *>(name.c_str()),
                   static_cast<DWORD>((name.size() + 1) * 2));
    RegCloseKey(key);
}

CardDevice::CardDevice(unsigned index) {
    write_card_driver_key();
    // All 0xFF means no mark at byte 2048, so the first read of region 25 goes through the erase
    // and mark step in region_read.
    regions_[25] = std::vector<std::uint8_t>(kCardBackupSize, 0xFF);
    ce::StreamDriver driver;
    driver.Open = &CardDevice::open;
    driver.Close = &CardDevice::close;
    driver.IOControl = &CardDevice::io_control;
    driver.Read = &CardDevice::read;
    driver.Write = &CardDevice::write;
    dcb_.DCBlength = sizeof dcb_;
    dcb_.BaudRate = 9600;
    dcb_.ByteSize = 8;
    registration_ = ce::register_device(u"COM", index, driver, reinterpret_cast<DWORD_PTR>(this),
                                        {kCardDriverKey, kCardPnpId});
    EXPECT_NE(registration_, nullptr) << "COM" << index << ": is taken";
    name_ = u"COM";
    // The index becomes a single character, so only 0 to 9 give a digit: 7 makes "COM7:".
    name_ += char16_t(u'0' + index);
    name_ += u':';
}

CardDevice::~CardDevice() {
    // Wakes control codes waiting in a hold; otherwise they would stay blocked inside an object
    // that is going away.
    let_go();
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

std::vector<std::uint8_t> CardDevice::region(std::uint8_t region) const {
    std::lock_guard lk(lock_);
    auto it = regions_.find(region);
    return it == regions_.end() ? std::vector<std::uint8_t>{} : it->second;
}

void CardDevice::set_answering(bool answering) {
    std::lock_guard lk(lock_);
    answering_ = answering;
}

void CardDevice::fail_next(DWORD code, DWORD error) {
    std::lock_guard lk(lock_);
    // One pending error is kept for each code; a second call for the same code before it is used
    // replaces the first.
    fail_next_[code] = error;
}

void CardDevice::short_next_write(DWORD bytes) {
    std::lock_guard lk(lock_);
    short_write_ = bytes;
}

void CardDevice::hold() {
    std::lock_guard lk(lock_);
    held_ = true;
}

void CardDevice::let_go() {
    std::lock_guard lk(lock_);
    held_ = false;
    changed_.notify_all();
}

void CardDevice::wait_held(unsigned n) const {
    // control() notifies this condition when it starts to wait in a hold. The limit turns a code
    // that never arrives into a test failure instead of a hang.
    std::unique_lock lk(lock_);
    EXPECT_TRUE(changed_.wait_for(lk, tessel::test::kHang, [&] { return waiting_ >= n; }))
        << "no control code reached the card";
}

unsigned CardDevice::region_reads() const {
    std::lock_guard lk(lock_);
    return reads_;
}

unsigned CardDevice::erases(std::uint8_t region) const {
    std::lock_guard lk(lock_);
    auto it = erases_.find(region);
    return it == erases_.end() ? 0 : it->second;
}

bool CardDevice::receiver_on() const {
    std::lock_guard lk(lock_);
    return receiver_on_;
}

std::vector<std::uint8_t> CardDevice::reset_pulses() const {
    std::lock_guard lk(lock_);
    return pulses_;
}

void CardDevice::fail_open(DWORD error) {
    std::lock_guard lk(lock_);
    open_error_ = error;
}

std::vector<std::string> CardDevice::calls() const {
    std::lock_guard lk(lock_);
    return calls_;
}

unsigned CardDevice::opens() const {
    std::lock_guard lk(lock_);
    return opens_;
}

unsigned CardDevice::closes() const {
    std::lock_guard lk(lock_);
    return closes_;
}

DWORD_PTR CardDevice::open(DWORD_PTR device, DWORD, DWORD) {
    auto *card = reinterpret_cast<CardDevice *>(device);
    std::lock_guard lk(card->lock_);
    // The exchange clears the error as it is read, so one open fails and the next succeeds. A
    // failed open returns 0 and is neither counted nor listed in calls_.
    if (const DWORD error = std::exchange(card->open_error_, 0)) {
        SetLastError(error);
        return 0;
    }
    ++card->opens_;
    card->calls_.push_back("open");
    // The same pointer serves as the open context, so all handles on the device share one state.
    return device;
}

BOOL CardDevice::close(DWORD_PTR open) {
    auto *card = reinterpret_cast<CardDevice *>(open);
    std::lock_guard lk(card->lock_);
    ++card->closes_;
    card->calls_.push_back("close");
    return TRUE;
}

BOOL CardDevice::io_control(DWORD_PTR open, DWORD code, BYTE *in, DWORD in_size, BYTE *out,
                            DWORD out_size, DWORD *returned) {
    auto *card = reinterpret_cast<CardDevice *>(open);
    // control() has released the lock by the time it returns, so the entry below takes it again.
    // The entry marks completion, not arrival: a held code is listed only after let_go(), and a
    // region read appears as "done 7200B".
    const BOOL ok = card->control(code, in, in_size, out, out_size, returned);
    // Kept and set again below, so that the bookkeeping cannot change the error the caller sees.
    const DWORD error = GetLastError();
    {
        std::lock_guard lk(card->lock_);
        char text[24];
        std::snprintf(text, sizeof text, "done %X", static_cast<unsigned>(code));
        card->calls_.push_back(text);
    }
    SetLastError(error);
    return ok;
}

BOOL CardDevice::control(DWORD code, const BYTE *in, DWORD in_size, BYTE *out, DWORD out_size,
                         DWORD *returned) {
    std::unique_lock lk(lock_);
    // The wait releases the lock, so the test can still call let_go() and the other methods.
    // waiting_ is raised before the notify because wait_held() tests it on waking.
    if (held_) {
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lk, [&] { return !held_; });
        --waiting_;
    }
    if (code == kCardRegionRead)
        ++reads_;
    // Tested before the requested failures, so an error set with fail_next() stays pending while
    // the card is not answering.
    if (!answering_)
        return fail(ERROR_GEN_FAILURE);
    if (auto it = fail_next_.find(code); it != fail_next_.end()) {
        const DWORD error = it->second;
        fail_next_.erase(it);
        return fail(error);
    }
    switch (code) {
    case kCardRegionRead:
        return region_read(in, in_size, out, out_size, returned);
    case kCardRegionWrite:
        return region_write(in, in_size, returned);
    case kCardRegionErase: {
        if (!in || in_size != 1)
            return fail(ERROR_INVALID_PARAMETER);
        auto it = regions_.find(in[0]);
        if (it == regions_.end())
            return fail(kNoRegion);
        std::fill(it->second.begin(), it->second.end(), 0xFF);
        ++erases_[in[0]];
        return TRUE;
    }
    case kCardGpsMode:
        if (!in || in_size < 1)
            return fail(ERROR_INVALID_PARAMETER);
        // The state is kept even without a model, so receiver_on() works for tests that attach
        // none.
        receiver_on_ = in[0] != 0;
        if (model_)
            model_->power(receiver_on_);
        return TRUE;
    case kCardGpsReset:
        if (!in || in_size < 1)
            return fail(ERROR_INVALID_PARAMETER);
        // The pulse length is only recorded; the model is reset at once, whatever the length.
        pulses_.push_back(in[0]);
        if (model_)
            model_->reset();
        return TRUE;
    default:
        return serial_control(code, in, in_size, out, out_size, returned);
    }
}

void CardDevice::attach(BinaryReceiver *model) {
    std::lock_guard lk(lock_);
    model_ = model;
    line_.clear();
    // The line, the credit and the time start afresh, so that time passed before the attach does
    // not let the new model's bytes through early.
    last_ms_ = ce::clock::now_ms();
    credit_ = 0;
}

DWORD CardDevice::program_baud() const {
    std::lock_guard lk(lock_);
    return dcb_.BaudRate;
}

BOOL CardDevice::serial_control(DWORD code, const BYTE *in, DWORD in_size, BYTE *out,
                                DWORD out_size, DWORD *returned) {
    // give and take copy whole structures and refuse a missing or too small buffer. A larger
    // buffer is accepted, and give reports the structure's size, not the buffer's.
    auto give = [&](const auto &value) {
        if (!out || out_size < sizeof value)
            return fail(ERROR_INVALID_PARAMETER);
        std::memcpy(out, &value, sizeof value);
        if (returned)
            *returned = sizeof value;
        return TRUE;
    };
    auto take = [&](auto *value) {
        if (!in || in_size < sizeof *value)
            return fail(ERROR_INVALID_PARAMETER);
        std::memcpy(value, in, sizeof *value);
        return TRUE;
    };
    switch (code) {
    case IOCTL_SERIAL_GET_DCB:
        return give(dcb_);
    case IOCTL_SERIAL_SET_DCB: {
        DCB d{};
        if (!take(&d))
            return FALSE;
        pump(); // what arrived at the old rate stays as it came
        dcb_ = d;
        return TRUE;
    }
    case IOCTL_SERIAL_GET_TIMEOUTS:
        return give(timeouts_);
    case IOCTL_SERIAL_SET_TIMEOUTS:
        return take(&timeouts_);
    case IOCTL_SERIAL_PURGE: {
        DWORD flags = 0;
        if (!take(&flags))
            return FALSE;
        if (flags & PURGE_RXCLEAR) {
            // Pumping first brings in what the model has already sent, so the purge drops that too
            // instead of leaving it for the next read.
            pump();
            line_.clear();
        }
        return TRUE;
    }
    case IOCTL_SERIAL_GET_COMMSTATUS: {
        pump();
        SERIAL_DEV_STATUS st{};
        return give(st);
    }
    default:
        return fail(ERROR_INVALID_PARAMETER);
    }
}

// Credit is the number of bytes the line could have carried: 100 ms at 9600 baud add 100 * 9600 /
// 10000 = 96. It falls to 0 when nothing is queued, so a silent period cannot be saved up and
// spent on a later burst.
void CardDevice::pump() {
    const std::uint64_t now = ce::clock::now_ms();
    const std::uint64_t elapsed = now - last_ms_;
    last_ms_ = now;
    if (!model_)
        return;
    for (BinaryReceiver::Chunk &c : model_->output(now))
        line_.push_back({std::move(c.bytes), c.baud});
    // A byte every ten bit times at the model's rate while it has something to send.
    credit_ =
        line_.empty() ? 0 : credit_ + static_cast<double>(elapsed) * line_.front().baud / 10000.0;
}

DWORD CardDevice::read(DWORD_PTR open, LPVOID buffer, DWORD count) {
    auto *card = reinterpret_cast<CardDevice *>(open);
    std::lock_guard lk(card->lock_);
    if (!card->answering_) {
        SetLastError(ERROR_GEN_FAILURE);
        return 0xFFFFFFFF;
    }
    card->pump();
    std::string out;
    while (!card->line_.empty() && out.size() < count) {
        Piece &p = card->line_.front();
        // Only whole bytes are released, and the fraction stays in credit_: 1 ms at 9600 baud
        // gives 0.96 and no byte, a second makes 1.92, so one byte goes out and 0.92 remains.
        const std::size_t n =
            std::min({static_cast<std::size_t>(card->credit_), p.bytes.size(), count - out.size()});
        if (n == 0)
            break;
        std::string part = p.bytes.substr(0, n);
        if (p.baud != card->dcb_.BaudRate)
            part = uart_garble(part, p.baud, card->dcb_.BaudRate);
        // The cut to the remaining room comes after garbling, so the copy into the caller's buffer
        // stays within count whatever length garbling gives.
        out += part.substr(0, count - out.size());
        p.bytes.erase(0, n);
        card->credit_ -= static_cast<double>(n);
        if (p.bytes.empty())
            card->line_.erase(card->line_.begin());
    }
    std::memcpy(buffer, out.data(), out.size());
    return static_cast<DWORD>(out.size());
}

DWORD CardDevice::write(DWORD_PTR open, LPCVOID buffer, DWORD count) {
    auto *card = reinterpret_cast<CardDevice *>(open);
    std::lock_guard lk(card->lock_);
    if (!card->answering_) {
        SetLastError(ERROR_GEN_FAILURE);
        return 0xFFFFFFFF;
    }
    // Output the model has due is collected before the new input can affect it.
    card->pump();
    if (card->model_) {
        std::string in(static_cast<const char *>(buffer), count);
        const DWORD own = card->model_->baud();
        // The bytes leave at the program's rate and are heard at the model's, so a mismatch
        // garbles them. The full count is reported either way, and without a model the bytes are
        // dropped.
        if (own != card->dcb_.BaudRate)
            in = uart_garble(in, card->dcb_.BaudRate, own);
        card->model_->input(in, ce::clock::now_ms());
    }
    return count;
}

// The mark is stored low byte first, 0x55 at 2048 and 0xAA at 2049. An image too short to hold it
// is left alone.
void CardDevice::mark_backup(std::vector<std::uint8_t> &image) {
    if (image.size() >= kCardBackupMark + 2)
        utl_le_put16(image.data() + kCardBackupMark, 0xAA55);
}

BOOL CardDevice::region_read(const BYTE *in, DWORD in_size, BYTE *out, DWORD out_size,
                             DWORD *returned) {
    if (!in || in_size != 8 || !out || !out_size)
        return fail(ERROR_INVALID_PARAMETER);
    // Held in 64 bits so that the bounds check below cannot wrap: offset 0xFFFFFFF0 plus 0x20
    // would be 0x10 in 32 bits and pass.
    const std::uint64_t offset = utl_le_u32(in);
    auto it = regions_.find(in[4]);
    if (it == regions_.end())
        return fail(kNoRegion);
    std::vector<std::uint8_t> &image = it->second;
    // The backup region is made ready (erased and marked) before its first read.
    if (in[4] == 25 && image.size() >= kCardBackupMark + 2 &&
        utl_le_u16(image.data() + kCardBackupMark) != 0xAA55) {
        std::fill(image.begin(), image.end(), 0xFF);
        ++erases_[25];
        mark_backup(image);
    }
    if (offset + out_size > image.size())
        return fail(ERROR_READ_FAULT);
    std::memcpy(out, image.data() + offset, out_size);
    *returned = out_size;
    return TRUE;
}

// The data is ANDed into the image, so writing 0x0F over 0xF0 leaves 0x00; a region must be erased
// first to take new contents exactly.
BOOL CardDevice::region_write(const BYTE *in, DWORD in_size, DWORD *returned) {
    if (!in || in_size < 16)
        return fail(ERROR_INVALID_PARAMETER);
    const std::uint64_t offset = utl_le_u32(in);
    const DWORD length = utl_le_u32(in + 8);
    // The record must be exactly its 16-byte header plus the stated length, which keeps the copy
    // loop inside the input.
    if (in_size != 16 + std::uint64_t(length))
        return fail(ERROR_INVALID_PARAMETER);
    auto it = regions_.find(in[12]);
    if (it == regions_.end())
        return fail(kNoRegion);
    std::vector<std::uint8_t> &image = it->second;
    if (offset + length > image.size())
        return fail(ERROR_WRITE_FAULT);
    DWORD n = length;
    // 0xFFFFFFFF means no limit. A limit serves one write, which still succeeds: 100 bytes with a
    // limit of 10 store and report 10.
    if (short_write_ != 0xFFFFFFFF) {
        n = std::min(n, short_write_);
        short_write_ = 0xFFFFFFFF;
    }
    // NAND bits only go from 1 to 0 without an erase.
    for (DWORD i = 0; i < n; ++i)
        image[offset + i] &= in[16 + i];
    // Written data may have cleared bits of the mark, so it is put back after each write to the
    // backup region.
    if (in[12] == 25)
        mark_backup(image);
    *returned = n;
    return TRUE;
}

} // namespace tessel::test
