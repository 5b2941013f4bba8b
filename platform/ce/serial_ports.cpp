// The device's serial ports: the stream driver behind "COM<n>:" for a host serial device (termios)
// or a recording played on the platform clock, and the `ports` file that lists them.
//
// Reads and writes wait on the platform clock, so that on the virtual clock a read time-out is
// virtual time too; on the real clock a tty read sleeps in poll() between bytes. An open is
// exclusive across the device's processes (a lock file in run/ per port) and, for a host device,
// also against other programs that lock it.

#include "ce/clock.h"
#include "ce/devmgr.h"
#include "ce/kernel.h"
#include "ce/registry.h"
#include "ce/serial.h"
#include "device_internal.h"
#include "text_internal.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace ce::detail {
namespace {

using serial::PortBinding;

constexpr std::uintmax_t kMaxRecording = 64u << 20;
constexpr DWORD kVirtualSliceMs = 5; // how often a wait on the virtual clock looks at the tty
constexpr int kRealSliceMs = 50;     // how often a wait on the real clock looks for a close

BOOL serial_ports_fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// ---------------------------------------------------------------------------------------------
// Line settings

struct BaudCode {
    DWORD baud;
    speed_t code;
};
constexpr BaudCode kBauds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {921600, B921600},
    {1000000, B1000000}, {1500000, B1500000}, {2000000, B2000000}, {3000000, B3000000},
};

const BaudCode *baud_code(DWORD baud) {
    for (const BaudCode &b : kBauds)
        if (b.baud == baud)
            return &b;
    return nullptr;
}

DWORD baud_of(speed_t code) {
    for (const BaudCode &b : kBauds)
        if (b.code == code)
            return b.baud;
    return CBR_9600;
}

// A setting the ports can do: a rate termios has, 5 to 8 data bits, a known parity, one or two
// stop bits (1.5 only with 5 data bits).
bool valid_dcb(const DCB &d) {
    return baud_code(d.BaudRate) && d.ByteSize >= 5 && d.ByteSize <= 8 && d.Parity <= SPACEPARITY &&
           (d.StopBits == ONESTOPBIT || d.StopBits == TWOSTOPBITS ||
            (d.StopBits == ONE5STOPBITS && d.ByteSize == 5));
}

DCB default_dcb(DWORD baud) {
    DCB d{};
    d.DCBlength = sizeof(DCB);
    d.BaudRate = baud;
    d.fBinary = 1;
    d.fDtrControl = DTR_CONTROL_ENABLE;
    d.fRtsControl = RTS_CONTROL_ENABLE;
    d.fTXContinueOnXoff = 1;
    d.XonLim = 512;
    d.XoffLim = 128;
    d.ByteSize = 8;
    d.Parity = NOPARITY;
    d.StopBits = ONESTOPBIT;
    d.XonChar = 0x11;
    d.XoffChar = 0x13;
    return d;
}

// Bits on the line for one byte: start, data, parity, stop.
DWORD bits_per_byte(const DCB &d) {
    return 1 + d.ByteSize + (d.Parity != NOPARITY ? 1 : 0) + (d.StopBits == ONESTOPBIT ? 1 : 2);
}

std::uint64_t now_ms() {
    return ce::clock::now_ms();
}

// ---------------------------------------------------------------------------------------------
// An open port

// An exclusive lock on a file of run/, released with the object.
class PortLock {
public:
    // False (with the last error set) when another open holds the port.
    bool take(DWORD index) {
        const fs::path dir = ce::device::root() / "run";
        std::error_code ec;
        fs::create_directories(dir, ec);
        const fs::path file = dir / ("COM" + std::to_string(index) + ".lock");
        fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0) {
            SetLastError(error_from_errno(errno));
            return false;
        }
        if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            release();
            SetLastError(ERROR_ACCESS_DENIED);
            return false;
        }
        return true;
    }
    void release() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    ~PortLock() { release(); }

private:
    int fd_ = -1;
};

// What the tty and the replay opens share: the settings, the time-outs and the read and write
// procedures; the kinds supply the bytes.
class PortOpen {
public:
    PortOpen() : cancel_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    virtual ~PortOpen() {
        if (cancel_)
            CloseHandle(cancel_);
    }
    PortOpen(const PortOpen &) = delete;
    PortOpen &operator=(const PortOpen &) = delete;

