// The card's NAND flash chip.

#include "card/nand.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ce::card {
namespace {

// Bits of the control latch, in order of precedence: deselected, the chip ignores writes;
// otherwise a written byte is a command, else an address, and with none of the bits set it is
// data.
constexpr BYTE kCtlDeselect = 0x01, kCtlCommand = 0x02, kCtlAddress = 0x04;
// Status reads 0xC0 when the chip is ready and 0x80 while it is busy.
constexpr BYTE kStatusReady = 0x40, kStatusWritable = 0x80;

} // namespace

// For each id, the number of blocks and the number of address bytes that make up a row. An unknown
// id gives null. The chip lives in memory until open_file gives it a mapping.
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
    : id_(id), blocks_(blocks), row_bytes_(row_bytes) {}

namespace {

bool all_erased(const BYTE *p, std::size_t n) {
    return std::all_of(p, p + n, [](BYTE b) { return b == 0xFF; });
}

// Reads errno, so it has to be called before another system call can change it.
std::string reason(const std::filesystem::path &path, const char *what) {
    std::string out = "the chip file \"";
    out += path.string();
    out += "\" ";
    out += what;
    out += " (";
    out += std::strerror(errno);
    out += ")";
    return out;
}

// Grows the file to `size` bytes of erased flash (0xFF); what it holds stays.
bool extend_erased(int fd, std::size_t size) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return false;
    // Starts at the file's present end, so growth that broke off earlier is picked up there, and a
    // file already long enough is not written.
    std::size_t at = static_cast<std::size_t>(st.st_size);
    static const std::vector<BYTE> ff(1 << 16, 0xFF);
    while (at < size) {
        const std::size_t n = std::min(ff.size(), size - at);
        const ssize_t w = ::pwrite(fd, ff.data(), n, static_cast<off_t>(at));
        if (w <= 0)
            return false;
        at += static_cast<std::size_t>(w);
    }
    return true;
}

} // namespace

std::shared_ptr<NandChip> NandChip::open_file(BYTE id, const std::filesystem::path &path,
                                              std::string *error) {
    auto chip = make(id);
    if (!chip) {
        if (error)
            *error = "no chip has the id " + std::to_string(id);
        return nullptr;
    }
    const std::size_t size = std::size_t{chip->pages()} * kPageBytes;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (error)
            *error = reason(path, "cannot be opened");
        return nullptr;
    }
    // Stays MAP_FAILED when the file could not be grown, so both failures leave by the same path.
    void *map = MAP_FAILED;
    if (extend_erased(fd, size))
        map = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // Built before the close, which may change errno. The mapping itself remains valid once the
    // descriptor is closed.
    if (map == MAP_FAILED && error)
        *error = reason(path, "cannot be mapped");
    ::close(fd);
    if (map == MAP_FAILED)
        return nullptr;
    // From here on every access goes to the file, since a non-null map_ takes precedence over
    // pages_.
    chip->map_ = static_cast<BYTE *>(map);
    chip->map_size_ = size;
    chip->pages_.clear();
    chip->pages_.shrink_to_fit();
    return chip;
}

bool NandChip::new_file(BYTE id, const std::filesystem::path &path,
                        const std::vector<unsigned> &bad, std::string *error) {
    // Made just to learn the block count, so that a wrong list of bad blocks is refused before the
    // old file is removed.
    auto probe = make(id);
    if (!probe) {
        if (error)
            *error = "no chip has the id " + std::to_string(id);
        return false;
    }
    for (unsigned b : bad)
        if (b >= probe->blocks()) {
            if (error)
                *error = "block " + std::to_string(b) + " is beyond the chip's " +
                         std::to_string(probe->blocks()) + " blocks";
            return false;
        }
    std::error_code ec;
    // Needed because open_file keeps what a file holds; only a new one is filled with 0xFF
    // throughout.
    std::filesystem::remove(path, ec);
    auto chip = open_file(id, path, error);
    if (!chip)
        return false;
    for (unsigned b : bad)
        chip->mark_bad(b);
    return true;
}

NandChip::~NandChip() {
    if (map_)
        ::munmap(map_, map_size_);
}

// Takes no lock, and neither do save, erase and stored: their callers hold it. A row beyond the
// chip, or one without an entry in pages_, reads as erased.
NandChip::Page NandChip::load(unsigned row) const {
    Page p;
    p.fill(0xFF);
    if (row >= pages())
        return p;
    if (map_)
        std::memcpy(p.data(), map_ + std::size_t{row} * kPageBytes, kPageBytes);
    else if (row < pages_.size() && pages_[row])
        p = *pages_[row];
    return p;
}

