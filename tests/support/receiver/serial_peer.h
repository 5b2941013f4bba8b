// The far end of a serial port for tests: a receiver on a pseudo-terminal pair. A port of the
// device bound to the terminal (`tty` in the ports file, through a symbolic link that outlives an
// unplugged terminal) reaches it.
//
// The peer plays what it is given at its modelled baud rate on the platform clock (a byte every
// ten bit times), and garbles it the way a UART sampling at another rate would when the rate the
// program set on its end differs. It takes what the program writes, splits the frames of the
// binary packet link out of it and answers them as told. Behind a card's UART the terminal also
// carries the card's power and reset (ce::card::kTerminalStartsSlot), which the receiver model
// follows. Everything runs on a platform thread in steps of 10 ms, so that on the virtual clock
// it moves as the test advances the clock.
#pragma once

#include "support/receiver/packet.h"

#include "ce/types.h"

#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tessel::test {

class BinaryReceiver;

class SerialPeer {
public:
    // The terminal is reached through `link` (made a symbolic link to it) when given.
    explicit SerialPeer(DWORD baud = 4800, std::filesystem::path link = {});
    ~SerialPeer();
    SerialPeer(const SerialPeer &) = delete;
    SerialPeer &operator=(const SerialPeer &) = delete;

    const std::filesystem::path &terminal() const { return terminal_; }
    // The receiver's rate: what it sends goes out at this rate.
    void set_baud(DWORD baud);
    // The rate the program set on its end of the line.
    DWORD program_baud() const;

    // Queues bytes to send, or a pause of the line.
    void play(std::string_view bytes);
    void pause(std::uint32_t ms);
    // Drops what is queued: the receiver falls silent.
    void silence();
    // Everything queued has gone out.
    bool done() const;
    // Bytes that went out garbled by a rate mismatch.
    std::size_t garbled() const;

    // What the program wrote, as it came, and the frames in it (id, data).
    std::string received() const;
    using Frame = PacketFrame;
    std::vector<Frame> frames() const;
    // Bytes queued each time a frame with this id arrives (replacing an earlier answer).
    void answer(std::uint8_t id, std::string bytes);
    // Bytes queued every period_ms from now on.
    void repeat(std::string bytes, std::uint32_t period_ms);
    // The receiver model behind the line (null: none): it hears what the program writes (garbled
    // when the program's rate is not its own) and what it sends goes out at its own rate. It
    // must outlive the peer or be detached first.
    void attach(BinaryReceiver *model);

    // The receiver is unplugged: its terminal closes (the program's reads fail) and the link goes
    // away. Plugging it in again makes a new terminal behind the same link.
    void unplug();
    void plug_in();

private:
    static DWORD run(LPVOID self);
    void open_terminal();
    void close_terminal();
    void step();
    void follow_power();
    void take_input();

    mutable std::mutex lock_;
    std::filesystem::path link_;
    std::filesystem::path terminal_;
    int master_ = -1;
    int slave_ = -1; // the peer's own view of the program's end: its line settings
    // The card's power on the program's end of a terminal that stands for the card's UART: the
    // count of the receiver's starts last seen, and whether it is on.
    unsigned char starts_ = 0;
    bool powered_ = true;
    DWORD baud_;
    struct Chunk {
        std::string bytes;
        std::uint32_t pause_ms = 0;
        DWORD baud = 0; // 0: the peer's rate
    };
    std::deque<Chunk> queue_;
    std::uint64_t pause_until_ = 0;
    double credit_ = 0;
    std::uint64_t last_step_ = 0;
    std::size_t garbled_ = 0;
    std::string received_;
    std::string pending_; // received bytes not yet split into frames
    std::vector<Frame> frames_;
    std::map<std::uint8_t, std::string> answers_;
    BinaryReceiver *model_ = nullptr;
    struct Repeat {
        std::string bytes;
        std::uint32_t period;
        std::uint64_t next;
    };
    std::vector<Repeat> repeats_;
    HANDLE stop_ = nullptr;
    HANDLE thread_ = nullptr;
};

// What a UART sampling at `receive_baud` makes of bytes sent at `send_baud` (8 data bits, no
// parity, one stop bit, back to back).
std::string uart_garble(std::string_view bytes, DWORD send_baud, DWORD receive_baud);

} // namespace tessel::test