    // Ends every call that waits, and lets the port go for the next open.
    void close() {
        closed_ = true;
        SetEvent(cancel_);
        lock_.release();
        let_go();
    }

    DWORD read(BYTE *buffer, DWORD count);
    DWORD write(const BYTE *data, DWORD count);
    BOOL control(DWORD code, PBYTE in, DWORD in_size, PBYTE out, DWORD out_size, PDWORD returned);

protected:
    // Moves up to n bytes that have arrived into buffer: the count, or -1 when the port is gone.
    virtual long take(BYTE *buffer, DWORD n) = 0;
    // Waits up to ms for more bytes (or a close); false once the port is closed.
    virtual bool wait_input(DWORD ms) = 0;
    // Writes what the line takes now: the count, or -1 when the port is gone.
    virtual long put(const BYTE *data, DWORD n) = 0;
    virtual bool wait_output(DWORD ms) = 0;
    // Applies a checked setting before it replaces dcb_; state_lock_ held.
    virtual bool apply(const DCB &dcb) = 0;
    virtual void purge(DWORD flags) = 0;
    virtual void status(COMSTAT *stat) = 0;
    // Releases what the kind holds besides the lock.
    virtual void let_go() {}

    // Waits on the platform clock for a close, at most ms.
    bool pause(DWORD ms) { return WaitForSingleObject(cancel_, ms) != WAIT_OBJECT_0; }

    PortLock lock_;
    std::mutex state_lock_; // guards dcb_ and timeouts_
    DCB dcb_ = default_dcb(CBR_9600);
    COMMTIMEOUTS timeouts_{};
    std::atomic<bool> closed_{false};

private:
    HANDLE cancel_;
};

DWORD PortOpen::read(BYTE *buffer, DWORD count) {
    if (closed_)
        return SetLastError(ERROR_INVALID_HANDLE), 0xFFFFFFFF;
    if (count == 0)
        return 0;
    COMMTIMEOUTS t;
    {
        std::lock_guard lk(state_lock_);
        t = timeouts_;
    }
    const bool at_once = t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == 0 &&
                         t.ReadTotalTimeoutConstant == 0;
    const bool first_byte = t.ReadIntervalTimeout == MAXDWORD &&
                            t.ReadTotalTimeoutMultiplier == MAXDWORD &&
                            t.ReadTotalTimeoutConstant > 0 && t.ReadTotalTimeoutConstant < MAXDWORD;
    const std::uint64_t start = now_ms();
    std::uint64_t total = 0; // 0: no total limit
    if (first_byte) {
        total = t.ReadTotalTimeoutConstant;
    } else if (!at_once) {
        total = std::uint64_t{t.ReadTotalTimeoutMultiplier} * count + t.ReadTotalTimeoutConstant;
    }
    const bool interval = !first_byte && !at_once && t.ReadIntervalTimeout != 0;

    DWORD got = 0;
    std::uint64_t last_byte = 0;
    for (;;) {
        const long n = take(buffer + got, count - got);
        if (n < 0) {
            if (got > 0)
                return got; // the next read reports the loss
            return SetLastError(ERROR_DEV_NOT_EXIST), 0xFFFFFFFF;
        }
        got += static_cast<DWORD>(n);
        const std::uint64_t now = now_ms();
        if (n > 0)
            last_byte = now;
        if (got == count || at_once || (first_byte && got > 0))
            return got;
        std::uint64_t deadline = total ? start + total : UINT64_MAX;
        if (interval && got > 0)
            deadline = std::min(deadline, last_byte + t.ReadIntervalTimeout);
        if (now >= deadline)
            return got;
        const std::uint64_t left = deadline - now;
        if (!wait_input(left > INFINITE - 1 ? INFINITE - 1 : static_cast<DWORD>(left)))
            return SetLastError(ERROR_INVALID_HANDLE), 0xFFFFFFFF;
    }
}