void NandChip::save(unsigned row, const Page &bytes) {
    if (row >= pages())
        return;
    if (map_) {
        std::memcpy(map_ + std::size_t{row} * kPageBytes, bytes.data(), kPageBytes);
    } else if (all_erased(bytes.data(), bytes.size())) {
        // An erased page is stored as no page at all. In memory, erased() goes by that absence, so
        // a page of nothing but 0xFF must not be kept.
        erase(row);
    } else {
        if (row >= pages_.size())
            pages_.resize(row + 1);
        pages_[row] = std::make_unique<Page>(bytes);
    }
}

void NandChip::erase(unsigned row) {
    if (row >= pages())
        return;
    if (map_)
        std::memset(map_ + std::size_t{row} * kPageBytes, 0xFF, kPageBytes);
    else if (row < pages_.size())
        pages_[row].reset();
}

NandChip::Page NandChip::page(unsigned row) const {
    std::lock_guard lk(lock_);
    return load(row);
}

void NandChip::set_page(unsigned row, const Page &bytes) {
    std::lock_guard lk(lock_);
    save(row, bytes);
}

bool NandChip::erased(unsigned row) const {
    std::lock_guard lk(lock_);
    // A row beyond the chip is not called erased, although reading it gives 0xFF.
    if (row >= pages())
        return false;
    if (map_)
        return all_erased(map_ + std::size_t{row} * kPageBytes, kPageBytes);
    return row >= pages_.size() || !pages_[row];
}

void NandChip::mark_bad(unsigned block) {
    Page p = page(block * kPagesPerBlock);
    // The mark is byte 5 of the spare area in the block's first page. It is stored directly, so
    // neither programs_ nor the busy time changes.
    p[kPageData + 5] = 0x00;
    set_page(block * kPagesPerBlock, p);
}

// Bits are numbered through the whole page from the low bit of byte 0: bit 19 is bit 3 of byte 2.
// The flip waits for the next read addressed to this row and is used up by it; the stored page
// stays as it is.
void NandChip::flip_on_read(unsigned row, unsigned bit) {
    std::lock_guard lk(lock_);
    if (row < pages() && bit < kPageBytes * 8)
        read_flips_[row].push_back(bit);
}

// Unlike flip_on_read this changes the stored page, so each later read sees it until the page is
// erased or set anew.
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

// Counts bytes over the programs to come, a whole page each; 0 means no cut. With kPageBytes + 10
// the first program completes and the second stores 10 bytes before the power goes.
void NandChip::cut_power_after(std::uint64_t bytes) {
    std::lock_guard lk(lock_);
    cut_after_ = bytes;
}

bool NandChip::powered() const {
    std::lock_guard lk(lock_);
    return powered_;
}

// Resets the interface and leaves stored pages and counters alone. The chip comes up deselected,
// so a control byte has to select it before it answers.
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
    if (row >= pages() || col >= kPageBytes)
        return 0xFF;
    if (map_)
        return map_[std::size_t{row} * kPageBytes + col];
    return row < pages_.size() && pages_[row] ? (*pages_[row])[col] : BYTE{0xFF};
}

void NandChip::control(BYTE ctl) {
    std::lock_guard lk(lock_);
    ctl_ = ctl;
}

// Time comes from the caller: being busy is a comparison with now_us, and nothing here waits.
BYTE NandChip::read(std::uint64_t now_us) {
    std::lock_guard lk(lock_);
    return read_locked(now_us);
}

void NandChip::read(BYTE *out, std::size_t n, std::uint64_t now_us) {
    std::lock_guard lk(lock_);
    std::size_t i = 0;
    while (i < n) {
        // A page being read with no bit to flip goes out as a copy up to its end; anything else
        // (a column that data input left past the page's end, say) byte by byte.
        if (!powered_ || (ctl_ & kCtlDeselect) || mode_ != Mode::Read || now_us < ready_at_us_ ||
            row_ >= pages() || col_ >= kPageBytes ||
            (row_ == active_row_ && !active_flips_.empty())) {
            out[i++] = read_locked(now_us);
            continue;
        }
        // Stops at the page's end; the loop then checks every condition again for the next page.
        const std::size_t take = std::min<std::size_t>(n - i, kPageBytes - col_);
        if (map_)
            std::memcpy(out + i, map_ + std::size_t{row_} * kPageBytes + col_, take);
        else if (row_ < pages_.size() && pages_[row_])
            std::memcpy(out + i, pages_[row_]->data() + col_, take);
        else
            std::memset(out + i, 0xFF, take);
        i += take;
        col_ += static_cast<unsigned>(take);
        // The same turn of the page as in read_locked, and the two must agree, since one read may
        // use both.
        if (col_ == kPageBytes) {
            ++row_;
            col_ = area_;
            active_row_ = ~0u;
        }
    }
}

