#include "support/receiver/serial_peer.h"

#include "support/receiver/binary.h"

#include "card/cfcard.h"

#include "ce/clock.h"
#include "ce/kernel.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace tessel::test {

namespace {

constexpr DWORD kStepMs = 10;

struct Speed {
    speed_t code;
    DWORD baud;
};
constexpr Speed kSpeeds[] = {{B1200, 1200},     {B2400, 2400},     {B4800, 4800},
                             {B9600, 9600},     {B19200, 19200},   {B38400, 38400},
                             {B57600, 57600},   {B115200, 115200}, {B230400, 230400},
                             {B460800, 460800}, {B921600, 921600}};

// The input rate set on a terminal, 0 when unknown.
DWORD speed_of(int fd) {
    termios t{};
    if (fd < 0 || ::tcgetattr(fd, &t) != 0)
        return 0;
    const speed_t s = ::cfgetispeed(&t);
    for (const Speed &k : kSpeeds)
        if (k.code == s)
            return k.baud;
    return 0;
}

} // namespace

std::string uart_garble(std::string_view bytes, DWORD send_baud, DWORD receive_baud) {
    // The line as the sender drives it: per byte a start bit, 8 data bits from the lowest, a
    // stop bit; idle (1) before and after.
    std::vector<std::uint8_t> bits;
    for (char c : bytes) {
        bits.push_back(0);
        for (int k = 0; k < 8; ++k)
            bits.push_back((static_cast<std::uint8_t>(c) >> k) & 1);
        bits.push_back(1);
    }
    const double ts = 1.0 / send_baud, tr = 1.0 / receive_baud;
    const double end = bits.size() * ts;
    auto level = [&](double t) {
        const auto k = static_cast<std::size_t>(t / ts);
        return k < bits.size() ? bits[k] : std::uint8_t{1};
    };
    std::string out;
    double t = 0;
    while (t < end) {
        // The next falling edge, which can only lie on a bit boundary of the sender.
        auto k = static_cast<std::size_t>(std::ceil(t / ts - 1e-9));
        while (k < bits.size() && !(bits[k] == 0 && (k == 0 || bits[k - 1] == 1)))
            ++k;
        if (k >= bits.size())
            break;
        const double edge = k * ts;
        std::uint8_t b = 0;
        for (int j = 0; j < 8; ++j)
            b |= static_cast<std::uint8_t>(level(edge + (1.5 + j) * tr) << j);
        out += static_cast<char>(b);
        t = edge + 9.5 * tr;
    }
    return out;
}

SerialPeer::SerialPeer(DWORD baud, fs::path link) : link_(std::move(link)), baud_(baud) {
    open_terminal();
    last_step_ = ce::clock::now_ms();
    stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const int waiting = ce::clock::timed_waiters();
    thread_ = CreateThread(nullptr, 0, &SerialPeer::run, this, 0, nullptr);
    // The clock moves the peer only once it waits on it: a test that advances the clock at once
    // would leave a peer behind that is still starting up.
    if (ce::clock::is_virtual())
        ce::clock::wait_for_timed_waiters(waiting + 1);
}

SerialPeer::~SerialPeer() {
    SetEvent(stop_);
    WaitForSingleObject(thread_, INFINITE);
    CloseHandle(thread_);
    CloseHandle(stop_);
    std::lock_guard lk(lock_);
    close_terminal();
}

void SerialPeer::open_terminal() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
        throw std::runtime_error("no pseudo-terminal");
    terminal_ = ::ptsname(master_);
    slave_ = ::open(terminal_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave_ < 0)
        throw std::runtime_error("pseudo-terminal cannot be opened");
    // Raw from the start, so that nothing is echoed back before the program sets its end up.
    termios t{};
    ::tcgetattr(slave_, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(slave_, TCSANOW, &t);
    starts_ = t.c_cc[ce::card::kTerminalStartsSlot];
    powered_ = true;
    if (!link_.empty()) {
        std::error_code ec;
        fs::remove(link_, ec);
        fs::create_symlink(terminal_, link_);
    }
}

void SerialPeer::close_terminal() {
    if (master_ >= 0)
        ::close(master_);
    if (slave_ >= 0)
        ::close(slave_);
    master_ = slave_ = -1;
    if (!link_.empty()) {
        std::error_code ec;
        fs::remove(link_, ec);
    }
}

void SerialPeer::unplug() {
    std::lock_guard lk(lock_);
    close_terminal();
    queue_.clear();
}

void SerialPeer::plug_in() {
    std::lock_guard lk(lock_);
    if (master_ < 0)
        open_terminal();
}

void SerialPeer::set_baud(DWORD baud) {
    std::lock_guard lk(lock_);
    baud_ = baud;
}

DWORD SerialPeer::program_baud() const {
    std::lock_guard lk(lock_);
    return speed_of(slave_);
}

void SerialPeer::play(std::string_view bytes) {
    std::lock_guard lk(lock_);
    queue_.push_back({std::string(bytes), 0});
}

void SerialPeer::pause(std::uint32_t ms) {
    std::lock_guard lk(lock_);
    queue_.push_back({{}, ms});
}