DWORD PortOpen::write(const BYTE *data, DWORD count) {
    if (closed_)
        return SetLastError(ERROR_INVALID_HANDLE), 0xFFFFFFFF;
    COMMTIMEOUTS t;
    {
        std::lock_guard lk(state_lock_);
        t = timeouts_;
    }
    const std::uint64_t total =
        std::uint64_t{t.WriteTotalTimeoutMultiplier} * count + t.WriteTotalTimeoutConstant;
    const std::uint64_t deadline = total ? now_ms() + total : UINT64_MAX;
    DWORD done = 0;
    while (done < count) {
        const long n = put(data + done, count - done);
        if (n < 0) {
            if (done > 0)
                return done;
            return SetLastError(ERROR_DEV_NOT_EXIST), 0xFFFFFFFF;
        }
        done += static_cast<DWORD>(n);
        if (done == count)
            break;
        const std::uint64_t now = now_ms();
        if (now >= deadline)
            break;
        const std::uint64_t left = deadline - now;
        if (!wait_output(left > INFINITE - 1 ? INFINITE - 1 : static_cast<DWORD>(left)))
            return SetLastError(ERROR_INVALID_HANDLE), 0xFFFFFFFF;
    }
    return done;
}

BOOL PortOpen::control(DWORD code, PBYTE in, DWORD in_size, PBYTE out, DWORD out_size,
                       PDWORD returned) {
    if (closed_)
        return serial_ports_fail(ERROR_INVALID_HANDLE);
    auto answer = [&](const auto &value) {
        if (!out || out_size < sizeof value)
            return serial_ports_fail(ERROR_INVALID_PARAMETER);
        std::memcpy(out, &value, sizeof value);
        *returned = sizeof value;
        return TRUE;
    };
    auto given = [&](auto *value) {
        if (!in || in_size < sizeof *value)
            return false;
        std::memcpy(value, in, sizeof *value);
        return true;
    };
    switch (code) {
    case IOCTL_SERIAL_GET_DCB: {
        std::lock_guard lk(state_lock_);
        return answer(dcb_);
    }
    case IOCTL_SERIAL_SET_DCB: {
        DCB d{};
        if (!given(&d) || !valid_dcb(d))
            return serial_ports_fail(ERROR_INVALID_PARAMETER);
        d.DCBlength = sizeof(DCB);
        std::lock_guard lk(state_lock_);
        if (!apply(d))
            return FALSE;
        dcb_ = d;
        return TRUE;
    }
    case IOCTL_SERIAL_GET_TIMEOUTS: {
        std::lock_guard lk(state_lock_);
        return answer(timeouts_);
    }
    case IOCTL_SERIAL_SET_TIMEOUTS: {
        COMMTIMEOUTS t{};
        if (!given(&t))
            return serial_ports_fail(ERROR_INVALID_PARAMETER);
        std::lock_guard lk(state_lock_);
        timeouts_ = t;
        return TRUE;
    }
    case IOCTL_SERIAL_PURGE: {
        DWORD flags = 0;
        if (!given(&flags))
            return serial_ports_fail(ERROR_INVALID_PARAMETER);
        purge(flags);
        return TRUE;
    }
    case IOCTL_SERIAL_GET_COMMSTATUS: {
        SERIAL_DEV_STATUS s{};
        status(&s.ComStat);
        return answer(s);
    }
    default:
        return serial_ports_fail(ERROR_NOT_SUPPORTED);
    }
}

// A host serial device.
class TtyOpen : public PortOpen {
public:
    // Opens the device; false with the last error set.
    bool open(DWORD index, const fs::path &path) {
        if (!lock_.take(index))
            return false;
        fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) {
            SetLastError(errno == ENXIO || errno == ENODEV ? ERROR_FILE_NOT_FOUND
                                                           : error_from_errno(errno));
            return false;
        }
        if (!::isatty(fd_)) {
            SetLastError(ERROR_NOT_SUPPORTED);
            return false;
        }
        if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            SetLastError(ERROR_ACCESS_DENIED);
            return false;
        }
        termios t{};
        if (::tcgetattr(fd_, &t) != 0) {
            SetLastError(error_from_errno(errno));
            return false;
        }
        // Raw bytes both ways; a read with nothing there answers EAGAIN and one after a hang-up 0.
        ::cfmakeraw(&t);
        t.c_cflag |= CLOCAL | CREAD | HUPCL;
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        ::tcsetattr(fd_, TCSANOW, &t);
        dcb_ = default_dcb(baud_of(::cfgetospeed(&t)));
        if (!valid_dcb(dcb_))
            dcb_.BaudRate = CBR_9600;
        lines(dcb_);
        return true;
    }
    ~TtyOpen() override {
        if (fd_ >= 0)
            ::close(fd_);
    }

