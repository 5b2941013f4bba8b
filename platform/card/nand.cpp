// The card's NAND flash chip.

#include "card/nand.h"

#include <algorithm>

namespace ce::card {
namespace {

constexpr BYTE kCtlDeselect = 0x01, kCtlCommand = 0x02, kCtlAddress = 0x04;
constexpr BYTE kStatusReady = 0x40, kStatusWritable = 0x80;

} // namespace

std::shared_ptr<NandChip> NandChip::make(BYTE id) {
    switch (id) {
    case 0x73:
        return std::shared_ptr<NandChip>(new NandChip(id, 1024, 2));
    case 0x75:
        return std::shared_ptr<NandChip>(new NandChip(id, 2048, 2));
    case 0x76:
        return std::shared_ptr<NandChip>(new NandChip(id, 4096, 3));
    case 0x79:
        return std::shared_ptr<NandChip>(new NandChip(id, 8192, 3));
    default:
        return nullptr;
    }
}

NandChip::NandChip(BYTE id, unsigned blocks, unsigned row_bytes)
    : id_(id), blocks_(blocks), row_bytes_(row_bytes), pages_(blocks * kPagesPerBlock) {}

NandChip::Page NandChip::page(unsigned row) const {
    std::lock_guard lk(lock_);
    Page p;
    p.fill(0xFF);
    if (row < pages_.size() && pages_[row])
        p = *pages_[row];
    return p;
}

void NandChip::set_page(unsigned row, const Page &bytes) {
    std::lock_guard lk(lock_);
    if (row >= pages_.size())
        return;
    if (std::all_of(bytes.begin(), bytes.end(), [](BYTE b) { return b == 0xFF; }))
        pages_[row].reset();
    else
        pages_[row] = std::make_unique<Page>(bytes);
}

bool NandChip::erased(unsigned row) const {
    std::lock_guard lk(lock_);
    return row < pages_.size() && !pages_[row];
}

void NandChip::mark_bad(unsigned block) {
    Page p = page(block * kPagesPerBlock);
    p[kPageData + 5] = 0x00;
    set_page(block * kPagesPerBlock, p);
}

void NandChip::flip_on_read(unsigned row, unsigned bit) {
    std::lock_guard lk(lock_);
    if (row < pages_.size() && bit < kPageBytes * 8)
        read_flips_[row].push_back(bit);
}

void NandChip::flip_stored(unsigned row, unsigned bit) {
    Page p = page(row);
    if (bit >= kPageBytes * 8)
        return;
    p[bit / 8] ^= static_cast<BYTE>(1u << (bit % 8));
    set_page(row, p);
}

void NandChip::set_busy_ms(std::uint64_t ms) {
    std::lock_guard lk(lock_);
    busy_us_ = ms * 1000;
}

void NandChip::cut_power_after(std::uint64_t bytes) {
    std::lock_guard lk(lock_);
    cut_after_ = bytes;
}

bool NandChip::powered() const {
    std::lock_guard lk(lock_);
    return powered_;
}

void NandChip::power_on() {
    std::lock_guard lk(lock_);
    powered_ = true;
    mode_ = Mode::Idle;
    ctl_ = kCtlDeselect;
    ready_at_us_ = 0;
    addr_.clear();
}

std::uint64_t NandChip::programs() const {
    std::lock_guard lk(lock_);
    return programs_;
}

std::uint64_t NandChip::erases() const {
    std::lock_guard lk(lock_);
    return erases_;
}

BYTE NandChip::stored(unsigned row, unsigned col) const {
    if (row >= pages_.size() || col >= kPageBytes || !pages_[row])
        return 0xFF;
    return (*pages_[row])[col];
}

void NandChip::control(BYTE ctl) {
    std::lock_guard lk(lock_);
    ctl_ = ctl;
}

BYTE NandChip::read(std::uint64_t now_us) {
    std::lock_guard lk(lock_);
    if (!powered_)
        return 0x00;
    if (ctl_ & kCtlDeselect)
        return 0xFF;
    switch (mode_) {
    case Mode::Status:
        return now_us >= ready_at_us_ ? BYTE(kStatusReady | kStatusWritable) : kStatusWritable;
    case Mode::Id:
        return id_index_++ == 0 ? id_ : BYTE{0xFF};
    case Mode::Read: {
        if (now_us < ready_at_us_ || row_ >= pages_.size())
            return 0xFF;
        BYTE b = stored(row_, col_);
        if (row_ == active_row_)
            for (unsigned bit : active_flips_)
                if (bit / 8 == col_)
                    b ^= static_cast<BYTE>(1u << (bit % 8));
        if (++col_ == kPageBytes) {
            // Sequential reads go on with the next page, in the same area.
            ++row_;
            col_ = area_;
            active_row_ = ~0u;
        }
        return b;
    }
    default:
        return 0xFF;
    }
}

void NandChip::write(BYTE value, std::uint64_t now_us) {
    std::lock_guard lk(lock_);
    if (!powered_ || (ctl_ & kCtlDeselect))
        return;
    if (ctl_ & kCtlCommand)
        command(value, now_us);
    else if (ctl_ & kCtlAddress)
        address(value, now_us);
    else if (mode_ == Mode::Input && col_ < kPageBytes)
        input_[col_++] = value;
}

void NandChip::command(BYTE c, std::uint64_t now_us) {
    addr_.clear();
    switch (c) {
    case 0x90:
        mode_ = Mode::Id;
        id_index_ = 0;
        return;
    case 0x00:
    case 0x50:
        // Without a new address the read goes on where it was.
        area_ = c == 0x50 ? kPageData : 0;
        mode_ = Mode::Read;
        return;
    case 0x80:
        mode_ = Mode::Input;
        input_.fill(0xFF);
        col_ = area_;
        return;
    case 0x10:
        if (mode_ == Mode::Input)
            program(now_us);
        mode_ = Mode::Idle;
        return;
    case 0x60:
        mode_ = Mode::Erase;
        return;
    case 0xD0:
        if (mode_ == Mode::Erase && row_ < pages_.size()) {
            const unsigned first = row_ - row_ % kPagesPerBlock;
            for (unsigned r = first; r < first + kPagesPerBlock; ++r)
                pages_[r].reset();
            ++erases_;
            ready_at_us_ = now_us + busy_us_;
        }
        mode_ = Mode::Idle;
        return;
    case 0x70:
        mode_ = Mode::Status;
        return;
    case 0xFF:
        mode_ = Mode::Idle;
        area_ = 0;
        return;
    default:
        mode_ = Mode::Idle;
        return;
    }
}

void NandChip::address(BYTE a, std::uint64_t now_us) {
    addr_.push_back(a);
    const unsigned row_at = mode_ == Mode::Erase ? 0 : 1;
    const unsigned need = mode_ == Mode::Erase ? row_bytes_ : row_bytes_ + 1;
    if (mode_ == Mode::Id || addr_.size() != need)
        return;
    unsigned row = 0;
    for (unsigned i = 0; i < row_bytes_; ++i)
        row |= unsigned{addr_[row_at + i]} << (8 * i);
    row_ = row;
    if (mode_ == Mode::Erase)
        return;
    col_ = area_ + (area_ ? addr_[0] % kSpare : addr_[0]);
    if (mode_ == Mode::Read) {
        ready_at_us_ = now_us + busy_us_;
        active_row_ = row_;
        active_flips_.clear();
        auto it = read_flips_.find(row_);
        if (it != read_flips_.end()) {
            active_flips_ = std::move(it->second);
            read_flips_.erase(it);
        }
    }
}

void NandChip::program(std::uint64_t now_us) {
    if (row_ >= pages_.size())
        return;
    unsigned count = kPageBytes;
    if (cut_after_ != 0 && cut_after_ <= kPageBytes) {
        count = static_cast<unsigned>(cut_after_);
        powered_ = false;
        cut_after_ = 0;
    } else if (cut_after_ != 0) {
        cut_after_ -= kPageBytes;
    }
    Page p;
    p.fill(0xFF);
    if (pages_[row_])
        p = *pages_[row_];
    for (unsigned i = 0; i < count; ++i)
        p[i] &= input_[i];
    if (std::all_of(p.begin(), p.end(), [](BYTE b) { return b == 0xFF; }))
        pages_[row_].reset();
    else
        pages_[row_] = std::make_unique<Page>(p);
    ++programs_;
    ready_at_us_ = now_us + busy_us_;
}

} // namespace ce::card