void SerialPeer::silence() {
    std::lock_guard lk(lock_);
    queue_.clear();
    repeats_.clear();
}

bool SerialPeer::done() const {
    std::lock_guard lk(lock_);
    return queue_.empty();
}

std::size_t SerialPeer::garbled() const {
    std::lock_guard lk(lock_);
    return garbled_;
}

std::string SerialPeer::received() const {
    std::lock_guard lk(lock_);
    return received_;
}

std::vector<SerialPeer::Frame> SerialPeer::frames() const {
    std::lock_guard lk(lock_);
    return frames_;
}

void SerialPeer::answer(std::uint8_t id, std::string bytes) {
    std::lock_guard lk(lock_);
    answers_[id] = std::move(bytes);
}

void SerialPeer::attach(BinaryReceiver *model) {
    std::lock_guard lk(lock_);
    model_ = model;
}

void SerialPeer::repeat(std::string bytes, std::uint32_t period_ms) {
    std::lock_guard lk(lock_);
    repeats_.push_back({std::move(bytes), period_ms, ce::clock::now_ms() + period_ms});
}

DWORD SerialPeer::run(LPVOID self) {
    auto *peer = static_cast<SerialPeer *>(self);
    while (WaitForSingleObject(peer->stop_, kStepMs) == WAIT_TIMEOUT)
        peer->step();
    return 0;
}

// What the program wrote: kept, split into frames, and answered. Lock held.
void SerialPeer::take_input() {
    char buf[512];
    for (;;) {
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n <= 0)
            break;
        received_.append(buf, static_cast<std::size_t>(n));
        pending_.append(buf, static_cast<std::size_t>(n));
        if (model_) {
            const DWORD program = speed_of(slave_);
            const DWORD own = model_->baud();
            const std::string_view in(buf, static_cast<std::size_t>(n));
            model_->input(program == own || !program ? std::string(in)
                                                     : uart_garble(in, program, own),
                          ce::clock::now_ms());
        }
    }
    take_packet_frames(pending_, false, [&](Frame &&f) {
        if (auto it = answers_.find(f.id); it != answers_.end())
            queue_.push_back({it->second, 0});
        frames_.push_back(std::move(f));
    });
}

// The card's power as the terminal tells it (ce::card::kTerminalStartsSlot): the receiver is
// off while the program's end is at speed 0, and starts again, at its own rate, at each step of
// the count of starts. Lock held.
void SerialPeer::follow_power() {
    termios t{};
    if (slave_ < 0 || ::tcgetattr(slave_, &t) != 0)
        return;
    const bool on = ::cfgetospeed(&t) != B0;
    const cc_t starts = t.c_cc[ce::card::kTerminalStartsSlot];
    if (model_ && (starts != starts_ || on != powered_)) {
        if (starts != starts_ || !on) {
            // Switched off: what it was still saying goes with it.
            model_->power(false);
            queue_.clear();
            credit_ = 0;
        }
        model_->power(on);
    }
    starts_ = starts;
    powered_ = on;
}

void SerialPeer::step() {
    std::lock_guard lk(lock_);
    const std::uint64_t now = ce::clock::now_ms();
    const std::uint64_t elapsed = now - last_step_;
    last_step_ = now;
    if (master_ < 0)
        return;
    follow_power();
    take_input();
    for (Repeat &r : repeats_) {
        while (now >= r.next) {
            queue_.push_back({r.bytes, 0});
            r.next += r.period;
        }
    }
    if (model_)
        for (BinaryReceiver::Chunk &c : model_->output(now))
            queue_.push_back({std::move(c.bytes), 0, c.baud});
    // The line carries a byte every ten bit times while there is something to send.
    const DWORD rate = !queue_.empty() && queue_.front().baud ? queue_.front().baud : baud_;
    credit_ = queue_.empty() ? 0 : credit_ + static_cast<double>(elapsed) * rate / 10000.0;
    std::string out;
    while (!queue_.empty() && (queue_.front().baud ? queue_.front().baud : baud_) == rate) {
        Chunk &c = queue_.front();
        if (c.pause_ms) {
            if (!pause_until_)
                pause_until_ = now + c.pause_ms;
            if (now < pause_until_)
                break;
            pause_until_ = 0;
            credit_ = 0;
            queue_.pop_front();
            continue;
        }
        const std::size_t n = std::min(static_cast<std::size_t>(credit_), c.bytes.size());
        if (n == 0)
            break;
        out.append(c.bytes, 0, n);
        c.bytes.erase(0, n);
        credit_ -= static_cast<double>(n);
        if (c.bytes.empty())
            queue_.pop_front();
    }
    if (out.empty())
        return;
    const DWORD program = speed_of(slave_);
    if (program != rate) {
        garbled_ += out.size();
        out = program ? uart_garble(out, rate, program) : std::string();
    }
    // A full line drops what does not fit, as a UART overrun would.
    std::size_t at = 0;
    while (at < out.size()) {
        const ssize_t n = ::write(master_, out.data() + at, out.size() - at);
        if (n <= 0)
            break;
        at += static_cast<std::size_t>(n);
    }
}

} // namespace tessel::test