protected:
    long take(BYTE *buffer, DWORD n) override {
        for (;;) {
            const ssize_t r = ::read(fd_, buffer, n);
            if (r > 0)
                return static_cast<long>(r);
            if (r < 0 && errno == EINTR)
                continue;
            if (r < 0 && errno == EAGAIN)
                return 0;
            return -1; // hung up (end of file) or gone
        }
    }
    bool wait_input(DWORD ms) override { return wait_for(POLLIN, ms); }
    long put(const BYTE *data, DWORD n) override {
        for (;;) {
            const ssize_t r = ::write(fd_, data, n);
            if (r >= 0)
                return static_cast<long>(r);
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN)
                return 0;
            return -1;
        }
    }
    bool wait_output(DWORD ms) override { return wait_for(POLLOUT, ms); }
    bool apply(const DCB &d) override {
        termios t{};
        if (::tcgetattr(fd_, &t) != 0)
            return serial_ports_fail(ERROR_DEV_NOT_EXIST);
        const speed_t speed = baud_code(d.BaudRate)->code;
        ::cfsetispeed(&t, speed);
        ::cfsetospeed(&t, speed);
        t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
        t.c_cflag |= d.ByteSize == 5 ? CS5 : d.ByteSize == 6 ? CS6 : d.ByteSize == 7 ? CS7 : CS8;
        if (d.Parity != NOPARITY)
            t.c_cflag |= PARENB;
        if (d.Parity == ODDPARITY || d.Parity == MARKPARITY)
            t.c_cflag |= PARODD;
        if (d.Parity == MARKPARITY || d.Parity == SPACEPARITY)
            t.c_cflag |= CMSPAR;
        if (d.StopBits != ONESTOPBIT)
            t.c_cflag |= CSTOPB;
        // Hardware flow only when asked for; RTS handshaking alone just raises RTS.
        if (d.fOutxCtsFlow)
            t.c_cflag |= CRTSCTS;
        t.c_iflag &= ~(IXON | IXOFF | INPCK);
        if (d.fOutX)
            t.c_iflag |= IXON;
        if (d.fInX)
            t.c_iflag |= IXOFF;
        if (d.fParity)
            t.c_iflag |= INPCK;
        t.c_cc[VSTART] = static_cast<cc_t>(d.XonChar);
        t.c_cc[VSTOP] = static_cast<cc_t>(d.XoffChar);
        if (::tcsetattr(fd_, TCSANOW, &t) != 0)
            return serial_ports_fail(errno == EINVAL ? ERROR_INVALID_PARAMETER
                                                     : ERROR_DEV_NOT_EXIST);
        lines(d);
        return TRUE;
    }
    void purge(DWORD flags) override {
        const bool rx = flags & (PURGE_RXCLEAR | PURGE_RXABORT);
        const bool tx = flags & (PURGE_TXCLEAR | PURGE_TXABORT);
        if (rx || tx)
            ::tcflush(fd_, rx && tx ? TCIOFLUSH : rx ? TCIFLUSH : TCOFLUSH);
    }
    void status(COMSTAT *stat) override {
        int in = 0, out = 0;
        if (::ioctl(fd_, FIONREAD, &in) == 0 && in > 0)
            stat->cbInQue = static_cast<DWORD>(in);
        if (::ioctl(fd_, TIOCOUTQ, &out) == 0 && out > 0)
            stat->cbOutQue = static_cast<DWORD>(out);
    }
    void let_go() override {
        if (fd_ >= 0)
            ::flock(fd_, LOCK_UN);
    }

