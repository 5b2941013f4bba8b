// The card's NAND flash chip: 512-byte pages with a 16-byte spare area (528 bytes a page), 32
// pages a block, reached through the card's control register (bit 0 deselects the chip, bit 1
// latches a command, bit 2 an address) and its data port.
//
// Commands: 0x90 read id (the device byte first), 0x00 read from the data area, 0x50 read from the
// spare area (the spares of following pages continue it), 0x80 data input and 0x10 program (bits
// only go from 1 to 0), 0x60 and 0xD0 erase a block, 0x70 status (bit 6 ready), 0xFF reset.
// Addresses go least significant byte first: a column byte, then the page (row) bytes.
//
// Faults for tests: factory bad blocks (a non-0xFF spare byte in page 0), bits flipped on the next
// read of a page or in what it stores, a chip that stays busy, and a power cut after a number of
// programmed bytes (the page being programmed keeps what reached it; the chip then answers nothing
// until it is powered again).
#pragma once

#include "ce/types.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ce::card {

class NandChip {
public:
    static constexpr unsigned kPageData = 512;
    static constexpr unsigned kSpare = 16;
    static constexpr unsigned kPageBytes = kPageData + kSpare;
    static constexpr unsigned kPagesPerBlock = 32;
    using Page = std::array<BYTE, kPageBytes>;

    // A chip of one of the ids 0x73 (16 MB), 0x75 (32 MB), 0x76 (64 MB), 0x79 (128 MB); null for
    // any other id. Every page starts erased.
    static std::shared_ptr<NandChip> make(BYTE id);
    // A chip whose pages are the file at `path` (528 bytes a page, in page order; pages the file
    // does not reach are added erased), shared with every process that maps the same file. Null,
    // with the reason in *error, for an unknown id or a file that cannot be opened or mapped.
    static std::shared_ptr<NandChip> open_file(BYTE id, const std::filesystem::path &path,
                                               std::string *error);
    // Writes a fresh chip file: every page erased, the listed blocks marked bad as the factory
    // does. False, with the reason, for an unknown id or a block beyond the chip.
    static bool new_file(BYTE id, const std::filesystem::path &path,
                         const std::vector<unsigned> &bad, std::string *error);
    ~NandChip();
    NandChip(const NandChip &) = delete;
    NandChip &operator=(const NandChip &) = delete;

    BYTE id() const { return id_; }
    unsigned blocks() const { return blocks_; }
    unsigned pages() const { return blocks_ * kPagesPerBlock; }
    // Address bytes of a read or program (column and row) and of an erase (row only).
    unsigned address_bytes() const { return row_bytes_ + 1; }
    unsigned erase_address_bytes() const { return row_bytes_; }

    // Direct access to what a page stores (no programming rules), for builders and checks.
    Page page(unsigned row) const;
    void set_page(unsigned row, const Page &bytes);
    bool erased(unsigned row) const;
    // A factory bad block: a 0 in byte 5 of page 0's spare area.
    void mark_bad(unsigned block);

    // Flips bit `bit` (0 to 528 x 8 - 1, data first, then spare) of the page on its next read
    // only, or in what the page stores.
    void flip_on_read(unsigned row, unsigned bit);
    void flip_stored(unsigned row, unsigned bit);
    // Every read, program and erase keeps the chip busy this long (0: ready at once).
    void set_busy_ms(std::uint64_t ms);
    // The power fails once `bytes` more bytes have been programmed (0: never). The chip then
    // ignores everything and reads as 0 until power_on().
    void cut_power_after(std::uint64_t bytes);
    bool powered() const;
    void power_on();

    // Pages programmed and blocks erased so far.
    std::uint64_t programs() const;
    std::uint64_t erases() const;

    // The port side, called by the card for the control register and the data port.
    void control(BYTE ctl);
    BYTE read(std::uint64_t now_us);
    void write(BYTE value, std::uint64_t now_us);
    // `n` reads or writes of the data port in a row, all at now_us, as that many calls above.
    void read(BYTE *out, std::size_t n, std::uint64_t now_us);
    void write(const BYTE *data, std::size_t n, std::uint64_t now_us);

private:
    NandChip(BYTE id, unsigned blocks, unsigned row_bytes);
    enum class Mode { Idle, Id, Read, Status, Input, Erase };
    BYTE stored(unsigned row, unsigned col) const;
    // One read and one write of the data port (lock held).
    BYTE read_locked(std::uint64_t now_us);
    void write_locked(BYTE value, std::uint64_t now_us);
    // What a page stores and storing it (lock held).
    Page load(unsigned row) const;
    void save(unsigned row, const Page &bytes);
    void erase(unsigned row);
    void command(BYTE c, std::uint64_t now_us);
    void address(BYTE a, std::uint64_t now_us);
    void program(std::uint64_t now_us);

    mutable std::mutex lock_;
    BYTE id_;
    unsigned blocks_;
    unsigned row_bytes_;
    // A chip in memory: the pages up to the last one that has held data (null: erased); the
    // pages beyond are erased. A fresh chip costs nothing until it is written.
    std::vector<std::unique_ptr<Page>> pages_;
    BYTE *map_ = nullptr; // the chip file's pages (a chip in a file)
    std::size_t map_size_ = 0;
    BYTE ctl_ = 0x01;
    Mode mode_ = Mode::Idle;
    unsigned area_ = 0; // 0 data area, 512 spare area
    std::vector<BYTE> addr_;
    unsigned row_ = 0, col_ = 0;
    unsigned id_index_ = 0;
    Page input_{};
    std::uint64_t ready_at_us_ = 0, busy_us_ = 0;
    std::map<unsigned, std::vector<unsigned>> read_flips_;
    std::vector<unsigned> active_flips_; // of the page being read
    unsigned active_row_ = ~0u;
    std::uint64_t cut_after_ = 0;
    bool powered_ = true;
    std::uint64_t programs_ = 0, erases_ = 0;
};

} // namespace ce::card