void NandChip::write(BYTE value, std::uint64_t now_us) {
    std::lock_guard lk(lock_);
    write_locked(value, now_us);
}

void NandChip::write(const BYTE *data, std::size_t n, std::uint64_t now_us) {
    std::lock_guard lk(lock_);
    for (std::size_t i = 0; i < n; ++i)
        write_locked(data[i], now_us);
}

BYTE NandChip::read_locked(std::uint64_t now_us) {
    if (!powered_)
        return 0x00;
    if (ctl_ & kCtlDeselect)
        return 0xFF;
    switch (mode_) {
    case Mode::Status:
        // Answered even while the chip is busy, so that the end of an operation can be polled for.
        return now_us >= ready_at_us_ ? BYTE(kStatusReady | kStatusWritable) : kStatusWritable;
    case Mode::Id:
        // The id comes once after the command; the reads that follow give 0xFF.
        return id_index_++ == 0 ? id_ : BYTE{0xFF};
    case Mode::Read: {
        if (now_us < ready_at_us_ || row_ >= pages())
            return 0xFF;
        BYTE b = stored(row_, col_);
        // Flips the byte on its way out and not in storage. They end with the page, because the
        // turn below clears active_row_.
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

void NandChip::write_locked(BYTE value, std::uint64_t now_us) {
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
    // Every command starts a new address, so bytes of an unfinished one cannot mix with the next.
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
        // Programming only clears bits, so columns that receive no data stay at 0xFF here and
        // leave the stored bytes unchanged.
        input_.fill(0xFF);
        // Input starts in the area chosen by the last 0x00 or 0x50, so 0x50 before 0x80 writes to
        // the spare area.
        col_ = area_;
        return;
    case 0x10:
        // Without a 0x80 before it there is no input to store, and the command just goes idle.
        if (mode_ == Mode::Input)
            program(now_us);
        mode_ = Mode::Idle;
        return;
    case 0x60:
        mode_ = Mode::Erase;
        return;
    case 0xD0:
        if (mode_ == Mode::Erase && row_ < pages()) {
            // Any row within the block will do: it is rounded down to the block's first page.
            const unsigned first = row_ - row_ % kPagesPerBlock;
            for (unsigned r = first; r < first + kPagesPerBlock; ++r)
                erase(r);
            ++erases_;
            ready_at_us_ = now_us + busy_us_;
        }
        mode_ = Mode::Idle;
        return;
    case 0x70:
        // Leaves row and column alone, so a 0x00 after the status check goes on with the read.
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
    // An erase address has no column byte, so its row starts at index 0; otherwise the first byte
    // is the column.
    const unsigned row_at = mode_ == Mode::Erase ? 0 : 1;
    const unsigned need = mode_ == Mode::Erase ? row_bytes_ : row_bytes_ + 1;
    // Acts on exactly the last byte needed; further ones no longer match and are ignored.
    if (mode_ == Mode::Id || addr_.size() != need)
        return;
    unsigned row = 0;
    // Low byte first: for a read, the bytes 05 34 12 mean column 5 of row 0x1234.
    for (unsigned i = 0; i < row_bytes_; ++i)
        row |= unsigned{addr_[row_at + i]} << (8 * i);
    row_ = row;
    if (mode_ == Mode::Erase)
        return;
    // In the spare area the column is wrapped to the area's length, so it cannot point past the
    // page.
    col_ = area_ + (area_ ? addr_[0] % kSpare : addr_[0]);
    if (mode_ == Mode::Read) {
        ready_at_us_ = now_us + busy_us_;
        active_row_ = row_;
        active_flips_.clear();
        auto it = read_flips_.find(row_);
        if (it != read_flips_.end()) {
            // Moved out and erased, so the flips serve this one read and a repeat of it gets the
            // stored bits.
            active_flips_ = std::move(it->second);
            read_flips_.erase(it);
        }
    }
}

void NandChip::program(std::uint64_t now_us) {
    if (row_ >= pages())
        return;
    unsigned count = kPageBytes;
    // A cut that falls exactly on the end of the page still stores all of it, then turns the power
    // off.
    if (cut_after_ != 0 && cut_after_ <= kPageBytes) {
        count = static_cast<unsigned>(cut_after_);
        powered_ = false;
        cut_after_ = 0;
    } else if (cut_after_ != 0) {
        cut_after_ -= kPageBytes;
    }
    Page p = load(row_);
    for (unsigned i = 0; i < count; ++i)
        p[i] &= input_[i];
    save(row_, p);
    // A program cut short by the power counts as well.
    ++programs_;
    ready_at_us_ = now_us + busy_us_;
}

} // namespace ce::card