private:
    // DTR and RTS raised unless the setting disables them (a pseudo-terminal has neither).
    void lines(const DCB &d) {
        int raise = 0, drop = 0;
        (d.fDtrControl == DTR_CONTROL_DISABLE ? drop : raise) |= TIOCM_DTR;
        (d.fRtsControl == RTS_CONTROL_DISABLE ? drop : raise) |= TIOCM_RTS;
        if (raise)
            ::ioctl(fd_, TIOCMBIS, &raise);
        if (drop)
            ::ioctl(fd_, TIOCMBIC, &drop);
    }

    bool wait_for(short events, DWORD ms) {
        if (ce::clock::is_virtual())
            return pause(std::min(ms, kVirtualSliceMs));
        pollfd p{fd_, events, 0};
        const int slice = static_cast<int>(std::min<DWORD>(ms, kRealSliceMs));
        while (::poll(&p, 1, slice) < 0 && errno == EINTR) {
        }
        return !closed_;
    }

    int fd_ = -1;
};

// A recording played at the port's baud rate from the moment the port opens: byte k has arrived
// once k + 1 byte times have passed (since the last change of the rate). Written bytes are taken
// and dropped, as by a receiver that ignores them.
class ReplayOpen : public PortOpen {
public:
    bool open(DWORD index, const fs::path &path) {
        if (!lock_.take(index))
            return false;
        std::error_code ec;
        const auto size = fs::file_size(path, ec);
        if (ec) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return false;
        }
        if (size > kMaxRecording) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return false;
        }
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            SetLastError(ERROR_ACCESS_DENIED);
            return false;
        }
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty() && line[0] == '#')
                continue;
            data_ += line;
            if (!in.eof())
                data_ += '\n';
        }
        start_ = now_ms();
        return true;
    }

protected:
    long take(BYTE *buffer, DWORD n) override {
        std::lock_guard lk(state_lock_);
        const std::size_t avail = arrived(now_ms()) - pos_;
        const std::size_t k = std::min<std::size_t>(avail, n);
        std::memcpy(buffer, data_.data() + pos_, k);
        pos_ += k;
        return static_cast<long>(k);
    }
    bool wait_input(DWORD ms) override {
        DWORD wait = ms;
        {
            std::lock_guard lk(state_lock_);
            if (pos_ < data_.size()) {
                const std::uint64_t due = due_time(pos_ + 1);
                const std::uint64_t now = now_ms();
                wait = due <= now ? 0 : static_cast<DWORD>(std::min<std::uint64_t>(due - now, ms));
            }
        }
        pause(wait);
        return !closed_;
    }
    long put(const BYTE *, DWORD n) override { return static_cast<long>(n); }
    bool wait_output(DWORD) override { return !closed_; }
    // What has arrived at the old rate stays; the new rate counts from now.
    bool apply(const DCB &) override {
        const std::uint64_t now = now_ms();
        base_ = arrived(now);
        start_ = now;
        return true;
    }
    void purge(DWORD flags) override {
        if (flags & (PURGE_RXCLEAR | PURGE_RXABORT)) {
            std::lock_guard lk(state_lock_);
            pos_ = arrived(now_ms());
        }
    }
    void status(COMSTAT *stat) override {
        std::lock_guard lk(state_lock_);
        stat->cbInQue = static_cast<DWORD>(arrived(now_ms()) - pos_);
    }

private:
    // Bytes arrived by `now` (taken or not). state_lock_ held.
    std::size_t arrived(std::uint64_t now) const {
        const std::uint64_t ms = now > start_ ? now - start_ : 0;
        const std::uint64_t n = base_ + ms * dcb_.BaudRate / (1000ull * bits_per_byte(dcb_));
        return std::max(static_cast<std::size_t>(std::min<std::uint64_t>(n, data_.size())), pos_);
    }
    // When the k-th byte has arrived.
    std::uint64_t due_time(std::size_t k) const {
        if (k <= base_)
            return start_;
        const std::uint64_t bits = std::uint64_t{k - base_} * 1000ull * bits_per_byte(dcb_);
        return start_ + (bits + dcb_.BaudRate - 1) / dcb_.BaudRate;
    }

    std::string data_;
    std::size_t pos_ = 0;     // bytes taken by reads or purged
    std::size_t base_ = 0;    // bytes arrived when the rate last changed
    std::uint64_t start_ = 0; // when it last changed
};

