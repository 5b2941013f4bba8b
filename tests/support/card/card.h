// The GPS card as a device for tests: a stream driver registered as "COM<n>:" under the card's
// driver key, so that the program finds it in the list of active devices by its name "cfKez".
// It answers the card's NAND region read, erase and write from region images held in memory
// (region 25 keeps its 0xAA55 mark at byte 2048 as the card does) and the receiver's power and
// reset codes, records what it was asked, and fails on request. Its serial stream carries the
// card's receiver when a receiver model is attached: reads take what the model has sent at its
// rate (garbled when the rate set with the serial control codes differs), writes reach the model,
// and the GPS mode and reset codes switch and reset it. The real card driver plugs into
// the same device manager later; this one knows only what the tests need.
#pragma once

#include "ce/serial.h"
#include "ce/types.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace tessel::test {

class BinaryReceiver;

// The card driver's private control codes.
inline constexpr DWORD kCardGpsMode = 0x72007;     // in: u8 0 off, other on
inline constexpr DWORD kCardRegionRead = 0x7200B;  // in: u32 offset, u8 region; out: the bytes
inline constexpr DWORD kCardRegionErase = 0x72013; // in: u8 region
// in: u32 offset, u32 (not used), u32 length, u8 region, 3 bytes 0, then the length bytes
inline constexpr DWORD kCardRegionWrite = 0x72017;
inline constexpr DWORD kCardGpsReset = 0x72027; // in: u8 pulse length in ms

// The card's driver key below HKEY_LOCAL_MACHINE and what the list of active devices says of it.
inline constexpr char16_t kCardDriverKey[] = u"Drivers\\PCMCIA\\cfKez";
inline constexpr char16_t kCardFriendlyName[] = u"cfKez GPS Card";
inline constexpr char16_t kCardPnpId[] = u"Morvex-cfKez-5C1E";

// Size of the receiver backup region 25 on a fresh card (one block) and its mark.
inline constexpr std::size_t kCardBackupSize = 16384;
inline constexpr std::size_t kCardBackupMark = 2048;

// Writes the card's driver key with its friendly name, by which the program finds the card.
void write_card_driver_key();

class CardDevice {
public:
    // Registers the device as "COM<index>:" (index 0 to 9) under the card's driver key.
    explicit CardDevice(unsigned index = 7);
    // Deregisters the device: open handles on it fail from then on.
    ~CardDevice();
    CardDevice(const CardDevice &) = delete;
    CardDevice &operator=(const CardDevice &) = delete;

    // The device name to open ("COM7:").
    const std::u16string &name() const { return name_; }

    // The contents of a region; a region without an image cannot be read, erased or written.
    // Region 25 starts erased (all 0xFF, no mark).
    void set_region(std::uint8_t region, std::vector<std::uint8_t> image);
    void clear_region(std::uint8_t region);
    std::vector<std::uint8_t> region(std::uint8_t region) const;

    // A card that stops answering: every control code fails (ERROR_GEN_FAILURE) until it answers
    // again.
    void set_answering(bool answering);
    // The next control code `code` fails with `error`.
    void fail_next(DWORD code, DWORD error);
    // The next region write writes only `bytes` of its data and reports that count.
    void short_next_write(DWORD bytes);
    // The next open of the device fails with `error`.
    void fail_open(DWORD error);
    // While held, every control code waits inside the driver until the card is let go.
    void hold();
    void let_go();
    // Waits (in real time) until `n` control codes are waiting in a hold.
    void wait_held(unsigned n) const;

    // Region reads answered so far (successful or not).
    unsigned region_reads() const;
    // Erases of a region so far.
    unsigned erases(std::uint8_t region) const;
    // The receiver's power as last switched (true: on; a fresh card's receiver is on) and the
    // reset pulses given, in ms.
    bool receiver_on() const;
    std::vector<std::uint8_t> reset_pulses() const;
    // The receiver behind the serial stream (null: none; the stream then stays silent). It must
    // outlive the card or be detached first.
    void attach(BinaryReceiver *model);
    // The line rate the program set.
    DWORD program_baud() const;

    // Opens and closes of the device so far.
    unsigned opens() const;
    unsigned closes() const;
    // What reached the driver, in order: "open", "close", and "done <code>" for each control
    // code as it returns.
    std::vector<std::string> calls() const;

private:
    static DWORD_PTR open(DWORD_PTR device, DWORD access, DWORD share);
    static BOOL close(DWORD_PTR open);
    static BOOL io_control(DWORD_PTR open, DWORD code, BYTE *in, DWORD in_size, BYTE *out,
                           DWORD out_size, DWORD *returned);
    BOOL control(DWORD code, const BYTE *in, DWORD in_size, BYTE *out, DWORD out_size,
                 DWORD *returned);
    static DWORD read(DWORD_PTR open, LPVOID buffer, DWORD count);
    static DWORD write(DWORD_PTR open, LPCVOID buffer, DWORD count);
    BOOL serial_control(DWORD code, const BYTE *in, DWORD in_size, BYTE *out, DWORD out_size,
                        DWORD *returned);
    // Takes what the model sent since the last call onto the line. Lock held.
    void pump();
    BOOL region_read(const BYTE *in, DWORD in_size, BYTE *out, DWORD out_size, DWORD *returned);
    BOOL region_write(const BYTE *in, DWORD in_size, DWORD *returned);
    void mark_backup(std::vector<std::uint8_t> &image);

    std::u16string name_;
    HANDLE registration_ = nullptr;
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    std::map<std::uint8_t, std::vector<std::uint8_t>> regions_;
    bool answering_ = true;
    std::map<DWORD, DWORD> fail_next_;
    DWORD short_write_ = 0xFFFFFFFF;
    bool held_ = false;
    unsigned waiting_ = 0;
    unsigned reads_ = 0;
    std::map<std::uint8_t, unsigned> erases_;
    bool receiver_on_ = true;
    std::vector<std::uint8_t> pulses_;
    unsigned opens_ = 0;
    unsigned closes_ = 0;
    DWORD open_error_ = 0;
    std::vector<std::string> calls_;
    // The serial stream
    BinaryReceiver *model_ = nullptr;
    DCB dcb_{};
    COMMTIMEOUTS timeouts_{};
    struct Piece {
        std::string bytes;
        DWORD baud;
    };
    std::vector<Piece> line_; // sent by the model, not yet read
    std::uint64_t last_ms_ = 0;
    double credit_ = 0;
};

} // namespace tessel::test