// ---------------------------------------------------------------------------------------------
// The driver

struct PortDevice {
    PortBinding binding;
};

// Open contexts by number, so that a call that is still inside the driver keeps its open alive
// after Close.
struct Opens {
    std::mutex lock;
    std::map<DWORD_PTR, std::shared_ptr<PortOpen>> by_id;
    DWORD_PTR next = 1;
};

Opens &opens() {
    static auto *o = new Opens;
    return *o;
}

std::shared_ptr<PortOpen> open_of(DWORD_PTR id) {
    auto &O = opens();
    std::lock_guard lk(O.lock);
    auto it = O.by_id.find(id);
    return it == O.by_id.end() ? nullptr : it->second;
}

DWORD_PTR port_open(DWORD_PTR device, DWORD, DWORD) {
    const PortBinding &b = reinterpret_cast<PortDevice *>(device)->binding;
    std::shared_ptr<PortOpen> open;
    if (b.kind == PortBinding::Kind::Tty) {
        auto tty = std::make_shared<TtyOpen>();
        if (!tty->open(b.index, b.target))
            return 0;
        open = std::move(tty);
    } else {
        auto replay = std::make_shared<ReplayOpen>();
        if (!replay->open(b.index, b.target))
            return 0;
        open = std::move(replay);
    }
    auto &O = opens();
    std::lock_guard lk(O.lock);
    const DWORD_PTR id = O.next++;
    O.by_id.emplace(id, std::move(open));
    return id;
}

BOOL port_close(DWORD_PTR id) {
    std::shared_ptr<PortOpen> open;
    {
        auto &O = opens();
        std::lock_guard lk(O.lock);
        auto it = O.by_id.find(id);
        if (it == O.by_id.end())
            return serial_ports_fail(ERROR_INVALID_HANDLE);
        open = std::move(it->second);
        O.by_id.erase(it);
    }
    open->close();
    return TRUE;
}

DWORD port_read(DWORD_PTR id, LPVOID buffer, DWORD count) {
    auto open = open_of(id);
    if (!open)
        return SetLastError(ERROR_INVALID_HANDLE), 0xFFFFFFFF;
    return open->read(static_cast<BYTE *>(buffer), count);
}

DWORD port_write(DWORD_PTR id, LPCVOID data, DWORD count) {
    auto open = open_of(id);
    if (!open)
        return SetLastError(ERROR_INVALID_HANDLE), 0xFFFFFFFF;
    return open->write(static_cast<const BYTE *>(data), count);
}

BOOL port_control(DWORD_PTR id, DWORD code, PBYTE in, DWORD in_size, PBYTE out, DWORD out_size,
                  PDWORD returned) {
    auto open = open_of(id);
    if (!open)
        return serial_ports_fail(ERROR_INVALID_HANDLE);
    return open->control(code, in, in_size, out, out_size, returned);
}

BOOL port_deinit(DWORD_PTR device) {
    delete reinterpret_cast<PortDevice *>(device);
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
// The ports file

void complain(std::size_t line, const std::string &what) {
    std::fprintf(stderr, "ports: line %zu: %s\n", line, what.c_str());
}

// The next word of a line, or a double-quoted text; nothing at the end of the line.
std::optional<std::string> next_word(std::string_view &rest) {
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t'))
        rest.remove_prefix(1);
    if (rest.empty())
        return std::nullopt;
    if (rest.front() == '"') {
        const auto end = rest.find('"', 1);
        if (end == std::string_view::npos)
            return std::nullopt;
        std::string word(rest.substr(1, end - 1));
        rest.remove_prefix(end + 1);
        return word;
    }
    const auto end = rest.find_first_of(" \t");
    std::string word(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    return word;
}

std::optional<DWORD> port_index(const std::string &word) {
    std::string w = word;
    if (!w.empty() && w.back() == ':')
        w.pop_back();
    if (w.size() != 4 || (w[0] != 'C' && w[0] != 'c') || (w[1] != 'O' && w[1] != 'o') ||
        (w[2] != 'M' && w[2] != 'm') || w[3] < '1' || w[3] > '9')
        return std::nullopt;
    return static_cast<DWORD>(w[3] - '0');
}

struct Loaded {
    std::mutex lock;
    std::vector<HANDLE> devices;
    std::vector<std::u16string> keys;
};

Loaded &loaded() {
    static auto *l = new Loaded;
    return *l;
}

std::u16string driver_key(DWORD index) {
    return u"Drivers\\Ports\\COM" + std::u16string(1, char16_t(u'0' + index));
}

void unload_locked(Loaded &L) {
    for (HANDLE h : L.devices)
        DeregisterDevice(h);
    for (const auto &key : L.keys)
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, key.c_str());
    L.devices.clear();
    L.keys.clear();
}

} // namespace
} // namespace ce::detail

namespace ce::serial {

using namespace ce::detail;

std::vector<PortBinding> read_ports() {
    std::vector<PortBinding> out;
    const fs::path root = ce::device::root();
    std::ifstream in(root / "ports", std::ios::binary);
    std::string text;
    for (std::size_t number = 1; std::getline(in, text); ++number) {
        if (!text.empty() && text.back() == '\r')
            text.pop_back();
        std::string_view rest(text);
        const auto first = next_word(rest);
        if (!first || (*first)[0] == '#')
            continue;
        const auto index = port_index(*first);
        const auto kind = next_word(rest);
        const auto target = next_word(rest);
        if (!index) {
            complain(number, "not a port name from COM1 to COM9: " + *first);
            continue;
        }
        if (!kind || (*kind != "tty" && *kind != "replay")) {
            complain(number, "the kind of port must be tty or replay");
            continue;
        }
        if (!target || target->empty()) {
            complain(number, "the " + *kind + " port has no " +
                                 (*kind == "tty" ? "host device" : "recording"));
            continue;
        }
        if (std::any_of(out.begin(), out.end(), [&](auto &p) { return p.index == *index; })) {
            complain(number, *first + " is listed twice; this line is left out");
            continue;
        }
        PortBinding b;
        b.index = *index;
        b.kind = *kind == "tty" ? PortBinding::Kind::Tty : PortBinding::Kind::Replay;
        b.target = fs::path(*target).is_absolute() ? fs::path(*target) : root / *target;
        std::string desc(rest);
        const auto a = desc.find_first_not_of(" \t");
        const auto z = desc.find_last_not_of(" \t");
        desc = a == std::string::npos ? "Serial port" : desc.substr(a, z - a + 1);
        b.description = wide_from_utf8(desc);
        out.push_back(std::move(b));
    }
    return out;
}

int load_ports() {
    auto &L = loaded();
    std::lock_guard lk(L.lock);
    unload_locked(L);
    int up = 0;
    for (const PortBinding &b : read_ports()) {
        const std::u16string key = driver_key(b.index);
        HKEY k = nullptr;
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, REG_OPTION_VOLATILE, 0,
                            nullptr, &k, nullptr) == ERROR_SUCCESS) {
            RegSetValueExW(k, u"FriendlyName", 0, REG_SZ,
                           reinterpret_cast<const BYTE *>(b.description.c_str()),
                           static_cast<DWORD>((b.description.size() + 1) * sizeof(char16_t)));
            RegCloseKey(k);
        }
        StreamDriver driver;
        driver.Deinit = port_deinit;
        driver.Open = port_open;
        driver.Close = port_close;
        driver.Read = port_read;
        driver.Write = port_write;
        driver.IOControl = port_control;
        auto *device = new PortDevice{b};
        HANDLE h = register_device(u"COM", b.index, driver, reinterpret_cast<DWORD_PTR>(device),
                                   {key, {}});
        if (!h) {
            delete device;
            RegDeleteKeyW(HKEY_LOCAL_MACHINE, key.c_str());
            std::fprintf(stderr, "ports: COM%u: is taken by another device and is left out\n",
                         static_cast<unsigned>(b.index));
            continue;
        }
        L.devices.push_back(h);
        L.keys.push_back(key);
        ++up;
    }
    return up;
}

void unload_ports() {
    auto &L = loaded();
    std::lock_guard lk(L.lock);
    unload_locked(L);
}

} // namespace ce::serial
